// Decimal float literals to IEEE-754 bits, correctly rounded (nearest,
// ties to even) with overflow to infinity and gradual underflow, without
// floating-point arithmetic: the literal becomes a decimal number of up to
// 800 digits, scaled by powers of two (at most 59 bits a step) into
// [0.5, 1); the exponent is the sum of the shifts and the significand is
// read off the scaled number with one final rounding.
#include <cstdint>
#include <string_view>
#include <vector>

#include "codegen/emitter.h"

namespace kvc {
namespace {

constexpr int64_t kMaxDigits = 800;
constexpr int64_t kMaxShrDigits = 900;
// A step of at most 59 keeps the running values of both shifts below 10 × 2^59, which fits in 64
// bits.
constexpr int kMaxStep = 59;
// For a decimal point p from 1 to 8, the largest n with 2^n <= 10^p, so a step never carries the
// scaled value past the range [0.1, 1).
constexpr int kShiftTable[9] = {1, 3, 6, 9, 13, 16, 19, 23, 26};

// The number 0.d1 d2 d3 ... × 10^point; truncated when a nonzero digit
// was dropped.
struct Decimal {
  // Values 0 to 9, not characters. The first one is nonzero, which the scaling test on digits[0]
  // relies on.
  std::vector<uint8_t> digits;
  int64_t point = 0;
  bool truncated = false;
};

// Dropping trailing zeros keeps the value, and lets fl_rounded recognise an exact half by its 5
// being the last digit.
void fl_trim(Decimal& d) {
  while (!d.digits.empty() && d.digits.back() == 0) d.digits.pop_back();
  if (d.digits.empty()) d.point = 0;
}

// Multiplies by 2^k, 1 <= k <= 59.
void fl_shl(Decimal& d, int k) {
  std::vector<uint8_t> out;
  out.reserve(d.digits.size() + 20);
  uint64_t c = 0;
  for (size_t i = d.digits.size(); i-- > 0;) {
    uint64_t n = (static_cast<uint64_t>(d.digits[i]) << k) + c;
    out.push_back(static_cast<uint8_t>(n % 10));
    c = n / 10;
  }
  while (c > 0) {
    out.push_back(static_cast<uint8_t>(c % 10));
    c /= 10;
  }
  const int64_t old = static_cast<int64_t>(d.digits.size());
  d.digits.assign(out.rbegin(), out.rend());
  // Digits gained at the front move the point: 0.5 × 2 turns {5} into {1, 0} with point 1, that is
  // 1. This has to be counted before the trim.
  d.point += static_cast<int64_t>(d.digits.size()) - old;
  fl_trim(d);
}

// Divides by 2^k, 1 <= k <= 59.
void fl_shr(Decimal& d, int k) {
  const size_t len = d.digits.size();
  size_t r = 0;  // digits read (the multiplications past the end included)
  uint64_t n = 0;
  // Long division: digits are taken in until the first quotient digit is nonzero. For 1 / 2, n
  // goes 1, 10 after two reads, so the point drops from 1 to 0 and the digit is 5.
  while ((n >> k) == 0) {
    if (r < len) {
      n = n * 10 + d.digits[r];
    } else {
      if (n == 0) {
        d.digits.clear();
        d.point = 0;
        return;
      }
      n *= 10;
    }
    r++;
  }
  d.point -= static_cast<int64_t>(r) - 1;
  const uint64_t mask = (uint64_t{1} << k) - 1;
  std::vector<uint8_t> out;
  out.reserve(len + 20);
  for (size_t i = r; i < len; i++) {
    out.push_back(static_cast<uint8_t>(n >> k));
    n = (n & mask) * 10 + d.digits[i];
  }
  while (n > 0) {
    const uint8_t digit = static_cast<uint8_t>(n >> k);
    if (static_cast<int64_t>(out.size()) < kMaxShrDigits) {
      out.push_back(digit);
    } else if (digit != 0) {
      // Digits past the limit are dropped, but a nonzero one is remembered so that a later
      // apparent tie still rounds up.
      d.truncated = true;
    }
    n = (n & mask) * 10;
  }
  d.digits = std::move(out);
  fl_trim(d);
}

void fl_shift(Decimal& d, int64_t n) {
  while (n > kMaxStep) {
    fl_shl(d, kMaxStep);
    n -= kMaxStep;
  }
  while (n < -kMaxStep) {
    fl_shr(d, kMaxStep);
    n += kMaxStep;
  }
  if (n > 0) fl_shl(d, static_cast<int>(n));
  if (n < 0) fl_shr(d, static_cast<int>(-n));
}

// The nearest integer to d, ties to even: 2.5 gives 2 and 3.5 gives 4. A final 5 with truncated
// set lies above the half and rounds up.
uint64_t fl_rounded(const Decimal& d) {
  const int64_t count = static_cast<int64_t>(d.digits.size());
  uint64_t n = 0;
  for (int64_t i = 0; i < d.point; i++) n = n * 10 + (i < count ? d.digits[i] : 0);
  if (d.point < 0 || d.point >= count) return n;
  const uint8_t c = d.digits[d.point];
  const bool last = d.point + 1 == count;
  bool up = c > 5;
  if (c == 5 && !last) up = true;
  if (c == 5 && last && d.truncated) up = true;
  if (c == 5 && last && d.point > 0 && (d.digits[d.point - 1] & 1)) up = true;
  return n + (up ? 1 : 0);
}

int shift_at(int64_t p) { return p < 9 ? kShiftTable[p] : 27; }

}  // namespace

uint64_t float_literal_bits(std::string_view text, bool single) {
  const int S = single ? 23 : 52;
  const int64_t B = single ? -127 : -1023;
  const int64_t M = single ? 255 : 2047;
  const uint64_t sign = single ? 0x80000000u : 0x8000000000000000u;
  const uint64_t inf = static_cast<uint64_t>(M) << S;

  if (text.size() > 1 && text[0] == '-') return float_literal_bits(text.substr(1), single) | sign;

  Decimal d;
  d.digits.reserve(text.size() < 800 ? text.size() : 800);
  int64_t k = 0;
  bool seen_point = false;
  size_t i = 0;
  for (; i < text.size(); i++) {
    const char ch = text[i];
    if (ch == '.') {
      d.point = k;
      seen_point = true;
    } else if (ch == '0' && k == 0) {
      // Leading zeros are not stored. In 0.05 the point is reset to 0 at the dot, then the next
      // zero makes it -1, giving 0.5 × 10^-1.
      d.point--;
    } else if (ch >= '0' && ch <= '9') {
      if (static_cast<int64_t>(d.digits.size()) < kMaxDigits) {
        d.digits.push_back(static_cast<uint8_t>(ch - '0'));
      } else if (ch != '0') {
        d.truncated = true;
      }
      // Counts dropped digits too, so the point stays right for literals longer than the buffer.
      k++;
    } else {
      break;
    }
  }
  if (!seen_point) d.point = k;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      neg = text[i] == '-';
      i++;
    }
    int64_t e = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
      if (e < 100000) e = e * 10 + (text[i] - '0');
    d.point += neg ? -e : e;
  }
  fl_trim(d);
  if (d.digits.empty()) return 0;
  // Beyond these bounds the result is certain in both formats, and the scaling loops stay short.
  if (d.point > 310) return inf;
  if (d.point < -330) return 0;

  // Throughout the scaling the literal equals d × 2^x. For 10: divided by 64, then doubled twice,
  // d is 0.625 and x is 4.
  int64_t x = 0;
  while (d.point > 0) {
    const int n = shift_at(d.point);
    fl_shift(d, -n);
    x += n;
  }
  while (d.point < 0 || (d.point == 0 && d.digits[0] < 5)) {
    const int n = shift_at(-d.point);
    fl_shift(d, n);
    x -= n;
  }
  // From [0.5, 1) to the IEEE form 1.f × 2^x: 10 is 1.25 × 2^3.
  x -= 1;
  // Below the smallest normal exponent the value itself is shifted down, before the only rounding,
  // so subnormals are not rounded twice.
  if (x < B + 1) {
    fl_shift(d, -(B + 1 - x));
    x = B + 1;
  }
  if (x - B >= M) return inf;
  fl_shift(d, S + 1);
  uint64_t m = fl_rounded(d);
  // Rounding carried into one more bit: 16777215.5 as a single gives 2^24, which becomes 2^23 with
  // x one higher, and may now overflow.
  if (m == (uint64_t{2} << S)) {
    m >>= 1;
    x += 1;
    if (x - B >= M) return inf;
  }
  // Without the leading bit the number is subnormal and its exponent field must be 0. One that
  // rounded up to the leading bit keeps field 1.
  if (((m >> S) & 1) == 0) x = B;
  return (m & ((uint64_t{1} << S) - 1)) | (static_cast<uint64_t>((x - B) & M) << S);
}

}  // namespace kvc
