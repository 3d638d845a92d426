/* Figures of the runtime's allocator and of rt_sh_lock under contention,
 * each beside glibc's counterpart (not a test: it prints).
 * Build from the repository root:
 *   cc -O2 -std=gnu11 -DRT_HOST -Irt/c bench/rt_alloc_bench.c rt/c/core.c \
 *      rt/c/sys_linux.c rt/c/float.c rt/c/host.c -lpthread -o /tmp/rt_alloc_bench
 * Run: /tmp/rt_alloc_bench, or /tmp/rt_alloc_bench locks N for the lock
 * figures alone, N rounds and their medians.
 * The allocator's figures run in a child process per thread count, on pool
 * workers (the threads that have a cache), started together by a barrier;
 * glibc's run on as many plain threads. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "rt.h"

extern char **environ;

static double clock_s(clockid_t c) {
  struct timespec t;
  clock_gettime(c, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}
static double now_s(void) { return clock_s(CLOCK_MONOTONIC); }

/* A child's figure travels back to the parent through a shared page. */
static double *g_out;

static double in_child(int threads, double (*f)(int)) {
  char count[16];
  snprintf(count, sizeof count, "%d", threads);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("KIVO_TASK_COUNT", count, 1);
    rt_envp = environ;
    *g_out = f(threads);
    fflush(stdout);
    _exit(0);
  }
  waitpid(pid, 0, 0);
  return *g_out;
}

/* ---- Allocation ----------------------------------------------------------- */

/* The mix: half of the sizes are over 1 KiB, some over the small classes'
 * 4 KiB. Each thread keeps LIVE blocks and replaces a random one per step. */
static const int SIZES[] = {16, 24, 48, 64, 100, 160, 256, 500, 900,
                            1100, 1500, 2000, 2600, 3500, 4000, 6000, 9000, 14000};
enum { NSIZES = sizeof SIZES / sizeof SIZES[0], LIVE = 256, STEPS = 1000000 };

typedef struct {
  void *p[LIVE];
  int n[LIVE];
} Slots;

static u64 next_rand(u64 *s) {
  *s = *s * 6364136223846793005ull + 1442695040888963407ull;
  return *s >> 33;
}

/* The two allocators behind one signature, so that both run the same
 * loop. */
typedef struct {
  void *(*alloc)(i64 n);
  void (*release)(void *p, i64 n);
} Allocator;

static void *libc_alloc(i64 n) { return malloc((size_t)n); }
static void libc_release(void *p, i64 n) {
  (void)n;
  free(p);
}
/* calloc zeroes as rt_alloc does: the fair comparison of the two. */
static void *libc_zalloc(i64 n) { return calloc(1, (size_t)n); }
static const Allocator RT = {rt_alloc, rt_free}, LIBC = {libc_alloc, libc_release},
                       LIBC_Z = {libc_zalloc, libc_release};

static void churn(const Allocator *a, u64 seed) {
  Slots s;
  memset(&s, 0, sizeof s);
  for (int i = 0; i < STEPS; i++) {
    u64 r = next_rand(&seed);
    int k = (int)(r % LIVE), n = SIZES[(r >> 8) % NSIZES];
    if (s.p[k]) a->release(s.p[k], s.n[k]);
    s.p[k] = a->alloc(n);
    s.n[k] = n;
    ((char *)s.p[k])[n - 1] = 1;
  }
  for (int k = 0; k < LIVE; k++)
    if (s.p[k]) a->release(s.p[k], s.n[k]);
}

/* Pool jobs: each waits until all have started, so that every worker runs
 * exactly one. */
static u32 g_started;
static int g_threads;
static u64 g_group[2];
static u64 g_jobs[8][2];

static void alloc_job(u64 job) {
  __atomic_fetch_add(&g_started, 1, __ATOMIC_SEQ_CST);
  while (__atomic_load_n(&g_started, __ATOMIC_SEQ_CST) < (u32)g_threads) rt_spin_hint();
  churn(&RT, job);
}

static double run_rt(int threads) {
  rt_pool_size();
  g_threads = threads;
  double t0 = now_s();
  for (int i = 0; i < threads; i++) {
    g_jobs[i][0] = (u64)&alloc_job;
    g_jobs[i][1] = (u64)g_group;
    __atomic_fetch_add((u32 *)g_group, 1, __ATOMIC_SEQ_CST);
    rt_task_submit(g_jobs[i]);
  }
  rt_task_join(g_group);
  return now_s() - t0;
}

static const Allocator *g_libc;

static void *libc_thread(void *p) {
  churn(g_libc, (u64)p);
  return 0;
}

static double run_libc_with(int threads, const Allocator *a) {
  pthread_t ts[8];
  g_libc = a;
  double t0 = now_s();
  for (int i = 0; i < threads; i++) pthread_create(&ts[i], 0, libc_thread, (void *)(u64)(i + 1));
  for (int i = 0; i < threads; i++) pthread_join(ts[i], 0);
  return now_s() - t0;
}
static double run_libc(int threads) { return run_libc_with(threads, &LIBC); }
static double run_calloc(int threads) { return run_libc_with(threads, &LIBC_Z); }

static void bench_alloc(void) {
  printf("allocation + release, %d steps per thread, %d live blocks, sizes 16 B to 14000 B "
         "(rt_alloc zeroes, malloc does not):\n",
         STEPS, LIVE);
  for (int threads = 1; threads <= 8; threads *= 2) {
    double rt = in_child(threads, run_rt);
    double lc = in_child(threads, run_libc);
    double lz = in_child(threads, run_calloc);
    double ops = (double)STEPS * threads;
    printf("  %d threads: rt_alloc/rt_free %.1f M/s, malloc/free %.1f M/s, ratio (time) %.2fx; "
           "calloc/free %.1f M/s, ratio (time) %.2fx\n",
           threads, ops / rt * 1e-6, ops / lc * 1e-6, rt / lc, ops / lz * 1e-6, rt / lz);
  }
}

/* ---- Locks under contention ----------------------------------------------- */

static pthread_mutex_t g_pmu = PTHREAD_MUTEX_INITIALIZER;
static u64 g_shared_block[8];
static u64 g_sv;
static int g_kind;
static long g_count;
static int g_lockers;
enum { LOCK_ITER = 2000000 };

/* Each locker is a runtime thread as a program's are: it has a Worker
 * record of its own, which gives it its identity cheaply. */
static void *locker(void *p) {
  Worker w;
  memset(&w, 0, sizeof w);
  w.self = &w;
  sys_tls_set(&w);
  for (int i = 0; i < LOCK_ITER / g_lockers; i++) {
    if (g_kind == 0) {
      rt_sh_lock(g_sv, 1);
      g_count++;
      rt_sh_unlock(g_sv, 1);
    } else {
      pthread_mutex_lock(&g_pmu);
      g_count++;
      pthread_mutex_unlock(&g_pmu);
    }
  }
  sys_tls_set(0);
  return p;
}

/* The time per lock, and the CPU time of all threads per lock (a waiter
 * that spins instead of sleeping shows there). */
static double g_cpu_ns;

static double run_lockers(int kind, int threads) {
  g_kind = kind;
  g_lockers = threads;
  g_count = 0;
  pthread_t ts[8];
  double t0 = now_s(), c0 = clock_s(CLOCK_PROCESS_CPUTIME_ID);
  for (int k = 0; k < threads; k++) pthread_create(&ts[k], 0, locker, 0);
  for (int k = 0; k < threads; k++) pthread_join(ts[k], 0);
  double dt = now_s() - t0;
  g_cpu_ns = (clock_s(CLOCK_PROCESS_CPUTIME_ID) - c0) * 1e9 / LOCK_ITER;
  if (g_count != (long)(LOCK_ITER / threads) * threads) printf("  (count wrong: %ld)\n", g_count);
  return dt * 1e9 / LOCK_ITER;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(double *v, int n) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* Each round measures both locks at each thread count, one after the
 * other, so that a change in the machine's load touches both; with more
 * than one round the medians follow the rounds. */
enum { MAX_ROUNDS = 31 };

static void bench_locks(int rounds) {
  g_sv = (u64)&g_shared_block[6];
  rt_threads_begin();
  printf("exclusive lock + increment + unlock, %d in all:\n", LOCK_ITER);
  double fig[3][4][MAX_ROUNDS]; /* thread count, figure, round */
  for (int r = 0; r < rounds; r++) {
    for (int t = 0, threads = 2; threads <= 8; t++, threads *= 2) {
      double sh = run_lockers(0, threads), sh_cpu = g_cpu_ns;
      double pm = run_lockers(1, threads), pm_cpu = g_cpu_ns;
      printf("  %d threads: rt_sh_lock %.1f ns (CPU %.1f ns), pthread_mutex_lock %.1f ns (CPU %.1f ns), "
             "ratio %.2fx (CPU %.2fx)\n",
             threads, sh, sh_cpu, pm, pm_cpu, sh / pm, sh_cpu / pm_cpu);
      fig[t][0][r] = sh, fig[t][1][r] = sh_cpu, fig[t][2][r] = pm, fig[t][3][r] = pm_cpu;
    }
  }
  if (rounds < 2) return;
  printf("medians of %d rounds:\n", rounds);
  for (int t = 0, threads = 2; threads <= 8; t++, threads *= 2) {
    double ratio[MAX_ROUNDS], cpu_ratio[MAX_ROUNDS];
    for (int r = 0; r < rounds; r++) {
      ratio[r] = fig[t][0][r] / fig[t][2][r];
      cpu_ratio[r] = fig[t][1][r] / fig[t][3][r];
    }
    double m[4];
    for (int k = 0; k < 4; k++) m[k] = median(fig[t][k], rounds);
    printf("  %d threads: rt_sh_lock %.1f ns (CPU %.1f ns), pthread_mutex_lock %.1f ns (CPU %.1f ns), "
           "ratio %.2fx (CPU %.2fx)\n",
           threads, m[0], m[1], m[2], m[3], median(ratio, rounds), median(cpu_ratio, rounds));
  }
}

/* No argument: both parts, the locks once. "locks N": the lock figures
 * alone, N rounds and their medians. */
int main(int argc, char **argv) {
  int locks_only = argc > 1 && strcmp(argv[1], "locks") == 0;
  int rounds = locks_only && argc > 2 ? atoi(argv[2]) : 1;
  if (rounds < 1) rounds = 1;
  if (rounds > MAX_ROUNDS) rounds = MAX_ROUNDS;
  g_out = (double *)mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (!locks_only) bench_alloc();
  bench_locks(rounds);
  return 0;
}
