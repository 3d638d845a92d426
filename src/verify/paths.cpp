// Access paths and lengths: the tracked lengths and scalar values of a
// struct local's fields, the length atom of an array or string expression,
// what a write or a mut reference makes the verifier forget, and the
// obligations built on them: indexes in bounds, divisors not zero, values
// stored into refinement-typed places.
#include "verify/verifier.h"

#include "check/decls/types.h"
#include "syntax/tree_access.h"
#include "verify/invariants.h"

namespace kvc {

// ---- the path tables --------------------------------------------------------------------------

PathSnap path_snap(const VerifierState& s) {
  return PathSnap{s.lp_root, s.lp_field, s.lp_atom, s.fp_root, s.fp_field, s.fp_atom};
}

void path_restore(VerifierState& s, const PathSnap& p) {
  s.lp_root = p.lp_root;
  s.lp_field = p.lp_field;
  s.lp_atom = p.lp_atom;
  s.fp_root = p.fp_root;
  s.fp_field = p.fp_field;
  s.fp_atom = p.fp_atom;
}

namespace {

int64_t first_row(const std::vector<int64_t>& roots, const std::vector<int64_t>& fields, int64_t root, int64_t field) {
  for (size_t i = 0; i < roots.size(); i++)
    if (roots[i] == root && fields[i] == field) return static_cast<int64_t>(i);
  return -1;
}

int64_t last_row(const std::vector<int64_t>& roots, const std::vector<int64_t>& fields, int64_t root, int64_t field) {
  for (size_t i = roots.size(); i-- > 0;)
    if (roots[i] == root && fields[i] == field) return static_cast<int64_t>(i);
  return -1;
}

void push5(std::vector<int64_t>& r, int64_t a, int64_t b, int64_t c, int64_t d, int64_t e) {
  r.insert(r.end(), {a, b, c, d, e});
}

}  // namespace

void paths_changed(VerifierState& s, const PathSnap& p, std::vector<int64_t>& records) {
  for (size_t i = 0; i < p.lp_root.size(); i++) {
    bool same = false;
    for (size_t j = 0; j < s.lp_root.size() && !same; j++)
      same = s.lp_root[j] == p.lp_root[i] && s.lp_field[j] == p.lp_field[i] && s.lp_atom[j] == p.lp_atom[i];
    if (!same) push5(records, p.lp_root[i], p.lp_field[i], 0, 0, 0);
  }
  for (size_t i = 0; i < p.fp_root.size(); i++) {
    const int64_t r = last_row(s.fp_root, s.fp_field, p.fp_root[i], p.fp_field[i]);
    const int64_t a = r < 0 ? -1 : s.fp_atom[static_cast<size_t>(r)];
    const int64_t flag = a == p.fp_atom[i] ? 2 : 1;
    const int64_t lo = a < 0 ? G_V_MIN : atom_lo(s, a), hi = a < 0 ? G_V_MAX : atom_hi(s, a);
    push5(records, p.fp_root[i], p.fp_field[i], flag, lo, hi);
  }
}

namespace {

bool seen_five(const std::vector<int64_t>& r, size_t end, int64_t root, int64_t field) {
  for (size_t i = 0; i + 5 <= end; i += 5)
    if (r[i] == root && r[i + 1] == field && r[i + 2] == 1) return true;
  return false;
}

}  // namespace

void kill_roots(Verifier& v, const std::vector<int64_t>& r) {
  VerifierState& s = v.st;
  for (size_t i = 0; i + 5 <= r.size(); i += 5) {
    const int64_t root = r[i], field = r[i + 1];
    if (r[i + 2] == 0) {
      kill_field(s, root, field);
    } else if (r[i + 2] == 1 && !seen_five(r, i, root, field)) {
      int64_t lo = G_V_MAX, hi = G_V_MIN;
      for (size_t j = 0; j + 5 <= r.size(); j += 5)
        if (r[j] == root && r[j + 1] == field && r[j + 2] != 0) {
          lo = vmin(lo, r[j + 3]);
          hi = vmax(hi, r[j + 4]);
        }
      kill_field(s, root, field);
      if (lo == G_V_MIN && hi == G_V_MAX) continue;
      s.fp_root.push_back(root);
      s.fp_field.push_back(field);
      // The field's type is not at hand: a top of G_V_MAX is taken as no
      // bound, as for a full-width u64, which costs an i64 field nothing.
      s.fp_atom.push_back(new_atom(s, lo, hi, true));
      inv_facts(v, root, field);
    }
  }
}

void kill_paths(VerifierState& s, int64_t name) {
  auto drop = [name](std::vector<int64_t>& roots, std::vector<int64_t>& fields, std::vector<int64_t>& atoms) {
    size_t w = 0;
    for (size_t i = 0; i < roots.size(); i++)
      if (roots[i] != name) {
        roots[w] = roots[i];
        fields[w] = fields[i];
        atoms[w] = atoms[i];
        w++;
      }
    roots.resize(w);
    fields.resize(w);
    atoms.resize(w);
  };
  drop(s.lp_root, s.lp_field, s.lp_atom);
  drop(s.fp_root, s.fp_field, s.fp_atom);
  s.change_counter++;
}

void kill_field(VerifierState& s, int64_t root, int64_t field) {
  auto drop = [root, field](std::vector<int64_t>& roots, std::vector<int64_t>& fields, std::vector<int64_t>& atoms) {
    for (size_t i = roots.size(); i-- > 0;)
      if (roots[i] == root && fields[i] == field) {
        roots[i] = roots.back();
        fields[i] = fields.back();
        atoms[i] = atoms.back();
        roots.pop_back();
        fields.pop_back();
        atoms.pop_back();
      }
  };
  drop(s.lp_root, s.lp_field, s.lp_atom);
  drop(s.fp_root, s.fp_field, s.fp_atom);
  s.change_counter++;
}

// ---- roots and fields --------------------------------------------------------------------------

namespace {

// A type with one reference layer taken off, resolved.
int64_t through_ref(Verifier& v, int64_t t) {
  if (t <= 0) return 0;
  int64_t r = v.cp.resolve(t);
  if (tk(v.cp.types(), r) == G_TK_REF) r = v.cp.resolve(ta(v.cp.types(), r));
  return r;
}

}  // namespace

bool path_root(Verifier& v, int64_t name) {
  if (name <= 0) return false;
  const int64_t t = name_entry(v.st, 2, name);
  return t != 0 && tk(v.cp.types(), through_ref(v, t)) == G_TK_STRUCT;
}

int64_t path_len(VerifierState& s, int64_t root, int64_t field) {
  const int64_t r = first_row(s.lp_root, s.lp_field, root, field);
  if (r >= 0) return s.lp_atom[static_cast<size_t>(r)];
  const int64_t a = new_atom(s, 0, G_LEN_MAX);
  s.lp_root.push_back(root);
  s.lp_field.push_back(field);
  s.lp_atom.push_back(a);
  return a;
}

int64_t path_field_ty(Verifier& v, int64_t e) {
  const auto f = view<FieldNode>(v, e);
  if (syn::kind(v.tree(), f.base()) != G_E_IDENT) return 0;
  const int64_t t = through_ref(v, name_entry(v.st, 2, view<Ident>(v, f.base()).name()));
  if (t <= 0 || tk(v.cp.types(), t) != G_TK_STRUCT) return 0;
  const int64_t k = v.cp.field_index(NodeId{ta(v.cp.types(), t)}, f.field());
  return k < 0 ? 0 : v.cp.field_ty(t, k);
}

int64_t field_atom(Verifier& v, int64_t node) {
  if (syn::kind(v.tree(), node) != G_E_FIELD) return 0;
  const auto f = view<FieldNode>(v, node);
  if (syn::kind(v.tree(), f.base()) != G_E_IDENT) return 0;
  const int64_t root = view<Ident>(v, f.base()).name();
  if (!path_root(v, root)) return 0;
  const int64_t t = path_field_ty(v, node);
  if (t <= 0 || !small_scalar(v, t)) return 0;
  return fpath_val(v, root, f.field(), range_lo(v, t), range_hi(v, t), is_wide_u64(v, t));
}

int64_t len_of(Verifier& v, int64_t e) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, e);
  const int64_t T = v.cp.expr_type(NodeId{e});
  if (T > 0) {
    const int64_t d = v.cp.resolve(v.cp.deref_all(T));
    if (d > 0 && tk(v.cp.types(), d) == G_TK_ARRAY) {
      const int64_t term = v.cp.types().term[static_cast<size_t>(d)];
      if (term > 0) return new_atom(v.st, term - 1, term - 1);
      if (term < 0) {
        const int64_t name = view<ParamDecl>(v, ~term).name();
        if (name_entry(v.st, 2, name) != 0) return name_entry(v.st, 0, name);
      }
    }
  }
  if (k == G_E_IDENT) {
    const int64_t name = view<Ident>(v, e).name();
    return name_entry(v.st, 2, name) != 0 ? name_entry(v.st, 1, name) : 0;
  }
  if (k == G_E_FIELD) {
    const auto f = view<FieldNode>(v, e);
    if (syn::kind(t, f.base()) == G_E_IDENT && path_root(v, view<Ident>(v, f.base()).name()))
      return fpath_len(v, view<Ident>(v, f.base()).name(), f.field());
  }
  return 0;
}

int64_t place_root_local(Verifier& v, int64_t place) {
  const SyntaxTree& t = v.tree();
  for (int64_t n = place; n > 0;) {
    const int64_t k = syn::kind(t, n);
    if (k == G_E_IDENT) return view<Ident>(v, n).name();
    if (k == G_E_FIELD) n = view<FieldNode>(v, n).base();
    else if (k == G_E_INDEX) n = view<IndexNode>(v, n).base();
    else if (k == G_E_DEREF) n = view<OperandNode>(v, n).operand();
    else return 0;
  }
  return 0;
}

void assign_kills(Verifier& v, int64_t target, int64_t root) {
  if (root == 0) return;
  const SyntaxTree& t = v.tree();
  bool index = false;
  int64_t first = -1;
  for (int64_t n = target; n > 0;) {
    const int64_t k = syn::kind(t, n);
    if (k == G_E_IDENT) break;
    if (k == G_E_FIELD) {
      first = view<FieldNode>(v, n).field();
      n = view<FieldNode>(v, n).base();
    } else if (k == G_E_INDEX) {
      index = true;
      n = view<IndexNode>(v, n).base();
    } else {
      kill_paths(v.st, root);  // through a dereference or anything else
      return;
    }
  }
  if (index) return;
  if (first >= 0) kill_field(v.st, root, first);
}

void ref_kills(Verifier& v, int64_t node) {
  const SyntaxTree& t = v.tree();
  const auto r = view<RefNode>(v, node);
  const int64_t root = r.root();
  const ListId segs = r.path();
  const int64_t n = syn::nlen(t, segs);
  if (n > 0) {
    if (syn::kind(t, syn::nat(t, segs, 0)) != G_SEG_FIELD) return;
    for (int64_t i = 1; i < n; i++)
      if (syn::kind(t, syn::nat(t, segs, i)) == G_SEG_INDEX) return;
    kill_field(v.st, root, view<SegField>(v, syn::nat(t, segs, 0)).field());
    return;
  }
  const int64_t ty = name_entry(v.st, 2, root);
  if (ty != 0) {
    set_name(v.st, 0, root, new_atom(v.st, range_lo(v, ty), range_hi(v, ty), is_wide_u64(v, ty)));
    set_name(v.st, 1, root, new_atom(v.st, 0, G_LEN_MAX));
  }
  kill_paths(v.st, root);
}

// ---- obligations -------------------------------------------------------------------------------

namespace {

const char* kIndexMsg =
    "an index that may be out of bounds: prove 0 <= i < len (a condition, a loop, #requires) or mark it xs[i]? to fail "
    "with OutOfBounds";

}  // namespace

bool index_in_bounds(Verifier& v, const BoundedValue& val, int64_t L) {
  const bool lower = val.lo >= 0 || (val.atom >= 1 && sadd(atom_lo(v.st, val.atom), val.offset) >= 0);
  if (!lower || L < 1) return false;
  if (val.atom >= 0) {
    const int64_t k = sadd(val.offset == G_V_MIN ? G_V_MIN : -val.offset, -1);
    if (prove_le(v.st, val.atom, L, k)) return true;
  }
  return val.hi != G_V_MAX && sadd(val.hi, 1) <= atom_lo(v.st, L);
}

bool index_check_at(Verifier& v, int64_t node, int64_t base, const BoundedValue& val, const std::string& fix) {
  if (index_in_bounds(v, val, len_of(v, base))) return true;
  vfix(v, node, fix);
  verr_checked(v, node, "E0809", kIndexMsg);
  return false;
}

void index_check(Verifier& v, int64_t node, int64_t base, const BoundedValue& val) {
  mark_proven(v, node, index_check_at(v, node, base, val, "try"));
}

void index_facts(Verifier& v, int64_t base, int64_t index, const BoundedValue& val) {
  if (v.st.index_fact_depth > 0 || val.atom < 0 || syn::kind(v.tree(), index) == G_E_RANGE || !has_len(v, base)) return;
  const int64_t L = len_of(v, base);
  if (L < 1) return;
  if (val.atom >= 1) add_fact(v.st, 0, val.atom, val.offset);
  add_fact(v.st, val.atom, L, sneg(sadd(val.offset, 1)));
}

void ref_index_check(Verifier& v, int64_t seg, const BoundedValue& val, int64_t L) {
  if (!index_in_bounds(v, val, L)) verr_checked(v, seg, "E0809", kIndexMsg);
}

int64_t divisor_check(Verifier& v, int64_t node, const BoundedValue& L, const BoundedValue& R, int64_t T,
                      bool least_value) {
  int64_t lo = R.lo, hi = R.hi;
  if (R.atom >= 1) {
    lo = vmax(lo, sadd(atom_lo(v.st, R.atom), R.offset));
    hi = vmin(hi, hi_plus(v.st, R.atom, R.offset));
  }
  int64_t dlo = L.lo;
  if (L.atom >= 1) dlo = vmax(dlo, sadd(atom_lo(v.st, L.atom), L.offset));
  const int64_t least = base_lo(v, T);
  const bool may_least = least < 0 && dlo <= least;
  if (lo <= 0 && 0 <= hi) {
    vfix(v, node, "wrap");
    verr_checked(v, node, "E0811",
                 "a divisor that may be zero: prove it is not (a condition, #requires) or mark (a / b)? to fail with "
                 "DivByZero");
    return least_value && may_least ? 1 : 0;
  }
  if (least_value && lo <= -1 && -1 <= hi && may_least) {
    verr_checked(v, node, "E0810",
                 "this division may overflow (the least value / -1): prove its bounds or mark (a / b)? to fail with "
                 "Overflow");
    return 1;
  }
  return 0;
}

void store_check(Verifier& v, int64_t node, const BoundedValue& val, int64_t type) {
  if (type <= 0 || tkind(v, type) != G_TK_INT) return;
  const int64_t r = v.cp.resolve(type);
  if (!is_refined(v, r) && !is_refined(v, type)) return;
  const int64_t lo = range_lo(v, r), hi = range_hi(v, r);
  if (val.lo >= lo && val.hi <= hi) return;
  if (val.atom >= 1 && sadd(atom_lo(v.st, val.atom), val.offset) >= lo && hi_plus(v.st, val.atom, val.offset) <= hi)
    return;
  verr(v, node, "E0813",
       "the value may be outside the range of its refinement type: prove its bounds (a condition, #requires) first");
}

int64_t place_type(Verifier& v, int64_t target) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, target);
  if (k == G_E_IDENT) {
    const int64_t name = view<Ident>(v, target).name();
    const int64_t d = name_entry(v.st, 2, name);
    if (d != 0) return d;
    if (v.cp.sym(NameId{name}) == G_SY_GLOBAL) {
      const int64_t g = v.cp.sym_decl(NameId{name});
      const int64_t ts = g > 0 ? int64_t{view<VarDecl>(v, g).type()} : 0;
      return ts > 0 ? v.cp.ty_of(ts) : 0;
    }
    return 0;
  }
  if (k == G_E_INDEX) {
    const int64_t bt = v.cp.expr_type(NodeId{view<IndexNode>(v, target).base()});
    if (bt <= 0) return 0;
    const int64_t d = v.cp.resolve(v.cp.deref_all(bt));
    return tk(v.cp.types(), d) == G_TK_ARRAY ? ta(v.cp.types(), d) : 0;
  }
  if (k == G_E_DEREF) {
    const int64_t ot = v.cp.expr_type(NodeId{view<OperandNode>(v, target).operand()});
    if (ot <= 0) return 0;
    const int64_t r = v.cp.resolve(ot);
    return tk(v.cp.types(), r) == G_TK_REF ? ta(v.cp.types(), r) : 0;
  }
  if (k == G_E_FIELD) {
    const int64_t ot = v.cp.expr_type(NodeId{view<FieldNode>(v, target).base()});
    if (ot <= 0) return 0;
    const int64_t d = v.cp.resolve(v.cp.deref_all(ot));
    if (tk(v.cp.types(), d) != G_TK_STRUCT) return 0;
    const int64_t i = v.cp.field_index(NodeId{ta(v.cp.types(), d)}, view<FieldNode>(v, target).field());
    return i < 0 ? 0 : v.cp.field_ty(d, i);
  }
  return 0;
}

}  // namespace kvc
