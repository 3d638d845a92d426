// Hints for habits of other languages: a one-line help added to an error
// that has none of its own.
#pragma once
#include <cstdint>
#include <string>

namespace kvc {

struct DiagState;

// The help for the error's message and the source line it points at, or
// the empty string when no habit is recognised.
std::string hint_for(const DiagState& d, const std::string& file, int64_t line,
                     const std::string& message);

}  // namespace kvc
