/* Start-up, traps and failure origins; arenas; small C-string helpers. */
#include "rt.h"

i64 rt_argc;
char **rt_argv;
char **rt_envp;

/* Registration words, set by the program's generated start-up routine. */
u64 rt_build_id, rt_map, rt_fn_table, rt_code_last, rt_code_helpers;
u64 rt_on_trap, rt_on_trap_st;
u64 rt_trap_busy;
Worker *rt_trap_owner;
/* The identity (rt_self_id) of the thread that owns the trap: a thread the
 * runtime did not start has no Worker record, so the record alone would
 * not tell two such threads apart. */
u64 rt_trap_owner_id;

/* The main thread's record: worker 0 of the pool, with worker 0's static
 * event loop. */
Worker rt_main_block = {.self = &rt_main_block, .entry = (u64)&rt_worker_main, .loop = (u64)&rt_loop0};
u64 rt_empty_obj[2];

i64 rt_ftr_n;
u64 rt_ftr_payload;
i64 rt_ftr_pcs[16];
/* Failures without fields all share the payload rt_empty_obj, so the
 * payload alone cannot tell two of them apart. We count their origins: a
 * trace is printed for such a failure only while exactly one has arisen,
 * so a trace is never that of another failure. */
static u64 ftr_shared_origins;

static char rt_tbuf[1024];
static i64 rt_tlen;

static RT_STATIC_STR_T(256) rt_trap_buf;

#ifndef RT_HOST
/* Calls into compiled code: arguments in rdi, rsi; result in rdi. */
#if defined(__x86_64__)
__asm__(".text\n.p2align 4\n.globl rt_kcall2\nrt_kcall2:\n"
        "\tpushq %rbp\n\tmovq %rsp, %rbp\n"
        "\tpushq %rbx\n\tpushq %r12\n\tpushq %r13\n\tpushq %r14\n\tpushq %r15\n\tsubq $8, %rsp\n"
        "\tmovq %rdi, %rax\n\tmovq %rsi, %rdi\n\tmovq %rdx, %rsi\n\tcallq *%rax\n\tmovq %rdi, %rax\n"
        "\taddq $8, %rsp\n\tpopq %r15\n\tpopq %r14\n\tpopq %r13\n\tpopq %r12\n\tpopq %rbx\n"
        "\tpopq %rbp\n\tretq\n");
#else
__asm__(".text\n.p2align 2\n.globl rt_kcall2\nrt_kcall2:\n"
        "\tstp x29, x30, [sp, #-16]!\n\tmov x29, sp\n"
        "\tmov x16, x0\n\tmov x0, x1\n\tmov x1, x2\n\tblr x16\n"
        "\tldp x29, x30, [sp], #16\n\tret\n");
#endif
#else
u64 rt_kcall2(u64 fn, u64 a, u64 b) { return ((u64(*)(u64, u64))fn)(a, b); }
#endif
u64 rt_kcall0(u64 fn) { return rt_kcall2(fn, 0, 0); }
u64 rt_kcall1(u64 fn, u64 a) { return rt_kcall2(fn, a, 0); }

i64 rt_cstrlen(const char *s) {
  i64 n = 0;
  while (s[n]) n++;
  return n;
}

i64 rt_ewrite_cstr(const char *s) { return sys_write(2, s, rt_cstrlen(s)); }

int rt_in_compiled(u64 a) {
  return a >= (u64)rt_code_end && (rt_code_last == 0 || a < rt_code_last);
}

/* ---- Start ------------------------------------------------------------ */

/* The program's entry is reached by a PC-relative address on every
 * architecture, never through the GOT: the emitter writes kivo_main as a
 * plain (file-local) label, and a static link may fill a GOT slot of a
 * local symbol with another address. */
#ifdef RT_HOST
extern void kivo_main(void) __attribute__((weak));
#else
extern void kivo_main(void) __attribute__((visibility("hidden")));
#endif

RT_NORETURN void rt_start(i64 argc, char **argv, char **envp) {
  rt_argc = argc;
  rt_argv = argv;
  rt_envp = envp;
  rt_main_block.self = &rt_main_block;
  rt_tls_main();
  /* Refusing to start is safer than printing into the program's files. */
  if (sys_std_reserve() < 0) {
    rt_ewrite_cstr("cannot open /dev/null in place of a closed standard descriptor\n");
    sys_exit(1);
  }
  sys_trap_init();
  rt_prof_start();
  rt_cpu_start();
  u64 status = rt_kcall0((u64)&kivo_main);
  rt_detach_wait();
  rt_secret_wipe();
  rt_cpu_report();
  rt_prof_report();
  sys_exit(rt_end_status((i64)status));
}

/* ---- The trap line buffer --------------------------------------------- */

void rt_tb_reset(void) { rt_tlen = 0; }

void rt_tb_cstr(const char *s) {
  while (*s && rt_tlen < 1000) rt_tbuf[rt_tlen++] = *s++;
}

void rt_tb_hex(u64 v) {
  char d[17];
  int n = 0;
  do {
    d[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  char out[17];
  for (int i = 0; i < n; i++) out[i] = d[n - 1 - i];
  out[n] = 0;
  rt_tb_cstr(out);
}

void rt_tb_dec(u64 v) {
  char d[21];
  int n = 0;
  do {
    d[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  char out[21];
  for (int i = 0; i < n; i++) out[i] = d[n - 1 - i];
  out[n] = 0;
  rt_tb_cstr(out);
}

void rt_tb_line(void) {
  rt_tbuf[rt_tlen++] = '\n';
  rt_write_all(2, rt_tbuf, rt_tlen);
  rt_tlen = 0;
}

/* ---- Naming code addresses -------------------------------------------- */

static u32 rd32(u64 a) { return *(const u32 *)a; }

/* Index of the map's function that holds the offset, or -1. */
static i64 map_fn(u64 off) {
  u64 m = rt_map;
  u32 nf = rd32(m + 12);
  i64 fi = -1;
  for (u32 i = 0; i < nf; i++) {
    if (off >= rd32(m + 24 + 8 * (u64)i)) fi = i;
    else break;
  }
  return fi;
}

static const char *map_fn_name(i64 fi) {
  return (const char *)(rt_map + rd32(rt_map + 24 + 8 * (u64)fi + 4));
}

/* The map's line table and file table. */
static u64 map_lines(void) { return rt_map + 24 + 8 * (u64)rd32(rt_map + 12); }
static u64 map_files(void) { return map_lines() + 12 * (u64)rd32(rt_map + 16); }

/* The line record of a code offset inside function fi, or -1. */
static i64 map_line(u64 off, i64 fi) {
  u32 nl = rd32(rt_map + 16);
  u64 lt = map_lines();
  i64 li = -1;
  for (u32 j = 0; j < nl; j++) {
    if (off >= rd32(lt + 12 * (u64)j)) li = j;
    else break;
  }
  if (li < 0 || rd32(lt + 12 * (u64)li) < rd32(rt_map + 24 + 8 * (u64)fi)) return -1;
  return li;
}

/* name, then " (file:line)" for a line word that is not 0, then the
 * inlined-into note when the name is an inlined callee's. */
static void tr_named(const char *name, u32 lw, const char *into) {
  rt_tb_cstr(name);
  if (lw) {
    rt_tb_cstr(" (");
    rt_tb_cstr((const char *)(rt_map + rd32(map_files() + 4 * (u64)(lw >> 20))));
    rt_tb_cstr(":");
    rt_tb_dec(lw & 0xfffff);
    rt_tb_cstr(")");
  }
  if (into) {
    rt_tb_cstr(", inlined into ");
    rt_tb_cstr(into);
  }
}

/* An inlined call site's record: its callee's name. */
static const char *site_name(u32 site) { return (const char *)(rt_map + rd32(rt_map + site)); }

/* The function of a code offset, and its inlined call site there (0 for
 * none); the line word through *lw. */
static const char *tr_find(u64 off, i64 fi, u32 *lw, u32 *site) {
  const char *name = map_fn_name(fi);
  if (*name == 1) name++;
  *lw = 0;
  *site = 0;
  i64 li = map_line(off, fi);
  if (li >= 0) {
    u64 rec = map_lines() + 12 * (u64)li;
    *lw = rd32(rec + 4);
    if (*lw) *site = rd32(rec + 8);
  }
  return name;
}

void rt_tr_where(u64 addr, i64 with_line) {
  u64 off = addr - (u64)rt_code_end;
  if (!rt_map) {
    rt_tb_cstr("+0x");
    rt_tb_hex(off);
    return;
  }
  i64 fi = map_fn(off);
  if (fi < 0) {
    rt_tb_cstr("?");
    return;
  }
  u32 lw = 0, site = 0;
  const char *name = map_fn_name(fi);
  if (*name == 1) name++;
  if (with_line) name = tr_find(off, fi, &lw, &site);
  if (site) tr_named(site_name(site), lw, name);
  else tr_named(name, lw, 0);
}

/* One frame of a report; a place inside inlined calls is followed by a
 * frame per call, each at the line of the call, as the frames of calls
 * that were not inlined are. */
static void tr_frames(u64 addr) {
  rt_tb_cstr("  at ");
  rt_tr_where(addr, 1);
  rt_tb_line();
  if (!rt_map) return;
  u64 off = addr - (u64)rt_code_end;
  i64 fi = map_fn(off);
  if (fi < 0) return;
  u32 lw, site;
  const char *name = tr_find(off, fi, &lw, &site);
  for (int n = 0; site && n < 256; n++) {
    u32 parent = rd32(rt_map + site + 8);
    rt_tb_cstr("  at ");
    if (parent) tr_named(site_name(parent), rd32(rt_map + site + 4), name);
    else tr_named(name, rd32(rt_map + site + 4), 0);
    rt_tb_line();
    site = parent;
  }
}

static int rt_tr_unnamed(u64 addr) {
  if (!rt_map) return 0;
  i64 fi = map_fn(addr - (u64)rt_code_end);
  return fi >= 0 && map_fn_name(fi)[0] == 0;
}

static int rt_tr_stop(u64 addr) {
  if (!rt_map) return 0;
  i64 fi = map_fn(addr - (u64)rt_code_end);
  return fi >= 0 && map_fn_name(fi)[0] == 1;
}

static void rt_tr_frame(u64 addr) {
  if (rt_tr_unnamed(addr)) return;
  tr_frames(addr);
}

/* The future whose poll routine runs on this thread's event loop, when the
 * loop is owned by this thread; 0 otherwise. Loop words: 8 the future being
 * polled, 9 the owner. A future's word 2 is its waiter, word 0 its poll
 * routine. */
static u64 *polled_future(void) {
  Worker *me = (Worker *)sys_tls_get();
  if (!me || !me->loop) return 0;
  u64 *loop = (u64 *)me->loop;
  if (!loop[8] || loop[9] != (u64)me) return 0;
  return (u64 *)loop[8];
}

static void rt_tr_awaiters(void) {
  u64 *t = polled_future();
  if (!t) return;
  int n = 0;
  for (u64 w = t[2]; w > 1 && n < 64; w = ((u64 *)w)[2], n++) {
    rt_tb_cstr("  awaited by ");
    rt_tr_where(((u64 *)w)[0], 0);
    rt_tb_line();
  }
}

static void rt_tr_build(void) {
  if (rt_map) return;
  rt_tb_cstr("  (build ");
  rt_tb_hex(rt_build_id);
  rt_tb_cstr(": kvc trace <program> < this report, to name the frames)");
  rt_tb_line();
}

/* ---- Traps ------------------------------------------------------------ */

Str *rt_trap_text(const char *msg) {
  i64 n = 0;
  while (msg[n] && n < 255) {
    rt_trap_buf.text[n] = (u8)msg[n];
    n++;
  }
  rt_trap_buf.text[n] = 0;
  rt_trap_buf.count = -1;
  rt_trap_buf.size = n + 16;
  rt_trap_buf.len = n;
  rt_trap_buf.bytes = rt_trap_buf.text;
  return (Str *)&rt_trap_buf.len;
}

/* The frames of one thread's stack from the frame pointer fp: the trap's
 * own frame first when addr lies in compiled code (0 for none). */
static void tr_walk(u64 fp, u64 addr) {
  int frames = 0;
  if (rt_in_compiled(addr)) {
    rt_tr_frame(addr);
    frames++;
    /* A trap in a spawned child's own body ends its report there, as one
     * in a function it calls does: below it lies whatever thread ran the
     * child (the parent's own, when it helped while it waited). */
    if (rt_tr_stop(addr)) fp = 0;
  }
  while (fp && (fp & 7) == 0) {
    if (frames == 64) {
      rt_tb_cstr("  ... (more frames)");
      rt_tb_line();
      break;
    }
    u64 ra = ((u64 *)fp)[1];
    if (rt_in_compiled(ra) && ra != addr + 1) {
      rt_tr_frame(ra - 1);
      frames++;
      if (rt_tr_stop(ra - 1)) break;
    }
    u64 next = ((u64 *)fp)[0];
    if (next <= fp) break;
    fp = next;
  }
}

/* The report: the message, this thread's frames and the tasks awaiting
 * it, then the frames of each of the other threads the trap names (n of
 * them, from the frame pointers in others: the threads that a deadlock's
 * statements run on, in the order they wait for each other). */
static void trap_report(const char *msg, u64 fp, u64 addr, const u64 *others, i64 n) {
  rt_tb_reset();
  rt_tb_cstr("trap: ");
  rt_tb_cstr(msg);
  rt_tb_line();
  if (!rt_map && !rt_build_id) return;
  tr_walk(fp, addr);
  rt_tr_awaiters();
  for (i64 i = 0; i < n; i++) {
    rt_tb_cstr(i == 0 ? "  and the statement it waits for, on another thread:"
                      : "  and the statement that one waits for, on another thread:");
    rt_tb_line();
    tr_walk(others[i], 0);
  }
  rt_tr_build();
}

RT_NORETURN void rt_trap_at(const char *msg, u64 fp, u64 addr) { rt_trap_also(msg, fp, addr, 0, 0); }

RT_NORETURN void rt_trap_also(const char *msg, u64 fp, u64 addr, const u64 *others, i64 n) {
  Worker *me = (Worker *)sys_tls_get();
  i64 status = 1;
  for (;;) {
    if (__atomic_exchange_n(&rt_trap_busy, 1, __ATOMIC_SEQ_CST) == 0) break;
    if (__atomic_load_n(&rt_trap_owner_id, __ATOMIC_SEQ_CST) == rt_self_id()) sys_exit_now(1);
    sys_sleep_ns(1000000);
  }
  __atomic_store_n(&rt_trap_owner, me, __ATOMIC_SEQ_CST);
  __atomic_store_n(&rt_trap_owner_id, rt_self_id(), __ATOMIC_SEQ_CST);
  rt_secret_wipe();
  if (rt_on_trap) {
    u64 r = rt_kcall2(rt_on_trap, (u64)rt_trap_text(msg), addr);
    if (rt_on_trap_st == 1) status = (i64)(int32_t)r;
  } else {
    trap_report(msg, fp, addr, others, n);
  }
  if (rt_h_state) rt_h_trapped(msg);
  sys_exit_now(status);
}

/* A trap raised here reports the compiled caller as its first frame: the
 * walk skips every frame below rt_code_end. */
#define TRAP_HERE(m) \
  rt_trap_at((m), (u64)__builtin_frame_address(0), (u64)__builtin_return_address(0) - 1)

RT_NOINLINE RT_NORETURN void rt_trap(const char *msg) { TRAP_HERE(msg); }
RT_NOINLINE RT_NORETURN void rt_panic(const char *msg) { TRAP_HERE(msg); }
RT_NOINLINE RT_NORETURN void rt_panic_str(const char *msg) { TRAP_HERE(msg); }
RT_NOINLINE RT_NORETURN void rt_trap_str(Str *msg) { TRAP_HERE(rt_str_c(msg)); }
RT_NOINLINE RT_NORETURN void rt_overflow(void) { TRAP_HERE("arithmetic overflow"); }
RT_NOINLINE RT_NORETURN void rt_bad_char(void) {
  TRAP_HERE("invalid char (not a Unicode scalar value)");
}
RT_NOINLINE RT_NORETURN void rt_bad_enum(void) {
  TRAP_HERE("invalid enum value (no variant has this number)");
}
RT_NOINLINE RT_NORETURN void rt_bad_refine(void) { TRAP_HERE("value outside its refinement type"); }
RT_NOINLINE RT_NORETURN void rt_bad_narrow(void) { TRAP_HERE("integer out of range for its cast"); }
RT_NOINLINE RT_NORETURN void rt_bad_spec(void) {
  TRAP_HERE("specification not met (#requires, #ensures, #invariant or #variant)");
}

/* ---- Signals sent to the program -------------------------------------- */

/* A signal of a fault (SIGSEGV, SIGBUS) that another process sent is no
 * fault of the code it interrupted: the layer's handler says so here, in
 * "killed by signal S from process P" (after wiping the secrets), and
 * then ends the program by the signal's default action. */
void rt_killed_by(i64 sig, i64 pid) {
  char line[64];
  i64 n = 0;
  u64 v[2] = {(u64)sig, (u64)pid};
  const char *words[2] = {"killed by signal ", " from process "};
  for (int k = 0; k < 2; k++) {
    for (const char *w = words[k]; *w;) line[n++] = *w++;
    char d[20];
    int m = 0;
    do d[m++] = (char)('0' + v[k] % 10);
    while ((v[k] /= 10) && m < 20);
    while (m) line[n++] = d[--m];
  }
  line[n++] = '\n';
  rt_secret_wipe();
  sys_write(2, line, n);
}

/* ---- Failure origins -------------------------------------------------- */

RT_NOINLINE void rt_fail_origin(u64 payload) {
  i64 n = 0;
  u64 fp = (u64)__builtin_frame_address(0);
  while (fp && (fp & 7) == 0 && n < 16) {
    u64 ra = ((u64 *)fp)[1];
    if (rt_in_compiled(ra)) rt_ftr_pcs[n++] = (i64)(ra - 1);
    u64 next = ((u64 *)fp)[0];
    if (next <= fp) break;
    fp = next;
  }
  u64 *t = polled_future();
  if (t)
    for (u64 w = t[2]; w > 1 && n < 16; w = ((u64 *)w)[2]) rt_ftr_pcs[n++] = -(i64)((u64 *)w)[0];
  rt_ftr_payload = payload;
  rt_ftr_n = n;
  if (payload == (u64)rt_empty_obj) ftr_shared_origins++;
}

void rt_fail_trace(u64 payload) {
  if (payload != rt_ftr_payload) return;
  if (payload == (u64)rt_empty_obj && ftr_shared_origins != 1) return;
  rt_tb_reset();
  for (i64 i = 0; i < rt_ftr_n; i++) {
    i64 e = rt_ftr_pcs[i];
    if (e >= 0) {
      rt_tr_frame((u64)e);
    } else {
      rt_tb_cstr("  awaited by ");
      rt_tr_where((u64)-e, 0);
      rt_tb_line();
    }
  }
  rt_tr_build();
}

/* ---- Arenas ----------------------------------------------------------- */

Arena *rt_arena_new(i64 n) {
  Arena *a = (Arena *)sys_alloc(n + 32);
  if (!a) return 0;
  a->cur = a->limit = (u64)a + 32;
  a->end = a->cur + (u64)n;
  a->drops = 0;
  return a;
}

RT_NOINLINE void *rt_arena_alloc(Arena *a, i64 n) {
  u64 sz = ((u64)n + 15) & ~(u64)15;
  /* Compared as room left, so that no size can wrap past the limit. */
  if (sz < (u64)n || sz > a->limit - a->cur) TRAP_HERE("reservation exceeded");
  u64 p = a->cur;
  a->cur += sz;
  return (void *)p;
}

i64 rt_arena_free(Arena *a) { return sys_free(a, (i64)(a->end - (u64)a)); }

/* Objects in an arena are never dropped one by one, so an object whose
 * fields own heap values (strings, heap arrays, ...) is kept on the arena's
 * list with the routine that gives those values back; a reserve runs the
 * routines of what its body kept when it ends. The records live on the heap:
 * they take nothing from the reservation. */
void rt_arena_keep(Arena *a, u64 obj, u64 fn) {
  u64 *r = (u64 *)rt_alloc(24);
  r[0] = a->drops;
  r[1] = obj;
  r[2] = fn;
  a->drops = (u64)r;
}

void rt_arena_drops(Arena *a, u64 upto) {
  while (a->drops != upto && a->drops != 0) {
    u64 *r = (u64 *)a->drops;
    a->drops = r[0];
    rt_kcall1(r[2], r[1]);
    rt_free(r, 24);
  }
}
