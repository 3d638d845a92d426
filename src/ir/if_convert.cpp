// If-conversion: a small diamond whose arms may run unconditionally has
// both arms moved into the branching block, the checks in them made to
// depend on the arm being the one taken, and the join's phis turned into
// `select`s. A conditional 64-bit signed step by one becomes the addition
// of the arm's guard. Also the function-wide replacement of a value and
// the negation of a comparison, which other passes share.
#include "ir/opt.h"

namespace kvc {

namespace {

constexpr int kIfConvMax = 6;

}  // namespace

int64_t negate_cmp(int64_t op) {
  switch (op) {
    case G_O_LT: return G_O_GE;
    case G_O_GE: return G_O_LT;
    case G_O_LE: return G_O_GT;
    case G_O_GT: return G_O_LE;
    case G_O_EQEQ: return G_O_NE;
    case G_O_NE: return G_O_EQEQ;
    case G_K_ULT: return G_K_UGE;
    case G_K_UGE: return G_K_ULT;
    case G_K_ULE: return G_K_UGT;
    case G_K_UGT: return G_K_ULE;
    default: return 0;
  }
}

void replace_uses(Kir& k, FuncId fn, ValueId old_v, ValueId new_v) {
  int32_t first = k.fn_first.at(fn);
  ReplacementMap m = rep_make(first, kir_size(k) - first);
  rep_set(m, old_v, new_v);
  int64_t list = k.fn_blocks[fn];
  for (int32_t i = 0; i < list_len(k, list); i++) {
    int32_t b = list_at(k, list, i);
    for (int32_t v = k.blk_first[b]; v >= 0; v = k.next[v]) rewrite_operands(k, m, v);
    rewrite_terminator(k, m, b);
  }
}

bool arm_ok(const Kir& k, const Cfg& g, int32_t pos) {
  if (npreds(g, pos) != 1) return false;
  int32_t b = g.blocks.at(static_cast<size_t>(pos));
  if (k.term_kind[b] != G_TM_JMP) return false;
  int cost = 0;
  for (int32_t v = k.blk_first[b]; v >= 0; v = k.next[v]) {
    int op = k.ops[v];
    if (op == G_K_CONST || op == G_K_NOP) continue;
    if (op == G_K_CHKOVF) {
      cost += 2;
    } else if (op == G_K_TRAPNZ) {
      cost += 1;
    } else {
      if (op == G_K_HLOAD || !hoistable(k, ValueId(v))) return false;
      cost += 1;
    }
  }
  return cost <= kIfConvMax;
}

ValueId predicate_checks(Kir& k, BlockId arm_id, ValueId cond_id, int sense) {
  int32_t arm = arm_id.raw(), cond = cond_id.raw();
  int32_t guard = -1;
  auto make_guard = [&]() {
    check_value(k, cond);
    if (k.ops[cond] == G_K_BIN && is_cmp_op(k.opa[cond]) && negate_cmp(k.opa[cond]) != 0) {
      guard = sense == 1 ? cond
                         : inst_front(k, arm, G_K_BIN, negate_cmp(k.opa[cond]), k.opb[cond],
                                      k.opc[cond]);
    } else {
      int32_t zero = inst_front(k, arm, G_K_CONST, 0, 0, 0);
      guard = insert_after(k, arm, zero, G_K_BIN, sense == 1 ? G_O_NE : G_O_EQEQ, cond, zero);
    }
  };
  for (int32_t v = k.blk_first[arm]; v >= 0; v = k.next[v]) {
    int op = k.ops[v];
    if (op != G_K_CHKOVF && op != G_K_TRAPNZ) continue;
    if (guard < 0) make_guard();
    if (op == G_K_CHKOVF) {
      k.ops[v] = G_K_OVF;
      int32_t a = insert_after(k, arm, v, G_K_BIN, G_O_AMP, v, guard);
      v = insert_after(k, arm, a, G_K_TRAPNZ, a, 0, 0);
    } else {
      int64_t x = k.opa[v];
      k.ops[v] = G_K_BIN;
      k.opa[v] = G_O_AMP;
      k.opb[v] = x;
      k.opc[v] = guard;
      v = insert_after(k, arm, v, G_K_TRAPNZ, v, 0, 0);
    }
  }
  return ValueId(guard);
}

bool step_by(Kir& k, BlockId arm_id, ValueId this_id, ValueId other_id, ValueId guard_id) {
  int32_t arm = arm_id.raw(), v_this = this_id.raw(), v_other = other_id.raw();
  int32_t guard = guard_id.raw();
  if (guard < 0) return false;
  check_value(k, v_this);
  if (k.ops[v_this] != G_K_BIN || (k.opa[v_this] != G_O_PLUS && k.opa[v_this] != G_O_MINUS))
    return false;
  if (k.opb[v_this] != v_other) return false;
  int64_t one = k.opc[v_this];
  check_value(k, one);
  if (k.ops[one] != G_K_CONST || k.opa[one] != 1) return false;
  bool in_arm = false;
  int32_t ovf = -1;
  int64_t code = k.opa[v_this] * 32 + 17;
  for (int32_t v = k.blk_first[arm]; v >= 0; v = k.next[v]) {
    if (v == v_this) in_arm = true;
    if (k.ops[v] == G_K_OVF && k.opa[v] == code && k.opb[v] == v_other && k.opc[v] == one)
      ovf = v;
  }
  if (!in_arm || ovf < 0) return false;
  k.opc[v_this] = guard;
  k.opc[ovf] = guard;
  int32_t last_and = -1;
  for (int32_t v = k.blk_first[arm]; v >= 0; v = k.next[v]) {
    if (k.ops[v] == G_K_BIN && k.opa[v] == G_O_AMP && k.opb[v] == ovf && k.opc[v] == guard) {
      k.ops[v] = G_K_NOP;
      last_and = v;
    } else if (k.ops[v] == G_K_TRAPNZ && last_and >= 0 && k.opa[v] == last_and) {
      k.ops[v] = G_K_NOP;
    }
  }
  k.ops[ovf] = G_K_CHKOVF;
  return true;
}

void if_convert(Kir& k, FuncId fn) {
  Cfg g = build_cfg(k, fn);
  int32_t n = cfg_size(g);
  std::vector<uint8_t> done(static_cast<size_t>(n), 0);
  for (int32_t i = 0; i < n; i++) {
    if (done[i]) continue;
    int32_t b = g.blocks[i];
    if (k.term_kind[b] != G_TM_BR) continue;
    int32_t tp = g.succs[2 * static_cast<size_t>(i)], ep = g.succs[2 * static_cast<size_t>(i) + 1];
    if (tp < 0 || ep < 0 || tp == ep || done[tp] || done[ep]) continue;
    if (!arm_ok(k, g, tp) || !arm_ok(k, g, ep)) continue;
    int32_t t = g.blocks[tp], e = g.blocks[ep];
    int32_t j = k.term_a[t];
    if (k.term_a[e] != j) continue;
    int32_t jp = cfg_pos(g, BlockId(j));
    if (jp < 0 || npreds(g, jp) != 2) continue;
    int32_t cond = k.term_a[b];
    ValueId gt = predicate_checks(k, BlockId(t), ValueId(cond), 1);
    ValueId ge = predicate_checks(k, BlockId(e), ValueId(cond), 0);
    for (int32_t v = k.blk_first[j]; v >= 0; v = k.next[v]) {
      if (k.ops[v] != G_K_PHI) continue;
      int32_t vt = k.pool[phi_pos(k, v, t)], ve = k.pool[phi_pos(k, v, e)];
      if (step_by(k, BlockId(t), ValueId(vt), ValueId(ve), gt) ||
          step_by(k, BlockId(e), ValueId(ve), ValueId(vt), ge)) {
        int32_t chosen = k.opb[vt] == ve ? vt : ve;
        replace_uses(k, fn, ValueId(v), ValueId(chosen));
        k.ops[v] = G_K_NOP;
      }
    }
    move_insts(k, t, b);
    move_insts(k, e, b);
    for (int32_t v = k.blk_first[j]; v >= 0; v = k.next[v]) {
      if (k.ops[v] != G_K_PHI) continue;
      int32_t vt = k.pool[phi_pos(k, v, t)], ve = k.pool[phi_pos(k, v, e)];
      k.ops[v] = G_K_SELECT;
      k.opa[v] = cond;
      k.opb[v] = vt;
      k.opc[v] = ve;
    }
    k.term_kind[b] = G_TM_JMP;
    k.term_a[b] = j;
    done[tp] = done[ep] = 1;
  }
  fn_cover_new(k, fn);
}

}  // namespace kvc
