/* The operating-system layer for macOS on arm64 and x86-64, built on the C
 * library (libSystem) and, for the CPU sampler, the Mach thread calls. The
 * routine names, arguments and results are those of every system's layer;
 * failures are reported in the result word only. The process entry main
 * hands the arguments and the environment to rt_start. */
#include "macos_libc.h"

static i64 errno_now(void) { return (i64)(u32)*__error(); }

/* ---- Files and descriptors ------------------------------------------ */

i64 sys_write(i64 fd, const void *p, i64 n) { return write((int)fd, p, (size_t)n); }

i64 sys_write_retry(i64 r) {
  if (r >= 0) return 0;
  i64 e = errno_now();
  if (e == M_EINTR) return 1;
  if (e == M_EAGAIN) return 2;
  return 0;
}

i64 sys_read(i64 fd, void *p, i64 n) { return read((int)fd, p, (size_t)n); }
i64 sys_open_read(const char *path) { return open(path, M_O_RDONLY); }
i64 sys_open_write(const char *path) { return open(path, M_O_WRONLY | M_O_CREAT | M_O_TRUNC, 0644); }
i64 sys_close(i64 fd) { return close((int)fd); }

/* The system gives the lowest free number, so a descriptor opened while one
 * of 0 to 2 is closed takes its place: a file the program opens would then
 * receive what it prints. */
i64 sys_std_reserve(void) {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, M_F_GETFD) != -1) continue;
    if (open("/dev/null", M_O_RDWR) != fd) return -1;
  }
  return 0;
}

i64 sys_net_code(i64 e) {
  switch (e) {
    case M_EAGAIN: return 1;
    case M_ECONNREFUSED: return 2;
    case M_EADDRINUSE: return 3;
    case M_EPIPE: case M_ECONNRESET: return 4;
    case M_EINPROGRESS: return 5;
    case M_ENETUNREACH: case M_EHOSTUNREACH: return 6;
    case M_ETIMEDOUT: return 7;
    default: return 9;
  }
}

i64 mac_net_err(void) { return -sys_net_code(errno_now()); }

i64 sys_fd_nonblock(i64 fd, i64 on) {
  int fl = fcntl((int)fd, M_F_GETFL);
  if (fl < 0) return mac_net_err();
  int nf = on ? (fl | M_O_NONBLOCK) : (fl & ~M_O_NONBLOCK);
  if (fcntl((int)fd, M_F_SETFL, nf) < 0) return mac_net_err();
  return (fl & M_O_NONBLOCK) ? 1 : 0;
}

i64 sys_poll_one(i64 fd, i64 events) {
  MacPollFd p = {(int)fd, (short)events, 0};
  for (;;) {
    int r = poll(&p, 1, -1);
    if (r >= 0) return r;
    i64 e = errno_now();
    if (e != M_EINTR) return e;
  }
}

i64 sys_proc_write(i64 fd, const void *p, i64 n) {
  long r = write((int)fd, p, (size_t)n);
  return r < 0 ? mac_net_err() : r;
}

i64 sys_term_ioctl(i64 fd, i64 req, i64 arg) {
  int r = ioctl((int)fd, (unsigned long)req, arg);
  return r < 0 ? -errno_now() : r;
}

char *sys_exe_path(void) {
  char *b = (char *)rt_alloc(4096);
  uint32_t size = 4095;
  _NSGetExecutablePath(b, &size);
  return b;
}

/* ---- Memory ---------------------------------------------------------- */

void *sys_alloc(i64 n) {
  void *p = mmap(0, (size_t)n, M_PROT_RW, M_MAP_PRIVATE | M_MAP_ANON, -1, 0);
  return p == M_MAP_FAILED ? 0 : p;
}

i64 sys_alloc_at(void *at, i64 n) {
  void *p = mmap(at, (size_t)n, M_PROT_RW, M_MAP_PRIVATE | M_MAP_ANON, -1, 0);
  if (p == M_MAP_FAILED) return 0;
  if (p == at) return 1;
  munmap(p, (size_t)n);
  return 0;
}

i64 sys_free(void *p, i64 n) { return munmap(p, (size_t)n); }

/* The system has no call that moves a mapping: the caller copies. */
void *sys_remap(void *p, i64 n, i64 m) {
  (void)p, (void)n, (void)m;
  return 0;
}

void *sys_stack_new(i64 n) {
  void *p = sys_alloc(n);
  if (p) mprotect(p, 4096, M_PROT_NONE);
  return p;
}

/* ---- Clocks, sleeping, randomness ------------------------------------ */

i64 sys_clock_ns(void) { return (i64)clock_gettime_nsec_np(M_CLOCK_UPTIME_RAW); }
i64 sys_clock_real_ns(void) { return (i64)clock_gettime_nsec_np(M_CLOCK_REALTIME); }
i64 sys_cpu_ns(void) { return (i64)clock_gettime_nsec_np(M_CLOCK_PROCESS_CPUTIME_ID); }

i64 sys_sleep_ns(i64 ns) {
  if (ns <= 0) return 0;
  MacTimespec req = {ns / 1000000000, ns % 1000000000}, rem = {0, 0};
  for (;;) {
    if (nanosleep(&req, &rem) == 0) return 0;
    i64 e = errno_now();
    if (e != M_EINTR) return e;
    req = rem;
  }
}

i64 sys_yield(void) { return sched_yield(); }
i64 sys_throttle(i64 x) { return x; }

i64 sys_random(void *p, i64 n) {
  u8 *b = (u8 *)p;
  while (n > 0) {
    i64 k = n < 256 ? n : 256;
    if (getentropy(b, (size_t)k) != 0) return -1;
    b += k;
    n -= k;
  }
  return 0;
}

/* ---- Process identity and environment --------------------------------- */

/* Variables are looked up in the environment saved at start. */
i64 sys_getenv(const char *name) { (void)name; return 0; }
char **sys_environ(void) { return *_NSGetEnviron(); }
i64 sys_detect_libc(i64 x) { return x; }

i64 sys_cpu_count(void) {
  long n = sysconf(M_SC_NPROCESSORS_ONLN);
  return n > 0 ? n : 1;
}

i64 sys_on_main_thread(void) { return pthread_main_np() ? 1 : 0; }
i64 sys_gettid(void) { return (i64)pthread_self(); }
i64 sys_proc_id(void) { return getpid(); }

RT_NORETURN void sys_exit(i64 status) { exit((int)status); }
RT_NORETURN void sys_exit_now(i64 status) { _exit((int)status); }

/* A program on macOS is one process among others: halting or rebooting
 * the machine is never its business. Both modes end the process the way
 * an escaping failure does. */
RT_NORETURN void sys_fail_stop(i64 mode) {
  (void)mode;
  _exit(70);
}

/* ---- Thread-local value ---------------------------------------------- */

static u64 tls_key;
static u64 tls_made;  /* 1 once the key exists (published with release) */
static u64 tls_claim;

/* The key is made once; a thread that loses the race waits for it. */
u64 mac_key(void) {
  while (!__atomic_load_n(&tls_made, __ATOMIC_ACQUIRE)) {
    u64 zero = 0;
    if (__atomic_compare_exchange_n(&tls_claim, &zero, 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      pthread_key_create(&tls_key, 0);
      __atomic_store_n(&tls_made, 1, __ATOMIC_RELEASE);
      break;
    }
    sched_yield();
  }
  return tls_key;
}

i64 sys_tls_set(void *v) { return pthread_setspecific(mac_key(), v); }

/* A plain load from the thread's own slot array, without a call: the
 * thread pointer register holds its address (on arm64 with the processor
 * number in the low three bits). */
void *sys_tls_get(void) {
  if (!__atomic_load_n(&tls_made, __ATOMIC_ACQUIRE)) return 0;
  void *v;
#if defined(__x86_64__)
  __asm__ volatile("movq %%gs:(,%1,8), %0" : "=r"(v) : "r"(tls_key));
#else
  u64 tp;
  __asm__ volatile("mrs %0, tpidrro_el0" : "=r"(tp));
  v = ((void **)(tp & ~(u64)7))[tls_key];
#endif
  return v;
}

/* ---- Waits on words -------------------------------------------------- */

i64 sys_futex_wait(void *word, i64 expected, i64 limit_ns) {
  u64 us = 0;
  if (limit_ns >= 0) {
    us = ((u64)limit_ns + 999) / 1000;
    if (us < 1) us = 1;
    if (us > 4294967295u) us = 4294967295u;
  }
  return __ulock_wait(M_UL_COMPARE_AND_WAIT | M_ULF_NO_ERRNO, word, (u32)expected, (uint32_t)us);
}

i64 sys_futex_wake(void *word, i64 count) {
  uint32_t op = M_UL_COMPARE_AND_WAIT | M_ULF_NO_ERRNO;
  if (count >= 2) op |= M_ULF_WAKE_ALL;
  return __ulock_wake(op, word, 0);
}

/* ---- Calls through pointers ------------------------------------------------ */

i64 sys_ccall3(u64 fn, i64 a, i64 b, i64 c) { return ((i64(*)(i64, i64, i64))fn)(a, b, c); }
i64 sys_ccall2(u64 fn, i64 a, i64 b) { return ((i64(*)(i64, i64))fn)(a, b); }

/* ---- Traps ------------------------------------------------------------ */

static u64 trap_saved;
static MacSigaction trap_old_segv, trap_old_bus;

/* An action with an empty mask, filled at run time: a constant record
 * would hold the handler's address in data outside the layer's code,
 * which a confined build keeps apart. */
static void mac_action(MacSigaction *a, u64 handler, int flags) {
  a->handler = handler;
  a->mask = 0;
  a->flags = flags;
}

/* A SIGSEGV or SIGBUS that another process sent (kill, sigqueue) is no
 * fault of the code it interrupted: the program is killed by it and says
 * who sent it. */
RT_NORETURN static void mac_killed(int sig, const void *info) {
  rt_killed_by(sig, (i64)(uint32_t) * (const int *)((const u8 *)info + M_SI_PID));
  MacSigaction dfl;
  mac_action(&dfl, M_SIG_DFL, 0);
  sigaction(sig, &dfl, 0);
  kill(getpid(), sig);
  sys_exit_now(128 + sig);
}

void mac_trap_entry(int sig, void *info, void *uc) {
  const u8 *mc = *(u8 *const *)((const u8 *)uc + M_UC_MCONTEXT);
  u64 fp = *(const u64 *)(mc + M_MC_FP);
  u64 sp = *(const u64 *)(mc + M_MC_SP);
  u64 pc = *(const u64 *)(mc + M_MC_PC);
  u64 addr = *(const u64 *)((const u8 *)info + M_SI_ADDR);
  int sent = *(const int *)((const u8 *)info + M_SI_CODE) >= M_SI_USER;
  int ours;
  if (rt_code_last)
    ours = pc >= (u64)rt_code_start && pc < rt_code_last;
  else
    ours = !rt_h_state;
  if (!ours || sent) {
    const MacSigaction *old = sig == M_SIGSEGV ? &trap_old_segv : &trap_old_bus;
    if (old->handler > 1) {
      sys_ccall3(old->handler, sig, (i64)info, (i64)uc);
      return;
    }
  }
  if (sent) mac_killed(sig, info);
  i64 d = (i64)(addr - sp);
  const char *msg = (d >= -65536 && d <= 65536) ? "stack overflow" : "invalid memory access";
  rt_trap_at(msg, fp, pc);
}

void *sys_trap_init(void) {
  void *stack = sys_alloc(65536);
  if (!stack) return 0;
  MacStack ss = {stack, 65536, 0};
  sigaltstack(&ss, 0);
  MacSigaction a;
  mac_action(&a, (u64)&mac_trap_entry, M_SA_ONSTACK | M_SA_NODEFER | M_SA_SIGINFO);
  /* Threads start here concurrently: one of them saves the handlers found. */
  /* The first also ignores SIGXFSZ (not under a host): a write that
   * reaches the file-size limit then fails instead of ending the program
   * without a word. */
  if (__atomic_exchange_n(&trap_saved, 1, __ATOMIC_SEQ_CST) == 0) {
    sigaction(M_SIGSEGV, &a, &trap_old_segv);
    sigaction(M_SIGBUS, &a, &trap_old_bus);
    if (!rt_h_tid) {
      MacSigaction ign;
      mac_action(&ign, M_SIG_IGN, 0);
      sigaction(M_SIGXFSZ, &ign, 0);
    }
  } else {
    sigaction(M_SIGSEGV, &a, 0);
    sigaction(M_SIGBUS, &a, 0);
  }
  return stack;
}

i64 sys_trap_done(void *stack) {
  if (!stack) return 0;
  MacStack ss = {0, 0, M_SS_DISABLE};
  sigaltstack(&ss, 0);
  return sys_free(stack, 65536);
}

/* ---- Signals ---------------------------------------------------------- */

static i64 sig_pipe_r1; /* read descriptor + 1; 0 until made */
static i64 sig_pipe_w;
static i64 sig_claim;

/* Both ends non-blocking and close-on-exec. */
static int mac_fd_nb(int fd) {
  int fl = fcntl(fd, M_F_GETFL);
  if (fl < 0 || fcntl(fd, M_F_SETFL, fl | M_O_NONBLOCK) < 0) return -1;
  return fcntl(fd, M_F_SETFD, M_FD_CLOEXEC);
}

void mac_sig_entry(int sig) {
  int saved = *__error();
  u8 b = (u8)sig;
  write((int)sig_pipe_w, &b, 1);
  *__error() = saved;
}

i64 sys_signal_watch(i64 sig) {
  for (;;) {
    if (__atomic_load_n(&sig_pipe_r1, __ATOMIC_ACQUIRE)) break;
    i64 zero = 0;
    if (__atomic_compare_exchange_n(&sig_claim, &zero, 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      int fds[2];
      if (pipe(fds) != 0) {
        i64 r = mac_net_err();
        __atomic_store_n(&sig_claim, 0, __ATOMIC_SEQ_CST);
        return r;
      }
      mac_fd_nb(fds[0]);
      mac_fd_nb(fds[1]);
      sig_pipe_w = fds[1];
      __atomic_store_n(&sig_pipe_r1, (i64)fds[0] + 1, __ATOMIC_RELEASE);
      break;
    }
    sched_yield();
  }
  MacSigaction a;
  mac_action(&a, (u64)&mac_sig_entry, M_SA_RESTART);
  sigaction((int)sig, &a, 0);
  return sig_pipe_r1 - 1;
}

void mac_wipe_entry(int sig) {
  rt_secret_wipe();
  kill(getpid(), sig);
}

i64 sys_secret_signals(void) {
  if (rt_h_state) return 0;
  static const int sigs[4] = {M_SIGHUP, M_SIGINT, M_SIGQUIT, M_SIGTERM};
  for (int i = 0; i < 4; i++) {
    MacSigaction cur = {0, 0, 0};
    if (sigaction(sigs[i], 0, &cur) != 0) continue;
    if (cur.handler != M_SIG_DFL) continue;
    MacSigaction a;
    mac_action(&a, (u64)&mac_wipe_entry, M_SA_RESTART | M_SA_RESETHAND | M_SA_NODEFER);
    sigaction(sigs[i], &a, 0);
  }
  return 0;
}

static u64 pipe_quiet;
i64 sys_proc_quiet_pipe(void) {
  if (!__atomic_exchange_n(&pipe_quiet, 1, __ATOMIC_SEQ_CST)) {
    MacSigaction a;
    mac_action(&a, M_SIG_IGN, 0);
    sigaction(M_SIGPIPE, &a, 0);
  }
  return 0;
}

/* ---- Event descriptors ----------------------------------------------- */

i64 sys_efd_new(void) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  mac_fd_nb(fds[0]);
  mac_fd_nb(fds[1]);
  return (i64)(u32)fds[0] | ((i64)(u32)fds[1] << 32);
}
i64 sys_efd_rfd(i64 pair) { return (i64)(u32)pair; }
i64 sys_efd_signal(i64 pair) {
  u8 one = 1;
  return write((int)((u64)pair >> 32), &one, 1);
}
i64 sys_efd_drain(i64 pair) {
  u8 buf[64];
  long r;
  do r = read((int)(u32)pair, buf, 64);
  while (r == 64);
  return r;
}

/* ---- File system ------------------------------------------------------ */

#include "sys_codes.inc"

/* A result of the C library as a file-system result: failures become minus
 * their portable code. */
static i64 fs_res(i64 r) { return r < 0 ? -rt_errno_code(errno_now()) : r; }

/* The directory holding the last component of an absolute path, reached
 * from "/" one directory at a time, each opened from the one before it with
 * O_NOFOLLOW, so that no symbolic link on the way is followed even while
 * links change under it; the last component's name goes to LEAF. A
 * descriptor or minus a portable code. */
static i64 parent_unlinked(const char *path, char leaf[256]) {
  if (path[0] != '/') return -FS_OTHER;
  int dir = openat(M_AT_FDCWD, "/", M_O_RDONLY | M_O_DIRECTORY | M_O_CLOEXEC);
  if (dir < 0) return fs_res(-1);
  const char *p = path;
  while (*p == '/') p++;
  if (*p == 0) {
    leaf[0] = '.';
    leaf[1] = 0;
    return dir;
  }
  for (;;) {
    while (*p == '/') p++;
    const char *s = p;
    while (*p && *p != '/') p++;
    size_t n = (size_t)(p - s);
    const char *q = p;
    while (*q == '/') q++;
    if (n == 0 || n >= 256 || (n == 2 && s[0] == '.' && s[1] == '.')) {
      close(dir);
      return -FS_OTHER;
    }
    for (size_t i = 0; i < n; i++) leaf[i] = s[i];
    leaf[n] = 0;
    if (*q == 0) return dir;
    int next = openat(dir, leaf, M_O_RDONLY | M_O_DIRECTORY | M_O_NOFOLLOW | M_O_CLOEXEC);
    i64 r = next < 0 ? fs_res(-1) : 0;
    close(dir);
    if (next < 0) return r;
    dir = next;
    p = q;
  }
}

/* Opens an absolute path whose every component must be what it names, not
 * a symbolic link, the last one too: the object opened is the one the
 * path's text names. */
static i64 open_unlinked(const char *path, int flags, int mode) {
  char leaf[256];
  i64 dir = parent_unlinked(path, leaf);
  if (dir < 0) return dir;
  int fd = openat((int)dir, leaf, flags | M_O_NOFOLLOW, mode);
  i64 r = fd < 0 ? fs_res(-1) : fd;
  close((int)dir);
  return r;
}

i64 sys_fs_open_c(const char *path, i64 kind) {
  static const int flags[10] = {
      M_O_RDONLY,
      M_O_WRONLY | M_O_CREAT | M_O_TRUNC,
      M_O_WRONLY | M_O_CREAT | M_O_APPEND,
      M_O_WRONLY | M_O_CREAT | M_O_TRUNC,
      M_O_WRONLY | M_O_CREAT | M_O_EXCL,
      M_O_WRONLY | M_O_CREAT | M_O_EXCL,
      M_O_WRONLY,
      M_O_RDWR,
      M_O_RDWR | M_O_CREAT,
      M_O_RDWR | M_O_CREAT | M_O_APPEND,
  };
  i64 k = kind & 0xff;
  if (k > 9) return -FS_OTHER;
  int mode = (k == 3 || k == 5) ? 0600 : 0644;
  if (kind & (1 << 24)) mode = (int)((kind >> 8) & 0xfff);
  if (kind & (1 << 25)) return open_unlinked(path, flags[k] | M_O_CLOEXEC, mode);
  return fs_res(open(path, flags[k], mode));
}

i64 sys_fs_seek(i64 fd, i64 off) {
  int64_t r = lseek((int)fd, off, 0);
  return r < 0 ? fs_res(-1) : 0;
}

i64 sys_fs_sync(i64 fd, i64 kind) {
  int r = fcntl((int)fd, kind == 2 ? M_F_BARRIERFSYNC : M_F_FULLFSYNC);
  if (r < 0) {
    i64 e = errno_now();
    if (e == M_EINVAL || e == M_ENOTTY || e == M_ENOTSUP || e == M_EOPNOTSUPP) r = fsync((int)fd);
  }
  return r < 0 ? fs_res(-1) : 0;
}

i64 rt_fs_sync_fd(i64 fd, i64 kind) { return sys_fs_sync(fd, kind); }

i64 sys_fs_sync_dir_c(const char *path) {
  int fd = open(path, M_O_RDONLY | M_O_DIRECTORY);
  if (fd < 0) return errno_now() == M_ENOTDIR ? -FS_NOT_DIR : fs_res(-1);
  i64 r = sys_fs_sync(fd, 0);
  close(fd);
  return r;
}

/* A listing, information or times request whose buffer pointer has its low
 * bit set names an object by a path with no symbolic link on it (the one a
 * check judged): it is reached with no link followed. */
#define FS_UNLINKED_TAG 1u

i64 sys_fs_info_c(const char *path, i64 *info) {
  MacStat st;
  int unlinked = ((u64)info & FS_UNLINKED_TAG) != 0;
  info = (i64 *)((u64)info & ~(u64)FS_UNLINKED_TAG);
  i64 in = info[0];
  if (unlinked) {
    char leaf[256];
    i64 dir = parent_unlinked(path, leaf);
    if (dir < 0) return dir;
    int r = fstatat((int)dir, leaf, &st, M_AT_SYMLINK_NOFOLLOW);
    i64 e = r != 0 ? fs_res(-1) : 0;
    close((int)dir);
    if (e < 0) return e;
  } else if (((in & 1) ? lstat(path, &st) : stat(path, &st)) != 0) {
    return fs_res(-1);
  }
  u32 fmt = st.mode & M_S_IFMT;
  info[0] = fmt == M_S_IFREG ? 1 : fmt == M_S_IFDIR ? 2 : fmt == M_S_IFLNK ? 4 : 3;
  info[1] = st.size;
  info[2] = st.mtime.sec * 1000000000 + st.mtime.nsec;
  info[3] = st.mode & 0xfff;
  if (in & 2) {
    info[4] = (i64)(u32)st.dev;
    info[5] = (i64)st.ino;
    info[6] = st.nlink;
    info[7] = st.uid;
    info[8] = st.gid;
  }
  return 0;
}

i64 sys_fs_list_c(const char *path, Arr **buf) {
  int unlinked = ((u64)buf & FS_UNLINKED_TAG) != 0;
  buf = (Arr **)((u64)buf & ~(u64)FS_UNLINKED_TAG);
  void *d;
  if (unlinked) {
    i64 fd = open_unlinked(path, M_O_RDONLY | M_O_DIRECTORY | M_O_CLOEXEC, 0);
    if (fd < 0) return fd;
    d = fdopendir((int)fd);
    if (!d) {
      i64 r = fs_res(-1);
      close((int)fd);
      return r;
    }
  } else {
    d = opendir(path);
    if (!d) return errno_now() == M_ENOTDIR ? -FS_NOT_DIR : fs_res(-1);
  }
  for (MacDirent *e; (e = readdir(d)) != 0;) {
    const char *name = e->name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    u8 kind = e->type == M_DT_UNKNOWN ? 'u'
            : e->type == M_DT_DIR     ? 'd'
            : e->type == M_DT_REG     ? 'f'
            : e->type == M_DT_LNK     ? 'l'
                                      : 'o';
    rt_buf_add_byte(*buf, kind);
    rt_buf_add_bytes(*buf, name, rt_cstrlen(name) + 1);
  }
  closedir(d);
  return 0;
}

/* A tree change on paths with no symbolic link on them (the ones a check
 * judged): each path's directory is reached with no link followed and the
 * change made relative to it, so a link swapped in after the check makes
 * the change fail instead of landing elsewhere. Permissions refuse a link
 * in the last place; one swapped in after that refusal has its own mode
 * changed, not its target's. */
static i64 op_unlinked(i64 code, const char *path, const char *other) {
  i64 lo = code & 0xff;
  if (code == 8) {
    i64 fd = open_unlinked(path, M_O_RDONLY | M_O_DIRECTORY | M_O_CLOEXEC, 0);
    if (fd < 0) return fd;
    i64 r = fchdir((int)fd) < 0 ? fs_res(-1) : 0;
    close((int)fd);
    return r;
  }
  if (lo != 1 && lo != 7 && code != 2 && code != 3 && code != 4 && code != 6 && code != 9) return -FS_OTHER;
  char leaf[256], leaf2[256];
  i64 dir = parent_unlinked(path, leaf);
  if (dir < 0) return dir;
  i64 dir2 = -1;
  if (code == 4 || code == 9) {
    dir2 = parent_unlinked(other, leaf2);
    if (dir2 < 0) {
      close((int)dir);
      return dir2;
    }
  }
  int d = (int)dir, d2 = (int)dir2, r;
  if (lo == 1) {
    r = mkdirat(d, leaf, (uint16_t)((code & (1 << 24)) ? (code >> 8) & 0xfff : 0755));
  } else if (lo == 7) {
    MacStat st;
    r = fstatat(d, leaf, &st, M_AT_SYMLINK_NOFOLLOW);
    if (r == 0 && (st.mode & M_S_IFMT) == M_S_IFLNK) {
      close(d);
      return -FS_OTHER;
    }
    if (r == 0) r = fchmodat(d, leaf, (uint16_t)((code >> 8) & 0xfff), M_AT_SYMLINK_NOFOLLOW);
  } else if (code == 2) {
    r = unlinkat(d, leaf, 0);
  } else if (code == 3) {
    r = unlinkat(d, leaf, M_AT_REMOVEDIR);
  } else if (code == 4) {
    r = renameat(d, leaf, d2, leaf2);
  } else if (code == 6) {
    r = symlinkat(other, d, leaf);
  } else {
    r = linkat(d2, leaf2, d, leaf, 0);
  }
  i64 res = r < 0 ? fs_res(-1) : 0;
  close(d);
  if (d2 >= 0) close(d2);
  return res;
}

i64 sys_fs_op_c(i64 code, const char *path, const char *other) {
  i64 lo = code & 0xff;
  int r;
  if (code & (1 << 25)) return op_unlinked(code & ~(i64)(1 << 25), path, other);
  if (lo == 1) {
    r = mkdir(path, (uint16_t)((code & (1 << 24)) ? (code >> 8) & 0xfff : 0755));
  } else if (lo == 7) {
    r = chmod(path, (uint16_t)((code >> 8) & 0xfff));
  } else if (code == 2) {
    r = unlink(path);
  } else if (code == 3) {
    r = rmdir(path);
  } else if (code == 4) {
    r = rename(path, other);
  } else if (code == 6) {
    r = symlink(other, path);
  } else if (code == 8) {
    r = chdir(path);
  } else if (code == 9) {
    r = link(other, path);
  } else {
    return -FS_OTHER;
  }
  return r < 0 ? fs_res(-1) : 0;
}

/* A link's text (WHICH 2; with bit 25 set, of a link whose path has no
 * other link on it, reached with none followed) or the working directory
 * (WHICH 1). */
i64 sys_fs_path_c(i64 which, const char *path, char *buf, i64 size) {
  if (which == 1) return getcwd(buf, (size_t)size) ? rt_cstrlen(buf) : fs_res(-1);
  if (which & (1 << 25)) {
    char leaf[256];
    i64 dir = parent_unlinked(path, leaf);
    if (dir < 0) return dir;
    i64 r = fs_res(readlinkat((int)dir, leaf, buf, (size_t)size));
    close((int)dir);
    return r;
  }
  return fs_res(readlink(path, buf, (size_t)size));
}

/* With the times' pointer tagged, the path has no link on it and none is
 * followed: a link swapped in last has its own times set. */
i64 sys_fs_times_c(const char *path, const i64 *times) {
  if ((u64)times & FS_UNLINKED_TAG) {
    times = (const i64 *)((u64)times & ~(u64)FS_UNLINKED_TAG);
    char leaf[256];
    i64 dir = parent_unlinked(path, leaf);
    if (dir < 0) return dir;
    int r = utimensat((int)dir, leaf, (const MacTimespec *)times, M_AT_SYMLINK_NOFOLLOW);
    i64 e = r < 0 ? fs_res(-1) : 0;
    close((int)dir);
    return e;
  }
  return utimensat(M_AT_FDCWD, path, (const MacTimespec *)times, 0) < 0 ? fs_res(-1) : 0;
}

/* ---- Processes -------------------------------------------------------- */

i64 sys_run(const char *path, char *const *argv) {
  pid_t_ pid = 0;
  /* The child starts with SIGXFSZ at its default action, which this
   * program ignores. */
  MacSpawnAttr attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, M_POSIX_SPAWN_SETSIGDEF);
  uint32_t xfsz = 1u << (M_SIGXFSZ - 1);
  posix_spawnattr_setsigdefault(&attr, &xfsz);
  int r = posix_spawn(&pid, path, 0, &attr, argv, rt_envp);
  posix_spawnattr_destroy(&attr);
  if (r != 0) return -1;
  int st = 0;
  if (waitpid(pid, &st, 0) < 0) return -1;
  return rt_wait_status(st);
}

static void proc_close_all(const int *pipes) {
  for (int k = 0; k < 6; k++)
    if (pipes[k] >= 0) close(pipes[k]);
}

/* A list of candidates tagged (its low bit set) names objects a check
 * judged, their links followed already: each is started by that path (the
 * system starts a program only by a path). */
i64 sys_proc_spawn(char *const *paths, char *const *argv, char *const *envp, const char *dir,
                   i64 *modes) {
  paths = (char *const *)((u64)paths & ~(u64)1);
  sys_proc_quiet_pipe();
  int pipes[6] = {-1, -1, -1, -1, -1, -1};
  for (int s = 0; s < 3; s++) {
    if (modes[s] != 1) continue;
    if (pipe(&pipes[2 * s]) != 0) {
      i64 e = errno_now();
      proc_close_all(pipes);
      return -e;
    }
    fcntl(pipes[2 * s], M_F_SETFD, M_FD_CLOEXEC);
    fcntl(pipes[2 * s + 1], M_F_SETFD, M_FD_CLOEXEC);
  }
  MacSpawnActions acts;
  MacSpawnAttr attr;
  posix_spawn_file_actions_init(&acts);
  posix_spawnattr_init(&attr);
  for (int s = 0; s < 3; s++) {
    if (modes[s] == 1)
      posix_spawn_file_actions_adddup2(&acts, s == 0 ? pipes[0] : pipes[2 * s + 1], s);
    else if (modes[s] == 2)
      posix_spawn_file_actions_addopen(&acts, s, "/dev/null", M_O_RDWR, 0);
    else
      posix_spawn_file_actions_addinherit_np(&acts, s);
  }
  if (dir) posix_spawn_file_actions_addchdir_np(&acts, dir);
  short flags = M_POSIX_SPAWN_CLOEXEC_DEFAULT | M_POSIX_SPAWN_SETSIGDEF;
  if (!(modes[3] & 1)) {
    flags |= M_POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  /* The child starts with the default actions of the signals this
   * program ignores. */
  uint32_t pipe_only = 1u << (M_SIGPIPE - 1) | 1u << (M_SIGXFSZ - 1);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  pid_t_ pid = 0;
  int err = M_ENOENT, denied = 0;
  for (int i = 0; paths[i]; i++) {
    int r = posix_spawn(&pid, paths[i], &acts, &attr, argv, envp);
    if (r == 0) { err = 0; break; }
    if (r == M_EACCES) { denied = 1; continue; }
    if (r == M_ENOENT || r == M_ENOTDIR) continue;
    err = r;
    denied = 0;
    break;
  }
  if (err == M_ENOENT && denied) err = M_EACCES;
  posix_spawn_file_actions_destroy(&acts);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    proc_close_all(pipes);
    if (dir && access(dir, M_X_OK) != 0) return -(2000 + errno_now());
    return -(3000 + (i64)err);
  }
  for (int s = 0; s < 3; s++) {
    if (modes[s] != 1) { modes[s] = -1; continue; }
    int mine = s == 0 ? pipes[1] : pipes[2 * s];
    int theirs = s == 0 ? pipes[0] : pipes[2 * s + 1];
    close(theirs);
    sys_fd_nonblock(mine, 1);
    modes[s] = mine;
  }
  modes[3] = -1;
  return pid;
}

i64 sys_proc_wait(i64 pid, i64 nohang) {
  int st = 0;
  for (;;) {
    pid_t_ r = waitpid((pid_t_)pid, &st, nohang ? M_WNOHANG : 0);
    if (r < 0 && errno_now() == M_EINTR) continue;
    if (r < 0) return -2;
    if (r == 0) return -1;
    return (i64)(u32)st;
  }
}

i64 sys_proc_kill(i64 pid, i64 sig) { return kill((pid_t_)pid, (int)sig) != 0 ? -errno_now() : 0; }

/* ---- Sockets ---------------------------------------------------------- */

/* The family is the address's second byte (the first is its length). */
static int mac_family(const void *addr) { return ((const u8 *)addr)[1]; }

/* Every socket of the layer is non-blocking and writes to a broken
 * connection give code 4 instead of a signal. */
static void mac_sock_setup(int fd) {
  int fl = fcntl(fd, M_F_GETFL);
  fcntl(fd, M_F_SETFL, (fl < 0 ? 0 : fl) | M_O_NONBLOCK);
  int one = 1;
  setsockopt(fd, M_SOL_SOCKET, M_SO_NOSIGPIPE, &one, 4);
}

static i64 sock_fail(int fd) {
  i64 r = mac_net_err();
  close(fd);
  return r;
}

i64 sys_net_listen(const void *addr, i64 len, i64 backlog) {
  int fd = socket(mac_family(addr), M_SOCK_STREAM, 0);
  if (fd < 0) return mac_net_err();
  mac_sock_setup(fd);
  int one = 1;
  setsockopt(fd, M_SOL_SOCKET, M_SO_REUSEADDR, &one, 4);
  if (bind(fd, addr, (uint32_t)len) != 0) return sock_fail(fd);
  if (listen(fd, (int)backlog) != 0) return sock_fail(fd);
  return fd;
}

i64 sys_net_accept(i64 fd) {
  int c = accept((int)fd, 0, 0);
  if (c < 0) return mac_net_err();
  mac_sock_setup(c);
  return c;
}

i64 sys_net_connect(const void *addr, i64 len) {
  int fd = socket(mac_family(addr), M_SOCK_STREAM, 0);
  if (fd < 0) return mac_net_err();
  mac_sock_setup(fd);
  if (connect(fd, addr, (uint32_t)len) != 0 && errno_now() != M_EINPROGRESS) return sock_fail(fd);
  return fd;
}

i64 sys_net_error(i64 fd) {
  int e = 0;
  uint32_t n = 4;
  if (getsockopt((int)fd, M_SOL_SOCKET, M_SO_ERROR, &e, &n) != 0) return sys_net_code(errno_now());
  return e ? sys_net_code(e) : 0;
}

i64 sys_net_port(i64 fd) {
  u8 a[32] = {0};
  uint32_t n = 32;
  getsockname((int)fd, a, &n);
  return (i64)a[2] << 8 | a[3];
}

i64 sys_net_peer(i64 fd, void *buf) {
  uint32_t n = 32;
  return getpeername((int)fd, buf, &n) != 0 ? mac_net_err() : (i64)n;
}

i64 sys_net_read(i64 fd, void *buf, i64 n) {
  long r = read((int)fd, buf, (size_t)n);
  return r < 0 ? mac_net_err() : r;
}

i64 sys_net_write(i64 fd, const void *p, i64 n) {
  long r = send((int)fd, p, (size_t)n, 0);
  return r < 0 ? mac_net_err() : r;
}

i64 sys_net_udp_bind(const void *addr, i64 len) {
  int fd = socket(mac_family(addr), M_SOCK_DGRAM, 0);
  if (fd < 0) return mac_net_err();
  mac_sock_setup(fd);
  int size = 262144;
  setsockopt(fd, M_SOL_SOCKET, M_SO_SNDBUF, &size, 4);
  setsockopt(fd, M_SOL_SOCKET, M_SO_RCVBUF, &size, 4);
  if (bind(fd, addr, (uint32_t)len) != 0) return sock_fail(fd);
  return fd;
}

i64 sys_net_udp_connect(i64 fd, const void *addr, i64 len) {
  return connect((int)fd, addr, (uint32_t)len) != 0 ? mac_net_err() : 0;
}

i64 sys_net_udp_send(i64 fd, const void *p, i64 n, const void *addr, i64 alen) {
  long r = alen ? sendto((int)fd, p, (size_t)n, 0, addr, (uint32_t)alen) : send((int)fd, p, (size_t)n, 0);
  return r < 0 ? mac_net_err() : r;
}

i64 sys_net_udp_recv(i64 fd, void *buf, i64 n, void *addr) {
  uint32_t alen = 32;
  long r = recvfrom((int)fd, buf, (size_t)n, 0, addr, &alen);
  return r < 0 ? mac_net_err() : r;
}

/* ---- Event backend ------------------------------------------------------- */

/* One kqueue per loop; the user event with identifier 1 wakes a wait. */
i64 sys_io_init(i64 *word) {
  int kq = kqueue();
  if (kq < 0) return -1;
  fcntl(kq, M_F_SETFD, M_FD_CLOEXEC);
  *word = kq;
  MacKevent ev = {1, M_EVFILT_USER, M_EV_ADD | M_EV_CLEAR, 0, 0, 0};
  if (kevent(kq, &ev, 1, 0, 0, 0) < 0) return -1;
  return 0;
}

i64 sys_io_register(i64 *word, i64 fd) {
  MacKevent ev[2] = {
      {(u64)fd, M_EVFILT_READ, M_EV_ADD | M_EV_CLEAR, 0, 0, (u64)fd},
      {(u64)fd, M_EVFILT_WRITE, M_EV_ADD | M_EV_CLEAR, 0, 0, (u64)fd},
  };
  return kevent((int)*word, ev, 2, 0, 0, 0) < 0 ? -1 : 0;
}

i64 sys_io_wait(i64 *word, u64 *out, i64 unused, i64 limit_ns) {
  (void)unused;
  MacKevent evs[32];
  MacTimespec t = {0, 0};
  if (limit_ns >= 0) {
    t.sec = limit_ns / 1000000000;
    t.nsec = limit_ns % 1000000000;
  }
  int n = kevent((int)*word, 0, 0, evs, 32, limit_ns < 0 ? 0 : &t);
  if (n <= 0) return 0;
  i64 k = 0;
  for (int i = 0; i < n; i++) {
    if (evs[i].filter == M_EVFILT_USER) continue;
    u64 kind = evs[i].filter == M_EVFILT_WRITE ? 2 : 1;
    u64 eof = (evs[i].flags & (M_EV_EOF | M_EV_ERROR)) ? 4 : 0;
    out[k++] = evs[i].udata << 3 | kind | eof;
  }
  return k;
}

i64 sys_io_wake(i64 *word) {
  MacKevent ev = {1, M_EVFILT_USER, 0, M_NOTE_TRIGGER, 0, 0};
  return kevent((int)*word, &ev, 1, 0, 0, 0);
}

/* ---- Threads ---------------------------------------------------------------- */

#define H_STACK 8388608

void *mac_thread_entry(void *arg) {
  Worker *w = (Worker *)arg;
  sys_tls_set(w);
  void *alt = sys_trap_init();
  ((void (*)(Worker *))w->entry)(w);
  sys_trap_done(alt);
  return 0;
}

/* A detached thread of the runtime's stack size running ENTRY(W): 0, or
 * -1 when it could not be made. */
static i64 mac_thread_make(void *(*entry)(void *), Worker *w) {
  mac_key();
  MacPthreadAttr a;
  if (pthread_attr_init(&a) != 0) return -1;
  pthread_attr_setstacksize(&a, H_STACK);
  pthread_attr_setdetachstate(&a, M_PTHREAD_CREATE_DETACHED);
  pthread_t_ t;
  int r = pthread_create(&t, &a, entry, w);
  pthread_attr_destroy(&a);
  return r == 0 ? 0 : -1;
}

i64 sys_thread_start(Worker *w) { return mac_thread_make(mac_thread_entry, w); }

Worker *sys_worker_new(void) { return (Worker *)sys_alloc(sizeof(Worker)); }

static void *mac_thread_own(void *w) {
  mac_thread_entry(w);
  sys_tls_set(0);
  sys_free(w, sizeof(Worker));
  return 0;
}

i64 sys_thread_start_own(Worker *w) {
  i64 r = mac_thread_make(mac_thread_own, w);
  if (r != 0) sys_free(w, sizeof(Worker));
  return r;
}

/* ---- Execution contexts ------------------------------------------------------- */

#include "sys_ctx.inc"

/* ---- CPU sampler ---------------------------------------------------------- */

static u64 prof_running;
static mach_port_t_ prof_task;
static pthread_t_ prof_thread;

/* Every millisecond, each other thread that is running is stopped, its
 * program counter, frame pointer and link register handed to the profiler,
 * and let go; threads that wait or sleep are not sampled. */
void *mac_prof_thread(void *arg) {
  (void)arg;
  mach_port_t_ self = mach_thread_self();
  while (__atomic_load_n(&prof_running, __ATOMIC_ACQUIRE)) {
    MacTimespec ms = {0, 1000000};
    nanosleep(&ms, 0);
    mach_port_t_ *list = 0;
    uint32_t count = 0;
    if (task_threads(prof_task, &list, &count) != 0) continue;
    for (uint32_t i = 0; i < count; i++) {
      mach_port_t_ t = list[i];
      if (t != self) {
        int32_t info[M_THREAD_BASIC_INFO_COUNT];
        uint32_t n = M_THREAD_BASIC_INFO_COUNT;
        if (thread_info(t, M_THREAD_BASIC_INFO, info, &n) == 0 &&
            info[M_TBI_RUN_STATE] == M_TH_STATE_RUNNING && thread_suspend(t) == 0) {
          uint32_t state[MAC_STATE_COUNT];
          uint32_t sn = MAC_STATE_COUNT;
          if (thread_get_state(t, MAC_STATE_FLAVOR, state, &sn) == 0) {
            const u64 *w = (const u64 *)state;
#if defined(__x86_64__)
            rt_cpu_sample(w[M_TS_PC / 2], w[M_TS_FP / 2], 0);
#else
            rt_cpu_sample(w[M_TS_PC / 2], w[M_TS_FP / 2], w[M_TS_LR / 2]);
#endif
          }
          thread_resume(t);
        }
      }
      mach_port_deallocate(mach_task_self_, t);
    }
    vm_deallocate(mach_task_self_, (u64)list, (u64)count * sizeof(mach_port_t_));
  }
  mach_port_deallocate(mach_task_self_, self);
  return 0;
}

i64 sys_cpuprof_start(void) {
  prof_task = mach_task_self_;
  __atomic_store_n(&prof_running, 1, __ATOMIC_SEQ_CST);
  if (pthread_create(&prof_thread, 0, mac_prof_thread, 0) != 0) {
    __atomic_store_n(&prof_running, 0, __ATOMIC_SEQ_CST);
    return -1;
  }
  return 0;
}

i64 sys_cpuprof_stop(void) {
  if (!__atomic_exchange_n(&prof_running, 0, __ATOMIC_SEQ_CST)) return 0;
  return pthread_join(prof_thread, 0);
}

/* ---- The process entry ------------------------------------------------- */

__attribute__((visibility("default"))) int main(int argc, char **argv, char **envp) {
  rt_start(argc, argv, envp);
}
