// Helpers of the runtime's threaded host tests: a fresh process per case
// (the pool is made once per process and never ends), jobs and threaded
// task records shaped as compiled code builds them.
#pragma once
#include <dirent.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rt_test_util.h"

extern char **environ;

// The program that kivo_main runs in these tests.
extern u64 (*g_program)();

// A failed check inside a child process: says where and ends the child.
#define CHILD_CHECK(c)                                                          \
  do {                                                                          \
    if (!(c)) {                                                                 \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c);   \
      _exit(1);                                                                 \
    }                                                                           \
  } while (0)

// Runs f in a child process with KIVO_TASK_COUNT set as given (nullptr:
// unset) and returns the child's exit status (0 when f returned).
template <class F>
int in_child(const char *task_count, F f) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (task_count) setenv("KIVO_TASK_COUNT", task_count, 1);
    else unsetenv("KIVO_TASK_COUNT");
    rt_envp = environ;
    f();
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

inline long os_tid() { return (long)syscall(SYS_gettid); }

inline int thread_count() {
  DIR *d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

// A job group: a 32-bit count of unfinished jobs and the current task word
// its jobs run under.
struct Group {
  u64 count;
  u64 cur;
};

// A threaded task record of `args` argument words whose job routine is fn.
inline TaskRecord *threaded_task(u64 fn, i64 args) {
  i64 size = 64 + 8 * args;
  TaskRecord *t = (TaskRecord *)rt_alloc(size);
  t->size_flags = (u64)size * 256 + 3;
  t->awaited = fn;
  return t;
}
inline TaskRecord *task_of_job(u64 job) { return (TaskRecord *)(job - 48); }

// Tests that drive the main thread's event loop leave it as they found it:
// nothing ready, pushed, sleeping or waiting, and every descriptor the loop
// counts as registered still registered with the readiness backend. A
// descriptor closed without rt_io_close stays marked, and the next one the
// system gives its number is then never registered: a later wait on it
// never ends.
class LoopTest : public testing::Test {
 protected:
  void TearDown() override {
    const u64 *l = rt_loop0.w;
    const struct {
      int word;
      const char *name;
    } counts[] = {
        {L_HEAD, "ready list"},        {L_TIMERS, "timers"},
        {L_REMOTE, "remote stack"},    {L_REMOTE_WAITS, "waits on threaded tasks"},
        {L_IO_WAITING, "I/O waits"},   {L_DETACHED_N, "detached futures"},
        {L_IN_BLOCK, "inside block_on"}, {L_CANCEL_WAITS, "cancelled wake-ups"},
    };
    for (const auto &c : counts) EXPECT_EQ(l[c.word], 0u) << "the loop's " << c.name;
    std::string in_backend = backend_descriptors();
    const IoEntry *tab = (const IoEntry *)l[L_IO_TAB];
    for (u64 fd = 0; fd < l[L_IO_TABN]; fd++) {
      if (!tab[fd].flags) continue;
      EXPECT_TRUE(tab[fd].flags & 1) << "descriptor " << fd << " has readiness but no registration";
      EXPECT_TRUE(in_backend.find(" " + std::to_string(fd) + " ") != std::string::npos)
          << "descriptor " << fd << " counts as registered, but the backend has no such descriptor";
    }
  }

  // Drains the ready list: each future on it is polled once more.
  static void run_ready() {
    TaskRecord *now = rt_io_new(-1, 1);  // finishes in its first poll, last
    rt_block_on(now);
    rt_handle_free(now);
  }

 private:
  // The descriptors in the loop's epoll set, each between spaces.
  static std::string backend_descriptors() {
    if (!rt_loop0.w[L_IO_ON]) return "";
    std::string path = "/proc/self/fdinfo/" + std::to_string((u32)rt_loop0.w[L_IO_REC]);
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return "";
    std::string out = " ";
    char line[256];
    int fd;
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "tfd: %d", &fd) == 1) out += std::to_string(fd) + " ";
    fclose(f);
    return out;
  }
};
