// Running products and sums in counted loops. In the loop of a header phi
// i that steps by a constant c, a product x * i (either order) of a value x
// fixed outside the loop becomes a phi of its own that starts at x times
// i's first value and steps by x * c. Both forms are 64-bit wrapping
// arithmetic, so they agree in every round whatever the operands: the
// rewrite is exact. Only products that no overflow check reads are taken;
// a checked product keeps its multiply, which the check fuses with.
//
// A sum x + i becomes such a phi (stepping by c) only where that lets i go:
// when nothing but those products and sums, i's own step and the header's
// test i < n read i, the test becomes (x + i) < (x + n), computed before
// the loop, and i dies. That holds only where neither sum can wrap, which
// the value ranges of x, i and n must show.
#include <unordered_set>

#include "ir/opt.h"

namespace kvc {

namespace {

// One rewritten operation: the operator (+ or *), the fixed operand and
// the phi that replaced it.
struct Running {
  int64_t op;
  ValueId x, phi;
};

uint64_t pair_key(int64_t op, ValueId x, ValueId y) {
  auto a = static_cast<uint64_t>(std::min(x, y).raw());
  auto b = static_cast<uint64_t>(std::max(x, y).raw());
  return (static_cast<uint64_t>(op == G_O_STAR) << 63) | (a << 32) | b;
}

class Pass {
 public:
  Pass(Kir& k, FuncId fn)
      : k_(k),
        g_(build_cfg(k, fn)),
        first_(ValueId(k.fn_first.at(fn))),
        count_(k.fn_count[fn]),
        block_of_(block_positions(k, g_, fn)),
        ranges_(value_ranges(k, g_, fn)),
        m_(rep_make(first_, count_)) {
    note_checks();
  }

  bool run() {
    bool changed = false;
    for (int32_t h = 1; h < cfg_size(g_); h++) {
      JumpLoop lp;
      if (!jump_loop_at(k_, g_, h, lp)) continue;
      for (ValueId i = first_of(k_, lp.hb); !i.is_none(); i = next_of(k_, i)) {
        if (k_.ops[i] != G_K_PHI || !own(i)) continue;
        int64_t ip = phi_pos(k_, i, lp.pb), il = phi_pos(k_, i, lp.lb);
        if (ip < 0 || il < 0) continue;
        ValueId init = ValueId(k_.pool[ip]), w = ValueId(k_.pool[il]);
        int64_t step = step_of(k_, w, i);
        if (step != 0 && reduce_phi(lp, i, init, w, step)) changed = true;
      }
    }
    return changed;
  }

  // Replaces the rewritten values everywhere and drops what died.
  void finish(FuncId fn) { apply_replacements(k_, g_, m_, fn); }

 private:
  bool own(ValueId v) const {
    return v.raw() >= first_.raw() && v.raw() < first_.raw() + int64_t{count_};
  }

  // The operand pairs of every overflow check of + and *.
  void note_checks() {
    for (int32_t p = 0; p < cfg_size(g_); p++)
      for (ValueId v = first_of(k_, g_.blocks[p]); !v.is_none(); v = next_of(k_, v)) {
        if (k_.ops[v] != G_K_CHKOVF && k_.ops[v] != G_K_OVF) continue;
        const Ovf check = as<Ovf>(k_, v);
        int64_t op = check.code / 32;
        if (op == G_O_STAR || op == G_O_PLUS) checks_.insert(pair_key(op, check.lhs, check.rhs));
      }
  }

  // v is defined before the loop is entered: a value of the function whose
  // block the header does not dominate (so its block dominates the
  // preheader).
  bool fixed_outside(const JumpLoop& lp, ValueId v) const {
    return outside_loop(g_, block_of_, first_, count_, lp.h, v);
  }

  // The fixed operand when e is a `bin` + or * of i and a value fixed
  // outside the loop that is no constant, else none.
  ValueId fixed_operand(const JumpLoop& lp, ValueId e, ValueId i) const {
    if (!own(e) || k_.ops[e] != G_K_BIN) return ValueId::none();
    const Bin b = as<Bin>(k_, e);
    if (b.code != G_O_STAR && b.code != G_O_PLUS) return ValueId::none();
    ValueId x = b.lhs == i   ? b.rhs
                : b.rhs == i ? b.lhs
                             : ValueId::none();
    if (x.is_none() || x == i || k_.ops[x] == G_K_CONST || !fixed_outside(lp, x))
      return ValueId::none();
    if (checks_.count(pair_key(b.code, x, i)) != 0) return ValueId::none();
    return x;
  }

  // The rewritable products and sums of i in the blocks the header
  // dominates.
  void candidates(const JumpLoop& lp, ValueId i, std::vector<ValueId>& out) const {
    out.clear();
    for (int32_t p = 0; p < cfg_size(g_); p++) {
      if (!dominates(g_, lp.h, p)) continue;
      for (ValueId e = first_of(k_, g_.blocks[p]); !e.is_none(); e = next_of(k_, e))
        if (!fixed_operand(lp, e, i).is_none()) out.push_back(e);
    }
  }

  // Nothing but the candidates, the header's test `cond`, the step `w`
  // and the phi itself reads i or w.
  bool only_counting(ValueId i, ValueId w, ValueId cond, const std::vector<ValueId>& cands) const {
    std::unordered_set<ValueId> allowed(cands.begin(), cands.end());
    allowed.insert({i, w, cond});
    for (int32_t p = 0; p < cfg_size(g_); p++) {
      BlockId b = g_.blocks[p];
      for (ValueId v = first_of(k_, b); !v.is_none(); v = next_of(k_, v)) {
        if (k_.ops[v] == G_K_NOP || allowed.count(v) != 0) continue;
        for (int n = 0; n < op_count(k_, v); n++) {
          ValueId o = op_nth(k_, v, n);
          if (o == i || o == w) return false;
        }
      }
      int t = k_.term_kind[b];
      if (t == G_TM_BR || t == G_TM_RET) {
        ValueId tv = term_value(k_, b);
        if (tv == i || tv == w) return false;
      }
    }
    return true;
  }

  // The header tests i < n with n a constant or fixed outside the loop: n,
  // else none.
  ValueId exit_limit(const JumpLoop& lp, ValueId i) const {
    if (k_.term_kind[lp.hb] != G_TM_BR) return ValueId::none();
    ValueId cond = as<Br>(k_, lp.hb).cond;
    check_value(k_, cond);
    if (!own(cond) || k_.ops[cond] != G_K_BIN) return ValueId::none();
    const Bin test = as<Bin>(k_, cond);
    if (test.code != G_O_LT || test.lhs != i) return ValueId::none();
    ValueId n = test.rhs;
    bool fixed = k_.ops[n] == G_K_CONST || fixed_outside(lp, n);
    return n != i && fixed ? n : ValueId::none();
  }

  // i + x and n + x stay inside i64 on every run.
  bool shift_exact(ValueId i, ValueId n, ValueId x) const {
    return ranges_exact(k_, ranges_, G_O_PLUS, i, x) && ranges_exact(k_, ranges_, G_O_PLUS, n, x);
  }

  bool reduce_phi(const JumpLoop& lp, ValueId i, ValueId init, ValueId w, int64_t step) {
    std::vector<ValueId> cands;
    candidates(lp, i, cands);
    if (cands.empty()) return false;
    // Whether i can go: a sum whose shift of the test is exact, and no
    // other reader of i.
    ValueId n = exit_limit(lp, i), sum_x = ValueId::none();
    if (!n.is_none() && only_counting(i, w, as<Br>(k_, lp.hb).cond, cands))
      for (ValueId e : cands)
        if (as<Bin>(k_, e).code == G_O_PLUS && sum_x.is_none()) {
          ValueId x = fixed_operand(lp, e, i);
          if (shift_exact(i, n, x)) sum_x = x;
        }
    std::vector<Running> made;
    ValueId sum_phi = ValueId::none();
    for (ValueId e : cands) {
      int64_t op = as<Bin>(k_, e).code;
      if (op == G_O_PLUS && sum_x.is_none()) continue;
      ValueId x = fixed_operand(lp, e, i);
      ValueId phi = ValueId::none();
      for (const Running& r : made)
        if (r.op == op && r.x == x) phi = r.phi;
      if (phi.is_none()) {
        phi = running_phi(lp, op, x, init, step);
        made.push_back({op, x, phi});
      }
      if (op == G_O_PLUS && x == sum_x) sum_phi = phi;
      rep_extend(m_, k_);
      rep_set(m_, e, phi);
      k_.ops[e] = G_K_NOP;
    }
    if (!sum_phi.is_none()) {
      // (x + i) < (x + n): i's last reader goes.
      if (k_.ops[n] == G_K_CONST) n = inst(k_, lp.pb, G_K_CONST, as<Const>(k_, n).value, 0, 0);
      ValueId limit = inst(k_, lp.pb, G_K_BIN, G_O_PLUS, sum_x, n);
      Br br = as<Br>(k_, lp.hb);
      br.cond = inst(k_, lp.hb, G_K_BIN, G_O_LT, sum_phi, limit);
      put(k_, lp.hb, br);
    }
    return !made.empty();
  }

  // x op init before the loop: x itself or 0 when init is the constant 0.
  ValueId first_value(const JumpLoop& lp, int64_t op, ValueId x, ValueId init) {
    check_value(k_, init);
    if (k_.ops[init] == G_K_CONST && as<Const>(k_, init).value == 0)
      return op == G_O_PLUS ? x : inst(k_, lp.pb, G_K_CONST, 0, 0, 0);
    return inst(k_, lp.pb, G_K_BIN, op, x, init);
  }

  // A new header phi for x op i: x op init on entry, plus x * step (for
  // a product) or step (for a sum) from the latch.
  ValueId running_phi(const JumpLoop& lp, int64_t op, ValueId x, ValueId init, int64_t step) {
    ValueId start = first_value(lp, op, x, init);
    ValueId by;
    if (op == G_O_PLUS) {
      by = inst(k_, lp.pb, G_K_CONST, step, 0, 0);
    } else if (step == 1) {
      by = x;
    } else {
      ValueId c = inst(k_, lp.pb, G_K_CONST, step, 0, 0);
      by = inst(k_, lp.pb, G_K_BIN, G_O_STAR, x, c);
    }
    PoolList list = phi_list(k_, {{lp.pb, start}, {lp.lb, ValueId::none()}});
    ValueId phi = inst_front(k_, lp.hb, G_K_PHI, list, -1, 0);
    k_.pool[static_cast<size_t>(list.raw()) + 4] =
        static_cast<int32_t>(inst(k_, lp.lb, G_K_BIN, G_O_PLUS, phi, by).raw());
    return phi;
  }

  Kir& k_;
  Cfg g_;
  ValueId first_;
  int32_t count_;
  std::vector<int32_t> block_of_;
  ValueRanges ranges_;
  ReplacementMap m_;
  std::unordered_set<uint64_t> checks_;
};

}  // namespace

int reduce_products(Kir& k, FuncId fn) {
  Pass pass(k, fn);
  if (pass.run()) pass.finish(fn);
  return 0;
}

}  // namespace kvc
