/* A program without the compiler: a C file built like the runtime itself and
 * joined after the installed runtime, whose kivo_main exercises the real
 * operating-system layer (the pool's threads, the thread pointer, futex
 * waits, the clock, epoll) through the scheduler, threaded tasks, the event
 * loop, std::workers threads, shared-value locks and the profilers. Its
 * first argument picks the check; each check prints "ok <name>" or
 * "FAIL <name>: <why>" on standard output and returns the program's
 * status. */
#include "rt.h"

/* Routines the runtime calls in compiled code's convention, whose result it
 * reads from the first argument register: on x64 a shim moves C's result
 * there; on arm64 the two conventions coincide. The shims are global (and
 * hidden), as kivo_main is: the C code reaches them through the GOT, whose
 * entry for a file-local label the arm64 assembler and linker would point
 * at the start of the section. */
#define KCALLED_LABEL(name) ".text\n.globl " #name "\n.hidden " #name "\n"
#if defined(__x86_64__)
#define KCALLED(name, c_fn)                                                              \
  __asm__(KCALLED_LABEL(name) ".p2align 4\n" #name ":\n\tpushq %rbp\n\tmovq %rsp, %rbp\n" \
          "\tcallq " #c_fn "\n\tmovq %rax, %rdi\n\tpopq %rbp\n\tretq\n")
#else
#define KCALLED(name, c_fn) __asm__(KCALLED_LABEL(name) ".p2align 2\n" #name ":\n\tb " #c_fn "\n")
#endif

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

/* ---- Threaded tasks and remote wake-ups ------------------------------------ */

/* A threaded task as compiled code makes one: one argument word at 64. */
static TaskRecord *task_new(u64 job_fn, u64 arg) {
  TaskRecord *t = (TaskRecord *)rt_alloc(72);
  t->size_flags = 72 * 256 + T_SPAWNED + T_THREADED;
  t->awaited = job_fn;
  ((u64 *)t)[8] = arg;
  return t;
}

static TaskRecord *task_of(u64 job) { return (TaskRecord *)(job - 48); }

static void task_end(TaskRecord *t, u64 result) {
  t->result = result;
  if (rt_ptask_done(t)) rt_handle_free(t);
}

static void double_job(u64 job) { task_end(task_of(job), ((u64 *)task_of(job))[8] * 2); }

/* Ends after 5 ms, so that the loop awaiting it has gone to sleep. */
static void slow_double_job(u64 job) {
  sys_sleep_ns(5000000);
  double_job(job);
}

static i64 detached_ended;
static void detached_job(u64 job) {
  sys_sleep_ns(1000000);
  __atomic_fetch_add(&detached_ended, 1, __ATOMIC_SEQ_CST);
  task_end(task_of(job), 0);
}

/* A compiled frame that awaits one future (word 8) and takes its result. */
typedef struct {
  TaskRecord h;
  u64 fut;
} Frame;

__attribute__((used)) static i64 frame_poll_c(TaskRecord *f) {
  TaskRecord *a = (TaskRecord *)((Frame *)f)->fut;
  if (f->state == 0) {
    f->awaited = (u64)a;
    f->state = 1;
    if (!rt_await(a, f)) return 0;
  }
  f->awaited = 0;
  f->result = a->result;
  f->state = -1;
  return 1;
}
KCALLED(frame_poll, frame_poll_c);
u64 frame_poll(u64 f);

static Frame *frame_on(TaskRecord *fut) {
  Frame *f = (Frame *)rt_alloc(sizeof(Frame));
  f->h.poll = (u64)&frame_poll;
  f->h.size_flags = sizeof(Frame) * 256;
  f->h.result = 1;
  f->fut = (u64)fut;
  return f;
}

/* Awaits a slow task on another thread through a proxy: the loop sleeps
 * (on its wake word, or in epoll once it has a backend) until the task's
 * end pushes the proxy back to it. Returns the task's result. */
static u64 await_slow_task(u64 arg) {
  TaskRecord *t = task_new((u64)&slow_double_job, arg);
  rt_task_submit((u64 *)&t->awaited);
  TaskRecord *p = rt_task_proxy(t);
  Frame *f = frame_on(p);
  rt_block_on(&f->h);
  u64 r = f->h.result;
  rt_handle_free(p);
  rt_handle_free(&f->h);
  return r;
}

static i64 check_remote_wakes(const char *name) {
  for (u64 i = 1; i <= 20; i++) {
    u64 r = await_slow_task(i);
    if (r != 2 * i) return fail(name, "a proxy's result", (i64)r);
  }
  if (rt_loop0.w[L_REMOTE_WAITS] != 0) return fail(name, "waits left on the loop", (i64)rt_loop0.w[L_REMOTE_WAITS]);
  return pass(name);
}

#define TASKS 1000
static i64 check_tasks(void) {
  static TaskRecord *ts[TASKS];
  for (u64 i = 0; i < TASKS; i++) {
    ts[i] = task_new((u64)&double_job, i);
    rt_task_submit((u64 *)&ts[i]->awaited);
  }
  for (u64 i = 0; i < TASKS; i++) {
    rt_ptask_join(ts[i]);
    if (ts[i]->result != 2 * i || ts[i]->waiter != 1) return fail("tasks", "a joined task's result", (i64)i);
    rt_handle_free(ts[i]);
  }
  for (int i = 0; i < 10; i++) {
    TaskRecord *t = task_new((u64)&detached_job, 0);
    rt_task_submit((u64 *)&t->awaited);
    if (rt_task_detach(t)) rt_handle_free(t);
  }
  rt_detach_wait();
  if (detached_ended != 10) return fail("tasks", "detached tasks waited for", detached_ended);
  return pass("tasks");
}

/* ---- I/O futures on the readiness backend ---------------------------------- */

/* Writes a byte into the pipe pair (word 8) after 5 ms. */
static void late_signal_job(u64 job) {
  sys_sleep_ns(5000000);
  sys_efd_signal((i64)((u64 *)task_of(job))[8]);
  task_end(task_of(job), 0);
}

/* Waits on the loop until the pair's read end is readable, which another
 * thread makes it later. */
static i64 await_readable(i64 pair) {
  TaskRecord *t = task_new((u64)&late_signal_job, (u64)pair);
  rt_task_submit((u64 *)&t->awaited);
  TaskRecord *io = rt_io_new(sys_efd_rfd(pair), 1);
  Frame *f = frame_on(io);
  rt_block_on(&f->h);
  i64 done = f->h.state == -1;
  rt_ptask_join(t);
  rt_handle_free(t);
  rt_handle_free(io);
  rt_handle_free(&f->h);
  sys_efd_drain(pair);
  return done;
}

static i64 check_io(void) {
  i64 pair = sys_efd_new();
  if (pair < 0) return fail("io", "a pipe", pair);
  i64 rfd = sys_efd_rfd(pair);
  for (int i = 0; i < 5; i++)
    if (!await_readable(pair)) return fail("io", "a read wait ended", i);
  if (rt_loop0.w[L_IO_ON] != 1 || !(rt_io_flags(rfd) & 1)) return fail("io", "the backend and the registration", rfd);
  /* Closed through the runtime, the number is registered again when the
   * system hands it out anew. */
  rt_io_close(rfd);
  sys_close((i64)((u64)pair >> 32));
  i64 again = sys_efd_new();
  if (sys_efd_rfd(again) != rfd) return fail("io", "the read end's number reused", sys_efd_rfd(again));
  if (rt_io_flags(rfd) != 0) return fail("io", "a closed descriptor forgotten", rt_io_flags(rfd));
  if (!await_readable(again)) return fail("io", "a wait on the reused number", 0);
  if (rt_loop0.w[L_IO_WAITING] != 0) return fail("io", "I/O waits left", (i64)rt_loop0.w[L_IO_WAITING]);
  return pass("io") | check_remote_wakes("io-remote");
}

/* ---- std::workers threads ------------------------------------------------ */

static i64 members_ok, members_bad;

/* A member's part on its own thread: its worker number, its own loop with a
 * sleep and an I/O wait (its backend is closed when the thread ends). */
static void member_job(u64 job) {
  Worker *w = (Worker *)sys_tls_get();
  i64 id = rt_worker_id();
  int ok = id >= 1 && w->loop != (u64)&rt_loop0 && rt_loop() == (EventLoop *)w->loop;
  rt_handle_free(rt_block_on(rt_sleep_new(1000000)));
  i64 pair = sys_efd_new();
  sys_efd_signal(pair);
  TaskRecord *io = rt_block_on(rt_io_new(sys_efd_rfd(pair), 1));
  ok = ok && io->state == -1 && rt_loop()->w[L_IO_ON] == 1;
  rt_handle_free(io);
  rt_io_close(sys_efd_rfd(pair));
  sys_close((i64)((u64)pair >> 32));
  __atomic_fetch_add(ok ? &members_ok : &members_bad, 1, __ATOMIC_SEQ_CST);
  task_end(task_of(job), (u64)id);
}

__attribute__((used)) static u64 make_member_c(u64 job_fn) { return (u64)task_new(job_fn, 0); }
KCALLED(make_member, make_member_c);
u64 make_member(u64 ctx);

/* Main's part: a future that finishes in its first poll. */
__attribute__((used)) static u64 make_main_c(u64 ctx) {
  (void)ctx;
  return (u64)rt_io_new(-1, 1);
}
KCALLED(make_main, make_main_c);
u64 make_main(u64 ctx);

static i64 run_group(i64 n, u64 job_fn) {
  TaskRecord *r = rt_workers(n, job_fn, (u64)&make_member, (u64)&make_main);
  rt_block_on(r);
  i64 done = r->state == -1;
  rt_handle_free(r);
  return done;
}

static i64 maps_count(void) {
  i64 fd = sys_open_read("/proc/self/maps");
  if (fd < 0) return -1;
  char buf[4096];
  i64 n = 0, r;
  while ((r = sys_read(fd, buf, sizeof buf)) > 0)
    for (i64 i = 0; i < r; i++) n += buf[i] == '\n';
  sys_close(fd);
  return n;
}

#define GROUPS 40
static i64 check_workers(void) {
  if (!run_group(5, (u64)&member_job)) return fail("workers", "a group of five ended", 0);
  i64 before = maps_count();
  for (int g = 0; g < GROUPS; g++)
    if (!run_group(5, (u64)&member_job)) return fail("workers", "a group of five ended", g);
  if (members_ok != 4 * (GROUPS + 1) || members_bad)
    return fail("workers", "members on their own threads and loops", members_ok);
  /* The threads end just after their tasks; each one's stack goes with it
   * (a stack left behind is two mappings: 320 more here). The threads'
   * caches draw on heaps that stay: each may keep its two regions and its
   * map of free pieces (where the system does not join them to a
   * neighbouring mapping). */
  i64 allowed = 8 + 3 * RT_HEAPS;
  i64 after = maps_count();
  for (int i = 0; i < 1000 && after > before + allowed; i++) {
    sys_sleep_ns(10000000);
    after = maps_count();
  }
  if (before < 0 || after > before + allowed) return fail("workers", "mappings left by 160 ended threads", after - before);
  return pass("workers");
}

/* ---- Locks on shared values ---------------------------------------------- */

static u64 sh_value;
static i64 sh_torn;
#define LOCK_ROUNDS 4000

/* Exclusive locks change the payload's two words together; every fourth
 * round a shared lock checks that they agree. */
static void lock_rounds(void) {
  u64 *p = (u64 *)sh_value;
  for (int i = 0; i < LOCK_ROUNDS; i++) {
    if (i % 4 == 3) {
      rt_sh_lock(sh_value, 0);
      if (__atomic_load_n(&p[0], __ATOMIC_RELAXED) != __atomic_load_n(&p[1], __ATOMIC_RELAXED))
        __atomic_fetch_add(&sh_torn, 1, __ATOMIC_SEQ_CST);
      rt_sh_unlock(sh_value, 0);
    } else {
      rt_sh_lock(sh_value, 1);
      __atomic_store_n(&p[0], p[0] + 1, __ATOMIC_RELAXED);
      __atomic_store_n(&p[1], p[1] + 1, __ATOMIC_RELAXED);
      rt_sh_unlock(sh_value, 1);
    }
  }
}

static void lock_job(u64 job) {
  (void)job;
  lock_rounds();
}

static void lock_member_job(u64 job) {
  lock_rounds();
  task_end(task_of(job), 0);
}

static i64 check_sh_lock(void) {
  /* A shared value as compiled code makes one: the block's size, weak 1,
   * refcount 1, the payload of two words at 48. */
  u64 *block = (u64 *)rt_alloc(72);
  block[0] = 72;
  block[1] = 1;
  block[4] = 1;
  sh_value = (u64)block + 48;
  static SumJob jobs[6];
  static u64 group[2];
  for (int i = 0; i < 6; i++) {
    jobs[i].fn = (u64)&lock_job;
    jobs[i].group = (u64)group;
    __atomic_fetch_add((u32 *)group, 1, __ATOMIC_SEQ_CST);
    rt_task_submit((u64 *)&jobs[i]);
  }
  /* Three std::workers threads and the pool's threads contend at once. */
  if (!run_group(4, (u64)&lock_member_job)) return fail("shlock", "the group ended", 0);
  rt_task_join(group);
  u64 *p = (u64 *)sh_value;
  i64 want = 9 * (LOCK_ROUNDS - LOCK_ROUNDS / 4);
  if ((i64)p[0] != want || p[1] != p[0]) return fail("shlock", "exclusive increments", (i64)p[0]);
  if (sh_torn) return fail("shlock", "shared locks saw a half-done change", sh_torn);
  if (block[2] != 0 || block[3] != 0) return fail("shlock", "the borrow and owner words freed", (i64)block[2]);
  return pass("shlock");
}

/* ---- Entry ------------------------------------------------------------------ */

i64 harness_main(void) {
  const char *what = rt_argc > 1 ? rt_argv[1] : "";
  if (same(what, "jobs")) return check_jobs() | check_mutex();
  if (same(what, "sleep")) return check_sleep();
  if (same(what, "blocking")) return check_blocking();
  if (same(what, "tasks")) return check_tasks() | check_remote_wakes("remote");
  if (same(what, "io")) return check_io();
  if (same(what, "workers")) return check_workers();
  if (same(what, "shlock")) return check_sh_lock();
  if (same(what, "memprof")) return run_memprof();
  if (same(what, "cpuprof")) return run_cpuprof();
  if (same(what, "status")) return 7;
  out("usage: harness jobs|sleep|blocking|tasks|io|workers|shlock|memprof|cpuprof|status\n");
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
