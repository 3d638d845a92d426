/* Raw Linux system calls for x86-64 and arm64, and the numbers we use. */
#ifndef KIVO_RT_SYSCALL_H
#define KIVO_RT_SYSCALL_H
#include "rt.h"

#if defined(__x86_64__)
/* System call numbers belong to one architecture: 281 is epoll_pwait here but execveat on arm64. A
   call added to this table needs its own entry in the arm64 table too, or code using the name
   fails to compile there. */
#define NR_read 0
#define NR_write 1
#define NR_close 3
#define NR_lseek 8
#define NR_mmap 9
#define NR_mprotect 10
#define NR_munmap 11
#define NR_mremap 25
#define NR_rt_sigaction 13
#define NR_rt_sigprocmask 14
#define NR_rt_sigreturn 15
#define NR_ioctl 16
#define NR_sched_yield 24
#define NR_nanosleep 35
#define NR_getpid 39
#define NR_clone 56
#define NR_execve 59
#define NR_execveat 322
#define NR_exit 60
#define NR_wait4 61
#define NR_kill 62
#define NR_fcntl 72
#define NR_fsync 74
#define NR_getcwd 79
#define NR_chdir 80
#define NR_fchdir 81
#define NR_fchmod 91
#define NR_sigaltstack 131
#define NR_gettid 186
#define NR_futex 202
#define NR_sched_getaffinity 204
#define NR_getdents64 217
#define NR_clock_gettime 228
#define NR_exit_group 231
#define NR_tgkill 234
#define NR_openat 257
#define NR_mkdirat 258
#define NR_unlinkat 263
#define NR_linkat 265
#define NR_symlinkat 266
#define NR_readlinkat 267
#define NR_fchmodat 268
#define NR_faccessat 269
#define NR_ppoll 271
#define NR_utimensat 280
#define NR_dup3 292
#define NR_pipe2 293
#define NR_renameat2 316
#define NR_getrandom 318
#define NR_statx 332
#define NR_socket 41
#define NR_connect 42
#define NR_sendto 44
#define NR_recvfrom 45
#define NR_bind 49
#define NR_listen 50
#define NR_getsockname 51
#define NR_getpeername 52
#define NR_setsockopt 54
#define NR_getsockopt 55
#define NR_epoll_pwait 281
#define NR_eventfd2 290
#define NR_epoll_create1 291
#define NR_epoll_ctl 233
#define NR_accept4 288
#elif defined(__aarch64__)
/* The arm64 kernel has no plain open, mkdir, pipe or dup2, so the names shared by both tables are
   the newer forms such as openat, mkdirat, pipe2 and dup3. */
#define NR_getcwd 17
#define NR_dup3 24
#define NR_fcntl 25
#define NR_ioctl 29
#define NR_mkdirat 34
#define NR_unlinkat 35
#define NR_symlinkat 36
#define NR_linkat 37
#define NR_faccessat 48
#define NR_chdir 49
#define NR_fchdir 50
#define NR_fchmod 52
#define NR_fchmodat 53
#define NR_openat 56
#define NR_close 57
#define NR_pipe2 59
#define NR_getdents64 61
#define NR_lseek 62
#define NR_read 63
#define NR_write 64
#define NR_ppoll 73
#define NR_readlinkat 78
#define NR_fsync 82
#define NR_utimensat 88
#define NR_exit 93
#define NR_exit_group 94
#define NR_futex 98
#define NR_nanosleep 101
#define NR_clock_gettime 113
#define NR_sched_getaffinity 123
#define NR_sched_yield 124
#define NR_kill 129
#define NR_tgkill 131
#define NR_sigaltstack 132
#define NR_rt_sigaction 134
#define NR_rt_sigprocmask 135
#define NR_rt_sigreturn 139
#define NR_getpid 172
#define NR_gettid 178
#define NR_munmap 215
#define NR_mremap 216
#define NR_clone 220
#define NR_execve 221
#define NR_execveat 281
#define NR_mmap 222
#define NR_mprotect 226
#define NR_wait4 260
#define NR_renameat2 276
#define NR_getrandom 278
#define NR_statx 291
#define NR_eventfd2 19
#define NR_epoll_create1 20
#define NR_epoll_ctl 21
#define NR_epoll_pwait 22
#define NR_socket 198
#define NR_bind 200
#define NR_listen 201
#define NR_connect 203
#define NR_getsockname 204
#define NR_getpeername 205
#define NR_sendto 206
#define NR_recvfrom 207
#define NR_setsockopt 208
#define NR_getsockopt 209
#define NR_accept4 242
#else
#error "the runtime's Linux layer supports x86-64 and arm64"
#endif

/* Gives back the kernel's raw result and sets no errno: a failure is a negated error number from
   -4095 to -1, so a read on a closed descriptor returns -9, which is -L_EBADF. */
static inline i64 sc6(i64 n, i64 a, i64 b, i64 c, i64 d, i64 e, i64 f) {
#if defined(__x86_64__)
  /* The fourth argument goes in r10, not rcx as in a C call, because the syscall instruction
     overwrites rcx with the return address. r8 to r10 have no constraint letter of their own,
     hence the register variables. */
  register i64 r10 __asm__("r10") = d;
  register i64 r8 __asm__("r8") = e;
  register i64 r9 __asm__("r9") = f;
  i64 ret;
  /* The instruction also saves the flags in r11. The memory clobber is needed because the kernel
     may read or write buffers whose addresses are passed as plain integers, which the compiler
     cannot see. */
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory");
  return ret;
#else
  register i64 x8 __asm__("x8") = n;
  /* x0 carries the first argument in and the result out, so it is the one read-write operand
     below; the call number travels in x8. */
  register i64 x0 __asm__("x0") = a;
  register i64 x1 __asm__("x1") = b;
  register i64 x2 __asm__("x2") = c;
  register i64 x3 __asm__("x3") = d;
  register i64 x4 __asm__("x4") = e;
  register i64 x5 __asm__("x5") = f;
  __asm__ volatile("svc 0"
                   : "+r"(x0)
                   : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
                   : "memory");
  return x0;
#endif
}
#define sc0(n) sc6(n, 0, 0, 0, 0, 0, 0)
/* The cast lets callers pass pointers as well as integers, and sign-extends a negative int such as
   AT_FDCWD to the full register. */
#define sc1(n, a) sc6(n, (i64)(a), 0, 0, 0, 0, 0)
#define sc2(n, a, b) sc6(n, (i64)(a), (i64)(b), 0, 0, 0, 0)
#define sc3(n, a, b, c) sc6(n, (i64)(a), (i64)(b), (i64)(c), 0, 0, 0)
#define sc4(n, a, b, c, d) sc6(n, (i64)(a), (i64)(b), (i64)(c), (i64)(d), 0, 0)
#define sc5(n, a, b, c, d, e) sc6(n, (i64)(a), (i64)(b), (i64)(c), (i64)(d), (i64)(e), 0)

/* Stands outside the two tables because its number is the same on both architectures. An older
   kernel answers it with -L_ENOSYS. */
#define NR_fchmodat2 452

#define AT_FDCWD (-100)
/* These are positive, while sc6 returns them negated, so compare a result with -L_ENOSYS and the
   like. */
#define L_ENOSYS 38
#define L_EINTR 4
#define L_EBADF 9
#define L_EAGAIN 11
#define L_EACCES 13
#define L_ENOENT 2
#define L_ENOTDIR 20
#define L_EINVAL 22
#define L_ELOOP 40

#endif
