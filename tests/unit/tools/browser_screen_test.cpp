// The screen buffer's painting and the bytes of its flush.
#include <gtest/gtest.h>

#include "tools/browser/screen.h"

namespace kvc::browse {
namespace {

// Cells are painted into a ScreenBuffer and the exact bytes of its flush are compared. scr_str and
// scr_fill, or direct writes to the cell vectors, change the buffer; scr_flush emits the cells
// that differ from the previous flush. Each expected string therefore depends on the flushes
// before it.
TEST(BrowserScreen, Sgr) {
  EXPECT_EQ(sgr(0), "0");
  EXPECT_EQ(sgr(21), "0");
  EXPECT_EQ(sgr(-1), "0");
  EXPECT_EQ(sgr(19), "0;30;43");
  EXPECT_EQ(sgr(6), "0;1");
  EXPECT_EQ(sgr(1), "0;1");
}

TEST(BrowserScreen, FlushWritesOnlyChanges) {
  ScreenBuffer b = screen(3, 2);
  scr_str(b, 0, 0, 3, "ab", G_S_TEXT);
  // The first flush writes every cell. Positions count from 1, and row 2 needs no new style
  // because it shares that of row 1.
  EXPECT_EQ(scr_flush(b), "\x1b[1;1H\x1b[0mab \x1b[2;1H   \x1b[0m");
  EXPECT_EQ(scr_flush(b), "");
  scr_clear(b);
  scr_str(b, 0, 0, 3, "ab", G_S_TEXT);
  // Clearing and painting the same text again leaves the cells as last flushed, so nothing is
  // sent.
  EXPECT_EQ(scr_flush(b), "");

  ScreenBuffer c = screen(10, 3);
  scr_flush(c);
  c.cell_styles[2 * 10 + 5] = G_S_BOLD;
  EXPECT_EQ(scr_flush(c), "\x1b[3;6H\x1b[0;1m \x1b[0m");
  c.cells[2] = 'x';
  c.cells[7] = 'y';
  // A row is sent as one run from its first to its last change: columns 2 to 7, with the four
  // unchanged blanks between them.
  EXPECT_EQ(scr_flush(c), "\x1b[1;3H\x1b[0mx    y\x1b[0m");
}

TEST(BrowserScreen, WideCharactersWidenRuns) {
  ScreenBuffer b = screen(10, 1);
  scr_str(b, 4, 0, 10, "\xE4\xB8\xAD", G_S_TEXT);
  EXPECT_EQ(b.cells[5], -1);
  scr_flush(b);
  b.cell_styles[5] = G_S_BOLD;  // only the second cell changed: the run starts at 4
  EXPECT_EQ(scr_flush(b), "\x1b[1;5H\x1b[0m\xE4\xB8\xAD\x1b[0m");
  b.cell_styles[4] = G_S_DIM;  // only the first cell changed: the run ends at 5
  EXPECT_EQ(scr_flush(b), "\x1b[1;5H\x1b[0;2m\xE4\xB8\xAD\x1b[0m");
}

TEST(BrowserScreen, PutCutsWithAnEllipsis) {
  // The limit cuts with an ellipsis in its last cell, unless the text fits exactly. The edge of
  // the screen cuts without one.
  struct Case {
    int64_t width, limit, ret;
    const char* row;
  } cases[] = {{10, 4, 4, "abc…      "}, {10, 6, 6, "abcdef    "}, {4, 10, 4, "abcd"}};
  for (const Case& c : cases) {
    ScreenBuffer b = screen(c.width, 1);
    EXPECT_EQ(scr_str(b, 0, 0, c.limit, "abcdef", G_S_TEXT), c.ret);
    std::string row;
    for (int32_t cp : b.cells) put_utf8(row, cp);
    EXPECT_EQ(row, c.row);
  }
  ScreenBuffer w = screen(10, 2);
  // The character needs two cells and one is left, so a dim ellipsis takes its place.
  EXPECT_EQ(scr_str(w, 9, 0, 10, "\xE4\xB8\xAD", G_S_TEXT), 10);
  EXPECT_EQ(w.cells[9], 0x2026);
  EXPECT_EQ(w.cell_styles[9], G_S_DIM);
  // Rows above and below the screen are ignored and the column comes back unchanged.
  EXPECT_EQ(scr_str(w, 3, -1, 10, "x", G_S_TEXT), 3);
  EXPECT_EQ(scr_str(w, 3, 2, 10, "x", G_S_TEXT), 3);
  scr_fill(w, 0, 10, 2, G_S_SEL);
  scr_fill(w, 0, 10, -1, G_S_SEL);
  for (uint8_t s : w.cell_styles) EXPECT_NE(s, G_S_SEL);
}

TEST(BrowserScreen, Utf8) {
  std::string s;
  for (int64_t cp : {0x41, 0xE9, 0x20AC}) put_utf8(s, cp);
  EXPECT_EQ(s, "\x41\xC3\xA9\xE2\x82\xAC");
  std::string four;
  put_utf8(four, 0x1F600);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_GE(static_cast<uint8_t>(four[0]), 0xF0);
}

// No byte of a page reaches the terminal as a control; after a non-ASCII
// character the cursor is placed again.
TEST(BrowserScreen, ControlsAreShownAsStandIns) {
  ScreenBuffer b = screen(8, 1);
  scr_str(b, 0, 0, 8, "\x1b" "\x07\t\xC2\x9B\xC0\x9B" "a", G_S_TEXT);
  const std::string out = scr_flush(b);
  EXPECT_EQ(out,
            "\x1b[1;1H\x1b[0m\xEF\xBF\xBD\x1b[1;2H\xEF\xBF\xBD\x1b[1;3H \xEF\xBF\xBD\x1b[1;5H\xEF\xBF\xBD\x1b[1;6Ha  "
            "\x1b[0m");
}

}  // namespace
}  // namespace kvc::browse
