// Induction facts the loop passes share: the step of a header phi that
// cannot wrap (an add by one under the header's i < x test, or an add whose
// signed overflow check sits in the same block), and whether a value is
// known never to be negative (a constant, a copy of one, or a header phi
// that starts at such a value and only ever steps up without wrapping).
#include "ir/opt.h"

namespace kvc {

namespace {

bool own(ValueId first, int32_t count, ValueId v) {
  return v.raw() >= first.raw() && v.raw() < first.raw() + int64_t{count};
}

// The header of position h tests `phi < x` and its non-zero target, entered
// only from the header, dominates position p: at p, phi < x held in this
// iteration, so phi + 1 does not wrap there.
bool under_less_test(const Kir& k, const Cfg& g, int32_t h, ValueId phi, int32_t p) {
  BlockId hb = g.blocks[h];
  if (k.term_kind[hb] != G_TM_BR) return false;
  const Br br = as<Br>(k, hb);
  ValueId cond = br.cond;
  check_value(k, cond);
  if (k.ops[cond] != G_K_BIN) return false;
  const Bin test = as<Bin>(k, cond);
  if (test.code != G_O_LT || test.lhs != phi) return false;
  int32_t t = cfg_pos(g, br.if_true);
  return t > 0 && t != h && npreds(g, t) == 1 && dominates(g, t, p);
}

}  // namespace

bool checked_add_in(const Kir& k, BlockId block, ValueId x, ValueId y) {
  for (ValueId v = first_of(k, block); !v.is_none(); v = next_of(k, v)) {
    if (k.ops[v] != G_K_CHKOVF) continue;
    const ChkOvf c = as<ChkOvf>(k, v);
    if (c.code == kAddI64 && ((c.lhs == x && c.rhs == y) || (c.lhs == y && c.rhs == x))) return true;
  }
  return false;
}

ValueId added_to(const Kir& k, ValueId v, ValueId i) {
  check_value(k, v);
  if (k.ops[v] != G_K_BIN) return ValueId::none();
  const Bin sum = as<Bin>(k, v);
  if (sum.code != G_O_PLUS) return ValueId::none();
  if (sum.lhs == i && sum.rhs != i) return sum.rhs;
  if (sum.rhs == i && sum.lhs != i) return sum.lhs;
  return ValueId::none();
}

bool never_negative(const Kir& k, const Cfg& g, const std::vector<int32_t>& block_of,
                    ValueId first, int32_t count, ValueId v, int depth) {
  check_value(k, v);
  if (k.ops[v] == G_K_CONST) return as<Const>(k, v).value >= 0;
  if (depth <= 0 || !own(first, count, v)) return false;
  if (k.ops[v] == G_K_BIN && as<Bin>(k, v).code == G_O_PLUS) {
    // A copy: the value plus the constant 0.
    const Bin sum = as<Bin>(k, v);
    ValueId c = sum.rhs;
    check_value(k, c);
    return k.ops[c] == G_K_CONST && as<Const>(k, c).value == 0 &&
           never_negative(k, g, block_of, first, count, sum.lhs, depth - 1);
  }
  if (k.ops[v] != G_K_PHI || list_len(k, as<Phi>(k, v).pairs) != 4) return false;
  int32_t h = block_of[static_cast<size_t>(v.raw() - first.raw())];
  if (h <= 0 || npreds(g, h) != 2) return false;
  int32_t a = pred_at(g, h, 0), b = pred_at(g, h, 1);
  int32_t lp = dominates(g, h, a) ? a : b, pp = dominates(g, h, a) ? b : a;
  if (!dominates(g, h, lp) || dominates(g, h, pp)) return false;
  ValueId phi = v;
  int64_t ip = phi_pos(k, phi, g.blocks[pp]), il = phi_pos(k, phi, g.blocks[lp]);
  if (ip < 0 || il < 0) return false;
  if (!never_negative(k, g, block_of, first, count, ValueId(k.pool[ip]), depth - 1)) return false;
  ValueId w = ValueId(k.pool[il]);
  if (!own(first, count, w)) return false;
  int32_t wp = block_of[static_cast<size_t>(w.raw() - first.raw())];
  ValueId s = added_to(k, w, phi);
  if (wp < 0 || s.is_none() || k.ops[s] != G_K_CONST || as<Const>(k, s).value < 0) return false;
  // A step up that never wraps keeps the phi at or above its first value.
  const int64_t step = as<Const>(k, s).value;
  return step == 0 || (step == 1 && under_less_test(k, g, h, phi, wp)) ||
         checked_add_in(k, g.blocks[wp], phi, s);
}

}  // namespace kvc
