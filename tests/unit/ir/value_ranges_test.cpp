// Value ranges and the overflow checks they prove away: exact intervals of
// masks, sums and products, the argument count's range, counters bounded
// by a limit of known range, and sums of two operands bounded by the
// checks before them. Every pass run is compared in the interpreter with
// the function before it, on inputs that do overflow where a check stays.
#include <gtest/gtest.h>

#include "ir/opt.h"
#include "ir/rtcalls.h"
#include "kir_testing.h"

namespace kvc {
namespace {

using testing::checked_pass;
using testing::FnBuilder;
using testing::kCheckedAdd;
using testing::kMax;
using testing::kMin;
using Inputs = std::vector<std::vector<int64_t>>;

constexpr int64_t kCheckedMul = G_O_STAR * 32 + 17;

int checks(const Kir& k, FuncId fn) {
  int n = 0;
  for (int32_t i = 0; i < list_len(k, k.fn_blocks[FuncId(fn)]); i++)
    for (int32_t v = k.blk_first[BlockId(list_at(k, k.fn_blocks[FuncId(fn)], i))]; v >= 0; v = k.next[ValueId(v)])
      n += k.ops[ValueId(v)] == G_K_CHKOVF;
  return n;
}

struct Span {
  int64_t lo, hi;
  bool operator==(const Span& o) const { return lo == o.lo && hi == o.hi; }
};

Span range_of(const Kir& k, FuncId fn, int32_t v) {
  Cfg g = build_cfg(k, fn);
  ValueRanges r = value_ranges(k, g, fn);
  Span s{};
  value_range(k, r, ValueId(v), s.lo, s.hi);
  return s;
}

// b = (p & mask) + off; i counts from b - 3 while i `cmp` b; the body
// folds i op i into a running xor under the check of i op i.
struct CounterLoop {
  FuncId fn;
  int32_t i, b;
};

CounterLoop counter_loop(Kir& k, int64_t mask, int64_t off, int64_t op, int64_t cmp) {
  FnBuilder f(k);
  int32_t entry = f.block(), head = f.block(), body = f.block(), exit = f.block();
  int32_t p = f.param(entry, 0);
  int32_t b = f.bin(entry, G_O_PLUS, f.bin(entry, G_O_AMP, p, f.c(entry, mask)), f.c(entry, off));
  int32_t start = f.bin(entry, G_O_MINUS, b, f.c(entry, 3)), zero = f.c(entry, 0);
  f.jmp(entry, head);
  int32_t i = f.phi(head, {entry, start, body, -1});
  int32_t acc = f.phi(head, {entry, zero, body, -1});
  f.br(head, f.bin(head, cmp, i, b), body, exit);
  k.cur_line = 5;
  f.op(body, G_K_CHKOVF, op == G_O_STAR ? kCheckedMul : kCheckedAdd, i, i);
  k.cur_line = 0;
  int32_t acc2 = f.bin(body, G_O_CARET, acc, f.bin(body, op, i, i));
  int32_t next = f.bin(body, G_O_PLUS, i, f.c(body, 1));
  k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(i)).a) + 4] = next;
  k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(acc)).a) + 4] = acc2;
  f.jmp(body, head);
  f.ret(exit, acc);
  return {f.finish(), i, b};
}

TEST(KirRanges, CountersBoundedByAKnownLimitProveTheirProducts) {
  // 3037000499^2 is the largest square within i64.
  constexpr int64_t kRoot = 3037000499;
  constexpr int64_t k31 = (int64_t{1} << 31) - 1, k32 = (int64_t{1} << 32) - 1;
  struct Row {
    int64_t mask, off, op, cmp;
    bool removed;
  } rows[] = {
      {k31, 12000, G_O_STAR, G_O_LT, true},
      // The body runs under i < b (or i <= b), so i stays below the
      // counter's own range (which takes the value that leaves the loop).
      {k31, kRoot - k31 + 1, G_O_STAR, G_O_LT, true},   // i reaches kRoot at most
      {k31, kRoot - k31 + 2, G_O_STAR, G_O_LT, false},  // one more and it may overflow
      {k31, kRoot - k31, G_O_STAR, G_O_LE, true},       // i <= b: kRoot again
      {k31, kRoot - k31 + 1, G_O_STAR, G_O_LE, false},
      {k32, 0, G_O_STAR, G_O_LT, false},
      {-1, 0, G_O_STAR, G_O_LT, false},  // p & -1: nothing known
      {(int64_t{1} << 62) - 1, 0, G_O_PLUS, G_O_LT, true},
      {(int64_t{1} << 62) - 1, 1, G_O_PLUS, G_O_LT, true},   // i <= 2^62 - 1 in the body
      {(int64_t{1} << 62) - 1, 2, G_O_PLUS, G_O_LT, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "mask " << r.mask << " off " << r.off << " op " << r.op);
    Kir k = kir_new();
    CounterLoop l = counter_loop(k, r.mask, r.off, r.op, r.cmp);
    Inputs in;
    for (int64_t p : {int64_t{0}, int64_t{5}, k31, k32, kMax, kMin, int64_t{-7}}) in.push_back({p});
    BceLog log;
    checked_pass(k, l.fn, [&](Kir& kk, FuncId g) { bce(kk, g, log); }, in, true);
    EXPECT_EQ(checks(k, l.fn), r.removed ? 0 : 1);
    EXPECT_EQ(log.kept[1], r.removed ? 0 : 1);
  }
}

TEST(KirRanges, ReadFromTheFunctionsOwnInstructions) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t entry = f.block(), head = f.block(), body = f.block(), exit = f.block();
  int32_t argc = f.op(entry, G_K_RTCALL, rt_id("rt_get_argc"), 0);
  int32_t n = f.bin(entry, G_O_PLUS, argc, f.c(entry, 12000));
  int32_t p = f.param(entry, 0);
  int32_t low = f.bin(entry, G_O_AMP, p, f.c(entry, 255));
  int32_t neg = f.bin(entry, G_O_MINUS, f.c(entry, -5), low);
  int32_t prod = f.bin(entry, G_O_STAR, neg, n);
  int32_t huge = f.bin(entry, G_O_STAR, n, f.c(entry, int64_t{1} << 33));  // may wrap
  int32_t zero = f.c(entry, 0);
  f.jmp(entry, head);
  int32_t i = f.phi(head, {entry, zero, body, -1});
  int32_t w = f.phi(head, {entry, zero, body, -1});  // doubles: no counter
  f.br(head, f.bin(head, G_O_LT, i, n), body, exit);
  int32_t next = f.bin(body, G_O_PLUS, i, f.c(body, 2));
  int32_t w2 = f.bin(body, G_O_PLUS, w, w);
  k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(i)).a) + 4] = next;
  k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(w)).a) + 4] = w2;
  f.jmp(body, head);
  int32_t joined = f.phi(exit, {head, low});
  f.ret(exit, f.bin(exit, G_O_PLUS, joined, i));
  FuncId fn = f.finish();
  constexpr int64_t top = 12000 + ((int64_t{1} << 31) - 1);
  EXPECT_EQ(range_of(k, fn, argc), (Span{0, (int64_t{1} << 31) - 1}));
  EXPECT_EQ(range_of(k, fn, n), (Span{12000, top}));
  EXPECT_EQ(range_of(k, fn, low), (Span{0, 255}));
  EXPECT_EQ(range_of(k, fn, neg), (Span{-260, -5}));
  EXPECT_EQ(range_of(k, fn, prod), (Span{-260 * top, -5 * 12000}));
  EXPECT_EQ(range_of(k, fn, huge), (Span{kMin, kMax}));
  EXPECT_EQ(range_of(k, fn, i), (Span{0, top + 1}));  // steps of 2 from below top
  EXPECT_EQ(range_of(k, fn, w), (Span{kMin, kMax}));
  EXPECT_EQ(range_of(k, fn, joined), (Span{0, 255}));
}

// x + y, each under an index check against one array's length (at most
// 2^48): no overflow; with y unchecked the check stays and still fails.
TEST(KirRanges, SumsOfTwoCheckedIndexesNeedNoCheck) {
  for (bool y_checked : {true, false}) {
    SCOPED_TRACE(y_checked);
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t entry = f.block();
    int32_t a = f.param(entry, 0), x = f.param(entry, 1), y = f.param(entry, 2);
    f.op(entry, G_K_STORE, a, 0, f.param(entry, 3));
    int32_t len = f.op(entry, G_K_HLOAD, a, 0);
    k.cur_line = 2;
    f.op(entry, G_K_CHKIDX, x, len);
    if (y_checked) f.op(entry, G_K_CHKIDX, y, len);
    k.cur_line = 3;
    f.op(entry, G_K_CHKOVF, kCheckedAdd, x, y);
    int32_t sum = f.bin(entry, G_O_PLUS, y, x);
    f.ret(entry, sum);
    FuncId fn = f.finish();
    Inputs in;
    for (int64_t xv : {int64_t{-1}, int64_t{0}, int64_t{9}, int64_t{10}})
      for (int64_t yv : {kMin, int64_t{-1}, int64_t{9}, kMax}) in.push_back({1000, xv, yv, 10});
    BceLog log;
    checked_pass(k, fn, [&](Kir& kk, FuncId g) { bce(kk, g, log); }, in, true);
    EXPECT_EQ(checks(k, fn), y_checked ? 0 : 1);
    // The addition left unchecked is marked as one that cannot wrap.
    EXPECT_EQ((k.flags[ValueId(sum)] & G_BF_NOWRAP) != 0, y_checked);
  }
}

}  // namespace
}  // namespace kvc
