/* 128-bit integers: the routines that compiled code calls for every
 * operation on an i128 or u128 (declared for it in rt/wide.kv).
 *
 * A 128-bit value is one word:
 *   - odd: (v << 1) | 1, the small value v with -2^62 <= v < 2^62;
 *   - even, not 0: a counted object {count, size 15, low, high} whose
 *     value word points at `low`, released with rt_str_release;
 *   - 0: the default value of a variable, read as zero everywhere.
 * A word holds the value's 128 bits; whether they are read as signed or
 * unsigned is the operation's mode (bit 0: signed). Bit 1 of the mode
 * asks for the checked form: an arithmetic result that does not fit the
 * type is the word 0, which no result otherwise is (zero is the word 1).
 *
 * The C library's 128-bit helpers (division, float conversion, checked
 * multiplication) are not linked into the runtime: those are written out
 * here with 64-bit operations. */
#include "rt.h"

typedef unsigned __int128 wu;
typedef __int128 ws;

#define W_SMALL_MIN (-((ws)1 << 62))
#define W_SMALL_END ((ws)1 << 62)
#define W_SMAX ((wu)-1 >> 1)
#define W_SMIN_BITS (W_SMAX + 1)

static wu w_bits(u64 w) {
  if (w == 0) return 0;
  if (w & 1) return (wu)(ws)((i64)w >> 1);
  const u64 *p = (const u64 *)w;
  return ((wu)p[1] << 64) | p[0];
}

static u64 w_word(wu v) {
  ws s = (ws)v;
  if (s >= W_SMALL_MIN && s < W_SMALL_END) return ((u64)(i64)s << 1) | 1;
  u64 *p = (u64 *)rt_alloc(32);
  p[0] = 1;  /* count */
  p[1] = 15; /* size: the block is size + 17 bytes */
  p[2] = (u64)v;
  p[3] = (u64)(v >> 64);
  return (u64)(p + 2);
}

static int w_neg(wu v) { return (ws)v < 0; }

/* n / d and n % d, unsigned, for d != 0: bit by bit unless both fit 64 bits. */
static wu w_udivmod(wu n, wu d, wu *rem) {
  if ((n >> 64) == 0 && (d >> 64) == 0) {
    *rem = (u64)n % (u64)d;
    return (u64)n / (u64)d;
  }
  wu q = 0, r = 0;
  for (int i = 127; i >= 0; i--) {
    int top = (int)(r >> 127);
    r = (r << 1) | ((n >> i) & 1);
    if (top || r >= d) {
      r -= d;
      q |= (wu)1 << i;
    }
  }
  *rem = r;
  return q;
}

/* The product of two unsigned values; *over is set when it needs more
 * than 128 bits. */
static wu w_umul(wu a, wu b, int *over) {
  u64 ah = (u64)(a >> 64), bh = (u64)(b >> 64);
  u64 al = (u64)a, bl = (u64)b;
  *over = 0;
  if (ah != 0 && bh != 0) *over = 1;
  wu cross = (wu)ah * bl + (wu)al * bh; /* at most one term is non-zero, or over is set */
  if ((cross >> 64) != 0) *over = 1;
  wu low = (wu)al * bl;
  wu hi = (low >> 64) + (u64)cross;
  if ((hi >> 64) != 0) *over = 1;
  return (hi << 64) | (u64)low;
}

static wu w_abs(wu v) { return w_neg(v) ? (wu)0 - v : v; }

u64 __rt_w_make(u64 low, u64 high) { return w_word(((wu)high << 64) | low); }

u64 __rt_w_from(i64 v, i64 sgn) { return w_word(sgn ? (wu)(ws)v : (wu)(u64)v); }

u64 __rt_w_add(u64 a, u64 b, i64 mode) {
  wu x = w_bits(a), y = w_bits(b), r = x + y;
  int over = (mode & 1) ? (w_neg(x) == w_neg(y) && w_neg(r) != w_neg(x)) : r < x;
  return over && (mode & 2) ? 0 : w_word(r);
}

u64 __rt_w_sub(u64 a, u64 b, i64 mode) {
  wu x = w_bits(a), y = w_bits(b), r = x - y;
  int over = (mode & 1) ? (w_neg(x) != w_neg(y) && w_neg(r) != w_neg(x)) : y > x;
  return over && (mode & 2) ? 0 : w_word(r);
}

u64 __rt_w_mul(u64 a, u64 b, i64 mode) {
  wu x = w_bits(a), y = w_bits(b);
  int over;
  wu r;
  if (mode & 1) {
    wu m = w_umul(w_abs(x), w_abs(y), &over);
    int negative = w_neg(x) != w_neg(y) && m != 0;
    if (m > (negative ? W_SMIN_BITS : W_SMAX)) over = 1;
    r = negative ? (wu)0 - m : m;
  } else {
    r = w_umul(x, y, &over);
  }
  return over && (mode & 2) ? 0 : w_word(r);
}

/* The quotient (rem 0) or the remainder (rem 1). A zero divisor gives 0,
 * which compiled code never asks for: it tests the divisor first. */
u64 __rt_w_div(u64 a, u64 b, i64 mode, i64 rem) {
  wu x = w_bits(a), y = w_bits(b), q, r;
  if (y == 0) return 0;
  if (!(mode & 1)) {
    q = w_udivmod(x, y, &r);
    return w_word(rem ? r : q);
  }
  /* MIN / -1 overflows; MIN % -1 is 0. */
  if (x == W_SMIN_BITS && y == (wu)-1) return rem ? 1 : (mode & 2) ? 0 : w_word(x);
  q = w_udivmod(w_abs(x), w_abs(y), &r);
  if (w_neg(x) != w_neg(y)) q = (wu)0 - q;
  if (w_neg(x)) r = (wu)0 - r;
  return w_word(rem ? r : q);
}

u64 __rt_w_wrap(u64 a, u64 b, i64 which) {
  wu x = w_bits(a), y = w_bits(b);
  return w_word(which == 0 ? x + y : which == 1 ? x - y : x * y);
}

u64 __rt_w_bits(u64 a, u64 b, i64 which) {
  wu x = w_bits(a), y = w_bits(b);
  return w_word(which == 0 ? (x & y) : which == 1 ? (x | y) : (x ^ y));
}

/* Shift counts are taken modulo 128, as the machine takes a word's. */
u64 __rt_w_shl(u64 a, i64 n) { return w_word(w_bits(a) << (n & 127)); }

u64 __rt_w_shr(u64 a, i64 n, i64 mode) {
  wu x = w_bits(a);
  return w_word((mode & 1) ? (wu)((ws)x >> (n & 127)) : x >> (n & 127));
}

i64 __rt_w_eq(u64 a, u64 b) { return w_bits(a) == w_bits(b); }

i64 __rt_w_cmp(u64 a, u64 b, i64 mode) {
  wu x = w_bits(a), y = w_bits(b);
  if (mode & 1) return (ws)x < (ws)y ? -1 : (ws)x > (ws)y;
  return x < y ? -1 : x > y;
}

u64 __rt_w_not(u64 v) { return w_word(~w_bits(v)); }

/* The negation; the word 0 when it does not fit (the smallest i128, or a
 * u128 other than zero), for compiled code to trap or fail on. */
u64 __rt_w_neg(u64 v, i64 sgn) {
  wu x = w_bits(v);
  if (sgn ? x == W_SMIN_BITS : x != 0) return 0;
  return w_word((wu)0 - x);
}

/* Whether v, read with the source's signedness, lies in the range of the
 * integer type of `bytes` bytes and the target's signedness. */
i64 __rt_w_fits(u64 v, i64 bytes, i64 tsgn, i64 ssgn) {
  wu x = w_bits(v);
  int negative = ssgn && w_neg(x);
  int bits = (int)bytes * 8;
  if (negative) {
    if (!tsgn) return 0;
    wu least = (wu)0 - ((wu)1 << (bits - 1)); /* -2^(bits-1) */
    return (ws)x >= (ws)least;
  }
  wu most = tsgn ? ((wu)1 << (bits - 1)) - 1 : bits >= 128 ? (wu)-1 : ((wu)1 << bits) - 1;
  return x <= most;
}

/* Between i128 and u128 the bits stay: the word is the same value. */
u64 __rt_w_conv(u64 v, i64 tsgn) {
  (void)tsgn;
  return v == 0 ? 1 : rt_str_retain(v);
}

/* The value as a word of a narrower integer type. A target mode below 0
 * keeps the low bits (-1 unsigned, -2 signed); otherwise a value outside
 * the target's range is clamped to it, so that a test of the result
 * (bool, char, enum) never takes a far value for a near one. */
i64 __rt_w_to(u64 v, i64 bytes, i64 tmode, i64 ssgn) {
  wu x = w_bits(v);
  int bits = (int)bytes * 8;
  int tsgn = tmode < 0 ? (int)(-1 - tmode) : (int)tmode;
  if (tmode >= 0 && !__rt_w_fits(v, bytes, tsgn, ssgn)) {
    int below = ssgn && w_neg(x);
    if (below) return tsgn ? (i64)((u64)-1 << (bits - 1)) : 0;
    return tsgn ? (i64)(((u64)1 << (bits - 1)) - 1) : bits >= 64 ? -1 : (i64)(((u64)1 << bits) - 1);
  }
  u64 low = (u64)x;
  if (bits >= 64) return (i64)low;
  u64 mask = ((u64)1 << bits) - 1;
  low &= mask;
  if (tsgn && (low >> (bits - 1))) low |= ~mask;
  return (i64)low;
}

/* A float (its bits) as a 128-bit value: toward zero, NaN as 0, values
 * beyond the type's range clamped to it. */
u64 __rt_w_from_f64(u64 fbits, i64 tsgn) {
  int negative = (int)(fbits >> 63);
  int e = (int)((fbits >> 52) & 0x7FF);
  u64 frac = fbits & (((u64)1 << 52) - 1);
  if (e == 0x7FF && frac != 0) return 1;
  if (e < 1023) return 1; /* |f| < 1 */
  if (negative && !tsgn) return 1;
  int exp = e - 1023; /* f = 1.frac * 2^exp */
  int limit = tsgn ? 127 : 128;
  if (exp >= limit) {
    if (!tsgn) return w_word((wu)-1);
    return w_word(negative ? W_SMIN_BITS : W_SMAX);
  }
  wu m = ((u64)1 << 52) | frac;
  m = exp >= 52 ? m << (exp - 52) : m >> (52 - exp);
  return w_word(negative ? (wu)0 - m : m);
}

/* The value, read with the source's signedness, as the nearest double (its bits). */
u64 __rt_w_to_f64(u64 v, i64 ssgn) {
  wu x = w_bits(v);
  int negative = ssgn && w_neg(x);
  wu m = negative ? (wu)0 - x : x;
  double d;
  if ((m >> 64) == 0) {
    d = (double)(u64)m;
  } else {
    /* The top 64 bits, with a sticky bit for those below, round once. */
    int shift = 64 - __builtin_clzll((u64)(m >> 64));
    u64 top = (u64)(m >> shift) | ((m & (((wu)1 << shift) - 1)) != 0);
    d = (double)top;
    while (shift-- > 0) d *= 2.0;
  }
  if (negative) d = -d;
  u64 out;
  rt_memcpy(&out, &d, 8);
  return out;
}

/* The value's decimal text appended to the text buffer held at *b. */
static void w_add_text(Arr **b, u64 v, int sgn) {
  wu x = w_bits(v);
  if (sgn && w_neg(x)) {
    rt_buf_add_byte(*b, '-');
    x = (wu)0 - x;
  }
  u8 buf[40];
  int n = 0;
  do {
    wu r;
    x = w_udivmod(x, 10, &r);
    buf[39 - n++] = (u8)('0' + (int)r);
  } while (x != 0);
  rt_buf_add_bytes(*b, buf + 40 - n, n);
}

void __rt_w_add_i(Arr **b, u64 v) { w_add_text(b, v, 1); }

void __rt_w_add_u(Arr **b, u64 v) { w_add_text(b, v, 0); }

/* The hash of a 128-bit value or of an optional one (none, the word 0,
 * hashes as zero does): equal values hash alike whatever their form. */
u64 __rt_w_hash(u64 v) {
  wu x = w_bits(v);
  return rt_hash_mix(rt_hash_int((u64)x), (u64)(x >> 64));
}

/* Equality of two optional values: none is the word 0, and a present
 * zero is never 0 there. */
i64 __rt_w_eq_opt(u64 a, u64 b) {
  if (a == 0 || b == 0) return a == b;
  return w_bits(a) == w_bits(b);
}
