// Manifest text routines: comment and trailing-comma stripping, lines,
// names, versions, digests, path joining and glob patterns.
#include <gtest/gtest.h>

#include "pkg/pktext.h"

namespace kvc {
namespace {

TEST(PkText, StripsCommentsAndTrailingCommas) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A block comment leaves its newlines behind, so line numbers in the stripped text still fit the
  // manifest: the one spanning three lines becomes two newlines. A comma goes only when a closing
  // bracket follows after blanks and comments, so "[1,  \n" keeps its comma. Strings are copied
  // unchanged, and an escaped quote does not end them.
  const Case cases[] = {
      {"[1, 2, ]", "[1, 2 ]"},
      {"{\"a\": \"x//y\"} // c", "{\"a\": \"x//y\"} "},
      {"{\"a\": \"q\\\"//y\"}", "{\"a\": \"q\\\"//y\"}"},
      {"{\"a\": 1, // last\n}", "{\"a\": 1 \n}"},
      {"[1 /* a\nb\nc */, 2]", "[1 \n\n, 2]"},
      {"[\"a,]\", \"b\",]", "[\"a,]\", \"b\"]"},
      {"a / b", "a / b"},
      {"[1, /* open", "[1, "},
      {"\"open // string", "\"open // string"},
      {"\"a\\", "\"a\\"},
      {"[1,  \n", "[1,  \n"},
      {"[1,/**/]", "[1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(pk_strip_jsonc(c.in), c.out) << c.in;
}

TEST(PkText, LineAt) {
  EXPECT_EQ(pk_line_at("ab\ncd\n", 0), 1);
  EXPECT_EQ(pk_line_at("ab\ncd\n", 2), 1);
  EXPECT_EQ(pk_line_at("ab\ncd\n", 3), 2);
  EXPECT_EQ(pk_line_at("ab\ncd\n", 6), 3);
  EXPECT_EQ(pk_line_at("ab\ncd\n", 100), 3);
  EXPECT_EQ(pk_line_at("", 5), 1);
}

TEST(PkText, NamesVersionsAndDigests) {
  for (const char* s : {"a", "my-pkg_2", "Z9"}) EXPECT_TRUE(pk_good_name(s)) << s;
  for (const char* s : {"", "2pkg", "-x", "_x", "my.pkg", "caf\xC3\xA9", "a b"})
    EXPECT_FALSE(pk_good_name(s)) << s;
  // Three numbers are required, and leading zeros are accepted. A "-" or "+" after the third
  // starts a tail that is not checked, so it may be empty.
  for (const char* s : {"1.2.3", "01.002.3", "1.2.3-", "1.2.3+x.y!", "10.20.30-rc.1"})
    EXPECT_TRUE(pk_good_version(s)) << s;
  for (const char* s : {"", "1.2", "1.2.3.4", "a1.2.3", "1..3", "1.2.", "1.2.3 ", ".1.2", "1.2-3"})
    EXPECT_FALSE(pk_good_version(s)) << s;
  EXPECT_TRUE(pk_is_hex("DEADbeef"));
  EXPECT_TRUE(pk_is_hex("0123456789abcdefABCDEF"));
  EXPECT_FALSE(pk_is_hex(""));
  EXPECT_FALSE(pk_is_hex("12g4"));
}

TEST(PkText, Paths) {
  EXPECT_EQ(pk_with_slash(""), "./");
  EXPECT_EQ(pk_with_slash("a"), "a/");
  EXPECT_EQ(pk_with_slash("a/"), "a/");
  struct Case {
    const char* base;
    const char* rel;
    const char* out;
  };
  // An absolute second path replaces the base. In a relative result, ".." steps that go beyond the
  // base are kept: "a/" with "../../b" uses one step to cancel "a" and leaves "../b". An empty
  // result is written as ".".
  const Case cases[] = {
      {"./", "src/main.kv", "src/main.kv"},
      {"pkg/", "../lib/./x.kv", "lib/x.kv"},
      {"a/", "../../b", "../b"},
      {"/home/p/", "deps/u", "/home/p/deps/u"},
      {"x/", "/abs/./x/", "/abs/x"},
      {"a/", "..", "."},
      {"", "", "."},
      {".", ".", "."},
      {"a", "b//c/", "a/b/c"},
      {"../", "../x", "../../x"},
      // above the root of an absolute path the path stays at the root
      {"/", "..", "/"},
      {"/a/", "../../b", "/b"},
      {"x/", "/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(pk_join_path(c.base, c.rel), c.out) << c.base << " + " << c.rel;
}

TEST(PkText, Globs) {
  struct Case {
    const char* pat;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"src/**", "src/a.kv", true},
      {"src/**", "src/x/y.kv", true},
      {"src/**", "src/", true},
      {"src/**", "lib/a.kv", false},
      {"**/*.kv", "a.kv", true},
      {"**/*.kv", "x/y/a.kv", true},
      {"**/*.kv", "x/y/a.c", false},
      {"*.kv", "a.kv", true},
      {"*.kv", "x/a.kv", false},
      {"src/*.kv", "src/x/a.kv", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a*", "a", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"gen/**", "gen/x.kv", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/yb", false},
      {"x**y", "xaby", true},
      {"x**y", "xa/by", false},
      {"*.KV", "a.kv", false},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"**", "", true},
      {"**", "x/y/z", true},
      {"a/**", "a", false},
      {"**/", "x/", true},
      {"**/b/*", "a/b/c", true},
      {"**/b/*", "a/b/c/d", false},
      {"a/**/**/c", "a/c", true},
      {"a/***", "a/xy", true},
      {"*/", "x/", true},
      {"*/", "x", false},
      {"?", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pk_glob_at(c.pat, 0, c.text, 0), c.match) << c.pat << " ~ " << c.text;
  // Matching starts where it is asked to, in the pattern and in the text.
  EXPECT_TRUE(pk_glob_at("xx*.kv", 2, "src/a.kv", 4));
  // From offset 0 the star would have to cross the slash after "src", while from offset 4 only
  // "a.kv" is left.
  EXPECT_FALSE(pk_glob_at("xx*.kv", 2, "src/a.kv", 0));
  // A pattern of very many stars neither exhausts the stack nor takes
  // exponential time.
  const std::string text(200, 'a');
  // The 40 pairs can be placed in the 200 letters in a vast number of ways. With the final "b"
  // none of them fits, so a matcher that tried each would not finish.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "*a";
  EXPECT_FALSE(pk_glob_at(many + "b", 0, text, 0));
  EXPECT_TRUE(pk_glob_at(many, 0, text, 0));
  // One call per star would nest 300000 deep here. The whole run of stars takes 199 letters and
  // leaves the last for "a".
  EXPECT_TRUE(pk_glob_at(std::string(300000, '*') + "a", 0, text, 0));
  EXPECT_FALSE(pk_glob_at(std::string(300000, '*') + "b", 0, text, 0));
}

}  // namespace
}  // namespace kvc
