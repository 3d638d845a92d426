/* The scheduler: the worker pool with one work-stealing deque per worker,
 * the injection queue for threads outside the pool, the blocking pool, the
 * runtime's mutex, std::workers groups and the per-thread scratch block and
 * Local globals. The pool is made on first use. */
#include "rt.h"

i64 rt_pool_n;
Worker **rt_pool_w;
u32 rt_inj_lk, rt_bq_lk;
u64 *rt_inj_head, *rt_inj_tail, *rt_bq_head, *rt_bq_tail;
u32 rt_pool_sleepers, rt_pool_epoch, rt_bq_word;
i64 rt_bq_count, rt_bq_idle, rt_bq_threads;
/* 0 no pool, 1 being made, 2 made: two first uses make one pool. */
static u32 pool_guard;

#define LOAD(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define LOAD_RLX(p) __atomic_load_n((p), __ATOMIC_RELAXED)
#define STORE_RLX(p, v) __atomic_store_n((p), (v), __ATOMIC_RELAXED)

static Worker *me_worker(void) { return (Worker *)sys_tls_get(); }

/* The main thread's Worker made the thread's value: the layer's sys_tls_set,
 * whose success is what rt_tls_get waits for where it reads the thread
 * pointer itself (on x86-64 Linux, a thread the runtime starts has its
 * thread pointer from its start, after the main thread's). */
u64 rt_tp_ready;
void rt_tls_main(void) {
  if (sys_tls_set(&rt_main_block) == 0) __atomic_store_n(&rt_tp_ready, 1, __ATOMIC_RELAXED);
}

#ifdef RT_SCHED_STATS
u64 rt_sched_stats[SS_N];
u64 rt_sched_ran[256];
#define STAT(i) __atomic_fetch_add(&rt_sched_stats[i], 1, __ATOMIC_RELAXED)
#define STAT_RAN(w) __atomic_fetch_add(&rt_sched_ran[(w)->index & 255], 1, __ATOMIC_RELAXED)
#else
#define STAT(i) ((void)0)
#define STAT_RAN(w) ((void)0)
#endif

/* ---- Mutex --------------------------------------------------------------- */

/* 0 free, 1 locked, 2 locked with possible waiters. */
void rt_mutex_lock(u32 *m) {
  u32 z = 0;
  if (__atomic_compare_exchange_n(m, &z, 1, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
  for (int i = 0; i < 100; i++) {
    rt_spin_hint();
    u32 v = LOAD_RLX(m);
    if (v == 0) {
      z = 0;
      if (__atomic_compare_exchange_n(m, &z, 1, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
      break;
    }
    if (v == 2) break;
  }
  while (__atomic_exchange_n(m, 2, __ATOMIC_ACQUIRE) != 0) sys_futex_wait(m, 2, -1);
}

void rt_mutex_unlock(u32 *m) {
  if (__atomic_exchange_n(m, 0, __ATOMIC_RELEASE) == 2) sys_futex_wake(m, 1);
}

/* ---- Identity ------------------------------------------------------------ */

/* A runtime thread is its Worker's address plus 1; a thread the runtime did
 * not start gets an odd number from its system thread id whose low bits
 * (3) no Worker address plus 1 (8-aligned, so low bits 1) can have. */
u64 rt_self_id(void) {
  Worker *w = me_worker();
  if (w) return (u64)w + 1;
  return ((u64)sys_gettid() << 3) | 3;
}

static int runtime_thread(Worker *w) {
  return w && (w->entry == (u64)&rt_worker_main || w->entry == (u64)&rt_blocking_main ||
               w->entry == (u64)&rt_wloop_main);
}

RdHeld *rt_thread_reads(void) {
  Worker *w = me_worker();
  return runtime_thread(w) ? &w->reads : 0;
}

/* ---- Pool ---------------------------------------------------------------- */

void rt_threads_begin(void) { __atomic_store_n(&rt_threaded, 1, __ATOMIC_RELEASE); }
i64 rt_threaded_now(void) { return (i64)LOAD(&rt_threaded); }
i64 rt_cpus(void) { return sys_cpu_count(); }

static i64 pool_count(void) {
  i64 n;
  if (rt_h_state) {
    n = rt_h_workers;
  } else {
    const char *v = rt_env_own("KIVO_TASK_COUNT");
    if (v && *v) {
      Str *s = rt_cstr_to_str(v);
      n = rt_parse_int(s);
      rt_str_release((u64)s);
    } else {
      n = sys_cpu_count();
    }
  }
  if (n < 1) n = 1;
  if (n > 256) n = 256;
  return n;
}

static void worker_fill(Worker *w, u64 entry, i64 index, u64 rng, u64 loop) {
  w->self = w;
  w->entry = entry;
  w->index = index;
  w->rng = rng;
  w->loop = loop;
  w->buf = (u64)rt_alloc(DQ_CAP * 8);
  w->run_job = 0;
  w->run_group = 0;
  /* The main thread may hold shared locks when the pool starts. */
  if (w != &rt_main_block) {
    w->reads.n = 0;
    w->reads.over = 0;
  }
}

void rt_pool_init(void) {
  u32 z = 0;
  if (!__atomic_compare_exchange_n(&pool_guard, &z, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    while (LOAD(&rt_pool_n) == 0) sys_sleep_ns(50000);
    return;
  }
  i64 n = pool_count();
  Worker **ws = (Worker **)rt_alloc(n * 8);
  ws[0] = &rt_main_block;
  for (i64 i = 1; i < n; i++) ws[i] = (Worker *)rt_alloc(sizeof(Worker));
  for (i64 i = 0; i < n; i++)
    worker_fill(ws[i], (u64)&rt_worker_main, i, 0x9e3779b1ull * (u64)(i + 1), (u64)&rt_loop0);
  rt_pool_w = ws;
  rt_tls_main();
  rt_threads_begin();
  __atomic_store_n(&rt_pool_n, n, __ATOMIC_RELEASE);
  __atomic_store_n(&pool_guard, 2, __ATOMIC_RELEASE);
  for (i64 i = 1; i < n; i++) sys_thread_start(ws[i]);
}

static void pool_need(void) {
  if (LOAD(&rt_pool_n) == 0) rt_pool_init();
}

i64 rt_pool_size(void) {
  pool_need();
  return LOAD(&rt_pool_n);
}

/* ---- Deque --------------------------------------------------------------- */

/* The slots and the bottom index are atomics (relaxed where only the
 * owner's order matters), so that a thief's read of a slot the owner may be
 * overwriting after the ring wrapped is defined; such a read's value is
 * discarded when its compare-and-swap on top fails. Top only grows and is
 * 64-bit, so that swap cannot succeed on a recycled index. The push
 * returns the jobs the deque holds with the new one (perhaps more than it
 * holds: top may have moved since it was read), 0 when full. */
i64 rt_dq_push(Worker *w, u64 *job) {
  i64 b = LOAD_RLX(&w->bottom);
  i64 t = LOAD(&w->top);
  if (b - t >= DQ_CAP) return 0;
  STORE_RLX(&((u64 **)w->buf)[b & (DQ_CAP - 1)], job);
  __atomic_store_n(&w->bottom, b + 1, __ATOMIC_RELEASE);
  return b + 1 - t;
}

u64 *rt_dq_pop(Worker *w) {
  i64 b = LOAD_RLX(&w->bottom) - 1;
  /* The store of bottom and the read of top are ordered by sequential
   * consistency (the full barrier between them). */
  __atomic_exchange_n(&w->bottom, b, __ATOMIC_SEQ_CST);
  i64 t = __atomic_load_n(&w->top, __ATOMIC_SEQ_CST);
  if (b < t) {
    STORE_RLX(&w->bottom, b + 1);
    return 0;
  }
  u64 *job = LOAD_RLX(&((u64 **)w->buf)[b & (DQ_CAP - 1)]);
  if (t < b) return job;
  int won = __atomic_compare_exchange_n(&w->top, &t, t + 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
  STORE_RLX(&w->bottom, b + 1);
  return won ? job : 0;
}

u64 *rt_dq_steal(Worker *w) {
  i64 t = __atomic_load_n(&w->top, __ATOMIC_SEQ_CST);
  i64 b = __atomic_load_n(&w->bottom, __ATOMIC_SEQ_CST);
  if (t >= b) return 0;
  u64 *job = LOAD_RLX(&((u64 **)w->buf)[t & (DQ_CAP - 1)]);
  if (!__atomic_compare_exchange_n(&w->top, &t, t + 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) return 0;
  return job;
}

/* ---- Waking sleeping workers --------------------------------------------- */

/* A pool worker is running a job, searching for one (spinning between
 * looks), or asleep. A submit wakes a sleeper only when no worker
 * searches: a searcher will find the job. A searcher stops searching
 * either by taking a job or by going to sleep, and each way it looks once
 * more after it has uncounted itself, so that no job is left behind:
 *  - going to sleep, it counts itself a sleeper, uncounts itself as a
 *    searcher, reads the epoch and looks for a job before it sleeps on the
 *    epoch;
 *  - taking a job as the last searcher, it wakes a sleeper when a job is
 *    still to be seen in any queue (another searcher takes that on).
 * A submit publishes its job and then reads the searcher count, and the
 * sleeper count after it, with read-modify-writes: with the searchers' and
 * sleepers' own changes of the counts (also read-modify-writes) they order
 * the job before the searcher's last look. A submit that read a searcher
 * before it uncounted itself has its job seen by that last look; one that
 * read none reads the sleeper count after the searcher counted itself a
 * sleeper and bumps the epoch, so that the sleep returns at once.
 *
 * A pushed job is most often popped again by its owner soon (a spawn and
 * its join, which runs the child itself): waking a sleeper for it would
 * only have the sleeper search in vain, or take the child and make its
 * spawner wait for it. So while one sleeping worker, the watcher, looks at
 * the queues every little while, a push wakes nobody and leaves the job to
 * its owner or to the watcher, which takes a job once it has waited a
 * whole sleep (pool_sleep). The watcher gives the post up with a
 * read-modify-write and then looks once more, so that a push that still
 * read a watcher has its job seen by that look, and one that read none
 * wakes a sleeper as any push did before there were watchers. */
static u32 pool_searching, pool_watcher;

#define POOL_WATCH_NS 100000
#define POOL_WATCH_MAX_NS 1600000

static void pool_wake_sleeper(void) {
  if (__atomic_fetch_add(&rt_pool_sleepers, 0, __ATOMIC_SEQ_CST) != 0) {
    __atomic_fetch_add(&rt_pool_epoch, 1, __ATOMIC_SEQ_CST);
    STAT(SS_WAKES);
    sys_futex_wake(&rt_pool_epoch, 1);
  }
}

static void pool_wake(void) {
  if (__atomic_fetch_add(&pool_searching, 0, __ATOMIC_SEQ_CST) == 0) pool_wake_sleeper();
}

/* Whether any queue holds a job. */
static int pool_work_left(void) {
  if (LOAD(&rt_inj_head)) return 1;
  i64 n = LOAD(&rt_pool_n);
  for (i64 k = 0; k < n; k++) {
    Worker *v = rt_pool_w[k];
    if (__atomic_load_n(&v->bottom, __ATOMIC_SEQ_CST) > __atomic_load_n(&v->top, __ATOMIC_SEQ_CST)) return 1;
  }
  return 0;
}

/* A searcher took a job: it stops searching. */
static void pool_search_ends(void) {
  if (__atomic_sub_fetch(&pool_searching, 1, __ATOMIC_SEQ_CST) == 0 && pool_work_left()) pool_wake_sleeper();
}

/* ---- Injection queue ---------------------------------------------------- */

void rt_inject(u64 *job) {
  u64 *node = (u64 *)rt_alloc(16);
  node[0] = (u64)job;
  node[1] = 0;
  rt_mutex_lock(&rt_inj_lk);
  if (rt_inj_tail) rt_inj_tail[1] = (u64)node;
  else __atomic_store_n(&rt_inj_head, node, __ATOMIC_RELEASE);
  rt_inj_tail = node;
  rt_mutex_unlock(&rt_inj_lk);
  pool_wake();
}

u64 *rt_inj_take(void) {
  rt_mutex_lock(&rt_inj_lk);
  u64 *node = rt_inj_head;
  if (node) {
    __atomic_store_n(&rt_inj_head, (u64 *)node[1], __ATOMIC_RELEASE);
    if (!node[1]) rt_inj_tail = 0;
  }
  rt_mutex_unlock(&rt_inj_lk);
  if (!node) return 0;
  u64 *job = (u64 *)node[0];
  rt_free(node, 16);
  return job;
}

/* ---- Finding and running jobs ------------------------------------------- */

u64 *rt_find_job(Worker *w) {
  u64 *job = rt_dq_pop(w);
  if (job) return job;
  if (LOAD_RLX(&rt_inj_head)) {
    job = rt_inj_take();
    if (job) return job;
  }
  i64 n = LOAD(&rt_pool_n);
  if (n <= 1) return 0;
  u64 x = w->rng;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  w->rng = x;
  i64 start = (i64)((x >> 1) % (u64)n);
  for (i64 k = 0; k < n; k++) {
    Worker *v = rt_pool_w[(start + k) % n];
    if (v == w) continue;
    job = rt_dq_steal(v);
    if (job) return job;
  }
  return 0;
}

/* Runs a job with the current task word set to its own; gives the group
 * it counts in (0 for a threaded task's). */
static u64 *job_call(u64 *job) {
  u64 *g = (u64 *)job[1];
  Worker *me = me_worker();
  u64 saved = 0;
  if (me) {
    if (me->index >= 0) STAT_RAN(me);
    saved = me->cur;
    me->cur = g ? g[1] : (u64)job - 48;
  }
  rt_kcall1(job[0], (u64)job);
  if (me) me->cur = saved;
  return g;
}

/* A task block's child that has run: one that did not fail gives its
 * record back at once, so that a block that lives long (a server's loop of
 * spawns) holds nothing for the children that finished; one that failed
 * joins the block's list (word 4), which the block reads after its join
 * (the list's order is of no account). A block's scope is known by its
 * word 1, the address of its own cancel link (word 2) plus 1; the
 * runtime's other job groups keep their jobs. A child's words: 2 its
 * failure id, 4 the next failed child, 5 its record's size. */
static void child_done(u64 *job, u64 *g) {
  if (g[1] != (u64)&g[2] + 1) return;
  if (job[2] == 0) {
    rt_free(job, (i64)job[5]);
    return;
  }
  job[4] = __atomic_exchange_n(&g[4], (u64)job, __ATOMIC_ACQ_REL);
}

void rt_job_run(u64 *job) {
  u64 *g = job_call(job);
  if (g) child_done(job, g);
  /* After the decrement the joiner may free the group at once: only the
   * word's address is used from here on. */
  if (g && __atomic_fetch_sub((u32 *)g, 1, __ATOMIC_ACQ_REL) == 1) sys_futex_wake(g, 1);
}

/* ---- Submitting and joining --------------------------------------------- */

/* While a watcher looks, a push wakes nobody: a child that its spawner
 * soon joins is run by the join itself, and one left waiting is taken by
 * the watcher's next looks, whose finding it wakes further workers while
 * more jobs wait (pool_search_ends). */
static void pool_wake_for(void) {
  if (__atomic_fetch_add(&pool_watcher, 0, __ATOMIC_SEQ_CST)) return;
  pool_wake();
}

void rt_task_submit(u64 *job) {
  pool_need();
  Worker *me = me_worker();
  if (!me) {
    /* A thread the runtime did not start runs the job itself. */
    rt_job_run(job);
    return;
  }
  if (me->index < 0) {
    if (me->entry == (u64)&rt_wloop_main) rt_inject(job);
    else rt_job_run(job);
    return;
  }
  if (!rt_dq_push(me, job)) {
    rt_job_run(job);
    return;
  }
  pool_wake_for();
}

/* Joins are work-first: a join runs the jobs it waits for (the threaded
 * task, or the jobs of the group) that no worker has taken yet, popping
 * them off the bottom of its own deque, and otherwise waits. It runs no
 * other job: the joining thread may hold what another job needs (a lock
 * its statement holds, as the lock's owner, so that the job would find
 * the lock held by its own thread), while a job it waits for needs nothing
 * the join could ever give up. A job it waits for that lies under other
 * jobs in its deque is left to a thief, which the join wakes; should none
 * come within a sleep of the join (every other worker waits), the join
 * runs the job at its deque's bottom after all, as it must for the pool
 * to go on. While the jobs it waits for run elsewhere it runs only their
 * descendants (join_leap).
 *
 * A thread outside the pool, or the only worker of a pool of one, has
 * nobody to leave a job to: its join runs whatever job it finds. */
static int join_helps(Worker *me) { return me && (me->index < 0 || LOAD(&rt_pool_n) == 1); }

/* The job at the bottom of w's deque when it is the task's job or one of
 * the group's, else 0 (the job popped to look at it goes back). */
static u64 *join_target(Worker *w, const u64 *task_job, const u64 *group) {
  u64 *job = rt_dq_pop(w);
  if (!job) return 0;
  if (job == task_job || (group && job[1] == (u64)group)) return job;
  rt_dq_push(w, job);
  return 0;
}

static int dq_holds(Worker *w) { return LOAD_RLX(&w->bottom) > LOAD(&w->top); }

/* Whether w's deque still holds the task's job or one of the group's. A
 * job a thief takes meanwhile may be run and freed before its group word
 * is read here: the read is of memory the allocator keeps, and a stale
 * value only makes the join run a job sooner. */
static int dq_buried(Worker *w, const u64 *task_job, const u64 *group) {
  i64 b = LOAD_RLX(&w->bottom);
  for (i64 i = LOAD(&w->top); i < b; i++) {
    u64 *job = LOAD_RLX(&((u64 **)w->buf)[i & (DQ_CAP - 1)]);
    if (job == task_job || (group && LOAD_RLX(&job[1]) == (u64)group)) return 1;
  }
  return 0;
}

/* While a job of the task's or the group's own runs on a worker that took
 * it in its loop with an empty deque, every job in that worker's deque was
 * pushed since: a descendant of the job the join waits for, which the join
 * takes as a thief would (the oldest) and runs as it runs its own
 * children. A task block's job is joined by its block before the job the
 * join waits for can end, so what it needs the join's own children need.
 * A threaded task's job can outlive that job (a handle given away, a
 * detach), and one that then needed what the joining thread holds would
 * find it held by its own thread; so too a job of the worker's next job,
 * when the worker moved on between the join's reading of its job and the
 * steal (run_seq tells). The join knows the job it took only once it has
 * it: such a job goes to the injection queue, for another worker. */
static u64 *join_leap(Worker *me, const u64 *task_job, const u64 *group) {
  i64 n = LOAD(&rt_pool_n);
  for (i64 k = 0; k < n; k++) {
    Worker *v = rt_pool_w[k];
    if (v == me) continue;
    u64 seq = LOAD(&v->run_seq);
    if (!(seq & 1)) continue;
    int mine = task_job ? LOAD(&v->run_job) == (u64)task_job : LOAD(&v->run_group) == (u64)group;
    if (!mine) continue;
    u64 *job = rt_dq_steal(v);
    if (!job) continue;
    /* The run that was shown went on while the job was taken: the job is
     * one it pushed, else it belongs to whatever v ran next. A threaded
     * task's job may outlive the job the join waits for, needing what the
     * joining thread holds. Either goes to the pool instead. */
    if (LOAD(&v->run_seq) != seq || (job[1] == 0 && job != task_job)) {
      rt_inject(job);
      continue;
    }
    return job;
  }
  return 0;
}

/* How long a join spins on its word before it sleeps, and how long it
 * sleeps before it looks again. */
#define JOIN_SPINS 64
#define JOIN_SLEEP_NS 1000000

/* A join that found nothing to run for a while sleeps on word while it
 * holds expected, first waking a thief for the jobs its deque holds; then
 * tells whether a job it waits for still lies under others there (should
 * it still wait, nobody came: the join runs its deque's bottom next). */
static int join_sleep(Worker *me, int helps, void *word, i64 expected, const u64 *task_job,
                      const u64 *group) {
  int held = me && !helps && dq_holds(me);
  if (held) pool_wake();
  sys_futex_wait(word, expected, JOIN_SLEEP_NS);
  return held && dq_buried(me, task_job, group);
}

void rt_task_join(u64 *group) {
  pool_need();
  Worker *me = me_worker();
  u32 *count = (u32 *)group;
  int helps = join_helps(me), look = me != 0, stuck = 0, misses = 0;
  for (;;) {
    u32 c = LOAD(count);
    if (c == 0) return;
    u64 *job = 0;
    if (helps) job = rt_find_job(me);
    else if (stuck) job = rt_dq_pop(me);
    else if (look) job = join_target(me, 0, group);
    if (!job && me && !helps) job = join_leap(me, 0, group);
    look = stuck = 0;
    if (job) {
      if (job[1] == (u64)group) {
        /* One of the group's: nobody but this thread waits on the count. */
        job_call(job);
        child_done(job, group);
        __atomic_fetch_sub(count, 1, __ATOMIC_ACQ_REL);
      } else {
        rt_job_run(job);
      }
      look = me != 0;
      misses = 0;
      continue;
    }
    if (++misses <= JOIN_SPINS) {
      rt_spin_hint();
      continue;
    }
    c = LOAD(count);
    if (c == 0) return;
    stuck = join_sleep(me, helps, count, c, 0, group) && LOAD(count) == c;
  }
}

/* A threaded task's join: its job still at the bottom of the deque runs
 * before the join counts itself the task's waiter (2), so that the task's
 * end has nobody to wake. */
void rt_ptask_join(TaskRecord *t) {
  Worker *me = me_worker();
  int pool = LOAD(&rt_pool_n) != 0, helps = pool && join_helps(me);
  u64 *own = &t->awaited;
  if (pool && me && !helps && LOAD(&t->waiter) != 1) {
    u64 *job = join_target(me, own, 0);
    if (job) rt_job_run(job);
  }
  u64 z = 0;
  __atomic_compare_exchange_n(&t->waiter, &z, 2, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  int stuck = 0, misses = 0;
  while (LOAD(&t->waiter) != 1) {
    if (pool && me) {
      u64 *job = helps ? rt_find_job(me) : stuck ? rt_dq_pop(me) : join_leap(me, own, 0);
      stuck = 0;
      if (job) {
        rt_job_run(job);
        misses = 0;
        /* The task's own job may lie at the bottom now. */
        if (!helps && (job = join_target(me, own, 0))) rt_job_run(job);
        continue;
      }
    }
    if (++misses <= JOIN_SPINS) {
      rt_spin_hint();
      continue;
    }
    stuck = join_sleep(pool ? me : 0, helps, &t->state, 0, own, 0) && LOAD(&t->waiter) != 1;
  }
}

/* ---- Worker loop -------------------------------------------------------- */

/* A worker that finds no job looks again POOL_SPINS times with a pause
 * between looks, then POOL_YIELDS times after yielding its processor, and
 * then sleeps until a submit wakes it. A job it stole does not renew those
 * looks: a stolen child is often one its spawner was about to run in its
 * join, and a worker that kept looking after each would go on taking such
 * children for ever, each one making its spawner wait. */
#define POOL_SPINS 32
#define POOL_YIELDS 2

/* The watcher takes a job from another worker's deque only when the job
 * was there at its previous look already: the deque's top is the one that
 * look saw (top only grows, and the job at top stays until top moves), so
 * the job has waited a whole sleep of the watcher, or when the deque
 * holds a backlog. A job its owner runs soon after it spawned it is left
 * to the owner. The top each deque had at the last look, and whether it
 * held a job; only the watcher uses them. */
static i64 watch_top[256];
static u8 watch_held[256];
/* A deque holding this many jobs has a backlog its owner will not run
 * soon, whatever their age: the oldest waits for all the others. */
#define WATCH_BACKLOG 3

/* The watcher's look: the injection queue and any job that has waited.
 * Sets *busy when some deque has had a job taken since the last look (its
 * top moved), to 2 when one holds a job: the pool is at work. */
static u64 *watch_find(Worker *w, int *busy) {
  u64 *job = rt_dq_pop(w);
  if (job) return job;
  if (LOAD_RLX(&rt_inj_head) && (job = rt_inj_take())) return job;
  i64 n = LOAD(&rt_pool_n);
  for (i64 k = 0; k < n; k++) {
    Worker *v = rt_pool_w[k];
    if (v == w) continue;
    i64 t = __atomic_load_n(&v->top, __ATOMIC_SEQ_CST);
    i64 jobs = __atomic_load_n(&v->bottom, __ATOMIC_SEQ_CST) - t;
    int held = jobs > 0;
    if (held) *busy = 2;
    else if (t != watch_top[k] && !*busy) *busy = 1;
    int waited = held && watch_held[k] && t == watch_top[k];
    if ((waited || jobs >= WATCH_BACKLOG) && (job = rt_dq_steal(v))) return job;
    watch_top[k] = t;
    watch_held[k] = (u8)held;
  }
  return 0;
}

/* A worker that found no job, counted a sleeper, looks once more and sleeps
 * until a wakeup, or as the watcher until its look finds a job: it returns
 * that job, or 0 after a wakeup. The watcher sleeps with a timeout that
 * doubles after each look; after a look that saw a job it left to its
 * owner it looks again after the shortest sleep, so that a job left waiting starts
 * within one sleep and the shortest. While its looks see the pool at work
 * it keeps watching; past the longest sleep with the pool idle it gives
 * the post up (with a read-modify-write, then a last look that takes any
 * job). */
static u64 *pool_sleep(Worker *w) {
  u32 z = 0;
  int watching = __atomic_compare_exchange_n(&pool_watcher, &z, 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
  if (watching)
    for (u64 k = 0; k < sizeof watch_held; k++) watch_held[k] = 0;
  i64 wait = POOL_WATCH_NS;
  int again = 0;
#ifdef RT_SCHED_STATS
  int timed_out = 0;
#endif
  for (;;) {
    u32 epoch = LOAD(&rt_pool_epoch);
    int busy = 0;
    u64 *job = watching ? watch_find(w, &busy) : rt_find_job(w);
    if (job) {
      if (watching) __atomic_exchange_n(&pool_watcher, 0, __ATOMIC_SEQ_CST);
      return job;
    }
    STAT(SS_SLEEPS);
#ifdef RT_SCHED_STATS
    if (timed_out) STAT(SS_FUTILE);
    timed_out = 1;
#endif
    if (!watching) {
      sys_futex_wait(&rt_pool_epoch, epoch, -1);
      return 0;
    }
    /* A look that saw a job is followed by one after the shortest sleep,
     * and that one by the next of the doubling sleeps. */
    int shortly = busy == 2 && !again;
    again = shortly;
    sys_futex_wait(&rt_pool_epoch, epoch, shortly ? POOL_WATCH_NS : wait);
    if (LOAD(&rt_pool_epoch) != epoch) {
      __atomic_exchange_n(&pool_watcher, 0, __ATOMIC_SEQ_CST);
      return 0;
    }
    if (shortly) continue;
    if (wait < POOL_WATCH_MAX_NS) {
      wait *= 2;
    } else if (!busy) {
      __atomic_exchange_n(&pool_watcher, 0, __ATOMIC_SEQ_CST);
      watching = 0;
    }
  }
}

void rt_worker_main(Worker *w) {
  i64 idle = 0;
#ifdef RT_SCHED_STATS
  int woken = 0;
#endif
  __atomic_fetch_add(&pool_searching, 1, __ATOMIC_SEQ_CST);
  for (;;) {
    u64 *job = rt_dq_pop(w);
    int stolen = !job;
    if (!job) job = rt_find_job(w);
    if (!job) {
      STAT(SS_LOOKS);
      idle++;
      if (idle <= POOL_SPINS) {
        rt_spin_hint();
        continue;
      }
      if (idle <= POOL_SPINS + POOL_YIELDS) {
        sys_yield();
        continue;
      }
      __atomic_fetch_add(&rt_pool_sleepers, 1, __ATOMIC_SEQ_CST);
      __atomic_fetch_sub(&pool_searching, 1, __ATOMIC_SEQ_CST);
#ifdef RT_SCHED_STATS
      if (woken) STAT(SS_FUTILE);
      woken = 1;
#endif
      job = pool_sleep(w);
      __atomic_fetch_add(&pool_searching, 1, __ATOMIC_SEQ_CST);
      __atomic_fetch_sub(&rt_pool_sleepers, 1, __ATOMIC_SEQ_CST);
      idle = 0;
      if (!job) continue;
      stolen = 0;
    }
#ifdef RT_SCHED_STATS
    woken = 0;
#endif
    pool_search_ends();
    /* Shown to joins (join_leap) while the deque holds only what the job
     * pushes. */
    int shown = !dq_holds(w);
    if (shown) {
      /* run_seq turns odd before the run's words are shown and even after
       * they are taken away, so that a join that read it odd before a
       * steal and the same after knows the run went on all along. */
      __atomic_fetch_add(&w->run_seq, 1, __ATOMIC_ACQ_REL);
      __atomic_store_n(&w->run_group, job[1], __ATOMIC_RELEASE);
      __atomic_store_n(&w->run_job, (u64)job, __ATOMIC_RELEASE);
    }
    rt_job_run(job);
    if (shown) {
      __atomic_store_n(&w->run_job, 0, __ATOMIC_RELAXED);
      __atomic_store_n(&w->run_group, 0, __ATOMIC_RELAXED);
      __atomic_fetch_add(&w->run_seq, 1, __ATOMIC_ACQ_REL);
    }
    __atomic_fetch_add(&pool_searching, 1, __ATOMIC_SEQ_CST);
    if (!stolen) idle = 0;
  }
}

/* ---- Blocking pool ------------------------------------------------------ */

#define BQ_MAX_THREADS 512

void rt_blocking_submit(u64 *job) {
  pool_need();
  u64 *node = (u64 *)rt_alloc(16);
  node[0] = (u64)job;
  node[1] = 0;
  rt_mutex_lock(&rt_bq_lk);
  if (rt_bq_tail) rt_bq_tail[1] = (u64)node;
  else rt_bq_head = node;
  rt_bq_tail = node;
  rt_bq_count++;
  if (rt_bq_idle > 0) {
    __atomic_fetch_add(&rt_bq_word, 1, __ATOMIC_SEQ_CST);
    sys_futex_wake(&rt_bq_word, 1);
    if (rt_bq_count <= rt_bq_idle) {
      rt_mutex_unlock(&rt_bq_lk);
      return;
    }
  }
  if (rt_bq_threads < BQ_MAX_THREADS) {
    rt_bq_threads++;
    Worker *w = (Worker *)rt_alloc(sizeof(Worker));
    worker_fill(w, (u64)&rt_blocking_main, -1, 1, (u64)&rt_loop0);
    if (sys_thread_start(w) != 0) {
      rt_bq_threads--;
      rt_free((void *)w->buf, DQ_CAP * 8);
      rt_free(w, sizeof(Worker));
      /* No thread could start and none serves the queue (one core, no
       * threads at all): the caller runs the queued jobs itself, or they
       * would wait for ever. */
      while (rt_bq_threads == 0 && rt_bq_head) {
        u64 *n = rt_bq_head;
        rt_bq_head = (u64 *)n[1];
        if (!rt_bq_head) rt_bq_tail = 0;
        rt_bq_count--;
        rt_mutex_unlock(&rt_bq_lk);
        u64 *run = (u64 *)n[0];
        rt_free(n, 16);
        rt_job_run(run);
        rt_mutex_lock(&rt_bq_lk);
      }
    }
  }
  rt_mutex_unlock(&rt_bq_lk);
}

void rt_blocking_main(Worker *w) {
  (void)w;
  for (;;) {
    rt_mutex_lock(&rt_bq_lk);
    u64 *node = rt_bq_head;
    if (node) {
      rt_bq_head = (u64 *)node[1];
      if (!rt_bq_head) rt_bq_tail = 0;
      rt_bq_count--;
      rt_mutex_unlock(&rt_bq_lk);
      u64 *job = (u64 *)node[0];
      rt_free(node, 16);
      rt_job_run(job);
      continue;
    }
    rt_bq_idle++;
    u32 seen = LOAD(&rt_bq_word);
    rt_mutex_unlock(&rt_bq_lk);
    sys_futex_wait(&rt_bq_word, seen, -1);
    rt_mutex_lock(&rt_bq_lk);
    rt_bq_idle--;
    rt_mutex_unlock(&rt_bq_lk);
  }
}

/* ---- std::workers groups ------------------------------------------------ */

TaskRecord *rt_workers(i64 n, u64 ctx, u64 make, u64 main_fn) {
  if (n <= 0) n = sys_cpu_count();
  if (n > 256) n = 256;
  pool_need();
  u64 *tasks = 0;
  if (n > 1) {
    tasks = (u64 *)rt_alloc((n - 1) * 8);
    for (i64 i = 0; i < n - 1; i++) tasks[i] = rt_kcall1(make, ctx);
  }
  u64 main_future = rt_kcall1(main_fn, ctx);
  for (i64 i = 1; i < n; i++) rt_worker_thread((TaskRecord *)tasks[i - 1], i);
  WorkersRecord *r = (WorkersRecord *)rt_alloc(sizeof(WorkersRecord));
  r->h.poll = (u64)&rt_wj_resume;
  r->h.size_flags = sizeof(WorkersRecord) * 256;
  r->n = n - 1;
  r->at = 0;
  r->main = main_future;
  r->tasks = tasks;
  return &r->h;
}

void rt_worker_thread(TaskRecord *t, i64 i) {
  Worker *w = sys_worker_new();
  if (!w) rt_trap("std::workers: a worker's thread could not start");
  worker_fill(w, (u64)&rt_wloop_main, -1, 1, (u64)rt_alloc(sizeof(EventLoop)));
  w->worker = (u64)i;
  w->job = (u64)t + 48;
  if (sys_thread_start_own(w) != 0) rt_trap("std::workers: a worker's thread could not start");
}

/* A std::workers thread runs its one job and ends; the descriptors of its
 * loop's backend are closed before it does. The backend's word holds them
 * in its two halves, the second 0 where the system needs only one; they
 * are closed through sys_close, as every descriptor the runtime opened is,
 * so that a confined program closes them through its monitor's table.
 * Then the thread frees what it alone used (the loop went idle when the
 * job's block_on returned) and hands its block cache on to the next such
 * thread; the Worker itself goes with the thread (sys_thread_start_own). */
void rt_wloop_main(Worker *w) {
  rt_job_run((u64 *)w->job);
  u64 *l = (u64 *)w->loop;
  if (__atomic_load_n(&l[L_IO_ON], __ATOMIC_ACQUIRE)) {
    u64 word = l[L_IO_REC];
    l[L_IO_REC] = 0;
    sys_close((i64)(u32)word);
    if (word >> 32) sys_close((i64)(word >> 32));
  }
  if (l[L_IO_TAB]) rt_free((void *)l[L_IO_TAB], (i64)(l[L_IO_TABN] * sizeof(IoEntry)));
  if (l[L_DETACHED]) rt_free((void *)l[L_DETACHED], (i64)l[L_DETACHED_CAP] * 8);
  rt_free(l, sizeof(EventLoop));
  w->loop = 0;
  if (w->buf) rt_free((void *)w->buf, DQ_CAP * 8);
  w->buf = 0;
  if (w->scratch) rt_free((void *)w->scratch, 65536);
  w->scratch = 0;
  rt_tc_release(w);
}

i64 rt_wj_resume(WorkersRecord *r) {
  while (r->main) {
    TaskRecord *m = (TaskRecord *)r->main;
    if (m->state != -1 && !rt_await(m, &r->h)) return 0;
    rt_handle_free(m);
    r->main = 0;
  }
  while (r->at < r->n) {
    TaskRecord *t = (TaskRecord *)r->tasks[r->at];
    /* Already registered as the task's waiter: it has not finished. */
    if (LOAD(&t->waiter) == (u64)&r->h) return 0;
    if (!rt_await(t, &r->h)) return 0;
    rt_handle_free(t);
    r->at++;
  }
  if (r->tasks) rt_free(r->tasks, r->n * 8);
  r->tasks = 0;
  r->h.state = -1;
  return 1;
}

i64 rt_worker_id(void) {
  Worker *w = me_worker();
  return (w && w->entry == (u64)&rt_wloop_main) ? (i64)w->worker : 0;
}

/* ---- Per-thread services ------------------------------------------------ */

void *rt_thread_scratch(void) {
  Worker *w = me_worker();
  if (!runtime_thread(w)) return 0;
  if (!w->scratch) w->scratch = (u64)rt_alloc_raw(65536);
  return (void *)w->scratch;
}

u64 *rt_local(i64 i, u64 init) {
  Worker *w = me_worker();
  if (!runtime_thread(w)) rt_trap("a Local global used on a thread that is not the runtime's (a C thread?)");
  for (;;) {
    u64 *tab = (u64 *)w->locals;
    if (tab && (u64)i < tab[0]) {
      if (tab[i + 1]) return (u64 *)tab[i + 1];
      u64 *cell = (u64 *)rt_alloc(8);
      *cell = rt_kcall0(init);
      /* The initialiser may have used other Local globals and grown the
       * table meanwhile. */
      ((u64 *)w->locals)[i + 1] = (u64)cell;
      return cell;
    }
    u64 cap = 2 * ((u64)i + 1);
    if (cap < 8) cap = 8;
    u64 *nt = (u64 *)rt_alloc((i64)(cap + 1) * 8);
    nt[0] = cap;
    if (tab) {
      for (u64 k = 0; k < tab[0]; k++) nt[k + 1] = tab[k + 1];
      rt_free(tab, (i64)(tab[0] + 1) * 8);
    }
    w->locals = (u64)nt;
  }
}
