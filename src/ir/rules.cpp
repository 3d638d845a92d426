// The local rewrite rules of simplification: each looks at one instruction,
// the instructions that define its operands and the edge facts of the
// current dominator path, and rewrites the instruction in place, possibly
// inserting new instructions right before it.
#include "ir/opt.h"

namespace kvc {

namespace {

// Works on the single instruction g; apply_rules builds a new one for each call. The operand
// accessors read g afresh each time, so after an operand swap or a put they return the new
// operands.
struct Rewriter {
  Kir& k;
  BlockId block;
  ValueId prev;
  ValueId g;
  ReplacementMap& m;

  // The operands of a `bin`, `ovf` or `chkovf`.
  ValueId b() const { return as<Bin>(k, g).lhs; }
  ValueId c() const { return as<Bin>(k, g).rhs; }
  bool cnst(ValueId v) const { return is_const(k, v); }
  int64_t val(ValueId v) const { return as<Const>(k, v).value; }

  void make_const(int64_t x) {
    // g keeps its value id and merely becomes a constant, so its users need no replacement, unlike
    // in replace_by.
    reform(k, g, Const{x});
  }
  void remove() { k.ops[g] = G_K_NOP; }
  void replace_by(ValueId w) {
    rep_set(m, g, w);
    remove();
  }
  // Inserts between prev and g, after what was inserted before.
  ValueId insert(int op, OpWord a, OpWord x, OpWord y) {
    ValueId v = insert_after(k, block, prev, op, a, x, y);
    // Advancing prev keeps insertions in order, so a later one may use an earlier one as its
    // operand, as the mask in divisibility does.
    prev = v;
    rep_extend(m, k);
    return v;
  }

  void and_rules() {
    auto zext4 = [&](ValueId v) {
      return k.ops[v] == G_K_EXT && as<Ext>(k, v).bytes == 4 && as<Ext>(k, v).sign == 0;
    };
    Bin bin = as<Bin>(k, g);
    // The AND clears the upper 32 bits anyway when the other operand has none set, so the
    // extension is redundant. Only one side is stripped: with both extensions gone, upper bits
    // could survive.
    if (zext4(b()) && fits32(k, c(), 0))
      bin.lhs = as<Ext>(k, b()).value;
    else if (zext4(c()) && fits32(k, b(), 0))
      bin.rhs = as<Ext>(k, c()).value;
    put(k, g, bin);
    auto not_of_value = [&](ValueId v) {
      return k.ops[v] == G_K_NOT && !cnst(as<Not>(k, v).value);
    };
    if (not_of_value(c())) {
      put(k, g, Bin{G_K_ANDN, b(), as<Not>(k, c()).value});
    } else if (not_of_value(b())) {
      put(k, g, Bin{G_K_ANDN, c(), as<Not>(k, b()).value});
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
    // The sign test must come first: 0 would pass the bit test, and the smallest int64_t minus 1
    // would overflow.
    if (wv <= 0 || (wv & (wv - 1)) != 0) return;
    // With w = 8 the mask is 7, and -16 & 7 is 0 just as -16 % 8 is. The remainder instruction
    // itself stays, as it may have other users.
    ValueId t1 = insert(G_K_CONST, wv - 1, 0, 0);
    ValueId t2 = insert(G_K_BIN, G_O_AMP, rem.lhs, t1);
    Bin cmp = as<Bin>(k, g);
    cmp.lhs = t2;
    put(k, g, cmp);
  }

  // x / 2^k or x % 2^k of an x known to be a multiple of 2^k.
  void exact_division(const EdgeFacts& facts) {
    if (!cnst(c())) return;
    int64_t n = log2_exact(val(c()));
    if (n < 1 || low_zero_bits(facts, b()) < n) return;
    if (as<Bin>(k, g).code == G_O_PERCENT) {
      make_const(0);
      return;
    }
    ValueId t = insert(G_K_CONST, n, 0, 0);
    // The shift equals the division only because no bits are lost: -24 / 8 and -24 >> 3 are both
    // -3, but -20 / 8 is -2 where -20 >> 3 is -3.
    put(k, g, Bin{G_O_SHR, b(), t});
  }

  // The largest value v can hold seen as unsigned, from what defines it:
  // a right shift by a constant, a mask, a zero extension.
  uint64_t unsigned_max(ValueId v) const {
    const uint64_t all = ~uint64_t{0};
    if (k.ops[v] == G_K_EXT) {
      const Ext e = as<Ext>(k, v);
      return e.sign == 0 && e.bytes < 8 ? (uint64_t{1} << (8 * e.bytes)) - 1 : all;
    }
    if (k.ops[v] != G_K_BIN) return all;
    const Bin bin = as<Bin>(k, v);
    if (!cnst(bin.rhs)) return all;
    const int64_t y = val(bin.rhs);
    // A shift by 60 leaves at most 15. Counts outside 0 to 63 are left out because shifting a
    // 64-bit value by them is undefined in C++.
    if (bin.code == G_K_SHRU && y >= 0 && y < 64) return all >> y;
    if (bin.code == G_O_AMP) return static_cast<uint64_t>(y);
    return all;
  }

  void any_bin() {
    int64_t op = as<Bin>(k, g).code;
    if (commutative(op)) {
      bool bc = cnst(b()), cc = cnst(c());
      // Constants go right, where the rules below look for them; otherwise the smaller id goes
      // left, giving a + b and b + a one form.
      if ((bc && !cc) || (!bc && !cc && c() < b())) put(k, g, Bin{op, c(), b()});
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
      // The limit itself counts: x & 15 is at most 15, so "above 15" folds to 0 and "at most 15"
      // to 1.
      if (identity)
        replace_by(b());
      else if (x == 0 && (op == G_O_AMP || op == G_K_ULT))
        make_const(0);
      else if ((op == G_K_UGT || op == G_K_ULE) && unsigned_max(b()) <= static_cast<uint64_t>(x))
        make_const(op == G_K_UGT ? 0 : 1);
      return;
    }
    if (b() == c() && (op == G_K_ULT || op == G_K_UGT || op == G_O_LT || op == G_O_GT ||
                       op == G_O_NE || op == G_O_MINUS || op == G_O_CARET))
      make_const(0);
  }

  static bool cast_fits(int64_t v, int64_t bound) {
    // A bound of 1 or more admits 0 to bound - 1. Smaller bounds select the fixed range below,
    // where 55295 and 57344 pass but 55296 does not.
    if (bound >= 1) return v >= 0 && v < bound;
    return v >= 0 && v < 1114112 && !(v >= 55296 && v <= 57343);
  }

  // Checks are removed only when their constants pass; a failing one stays, so the trap still
  // happens at run time.
  void other() {
    switch (k.ops[g]) {
      case G_K_NEG:
      case G_K_NOT:
      case G_K_SETNZ: {
        const ValueId a = as<Neg>(k, g).value;
        if (!cnst(a)) return;
        int64_t x = val(a);
        int op = k.ops[g];
        // Negating in unsigned arithmetic lets the smallest int64_t wrap to itself instead of
        // overflowing.
        reform(k, g, Const{op == G_K_NEG   ? static_cast<int64_t>(0 - static_cast<uint64_t>(x))
                           : op == G_K_NOT ? ~x
                                           : (x != 0 ? 1 : 0)});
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
      case G_K_TRAPNZ: {
        const ValueId a = as<TrapNz>(k, g).value;
        if (cnst(a) && val(a) == 0) remove();
        return;
      }
      case G_K_CHKDIV: {
        const ValueId a = as<ChkDiv>(k, g).divisor;
        if (cnst(a) && val(a) != 0) remove();
        return;
      }
      case G_K_CHKCAST: {
        const ChkCast c = as<ChkCast>(k, g);
        if (cnst(c.value) && cast_fits(val(c.value), c.bound)) remove();
        return;
      }
      case G_K_CHKIDX: {
        const ChkIdx c = as<ChkIdx>(k, g);
        if (cnst(c.index) && cnst(c.length) && val(c.index) >= 0 && val(c.index) < val(c.length))
          remove();
        return;
      }
      case G_K_MASKIDX: {
        const MaskIdx c = as<MaskIdx>(k, g);
        if (cnst(c.index) && cnst(c.length)) {
          int64_t i = val(c.index), n = val(c.length);
          // Index 3 with length 4 stays 3; index 5 or -1 becomes 0.
          make_const(i >= 0 && i < n ? i : 0);
        }
        return;
      }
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
  // The opcode is read again on each call because an earlier rule may have turned g into another
  // operation or a constant.
  auto code_is = [&](int64_t x, int64_t y) {
    return k.ops[g] == G_K_BIN && (as<Bin>(k, g).code == x || as<Bin>(k, g).code == y);
  };
  if (code_is(G_O_EQEQ, G_O_NE)) r.divisibility();
  if (code_is(G_O_SLASH, G_O_PERCENT)) r.exact_division(facts);
  if (k.ops[g] == G_K_BIN) r.any_bin();
}

}  // namespace kvc
