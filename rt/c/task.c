/* Tasks and futures: the poll and await protocol, spawning onto the loop,
 * rt_block_on (the loop's driver), sleeps, proxies of threaded tasks,
 * select, cancellation, detaching, and finishing and joining threaded
 * tasks. */
#include "rt.h"

u32 rt_detached;

#define FLAGS(t) ((t)->size_flags & 255)
#define SIZE(t) ((i64)((t)->size_flags >> 8))
#ifndef LOAD
#define LOAD(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#endif


static const char DEADLOCK[] = "deadlock: every task is waiting and nothing can wake one";

/* A deadline now + ns that saturates instead of wrapping. */
static i64 deadline_after(i64 ns) {
  i64 now = sys_clock_ns();
  if (ns > 0 && ns > INT64_MAX - now) return INT64_MAX;
  return now + ns;
}

/* ---- Polling, awaiting, spawning ------------------------------------ */

/* Calls a future's poll routine: the runtime's own as C routines, compiled
 * code's through its calling convention. */
static i64 poll_call(TaskRecord *t) {
  u64 p = t->poll;
  if (p == (u64)&rt_sleep_resume) return rt_sleep_resume(t);
  if (p == (u64)&rt_io_resume) return rt_io_resume(t);
  if (p == (u64)&rt_proxy_resume) return rt_proxy_resume(t);
  if (p == (u64)&rt_wj_resume) return rt_wj_resume((WorkersRecord *)t);
  return (i64)rt_kcall1(p, (u64)t);
}

i64 rt_poll(TaskRecord *f) {
  if (FLAGS(f) & T_SPAWNED) return LOAD(&f->state) == -1;
  return poll_call(f);
}

i64 rt_await(TaskRecord *t, TaskRecord *w) {
  if (FLAGS(t) & T_THREADED) {
    EventLoop *l = rt_loop();
    w->next = (u64)l;
    u64 z = 0;
    if (__atomic_compare_exchange_n(&t->waiter, &z, (u64)w, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      l->w[L_REMOTE_WAITS]++;
      return 0;
    }
    return 1;
  }
  t->waiter = (u64)w;
  return rt_poll(t);
}

TaskRecord *rt_spawn(TaskRecord *f) {
  if (!(FLAGS(f) & T_SPAWNED)) {
    f->size_flags |= T_SPAWNED;
    rt_enqueue(f);
  }
  return f;
}

/* ---- The loop's driver -------------------------------------------------- */

static TaskRecord *ready_take(u64 *l) {
  TaskRecord *t = (TaskRecord *)l[L_HEAD];
  if (!t) return 0;
  l[L_HEAD] = t->next;
  if (!t->next) l[L_TAIL] = 0;
  t->size_flags &= ~(u64)T_QUEUED;
  return t;
}

/* Polls one future taken off the ready list and passes its completion on. */
static void run_ready(u64 *l, TaskRecord *t) {
  if (FLAGS(t) & T_FREE_ON_DEQUEUE) {
    if (SIZE(t)) rt_free(t, SIZE(t));
    return;
  }
  if (t->state == -1 || (FLAGS(t) & T_CANCELLED)) return;
  l[L_POLLING] = (u64)t;
  i64 done = poll_call(t);
  l[L_POLLING] = 0;
  rt_h_ran = 1;
  if (!done) return;
  u64 w = t->waiter;
  if (w == 0) return;
  if (w == 1) {
    rt_dlist_remove(t);
    l[L_DETACHED_N]--;
    rt_handle_free(t);
    return;
  }
  TaskRecord *wt = (TaskRecord *)w;
  if (FLAGS(t) & T_SELECT_MEMBER) {
    if (FLAGS(wt) & T_WOKEN) return;
    wt->size_flags |= T_WOKEN;
  }
  rt_enqueue(wt);
}

static i64 take_remote(u64 *l) {
  TaskRecord *s = (TaskRecord *)__atomic_exchange_n(&l[L_REMOTE], 0, __ATOMIC_ACQUIRE);
  i64 n = 0;
  while (s) {
    TaskRecord *next = (TaskRecord *)s->next;
    l[L_REMOTE_WAITS]--;
    if (FLAGS(s) & T_FREE_ON_DEQUEUE) {
      /* Cancelled while this wake-up was on its way: freed on arrival. */
      l[L_CANCEL_WAITS]--;
      if (SIZE(s)) rt_free(s, SIZE(s));
    } else {
      rt_enqueue(s);
    }
    s = next;
    n++;
  }
  return n;
}

/* Hands control to the host until it steps the program again; returns at
 * once when collecting ready I/O made work. */
static void hand_over(u64 *l, i64 deadline) {
  rt_h_deadline = deadline;
  rt_loop_sleep((i64)LOAD((u32 *)&l[L_WORD]), 0);
  if (l[L_HEAD] || LOAD(&l[L_REMOTE])) return;
  rt_h_yield(0);
}

TaskRecord *rt_block_on(TaskRecord *f) {
  if (FLAGS(f) & T_THREADED) {
    rt_ptask_join(f);
    return f;
  }
  EventLoop *loop = rt_loop();
  u64 *l = loop->w;
  if (__atomic_exchange_n(&l[L_IN_BLOCK], 1, __ATOMIC_ACQ_REL))
    rt_trap("block_on inside async code (await the future instead)");
  l[L_OWNER] = (u64)me_worker();
  rt_spawn(f);
  for (;;) {
    if (f->state == -1) {
      if (l[L_DETACHED_N] > 0) {
        rt_cancel_detached();
        continue;
      }
      /* Cancelled futures still waiting for their wake-up are freed by this
       * loop: it runs on until they have arrived. */
      if (l[L_CANCEL_WAITS] == 0) {
        __atomic_store_n(&l[L_IN_BLOCK], 0, __ATOMIC_RELEASE);
        return f;
      }
    }
    if (rt_h_until >= 0) rt_h_budget();
    TaskRecord *t = ready_take(l);
    if (t) {
      run_ready(l, t);
      continue;
    }
    if (take_remote(l)) continue;
    /* With one worker the loop's thread is the pool's only one: a job run
     * here would hold the loop, its timers and its I/O until the job ends,
     * so that a select's sleep could never beat a threaded member. The job
     * goes to a thread of the blocking pool instead. */
    if (LOAD(&rt_pool_n) == 1) {
      Worker *me = me_worker();
      u64 *job = me ? rt_find_job(me) : 0;
      if (job) {
        rt_blocking_submit(job);
        continue;
      }
    }
    u32 seen = LOAD((u32 *)&l[L_WORD]);
    if (LOAD(&l[L_REMOTE])) continue;
    if (!l[L_TIMERS]) {
      if (rt_h_here()) {
        hand_over(l, -1);
        continue;
      }
      if (l[L_REMOTE_WAITS] == 0 && l[L_IO_WAITING] == 0) rt_trap(DEADLOCK);
      rt_loop_sleep(seen, -1);
      continue;
    }
    i64 earliest = INT64_MAX;
    for (TaskRecord *s = (TaskRecord *)l[L_TIMERS]; s; s = (TaskRecord *)s->next)
      if ((i64)((u64 *)s)[9] < earliest) earliest = (i64)((u64 *)s)[9];
    i64 now = sys_clock_ns();
    if (now < earliest) {
      if (rt_h_here()) hand_over(l, earliest);
      else rt_loop_sleep(seen, earliest - now);
      continue;
    }
    u64 *link = &l[L_TIMERS];
    while (*link) {
      TaskRecord *s = (TaskRecord *)*link;
      if ((i64)((u64 *)s)[9] <= now) {
        *link = s->next;
        rt_enqueue(s);
      } else {
        link = &s->next;
      }
    }
  }
}

/* ---- Sleeps -------------------------------------------------------------- */

TaskRecord *rt_sleep_new(i64 ns) {
  TaskRecord *f = (TaskRecord *)rt_alloc(80);
  f->poll = (u64)&rt_sleep_resume;
  f->size_flags = 80 * 256;
  ((u64 *)f)[8] = (u64)ns;
  return f;
}

i64 rt_sleep_resume(TaskRecord *f) {
  if (f->state == 0) {
    u64 *l = rt_loop()->w;
    ((u64 *)f)[9] = (u64)deadline_after((i64)((u64 *)f)[8]);
    f->state = 1;
    f->next = l[L_TIMERS];
    l[L_TIMERS] = (u64)f;
    return 0;
  }
  f->state = -1;
  return 1;
}

void rt_timer_unlink(TaskRecord *f) {
  u64 *link = &rt_loop()->w[L_TIMERS];
  while (*link) {
    if (*link == (u64)f) {
      *link = f->next;
      f->next = 0;
      return;
    }
    link = &((TaskRecord *)*link)->next;
  }
}

/* ---- Proxies ------------------------------------------------------------- */

TaskRecord *rt_task_proxy(TaskRecord *pt) {
  TaskRecord *p = (TaskRecord *)rt_alloc(64);
  p->poll = (u64)&rt_proxy_resume;
  p->size_flags = 64 * 256;
  p->awaited = (u64)pt;
  return p;
}

i64 rt_proxy_resume(TaskRecord *p) {
  TaskRecord *pt = (TaskRecord *)p->awaited;
  if (p->state == 0 && !rt_await(pt, p)) {
    p->state = 1;
    return 0;
  }
  p->result = pt->result;
  p->failure = pt->failure;
  p->awaited = 0;
  p->state = -1;
  rt_handle_free(pt);
  return 1;
}

/* ---- Select -------------------------------------------------------------- */

void rt_select_wait(u64 *set, TaskRecord *w) {
  w->awaited = (u64)set;
  w->size_flags &= ~(u64)T_WOKEN;
  i64 n = (i64)set[8];
  for (i64 i = 0; i < n; i++) {
    TaskRecord *m = (TaskRecord *)set[9 + i];
    m->waiter = (u64)w;
    m->size_flags |= T_SELECT_MEMBER;
    rt_spawn(m);
  }
}

i64 rt_select_pick(u64 *set, TaskRecord *w) {
  w->size_flags &= ~(u64)T_WOKEN;
  i64 n = (i64)set[8], pick = -1;
  for (i64 i = 0; i < n && pick < 0; i++)
    if (LOAD(&((TaskRecord *)set[9 + i])->state) == -1) pick = i;
  if (pick < 0) return -1;
  for (i64 i = 0; i < n; i++)
    if (i != pick) rt_cancel((TaskRecord *)set[9 + i]);
  w->awaited = 0;
  rt_free(set, 72 + 8 * n);
  return pick;
}

/* ---- Cancellation -------------------------------------------------------- */

static int compiled_frame(TaskRecord *f) {
  return f->poll != (u64)&rt_sleep_resume && f->poll != (u64)&rt_io_resume &&
         f->poll != (u64)&rt_proxy_resume && f->poll != (u64)&rt_wj_resume;
}

static void io_unwait(TaskRecord *f) {
  u64 *l = rt_loop()->w;
  i64 fd = (i64)((u64 *)f)[8];
  if (fd < 0 || (u64)fd >= l[L_IO_TABN]) return;
  IoEntry *e = &((IoEntry *)l[L_IO_TAB])[fd];
  if (e->reader == (u64)f) e->reader = 0;
  else if (e->writer == (u64)f) e->writer = 0;
  else return;
  l[L_IO_WAITING]--;
}

/* Leaves the cancelled future f to its loop: a finished threaded task's
 * wake-up of f is on its way there, and the loop frees f when it takes it,
 * counting f until the wake-up has arrived. */
static void free_on_arrival(TaskRecord *f) {
  if (!(FLAGS(f) & T_QUEUED)) rt_loop()->w[L_CANCEL_WAITS]++;
  f->size_flags |= T_QUEUED | T_FREE_ON_DEQUEUE;
}

/* Cancels what a std::workers group still holds: main's part is cancelled
 * and every worker task not yet released is abandoned (it runs on to its
 * next cancel point and releases itself, or is released here when it has
 * finished); then the task array goes. The record waits on main's part
 * while that is set (it is cleared only by a poll that saw it finish),
 * else on the worker task at `at`. Returns 1 when the record was that
 * task's waiter and the task had finished: its wake-up of the record is on
 * its way, and the record must be left to the loop. */
static int workers_cancel(WorkersRecord *r) {
  int on_task = r->main == 0, in_flight = 0;
  rt_cancel((TaskRecord *)r->main);
  r->main = 0;
  for (i64 i = r->at; i < r->n; i++)
    if (rt_task_abandon((TaskRecord *)r->tasks[i]) && i == r->at && on_task) in_flight = 1;
  r->at = r->n;
  if (r->tasks) rt_free(r->tasks, r->n * 8);
  r->tasks = 0;
  return in_flight;
}

void rt_cancel(TaskRecord *f) {
  if (!f) return;
  if (FLAGS(f) & T_SELECT_SET) {
    u64 *set = (u64 *)f;
    i64 n = (i64)set[8];
    for (i64 i = 0; i < n; i++) rt_cancel((TaskRecord *)set[9 + i]);
    rt_free(set, 72 + 8 * n);
    return;
  }
  if (LOAD(&f->state) == -1) {
    rt_handle_free(f);
    return;
  }
  f->size_flags |= T_CANCELLED;
  if (!(FLAGS(f) & T_THREADED) && compiled_frame(f) && f->result == 1) {
    f->state = -2 - f->state;
    rt_kcall1(f->poll, (u64)f);
  }
  if (f->poll == (u64)&rt_sleep_resume && f->state == 1) rt_timer_unlink(f);
  if (f->poll == (u64)&rt_io_resume && f->state == 1) io_unwait(f);
  if (f->poll == (u64)&rt_wj_resume && workers_cancel((WorkersRecord *)f)) {
    free_on_arrival(f);
    return;
  }
  TaskRecord *a = (TaskRecord *)f->awaited;
  if (a) {
    if (FLAGS(a) & T_THREADED) {
      /* A proxy not yet polled holds its task without being its waiter. */
      int waiting = !(f->poll == (u64)&rt_proxy_resume && f->state == 0);
      if (rt_task_abandon(a) && waiting) {
        free_on_arrival(f);
        return;
      }
    } else {
      rt_cancel(a);
    }
  }
  rt_handle_free(f);
}

i64 rt_task_abandon(TaskRecord *pt) {
  __atomic_store_n(&pt->poll, 1, __ATOMIC_RELEASE);
  __atomic_fetch_add(&rt_detached, 1, __ATOMIC_ACQ_REL);
  u64 w = LOAD(&pt->waiter);
  for (;;) {
    if (w == 1) {
      if (__atomic_fetch_sub(&rt_detached, 1, __ATOMIC_ACQ_REL) == 1) sys_futex_wake(&rt_detached, 1);
      rt_handle_free(pt);
      return 1;
    }
    if (__atomic_compare_exchange_n(&pt->waiter, &w, 3, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
  }
  if (w > 3) rt_loop()->w[L_REMOTE_WAITS]--;
  return 0;
}

void rt_task_cancel(u64 *flag) { __atomic_store_n(flag, 1, __ATOMIC_RELEASE); }

u64 rt_task_current(void) {
  Worker *w = me_worker();
  return (LOAD(&rt_pool_n) && w) ? w->cur : 0;
}

i64 rt_cancel_point(void) {
  Worker *w = me_worker();
  if (!LOAD(&rt_pool_n) || !w) return 0;
  u64 c = w->cur;
  while (c) {
    u64 *rec = (u64 *)(c & ~(u64)1);
    u64 flag = LOAD(&rec[0]);
    if (flag) return (i64)flag;
    if (!(c & 1)) return 0;
    c = rec[1];
  }
  return 0;
}

/* ---- Detaching ----------------------------------------------------------- */

i64 rt_task_detach(TaskRecord *t) {
  __atomic_fetch_add(&rt_detached, 1, __ATOMIC_ACQ_REL);
  u64 z = 0;
  if (__atomic_compare_exchange_n(&t->waiter, &z, 3, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return 0;
  __atomic_fetch_sub(&rt_detached, 1, __ATOMIC_ACQ_REL);
  return 1;
}

i64 rt_future_detach(TaskRecord *f) {
  if (f->state == -1) return 1;
  f->waiter = 1;
  rt_dlist_add(f);
  rt_loop()->w[L_DETACHED_N]++;
  return 0;
}

void rt_dlist_add(TaskRecord *f) {
  u64 *l = rt_loop()->w;
  u64 n = l[L_DETACHED_N], cap = l[L_DETACHED_CAP];
  if (n == cap) {
    u64 ncap = cap ? cap * 2 : 8;
    u64 *na = (u64 *)rt_alloc((i64)ncap * 8);
    u64 *old = (u64 *)l[L_DETACHED];
    for (u64 i = 0; i < n; i++) na[i] = old[i];
    if (old) rt_free(old, (i64)cap * 8);
    l[L_DETACHED] = (u64)na;
    l[L_DETACHED_CAP] = ncap;
  }
  ((u64 *)l[L_DETACHED])[n] = (u64)f;
}

static void dlist_release_if_empty(u64 *l, u64 remaining) {
  if (remaining || !l[L_DETACHED]) return;
  rt_free((void *)l[L_DETACHED], (i64)l[L_DETACHED_CAP] * 8);
  l[L_DETACHED] = 0;
  l[L_DETACHED_CAP] = 0;
}

void rt_dlist_remove(TaskRecord *f) {
  u64 *l = rt_loop()->w;
  u64 *a = (u64 *)l[L_DETACHED];
  u64 n = l[L_DETACHED_N];
  for (u64 i = 0; i < n; i++) {
    if (a[i] != (u64)f) continue;
    for (u64 k = i + 1; k < n; k++) a[k - 1] = a[k];
    dlist_release_if_empty(l, n - 1);
    return;
  }
}

void rt_cancel_detached(void) {
  u64 *l = rt_loop()->w;
  while (l[L_DETACHED_N] > 0) {
    u64 i = --l[L_DETACHED_N];
    TaskRecord *f = (TaskRecord *)((u64 *)l[L_DETACHED])[i];
    f->waiter = 0;
    rt_cancel(f);
  }
  dlist_release_if_empty(l, 0);
}

void rt_detach_wait(void) {
  Worker *me = me_worker();
  for (;;) {
    u32 c = LOAD(&rt_detached);
    if (c == 0) return;
    if (me && LOAD(&rt_pool_n)) {
      u64 *job = rt_find_job(me);
      if (job) {
        rt_job_run(job);
        continue;
      }
    }
    sys_futex_wait(&rt_detached, c, 1000000);
  }
}

/* ---- Threaded tasks ----------------------------------------------------- */

i64 rt_ptask_done(TaskRecord *t) {
  __atomic_store_n(&t->state, -1, __ATOMIC_RELEASE);
  u64 old = __atomic_exchange_n(&t->waiter, 1, __ATOMIC_ACQ_REL);
  /* From here on a joiner may free t: only addresses are passed on. */
  if (old == 0) return 0;
  if (old == 3) {
    if (__atomic_fetch_sub(&rt_detached, 1, __ATOMIC_ACQ_REL) == 1) sys_futex_wake(&rt_detached, 1);
    return 1;
  }
  if (old == 2) {
    sys_futex_wake(&t->state, 1);
    return 0;
  }
  TaskRecord *w = (TaskRecord *)old;
  EventLoop *home = w->next ? (EventLoop *)w->next : &rt_loop0;
  rt_remote_push(w, home);
  return 0;
}

void rt_task_drop(TaskRecord *t) {
  if (t && (FLAGS(t) & T_THREADED)) rt_ptask_join(t);
}

void rt_handle_free(TaskRecord *t) {
  if (!t) return;
  if (FLAGS(t) & T_QUEUED) {
    t->size_flags |= T_FREE_ON_DEQUEUE;
    return;
  }
  if (SIZE(t)) rt_free(t, SIZE(t));
}

/* ---- Blocking waits for threads ---------------------------------------- */

i64 rt_wait_any(Arr *words, Arr *expected, i64 deadline) {
  u64 **w = (u64 **)words->data;
  u64 *e = (u64 *)expected->data;
  for (i64 checks = 1;; checks++) {
    for (i64 i = 0; i < words->len; i++)
      if (LOAD(w[i]) != e[i]) return 0;
    if (rt_cancel_point()) return 1;
    if (deadline && sys_clock_ns() >= deadline) return 0;
    sys_sleep_ns(checks <= 63 ? 20000 : 200000);
  }
}

i64 rt_sleep_cancel(i64 ns) {
  if (!LOAD(&rt_pool_n)) {
    sys_sleep_ns(ns);
    return 0;
  }
  i64 end = deadline_after(ns);
  for (;;) {
    if (rt_cancel_point()) return 1;
    i64 now = sys_clock_ns();
    if (now >= end) return 0;
    i64 d = end - now;
    sys_sleep_ns(d < 1000000 ? d : 1000000);
  }
}
