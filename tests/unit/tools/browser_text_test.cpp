// Code points, cells, byte helpers and inline markup of the docs browser.
#include <gtest/gtest.h>

#include "tools/browser/text.h"

namespace kvc::browse {
namespace {

TEST(BrowserText, CodePointsAndWidths) {
  EXPECT_EQ(cp_at("\xC3\xA9", 0), 0xE9);
  // 0x41 is no continuation byte, so the lead byte's own value comes back instead of a decoded
  // code point.
  EXPECT_EQ(cp_at("\xC3\x41", 0), 0xC3);
  EXPECT_EQ(cells_of("\xC3\x41", 0, 2), 1);  // the A is taken by the broken sequence
  EXPECT_EQ(cp_at("ab\xE2", 2), 0xE2);
  EXPECT_EQ(cp_width(cp_at("ab\xE2", 2)), 1);
  // Most rows sit on either side of a range edge, such as 0x303F and 0x3040. The combining accent
  // 0x0301 still counts as one cell.
  const std::pair<int64_t, int64_t> widths[] = {{0x303F, 1}, {0x3040, 2}, {0x1F600, 2}, {0x0301, 1},
                                                {0x2705, 2}, {0x2706, 1}, {0x1100, 2}, {0x10FF, 1}};
  for (auto [cp, w] : widths) EXPECT_EQ(cp_width(cp), w) << std::hex << cp;
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  // The width is 1 + 2 + 1.
  EXPECT_EQ(str_width("a\xE4\xB8\xAD" "b"), 4);
  EXPECT_EQ(str_width(""), 0);
  EXPECT_EQ(cp_len(0xF0), 4);
  // Neither 0xBF, a continuation byte, nor 0xF8 can start a sequence. A length of one still moves
  // a scan forward.
  EXPECT_EQ(cp_len(0xBF), 1);
  EXPECT_EQ(cp_len(0xF8), 1);
}

TEST(BrowserText, LeadByteCutByTheEndIsOneByte) {
  const std::string s = "a\xE2 b";
  // The end at 2 leaves one byte of the three that 0xE2 announces, so the step must not run past
  // it.
  EXPECT_EQ(cp_step(s, 1, 2), 1u);
  EXPECT_EQ(cp_at(s, 1, 2), 0xE2);
  EXPECT_EQ(cp_step(s, 1, s.size()), 3u);  // inside the text the lead byte claims three
}

TEST(BrowserText, ByteHelpers) {
  EXPECT_EQ(br_trim(" \t x \r"), "x");
  // Spaces, tabs and carriage returns are trimmed, but a newline is kept.
  EXPECT_EQ(br_trim("\nx "), "\nx");
  EXPECT_EQ(br_trim(" \t "), "");
  EXPECT_EQ(indent_of("\t  x"), 0);
  EXPECT_EQ(indent_of("   x"), 3);
  EXPECT_EQ(br_find("a**b**", "**", 0), 1);
  EXPECT_EQ(br_find("a**b**", "**", 2), 4);
  // Only the last star remains from index 5, too little for a match.
  EXPECT_EQ(br_find("a**b**", "**", 5), -1);
  // An empty needle matches at the start position as long as that is not past the end.
  EXPECT_EQ(br_find("abc", "", 3), 3);
  EXPECT_EQ(br_find("abc", "", 4), -1);
  EXPECT_EQ(spaces(-1), "");
  EXPECT_EQ(repeat("─", 2), "──");
}

TEST(BrowserText, BlankAndSections) {
  LaidOutPage p;
  // A blank line is added only after a line with text, so a page can't begin with one and two in a
  // row become one.
  blank(p, 1);
  EXPECT_TRUE(p.lines.empty());
  pg_emit(p, ln_from("x", G_S_TEXT), 1);
  blank(p, 2);
  blank(p, 3);
  ASSERT_EQ(p.lines.size(), 2u);
  EXPECT_EQ(p.lines[1], "");
  EXPECT_EQ(p.sections[0], -1);
  // Sections hold an index into the headings, -1 before the first. With headings at 2 and 3, a
  // line emitted for 4 belongs to index 1.
  p.head_lines = {2, 3};
  p.head_titles = {"a", "b"};
  pg_emit(p, ln_from("y", G_S_TEXT), 4);
  EXPECT_EQ(p.sections.back(), 1);
}

// The text and styles that inline markup leaves, styles as one digit or
// letter per byte (0-9, then a=10 ...).
std::pair<std::string, std::string> marked(std::string_view text, uint8_t base = G_S_TEXT) {
  StyledLine l;
  inline_markup(l, text, base);
  std::string styles;
  // Style values stay one character wide, so the style string lines up byte for byte with the
  // text.
  for (char c : l.style) styles += static_cast<char>(c < 10 ? '0' + c : 'a' + (c - 10));
  return {l.text, styles};
}

TEST(BrowserText, InlineMarkup) {
  struct Case {
    const char* in;
    uint8_t base;
    const char* text;
    const char* styles;
  } cases[] = {
      {"**a\\*b**", G_S_TEXT, "a*b", "101"},          // an escape inside bold keeps the base
      {"\\n", G_S_TEXT, "\\n", "00"},
      {"`` a`b ``", G_S_TEXT, "a`b", "333"},
      {"` x `", G_S_TEXT, "x", "3"},
      {"` `", G_S_TEXT, " ", "3"},
      {"a ` *b*", G_S_TEXT, "a ` b", "00008"},         // a lone backtick, then italic
      {"2 ** 3", G_S_TEXT, "2 ** 3", "000000"},
      {"**b** *i* **x *y* z**", G_S_TEXT, "b i x y z", "108011811"},
      {"**Big** h", G_S_H2, "Big h", "55555"},
      {"snake_case_name", G_S_TEXT, "snake_case_name", "000000000000000"},
      {"[go](http://x)", G_S_TEXT, "go (http://x)", "77" "22222222222"},
      {"[a `c` b](p.md)", G_S_TEXT, "a c b", "77377"},
      {"[](p.md)", G_S_TEXT, "", ""},
      {"[a [b](p.md)", G_S_TEXT, "[a b", "0007"},
  };
  // In the nested case "b i x y z" gets 108011811: y turns italic (8) inside bold, and the bytes
  // after it return to bold (1). On a heading base, bold changes nothing. A web link shows its
  // address after the label, while a link to a page shows the label alone.
  for (const Case& c : cases) {
    auto [text, styles] = marked(c.in, c.base);
    EXPECT_EQ(text, c.text) << c.in;
    EXPECT_EQ(styles, c.styles) << c.in;
  }
  EXPECT_EQ(plain_text("**Bold** `code` [link](other.md)"), "Bold code link");
}

}  // namespace
}  // namespace kvc::browse
