// The last stretch of a compilation, from the emitted program to the file
// the user asked for.
#include "driver/backend.h"

#include <sys/stat.h>

#include "driver/driver.h"
#include "driver/frontend.h"
#include "driver/home.h"
#include "driver/provenance.h"
#include "driver/records.h"
#include "link/a64reach.h"
#include "link/a64x.h"
#include "link/link.h"
#include "link/macho.h"
#include "support/files.h"
#include "support/process.h"
#include "tools/docs/docs.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether two paths name one existing file.
bool same_file(const std::string& a, const std::string& b) {
  if (normalize_path(a) == normalize_path(b)) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && same_inode(sa, sb);
}

// The lines that open rt_code_end, the last of the runtime's text: they
// stay in the program's own text, whose code starts at that label.
constexpr std::string_view kRuntimeTail = "\t.text\n\t.p2align 4\n\t.globl rt_code_end\nrt_code_end:\n";

// Links the object in place of the runtime's text that the prelude holds
// after its macro files, when there is an object and the text ends as the
// object's own did.
void use_runtime_object(Session& s, const std::string& object, const std::string& prelude_text) {
  LinkState& l = s.link;
  l.rt_object.clear();
  size_t begin = s.drv.prelude_macros_len;
  size_t n = kRuntimeTail.size();
  if (object.empty() || prelude_text.size() < begin + n ||
      prelude_text.compare(prelude_text.size() - n, n, kRuntimeTail) != 0)
    return;
  l.rt_object = object;
  l.rt_begin = begin;
  l.rt_end = prelude_text.size() - n;
}

}  // namespace

std::string embedded_docs_block(const std::vector<std::pair<std::string, std::string>>& pages) {
  DocsSet set;
  set.reserve(pages.size());
  for (const auto& [name, text] : pages) set.push_back({name, text});
  return docs_block(set);
}

std::string stem_of(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".kv") == 0)
    base.resize(base.size() - 3);
  return base;
}

std::string backend_text(Session& s, const std::string& home, const std::string& target,
                         const std::string& program_text, const PreludeFlags& f) {
  std::string text = prelude(s, home, target, f);
  use_runtime_object(s, runtime_object(s, home, target, f), text);
  if (os_of(target) == "macos") text = macho_atoms(text);
  std::vector<std::string> parts = target_parts(target);
  if (parts.empty() || parts[0] != "arm64") return text + program_text;
  // The program is expanded in place after the prelude (the expansion is
  // several times the program's size: it is held once). The prelude holds
  // the macro files, whose macros bound the size of the program's lines
  // when far branches are looked for; the table views the text, which no
  // longer moves once the program is in it.
  const size_t at = text.size();
  if (env_or_empty("KIVO_MACROS") != "1") {
    text.reserve(at + program_text.size() * 5);
    ax_expand_into(text, program_text, os_of(target) == "macos" || os_of(target) == "windows");
  } else {
    text += program_text;
  }
  const A64Macros macros = a64_macros(std::string_view(text).substr(0, at));
  std::string far;
  if (a64_reach_far(std::string_view(text).substr(at), macros, far)) {
    text.resize(at);
    text += far;
  }
  return text;
}

void check_output_dir(Session& s, const std::string& output) {
  const std::string dir = dir_of(output);
  if (!dir.empty() && !is_directory(dir)) fatal_name(s.diag, -1, 0, "E0006", "cannot write output file", output);
  // A file name is at most 255 bytes: a longer one would first reach the
  // linker, after the whole build.
  constexpr size_t kLongestName = 255;
  const size_t slash = output.rfind('/');
  const size_t name = slash == std::string::npos ? output.size() : output.size() - slash - 1;
  if (name > kLongestName)
    fatal(-1, 0, "E0006",
          "cannot write output file: its name is " + std::to_string(name) + " bytes long, more than the " +
              std::to_string(kLongestName) + " a file name may have");
}

bool compilation_source(const Session& s, const std::string& path) {
  return read_by_compilation(s.diag, path);
}

namespace {

// Whether the path names the compiler: the executable that is running
// (whatever link or name it was started through) or the installation's
// own, <prefix>/bin/kvc beside <prefix>/share/kivo.
bool is_the_compiler(const std::string& home, const std::string& path) {
  struct stat out;
  if (::stat(path.c_str(), &out) != 0) return false;
  struct stat self;
  if (::stat("/proc/self/exe", &self) == 0 ? same_inode(self, out) : same_file(exe_path(), path))
    return true;
  const std::string real = home.empty() ? std::string() : real_path(home);
  constexpr std::string_view kShare = "/share/kivo";
  if (real.size() < kShare.size() || real.compare(real.size() - kShare.size(), kShare.size(), kShare) != 0)
    return false;
  const std::string bin = real.substr(0, real.size() - kShare.size()) + "/bin/kvc";
  return same_file(bin, path) || same_file(bin + ".exe", path);
}

}  // namespace

void refuse_output(Session& s, const std::string& home, const std::string& out) {
  if (exists_not_regular(out))
    fatal_name(s.diag, -1, 0, "E0006",
               "cannot write output file (it is not a regular file: it is left as it is)", out);
  if (is_the_compiler(home, out))
    fatal_name(s.diag, -1, 0, "E0006", "cannot write output file (it is the compiler)", out);
  const std::string real = real_path(out);
  if (compilation_source(s, out) || (!home.empty() && !real.empty() && inside_real_dir(real, home)))
    fatal_name(s.diag, -1, 0, "E0006",
               "cannot write output file (it is a source file of this compilation)", out);
}

int backend_output(Session& s, const CompileValues& cv, const std::string& home, const std::string& text) {
  const std::string& out = cv.output;
  if (out.size() > 2 && out.compare(out.size() - 2, 2, ".s") == 0) {
    if (same_file(out, cv.program)) fatal_name(s.diag, -1, 0, "E0006", "cannot write output file", out);
    refuse_output(s, home, out);
    // Written beside the old file and renamed over it once complete.
    const OutputBeside made = output_beside(out);
    if (made.dir.empty() || !write_file(made.path, text) || !put_output(made, out)) {
      drop_output(made);
      fatal_name(s.diag, -1, 0, "E0006", "cannot write output file", out);
    }
    return 0;
  }
  std::string stem = stem_of(cv.program);
  std::string exe = out.empty() ? stem : out;
  if (same_file(exe, cv.program))
    fatal_name(s.diag, -1, 0, "E0006", "cannot write output file (it is the program file)", exe);
  refuse_output(s, home, exe);
  s.link.debug = cv.debug;
  LinkContext c{s.diag, s.link, s.drv.sfi_mutant};
  return link_program(c, text, exe, cv.target, stem, cv.verbose);
}

void sfi_labels(Session& s, const std::vector<std::string>& fn_names,
                const std::vector<int64_t>& mon_marks, const std::vector<int64_t>& live) {
  LinkState& l = s.link;
  l.sfi_on = true;
  l.sfi_mon_labels.clear();
  l.sfi_prog_labels.clear();
  for (size_t i = 0; i < fn_names.size(); i++) {
    if (live[i] == 0) continue;
    (mon_marks[i] == 1 ? l.sfi_mon_labels : l.sfi_prog_labels).push_back(fn_names[i]);
  }
  l.sfi_main = "K_" + s.diag.entry;
  l.sfi_entries.clear();
  for (auto e : kMonEntries) l.sfi_entries.emplace_back(e);
  for (auto e : kMonFloorRoutines) l.sfi_entries.emplace_back(e);
  l.sfi_stubs.clear();
  for (auto e : kMonEntries) l.sfi_stubs.emplace_back(e);
}

int back_end(Session& s, const CompileValues& cv, const std::string& home,
             const std::string& program_text, const PreludeFlags& f) {
  mem_phase(s, "emit");
  std::string text = backend_text(s, home, cv.target, program_text, f);
  // The provenance record: what the build came from and the digest of
  // every recorded file, appended as its block after the program's text.
  const RecordedFiles rf = gather_recorded(s, cv.provenance_files, home);
  const std::string record = cv.provenance_package.empty() ? cv.provenance_text + source_record(rf)
                                                           : package_record(cv.provenance_package, rf);
  // The documentation that --embed-docs gathered stands between the
  // program's text and the provenance record.
  if (!cv.doc_pages.empty()) text += embedded_docs_block(cv.doc_pages);
  if (!record.empty()) text += prov_block(record);
  // The native build links this text with C objects, which mark their
  // stack not executable: the program's text says the same, or the
  // linker would warn and make the whole program's stack executable.
  if (cv.native_parts && os_of(cv.target) == "linux") text += "\t.section .note.GNU-stack,\"\",%progbits\n";
  return backend_output(s, cv, home, text);
}

}  // namespace kvc
