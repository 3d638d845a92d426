/* The allocator: blocks without headers, served by size class from free
 * lists and bump regions (small) or from merged free pieces in bins (big).
 * Single-threaded until rt_threads_begin; then one heap lock plus a cache
 * of small blocks per runtime thread. */
#include "rt.h"

#define SYS_HEAP_CHUNK 67108864ull
/* No system maps more than 2^47 bytes for one block: a larger request (a
 * negative size read as unsigned among them) can only fail, and its class
 * or chunk length would wrap. */
#define RT_ALLOC_MAX (1ull << 47)

u64 rt_free_small[257];
u64 rt_heap_ptr, rt_heap_end, rt_big_ptr, rt_big_end;
u64 rt_free_big[40];
u64 *rt_ht_tab;
u64 rt_ht_mask, rt_ht_count;
u64 rt_stat_bytes, rt_stat_count, rt_stat_freed, rt_stat_heap;
u64 rt_threaded;
u32 rt_heap_lk;
ThreadCache *rt_tc_list;
u64 rt_prof_on;
const char *rt_heap_msg;
u64 rt_heap_cap;

/* The runtime's thread routines (the scheduler's): a thread whose W_ENTRY
 * is one of them has a cache. */

u64 rt_size_class(u64 s) {
  if (s == 0) return 0;
  u64 c = (s + 15) & ~(u64)15;
  if (c <= 256) return c;
  if (c <= 512) return (c + 63) & ~(u64)63;
  if (c <= 1024) return (c + 127) & ~(u64)127;
  if (c <= 2048) return (c + 255) & ~(u64)255;
  if (c <= 4096) return (c + 511) & ~(u64)511;
  return c;
}

RT_NORETURN void rt_heap_over(void) { rt_trap(rt_heap_msg ? rt_heap_msg : "out of memory"); }

/* ---- The heap lock ---------------------------------------------------- */

void rt_heap_lock(void) { rt_mutex_lock(&rt_heap_lk); }

void rt_heap_unlock(void) { rt_mutex_unlock(&rt_heap_lk); }

/* ---- Memory helpers ---------------------------------------------------- */

void *rt_zero(void *p, i64 n) {
  u64 *w = (u64 *)p;
  while (n >= 32) {
    w[0] = w[1] = w[2] = w[3] = 0;
    w += 4;
    n -= 32;
  }
  if (n >= 16) w[0] = w[1] = 0;
  return p;
}

void rt_bzero(void *p, i64 n) {
  u8 *b = (u8 *)p;
  while (n >= 8) {
    u64 z = 0;
    __builtin_memcpy(b, &z, 8);
    b += 8;
    n -= 8;
  }
  while (n-- > 0) *b++ = 0;
}

void *rt_memcpy(void *dst, const void *src, i64 n) {
  u8 *d = (u8 *)dst;
  const u8 *s = (const u8 *)src;
  while (n >= 16) {
    u64 a, b;
    __builtin_memcpy(&a, s, 8);
    __builtin_memcpy(&b, s + 8, 8);
    __builtin_memcpy(d, &a, 8);
    __builtin_memcpy(d + 8, &b, 8);
    d += 16;
    s += 16;
    n -= 16;
  }
  while (n-- > 0) *d++ = *s++;
  return dst;
}

/* ---- The free pieces' map ---------------------------------------------- */

static u64 ht_home(u64 k) { return ((k * 0x7F4A7C159E3779B9ull) >> 32) & rt_ht_mask; }

static u64 *rt_ht_slot(u64 k) {
  if (!rt_ht_tab) return 0;
  for (u64 i = ht_home(k);; i = (i + 1) & rt_ht_mask) {
    if (rt_ht_tab[2 * i] == k) return &rt_ht_tab[2 * i];
    if (rt_ht_tab[2 * i] == 0) return 0;
  }
}

static u64 rt_ht_get(u64 k) {
  u64 *s = rt_ht_slot(k);
  return s ? s[1] : 0;
}

static void ht_insert(u64 k, u64 v) {
  for (u64 i = ht_home(k);; i = (i + 1) & rt_ht_mask) {
    if (rt_ht_tab[2 * i] == k) {
      rt_ht_tab[2 * i + 1] = v;
      return;
    }
    if (rt_ht_tab[2 * i] == 0) {
      rt_ht_tab[2 * i] = k;
      rt_ht_tab[2 * i + 1] = v;
      rt_ht_count++;
      return;
    }
  }
}

static void rt_ht_grow(void) {
  u64 oldcap = rt_ht_tab ? rt_ht_mask + 1 : 0;
  u64 cap = oldcap ? oldcap * 2 : 1024;
  u64 *old = rt_ht_tab;
  u64 *t = (u64 *)sys_alloc((i64)(cap * 16));
  if (!t) rt_trap("out of memory");
  rt_ht_tab = t;
  rt_ht_mask = cap - 1;
  rt_ht_count = 0;
  for (u64 i = 0; i < oldcap; i++)
    if (old[2 * i]) ht_insert(old[2 * i], old[2 * i + 1]);
  if (old) sys_free(old, (i64)(oldcap * 16));
}

static void rt_ht_put(u64 k, u64 v) {
  if (!rt_ht_tab || 2 * (rt_ht_count + 1) > rt_ht_mask + 1) rt_ht_grow();
  ht_insert(k, v);
}

static void rt_ht_del(u64 k) {
  if (!rt_ht_tab) return;
  u64 i = ht_home(k);
  for (;; i = (i + 1) & rt_ht_mask) {
    if (rt_ht_tab[2 * i] == 0) return;
    if (rt_ht_tab[2 * i] == k) break;
  }
  rt_ht_count--;
  u64 hole = i;
  for (u64 j = (hole + 1) & rt_ht_mask; rt_ht_tab[2 * j]; j = (j + 1) & rt_ht_mask) {
    u64 h = ht_home(rt_ht_tab[2 * j]);
    /* Leave the entry when its home lies cyclically in (hole, j]. */
    int between = hole <= j ? (h > hole && h <= j) : (h > hole || h <= j);
    if (between) continue;
    rt_ht_tab[2 * hole] = rt_ht_tab[2 * j];
    rt_ht_tab[2 * hole + 1] = rt_ht_tab[2 * j + 1];
    hole = j;
  }
  rt_ht_tab[2 * hole] = 0;
  rt_ht_tab[2 * hole + 1] = 0;
}

/* ---- Free pieces and bins ---------------------------------------------- */

static int bin_of(u64 z) {
  int b = 63 - __builtin_clzll(z) - 12;
  if (b < 0) b = 0;
  if (b > 39) b = 39;
  return b;
}

static void rt_bin_push(u64 p, u64 z) {
  u64 *h = (u64 *)p;
  int b = bin_of(z);
  h[0] = rt_free_big[b];
  h[1] = z;
  h[2] = 0;
  if (h[0]) ((u64 *)h[0])[2] = p;
  rt_free_big[b] = p;
}

static void rt_bin_unlink(u64 p, u64 z) {
  u64 *h = (u64 *)p;
  int b = bin_of(z);
  if (h[2]) ((u64 *)h[2])[0] = h[0];
  else rt_free_big[b] = h[0];
  if (h[0]) ((u64 *)h[0])[2] = h[2];
}

static void rt_piece_add(u64 p, u64 z) {
  rt_ht_put(p, z);
  rt_ht_put(p + z + 8, p);
  if (z > 4096) rt_bin_push(p, z);
}

static void rt_piece_remove(u64 p, u64 z) {
  rt_ht_del(p);
  rt_ht_del(p + z + 8);
  if (z > 4096) rt_bin_unlink(p, z);
}

/* ---- Bump regions ------------------------------------------------------ */

/* The bump pointers change under the heap lock, but rt_heap_extend's first
 * look reads them without it: every store is an atomic one (a plain store
 * on both instruction sets). */
static void bump_set(u64 *ptr, u64 v) { __atomic_store_n(ptr, v, __ATOMIC_RELAXED); }

static u64 rt_alloc_fresh(u64 c) {
  if (c > RT_ALLOC_MAX) rt_trap("out of memory"); /* 4 * c below must not wrap */
  int big = c > 4096;
  u64 *ptr = big ? &rt_big_ptr : &rt_heap_ptr;
  u64 *end = big ? &rt_big_end : &rt_heap_end;
  for (;;) {
    if (*ptr && *end - *ptr >= c) {
      u64 p = *ptr;
      bump_set(ptr, p + c);
      rt_stat_heap += c;
      return p;
    }
    if (*ptr && *end != *ptr) {
      u64 left = *end - *ptr;
      rt_stat_heap += left;
      rt_piece_add(*ptr, left);
      *end = *ptr;
    }
    u64 len = c <= SYS_HEAP_CHUNK ? SYS_HEAP_CHUNK : ((4 * c + 65535) & ~(u64)65535);
    u64 m = (u64)sys_alloc((i64)len);
    if (!m) rt_trap("out of memory");
    bump_set(ptr, m);
    *end = m + len;
  }
}

static u64 rt_big_take(u64 c) {
  int b = bin_of(c);
  u64 p = 0;
  for (u64 q = rt_free_big[b]; q; q = ((u64 *)q)[0])
    if (((u64 *)q)[1] >= c) {
      p = q;
      break;
    }
  for (int k = b + 1; !p && k < 40; k++) p = rt_free_big[k];
  if (!p) return 0;
  u64 z = ((u64 *)p)[1];
  rt_piece_remove(p, z);
  if (z > c) rt_piece_add(p + c, z - c);
  return p;
}

static u64 rt_alloc_body(u64 c) {
  if (c > 4096) {
    u64 p = rt_big_take(c);
    return p ? p : rt_alloc_fresh(c);
  }
  u64 i = c / 16;
  if (rt_free_small[i]) {
    u64 p = rt_free_small[i];
    rt_free_small[i] = *(u64 *)p;
    return p;
  }
  for (u64 k = 1; k <= 16 && c + 16 * k <= 4096; k++) {
    u64 j = i + k;
    if (rt_free_small[j]) {
      u64 p = rt_free_small[j];
      rt_free_small[j] = *(u64 *)p;
      u64 rest = p + c;
      *(u64 *)rest = rt_free_small[k];
      rt_free_small[k] = rest;
      return p;
    }
  }
  return rt_alloc_fresh(c);
}

static void *rt_alloc_st(u64 c) {
  rt_stat_bytes += c;
  rt_stat_count++;
  u64 p = rt_alloc_body(c);
  rt_bzero((void *)p, (i64)c);
  return (void *)p;
}

/* ---- Freeing ----------------------------------------------------------- */

static void rt_big_free(u64 p, u64 c) {
  u64 start = rt_ht_get(p + 8);
  if (start) {
    u64 z = rt_ht_get(start);
    rt_piece_remove(start, z);
    c += z;
    p = start;
  }
  u64 z = rt_ht_get(p + c);
  if (z) {
    rt_piece_remove(p + c, z);
    c += z;
  }
  if (p + c == rt_big_ptr && c <= 1048576) {
    bump_set(&rt_big_ptr, p);
    rt_stat_heap -= c;
    rt_bzero((void *)p, (i64)c);
    return;
  }
  rt_piece_add(p, c);
}

static void rt_free_st(u64 p, u64 c) {
  rt_stat_freed += c;
  if (c > 4096) {
    rt_big_free(p, c);
    return;
  }
  if (p + c == rt_heap_ptr) {
    bump_set(&rt_heap_ptr, p);
    rt_stat_heap -= c;
    rt_bzero((void *)p, (i64)c);
    return;
  }
  *(u64 *)p = rt_free_small[c / 16];
  rt_free_small[c / 16] = p;
}

/* ---- Thread caches ----------------------------------------------------- */

/* A cache's counters change only on its own thread, but the statistics read
 * every thread's (rt_tc_sum): the owner stores them atomically. */
static void tc_count(u64 *counter, u64 n) { __atomic_store_n(counter, *counter + n, __ATOMIC_RELAXED); }

static ThreadCache *rt_tc_get(void) {
  Worker *w = (Worker *)sys_tls_get();
  if (!w || !w->entry) return 0;
  if (w->entry != (u64)&rt_worker_main && w->entry != (u64)&rt_blocking_main &&
      w->entry != (u64)&rt_wloop_main)
    return 0;
  if (!w->heap) {
    rt_heap_lock();
    ThreadCache *tc = (ThreadCache *)rt_alloc_st(rt_size_class(sizeof(ThreadCache)));
    tc->next = rt_tc_list;
    rt_tc_list = tc;
    rt_heap_unlock();
    w->heap = (u64)tc;
  }
  return (ThreadCache *)w->heap;
}

static void *rt_alloc_mt(u64 c) {
  ThreadCache *tc = (rt_prof_on || c == 0 || c > TC_MAX) ? 0 : rt_tc_get();
  if (!tc) {
    rt_heap_lock();
    void *p;
    if (c) {
      p = rt_alloc_st(c);
    } else {
      rt_stat_count++;
      p = (void *)rt_empty_obj;
    }
    rt_heap_unlock();
    return p;
  }
  while (!tc->lists[c / 16].head) {
    rt_heap_lock();
    for (int k = 0; k < TC_BATCH; k++) {
      u64 b = rt_alloc_body(c);
      *(u64 *)b = tc->lists[c / 16].head;
      tc->lists[c / 16].head = b;
    }
    tc->lists[c / 16].n += TC_BATCH;
    rt_heap_unlock();
  }
  u64 p = tc->lists[c / 16].head;
  tc->lists[c / 16].head = *(u64 *)p;
  tc->lists[c / 16].n--;
  tc_count(&tc->bytes, c);
  tc_count(&tc->count, 1);
  rt_bzero((void *)p, (i64)c);
  return (void *)p;
}

static void rt_free_mt(u64 p, u64 c) {
  ThreadCache *tc = (rt_prof_on || c > TC_MAX) ? 0 : rt_tc_get();
  if (!tc) {
    rt_heap_lock();
    rt_free_st(p, c);
    rt_heap_unlock();
    return;
  }
  while (tc->lists[c / 16].n >= TC_CAP) {
    rt_heap_lock();
    for (int k = 0; k < 16; k++) {
      u64 b = tc->lists[c / 16].head;
      tc->lists[c / 16].head = *(u64 *)b;
      *(u64 *)b = rt_free_small[c / 16];
      rt_free_small[c / 16] = b;
    }
    tc->lists[c / 16].n -= 16;
    rt_heap_unlock();
  }
  *(u64 *)p = tc->lists[c / 16].head;
  tc->lists[c / 16].head = p;
  tc->lists[c / 16].n++;
  tc_count(&tc->freed, c);
}

/* ---- The interface ------------------------------------------------------ */

/* An allocation while the memory profiler records: under the heap lock
 * once threads run, so that the profile's table needs no lock of its own. */
static RT_NOINLINE void *rt_alloc_noted(u64 c, u64 r, u64 f) {
  int mt = __atomic_load_n(&rt_threaded, __ATOMIC_RELAXED) != 0;
  if (mt) rt_heap_lock();
  if (rt_prof_on) rt_prof_note(c, r, f);
  void *p;
  if (c) {
    p = rt_alloc_st(c);
  } else {
    rt_stat_count++;
    p = (void *)rt_empty_obj;
  }
  if (mt) rt_heap_unlock();
  return p;
}

void *rt_alloc(i64 n) {
  /* Checked before rounding: a size near 2^64 would round to class 0. */
  if ((u64)n > RT_ALLOC_MAX) rt_trap("out of memory");
  u64 c = rt_size_class((u64)n);
  if (__atomic_load_n(&rt_prof_on, __ATOMIC_RELAXED))
    return rt_alloc_noted(c, (u64)__builtin_return_address(0),
                          ((const u64 *)__builtin_frame_address(0))[0]);
  if (__atomic_load_n(&rt_threaded, __ATOMIC_RELAXED)) return rt_alloc_mt(c);
  /* A request of 0 bytes counts as an allocation and gets an address at
   * which no byte may be used. */
  if (c == 0) {
    rt_stat_count++;
    return (void *)rt_empty_obj;
  }
  return rt_alloc_st(c);
}

void *rt_alloc_raw(i64 n) {
  u64 c = rt_size_class((u64)n);
  if (rt_threaded || rt_prof_on || c == 0) return rt_alloc(n);
  rt_stat_bytes += c;
  rt_stat_count++;
  return (void *)rt_alloc_body(c);
}

void rt_free(void *p, i64 n) {
  u64 c = rt_size_class((u64)n);
  if (!p || c == 0) return;
  if (rt_threaded) {
    rt_free_mt((u64)p, c);
    return;
  }
  rt_free_st((u64)p, c);
}

static i64 rt_big_more(u64 need) {
  if (need > RT_ALLOC_MAX) rt_trap("out of memory");
  u64 len = (need + 65535) & ~(u64)65535;
  if (len < SYS_HEAP_CHUNK) len = SYS_HEAP_CHUNK;
  if (!sys_alloc_at((void *)rt_big_end, (i64)len)) return 0;
  rt_big_end += len;
  return 1;
}

static i64 rt_heap_extend_st(u64 p, i64 old_size, i64 new_size) {
  if (!p || old_size == 0) return 0;
  u64 oc = rt_size_class((u64)old_size), nc = rt_size_class((u64)new_size);
  if (nc <= oc) return 1;
  u64 end = p + oc, nend = p + nc;
  int big;
  if (end == rt_big_ptr) big = 1;
  else if (end == rt_heap_ptr && nc <= 4096 && !rt_free_small[nc / 16]) big = 0;
  else return 0;
  for (;;) {
    u64 *ptr = big ? &rt_big_ptr : &rt_heap_ptr;
    u64 rend = big ? rt_big_end : rt_heap_end;
    if (rend >= nend) {
      bump_set(ptr, nend);
      rt_stat_heap += nc - oc;
      rt_stat_bytes += nc - oc;
      return 1;
    }
    if (!big || !rt_big_more(nend - rend)) return 0;
  }
}

i64 rt_heap_extend(void *p, i64 old_size, i64 new_size) {
  /* As in rt_alloc: a size no system can map (a negative one among them)
   * traps before its class wraps (-1 rounded to class 0 and "fitted"). */
  if ((u64)old_size > RT_ALLOC_MAX || (u64)new_size > RT_ALLOC_MAX) rt_trap("out of memory");
  if (rt_threaded) {
    u64 oc = rt_size_class((u64)old_size), nc = rt_size_class((u64)new_size);
    if (nc <= oc) return 1;
    u64 end = (u64)p + oc;
    /* The unlocked first look, repeated under the lock. */
    if (end != __atomic_load_n(&rt_big_ptr, __ATOMIC_RELAXED) &&
        end != __atomic_load_n(&rt_heap_ptr, __ATOMIC_RELAXED))
      return 0;
    rt_heap_lock();
    i64 r = rt_heap_extend_st((u64)p, old_size, new_size);
    rt_heap_unlock();
    return r;
  }
  return rt_heap_extend_st((u64)p, old_size, new_size);
}
