// The docs set: its block (writer, reader, and a round trip through the
// back end), the reading of a directory, search terms, counting, sections,
// ranking.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "driver/backend.h"
#include "support/files.h"
#include "support/process.h"
#include "tools/docs/docs.h"

namespace kvc {
namespace {

using Pages = std::vector<std::pair<std::string, std::string>>;

// Pairs of strings compare with == and print in a failure message, so whole sets can be checked at
// once.
Pages pages_of(const DocsSet& set) {
  Pages out;
  for (const DocsPage& p : set) out.emplace_back(p.name, p.text);
  return out;
}

// A block is the payload, the magic, then the payload's length in four bytes, low byte first. The
// length leaves out the magic: 300 bytes of payload give 2C 01 00 00.
std::string block_bytes(const std::string& payload) {
  std::string b = payload + "KIVODOCS";
  uint32_t n = static_cast<uint32_t>(payload.size());
  for (int k = 0; k < 4; ++k) b += static_cast<char>((n >> (8 * k)) & 0xff);
  return b;
}

// The lengths of the .ascii lines between their quotes, the magic's left out.
std::vector<size_t> ascii_widths(const std::string& block) {
  std::vector<size_t> out;
  size_t at = 0;
  while ((at = block.find("\t.ascii \"", at)) != std::string::npos) {
    // The prefix searched for is nine characters long. Widths are counted in the assembler text,
    // where an escaped byte takes four characters, not one.
    size_t start = at + 9, end = block.find("\"\n", start);
    if (block.compare(start, end - start, "KIVODOCS") != 0) out.push_back(end - start);
    at = end;
  }
  return out;
}

TEST(DocsBlock, Text) {
  EXPECT_EQ(docs_magic(), "KIVODOCS");
  // The payload is "a.md", a zero, the digit 3, a zero and three bytes of text: 4 + 1 + 1 + 1 + 3
  // = 10. Escapes have three octal digits, so the 3 after \000 is not read as part of it.
  EXPECT_EQ(docs_block({{"a.md", "hi\n"}}),
            "\n\t_MAPSECTION\nkivo_docs:\n\t.ascii \"a.md\\0003\\000hi\\012\"\n\t.ascii \"KIVODOCS\"\n\t.long 10\n");
  // The payload "n", 0, digits, 0 takes 1 + 4 + d + 4 characters; the text
  // fills the rest of the line up to the byte that reaches the counter.
  auto widths = [](size_t plain, const std::string& tail) {
    return ascii_widths(docs_block({{"n", std::string(plain, 'x') + tail}}));
  };
  // The head takes 1 + 4 + 2 + 4 = 11 characters, so 89 plain bytes make 100 and the z moves to a
  // new line.
  EXPECT_EQ(widths(89, "z"), (std::vector<size_t>{100, 1}));  // a plain byte reaches 100
  // A line closes once it holds 100 or more characters, and an escape is never split. One that
  // starts at 97 ends at 101, so 103 is the longest line possible.
  EXPECT_EQ(widths(86, "\"zz"), (std::vector<size_t>{101, 2}));              // escape at 97
  EXPECT_EQ(widths(87, "\\zz"), (std::vector<size_t>{102, 2}));              // escape at 98
  EXPECT_EQ(widths(88, std::string("\xff") + "zz"), (std::vector<size_t>{103, 2}));  // escape at 99
  EXPECT_EQ(widths(89, ""), (std::vector<size_t>{100}));  // the last line closes at 100
  // When the text ends just as a line fills up, no empty line may follow.
  EXPECT_EQ(docs_block({{"n", std::string(89, 'x')}}).find("\t.ascii \"\"\n"), std::string::npos);
}

TEST(DocsBlock, Unpack) {
  std::string empty_text = std::string("e.md") + '\0' + "0" + '\0';
  EXPECT_EQ(pages_of(docs_scan(block_bytes(empty_text))), (Pages{{"e.md", ""}}));
  std::string no_digits = std::string("e.md") + '\0' + '\0';
  // A missing length counts as zero, not as damage.
  EXPECT_EQ(pages_of(docs_scan(block_bytes(no_digits))), (Pages{{"e.md", ""}}));
  std::string good = std::string("a.md") + '\0' + "2" + '\0' + "ok";
  std::string older = block_bytes(good);
  // Damaged later blocks are passed over for the earlier one.
  for (const std::string& bad : {good + "b.md" + '\0' + "9" + '\0' + "short",
                                 good + "b.md" + '\0' + "1x",
                                 good + "b.md"}) {
    // One damaged page voids its whole block, even the good page in front of it. The three cases
    // are a text shorter than its length, a length without its closing zero and a name without
    // one.
    EXPECT_TRUE(docs_scan(block_bytes(bad)).empty());
    EXPECT_EQ(pages_of(docs_scan(older + block_bytes(bad))), (Pages{{"a.md", "ok"}}));
  }
  // A length of zero is no usable block, so the scan goes on to the earlier one.
  std::string zero = older + "KIVODOCS" + std::string(4, '\0');
  EXPECT_EQ(pages_of(docs_scan(zero)), (Pages{{"a.md", "ok"}}));
  // This length reaches back past the start of the data and must be refused before it is used as
  // an offset.
  std::string huge = older + "KIVODOCS" + std::string(4, '\xff');
  EXPECT_EQ(pages_of(docs_scan(huge)), (Pages{{"a.md", "ok"}}));
  // Fewer than four length bytes follow the magic here.
  EXPECT_TRUE(docs_scan("KIVODOCS\1\0\0").empty());
  EXPECT_TRUE(docs_embedded("/nonexistent/kvc").empty());
}

TEST(DocsBlock, RoundTripThroughTheBackEnd) {
#if !defined(__x86_64__)
  // The skip returns from the test, so nothing below it runs on another host.
  GTEST_SKIP() << "not an x86-64 host";
#endif
  // mkdtemp writes the final name into its argument, which therefore must be a writable array.
  char tmpl[] = "/tmp/kvc-docsblock-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string home = dir + "/home", src = KVC_TEST_SOURCE_DIR;
  run_child({"mkdir", "-p", home + "/kpl", home + "/rt"});
  for (const char* f : {"x64.inc", "arm64.inc", "os_linux_x64.inc", "os_linux_arm64.inc"})
    write_file(home + "/kpl/" + f, read_file_or_empty(src + "/kpl/" + f));
  for (const char* f : {"core.s", "sys_linux.s"})
    write_file(home + "/rt/" + f, read_file_or_empty(std::string(KVC_TEST_SHARE_DIR) + "/rt/" + f));
  // The pages cover what the assembler text has to escape (quote, backslash, tab, newline), an
  // empty page, and a text long enough to need several .ascii lines.
  DocsSet set = {{"a.md", "# A\n\"quoted\" \\ \t\n"}, {"errors/E0001.md", ""}, {"b.md", std::string(300, 'b')}};
  // A main that just returns 0 is enough: the set is read from the output file, and the program is
  // not run.
  std::string program = "\t.text\nkivo_main:\n\t_LI rdi, 0\n\t_RET\n" + docs_block(set);
  Session s;
  CompileValues cv;
  cv.program = dir + "/prog.kv";
  cv.target = "linux-x64";
  cv.output = dir + "/prog";
  ASSERT_EQ(back_end(s, cv, home, program, PreludeFlags{}), 0);
  EXPECT_EQ(pages_of(docs_embedded(dir + "/prog")), pages_of(set));
  run_child({"rm", "-rf", dir});
}

TEST(DocsSet, ReadDirectory) {
  namespace fs = std::filesystem;
  fs::path h = fs::temp_directory_path() /
               ("kvc-docsread-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(h / "docs" / "errors");
  // A directory whose name ends in .md must not be taken for a page.
  fs::create_directories(h / "docs" / "sub.md");
  fs::create_directories(h / "guides");
  fs::create_directories(h / "std");
  for (const char* f : {"docs/errors/E0002.md", "docs/errors/E0001.md", "guides/z.md", "guides/a.md"})
    write_file((h / f).string(), f);
  write_file((h / "std" / "w.kv").string(), "//! std/w: widget.\n");
  const std::string docs = (h / "docs").string();
  EXPECT_TRUE(docs_read(docs).empty());  // no page of its own: errors and guides are not read
  for (const char* f : {"docs/a.md", "docs/Z.md", "docs/.hidden.md", "docs/.md", "docs/a.txt"})
    write_file((h / f).string(), f);
  DocsSet set = docs_read(docs);
  std::vector<std::string> names;
  for (const DocsPage& p : set) names.push_back(p.name);
  // Pages of docs come first, then errors, then guides, each group in byte order, which puts Z
  // before a. Hidden files, a bare ".md" and other suffixes are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Z.md", "a.md", "errors/E0001.md", "errors/E0002.md",
                                             "guides/a.md", "guides/z.md"}));
  EXPECT_EQ(set[1].text, "docs/a.md");
  docs_add_std(set, h.string());
  ASSERT_EQ(set.size(), 7u);
  EXPECT_EQ(set.back().name, "std/w.md");
  DocsSet with_std = {{"std/x.md", "x"}};
  // A set that already holds a std page is left alone, so w is not added here.
  docs_add_std(with_std, h.string());
  EXPECT_EQ(with_std.size(), 1u);
  fs::remove_all(h);
}

TEST(DocsSearch, Terms) {
  using Terms = std::vector<std::string>;
  // Terms are lower-cased, cut to a stem and listed once, with related words after the term that
  // brings them in. A plural s goes, but process, status and analysis keep theirs, and string
  // keeps its ing. Bytes outside ASCII split a word, so the accented one leaves "caf", and the
  // lone s is dropped.
  const std::pair<const char*, Terms> rows[] = {
      {"Lists of threads", {"list", "array", "thread", "task"}},
      {"callbacks", {"callback", "closure", "function value"}},
      {"classes", {"classe"}},
      {"process status analysis used string", {"process", "status", "analysis", "used", "string"}},
      {"called testing", {"call", "test"}},
      {"uses", {}},
      {"the of ?", {}},
      {"loop loops LOOP", {"loop"}},
      {"array list", {"array", "list"}},
      {"E0007 caf\xc3\xa9s", {"e0007", "caf"}},
  };
  for (const auto& [query, terms] : rows) EXPECT_EQ(docs_terms(query), terms) << query;
}

TEST(DocsSearch, Count) {
  // A match must begin a word but need not end it, and an underscore separates words: one in
  // tasks, two in task_task, one after the dot, none in multitask.
  EXPECT_EQ(docs_count("tasks task_task.task multitask", "task"), 4);
  // Case is not folded here, so the caller has to pass text and term in the same case.
  EXPECT_EQ(docs_count("Task", "task"), 0);
  EXPECT_EQ(docs_count("x", ""), 0);
}

TEST(DocsSearch, Sections) {
  auto parts = [](const std::string& text) {
    std::vector<DocsSection> out;
    file_parts("p.md", text, out);
    return out;
  };
  std::vector<DocsSection> s = parts("intro\n# A\n```\n# not\n```\n## B\nb\n");
  ASSERT_EQ(s.size(), 3u);
  // Text ahead of the first heading forms a section of its own with an empty heading.
  EXPECT_EQ(s[0].heading, "");
  // A # line inside a code fence is code and starts no section.
  EXPECT_EQ(s[1].body, "# A\n```\n# not\n```\n");
  EXPECT_EQ(s[2].line, 6);
  EXPECT_EQ(s[2].heading, "A > B");
  std::string long_text = "# H\n";
  for (int i = 0; i < 40; ++i) long_text += "x\n";
  s = parts(long_text + "\nafter\n");
  ASSERT_EQ(s.size(), 2u);
  // The heading and 40 lines make 41, and the split falls on the blank line, 42. The section is
  // numbered from that line, though its body starts with the text after it, and it keeps the
  // heading H.
  EXPECT_EQ(s[1].line, 42);
  EXPECT_EQ(s[1].heading, "H");
  EXPECT_EQ(s[1].body, "after\n");
  std::string solid;
  for (int i = 0; i < 45; ++i) solid += "x\n";
  // A long section is split only at a blank line, so 45 lines without one stay together.
  EXPECT_EQ(parts(solid).size(), 1u);
}

TEST(DocsSearch, Ranking) {
  // The errors page mentions both terms more often: it wins unless its
  // score is divided by 3.
  DocsSet set = {{"a.md", "# A\n\nerrors are reported\n"},
                 {"errors/E0007.md", "# E0007\n\nerrors errors are reported, reported\n"}};
  auto order = [&](const char* query) {
    std::vector<std::string> pages;
    for (const DocsSection& sec : docs_rank(docs_terms(query), set, 5)) pages.push_back(sec.page);
    return pages;
  };
  // A query with an error code or the word "errors" lifts the division, and the errors page leads.
  // "erro" matches the same words as a prefix but does not lift it, so a.md comes first.
  EXPECT_EQ(order("E0007 reported"), (std::vector<std::string>{"errors/E0007.md", "a.md"}));
  EXPECT_EQ(order("errors reported"), (std::vector<std::string>{"errors/E0007.md", "a.md"}));
  EXPECT_EQ(order("erro reported"), (std::vector<std::string>{"a.md", "errors/E0007.md"}));
  DocsSet twins = {{"std/x.md", "see e1234"}, {"errors/x.md", "see e1234"}, {"g.md", "see e1234"}};
  std::vector<std::string> tie;
  for (const DocsSection& sec : docs_rank(docs_terms("E1234"), twins, 5)) tie.push_back(sec.page);
  // All three texts are the same. The result follows neither the order in the set nor the order of
  // names: the guide page leads and the std page is last.
  EXPECT_EQ(tie, (std::vector<std::string>{"g.md", "errors/x.md", "std/x.md"}));
  EXPECT_TRUE(docs_rank(docs_terms("reported"), set, 0).empty());
  // A negative limit gives nothing, just as zero does; it does not mean "no limit".
  EXPECT_TRUE(docs_rank(docs_terms("reported"), set, -1).empty());
}

}  // namespace
}  // namespace kvc
