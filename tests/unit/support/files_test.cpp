// file_has_bytes: a regular file with content only, never blocking on a FIFO.
// Source texts: a large file is mapped rather than read, and reads back the
// same as a small one that is read; moving, copying and replacing a text keep
// its bytes; the input limit and the kinds of file refused are the same.
#include "support/files.h"
#include "support/source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kvc {
namespace {

// A new directory under /tmp.
std::string temp_dir() {
  char tmpl[] = "/tmp/kvc-files-XXXXXX";
  return mkdtemp(tmpl) != nullptr ? std::string(tmpl) : std::string();
}

TEST(Files, HasBytesOnlyForARegularFileWithContent) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(write_file(dir + "/full", "x"));
  ASSERT_TRUE(write_file(dir + "/empty", ""));
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(file_has_bytes(dir + "/full"));
  EXPECT_FALSE(file_has_bytes(dir + "/empty"));
  EXPECT_FALSE(file_has_bytes(dir + "/missing"));
  EXPECT_FALSE(file_has_bytes(dir));           // a directory
  EXPECT_FALSE(file_has_bytes(dir + "/fifo"));  // no writer: must not block
  for (const char* f : {"/full", "/empty", "/fifo"}) unlink((dir + f).c_str());
  rmdir(dir.c_str());
}

TEST(SourceText, MappedAndReadFilesHoldTheirBytes) {
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  std::string big;
  for (int i = 0; big.size() < (size_t{1} << 20) + 3; i++) big += "fn f" + std::to_string(i) + "() {}\n";
  const std::string small = "fn main() {}\n";
  ASSERT_TRUE(write_file(dir + "/big.kv", big));
  ASSERT_TRUE(write_file(dir + "/small.kv", small));
  ASSERT_TRUE(write_file(dir + "/empty.kv", ""));

  for (const char* name : {"/big.kv", "/small.kv"}) {
    const std::string* want = name[1] == 'b' ? &big : &small;
    SourceText t;
    ASSERT_EQ(read_source_text(dir + name, t), ReadResult::ok);
    EXPECT_EQ(t.view(), *want);
    SourceText moved = std::move(t);
    EXPECT_EQ(moved.view(), *want);
    EXPECT_TRUE(t.empty());  // NOLINT: a moved-from text is empty
    SourceText copy = moved;
    moved = SourceText("x");  // the mapping is let go, the copy stays
    EXPECT_EQ(copy.view(), *want);
    EXPECT_EQ(moved.view(), "x");
  }
  // A mapped file cut short meanwhile ends kvc with an input error.
  EXPECT_EXIT(
      {
        SourceText m;
        if (read_source_text(dir + "/big.kv", m) != ReadResult::ok) std::_Exit(3);
        if (truncate((dir + "/big.kv").c_str(), 0) != 0) std::_Exit(4);
        volatile char last = m[m.size() - 1];
        (void)last;
        std::_Exit(5);
      },
      testing::ExitedWithCode(1), "input file was truncated while kvc was reading it");
  ASSERT_TRUE(write_file(dir + "/big.kv", big));
  SourceText t;
  EXPECT_EQ(read_source_text(dir + "/empty.kv", t), ReadResult::ok);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(read_source_text(dir + "/big.kv", t, 1000), ReadResult::too_large);
  EXPECT_EQ(read_source_text(dir + "/missing.kv", t), ReadResult::unreadable);
  EXPECT_EQ(read_source_text(dir, t), ReadResult::unreadable);  // a directory
  for (const char* f : {"/big.kv", "/small.kv", "/empty.kv"}) unlink((dir + f).c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace kvc
