// Checked sums of masked terms merged under one check: s + (x & 1023) +
// (y & 255) on hand-built functions, run in the interpreter before and
// after the pass near both ends of the i64 range, and the shapes it leaves.
#include <limits>

#include <gtest/gtest.h>

#include "ir/opt.h"
#include "kir_testing.h"

namespace kvc {
namespace {

using testing::checked_pass;
using testing::FnBuilder;
using testing::kMax;
using testing::kMin;
using testing::kCheckedAdd;
using Inputs = std::vector<std::vector<int64_t>>;

enum SumVariant { kMerge, kOtherLine, kUnmaskedB, kNegativeMask, kFirstSumUsed, kDivBetween,
                  kMaskFirst };

// s + (x & 1023) + (y & 255) of the parameters (s, x, y), each addition
// checked at source position 9.
FuncId sum_fn(Kir& k, SumVariant var) {
  FnBuilder f(k);
  int32_t b = f.block();
  int32_t s = f.param(b, 0), x = f.param(b, 1), y = f.param(b, 2);
  int32_t a = f.bin(b, G_O_AMP, x, f.c(b, 1023));
  int32_t c1 = var == kMaskFirst ? f.op(b, G_K_CHKOVF, kCheckedAdd, a, s) : f.op(b, G_K_CHKOVF, kCheckedAdd, s, a);
  int32_t t1 = var == kMaskFirst ? f.bin(b, G_O_PLUS, a, s) : f.bin(b, G_O_PLUS, s, a);
  int32_t m = f.c(b, var == kNegativeMask ? -256 : 255);
  int32_t bb = var == kUnmaskedB ? y : f.bin(b, G_O_AMP, y, m);
  if (var == kDivBetween) f.op(b, G_K_CHKDIV, y);
  int32_t c2 = f.op(b, G_K_CHKOVF, kCheckedAdd, t1, bb);
  int32_t t2 = f.bin(b, G_O_PLUS, t1, bb);
  for (int32_t v = c1; v <= t2; v++) set_pos(k, ValueId(v), var == kOtherLine && v >= c2 ? 10 : 9);
  f.ret(b, var == kFirstSumUsed ? f.bin(b, G_O_CARET, t2, t1) : t2);
  return f.finish();
}

int checks(const Kir& k, FuncId fn) {
  int n = 0;
  for (int32_t i = 0; i < list_len(k, k.fn_blocks[FuncId(fn)]); i++)
    for (int32_t v = k.blk_first[BlockId(list_at(k, k.fn_blocks[FuncId(fn)], i))]; v >= 0; v = k.next[ValueId(v)])
      n += k.ops[ValueId(v)] == G_K_CHKOVF;
  return n;
}

TEST(NonnegSums, TwoChecksBecomeOneWhereTheTrapStaysTheSame) {
  // Overflow in the first addition, in the second only, in neither; the
  // bottom of the range (a negative s cannot overflow downwards here).
  const Inputs in = {{kMax, 1, 0},           {kMax - 1023, 1023, 0}, {kMax - 1023, 1023, 1},
                     {kMax - 1000, 1023, 255}, {kMax - 1278, 1023, 255}, {kMin, -1, -1},
                     {0, 5, 7},             {-5, 0, 0},              {kMax, 0, 0},
                     {kMax - 300, 1, -1}};
  struct Row {
    SumVariant var;
    bool merged;
  } rows[] = {{kMerge, true},        {kMaskFirst, true},    {kOtherLine, false},
              {kUnmaskedB, false},   {kNegativeMask, false}, {kFirstSumUsed, false},
              {kDivBetween, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.var));
    Kir k = kir_new();
    FuncId fn = sum_fn(k, r.var);
    checked_pass(k, fn, nonneg_sums, in, true);
    EXPECT_EQ(checks(k, fn), r.merged ? 1 : 2);
  }
}

}  // namespace
}  // namespace kvc
