// The runtime sources of a build and the file-system backend.
#include "driver/frontend.h"

#include "driver/driver.h"
#include "driver/load.h"
#include "driver/monitor.h"
#include "support/files.h"
#include "support/text.h"
#include "syntax/diag.h"

namespace kvc {

// The three endings avoid a doubled or missing slash: "/opt/kivo" gives "/opt/kivo/std/", while
// the root already ends in one.
std::string std_dir_of(const std::string& home) {
  if (home.empty()) return "";
  std::string h = normalize_path(home);
  if (h.empty()) return "std/";
  if (h == "/") return "/std/";
  return h + "/std/";
}

// load_file calls this after the text is tokenized and before parse_file, so the parser and
// scan_flags both meet the new names. Only identifier tokens change.
void fs_rename(Session& s, ParserState& ps) {
  TokenStream& ts = ps.tokens;
  for (int64_t i = 0; i < ts.size(); i++) {
    if (ts.kinds[i] != G_T_IDENT) continue;
    std::string_view t = ts.text(i);
    // Six characters is the shortest name with something after "__fs_"; a bare "__fs_" stays as it
    // is.
    if (t.size() < 6 || t[0] != '_' || t[1] != '_') continue;
    std::string nw;
    if (t.substr(0, 5) == "__fs_")
      nw = "__fsb_" + std::string(t.substr(5));
    else if (t == "__write_file")
      nw = "__fsb_write_file";
    else
      continue;
    // scan_flags looks for "__fs_" and would not recognise "__fsb_", so the flag must be set here
    // or the file-system modules would not be loaded.
    s.load.saw_fs = true;
    ts.vals[i] = intern(ps.interner, nw);
  }
}

size_t check_fs_backend(const std::string& v) {
  // The last colon splits the value, so a drive letter stays in the file part: "C:/m.kv:Mem"
  // splits at offset 7.
  const size_t c = v.rfind(':');
  if (c == std::string::npos || c == 0 || c + 1 == v.size())
    fatal_help(-1, 0, -1, -1, "E0005", "--fs-backend " + escaped_name(v) + ": not FILE:TYPE",
               "name the file and the type in it that implements std/vfs's Fs: --fs-backend "
               "std/vfs.kv:Mem");
  return c;
}

std::string fs_backend_load(Session& s, ParserState& ps, LoadContext& lc) {
  const std::string& v = s.drv.fs_backend;
  const size_t c = check_fs_backend(v);
  std::string file = v.substr(0, c);
  std::string type = v.substr(c + 1);
  std::string program = s.diag.files.size() > 1 ? s.diag.files[1] : "";
  std::string dep = pkg_import(s.pkg, program, file);
  std::string path;
  // Same order as for an import in load_file: std/, then a package dependency, then a plain path.
  // Here a plain path is not joined to the program's directory.
  if (is_std(file)) {
    if (lc.home.empty()) home_missing(lc);
    path = lc.home + "/" + file;
  } else if (!dep.empty()) {
    path = dep;
  } else {
    path = file;
  }
  path = normalize_path(path);
  // Probing both spellings first makes the error name the option; import_file would report a
  // failed import instead.
  if (read_source(s.diag, path).empty() && read_source(s.diag, path + ".kv").empty())
    fatal_help(-1, 0, -1, -1, "E0208",
               "--fs-backend " + escaped_name(v) + ": cannot open " + escaped_name(file) +
                   " (looked for " + escaped_name(path) + ")",
               "FILE is a path (from here), std/..., or a dependency's: --fs-backend "
               "std/vfs.kv:Mem");
  import_file(s, ps, lc, normalize_path(lc.home + "/std/vfs.kv"), "std/vfs", 1, 0, "");
  int64_t at = import_file(s, ps, lc, path, file, 1, 0, "");
  // The registered path may have gained ".kv". load_file resolves the import "<fs-backend>" to
  // this string, so fs_bound_load must run later.
  s.front.fs_file = s.diag.files[static_cast<size_t>(at)];
  return type;
}

void fs_bound_load(Session& s, ParserState& ps, LoadContext& lc, const std::string& type) {
  std::string path = lc.home + "/std/fs/bound.kv";
  std::string text = read_file_or_empty(path);
  std::string bound = str_replace_all(text, "import { Mem: Backend } from \"std/vfs\";",
                                      "import { " + type + ": Backend } from \"<fs-backend>\";");
  // Unchanged text means that the file gave nothing or lacks the exact import line; both end the
  // build here.
  if (bound == text) fatal_name(s.diag, -1, 0, "E0003", "cannot read runtime file", path);
  load_file(s, ps, lc, path, std::move(bound));
}

void load_os_modules(Session& s, ParserState& ps, LoadContext& lc, const CompileValues& cv, const std::string& type) {
  std::string os = os_of(cv.target);
  bool parts = target_parts(cv.target).size() == 2;
  bool os_known = os != "none" && parts;
  if (s.load.saw_fs && os_known) {
    s.front.fs_runtime = true;
    load_runtime(s, ps, lc, "std/fs/common.kv");
    load_runtime(s, ps, lc, "std/fs/" + os + ".kv");
    if (!type.empty()) fs_bound_load(s, ps, lc, type);
  }
  // The flags are read only now, so a "__proc_" name in the file-system modules just loaded counts
  // too. The same holds for the terminal test below.
  if (s.load.saw_proc && os_known) {
    s.front.proc_runtime = true;
    load_runtime(s, ps, lc, "std/process/common.kv");
    load_runtime(s, ps, lc, "std/process/" + os + ".kv");
  }
  if (s.load.saw_term && os_known) {
    s.front.term_runtime = true;
    load_runtime(s, ps, lc, "std/term/common.kv");
    load_runtime(s, ps, lc, "std/term/" + os + ".kv");
  }
}

void load_runtime_modules(Session& s, ParserState& ps, LoadContext& lc, const CompileValues& cv) {
  std::string type;
  // This has to precede the first load_runtime, which fixes runtime_files at the current file
  // count. Files below that index have their primitives renamed, and later ones keep theirs.
  if (s.front.fs_rename && s.load.saw_fs) type = fs_backend_load(s, ps, lc);
  load_runtime(s, ps, lc, "rt/io.kv");
  if (s.load.saw_float) load_runtime(s, ps, lc, "rt/float.kv");
  if (s.load.saw_wide) load_runtime(s, ps, lc, "rt/wide.kv");
  load_os_modules(s, ps, lc, cv, type);
  if (!cv.monitor_text.empty()) {
    // The monitor: the installation's module, then the profile's policy as
    // the module "<profile>", whose declarations no program file may name.
    load_runtime(s, ps, lc, "rt/profile.kv");
    load_file(s, ps, lc, "<profile>", cv.monitor_text);
    mon_names_check(s, cv.monitor_text);
  }
  if (s.load.saw_net && target_parts(cv.target).size() == 2) {
    s.front.net_runtime = true;
    load_runtime(s, ps, lc, "std/net/common.kv");
    load_runtime(s, ps, lc, "std/net/" + os_of(cv.target) + ".kv");
  }
}

}  // namespace kvc
