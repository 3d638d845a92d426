// Line placement: every input line becomes one or more output lines. A
// line that fits in G_WIDTH columns stays whole (a one-line if/else block
// with a return is always opened up); a line that does not fit is split
// by the first strategy that applies: its trailing comment wrapped or
// moved above, its shallowest commas, a block, a function's parameter
// list, its loosest operators, or its widest bracket group. Pieces are
// placed again, so splitting recurses until they fit or cannot split.
#include <algorithm>

#include "tools/fmt/layout.h"

namespace kvc::fmt {

namespace {

constexpr int64_t kNone = 1000000;

int64_t depth_key(int64_t d) { return d >= 0 ? d : 1000 - d; }
int64_t depth_of_key(int64_t k) { return k >= 1000 ? 1000 - k : k; }

int64_t tok_of(const FmtLayout& L, int64_t item) { return at(L.item_tok, item); }

// Whether the running sums cover the items [first, end).
bool indexed(const FmtLayout& L, int64_t first, int64_t end) {
  return first >= 0 && first <= end && end < static_cast<int64_t>(L.sum_w.size());
}

// Spaces plus widths of the items [first, end).
int64_t span_sum(const FmtLayout& L, int64_t first, int64_t end) {
  if (indexed(L, first, end)) return at(L.sum_w, end) - at(L.sum_w, first);
  int64_t add = 0;
  for (int64_t i = first; i < end; i++) add += at(L.item_space, i) + at(L.item_width, i);
  return add;
}

// How many of the items [first, end) the running sum `sum` counts; -1
// when the sums do not cover them.
int64_t count_in(const FmtLayout& L, const I32& sum, int64_t first, int64_t end) {
  if (!indexed(L, first, end)) return -1;
  return at(sum, end) - at(sum, first);
}

bool is_line_comment(const FmtLayout& L, int64_t i) {
  if (at(L.item_start, i) < 0) return true;
  std::string_view s = item_text(L, i);
  return s.size() >= 2 && s[1] == '/';
}

bool if_block(const FmtLayout& L, int64_t t) {
  if (t <= 0) return false;
  std::string_view p = tx(L, t - 1);
  if (p == "else") return true;
  if (p == ")") {
    int64_t o = at(L.tok_match, t - 1);
    return o >= 1 && control_paren(L, o) && tx(L, o - 1) == "if";
  }
  return false;
}

int64_t chain_start(const FmtLayout& L, int64_t first, int64_t b) {
  for (;;) {
    const int64_t t = tok_of(L, b);
    int64_t c = -1;
    if (t >= 2 && tx(L, t - 1) == "else") {
      c = t - 2;
    } else if (t >= 1 && tx(L, t - 1) == ")") {
      int64_t p0 = at(L.tok_match, t - 1);
      if (p0 >= 3 && tx(L, p0 - 1) == "if" && tx(L, p0 - 2) == "else") c = p0 - 3;
    }
    if (c < 0 || tx(L, c) != "}" || at(L.tok_match, c) < 0) return b;
    const int64_t pi = b - (t - at(L.tok_match, c));
    if (pi < first) return b;
    b = pi;
  }
}

int64_t early_return(const FmtLayout& L, int64_t first, int64_t end) {
  if (count_in(L, L.sum_ret, first, end) == 0) return -1;
  std::vector<int64_t> st;
  for (int64_t j = first; j < end; j++) {
    const int64_t t = tok_of(L, j);
    std::string_view s = tx(L, t);
    if (s == "{") {
      int64_t m = at(L.tok_match, t);
      if (m > t && j + (m - t) < end) st.push_back(j);
    } else if (s == "}") {
      if (!st.empty() && at(L.tok_match, tok_of(L, st.back())) == t) st.pop_back();
    } else if (s == "return") {
      for (int64_t b : st)
        if (if_block(L, tok_of(L, b))) return chain_start(L, first, st.front());
    }
  }
  return -1;
}

int64_t first_block(const FmtLayout& L, int64_t a, int64_t n) {
  for (int64_t i = a; i < n; i++) {
    const int64_t t = tok_of(L, i);
    if (t < 0 || tx(L, t) != "{") continue;
    const int64_t m = at(L.tok_match, t);
    if (m > t + 1 && i + (m - t) < n) return i;
  }
  return -1;
}

// The innermost opener still open before token t, -1 outside every one.
int64_t enclosing(const FmtLayout& L, int64_t t) { return at(L.tok_encl, t); }

int64_t item_ind(const FmtLayout& L, int64_t t_first, int64_t t, int64_t base) {
  if (tx(L, t) != ",") return -1;
  const int64_t g = enclosing(L, t);
  if (g < 0) return 0;
  if (at(L.tok_line, g) < at(L.tok_line, t_first)) return at(L.open_inner, g);
  if (tx(L, g) == "{") return base + 4;
  return -1;
}

int64_t closer_ind(const FmtLayout& L, int64_t o, int64_t t_first, int64_t indent, int64_t base) {
  if (at(L.tok_line, o) < at(L.tok_line, t_first)) return at(L.open_close, o);
  if (tx(L, o) == "{") return base;
  const int64_t ol = at(L.tok_outline, o);
  return ol >= 0 ? at(L.out_indent, ol) : indent;
}

// The last split point, from sp[idx] on, up to which a line that starts
// with item u at column `start` stays within G_WIDTH (sp[idx] itself at
// least). The width grows piece by piece, so every item is measured at
// most twice over a whole fill.
size_t fill_to(const FmtLayout& L, int64_t u, const std::vector<int64_t>& sp, size_t idx,
               int64_t start) {
  int64_t w = range_width(L, u, sp[idx] + 1, start);
  while (idx + 1 < sp.size()) {
    const int64_t add = span_sum(L, sp[idx] + 1, sp[idx + 1] + 1);
    if (w + add > G_WIDTH) break;
    w += add;
    idx++;
  }
  return idx;
}

// Places the pieces that end at the split points, filling each line
// greedily; next_ind gives the indent and base after a piece.
template <class Next>
void fill(FmtLayout& L, int64_t first, const std::vector<int64_t>& sp, int64_t indent,
          int64_t blank, int64_t base, Next next_ind) {
  int64_t u = first, pind = indent, pblank = blank, pbase = base;
  size_t idx = 0;
  while (idx < sp.size()) {
    idx = fill_to(L, u, sp, idx, pind);
    const int64_t f = sp[idx];
    place(L, u, f + 1, pind, pblank, pbase);
    u = f + 1;
    idx++;
    next_ind(f, pind, pbase);
    pblank = 0;
  }
}

}  // namespace

bool control_paren(const FmtLayout& L, int64_t t) {
  if (t < 1 || tx(L, t) != "(") return false;
  std::string_view p = tx(L, t - 1);
  return p == "if" || p == "while" || p == "for" || p == "match";
}

int64_t break_rank(std::string_view t) {
  if (t == "??") return 1;
  if (t == "||") return 2;
  if (t == "&&") return 3;
  if (t == "==" || t == "!=" || t == "<" || t == ">" || t == "<=" || t == ">=") return 4;
  if (t == "|") return 5;
  if (t == "^") return 6;
  if (t == "&") return 7;
  if (t == "<<" || t == ">>") return 8;
  if (t == "+" || t == "-" || t == "+%" || t == "-%") return 9;
  if (t == "*" || t == "/" || t == "%" || t == "*%") return 10;
  return 0;
}

int64_t range_width(const FmtLayout& L, int64_t first, int64_t end, int64_t start) {
  if (first < end && indexed(L, first, end)) return start + span_sum(L, first, end) - at(L.item_space, first);
  int64_t w = start;
  for (int64_t i = first; i < end; i++) {
    w += at(L.item_width, i);
    if (i > first) w += at(L.item_space, i);
  }
  return w;
}

void out_line(FmtLayout& L, int64_t first, int64_t end, int64_t indent, int64_t blank) {
  const int64_t o = L.outs();
  L.out_first.push_back(static_cast<int32_t>(first));
  L.out_end.push_back(static_cast<int32_t>(end));
  L.out_indent.push_back(static_cast<int32_t>(indent));
  L.out_blank.push_back(static_cast<int32_t>(blank));
  L.out_bytes += (blank > 0 && o > 0 ? 1 : 0) + std::max<int64_t>(0, indent) + 1;
  for (int64_t i = first; i < end; i++) {
    const int64_t t = at(L.item_tok, i);
    if (t >= 0) at(L.tok_outline, t) = static_cast<int32_t>(o);
    L.out_bytes += static_cast<int64_t>(item_text(L, i).size()) + (i > first ? std::max<int32_t>(0, at(L.item_space, i)) : 0);
  }
  if (L.out_bytes > G_MAX_OUTPUT) L.too_large = true;
}

int64_t copy_items(FmtLayout& L, int64_t from, int64_t to) {
  const int64_t first = L.items();
  for (int64_t i = from; i < to; i++) {
    const int32_t tok = at(L.item_tok, i), s = at(L.item_start, i), e = at(L.item_end, i),
                  g = at(L.item_gap, i), sp = at(L.item_space, i), w = at(L.item_width, i);
    const uint8_t ml = at(L.item_multiline, i), ct = at(L.item_cont, i);
    const int32_t syn = at(L.item_syn, i);
    L.item_tok.push_back(tok);
    L.item_start.push_back(s);
    L.item_end.push_back(e);
    L.item_gap.push_back(g);
    L.item_space.push_back(sp);
    L.item_width.push_back(w);
    L.item_multiline.push_back(ml);
    L.item_syn.push_back(syn);
    L.item_cont.push_back(ct);
  }
  return first;
}

int64_t add_syn(FmtLayout& L, const std::string& text, int64_t space) {
  const int64_t i = L.items();
  L.item_tok.push_back(-1);
  L.item_start.push_back(-1);
  L.item_end.push_back(-1);
  L.item_gap.push_back(static_cast<int32_t>(space));
  L.item_space.push_back(static_cast<int32_t>(space));
  L.item_width.push_back(static_cast<int32_t>(width_of(text, 0, static_cast<int64_t>(text.size()))));
  L.item_multiline.push_back(0);
  L.item_syn.push_back(static_cast<int32_t>(L.item_text_syn.size()));
  L.item_text_syn.push_back(text);
  L.item_cont.push_back(1);
  return i;
}

std::string_view item_text(const FmtLayout& L, int64_t i) {
  const int64_t s = at(L.item_start, i);
  if (s < 0) return at(L.item_text_syn, at(L.item_syn, i));
  return std::string_view(L.text).substr(static_cast<size_t>(s),
                                         static_cast<size_t>(at(L.item_end, i) - s));
}

void index_items(FmtLayout& L) {
  const int64_t n = L.items();
  L.sum_w.assign(static_cast<size_t>(n) + 1, 0);
  for (I32* v : {&L.sum_ml, &L.sum_cm, &L.sum_ret}) v->assign(static_cast<size_t>(n) + 1, 0);
  for (int64_t i = 0; i < n; i++) {
    const int64_t t = at(L.item_tok, i);
    at(L.sum_w, i + 1) = at(L.sum_w, i) + at(L.item_space, i) + at(L.item_width, i);
    at(L.sum_ml, i + 1) = at(L.sum_ml, i) + (at(L.item_multiline, i) ? 1 : 0);
    at(L.sum_cm, i + 1) = at(L.sum_cm, i) + (t < 0 ? 1 : 0);
    at(L.sum_ret, i + 1) = at(L.sum_ret, i) + (t >= 0 && tx(L, t) == "return" ? 1 : 0);
  }
}

void place(FmtLayout& L, int64_t first, int64_t end, int64_t indent, int64_t blank, int64_t base) {
  // Past the largest output nothing more is laid out: the work stays
  // bounded by the output it would write.
  if (L.too_large) return;
  const int64_t count = end - first;
  bool multiline = false, inner_comment = false;
  if (count > 0 && indexed(L, first, end)) {
    multiline = count_in(L, L.sum_ml, first, end) > 0;
    inner_comment = count_in(L, L.sum_cm, first, end - 1) > 0;
  } else {
    for (int64_t i = first; i < end; i++) {
      if (at(L.item_multiline, i)) multiline = true;
      if (i < end - 1 && at(L.item_tok, i) < 0) inner_comment = true;
    }
  }
  const bool trailing = count > 0 && at(L.item_tok, end - 1) < 0;

  // 1. A one-line if/else block holding a return is always opened up.
  if (count >= 2 && !multiline && !inner_comment) {
    const int64_t stop = trailing ? end - 1 : end;
    const int64_t r = early_return(L, first, stop);
    if (r >= 0) {
      if (trailing && range_width(L, first, r + 1, indent) <= G_WIDTH) {
        const int64_t head_w = range_width(L, first, r + 1, indent);
        const int64_t q = range_width(L, first, stop, indent) + at(L.item_space, end - 1);
        const int64_t h = copy_items(L, first, r + 1);
        const int64_t cc = copy_items(L, end - 1, end);
        at(L.item_cont, cc) = 0;
        if (q - head_w > at(L.item_space, cc) && q + at(L.item_width, cc) <= G_WIDTH)
          at(L.item_space, cc) = static_cast<int32_t>(q - head_w);
        out_line(L, h, cc + 1, indent, blank);
        split_rest(L, stop, r, base, base);
      } else if (trailing) {
        out_line(L, stop, end, indent, blank);
        place(L, first, r + 1, indent, 0, base);
        split_rest(L, stop, r, base, base);
      } else {
        place(L, first, r + 1, indent, blank, base);
        split_rest(L, end, r, base, base);
      }
      return;
    }
  }
  // 2. Fits.
  if (count < 2 || range_width(L, first, end, indent) <= G_WIDTH) {
    out_line(L, first, end, indent, blank);
    return;
  }
  // 3. Multi-line items.
  if (multiline) {
    out_line(L, first, end, indent, blank);
    return;
  }
  // 4. A trailing comment is wrapped, or moves above the code.
  if (trailing) {
    const int64_t w = range_width(L, first, end - 1, indent);
    const int64_t q = w + at(L.item_space, end - 1);
    if (w <= G_WIDTH && G_WIDTH - q >= 30 && is_line_comment(L, end - 1)) {
      wrap_comment(L, first, end, indent, blank, q);
    } else {
      out_line(L, end - 1, end, indent, blank);
      place(L, first, end - 1, indent, 0, base);
    }
    return;
  }
  // 5. A comment between tokens.
  if (inner_comment) {
    out_line(L, first, end, indent, blank);
    return;
  }
  // A range that is one bracket group (not a condition's) splits at its
  // opener, as the scan below would find: what lies inside is deeper than
  // the opener, so no other candidate can win. Nested groups are then not
  // walked once per level.
  {
    const int64_t t = tok_of(L, first);
    if (t >= 0 && is_opener(tx(L, t)) && !control_paren(L, t)) {
      const int64_t m = at(L.tok_match, t);
      if (m - t > 1 && first + (m - t) == end - 1) {
        split_group(L, first, end, first, indent, blank, base);
        return;
      }
    }
  }
  // 6. Scan for break candidates. Only the shallowest candidates count,
  // so a first scan steps over every group opened at depth 0 (after
  // taking the group itself): what lies inside is deeper. Two rules can
  // still look inside such a group, a function header's parameter list
  // and a comma of a condition against a block, and then the whole range
  // is scanned.
  int64_t p = 0, c = 0;
  bool leading = true, header = false, comma_ctrl = false;
  int64_t comma_key = kNone, block = -1, block_key = kNone, params = -1;
  int64_t op_key = kNone, rank = 1000, group = -1, group_key = kNone, group_w = -1;
  auto scan = [&](bool shallow) {
    p = 0, c = 0;
    leading = true, header = false, comma_ctrl = false;
    comma_key = kNone, block = -1, block_key = kNone, params = -1;
    op_key = kNone, rank = 1000, group = -1, group_key = kNone, group_w = -1;
    bool skipped = false;
    for (int64_t j = first; j < end; j++) {
      const int64_t t = tok_of(L, j);
      std::string_view s = tx(L, t);
      if (is_closer(s)) {
        if (!leading) {
          const int64_t m = at(L.tok_match, t);
          if (m >= 0 && control_paren(L, m)) c--;
          else p--;
        }
        continue;
      }
      const int64_t K = depth_key(p);
      leading = false;
      if (s == "," && j != end - 1) {
        if (K < comma_key) {
          comma_key = K;
          comma_ctrl = c > 0;
        }
      } else if (s == "fn" && p == 0 && j - first < 6) {
        header = true;
      } else if (is_opener(s)) {
        const int64_t m = at(L.tok_match, t);
        const int64_t e = j + (m - t);
        const bool ctrl = control_paren(L, t);
        if (m > t && e < end && m - t > 1 && !ctrl) {
          if (s == "{") {
            if (K < block_key) {
              block = j;
              block_key = K;
            }
          } else {
            if (s == "(" && header && params < 0) params = j;
            const int64_t w = range_width(L, j, e + 1, 0);
            if (K < group_key || (K == group_key && w > group_w)) {
              group = j;
              group_key = K;
              group_w = w;
            }
          }
          if (shallow && p == 0) {
            // On to the closer, which brings the depth back to 0.
            j = e;
            skipped = true;
            continue;
          }
        }
        if (ctrl) c++;
        else p++;
      } else if (j != end - 1 && is_binary(L, t) && break_rank(s) > 0) {
        const int64_t r = break_rank(s);
        if (K < op_key) {
          op_key = K;
          rank = r;
        } else if (K == op_key) {
          rank = std::min(rank, r);
        }
      }
    }
    return skipped;
  };
  if (scan(true) && (header || comma_ctrl)) scan(false);
  // 7. Choose.
  if (comma_key < kNone && comma_key <= block_key && comma_key <= op_key && comma_key <= group_key &&
      !(comma_ctrl && block >= 0)) {
    split_commas(L, first, end, depth_of_key(comma_key), indent, blank, base);
  } else if (block >= 0 && block_key <= op_key && block_key <= group_key) {
    split_group(L, first, end, block, indent, blank, base);
  } else if (params >= 0) {
    split_group(L, first, end, params, indent, blank, base);
  } else if (rank < 1000 && op_key <= group_key) {
    split_ops(L, first, end, depth_of_key(op_key), rank, indent, blank, base);
  } else if (group >= 0) {
    split_group(L, first, end, group, indent, blank, base);
  } else {
    out_line(L, first, end, indent, blank);
  }
}

// ---- comment wrapping --------------------------------------------------------------

void wrap_comment(FmtLayout& L, int64_t first, int64_t end, int64_t indent, int64_t blank,
                  int64_t q) {
  const std::string text(item_text(L, end - 1));
  size_t o = 0;
  while (o < text.size() && text[o] == '/') o++;
  while (o < text.size() && (text[o] == '!' || text[o] == ' ')) o++;
  const std::string opening = text.substr(0, o);
  const std::string cont = text.substr(0, std::min<size_t>(2, text.size())) + "   ";
  std::vector<std::string> words;
  for (size_t i = o; i < text.size();) {
    if (text[i] == ' ') {
      i++;
      continue;
    }
    size_t e = i;
    while (e < text.size() && text[e] != ' ') e++;
    words.push_back(text.substr(i, e - i));
    i = e;
  }
  const int64_t budget = G_WIDTH - q;
  auto w = [](const std::string& s) { return width_of(s, 0, static_cast<int64_t>(s.size())); };
  std::vector<std::string> lines;
  std::string cur = opening;
  for (size_t k = 0; k < words.size(); k++) {
    if (k == 0) cur += words[k];
    else if (w(cur) + 1 + w(words[k]) <= budget) cur += " " + words[k];
    else {
      lines.push_back(cur);
      cur = cont + words[k];
    }
  }
  lines.push_back(cur);
  if (lines.size() < 2) {
    out_line(L, first, end, indent, blank);
    return;
  }
  const int64_t h = copy_items(L, first, end - 1);
  const int64_t s = add_syn(L, lines[0], at(L.item_space, end - 1));
  at(L.item_cont, s) = 0;
  out_line(L, h, L.items(), indent, blank);
  for (size_t k = 1; k < lines.size(); k++) {
    const int64_t x = add_syn(L, lines[k], 0);
    out_line(L, x, x + 1, q, 0);
  }
}

// ---- splitting at operators and commas ------------------------------------------------

void split_ops(FmtLayout& L, int64_t first, int64_t end, int64_t depth, int64_t rank,
               int64_t indent, int64_t blank, int64_t base) {
  std::vector<int64_t> sp;
  int64_t d = 0;
  bool leading = true;
  for (int64_t j = first; j < end; j++) {
    const int64_t t = tok_of(L, j);
    std::string_view s = tx(L, t);
    if (is_closer(s)) {
      const int64_t m = at(L.tok_match, t);
      if (!leading && !(m >= 0 && control_paren(L, m))) d--;
      continue;
    }
    leading = false;
    if (is_opener(s)) {
      if (!control_paren(L, t)) {
        // A group opened at the depth looked at holds no split point.
        const int64_t m = at(L.tok_match, t);
        if (d == depth && m > t && j + (m - t) < end) {
          j += m - t;
          continue;
        }
        d++;
      }
      continue;
    }
    if (j != end - 1 && d == depth && is_binary(L, t) && break_rank(s) == rank) sp.push_back(j);
  }
  sp.push_back(end - 1);
  fill(L, first, sp, indent, blank, base, [&](int64_t, int64_t& pind, int64_t& pbase) {
    pind = indent + 4;
    pbase = base;
  });
}

void split_commas(FmtLayout& L, int64_t first, int64_t end, int64_t depth, int64_t indent,
                  int64_t blank, int64_t base) {
  std::vector<int64_t> sp;
  int64_t p = 0, c = 0;
  bool leading = true, ctrl = false;
  for (int64_t j = first; j < end; j++) {
    const int64_t t = tok_of(L, j);
    std::string_view s = tx(L, t);
    if (is_closer(s)) {
      if (!leading) {
        const int64_t m = at(L.tok_match, t);
        if (m >= 0 && control_paren(L, m)) c--;
        else p--;
      }
      continue;
    }
    leading = false;
    if (is_opener(s)) {
      if (control_paren(L, t)) {
        c++;
      } else {
        // A group opened at the depth looked at holds no split point.
        const int64_t m = at(L.tok_match, t);
        if (p == depth && m > t && j + (m - t) < end) {
          j += m - t;
          continue;
        }
        p++;
      }
      continue;
    }
    if (s == "," && j != end - 1 && p == depth) {
      sp.push_back(j);
      if (c > 0) ctrl = true;
    }
  }
  sp.push_back(end - 1);
  const int64_t dflt = (depth > 0 || ctrl) ? indent + 4 : indent;
  const int64_t t_first = tok_of(L, first);
  fill(L, first, sp, indent, blank, base, [&](int64_t f, int64_t& pind, int64_t& pbase) {
    int64_t r;
    const int64_t nt = f + 1 < end ? tok_of(L, f + 1) : -1;
    if (nt >= 0 && is_closer(tx(L, nt)) && at(L.tok_match, nt) >= 0)
      r = closer_ind(L, at(L.tok_match, nt), t_first, indent, base);
    else
      r = item_ind(L, t_first, tok_of(L, f), base);
    if (r >= 0) {
      pind = r;
      pbase = r;
    } else {
      pind = dflt;
      pbase = base;
    }
  });
}

// ---- splitting the rest ----------------------------------------------------------

void split_group(FmtLayout& L, int64_t first, int64_t end, int64_t k, int64_t indent,
                 int64_t blank, int64_t base) {
  place(L, first, k + 1, indent, blank, base);
  split_rest(L, end, k, at(L.out_indent, L.outs() - 1), base);
}

// The group opened at k and what follows it to end. An else after a
// block opens the next group of the same statement: an else-if chain is
// laid out in this loop, however long.
void split_rest(FmtLayout& L, int64_t end, int64_t k, int64_t ind, int64_t base) {
  for (;;) {
    const int64_t c = split_inside(L, k, ind, base);
    const int64_t t = tok_of(L, k);
    const int64_t outer = tx(L, t) == "{" ? base : ind;
    if (tx(L, t) == "{" && c + 1 < end && tx(L, tok_of(L, c + 1)) == "else") {
      const int64_t b = first_block(L, c, end);
      if (b >= 0) {
        place(L, c, b + 1, outer, 0, base);
        ind = at(L.out_indent, L.outs() - 1);
        k = b;
        continue;
      }
    }
    place(L, c, end, outer, 0, base);
    return;
  }
}

// The lines inside the group opened at k; returns where it closes.
int64_t split_inside(FmtLayout& L, int64_t k, int64_t ind, int64_t base) {
  const int64_t t = tok_of(L, k);
  const int64_t c = k + (at(L.tok_match, t) - t);
  const bool block = tx(L, t) == "{";
  const int64_t outer = block ? base : ind;
  const int64_t content = outer + 4;
  if (c > k + 1) {
    std::vector<int64_t> sp;
    int64_t n = 0;
    for (int64_t j = k + 1; j < c; j++) {
      std::string_view s = tx(L, tok_of(L, j));
      if (is_opener(s) && n == 0) {
        // A group at the top holds no split point: on to its closer.
        const int64_t t = tok_of(L, j), m = at(L.tok_match, t);
        if (m > t && j + (m - t) < c) {
          j += m - t;
          s = tx(L, tok_of(L, j));
          n = 1;
        } else {
          n++;
          continue;
        }
      }
      if (is_opener(s)) {
        n++;
      } else if (is_closer(s)) {
        n--;
        if (block && n == 0 && s == "}" && j != c - 1) {
          const int64_t nt = tok_of(L, j + 1);
          if (fmt_is_word(L, nt) && tx(L, nt) != "else") sp.push_back(j);
        }
      } else if (n == 0 && (s == "," || s == ";") && j != c - 1) {
        sp.push_back(j);
      }
    }
    sp.push_back(c - 1);
    int64_t u = k + 1;
    if (block) {
      int64_t prev = -1;
      for (int64_t w : sp) {
        const int64_t kind = stmt_kind(L, u, w + 1);
        const int64_t b = prev >= 0 && blank_before(kind, prev) ? 1 : 0;
        place(L, u, w + 1, content, b, content);
        prev = kind;
        u = w + 1;
      }
    } else {
      size_t idx = 0;
      while (idx < sp.size()) {
        idx = fill_to(L, u, sp, idx, content);
        place(L, u, sp[idx] + 1, content, 0, content);
        u = sp[idx] + 1;
        idx++;
      }
    }
  }
  return c;
}

// ---- writing ---------------------------------------------------------------------

int64_t fmt_size(const FmtLayout& L) {
  int64_t size = 0;
  for (int64_t o = 0; o < L.outs(); o++) {
    if (at(L.out_blank, o) > 0 && o > 0) size++;
    size += std::max<int32_t>(0, at(L.out_indent, o)) + 1;
    const int64_t first = at(L.out_first, o), end = at(L.out_end, o);
    for (int64_t i = first; i < end; i++) {
      if (i > first) size += std::max<int32_t>(0, at(L.item_space, i));
      size += static_cast<int64_t>(item_text(L, i).size());
    }
  }
  return size;
}

std::string fmt_emit(const FmtLayout& L) {
  std::string out;
  out.reserve(static_cast<size_t>(fmt_size(L)));
  for (int64_t o = 0; o < L.outs(); o++) {
    if (at(L.out_blank, o) > 0 && !out.empty()) out += '\n';
    out.append(static_cast<size_t>(std::max<int32_t>(0, at(L.out_indent, o))), ' ');
    const int64_t first = at(L.out_first, o), end = at(L.out_end, o);
    for (int64_t i = first; i < end; i++) {
      if (i > first) out.append(static_cast<size_t>(std::max<int32_t>(0, at(L.item_space, i))), ' ');
      out += item_text(L, i);
    }
    out += '\n';
  }
  return out;
}

}  // namespace kvc::fmt
