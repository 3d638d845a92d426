/*
 * Works on path text and PWD alone: map_file normalises its path, has abs_path make it absolute,
 * then compares the result with each root.
 */
#include "codegen/paths.h"

#include "support/files.h"
#include "syntax/diag.h"

namespace kvc {

std::string abs_path(const PathState& p, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  if (path.size() > 1 && path[1] == ':') return path;
  std::string pwd = env_or_empty("PWD");
  if (p.pwd_ok && !pwd.empty() && pwd[0] == '/') return normalize_path(pwd + "/" + path);
  return path;
}

std::string map_file(const PathState& p, const std::string& path) {
  std::string a = abs_path(p, normalize_path(path));
  size_t best = p.map_roots.size();
  for (size_t i = 0; i < p.map_roots.size(); ++i) {
    const std::string& r = p.map_roots[i];
    if (r.empty() || r.size() >= a.size() || a.compare(0, r.size(), r) != 0) continue;
    // The strict > keeps the first of equal roots. With roots "/a/" and "/a/b/", "/a/b/c" matches
    // both; the second wins and "c" follows its name.
    if (best == p.map_roots.size() || r.size() > p.map_roots[best].size()) best = i;
  }
  if (best == p.map_roots.size()) return path;
  return p.map_as[best] + a.substr(p.map_roots[best].size());
}

}  // namespace kvc
