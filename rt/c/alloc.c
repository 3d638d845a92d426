/* The allocator: blocks without headers, served by size class from free
 * lists and bump regions (small) or from merged free pieces in bins (big).
 * Single-threaded until rt_threads_begin, on the first heap; then each heap
 * has its lock, and each runtime thread a cache of small blocks and a heap
 * of its own behind it (shared only when threads outnumber the heaps). */
#include "rt.h"

#define SYS_HEAP_CHUNK 67108864ull
/* No system maps more than 2^47 bytes for one block: a larger request (a
 * negative size read as unsigned among them) can only fail, and its class
 * or chunk length would wrap. */
#define RT_ALLOC_MAX (1ull << 47)

Heap rt_heaps[RT_HEAPS];
u64 rt_threaded;
/* Caches made so far: the next one's heap is the one after the last's. */
u64 rt_tc_made;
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

/* ---- The heap locks --------------------------------------------------- */

/* The first heap's: the statistics and the memory profiler take it. */
void rt_heap_lock(void) { rt_mutex_lock(&rt_heaps[0].lk); }

void rt_heap_unlock(void) { rt_mutex_unlock(&rt_heaps[0].lk); }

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

/* n elements of w bytes (1 or 8) from p all set to v, a word at a time:
 * what a loop storing one value into each element of a run comes to. */
void rt_fill(void *p, i64 v, i64 n, i64 w) {
  u8 *b = (u8 *)p;
  u64 x = w == 1 ? (u64)(u8)v * 0x0101010101010101ULL : (u64)v;
  i64 bytes = w == 1 ? n : n * 8;
  while (bytes >= 8) {
    __builtin_memcpy(b, &x, 8);
    b += 8;
    bytes -= 8;
  }
  while (bytes-- > 0) *b++ = (u8)x;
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
  /* Below 16 bytes: two words that overlap (of eight, or of four), or
   * the first, middle and last byte, every load before the stores. */
  if (n >= 8) {
    u64 a, b;
    __builtin_memcpy(&a, s, 8);
    __builtin_memcpy(&b, s + n - 8, 8);
    __builtin_memcpy(d, &a, 8);
    __builtin_memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    u32 a, b;
    __builtin_memcpy(&a, s, 4);
    __builtin_memcpy(&b, s + n - 4, 4);
    __builtin_memcpy(d, &a, 4);
    __builtin_memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    const u8 a = s[0], m = s[n >> 1], z = s[n - 1];
    d[0] = a;
    d[n >> 1] = m;
    d[n - 1] = z;
  }
  return dst;
}

/* ---- The free pieces' map ---------------------------------------------- */

static u64 ht_home(const Heap *hp, u64 k) { return ((k * 0x7F4A7C159E3779B9ull) >> 32) & hp->ht_mask; }

static u64 *rt_ht_slot(Heap *hp, u64 k) {
  u64 *t = hp->ht_tab;
  if (!t) return 0;
  for (u64 i = ht_home(hp, k);; i = (i + 1) & hp->ht_mask) {
    if (t[2 * i] == k) return &t[2 * i];
    if (t[2 * i] == 0) return 0;
  }
}

static u64 rt_ht_get(Heap *hp, u64 k) {
  u64 *s = rt_ht_slot(hp, k);
  return s ? s[1] : 0;
}

static void ht_insert(Heap *hp, u64 k, u64 v) {
  u64 *t = hp->ht_tab;
  for (u64 i = ht_home(hp, k);; i = (i + 1) & hp->ht_mask) {
    if (t[2 * i] == k) {
      t[2 * i + 1] = v;
      return;
    }
    if (t[2 * i] == 0) {
      t[2 * i] = k;
      t[2 * i + 1] = v;
      hp->ht_count++;
      return;
    }
  }
}

static void rt_ht_grow(Heap *hp) {
  u64 oldcap = hp->ht_tab ? hp->ht_mask + 1 : 0;
  u64 cap = oldcap ? oldcap * 2 : 1024;
  u64 *old = hp->ht_tab;
  u64 *t = (u64 *)sys_alloc((i64)(cap * 16));
  if (!t) rt_trap("out of memory");
  hp->ht_tab = t;
  hp->ht_mask = cap - 1;
  hp->ht_count = 0;
  for (u64 i = 0; i < oldcap; i++)
    if (old[2 * i]) ht_insert(hp, old[2 * i], old[2 * i + 1]);
  if (old) sys_free(old, (i64)(oldcap * 16));
}

static void rt_ht_put(Heap *hp, u64 k, u64 v) {
  if (!hp->ht_tab || 2 * (hp->ht_count + 1) > hp->ht_mask + 1) rt_ht_grow(hp);
  ht_insert(hp, k, v);
}

static void rt_ht_del(Heap *hp, u64 k) {
  u64 *t = hp->ht_tab;
  if (!t) return;
  u64 mask = hp->ht_mask, i = ht_home(hp, k);
  for (;; i = (i + 1) & mask) {
    if (t[2 * i] == 0) return;
    if (t[2 * i] == k) break;
  }
  hp->ht_count--;
  u64 hole = i;
  for (u64 j = (hole + 1) & mask; t[2 * j]; j = (j + 1) & mask) {
    u64 h = ht_home(hp, t[2 * j]);
    /* Leave the entry when its home lies cyclically in (hole, j]. */
    int between = hole <= j ? (h > hole && h <= j) : (h > hole || h <= j);
    if (between) continue;
    t[2 * hole] = t[2 * j];
    t[2 * hole + 1] = t[2 * j + 1];
    hole = j;
  }
  t[2 * hole] = 0;
  t[2 * hole + 1] = 0;
}

/* ---- Free pieces and bins ---------------------------------------------- */

static int bin_of(u64 z) {
  int b = 63 - __builtin_clzll(z) - 12;
  if (b < 0) b = 0;
  if (b > 39) b = 39;
  return b;
}

static void rt_bin_push(Heap *hp, u64 p, u64 z) {
  u64 *h = (u64 *)p;
  int b = bin_of(z);
  h[0] = hp->free_big[b];
  h[1] = z;
  h[2] = 0;
  if (h[0]) ((u64 *)h[0])[2] = p;
  hp->free_big[b] = p;
}

static void rt_bin_unlink(Heap *hp, u64 p, u64 z) {
  u64 *h = (u64 *)p;
  int b = bin_of(z);
  if (h[2]) ((u64 *)h[2])[0] = h[0];
  else hp->free_big[b] = h[0];
  if (h[0]) ((u64 *)h[0])[2] = h[2];
}

static void rt_piece_add(Heap *hp, u64 p, u64 z) {
  rt_ht_put(hp, p, z);
  rt_ht_put(hp, p + z + 8, p);
  if (z > 4096) rt_bin_push(hp, p, z);
}

static void rt_piece_remove(Heap *hp, u64 p, u64 z) {
  rt_ht_del(hp, p);
  rt_ht_del(hp, p + z + 8);
  if (z > 4096) rt_bin_unlink(hp, p, z);
}

/* ---- Counters ---------------------------------------------------------- */

/* A heap's counters change under its lock once threads run, and the
 * statistics add up every heap's, each under its own lock. */
static void heap_count(u64 *counter, u64 n) { *counter += n; }

u64 rt_heaps_stat(i64 kind) {
  int mt = __atomic_load_n(&rt_threaded, __ATOMIC_RELAXED) != 0;
  u64 t = 0;
  for (int k = 0; k < RT_HEAPS; k++) {
    Heap *hp = &rt_heaps[k];
    if (mt) rt_mutex_lock(&hp->lk);
    t += kind == 0 ? hp->stat_bytes : kind == 1 ? hp->stat_count : kind == 3 ? hp->stat_heap : hp->stat_freed;
    if (mt) rt_mutex_unlock(&hp->lk);
  }
  return t;
}

/* ---- Bump regions ------------------------------------------------------ */

/* The bump pointers change under the heap's lock, but rt_heap_extend's
 * first look reads them without it: every store is an atomic one (a plain
 * store on both instruction sets). */
static void bump_set(u64 *ptr, u64 v) { __atomic_store_n(ptr, v, __ATOMIC_RELAXED); }

static u64 rt_alloc_fresh(Heap *hp, u64 c) {
  if (c > RT_ALLOC_MAX) rt_trap("out of memory"); /* the rounding below must not wrap */
  int big = c > 4096;
  u64 *ptr = big ? &hp->big_ptr : &hp->heap_ptr;
  u64 *end = big ? &hp->big_end : &hp->heap_end;
  for (;;) {
    if (*ptr && *end - *ptr >= c) {
      u64 p = *ptr;
      bump_set(ptr, p + c);
      heap_count(&hp->stat_heap, c);
      return p;
    }
    if (*ptr && *end != *ptr) {
      u64 left = *end - *ptr;
      heap_count(&hp->stat_heap, left);
      rt_piece_add(hp, *ptr, left);
      *end = *ptr;
    }
    /* A block of a chunk's size or less opens a chunk, room for more
     * blocks after it; when the system refuses that much, the block alone,
     * which may still fit. A larger block gets what it asks, rounded to
     * 64 KiB: room past it would be paid for in address space, which a
     * limit on it (ulimit -v) makes scarce, and an array whose data
     * grows past it moves to a mapping of its own anyway (rt_arr_grow). */
    u64 len = c <= SYS_HEAP_CHUNK ? SYS_HEAP_CHUNK : ((c + 65535) & ~(u64)65535);
    u64 m = (u64)sys_alloc((i64)len);
    if (!m && len > c) m = (u64)sys_alloc((i64)(len = c));
    if (!m) rt_trap("out of memory");
    bump_set(ptr, m);
    *end = m + len;
  }
}

static u64 rt_big_take(Heap *hp, u64 c) {
  int b = bin_of(c);
  u64 p = 0;
  for (u64 q = hp->free_big[b]; q; q = ((u64 *)q)[0])
    if (((u64 *)q)[1] >= c) {
      p = q;
      break;
    }
  for (int k = b + 1; !p && k < 40; k++) p = hp->free_big[k];
  if (!p) return 0;
  u64 z = ((u64 *)p)[1];
  rt_piece_remove(hp, p, z);
  if (z > c) rt_piece_add(hp, p + c, z - c);
  return p;
}

/* ---- Small blocks ------------------------------------------------------- */

/* A freed small block goes on its class's list, and its class's bit in
 * free_bits is set. A list that runs empty keeps its bit until a search
 * for a larger block finds it empty: the bits are a superset of the
 * classes with blocks, and the search reads them instead of each list. */
static void small_push(Heap *hp, u64 p, u64 i) {
  *(u64 *)p = hp->free_small[i];
  hp->free_small[i] = p;
  hp->free_bits[i >> 6] |= 1ull << (i & 63);
}

/* A block of class c split off the first block of the (up to) 16 larger
 * classes that has one, the rest put on its own class's list; 0 if none. */
static u64 small_split(Heap *hp, u64 c) {
  u64 i = c / 16, last = i + 16 > 256 ? 256 : i + 16;
  for (u64 j = i + 1; j <= last;) {
    u64 w = hp->free_bits[j >> 6] >> (j & 63);
    if (!w) {
      j = (j | 63) + 1;
      continue;
    }
    j += (u64)__builtin_ctzll(w);
    if (j > last) break;
    u64 p = hp->free_small[j];
    if (!p) {
      hp->free_bits[j >> 6] &= ~(1ull << (j & 63));
      j++;
      continue;
    }
    hp->free_small[j] = *(u64 *)p;
    small_push(hp, p + c, j - i);
    return p;
  }
  return 0;
}

/* A block of class c: from its list, split off a larger one, or from the
 * bump region. Blocks from the bump region are zero (the system's fresh
 * pages, and nothing written there since); *dirty says whether this one
 * may hold a former block's bytes. */
static u64 rt_alloc_take(Heap *hp, u64 c, int *dirty) {
  *dirty = 1;
  if (c > 4096) {
    u64 p = rt_big_take(hp, c);
    if (p) return p;
  } else {
    u64 i = c / 16, p = hp->free_small[i];
    if (p) {
      hp->free_small[i] = *(u64 *)p;
      return p;
    }
    if ((p = small_split(hp, c))) return p;
  }
  *dirty = 0;
  return rt_alloc_fresh(hp, c);
}

static u64 rt_alloc_body(Heap *hp, u64 c) {
  int dirty;
  return rt_alloc_take(hp, c, &dirty);
}

/* A small class's block zeroed, 16 bytes a store: c is a multiple of 16
 * and so is p. The most common classes, up to 64 bytes, take two or four
 * stores that may overlap and no loop; a larger one takes its odd 16 bytes
 * first and then 32 a step. */
typedef u64 Pair16 __attribute__((vector_size(16)));
static void zero_class(u64 p, u64 c) {
  Pair16 *w = (Pair16 *)p, *e = (Pair16 *)(p + c), z = {0, 0};
  if (c <= 32) {
    w[0] = z;
    e[-1] = z;
    return;
  }
  if (c <= 64) {
    w[0] = w[1] = z;
    e[-2] = e[-1] = z;
    return;
  }
  if (c & 16) *w++ = z;
  do {
    w[0] = w[1] = z;
    w += 2;
  } while (w < e);
}

/* The list's first block is the common case, kept out of line of the
 * rest so that it needs no frame. */
static RT_NOINLINE u64 rt_alloc_more(Heap *hp, u64 c) {
  int dirty;
  u64 p = rt_alloc_take(hp, c, &dirty);
  if (dirty) rt_bzero((void *)p, (i64)c);
  return p;
}

static void *rt_alloc_st(Heap *hp, u64 c) {
  heap_count(&hp->stat_bytes, c);
  heap_count(&hp->stat_count, 1);
  u64 i = c / 16, p;
  if (c <= 4096 && (p = hp->free_small[i])) {
    hp->free_small[i] = *(u64 *)p;
    zero_class(p, c);
    return (void *)p;
  }
  return (void *)rt_alloc_more(hp, c);
}

/* A request of 0 bytes counts as an allocation and gets an address at
 * which no byte may be used. */
static void *rt_alloc_any(Heap *hp, u64 c) {
  if (c) return rt_alloc_st(hp, c);
  heap_count(&hp->stat_count, 1);
  return (void *)rt_empty_obj;
}

/* ---- Freeing ----------------------------------------------------------- */

static void rt_big_free(Heap *hp, u64 p, u64 c) {
  u64 start = rt_ht_get(hp, p + 8);
  if (start) {
    u64 z = rt_ht_get(hp, start);
    rt_piece_remove(hp, start, z);
    c += z;
    p = start;
  }
  u64 z = rt_ht_get(hp, p + c);
  if (z) {
    rt_piece_remove(hp, p + c, z);
    c += z;
  }
  if (p + c == hp->big_ptr && c <= 1048576) {
    bump_set(&hp->big_ptr, p);
    heap_count(&hp->stat_heap, -c);
    rt_bzero((void *)p, (i64)c);
    return;
  }
  rt_piece_add(hp, p, c);
}

static void rt_free_st(Heap *hp, u64 p, u64 c) {
  heap_count(&hp->stat_freed, c);
  if (c > 4096) {
    rt_big_free(hp, p, c);
    return;
  }
  small_push(hp, p, c / 16);
}

/* ---- Thread caches ----------------------------------------------------- */

/* A cache's counts change only on its own thread, but the statistics read
 * every thread's (rt_tc_sum): the owner stores them atomically. */
static void tc_count(u64 *counter, u64 n) { __atomic_store_n(counter, *counter + n, __ATOMIC_RELAXED); }

/* Caches of threads that ended, for the next threads to take (a
 * std::workers call starts new threads each time). A cache beyond the
 * table's room stays with its ended thread. */
#define TC_SPARE_MAX 1024
static ThreadCache *rt_tc_spare[TC_SPARE_MAX];
static i64 rt_tc_spare_n;

void rt_tc_release(Worker *w) {
  ThreadCache *tc = (ThreadCache *)w->heap;
  w->entry = 0;
  w->heap = 0;
  if (!tc) return;
  rt_heap_lock();
  if (rt_tc_spare_n < TC_SPARE_MAX) rt_tc_spare[rt_tc_spare_n++] = tc;
  rt_heap_unlock();
}

static RT_NOINLINE ThreadCache *rt_tc_first(Worker *w) {
  if (!w || !w->entry) return 0;
  if (w->entry != (u64)&rt_worker_main && w->entry != (u64)&rt_blocking_main &&
      w->entry != (u64)&rt_wloop_main)
    return 0;
  /* The cache is the runtime's own and lives as long as the program: it
   * stays out of the counters the program reads, which would otherwise
   * grow whenever one more worker first allocates. */
  rt_heap_lock();
  ThreadCache *tc = rt_tc_spare_n ? rt_tc_spare[--rt_tc_spare_n] : 0;
  if (!tc) {
    u64 c = rt_size_class(sizeof(ThreadCache));
    tc = (ThreadCache *)rt_alloc_body(&rt_heaps[0], c);
    rt_bzero(tc, (i64)c);
    tc->heap = &rt_heaps[1 + rt_tc_made++ % (RT_HEAPS - 1)];
    tc->next = rt_tc_list;
    rt_tc_list = tc;
  }
  rt_heap_unlock();
  w->heap = (u64)tc;
  return tc;
}

/* A thread has a cache once it first allocated on a runtime thread: only
 * rt_tc_first gives one, and rt_tc_release takes it back. */
static ThreadCache *rt_tc_get(void) {
  Worker *w = (Worker *)rt_tls_get();
  if (w && w->heap) return (ThreadCache *)w->heap;
  return rt_tc_first(w);
}

/* The calling thread's cache if it has one already: the fast paths' look,
 * which leaves making one to their slow paths. */
static ThreadCache *tc_mine(void) {
  Worker *w = (Worker *)rt_tls_get();
  return w ? (ThreadCache *)w->heap : 0;
}

/* The heap of the calling thread once threads run: its cache's, or the
 * first for a thread without a cache and while the profiler records. */
static Heap *rt_my_heap(void) {
  ThreadCache *tc = rt_prof_on ? 0 : rt_tc_get();
  return tc ? tc->heap : &rt_heaps[0];
}

static void *rt_alloc_locked(Heap *hp, u64 c) {
  rt_mutex_lock(&hp->lk);
  void *p = rt_alloc_any(hp, c);
  rt_mutex_unlock(&hp->lk);
  return p;
}

/* The list of class c (a multiple of 16, so that its entry lies 2 c bytes
 * in, TcList being 32 bytes). */
static TcList *tc_list(ThreadCache *tc, u64 c) { return (TcList *)((u8 *)tc->lists + 2 * c); }

/* The first block p of a cache's list of class c taken, zeroed and
 * counted. */
static void *tc_pop(TcList *l, u64 c, u64 p) {
  l->head = *(u64 *)p;
  l->n--;
  tc_count(&l->allocs, 1);
  zero_class(p, c);
  return (void *)p;
}

static void tc_push(TcList *l, u64 p) {
  *(u64 *)p = l->head;
  l->head = p;
  l->n++;
  tc_count(&l->frees, 1);
}

/* A cache's empty class list refilled from its heap, TC_BATCH blocks at
 * a time, and its first block taken. The slow paths of the cache are
 * called last, so that its fast ones keep a small frame. */
static RT_NOINLINE void *rt_tc_refill(ThreadCache *tc, u64 c) {
  TcList *l = tc_list(tc, c);
  rt_mutex_lock(&tc->heap->lk);
  for (int k = 0; k < TC_BATCH; k++) {
    u64 b = rt_alloc_body(tc->heap, c);
    *(u64 *)b = l->head;
    l->head = b;
  }
  l->n += TC_BATCH;
  rt_mutex_unlock(&tc->heap->lk);
  return tc_pop(l, c, l->head);
}

/* A block of a class over the cache's, or on a thread without a cache. */
static RT_NOINLINE void *rt_alloc_uncached(ThreadCache *tc, u64 c) {
  return rt_alloc_locked(tc ? tc->heap : &rt_heaps[0], c);
}

/* A block on a thread whose cache does not serve it at once: one without a
 * cache yet (which gets one here), without any, or a class over the
 * cache's. */
static RT_NOINLINE void *rt_alloc_mt_slow(u64 c) {
  ThreadCache *tc = rt_prof_on ? 0 : rt_tc_get();
  if (!tc || c - 1 >= TC_MAX) return rt_alloc_uncached(tc, c);
  TcList *l = tc_list(tc, c);
  if (!l->head) return rt_tc_refill(tc, c);
  return tc_pop(l, c, l->head);
}

/* rt_alloc once threads run and the profiler does not record (rt_alloc
 * looked at both): in line in rt_alloc, whose path it is, every call out of
 * it its last step. */
static RT_INLINE void *rt_alloc_mt(u64 c) {
  ThreadCache *tc = tc_mine();
  if (!tc || c - 1 >= TC_MAX) return rt_alloc_mt_slow(c);
  TcList *l = tc_list(tc, c);
  u64 p = l->head;
  if (!p) return rt_tc_refill(tc, c);
  return tc_pop(l, c, p);
}

static RT_NOINLINE void rt_free_uncached(ThreadCache *tc, u64 p, u64 c) {
  Heap *hp = tc ? tc->heap : &rt_heaps[0];
  rt_mutex_lock(&hp->lk);
  rt_free_st(hp, p, c);
  rt_mutex_unlock(&hp->lk);
}

/* A full class list hands 16 blocks back to its heap, and takes p. */
static RT_NOINLINE void rt_tc_spill(ThreadCache *tc, u64 p, u64 c) {
  Heap *hp = tc->heap;
  TcList *l = tc_list(tc, c);
  rt_mutex_lock(&hp->lk);
  for (int k = 0; k < 16; k++) {
    u64 b = l->head;
    l->head = *(u64 *)b;
    small_push(hp, b, c / 16);
  }
  l->n -= 16;
  rt_mutex_unlock(&hp->lk);
  tc_push(l, p);
}

/* A block freed on a thread whose cache does not take it at once (as
 * rt_alloc_mt_slow), or while the profiler records. */
static RT_NOINLINE void rt_free_mt_slow(u64 p, u64 c) {
  ThreadCache *tc = rt_prof_on ? 0 : rt_tc_get();
  if (!tc || c > TC_MAX) return rt_free_uncached(tc, p, c);
  if (tc_list(tc, c)->n >= TC_CAP) return rt_tc_spill(tc, p, c);
  tc_push(tc_list(tc, c), p);
}

/* rt_free's path once threads run (in line as rt_alloc_mt). */
static RT_INLINE void rt_free_mt(u64 p, u64 c) {
  ThreadCache *tc = tc_mine();
  if (!tc || c > TC_MAX || __atomic_load_n(&rt_prof_on, __ATOMIC_RELAXED)) return rt_free_mt_slow(p, c);
  TcList *l = tc_list(tc, c);
  if (l->n >= TC_CAP) return rt_tc_spill(tc, p, c);
  tc_push(l, p);
}

/* ---- The interface ------------------------------------------------------ */

/* An allocation while the memory profiler records: on the first heap,
 * under its lock once threads run, so that the profile's table needs no
 * lock of its own. */
static RT_NOINLINE void *rt_alloc_noted(u64 c, u64 r, u64 f) {
  Heap *hp = &rt_heaps[0];
  int mt = __atomic_load_n(&rt_threaded, __ATOMIC_RELAXED) != 0;
  if (mt) rt_mutex_lock(&hp->lk);
  if (rt_prof_on) rt_prof_note(c, r, f);
  void *p = rt_alloc_any(hp, c);
  if (mt) rt_mutex_unlock(&hp->lk);
  return p;
}

/* rt_alloc's body, in line also where the runtime itself asks for a block
 * whose size is a constant (rt_arr_new's record): its class and its path
 * then fold. The profiler notes the caller of the routine it is in. */
static RT_INLINE void *rt_alloc_inline(i64 n) {
  /* Checked before rounding: a size near 2^64 would round to class 0. */
  if ((u64)n > RT_ALLOC_MAX) rt_trap("out of memory");
  u64 c = rt_size_class((u64)n);
  if (__atomic_load_n(&rt_prof_on, __ATOMIC_RELAXED))
    return rt_alloc_noted(c, (u64)__builtin_return_address(0),
                          ((const u64 *)__builtin_frame_address(0))[0]);
  if (__atomic_load_n(&rt_threaded, __ATOMIC_RELAXED)) return rt_alloc_mt(c);
  return rt_alloc_any(&rt_heaps[0], c);
}

void *rt_alloc(i64 n) { return rt_alloc_inline(n); }

void *rt_alloc_raw(i64 n) {
  u64 c = rt_size_class((u64)n);
  if (rt_threaded || rt_prof_on || c == 0) return rt_alloc(n);
  rt_heaps[0].stat_bytes += c;
  rt_heaps[0].stat_count++;
  return (void *)rt_alloc_body(&rt_heaps[0], c);
}

static RT_NOINLINE int map_free(u64 p, u64 c);

static RT_INLINE void rt_free_heap(u64 p, u64 c) {
  if (rt_threaded) return rt_free_mt(p, c);
  rt_free_st(&rt_heaps[0], p, c);
}

/* A block that may have a mapping of its own. */
static RT_NOINLINE void rt_free_large(u64 p, u64 c) {
  if (!map_free(p, c)) rt_free_heap(p, c);
}

/* Every call out of the common path is its last step, so that the path
 * stays without a frame of saved registers. */
void rt_free(void *p, i64 n) {
  u64 c = rt_size_class((u64)n);
  if (!p || c == 0) return;
  if (c >= RT_MAP_MIN) return rt_free_large((u64)p, c);
  rt_free_heap((u64)p, c);
}

static i64 rt_big_more(Heap *hp, u64 need) {
  if (need > RT_ALLOC_MAX) rt_trap("out of memory");
  u64 len = (need + 65535) & ~(u64)65535;
  if (len < SYS_HEAP_CHUNK) len = SYS_HEAP_CHUNK;
  if (!sys_alloc_at((void *)hp->big_end, (i64)len)) return 0;
  hp->big_end += len;
  return 1;
}

static i64 rt_heap_extend_st(Heap *hp, u64 p, i64 old_size, i64 new_size) {
  if (!p || old_size == 0) return 0;
  u64 oc = rt_size_class((u64)old_size), nc = rt_size_class((u64)new_size);
  if (nc <= oc) return 1;
  u64 end = p + oc, nend = p + nc;
  int big;
  if (end == hp->big_ptr) big = 1;
  else if (end == hp->heap_ptr && nc <= 4096 && !hp->free_small[nc / 16]) big = 0;
  else return 0;
  for (;;) {
    u64 *ptr = big ? &hp->big_ptr : &hp->heap_ptr;
    u64 rend = big ? hp->big_end : hp->heap_end;
    if (rend >= nend) {
      bump_set(ptr, nend);
      heap_count(&hp->stat_heap, nc - oc);
      heap_count(&hp->stat_bytes, nc - oc);
      return 1;
    }
    if (!big || !rt_big_more(hp, nend - rend)) return 0;
  }
}

i64 rt_heap_extend(void *p, i64 old_size, i64 new_size) {
  /* As in rt_alloc: a size no system can map (a negative one among them)
   * traps before its class wraps (-1 rounded to class 0 and "fitted"). */
  if ((u64)old_size > RT_ALLOC_MAX || (u64)new_size > RT_ALLOC_MAX) rt_trap("out of memory");
  /* A mapping of its own grows with rt_map_grow: the heap's bump region
   * may happen to start where it ends. */
  if (rt_mapped(p, old_size)) return 0;
  if (rt_threaded) {
    u64 oc = rt_size_class((u64)old_size), nc = rt_size_class((u64)new_size);
    if (nc <= oc) return 1;
    /* Only the calling thread's heap grows the block: one that ends at
     * another heap's bump pointer is copied instead. */
    Heap *hp = rt_my_heap();
    u64 end = (u64)p + oc;
    /* The unlocked first look, repeated under the lock. */
    if (end != __atomic_load_n(&hp->big_ptr, __ATOMIC_RELAXED) &&
        end != __atomic_load_n(&hp->heap_ptr, __ATOMIC_RELAXED))
      return 0;
    rt_mutex_lock(&hp->lk);
    i64 r = rt_heap_extend_st(hp, (u64)p, old_size, new_size);
    rt_mutex_unlock(&hp->lk);
    return r;
  }
  return rt_heap_extend_st(&rt_heaps[0], (u64)p, old_size, new_size);
}

/* ---- Blocks in mappings of their own ----------------------------------- */

/* An array's data that grows past RT_MAP_MIN bytes where it cannot grow in
 * place moves into a mapping of its own (rt_arr_grow); later growth moves
 * the mapping's pages to a larger one (sys_remap) instead of copying them,
 * and the system's fresh pages are zero already, so nothing zeroes them
 * again. Where the system cannot move a mapping, a larger one is made and
 * the bytes copied. rt_free knows such a block by its address: the table
 * maps each one's address to its mapping's length, under its own lock
 * once threads run. The blocks count in the first heap's statistics as
 * any block does, and their mappings in its heap size.
 *
 * A freed mapping is kept for the next block that wants one (a program
 * that builds and drops large arrays in turn would otherwise have the
 * system unmap each and fault every page of the next one in afresh). A
 * kept mapping stays in the heap size; the bytes its last block could
 * have written are zeroed when it serves again, so that a served block
 * is zero past what its owner writes, as a fresh mapping is. */
static Heap map_tab;

/* Kept mappings: at most MAP_SPARES of them, MAP_SPARE_BYTES long in all,
 * under the table's lock. dirty is the length from the mapping's start its
 * last block spanned. */
#define MAP_SPARES 4
#define MAP_SPARE_BYTES SYS_HEAP_CHUNK
static struct {
  u64 p, len, dirty;
} map_spare[MAP_SPARES];
static int map_spare_n;
static u64 map_spare_bytes;

static int map_mt(void) { return __atomic_load_n(&rt_threaded, __ATOMIC_RELAXED) != 0; }
static u64 map_len(u64 c) { return (c + 4095) & ~(u64)4095; }

static void map_lock(int mt) {
  if (mt) rt_mutex_lock(&map_tab.lk);
}
static void map_unlock(int mt) {
  if (mt) rt_mutex_unlock(&map_tab.lk);
}

static u64 map_find(u64 p) { return map_tab.ht_tab ? rt_ht_get(&map_tab, p) : 0; }

static void map_count(u64 bytes, u64 count, u64 freed, i64 heap) {
  int mt = map_mt();
  Heap *hp = &rt_heaps[0];
  if (mt) rt_mutex_lock(&hp->lk);
  heap_count(&hp->stat_bytes, bytes);
  heap_count(&hp->stat_count, count);
  heap_count(&hp->stat_freed, freed);
  heap_count(&hp->stat_heap, (u64)heap);
  if (mt) rt_mutex_unlock(&hp->lk);
}

i64 rt_mapped(const void *p, i64 n) {
  if (!p || rt_size_class((u64)n) < RT_MAP_MIN) return 0;
  int mt = map_mt();
  map_lock(mt);
  u64 len = map_find((u64)p);
  map_unlock(mt);
  return len != 0;
}

/* The longest kept mapping of at least len bytes, taken off the list and
 * entered in the table (*dirty the length its last block spanned); 0 when
 * none has room. Under the table's lock. */
static u64 map_spare_take(u64 len, u64 *dirty) {
  int best = -1;
  for (int k = 0; k < map_spare_n; k++)
    if (map_spare[k].len >= len && (best < 0 || map_spare[k].len > map_spare[best].len)) best = k;
  if (best < 0) return 0;
  u64 m = map_spare[best].p;
  *dirty = map_spare[best].dirty;
  map_spare_bytes -= map_spare[best].len;
  rt_ht_put(&map_tab, m, map_spare[best].len);
  map_spare[best] = map_spare[--map_spare_n];
  return m;
}

/* Whether a mapping of len bytes finds the kept list full. */
static int map_spare_full(u64 len) {
  return map_spare_n == MAP_SPARES || map_spare_bytes + len > MAP_SPARE_BYTES;
}

/* Keeps a freed mapping of len bytes whose block spanned c bytes, putting
 * out shorter kept ones to make room; one that cannot be kept is put out
 * itself. The mappings put out, to be unmapped, go to out (at most
 * MAP_SPARES + 1), their count is returned. Under the table's lock. */
static int map_spare_keep(u64 p, u64 len, u64 c, u64 out[][2]) {
  int n = 0;
  while (len <= MAP_SPARE_BYTES && map_spare_full(len)) {
    int k = 0;
    for (int j = 1; j < map_spare_n; j++)
      if (map_spare[j].len < map_spare[k].len) k = j;
    if (map_spare[k].len >= len) break;
    out[n][0] = map_spare[k].p;
    out[n++][1] = map_spare[k].len;
    map_spare_bytes -= map_spare[k].len;
    map_spare[k] = map_spare[--map_spare_n];
  }
  if (len > MAP_SPARE_BYTES || map_spare_full(len)) {
    out[n][0] = p;
    out[n++][1] = len;
    return n;
  }
  map_spare[map_spare_n].p = p;
  map_spare[map_spare_n].len = len;
  map_spare[map_spare_n++].dirty = c < len ? c : len;
  map_spare_bytes += len;
  return n;
}

void *rt_map_block(i64 n) {
  if ((u64)n > RT_ALLOC_MAX) rt_trap("out of memory");
  u64 c = rt_size_class((u64)n), len = map_len(c), dirty = 0;
  int mt = map_mt();
  map_lock(mt);
  u64 kept = map_spare_take(len, &dirty);
  map_unlock(mt);
  if (kept) {
    rt_bzero((void *)kept, (i64)dirty);
    map_count(c, 1, 0, 0);
    return (void *)kept;
  }
  void *m = sys_alloc((i64)len);
  if (!m) rt_trap("out of memory");
  map_lock(mt);
  rt_ht_put(&map_tab, (u64)m, len);
  map_unlock(mt);
  map_count(c, 1, 0, (i64)len);
  return m;
}

void *rt_map_grow(void *p, i64 old_size, i64 new_size) {
  if ((u64)new_size > RT_ALLOC_MAX) rt_trap("out of memory");
  u64 oc = rt_size_class((u64)old_size), nc = rt_size_class((u64)new_size), nlen = map_len(nc);
  int mt = map_mt();
  map_lock(mt);
  u64 len = map_find((u64)p);
  map_unlock(mt);
  if (!len) rt_trap("a block grown as a mapping of its own is not one");
  if (nlen <= len) {
    map_count(nc - oc, 0, 0, 0);
    return p;
  }
  void *m = sys_remap(p, (i64)len, (i64)nlen);
  if (!m) {
    m = sys_alloc((i64)nlen);
    if (!m) rt_trap("out of memory");
    rt_memcpy(m, p, (i64)oc);
    sys_free(p, (i64)len);
  }
  map_lock(mt);
  rt_ht_del(&map_tab, (u64)p);
  rt_ht_put(&map_tab, (u64)m, nlen);
  map_unlock(mt);
  /* The old block freed, the new one allocated. */
  map_count(nc, 1, oc, (i64)(nlen - len));
  return m;
}

static RT_NOINLINE int map_free(u64 p, u64 c) {
  int mt = map_mt();
  map_lock(mt);
  u64 len = map_find(p), out[MAP_SPARES + 1][2];
  int n = 0;
  if (len) {
    rt_ht_del(&map_tab, p);
    n = map_spare_keep(p, len, c, out);
  }
  map_unlock(mt);
  if (!len) return 0;
  u64 unmapped = 0;
  for (int k = 0; k < n; k++) {
    sys_free((void *)out[k][0], (i64)out[k][1]);
    unmapped += out[k][1];
  }
  map_count(0, 0, c, -(i64)unmapped);
  return 1;
}
