/* Shared values, weak references and sealed values: the counts in front of
 * the payload, the run-time borrow check, the reader-writer lock on the
 * borrow word, and waits on memory words. Counts are plain until the
 * runtime starts its first thread, atomic from then on. */
#include "rt.h"

static int sh_mt(void) { return __atomic_load_n(&rt_threaded, __ATOMIC_RELAXED) != 0; }

static const char SH_CONFLICT[] = "simultaneous access: a Shared value written (or borrowed) while it is borrowed";
static const char SH_RELOCK[] =
    "simultaneous access: a locked Shared value locked again by the statement holding it (a deadlock)";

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

/* A lock that stays busy past a short spin sleeps on the low half of its
 * borrow word (the half that changes with every change of the word on a
 * little-endian machine). The sleepers are counted per bucket of this table
 * rather than in the word, whose values the borrow checks read; an unlock
 * that frees the word wakes one sleeper when its bucket counts any (two
 * locks sharing a bucket cost a wake-up that finds no sleeper). */
#define SH_SPINS 40
#define SH_BUCKETS 64
static u32 sh_sleepers[SH_BUCKETS];

static u32 *sh_bucket(SharedHeader *h) {
  return &sh_sleepers[(((u64)h >> 4) * 0x9E3779B97F4A7C15ull) >> 58];
}

/* Sleeps while the borrow word still holds b. The count is raised before
 * the word is read again and the unlock frees the word before it reads the
 * count (both sequentially consistent): either the unlock sees the sleeper
 * or the sleeper sees the word freed. */
static void sh_sleep(SharedHeader *h, i64 b) {
  u32 *n = sh_bucket(h);
  __atomic_fetch_add(n, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&h->borrow, __ATOMIC_SEQ_CST) == b) sys_futex_wait(&h->borrow, (i64)(u32)b, -1);
  __atomic_fetch_sub(n, 1, __ATOMIC_SEQ_CST);
}

static void sh_wake(SharedHeader *h) {
  if (__atomic_load_n(sh_bucket(h), __ATOMIC_SEQ_CST)) sys_futex_wake(&h->borrow, 1);
}

u64 rt_sh_lock(u64 v, i64 excl) {
  SharedHeader *h = SH_HEAD(v);
  u64 me = rt_self_id();
  i64 tries = 0;
  for (;;) {
    i64 b = __atomic_load_n(&h->borrow, __ATOMIC_SEQ_CST);
    if (excl) {
      if (b == 0 &&
          __atomic_compare_exchange_n(&h->borrow, &b, -1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        __atomic_store_n(&h->owner, me, __ATOMIC_RELAXED);
        return v;
      }
    } else if (b >= 0) {
      if (__atomic_compare_exchange_n(&h->borrow, &b, b + 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        /* A reader that slept passes the wake-up on: other readers asleep
         * on the same word may share the lock with it. */
        if (tries > SH_SPINS) sh_wake(h);
        return v;
      }
      continue;
    }
    if (__atomic_load_n(&h->owner, __ATOMIC_RELAXED) == me) rt_trap(SH_RELOCK);
    if (++tries <= SH_SPINS) rt_spin_hint();
    else sh_sleep(h, b);
  }
}

void rt_sh_unlock(u64 v, i64 excl) {
  SharedHeader *h = SH_HEAD(v);
  if (excl) {
    __atomic_store_n(&h->owner, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&h->borrow, 0, __ATOMIC_SEQ_CST);
    sh_wake(h);
  } else if (__atomic_fetch_sub(&h->borrow, 1, __ATOMIC_SEQ_CST) == 1) {
    sh_wake(h);
  }
}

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
