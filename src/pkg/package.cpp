// Finding the package around a file, reading the package list, and the
// questions the loader asks of it: which package owns a file, what file an
// import of a dependency names, whether a file belongs to its package.
#include "pkg/package.h"

#include "pkg/json.h"
#include "pkg/manifest.h"
#include "pkg/pktext.h"
#include "support/files.h"

namespace kvc {

// Text that comes back empty counts as no manifest. The file name is appended as is, so dir must
// be empty or end in "/".
bool pk_has_manifest(const std::string& dir) {
  return !pk_read_text(dir + "index.json").empty();
}

// A PWD that is unset or not absolute gives "", and package_above then stops instead of climbing
// from an unknown place.
std::string pk_cwd() {
  std::string pwd = env_or_empty("PWD");
  return !pwd.empty() && pwd[0] == '/' ? pwd : std::string();
}

bool pk_is_abs(std::string_view path) {
  return (!path.empty() && path[0] == '/') || (path.size() >= 2 && path[1] == ':');
}

// The search starts before the closing slash: "a/b/" gives "a/", and "a/" and "/" give "", which
// ends the climbing loops.
std::string pk_parent(std::string_view dir) {
  if (dir.size() < 2) return "";
  size_t i = dir.rfind('/', dir.size() - 2);
  return i == std::string_view::npos ? std::string() : std::string(dir.substr(0, i + 1));
}

std::string package_above(std::string d) {
  if (!d.empty() && d.back() != '/') d += '/';
  // Cutting "../q/" down as text would end at the working directory, which is not its parent. Such
  // a path is made absolute first: from "/w/p" it becomes "/w/q/".
  const bool above = d == "../" || d.rfind("../", 0) == 0;
  if (!pk_is_abs(d)) {
    if (!above) {
      for (std::string cur = d; !cur.empty(); cur = pk_parent(cur))
        if (pk_has_manifest(cur)) return cur;
      if (pk_has_manifest("")) return "./";
    }
    std::string cwd = pk_cwd();
    if (cwd.empty()) return "";
    // The working directory itself was tried above with "", so a plain relative path goes on from
    // its parent.
    d = above ? pk_with_slash(pk_join_path(cwd, d)) : pk_parent(pk_with_slash(cwd));
  }
  for (; !d.empty(); d = pk_parent(d))
    if (pk_has_manifest(d)) return d;
  return "";
}

int64_t read_packages(PkgState& st, const DiagState& diag, const std::string& dir) {
  st.pkgs.clear();
  st.manifests.clear();
  st.errors = 0;
  pk_read_package(st, diag, pk_with_slash(pk_join_path(".", dir)), "");
  return st.errors;
}

int64_t read_file_package(PkgState& st, const DiagState& diag, const std::string& dir,
                          const std::string& file) {
  int64_t errors = read_packages(st, diag, dir);
  if (errors != 0) return errors;
  // Dropping the list still returns 0, so packages_read tells whether a package applies;
  // st.manifests keeps what was read.
  if (pk_owner_of(st, file) == -1 || !pkg_owns(st, file).empty()) st.pkgs.clear();
  return 0;
}

// Returns how many bytes of path the directory covers, or -1. "./" covers relative paths with 0
// bytes, as they don't carry that prefix.
int64_t pk_dir_len(std::string_view dir, std::string_view path) {
  if (dir == "./") {
    if (path.empty() || path[0] == '/' || path == ".." ||
        (path.size() >= 3 && path.substr(0, 3) == "../"))
      return -1;
    return 0;
  }
  return path.substr(0, dir.size()) == dir ? static_cast<int64_t>(dir.size()) : -1;
}

int64_t pk_owner_of(const PkgState& st, std::string_view path) {
  int64_t best = -1, best_len = -1;
  for (size_t i = 0; i < st.pkgs.size(); ++i) {
    int64_t len = pk_dir_len(st.pkgs[i].dir, path);
    // The longest directory wins: with "./" and "deps/a/", the file "deps/a/x.kv" scores 0 and 7.
    // On a tie the earlier package stays.
    if (len > best_len) {
      best = static_cast<int64_t>(i);
      best_len = len;
    }
  }
  return best;
}

std::string pkg_import(const PkgState& st, std::string_view file, std::string_view imp) {
  if (st.pkgs.empty()) return "";
  int64_t owner = pk_owner_of(st, file);
  if (owner < 0) return "";
  size_t slash = imp.find('/');
  std::string_view name = imp.substr(0, slash);
  const Package& p = st.pkgs[owner];
  for (size_t k = 0; k < p.dep_names.size() && k < p.dep_dirs.size(); ++k) {
    if (p.dep_names[k] != name) continue;
    const std::string& dir = p.dep_dirs[k];
    if (slash != std::string_view::npos) return pk_join_path(dir, imp.substr(slash + 1));
    // The covering package may be one that merely encloses dir; its entry counts only when the
    // directories are equal.
    int64_t cover = pk_owner_of(st, dir);
    if (cover >= 0 && st.pkgs[cover].dir == dir) return pk_join_path(dir, st.pkgs[cover].entry);
    return dir + "src/main.kv";
  }
  return "";
}

// "" means no objection, also when no package covers the path; other text is the reason for
// refusal.
std::string pkg_owns(const PkgState& st, std::string_view path) {
  if (st.pkgs.empty()) return "";
  int64_t owner = pk_owner_of(st, path);
  if (owner < 0) return "";
  const Package& p = st.pkgs[owner];
  std::string rel(path.substr(static_cast<size_t>(pk_dir_len(p.dir, path))));
  // Without include patterns every file is included. Excludes are tested afterwards, so they win
  // over a matching include.
  bool included = p.include.empty();
  for (const std::string& pat : p.include)
    if (!included && pk_glob_at(pat, 0, rel, 0)) included = true;
  if (!included)
    return rel + " is not in package " + p.name + "'s include patterns (" + p.dir + "index.json)";
  for (const std::string& pat : p.exclude)
    if (pk_glob_at(pat, 0, rel, 0))
      return rel + " is excluded from package " + p.name + " (" + json_quote(pat) + " in " + p.dir +
             "index.json)";
  return "";
}

}  // namespace kvc
