/* The host interface: a host initialises the program (kv_init), runs it in
 * slices on its own thread (kv_step), calls its exported functions between
 * steps and posts messages into named queues. The program runs on a stack
 * of its own; the runtime switches between the two contexts. */
#include "rt.h"

/* Keeps two saved stack pointers, one for the host and one for the program, and moves control
   between them on the host's thread. kv_init builds the program's stack and publishes state 1.
   kv_step then switches in until the program yields, ends or traps, and turns rt_h_state or
   rt_h_reason into its result. Between steps, rt_export_switch borrows the same stack for a single
   call. The queues stand apart from the switching: they are guarded by locks and pair each post
   with an event signal and the wake callback. */
#define H_STACK (8ll << 20)

i64 rt_h_state; /* 0 not hosted, 1 running, 2 finished, 3 trapped */
i64 rt_h_inside, rt_h_tid;
u64 rt_h_host_sp, rt_h_kivo_sp, rt_h_stack, rt_h_top;
i64 rt_h_reason, rt_h_until = -1, rt_h_ran, rt_h_deadline = -1, rt_h_status;
i64 rt_h_workers, rt_h_flags;
u64 rt_h_wake_fn, rt_h_wake_ctx, rt_h_trap_fn, rt_h_trap_ctx;
u32 rt_h_parked;
char *rt_h_noargs[1];
u64 rt_x_fn, rt_x_args[6], rt_x_result, rt_x_sp;
const char rt_cs_empty[1] = {0};
u32 rt_hq_lk;
i64 rt_hq_n;
HostQueue *rt_hq_tab[HQ_MAX];
/* Set once the trap handlers and profilers have been started, so that a
 * failed kv_init does not start them again. */
static u64 h_started;

/* Calls compiled code with six argument words (result in the first
 * argument register). */
#if !defined(RT_HOST) && defined(__x86_64__)
u64 rt_kcallx(u64 fn, const u64 *args);
/* The target and the argument pointer move to rax and r11 first, because loading the arguments
   overwrites rdi and rsi. Return address, six pushes and the extra 8 bytes make 64, which keeps
   the stack 16-byte aligned at the call. The result comes back in rdi and is moved to rax for the
   C caller. */
__asm__(".text\n.p2align 4\n.globl rt_kcallx\nrt_kcallx:\n"
        "\tpushq %rbp\n\tmovq %rsp, %rbp\n"
        "\tpushq %rbx\n\tpushq %r12\n\tpushq %r13\n\tpushq %r14\n\tpushq %r15\n\tsubq $8, %rsp\n"
        "\tmovq %rdi, %rax\n\tmovq %rsi, %r11\n"
        "\tmovq (%r11), %rdi\n\tmovq 8(%r11), %rsi\n\tmovq 16(%r11), %rdx\n"
        "\tmovq 24(%r11), %rcx\n\tmovq 32(%r11), %r8\n\tmovq 40(%r11), %r9\n"
        "\tcallq *%rax\n\tmovq %rdi, %rax\n"
        "\taddq $8, %rsp\n\tpopq %r15\n\tpopq %r14\n\tpopq %r13\n\tpopq %r12\n\tpopq %rbx\n"
        "\tpopq %rbp\n\tretq\n");
#else
static u64 rt_kcallx(u64 fn, const u64 *a) {
  return ((u64(*)(u64, u64, u64, u64, u64, u64))fn)(a[0], a[1], a[2], a[3], a[4], a[5]);
}
#endif

static u64 h_sp(void) { return (u64)__builtin_frame_address(0); }

/* ---- Switching ------------------------------------------------------------ */

i64 rt_h_here(void) {
  if (rt_h_state != 1) return 0;
  u64 sp = h_sp();
  return sp >= rt_h_stack && sp < rt_h_top;
}

/* Returns to the caller once the host steps again; until then kv_step has handed the reason to the
   host. */
void rt_h_yield(i64 reason) {
  rt_h_reason = reason;
  sys_ctx_switch(&rt_h_kivo_sp, rt_h_host_sp);
}

/* Needs rt_h_ran, which kv_step clears, so a slice whose time is already up still gets something
   done before it yields. */
void rt_h_budget(void) {
  if (rt_h_ran && rt_h_here() && sys_clock_ns() >= rt_h_until) rt_h_yield(1);
}

RT_NORETURN void rt_h_park(void) {
  for (;;) sys_futex_wait(&rt_h_parked, 0, -1);
}

/* Back to the host for good. */
static RT_NORETURN void h_leave(void) {
  /* The saved stack pointer goes to a throwaway local, since this context is never resumed. */
  u64 dead;
  sys_ctx_switch(&dead, rt_h_host_sp);
  rt_h_park();
}

void rt_h_wake(void) {
  u64 fn = __atomic_load_n(&rt_h_wake_fn, __ATOMIC_ACQUIRE);
  if (fn) sys_ccall2(fn, (i64)rt_h_wake_ctx, 0);
}

RT_NORETURN void rt_h_end(i64 status) {
  rt_h_status = status;
  rt_detach_wait();
  rt_secret_wipe();
  rt_cpu_report();
  rt_prof_report();
  /* Set only after the waiting and the reports: kv_step refuses to resume once the state is 2, so
     a yield in those calls could not be continued. */
  rt_h_state = 2;
  h_leave();
}

RT_NORETURN void rt_h_entry(void) { rt_h_end((i64)rt_kcall0((u64)&kivo_main)); }

/* Off the program's stack there is no context to switch from, so the state is published for
   kv_step to find and the calling thread is parked. */
RT_NORETURN void rt_h_exit(i64 status) {
  if (rt_h_here()) rt_h_end(status);
  rt_h_status = status;
  __atomic_store_n(&rt_h_state, 2, __ATOMIC_RELEASE);
  rt_h_park();
}

RT_NORETURN void rt_h_trapped(const char *msg) {
  int host = sys_gettid() == rt_h_tid;
  /* A trap on the host's thread outside a step or exported call has no saved host context to
     return to, so the process ends. */
  if (host && !rt_h_inside) sys_exit_now(1);
  rt_h_status = 1;
  __atomic_store_n(&rt_h_state, 3, __ATOMIC_RELEASE);
  if (rt_h_trap_fn) sys_ccall2(rt_h_trap_fn, (i64)msg, (i64)rt_h_trap_ctx);
  /* Only the host's thread may switch to rt_h_host_sp; another thread parks instead, and kv_step
     reports the trap when it next returns or is called. */
  if (host) h_leave();
  rt_h_park();
}

/* ---- The host's routines ---------------------------------------------- */

i64 kv_init(const i64 *cfg) {
  if (rt_h_state) return -1;
  /* The argument count is a C int's worth, never negative: compiled code
   * relies on that range when it drops overflow checks. */
  if (cfg && (cfg[0] < 0 || cfg[0] > 0x7fffffff)) return -1;
  rt_tls_main();
  rt_h_tid = sys_gettid();
  rt_argc = 0;
  rt_argv = rt_h_noargs;
  if (cfg) {
    rt_argc = cfg[0];
    if (cfg[1]) rt_argv = (char **)cfg[1];
    rt_h_workers = cfg[2];
    rt_h_flags = cfg[3];
  }
  if (!rt_envp) rt_envp = sys_environ();
  if (!h_started) {
    h_started = 1;
    if (rt_h_flags & 1) sys_trap_init();
    rt_prof_start();
    rt_cpu_start();
  }
  u8 *stack = (u8 *)sys_stack_new(H_STACK);
  if (!stack) return -1;
  rt_h_stack = (u64)stack;
  rt_h_top = (u64)stack + H_STACK;
  rt_h_kivo_sp = sys_ctx_new(rt_h_top, (u64)&rt_h_entry);
  rt_h_deadline = -1;
  /* Published last, when stack and context are ready. A failure before this leaves the state 0, so
     kv_init can be called again. */
  __atomic_store_n(&rt_h_state, 1, __ATOMIC_RELEASE);
  return 0;
}

/* Returns the yield reason, or a negative code: -1 finished, -2 trapped, -3 not initialised, -4
   called from inside a step or exported call, -5 wrong thread. */
i64 kv_step(i64 budget) {
  if (!rt_h_state) return -3;
  if (sys_gettid() != rt_h_tid) return -5;
  if (rt_h_inside) return -4;
  if (rt_h_state == 2) return -1;
  if (rt_h_state == 3) return -2;
  i64 now = sys_clock_ns();
  /* A sum past INT64_MAX is clamped: with 10 ns left before the maximum, a budget of 50 gives
     INT64_MAX rather than a wrapped negative time. */
  rt_h_until = budget < 0 ? -1 : (budget > INT64_MAX - now ? INT64_MAX : now + budget);
  rt_h_ran = 0;
  rt_h_inside = 1;
  sys_ctx_switch(&rt_h_host_sp, rt_h_kivo_sp);
  rt_h_inside = 0;
  rt_h_until = -1;
  i64 st = __atomic_load_n(&rt_h_state, __ATOMIC_ACQUIRE);
  if (st == 2) return -1;
  if (st == 3) return -2;
  return rt_h_reason;
}

i64 kv_status(void) { return rt_h_status; }
i64 kv_next_deadline_ns(void) { return rt_h_deadline; }

i64 kv_backend_fd(void) {
  u64 *l = rt_loop()->w;
  if (!__atomic_load_n(&l[L_IO_ON], __ATOMIC_ACQUIRE)) {
    if (sys_io_init((i64 *)&l[L_IO_REC]) < 0) return -1;
    __atomic_store_n(&l[L_IO_ON], 1, __ATOMIC_SEQ_CST);
  }
  return (i64)(u32)l[L_IO_REC];
}

void kv_set_wake(u64 fn, u64 ctx) {
  /* The context is stored before the function's release store, so a thread in rt_h_wake that sees
     the function also sees its context. */
  rt_h_wake_ctx = ctx;
  __atomic_store_n(&rt_h_wake_fn, fn, __ATOMIC_RELEASE);
}

void kv_set_trap(u64 fn, u64 ctx) {
  rt_h_trap_fn = fn;
  rt_h_trap_ctx = ctx;
}

/* ---- Exported functions ------------------------------------------------ */

i64 rt_export_mode(void) {
  i64 st = __atomic_load_n(&rt_h_state, __ATOMIC_ACQUIRE);
  if (st == 0) {
    if (!sys_on_main_thread()) rt_trap("an extern function called from a thread that is not the program's");
    return 0;
  }
  /* 2 means the program is over or the thread is not the host's. Otherwise 1 marks a call between
     steps, when rt_export_switch can use the suspended stack, and 0 a call from within the
     program. */
  if (st >= 2 || sys_gettid() != rt_h_tid) return 2;
  return rt_h_inside ? 0 : 1;
}

RT_NORETURN void rt_x_entry(void) {
  rt_x_result = rt_kcallx(rt_x_fn, rt_x_args);
  sys_ctx_switch(&rt_x_sp, rt_h_host_sp);
  rt_h_park();
}

u64 rt_export_switch(u64 fn) {
  rt_x_fn = fn;
  rt_h_inside = 1;
  /* The call runs below the suspended program's frames, 256 bytes clear of its saved stack pointer
     and rounded down to 16, so rt_h_here still holds and those frames stay intact. */
  u64 ctx = sys_ctx_new((rt_h_kivo_sp - 256) & ~(u64)15, (u64)&rt_x_entry);
  sys_ctx_switch(&rt_h_host_sp, ctx);
  rt_h_inside = 0;
  return rt_h_state == 3 ? 0 : rt_x_result;
}

/* ---- Queues --------------------------------------------------------------- */

i64 rt_h_cstreq(const char *a, const char *b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

/* Returns 0 if the name is unknown and create is 0, the table is full, the name is not 1 to 63
   bytes long, or a resource cannot be had. Search and insertion share one lock, so two threads
   cannot create the same name twice. */
HostQueue *rt_hq_find(const char *name, i64 create) {
  rt_mutex_lock(&rt_hq_lk);
  HostQueue *q = 0;
  for (i64 i = 0; i < rt_hq_n && !q; i++)
    if (rt_h_cstreq(rt_hq_tab[i]->name, name)) q = rt_hq_tab[i];
  if (!q && create) {
    i64 len = rt_cstrlen(name);
    if (rt_hq_n < HQ_MAX && len >= 1 && len < 64) {
      q = (HostQueue *)sys_alloc(HQ_SIZE);
      i64 efd = q ? sys_efd_new() : -1;
      if (efd == -1) {
        if (q) sys_free(q, HQ_SIZE);
        q = 0;
      } else {
        q->efd = (u64)efd;
        for (i64 i = 0; i <= len; i++) q->name[i] = name[i];
        __atomic_store_n(&rt_hq_tab[rt_hq_n], q, __ATOMIC_RELEASE);
        rt_hq_n++;
      }
    }
  }
  rt_mutex_unlock(&rt_hq_lk);
  return q;
}

/* Returns 0 when queued, -1 when the queue is full or cannot be made, -2 for bad arguments. The
   payload is copied, so the caller keeps its buffer. */
i64 kv_post(const char *name, u64 value, const u64 *args, i64 nargs, const u8 *data, i64 len) {
  if (nargs < 0 || nargs > 4 || len < 0 || len > HQ_DATA) return -2;
  if ((nargs && !args) || (len && !data) || !name) return -2;
  HostQueue *q = rt_hq_find(name, 1);
  if (!q) return -1;
  rt_mutex_lock((u32 *)&q->lk);
  if (q->wr - q->rd >= HQ_SLOTS) {
    rt_mutex_unlock((u32 *)&q->lk);
    return -1;
  }
  /* wr and rd only count up; their difference is the number waiting, and the mask picks the slot,
     which needs HQ_SLOTS to be a power of two. */
  HostMessage *m = &q->ring[q->wr & (HQ_SLOTS - 1)];
  m->value = value;
  for (i64 i = 0; i < 4; i++) m->args[i] = i < nargs ? args[i] : 0;
  m->len = (u64)len;
  for (i64 i = 0; i < len; i++) m->data[i] = data[i];
  q->wr++;
  rt_mutex_unlock((u32 *)&q->lk);
  sys_efd_signal((i64)q->efd);
  rt_h_wake();
  return 0;
}

HostQueue *kvh_open(const char *name) { return name ? rt_hq_find(name, 1) : 0; }

i64 kvh_fd(HostQueue *q) { return q ? sys_efd_rfd((i64)q->efd) : -1; }

/* Fills six words of out: value, four arguments, length. The payload goes to q->cur,
   zero-terminated, and lasts until the next successful pop. */
i64 kvh_pop(HostQueue *q, u64 *out) {
  if (!q || !out) return 0;
  /* Drained before the ring is read: a message posted after the check signals afterwards, so its
     wake-up is not swallowed. */
  sys_efd_drain((i64)q->efd);
  rt_mutex_lock((u32 *)&q->lk);
  if (q->rd == q->wr) {
    rt_mutex_unlock((u32 *)&q->lk);
    return 0;
  }
  HostMessage *m = &q->ring[q->rd & (HQ_SLOTS - 1)];
  out[0] = m->value;
  for (int i = 0; i < 4; i++) out[1 + i] = m->args[i];
  out[5] = m->len;
  for (u64 i = 0; i < m->len; i++) q->cur[i] = m->data[i];
  q->cur[m->len] = 0;
  q->rd++;
  rt_mutex_unlock((u32 *)&q->lk);
  return 1;
}

u8 *kvh_data(HostQueue *q) { return q ? q->cur : 0; }
