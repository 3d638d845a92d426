// Functions used as values: what may become one and the function type it
// gets, the declared functions a value of a function type may hold, how a
// call through a value is told apart (a field of function type, a local or
// a computed callee), and the check of such a call.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {


// Expects a resolved type. Optional functions are included so that field_call says yes to them and
// check_icall can then answer with the hint to unwrap.
bool fn_or_opt_fn(Checker& ck, TypeId r) {
  if (tk(ck.types, r) == G_TK_FN) return true;
  return tk(ck.types, r) == G_TK_OPT && kind_of(ck, type_as<OptTy>(ck.types, r).payload) == G_TK_FN;
}

}  // namespace

// Returns a noun phrase that ends an error message, or an empty string if the type is acceptable.
// result tells the position: 0 for a parameter, where void is refused, and 1 for a result, where
// void passes but references do not.
std::string fn_part_problem(Checker& ck, TypeId x, int64_t result) {
  if (x.is_none()) return "";
  const TypeId r = resolve(ck, x);
  const int64_t k = tk(ck.types, r);
  if (holds_rref(ck, r)) return "objects in a region";
  if (k == G_TK_FUTURE || k == G_TK_TASK || k == G_TK_ATOMIC || holds_task(ck, r) || holds_atomic(ck, r))
    return "a task, a future or an Atomic";
  if (result == 0 && k == G_TK_VOID) return "void";
  if (result == 1 && (k == G_TK_REF || carries_ref(ck, r)))
    return "references (a function value's result cannot be anchored to a parameter)";
  return "";
}

// fn_value completes the returned phrase with "cannot be used as a value"; an empty string means
// the function qualifies. value_targets filters with the same test, so a rule added here also
// shortens the list of functions a call may reach.
std::string fn_value_problem(Checker& ck, DeclId d_arg) {
  const DeclId d = d_arg;
  const SyntaxTree& t = ck.tree();
  if (d.is_none() || syn::kind(t, d) != G_D_FN) return "this";
  if (is_task_fn(ck, d)) return "a task fn (its call starts a task)";
  if (syn::contains(ck.ps.impl_methods, d.raw())) return "a method (call it on its value)";
  if (syn::contains(ck.ps.iface_methods, d.raw())) return "an interface's method";
  const auto fn = FnDecl{t, d};
  if (!intrinsic_of(ck, d).empty() || fn.body().is_none()) return "a function without a body";
  const ListId params = fn.params();
  // Generic functions are ruled out in a loop of their own, so the next loop does not ask for the
  // type of a type parameter.
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) == G_D_TPARAM || ParamDecl{t, p}.compile_time() == 1)
      return "a generic function (each instance has its own code)";
  }
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    const std::string q = fn_part_problem(ck, ty_of(ck, ParamDecl{t, p}.type()), 0);
    if (!q.empty()) return "a function whose parameters hold " + q;
  }
  const TypeId r = ty_of(ck, fn.result_type());
  const std::string q = fn_part_problem(ck, r, 1);
  // Both positions have to object. A result that is a reference fails as a result but passes as a
  // parameter, so it is let through, and fn_value_type notes whether it is static. A task fails
  // both ways and is refused.
  if (!q.empty() && !fn_part_problem(ck, r, 0).empty()) return "a function whose result holds " + q;
  return "";
}

TypeId fn_value(Checker& ck, NodeId node, DeclId d_arg) {
  const DeclId d = d_arg;
  const std::string p = fn_value_problem(ck, d);
  if (!p.empty()) err(ck, node, "E0356", p + " cannot be used as a value");
  if (!requires_of(ck, d).is_none())
    err(ck, node, "E0816",
        "a function with a precondition (a #requires, or a parameter whose bound names another value) cannot be used "
        "as a value: a function type cannot carry it, so a call through the value would not prove it.");
  // The column makes this happen once per function, so fn_value_uses holds the node of its first
  // use.
  if (ck.node[NC_FN_VALUE_USED].get(syn::at(ck.tree(), d)) == 0) {
    ck.node[NC_FN_VALUE_USED].set(syn::at(ck.tree(), d), 1);
    ck.fn_value_uses.push_back(Checker::FnValueUse{d, node});
  }
  return fn_value_type(ck, d);
}

// Builds the type once per declaration and then returns the stored one. The new type node refers
// to the declaration's own parameter and result type nodes; they are not copied.
TypeId fn_value_type(Checker& ck, DeclId d_arg) {
  const DeclId d = d_arg;
  // The column stores the type id plus one, so that 0 can mean not built yet: id 0 is kept as 1.
  if (const int32_t known = ck.node[NC_FN_VALUE_TYPE].get(syn::at(ck.tree(), d)); known != 0) return TypeId(known - 1);
  const NodeId n = new_node(ck, G_T_FN, d);
  SyntaxTree& t = ck.tree();
  const auto fn = FnDecl{t, d};
  const auto type = FnType{t, n};
  const ListId params = fn.params();
  std::vector<int64_t> types, names;
  int64_t muts = 0;
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM) continue;
    const auto param = ParamDecl{t, p};
    // types.size() is the position of the parameter about to be added: in f(a: i64, mut b: &S), b
    // has position 1 and muts becomes 2. A mut parameter passed by value sets no bit. The limit of
    // 62 keeps the shifted bit below the sign bit.
    if (param.is_mut() != 0 && is_ref(ck, ty_of(ck, param.type())) && types.size() < 62)
      muts |= int64_t{1} << types.size();
    types.push_back(param.type().raw());
    names.push_back(param.name().raw());
  }
  type.set_params(node_list(ck, types));
  type.set_param_names(node_list(ck, names));
  const NodeId rnode = fn.result_type();
  type.set_result(rnode);
  type.set_fails(fn.fails());
  type.set_mut_bits(muts);
  type.set_form(FnTypeForm::kValue);
  int64_t g = 0;
  if (!rnode.is_none()) {
    const TypeId rt = ty_of(ck, rnode);
    if (!rt.is_none() && carries_ref(ck, rt) && static_result(ck, d) != 0) g = 1;
  }
  type.set_is_static(g);
  type.set_is_async(fn.is_async() == 1 ? 1 : 0);
  const TypeId id = types_add(ck.types, G_TK_FN, n.raw(), 0);
  ck.fn_value_types.push_back(Checker::FnValueType{d, id});
  ck.node[NC_FN_VALUE_TYPE].set(syn::at(t, d), static_cast<int32_t>(id.raw() + 1));
  return id;
}

// The functions are found by type, not by following the value, so the list can be wider than what
// a given call reaches.
std::vector<DeclId> value_targets(Checker& ck, TypeId t) {
  std::vector<DeclId> out;
  const int64_t n = fn_np(ck, t);
  const bool g = has_tparam(ck, t) != 0;
  // A copy, so the loop does not depend on what the calls in its body do to the checker's list.
  const std::vector<DeclId> all = ck.fn_values_all;
  for (const DeclId f : all) {
    if (!fn_value_problem(ck, f).empty()) continue;
    const TypeId u = fn_value_type(ck, f);
    // With type parameters in t the types cannot be compared exactly yet, so the number of
    // parameters and the mut bits decide, which lets more functions in.
    if (g ? fn_np(ck, u) == n && fn_muts(ck, u) == fn_muts(ck, t) : ty_same(ck, u, t)) out.push_back(f);
  }
  return out;
}

// The fallback of field_call for a receiver whose type is not known: one struct with a function
// field of this name is enough for a yes.
bool any_fn_field(Checker& ck, NameId name) {
  const SyntaxTree& t = ck.tree();
  const std::vector<int64_t> structs = ck.structs;
  for (int64_t s : structs) {
    const DeclId st(s);
    const int64_t i = field_index(ck, st, name);
    if (i < 0) continue;
    const NodeId field = syn::node_at(t, StructDecl{t, st}.members(), i);
    if (kind_of(ck, ty_of(ck, FieldDecl{t, field}.type())) == G_TK_FN) return true;
  }
  return false;
}

// The callee has to be a field expression, as in x.f(...). True means that the call goes through
// the function stored in the field.
bool field_call(Checker& ck, NodeId call) {
  const SyntaxTree& t = ck.tree();
  const NodeId callee = CallNode{t, call}.callee(), x = FieldNode{t, callee}.base();
  const NameId f = FieldNode{t, callee}.field();
  const TypeId r = recv_type(ck, x);
  if (r.is_none()) return any_fn_field(ck, f);
  const TypeId d = resolve(ck, deref_all(ck, r));
  if (tk(ck.types, d) != G_TK_STRUCT) return false;
  const DeclId st = type_as<StructTy>(ck.types, d).decl;
  const int64_t i = field_index(ck, st, f);
  if (i < 0) return false;
  TypeId ft = resolve(ck, field_ty(ck, d, i));
  // A field that refers to a function value counts like one that holds it; one reference is taken
  // off, as check_icall does for its callee.
  if (tk(ck.types, ft) == G_TK_REF && kind_of(ck, type_as<RefTy>(ck.types, ft).target) == G_TK_FN)
    ft = resolve(ck, type_as<InnerTy>(ck.types, ft).inner);
  if (!fn_or_opt_fn(ck, ft)) return false;
  const auto& methods = ck.ps.impl_methods;
  // The two lists run in parallel, hence the double limit. A clash of names is reported once, and
  // the call still counts as a field call.
  for (size_t m = 0; m < methods.size() && m < ck.ps.impl_method_names.size(); m++)
    if (NameId(ck.ps.impl_method_names[m]) == f && method_struct(ck, DeclId(methods[m])) == StructDecl{t, st}.name()) {
      err_name(ck, callee, "E0376", "this struct has a method and a field of function type of this name (rename one):", f);
      break;
    }
  return true;
}

// l indexes local_decls and local_types alike. A local that is not a parameter, or not of a
// function type, leaves no record.
void fn_param_use(Checker& ck, int64_t l, NodeId node) {
  const size_t li = static_cast<size_t>(l);
  const NodeId d(ck.body().local_decls[li]);
  if (d.is_none() || syn::kind(ck.tree(), d) != G_D_PARAM ||
      kind_of(ck, TypeId(ck.body().local_types[li])) != G_TK_FN)
    return;
  ck.fn_param_uses.push_back(Checker::FnParamUse{node, d, ck.body().closure_marker});
}

// The order matters: the callee's type comes first because the failures, the argument count and
// the possible targets are read from it, and the arguments come before the loans they leave
// pending. As the function called is not known, effects are recorded for all that value_targets
// returns.
TypeId check_icall(Checker& ck, NodeId call_arg) {
  const NodeId call = call_arg;
  SyntaxTree& t = ck.tree();
  const NodeId e = CallNode{t, call}.callee();
  const ListId A = CallNode{t, call}.args();
  // 1 to 3. The mark, the callee list of the escape pass, purity.
  CallNode{t, call}.set_call_mark(CallMark::kThroughValue);
  if (syn::kind(t, e) == G_E_IDENT && ck.body().spawn_depth == 0) ck.indirect_callees.push_back(e);
  if (in_pure(ck)) err(ck, call, "E0905", "a pure function cannot call through a function value (its effects are not known)");
  // 4 to 7. The callee's type.
  TypeId T = resolve(ck, check_expr(ck, e));
  // Drops what checking the callee left in carried; the result's own loans are put there near the
  // end.
  ck.body().carried.clear();
  // A function expression called on the spot gets its call_mode set; a negative index means it is
  // not in ck.cls.
  if (syn::kind(t, e) == G_E_FN) {
    const int64_t k = cl_index(ck, FnExpr{t, e}.decl());
    if (k >= 0) ck.cls[static_cast<size_t>(k)].call_mode = 1;
  }
  if (tk(ck.types, T) == G_TK_REF && kind_of(ck, type_as<RefTy>(ck.types, T).target) == G_TK_FN)
    T = resolve(ck, type_as<InnerTy>(ck.types, T).inner);
  // This way out comes before the arguments, so they are not checked here.
  if (tk(ck.types, T) != G_TK_FN) {
    const std::string hint = tk(ck.types, T) == G_TK_OPT && kind_of(ck, type_as<OptTy>(ck.types, T).payload) == G_TK_FN
                                 ? ": unwrap it first (if (let f = ...) { f(...); })"
                                 : "";
    err(ck, call, "E0374", "only a function or a value of a function type can be called; this is " + type_name(ck, T) + hint);
    // Softened, nothing can be called: the call has no value and is never lowered.
    if (!has_id(ck.argc_bad_calls, call)) ck.argc_bad_calls.push_back(call);
    return TY_VOID;
  }
  // 8 to 10. Failures and async values.
  const ListId F = fn_fails_of(ck, T);
  const bool y = fn_is_async(ck, T);
  if (y && !ck.body().fn_async && NodeId(ck.body().scheduled_call) != call)
    err(ck, call, "E0647",
        "a call through an async function's value makes a future: await it in an async function, or run it with "
        "std::block_on(f(...))");
  // Async calls are passed over because their failures go into the future's type below. The
  // comparison is with this very call, so in f(g())? the handling of f does not cover g.
  if (!y && syn::count_of(t, F) > 0 && NodeId(ck.body().handled_call) != call) {
    if (ck.diag.fix_mode && syn::span_end(t, call) > 0)
      fix_line(ck.diag, "try", syn::file(t, call), syn::span_start(t, call), syn::span_end(t, call), "");
    else
      err(ck, call, "E0502",
          "the result of a call that can fail must be handled with ?, match or return (this function value's type "
          "lists failures)");
  }
  // 11. Spreads and the count; a softened count leaves a call lowering refuses.
  const int64_t n = fn_np(ck, T), k = syn::count_of(t, A);
  bool bad = false;
  // A spread is wrong even if the counts agree: f(...xs) on a one-parameter type has k == n and is
  // still marked bad.
  for (int64_t j = 0; j < k; j++)
    if (const NodeId a = syn::node_at(t, A, j); syn::kind(t, a) == G_E_SPREAD) {
      bad = true;
      err(ck, a, "E0359", "... passes an array as variadic arguments: a function value has none (pass the array)");
    }
  if (k != n) {
    bad = true;
    err(ck, call, "E0357",
        "wrong number of arguments in a call through a function value (" + std::to_string(k) + ", its type has " +
            std::to_string(n) + ")");
  }
  if (bad && !has_id(ck.argc_bad_calls, call)) ck.argc_bad_calls.push_back(call);
  // 12. The arguments.
  const int64_t m = static_cast<int64_t>(ck.body().pending.size());
  AnchorRecord rec = value_call_args(ck, T, A, n);
  // 13, 14. The functions the call may reach.
  for (const DeclId dd : value_targets(ck, T)) {
    const int64_t d = dd.raw();
    // cur_fn is 0 outside a function, where a call in a global's initializer is noted instead.
    // call_from and call_to are parallel, so an edge goes into both together.
    if (ck.body().cur_fn != 0) {
      ck.call_from.push_back(ck.body().cur_fn);
      ck.call_to.push_back(d);
      if (y) {
        ck.await_edges.push_back({ck.body().cur_fn, DeclId(d)});
      }
    } else if (ck.cur_global > 0) {
      note_init_call(ck, DeclId(d));
    }
    if (ck.body().in_child) ck.spawned_callees.push_back(d);
    // Any of them may run in a spawned child or beside one: each is a call
    // of the party, so what it touches counts in the races of the block.
    tb_call(ck, DeclId(d), call);
  }
  if (ck.body().cur_fn != 0) {
    ck.value_calls.push_back(Checker::ValueCall{cur_fn(ck), T});
  }
  // 15 to 17. Global borrows, closures of the type, loans that a closure may meet.
  ck.noted_pending_mark = m;
  gb_note(ck, call, 1, T.raw());
  ck.noted_pending_mark = -1;
  // Closures are matched by type too, here against those listed in ck.cls so far.
  if (ck.body().in_child)
    for (size_t c = 0; c < ck.cls.size(); c++)
      if (ty_same(ck, TypeId(ck.cls[c].value_type), T)) ck.spawned_callees.push_back(ck.cls[c].fn_node);
  // The closures it may reach are all known only at the end: the call
  // itself stands for them among the party's calls until then.
  tb_call(ck, DeclId(call.raw()), call);
  note_closure_call(ck, call);
  // 18. The loans of the arguments; the result carries its anchor's.
  const int64_t saved = ck.body().cur_stmt;
  ck.body().cur_stmt = call.raw();
  const std::vector<LoanId> P = pending_start(ck, m, rec.index, call);
  ck.body().carried = anchor_result(ck, rec, P, call, 0);
  ck.body().cur_stmt = saved;
  const TypeId rt = fn_rty(ck, T);
  const TypeId result = rt.is_none() ? TY_VOID : resolve(ck, rt);
  // 19. A call through an async function's value makes a future.
  if (y) {
    if (ck.body().cur_fn != 0) {
      // One witness per function is kept, the first such call found.
      if (!has_witness(ck, ck.body().cur_fn)) ck.witnesses.push_back(Checker::SchedUse{ck.body().cur_fn, call.raw()});
    }
    // The parameter types decide, whatever the arguments are. A future that is not awaited on the
    // spot could outlive the values it borrows.
    if (NodeId(ck.body().awaited_call) != call)
      for (int64_t i = 0; i < n; i++) {
        const TypeId pt = fn_pty(ck, T, i);
        if (carries_ref(ck, pt) || holds_rref(ck, pt) || may_hold_rref(ck, pt))
          err(ck, call, "E0607", "a future that borrows its arguments must be awaited where it is made (await f(&x))");
      }
    // The failure list travels in the future's type, so it is not lost when the call itself needs
    // no handling.
    return types_add(ck.types, G_TK_FUTURE, result.raw(), F.raw());
  }
  return result;
}

}  // namespace kvc
