/* peak PROGRAM: runs PROGRAM (standard output to /dev/null) and prints its
 * peak resident memory in KiB. The kernel counts the child's memory before
 * it runs PROGRAM in the peak, so this helper uses no C library and has
 * almost none: x86-64 Linux system calls only.
 *   gcc -O2 -static -nostdlib -fno-stack-protector bench/runtime/peak.c -o peak */
typedef long i64;
static i64 sys(i64 n, i64 a, i64 b, i64 c, i64 d) {
  i64 r;
  register i64 r10 __asm__("r10") = d;
  __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
  return r;
}
static long usage[18];
static int run(char **argv, char **envp) {
  i64 pid = sys(58, 0, 0, 0, 0); /* vfork */
  if (pid == 0) {
    i64 fd = sys(2, (i64) "/dev/null", 1, 0, 0); /* open O_WRONLY */
    sys(33, fd, 1, 0, 0);                        /* dup2 */
    sys(59, (i64)argv[1], (i64)(argv + 1), (i64)envp, 0);
    sys(60, 127, 0, 0, 0);
  }
  int status = 0;
  if (sys(61, pid, (i64)&status, 0, (i64)usage) < 0 || status != 0) return 1;
  char buf[24], *p = buf + sizeof buf;
  *--p = '\n';
  i64 v = usage[4]; /* ru_maxrss, after the two timevals */
  do *--p = (char)('0' + v % 10); while (v /= 10);
  sys(1, 1, (i64)p, buf + sizeof buf - p, 0);
  return 0;
}
__attribute__((used)) static void start_c(i64 *sp) {
  int argc = (int)sp[0];
  char **argv = (char **)(sp + 1);
  sys(60, argc < 2 ? 2 : run(argv, argv + argc + 1), 0, 0, 0);
}
__asm__(".globl _start\n_start:\n mov %rsp, %rdi\n and $-16, %rsp\n call start_c\n");
