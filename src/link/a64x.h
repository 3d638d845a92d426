// Expansion of the program's macro lines into plain arm64 instructions.
// Lines the pass does not know, or whose operands it does not accept, pass
// through unchanged for the assembler to expand from kpl/arm64.inc.
#pragma once
#include <string>
#include <string_view>

namespace kvc {

// The whole text: every macro line (a tab, "_", at least 3 bytes) that a
// row of the table knows becomes its instructions; every other line is
// copied. Each output line ends in "\n".
std::string ax_expand(std::string_view text);

// One macro line's text after its tab, without the newline: the expansion
// (lines ending in "\n"), or "" to leave the line as it is.
std::string ax_line(std::string_view line);

}  // namespace kvc
