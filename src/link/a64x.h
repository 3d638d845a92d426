// Expansion of the program's macro lines into plain arm64 instructions.
// Lines the pass does not know, or whose operands it does not accept, pass
// through unchanged for the assembler to expand from kpl/arm64.inc.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

namespace kvc {

// The whole text: every macro line (a tab, "_", at least 3 bytes) that a
// row of the table knows becomes its instructions; every other line is
// copied. Each output line ends in "\n".
std::string ax_expand(std::string_view text);
// The same, appended to out.
void ax_expand_into(std::string& out, std::string_view text);

// One macro line's text after its tab, without the newline: the expansion
// (lines ending in "\n"), or "" to leave the line as it is.
std::string ax_line(std::string_view line);

// The text with every macro line (a tab, "_", at least 3 bytes) replaced by
// line_of's expansion of it where that is not "", each output line ending
// in "\n": the loop of ax_expand, shared with the x64 expansion.
std::string expand_lines(std::string_view text, std::string (*line_of)(std::string_view));
void expand_lines_into(std::string& out, std::string_view text, std::string (*line_of)(std::string_view));

// Operand tests shared by the expansions: a register name (lower-case
// letters, digits, "_"), a label, a decimal integer of at most 19 bytes and
// its value (false outside the signed 64-bit range), and the trimmed
// operands between commas.
bool ax_reg(std::string_view s);
bool ax_label(std::string_view s);
bool ax_isint(std::string_view s);
bool ax_num(std::string_view s, int64_t& out);
std::vector<std::string_view> ax_args(std::string_view s);

}  // namespace kvc
