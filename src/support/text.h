// Small text utilities shared by the driver's phases.
#pragma once
#include <cstdint>
#include <string>

namespace kvc {

// The text with every occurrence of the pattern replaced, scanning from the
// start; matches do not overlap and replaced text is not searched again.
// An empty pattern leaves the text unchanged.
std::string str_replace_all(const std::string& text, const std::string& pattern,
                            const std::string& replacement);

// Appends the code point's UTF-8 encoding (1 to 4 bytes) to the buffer.
void push_utf8(std::string& buf, int64_t cp);

}  // namespace kvc
