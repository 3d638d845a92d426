// The layout of a markdown page for the docs browser.
#include <gtest/gtest.h>

#include "tools/browser/text.h"

namespace kvc::browse {
namespace {

std::string styles_of(const std::string& s) {
  std::string out;
  for (char c : s) out += static_cast<char>(c < 10 ? '0' + c : 'a' + (c - 10));
  return out;
}

// Every laid-out line as "source: text".
std::vector<std::string> shown(const LaidOutPage& p) {
  std::vector<std::string> out;
  for (size_t i = 0; i < p.lines.size(); ++i) out.push_back(std::to_string(p.src_lines[i]) + ": " + p.lines[i]);
  return out;
}

using Lines = std::vector<std::string>;

TEST(BrowserLayout, BlocksAndBlankLines) {
  EXPECT_TRUE(layout("", 0, 76).lines.empty());
  EXPECT_TRUE(layout("\n\n\n", 0, 76).lines.empty());
  EXPECT_EQ(shown(layout("\none\n\n\n\ntwo\n", 0, 76)), (Lines{"2: one", "3: ", "6: two", "7: "}));
  // Paragraph lines carry the paragraph's first line; code and rows their own.
  EXPECT_EQ(shown(layout("aaaa bbbb cccc\ndddd eeee\nffff gggg hhhh\n```\nx\ny\n```\n| a |\n| b |\n", 0, 20)),
            (Lines{"1: aaaa bbbb cccc dddd", "1: eeee ffff gggg hhhh", "5: │ x", "6: │ y", "8: │ a │",
                   "9: │ b │", "10: "}));
  // Width 10 wraps at 20 and keeps 10; a long word is cut between code points.
  LaidOutPage w = layout("aaaaaaaaaaaaaaaaaa\xC3\xA9\xC3\xA9\xC3\xA9 b", 3, 10);
  EXPECT_EQ(w.width, 10);
  EXPECT_EQ(w.page_index, 3);
  EXPECT_EQ(shown(w), (Lines{"1: aaaaaaaaaaaaaaaaaa\xC3\xA9\xC3\xA9", "1: \xC3\xA9 b", "2: "}));
  EXPECT_EQ(shown(layout("###\n### \n", 0, 76)), (Lines{"1: ### ###", "3: "}));
  // A lead byte cut by the end of its word is one byte.
  EXPECT_EQ(layout("a\xE2 b", 0, 76).lines[0], "a\xE2 b");
}

TEST(BrowserLayout, HeadingsAndPaths) {
  LaidOutPage p = layout("# Top\n\n## Setup\n\n### Linux\n\nx\n\n## Usage\n", 0, 30);
  EXPECT_EQ(p.lines[0], "Top");
  EXPECT_EQ(styles_of(p.styles[0]), "444");
  EXPECT_EQ(p.lines[1], repeat("─", 30));
  EXPECT_EQ(styles_of(p.styles[1]).substr(0, 3), "222");
  EXPECT_EQ(p.head_paths, (Lines{"", "Setup", "Setup › Linux", "Usage"}));
  EXPECT_EQ(p.head_levels, (std::vector<int64_t>{1, 2, 3, 2}));
  EXPECT_EQ(p.head_lines, (std::vector<int64_t>{0, 3, 5, 9}));
  // A heading right after one line gets no empty line before it.
  EXPECT_EQ(shown(layout("x\n## H\n", 0, 30)), (Lines{"1: x", "2: H", "3: "}));
}

TEST(BrowserLayout, FencesAndCodeColours) {
  LaidOutPage e = layout("```kivo,error\nfn f() -> i64 { return 42; }\n```\n", 0, 76);
  EXPECT_EQ(e.lines[0], "│ fn f() -> i64 { return 42; }");
  const std::string s = styles_of(e.styles[0]);
  EXPECT_EQ(s.substr(0, 4), "bbbb");  // the bar in ERRBAR ("│" is three bytes)
  EXPECT_EQ(s.substr(4, 2), "cc");    // fn
  EXPECT_EQ(s.substr(14, 3), "ggg");     // i64
  EXPECT_EQ(s.substr(20, 6), "cccccc");  // return
  EXPECT_EQ(s.substr(27, 2), "ff");      // 42
  LaidOutPage plain = layout("```\nfn x\n", 0, 76);  // untagged and never closed
  EXPECT_EQ(styles_of(plain.styles[0]), "aaaa" "0000");
  LaidOutPage item = layout("* a\n  ```kivo\n    x\n  ```\n", 0, 76);
  EXPECT_EQ(item.lines[1], "  │   x");

  struct Case {
    const char* code;
    const char* tag;
    const char* styles;
  } cases[] = {
      {"Point x", "kivo", "ggggg00"},
      {"\"a\\\"b\" c", "kivo", "dddddd00"},
      {"x // fn", "kivo", "00eeeee"},
      {"fn 3rd # c", "console", "000fff0eee"},
      {"'q' x", "sh", "00000"},
  };
  for (const Case& c : cases) {
    StyledLine l;
    code(l, c.code, c.tag);
    EXPECT_EQ(styles_of(l.style), c.styles) << c.code;
  }
}

TEST(BrowserLayout, Tables) {
  LaidOutPage t = layout("| **a** | b |\n|---|:-:|\n| `x|y` | c\\|d |\n", 0, 76);
  EXPECT_EQ(t.lines[0], "│ a     │ b │");
  EXPECT_EQ(styles_of(t.styles[0]).substr(3, 3), "111");
  EXPECT_EQ(t.lines[1], "├───┼───┤");
  EXPECT_EQ(t.lines[2], "│ x|y   │ c|d  │");
  // A separator that begins "| " or "|:" is drawn but makes no header.
  for (const char* sep : {"| - |", "|:-:|"}) {
    LaidOutPage n = layout("| a |\n" + std::string(sep) + "\n", 0, 76);
    EXPECT_EQ(styles_of(n.styles[0]).substr(3, 3), "000") << sep;
    EXPECT_EQ(n.lines[1], "├───┤") << sep;
  }
  StyledLine tail;
  table_row(tail, "| a | *b*", false);
  EXPECT_EQ(tail.text, "│ a │ *b*");
}

TEST(BrowserLayout, QuotesAndLists) {
  LaidOutPage q = layout("> one two three four\n> five six\n", 0, 20);
  EXPECT_EQ(shown(q), (Lines{"1: ┃ one two three four", "1: ┃ five six", "3: "}));
  EXPECT_EQ(styles_of(q.styles[0]).substr(0, 5), "99998");
  LaidOutPage l = layout("* a\n  * b\n    * c\n10) one two three four five\n- x\ny\n", 0, 20);
  EXPECT_EQ(shown(l), (Lines{"1: • a", "2:   ◦ b", "3:     ▪ c", "4: 10) one two three", "4:     four five",
                             "5: • x y", "7: "}));
  EXPECT_EQ(item_marker("12345. x"), 0);
  EXPECT_EQ(item_marker("*\tx"), 0);
  EXPECT_EQ(item_marker("1. x"), 3);
}

}  // namespace
}  // namespace kvc::browse
