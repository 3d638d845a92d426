/* The operating-system layer for Linux: the same routine names, arguments
 * and results on every system, built here on raw system calls. Failures are
 * reported in the result word only; nothing here traps or prints. */
#include "rt_syscall.h"

#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_CREAT 0100
#define O_EXCL 0200
#define O_TRUNC 01000
#define O_APPEND 02000
#define O_NONBLOCK 04000
#define O_CLOEXEC 02000000
#if defined(__x86_64__)
#define O_DIRECTORY 0200000
#define O_NOFOLLOW 0400000
#else
#define O_DIRECTORY 040000
#define O_NOFOLLOW 0100000
#endif
#define O_PATH 010000000
#define F_GETFL 3
#define F_SETFL 4
#define AT_SYMLINK_NOFOLLOW 0x100
#define AT_REMOVEDIR 0x200

#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGBUS 7
#define SIGSEGV 11
#define SIGPIPE 13
#define SIGTERM 15
#define SIGXFSZ 25
#define SIGCHLD 17
#define SA_SIGINFO 4u
#define SA_ONSTACK 0x08000000u
#define SA_RESTART 0x10000000u
#define SA_NODEFER 0x40000000u
#define SA_RESETHAND 0x80000000u
#define SA_RESTORER 0x04000000u

/* ---- Files and descriptors ------------------------------------------ */

i64 sys_write(i64 fd, const void *p, i64 n) { return sc3(NR_write, fd, p, n); }

/* Negative results of our calls carry the error number themselves. */
i64 sys_write_retry(i64 r) {
  if (r >= 0) return 0;
  if (r == -L_EINTR) return 1;
  if (r == -L_EAGAIN) return 2;
  return 0;
}

i64 sys_read(i64 fd, void *p, i64 n) { return sc3(NR_read, fd, p, n); }
i64 sys_open_read(const char *path) { return sc4(NR_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0); }
i64 sys_open_write(const char *path) {
  return sc4(NR_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
i64 sys_close(i64 fd) { return sc1(NR_close, fd); }

/* The system gives the lowest free number, so a descriptor opened while one
 * of 0 to 2 is closed takes its place: a file the program opens would then
 * receive what it prints. */
i64 sys_std_reserve(void) {
  for (i64 fd = 0; fd <= 2; fd++) {
    if (sc2(NR_fcntl, fd, 1 /* F_GETFD */) != -L_EBADF) continue;
    if (sc4(NR_openat, AT_FDCWD, "/dev/null", O_RDWR, 0) != fd) return -1;
  }
  return 0;
}

i64 sys_net_code(i64 e) {
  switch (e) {
    case 11: return 1;            /* EAGAIN */
    case 111: return 2;           /* ECONNREFUSED */
    case 98: return 3;            /* EADDRINUSE */
    case 32: case 104: return 4;  /* EPIPE, ECONNRESET */
    case 115: return 5;           /* EINPROGRESS */
    case 101: case 113: return 6; /* ENETUNREACH, EHOSTUNREACH */
    case 110: return 7;           /* ETIMEDOUT */
    default: return 9;
  }
}

i64 sys_fd_nonblock(i64 fd, i64 on) {
  i64 fl = sc2(NR_fcntl, fd, F_GETFL);
  if (fl < 0) return -sys_net_code(-fl);
  i64 nf = on ? (fl | O_NONBLOCK) : (fl & ~(i64)O_NONBLOCK);
  i64 r = sc3(NR_fcntl, fd, F_SETFL, nf);
  if (r < 0) return -sys_net_code(-r);
  return (fl & O_NONBLOCK) ? 1 : 0;
}

i64 sys_poll_one(i64 fd, i64 events) {
  struct { int fd; short events, revents; } p = {(int)fd, (short)events, 0};
  for (;;) {
    i64 r = sc5(NR_ppoll, &p, 1, 0, 0, 8);
    if (r >= 0) return r;
    if (r != -L_EINTR) return -r;
  }
}

i64 sys_proc_write(i64 fd, const void *p, i64 n) {
  i64 r = sc3(NR_write, fd, p, n);
  return r < 0 ? -sys_net_code(-r) : r;
}

i64 sys_term_ioctl(i64 fd, i64 req, i64 arg) { return sc3(NR_ioctl, fd, req, arg); }

char *sys_exe_path(void) {
  char *b = (char *)rt_alloc(4096);
  sc4(NR_readlinkat, AT_FDCWD, "/proc/self/exe", b, 4095);
  return b;
}

/* ---- Memory ---------------------------------------------------------- */

#define PROT_RW 3
#define MAP_PRIVATE_ANON 0x22

void *sys_alloc(i64 n) {
  i64 r = sc6(NR_mmap, 0, n, PROT_RW, MAP_PRIVATE_ANON, -1, 0);
  return (r < 0 && r > -4096) ? 0 : (void *)r;
}

i64 sys_alloc_at(void *at, i64 n) {
  i64 r = sc6(NR_mmap, (i64)at, n, PROT_RW, MAP_PRIVATE_ANON, -1, 0);
  if (r < 0 && r > -4096) return 0;
  if ((void *)r == at) return 1;
  sc2(NR_munmap, r, n);
  return 0;
}

i64 sys_free(void *p, i64 n) { return sc2(NR_munmap, p, n); }

/* Moves a mapping of n bytes at p to one of m bytes, wherever the system
 * finds room, the pages keeping their contents (and the new ones zero):
 * 0 when the system refuses. */
#define MREMAP_MAYMOVE 1
void *sys_remap(void *p, i64 n, i64 m) {
  i64 r = sc5(NR_mremap, p, n, m, MREMAP_MAYMOVE, 0);
  return (r < 0 && r > -4096) ? 0 : (void *)r;
}

void *sys_stack_new(i64 n) {
  void *p = sys_alloc(n);
  if (p) sc3(NR_mprotect, p, 4096, 0);
  return p;
}

/* ---- Clocks, sleeping, randomness ------------------------------------ */

static i64 clock_ns(i64 id) {
  struct { i64 s, ns; } t = {0, 0};
  sc2(NR_clock_gettime, id, &t);
  return t.s * 1000000000 + t.ns;
}
i64 sys_clock_ns(void) { return clock_ns(1); }       /* CLOCK_MONOTONIC */
i64 sys_clock_real_ns(void) { return clock_ns(0); }  /* CLOCK_REALTIME */
i64 sys_cpu_ns(void) { return clock_ns(2); }         /* CLOCK_PROCESS_CPUTIME_ID */

i64 sys_sleep_ns(i64 ns) {
  if (ns <= 0) return 0;
  struct { i64 s, ns; } req = {ns / 1000000000, ns % 1000000000}, rem = {0, 0};
  for (;;) {
    i64 r = sc2(NR_nanosleep, &req, &rem);
    if (r == 0) return 0;
    if (r != -L_EINTR) return -r;
    req = rem;
  }
}

i64 sys_yield(void) { return sc0(NR_sched_yield); }
i64 sys_throttle(i64 x) { return x; }

i64 sys_random(void *p, i64 n) {
  u8 *b = (u8 *)p;
  while (n > 0) {
    i64 k = n < 256 ? n : 256;
    i64 r = sc3(NR_getrandom, b, k, 0);
    if (r == -L_EINTR) continue;
    if (r <= 0) return -1;
    b += r;
    n -= r;
  }
  return 0;
}

/* ---- Process identity and environment --------------------------------- */

i64 sys_getenv(const char *name) { (void)name; return 0; }
char **sys_environ(void) { return rt_envp; }
i64 sys_detect_libc(i64 x) { return x; }

i64 sys_cpu_count(void) {
  u64 mask[16] = {0};
  i64 r = sc3(NR_sched_getaffinity, 0, sizeof mask, mask);
  i64 n = 0;
  for (i64 i = 0; r > 0 && i < r / 8; i++) n += __builtin_popcountll(mask[i]);
  return n > 0 ? n : 1;
}

i64 sys_gettid(void) { return sc0(NR_gettid); }
i64 sys_proc_id(void) { return sc0(NR_getpid); }
i64 sys_on_main_thread(void) { return sys_gettid() == sys_proc_id(); }

RT_NORETURN void sys_exit(i64 status) {
  for (;;) sc1(NR_exit_group, status);
}
RT_NORETURN void sys_exit_now(i64 status) {
  for (;;) sc1(NR_exit_group, status);
}

/* A program on a hosted Linux machine is one process among others: halting
 * or rebooting the machine is never its business. Both modes end the
 * process the way an escaping failure does. */
RT_NORETURN void sys_fail_stop(i64 mode) {
  (void)mode;
  sys_exit_now(70);
}

/* ---- Thread-local value ---------------------------------------------- */

#ifdef RT_HOST
static __thread void *host_tls;
i64 sys_tls_set(void *v) { host_tls = v; return 0; }
void *sys_tls_get(void) { return host_tls; }
#elif defined(__x86_64__)
/* The thread pointer (fs base) is the thread's Worker record itself, whose
 * first word is its own address, so reading fs:0 reads the value. */
static u64 tls_set_done;
i64 sys_tls_set(void *v) {
  i64 r = sc2(158, 0x1002, v); /* arch_prctl(ARCH_SET_FS) */
  if (r == 0) tls_set_done = 1;
  return r;
}
void *sys_tls_get(void) {
  void *v;
  if (!tls_set_done) return 0;
  __asm__ volatile("mov %%fs:0, %0" : "=r"(v));
  return v;
}
#else
i64 sys_tls_set(void *v) {
  __asm__ volatile("msr tpidr_el0, %0" ::"r"(v));
  return 0;
}
void *sys_tls_get(void) {
  void *v;
  __asm__ volatile("mrs %0, tpidr_el0" : "=r"(v));
  return v;
}
#endif

/* ---- Waits on words -------------------------------------------------- */

i64 sys_futex_wait(void *word, i64 expected, i64 limit_ns) {
  struct { i64 s, ns; } t;
  void *tp = 0;
  if (limit_ns >= 0) {
    u64 us = ((u64)limit_ns + 999) / 1000;
    if (us < 1) us = 1;
    if (us > 4294967295u) us = 4294967295u;
    t.s = (i64)(us / 1000000);
    t.ns = (i64)(us % 1000000) * 1000;
    tp = &t;
  }
  return sc4(NR_futex, word, 128 /* FUTEX_WAIT_PRIVATE */, (u32)expected, tp);
}

i64 sys_futex_wake(void *word, i64 count) {
  return sc3(NR_futex, word, 129 /* FUTEX_WAKE_PRIVATE */, count >= 2 ? 0x7fffffff : 1);
}

/* ---- Signals ---------------------------------------------------------- */

typedef struct KSigaction {
  u64 handler;
  u64 flags;
  u64 restorer;
  u64 mask;
} KSigaction;

/* The kernel returns from a handler through this routine. */
void lx_sigreturn(void);
#if defined(__x86_64__)
__asm__(".text\n.p2align 4\nlx_sigreturn:\n\tmovl $15, %eax\n\tsyscall\n\thlt\n");
#else
__asm__(".text\n.p2align 2\nlx_sigreturn:\n\tmov x8, #139\n\tsvc #0\n\tbrk #0\n");
#endif

static i64 set_action(i64 sig, u64 handler, u64 flags, KSigaction *old) {
  KSigaction a = {handler, flags | SA_RESTORER, (u64)&lx_sigreturn, 0};
  return sc4(NR_rt_sigaction, sig, &a, old, 8);
}

static u64 trap_saved;
static KSigaction trap_old_segv, trap_old_bus;

/* Register state of a faulting thread, read from the signal's context. */
static void ctx_regs(void *uc, u64 *pc, u64 *fp, u64 *sp) {
  u8 *c = (u8 *)uc;
#if defined(__x86_64__)
  *fp = *(u64 *)(c + 40 + 10 * 8);
  *sp = *(u64 *)(c + 40 + 15 * 8);
  *pc = *(u64 *)(c + 40 + 16 * 8);
#else
  u8 *mc = c + 176; /* struct sigcontext: fault_address, regs[31], sp, pc */
  *fp = *(u64 *)(mc + 8 + 29 * 8);
  *sp = *(u64 *)(mc + 8 + 31 * 8);
  *pc = *(u64 *)(mc + 8 + 32 * 8);
#endif
}

/* A SIGSEGV or SIGBUS that another process (or thread) sent, with kill,
 * tgkill or sigqueue, is no fault of the code it interrupted: the program
 * is killed by it, as by any other signal, and says who sent it. */
RT_NORETURN static void lx_killed(int sig, void *info) {
  rt_killed_by(sig, (i64)(u32) * (int *)((u8 *)info + 16));
  set_action(sig, 0 /* SIG_DFL */, 0, 0);
  sc3(NR_tgkill, sc0(NR_getpid), sc0(NR_gettid), sig);
  sys_exit_now(128 + sig);
}

static void lx_trap_entry(int sig, void *info, void *uc) {
  u64 pc, fp, sp;
  ctx_regs(uc, &pc, &fp, &sp);
  u64 addr = *(u64 *)((u8 *)info + 16);
  /* si_code: SI_USER (0) and the other codes of a signal that was sent
   * (SI_QUEUE, SI_TKILL, ...) are 0 or less; a fault's are above 0. */
  int sent = *(int *)((u8 *)info + 8) <= 0;
  int ours;
  if (rt_code_last)
    ours = pc >= (u64)rt_code_start && pc < rt_code_last;
  else
    ours = !rt_h_state;
  if (!ours || sent) {
    KSigaction *old = sig == SIGSEGV ? &trap_old_segv : &trap_old_bus;
    if (old->handler > 1) {
      if (old->flags & SA_SIGINFO)
        ((void (*)(int, void *, void *))old->handler)(sig, info, uc);
      else
        ((void (*)(int))old->handler)(sig);
      return;
    }
  }
  if (sent) lx_killed(sig, info);
  i64 d = (i64)(addr - sp);
  const char *msg = (d >= -65536 && d <= 65536) ? "stack overflow" : "invalid memory access";
  rt_trap_at(msg, fp, pc);
}

void *sys_trap_init(void) {
  void *stack = sys_alloc(65536);
  if (!stack) return 0;
  struct { void *sp; int flags; int pad; u64 size; } ss = {stack, 0, 0, 65536};
  sc2(NR_sigaltstack, &ss, 0);
  u64 fl = SA_ONSTACK | SA_NODEFER | SA_SIGINFO;
  /* Threads start here concurrently: one of them saves the handlers found.
   * It also ignores SIGXFSZ, whose default action would end the program
   * without a word when a write reaches the file-size limit: the write
   * fails (EFBIG) instead, and the program's write answers so. A host's
   * signals are the host's. */
  if (__atomic_exchange_n(&trap_saved, 1, __ATOMIC_SEQ_CST) == 0) {
    set_action(SIGSEGV, (u64)&lx_trap_entry, fl, &trap_old_segv);
    set_action(SIGBUS, (u64)&lx_trap_entry, fl, &trap_old_bus);
    if (!rt_h_tid) set_action(SIGXFSZ, 1 /* SIG_IGN */, 0, 0);
  } else {
    set_action(SIGSEGV, (u64)&lx_trap_entry, fl, 0);
    set_action(SIGBUS, (u64)&lx_trap_entry, fl, 0);
  }
  return stack;
}

i64 sys_trap_done(void *stack) {
  if (!stack) return 0;
  struct { void *sp; int flags; int pad; u64 size; } ss = {0, 2 /* SS_DISABLE */, 0, 0};
  sc2(NR_sigaltstack, &ss, 0);
  return sys_free(stack, 65536);
}

static i64 sig_pipe_r1; /* read descriptor + 1; 0 until made */
static i64 sig_pipe_w;
static i64 sig_claim;

static void lx_sig_entry(int sig) {
  u8 b = (u8)sig;
  sc3(NR_write, sig_pipe_w, &b, 1); /* raw call: errno is not touched */
}

i64 sys_signal_watch(i64 sig) {
  for (;;) {
    if (__atomic_load_n(&sig_pipe_r1, __ATOMIC_ACQUIRE)) break;
    i64 zero = 0;
    if (__atomic_compare_exchange_n(&sig_claim, &zero, 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      int fds[2];
      i64 r = sc2(NR_pipe2, fds, O_NONBLOCK | O_CLOEXEC);
      if (r < 0) {
        __atomic_store_n(&sig_claim, 0, __ATOMIC_SEQ_CST);
        return -sys_net_code(-r);
      }
      sig_pipe_w = fds[1];
      __atomic_store_n(&sig_pipe_r1, (i64)fds[0] + 1, __ATOMIC_RELEASE);
      break;
    }
    sys_yield();
  }
  set_action(sig, (u64)&lx_sig_entry, SA_RESTART, 0);
  return sig_pipe_r1 - 1;
}

static void lx_wipe_entry(int sig) {
  rt_secret_wipe();
  sc2(NR_kill, sc0(NR_getpid), sig);
}

i64 sys_secret_signals(void) {
  if (rt_h_state) return 0;
  static const int sigs[4] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
  for (int i = 0; i < 4; i++) {
    KSigaction cur = {0, 0, 0, 0};
    if (sc4(NR_rt_sigaction, sigs[i], 0, &cur, 8) < 0) continue;
    if (cur.handler == 0)
      set_action(sigs[i], (u64)&lx_wipe_entry, SA_RESTART | SA_RESETHAND | SA_NODEFER, 0);
  }
  return 0;
}

static u64 pipe_quiet;
i64 sys_proc_quiet_pipe(void) {
  if (!__atomic_exchange_n(&pipe_quiet, 1, __ATOMIC_SEQ_CST)) set_action(SIGPIPE, 1 /* SIG_IGN */, 0, 0);
  return 0;
}

/* ---- Event descriptors ----------------------------------------------- */

i64 sys_efd_new(void) {
  int fds[2];
  if (sc2(NR_pipe2, fds, O_NONBLOCK | O_CLOEXEC) < 0) return -1;
  return (i64)(u32)fds[0] | ((i64)(u32)fds[1] << 32);
}
i64 sys_efd_rfd(i64 pair) { return (i64)(u32)pair; }
i64 sys_efd_signal(i64 pair) {
  u8 one = 1;
  return sc3(NR_write, (i64)((u64)pair >> 32), &one, 1);
}
i64 sys_efd_drain(i64 pair) {
  u8 buf[64];
  i64 r;
  do r = sc3(NR_read, (i64)(u32)pair, buf, 64);
  while (r == 64);
  return r;
}

/* ---- File system ------------------------------------------------------ */

#include "sys_codes.inc"

static i64 fs_res(i64 r) { return r < 0 ? -rt_errno_code(-r) : r; }

/* The directory holding the last component of an absolute path, reached
 * from "/" one directory at a time, each opened from the one before it with
 * O_NOFOLLOW, so that no symbolic link on the way is followed even while
 * links change under it; the last component's name goes to LEAF. A raw
 * result (minus an error number). */
static i64 parent_unlinked(const char *path, char leaf[256]) {
  if (path[0] != '/') return -L_ENOENT;
  i64 dir = sc4(NR_openat, AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0) return dir;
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
    u64 n = (u64)(p - s);
    const char *q = p;
    while (*q == '/') q++;
    if (n == 0 || n >= 256 || (n == 2 && s[0] == '.' && s[1] == '.')) {
      sc1(NR_close, dir);
      return -L_ENOENT;
    }
    for (u64 i = 0; i < n; i++) leaf[i] = s[i];
    leaf[n] = 0;
    if (*q == 0) return dir;
    i64 next = sc4(NR_openat, dir, leaf, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    sc1(NR_close, dir);
    if (next < 0) return next;
    dir = next;
    p = q;
  }
}

/* Opens an absolute path whose every component must be what it names, not
 * a symbolic link, the last one too: the object opened is the one the
 * path's text names. A raw result. */
static i64 open_unlinked(const char *path, i64 flags, i64 mode) {
  char leaf[256];
  i64 dir = parent_unlinked(path, leaf);
  if (dir < 0) return dir;
  i64 fd = sc4(NR_openat, dir, leaf, flags | O_NOFOLLOW, mode);
  sc1(NR_close, dir);
  return fd;
}

i64 sys_fs_open_c(const char *path, i64 kind) {
  static const int flags[10] = {
      O_RDONLY,
      O_WRONLY | O_CREAT | O_TRUNC,
      O_WRONLY | O_CREAT | O_APPEND,
      O_WRONLY | O_CREAT | O_TRUNC,
      O_WRONLY | O_CREAT | O_EXCL,
      O_WRONLY | O_CREAT | O_EXCL,
      O_WRONLY,
      O_RDWR,
      O_RDWR | O_CREAT,
      O_RDWR | O_CREAT | O_APPEND,
  };
  i64 k = kind & 0xff;
  if (k > 9) return -FS_OTHER;
  i64 mode = (k == 3 || k == 5) ? 0600 : 0644;
  if (kind & (1 << 24)) mode = (kind >> 8) & 0xfff;
  if (kind & (1 << 25)) return fs_res(open_unlinked(path, flags[k] | O_CLOEXEC, mode));
  return fs_res(sc4(NR_openat, AT_FDCWD, path, flags[k] | O_CLOEXEC, mode));
}

i64 sys_fs_seek(i64 fd, i64 off) {
  i64 r = sc3(NR_lseek, fd, off, 0);
  return r < 0 ? fs_res(r) : 0;
}

i64 sys_fs_sync(i64 fd, i64 kind) {
  (void)kind;
  i64 r = sc1(NR_fsync, fd);
  return r < 0 ? fs_res(r) : 0;
}

i64 rt_fs_sync_fd(i64 fd, i64 kind) { return sys_fs_sync(fd, kind); }

i64 sys_fs_sync_dir_c(const char *path) {
  i64 fd = sc4(NR_openat, AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd == -L_ENOTDIR) return -FS_NOT_DIR;
  if (fd < 0) return fs_res(fd);
  i64 r = sys_fs_sync(fd, 0);
  sc1(NR_close, fd);
  return r;
}

typedef struct Statx {
  u32 mask, blksize;
  u64 attributes;
  u32 nlink, uid, gid;
  uint16_t mode, pad0;
  u64 ino, size, blocks, attributes_mask;
  struct { i64 sec; u32 nsec; int32_t pad; } atime, btime, ctime, mtime;
  u32 rdev_major, rdev_minor, dev_major, dev_minor;
  u64 spare[14];
} Statx;
RT_STATIC_ASSERT(sizeof(Statx) == 256, "statx record");

/* A listing, information or times request whose buffer pointer has its low
 * bit set names an object by a path with no symbolic link on it (the one a
 * check judged): it is reached with no link followed. */
#define FS_UNLINKED_TAG 1u

i64 sys_fs_info_c(const char *path, i64 *info) {
  Statx st;
  int unlinked = ((u64)info & FS_UNLINKED_TAG) != 0;
  info = (i64 *)((u64)info & ~(u64)FS_UNLINKED_TAG);
  i64 in = info[0];
  i64 r;
  if (unlinked) {
    char leaf[256];
    i64 dir = parent_unlinked(path, leaf);
    if (dir < 0) return fs_res(dir);
    r = sc5(NR_statx, dir, leaf, AT_SYMLINK_NOFOLLOW, 0x7ff, &st);
    sc1(NR_close, dir);
  } else {
    r = sc5(NR_statx, AT_FDCWD, path, (in & 1) ? AT_SYMLINK_NOFOLLOW : 0, 0x7ff, &st);
  }
  if (r < 0) return fs_res(r);
  u32 fmt = st.mode & 0170000;
  info[0] = fmt == 0100000 ? 1 : fmt == 0040000 ? 2 : fmt == 0120000 ? 4 : 3;
  info[1] = (i64)st.size;
  info[2] = st.mtime.sec * 1000000000 + st.mtime.nsec;
  info[3] = st.mode & 0xfff;
  if (in & 2) {
    u64 ma = st.dev_major, mi = st.dev_minor;
    info[4] = (i64)(((ma & 0xfffff000u) << 32) | ((ma & 0xfffu) << 8) | ((mi & 0xffffff00u) << 12) | (mi & 0xffu));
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
  i64 fd = unlinked ? open_unlinked(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)
                    : sc4(NR_openat, AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd == -L_ENOTDIR) return -FS_NOT_DIR;
  if (fd < 0) return fs_res(fd);
  static const char kinds[16] = {'u', 'o', 'o', 'o', 'd', 'o', 'o', 'o', 'f', 'o', 'l', 'o', 'o', 'o', 'o', 'o'};
  u64 space[512];
  u8 *d = (u8 *)space;
  for (;;) {
    i64 n = sc3(NR_getdents64, fd, d, sizeof space);
    if (n < 0) { sc1(NR_close, fd); return fs_res(n); }
    if (n == 0) break;
    for (i64 off = 0; off < n;) {
      uint16_t reclen = *(uint16_t *)(d + off + 16);
      u8 type = d[off + 18];
      const char *name = (const char *)d + off + 19;
      off += reclen;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      rt_buf_add_byte(*buf, kinds[type & 15]);
      rt_buf_add_bytes(*buf, name, rt_cstrlen(name) + 1);
    }
  }
  sc1(NR_close, fd);
  return 0;
}

/* Permissions of the object LEAF names in DIR, a symbolic link there
 * refused rather than followed. Kernels without fchmodat2 change them
 * through a descriptor of the object itself. */
static i64 chmod_unlinked(i64 dir, const char *leaf, i64 mode) {
  i64 r = sc4(NR_fchmodat2, dir, leaf, mode, AT_SYMLINK_NOFOLLOW);
  if (r != -L_ENOSYS) return r;
  i64 fd = sc4(NR_openat, dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd == -L_EACCES) fd = sc4(NR_openat, dir, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return fd;
  r = sc2(NR_fchmod, fd, mode);
  sc1(NR_close, fd);
  return r;
}

/* A tree change on paths with no symbolic link on them (the ones a check
 * judged): each path's directory is reached with no link followed and the
 * change made relative to it, so a link swapped in after the check makes
 * the change fail instead of landing elsewhere. */
static i64 op_unlinked(i64 code, const char *path, const char *other) {
  i64 lo = code & 0xff, r;
  if (code == 8) {
    i64 fd = open_unlinked(path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return fd;
    r = sc1(NR_fchdir, fd);
    sc1(NR_close, fd);
    return r;
  }
  char leaf[256], leaf2[256];
  i64 dir = parent_unlinked(path, leaf);
  if (dir < 0) return dir;
  i64 dir2 = -1;
  if (code == 4 || code == 9) {
    dir2 = parent_unlinked(other, leaf2);
    if (dir2 < 0) {
      sc1(NR_close, dir);
      return dir2;
    }
  }
  if (lo == 1) {
    r = sc3(NR_mkdirat, dir, leaf, (code & (1 << 24)) ? (code >> 8) & 0xfff : 0755);
  } else if (lo == 7) {
    r = chmod_unlinked(dir, leaf, (code >> 8) & 0xfff);
  } else if (code == 2) {
    r = sc3(NR_unlinkat, dir, leaf, 0);
  } else if (code == 3) {
    r = sc3(NR_unlinkat, dir, leaf, AT_REMOVEDIR);
  } else if (code == 4) {
    r = sc5(NR_renameat2, dir, leaf, dir2, leaf2, 0);
  } else if (code == 6) {
    r = sc3(NR_symlinkat, other, dir, leaf);
  } else if (code == 9) {
    r = sc5(NR_linkat, dir2, leaf2, dir, leaf, 0);
  } else {
    r = -L_EINVAL;
  }
  sc1(NR_close, dir);
  if (dir2 >= 0) sc1(NR_close, dir2);
  return r;
}

i64 sys_fs_op_c(i64 code, const char *path, const char *other) {
  i64 lo = code & 0xff, r;
  if (code & (1 << 25)) {
    r = op_unlinked(code & ~(i64)(1 << 25), path, other);
    return r == -L_EINVAL ? -FS_OTHER : r < 0 ? fs_res(r) : 0;
  }
  if (lo == 1) {
    r = sc3(NR_mkdirat, AT_FDCWD, path, (code & (1 << 24)) ? (code >> 8) & 0xfff : 0755);
  } else if (lo == 7) {
    r = sc3(NR_fchmodat, AT_FDCWD, path, (code >> 8) & 0xfff);
  } else if (code == 2) {
    r = sc3(NR_unlinkat, AT_FDCWD, path, 0);
  } else if (code == 3) {
    r = sc3(NR_unlinkat, AT_FDCWD, path, AT_REMOVEDIR);
  } else if (code == 4) {
    r = sc5(NR_renameat2, AT_FDCWD, path, AT_FDCWD, other, 0);
  } else if (code == 6) {
    r = sc3(NR_symlinkat, other, AT_FDCWD, path);
  } else if (code == 8) {
    r = sc1(NR_chdir, path);
  } else if (code == 9) {
    r = sc5(NR_linkat, AT_FDCWD, other, AT_FDCWD, path, 0);
  } else {
    return -FS_OTHER;
  }
  return r < 0 ? fs_res(r) : 0;
}

/* A link's text (WHICH 2; with bit 25 set, of a link whose path has no
 * other link on it, reached with none followed) or the working directory
 * (WHICH 1). */
i64 sys_fs_path_c(i64 which, const char *path, char *buf, i64 size) {
  if (which == 1) {
    i64 r = sc2(NR_getcwd, buf, size);
    return r < 0 ? fs_res(r) : rt_cstrlen(buf);
  }
  if (which & (1 << 25)) {
    char leaf[256];
    i64 dir = parent_unlinked(path, leaf);
    if (dir < 0) return fs_res(dir);
    i64 r = sc4(NR_readlinkat, dir, leaf, buf, size);
    sc1(NR_close, dir);
    return fs_res(r);
  }
  return fs_res(sc4(NR_readlinkat, AT_FDCWD, path, buf, size));
}

/* With the times' pointer tagged, the path has no link on it and none is
 * followed: a link swapped in last has its own times set. */
i64 sys_fs_times_c(const char *path, const i64 *times) {
  i64 r;
  if ((u64)times & FS_UNLINKED_TAG) {
    times = (const i64 *)((u64)times & ~(u64)FS_UNLINKED_TAG);
    char leaf[256];
    i64 dir = parent_unlinked(path, leaf);
    if (dir < 0) return fs_res(dir);
    r = sc4(NR_utimensat, dir, leaf, times, AT_SYMLINK_NOFOLLOW);
    sc1(NR_close, dir);
  } else {
    r = sc4(NR_utimensat, AT_FDCWD, path, times, 0);
  }
  return r < 0 ? fs_res(r) : 0;
}

/* ---- Processes -------------------------------------------------------- */

static i64 wait_raw(i64 pid, i64 opts, int *st) {
  return sc4(NR_wait4, pid, st, opts, 0);
}

#if defined(__x86_64__)
#define NR_setpgid 109
#define NR_close_range 436
#else
#define NR_setpgid 154
#define NR_close_range 436
#endif

/* Runs the program a check judged at PATH (absolute, its links followed
 * already): its directory reached with no link followed, the program by
 * its name there, not followed either, so that a link swapped in since
 * the check makes the start fail instead of running something else. The
 * directory's descriptor goes with the program only when it is a script,
 * whose interpreter opens it through /dev/fd. A raw result: it returns only
 * on failure. */
static i64 exec_unlinked(const char *path, char *const *argv, char *const *envp) {
  char leaf[256];
  i64 dir = parent_unlinked(path, leaf);
  if (dir < 0) return dir;
  i64 r = sc5(NR_execveat, dir, leaf, argv, envp, AT_SYMLINK_NOFOLLOW);
  if (r == -L_ENOENT) {
    sc3(NR_fcntl, dir, 2 /* F_SETFD */, 0);
    r = sc5(NR_execveat, dir, leaf, argv, envp, AT_SYMLINK_NOFOLLOW);
  }
  sc1(NR_close, dir);
  return r == -L_ELOOP ? -L_ENOENT : r;
}

/* The child's side of a start: streams, group, directory, then the
 * candidates in order (reached as exec_unlinked does when they were
 * judged). Reports the error number through the status pipe and ends;
 * never returns. Only raw calls here: the child shares nothing with the
 * parent's heap afterwards. */
RT_NORETURN static void proc_child(char *const *paths, char *const *argv, char *const *envp,
                                   const char *dir, const i64 *modes, const int *pipes,
                                   int report, int explicit_streams, int judged) {
  i64 err = 0;
  /* The child starts with the default action of SIGXFSZ, which this
   * program ignores (an ignored signal stays ignored across exec). */
  set_action(SIGXFSZ, 0, 0, 0);
  if (explicit_streams) {
    set_action(SIGPIPE, 0, 0, 0);
    if (!(modes[3] & 1)) sc2(NR_setpgid, 0, 0);
    for (int s = 0; s < 3 && !err; s++) {
      if (modes[s] == 1) {
        int fd = s == 0 ? pipes[0] : pipes[2 * s + 1];
        if (sc3(NR_dup3, fd, s, 0) < 0) err = 9;
      } else if (modes[s] == 2) {
        i64 fd = sc4(NR_openat, AT_FDCWD, "/dev/null", O_RDWR, 0);
        if (fd < 0) err = -fd;
        else if (fd != s) { sc3(NR_dup3, fd, s, 0); sc1(NR_close, fd); }
      } else {
        /* inherited: make sure it survives the exec */
        i64 fl = sc2(NR_fcntl, s, 1 /* F_GETFD */);
        if (fl > 0) sc3(NR_fcntl, s, 2 /* F_SETFD */, 0);
      }
    }
    /* Only descriptors 0, 1 and 2 reach the child program. */
    if (sc3(NR_close_range, 3, ~0u, 4 /* CLOSE_RANGE_CLOEXEC */) < 0)
      for (int fd = 3; fd < 1024; fd++)
        if (fd != report) sc3(NR_fcntl, fd, 2, 1);
  }
  if (!err && dir) {
    i64 r = sc1(NR_chdir, dir);
    if (r < 0) err = -r;
  }
  if (!err) {
    int denied = 0;
    err = L_ENOENT;
    for (int i = 0; paths[i]; i++) {
      i64 r = judged ? exec_unlinked(paths[i], argv, envp) : sc3(NR_execve, paths[i], argv, envp);
      if (r == -L_EACCES) { denied = 1; continue; }
      if (r == -L_ENOENT || r == -L_ENOTDIR) continue;
      err = -r;
      denied = 0;
      break;
    }
    if (denied && err == L_ENOENT) err = L_EACCES;
  }
  int e = (int)err;
  sc3(NR_write, report, &e, 4);
  for (;;) sc1(NR_exit_group, 127);
}

/* Forks and runs proc_child; returns the child's id, or minus the error
 * number the child reported (or that the fork met). */
static i64 proc_start(char *const *paths, char *const *argv, char *const *envp, const char *dir,
                      const i64 *modes, const int *pipes, int explicit_streams, int judged) {
  int rep[2];
  i64 r = sc2(NR_pipe2, rep, O_CLOEXEC);
  if (r < 0) return r;
#if defined(__x86_64__)
  i64 pid = sc5(NR_clone, SIGCHLD, 0, 0, 0, 0);
#else
  i64 pid = sc5(NR_clone, SIGCHLD, 0, 0, 0, 0);
#endif
  if (pid == 0) {
    sc1(NR_close, rep[0]);
    proc_child(paths, argv, envp, dir, modes, pipes, rep[1], explicit_streams, judged);
  }
  sc1(NR_close, rep[1]);
  if (pid < 0) { sc1(NR_close, rep[0]); return pid; }
  int e = 0;
  i64 n;
  do n = sc3(NR_read, rep[0], &e, 4);
  while (n == -L_EINTR);
  sc1(NR_close, rep[0]);
  if (n == 4) {
    int st;
    while (wait_raw(pid, 0, &st) == -L_EINTR) {}
    return -(i64)e;
  }
  return pid;
}

i64 sys_run(const char *path, char *const *argv) {
  char *paths[2] = {(char *)path, 0};
  i64 pid = proc_start(paths, argv, rt_envp, 0, 0, 0, 0, 0);
  if (pid <= 0) return -1;
  int st = 0;
  if (wait_raw(pid, 0, &st) < 0) return -1;
  return rt_wait_status(st);
}

/* A list of candidates tagged (its low bit set, as the information and
 * listing requests' buffers are) names objects a check judged: each is
 * started with no link followed on its way (exec_unlinked). */
i64 sys_proc_spawn(char *const *paths, char *const *argv, char *const *envp, const char *dir,
                   i64 *modes) {
  int judged = ((u64)paths & FS_UNLINKED_TAG) != 0;
  paths = (char *const *)((u64)paths & ~(u64)FS_UNLINKED_TAG);
  sys_proc_quiet_pipe();
  int pipes[6] = {-1, -1, -1, -1, -1, -1};
  for (int s = 0; s < 3; s++) {
    if (modes[s] != 1) continue;
    i64 r = sc2(NR_pipe2, &pipes[2 * s], O_CLOEXEC);
    if (r < 0) {
      for (int k = 0; k < 6; k++)
        if (pipes[k] >= 0) sc1(NR_close, pipes[k]);
      return r;
    }
  }
  i64 pid = proc_start(paths, argv, envp, dir, modes, pipes, 1, judged);
  if (pid < 0) {
    for (int k = 0; k < 6; k++)
      if (pipes[k] >= 0) sc1(NR_close, pipes[k]);
    i64 e = -pid;
    if (dir) {
      i64 a = sc4(NR_faccessat, AT_FDCWD, dir, 1 /* X_OK */, 0);
      if (a < 0) return -(2000 + -a);
    }
    return -(3000 + e);
  }
  for (int s = 0; s < 3; s++) {
    if (modes[s] != 1) { modes[s] = -1; continue; }
    int mine = s == 0 ? pipes[1] : pipes[2 * s];
    int theirs = s == 0 ? pipes[0] : pipes[2 * s + 1];
    sc1(NR_close, theirs);
    sys_fd_nonblock(mine, 1);
    modes[s] = mine;
  }
  modes[3] = -1;
  return pid;
}

i64 sys_proc_wait(i64 pid, i64 nohang) {
  int st = 0;
  for (;;) {
    i64 r = wait_raw(pid, nohang ? 1 /* WNOHANG */ : 0, &st);
    if (r == -L_EINTR) continue;
    if (r < 0) return -2;
    if (r == 0) return -1;
    return (i64)(u32)st;
  }
}

i64 sys_proc_kill(i64 pid, i64 sig) { return sc2(NR_kill, pid, sig); }

/* ---- Sockets ---------------------------------------------------------- */

#define AF_FAMILY(addr) (*(const uint16_t *)(addr))
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_NONBLOCK 04000
#define SOCK_CLOEXEC 02000000
#define SOL_SOCKET 1
#define SO_REUSEADDR 2
#define SO_ERROR 4
#define SO_SNDBUF 7
#define SO_RCVBUF 8
#define MSG_NOSIGNAL 0x4000

static i64 net_err(i64 r) { return -sys_net_code(-r); }

/* Every socket of the layer is non-blocking and close-on-exec; writes use
 * MSG_NOSIGNAL, so a broken connection gives code 4 instead of a signal. */
static i64 sock_new(const void *addr, i64 type) {
  return sc3(NR_socket, AF_FAMILY(addr), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

static i64 sock_opt(i64 fd, i64 opt, int v) { return sc5(NR_setsockopt, fd, SOL_SOCKET, opt, &v, 4); }

i64 sys_net_listen(const void *addr, i64 len, i64 backlog) {
  i64 fd = sock_new(addr, SOCK_STREAM);
  if (fd < 0) return net_err(fd);
  sock_opt(fd, SO_REUSEADDR, 1);
  i64 r = sc3(NR_bind, fd, addr, len);
  if (r >= 0) r = sc2(NR_listen, fd, backlog);
  if (r < 0) {
    sc1(NR_close, fd);
    return net_err(r);
  }
  return fd;
}

i64 sys_net_accept(i64 fd) {
  i64 r = sc4(NR_accept4, fd, 0, 0, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return r < 0 ? net_err(r) : r;
}

i64 sys_net_connect(const void *addr, i64 len) {
  i64 fd = sock_new(addr, SOCK_STREAM);
  if (fd < 0) return net_err(fd);
  i64 r = sc3(NR_connect, fd, addr, len);
  if (r < 0 && r != -115 /* EINPROGRESS */) {
    sc1(NR_close, fd);
    return net_err(r);
  }
  return fd;
}

i64 sys_net_error(i64 fd) {
  int e = 0;
  int n = 4;
  i64 r = sc5(NR_getsockopt, fd, SOL_SOCKET, SO_ERROR, &e, &n);
  if (r < 0) return sys_net_code(-r);
  return e ? sys_net_code(e) : 0;
}

i64 sys_net_port(i64 fd) {
  u8 a[32] = {0};
  int n = 32;
  sc3(NR_getsockname, fd, a, &n);
  return (i64)a[2] << 8 | a[3];
}

i64 sys_net_peer(i64 fd, void *buf) {
  int n = 32;
  i64 r = sc3(NR_getpeername, fd, buf, &n);
  return r < 0 ? net_err(r) : n;
}

i64 sys_net_read(i64 fd, void *buf, i64 n) {
  i64 r = sc3(NR_read, fd, buf, n);
  return r < 0 ? net_err(r) : r;
}

i64 sys_net_write(i64 fd, const void *p, i64 n) {
  i64 r = sc6(NR_sendto, fd, (i64)p, n, MSG_NOSIGNAL, 0, 0);
  return r < 0 ? net_err(r) : r;
}

i64 sys_net_udp_bind(const void *addr, i64 len) {
  i64 fd = sock_new(addr, SOCK_DGRAM);
  if (fd < 0) return net_err(fd);
  sock_opt(fd, SO_SNDBUF, 262144);
  sock_opt(fd, SO_RCVBUF, 262144);
  i64 r = sc3(NR_bind, fd, addr, len);
  if (r < 0) {
    sc1(NR_close, fd);
    return net_err(r);
  }
  return fd;
}

i64 sys_net_udp_connect(i64 fd, const void *addr, i64 len) {
  i64 r = sc3(NR_connect, fd, addr, len);
  return r < 0 ? net_err(r) : 0;
}

i64 sys_net_udp_send(i64 fd, const void *p, i64 n, const void *addr, i64 alen) {
  i64 r = alen ? sc6(NR_sendto, fd, (i64)p, n, MSG_NOSIGNAL, (i64)addr, alen)
               : sc6(NR_sendto, fd, (i64)p, n, MSG_NOSIGNAL, 0, 0);
  return r < 0 ? net_err(r) : r;
}

i64 sys_net_udp_recv(i64 fd, void *buf, i64 n, void *addr) {
  int alen = 32;
  i64 r = sc6(NR_recvfrom, fd, (i64)buf, n, 0, (i64)addr, (i64)&alen);
  return r < 0 ? net_err(r) : r;
}

/* ---- Event backend ------------------------------------------------------- */

/* The descriptor word holds the epoll descriptor in its low 32 bits and the
 * wake-up eventfd in its high 32 bits. */
#define EPOLLIN 0x001
#define EPOLLOUT 0x004
#define EPOLLERR 0x008
#define EPOLLHUP 0x010
#define EPOLLRDHUP 0x2000
#define EPOLLET (1u << 31)

/* The kernel's epoll_event is packed on x86-64 only; on arm64 its data
 * word is aligned, 8 bytes after the start. */
#if defined(__x86_64__)
#define EPOLL_PACKED __attribute__((packed))
#else
#define EPOLL_PACKED
#endif
typedef struct EPOLL_PACKED EpollEvent {
  u32 events;
  u64 data;
} EpollEvent;
#if defined(__x86_64__)
RT_STATIC_ASSERT(sizeof(EpollEvent) == 12, "x86-64 epoll_event is packed");
#else
RT_STATIC_ASSERT(sizeof(EpollEvent) == 16, "arm64 epoll_event aligns its data");
#endif

#define IO_WAKE_TOKEN (~(u64)0)

i64 sys_io_init(i64 *word) {
  i64 ep = sc1(NR_epoll_create1, O_CLOEXEC);
  if (ep < 0) return -1;
  i64 ev = sc2(NR_eventfd2, 0, O_NONBLOCK | O_CLOEXEC);
  if (ev < 0) {
    sc1(NR_close, ep);
    return -1;
  }
  EpollEvent e = {EPOLLIN | EPOLLET, IO_WAKE_TOKEN};
  if (sc4(NR_epoll_ctl, ep, 1 /* EPOLL_CTL_ADD */, ev, &e) < 0) {
    sc1(NR_close, ep);
    sc1(NR_close, ev);
    return -1;
  }
  *word = (i64)((u64)(u32)ep | (u64)(u32)ev << 32);
  return 0;
}

i64 sys_io_register(i64 *word, i64 fd) {
  EpollEvent e = {EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, (u64)fd};
  return sc4(NR_epoll_ctl, (u32)*word, 1, fd, &e) < 0 ? -1 : 0;
}

/* One epoll event can say readable and writable at once and so become two
 * readiness words; a wait takes at most 16 events so that the words never
 * exceed the caller's 32. Events not taken stay ready for the next wait. */
i64 sys_io_wait(i64 *word, u64 *out, i64 unused, i64 limit_ns) {
  (void)unused;
  EpollEvent evs[16];
  i64 ms = limit_ns < 0 ? -1 : limit_ns / 1000000 + (limit_ns % 1000000 != 0);
  if (ms > 0x7fffffff) ms = 0x7fffffff;
  i64 n = sc6(NR_epoll_pwait, (u32)*word, (i64)evs, 16, ms, 0, 8);
  if (n <= 0) return 0;
  i64 k = 0;
  for (i64 i = 0; i < n; i++) {
    if (evs[i].data == IO_WAKE_TOKEN) {
      u64 v;
      sc3(NR_read, (i64)((u64)*word >> 32), &v, 8);
      continue;
    }
    u64 eof = (evs[i].events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) ? 4 : 0;
    if (evs[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) out[k++] = evs[i].data << 3 | 1 | eof;
    if (evs[i].events & (EPOLLOUT | EPOLLERR)) out[k++] = evs[i].data << 3 | 2 | eof;
  }
  return k;
}

i64 sys_io_wake(i64 *word) {
  u64 one = 1;
  return sc3(NR_write, (i64)((u64)*word >> 32), &one, 8);
}

/* ---- Calls through pointers ------------------------------------------------ */

i64 sys_ccall3(u64 fn, i64 a, i64 b, i64 c) { return ((i64(*)(i64, i64, i64))fn)(a, b, c); }
i64 sys_ccall2(u64 fn, i64 a, i64 b) { return ((i64(*)(i64, i64))fn)(a, b); }

/* ---- Threads ---------------------------------------------------------------- */

/* A thread's stack: 8 MiB (a plain number: lx_clone's text spells it). */
#define H_STACK 8388608
#define LX_STR_(x) #x
#define LX_STR(x) LX_STR_(x)

/* A runtime thread's life: its trap stack, its entry routine (a C routine
 * of the runtime, given the Worker), then the end of the thread alone. */
void lx_thread_entry(Worker *w) {
  void *alt = sys_trap_init();
  ((void (*)(Worker *))w->entry)(w);
  sys_trap_done(alt);
#ifndef RT_HOST
  /* lx_clone now unmaps this stack and exits: a signal handled in between
   * would have its frame written to the unmapped stack. */
  u64 all = ~(u64)0;
  sc4(NR_rt_sigprocmask, 0 /* SIG_BLOCK */, &all, 0, 8);
#endif
}

#ifdef RT_HOST
typedef u64 pthread_t_;
extern int pthread_create(pthread_t_ *, const void *, void *(*)(void *), void *);
extern int pthread_detach(pthread_t_);
static void *host_thread(void *w) {
  sys_tls_set(w);
  lx_thread_entry((Worker *)w);
  return 0;
}
i64 sys_thread_start(Worker *w) {
  pthread_t_ t;
  if (pthread_create(&t, 0, host_thread, w) != 0) return -1;
  pthread_detach(t);
  return 0;
}
/* From the C library here, so that the sanitizers see the record freed by
 * one thread and allocated again by another. */
extern void *calloc(size_t, size_t);
extern void free(void *);
Worker *sys_worker_new(void) { return (Worker *)calloc(1, sizeof(Worker)); }
static void *host_thread_own(void *w) {
  host_thread(w);
  sys_tls_set(0);
  free(w);
  return 0;
}
i64 sys_thread_start_own(Worker *w) {
  pthread_t_ t;
  if (pthread_create(&t, 0, host_thread_own, w) != 0) {
    free(w);
    return -1;
  }
  pthread_detach(t);
  return 0;
}
#else
/* lx_clone(flags, stack pointer, thread pointer): the child starts on the
 * new stack, whose top two words hold the Worker and the stack's own base,
 * runs lx_thread_entry and ends itself. A thread cannot free the stack it
 * runs on in C, and a detached thread has no joiner to do it: the child
 * keeps the base in a callee-saved register, and after lx_thread_entry (which
 * blocks signals) unmaps the stack and exits with two system calls that
 * touch no memory. */
i64 lx_clone(i64 flags, u64 sp, u64 tls);
#if defined(__x86_64__)
__asm__(".text\n.p2align 4\nlx_clone:\n"
        "\tmovq %rdx, %r8\n\txorl %edx, %edx\n\txorl %r10d, %r10d\n"
        "\tmovl $56, %eax\n\tsyscall\n\ttestq %rax, %rax\n\tjnz 1f\n"
        "\txorl %ebp, %ebp\n\tmovq (%rsp), %rdi\n\tmovq 8(%rsp), %rbx\n\tcallq lx_thread_entry\n"
        "\tmovq %rbx, %rdi\n\tmovl $" LX_STR(H_STACK) ", %esi\n\tmovl $" LX_STR(NR_munmap) ", %eax\n\tsyscall\n"
        "\txorl %edi, %edi\n\tmovl $" LX_STR(NR_exit) ", %eax\n\tsyscall\n\thlt\n"
        "1:\n\tretq\n");
#else
__asm__(".text\n.p2align 2\nlx_clone:\n"
        "\tmov x3, x2\n\tmov x2, #0\n\tmov x4, #0\n\tmov x8, #220\n\tsvc #0\n\tcbnz x0, 1f\n"
        "\tmov x29, #0\n\tmov x30, #0\n\tldr x0, [sp]\n\tldr x19, [sp, #8]\n\tbl lx_thread_entry\n"
        "\tmov x0, x19\n\tmov x1, #" LX_STR(H_STACK) "\n\tmov x8, #" LX_STR(NR_munmap) "\n\tsvc #0\n"
        "\tmov x0, #0\n\tmov x8, #" LX_STR(NR_exit) "\n\tsvc #0\n\tbrk #0\n"
        "1:\n\tret\n");
#endif

static i64 lx_start(Worker *w, u8 *stack, u64 top) {
  u64 sp = (top - 16) & ~(u64)15;
  ((u64 *)sp)[0] = (u64)w;
  ((u64 *)sp)[1] = (u64)stack;
  /* CLONE_VM | FS | FILES | SIGHAND | THREAD | SYSVSEM | SETTLS */
  i64 r = lx_clone(0xd0f00, sp, (u64)w);
  if (r < 0) {
    sys_free(stack, H_STACK);
    return -1;
  }
  return 0;
}

i64 sys_thread_start(Worker *w) {
  u8 *stack = (u8 *)sys_stack_new(H_STACK);
  if (!stack) return -1;
  return lx_start(w, stack, (u64)stack + H_STACK);
}

/* The Worker is the top of its thread's stack, unmapped with it as the
 * thread ends. */
Worker *sys_worker_new(void) {
  u8 *stack = (u8 *)sys_stack_new(H_STACK);
  return stack ? (Worker *)(stack + H_STACK - sizeof(Worker)) : 0;
}

i64 sys_thread_start_own(Worker *w) {
  return lx_start(w, (u8 *)w + sizeof(Worker) - H_STACK, (u64)w);
}
#endif

/* ---- Execution contexts ------------------------------------------------------- */

#include "sys_ctx.inc"

/* ---- CPU sampler ---------------------------------------------------------- */

/* Linux has no thread-suspending sampler thread: a profiling timer of the
 * process's CPU time (1 ms) sends SIGPROF to whichever thread is running,
 * and the handler hands that thread's registers to the profiler. Threads
 * that wait or sleep use no CPU time and so are never sampled. */
#define SIGPROF 27
#if defined(__x86_64__)
#define NR_setitimer 38
#else
#define NR_setitimer 103
#endif

/* The sampler, rt_cpu_sample, is the runtime core's (rt.h), which every
   program links: a strong reference, since a weak one followed by the core's
   global definition in the same assembly text is refused by clang's
   assembler. */
static u64 prof_running;

static void lx_prof_entry(int sig, void *info, void *uc) {
  (void)sig;
  (void)info;
  u64 pc, fp, sp, lr;
  ctx_regs(uc, &pc, &fp, &sp);
#if defined(__x86_64__)
  lr = 0; /* no link register: the frame walk from fp finds the caller */
#else
  lr = *(u64 *)((u8 *)uc + 176 + 8 + 30 * 8);
#endif
  if (__atomic_load_n(&prof_running, __ATOMIC_RELAXED)) rt_cpu_sample(pc, fp, lr);
}

static i64 prof_timer(i64 us) {
  struct { i64 is, ius, vs, vus; } t = {0, us, 0, us};
  return sc3(NR_setitimer, 2 /* ITIMER_PROF */, &t, 0);
}

i64 sys_cpuprof_start(void) {
  __atomic_store_n(&prof_running, 1, __ATOMIC_SEQ_CST);
  set_action(SIGPROF, (u64)&lx_prof_entry, SA_RESTART | SA_SIGINFO, 0);
  if (prof_timer(1000) < 0) {
    __atomic_store_n(&prof_running, 0, __ATOMIC_SEQ_CST);
    return -1;
  }
  return 0;
}

i64 sys_cpuprof_stop(void) {
  if (!__atomic_exchange_n(&prof_running, 0, __ATOMIC_SEQ_CST)) return 0;
  return prof_timer(0) < 0 ? -1 : 0;
}

/* ---- The process entry ------------------------------------------------- */

#ifndef RT_HOST
/* The kernel starts the process with the argument count at the stack
 * pointer, then the argument array, a zero word and the environment. */
#if defined(__x86_64__)
__asm__(".text\n.p2align 4\n.globl _start\n_start:\n"
        "\txorl %ebp, %ebp\n\tmovq (%rsp), %rdi\n\tleaq 8(%rsp), %rsi\n"
        "\tleaq 8(%rsi,%rdi,8), %rdx\n\tandq $-16, %rsp\n\tcallq rt_start\n\thlt\n");
#else
__asm__(".text\n.p2align 2\n.globl _start\n_start:\n"
        "\tmov x29, #0\n\tmov x30, #0\n\tldr x0, [sp]\n\tadd x1, sp, #8\n"
        "\tadd x2, x1, x0, lsl #3\n\tadd x2, x2, #8\n\tbl rt_start\n\tbrk #0\n");
#endif
#endif
