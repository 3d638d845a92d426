// A function's own specifications in the verifier: its #let lines bound,
// its #requires and the bounds of its parameters that name other
// parameters assumed at entry, its #variant taken (the last one), and its
// postconditions (the #ensures lines and those made from a result bound
// naming the parameters) proved where the body leaves.
#include "verify/verifier.h"

#include "syntax/tree_access.h"

namespace kvc {

bool names_name(Verifier& v, NodeId x, NameId name) {
  if (x.is_none()) return false;
  const SyntaxTree& t = v.tree();
  const int64_t k = syn::kind(t, x);
  if (k == G_E_IDENT) return view<Ident>(v, x).name() == name;
  if (k == G_E_BIN) return names_name(v, view<BinNode>(v, x).left(), name) || names_name(v, view<BinNode>(v, x).right(), name);
  if (k == G_E_UNARY) return names_name(v, view<UnaryNode>(v, x).operand(), name);
  if (k == G_E_FIELD) return names_name(v, view<FieldNode>(v, x).base(), name);
  if (k == G_E_CALL) {
    const ListId args = view<CallNode>(v, x).args();
    for (int64_t i = 0; i < syn::nlen(t, args); i++)
      if (names_name(v, NodeId(syn::nat(t, args, i)), name)) return true;
  }
  return false;
}

bool has_dep(Verifier& v, DeclId f) {
  for (const ParamBound& b : v.cp.param_bounds())
    if (b.fn == f) return true;
  return false;
}

bool has_post(Verifier& v, DeclId f) {
  for (const ResultBound& b : v.cp.result_bounds())
    if (b.fn == f) return true;
  return false;
}

void fn_spec_setup(Verifier& v, DeclId f) {
  const SyntaxTree& t = v.tree();
  const ListId specs = view<FnDecl>(v, f).specs();
  const bool unseen = v.cp.called_unseen(f);
  for (int64_t i = 0; i < syn::nlen(t, specs); i++) {
    const NodeId sp(syn::nat(t, specs, i));
    const int64_t k = syn::kind(t, sp);
    if (k == G_SP_LET) {
      ghost(v, sp);
    } else if (k == G_SP_REQUIRES) {
      // A function whose callers are not all seen (a value, an impl or drop
      // method) cannot rely on its clause: the call that proves it may not
      // be verified, so the clause keeps its runtime check.
      if (!unseen) assume(v, view<SpecClause>(v, sp).cond());
      else mark_proven(v, sp, false);
    } else if (k == G_SP_INVARIANT) {
      verr_spec(v, sp, "E0801", "#invariant describes loops");
    } else if (k == G_SP_VARIANT) {
      v.st.fn_variant = sp;
    }
  }
  v.st.posts.clear();
  for (int64_t e : v.cp.posts_of(f)) v.st.posts.push_back(NodeId(e));
  for (const ParamBound& b : v.cp.param_bounds())
    if (b.fn == f) assume(v, b.cond);
}

void posts_hold(Verifier& v, DeclId f, NodeId at, const BoundedValue& val) {
  const NodeId rn = !f.is_none() ? view<FnDecl>(v, f).result_type() : NodeId::none();
  const TypeId r = !rn.is_none() ? v.cp.resolve(v.cp.ty_of(rn)) : TypeId(0);
  const bool not_int = r.raw() != 0 && tkind(v, r) != G_TK_INT;
  bool all = true;
  for (NodeId e : v.st.posts) {
    const NodeId cond = view<SpecClause>(v, e).cond();
    if (!(not_int && names_name(v, cond, v.st.result_name)) && holds(v, cond, v.st.result_name, val)) continue;
    const bool made = v.cp.post_refined(e);
    const std::string code = made ? "E0813" : "E0805";
    const std::string msg = made ? "the result may be outside its refinement type (a bound naming the parameters) "
                                   "at this return: prove it first (a condition)"
                                 : "the postcondition (#ensures) is not proven at this return";
    if (!v.cp.spec_chk(e).is_none()) verr_checked(v, at, code, msg);
    else verr(v, at, code, msg);
    all = false;
  }
  mark_proven(v, at, all);
}

}  // namespace kvc
