// The subcommand dispatch: which row takes the words, and what each reads.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/subcommands.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

std::vector<std::string> words(std::vector<std::string> w) {
  w.insert(w.begin(), "kvc");
  return w;
}

TEST(Dispatch, QueryAndRenameHandOver) {
  struct Case {
    std::vector<std::string> w;
    const char* mode;
    const char* program;
    size_t first;
  };
  const Case cases[] = {
      {{"query", "at", "a.kv", "b.kv", "3", "7"}, "at", "a.kv", 7},
      {{"query", "def", "a.kv", "f"}, "def", "a.kv", 5},
      {{"refactor", "rename", "a.kv", "x", "y"}, "rename", "a.kv", 6},
      {{"a.kv"}, "", "", 1},
  };
  for (const auto& c : cases) {
    Session s;
    HandOver h;
    int status = -1;
    EXPECT_FALSE(dispatch(s, words(c.w), &status, h));
    EXPECT_EQ(s.rf.mode, c.mode);
    EXPECT_EQ(h.program, c.program);
    EXPECT_EQ(h.first, c.first);
  }
  // A mode other than def and refs in the by-name form is a usage error:
  // it must never reach the search (nor be taken for a rename); so are
  // too few words, which once went on as a compile of the subcommand's
  // name.
  const std::vector<std::string> usage[] = {
      {"query", "at", "a.kv", "b.kv", "3"}, {"query", "rename", "a.kv", "b.kv"}, {"query", "defs", "a.kv", "b"},
      {"query", "def", "a.kv"},             {"refactor", "rename", "a.kv", "x"},  {"fix"},
  };
  for (const auto& w : usage) {
    Session s;
    HandOver h;
    int status = -1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(dispatch(s, words(w), &status, h));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(s.rf.mode, "");
  }
  Session s;
  HandOver h;
  int status;
  dispatch(s, words({"query", "at", "a.kv", "b.kv", "12x", "-4"}), &status, h);
  EXPECT_EQ(s.rf.line, 12);
  EXPECT_EQ(s.rf.col, -4);
  EXPECT_EQ(s.rf.at_file, "b.kv");
}

TEST(Dispatch, SubcommandArguments) {
  DocArgs d = read_doc_args(words({"doc", "--man"}));
  EXPECT_EQ(d.name, "");
  EXPECT_TRUE(d.man);
  d = read_doc_args(words({"doc", "a", "b", "--home", "H"}));
  EXPECT_EQ(d.name, "a");
  EXPECT_EQ(d.home, "H");

  DocsArgs q = read_docs_args(words({"docs", "-n"}));
  EXPECT_EQ(q.query, "-n");
  q = read_docs_args(words({"docs", "-n", "2", "w", "v"}));
  EXPECT_EQ(q.count, 2);
  EXPECT_EQ(q.query, "w v");
  // A count that would show nothing, or that is no number, is refused.
  for (const char* n : {"x", "2x", "0", "-2", "100001", "99999999999999999999"})
    EXPECT_THROW(read_docs_args(words({"docs", "-n", n, "w"})), Diagnostic) << n;

  OutlineArgs o = read_outline_args(words({"outline", "a.kv", "--home"}));
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.kv", "--home"}));

  ExplainArgs e = read_explain_args(words({"explain", "E0301", "E0302"}));
  EXPECT_EQ(e.code, "E0302");
  e = read_explain_args(words({"explain", "--home"}));
  EXPECT_EQ(e.code, "--home");

  // An option fix does not have is refused, never skipped with the word
  // after it.
  EXPECT_THROW(read_fix_args(words({"fix", "a.kv", "--write", "--home", "H"})), Diagnostic);
  FixArgs f = read_fix_args(words({"fix", "a.kv", "--kinds", "drop", "--verify", "--root=R"}));
  EXPECT_EQ(f.program, "a.kv");
  EXPECT_EQ(f.kinds, "drop");
  EXPECT_EQ(f.root, "R");
  EXPECT_TRUE(f.verify);

  EXPECT_EQ(read_provenance_file(words({"provenance", "--home", "D"})), "");
  EXPECT_EQ(read_trace_args(words({"trace", "p", "--home", "D"})).second, "");
  EXPECT_EQ(read_trace_args(words({"trace", "p", "r.txt"})).second, "r.txt");
}

TEST(Dispatch, ParseIntPrefix) {
  EXPECT_EQ(parse_int_prefix("42abc"), 42);
  EXPECT_EQ(parse_int_prefix("-7"), -7);
  EXPECT_EQ(parse_int_prefix("x1"), 0);
  EXPECT_EQ(parse_int_prefix(""), 0);
  EXPECT_EQ(parse_int_prefix("-"), 0);
  // The extremes of 64 bits are read; one more is refused, never wrapped.
  EXPECT_EQ(parse_int_prefix("9223372036854775807x"), INT64_MAX);
  EXPECT_EQ(parse_int_prefix("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_int_prefix("9223372036854775808"), -1);
  EXPECT_EQ(parse_int_prefix("-9223372036854775809"), -1);
  EXPECT_EQ(parse_int_prefix("18446744073709551617"), -1);
}

}  // namespace
}  // namespace kvc
