// Input cleaning: the classes of hidden characters, UTF-8 decoding and
// the names of code points.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/files.h"
#include "syntax/diag.h"
#include "syntax/intern.h"
#include "syntax/lexer.h"
#include "tools/fmt/fmt.h"
#include "tools/fmt/layout.h"

namespace kvc::fmt {
namespace {

TEST(FmtClean, HiddenClassesAtBothEndsOfEveryRange) {
  struct R {
    int64_t lo, hi, cls;
  };
  const R table[] = {
      {0x0000, 0x001F, 1}, {0x007F, 0x009F, 1}, {0x00AD, 0x00AD, 1}, {0x034F, 0x034F, 1},
      {0x061C, 0x061C, 1}, {0x115F, 0x1160, 1}, {0x17B4, 0x17B5, 1}, {0x180B, 0x180F, 1},
      {0x200B, 0x200F, 1}, {0x202A, 0x202E, 1}, {0x2060, 0x206F, 1}, {0x3164, 0x3164, 1},
      {0xFE00, 0xFE0F, 1}, {0xFEFF, 0xFEFF, 1}, {0xFFA0, 0xFFA0, 1}, {0xFFF9, 0xFFFB, 1},
      {0x1D173, 0x1D17A, 1}, {0xE0000, 0xE007F, 1}, {0xE0100, 0xE01EF, 1},
      {0x00A0, 0x00A0, 2}, {0x1680, 0x1680, 2}, {0x2000, 0x200A, 2}, {0x2028, 0x2029, 2},
      {0x202F, 0x202F, 2}, {0x205F, 0x205F, 2}, {0x3000, 0x3000, 2}};
  for (const R& r : table) {
    EXPECT_EQ(hidden(r.lo), r.cls) << std::hex << r.lo;
    EXPECT_EQ(hidden(r.hi), r.cls) << std::hex << r.hi;
  }
  for (int64_t cp : {0x20, 0x41, 0x7E, 0xA1, 0xE9, 0x2027, 0x2030, 0x3001, 0xFFFC, 0x1F600, 0xE0080})
    EXPECT_EQ(hidden(cp), 0) << std::hex << cp;
  EXPECT_EQ(hidden(-1), 1);
}

TEST(FmtClean, DecodeAtRejectsOverlongAndTruncatedForms) {
  struct C {
    std::string bytes;
    int64_t cp, len;
  } cases[] = {
      {"A", 0x41, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x80\x8B", 0x200B, 3},
      {"\xF3\xA0\x80\x81", 0xE0001, 4},
      {"\xC1\xBF", -1, 1},              // overlong 2-byte form of 0x7F
      {"\xE0\x80\xAF", -1, 1},          // overlong 3-byte form
      {"\xF0\x80\x80\xAF", -1, 1},      // overlong 4-byte form
      {"\xF4\x90\x80\x80", -1, 1},      // above U+10FFFF
      {"\xE2\x80", -1, 1},              // truncated at the end of the text
      {"\xE2\x41\x41", -1, 1},          // a continuation byte missing
      {"\x80", -1, 1},                  // a lone continuation byte
      {"\xFF", -1, 1},
  };
  for (const C& c : cases) {
    int64_t len = 0;
    EXPECT_EQ(decode_at(c.bytes, 0, len), c.cp) << c.bytes;
    EXPECT_EQ(len, c.len) << c.bytes;
  }
}

TEST(FmtClean, HexCpUsesFourOrFiveDigits) {
  EXPECT_EQ(hex_cp(0x200B), "U+200B");
  EXPECT_EQ(hex_cp(0xA0), "U+00A0");
  EXPECT_EQ(hex_cp(0xE0001), "U+E0001");
  EXPECT_EQ(hex_cp(0x1D173), "U+1D173");
}

}  // namespace
}  // namespace kvc::fmt
