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

TEST(EscapeControls, Table) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"plain text, tab\tand\nline feed", "plain text, tab\tand\nline feed"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},  // a window title
      {"\x1b[2J\r\x7f", "\\x1b[2J\\x0d\\x7f"},  // a clear, a return, DEL
      {std::string("a\0b", 3), "a\\x00b"},
      {"caf\xc3\xa9 \xc2\x9b", "caf\xc3\xa9 \xc2\x9b"},  // bytes above 127 are kept
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kvc
