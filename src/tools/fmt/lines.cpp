// The input lines: their indentation (four spaces per open block, the
// closer at its opener's indent, continuation lines at least four deeper
// than their statement), the blank lines kept and added between them, and
// the comment lines that continue a trailing comment above them.
#include <algorithm>

#include "tools/fmt/layout.h"

namespace kvc::fmt {

namespace {

// Works out the indent of input lines, which blank lines separate them, and which comment lines
// belong to a trailing comment above. indent_lines comes first: it replays the brackets on a stack
// of Open records and leaves the indents, statement links and bracket columns the later passes
// read. mark_aligned needs those indents, and blank_lines respects the continuation marks it sets.
// align_comments works on output lines instead, so it has to wait until placement has filled them.
// indent_lines and blank_lines append to their line arrays, so they run once per layout.
struct Open {
  // The input line of the opener, and the indent its closer returns to; a block's content stands
  // at base + 4.
  int64_t line, base;
  bool block;
  // The statement line in force when the bracket opened, restored at its closer so that what
  // follows continues the outer statement.
  int64_t saved_stmt;
  bool brace;
  // The latest statement line directly inside this brace, -1 before the first; it becomes
  // line_prev_stmt of the next.
  int64_t last_stmt;
};

bool stmt_break(std::string_view t) {
  return t == ";" || t == "{" || t == "}" || t == "," || t == "(" || t == "[";
}

}  // namespace

void indent_lines(FmtLayout& L) {
  const int64_t n = L.lines(), k = L.tok_count;
  L.tok_line.assign(static_cast<size_t>(k), -1);
  L.open_inner.assign(static_cast<size_t>(k), -1);
  L.open_close.assign(static_cast<size_t>(k), -1);
  for (I32* v : {&L.line_indent, &L.line_prev_stmt, &L.line_base}) v->reserve(static_cast<size_t>(n));
  for (U8* v : {&L.line_top, &L.line_comment, &L.line_stmt}) v->reserve(static_cast<size_t>(n));
  std::vector<Open> st;
  // cur is the line where the current statement began, last_top the latest statement outside
  // brackets, and prev_last the last token before this line, with comment lines passed over.
  int64_t cur = -1, last_top = -1, prev_last = -1;
  bool attr = false;
  for (int64_t i = 0; i < n; i++) {
    L.line_indent.push_back(0);
    L.line_top.push_back(0);
    L.line_stmt.push_back(0);
    L.line_prev_stmt.push_back(-1);
    L.line_base.push_back(0);
    const int64_t Q = first_tok(L, i);
    L.line_comment.push_back(Q < 0 ? 1 : 0);
    const size_t U = st.size();
    bool starts = st.empty() ? true : st.back().block;
    // A line in a block still continues the statement above unless that one ended: after `x = a +`
    // the next line is a continuation.
    if (starts && !(prev_last < 0 || stmt_break(tx(L, prev_last)) || attr)) starts = false;
    const bool q_closer = Q >= 0 && is_closer(tx(L, Q));
    int64_t indent;
    if (q_closer && at(L.tok_match, Q) >= 0) {
      indent = st.empty() ? 0 : st.back().base;
    } else if (Q >= 0 && !starts && tx(L, Q) == "{" && cur >= 0) {
      // A `{` alone on a continuation line goes back to the indent of its statement.
      indent = at(L.line_indent, cur);
    } else if (starts) {
      indent = st.empty() ? 0 : st.back().base + 4;
      if (Q >= 0) {
        if (st.empty()) {
          at(L.line_top, i) = 1;
          at(L.line_stmt, i) = 1;
          at(L.line_prev_stmt, i) = static_cast<int32_t>(last_top);
          // Lines directly inside a brace are linked as statements. Those in a `(` or `[` block
          // still become cur but get no link, so blank_lines adds no blank lines between
          // arguments.
          last_top = i;
        } else if (st.back().brace) {
          at(L.line_stmt, i) = 1;
          at(L.line_prev_stmt, i) = static_cast<int32_t>(st.back().last_stmt);
          st.back().last_stmt = i;
        }
        cur = i;
      }
    } else {
      // A continuation hangs from its statement, or from the line of the open bracket if that is
      // later. The input offset is kept but is at least 4: with the reference moved from column 2
      // to 4, a line at column 12 goes to 14, and one at column 4 goes to 8.
      int64_t h = (st.empty() || st.back().block) ? cur : std::max(st.back().line, cur);
      if (h < 0) indent = at(L.line_col, i);
      else indent = at(L.line_indent, h) + std::max<int64_t>(4, at(L.line_col, i) - at(L.line_col, h));
    }
    at(L.line_indent, i) = static_cast<int32_t>(indent);
    // line_base is where a brace opened by splitting this line returns to: for a continuation, the
    // indent of its statement rather than its own.
    at(L.line_base, i) = static_cast<int32_t>(
        (Q < 0 || starts || q_closer || cur < 0) ? indent : at(L.line_indent, cur));
    if (Q < 0) continue;
    const int64_t N = last_tok(L, i);
    bool leading = q_closer;
    for (int64_t it = at(L.line_first, i); it < at(L.line_end, i); it++) {
      const int64_t Y = at(L.item_tok, it);
      if (Y < 0) continue;
      at(L.tok_line, Y) = static_cast<int32_t>(i);
      std::string_view y = tx(L, Y);
      if (leading && !is_closer(y)) {
        leading = false;
        // After the leading closers cur is the outer statement again, so in `} else {` the base is
        // that of the line with the `if`.
        if (cur >= 0) at(L.line_base, i) = at(L.line_indent, cur);
      }
      if (is_opener(y)) {
        const bool brace = y == "{";
        // A brace hangs from its statement even when it opens on a continuation line, so its body
        // does not inherit the deeper indent of a wrapped condition.
        int64_t base = brace && cur >= 0 ? at(L.line_indent, cur) : indent;
        const bool block = Y == N || brace;
        st.push_back(Open{i, base, block, cur, brace, -1});
        at(L.open_close, Y) = static_cast<int32_t>(base);
        if (block) at(L.open_inner, Y) = static_cast<int32_t>(base + 4);
      } else if (is_closer(y) && at(L.tok_match, Y) >= 0 && !st.empty()) {
        cur = st.back().saved_stmt;
        st.pop_back();
      }
    }
    // An attribute closed on its own line ends in `]`, which is not a statement break; this flag
    // lets the next line start a statement anyway.
    attr = cur == i && tx(L, Q) == "#" && st.size() == U;
    prev_last = N;
  }
}

// ---- blank lines ----------------------------------------------------------------

bool is_fn_decl(const FmtLayout& L, int64_t line) {
  // After `extern`, parentheses and a string may precede `fn`, and the line counts only if it ends
  // in a brace. `extern "C" fn f();` is therefore not treated as a function.
  bool ext = false;
  for (int64_t it = at(L.line_first, line); it < at(L.line_end, line); it++) {
    const int64_t t = at(L.item_tok, it);
    if (t < 0) continue;
    std::string_view s = tx(L, t);
    if (s == "export" || s == "pure" || s == "async" || s == "work" || s == "task" ||
        s == "public" || s == "static")
      continue;
    if (s == "extern") {
      ext = true;
      continue;
    }
    if (ext && (s == "(" || s == ")" || (!s.empty() && s[0] == '"'))) continue;
    if (s != "fn") return false;
    if (!ext) return true;
    std::string_view last = tx(L, last_tok(L, line));
    return last == "{" || last == "}";
  }
  return false;
}

namespace {

// Looks for `=>` at the starting depth before a `;`, a `,` or the enclosing closer. It tells a
// `let` pattern of an arm from a declaration; the arrows inside `let x = match (y) { ... };` are
// one level deeper and do not count.
bool arm(const FmtLayout& L, int64_t t) {
  int64_t depth = 0;
  for (; t < L.tok_count; t++) {
    std::string_view s = tx(L, t);
    if (is_opener(s)) depth++;
    else if (is_closer(s)) {
      if (depth == 0) return false;
      depth--;
    } else if (depth == 0 && (s == ";" || s == ",")) return false;
    else if (depth == 0 && s == "=>") return true;
  }
  return false;
}

bool attr_line(const FmtLayout& L, int64_t line) {
  int64_t q = first_tok(L, line);
  return q >= 0 && tx(L, q) == "#";
}

// The top of the group of comment and attribute lines directly above the
// line: no higher than `lowest`; a continuation comment ends the walk
// when `stop_at_cont`.
int64_t group_top(const FmtLayout& L, int64_t i, int64_t lowest, bool stop_at_cont) {
  int64_t cur = i;
  while (cur > 0 && at(L.line_blank_in, cur) == 0) {
    const int64_t up = cur - 1;
    if (up < lowest) break;
    if (at(L.line_comment, up)) {
      // A continuation comment belongs to the statement above, so the blank line has to go below
      // it.
      if (stop_at_cont && at(L.item_cont, at(L.line_first, up))) break;
      cur = up;
    } else if (attr_line(L, up)) {
      cur = up;
    } else {
      break;
    }
  }
  return cur;
}

}  // namespace

// Returns 1 for a loop, 2 for a `let` or `var` declaration and 0 for the rest, judged by the first
// token after the modifiers.
int64_t stmt_kind(const FmtLayout& L, int64_t first, int64_t end) {
  for (int64_t it = first; it < end; it++) {
    const int64_t t = at(L.item_tok, it);
    if (t < 0) continue;
    std::string_view s = tx(L, t);
    if (s == "export" || s == "public" || s == "static") continue;
    if (s == "for" || s == "while") return 1;
    if ((s == "let" || s == "var") && !arm(L, t)) return 2;
    return 0;
  }
  return 0;
}

// A loop is set off from what precedes it, and a run of declarations from what follows: kinds 2,
// 2, 0 get a blank line only before the 0.
bool blank_before(int64_t kind, int64_t prev) { return kind == 1 || (prev == 2 && kind != 2); }

void blank_lines(FmtLayout& L) {
  const int64_t n = L.lines();
  L.line_blank_out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) {
    // This first loop caps and removes blank lines; the two after it only add, so they must come
    // later.
    int64_t v = i == 0 ? 0 : std::min<int64_t>(at(L.line_blank_in, i), 1);
    if (i > 0) {
      int64_t p = last_tok(L, i - 1);
      if (p >= 0 && tx(L, p) == "{" && at(L.tok_match, p) >= 0) v = 0;
    }
    int64_t q = first_tok(L, i);
    if (q >= 0 && is_closer(tx(L, q)) && at(L.tok_match, q) >= 0) v = 0;
    L.line_blank_out.push_back(static_cast<int32_t>(v));
  }
  bool seen = false, was_fn = false;
  for (int64_t i = 0; i < n; i++) {
    // Attribute lines are passed over because group_top places the blank line above them, together
    // with the comments of the function.
    if (!at(L.line_top, i) || attr_line(L, i)) continue;
    const bool fn = is_fn_decl(L, i);
    const int64_t top = group_top(L, i, 0, false);
    if (seen && (fn || was_fn) && top != 0) at(L.line_blank_out, top) = 1;
    seen = true;
    was_fn = fn;
  }
  for (int64_t i = 0; i < n; i++) {
    if (!at(L.line_stmt, i)) continue;
    const int64_t p = at(L.line_prev_stmt, i);
    if (p < 0) continue;
    const int64_t pk = stmt_kind(L, at(L.line_first, p), at(L.line_end, p));
    const int64_t kk = stmt_kind(L, at(L.line_first, i), at(L.line_end, i));
    if (!blank_before(kk, pk)) continue;
    at(L.line_blank_out, group_top(L, i, p + 1, true)) = 1;
  }
}

// ---- trailing-comment alignment ----------------------------------------------------

int64_t col_of(std::string_view text, int64_t off) {
  // Counts characters, not bytes, so comments below text with accents still compare by column.
  int64_t s = off;
  while (s > 0 && text[static_cast<size_t>(s - 1)] != '\n') s--;
  return width_of(text, s, off);
}

// Runs downwards because a comment alone on its line passes the mark on only if it was marked
// itself.
void mark_aligned(FmtLayout& L) {
  for (int64_t i = 1; i < L.lines(); i++) {
    if (!at(L.line_comment, i) || at(L.line_blank_in, i) != 0) continue;
    const int64_t c = at(L.line_end, i - 1) - 1;
    if (at(L.item_tok, c) >= 0) continue;
    if (c == at(L.line_first, i - 1) && !at(L.item_cont, c)) continue;
    const int64_t first = at(L.line_first, i);
    const int64_t ci = col_of(L.text, at(L.item_start, first));
    const int64_t cc = col_of(L.text, at(L.item_start, c));
    // Either the comment stood in the same input column as the one above, or it stood deeper than
    // its own indent would put it.
    if (ci == cc || ci > at(L.line_indent, i)) at(L.item_cont, first) = 1;
  }
}

void align_comments(FmtLayout& L) {
  // The output column of the comment above, or -1 when there is none to align with.
  int64_t a = -1;
  for (int64_t o = 0; o < L.outs(); o++) {
    const int64_t first = at(L.out_first, o), end = at(L.out_end, o);
    if (end - first == 1 && at(L.item_tok, first) < 0 && at(L.item_cont, first) && a != -1 &&
        at(L.out_blank, o) == 0)
      at(L.out_indent, o) = static_cast<int32_t>(a);
    if (end > first && at(L.item_tok, end - 1) < 0) {
      if (end - first == 1 && !at(L.item_cont, first)) {
        a = -1;
      } else {
        a = at(L.out_indent, o);
        // Adds the widths up to the comment and the spaces after them: indent 4, a name of 6, a
        // tight `;` and a comment after 2 blanks give 4 + 6 + 0 + 1 + 2 = 13. For a lone
        // continuation comment the loop is empty, so the column carries on to the next line.
        for (int64_t it = first; it < end - 1; it++) a += at(L.item_width, it) + at(L.item_space, it + 1);
      }
    } else {
      a = -1;
    }
  }
}

}  // namespace kvc::fmt
