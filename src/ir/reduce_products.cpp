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
  int32_t x, phi;
};

uint64_t pair_key(int64_t op, int64_t x, int64_t y) {
  auto a = static_cast<uint64_t>(std::min(x, y)), b = static_cast<uint64_t>(std::max(x, y));
  return (static_cast<uint64_t>(op == G_O_STAR) << 63) | (a << 32) | b;
}

class Pass {
 public:
  Pass(Kir& k, FuncId fn)
      : k_(k),
        g_(build_cfg(k, fn)),
        first_(k.fn_first.at(fn)),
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
      for (int32_t i = k_.blk_first[lp.hb]; i >= 0; i = k_.next[i]) {
        if (k_.ops[i] != G_K_PHI || !own(i)) continue;
        int64_t ip = phi_pos(k_, i, lp.pb), il = phi_pos(k_, i, lp.lb);
        if (ip < 0 || il < 0) continue;
        int64_t step = step_of(k_, ValueId(k_.pool[il]), ValueId(i));
        if (step != 0 && reduce_phi(lp, i, k_.pool[ip], k_.pool[il], step)) changed = true;
      }
    }
    return changed;
  }

  // Replaces the rewritten values everywhere and drops what died.
  void finish(FuncId fn) { apply_replacements(k_, g_, m_, fn); }

 private:
  bool own(int64_t v) const { return v >= first_ && v < first_ + int64_t{count_}; }

  // The operand pairs of every overflow check of + and *.
  void note_checks() {
    for (int32_t p = 0; p < cfg_size(g_); p++)
      for (int32_t v = k_.blk_first[g_.blocks[p]]; v >= 0; v = k_.next[v]) {
        if (k_.ops[v] != G_K_CHKOVF && k_.ops[v] != G_K_OVF) continue;
        int64_t op = k_.opa[v] / 32;
        if (op == G_O_STAR || op == G_O_PLUS) checks_.insert(pair_key(op, k_.opb[v], k_.opc[v]));
      }
  }

  // v is defined before the loop is entered: a value of the function whose
  // block the header does not dominate (so its block dominates the
  // preheader).
  bool fixed_outside(const JumpLoop& lp, int64_t v) const {
    return outside_loop(g_, block_of_, ValueId(first_), count_, lp.h,
                        ValueId(v));
  }

  // The fixed operand when e is a `bin` + or * of i and a value fixed
  // outside the loop that is no constant, else -1.
  int32_t fixed_operand(const JumpLoop& lp, int32_t e, int32_t i) const {
    if (!own(e) || k_.ops[e] != G_K_BIN || (k_.opa[e] != G_O_STAR && k_.opa[e] != G_O_PLUS))
      return -1;
    int64_t x = k_.opb[e] == i ? k_.opc[e] : k_.opc[e] == i ? k_.opb[e] : -1;
    if (x < 0 || x == i || k_.ops[x] == G_K_CONST || !fixed_outside(lp, x)) return -1;
    if (checks_.count(pair_key(k_.opa[e], x, i)) != 0) return -1;
    return static_cast<int32_t>(x);
  }

  // The rewritable products and sums of i in the blocks the header
  // dominates.
  void candidates(const JumpLoop& lp, int32_t i, std::vector<int32_t>& out) const {
    out.clear();
    for (int32_t p = 0; p < cfg_size(g_); p++) {
      if (!dominates(g_, lp.h, p)) continue;
      for (int32_t e = k_.blk_first[g_.blocks[p]]; e >= 0; e = k_.next[e])
        if (fixed_operand(lp, e, i) >= 0) out.push_back(e);
    }
  }

  // Nothing but the candidates, the header's test `cond`, the step `w`
  // and the phi itself reads i or w.
  bool only_counting(int32_t i, int32_t w, int32_t cond, const std::vector<int32_t>& cands) const {
    std::unordered_set<int32_t> allowed(cands.begin(), cands.end());
    allowed.insert({i, w, cond});
    for (int32_t p = 0; p < cfg_size(g_); p++) {
      int32_t b = g_.blocks[p];
      for (int32_t v = k_.blk_first[b]; v >= 0; v = k_.next[v]) {
        if (k_.ops[v] == G_K_NOP || allowed.count(v) != 0) continue;
        for (int n = 0; n < op_count(k_, v); n++) {
          int32_t o = op_nth(k_, v, n);
          if (o == i || o == w) return false;
        }
      }
      int t = k_.term_kind[b];
      if ((t == G_TM_BR || t == G_TM_RET) && (k_.term_a[b] == i || k_.term_a[b] == w))
        return false;
    }
    return true;
  }

  // The header tests i < n with n a constant or fixed outside the loop: n,
  // else -1.
  int32_t exit_limit(const JumpLoop& lp, int32_t i) const {
    if (k_.term_kind[lp.hb] != G_TM_BR) return -1;
    int32_t cond = k_.term_a[lp.hb];
    check_value(k_, cond);
    if (!own(cond) || k_.ops[cond] != G_K_BIN || k_.opa[cond] != G_O_LT || k_.opb[cond] != i)
      return -1;
    int64_t n = k_.opc[cond];
    bool fixed = k_.ops[n] == G_K_CONST || fixed_outside(lp, n);
    return n != i && fixed ? static_cast<int32_t>(n) : -1;
  }

  // i + x and n + x stay inside i64 on every run.
  bool shift_exact(int32_t i, int32_t n, int32_t x) const {
    return ranges_exact(k_, ranges_, G_O_PLUS, ValueId(i), ValueId(x)) &&
           ranges_exact(k_, ranges_, G_O_PLUS, ValueId(n), ValueId(x));
  }

  bool reduce_phi(const JumpLoop& lp, int32_t i, int32_t init, int32_t w, int64_t step) {
    std::vector<int32_t> cands;
    candidates(lp, i, cands);
    if (cands.empty()) return false;
    // Whether i can go: a sum whose shift of the test is exact, and no
    // other reader of i.
    int32_t n = exit_limit(lp, i), sum_x = -1;
    if (n >= 0 && only_counting(i, w, k_.term_a[lp.hb], cands))
      for (int32_t e : cands)
        if (k_.opa[e] == G_O_PLUS && sum_x < 0) {
          int32_t x = fixed_operand(lp, e, i);
          if (shift_exact(i, n, x)) sum_x = x;
        }
    std::vector<Running> made;
    int32_t sum_phi = -1;
    for (int32_t e : cands) {
      int64_t op = k_.opa[e];
      if (op == G_O_PLUS && sum_x < 0) continue;
      int32_t x = fixed_operand(lp, e, i);
      int32_t phi = -1;
      for (const Running& r : made)
        if (r.op == op && r.x == x) phi = r.phi;
      if (phi < 0) {
        phi = running_phi(lp, op, x, init, step);
        made.push_back({op, x, phi});
      }
      if (op == G_O_PLUS && x == sum_x) sum_phi = phi;
      rep_extend(m_, k_);
      rep_set(m_, e, phi);
      k_.ops[e] = G_K_NOP;
    }
    if (sum_phi >= 0) {
      // (x + i) < (x + n): i's last reader goes.
      if (k_.ops[n] == G_K_CONST) n = inst(k_, lp.pb, G_K_CONST, k_.opa[n], 0, 0);
      int32_t limit = inst(k_, lp.pb, G_K_BIN, G_O_PLUS, sum_x, n);
      k_.term_a[lp.hb] = inst(k_, lp.hb, G_K_BIN, G_O_LT, sum_phi, limit);
    }
    return !made.empty();
  }

  // x op init before the loop: x itself or 0 when init is the constant 0.
  int32_t first_value(const JumpLoop& lp, int64_t op, int32_t x, int32_t init) {
    check_value(k_, init);
    if (k_.ops[init] == G_K_CONST && k_.opa[init] == 0)
      return op == G_O_PLUS ? x : inst(k_, lp.pb, G_K_CONST, 0, 0, 0);
    return inst(k_, lp.pb, G_K_BIN, op, x, init);
  }

  // A new header phi for x op i: x op init on entry, plus x * step (for
  // a product) or step (for a sum) from the latch.
  int32_t running_phi(const JumpLoop& lp, int64_t op, int32_t x, int32_t init, int64_t step) {
    int32_t start = first_value(lp, op, x, init);
    int32_t by;
    if (op == G_O_PLUS) {
      by = inst(k_, lp.pb, G_K_CONST, step, 0, 0);
    } else if (step == 1) {
      by = x;
    } else {
      int32_t c = inst(k_, lp.pb, G_K_CONST, step, 0, 0);
      by = inst(k_, lp.pb, G_K_BIN, G_O_STAR, x, c);
    }
    int32_t list = kir_list(k_, {lp.pb, start, lp.lb, -1});
    int32_t phi = inst_front(k_, lp.hb, G_K_PHI, list, -1, 0);
    k_.pool[static_cast<size_t>(list) + 4] = inst(k_, lp.lb, G_K_BIN, G_O_PLUS, phi, by);
    return phi;
  }

  Kir& k_;
  Cfg g_;
  int32_t first_, count_;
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
