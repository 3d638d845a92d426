// The browser's lists, its state and navigation.
#include <algorithm>

#include "tools/browser/browser.h"

namespace kvc::browse {

// Builds the lists the browser shows and moves the state between them and a laid-out page. List
// rows carry a target: 0 and up is an index into the docs, -2 to -4 stand for the error, library
// and guide lists. Opening a page lays out its text, resets the scroll and search position and
// enters page mode; each mode change through go() pushes the old mode, which go_back() pops. This
// text is itself a page, reached through any negative index in page_text().
constexpr std::string_view G_HELP =
    "# Keys\n"
    "\n"
    "## A page\n"
    "\n"
    "* `j` `↓` `⏎` a line down, `k` `↑` a line up\n"
    "* `space` `f` `PgDn` a screen down, `b` `PgUp` a screen up; `d` `u` half a screen\n"
    "* `g` `Home` the top, `G` `End` the end\n"
    "* `]` the next section, `[` the one before\n"
    "* `t` `Tab` the page's sections, to jump to one\n"
    "* `/` find in the page (as typed: it goes to the first match); `n` the next match, `N` the one before\n"
    "* `q` `Esc` `←` back to the list; `Q` `ctrl+c` quit\n"
    "\n"
    "## A list\n"
    "\n"
    "* `j` `k` `↓` `↑` a row, `space` `b` a screen, `g` `G` the first and the last\n"
    "* `⏎` `→` `l` open\n"
    "* `/` search all the docs (as `kvc docs QUERY` does: the best sections first)\n"
    "* `q` `Esc` back (from the index: quit)\n"
    "\n"
    "## Anywhere\n"
    "\n"
    "* `?` these keys, `i` the index, `ctrl+l` draw it all again\n"
    "* the mouse: the wheel scrolls (the faster it turns, the further each turn goes); a click on a list's row "
    "opens it\n"
    "\n"
    "The docs (and std's modules, as `kvc doc` shows them) are the compiler's own copy, put in it when it was "
    "built; `kvc docs --home DIR` reads an installation's instead. Without a terminal, `kvc docs` prints the "
    "pages' list and `kvc docs --page NAME` a page.\n";

// ---- lists ----

void lst_add(BrowserList& l, std::string label, std::string note, int64_t target, int64_t line) {
  // The four vectors run in parallel, one entry per row, so rows should be added only through
  // here.
  l.labels.push_back(std::move(label));
  l.notes.push_back(std::move(note));
  l.targets.push_back(target);
  l.lines.push_back(line);
}

// Gives the first level 1 heading and the first sentence of the first paragraph, both without
// markup; either is empty when the text has none.
std::pair<std::string, std::string> summary(std::string_view text) {
  std::string title, para;
  bool in_code = false;
  for (const std::string& line : docs_lines(text)) {
    if (docs_starts(line, "```")) {
      in_code = !in_code;
      // A closing fence goes on to the tests below, where it ends a paragraph already begun.
      if (in_code) continue;
    } else if (in_code) {
      continue;
    }
    if (title.empty() && heading_level(line) == 1) {
      title = plain_text(std::string_view(line).substr(2));
      continue;
    }
    const std::string s = br_trim(line);
    if (s.empty()) {
      if (!para.empty()) break;
      continue;
    }
    if (heading_level(s) >= 1 || docs_starts(s, "|") || docs_starts(s, "```")) {
      if (!para.empty()) break;
      continue;
    }
    para += " ";
    para += s;
    // Lines are joined by a space, so a full stop at a line's end is seen only once the next line
    // is added: "One." and "Two words." join, match here, and are cut to "One." below.
    if (br_find(para, ". ", 0) > 0) break;
  }
  para = plain_text(br_trim(para));
  // Searched again because removing the markup can move the position.
  const int64_t p = br_find(para, ". ", 0);
  if (p > 0) para.resize(static_cast<size_t>(p) + 1);
  return {title, para};
}

// Pages outside the three groups come first, in the order of the set; each group is folded into
// one row, present only when it has pages.
BrowserList index_of(const DocsSet& set) {
  BrowserList l;
  l.title = "Kivo: the docs";
  int64_t e = 0, s = 0, g = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    const std::string& name = set[i].name;
    if (docs_starts(name, "errors/")) ++e;
    else if (docs_starts(name, "std/")) ++s;
    else if (docs_starts(name, "guides/")) ++g;
    else {
      auto [title, sentence] = summary(set[i].text);
      lst_add(l, title.empty() ? name : title, sentence, static_cast<int64_t>(i), 0);
    }
  }
  if (s > 0)
    lst_add(l, "Standard library", "Its " + std::to_string(s) + " modules, each documented as kvc doc std/NAME shows it.",
            -3, 0);
  if (e > 0)
    lst_add(l, "Error codes",
            "What each of the compiler's " + std::to_string(e) + " error codes means, with examples (kvc explain).", -2,
            0);
  if (g > 0)
    lst_add(l, "Guides",
            "For people who change Kivo: how the compiler is built, adding a feature, speed, bugs, the assembly.", -4, 0);
  return l;
}

BrowserList errors_of(const DocsSet& set) {
  BrowserList l;
  l.title = "Error codes";
  for (size_t i = 0; i < set.size(); ++i) {
    const std::string& name = set[i].name;
    if (!docs_starts(name, "errors/")) continue;
    // Drops the 7 bytes of "errors/" and a 3-byte ending: "errors/E12.md" has 13 bytes, so 3 are
    // kept from offset 7, "E12". The size test keeps the subtraction from wrapping below zero.
    const std::string label = name.size() >= 10 ? name.substr(7, name.size() - 10) : std::string();
    const std::string title = summary(set[i].text).first;
    const int64_t p = br_find(title, ": ", 0);
    // "E12: Bad type" becomes "Bad type", since the label already shows the code.
    lst_add(l, label, p > 0 ? title.substr(static_cast<size_t>(p) + 2) : title, static_cast<int64_t>(i), 0);
  }
  return l;
}

BrowserList std_of(const DocsSet& set) {
  BrowserList l;
  l.title = "Standard library";
  for (size_t i = 0; i < set.size(); ++i) {
    const std::string& name = set[i].name;
    if (!docs_starts(name, "std/")) continue;
    const std::string label = name.size() >= 3 ? name.substr(0, name.size() - 3) : name;
    std::string note = summary(set[i].text).second;
    // The sentence may open with the module's own name, which the label shows already.
    if (docs_starts(note, label + ": ")) note = note.substr(label.size() + 2);
    lst_add(l, label, note, static_cast<int64_t>(i), 0);
  }
  return l;
}

BrowserList guides_of(const DocsSet& set) {
  BrowserList l;
  l.title = "Guides";
  for (size_t i = 0; i < set.size(); ++i) {
    const std::string& name = set[i].name;
    if (!docs_starts(name, "guides/")) continue;
    auto [title, sentence] = summary(set[i].text);
    lst_add(l, title.empty() ? name : title, sentence, static_cast<int64_t>(i), 0);
  }
  return l;
}

BrowserList toc_of(const BrowserState& st) {
  BrowserList l;
  l.title = "Sections";
  const LaidOutPage& p = st.page;
  for (size_t k = 0; k < p.head_titles.size(); ++k) {
    // Level 2 headings start at the margin and level 3 two spaces in; for level 1 the count is
    // negative and spaces() gives an empty string.
    lst_add(l, spaces(2 * (p.head_levels[k] - 2)) + p.head_titles[k], "", p.page_index, p.head_lines[k]);
    // Each match replaces the one before, so the selection ends on the last listed heading at or
    // above the top of the view.
    if (p.head_lines[k] <= st.top) l.sel = static_cast<int64_t>(k);
  }
  return l;
}

// A query without words or without results only sets the message; the list, the mode and the
// history stay as they were.
void search(BrowserState& st, std::string_view query) {
  const std::vector<std::string> terms = docs_terms(query);
  if (terms.empty()) {
    st.message = "no words to look for";
    return;
  }
  const std::vector<DocsSection> found = docs_rank(terms, st.docs, 40);
  BrowserList l;
  l.title = "Search: " + std::string(query);
  for (const DocsSection& s : found) {
    int64_t page = -1;
    for (size_t i = 0; i < st.docs.size(); ++i)
      if (st.docs[i].name == s.page) page = static_cast<int64_t>(i);
    if (page < 0) continue;
    lst_add(l, s.heading.empty() ? s.page : s.heading, s.page + ":" + std::to_string(s.line), page, s.line);
  }
  if (l.labels.empty()) {
    st.message = "nothing in the docs mentions: " + std::string(query);
    return;
  }
  st.results_list = std::move(l);
  st.find = terms[0];
  // A search made from the results replaces them in place; pushing the mode again would make the
  // user go back twice.
  if (st.mode != G_M_RESULTS) go(st, G_M_RESULTS);
}

// ---- state and navigation ----

int64_t content_width(int64_t w) { return std::max<int64_t>(std::min<int64_t>(w - 4, 92), 20); }
// At 120 columns the content takes 92 and the margin is 14; at 10 the content is still 20, and the
// negative half is raised to 0.
int64_t margin(int64_t w) { return std::max<int64_t>((w - content_width(w)) / 2, 0); }
// One screen line is kept free beside a page and three beside a list; the floor of 1 keeps a view
// in the tiniest window.
int64_t rows(const BrowserState& st) { return std::max<int64_t>(st.height - 1, 1); }
int64_t list_rows(const BrowserState& st) { return std::max<int64_t>(st.height - 3, 1); }
int64_t last_top(const BrowserState& st) {
  return std::max<int64_t>(static_cast<int64_t>(st.page.lines.size()) - rows(st), 0);
}

void set_top(BrowserState& st, int64_t line) { st.top = std::max<int64_t>(std::min(line, last_top(st)), 0); }

int64_t page_line(const LaidOutPage& page, int64_t src) {
  for (size_t i = 0; i < page.src_lines.size(); ++i)
    if (page.src_lines[i] >= src) return static_cast<int64_t>(i);
  return 0;
}

void go(BrowserState& st, int64_t mode) {
  st.history.push_back(st.mode);
  st.mode = mode;
}

// With no mode left to return to, going back means quitting.
void go_back(BrowserState& st) {
  if (st.history.empty()) {
    st.quit = true;
    return;
  }
  st.mode = st.history.back();
  st.history.pop_back();
}

std::string_view page_text(const BrowserState& st, int64_t index) {
  if (index < 0) return G_HELP;
  return st.docs[static_cast<size_t>(index)].text;
}

void open(BrowserState& st, int64_t index, int64_t line) {
  st.page = layout(page_text(st, index), index, content_width(st.width));
  st.find.clear();
  st.hit = -1;
  st.top = 0;
  // line counts source lines, and 0 means the top. One line above the target stays in view.
  if (line > 0) set_top(st, page_line(st.page, line) - 1);
  go(st, G_M_PAGE);
}

void resized(BrowserState& st) {
  if (st.page.lines.empty()) return;
  const int64_t c = content_width(st.width);
  // Only the content width matters: 100 and 120 columns both give 92, so a page laid out at 92 is
  // kept.
  if (st.page.width == c) return;
  // Laid-out line numbers change with the width, so the place is remembered as a source line,
  // taken before the page is replaced.
  const int64_t s =
      st.top >= 0 && st.top < static_cast<int64_t>(st.page.lines.size()) ? st.page.src_lines[static_cast<size_t>(st.top)] : 0;
  st.page = layout(page_text(st, st.page.page_index), st.page.page_index, c);
  st.top = 0;
  if (s > 1) set_top(st, page_line(st.page, s));
}

// The search includes line i itself, so a caller stepping to the next match must start one past
// the current hit. It ignores case, does not wrap round, and gives -1 when i is already outside
// the page.
int64_t find_line(const BrowserState& st, int64_t i, bool backward) {
  if (st.find.empty()) return -1;
  const std::string t = docs_lower(st.find);
  const int64_t n = static_cast<int64_t>(st.page.lines.size());
  while (i >= 0 && i < n) {
    if (br_find(docs_lower(st.page.lines[static_cast<size_t>(i)]), t, 0) >= 0) return i;
    i += backward ? -1 : 1;
  }
  return -1;
}

void show_line(BrowserState& st, int64_t line) {
  st.hit = line;
  // A line already in view leaves the scroll alone; otherwise it is placed three lines below the
  // top where the page's ends allow.
  if (st.top <= line && line < st.top + rows(st)) return;
  set_top(st, line - 3);
}

void lst_move(BrowserList& l, int64_t delta, int64_t visible) {
  const int64_t n = static_cast<int64_t>(l.labels.size());
  // In an empty list n - 1 is -1, and the outer max brings the selection back to 0.
  l.sel = std::max<int64_t>(std::min(l.sel + delta, n - 1), 0);
  if (l.sel < l.top) l.top = l.sel;
  else if (l.sel >= l.top + visible) l.top = l.sel - visible + 1;
}

BrowserList& cur_list(BrowserState& st) {
  switch (st.mode) {
    case G_M_ERRORS: return st.errors_list;
    case G_M_RESULTS: return st.results_list;
    case G_M_TOC: return st.toc_list;
    case G_M_STD: return st.std_list;
    case G_M_GUIDES: return st.guides_list;
    default: return st.index_list;
  }
}

// The mode picks the list that is overwritten, so st.mode must be set before this call.
void set_list(BrowserState& st, BrowserList l) { cur_list(st) = std::move(l); }

}  // namespace kvc::browse
