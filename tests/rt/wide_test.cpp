// The 128-bit integer routines: results against the host compiler's own
// 128-bit arithmetic, the checked mode's overflow answer, the word 0 read as
// zero, conversions and text.
#include <cstring>
#include <string>
#include <vector>

#include "rt_test_util.h"

namespace {

using S128 = __int128;
using U128 = unsigned __int128;

// The shift is done on the unsigned type, so it clears the top bit and gives 2^127 - 1. kMin is
// built from kMax because +2^127 does not fit S128 and could not be negated.
const S128 kMax = static_cast<S128>(~static_cast<U128>(0) >> 1);
const S128 kMin = -kMax - 1;
const U128 kUMax = ~static_cast<U128>(0);

// Signed values go in through a cast to U128, which keeps their bits; the low half is the first
// argument.
u64 W(U128 v) { return __rt_w_make(static_cast<u64>(v), static_cast<u64>(v >> 64)); }

// Decodes a word without calling the runtime, so the checks do not depend on the code under test.
U128 V(u64 w) {
  if (w == 0) return 0;
  // An odd word carries a signed value above its tag bit: 11 >> 1 is 5, and all ones gives -1.
  // Going through S128 extends the sign to all 128 bits.
  if (w & 1) return static_cast<U128>(static_cast<S128>(static_cast<i64>(w) >> 1));
  // An even nonzero word is the address of two u64 halves, low half first.
  const u64* p = reinterpret_cast<const u64*>(w);
  return (static_cast<U128>(p[1]) << 64) | p[0];
}

std::string text(u64 w, bool sgn) {
  Arr* b = rt_buf_new(16);
  if (sgn)
    __rt_w_add_i(&b, w);
  else
    __rt_w_add_u(&b, w);
  return T(b);
}

TEST(Wide, SmallValuesAreTaggedWordsAndLargeOnesCountedObjects) {
  EXPECT_EQ(__rt_w_from(0, 1), 1u);
  EXPECT_EQ(__rt_w_from(5, 1), 11u);
  EXPECT_EQ(__rt_w_from(-1, 1), static_cast<u64>(-1));
  // The tag leaves 63 signed bits, so 2^62 - 1 is the largest tagged value and 2^62 is the first
  // that needs an object.
  const u64 big = __rt_w_from(i64{1} << 62, 1);
  ASSERT_EQ(big & 1, 0u);
  EXPECT_EQ(STR_COUNT(big), 1);
  EXPECT_EQ(V(big), static_cast<U128>(1) << 62);
  rt_str_release(big);  // freed through the string header (ASan checks the size)
  EXPECT_EQ(V(__rt_w_make(0, 1)), static_cast<U128>(1) << 64);
  // With 0 as second argument the same 64 bits are read as unsigned, so the upper half stays zero.
  EXPECT_EQ(V(__rt_w_from(-1, 0)), static_cast<U128>(UINT64_MAX));
}

TEST(Wide, ArithmeticMatchesTheHostAndOverflowAnswersZeroWhenChecked) {
  struct Row {
    S128 a, b;
  };
  // The rows keep each signed sum, difference and quotient within S128, since overflow in the
  // host's signed arithmetic is undefined. A new row must do the same.
  const std::vector<Row> rows = {{3, 4}, {-7, 2}, {kMax, 0}, {kMin + 1, 1}, {S128{1} << 100, -(S128{1} << 70)},
                                 {123456789012345678, -98765432109876}, {kMin + 5, -3}};
  for (const Row& r : rows) {
    const u64 a = W(static_cast<U128>(r.a)), b = W(static_cast<U128>(r.b));
    // Mode 3 is the signed checked form and mode 2, used further down, the unsigned one.
    EXPECT_EQ(static_cast<S128>(V(__rt_w_add(a, b, 3))), r.a + r.b);
    EXPECT_EQ(static_cast<S128>(V(__rt_w_sub(a, b, 3))), r.a - r.b);
    // The row with divisor 0 skips division, which is undefined on the host.
    if (r.b != 0) {
      EXPECT_EQ(static_cast<S128>(V(__rt_w_div(a, b, 3, 0))), r.a / r.b);
      // The last argument picks the result: 0 the quotient, 1 the remainder.
      EXPECT_EQ(static_cast<S128>(V(__rt_w_div(a, b, 3, 1))), r.a % r.b);
      // Here the same bits are read as unsigned, so -7 / 2 becomes (2^128 - 7) / 2.
      EXPECT_EQ(V(__rt_w_div(a, b, 2, 0)), static_cast<U128>(r.a) / static_cast<U128>(r.b));
    }
    // The host side multiplies as U128 because unsigned arithmetic wraps modulo 2^128.
    EXPECT_EQ(V(__rt_w_wrap(a, b, 2)), static_cast<U128>(r.a) * static_cast<U128>(r.b));
  }
  // (2^63 - 1)^2 + 5 and back.
  const u64 m = __rt_w_from(INT64_MAX, 1);
  const u64 sq = __rt_w_add(__rt_w_mul(m, m, 3), __rt_w_from(5, 1), 3);
  EXPECT_EQ(text(sq, true), "85070591730234615847396907784232501254");
  // The added 5 is smaller than the divisor, so it is lost in the remainder and the quotient is m
  // again.
  EXPECT_EQ(text(__rt_w_div(sq, m, 3, 0), true), "9223372036854775807");

  // The literal 3 is the tagged word for 1, that is (1 << 1) | 1.
  const u64 max = W(static_cast<U128>(kMax)), min = W(static_cast<U128>(kMin)), one = 3, minus1 = __rt_w_from(-1, 1);
  struct Over {
    u64 got;
    const char* what;
  };
  const Over over[] = {
      {__rt_w_add(max, one, 3), "max + 1"},
      {__rt_w_sub(min, one, 3), "min - 1"},
      {__rt_w_mul(max, __rt_w_from(2, 1), 3), "max * 2"},
      {__rt_w_mul(min, minus1, 3), "min * -1"},
      {__rt_w_div(min, minus1, 3, 0), "min / -1"},
      {__rt_w_sub(1, one, 2), "u128 0 - 1"},
      {__rt_w_add(W(kUMax), one, 2), "u128 max + 1"},
      {__rt_w_mul(W(static_cast<U128>(1) << 64), W(static_cast<U128>(1) << 64), 2), "u128 2^64 * 2^64"},
      {__rt_w_neg(min, 1), "-min"},
      {__rt_w_neg(one, 0), "-(u128 1)"},
  };
  // The word 0 can mean overflow because a computed zero comes back as the word 1.
  for (const Over& o : over) EXPECT_EQ(o.got, 0u) << o.what;
  // Limits that fit are not overflow; zero results are the word 1.
  EXPECT_EQ(static_cast<S128>(V(__rt_w_mul(min, one, 3))), kMin);
  EXPECT_EQ(static_cast<S128>(V(__rt_w_add(max, minus1, 3))), kMax - 1);
  EXPECT_EQ(__rt_w_sub(max, max, 3), 1u);
  // The quotient of min / -1 does not fit, yet its remainder is 0 and must not be reported as
  // overflow.
  EXPECT_EQ(__rt_w_div(min, minus1, 3, 1), 1u);
  EXPECT_EQ(static_cast<S128>(V(__rt_w_mul(W(static_cast<U128>(S128{1} << 126)), minus1, 3))),
            -(S128{1} << 126));
}

TEST(Wide, TheWordZeroIsZeroEverywhere) {
  EXPECT_EQ(__rt_w_eq(0, 1), 1);
  EXPECT_EQ(__rt_w_cmp(0, 1, 1), 0);
  EXPECT_EQ(__rt_w_cmp(0, __rt_w_from(-1, 1), 1), 1);
  EXPECT_EQ(__rt_w_add(0, 3, 3), 3u);
  // A word 0 operand counts as zero, but the result is the word 1, so it cannot be mistaken for
  // overflow.
  EXPECT_EQ(__rt_w_mul(0, W(static_cast<U128>(kMax)), 3), 1u);
  EXPECT_EQ(__rt_w_not(0), static_cast<u64>(-1));
  EXPECT_EQ(__rt_w_neg(0, 1), 1u);
  EXPECT_EQ(__rt_w_to(0, 8, 1, 1), 0);
  EXPECT_EQ(__rt_w_conv(0, 0), 1u);
  EXPECT_EQ(text(0, true), "0");
  EXPECT_EQ(__rt_w_hash(0), __rt_w_hash(1));
  // Equal values hash alike whichever form holds them.
  EXPECT_EQ(__rt_w_hash(__rt_w_from(7, 1)), __rt_w_hash(W(7)));
  // Optionals: none is 0, a present zero is 1.
  EXPECT_EQ(__rt_w_eq_opt(0, 0), 1);
  EXPECT_EQ(__rt_w_eq_opt(0, 1), 0);
  // The two operands are built separately, so equality has to come from the values and not from
  // the words.
  EXPECT_EQ(__rt_w_eq_opt(W(static_cast<U128>(1) << 90), W(static_cast<U128>(1) << 90)), 1);
}

TEST(Wide, ComparisonsShiftsAndBitsFollowTheMode) {
  const u64 neg = __rt_w_from(-1, 1), big = W(static_cast<U128>(1) << 100);
  EXPECT_LT(__rt_w_cmp(neg, big, 1), 0);  // -1 < 2^100
  EXPECT_GT(__rt_w_cmp(neg, big, 0), 0);  // u128 max > 2^100
  EXPECT_EQ(V(__rt_w_shl(3, 100)), static_cast<U128>(1) << 100);
  // -2^127 shifted right by 126 is -2 when the sign is copied in; the unsigned shift below reads
  // 2^127 and gives 2.
  EXPECT_EQ(static_cast<S128>(V(__rt_w_shr(W(static_cast<U128>(kMin)), 126, 1))), -2);
  EXPECT_EQ(V(__rt_w_shr(W(static_cast<U128>(kMin)), 126, 0)), 2u);
  // The last argument selects the operation: 0 is and, 1 is or, 2 is xor.
  EXPECT_EQ(V(__rt_w_bits(big, neg, 0)), static_cast<U128>(1) << 100);
  EXPECT_EQ(V(__rt_w_bits(big, 3, 1)), (static_cast<U128>(1) << 100) | 1);
  EXPECT_EQ(V(__rt_w_bits(neg, big, 2)), ~(static_cast<U128>(1) << 100));
}

TEST(Wide, NarrowingTestsAndConversions) {
  // bytes and tsgn describe the target type, ssgn says how the source bits are read. So -1 with
  // ssgn 0 is 2^128 - 1, which does not fit a signed 16-byte target.
  struct Row {
    S128 v;
    i64 bytes, tsgn, ssgn, fits;
  };
  const Row rows[] = {
      {255, 1, 0, 1, 1},      {256, 1, 0, 1, 0},          {-1, 1, 0, 1, 0},          {-128, 1, 1, 1, 1},
      {-129, 1, 1, 1, 0},     {INT64_MAX, 8, 1, 1, 1},    {S128{1} << 63, 8, 1, 1, 0}, {S128{1} << 63, 8, 0, 1, 1},
      {-1, 16, 0, 1, 0},      {-1, 16, 1, 0, 0},          {kMax, 16, 0, 1, 1},       {-1, 8, 0, 0, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(__rt_w_fits(W(static_cast<U128>(r.v)), r.bytes, r.tsgn, r.ssgn) != 0, r.fits != 0)
        << static_cast<i64>(r.v) << " in " << r.bytes << " bytes";
  // The value lies above 64 bits and its low byte is 0xFF, so cutting and clamping give different
  // answers.
  const u64 big = W((static_cast<U128>(1) << 64) + 0x1FF);
  EXPECT_EQ(__rt_w_to(big, 1, -1, 1), 0xFF);     // the low bits, unsigned
  EXPECT_EQ(__rt_w_to(big, 1, -2, 1), -1);       // the low bits, signed
  EXPECT_EQ(__rt_w_to(big, 8, 1, 1), INT64_MAX);  // clamped
  EXPECT_EQ(__rt_w_to(__rt_w_from(-300, 1), 1, 1, 1), -128);
  EXPECT_EQ(__rt_w_to(__rt_w_from(-5, 1), 4, 1, 1), -5);

  auto bits = [](double d) {
    u64 b;
    std::memcpy(&b, &d, 8);
    return b;
  };
  auto dbl = [](u64 b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
  };
  // Conversion from a double drops the fraction toward zero; the rows after it show that values
  // out of range stop at the nearest limit, so -3.0 as unsigned is 0.
  EXPECT_EQ(static_cast<S128>(V(__rt_w_from_f64(bits(-2.5), 1))), -2);
  EXPECT_EQ(V(__rt_w_from_f64(bits(1e30), 0)), static_cast<U128>(1e30));
  EXPECT_EQ(V(__rt_w_from_f64(bits(1e40), 0)), kUMax);
  EXPECT_EQ(static_cast<S128>(V(__rt_w_from_f64(bits(-1e40), 1))), kMin);
  EXPECT_EQ(V(__rt_w_from_f64(bits(-3.0), 0)), 0u);
  EXPECT_EQ(dbl(__rt_w_to_f64(W(static_cast<U128>(kMin)), 1)), -1.7014118346046923e38);
  EXPECT_EQ(dbl(__rt_w_to_f64(W(kUMax), 0)), 3.402823669209385e38);
  // Doubles near 2^100 are 2^48 apart, so 2^47 is an exact tie and only the final 1 decides it. A
  // conversion that dropped low bits early would round down to even.
  const U128 odd = (static_cast<U128>(1) << 100) + (static_cast<U128>(1) << 47) + 1;  // rounds up
  EXPECT_EQ(dbl(__rt_w_to_f64(W(odd), 0)), static_cast<double>(odd));
}

TEST(Wide, TextOfTheLimits) {
  EXPECT_EQ(text(W(static_cast<U128>(kMin)), true), "-170141183460469231731687303715884105728");
  EXPECT_EQ(text(W(kUMax), false), "340282366920938463463374607431768211455");
  // The same all-ones bits as the line before, now read as signed.
  EXPECT_EQ(text(W(kUMax), true), "-1");
  EXPECT_EQ(text(__rt_w_from(-42, 1), true), "-42");
}

}  // namespace
