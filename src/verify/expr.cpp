// The verifier's evaluation of an expression into a BoundedValue, raising
// on the way the obligations of its nodes: indexes in bounds, narrowing
// and validity casts, negations without overflow, values stored into
// refinement-typed places; and the effects of assignments and mut
// references on the fact store.
#include "verify/verifier.h"

#include "check/decls/types.h"
#include "syntax/tree_access.h"
#include "verify/invariants.h"

namespace kvc {

bool is_scalar(Verifier& v, TypeId t) {
  const int64_t k = tkind(v, t);
  return k == G_TK_INT || k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_DUR;
}

bool small_scalar(Verifier& v, TypeId t) {
  if (!is_scalar(v, t)) return false;
  return tkind(v, t) != G_TK_INT || ta(v.cp.types(), v.cp.resolve(t)) <= 8;
}

BoundedValue clip(Verifier& v, const BoundedValue& val, TypeId t) {
  return BoundedValue{vmax(val.lo, base_lo(v, t)), vmin(val.hi, base_hi(v, t)), -1, 0};
}

namespace {

const BoundedValue kFull{G_V_MIN, G_V_MAX, -1, 0};

BoundedValue type_range(Verifier& v, int64_t t) { return val_range(range_lo(v, TypeId(t)), range_hi(v, TypeId(t))); }

BoundedValue vexpr0(Verifier& v, int64_t node);

BoundedValue vident(Verifier& v, int64_t node, int64_t T) {
  const int64_t name = view<Ident>(v, NodeId(node)).name();
  const int64_t d = name_entry(v.st, 2, NameId(name));
  if (d != 0 && is_scalar(v, TypeId(d))) return val_atom(v.st, name_entry(v.st, 0, NameId(name)));
  return type_range(v, T);
}

BoundedValue vunary(Verifier& v, int64_t node, int64_t T) {
  const auto u = view<UnaryNode>(v, NodeId(node));
  const BoundedValue x = vexpr(v, u.operand());
  if (u.op() == G_O_BANG) return val_range(0, 1);
  if (u.op() != G_O_MINUS) return type_range(v, T);
  if (!is_scalar(v, TypeId(T))) return kFull;
  const BoundedValue r = val_range(sneg(x.hi), sneg(x.lo));
  if (u.try_mark() != 0) return clip(v, r, TypeId(T));
  const bool over = sub_over(0, x.lo, base_hi(v, TypeId(T))) || sub_under(0, x.hi, base_lo(v, TypeId(T)));
  mark_proven(v, NodeId(node), !over);
  if (over) overflow_err(v, NodeId(node));
  return r;
}

void cast_obligation(Verifier& v, int64_t node, BoundedValue& val, int64_t T) {
  const auto c = view<CastNode>(v, NodeId(node));
  const int64_t S = node_type(v, c.operand());
  const int64_t D = T > 0 ? v.cp.resolve(T) : 0;
  if (S <= 0 || D <= 0) return;
  const int64_t sk = tkind(v, TypeId(S)), k = tkind(v, TypeId(D));
  const bool narrow = c.low_bits() == 0 && v.cp.cast_narrows(S, D);
  if (!narrow && !(sk == G_TK_INT && (k == G_TK_CHAR || k == G_TK_ENUM))) return;
  int64_t lo = val.lo, hi = val.hi;
  if (val.atom >= 1) {
    lo = vmax(lo, sadd(atom_lo(v.st, val.atom), val.offset));
    hi = vmin(hi, hi_plus(v.st, val.atom, val.offset));
  }
  bool ok = false;
  int64_t blo = 0, bhi = 0;
  if (narrow) {
    blo = range_lo(v, TypeId(D));
    bhi = range_hi(v, TypeId(D));
    ok = lo >= blo && hi <= bhi;
    // A full-width u64 or a 128-bit operand may lie beyond what is counted.
    if (is_wide_u64(v, TypeId(S)) && hi == G_V_MAX) ok = false;
    // A 128-bit operand reaches below G_V_MIN too, so no bound counted
    // from the ends of the i64 range holds for it: it is never proven.
    if (sk == G_TK_INT && ta(v.cp.types(), S) > 8) ok = false;
  } else if (k == G_TK_CHAR) {
    blo = 0;
    bhi = 0x10FFFF;
    ok = lo >= 0 && (hi < 0xD800 || (lo > 0xDFFF && hi <= 0x10FFFF));
  } else {
    const int64_t n = v.cp.enum_variants(D);
    blo = 0;
    bhi = n - 1;
    ok = lo >= 0 && hi <= n - 1;
  }
  if (c.try_mark() == 0) {
    mark_proven(v, NodeId(node), ok);
    if (!ok) {
      vfix(v, NodeId(node), "wrap");
      verr_checked(v, NodeId(node), "E0810",
                   narrow ? "a narrowing cast whose value may not fit its type: prove its bounds (a condition, "
                            "#requires), mark it (x as T)? to fail with Overflow, or write std::low_bits(x) as T for "
                            "the low bits"
                          : "a cast that may not give a valid value (char: a Unicode scalar value; a plain enum: a "
                            "variant's number): prove its bounds (a condition, #requires) or mark it (x as T)? to "
                            "fail with Overflow");
    }
  }
  if (!ok) {
    val.lo = vmax(lo, blo);
    val.hi = vmin(hi, bhi);
    if (val.hi < val.lo) val.hi = val.lo;
  }
}

BoundedValue vcast(Verifier& v, int64_t node, int64_t T) {
  BoundedValue val = vexpr(v, view<CastNode>(v, NodeId(node)).operand());
  store_check(v, NodeId(node), val, TypeId(T));
  cast_obligation(v, node, val, T);
  if (val.lo >= range_lo(v, TypeId(T)) && val.hi <= range_hi(v, TypeId(T))) return val;
  return type_range(v, T);
}

BoundedValue vindex(Verifier& v, int64_t node, int64_t T) {
  const auto x = view<IndexNode>(v, NodeId(node));
  vexpr(v, x.base());
  const BoundedValue iv = vexpr(v, x.index());
  const bool target = node == v.st.assign_target;
  if (x.try_mark() == 0 && !target) index_check(v, NodeId(node), x.base(), iv);
  if (!target) index_facts(v, x.base(), x.index(), iv);
  return type_range(v, T);
}

BoundedValue vfield(Verifier& v, int64_t node, int64_t T) {
  const auto f = view<FieldNode>(v, NodeId(node));
  const int64_t la = len_atom(v, NodeId(node));
  vexpr(v, f.base());
  if (la >= 1) return val_atom(v.st, la);
  if (tkind(v, TypeId(T)) == G_TK_INT && v.cp.nm(f.field()) == "len" && has_len(v, f.base())) return val_range(0, G_LEN_MAX);
  const int64_t a = field_atom(v, NodeId(node));
  if (a >= 1) return val_atom(v.st, a);
  return type_range(v, T);
}

void vassign(Verifier& v, int64_t node) {
  const SyntaxTree& t = v.tree();
  const auto as = view<AssignNode>(v, NodeId(node));
  const int64_t target = as.target(), value = as.value();
  v.st.assign_target = target;
  const BoundedValue val = vexpr(v, NodeId(value));
  v.st.assign_target = 0;
  store_check(v, NodeId(node), val, TypeId(place_type(v, NodeId(target))));
  const int64_t k = syn::kind(t, target);
  if (k == G_E_IDENT && name_entry(v.st, 2, view<Ident>(v, NodeId(target)).name()) != 0) {
    const int64_t x = view<Ident>(v, NodeId(target)).name();
    assign(v, NameId(x), val);
    kill_paths(v.st, NameId(x));
    return;
  }
  if (k == G_E_INDEX) {
    const auto ix = view<IndexNode>(v, NodeId(target));
    vexpr(v, ix.base());
    const BoundedValue iv = vexpr(v, ix.index());
    if (ix.try_mark() == 0) mark_proven(v, NodeId(target), index_check_at(v, NodeId(node), ix.base(), iv, "wrap"));
    return;
  }
  vexpr(v, NodeId(target));
  const int64_t root = place_root_local(v, NodeId(target));
  if (k == G_E_FIELD) {
    assign_kills(v, NodeId(target), NameId(root));
    const int64_t a = field_atom(v, NodeId(target));
    if (a >= 1) link(v.st, a, val);
    const int64_t lv = value_len(v, NodeId(value));
    if (lv >= 0 && has_len(v, NodeId(target))) {
      const int64_t la = len_of(v, NodeId(target));
      if (la >= 1 && lv >= 1) {
        add_fact(v.st, la, lv, 0);
        add_fact(v.st, lv, la, 0);
      }
    }
  } else if (k == G_E_DEREF) {
    const int64_t p = view<OperandNode>(v, NodeId(target)).operand();
    const int64_t d = name_entry(v.st, 2, NameId(root));
    if (syn::kind(t, p) == G_E_IDENT && d != 0) {
      set_name(v.st, 0, NameId(root), new_atom(v.st, range_lo(v, TypeId(d)), range_hi(v, TypeId(d)), is_wide_u64(v, TypeId(d))));
      set_name(v.st, 1, NameId(root), new_atom(v.st, 0, G_LEN_MAX));
    }
    if (root >= 1) kill_paths(v.st, NameId(root));
  }
}

BoundedValue vtry(Verifier& v, int64_t node, int64_t T) {
  const BoundedValue x = vexpr(v, view<OperandNode>(v, NodeId(node)).operand());
  const BoundedValue c = clip(v, x, TypeId(T));
  // Leaving in the middle of writes to invariant fields.
  if (!v.st.open_windows.empty()) win_exits(v, NodeId(node));
  return BoundedValue{c.lo, c.hi, x.atom, x.offset};
}

void varray(Verifier& v, int64_t node, int64_t T) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, node);
  const ListId items = k == G_E_ARRAY ? view<ArrayLit>(v, NodeId(node)).items() : view<InterpNode>(v, NodeId(node)).parts();
  const int64_t e = k == G_E_ARRAY && tkind(v, TypeId(T)) == G_TK_ARRAY ? int64_t{ta(v.cp.types(), v.cp.resolve(T))} : 0;
  for (int64_t i = 0; i < syn::nlen(t, items); i++) {
    const int64_t x = syn::nat(t, items, i);
    store_check(v, NodeId(x), vexpr(v, NodeId(x)), TypeId(e));
  }
}

void vstruct(Verifier& v, int64_t node, int64_t T) {
  const SyntaxTree& t = v.tree();
  const auto s = view<StructLit>(v, NodeId(node));
  const int64_t st = tkind(v, TypeId(T)) == G_TK_STRUCT ? v.cp.resolve(T) : 0;
  const int64_t decl = st > 0 ? int64_t{ta(v.cp.types(), st)} : 0;
  std::vector<BoundedValue> vals;
  for (int64_t i = 0; i < syn::nlen(t, s.values()); i++) {
    const int64_t x = syn::nat(t, s.values(), i);
    const BoundedValue val = vexpr(v, NodeId(x));
    vals.push_back(val);
    if (decl <= 0) continue;
    const int64_t fk = v.cp.field_index(NodeId{decl}, NameId{syn::nat(t, s.field_names(), i)});
    if (fk >= 0) store_check(v, NodeId(x), val, TypeId(v.cp.field_ty(st, fk)));
  }
  const bool rows = decl > 0 && s.variant_tag() == 0 && v.cp.invariants().has(decl);
  if (s.spread() > 0) {
    vexpr(v, s.spread());
    if (rows) lit_invariant(v, NodeId(node), TypeId(decl), vals);
    return;
  }
  if (decl <= 0) return;
  if (rows) lit_invariant(v, NodeId(node), TypeId(decl), vals);
  // The fields the literal leaves out start as zero.
  const ListId members = view<StructDecl>(v, NodeId(decl)).members();
  for (int64_t i = 0; i < syn::nlen(t, members); i++) {
    const int64_t m = syn::nat(t, members, i);
    if (syn::kind(t, m) != G_D_PARAM) continue;
    const int64_t name = view<FieldDecl>(v, NodeId(m)).name();
    if (v.cp.name_index(s.field_names(), NameId{name}) >= 0) continue;
    const int64_t fk = v.cp.field_index(NodeId{decl}, NameId{name});
    if (fk >= 0) store_check(v, NodeId(node), val_const(0), TypeId(v.cp.field_ty(st, fk)));
  }
}

void vref(Verifier& v, int64_t node) {
  const SyntaxTree& t = v.tree();
  const auto r = view<RefNode>(v, NodeId(node));
  const int64_t x = r.root();
  const bool tracked = name_entry(v.st, 2, NameId(x)) != 0;
  for (int64_t i = 0; i < syn::nlen(t, r.path()); i++) {
    const int64_t seg = syn::nat(t, r.path(), i);
    if (syn::kind(t, seg) != G_SEG_INDEX) continue;
    const BoundedValue iv = vexpr(v, view<SegIndex>(v, NodeId(seg)).index());
    int64_t L = 0;
    if (tracked && i == 0) L = name_entry(v.st, 1, NameId(x));
    if (tracked && i == 1) {
      const int64_t s0 = syn::nat(t, r.path(), 0);
      if (syn::kind(t, s0) == G_SEG_FIELD && path_root(v, NameId(x))) L = fpath_len(v, x, view<SegField>(v, NodeId(s0)).field());
    }
    ref_index_check(v, NodeId(seg), iv, L);
  }
  if (r.is_mut() != 0 && node != v.st.ref_arg_under_call) ref_kills(v, NodeId(node));
}

BoundedValue vexpr0(Verifier& v, int64_t node) {
  if (node == 0) return val_const(0);
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, node);
  const int64_t T = node_type(v, NodeId(node));
  if (big_u64(v, NodeId(node))) return val_range(0, G_V_MAX);
  if (k == G_E_INT || k == G_E_CHAR || k == G_E_BOOL || k == G_E_DUR) return val_const(view<WordLit>(v, NodeId(node)).value());
  if (k == G_E_IDENT) return vident(v, node, T);
  if (k == G_E_BIN) return vbin(v, NodeId(node));
  if (k == G_E_UNARY) return vunary(v, node, T);
  if (k == G_E_ASSIGN) {
    vassign(v, node);
    return val_const(0);
  }
  if (k == G_E_TRY) return vtry(v, node, T);
  if (k == G_E_CALL) return vcall(v, node);
  if (k == G_E_FIELD) return vfield(v, node, T);
  if (k == G_E_INDEX) return vindex(v, node, T);
  if (k == G_E_CAST) return vcast(v, node, T);
  if (k == G_E_ARRAY || k == G_E_INTERP) {
    varray(v, node, T);
    return kFull;
  }
  if (k == G_E_STRUCT) {
    vstruct(v, node, T);
    return kFull;
  }
  if (k == G_E_REF) {
    vref(v, node);
    return kFull;
  }
  if (k == G_E_TMPREF) {
    vexpr(v, view<TmpRef>(v, NodeId(node)).value());
    return kFull;
  }
  if (k == G_E_DEREF || k == G_E_AWAIT) {
    vexpr(v, view<OperandNode>(v, NodeId(node)).operand());
    return type_range(v, T);
  }
  if (k == G_E_SPREAD) {
    vexpr(v, view<SpreadExpr>(v, NodeId(node)).value());
    return type_range(v, T);
  }
  if (k == G_E_OPTFIELD) {
    vexpr(v, view<FieldNode>(v, NodeId(node)).base());
    return kFull;
  }
  if (k == G_E_NEW) {
    vexpr(v, view<NewNode>(v, NodeId(node)).literal());
    return kFull;
  }
  if (k == G_E_NEWARENA) {
    vexpr(v, view<NewArena>(v, NodeId(node)).size());
    return kFull;
  }
  if (k == G_E_MATCH) vmatch(v, node);
  return type_range(v, T);
}

}  // namespace

BoundedValue vexpr(Verifier& v, NodeId node) {
  const BoundedValue r = vexpr0(v, node);
  if (node == 0) return r;
  const int64_t T = node_type(v, node);
  if (T <= 0 || tkind(v, TypeId(T)) != G_TK_INT) return r;
  const int64_t w = ta(v.cp.types(), T);
  if (w > 8) return kFull;
  if (w == 8 && tb(v.cp.types(), T) == 0 && (r.lo < 0 || r.lo > r.hi)) return val_range(0, G_V_MAX);
  return r;
}

}  // namespace kvc
