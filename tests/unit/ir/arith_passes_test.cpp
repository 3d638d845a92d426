// Division by constants, multiply range checks and 32-bit re-association
// on hand-built functions, each run in the interpreter before and after the
// pass on a table of inputs.
#include <limits>
#include <random>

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
using testing::interpret;
using Inputs = std::vector<std::vector<int64_t>>;

// Live instructions of the function with this opcode (and operator, for a
// `bin`, `chkovf` or `const` when `a` is given).
int count(const Kir& k, FuncId fn, int op, int64_t a = -1) {
  int n = 0;
  for (int32_t i = 0; i < list_len(k, k.fn_blocks[FuncId(fn)]); i++)
    for (int32_t v = k.blk_first[BlockId(list_at(k, k.fn_blocks[FuncId(fn)], i))]; v >= 0; v = k.next[ValueId(v)])
      n += k.ops[ValueId(v)] == op && (a == -1 || as<OpWords>(k, ValueId(v)).a == a);
  return n;
}

// -------------------------------------------------- division by constants

TEST(DivConsts, MagicNumbers) {
  struct Row {
    int64_t d, m, s;
  } rows[] = {{3, 6148914691236517206, 0},
              {5, 7378697629483820647, 1},
              {7, 5270498306774157605, 1},
              {100, -6640827866535438581, 6}};
  for (const Row& r : rows) {
    int64_t pair[2];
    div_magic(r.d, pair);
    EXPECT_EQ(pair[0], r.m) << r.d;
    EXPECT_EQ(pair[1], r.s) << r.d;
  }
}

// fn(x) = x op d, the division first in its own block when `split`.
FuncId div_fn(Kir& k, int64_t op, int64_t d, bool split = false) {
  FnBuilder f(k);
  int32_t a = f.block();
  int32_t x = f.param(a, 0), c = f.c(a, d);
  int32_t b = a;
  if (split) {
    b = f.block();
    f.jmp(a, b);
  }
  f.ret(b, f.bin(b, op, x, c));
  return f.finish();
}

TEST(DivConsts, QuotientAndRemainderOnManyWords) {
  Inputs in = {{0}, {1}, {-1}, {7}, {-7}, {kMin}, {kMax}, {kMin + 1}};
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 3000; i++) in.push_back({static_cast<int64_t>(rng())});
  for (int64_t d : {int64_t{3}, int64_t{5}, int64_t{7}, int64_t{100}, int64_t{641},
                    int64_t{1000000007}, (int64_t{1} << 62) + 1, kMax}) {
    for (int64_t op : {G_O_SLASH, G_O_PERCENT}) {
      SCOPED_TRACE(std::to_string(d) + (op == G_O_SLASH ? " /" : " %"));
      Kir k = kir_new();
      FuncId fn = div_fn(k, op, d);
      checked_pass(k, fn, div_consts, in, true);
      EXPECT_EQ(count(k, fn, G_K_BIN, op), 0);
      EXPECT_EQ(count(k, fn, G_K_BIN, G_K_MULHS), 1);
    }
  }
  Kir k = kir_new();
  FuncId q = div_fn(k, G_O_SLASH, 3);
  div_consts(k, q);
  FuncId r = div_fn(k, G_O_PERCENT, 3);
  div_consts(k, r);
  EXPECT_EQ(interpret(k, q, {-7}).value, -2);
  EXPECT_EQ(interpret(k, r, {-7}).value, -1);
  EXPECT_EQ(interpret(k, q, {kMin}).value, -3074457345618258602);
}

TEST(DivConsts, ShapeOfTheRewrite) {
  // 3: no shift, no correction; 100: both.
  Kir k = kir_new();
  FuncId by3 = div_fn(k, G_O_SLASH, 3);
  div_consts(k, by3);
  FuncId by100 = div_fn(k, G_O_SLASH, 100);
  div_consts(k, by100);
  EXPECT_EQ(count(k, by3, G_K_BIN, G_O_SHR), 0);
  EXPECT_EQ(count(k, by3, G_K_BIN, G_O_PLUS), 1);
  EXPECT_EQ(count(k, by3, G_K_BIN, G_K_SHRU), 1);
  EXPECT_EQ(count(k, by100, G_K_BIN, G_O_SHR), 1);
  EXPECT_EQ(count(k, by100, G_K_BIN, G_O_PLUS), 2);
  // A division first in its block gets the new code at the block's front.
  FuncId first = div_fn(k, G_O_SLASH, 7, true);
  div_consts(k, first);
  int32_t b = list_at(k, k.fn_blocks[FuncId(first)], 1);
  EXPECT_EQ(k.ops[ValueId(k.blk_first[BlockId(b)])], G_K_CONST);
  EXPECT_EQ(as<OpWords>(k, ValueId(k.blk_first[BlockId(b)])).a, 5270498306774157605);
  EXPECT_EQ(testing::check_wf(k, first, true), "");
}

// Unsigned divisors of every shape (a 64-bit multiplier, a 65-bit one with
// the added half, an even one shifted first, 2^63 and above as a
// comparison) on the boundary words around them.
TEST(DivConsts, UnsignedQuotientAndRemainderOnBoundaryWords) {
  const uint64_t top = uint64_t{1} << 63;
  std::mt19937_64 rng(977);
  for (uint64_t d : {uint64_t{3}, uint64_t{5}, uint64_t{6}, uint64_t{7}, uint64_t{10}, uint64_t{14},
                     uint64_t{26}, uint64_t{641}, uint64_t{1000}, uint64_t{1000000007},
                     (uint64_t{1} << 32) + 1, uint64_t{7} << 40, (uint64_t{1} << 62) + 1, top - 1,
                     top + 1, top + 3, ~uint64_t{0} - 1, ~uint64_t{0}}) {
    Inputs in;
    for (uint64_t x : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{999}, uint64_t{1000},
                       uint64_t{1} << 32, top - 1, top, top + 1, ~uint64_t{0} - 1, ~uint64_t{0}, d - 1, d,
                       d + 1, 2 * d - 1, 2 * d, d * (~uint64_t{0} / d), d * (~uint64_t{0} / d) - 1})
      in.push_back({static_cast<int64_t>(x)});
    for (int i = 0; i < 500; i++) in.push_back({static_cast<int64_t>(rng() >> (i % 64))});
    for (int64_t op : {G_K_UDIV, G_K_UREM}) {
      SCOPED_TRACE(std::to_string(d) + (op == G_K_UDIV ? " /u" : " %u"));
      Kir k = kir_new();
      FuncId fn = div_fn(k, op, static_cast<int64_t>(d));
      checked_pass(k, fn, div_consts, in, true);
      EXPECT_EQ(count(k, fn, G_K_BIN, op), 0);
      EXPECT_EQ(count(k, fn, G_K_BIN, G_K_MULHU) + count(k, fn, G_K_BIN, G_K_UGE), 1);
    }
  }
}

TEST(DivConsts, UnsignedMagicShapes) {
  struct Row {
    uint64_t d, m;
    int64_t pre, post;
    bool add;
  } rows[] = {{3, 0xAAAAAAAAAAAAAAABull, 0, 1, false},
              {7, 0x2492492492492493ull, 0, 2, true},
              {14, 0x4924924924924925ull, 1, 1, false},
              {1000, 0x20C49BA5E353F7CFull, 3, 4, false}};
  for (const Row& r : rows) {
    UDivMagic mg = udiv_magic(r.d);
    EXPECT_EQ(mg.m, r.m) << r.d;
    EXPECT_EQ(mg.pre, r.pre) << r.d;
    EXPECT_EQ(mg.post, r.post) << r.d;
    EXPECT_EQ(mg.add, r.add) << r.d;
  }
}

TEST(DivConsts, OtherDivisionsStay) {
  struct Row {
    int64_t op, d;
  } rows[] = {{G_O_SLASH, 4}, {G_O_SLASH, 1}, {G_O_SLASH, -3}, {G_O_SLASH, 0},
              {G_K_UDIV, 1},  {G_K_UDIV, 0},  {G_K_UREM, 2},   {G_K_UDIV, kMin},
              {G_O_PERCENT, 8}};
  for (const Row& r : rows) {
    Kir k = kir_new();
    FuncId fn = div_fn(k, r.op, r.d);
    int32_t before = kir_size(k);
    div_consts(k, fn);
    EXPECT_EQ(kir_size(k), before) << r.d;
    EXPECT_EQ(count(k, fn, G_K_BIN, r.op), 1) << r.d;
  }
}

// -------------------------------------------------- multiply range checks

constexpr int64_t kMulCode = G_O_STAR * 32 + 17;
constexpr int64_t kSubCode = G_O_MINUS * 32 + 17;

// fn(x) = x * f (+ or - k), each step under its overflow check; `code` is
// the product check's code, `gap` puts an instruction between check and
// product, `const_first` writes f * x.
struct MulFn {
  int64_t f;
  int64_t follow_code = 0;  // kCheckedAdd / kSubCode, 0 for none
  int64_t kval = 0;
  int64_t code = kMulCode;
  bool gap = false;
  bool const_first = false;
};

FuncId mul_fn(Kir& k, const MulFn& m) {
  FnBuilder b(k);
  int32_t a = b.block();
  int32_t x = b.param(a, 0), c = b.c(a, m.f);
  int32_t l = m.const_first ? c : x, r = m.const_first ? x : c;
  b.op(a, G_K_CHKOVF, m.code, l, r);
  if (m.gap) b.bin(a, G_O_PLUS, x, x);
  int32_t h = b.bin(a, G_O_STAR, l, r);
  int32_t res = h;
  if (m.follow_code != 0) {
    int32_t kc = b.c(a, m.kval);
    b.op(a, G_K_CHKOVF, m.follow_code, h, kc);
    res = b.bin(a, m.follow_code == kCheckedAdd ? G_O_PLUS : G_O_MINUS, h, kc);
  }
  b.ret(a, res);
  return b.finish();
}

constexpr int64_t kQ10 = kMax / 10;  // 922337203685477580

TEST(RangeChecks, ProductChecksBecomeOneRangeTest) {
  struct Row {
    MulFn m;
    int64_t width;  // hi - lo
    int checks_left;
    std::vector<int64_t> probes;
  } rows[] = {
      {{10}, 2 * kQ10, 0, {kQ10, kQ10 + 1, -kQ10, -kQ10 - 1}},
      {{10, kCheckedAdd, 9}, 2 * kQ10 - 1, 0, {kQ10 - 1, kQ10, -kQ10, -kQ10 - 1}},
      {{10, kSubCode, 9}, 2 * kQ10 - 1, 0, {kQ10, kQ10 + 1, -kQ10 + 1, -kQ10}},
      {{10, kCheckedAdd, 10}, 2 * kQ10, 1, {kQ10, kQ10 - 1, kQ10 + 1}},
      {{10, kSubCode, kMin}, 2 * kQ10, 1, {0, 1, -1, kQ10}},
      {{1000000000}, 2 * 9223372036, 0, {9223372036, 9223372037, -9223372036, -9223372037}},
      {{10, 0, 0, kMulCode, false, true}, 2 * kQ10, 0, {kQ10, kQ10 + 1, -kQ10 - 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.m.f);
    Kir k = kir_new();
    FuncId fn = mul_fn(k, r.m);
    Inputs in = {{0}, {1}, {-1}, {kMax}, {kMin}};
    for (int64_t p : r.probes) in.push_back({p});
    checked_pass(k, fn, range_checks, in, true);
    EXPECT_EQ(count(k, fn, G_K_CHKOVF), r.checks_left);
    EXPECT_EQ(count(k, fn, G_K_TRAPNZ), 1);
    EXPECT_EQ(count(k, fn, G_K_CONST, r.width), 1);
    EXPECT_EQ(count(k, fn, G_K_BIN, G_K_UGT), 1);
  }
}

TEST(RangeChecks, OtherChecksStay) {
  MulFn rows[] = {
      {1},
      {2},  // a doubling: the add that computes it checks it
      {1000000001},
      {-10},
      {10, 0, 0, G_O_STAR * 32 + 9},   // 4-byte signed
      {10, 0, 0, G_O_STAR * 32 + 16},  // 8-byte unsigned
      {10, 0, 0, kMulCode, true},      // product not right after the check
  };
  for (const MulFn& m : rows) {
    Kir k = kir_new();
    FuncId fn = mul_fn(k, m);
    int32_t before = kir_size(k);
    range_checks(k, fn);
    EXPECT_EQ(kir_size(k), before) << m.f;
    EXPECT_EQ(count(k, fn, G_K_CHKOVF), 1) << m.f;
  }
}

// ------------------------------------------------ 32-bit re-association

// ext(x + y) from 4 bytes, unsigned.
int32_t add32(FnBuilder& f, int32_t b, int32_t x, int32_t y) {
  return f.op(b, G_K_EXT, f.bin(b, G_O_PLUS, x, y), 4, 0);
}

Inputs four_words() {
  return {{1, 2, 3, 4}, {0xffffffff, 1, 0xfffffffe, 7}, {-5, kMax, kMin, 3}, {0, 0, 0, 0}};
}

TEST(Reassoc32, ChainFlattensWithTheLateTermLast) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t b = f.block();
  int32_t a = f.param(b, 0), x = f.param(b, 1), c = f.param(b, 2), p = f.param(b, 3);
  // d: a chain of three operations in the block.
  int32_t d = f.bin(b, G_O_STAR, f.bin(b, G_O_CARET, f.bin(b, G_O_PLUS, p, p), a), x);
  int32_t s = add32(f, b, add32(f, b, add32(f, b, d, a), x), c);
  f.ret(b, s);
  FuncId fn = f.finish();
  checked_pass(k, fn, [](Kir& kk, FuncId g) { reassoc32(kk, g); }, four_words(), true);
  EXPECT_EQ(count(k, fn, G_K_EXT), 1);
  // ((a + x) + c) + d under the one extension.
  int32_t top = static_cast<int32_t>(as<OpWords>(k, ValueId(s)).a);
  ASSERT_EQ(k.ops[ValueId(top)], G_K_BIN);
  EXPECT_EQ(as<OpWords>(k, ValueId(top)).c, d);
  int32_t mid = static_cast<int32_t>(as<OpWords>(k, ValueId(top)).b);
  EXPECT_EQ(as<OpWords>(k, ValueId(mid)).c, c);
  int32_t low = static_cast<int32_t>(as<OpWords>(k, ValueId(mid)).b);
  EXPECT_EQ(as<OpWords>(k, ValueId(low)).b, a);
  EXPECT_EQ(as<OpWords>(k, ValueId(low)).c, x);
}

TEST(Reassoc32, WhatStays) {
  // Two terms; and a three-term sum whose inner sum is used twice.
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t b = f.block();
  int32_t a = f.param(b, 0), x = f.param(b, 1), c = f.param(b, 2);
  int32_t two = add32(f, b, a, x);
  int32_t three = add32(f, b, two, c);
  f.ret(b, f.bin(b, G_O_CARET, two, three));
  FuncId fn = f.finish();
  int32_t before = kir_size(k);
  reassoc32(k, fn);
  EXPECT_EQ(kir_size(k), before);
  EXPECT_EQ(count(k, fn, G_K_EXT), 2);
}

TEST(Reassoc32, LeftNestingExpandsFullyRightNestingUpTo16Leaves) {
  for (bool left : {true, false}) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    std::vector<int32_t> t;
    for (int i = 0; i < 4; i++) t.push_back(f.param(b, i));
    for (int i = 4; i < 20; i++) t.push_back(f.bin(b, G_O_PLUS, t[i % 4], t[(i + 1) % 4]));
    int32_t s;
    if (left) {
      s = add32(f, b, t[0], t[1]);
      for (int i = 2; i < 20; i++) s = add32(f, b, s, t[i]);
    } else {
      s = add32(f, b, t[18], t[19]);
      for (int i = 17; i >= 0; i--) s = add32(f, b, t[i], s);
    }
    f.ret(b, s);
    FuncId fn = f.finish();
    checked_pass(k, fn, [](Kir& kk, FuncId g) { reassoc32(kk, g); }, four_words(), true);
    // Right-nested: the sums below the 16th leaf stay (three of them).
    EXPECT_EQ(count(k, fn, G_K_EXT), left ? 1 : 4) << left;
  }
}

}  // namespace
}  // namespace kvc
