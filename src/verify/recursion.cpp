// Recursive calls: a call inside the callee's own component of the call
// graph must show that the callee's #variant, taken at the call's
// arguments, is at least 0 and smaller than the caller's own on entry.
// The verdict is recorded on the call node, where lowering reads whether
// the call's runtime variant check may go.
#include "verify/verifier.h"

#include "syntax/tree_access.h"

namespace kvc {

namespace {

NodeId last_variant(Verifier& v, DeclId f) {
  const SyntaxTree& t = v.tree();
  const ListId specs = view<FnDecl>(v, f).specs();
  NodeId last;
  for (int64_t i = 0; i < syn::nlen(t, specs); i++)
    if (syn::kind(t, NodeId(syn::nat(t, specs, i))) == G_SP_VARIANT) last = NodeId(syn::nat(t, specs, i));
  return last;
}

std::string fn_text(Verifier& v, DeclId f) { return v.cp.nm(view<FnDecl>(v, f).name()); }

}  // namespace

bool rec_call(Verifier& v, DeclId f, DeclId g) {
  if (f.is_none() || g.is_none()) return false;
  const int64_t cf = v.cp.component_of(f);
  return cf != 0 && cf == v.cp.component_of(g);
}

void recursive_call(Verifier& v, NodeId call, DeclId callee, NameId name, const std::vector<BoundedValue>& vals) {
  const SyntaxTree& t = v.tree();
  const std::string cname = v.cp.nm(name);
  const NodeId var = last_variant(v, callee);
  if (var.is_none()) {
    mark_proven(v, call, false);
    verr_checked(v, call, "E0808",
                 "a recursive call needs a #variant on '" + cname +
                     "': a measure that is >= 0 and smaller at every recursive call (for example #variant n;)");
    return;
  }
  if (v.st.fn_variant.is_none()) {
    mark_proven(v, call, false);
    verr_checked(v, call, "E0808",
                 "'" + fn_text(v, v.cur_fn) + "' calls itself through '" + cname +
                     "': it needs a #variant too (a measure smaller at every recursive call)");
    return;
  }
  const VMark m = vmark(v.st);
  const PathSnap snap = path_snap(v.st);
  std::vector<int64_t> ps, as, os;
  const ListId params = view<FnDecl>(v, callee).params();
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const NodeId p(syn::nat(t, params, i));
    if (syn::kind(t, p) != G_D_PARAM) continue;
    const NodeId ts = view<ParamDecl>(v, p).type();
    const int64_t x = declare(v, view<ParamDecl>(v, p).name(), !ts.is_none() ? v.cp.resolve(v.cp.ty_of(ts)) : TypeId(0));
    if (i >= static_cast<int64_t>(vals.size())) continue;
    const BoundedValue& val = vals[static_cast<size_t>(i)];
    link(v.st, x, val);
    ps.push_back(x);
    as.push_back(val.atom);
    os.push_back(val.offset);
  }
  VariantForm F = lin2(v, view<SpecClause>(v, var).cond());
  for (size_t i = 0; i < ps.size(); i++) {
    if (as[i] < 0) continue;
    if (F.plus == ps[i] && F.plus != 0) {
      F.plus = as[i];
      F.k = sadd(F.k, os[i]);
    }
    if (F.minus == ps[i] && F.minus != 0) {
      F.minus = as[i];
      F.k = sadd(F.k, sneg(os[i]));
    }
  }
  // A measure that is not linear has no plus atom: nothing is proven of it.
  const bool N = F.plus >= 0 && F.minus >= 0 && prove_le(v.st, F.minus, F.plus, F.k);
  if (!N)
    verr_checked(v, call, "E0807", "the variant (#variant) of '" + cname + "' is not proven >= 0 at this recursive call");
  const bool D = decreases(v.st, F, v.st.fn_vform);
  mark_proven(v, call, N && D);
  if (!D)
    verr_checked(v, call, "E0807", "the variant (#variant) of '" + cname + "' is not proven smaller at this recursive call");
  vrestore(v.st, m);
  path_restore(v.st, snap);
}

}  // namespace kvc
