// The help pages and their word wrapping.
#include <gtest/gtest.h>

#include <sstream>

#include "driver/help.h"

namespace kvc {
namespace {

// Compares help_wrap's result on small inputs, and then the assembled pages, with exact text.
// help_text puts the version it is given into its first line, while help_cmd_text gives the page
// of one subcommand, or an empty string for a name without one. The sizes of both lists are exact,
// so adding a subcommand or an option changes this test.
TEST(HelpWrap, Table) {
  struct Case {
    const char* text;
    // The text starts at column col, and a moved word begins a new line after indent spaces. Only
    // a space can become a break: the 25-letter word at column 70 runs to 95 and still stays
    // whole.
    int64_t col, width, indent;
    const char* want;
  };
  const Case cases[] = {
      {"", 0, 80, 2, ""},
      {"nospaceswhatsoeverbutlong", 70, 80, 2, "nospaceswhatsoeverbutlong"},
      {"aaa bbb", 0, 7, 2, "aaa bbb"},          // exactly the width stays
      {"aaa bbbb", 0, 7, 2, "aaa\n  bbbb"},     // one more moves
      {"a  b", 0, 80, 0, "a  b"},               // runs of spaces survive
      {"a ", 0, 80, 0, "a"},                    // a trailing space gives nothing
      {" a", 0, 80, 0, " a"},                   // a leading one stays
      {"x waytoolongword", 0, 8, 4, "x\n    waytoolongword"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(help_wrap(c.text, c.col, c.width, c.indent), c.want) << c.text;
}

TEST(HelpPage, Layout) {
  std::string page = help_text("3.0.0");
  std::istringstream in(page);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "OVERVIEW: The Kivo compiler (kvc 3.0.0): it builds programs and packages, and");
  EXPECT_EQ(lines[1], "          formats, checks, tests and documents them.");
  for (const auto& l : lines) EXPECT_LE(l.size(), 80u) << l;
  // This option fills 25 columns, so its description starts on the next line, at column 26. The
  // --target entry below fills 19 and keeps its description beside it.
  EXPECT_NE(page.find("\n  --profile <profile.kvs>\n                          Build the program"),
            std::string::npos);
  EXPECT_NE(page.find("\n  --target <target>       linux-x64, linux-arm64, macos-x64, macos-arm64,\n"
                      "                          windows-x64, windows-arm64, none-arm64 or kvos-arm64\n"
                      "                          (default: this machine's).\n"),
            std::string::npos);
  EXPECT_TRUE(page.ends_with("\n\n  See 'kvc help <subcommand>' for its arguments.\n"));
  EXPECT_EQ(help_cmds().size(), 17u);
  EXPECT_EQ(help_opts().size(), 44u);
}

TEST(HelpPage, Subcommands) {
  EXPECT_EQ(help_cmd_text("lsp"),
            "OVERVIEW: Run the language server (on stdin and stdout).\n\nUSAGE: kvc lsp\n");
  EXPECT_EQ(help_cmd_text("build"),
            "OVERVIEW: Build the package in <dir> (default: .): its index.json's products\n"
            "          (docs/PACKAGES.md).\n\n"
            "USAGE: kvc build [<dir>] [--target <target>] [--product <name>] [-v] [-O0] [-g]\n\n"
            "NOTE: C code reaches a program only through a package's native sources: the\n"
            "      \"sources\" and \"link\" of its index.json, which kvc build compiles and links\n"
            "      with the program. A plain kvc <file.kv> links no C code.\n");
  // The lookup is case-sensitive.
  for (const char* none : {"fuzz", "help", "Build", ""}) EXPECT_EQ(help_cmd_text(none), "");
}

}  // namespace
}  // namespace kvc
