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

// The name under which a build records a source file: the path made normal
// and absolute, with the longest --map-root root that covers it (the first
// of equal length) replaced by its name; the path as given when none does.
std::string map_file(const PathState& p, const std::string& path);

}  // namespace kvc
