// The browser's drawing, its main loop and the output without a terminal.
#include <algorithm>

#include "tools/browser/browser.h"

namespace kvc::browse {

int64_t page_file(const BrowserState& st, std::string_view given) {
  std::string name = docs_lower(given);
  if (!docs_starts(name, "errors/") && name.size() >= 2 && name[0] == 'e' && name[1] >= '0' && name[1] <= '9') {
    std::string digits = name.substr(1);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    name = "errors/e" + digits;
  }
  if (!(name.size() >= 3 && name.compare(name.size() - 3, 3, ".md") == 0)) name += ".md";
  for (size_t i = 0; i < st.docs.size(); ++i)
    if (docs_lower(st.docs[i].name) == name) return static_cast<int64_t>(i);
  return -1;
}

void status(ScreenBuffer& b, const BrowserState& st, std::string_view left, std::string_view right) {
  const int64_t y = b.height - 1;
  if (st.prompt != G_P_NONE) {
    scr_fill(b, 0, b.width, y, G_S_TEXT);
    int64_t c = scr_str(b, 0, y, b.width, st.prompt == G_P_FIND ? "/" : "search the docs: ", G_S_BOLD);
    c = scr_str(b, c, y, b.width, st.prompt_text, G_S_TEXT);
    scr_str(b, c, y, b.width, " ", G_S_STATUS);
    return;
  }
  scr_fill(b, 0, b.width, y, G_S_STATUS);
  const std::string_view r = st.message.empty() ? right : std::string_view(st.message);
  const int64_t x = std::max<int64_t>(b.width - str_width(r) - 1, 0);
  scr_str(b, 1, y, x - 1, left, G_S_STATUS);
  scr_str(b, x, y, b.width, r, G_S_STATUS);
}

void draw_page(ScreenBuffer& b, const BrowserState& st) {
  const int64_t m = margin(b.width);
  const int64_t r = rows(st);
  const std::string t = docs_lower(st.find);
  const LaidOutPage& p = st.page;
  const int64_t n = static_cast<int64_t>(p.lines.size());
  for (int64_t y = 0; y < r; ++y) {
    const int64_t i = st.top + y;
    if (i >= n) break;
    StyledLine line{p.lines[static_cast<size_t>(i)], p.styles[static_cast<size_t>(i)]};
    if (!t.empty()) {
      const std::string low = docs_lower(line.text);
      for (int64_t at = br_find(low, t, 0); at >= 0; at = br_find(low, t, at + static_cast<int64_t>(t.size())))
        std::fill_n(line.style.begin() + at, t.size(), static_cast<char>(G_S_FOUND));
    }
    scr_put(b, m, y, b.width, line, 0, line.text.size());
  }
  std::string title = p.page_index < 0 ? std::string("help") : st.docs[static_cast<size_t>(p.page_index)].name;
  if (st.top >= 0 && st.top < static_cast<int64_t>(p.sections.size())) {
    const int64_t s = p.sections[static_cast<size_t>(st.top)];
    if (s >= 0 && !p.head_paths[static_cast<size_t>(s)].empty()) title += " › " + p.head_paths[static_cast<size_t>(s)];
  }
  std::string pos;
  if (n <= r) pos = "all";
  else if (st.top == 0) pos = "top";
  else if (st.top >= last_top(st)) pos = "end";
  else pos = std::to_string((st.top + r) * 100 / n) + "%";
  status(b, st, title, pos + "  ? keys ");
}

void draw_list(ScreenBuffer& b, const BrowserState& st, const BrowserList& l) {
  const int64_t m = margin(b.width);
  const int64_t c = content_width(b.width);
  const int64_t end = scr_str(b, m, 0, b.width, l.title, G_S_TITLE);
  if (st.mode == G_M_INDEX) scr_str(b, end, 0, b.width, "   kvc docs", G_S_DIM);
  int64_t lw = 0;
  for (const std::string& s : l.labels) lw = std::max(lw, str_width(s));
  lw = std::min(lw, c / 3);
  const int64_t n = static_cast<int64_t>(l.labels.size());
  for (int64_t r = 0; r < list_rows(st); ++r) {
    const int64_t i = l.top + r;
    if (i >= n) break;
    const int64_t y = r + 2;
    const bool sel = i == l.sel;
    if (sel) scr_fill(b, m == 0 ? 0 : m - 1, m + c + 1, y, G_S_SEL);
    scr_str(b, m, y, m + lw + 1, l.labels[static_cast<size_t>(i)], sel ? G_S_SEL : G_S_BOLD);
    scr_str(b, m + lw + 3, y, m + c, l.notes[static_cast<size_t>(i)], sel ? G_S_SEL : G_S_DIM);
  }
  const std::string left =
      std::string("↑↓ move  ⏎ open  / search  ? keys  q ") + (st.mode == G_M_INDEX ? "quit" : "back");
  status(b, st, left, std::to_string(l.sel + 1) + "/" + std::to_string(n) + " ");
}

std::string draw(ScreenBuffer& b, BrowserState& st) {
  scr_clear(b);
  if (st.mode == G_M_PAGE) draw_page(b, st);
  else draw_list(b, st, cur_list(st));
  return scr_flush(b);
}

namespace {

int64_t bounded(int64_t v) { return std::min(v, G_MAX_SIZE); }

// Gives the terminal back on the way out of the loop, however it ends.
struct Shutdown {
  Terminal& term;
  bool done = false;
  void finish() {
    if (done) return;
    done = true;
    term.write(G_SHUTDOWN_SEQ);
    term.raw_off();
  }
  ~Shutdown() { finish(); }
};

// Thrown out of the loop when the terminal goes away.
struct TerminalGone {};

void put(Terminal& term, std::string_view bytes) {
  if (!bytes.empty() && !term.write(bytes)) throw TerminalGone{};
}

void apply_size(BrowserState& st, ScreenBuffer& b, Terminal& term, int64_t rows_, int64_t cols) {
  st.height = rows_;
  st.width = cols;
  resized(st);
  set_top(st, st.top);
  b = screen(st.width, st.height);
  put(term, G_CLEAR_SEQ);
}

int loop(BrowserState& st, Terminal& term, int64_t page) {
  put(term, G_START_SEQ);
  int64_t cols = 0, rws = 0;
  bool found = false;
  if (term.size(cols, rws) && cols > 0 && rws > 0) {
    st.width = bounded(cols);
    st.height = bounded(rws);
    found = true;
  } else {
    put(term, G_ASK_SIZE);
  }
  std::string bytes;
  for (int empty = 0; !found && empty < 5;) {
    const ReadResult r = term.read(256, bytes);
    if (r == ReadResult::Gone) throw TerminalGone{};
    if (r == ReadResult::Timeout || bytes.empty()) {
      ++empty;
      continue;
    }
    for (const KeyEvent& e : keys(bytes)) {
      if (e.key == G_K_SIZE && e.param1 > 0 && e.param2 > 0) {
        st.height = bounded(e.param1);
        st.width = bounded(e.param2);
        found = true;
        break;
      }
    }
  }
  st.index_list = index_of(st.docs);
  st.errors_list = errors_of(st.docs);
  st.std_list = std_of(st.docs);
  st.guides_list = guides_of(st.docs);
  if (page >= 0) {
    st.history.clear();
    open(st, page, 0);
    st.history.clear();
  }
  ScreenBuffer b = screen(st.width, st.height);
  int64_t idle = 0;
  while (!st.quit) {
    put(term, draw(b, st));
    const ReadResult r = term.read(4096, bytes);
    if (r == ReadResult::Gone) throw TerminalGone{};
    if (r == ReadResult::Timeout || bytes.empty()) {
      st.wheel_on = false;
      ++idle;
      if (idle % 3 == 0) {
        if (term.size(cols, rws) && cols > 0 && rws > 0) {
          cols = bounded(cols);
          rws = bounded(rws);
          if (rws != st.height || cols != st.width) apply_size(st, b, term, rws, cols);
        } else {
          put(term, G_ASK_SIZE);
        }
      }
      continue;
    }
    for (const KeyEvent& e : keys(bytes)) {
      if (e.key == G_K_SIZE) {
        const int64_t nr = bounded(e.param1), nc = bounded(e.param2);
        if (nr > 0 && nc > 0 && (nr != st.height || nc != st.width)) apply_size(st, b, term, nr, nc);
      } else if (e.key == 12) {
        b = screen(st.width, st.height);
        put(term, G_CLEAR_SEQ);
      } else if (e.key == G_K_MOUSE) {
        mouse(st, e.param1, e.param3);
      } else {
        key(st, e.key);
        if (st.quit) break;
      }
    }
    idle = 0;
  }
  return 0;
}

}  // namespace

int browse_run(BrowserState& st, Terminal& term, int64_t page) {
  if (!term.raw_on(2)) return docs_toc(st.docs);
  Shutdown guard{term};
  try {
    const int status = loop(st, term, page);
    guard.finish();
    return status;
  } catch (const TerminalGone&) {
    guard.finish();
    return 1;
  }
}

}  // namespace kvc::browse
