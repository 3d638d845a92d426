/* The memory and CPU profilers: switched on at start by KIVO_MEMPROF and
 * KIVO_CPUPROF, reported on standard error at a normal end. Their tables
 * are mapped from the system, so profiling does not allocate from the
 * heap it measures; only the report buffer comes from the heap, after the
 * counters have been read. */
#include "rt.h"

/* Charges allocations to the code that asked for them and CPU samples to functions, then prints
   both as ranked tables. The start routines read the environment and map the tables; rt_prof_note
   and rt_cpu_sample fill them while the program runs; the report routines stop recording and
   format into one shared buffer. The tables are open-addressed with key 0 for a free slot, and key
   1 stands for "other" or "unknown". If the CPU report runs first, it also freezes the allocator's
   counters, and the memory report then prints those. */
#define PROF_SLOTS 4096
/* Both slot counts must be powers of two, because probing wraps with a mask. This one is also tied
   to the shift in cpu_slot: 8192 is 2^13, and 64 - 13 = 51. */
#define CPU_SLOTS 8192
#define CPU_HASH 0x9E3779B97F4A7C15ull
/* How far above the walking routine's own frame a saved frame pointer may
 * lie: frames outside this window are not followed. */
#define PROF_STACK (8ull << 20)

/* Nonzero reports by call site, zero by function. */
u64 rt_prof_sites;
u64 *rt_prof_tab; /* PROF_SLOTS slots of {address, bytes, allocations}, then the catch-all */
Arr *rt_prof_buf;
/* rt_cpu_on is 0 when off, 1 for functions and 2 for functions plus single addresses. rt_cpu_n
   counts samples even when a full table drops their keys. */
u64 rt_cpu_on, rt_cpu_n;
/* rt_cpu_tab has slots of {function key, self samples, total samples}, rt_cpu_pc slots of
   {address, samples}. */
u64 *rt_cpu_tab, *rt_cpu_pc;
/* -1 means not counted yet; fn_count fills it on first use. */
i64 rt_fn_count = -1;
/* Samples being taken right now (several threads can be interrupted at
 * once); the CPU report waits until none is. */
static u64 cpu_busy;
/* The allocator's counters when recording stopped (the CPU report stops it
 * before making its buffer, so the memory report counts no report). */
static u64 prof_frozen, prof_bytes, prof_count;

typedef struct { const void *at; const char *name; } RtSym;

/* Names for runtime code, which the compiled functions' table doesn't cover. rt_cpu_start sorts
   the rows by address, and rt_cpu_fn relies on that order. A runtime function without a row is
   charged to the nearest listed one below it. Rows sharing a name keep separate counts, since the
   key is the address. */
RtSym rt_rtsyms[] = {
    {(const void *)&rt_alloc, "rt_alloc"},
    {(const void *)&rt_alloc_st, "rt_alloc"},
    {(const void *)&rt_alloc_mt_slow, "rt_alloc (locked)"},
    {(const void *)&rt_alloc_body, "rt_alloc (free list)"},
    {(const void *)&rt_zero, "rt_zero"},
    {(const void *)&rt_free, "rt_free"},
    {(const void *)&rt_free_mt_slow, "rt_free (locked)"},
    {(const void *)&rt_alloc_fresh, "rt_alloc (fresh memory)"},
    {(const void *)&rt_ht_get, "rt_alloc/rt_free (the free pieces' map)"},
    {(const void *)&rt_bin_push, "rt_alloc/rt_free (the free pieces' lists)"},
    {(const void *)&rt_piece_add, "rt_alloc/rt_free (free pieces)"},
    {(const void *)&rt_big_free, "rt_free (joining free pieces)"},
    {(const void *)&rt_big_take, "rt_alloc (a free piece)"},
    {(const void *)&rt_heap_extend, "rt_heap_extend"},
    {(const void *)&rt_memcpy, "rt_memcpy"},
    {(const void *)&rt_str_new, "rt_str_new"},
    {(const void *)&rt_str_retain, "rt_str_retain"},
    {(const void *)&rt_str_release, "rt_str_release"},
    {(const void *)&rt_str_concat, "rt_str_concat"},
    {(const void *)&rt_str_eq, "rt_str_eq"},
    {(const void *)&rt_str_cmp, "rt_str_cmp"},
    {(const void *)&rt_substr, "rt_substr"},
    {(const void *)&rt_cstr_to_str, "rt_cstr_to_str"},
    {(const void *)&rt_cstrn_to_str, "rt_cstrn_to_str"},
    {(const void *)&rt_buf_add_str, "rt_buf_add_str"},
    {(const void *)&rt_buf_add_int, "rt_buf_add_int"},
    {(const void *)&rt_itos, "rt_itos"},
    {(const void *)&rt_arr_new, "rt_arr_new"},
    {(const void *)&rt_arr_push, "rt_arr_push"},
    {(const void *)&rt_arr_push_slot, "rt_arr_push_slot"},
    {(const void *)&rt_arr_pop, "rt_arr_pop"},
    {(const void *)&rt_arr_grow, "rt_arr_grow"},
    {(const void *)&rt_arr_free, "rt_arr_free"},
    {(const void *)&rt_arr_to_str, "rt_arr_to_str"},
    {(const void *)&rt_print, "rt_print"},
    {(const void *)&rt_writeln, "rt_writeln"},
    {(const void *)&rt_write_all, "rt_write_all"},
    {(const void *)&rt_mutex_lock, "rt_mutex_lock"},
    {(const void *)&rt_mutex_unlock, "rt_mutex_unlock"},
    {(const void *)&rt_task_submit, "rt_task_submit"},
    {(const void *)&rt_task_join, "rt_task_join"},
    {(const void *)&rt_find_job, "rt_find_job"},
    {(const void *)&rt_job_run, "rt_job_run"},
    {(const void *)&rt_dq_push, "rt_dq_push"},
    {(const void *)&rt_dq_pop, "rt_dq_pop"},
    {(const void *)&rt_dq_steal, "rt_dq_steal"},
    {(const void *)&rt_worker_main, "rt_worker_main (idle)"},
    {(const void *)&rt_ptask_join, "rt_ptask_join"},
    {(const void *)&rt_ptask_done, "rt_ptask_done"},
    {(const void *)&rt_await, "rt_await"},
    {(const void *)&rt_poll, "rt_poll"},
    {(const void *)&rt_block_on, "rt_block_on (scheduler)"},
    {(const void *)&rt_blocking_main, "rt_blocking_main (idle)"},
    {(const void *)&rt_bounds_fail, "rt_bounds_fail"},
    {(const void *)&rt_overflow, "rt_overflow"},
    {(const void *)&rt_arena_alloc, "rt_arena_alloc"},
    {(const void *)&sys_futex_wait, "sys_futex_wait"},
    {(const void *)&sys_futex_wake, "sys_futex_wake"},
    {(const void *)&sys_write, "sys_write"},
    {(const void *)&sys_read, "sys_read"},
    {(const void *)&sys_alloc, "sys_alloc"},
    {(const void *)&sys_free, "sys_free"},
    {(const void *)&sys_yield, "sys_yield"},
    {(const void *)&sys_clock_ns, "sys_clock_ns"},
    {(const void *)&sys_sleep_ns, "sys_sleep_ns"},
    {(const void *)&rt_start, "rt_start (the program's start)"},
    {(const void *)&sys_thread_start, "a thread's start"},
};
#define RT_NSYMS ((i64)(sizeof rt_rtsyms / sizeof rt_rtsyms[0]))

/* An environment variable's value without allocating; 0 when unset. */
static const char *prof_env(const char *name) {
  if (!rt_envp) return (const char *)sys_getenv(name);
  for (char **e = rt_envp; *e; e++) {
    const char *p = *e;
    i64 i = 0;
    while (name[i] && p[i] == name[i]) i++;
    /* The name must be followed directly by '=': looking for KIVO_MEMPROF, an entry
       KIVO_MEMPROFX=1 stops at the X and is passed over. */
    if (!name[i] && p[i] == '=') return p + i + 1;
  }
  return 0;
}

static void prof_cstr(const char *s) { rt_buf_add_cstr(rt_prof_buf, s); }
void rt_prof_cstr(const char *s) { prof_cstr(s); }
static void prof_uint(u64 v) { rt_buf_add_uint(rt_prof_buf, v); }

/* Made on first use and then reused by both reports. rt_buf_new allocates, so prof_freeze has to
   run before this or the buffer would be counted as the program's own. */
static void prof_buf_begin(void) {
  if (!rt_prof_buf) rt_prof_buf = rt_buf_new(4096);
  rt_prof_buf->len = 0;
}

static void prof_buf_write(void) { rt_write_all(2, rt_prof_buf->data, rt_prof_buf->len); }

/* ---- Naming compiled functions ----------------------------------------- */

static i64 fn_count(void) {
  if (!rt_fn_table) return 0;
  /* The table is pairs of {start address, name} closed by a zero address; the length is found once
     and kept. */
  if (rt_fn_count < 0) {
    i64 n = 0;
    while (((const u64 *)rt_fn_table)[2 * n]) n++;
    rt_fn_count = n;
  }
  return rt_fn_count;
}

/* Index of the last table entry at or below a, or -1. */
static i64 fn_index(u64 a) {
  /* Binary search that needs ascending addresses; r holds the best entry so far. With starts 100,
     200 and 300, address 250 takes 200, rejects 300 and returns index 1; address 50 returns -1. An
     empty table gives hi = -1 and skips the loop. */
  const u64 *t = (const u64 *)rt_fn_table;
  i64 lo = 0, hi = fn_count() - 1, r = -1;
  while (lo <= hi) {
    i64 m = (lo + hi) / 2;
    if (t[2 * m] <= a) {
      r = m;
      lo = m + 1;
    } else {
      hi = m - 1;
    }
  }
  return r;
}

/* An address below every entry is returned unchanged, so it keeps a row of its own. */
u64 rt_prof_fn(u64 a) {
  i64 i = fn_index(a);
  return i < 0 ? a : ((const u64 *)rt_fn_table)[2 * i];
}

const char *rt_prof_name(u64 a) {
  i64 i = fn_index(a);
  return i < 0 ? "?" : (const char *)((const u64 *)rt_fn_table)[2 * i + 1];
}

/* ---- Memory ------------------------------------------------------------ */

void rt_prof_start(void) {
  const char *v = prof_env("KIVO_MEMPROF");
  if (!v || !v[0]) return;
  rt_prof_sites = v[0] == 's';
  /* Each slot is three 8-byte words, and the extra one is the catch-all. prof_slot takes address 0
     as free, so the memory must start zeroed. */
  rt_prof_tab = (u64 *)sys_alloc(24 * (PROF_SLOTS + 1));
  /* Switched on only once the table exists, because rt_prof_note uses it without a null check. */
  if (rt_prof_tab) rt_prof_on = 1;
}

static int prof_in_runtime(u64 r) {
  return r < (u64)rt_code_end || (rt_code_helpers && r >= rt_code_helpers && r < rt_code_last);
}

/* The slot of address a; the catch-all slot when the table is full. */
static u64 *prof_slot(u64 *tab, u64 a) {
  /* 0 and 1 are reserved marks, so those addresses go straight to the catch-all. */
  if (a > 1) {
    /* Linear probing from the address without its two low bits: 0x1004 starts at slot 1025. Slots
       are never emptied, so the first free one proves the address is absent. */
    u64 h = (a >> 2) & (PROF_SLOTS - 1);
    for (u64 i = 0; i < PROF_SLOTS; i++) {
      u64 *s = tab + 3 * ((h + i) & (PROF_SLOTS - 1));
      if (s[0] == a) return s;
      if (s[0] == 0) {
        s[0] = a;
        return s;
      }
    }
  }
  u64 *s = tab + 3 * PROF_SLOTS;
  s[0] = 1;
  return s;
}

/* Adds c bytes to the first caller outside the runtime. Starting from return address r and frame
   f, it climbs saved frame pointers as long as r lies in runtime code, so an allocation made
   inside a string routine is charged to the code that called the routine. */
void rt_prof_note(u64 c, u64 r, u64 f) {
  u64 lo = (u64)__builtin_frame_address(0);
  while (f && prof_in_runtime(r)) {
    /* Both words at f are about to be read, hence the alignment test and the 16 bytes taken off
       the upper bound. */
    if ((f & 7) || f < lo || f > lo + PROF_STACK - 16) break;
    u64 next = ((const u64 *)f)[0];
    r = ((const u64 *)f)[1];
    /* Saved frames must lie at rising addresses, or the walk could circle. r is already updated
       here, so the charge goes to the last return address read. */
    if (next && next <= f) break;
    f = next;
  }
  u64 *s = prof_slot(rt_prof_tab, r);
  /* Plain additions, not atomic ones: overlapping calls would lose counts. */
  s[1] += c;
  s[2]++;
}

/* Merges call sites of one function into a single row of a new table. If that can't be mapped, the
   site table stays, and the report may list a function several times. */
void rt_prof_by_fn(void) {
  u64 *t = (u64 *)sys_alloc(24 * (PROF_SLOTS + 1));
  if (!t) return;
  for (i64 i = 0; i < PROF_SLOTS; i++) {
    u64 *s = rt_prof_tab + 3 * i;
    if (!s[0]) continue;
    u64 *d = prof_slot(t, rt_prof_fn(s[0]));
    d[1] += s[1];
    d[2] += s[2];
  }
  /* The catch-all is copied as it stands, since its mark 1 is not an address that could be looked
     up. */
  for (int k = 0; k < 3; k++) t[3 * PROF_SLOTS + k] = rt_prof_tab[3 * PROF_SLOTS + k];
  rt_prof_tab = t;
}

/* Claims the trap reporter's shared text buffer, sleeping 1 ms between tries, then records the
   holder. The lock is released by storing 0 in rt_trap_busy. */
void rt_trap_lock(void) {
  while (__atomic_exchange_n(&rt_trap_busy, 1, __ATOMIC_SEQ_CST)) sys_sleep_ns(1000000);
  __atomic_store_n(&rt_trap_owner, (Worker *)sys_tls_get(), __ATOMIC_SEQ_CST);
  __atomic_store_n(&rt_trap_owner_id, rt_self_id(), __ATOMIC_SEQ_CST);
}

void rt_prof_site(u64 r) {
  if (!rt_map && !rt_build_id) {
    prof_cstr(rt_prof_name(r));
    return;
  }
  rt_trap_lock();
  rt_tlen = 0;
  /* A return address points past the call and may already belong to the next source line or
     function; one byte less falls inside the call. */
  rt_tr_where(r - 1, 1);
  rt_buf_add_bytes(rt_prof_buf, rt_tbuf, rt_tlen);
  rt_tlen = 0;
  __atomic_store_n(&rt_trap_busy, 0, __ATOMIC_RELEASE);
}

/* Stops recording and keeps the allocator's counters of that moment. */
static void prof_freeze(void) {
  /* A second call must not overwrite the saved counters, so only the first one while recording is
     on takes effect. */
  if (prof_frozen || !rt_prof_on) return;
  int mt = __atomic_load_n(&rt_threaded, __ATOMIC_RELAXED) != 0;
  /* With threads running, the heap lock keeps the flag and the two counters consistent with each
     other. */
  if (mt) rt_heap_lock();
  __atomic_store_n(&rt_prof_on, 0, __ATOMIC_RELAXED);
  prof_bytes = rt_heaps[0].stat_bytes;
  prof_count = rt_heaps[0].stat_count;
  prof_frozen = 1;
  if (mt) rt_heap_unlock();
}

void rt_prof_write(void) {
  if (!rt_prof_sites) rt_prof_by_fn();
  prof_buf_begin();
  prof_cstr("memprof: ");
  prof_uint(prof_bytes / 1048576);
  prof_cstr(" MiB in ");
  prof_uint(prof_count);
  prof_cstr(rt_prof_sites ? " allocations; by the call that allocated (bytes, allocations):\n"
                          : " allocations; by the function that allocated (bytes, allocations):\n");
  u64 total = 0;
  for (i64 i = 0; i <= PROF_SLOTS; i++) total += rt_prof_tab[3 * i + 1];
  /* Avoids dividing by zero when nothing was recorded. */
  if (!total) total = 1;
  /* The slots by bytes, most first, equal counts in slot order: each pick
   * is the best slot ranked after the previous pick. */
  u64 last_b = ~0ull;
  i64 last_i = -1;
  for (int line = 0; line < 30; line++) {
    i64 best = -1;
    u64 bb = 0;
    for (i64 i = 0; i <= PROF_SLOTS; i++) {
      u64 b = rt_prof_tab[3 * i + 1];
      /* Skips whatever ranks at or before the previous pick, which sorts without changing the
         table. With 50, 80 and 50 bytes in slots 2, 5 and 9, the picks are 5, 2, 9. */
      if (!b || b > last_b || (b == last_b && i <= last_i)) continue;
      if (b > bb) {
        bb = b;
        best = i;
      }
    }
    if (best < 0) break;
    last_b = bb;
    last_i = best;
    u64 *s = rt_prof_tab + 3 * best;
    prof_cstr("  ");
    prof_uint(s[1] * 100 / total);
    prof_cstr("% ");
    prof_uint(s[1] / 1024);
    prof_cstr(" KiB  ");
    prof_uint(s[2]);
    prof_cstr("x  ");
    if (s[0] == 1) prof_cstr("(other call sites)");
    else if (rt_prof_sites) rt_prof_site(s[0]);
    else prof_cstr(rt_prof_name(s[0]));
    prof_cstr("\n");
  }
  prof_buf_write();
  if (rt_prof_sites && rt_build_id) rt_tr_build();
}

void rt_prof_report(void) {
  /* After a CPU report recording is already off, and prof_frozen alone shows that there is
     something to print. Clearing it below makes a repeated call do nothing. */
  if (!rt_prof_on && !prof_frozen) return;
  prof_freeze();
  prof_frozen = 0;
  rt_prof_write();
}

/* ---- CPU --------------------------------------------------------------- */

void rt_cpu_start(void) {
  const char *v = prof_env("KIVO_CPUPROF");
  if (!v || !v[0]) return;
  rt_cpu_tab = (u64 *)sys_alloc(24 * CPU_SLOTS);
  rt_cpu_pc = (u64 *)sys_alloc(16 * CPU_SLOTS);
  if (!rt_cpu_tab || !rt_cpu_pc) return;
  /* Insertion sort by address. It must finish before sampling starts, because the signal handler
     searches the rows without a lock. */
  for (i64 i = 1; i < RT_NSYMS; i++) {
    RtSym s = rt_rtsyms[i];
    i64 j = i;
    for (; j > 0 && (u64)rt_rtsyms[j - 1].at > (u64)s.at; j--) rt_rtsyms[j] = rt_rtsyms[j - 1];
    rt_rtsyms[j] = s;
  }
  /* Set before the sampler starts so that the first samples count; a failed start sets it back to
     0, and rt_cpu_report then prints nothing. */
  __atomic_store_n(&rt_cpu_on, v[0] == 'p' ? 2 : 1, __ATOMIC_SEQ_CST);
  if (sys_cpuprof_start() < 0) {
    __atomic_store_n(&rt_cpu_on, 0, __ATOMIC_SEQ_CST);
    rt_ewrite_cstr("cpuprof: not available on this system yet\n");
  }
}

/* Turns an address into a table key: the start of its function, or 1 if unknown, never 0, which
   marks a free slot. */
u64 rt_cpu_fn(u64 a) {
  if (a < (u64)rt_code_end) {
    u64 k = 1;
    for (i64 i = 0; i < RT_NSYMS && (u64)rt_rtsyms[i].at <= a; i++) k = (u64)rt_rtsyms[i].at;
    return k;
  }
  /* Without the upper limit, any address past the compiled code would be charged to the last
     function. */
  if (!rt_fn_table || (rt_code_last && a >= rt_code_last)) return 1;
  i64 i = fn_index(a);
  return i < 0 ? 1 : ((const u64 *)rt_fn_table)[2 * i];
}

/* The slot of key k in a table of `words`-word slots; 0 when full. */
static u64 *cpu_slot(u64 *tab, i64 words, u64 k) {
  /* Keeps the product's top 13 bits, a number from 0 to 8191. */
  u64 h = (k * CPU_HASH) >> 51;
  for (u64 i = 0; i < CPU_SLOTS; i++) {
    u64 *s = tab + words * (i64)((h + i) & (CPU_SLOTS - 1));
    u64 cur = __atomic_load_n(&s[0], __ATOMIC_ACQUIRE);
    if (cur == 0) {
      u64 zero = 0;
      /* Threads can race for a free slot. The loser finds the winner's key in zero and shares the
         slot if it is the same key, otherwise probes on. */
      if (__atomic_compare_exchange_n(&s[0], &zero, k, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return s;
      cur = zero;
    }
    if (cur == k) return s;
  }
  return 0;
}

void rt_cpu_add(u64 k, i64 total) {
  u64 *s = cpu_slot(rt_cpu_tab, 3, k);
  if (s) __atomic_fetch_add(&s[total ? 2 : 1], 1, __ATOMIC_RELAXED);
}

void rt_cpu_add_pc(u64 pc) {
  if (!pc) return;
  u64 *s = cpu_slot(rt_cpu_pc, 2, pc);
  if (s) __atomic_fetch_add(&s[1], 1, __ATOMIC_RELAXED);
}

/* Adds k only if absent, so a recursive function counts once per sample in the totals. The 32
   places are enough for rt_cpu_sample: one for pc, one for lr and 30 frames. */
i64 rt_cpu_seen(u64 *keys, i64 n, u64 k) {
  for (i64 i = 0; i < n; i++)
    if (keys[i] == k) return n;
  if (n < 32) keys[n++] = k;
  return n;
}

/* Runs in a signal handler on the sampled thread: no lock, no allocation,
 * and only frames within the window above this routine's own frame. */
void rt_cpu_sample(u64 pc, u64 fp, u64 lr) {
  /* Raised before rt_cpu_on is read, while the report clears rt_cpu_on before reading cpu_busy.
     Sequential consistency ensures that either this sample sees recording off or the report sees
     it busy and waits. */
  __atomic_fetch_add(&cpu_busy, 1, __ATOMIC_SEQ_CST);
  u64 on = __atomic_load_n(&rt_cpu_on, __ATOMIC_SEQ_CST);
  if (on) {
    __atomic_fetch_add(&rt_cpu_n, 1, __ATOMIC_RELAXED);
    if (on == 2) rt_cpu_add_pc(pc);
    u64 keys[32];
    i64 n = 0;
    u64 k = rt_cpu_fn(pc);
    rt_cpu_add(k, 0);
    n = rt_cpu_seen(keys, n, k);
    /* In a leaf function the caller may appear only in lr. If the frame walk meets it again,
       rt_cpu_seen drops the duplicate. */
    if (lr) n = rt_cpu_seen(keys, n, rt_cpu_fn(lr - 1));
    u64 lo = (u64)__builtin_frame_address(0), f = fp;
    for (int d = 0; d < 30; d++) {
      if (!f || (f & 7) || f < lo || f > lo + PROF_STACK - 16) break;
      u64 next = ((const u64 *)f)[0], r = ((const u64 *)f)[1];
      if (next <= f || !r) break;
      n = rt_cpu_seen(keys, n, rt_cpu_fn(r - 1));
      f = next;
    }
    for (i64 i = 0; i < n; i++) rt_cpu_add(keys[i], 1);
  }
  __atomic_fetch_sub(&cpu_busy, 1, __ATOMIC_SEQ_CST);
}

const char *rt_cpu_name(u64 k) {
  if (k == 1) return "(unknown)";
  if (k < (u64)rt_code_end) {
    for (i64 i = 0; i < RT_NSYMS; i++)
      if ((u64)rt_rtsyms[i].at == k) return rt_rtsyms[i].name;
    return "(unknown)";
  }
  return rt_prof_name(k);
}

void rt_cpu_pct(u64 c, u64 n) {
  prof_uint(c * 100 / n);
  prof_cstr("%  ");
}

void rt_cpu_list(i64 total, i64 m, u64 n) {
  /* w is the column ranked by and printed first, o the other one. Rows are picked as in
     rt_prof_write. */
  i64 w = total ? 2 : 1, o = total ? 1 : 2;
  u64 last_c = ~0ull;
  i64 last_i = -1;
  for (i64 line = 0; line < m; line++) {
    i64 best = -1;
    u64 bc = 0;
    for (i64 i = 0; i < CPU_SLOTS; i++) {
      u64 *s = rt_cpu_tab + 3 * i;
      u64 c = s[w];
      if (!s[0] || !c || c > last_c || (c == last_c && i <= last_i)) continue;
      if (c > bc) {
        bc = c;
        best = i;
      }
    }
    if (best < 0) break;
    last_c = bc;
    last_i = best;
    u64 *s = rt_cpu_tab + 3 * best;
    prof_cstr("  ");
    rt_cpu_pct(s[w], n);
    rt_cpu_pct(s[o], n);
    prof_uint(s[w]);
    prof_cstr("  ");
    prof_cstr(rt_cpu_name(s[0]));
    prof_cstr("\n");
  }
}

void rt_cpu_pcs(void) {
  for (int line = 0; line < 30; line++) {
    u64 *best = 0;
    for (i64 i = 0; i < CPU_SLOTS; i++) {
      u64 *s = rt_cpu_pc + 2 * i;
      if (s[1] && (!best || s[1] > best[1])) best = s;
    }
    if (!best) break;
    u64 c = best[1], k = rt_cpu_fn(best[0]);
    /* Zeroing the count removes the row from later passes, so the table is used up by printing. */
    best[1] = 0;
    prof_cstr("  ");
    prof_uint(c);
    prof_cstr("  ");
    prof_cstr(rt_cpu_name(k));
    prof_cstr("+");
    prof_uint(best[0] - k);
    prof_cstr("\n");
  }
}

void rt_cpu_report(void) {
  u64 mode = __atomic_load_n(&rt_cpu_on, __ATOMIC_SEQ_CST);
  if (!mode) return;
  /* The order matters: stop the signals, turn recording off, wait for handlers still running, and
     only then freeze the memory counters and read the tables. */
  sys_cpuprof_stop();
  __atomic_store_n(&rt_cpu_on, 0, __ATOMIC_SEQ_CST);
  while (__atomic_load_n(&cpu_busy, __ATOMIC_SEQ_CST)) sys_sleep_ns(1000000);
  prof_freeze();
  /* n is the divisor and at least 1, while count prints the true number, even 0. */
  u64 count = __atomic_load_n(&rt_cpu_n, __ATOMIC_SEQ_CST), n = count ? count : 1;
  u64 t = (u64)sys_cpu_ns();
  prof_buf_begin();
  prof_cstr("cpuprof: ");
  prof_uint(count);
  prof_cstr(" samples over ");
  prof_uint(t / 1000000);
  prof_cstr(" ms of CPU (every thread; one per ");
  /* CPU time per sample in microseconds: 2 s over 1000 samples is 2000000000 / 1000 / 1000 = 2000. */
  prof_uint(t / 1000 / n);
  prof_cstr(" us: the kernel's tick limits the rate)\n  by self time (self %, total %, self samples):\n");
  rt_cpu_list(0, 25, n);
  prof_cstr("  by total time (total %, self %, total samples):\n");
  rt_cpu_list(1, 15, n);
  if (mode == 2) {
    prof_cstr("  hottest addresses (samples, function+offset):\n");
    rt_cpu_pcs();
  }
  prof_buf_write();
}
