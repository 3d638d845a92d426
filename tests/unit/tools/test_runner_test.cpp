// kvc test's finder, the generated runner's exact text, shell quoting,
// sorting, durations and the cut of a failing test's output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/test/test.h"

namespace kvc::test {
namespace {

using Names = std::vector<std::string>;

// Lines separated by ";" in the table below become the file's lines.
std::string lines(const std::string& s) {
  std::string t = s;
  // Two semicolons in a row make an empty line, and no case can hold a literal semicolon.
  for (auto& c : t)
    if (c == ';') c = '\n';
  return t;
}

// A "#test" line applies to the next line that is not blank. If that line is a comment, an export
// or anything else that does not match, the mark is dropped and not carried on to a later fn, as
// the case with "fn\tt()" before "fn u()" shows. Names come in file order, duplicates included,
// with "async " in front where it applies.
TEST(TestFinder, Table) {
  const struct {
    const char* text;
    Names want;
  } cases[] = {
      {"#test;fn adds_up() -> i32 {", {"adds_up"}},
      {"#test;;  ;fn t() -> i32 {", {"t"}},
      {"#test;// a comment;fn t() -> i32 {", {}},
      {"#test;export fn f() -> i32 {", {}},
      {"fn f() -> i32 {", {}},
      {"#test async fn waits() -> i32 {", {"async waits"}},
      {"#test\r;fn t() -> i32 {\r;", {"t"}},
      {"#test;fn\tt() -> i32 {;fn u() -> i32 {", {}},
      {"#test fn 9lives() -> i32 {", {"9lives"}},
      {"#test fn t_1<T>() -> i32 {", {"t_1"}},
      {"#test fn (x);fn u() -> i32 {", {}},
      {"#testing;fn t() -> i32 {", {}},
      {"  #test  ;  async   fn   a() {;#test;fn b() {;#test;fn a() {", {"async a", "b", "a"}},
      {"#test;fn last() -> i32 {", {"last"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tst_names(lines(c.text)), c.want) << c.text;
}

TEST(TestFinder, StringRoutines) {
  EXPECT_EQ(tst_trim(" \t\rab c\r\t "), "ab c");
  // Spaces, tabs and carriage returns are trimmed, newlines are not.
  EXPECT_EQ(tst_trim("\nx\n"), "\nx\n");
  EXPECT_EQ(tst_bare("async waits"), "waits");
  // Only "async" followed by a space is a prefix, so a name that merely begins with those letters
  // stays whole.
  EXPECT_EQ(tst_bare("asyncx"), "asyncx");
  EXPECT_TRUE(tst_contains("abc", ""));
  EXPECT_TRUE(tst_contains("t.kv:adds_up", "kv:add"));
  // The pattern may be longer than the text here and in the next two checks. The answer must then
  // be false, without a length subtraction that wraps.
  EXPECT_FALSE(tst_contains("ab", "abc"));
  EXPECT_FALSE(tst_starts_with("ab", "abc"));
  EXPECT_FALSE(tst_ends_with("kv", ".kv"));
  EXPECT_TRUE(tst_ends_with("a.kv", ".kv"));
}

// The runner's text exactly, with one line more than the plain form of
// the test runner: a result that is a non-zero multiple of 256 would
// leave the process with status 0, so it becomes 1.
TEST(TestRunner, PlainText) {
  // The whole text is compared because the order matters: --list answers before the clock starts,
  // and an unknown name returns 2 before a time is written. For the last check, a result of 512
  // becomes 1 while 257 passes unchanged.
  EXPECT_EQ(tst_runner({"adds_up", "traps"}),
            "\n\n"
            "// (kvc test: the runner)\n"
            "fn __kivo_tests() -> i32 {\n"
            "    let which: string = __arg(1);\n"
            "    if (__str_eq(which, \"--list\")) {\n"
            "        println(\"adds_up\");\n"
            "        println(\"traps\");\n"
            "        return 0;\n"
            "    }\n"
            "    let t0: i64 = __clock_ns();\n"
            "    var r: i32 = 0;\n"
            "    var found: bool = false;\n"
            "    if (__str_eq(which, \"adds_up\")) {\n"
            "        found = true;\n"
            "        r = adds_up();\n"
            "    }\n"
            "    if (__str_eq(which, \"traps\")) {\n"
            "        found = true;\n"
            "        r = traps();\n"
            "    }\n"
            "    if (!found) {\n"
            "        eprintln(\"no test named \\(which)\");\n"
            "        return 2;\n"
            "    }\n"
            "    if (__argc() > 2) { __write_file(__arg(2), \"\\(__clock_ns() - t0)\"); }\n"
            "    if (r != 0 && r % 256 == 0) { r = 1; }\n"
            "    return r;\n"
            "}\n");
}

// One async test makes the whole runner async, but only that test is awaited. The listing and the
// comparison use the bare name "w", without the prefix.
TEST(TestRunner, AsyncText) {
  const std::string t = tst_runner({"a", "async w", "b"});
  EXPECT_NE(t.find("\nasync fn __kivo_tests() -> i32 {\n"), std::string::npos);
  EXPECT_NE(t.find("        println(\"w\");\n"), std::string::npos);
  EXPECT_NE(t.find("    if (__str_eq(which, \"w\")) {\n        found = true;\n        r = await w();\n"),
            std::string::npos);
  EXPECT_NE(t.find("        r = a();\n"), std::string::npos);
  EXPECT_NE(t.find("        r = b();\n"), std::string::npos);
  EXPECT_EQ(t.find("await a"), std::string::npos);
  // The first "async fn" in the text must be the runner's own header. Two failed searches would
  // also compare equal, but the check for the header above rules that out.
  EXPECT_EQ(t.find("async fn", 0), t.find("async fn __kivo_tests"));
}

TEST(TestRunner, QuoteSortTime) {
  // A single quote cannot be escaped inside single quotes, so the quoting closes, adds \' and
  // opens again. An empty string must still become a word, hence ''.
  EXPECT_EQ(tst_quote("it's.kv"), "'it'\\''s.kv'");
  EXPECT_EQ(tst_quote("a b;$(x)"), "'a b;$(x)'");
  EXPECT_EQ(tst_quote(""), "''");

  // The order is by unsigned bytes: "B" is 0x42 and comes before "a", and 0xc3 comes after "~"
  // (0x7e). Compared as signed chars, the last name would come first. Duplicates stay.
  Names n = {"b", "a", "B", "ab", "a", "\xc3\xa9", "~"};
  tst_sort(n);
  EXPECT_EQ(n, (Names{"B", "a", "a", "ab", "b", "~", "\xc3\xa9"}));

  // Units are cut, not rounded: 999999 ns is 999 us. Milliseconds run on to 9999 and seconds begin
  // at 10 s. A negative time reads as zero.
  const struct {
    int64_t ns;
    const char* text;
  } times[] = {{999999, "999 us"},      {1000000, "1 ms"},        {9999999999, "9999 ms"},
               {10000000000, "10 s"},   {0, "0 us"},              {-1, "0 us"}};
  for (const auto& t : times) EXPECT_EQ(tst_time(t.ns), t.text) << t.ns;
}

TEST(TestRunner, ShownOutput) {
  std::string out;
  // 45 lines pass the limit of 30, so 30 are shown and one more counts the other 15.
  for (int i = 1; i <= 45; ++i) out += "line " + std::to_string(i) + "\n";
  const Names shown = tst_shown_output(out);
  ASSERT_EQ(shown.size(), 31u);
  EXPECT_EQ(shown[0], "        | line 1");
  EXPECT_EQ(shown[29], "        | line 30");
  EXPECT_EQ(shown[30], "        | ... (15 more lines)");

  // Frames that name the generated runner are left out, also when their line ends in "\r\n". The
  // last line has no newline, and its carriage return stays.
  EXPECT_EQ(tst_shown_output("trap: x\n  at add (t.kv:2)\n  at __kivo_tests (t.kv:40)\n"
                             "  awaited by __kivo_tests\r\nlast\r"),
            (Names{"        | trap: x", "        |   at add (t.kv:2)", "        | last\r"}));
  EXPECT_TRUE(tst_shown_output("").empty());
  // A lone newline is one empty line, whereas empty output has none.
  EXPECT_EQ(tst_shown_output("\n"), (Names{"        | "}));
}

}  // namespace
}  // namespace kvc::test

namespace kvc::test {
namespace {

TEST(TestRunner, PrivateDirectory) {
  // A writable array, because mkdtemp writes the real name over the X's.
  char base[] = "/tmp/kvc-unit-XXXXXX";
  ASSERT_NE(::mkdtemp(base), nullptr);
  const std::string scratch = std::string(base) + "/";
  ASSERT_EQ(::mkdir((scratch + "kvc-test-0").c_str(), 0755), 0);
  // The link's target does not exist. The name still counts as taken, so with 0 and 1 in use the
  // directory must get number 2.
  ASSERT_EQ(::symlink((scratch + "elsewhere").c_str(), (scratch + "kvc-test-1").c_str()), 0);
  const std::string dir = tst_make_dir(scratch);
  EXPECT_EQ(dir, scratch + "kvc-test-2/");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits, and 0700 leaves access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The planted link was not followed.
  EXPECT_NE(::lstat((scratch + "elsewhere").c_str(), &st), 0);
  // The parent is missing, so no number can succeed. The call has to give up with "" and not keep
  // counting.
  EXPECT_EQ(tst_make_dir(scratch + "missing/"), "");
  // rmdir removes only empty directories, so the entries go before the base.
  for (const char* d : {"kvc-test-0", "kvc-test-2"}) ::rmdir((scratch + d).c_str());
  ::unlink((scratch + "kvc-test-1").c_str());
  ::rmdir(base);
}

}  // namespace
}  // namespace kvc::test
