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

int64_t first_row(const std::vector<NameId>& roots, const std::vector<NameId>& fields, NameId root, NameId field) {
  for (size_t i = 0; i < roots.size(); i++)
    if (roots[i] == root && fields[i] == field) return static_cast<int64_t>(i);
  return -1;
}

void push5(std::vector<int64_t>& r, int64_t a, int64_t b, int64_t c, int64_t d, int64_t e) {
  r.insert(r.end(), {a, b, c, d, e});
}

}  // namespace

// Whether the three lists hold exactly this (root, field, atom) row.
bool snap_has(const std::vector<NameId>& roots, const std::vector<NameId>& fields, const std::vector<int64_t>& atoms,
              NameId root, NameId field, int64_t atom) {
  for (size_t i = 0; i < roots.size(); i++)
    if (roots[i] == root && fields[i] == field && atoms[i] == atom) return true;
  return false;
}

// What a branch arm did to the paths the snapshot held: a changed or
// forgotten length path (kind 0), a field path whose atom was replaced or
// forgotten (kind 1) or kept (kind 2), the last two with the bounds the
// path has now (an unknown top of a full-width u64 field reads G_V_MAX).
// A record is five words: the root's and the field's raw name ids, the
// kind and the bounds.
void paths_changed(VerifierState& s, const PathSnap& p, std::vector<int64_t>& records) {
  for (size_t i = 0; i < p.lp_root.size(); i++)
    if (!snap_has(s.lp_root, s.lp_field, s.lp_atom, p.lp_root[i], p.lp_field[i], p.lp_atom[i]))
      push5(records, p.lp_root[i].raw(), p.lp_field[i].raw(), 0, 0, 0);
  for (size_t i = 0; i < p.fp_root.size(); i++) {
    const int64_t r = first_row(s.fp_root, s.fp_field, p.fp_root[i], p.fp_field[i]);
    const int64_t cur = r < 0 ? 0 : s.fp_atom[static_cast<size_t>(r)];
    const int64_t kind = cur == p.fp_atom[i] ? 2 : 1;
    const int64_t lo = cur > 0 ? atom_lo(s, cur) : G_V_MIN, hi = cur > 0 ? atom_hi(s, cur) : G_V_MAX;
    push5(records, p.fp_root[i].raw(), p.fp_field[i].raw(), kind, lo, hi);
  }
}

namespace {

bool seen_five(const std::vector<int64_t>& r, size_t end, int64_t root, int64_t field) {
  for (size_t i = 0; i + 5 <= end; i += 5)
    if (r[i] == root && r[i + 1] == field && r[i + 2] == 1) return true;
  return false;
}

}  // namespace

// The join of the arms' changes: a changed length path is forgotten; a
// changed field path gets one new atom spanning what every arm left in it,
// or none when that span is unbounded both ways.
void kill_roots(Verifier& v, const std::vector<int64_t>& r) {
  VerifierState& s = v.st;
  for (size_t i = 0; i + 5 <= r.size(); i += 5) {
    const int64_t root = r[i], field = r[i + 1];
    if (r[i + 2] == 0) {
      kill_field(s, NameId(root), NameId(field));
    } else if (r[i + 2] == 1 && !seen_five(r, i, root, field)) {
      int64_t lo = G_V_MAX, hi = G_V_MIN;
      for (size_t j = 0; j + 5 <= r.size(); j += 5)
        if (r[j] == root && r[j + 1] == field && r[j + 2] != 0) {
          lo = vmin(lo, r[j + 3]);
          hi = vmax(hi, r[j + 4]);
        }
      kill_field(s, NameId(root), NameId(field));
      if (lo == G_V_MIN && hi == G_V_MAX) continue;
      s.fp_root.push_back(NameId(root));
      s.fp_field.push_back(NameId(field));
      // The field's type is not at hand: a top of G_V_MAX is taken as no
      // bound, as for a full-width u64, which costs an i64 field nothing.
      s.fp_atom.push_back(new_atom(s, lo, hi, true));
      inv_facts(v, NameId(root), NameId(field));
    }
  }
}

void kill_paths(VerifierState& s, NameId name) {
  s.change_counter++;
  auto drop = [name](std::vector<NameId>& roots, std::vector<NameId>& fields, std::vector<int64_t>& atoms) {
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
}

// Removes the path's rows: the last row moves into a removed row's place,
// and that place is looked at again.
void kill_field(VerifierState& s, NameId root, NameId field) {
  s.change_counter++;
  auto drop = [root, field](std::vector<NameId>& roots, std::vector<NameId>& fields, std::vector<int64_t>& atoms) {
    size_t i = 0;
    while (i < roots.size()) {
      if (roots[i] != root || fields[i] != field) {
        i++;
        continue;
      }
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
}

// ---- roots and fields --------------------------------------------------------------------------

TypeId through_ref(Verifier& v, TypeId t) {
  if (t.raw() <= 0) return TypeId(0);
  TypeId r = v.cp.resolve(t);
  if (tk(v.cp.types(), r) == G_TK_REF) r = v.cp.resolve(type_as<RefTy>(v.cp.types(), r).target);
  return r;
}

bool path_root(Verifier& v, NameId name) {
  if (name.raw() <= 0) return false;
  const int64_t t = name_entry(v.st, 2, name);
  return t != 0 && tk(v.cp.types(), through_ref(v, TypeId(t))) == G_TK_STRUCT;
}

int64_t path_len(VerifierState& s, NameId root, NameId field) {
  const int64_t r = first_row(s.lp_root, s.lp_field, root, field);
  if (r >= 0) return s.lp_atom[static_cast<size_t>(r)];
  const int64_t a = new_atom(s, 0, G_LEN_MAX);
  s.lp_root.push_back(root);
  s.lp_field.push_back(field);
  s.lp_atom.push_back(a);
  return a;
}

int64_t path_val(VerifierState& s, NameId root, NameId field, int64_t lo, int64_t hi, bool wide) {
  const int64_t r = first_row(s.fp_root, s.fp_field, root, field);
  if (r >= 0) return s.fp_atom[static_cast<size_t>(r)];
  const int64_t a = new_atom(s, lo, hi, wide);
  s.fp_root.push_back(root);
  s.fp_field.push_back(field);
  s.fp_atom.push_back(a);
  return a;
}

TypeId path_field_ty(Verifier& v, NodeId e) {
  const auto f = view<FieldNode>(v, e);
  if (syn::kind(v.tree(), f.base()) != G_E_IDENT) return TypeId(0);
  const TypeId t = through_ref(v, TypeId(name_entry(v.st, 2, view<Ident>(v, f.base()).name())));
  if (t.raw() <= 0 || tk(v.cp.types(), t) != G_TK_STRUCT) return TypeId(0);
  const int64_t k = v.cp.field_index(type_as<DeclTy>(v.cp.types(), t).decl, f.field());
  return k < 0 ? TypeId(0) : v.cp.field_ty(t, k);
}

namespace {

// The value atom of root.field for a field of small scalar type t.
int64_t scalar_path(Verifier& v, NameId root, NameId field, TypeId t) {
  return path_val(v.st, root, field, range_lo(v, t), range_hi(v, t), is_wide_u64(v, t));
}

}  // namespace

int64_t field_atom(Verifier& v, NodeId node) {
  if (syn::kind(v.tree(), node) != G_E_FIELD) return 0;
  const auto f = view<FieldNode>(v, node);
  if (syn::kind(v.tree(), f.base()) != G_E_IDENT) return 0;
  const NameId root = view<Ident>(v, f.base()).name();
  if (!path_root(v, root)) return 0;
  const TypeId t = path_field_ty(v, node);
  if (t.raw() <= 0 || !small_scalar(v, t)) return 0;
  return fpath_val(v, root, f.field(), range_lo(v, t), range_hi(v, t), is_wide_u64(v, t));
}

// The field directly below the root that a write to the place changes;
// -1 for the whole root (or a place reached through a dereference), -2
// for a write through an index, which changes no path of the root.
int64_t first_field(Verifier& v, NodeId place) {
  const SyntaxTree& t = v.tree();
  bool index = false;
  for (NodeId n = place;;) {
    const int64_t k = syn::kind(t, n);
    if (k != G_E_FIELD && k != G_E_INDEX) return -1;
    if (k == G_E_INDEX) index = true;
    const NodeId base = k == G_E_FIELD ? view<FieldNode>(v, n).base() : view<IndexNode>(v, n).base();
    if (syn::kind(t, base) == G_E_IDENT) return index ? -2 : view<FieldNode>(v, n).field().raw();
    n = base;
  }
}

void assign_kills(Verifier& v, NodeId place, NameId root) {
  if (root.raw() <= 0) return;
  const int64_t f = first_field(v, place);
  if (f >= 0) kill_field(v.st, root, NameId(f));
  else if (f == -1) kill_paths(v.st, root);
}

// ---- writes through Shared payloads ------------------------------------------------------------

namespace {

bool owner_in(Verifier& v, TypeId t, int64_t depth) {
  if (t.raw() <= 0 || depth > 6) return depth > 6;
  const TypeTable& tt = v.cp.types();
  const TypeId r = v.cp.resolve(t);
  if (r.raw() <= 0 || r.raw() >= tt.size()) return false;
  const int64_t k = tk(tt, r);
  if (k == G_TK_SHARED || k == G_TK_WEAK) return true;
  if (k == G_TK_REF || k == G_TK_ARRAY || k == G_TK_OPT || k == G_TK_VIEW) return owner_in(v, type_as<InnerTy>(tt, r).inner, depth + 1);
  // A value whose parts are not looked into may hold an owner.
  if (k == G_TK_UNION || k == G_TK_TPARAM || k == G_TK_IFACE || k == G_TK_FN) return true;
  if (k != G_TK_STRUCT) return false;
  const DeclId decl(type_as<StructTy>(tt, r).decl);
  const SyntaxTree& st = v.tree();
  const ListId members = view<StructDecl>(v, decl).members();
  for (int64_t i = 0; i < syn::nlen(st, members); i++) {
    const NodeId m(syn::nat(st, members, i));
    if (syn::kind(st, m) != G_D_PARAM) continue;
    const int64_t fk = v.cp.field_index(decl, view<FieldDecl>(v, m).name());
    if (fk >= 0 && owner_in(v, v.cp.field_ty(r, fk), depth + 1)) return true;
  }
  return false;
}

// The type with its reference layers taken off, resolved.
int64_t owner_kind(Verifier& v, TypeId t) {
  const TypeTable& tt = v.cp.types();
  for (int64_t i = 0; t.raw() > 0 && i < 8; i++) {
    const TypeId r = v.cp.resolve(t);
    if (r.raw() <= 0 || r.raw() >= tt.size()) return -1;
    if (tk(tt, r) != G_TK_REF) return tk(tt, r);
    t = type_as<InnerTy>(tt, r).inner;
  }
  return -1;
}

bool owner_type(Verifier& v, TypeId t) {
  const int64_t k = owner_kind(v, t);
  return k == G_TK_SHARED || k == G_TK_WEAK;
}

TypeId name_type(Verifier& v, NodeId ident) {
  const TypeId d(name_entry(v.st, 2, view<Ident>(v, ident).name()));
  return d.raw() != 0 ? d : v.cp.expr_type(ident);
}

}  // namespace

bool holds_owner(Verifier& v, TypeId t) {
  if (t.raw() <= 0) return false;
  std::vector<int8_t>& memo = v.st.owner_memo;
  const size_t i = static_cast<size_t>(t.raw());
  if (i >= memo.size()) memo.resize(i + 1, -1);
  if (memo[i] < 0) memo[i] = owner_in(v, t, 0) ? 1 : 0;
  return memo[i] == 1;
}

bool via_shared(Verifier& v, NodeId place) {
  const SyntaxTree& t = v.tree();
  for (NodeId n = place; !n.is_none();) {
    const int64_t k = syn::kind(t, n);
    NodeId base;
    if (k == G_E_FIELD) base = view<FieldNode>(v, n).base();
    else if (k == G_E_INDEX) base = view<IndexNode>(v, n).base();
    else if (k == G_E_DEREF) base = view<OperandNode>(v, n).operand();
    else if (k == G_E_REF) {
      const TypeId rt(name_entry(v.st, 2, view<RefNode>(v, n).root()));
      return syn::nlen(t, view<RefNode>(v, n).path()) > 0 && owner_type(v, rt);
    } else return false;
    if (base.is_none()) return false;
    const TypeId bt = syn::kind(t, base) == G_E_IDENT ? name_type(v, base) : v.cp.expr_type(base);
    if (owner_type(v, bt)) return true;
    n = base;
  }
  return false;
}

// A call may write through a Shared payload when it is handed an owner
// (or something holding one) in a position it may write or read from,
// since an owner lets its holder write the payload, or a mut reference
// into a payload; and whenever it runs a function value or a closure,
// which may hold owners of its own.
bool call_writes_shared(Verifier& v, NodeId call) {
  const SyntaxTree& t = v.tree();
  const auto c = view<CallNode>(v, call);
  const int64_t ck = syn::kind(t, c.callee());
  if (c.call_mark() != CallMark::kDirect || (ck != G_E_IDENT && ck != G_E_PATH)) return true;
  const ListId args = c.args();
  for (int64_t i = 0; i < syn::nlen(t, args); i++) {
    const NodeId a(syn::nat(t, args, i));
    const int64_t k = syn::kind(t, a);
    if (k == G_E_REF) {
      if (holds_owner(v, v.cp.expr_type(a))) return true;
      const auto r = view<RefNode>(v, a);
      if (r.is_mut() != 0 && syn::nlen(t, r.path()) > 0 && holds_owner(v, TypeId(name_entry(v.st, 2, r.root()))))
        return true;
      continue;
    }
    const TypeId at = k == G_E_IDENT ? name_type(v, a) : v.cp.expr_type(a);
    if (holds_owner(v, at) || via_shared(v, a)) return true;
  }
  return false;
}

void kill_shared_refs(Verifier& v) {
  VerifierState& s = v.st;
  for (size_t i = 0; i < s.ref_names.size(); i++) {
    const NameId x = s.ref_names[i];
    const int64_t k = tkind(v, TypeId(name_entry(s, 2, x)));
    if (k != G_TK_REF && k != G_TK_VIEW) continue;
    set_name(s, 1, x, new_atom(s, 0, G_LEN_MAX));
    kill_paths(s, x);
  }
}

// first_field for the segments of a reference &x.a[i]...
int64_t ref_field(Verifier& v, NodeId ref) {
  const SyntaxTree& t = v.tree();
  const ListId segs = view<RefNode>(v, ref).path();
  const int64_t n = syn::nlen(t, segs);
  if (n <= 0) return -1;
  const NodeId first(syn::nat(t, segs, 0));
  if (syn::kind(t, first) == G_SEG_INDEX) return -2;
  if (syn::kind(t, first) != G_SEG_FIELD) return -1;
  for (int64_t i = 1; i < n; i++)
    if (syn::kind(t, NodeId(syn::nat(t, segs, i))) == G_SEG_INDEX) return -2;
  return view<SegField>(v, first).field().raw();
}

void ref_kills(Verifier& v, NodeId node) {
  const NameId root = view<RefNode>(v, node).root();
  const int64_t r = ref_field(v, node);
  if (r == -2) return;
  if (r >= 0) {
    kill_field(v.st, root, NameId(r));
    return;
  }
  const TypeId ty(name_entry(v.st, 2, root));
  if (ty.raw() != 0) {
    set_name(v.st, 0, root, new_atom(v.st, range_lo(v, ty), range_hi(v, ty), is_wide_u64(v, ty)));
    set_name(v.st, 1, root, new_atom(v.st, 0, G_LEN_MAX));
  }
  kill_paths(v.st, root);
}

// The length and scalar paths of a struct local handed to a call, in the
// struct's field order, so that the callee's parameter can share them.
ArgPaths arg_paths(Verifier& v, NodeId arg) {
  const SyntaxTree& t = v.tree();
  ArgPaths out;
  NameId root(0);
  const int64_t k = syn::kind(t, arg);
  if (k == G_E_IDENT) root = view<Ident>(v, arg).name();
  else if (k == G_E_REF && syn::nlen(t, view<RefNode>(v, arg).path()) <= 0) root = view<RefNode>(v, arg).root();
  if (!path_root(v, root)) return out;
  const TypeId st = through_ref(v, TypeId(name_entry(v.st, 2, root)));
  const DeclId decl(type_as<DeclTy>(v.cp.types(), st).decl);
  const ListId members = view<StructDecl>(v, decl).members();
  for (int64_t i = 0; i < syn::nlen(t, members); i++) {
    const NodeId member(syn::nat(t, members, i));
    if (syn::kind(t, member) != G_D_PARAM) continue;
    const NameId field = view<FieldDecl>(v, member).name();
    const int64_t fk = v.cp.field_index(decl, field);
    if (fk < 0) continue;
    const TypeId ft = v.cp.field_ty(st, fk);
    if (ft.raw() < 1) continue;
    const TypeId d = v.cp.resolve(v.cp.deref_all(ft));
    const int64_t dk = tk(v.cp.types(), d);
    if (dk == G_TK_ARRAY || dk == G_TK_STRING) {
      out.len_fields.push_back(field);
      out.len_atoms.push_back(path_len(v.st, root, field));
    } else if (small_scalar(v, ft)) {
      out.val_fields.push_back(field);
      out.val_atoms.push_back(scalar_path(v, root, field, ft));
    }
  }
  return out;
}

void link_paths(VerifierState& s, NameId name, const ArgPaths& p) {
  for (size_t i = 0; i < p.len_fields.size(); i++) {
    s.lp_root.push_back(name);
    s.lp_field.push_back(p.len_fields[i]);
    s.lp_atom.push_back(p.len_atoms[i]);
  }
  for (size_t i = 0; i < p.val_fields.size(); i++) {
    s.fp_root.push_back(name);
    s.fp_field.push_back(p.val_fields[i]);
    s.fp_atom.push_back(p.val_atoms[i]);
  }
}

int64_t len_of(Verifier& v, NodeId e) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, e);
  const TypeId T = v.cp.expr_type(e);
  if (T.raw() > 0) {
    const TypeId d = v.cp.resolve(v.cp.deref_all(T));
    if (d.raw() > 0 && tk(v.cp.types(), d) == G_TK_ARRAY) {
      const Term term = len_term(v.cp.types(), d);
      if (term.is_literal()) return new_atom(v.st, term.value(), term.value());
      if (term.is_param()) {
        const NameId name = view<ParamDecl>(v, term.param_decl()).name();
        if (name_entry(v.st, 2, name) != 0) return name_entry(v.st, 0, name);
      }
    }
  }
  if (k == G_E_IDENT) {
    const NameId name = view<Ident>(v, e).name();
    return name_entry(v.st, 2, name) != 0 ? name_entry(v.st, 1, name) : 0;
  }
  if (k == G_E_FIELD) {
    const auto f = view<FieldNode>(v, e);
    if (syn::kind(t, f.base()) == G_E_IDENT && path_root(v, view<Ident>(v, f.base()).name()))
      return fpath_len(v, view<Ident>(v, f.base()).name(), f.field());
  }
  return 0;
}

NameId place_root_local(Verifier& v, NodeId place) {
  const SyntaxTree& t = v.tree();
  for (NodeId n = place; !n.is_none();) {
    const int64_t k = syn::kind(t, n);
    if (k == G_E_IDENT) return view<Ident>(v, n).name();
    if (k == G_E_FIELD) n = view<FieldNode>(v, n).base();
    else if (k == G_E_INDEX) n = view<IndexNode>(v, n).base();
    else if (k == G_E_DEREF) n = view<OperandNode>(v, n).operand();
    else return NameId(0);
  }
  return NameId(0);
}

// ---- obligations -------------------------------------------------------------------------------

namespace {

const char* kIndexMsg =
    "an index that may be out of bounds: prove 0 <= i < len (a condition, a loop, #requires) or mark it xs[i]? to fail "
    "with OutOfBounds";

}  // namespace

bool index_nonneg(Verifier& v, const BoundedValue& val) {
  return val.lo >= 0 || (val.atom >= 1 && sadd(atom_lo(v.st, val.atom), val.offset) >= 0);
}

// Whether a non-negative index lies below the length atom L. The constant
// -offset - 1 is taken as minus infinity when -offset does not fit.
bool index_below(Verifier& v, const BoundedValue& val, int64_t L) {
  if (L < 1) return false;
  if (val.atom >= 0) {
    const int64_t k = sadd(val.offset == G_V_MIN ? G_V_MIN : -val.offset, -1);
    if (prove_le(v.st, val.atom, L, k)) return true;
  }
  return val.hi != G_V_MAX && sadd(val.hi, 1) <= atom_lo(v.st, L);
}

bool index_in_bounds(Verifier& v, const BoundedValue& val, int64_t L) {
  return index_nonneg(v, val) && index_below(v, val, L);
}

// The length is asked for only once the index is known non-negative.
bool index_check_at(Verifier& v, NodeId node, NodeId base, const BoundedValue& val, const std::string& fix) {
  if (index_nonneg(v, val) && index_below(v, val, len_of(v, base))) return true;
  vfix(v, node, fix);
  verr_checked(v, node, "E0809", kIndexMsg);
  return false;
}

void index_check(Verifier& v, NodeId node, NodeId base, const BoundedValue& val) {
  mark_proven(v, node, index_check_at(v, node, base, val, "try"));
}

void index_facts(Verifier& v, NodeId base, NodeId index, const BoundedValue& val) {
  if (v.st.index_fact_depth > 0 || val.atom < 0 || syn::kind(v.tree(), index) == G_E_RANGE || !has_len(v, base)) return;
  const int64_t L = len_of(v, base);
  if (L < 1) return;
  if (val.atom >= 1) add_fact(v.st, 0, val.atom, val.offset);
  add_fact(v.st, val.atom, L, sneg(sadd(val.offset, 1)));
}

void ref_index_check(Verifier& v, NodeId seg, const BoundedValue& val, int64_t L) {
  if (!index_in_bounds(v, val, L)) verr_checked(v, seg, "E0809", kIndexMsg);
}

bool min_over(Verifier& v, const BoundedValue& a, TypeId t) {
  int64_t lo = a.lo;
  if (a.atom >= 1) lo = vmax(lo, sadd(atom_lo(v.st, a.atom), a.offset));
  const int64_t m = base_lo(v, t);
  return lo <= m && m < 0;
}

int64_t divisor_check(Verifier& v, NodeId node, const BoundedValue& L, const BoundedValue& R, TypeId T,
                      bool least_value) {
  int64_t lo = R.lo, hi = R.hi;
  if (R.atom >= 1) {
    lo = vmax(lo, sadd(atom_lo(v.st, R.atom), R.offset));
    hi = vmin(hi, hi_plus(v.st, R.atom, R.offset));
  }
  const bool may_least = min_over(v, L, T);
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

void store_check(Verifier& v, NodeId node, const BoundedValue& val, TypeId type) {
  if (type.raw() <= 0 || tkind(v, type) != G_TK_INT) return;
  const TypeId r = v.cp.resolve(type);
  if (!is_refined(v, r) && !is_refined(v, type)) return;
  const int64_t lo = range_lo(v, r), hi = range_hi(v, r);
  if (val.lo >= lo && val.hi <= hi) return;
  if (val.atom >= 1 && sadd(atom_lo(v.st, val.atom), val.offset) >= lo && hi_plus(v.st, val.atom, val.offset) <= hi)
    return;
  verr(v, node, "E0813",
       "the value may be outside the range of its refinement type: prove its bounds (a condition, #requires) first");
}

TypeId place_type(Verifier& v, NodeId target) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, target);
  if (k == G_E_IDENT) {
    const NameId name = view<Ident>(v, target).name();
    const int64_t d = name_entry(v.st, 2, name);
    if (d != 0) return TypeId(d);
    if (v.cp.sym(name) == G_SY_GLOBAL) {
      const NodeId g = v.cp.sym_decl(name);
      const NodeId ts = !g.is_none() ? view<VarDecl>(v, g).type() : NodeId::none();
      return !ts.is_none() ? v.cp.ty_of(ts) : TypeId(0);
    }
    return TypeId(0);
  }
  if (k == G_E_INDEX) {
    const TypeId bt = v.cp.expr_type(view<IndexNode>(v, target).base());
    if (bt.raw() <= 0) return TypeId(0);
    const TypeId d = v.cp.resolve(v.cp.deref_all(bt));
    return tk(v.cp.types(), d) == G_TK_ARRAY ? type_as<ArrayTy>(v.cp.types(), d).elem : TypeId(0);
  }
  if (k == G_E_DEREF) {
    const TypeId ot = v.cp.expr_type(view<OperandNode>(v, target).operand());
    if (ot.raw() <= 0) return TypeId(0);
    const TypeId r = v.cp.resolve(ot);
    return tk(v.cp.types(), r) == G_TK_REF ? type_as<RefTy>(v.cp.types(), r).target : TypeId(0);
  }
  if (k == G_E_FIELD) {
    const TypeId ot = v.cp.expr_type(view<FieldNode>(v, target).base());
    if (ot.raw() <= 0) return TypeId(0);
    const TypeId d = v.cp.resolve(v.cp.deref_all(ot));
    if (tk(v.cp.types(), d) != G_TK_STRUCT) return TypeId(0);
    const int64_t i = v.cp.field_index(type_as<StructTy>(v.cp.types(), d).decl, view<FieldNode>(v, target).field());
    return i < 0 ? TypeId(0) : v.cp.field_ty(d, i);
  }
  return TypeId(0);
}

}  // namespace kvc
