// A callee's specification at a call: its #requires proved with its
// parameters bound to the argument values (reported here when not), and
// its #ensures assumed afterwards under the parameter names, so that the
// result atom and the mut arguments' new lengths are tied to the values
// at the call. Every name bound for the evaluation is undone; the facts
// on the caller's atoms stay.
#include "verify/verifier.h"

#include "check/decls/types.h"
#include "syntax/tree_access.h"

namespace kvc {

void req_unproven(Verifier& v, NodeId call, NodeId clause, const std::string& msg, NameId name) {
  if (v.modes.quiet && !v.cp.spec_chk(clause).is_none()) return;
  verr(v, call, "E0804", msg + " '" + v.cp.shown_name(name) + "'");
}

bool ensures_assumed(Verifier& v, DeclId callee, TypeId call_type) {
  if (call_type.is_none()) return false;
  if (view<FnDecl>(v, callee).is_async() == 1) return false;
  if (runtime_file(v.diag, syn::file(v.tree(), callee))) return false;
  if (call_type.raw() != 0 && tkind(v, call_type) != G_TK_INT) return false;
  return !v.cp.posts_of(callee).empty();
}

void bind_paths(Verifier& v, DeclId callee, const CallArgs& a) {
  const SyntaxTree& t = v.tree();
  const ListId params = view<FnDecl>(v, callee).params();
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const NodeId p(syn::nat(t, params, i));
    if (syn::kind(t, p) != G_D_PARAM || i >= static_cast<int64_t>(a.p_index.size())) continue;
    const int64_t j = a.p_index[static_cast<size_t>(i)];
    if (j < 0 || j >= static_cast<int64_t>(a.paths.size())) continue;
    if (a.readings[static_cast<size_t>(j)] != a.start) continue;
    link_paths(v.st, view<ParamDecl>(v, p).name(), a.paths[static_cast<size_t>(j)]);
  }
}

// Whether the function's body assigns to the name: any assignment to that
// name written inside the function's text counts (nested functions too),
// which errs on the side of "it does".
bool rebinds(Verifier& v, DeclId f, NameId name) {
  const SyntaxTree& t = v.tree();
  const NodeId body = view<FnDecl>(v, f).body();
  if (body.is_none()) return false;
  const int64_t file = syn::file(t, body), lo = syn::span_start(t, body), hi = syn::span_end(t, body);
  for (int64_t row = 0; row < syn::count(t); row++) {
    const NodeId n(row);
    if (syn::kind(t, n) != G_E_ASSIGN) continue;
    const NodeId target = view<AssignNode>(v, n).target();
    if (target.is_none() || syn::kind(t, target) != G_E_IDENT || view<Ident>(v, target).name() != name) continue;
    if (syn::file(t, n) != file) continue;
    const int64_t s = syn::span_start(t, n);
    if (s < 0 || (s >= lo && s <= hi)) return true;
  }
  return false;
}

namespace {

TypeId param_type(Verifier& v, NodeId p) {
  const NodeId ts = view<ParamDecl>(v, p).type();
  return !ts.is_none() ? v.cp.resolve(v.cp.ty_of(ts)) : TypeId(0);
}

void tie_len(VerifierState& s, NameId name, int64_t len) {
  if (len <= 0) return;
  const int64_t P = name_entry(s, 1, name);
  add_fact(s, P, len, 0);
  add_fact(s, len, P, 0);
}

}  // namespace

int64_t call_ensures(Verifier& v, DeclId callee, const CallArgs& a, TypeId call_type) {
  const SyntaxTree& t = v.tree();
  const ListId params = view<FnDecl>(v, callee).params();
  const int64_t np = syn::nlen(t, params);
  const auto has_entry = [&](int64_t i) {
    return i < static_cast<int64_t>(a.p_nodes.size()) && !a.p_nodes[static_cast<size_t>(i)].is_none();
  };
  // The mut arguments as they are after the call's writes were forgotten.
  std::vector<int64_t> after_len(static_cast<size_t>(np), 0);
  std::vector<ArgPaths> after_paths(static_cast<size_t>(np));
  for (int64_t i = 0; i < np; i++) {
    const NodeId p(syn::nat(t, params, i));
    if (syn::kind(t, p) != G_D_PARAM || view<ParamDecl>(v, p).is_mut() == 0 || !has_entry(i)) continue;
    const NodeId arg = a.p_nodes[static_cast<size_t>(i)];
    after_len[static_cast<size_t>(i)] = arg_len(v, arg);
    after_paths[static_cast<size_t>(i)] = arg_paths(v, arg);
  }
  const VMark m0 = vmark(v.st);
  const PathSnap snap = path_snap(v.st);
  for (int64_t i = 0; i < np; i++) {
    const NodeId p(syn::nat(t, params, i));
    if (syn::kind(t, p) != G_D_PARAM) continue;
    const NameId name = view<ParamDecl>(v, p).name();
    const int64_t x = declare(v, name, param_type(v, p));
    if (i < static_cast<int64_t>(a.p_vals.size())) {
      link(v.st, x, a.p_vals[static_cast<size_t>(i)]);
      tie_len(v.st, name, a.p_lens[static_cast<size_t>(i)]);
    }
  }
  bind_paths(v, callee, a);
  const ListId specs = view<FnDecl>(v, callee).specs();
  for (int64_t i = 0; i < syn::nlen(t, specs); i++)
    if (syn::kind(t, NodeId(syn::nat(t, specs, i))) == G_SP_LET) ghost(v, NodeId(syn::nat(t, specs, i)));
  for (int64_t i = 0; i < np; i++) {
    const NodeId p(syn::nat(t, params, i));
    if (syn::kind(t, p) != G_D_PARAM || view<ParamDecl>(v, p).is_mut() == 0) continue;
    const NameId name = view<ParamDecl>(v, p).name();
    const TypeId ty = param_type(v, p);
    declare(v, name, ty);
    if (tkind(v, ty) == G_TK_REF && !rebinds(v, callee, name)) {
      tie_len(v.st, name, after_len[static_cast<size_t>(i)]);
      link_paths(v.st, name, after_paths[static_cast<size_t>(i)]);
    }
  }
  const int64_t R = declare(v, v.st.result_name, call_type.raw() > 0 ? v.cp.resolve(call_type) : TY_I64);
  for (int64_t e : v.cp.posts_of(callee)) assume(v, view<SpecClause>(v, NodeId(e)).cond());
  vrestore(v.st, VMark{m0.trail, static_cast<int64_t>(v.st.f_from.size())});
  path_restore(v.st, snap);
  return R;
}

}  // namespace kvc
