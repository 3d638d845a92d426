// The docs browser's lists, state, navigation, keys, prompts and mouse.
#include <gtest/gtest.h>

#include "tools/browser/browser.h"

namespace kvc::browse {
namespace {

// Browser behaviour is checked without a terminal: the tests build a BrowserState by hand or from
// a small set of documents, call the list builders, navigation functions, key() or mouse() on it,
// and read the fields that changed. Mode, history, top, prompt and find all live in that one
// state, so the calls within a test build on each other and their order matters. Unless a test
// sets another size, the screen is 24 rows high.
TEST(BrowserLists, Summary) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(summary("# Strings\n\nText and bytes. More here.\n"), (P{"Strings", "Text and bytes."}));
  // Without a heading the title is empty. Lines of a paragraph are joined with a blank until the
  // first sentence ends.
  EXPECT_EQ(summary("It reads\nfiles. Then\n"), (P{"", "It reads files."}));
  EXPECT_EQ(summary("One line\nends here.\n"), (P{"", "One line ends here."}));
  EXPECT_EQ(summary("```\ncode. x\n```\n| a. b |\n## Sub\nThe text. Rest\n"), (P{"", "The text."}));
  // The code block ends the paragraph, so the summary is what stood before it, even without a full
  // stop.
  EXPECT_EQ(summary("No stop\n```\nx\n```\nmore text. Next.\n"), (P{"", "No stop"}));
  EXPECT_EQ(summary("# **Bold** `c`\n"), (P{"Bold c", ""}));
}

DocsSet small_set() {
  // E0042 stands before E0003 on purpose for the lists below, which keep the order of the set and
  // do not sort.
  return {{"intro.md", "Kivo basics. More here.\n"},
          {"errors/E0001.md", "# E0001: no installation found\n"},
          {"errors/E0042.md", "# E0042\n"},
          {"errors/E0003.md", "# E0003: x: y\n"},
          {"std/fs.md", "# std/fs\n\nstd/fs: files and directories.\n"}};
}

TEST(BrowserLists, Builders) {
  DocsSet set = small_set();
  // Drops std/fs.md, so the error codes become the second entry of the index. With the whole set
  // that place belongs to the std modules.
  set.pop_back();
  const BrowserList idx = index_of(set);
  ASSERT_EQ(idx.labels, (std::vector<std::string>{"intro.md", "Error codes"}));
  EXPECT_EQ(idx.notes[0], "Kivo basics.");
  EXPECT_EQ(idx.notes[1], "What each of the compiler's 3 error codes means, with examples (kvc explain).");
  // A target from 0 up is the index of a document; -2 stands for the list of error codes.
  EXPECT_EQ(idx.targets, (std::vector<int64_t>{0, -2}));
  const BrowserList err = errors_of(set);
  EXPECT_EQ(err.labels, (std::vector<std::string>{"E0001", "E0042", "E0003"}));
  // The note is what follows the first colon of the heading, so "E0003: x: y" gives "x: y". A
  // heading without a colon is used whole.
  EXPECT_EQ(err.notes, (std::vector<std::string>{"no installation found", "E0042", "x: y"}));
  const BrowserList std_list = std_of(small_set());
  EXPECT_EQ(std_list.labels, (std::vector<std::string>{"std/fs"}));
  EXPECT_EQ(std_list.notes, (std::vector<std::string>{"files and directories."}));
  EXPECT_EQ(index_of(small_set()).notes[1], "Its 1 modules, each documented as kvc doc std/NAME shows it.");

  BrowserState st;
  st.page.page_index = 4;
  st.page.head_titles = {"T", "S", "L"};
  st.page.head_levels = {1, 2, 3};
  st.page.head_lines = {0, 5, 9};
  st.top = 7;
  BrowserList toc = toc_of(st);
  EXPECT_EQ(toc.labels, (std::vector<std::string>{"T", "S", "  L"}));
  // The selected entry is the last heading at or above the top line: 7 lies between the headings
  // at 5 and 9, while a top of 9 already selects the third.
  EXPECT_EQ(toc.sel, 1);
  EXPECT_EQ(toc.targets[0], 4);
  st.top = 9;
  EXPECT_EQ(toc_of(st).sel, 2);
}

TEST(BrowserLists, Search) {
  BrowserState st;
  st.docs = {{"a.md", "# A\n\nwidget one.\n"}, {"b.md", "# B\n\n## Widget\n\nA widget.\n"}};
  search(st, "the of");
  // Words this common are not searched for, so the query is empty and a message appears instead of
  // results.
  EXPECT_EQ(st.message, "no words to look for");
  search(st, "widget");
  EXPECT_EQ(st.mode, G_M_RESULTS);
  EXPECT_EQ(st.results_list.title, "Search: widget");
  // The section with the word in its heading comes before the one with it in the text, although
  // a.md is first in the set. The notes give the line where the section starts, not the line of
  // the match.
  EXPECT_EQ(st.results_list.labels, (std::vector<std::string>{"B > Widget", "A"}));
  EXPECT_EQ(st.results_list.notes, (std::vector<std::string>{"b.md:3", "a.md:1"}));
  EXPECT_EQ(st.find, "widget");
  search(st, "zzqx");
  EXPECT_EQ(st.message, "nothing in the docs mentions: zzqx");
  // A search that finds nothing keeps the results of the search before it.
  EXPECT_EQ(st.results_list.labels.size(), 2u);
}

TEST(BrowserState, Measures) {
  // Each row is screen width, content width and margin. The content is the width less 4, held
  // between 20 and 92, and the margin is half of what remains: (120 - 92) / 2 = 14. At width 10
  // the content is wider than the screen and the margin is 0.
  const int64_t cases[][3] = {{80, 76, 2}, {120, 92, 14}, {200, 92, 54}, {23, 20, 1}, {10, 20, 0}};
  for (auto& c : cases) {
    EXPECT_EQ(content_width(c[0]), c[1]);
    EXPECT_EQ(margin(c[0]), c[2]);
  }
  BrowserState st;
  for (int64_t h : {2, 1}) {
    st.height = h;
    // Even a screen with no room beside the status row counts as showing one line.
    EXPECT_EQ(rows(st), 1);
    EXPECT_EQ(list_rows(st), 1);
  }
  // Fixes the length of the help text in bytes, so an edit that changes it has to change this
  // number too.
  EXPECT_EQ(std::string(G_HELP).size(), 1120u);
}

// A state showing a page of n lines "line i" on 24 rows.
BrowserState long_page(int64_t n) {
  BrowserState st;
  st.docs = {{"p.md", ""}};
  st.mode = G_M_PAGE;
  st.history = {G_M_INDEX};
  for (int64_t i = 0; i < n; ++i) {
    st.page.lines.push_back("line " + std::to_string(i));
    st.page.styles.push_back(std::string(st.page.lines.back().size(), '\0'));
    st.page.src_lines.push_back(i + 1);
    st.page.sections.push_back(-1);
  }
  return st;
}

TEST(BrowserState, ScrollingAndOpening) {
  BrowserState st = long_page(100);
  set_top(st, -4);
  EXPECT_EQ(st.top, 0);
  set_top(st, 500);
  // The last top leaves a full screen of text: 100 lines less the 23 shown is 77. Ten lines fit
  // whole, so their top stays 0.
  EXPECT_EQ(st.top, 77);
  BrowserState small = long_page(10);
  set_top(small, 5);
  EXPECT_EQ(small.top, 0);

  BrowserState o;
  o.docs = {{"p.md", "a\n```\nx\ny\nz\n```\n"}};
  o.width = 30;
  open(o, 0, 4);
  EXPECT_EQ(page_line(o.page, 4), 2);
  EXPECT_EQ(o.top, 0);  // one line of context above, within the page's bounds
  EXPECT_EQ(o.mode, G_M_PAGE);
  EXPECT_EQ(o.history, (std::vector<int64_t>{G_M_INDEX}));
  open(o, 0, 99);
  EXPECT_EQ(o.top, 0);
  go_back(o);
  go_back(o);
  go_back(o);
  // Going back with no history left quits the browser.
  EXPECT_TRUE(o.quit);
}

TEST(BrowserState, ResizedKeepsTheSourceLine) {
  std::string text;
  // Each paragraph is longer than 76 columns, so it wraps on a screen 80 wide and page lines no
  // longer match source lines.
  for (int i = 0; i < 60; ++i) text += "word word word word word word word word word word word word word word word word\n\n";
  BrowserState st;
  st.docs = {{"p.md", text}};
  st.width = 80;
  open(st, 0, 0);
  set_top(st, 40);
  const int64_t src = st.page.src_lines[static_cast<size_t>(st.top)];
  st.width = 100;
  resized(st);
  EXPECT_EQ(st.page.width, 92);
  // Line numbers change with the width, so the position is kept by source line, and the top moves
  // to the first page line of that source line.
  EXPECT_EQ(st.page.src_lines[static_cast<size_t>(st.top)], src);
  EXPECT_EQ(page_line(st.page, src), st.top);
  st.width = 120;
  resized(st);
  const LaidOutPage before = st.page;
  st.width = 200;
  resized(st);
  // Widths 120 and 200 both give a content width of 92, so the lines must be the same.
  EXPECT_EQ(st.page.lines, before.lines);
}

TEST(BrowserState, FindAndLists) {
  BrowserState st = long_page(100);
  st.page.lines[50] = "the Keys here";
  // An empty search text matches nothing, rather than every line.
  EXPECT_EQ(find_line(st, 0, false), -1);
  st.find = "keys";
  EXPECT_EQ(find_line(st, 0, false), 50);
  // A start before the first line or after the last finds nothing, in either direction.
  EXPECT_EQ(find_line(st, -1, false), -1);
  EXPECT_EQ(find_line(st, 100, true), -1);
  EXPECT_EQ(find_line(st, 99, true), 50);
  show_line(st, 10);
  EXPECT_EQ(st.top, 0);
  EXPECT_EQ(st.hit, 10);
  show_line(st, 50);
  EXPECT_EQ(st.top, 47);

  BrowserList l;
  for (int i = 0; i < 10; ++i) lst_add(l, "x", "", i, 0);
  l.sel = 9;
  lst_move(l, 1, 4);
  EXPECT_EQ(l.sel, 9);
  l.sel = 1;
  l.top = 0;
  lst_move(l, -5, 4);
  EXPECT_EQ(l.sel, 0);
  l.sel = 3;
  lst_move(l, 1, 4);
  // With 4 rows the list showed entries 0 to 3; selecting entry 4 scrolls by just one.
  EXPECT_EQ(l.top, 1);
}

TEST(BrowserKeysTable, PageMovement) {
  struct Case {
    // With 23 lines shown, space and b move by 22, keeping one line in view, and d and u by 11.
    // Results are held between 0 and 77, so space from 70 stops at 77 and b from 10 at 0.
    int64_t from, key, to;
  } cases[] = {{0, ' ', 22}, {0, 'd', 11}, {0, 'G', 77}, {70, ' ', 77}, {10, 'b', 0}, {5, 'g', 0},
               {5, 'k', 4},  {5, 'j', 6},  {5, 'u', 0},  {77, G_K_ENTER, 77}};
  for (const Case& c : cases) {
    BrowserState st = long_page(100);
    st.top = c.from;
    key(st, c.key);
    EXPECT_EQ(st.top, c.to) << c.key << " from " << c.from;
  }
}

TEST(BrowserKeysTable, Sections) {
  BrowserState st = long_page(200);
  for (int64_t k = 0; k < 40; ++k) {
    st.page.head_titles.push_back("h" + std::to_string(k));
    st.page.head_paths.push_back("");
    st.page.head_levels.push_back(2);
    st.page.head_lines.push_back(5 * k + 2);
  }
  st.top = 0;
  key(st, '[');
  EXPECT_EQ(st.top, 0);
  key(st, ']');
  EXPECT_EQ(st.top, 2);
  st.top = 177;
  key(st, ']');
  EXPECT_EQ(st.top, 177);
  key(st, '[');
  EXPECT_EQ(st.top, 172);
  st.top = 153;  // under heading 30 (line 152)
  key(st, 't');
  EXPECT_EQ(st.mode, G_M_TOC);
  EXPECT_EQ(st.toc_list.sel, 30);
  EXPECT_EQ(st.toc_list.top, 20);
  key(st, G_K_ENTER);
  EXPECT_EQ(st.mode, G_M_PAGE);
  EXPECT_EQ(st.top, 152);
  BrowserState bare = long_page(10);
  key(bare, 't');
  // A page without headings has no contents to list, so t leaves the mode alone.
  EXPECT_EQ(bare.mode, G_M_PAGE);
}

TEST(BrowserKeysTable, FindPrompt) {
  BrowserState st = long_page(100);
  st.page.lines[40] = "xab";
  st.page.lines[60] = "ab";
  for (int64_t k : std::vector<int64_t>{'/', 'a', 'b'}) key(st, k);
  EXPECT_EQ(st.top, 37);
  EXPECT_EQ(st.hit, 40);
  key(st, 'x');
  EXPECT_EQ(st.top, 0);
  key(st, G_K_ENTER);
  EXPECT_EQ(st.message, "not found: abx");
  EXPECT_EQ(st.prompt, G_P_NONE);

  BrowserState esc = long_page(100);
  esc.page.lines[40] = "ab";
  esc.top = 5;
  for (int64_t k : std::vector<int64_t>{'/', 'a', 'b'}) key(esc, k);
  key(esc, G_K_ESC);
  // Escape undoes the whole search, both the scrolling and the search text.
  EXPECT_EQ(esc.top, 5);
  EXPECT_EQ(esc.find, "");

  BrowserState more = long_page(100);
  more.page.lines[40] = "ab";
  more.page.lines[41] = "ab";
  for (int64_t k : std::vector<int64_t>{'/', 'a', 'b', G_K_ENTER}) key(more, k);
  key(more, 'n');
  EXPECT_EQ(more.hit, 41);
  key(more, 'n');
  // The search does not wrap round: past the last match n leaves the page where it is and says so,
  // and N goes back from there.
  EXPECT_EQ(more.message, "no more: ab");
  EXPECT_EQ(more.top, 37);
  key(more, 'N');
  EXPECT_EQ(more.hit, 40);

  BrowserState typed = long_page(10);
  // While a prompt is open Q is text and does not quit. The character é arrives as two keys, one
  // for each byte, and backspace removes both together.
  for (int64_t k : std::vector<int64_t>{'/', 'Q', 0xC3, 0xA9}) key(typed, k);
  EXPECT_FALSE(typed.quit);
  EXPECT_EQ(typed.prompt_text, "Q\xC3\xA9");
  key(typed, G_K_BS);
  EXPECT_EQ(typed.prompt_text, "Q");
  // Key 3 is ctrl+c, which closes the prompt without quitting.
  key(typed, 3);
  EXPECT_EQ(typed.prompt, G_P_NONE);
  EXPECT_FALSE(typed.quit);
  key(typed, 'n');
  EXPECT_EQ(typed.message, "");
}

TEST(BrowserKeysTable, ViewsAndQuit) {
  BrowserState st;
  st.docs = small_set();
  st.index_list = index_of(st.docs);
  st.errors_list = errors_of(st.docs);
  key(st, 'G');
  key(st, G_K_ENTER);  // the error codes, the index's last entry
  EXPECT_EQ(st.mode, G_M_ERRORS);
  key(st, G_K_ENTER);
  EXPECT_EQ(st.mode, G_M_PAGE);
  key(st, '?');
  EXPECT_EQ(st.page.page_index, -1);
  key(st, '?');
  // The second ? adds nothing: the history holds the index, the error list and the page that was
  // open before the help.
  EXPECT_EQ(st.history.size(), 3u);
  key(st, 'q');
  EXPECT_EQ(st.mode, G_M_PAGE);
  // The history stores modes and not pages, so q returns to the page mode with the help text still
  // loaded.
  EXPECT_EQ(st.page.page_index, -1);
  key(st, 'i');
  EXPECT_EQ(st.mode, G_M_INDEX);
  // Going to the index empties the history, so the next q quits.
  EXPECT_TRUE(st.history.empty());
  key(st, 'q');
  EXPECT_TRUE(st.quit);
}

TEST(BrowserMouse, WheelAndClicks) {
  BrowserState st;
  std::vector<int64_t> got;
  for (int i = 0; i < 9; ++i) got.push_back(wheel_amount(st, 1, 1));
  // Turns in the same direction speed up little by little; the fraction of a line is carried over,
  // so each amount lasts for three turns.
  EXPECT_EQ(got, (std::vector<int64_t>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
  BrowserState three;
  int64_t last = 0;
  for (int i = 0; i < 21; ++i) last = wheel_amount(three, 1, 3);
  EXPECT_EQ(last, 18);
  // Turning the other way drops the speed back to 100, the plain step of 3.
  EXPECT_EQ(wheel_amount(three, -1, 3), -3);
  EXPECT_EQ(three.wheel_speed, 100);
  three.wheel_on = false;
  EXPECT_EQ(wheel_amount(three, -1, 1), -1);
  EXPECT_EQ(three.wheel_rest, 0);

  BrowserState m;
  m.docs = small_set();
  m.index_list = index_of(m.docs);
  m.message = "x";
  // The entries start on row 3. This click on row 2 clears the message and opens nothing.
  mouse(m, 0, 2);
  EXPECT_EQ(m.message, "");
  EXPECT_EQ(m.mode, G_M_INDEX);
  mouse(m, 0, 6);  // below the last of three entries
  EXPECT_EQ(m.mode, G_M_INDEX);
  m.prompt = G_P_SEARCH;
  // While a prompt is open a click on an entry is ignored; the same click opens page 0 once the
  // prompt is closed.
  mouse(m, 0, 3);
  EXPECT_EQ(m.mode, G_M_INDEX);
  m.prompt = G_P_NONE;
  mouse(m, 0, 3);
  EXPECT_EQ(m.mode, G_M_PAGE);
  EXPECT_EQ(m.page.page_index, 0);
}

}  // namespace
}  // namespace kvc::browse
