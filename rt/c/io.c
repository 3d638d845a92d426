/* Console, files, arguments and environment, child programs, memory
 * statistics, the end of the program and the registry of secrets. */
#include "rt.h"

#if defined(__x86_64__)
#define KPL_TARGET 0
#else
#define KPL_TARGET 1
#endif

static const char *const rt_targets[8] = {
    "linux-x64",   "linux-arm64",   "macos-x64",  "macos-arm64",
    "windows-x64", "windows-arm64", "none-arm64", "kvos-arm64",
};

typedef struct SecretRange {
  struct SecretRange *next;
  struct SecretRange **back; /* the word that points at this record, 0 when first */
  u8 *start;
  i64 len;
} SecretRange;

SecretRange *rt_secrets;
u64 rt_secret_lk;
u64 rt_secret_sig;
u64 rt_wiped_fn;

/* ---- Console ------------------------------------------------------------ */

i64 rt_write_all(i64 fd, const void *p, i64 n) {
  const u8 *b = (const u8 *)p;
  i64 done = 0;
  while (done < n) {
    i64 r = sys_write(fd, b + done, n - done);
    if (r > 0) {
      done += r;
      continue;
    }
    i64 k = sys_write_retry(r);
    if (k == 1) continue;
    if (k == 2) {
      sys_poll_one(fd, 4 /* POLLOUT */);
      continue;
    }
    return n - done;
  }
  return 0;
}

i64 rt_write_str(i64 fd, Str *s) { return rt_write_all(fd, s->bytes, s->len); }
i64 rt_print(Str *s) { return rt_write_str(1, s); }
i64 rt_eprint(Str *s) { return rt_write_str(2, s); }

i64 rt_writeln(i64 fd, Str *s) {
  if (s->len <= 4000) {
    u8 buf[4112];
    rt_memcpy(buf, s->bytes, s->len);
    buf[s->len] = '\n';
    return rt_write_all(fd, buf, s->len + 1);
  }
  rt_write_all(fd, s->bytes, s->len);
  return rt_write_all(fd, "\n", 1);
}

i64 rt_println(Str *s) { return rt_writeln(1, s); }
i64 rt_eprintln(Str *s) { return rt_writeln(2, s); }

/* ---- Files -------------------------------------------------------------- */

Str *rt_read_fd(i64 fd) {
  i64 cap = 65536, n = 0;
  u8 *buf = (u8 *)rt_alloc_raw(cap);
  for (;;) {
    i64 r = sys_read(fd, buf + n, cap - n);
    /* A read interrupted by a signal (a handler installed without
     * SA_RESTART) is repeated, as rt_write_all repeats a write. */
    if (sys_write_retry(r) == 1) continue;
    if (r < 0) {
      rt_io_close(fd);
      rt_free(buf, cap);
      return 0;
    }
    if (r == 0) break;
    n += r;
    if (n == cap) {
      u8 *nb = (u8 *)rt_alloc_raw(2 * cap);
      rt_memcpy(nb, buf, n);
      rt_free(buf, cap);
      buf = nb;
      cap *= 2;
    }
  }
  rt_io_close(fd);
  Str *s = rt_str_from(buf, n); /* the static empty string for an empty file */
  rt_free(buf, cap);
  return s;
}

Str *rt_read_file_raw(Str *path) {
  i64 fd = sys_open_read(rt_str_c(path));
  if (fd < 0) return 0;
  return rt_read_fd(fd);
}

Str *rt_read_file(Str *path) {
  Str *s = rt_read_file_raw(path);
  return s ? s : RT_EMPTY;
}

i64 rt_write_file(Str *path, Str *text) {
  i64 fd = sys_open_write(rt_str_c(path));
  if (fd < 0) return 0;
  i64 left = rt_write_str(fd, text);
  rt_io_close(fd);
  return left == 0;
}

Str *rt_read_stdin(i64 max) {
  if (max < 1) max = 1;
  if (max > 1048576) max = 1048576;
  u8 *buf = (u8 *)rt_alloc_raw(max + 16);
  i64 r;
  do r = sys_read(0, buf, max);
  while (sys_write_retry(r) == 1); /* interrupted: read again */
  Str *s = r > 0 ? rt_str_from(buf, r) : RT_EMPTY;
  rt_free(buf, max + 16);
  return s;
}

/* ---- Arguments, environment, the host ----------------------------------- */

i64 rt_get_argc(void) { return rt_argc; }

Str *rt_arg(i64 i) {
  if ((u64)i >= (u64)rt_argc) return RT_EMPTY;
  return rt_cstr_to_str(rt_argv[i]);
}

Arr *rt_args(void) {
  Arr *a = rt_arr_new(rt_argc, 8);
  for (i64 i = 0; i < rt_argc; i++) ((u64 *)a->data)[i] = (u64)rt_cstr_to_str(rt_argv[i]);
  return a;
}

Str *rt_env_c(const char *name) {
  if (!name[0]) return RT_EMPTY;
  if (!rt_envp) {
    const char *v = (const char *)sys_getenv(name);
    return v ? rt_cstr_to_str(v) : RT_EMPTY;
  }
  for (char **e = rt_envp; *e; e++) {
    const char *p = *e;
    i64 i = 0;
    while (name[i] && p[i] == name[i]) i++;
    if (!name[i] && p[i] == '=') return rt_cstr_to_str(p + i + 1);
  }
  return RT_EMPTY;
}

Str *rt_env(Str *name) { return rt_env_c(rt_str_c(name)); }

Str *rt_proc_env_at(i64 i) {
  if (!rt_envp || i < 0) return RT_EMPTY;
  for (i64 k = 0; k < i; k++)
    if (!rt_envp[k]) return RT_EMPTY;
  return rt_envp[i] ? rt_cstr_to_str(rt_envp[i]) : RT_EMPTY;
}

Str *rt_exe_path(void) {
  char *p = sys_exe_path();
  Str *s = rt_cstr_to_str(p);
  rt_free(p, 4096);
  return s;
}

Str *rt_host_target(void) { return rt_cstr_to_str(rt_targets[KPL_TARGET]); }

/* ---- Processes ----------------------------------------------------------- */

i64 rt_wait_status(i64 st) {
  if ((st & 0x7f) == 0) return (st >> 8) & 0xff;
  return 128 + (st & 0x7f);
}

i64 rt_run(Arr *a) {
  if (a->len == 0) return -1;
  i64 n = a->len + 1;
  char **argv = (char **)rt_alloc(n * 8);
  for (i64 i = 0; i < a->len; i++) argv[i] = (char *)rt_str_c(((Str **)a->data)[i]);
  i64 r = sys_run(argv[0], argv);
  rt_free(argv, n * 8);
  return r;
}

/* ---- Memory statistics --------------------------------------------------- */

/* Adds up one counter of every thread's cache; each owner changes its own
 * counters while this runs, so they are read atomically. */
static u64 rt_tc_sum(i64 kind) {
  u64 t = 0;
  for (ThreadCache *c = rt_tc_list; c; c = c->next) {
    u64 *counter = kind == 0 ? &c->bytes : kind == 1 ? &c->count : &c->freed;
    t += __atomic_load_n(counter, __ATOMIC_RELAXED);
  }
  return t;
}

/* The heaps' counters, then the caches' (whose list grows under the first
 * heap's lock). */
i64 rt_mem_stat(i64 kind) {
  u64 t = rt_heaps_stat(kind);
  if (kind == 3) return (i64)t;
  int mt = rt_threaded != 0;
  if (mt) rt_heap_lock();
  t += rt_tc_sum(kind);
  if (mt) rt_heap_unlock();
  return (i64)t;
}

/* ---- Ending the program --------------------------------------------------- */

RT_NORETURN void rt_exit(i64 status) {
  rt_secret_wipe();
  rt_exit_end(status);
}

RT_NORETURN void rt_exit_end(i64 status) {
  if (rt_h_state) rt_h_exit(status);
  rt_cpu_report();
  rt_prof_report();
  sys_exit(status);
}

/* ---- Secrets -------------------------------------------------------------- */

static inline void spin_hint(void) {
#if defined(__x86_64__)
  __asm__ volatile("pause");
#else
  __asm__ volatile("yield");
#endif
}

void rt_secret_lock(void) {
  for (;;) {
    u64 zero = 0;
    if (__atomic_compare_exchange_n(&rt_secret_lk, &zero, 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
    spin_hint();
  }
}

void rt_secret_unlock(void) { __atomic_store_n(&rt_secret_lk, 0, __ATOMIC_RELEASE); }

void *rt_secret_add(Arr *a) {
  SecretRange *r = (SecretRange *)rt_alloc(sizeof(SecretRange));
  r->start = a->data;
  r->len = a->cap * a->esize;
  rt_secret_lock();
  r->next = rt_secrets;
  r->back = 0;
  if (rt_secrets) rt_secrets->back = &r->next;
  rt_secrets = r;
  rt_secret_unlock();
  if (!rt_secret_sig) {
    rt_secret_sig = 1;
    sys_secret_signals();
  }
  return r;
}

void rt_secret_del(void *h) {
  SecretRange *r = (SecretRange *)h;
  if (!r) return;
  rt_secret_lock();
  if (r->back) *r->back = r->next;
  else rt_secrets = r->next;
  if (r->next) r->next->back = r->back;
  rt_secret_unlock();
  rt_bzero(r->start, r->len);
  rt_free(r, sizeof(SecretRange));
}

void rt_secret_wipe(void) {
  if (rt_secrets) {
    int taken = 0;
    for (int i = 0; i < 4096 && !taken; i++) {
      u64 zero = 0;
      taken = __atomic_compare_exchange_n(&rt_secret_lk, &zero, 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
      if (!taken) spin_hint();
    }
    for (SecretRange *r = rt_secrets; r; r = r->next) rt_bzero(r->start, r->len);
    if (taken) rt_secret_unlock();
  }
  if (rt_wiped_fn) ((void (*)(u64, u64))rt_wiped_fn)(0, 0);
}

void kv_set_wiped(u64 fn) { rt_wiped_fn = fn; }
