// Signed 64-bit division and remainder by a constant turned into a
// multiplication by a magic number (the high word of the 128-bit product),
// a shift and a sign fix-up: the method of division by invariant integers,
// with the magic search of Hacker's Delight.
#include "ir/opt.h"

namespace kvc {

void div_magic(int64_t d, int64_t pair[2]) {
  if (d <= 0) kir_out_of_bounds("divisor", d, 0);
  const uint64_t ud = static_cast<uint64_t>(d);
  const uint64_t t = uint64_t{1} << 63;
  uint64_t anc = t - 1 - t % ud;
  int64_t p = 63;
  uint64_t q1 = t / anc, r1 = t - q1 * anc;
  uint64_t q2 = t / ud, r2 = t - q2 * ud;
  uint64_t delta = 0;
  do {
    p++;
    q1 *= 2;
    r1 *= 2;
    if (r1 >= anc) {
      q1++;
      r1 -= anc;
    }
    q2 *= 2;
    r2 *= 2;
    if (r2 >= ud) {
      q2++;
      r2 -= ud;
    }
    delta = ud - r2;
  } while (q1 < delta || (q1 == delta && r1 == 0));
  pair[0] = static_cast<int64_t>(q2 + 1);
  pair[1] = p - 64;
}

void div_consts(Kir& k, FuncId fn) {
  int64_t blocks = k.fn_blocks.at(fn);
  int32_t nb = list_len(k, blocks);
  for (int32_t bi = 0; bi < nb; bi++) {
    int32_t b = list_at(k, blocks, bi);
    check_block(k, b);
    int32_t prev = -1;
    for (int32_t v = k.blk_first[b]; v >= 0;) {
      int32_t succ = k.next[v];
      int64_t op = k.opa[v];
      if (k.ops[v] == G_K_BIN && (op == G_O_SLASH || op == G_O_PERCENT) &&
          k.ops.at(static_cast<size_t>(k.opc[v])) == G_K_CONST) {
        int64_t d = k.opa[k.opc[v]];
        if (d >= 3 && (d & (d - 1)) != 0) {
          auto x = static_cast<int32_t>(k.opb[v]);
          int64_t pair[2];
          div_magic(d, pair);
          int32_t at = prev;
          auto put = [&](int o, int64_t a, int64_t pb, int64_t pc) {
            at = insert_after(k, b, at, o, a, pb, pc);
            return at;
          };
          int32_t cm = put(G_K_CONST, pair[0], 0, 0);
          int32_t t = put(G_K_BIN, G_K_MULHS, x, cm);
          if (pair[0] < 0) t = put(G_K_BIN, G_O_PLUS, t, x);
          if (pair[1] > 0) {
            int32_t cs = put(G_K_CONST, pair[1], 0, 0);
            t = put(G_K_BIN, G_O_SHR, t, cs);
          }
          int32_t c63 = put(G_K_CONST, 63, 0, 0);
          int32_t sg = put(G_K_BIN, G_K_SHRU, t, c63);
          if (op == G_O_SLASH) {
            k.opa[v] = G_O_PLUS;
            k.opb[v] = t;
            k.opc[v] = sg;
          } else {
            int32_t q = put(G_K_BIN, G_O_PLUS, t, sg);
            int32_t cd = put(G_K_CONST, d, 0, 0);
            int32_t m = put(G_K_BIN, G_O_STAR, q, cd);
            k.opa[v] = G_O_MINUS;
            k.opb[v] = x;
            k.opc[v] = m;
          }
        }
      }
      prev = v;
      v = succ;
    }
  }
  fn_cover_new(k, fn);
}

}  // namespace kvc
