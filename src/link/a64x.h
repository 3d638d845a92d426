// Expansion of the program's macro lines into plain arm64 instructions.
// Every macro of kpl/arm64.inc and kpl/os_linux_arm64.inc but the system
// call is expanded here; lines whose operands the pass does not accept
// pass through unchanged for the assembler to expand.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kvc {

// The whole text, for Linux: every macro line (a tab, "_", at least 3
// bytes) that a row of the table knows becomes its instructions; a line
// whose macro writes nothing for its operands (_FENCE 0, _CRET) is
// dropped; every other line is copied. Each output line ends in "\n". The
// labels inside expansions are Lka<n>_<k>, n counting the expanded lines
// of the text.
std::string ax_expand(std::string_view text);
// The same, appended to out, which holds the text's prelude: when that
// holds macOS's layer (kpl/os_macos_arm64.inc, which sets KPL_OS_MACOS),
// the macros it defines otherwise than Linux's (_LA, _LDG, _STG, the C
// calls and exports, the sections) are left to the assembler.
void ax_expand_into(std::string& out, std::string_view text);

// One macro line's text after its tab, without the newline: the expansion
// (lines ending in "\n"), or "" to leave the line as it is (or for a line
// whose macro writes nothing). The labels the expansion defines are named
// after id, which no other line of the text may share.
std::string ax_line(std::string_view line, uint64_t id = 0);

// Operand tests shared by the expansions: a register name (lower-case
// letters, digits, "_"), a label, and a signed decimal integer's value
// (false outside the signed 64-bit range).
bool ax_reg(std::string_view s);
bool ax_label(std::string_view s);
bool ax_num(std::string_view s, int64_t& out);

}  // namespace kvc
