/* The Kivo runtime: records that compiled code reads, and the routines the
 * runtime's modules share. Freestanding C11: no C library, raw system calls.
 * The same sources build natively (RT_HOST) into the host test library. */
#ifndef KIVO_RT_H
#define KIVO_RT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define RT_STATIC_ASSERT static_assert
#else
#define RT_STATIC_ASSERT _Static_assert
#endif

typedef int64_t i64;
typedef uint64_t u64;
typedef uint32_t u32;
typedef uint8_t u8;

#define RT_NORETURN __attribute__((noreturn))
#define RT_NOINLINE __attribute__((noinline))
#define RT_INLINE inline __attribute__((always_inline))

/* ---- String objects -------------------------------------------------- */

/* A string value points at `len`; `count` and `size` stand in front of it. */
typedef struct StrHead {
  i64 count; /* -16: holders; -1 static; -2/-3 frame part; 0 not counted */
  i64 size;  /* -8: len + 16 for a plain string, or minus a drop routine */
} StrHead;

typedef struct Str {
  i64 len;          /* 0 */
  const u8 *bytes;  /* 8 */
  struct Str *parent; /* 16: slices and parts; text starts here when plain */
  struct Str *cache;  /* 24: slices and parts: NUL-ended copy or 0 */
} Str;

RT_STATIC_ASSERT(offsetof(Str, len) == 0, "len at 0");
RT_STATIC_ASSERT(offsetof(Str, bytes) == 8, "bytes at 8");
RT_STATIC_ASSERT(offsetof(Str, parent) == 16, "parent at 16");
RT_STATIC_ASSERT(offsetof(Str, cache) == 24, "cache at 24");
RT_STATIC_ASSERT(sizeof(StrHead) == 16, "two words before the value");

#define STR_COUNT(s) (((i64 *)(s))[-2])
#define STR_SIZE(s) (((i64 *)(s))[-1])
#define STR_PLAIN(s) ((s)->bytes == (const u8 *)(s) + 16)

/* A static string object with room for n bytes of text (and its NUL). */
#define RT_STATIC_STR_T(n) struct { i64 count, size, len; const u8 *bytes; u8 text[n]; }

typedef RT_STATIC_STR_T(8) RtEmptyStr;
extern RtEmptyStr rt_empty_str;
extern u64 rt_empty_obj[2];
#define RT_EMPTY ((Str *)&rt_empty_str.len)

/* ---- Arrays ---------------------------------------------------------- */

typedef struct Arr {
  i64 len;    /* 0 */
  i64 cap;    /* 8 */
  u8 *data;   /* 16 */
  i64 esize;  /* 24 */
  u64 arena;  /* 32: 0 heap, 1 frame or static, else the Arena */
  u64 unused; /* 40 */
} Arr;

RT_STATIC_ASSERT(sizeof(Arr) == 48, "ArrayRecord is six words");
RT_STATIC_ASSERT(offsetof(Arr, data) == 16, "data at 16");
RT_STATIC_ASSERT(offsetof(Arr, esize) == 24, "esize at 24");
RT_STATIC_ASSERT(offsetof(Arr, arena) == 32, "arena at 32");

/* ---- Arenas ---------------------------------------------------------- */

typedef struct Arena {
  u64 cur;    /* next free byte */
  u64 limit;  /* end of the current reservation */
  u64 end;    /* end of the data area */
  u64 drops;  /* last kept record of an object whose fields own heap values */
} Arena;
RT_STATIC_ASSERT(sizeof(Arena) == 32, "arena header is 32 bytes");

/* ---- Threads --------------------------------------------------------- */

/* The shared (reader) locks of Shared(RwLock(T)) cells that a thread
 * holds, so that a thread asking for one exclusively while it reads it
 * traps instead of waiting for itself. Only its thread changes it; `over`
 * counts the holds past the first RD_HELD, which go unrecorded. */
#define RD_HELD 14
typedef struct RdHeld {
  u64 n;
  u64 over;
  u64 h[RD_HELD];
} RdHeld;

typedef struct Worker {
  struct Worker *self; /* 0 */
  u64 entry;           /* 8   W_ENTRY */
  i64 index;           /* 16  W_INDEX */
  u64 buf;             /* 24  W_BUF */
  u64 rng;             /* 32  W_RNG */
  u64 cur;             /* 40  W_CUR */
  u64 heap;            /* 48  W_HEAP */
  u64 loop;            /* 56  W_LOOP */
  u64 worker;          /* 64  W_WORKER */
  u64 job;             /* 72  W_JOB */
  u64 scratch;         /* 80  W_SCRATCH */
  u64 locals;          /* 88  W_LOCALS */
  u64 run_job;         /* 96: the job the worker's loop runs, and its group */
  u64 run_group;       /* 104 */
  u64 run_seq;         /* 112: odd while a shown job runs (join_leap) */
  RdHeld reads;        /* 120: the shared locks the thread holds (shared.c) */
  u64 pad0[1];
  i64 top;             /* 256 W_TOP */
  u64 pad1[31];
  i64 bottom;          /* 512 W_BOTTOM */
  u64 pad2[31];
} Worker;
RT_STATIC_ASSERT(sizeof(Worker) == 768, "Worker is 768 bytes");
RT_STATIC_ASSERT(offsetof(Worker, entry) == 8, "W_ENTRY");
RT_STATIC_ASSERT(offsetof(Worker, heap) == 48, "W_HEAP");
RT_STATIC_ASSERT(offsetof(Worker, loop) == 56, "W_LOOP");
RT_STATIC_ASSERT(offsetof(Worker, locals) == 88, "W_LOCALS");
RT_STATIC_ASSERT(offsetof(Worker, top) == 256, "W_TOP");
RT_STATIC_ASSERT(offsetof(Worker, bottom) == 512, "W_BOTTOM");

/* A runtime thread's cache of small free blocks: a list per class of 16
 * bytes times k (k up to TC_MAX / 16), with its length and how many blocks
 * the thread took from it and put on it. The two counts are the thread's
 * share of the statistics (class k's bytes are 16 k a block); only the
 * owner changes them, others read them (rt_tc_sum), so the owner stores
 * them atomically. */
#define TC_MAX 1024
#define TC_BATCH 8
#define TC_CAP 32
typedef struct {
  u64 head, n;
  u64 allocs, frees;
} TcList;
typedef struct ThreadCache {
  struct ThreadCache *next; /* 0 */
  struct Heap *heap;        /* 8: the heap that refills and takes back */
  u64 pad[2];
  TcList lists[TC_MAX / 16 + 1]; /* class c at 32 + 2 c */
} ThreadCache;
RT_STATIC_ASSERT(sizeof(ThreadCache) == 2112, "TC_SIZE");
RT_STATIC_ASSERT(offsetof(ThreadCache, lists) + 2 * 16 == 64, "TC_LISTS + 2 * 16");
RT_STATIC_ASSERT(sizeof(TcList) == 32, "a class list lies 2 c bytes in");

/* The processor's spin-wait hint. */
static inline void rt_spin_hint(void) {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ volatile("yield");
#endif
}

/* ---- Tasks, futures and event loops --------------------------------- */

/* The header of every future and threaded task. */
typedef struct TaskRecord {
  u64 poll;       /* 0: poll routine; a threaded task's cancel flag */
  i64 state;      /* 8: 0 new, 1 suspended, 2 woken by I/O, -1 finished */
  u64 waiter;     /* 16 */
  u64 result;     /* 24 */
  u64 failure;    /* 32 */
  u64 size_flags; /* 40: size * 256 + flags */
  u64 awaited;    /* 48: a threaded task's job starts here */
  u64 next;       /* 56 */
} TaskRecord;
RT_STATIC_ASSERT(sizeof(TaskRecord) == 64, "TaskRecord header is 64 bytes");
RT_STATIC_ASSERT(offsetof(TaskRecord, size_flags) == 40, "size and flags at 40");
RT_STATIC_ASSERT(offsetof(TaskRecord, awaited) == 48, "awaited (job) at 48");
RT_STATIC_ASSERT(offsetof(TaskRecord, next) == 56, "next at 56");

#define T_SPAWNED 1
#define T_THREADED 2
#define T_CANCELLED 4
#define T_SELECT_MEMBER 8
#define T_WOKEN 16
#define T_SELECT_SET 32
#define T_QUEUED 64
#define T_FREE_ON_DEQUEUE 128

/* A task block's scope: the job group of its children. */
typedef struct TaskScope {
  u64 count;    /* 0: 32-bit count of unfinished children */
  u64 cur;      /* 8: the children's current task word (link + 1) */
  u64 flag;     /* 16: the scope's cancel link: cancel flag */
  u64 outer;    /* 24: and the enclosing current task word */
  u64 children; /* 32: the children that failed (the runtime frees the others) */
  u64 failed;   /* 40 */
} TaskScope;
RT_STATIC_ASSERT(sizeof(TaskScope) == 48, "TaskScope is 48 bytes");
RT_STATIC_ASSERT(offsetof(TaskScope, flag) == 16, "cancel link at 16");

typedef struct ScopeChild {
  u64 job;     /* 0: job routine */
  u64 scope;   /* 8: the job's group */
  u64 fid;     /* 16 */
  u64 payload; /* 24 */
  u64 next;    /* 32 */
  u64 size;    /* 40 */
} ScopeChild;
RT_STATIC_ASSERT(sizeof(ScopeChild) == 48, "ScopeChild header is 48 bytes");

/* A std::workers group's future. */
typedef struct WorkersRecord {
  TaskRecord h;
  i64 n;       /* 64: worker threads (group size - 1) */
  i64 at;      /* 72: the next worker to await */
  u64 main;    /* 80: the main part's future */
  u64 *tasks;  /* 88 */
} WorkersRecord;
RT_STATIC_ASSERT(sizeof(WorkersRecord) == 96, "WorkersRecord is 96 bytes");

#define L_HEAD 0
#define L_TAIL 1
#define L_TIMERS 2
#define L_REMOTE 3
#define L_WORD 4
#define L_REMOTE_WAITS 5
#define L_DETACHED_N 6
#define L_IN_BLOCK 7
#define L_POLLING 8
#define L_OWNER 9
#define L_IO_ON 10
#define L_IO_WAITING 11
#define L_IO_REC 12
/* Cancelled futures whose wake-up from a finished threaded task is still on
 * its way to this loop, which frees each one when it arrives. */
#define L_CANCEL_WAITS 13
#define L_IO_TAB 14
#define L_IO_TABN 15
#define L_IO_OUT 16
#define L_DETACHED 48
#define L_DETACHED_CAP 49
#define L_WORDS 50
typedef struct EventLoop {
  u64 w[L_WORDS];
} EventLoop;
RT_STATIC_ASSERT(sizeof(EventLoop) == 400, "EventLoop is 400 bytes");

/* A descriptor's entry in a loop's table. */
typedef struct IoEntry {
  u64 flags;  /* 1 registered, 2 readable pending, 4 writable pending */
  u64 reader; /* 8 */
  u64 writer; /* 16 */
  u64 unused; /* 24 */
} IoEntry;
RT_STATIC_ASSERT(sizeof(IoEntry) == 32, "IoEntry is 32 bytes");

/* ---- Shared values ---------------------------------------------------- */

typedef struct SharedHeader {
  i64 size;     /* -48 */
  i64 weak;     /* -40 */
  i64 borrow;   /* -32 */
  u64 owner;    /* -24 */
  i64 refcount; /* -16 */
  i64 drop;     /* -8: minus the drop routine */
} SharedHeader;
RT_STATIC_ASSERT(sizeof(SharedHeader) == 48, "SharedHeader is six words");
#define SH_HEAD(v) ((SharedHeader *)((u8 *)(v) - sizeof(SharedHeader)))

/* The waiters of locks on Shared values, beside the headers (shared.c says
 * how they sleep and wake). A line, one cache line, serves the headers that
 * hash to it: each of its slots serves one header at a time, the one in its
 * key; the overflow slot serves any header. */
#define SH_WAYS 4
#define SH_LINE_BITS 6
#define SH_LINES (1 << SH_LINE_BITS)
#define SH_COUNT 0xFFFFull /* the count's bits in a key */
typedef struct ShLine {
  u64 key[SH_WAYS];  /* slot i's (header address >> 3) << 16 | waiters registered */
  u32 flag[SH_WAYS]; /* the word slot i's waiters sleep on: 1 while one may sleep */
  u32 waiters;       /* the waiters of the line's headers, in its slots or the overflow slot */
  u32 unused[3];
} __attribute__((aligned(64))) ShLine;
RT_STATIC_ASSERT(sizeof(ShLine) == 64, "a line of wait slots is a cache line");
extern ShLine rt_sh_waits[SH_LINES];
extern u64 rt_sh_waiting;      /* every registered waiter */
extern u64 rt_sh_overflow_n;    /* the waiters registered in the overflow slot */
extern u32 rt_sh_overflow_flag; /* the word they sleep on */
static inline ShLine *rt_sh_line(const SharedHeader *h) {
  return &rt_sh_waits[(((u64)h >> 3) * 0x9E3779B97F4A7C15ull) >> (64 - SH_LINE_BITS)];
}

typedef struct WeakRef {
  i64 refcount; /* 0 */
  i64 drop;     /* 8: minus rt_weak_drop */
  u64 target;   /* 16: the value */
} WeakRef;
RT_STATIC_ASSERT(sizeof(WeakRef) == 24, "WeakRef is 24 bytes");

typedef struct SealedBytes {
  i64 refcount; /* 0 */
  i64 drop;     /* 8: minus rt_sealed_bytes_drop */
  Arr *arr;     /* 16: the value; points at `rec` */
  Arr rec;      /* 24 */
  Str *str;     /* 72 */
} SealedBytes;
RT_STATIC_ASSERT(sizeof(SealedBytes) == 80, "SealedBytes is 80 bytes");
RT_STATIC_ASSERT(offsetof(SealedBytes, rec) == 24, "array record after the value word");

/* ---- Host queues -------------------------------------------------------- */

#define HQ_MAX 16
#define HQ_SLOTS 256
#define HQ_SLOT 320
#define HQ_DATA 256
#define HQ_NAME 32
#define HQ_CUR 96
#define HQ_RING 416
#define HQ_SIZE 82336
typedef struct HostMessage {
  u64 value;       /* 0 */
  u64 args[4];     /* 8 */
  u64 len;         /* 40 */
  u8 data[HQ_DATA];/* 48 */
  u8 unused[16];
} HostMessage;
RT_STATIC_ASSERT(sizeof(HostMessage) == HQ_SLOT, "HostMessage is one slot");

typedef struct HostQueue {
  u64 lk;        /* 0: mutex word */
  u64 rd;        /* 8 */
  u64 wr;        /* 16 */
  u64 efd;       /* 24 */
  char name[64]; /* 32 */
  u8 cur[320];   /* 96 */
  HostMessage ring[HQ_SLOTS]; /* 416 */
} HostQueue;
RT_STATIC_ASSERT(offsetof(HostQueue, name) == HQ_NAME, "HQ_NAME");
RT_STATIC_ASSERT(offsetof(HostQueue, cur) == HQ_CUR, "HQ_CUR");
RT_STATIC_ASSERT(offsetof(HostQueue, ring) == HQ_RING, "HQ_RING");
RT_STATIC_ASSERT(sizeof(HostQueue) == HQ_SIZE, "HQ_SIZE");

/* ---- Operating-system layer ----------------------------------------- */

#define FS_NOT_FOUND 1
#define FS_DENIED 2
#define FS_EXISTS 3
#define FS_IS_DIR 4
#define FS_NOT_DIR 5
#define FS_NOT_EMPTY 6
#define FS_OTHER 9

i64 sys_write(i64 fd, const void *p, i64 n);
i64 sys_write_retry(i64 r);
i64 sys_read(i64 fd, void *p, i64 n);
i64 sys_open_read(const char *path);
i64 sys_open_write(const char *path);
i64 sys_close(i64 fd);
/* Opens /dev/null on each of descriptors 0 to 2 that is closed; -1 when one
 * stays closed. */
i64 sys_std_reserve(void);
i64 sys_fd_nonblock(i64 fd, i64 on);
i64 sys_poll_one(i64 fd, i64 events);
i64 sys_proc_write(i64 fd, const void *p, i64 n);
i64 sys_term_ioctl(i64 fd, i64 req, i64 arg);
char *sys_exe_path(void);
void *sys_alloc(i64 n);
i64 sys_alloc_at(void *at, i64 n);
i64 sys_free(void *p, i64 n);
void *sys_remap(void *p, i64 n, i64 m);
void *sys_stack_new(i64 n);
i64 sys_clock_ns(void);
i64 sys_clock_real_ns(void);
i64 sys_cpu_ns(void);
i64 sys_sleep_ns(i64 ns);
i64 sys_yield(void);
i64 sys_throttle(i64 x);
i64 sys_random(void *p, i64 n);
i64 sys_getenv(const char *name);
char **sys_environ(void);
i64 sys_detect_libc(i64 x);
i64 sys_cpu_count(void);
i64 sys_on_main_thread(void);
i64 sys_gettid(void);
i64 sys_proc_id(void);
RT_NORETURN void sys_exit(i64 status);
RT_NORETURN void sys_exit_now(i64 status);
RT_NORETURN void sys_fail_stop(i64 mode);
i64 sys_tls_set(void *v);
void *sys_tls_get(void);
/* sys_tls_get without the call where the layer keeps the value in the
 * thread pointer: on x86-64 Linux (the core built with RT_TP_WORKER) the fs
 * base is the thread's Worker record, whose first word is its own address,
 * once the main thread has set it (rt_tls_main, rt_tp_ready); the
 * allocator's fast paths read it on every block. */
void rt_tls_main(void);
#if defined(RT_TP_WORKER) && defined(__x86_64__) && !defined(RT_HOST)
extern u64 rt_tp_ready;
static inline void *rt_tls_get(void) {
  void *v;
  if (!__atomic_load_n(&rt_tp_ready, __ATOMIC_RELAXED)) return 0;
  __asm__ volatile("mov %%fs:0, %0" : "=r"(v));
  return v;
}
#else
static inline void *rt_tls_get(void) { return sys_tls_get(); }
#endif
i64 sys_futex_wait(void *word, i64 expected, i64 limit_ns);
i64 sys_futex_wake(void *word, i64 count);
void *sys_trap_init(void);
i64 sys_trap_done(void *stack);
i64 sys_signal_watch(i64 sig);
i64 sys_secret_signals(void);
i64 sys_proc_quiet_pipe(void);
i64 sys_fs_open_c(const char *path, i64 kind);
i64 sys_fs_seek(i64 fd, i64 off);
i64 sys_fs_sync(i64 fd, i64 kind);
i64 rt_fs_sync_fd(i64 fd, i64 kind);
i64 sys_fs_sync_dir_c(const char *path);
i64 sys_fs_info_c(const char *path, i64 *info);
i64 sys_fs_list_c(const char *path, Arr **buf);
i64 sys_fs_op_c(i64 code, const char *path, const char *other);
i64 sys_fs_path_c(i64 which, const char *path, char *buf, i64 size);
i64 sys_fs_times_c(const char *path, const i64 *times);
i64 rt_errno_code(i64 err);
i64 rt_winerr_code(i64 err);
i64 sys_net_code(i64 err);
i64 sys_run(const char *path, char *const *argv);
i64 sys_proc_spawn(char *const *paths, char *const *argv, char *const *envp,
                   const char *dir, i64 *modes);
i64 sys_proc_wait(i64 pid, i64 nohang);
i64 sys_proc_kill(i64 pid, i64 sig);
i64 sys_efd_new(void);
i64 sys_efd_rfd(i64 pair);
i64 sys_efd_signal(i64 pair);
i64 sys_efd_drain(i64 pair);
i64 sys_net_listen(const void *addr, i64 len, i64 backlog);
i64 sys_net_accept(i64 fd);
i64 sys_net_connect(const void *addr, i64 len);
i64 sys_net_error(i64 fd);
i64 sys_net_port(i64 fd);
i64 sys_net_peer(i64 fd, void *buf);
i64 sys_net_read(i64 fd, void *buf, i64 n);
i64 sys_net_write(i64 fd, const void *p, i64 n);
i64 sys_net_udp_bind(const void *addr, i64 len);
i64 sys_net_udp_connect(i64 fd, const void *addr, i64 len);
i64 sys_net_udp_send(i64 fd, const void *p, i64 n, const void *addr, i64 alen);
i64 sys_net_udp_recv(i64 fd, void *buf, i64 n, void *addr);
i64 sys_io_init(i64 *word);
i64 sys_io_register(i64 *word, i64 fd);
i64 sys_io_wait(i64 *word, u64 *out, i64 unused, i64 limit_ns);
i64 sys_io_wake(i64 *word);
i64 sys_ccall3(u64 fn, i64 a, i64 b, i64 c);
i64 sys_ccall2(u64 fn, i64 a, i64 b);
i64 sys_thread_start(Worker *w);
/* A zeroed Worker for a thread that releases it itself as it ends
 * (sys_thread_start_own): no other thread frees it, so none can do so while
 * the thread still runs on it. 0 when the system has no memory; a thread
 * that cannot start releases it at once. */
Worker *sys_worker_new(void);
i64 sys_thread_start_own(Worker *w);
u64 sys_ctx_new(u64 top, u64 entry);
void sys_ctx_switch(u64 *save, u64 ctx);
i64 sys_cpuprof_start(void);
i64 sys_cpuprof_stop(void);

/* ---- Start-up and traps --------------------------------------------- */

extern i64 rt_argc;
extern char **rt_argv;
extern char **rt_envp;
extern u64 rt_build_id, rt_map, rt_fn_table, rt_code_last, rt_code_helpers;
extern u64 rt_on_trap, rt_on_trap_st;
extern u64 rt_trap_busy;
extern Worker *rt_trap_owner;
extern u64 rt_trap_owner_id;
extern Worker rt_main_block;
extern i64 rt_ftr_n;
extern u64 rt_ftr_payload;
extern i64 rt_ftr_pcs[16];
extern u64 rt_secret_sig;
extern const char rt_code_start[], rt_code_end[];

RT_NORETURN void rt_start(i64 argc, char **argv, char **envp);
RT_NORETURN void rt_trap(const char *msg);
RT_NORETURN void rt_panic(const char *msg);
RT_NORETURN void rt_panic_str(const char *msg);
RT_NORETURN void rt_trap_str(Str *msg);
RT_NORETURN void rt_trap_at(const char *msg, u64 fp, u64 addr);
/* A trap whose report adds the frames of other threads: n frame pointers,
 * each of a thread that stays where it is (it waits for this one). */
RT_NORETURN void rt_trap_also(const char *msg, u64 fp, u64 addr, const u64 *others, i64 n);
RT_NORETURN void rt_overflow(void);
RT_NORETURN void rt_bad_char(void);
RT_NORETURN void rt_bad_enum(void);
RT_NORETURN void rt_bad_refine(void);
RT_NORETURN void rt_bad_narrow(void);
RT_NORETURN void rt_bad_spec(void);
void rt_fail_origin(u64 payload);
void rt_fail_trace(u64 payload);
Str *rt_trap_text(const char *msg);
void rt_killed_by(i64 sig, i64 pid);
void rt_tb_reset(void);
void rt_tb_cstr(const char *s);
void rt_tb_hex(u64 v);
void rt_tb_dec(u64 v);
void rt_tb_line(void);
void rt_tr_where(u64 addr, i64 with_line);
Arena *rt_arena_new(i64 n);
void *rt_arena_alloc(Arena *a, i64 n);
i64 rt_arena_free(Arena *a);
void rt_arena_keep(Arena *a, u64 obj, u64 fn);
void rt_arena_drops(Arena *a, u64 upto);
i64 rt_ewrite_cstr(const char *s);
i64 rt_cstrlen(const char *s);
int rt_in_compiled(u64 addr);
/* Calls into compiled code, which takes rdi.. and returns in rdi. */
u64 rt_kcall0(u64 fn);
u64 rt_kcall1(u64 fn, u64 a);
u64 rt_kcall2(u64 fn, u64 a, u64 b);

/* ---- Allocator ------------------------------------------------------- */

/* One heap: free lists of small classes, bins of merged big pieces and
 * the map of their ends, two bump regions, its counters and its lock. The
 * first serves the program until it starts threads, and then the threads
 * without a cache and the memory profiler; each runtime thread's cache
 * draws on one of the others, and so does that thread's blocks over the
 * cache's classes. A block may be freed into any heap: the one of the
 * thread that frees it. */
#define RT_HEAPS 16
typedef struct Heap {
  u64 free_small[257];
  u64 free_bits[5]; /* a bit per small class that may have a free block */
  u64 free_big[40];
  u64 heap_ptr, heap_end, big_ptr, big_end;
  u64 *ht_tab;
  u64 ht_mask, ht_count;
  u64 stat_bytes, stat_count, stat_freed, stat_heap;
  u32 lk;
  u32 pad[15]; /* keeps the next heap's lock off this one's cache line */
} Heap;

extern u64 rt_threaded;
extern Heap rt_heaps[RT_HEAPS];
extern ThreadCache *rt_tc_list;
extern u64 rt_prof_on;
extern const char *rt_heap_msg;
extern u64 rt_heap_cap;

u64 rt_size_class(u64 n);
void *rt_alloc(i64 n);
void *rt_alloc_raw(i64 n);
void rt_free(void *p, i64 n);
i64 rt_heap_extend(void *p, i64 old_size, i64 new_size);
/* Blocks of RT_MAP_MIN bytes or more that an array's growth gave a mapping
 * of their own (alloc.c). */
#define RT_MAP_MIN 65536
i64 rt_mapped(const void *p, i64 n);
void *rt_map_block(i64 n);
void *rt_map_grow(void *p, i64 old_size, i64 new_size);
void *rt_zero(void *p, i64 n);
void rt_bzero(void *p, i64 n);
void rt_fill(void *p, i64 v, i64 n, i64 w);
void *rt_memcpy(void *dst, const void *src, i64 n);
RT_NORETURN void rt_heap_over(void);
void rt_heap_lock(void);
/* The calling thread's end: its block cache goes to the next thread that
 * needs one, and it allocates from the shared heap from here on. */
void rt_tc_release(Worker *w);
void rt_heap_unlock(void);
u64 rt_heaps_stat(i64 kind);

/* ---- Profilers --------------------------------------------------------- */

extern u64 rt_prof_sites, rt_cpu_on, rt_cpu_n;
extern u64 *rt_prof_tab, *rt_cpu_tab, *rt_cpu_pc;
extern i64 rt_fn_count;
void rt_prof_start(void);
void rt_prof_note(u64 c, u64 r, u64 f);
u64 rt_prof_fn(u64 a);
const char *rt_prof_name(u64 a);
void rt_prof_report(void);
void rt_trap_lock(void);
void rt_cpu_start(void);
void rt_cpu_sample(u64 pc, u64 fp, u64 lr);
u64 rt_cpu_fn(u64 a);
const char *rt_cpu_name(u64 k);
void rt_cpu_report(void);

/* ---- Strings --------------------------------------------------------- */

Str *rt_str_new(i64 n);
Str *rt_str_from(const void *p, i64 n);
Str *rt_cstr_to_str(const char *s);
Str *rt_cstrn_to_str(const char *s, i64 limit);
Str *rt_str_concat(Str *a, Str *b);
Str *rt_str_concat3(Str *a, Str *b, Str *c);
Str *rt_str_concat4(Str *a, Str *b, Str *c, Str *d);
Str *rt_char_str(i64 c);
Str *rt_char_utf8(i64 c);
Str *rt_itos(i64 v);
Str *rt_utos(u64 v);
void *rt_box_new(i64 n);
u64 rt_str_retain(u64 v);
void rt_str_release(u64 v);
Str *rt_str_detach(Str *s);
i64 rt_str_len(Str *s);
i64 rt_str_index(Str *s, i64 i);
i64 rt_str_eq(Str *a, Str *b);
i64 rt_str_holds_at(Str *s, i64 i, Str *p);
i64 rt_str_eq0(Str *a, Str *b);
i64 rt_str_cmp(Str *a, Str *b);
i64 rt_mem_eq(const void *a, const void *b, i64 n);
i64 rt_eq_int(i64 a, i64 b);
u64 rt_hash_int(u64 x);
u64 rt_hash_mix(u64 h, u64 x);
u64 rt_mem_hash(const void *p, i64 n);
u64 rt_str_hash(Str *s);
i64 rt_parse_int(Str *s);
Str *rt_substr(Str *s, i64 start, i64 n);
Str *rt_str_part(Str *s, i64 a, i64 b);
Str *rt_str_slice(Str *s, i64 start, i64 n);
Str *rt_str_part_in(i64 *w, Str *s, i64 a, i64 b, i64 keep);
void rt_part_end(Str *part);
void rt_slice_drop(Str *s);
const char *rt_str_c(Str *s);
const char *rt_path_c(Str *s);

/* ---- Arrays and text buffers ---------------------------------------- */

Arr *rt_arr_new(i64 len, i64 esize);
Arr *rt_arr_new_in(Arena *a, i64 len, i64 esize);
void rt_arr_grow(Arr *a);
void rt_arr_free(Arr *a);
void rt_arr_clear(Arr *a);
void rt_arr_push8(Arr *a, u64 v);
void rt_arr_push1(Arr *a, u64 v);
void rt_arr_push(Arr *a, u64 v);
i64 rt_arr_push8l(Arr *a, u64 v, i64 len);
i64 rt_arr_push1l(Arr *a, u64 v, i64 len);
i64 rt_arr_push8d(Arr *a, u64 v, i64 len);
i64 rt_arr_push1d(Arr *a, u64 v, i64 len);
void *rt_arr_push_slot(Arr *a);
u64 rt_arr_pop(Arr *a);
void *rt_arr_pop_slot(Arr *a);
u64 rt_arr_get(Arr *a, i64 i);
void rt_arr_set(Arr *a, i64 i, u64 v);
i64 rt_arr_len(Arr *a);
Str *rt_arr_to_str(Arr *a);
Arr *rt_str_to_arr(Str *s);
u64 *rt_oob_payload(i64 index, i64 len);
RT_NORETURN void rt_bounds_fail(void);
RT_NORETURN void rt_div_zero(void);
RT_NORETURN void rt_abort(void);
Arr *rt_buf_new(i64 cap);
/* The bytes of the text buffer rt_arr_free keeps for the next rt_buf_new
 * (counted as freed by rt_mem_stat). */
extern u64 rt_buf_parked;
void rt_buf_add_bytes(Arr *b, const void *p, i64 n);
void rt_buf_add_str(Arr *b, Str *s);
void rt_buf_add_cstr(Arr *b, const char *s);
void rt_buf_add_byte(Arr *b, i64 c);
void rt_buf_add_int(Arr *b, i64 v);
void rt_buf_add_uint(Arr *b, u64 v);
void rt_buf_add_dur(Arr *b, i64 ns);
void rt_buf_add_char(Arr *b, i64 c);
void rt_buf_add_qchar(Arr *b, i64 c);
void rt_buf_add_qstr(Arr *b, Str *s);
void rt_buf_add_bool(Arr *b, i64 v);
void rt_buf_add_enum(Arr *b, u64 v, const u64 *names);

/* ---- Console, files, environment, secrets, processes ---------------- */

i64 rt_write_all(i64 fd, const void *p, i64 n);
i64 rt_write_str(i64 fd, Str *s);
i64 rt_print(Str *s);
i64 rt_eprint(Str *s);
i64 rt_writeln(i64 fd, Str *s);
i64 rt_println(Str *s);
i64 rt_eprintln(Str *s);
Str *rt_read_fd(i64 fd);
Str *rt_read_file_raw(Str *path);
Str *rt_read_file(Str *path);
i64 rt_write_file(Str *path, Str *text);
Str *rt_read_stdin(i64 max);
Str *rt_read_stdin_all(void);
extern u64 rt_std_failed;
i64 rt_end_status(i64 status);
i64 rt_get_argc(void);
Str *rt_arg(i64 i);
Arr *rt_args(void);
Str *rt_env(Str *name);
Str *rt_env_c(const char *name);
char **rt_env_block(void);
void rt_env_narrow(char **list);
const char *rt_env_own(const char *name);
Str *rt_proc_env_at(i64 i);
Str *rt_exe_path(void);
Str *rt_host_target(void);
i64 rt_run(Arr *a);
i64 rt_wait_status(i64 st);
i64 rt_mem_stat(i64 kind);
/* The standard library's file, process and random-byte routines (fs.c). */
Str *rt_fs_read(Str *path, Arr *err);
Str *rt_fs_list(Str *path, Arr *err);
i64 rt_fs_write(Str *path, Str *text, i64 kind);
i64 rt_fs_replace(Str *path, Str *text);
i64 rt_fs_info(Str *path, Arr *info);
i64 rt_fs_op(i64 code, Str *path, Str *other);
Str *rt_fs_read_at(Str *path, i64 off, i64 n, Arr *err);
i64 rt_proc_spawn(Arr *paths, Arr *argv, Arr *envp, Str *dir, Arr *modes);
i64 rt_proc_write(i64 fd, Str *data, i64 off);
Str *rt_random(i64 n, Arr *err);
RT_NORETURN void rt_exit(i64 status);
RT_NORETURN void rt_exit_end(i64 status);
void *rt_secret_add(Arr *a);
void rt_secret_del(void *h);
void rt_secret_lock(void);
void rt_secret_unlock(void);
void rt_secret_wipe(void);

/* ---- SHA-256 and float text ----------------------------------------- */

Arr *sha_state(Str *s);
void sha_block(Arr **state, Arr **msg, i64 off);
Str *sha256_hex(Str *s);
void __rt_add_f64(Arr **buf, u64 bits);
void __rt_add_f32(Arr **buf, u64 bits);
void rt_buf_add_f64(Arr *buf, u64 bits);
void rt_buf_add_f32(Arr *buf, u64 bits);
u64 __rt_shortest(u64 c, i64 q, i64 closer, i64 *exp10);

/* ---- Scheduler ------------------------------------------------------- */

#define DQ_CAP 256
extern i64 rt_pool_n;
extern Worker **rt_pool_w;
extern u32 rt_inj_lk, rt_bq_lk;
extern u64 *rt_inj_head, *rt_inj_tail, *rt_bq_head, *rt_bq_tail;
extern u32 rt_pool_sleepers, rt_pool_epoch, rt_bq_word;
#ifdef RT_SCHED_STATS
/* Counts of the pool's wakeups and searches, kept in a bench build only:
 * wakes sent, sleeps begun, sleeps begun again after a wakeup without a
 * job run between (futile wakeups), looks for a job that found none, and
 * per pool worker the jobs it ran. */
enum { SS_WAKES, SS_SLEEPS, SS_FUTILE, SS_LOOKS, SS_N };
extern u64 rt_sched_stats[SS_N];
extern u64 rt_sched_ran[256];
#endif
extern i64 rt_bq_count, rt_bq_idle, rt_bq_threads;
extern EventLoop rt_loop0;
extern i64 rt_h_state, rt_h_workers, rt_h_until, rt_h_ran, rt_h_deadline;
/* The host's thread, 0 in a program that no host embeds (set before the
 * host's start installs anything). */
extern i64 rt_h_tid;
i64 rt_h_here(void);
void rt_h_budget(void);
void rt_h_yield(i64 reason);
void rt_h_wake(void);
RT_NORETURN void rt_h_trapped(const char *msg);
RT_NORETURN void rt_h_exit(i64 status);
i64 kv_init(const i64 *cfg);
i64 kv_step(i64 budget);
i64 kv_status(void);
i64 kv_next_deadline_ns(void);
i64 kv_backend_fd(void);
void kv_set_wake(u64 fn, u64 ctx);
void kv_set_trap(u64 fn, u64 ctx);
i64 kv_post(const char *name, u64 value, const u64 *args, i64 nargs, const u8 *data, i64 len);
HostQueue *kvh_open(const char *name);
i64 kvh_fd(HostQueue *q);
i64 kvh_pop(HostQueue *q, u64 *out);
u8 *kvh_data(HostQueue *q);
i64 rt_export_mode(void);
u64 rt_export_switch(u64 fn);
extern u64 rt_x_args[6];
/* The empty C string: what an export stub reads a null string argument as. */
extern const char rt_cs_empty[1];

void rt_worker_main(Worker *w);
void rt_blocking_main(Worker *w);
void rt_wloop_main(Worker *w);
void rt_mutex_lock(u32 *m);
void rt_mutex_unlock(u32 *m);
void rt_threads_begin(void);
i64 rt_threaded_now(void);
void rt_pool_init(void);
i64 rt_pool_size(void);
i64 rt_cpus(void);
void rt_task_submit(u64 *job);
void rt_task_join(u64 *group);
void rt_blocking_submit(u64 *job);
void rt_job_run(u64 *job);
u64 *rt_find_job(Worker *w);
i64 rt_dq_push(Worker *w, u64 *job);
u64 *rt_dq_pop(Worker *w);
u64 *rt_dq_steal(Worker *w);
void rt_inject(u64 *job);
u64 *rt_inj_take(void);
TaskRecord *rt_workers(i64 n, u64 ctx, u64 make, u64 main_fn);
void rt_worker_thread(TaskRecord *t, i64 i);
i64 rt_worker_id(void);
void *rt_thread_scratch(void);
u64 *rt_local(i64 i, u64 init);
i64 rt_wj_resume(WorkersRecord *r);
u64 rt_self_id(void);
/* The calling thread's record of shared locks when the runtime started the
 * thread, else 0. */
RdHeld *rt_thread_reads(void);

/* ---- Shared values, weak references, sealed values, waits ---------- */

void rt_shared_unweak(u64 v);
WeakRef *rt_weak_new_box(u64 v);
u64 rt_weak_new(u64 v);
void rt_weak_drop(u64 w);
u64 rt_weak_upgrade(u64 w);
i64 rt_sh_take(u64 v);
u64 rt_sealed_bytes(Str *s);
void rt_sealed_bytes_drop(u64 v);
i64 rt_sealed_sole(u64 v);
void rt_sh_borrow(u64 v, i64 write);
void rt_sh_unborrow(u64 v, i64 write);
void rt_sh_wcheck(u64 v);
u64 rt_sh_lock(u64 v, i64 excl);
void rt_sh_unlock(u64 v, i64 excl);
void rt_sh_unlock_wake(u64 v);
i64 rt_sh_busy(u64 v, i64 excl);
void rt_sh_lock2(u64 a, i64 fa, u64 b, i64 fb);
void rt_sh_unlock2(u64 a, i64 fa, u64 b, i64 fb);
i64 rt_wait_word(u64 *word, i64 expected);
i64 rt_wake_word(u64 *word);

/* ---- Tasks and futures ---------------------------------------------- */

extern u32 rt_detached;
i64 rt_poll(TaskRecord *f);
i64 rt_await(TaskRecord *t, TaskRecord *w);
TaskRecord *rt_spawn(TaskRecord *f);
TaskRecord *rt_block_on(TaskRecord *f);
TaskRecord *rt_sleep_new(i64 ns);
i64 rt_sleep_resume(TaskRecord *f);
TaskRecord *rt_task_proxy(TaskRecord *pt);
i64 rt_proxy_resume(TaskRecord *p);
void rt_select_wait(u64 *set, TaskRecord *w);
i64 rt_select_pick(u64 *set, TaskRecord *w);
void rt_cancel(TaskRecord *f);
i64 rt_task_abandon(TaskRecord *pt);
void rt_task_cancel(u64 *flag);
u64 rt_task_current(void);
i64 rt_cancel_point(void);
i64 rt_task_detach(TaskRecord *t);
i64 rt_future_detach(TaskRecord *f);
void rt_dlist_add(TaskRecord *f);
void rt_dlist_remove(TaskRecord *f);
void rt_cancel_detached(void);
void rt_detach_wait(void);
i64 rt_ptask_done(TaskRecord *t);
void rt_ptask_join(TaskRecord *t);
void rt_task_drop(TaskRecord *t);
void rt_handle_free(TaskRecord *t);
void rt_timer_unlink(TaskRecord *f);
i64 rt_wait_any(Arr *words, Arr *expected, i64 deadline);
i64 rt_sleep_cancel(i64 ns);

/* ---- Event loop and asynchronous I/O -------------------------------- */

EventLoop *rt_loop(void);
void rt_enqueue(TaskRecord *f);
void rt_remote_push(TaskRecord *f, EventLoop *l);
TaskRecord *rt_io_new(i64 fd, i64 dir);
i64 rt_io_resume(TaskRecord *f);
IoEntry *rt_io_entry(i64 fd);
i64 rt_io_flags(i64 fd);
i64 rt_io_waiters(i64 fd);
i64 rt_io_forget(i64 fd);
i64 rt_io_close(i64 fd);
i64 rt_loop_sleep(i64 seen, i64 limit_ns);
i64 rt_io_poll(i64 fd, i64 events);

/* ---- 128-bit integers (wide.c) ---------------------------------------- */

u64 __rt_w_make(u64 low, u64 high);
u64 __rt_w_from(i64 v, i64 sgn);
u64 __rt_w_add(u64 a, u64 b, i64 mode);
u64 __rt_w_sub(u64 a, u64 b, i64 mode);
u64 __rt_w_mul(u64 a, u64 b, i64 mode);
u64 __rt_w_div(u64 a, u64 b, i64 mode, i64 rem);
u64 __rt_w_wrap(u64 a, u64 b, i64 which);
u64 __rt_w_bits(u64 a, u64 b, i64 which);
u64 __rt_w_shl(u64 a, i64 n);
u64 __rt_w_shr(u64 a, i64 n, i64 mode);
i64 __rt_w_eq(u64 a, u64 b);
i64 __rt_w_cmp(u64 a, u64 b, i64 mode);
u64 __rt_w_not(u64 v);
u64 __rt_w_neg(u64 v, i64 sgn);
i64 __rt_w_fits(u64 v, i64 bytes, i64 tsgn, i64 ssgn);
u64 __rt_w_conv(u64 v, i64 tsgn);
i64 __rt_w_to(u64 v, i64 bytes, i64 tmode, i64 ssgn);
u64 __rt_w_from_f64(u64 fbits, i64 tsgn);
u64 __rt_w_to_f64(u64 v, i64 ssgn);
void __rt_w_add_i(Arr **b, u64 v);
void __rt_w_add_u(Arr **b, u64 v);
u64 __rt_w_hash(u64 v);
i64 __rt_w_eq_opt(u64 a, u64 b);

#ifdef __cplusplus
}
#endif
#endif
