/* The part of macOS's C library (libSystem) and of its Mach interfaces that
 * the operating-system layer calls: the declarations, constants and record
 * layouts, written out here for the 64-bit ABI of both processors, since
 * the runtime is built without a system SDK. Only what sys_macos.c uses. */
#ifndef KIVO_MACOS_LIBC_H
#define KIVO_MACOS_LIBC_H
#include "rt.h"

/* Binds the macOS system layer to libSystem and Mach by hand: with no system header to check
   against, a wrong type, width or number here compiles cleanly and fails only at run time. The
   static assertions therefore pin the sizes and offsets of records exchanged with the system, and
   the processor conditionals pick symbol names, register offsets and thread-state flavors. Error
   reporting differs by family: most calls return -1 and set errno, the pthread and posix_spawn
   families return the error number itself, and Mach calls return a kern_return_t_. */
typedef int32_t pid_t_;
typedef uint32_t mach_port_t_;
typedef int32_t kern_return_t_;

/* Variants of a few calls under the 64-bit inode ABI: x86-64 still keeps
 * the older records under the plain names. */
#if defined(__x86_64__)
#define MAC_INODE64(name) __asm__("_" name "$INODE64")
#else
/* arm64 has only the 64-bit inode records, so the plain symbol is right. The x86-64 label spells
   out the leading underscore because an asm label bypasses the prefix the compiler adds: stat
   becomes _stat$INODE64. */
#define MAC_INODE64(name)
#endif

/* ---- Error numbers ---------------------------------------------------- */

int *__error(void);
/* __error gives the address of the calling thread's errno, which means something only right after
   a failed call. These are Darwin's numbers and many differ from Linux: EAGAIN is 35 here and 11
   there. */
#define M_EPERM 1
#define M_ENOENT 2
#define M_EINTR 4
#define M_EACCES 13
#define M_EEXIST 17
#define M_ENOTDIR 20
#define M_EISDIR 21
#define M_EINVAL 22
#define M_ENOTTY 25
#define M_EPIPE 32
#define M_EAGAIN 35
#define M_EINPROGRESS 36
/* Distinct from M_EOPNOTSUPP (102) on this system, while Linux uses one number for both; a test
   for an unsupported operation has to consider the two. */
#define M_ENOTSUP 45
#define M_EADDRINUSE 48
#define M_ENETUNREACH 51
#define M_ECONNRESET 54
#define M_ETIMEDOUT 60
#define M_ECONNREFUSED 61
#define M_EHOSTUNREACH 65
#define M_ENOTEMPTY 66
#define M_EOPNOTSUPP 102

/* ---- Files and descriptors ------------------------------------------- */

#define M_O_RDONLY 0x0
/* The access mode is a two-bit number, not a set of flags: read-only is 0, so it can't be tested
   with a single bit. */
#define M_O_WRONLY 0x1
#define M_O_RDWR 0x2
#define M_O_NONBLOCK 0x4
#define M_O_APPEND 0x8
#define M_O_CREAT 0x200
#define M_O_TRUNC 0x400
#define M_O_EXCL 0x800
#define M_O_DIRECTORY 0x100000
/* Sets close-on-exec in the same step as the open, so a process spawned by another thread in
   between can't inherit the descriptor. */
#define M_O_CLOEXEC 0x1000000
#define M_O_NOFOLLOW 0x100
#define M_F_GETFD 1
#define M_F_SETFD 2
#define M_F_GETFL 3
#define M_F_SETFL 4
/* On macOS fsync hands the data to the drive but does not make the drive empty its cache; this
   fcntl command does. The barrier command below only orders earlier writes before later ones. */
#define M_F_FULLFSYNC 51
#define M_F_BARRIERFSYNC 85
#define M_FD_CLOEXEC 1
#define M_AT_FDCWD (-2)
#define M_AT_SYMLINK_NOFOLLOW 0x20
#define M_AT_REMOVEDIR 0x80
#define M_X_OK 1

/* open, fcntl and ioctl are variadic: on arm64 their extra arguments
 * travel on the stack, so they must be declared so. */
int open(const char *path, int flags, ...);
int openat(int dir, const char *path, int flags, ...);
int fcntl(int fd, int cmd, ...);
int ioctl(int fd, unsigned long request, ...);
long write(int fd, const void *p, size_t n);
long read(int fd, void *p, size_t n);
int close(int fd);
int64_t lseek(int fd, int64_t off, int whence);
int fsync(int fd);
/* fds[0] is the read end and fds[1] the write end. The call takes no flags, so close-on-exec and
   non-blocking mode need separate fcntl calls. */
int pipe(int fds[2]);
int access(const char *path, int mode);

typedef struct MacPollFd {
  int fd;
  short events, revents;
} MacPollFd;
int poll(MacPollFd *fds, uint32_t n, int timeout_ms);

/* size is read as the buffer's capacity; if it is too small the call returns -1 and stores the
   needed size there. */
int _NSGetExecutablePath(char *buf, uint32_t *size);
char ***_NSGetEnviron(void);

/* ---- File system ------------------------------------------------------ */

typedef struct MacTimespec {
  int64_t sec, nsec;
} MacTimespec;

/* The explicit pad keeps the four times on an 8-byte boundary: rdev ends at 28, pad fills up to
   32, and mtime follows atime at 48. */
typedef struct MacStat {
  int32_t dev;
  uint16_t mode;
  uint16_t nlink;
  uint64_t ino;
  uint32_t uid, gid;
  int32_t rdev;
  int32_t pad;
  MacTimespec atime, mtime, ctime, birthtime;
  int64_t size;
  int64_t blocks;
  int32_t blksize;
  uint32_t flags, gen;
  int32_t lspare;
  int64_t qspare[2];
} MacStat;
RT_STATIC_ASSERT(sizeof(MacStat) == 144, "struct stat (64-bit inodes)");
RT_STATIC_ASSERT(offsetof(MacStat, mtime) == 48, "st_mtimespec");
RT_STATIC_ASSERT(offsetof(MacStat, size) == 96, "st_size");

/* Mask the mode with this and compare for equality. Testing bits would go wrong: a link's 0120000
   contains the regular file's 0100000. */
#define M_S_IFMT 0170000
#define M_S_IFREG 0100000
#define M_S_IFDIR 0040000
#define M_S_IFLNK 0120000

int stat(const char *path, MacStat *st) MAC_INODE64("stat");
int lstat(const char *path, MacStat *st) MAC_INODE64("lstat");
int fstatat(int dir, const char *path, MacStat *st, int flags) MAC_INODE64("fstatat");

/* A directory record is variable in length, with reclen giving its true size, so copying
   sizeof(MacDirent) bytes could read past it. The record belongs to the directory stream and may
   be overwritten by the next readdir. */
typedef struct MacDirent {
  uint64_t ino;
  uint64_t seekoff;
  uint16_t reclen;
  uint16_t namlen;
  uint8_t type;
  char name[1024];
} MacDirent;
RT_STATIC_ASSERT(offsetof(MacDirent, name) == 21, "d_name");

/* Some file systems report no type, and then only a stat call can tell. The other values are the
   mode's type bits shifted right by 12: 0100000 >> 12 is 8, a regular file. */
#define M_DT_UNKNOWN 0
#define M_DT_DIR 4
#define M_DT_REG 8
#define M_DT_LNK 10

void *opendir(const char *path) MAC_INODE64("opendir");
/* On success the stream owns fd, and closedir closes it; closing it separately would hit a number
   that may already be reused. */
void *fdopendir(int fd) MAC_INODE64("fdopendir");
MacDirent *readdir(void *dir) MAC_INODE64("readdir");
int closedir(void *dir);

int mkdir(const char *path, uint16_t mode);
int unlink(const char *path);
int rmdir(const char *path);
int rename(const char *from, const char *to);
int symlink(const char *target, const char *path);
int chmod(const char *path, uint16_t mode);
int chdir(const char *path);
int link(const char *existing, const char *path);
int mkdirat(int dir, const char *path, uint16_t mode);
int unlinkat(int dir, const char *path, int flags);
int renameat(int from_dir, const char *from, int to_dir, const char *to);
int symlinkat(const char *target, int dir, const char *path);
int linkat(int from_dir, const char *existing, int dir, const char *path, int flags);
int fchmodat(int dir, const char *path, uint16_t mode, int flags);
int fchdir(int fd);
char *getcwd(char *buf, size_t size);
/* Writes no terminating zero and silently cuts a long target, so the returned count is the only
   length; a count equal to size may mean truncation. */
long readlink(const char *path, char *buf, size_t size);
long readlinkat(int dir, const char *path, char *buf, size_t size);
int utimensat(int dirfd, const char *path, const MacTimespec times[2], int flags);

/* ---- Memory ----------------------------------------------------------- */

#define M_PROT_NONE 0
#define M_PROT_RW 3
#define M_MAP_PRIVATE 0x2
#define M_MAP_ANON 0x1000
/* mmap reports failure with this value, not with null, so a null test would miss it. */
#define M_MAP_FAILED ((void *)-1)
void *mmap(void *addr, size_t len, int prot, int flags, int fd, int64_t off);
int munmap(void *addr, size_t len);
int mprotect(void *addr, size_t len, int prot);

/* ---- Clocks, sleeping, randomness, identity --------------------------- */

#define M_CLOCK_REALTIME 0
/* Never steps back, but stands still while the machine sleeps. */
#define M_CLOCK_UPTIME_RAW 8
#define M_CLOCK_PROCESS_CPUTIME_ID 12
uint64_t clock_gettime_nsec_np(int clock);
int nanosleep(const MacTimespec *req, MacTimespec *rem);
int sched_yield(void);
/* Fails for requests above 256 bytes, so longer ones must be split. */
int getentropy(void *buf, size_t n);
#define M_SC_NPROCESSORS_ONLN 58
long sysconf(int name);
pid_t_ getpid(void);
RT_NORETURN void exit(int status);
RT_NORETURN void _exit(int status);

/* ---- Signals ---------------------------------------------------------- */

#define M_SIGHUP 1
#define M_SIGINT 2
#define M_SIGQUIT 3
#define M_SIGBUS 10
#define M_SIGSEGV 11
#define M_SIGPIPE 13
#define M_SIGXFSZ 25
#define M_SIGTERM 15
/* Runs the handler on the stack set by sigaltstack, which is set per thread. Without it a stack
   overflow leaves no room for the handler. */
#define M_SA_ONSTACK 0x1
#define M_SA_RESTART 0x2
#define M_SA_RESETHAND 0x4
#define M_SA_NODEFER 0x10
#define M_SA_SIGINFO 0x40
#define M_SIG_DFL 0
#define M_SIG_IGN 1
#define M_SS_DISABLE 4

typedef struct MacSigaction {
  u64 handler; /* sa_handler or sa_sigaction */
  uint32_t mask;
  int flags;
} MacSigaction;
RT_STATIC_ASSERT(sizeof(MacSigaction) == 16, "struct sigaction");
int sigaction(int sig, const MacSigaction *act, MacSigaction *old);

/* The size comes before the flags, the reverse of the Linux record. */
typedef struct MacStack {
  void *sp;
  size_t size;
  int flags;
} MacStack;
RT_STATIC_ASSERT(sizeof(MacStack) == 24, "stack_t");
int sigaltstack(const MacStack *ss, MacStack *old);
int kill(pid_t_ pid, int sig);

/* siginfo_t: the faulting address at 24. ucontext_t: the machine context's
 * address at 48; in the machine context, after the 16-byte exception
 * state, the thread state. */
#define M_SI_ADDR 24
/* siginfo_t's si_code and si_pid; the codes of a signal that was sent
 * (SI_USER, SI_QUEUE, SI_TIMER, SI_ASYNCIO, SI_MESGQ) start at 0x10001. */
#define M_SI_CODE 8
#define M_SI_PID 12
#define M_SI_USER 0x10001
#define M_UC_MCONTEXT 48
#if defined(__x86_64__)
#define M_MC_FP (16 + 6 * 8)  /* rbp */
#define M_MC_SP (16 + 7 * 8)  /* rsp */
#define M_MC_PC (16 + 16 * 8) /* rip */
#else
#define M_MC_FP (16 + 29 * 8) /* fp */
/* Only arm64 has this: a leaf function may keep its return address in the link register alone,
   whereas an x86-64 call pushes it on the stack. */
#define M_MC_LR (16 + 30 * 8) /* lr */
#define M_MC_SP (16 + 31 * 8) /* sp */
#define M_MC_PC (16 + 32 * 8) /* pc */
#endif

/* ---- Sockets ---------------------------------------------------------- */

#define M_SOCK_STREAM 1
#define M_SOCK_DGRAM 2
#define M_SOL_SOCKET 0xffff
#define M_SO_REUSEADDR 0x4
#define M_SO_SNDBUF 0x1001
#define M_SO_RCVBUF 0x1002
#define M_SO_ERROR 0x1007
/* Makes a write to a closed connection return EPIPE on this socket instead of raising SIGPIPE. */
#define M_SO_NOSIGPIPE 0x1022
int socket(int domain, int type, int protocol);
int setsockopt(int fd, int level, int name, const void *value, uint32_t len);
int getsockopt(int fd, int level, int name, void *value, uint32_t *len);
int bind(int fd, const void *addr, uint32_t len);
int listen(int fd, int backlog);
int accept(int fd, void *addr, uint32_t *len);
int connect(int fd, const void *addr, uint32_t len);
int getsockname(int fd, void *addr, uint32_t *len);
int getpeername(int fd, void *addr, uint32_t *len);
long send(int fd, const void *p, size_t n, int flags);
long sendto(int fd, const void *p, size_t n, int flags, const void *addr, uint32_t len);
long recvfrom(int fd, void *p, size_t n, int flags, void *addr, uint32_t *len);

/* ---- Event backend ------------------------------------------------------ */

typedef struct MacKevent {
  u64 ident;
  int16_t filter;
  uint16_t flags;
  uint32_t fflags;
  int64_t data;
  u64 udata;
} MacKevent;
RT_STATIC_ASSERT(sizeof(MacKevent) == 32, "struct kevent");
#define M_EVFILT_READ (-1)
#define M_EVFILT_WRITE (-2)
#define M_EVFILT_USER (-10)
#define M_EV_ADD 0x1
/* Once fetched, the event's state is reset and it is not reported again until something new
   happens, so the receiver must remember readiness nobody was waiting for. */
#define M_EV_CLEAR 0x20
#define M_EV_ERROR 0x4000
#define M_EV_EOF 0x8000
#define M_NOTE_TRIGGER 0x01000000
int kqueue(void);
/* Applies the changes first, then collects events. A null timeout waits without limit and a zero
   one returns at once. */
int kevent(int kq, const MacKevent *changes, int nchanges, MacKevent *events, int nevents,
           const MacTimespec *timeout);

/* ---- Threads and waits on words ----------------------------------------- */

typedef u64 pthread_t_;
typedef struct MacPthreadAttr {
  long sig;
  char opaque[56];
} MacPthreadAttr;
#define M_PTHREAD_CREATE_DETACHED 2
int pthread_key_create(u64 *key, void (*destructor)(void *));
int pthread_setspecific(u64 key, const void *value);
int pthread_attr_init(MacPthreadAttr *a);
int pthread_attr_destroy(MacPthreadAttr *a);
int pthread_attr_setstacksize(MacPthreadAttr *a, size_t size);
int pthread_attr_setdetachstate(MacPthreadAttr *a, int state);
int pthread_create(pthread_t_ *t, const MacPthreadAttr *a, void *(*fn)(void *), void *arg);
int pthread_join(pthread_t_ t, void **result);
pthread_t_ pthread_self(void);
int pthread_main_np(void);

#define M_UL_COMPARE_AND_WAIT 1
#define M_ULF_WAKE_ALL 0x100
#define M_ULF_NO_ERRNO 0x01000000
/* Sleeps only while the 32-bit word still equals value. A timeout of 0 means no limit, so a short
   wait must not round down to 0 microseconds. */
int __ulock_wait(uint32_t op, void *addr, uint64_t value, uint32_t timeout_us);
int __ulock_wake(uint32_t op, void *addr, uint64_t wake_value);

/* ---- Processes -------------------------------------------------------- */

typedef void *MacSpawnActions;
typedef void *MacSpawnAttr;
#define M_POSIX_SPAWN_SETPGROUP 0x2
#define M_POSIX_SPAWN_SETSIGDEF 0x4
/* Children inherit only descriptors named by the file actions, including those added with
   addinherit_np. */
#define M_POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#define M_WNOHANG 1
int posix_spawn(pid_t_ *pid, const char *path, const MacSpawnActions *actions,
                const MacSpawnAttr *attr, char *const argv[], char *const envp[]);
int posix_spawn_file_actions_init(MacSpawnActions *a);
int posix_spawn_file_actions_destroy(MacSpawnActions *a);
int posix_spawn_file_actions_adddup2(MacSpawnActions *a, int fd, int to);
int posix_spawn_file_actions_addopen(MacSpawnActions *a, int fd, const char *path, int flags,
                                     uint16_t mode);
int posix_spawn_file_actions_addinherit_np(MacSpawnActions *a, int fd);
int posix_spawn_file_actions_addchdir_np(MacSpawnActions *a, const char *path);
int posix_spawnattr_init(MacSpawnAttr *a);
int posix_spawnattr_destroy(MacSpawnAttr *a);
int posix_spawnattr_setflags(MacSpawnAttr *a, short flags);
int posix_spawnattr_setpgroup(MacSpawnAttr *a, pid_t_ group);
int posix_spawnattr_setsigdefault(MacSpawnAttr *a, const uint32_t *set);
pid_t_ waitpid(pid_t_ pid, int *status, int options);

/* ---- Mach thread interfaces of the CPU sampler ------------------------- */

extern mach_port_t_ mach_task_self_;
mach_port_t_ mach_thread_self(void);
/* The list is mapped into the caller's task: each port in it has to be released with
   mach_port_deallocate and the array itself with vm_deallocate. */
kern_return_t_ task_threads(mach_port_t_ task, mach_port_t_ **list, uint32_t *count);
kern_return_t_ thread_info(mach_port_t_ thread, int flavor, int32_t *info, uint32_t *count);
/* Suspensions nest, so each needs its own resume. The stopped thread may hold any lock, the heap's
   included; taking one before resuming it can deadlock. */
kern_return_t_ thread_suspend(mach_port_t_ thread);
kern_return_t_ thread_resume(mach_port_t_ thread);
kern_return_t_ thread_get_state(mach_port_t_ thread, int flavor, uint32_t *state, uint32_t *count);
kern_return_t_ mach_port_deallocate(mach_port_t_ task, mach_port_t_ name);
kern_return_t_ vm_deallocate(mach_port_t_ task, u64 address, u64 size);
#define M_THREAD_BASIC_INFO 3
#define M_THREAD_BASIC_INFO_COUNT 10
#define M_TBI_RUN_STATE 6 /* int index of run_state */
#define M_TH_STATE_RUNNING 1
#if defined(__x86_64__)
#define MAC_STATE_FLAVOR 4 /* x86_THREAD_STATE64 */
#define MAC_STATE_COUNT 42
/* Thread states are counted in 32-bit words, so a 64-bit register's index is doubled: rbp, the
   seventh, starts at word 12. */
#define M_TS_FP (6 * 2)  /* rbp, in 32-bit words */
#define M_TS_PC (16 * 2) /* rip */
#else
#define MAC_STATE_FLAVOR 6 /* ARM_THREAD_STATE64 */
#define MAC_STATE_COUNT 68
#define M_TS_FP (29 * 2)
#define M_TS_LR (30 * 2)
#define M_TS_PC (32 * 2)
#endif

#endif
