/* The operating-system layer for bare metal on AArch64: QEMU's virt board
 * (RAM from 0x40000000, a PL011 UART at 0x09000000, a PL031 clock at
 * 0x09010000, the generic timer, semihosting and PSCI). The same routine
 * names, arguments and results as every other layer; there is no file
 * system, no process and no terminal, and one core runs everything.
 *
 * Memory: the program runs at EL1 with the MMU on over an identity map of
 * 2 MiB blocks: the devices' block, the RAM up to the program's stack
 * (normal memory), an unmapped block under the stack as its guard, and the
 * stack. Address 0 and everything else stays unmapped, so a stray access
 * faults. The heap is one fixed region between the program's image and the
 * guard, handed out by sys_alloc in 64 KiB pieces from a free list.
 *
 * The program runs on SP_EL0; an exception switches to SP_EL1, a stack of
 * its own, so that a stack overflow can still be reported. */
#include "rt.h"

#define NM_UART 0x09000000ull
#define NM_RTC 0x09010000ull
#define NM_RAM 0x40000000ull
#define NM_RAM_END 0x48000000ull /* QEMU's default 128 MiB */
#define NM_BLOCK 0x200000ull
#define NM_STACK_TOP NM_RAM_END
#define NM_STACK_SIZE 0x800000ull /* 8 MiB, as a Linux main thread has */
#define NM_GUARD (NM_STACK_TOP - NM_STACK_SIZE - NM_BLOCK)
#define NM_PIECE 65536ull

#define NM_FS_OTHER 9
#define NM_NET_OTHER 9

/* Linker-made bounds of the image: zeroed data starts at __bss_start and
 * the image ends at _end. */
extern char __bss_start[], _end[];

static u64 nm_l1[512] __attribute__((aligned(4096)));
static u64 nm_l2_low[512] __attribute__((aligned(4096)));
static u64 nm_l2_ram[512] __attribute__((aligned(4096)));
/* The exception stack (SP_EL1). */
__attribute__((used, aligned(16))) u8 nm_exc_stack[65536];
static u64 nm_rtc_base_s;  /* the real-time clock's seconds at start */
static u64 nm_tls;

/* ---- Start ------------------------------------------------------------- */

/* The board starts the image at EL1 with the MMU off and every interrupt
 * masked: FP and SIMD are enabled, the exception stack and vectors set,
 * the zeroed data cleared, the MMU turned on (nm_boot), and rt_start called
 * on the program's stack. */
__asm__(".text\n.p2align 2\n.globl _start\n_start:\n"
        "\tmov x0, #(3 << 20)\n\tmsr cpacr_el1, x0\n\tisb\n"
        "\tadrp x0, nm_exc_stack\n\tadd x0, x0, :lo12:nm_exc_stack\n"
        "\tadd x0, x0, #65536\n\tmov sp, x0\n"
        "\tadrp x0, nm_vectors\n\tadd x0, x0, :lo12:nm_vectors\n\tmsr vbar_el1, x0\n\tisb\n"
        "\tadrp x0, __bss_start\n\tadd x0, x0, :lo12:__bss_start\n"
        "\tadrp x1, _end\n\tadd x1, x1, :lo12:_end\n"
        "1:\tcmp x0, x1\n\tb.hs 2f\n\tstrb wzr, [x0], #1\n\tb 1b\n"
        "2:\tbl nm_boot\n"
        "\tmov x0, #0x48000000\n\tmsr sp_el0, x0\n\tmsr spsel, #0\n"
        "\tmov x29, #0\n\tmov x30, #0\n\tbl nm_main\n\tbrk #0\n");

/* The exception vectors: a synchronous exception on the program's stack
 * (SP_EL0) is a fault to report; anything else, or a fault while one is
 * reported, ends the program. */
__asm__(".text\n.p2align 11\nnm_vectors:\n"
        "\tb nm_exc_sync\n.p2align 7\n\tb nm_exc_other\n.p2align 7\n\tb nm_exc_other\n.p2align 7\n"
        "\tb nm_exc_other\n.p2align 7\n"
        "\tb nm_exc_other\n.p2align 7\n\tb nm_exc_other\n.p2align 7\n\tb nm_exc_other\n.p2align 7\n"
        "\tb nm_exc_other\n.p2align 7\n"
        "\tb nm_exc_other\n.p2align 7\n\tb nm_exc_other\n.p2align 7\n\tb nm_exc_other\n.p2align 7\n"
        "\tb nm_exc_other\n.p2align 7\n"
        "\tb nm_exc_other\n.p2align 7\n\tb nm_exc_other\n.p2align 7\n\tb nm_exc_other\n.p2align 7\n"
        "\tb nm_exc_other\n"
        ".p2align 2\nnm_exc_sync:\n"
        "\tmrs x0, esr_el1\n\tmrs x1, far_el1\n\tmrs x2, elr_el1\n\tmov x3, x29\n\tmrs x4, sp_el0\n"
        "\tbl nm_fault\n"
        "nm_exc_other:\n"
        "\tadrp x0, nm_exc_stack\n\tadd x0, x0, :lo12:nm_exc_stack\n\tadd x0, x0, #65536\n"
        "\tmov sp, x0\n\tmrs x0, esr_el1\n\tbl nm_unexpected\n");

static void nm_mmu_on(void) {
  const u64 attr_dev = 1ull << 10 | 1ull << 54 | 1ull << 53 | 0 << 2 | 1;  /* AF, XN, device */
  const u64 attr_ram = 1ull << 10 | 3ull << 8 | 1 << 2 | 1;               /* AF, inner shareable, normal */
  nm_l2_low[NM_UART / NM_BLOCK] = (NM_UART & ~(NM_BLOCK - 1)) | attr_dev;
  for (u64 a = NM_RAM; a < NM_RAM_END; a += NM_BLOCK)
    if (a != NM_GUARD) nm_l2_ram[(a - NM_RAM) / NM_BLOCK] = a | attr_ram;
  nm_l1[0] = (u64)nm_l2_low | 3;
  nm_l1[1] = (u64)nm_l2_ram | 3;
  const u64 mair = 0x00ull | 0xffull << 8; /* 0: device nGnRnE, 1: normal write-back */
  /* 39-bit addresses from level 1, 4 KiB granule, write-back walks, inner
   * shareable, no walks through TTBR1. */
  const u64 tcr = 25 | 1ull << 8 | 1ull << 10 | 3ull << 12 | 1ull << 23;
  u64 sctlr;
  __asm__ volatile("msr mair_el1, %0\n\tmsr tcr_el1, %1\n\tmsr ttbr0_el1, %2\n\tisb\n"
                   "\ttlbi vmalle1\n\tdsb ish\n\tisb\n"
                   :: "r"(mair), "r"(tcr), "r"((u64)nm_l1) : "memory");
  __asm__ volatile("mrs %0, sctlr_el1" : "=r"(sctlr));
  sctlr |= 1 | 1 << 2 | 1 << 12; /* MMU, data and instruction caches */
  sctlr &= ~(u64)(1 << 1);       /* no alignment checks */
  __asm__ volatile("msr sctlr_el1, %0\n\tisb" :: "r"(sctlr) : "memory");
}

/* The heap's free list: pieces of NM_PIECE bytes in runs, kept sorted by
 * address and merged with their neighbours. */
#define NM_RUNS 1024
static u64 nm_run_at[NM_RUNS], nm_run_len[NM_RUNS];
static i64 nm_runs;

void nm_boot(void) {
  nm_mmu_on();
  u64 heap = ((u64)_end + NM_PIECE - 1) & ~(NM_PIECE - 1);
  nm_run_at[0] = heap;
  nm_run_len[0] = NM_GUARD - heap;
  nm_runs = 1;
  nm_rtc_base_s = *(volatile u32 *)NM_RTC;
}

static char nm_name[] = "program";
static char *nm_argv[2] = {nm_name, 0};
static char *nm_envp[1] = {0};

RT_NORETURN void nm_main(void) { rt_start(1, nm_argv, nm_envp); }

/* ---- The end of the program --------------------------------------------- */

/* Semihosting's exit with the status (the application-exit reason with its
 * subcode), which QEMU makes its own exit status. */
RT_NORETURN void sys_exit(i64 status) {
  u64 block[2] = {0x20026, (u64)status};
  for (;;) {
    register u64 op __asm__("x0") = 0x18;
    register u64 arg __asm__("x1") = (u64)block;
    __asm__ volatile("hlt #0xf000" : "+r"(op) : "r"(arg) : "memory");
  }
}
RT_NORETURN void sys_exit_now(i64 status) { sys_exit(status); }

/* A failure that escapes main stops the machine (PSCI SYSTEM_OFF) for halt
 * and restarts it (SYSTEM_RESET) for reboot; where the firmware does
 * neither, the program ends with the failure's status. */
RT_NORETURN void sys_fail_stop(i64 mode) {
  register u64 fn __asm__("x0") = mode == 2 ? 0x84000009ull : 0x84000008ull;
  __asm__ volatile("hvc #0" : "+r"(fn) :: "memory");
  sys_exit(70);
}

/* ---- Faults --------------------------------------------------------------- */

/* A synchronous exception on the program's stack: a data abort within
 * 64 KiB of the stack pointer (or in the stack's guard) is a stack
 * overflow; any other abort an invalid memory access. Runs on SP_EL1. */
RT_NORETURN void nm_fault(u64 esr, u64 far, u64 elr, u64 fp, u64 sp) {
  u64 ec = esr >> 26;
  const char *msg = "invalid memory access";
  if (ec == 0x24 || ec == 0x25) {
    i64 d = (i64)(far - sp);
    if ((d >= -65536 && d <= 65536) || (far >= NM_GUARD && far < NM_GUARD + NM_BLOCK)) msg = "stack overflow";
  } else if (ec != 0x20 && ec != 0x21) {
    msg = "illegal instruction";
  }
  rt_trap_at(msg, fp, elr);
}

RT_NORETURN void nm_unexpected(u64 esr) {
  (void)esr;
  rt_ewrite_cstr("trap: unexpected exception\n");
  sys_exit(1);
}

void *sys_trap_init(void) { return 0; }
i64 sys_trap_done(void *stack) { (void)stack; return 0; }

/* ---- Console ---------------------------------------------------------------- */

static void nm_putc(u8 c) {
  volatile u32 *uart = (volatile u32 *)NM_UART;
  while (uart[6] & (1 << 5)) { /* FR.TXFF: the transmit queue is full */
  }
  uart[0] = c;
}

/* Standard output and standard error are the UART; there are no other
 * descriptors. */
i64 sys_write(i64 fd, const void *p, i64 n) {
  if (fd != 1 && fd != 2) return -1;
  const u8 *b = (const u8 *)p;
  for (i64 i = 0; i < n; i++) nm_putc(b[i]);
  return n;
}
i64 sys_write_retry(i64 r) { (void)r; return 0; }
i64 sys_read(i64 fd, void *p, i64 n) { (void)fd; (void)p; (void)n; return 0; }
i64 sys_open_read(const char *path) { (void)path; return -1; }
i64 sys_open_write(const char *path) { (void)path; return -1; }
i64 sys_close(i64 fd) { (void)fd; return 0; }
i64 sys_std_reserve(void) { return 0; }
i64 sys_net_code(i64 e) { (void)e; return NM_NET_OTHER; }
i64 sys_fd_nonblock(i64 fd, i64 on) { (void)fd; (void)on; return -NM_NET_OTHER; }
i64 sys_poll_one(i64 fd, i64 events) { (void)fd; (void)events; return 1; }
i64 sys_proc_write(i64 fd, const void *p, i64 n) { (void)fd; (void)p; (void)n; return -NM_NET_OTHER; }
i64 sys_term_ioctl(i64 fd, i64 req, i64 arg) { (void)fd; (void)req; (void)arg; return -25; }
char *sys_exe_path(void) {
  char *b = (char *)rt_alloc(4096);
  for (int i = 0; i < 8; i++) b[i] = nm_name[i];
  return b;
}

/* ---- Memory ------------------------------------------------------------------ */

static void nm_run_remove(i64 i) {
  for (i64 j = i; j + 1 < nm_runs; j++) {
    nm_run_at[j] = nm_run_at[j + 1];
    nm_run_len[j] = nm_run_len[j + 1];
  }
  nm_runs--;
}

/* Takes n bytes at exactly `at` out of the free runs: 1 when they were free. */
static i64 nm_take_at(u64 at, u64 n) {
  for (i64 i = 0; i < nm_runs; i++) {
    u64 a = nm_run_at[i], e = a + nm_run_len[i];
    if (at < a || at + n > e || at + n < at) continue;
    if (at == a && at + n == e) {
      nm_run_remove(i);
    } else if (at == a) {
      nm_run_at[i] += n;
      nm_run_len[i] -= n;
    } else if (at + n == e) {
      nm_run_len[i] -= n;
    } else {
      if (nm_runs == NM_RUNS) return 0;
      for (i64 j = nm_runs; j > i + 1; j--) {
        nm_run_at[j] = nm_run_at[j - 1];
        nm_run_len[j] = nm_run_len[j - 1];
      }
      nm_runs++;
      nm_run_at[i + 1] = at + n;
      nm_run_len[i + 1] = e - (at + n);
      nm_run_len[i] = at - a;
    }
    u64 *w = (u64 *)at;
    for (u64 k = 0; k < n / 8; k++) w[k] = 0;
    return 1;
  }
  return 0;
}

static u64 nm_round(i64 n) { return ((u64)n + NM_PIECE - 1) & ~(NM_PIECE - 1); }

void *sys_alloc(i64 n) {
  if (n <= 0) return 0;
  u64 len = nm_round(n);
  for (i64 i = 0; i < nm_runs; i++)
    if (nm_run_len[i] >= len) {
      u64 at = nm_run_at[i];
      return nm_take_at(at, len) ? (void *)at : 0;
    }
  return 0;
}

i64 sys_alloc_at(void *at, i64 n) {
  if (n <= 0 || ((u64)at & (NM_PIECE - 1))) return 0;
  return nm_take_at((u64)at, nm_round(n));
}

i64 sys_free(void *p, i64 n) {
  u64 at = (u64)p, len = nm_round(n);
  if (n <= 0 || (at & (NM_PIECE - 1))) return -1;
  i64 i = 0;
  while (i < nm_runs && nm_run_at[i] < at) i++;
  int joins_prev = i > 0 && nm_run_at[i - 1] + nm_run_len[i - 1] == at;
  int joins_next = i < nm_runs && at + len == nm_run_at[i];
  if (joins_prev && joins_next) {
    nm_run_len[i - 1] += len + nm_run_len[i];
    nm_run_remove(i);
  } else if (joins_prev) {
    nm_run_len[i - 1] += len;
  } else if (joins_next) {
    nm_run_at[i] = at;
    nm_run_len[i] += len;
  } else {
    if (nm_runs == NM_RUNS) return -1; /* the piece is lost, nothing breaks */
    for (i64 j = nm_runs; j > i; j--) {
      nm_run_at[j] = nm_run_at[j - 1];
      nm_run_len[j] = nm_run_len[j - 1];
    }
    nm_runs++;
    nm_run_at[i] = at;
    nm_run_len[i] = len;
  }
  return 0;
}

/* No pages to move: the caller copies. */
void *sys_remap(void *p, i64 n, i64 m) { (void)p; (void)n; (void)m; return 0; }

/* A stack without a guard page: there is no finer map than the blocks. */
void *sys_stack_new(i64 n) { return sys_alloc(n); }

/* ---- Clocks, sleeping, randomness -------------------------------------------- */

static u64 nm_ticks(void) {
  u64 v;
  __asm__ volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(v));
  return v;
}
static u64 nm_freq(void) {
  u64 f;
  __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(f));
  return f ? f : 62500000;
}

i64 sys_clock_ns(void) {
  u64 t = nm_ticks(), f = nm_freq();
  return (i64)((t / f) * 1000000000ull + (t % f) * 1000000000ull / f);
}
i64 sys_clock_real_ns(void) { return (i64)(nm_rtc_base_s * 1000000000ull) + sys_clock_ns(); }
i64 sys_cpu_ns(void) { return sys_clock_ns(); }

i64 sys_sleep_ns(i64 ns) {
  if (ns <= 0) return 0;
  i64 end = sys_clock_ns() + ns;
  while (sys_clock_ns() < end) __asm__ volatile("yield");
  return 0;
}
i64 sys_yield(void) { return 0; }
i64 sys_throttle(i64 x) { return x; }

/* The board has no entropy source this layer reads. */
i64 sys_random(void *p, i64 n) {
  (void)p;
  return n <= 0 ? 0 : -1;
}

/* ---- Identity and environment ---------------------------------------------- */

i64 sys_getenv(const char *name) { (void)name; return 0; }
char **sys_environ(void) { return nm_envp; }
i64 sys_detect_libc(i64 x) { return x; }
i64 sys_cpu_count(void) { return 1; }
i64 sys_gettid(void) { return 1; }
i64 sys_proc_id(void) { return 1; }
i64 sys_on_main_thread(void) { return 1; }

i64 sys_tls_set(void *v) {
  nm_tls = (u64)v;
  return 0;
}
void *sys_tls_get(void) { return (void *)nm_tls; }

/* ---- Waits on words ---------------------------------------------------------- */

/* One core and no other thread: nothing can change the word while this one
 * waits, so a wait with a limit sleeps it and one without returns at once
 * (a spurious wake-up, which every caller expects). */
i64 sys_futex_wait(void *word, i64 expected, i64 limit_ns) {
  if (*(volatile u32 *)word != (u32)expected) return -11;
  if (limit_ns > 0) sys_sleep_ns(limit_ns);
  return -110;
}
i64 sys_futex_wake(void *word, i64 count) { (void)word; (void)count; return 0; }

/* ---- Signals, events and the event backend: none here ---------------------- */

i64 sys_signal_watch(i64 sig) { (void)sig; return -NM_NET_OTHER; }
i64 sys_secret_signals(void) { return 0; }
i64 sys_proc_quiet_pipe(void) { return 0; }
#include "sys_noevents.inc"

/* ---- File system, processes and sockets: absent ---------------------------- */

#include "sys_codes.inc"
i64 sys_fs_open_c(const char *path, i64 kind) { (void)path; (void)kind; return -NM_FS_OTHER; }
i64 sys_fs_seek(i64 fd, i64 off) { (void)fd; (void)off; return -NM_FS_OTHER; }
i64 sys_fs_sync(i64 fd, i64 kind) { (void)fd; (void)kind; return -NM_FS_OTHER; }
i64 rt_fs_sync_fd(i64 fd, i64 kind) { return sys_fs_sync(fd, kind); }
i64 sys_fs_sync_dir_c(const char *path) { (void)path; return -NM_FS_OTHER; }
i64 sys_fs_info_c(const char *path, i64 *info) { (void)path; (void)info; return -NM_FS_OTHER; }
i64 sys_fs_list_c(const char *path, Arr **buf) { (void)path; (void)buf; return -NM_FS_OTHER; }
i64 sys_fs_op_c(i64 code, const char *path, const char *other) {
  (void)code; (void)path; (void)other;
  return -NM_FS_OTHER;
}
i64 sys_fs_path_c(i64 which, const char *path, char *buf, i64 size) {
  (void)which; (void)path; (void)buf; (void)size;
  return -NM_FS_OTHER;
}
i64 sys_fs_times_c(const char *path, const i64 *times) { (void)path; (void)times; return -NM_FS_OTHER; }
i64 sys_run(const char *path, char *const *argv) { (void)path; (void)argv; return -1; }
i64 sys_proc_spawn(char *const *paths, char *const *argv, char *const *envp, const char *dir,
                   i64 *modes) {
  (void)paths; (void)argv; (void)envp; (void)dir; (void)modes;
  return -(3000 + 2);
}
i64 sys_proc_wait(i64 pid, i64 nohang) { (void)pid; (void)nohang; return -2; }
i64 sys_proc_kill(i64 pid, i64 sig) { (void)pid; (void)sig; return -3; }
i64 sys_net_listen(const void *addr, i64 len, i64 backlog) { (void)addr; (void)len; (void)backlog; return -NM_NET_OTHER; }
i64 sys_net_accept(i64 fd) { (void)fd; return -NM_NET_OTHER; }
i64 sys_net_connect(const void *addr, i64 len) { (void)addr; (void)len; return -NM_NET_OTHER; }
i64 sys_net_error(i64 fd) { (void)fd; return NM_NET_OTHER; }
i64 sys_net_port(i64 fd) { (void)fd; return 0; }
i64 sys_net_peer(i64 fd, void *buf) { (void)fd; (void)buf; return -NM_NET_OTHER; }
i64 sys_net_read(i64 fd, void *buf, i64 n) { (void)fd; (void)buf; (void)n; return -NM_NET_OTHER; }
i64 sys_net_write(i64 fd, const void *p, i64 n) { (void)fd; (void)p; (void)n; return -NM_NET_OTHER; }
i64 sys_net_udp_bind(const void *addr, i64 len) { (void)addr; (void)len; return -NM_NET_OTHER; }
i64 sys_net_udp_connect(i64 fd, const void *addr, i64 len) { (void)fd; (void)addr; (void)len; return -NM_NET_OTHER; }
i64 sys_net_udp_send(i64 fd, const void *p, i64 n, const void *addr, i64 alen) {
  (void)fd; (void)p; (void)n; (void)addr; (void)alen;
  return -NM_NET_OTHER;
}
i64 sys_net_udp_recv(i64 fd, void *buf, i64 n, void *addr) {
  (void)fd; (void)buf; (void)n; (void)addr;
  return -NM_NET_OTHER;
}

/* ---- Calls through pointers ------------------------------------------------ */

i64 sys_ccall3(u64 fn, i64 a, i64 b, i64 c) { return ((i64(*)(i64, i64, i64))fn)(a, b, c); }
i64 sys_ccall2(u64 fn, i64 a, i64 b) { return ((i64(*)(i64, i64))fn)(a, b); }

/* ---- Threads: one core, no threads ------------------------------------------ */

/* The pool has one worker (sys_cpu_count), so the scheduler runs every task
 * on the program's own thread; a thread of its own cannot start. */
i64 sys_thread_start(Worker *w) { (void)w; return -1; }
Worker *sys_worker_new(void) { return 0; }
i64 sys_thread_start_own(Worker *w) { (void)w; return -1; }

/* ---- Execution contexts ------------------------------------------------------- */

#include "sys_ctx.inc"

/* ---- CPU sampler: no timer interrupts are taken here ------------------------ */

i64 sys_cpuprof_start(void) { return -1; }
i64 sys_cpuprof_stop(void) { return 0; }
