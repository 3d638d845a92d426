/* Figures of the runtime's scheduler and locks (not a test: it prints).
 * Build from the repository root:
 *   cc -O2 -std=gnu11 -DRT_HOST -DRT_SCHED_STATS -Irt/c bench/rt_sched_bench.c rt/c/core.c \
 *      rt/c/sys_linux.c rt/c/float.c rt/c/host.c -lpthread -o /tmp/rt_sched_bench
 * Each figure runs in a child process of its own (the pool is made once
 * per process with KIVO_TASK_COUNT workers). `rt_sched_bench wakes` prints
 * only the wakeup figures; run it pinned (taskset -c 0-3) to see them on
 * four cores. Without RT_SCHED_STATS the counts are left out. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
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

/* n rounds of one threaded task spawned and joined at once. */
static void spawn_join_loop(int n) {
  for (int i = 0; i < n; i++) {
    TaskRecord *t = (TaskRecord *)rt_alloc(64);
    t->size_flags = 64 * 256 + 3;
    t->awaited = (u64)&task_job;
    rt_task_submit(&t->awaited);
    rt_ptask_join(t);
    rt_free(t, 64);
  }
}

static void bench_tasks(void) {
  const int n = 200000;
  double t0 = now_s();
  spawn_join_loop(n);
  double dt = now_s() - t0;
  printf("threaded task spawn + join (rt_task_submit, rt_ptask_join): %.0f per second\n", n / dt);
}

/* Submits n jobs of fn, all of the group g (a join of g waits for them). */
static void submit_group(u64 (*jobs)[2], i64 n, void (*fn)(u64), u64 *g) {
  for (i64 i = 0; i < n; i++) {
    jobs[i][0] = (u64)fn;
    jobs[i][1] = (u64)g;
    __atomic_fetch_add((u32 *)g, 1, __ATOMIC_SEQ_CST);
    rt_task_submit(jobs[i]);
  }
}

static u64 g_group[2];
static void group_job(u64 job) { (void)job; }

static void bench_groups(void) {
  const int rounds = 2000, per = 100;
  static u64 jobs[100][2];
  double t0 = now_s();
  for (int r = 0; r < rounds; r++) {
    submit_group(jobs, per, &group_job, g_group);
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
  submit_group(jobs, n, &tiny_job, g);
  rt_task_join(g);
  double dt = now_s() - t0;
  printf("  %lld workers: %.0f jobs per second, %.1f%% stolen\n", (long long)rt_pool_n, n / dt,
         100.0 * (double)g_stolen / n);
}

/* ---- Wakeups ------------------------------------------------------------ */

static double cpu_s(void) {
  struct rusage r;
  getrusage(RUSAGE_SELF, &r);
  return (double)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         (double)(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

static void stats_clear(void) {
#ifdef RT_SCHED_STATS
  for (int i = 0; i < SS_N; i++) __atomic_store_n(&rt_sched_stats[i], 0, __ATOMIC_RELAXED);
  for (int i = 0; i < 256; i++) __atomic_store_n(&rt_sched_ran[i], 0, __ATOMIC_RELAXED);
#endif
}

/* Jobs run per pool worker, the submitter first. */
static void print_ran(void) {
#ifdef RT_SCHED_STATS
  printf(", jobs run per worker:");
  for (i64 i = 0; i < rt_pool_n; i++) printf(" %llu", (unsigned long long)rt_sched_ran[i]);
#endif
  printf("\n");
}

/* The spawn + join loop, with one or two spawns a round: CPU time against
 * wall time, and per spawn the wakeups sent, the futile ones and the looks
 * that found nothing. */
static int g_per_round = 1;

static void bench_wakes(void) {
  const int n = 200000;
  rt_pool_size();
  usleep(20000);
  stats_clear();
  double w0 = now_s(), c0 = cpu_s();
  for (int i = 0; i < n; i += g_per_round) {
    TaskRecord *t[2];
    for (int k = 0; k < g_per_round; k++) {
      t[k] = (TaskRecord *)rt_alloc(64);
      t[k]->size_flags = 64 * 256 + 3;
      t[k]->awaited = (u64)&task_job;
      rt_task_submit(&t[k]->awaited);
    }
    for (int k = g_per_round - 1; k >= 0; k--) {
      rt_ptask_join(t[k]);
      rt_free(t[k], 64);
    }
  }
  double wall = now_s() - w0, cpu = cpu_s() - c0;
  printf("  %lld workers, %d spawn(s) + join x %d: %.3f s wall, %.3f s CPU, CPU/wall %.2f", (long long)rt_pool_n,
         g_per_round, n / g_per_round, wall, cpu, cpu / wall);
#ifdef RT_SCHED_STATS
  printf("; per spawn %.3f wakes, %.3f futile, %.2f empty looks", (double)rt_sched_stats[SS_WAKES] / n,
         (double)rt_sched_stats[SS_FUTILE] / n, (double)rt_sched_stats[SS_LOOKS] / n);
#endif
  print_ran();
}

/* A fixed amount of arithmetic, so that under load its CPU time, not its
 * wall time, stays the same. */
static volatile u64 g_sink;
static void work_job(u64 job) {
  (void)job;
  u64 x = 1;
  for (long i = 0; i < 20000000; i++) x = x * 6364136223846793005ull + 1442695040888963407ull;
  g_sink = x;
}

static int cmp_d(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

/* n CPU-bound jobs of one group submitted at once and joined: the seconds
 * they took. */
static double fan_out(u64 (*jobs)[2], i64 n) {
  u64 g[2] = {0, 0};
  double t0 = now_s();
  submit_group(jobs, n, &work_job, g);
  rt_task_join(g);
  return now_s() - t0;
}

/* N jobs on N workers against one job run alone (1.00 when all run side by
 * side, N when one after another), and one job spawned while the spawner
 * does the same work itself before it joins (1.00 side by side, 2.00 when
 * the spawner runs both). Medians of 7. */
static void bench_fanout(void) {
  static u64 jobs[256][2];
  rt_pool_size();
  i64 n = rt_pool_n;
  double one[7], fan[7], pair[7];
  stats_clear();
  for (int r = 0; r < 7; r++) {
    usleep(5000);
    double t0 = now_s();
    work_job(0);
    one[r] = now_s() - t0;
    usleep(5000);
    fan[r] = fan_out(jobs, n);
  }
  qsort(one, 7, sizeof(double), cmp_d);
  qsort(fan, 7, sizeof(double), cmp_d);
  printf("  %lld jobs on %lld workers: %.3f s, one alone %.3f s, ratio %.2f", (long long)n, (long long)n, fan[3],
         one[3], fan[3] / one[3]);
  print_ran();
  /* The same right after a spawn and join loop, while a sleeping worker
   * still watches the queues. */
  stats_clear();
  for (int r = 0; r < 7; r++) {
    usleep(5000);
    spawn_join_loop(2000);
    fan[r] = fan_out(jobs, n);
  }
  qsort(fan, 7, sizeof(double), cmp_d);
  printf("  the same after a spawn + join loop: %.3f s, ratio %.2f", fan[3], fan[3] / one[3]);
  print_ran();
  stats_clear();
  for (int r = 0; r < 7; r++) {
    usleep(5000);
    u64 g[2] = {1, 0};
    jobs[0][0] = (u64)&work_job;
    jobs[0][1] = (u64)g;
    double t0 = now_s();
    rt_task_submit(jobs[0]);
    work_job(0);
    rt_task_join(g);
    pair[r] = now_s() - t0;
  }
  qsort(pair, 7, sizeof(double), cmp_d);
  printf("  spawn one, work, join: %.3f s, ratio %.2f to one alone", pair[3], pair[3] / one[3]);
  print_ran();
}

/* A binary tree of joins 16 deep whose 65,536 leaves each do about a
 * microsecond of arithmetic: each node submits its two children into a
 * group of its own and joins it. Wall time, the median of 5 after a first
 * run, with one worker and with four. */
typedef struct {
  u64 fn, group;
  i64 depth;
} TreeNode;
static void tree_job(u64 job);
static void tree(i64 depth) {
  if (depth == 0) {
    u64 x = 1;
    for (int i = 0; i < 2000; i++) x = x * 6364136223846793005ull + 1;
    g_sink = x;
    return;
  }
  u64 g[2] = {0, 0};
  TreeNode kids[2];
  for (int k = 0; k < 2; k++) {
    kids[k].fn = (u64)&tree_job;
    kids[k].group = (u64)g;
    kids[k].depth = depth - 1;
    __atomic_fetch_add((u32 *)g, 1, __ATOMIC_SEQ_CST);
    rt_task_submit((u64 *)&kids[k]);
  }
  rt_task_join(g);
}
static void tree_job(u64 job) { tree(((TreeNode *)job)->depth); }

static void bench_tree(void) {
  rt_pool_size();
  tree(16);
  double t[5];
  for (int r = 0; r < 5; r++) {
    usleep(5000);
    double t0 = now_s();
    tree(16);
    t[r] = now_s() - t0;
  }
  qsort(t, 5, sizeof(double), cmp_d);
  printf("  a tree of joins 16 deep on %lld worker(s): %.3f s\n", (long long)rt_pool_n, t[2]);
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

static void wakes_figures(void) {
  printf("wakeups of sleeping workers:\n");
  in_child("2", bench_wakes);
  in_child("4", bench_wakes);
  g_per_round = 2;
  in_child("4", bench_wakes);
  g_per_round = 1;
  in_child("4", bench_fanout);
  in_child("1", bench_tree);
  in_child("4", bench_tree);
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "wakes") == 0) {
    wakes_figures();
    return 0;
  }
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
  wakes_figures();
  return 0;
}
