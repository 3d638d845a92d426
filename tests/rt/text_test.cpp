// Float text (shortest round-trip forms) and SHA-256.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "rt_test_util.h"

// Feeds raw float bit patterns to the runtime's text routines and compares the result with fixed
// strings and with the C library. One helper per width copies the bits out, appends them to a
// fresh buffer and hands back a std::string. Fixed tables pin the written form, then random loops
// check that the text reads back to the same value with no digit to spare. A last table compares
// SHA-256 hex digests with known ones.
static std::string f64(double d) {
  u64 bits;
  memcpy(&bits, &d, 8);
  Arr *b = rt_buf_new(0);
  rt_buf_add_f64(b, bits);
  return T(b);
}

static std::string f32(float f) {
  u32 bits;
  memcpy(&bits, &f, 4);
  Arr *b = rt_buf_new(0);
  rt_buf_add_f32(b, 0xdead000000000000ull | bits);  // upper half ignored
  return T(b);
}

TEST(FloatText, Forms) {
  // The rows sit on both sides of each switch to an exponent: 1e14 is written out but 1e15 is not,
  // 0.00001 is but 0.000001 is not. 9007199254740993 is 2^53 + 1, which no double holds, so the
  // literal itself becomes ...992.
  struct { double v; const char *want; } cases[] = {
      {1e15, "1.0e15"}, {1e14, "100000000000000.0"}, {0.00001, "0.00001"}, {0.000001, "1.0e-6"},
      {5e-324, "5.0e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"}, {-0.0, "-0.0"},
      {0.0, "0.0"}, {100.0, "100.0"}, {3.14, "3.14"}, {12345678.9, "12345678.9"}, {0.1, "0.1"},
      {0.000025, "0.000025"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {-1.5, "-1.5"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"}, {9007199254740993.0, "9.007199254740992e15"},
  };
  for (auto &c : cases) EXPECT_EQ(f64(c.v), c.want) << c.want;
  // All exponent bits set and a nonzero fraction make a NaN, here with the sign bit on; the text
  // must drop sign and payload.
  u64 negnan = 0xfff8000000000001ull;
  double nn;
  memcpy(&nn, &negnan, 8);
  EXPECT_EQ(f64(nn), "NaN");
  // Floats switch to an exponent earlier than doubles: 1234567.0 is written out, 1e7 is not.
  struct { float v; const char *want; } fcases[] = {
      {1e7f, "1.0e7"}, {1234567.0f, "1234567.0"}, {16777216.0f, "1.6777216e7"}, {0.1f, "0.1"},
      {1.4e-45f, "1.0e-45"}, {3.4028235e38f, "3.4028235e38"}, {-0.0f, "-0.0"},
  };
  for (auto &c : fcases) EXPECT_EQ(f32(c.v), c.want) << c.want;
}

// Digits of a decimal text in e-notation: the significand without sign,
// point and exponent, leading and trailing zeros removed.
static std::string sig_digits(const std::string &t) {
  std::string d;
  for (char c : t) {
    if (c == 'e' || c == 'E') break;
    if (c >= '0' && c <= '9') d += c;
  }
  // "0.00001" has collected "000001" here and ends as "1"; "1.0e15" has "10" and also ends as "1",
  // so both notations compare by digit count.
  size_t a = d.find_first_not_of('0');
  if (a == std::string::npos) return "0";
  d = d.substr(a);
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  return d;
}

TEST(FloatText, ShortestRoundTripF64) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; i++) {
    u64 bits = rng();
    double d;
    memcpy(&d, &bits, 8);
    // Random bits also give infinities and NaNs; a NaN would fail the equality below even if its
    // text were right.
    if (!std::isfinite(d)) continue;
    std::string t = f64(d);
    EXPECT_EQ(strtod(t.c_str(), nullptr), d) << t;
    // No shorter text reads back: the C library's shortest %g form has as
    // many significant digits.
    char buf[64];
    // 17 significant digits identify any double, so a finite value finds its match by the last
    // round. The precision is p - 1 because %e prints one digit before the point.
    for (int p = 1; p <= 17; p++) {
      snprintf(buf, sizeof buf, "%.*e", p - 1, d);
      if (strtod(buf, nullptr) == d) {
        // Only the counts are compared, as two texts of equal length may differ in the last digit
        // and still read back alike.
        EXPECT_EQ(sig_digits(t).size(), sig_digits(buf).size()) << t << " vs " << buf;
        break;
      }
    }
  }
}

TEST(FloatText, ShortestRoundTripF32) {
  std::mt19937 rng(777);
  for (int i = 0; i < 20000; i++) {
    u32 bits = rng();
    float f;
    memcpy(&f, &bits, 4);
    if (!std::isfinite(f)) continue;
    std::string t = f32(f);
    EXPECT_EQ(strtof(t.c_str(), nullptr), f) << t;
    char buf[64];
    // Nine significant digits are enough for any float, and widening to double for printing is
    // exact.
    for (int p = 1; p <= 9; p++) {
      snprintf(buf, sizeof buf, "%.*e", p - 1, (double)f);
      if (strtof(buf, nullptr) == f) {
        EXPECT_EQ(sig_digits(t).size(), sig_digits(buf).size()) << t << " vs " << buf;
        break;
      }
    }
  }
}

TEST(Sha256, StandardVectors) {
  // 55 bytes plus the padding byte and the 8-byte length fill one 64-byte block exactly; the
  // 56-byte text needs a second block.
  struct { std::string in; const char *want; } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (auto &c : cases) EXPECT_EQ(T(sha256_hex(S(c.in))), c.want) << c.in.size();
}
