// The scheduler: the pool made on first use, jobs with work stealing, the
// deque under stress, the mutex, the blocking pool, std::workers groups and
// the per-thread services.
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>
#include <vector>

#include "rt_thread_util.h"

namespace {

TEST(Pool, MadeOnFirstUseWithItsCount) {
  const i64 cpus = sys_cpu_count();
  struct Case {
    const char *env;
    i64 hosted;  // -1: not hosted, else the host's worker count
    i64 want;
  } cases[] = {
      {"1000", -1, 256}, {"0", -1, 1}, {"-3", -1, 1}, {"", -1, cpus},
      {nullptr, -1, cpus}, {"5", 3, 3}, {"5", 0, 1},
  };
  for (const Case &c : cases) {
    int st = in_child(c.env, [&] {
      int before = thread_count();
      CHILD_CHECK(rt_threaded_now() == 0);
      if (c.hosted >= 0) {
        rt_h_state = 1;
        rt_h_workers = c.hosted;
      }
      CHILD_CHECK(rt_pool_size() == c.want);
      CHILD_CHECK(rt_threaded_now() == 1);
      if (c.want == 1) CHILD_CHECK(thread_count() == before);
    });
    EXPECT_EQ(st, 0) << (c.env ? c.env : "(unset)") << " hosted " << c.hosted;
  }
}

struct SumJob {
  u64 fn, group;
  i64 value;
};
std::atomic<i64> g_sum;
std::atomic<long> g_other_thread;
long g_main_tid;

void sum_job(u64 job) {
  SumJob *j = (SumJob *)job;
  // A little work, so that idle workers find jobs to steal.
  for (i64 end = sys_clock_ns() + 5000; sys_clock_ns() < end;) {
  }
  g_sum += j->value;
  if (os_tid() != g_main_tid) g_other_thread++;
}

TEST(Jobs, OneGroupOfTenThousandAddsUpAndIsStolen) {
  int st = in_child("4", [] {
    g_main_tid = os_tid();
    Group g = {0, 0};
    std::vector<SumJob> jobs(10000);
    for (i64 i = 0; i < 10000; i++) {
      jobs[i] = {(u64)&sum_job, (u64)&g, i + 1};
      __atomic_fetch_add((u32 *)&g.count, 1, __ATOMIC_SEQ_CST);
      rt_task_submit((u64 *)&jobs[i]);
    }
    rt_task_join((u64 *)&g);
    CHILD_CHECK(g_sum == 50005000);
    CHILD_CHECK(g_other_thread > 0);
  });
  EXPECT_EQ(st, 0);
}

TEST(Jobs, OneWorkerRunsEverythingOnTheJoiningThread) {
  int st = in_child("1", [] {
    g_main_tid = os_tid();
    int before = thread_count();
    Group g = {0, 0};
    std::vector<SumJob> jobs(100);
    for (i64 i = 0; i < 100; i++) {
      jobs[i] = {(u64)&sum_job, (u64)&g, 1};
      g.count++;
      rt_task_submit((u64 *)&jobs[i]);
    }
    CHILD_CHECK(g_sum == 0);
    // Another worker's deque is never looked at with one worker.
    CHILD_CHECK(rt_find_job(&rt_main_block) != nullptr);
    rt_job_run((u64 *)&jobs[0]);
    rt_task_join((u64 *)&g);
    CHILD_CHECK(g_sum == 100 && g_other_thread == 0);
    CHILD_CHECK(thread_count() == before);
  });
  EXPECT_EQ(st, 0);
}

TEST(Jobs, TheJobBeyondAFullDequeRunsAtOnce) {
  int st = in_child("1", [] {
    g_main_tid = os_tid();
    Group g = {0, 0};
    std::vector<SumJob> jobs(257);
    for (i64 i = 0; i < 257; i++) {
      jobs[i] = {(u64)&sum_job, (u64)&g, i + 1};
      g.count++;
      rt_task_submit((u64 *)&jobs[i]);
      CHILD_CHECK(g_sum == (i < 256 ? 0 : 257));
    }
    rt_task_join((u64 *)&g);
    CHILD_CHECK(g_sum == 257 * 258 / 2);
  });
  EXPECT_EQ(st, 0);
}

std::atomic<int> g_inner_ran;
SumJob g_inner;
void submit_inner(u64) {
  g_inner = {(u64)&sum_job, 0, 1};
  g_sum = 0;
  // A blocking-pool thread runs the job before the submission returns.
  rt_task_submit((u64 *)&g_inner);
  g_inner_ran = g_sum == 1 ? 1 : 2;
}

TEST(Jobs, SubmissionsOffThePoolInjectOrRunAtOnce) {
  int st = in_child("2", [] {
    rt_pool_size();
    // A std::workers thread injects.
    std::thread t([] {
      Worker w = {};
      w.self = &w;
      w.entry = (u64)&rt_wloop_main;
      w.index = -1;
      sys_tls_set(&w);
      static SumJob j = {(u64)&sum_job, 0, 7};
      g_sum = 0;
      rt_task_submit((u64 *)&j);
      sys_tls_set(nullptr);
    });
    t.join();
    for (int i = 0; i < 2000 && g_sum != 7; i++) usleep(1000);
    CHILD_CHECK(g_sum == 7);
    static u64 outer[2] = {(u64)&submit_inner, 0};
    rt_blocking_submit(outer);
    for (int i = 0; i < 2000 && !g_inner_ran; i++) usleep(1000);
    CHILD_CHECK(g_inner_ran == 1);
  });
  EXPECT_EQ(st, 0);
}

Group g_nested_outer = {1, 0x1001}, g_nested_inner = {0, 0x2001};
std::atomic<int> g_cur_ok;
void nested_leaf(u64) {
  Worker *w = (Worker *)sys_tls_get();
  if (w->cur == 0x2001) g_cur_ok++;
}
void nested_outer(u64) {
  Worker *w = (Worker *)sys_tls_get();
  if (w->cur != 0x1001) return;
  static SumJob leaves[4];
  for (auto &l : leaves) {
    l = {(u64)&nested_leaf, (u64)&g_nested_inner, 0};
    __atomic_fetch_add((u32 *)&g_nested_inner.count, 1, __ATOMIC_SEQ_CST);
    rt_task_submit((u64 *)&l);
  }
  rt_task_join((u64 *)&g_nested_inner);
  if (w->cur == 0x1001) g_cur_ok += 10;
}

TEST(Jobs, RunningAJobRestoresTheCurrentTaskWordAfterNestedJoins) {
  int st = in_child("1", [] {
    rt_pool_size();
    rt_main_block.cur = 0x77;
    u64 job[2] = {(u64)&nested_outer, (u64)&g_nested_outer};
    rt_job_run(job);
    CHILD_CHECK(g_cur_ok == 14);
    CHILD_CHECK(rt_main_block.cur == 0x77);
    CHILD_CHECK(g_nested_outer.count == 0);
  });
  EXPECT_EQ(st, 0);
}

// One owner pushes and pops a million jobs while seven thieves steal; every
// job runs exactly once. The ring of 256 wraps thousands of times.
// Job A, on one pool worker, submits job B and waits for it without
// running jobs, so that only the other worker can run B: it must be
// spinning, watching or woken. The main thread does not run jobs either;
// between rounds it now and then pauses long enough for both workers to go
// to sleep, or for a sleeper to watch for a while and then stop watching,
// so that submits meet workers on every step of falling asleep.
std::atomic<int> g_b_done, g_a_done, g_stranded;
u64 g_job_b[2];
void job_b(u64) { g_b_done = 1; }
void job_a(u64) {
  g_job_b[0] = (u64)&job_b;
  g_job_b[1] = 0;
  rt_task_submit(g_job_b);
  i64 end = sys_clock_ns() + 2000000000;
  while (!g_b_done && sys_clock_ns() < end) sched_yield();
  if (!g_b_done) g_stranded++;
  g_a_done = 1;
}

TEST(Jobs, AJobSubmittedWhileTheOtherWorkersFallAsleepRuns) {
  int st = in_child("3", [] {
    rt_pool_size();
    static u64 a[2];
    for (int round = 0; round < 3000 && g_stranded == 0; round++) {
      g_a_done = 0;
      g_b_done = 0;
      a[0] = (u64)&job_a;
      a[1] = 0;
      rt_task_submit(a);
      for (i64 end = sys_clock_ns() + 4000000000; !g_a_done && sys_clock_ns() < end;) usleep(20);
      CHILD_CHECK(g_a_done);
      const useconds_t pauses[] = {50, 300, (useconds_t)(1000 + round * 37 % 3000)};
      if (round % 3 == 0) usleep(pauses[round / 3 % 3]);
    }
    CHILD_CHECK(g_stranded == 0);
  });
  EXPECT_EQ(st, 0);
}

// Waits up to 4 s for a flag another thread sets; a child ends failing
// when it stays clear.
#define wait_for(flag)                                                              \
  do {                                                                              \
    for (i64 end = sys_clock_ns() + 4000000000; !(flag) && sys_clock_ns() < end;) \
      usleep(50);                                                                   \
    CHILD_CHECK(flag);                                                              \
  } while (0)

// A join waits for the jobs of its own group and runs no other job while
// they run elsewhere: the joining thread may hold what another job needs.
// Only when a job of its group lies under another job in its own deque and
// no worker is free to take either does it run the other job, as it must
// for the pool to go on. The main thread's join waits for job T while job
// F, of another group, lies at its deque's bottom; the other worker runs T
// (T spins until the join has begun) or is held by job B until the join
// has returned.
std::atomic<int> g_t_started, g_join_begun, g_join_returned, g_f_during_join, g_b_started, g_b_stranded;
bool g_t_threaded;
void t_ends(u64 job) {
  if (g_t_threaded) rt_ptask_done(task_of_job(job));
}
void gate_t(u64 job) {
  g_t_started = 1;
  for (i64 end = sys_clock_ns() + 2000000000; !g_join_begun && sys_clock_ns() < end;) sched_yield();
  // Some time in the join, where F could be run.
  for (i64 end = sys_clock_ns() + 3000000; sys_clock_ns() < end;) sched_yield();
  t_ends(job);
}
void plain_t(u64 job) { t_ends(job); }
void other_f(u64) {
  if (os_tid() == g_main_tid && g_join_begun && !g_join_returned) g_f_during_join = 1;
}
void hold_b(u64) {
  g_b_started = 1;
  i64 end = sys_clock_ns() + 5000000000;
  while (!g_join_returned && sys_clock_ns() < end) sched_yield();
  if (!g_join_returned) g_b_stranded = 1;
}

TEST(Jobs, AJoinRunsAnotherJobOnlyWhenNothingElseCan) {
  struct Case {
    const char *what;
    bool other_worker_runs_t;
    bool threaded;  // T is a threaded task's job rather than a group's
    int f_during_join;
  } cases[] = {
      {"a group's job taken by the other worker", true, false, 0},
      {"a threaded task taken by the other worker", true, true, 0},
      {"a group's job under F, the other worker held", false, false, 1},
      {"a threaded task under F, the other worker held", false, true, 1},
  };
  for (const Case &c : cases) {
    int st = in_child("2", [&] {
      g_main_tid = os_tid();
      g_t_threaded = c.threaded;
      rt_pool_size();
      static u64 b[2] = {(u64)&hold_b, 0};
      if (!c.other_worker_runs_t) {
        rt_task_submit(b);
        wait_for(g_b_started);
      }
      u64 t_fn = c.other_worker_runs_t ? (u64)&gate_t : (u64)&plain_t;
      Group g1 = {0, 0}, g2 = {1, 0};
      static u64 t_job[2];
      TaskRecord *t = nullptr;
      if (c.threaded) {
        t = threaded_task(t_fn, 0);
        rt_task_submit(&t->awaited);
      } else {
        t_job[0] = t_fn;
        t_job[1] = (u64)&g1;
        g1.count = 1;
        rt_task_submit(t_job);
      }
      if (c.other_worker_runs_t) wait_for(g_t_started);
      static u64 f_job[2];
      f_job[0] = (u64)&other_f;
      f_job[1] = (u64)&g2;
      rt_task_submit(f_job);
      g_join_begun = 1;
      if (c.threaded) rt_ptask_join(t);
      else rt_task_join((u64 *)&g1);
      g_join_returned = 1;
      rt_task_join((u64 *)&g2);
      CHILD_CHECK(g_f_during_join == c.f_during_join);
      CHILD_CHECK(g_b_stranded == 0);
      if (t) rt_free(t, 64);
    });
    EXPECT_EQ(st, 0) << c.what;
  }
}

// While the other worker runs job J of the main thread's group, the main
// thread's join runs the jobs J spawned into its own block (J waits until
// they have run, without running them itself), as a thief would.
std::atomic<int> g_j_started, g_k_done, g_k_on_main, g_j_stranded;
Group g_k_group;
void k_job(u64) {
  if (os_tid() == g_main_tid) g_k_on_main++;
  g_k_done++;
}
void j_job(u64) {
  static u64 ks[3][2];
  for (auto &k : ks) {
    k[0] = (u64)&k_job;
    k[1] = (u64)&g_k_group;
    __atomic_fetch_add((u32 *)&g_k_group.count, 1, __ATOMIC_SEQ_CST);
    rt_task_submit(k);
  }
  g_j_started = 1;
  i64 end = sys_clock_ns() + 2000000000;
  while (g_k_done < 3 && sys_clock_ns() < end) sched_yield();
  if (g_k_done < 3) g_j_stranded = 1;
  rt_task_join((u64 *)&g_k_group);
}

TEST(Jobs, AJoinRunsTheJobsOfItsChildRunningElsewhere) {
  int st = in_child("2", [] {
    g_main_tid = os_tid();
    rt_pool_size();
    Group g = {1, 0};
    static u64 j[2];
    j[0] = (u64)&j_job;
    j[1] = (u64)&g;
    rt_task_submit(j);
    wait_for(g_j_started);
    rt_task_join((u64 *)&g);
    CHILD_CHECK(g_j_stranded == 0 && g_k_done == 3 && g_k_on_main == 3);
  });
  EXPECT_EQ(st, 0);
}

// A threaded task that J spawns may outlive J and need what the joining
// thread holds (a lock of its statement): the main thread's join, running
// J's children as a thief, leaves that one to another worker. J spawns it
// once the join has begun and waits until it has run; the third worker is
// held by job H until the task has run or waits in the injection queue,
// so that the join finds the task in J's deque while J still runs.
std::atomic<int> g_h_started, g_s_started, g_s_join_begun, g_d_ran, g_d_on_main, g_d_stranded;
TaskRecord *g_d_task;
void d_job(u64 job) {
  if (os_tid() == g_main_tid) g_d_on_main = 1;
  g_d_ran = 1;
  rt_ptask_done(task_of_job(job));
}
void spawner_job(u64) {
  g_s_started = 1;
  i64 end = sys_clock_ns() + 2000000000;
  while (!g_s_join_begun && sys_clock_ns() < end) sched_yield();
  g_d_task = threaded_task((u64)&d_job, 0);
  rt_task_submit(&g_d_task->awaited);
  while (!g_d_ran && sys_clock_ns() < end) sched_yield();
  if (!g_d_ran) g_d_stranded = 1;
}
void hold_h(u64) {
  g_h_started = 1;
  i64 end = sys_clock_ns() + 2000000000;
  while (!g_d_ran && !__atomic_load_n(&rt_inj_head, __ATOMIC_ACQUIRE) && sys_clock_ns() < end)
    sched_yield();
}

TEST(Jobs, AJoinLeavesAThreadedTaskOfItsChildToAnotherWorker) {
  int st = in_child("3", [] {
    g_main_tid = os_tid();
    rt_pool_size();
    Group g = {1, 0}, gh = {1, 0};
    static u64 h[2], j[2];
    h[0] = (u64)&hold_h;
    h[1] = (u64)&gh;
    rt_task_submit(h);
    wait_for(g_h_started);
    j[0] = (u64)&spawner_job;
    j[1] = (u64)&g;
    rt_task_submit(j);
    wait_for(g_s_started);
    g_s_join_begun = 1;
    rt_task_join((u64 *)&g);
    CHILD_CHECK(g_d_stranded == 0 && g_d_on_main == 0);
    rt_ptask_join(g_d_task);
    rt_free(g_d_task, 64);
    rt_task_join((u64 *)&gh);
  });
  EXPECT_EQ(st, 0);
}

TEST(Deque, OwnerAndSevenThievesRunEveryJobOnce) {
  const i64 n = 1000000;
  std::vector<u64> jobs(n);
  std::vector<std::atomic<u8>> runs(n);
  for (i64 i = 0; i < n; i++) jobs[i] = (u64)i;
  Worker w = {};
  std::vector<u64> ring(DQ_CAP);
  w.buf = (u64)ring.data();
  std::atomic<bool> done{false};
  auto take = [&](u64 *j) { runs[(u64 *)j - jobs.data()]++; };
  std::vector<std::thread> thieves;
  for (int k = 0; k < 7; k++)
    thieves.emplace_back([&] {
      while (!done.load()) {
        if (u64 *j = rt_dq_steal(&w)) take(j);
      }
    });
  for (i64 i = 0; i < n; i++) {
    while (!rt_dq_push(&w, &jobs[i]))
      if (u64 *j = rt_dq_pop(&w)) take(j);
    if (i % 3 == 0)
      if (u64 *j = rt_dq_pop(&w)) take(j);
  }
  while (u64 *j = rt_dq_pop(&w)) take(j);
  done = true;
  for (auto &t : thieves) t.join();
  while (u64 *j = rt_dq_steal(&w)) take(j);
  i64 bad = 0;
  for (i64 i = 0; i < n; i++) bad += runs[i].load() != 1;
  EXPECT_EQ(bad, 0);
}

u32 g_mutex;
i64 g_counter;
void count_under_mutex(u64) {
  for (int i = 0; i < 200000; i++) {
    rt_mutex_lock(&g_mutex);
    g_counter++;
    rt_mutex_unlock(&g_mutex);
  }
}

TEST(Mutex, ProtectsACounterOfEightJobs) {
  int st = in_child("8", [] {
    Group g = {0, 0};
    std::vector<SumJob> jobs(8);
    for (auto &j : jobs) {
      j = {(u64)&count_under_mutex, (u64)&g, 0};
      __atomic_fetch_add((u32 *)&g.count, 1, __ATOMIC_SEQ_CST);
      rt_task_submit((u64 *)&j);
    }
    rt_task_join((u64 *)&g);
    CHILD_CHECK(g_counter == 1600000);
    CHILD_CHECK(g_mutex == 0);
  });
  EXPECT_EQ(st, 0);
}

std::atomic<int> g_blocking_done;
void sleep_10ms(u64) {
  usleep(10000);
  g_blocking_done++;
}

TEST(BlockingPool, SixHundredSleepersCompleteOnAtMost512ThreadsReusedWhenIdle) {
  int st = in_child("2", [] {
    static u64 jobs[610][2];
    for (int i = 0; i < 600; i++) {
      jobs[i][0] = (u64)&sleep_10ms;
      rt_blocking_submit(jobs[i]);
    }
    for (int i = 0; i < 10000 && g_blocking_done < 600; i++) usleep(1000);
    CHILD_CHECK(g_blocking_done == 600);
    rt_mutex_lock(&rt_bq_lk);
    CHILD_CHECK(rt_bq_threads <= 512);
    rt_mutex_unlock(&rt_bq_lk);
    auto all_idle = [] {
      rt_mutex_lock(&rt_bq_lk);
      bool idle = rt_bq_idle == rt_bq_threads;
      rt_mutex_unlock(&rt_bq_lk);
      return idle;
    };
    for (int i = 0; i < 2000 && !all_idle(); i++) usleep(1000);
    rt_mutex_lock(&rt_bq_lk);
    i64 made = rt_bq_threads;
    rt_mutex_unlock(&rt_bq_lk);
    for (int i = 600; i < 610; i++) {
      jobs[i][0] = (u64)&sleep_10ms;
      rt_blocking_submit(jobs[i]);
    }
    for (int i = 0; i < 2000 && g_blocking_done < 610; i++) usleep(1000);
    CHILD_CHECK(g_blocking_done == 610);
    rt_mutex_lock(&rt_bq_lk);
    CHILD_CHECK(rt_bq_threads == made);
    rt_mutex_unlock(&rt_bq_lk);
  });
  EXPECT_EQ(st, 0);
}

// ---- std::workers groups ----------------------------------------------

std::atomic<int> g_member_ids;
std::atomic<u64> g_member_loops[4];
std::atomic<int> g_members;

void member_job(u64 job) {
  Worker *w = (Worker *)sys_tls_get();
  i64 id = rt_worker_id();
  if (id >= 1 && id <= 3 && w->worker == (u64)id && w->loop != (u64)&rt_loop0)
    g_member_loops[id] = w->loop;
  g_member_ids |= 1 << id;
  g_members++;
  TaskRecord *t = task_of_job(job);
  t->result = (u64)id;
  rt_ptask_done(t);
}
u64 make_member(u64) { return (u64)threaded_task((u64)&member_job, 0); }

i64 main_part_poll(TaskRecord *f) {
  f->state = -1;
  return 1;
}
u64 make_main(u64) {
  TaskRecord *f = (TaskRecord *)rt_alloc(64);
  f->poll = (u64)&main_part_poll;
  f->size_flags = 64 * 256;
  return (u64)f;
}

TEST(Workers, AGroupOfFourStartsThreeThreadsWithTheirOwnLoops) {
  int st = in_child("2", [] {
    CHILD_CHECK(rt_worker_id() == 0);
    rt_pool_size();
    int before = thread_count();
    TaskRecord *r = rt_workers(4, 0, (u64)&make_member, (u64)&make_main);
    TaskRecord *done = rt_block_on(r);
    CHILD_CHECK(done == r && r->state == -1);
    CHILD_CHECK(g_members == 3 && g_member_ids == 0xe);
    std::set<u64> loops;
    for (int i = 1; i <= 3; i++) loops.insert(g_member_loops[i]);
    CHILD_CHECK(loops.size() == 3 && !loops.count(0));
    CHILD_CHECK(rt_worker_id() == 0);
    rt_handle_free(r);
    // A group of one starts no thread and awaits only main's part.
    for (int i = 0; i < 200 && thread_count() > before; i++) usleep(1000);
    int now = thread_count();
    TaskRecord *one = rt_workers(1, 0, (u64)&make_member, (u64)&make_main);
    CHILD_CHECK(thread_count() == now);
    rt_block_on(one);
    CHILD_CHECK(one->state == -1 && g_members == 3);
    rt_handle_free(one);
  });
  EXPECT_EQ(st, 0);
}

// Awaits main's part first: the workers' tasks are not looked at while
// main's future is pending.
i64 g_main_polls;
i64 slow_main_poll(TaskRecord *f) {
  if (++g_main_polls < 3) return 0;
  f->state = -1;
  return 1;
}
u64 make_slow_main(u64) {
  TaskRecord *f = (TaskRecord *)rt_alloc(64);
  f->poll = (u64)&slow_main_poll;
  f->size_flags = 64 * 256;
  return (u64)f;
}

TEST(Workers, ThePollAwaitsMainsPartFirstThenTheWorkersInOrder) {
  int st = in_child("2", [] {
    WorkersRecord *r = (WorkersRecord *)rt_workers(3, 0, (u64)&make_member, (u64)&make_slow_main);
    CHILD_CHECK(rt_wj_resume(r) == 0);
    CHILD_CHECK(r->main != 0 && r->at == 0);
    for (int i = 0; i < 2000 && g_members < 2; i++) usleep(1000);
    CHILD_CHECK(rt_wj_resume(r) == 0 && r->at == 0);
    CHILD_CHECK(rt_wj_resume(r) == 1);
    CHILD_CHECK(r->main == 0 && r->at == 2 && r->tasks == nullptr && r->h.state == -1);
    rt_free(r, 96);
  });
  EXPECT_EQ(st, 0);
}

// Cancelling a group releases its record exactly once, after nothing can
// reach it: main's part is cancelled, the worker tasks still running are
// abandoned (they stop at their next cancel point and release themselves),
// and a wake-up already on its way from a finished task is awaited by the
// loop, which frees the record when it arrives. The runtime's allocator
// hands a freed block out again at once, so the test takes the record's
// block back as soon as the record is freed and fills it: a later write
// through the record would show there (and a second free to ASan).
std::atomic<int> g_open, g_stopped, g_cancel_seen;
void gated_member(u64 job) {
  while (!g_open && !rt_cancel_point()) usleep(50);
  if (rt_cancel_point()) g_cancel_seen++;
  TaskRecord *t = task_of_job(job);
  if (rt_ptask_done(t)) rt_handle_free(t);
  g_stopped++;
}
u64 make_gated_member(u64) { return (u64)threaded_task((u64)&gated_member, 0); }

// Main's part as compiled code makes it: a frame that awaits a 2 ms sleep
// at its first resume point and cleans up once when cancelled there.
std::atomic<int> g_main_cleanups;
i64 sleepy_main_poll(TaskRecord *f) {
  if (f->state < -1) {
    g_main_cleanups++;
    return 0;
  }
  if (f->state == 0) {
    f->awaited = (u64)rt_sleep_new(2000000);
    f->state = 1;
    if (!rt_await((TaskRecord *)f->awaited, f)) return 0;
  }
  rt_handle_free((TaskRecord *)f->awaited);
  f->awaited = 0;
  f->state = -1;
  f->result = 0;
  return 1;
}
u64 make_sleepy_main(u64) {
  TaskRecord *f = (TaskRecord *)rt_alloc(64);
  f->poll = (u64)&sleepy_main_poll;
  f->size_flags = 64 * 256;
  f->result = 1;
  return (u64)f;
}

TEST(Workers, ACancelledGroupIsReleasedOnceAfterNothingCanReachIt) {
  enum Stage { kUnpolled, kOnMain, kOnTask, kTaskFinished, kGroupDone };
  struct Case {
    const char *what;
    Stage stage;
    i64 n;            // group size
    int cancelled;  // members that see their cancel flag
    int main_cleanups;
    int at_once;    // freed by the cancel (1), left to the loop (0), or
                    // either: the worker may see its cancel flag and finish,
                    // waking the record, before the cancel detaches it (-1)
  } cases[] = {
      {"before its first poll", kUnpolled, 3, 2, 0, 1},
      {"while it waits on main's part", kOnMain, 3, 2, 1, 1},
      {"while it waits on its first worker", kOnTask, 3, 2, 0, -1},
      {"when the worker it waits on has finished", kTaskFinished, 2, 0, 0, 0},
      {"after the whole group finished", kGroupDone, 2, 0, 0, 1},
  };
  for (const Case &c : cases) {
    int st = in_child("2", [&] {
      bool sleepy = c.stage == kOnMain;
      WorkersRecord *r = (WorkersRecord *)rt_workers(
          c.n, 0, (u64)&make_gated_member, sleepy ? (u64)&make_sleepy_main : (u64)&make_main);
      TaskRecord *first = r->tasks ? (TaskRecord *)r->tasks[0] : nullptr;
      if (c.stage == kOnMain) CHILD_CHECK(rt_wj_resume(r) == 0 && r->main != 0);
      if (c.stage == kOnTask || c.stage == kTaskFinished)
        CHILD_CHECK(rt_wj_resume(r) == 0 && r->main == 0 && r->at == 0);
      if (c.stage == kTaskFinished) {
        g_open = 1;
        for (int i = 0; i < 100000 && __atomic_load_n(&first->waiter, __ATOMIC_ACQUIRE) != 1; i++)
          usleep(50);
        CHILD_CHECK(__atomic_load_n(&first->waiter, __ATOMIC_ACQUIRE) == 1);
      }
      if (c.stage == kGroupDone) {
        g_open = 1;
        rt_block_on(&r->h);
      }
      rt_cancel(&r->h);
      u64 *fill = (u64 *)rt_alloc(sizeof(WorkersRecord));
      CHILD_CHECK(c.at_once < 0 || (fill == (u64 *)r) == (c.at_once == 1));
      for (int i = 0; i < 12; i++) fill[i] = 0x5a5a5a5a5a5a5a5aull;
      // Cancelled members stop at their cancel point without the gate.
      for (int i = 0; i < 2000 && g_stopped < c.cancelled; i++) usleep(1000);
      g_open = 1;
      // The loop runs past main's sleep, and on until the wake-ups on their
      // way have arrived.
      TaskRecord *nap = rt_sleep_new(10000000);
      rt_block_on(nap);
      rt_handle_free(nap);
      rt_detach_wait();
      for (int i = 0; i < 5000 && g_stopped < c.n - 1; i++) usleep(1000);
      const u64 *l = rt_loop0.w;
      CHILD_CHECK(l[L_REMOTE] == 0 && l[L_HEAD] == 0 && l[L_TIMERS] == 0);
      CHILD_CHECK(l[L_REMOTE_WAITS] == 0 && l[L_CANCEL_WAITS] == 0);
      CHILD_CHECK(rt_detached == 0);
      CHILD_CHECK(g_stopped == c.n - 1);
      CHILD_CHECK(g_cancel_seen == c.cancelled);
      CHILD_CHECK(g_main_cleanups == c.main_cleanups);
      for (int i = 0; i < 12; i++) CHILD_CHECK(fill[i] == 0x5a5a5a5a5a5a5a5aull);
      rt_free(fill, sizeof(WorkersRecord));
    });
    EXPECT_EQ(st, 0) << c.what;
  }
}

// When its job ends, a std::workers thread closes both descriptors of its
// loop's backend (a loop that never made one closes nothing: descriptor 0
// stays open) and frees the loop, its descriptor table and its ring.
void quiet_job(u64) {}

TEST(Workers, AThreadsEndClosesItsLoopsBackend) {
  int st = in_child("1", [] {
    for (int made = 0; made <= 1; made++) {
      static u64 job[2] = {(u64)&quiet_job, 0};
      u64 *loop = (u64 *)rt_alloc(sizeof(EventLoop));
      Worker w = {};
      w.job = (u64)job;
      w.loop = (u64)loop;
      w.buf = (u64)rt_alloc(DQ_CAP * 8);
      const u64 tab_bytes = 1024 * sizeof(IoEntry);
      loop[L_IO_TAB] = (u64)rt_alloc((i64)tab_bytes);  // the loop's descriptor table
      loop[L_IO_TABN] = 1024;
      i64 word = 0;
      if (made) {
        CHILD_CHECK(sys_io_init(&word) == 0);
        loop[L_IO_REC] = (u64)word;
        loop[L_IO_ON] = 1;
      }
      // The loop, its table and the ring are freed.
      const u64 freed = rt_heaps[0].stat_freed;
      rt_wloop_main(&w);
      CHILD_CHECK(rt_heaps[0].stat_freed - freed ==
                  rt_size_class(sizeof(EventLoop)) + rt_size_class(DQ_CAP * 8) + rt_size_class(tab_bytes));
      CHILD_CHECK(w.loop == 0 && w.buf == 0);
      CHILD_CHECK(fcntl(0, F_GETFD) != -1);
      if (made) {
        CHILD_CHECK(fcntl((int)(u32)word, F_GETFD) == -1 && errno == EBADF);
        CHILD_CHECK(fcntl((int)((u64)word >> 32), F_GETFD) == -1 && errno == EBADF);
      }
    }
  });
  EXPECT_EQ(st, 0);
}

// ---- Per-thread services -------------------------------------------------

u64 g_init_calls;
u64 local_init() { return 100 + g_init_calls++; }

TEST(Locals, GrowKeepingCellsAndScratchIsPerThread) {
  int st = in_child("1", [] {
    rt_pool_size();
    u64 *c3 = rt_local(3, (u64)&local_init);
    CHILD_CHECK(*c3 == 100 && ((u64 *)rt_main_block.locals)[0] == 8);
    CHILD_CHECK(rt_local(3, (u64)&local_init) == c3 && g_init_calls == 1);
    u64 *c20 = rt_local(20, (u64)&local_init);
    CHILD_CHECK(((u64 *)rt_main_block.locals)[0] == 42);
    CHILD_CHECK(rt_local(3, (u64)&local_init) == c3 && *c3 == 100 && *c20 == 101);
    void *s = rt_thread_scratch();
    CHILD_CHECK(s != nullptr && rt_thread_scratch() == s);
    void *foreign = (void *)1;
    std::thread([&] { foreign = rt_thread_scratch(); }).join();
    CHILD_CHECK(foreign == nullptr);
  });
  EXPECT_EQ(st, 0);
}

TEST(Locals, AForeignThreadTraps) {
  EXPECT_EXIT(std::thread([] { rt_local(0, (u64)&local_init); }).join(), testing::ExitedWithCode(1),
              "trap: a Local global used on a thread that is not the runtime's \\(a C thread\\?\\)");
}

}  // namespace
