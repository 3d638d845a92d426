// file_has_bytes: a regular file with content only, never blocking on a FIFO.
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kvc {
namespace {

TEST(Files, HasBytesOnlyForARegularFileWithContent) {
  char tmpl[] = "/tmp/kvc-files-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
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

}  // namespace
}  // namespace kvc
