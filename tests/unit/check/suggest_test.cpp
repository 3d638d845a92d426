// Name suggestions, the shown and label forms of names, and the
// standard-library import hint.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "check/checker.h"
#include "check/bodies/suggest.h"
#include "check_fixture.h"
#include "support/files.h"

namespace kvc {
namespace {

TEST(Suggest, Closest) {
  struct Row {
    const char* name;
    std::vector<std::string> candidates;
    const char* want;
  };
  const Row rows[] = {
      {"lenght", {"width", "length"}, "length"},    // one transposition
      {"count", {"coutn", "Count"}, "Count"},       // letter case beats an earlier candidate
      {"ab", {"abc", "ab_"}, ""},                   // no guess for two-byte names
      {"abcd", {"abxy"}, ""},                       // two edits are too many at four bytes
      {"abcde", {"abxye"}, "abxye"},                // but not at five
      {"main", {"main"}, ""},                       // never the name itself
      {"cat", {"1cat", "#cat", "cut"}, "cut"},      // candidates start with a letter or _
      {"point", {"paint", "pint"}, "paint"},        // the first of equally near ones
  };
  for (const auto& r : rows) EXPECT_EQ(closest(r.name, r.candidates), r.want) << r.name;
  EXPECT_EQ(mean_text("lenght", {"length"}), " (did you mean 'length'?)");
  EXPECT_EQ(mean_text("xyz", {"length"}), "");
  EXPECT_EQ(edit_distance(std::string(65, 'a'), "a"), 99);
  EXPECT_EQ(edit_distance("", "abc"), 3);
}

TEST(Suggest, Exports) {
  EXPECT_TRUE(exports("export struct Builder {}", "Builder"));
  EXPECT_TRUE(exports("x\nexport fn read(p: string)", "read"));
  EXPECT_FALSE(exports("export fn readall()", "read"));
  EXPECT_FALSE(exports("  export fn read()", "read"));
  EXPECT_FALSE(exports("// export fn read()", "read"));
  EXPECT_TRUE(exports("export fn readall()\nexport fn read()", "read"));
}

TEST(Suggest, StdModulesInNameOrderWithoutPlatformParts) {
  std::string dir = testing::TempDir() + "kvc_std_modules";
  for (const char* d : {"", "/fs", "/b", "/.hidden"}) mkdir((dir + d).c_str(), 0700);
  for (const char* f : {"/text.kv", "/macos.kv", "/a.kv", "/fs/path.kv", "/fs/macos.kv",
                        "/fs/common.kv", "/b/x.kv", "/notes.txt", "/.h.kv"})
    ASSERT_TRUE(write_file(dir + f, "export fn f() {}\n"));
  std::vector<std::string> out;
  std_modules(dir, "std", out, 0);
  EXPECT_EQ(out, (std::vector<std::string>{"std/a", "std/macos", "std/text", "std/b/x",
                                           "std/fs/path"}));
  EXPECT_EQ(std_import(dir + "/", "f", true), "import { f } from \"std/a\";");
  EXPECT_EQ(std_import(dir + "/", "f", false), "import a from \"std/a\"; then a::f(...)");
  EXPECT_EQ(std_import("", "f", true), "");
  EXPECT_EQ(std_import(dir + "/", "g", true), "");
}

TEST(Names, ShownAndLabel) {
  test::Checked c("");
  EXPECT_EQ(shown_name(c.c(), c.name_id("Bad#3")), "Bad");
  EXPECT_EQ(shown_name(c.c(), c.name_id("#7")), "");
  EXPECT_EQ(shown_name(c.c(), c.name_id("main")), "main");
  EXPECT_EQ(lab("a::b::c"), "a..b..c");
  EXPECT_EQ(lab("main"), "main");
  // A module name (before the last "::") keeps only letters, digits and
  // "_"; every other byte, "." too, is "." and two hex digits, so that a
  // file of any name gives a symbol and two module names never one.
  EXPECT_EQ(lab("a:::b"), "a...3ab");
  EXPECT_EQ(lab("a-b::run"), "a.2db..run");
  EXPECT_EQ(lab("a_2db::run"), "a_2db..run");
  EXPECT_EQ(lab("my prog::f.3"), "my.20prog..f.3");
  EXPECT_EQ(lab("x.y::Point.norm"), "x.2ey..Point.norm");
  EXPECT_EQ(lab("\xc3\xbc::g"), ".c3.bc..g");
}

TEST(Names, DeclaredNamesLeaveOutQualifiedAndMethodNames) {
  test::Checked c(
      "struct Point { x: i64; }\nenum Shape { Circle(r: i64), Dot }\n"
      "impl Point { fn norm(self: &Point) -> i64 { return 0; } }\n"
      "fn main() -> i32 { return 0; }\n");
  EXPECT_EQ(declared_names(c.c(), {G_SY_STRUCT, G_SY_ENUM}),
            (std::vector<std::string>{"Point", "Shape"}));
  EXPECT_EQ(declared_names(c.c(), {G_SY_FN}), (std::vector<std::string>{"main"}));
  EXPECT_EQ(sym(c.c(), c.name_id("Shape::Circle")), G_SY_STRUCT);
  EXPECT_EQ(sym(c.c(), NameId(1 << 30)), 0);
}

}  // namespace
}  // namespace kvc
