/* Strings: immutable, reference-counted byte strings, slices into a plain
 * parent, and frame parts that live for one statement. */
#include "rt.h"

RtEmptyStr rt_empty_str = {-1, 16, 0, rt_empty_str.text, {0}};

static int threads_on(void) { return __atomic_load_n(&rt_threaded, __ATOMIC_RELAXED) != 0; }

Str *rt_str_new(i64 n) {
  /* Before the header is added: a negative length would ask for too few
   * bytes and the header would be written past them. */
  if ((u64)n >> 40) rt_trap("invalid string length (negative, or too large)");
  u8 *b = (u8 *)rt_alloc(n + 33);
  Str *s = (Str *)(b + 16);
  STR_COUNT(s) = 1;
  STR_SIZE(s) = n + 16;
  s->len = n;
  s->bytes = (const u8 *)s + 16;
  return s;
}

Str *rt_str_from(const void *p, i64 n) {
  if (n <= 0) return RT_EMPTY;
  Str *s = rt_str_new(n);
  rt_memcpy((u8 *)s->bytes, p, n);
  return s;
}

Str *rt_cstr_to_str(const char *c) {
  if (!c) return RT_EMPTY;
  return rt_str_from(c, rt_cstrlen(c));
}

Str *rt_cstrn_to_str(const char *c, i64 limit) {
  i64 n = 0;
  while (n < limit && c[n]) n++;
  return rt_str_from(c, n);
}

Str *rt_str_concat(Str *a, Str *b) {
  Str *s = rt_str_new(a->len + b->len);
  rt_memcpy((u8 *)s->bytes, a->bytes, a->len);
  rt_memcpy((u8 *)s->bytes + a->len, b->bytes, b->len);
  return s;
}

/* Three or four strings joined, made at their joined length at once: an
 * interpolation whose parts are all strings comes here. Joined to nothing,
 * the shared empty string. */
static u8 *put_bytes(u8 *o, const Str *s) {
  rt_memcpy(o, s->bytes, s->len);
  return o + s->len;
}

Str *rt_str_concat3(Str *a, Str *b, Str *c) {
  const i64 n = a->len + b->len + c->len;
  if (n <= 0) return RT_EMPTY;
  Str *s = rt_str_new(n);
  put_bytes(put_bytes(put_bytes((u8 *)s->bytes, a), b), c);
  return s;
}

Str *rt_str_concat4(Str *a, Str *b, Str *c, Str *d) {
  const i64 n = a->len + b->len + c->len + d->len;
  if (n <= 0) return RT_EMPTY;
  Str *s = rt_str_new(n);
  put_bytes(put_bytes(put_bytes(put_bytes((u8 *)s->bytes, a), b), c), d);
  return s;
}

Str *rt_char_str(i64 c) {
  u8 b = (u8)c;
  Str *s = rt_str_new(1);
  *(u8 *)s->bytes = b;
  return s;
}

static int utf8_encode(u8 *o, u64 c) {
  if (c < 0x80) { o[0] = (u8)c; return 1; }
  if (c < 0x800) { o[0] = (u8)(0xC0 | c >> 6); o[1] = (u8)(0x80 | (c & 0x3F)); return 2; }
  if (c < 0x10000) {
    o[0] = (u8)(0xE0 | c >> 12); o[1] = (u8)(0x80 | ((c >> 6) & 0x3F)); o[2] = (u8)(0x80 | (c & 0x3F));
    return 3;
  }
  o[0] = (u8)(0xF0 | c >> 18); o[1] = (u8)(0x80 | ((c >> 12) & 0x3F));
  o[2] = (u8)(0x80 | ((c >> 6) & 0x3F)); o[3] = (u8)(0x80 | (c & 0x3F));
  return 4;
}

Str *rt_char_utf8(i64 c) {
  if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  u8 o[4];
  int n = utf8_encode(o, (u64)c);
  return rt_str_from(o, n);
}

/* Decimal digits of v, written backwards from the end of buf. */
static int dec_digits(u8 *end, u64 v) {
  int n = 0;
  do {
    *--end = (u8)('0' + v % 10);
    v /= 10;
    n++;
  } while (v);
  return n;
}

Str *rt_itos(i64 v) {
  u8 buf[24];
  u64 m = v < 0 ? 0 - (u64)v : (u64)v;
  int n = dec_digits(buf + 24, m);
  if (v < 0) buf[24 - ++n] = '-';
  return rt_str_from(buf + 24 - n, n);
}

Str *rt_utos(u64 v) {
  u8 buf[24];
  int n = dec_digits(buf + 24, v);
  return rt_str_from(buf + 24 - n, n);
}

void *rt_box_new(i64 n) {
  if ((u64)n >> 40) rt_trap("invalid box size (negative, or too large)");
  u8 *b = (u8 *)rt_alloc(n + 17);
  ((i64 *)b)[0] = 1;
  ((i64 *)b)[1] = n;
  return b + 16;
}

/* ---- Sharing ------------------------------------------------------------ */

Str *rt_str_slice(Str *s, i64 start, i64 n) {
  if (n == s->len) return (Str *)rt_str_retain((u64)s);
  const u8 *p = s->bytes + start;
  Str *parent = STR_PLAIN(s) ? s : s->parent;
  if (n < 16) return rt_str_from(p, n);
  u8 *b = (u8 *)rt_alloc(64);
  Str *sl = (Str *)(b + 16);
  STR_COUNT(sl) = 1;
  STR_SIZE(sl) = -(i64)(u64)&rt_slice_drop;
  sl->len = n;
  sl->bytes = p;
  sl->parent = (Str *)rt_str_retain((u64)parent);
  sl->cache = 0;
  return sl;
}

u64 rt_str_retain(u64 v) {
  if (v == 0 || (v & 1)) return v;
  Str *s = (Str *)v;
  /* Read as an atomic: other threads may be changing the count. */
  i64 c = __atomic_load_n(&STR_COUNT(s), __ATOMIC_RELAXED);
  if (c >= 0) {
    if (threads_on()) __atomic_fetch_add(&STR_COUNT(s), 1, __ATOMIC_RELAXED);
    else STR_COUNT(s) = c + 1;
    return v;
  }
  if (c == -1) return v;
  /* A frame part: give the caller a string of its own. */
  Str *parent = s->parent;
  return (u64)rt_str_slice(parent, (i64)(s->bytes - parent->bytes), s->len);
}

static void str_finish(Str *s) {
  i64 size = STR_SIZE(s);
  if (size >= 0) rt_free((u8 *)s - 16, size + 17);
  else rt_kcall1((u64)-size, (u64)s);
}

void rt_str_release(u64 v) {
  if (v == 0 || (v & 1)) return;
  Str *s = (Str *)v;
  i64 c = __atomic_load_n(&STR_COUNT(s), __ATOMIC_RELAXED);
  if (c > 0) {
    i64 was;
    if (threads_on()) was = __atomic_fetch_sub(&STR_COUNT(s), 1, __ATOMIC_ACQ_REL);
    else {
      was = c;
      STR_COUNT(s) = c - 1;
    }
    if (was == 1) str_finish(s);
    return;
  }
  if (c == -2 || c == -3) rt_part_end(s);
}

void rt_slice_drop(Str *s) {
  rt_str_release((u64)s->parent);
  rt_str_release((u64)s->cache);
  rt_free((u8 *)s - 16, 64);
}

Str *rt_str_detach(Str *s) {
  if (STR_PLAIN(s)) return (Str *)rt_str_retain((u64)s);
  return rt_str_from(s->bytes, s->len);
}

/* ---- Reading and comparing ------------------------------------------- */

i64 rt_str_len(Str *s) { return s->len; }

i64 rt_str_index(Str *s, i64 i) {
  if ((u64)i >= (u64)s->len) rt_trap("index out of bounds");
  return s->bytes[i];
}

static u64 load8(const u8 *p) {
  u64 w;
  __builtin_memcpy(&w, p, 8);
  return w;
}

static u32 load4(const u8 *p) {
  u32 w;
  __builtin_memcpy(&w, p, 4);
  return w;
}

/* Eight bytes at a time, the last eight (overlapping those before) last;
 * below eight, two overlapping words of four, or for one to three the
 * first, middle and last bytes (together every byte) without a loop:
 * short keys are the common case. */
i64 rt_mem_eq(const void *a, const void *b, i64 n) {
  const u8 *x = (const u8 *)a, *y = (const u8 *)b;
  if (n >= 8) {
    const u8 *xl = x + n - 8, *yl = y + n - 8;
    for (; x < xl; x += 8, y += 8)
      if (load8(x) != load8(y)) return 0;
    return load8(xl) == load8(yl);
  }
  if (n >= 4) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
  if (n <= 0) return 1;
  const i64 m = n >> 1;
  return ((x[0] ^ y[0]) | (x[m] ^ y[m]) | (x[n - 1] ^ y[n - 1])) == 0;
}

/* Whether p's bytes stand in s at byte index i; every index answers (one
 * outside s, or too near its end, gives 0). */
i64 rt_str_holds_at(Str *s, i64 i, Str *p) {
  if (i < 0 || i > s->len || p->len > s->len - i) return 0;
  return rt_mem_eq(s->bytes + i, p->bytes, p->len);
}

i64 rt_str_eq(Str *a, Str *b) {
  if (a == b) return 1;
  if (a->len != b->len) return 0;
  if (a->bytes == b->bytes) return 1;
  return rt_mem_eq(a->bytes, b->bytes, a->len);
}

i64 rt_str_eq0(Str *a, Str *b) {
  if (a == b) return 1;
  if (!a || !b) return 0;
  return rt_str_eq(a, b);
}

i64 rt_str_cmp(Str *a, Str *b) {
  i64 n = a->len < b->len ? a->len : b->len;
  for (i64 i = 0; i < n; i++)
    if (a->bytes[i] != b->bytes[i]) return (i64)a->bytes[i] - (i64)b->bytes[i];
  if (a->len <= b->len) return a->len - b->len;
  return 1;
}

i64 rt_eq_int(i64 a, i64 b) { return a == b; }

u64 rt_hash_int(u64 x) { return x * 0x9E3779B97F4A7C15ull; }

u64 rt_hash_mix(u64 h, u64 x) { return (((h << 5) | (h >> 59)) ^ x) * 0x9E3779B97F4A7C15ull; }

u64 rt_mem_hash(const void *p, i64 n) {
  const u8 *b = (const u8 *)p;
  u64 h = 0xCBF29CE484222325ull;
  for (i64 i = 0; i < n; i++) {
    h ^= b[i];
    h *= 0x100000001B3ull;
  }
  return rt_hash_int(h ^ (u64)n);
}

u64 rt_str_hash(Str *s) { return s ? rt_mem_hash(s->bytes, s->len) : 7; }

i64 rt_parse_int(Str *s) {
  i64 i = 0, neg = 0;
  u64 v = 0;
  if (s->len > 0 && s->bytes[0] == '-') {
    neg = 1;
    i = 1;
  }
  for (; i < s->len && s->bytes[i] >= '0' && s->bytes[i] <= '9'; i++) v = v * 10 + (s->bytes[i] - '0');
  return neg ? (i64)(0 - v) : (i64)v;
}

/* ---- Cutting ----------------------------------------------------------- */

Str *rt_substr(Str *s, i64 start, i64 n) {
  if (start < 0) start = 0;
  if (start > s->len) start = s->len;
  if (n > s->len - start) n = s->len - start;
  if (n <= 0) return RT_EMPTY;
  return rt_str_slice(s, start, n);
}

static void part_check(Str *s, i64 a, i64 b) {
  if ((u64)b > (u64)s->len || (u64)a > (u64)b) rt_bounds_fail();
  if ((a < s->len && (s->bytes[a] & 0xC0) == 0x80) || (b < s->len && (s->bytes[b] & 0xC0) == 0x80))
    rt_trap("a string part starts or ends inside a character (s[a..b]: at its first bytes)");
}

Str *rt_str_part(Str *s, i64 a, i64 b) {
  part_check(s, a, b);
  if (b == a) return RT_EMPTY;
  return rt_str_slice(s, a, b - a);
}

Str *rt_str_part_in(i64 *w, Str *s, i64 a, i64 b, i64 keep) {
  part_check(s, a, b);
  Str *parent = STR_PLAIN(s) ? s : s->parent;
  w[0] = keep ? -2 : -3;
  w[1] = 0;
  w[2] = b - a;
  w[3] = (i64)(s->bytes + a);
  w[4] = (i64)parent;
  w[5] = 0;
  if (keep) rt_str_retain((u64)parent);
  return (Str *)&w[2];
}

void rt_part_end(Str *p) {
  if (STR_COUNT(p) == -3 && !p->cache) return;
  if (STR_COUNT(p) == -2) rt_str_release((u64)p->parent);
  rt_str_release((u64)p->cache);
  p->parent = 0;
  p->cache = 0;
}

/* The NUL-ended C string of a path, a variable's name or a program's
 * argument that goes to the system, or 0 when the string holds a NUL byte:
 * the system would read only the part before it, so a name that a check
 * saw whole ("a.kv\0.txt") would reach another object ("a.kv"). */
const char *rt_path_c(Str *s) {
  for (i64 i = 0; i < s->len; i++)
    if (s->bytes[i] == 0) return 0;
  return rt_str_c(s);
}

const char *rt_str_c(Str *s) {
  if (s->bytes[s->len] == 0) return (const char *)s->bytes;
  Str *c = __atomic_load_n(&s->cache, __ATOMIC_ACQUIRE);
  if (c) return (const char *)c->bytes;
  Str *copy = rt_str_new(s->len);
  rt_memcpy((u8 *)copy->bytes, s->bytes, s->len);
  Str *expected = 0;
  if (__atomic_compare_exchange_n(&s->cache, &expected, copy, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    return (const char *)copy->bytes;
  rt_str_release((u64)copy);
  return (const char *)expected->bytes;
}
