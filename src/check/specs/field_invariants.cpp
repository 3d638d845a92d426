// The field invariant table: a struct field whose refinement bound names
// other fields of its struct (len: {v: i64 where v <= self.items.len})
// gives rows "left <= right + c" over the fields' values and lengths. The
// table is read once, after the function types and before any body, and
// with it the list of structs whose field defaults may break their rows.
// A conjunct comparing the field with a constant stays a plain range.
#include <string>

#include "check/checker.h"
#include "syntax/tokens.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

constexpr const char* kShape =
    "a field's bound names its struct's other fields: self.f (an integer field) or self.f.len (an array or a string), "
    "plus or minus a constant, compared with <, <=, >, >= or ==: {v: i64 where 0 <= v && v <= self.s.len}";
// The limit keeps the later negation and the extra 1 for a strict comparison far from int64_t
// overflow.
constexpr uint64_t kMaxOffset = uint64_t{1} << 40;

// Accepts a literal or a minus sign directly over one, since a negative constant can appear as a
// unary node; an absent node is not a literal.
bool is_int_lit(const SyntaxTree& t, NodeId e) {
  if (e.is_none()) return false;
  if (syn::kind(t, e) == G_E_INT) return true;
  if (syn::kind(t, e) != G_E_UNARY) return false;
  const UnaryNode<const SyntaxTree> u{t, e};
  return u.op() == G_O_MINUS && !u.operand().is_none() && syn::kind(t, u.operand()) == G_E_INT;
}

bool is_ident(const SyntaxTree& t, NodeId e, NameId name) {
  return !e.is_none() && syn::kind(t, e) == G_E_IDENT && Ident<const SyntaxTree>{t, e}.name() == name;
}

// Gives the operator that holds once the two sides are swapped, so `self.n >= v` is handled as `v
// <= self.n`. Symmetric operators such as == come back unchanged.
int64_t mirror(int64_t op) {
  if (op == G_O_LT) return G_O_GT;
  if (op == G_O_GT) return G_O_LT;
  if (op == G_O_LE) return G_O_GE;
  if (op == G_O_GE) return G_O_LE;
  return op;
}

// The member declaration of a struct's field, none.
DeclId field_decl(Checker& ck, DeclId s, NameId f) {
  const int64_t i = field_index(ck, s, f);
  return i < 0 ? DeclId::none()
               : syn::node_at(ck.tree(), StructDecl<const SyntaxTree>{ck.tree(), s}.members(), i);
}

// The declaration must not be none; both callers test the result of field_decl first.
TypeId field_type(Checker& ck, DeclId decl) {
  return resolve(ck, ty_of(ck, FieldDecl<const SyntaxTree>{ck.tree(), decl}.type()));
}

// Appends one entry to every parallel column, which keeps index i describing the same row in all
// of them. `node` is the conjunct the row came from, kept in `bound`.
void inv_row(Checker& ck, DeclId s, NameId lf, int64_t lp, NameId rf, int64_t rp, int64_t c, NodeId node) {
  InvariantTable& T = ck.invs;
  T.strct.push_back(static_cast<int32_t>(s.raw()));
  T.left.push_back(static_cast<int32_t>(lf.raw()));
  T.left_path.push_back(static_cast<uint8_t>(lp));
  T.right.push_back(static_cast<int32_t>(rf.raw()));
  T.right_path.push_back(static_cast<uint8_t>(rp));
  T.c.push_back(c);
  T.bound.push_back(static_cast<int32_t>(node.raw()));
}

// The term self.f (path 0) or self.f.len (path 1): the field's name, or
// none when X has neither form.
NameId term_field(Checker& ck, NodeId x, int64_t& path) {
  const SyntaxTree& t = ck.tree();
  if (x.is_none() || syn::kind(t, x) != G_E_FIELD) return NameId::none();
  const FieldNode<const SyntaxTree> f{t, x};
  const NameId self = intern_name(ck, "self");
  // Testing for `self` as the base comes first, so a field that is itself named len reads as the
  // value self.len with path 0, not as a length. `path` is written only when a term is recognised.
  if (is_ident(t, f.base(), self)) {
    path = 0;
    return f.field();
  }
  if (nm(ck, f.field()) != "len" || syn::kind(t, f.base()) != G_E_FIELD) return NameId::none();
  const FieldNode<const SyntaxTree> g{t, f.base()};
  if (!is_ident(t, g.base(), self)) return NameId::none();
  path = 1;
  return g.field();
}

// Turns one conjunct `v op term + r` into rows for field F. With F = n, `v < self.items.len - 1`
// has r = -1 and gives n <= items.len - 2, while `v > self.lo + 3` gives lo <= n - 4. A predicate
// that is not a binary node, or has v alone on neither side, adds no row here.
void inv_pred(Checker& ck, DeclId s, NameId F, NameId v, NodeId e) {
  const SyntaxTree& t = ck.tree();
  if (e.is_none() || syn::kind(t, e) != G_E_BIN) return;
  const BinNode<const SyntaxTree> b{t, e};
  if (b.op() == G_O_ANDAND) {
    // Both halves are visited whatever the other yields, so an error in one conjunct does not stop
    // the rows of the next.
    inv_pred(ck, s, F, v, b.left());
    inv_pred(ck, s, F, v, b.right());
    return;
  }
  int64_t op = b.op();
  NodeId x;
  if (is_ident(t, b.left(), v)) {
    x = b.right();
  } else if (is_ident(t, b.right(), v)) {
    x = b.left();
    op = mirror(op);
  } else {
    return;
  }
  // This test precedes the operator check, so a comparison with a constant is never reported here,
  // whatever its operator.
  if (is_int_lit(t, x)) return;
  if (op != G_O_EQEQ && op != G_O_LT && op != G_O_LE && op != G_O_GT && op != G_O_GE) {
    err(ck, e, "E0321", kShape);
    return;
  }
  int64_t r = 0;
  // Only one offset is peeled, and only from the right: `self.n + 1` works, but `1 + self.n` and
  // `self.n + 1 - 2` leave a binary node that term_field does not recognise, which ends in E0321.
  if (!x.is_none() && syn::kind(t, x) == G_E_BIN) {
    const BinNode<const SyntaxTree> xb{t, x};
    if ((xb.op() == G_O_PLUS || xb.op() == G_O_MINUS) && !xb.right().is_none() &&
        syn::kind(t, xb.right()) == G_E_INT) {
      const int64_t k = IntLit<const SyntaxTree>{t, xb.right()}.value();
      // The unsigned cast makes a negative value huge, so this single comparison refuses it too.
      if (static_cast<uint64_t>(k) > kMaxOffset) {
        err(ck, x, "E0321", "a field's bound adds a constant of at most 2^40");
        return;
      }
      r = xb.op() == G_O_PLUS ? k : -k;
      x = xb.left();
    }
  }
  int64_t path = 0;
  const NameId g = term_field(ck, x, path);
  if (g.is_none()) {
    err(ck, x, "E0321", kShape);
    return;
  }
  const DeclId gd = field_decl(ck, s, g);
  // A field cannot bound itself: `g == F` is refused just like a name the struct does not have.
  if (gd.is_none() || g == F) {
    err_name(ck, x, "E0321", "a field's bound names another field of its struct, not", g);
    return;
  }
  const TypeId gt = field_type(ck, gd);
  const int64_t gk = tk(ck.types, gt);
  if (path == 1 && gk != G_TK_ARRAY && gk != G_TK_STRING) {
    err_name(ck, x, "E0321", "self.f.len names an array or a string field, not", g);
    return;
  }
  if (path == 0 && (gk != G_TK_INT || type_as<IntTy>(ck.types, gt).width > 8)) {
    err_name(ck, x, "E0321", "self.f names an integer field (of up to 64 bits), not", g);
    return;
  }
  // Over integers a strict bound is the non-strict one with the constant lowered by 1. Equality
  // passes both this test and the next, giving two rows that together pin the difference.
  if (op == G_O_EQEQ || op == G_O_LE || op == G_O_LT) inv_row(ck, s, F, 0, g, path, r - (op == G_O_LT ? 1 : 0), e);
  if (op == G_O_EQEQ || op == G_O_GE || op == G_O_GT) inv_row(ck, s, g, path, F, 0, -r - (op == G_O_GT ? 1 : 0), e);
}

// Whether every row from `first` on holds on the fields' defaults.
bool inv_defaults_ok(Checker& ck, DeclId s, size_t first) {
  // Rows from `first` to the end must all belong to `s`, so this runs before another struct
  // appends its own. An unknown default counts as a failure, because the row cannot be shown to
  // hold.
  const InvariantTable& T = ck.invs;
  for (size_t i = first; i < T.size(); i++) {
    const int64_t a = inv_default(ck, s, NameId(T.left[i]), T.left_path[i]);
    if (a == G_INV_UNKNOWN) return false;
    const int64_t b = inv_default(ck, s, NameId(T.right[i]), T.right_path[i]);
    if (b == G_INV_UNKNOWN) return false;
    // a - b > c, without overflow.
    const __int128 d = static_cast<__int128>(a) - b;
    // With both defaults 0 and a row n <= items.len - 1, d is 0 and c is -1, so the row fails.
    if (d > T.c[i]) return false;
  }
  return true;
}

}  // namespace

// Evaluates a field's default as its value (path 0) or its length (path 1). G_INV_UNKNOWN is
// INT64_MIN, so a default of exactly that value also reads as unknown, which errs towards listing
// the struct in bad_defaults.
int64_t inv_default(Checker& ck, DeclId s, NameId field, int64_t path) {
  const SyntaxTree& t = ck.tree();
  const DeclId d = field_decl(ck, s, field);
  if (d.is_none()) return G_INV_UNKNOWN;
  const NodeId dv = FieldDecl<const SyntaxTree>{t, d}.default_value();
  const TypeId ft = field_type(ck, d);
  if (path == 1) {
    if (tk(ck.types, ft) == G_TK_ARRAY) {
      // A literal length in the array type decides the answer without looking at the default
      // expression.
      const Term term = len_term(ck.types, ft);
      if (term.is_literal()) return term.value();
    }
    // With no default given, the length counts as 0, as the value does for path 0 below.
    if (dv.is_none()) return 0;
    if (syn::kind(t, dv) == G_E_STR) {
      const std::string* text = syn::string_at(t, StrLit<const SyntaxTree>{t, dv}.text());
      // The length of a string is its size in bytes, not in characters.
      return text == nullptr ? G_INV_UNKNOWN : static_cast<int64_t>(text->size());
    }
    if (syn::kind(t, dv) == G_E_ARRAY) return syn::nlen(t, ArrayLit<const SyntaxTree>{t, dv}.items());
    return G_INV_UNKNOWN;
  }
  if (dv.is_none()) return 0;
  if (syn::kind(t, dv) == G_E_INT) {
    const IntLit<const SyntaxTree> lit{t, dv};
    if (lit.wide() != 0) return G_INV_UNKNOWN;
    // A negative stored value without the negated flag is not taken as the default; it falls
    // through to unknown.
    if (lit.negated() != 0 || lit.value() >= 0) return lit.value();
    return G_INV_UNKNOWN;
  }
  if (syn::kind(t, dv) == G_E_UNARY && UnaryNode<const SyntaxTree>{t, dv}.op() == G_O_MINUS) {
    const NodeId o = UnaryNode<const SyntaxTree>{t, dv}.operand();
    if (!o.is_none() && syn::kind(t, o) == G_E_INT && IntLit<const SyntaxTree>{t, o}.wide() == 0) {
      const int64_t k = IntLit<const SyntaxTree>{t, o}.value();
      // Negating INT64_MIN would overflow, so it is answered as unknown.
      return k == INT64_MIN ? G_INV_UNKNOWN : -k;
    }
  }
  return G_INV_UNKNOWN;
}

void field_invariants(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  // The loop walks a copy because the calls below receive a mutable checker; a change to
  // ck.structs cannot invalidate the iteration.
  const std::vector<int64_t> structs = ck.structs;
  for (int64_t raw : structs) {
    const DeclId s(raw);
    // Remembers where this struct's rows begin; the defaults are checked from here once all its
    // members have been read.
    const size_t first = ck.invs.size();
    const ListId members = StructDecl<const SyntaxTree>{t, s}.members();
    for (int64_t i = 0; i < syn::nlen(t, members); i++) {
      const NodeId m = syn::node_at(t, members, i);
      if (syn::kind(t, m) != G_D_PARAM) continue;
      const FieldDecl<const SyntaxTree> f{t, m};
      const NodeId ts = f.type();
      if (ts.is_none() || syn::kind(t, ts) != G_T_REFINE) continue;
      const RefineType<const SyntaxTree> r{t, ts};
      // Refinements with any other mark add no rows, even on a field.
      if (r.mark() != TypeMark::kField) continue;
      inv_pred(ck, s, f.name(), r.var(), r.pred());
    }
    // A struct that added no rows is skipped, so each pass of the loop lists its struct at most
    // once.
    if (ck.invs.size() > first && !inv_defaults_ok(ck, s, first))
      ck.invs.bad_defaults.push_back(static_cast<int32_t>(s.raw()));
  }
}

}  // namespace kvc
