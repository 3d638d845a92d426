// Float literal conversion: the fixed table of hard cases, and a generated
// table cross-checked against the C library's correctly rounded strtod and
// strtof.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "codegen/emitter.h"

namespace kvc {
namespace {

TEST(EmitFloat, Table) {
  struct Case {
    const char* text;
    uint64_t dbl;
    uint64_t sgl;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"0.0", 0, 0},
      {"0e10", 0, 0},
      {"000.000", 0, 0},
      {"-0.0", 0x8000000000000000u, 0x80000000u},
      {"0.1", 0x3FB999999999999Au, 0x3DCCCCCDu},
      {".5", 0x3FE0000000000000u, 0x3F000000u},
      {"0.5", 0x3FE0000000000000u, 0x3F000000u},
      {"00.5", 0x3FE0000000000000u, 0x3F000000u},
      {"5.", 0x4014000000000000u, 0x40A00000u},
      {"1e+2", 0x4059000000000000u, 0x42C80000u},
      {"1E2", 0x4059000000000000u, 0x42C80000u},
      {"12e", 0x4028000000000000u, 0x41400000u},
      {"12e3xyz", 0x40C7700000000000u, 0x463B8000u},
      {"1e400", 0x7FF0000000000000u, 0x7F800000u},
      {"1.7976931348623159e308", 0x7FF0000000000000u, 0x7F800000u},
      {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFFu, 0x7F800000u},
      {"3.4028236e38", 0x47EFFFFFF514A7BCu, 0x7F800000u},
      {"3.4028234e38", 0x47EFFFFFD586B834u, 0x7F7FFFFFu},
      {"1e-400", 0, 0},
      {"4.9e-324", 1, 0},
      {"2.4703282292062328e-324", 1, 0},  // just above half the smallest subnormal
      {"2.4703282292062327e-324", 0, 0},  // just below it
      {"1.401298464324817e-45", 0x36A0000000000000u, 1},
      {"9007199254740993", 0x4340000000000000u, 0x5A000000u},
      {"-1", 0xBFF0000000000000u, 0xBF800000u},
      {"1e99999999999", 0x7FF0000000000000u, 0x7F800000u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_literal_bits(c.text, false), c.dbl) << c.text;
    EXPECT_EQ(float_literal_bits(c.text, true), c.sgl) << c.text;
  }
  // 2^53 + 1 followed by 800 more digits: a nonzero digit past the 800th
  // breaks the tie upward; zeros past it do not.
  std::string lit = "9007199254740993" + std::string(784, '0') + "e-784";
  EXPECT_EQ(float_literal_bits(lit, false), 0x4340000000000000u);
  EXPECT_EQ(float_literal_bits(lit.substr(0, 800) + "1e-785", false), 0x4340000000000001u);
}

uint64_t c_bits(const std::string& text, bool single) {
  if (single) {
    float f = std::strtof(text.c_str(), nullptr);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  }
  double d = std::strtod(text.c_str(), nullptr);
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

TEST(EmitFloat, AgreesWithTheCLibrary) {
  // A fixed pseudo-random table: mantissas of 1 to 800 digits (leading
  // zeros, a point anywhere), exponents across both formats' ranges and
  // beyond; plus the halfway points between neighbouring doubles.
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int checked = 0;
  for (int i = 0; i < 3000; i++) {
    const uint64_t r = next();
    int ndig = static_cast<int>(r % 24) + 1;
    if (r % 97 == 0) ndig = static_cast<int>(next() % 800) + 1;
    std::string m;
    for (int j = 0; j < ndig; j++) m += static_cast<char>('0' + next() % 10);
    const size_t at = next() % (m.size() + 1);
    if (next() % 3 == 0) m.insert(at, ".");
    const int64_t e = static_cast<int64_t>(next() % 760) - 380;
    const std::string text = m + "e" + std::to_string(e);
    for (bool single : {false, true}) {
      ASSERT_EQ(float_literal_bits(text, single), c_bits(text, single))
          << text << (single ? " (single)" : " (double)");
      checked++;
    }
  }
  // Exact halfway points between a double and the next one (exact in the
  // wider long double), printed in full: ties to even, and a tie broken by
  // the last digit printed.
  for (int i = 0; i < 400; i++) {
    uint64_t bits = (next() % 0x7FE0000000000000u) + 1;
    double lo, hi;
    std::memcpy(&lo, &bits, 8);
    uint64_t b2 = bits + 1;
    std::memcpy(&hi, &b2, 8);
    const long double mid = (static_cast<long double>(lo) + static_cast<long double>(hi)) / 2;
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%.799Le", mid);
    ASSERT_EQ(float_literal_bits(buf, false), c_bits(buf, false)) << buf;
    checked++;
  }
  EXPECT_EQ(checked, 6400);
}

}  // namespace
}  // namespace kvc
