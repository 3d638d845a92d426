// Text routines of the package manifests: comment and trailing-comma
// stripping, line numbers, name, version and digest checks, path joining
// and the glob patterns of include, exclude and source types.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kvc {

// The manifest text without // and /* */ comments (line feeds inside
// block comments are kept) and without commas right before ] or }.
std::string pk_strip_jsonc(std::string_view text);

// 1 plus the number of line feeds in text before the offset.
int64_t pk_line_at(std::string_view text, int64_t offset);

bool pk_good_name(std::string_view s);
bool pk_good_version(std::string_view s);
bool pk_is_hex(std::string_view s);
// Whether a relative path stays inside the directory it is taken from:
// not absolute, and no ".." part climbs above where it started.
bool pk_stays_inside(std::string_view path);

// The path ending in "/"; "./" for the empty path.
std::string pk_with_slash(std::string_view path);

// The normalised path of rel taken from the base directory: "." and empty
// parts dropped, ".." folded; never ends in "/" (except the root "/");
// "." when nothing is left. A ".." above the root of an absolute path
// stays at the root.
std::string pk_join_path(std::string_view base, std::string_view rel);

// Whether the pattern from byte p matches the text from byte t to the end:
// "**" (at the start or after "/") spans whole components, "*" any run
// without "/", "?" one byte other than "/".
bool pk_glob_at(std::string_view pattern, size_t p, std::string_view text, size_t t);

}  // namespace kvc
