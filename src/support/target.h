// Target names: the machine kvc runs on, and the table of known targets.
#pragma once
#include <string>
#include <vector>

namespace kvc {

// The target name of the machine kvc runs on.
std::string host_target();

// The operating-system part of a target name: the text before its first "-".
std::string os_of(const std::string& target);

// The processor and the operating system of a known target; empty for any
// other name.
std::vector<std::string> target_parts(const std::string& target);

}  // namespace kvc
