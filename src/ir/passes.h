// The optimizer's pipeline as one table: each step names its pass, the key
// by which KIVO_PASSES switches it ("" for a pass that always runs), its
// default and the routine that runs it. Lowering runs the table on every
// optimised function; the tests look passes up in it by name and run its
// steps in order.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ir/kir.h"
#include "ir/opt.h"

namespace kvc {

// What a step may need beyond the Kir and the function.
struct PassEnv {
  // The switch text: "," + KIVO_PASSES + ",".
  std::string_view switches = ",,";
  // Where bounds-check elimination records what it removed; none: nothing
  // is recorded.
  BceLog* bce_log = nullptr;
  // The self call that tail recursion turns into a jump: the function's
  // name id (0 when the function has no such loop), its parameter count,
  // the loop's header block and the accumulator slot.
  int64_t tail_self = 0;
  int32_t tail_params = 0;
  BlockId tail_head = BlockId(0);
  int32_t tail_acc = -1;
  // The function's parameters that are arrays lent by shared borrows, as
  // bits of their positions.
  uint64_t lent_arrays = 0;
  // The lent string parameters of the program's functions, by label (what
  // the retain-pairs pass may keep a borrowed string across).
  std::span<const std::pair<int64_t, uint64_t>> lent;
  // The flat struct types among those the function clones and drops.
  std::span<const FlatStruct> flat;
  // Called after every step that ran, with the step's name; none: nothing.
  void (*after)(void* ctx, const Kir& k, FuncId fn, std::string_view name) = nullptr;
  void* after_ctx = nullptr;
};

// A step's default: always runs (no key), or on unless switched off.
enum class PassOn : uint8_t { always, by_default };

struct PassStep {
  std::string_view name;  // the pass, as the dumps and the pass-file tables name it
  std::string_view key;   // its KIVO_PASSES key, "" when it cannot be switched
  PassOn on;
  // Runs only when the step it follows (the nearest one above without
  // `follows`) ran and reported a change.
  bool follows;
  // Runs the pass; non-zero when it reports a change.
  int (*run)(Kir& k, FuncId fn, PassEnv& env);
};

// The steps in the order they run.
std::span<const PassStep> pass_table();

// The first step that runs the named pass; none when no step does.
const PassStep* find_pass(std::string_view name);

// Whether the optimizer pass runs: the default unless `spec` ("," +
// KIVO_PASSES + ",") says "-name" (off, which wins) or "+name" (on).
bool pass_on_spec(std::string_view spec, std::string_view name, bool dflt);

// Whether the switch text asks for each function's text after every step
// (the item "ir").
bool dump_each_pass(std::string_view spec);

// Whether the step's switch lets it run under env (its follow rule aside).
bool step_switched_on(const PassStep& s, const PassEnv& env);

// Runs the table's steps on the function. In a debug build the function
// is checked for well-formedness after every step.
void run_pass_table(Kir& k, FuncId fn, PassEnv& env);

// Problems of the function, one per line; empty when it is well formed:
// every reachable block has a terminator; every operand and terminator
// value is a live instruction of the function in a reachable block; with
// `ssa`, definitions dominate their uses, phis stand first in their blocks,
// and each phi has exactly one pair per predecessor with a value.
std::string kir_problems(const Kir& k, FuncId fn, bool ssa);

}  // namespace kvc
