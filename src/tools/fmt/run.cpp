// One text to its formatted text: formatting runs repeated until the text
// settles, each run checking that its output lexes to its input's tokens.
// A failure travels in the run's FmtFail record and ends as the result's
// error; the lexer's diagnostics are turned into one in fmt_text alone.
#include "syntax/diag.h"
#include "syntax/intern.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "tools/fmt/fmt.h"
#include "tools/fmt/layout.h"

namespace kvc {

namespace fmt {

namespace {

// Whether b holds a's tokens: the same number, and at every index the
// same kind and text. a's kinds are taken from a_kinds, its kinds as
// lexed (before interning turned identifiers into keywords).
template <class Kinds>
bool same_tokens(const TokenStream& a, const Kinds& a_kinds, const TokenStream& b) {
  const int64_t n = tok_total(a);
  if (n != tok_total(b)) return false;
  for (int64_t i = 0; i < n; i++)
    if (static_cast<int64_t>(a_kinds[static_cast<size_t>(i)]) != tk_kind(b, i) ||
        tk_text(a, i) != tk_text(b, i))
      return false;
  return true;
}

// Whether cleaning kept every literal's value and every other token's
// text. Only asked when the text before cleaning lexes.
bool same_literals(const TokenStream& a, const TokenStream& b) {
  const int64_t n = tok_total(a);
  if (n != tok_total(b)) return false;
  for (int64_t i = 0; i < n; i++) {
    const int64_t k = tk_kind(a, i);
    if (k != tk_kind(b, i)) return false;
    if (k == G_T_STR) {
      if (token_string(a, i) != token_string(b, i)) return false;
    } else if (k == G_T_CHAR) {
      if (a.vals[static_cast<size_t>(i)] != b.vals[static_cast<size_t>(i)]) return false;
    } else if (k != G_T_ISTR) {
      if (tk_text(a, i) != tk_text(b, i)) return false;
    }
  }
  return a.part_kinds == b.part_kinds && a.part_texts == b.part_texts;
}

// Throws the parser's diagnostic when the text does not parse.
void parses_or_throws(const std::string& text) {
  Interner names = interner_new();
  intern_keywords(names);
  ParserState ps = parser_new(std::move(names), nullptr);
  parser_set_text(ps, SourceText(text), -1);
  parse_file(ps);
}

constexpr const char* kChanged =
    "kvc fmt would change the tokens: a bug of kvc fmt (the file is left as it is)";

// One formatting run. `lexed` may hold the stream of `text` (the previous
// run lexed its output for the check): it is used when cleaning changes
// nothing, and replaced by the stream of this run's output.
std::string fmt_once(const std::string& text, FmtFail& f, TokenStream& lexed, bool& have_lexed) {
  f.runs++;
  std::string cleaned = clean(text, f);
  if (f.set()) return "";
  // Cleaning must keep every literal's value: when the text lexed before
  // cleaning, the cleaned text must lex to the same literals.
  bool before_lexes = false;
  TokenStream before;
  if (cleaned != text) {
    try {
      before = lex(text, -1);
      before_lexes = true;
    } catch (const Diagnostic&) {
    }
  }
  TokenStream cs;
  if (have_lexed && cleaned == text) {
    cs = std::move(lexed);
  } else {
    try {
      cs = lex(cleaned, -1);
    } catch (const Diagnostic&) {
      if (!before_lexes) throw;
    }
  }
  have_lexed = false;
  if (before_lexes) {
    if (tok_total(cs) == 0 || !same_literals(before, cs)) {
      f.fail("kvc fmt would change a literal cleaning the text: a bug of kvc fmt (the file is "
             "left as it is)",
             "E0099", 0);
      return "";
    }
  }
  std::string hoisted = hoist_imports(cleaned, cs, f);
  if (f.set()) return "";
  const bool moved = hoisted != cleaned;
  // Imports are moved only in a file that parses: in one that does not,
  // what looks like an import may be the start of something else (a block
  // would move above the file's first comment), so the file is left as it
  // is and its syntax error is the answer.
  if (moved) parses_or_throws(cleaned);
  cleaned.clear();
  FmtLayout L;
  L.tokens = moved ? lex(hoisted, -1) : std::move(cs);
  const auto lexed_kinds = L.tokens.kinds;  // the token check compares kinds as lexed
  L.text = std::move(hoisted);
  Interner names = interner_new();
  intern_keywords(names);
  intern_tokens(L.tokens, names, 0);
  L.tok_count = tok_before_eof(L.tokens);
  build_items(L, f);
  if (f.set()) return "";
  mark_generics(L);
  if (L.lines() == 0) return "";
  indent_lines(L);
  mark_aligned(L);
  space_items(L);
  blank_lines(L);
  index_items(L);
  for (int64_t i = 0; i < L.lines() && !L.too_large; i++)
    place(L, at(L.line_first, i), at(L.line_end, i), at(L.line_indent, i),
          at(L.line_blank_out, i), at(L.line_base, i));
  if (!L.too_large) align_comments(L);
  // Deep indentation makes the text grow with nesting depth times lines:
  // a text too large to write is refused before it is built.
  if (L.too_large || fmt_size(L) > G_MAX_OUTPUT) {
    f.fail("the formatted text would be larger than 64 MiB, the most kvc fmt writes (the file is "
           "left as it is)",
           "E0006", 0);
    return "";
  }
  std::string out = fmt_emit(L);

  f.checking = true;
  TokenStream out_ts = lex(out, -1);
  f.checking = false;
  if (!same_tokens(L.tokens, lexed_kinds, out_ts)) {
    f.fail(kChanged, "E0099", 0);
    return "";
  }
  lexed = std::move(out_ts);
  have_lexed = true;
  return out;
}

std::string fmt_lexed(const std::string& text, FmtFail& f) {
  TokenStream lexed;
  bool have_lexed = false;
  std::string t = fmt_once(text, f, lexed, have_lexed);
  for (int run = 0; run < 4; run++) {
    if (f.set()) return "";
    std::string u = fmt_once(t, f, lexed, have_lexed);
    if (f.set()) return "";
    if (u == t) return t;
    t = std::move(u);
  }
  f.fail("kvc fmt does not settle on a layout for this file: a bug of kvc fmt (the file is left "
         "as it is)",
         "E0099", 0);
  return "";
}

}  // namespace

}  // namespace fmt

FmtResult fmt_text(const std::string& text) {
  fmt::FmtFail f;
  FmtResult r;
  try {
    r.text = fmt::fmt_lexed(text, f);
  } catch (const Diagnostic& d) {
    if (f.checking) {
      f.fail("kvc fmt made text that does not lex (" + d.message + "): a bug of kvc fmt", "E0099",
             d.line);
    } else {
      f.fail(d.message, d.code, d.line);
    }
    r.text.clear();
  }
  r.runs = f.runs;
  if (f.set()) {
    r.text.clear();
    r.err = f.err;
    r.code = f.code;
    r.line = f.line;
  }
  return r;
}

}  // namespace kvc
