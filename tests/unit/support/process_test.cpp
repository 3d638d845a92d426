// The child-process utility: statuses, redirections, a tool that is missing.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

TEST(Process, StatusesAndCapture) {
  EXPECT_EQ(run_child({"/bin/sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(run_child({"/bin/sh", "-c", "kill -9 $$"}), 128 + 9);
  EXPECT_EQ(run_child({"/no/such/tool"}), -1);
  EXPECT_EQ(run_child({"kvc-no-such-tool-on-path"}), -1);
  std::string out;
  EXPECT_EQ(run_child_capture({"/bin/sh", "-c", "printf 'a\\nb'"}, out), 0);
  EXPECT_EQ(out, "a\nb");
}

TEST(Process, RedirectsAndFiles) {
  auto dir = std::filesystem::temp_directory_path() / ("kvc-proc-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string in = (dir / "in").string(), o = (dir / "out").string();
  ASSERT_TRUE(write_file(in, "hello\n"));
  ChildIO io;
  io.stdin_path = in;
  io.stdout_path = o;
  EXPECT_EQ(run_child({"cat"}, io), 0);
  EXPECT_EQ(read_file_or_empty(o), "hello\n");
  std::string text;
  EXPECT_FALSE(read_file((dir / "missing").string(), text));
  EXPECT_FALSE(read_file(dir.string(), text));  // a directory is not a file
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvc
