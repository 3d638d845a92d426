#include <cstdint>
#include <iostream>

#include "driver/driver.h"
#include "driver/frontend.h"
#include "driver/help.h"
#include "driver/version.h"
#include "driver/words.h"
#include "support/files.h"
#include "syntax/diag.h"
#include "tools/docs/docs.h"

namespace kvc {

namespace {

// The rows of kOptions, in its order.
enum class Opt {
  Output, Target, Home, Verify, Soften, FixReport, VerifyReport, FixFile, Report, Mem, Allocs, Fixes,
  Lib, Entry, OnFailure, Overlay, Write, Verbose, Provenance, EmbedDocs, ProvenancePackage,
  ProvenanceFile, MapRoot, Release, Debug, Cover, O0, MaskIndex, MaskIndexStrict, NoMaskIndex,
  Checks, SfiMutant, FsBackend, Profile, NativeParts, Runtime, Tokens, Ast, ParseOnly, CheckOnly, Ir,
  ReportReads,
};

// Tested in this order; the first row whose word matches applies. An
// option with a value takes the next word, or the part after "=" of
// --name=value.
constexpr OptionWord kOptions[] = {
    {"-o", true},
    {"--target", true},
    {"--home", true},
    {"--verify", false},
    {"--soften", true},
    {"--fix-report", false},
    {"--verify-report", false},
    {"--fix-file", true},
    {"--report", true},
    {"--mem", false},
    {"--allocs", false},
    {"--fixes", false},
    {"--lib", false},
    {"--entry", true},
    {"--on-failure", true},
    {"--overlay", true},
    {"--write", false},
    {"-v", false},
    {"--provenance", true},
    {"--embed-docs", true},
    {"--provenance-package", true},
    {"--provenance-file", true},
    {"--map-root", true},
    {"--release", false},
    {"-g", false},
    {"--cover", false},
    {"-O0", false},
    {"--mask-index", false},
    {"--mask-index=strict", false},
    {"--no-mask-index", false},
    {"--checks", false},
    {"--sfi-mutant", true},
    {"--fs-backend", true},
    {"--profile", true},
    {"--native-parts", false},
    {"--runtime", false},
    {"--tokens", false},
    {"--ast", false},
    {"--parse-only", false},
    {"--check-only", false},
    {"--ir", false},
    {"--report-reads", false},
};
static_assert(std::size(kOptions) == 42 && static_cast<size_t>(Opt::ReportReads) + 1 == std::size(kOptions));

// Splits at the first "=": the part before it, and the part after it
// (empty when there is no "=").
std::pair<std::string, std::string> split_eq(const std::string& v, bool* had_eq) {
  size_t eq = v.find('=');
  *had_eq = eq != std::string::npos;
  if (!*had_eq) return {v, ""};
  return {v.substr(0, eq), v.substr(eq + 1)};
}

// Splits an overlay's REAL=COPY. A path may hold "=" itself (a directory
// named a=b): the split is at the first "=" after which an existing file
// is named, the copy being a file its writer has just made; without one,
// at the first "=".
std::pair<std::string, std::string> split_overlay(const std::string& v, bool* had_eq) {
  for (size_t eq = v.find('='); eq != std::string::npos; eq = v.find('=', eq + 1)) {
    const std::string copy = v.substr(eq + 1);
    if (eq > 0 && !copy.empty() && file_exists(copy) && !exists_not_regular(copy)) {
      *had_eq = true;
      return {v.substr(0, eq), copy};
    }
  }
  return split_eq(v, had_eq);
}

// kvc -O0 run p.kv: the options stood before the subcommand, so its name
// was read as the program file and p.kv as a second one.
std::string subcommand_first(const std::vector<std::string>& args, size_t first, const std::string& name) {
  std::string line = "kvc " + name;
  bool skipped = false;
  for (size_t i = first; i < args.size(); ++i) {
    if (!skipped && args[i] == name) {
      skipped = true;
      continue;
    }
    line += " " + escaped_name(args[i]);
  }
  return "'" + name + "' is a subcommand, and a subcommand comes first: " + line;
}

}  // namespace

bool read_options(Session& s, const std::vector<std::string>& args, const HandOver& hand,
                  CompileValues& cv) {
  cv.program = hand.program;
  cv.stop = hand.stop;
  // The program file, once a plain word named it: a second one is an
  // error, as is a word that begins with "-" and is no option.
  bool named = !hand.program.empty();
  for (size_t i = hand.first; i < args.size(); ++i) {
    std::string v;
    const int row = match_option(args, i, kOptions, &v, "kvc");
    if (row < 0) {
      if (named) {
        second_file("kvc", cv.program, args[i], kOneProgram,
                    is_subcommand(cv.program) ? subcommand_first(args, hand.first, cv.program) : "");
      }
      cv.program = args[i];
      named = true;
      continue;
    }
    bool eq = false;
    switch (static_cast<Opt>(row)) {
      case Opt::Output: cv.output = v; break;
      case Opt::Target: cv.target = v; break;
      case Opt::Home: cv.home_given = v; break;
      case Opt::Verify: cv.verify = true; break;
      case Opt::Soften: s.diag.soft_codes.push_back(v); break;
      case Opt::FixReport:
        s.verify.report = true;
        s.diag.fix_mode = true;
        cv.verify = true;
        break;
      case Opt::VerifyReport:
        s.verify.report = true;
        cv.verify = true;
        break;
      case Opt::FixFile:
      case Opt::Report: set_report_file(s.diag, v); break;
      case Opt::Mem: s.drv.mem_report = true; break;
      case Opt::Allocs: s.drv.allocs_report = true; break;
      case Opt::Fixes: s.diag.fix_mode = true; break;
      case Opt::Lib:
        s.diag.lib_mode = true;
        if (cv.stop == StopStage::None) cv.stop = StopStage::CheckOnly;
        break;
      case Opt::Entry: s.diag.entry = v; break;
      case Opt::OnFailure:
        if (v == "exit") s.diag.on_failure = 0;
        else if (v == "halt") s.diag.on_failure = 1;
        else if (v == "reboot") s.diag.on_failure = 2;
        else fatal(-1, 0, "E0236", "--on-failure " + v + ": expected exit, halt or reboot");
        break;
      case Opt::Overlay: {
        auto [real, tmp] = split_overlay(v, &eq);
        s.diag.overlay_real.push_back(normalize_path(real));
        s.diag.overlay_tmp.push_back(tmp);
        break;
      }
      case Opt::Write: s.rf.write = true; break;
      case Opt::Verbose: cv.verbose = true; break;
      case Opt::Provenance: {
        std::string text = read_file_or_empty(v);
        if (text.empty()) fatal_name(s.diag, -1, 0, "E0005", "cannot read the provenance record", v);
        cv.provenance_text = text;
        break;
      }
      case Opt::EmbedDocs: {
        // The pages are kept here; the back end writes their block into the
        // program's text.
        DocsSet set = docs_read(v);
        if (set.empty()) fatal_name(s.diag, -1, 0, "E0005", "no docs to embed", v);
        docs_add_std(set, v + "/..");
        // The block records the payload's size in 32 bits.
        if (docs_payload_size(set) > UINT32_MAX)
          fatal_name(s.diag, -1, 0, "E0005", "docs too large to embed", v);
        for (DocsPage& p : set) cv.doc_pages.emplace_back(std::move(p.name), std::move(p.text));
        break;
      }
      case Opt::ProvenancePackage: cv.provenance_package = v; break;
      case Opt::ProvenanceFile:
        // A name that would add lines of its own to the record's listing.
        check_file_name(v);
        cv.provenance_files.push_back(v);
        break;
      case Opt::MapRoot: {
        check_file_name(v);
        auto [dir, name] = split_eq(v, &eq);
        std::string root = abs_path(s.paths, normalize_path(dir));
        if (!root.empty() && root.back() != '/') root += '/';
        s.paths.map_roots.push_back(root);
        s.paths.map_as.push_back(eq ? name + "/" : "");
        break;
      }
      case Opt::Release: cv.release = true; break;
      case Opt::Debug: cv.debug = true; break;
      case Opt::Cover: s.drv.cover = true; break;
      case Opt::O0: cv.optimise = 0; break;
      case Opt::MaskIndex: cv.mask_index = 1; break;
      case Opt::MaskIndexStrict: cv.mask_index = 2; break;
      case Opt::NoMaskIndex: cv.mask_index = 0; break;
      case Opt::Checks: s.drv.bce_report = true; break;
      case Opt::SfiMutant: s.drv.sfi_mutant = v; break;
      case Opt::FsBackend:
        check_fs_backend(v);
        s.drv.fs_backend = v;
        break;
      case Opt::Profile: cv.profile = v; break;
      case Opt::NativeParts: cv.native_parts = true; break;
      case Opt::Runtime: cv.runtime = true; break;
      case Opt::Tokens: cv.stop = StopStage::Tokens; break;
      case Opt::Ast: cv.stop = StopStage::Ast; break;
      case Opt::ParseOnly: cv.stop = StopStage::ParseOnly; break;
      case Opt::CheckOnly: cv.stop = StopStage::CheckOnly; break;
      case Opt::Ir: cv.stop = StopStage::Ir; break;
      case Opt::ReportReads: s.diag.report_reads = true; break;
    }
  }
  if (cv.program.empty()) {
    std::cout.flush();
    std::cerr << help_text(G_KVC_VERSION);
    std::cerr.flush();
    return false;
  }
  // kvc -O0 run: the subcommand's name, read as a program that is not there.
  if (is_subcommand(cv.program) && !file_exists(cv.program))
    fatal_help(-1, 0, -1, -1, "E0002",
               "cannot open input file (missing, unreadable or empty) '" + escaped_name(cv.program) + "'",
               subcommand_first(args, hand.first, cv.program));
  // Only now, with every option read, is the report file that counts known.
  open_report_file(s.diag, cv.program);
  return true;
}

}  // namespace kvc
