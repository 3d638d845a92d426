#include <gtest/gtest.h>

#include "support/text.h"

namespace kvc {
namespace {

TEST(StrReplaceAll, Table) {
  struct Case {
    const char *text, *pattern, *replacement, *want;
  };
  const Case cases[] = {
      {"a,-1,-1", ",-1", "X", "aXX"},
      {"aaa", "aa", "b", "ba"},  // matches do not overlap
      {"abab", "ab", "abab", "abababab"},  // replaced text is not searched again
      {"xyz", "q", "r", "xyz"},
      {"", "a", "b", ""},
      {"abc", "", "z", "abc"},  // an empty pattern ends, changing nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(str_replace_all(c.text, c.pattern, c.replacement), c.want) << c.text;
}

}  // namespace
}  // namespace kvc
