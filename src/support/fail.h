// The compiler's own faults: an impossible internal state ends the process.
#pragma once
#include <string>

namespace kvc {

// Prints "failure: " and the description on standard error, exits 70.
[[noreturn]] void internal_failure(const std::string& what);

}  // namespace kvc
