// The outline's line-level routines: lines, squeeze, declaration tests and
// texts, doc lines, import paths, path cleaning and number padding.
#include <gtest/gtest.h>

#include "tools/outline/outline.h"

namespace kvc {
namespace {

// Turns a table string into a vector of lines. Only a slash with a space on both sides separates,
// so "//" stays inside its line. The last piece is pushed before the return, so a string without a
// separator gives one element and "" gives one empty line.
std::vector<std::string> split_slash(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(" / ", start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 3;
  }
}

TEST(Outline, Lines) {
  EXPECT_TRUE(ol_lines("").empty());
  // A newline ends a line rather than separating two, so two newlines give two empty lines, not
  // three. The last line counts without one too.
  EXPECT_EQ(ol_lines("\n\n"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(ol_lines("a\nb"), (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> cr = ol_lines("a\r\n");
  // The carriage return stays in the line, and it is ol_trim that takes it off. This has to be an
  // ASSERT because cr[0] is read next.
  ASSERT_EQ(cr, (std::vector<std::string>{"a\r"}));
  EXPECT_EQ(ol_trim(cr[0]), "a");
}

TEST(Outline, Squeeze) {
  // A line break counts as a space like any other. Runs shrink to one space, and spaces just
  // inside parentheses or brackets go, but braces keep theirs and none is added after a comma.
  EXPECT_EQ(ol_squeeze("  fn  f( a: string,\n b: string )  "), "fn f(a: string, b: string)");
  EXPECT_EQ(ol_squeeze(" \t\r\n "), "");
  EXPECT_EQ(ol_squeeze("f(a,b)"), "f(a,b)");
  EXPECT_EQ(ol_squeeze("x[ 1 ]  {  }"), "x[1] { }");
}

TEST(Outline, IsDecl) {
  for (const char* yes : {"export fn main() -> i32 {", "extern(\"puts\") fn puts(s: string);",
                          "packed struct Header {", "task fn t()", "let x = 1;", "export type T = i64;"})
    EXPECT_TRUE(ol_is_decl(yes)) << yes;
  // The keyword must be a whole word ("fnord" fails), "export" needs a declaration after it, and
  // an attribute on the same line hides the fn.
  for (const char* no : {"export foo;", "#inline fn f()", "fnord()", "impl Square as Shape {", ""})
    EXPECT_FALSE(ol_is_decl(no)) << no;
}

TEST(Outline, DeclText) {
  const std::pair<const char*, const char*> rows[] = {
      {"fn join(a: string, / b: string) -> string {", "fn join(a: string, b: string) -> string"},
      {"let limit: u32 = 10;", "let limit: u32 = 10;"},
      {"export struct Point { / x: f64;   // across / y: f64; / }", "export struct Point { x: f64; y: f64; }"},
      {"enum Color { Red, Green }", "enum Color { Red, Green }"},
      {"impl Square as Shape {", "impl Square as Shape"},
      {"fn apply(cb: fn() -> bool) -> bool {", "fn apply(cb: fn() -> bool) -> bool"},
      {"fn f() // {", "fn f() //"},
      {"failure Bad { code: i64 }", "failure Bad { code: i64 }"},
      {"fn last(a: i64)", "fn last(a: i64)"},
      {"struct S {\r / a: i64; / }", "struct S { a: i64; }"},
  };
  for (const auto& [lines, text] : rows) EXPECT_EQ(ol_decl(split_slash(lines), 0), text) << lines;
  // An unclosed struct reads 40 lines, each cut at "//".
  std::vector<std::string> many = {"struct Big {"};
  for (int i = 0; i < 50; ++i) many.push_back("    f" + std::to_string(i) + ": i64; // c");
  std::string want = "struct Big {";
  // The opening line takes one of the 40, which leaves 39 fields, f0 to f38.
  for (int i = 0; i < 39; ++i) want += " f" + std::to_string(i) + ": i64;";
  EXPECT_EQ(ol_decl(many, 0), want);
}

TEST(Outline, DocAbove) {
  // The last line of each row is the declaration. An empty line or a different indent cuts the doc
  // off, while an attribute line between is passed over. Of several comment lines the topmost
  // gives the text, even when it is empty, and at most three slashes are removed, so "//// x"
  // leaves "/ x".
  const std::pair<std::vector<std::string>, const char*> rows[] = {
      {{"fn f()"}, ""},
      {{"/// doc", "", "fn f()"}, ""},
      {{"/// doc", "#inline", "fn f()"}, "doc"},
      {{"    /// other indent", "fn f()"}, ""},
      {{"//! module", "fn f()"}, "module"},
      {{"//// x", "fn f()"}, "/ x"},
      {{"// top", "/// lower", "fn f()"}, "top"},
      {{"//", "/// lower", "fn f()"}, ""},
      {{"    /// member", "    fn m()"}, "member"},
  };
  for (const auto& [lines, doc] : rows) EXPECT_EQ(ol_doc_above(lines, lines.size() - 1), doc) << lines[0];
}

TEST(Outline, ImportPath) {
  OutlineRun run;
  run.home = "/opt/kv";
  // Columns are the importing file, the path as written and the result. A plain path starts at the
  // importing file's directory, "std/" at run.home, and an absolute path stays. The ending is
  // added unless ".kv" is there with its dot, so "kv" becomes "kv.kv". "./" is kept.
  const std::tuple<const char*, const char*, const char*> rows[] = {
      {"src/main.kv", "util", "src/util.kv"},       {"src/main.kv", "./util.kv", "src/./util.kv"},
      {"src/main.kv", "std/fs", "/opt/kv/std/fs.kv"}, {"src/main.kv", "/lib/x", "/lib/x.kv"},
      {"main.kv", "util", "util.kv"},               {"main.kv", "kv", "kv.kv"},
      {"main.kv", "a", "a.kv"},                     {"main.kv", "a.kv", "a.kv"},
  };
  for (const auto& [file, path, want] : rows) EXPECT_EQ(ol_import_path(run, file, path), want) << path;
  // Without a home a std import gives "", not a path that starts at the root.
  run.home.clear();
  EXPECT_EQ(ol_import_path(run, "src/main.kv", "std/fs"), "");
}

TEST(Outline, CleanAndNum) {
  // ".." removes the component before it. With none to remove it stays, even directly after the
  // root.
  const std::pair<const char*, const char*> rows[] = {
      {"src/./a.kv", "src/a.kv"}, {"a/b/../c.kv", "a/c.kv"}, {"/x/../y.kv", "/y.kv"},
      {"../a.kv", "../a.kv"},     {"/../a.kv", "/../a.kv"},  {"a//b", "a/b"},
      {"./a", "a"},               {"dir/", "dir"},           {"a/..", ""},
  };
  for (const auto& [path, want] : rows) EXPECT_EQ(ol_clean(path), want) << path;
  // Numbers are padded on the left to five columns, and longer ones are not cut.
  EXPECT_EQ(ol_num(7), "    7");
  EXPECT_EQ(ol_num(12345), "12345");
  EXPECT_EQ(ol_num(100000), "100000");
}

}  // namespace
}  // namespace kvc
