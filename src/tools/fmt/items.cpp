// Layout items and the tests on single tokens: every token is an item and
// so is every comment between tokens; blanks and newlines are measured
// into the items and the input lines they form. Brackets are paired by
// position, and a `<` with its closer is told apart as type brackets.
// The spacing pass decides the spaces between neighbouring items.
#include <algorithm>
#include <array>
#include <string>

#include "tools/fmt/layout.h"

namespace kvc::fmt {

// Turns the tokens and the text between them into a flat run of items grouped into input lines,
// then settles how many blanks stand before an item inside its line. build_items walks the tokens
// once: scan_gap adds the comments it meets, and add_item opens a line when newlines were passed.
// mark_generics has to run before space_items, because the spacing tests read tok_generic through
// at(), which faults while that array is empty. The token tests take token indices, not item
// indices, so a comment item, whose token is -1, must be filtered out before they are called.
void index_fault(const char* what, int64_t i, size_t n) {
  internal_failure(std::string(what) + ": index " + std::to_string(i) + " out of range (size " +
                   std::to_string(n) + ")");
}

// ---- token tests --------------------------------------------------------------

std::string_view tx(const FmtLayout& L, int64_t t) {
  if (t < 0 || t >= tok_total(L.tokens)) index_fault("token", t, L.tokens.kinds.size());
  return tk_text(L.tokens, t);
}
int64_t kind_of(const FmtLayout& L, int64_t t) {
  if (t < 0 || t >= tok_total(L.tokens)) index_fault("token", t, L.tokens.kinds.size());
  return tk_kind(L.tokens, t);
}
// Kinds fall into ranges: 10 to 99 are keywords and 100 upwards operators and brackets.
// fmt_is_word starts at 1 instead, so kind 0 is neither a word nor an operator.
bool is_kw(const FmtLayout& L, int64_t t) {
  int64_t k = kind_of(L, t);
  return k >= 10 && k <= 99;
}
bool is_op(const FmtLayout& L, int64_t t) { return kind_of(L, t) >= 100; }
bool fmt_is_word(const FmtLayout& L, int64_t t) {
  int64_t k = kind_of(L, t);
  return k >= 1 && k <= 99;
}

namespace {

template <size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
  for (std::string_view x : set)
    if (x == s) return true;
  return false;
}

// Keywords that end an operand. After one of them a `-`, `*` or `&` is binary, and a following `(`
// is set tight: `u8(x)`, but `if (x)`.
constexpr std::array<std::string_view, 17> kValueKw = {
    "true", "false", "none", "void", "u8",  "i8",  "u16",  "i16",   "u32",
    "i32",  "u64",   "i64",  "f32",  "f64", "bool", "char", "string"};
// `-`, `*` and `&` are absent because they may also be unary; is_binary settles those by the token
// before.
constexpr std::array<std::string_view, 32> kBinary = {
    "=",  "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=",
    "==", "!=", "<=", ">=", "&&", "||", "<<", ">>", "->", "=>",  "+",
    "/",  "%",  "<",  ">",  "|",  "^",  "??", "+%", "-%", "*%"};
constexpr std::array<std::string_view, 25> kFusing = {
    "&&", "||", "..", "?.", "??", "::", "->", "=>", "==", "!=", "<=", ">=", "<<",
    ">>", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "+%", "-%", "*%"};
constexpr std::array<std::string_view, 13> kGenInside = {
    ",", "::", ".", "[", "]", "&", "*", "?", "<", ">", ">>", "", ""};
// What may follow the closing bracket of a type. A name is not in the list, which keeps `a<b>c` a
// pair of comparisons.
constexpr std::array<std::string_view, 12> kGenFollow = {
    ")", ",", ";", "=", "{", "}", "]", "[", "|", "?", ">", ">>"};

}  // namespace

bool value_kw(std::string_view s) { return one_of(s, kValueKw); }
bool binary_op(std::string_view s) { return one_of(s, kBinary); }
bool is_opener(std::string_view s) { return s == "(" || s == "[" || s == "{"; }
bool is_closer(std::string_view s) { return s == ")" || s == "]" || s == "}"; }

bool ends_operand(const FmtLayout& L, int64_t t) {
  // Lets is_binary and is_unary pass t - 1 for the first token, where a `-` then counts as unary.
  if (t < 0) return false;
  if (is_op(L, t)) {
    std::string_view s = tx(L, t);
    // `?` counts as the end of an operand, so the `-` in `x? - y` is binary. `}` does not.
    return s == ")" || s == "]" || s == "?";
  }
  if (is_kw(L, t)) return value_kw(tx(L, t));
  return true;
}

bool is_binary(const FmtLayout& L, int64_t t) {
  // Brackets marked by mark_generics are excluded here; otherwise the `<` of `Vec<u8>` would get
  // spaces and count as a comparison.
  if (!is_op(L, t) || at(L.tok_generic, t)) return false;
  std::string_view s = tx(L, t);
  if (binary_op(s)) return true;
  return (s == "-" || s == "*" || s == "&") && ends_operand(L, t - 1);
}

bool is_unary(const FmtLayout& L, int64_t t) {
  if (!is_op(L, t)) return false;
  std::string_view s = tx(L, t);
  if (s == "!" || s == "~") return true;
  if (s == "-" || s == "*" || s == "&") return !ends_operand(L, t - 1);
  return false;
}

// Tells whether two tokens written without a blank would read as a different token or open a
// comment. Only the last character of the first and the first of the second are paired: `<<`
// before `=` gives `<=`, which is in kFusing.
bool would_merge(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (a.back() == '/' && (b[0] == '/' || b[0] == '*')) return true;
  if (a.back() == '?' && b.size() >= 2 && b[1] == '.') return false;
  char pair[2] = {a.back(), b[0]};
  return one_of(std::string_view(pair, 2), kFusing);
}

// The blanks wanted between neighbouring tokens a and b, where g is the gap in the input. The
// first matching rule wins, so the order matters: the brace rules stand before the comma and
// parenthesis rules, which gives `{}` but `{ x }`, and `; }` keeps its blank.
int64_t spacing_rule(const FmtLayout& L, int64_t a, int64_t b, int64_t g) {
  const bool wa = fmt_is_word(L, a), wb = fmt_is_word(L, b);
  if (wa && wb) return 1;
  std::string_view A = tx(L, a), B = tx(L, b);
  const bool ga = at(L.tok_generic, a) != 0, gb = at(L.tok_generic, b) != 0;
  if (gb) return 0;
  if (ga && A == "<") return 0;
  if (A == "{") return B == "}" ? 0 : 1;
  if (B == "}") return 1;
  if (B == "," || B == ";" || B == ")" || B == "]") return 0;
  if (A == "(" || A == "[") return 0;
  if (A == "," || A == ";") return 1;
  auto tight = [](std::string_view x) {
    return x == "." || x == "?." || x == "::" || x == ".." || x == "..=";
  };
  if (tight(A) || tight(B) || A == "...") return 0;
  if (B == "?") return 0;
  if (B == ":") return 0;
  if (A == ":") return 1;
  if (A == "#") return 0;
  if (B == "{") return 1;
  if (B == "(" || B == "[") {
    // A keyword such as `if` takes a blank before `(`, while names, value keywords and `fn` do
    // not: `if (x)`, `f(x)`, `fn(x)`.
    if (!is_op(L, a)) return is_kw(L, a) && !value_kw(A) && A != "fn" ? 1 : 0;
    if (A == ")" || A == "]" || A == "?") return 0;
    if (is_unary(L, a)) return 0;
    if (is_binary(L, a)) return 1;
    return g > 0 ? 1 : 0;
  }
  // Binary tests come before unary ones. In `a * -b` the `*` is binary and yields a blank before
  // `-`, then the unary `-` binds tightly to `b`. In `return -x` the blank comes from the last
  // unary test.
  if (is_binary(L, b)) return 1;
  if (is_binary(L, a)) return 1;
  if (is_unary(L, a)) return 0;
  if (is_unary(L, b)) return 1;
  if (A == "?" && wb) return 1;
  // No rule applies, so the input decides, with a wider gap reduced to one blank.
  return g > 0 ? 1 : 0;
}

int64_t spacing(const FmtLayout& L, int64_t a, int64_t b, int64_t g) {
  int64_t r = spacing_rule(L, a, b, g);
  // Overrides a tight result that would change the tokens: two unary `&` in a row come out of the
  // rule as 0 and would read as `&&`, so they get a blank.
  if (r == 0 && ((fmt_is_word(L, a) && fmt_is_word(L, b)) || would_merge(tx(L, a), tx(L, b))))
    return 1;
  return r;
}

int64_t width_of(std::string_view text, int64_t start, int64_t end) {
  int64_t w = 0;
  for (int64_t i = start; i < end; i++) {
    unsigned char c = static_cast<unsigned char>(text[static_cast<size_t>(i)]);
    // Skips UTF-8 continuation bytes (0x80 to 0xBF), so the width is a count of code points: `é`,
    // stored as C3 A9, counts once.
    if (c < 0x80 || c > 0xBF) w++;
  }
  return w;
}

bool has_newline(std::string_view text, int64_t start, int64_t end) {
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)).find('\n') !=
         std::string_view::npos;
}

// Starts at first + 1, so the first item of a line keeps the space of 0 that add_item gave it; its
// position comes from the line's indent.
void space_items(FmtLayout& L) {
  for (int64_t ln = 0; ln < L.lines(); ln++) {
    const int64_t first = at(L.line_first, ln), end = at(L.line_end, ln);
    for (int64_t i = first + 1; i < end; i++) {
      const int64_t gap = at(L.item_gap, i);
      // A comment keeps a wider gap and gets at least one blank: gaps 0, 1 and 3 become 1, 1 and
      // 3. A token after a comment on the same line keeps at most one.
      if (at(L.item_tok, i) < 0) at(L.item_space, i) = static_cast<int32_t>(gap > 1 ? gap : 1);
      else if (at(L.item_tok, i - 1) < 0) at(L.item_space, i) = gap > 0 ? 1 : 0;
      else
        at(L.item_space, i) =
            static_cast<int32_t>(spacing(L, at(L.item_tok, i - 1), at(L.item_tok, i), gap));
    }
  }
}

// ---- building the items ----------------------------------------------------

namespace {

// What was passed since the last item: newlines, the byte offset where the current line starts,
// and blanks since the last newline or item.
struct GapState {
  int64_t newlines = 0;
  int64_t line_start = 0;
  int64_t blanks = 0;
};

// Appends one item to the per-item arrays, which must grow together to share an index. A new line
// also closes the one before it, so line_end stays one entry short until build_items closes the
// last line.
void add_item(FmtLayout& L, GapState& g, int64_t start, int64_t end, int64_t tok) {
  const int64_t n = L.items();
  if (n == 0 || g.newlines > 0) {
    if (n > 0) L.line_end.push_back(static_cast<int32_t>(n));
    L.line_first.push_back(static_cast<int32_t>(n));
    // Three newlines between items mean two blank lines. Those above the first item are dropped.
    int64_t b = g.newlines - 1;
    if (b < 0 || n == 0) b = 0;
    L.line_blank_in.push_back(static_cast<int32_t>(b));
    L.line_col.push_back(static_cast<int32_t>(start - g.line_start));
    g.newlines = 0;
  }
  L.item_tok.push_back(static_cast<int32_t>(tok));
  L.item_start.push_back(static_cast<int32_t>(start));
  L.item_end.push_back(static_cast<int32_t>(end));
  L.item_gap.push_back(static_cast<int32_t>(g.blanks));
  L.item_space.push_back(0);
  L.item_width.push_back(static_cast<int32_t>(width_of(L.text, start, end)));
  L.item_multiline.push_back(has_newline(L.text, start, end) ? 1 : 0);
  L.item_syn.push_back(-1);
  L.item_cont.push_back(0);
  g.blanks = 0;
}

void scan_gap(FmtLayout& L, GapState& g, int64_t from, int64_t to) {
  const std::string_view s(L.text);
  int64_t i = from;
  while (i < to) {
    const char c = s[static_cast<size_t>(i)];
    if (c == '\n') {
      g.newlines++;
      g.line_start = i + 1;
      g.blanks = 0;
      i++;
    } else if (c == '/' && i + 1 < to && s[static_cast<size_t>(i + 1)] == '/') {
      int64_t e = i;
      while (e < to && s[static_cast<size_t>(e)] != '\n') e++;
      // Trailing spaces are cut from the item, but the scan resumes at e, so they do not count as
      // blanks either.
      int64_t ce = e;
      while (ce > i && s[static_cast<size_t>(ce - 1)] == ' ') ce--;
      add_item(L, g, i, ce, -1);
      i = e;
    } else if (c == '/' && i + 1 < to && s[static_cast<size_t>(i + 1)] == '*') {
      int64_t e = i + 2;
      while (e + 1 < to && !(s[static_cast<size_t>(e)] == '*' && s[static_cast<size_t>(e + 1)] == '/'))
        e++;
      e = e + 1 < to ? e + 2 : to;
      add_item(L, g, i, e, -1);
      i = e;
    } else {
      g.blanks++;
      i++;
    }
  }
}

}  // namespace

void build_items(FmtLayout& L, FmtFail& f) {
  const int64_t k = L.tok_count;
  L.tok_match.assign(static_cast<size_t>(k), -1);
  L.tok_encl.assign(static_cast<size_t>(k), -1);
  L.tok_outline.assign(static_cast<size_t>(k), -1);
  // These sizes merely save reallocations; the arrays may outgrow them.
  const size_t guess = static_cast<size_t>(k) + static_cast<size_t>(k / 4) + 8;
  for (I32* v : {&L.item_tok, &L.item_start, &L.item_end, &L.item_gap, &L.item_space,
                 &L.item_width})
    v->reserve(guess);
  L.item_multiline.reserve(guess);
  L.item_cont.reserve(guess);
  L.item_syn.reserve(guess);
  const size_t lines = static_cast<size_t>(std::count(L.text.begin(), L.text.end(), '\n')) + 1;
  for (I32* v : {&L.line_first, &L.line_end, &L.line_blank_in, &L.line_col}) v->reserve(lines);
  for (I32* v : {&L.out_first, &L.out_end, &L.out_indent, &L.out_blank}) v->reserve(lines);
  GapState g;
  std::vector<int64_t> stack;
  int64_t prev_end = 0;
  for (int64_t i = 0; i < k; i++) {
    scan_gap(L, g, prev_end, tk_start(L.tokens, i));
    add_item(L, g, tk_start(L.tokens, i), tk_end(L.tokens, i), i);
    prev_end = tk_end(L.tokens, i);
    // Read before the stack changes, so an opener records the bracket around it, while a closer
    // records its own opener: in `f(a)` token 3 gets 1.
    at(L.tok_encl, i) = static_cast<int32_t>(stack.empty() ? -1 : stack.back());
    std::string_view t = tk_text(L.tokens, i);
    if (is_opener(t)) {
      stack.push_back(i);
      // The first failure is kept and the walk goes on, so the arrays are still filled to the end.
      if (static_cast<int64_t>(stack.size()) > G_MAX_NESTING && !f.set())
        f.fail("this is nested too deeply (more than 1000 levels)", "E0115",
               token_line(L.tokens, i));
    } else if (is_closer(t) && !stack.empty()) {
      // The two brackets are not compared by kind, so `(` pairs with `]`. A bracket without a
      // partner keeps -1.
      at(L.tok_match, i) = static_cast<int32_t>(stack.back());
      at(L.tok_match, stack.back()) = static_cast<int32_t>(i);
      stack.pop_back();
    }
  }
  // Comments after the last token are picked up here, before the last line is closed.
  scan_gap(L, g, prev_end, static_cast<int64_t>(L.text.size()));
  if (L.line_end.size() < L.line_first.size()) L.line_end.push_back(static_cast<int32_t>(L.items()));
}

// ---- type brackets ------------------------------------------------------------

namespace {

bool gen_inside(const FmtLayout& L, int64_t t) {
  if (kind_of(L, t) == G_T_IDENT || is_kw(L, t)) return true;
  std::string_view s = tx(L, t);
  return !s.empty() && one_of(s, kGenInside);
}

}  // namespace

// Marks the brackets of a `<` group when its surroundings look like a type: a name or keyword
// directly before it, no blank after `<` or before the closer, and a fitting token behind.
void mark_generics(FmtLayout& L) {
  const int64_t k = L.tok_count;
  L.tok_generic.assign(static_cast<size_t>(k), 0);
  for (int64_t i = 1; i + 1 < k; i++) {
    if (at(L.tok_generic, i) || tx(L, i) != "<") continue;
    int64_t pk = kind_of(L, i - 1);
    if (!(pk == G_T_IDENT || (pk >= 10 && pk <= 99))) continue;
    if (tk_end(L.tokens, i - 1) != tk_start(L.tokens, i) ||
        tk_end(L.tokens, i) != tk_start(L.tokens, i + 1))
      continue;
    int64_t depth = 1, j = i + 1;
    // The 64-token limit bounds the work for one `<`. In `Map<K, Vec<V>>` the depth goes 1, 2, and
    // `>>` takes it to 0; a lone `<` met by `>>` ends at -1 and is rejected below.
    while (j < k && j - i < 64 && depth > 0 && gen_inside(L, j)) {
      std::string_view s = tx(L, j);
      if (s == "<") depth++;
      else if (s == ">") depth--;
      else if (s == ">>") depth -= 2;
      if (depth > 0) j++;
    }
    if (depth != 0 || j >= k) continue;
    if (tk_end(L.tokens, j - 1) != tk_start(L.tokens, j)) continue;
    if (j + 1 < k && !one_of(tx(L, j + 1), kGenFollow)) continue;
    // Nested brackets are marked along with the outer pair, so the outer loop skips them later.
    for (int64_t u = i; u <= j; u++) {
      std::string_view s = tx(L, u);
      if (s == "<" || s == ">" || s == ">>") at(L.tok_generic, u) = 1;
    }
  }
}

// Returns -1 for a line made of comments alone, which callers use to recognise such lines.
int64_t first_tok(const FmtLayout& L, int64_t line) {
  for (int64_t i = at(L.line_first, line); i < at(L.line_end, line); i++)
    if (at(L.item_tok, i) >= 0) return at(L.item_tok, i);
  return -1;
}

int64_t last_tok(const FmtLayout& L, int64_t line) {
  for (int64_t i = at(L.line_end, line) - 1; i >= at(L.line_first, line); i--)
    if (at(L.item_tok, i) >= 0) return at(L.item_tok, i);
  return -1;
}

}  // namespace kvc::fmt
