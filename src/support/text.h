// Small text utilities shared by the driver's phases and the tools.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvc {

// The text with every occurrence of the pattern replaced, scanning from the
// start; matches do not overlap and replaced text is not searched again.
// An empty pattern leaves the text unchanged.
std::string str_replace_all(const std::string& text, const std::string& pattern,
                            const std::string& replacement);

// Appends the code point's UTF-8 encoding (1 to 4 bytes) to the buffer.
void push_utf8(std::string& buf, int64_t cp);

// The pieces of a text between the separators: n separators give n + 1
// pieces, empty ones included (the last is empty when the text ends with one).
std::vector<std::string> split_on(std::string_view text, char sep);
// The lines of a text, split at each line feed; the piece after the last
// line feed is the last line (empty when the text ends with one).
std::vector<std::string> split_lines(std::string_view text);

// Whether a byte acts on a terminal when printed: a byte below 32 other
// than tab and line feed (escape, bell, carriage return, ...), or 127.
bool is_control_byte(unsigned char b);

// The text with every control byte written as \x and two lower-case hex
// digits, so that text taken from a file (a doc comment, a page, a
// profile, a file name) cannot move the cursor, retitle the window or
// clear the screen when it is printed. Other bytes are kept.
std::string escape_controls(std::string_view text);

// Writes the text, control bytes escaped, to standard output; stops
// quietly when the output is closed.
void print_escaped(std::string_view text);

// The leading decimal number of a word: an optional "-" and the digits
// that follow; 0 when there are none. A number that does not fit in 64
// bits is refused: the result is then -1, never a wrapped value.
int64_t parse_int_prefix(std::string_view w);

}  // namespace kvc
