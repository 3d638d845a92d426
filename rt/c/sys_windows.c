/* The operating-system layer for Windows on x86-64 and arm64, over
 * kernel32 (and advapi32's random bytes, synchronization's waits on
 * words): the same routine names, arguments and results as every other
 * layer. Failures are reported in the result word only.
 *
 * The runtime keeps one calling convention inside, the one its compiled
 * code and the other layers share; only the calls into Windows and the
 * routines Windows calls (the process entry, a thread's start, the
 * exception handler) use the Windows convention (WINAPI below), so on
 * x86-64 clang saves and moves what that convention asks at each of them.
 * On arm64 the two conventions coincide, and x18 (the thread's TEB) is
 * never touched: the runtime is compiled with x18 reserved.
 *
 * Descriptors are small numbers, as elsewhere: 0, 1 and 2 stand for the
 * standard handles, and each file opened gets the first free slot of a
 * table of handles. Paths are UTF-8 and passed to the wide (UTF-16) calls. */
#include "rt.h"

#if defined(__x86_64__)
#define WINAPI __attribute__((ms_abi))
#else
#define WINAPI
#endif

typedef void *HANDLE;
typedef u32 DWORD;
typedef uint16_t WCHAR;

/* A path argument's low bit asks that no link be followed on the way (the
 * file-system layer's tag); Windows paths are taken as they are. */
#define FS_UNLINKED_TAG 1u

/* The kernel32 routines this layer calls, declared from their documented
 * signatures. */
WINAPI HANDLE GetStdHandle(DWORD which);
WINAPI int WriteFile(HANDLE h, const void *p, DWORD n, DWORD *done, void *ov);
WINAPI int ReadFile(HANDLE h, void *p, DWORD n, DWORD *done, void *ov);
WINAPI int CloseHandle(HANDLE h);
WINAPI HANDLE CreateFileW(const WCHAR *path, DWORD access, DWORD share, void *sec, DWORD disp,
                          DWORD flags, HANDLE tmpl);
WINAPI int SetFilePointerEx(HANDLE h, i64 to, i64 *at, DWORD how);
WINAPI int FlushFileBuffers(HANDLE h);
WINAPI int GetFileAttributesExW(const WCHAR *path, int level, void *data);
WINAPI HANDLE FindFirstFileW(const WCHAR *pattern, void *data);
WINAPI int FindNextFileW(HANDLE h, void *data);
WINAPI int FindClose(HANDLE h);
WINAPI int CreateDirectoryW(const WCHAR *path, void *sec);
WINAPI int DeleteFileW(const WCHAR *path);
WINAPI int RemoveDirectoryW(const WCHAR *path);
WINAPI int MoveFileExW(const WCHAR *from, const WCHAR *to, DWORD flags);
WINAPI int SetCurrentDirectoryW(const WCHAR *path);
WINAPI DWORD GetCurrentDirectoryW(DWORD n, WCHAR *buf);
WINAPI int CreateHardLinkW(const WCHAR *path, const WCHAR *existing, void *sec);
WINAPI u8 CreateSymbolicLinkW(const WCHAR *path, const WCHAR *target, DWORD flags);
WINAPI DWORD GetFileAttributesW(const WCHAR *path);
WINAPI int SetFileAttributesW(const WCHAR *path, DWORD attrs);
WINAPI int SetFileTime(HANDLE h, const u64 *created, const u64 *accessed, const u64 *written);
WINAPI DWORD GetLastError(void);
WINAPI void *VirtualAlloc(void *at, u64 n, DWORD type, DWORD protect);
WINAPI int VirtualProtect(void *at, u64 n, DWORD protect, DWORD *old);
WINAPI int VirtualFree(void *at, u64 n, DWORD type);
WINAPI int QueryPerformanceCounter(i64 *count);
WINAPI int QueryPerformanceFrequency(i64 *freq);
WINAPI void GetSystemTimePreciseAsFileTime(u64 *ft);
WINAPI int GetProcessTimes(HANDLE p, u64 *created, u64 *ended, u64 *kernel, u64 *user);
WINAPI HANDLE GetCurrentProcess(void);
WINAPI void Sleep(DWORD ms);
WINAPI int SwitchToThread(void);
WINAPI DWORD GetCurrentThreadId(void);
WINAPI DWORD GetCurrentProcessId(void);
WINAPI void GetSystemInfo(void *info);
WINAPI __attribute__((noreturn)) void ExitProcess(u32 status);
WINAPI int TerminateProcess(HANDLE p, u32 status);
WINAPI DWORD TlsAlloc(void);
WINAPI int TlsSetValue(DWORD index, void *v);
WINAPI void *TlsGetValue(DWORD index);
WINAPI HANDLE CreateThread(void *sec, u64 stack, DWORD(WINAPI *entry)(void *), void *arg, DWORD flags,
                           DWORD *id);
WINAPI int SetThreadStackGuarantee(u32 *size);
typedef int32_t(WINAPI *WnHandler)(void *);
WINAPI void *AddVectoredExceptionHandler(u32 first, WnHandler handler);
WINAPI WCHAR *GetCommandLineW(void);
WINAPI WCHAR *GetEnvironmentStringsW(void);
WINAPI DWORD GetModuleFileNameW(HANDLE module, WCHAR *buf, DWORD n);
WINAPI int CreateProcessW(const WCHAR *app, WCHAR *line, void *psec, void *tsec, int inherit, DWORD flags,
                          void *env, const WCHAR *dir, void *startup, void *info);
WINAPI DWORD WaitForSingleObject(HANDLE h, DWORD ms);
WINAPI int GetExitCodeProcess(HANDLE p, DWORD *code);
WINAPI int SetHandleInformation(HANDLE h, DWORD mask, DWORD flags);
WINAPI HANDLE GetCurrentThread(void);
WINAPI int DuplicateHandle(HANDLE from_process, HANDLE h, HANDLE to_process, HANDLE *out, DWORD access,
                           int inherit, DWORD options);
WINAPI DWORD SuspendThread(HANDLE h);
WINAPI DWORD ResumeThread(HANDLE h);
WINAPI int GetThreadContext(HANDLE h, void *ctx);
WINAPI int GetThreadTimes(HANDLE h, u64 *created, u64 *ended, u64 *kernel, u64 *user);
/* synchronization (api-ms-win-core-synch): waits on words. */
WINAPI int WaitOnAddress(volatile void *word, void *expected, u64 size, DWORD ms);
WINAPI void WakeByAddressSingle(void *word);
WINAPI void WakeByAddressAll(void *word);
/* advapi32: the system's random bytes (RtlGenRandom). */
WINAPI u8 SystemFunction036(void *p, u32 n);

#define W_INVALID ((HANDLE)(i64)-1)
#define W_GENERIC_READ 0x80000000u
#define W_GENERIC_WRITE 0x40000000u
#define W_APPEND_DATA 0x4u
#define W_WRITE_ATTRIBUTES 0x100u
#define W_SHARE_ALL 7u
#define W_CREATE_NEW 1
#define W_CREATE_ALWAYS 2
#define W_OPEN_EXISTING 3
#define W_OPEN_ALWAYS 4
#define W_TRUNCATE_EXISTING 5
#define W_BACKUP_SEMANTICS 0x02000000u
#define W_ATTR_READONLY 0x1u
#define W_ATTR_DIRECTORY 0x10u
#define W_ATTR_REPARSE 0x400u
#define W_MEM_COMMIT_RESERVE 0x3000u
#define W_MEM_RELEASE 0x8000u
#define W_PAGE_RW 0x04u
#define W_EPOCH_DIFF 116444736000000000ull /* 1601 to 1970 in 100 ns units */
#define W_ERROR_BROKEN_PIPE 109
#define W_ERROR_HANDLE_EOF 38

/* ---- Descriptors --------------------------------------------------------- */

#define WN_FDS 4096
static u64 wn_fd[WN_FDS]; /* the handle of each descriptor, plus 1; 0: free */

static HANDLE wn_handle(i64 fd) {
  if (fd < 0 || fd >= WN_FDS) return W_INVALID;
  u64 v = __atomic_load_n(&wn_fd[fd], __ATOMIC_ACQUIRE);
  return v ? (HANDLE)(v - 1) : W_INVALID;
}

/* A new descriptor for the handle, or -1 when the table is full (the
 * handle is closed then). */
static i64 wn_fd_new(HANDLE h) {
  for (i64 i = 3; i < WN_FDS; i++) {
    u64 zero = 0;
    if (__atomic_compare_exchange_n(&wn_fd[i], &zero, (u64)h + 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
      return i;
  }
  CloseHandle(h);
  return -1;
}

/* ---- Text --------------------------------------------------------------- */

/* UTF-8 to UTF-16 into a buffer of n units, ended by 0; 0 when it does not
 * fit or the text is not UTF-8. */
static int wn_wide(const char *s, WCHAR *out, i64 n) {
  i64 k = 0;
  const u8 *p = (const u8 *)s;
  while (*p) {
    u32 c = *p++;
    int more = c < 0x80 ? 0 : c < 0xe0 ? 1 : c < 0xf0 ? 2 : 3;
    if (c >= 0x80 && c < 0xc0) return 0;
    c &= more == 0 ? 0x7f : more == 1 ? 0x1f : more == 2 ? 0x0f : 0x07;
    for (int i = 0; i < more; i++) {
      if ((*p & 0xc0) != 0x80) return 0;
      c = c << 6 | (*p++ & 0x3f);
    }
    if (c >= 0x10000) {
      if (k + 2 >= n) return 0;
      c -= 0x10000;
      out[k++] = (WCHAR)(0xd800 + (c >> 10));
      out[k++] = (WCHAR)(0xdc00 + (c & 0x3ff));
    } else {
      if (k + 1 >= n) return 0;
      out[k++] = (WCHAR)c;
    }
  }
  out[k] = 0;
  return 1;
}

/* UTF-16 (n units, or up to its 0 when n < 0) to UTF-8 into a buffer of
 * size bytes, ended by 0: the length written, or -1 when it does not fit. */
static i64 wn_narrow(const WCHAR *w, i64 n, char *out, i64 size) {
  i64 k = 0;
  for (i64 i = 0; n < 0 ? w[i] != 0 : i < n; i++) {
    u32 c = w[i];
    if (c >= 0xd800 && c < 0xdc00 && (n < 0 || i + 1 < n) && w[i + 1] >= 0xdc00 && w[i + 1] < 0xe000)
      c = 0x10000 + ((c - 0xd800) << 10) + (w[++i] - 0xdc00);
    int len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (k + len >= size) return -1;
    if (len == 1) {
      out[k++] = (char)c;
    } else {
      static const u8 lead[5] = {0, 0, 0xc0, 0xe0, 0xf0};
      for (int j = len - 1; j > 0; j--) out[k + j] = (char)(0x80 | (c & 0x3f)), c >>= 6;
      out[k] = (char)(lead[len] | c);
      k += len;
    }
  }
  out[k] = 0;
  return k;
}

#define WN_PATH 4096

/* ---- Files and descriptors ---------------------------------------------- */

i64 sys_write(i64 fd, const void *p, i64 n) {
  DWORD done = 0;
  if (n > 0x40000000) n = 0x40000000;
  if (!WriteFile(wn_handle(fd), p, (DWORD)n, &done, 0)) return -1;
  return done;
}
i64 sys_write_retry(i64 r) { (void)r; return 0; }

i64 sys_read(i64 fd, void *p, i64 n) {
  DWORD done = 0;
  if (n > 0x40000000) n = 0x40000000;
  if (!ReadFile(wn_handle(fd), p, (DWORD)n, &done, 0)) {
    DWORD e = GetLastError();
    return e == W_ERROR_BROKEN_PIPE || e == W_ERROR_HANDLE_EOF ? 0 : -1;
  }
  return done;
}

static i64 wn_open(const char *path, DWORD access, DWORD disp) {
  WCHAR w[WN_PATH];
  if (!wn_wide(path, w, WN_PATH)) return -FS_OTHER;
  HANDLE h = CreateFileW(w, access, W_SHARE_ALL, 0, disp, 0x80 /* normal */, 0);
  if (h == W_INVALID) {
    DWORD e = GetLastError();
    DWORD a = GetFileAttributesW(w);
    if (a != 0xffffffffu && (a & W_ATTR_DIRECTORY)) return -FS_IS_DIR;
    return -rt_winerr_code(e);
  }
  i64 fd = wn_fd_new(h);
  return fd < 0 ? -FS_OTHER : fd;
}

i64 sys_open_read(const char *path) {
  i64 r = wn_open(path, W_GENERIC_READ, W_OPEN_EXISTING);
  return r < 0 ? -1 : r;
}
i64 sys_open_write(const char *path) {
  i64 r = wn_open(path, W_GENERIC_WRITE, W_CREATE_ALWAYS);
  return r < 0 ? -1 : r;
}

i64 sys_close(i64 fd) {
  if (fd < 3 || fd >= WN_FDS) return fd >= 0 && fd < 3 ? 0 : -1;
  u64 v = __atomic_exchange_n(&wn_fd[fd], 0, __ATOMIC_ACQ_REL);
  return v && CloseHandle((HANDLE)(v - 1)) ? 0 : -1;
}

i64 sys_std_reserve(void) { return 0; }
i64 sys_net_code(i64 e) { (void)e; return 9; }
i64 sys_fd_nonblock(i64 fd, i64 on) { (void)fd; (void)on; return 0; }
i64 sys_poll_one(i64 fd, i64 events) { (void)fd; (void)events; return 1; }
i64 sys_proc_write(i64 fd, const void *p, i64 n) {
  i64 r = sys_write(fd, p, n);
  return r < 0 ? -4 : r;
}
/* No terminal requests here: the answer is ENOTTY's. */
i64 sys_term_ioctl(i64 fd, i64 req, i64 arg) { (void)fd; (void)req; (void)arg; return -25; }

char *sys_exe_path(void) {
  char *b = (char *)rt_alloc(4096);
  WCHAR w[WN_PATH];
  DWORD n = GetModuleFileNameW(0, w, WN_PATH);
  if (n == 0 || wn_narrow(w, n, b, 4096) < 0) b[0] = 0;
  return b;
}

/* ---- Memory ---------------------------------------------------------------- */

void *sys_alloc(i64 n) { return n > 0 ? VirtualAlloc(0, (u64)n, W_MEM_COMMIT_RESERVE, W_PAGE_RW) : 0; }

/* Windows places reservations on 64 KiB boundaries: one asked at an
 * address that is free starts there, or fails. */
i64 sys_alloc_at(void *at, i64 n) {
  void *p = n > 0 ? VirtualAlloc(at, (u64)n, W_MEM_COMMIT_RESERVE, W_PAGE_RW) : 0;
  if (p == at) return 1;
  if (p) VirtualFree(p, 0, W_MEM_RELEASE);
  return 0;
}

/* A reservation is released whole, and the runtime gives back only whole
 * blocks it was given, except where a block grew in place over the next
 * reservation: each reservation in the range is released. */
i64 sys_free(void *p, i64 n) {
  (void)n;
  return VirtualFree(p, 0, W_MEM_RELEASE) ? 0 : -1;
}

/* No pages to move between reservations: the caller copies. */
void *sys_remap(void *p, i64 n, i64 m) { (void)p; (void)n; (void)m; return 0; }

void *sys_stack_new(i64 n) {
  void *p = sys_alloc(n);
  if (p) {
    DWORD old;
    VirtualProtect(p, 4096, 0x01 /* PAGE_NOACCESS */, &old);
  }
  return p;
}

/* ---- Clocks, sleeping, randomness ------------------------------------------ */

i64 sys_clock_ns(void) {
  i64 t = 0, f = 1;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  if (f <= 0) f = 1;
  return (t / f) * 1000000000 + (t % f) * 1000000000 / f;
}
i64 sys_clock_real_ns(void) {
  u64 ft = 0;
  GetSystemTimePreciseAsFileTime(&ft);
  return (i64)(ft - W_EPOCH_DIFF) * 100;
}
i64 sys_cpu_ns(void) {
  u64 c, e, k = 0, u = 0;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  return (i64)(k + u) * 100;
}

i64 sys_sleep_ns(i64 ns) {
  if (ns <= 0) return 0;
  i64 ms = (ns + 999999) / 1000000;
  Sleep(ms > 0xfffffffe ? 0xfffffffe : (DWORD)ms);
  return 0;
}
i64 sys_yield(void) { return SwitchToThread(); }
i64 sys_throttle(i64 x) { return x; }

i64 sys_random(void *p, i64 n) {
  u8 *b = (u8 *)p;
  while (n > 0) {
    i64 k = n < 256 ? n : 256;
    if (!SystemFunction036(b, (u32)k)) return -1;
    b += k;
    n -= k;
  }
  return 0;
}

/* ---- Process identity and environment --------------------------------------- */

i64 sys_getenv(const char *name) { (void)name; return 0; }
char **sys_environ(void) { return rt_envp; }
i64 sys_detect_libc(i64 x) { return x; }

i64 sys_cpu_count(void) {
  u32 info[12] = {0}; /* SYSTEM_INFO: the processor count is its word 8 */
  GetSystemInfo(info);
  return info[8] > 0 ? info[8] : 1;
}
i64 sys_gettid(void) { return GetCurrentThreadId(); }
i64 sys_proc_id(void) { return GetCurrentProcessId(); }
static DWORD wn_main_tid;
i64 sys_on_main_thread(void) { return GetCurrentThreadId() == wn_main_tid; }

/* The process ends with every thread at once: ExitProcess would end the
 * other threads one by one while they may still be starting or waiting,
 * and the program has no libraries to tell. */
static DWORD wn_exiting_tid;
RT_NORETURN void sys_exit_now(i64 status) {
  __atomic_store_n(&wn_exiting_tid, GetCurrentThreadId(), __ATOMIC_SEQ_CST);
  TerminateProcess(GetCurrentProcess(), (u32)status);
  ExitProcess((u32)status);
}
RT_NORETURN void sys_exit(i64 status) { sys_exit_now(status); }

/* A program on Windows is one process among others: halting or rebooting
 * the machine is never its business. Both modes end the process the way an
 * escaping failure does. */
RT_NORETURN void sys_fail_stop(i64 mode) {
  (void)mode;
  sys_exit_now(70);
}

/* ---- Thread-local value --------------------------------------------------------- */

/* One TLS slot, made before the program's code runs; read from the
 * thread's TEB directly (its TlsSlots array at 0x1480), without a call. */
static DWORD wn_tls = 0xffffffffu;
i64 sys_tls_set(void *v) { return TlsSetValue(wn_tls, v) ? 0 : -1; }
void *sys_tls_get(void) {
  if (wn_tls >= 64) return wn_tls == 0xffffffffu ? 0 : TlsGetValue(wn_tls);
  u8 *teb;
#if defined(__x86_64__)
  __asm__("movq %%gs:0x30, %0" : "=r"(teb));
#else
  __asm__("mov %0, x18" : "=r"(teb));
#endif
  return ((void *volatile *)(teb + 0x1480))[wn_tls];
}

/* ---- Waits on words ------------------------------------------------------------- */

i64 sys_futex_wait(void *word, i64 expected, i64 limit_ns) {
  u32 e = (u32)expected;
  DWORD ms = 0xffffffffu; /* INFINITE */
  if (limit_ns >= 0) {
    i64 m = (limit_ns + 999999) / 1000000;
    ms = m > 0xfffffffe ? 0xfffffffe : (DWORD)m;
  }
  return WaitOnAddress(word, &e, 4, ms) ? 0 : -110;
}
i64 sys_futex_wake(void *word, i64 count) {
  if (count >= 2) WakeByAddressAll(word);
  else WakeByAddressSingle(word);
  return 0;
}

/* ---- Traps ------------------------------------------------------------------------ */

/* The exception handler, first of the process's: an access violation, a
 * stack overflow or an integer division fault in the program's code (or
 * the runtime's) becomes the runtime's trap, reported from the faulting
 * thread; anything else goes on to the system's handlers. The context's
 * registers are read at their places in the x86-64 and arm64 CONTEXT
 * records. */
static int32_t WINAPI wn_exception(void *pointers) {
  u8 *rec = ((u8 **)pointers)[0];
  u8 *ctx = ((u8 **)pointers)[1];
  u32 code = *(u32 *)rec;
#if defined(__x86_64__)
  u64 sp = *(u64 *)(ctx + 0x98), fp = *(u64 *)(ctx + 0xa0), pc = *(u64 *)(ctx + 0xf8);
#else
  u64 fp = *(u64 *)(ctx + 8 + 29 * 8), sp = *(u64 *)(ctx + 8 + 31 * 8), pc = *(u64 *)(ctx + 8 + 32 * 8);
#endif
  /* Once a thread has begun ending the process, its output is written and
   * its status chosen: another thread that faults while the system takes
   * the process down (inside the system's own code, whose state is being
   * torn down) waits there to be ended instead of starting a debugger. */
  DWORD exiting = __atomic_load_n(&wn_exiting_tid, __ATOMIC_SEQ_CST);
  if (exiting && exiting != GetCurrentThreadId())
    for (;;) Sleep(0xffffffffu);
  int ours = rt_code_last ? pc >= (u64)rt_code_start && pc < rt_code_last : !rt_h_state;
  if (!ours) return 0; /* EXCEPTION_CONTINUE_SEARCH */
  const char *msg;
  if (code == 0xc0000005u) { /* access violation: the address is the second parameter */
    u64 addr = *(u64 *)(rec + 40);
    i64 d = (i64)(addr - sp);
    msg = (d >= -65536 && d <= 65536) ? "stack overflow" : "invalid memory access";
  } else if (code == 0xc00000fdu) {
    msg = "stack overflow";
  } else if (code == 0xc0000094u) {
    msg = "division by zero";
  } else if (code == 0xc0000095u) {
    msg = "arithmetic overflow";
  } else {
    return 0;
  }
  rt_trap_at(msg, fp, pc);
}

/* Room kept below a thread's stack for reporting its overflow. */
static void wn_guarantee(void) {
  u32 size = 65536;
  SetThreadStackGuarantee(&size);
}

void *sys_trap_init(void) {
  static u64 added;
  if (!__atomic_exchange_n(&added, 1, __ATOMIC_SEQ_CST)) AddVectoredExceptionHandler(1, wn_exception);
  wn_guarantee();
  return 0;
}
i64 sys_trap_done(void *stack) { (void)stack; return 0; }

/* ---- Signals and event descriptors: none here ------------------------------------- */

i64 sys_signal_watch(i64 sig) { (void)sig; return -9; }
i64 sys_secret_signals(void) { return 0; }
i64 sys_proc_quiet_pipe(void) { return 0; }
#include "sys_noevents.inc"

/* ---- File system ---------------------------------------------------------------- */

#include "sys_codes.inc"

static i64 wn_fail(void) { return -rt_winerr_code(GetLastError()); }

i64 sys_fs_open_c(const char *path, i64 kind) {
  static const DWORD access[10] = {
      W_GENERIC_READ, W_GENERIC_WRITE, W_APPEND_DATA, W_GENERIC_WRITE, W_GENERIC_WRITE, W_GENERIC_WRITE,
      W_GENERIC_WRITE, W_GENERIC_READ | W_GENERIC_WRITE, W_GENERIC_READ | W_GENERIC_WRITE,
      W_GENERIC_READ | W_APPEND_DATA,
  };
  static const DWORD disp[10] = {
      W_OPEN_EXISTING, W_CREATE_ALWAYS, W_OPEN_ALWAYS, W_CREATE_ALWAYS, W_CREATE_NEW,
      W_CREATE_NEW,    W_OPEN_EXISTING, W_OPEN_EXISTING, W_OPEN_ALWAYS,  W_OPEN_ALWAYS,
  };
  i64 k = kind & 0xff;
  if (k > 9) return -FS_OTHER;
  path = (const char *)((u64)path & ~(u64)FS_UNLINKED_TAG);
  return wn_open(path, access[k], disp[k]);
}

i64 sys_fs_seek(i64 fd, i64 off) { return SetFilePointerEx(wn_handle(fd), off, 0, 0) ? 0 : wn_fail(); }
i64 sys_fs_sync(i64 fd, i64 kind) {
  (void)kind;
  return FlushFileBuffers(wn_handle(fd)) ? 0 : wn_fail();
}
i64 rt_fs_sync_fd(i64 fd, i64 kind) { return sys_fs_sync(fd, kind); }

/* Windows has no way to sync a directory's entries: an existing directory
 * is taken as synced. */
i64 sys_fs_sync_dir_c(const char *path) {
  WCHAR w[WN_PATH];
  if (!wn_wide(path, w, WN_PATH)) return -FS_OTHER;
  DWORD a = GetFileAttributesW(w);
  if (a == 0xffffffffu) return wn_fail();
  return (a & W_ATTR_DIRECTORY) ? 0 : -FS_NOT_DIR;
}

static i64 wn_time_ns(const u32 *ft) {
  u64 t = (u64)ft[0] | (u64)ft[1] << 32;
  return (i64)(t - W_EPOCH_DIFF) * 100;
}

i64 sys_fs_info_c(const char *path, i64 *info) {
  info = (i64 *)((u64)info & ~(u64)FS_UNLINKED_TAG);
  WCHAR w[WN_PATH];
  if (!wn_wide(path, w, WN_PATH)) return -FS_OTHER;
  /* WIN32_FILE_ATTRIBUTE_DATA: attributes, three times, the size's high
   * and low words. */
  u32 d[9];
  i64 ask = info[0];
  if (!GetFileAttributesExW(w, 0, d)) return wn_fail();
  int dir = (d[0] & W_ATTR_DIRECTORY) != 0;
  info[0] = (ask & 1) && (d[0] & W_ATTR_REPARSE) ? 4 : dir ? 2 : 1;
  info[1] = dir ? 0 : (i64)((u64)d[7] << 32 | d[8]);
  info[2] = wn_time_ns(&d[5]);
  info[3] = dir ? 0755 : (d[0] & W_ATTR_READONLY) ? 0444 : 0644;
  if (ask & 2) {
    info[4] = 0;
    info[5] = 0;
    info[6] = 1;
    info[7] = 0;
    info[8] = 0;
  }
  return 0;
}

i64 sys_fs_list_c(const char *path, Arr **buf) {
  buf = (Arr **)((u64)buf & ~(u64)FS_UNLINKED_TAG);
  WCHAR w[WN_PATH];
  if (!wn_wide(path, w, WN_PATH - 3)) return -FS_OTHER;
  DWORD a = GetFileAttributesW(w);
  if (a == 0xffffffffu) return wn_fail();
  if (!(a & W_ATTR_DIRECTORY)) return -FS_NOT_DIR;
  i64 n = 0;
  while (w[n]) n++;
  if (n > 0 && w[n - 1] != '/' && w[n - 1] != '\\') w[n++] = '\\';
  w[n++] = '*';
  w[n] = 0;
  /* WIN32_FIND_DATAW: attributes first, the name's 260 units at byte 44. */
  u32 data[160];
  HANDLE h = FindFirstFileW(w, data);
  if (h == W_INVALID) return GetLastError() == 2 ? 0 : wn_fail();
  char name[1040];
  do {
    const WCHAR *nm = (const WCHAR *)((u8 *)data + 44);
    if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
    i64 len = wn_narrow(nm, -1, name, sizeof name);
    if (len < 0) continue;
    u32 at = data[0];
    rt_buf_add_byte(*buf, (at & W_ATTR_REPARSE) ? 'l' : (at & W_ATTR_DIRECTORY) ? 'd' : 'f');
    rt_buf_add_bytes(*buf, name, len + 1);
  } while (FindNextFileW(h, data));
  FindClose(h);
  return 0;
}

i64 sys_fs_op_c(i64 code, const char *path, const char *other) {
  code &= ~(i64)(1 << 25);
  i64 lo = code & 0xff;
  WCHAR w[WN_PATH], o[WN_PATH];
  if (!wn_wide(path, w, WN_PATH)) return -FS_OTHER;
  if ((code == 4 || code == 6 || code == 9) && !wn_wide(other, o, WN_PATH)) return -FS_OTHER;
  int ok;
  if (lo == 1) {
    ok = CreateDirectoryW(w, 0);
  } else if (lo == 7) {
    DWORD a = GetFileAttributesW(w);
    if (a == 0xffffffffu) return wn_fail();
    a = ((code >> 8) & 0200) ? a & ~W_ATTR_READONLY : a | W_ATTR_READONLY;
    ok = SetFileAttributesW(w, a);
  } else if (code == 2) {
    ok = DeleteFileW(w);
  } else if (code == 3) {
    ok = RemoveDirectoryW(w);
  } else if (code == 4) {
    ok = MoveFileExW(w, o, 1 /* MOVEFILE_REPLACE_EXISTING */);
  } else if (code == 6) {
    ok = CreateSymbolicLinkW(w, o, 2 /* allow without elevation */) != 0;
  } else if (code == 8) {
    ok = SetCurrentDirectoryW(w);
  } else if (code == 9) {
    ok = CreateHardLinkW(w, o, 0);
  } else {
    return -FS_OTHER;
  }
  return ok ? 0 : wn_fail();
}

/* The working directory (WHICH 1); Windows links are not read as text. */
i64 sys_fs_path_c(i64 which, const char *path, char *buf, i64 size) {
  (void)path;
  if (which != 1) return -FS_OTHER;
  WCHAR w[WN_PATH];
  DWORD n = GetCurrentDirectoryW(WN_PATH, w);
  if (n == 0 || n >= WN_PATH) return wn_fail();
  i64 len = wn_narrow(w, n, buf, size);
  return len < 0 ? -FS_OTHER : len;
}

/* Access and modification times, each as seconds and nanoseconds. */
i64 sys_fs_times_c(const char *path, const i64 *times) {
  times = (const i64 *)((u64)times & ~(u64)FS_UNLINKED_TAG);
  WCHAR w[WN_PATH];
  if (!wn_wide(path, w, WN_PATH)) return -FS_OTHER;
  HANDLE h = CreateFileW(w, W_WRITE_ATTRIBUTES, W_SHARE_ALL, 0, W_OPEN_EXISTING, W_BACKUP_SEMANTICS, 0);
  if (h == W_INVALID) return wn_fail();
  u64 at = (u64)(times[0] * 10000000 + times[1] / 100) + W_EPOCH_DIFF;
  u64 mt = (u64)(times[2] * 10000000 + times[3] / 100) + W_EPOCH_DIFF;
  int ok = SetFileTime(h, 0, &at, &mt);
  i64 r = ok ? 0 : wn_fail();
  CloseHandle(h);
  return r;
}

/* ---- Processes ------------------------------------------------------------------------ */

/* One argument of a command line, as wn_args splits it again: quoted when
 * it is empty or holds a space, a tab or a quote; a quote and the
 * backslashes before it (and those before the closing quote) escaped.
 * Returns the units written, or -1 when they do not fit. */
static i64 wn_quote(const WCHAR *a, WCHAR *out, i64 room) {
  i64 k = 0, n = 0;
  int plain = a[0] != 0;
  for (; a[n]; n++)
    if (a[n] == ' ' || a[n] == '\t' || a[n] == '"') plain = 0;
  if (plain) {
    if (n >= room) return -1;
    for (i64 i = 0; i < n; i++) out[k++] = a[i];
    return k;
  }
  if (k + 1 >= room) return -1;
  out[k++] = '"';
  for (i64 i = 0;; i++) {
    i64 b = 0;
    while (a[i] == '\\') b++, i++;
    i64 twice = a[i] == 0 || a[i] == '"';
    if (k + b * (1 + twice) + 2 >= room) return -1;
    for (i64 j = 0; j < b * (1 + twice); j++) out[k++] = '\\';
    if (a[i] == 0) break;
    if (a[i] == '"') out[k++] = '\\';
    out[k++] = a[i];
  }
  out[k++] = '"';
  return k;
}

/* Runs the program at the path with the arguments (a command line made of
 * them) and the program's own standard handles, and waits for it: its exit
 * code, or -1 when it cannot start. */
i64 sys_run(const char *path, char *const *argv) {
  i64 room = 32768;
  WCHAR *w = (WCHAR *)VirtualAlloc(0, (u64)room * 4, W_MEM_COMMIT_RESERVE, W_PAGE_RW);
  if (!w) return -1;
  WCHAR *app = w, *line = w + room, *one = w + room + room / 2;
  i64 k = 0, r = -1;
  if (!wn_wide(path, app, room)) goto done;
  for (i64 i = 0; argv[i]; i++) {
    if (!wn_wide(argv[i], one, room / 2)) goto done;
    if (i > 0) {
      if (k + 1 >= room / 2) goto done;
      line[k++] = ' ';
    }
    i64 q = wn_quote(one, line + k, room / 2 - k);
    if (q < 0) goto done;
    k += q;
  }
  line[k] = 0;
  /* STARTUPINFOW (104 bytes): its size first, the flags at 60, the three
   * standard handles from 80; PROCESS_INFORMATION: the process's handle,
   * the thread's, their ids. */
  u64 si[13] = {0}, pi[3] = {0};
  si[0] = 104;
  ((u32 *)si)[15] = 0x100; /* STARTF_USESTDHANDLES */
  for (int i = 0; i < 3; i++) {
    HANDLE h = wn_handle(i);
    SetHandleInformation(h, 1, 1); /* HANDLE_FLAG_INHERIT */
    si[10 + i] = (u64)h;
  }
  if (CreateProcessW(app, line, 0, 0, 1, 0, 0, 0, si, pi)) {
    DWORD code = 0;
    WaitForSingleObject((HANDLE)pi[0], 0xffffffffu);
    r = GetExitCodeProcess((HANDLE)pi[0], &code) ? (i64)code : -1;
    CloseHandle((HANDLE)pi[0]);
    CloseHandle((HANDLE)pi[1]);
  }
done:
  VirtualFree(w, 0, W_MEM_RELEASE);
  return r;
}

/* ---- Started children with pipes, and sockets: not offered on Windows yet ------------------ */

i64 sys_proc_spawn(char *const *paths, char *const *argv, char *const *envp, const char *dir,
                   i64 *modes) {
  (void)paths; (void)argv; (void)envp; (void)dir; (void)modes;
  return -(3000 + 2);
}
i64 sys_proc_wait(i64 pid, i64 nohang) { (void)pid; (void)nohang; return -2; }
i64 sys_proc_kill(i64 pid, i64 sig) { (void)pid; (void)sig; return -3; }
i64 sys_net_listen(const void *addr, i64 len, i64 backlog) { (void)addr; (void)len; (void)backlog; return -9; }
i64 sys_net_accept(i64 fd) { (void)fd; return -9; }
i64 sys_net_connect(const void *addr, i64 len) { (void)addr; (void)len; return -9; }
i64 sys_net_error(i64 fd) { (void)fd; return 9; }
i64 sys_net_port(i64 fd) { (void)fd; return 0; }
i64 sys_net_peer(i64 fd, void *buf) { (void)fd; (void)buf; return -9; }
i64 sys_net_read(i64 fd, void *buf, i64 n) { (void)fd; (void)buf; (void)n; return -9; }
i64 sys_net_write(i64 fd, const void *p, i64 n) { (void)fd; (void)p; (void)n; return -9; }
i64 sys_net_udp_bind(const void *addr, i64 len) { (void)addr; (void)len; return -9; }
i64 sys_net_udp_connect(i64 fd, const void *addr, i64 len) { (void)fd; (void)addr; (void)len; return -9; }
i64 sys_net_udp_send(i64 fd, const void *p, i64 n, const void *addr, i64 alen) {
  (void)fd; (void)p; (void)n; (void)addr; (void)alen;
  return -9;
}
i64 sys_net_udp_recv(i64 fd, void *buf, i64 n, void *addr) {
  (void)fd; (void)buf; (void)n; (void)addr;
  return -9;
}

/* ---- Calls through pointers ---------------------------------------------------------------- */

i64 sys_ccall3(u64 fn, i64 a, i64 b, i64 c) { return ((i64(*)(i64, i64, i64))fn)(a, b, c); }
i64 sys_ccall2(u64 fn, i64 a, i64 b) { return ((i64(*)(i64, i64))fn)(a, b); }

/* ---- Threads ---------------------------------------------------------------------------------- */

/* A started thread's handle goes to the CPU sampler (below) or is closed. */
static void wn_thread_handle(HANDLE h);

/* A thread's stack: 8 MiB committed, as a Linux thread's. */
#define WN_STACK 8388608

/* A runtime thread's life: its value, the room for its overflow's report,
 * its entry routine (a C routine of the runtime, given the Worker). */
static DWORD WINAPI wn_thread(void *arg) {
  Worker *w = (Worker *)arg;
  sys_tls_set(w);
  wn_guarantee();
  ((void (*)(Worker *))w->entry)(w);
  return 0;
}

static DWORD WINAPI wn_thread_own(void *arg) {
  wn_thread(arg);
  sys_tls_set(0);
  VirtualFree(arg, 0, W_MEM_RELEASE);
  return 0;
}

i64 sys_thread_start(Worker *w) {
  HANDLE h = CreateThread(0, WN_STACK, wn_thread, w, 0, 0);
  if (!h) return -1;
  wn_thread_handle(h);
  return 0;
}

Worker *sys_worker_new(void) { return (Worker *)sys_alloc(sizeof(Worker)); }

i64 sys_thread_start_own(Worker *w) {
  HANDLE h = CreateThread(0, WN_STACK, wn_thread_own, w, 0, 0);
  if (!h) {
    VirtualFree(w, 0, W_MEM_RELEASE);
    return -1;
  }
  wn_thread_handle(h);
  return 0;
}

/* ---- Execution contexts ------------------------------------------------------------------------ */

#include "sys_ctx.inc"

/* ---- CPU sampler ------------------------------------------------------------------------------ */

/* While the profiler runs, the handles of the program's threads (the main
 * one and each started since) are kept in a table, under a spin lock that
 * the sampler holds while it goes through them. Every millisecond the
 * sampler thread stops each thread whose CPU time grew since its last
 * look, hands its program counter, frame pointer and link register to the
 * profiler and lets it go; threads that wait or sleep are not sampled. A
 * thread that ended gives its slot to the next one started. */
#define WN_PROF_THREADS 64
static u64 prof_running;
static u64 prof_lock;
static HANDLE prof_threads[WN_PROF_THREADS];
static u64 prof_cpu[WN_PROF_THREADS];
static HANDLE prof_sampler;

static void prof_take(void) {
  while (__atomic_exchange_n(&prof_lock, 1, __ATOMIC_ACQUIRE)) SwitchToThread();
}
static void prof_give(void) { __atomic_store_n(&prof_lock, 0, __ATOMIC_RELEASE); }

/* Keeps a started thread's handle for the sampler while it runs, else
 * closes it. */
static void wn_thread_handle(HANDLE h) {
  if (__atomic_load_n(&prof_running, __ATOMIC_ACQUIRE)) {
    prof_take();
    for (int i = 0; i < WN_PROF_THREADS; i++) {
      if (prof_threads[i] && WaitForSingleObject(prof_threads[i], 0) == 0) {
        CloseHandle(prof_threads[i]);
        prof_threads[i] = 0;
      }
      if (!prof_threads[i]) {
        prof_threads[i] = h;
        prof_cpu[i] = 0;
        h = 0;
        break;
      }
    }
    prof_give();
  }
  if (h) CloseHandle(h);
}

static DWORD WINAPI wn_prof_thread(void *arg) {
  (void)arg;
  static u64 ctx[160] __attribute__((aligned(16))); /* a CONTEXT record's room */
  while (__atomic_load_n(&prof_running, __ATOMIC_ACQUIRE)) {
    Sleep(1);
    prof_take();
    for (int i = 0; i < WN_PROF_THREADS; i++) {
      HANDLE t = prof_threads[i];
      u64 created, ended, kernel, user;
      if (!t || !GetThreadTimes(t, &created, &ended, &kernel, &user) || kernel + user == prof_cpu[i])
        continue;
      prof_cpu[i] = kernel + user;
      if (SuspendThread(t) == 0xffffffffu) continue;
#if defined(__x86_64__)
      ((u32 *)ctx)[12] = 0x100003u; /* CONTEXT_AMD64: its control and integer registers */
      if (GetThreadContext(t, ctx)) rt_cpu_sample(ctx[0xf8 / 8], ctx[0xa0 / 8], 0);
#else
      ((u32 *)ctx)[0] = 0x400003u; /* CONTEXT_ARM64: its control and integer registers */
      if (GetThreadContext(t, ctx)) rt_cpu_sample(ctx[1 + 32], ctx[1 + 29], ctx[1 + 30]);
#endif
      ResumeThread(t);
    }
    prof_give();
  }
  return 0;
}

i64 sys_cpuprof_start(void) {
  HANDLE self = 0, process = GetCurrentProcess();
  if (!DuplicateHandle(process, GetCurrentThread(), process, &self, 0, 0, 2 /* DUPLICATE_SAME_ACCESS */))
    return -1;
  __atomic_store_n(&prof_running, 1, __ATOMIC_SEQ_CST);
  wn_thread_handle(self);
  prof_sampler = CreateThread(0, 65536, wn_prof_thread, 0, 0, 0);
  if (!prof_sampler) {
    __atomic_store_n(&prof_running, 0, __ATOMIC_SEQ_CST);
    return -1;
  }
  return 0;
}

i64 sys_cpuprof_stop(void) {
  if (!__atomic_exchange_n(&prof_running, 0, __ATOMIC_SEQ_CST)) return 0;
  WaitForSingleObject(prof_sampler, 0xffffffffu);
  CloseHandle(prof_sampler);
  return 0;
}

/* ---- The process entry --------------------------------------------------------------------------- */

/* The command line split as the C runtime splits it: spaces and tabs part
 * the arguments outside quotes; 2n backslashes before a quote are n and the
 * quote opens or closes, 2n+1 are n and a literal quote; other backslashes
 * stand as they are. Each argument is written as UTF-8 into the block. */
static i64 wn_args(const WCHAR *c, char **argv, i64 max, char *out, i64 room) {
  i64 n = 0, k = 0;
  WCHAR *one = (WCHAR *)VirtualAlloc(0, 65536 * 2, W_MEM_COMMIT_RESERVE, W_PAGE_RW);
  if (!one) return 0;
  while (*c) {
    while (*c == ' ' || *c == '\t') c++;
    if (!*c) break;
    i64 m = 0;
    int quoted = 0;
    while (*c && (quoted || (*c != ' ' && *c != '\t')) && m < 65535) {
      if (*c == '\\') {
        i64 b = 0;
        while (*c == '\\') b++, c++;
        if (*c == '"') {
          for (i64 i = 0; i < b / 2 && m < 65535; i++) one[m++] = '\\';
          if (b % 2) one[m++] = '"', c++;
        } else {
          for (i64 i = 0; i < b && m < 65535; i++) one[m++] = '\\';
        }
      } else if (*c == '"') {
        if (quoted && c[1] == '"') one[m++] = '"', c++;
        else quoted = !quoted;
        c++;
      } else {
        one[m++] = *c++;
      }
    }
    i64 len = wn_narrow(one, m, out + k, room - k);
    if (len < 0 || n + 1 >= max) break;
    argv[n++] = out + k;
    k += len + 1;
  }
  argv[n] = 0;
  VirtualFree(one, 0, W_MEM_RELEASE);
  return n;
}

/* The environment block ("NAME=value" strings, an empty one last) as
 * UTF-8 strings. */
static char **wn_env(void) {
  const WCHAR *e = GetEnvironmentStringsW();
  i64 count = 0, units = 0;
  for (const WCHAR *p = e; p && *p; count++) {
    while (*p) p++, units++;
    p++;
    units++;
  }
  char **env = (char **)VirtualAlloc(0, (u64)(count + 1) * 8 + (u64)units * 3 + 16, W_MEM_COMMIT_RESERVE,
                                     W_PAGE_RW);
  if (!env) return 0;
  char *out = (char *)(env + count + 1);
  i64 n = 0;
  for (const WCHAR *p = e; p && *p;) {
    i64 len = wn_narrow(p, -1, out, (i64)units * 3 + 16);
    while (*p) p++;
    p++;
    /* Windows keeps per-drive directories as "=C:=C:\..." entries; they
     * are no variables. */
    if (len <= 0 || out[0] == '=') continue;
    env[n++] = out;
    out += len + 1;
  }
  env[n] = 0;
  return env;
}

/* The loader enters here with nothing set up: the descriptors of the
 * standard handles, the thread-local slot, the arguments and the
 * environment, then the runtime's start. */
WINAPI __attribute__((used)) void mainCRTStartup(void) {
  wn_main_tid = GetCurrentThreadId();
  wn_tls = TlsAlloc();
  for (int i = 0; i < 3; i++) {
    HANDLE h = GetStdHandle((DWORD)(-10 - i));
    if (h && h != W_INVALID) wn_fd[i] = (u64)h + 1;
  }
  static char *argv[1024];
  const WCHAR *line = GetCommandLineW();
  i64 units = 0;
  while (line[units]) units++;
  char *text = (char *)VirtualAlloc(0, (u64)units * 3 + 16, W_MEM_COMMIT_RESERVE, W_PAGE_RW);
  i64 argc = text ? wn_args(line, argv, 1024, text, (i64)units * 3 + 16) : 0;
  static char *no_env[1];
  char **env = wn_env();
  rt_start(argc, argv, env ? env : no_env);
}
