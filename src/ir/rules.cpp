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
  int64_t val(ValueId v) const { return as<Const>(k, v).value; }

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
      return k.ops[v] == G_K_EXT && as<Ext>(k, v).bytes == 4 && as<Ext>(k, v).sign == 0;
    };
    if (zext4(b()) && fits32(k, c(), 0))
      k.opb[g] = as<Ext>(k, b()).value.raw();
    else if (zext4(c()) && fits32(k, b(), 0))
      k.opc[g] = as<Ext>(k, c()).value.raw();
    auto not_of_value = [&](ValueId v) {
      return k.ops[v] == G_K_NOT && !cnst(as<Not>(k, v).value);
    };
    if (not_of_value(c())) {
      k.opa[g] = G_K_ANDN;
      k.opc[g] = as<Not>(k, c()).value.raw();
    } else if (not_of_value(b())) {
      const ValueId y = as<Not>(k, b()).value;
      k.opa[g] = G_K_ANDN;
      k.opb[g] = as<Bin>(k, g).rhs.raw();
      k.opc[g] = y.raw();
    }
  }

  // x % w == 0 (w a power of two) becomes (x & (w - 1)) == 0.
  void divisibility() {
    if (!cnst(c()) || val(c()) != 0) return;
    ValueId r = b();
    if (k.ops[r] != G_K_BIN) return;
    const Bin rem = as<Bin>(k, r);
    if (rem.code != G_O_PERCENT) return;
    ValueId w = rem.rhs;
    if (!cnst(w)) return;
    int64_t wv = val(w);
    if (wv <= 0 || (wv & (wv - 1)) != 0) return;
    ValueId t1 = insert(G_K_CONST, wv - 1, 0, 0);
    ValueId t2 = insert(G_K_BIN, G_O_AMP, rem.lhs, t1);
    k.opb[g] = t2.raw();
  }

  // x / 2^k or x % 2^k of an x known to be a multiple of 2^k.
  void exact_division(const EdgeFacts& facts) {
    if (!cnst(c())) return;
    int64_t n = log2_of(val(c()));
    if (n < 1 || low_zero_bits(facts, b()) < n) return;
    if (as<Bin>(k, g).code == G_O_PERCENT) {
      make_const(0);
      return;
    }
    ValueId t = insert(G_K_CONST, n, 0, 0);
    k.opa[g] = G_O_SHR;
    k.opc[g] = t.raw();
  }

  void any_bin() {
    int64_t op = as<Bin>(k, g).code;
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
        int64_t r = ovf_fold(as<Ovf>(k, g).code, val(b()), val(c()), folded);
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
        if (cnst(a) && cast_fits(val(a), as<ChkCast>(k, g).bound)) remove();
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
  if (as<Bin>(k, g).code == G_O_AMP) r.and_rules();
  auto code_is = [&](int64_t x, int64_t y) {
    return k.ops[g] == G_K_BIN && (as<Bin>(k, g).code == x || as<Bin>(k, g).code == y);
  };
  if (code_is(G_O_EQEQ, G_O_NE)) r.divisibility();
  if (code_is(G_O_SLASH, G_O_PERCENT)) r.exact_division(facts);
  if (k.ops[g] == G_K_BIN) r.any_bin();
}

}  // namespace kvc
