/* Event loops: the ready list, the remote stack through which other threads
 * hand futures back, sleeping on the wake word or in the readiness backend,
 * and the I/O futures with their descriptor table. */
#include "rt.h"

EventLoop rt_loop0;

#ifndef LOAD
#define LOAD(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#endif

EventLoop *rt_loop(void) {
  Worker *w = (Worker *)sys_tls_get();
  return (w && w->loop) ? (EventLoop *)w->loop : &rt_loop0;
}

void rt_enqueue(TaskRecord *f) {
  u64 *l = rt_loop()->w;
  f->size_flags |= T_QUEUED;
  f->next = 0;
  if (l[L_TAIL]) ((TaskRecord *)l[L_TAIL])->next = (u64)f;
  else l[L_HEAD] = (u64)f;
  l[L_TAIL] = (u64)f;
}

/* The wake word's increment and the read of L_IO_ON are sequentially
 * consistent, and so are the loop's publication of its backend and its
 * re-read of the wake word before it sleeps there: a push that misses the
 * backend is seen by that re-read. */
void rt_remote_push(TaskRecord *f, EventLoop *loop) {
  u64 *l = loop->w;
  u64 head = LOAD(&l[L_REMOTE]);
  do f->next = head;
  while (!__atomic_compare_exchange_n(&l[L_REMOTE], &head, (u64)f, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  __atomic_fetch_add((u32 *)&l[L_WORD], 1, __ATOMIC_SEQ_CST);
  sys_futex_wake(&l[L_WORD], 1);
  if (__atomic_load_n(&l[L_IO_ON], __ATOMIC_SEQ_CST)) sys_io_wake((i64 *)&l[L_IO_REC]);
  rt_h_wake();
}

/* ---- Descriptor table ---------------------------------------------------- */

static IoEntry *io_grow(u64 *l, i64 fd) {
  u64 cap = 2 * (u64)fd;
  if (cap < 1024) cap = 1024;
  IoEntry *t = (IoEntry *)rt_alloc((i64)cap * (i64)sizeof(IoEntry));
  IoEntry *old = (IoEntry *)l[L_IO_TAB];
  for (u64 i = 0; i < l[L_IO_TABN]; i++) t[i] = old[i];
  if (old) rt_free(old, (i64)l[L_IO_TABN] * (i64)sizeof(IoEntry));
  l[L_IO_TAB] = (u64)t;
  l[L_IO_TABN] = cap;
  return &t[fd];
}

IoEntry *rt_io_entry(i64 fd) {
  u64 *l = rt_loop()->w;
  if ((u64)fd >= l[L_IO_TABN]) return io_grow(l, fd);
  return &((IoEntry *)l[L_IO_TAB])[fd];
}

static IoEntry *io_find(i64 fd) {
  u64 *l = rt_loop()->w;
  if (fd < 0 || (u64)fd >= l[L_IO_TABN]) return 0;
  return &((IoEntry *)l[L_IO_TAB])[fd];
}

i64 rt_io_flags(i64 fd) {
  IoEntry *e = io_find(fd);
  return e ? (i64)e->flags : 0;
}

i64 rt_io_waiters(i64 fd) {
  IoEntry *e = io_find(fd);
  return e ? (e->reader ? 1 : 0) + (e->writer ? 2 : 0) : 0;
}

/* A waiting future is made ready (state 2): it finishes, and its caller
 * repeats the read or write and sees the descriptor's state. */
static void io_ready(u64 *l, u64 *slot) {
  TaskRecord *f = (TaskRecord *)*slot;
  *slot = 0;
  f->state = 2;
  l[L_IO_WAITING]--;
  rt_enqueue(f);
}

i64 rt_io_forget(i64 fd) {
  IoEntry *e = io_find(fd);
  if (!e) return 0;
  u64 *l = rt_loop()->w;
  if (e->reader) io_ready(l, &e->reader);
  if (e->writer) io_ready(l, &e->writer);
  e->flags = 0;
  return 0;
}

/* Closes a descriptor the runtime opened: the loop forgets it first, so that
 * a later descriptor with the same number is registered again. */
i64 rt_io_close(i64 fd) {
  rt_io_forget(fd);
  return sys_close(fd);
}

/* ---- I/O futures ---------------------------------------------------------- */

TaskRecord *rt_io_new(i64 fd, i64 dir) {
  TaskRecord *f = (TaskRecord *)rt_alloc(80);
  f->poll = (u64)&rt_io_resume;
  f->size_flags = 80 * 256;
  ((u64 *)f)[8] = (u64)fd;
  ((u64 *)f)[9] = (u64)dir;
  return f;
}

static i64 io_wait_here(TaskRecord *f) {
  i64 dir = (i64)((u64 *)f)[9];
  sys_poll_one((i64)((u64 *)f)[8], dir == 1 ? 1 : 4);
  f->state = -1;
  return 1;
}

static i64 io_start(TaskRecord *f) {
  i64 fd = (i64)((u64 *)f)[8];
  if (fd < 0) {
    f->state = -1;
    f->result = 1;
    return 1;
  }
  u64 *l = rt_loop()->w;
  if (!LOAD(&l[L_IO_ON])) {
    if (sys_io_init((i64 *)&l[L_IO_REC]) < 0) return io_wait_here(f);
    __atomic_store_n(&l[L_IO_ON], 1, __ATOMIC_SEQ_CST);
  }
  IoEntry *e = rt_io_entry(fd);
  if (!(e->flags & 1)) {
    if (sys_io_register((i64 *)&l[L_IO_REC], fd) < 0) return io_wait_here(f);
    e->flags |= 1;
  }
  int rd = ((u64 *)f)[9] == 1;
  u64 bit = rd ? 2 : 4;
  u64 *slot = rd ? &e->reader : &e->writer;
  if (e->flags & bit) {
    e->flags &= ~bit;
    f->state = -1;
    return 1;
  }
  /* A second waiter for the same direction takes the slot; the first is
   * made ready so that it repeats its operation and waits again. */
  if (*slot) io_ready(l, slot);
  *slot = (u64)f;
  f->state = 1;
  l[L_IO_WAITING]++;
  return 0;
}

i64 rt_io_resume(TaskRecord *f) {
  if (f->state == 0) return io_start(f);
  f->state = -1;
  return 1;
}

i64 rt_io_poll(i64 fd, i64 events) { return sys_poll_one(fd, events); }

/* ---- Sleeping ----------------------------------------------------------- */

i64 rt_loop_sleep(i64 seen, i64 limit_ns) {
  u64 *l = rt_loop()->w;
  u32 *word = (u32 *)&l[L_WORD];
  if (!LOAD(&l[L_IO_ON])) {
    if (limit_ns != 0) sys_futex_wait(word, (i64)(u32)seen, limit_ns);
    return 0;
  }
  if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != (u32)seen) limit_ns = 0;
  u64 *out = &l[L_IO_OUT];
  i64 n = sys_io_wait((i64 *)&l[L_IO_REC], out, 32, limit_ns);
  for (i64 k = 0; k < n; k++) {
    i64 d = (i64)out[k] >> 3;
    u64 bits = out[k] & 7;
    if (d < 0 || (u64)d >= l[L_IO_TABN]) continue;
    IoEntry *e = &((IoEntry *)l[L_IO_TAB])[d];
    if (bits & 5) {
      if (e->reader) io_ready(l, &e->reader);
      else e->flags |= 2;
    }
    if (bits & 6) {
      if (e->writer) io_ready(l, &e->writer);
      else e->flags |= 4;
    }
  }
  return 0;
}
