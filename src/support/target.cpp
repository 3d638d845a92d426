#include "driver/session.h"

namespace kvc {

std::string host_target() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-x64";
#endif
}

std::string os_of(const std::string& target) {
  size_t dash = target.find('-');
  return dash == std::string::npos ? target : target.substr(0, dash);
}

}  // namespace kvc
