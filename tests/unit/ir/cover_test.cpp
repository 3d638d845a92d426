// Coverage counters on hand-built functions: numbering across functions,
// placement behind phis and params, and the byte that wraps at 256.
#include <gtest/gtest.h>

#include "ir/opt.h"
#include "ir/rtcalls.h"
#include "kir_testing.h"

namespace kvc {
namespace {

using testing::FnBuilder;
using testing::interpret;

// The counter a block bumps: the `const` after its `rtsym rt_cov`, -1 when none.
int64_t counter_of(const Kir& k, int32_t b) {
  for (int32_t v = k.blk_first[BlockId(b)]; v >= 0; v = k.next[ValueId(v)])
    if (k.ops[ValueId(v)] == G_K_RTSYM && as<RtSym>(k, ValueId(v)).routine == G_RT_COV)
      return as<Const>(k, next_of(k, ValueId(v))).value;
  return -1;
}

TEST(Cover, NumbersInFinishingAndPositionOrder) {
  Kir k = kir_new();
  // Three reachable blocks (listed out of graph order) and one unreachable.
  FnBuilder f(k);
  int32_t a = f.block(), dead = f.block(), j = f.block(), t = f.block();
  int32_t x = f.param(a, 0), y = f.param(a, 1);
  f.br(a, x, t, j);
  f.jmp(t, j);
  f.ret(dead, x);
  int32_t p1 = f.phi(j, {a, x, t, y}), p2 = f.phi(j, {a, y, t, x});
  f.ret(j, f.bin(j, G_O_PLUS, p1, p2));
  FuncId fn1 = f.finish();
  cover_function(k, fn1);
  EXPECT_EQ(testing::check_wf(k, fn1, true), "");
  FnBuilder g(k);
  int32_t b0 = g.block(), b1 = g.block();
  g.jmp(b0, b1);
  g.ret(b1, g.c(b1, 4));
  FuncId fn2 = g.finish();
  cover_function(k, fn2);

  EXPECT_EQ(counter_of(k, a), 0);
  EXPECT_EQ(counter_of(k, t), 1);
  EXPECT_EQ(counter_of(k, j), 2);
  EXPECT_EQ(counter_of(k, dead), -1);
  EXPECT_EQ(counter_of(k, b0), 3);
  EXPECT_EQ(counter_of(k, b1), 4);
  EXPECT_EQ(k.cov_n, 5);
  EXPECT_EQ(testing::check_wf(k, fn2, true), "");
  // Placement: after the last param, after the second phi, at the front.
  EXPECT_EQ(k.ops[ValueId(k.next[ValueId(y)])], G_K_RTSYM);
  EXPECT_EQ(k.ops[ValueId(k.next[ValueId(p2)])], G_K_RTSYM);
  EXPECT_EQ(k.ops[ValueId(k.blk_first[BlockId(b0)])], G_K_RTSYM);
  std::vector<int> seven;
  for (int32_t v = k.blk_first[BlockId(b0)]; v >= 0; v = k.next[ValueId(v)]) seven.push_back(k.ops[ValueId(v)]);
  EXPECT_EQ(seven, (std::vector<int>{G_K_RTSYM, G_K_CONST, G_K_BIN, G_K_LOAD, G_K_CONST, G_K_BIN,
                                     G_K_STORE1}));
}

TEST(Cover, CounterWrapsAt256) {
  // A loop whose body runs n times; the exit returns the body's counter.
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t entry = f.block(), head = f.block(), body = f.block(), exit = f.block();
  int32_t n = f.param(entry, 0), zero = f.c(entry, 0), one = f.c(entry, 1);
  f.jmp(entry, head);
  int32_t i = f.phi(head, {entry, zero, body, -1});
  f.br(head, f.bin(head, G_O_LT, i, n), body, exit);
  k.pool[static_cast<size_t>(as<Phi>(k, ValueId(i)).pairs.raw()) + 4] = f.bin(body, G_O_PLUS, i, one);
  f.jmp(body, head);
  FuncId fn = f.finish();
  cover_function(k, fn);
  int32_t cell = f.bin(exit, G_O_PLUS, f.op(exit, G_K_RTSYM, G_RT_COV),
                       f.c(exit, counter_of(k, body)));
  f.ret(exit, f.op(exit, G_K_LOAD, cell, 0, 1));
  fn_cover_new(k, fn);
  EXPECT_EQ(testing::check_wf(k, fn, true), "");
  for (auto [runs, want] : {std::pair{3, 3}, {255, 255}, {256, 0}, {257, 1}})
    EXPECT_EQ(interpret(k, fn, {runs}).value, want) << runs;
}

}  // namespace
}  // namespace kvc
