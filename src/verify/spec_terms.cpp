// Specification terms: the small fragment of #requires, #ensures,
// #invariant, #variant and #let that the verifier understands (linear
// comparisons of names, lengths, tracked fields and constants, joined by
// &&), evaluated against the fact store. spec_val gives a term's value,
// holds proves a condition, assume adds one to the facts, term_val gives
// the value of a compile-time value argument. Anything outside the
// fragment is E0802.
#include "verify/verifier.h"

#include "syntax/tree_access.h"

namespace kvc {

namespace {

const char* const kBeyond =
    "this specification is beyond the built-in verifier (linear comparisons of variables, lengths and constants)";

bool is_cmp(int64_t op) {
  return op == G_O_EQEQ || op == G_O_NE || op == G_O_LE || op == G_O_GE || op == G_O_LT || op == G_O_GT;
}

bool is_cmp_node(Verifier& v, NodeId n) {
  return !n.is_none() && syn::kind(v.tree(), n) == G_E_BIN && is_cmp(view<BinNode>(v, n).op());
}

bool declared(const VerifierState& s, NameId name) { return name_entry(s, 2, name) != 0; }

// Specification terms are counted in whole numbers: their bounds exactly
// and clamped, and an offset from an atom kept only while it is exact.
BoundedValue spec_sum(const BoundedValue& a, const BoundedValue& b) {
  using W = __int128;
  BoundedValue r{clamp128(W{a.lo} + b.lo), clamp128(W{a.hi} + b.hi), -1, 0};
  const W off = W{a.offset} + b.offset;
  if (!fits128(off)) return r;
  if (a.atom >= 0 && b.atom == 0) {
    r.atom = a.atom;
    r.offset = static_cast<int64_t>(off);
  }
  if (b.atom >= 0 && a.atom == 0) {
    r.atom = b.atom;
    r.offset = static_cast<int64_t>(off);
  }
  return r;
}

BoundedValue spec_diff(VerifierState& s, const BoundedValue& a, const BoundedValue& b) {
  using W = __int128;
  BoundedValue r{clamp128(W{a.lo} - b.hi), clamp128(W{a.hi} - b.lo), -1, 0};
  const W base = W{a.offset} - b.offset;
  if (a.atom >= 0 && b.atom == 0) {
    if (!fits128(base)) return r;
    r.atom = a.atom;
    r.offset = static_cast<int64_t>(base);
    return r;
  }
  if (a.atom >= 1 && b.atom >= 1) {
    const int64_t d1 = bound_between(s, a.atom, b.atom);
    const int64_t d2 = bound_between(s, b.atom, a.atom);
    if (d1 != G_V_MAX) r.hi = vmin(r.hi, clamp128(d1 + base));
    if (d2 != G_V_MAX) r.lo = vmax(r.lo, clamp128(base - d2));
  }
  return r;
}

}  // namespace

void verr_spec_name(Verifier& v, NodeId node, const std::string& code, const std::string& msg, NameId name) {
  verr_spec(v, node, code, msg + " '" + v.cp.shown_name(name) + "'");
}

bool big_lit(Verifier& v, NodeId node) { return view<IntLit>(v, node).value() < 0; }

BoundedValue spec_val(Verifier& v, NodeId node, NameId bound, const BoundedValue& bval) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, node);
  if (big_u64(v, node)) return val_range(0, G_V_MAX);
  if (k == G_E_INT || k == G_E_CHAR || k == G_E_BOOL) return val_const(view<WordLit>(v, node).value());
  if (k == G_E_IDENT) {
    const NameId n = view<Ident>(v, node).name();
    if (n == bound) return bval;
    if (declared(v.st, n)) return val_atom(v.st, name_entry(v.st, 0, n));
    verr_spec_name(v, node, "E0201", "unknown name in a specification:", n);
  }
  const int64_t la = len_atom(v, node);
  if (la > 0) return val_atom(v.st, la);
  const int64_t fa = field_atom(v, node);
  if (fa > 0) return val_atom(v.st, fa);
  if (k == G_E_BIN) {
    const auto b = view<BinNode>(v, node);
    if (b.op() == G_O_PLUS || b.op() == G_O_MINUS) {
      const BoundedValue l = spec_val(v, b.left(), bound, bval);
      const BoundedValue r = spec_val(v, b.right(), bound, bval);
      return b.op() == G_O_PLUS ? spec_sum(l, r) : spec_diff(v.st, l, r);
    }
  }
  verr_spec(v, node, "E0802", kBeyond);
  return val_range(G_V_MIN, G_V_MAX);
}

bool cmp_holds(VerifierState& s, int64_t op, const BoundedValue& a, const BoundedValue& b) {
  if (op == G_O_EQEQ) return cmp_holds(s, G_O_LE, a, b) && cmp_holds(s, G_O_GE, a, b);
  if (op == G_O_NE) return a.hi < b.lo || b.hi < a.lo;
  if (op == G_O_GE) return cmp_holds(s, G_O_LE, b, a);
  if (op == G_O_GT) return cmp_holds(s, G_O_LT, b, a);
  const int64_t k = op == G_O_LT ? 1 : 0;
  if (a.hi != G_V_MAX && b.lo != G_V_MIN && a.hi <= sadd(b.lo, -k)) return true;
  if (a.atom >= 0 && b.atom >= 0) {
    // a <= b - k as a.atom <= b.atom + c: a c below the least i64 is left
    // unproven, one past the top is proven as the top.
    const __int128 c = __int128{b.offset} - a.offset - k;
    return c >= G_V_MIN && prove_le(s, a.atom, b.atom, clamp128(c));
  }
  return false;
}

bool holds(Verifier& v, NodeId node, NameId bound, const BoundedValue& bval) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, node);
  if (k == G_E_BOOL) return view<WordLit>(v, node).value() != 0;
  if (k != G_E_BIN) {
    verr_spec(v, node, "E0802", kBeyond);
    return false;
  }
  const auto b = view<BinNode>(v, node);
  if (b.op() == G_O_ANDAND) return holds(v, b.left(), bound, bval) && holds(v, b.right(), bound, bval);
  if (!is_cmp(b.op())) {
    verr_spec(v, node, "E0802", kBeyond);
    return false;
  }
  NodeId left = b.left();
  if (is_cmp_node(v, left)) {
    if (!holds(v, left, bound, bval)) return false;
    left = view<BinNode>(v, left).right();
  }
  const BoundedValue a = spec_val(v, left, bound, bval);
  const BoundedValue c = spec_val(v, b.right(), bound, bval);
  return cmp_holds(v.st, b.op(), a, c);
}

void assume(Verifier& v, NodeId node) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, node);
  if (k == G_E_BOOL) return;
  if (k != G_E_BIN) {
    verr_spec(v, node, "E0802", kBeyond);
    return;
  }
  const auto b = view<BinNode>(v, node);
  if (b.op() == G_O_ANDAND) {
    assume(v, b.left());
    assume(v, b.right());
    return;
  }
  if (!is_cmp(b.op())) {
    verr_spec(v, node, "E0802", kBeyond);
    return;
  }
  NodeId left = b.left();
  if (is_cmp_node(v, left)) {
    assume(v, left);
    left = view<BinNode>(v, left).right();
  }
  const BoundedValue z = val_const(0);
  const BoundedValue a = spec_val(v, left, NameId::none(), z);
  const BoundedValue c = spec_val(v, b.right(), NameId::none(), z);
  compare_fact(v.st, b.op(), a, c);
}

// A term (a type list entry): a literal's value, or the value parameter's.
BoundedValue term_val(Verifier& v, Term term) {
  if (term.is_literal()) return val_const(term.value());
  const NameId n = view<ParamDecl>(v, term.param_decl()).name();
  if (declared(v.st, n)) return val_atom(v.st, name_entry(v.st, 0, n));
  return val_range(0, G_V_MAX);
}

void ghost(Verifier& v, NodeId spec) {
  const auto g = view<SpecLet>(v, spec);
  const BoundedValue val = spec_val(v, g.value(), NameId::none(), val_const(0));
  const int64_t x = new_atom(v.st, G_V_MIN, G_V_MAX);
  set_name(v.st, 2, g.name(), G_TY_I64);
  set_name(v.st, 0, g.name(), x);
  link(v.st, x, val);
}

}  // namespace kvc
