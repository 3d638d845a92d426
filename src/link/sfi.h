// The isolation validator: on the object the assembler made of a confined
// program, checks that the monitor's routines decide before they reach the
// operating system (P1), that the monitor and the program are where they
// belong and kivo_main starts the monitor before main (P2), that nothing
// outside the monitor refers to its own routines or state (P3), and that
// nothing outside it calls the operating system (P4). A macOS target's
// object is read as 64-bit Mach-O, a Linux target's as 64-bit ELF.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "link/link.h"

namespace kvc {

// One relocation as the object stores it: `index` is a symbol index when
// `ext`, else a section number; `addend` is ELF's explicit addend, or for
// Mach-O the addend the field or a preceding addend relocation carries.
struct ObjReloc {
  uint64_t addr = 0;  // offset of the field inside its section
  uint32_t index = 0;
  bool ext = false;
  uint32_t type = 0;
  int64_t addend = 0;
  int len = 0;  // Mach-O: the field's size in bytes (ELF: implied by the type)
};

// Sections by their number (Mach-O: 1-based, entry 0 unused; ELF: the
// section-header index, entry 0 the null section).
struct ObjSection {
  std::string name;
  uint64_t addr = 0, size = 0, offset = 0, align = 1;
  bool code = false;  // the flags say it holds instructions
  // It lands in an executable segment of the linked program: Mach-O, any
  // section of __TEXT; ELF, a section with instructions, one the linker
  // places among the code by its name, and on arm64 (where the linker
  // keeps read-only data in the code's segment) any read-only one.
  bool exec = false;
  bool contents = true;  // false for a section that occupies no file bytes
  std::vector<ObjReloc> relocs;
};

// Symbols in table order. sect: -1 for a placeholder (Mach-O debugging
// entry; ELF entry 0, STT_FILE and STT_SECTION), 0 undefined, absolute or
// common, else the section number. `of_section` is the section an ELF
// STT_SECTION symbol stands for (0 otherwise).
struct ObjSymbol {
  std::string name;
  int32_t sect = 0;
  uint64_t value = 0;
  uint32_t of_section = 0;
};

struct ObjFile {
  bool elf = false;
  std::string isa;  // "x64" or "arm64"
  std::string bytes;
  std::vector<ObjSection> sects;
  std::vector<ObjSymbol> syms;
};

// Reads the object at `path` (its bytes in obj.bytes) for the target's
// object format and instruction set: "" when it can be read, else the
// refusal (not such an object, the wrong machine, damaged).
std::string sfi_read(const std::string& path, const std::string& target, ObjFile& obj);

// The first finding, or "" when the object passes every rule.
std::string sfi_check(const LinkState& st, const std::string& path, const std::string& target);

// When the build is confined, checks the object and reports a refusal as
// E1014: true when the build is refused (nothing is then linked).
bool sfi_validate(const DiagState& diag, const LinkState& st, const std::string& path,
                  const std::string& target);

// ---- mutants ----

// The text with the first occurrence of `find` replaced, or unchanged.
std::string sfi_once(const std::string& text, const std::string& find, const std::string& replacement);

// The text with the named mutant put in for the target: "" when the name
// is no mutant of the target's instruction set, the text unchanged when the
// place the mutant changes does not occur in it.
std::string sfi_mutate(const std::string& text, const std::string& target, const std::string& mutant);

// ---- walks, decoder and sweep ----

constexpr int kSfiXkPlain = 0, kSfiXkCall = 1, kSfiXkJmp = 2, kSfiXkJcc = 3, kSfiXkRet = 4,
              kSfiXkInd = 5, kSfiXkSys = 6;

// One decoded x86-64 instruction: its kind and branch displacement, and
// where its parts lie (offsets from its first byte, -1 when absent) for
// the checks that read its operands.
struct X64Insn {
  int kind = 0;
  int64_t disp = 0;
  int64_t disp_off = 0;
  int map = 0;         // 0 one-byte opcodes, 1 after 0x0f, 2 after 0x0f 0x38, 3 after 0x0f 0x3a
  int op = 0;          // the opcode byte in its map
  bool vex = false;
  int modrm = -1;
  int imm = -1;
  int imm_len = 0;
  unsigned rex = 0;    // W, R, X, B as in a REX byte's low four bits (from VEX too)
  unsigned pfx = 0;    // 1: 0x66, 2: 0xf2, 4: 0xf3
  unsigned vvvv = 0;   // VEX's extra register
  unsigned pp = 0;     // VEX's implied prefix
};

// The length (1 to 15) of the x86-64 instruction at p, reading no byte at
// or past `limit`, with its kind and displacement; 0 when it is not an
// instruction the validator knows or would pass the limit.
int sfi_x64_insn(const std::string& b, uint64_t p, uint64_t limit, X64Insn& r);
int sfi_x64_modrm(const std::string& b, uint64_t q, uint64_t limit);

// A local label: skipped wherever an owner or a name at an address is
// looked up.
bool sfi_local(const ObjFile& obj, const std::string& name);

// The name of the first symbol of the section with exactly that value that
// is neither a placeholder nor a local label, else "".
std::string sfi_at(const ObjFile& obj, uint32_t sect, uint64_t value);

// The end of the function starting at `start` in the section.
uint64_t sfi_end_of(const ObjFile& obj, uint32_t sect, uint64_t start);

// The name a relocation refers to, for naming a branch target: its
// symbol's, or for an ELF section symbol the symbol starting exactly at
// the target (x86-64 PC-relative fields counted from their instruction's
// end, `field_to_end` bytes away).
std::string sfi_reloc_name(const ObjFile& obj, const ObjReloc& r, int64_t field_to_end);

// Follows every path of the function [start, end) of the section: mode 0
// (from kivo_main: is main reached before a stop) or 1 (a monitor routine:
// is an OS-layer routine reached before a decision). "" when none is,
// "?" when the paths cannot be followed, else the offending name.
std::string sfi_walk(const ObjFile& obj, const LinkState& st, int mode,
                     const std::vector<std::string>& stops, uint64_t end, uint64_t start,
                     const std::string& name, uint32_t sect);

// The x86-64 sweep of a code section (P4): "" or the finding. The offsets
// that its RIP-relative operands name without a relocation are added to
// `stated` when one is given.
std::string sfi_x64_scan(const ObjFile& obj, uint32_t sect, std::vector<uint64_t>* stated = nullptr);

// The general registers (bit n for register n) that the instruction at p
// writes other than through the stack pointer's own pushes, pops, calls
// and returns.
uint32_t sfi_x64_writes(const std::string& b, uint64_t p, const X64Insn& in);

// The x86-64 frame check of a code section (P4): from each entry (its
// symbols, and `stated`, the offsets that addresses in the object name),
// every path reaches each return, and leaves the function by a jump, with
// the stack as it found it; "" or the finding.
std::string sfi_x64_frames(const ObjFile& obj, uint32_t sect, const std::vector<uint64_t>& stated);

}  // namespace kvc
