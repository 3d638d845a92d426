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
  ValueId cond = ValueId(k.term_a[hb]);
  check_value(k, cond);
  if (k.ops[cond] != G_K_BIN || k.opa[cond] != G_O_LT || val_b(k, cond) != phi) return false;
  int32_t t = cfg_pos(g, BlockId(k.term_b[hb]));
  return t > 0 && t != h && npreds(g, t) == 1 && dominates(g, t, p);
}

}  // namespace

bool checked_add_in(const Kir& k, BlockId block, ValueId x, ValueId y) {
  for (ValueId v = first_of(k, block); !v.is_none(); v = next_of(k, v))
    if (k.ops[v] == G_K_CHKOVF && k.opa[v] == kAddI64 &&
        ((val_b(k, v) == x && val_c(k, v) == y) || (val_b(k, v) == y && val_c(k, v) == x)))
      return true;
  return false;
}

ValueId added_to(const Kir& k, ValueId v, ValueId i) {
  check_value(k, v);
  if (k.ops[v] != G_K_BIN || k.opa[v] != G_O_PLUS) return ValueId::none();
  if (val_b(k, v) == i && val_c(k, v) != i) return val_c(k, v);
  if (val_c(k, v) == i && val_b(k, v) != i) return val_b(k, v);
  return ValueId::none();
}

bool never_negative(const Kir& k, const Cfg& g, const std::vector<int32_t>& block_of,
                    ValueId first, int32_t count, ValueId v, int depth) {
  check_value(k, v);
  if (k.ops[v] == G_K_CONST) return k.opa[v] >= 0;
  if (depth <= 0 || !own(first, count, v)) return false;
  if (k.ops[v] == G_K_BIN && k.opa[v] == G_O_PLUS) {
    // A copy: the value plus the constant 0.
    ValueId c = val_c(k, v);
    check_value(k, c);
    return k.ops[c] == G_K_CONST && k.opa[c] == 0 &&
           never_negative(k, g, block_of, first, count, val_b(k, v), depth - 1);
  }
  if (k.ops[v] != G_K_PHI || list_len(k, k.opa[v]) != 4) return false;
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
  if (wp < 0 || s.raw() < 0 || k.ops[s] != G_K_CONST || k.opa[s] < 0) return false;
  // A step up that never wraps keeps the phi at or above its first value.
  return k.opa[s] == 0 || (k.opa[s] == 1 && under_less_test(k, g, h, phi, wp)) ||
         checked_add_in(k, g.blocks[wp], phi, s);
}

}  // namespace kvc
