// The local rewrite rules of simplification: each looks at one instruction,
// the instructions that define its operands and the edge facts of the
// current dominator path, and rewrites the instruction in place, possibly
// inserting new instructions right before it.
#include "ir/opt.h"

namespace kvc {

namespace {

bool commutative(int64_t op) {
  return op == G_O_PLUS || op == G_O_STAR || op == G_O_AMP || op == G_O_PIPE ||
         op == G_O_CARET || op == G_O_EQEQ || op == G_O_NE;
}

struct Rewriter {
  Kir& k;
  BlockId block;
  ValueId prev;
  ValueId g;
  ReplacementMap& m;

  ValueId b() const { return val_b(k, g); }
  ValueId c() const { return val_c(k, g); }
  bool cnst(ValueId v) const { return is_const(k, v); }
  int64_t val(ValueId v) const { return k.opa[v]; }

  void make_const(int64_t x) {
    k.ops[g] = G_K_CONST;
    k.opa[g] = x;
    k.opb[g] = 0;
    k.opc[g] = 0;
  }
  void remove() { k.ops[g] = G_K_NOP; }
  void replace_by(ValueId w) {
    rep_set(m, g, w);
    remove();
  }
  // Inserts between prev and g, after what was inserted before.
  ValueId insert(int op, OpWord a, OpWord x, OpWord y) {
    ValueId v = insert_after(k, block, prev, op, a, x, y);
    prev = v;
    rep_extend(m, k);
    return v;
  }

  void and_rules() {
    auto zext4 = [&](ValueId v) {
      return k.ops[v] == G_K_EXT && k.opb[v] == 4 && k.opc[v] == 0;
    };
    if (zext4(b()) && fits32(k, c(), 0))
      k.opb[g] = k.opa[b()];
    else if (zext4(c()) && fits32(k, b(), 0))
      k.opc[g] = k.opa[c()];
    auto not_of_value = [&](ValueId v) {
      return k.ops[v] == G_K_NOT && !cnst(val_a(k, v));
    };
    if (not_of_value(c())) {
      k.opa[g] = G_K_ANDN;
      k.opc[g] = k.opa[c()];
    } else if (not_of_value(b())) {
      int64_t y = k.opa[b()];
      k.opa[g] = G_K_ANDN;
      k.opb[g] = k.opc[g];
      k.opc[g] = y;
    }
  }

  // x % w == 0 (w a power of two) becomes (x & (w - 1)) == 0.
  void divisibility() {
    if (!cnst(c()) || val(c()) != 0) return;
    ValueId r = b();
    if (k.ops[r] != G_K_BIN || k.opa[r] != G_O_PERCENT) return;
    ValueId w = val_c(k, r);
    if (!cnst(w)) return;
    int64_t wv = val(w);
    if (wv <= 0 || (wv & (wv - 1)) != 0) return;
    ValueId t1 = insert(G_K_CONST, wv - 1, 0, 0);
    ValueId t2 = insert(G_K_BIN, G_O_AMP, k.opb[r], t1);
    k.opb[g] = t2.raw();
  }

  // x / 2^k or x % 2^k of an x known to be a multiple of 2^k.
  void exact_division(const EdgeFacts& facts) {
    if (!cnst(c())) return;
    int64_t n = log2_of(val(c()));
    if (n < 1 || low_zero_bits(facts, b()) < n) return;
    if (k.opa[g] == G_O_PERCENT) {
      make_const(0);
      return;
    }
    ValueId t = insert(G_K_CONST, n, 0, 0);
    k.opa[g] = G_O_SHR;
    k.opc[g] = t.raw();
  }

  void any_bin() {
    int64_t op = k.opa[g];
    if (commutative(op)) {
      bool bc = cnst(b()), cc = cnst(c());
      if ((bc && !cc) || (!bc && !cc && c() < b())) std::swap(k.opb[g], k.opc[g]);
    }
    if (cnst(b()) && cnst(c())) {
      bool folded = false;
      int64_t r = fold_bin(op, val(b()), val(c()), folded);
      if (folded) make_const(r);
      return;
    }
    if (cnst(c())) {
      int64_t x = val(c());
      bool identity =
          (x == 0 && (op == G_O_PLUS || op == G_O_MINUS || op == G_O_PIPE ||
                      op == G_O_CARET || op == G_O_SHL || op == G_O_SHR || op == G_K_SHRU)) ||
          (x == 1 && (op == G_O_STAR || op == G_O_SLASH)) ||
          (x == 0 && op == G_O_NE && is_bit(k, b()));
      if (identity)
        replace_by(b());
      else if (x == 0 && (op == G_O_AMP || op == G_K_ULT))
        make_const(0);
      return;
    }
    if (b() == c() && (op == G_K_ULT || op == G_K_UGT || op == G_O_LT || op == G_O_GT ||
                       op == G_O_NE || op == G_O_MINUS || op == G_O_CARET))
      make_const(0);
  }

  static bool cast_fits(int64_t v, int64_t bound) {
    if (bound >= 1) return v >= 0 && v < bound;
    return v >= 0 && v < 1114112 && !(v >= 55296 && v <= 57343);
  }

  void other() {
    ValueId a = val_a(k, g);
    switch (k.ops[g]) {
      case G_K_NEG:
      case G_K_NOT:
      case G_K_SETNZ: {
        if (!cnst(a)) return;
        int64_t x = val(a);
        int op = k.ops[g];
        k.ops[g] = G_K_CONST;
        k.opa[g] = op == G_K_NEG   ? static_cast<int64_t>(0 - static_cast<uint64_t>(x))
                   : op == G_K_NOT ? ~x
                                   : (x != 0 ? 1 : 0);
        return;
      }
      case G_K_OVF:
      case G_K_CHKOVF: {
        if (!cnst(b()) || !cnst(c())) return;
        bool folded = false;
        int64_t r = ovf_fold(k.opa[g], val(b()), val(c()), folded);
        if (!folded) return;
        if (k.ops[g] == G_K_OVF)
          make_const(r);
        else if (r == 0)
          remove();
        return;
      }
      case G_K_TRAPNZ:
        if (cnst(a) && val(a) == 0) remove();
        return;
      case G_K_CHKDIV:
        if (cnst(a) && val(a) != 0) remove();
        return;
      case G_K_CHKCAST:
        if (cnst(a) && cast_fits(val(a), k.opb[g])) remove();
        return;
      case G_K_CHKIDX:
        if (cnst(a) && cnst(b()) && val(a) >= 0 && val(a) < val(b())) remove();
        return;
      case G_K_MASKIDX:
        if (cnst(a) && cnst(b())) {
          int64_t i = val(a), n = val(b());
          make_const(i >= 0 && i < n ? i : 0);
        }
        return;
      default:
        return;
    }
  }
};

}  // namespace

void apply_rules(Kir& k, BlockId block, ValueId prev, ValueId g, ReplacementMap& m,
                 const EdgeFacts& facts) {
  check_value(k, g);
  Rewriter r{k, block, prev, g, m};
  if (k.ops[g] != G_K_BIN) {
    r.other();
    return;
  }
  if (k.opa[g] == G_O_AMP) r.and_rules();
  if (k.ops[g] == G_K_BIN && (k.opa[g] == G_O_EQEQ || k.opa[g] == G_O_NE)) r.divisibility();
  if (k.ops[g] == G_K_BIN && (k.opa[g] == G_O_SLASH || k.opa[g] == G_O_PERCENT))
    r.exact_division(facts);
  if (k.ops[g] == G_K_BIN) r.any_bin();
}

}  // namespace kvc
