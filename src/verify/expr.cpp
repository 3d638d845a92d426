// The verifier's evaluation of an expression into a BoundedValue, raising
// on the way the obligations of its nodes: indexes in bounds, narrowing
// and validity casts, negations without overflow, values stored into
// refinement-typed places; and the effects of assignments and mut
// references on the fact store.
#include <algorithm>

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
  return tkind(v, t) != G_TK_INT || type_as<IntTy>(v.cp.types(), v.cp.resolve(t)).width <= 8;
}

BoundedValue clip(Verifier& v, const BoundedValue& val, TypeId t) {
  return BoundedValue{vmax(val.lo, base_lo(v, t)), vmin(val.hi, base_hi(v, t)), -1, 0};
}

namespace {

const BoundedValue kFull{G_V_MIN, G_V_MAX, -1, 0};

BoundedValue type_range(Verifier& v, TypeId t) { return val_range(range_lo(v, t), range_hi(v, t)); }

BoundedValue vexpr0(Verifier& v, NodeId node);

BoundedValue vident(Verifier& v, NodeId node, TypeId T) {
  const NameId name = view<Ident>(v, node).name();
  const TypeId d(name_entry(v.st, 2, name));
  if (d.raw() != 0 && is_scalar(v, d)) return val_atom(v.st, name_entry(v.st, 0, name));
  return type_range(v, T);
}

BoundedValue vunary(Verifier& v, NodeId node, TypeId T) {
  const auto u = view<UnaryNode>(v, node);
  const BoundedValue x = vexpr(v, u.operand());
  if (u.op() == G_O_BANG) return val_range(0, 1);
  if (u.op() != G_O_MINUS) return type_range(v, T);
  if (!is_scalar(v, T)) return kFull;
  const BoundedValue r = val_range(sneg(x.hi), sneg(x.lo));
  if (u.try_mark() != 0) return clip(v, r, T);
  const bool over = sub_over(0, x.lo, base_hi(v, T)) || sub_under(0, x.hi, base_lo(v, T));
  mark_proven(v, node, !over);
  if (over) overflow_err(v, node);
  return r;
}

// Whether the cast node to T narrows its operand's type: it then checks at
// run time that the value fits, unless the verifier proves it does.
bool narrowing_cast(Verifier& v, NodeId node, TypeId T) {
  const auto c = view<CastNode>(v, node);
  const TypeId S = node_type(v, c.operand());
  const TypeId D = T.raw() > 0 ? v.cp.resolve(T) : TypeId(0);
  return S.raw() > 0 && D.raw() > 0 && c.low_bits() == 0 && v.cp.cast_narrows(S, D);
}

void cast_obligation(Verifier& v, NodeId node, BoundedValue& val, TypeId T) {
  const auto c = view<CastNode>(v, node);
  const TypeId S = node_type(v, c.operand());
  const TypeId D = T.raw() > 0 ? v.cp.resolve(T) : TypeId(0);
  if (S.raw() <= 0 || D.raw() <= 0) return;
  const int64_t sk = tkind(v, S), k = tkind(v, D);
  const bool narrow = narrowing_cast(v, node, T);
  if (!narrow && !(sk == G_TK_INT && (k == G_TK_CHAR || k == G_TK_ENUM))) return;
  int64_t lo = val.lo, hi = val.hi;
  if (val.atom >= 1) {
    lo = vmax(lo, sadd(atom_lo(v.st, val.atom), val.offset));
    hi = vmin(hi, hi_plus(v.st, val.atom, val.offset));
  }
  bool ok = false;
  int64_t blo = 0, bhi = 0;
  if (narrow) {
    blo = range_lo(v, D);
    bhi = range_hi(v, D);
    ok = lo >= blo && hi <= bhi;
    // A full-width u64 or a 128-bit operand may lie beyond what is
    // counted, which only a target whose top is open as well takes.
    if (is_wide_u64(v, S) && hi == G_V_MAX && !is_wide_u64(v, D)) ok = false;
    // A 128-bit operand reaches below G_V_MIN too, so no bound counted
    // from the ends of the i64 range holds for it: it is never proven.
    if (sk == G_TK_INT && type_as<IntTy>(v.cp.types(), S).width > 8) ok = false;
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
    mark_proven(v, node, ok);
    if (!ok) {
      vfix(v, node, "wrap");
      verr_checked(v, node, "E0810",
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

BoundedValue vcast(Verifier& v, NodeId node, TypeId T) {
  const auto c = view<CastNode>(v, node);
  BoundedValue val = vexpr(v, c.operand());
  // A narrowing cast into a refinement type keeps its own run-time check
  // where its range stays unproven: only a cast without one is a store
  // whose failure leaves the program's other proofs unusable.
  if (!narrowing_cast(v, node, T)) store_check(v, node, val, T);
  cast_obligation(v, node, val, T);
  // The low bits of a value that may not fit the target are another value,
  // of either sign: a full-width u64 whose top is unknown may be past it.
  const TypeId S = node_type(v, c.operand());
  if (c.low_bits() != 0 && S.raw() > 0 && is_wide_u64(v, S) && val.hi == G_V_MAX && !is_wide_u64(v, T))
    return type_range(v, T);
  if (val.lo >= range_lo(v, T) && val.hi <= range_hi(v, T)) return val;
  return type_range(v, T);
}

// The element steps of a place's path (c.ss[i].xs[j]: the steps of i and
// j, innermost first, the field steps between them passed over), and
// their root (c.ss's c) as the result. A path that starts at a name
// reaches its elements after all of its indices are worked out: the code
// works out the indices in order, then the address (see late_base in
// lower/cond.cpp), and checks each index then.
NodeId element_steps(Verifier& v, NodeId node, std::vector<NodeId>& steps) {
  const SyntaxTree& t = v.tree();
  NodeId b = node;
  for (;;) {
    const int64_t k = syn::kind(t, b);
    if (k == G_E_INDEX) {
      steps.push_back(b);
      b = view<IndexNode>(v, b).base();
    } else if (k == G_E_FIELD || k == G_E_DEREF) {
      b = view<InnerExpr>(v, b).inner();
    } else {
      break;
    }
  }
  std::reverse(steps.begin(), steps.end());
  return b;
}

// The indices of the steps, innermost first, after the root.
std::vector<BoundedValue> step_indices(Verifier& v, NodeId root, const std::vector<NodeId>& steps) {
  vexpr(v, root);
  std::vector<BoundedValue> ivs;
  for (const NodeId x : steps) ivs.push_back(vexpr(v, view<IndexNode>(v, x).index()));
  return ivs;
}

// Each step's index checked against its array's length as it is now; an
// assignment's own element (its last step) is checked by the assignment.
void step_checks(Verifier& v, const std::vector<NodeId>& steps, const std::vector<BoundedValue>& ivs) {
  for (size_t i = 0; i < steps.size(); i++) {
    const auto x = view<IndexNode>(v, steps[i]);
    if (steps[i] == v.st.assign_target) continue;
    if (x.try_mark() == 0) index_check(v, steps[i], x.base(), ivs[i]);
    index_facts(v, x.base(), x.index(), ivs[i]);
  }
}

BoundedValue vindex(Verifier& v, NodeId node, TypeId T) {
  std::vector<NodeId> steps;
  const NodeId root = element_steps(v, node, steps);
  step_checks(v, steps, step_indices(v, root, steps));
  return type_range(v, T);
}

BoundedValue vfield(Verifier& v, NodeId node, TypeId T) {
  const auto f = view<FieldNode>(v, node);
  const int64_t la = len_atom(v, node);
  vexpr(v, f.base());
  if (la >= 1) return val_atom(v.st, la);
  if (tkind(v, T) == G_TK_INT && v.cp.nm(f.field()) == "len" && has_len(v, f.base())) return val_range(0, G_LEN_MAX);
  const int64_t a = field_atom(v, node);
  if (a >= 1) return val_atom(v.st, a);
  return type_range(v, T);
}

void vassign(Verifier& v, NodeId node) {
  const SyntaxTree& t = v.tree();
  const auto as = view<AssignNode>(v, node);
  const NodeId target = as.target(), value = as.value();
  const int64_t k = syn::kind(t, target);
  // The indices on the target's path are worked out before the value, as
  // the code runs them; each is checked after it, against the length the
  // value leaves (the value may pop or replace an array on the path),
  // where the code works out the place's address.
  std::vector<NodeId> steps;
  std::vector<BoundedValue> ivs;
  const NodeId start = k == G_E_INDEX || k == G_E_FIELD ? element_steps(v, target, steps) : NodeId::none();
  if (!steps.empty()) ivs = step_indices(v, start, steps);
  const BoundedValue iv = k == G_E_INDEX ? ivs.back() : val_const(0);
  v.st.assign_target = target;
  const BoundedValue val = vexpr(v, value);
  step_checks(v, steps, ivs);
  v.st.assign_target = NodeId::none();
  store_check(v, node, val, place_type(v, target));
  if (k == G_E_IDENT && name_entry(v.st, 2, view<Ident>(v, target).name()) != 0) {
    const NameId x = view<Ident>(v, target).name();
    assign(v, x, val);
    kill_paths(v.st, x);
    return;
  }
  // What a reference may see inside a Shared payload is forgotten when
  // the payload is written through any of its owners.
  if (k == G_E_INDEX) {
    const auto ix = view<IndexNode>(v, target);
    if (ix.try_mark() == 0) mark_proven(v, target, index_check_at(v, node, ix.base(), iv, "wrap"));
    if (via_shared(v, target)) kill_shared_refs(v);
    return;
  }
  if (steps.empty()) vexpr(v, target);
  if (via_shared(v, target)) kill_shared_refs(v);
  const NameId root = place_root_local(v, target);
  if (k == G_E_FIELD) {
    assign_kills(v, target, root);
    const int64_t a = field_atom(v, target);
    if (a >= 1) link(v.st, a, val);
    const int64_t lv = value_len(v, value);
    if (lv >= 0 && has_len(v, target)) {
      const int64_t la = len_of(v, target);
      if (la >= 1 && lv >= 1) {
        add_fact(v.st, la, lv, 0);
        add_fact(v.st, lv, la, 0);
      }
    }
  } else if (k == G_E_DEREF) {
    const NodeId p = view<OperandNode>(v, target).operand();
    const TypeId d(name_entry(v.st, 2, root));
    if (syn::kind(t, p) == G_E_IDENT && d.raw() != 0) {
      set_name(v.st, 0, root, new_atom(v.st, range_lo(v, d), range_hi(v, d), is_wide_u64(v, d)));
      set_name(v.st, 1, root, new_atom(v.st, 0, G_LEN_MAX));
    }
    if (root.raw() >= 1) kill_paths(v.st, root);
  }
}

BoundedValue vtry(Verifier& v, NodeId node, TypeId T) {
  const BoundedValue x = vexpr(v, view<OperandNode>(v, node).operand());
  const BoundedValue c = clip(v, x, T);
  // Leaving in the middle of writes to invariant fields.
  if (!v.st.open_windows.empty()) win_exits(v, node);
  return BoundedValue{c.lo, c.hi, x.atom, x.offset};
}

void varray(Verifier& v, NodeId node, TypeId T) {
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, node);
  const ListId items = k == G_E_ARRAY ? view<ArrayLit>(v, node).items() : view<InterpNode>(v, node).parts();
  const TypeId e = k == G_E_ARRAY && tkind(v, T) == G_TK_ARRAY ? type_as<ArrayTy>(v.cp.types(), v.cp.resolve(T)).elem : TypeId(0);
  for (int64_t i = 0; i < syn::nlen(t, items); i++) {
    const NodeId x(syn::nat(t, items, i));
    store_check(v, x, vexpr(v, x), e);
  }
}

void vstruct(Verifier& v, NodeId node, TypeId T) {
  const SyntaxTree& t = v.tree();
  const auto s = view<StructLit>(v, node);
  // A variant's literal builds the variant's payload struct.
  TypeId st = tkind(v, T) == G_TK_STRUCT ? v.cp.resolve(T) : TypeId(0);
  if (s.variant_tag() > 0 && tkind(v, T) == G_TK_UNION) {
    const TypeId U = v.cp.resolve(T);
    const NodeId ps = v.cp.variant_struct(type_as<DeclTy>(v.cp.types(), U).decl, s.variant_tag() - 1);
    if (!ps.is_none()) st = v.cp.resolve(v.cp.variant_ty(U, ps));
  }
  const DeclId decl = st.raw() > 0 ? type_as<StructTy>(v.cp.types(), st).decl : DeclId(0);
  // The code works out the spread first, then the values in the order the
  // struct declares its fields (whatever order the literal writes them in).
  const int64_t n = syn::nlen(t, s.values());
  std::vector<BoundedValue> vals(static_cast<size_t>(n > 0 ? n : 0), val_const(0));
  std::vector<int64_t> order;
  std::vector<char> placed(vals.size(), 0);
  auto place = [&](int64_t w) {
    if (w < 0 || placed[static_cast<size_t>(w)]) return;
    placed[static_cast<size_t>(w)] = 1;
    order.push_back(w);
  };
  if (!decl.is_none()) {
    const ListId members = view<StructDecl>(v, decl).members();
    for (int64_t i = 0; i < syn::nlen(t, members); i++) {
      const NodeId m(syn::nat(t, members, i));
      if (syn::kind(t, m) == G_D_PARAM) place(v.cp.name_index(s.field_names(), view<FieldDecl>(v, m).name()));
    }
  }
  for (int64_t i = 0; i < n; i++) place(i);
  if (!s.spread().is_none()) vexpr(v, s.spread());
  for (const int64_t i : order) {
    const NodeId x(syn::nat(t, s.values(), i));
    const BoundedValue val = vexpr(v, x);
    vals[static_cast<size_t>(i)] = val;
    if (decl.is_none()) continue;
    const int64_t fk = v.cp.field_index(decl, NameId(syn::nat(t, s.field_names(), i)));
    if (fk >= 0) store_check(v, x, val, v.cp.field_ty(st, fk));
  }
  const bool rows = !decl.is_none() && s.variant_tag() == 0 && v.cp.invariants().has(decl.raw());
  if (!s.spread().is_none()) {
    if (rows) lit_invariant(v, node, decl, vals);
    return;
  }
  if (decl.is_none()) return;
  if (rows) lit_invariant(v, node, decl, vals);
  // The fields the literal leaves out start as zero.
  const ListId members = view<StructDecl>(v, decl).members();
  for (int64_t i = 0; i < syn::nlen(t, members); i++) {
    const NodeId m(syn::nat(t, members, i));
    if (syn::kind(t, m) != G_D_PARAM) continue;
    const NameId name = view<FieldDecl>(v, m).name();
    if (v.cp.name_index(s.field_names(), name) >= 0) continue;
    const int64_t fk = v.cp.field_index(decl, name);
    if (fk >= 0) store_check(v, node, val_const(0), v.cp.field_ty(st, fk));
  }
}

void vref(Verifier& v, NodeId node) {
  const SyntaxTree& t = v.tree();
  const auto r = view<RefNode>(v, node);
  const NameId x = r.root();
  const bool tracked = name_entry(v.st, 2, x) != 0;
  for (int64_t i = 0; i < syn::nlen(t, r.path()); i++) {
    const NodeId seg(syn::nat(t, r.path(), i));
    if (syn::kind(t, seg) != G_SEG_INDEX) continue;
    const BoundedValue iv = vexpr(v, view<SegIndex>(v, seg).index());
    int64_t L = 0;
    if (tracked && i == 0) L = name_entry(v.st, 1, x);
    if (tracked && i == 1) {
      const NodeId s0(syn::nat(t, r.path(), 0));
      if (syn::kind(t, s0) == G_SEG_FIELD && path_root(v, x)) L = fpath_len(v, x, view<SegField>(v, s0).field());
    }
    ref_index_check(v, seg, iv, L);
  }
  if (r.is_mut() != 0 && node != v.st.ref_arg_under_call) ref_kills(v, node);
}

BoundedValue vexpr0(Verifier& v, NodeId node) {
  if (node.is_none()) return val_const(0);
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, node);
  const TypeId T = node_type(v, node);
  if (big_u64(v, node)) return val_range(0, G_V_MAX);
  if (k == G_E_INT || k == G_E_CHAR || k == G_E_BOOL || k == G_E_DUR) return val_const(view<WordLit>(v, node).value());
  if (k == G_E_IDENT) return vident(v, node, T);
  if (k == G_E_BIN) return vbin(v, node);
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
    vexpr(v, view<TmpRef>(v, node).value());
    return kFull;
  }
  if (k == G_E_DEREF || k == G_E_AWAIT) {
    vexpr(v, view<OperandNode>(v, node).operand());
    return type_range(v, T);
  }
  if (k == G_E_SPREAD) {
    vexpr(v, view<SpreadExpr>(v, node).value());
    return type_range(v, T);
  }
  if (k == G_E_OPTFIELD) {
    vexpr(v, view<FieldNode>(v, node).base());
    return kFull;
  }
  if (k == G_E_NEW) {
    vexpr(v, view<NewNode>(v, node).literal());
    return kFull;
  }
  if (k == G_E_NEWARENA) {
    vexpr(v, view<NewArena>(v, node).size());
    return kFull;
  }
  if (k == G_E_MATCH) vmatch(v, node);
  return type_range(v, T);
}

}  // namespace

BoundedValue vexpr(Verifier& v, NodeId node) {
  const BoundedValue r = vexpr0(v, node);
  if (node.is_none()) return r;
  return vexpr_post(v, node, r);
}

BoundedValue vexpr_post(Verifier& v, NodeId node, const BoundedValue& r) {
  const TypeId T = node_type(v, node);
  if (T.raw() <= 0 || tkind(v, T) != G_TK_INT) return r;
  const int64_t w = type_as<IntTy>(v.cp.types(), T).width;
  if (w > 8) return kFull;
  if (w == 8 && !type_as<IntTy>(v.cp.types(), T).is_signed && (r.lo < 0 || r.lo > r.hi)) return val_range(0, G_V_MAX);
  return r;
}

}  // namespace kvc
