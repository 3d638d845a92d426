/*
 * Picks one line of advice for a compile error by matching the message and the source line it
 * points at against habits brought from other languages. hint_for fetches the line, strips its
 * indent and walks an ordered list of tests, and the first one that matches decides, so moving a
 * test can change the advice given. The tests are plain substring searches, not parsing, so text
 * inside a string or comment can match as well. Many depend on the exact wording and quoted names
 * of the messages, and rewording an error can turn its hint off without any failure.
 */
#include "syntax/hints.h"

#include <initializer_list>

#include "support/files.h"

namespace kvc {

// Lines count from 1, and an n that the text does not reach gives an empty string. The path is
// read as given, with no overlay lookup, and the whole file is read on each call.
std::string hint_line_of(const std::string& file, int64_t n) {
  std::string text = read_file_or_empty(file);
  int64_t line = 1;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (line == n) return text.substr(start, i - start);
    ++line;
    start = i + 1;
  }
  if (line == n) return text.substr(start);
  return "";
}

// With the indent gone, the hint_starts tests see the first word of the line.
std::string hint_lstrip(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

bool hint_has(const std::string& subject, const std::string& needle) {
  return subject.find(needle) != std::string::npos;
}

bool hint_starts(const std::string& subject, const std::string& needle) {
  return subject.size() >= needle.size() && subject.compare(0, needle.size(), needle) == 0;
}

namespace {

// Whether the word occurs in the subject as a whole word: no letter, digit
// or _ right after it (&str, not the start of &string).
bool has_word(const std::string& subject, const std::string& word) {
  // A failed hit does not end the search. In "&string, &str" the first "&str" is followed by i,
  // and the second one, at the end, counts.
  for (size_t at = subject.find(word); at != std::string::npos; at = subject.find(word, at + 1)) {
    const size_t end = at + word.size();
    // The end of the line stands for a space, so a word there is whole.
    const char c = end < subject.size() ? subject[end] : ' ';
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return true;
  }
  return false;
}

// Whether the line holds the words at a word's start: at the line's start
// or after a character that ends no name (`{ let mut x` on a one-line body).
bool has_words_at_start(const std::string& subject, const std::string& words) {
  // "let mut " inside "outlet mut x" is passed over because a t stands before it, and the search
  // goes on after that hit.
  for (size_t at = subject.find(words); at != std::string::npos; at = subject.find(words, at + 1)) {
    const char c = at > 0 ? subject[at - 1] : ' ';
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return true;
  }
  return false;
}

bool has_any(const std::string& s, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (hint_has(s, n)) return true;
  return false;
}

bool starts_any(const std::string& s, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (hint_starts(s, n)) return true;
  return false;
}

}  // namespace

// When the line cannot be read it is empty, and only the tests on the message alone can still
// match.
std::string hint_for(const std::string& file, int64_t n, const std::string& message) {
  const std::string line = hint_lstrip(hint_line_of(file, n));
  const std::string& m = message;

  // Needs both halves: the line alone would also match a proper struct that has some other error
  // inside it.
  if (hint_starts(line, "struct ") && hint_has(m, "expected an expression"))
    return "a struct is declared at the top level (before fn main), not inside a function";
  // Tests on the line alone answer whatever the message says. This one stands ahead of the message
  // tests, so a line with HashMap gets this advice even when the error is an unknown function or
  // type.
  if (has_any(line, {"map<", "Map<", "HashMap", "dict(", "unordered_map"}))
    return "kvc has no map type: keep the pairs in an array of a struct (struct Entry { key: string; value: "
           "i64; } var m: Entry[] = [];) and find a key with a loop, or keep buckets indexed by std::hash(key)";
  if (hint_has(line, "Result<"))
    return "Result takes its type arguments in parentheses: fn f() -> Result(i64, string); a "
           "fatal condition is a failure instead: fn f() -> i64 | F (docs/FAILURES.md)";
  if (has_any(line, {"Vec<", "List<", "vector<", "ArrayList"}))
    return "an array's type is T[]: let xs: i64[] = [1, 2]; var ys: string[] = [];";
  // Has to come before the general unknown function case, which would answer 'Ok' and 'Err' with
  // the list of builtins.
  if (has_any(m, {"unknown function", "not a struct type"}) && has_any(m, {"'Ok'", "'Err'"}))
    return "a Result's variants are Result::Ok and Result::Err, made like a struct: return "
           "Result::Ok { value: x }; (or Result::Err { error: e }); a fatal condition is a "
           "failure instead: fn f() -> T | F (docs/FAILURES.md)";
  if (hint_has(m, "enum payloads") && has_any(line, {"Ok(", "Err("}))
    return "a Result is matched by its variants' fields: Result::Ok { value } => ..., "
           "Result::Err { error } => ...";
  if (hint_has(m, "takes type arguments") && hint_has(m, "'Result'"))
    return "a Result names the value's type and the error's: fn f() -> Result(i64, string)";
  if (hint_has(m, "not a failure type 'Result'"))
    return "a Result is a value, returned as one: fn f() -> Result(i64, string); after | go "
           "failure types, for a fatal condition (docs/FAILURES.md)";
  // Each path through this block returns, so the tests below it see only other messages. A new
  // hint for an unknown function belongs in here, before the closing return.
  if (hint_has(m, "unknown function")) {
    if (has_any(m, {"'argc'", "'arg'", "'argv'"}))
      return "the program's arguments are main's: fn main(args: string[]) -> i32 (args[0] is "
             "the program's name; args.len counts them)";
    for (const char* name : {"open", "fopen", "open_file", "read_lines", "readFile",
                             "read_to_string", "readlines", "File"}) {
      // The quotes keep the message test to whole names: 'openx' does not match 'open'. The line
      // test looks for a call, so the name must be directly followed by a parenthesis.
      std::string s(name);
      if (hint_has(m, "'" + s + "'") || hint_has(line, s + "("))
        return "a whole file is read with fs::read_file(path) (import fs from \"std/fs\"; it "
               "gives the text, or none; str::lines(text) splits it)";
    }
    return "print, println, eprint and eprintln are the only bare builtins; an array has xs.len, "
           "xs.push(v), xs.pop(); the others are std::copy, std::trap, std::spawn, ...; the rest "
           "are std modules' functions: import fs from \"std/fs\"; fs::read_file(path), "
           "str::substr(s, i, n), str::from_int(n), process::env(name)";
  }
  // The exclamation mark tells the macro from Kivo's own println(, which must not match.
  if (has_any(line, {"println!(", "print!(", "eprintln!("}))
    return "println!(...) is Rust's macro; Kivo's println is a function: println(\"sum: \\(x)\")";
  if (hint_has(line, "format!("))
    return "Kivo has no format!: put values in a string with \\( ): \"x = \\(x)\"";
  if (hint_has(line, "vec!["))
    return "an array is written [1, 2, 3] (its type: i64[])";
  // The word-start test lets this work in a body written on one line, after "{ ", where a test of
  // the line's start would miss it.
  if (has_words_at_start(line, "let mut "))
    return "Kivo has let (fixed) and var (changes), no mut: var x: i64 = 0;";
  if (hint_starts(line, "use "))
    return "modules are imported: import str from \"std/string\";";
  if (has_any(line, {"String::from(", ".to_string()"}))
    return "a string literal is a string already: let s: string = \"text\";";
  if (hint_starts(line, "#include"))
    return "this is C: a Kivo program imports modules (import str from \"std/string\";) and "
           "starts at fn main() -> i32 { ...; return 0; }";
  // Stands before the test for "int ", so a one-line C main that calls printf is told about
  // printing and not about declarations.
  if (hint_has(line, "printf("))
    return "Kivo prints with println(\"... \\(x) ...\") (no format strings)";
  // Tested at the line's start only, because "print x" also contains "int ".
  if (starts_any(line, {"int ", "void "}))
    return "this is C: Kivo declares fn name(a: i64) -> i64 { ... } and let x: i64 = 1;";
  if (hint_starts(line, "def "))
    return "this is Python: Kivo declares fn name(a: i64) -> i64 { ... }";
  if (hint_starts(line, "print("))
    return "Kivo prints with println(\"...\") (or print without the newline)";
  if (hint_has(line, "elif ")) return "Kivo writes else if (cond) { ... }";
  if (hint_has(line, "console.log(")) return "Kivo prints with println(\"... \\(x) ...\")";
  if (hint_starts(line, "const "))
    return "Kivo has no const: let NAME: TYPE = value; (also at the top level)";
  if (hint_has(line, "===")) return "Kivo compares with ==";
  if (hint_has(line, "func ")) return "this is Go: Kivo declares fn name(a: i64) -> i64 { ... }";
  if (hint_has(line, ":=")) return "Kivo declares with let x: i64 = ...; (or var)";
  // Names are matched with their quotes, so 'Point' is not taken for 'int'. Unlike the unknown
  // function block, this one falls through when no list holds the name, and the later tests still
  // get their turn.
  if (hint_has(m, "unknown type")) {
    if (has_any(m, {"'String'", "'str'", "'Str'", "'char*'"}))
      return "Kivo's string type is string (not String or &str): let s: string = \"text\";";
    if (has_any(m, {"'int'", "'Int'", "'Integer'", "'long'", "'usize'", "'isize'", "'number'",
                    "'uint'"}))
      return "Kivo's integers are i8, i16, i32, i64 and u8, u16, u32, u64 (i64 for a count or an "
             "index)";
    if (has_any(m, {"'float'", "'double'", "'Float'", "'Double'"}))
      return "Kivo's floats are f64 and f32";
    if (has_any(m, {"'boolean'", "'Boolean'", "'Bool'"}))
      return "Kivo's booleans are bool (true, false)";
    if (has_any(m, {"'Option'", "'Optional'", "'Maybe'"}))
      return "an optional is T? (a value or none): let x: i64? = none;";
    if (has_any(m, {"'Box'", "'Rc'", "'Arc'"}))
      return "Kivo's values are owned; one shared is Shared(T) (docs/MEMORY.md)";
  }
  // "--" counts only before a semicolon or a closing parenthesis, as in "i--;" or the end of a for
  // header, while "++" counts anywhere.
  if (has_any(line, {"++", "--;", "--)"})) return "Kivo has no ++ or --: x += 1; x -= 1;";
  if (hint_has(m, "expected '('")) {
    for (const char* kw : {"while ", "if ", "match ", "for "}) {
      // The space after each keyword means that "if x < 3" matches and "if(x" does not. The
      // keyword may also follow other text, as in "let y = match x".
      std::string k(kw);
      if (hint_starts(line, k) || hint_has(line, "} else " + k) || hint_has(line, " " + k))
        return "the condition (or the value matched) goes in parentheses: if (x < 3) { }, while "
               "(x < 3) { }, match (x) { 1 => ..., _ => ... }";
    }
  }
  // The spaces around both marks keep optional types out: "let x: i64? = none" has no space before
  // its question mark.
  if (hint_has(line, " ? ") && hint_has(line, " : "))
    return "Kivo has no ?: (cond ? a : b): let y: T = match (cond) { true => a, false => b };";
  // Falls through like the unknown type block, so an unlisted name can still be explained by the
  // line.
  if (hint_has(m, "unknown identifier")) {
    if (has_any(m, {"'nil'", "'None'", "'undefined'", "'nullptr'", "'NULL'", "'null'"}))
      return "Kivo has no null: an optional T? holds a value or none (let x: i64? = none;)";
    if (has_any(m, {"'True'", "'False'"})) return "Kivo's booleans are true and false";
    if (has_any(m, {"'self'", "'this'"}))
      return "a method names its receiver as its first parameter: fn area(self: &Rect) -> i64 { "
             "return self.w * self.h; }";
  }
  // The message has to complain about a field or method too, so a struct's own length field brings
  // no hint when the error is about something else.
  if (has_any(line, {".length", ".size()", ".count()", ".len()"}) &&
      has_any(m, {"no field", "method", "has no"}))
    return "a string's or an array's length is the field len: s.len, xs.len (a Map's or a Set's "
           "is a method: m.len())";
  if (hint_has(m, "expected ':'") && hint_has(line, "for (let "))
    return "a loop variable names its type: for (let x: i64 in &xs) { }";
  // The whole-word test matters because "&string", the very form this hint recommends, begins with
  // "&str".
  if (has_word(line, "&str"))
    return "Kivo's string type is string (not &str): fn f(s: string) or a reference, s: &string";
  if (hint_has(line, "null")) return "Kivo has no null: an optional T? holds a value or none";
  // Matches only a main with no result type: "fn main() -> i32 {" does not contain this text.
  if (hint_has(line, "fn main() {"))
    return "main gives the exit status: fn main() -> i32 { ...; return 0; }";
  // A well-formed loop header holds "let ", so only a loop without it gets here. One without
  // parentheses is answered earlier when the message is about a missing '('.
  if (starts_any(line, {"for (", "for "}) && !hint_has(line, "let "))
    return "a for loop names its variable with let and its type: for (let x: i64 in &xs) { } or "
           "for (let i: i64 in 0..n) { }";
  // Looks for a quote beside the plus, on either side. Joining two variables, a + b, looks like
  // arithmetic and gets no hint.
  if (has_any(line, {"\" + ", " + \""}))
    return "strings are not joined with +: write \"\\(a) and \\(b)\"";
  if (hint_has(m, "only a struct has methods"))
    return "strings and numbers have no methods: call functions on them (str::starts_with(s, p)); an array "
           "has push, pop and clear, and arrays and strings the field len";
  // Must stand before the next test, which has the same message condition and would answer first.
  if (hint_has(m, "expected a declaration") && hint_has(line, "};"))
    return "a struct or function ends at its }: no ; after it (struct P { x: i64; } then fn ...)";
  if (hint_has(m, "expected a declaration"))
    return "only functions, structs, imports and let/var declarations go at the top level; "
           "statements go inside a function: fn main() -> i32 { ... }";
  // Any colon on the line rules this out, since it may belong to a type already given; "let x =
  // 1;" with a message about a type matches.
  if (starts_any(line, {"let ", "var "}) && !hint_has(line, ":") && hint_has(m, "type"))
    return "a let or var names its type: let x: i64 = 1;";
  // No test matched. full_as prints no help line for an empty help text.
  return "";
}

}  // namespace kvc
