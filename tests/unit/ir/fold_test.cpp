// Constant folding and the edge facts of known zero low bits.
#include <gtest/gtest.h>

#include <limits>

#include "ir/opt.h"
#include "kir_testing.h"

namespace kvc {
namespace {

using testing::FnBuilder;
using testing::kMax;
using testing::kMin;
// No row may want this number as a real result, since it would then read as not folded.
constexpr int64_t kNo = 0x7eadbeef;  // marks "not folded" in the tables

TEST(Fold, BinaryOperators) {
  struct Case {
    int64_t op, x, y, want;
  };
  // Add, subtract and multiply wrap: 2^62 * 4 is 2^64, which leaves 0. Signed division truncates
  // toward zero, so -7 / 2 is -3 with remainder -1. Shift counts outside 0 to 63, zero divisors
  // and the lowest value divided by -1 are left unfolded, as are the unsigned divisions with a
  // negative operand.
  const Case cases[] = {
      {G_O_PLUS, kMax, 1, kMin},
      {G_O_MINUS, kMin, 1, kMax},
      {G_O_STAR, int64_t{1} << 62, 4, 0},
      {G_O_AMP, 12, 10, 8},
      {G_O_PIPE, 12, 10, 14},
      {G_O_CARET, 12, 10, 6},
      {G_O_EQEQ, 3, 3, 1},
      {G_O_NE, 3, 3, 0},
      {G_O_LT, -1, 0, 1},
      {G_O_GE, -1, 0, 0},
      {G_K_ULT, -1, 0, 0},
      {G_K_UGT, -1, 0, 1},
      {G_K_ULE, 5, 5, 1},
      {G_K_UGE, 0, -1, 0},
      {G_O_SHL, 1, 63, kMin},
      {G_O_SHL, 1, 64, kNo},
      {G_O_SHL, 1, -1, kNo},
      {G_O_SHR, -8, 1, -4},
      {G_O_SHR, kMin, 63, -1},
      {G_O_SLASH, -7, 2, -3},
      {G_O_PERCENT, -7, 2, -1},
      {G_O_SLASH, kMin, -1, kNo},
      {G_O_PERCENT, kMin, -1, kNo},
      {G_O_SLASH, 5, 0, kNo},
      {G_O_PERCENT, 5, 0, kNo},
      {G_K_UDIV, 7, 2, 3},
      {G_K_UREM, 7, 2, 1},
      {G_K_UDIV, -1, 3, kNo},
      {G_K_UDIV, 5, -2, kNo},
      {G_O_PLUSW, 1, 2, kNo},
      {G_K_FADD, 1, 2, kNo},
      {G_K_SHRU, 8, 1, kNo},
      {G_K_ANDN, 7, 1, kNo},
  };
  for (const Case& c : cases) {
    bool folded = false;
    int64_t r = fold_bin(c.op, c.x, c.y, folded);
    EXPECT_EQ(folded, c.want != kNo) << c.op << " " << c.x << " " << c.y;
    // An unfolded call must still return 0 and not a partial result.
    EXPECT_EQ(r, c.want == kNo ? 0 : c.want) << c.op << " " << c.x << " " << c.y;
  }
}

TEST(Fold, OverflowTests) {
  // The operator sits above the low five bits, the byte width in the next four and signedness in
  // bit 0. Thus 3875 is 121 * 32 + 1 * 2 + 1: operator 121, one byte, signed.
  auto code = [](int64_t op, int64_t bytes, int64_t sg) { return op * 32 + bytes * 2 + sg; };
  struct Case {
    int64_t code, x, y, want;
  };
  // With code 3875, 100 and 27 give 127, the largest signed byte, and 28 tips it over. In the
  // signed 8-byte rows 2^32 * 2^30 is 2^62 and fits, while 2^32 * 2^31 is 2^63 and does not.
  // Operator 0 tests x alone, so 2^31 fails four signed bytes and -2^31 passes.
  const Case cases[] = {
      {3985, kMin, -1, 1},
      {3985, kMin, 2, 0},
      {3875, 100, 27, 0},
      {3875, 100, 28, 1},
      {code(G_O_MINUS, 8, 0), 1, 2, 1},
      {code(G_O_PLUS, 8, 0), -1, 1, 1},
      {code(G_O_PLUS, 8, 0), -2, 1, 0},
      {3952, 2, 3, kNo},
      {code(G_O_STAR, 8, 1), -1, kMin, 1},
      {code(G_O_STAR, 8, 1), 0, kMin, 0},
      {code(G_O_STAR, 8, 1), int64_t{1} << 32, int64_t{1} << 30, 0},
      {code(G_O_STAR, 8, 1), int64_t{1} << 32, int64_t{1} << 31, 1},
      {code(G_O_STAR, 8, 1), -1, kMax, 0},
      {code(G_O_PLUS, 8, 1), kMax, 1, 1},
      {code(G_O_MINUS, 8, 1), kMin, 1, 1},
      {code(G_O_MINUS, 8, 1), 0, kMin, 1},
      {code(G_O_MINUS, 8, 1), -1, kMin, 0},
      {code(G_O_STAR, 4, 0), int64_t{1} << 32, int64_t{1} << 31, 1},
      {code(0, 4, 1), int64_t{1} << 31, 0, 1},
      {code(0, 4, 1), -(int64_t{1} << 31), 0, 0},
      {code(0, 2, 0), 65535, 0, 0},
      // Left to run time: a narrowing test of 8 bytes, another operator.
      {code(0, 8, 1), kMax, 0, kNo},
      {code(G_O_AMP, 4, 1), 1, 1, kNo},
      {code(G_O_SHL, 1, 1), 1, 9, kNo},
  };
  for (const Case& c : cases) {
    bool folded = false;
    int64_t r = ovf_fold(c.code, c.x, c.y, folded);
    EXPECT_EQ(folded, c.want != kNo) << c.code << " " << c.x << " " << c.y;
    // The returned number is compared only for folded rows; for the others just the flag matters.
    if (c.want != kNo) {
      EXPECT_EQ(r, c.want) << c.code << " " << c.x << " " << c.y;
    }
  }
}

TEST(Fold, WidthTests) {
  struct Case {
    int64_t x, bytes;
    bool sg;
    int64_t want;
  };
  // The result is 1 when x does not fit. The rows sit on the limits: -128 is the lowest signed
  // byte and -129 is one below it, and 65536 is one past the largest unsigned two-byte value.
  const Case cases[] = {
      {-128, 1, true, 0}, {128, 1, true, 1},   {255, 1, false, 0},
      {-1, 1, false, 1},  {65536, 2, false, 1}, {-129, 1, true, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(nfit(c.x, c.bytes, c.sg), c.want) << c.x;
}

TEST(Fold, Log2AndLowZeroBits) {
  EXPECT_EQ(log2_exact(1), 0);
  EXPECT_EQ(log2_exact(4096), 12);
  EXPECT_EQ(log2_exact(int64_t{1} << 62), 62);
  EXPECT_EQ(log2_exact(6), -1);
  EXPECT_EQ(log2_exact(0), -1);
  // The lowest int64 has a single bit set but is negative, so it does not count as a power of two.
  EXPECT_EQ(log2_exact(kMin), -1);
  EdgeFacts f;
  // Value 5 has two facts, 2 bits and 4 bits, and the answer must be the stronger one, 4. A value
  // with no fact has 0 known zero bits.
  f.value = {ValueId(5), ValueId(6), ValueId(5)};
  f.bits = {2, 7, 4};
  EXPECT_EQ(low_zero_bits(f, ValueId(5)), 4);
  EXPECT_EQ(low_zero_bits(f, ValueId(9)), 0);
}

TEST(Fold, IsBit) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t b = f.block();
  int32_t x = f.param(b, 0), one = f.c(b, 1), three = f.c(b, 3);
  EXPECT_TRUE(is_bit(k, ValueId(f.bin(b, G_O_LT, x, one))));
  EXPECT_TRUE(is_bit(k, ValueId(f.bin(b, G_O_AMP, x, one))));
  // The constant 1 is recognized only as the right operand, so the same and with its operands
  // swapped is not seen as a bit.
  EXPECT_FALSE(is_bit(k, ValueId(f.bin(b, G_O_AMP, one, x))));
  EXPECT_FALSE(is_bit(k, ValueId(f.bin(b, G_O_AMP, x, three))));
  EXPECT_FALSE(is_bit(k, ValueId(f.bin(b, G_K_FEQ + 2, x, one))));
}

// A branch on (y & mask) cmp k: which edge learns what.
TEST(Fold, EdgeFacts) {
  struct Case {
    int64_t mask, cmp, against;
    bool same_targets;
    int32_t then_bits, else_bits;
  };
  // Mask 7 covers the three lowest bits, so y & 7 == 0 proves three zero bits on the then edge,
  // and != proves them on the else edge. Mask 6 skips bit 0 and proves no run of low zeros. When
  // both targets are the same block, reaching it does not tell which way the test went.
  const Case cases[] = {
      {7, G_O_EQEQ, 0, false, 3, 0}, {7, G_O_NE, 0, false, 0, 3},
      {7, G_O_EQEQ, 0, true, 0, 0},  {6, G_O_EQEQ, 0, false, 0, 0},
      {0, G_O_EQEQ, 0, false, 0, 0}, {1, G_O_EQEQ, 0, false, 1, 0},
      {7, G_O_EQEQ, 1, false, 0, 0}, {-1, G_O_EQEQ, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t a = f.block(), t = f.block(), e = f.block();
    int32_t y = f.param(a, 0);
    int32_t m = f.bin(a, G_O_AMP, y, f.c(a, c.mask));
    int32_t cond = f.bin(a, c.cmp, m, f.c(a, c.against));
    f.br(a, cond, t, c.same_targets ? t : e);
    f.ret(t, y);
    f.ret(e, y);
    f.finish();
    // Nothing has been replaced, so this map sends every value to itself.
    ReplacementMap rm = rep_make(ValueId(0), kir_size(k));
    for (auto [target, want] : {std::pair{t, c.then_bits}, std::pair{e, c.else_bits}}) {
      EdgeFacts facts;
      edge_facts(k, rm, BlockId(a), BlockId(target), facts);
      // The fact belongs to y, the value under the mask, and not to the masked result.
      EXPECT_EQ(low_zero_bits(facts, ValueId(y)), want) << c.mask << " " << c.cmp;
      EXPECT_LE(facts.value.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace kvc
