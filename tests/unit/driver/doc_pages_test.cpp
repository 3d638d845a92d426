// The pages kvc's messages and help send users to: every docs/*.md and
// guides/*.md path named in the compiler's sources is a file of the built
// installation.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/files.h"

namespace kvc {
namespace {

// Every "docs/....md" and "guides/....md" written in the files under src/.
std::set<std::string> named_pages(const std::string& src) {
  const std::regex page(R"((docs|guides)/[A-Za-z0-9_./-]*\.md)");
  std::set<std::string> pages;
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".inc")) continue;
    const std::string text = read_file_or_empty(e.path().string());
    for (std::sregex_iterator m(text.begin(), text.end(), page), end; m != end; ++m) pages.insert(m->str());
  }
  return pages;
}

TEST(DocPages, EveryPageTheSourcesNameIsInstalled) {
  const std::set<std::string> pages = named_pages(std::string(KVC_TEST_SOURCE_DIR) + "/src");
  // The scan finds the pages of the help and of the messages.
  EXPECT_TRUE(pages.count("docs/RUNTIME.md") == 1 && pages.count("guides/SANDBOX.md") == 1);
  for (const std::string& p : pages)
    EXPECT_TRUE(file_has_bytes(std::string(KVC_TEST_SHARE_DIR) + "/" + p)) << p << " is named in src/ but not installed";
}

}  // namespace
}  // namespace kvc
