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
  PoolList blocks = PoolList(k.fn_blocks.at(fn));
  int32_t nb = list_len(k, blocks);
  for (int32_t bi = 0; bi < nb; bi++) {
    BlockId b = BlockId(list_at(k, blocks, bi));
    check_block(k, b);
    ValueId prev = ValueId::none();
    for (ValueId v = first_of(k, b); !v.is_none();) {
      ValueId succ = next_of(k, v);
      const Bin div = k.ops[v] == G_K_BIN ? as<Bin>(k, v) : Bin{};
      const int64_t op = div.code;
      if (k.ops[v] == G_K_BIN && (op == G_O_SLASH || op == G_O_PERCENT) &&
          k.ops.at(div.rhs) == G_K_CONST) {
        int64_t d = as<Const>(k, div.rhs).value;
        if (d >= 3 && (d & (d - 1)) != 0) {
          ValueId x = div.lhs;
          int64_t pair[2];
          div_magic(d, pair);
          ValueId at = prev;
          auto put = [&](int o, OpWord a, OpWord pb, OpWord pc) {
            at = insert_after(k, b, at, o, a, pb, pc);
            return at;
          };
          ValueId cm = put(G_K_CONST, pair[0], 0, 0);
          ValueId t = put(G_K_BIN, G_K_MULHS, x, cm);
          if (pair[0] < 0) t = put(G_K_BIN, G_O_PLUS, t, x);
          if (pair[1] > 0) {
            ValueId cs = put(G_K_CONST, pair[1], 0, 0);
            t = put(G_K_BIN, G_O_SHR, t, cs);
          }
          ValueId c63 = put(G_K_CONST, 63, 0, 0);
          ValueId sg = put(G_K_BIN, G_K_SHRU, t, c63);
          if (op == G_O_SLASH) {
            kvc::put(k, v, Bin{G_O_PLUS, t, sg});
          } else {
            ValueId q = put(G_K_BIN, G_O_PLUS, t, sg);
            ValueId cd = put(G_K_CONST, d, 0, 0);
            ValueId m = put(G_K_BIN, G_O_STAR, q, cd);
            kvc::put(k, v, Bin{G_O_MINUS, x, m});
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
