// The machine kvc runs on, and the parts of a target name.
#pragma once
#include <string>

namespace kvc {

// The target name of the machine kvc runs on.
std::string host_target();

// The operating-system part of a target name: the text before its first "-".
std::string os_of(const std::string& target);

}  // namespace kvc
