// Binary operators: interval arithmetic over the verifier's saturating
// integers, the overflow obligations of + - * and the divisor obligations
// of / and %, the right operand of && and || under the facts of the left,
// the bitwise operators and the shifts.
#include "verify/verifier.h"

#include "check/decls/types.h"
#include "syntax/tree_access.h"

namespace kvc {

namespace {

const BoundedValue kFull{G_V_MIN, G_V_MAX, -1, 0};

bool is_cmp_op(int64_t op) {
  return op == G_O_EQEQ || op == G_O_NE || op == G_O_LT || op == G_O_LE || op == G_O_GT || op == G_O_GE;
}

// A value of a wide type whose top is G_V_MAX has no known top: arithmetic
// keeps it unknown instead of counting down from it.
bool wide_top(Verifier& v, TypeId t, const BoundedValue& x) { return x.hi == G_V_MAX && is_wide_u64(v, t); }

// && and ||: the right operand is evaluated under what the left one tells
// when the right one runs; the names it rebinds are joined after it. A
// chain a && b && c ... (of one operator, grouped to the left) is walked
// along its left spine: each term runs under the facts of all the terms
// before it, which stay added in the live store until a term rebinds a
// name; then the store goes back to the chain's mark, the rebound names
// are joined, and only that term's facts are added from there on (the
// operator node it ends is no longer read for facts of its left side).
BoundedValue vlogic(Verifier& v, NodeId node, const BinNode<const SyntaxTree>& b) {
  const SyntaxTree& t = v.tree();
  const int64_t op = b.op();
  const bool truth = op == G_O_ANDAND;
  std::vector<NodeId> spine{node};  // outermost first
  for (NodeId n = b.left(); !n.is_none() && syn::kind(t, n) == G_E_BIN && view<BinNode>(v, n).op() == op &&
                            !big_u64(v, n);
       n = view<BinNode>(v, n).left())
    spine.push_back(n);
  const NodeId first = view<BinNode>(v, spine.back()).left();
  vexpr(v, first);
  VMark m = vmark(v.st);
  NodeId prev = first;
  for (size_t i = spine.size(); i-- > 0;) {
    const NodeId n = spine[i];
    cond_facts(v, prev, truth);
    const VMark here = vmark(v.st);
    const int64_t counter = v.st.change_counter;
    const NodeId right = view<BinNode>(v, n).right();
    vexpr(v, right);
    prev = right;
    if (v.st.change_counter == counter) continue;
    v.st.changed_conds.push_back(n);
    ChangedNames changed;
    changed_bounds(v.st, here, changed);
    vrestore(v.st, m);
    if (!changed.names.empty()) rebind(v, changed, ChangedNames{});
    m = vmark(v.st);
  }
  vrestore(v.st, m);
  return val_range(0, 1);
}

struct Arith {
  BoundedValue range;
  bool over = false;
};

// The bounds of a sum or difference are counted exactly and clamped, and
// an offset from an atom is kept only while it is exact.
Arith add_range(Verifier& v, const BoundedValue& L, const BoundedValue& R, TypeId T) {
  using W = __int128;
  Arith a;
  a.range = val_range(clamp128(W{L.lo} + R.lo), clamp128(W{L.hi} + R.hi));
  if (wide_top(v, T, L) || wide_top(v, T, R)) a.range.hi = G_V_MAX;
  const W off = W{L.offset} + R.offset;
  if (L.atom >= 0 && R.atom == 0 && fits128(off)) {
    a.range.atom = L.atom;
    a.range.offset = static_cast<int64_t>(off);
  } else if (R.atom >= 0 && L.atom == 0 && fits128(off)) {
    a.range.atom = R.atom;
    a.range.offset = static_cast<int64_t>(off);
  }
  a.over = sum_over(L.hi, R.hi, base_hi(v, T)) || sum_under(L.lo, R.lo, base_lo(v, T));
  return a;
}

// A right operand with an unknown top (a full-width u64 that is not a
// constant) may take the difference down to any value below the left one.
Arith sub_range(Verifier& v, const BoundedValue& L, const BoundedValue& R, TypeId T) {
  using W = __int128;
  Arith a;
  const bool r_top = wide_top(v, T, R) && R.atom != 0;
  a.range = val_range(r_top ? G_V_MIN : clamp128(W{L.lo} - R.hi), clamp128(W{L.hi} - R.lo));
  if (wide_top(v, T, L)) a.range.hi = G_V_MAX;
  const W off = W{L.offset} - R.offset;
  if (L.atom >= 0 && R.atom == 0 && fits128(off)) {
    a.range.atom = L.atom;
    a.range.offset = static_cast<int64_t>(off);
  }
  int64_t ub = G_V_MAX, lb = G_V_MIN;
  if (L.atom >= 1 && R.atom >= 1 && L.atom != R.atom) {
    const int64_t b1 = bound_between(v.st, L.atom, R.atom);
    if (b1 != G_V_MAX) {
      ub = clamp128(W{b1} + off);
      a.range.hi = vmin(a.range.hi, ub);
    }
    const int64_t b2 = bound_between(v.st, R.atom, L.atom);
    if (b2 != G_V_MAX) {
      lb = clamp128(off - b2);
      a.range.lo = vmax(a.range.lo, lb);
    }
  }
  const int64_t bh = base_hi(v, T), bl = base_lo(v, T);
  a.over = (sub_over(L.hi, R.lo, bh) && (ub == G_V_MAX || ub > bh)) ||
           ((r_top || sub_under(L.lo, R.hi, bl)) && (lb == G_V_MIN || lb < bl));
  return a;
}

Arith mul_range(Verifier& v, const BoundedValue& L, const BoundedValue& R, TypeId T) {
  const int64_t c[4] = {smul(L.lo, R.lo), smul(L.lo, R.hi), smul(L.hi, R.lo), smul(L.hi, R.hi)};
  const bool exact = mul_exact(L.lo, R.lo) && mul_exact(L.lo, R.hi) && mul_exact(L.hi, R.lo) && mul_exact(L.hi, R.hi);
  Arith a;
  a.range = val_range(vmin(vmin(c[0], c[1]), vmin(c[2], c[3])), vmax(vmax(c[0], c[1]), vmax(c[2], c[3])));
  if ((wide_top(v, T, L) && R.hi > 0) || (wide_top(v, T, R) && L.hi > 0)) a.range.hi = G_V_MAX;
  a.over = !exact || a.range.hi > base_hi(v, T) || a.range.lo < base_lo(v, T);
  return a;
}

BoundedValue div_range(Verifier& v, const BoundedValue& L, const BoundedValue& R, TypeId T) {
  // An empty range is a path that never runs: it tells nothing, and its
  // ends are no divisors to divide by.
  if (L.lo > L.hi || R.lo > R.hi) return val_range(range_lo(v, T), range_hi(v, T));
  BoundedValue r;
  if (R.lo > 0)
    r = val_range(vmin(L.lo / R.lo, L.lo / R.hi), vmax(L.hi / R.lo, L.hi / R.hi));
  else
    r = val_range(vmin(L.lo, sneg(L.hi)), vmax(L.hi, sneg(L.lo)));
  if (wide_top(v, T, L)) r.hi = G_V_MAX;
  return r;
}

BoundedValue rem_range(Verifier& v, const BoundedValue& L, const BoundedValue& R, TypeId T) {
  const int64_t m = vmax(sneg(R.lo), R.hi);
  BoundedValue r = kFull;
  if (m != G_V_MAX && m > 0) {
    r = val_range(sadd(sneg(m), 1), sadd(m, -1));
    if (L.lo >= 0) r.lo = 0;
  }
  return clip(v, r, T);
}

BoundedValue and_range(Verifier& v, const BoundedValue& L, const BoundedValue& R, TypeId T) {
  BoundedValue r = kFull;
  if (R.lo >= 0) r = val_range(0, R.hi);
  if (L.lo >= 0) r = val_range(0, vmin(r.hi, L.hi));
  const BoundedValue c = clip(v, r, T);
  const bool right = R.atom >= 1 && R.lo >= 0, left = L.atom >= 1 && L.lo >= 0;
  const bool full_unsigned = int_bits(v, T) == 64 && base_lo(v, T) == 0;
  if (!(right || left) || full_unsigned) return c;
  const int64_t a = new_atom(v.st, c.lo, c.hi, is_wide_u64(v, T));
  if (right) add_fact(v.st, a, R.atom, R.offset);
  if (left) add_fact(v.st, a, L.atom, L.offset);
  return BoundedValue{c.lo, c.hi, a, 0};
}

BoundedValue or_range(Verifier& v, const BoundedValue& L, const BoundedValue& R, TypeId T, bool is_or) {
  if (L.lo < 0 || R.lo < 0) return val_range(range_lo(v, T), range_hi(v, T));
  const int64_t m = vmax(L.hi, R.hi);
  int64_t g = 0;
  while (g < m && g != G_V_MAX) g = g * 2 + 1;
  BoundedValue r = val_range(is_or ? vmax(L.lo, R.lo) : 0, g);
  return clip(v, r, T);
}

// + - * / at their end: a ? node is checked at run time, a wrapping one
// cannot overflow; the rest carry the obligation.
BoundedValue arith_end(Verifier& v, NodeId node, const BinNode<const SyntaxTree>& b, const Arith& a, bool is_div,
                       int64_t div_over, TypeId T) {
  if (b.try_mark() != 0) return clip(v, a.range, T);
  if (b.wrapping() != 0) {
    if (a.over || is_div) return val_range(base_lo(v, T), base_hi(v, T));
    return clip(v, a.range, T);
  }
  if (is_div) {
    mark_proven(v, node, div_over == 0);
    return a.range;
  }
  mark_proven(v, node, !a.over);
  if (a.over) overflow_err(v, node);
  return a.range;
}

}  // namespace

void overflow_err(Verifier& v, NodeId node) {
  vfix(v, node, "wrap");
  verr_checked(v, node, "E0810",
               "arithmetic that may overflow: prove its bounds (a condition, #requires), mark it (...)? to fail with "
               "Overflow, or wrap with +% -% *%");
}

int64_t int_bits(Verifier& v, TypeId t) {
  if (tkind(v, t) != G_TK_INT) return 0;
  const int64_t w = type_as<IntTy>(v.cp.types(), v.cp.resolve(t)).width;
  return w <= 8 ? 8 * w : 0;
}

BoundedValue shr_range(Verifier& v, const BoundedValue& L, const BoundedValue& R, TypeId T) {
  const int64_t w = int_bits(v, T);
  const bool full_unsigned = w == 64 && base_lo(v, T) == 0;
  BoundedValue r = val_range(vmin(L.lo, 0), vmax(L.hi, 0));
  if (w > 0 && R.lo >= 0 && R.lo <= R.hi && R.hi < w && L.lo <= L.hi) {
    if (full_unsigned && L.hi == G_V_MAX) {
      r = val_range(L.lo >> R.hi, R.lo == 0 ? G_V_MAX : G_V_MAX >> (R.lo - 1));
    } else {
      r = val_range(vmin(L.lo >> R.lo, L.lo >> R.hi), vmax(L.hi >> R.lo, L.hi >> R.hi));
    }
  }
  return clip(v, r, T);
}

BoundedValue shl_range(Verifier& v, const BoundedValue& L, const BoundedValue& R, TypeId T) {
  const int64_t w = int_bits(v, T);
  const BoundedValue fallback = val_range(range_lo(v, T), range_hi(v, T));
  if (!(w > 0 && R.lo >= 0 && R.lo <= R.hi && R.hi <= 62 && R.hi < w && L.lo <= L.hi)) return fallback;
  if (w == 64 && base_lo(v, T) == 0 && L.hi == G_V_MAX) return fallback;
  const int64_t f1 = int64_t{1} << R.lo, f2 = int64_t{1} << R.hi;
  if (!mul_exact(L.lo, f1) || !mul_exact(L.lo, f2) || !mul_exact(L.hi, f1) || !mul_exact(L.hi, f2)) return fallback;
  const int64_t p[4] = {L.lo * f1, L.lo * f2, L.hi * f1, L.hi * f2};
  const int64_t lo = vmin(vmin(p[0], p[1]), vmin(p[2], p[3])), hi = vmax(vmax(p[0], p[1]), vmax(p[2], p[3]));
  if (lo >= base_lo(v, T) && hi <= base_hi(v, T)) return val_range(lo, hi);
  return fallback;
}

namespace {

// One binary node from the values of its operands (counter: the change
// counter read between them).
BoundedValue vbin_end(Verifier& v, NodeId node, const BoundedValue& L, const BoundedValue& R, int64_t counter) {
  const auto b = view<BinNode>(v, node);
  const int64_t op = b.op();
  if (is_cmp_op(op)) {
    if (v.st.change_counter != counter) v.st.changed_conds.push_back(node);
    return val_range(0, 1);
  }
  const TypeId T = node_type(v, node);
  if (!is_scalar(v, node_type(v, b.left()))) return kFull;
  if (op == G_O_PLUS) return arith_end(v, node, b, add_range(v, L, R, T), false, 0, T);
  if (op == G_O_MINUS) return arith_end(v, node, b, sub_range(v, L, R, T), false, 0, T);
  if (op == G_O_STAR) return arith_end(v, node, b, mul_range(v, L, R, T), false, 0, T);
  if (op == G_O_SLASH) {
    mark_nonneg(v, node, L.lo >= 0);
    int64_t over = 0;
    if (b.try_mark() == 0 && b.wrapping() == 0) over = divisor_check(v, node, L, R, T, true);
    Arith a;
    a.range = div_range(v, L, R, T);
    return arith_end(v, node, b, a, true, over, T);
  }
  if (op == G_O_PERCENT) {
    mark_nonneg(v, node, L.lo >= 0);
    if (b.try_mark() == 0) divisor_check(v, node, L, R, T, false);
    return rem_range(v, L, R, T);
  }
  if (op == G_O_AMP) return and_range(v, L, R, T);
  if (op == G_O_PIPE || op == G_O_CARET) return or_range(v, L, R, T, op == G_O_PIPE);
  if (op == G_O_SHR) return shr_range(v, L, R, T);
  if (op == G_O_SHL) return shl_range(v, L, R, T);
  return val_range(range_lo(v, T), range_hi(v, T));
}

// An operand that vexpr would hand straight back to vbin.
bool chained(Verifier& v, NodeId n) {
  if (n.is_none() || syn::kind(v.tree(), n) != G_E_BIN || big_u64(v, n)) return false;
  const int64_t op = view<BinNode>(v, n).op();
  return op != G_O_ANDAND && op != G_O_OROR;
}

struct BinFrame {
  NodeId node;
  int64_t stage = 0;  // 0: its left operand next, 1: its right one, 2: itself
  BoundedValue left;
  int64_t counter = 0;
};

BinFrame frame(NodeId n) {
  BinFrame f;
  f.node = n;
  return f;
}

}  // namespace

// Nested operators (long chains grouped either way) are walked with a
// stack of their own, in the order of the recursive walk: a node's left
// operand, then its right one, then the node.
BoundedValue vbin(Verifier& v, NodeId node) {
  {
    const auto b = view<BinNode>(v, node);
    if (b.op() == G_O_ANDAND || b.op() == G_O_OROR) return vlogic(v, node, b);
  }
  std::vector<BinFrame> stack{frame(node)};
  BoundedValue got;
  while (true) {
    BinFrame& f = stack.back();
    const auto b = view<BinNode>(v, f.node);
    if (f.stage == 0) {
      f.stage = 1;
      if (chained(v, b.left())) {
        stack.push_back(frame(b.left()));
        continue;
      }
      got = vexpr(v, b.left());
    }
    BinFrame& g = stack.back();
    if (g.stage == 1) {
      g.stage = 2;
      g.left = got;
      g.counter = v.st.change_counter;
      if (b.op() == G_O_QQ) v.st.index_fact_depth++;
      if (chained(v, b.right())) {
        stack.push_back(frame(b.right()));
        continue;
      }
      got = vexpr(v, b.right());
    }
    // Both operands are in: the node itself.
    BinFrame& h = stack.back();
    if (b.op() == G_O_QQ) v.st.index_fact_depth--;
    const BoundedValue r = vbin_end(v, h.node, h.left, got, h.counter);
    const NodeId done = h.node;
    stack.pop_back();
    if (stack.empty()) return r;
    got = vexpr_post(v, done, r);
  }
}

}  // namespace kvc
