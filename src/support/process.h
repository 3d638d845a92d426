// Child processes: the one place where kvc starts another program.
#pragma once
#include <string>
#include <vector>

namespace kvc {

struct ChildIO {
  // Empty: inherit the stream. Otherwise the path of a file to read from
  // (stdin) or to create and write (stdout, stderr).
  std::string stdin_path;
  std::string stdout_path;
  std::string stderr_path;
  // Empty: the caller's working directory.
  std::string cwd;
  // Standard output goes where the caller's standard error goes (a server
  // whose own standard output carries its protocol runs children so).
  bool stdout_to_stderr = false;
  // Above 0: the child runs in a process group of its own, and when it has
  // not ended after this many seconds the whole group is killed.
  int time_limit_s = 0;
};

// The status of a child killed at its time limit.
inline constexpr int kChildStopped = -2;

// Runs argv[0] (searched on PATH when it holds no "/") and waits for it.
// Returns its exit code, 128 + the signal number when a signal ended it,
// -1 when it could not be started, or kChildStopped when its time limit
// ran out. Standard output and error are flushed before the child starts.
int run_child(const std::vector<std::string>& argv, const ChildIO& io = {});

// Runs the child and collects its standard output (standard error is
// inherited). The status is as for run_child.
int run_child_capture(const std::vector<std::string>& argv, std::string& out);

// The path of the running executable, or the empty string.
std::string exe_path();

}  // namespace kvc
