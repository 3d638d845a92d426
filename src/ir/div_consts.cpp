// 64-bit division and remainder by a constant turned into a multiplication
// by a magic number (the high word of the 128-bit product), shifts and a
// fix-up: the method of division by invariant integers, with the signed
// magic search of Hacker's Delight and the unsigned multiplier choice of
// Granlund and Montgomery. A remainder is x - q * d of the same quotient,
// which value numbering then shares with a division of x by d.
#include "ir/opt.h"

namespace kvc {

namespace {

using U128 = unsigned __int128;

// The multiplier and post-shift of dividing by d (odd, or even with
// prec < 64) for dividends of prec bits: the smallest shift whose
// multiplier m = ceil(2^(64 + shift) / d) still gives floor(x / d) as
// (x * m) >> (64 + shift); m may need 65 bits.
void choose_multiplier(uint64_t d, int prec, U128& m, int64_t& post) {
  const int l = 64 - __builtin_clzll(d - 1);  // ceil(log2 d), d >= 3
  const U128 two = U128{1} << (64 + l);
  U128 lo = two / d, hi = (two + (U128{1} << (64 + l - prec))) / d;
  post = l;
  while (lo / 2 < hi / 2 && post > 0) {
    lo /= 2;
    hi /= 2;
    post--;
  }
  m = hi;
}

}  // namespace

UDivMagic udiv_magic(uint64_t d) {
  if (d < 3 || d >> 63 || (d & (d - 1)) == 0) kir_out_of_bounds("unsigned divisor", static_cast<int64_t>(d), 0);
  U128 m = 0;
  int64_t post = 0;
  choose_multiplier(d, 64, m, post);
  UDivMagic r;
  if ((m >> 64) == 0) {
    r.m = static_cast<uint64_t>(m);
    r.post = post;
  } else if ((d & 1) == 0) {
    // An even divisor: its power of two shifted out of the dividend first
    // leaves a multiplier of 64 bits.
    const int e = __builtin_ctzll(d);
    choose_multiplier(d >> e, 64 - e, m, post);
    r.pre = e;
    r.m = static_cast<uint64_t>(m);
    r.post = post;
  } else {
    // 65 bits: q = (t + ((x - t) >> 1)) >> (post - 1), t the high word of
    // x times the low 64 bits of m.
    r.m = static_cast<uint64_t>(m);
    r.add = true;
    r.post = post - 1;
  }
  return r;
}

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

namespace {

// The instructions of one rewrite, inserted one after another before the
// division, whose own place takes the last.
struct Emit {
  Kir& k;
  BlockId b;
  ValueId at;
  ValueId op(int o, OpWord a, OpWord pb, OpWord pc) {
    at = insert_after(k, b, at, o, a, pb, pc);
    return at;
  }
  ValueId bin(int64_t code, ValueId x, ValueId y) { return op(G_K_BIN, code, x, y); }
  ValueId cst(int64_t w) { return op(G_K_CONST, w, 0, 0); }
};

// The quotient of the signed x by d >= 3 (no power of two).
ValueId signed_quotient(Emit& e, ValueId x, int64_t d, ValueId into) {
  int64_t pair[2];
  div_magic(d, pair);
  ValueId cm = e.cst(pair[0]);
  ValueId t = e.bin(G_K_MULHS, x, cm);
  if (pair[0] < 0) t = e.bin(G_O_PLUS, t, x);
  if (pair[1] > 0) {
    ValueId cs = e.cst(pair[1]);
    t = e.bin(G_O_SHR, t, cs);
  }
  ValueId c63 = e.cst(63);
  ValueId sg = e.bin(G_K_SHRU, t, c63);
  if (into.is_none()) return e.bin(G_O_PLUS, t, sg);
  put(e.k, into, Bin{G_O_PLUS, t, sg});
  return into;
}

// The quotient of the unsigned x by d >= 3 (no power of two); with d of
// 64 bits it is 1 for x >= d and else 0.
ValueId unsigned_quotient(Emit& e, ValueId x, uint64_t d, ValueId into) {
  auto last = [&](int64_t code, ValueId a, ValueId c) {
    if (into.is_none()) return e.bin(code, a, c);
    put(e.k, into, Bin{code, a, c});
    return into;
  };
  if (d >> 63) {
    ValueId cd = e.cst(static_cast<int64_t>(d));
    return last(G_K_UGE, x, cd);
  }
  const UDivMagic mg = udiv_magic(d);
  ValueId n = x;
  if (mg.pre > 0) {
    ValueId cp = e.cst(mg.pre);
    n = e.bin(G_K_SHRU, x, cp);
  }
  ValueId cm = e.cst(static_cast<int64_t>(mg.m));
  if (!mg.add && mg.post == 0) return last(G_K_MULHU, n, cm);
  ValueId t = e.bin(G_K_MULHU, n, cm);
  if (mg.add) {
    ValueId diff = e.bin(G_O_MINUS, x, t);
    ValueId c1 = e.cst(1);
    ValueId half = e.bin(G_K_SHRU, diff, c1);
    if (mg.post == 0) return last(G_O_PLUS, half, t);
    t = e.bin(G_O_PLUS, half, t);
  }
  ValueId cs = e.cst(mg.post);
  return last(G_K_SHRU, t, cs);
}

}  // namespace

int div_consts(Kir& k, FuncId fn) {
  PoolList blocks = PoolList(k.fn_blocks.at(fn));
  int32_t nb = list_len(k, blocks);
  int rewritten = 0;
  // The ranges of the function's values, made at the first signed division
  // whose dividend is a phi (a loop's counter, say) or a parameter: the
  // dividends whose range holds without an operation's (a sum, a product)
  // keeping it, the common ones that the analysis of a whole function is
  // worth making for.
  bool have_ranges = false;
  ValueRanges ranges;
  // A power of two asks for a sum's or a product's too: the check of a
  // sum or product of values never negative keeps its result so, and
  // (a + b) / 2 or i * (i + 1) / 2 then shifts without a fix-up.
  auto never_negative = [&](ValueId x, bool sums_too) {
    const bool sum = k.ops[x] == G_K_BIN && (as<Bin>(k, x).code == G_O_PLUS || as<Bin>(k, x).code == G_O_STAR);
    if (k.ops[x] != G_K_PHI && k.ops[x] != G_K_PARAM && !(sums_too && sum)) return false;
    if (!have_ranges) {
      ranges = value_ranges(k, build_cfg(k, fn), fn);
      have_ranges = true;
    }
    int64_t lo = 0, hi = 0;
    value_range(k, ranges, x, lo, hi);
    return lo >= 0;
  };
  for (int32_t bi = 0; bi < nb; bi++) {
    BlockId b = BlockId(list_at(k, blocks, bi));
    check_block(k, b);
    ValueId prev = ValueId::none();
    for (ValueId v = first_of(k, b); !v.is_none();) {
      ValueId succ = next_of(k, v);
      const Bin div = k.ops[v] == G_K_BIN ? as<Bin>(k, v) : Bin{};
      const int64_t op = div.code;
      const bool is_signed = op == G_O_SLASH || op == G_O_PERCENT;
      const bool is_unsigned = op == G_K_UDIV || op == G_K_UREM;
      if (k.ops[v] == G_K_BIN && (is_signed || is_unsigned) && k.ops.at(div.rhs) == G_K_CONST) {
        const int64_t d = as<Const>(k, div.rhs).value;
        const auto ud = static_cast<uint64_t>(d);
        const bool reduced = is_signed ? d >= 3 && (d & (d - 1)) != 0 : ud >= 3 && (ud & (ud - 1)) != 0;
        if (is_signed && log2_exact(d) >= 1 && never_negative(div.lhs, true)) {
          // By a power of two: the unsigned shift and mask, without the
          // fix-up that rounds a negative quotient toward zero.
          put(k, v, Bin{op == G_O_SLASH ? G_K_UDIV : G_K_UREM, div.lhs, div.rhs});
          rewritten++;
        } else if (reduced) {
          ValueId x = div.lhs;
          Emit e{k, b, prev};
          const bool quotient = op == G_O_SLASH || op == G_K_UDIV;
          const ValueId into = quotient ? v : ValueId::none();
          ValueId q = is_signed && !never_negative(x, false) ? signed_quotient(e, x, d, into)
                                                      : unsigned_quotient(e, x, ud, into);
          rewritten++;
          if (!quotient) {
            ValueId cd = e.cst(d);
            ValueId m = e.bin(G_O_STAR, q, cd);
            put(k, v, Bin{G_O_MINUS, x, m});
          }
        }
      }
      prev = v;
      v = succ;
    }
  }
  fn_cover_new(k, fn);
  return rewritten;
}

}  // namespace kvc
