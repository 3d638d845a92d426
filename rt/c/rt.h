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
  u64 unused;
} Arena;
RT_STATIC_ASSERT(sizeof(Arena) == 32, "arena header is 32 bytes");

/* ---- Threads --------------------------------------------------------- */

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
  u64 pad0[20];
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

/* A runtime thread's cache of small free blocks. */
#define TC_MAX 1024
#define TC_BATCH 8
#define TC_CAP 32
typedef struct ThreadCache {
  struct ThreadCache *next; /* 0 */
  u64 bytes;                /* 8  TC_BYTES */
  u64 count;                /* 16 TC_COUNT */
  u64 freed;                /* 24 TC_FREED */
  struct { u64 head, n; } lists[TC_MAX / 16 + 1]; /* class c at 32 + c */
} ThreadCache;
RT_STATIC_ASSERT(sizeof(ThreadCache) == 1072, "TC_SIZE");
RT_STATIC_ASSERT(offsetof(ThreadCache, lists) + 16 * 16 / 16 == 48, "TC_LISTS + 16");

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
i64 sys_fd_nonblock(i64 fd, i64 on);
i64 sys_poll_one(i64 fd, i64 events);
i64 sys_proc_write(i64 fd, const void *p, i64 n);
i64 sys_term_ioctl(i64 fd, i64 req, i64 arg);
char *sys_exe_path(void);
void *sys_alloc(i64 n);
i64 sys_alloc_at(void *at, i64 n);
i64 sys_free(void *p, i64 n);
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
extern Worker rt_main_block;
extern i64 rt_ftr_n;
extern u64 rt_ftr_payload;
extern i64 rt_ftr_pcs[16];
extern u64 rt_secret_sig;
extern u64 rt_hosted;
extern const char rt_code_start[], rt_code_end[];

RT_NORETURN void rt_start(i64 argc, char **argv, char **envp);
RT_NORETURN void rt_trap(const char *msg);
RT_NORETURN void rt_panic(const char *msg);
RT_NORETURN void rt_panic_str(const char *msg);
RT_NORETURN void rt_trap_str(Str *msg);
RT_NORETURN void rt_trap_at(const char *msg, u64 fp, u64 addr);
RT_NORETURN void rt_overflow(void);
RT_NORETURN void rt_bad_char(void);
RT_NORETURN void rt_bad_enum(void);
RT_NORETURN void rt_bad_refine(void);
RT_NORETURN void rt_bad_narrow(void);
RT_NORETURN void rt_bad_spec(void);
void rt_fail_origin(u64 payload);
void rt_fail_trace(u64 payload);
Str *rt_trap_text(const char *msg);
void rt_tb_reset(void);
void rt_tb_cstr(const char *s);
void rt_tb_hex(u64 v);
void rt_tb_dec(u64 v);
void rt_tb_line(void);
void rt_tr_where(u64 addr, i64 with_line);
Arena *rt_arena_new(i64 n);
void *rt_arena_alloc(Arena *a, i64 n);
i64 rt_arena_free(Arena *a);
i64 rt_ewrite_cstr(const char *s);
i64 rt_cstrlen(const char *s);
int rt_in_compiled(u64 addr);
/* Calls into compiled code, which takes rdi.. and returns in rdi. */
u64 rt_kcall0(u64 fn);
u64 rt_kcall1(u64 fn, u64 a);
u64 rt_kcall2(u64 fn, u64 a, u64 b);

/* ---- Allocator ------------------------------------------------------- */

extern u64 rt_threaded;
extern u64 rt_stat_bytes, rt_stat_count, rt_stat_freed, rt_stat_heap;
extern u64 rt_heap_ptr, rt_heap_end, rt_big_ptr, rt_big_end;
extern u64 rt_free_small[257];
extern ThreadCache *rt_tc_list;
extern u64 rt_prof_on;
extern const char *rt_heap_msg;
extern u64 rt_heap_cap;

u64 rt_size_class(u64 n);
void *rt_alloc(i64 n);
void *rt_alloc_raw(i64 n);
void rt_free(void *p, i64 n);
i64 rt_heap_extend(void *p, i64 old_size, i64 new_size);
void *rt_zero(void *p, i64 n);
void rt_bzero(void *p, i64 n);
void *rt_memcpy(void *dst, const void *src, i64 n);
RT_NORETURN void rt_heap_over(void);
void rt_heap_lock(void);
void rt_heap_unlock(void);

/* ---- Strings --------------------------------------------------------- */

Str *rt_str_new(i64 n);
Str *rt_str_from(const void *p, i64 n);
Str *rt_cstr_to_str(const char *s);
Str *rt_cstrn_to_str(const char *s, i64 limit);
Str *rt_str_concat(Str *a, Str *b);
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
i64 rt_get_argc(void);
Str *rt_arg(i64 i);
Arr *rt_args(void);
Str *rt_env(Str *name);
Str *rt_env_c(const char *name);
Str *rt_proc_env_at(i64 i);
Str *rt_exe_path(void);
Str *rt_host_target(void);
i64 rt_run(Arr *a);
i64 rt_wait_status(i64 st);
i64 rt_mem_stat(i64 kind);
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

#ifdef __cplusplus
}
#endif
#endif
