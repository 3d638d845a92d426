/* A program without the compiler: a C file built like the runtime itself and
 * joined after the installed runtime, whose kivo_main exercises the real
 * operating-system layer (the pool's threads, the thread pointer, futex
 * waits, the clock) and the profilers. Its first argument picks the check;
 * each check prints "ok <name>" or "FAIL <name>: <why>" on standard output
 * and returns the program's status. */
#include "rt.h"

static void out(const char *s) { sys_write(1, s, rt_cstrlen(s)); }

static void out_num(i64 v) {
  char d[24];
  int n = 0;
  u64 u = v < 0 ? (u64)-v : (u64)v;
  do {
    d[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) d[n++] = '-';
  char s[24];
  for (int i = 0; i < n; i++) s[i] = d[n - 1 - i];
  s[n] = 0;
  out(s);
}

static int same(const char *a, const char *b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

static i64 fail(const char *name, const char *why, i64 got) {
  out("FAIL ");
  out(name);
  out(": ");
  out(why);
  out(" (got ");
  out_num(got);
  out(")\n");
  return 1;
}

static i64 pass(const char *name) {
  out("ok ");
  out(name);
  out("\n");
  return 0;
}

/* ---- Jobs of one group on the pool's threads ----------------------------- */

typedef struct {
  u64 fn, group;
  i64 value;
} SumJob;

static i64 sum_total;
static i64 sum_elsewhere;
static u64 main_worker;

static void sum_job(u64 job) {
  SumJob *j = (SumJob *)job;
  /* a little work, so that idle workers find jobs to steal */
  for (i64 end = sys_clock_ns() + 5000; sys_clock_ns() < end;) {
  }
  __atomic_fetch_add(&sum_total, j->value, __ATOMIC_RELAXED);
  if ((u64)sys_tls_get() != main_worker) __atomic_fetch_add(&sum_elsewhere, 1, __ATOMIC_RELAXED);
}

#define JOBS 10000
static SumJob sum_jobs[JOBS];
static u64 sum_group[2];

static i64 check_jobs(void) {
  if (rt_threaded_now() != 0) return fail("jobs", "threads before the first use", 1);
  i64 n = rt_pool_size();
  if (n != 4) return fail("jobs", "KIVO_TASK_COUNT=4 gives 4 workers", n);
  main_worker = (u64)sys_tls_get();
  for (i64 i = 0; i < JOBS; i++) {
    sum_jobs[i].fn = (u64)&sum_job;
    sum_jobs[i].group = (u64)sum_group;
    sum_jobs[i].value = i + 1;
    __atomic_fetch_add((u32 *)sum_group, 1, __ATOMIC_SEQ_CST);
    rt_task_submit((u64 *)&sum_jobs[i]);
  }
  rt_task_join(sum_group);
  if (sum_total != 50005000) return fail("jobs", "the sum of 1..10000", sum_total);
  if (sum_elsewhere == 0) return fail("jobs", "no job ran on another thread", 0);
  return pass("jobs");
}

/* ---- The runtime mutex under contention ----------------------------------- */

static u32 count_lock;
static i64 counted;

static void count_job(u64 job) {
  (void)job;
  for (int i = 0; i < 200000; i++) {
    rt_mutex_lock(&count_lock);
    counted++;
    rt_mutex_unlock(&count_lock);
  }
}

static i64 check_mutex(void) {
  static SumJob jobs[8];
  static u64 group[2];
  for (int i = 0; i < 8; i++) {
    jobs[i].fn = (u64)&count_job;
    jobs[i].group = (u64)group;
    __atomic_fetch_add((u32 *)group, 1, __ATOMIC_SEQ_CST);
    rt_task_submit((u64 *)&jobs[i]);
  }
  rt_task_join(group);
  if (counted != 1600000) return fail("mutex", "8 x 200000 increments", counted);
  return pass("mutex");
}

/* ---- A sleep under block_on ------------------------------------------------ */

static i64 check_sleep(void) {
  i64 t0 = sys_clock_ns();
  TaskRecord *f = rt_block_on(rt_sleep_new(30000000));
  i64 took = sys_clock_ns() - t0;
  if (took < 30000000) return fail("sleep", "a 30 ms sleep ended early (ns)", took);
  if (f->state != -1) return fail("sleep", "the future is not finished", f->state);
  return pass("sleep");
}

/* ---- The blocking pool ----------------------------------------------------- */

static i64 blocking_done;

static void sleep_10ms(u64 job) {
  (void)job;
  sys_sleep_ns(10000000);
  __atomic_fetch_add(&blocking_done, 1, __ATOMIC_SEQ_CST);
}

static i64 check_blocking(void) {
  static u64 jobs[600][2];
  for (int i = 0; i < 600; i++) {
    jobs[i][0] = (u64)&sleep_10ms;
    rt_blocking_submit(jobs[i]);
  }
  for (int i = 0; i < 10000 && __atomic_load_n(&blocking_done, __ATOMIC_SEQ_CST) < 600; i++)
    sys_sleep_ns(1000000);
  if (blocking_done != 600) return fail("blocking", "600 sleeping jobs completed", blocking_done);
  rt_mutex_lock(&rt_bq_lk);
  i64 made = rt_bq_threads;
  rt_mutex_unlock(&rt_bq_lk);
  if (made > 512 || made < 2) return fail("blocking", "threads of the blocking pool", made);
  return pass("blocking");
}

/* ---- The memory profiler's report ----------------------------------------- */

__attribute__((noinline)) static void alpha(void) {
  for (int i = 0; i < 100; i++) __asm__ volatile("" ::"r"(rt_alloc(1000)));
}

__attribute__((noinline)) static void beta(void) {
  for (int i = 0; i < 10; i++) __asm__ volatile("" ::"r"(rt_alloc(4096)));
}

static u64 fn_names[5];

static void name_functions(void) {
  u64 a = (u64)&alpha, b = (u64)&beta;
  int alpha_first = a < b;
  fn_names[0] = alpha_first ? a : b;
  fn_names[1] = (u64)(alpha_first ? "alpha" : "beta");
  fn_names[2] = alpha_first ? b : a;
  fn_names[3] = (u64)(alpha_first ? "beta" : "alpha");
  fn_names[4] = 0;
  rt_fn_table = (u64)fn_names;
}

static i64 run_memprof(void) {
  name_functions();
  alpha();
  beta();
  return 0;
}

/* ---- The CPU profiler's report --------------------------------------------- */

/* Reads the clock rarely, so that the samples fall in spin itself. */
__attribute__((noinline)) static void spin(void) {
  i64 end = sys_clock_ns() + 300000000;
  volatile u64 x = 0;
  do {
    for (int i = 0; i < 1000000; i++) x = x * 3 + 1;
  } while (sys_clock_ns() < end);
}

static i64 run_cpuprof(void) {
  u64 a = (u64)&spin;
  fn_names[0] = a;
  fn_names[1] = (u64)"spin";
  fn_names[2] = 0;
  rt_fn_table = (u64)fn_names;
  spin();
  return 0;
}

/* ---- Entry ------------------------------------------------------------------ */

i64 harness_main(void) {
  const char *what = rt_argc > 1 ? rt_argv[1] : "";
  if (same(what, "jobs")) return check_jobs() | check_mutex();
  if (same(what, "sleep")) return check_sleep();
  if (same(what, "blocking")) return check_blocking();
  if (same(what, "memprof")) return run_memprof();
  if (same(what, "cpuprof")) return run_cpuprof();
  if (same(what, "status")) return 7;
  out("usage: harness jobs|sleep|blocking|memprof|cpuprof|status\n");
  return 2;
}

/* The program's entry in compiled code's convention: the result in the
 * first argument register. */
#if defined(__x86_64__)
__asm__(".text\n.p2align 4\n.globl kivo_main\n.hidden kivo_main\nkivo_main:\n\tpushq %rbp\n\tmovq %rsp, %rbp\n"
        "\tcallq harness_main\n\tmovq %rax, %rdi\n\tpopq %rbp\n\tretq\n");
#else
__asm__(".text\n.p2align 2\n.globl kivo_main\n.hidden kivo_main\nkivo_main:\n\tstp x29, x30, [sp, #-16]!\n\tmov x29, sp\n"
        "\tbl harness_main\n\tldp x29, x30, [sp], #16\n\tret\n");
#endif
