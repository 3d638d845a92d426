// The phases of one compilation, in their fixed order.
#include <iostream>

#include "check/checked_program.h"
#include "check/checker.h"
#include "codegen/dump.h"
#include "codegen/irdump.h"
#include "codegen/paths.h"
#include "driver/backend.h"
#include "driver/checks.h"
#include "driver/driver.h"
#include "driver/frontend.h"
#include "driver/home.h"
#include "driver/load.h"
#include "driver/monitor.h"
#include "ir/allocs.h"
#include "lower/lower.h"
#include "pkg/package.h"
#include "profile/profile.h"
#include "resolve/resolve.h"
#include "support/files.h"
#include "syntax/diag.h"
#include "syntax/intern.h"
#include "syntax/lexer.h"
#include "verify/verify.h"

namespace kvc {

namespace {

// The file index at which one of the secure-profile monitor's modules was
// loaded in a confined build: the profile text ("<profile>") or the
// installation's own profile module (a runtime file at exactly that path);
// -1 when there is none.
int32_t monitor_file_index(const Session& s, const LoadContext& lc, bool confined, bool text) {
  if (!confined) return -1;
  const std::string module = lc.home + "/rt/profile.kv";
  for (size_t i = 0; i < s.diag.files.size(); i++) {
    const std::string& f = s.diag.files[i];
    const bool runtime = s.diag.runtime_files >= 0 && static_cast<int64_t>(i) >= s.diag.runtime_files;
    if (text ? f == "<profile>" : runtime && f == module) return static_cast<int32_t>(i);
  }
  return -1;
}

// Loads and checks the --profile file, keeps what the later phases need of
// it (the monitor's source, the ffi permission, whether the monitor polls)
// and refuses the builds that the profile cannot confine.
void set_up_profile(Session& s, CompileValues& cv) {
  Profile p = profile_load(s.diag, cv.profile);
  for (const std::string& f : p.files) {
    cv.provenance_files.push_back(f);
    s.diag.read_also.push_back(f);
  }
  cv.monitor_text =
      "fn __kivo_mon_text() -> string { return \"" + profile_literal(p) + "\"; }\n";
  cv.profile_ffi = p.ffi == "allow";
  cv.mon_polls = p.cpu_max_pct >= 0;
  const std::string who = "the profile \"" + p.name + "\" (" + cv.profile + ")";
  if (cv.native_parts && !cv.profile_ffi)
    fatal_help(-1, 0, -1, -1, "E1010",
               "the package's C code (sources or link in index.json) with " + who +
                   ", whose C code is (ffi deny): C reaches the OS past the monitor",
               "build the target without its C, or give the profile (ffi allow) (it is then "
               "advisory: W1004)");
  if (cv.runtime && !cv.profile_ffi)
    fatal_help(-1, 0, -1, -1, "E1010",
               "--runtime with " + who +
                   ", whose C code is (ffi deny): the runtime's own code reaches the OS past the "
                   "monitor",
               "build without --runtime, or give the profile (ffi allow) (it is then advisory: "
               "W1004)");
  const bool program = cv.stop != StopStage::CheckOnly && cv.stop != StopStage::Tokens &&
                       cv.stop != StopStage::Ast && cv.stop != StopStage::ParseOnly && s.rf.mode.empty() &&
                       !s.diag.lib_mode && !s.drv.allocs_report;
  if (!program) return;
  if (os_of(cv.target) != "macos")
    fatal_help(-1, 0, -1, -1, "E1020",
               "a build for " + cv.target + " with " + who +
                   ": the monitor that enforces profiles is written for macOS only, so far",
               "build for macos-arm64 or macos-x64, or check the profile (kvc profile check " +
                   cv.profile + ") and the program with it (--check-only --profile " + cv.profile +
                   "); guides/SANDBOX.md");
  if (p.budget_values[PB_GPU] != PF_UNSET) {
    std::string line = cv.profile + ": warning[W1007]: a gpu lifetime, which " + cv.target +
                       " cannot measure (no per-process GPU time; std/gpu's submissions will be): "
                       "not enforced";
    if (s.diag.message_format != "short") line += "\n  = see: kvc explain W1007";
    eprintln(line);
  }
}

// The C functions (extern with a body) of the program's own files.
std::vector<int64_t> program_extern_bodies(const Session& s, const ParserState& ps) {
  int64_t end = s.diag.runtime_files >= 0 ? s.diag.runtime_files
                                          : static_cast<int64_t>(s.diag.files.size());
  std::vector<int64_t> out;
  for (int64_t f : ps.export_fns) {
    int64_t file = ps.tree.files[static_cast<size_t>(f)];
    if (file >= 0 && file < end) out.push_back(f);
  }
  return out;
}

// What the allocation listing and the #noalloc proof read of the lowered
// program: the checked program, the findings a failed proof goes to, the
// finished Kir and lowering's generic instances.
AllocInputs lowered_alloc_inputs(const CheckedProgram& cp, CheckFindings& found, const Lowerer& lw) {
  AllocInputs in = alloc_inputs(cp, found, lw.kir);
  for (const Lowerer::InstanceRow& r : lw.instances) {
    in.inst_decl.push_back(r.decl.raw());
    in.inst_name.push_back(r.label.raw());
  }
  return in;
}

}  // namespace

int run_phases(Session& s, CompileValues& cv) {
  // 1. The program's path, and whether PWD can be trusted for it.
  cv.program = normalize_path(cv.program);
  // A name that would break the one-line forms of diagnostics and fix
  // lines is refused before anything shows it.
  check_file_name(cv.program);
  check_pwd(s.paths, cv.program);
  // A build without a stop stage (and no query, rename or --allocs) makes
  // code: it ends in the output file, whose directory must be there before
  // any work is done.
  const bool makes_code = cv.stop == StopStage::None && s.rf.mode.empty() && !s.drv.allocs_report;
  if (makes_code) check_output_dir(s, cv.output);

  // 2. The package around the program file.
  // The nearest directory at or above the program's that holds a manifest
  // is read with its dependencies; a program outside it compiles alone.
  if (!packages_read(s.pkg) && !cv.runtime && !is_std(cv.program)) {
    std::string pkg_dir = package_above(dir_of(cv.program));
    if (!pkg_dir.empty()) {
      if (is_absolute(pkg_dir) && !is_absolute(cv.program)) {
        cv.program = normalize_path(pk_cwd() + "/" + cv.program);
        s.diag.shown_cwd = normalize_path(pk_cwd()) + "/";
        s.diag.shown_pkg = pkg_dir;
      }
      if (read_file_package(s.pkg, s.diag, pkg_dir, cv.program) > 0) return 1;
    }
  }
  s.diag.read_also = s.pkg.manifests;

  // 3. The secure profile.
  if (!cv.profile.empty()) set_up_profile(s, cv);

  // 4. The program file.
  SourceText text = read_source_text(s.diag, cv.program);
  if (text.empty())
    fatal_name(s.diag, -1, 0, "E0002", "cannot open input file (missing, unreadable or empty)",
               cv.program);

  // 5. The interner, keywords first so that a keyword's index is its name
  // id. With --tokens the program file alone is lexed and listed.
  Interner names = interner_new();
  intern_keywords(names);
  if (cv.stop == StopStage::Tokens) {
    add_file(s.diag, cv.program);
    claim_report_file(s.diag);
    TokenStream ts = lex(std::move(text), 0);
    intern_tokens(ts, names, 0);
    write_token_listing(ts, std::cout);
    std::cout << std::flush;
    return 0;
  }

  // 6. The records of the compilation, the installation, and the loading
  // of the prelude (file 0), the program (file 1) and everything it
  // imports, depth first. Runtime source modules are loaded only for a
  // compilation that goes on to produce code.
  ParserState ps = parser_new(std::move(names), &s.diag);
  LoadContext lc;
  lc.home = find_home(cv.home_given, s.drv.exe_arg, lc);
  s.drv.home = lc.home;
  s.diag.std_dir = std_dir_of(lc.home);
  load_prelude(s, ps, lc);
  // A build that makes code loads the runtime's source modules and, with
  // --fs-backend, sends the program's file primitives to the backend,
  // whatever phases come after.
  s.front.fs_rename = makes_code && !s.drv.fs_backend.empty();
  if (cv.runtime) s.diag.runtime_entry = static_cast<int64_t>(s.diag.files.size());
  load_file(s, ps, lc, cv.program, std::move(text));
  if (cv.runtime) {
    s.load.core_loaded = true;
    load_runtime(s, ps, lc, "rt/core.kv");
  }
  if (makes_code) load_runtime_modules(s, ps, lc, cv);
  // --ir lowers too: the std modules' primitives need their system half.
  else if (cv.stop == StopStage::Ir && s.rf.mode.empty() && !s.drv.allocs_report) load_os_modules(s, ps, lc, cv, "");
  claim_report_file(s.diag);
  // No later phase reads the last file's tokens. (Dropped before the
  // phase's --mem line, so that the line of resolution times resolution.)
  ps.tokens = TokenStream();
  mem_phase(s, "lex + parse");

  // 7. Names, across all files; a query or rename is answered here and
  // ends the compilation.
  resolve_modules(s, ps, lc);
  mem_phase(s, "resolve");
  if (!cv.monitor_text.empty())
    mon_ffi_check(s, ps.tree, ps.interner, program_extern_bodies(s, ps), cv.profile_ffi);
  if (!s.rf.mode.empty()) return fix_flush(s.diag) ? 0 : 1;

  // 8. The stops after resolution.
  if (cv.stop == StopStage::Ast) {
    for (int64_t d : lc.decls) {
      std::string buf;
      dump_node(ps, NodeId(d), buf);
      std::cout << buf << '\n';
    }
    std::cout << std::flush;
    return 0;
  }
  if (cv.stop == StopStage::ParseOnly) {
    std::cout << lc.decls.size() << " declarations, " << ps.tree.size() << " nodes parsed"
              << std::endl;
    return 0;
  }

  // 9. Checking: the type table and the checker, collection, and the
  // program passes in their order. The count printed is the parsed tree's.
  const int64_t nodes = ps.tree.size();
  Checker ck(ps, s.diag);
  ck.pkgs = &s.pkg;
  collect(ck, lc.decls);
  check_program(ck);
  mem_phase(s, "check");

  // 10. Verification, when asked for: lowering may use its proofs when
  // nothing was left unproven. An obligation reported under --soften is
  // not a softened checking error (it leaves the proofs unused instead).
  // An optimised build that goes on past checking verifies quietly, only
  // to learn which runtime checks lowering may leave out: its proofs are
  // used unless the run had to assume something it could not prove.
  ck.proofs_usable = false;
  if (cv.verify) {
    const int64_t softened = ck.softened_errors;
    CheckedProgram program(ck);
    CheckFindings found(ck);
    verify_program(program, found, s.diag, s.verify);
    ck.softened_errors = softened;
    ck.proofs_usable = s.verify.count == 0;
  } else if (cv.optimise > 0 && cv.stop != StopStage::CheckOnly && ck.softened_errors == 0) {
    CheckedProgram program(ck);
    CheckFindings found(ck);
    s.verify.quiet = true;
    verify_program(program, found, s.diag, s.verify);
    mem_phase(s, "verify (quiet)");
    s.verify.quiet = false;
    ck.proofs_usable = !s.verify.assumed_fail;
  }
  if (cv.stop == StopStage::CheckOnly) {
    if (!s.diag.fix_file.empty()) return fix_flush(s.diag) ? 0 : 1;
    std::cout << lc.decls.size() << " declarations, " << nodes << " nodes checked" << std::endl;
    return 0;
  }
  // 11. From here on the installation is required; its directory is a
  // root of the recorded file names (after any --map-root). The target
  // must be known.
  if (lc.home.empty()) home_missing(lc);
  s.paths.map_roots.push_back(abs_path(s.paths, normalize_path(lc.home)) + "/");
  s.paths.map_as.push_back("");
  const std::vector<std::string> parts = target_parts(cv.target);
  if (parts.size() != 2) fatal_name(s.diag, -1, 0, "E0004", "unknown target", cv.target);
  const int mask = cv.mask_index >= 0 ? cv.mask_index : (cv.profile.empty() ? 0 : 1);

  // 12. Lowering, after the back end's register sets follow the target's
  // processor.
  CheckedProgram checked(ck);
  Lowerer lw = lowerer_new(checked, cv.optimise, mask, cv.target);
  lw.diag = &s.diag;
  lw.kir.cover = s.drv.cover;
  lw.mon_polls = cv.mon_polls;
  lw.bce_log.report = s.drv.bce_report;
  lw.bce_log.verified_used = checked.proofs_usable();
  lw.monitor_file = monitor_file_index(s, lc, !cv.monitor_text.empty(), false);
  lw.monitor_text_file = monitor_file_index(s, lc, !cv.monitor_text.empty(), true);
  set_target_regs(s.regs, parts[0]);
  // With --ir, the item "ir" of KIVO_PASSES prints each function after
  // every optimizer step as well, before the program's text.
  std::string pass_dumps;
  if (cv.stop == StopStage::Ir && dump_each_pass(pass_switches(lw)))
    lw.after_pass = [&](const Kir& k, FuncId f, std::string_view name) {
      pass_dumps += "; after " + std::string(name) + "\n";
      dump_kir_fn(k, ck.ps.interner, s.diag.files, f, pass_dumps);
    };
  lower_program(lw);
  mem_phase(s, "lower");
  // 15. The --checks report of what bounds-check elimination removed.
  if (s.drv.bce_report) std::cerr << checks_report(lw.bce_log, s.diag.files, s.paths) << std::flush;
  if (cv.stop == StopStage::Ir) {
    std::string out;
    dump_kir(lw.kir, ck.ps.interner, s.diag.files, out);
    std::cout << pass_dumps << out << std::flush;
    return 0;
  }
  // 17. --allocs: the allocating instructions of every function, and stop.
  CheckFindings findings(ck);
  AllocInputs allocs = lowered_alloc_inputs(checked, findings, lw);
  if (s.drv.allocs_report) {
    print_allocs(allocs, std::cout);
    std::cout << std::flush;
    return 0;
  }
  // 18. Every #noalloc function is proved not to allocate.
  check_noalloc(allocs);

  // 19. Emission, then the back end with the prelude the program needs.
  PreludeFlags f;
  f.fs = s.front.fs_runtime;
  f.proc = s.front.proc_runtime;
  f.term = s.front.term_runtime;
  f.net = s.front.net_runtime;
  f.confined = !cv.profile.empty();
  return emit_step(s, cv, lc.home, checked, lw, f);
}

}  // namespace kvc
