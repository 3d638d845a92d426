/* Shared values, weak references and sealed values: the counts in front of
 * the payload, the run-time borrow check, the reader-writer lock on the
 * borrow word, and waits on memory words. Counts are plain until the
 * runtime starts its first thread, atomic from then on. */
#include "rt.h"

static int sh_mt(void) { return __atomic_load_n(&rt_threaded, __ATOMIC_RELAXED) != 0; }

static const char SH_CONFLICT[] = "simultaneous access: a Shared value written (or borrowed) while it is borrowed";
static const char SH_RELOCK[] =
    "simultaneous access: a locked Shared value locked again by the statement holding it (a deadlock)";
static const char SH_DEADLOCK[] =
    "simultaneous access: locked Shared values held by statements on different threads, each waiting for the next "
    "one's (a deadlock)";

/* ---- Counts ------------------------------------------------------------ */

void rt_shared_unweak(u64 v) {
  SharedHeader *h = SH_HEAD(v);
  i64 was;
  if (sh_mt()) was = __atomic_fetch_sub(&h->weak, 1, __ATOMIC_ACQ_REL);
  else was = h->weak--;
  if (was == 1) rt_free(h, h->size);
}

u64 rt_weak_new(u64 v) {
  SharedHeader *h = SH_HEAD(v);
  if (sh_mt()) __atomic_fetch_add(&h->weak, 1, __ATOMIC_RELAXED);
  else h->weak++;
  WeakRef *w = (WeakRef *)rt_alloc(sizeof(WeakRef));
  w->refcount = 1;
  w->drop = -(i64)(u64)&rt_weak_drop;
  w->target = v;
  return (u64)&w->target;
}

void rt_weak_drop(u64 w) {
  WeakRef *r = (WeakRef *)(w - 16);
  rt_shared_unweak(r->target);
  rt_free(r, sizeof(WeakRef));
}

u64 rt_weak_upgrade(u64 w) {
  u64 v = *(u64 *)w;
  SharedHeader *h = SH_HEAD(v);
  if (!sh_mt()) {
    if (h->refcount == 0) return 0;
    h->refcount++;
    return v;
  }
  i64 c = __atomic_load_n(&h->refcount, __ATOMIC_SEQ_CST);
  for (;;) {
    if (c == 0) return 0;
    if (__atomic_compare_exchange_n(&h->refcount, &c, c + 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return v;
  }
}

i64 rt_sh_take(u64 v) {
  SharedHeader *h = SH_HEAD(v);
  if (!sh_mt()) {
    if (h->borrow != 0 || h->refcount != 1) return 0;
    h->refcount = 0;
    return 1;
  }
  if (__atomic_load_n(&h->borrow, __ATOMIC_ACQUIRE) != 0) return 0;
  i64 one = 1;
  return __atomic_compare_exchange_n(&h->refcount, &one, 0, 0, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

/* ---- Sealed byte views -------------------------------------------------- */

u64 rt_sealed_bytes(Str *s) {
  SealedBytes *b = (SealedBytes *)rt_alloc(sizeof(SealedBytes));
  b->refcount = 1;
  b->drop = -(i64)(u64)&rt_sealed_bytes_drop;
  b->arr = &b->rec;
  b->rec.len = s->len;
  b->rec.cap = s->len;
  b->rec.data = (u8 *)s->bytes;
  b->rec.esize = 1;
  b->rec.arena = 1;
  b->rec.unused = 0;
  b->str = s;
  return (u64)&b->arr;
}

void rt_sealed_bytes_drop(u64 v) {
  SealedBytes *b = (SealedBytes *)(v - 16);
  Str *s = b->str;
  rt_free(b, sizeof(SealedBytes));
  rt_str_release((u64)s);
}

i64 rt_sealed_sole(u64 v) {
  i64 *w = (i64 *)v;
  if (w[-1] == -(i64)(u64)&rt_sealed_bytes_drop) return 0;
  return __atomic_load_n(&w[-2], __ATOMIC_ACQUIRE) == 1;
}

/* ---- Run-time borrows -------------------------------------------------- */

void rt_sh_borrow(u64 v, i64 write) {
  SharedHeader *h = SH_HEAD(v);
  if (!sh_mt()) {
    if (write ? h->borrow != 0 : h->borrow < 0) rt_trap(SH_CONFLICT);
    h->borrow = write ? -1 : h->borrow + 1;
    return;
  }
  if (write) {
    i64 z = 0;
    if (!__atomic_compare_exchange_n(&h->borrow, &z, -1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      rt_trap(SH_CONFLICT);
    return;
  }
  i64 b = __atomic_load_n(&h->borrow, __ATOMIC_SEQ_CST);
  for (;;) {
    if (b < 0) rt_trap(SH_CONFLICT);
    if (__atomic_compare_exchange_n(&h->borrow, &b, b + 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
  }
}

static void sh_wake(SharedHeader *h);

/* A lock may be asleep on a word that a borrow holds: the end of the
 * borrow that frees the word wakes it like an unlock. */
void rt_sh_unborrow(u64 v, i64 write) {
  SharedHeader *h = SH_HEAD(v);
  if (!sh_mt()) {
    h->borrow = write ? 0 : h->borrow - 1;
    return;
  }
  if (write) {
    __atomic_store_n(&h->borrow, 0, __ATOMIC_SEQ_CST);
    sh_wake(h);
  } else if (__atomic_fetch_sub(&h->borrow, 1, __ATOMIC_SEQ_CST) == 1) {
    sh_wake(h);
  }
}

void rt_sh_wcheck(u64 v) {
  if (__atomic_load_n(&SH_HEAD(v)->borrow, __ATOMIC_ACQUIRE) != 0) rt_trap(SH_CONFLICT);
}

/* ---- Locks ------------------------------------------------------------- */

/* The borrow word is the lock: 0 free, -1 held exclusively (a lock or a
 * write borrow), n > 0 held by n readers. Compiled code and the borrow
 * checks read those values, so nothing about waiters lives in the word: a
 * lock that stays busy past a short spin counts itself in its header's line
 * of the wait table (rt.h), registers in a slot of the line whose key is
 * this header or that no waiter holds, and stays registered and counted
 * until it has the lock. So a slot serves one header while it has waiters,
 * and every thread asleep on a slot waits for that slot's header. When each
 * slot of the line serves another header, the waiter takes the overflow
 * slot, which serves any header of any line and whose wakes wake all its
 * sleepers. A release looks at the slots only when its line counts waiters
 * or the overflow slot has some.
 *
 * A slot's flag is the word its waiters sleep on, as a pthread mutex's
 * waiters sleep on its "contended" state: a waiter sets it to 1 before each
 * attempt and sleeps while it stays 1; a release that frees the borrow word
 * (an unlock, the end of a borrow) consumes it (1 to 0) and wakes one
 * sleeper. The flag changes when a waiter sets it or a release consumes it,
 * not with each change of the lock, so a sleeper seldom finds it changed
 * under it; and a release that finds it 0 (no sleeper, or a wake already on
 * its way) makes no system call.
 *
 * Why no wake-up is lost. Every access here is sequentially consistent,
 * and where a store is followed by the loads that decide (a waiter's
 * setting of the flag and its try, a release's freeing of the word and
 * its reading of the counts) a full fence stands between them (sh_fence),
 * so that the order holds on every machine the code runs on, an emulated
 * one included.
 * Let S sleep on slot p for header h: S registered in p, read p's flag (and
 * set it if 0), tried the lock and failed, and the kernel found the flag 1,
 * some write X, as it queued S. X is the value S read or set, or a later
 * write of a waiter W of p that tries its lock after writing.
 *  1. Some release follows X and sees S registered. If X is S's, S's own
 *     failed try saw the word held after S registered: that hold ends with
 *     a release. Else W's try follows X, which follows S's registration
 *     (S wrote or read the flag after registering, and X is later): the
 *     hold W saw, or the one W took, ends with a release. A release is the
 *     change of the word to 0 (by a reader or a read borrow, the one that
 *     brings the count to 0), and every one calls sh_wake. In a slot, W
 *     waits for h as S does, so the release is of h, and its line is S's;
 *     in the overflow slot W may wait for another header of another line,
 *     which is why a release looks at the overflow slot's count whatever
 *     its own line's count.
 *  2. That release stored 0 after the try, so it reads the counts and p's
 *     key after S registered: they show S (S stays so until it has the
 *     lock). It then reads p's flag after X: 1, which it consumes, or 0,
 *     written by another consumption after X. Either way a consumption
 *     after X writes 0, and a wake of p follows it.
 *  3. That wake finds S queued (or S is already awake): the kernel compares
 *     the word and queues the waiter under its bucket lock, which the wake
 *     takes after the consumption; had the wake taken it before S's
 *     compare, S would have read that 0 or a later value, not X.
 *  4. The wake takes one thread T of p's queue, which waits for h as S does
 *     (every sleeper on p is registered in p, and p serves one header). T
 *     reads or sets the flag again and then tries the lock, so 1 to 3 hold
 *     again for T: a further wake of p follows. So while S sleeps, wakes of
 *     p keep coming, each taking the longest sleeper, until S wakes.
 * The overflow slot is the same with a wake of all sleepers: the first
 * consumption after X, whichever header's release made it, wakes S itself.
 * Two headers of one line use different slots, and a release consumes only
 * in slots that hold its header's key. A release reads a slot's key and
 * then its flag; should the slot change hands between (its waiters gone,
 * another header's waiter in), the wake goes to a waiter of the new header,
 * which reads or sets the flag again (4): a wasted wake, never a lost one.
 * Wakes with no consumption (a reader's below) only add wakes. The
 * threads' identities take no part: rt_self_id only fills the owner word
 * and catches a relock, whether or not the runtime made the thread. */
#define SH_SPINS 10
/* A sleep's time limit: the argument above is of the protocol on a
 * machine that keeps the order of its accesses; should a wake-up still go
 * astray, the sleeper tries again after this long instead of sleeping on. */
#define SH_SLEEP_NS 10000000

/* A full barrier where a store is followed by the loads that decide
 * whether to sleep or to wake: a waiter's setting of its flag before its
 * try, and a release's freeing of the word before it reads the counts. A
 * sequentially consistent store and a later sequentially consistent load
 * are ordered already, on arm64 as a store-release followed by a
 * load-acquire. But an emulator that runs arm64 code on an x86-64 host
 * (qemu-aarch64) gives that pair only the barriers of its two halves,
 * which leave the host free to let the load pass the store: the release
 * then reads the flag still 0 while the waiter reads the word still held,
 * each misses the other, and the waiter sleeps on a free lock. A fence is
 * a full barrier wherever the code runs. On x86-64 the sequentially
 * consistent store is a locked exchange, a full barrier by itself. */
static inline void sh_fence(void) {
#if defined(__aarch64__)
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
}

ShLine rt_sh_waits[SH_LINES];
/* Every waiter registered in any line or the overflow slot: compiled code's
 * unlock reads it after freeing the word and calls rt_sh_unlock_wake only
 * when it is not 0. A waiter counts itself here before it counts itself
 * in its line, and uncounts itself after, so that a release that reads 0
 * here would have read no waiter in the line either. */
u64 rt_sh_waiting;
u64 rt_sh_overflow_n;
u32 rt_sh_overflow_flag;

static u64 sh_key(SharedHeader *h) { return ((u64)h >> 3) << 16; }

/* Registers a waiter for h: in the slot of its line that holds h's key,
 * else one that no waiter holds, else in the overflow slot (so too for an
 * address too high for a key). Gives the slot's number, SH_WAYS for the
 * overflow slot. The waiter counts itself in the line first. */
static int sh_register(ShLine *l, SharedHeader *h) {
  __atomic_fetch_add(&rt_sh_waiting, 1, __ATOMIC_SEQ_CST);
  __atomic_fetch_add(&l->waiters, 1, __ATOMIC_SEQ_CST);
  u64 k = sh_key(h);
  if (!((u64)h >> 51))
    for (int free_too = 0; free_too < 2; free_too++)
      for (int i = 0; i < SH_WAYS; i++) {
        u64 w = __atomic_load_n(&l->key[i], __ATOMIC_SEQ_CST);
        for (;;) {
          u64 n = w & SH_COUNT, want;
          if (n != 0 && n != SH_COUNT && (w & ~SH_COUNT) == k) want = w + 1;
          else if (n == 0 && free_too) want = k | 1;
          else break;
          if (__atomic_compare_exchange_n(&l->key[i], &w, want, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return i;
        }
      }
  __atomic_fetch_add(&rt_sh_overflow_n, 1, __ATOMIC_SEQ_CST);
  return SH_WAYS;
}

static void sh_unregister(ShLine *l, int i) {
  __atomic_fetch_sub(i < SH_WAYS ? &l->key[i] : &rt_sh_overflow_n, 1, __ATOMIC_SEQ_CST);
  __atomic_fetch_sub(&l->waiters, 1, __ATOMIC_SEQ_CST);
  __atomic_fetch_sub(&rt_sh_waiting, 1, __ATOMIC_SEQ_CST);
}

static u32 *sh_flag(ShLine *l, int i) { return i < SH_WAYS ? &l->flag[i] : &rt_sh_overflow_flag; }

/* Consumes slot i's flag and wakes one sleeper, or every sleeper of the
 * overflow slot. */
static void sh_consume(ShLine *l, int i) {
  u32 *f = sh_flag(l, i);
  if (__atomic_load_n(f, __ATOMIC_SEQ_CST) && __atomic_exchange_n(f, 0, __ATOMIC_SEQ_CST))
    sys_futex_wake(f, i < SH_WAYS ? 1 : 2);
}

/* The waiters registered for h in slot i, the overflow slot's for any
 * header. */
static u64 sh_registered(ShLine *l, int i, u64 k) {
  if (i == SH_WAYS) return __atomic_load_n(&rt_sh_overflow_n, __ATOMIC_SEQ_CST);
  u64 w = __atomic_load_n(&l->key[i], __ATOMIC_SEQ_CST);
  return (w & ~SH_COUNT) == k ? w & SH_COUNT : 0;
}

static RT_NOINLINE void sh_wake_slots(ShLine *l, SharedHeader *h) {
  u64 k = sh_key(h);
  for (int i = 0; i <= SH_WAYS; i++)
    if (sh_registered(l, i, k)) sh_consume(l, i);
}

/* After a release has freed h's borrow word. */
static void sh_wake(SharedHeader *h) {
  ShLine *l = rt_sh_line(h);
  sh_fence();
  if (__atomic_load_n(&l->waiters, __ATOMIC_SEQ_CST) || __atomic_load_n(&rt_sh_overflow_n, __ATOMIC_SEQ_CST))
    sh_wake_slots(l, h);
}

/* A reader that had to wait passes the wake-up on: other readers asleep
 * behind the same writer may share the lock with it, and one woken by a
 * release would otherwise wait for this reader's release (two readers each
 * waiting inside for the other would never finish). It wakes every
 * sleeper of h's slots besides itself; a writer among them finds the word
 * held and sleeps again. It consumes nothing, so the flags keep their
 * meaning. */
static void sh_pass_on(ShLine *l, SharedHeader *h, int mine) {
  u64 k = sh_key(h);
  for (int i = 0; i <= SH_WAYS; i++)
    if (sh_registered(l, i, k) > (u64)(i == mine)) sys_futex_wake(sh_flag(l, i), 2);
}

/* ---- Shared locks a thread holds --------------------------------------- */

/* A runtime thread keeps its record in its Worker; a thread the runtime did
 * not start takes a slot of this table while it holds any shared lock (a
 * full table leaves its holds unrecorded). */
#define RD_FOREIGN 64
typedef struct RdSlot {
  u64 id;
  RdHeld r;
} RdSlot;
static RdSlot rd_foreign[RD_FOREIGN];

/* The calling thread's record (`me` its identity, 0 when not known yet);
 * *foreign set when the record is a slot of the table. */
static RdHeld *rd_mine(u64 me, int claim, int *foreign) {
  RdHeld *r = rt_thread_reads();
  *foreign = 0;
  if (r) return r;
  *foreign = 1;
  if (!me) me = rt_self_id();
  for (int i = 0; i < RD_FOREIGN; i++)
    if (__atomic_load_n(&rd_foreign[i].id, __ATOMIC_RELAXED) == me) return &rd_foreign[i].r;
  if (!claim) return 0;
  for (int i = 0; i < RD_FOREIGN; i++) {
    u64 z = 0;
    if (__atomic_load_n(&rd_foreign[i].id, __ATOMIC_RELAXED) == 0 &&
        __atomic_compare_exchange_n(&rd_foreign[i].id, &z, me, 0, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
      return &rd_foreign[i].r;
  }
  return 0;
}

static void rd_add(u64 me, SharedHeader *h) {
  int foreign;
  RdHeld *r = rd_mine(me, 1, &foreign);
  if (!r) return;
  /* Others read the record of a thread that waits (dl_follow). */
  if (r->n < RD_HELD) {
    __atomic_store_n(&r->h[r->n], (u64)h, __ATOMIC_RELAXED);
    __atomic_store_n(&r->n, r->n + 1, __ATOMIC_RELAXED);
  } else {
    r->over++;
  }
}

/* One hold of h given back: its entry, or one of the unrecorded ones. */
static void rd_drop(u64 me, SharedHeader *h) {
  int foreign;
  RdHeld *r = rd_mine(me, 0, &foreign);
  if (!r) return;
  u64 i = r->n;
  while (i > 0 && r->h[i - 1] != (u64)h) i--;
  if (i > 0) {
    __atomic_store_n(&r->h[i - 1], r->h[r->n - 1], __ATOMIC_RELAXED);
    __atomic_store_n(&r->n, r->n - 1, __ATOMIC_RELAXED);
  } else if (r->over > 0) {
    r->over--;
  }
  if (foreign && r->n == 0 && r->over == 0) {
    RdSlot *slot = (RdSlot *)((u8 *)r - offsetof(RdSlot, r));
    __atomic_store_n(&slot->id, 0, __ATOMIC_RELEASE);
  }
}

/* Whether record r (its thread's own, or one of a thread that waits) has
 * a shared lock of h. */
static int rd_in(const RdHeld *r, SharedHeader *h) {
  if (!r) return 0;
  u64 n = __atomic_load_n(&r->n, __ATOMIC_RELAXED);
  for (u64 i = 0; i < n && i < RD_HELD; i++)
    if (__atomic_load_n(&r->h[i], __ATOMIC_RELAXED) == (u64)h) return 1;
  return 0;
}

/* ---- Deadlocks between threads ---------------------------------------- */

/* A thread that sleeps on a lock first says so in a slot of the table of
 * waiters: its identity (as the owner word holds it), the lock it waits
 * for and where it waits (its frame, for a report). A slot's count is odd
 * while a thread waits in it and goes up by one as the thread begins and
 * as it ends the wait, so an equal odd count read twice means the thread
 * waited all the time between.
 *
 * Before each sleep the waiter follows the chain: the owner of the lock it
 * wants, the lock that owner waits for, that one's owner, and so on. When
 * the chain comes back to the waiter, and a second look finds every link
 * as the first did (each owner still the owner, each waiter still waiting
 * in the same wait), the chain was a deadlock at the second look's start:
 * each of its threads was waiting then, each for a lock the next one held,
 * and a waiting thread gives nothing back. A thread while it waits holds
 * only what it held before (it can take no lock but the one it waits
 * for, and would leave its slot once it had that), and an owner word
 * names a thread only while that thread holds the lock exclusively. The
 * last of the threads to close the circle finds it; the others sleep in
 * 10 ms steps and look again each time they wake.
 *
 * A lock that readers hold has no owner: the chain goes on through each
 * waiting thread whose record of shared locks holds the lock, when the
 * link before waits for it exclusively (readers keep out only writers).
 * A waiting thread's record stays as it is for the whole wait, so the
 * waiter copies it into its slot as it enters (a look never reads memory
 * of a thread that may have ended), and the copy read between two equal
 * counts is the one the thread holds by. Those branches make the look a
 * search, bounded in depth (DL_CHAIN) and in the links it visits
 * (DL_VISITS).
 * The table is never freed, so a look at a slot another thread just left
 * reads memory that is still there; a Shared value's header may be freed
 * by the time a link is read, but the allocator keeps its memory, and
 * the second look catches what changed. */
#define DL_SLOTS 1024
#define DL_CHAIN 16
#define DL_VISITS 256
typedef struct DlSlot {
  u64 id;    /* the waiting thread, 0 when the slot is free */
  u64 seq;   /* odd while the thread waits */
  u64 want;  /* the SharedHeader it waits for, plus 1 for an exclusive wait */
  u64 fp;    /* its frame pointer where it waits */
  RdHeld reads; /* a copy of its record of shared locks */
} DlSlot;
static DlSlot dl_slots[DL_SLOTS];
static u64 dl_top; /* the slots ever taken: the looks stop there */

static DlSlot *dl_enter(u64 me, SharedHeader *h, i64 excl, const RdHeld *reads, u64 fp) {
  for (u64 i = 0; i < DL_SLOTS; i++) {
    DlSlot *d = &dl_slots[i];
    u64 z = 0;
    if (__atomic_load_n(&d->id, __ATOMIC_RELAXED) != 0 ||
        !__atomic_compare_exchange_n(&d->id, &z, me, 0, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
      continue;
    u64 top = __atomic_load_n(&dl_top, __ATOMIC_RELAXED);
    while (top < i + 1 && !__atomic_compare_exchange_n(&dl_top, &top, i + 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    }
    __atomic_store_n(&d->want, (u64)h | (excl != 0), __ATOMIC_RELAXED);
    __atomic_store_n(&d->fp, fp, __ATOMIC_RELAXED);
    u64 nr = reads ? __atomic_load_n(&reads->n, __ATOMIC_RELAXED) : 0;
    for (u64 k = 0; k < nr; k++) __atomic_store_n(&d->reads.h[k], reads->h[k], __ATOMIC_RELAXED);
    __atomic_store_n(&d->reads.n, nr, __ATOMIC_RELAXED);
    __atomic_fetch_add(&d->seq, 1, __ATOMIC_SEQ_CST);
    return d;
  }
  return 0; /* a full table only leaves this wait unchecked */
}

static void dl_leave(DlSlot *d) {
  if (!d) return;
  __atomic_fetch_add(&d->seq, 1, __ATOMIC_SEQ_CST);
  __atomic_store_n(&d->id, 0, __ATOMIC_SEQ_CST);
}

/* One link of a chain: the lock, its holder (its owner, or a thread that
 * reads it), and the holder's wait. */
typedef struct DlLink {
  SharedHeader *h;
  u64 owner; /* 0 for a reader */
  DlSlot *slot;
  u64 id, seq, want;
} DlLink;

/* Reads slot d's wait when a thread waits in it: its identity, count and
 * lock, all of one wait; with h, only when the thread reads h. */
static int dl_read(DlSlot *d, u64 *id, u64 *seq, u64 *want, SharedHeader *h) {
  u64 i = __atomic_load_n(&d->id, __ATOMIC_SEQ_CST);
  if (i == 0) return 0;
  u64 q = __atomic_load_n(&d->seq, __ATOMIC_SEQ_CST);
  if (!(q & 1)) return 0;
  u64 w = __atomic_load_n(&d->want, __ATOMIC_SEQ_CST);
  int reads = h ? rd_in(&d->reads, h) : 1;
  if (__atomic_load_n(&d->id, __ATOMIC_SEQ_CST) != i || __atomic_load_n(&d->seq, __ATOMIC_SEQ_CST) != q) return 0;
  *id = i;
  *seq = q;
  *want = w;
  return reads;
}

/* The wait of thread `id`, 0 when it does not wait. */
static DlSlot *dl_find(u64 id, u64 *seq, u64 *want) {
  u64 top = __atomic_load_n(&dl_top, __ATOMIC_SEQ_CST);
  for (u64 i = 0; i < top; i++) {
    DlSlot *d = &dl_slots[i];
    u64 got;
    if (__atomic_load_n(&d->id, __ATOMIC_SEQ_CST) != id || !dl_read(d, &got, seq, want, 0) || got != id) continue;
    return d;
  }
  return 0;
}

static int dl_same(const DlLink *k) {
  return (k->owner == 0 || __atomic_load_n(&k->h->owner, __ATOMIC_SEQ_CST) == k->owner) &&
         __atomic_load_n(&k->slot->seq, __ATOMIC_SEQ_CST) == k->seq &&
         __atomic_load_n(&k->slot->id, __ATOMIC_SEQ_CST) == k->id &&
         __atomic_load_n(&k->slot->want, __ATOMIC_SEQ_CST) == k->want;
}

/* Follows the holders of cur, which the wait before (the caller's own for
 * the first link) wants exclusively when excl is set, from link n on; the
 * length of a chain that comes back to `me`, 0 when none does. */
static i64 dl_follow(u64 me, const RdHeld *mine, SharedHeader *cur, u64 excl, DlLink *chain, i64 n, i64 *visits) {
  if (--*visits < 0) return 0;
  u64 o = __atomic_load_n(&cur->owner, __ATOMIC_SEQ_CST);
  if (o == me) return n;
  if (n == DL_CHAIN) return 0;
  DlLink *k = &chain[n];
  k->h = cur;
  if (o != 0) {
    k->slot = dl_find(o, &k->seq, &k->want);
    if (!k->slot) return 0;
    k->owner = k->id = o;
    return dl_follow(me, mine, (SharedHeader *)(k->want & ~(u64)1), k->want & 1, chain, n + 1, visits);
  }
  if (!excl) return 0;
  if (rd_in(mine, cur)) return n;
  u64 top = __atomic_load_n(&dl_top, __ATOMIC_SEQ_CST);
  for (u64 i = 0; i < top; i++) {
    DlSlot *d = &dl_slots[i];
    u64 id;
    if (!dl_read(d, &id, &k->seq, &k->want, cur) || id == me) continue;
    k->slot = d;
    k->owner = 0;
    k->id = id;
    i64 m = dl_follow(me, mine, (SharedHeader *)(k->want & ~(u64)1), k->want & 1, chain, n + 1, visits);
    if (m) return m;
    if (*visits < 0) return 0;
  }
  return 0;
}

/* The frames of the other threads of a deadlock that the waiter `me` on h
 * closes, in the order of the chain; their number, 0 when there is none. */
static i64 dl_cycle(u64 me, const RdHeld *mine, SharedHeader *h, i64 excl, u64 *fps) {
  DlLink chain[DL_CHAIN];
  i64 visits = DL_VISITS;
  i64 n = dl_follow(me, mine, h, excl != 0, chain, 0, &visits);
  if (n == 0) return 0;
  for (i64 i = 0; i < n; i++)
    if (!dl_same(&chain[i])) return 0;
  for (i64 i = 0; i < n; i++) fps[i] = __atomic_load_n(&chain[i].slot->fp, __ATOMIC_SEQ_CST);
  return n;
}

static RT_NOINLINE RT_NORETURN void dl_trap(const u64 *fps, i64 n) {
  rt_trap_also(SH_DEADLOCK, (u64)__builtin_frame_address(0), (u64)__builtin_return_address(0) - 1, fps, n);
}

/* One attempt: an exclusive lock takes a free word; a shared one adds a
 * reader while no writer holds the word (retrying while only the count
 * moves). */
static int sh_try(SharedHeader *h, i64 excl, u64 me) {
  i64 b = __atomic_load_n(&h->borrow, __ATOMIC_SEQ_CST);
  if (excl) {
    if (b != 0 || !__atomic_compare_exchange_n(&h->borrow, &b, -1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return 0;
    __atomic_store_n(&h->owner, me, __ATOMIC_RELAXED);
    return 1;
  }
  while (b >= 0)
    if (__atomic_compare_exchange_n(&h->borrow, &b, b + 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return 1;
  return 0;
}

/* A lock that found the word busy: a short spin, then sleeps. */
static RT_NOINLINE void sh_lock_wait(SharedHeader *h, i64 excl, u64 me) {
  /* The owner word holds this thread only while it holds the lock
   * exclusively: it cannot come to while this thread waits. Nor can the
   * thread's own shared holds change while it waits; an exclusive lock
   * of a cell it reads would wait for itself. */
  if (__atomic_load_n(&h->owner, __ATOMIC_RELAXED) == me) rt_trap(SH_RELOCK);
  int foreign;
  const RdHeld *mine = rd_mine(me, 0, &foreign);
  if (excl && rd_in(mine, h)) rt_trap(SH_RELOCK);
  for (int n = 0; n < SH_SPINS; n++) {
    rt_spin_hint();
    if (sh_try(h, excl, me)) return;
  }
  ShLine *l = rt_sh_line(h);
  int i = sh_register(l, h);
  u32 *f = sh_flag(l, i);
  DlSlot *d = dl_enter(me, h, excl, mine, (u64)__builtin_frame_address(0));
  for (;;) {
    if (!__atomic_load_n(f, __ATOMIC_SEQ_CST)) {
      __atomic_store_n(f, 1, __ATOMIC_SEQ_CST);
      sh_fence();
    }
    if (sh_try(h, excl, me)) break;
    u64 fps[DL_CHAIN];
    i64 n = d ? dl_cycle(me, mine, h, excl, fps) : 0;
    if (n) dl_trap(fps, n);
    sys_futex_wait(f, 1, SH_SLEEP_NS);
  }
  dl_leave(d);
  if (!excl) sh_pass_on(l, h, i);
  sh_unregister(l, i);
}

u64 rt_sh_lock(u64 v, i64 excl) {
  SharedHeader *h = SH_HEAD(v);
  u64 me = rt_self_id();
  if (!sh_try(h, excl, me)) sh_lock_wait(h, excl, me);
  if (!excl) rd_add(me, h);
  return v;
}

void rt_sh_unlock(u64 v, i64 excl) {
  SharedHeader *h = SH_HEAD(v);
  if (!excl) rd_drop(0, h);
  if (excl) {
    __atomic_store_n(&h->owner, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&h->borrow, 0, __ATOMIC_SEQ_CST);
    sh_wake(h);
  } else if (__atomic_fetch_sub(&h->borrow, 1, __ATOMIC_SEQ_CST) == 1) {
    sh_wake(h);
  }
}

/* The rest of compiled code's exclusive unlock, which has cleared the
 * owner and freed the word with a read-modify-write (a full barrier on
 * both targets, an emulated one included) and found waiters counted. */
void rt_sh_unlock_wake(u64 v) { sh_wake(SH_HEAD(v)); }

i64 rt_sh_busy(u64 v, i64 excl) {
  i64 b = __atomic_load_n(&SH_HEAD(v)->borrow, __ATOMIC_ACQUIRE);
  return excl ? b != 0 : b < 0;
}

void rt_sh_lock2(u64 a, i64 fa, u64 b, i64 fb) {
  if (a == b) {
    rt_sh_lock(a, fa | fb);
    return;
  }
  if (a < b) {
    rt_sh_lock(a, fa);
    rt_sh_lock(b, fb);
  } else {
    rt_sh_lock(b, fb);
    rt_sh_lock(a, fa);
  }
}

void rt_sh_unlock2(u64 a, i64 fa, u64 b, i64 fb) {
  if (a == b) {
    rt_sh_unlock(a, fa | fb);
    return;
  }
  rt_sh_unlock(a, fa);
  rt_sh_unlock(b, fb);
}

/* ---- Waits on words ---------------------------------------------------- */

i64 rt_wait_word(u64 *word, i64 expected) {
  i64 tries = 0;
  for (;;) {
    if ((i64)__atomic_load_n(word, __ATOMIC_ACQUIRE) != expected) return 0;
    if (rt_cancel_point()) return 1;
    if (++tries <= 64) rt_spin_hint();
    else sys_futex_wait(word, (i64)(u32)expected, 1000000);
  }
}

i64 rt_wake_word(u64 *word) { return sys_futex_wake(word, 2147483647); }
