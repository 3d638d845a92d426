// Module names: one unique name per loaded file, derived from its path
// alone. The first file with a stem keeps the bare stem; a later one takes
// its directory's name as a prefix, or its file index as a suffix.
#include <unordered_set>

#include "resolve/resolve.h"

namespace kvc {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

int64_t last_sep(const std::string& path, int64_t before) {
  for (int64_t i = before; i >= 0; i--)
    if (is_sep(path[static_cast<size_t>(i)])) return i;
  return -1;
}

}  // namespace

std::string module_name_of(const std::string& path) {
  int64_t e = last_sep(path, static_cast<int64_t>(path.size()) - 1);
  std::string stem = path.substr(static_cast<size_t>(e + 1));
  if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, ".kv") == 0)
    stem.resize(stem.size() - 3);
  return stem;
}

std::string parent_name(const std::string& path) {
  int64_t e = last_sep(path, static_cast<int64_t>(path.size()) - 1);
  int64_t j = e > 0 ? last_sep(path, e - 1) : -1;
  if (e <= 0 || e - j <= 1) return "";
  std::string cand = path.substr(static_cast<size_t>(j + 1), static_cast<size_t>(e - j - 1));
  for (char c : cand)
    if (!ident_char(c)) return "";
  return cand;
}

std::vector<std::string> module_names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  // Membership only: the order of the names is the list's.
  std::unordered_set<std::string> taken;
  for (size_t f = 0; f < paths.size(); f++) {
    std::string m = module_name_of(paths[f]);
    if (taken.count(m) == 0) {
      taken.insert(m);
      out.push_back(m);
      continue;
    }
    std::string p = parent_name(paths[f]);
    std::string c = p + "_" + m;
    if (p.empty() || taken.count(c) != 0) c = m + "_" + std::to_string(f);
    while (taken.count(c) != 0) c += "_";
    taken.insert(c);
    out.push_back(c);
  }
  return out;
}

}  // namespace kvc
