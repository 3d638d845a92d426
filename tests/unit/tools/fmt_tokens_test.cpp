// The formatter's tests on single tokens: type brackets, fusing pairs,
// unary and binary operators.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/files.h"
#include "syntax/diag.h"
#include "syntax/intern.h"
#include "syntax/lexer.h"
#include "tools/fmt/fmt.h"
#include "tools/fmt/layout.h"

namespace kvc::fmt {
namespace {

// A layout with its items and type brackets, as a run builds it.
FmtLayout layout_of(const std::string& text) {
  FmtLayout L;
  L.text = text;
  L.tokens = lex(text, -1);
  Interner in = interner_new();
  intern_keywords(in);
  intern_tokens(L.tokens, in, 0);
  L.tok_count = tok_before_eof(L.tokens);
  FmtFail f;
  build_items(L, f);
  mark_generics(L);
  return L;
}

int64_t tok_at(const FmtLayout& L, std::string_view text, int nth = 0) {
  for (int64_t i = 0; i < L.tok_count; i++)
    if (tx(L, i) == text && nth-- == 0) return i;
  ADD_FAILURE() << "no token " << text;
  return 0;
}

TEST(FmtItems, MarkGenerics) {
  struct C {
    std::string text;
    bool marked;
  } cases[] = {
      {"List<Map<K, V>>;", true},
      {"x<y;", false},
      {"Pair<T, 4>;", false},
      {"a<b>c;", false},
      {"Vec<T> x;", false},
  };
  for (const C& c : cases) {
    FmtLayout L = layout_of(c.text);
    int marks = 0;
    for (int64_t i = 0; i < L.tok_count; i++) marks += at(L.tok_generic, i);
    EXPECT_EQ(marks > 0, c.marked) << c.text;
    if (c.marked) {
      EXPECT_EQ(marks, 3) << c.text;  // both "<" and the closing ">>"
    }
  }
  // A closer 64 tokens away is too far; 63 is not.
  auto far = [](int n) {
    std::string s = "V<a";
    for (int i = 1; i < n; i++) s += ",a";
    return s + ">;";
  };
  FmtLayout near = layout_of(far(31));  // 61 tokens inside
  EXPECT_EQ(at(near.tok_generic, 1), 1);
  FmtLayout away = layout_of(far(32));  // the closer 64 tokens past the "<"
  EXPECT_EQ(at(away.tok_generic, 1), 0);
}

TEST(FmtItems, ItemsLinesAndBracketPairs) {
  FmtLayout L = layout_of("x = 1;  // note\n\n\n\nf ( a [ 1 ) ];\n/* two\nlines */ y;\n");
  ASSERT_EQ(L.lines(), 3);
  EXPECT_EQ(at(L.line_end, 0) - at(L.line_first, 0), 5);  // four tokens and the comment
  EXPECT_EQ(at(L.item_tok, 4), -1);
  EXPECT_EQ(at(L.item_gap, 4), 2);
  EXPECT_EQ(item_text(L, 4), "// note");
  EXPECT_EQ(at(L.line_blank_in, 1), 3);
  // Brackets pair by position, whatever their kinds.
  const int64_t open_paren = tok_at(L, "("), open_sq = tok_at(L, "[");
  EXPECT_EQ(tx(L, at(L.tok_match, open_paren)), "]");
  EXPECT_EQ(tx(L, at(L.tok_match, open_sq)), ")");
  // A block comment over two lines is one item, and the line after it
  // begins only where a newline follows it.
  EXPECT_EQ(at(L.item_multiline, at(L.line_first, 2)), 1);
  EXPECT_EQ(at(L.line_end, 2) - at(L.line_first, 2), 3);
  EXPECT_EQ(at(L.line_end, 2), L.items());
}

TEST(FmtItems, IndentationMarksStatementsAndBlocks) {
  FmtLayout L = layout_of("#test\nfn f(a: i64,\n        b: i64) {\nlet x = match a {\n1 => b,\n2 => a,\n};\n}\n");
  indent_lines(L);
  const int32_t indents[] = {0, 0, 8, 4, 8, 8, 4, 0};
  for (int64_t i = 0; i < L.lines(); i++) EXPECT_EQ(at(L.line_indent, i), indents[i]) << "line " << i;
  EXPECT_EQ(at(L.line_top, 1), 1);  // the attribute line does not make the head a continuation
  EXPECT_EQ(at(L.line_prev_stmt, 1), 0);
  EXPECT_EQ(at(L.line_stmt, 2), 0);
  EXPECT_EQ(at(L.line_prev_stmt, 5), 4);  // match arms chain as statements of their block
}

TEST(FmtSpacing, WouldMerge) {
  struct C {
    std::string a, b;
    bool merge;
  } cases[] = {
      {"&", "&x", true}, {">", ">", true}, {"/", "/", true}, {"/", "*", true},
      {"x", "y", false}, {"?", "..", false}, {"-", "-", false}, {"", "=", false},
      {"..", "=", false}, {"=", "=", true}, {"+", "=", true}, {":", ":", true},
  };
  for (const C& c : cases) EXPECT_EQ(would_merge(c.a, c.b), c.merge) << c.a << " " << c.b;
}

TEST(FmtSpacing, UnaryOrBinaryByWhatComesBefore) {
  struct C {
    std::string text, op;
    bool binary;
  } cases[] = {
      {"return -x;", "-", false}, {"f(a) - x;", "-", true}, {"a[0] * x;", "*", true},
      {"a? & x;", "&", true},     {"= & x;", "&", false},   {"x - y;", "-", true},
      {"true - y;", "-", true},   {"if - y;", "-", false},  {"(- y);", "-", false},
  };
  for (const C& c : cases) {
    FmtLayout L = layout_of(c.text);
    int64_t t = tok_at(L, c.op);
    EXPECT_EQ(is_binary(L, t), c.binary) << c.text;
    EXPECT_EQ(is_unary(L, t), !c.binary) << c.text;
  }
}

}  // namespace
}  // namespace kvc::fmt
