// The fix library: edit application, report reading, the edits of every
// fix kind, name fixes, import layout, hoisting, the driver's filters and
// its writing of the fixed files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "syntax/diag.h"
#include "tools/fix/fix.h"

namespace kvc::fix {
namespace {

// Checks how fix records turn into edits and edits into new text, from the lowest layer up. The
// first tests hand edits straight to apply_edits; the next ones parse a compiler report into
// records and run records through fixed_text, which takes those for the named file, counts them
// and applies the edits that fit. Import layout and hoisting are also tested on their own, since
// name fixes add imports and hoist fixes move structs. The last test runs apply_fixes on real
// files in a temporary directory. Offsets are byte positions in the text before any edit.
TextEdit ins(int64_t at, const std::string& t) { return {at, kInsert, 0, t}; }
TextEdit del(int64_t at, int64_t w) { return {at, kDelete, w, ""}; }
// opn and cls are used in pairs of equal width, one at the start of a wrap and one at its end:
// opn(0, 3) goes with cls(3, 3). The width settles which of several wraps meeting at one offset is
// the outer one.
TextEdit opn(int64_t at, int64_t w) { return {at, kOpen, w, "("}; }
TextEdit cls(int64_t at, int64_t w) { return {at, kClose, w, ")?"}; }

// The edits may be listed in any order, and equal ones count once: two inserts of x at 1 give one
// x. In the row with two deletes, del(2, 8) would remove bytes 2 to 9 but stops at 5, where del(5,
// 3) takes over; bytes 2 to 7 go and 0189AB is left.
TEST(FixEdits, ApplyEdits) {
  struct Row {
    const char* text;
    std::vector<TextEdit> edits;
    const char* want;
  } rows[] = {
      {"abc", {}, "abc"},
      // Nested wraps starting at one offset: the wider opens first.
      {"abcdef", {opn(0, 3), cls(3, 3), opn(0, 6), cls(6, 6)}, "((abc)?def)?"},
      // Adjacent wraps: the first closes before the second opens.
      {"abcdef", {opn(3, 3), cls(6, 3), opn(0, 3), cls(3, 3)}, "(abc)?(def)?"},
      // An insert and an open at one offset: the insert first.
      {"ab", {opn(0, 2), cls(2, 2), ins(0, "x ")}, "x (ab)?"},
      // An insert and a delete at one offset replace the bytes.
      {"abcdef", {del(2, 2), ins(2, "XY")}, "abXYef"},
      // A delete is cut short by a larger offset with edits of its own.
      {"0123456789AB", {del(2, 8), del(5, 3)}, "0189AB"},
      {"ab", {ins(1, "x"), ins(1, "x")}, "axb"},
      {"abcdef", {del(4, 100)}, "abcd"},
      // Offsets past the end append in increasing order.
      {"ab", {ins(5, "Y"), ins(3, "X")}, "abXY"},
      {"ab", {ins(-4, "X")}, "Xab"},
  };
  for (const Row& r : rows) EXPECT_EQ(apply_edits(r.text, r.edits), r.want) << r.text;
}

TEST(FixEdits, AtIsAndFind) {
  EXPECT_TRUE(at_is("abc", 1, "bc"));
  EXPECT_FALSE(at_is("abc", 2, "cd"));
  EXPECT_FALSE(at_is("abc", -1, "a"));
  // A position outside the text matches nothing, not even the empty string.
  EXPECT_FALSE(at_is("abc", 99, ""));
  // The search starts at 2, so the match at 1 is passed over and the one at 4 is found.
  EXPECT_EQ(fix::find("abcabc", "bc", 2), 4);
  EXPECT_EQ(fix::find("abc", "x", 0), -1);
  EXPECT_EQ(fix::find("abc", "a", 9), -1);
}

TEST(FixReport, ParseReport) {
  const std::string report =
      "FIX\tdrop\tf.kv\t3\t7\n"
      "FIX\treplace\tf.kv\t1\t2\tvar\tmore\n"
      "FIX\twrap\tf.kv\n"
      "f.kv:4:5: error[E0102]: expected an expression\n"
      "\n"
      "error[E0002]: cannot open input file\n"
      "error: no place either\n"
      "p.kv:3: cannot prove the index is in range\n"
      "2 unproven obligations\n"
      "FIX\ttry\tg.kv\t9\tx\t";
  // The list starts with a record of its own to show that parsing appends and does not clear.
  // Three of the four FIX lines are added to it, as the wrap line stops before its offsets and is
  // dropped.
  std::vector<FixRecord> fixes = {{"old", "o.kv", 0, 0, ""}};
  std::vector<std::string> errors;
  parse_report(report, fixes, errors);
  // The checks below index up to fixes[3], so a shorter list must end the test here.
  ASSERT_EQ(fixes.size(), 4u);
  EXPECT_EQ(fixes[1].kind, "drop");
  EXPECT_EQ(fixes[1].end, 7);
  EXPECT_EQ(fixes[1].payload, "");
  // The payload is a single field; what follows the next tab is ignored.
  EXPECT_EQ(fixes[2].payload, "var");
  EXPECT_EQ(fixes[3].file, "g.kv");
  EXPECT_EQ(fixes[3].start, 9);
  // The end field holds x, which is no number and reads as 0. The record is kept, though its line
  // also lacks a final newline.
  EXPECT_EQ(fixes[3].end, 0);
  // A line counts as an error with or without a place or a code in front of its message. The
  // unproven index and the closing total are not errors and are left out.
  EXPECT_EQ(errors, (std::vector<std::string>{"f.kv:4:5: error[E0102]: expected an expression",
                                              "error[E0002]: cannot open input file",
                                              "error: no place either"}));
  // Empty fields are kept, since dropping one would shift the fields after it.
  EXPECT_EQ(split_tabs("a\t\tb"), (std::vector<std::string>{"a", "", "b"}));
}

// Runs a single record through fixed_text under the matching file name and returns the new text;
// `count` receives how many fixes were counted.
std::string one_fix(const std::string& text, const std::string& kind, int64_t s, int64_t e,
                    const std::string& payload, int64_t* count = nullptr) {
  int64_t c = 0;
  std::string out = fixed_text("f.kv", text, {{kind, "f.kv", s, e, payload}}, c);
  if (count) *count = c;
  return out;
}

// What the offsets cover depends on the kind: for wrap and try the expression, for callfn the
// receiver, for declare, cover, unpure and export just the start. Try adds parentheses only before
// a member access: a following .len needs them, a range's .. does not. Declare steps over a braced
// condition on the return type, and cover finds the closing brace of the match while ignoring
// braces in strings and comments.
TEST(FixKinds, FixedTextByKind) {
  struct Row {
    const char* text;
    const char* kind;
    int64_t start, end;
    const char* payload;
    const char* want;
  } rows[] = {
      {"x = a + b;", "wrap", 4, 9, "", "x = (a + b)?;"},
      {"xs.pop();", "try", 0, 8, "", "xs.pop()?;"},
      {"xs.pop().len", "try", 0, 8, "", "(xs.pop()?).len"},
      {"xs.pop()..n", "try", 0, 8, "", "xs.pop()?..n"},
      {"fn f(b: bool) -> bool {", "declare", 0, 0, "Missing", "fn f(b: bool) -> bool | Missing {"},
      {"fn f(n: i32) -> i32 { r: r > 0 } {\n", "declare", 0, 0, "Bad",
       "fn f(n: i32) -> i32 { r: r > 0 } | Bad {\n"},
      {"fn f(n: i32) -> i32;", "declare", 0, 0, "Bad", "fn f(n: i32) -> i32 | Bad;"},
      {"    match (e) {\n        E::A => {}\n    }\n", "cover", 4, 0, "E::B",
       "    match (e) {\n        E::A => {}\n        E::B => {}\n    }\n"},
      {"match (x) { 1 => {} }", "cover", 0, 0, "2", "match (x) { 1 => {}, 2 => {} }"},
      {"match (x) {}", "cover", 0, 0, "2", "match (x) { 2 => {}}"},
      {"match (x) { \"}\" => {} // }\n}", "cover", 0, 0, "_", "match (x) { \"}\" => {} // }\n    _ => {}\n}"},
      {"s.trim(x)", "callfn", 0, 1, "trim", "trim(s, x)"},
      {"s.trim()", "callfn", 0, 1, "trim", "trim(s)"},
      {"xs.len()", "callfn", 0, 2, "len", "xs.len"},
      {"pure fn f() {}", "unpure", 0, 0, "", "fn f() {}"},
      {"fn f() {}", "unpure", 0, 0, "", "fn f() {}"},
      {"fn f() {}", "export", 0, 0, "", "export fn f() {}"},
      {"export fn f() {}", "export", 0, 0, "", "export fn f() {}"},
      {"let mut n = 1;", "replace", 0, 7, "var", "var n = 1;"},
      {"p!(1);", "drop", 1, 2, "", "p(1);"},
      {"x = a;", "someday", 0, 1, "", "x = a;"},
      // Offsets past the end of the text: the fix does not fit.
      {"x = a;", "wrap", 4, 60, "", "x = a;"},
      {"x = a;", "drop", 70, 80, "", "x = a;"},
      {"fn f() {}", "export", 60, 0, "", "fn f() {}"},
      // A kind that uses its start only fits whatever its second number:
      // a match statement's fix carries -1 there.
      {"    match (e) {\n        E::A => {}\n    }\n", "cover", 4, -1, "E::B",
       "    match (e) {\n        E::A => {}\n        E::B => {}\n    }\n"},
      {"fn f() {}", "export", 0, -1, "", "export fn f() {}"},
  };
  for (const Row& r : rows) {
    int64_t c = 0;
    EXPECT_EQ(one_fix(r.text, r.kind, r.start, r.end, r.payload, &c), r.want) << r.kind << " " << r.text;
    // The count is of fixes seen, not of edits made, so it is 1 also for an unknown kind, for
    // offsets that do not fit and for text that already has the wanted form.
    EXPECT_EQ(c, 1) << r.kind << " " << r.text;
  }
}

// A fix whose offsets lie outside the text (a report about an older
// text) does not fit, whatever its kind: counted, and no edit.
TEST(FixKinds, OffsetsOutsideTheTextFitNothing) {
  // The text is 43 bytes long. The names payload below points at the real xs at 26 to 28, so the
  // outer span alone makes that fix unfit.
  const std::string text = "pure fn f() { let n = len(xs) + xs.len(); }";
  const std::pair<const char*, const char*> kinds[] = {
      {"wrap", ""},   {"try", ""},    {"declare", "Bad"}, {"cover", "_"},
      {"unpure", ""}, {"export", ""}, {"drop", ""},       {"replace", "var"},
      {"callfn", "len"}, {"names", "method|len|26|28"},   {"hoist", "0"},
  };
  // Two spans start before the text and two after its end. {400, 2} has an end that lies inside,
  // so checking the end alone would let it through.
  const std::pair<int64_t, int64_t> spans[] = {{-3, -1}, {-1, 5}, {60, 70}, {400, 2}};
  for (const auto& [kind, payload] : kinds) {
    for (const auto& [s, e] : spans) {
      int64_t c = 0;
      EXPECT_EQ(one_fix(text, kind, s, e, payload, &c), text) << kind << " " << s << " " << e;
      EXPECT_EQ(c, 1) << kind;
    }
  }
}

TEST(FixKinds, SameFixTwiceCountsAndEditsOnce) {
  int64_t c = 0;
  // The offsets cover the single letter a. The record for g.kv has the same kind and offsets but
  // must neither edit nor be counted here.
  const FixRecord f{"wrap", "f.kv", 0, 1, ""};
  const FixRecord other{"wrap", "g.kv", 0, 1, ""};
  EXPECT_EQ(fixed_text("f.kv", "a;", {f, other, f}, c), "(a)?;");
  EXPECT_EQ(c, 1);
}

// Fixes that rewrite the same bytes: the first in the report is applied,
// the other counted without an edit; rewrites of separate bytes are all
// applied.
TEST(FixKinds, OverlappingRewritesApplyTheFirst) {
  // The first two rows hold the same two fixes in opposite order, so position in the report is
  // what decides. In the third, bytes 0 to 6 and 12 to 18 do not meet and both rewrites go in.
  struct Row {
    const char* text;
    std::vector<FixRecord> fixes;
    const char* want;
  } rows[] = {
      {"    exit(3);",
       {{"replace", "f.kv", 4, 11, "return 3"}, {"names", "f.kv", 4, 11, "std|exit|9|10"}},
       "    return 3;"},
      {"    exit(3);",
       {{"names", "f.kv", 4, 11, "std|exit|9|10"}, {"replace", "f.kv", 4, 11, "return 3"}},
       "    std::exit(3);"},
      {"let mut n = copy(x);",
       {{"replace", "f.kv", 0, 7, "var"}, {"names", "f.kv", 12, 19, "std|copy|17|18"}},
       "var n = std::copy(x);"},
  };
  for (const Row& r : rows) {
    int64_t c = 0;
    EXPECT_EQ(fixed_text("f.kv", r.text, r.fixes, c), r.want) << r.text;
    // The fix that lost its bytes to the other is still counted.
    EXPECT_EQ(c, 2) << r.text;
  }
}

TEST(FixNames, NamesEdits) {
  struct Row {
    const char* text;
    int64_t start, end;
    // Fields are split by a bar, and the last two are the start and end of the call's first
    // argument. For push(mut &xs, 3) they are 5 and 12, which covers mut &xs; the borrow is
    // dropped and the rest becomes the receiver, giving xs.push(3). In the lib form the fields
    // before them give the module's alias and path, the function in it and the name being called.
    const char* payload;
    const char* want;
  } rows[] = {
      {"let n = len(xs);", 8, 15, "method|len|12|14", "let n = xs.len;"},
      {"push(mut &xs, 3);", 0, 16, "method|push|5|12", "xs.push(3);"},
      {"push(xs ,\n v);", 0, 13, "method|push|5|7", "xs.push(v);"},
      {"pop(xs);", 0, 7, "method|pop|4|6", "xs.pop();"},
      {"len(a + b)", 0, 10, "method|len|4|9", "(a + b).len"},
      {"len(*p)", 0, 7, "method|len|4|6", "p.len"},
      {"len((xs))", 0, 9, "method|len|5|7", "(xs).len"},
      {"len(await f())", 0, 14, "method|len|10|13", "(await f()).len"},
      {"len(noawait f())", 0, 16, "method|len|12|15", "f().len"},
      {"len()", 0, 5, "method|len|-1|-1", "len()"},
      {"copy(x)", 0, 7, "std|copy|5|6", "std::copy(x)"},
      {"itos(n)", 0, 7, "lib|str|std/string|from_int|itos|5|6",
       "import str from \"std/string\";\nstr::from_int(n)"},
      {"let s = read_file(p);", 8, 20, "lib|fs|std/fs|read_file|read_file|18|19",
       "import fs from \"std/fs\";\nlet s = fs::read_file(p) ?? \"\";"},
      {"f(read_file(p));", 2, 14, "lib|fs|std/fs|read_file|read_file|12|13",
       "import fs from \"std/fs\";\nf(fs::read_file(p) ?? \"\");"},
      {"let n = read_file(p).len;", 8, 20, "lib|fs|std/fs|read_file|read_file|18|19",
       "import fs from \"std/fs\";\nlet n = (fs::read_file(p) ?? \"\").len;"},
      {"import files from \"std/fs\";\nlet s = read_file(p);", 36, 48,
       "lib|fs|std/fs|read_file|read_file|46|47",
       "import files from \"std/fs\";\nlet s = files::read_file(p) ?? \"\";"},
      {"len(&xs)", 0, 8, "method|len|4|7", "xs.len"},
      {"clear(a.b)", 0, 10, "method|clear|6|9", "a.b.clear()"},
      {"push(xs,v)", 0, 10, "method|push|5|7", "xs.push(v)"},
      {"len((*p).x)", 0, 11, "method|len|4|10", "p.x.len"},
      // An argument span that stops inside its own parentheses is taken
      // back over them; when there are none to take, the call stays.
      {"len((a))", 0, 8, "method|len|5|7", "(a).len"},
      {"len(a))", 0, 7, "method|len|4|6", "len(a))"},
      {"return read_file(p);", 7, 19, "lib|fs|std/fs|read_file|read_file|17|18",
       "import fs from \"std/fs\";\nreturn fs::read_file(p) ?? \"\";"},
      {"len(xs)", 0, 7, "other|len|4|6", "len(xs)"},
      {"len(xs)", 0, 7, "lib|a|b|len|4|6", "len(xs)"},
      {"len(xs)", 0, 7, "lib|a|b|c|len|d|4|6", "len(xs)"},
      {"len(xs)", 0, 7, "method|len|6", "len(xs)"},
      {"size(xs)", 0, 8, "method|len|5|7", "size(xs)"},
      // A report about an older, longer text.
      {"len(xs)", 0, 7, "method|len|4|90", "len(xs)"},
      {"len(xs)", 0, 70, "method|len|4|6", "len(xs)"},
  };
  // A lib fix adds its import at the top unless the module is already imported, in which case the
  // existing alias is used. The read_file result also gets a default, in parentheses when a member
  // access follows. A payload with an unknown form, a wrong number of fields or a name that
  // differs from the text leaves the call alone.
  for (const Row& r : rows) EXPECT_EQ(one_fix(r.text, "names", r.start, r.end, r.payload), r.want) << r.text;

  // Two read_file calls of one file need one import.
  int64_t n = 0;
  // The first line is 22 bytes, so the second call starts at 22 + 8 = 30. Both spans refer to this
  // text, although the import and the first rewrite move everything behind them.
  const char* two_reads = "let a = read_file(p);\nlet b = read_file(q);\n";
  EXPECT_EQ(fixed_text("f.kv", two_reads,
                       {{"names", "f.kv", 8, 20, "lib|fs|std/fs|read_file|read_file|18|19"},
                        {"names", "f.kv", 30, 42, "lib|fs|std/fs|read_file|read_file|40|41"}},
                       n),
            "import fs from \"std/fs\";\nlet a = fs::read_file(p) ?? \"\";\n"
            "let b = fs::read_file(q) ?? \"\";\n");

  // A fix inside the argument goes first.
  int64_t c = 0;
  // The second record covers f(x), the argument of the first. The outer call is left for later
  // even though the inner kind is unknown and makes no edit; both are counted.
  const std::vector<FixRecord> two = {{"names", "f.kv", 0, 9, "method|len|4|8"},
                                      {"someday", "f.kv", 4, 8, ""}};
  EXPECT_EQ(fixed_text("f.kv", "len(f(x))", two, c), "len(f(x))");
  EXPECT_EQ(c, 2);
}

TEST(FixImports, Layout) {
  // With no import present, the new line goes below the leading comment and its blank line,
  // directly above the code.
  EXPECT_EQ(add_import("// a\n\nfn main() {}\n", "b.kv", {"x"}),
            "// a\n\nimport { x } from \"b.kv\";\nfn main() {}\n");
  EXPECT_EQ(add_import("", "b.kv", {"x"}), "import { x } from \"b.kv\";\n");
  // Where there are imports from other files, the new one follows the last of them.
  EXPECT_EQ(add_import("import { a } from \"m\";\nfn f() {}\n", "b.kv", {"x"}),
            "import { a } from \"m\";\nimport { x } from \"b.kv\";\nfn f() {}\n");
  EXPECT_EQ(add_import("import m from \"m\";", "b.kv", {"x"}),
            "import m from \"m\";import { x } from \"b.kv\";\n");
  // An import from the same file is extended instead of repeated, and the name it already has is
  // not added twice.
  EXPECT_EQ(add_import("import {a} from \"m\";\n", "m", {"b", "a"}), "import { a, b } from \"m\";\n");
  // The renamed entry a: b already counts as a, so only c is new. The import is written afresh,
  // which brings it back to one line as it is short enough.
  EXPECT_EQ(add_import("import {\n    a: b,\n} from \"m\";\n", "m", {"a", "c"}),
            "import { a: b, c } from \"m\";\n");
  // The two lists run in parallel: a and c come from m, b from n. Names for one file share an
  // import, placed where that file first appears.
  EXPECT_EQ(add_imports("x\n", {"a", "b", "c"}, {"m", "n", "m"}),
            "import { a, c } from \"m\";\nimport { b } from \"n\";\nx\n");
  // An indented import line is no import.
  EXPECT_EQ(add_module_import("  import files from \"std/fs\";\n", "fs", "std/fs"),
            "import fs from \"std/fs\";\n  import files from \"std/fs\";\n");
  EXPECT_EQ(module_alias("import files from \"std/fs\";\n", "std/fs"), "files");
  // Importing a name from the module gives no alias to call through, so the result is empty.
  EXPECT_EQ(module_alias("import { read_file } from \"std/fs\";\n", "std/fs"), "");
  // The module is already there under another alias, so nothing is added; callers must ask
  // module_alias which name to use.
  EXPECT_EQ(add_module_import("import files from \"std/fs\";\n", "fs", "std/fs"),
            "import files from \"std/fs\";\n");
}

TEST(FixImports, LongImportSplitsPast100Bytes) {
  // Seven names of 8 bytes and one of 10: the one-line form is 101 bytes.
  std::vector<std::string> names;
  for (int i = 0; i < 7; ++i) names.push_back("name_00" + std::to_string(i));
  names.push_back("name_long1");
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  // Guards the arithmetic the test rests on: 66 bytes of names, 14 of separators and 21 around
  // them make 101.
  ASSERT_EQ(("import { " + joined + " } from \"m\";").size(), 101u);
  EXPECT_EQ(format_import(names, "m"), "import {\n    " + joined + "\n} from \"m\";");
  // One byte less makes exactly 100, which still fits on one line.
  names.back() = "name_lon1";
  EXPECT_EQ(format_import(names, "m").find('\n'), std::string::npos);
}

// A hoisted struct goes above the function and loses its own indentation, followed by a blank
// line. A comment and an attribute directly above the function stay attached to it, so the struct
// lands above them too, but below a comment set apart by a blank line. Code sharing the struct's
// line stays in the function.
TEST(FixHoist, HoistEdits) {
  struct Row {
    const char* text;
    const char* want;
  } rows[] = {
      {"fn main() {\n    struct P {\n        x: i64;\n    }\n    return 0;\n}\n",
       "struct P {\n    x: i64;\n}\n\nfn main() {\n    return 0;\n}\n"},
      {"fn main() {\n    struct P {\n\tx: i64;\n    }\n}\n", "struct P {\nx: i64;\n}\n\nfn main() {\n}\n"},
      {"fn main() {\n    struct P { x: i64; }   let y = 1;\n}\n",
       "struct P { x: i64; }\n\nfn main() {\nlet y = 1;\n}\n"},
      {"// c\n\n// d\n  #inline\nfn main() {\n    struct P {}\n}\n",
       "// c\n\nstruct P {}\n\n// d\n  #inline\nfn main() {\n}\n"},
      // Code before the keyword stays where it is.
      {"fn main() {\n    let p = struct P { x: i64; };\n}\n",
       "struct P { x: i64; }\n\nfn main() {\n    let p = ;\n}\n"},
      {"fn main() { struct P {}", "struct P {}\n\nfn main() { "},
  };
  for (const Row& r : rows) {
    const std::string t = r.text;
    const int64_t s = static_cast<int64_t>(t.find("struct"));
    // The end is the first closing brace after the keyword, so a struct in these rows must not
    // contain braces of its own.
    const int64_t e = static_cast<int64_t>(t.find('}', t.find("struct")) + 1);
    const int64_t top = static_cast<int64_t>(t.find("fn main"));
    EXPECT_EQ(one_fix(t, "hoist", s, e, std::to_string(top)), r.want) << t;
  }
  // No edits come back when the target is not ahead of the struct (9 and 9), when the span is
  // empty, or when it ends at 40 in a text of 22 bytes.
  EXPECT_TRUE(hoist_edits("fn f() { struct P {} }", 9, 20, 9).empty());
  EXPECT_TRUE(hoist_edits("fn f() { struct P {} }", 9, 9, 0).empty());
  EXPECT_TRUE(hoist_edits("fn f() { struct P {} }", 9, 40, 0).empty());
}

TEST(FixDriver, KindsAndPlaces) {
  // An empty list wants every kind. Otherwise an entry must match exactly: the space in "try,
  // wrap" belongs to the second entry, and the empty entry after "try," does not stand for all
  // kinds.
  auto k = [](const char* kinds, const char* kind) { return kind_wanted(kinds, {kind, "f", 0, 0, ""}); };
  EXPECT_TRUE(k("", "wrap"));
  EXPECT_TRUE(k("try,wrap", "wrap"));
  EXPECT_FALSE(k("try, wrap", "wrap"));
  EXPECT_FALSE(k("try,", "wrap"));
  EXPECT_TRUE(under("src/lib/x.kv", "src/"));
  EXPECT_FALSE(under("srcx/y.kv", "src/"));
  // The path is resolved as text before it is compared, so the detour through .. still ends in
  // src/. The slash closing the directory is what keeps srcx/ and p2/ out. An empty directory
  // accepts relative paths that do not climb out of it.
  EXPECT_TRUE(under("./src/../src/a.kv", "src/"));
  EXPECT_TRUE(under("lib/x.kv", ""));
  EXPECT_FALSE(under("/abs/x.kv", ""));
  EXPECT_FALSE(under("../x.kv", ""));
  EXPECT_TRUE(under("/work/p/a.kv", "/work/p/"));
  EXPECT_FALSE(under("/work/p2/a.kv", "/work/p/"));
}

// Only a file whose text changes is written; a file that cannot be read
// when its fixes are applied stops the run and is never written, while
// the files before it stay written.
TEST(FixDriver, ApplyFixesWritesChangedFilesOnly) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/kvc-fix-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string same = dir + "/same.kv", changed = dir + "/changed.kv";
  const std::string gone = dir + "/gone.kv", sub = dir + "/sub.kv";
  ASSERT_TRUE(write_file(same, "fn f() {}\n"));
  ASSERT_TRUE(write_file(changed, "fn f() {}\n"));
  // A directory with a source file's name exists but cannot be read as a file, which makes a
  // second way to fail beside the missing file.
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  struct stat before {};
  ASSERT_EQ(stat(same.c_str(), &before), 0);
  // "unpure" finds no "pure " at its offset: counted, and nothing to write.
  EXPECT_EQ(apply_fixes({{"unpure", same, 0, 0, ""}, {"export", changed, 0, 0, ""}}), 2);
  struct stat after {};
  ASSERT_EQ(stat(same.c_str(), &after), 0);
  // Inode and modification time are both compared: replacing the file would change the first,
  // rewriting it in place the second.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::string text;
  ASSERT_TRUE(read_file(changed, text));
  EXPECT_EQ(text, "export fn f() {}\n");

  for (const std::string& bad : {gone, sub}) {
    try {
      // The fix for the unreadable file stands second, so the run gets past a good file before it
      // stops.
      apply_fixes({{"unpure", same, 0, 0, ""}, {"export", bad, 0, 0, ""}});
      // Reached only when nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << "expected E0002 for " << bad;
    } catch (const Diagnostic& g) {
      EXPECT_EQ(g.code, "E0002");
      EXPECT_EQ(g.message, "cannot read " + bad + " to apply its fixes");
    }
  }
  // The failed run must not have created the missing file, nor put a file in place of the
  // directory.
  EXPECT_FALSE(file_exists(gone));
  EXPECT_TRUE(is_directory(sub));
  // rmdir removes only empty directories, so the files and sub go before dir.
  for (const std::string& f : {same, changed}) unlink(f.c_str());
  rmdir(sub.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace kvc::fix
