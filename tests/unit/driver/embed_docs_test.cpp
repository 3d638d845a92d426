// --embed-docs end to end: the documentation block stands between the
// program's text and its provenance record, the docs reader finds the
// directory's pages in the built program, a build without the option
// carries none, and a damaged block is passed over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/backend.h"
#include "support/files.h"
#include "tools/docs/docs.h"

namespace kvc {
namespace {

std::string pages_of(const DocsSet& set) {
  std::string out;
  for (const DocsPage& p : set) out += p.name + "=" + p.text + "|";
  return out;
}

class EmbedDocs : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    char tmpl[] = "/tmp/kvdocs.XXXXXX";
    dir = mkdtemp(tmpl);
    ASSERT_EQ(std::system(("mkdir -p " + dir + "/d/docs/errors").c_str()), 0);
    write_file(dir + "/d/docs/intro.md", "# Intro\n\nHello \"there\" \\ \x01.\n");
    write_file(dir + "/d/docs/errors/E0002.md", "# E0002\n\ncannot read\n");
    write_file(dir + "/p.kv", "fn main() -> i32 {\n    println(\"ok\");\n    return 0;\n}\n");
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  int kvc(const std::string& args) {
    return std::system(("cd " + dir + " && " + KVC_TEST_BINARY + " p.kv -O0 " + args + " >/dev/null 2>&1").c_str());
  }
};

TEST_F(EmbedDocs, BlockBetweenTextAndProvenanceReadBack) {
  ASSERT_EQ(kvc("--embed-docs d/docs -o p.s"), 0);
  const std::string s = read_file_or_empty(dir + "/p.s");
  const size_t text = s.find("kivo_code_end:"), docs = s.find("\nkivo_docs:\n"), prov = s.find("\nkivo_prov:");
  ASSERT_NE(docs, std::string::npos);
  EXPECT_LT(text, docs);
  EXPECT_LT(docs, prov);
  ASSERT_EQ(kvc("--embed-docs d/docs -o p"), 0);
  EXPECT_EQ(std::system(("cd " + dir + " && ./p >/dev/null").c_str()), 0);
  const DocsSet pages = docs_embedded(dir + "/p");
  EXPECT_EQ(pages_of(pages), pages_of(docs_read(dir + "/d/docs")));
  EXPECT_EQ(docs_page_text(pages, "errors/E0002.md"), "# E0002\n\ncannot read\n");
  ASSERT_EQ(kvc("-o q"), 0);
  EXPECT_TRUE(docs_embedded(dir + "/q").empty());
  EXPECT_EQ(read_file_or_empty(dir + "/q").find(docs_magic()), std::string::npos);
}

TEST_F(EmbedDocs, DamagedBlocksArePassedOver) {
  ASSERT_EQ(kvc("--embed-docs d/docs -o p"), 0);
  const std::string exe = read_file_or_empty(dir + "/p");
  const size_t magic = exe.rfind(docs_magic());
  ASSERT_NE(magic, std::string::npos);
  // A record claiming more text than the payload holds: the whole block is
  // dropped.
  std::string bad = exe;
  const size_t digits = bad.rfind(std::string("intro.md") + '\0', magic) + 9;
  bad[digits] = '9';
  bad[digits + 1] = '9';
  ASSERT_TRUE(write_file(dir + "/bad", bad));
  EXPECT_TRUE(docs_embedded(dir + "/bad").empty());
  // A later block that is damaged (a length that does not fit) is passed
  // over for the sound one before it.
  std::string later = exe + docs_magic() + std::string("\xff\xff\xff\x7f", 4);
  ASSERT_TRUE(write_file(dir + "/later", later));
  EXPECT_EQ(pages_of(docs_embedded(dir + "/later")), pages_of(docs_read(dir + "/d/docs")));
  EXPECT_EQ(embedded_docs_block({}), docs_block({}));
}

}  // namespace
}  // namespace kvc
