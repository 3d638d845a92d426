// The verification of one call: its arguments evaluated, what the callee
// demands proved at the call (refinement types of its parameters, bounds
// naming other parameters, #requires with the parameters bound to the
// arguments), the builtins push, pop and trap with rules of their own,
// what the call may write forgotten, the callee's #ensures assumed for its
// result, and a recursive call handed to the variant check.
#include "verify/verifier.h"

#include "check/decls/types.h"
#include "syntax/tree_access.h"

namespace kvc {

namespace {

BoundedValue result_range(Verifier& v, int64_t T) { return val_range(range_lo(v, TypeId(T)), range_hi(v, TypeId(T))); }

int64_t callee_name(Verifier& v, int64_t callee) {
  const int64_t k = syn::kind(v.tree(), callee);
  if (k == G_E_IDENT) return view<Ident>(v, NodeId(callee)).bound();
  if (k == G_E_PATH) return view<PathExpr>(v, NodeId(callee)).last();
  return -1;
}

bool mut_ref(Verifier& v, int64_t a) { return syn::kind(v.tree(), a) == G_E_REF && view<RefNode>(v, NodeId(a)).is_mut() != 0; }

// Steps of the arguments: values, counters, lengths before and after, and
// the length each still has when the callee starts.
void eval_args(Verifier& v, int64_t call, bool need_paths, CallArgs& a, std::vector<int64_t>& lens) {
  const SyntaxTree& t = v.tree();
  const ListId args = view<CallNode>(v, NodeId(call)).args();
  const int64_t n = syn::nlen(t, args);
  std::vector<int64_t> after(static_cast<size_t>(n), 0);
  lens.assign(static_cast<size_t>(n), 0);
  for (int64_t i = 0; i < n; i++) {
    const int64_t arg = syn::nat(t, args, i);
    const int64_t before = arg_len(v, arg);
    if (need_paths) a.paths.push_back(arg_paths(v, NodeId(arg)));
    const int64_t saved = v.st.ref_arg_under_call;
    if (syn::kind(t, arg) == G_E_REF && arg_fields(v, call, i, arg) >= 0) v.st.ref_arg_under_call = arg;
    a.vals.push_back(vexpr(v, NodeId(arg)));
    v.st.ref_arg_under_call = saved;
    a.readings.push_back(v.st.change_counter);
    after[static_cast<size_t>(i)] = arg_len(v, arg);
    if (before > 0 && (before == after[static_cast<size_t>(i)] || mut_ref(v, arg))) lens[static_cast<size_t>(i)] = before;
  }
  for (int64_t i = 0; i < n; i++) {
    const int64_t arg = syn::nat(t, args, i);
    int64_t& L = lens[static_cast<size_t>(i)];
    if (L > 0 && arg_len(v, arg) != after[static_cast<size_t>(i)]) L = 0;
    if (L == 0 && has_len(v, NodeId(arg))) {
      const int64_t T = v.cp.expr_type(NodeId{arg});
      const int64_t d = T > 0 ? v.cp.resolve(v.cp.deref_all(T)) : 0;
      if (d > 0 && tk(v.cp.types(), d) == G_TK_ARRAY && v.cp.types().term[static_cast<size_t>(d)] != 0)
        L = len_of(v, NodeId(arg));
    }
  }
}

void bind_params(Verifier& v, int64_t call, int64_t decl, CallArgs& a, const std::vector<int64_t>& lens) {
  const SyntaxTree& t = v.tree();
  const int64_t nargs = static_cast<int64_t>(a.vals.size());
  const ListId args = view<CallNode>(v, NodeId(call)).args();
  auto take = [&](int64_t j) {
    a.p_vals.push_back(a.vals[static_cast<size_t>(j)]);
    a.p_nodes.push_back(syn::nat(t, args, j));
    a.p_lens.push_back(lens[static_cast<size_t>(j)]);
    a.p_index.push_back(j);
  };
  auto none = [&](const BoundedValue& val) {
    a.p_vals.push_back(val);
    a.p_nodes.push_back(0);
    a.p_lens.push_back(0);
    a.p_index.push_back(-1);
  };
  if (decl <= 0) {
    for (int64_t j = 0; j < nargs; j++) take(j);
    return;
  }
  const ListId params = view<FnDecl>(v, NodeId(decl)).params();
  const int64_t targs = v.cp.call_targs(NodeId{call});
  int64_t next = 0, tpos = 0;
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const int64_t p = syn::nat(t, params, i);
    if (syn::kind(t, p) == G_D_TPARAM) {
      none(BoundedValue{0, G_V_MAX, -1, 0});
      tpos++;
    } else if (view<ParamDecl>(v, NodeId(p)).compile_time() != 0) {
      const bool known = targs > 0 && tpos < tl_len(v.cp.types(), targs);
      none(known ? term_val(v, tl_at(v.cp.types(), targs, tpos)) : val_range(0, G_V_MAX));
      tpos++;
    } else if (next < nargs) {
      take(next++);
    } else {
      break;
    }
  }
}

// The callee's demands, proved between a mark and a restore.
void prove_demands(Verifier& v, int64_t call, int64_t decl, int64_t name, const CallArgs& a) {
  const SyntaxTree& t = v.tree();
  const BoundedValue z = val_const(0);
  const VMark m = vmark(v.st);
  const PathSnap snap = path_snap(v.st);
  const ListId params = view<FnDecl>(v, NodeId(decl)).params();
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const int64_t p = syn::nat(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM) continue;
    const int64_t ts = view<ParamDecl>(v, NodeId(p)).type();
    const int64_t pname = view<ParamDecl>(v, NodeId(p)).name();
    const int64_t x = declare(v, NameId(pname), TypeId(ts > 0 ? v.cp.resolve(v.cp.ty_of(ts)) : 0));
    if (i >= static_cast<int64_t>(a.p_vals.size())) continue;
    link(v.st, x, a.p_vals[static_cast<size_t>(i)]);
    const int64_t E = a.p_lens[static_cast<size_t>(i)];
    if (E > 0) {
      const int64_t P = name_entry(v.st, 1, NameId(pname));
      add_fact(v.st, P, E, 0);
      add_fact(v.st, E, P, 0);
    }
  }
  bind_paths(v, decl, a);
  const std::vector<int64_t>& fns = v.cp.pbound_fns();
  for (size_t i = 0; i < fns.size(); i++) {
    if (fns[i] != decl) continue;
    const bool ok = holds(v, v.cp.pbound_conds()[i], -1, z);
    mark_proven(v, NodeId(v.cp.pbound_params()[i]), ok);
    if (!ok)
      verr_checked(v, NodeId(call), "E0813",
                   "an argument may be outside its parameter's refinement type (a bound naming another parameter): "
                   "prove it first (a condition, #requires)");
  }
  const ListId specs = view<FnDecl>(v, NodeId(decl)).specs();
  for (int64_t i = 0; i < syn::nlen(t, specs); i++) {
    const int64_t sp = syn::nat(t, specs, i);
    const int64_t k = syn::kind(t, sp);
    if (k == G_SP_LET) {
      ghost(v, sp);
    } else if (k == G_SP_REQUIRES) {
      const bool ok = holds(v, view<SpecClause>(v, NodeId(sp)).cond(), -1, z);
      mark_proven(v, NodeId(sp), ok);
      if (!ok) req_unproven(v, call, sp, "the precondition (#requires) is not proven for this call to", name);
    }
  }
  vrestore(v.st, m);
  path_restore(v.st, snap);
}

void length_step(Verifier& v, int64_t old_len, int64_t fresh, int64_t d) {
  add_fact(v.st, fresh, old_len, d);
  add_fact(v.st, old_len, fresh, -d);
}

BoundedValue builtin_call(Verifier& v, int64_t call, int64_t name, const CallArgs& a, int64_t T) {
  const SyntaxTree& t = v.tree();
  const auto c = view<CallNode>(v, NodeId(call));
  const ListId args = c.args();
  const int64_t n = syn::nlen(t, args);
  const std::string s = v.cp.nm(NameId{name});
  const bool push = s == "push", pop = s == "pop";
  if (!push && !pop && s != "__str_add" && !reads_only(s)) call_kills(v, call);
  if (s == "trap")
    verr_checked(v, NodeId(call), "E0814",
                 "trap is hidden control flow: end the function with fail (declared in its signature), or return an "
                 "outcome as data");
  if (pop && c.try_mark() == 0 && n == 1) {
    const int64_t L = len_of(v, NodeId(syn::nat(t, args, 0)));
    if (L <= 0 || atom_lo(v.st, L) < 1) vfix(v, NodeId(call), "try");
    if (!(L > 0 && atom_lo(v.st, L) >= 1))
      verr_checked(v, NodeId(call), "E0812", "pop from an array that may be empty: prove xs.len > 0 or mark xs.pop()? to fail with Empty");
  }
  const int64_t first = n > 0 ? syn::nat(t, args, 0) : 0;
  const int64_t d = push ? 1 : -1;
  if ((push || pop) && first > 0 && syn::kind(t, first) == G_E_FIELD &&
      syn::kind(t, view<FieldNode>(v, NodeId(first)).base()) == G_E_IDENT) {
    const int64_t root = place_root_local(v, NodeId(first));
    if (path_root(v, NameId(root))) {
      const int64_t field = view<FieldNode>(v, NodeId(first)).field();
      const int64_t old_len = path_len(v.st, NameId(root), field);
      kill_field(v.st, NameId(root), field);
      length_step(v, old_len, path_len(v.st, NameId(root), field), d);
    }
  }
  const int64_t la = len_atom(v, NodeId(call));
  if (la > 0) return val_atom(v.st, la);
  if (s == "len") return val_range(0, G_LEN_MAX);
  if (push && n == 2 && a.p_vals.size() >= 2) {
    const int64_t at = v.cp.expr_type(NodeId{first});
    const int64_t arr = at > 0 ? v.cp.resolve(v.cp.deref_all(at)) : 0;
    if (arr > 0 && tk(v.cp.types(), arr) == G_TK_ARRAY)
      store_check(v, NodeId(syn::nat(t, args, 1)), a.vals[1], TypeId(ta(v.cp.types(), arr)));
  }
  if ((push || pop) && first > 0 && syn::kind(t, first) == G_E_IDENT) {
    const int64_t x = view<Ident>(v, NodeId(first)).name();
    if (name_entry(v.st, 2, NameId(x)) != 0) {
      const int64_t old_len = name_entry(v.st, 1, NameId(x));
      const int64_t fresh = new_atom(v.st, 0, G_LEN_MAX);
      set_name(v.st, 1, NameId(x), fresh);
      length_step(v, old_len, fresh, d);
    }
  }
  if (s == "__str_add" && first > 0) {
    if (syn::kind(t, first) == G_E_IDENT) {
      const int64_t x = view<Ident>(v, NodeId(first)).name();
      if (name_entry(v.st, 2, NameId(x)) != 0) set_name(v.st, 1, NameId(x), new_atom(v.st, 0, G_LEN_MAX));
    } else {
      const int64_t root = place_root_local(v, NodeId(first));
      if (root > 0 && name_entry(v.st, 2, NameId(root)) != 0) kill_paths(v.st, NameId(root));
    }
  }
  return result_range(v, T);
}

}  // namespace

BoundedValue vcall(Verifier& v, int64_t node) {
  const SyntaxTree& t = v.tree();
  const auto c = view<CallNode>(v, NodeId(node));
  const int64_t T = node_type(v, NodeId(node));
  if (node < static_cast<int64_t>(v.st.calls_reached.size())) v.st.calls_reached[static_cast<size_t>(node)] = 1;
  if (c.call_mark() == CallMark::kThroughValue || c.call_mark() == CallMark::kNested) {
    vexpr(v, c.callee());
    for (int64_t i = 0; i < syn::nlen(t, c.args()); i++) vexpr(v, NodeId(syn::nat(t, c.args(), i)));
    call_kills(v, node);
    return result_range(v, T);
  }
  const int64_t decl = call_target(v, node);
  const bool need_paths = decl > 0 && (view<FnDecl>(v, NodeId(decl)).specs() != 0 || has_dep(v, decl) || has_post(v, decl));
  CallArgs a;
  std::vector<int64_t> lens;
  eval_args(v, node, need_paths, a, lens);
  a.start = v.st.change_counter;
  const int64_t callee = c.callee();
  const int64_t ck = syn::kind(t, callee);
  const int64_t name = callee_name(v, callee);
  const bool is_fn = name >= 0 && v.cp.sym(NameId{name}) == G_SY_FN;
  bind_params(v, node, is_fn ? decl : 0, a, lens);
  if (ck != G_E_IDENT && ck != G_E_PATH) {
    call_kills(v, node);
    return result_range(v, T);
  }
  if (v.cp.sym(NameId{name}) == 0) return builtin_call(v, node, name, a, T);
  call_kills(v, node);
  if (!is_fn || decl <= 0) return result_range(v, T);
  const ListId params = view<FnDecl>(v, NodeId(decl)).params();
  for (int64_t i = 0; i < syn::nlen(t, params) && i < static_cast<int64_t>(a.p_nodes.size()); i++) {
    const int64_t p = syn::nat(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM || a.p_nodes[static_cast<size_t>(i)] <= 0) continue;
    const int64_t ts = view<ParamDecl>(v, NodeId(p)).type();
    if (ts > 0) store_check(v, NodeId(a.p_nodes[static_cast<size_t>(i)]), a.p_vals[static_cast<size_t>(i)], TypeId(v.cp.ty_of(ts)));
  }
  if (view<FnDecl>(v, NodeId(decl)).specs() != 0 || has_dep(v, decl)) prove_demands(v, node, decl, name, a);
  int64_t R = 0;
  if (ensures_assumed(v, decl, T)) R = call_ensures(v, decl, a, T);
  const bool rec = rec_call(v, v.cur_fn, decl) ||
                   (!v.st.components.empty() && v.cur_fn > 0 && decl < static_cast<int64_t>(v.st.components.size()) &&
                    v.cur_fn < static_cast<int64_t>(v.st.components.size()) &&
                    v.st.components[static_cast<size_t>(decl)] != 0 &&
                    v.st.components[static_cast<size_t>(decl)] == v.st.components[static_cast<size_t>(v.cur_fn)]);
  if (rec) recursive_call(v, node, decl, name, a.p_vals);
  if (R > 0) return val_atom(v.st, R);
  return result_range(v, T);
}

}  // namespace kvc
