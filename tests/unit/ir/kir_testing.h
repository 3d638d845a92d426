// Test support for hand-built KIR: a builder of functions, a well-formedness
// check to run after every pass, and a small interpreter of the pure
// opcodes that runs a function on a table of inputs.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ir/cfg.h"
#include "ir/kir.h"

namespace kvc::testing {

// The 64-bit limits and the operand code of a checked signed 64-bit
// addition, which the pass tests build their edge cases from.
inline constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kCheckedAdd = G_O_PLUS * 32 + 17;

// Builds one function at the end of a Kir. Blocks are made in order; the
// first block made is the entry.
struct FnBuilder {
  Kir& k;
  int32_t first;
  std::vector<int32_t> blocks;

  explicit FnBuilder(Kir& kir) : k(kir), first(kir_size(kir)) {}

  int32_t block() {
    int32_t b = new_block(k).raw();
    blocks.push_back(b);
    return b;
  }
  // The builder hands out raw value and block numbers, which the tests
  // compare and combine freely; a word may also be a typed id.
  int32_t op(int32_t b, int o, OpWord a = 0, OpWord x = 0, OpWord y = 0) {
    return static_cast<int32_t>(inst(k, BlockId(b), o, a, x, y).raw());
  }
  int32_t c(int32_t b, int64_t v) { return op(b, G_K_CONST, v); }
  int32_t param(int32_t b, int64_t i) { return op(b, G_K_PARAM, i); }
  int32_t bin(int32_t b, int64_t o, int32_t x, int32_t y) { return op(b, G_K_BIN, o, x, y); }
  int32_t local(int32_t b, int64_t s) { return op(b, G_K_LOCAL, s); }
  int32_t setlocal(int32_t b, int64_t s, int32_t v) { return op(b, G_K_SETLOCAL, s, v); }
  int32_t call(int32_t b, int64_t name, std::initializer_list<int32_t> args) {
    return op(b, G_K_CALL, name, kir_list(k, args));
  }
  // pairs: block, value, block, value, ...
  int32_t phi(int32_t b, std::initializer_list<int32_t> pairs, int64_t slot = -1) {
    return op(b, G_K_PHI, kir_list(k, pairs), slot);
  }
  void jmp(int32_t b, int32_t t) { terminate(k, BlockId(b), G_TM_JMP, t, 0, 0); }
  void br(int32_t b, int32_t cond, int32_t t, int32_t e) {
    terminate(k, BlockId(b), G_TM_BR, cond, t, e);
  }
  void ret(int32_t b, int32_t v) { terminate(k, BlockId(b), G_TM_RET, v, 0, 0); }

  FuncId finish(int32_t slots = 0, bool unopt = false, std::string name = "K_f") {
    return kir_add_fn(k, std::move(name), PoolList(kir_list(k, std::span<const int32_t>(blocks))),
                      ValueId(first), kir_size(k) - first, slots, unopt, false);
  }
};

// Problems of the function, one per line; empty when it is well formed
// (kir_problems, which debug builds run after every optimizer step).
std::string check_wf(const Kir& k, FuncId fn, bool ssa);

// The outcome of running a function.
struct Run {
  bool trapped = false;  // a check failed, or a division by zero
  int64_t value = 0;     // the returned value
  int32_t place = 0;     // the source position of the failing instruction
  bool operator==(const Run& o) const {
    return trapped == o.trapped && (trapped ? place == o.place : value == o.value);
  }
};

// Runs the function on the arguments. A `call` of `self` runs the same
// function again. Knows the pure opcodes (const, param, bin, neg, not,
// setnz, ext, select, phi, copy, ovf, maskidx, elemaddr), local and
// setlocal, loads of 1, 2, 4 or 8 bytes (negative width: sign-extended),
// `store` and `store1` on a byte memory that starts all zero, `hload` (the
// full word at its offset), `rtsym` (an
// address of its own per routine), the
// checks (chkovf, chkidx, chkdiv, chkcast, trapnz), nop, and `rtcall`s of
// rt_oob_payload (a failure: it traps), of the array pushes (75, 123,
// 134-137) and of rt_fill; any other
// opcode fails the test.
Run interpret(const Kir& k, FuncId fn, const std::vector<int64_t>& args, int64_t self = -1);

}  // namespace kvc::testing

namespace kvc::testing {

// Runs `pass` on the function, then checks that the function is well formed
// (in SSA form when `ssa`) and computes what it computed before on every
// row of inputs.
template <class Pass>
void checked_pass(Kir& k, FuncId fn, Pass&& pass, const std::vector<std::vector<int64_t>>& inputs,
                  bool ssa, int64_t self = -1) {
  Kir before = k;
  pass(k, fn);
  EXPECT_EQ(check_wf(k, fn, ssa), "");
  for (const auto& in : inputs) {
    Run want = interpret(before, fn, in, self), got = interpret(k, fn, in, self);
    EXPECT_TRUE(want == got) << "input " << (in.empty() ? 0 : in[0]) << ": was "
                             << want.value << (want.trapped ? " (trap)" : "") << ", now "
                             << got.value << (got.trapped ? " (trap)" : "");
  }
}

}  // namespace kvc::testing
