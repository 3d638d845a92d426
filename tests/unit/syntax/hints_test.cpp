// Hints for habits of other languages: one case per rule, in rule order.
// Each expected hint is unique to its rule, so removing or reordering a
// rule makes its case fail.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "syntax/hints.h"

namespace kvc {
namespace {

// One row drives one lookup. The test stores line as a source line, passes message to hint_for and
// compares the answer with hint. A row whose line is empty can be answered from the message alone,
// and a row whose message is "x" leaves only the line to go by.
struct HintCase {
  const char* line;     // the source line the error points at
  const char* message;  // the error's message
  // Being a prefix, it has to run far enough to tell its rule from others with similar wording,
  // while the text after it may change without touching the table.
  const char* hint;     // the start of the expected hint ("" for none)
};

// Rows that share a line show which rule wins. println!("x"); with "unknown function 'len'" gets
// the list of printing functions, yet with the message "x" it gets the macro hint. The last two
// rows guard against matching too much: a let that names its type gets no hint, and neither mut_x
// nor "outlet mut" counts as let followed by mut.
const HintCase kCases[] = {
    {"    struct P { x: i64; }", "expected an expression", "a struct is declared at the top"},
    {"let m: HashMap = 1;", "x", "kvc has no map type: keep the pairs in an array of a struct"},
    {"fn f() -> Result<i64, E> {", "x", "Result takes its type arguments in parentheses"},
    {"let xs: Vec<i64> = [];", "x", "an array's type is T[]"},
    {"", "not a struct type 'Ok'", "a Result's variants are Result::Ok and Result::Err, made"},
    {"Ok(v) => 1,", "enum payloads are matched by field", "a Result is matched by its variants"},
    {"", "'Result' takes type arguments", "a Result names the value's type and the error's"},
    {"", "not a failure type 'Result'", "a Result is a value, returned as one"},
    {"", "unknown function 'argv'", "the program's arguments are main's"},
    {"", "unknown function 'fopen'", "a whole file is read with fs::read_file(path)"},
    {"let t = readFile(p);", "unknown function 'x'", "a whole file is read with fs::read_file"},
    {"println!(\"x\");", "unknown function 'len'", "print, println, eprint and eprintln are"},
    {"println!(\"x\");", "x", "println!(...) is Rust's macro"},
    {"let s = format!(\"{}\", x);", "x", "Kivo has no format!: put values in a string with \\( )"},
    {"let v = vec![1];", "x", "an array is written [1, 2, 3]"},
    {"let mut x = 1;", "x", "Kivo has let (fixed) and var (changes), no mut"},
    {"fn main() -> i32 { let mut x = 3; return 0; }", "x", "Kivo has let (fixed) and var (changes), no mut"},
    {"use std::io;", "x", "modules are imported: import str"},
    {"let s = String::from(\"a\");", "x", "a string literal is a string already"},
    {"#include <stdio.h>", "x", "this is C: a Kivo program imports modules"},
    {"  printf(\"%d\", x);", "x", "Kivo prints with println(\"... \\(x) ...\") (no format"},
    {"int main() {", "x", "this is C: Kivo declares fn name"},
    {"def f(x):", "x", "this is Python"},
    {"print(x)", "x", "Kivo prints with println(\"...\") (or print without"},
    {"} elif (x) {", "x", "Kivo writes else if"},
    {"console.log(x);", "x", "Kivo prints with println(\"... \\(x) ...\")"},
    {"const N = 3;", "x", "Kivo has no const"},
    {"if (a === b) {", "x", "Kivo compares with =="},
    {"x func y", "x", "this is Go"},
    {"x := 3", "x", "Kivo declares with let x: i64"},
    {"", "unknown type 'str'", "Kivo's string type is string (not String or &str)"},
    {"", "unknown type 'usize'", "Kivo's integers are i8"},
    {"", "unknown type 'double'", "Kivo's floats are f64 and f32"},
    {"", "unknown type 'Bool'", "Kivo's booleans are bool"},
    {"", "unknown type 'Maybe'", "an optional is T?"},
    {"", "unknown type 'Rc'", "Kivo's values are owned"},
    {"i++;", "x", "Kivo has no ++ or --"},
    {"} else if x < 3 {", "expected '(' after if", "the condition (or the value matched) goes"},
    {"let y = c ? a : b;", "x", "Kivo has no ?:"},
    {"", "unknown identifier 'nullptr'", "Kivo has no null: an optional T? holds a value or none ("},
    {"", "unknown identifier 'True'", "Kivo's booleans are true and false"},
    {"", "unknown identifier 'this'", "a method names its receiver"},
    {"let n = xs.length;", "no field 'length'", "a string's or an array's length is the field len"},
    {"for (let x in xs) {", "expected ':'", "a loop variable names its type"},
    {"fn f(s: &str) {", "x", "Kivo's string type is string (not &str)"},
    {"if (x == null) {", "x", "Kivo has no null: an optional T? holds a value or none"},
    {"fn main() {", "x", "main gives the exit status"},
    {"for x in xs {", "x", "a for loop names its variable with let"},
    {"let s = \"a\" + b;", "x", "strings are not joined with +"},
    {"", "only a struct has methods", "strings and numbers have no methods"},
    {"};", "expected a declaration", "a struct or function ends at its }"},
    {"x = 1;", "expected a declaration", "only functions, structs, imports"},
    {"let x = 1;", "cannot infer the type", "a let or var names its type"},
    // Nothing fits.
    {"let x: i64 = 1;", "cannot infer the type", ""},
    {"  let mut_x = 1; outlet mut y", "x", ""},
};

TEST(Hints, OneCasePerRule) {
  // The process id keeps test processes running at the same time from overwriting each other's
  // file. The rows share this one path, each replacing the text of the row before.
  auto path = std::filesystem::temp_directory_path() / ("kvc-hint-" + std::to_string(getpid()));
  for (const auto& c : kCases) {
    // The line stands as line 2, so line counting is part of the test.
    ASSERT_TRUE(write_file(path.string(), std::string("// first\n") + c.line + "\n"));
    // The line number is 2 because a filler line stands first. A lookup that counted from 0, or
    // took the first line regardless, would read the wrong text and miss the rules that depend on
    // the line.
    std::string hint = hint_for(path.string(), 2, c.message);
    // A row that expects no hint needs its own exact comparison: any string starts with the empty
    // string, so the prefix check below would pass whatever came back.
    if (*c.hint == 0) {
      EXPECT_EQ(hint, "") << c.line << " / " << c.message;
    } else {
      // The hint received is printed on failure because it usually shows which other rule answered
      // first.
      EXPECT_TRUE(hint.starts_with(c.hint)) << c.line << " / " << c.message << "\n  got: " << hint;
    }
  }
  std::filesystem::remove(path);
}

TEST(Hints, LineOfAndStrip) {
  auto path = std::filesystem::temp_directory_path() / ("kvc-hintl-" + std::to_string(getpid()));
  ASSERT_TRUE(write_file(path.string(), "a\r\nb\n"));
  EXPECT_EQ(hint_line_of(path.string(), 1), "a\r");
  EXPECT_EQ(hint_line_of(path.string(), 2), "b");
  EXPECT_EQ(hint_line_of(path.string(), 3), "");  // after the final newline
  EXPECT_EQ(hint_line_of(path.string(), 0), "");
  EXPECT_EQ(hint_line_of("/no/such/file", 1), "");
  std::filesystem::remove(path);
  // Only leading spaces and tabs go. The trailing space and carriage return stay, so rules that
  // look at the end of a line must allow for them.
  EXPECT_EQ(hint_lstrip(" \t x \r"), "x \r");
  EXPECT_TRUE(hint_has("abc", ""));
  // The sought text is longer than the one searched and agrees with it as far as that goes, so a
  // comparison that ignored the lengths would wrongly succeed or read past the end.
  EXPECT_FALSE(hint_has("ab", "abc"));
  EXPECT_FALSE(hint_starts("ab", "abc"));
}

// The path names no file, so the source line is empty and whatever hint comes back can only have
// come from the message.
TEST(Hints, GroupsAndFallThrough) {
  // An unknown type with no listed name falls through to the line rules.
  EXPECT_EQ(hint_for("/no/such/file", 1, "unknown type 'Widget'"), "");
  // An unknown function always takes its hint from its own group.
  EXPECT_TRUE(hint_for("/no/such/file", 1, "unknown function 'zap'").starts_with("print, println"));
}

}  // namespace
}  // namespace kvc
