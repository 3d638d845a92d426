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

// The least a call tells about its result: the value range of its type, with no tie to any other
// value.
BoundedValue result_range(Verifier& v, TypeId T) { return val_range(range_lo(v, T), range_hi(v, T)); }

// An identifier gives the name it is bound to and a path its last segment. For another callee
// expression the name is none, which vcall then treats as a callee without a declaration.
NameId callee_name(Verifier& v, NodeId callee) {
  const int64_t k = syn::kind(v.tree(), callee);
  if (k == G_E_IDENT) return view<Ident>(v, callee).bound();
  if (k == G_E_PATH) return view<PathExpr>(v, callee).last();
  return NameId::none();
}

bool mut_ref(Verifier& v, NodeId a) { return syn::kind(v.tree(), a) == G_E_REF && view<RefNode>(v, a).is_mut() != 0; }

// Steps of the arguments: values, counters, lengths before and after, and
// the length each still has when the callee starts.
void eval_args(Verifier& v, NodeId call, bool need_paths, CallArgs& a, std::vector<int64_t>& lens) {
  const SyntaxTree& t = v.tree();
  const ListId args = view<CallNode>(v, call).args();
  const int64_t n = syn::nlen(t, args);
  // The length atom of each argument right after its own evaluation; the second pass compares it
  // with the atom the argument has once all the others have run.
  std::vector<int64_t> after(static_cast<size_t>(n), 0);
  lens.assign(static_cast<size_t>(n), 0);
  for (int64_t i = 0; i < n; i++) {
    const NodeId arg(syn::nat(t, args, i));
    const int64_t before = arg_len(v, arg);
    if (need_paths) a.paths.push_back(arg_paths(v, arg));
    // Evaluating an argument may verify a nested call, which comes back through this function, so
    // the outer value is saved and put back rather than cleared.
    const NodeId saved = v.st.ref_arg_under_call;
    if (syn::kind(t, arg) == G_E_REF && arg_fields(v, call, i, arg) >= 0) v.st.ref_arg_under_call = arg;
    a.vals.push_back(vexpr(v, arg));
    v.st.ref_arg_under_call = saved;
    a.readings.push_back(v.st.change_counter);
    after[static_cast<size_t>(i)] = arg_len(v, arg);
    // A length is kept when evaluating the argument left its atom alone. For a mutable reference
    // the length from before is kept even if the evaluation itself gave another atom.
    if (before > 0 && (before == after[static_cast<size_t>(i)] || mut_ref(v, arg))) lens[static_cast<size_t>(i)] = before;
  }
  for (int64_t i = 0; i < n; i++) {
    const NodeId arg(syn::nat(t, args, i));
    int64_t& L = lens[static_cast<size_t>(i)];
    // A later argument may have changed an earlier one. With &xs followed by xs.pop(), the first
    // argument has, say, length atom 7 before and after its own evaluation, but the pop gives xs a
    // fresh atom 12; 12 differs from 7, so the length is dropped to 0, meaning unknown.
    if (L > 0 && arg_len(v, arg) != after[static_cast<size_t>(i)]) L = 0;
    if (L == 0 && has_len(v, arg)) {
      const TypeId T = v.cp.expr_type(arg);
      const TypeId d = T.raw() > 0 ? v.cp.resolve(v.cp.deref_all(T)) : TypeId(0);
      // arg_len answers 0 for an array of literal length, so an array whose type row carries a
      // length term gets its atom from len_of here.
      if (d.raw() > 0 && tk(v.cp.types(), d) == G_TK_ARRAY && v.cp.types().term[static_cast<size_t>(d.raw())] != 0)
        L = len_of(v, arg);
    }
  }
}

// Lines the arguments up with the parameters. With a declaration, entry i of the four p_ lists
// belongs to parameter row i, including rows that take no run-time argument; without one, entry i
// is simply argument i. The four lists must grow together, which is why they are filled only
// through take and none.
void bind_params(Verifier& v, NodeId call, DeclId decl, CallArgs& a, const std::vector<int64_t>& lens) {
  const SyntaxTree& t = v.tree();
  const int64_t nargs = static_cast<int64_t>(a.vals.size());
  const ListId args = view<CallNode>(v, call).args();
  auto take = [&](int64_t j) {
    a.p_vals.push_back(a.vals[static_cast<size_t>(j)]);
    a.p_nodes.push_back(NodeId(syn::nat(t, args, j)));
    a.p_lens.push_back(lens[static_cast<size_t>(j)]);
    a.p_index.push_back(j);
  };
  auto none = [&](const BoundedValue& val) {
    a.p_vals.push_back(val);
    a.p_nodes.push_back(NodeId::none());
    a.p_lens.push_back(0);
    a.p_index.push_back(-1);
  };
  if (decl.is_none()) {
    for (int64_t j = 0; j < nargs; j++) take(j);
    return;
  }
  const ListId params = view<FnDecl>(v, decl).params();
  const TypeListId targs = v.cp.call_targs(call);
  int64_t next = 0, tpos = 0;
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const NodeId p(syn::nat(t, params, i));
    if (syn::kind(t, p) == G_D_TPARAM) {
      // A type parameter takes up a row but no argument. For parameters (T, compile-time N, a) and
      // type arguments (T, 4), p_index becomes -1, -1, 0: the placeholders keep a at row 2
      // although it is argument 0.
      none(BoundedValue{0, G_V_MAX, -1, 0});
      tpos++;
    } else if (view<ParamDecl>(v, p).compile_time() != 0) {
      // tpos counts type and compile-time parameters alike, since both take their place in the one
      // type argument list. Without an entry there, the value is only known not to be negative.
      const bool known = !targs.is_none() && tpos < tl_len(v.cp.types(), targs);
      none(known ? term_val(v, Term::from_word(tl_at(v.cp.types(), targs, tpos))) : val_range(0, G_V_MAX));
      tpos++;
    } else if (next < nargs) {
      take(next++);
    } else {
      // The lists may end up shorter than the parameter list here, so readers must test an index
      // against their size.
      break;
    }
  }
}

// The callee's demands, proved between a mark and a restore.
void prove_demands(Verifier& v, NodeId call, DeclId decl, NameId name, const CallArgs& a) {
  const SyntaxTree& t = v.tree();
  const BoundedValue z = val_const(0);
  // The parameters become names for the length of the proof. The arguments are already held as
  // atoms, so a parameter that shares its name with a local of the caller, as in a recursive call,
  // cannot alter them; the restore at the end gives the caller its own names back.
  const VMark m = vmark(v.st);
  const PathSnap snap = path_snap(v.st);
  const ListId params = view<FnDecl>(v, decl).params();
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const NodeId p(syn::nat(t, params, i));
    if (syn::kind(t, p) != G_D_PARAM) continue;
    const NodeId ts = view<ParamDecl>(v, p).type();
    const NameId pname = view<ParamDecl>(v, p).name();
    const int64_t x = declare(v, pname, !ts.is_none() ? v.cp.resolve(v.cp.ty_of(ts)) : TypeId(0));
    // A parameter without an argument stays declared with only the range of its type, so a demand
    // that names it still finds a name.
    if (i >= static_cast<int64_t>(a.p_vals.size())) continue;
    link(v.st, x, a.p_vals[static_cast<size_t>(i)]);
    const int64_t E = a.p_lens[static_cast<size_t>(i)];
    if (E > 0) {
      const int64_t P = name_entry(v.st, 1, pname);
      // Two facts, P <= E and E <= P, make the parameter's length equal to the argument's. Without
      // them a demand such as i < xs.len could not use what the caller knows about its own array.
      add_fact(v.st, P, E, 0);
      add_fact(v.st, E, P, 0);
    }
  }
  bind_paths(v, decl, a);
  for (const ParamBound& b : v.cp.param_bounds()) {
    if (b.fn != decl) continue;
    const bool ok = holds(v, b.cond, NameId::none(), z);
    mark_proven(v, b.param, ok);
    if (!ok)
      verr_checked(v, call, "E0813",
                   "an argument may be outside its parameter's refinement type (a bound naming another parameter): "
                   "prove it first (a condition, #requires)");
  }
  // The clauses are taken in the order written, so a let is in force for the #requires clauses
  // after it.
  const ListId specs = view<FnDecl>(v, decl).specs();
  for (int64_t i = 0; i < syn::nlen(t, specs); i++) {
    const NodeId sp(syn::nat(t, specs, i));
    const int64_t k = syn::kind(t, sp);
    if (k == G_SP_LET) {
      ghost(v, sp);
    } else if (k == G_SP_REQUIRES) {
      const bool ok = holds(v, view<SpecClause>(v, sp).cond(), NameId::none(), z);
      mark_proven(v, sp, ok);
      if (!ok) req_unproven(v, call, sp, "the precondition (#requires) is not proven for this call to", name);
    }
  }
  vrestore(v.st, m);
  path_restore(v.st, snap);
}

// States fresh = old_len + d as two differences. For a push d is 1: fresh <= old_len + 1 and
// old_len <= fresh - 1; for a pop d is -1 and the signs turn.
void length_step(Verifier& v, int64_t old_len, int64_t fresh, int64_t d) {
  add_fact(v.st, fresh, old_len, d);
  add_fact(v.st, old_len, fresh, -d);
}

BoundedValue builtin_call(Verifier& v, NodeId call, NameId name, const CallArgs& a, TypeId T) {
  const SyntaxTree& t = v.tree();
  const auto c = view<CallNode>(v, call);
  const ListId args = c.args();
  const int64_t n = syn::nlen(t, args);
  const std::string s = v.cp.nm(name);
  const bool push = s == "push", pop = s == "pop";
  if (!push && !pop && s != "__str_add" && !reads_only(s)) call_kills(v, call);
  else if (!reads_only(s) && call_writes_shared(v, call)) kill_shared_refs(v);
  if (s == "trap")
    verr_checked(v, call, "E0814",
                 "trap is hidden control flow: end the function with fail (declared in its signature), or return an "
                 "outcome as data");
  if (pop && c.try_mark() == 0 && n == 1) {
    // The length is read before anything below replaces it, since the pop needs its lower bound to
    // be at least 1 beforehand. A length without an atom counts as unproven.
    const int64_t L = len_of(v, NodeId(syn::nat(t, args, 0)));
    if (L <= 0 || atom_lo(v.st, L) < 1) vfix(v, call, "try");
    if (!(L > 0 && atom_lo(v.st, L) >= 1))
      verr_checked(v, call, "E0812", "pop from an array that may be empty: prove xs.len > 0 or mark xs.pop()? to fail with Empty");
  }
  const NodeId first(n > 0 ? syn::nat(t, args, 0) : 0);
  const int64_t d = push ? 1 : -1;
  if ((push || pop) && !first.is_none() && syn::kind(t, first) == G_E_FIELD &&
      syn::kind(t, view<FieldNode>(v, first).base()) == G_E_IDENT) {
    const NameId root = place_root_local(v, first);
    if (path_root(v, root)) {
      const NameId field = view<FieldNode>(v, first).field();
      // The old length must be read before kill_field drops the field's row; path_len asked again
      // afterwards gives the length that length_step ties to it.
      const int64_t old_len = path_len(v.st, root, field);
      kill_field(v.st, root, field);
      length_step(v, old_len, path_len(v.st, root, field), d);
    }
  }
  // A len call returns the tracked length atom itself, so a later comparison with the result
  // speaks about the array's length and not about an unrelated number.
  const int64_t la = len_atom(v, call);
  if (la > 0) return val_atom(v.st, la);
  if (s == "len") return val_range(0, G_LEN_MAX);
  if (push && n == 2 && a.p_vals.size() >= 2) {
    const TypeId at = v.cp.expr_type(first);
    const TypeId arr = at.raw() > 0 ? v.cp.resolve(v.cp.deref_all(at)) : TypeId(0);
    if (arr.raw() > 0 && tk(v.cp.types(), arr) == G_TK_ARRAY)
      store_check(v, NodeId(syn::nat(t, args, 1)), a.vals[1], type_as<InnerTy>(v.cp.types(), arr).inner);
  }
  if ((push || pop) && !first.is_none() && syn::kind(t, first) == G_E_IDENT) {
    const NameId x = view<Ident>(v, first).name();
    if (name_entry(v.st, 2, x) != 0) {
      // The name gets a new length atom instead of a changed fact on the old one: facts about the
      // old length stay true of the old length, and the new one is reached through the difference
      // d.
      const int64_t old_len = name_entry(v.st, 1, x);
      const int64_t fresh = new_atom(v.st, 0, G_LEN_MAX);
      set_name(v.st, 1, x, fresh);
      length_step(v, old_len, fresh, d);
    }
  }
  if (s == "__str_add" && !first.is_none()) {
    if (syn::kind(t, first) == G_E_IDENT) {
      const NameId x = view<Ident>(v, first).name();
      // Unlike a push, the length added is not known here, so the new length is only between 0 and
      // G_LEN_MAX.
      if (name_entry(v.st, 2, x) != 0) set_name(v.st, 1, x, new_atom(v.st, 0, G_LEN_MAX));
    } else {
      const NameId root = place_root_local(v, first);
      if (root.raw() > 0 && name_entry(v.st, 2, root) != 0) kill_paths(v.st, root);
    }
  }
  return result_range(v, T);
}

}  // namespace

BoundedValue vcall(Verifier& v, NodeId node) {
  const SyntaxTree& t = v.tree();
  const auto c = view<CallNode>(v, node);
  const TypeId T = node_type(v, node);
  // Recorded before any early return below, because unreached_calls reports the demands of each
  // call left unmarked.
  if (node.raw() < static_cast<int64_t>(v.st.calls_reached.size())) v.st.calls_reached[static_cast<size_t>(node.raw())] = 1;
  // No declaration is consulted for such a call, so there are no demands to prove and no #ensures
  // to assume: callee and arguments are evaluated, then the writes forgotten.
  if (c.call_mark() == CallMark::kThroughValue || c.call_mark() == CallMark::kNested) {
    vexpr(v, c.callee());
    for (int64_t i = 0; i < syn::nlen(t, c.args()); i++) vexpr(v, NodeId(syn::nat(t, c.args(), i)));
    call_kills(v, node);
    return result_range(v, T);
  }
  const DeclId decl = call_target(v, node);
  const bool need_paths =
      !decl.is_none() && (!view<FnDecl>(v, decl).specs().is_none() || has_dep(v, decl) || has_post(v, decl));
  CallArgs a;
  std::vector<int64_t> lens;
  eval_args(v, node, need_paths, a, lens);
  // The change counter after all arguments are evaluated and before the call's own writes are
  // forgotten.
  a.start = v.st.change_counter;
  const NodeId callee = c.callee();
  const int64_t ck = syn::kind(t, callee);
  const NameId name = callee_name(v, callee);
  const bool is_fn = !name.is_none() && v.cp.sym(name) == G_SY_FN;
  bind_params(v, node, is_fn ? decl : DeclId::none(), a, lens);
  if (ck != G_E_IDENT && ck != G_E_PATH) {
    call_kills(v, node);
    return result_range(v, T);
  }
  if (v.cp.sym(name) == 0) return builtin_call(v, node, name, a, T);
  // Forgetting comes before the demands are proved, yet the arguments lose nothing: a.p_vals and
  // a.p_lens hold atoms taken earlier, and forgetting gives names fresh atoms without deleting
  // facts.
  call_kills(v, node);
  if (!is_fn || decl.is_none()) return result_range(v, T);
  const ListId params = view<FnDecl>(v, decl).params();
  for (int64_t i = 0; i < syn::nlen(t, params) && i < static_cast<int64_t>(a.p_nodes.size()); i++) {
    const NodeId p(syn::nat(t, params, i));
    if (syn::kind(t, p) != G_D_PARAM || a.p_nodes[static_cast<size_t>(i)].is_none()) continue;
    const NodeId ts = view<ParamDecl>(v, p).type();
    if (!ts.is_none()) store_check(v, a.p_nodes[static_cast<size_t>(i)], a.p_vals[static_cast<size_t>(i)], v.cp.ty_of(ts));
  }
  if (!view<FnDecl>(v, decl).specs().is_none() || has_dep(v, decl)) prove_demands(v, node, decl, name, a);
  int64_t R = 0;
  // Assumed only after the writes were forgotten; done earlier, what #ensures tells about a
  // changed argument could be forgotten with them.
  if (ensures_assumed(v, decl, T)) R = call_ensures(v, decl, a, T);
  const int64_t cur = v.cur_fn.raw(), callee_row = decl.raw();
  // Also recursive when both functions lie in the same component of the call graph: if f calls g
  // and g calls f, both carry the same nonzero number. The table is empty unless verify_program
  // filled it, and 0 never counts as a match.
  const bool rec = rec_call(v, v.cur_fn, decl) ||
                   (!v.st.components.empty() && cur > 0 && callee_row < static_cast<int64_t>(v.st.components.size()) &&
                    cur < static_cast<int64_t>(v.st.components.size()) &&
                    v.st.components[static_cast<size_t>(callee_row)] != 0 &&
                    v.st.components[static_cast<size_t>(callee_row)] == v.st.components[static_cast<size_t>(cur)]);
  if (rec) recursive_call(v, node, decl, name, a.p_vals);
  if (R > 0) return val_atom(v.st, R);
  return result_range(v, T);
}

}  // namespace kvc
