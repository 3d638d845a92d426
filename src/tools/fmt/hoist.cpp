// Import hoisting: every top-level import that is not one of the file's
// leading imports moves, with the line comments directly above it and a
// line comment behind it, to the end of the leading imports (or above the
// file's first code when there are none). The moved text is checked token
// by token: its tokens must be the input's with the moved imports' tokens
// taken to the insertion point.
#include "syntax/lexer.h"
#include "tools/fmt/layout.h"

namespace kvc::fmt {

namespace {

int64_t fmt_line_start(std::string_view s, int64_t pos) {
  while (pos > 0 && s[static_cast<size_t>(pos - 1)] != '\n') pos--;
  return pos;
}

int64_t fmt_line_end(std::string_view s, int64_t pos) {
  const int64_t n = static_cast<int64_t>(s.size());
  while (pos < n && s[static_cast<size_t>(pos)] != '\n') pos++;
  return pos;
}

// Only spaces from `from` up to `to`, or spaces and then a "//" that lies
// wholly before `to`.
bool rest_blank(std::string_view s, int64_t from, int64_t to) {
  int64_t i = from;
  while (i < to && s[static_cast<size_t>(i)] == ' ') i++;
  if (i >= to) return true;
  return i + 1 < to && s[static_cast<size_t>(i)] == '/' && s[static_cast<size_t>(i + 1)] == '/';
}

bool only_spaces(std::string_view s, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; i++)
    if (s[static_cast<size_t>(i)] != ' ') return false;
  return true;
}

// The start of the run of comment lines directly above the line at `start`.
int64_t comments_above(std::string_view s, int64_t start) {
  int64_t cur = start;
  while (cur > 0) {
    int64_t prev = fmt_line_start(s, cur - 1);
    int64_t end = cur - 1;  // the line feed that ends the line above
    int64_t i = prev;
    while (i < end && s[static_cast<size_t>(i)] == ' ') i++;
    if (!(i + 1 < end && s[static_cast<size_t>(i)] == '/' && s[static_cast<size_t>(i + 1)] == '/'))
      break;
    cur = prev;
  }
  return cur;
}

bool bracket_open(std::string_view t) { return t == "(" || t == "[" || t == "{"; }
bool bracket_close(std::string_view t) { return t == ")" || t == "]" || t == "}"; }

}  // namespace

std::string hoist_imports(const std::string& text, const TokenStream& ts, FmtFail& f) {
  const std::string_view s(text);
  const int64_t k = tok_before_eof(ts);
  std::vector<int64_t> imp_first, imp_last;
  int64_t depth = 0;
  for (int64_t i = 0; i < k; i++) {
    std::string_view t = tk_text(ts, i);
    if (bracket_open(t)) depth++;
    else if (bracket_close(t)) depth--;
    else if (depth == 0 && t == "import") {
      int64_t d = 0, j = i;
      for (; j < k; j++) {
        std::string_view u = tk_text(ts, j);
        if (bracket_open(u)) d++;
        else if (bracket_close(u)) d--;
        else if (d == 0 && u == ";") break;
      }
      if (j >= k) break;
      imp_first.push_back(i);
      imp_last.push_back(j);
      i = j;
    }
  }
  const int64_t m = static_cast<int64_t>(imp_first.size());
  int64_t g = 0;
  while (g < m && imp_first[static_cast<size_t>(g)] == (g == 0 ? 0 : imp_last[static_cast<size_t>(g - 1)] + 1))
    g++;
  if (g == m) return text;

  // The byte range of every moved import.
  std::vector<int64_t> from, to;
  for (int64_t x = g; x < m; x++) {
    int64_t a = tk_start(ts, imp_first[static_cast<size_t>(x)]);
    int64_t ls = fmt_line_start(s, a);
    int64_t start = only_spaces(s, ls, a) ? comments_above(s, ls) : a;
    int64_t semi_end = tk_end(ts, imp_last[static_cast<size_t>(x)]);
    int64_t le = fmt_line_end(s, semi_end);
    int64_t end = rest_blank(s, semi_end, le) ? le : semi_end;
    from.push_back(start);
    to.push_back(end);
  }

  // Where the imports go, and the block put there.
  int64_t ins;
  std::string block;
  if (g >= 1) {
    int64_t semi_end = tk_end(ts, imp_last[static_cast<size_t>(g - 1)]);
    int64_t le = fmt_line_end(s, semi_end);
    ins = rest_blank(s, semi_end, le) ? le : semi_end;
    for (size_t x = 0; x < from.size(); x++) {
      block += '\n';
      block.append(s.substr(static_cast<size_t>(from[x]), static_cast<size_t>(to[x] - from[x])));
    }
  } else {
    int64_t a = tk_start(ts, 0);
    int64_t ls = fmt_line_start(s, a);
    ins = only_spaces(s, ls, a) ? comments_above(s, ls) : a;
    for (size_t x = 0; x < from.size(); x++) {
      block.append(s.substr(static_cast<size_t>(from[x]), static_cast<size_t>(to[x] - from[x])));
      block += '\n';
    }
    block += '\n';
  }

  std::string out;
  out.reserve(text.size() + block.size());
  out.append(s.substr(0, static_cast<size_t>(ins)));
  out += block;
  int64_t pos = ins;
  for (size_t x = 0; x < from.size(); x++) {
    if (from[x] < pos) continue;  // cannot happen: moved ranges follow the insertion point
    out.append(s.substr(static_cast<size_t>(pos), static_cast<size_t>(from[x] - pos)));
    pos = to[x];
    bool line_begin = from[x] == 0 || s[static_cast<size_t>(from[x] - 1)] == '\n';
    if (line_begin && pos < static_cast<int64_t>(s.size()) && s[static_cast<size_t>(pos)] == '\n')
      pos++;
  }
  out.append(s.substr(static_cast<size_t>(pos)));

  // The tokens expected in the new text: the input's, with the moved
  // imports' tokens taken to the insertion point.
  std::vector<int64_t> order;
  order.reserve(static_cast<size_t>(k));
  std::vector<uint8_t> moved(static_cast<size_t>(k), 0);
  for (int64_t x = g; x < m; x++)
    for (int64_t t = imp_first[static_cast<size_t>(x)]; t <= imp_last[static_cast<size_t>(x)]; t++)
      moved[static_cast<size_t>(t)] = 1;
  int64_t t = 0;
  for (; t < k && tk_start(ts, t) < ins; t++)
    if (!moved[static_cast<size_t>(t)]) order.push_back(t);
  for (int64_t x = g; x < m; x++)
    for (int64_t u = imp_first[static_cast<size_t>(x)]; u <= imp_last[static_cast<size_t>(x)]; u++)
      order.push_back(u);
  for (; t < k; t++)
    if (!moved[static_cast<size_t>(t)]) order.push_back(t);

  TokenStream nt = lex(out, -1);
  const int64_t nk = tok_before_eof(nt);
  bool same = nk == static_cast<int64_t>(order.size()) && tok_total(nt) - nk == tok_total(ts) - k;
  for (int64_t u = 0; same && u < nk; u++) {
    int64_t o = order[static_cast<size_t>(u)];
    same = tk_kind(nt, u) == tk_kind(ts, o) && tk_text(nt, u) == tk_text(ts, o);
  }
  if (!same) {
    f.fail("kvc fmt would lose tokens moving the imports: a bug of kvc fmt (the file is left as it "
           "is)",
           "E0099", 0);
    return "";
  }
  return out;
}

}  // namespace kvc::fmt
