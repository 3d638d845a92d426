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
