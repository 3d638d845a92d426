// If-conversion: a small diamond whose arms may run unconditionally has
// both arms moved into the branching block, the checks in them made to
// depend on the arm being the one taken, and the join's phis turned into
// `select`s. A conditional 64-bit signed step by one becomes the addition
// of the arm's guard. Also the function-wide replacement of a value, which
// other passes share.
#include "ir/opt.h"

namespace kvc {

namespace {

// The limit holds for each arm on its own. An add with its overflow check costs 1 + 2, so an arm
// may hold two such pairs but nothing more that counts.
constexpr int kIfConvMax = 6;

}  // namespace

// The map spans the function's first value to the end of the KIR. old_v itself stays in its block,
// so the caller must retire it.
void replace_uses(Kir& k, FuncId fn, ValueId old_v, ValueId new_v) {
  ValueId first = ValueId(k.fn_first.at(fn));
  ReplacementMap m = rep_make(first, kir_size(k) - static_cast<int32_t>(first.raw()));
  rep_set(m, old_v, new_v);
  rewrite_fn(k, m, fn);
}

// An arm needs the branch as its only way in and a plain jump as its end, or its code could not
// move up into the branching block. An overflow check costs 2 because it later grows into a test,
// an AND and a trap.
bool arm_ok(const Kir& k, const Cfg& g, int32_t pos) {
  if (npreds(g, pos) != 1) return false;
  BlockId b = g.blocks.at(static_cast<size_t>(pos));
  if (k.term_kind[b] != G_TM_JMP) return false;
  int cost = 0;
  for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
    int op = k.ops[v];
    if (op == G_K_CONST || op == G_K_NOP) continue;
    if (op == G_K_CHKOVF) {
      cost += 2;
    } else if (op == G_K_TRAPNZ) {
      cost += 1;
    } else {
      if (op == G_K_HLOAD || !hoistable(k, v)) return false;
      cost += 1;
    }
  }
  return cost <= kIfConvMax;
}

// sense is 1 for the arm taken when cond is non-zero and 0 for the other. Returns the guard, which
// is 1 exactly when this arm is the one taken, or none when the arm has no check and no guard was
// made.
ValueId predicate_checks(Kir& k, BlockId arm, ValueId cond, int sense) {
  ValueId guard = ValueId::none();
  auto make_guard = [&]() {
    check_value(k, cond);
    const Bin test = k.ops[cond] == G_K_BIN ? as<Bin>(k, cond) : Bin{};
    if (k.ops[cond] == G_K_BIN && is_cmp_op(test.code) && negate_cmp(test.code) != 0) {
      guard = sense == 1 ? cond
                         : inst_front(k, arm, G_K_BIN, negate_cmp(test.code), test.lhs, test.rhs);
    } else {
      // A cond that is not a comparison with a known negation may hold any word, so it is first
      // compared with 0 to get a clean 0 or 1.
      ValueId zero = inst_front(k, arm, G_K_CONST, 0, 0, 0);
      guard = insert_after(k, arm, zero, G_K_BIN, sense == 1 ? G_O_NE : G_O_EQEQ, cond, zero);
    }
  };
  for (ValueId v = first_of(k, arm); !v.is_none(); v = next_of(k, v)) {
    int op = k.ops[v];
    if (op != G_K_CHKOVF && op != G_K_TRAPNZ) continue;
    if (guard.is_none()) make_guard();
    if (op == G_K_CHKOVF) {
      // Only the opcode changes, so the test keeps its operands but yields a flag instead of
      // trapping. On the arm not taken the guard is 0, the AND is 0 and the new trap stays quiet.
      k.ops[v] = G_K_OVF;
      ValueId a = insert_after(k, arm, v, G_K_BIN, G_O_AMP, v, guard);
      // v moves on to the new trap, or the walk would meet it next and guard it again without end.
      v = insert_after(k, arm, a, G_K_TRAPNZ, a, 0, 0);
    } else {
      const ValueId x = as<TrapNz>(k, v).value;
      reform(k, v, Bin{G_O_AMP, x, guard});
      v = insert_after(k, arm, v, G_K_TRAPNZ, v, 0, 0);
    }
  }
  return guard;
}

// Turns v_other + 1 (or - 1) into v_other + guard, which is the step when the arm is taken and
// v_other when it is not, so it can stand for the join's phi. From 7 it gives 8 with guard 1 and 7
// with guard 0.
bool step_by(Kir& k, BlockId arm, ValueId v_this, ValueId v_other, ValueId guard) {
  if (guard.is_none()) return false;
  check_value(k, v_this);
  if (k.ops[v_this] != G_K_BIN) return false;
  const Bin step = as<Bin>(k, v_this);
  if (step.code != G_O_PLUS && step.code != G_O_MINUS) return false;
  if (step.lhs != v_other) return false;
  ValueId one = step.rhs;
  check_value(k, one);
  if (k.ops[one] != G_K_CONST || as<Const>(k, one).value != 1) return false;
  bool in_arm = false;
  ValueId ovf = ValueId::none();
  // The overflow code for this operator at 8 bytes, signed: 8 * 2 + 1 = 17.
  int64_t code = step.code * 32 + 17;
  for (ValueId v = first_of(k, arm); !v.is_none(); v = next_of(k, v)) {
    if (v == v_this) in_arm = true;
    if (k.ops[v] != G_K_OVF) continue;
    const Ovf test = as<Ovf>(k, v);
    if (test.code == code && test.lhs == v_other && test.rhs == one) ovf = v;
  }
  // Nothing has been changed up to here, so a refusal leaves the arm as it was and the phi can
  // still become a select.
  if (!in_arm || ovf.is_none()) return false;
  put(k, v_this, Bin{step.code, step.lhs, guard});
  put(k, ovf, Ovf{code, v_other, guard});
  ValueId last_and = ValueId::none();
  for (ValueId v = first_of(k, arm); !v.is_none(); v = next_of(k, v)) {
    const Bin masked = k.ops[v] == G_K_BIN ? as<Bin>(k, v) : Bin{};
    // Adding or subtracting a guard of 0 cannot overflow, so the test no longer needs masking. Its
    // AND and trap go, and the test becomes a trapping check again.
    if (k.ops[v] == G_K_BIN && masked.code == G_O_AMP && masked.lhs == ovf && masked.rhs == guard) {
      k.ops[v] = G_K_NOP;
      last_and = v;
    } else if (k.ops[v] == G_K_TRAPNZ && !last_and.is_none() && as<TrapNz>(k, v).value == last_and) {
      k.ops[v] = G_K_NOP;
    }
  }
  k.ops[ovf] = G_K_CHKOVF;
  return true;
}

void if_convert(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  int32_t n = cfg_size(g);
  // The graph is not rebuilt while diamonds are converted, so arms already emptied are marked here
  // and skipped.
  std::vector<uint8_t> done(static_cast<size_t>(n), 0);
  for (int32_t i = 0; i < n; i++) {
    if (done[i]) continue;
    BlockId b = g.blocks[i];
    if (k.term_kind[b] != G_TM_BR) continue;
    int32_t tp = g.succs[2 * static_cast<size_t>(i)], ep = g.succs[2 * static_cast<size_t>(i) + 1];
    if (tp < 0 || ep < 0 || tp == ep || done[tp] || done[ep]) continue;
    if (!arm_ok(k, g, tp) || !arm_ok(k, g, ep)) continue;
    BlockId t = g.blocks[tp], e = g.blocks[ep];
    BlockId j = as<Jmp>(k, t).target;
    if (as<Jmp>(k, e).target != j) continue;
    int32_t jp = cfg_pos(g, j);
    // Both arms must be the join's only ways in, since each phi becomes a choice between exactly
    // two values.
    if (jp < 0 || npreds(g, jp) != 2) continue;
    ValueId cond = as<Br>(k, b).cond;
    // Guards come before the phis are looked at, because step_by needs the guard and the overflow
    // tests made here.
    ValueId gt = predicate_checks(k, t, cond, 1);
    ValueId ge = predicate_checks(k, e, cond, 0);
    for (ValueId v = first_of(k, j); !v.is_none(); v = next_of(k, v)) {
      if (k.ops[v] != G_K_PHI) continue;
      ValueId vt = ValueId(k.pool[phi_pos(k, v, t)]), ve = ValueId(k.pool[phi_pos(k, v, e)]);
      if (step_by(k, t, vt, ve, gt) || step_by(k, e, ve, vt, ge)) {
        // Whichever step_by matched, the stepped value is the one whose left operand is the other
        // value.
        ValueId chosen = k.ops[vt] == G_K_BIN && as<Bin>(k, vt).lhs == ve ? vt : ve;
        replace_uses(k, fn, v, chosen);
        // Retired now, so the later loop does not make a select of it.
        k.ops[v] = G_K_NOP;
      }
    }
    move_insts(k, t, b);
    move_insts(k, e, b);
    for (ValueId v = first_of(k, j); !v.is_none(); v = next_of(k, v)) {
      if (k.ops[v] != G_K_PHI) continue;
      int32_t vt = k.pool[phi_pos(k, v, t)], ve = k.pool[phi_pos(k, v, e)];
      // The phi's slot becomes the select, so its users stay as they are; cond non-zero picks the
      // value from t.
      reform(k, v, Select{cond, ValueId(vt), ValueId(ve)});
    }
    set_terminator(k, b, Jmp{j});
    done[tp] = done[ep] = 1;
  }
  fn_cover_new(k, fn);
}

}  // namespace kvc
