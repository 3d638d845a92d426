/* Growable arrays, text buffers and the appends that turn values into text. */
#include "rt.h"

static void *arena_take(u64 arena, i64 n) { return rt_arena_alloc((Arena *)arena, n); }

/* The bytes of n elements of esize bytes each. A product past what one
 * block may hold (2^47 bytes), or one that 64 bits cannot hold, traps with
 * `why` instead of asking for the few bytes it would wrap to. */
static i64 arr_bytes(i64 n, i64 esize, const char *why) {
  u64 bytes;
  if (__builtin_mul_overflow((u64)n, (u64)esize, &bytes) || bytes >> 47) rt_trap(why);
  return (i64)bytes;
}

#define RT_BAD_LENGTH "invalid array length (negative, or too large)"

Arr *rt_arr_new(i64 len, i64 esize) {
  if ((u64)len >> 40) rt_trap(RT_BAD_LENGTH);
  i64 cap = len > 4 ? len : 4;
  i64 bytes = arr_bytes(cap, esize, RT_BAD_LENGTH);
  Arr *a = (Arr *)rt_alloc_inline(sizeof(Arr));
  a->len = len;
  a->esize = esize;
  a->cap = cap;
  a->data = (u8 *)rt_alloc(bytes);
  return a;
}

Arr *rt_arr_new_in(Arena *ar, i64 len, i64 esize) {
  if ((u64)len >> 40) rt_trap(RT_BAD_LENGTH);
  i64 cap = len > 4 ? len : 4;
  i64 bytes = arr_bytes(cap, esize, RT_BAD_LENGTH);
  Arr *a = (Arr *)rt_arena_alloc(ar, sizeof(Arr));
  rt_bzero(a, sizeof(Arr));
  a->len = len;
  a->esize = esize;
  a->cap = cap;
  a->data = (u8 *)rt_arena_alloc(ar, bytes);
  rt_bzero(a->data, bytes);
  a->arena = (u64)ar;
  return a;
}

void rt_arr_grow(Arr *a) {
  /* Frame and static arrays have a fixed length; growing one would write
   * past storage the runtime does not own. */
  if (a->arena == 1) rt_trap("a fixed-size array cannot grow");
  i64 ncap = 2 * a->cap;
  if (ncap < 4) ncap = 4;
  i64 bytes = arr_bytes(ncap, a->esize, "out of memory");
  u8 *nd;
  if (a->arena) {
    nd = (u8 *)arena_take(a->arena, bytes);
  } else {
    i64 had = a->cap * a->esize;
    if (rt_mapped(a->data, had)) {
      a->data = (u8 *)rt_map_grow(a->data, had, bytes);
      a->cap = ncap;
      return;
    }
    /* Past RT_MAP_MIN the data moves into a mapping of its own, which
     * later growth moves without copying, even where the heap could still
     * extend it: grown in the heap up to the end of its region, a large
     * block would be copied out whole while the old one stays resident. */
    if (a->data && bytes < RT_MAP_MIN && rt_heap_extend(a->data, had, bytes)) {
      a->cap = ncap;
      return;
    }
    nd = (u8 *)(bytes >= RT_MAP_MIN ? rt_map_block(bytes) : rt_alloc(bytes));
  }
  rt_memcpy(nd, a->data, a->len * a->esize);
  if (!a->arena) rt_free(a->data, a->cap * a->esize);
  a->data = nd;
  a->cap = ncap;
}

/* The last text buffer freed while the program runs on one thread (and
 * the profiler does not record), record and data kept whole for the next
 * one: an interpolation's buffer, freed as soon as its text is made, then
 * costs the next interpolation neither allocation nor growth. Only buffers
 * of up to BUF_SPARE_MAX bytes are kept; the statistics count the kept one
 * as freed (rt_buf_parked, its blocks' bytes), so that a program's live
 * bytes come out as if it had been. rt_buf_new marks its records (the sixth
 * word), so that no other array is kept. */
#define BUF_SPARE_MAX 4096
#define BUF_MARK 0x62756621
static Arr *buf_spare;
u64 rt_buf_parked;

static int buf_spare_ok(void) {
  return !__atomic_load_n(&rt_threaded, __ATOMIC_RELAXED) && !__atomic_load_n(&rt_prof_on, __ATOMIC_RELAXED);
}

void rt_arr_free(Arr *a) {
  if (!a || a->arena) return;
  if (a->unused == BUF_MARK && !buf_spare && a->cap <= BUF_SPARE_MAX && buf_spare_ok()) {
    buf_spare = a;
    rt_buf_parked = rt_size_class(sizeof(Arr)) + rt_size_class((u64)a->cap);
    return;
  }
  rt_free(a->data, a->cap * a->esize);
  rt_free(a, sizeof(Arr));
}

void rt_arr_clear(Arr *a) { a->len = 0; }

static inline void push_one(Arr *a, u64 v) {
  if (a->len == a->cap) rt_arr_grow(a);
  if (a->esize == 1) a->data[a->len] = (u8)v;
  else __builtin_memcpy(a->data + a->len * a->esize, &v, 8);
  a->len++;
}

void rt_arr_push8(Arr *a, u64 v) { push_one(a, v); }
void rt_arr_push1(Arr *a, u64 v) { push_one(a, v); }
void rt_arr_push(Arr *a, u64 v) { push_one(a, v); }
i64 rt_arr_push8l(Arr *a, u64 v, i64 len) {
  (void)len;
  push_one(a, v);
  return a->len;
}
i64 rt_arr_push1l(Arr *a, u64 v, i64 len) { return rt_arr_push8l(a, v, len); }
i64 rt_arr_push8d(Arr *a, u64 v, i64 len) {
  a->len = len;
  push_one(a, v);
  return a->len;
}
i64 rt_arr_push1d(Arr *a, u64 v, i64 len) { return rt_arr_push8d(a, v, len); }

void *rt_arr_push_slot(Arr *a) {
  if (a->len == a->cap) rt_arr_grow(a);
  void *p = a->data + a->len * a->esize;
  a->len++;
  return p;
}

u64 rt_arr_pop(Arr *a) {
  if (a->len <= 0) rt_trap("pop from empty array");
  a->len--;
  if (a->esize == 1) return a->data[a->len];
  u64 v;
  __builtin_memcpy(&v, a->data + a->len * a->esize, 8);
  return v;
}

void *rt_arr_pop_slot(Arr *a) {
  if (a->len <= 0) rt_trap("pop from empty array");
  a->len--;
  return a->data + a->len * a->esize;
}

u64 rt_arr_get(Arr *a, i64 i) {
  if ((u64)i >= (u64)a->len) rt_bounds_fail();
  if (a->esize == 1) return a->data[i];
  u64 v;
  __builtin_memcpy(&v, a->data + i * a->esize, 8);
  return v;
}

void rt_arr_set(Arr *a, i64 i, u64 v) {
  if ((u64)i >= (u64)a->len) rt_bounds_fail();
  if (a->esize == 1) a->data[i] = (u8)v;
  else __builtin_memcpy(a->data + i * a->esize, &v, 8);
}

i64 rt_arr_len(Arr *a) { return a->len; }

Str *rt_arr_to_str(Arr *a) { return rt_str_from(a->data, a->len); }

Arr *rt_str_to_arr(Str *s) {
  Arr *a = rt_arr_new(s->len, 1);
  rt_memcpy(a->data, s->bytes, s->len);
  return a;
}

u64 *rt_oob_payload(i64 index, i64 len) {
  u64 *p = (u64 *)rt_alloc(24);
  p[0] = (u64)index;
  p[1] = (u64)len;
  return p;
}

RT_NOINLINE RT_NORETURN void rt_bounds_fail(void) {
  rt_trap_at("index out of bounds", (u64)__builtin_frame_address(0),
             (u64)__builtin_return_address(0) - 1);
}

RT_NOINLINE RT_NORETURN void rt_div_zero(void) {
  rt_trap_at("division by zero", (u64)__builtin_frame_address(0),
             (u64)__builtin_return_address(0) - 1);
}

RT_NORETURN void rt_abort(void) { rt_exit(134); }

/* ---- Text buffers ------------------------------------------------------ */

Arr *rt_buf_new(i64 cap) {
  Arr *a = buf_spare;
  /* A buffer asked for without room is made so: it grows from nothing. */
  if (a && cap > 0 && buf_spare_ok()) {
    buf_spare = 0;
    rt_buf_parked = 0;
    a->len = 0;
    if (a->cap < cap) {
      rt_free(a->data, a->cap);
      a->cap = cap;
      a->data = (u8 *)rt_alloc(cap);
    }
    return a;
  }
  a = (Arr *)rt_alloc(sizeof(Arr));
  a->esize = 1;
  a->unused = BUF_MARK;
  a->cap = cap;
  a->data = (u8 *)rt_alloc(cap);
  return a;
}

void rt_buf_add_bytes(Arr *b, const void *p, i64 n) {
  while (b->len + n > b->cap) rt_arr_grow(b);
  rt_memcpy(b->data + b->len, p, n);
  b->len += n;
}

void rt_buf_add_str(Arr *b, Str *s) { rt_buf_add_bytes(b, s->bytes, s->len); }

void rt_buf_add_cstr(Arr *b, const char *s) { rt_buf_add_bytes(b, s, rt_cstrlen(s)); }

void rt_buf_add_byte(Arr *b, i64 c) { push_one(b, (u64)c); }

/* The decimal digits of v, written straight into the buffer after a sign
 * when neg: counted first (against the powers of ten), so that the room is
 * made once, then two digits at a time from a table of pairs. */
static const char dec_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

static const u64 dec_tens[20] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
                                 10000000ull, 100000000ull, 1000000000ull, 10000000000ull,
                                 100000000000ull, 1000000000000ull, 10000000000000ull,
                                 100000000000000ull, 1000000000000000ull, 10000000000000000ull,
                                 100000000000000000ull, 1000000000000000000ull,
                                 10000000000000000000ull};

static void add_dec(Arr *b, u64 v, int neg) {
  /* floor(log10(v)) from the bit length (1233 / 4096 ~ log10 2), then one
   * comparison to correct it. */
  int n = (int)(((64 - __builtin_clzll(v | 1)) * 1233) >> 12);
  n += v >= dec_tens[n];
  if (n == 0) n = 1;
  i64 need = n + neg;
  while (b->len + need > b->cap) rt_arr_grow(b);
  u8 *p = b->data + b->len + need;
  b->len += need;
  while (v >= 100) {
    u64 q = v / 100;
    u64 r = 2 * (v - q * 100);
    p -= 2;
    p[0] = (u8)dec_pairs[r];
    p[1] = (u8)dec_pairs[r + 1];
    v = q;
  }
  if (v >= 10) {
    p -= 2;
    p[0] = (u8)dec_pairs[2 * v];
    p[1] = (u8)dec_pairs[2 * v + 1];
  } else {
    *--p = (u8)('0' + v);
  }
  if (neg) *--p = '-';
}

void rt_buf_add_int(Arr *b, i64 v) {
  if (v < 0) add_dec(b, 0 - (u64)v, 1);
  else add_dec(b, (u64)v, 0);
}

void rt_buf_add_uint(Arr *b, u64 v) { add_dec(b, v, 0); }

static const struct {
  i64 div;
  i64 digits;
  const char *suffix;
} rt_dur_units[7] = {
    {86400000000000, 0, "d"}, {3600000000000, 0, "h"}, {60000000000, 0, "min"},
    {1000000000, 9, "s"},     {1000000, 6, "ms"},       {1000, 3, "us"},
    {1, 0, "ns"},
};

void rt_buf_add_dur(Arr *b, i64 ns) {
  if (ns == 0) {
    rt_buf_add_cstr(b, "0s");
    return;
  }
  if (ns < 0) {
    rt_buf_add_byte(b, '-');
    if (ns == INT64_MIN) {
      rt_buf_add_cstr(b, "9223372036.854775808s");
      return;
    }
    ns = -ns;
  }
  for (int i = 0; i < 7; i++) {
    i64 d = rt_dur_units[i].div;
    if (d > ns) continue;
    if (rt_dur_units[i].digits == 0 && ns % d != 0) continue;
    add_dec(b, (u64)(ns / d), 0);
    i64 rem = ns % d;
    if (rem) {
      int digits = (int)rt_dur_units[i].digits;
      while (rem % 10 == 0) {
        rem /= 10;
        digits--;
      }
      u8 buf[12];
      for (int k = digits - 1; k >= 0; k--) {
        buf[k] = (u8)('0' + rem % 10);
        rem /= 10;
      }
      rt_buf_add_byte(b, '.');
      rt_buf_add_bytes(b, buf, digits);
    }
    rt_buf_add_cstr(b, rt_dur_units[i].suffix);
    return;
  }
}

void rt_buf_add_char(Arr *b, i64 c) {
  u64 v = (u64)c;
  u8 o[4];
  int n;
  if (v < 0x80) { o[0] = (u8)v; n = 1; }
  else if (v < 0x800) { o[0] = (u8)(0xC0 | v >> 6); o[1] = (u8)(0x80 | (v & 0x3F)); n = 2; }
  else if (v < 0x10000) {
    o[0] = (u8)(0xE0 | v >> 12); o[1] = (u8)(0x80 | ((v >> 6) & 0x3F)); o[2] = (u8)(0x80 | (v & 0x3F)); n = 3;
  } else {
    o[0] = (u8)(0xF0 | v >> 18); o[1] = (u8)(0x80 | ((v >> 12) & 0x3F));
    o[2] = (u8)(0x80 | ((v >> 6) & 0x3F)); o[3] = (u8)(0x80 | (v & 0x3F)); n = 4;
  }
  rt_buf_add_bytes(b, o, n);
}

void rt_buf_add_qchar(Arr *b, i64 c) {
  rt_buf_add_byte(b, '\'');
  rt_buf_add_char(b, c);
  rt_buf_add_byte(b, '\'');
}

void rt_buf_add_qstr(Arr *b, Str *s) {
  rt_buf_add_byte(b, '"');
  for (i64 i = 0; i < s->len; i++) {
    u8 c = s->bytes[i];
    if (c == '"') rt_buf_add_bytes(b, "\\\"", 2);
    else if (c == '\\') rt_buf_add_bytes(b, "\\\\", 2);
    else if (c == '\n') rt_buf_add_bytes(b, "\\n", 2);
    else if (c == '\t') rt_buf_add_bytes(b, "\\t", 2);
    else rt_buf_add_byte(b, c);
  }
  rt_buf_add_byte(b, '"');
}

void rt_buf_add_bool(Arr *b, i64 v) { rt_buf_add_cstr(b, v ? "true" : "false"); }

void rt_buf_add_enum(Arr *b, u64 v, const u64 *names) {
  if (v < names[0]) rt_buf_add_str(b, (Str *)names[v + 1]);
  else rt_buf_add_int(b, (i64)v);
}
