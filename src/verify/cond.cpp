// Conditions, linear forms and lengths: what a condition tells when it is
// true or false, as difference facts between the linear forms (an atom
// plus a constant) of its comparisons; the linear form of an expression;
// and the length atoms of arrays and strings.
#include "verify/verifier.h"

#include "syntax/tree_access.h"

namespace kvc {

void ne_fact(VerifierState& s, int64_t x, int64_t c) {
  if (c == atom_lo(s, x)) {
    if (c != G_V_MAX) add_fact(s, 0, x, sneg(sadd(c, 1)));
    return;
  }
  // The unknown top of a wide atom is no end of its range to cut off.
  if (c == atom_hi(s, x) && s.hi_top[static_cast<size_t>(x)] == 0 && c != G_V_MIN) add_fact(s, x, 0, c - 1);
}

// l op r as a fact between the atoms of the two linear forms; the constant
// r.offset - l.offset is counted exactly, so that a bound at an end of the
// i64 range tells no more than it says.
void compare_fact(VerifierState& s, int64_t op, const BoundedValue& l, const BoundedValue& r) {
  if (l.atom < 0 || r.atom < 0) return;
  const __int128 d = __int128{r.offset} - l.offset;
  if (op == G_O_LT) add_fact(s, l.atom, r.atom, clamp128(d - 1));
  else if (op == G_O_LE) add_fact(s, l.atom, r.atom, clamp128(d));
  else if (op == G_O_GT) add_fact(s, r.atom, l.atom, clamp128(-d - 1));
  else if (op == G_O_GE) add_fact(s, r.atom, l.atom, clamp128(-d));
  else if (op == G_O_EQEQ) {
    add_fact(s, l.atom, r.atom, clamp128(d));
    add_fact(s, r.atom, l.atom, clamp128(-d));
  } else if (op == G_O_NE) {
    if (r.atom == 0 && l.atom > 0 && fits128(d)) ne_fact(s, l.atom, static_cast<int64_t>(d));
    if (l.atom == 0 && r.atom > 0 && fits128(-d)) ne_fact(s, r.atom, static_cast<int64_t>(-d));
  }
}

namespace {

bool in_list(const std::vector<NodeId>& xs, NodeId x) {
  for (NodeId y : xs)
    if (y == x) return true;
  return false;
}

bool is_optional(Verifier& v, NodeId e) {
  const TypeId t = v.cp.expr_type(e);
  return t.raw() > 0 && tkind(v, t) == G_TK_OPT;
}

}  // namespace

// A chain a && b && c ... (or one of ||, when false) is walked along its
// left spine; its right operands are taken after the spine's bottom, from
// the innermost out, as the recursive walk would.
void cond_facts(Verifier& v, NodeId cond, bool truth) {
  const SyntaxTree& t = v.tree();
  std::vector<NodeId> rights;
  std::vector<uint8_t> truths;
  for (;;) {
    const int64_t k = syn::kind(t, cond);
    if (k == G_E_UNARY && view<UnaryNode>(v, cond).op() == G_O_BANG) {
      cond = view<UnaryNode>(v, cond).operand();
      truth = !truth;
      continue;
    }
    if (k != G_E_BIN) break;
    const auto b = view<BinNode>(v, cond);
    const int64_t op = b.op();
    if (!((op == G_O_ANDAND && truth) || (op == G_O_OROR && !truth))) break;
    rights.push_back(b.right());
    truths.push_back(truth ? 1 : 0);
    if (in_list(v.st.changed_conds, cond)) {
      cond = NodeId::none();
      break;
    }
    cond = b.left();
  }
  if (!cond.is_none() && syn::kind(t, cond) == G_E_BIN) {
    const auto b = view<BinNode>(v, cond);
    const int64_t op = b.op();
    const bool skip = in_list(v.st.changed_conds, cond);
    if (!(skip || syn::kind(t, b.left()) == G_E_NONE || syn::kind(t, b.right()) == G_E_NONE ||
          is_optional(v, b.left()))) {
      const int64_t op2 = truth ? op : negated_comparison(op);
      const BoundedValue L = lin(v, b.left()), R = lin(v, b.right());
      compare_fact(v.st, op2, L, R);
    }
  }
  for (size_t i = rights.size(); i-- > 0;) cond_facts(v, rights[i], truths[i] != 0);
}

namespace {

// A sum or difference of linear forms, none when it is not one or when
// its offset, computed exactly, leaves the value range.
BoundedValue lin_step(int64_t op, const BoundedValue& A, const BoundedValue& B) {
  const BoundedValue none = val_range(G_V_MIN, G_V_MAX);
  const __int128 off = op == G_O_PLUS ? __int128{A.offset} + B.offset : __int128{A.offset} - B.offset;
  if (!fits128(off)) return none;
  if (op == G_O_PLUS) {
    if (A.atom >= 0 && B.atom == 0) return BoundedValue{G_V_MIN, G_V_MAX, A.atom, static_cast<int64_t>(off)};
    if (B.atom >= 0 && A.atom == 0) return BoundedValue{G_V_MIN, G_V_MAX, B.atom, static_cast<int64_t>(off)};
  } else if (A.atom >= 0 && B.atom == 0) {
    return BoundedValue{G_V_MIN, G_V_MAX, A.atom, static_cast<int64_t>(off)};
  }
  return none;
}

}  // namespace

// A chain a + b - c ... is walked along its left spine, its right operands
// from the innermost out.
BoundedValue lin(Verifier& v, NodeId e) {
  const BoundedValue none = val_range(G_V_MIN, G_V_MAX);
  const SyntaxTree& t = v.tree();
  std::vector<NodeId> spine;
  BoundedValue r = none;
  for (;;) {
    if (e.is_none()) break;
    const int64_t k = syn::kind(t, e);
    if (big_u64(v, e)) break;
    if (k == G_E_INT || k == G_E_CHAR || k == G_E_BOOL) {
      r = val_const(view<WordLit>(v, e).value());
      break;
    }
    if (k == G_E_IDENT) {
      const NameId name = view<Ident>(v, e).name();
      if (name_entry(v.st, 2, name) != 0) {
        r = BoundedValue{G_V_MIN, G_V_MAX, name_entry(v.st, 0, name), 0};
        break;
      }
    }
    const int64_t la = len_atom(v, e);
    if (la > 0) {
      r = BoundedValue{0, G_LEN_MAX, la, 0};
      break;
    }
    const int64_t f = field_atom(v, e);
    if (f > 0) {
      r = BoundedValue{G_V_MIN, G_V_MAX, f, 0};
      break;
    }
    if (k == G_E_TRY) {
      e = view<OperandNode>(v, e).operand();
      continue;
    }
    if (k != G_E_BIN || view<BinNode>(v, e).wrapping() != 0) break;
    const auto b = view<BinNode>(v, e);
    if (b.op() != G_O_PLUS && b.op() != G_O_MINUS) break;
    spine.push_back(e);
    e = b.left();
  }
  for (size_t i = spine.size(); i-- > 0;) {
    const auto b = view<BinNode>(v, spine[i]);
    r = lin_step(b.op(), r, lin(v, b.right()));
  }
  return r;
}

bool has_len(Verifier& v, NodeId e) {
  const SyntaxTree& t = v.tree();
  TypeId T = v.cp.expr_type(e);
  const int64_t k = syn::kind(t, e);
  if (T.raw() <= 0 && k == G_E_IDENT) T = TypeId(name_entry(v.st, 2, view<Ident>(v, e).name()));
  if (T.raw() <= 0 && k == G_E_FIELD) {
    const NodeId obj = view<FieldNode>(v, e).base();
    if (syn::kind(t, obj) == G_E_IDENT && path_root(v, view<Ident>(v, obj).name())) T = path_field_ty(v, e);
  }
  if (T.raw() <= 0) return false;
  const TypeId d = v.cp.deref_all(T);
  const int64_t dk = tkind(v, d);
  return dk == G_TK_ARRAY || dk == G_TK_STRING;
}

int64_t len_atom(Verifier& v, NodeId e) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, e);
  NodeId target;
  if (k == G_E_CALL) {
    const auto c = view<CallNode>(v, e);
    if (syn::kind(t, c.callee()) == G_E_IDENT && v.cp.nm(view<Ident>(v, c.callee()).bound()) == "len" &&
        v.cp.sym(view<Ident>(v, c.callee()).bound()) == 0 && syn::nlen(t, c.args()) == 1)
      target = NodeId(syn::nat(t, c.args(), 0));
  } else if (k == G_E_FIELD && v.cp.nm(view<FieldNode>(v, e).field()) == "len") {
    target = view<FieldNode>(v, e).base();
  }
  if (!target.is_none() && has_len(v, target)) return len_of(v, target);
  return 0;
}

int64_t array_lit_len(Verifier& v, NodeId e) {
  const SyntaxTree& t = v.tree();
  const ListId items = view<ArrayLit>(v, e).items();
  for (int64_t i = 0; i < syn::nlen(t, items); i++)
    if (syn::kind(t, NodeId(syn::nat(t, items, i))) == G_E_SPREAD) return -1;
  return syn::nlen(t, items);
}

int64_t value_len(Verifier& v, NodeId e) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, e);
  if (k == G_E_STR) {
    const std::string* s = syn::string_at(t, view<StrLit>(v, e).text());
    const int64_t n = s ? static_cast<int64_t>(s->size()) : -1;
    return n < 0 ? -1 : new_atom(v.st, n, n);
  }
  if (k == G_E_ARRAY) {
    const int64_t n = array_lit_len(v, e);
    return n < 0 ? -1 : new_atom(v.st, n, n);
  }
  if ((k == G_E_IDENT || k == G_E_FIELD) && has_len(v, e)) {
    const int64_t a = len_of(v, e);
    return a > 0 ? a : -1;
  }
  return -1;
}

}  // namespace kvc
