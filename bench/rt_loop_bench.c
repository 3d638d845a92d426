/* Figures of the runtime's event loop and allocator (not a test: it prints).
 * Build from the repository root:
 *   cc -O2 -std=gnu11 -DRT_HOST -Irt/c bench/rt_loop_bench.c rt/c/core.c \
 *      rt/c/sys_linux.c rt/c/float.c rt/c/host.c -lpthread -o /tmp/rt_loop_bench
 * Figures: the loop's remote-wake latency (another thread pushes a ready
 * record while the loop sleeps, without and with an I/O backend), pipe
 * round trips per second through I/O futures against two threads blocking
 * in read, and allocation through the runtime's allocator, on one thread and
 * on 8 pool workers, with the profilers off. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "rt.h"

/* Times wakes of a sleeping loop, byte exchanges over two pipes, and allocate and release pairs,
   printing a line per figure. The wake and pipe parts each run twice, the second time through the
   I/O side of the runtime. The wake rounds share rt_loop0 and one record, so each round must clean
   up before the next starts. The pool part comes last and sets its worker count before first
   asking for the pool. */
static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static u32 wake_seen(void) { return __atomic_load_n((u32 *)&rt_loop0.w[L_WORD], __ATOMIC_SEQ_CST); }

/* ---- Remote-wake latency ---------------------------------------------------- */

static TaskRecord g_rec;
/* Written before the push and read only after L_REMOTE is seen non-zero, so the push orders the
   two accesses. */
static volatile double g_pushed_at;
static volatile int g_go;

static void *pusher(void *p) {
  (void)p;
  while (!__atomic_load_n(&g_go, __ATOMIC_ACQUIRE)) {
  }
  /* Gives the main thread time to fall asleep; otherwise the push could be found without any wake
     to measure. */
  usleep(200);
  g_pushed_at = now_s();
  rt_remote_push(&g_rec, &rt_loop0);
  return 0;
}

static void bench_wake(int backend) {
  int fds[2] = {-1, -1};
  if (backend) {
    if (pipe(fds) != 0) return;
    /* Nothing is ever written to this pipe, so the polled future stays pending while the loop
       sleeps. */
    TaskRecord *f = rt_io_new(fds[0], 1);
    rt_poll(f);
  }
  const int n = 2000;
  double total = 0, worst = 0;
  for (int i = 0; i < n; i++) {
    pthread_t t;
    g_go = 0;
    pthread_create(&t, 0, pusher, 0);
    /* The wake word is read before pusher is released and before L_REMOTE is tested, so a push
       after that point is not mistaken for an old one. */
    u32 seen = wake_seen();
    __atomic_store_n(&g_go, 1, __ATOMIC_RELEASE);
    /* A return from the sleep does not prove that the record arrived, so the list is tested again
       with a fresh snapshot. */
    while (__atomic_load_n(&rt_loop0.w[L_REMOTE], __ATOMIC_ACQUIRE) == 0) {
      rt_loop_sleep(seen, -1);
      seen = wake_seen();
    }
    double d = now_s() - g_pushed_at;
    pthread_join(t, 0);
    /* No loop runs the record, so the list is emptied by hand, after the join, and g_rec can be
       pushed again. */
    rt_loop0.w[L_REMOTE] = 0;
    total += d;
    if (d > worst) worst = d;
  }
  printf("remote wake of a sleeping loop (%s): %.1f us on average, %.1f us at worst\n",
         backend ? "in the I/O backend" : "on its wake word", total / n * 1e6, worst * 1e6);
  if (backend) {
    rt_io_forget(fds[0]);
    close(fds[0]);
    close(fds[1]);
  }
}

/* ---- Pipe round trips ------------------------------------------------------------ */

typedef struct {
  /* Must stay first: the frame and its record are cast to each other. */
  TaskRecord h;
  u64 fut;
} IoFrame;

/* The first call awaits the future and returns 0 if it is pending; a later call skips the await
   and finishes. A future that is ready at once finishes within the first call. */
static i64 io_frame_resume(TaskRecord *f) {
  IoFrame *fr = (IoFrame *)f;
  if (f->state == 0) {
    f->state = 1;
    if (!rt_await((TaskRecord *)fr->fut, f)) return 0;
  }
  f->state = -1;
  return 1;
}

static int g_ping[2], g_pong[2];
static const int kTrips = 20000;

static void *echo(void *p) {
  (void)p;
  char c;
  for (int i = 0; i < kTrips; i++) {
    if (read(g_pong[0], &c, 1) != 1) break;
    if (write(g_ping[1], &c, 1) != 1) break;
  }
  return 0;
}

static void bench_pipes(int futures) {
  if (pipe(g_ping) != 0 || pipe(g_pong) != 0) return;
  pthread_t t;
  pthread_create(&t, 0, echo, 0);
  double t0 = now_s();
  char c = 'x';
  for (int i = 0; i < kTrips; i++) {
    if (write(g_pong[1], &c, 1) != 1) break;
    if (futures) {
      /* state is not set below: the frame relies on rt_alloc's zeroed memory to start in state 0. */
      IoFrame *f = (IoFrame *)rt_alloc(sizeof(IoFrame));
      f->h.poll = (u64)&io_frame_resume;
      f->h.size_flags = sizeof(IoFrame) * 256;
      f->h.result = 1;
      f->fut = (u64)rt_io_new(g_ping[0], 1);
      rt_block_on(&f->h);
    }
    /* The future only waits for the descriptor to be readable; the byte is still taken here, in
       both modes. */
    if (read(g_ping[0], &c, 1) != 1) break;
  }
  double dt = now_s() - t0;
  pthread_join(t, 0);
  printf("pipe round trips %s: %.0f per second\n",
         futures ? "through I/O futures" : "with both threads blocking in read", kTrips / dt);
  if (futures) rt_io_forget(g_ping[0]);
  close(g_ping[0]), close(g_ping[1]), close(g_pong[0]), close(g_pong[1]);
}

/* ---- Allocation ------------------------------------------------------------------- */

static const int kAllocs = 2000000;

/* Slot and size both come from i & 63, so a slot keeps one size and the release can recompute it:
   i = 67 frees and refills slot 3 with 40 bytes. */
static void alloc_loop(void) {
  void *keep[64] = {0};
  for (int i = 0; i < kAllocs; i++) {
    i64 n = 16 + (i & 63) * 8;
    int k = i & 63;
    if (keep[k]) rt_free(keep[k], 16 + (k * 8));
    keep[k] = rt_alloc(n);
  }
  for (int k = 0; k < 64; k++)
    if (keep[k]) rt_free(keep[k], 16 + k * 8);
}

/* Handed to rt_task_submit as a plain u64 array, so the order of the two words matters. */
typedef struct {
  u64 fn, group;
} Job;

static void alloc_job(u64 job) {
  (void)job;
  alloc_loop();
}

static void bench_alloc(void) {
  double t0 = now_s();
  alloc_loop();
  double dt = now_s() - t0;
  printf("rt_alloc + rt_free on one thread: %.1f ns a pair\n", dt / kAllocs * 1e9);
  setenv("KIVO_TASK_COUNT", "8", 1);
  extern char **environ;
  /* setenv may move the environment array, so the runtime's pointer is refreshed before the pool
     is sized. */
  rt_envp = environ;
  static Job jobs[8];
  static u64 group[2];
  rt_pool_size();
  t0 = now_s();
  for (int i = 0; i < 8; i++) {
    jobs[i].fn = (u64)&alloc_job;
    jobs[i].group = (u64)group;
    /* Counted before the submit, so that a job finishing early cannot make the group look
       complete. */
    __atomic_fetch_add((u32 *)group, 1, __ATOMIC_SEQ_CST);
    rt_task_submit((u64 *)&jobs[i]);
  }
  rt_task_join(group);
  dt = now_s() - t0;
  /* Each worker makes kAllocs pairs: 0.1 s would print 50 ns per worker and 160 million pairs per
     second. */
  printf("rt_alloc + rt_free on 8 workers at once: %.1f ns a pair per worker (%.0f pairs per second in all)\n",
         dt / kAllocs * 1e9, 8.0 * kAllocs / dt);
}

int main(void) {
  bench_wake(0);
  bench_wake(1);
  bench_pipes(0);
  bench_pipes(1);
  bench_alloc();
  return 0;
}
