// Expansion of the program's macro lines into plain arm64 instructions.
// Every macro of kpl/arm64.inc and kpl/os_linux_arm64.inc but the system
// call is expanded here; lines whose operands the pass does not accept
// pass through unchanged for the assembler to expand.
#pragma once
#include <cstddef>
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
// The same, appended to out. For macOS and Windows (macos), the macros
// their layers (kpl/os_macos_arm64.inc, kpl/os_windows_arm64.inc) may define
// otherwise than Linux's (_LA, _LDG, _STG, the C calls and exports, the
// sections) are left to the assembler.
void ax_expand_into(std::string& out, std::string_view text, bool macos);

// One macro line's text after its tab, without the newline: the expansion
// (lines ending in "\n"), or "" to leave the line as it is (or for a line
// whose macro writes nothing). The labels the expansion defines are named
// after id, which no other line of the text may share.
std::string ax_line(std::string_view line, uint64_t id = 0);

// Operand tests shared by the expansions: a label.
bool ax_label(std::string_view s);
// A number operand: a signed decimal integer without leading zeros (the
// assembler reads 010 as octal) inside the 64-bit range, and its value.
bool ax_int(std::string_view s, int64_t& v);
// s without its leading and trailing spaces.
std::string_view ax_trim(std::string_view s);

// The operands of a macro line (its text after the tab): the trimmed texts
// between the commas after its first space, n of them at s (none for a
// line without operands); false when there are more than max.
bool ax_operands(std::string_view line, std::string_view* s, size_t max, size_t& n);

// The loop of both expansions over a text (ax_expand's and xx_expand's):
// each line goes to out. A macro line (a tab, "_", at least 3 bytes) goes
// first to expand(out, its text after the tab, id), id counting the macro
// lines before it, which writes the expansion at the end of out and
// returns true, or returns false with out as it was; every line not so
// expanded goes to copy(out, line), the line without its newline.
template <typename Expand, typename Copy>
void expand_lines(std::string& out, std::string_view text, Expand expand, Copy copy) {
  out.reserve(out.size() + text.size() + text.size() / 2);
  uint64_t id = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() >= 3 && line[0] == '\t' && line[1] == '_' && expand(out, line.substr(1), id++)) continue;
    copy(out, line);
  }
}

}  // namespace kvc
