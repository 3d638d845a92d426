/*
 * Works on target names as plain strings: the host's name is fixed when kvc is compiled, and known
 * targets are found in one table by their whole name.
 */
#include "support/target.h"

#include <string_view>

namespace kvc {

std::string host_target() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  // Taken by every build that is not for 64-bit ARM.
  return "linux-x64";
#endif
}

std::string os_of(const std::string& target) {
  size_t dash = target.find('-');
  // A name without a dash comes back whole.
  return dash == std::string::npos ? target : target.substr(0, dash);
}

std::vector<std::string> target_parts(const std::string& target) {
  static constexpr std::string_view table[][3] = {
      {"linux-x64", "x64", "linux"},       {"linux-arm64", "arm64", "linux"},
      {"macos-x64", "x64", "macos"},       {"macos-arm64", "arm64", "macos"},
      {"windows-x64", "x64", "windows"},   {"windows-arm64", "arm64", "windows"},
      {"none-arm64", "arm64", "none"},     {"kvos-arm64", "arm64", "kvos"},
  };
  for (const auto& row : table)
    if (row[0] == target) return {std::string(row[1]), std::string(row[2])};
  return {};
}

}  // namespace kvc
