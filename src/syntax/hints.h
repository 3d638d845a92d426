// Hints for habits of other languages: a one-line help added to the error
// that ends a compilation when that error has no help of its own.
#pragma once
#include <cstdint>
#include <string>

namespace kvc {

// The help for the error's message and the source line it points at, or
// the empty string when no habit is recognised. The file is read by the
// name shown to the user.
std::string hint_for(const std::string& file, int64_t line, const std::string& message);

// The text of line n (1-based) of the file, without its newline; empty
// when the file cannot be read or has no such line.
std::string hint_line_of(const std::string& file, int64_t n);
std::string hint_lstrip(const std::string& s);
bool hint_has(const std::string& subject, const std::string& needle);
bool hint_starts(const std::string& subject, const std::string& needle);

}  // namespace kvc
