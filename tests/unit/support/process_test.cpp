// The child-process utility: statuses, redirections, a tool that is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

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

// A child run so reads nothing from the caller's input, writes its output
// where the caller's standard error goes, and is killed with everything it
// started when its time runs out.
TEST(Process, NullInputOutputToErrorAndTimeLimit) {
  auto dir = std::filesystem::temp_directory_path() / ("kvc-proc-lim-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string err = (dir / "err").string(), pid_file = (dir / "pid").string();
  ChildIO io;
  io.stdin_path = "/dev/null";
  io.stderr_path = err;
  io.stdout_to_stderr = true;
  io.time_limit_s = 30;
  EXPECT_EQ(run_child({"/bin/sh", "-c", "cat; echo out; echo err >&2; exit 4"}, io), 4);
  EXPECT_EQ(read_file_or_empty(err), "out\nerr\n");

  ChildIO slow;
  slow.time_limit_s = 1;
  EXPECT_EQ(run_child({"/bin/sh", "-c", "sleep 60 & echo $! > '" + pid_file + "'; wait"}, slow),
            kChildStopped);
  // The grandchild went with the group: gone, or a zombie waiting for
  // init, once the kill has been delivered (on a loaded machine that can
  // take a moment; the wait is bounded).
  const std::string pid = read_file_or_empty(pid_file);
  ASSERT_FALSE(pid.empty());
  std::string stat;
  for (int tries = 0; tries < 600; ++tries) {
    stat.clear();
    std::ifstream f("/proc/" + pid.substr(0, pid.size() - 1) + "/stat");
    std::getline(f, stat);
    if (stat.empty() || stat.find(") Z ") != std::string::npos) break;
    ::usleep(50 * 1000);
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvc

#include "support/memstat.h"

namespace kvc {
namespace {

int64_t* volatile g_sink;  // keeps the compiler from eliding the allocations

TEST(MemStat, CountsEveryAllocation) {
  int64_t b0 = mem_stat(0), n0 = mem_stat(1);
  auto* a = new int64_t[1000];
  g_sink = a;
  auto* b = new int64_t[10];
  g_sink = b;
  int64_t b1 = mem_stat(0), n1 = mem_stat(1);
  delete[] a;
  delete[] b;
  int64_t b2 = mem_stat(0);
  EXPECT_EQ(b1 - b0, 8080);
  EXPECT_EQ(n1 - n0, 2);
  EXPECT_EQ(b2, b1);  // freeing does not lower the figures
}

}  // namespace
}  // namespace kvc
