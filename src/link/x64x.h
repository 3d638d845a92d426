// Expansion of the program's x86-64 macro lines whose instructions
// kpl/x64.inc fixes given their operands, into those instructions, so that
// the assembler does not expand them one by one. Other lines, and lines
// whose operands the pass does not accept, pass through unchanged.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kvc {

// The whole text with every known macro line expanded, 64-bit general
// moves written as mov, and the jumps to block and check labels that lie
// surely beyond a short jump's reach written in their long form; the
// second form appends it to out.
std::string xx_expand(std::string_view text);
void xx_expand(std::string_view text, std::string& out);

// Renames the program's own labels in text from `from` on (Lb<n> for
// blocks, Lk<n> for checks, Lln<n> for line marks, Lkx<n>_<k> inside
// expansions) with a leading ".": the ELF assembler keeps such names out of
// the object's symbols, which it then writes in far less time. Quoted text
// is left as it is.
void xx_local_labels(std::string& text, size_t from);

// One macro line's text after its tab, without the newline: the expansion
// (lines ending in "\n"), or "" to leave the line as it is; a line whose
// macro writes nothing for its operands (_FENCE 0) is "" too, and
// xx_expand drops it. The labels
// the expansion defines are named after id, which no other line of the
// text may share.
std::string xx_line(std::string_view line, uint64_t id = 0);

}  // namespace kvc
