// Paths as a build records them: absolute from PWD, and rewritten by the
// --map-root options.
#pragma once
#include <string>
#include <vector>

namespace kvc {

struct PathState {
  bool pwd_ok = true;  // PWD may be used to make paths absolute
  std::vector<std::string> map_roots;  // directory prefixes, each ending in "/"
  std::vector<std::string> map_as;     // the names that replace them
};

// The path made absolute with PWD, or unchanged when it already is absolute
// (or has a drive letter) or PWD cannot be relied on.
std::string abs_path(const PathState& p, const std::string& path);

}  // namespace kvc
