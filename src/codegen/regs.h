// The register model of optimised code: the registers by number, which of
// them the allocator may hand out on the compilation's target and in which
// order, the Location of an SSA value, and the Allocation record that the
// register allocator makes for instruction selection.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ir/ids.h"

namespace kvc {

// Register names as the macro assembly writes them, by register number.
// The first twelve are x64 names (the arm64 macro layer binds them to
// registers with the same roles); the last eleven exist on arm64 only.
inline constexpr std::string_view G_REGS[] = {
    "rdi", "rsi", "rdx", "rcx", "r8",  "rbx", "r12", "r13",
    "r14", "r15", "r9",  "r10", "x6",  "x7",  "x10", "x11",
    "x12", "x13", "x24", "x25", "x26", "x27", "x28",
};
inline constexpr int G_NREGS_ALL = 23;  // a Location below this is a register
inline constexpr int G_NREGS = 10;      // registers 0..9, allocated on both targets
inline constexpr int G_R_SCRATCH1 = 10; // r9: never allocated
inline constexpr int G_R_SCRATCH2 = 11; // r10: never allocated
static_assert(sizeof G_REGS / sizeof G_REGS[0] == G_NREGS_ALL);

// Register kinds.
inline constexpr uint8_t G_RK_NEVER = 0;
inline constexpr uint8_t G_RK_CALLER = 1;  // a call may change it
inline constexpr uint8_t G_RK_CALLEE = 2;  // preserved across calls, saved by its user

// Locations: 0..22 a register; the others below.
inline constexpr int64_t G_L_NONE = -1;     // no place
inline constexpr int64_t G_L_CONST = -2;    // a small constant, loaded where used
inline constexpr int64_t G_L_FOLDED = -3;   // computed inside its user
// - n: float register n (x86-64 xmm n, arm64 d n), 0 <= n < 32. Only float
// values that float operations and stores alone read live there; a value
// alive across a call only in one that the call keeps (arm64 d8..d15).
inline constexpr int64_t G_L_FREG = -100;
constexpr bool is_freg(int64_t l) { return l <= G_L_FREG && l > G_L_FREG - 32; }
constexpr int64_t freg_num(int64_t l) { return G_L_FREG - l; }
inline constexpr int64_t G_L_SLOT = 1000;  // + n: frame slot n
// + n: incoming stack argument n. Far above any slot number a function can
// reach (slots are fewer than its values, whose positions are 32-bit), so
// that 1000 + n always reads as a slot.
inline constexpr int64_t G_L_ARG = int64_t{1} << 40;

// The registers the allocator may hand out on the compilation's target, in
// the order it tries them, and the kind of every register number. Made
// with the x64 sets; set_target_regs sets them once per compilation.
struct RegTables {
  std::vector<int32_t> caller = {0, 1, 2, 3, 4};
  std::vector<int32_t> callee = {5, 6, 7, 8, 9};
  std::array<uint8_t, G_NREGS_ALL> kind = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The float registers handed out: those a call may change, those it
  // keeps (saved by their user; none on x86-64), and the two the macros
  // may change.
  std::vector<int32_t> floats = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  std::vector<int32_t> float_callee = {};
  std::array<int32_t, 2> float_scratch = {14, 15};
  // Whether arithmetic takes a word from memory in the instruction itself
  // (x86-64); arm64's macros load it into a scratch register first.
  bool memory_operands = true;
  // Whether the slots that keep the callee-saved registers a function uses
  // are addressed from the stack pointer (x86-64, where the processor
  // follows such a store and the load that restores it, and a caller's
  // register comes back without waiting on the reload), or from the frame
  // pointer in pairs (arm64).
  bool sp_saves = true;
  // The register a high multiply (mulhs, mulhu) leaves its word in, where
  // its macro makes it in place (x86-64's rdx; -1 on arm64, which makes it
  // in any register): the result goes there, and no value lives there
  // across one, so that the macro keeps nothing of rdx aside. No value
  // lives there across a division either: selection writes the forms of
  // the division macros that may change rdx.
  int32_t high_word = 2;
};

// The x64 sets, and for "arm64" (exactly) the arm64 sets on top of them.
void set_target_regs(RegTables& t, std::string_view arch);

// Whether register r may hold a value; a value that lives across a call
// only in a callee-saved one. Any Location that is no register: false.
bool reg_ok(const RegTables& t, int64_t r, bool crosses);

// The register allocation of one KIR function.
struct Allocation {
  int32_t first = 0;                 // the function's first value number
  int32_t count = 0;                 // its number of values
  std::vector<int64_t> locs;         // Location by value index (value - first)
  std::vector<uint8_t> folded;       // 1 when folded into its user
  std::vector<int32_t> use_count;    // register uses, terminators included
  std::vector<int32_t> def_pos;      // position of the definition
  std::vector<int32_t> range_start;  // start of the live range
  std::vector<int32_t> range_end;    // its end (exclusive), -1 for none
  int64_t slot_count = 0;            // own slots plus spill slots
  std::vector<int32_t> saved_regs;   // callee-saved registers used, in preference order
  std::vector<int32_t> saved_fregs;  // callee-saved float registers used, saved after them
  int32_t param_count = 0;           // `param` instructions of the function
  std::vector<uint8_t> raw_float;    // 1: a float result only float operations and stores read
  std::vector<uint8_t> store_canon;  // a stored float its stores canonicalise: 1 f64, 2 f32, else 0
  std::array<int32_t, 2> float_scratch = {14, 15};  // the target's scratch float registers
  bool sp_saves = true;              // the target's RegTables::sp_saves
  // Whether no value lives in rdx across a division (allocate keeps it so
  // on x86-64; arm64 has no such register): selection may then write the
  // division macros' forms that change rdx.
  bool divisions_free_rdx = false;
};

// The value index of v, its row in the allocation's tables.
inline size_t value_index(const Allocation& a, ValueId v) {
  return static_cast<size_t>(v.raw() - a.first);
}

}  // namespace kvc
