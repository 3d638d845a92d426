// The docs browser's drawing and its main loop on a scripted terminal.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "tools/browser/browser.h"

namespace kvc::browse {
namespace {

// A row of the buffer as text, and its styles one digit or letter a cell.
std::string row_text(const ScreenBuffer& b, int64_t r) {
  std::string s;
  for (int64_t c = 0; c < b.width; ++c) {
    const int32_t cp = b.cells[static_cast<size_t>(r * b.width + c)];
    // A negative cell is the second half of a wide character and has no text of its own, so the
    // string can hold fewer characters than the row has cells.
    if (cp >= 0) put_utf8(s, cp);
  }
  return s;
}

std::string row_styles(const ScreenBuffer& b, int64_t r) {
  std::string s;
  for (int64_t c = 0; c < b.width; ++c) {
    const uint8_t v = b.cell_styles[static_cast<size_t>(r * b.width + c)];
    // Styles from 10 up become letters: 17 is h, 18 is i and 19 is j in the strings expected
    // below.
    s += static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10));
  }
  return s;
}

BrowserState page_state(int64_t n) {
  BrowserState st;
  st.docs = {{"p.md", ""}};
  st.mode = G_M_PAGE;
  // Lines, styles, source lines and sections are parallel vectors and must grow together. The page
  // is filled by hand, without a layout, so the text of the document can stay empty.
  for (int64_t i = 0; i < n; ++i) {
    st.page.lines.push_back("line " + std::to_string(i));
    // One style byte for each byte of the line, all of style 0.
    st.page.styles.push_back(std::string(st.page.lines.back().size(), '\0'));
    st.page.src_lines.push_back(i + 1);
    st.page.sections.push_back(-1);
  }
  return st;
}

TEST(BrowserDraw, PagePosition) {
  // A screen 24 high shows 23 lines of the page above the status row. So 20 lines fit whole, a top
  // of 77 shows the end of 100 lines (77 + 23), and a top of 10 gives (10 + 23) / 100 = 33%.
  struct Case {
    int64_t lines, top;
    const char* pos;
  } cases[] = {{20, 0, "all  ? keys "}, {100, 0, "top  ? keys "}, {100, 77, "end  ? keys "}, {100, 10, "33%  ? keys "}};
  for (const Case& c : cases) {
    BrowserState st = page_state(c.lines);
    st.top = c.top;
    ScreenBuffer b = screen(80, 24);
    draw(b, st);
    const std::string r = row_text(b, 23);
    // The offset counts bytes as columns, which holds while the row is plain ASCII. One blank
    // follows the position text.
    EXPECT_EQ(r.substr(80 - std::string(c.pos).size() - 1), std::string(c.pos) + " ") << c.pos;
    EXPECT_EQ(r.substr(0, 6), " p.md ");
  }
}

TEST(BrowserDraw, FindHighlights) {
  BrowserState st = page_state(2);
  st.page.lines[0] = "loop LOOP Loop";
  st.page.styles[0] = std::string(14, '\0');
  st.page.lines[1] = "aaa";
  st.page.styles[1] = std::string(3, '\0');
  st.find = "Loop";
  ScreenBuffer b = screen(20, 5);
  draw(b, st);
  // The case of letters is ignored, so all three words are marked with style 19 (j) and the blanks
  // between them keep style 0.
  EXPECT_EQ(row_styles(b, 0).substr(0, 14), "jjjj0jjjj0jjjj");
  st.find = "aa";
  draw(b, st);
  // The search goes on after the end of a match: "aaa" holds one marked "aa", and the last a stays
  // plain.
  EXPECT_EQ(row_styles(b, 1).substr(0, 3), "jj0");
}

TEST(BrowserDraw, Lists) {
  BrowserState st;
  st.mode = G_M_ERRORS;
  for (int i = 0; i < 40; ++i) lst_add(st.errors_list, "E" + std::to_string(i), "note", i, 0);
  st.errors_list.sel = 2;
  ScreenBuffer b = screen(80, 24);
  draw(b, st);
  const std::string status_row = row_text(b, 23);
  // The status counts from 1, so the selected index 2 shows as 3.
  EXPECT_EQ(status_row.substr(status_row.size() - 6), "3/40  ");
  // rfind with position 0 tries the start of the string alone, which makes this a test for a
  // prefix.
  EXPECT_EQ(status_row.rfind(" ↑↓ move  ⏎ open  / search  ? keys  q back", 0), 0u);
  // With the screen 20 wide (margin 0) the fill starts at column 0.
  BrowserState narrow = st;
  narrow.errors_list.sel = 1;
  ScreenBuffer n = screen(20, 24);
  draw(n, narrow);
  // The second entry stands on row 3, so the first is on row 2. The selected row has style 18 (i)
  // in every cell.
  EXPECT_EQ(row_styles(n, 3), std::string(20, 'i'));
  EXPECT_EQ(row_styles(n, 2).substr(0, 3), "110");  // the row above keeps its styles
  st.prompt = G_P_SEARCH;
  st.prompt_text = "ab";
  draw(b, st);
  EXPECT_EQ(row_text(b, 23).substr(0, 20), "search the docs: ab ");
  // The label "search the docs: " takes 17 cells in style 1, the typed ab two in style 0, and the
  // cursor one cell in style 17 (h).
  EXPECT_EQ(row_styles(b, 23).substr(0, 21), std::string(17, '1') + "00h0");
}

TEST(BrowserDraw, PageFile) {
  BrowserState st;
  st.docs = {{"a.md", ""}, {"errors/E0012.md", ""}, {"errors/E0301.md", ""}};
  // A page is found by the short code e12, by the padded code, and by its path with or without
  // .md, in either case of the letters.
  for (const char* name : {"e12", "E0012", "errors/E0012.md", "errors/e0012"}) EXPECT_EQ(page_file(st, name), 1) << name;
  EXPECT_EQ(page_file(st, "e0301"), 2);
  EXPECT_EQ(page_file(st, "A"), 0);
  EXPECT_EQ(page_file(st, "nosuch"), -1);
}

// A terminal that plays a script of reads and records what the loop does.
struct Scripted : Terminal {
  // Each entry is the result of one read; when none are left, read() reports the terminal as gone,
  // which also ends a loop that did not quit.
  std::deque<std::string> reads;  // "" is a read that times out
  std::vector<std::string> writes;
  int64_t cols = 0, rws = 0;
  int size_calls = 0;
  bool raw = false, raw_ok = true;
  std::vector<std::string> calls;
  std::function<void(int)> on_read;  // called with the read's number
  int nread = 0;
  bool raw_on(int64_t tenths) override {
    calls.push_back("raw_on " + std::to_string(tenths));
    // raw follows what was granted, so a test can check afterwards that raw mode was switched off
    // again.
    raw = raw_ok;
    return raw_ok;
  }
  void raw_off() override {
    calls.push_back("raw_off");
    raw = false;
  }
  bool size(int64_t& c, int64_t& r) override {
    ++size_calls;
    c = cols;
    r = rws;
    // With cols and rws left at 0 the size is unknown, and the loop has to ask the terminal with
    // G_ASK_SIZE.
    return cols > 0 && rws > 0;
  }
  ReadResult read(size_t, std::string& bytes) override {
    // Called before the counter and the script move on, so n is the index, from 0, of the read
    // about to be played.
    if (on_read) on_read(nread);
    ++nread;
    if (reads.empty()) return ReadResult::Gone;
    bytes = reads.front();
    reads.pop_front();
    return bytes.empty() ? ReadResult::Timeout : ReadResult::Bytes;
  }
  bool write(std::string_view b) override {
    writes.emplace_back(b);
    return true;
  }
  int count(std::string_view w) const {
    int n = 0;
    // Counts writes equal to w as a whole; w inside a longer write does not count.
    for (const std::string& s : writes) n += s == w;
    return n;
  }
};

BrowserState docs_state() {
  BrowserState st;
  st.docs = {{"a.md", "# A\n\nwidget one.\n"}, {"intro.md", "# Intro\n\nKivo basics.\n"}};
  return st;
}

TEST(BrowserLoop, StartUpAndQuit) {
  BrowserState st = docs_state();
  Scripted t;
  t.cols = 100;
  t.rws = 30;
  t.reads = {"Q/"};
  EXPECT_EQ(browse_run(st, t, -1), 0);
  EXPECT_EQ(t.writes.front(), G_START_SEQ);
  EXPECT_EQ(t.writes.back(), G_SHUTDOWN_SEQ);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"raw_on 2", "raw_off"}));
  EXPECT_EQ(st.width, 100);
  EXPECT_EQ(st.height, 30);
  EXPECT_EQ(st.prompt, G_P_NONE);  // the / after the quitting key is dropped
  EXPECT_EQ(t.count(G_ASK_SIZE), 0);
}

TEST(BrowserLoop, SizeAskedAndReported) {
  BrowserState st = docs_state();
  Scripted t;
  // The size is unknown at first, so the report in the second read sets it: rows come first, then
  // columns, giving height 30 and width 90.
  t.reads = {"", "j\x1b[30;90R", "", "", "", "", "", "", "Q"};
  EXPECT_EQ(browse_run(st, t, -1), 0);
  EXPECT_EQ(t.writes[1], G_ASK_SIZE);
  EXPECT_EQ(st.width, 90);
  EXPECT_EQ(st.height, 30);
  EXPECT_EQ(st.index_list.sel, 0);  // the j read while waiting is dropped
  EXPECT_EQ(t.count(G_ASK_SIZE), 3);  // at start, then after the third and sixth empty read

  BrowserState d = docs_state();
  Scripted none;
  // No report ever arrives here, and the browser runs at 80 by 24.
  none.reads = {"", "", "", "", "", "Q"};
  EXPECT_EQ(browse_run(d, none, -1), 0);
  EXPECT_EQ(d.width, 80);
  EXPECT_EQ(d.height, 24);
}

TEST(BrowserLoop, SizeReportsAndRedraw) {
  BrowserState st = docs_state();
  Scripted t;
  t.cols = 80;
  t.rws = 24;
  // The first report repeats the known size and the second has zero rows, so neither clears the
  // screen. The third is bounded to 1000 by 1000 and does. The last two reads are ctrl+l and the
  // quitting key.
  t.reads = {"\x1b[24;80R", "\x1b[0;50R", "\x1b[99999;99999R", "\x0c", "Q"};
  t.on_read = [&](int n) {
    // Read 3 delivers ctrl+l. The page is replaced by a marker just before it, and read 4 checks
    // that the marker is still there after the redraw.
    if (n == 3) {
      st.page.lines = {"mark"};
      st.page.styles = {std::string(4, '\0')};
      st.page.src_lines = {1};
      st.page.sections = {-1};
    }
    if (n == 4) {
      EXPECT_EQ(st.page.lines, (std::vector<std::string>{"mark"}));  // not laid out again
    }
  };
  EXPECT_EQ(browse_run(st, t, 0), 0);
  EXPECT_EQ(st.width, 1000);
  EXPECT_EQ(st.height, 1000);
  EXPECT_EQ(t.count(G_CLEAR_SEQ), 2);  // the bounded report, then ctrl+l
  // After ctrl+l the frame is drawn whole: every row is written.
  const std::string& frame = t.writes[t.writes.size() - 2];
  EXPECT_NE(frame.find("\x1b[1000;1H"), std::string::npos);
}

TEST(BrowserLoop, TheTerminalIsGivenBackOnEveryExit) {
  BrowserState st = docs_state();
  Scripted gone;
  gone.cols = 80;
  gone.rws = 24;
  gone.reads = {"j"};
  // After j the script is empty and the terminal counts as gone: the loop returns 1 but still
  // restores the terminal.
  EXPECT_EQ(browse_run(st, gone, -1), 1);
  EXPECT_EQ(gone.writes.back(), G_SHUTDOWN_SEQ);
  EXPECT_EQ(gone.calls.back(), "raw_off");

  BrowserState s2 = docs_state();
  Scripted failing;
  failing.cols = 80;
  failing.rws = 24;
  failing.reads = {"j", "j"};
  failing.on_read = [](int n) {
    // Thrown from inside the second read, when the loop is running in raw mode. The exception must
    // reach the caller, and the terminal must be restored on the way.
    if (n == 1) throw std::runtime_error("inside the loop");
  };
  EXPECT_THROW(browse_run(s2, failing, -1), std::runtime_error);
  EXPECT_EQ(failing.writes.back(), G_SHUTDOWN_SEQ);
  EXPECT_FALSE(failing.raw);

  BrowserState s3 = docs_state();
  Scripted refused;
  refused.raw_ok = false;
  testing::internal::CaptureStdout();
  // Without raw mode the browser prints the list of documents to standard output and returns 0,
  // and nothing is written to the terminal object.
  EXPECT_EQ(browse_run(s3, refused, -1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a.md: A\nintro.md: Intro\n");
  EXPECT_TRUE(refused.writes.empty());
}

TEST(BrowserLoop, PageGivenFirst) {
  BrowserState st = docs_state();
  Scripted t;
  t.cols = 80;
  t.rws = 24;
  t.reads = {"q"};
  EXPECT_EQ(browse_run(st, t, 1), 0);
  // A page given at the start has no view to go back to, so q quits.
  EXPECT_TRUE(st.quit);
  EXPECT_EQ(st.mode, G_M_PAGE);
}

}  // namespace
}  // namespace kvc::browse
