// The browser's keys, mouse and prompts.
#include <algorithm>

#include "tools/browser/browser.h"

namespace kvc::browse {

namespace {

void open_entry(BrowserState& st) {
  const BrowserList& l = cur_list(st);
  if (l.sel < 0 || l.sel >= static_cast<int64_t>(l.targets.size())) return;
  const int64_t target = l.targets[static_cast<size_t>(l.sel)];
  const int64_t line = l.lines[static_cast<size_t>(l.sel)];
  if (st.mode == G_M_TOC) {
    go_back(st);
    set_top(st, line);
    return;
  }
  if (target == -2) return go(st, G_M_ERRORS);
  if (target == -3) return go(st, G_M_STD);
  if (target == -4) return go(st, G_M_GUIDES);
  if (target < 0 || target >= static_cast<int64_t>(st.docs.size())) return;
  const std::string find = st.find;
  open(st, target, line);
  if (!st.history.empty() && st.history.back() == G_M_RESULTS) {
    st.find = find;
    st.hit = st.top;
  }
}

void headings(BrowserState& st) {
  if (st.page.head_titles.empty()) return;
  st.toc_list = toc_of(st);
  go(st, G_M_TOC);
  const int64_t lr = list_rows(st);
  BrowserList& t = st.toc_list;
  lst_move(t, 0, lr);
  t.top = std::max<int64_t>(t.sel - lr / 2, 0);
  lst_move(t, 0, lr);
}

void next_match(BrowserState& st, bool backward) {
  int64_t f = st.hit;
  if (f < st.top || f >= st.top + rows(st)) f = st.top;
  const int64_t l = backward ? find_line(st, f - 1, true) : find_line(st, f + 1, false);
  if (l >= 0) show_line(st, l);
  else if (!st.find.empty()) st.message = "no more: " + st.find;
}

}  // namespace

void key(BrowserState& st, int64_t k) {
  st.message.clear();
  if (st.prompt != G_P_NONE) return prompt_key(st, k);
  if (k == 'Q' || k == 3) {
    st.quit = true;
    return;
  }
  if (k == '?') {
    if (!(st.mode == G_M_PAGE && st.page.page_index == -1)) open(st, -1, 0);
    return;
  }
  if (k == 'i') {
    st.history.clear();
    st.mode = G_M_INDEX;
    return;
  }
  if (st.mode == G_M_PAGE) page_key(st, k);
  else list_key(st, k);
}

void list_key(BrowserState& st, int64_t k) {
  const int64_t r = list_rows(st);
  BrowserList l = cur_list(st);
  const int64_t n = static_cast<int64_t>(l.labels.size());
  bool moved = true;
  if (k == 'j' || k == 14 || k == G_K_DOWN) lst_move(l, 1, r);
  else if (k == 'k' || k == 16 || k == G_K_UP) lst_move(l, -1, r);
  else if (k == ' ' || k == 'f' || k == 6 || k == G_K_PGDN) lst_move(l, r, r);
  else if (k == 'b' || k == 2 || k == G_K_PGUP) lst_move(l, -r, r);
  else if (k == 'g' || k == G_K_HOME) lst_move(l, -n, r);
  else if (k == 'G' || k == G_K_END) lst_move(l, n, r);
  else moved = false;
  if (moved) {
    set_list(st, std::move(l));
    return;
  }
  if (k == G_K_ENTER || k == G_K_RIGHT || k == 'l') open_entry(st);
  else if (k == '/') {
    st.prompt = G_P_SEARCH;
    st.prompt_text.clear();
  } else if (k == 'q' || k == 'h' || k == G_K_ESC || k == G_K_LEFT || k == G_K_BS) {
    go_back(st);
  }
}

void page_key(BrowserState& st, int64_t k) {
  const int64_t r = rows(st);
  const std::vector<int64_t>& heads = st.page.head_lines;
  if (k == 'j' || k == 14 || k == 5 || k == G_K_DOWN || k == G_K_ENTER) set_top(st, st.top + 1);
  else if (k == 'k' || k == 16 || k == 25 || k == G_K_UP) set_top(st, st.top - 1);
  else if (k == ' ' || k == 'f' || k == 6 || k == G_K_PGDN) set_top(st, st.top + r - 1);
  else if (k == 'b' || k == 2 || k == G_K_PGUP) set_top(st, st.top - r + 1);
  else if (k == 'd' || k == 4) set_top(st, st.top + r / 2);
  else if (k == 'u' || k == 21) set_top(st, st.top - r / 2);
  else if (k == 'g' || k == '<' || k == G_K_HOME) set_top(st, 0);
  else if (k == 'G' || k == '>' || k == G_K_END) set_top(st, last_top(st));
  else if (k == ']') {
    for (int64_t h : heads)
      if (h > st.top) return set_top(st, h);
  } else if (k == '[') {
    int64_t to = 0;
    for (int64_t h : heads)
      if (h < st.top) to = h;
    set_top(st, to);
  } else if (k == 't' || k == G_K_TAB) {
    headings(st);
  } else if (k == '/') {
    st.prompt = G_P_FIND;
    st.prompt_text.clear();
    st.find_from = st.top;
  } else if (k == 'n') {
    next_match(st, false);
  } else if (k == 'N') {
    next_match(st, true);
  } else if (k == 'q' || k == 'h' || k == G_K_ESC || k == G_K_LEFT || k == G_K_BS) {
    go_back(st);
  }
}

void prompt_key(BrowserState& st, int64_t k) {
  if (k == G_K_ESC || k == 3 || (k == G_K_BS && st.prompt_text.empty())) {
    if (st.prompt == G_P_FIND) {
      st.find.clear();
      st.top = st.find_from;
    }
    st.prompt = G_P_NONE;
    return;
  }
  if (k == G_K_ENTER) {
    const int64_t was = st.prompt;
    st.prompt = G_P_NONE;
    if (was == G_P_SEARCH) search(st, st.prompt_text);
    else if (!st.find.empty() && st.hit < 0) st.message = "not found: " + st.find;
    return;
  }
  if (k == G_K_BS) {
    size_t cut = st.prompt_text.size() - 1;
    while (cut > 0 && (static_cast<uint8_t>(st.prompt_text[cut]) & 0xC0) == 0x80) --cut;
    st.prompt_text.resize(cut);
  } else if (k >= 32 && k <= 255 && k != 127) {
    st.prompt_text.push_back(static_cast<char>(k));
  } else {
    return;
  }
  if (st.prompt != G_P_FIND) return;
  st.find = st.prompt_text;
  st.hit = -1;
  const int64_t l = find_line(st, st.find_from, false);
  if (l >= 0) show_line(st, l);
  else st.top = st.find_from;
}

int64_t wheel_amount(BrowserState& st, int64_t dir, int64_t unit) {
  if (st.wheel_on && dir == st.wheel_dir) {
    st.wheel_speed += 25;
  } else {
    st.wheel_speed = 100;
    st.wheel_rest = 0;
  }
  st.wheel_speed = std::min<int64_t>(std::max<int64_t>(st.wheel_speed, 100), 600);
  st.wheel_dir = dir;
  st.wheel_on = true;
  const int64_t t = unit * st.wheel_speed + st.wheel_rest;
  const int64_t n = t / 100;
  st.wheel_rest = t - 100 * n;
  return dir == 1 ? n : -n;
}

void mouse(BrowserState& st, int64_t button, int64_t row) {
  st.message.clear();
  if (st.prompt != G_P_NONE) return;
  if (button == 64 || button == 65) {
    const int64_t dir = button == 64 ? -1 : 1;
    if (st.mode == G_M_PAGE) {
      set_top(st, st.top + wheel_amount(st, dir, 3));
    } else {
      const int64_t n = wheel_amount(st, dir, 1);
      BrowserList l = cur_list(st);
      lst_move(l, n, list_rows(st));
      set_list(st, std::move(l));
    }
    return;
  }
  if (button != 0 || st.mode == G_M_PAGE) return;
  const int64_t r = row - 3;
  BrowserList l = cur_list(st);
  if (r < 0 || r >= list_rows(st) || l.top + r >= static_cast<int64_t>(l.labels.size())) return;
  l.sel = l.top + r;
  set_list(st, std::move(l));
  list_key(st, G_K_ENTER);
}

}  // namespace kvc::browse
