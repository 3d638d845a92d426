// How the -O0 stack-slot emitter moves each value of a function: which
// values never need their frame slot (constants, reads of a local that
// nothing can change before their uses, results nobody reads), which
// result may wait in its register for its one use, which operation reuses
// the overflow check just before it, which comparison becomes the
// block's compare-and-branch, and which local read, load, index check or
// element address repeats one earlier in its block with nothing written
// between (an element addressed three times in one statement is
// addressed and checked once). Named locals are untouched: they are still
// written to their slots at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ir/ids.h"

namespace kvc {

struct Kir;

// Per-value flags of a SlotPlan.
inline constexpr uint8_t kSlotConst = 1;   // a constant: loaded as an immediate at each use
inline constexpr uint8_t kSlotLocal = 2;   // a local read: each use loads the local's slot
inline constexpr uint8_t kSlotOnce = 4;    // one use, later in its block: may stay in its register
inline constexpr uint8_t kSlotFused = 8;   // a +, - or * whose checked twin just left it in rdi
inline constexpr uint8_t kSlotCmpBr = 16;  // a comparison written as the block's branch
inline constexpr uint8_t kSlotUnused = 32; // no use: the result is not stored
inline constexpr uint8_t kSlotAlias = 64;  // repeats an earlier instruction of its block: nothing

struct SlotPlan {
  int64_t first = 0;           // the value number of the function's first instruction
  std::vector<uint8_t> flags;  // per instruction from `first`
  std::vector<uint8_t> taken;  // per instruction: its register was handed to its one use
  std::vector<int64_t> arg;    // per instruction: a constant's value, a local read's slot,
                               // the value a repeat stands for
};

// The plan of function fn's values.
SlotPlan plan_slots(const Kir& k, FuncId fn);

// The value that v stands for: the earlier instruction it repeats, or v.
inline ValueId slot_value(const SlotPlan& p, ValueId v) {
  const int64_t i = v.raw() - p.first;
  if (i < 0 || i >= static_cast<int64_t>(p.flags.size())) return v;
  return (p.flags[static_cast<size_t>(i)] & kSlotAlias) ? ValueId(p.arg[static_cast<size_t>(i)]) : v;
}

// The flags of value v; 0 for a value outside the plan.
inline uint8_t slot_flags(const SlotPlan& p, ValueId v) {
  const int64_t i = v.raw() - p.first;
  return i >= 0 && i < static_cast<int64_t>(p.flags.size()) ? p.flags[static_cast<size_t>(i)] : 0;
}

// Whether a `bin` operator is an integer comparison; its branch macro's
// condition ("LT", "GEU", ...) and the condition that holds when it fails.
bool int_compare(int64_t op);
const char* branch_cond(int64_t op);
const char* branch_cond_inverse(int64_t op);

// The macro of `op` with an immediate right operand k ("_ADDI", ...); empty
// when the operator has none or k does not fit it.
const char* imm_macro(int64_t op, int64_t k);


}  // namespace kvc
