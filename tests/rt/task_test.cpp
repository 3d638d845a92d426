// Tasks and futures: threaded tasks, detaching, the loop's driver, sleeps,
// proxies, select and cancellation.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "rt_thread_util.h"

namespace {

// ---- Threaded tasks -------------------------------------------------------

std::atomic<int> g_runs[1000];
std::atomic<long> g_last_tid;
void double_arg(u64 job) {
  TaskRecord *t = task_of_job(job);
  g_last_tid = os_tid();
  u64 arg = ((u64 *)t)[8];
  g_runs[arg]++;
  t->result = arg * 2;
  if (rt_ptask_done(t)) rt_handle_free(t);
}

TEST(ThreadedTasks, AThousandSubmittedAndJoined) {
  int st = in_child("4", [] {
    std::vector<TaskRecord *> ts;
    for (u64 i = 0; i < 1000; i++) {
      TaskRecord *t = threaded_task((u64)&double_arg, 1);
      CHILD_CHECK(t->size_flags == 72 * 256 + 3);
      ((u64 *)t)[8] = i;
      ts.push_back(t);
      rt_task_submit((u64 *)&t->awaited);
    }
    for (u64 i = 0; i < 1000; i++) {
      TaskRecord *t = ts[i];
      rt_ptask_join(t);
      CHILD_CHECK(g_runs[i] == 1 && t->result == i * 2 && t->waiter == 1 && t->state == -1);
      rt_handle_free(t);
    }
  });
  EXPECT_EQ(st, 0);
}

std::atomic<int> g_go, g_released;
void detached_job(u64 job) {
  TaskRecord *t = task_of_job(job);
  while (!g_go) usleep(100);
  t->result = 1;
  if (rt_ptask_done(t)) {
    rt_handle_free(t);
    g_released++;
  }
}

TEST(ThreadedTasks, ADetachedTaskIsReleasedByItsOwnJob) {
  int st = in_child("2", [] {
    TaskRecord *t = threaded_task((u64)&detached_job, 0);
    rt_task_submit((u64 *)&t->awaited);
    CHILD_CHECK(rt_task_detach(t) == 0);
    CHILD_CHECK(rt_detached == 1);
    g_go = 1;
    rt_detach_wait();
    // The job counts its release after rt_ptask_done has let the wait end.
    for (int i = 0; i < 5000 && g_released == 0; i++) usleep(1000);
    CHILD_CHECK(g_released == 1 && rt_detached == 0);
    // Detaching a finished task hands it back to the caller.
    TaskRecord *u = threaded_task((u64)&detached_job, 0);
    rt_job_run((u64 *)&u->awaited);
    CHILD_CHECK(rt_task_detach(u) == 1 && rt_detached == 0);
    rt_handle_free(u);
  });
  EXPECT_EQ(st, 0);
}

void late_print(u64 job) {
  usleep(100000);
  write(1, "late line\n", 10);
  if (rt_ptask_done(task_of_job(job))) rt_handle_free(task_of_job(job));
}

// Runs rt_start in a child with the program and returns its output.
std::string run_program(u64 (*program)(), int *status) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    g_program = program;
    static char *argv[] = {(char *)"prog", nullptr};
    rt_start(1, argv, environ);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(ThreadedTasks, TheProgramWaitsForDetachedTasksUnlessItFails) {
  int status = 0;
  std::string out = run_program(
      [] () -> u64 {
        TaskRecord *t = threaded_task((u64)&late_print, 0);
        rt_task_submit((u64 *)&t->awaited);
        rt_task_detach(t);
        return 3;
      },
      &status);
  EXPECT_EQ(out, "late line\n");
  EXPECT_EQ(status, 3);
  out = run_program(
      [] () -> u64 {
        TaskRecord *t = threaded_task((u64)&late_print, 0);
        rt_task_submit((u64 *)&t->awaited);
        rt_task_detach(t);
        rt_exit(70);
      },
      &status);
  EXPECT_EQ(out, "");
  EXPECT_EQ(status, 70);
}

// ---- Futures on the loop -------------------------------------------------

class Futures : public LoopTest {};

// A compiled frame that awaits one future (word 8) at resume point 1 and
// counts its polls (word 9) and its clean-ups (word 10); word 11 says
// whether its await suspended.
struct Frame {
  TaskRecord h;
  u64 fut, polls, cleanups, suspended;
};
i64 frame_resume(TaskRecord *f) {
  Frame *fr = (Frame *)f;
  fr->polls++;
  if (f->state < -1) {
    fr->cleanups++;
    return 0;
  }
  if (f->state == 0) {
    f->awaited = fr->fut;
    f->state = 1;
    if (!rt_await((TaskRecord *)fr->fut, f)) {
      fr->suspended = 1;
      return 0;
    }
  }
  TaskRecord *a = (TaskRecord *)fr->fut;
  f->awaited = 0;
  f->result = a->result;
  f->failure = a->failure;
  f->state = -1;
  return 1;
}
Frame *frame_awaiting(TaskRecord *fut) {
  Frame *f = (Frame *)rt_alloc(sizeof(Frame));
  f->h.poll = (u64)&frame_resume;
  f->h.size_flags = sizeof(Frame) * 256;
  f->h.result = 1;
  f->fut = (u64)fut;
  return f;
}

TEST_F(Futures, SleepsEndAfterTheirTime) {
  auto t0 = std::chrono::steady_clock::now();
  TaskRecord *s = rt_sleep_new(30000000);
  EXPECT_EQ(rt_block_on(s), s);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
  EXPECT_EQ(s->state, -1);
  rt_handle_free(s);
  // A sleep of 0 ns does not finish in its first poll, but on the next
  // idle pass.
  TaskRecord *z = rt_sleep_new(0);
  Frame *f = frame_awaiting(z);
  rt_block_on(&f->h);
  EXPECT_EQ(f->suspended, 1u);
  EXPECT_EQ(f->polls, 2u);
  EXPECT_EQ(z->state, -1);
  EXPECT_EQ(rt_loop0.w[L_TIMERS], 0u);
  rt_handle_free(z);
  rt_handle_free(&f->h);
}

void slow_answer(u64 job) {
  usleep(20000);
  TaskRecord *t = task_of_job(job);
  t->result = 42;
  if (rt_ptask_done(t)) rt_handle_free(t);
}

TEST_F(Futures, AProxyResolvesWithItsTasksResultOnce) {
  int st = in_child("2", [] {
    TaskRecord *t = threaded_task((u64)&slow_answer, 0);
    rt_task_submit((u64 *)&t->awaited);
    TaskRecord *p = rt_task_proxy(t);
    Frame *f = frame_awaiting(p);
    rt_block_on(&f->h);
    CHILD_CHECK(f->h.result == 42 && p->result == 42 && p->state == -1 && p->awaited == 0);
    CHILD_CHECK(f->polls == 2);
    CHILD_CHECK(rt_loop0.w[L_REMOTE_WAITS] == 0);
    rt_handle_free(p);
    rt_handle_free(&f->h);
  });
  EXPECT_EQ(st, 0);
}

TEST_F(Futures, AwaitingAFinishedTaskReturnsAtOnce) {
  int st = in_child("2", [] {
    TaskRecord *t = threaded_task((u64)&double_arg, 1);
    rt_job_run((u64 *)&t->awaited);
    Frame *f = frame_awaiting(t);
    u64 waits = rt_loop0.w[L_REMOTE_WAITS];
    CHILD_CHECK(rt_await(t, &f->h) == 1);
    CHILD_CHECK(rt_loop0.w[L_REMOTE_WAITS] == waits);
    rt_handle_free(t);
    rt_handle_free(&f->h);
  });
  EXPECT_EQ(st, 0);
}

i64 never_ready(TaskRecord *) { return 0; }

TEST_F(Futures, SelectPicksTheLowestFinishedMemberAndCancelsTheRest) {
  TaskRecord pending = {}, done1 = {}, done2 = {};
  pending.poll = (u64)&never_ready;  // size 0: the runtime never frees these
  done1.state = done2.state = -1;
  u64 *set = (u64 *)rt_alloc(72 + 3 * 8);
  set[5] = T_SELECT_SET;
  set[8] = 3;
  set[9] = (u64)&pending;
  set[10] = (u64)&done1;
  set[11] = (u64)&done2;
  Frame *w = frame_awaiting(nullptr);
  w->h.awaited = (u64)set;
  w->h.size_flags |= T_WOKEN;
  EXPECT_EQ(rt_select_pick(set, &w->h), 1);
  EXPECT_TRUE(pending.size_flags & T_CANCELLED);
  EXPECT_FALSE(done2.size_flags & T_CANCELLED);  // finished: only released
  EXPECT_EQ(w->h.awaited, 0u);
  EXPECT_FALSE(w->h.size_flags & T_WOKEN);
  rt_handle_free(&w->h);
}

TEST_F(Futures, CancellingUnlinksSleepsAndFreesDescriptorSlots) {
  Frame *f = frame_awaiting(rt_sleep_new(10000000000));
  EXPECT_EQ(rt_poll(&f->h), 0);
  EXPECT_NE(rt_loop0.w[L_TIMERS], 0u);
  u64 polls = f->polls;
  rt_cancel(&f->h);  // frees the frame and its sleep
  EXPECT_EQ(rt_loop0.w[L_TIMERS], 0u);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Frame *g = frame_awaiting(rt_io_new(fds[0], 1));
  EXPECT_EQ(rt_poll(&g->h), 0);
  EXPECT_EQ(rt_io_waiters(fds[0]), 1);
  EXPECT_EQ(rt_loop0.w[L_IO_WAITING], 1u);
  rt_cancel(&g->h);
  EXPECT_EQ(rt_io_waiters(fds[0]), 0);
  EXPECT_EQ(rt_loop0.w[L_IO_WAITING], 0u);
  (void)polls;
  rt_io_close(fds[0]);
  close(fds[1]);
}

TEST_F(Futures, ACancelledFrameCleansUpOnce) {
  TaskRecord pending = {};
  pending.poll = (u64)&never_ready;
  Frame *f = frame_awaiting(&pending);
  f->h.size_flags = 0;  // kept: the test reads it afterwards
  EXPECT_EQ(rt_poll(&f->h), 0);
  rt_cancel(&f->h);
  EXPECT_EQ(f->cleanups, 1u);
  EXPECT_EQ(f->h.state, -3);
  EXPECT_TRUE(f->h.size_flags & T_CANCELLED);
  EXPECT_TRUE(pending.size_flags & T_CANCELLED);
  rt_free(f, sizeof(Frame));
}

TEST_F(Futures, ACancelledProxyOfAFinishedTaskIsFreedByTheLoop) {
  int st = in_child("2", [] {
    TaskRecord *t = threaded_task((u64)&double_arg, 1);
    TaskRecord *p = rt_task_proxy(t);
    CHILD_CHECK(rt_poll(p) == 0);
    CHILD_CHECK(rt_loop0.w[L_REMOTE_WAITS] == 1);
    rt_job_run((u64 *)&t->awaited);  // finishes: p is pushed back to the loop
    rt_cancel(p);                    // frees t; p is left to the loop
    CHILD_CHECK(p->size_flags & T_FREE_ON_DEQUEUE);
    CHILD_CHECK(rt_detached == 0);
    TaskRecord *s = rt_sleep_new(1000000);
    rt_block_on(s);  // the loop takes p and frees it (once: ASan)
    CHILD_CHECK(rt_loop0.w[L_REMOTE_WAITS] == 0 && rt_loop0.w[L_HEAD] == 0);
    rt_handle_free(s);
  });
  EXPECT_EQ(st, 0);
}

std::atomic<int> g_gate, g_self_freed;
void gated_answer(u64 job) {
  while (!g_gate) usleep(50);
  TaskRecord *t = task_of_job(job);
  t->result = 7;
  if (rt_ptask_done(t)) {
    rt_handle_free(t);
    g_self_freed++;
  }
}

i64 live_bytes() { return rt_mem_stat(0) - rt_mem_stat(2); }

std::atomic<int> g_touched;
void touch_allocator(u64) {
  rt_free(rt_alloc(16), 16);
  g_touched = 1;
}

// A proxy is released exactly once whether it is cancelled before or after
// its first poll and before or after its task ends on a pool thread; a
// run of the loop returns only once the loop has freed those whose wake-up
// was on its way. Nothing stays allocated, round after round.
TEST_F(Futures, CancelledProxiesAreFreedOnceInEveryOrder) {
  struct Case {
    const char *what;
    bool polled, finished;
  } cases[] = {
      {"cancelled unpolled after its task ended", false, true},
      {"cancelled unpolled while its task runs", false, false},
      {"cancelled after its poll and its task's end", true, true},
      {"cancelled after its poll while its task runs", true, false},
  };
  for (const Case &c : cases) {
    int st = in_child("2", [&] {
      rt_pool_size();
      auto round = [&](int n) {
        g_gate = c.finished;
        TaskRecord *t = threaded_task((u64)&gated_answer, 0);
        TaskRecord *p = rt_task_proxy(t);
        if (c.polled) CHILD_CHECK(rt_poll(p) == 0);
        rt_task_submit((u64 *)&t->awaited);
        if (c.finished)
          while (__atomic_load_n(&t->waiter, __ATOMIC_ACQUIRE) != 1) usleep(20);
        rt_cancel(p);
        g_gate = 1;
        TaskRecord *now = rt_io_new(-1, 1);  // finishes in its first poll
        rt_block_on(now);
        rt_handle_free(now);
        const u64 *l = rt_loop0.w;
        CHILD_CHECK(l[L_REMOTE] == 0 && l[L_HEAD] == 0);
        CHILD_CHECK(l[L_REMOTE_WAITS] == 0 && l[L_CANCEL_WAITS] == 0);
        rt_detach_wait();
        if (!c.finished)
          for (int i = 0; i < 5000 && g_self_freed < n; i++) usleep(1000);
      };
      // The pool thread's first allocation makes its cache, which stays:
      // made before the count starts, whichever thread runs the rounds' jobs.
      static u64 touch[2] = {(u64)&touch_allocator, 0};
      rt_task_submit(touch);
      while (!g_touched) usleep(100);  // taken by the other thread
      round(1);
      i64 before = live_bytes();
      for (int n = 2; n <= 200; n++) round(c.finished ? 0 : n);
      CHILD_CHECK(live_bytes() == before);
    });
    EXPECT_EQ(st, 0) << c.what;
  }
}

// Main's frame spawns and detaches a frame sleeping 10 s, then sleeps 1 ms.
struct MainFrame {
  TaskRecord h;
  u64 child, nap;
};
i64 main_resume(TaskRecord *f) {
  MainFrame *m = (MainFrame *)f;
  if (f->state == 0) {
    Frame *c = frame_awaiting(rt_sleep_new(10000000000));
    m->child = (u64)c;
    rt_spawn(&c->h);
    if (rt_future_detach(&c->h) != 0) return 1;
    m->nap = (u64)rt_sleep_new(1000000);
    f->state = 1;
    if (!rt_await((TaskRecord *)m->nap, f)) return 0;
  }
  rt_handle_free((TaskRecord *)m->nap);
  f->state = -1;
  return 1;
}

TEST_F(Futures, DetachedLoopFuturesAreCancelledBeforeBlockOnReturns) {
  MainFrame *m = (MainFrame *)rt_alloc(sizeof(MainFrame));
  m->h.poll = (u64)&main_resume;
  m->h.size_flags = sizeof(MainFrame) * 256;
  m->h.result = 1;
  rt_block_on(&m->h);
  EXPECT_EQ(m->h.state, -1);
  EXPECT_EQ(rt_loop0.w[L_DETACHED_N], 0u);
  EXPECT_EQ(rt_loop0.w[L_DETACHED], 0u);
  EXPECT_EQ(rt_loop0.w[L_TIMERS], 0u);  // the child's sleep was unlinked
  EXPECT_EQ(rt_loop0.w[L_IN_BLOCK], 0u);
  rt_handle_free(&m->h);
}

// With one worker the loop's thread is the pool's only one: a job it ran
// itself would hold its timers, so it hands the job to a thread of its own.
TEST_F(Futures, ASingleWorkerHandsTasksToAnotherThreadWhenTheLoopIdles) {
  int st = in_child("1", [] {
    g_last_tid = 0;
    TaskRecord *t = threaded_task((u64)&double_arg, 1);
    ((u64 *)t)[8] = 21;
    rt_task_submit((u64 *)&t->awaited);
    Frame *f = frame_awaiting(t);
    rt_block_on(&f->h);
    CHILD_CHECK(f->h.result == 42);
    CHILD_CHECK(g_last_tid != 0 && g_last_tid != os_tid());
  });
  EXPECT_EQ(st, 0);
}

i64 nested_block_on(TaskRecord *) {
  rt_block_on(rt_sleep_new(1));
  return 1;
}

TEST_F(Futures, BlockOnInsideAsyncCodeAndAnEmptyWaitTrap) {
  static TaskRecord nested = {};
  nested.poll = (u64)&nested_block_on;
  EXPECT_EXIT(rt_block_on(&nested), testing::ExitedWithCode(1),
              "^trap: block_on inside async code \\(await the future instead\\)");
  static TaskRecord stuck = {};
  stuck.poll = (u64)&never_ready;
  EXPECT_EXIT(rt_block_on(&stuck), testing::ExitedWithCode(1),
              "^trap: deadlock: every task is waiting and nothing can wake one");
}

TEST(Cancellation, PointsWalkTheChainOfScopes) {
  int st = in_child("1", [] {
    CHILD_CHECK(rt_task_current() == 0);
    rt_pool_size();
    TaskRecord *task = threaded_task(0, 0);
    TaskScope outer = {0, 0, 0, (u64)task, 0, 0};
    outer.cur = (u64)&outer.flag + 1;
    TaskScope inner = {0, 0, 0, outer.cur, 0, 0};
    inner.cur = (u64)&inner.flag + 1;
    rt_main_block.cur = inner.cur;
    CHILD_CHECK(rt_task_current() == inner.cur);
    CHILD_CHECK(rt_cancel_point() == 0);
    rt_task_cancel(&task->poll);
    CHILD_CHECK(rt_cancel_point() == 1);
    task->poll = 0;
    rt_task_cancel(&outer.flag);
    CHILD_CHECK(rt_cancel_point() == 1);
    rt_main_block.cur = (u64)task;  // a threaded task ends the chain
    CHILD_CHECK(rt_cancel_point() == 0);
    rt_main_block.cur = 0;
  });
  EXPECT_EQ(st, 0);
}

// A task block's children as compiled code makes them: each a ScopeChild
// counted in the block's scope; a child fails by storing a failure id.
std::atomic<i64> g_children_ran;
void scope_child_job(u64 job) {
  ScopeChild *c = (ScopeChild *)job;
  u64 *args = (u64 *)(c + 1);
  if (args[0] % 1000 == 7) c->fid = 3;  // a child that fails
  g_children_ran++;
}

// A child that ran without failing gives its record back as it ends, so a
// block that spawns a great many children holds nothing for those that
// finished: the live bytes stay flat across 100,000 of them. The failed
// ones are on the scope's list after the join, each once.
TEST(TaskBlocks, FinishedChildrenGiveTheirRecordsBackAtOnce) {
  for (const char *workers : {"1", "4"}) {
    int st = in_child(workers, [] {
      rt_pool_size();
      TaskScope scope = {0, 0, 0, 0, 0, 0};
      scope.cur = (u64)&scope.flag + 1;
      auto live = [] { return rt_mem_stat(0) - rt_mem_stat(2); };
      i64 before = 0;
      for (i64 i = 0; i < 100000; i++) {
        if (i == 1000) {
          rt_task_join((u64 *)&scope);
          before = live();
        }
        ScopeChild *c = (ScopeChild *)rt_alloc(56);
        *c = {(u64)&scope_child_job, (u64)&scope, 0, 0, 0, 56};
        ((u64 *)(c + 1))[0] = (u64)i;
        __atomic_fetch_add((u32 *)&scope.count, 1, __ATOMIC_SEQ_CST);
        rt_task_submit((u64 *)c);
      }
      rt_task_join((u64 *)&scope);
      CHILD_CHECK(g_children_ran == 100000);
      i64 failed = 0;
      for (ScopeChild *c = (ScopeChild *)scope.children; c; c = (ScopeChild *)c->next) {
        CHILD_CHECK(c->fid == 3);
        failed++;
      }
      CHILD_CHECK(failed == 100);
      // What stays are the failed children's records (the 99 spawned after
      // the first count) and the pool's working memory, not 99,000 records.
      CHILD_CHECK(live() - before < 99 * 64 + 65536);
    });
    EXPECT_EQ(st, 0) << workers << " workers";
  }
}

}  // namespace

u64 (*g_program)();

// The program's entry as rt_start and the host interface call it.
extern "C" u64 kivo_main(void) { return g_program ? g_program() : 0; }
