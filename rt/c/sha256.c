/* SHA-256 (FIPS 180-4) over the bytes of a string, on runtime arrays. */
#include "rt.h"

/* Entry t is added in round t of sha_block, so the order of the table matters. */
static const u32 SHA_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

/* n must lie in 1 to 31: at 0 the left shift would be by 32, which C leaves undefined. */
static u32 ror(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

/* Folds the 64 bytes at off into state, whose eight words sit in 64-bit slots. The caller must
   ensure that off + 64 stays within msg. */
void sha_block(Arr **state, Arr **msg, i64 off) {
  u64 *h = (u64 *)(*state)->data;
  const u8 *p = (*msg)->data + off;
  u32 w[64];
  /* Words are read big-endian on any host: bytes 61 62 63 80 give 0x61626380. */
  for (int t = 0; t < 16; t++)
    w[t] = (u32)p[4 * t] << 24 | (u32)p[4 * t + 1] << 16 | (u32)p[4 * t + 2] << 8 | p[4 * t + 3];
  for (int t = 16; t < 64; t++) {
    u32 s0 = ror(w[t - 15], 7) ^ ror(w[t - 15], 18) ^ (w[t - 15] >> 3);
    u32 s1 = ror(w[t - 2], 17) ^ ror(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = s1 + w[t - 7] + s0 + w[t - 16];
  }
  u32 a = (u32)h[0], b = (u32)h[1], c = (u32)h[2], d = (u32)h[3];
  u32 e = (u32)h[4], f = (u32)h[5], g = (u32)h[6], hh = (u32)h[7];
  for (int t = 0; t < 64; t++) {
    u32 t1 = hh + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + SHA_K[t] + w[t];
    u32 t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    /* Shifting from hh down reads each old value before it is overwritten; e needs d before d
       takes c. */
    hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
  }
  /* The slots are 64 bits wide, so the cast drops the carry and keeps the sums modulo 2^32. */
  h[0] = (u32)(h[0] + a); h[1] = (u32)(h[1] + b); h[2] = (u32)(h[2] + c); h[3] = (u32)(h[3] + d);
  h[4] = (u32)(h[4] + e); h[5] = (u32)(h[5] + f); h[6] = (u32)(h[6] + g); h[7] = (u32)(h[7] + hh);
}

Arr *sha_state(Str *s) {
  Arr *m = rt_str_to_arr(s);
  /* Padding ends on a 64-byte boundary: 3 bytes of input take 0x80, 52 zeros and 8 length bytes,
     making one block, while 56 bytes spill into a second. */
  rt_arr_push1(m, 0x80);
  while (m->len % 64 != 56) rt_arr_push1(m, 0);
  /* Taken from s, since m->len already counts padding. */
  u64 bits = (u64)s->len * 8;
  for (int i = 7; i >= 0; i--) rt_arr_push1(m, (bits >> (8 * i)) & 0xff);
  static const u32 init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Arr *st = rt_arr_new(8, 8);
  for (int i = 0; i < 8; i++) ((u64 *)st->data)[i] = init[i];
  for (i64 off = 0; off < m->len; off += 64) sha_block(&st, &m, off);
  rt_arr_free(m);
  return st;
}

Str *sha256_hex(Str *s) {
  Arr *st = sha_state(s);
  Str *out = rt_str_new(64);
  u8 *o = (u8 *)out->bytes;
  for (int i = 0; i < 8; i++) {
    u32 v = (u32)((u64 *)st->data)[i];
    /* The highest nibble comes first: k = 0 shifts by 28, k = 7 by 0. */
    for (int k = 0; k < 8; k++) o[8 * i + k] = (u8)"0123456789abcdef"[(v >> (28 - 4 * k)) & 15];
  }
  rt_arr_free(st);
  return out;
}
