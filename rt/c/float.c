/* Float text: the shortest decimal that reads back to the same value
 * (Schubfach with 128-bit powers of ten), in plain or scientific form. */
#include "rt.h"

/* The entry points at the end hand raw bits to __rt_add_float, which splits them into c * 2^q and
   writes NaN, infinities and zeros itself. For the rest, __rt_shortest scales the value and the
   halfway points to its neighbours by one table power, through __rt_rto, and picks a decimal
   between them. The table holds pairs, high word first, from 10^-292 up to 10^324. */
static const u64 __RT_POW10[1234] = {
#include "pow10.inc"
};

u64 __rt_rto(u64 g1, u64 g0, u64 cp) {
  unsigned __int128 x = (unsigned __int128)g0 * cp;
  unsigned __int128 y = (unsigned __int128)g1 * cp;
  u64 ylo = (u64)y, xhi = (u64)(x >> 64);
  u64 z = ylo + xhi;
  u64 carry = z < ylo;
  u64 vb = (u64)(y >> 64) + carry;
  /* The lowest bit records a dropped remainder, so an inexact product cannot pass for a tie. */
  return vb | (z > 1);
}

u64 __rt_shortest(u64 c, i64 q, i64 closer, i64 *exp10) {
  i64 k = closer ? (q * 1262611 - 524031) >> 22 : (q * 1262611) >> 22;
  i64 h = q + ((-k * 1741647) >> 19) + 1;
  u64 g1 = __RT_POW10[2 * (292 - k)], g0 = __RT_POW10[2 * (292 - k) + 1];
  u64 cbl = 4 * c - 2 + (closer ? 1 : 0), cb = 4 * c, cbr = 4 * c + 2;
  u64 vbl = __rt_rto(g1, g0, cbl << h);
  u64 vb = __rt_rto(g1, g0, cb << h);
  u64 vbr = __rt_rto(g1, g0, cbr << h);
  /* An odd c excludes both ends, since a halfway decimal reads back to the even neighbour. */
  u64 lower = vbl + (c & 1), upper = vbr - (c & 1);
  u64 s = vb >> 2;
  if (s >= 10) {
    u64 sp = s / 10;
    int up = lower <= 40 * sp, wp = 40 * sp + 40 <= upper;
    /* Exactly one multiple of ten fits, so one digit fewer is enough. */
    if (up != wp) {
      *exp10 = k + 1;
      return sp + (wp ? 1 : 0);
    }
  }
  int u = lower <= 4 * s, w = 4 * s + 4 <= upper;
  *exp10 = k;
  if (u != w) return s + (w ? 1 : 0);
  u64 mid = 4 * s + 2;
  /* Nearest wins, ties to even: for c = 1, q = -1074, vb is 19 and s is 4, so 19 > 18 gives 5,
     with k = -324. */
  return s + ((vb > mid || (vb == mid && (s & 1))) ? 1 : 0);
}

static void __rt_add_lit(Arr **buf, const char *s) { rt_buf_add_cstr(*buf, s); }

static void __rt_special(Arr **buf, int nan, int neg) {
  __rt_add_lit(buf, nan ? "NaN" : neg ? "-inf" : "inf");
}

static void __rt_add_float(Arr **buf, u64 bits, int f32) {
  u64 c, F;
  i64 q, E, P;
  int neg, closer;
  if (!f32) {
    E = (i64)((bits >> 52) & 2047);
    F = bits & ((1ull << 52) - 1);
    neg = (int)(bits >> 63);
    if (E == 2047) { __rt_special(buf, F != 0, neg); return; }
    if (E == 0) { c = F; q = -1074; closer = 0; }
    else { c = F + (1ull << 52); q = E - 1075; closer = F == 0 && E > 1; }
    P = 15;
  } else {
    u32 b = (u32)bits;
    E = (b >> 23) & 255;
    F = b & ((1u << 23) - 1);
    neg = (int)(b >> 31);
    if (E == 255) { __rt_special(buf, F != 0, neg); return; }
    if (E == 0) { c = F; q = -149; closer = 0; }
    else { c = F + (1ull << 23); q = E - 150; closer = F == 0 && E > 1; }
    P = 7;
  }
  if (neg) rt_buf_add_byte(*buf, '-');
  /* The sign is already out, so negative zero gives "-0.0"; the zero-stripping loop below would
     never end on 0. */
  if (c == 0) { __rt_add_lit(buf, "0.0"); return; }
  i64 e;
  u64 d = __rt_shortest(c, q, closer, &e);
  while (d % 10 == 0) { d /= 10; e++; }
  char dig[20];
  int n = 0;
  char tmp[20];
  do { tmp[n++] = (char)('0' + d % 10); d /= 10; } while (d);
  for (int i = 0; i < n; i++) dig[i] = tmp[n - 1 - i];
  /* The point falls after p digits: 1234 with e = -2 gives p = 2, "12.34". */
  i64 p = n + e, v = p - 1;
  Arr *b = *buf;
  if (v >= -5 && v < P) {
    if (v >= 0) {
      for (i64 i = 0; i < p; i++) rt_buf_add_byte(b, i < n ? dig[i] : '0');
      rt_buf_add_byte(b, '.');
      if (p >= n) rt_buf_add_byte(b, '0');
      else rt_buf_add_bytes(b, dig + p, n - p);
    } else {
      rt_buf_add_bytes(b, "0.", 2);
      for (i64 i = 0; i < -p; i++) rt_buf_add_byte(b, '0');
      rt_buf_add_bytes(b, dig, n);
    }
    return;
  }
  rt_buf_add_byte(b, dig[0]);
  rt_buf_add_byte(b, '.');
  if (n == 1) rt_buf_add_byte(b, '0');
  else rt_buf_add_bytes(b, dig + 1, n - 1);
  rt_buf_add_byte(b, 'e');
  if (v < 0) rt_buf_add_byte(b, '-');
  rt_buf_add_uint(b, (u64)(v < 0 ? -v : v));
}

void __rt_add_f64(Arr **buf, u64 bits) { __rt_add_float(buf, bits, 0); }
void __rt_add_f32(Arr **buf, u64 bits) { __rt_add_float(buf, bits, 1); }

void rt_buf_add_f64(Arr *buf, u64 bits) { __rt_add_f64(&buf, bits); }
void rt_buf_add_f32(Arr *buf, u64 bits) { __rt_add_f32(&buf, bits); }
