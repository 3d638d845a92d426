/* Figures of the runtime's scheduler and locks (not a test: it prints).
 * Build from the repository root:
 *   cc -O2 -std=gnu11 -DRT_HOST -Irt/c bench/rt_sched_bench.c rt/c/core.c \
 *      rt/c/sys_linux.c rt/c/float.c rt/c/host.c -lpthread -o /tmp/rt_sched_bench
 * Each figure runs in a child process of its own (the pool is made once
 * per process with KIVO_TASK_COUNT workers). */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "rt.h"

extern char **environ;

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void in_child(const char *count, void (*f)(void)) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("KIVO_TASK_COUNT", count, 1);
    rt_envp = environ;
    f();
    fflush(stdout);
    _exit(0);
  }
  waitpid(pid, 0, 0);
}

/* ---- Spawn + join ---------------------------------------------------------- */

static void task_job(u64 job) {
  TaskRecord *t = (TaskRecord *)(job - 48);
  t->result = 1;
  rt_ptask_done(t);
}

static void bench_tasks(void) {
  const int n = 200000;
  double t0 = now_s();
  for (int i = 0; i < n; i++) {
    TaskRecord *t = (TaskRecord *)rt_alloc(64);
    t->size_flags = 64 * 256 + 3;
    t->awaited = (u64)&task_job;
    rt_task_submit(&t->awaited);
    rt_ptask_join(t);
    rt_free(t, 64);
  }
  double dt = now_s() - t0;
  printf("threaded task spawn + join (rt_task_submit, rt_ptask_join): %.0f per second\n", n / dt);
}

static u64 g_group[2];
static void group_job(u64 job) { (void)job; }

static void bench_groups(void) {
  const int rounds = 2000, per = 100;
  static u64 jobs[100][2];
  double t0 = now_s();
  for (int r = 0; r < rounds; r++) {
    for (int i = 0; i < per; i++) {
      jobs[i][0] = (u64)&group_job;
      jobs[i][1] = (u64)g_group;
      __atomic_fetch_add((u32 *)g_group, 1, __ATOMIC_SEQ_CST);
      rt_task_submit(jobs[i]);
    }
    rt_task_join(g_group);
  }
  double dt = now_s() - t0;
  printf("jobs of one group (rt_task_submit, rt_task_join): %.0f per second\n", rounds * per / dt);
}

static void *empty(void *p) { return p; }

static void bench_pthread(void) {
  const int n = 20000;
  double t0 = now_s();
  for (int i = 0; i < n; i++) {
    pthread_t t;
    pthread_create(&t, 0, empty, 0);
    pthread_join(t, 0);
  }
  printf("pthread_create + pthread_join: %.0f per second\n", n / (now_s() - t0));
}

/* ---- Work stealing --------------------------------------------------------- */

static long g_main_tid;
static u64 g_stolen;
static void tiny_job(u64 job) {
  (void)job;
  if (sys_gettid() != g_main_tid) __atomic_fetch_add(&g_stolen, 1, __ATOMIC_RELAXED);
}

static void bench_steal(void) {
  const int n = 1000000;
  static u64 jobs[1000000][2];
  g_main_tid = sys_gettid();
  u64 g[2] = {0, 0};
  rt_pool_size();
  double t0 = now_s();
  for (int i = 0; i < n; i++) {
    jobs[i][0] = (u64)&tiny_job;
    jobs[i][1] = (u64)g;
    __atomic_fetch_add((u32 *)g, 1, __ATOMIC_SEQ_CST);
    rt_task_submit(jobs[i]);
  }
  rt_task_join(g);
  double dt = now_s() - t0;
  printf("  %lld workers: %.0f jobs per second, %.1f%% stolen\n", (long long)rt_pool_n, n / dt,
         100.0 * (double)g_stolen / n);
}

/* ---- Locks ------------------------------------------------------------------ */

static u32 g_mu;
static pthread_mutex_t g_pmu = PTHREAD_MUTEX_INITIALIZER;
static u64 g_shared_block[8];
static u64 g_sv;
static int g_kind;
static long g_count;
enum { ITER = 2000000 };

static void lock_one(void) {
  if (g_kind == 0) {
    rt_mutex_lock(&g_mu);
    g_count++;
    rt_mutex_unlock(&g_mu);
  } else if (g_kind == 1) {
    rt_sh_lock(g_sv, 1);
    g_count++;
    rt_sh_unlock(g_sv, 1);
  } else {
    pthread_mutex_lock(&g_pmu);
    g_count++;
    pthread_mutex_unlock(&g_pmu);
  }
}

/* Each locker is a runtime thread as a program's are: it has a Worker
 * record of its own, which gives it its identity cheaply, so that the
 * figure is the lock's and not the identity's. */
static void *locker(void *p) {
  Worker w;
  memset(&w, 0, sizeof w);
  w.self = &w;
  sys_tls_set(&w);
  for (int i = 0; i < ITER / 8; i++) lock_one();
  sys_tls_set(0);
  return p;
}

static void bench_locks(void) {
  static const char *names[3] = {"rt_mutex_lock", "rt_sh_lock", "pthread_mutex_lock"};
  g_sv = (u64)&g_shared_block[6];
  /* The main thread of a program is a runtime thread. */
  sys_tls_set(&rt_main_block);
  for (g_kind = 0; g_kind < 3; g_kind++) {
    double t0 = now_s();
    for (int i = 0; i < ITER; i++) lock_one();
    double un = (now_s() - t0) * 1e9 / ITER;
    pthread_t ts[8];
    t0 = now_s();
    for (int k = 0; k < 8; k++) pthread_create(&ts[k], 0, locker, 0);
    for (int k = 0; k < 8; k++) pthread_join(ts[k], 0);
    double con = (now_s() - t0) * 1e9 / ITER;
    printf("%s + unlock: %.1f ns uncontended, %.1f ns with 8 threads\n", names[g_kind], un, con);
  }
}

int main(void) {
  in_child("4", bench_tasks);
  in_child("4", bench_groups);
  bench_pthread();
  printf("goroutines with a WaitGroup: n/a\n");
  printf("1,000,000 tiny jobs from one submitter:\n");
  in_child("1", bench_steal);
  in_child("2", bench_steal);
  in_child("4", bench_steal);
  in_child("8", bench_steal);
  in_child("1", bench_locks);
  return 0;
}
