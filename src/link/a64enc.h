// The arm64 instruction encoder of the in-process object writer: one line
// of the text kvc writes for AArch64 (GNU as dialect, after its macro lines
// are expanded) becomes its 32-bit instruction word, the word the system
// assembler chooses, and the symbol reference the writer resolves or turns
// into a relocation.
#pragma once
#include <cstdint>
#include <string_view>

namespace kvc {

// How a symbol reference fills the instruction word, named after the ELF
// relocation the assembler writes for it against an outside symbol.
enum class A64Fix : uint8_t {
  None,
  Call26,     // bl label: imm26 of (S + A - P) / 4
  Jump26,     // b label
  CondBr19,   // b.cond, cbz, cbnz label: imm19 of (S + A - P) / 4
  TstBr14,    // tbz, tbnz: imm14 of (S + A - P) / 4
  AdrLo21,    // adr xd, label: immhi:immlo of S + A - P
  Ld19,       // ldr xd, label (a literal load): imm19 of (S + A - P) / 4
  AdrPage21,  // adrp xd, label: immhi:immlo of Page(S + A) - Page(P)
  AddLo12,    // add xd, xn, :lo12:label: imm12 of (S + A) & 0xfff
  Ldst8Lo12,  // ldrb/strb ..., [xn, :lo12:label]: imm12 of ((S + A) & 0xfff) >> 0
  Ldst16Lo12, // 16-bit access: >> 1
  Ldst32Lo12, // 32-bit access: >> 2
  Ldst64Lo12, // 64-bit access: >> 3
  Ldst128Lo12 // 128-bit access: >> 4
};

struct A64Insn {
  uint32_t word = 0;  // with the reference's field zero
  A64Fix fix = A64Fix::None;
  std::string_view sym;  // of the reference; points into the line
  int64_t addend = 0;    // written in the operand (label+8)
};

// The register a name stands for in kvc's arm64 text: the machine's own
// names and the macro language's (rdi ... r15, their _w views, x6_w ...,
// sp_w), as kpl/arm64.inc binds them with .req.
// Sets `num` (0-31; 31 for sp/wsp/xzr/wzr), `wide` (x rather than w) and
// `is_sp` (sp or wsp rather than the zero register); false for any other name.
bool a64_gpr(std::string_view name, int& num, bool& wide, bool& is_sp);

// Encodes one instruction line (the text after leading whitespace, no
// newline, no comment). Returns false for any line it does not know
// exactly: the caller then hands the whole file to the system assembler, so
// refusing is always safe and guessing never is.
bool a64_encode(std::string_view line, A64Insn& out);

}  // namespace kvc
