/*
 * Starts programs with posix_spawnp and turns the way they end into one integer. Both run
 * functions flush this process's output, describe the child's descriptors as spawn file actions,
 * spawn, and then wait. A plain wait blocks in waitpid; a wait with a limit polls against a
 * deadline and kills the child's process group when it passes. The capturing variant drains a pipe
 * to its end before it waits.
 */
#include "support/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <csignal>
#include <ctime>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvc {

namespace {

// Retries when a signal interrupts the wait; any other waitpid error gives -1. A child killed by
// SIGKILL (9) gives 128 + 9 = 137.
int wait_status(pid_t pid) {
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &st, 0);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// Waits for the child at most `limit_s` seconds; past that kills its
// process group (the child leads it) and reaps it. A descriptor for the
// process lets poll wait on it; without one (an old kernel) the wait
// looks again every few milliseconds.
int wait_limited(pid_t pid, int limit_s) {
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  // The monotonic clock keeps the deadline in place when the system time is changed. Seconds are
  // widened to 64 bits before they are multiplied.
  const int64_t deadline_ms = int64_t{start.tv_sec} * 1000 + start.tv_nsec / 1000000 + int64_t{limit_s} * 1000;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int st = 0;
    // Looked at before the deadline is, so a child that has ended by now gives its own status even
    // if the time has just run out.
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (pidfd >= 0) ::close(pidfd);
      if (WIFEXITED(st)) return WEXITSTATUS(st);
      if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
      return -1;
    }
    if (r < 0 && errno != EINTR) break;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t left = deadline_ms - (int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000);
    if (left <= 0) {
      ::kill(-pid, SIGKILL);
      if (pidfd >= 0) ::close(pidfd);
      // Reaps the killed child so that no zombie stays; its signal status is dropped in favour of
      // kChildStopped.
      wait_status(pid);
      return kChildStopped;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    } else {
      timespec nap{0, 5 * 1000 * 1000};
      ::nanosleep(&nap, nullptr);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return -1;
}

// The pointers borrow the strings' own storage, so argv must outlive the result and stay
// unchanged. The closing null marks the end of the list for the spawn call.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  v.reserve(argv.size() + 1);
  for (const auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Text still buffered here would otherwise come out after the child's own output on a shared
// stream.
void flush_all() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

}  // namespace

int run_child(const std::vector<std::string>& argv, const ChildIO& io) {
  if (argv.empty()) return -1;
  flush_all();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!io.stdin_path.empty())
    posix_spawn_file_actions_addopen(&fa, 0, io.stdin_path.c_str(), O_RDONLY, 0);
  if (!io.stdout_path.empty())
    posix_spawn_file_actions_addopen(&fa, 1, io.stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!io.stderr_path.empty())
    posix_spawn_file_actions_addopen(&fa, 2, io.stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added. Coming after the opens, this sends standard
  // output to stderr_path when one is given, and overrides stdout_path.
  if (io.stdout_to_stderr) posix_spawn_file_actions_adddup2(&fa, 2, 1);
  // Added last, so relative redirection paths are opened from the caller's directory, not from
  // cwd.
  if (!io.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, io.cwd.c_str());
  // The child gets the default action for a broken pipe even when this
  // process ignores it, and with a time limit a group of its own, so that
  // whatever it starts can be killed with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (io.time_limit_s > 0) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose number is the child's pid, which the kill of -pid in
    // wait_limited relies on.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  auto av = c_argv(argv);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, av[0], &fa, &attr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  return io.time_limit_s > 0 ? wait_limited(pid, io.time_limit_s) : wait_status(pid);
}

int run_child_capture(const std::vector<std::string>& argv, std::string& out) {
  out.clear();
  if (argv.empty()) return -1;
  flush_all();
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on descriptor 1
  // stays open there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  auto av = c_argv(argv);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  // The parent's write end is closed by now on both paths; were it still open, the read loop below
  // would never see the end of the pipe.
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  char buf[65536];
  // Reading comes before waiting because a child that fills the pipe blocks until someone reads.
  // The loop ends at end of file or on an error other than an interruption, keeping what has
  // arrived.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  return wait_status(pid);
}

std::string exe_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  // readlink writes no terminating zero, so the length comes from its result.
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace kvc
