// Induction facts the loop passes share: the step of a header phi that
// cannot wrap (an add by one under the header's i < x test, or an add whose
// signed overflow check sits in the same block), and whether a value is
// known never to be negative (a constant, a copy of one, or a header phi
// that starts at such a value and only ever steps up without wrapping).
#include "ir/opt.h"

namespace kvc {

namespace {

bool own(int32_t first, int32_t count, int64_t v) {
  return v >= first && v < first + int64_t{count};
}

// The header of position h tests `phi < x` and its non-zero target, entered
// only from the header, dominates position p: at p, phi < x held in this
// iteration, so phi + 1 does not wrap there.
bool under_less_test(const Kir& k, const Cfg& g, int32_t h, int32_t phi, int32_t p) {
  int32_t hb = g.blocks[h];
  if (k.term_kind[hb] != G_TM_BR) return false;
  int32_t cond = k.term_a[hb];
  check_value(k, cond);
  if (k.ops[cond] != G_K_BIN || k.opa[cond] != G_O_LT || k.opb[cond] != phi) return false;
  int32_t t = cfg_pos(g, BlockId(k.term_b[hb]));
  return t > 0 && t != h && npreds(g, t) == 1 && dominates(g, t, p);
}

}  // namespace

bool checked_add_in(const Kir& k, BlockId block, ValueId x_id, ValueId y_id) {
  int64_t x = x_id.raw(), y = y_id.raw();
  for (int32_t v = k.blk_first[block]; v >= 0; v = k.next[v])
    if (k.ops[v] == G_K_CHKOVF && k.opa[v] == kAddI64 &&
        ((k.opb[v] == x && k.opc[v] == y) || (k.opb[v] == y && k.opc[v] == x)))
      return true;
  return false;
}

ValueId added_to(const Kir& k, ValueId v, ValueId i_id) {
  check_value(k, v);
  int64_t i = i_id.raw();
  if (k.ops[v] != G_K_BIN || k.opa[v] != G_O_PLUS) return ValueId::none();
  if (k.opb[v] == i && k.opc[v] != i) return ValueId(k.opc[v]);
  if (k.opc[v] == i && k.opb[v] != i) return ValueId(k.opb[v]);
  return ValueId::none();
}

bool never_negative(const Kir& k, const Cfg& g, const std::vector<int32_t>& block_of,
                    ValueId first_v, int32_t count, ValueId v_id, int depth) {
  int32_t first = first_v.raw(), v = v_id.raw();
  check_value(k, v);
  if (k.ops[v] == G_K_CONST) return k.opa[v] >= 0;
  if (depth <= 0 || !own(first, count, v)) return false;
  if (k.ops[v] == G_K_BIN && k.opa[v] == G_O_PLUS) {
    // A copy: the value plus the constant 0.
    int64_t c = k.opc[v];
    check_value(k, c);
    return k.ops[c] == G_K_CONST && k.opa[c] == 0 &&
           never_negative(k, g, block_of, first_v, count, ValueId(k.opb[v]), depth - 1);
  }
  if (k.ops[v] != G_K_PHI || list_len(k, k.opa[v]) != 4) return false;
  int32_t h = block_of[static_cast<size_t>(v - first)];
  if (h <= 0 || npreds(g, h) != 2) return false;
  int32_t a = pred_at(g, h, 0), b = pred_at(g, h, 1);
  int32_t lp = dominates(g, h, a) ? a : b, pp = dominates(g, h, a) ? b : a;
  if (!dominates(g, h, lp) || dominates(g, h, pp)) return false;
  auto phi = static_cast<int32_t>(v);
  int64_t ip = phi_pos(k, phi, g.blocks[pp]), il = phi_pos(k, phi, g.blocks[lp]);
  if (ip < 0 || il < 0) return false;
  if (!never_negative(k, g, block_of, first_v, count, ValueId(k.pool[ip]), depth - 1)) return false;
  int32_t w = k.pool[il];
  if (!own(first, count, w)) return false;
  int32_t wp = block_of[static_cast<size_t>(w - first)];
  int32_t s = added_to(k, ValueId(w), ValueId(phi)).raw();
  if (wp < 0 || s < 0 || k.ops[s] != G_K_CONST || k.opa[s] < 0) return false;
  // A step up that never wraps keeps the phi at or above its first value.
  return k.opa[s] == 0 || (k.opa[s] == 1 && under_less_test(k, g, h, phi, wp)) ||
         checked_add_in(k, BlockId(g.blocks[wp]), ValueId(phi), ValueId(s));
}

}  // namespace kvc
