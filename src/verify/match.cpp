// match statements and expressions and select statements, verified arm by
// arm from the state before them and joined like the branches of an if;
// the names a pattern binds (the whole matched value, or the fields of an
// enum variant's payload); and the field values a struct literal gives a
// new local, kept as tracked paths of that local.
#include "verify/verifier.h"

#include "check/decls/types.h"
#include "syntax/tree_access.h"

namespace kvc {

namespace {

// The bounds over the arms that went on: a name met again keeps the least
// lowest and the greatest highest value, a new one is appended.
void merge_names(ChangedNames& acc, const ChangedNames& arm) {
  for (size_t i = 0; i < arm.names.size(); i++) {
    bool seen = false;
    for (size_t j = 0; j < acc.names.size() && !seen; j++) {
      if (acc.names[j] != arm.names[i]) continue;
      acc.lows[j] = vmin(acc.lows[j], arm.lows[i]);
      acc.highs[j] = vmax(acc.highs[j], arm.highs[i]);
      seen = true;
    }
    if (seen) continue;
    acc.names.push_back(arm.names[i]);
    acc.lows.push_back(arm.lows[i]);
    acc.highs.push_back(arm.highs[i]);
  }
}

// The patterns of one match arm bind their names; no pattern tells which
// arm was taken.
void bind_patterns(Verifier& v, NodeId node, ListId pats, const BoundedValue& matched) {
  const SyntaxTree& t = v.tree();
  const TypeId mt = node_type(v, view<MatchNode>(v, node).scrutinee());
  for (int64_t i = 0; i < syn::nlen(t, pats); i++) {
    const NodeId p(syn::nat(t, pats, i));
    const int64_t k = syn::kind(t, p);
    if (k == G_P_BIND && view<BindPat>(v, p).bare_variant() == 0) {
      const int64_t x = declare(v, view<BindPat>(v, p).name(), mt);
      link(v.st, x, matched);
    } else if (k == G_P_ENUM && !view<EnumPat>(v, p).fields().is_none()) {
      enum_binds(v, node, p);
    }
  }
}

void select_awaits(Verifier& v, ListId arms) {
  const SyntaxTree& t = v.tree();
  for (int64_t i = 0; i < syn::nlen(t, arms); i++) vexpr(v, view<SelectArm>(v, NodeId(syn::nat(t, arms, i))).event());
}

void verify_arm(Verifier& v, NodeId node, NodeId arm, bool select, const BoundedValue& matched) {
  if (select) {
    const auto a = view<SelectArm>(v, arm);
    if (a.name().raw() != 0) declare(v, a.name(), node_type(v, a.event()));
    vstmt(v, a.body());
    return;
  }
  const auto a = view<MatchArm>(v, arm);
  bind_patterns(v, node, a.patterns(), matched);
  if (!a.guard().is_none()) vexpr(v, a.guard());
  if (a.body_is_expr() != 0) vexpr(v, a.body());
  else vstmt(v, a.body());
}

}  // namespace

void vmatch(Verifier& v, NodeId node) {
  const SyntaxTree& t = v.tree();
  VerifierState& s = v.st;
  const bool select = syn::kind(t, node) == G_S_SELECT;
  const ListId arms = select ? view<SelectNode>(v, node).arms() : view<MatchNode>(v, node).arms();
  BoundedValue matched = val_range(G_V_MIN, G_V_MAX);
  if (select) select_awaits(v, arms);
  else matched = vexpr(v, view<MatchNode>(v, node).scrutinee());
  const VMark m = vmark(s);
  const PathSnap snap = path_snap(s);
  std::vector<int64_t> records;
  ChangedNames acc;
  bool some_went_on = false;
  for (int64_t i = 0; i < syn::nlen(t, arms); i++) {
    s.body_ended = false;
    path_restore(s, snap);
    verify_arm(v, node, NodeId(syn::nat(t, arms, i)), select, matched);
    if (!s.body_ended) {
      ChangedNames arm_names;
      changed_bounds(s, m, arm_names);
      paths_changed(s, snap, records);
      merge_names(acc, arm_names);
      some_went_on = true;
    }
    vrestore(s, m);
  }
  s.body_ended = false;
  path_restore(s, snap);
  kill_roots(v, records);
  rebind(v, acc, ChangedNames{});
  if (!some_went_on) s.body_ended = true;
}

void enum_binds(Verifier& v, NodeId match, NodeId pattern) {
  const SyntaxTree& t = v.tree();
  const TypeTable& tt = v.cp.types();
  const TypeId mt = node_type(v, view<MatchNode>(v, match).scrutinee());
  const TypeId T = mt.raw() > 0 ? v.cp.resolve(v.cp.deref_all(mt)) : TypeId(0);
  const auto p = view<EnumPat>(v, pattern);
  if (T.raw() <= 0 || tk(tt, T) != G_TK_UNION || p.variant() <= 0) return;
  const DeclId D(type_as<DeclTy>(tt, T).decl);
  const NodeId S = v.cp.variant_struct(D, p.variant() - 1);
  if (S.is_none()) return;
  const TypeId P = v.cp.variant_ty(T, S);
  const ListId names = p.fields(), subs = p.subs();
  for (int64_t i = 0; i < syn::nlen(t, names) && i < syn::nlen(t, subs); i++) {
    const NodeId sub(syn::nat(t, subs, i));
    if (syn::kind(t, sub) != G_P_BIND) continue;
    const int64_t k = v.cp.field_index(S, NameId(syn::nat(t, names, i)));
    if (k < 0) continue;
    const TypeId F = v.cp.resolve(v.cp.field_ty(P, k));
    const int64_t fk = tkind(v, F);
    // A mut binding of a scalar stands for the payload field itself, which
    // is not tracked.
    if (view<BindPat>(v, sub).is_mut() != 0 && fk != G_TK_ARRAY && fk != G_TK_STRING) continue;
    declare(v, view<BindPat>(v, sub).name(), F);
  }
}

void struct_init(Verifier& v, NameId local, NodeId literal) {
  const SyntaxTree& t = v.tree();
  const TypeTable& tt = v.cp.types();
  const TypeId T = node_type(v, literal);
  const auto lit = view<StructLit>(v, literal);
  if (!path_root(v, local) || T.raw() <= 0 || tkind(v, T) != G_TK_STRUCT || !lit.spread().is_none()) return;
  const DeclId D(type_as<DeclTy>(tt, v.cp.resolve(T)).decl);
  VerifierState& s = v.st;
  for (int64_t i = 0; i < syn::nlen(t, lit.values()); i++) {
    const NodeId val(syn::nat(t, lit.values(), i));
    const NameId f(syn::nat(t, lit.field_names(), i));
    const int64_t k = v.cp.field_index(D, f);
    if (k < 0) continue;
    const TypeId F = v.cp.field_ty(v.cp.resolve(T), k);
    if (small_scalar(v, F)) {
      const BoundedValue L = lin(v, val);
      if (L.atom < 0) continue;
      const int64_t a = new_atom(s, range_lo(v, F), range_hi(v, F));
      s.fp_root.push_back(local);
      s.fp_field.push_back(f);
      s.fp_atom.push_back(a);
      link(s, a, L);
      continue;
    }
    if (!has_len(v, val)) continue;
    const int64_t vk = syn::kind(t, val);
    int64_t n = 0;
    if (vk == G_E_ARRAY && array_lit_len(v, val) >= 0) {
      const int64_t c = array_lit_len(v, val);
      n = new_atom(s, c, c);
    } else if (vk == G_E_IDENT || vk == G_E_FIELD) {
      n = len_of(v, val);
    }
    if (n <= 0) continue;
    const int64_t p = path_len(s, local, f);
    add_fact(s, p, n, 0);
    add_fact(s, n, p, 0);
  }
}

}  // namespace kvc
