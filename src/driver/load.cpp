// Source loading: registering, lexing and parsing each file, and the
// depth-first loading of its imports.
#include "driver/load.h"

#include <sys/stat.h>

#include "driver/driver.h"
#include "driver/frontend.h"
#include "pkg/package.h"
#include "support/files.h"
#include "syntax/diag.h"

namespace kvc {

const std::string_view G_PRELUDE =
    "struct 2(T0, T1) { 0: T0; 1: T1; }\n"
    "struct 3(T0, T1, T2) { 0: T0; 1: T1; 2: T2; }\n"
    "struct 4(T0, T1, T2, T3) { 0: T0; 1: T1; 2: T2; 3: T3; }\n"
    "struct 5(T0, T1, T2, T3, T4) { 0: T0; 1: T1; 2: T2; 3: T3; 4: T4; }\n"
    "struct 6(T0, T1, T2, T3, T4, T5) { 0: T0; 1: T1; 2: T2; 3: T3; 4: T4; 5: T5; }\n"
    "struct 7(T0, T1, T2, T3, T4, T5, T6) { 0: T0; 1: T1; 2: T2; 3: T3; 4: T4; 5: T5; 6: T6; }\n"
    "struct 8(T0, T1, T2, T3, T4, T5, T6, T7) { 0: T0; 1: T1; 2: T2; 3: T3; 4: T4; 5: T5; 6: T6; "
    "7: T7; }\n"
    "failure Overflow {}\n"
    "failure OutOfBounds { index: i64; len: i64; }\n"
    "failure DivByZero {}\n"
    "failure Empty {}\n"
    "failure OutOfMemory {}\n"
    "failure Cancelled {}\n"
    "enum Result(T, E) { Ok(value: T), Err(error: E) }\n";

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// What an identifier's text says of the runtime services it may use.
enum NameFlag : uint8_t {
  kNameWide = 1,  // i128 or u128
  kNameFs = 2,    // __fs_...
  kNameProc = 4,  // __proc_...
  kNameTerm = 8,  // __term_...
  kNameNet = 16,  // __net_...
};

uint8_t name_flags(std::string_view t) {
  uint8_t f = 0;
  if (t == "i128" || t == "u128") f |= kNameWide;
  if (t.size() > 5 && t[0] == '_' && t[1] == '_') {
    if (starts_with(t, "__fs_")) f |= kNameFs;
    if (t.size() > 7 && starts_with(t, "__proc_")) f |= kNameProc;
    if (t.size() > 7 && starts_with(t, "__term_")) f |= kNameTerm;
    if (t.size() > 6 && starts_with(t, "__net_")) f |= kNameNet;
  }
  return f;
}

// Notes which runtime services and number forms the file's tokens use.
// An identifier's value is its name id, so each name's text is looked at
// once (LoadState::name_flags keeps what was found), not once for every token.
void scan_flags(LoadState& ls, const TokenStream& ts, const Interner& in) {
  std::vector<uint8_t>& known = ls.name_flags;
  for (size_t i = known.size(); i < in.names.size(); i++) known.push_back(name_flags(in.names[i]));
  uint8_t f = 0;
  for (int64_t i = 0; i < ts.size(); i++) {
    int64_t k = ts.kinds[i];
    if (k == G_T_IDENT) {
      int64_t v = ts.vals[i];
      f |= v >= 0 && v < static_cast<int64_t>(known.size()) ? known[static_cast<size_t>(v)]
                                                             : name_flags(ts.text(i));
    } else if (k == G_T_FLOAT || k == G_K_F32 || k == G_K_F64) {
      ls.saw_float = true;
    }
  }
  if (f & kNameWide) ls.saw_wide = true;
  if (f & kNameFs) ls.saw_fs = true;
  if (f & kNameProc) ls.saw_proc = true;
  if (f & kNameTerm) ls.saw_term = true;
  if (f & kNameNet) ls.saw_net = true;
}

// The help of an import that names a dependency of another package.
std::string import_hint(const Session& s, const std::string& importer, const std::string& imp) {
  if (s.pkg.pkgs.empty()) return "";
  std::string seg = imp.substr(0, imp.find('/'));
  int64_t o = pk_owner_of(s.pkg, importer);
  // A dependency of the file's own package whose file is missing needs no
  // hint: the plain message says where the file was looked for.
  if (o >= 0)
    for (const std::string& dep : s.pkg.pkgs[static_cast<size_t>(o)].dep_names)
      if (dep == seg) return "";
  for (const Package& pk : s.pkg.pkgs)
    for (const std::string& dep : pk.dep_names)
      if (dep == seg) {
        if (o < 0) return "";
        return seg + " is a dependency of package " + pk.name +
               ", not of this file's package: a package sees only its own dependencies (add it "
               "to " +
               s.pkg.pkgs[static_cast<size_t>(o)].dir + "index.json)";
      }
  return "";
}

}  // namespace

// Two spellings of one file are one file: the same text, or the same file
// on disk (a module imported once as "./lib/c" and once as
// "/home/u/p/lib/c.kv" is loaded once, not twice with every declaration
// doubled).
int64_t loaded_index(const LoadContext& lc, const std::string& path) {
  const auto by_path = lc.index_by_path.find(path);
  if (by_path != lc.index_by_path.end()) return by_path->second;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  const auto by_file =
      lc.index_by_file.find(FileKey{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  return by_file == lc.index_by_file.end() ? -1 : by_file->second;
}

bool is_std(std::string_view imp) { return imp.size() > 4 && imp.substr(0, 4) == "std/"; }

bool is_absolute(std::string_view path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  return path.size() > 1 && path[1] == ':';
}

void load_file(Session& s, ParserState& ps, LoadContext& lc, const std::string& path,
               SourceText text) {
  lc.loaded.push_back(path);
  int64_t f = add_file(s.diag, path);
  lc.index_by_path.emplace(path, f);
  struct stat st;
  if (stat(path.c_str(), &st) == 0)
    lc.index_by_file.emplace(FileKey{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}, f);
  parser_set_text(ps, std::move(text), f);
  // With --fs-backend, the file primitives that the program's own files
  // name go to the backend (the runtime's files keep theirs).
  if (s.front.fs_rename && (s.diag.runtime_files < 0 || f < s.diag.runtime_files))
    fs_rename(s, ps);
  int64_t decls = parse_file(ps);
  scan_flags(s.load, ps.tokens, ps.interner);
  // The file's declarations. An import parses its file into the same tree,
  // which only appends to the list pool: this file's list stays where it is.
  const int64_t count = list_len(ps.tree, decls);
  lc.decls.reserve(lc.decls.size() + static_cast<size_t>(count));
  for (int64_t i = 0; i < count; i++) {
    const int64_t d = list_at(ps.tree, decls, i);
    if (ps.tree.kinds[d] != G_D_IMPORT) {
      lc.decls.push_back(d);
      continue;
    }
    std::string imp = ps.tree.strings[static_cast<size_t>(ps.tree.a[d])];
    int64_t line = ps.tree.lines[d];
    std::string dep = pkg_import(s.pkg, path, imp);
    std::string chosen;
    if (imp == "<fs-backend>") {
      chosen = s.front.fs_file;
    } else if (is_std(imp)) {
      if (lc.home.empty()) home_missing(lc);
      chosen = lc.home + "/" + imp;
    } else if (!dep.empty()) {
      chosen = dep;
    } else if (is_absolute(imp)) {
      chosen = imp;
    } else {
      chosen = dir_of(path) + imp;
    }
    chosen = normalize_path(chosen);
    std::string hint = import_hint(s, path, imp);
    int64_t to = import_file(s, ps, lc, chosen, imp, f, line, hint);
    lc.imports.push_back(ImportRecord{d, f, to});
  }
}

int64_t import_file(Session& s, ParserState& ps, LoadContext& lc, const std::string& path,
                    const std::string& imp, int64_t from, int64_t line, const std::string& hint) {
  if (const int64_t known = loaded_index(lc, path); known >= 0) return known;
  SourceText text = read_source_text(s.diag, path);
  std::string p = path;
  if (text.empty()) {
    p = path + ".kv";
    if (const int64_t known = loaded_index(lc, p); known >= 0) return known;
    text = read_source_text(s.diag, p);
  }
  if (text.empty() && !hint.empty())
    fatal(from, line, "E0208", "cannot open imported file '" + imp + "': " + hint);
  if (text.empty()) {
    std::string q = shown_path(s.diag, path);
    if (!ends_kv(path)) q += " or " + shown_path(s.diag, path + ".kv");
    fatal(from, line, "E0208", "cannot open imported file '" + imp + "' (looked for " + q + ")");
  }
  std::string reason = pkg_owns(s.pkg, p);
  if (!reason.empty())
    fatal(from, line, "E0209", "cannot import " + shown_path(s.diag, p) + ": " + reason);
  int64_t i = static_cast<int64_t>(s.diag.files.size());
  load_file(s, ps, lc, p, std::move(text));
  return i;
}

void load_runtime(Session& s, ParserState& ps, LoadContext& lc, const std::string& name) {
  if (lc.home.empty()) home_missing(lc);
  std::string path = lc.home + "/" + name;
  std::string text = read_file_or_empty(path);
  if (text.empty()) fatal_name(s.diag, -1, 0, "E0003", "cannot read runtime file", path);
  if (s.diag.runtime_files < 0) s.diag.runtime_files = static_cast<int64_t>(s.diag.files.size());
  if (!s.load.core_loaded) {
    s.load.core_loaded = true;
    load_runtime(s, ps, lc, "rt/core.kv");
  }
  load_file(s, ps, lc, path, std::move(text));
}

void load_prelude(Session& s, ParserState& ps, LoadContext& lc) {
  ps.in_prelude = 1;
  load_file(s, ps, lc, "<prelude>", std::string(G_PRELUDE));
  ps.in_prelude = 0;
}

}  // namespace kvc
