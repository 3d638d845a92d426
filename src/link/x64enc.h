// The x86-64 instruction encoder of the in-process object writer: one line
// of the AT&T text kvc writes (GNU as dialect) becomes its machine bytes,
// the same bytes the system assembler chooses, and the symbol references
// the writer turns into relocations.
#pragma once
#include <cstdint>
#include <string_view>
namespace kvc {
// A symbol reference in an encoded instruction: the field at byte `at` of
// the instruction, `size` bytes (1, 4 or 8), holds S + addend (absolute) or
// S + addend - P (pc_rel; P the field's own address), as an ELF RELA
// relocation would. For a pc-relative field the addend already takes away
// the bytes from the field to the instruction's end (-4 for call rel32 at
// the end, -5 for a rel32 followed by an imm8, ...), plus any offset
// written in the operand (sym+8(%rip)).
struct X64Ref {
  uint8_t at = 0, size = 0;
  bool pc_rel = false;
  bool call = false;       // the rel32 of a call (R_X86_64_PLT32 against an outside symbol)
                           // (also set on the rel32 of jmp and jcc to a symbol, which the
                           // assembler relocates the same way)
  std::string_view sym;    // points into the line
  int64_t addend = 0;
};
struct X64Insn {
  uint8_t bytes[16];
  uint8_t len = 0;
  uint8_t nrefs = 0;
  X64Ref refs[2];
  // A jmp or jcc to a symbol written without {disp32}: encoded in its long
  // (rel32) form unless short_branch was asked, when it is the 2-byte rel8
  // form (its ref has size 1, addend -1). The writer picks.
  bool relaxable = false;
  uint8_t short_op = 0;  // of a relaxable jump: the rel8 form's opcode (EB, 70+cc)
};
// Encodes one instruction line (the text after leading whitespace, no
// newline, no comment; it may start with "{disp32} " and/or "lock ").
// Returns false for any line it does not know exactly: the caller then
// hands the whole file to the system assembler, so refusing is always safe
// and guessing never is.
bool x64_encode(std::string_view line, bool short_branch, X64Insn& out);
}
