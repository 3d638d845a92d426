// Whole texts: blank texts, settled texts, the project's own Kivo sources
// and mutations of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/files.h"
#include "syntax/diag.h"
#include "syntax/intern.h"
#include "syntax/lexer.h"
#include "tools/fmt/fmt.h"
#include "tools/fmt/layout.h"

namespace kvc::fmt {
namespace {

// ---- whole texts -----------------------------------------------------------------

std::vector<std::string> corpus() {
  std::vector<std::string> out;
  namespace fs = std::filesystem;
  for (std::string root :
       {std::string(KVC_TEST_SOURCE_DIR) + "/std", std::string(KVC_TEST_SOURCE_DIR) + "/rt",
        std::string(KVC_TEST_SOURCE_DIR) + "/tests/cases/programs",
        std::string(KVC_TEST_SHARE_DIR) + "/std", std::string(KVC_TEST_SHARE_DIR) + "/rt"}) {
    // A root that does not exist is skipped, so the tests run with whichever trees are present.
    // Callers check that the list is not empty, as their loops would otherwise prove nothing.
    if (!fs::is_directory(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file() && ends_kv(e.path().string())) out.push_back(e.path().string());
  }
  // Directory iteration has no fixed order, and the mutation test picks files by index; without
  // the sort its seed would not lead to the same files again.
  std::sort(out.begin(), out.end());
  return out;
}

// Kind and text of every token.
std::vector<std::pair<int64_t, std::string>> tokens_of(const std::string& text) {
  TokenStream ts = lex(text, -1);
  std::vector<std::pair<int64_t, std::string>> out;
  // Positions are left out, so two texts that differ only in layout compare equal.
  for (int64_t i = 0; i < tok_total(ts); i++) out.emplace_back(tk_kind(ts, i), std::string(tk_text(ts, i)));
  return out;
}

// The words of the comments, in order (comment markers left out).
std::vector<std::string> comment_words(const std::string& text) {
  TokenStream ts = lex(text, -1);
  std::vector<std::string> words;
  int64_t prev = 0;
  // Runs one step past the last token, so that comments after it are read as well.
  for (int64_t i = 0; i <= tok_total(ts); i++) {
    int64_t end = i < tok_total(ts) ? tk_start(ts, i) : static_cast<int64_t>(text.size());
    std::string gap = end > prev ? text.substr(static_cast<size_t>(prev), static_cast<size_t>(end - prev)) : "";
    size_t p = 0;
    while (p < gap.size()) {
      size_t q = gap.find_first_of(" \n\t", p);
      if (q == std::string::npos) q = gap.size();
      std::string w = gap.substr(p, q - p);
      if (w.find_first_not_of("/*!") != std::string::npos) words.push_back(w);
      p = q + 1;
    }
    // Never moves back, so bytes already passed are not read a second time as a gap.
    if (i < tok_total(ts)) prev = std::max(prev, tk_end(ts, i));
  }
  return words;
}

TEST(FmtText, BlankTextFormatsToNothing) {
  for (std::string t : {"", "\n", "   \n\n  \n", "\t\n \r\n"}) {
    FmtResult r = fmt_text(t);
    EXPECT_FALSE(r.failed()) << r.err;
    EXPECT_EQ(r.text, "");
  }
}

TEST(FmtText, FormattedTextComesBackAfterTwoRuns) {
  const std::string text =
      "import { helper } from \"helper.kv\";\n\nfn main() -> i32 {\n    let a = 1;\n\n    if (a > 0) {\n"
      "        return helper(a);\n    }\n    return 0;\n}\n";
  FmtResult r = fmt_text(text);
  ASSERT_FALSE(r.failed()) << r.err;
  EXPECT_EQ(r.text, text);
  // Even a text that comes back unchanged reports two runs.
  EXPECT_EQ(r.runs, 2);
}

TEST(FmtText, CorpusFormatsKeepsTokensAndCommentsAndSettles) {
  std::vector<std::string> files = corpus();
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    std::string text;
    ASSERT_TRUE(read_file(path, text)) << path;
    FmtResult r = fmt_text(text);
    ASSERT_FALSE(r.failed()) << path << ":" << r.line << ": " << r.err;
    EXPECT_EQ(fmt_text(r.text).text, r.text) << path;
    // Compared with the source itself, not with its cleaned and hoisted form as in the mutation
    // test, so a corpus file must keep its tokens through those steps too.
    EXPECT_EQ(tokens_of(r.text), tokens_of(text)) << path;
    EXPECT_EQ(comment_words(r.text), comment_words(text)) << path;

    // Every line's indentation removed: laid out again from the tokens.
    std::string stripped;
    bool at_start = true;
    for (char c : text) {
      // Blanks are skipped until the first other character of a line, so those between words
      // survive.
      if (at_start && (c == ' ' || c == '\t')) continue;
      at_start = c == '\n';
      stripped += c;
    }
    FmtResult s = fmt_text(stripped);
    ASSERT_FALSE(s.failed()) << path << " stripped: " << s.err;
    EXPECT_EQ(fmt_text(s.text).text, s.text) << path;
    // The stripped text is the yardstick here, because a token spanning several lines has lost
    // blanks inside it.
    EXPECT_EQ(tokens_of(s.text), tokens_of(stripped)) << path;
    // A line ending in an open brace means there is a block to indent, so the result has to
    // differ; a file without one may come back as it was.
    if (stripped.find("{\n") != std::string::npos) {
      EXPECT_NE(s.text, stripped) << path;
    }
  }
}

TEST(FmtText, MutatedSourcesEndAsTextOrFailureAndKeepTheirTokens) {
  std::vector<std::string> files = corpus();
  ASSERT_FALSE(files.empty());
  // A fixed seed, with % in place of a library distribution, whose results may vary between
  // implementations, keeps the mutations repeatable.
  std::mt19937 rng(20261216);
  const std::vector<std::string> inserts = {"\xE2\x80\x8B", "\xC2\xA0", "\t", "\r", "{", "}",
                                            "(", ")", "[", "]", "\"", "`", "'", "/*", "//",
                                            "\xFF", "\\"};
  int formatted = 0;
  for (int round = 0; round < 300; round++) {
    std::string text;
    ASSERT_TRUE(read_file(files[rng() % files.size()], text));
    // Each text gets one to four changes. The loop stops once the text is empty, since the % below
    // would then divide by zero.
    for (int m = 0, n = 1 + static_cast<int>(rng() % 4); m < n && !text.empty(); m++) {
      size_t at_pos = rng() % text.size();
      switch (rng() % 5) {
        // Flips one bit, which can also produce invalid UTF-8 or a control character.
        case 0: text[at_pos] = static_cast<char>(text[at_pos] ^ (1 << (rng() % 8))); break;
        case 1: text.erase(at_pos, 1 + rng() % 8); break;
        case 2: text.insert(at_pos, text.substr(at_pos, 1 + rng() % 16)); break;
        case 3: text.insert(at_pos, inserts[rng() % inserts.size()]); break;
        default: {
          size_t nl = text.find('\n', at_pos);
          if (nl != std::string::npos) text.erase(nl, 1);
        }
      }
    }
    FmtResult r = fmt_text(text);
    formatted += r.failed() ? 0 : 1;
    if (r.failed()) {
      // A failure must carry a code and no partial text.
      EXPECT_TRUE(r.text.empty());
      EXPECT_FALSE(r.code.empty());
      continue;
    }
    FmtFail f;
    std::string cleaned = clean(text, f);
    ASSERT_FALSE(f.set());
    // Formatting may remove hidden characters and move imports, so the expected tokens are those
    // left after both steps, not those of the mutated text.
    std::string hoisted = hoist_imports(cleaned, lex(cleaned, -1), f);
    ASSERT_FALSE(f.set());
    EXPECT_EQ(tokens_of(r.text), tokens_of(hoisted)) << "round " << round;
    EXPECT_EQ(fmt_text(r.text).text, r.text) << "round " << round;
  }
  EXPECT_GT(formatted, 30);  // the mutations leave many texts that still lex
}

}  // namespace
}  // namespace kvc::fmt
