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

/* The first standard stream (1 or 2) that a write failed on, 0 while none
 * has: a program whose output was lost does not end as if it had been
 * written (rt_end_status). */
u64 rt_std_failed;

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
    if (fd == 1 || fd == 2) {
      u64 none = 0;
      __atomic_compare_exchange_n(&rt_std_failed, &none, (u64)fd, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    }
    return n - done;
  }
  return 0;
}

/* The status a program ends with once its own status is known: after a
 * write to standard output or standard error failed (a full disk, a
 * closed pipe, a file-size limit), a status of 0 becomes 1, and a lost
 * standard output is said in one line on standard error (itself never
 * reported: a lost standard error leaves nowhere to say it). */
i64 rt_end_status(i64 status) {
  u64 failed = __atomic_load_n(&rt_std_failed, __ATOMIC_SEQ_CST);
  if (!failed) return status;
  if (failed == 1) {
    static const char line[] = "cannot write to standard output: some of the program's output was lost\n";
    i64 n = (i64)sizeof line - 1, done = 0;
    while (done < n) {
      i64 r = sys_write(2, line + done, n - done);
      if (r > 0) done += r;
      else if (sys_write_retry(r) != 1) break;
    }
  }
  return status == 0 ? 1 : status;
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

/* One read into p; a read interrupted by a signal (a handler installed
 * without SA_RESTART) is repeated, as rt_write_all repeats a write, and a
 * non-blocking descriptor with nothing to read yet is waited for: that is
 * not its end. */
static i64 read_once(i64 fd, void *p, i64 n) {
  for (;;) {
    i64 r = sys_read(fd, p, n);
    i64 k = sys_write_retry(r);
    if (k == 1) continue;
    if (k == 2) {
      sys_poll_one(fd, 1 /* POLLIN */);
      continue;
    }
    return r;
  }
}

/* Everything read from fd until its end, in one buffer that doubles as it
 * fills (linear in the bytes read, from a file or a pipe); when a read
 * fails, 0, or with `upto` what came before it. */
static Str *read_to_end(i64 fd, int upto) {
  i64 cap = 65536, n = 0;
  u8 *buf = (u8 *)rt_alloc_raw(cap);
  for (;;) {
    i64 r = read_once(fd, buf + n, cap - n);
    if (r < 0 && !upto) {
      rt_free(buf, cap);
      return 0;
    }
    if (r <= 0) break;
    n += r;
    if (n == cap) {
      u8 *nb = (u8 *)rt_alloc_raw(2 * cap);
      rt_memcpy(nb, buf, n);
      rt_free(buf, cap);
      buf = nb;
      cap *= 2;
    }
  }
  Str *s = rt_str_from(buf, n); /* the static empty string for an empty file */
  rt_free(buf, cap);
  return s;
}

Str *rt_read_fd(i64 fd) {
  Str *s = read_to_end(fd, 0);
  rt_io_close(fd);
  return s;
}

Str *rt_read_file_raw(Str *path) {
  const char *p = rt_path_c(path);
  if (!p) return 0;
  i64 fd = sys_open_read(p);
  if (fd < 0) return 0;
  return rt_read_fd(fd);
}

Str *rt_read_file(Str *path) {
  Str *s = rt_read_file_raw(path);
  return s ? s : RT_EMPTY;
}

/* The whole text replaces the file's contents, or nothing does
 * (rt_fs_replace). */
i64 rt_write_file(Str *path, Str *text) { return rt_fs_replace(path, text); }

Str *rt_read_stdin(i64 max) {
  if (max < 1) max = 1;
  if (max > 1048576) max = 1048576;
  u8 *buf = (u8 *)rt_alloc_raw(max + 16);
  i64 r = read_once(0, buf, max);
  Str *s = r > 0 ? rt_str_from(buf, r) : RT_EMPTY;
  rt_free(buf, max + 16);
  return s;
}

/* Everything left on standard input (std/io's read_stdin); a read that
 * fails ends it as its end does, with what came before it kept (a
 * connection reset after its data). Standard input stays open. */
Str *rt_read_stdin_all(void) { return read_to_end(0, 1); }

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

/* The variable's value in the environment list env, 0 when it is not
 * there. */
static const char *env_in(char **env, const char *name) {
  for (char **e = env; *e; e++) {
    const char *p = *e;
    i64 i = 0;
    while (name[i] && p[i] == name[i]) i++;
    if (!name[i] && p[i] == '=') return p + i + 1;
  }
  return 0;
}

Str *rt_env_c(const char *name) {
  if (!name[0]) return RT_EMPTY;
  if (!rt_envp) {
    const char *v = (const char *)sys_getenv(name);
    return v ? rt_cstr_to_str(v) : RT_EMPTY;
  }
  const char *v = env_in(rt_envp, name);
  return v ? rt_cstr_to_str(v) : RT_EMPTY;
}

/* The environment as the process received it, once a secure profile's
 * monitor has narrowed the one the program reads: the runtime's own
 * settings are read there. */
static char **env_received;

char **rt_env_block(void) { return rt_envp; }

/* LIST (a 0-ended list of NAME=value C strings that stays) becomes the
 * environment the program reads and hands to the programs it starts: the
 * monitor of a confined program narrows it, before the program runs, to
 * the variables its profile names. */
void rt_env_narrow(char **list) {
  if (!env_received) env_received = rt_envp;
  rt_envp = list;
}

/* A runtime setting (KIVO_TASK_COUNT): its value in the environment as
 * the process received it, whatever the program itself may read; 0 when
 * it is not set. */
const char *rt_env_own(const char *name) {
  if (env_received) return env_in(env_received, name);
  if (rt_envp) return env_in(rt_envp, name);
  return (const char *)sys_getenv(name);
}

/* A name that holds a NUL byte names no variable (it would be looked up
 * as the part before the NUL). */
Str *rt_env(Str *name) {
  const char *n = rt_path_c(name);
  return n ? rt_env_c(n) : RT_EMPTY;
}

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
  int bad = 0;
  for (i64 i = 0; i < a->len; i++) {
    argv[i] = (char *)rt_path_c(((Str **)a->data)[i]);
    if (!argv[i]) bad = 1;
  }
  /* A program or argument that holds a NUL byte is not run: the system
   * would read each only up to it. */
  i64 r = bad ? -1 : sys_run(argv[0], argv);
  rt_free(argv, n * 8);
  return r;
}

/* ---- Memory statistics --------------------------------------------------- */

/* Adds up every thread cache's share of one statistic from its classes'
 * counts (class k's blocks are 16 k bytes); each owner changes its own
 * counts while this runs, so they are read atomically. */
static u64 rt_tc_sum(i64 kind) {
  u64 t = 0;
  for (ThreadCache *c = rt_tc_list; c; c = c->next)
    for (u64 k = 1; k <= TC_MAX / 16; k++) {
      const TcList *l = &c->lists[k];
      u64 n = __atomic_load_n(kind == 2 ? &l->frees : &l->allocs, __ATOMIC_RELAXED);
      t += kind == 1 ? n : n * 16 * k;
    }
  return t;
}

/* The heaps' counters, then the caches' (whose list grows under the first
 * heap's lock). */
i64 rt_mem_stat(i64 kind) {
  u64 t = rt_heaps_stat(kind);
  if (kind == 3) return (i64)t;
  if (kind != 0 && kind != 1) t += rt_buf_parked; /* the freed bytes */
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
  sys_exit(rt_end_status(status));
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
