// The error-code table and the normalisation of explain's argument.
#include <gtest/gtest.h>

#include <set>

#include "driver/codes.h"

namespace kvc {
namespace {

// Walks the code table from codes_begin to codes_end, then checks the two lookups used around it.
// code_title matches a code exactly, so "e0001" or an unlisted code gives an empty string;
// normalize_code is what turns a typed code into the table's spelling. The row count and both
// totals are exact, so a new code changes them here too (358 + 6 = 364).
TEST(Codes, TableShape) {
  ASSERT_EQ(codes_count(), 364u);
  std::set<std::string_view> seen;
  int errors = 0, warnings = 0;
  for (const CodeRow* r = codes_begin(); r != codes_end(); ++r) {
    // insert reports false for a code already in the set, so a duplicate row fails here.
    EXPECT_TRUE(seen.insert(r->code).second) << r->code;
    ASSERT_EQ(r->code.size(), 5u) << r->code;
    EXPECT_TRUE(r->code[0] == 'E' || r->code[0] == 'W');
    (r->code[0] == 'E' ? errors : warnings)++;
    EXPECT_FALSE(r->meaning.empty()) << r->code;
    EXPECT_NE(r->meaning.back(), '.') << r->code;
    if (r->code[0] == 'W') {
      EXPECT_TRUE(r->meaning.ends_with("(a warning)")) << r->code;
    }
  }
  EXPECT_EQ(errors, 358);
  EXPECT_EQ(warnings, 6);
  EXPECT_EQ(codes_begin()[0].code, "E0001");
  EXPECT_EQ(code_title("E0001"), "a Kivo installation that cannot be found");
  EXPECT_EQ(code_title("e0001"), "");
  EXPECT_EQ(code_title("E0815"), "");
}

TEST(Codes, ListingOrderIsNotNumeric) {
  auto index_of = [](std::string_view c) {
    for (const CodeRow* r = codes_begin(); r != codes_end(); ++r)
      if (r->code == c) return r - codes_begin();
    // A missing code gives -1.
    return static_cast<long>(-1);
  };
  EXPECT_EQ(index_of("W0222"), index_of("E0222") + 1);
  EXPECT_LT(index_of("E0395"), index_of("E0394"));
  EXPECT_EQ(index_of("W0701"), index_of("E0718") + 1);
  EXPECT_EQ(index_of("W1009"), 363);
}

TEST(Codes, Normalize) {
  // Bare digits are padded to four and prefixed with E.
  const std::pair<const char*, const char*> cases[] = {
      {"7", "E0007"},     {"810", "E0810"},   {"1007", "E1007"}, {"12345", "E12345"},
      {"e0401", "E0401"}, {"w1007", "W1007"}, {"e810", "E810"},  {"W0222", "W0222"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normalize_code(in), want) << in;
}

}  // namespace
}  // namespace kvc
