// The register allocator of optimised functions: which values need no
// place of their own (small constants, values folded into their user),
// liveness by even positions and per-block segments, and a linear scan with
// hints and spills that gives every other SSA value a register or a frame
// slot.
#pragma once
#include <cstdint>
#include <vector>

#include "codegen/liveness.h"
#include "codegen/regs.h"
#include "ir/cfg.h"
#include "ir/ids.h"
#include "ir/kir.h"
#include "ir/rtcalls.h"

namespace kvc {

// The operations whose x86-64 forms use a fixed register, which the
// allocator keeps free across them and selection then lets the macro
// change: a division or remainder by a register (rdx) and a variable shift
// or 32-bit rotation (its count in rcx). One list for both sides, so that
// selection never writes a form that changes a register the allocator
// left a value in.
constexpr bool is_division_code(int64_t code) {
  return code == G_O_SLASH || code == G_O_PERCENT || code == G_K_UDIV || code == G_K_UREM;
}
constexpr bool is_variable_shift_code(int64_t code) {
  return code == G_O_SHL || code == G_O_SHR || code == G_K_SHRU || code == G_K_RORW;
}
// The pushes that keep the length in hand (the L and D forms), which take
// their operands in any registers.
constexpr bool is_length_push_routine(int64_t routine) {
  return routine == G_RT_ARR_PUSH8L || routine == G_RT_ARR_PUSH1L || routine == G_RT_ARR_PUSH8D ||
         routine == G_RT_ARR_PUSH1D;
}

// Whether consumer u can take `elemaddr` e as its folded address.
bool fits_address(const Kir& k, ValueId e, ValueId u);

// The register uses of one operand, of an instruction's value operands and
// of a block's `br` or `ret`, appended to `out` as value numbers: nothing
// for a small constant; a folded value's own non-constant operands.
void add_reg_use(const Kir& k, const std::vector<int64_t>& locs, ValueId first, ValueId o,
                 std::vector<ValueId>& out);
void reg_uses(const Kir& k, const std::vector<int64_t>& locs, ValueId first, ValueId v,
              std::vector<ValueId>& out);
void term_uses(const Kir& k, const std::vector<int64_t>& locs, ValueId first, BlockId block,
               std::vector<ValueId>& out);

// Gives the 64-bit loads that one +, -, &, | or ^ of their block reads (and
// its fused overflow check), and the byte loads that only their block's
// branch reads, no place of their own: selection folds them into that
// operation as its memory operand, or into the branch. With reread_words
// (x86-64) also the words that every one of several +, -, *, &, | or ^ of
// their block can read from memory.
void fold_loads(const Kir& k, const Cfg& g, Allocation& a, bool reread_words = false);
// Whether the address of byte load c can be tested in memory by a branch:
// a register base with a displacement, or base + index.
bool branch_address(const Kir& k, const Allocation& a, ValueId c);
// Whether operation u takes v as a folded load (as its right operand, or
// as either one when it commutes).
bool folds_load(const Kir& k, const Allocation& a, ValueId u, ValueId v);

// What liveness hands to the scan; by value index unless said otherwise.
struct LiveState {
  std::vector<int32_t> block_of;     // block position, -1 for none
  std::vector<int64_t> weight;       // spill weight
  std::vector<int32_t> block_start;  // by block position
  std::vector<int32_t> block_end;
  int32_t end_pos = 0;
  std::vector<int32_t> call_pos;      // ascending
  std::vector<int32_t> calls_before;  // by position, 0 .. end_pos + 1
  std::vector<int32_t> high_pos;      // the high multiplies' and divisions', ascending
  std::vector<int32_t> highs_before;  // by position, as calls_before
  std::vector<int32_t> shift_pos;     // the shifts', ascending
  std::vector<int32_t> shifts_before;  // by position, as calls_before
  LiveRanges lr;
  std::vector<int32_t> seg_cursor;
  std::vector<int32_t> scan_order;
  std::vector<int32_t> phi_hint;  // value index of a phi, -1 for none
  std::vector<int32_t> arg_hint;  // argument register, -1 for none
  std::vector<uint8_t> ret_hint;
};

// The first half of allocate: weights, constants and folding, positions,
// live ranges, scan order and hints. Fills every field of `a` but the
// locations of the scan, slot_count's spills and saved_regs.
LiveState build_liveness(const Kir& k, FuncId fn, const Cfg& g, Allocation& a,
                         bool reread_words = false);

// The twelve float comparisons (f64 and f32).
constexpr bool is_float_cmp(int64_t op) {
  return (op >= G_K_FEQ && op < G_K_FEQ + 6) || (op >= G_K_FEQ + 10 && op < G_K_FEQ + 16);
}

// Whether v makes a float (arithmetic, sqrt, a change of width), and
// whether it reads its operands as floats (those and the comparisons and
// conversions to integers).
bool makes_float(const Kir& k, ValueId v);
// Whether v converts a signed integer to a float (never a NaN).
bool from_integer(const Kir& k, ValueId v);
// The value that v copies (a `copy`, or an integer + 0), or none.
ValueId copied_value(const Kir& k, ValueId v);
bool reads_float(const Kir& k, ValueId v);
// Fills a.raw_float: the float results whose readers are all float
// operations, directly or through phis that only they read; those may keep
// the NaN the hardware made, every other one is canonicalised. Gives, by
// value index, the values that may live in a float register: those results,
// and the float literals and phis read the same way.
std::vector<uint8_t> mark_raw_floats(const Kir& k, const Cfg& g, Allocation& a);

// The allocation of function fn (in SSA form) with its graph. Frame slots
// have no limit: the frame macros take the longer address forms where a
// slot lies past the short displacements.
Allocation allocate(const Kir& k, FuncId fn, const Cfg& g, const RegTables& regs);

}  // namespace kvc
