// Closure captures where a closure is made, called, lent or borrowed, and
// the escape pass over the whole program: which closures leave the
// function that made them, what a leaving closure may share with that
// function, and the copies and lends whose judgement waits for it.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

bool has(const std::vector<NodeId>& v, NodeId x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The argument node at a pending loan's position; a user call counts its
// compile-time parameters among the positions.
NodeId arg_at(const Checker& ck, NodeId call, int64_t pos, DeclId callee) {
  // Positions are corrected by counting the compile-time parameters declared before pos. With
  // parameters (T, a, b) and pos 2, the loop sees T and a, skips one, and reads argument 1, which
  // is b. Without a G_D_FN callee the position is used as it stands.
  const SyntaxTree& t = ck.tree();
  if (!callee.is_none() && syn::kind(t, callee) == G_D_FN) {
    const ListId params = FnDecl{t, callee}.params();
    int64_t skipped = 0;
    for (int64_t i = 0; i < pos && i < syn::count_of(t, params); i++) {
      const NodeId p = syn::node_at(t, params, i);
      if (syn::kind(t, p) == G_D_TPARAM || ParamDecl{t, p}.compile_time() == 1) skipped++;
    }
    pos -= skipped;
  }
  const ListId args = CallNode{t, call}.args();
  // A position outside the argument list yields the call itself, so that a diagnostic still has a
  // node to point at.
  return pos >= 0 && pos < syn::count_of(t, args) ? syn::node_at(t, args, pos) : call;
}

// The pending loans of a call since first against the captures of closure
// k: a mutable loan, or a shared one on a variable the closure changes.
// Calls back with the argument node and the capture's name.
template <class F>
void lend_conflicts(Checker& ck, int64_t k, NodeId call, int64_t first, DeclId callee, F&& on) {
  // Only entries from first onward are looked at: the earlier ones were pending before this call's
  // arguments were checked and belong to an enclosing call.
  const SyntaxTree& t = ck.tree();
  const size_t ki = static_cast<size_t>(k);
  const ListId names(ck.cls[ki].capture_names), uses(ck.cls[ki].capture_uses);
  if (names.is_none()) return;
  for (size_t i = static_cast<size_t>(first); i < ck.body().pending.size(); i++)
    for (int64_t j = 0; j < syn::count_of(t, names); j++) {
      const BodyFlow::PendingLoan& p = ck.body().pending[i];
      const NameId n = syn::name_at(t, names, j);
      // Captures are stored by name and loans by uid, so each name is looked up among the locals
      // in scope here and its uid compared with the loan's key. A name that finds no local cannot
      // conflict.
      const int64_t c = find_local(ck, n);
      if (c < 0 || ck.body().local_uids[static_cast<size_t>(c)] != p.key) continue;
      if (p.mode == 2 || syn::nat(t, uses, j) >= 1) on(arg_at(ck, call, p.position, callee), n);
    }
}

// Returns none when the declaration was not recorded; closure_checks then skips its async test for
// that capture.
DeclId decl_owner(const Checker& ck, NodeId d) {
  for (const Checker::LocalDeclFn& l : ck.local_decl_fns)
    if (l.decl == d) return l.fn;
  return DeclId::none();
}

}  // namespace

// ---- hooks while bodies are checked ----------------------------------------------------------

void cl_uses(Checker& ck, int64_t k, NodeId node) {
  // Treats running or using closure k as a use of each variable it captures, at this node. The
  // closure named by closure_marker is left out, as is one with no captures.
  const size_t ki = static_cast<size_t>(k);
  if (k + 1 == ck.body().closure_marker || ck.cls[ki].capture_names == 0) return;
  const SyntaxTree& t = ck.tree();
  const ListId names(ck.cls[ki].capture_names), uses(ck.cls[ki].capture_uses);
  for (int64_t j = 0; j < syn::count_of(t, names); j++) {
    const NameId n = syn::name_at(t, names, j);
    // The recorded use is 0 for a capture that is only read and above 0 for one the closure
    // changes; the loan test below depends on the difference.
    const int64_t m = syn::nat(t, uses, j);
    const int64_t l = find_local(ck, n);
    if (l < 0) continue;
    const size_t li = static_cast<size_t>(l);
    if ((ck.body().local_flags[li] & G_LF_MOVED) != 0)
      err_name(ck, node, "E0440", "this closure uses a variable that was moved before here:", n);
    // part_moved yields the index of another entry in the locals table, so the message names that
    // entry and not the capture.
    const int64_t p = part_moved(ck, l);
    if (p >= 0)
      err_name(ck, node, "E0440", "this closure uses a variable a field was moved out of before here:",
               NameId(ck.body().local_names[static_cast<size_t>(p)]));
    // loan_mode gives 0 for no loan, 1 for a shared one and 2 for a mutable one. A closure that
    // changes the variable conflicts with either kind, one that reads it only with a mutable loan:
    // m = 0 with s = 1 passes, m = 1 with s = 1 is an error.
    const int64_t s = loan_mode(ck, ck.body().local_uids[li]);
    if ((m > 0 && s != 0) || s == 2)
      err_name(ck, node, "E0440",
               std::string("this closure ") + (m > 0 ? "changes" : "reads") + " a variable that is " +
                   (s == 1 ? "borrowed" : "mutably borrowed") + " here (end the borrow first):",
               n);
    tb_touch_local(ck, l, m, node);
    const int64_t f = ck.body().local_flags[li];
    // Once a closure may have changed the variable, G_LF_STATIC can no longer be kept on it; a let
    // keeps the flag.
    if (m > 0 && (f & G_LF_STATIC) != 0 && (f & G_LF_LET) == 0) set_flags(ck, l, f & ~G_LF_STATIC);
  }
}

// Ties a let to the function expression that initialises it, so that later uses of the name find
// the closure. The local must already be in scope, because it is looked up by name. Other
// initialisers and variables that are not let stay untied, and their closures fall under the rules
// for plain values.
void cl_bind_let(Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  const auto let = VarDecl{t, s};
  const NodeId init = let.init();
  if (init.is_none() || syn::kind(t, init) != G_E_FN || let.is_let() != 1) return;
  const int64_t k = cl_index(ck, FnExpr{t, init}.decl()), g = find_local(ck, let.name());
  if (k < 0 || g < 0) return;
  // The index is stored plus one, so that 0 means the local holds no known closure; readers
  // subtract one again.
  ck.body().local_closures[static_cast<size_t>(g)] = k + 1;
  ck.cls[static_cast<size_t>(k)].let_stmt = s.raw();
}

// Only the first escape is kept: later calls change neither the mark nor leave_node, which is
// where closure_checks reports its errors.
void cl_escapes(Checker& ck, int64_t k, NodeId node) {
  const size_t ki = static_cast<size_t>(k);
  if (ck.cls[ki].leaves != 0) return;
  ck.cls[ki].leaves = 1;
  ck.cls[ki].leave_node = node.raw();
}

// Naming a closure as a value, not calling it, makes it leave. The local must be tied to a
// closure, since the index is used without a test. For a nested function the use is also recorded
// by node, and its captures are checked here as if it ran.
void cl_value_use(Checker& ck, int64_t l, NodeId node) {
  const int64_t k = ck.body().local_closures[static_cast<size_t>(l)] - 1;
  cl_escapes(ck, k, node);
  if (ck.cls[static_cast<size_t>(k)].is_expr == 0) {
    ck.value_uses.put(node.raw(), static_cast<int32_t>(k));
    cl_uses(ck, k, node);
  }
}

// Records each declared variable that is on loan, or about to be, while this call runs. Whether
// that matters is known only when closure_checks has filled shared_decls, so nothing is reported
// here.
void note_closure_call(Checker& ck, NodeId call) {
  if (!ck.nested_fns) return;
  std::vector<int64_t> keys;
  keys.reserve(ck.body().loans.size() + ck.body().pending.size());
  for (const Loan& x : ck.body().loans) keys.push_back(x.key);
  for (const BodyFlow::PendingLoan& p : ck.body().pending) keys.push_back(p.key);
  for (int64_t key : keys) {
    // Keys that match no local, and locals without a declaration node, are passed over: the later
    // test compares declarations.
    if (key < 0) continue;
    const int64_t l = local_of_uid(ck, key);
    if (l < 0) continue;
    const int64_t d = ck.body().local_decls[static_cast<size_t>(l)];
    if (d == 0) continue;
    ck.closure_calls.push_back(Checker::ClosureCall{call, d});
  }
}

// Handles a closure given as an argument, either by name or as a function expression. A named one
// has its conflicts reported at once. For an expression they are deferred, because it runs during
// the call only if the parameter turns out not to escape.
void lend_arg(Checker& ck, NodeId arg, NodeId param, DeclId callee, NodeId call, int64_t first) {
  const SyntaxTree& t = ck.tree();
  const int64_t P = kind_of(ck, ty_of(ck, ParamDecl{t, param}.type()));
  const int64_t ak = syn::kind(t, arg);
  if (ak == G_E_IDENT) {
    if (P == G_TK_FN) {
      // Links this use to the parameter that receives it, so that fn_param_escapes can carry an
      // escape from the callee's parameter back to the caller's.
      ck.fn_value_args.push_back(Checker::FnValueArg{arg.raw(), param.raw()});
    }
    const int64_t l = find_local(ck, Ident{t, arg}.name());
    if (l < 0 || ck.body().local_closures[static_cast<size_t>(l)] < 1) return;
    const int64_t k = ck.body().local_closures[static_cast<size_t>(l)] - 1;
    lend_conflicts(ck, k, call, first, callee, [&](NodeId node, NameId n) {
      err_name(ck, node, "E0440",
               "this closure runs during the call and uses a variable that this argument borrows (the call would "
               "reach it twice):",
               n);
    });
    return;
  }
  // An async callee or a task function gets no ClosureArg record, so an expression passed to one
  // does not count as lent and closure_checks treats it as leaving.
  if (ak == G_E_FN && P == G_TK_FN && FnDecl{t, callee}.is_async() != 1 && !is_task_fn(ck, callee)) {
    const int64_t k = cl_index(ck, FnExpr{t, arg}.decl());
    if (k < 0) return;
    ck.closure_args.push_back(Checker::ClosureArg{k, param, call});
    lend_conflicts(ck, k, call, first, callee, [&](NodeId node, NameId n) {
      ck.deferred_lends.push_back(Checker::DeferredUse{k, node, n});
    });
  }
}

// A change to a copied capture is an error at once for a nested function. For a function
// expression it waits, because fn_param_escapes turns the copy into a shared variable if the
// closure runs only during a call, and the change is then allowed.
void e0435(Checker& ck, int64_t k, NodeId node, NameId name) {
  if (k >= 0 && ck.cls[static_cast<size_t>(k)].is_expr == 1) {
    ck.deferred_copies.push_back(Checker::DeferredUse{k, node, name});
    return;
  }
  err_name(ck, node, "E0435",
           "a closure holds a copy of this variable (a number, bool, char, Duration or enum is copied when the closure "
           "is made): it cannot change it:",
           name);
}

// Decides what borrowing a local that holds a closure means. It returns the closure's index when
// the borrow may stand as a loan of the closure, and -1 when the local holds none, an error was
// reported, or the closure was marked as leaving.
int64_t ref_closure(Checker& ck, NodeId node, int64_t l, int64_t n, bool m) {
  const int64_t k = ck.body().local_closures[static_cast<size_t>(l)] - 1;
  if (k < 0) return -1;
  const size_t ki = static_cast<size_t>(k);
  if (ck.cls[ki].is_expr == 0) {
    err_name(ck, node, "E0379", "a nested function is not a variable: use its name as a value",
             NameId(ck.body().local_names[static_cast<size_t>(l)]));
    return -1;
  }
  if (ck.cls[ki].let_stmt != 0 && n == 0 && !m) {
    // Mode 2 is provisional: the closure may still be found to leave through another use, and
    // fn_param_escapes then sets it back to 0.
    ck.cls[ki].call_mode = 2;
    return k;
  }
  cl_escapes(ck, k, node);
  return -1;
}

// Borrowing a closure borrows the variables it shares: mutably those it changes, shared those it
// reads. For an argument the loans are left pending with the call's other argument loans;
// otherwise they start now and their ids go to out.
void ref_closure_loans(Checker& ck, int64_t k, bool arg, std::vector<LoanId>& out) {
  const SyntaxTree& t = ck.tree();
  const size_t ki = static_cast<size_t>(k);
  const ListId names(ck.cls[ki].capture_names), uses(ck.cls[ki].capture_uses), copies(ck.cls[ki].capture_by_copy);
  for (int64_t j = 0; j < syn::count_of(t, names); j++) {
    const NameId n = syn::name_at(t, names, j);
    const int64_t use = syn::nat(t, uses, j);
    // A copied capture needs a loan only if the closure changes it, since a borrowed closure has
    // such copies turned into shared variables. So a copy with use 0 is skipped, and one with use
    // 1 gets a loan of mode 2.
    if (syn::nat(t, copies, j) == 1 && use <= 0) continue;
    const int64_t c = find_local(ck, n);
    if (c < 0) continue;
    const int64_t mode = use > 0 ? 2 : 1, uid = ck.body().local_uids[static_cast<size_t>(c)];
    ck.loan_path_slot = 0;
    if (arg)
      pending_add(ck, uid, mode, n, ck.body().arg_index, false);
    else
      out.push_back(borrow(ck, uid, mode, n));
  }
}

// ---- calls of nested functions and let-bound closures ------------------------------------------

TypeId check_nested_call(Checker& ck, NodeId call, int64_t l) {
  // Checks a call through a local that is tied to a closure; the local's entry must be non-zero.
  // Errors do not stop the checks, so the arguments are still examined and a type is still
  // returned after a wrong count.
  SyntaxTree& t = ck.tree();
  const size_t li = static_cast<size_t>(l);
  const int64_t row = ck.body().local_closures[li] - 1;
  const size_t ri = static_cast<size_t>(row);
  const DeclId node(ck.cls[ri].fn_node);
  const TypeId fty = resolve(ck, TypeId(ck.cls[ri].value_type));
  const auto nested = CallNode{t, call};
  const NodeId callee = nested.callee();
  const NameId name = Ident{t, callee}.name();
  // 1, 2. The call mark and the callee's type.
  nested.set_call_mark(CallMark::kNested);
  set_expr_ty(ck, callee, fty);
  // 3, 4. Moved away; purity.
  if ((ck.body().local_flags[li] & G_LF_MOVED) != 0) moved_use(ck, callee, name);
  if (FnDecl{t, node}.is_pure() != 1 && in_pure(ck))
    err_name(ck, call, "E0903", "a pure function can only call pure functions and effect-free builtins:", name);
  // 5. A closure value reached from inside another closure or a spawned child leaves.
  if (ck.cls[ri].is_expr == 1 && ((ck.body().local_flags[li] & G_LF_CAPT) != 0 ||
                                   (ck.body().in_child && ck.body().local_uids[li] < ck.child_uid_bound))) {
    // Uids below child_uid_bound belong to locals from outside the spawned child, so the closure
    // is being reached across that boundary.
    cl_escapes(ck, row, call);
    tb_touch_local(ck, l, 0, callee);
  }
  // 6. Failures.
  if (syn::count_of(t, fn_fails_of(ck, fty)) > 0 && ck.body().handled_call != call.raw()) {
    // handled_call names the call whose failure the surrounding code deals with. For any other
    // failing call, fix mode writes a fix in place of the error.
    if (ck.diag.fix_mode && syn::span_end(t, call) > 0)
      fix_line(ck.diag, "try", syn::file(t, call), syn::span_start(t, call), syn::span_end(t, call), "");
    else
      err_name(ck, call, "E0502", "the result of a call that can fail must be handled with ?, match or return:", name);
  }
  // 7, 8. Spreads and the count.
  const ListId args = nested.args();
  const int64_t np = fn_np(ck, fty), nargs = syn::count_of(t, args);
  bool bad = false;
  for (int64_t j = 0; j < nargs; j++)
    if (syn::kind(t, syn::node_at(t, args, j)) == G_E_SPREAD) {
      // The count test alone would miss this: one spread argument to a function of one parameter
      // has nargs equal to np.
      bad = true;
      err(ck, syn::node_at(t, args, j), "E0359", "... passes an array as variadic arguments: a nested function has none");
    }
  if (nargs != np) {
    bad = true;
    err_name(ck, call, "E0357",
             "wrong number of arguments in call to (" + std::to_string(nargs) + ", it takes " + std::to_string(np) + ")",
             name);
  }
  if (bad && !has_id(ck.argc_bad_calls, call)) ck.argc_bad_calls.push_back(call);
  // 9, 10. The arguments, and what they borrow of the closure's captures.
  const int64_t mark = static_cast<int64_t>(ck.body().pending.size());
  AnchorRecord rec = value_call_args(ck, fty, args, np);
  // A closure calling itself is not tested against its own captures, the same exception that
  // cl_uses makes.
  if (row + 1 != ck.body().closure_marker)
    lend_conflicts(ck, row, call, mark, DeclId::none(), [&](NodeId arg, NameId n) {
      err_name(ck, arg, "E0440",
               "this closure uses a variable that this argument borrows (the closure would reach it twice):", n);
    });
  // What the closure writes through its mut parameters.
  call_writes(ck, call, node, mark);
  // 11 to 13. Captures, records, global borrows and touches.
  cl_uses(ck, row, call);
  // This runs while the argument loans are still pending, so they are noted together with the
  // loans already in force.
  note_closure_call(ck, call);
  ck.nested_calls.put(call.raw(), static_cast<int32_t>(row));
  if (ck.body().cur_fn != 0) {
    // call_from and call_to are parallel arrays that effect_summary reads as edges, so the two
    // must grow together. A call in a global's initialiser has no calling function and is noted
    // separately.
    ck.call_from.push_back(ck.body().cur_fn);
    ck.call_to.push_back(node.raw());
  } else if (ck.cur_global > 0) {
    note_init_call(ck, node);
  }
  // The mark is set only around gb_note and then put back to -1, so that no other call sees this
  // call's position in the pending list.
  ck.noted_pending_mark = mark;
  gb_note(ck, call, 0, node.raw());
  ck.noted_pending_mark = -1;
  tb_call(ck, node, call);
  // 14 to 16. The loans of the arguments; the result carries its anchor's.
  const int64_t saved = ck.body().cur_stmt;
  // The loans are started, and the result's anchor worked out, with the call as the current
  // statement; the enclosing statement must be restored afterwards.
  ck.body().cur_stmt = call.raw();
  const std::vector<LoanId> ids = pending_start(ck, mark, rec.index, call);
  ck.body().carried = anchor_result(ck, rec, ids, call, 0);
  ck.body().cur_stmt = saved;
  const TypeId r = fn_rty(ck, fty);
  return r.is_none() ? TY_VOID : resolve(ck, r);
}

// ---- the escape pass -----------------------------------------------------------------------------

bool lent(const Checker& ck, int64_t k) {
  // One argument record with a parameter that does not escape is enough. Since escaping_params
  // only grows during the fixed point, a closure can stop being lent but cannot become lent again.
  for (const Checker::ClosureArg& a : ck.closure_args)
    if (a.closure == k && !has(ck.escaping_params, a.param)) return true;
  return false;
}

// Besides closures already marked, a function expression leaves when it is neither bound by a let
// nor lent to a parameter, for instance when it is returned directly. The answer can change from
// false to true while escaping parameters are still being found.
bool cl_leaves(const Checker& ck, int64_t k) {
  const size_t ki = static_cast<size_t>(k);
  if (ck.cls[ki].leaves == 1) return true;
  return ck.cls[ki].is_expr == 1 && ck.cls[ki].let_stmt == 0 && !lent(ck, k);
}

// Tells whether a use of parameter p sits inside a leaving closure that captures p. The slot is
// one more than the index of the closure holding the use, and 0 outside closures. The walk goes
// outward and stops at the closure that declares p, because there p is its own parameter and not a
// capture.
bool in_leaving(const Checker& ck, int64_t slot, NodeId p) {
  const SyntaxTree& t = ck.tree();
  int64_t w = slot - 1;
  while (w >= 0) {
    const ListId params = FnDecl{t, DeclId(ck.cls[static_cast<size_t>(w)].fn_node)}.params();
    for (int64_t i = 0; i < syn::count_of(t, params); i++)
      if (syn::nat(t, params, i) == p.raw()) return false;
    if (cl_leaves(ck, w)) return true;
    // The walk ends when the enclosing body is not a closure, as cl_index is then negative.
    w = cl_index(ck, DeclId(ck.cls[static_cast<size_t>(w)].outer_body));
  }
  return false;
}

// Settles call_mode for every closure, then judges what was deferred while bodies were checked.
// The order matters: modes 1 and 2 must be final before captures are rewritten and before the
// deferred copies and lends are read.
void fn_param_escapes(Checker& ck) {
  auto& c = ck.cls;
  const SyntaxTree& t = ck.tree();
  // 1. A borrowed closure that leaves anyway is not lent.
  for (size_t k = 0; k < c.size(); k++)
    if (c[k].call_mode == 2 && c[k].leaves == 1) c[k].call_mode = 0;
  // 2. The parameters of function type whose value escapes, to a fixed point.
  for (bool changed = true; changed;) {
    // Repeats because an escape may be found after a use that depends on it. If f passes p to g's
    // parameter q and g returns q, a first round that meets p before q marks only q; the second
    // marks p and the third finds nothing new. It ends because parameters are only added.
    changed = false;
    for (size_t i = 0; i < ck.fn_param_uses.size(); i++) {
      const NodeId use = ck.fn_param_uses[i].node, p = ck.fn_param_uses[i].param;
      if (has(ck.escaping_params, p)) continue;
      bool e = false;
      // A use that is not simply the callee of a call counts as an escape, unless it is an
      // argument recorded in fn_value_args; then it escapes exactly when the receiving parameter
      // does.
      if (!has(ck.indirect_callees, use)) {
        e = true;
        for (const Checker::FnValueArg& a : ck.fn_value_args)
          if (a.node == use.raw()) e = has(ck.escaping_params, NodeId(a.param));
      }
      // Even a parameter that is only called escapes if the call is inside a leaving closure,
      // which would still hold it after the function returns.
      if (!e) e = in_leaving(ck, ck.fn_param_uses[i].slot, p);
      if (e) {
        ck.escaping_params.push_back(p);
        changed = true;
      }
    }
  }
  // 3. Function expressions passed straight to a parameter that only calls them.
  for (const Checker::ClosureArg& a : ck.closure_args)
    if (!has(ck.escaping_params, a.param)) c[static_cast<size_t>(a.closure)].call_mode = 1;
  // 4. A closure that runs only during a call shares what it writes or moves.
  for (size_t k = 0; k < c.size(); k++) {
    if (c[k].call_mode == 0 || c[k].capture_names == 0) continue;
    std::vector<int64_t> copies;
    const ListId names(c[k].capture_names), uses(c[k].capture_uses), by_copy(c[k].capture_by_copy);
    // Only captures that are merely read keep their copy mark. Uses 0, 1 with copy marks 1, 1 give
    // 1, 0: the second variable is now shared, so the closure's change reaches the original.
    for (int64_t j = 0; j < syn::count_of(t, names); j++)
      copies.push_back(syn::nat(t, uses, j) == 0 ? syn::nat(t, by_copy, j) : 0);
    c[k].capture_by_copy = node_list(ck, copies).raw();
  }
  // 5. Copies changed by a closure that does not run only during a call.
  for (size_t i = 0; i < ck.deferred_copies.size(); i++)
    if (c[static_cast<size_t>(ck.deferred_copies[i].closure)].call_mode == 0)
      err_name(ck, ck.deferred_copies[i].node, "E0435",
               "a closure holds a copy of this variable (a number, bool, char, Duration or enum is copied when the "
               "closure is made): it cannot change it (unless the closure is passed straight to a function that only "
               "calls it):",
               ck.deferred_copies[i].name);
  // 6. Lends to a function expression that runs during the call.
  for (size_t i = 0; i < ck.deferred_lends.size(); i++)
    if (c[static_cast<size_t>(ck.deferred_lends[i].closure)].call_mode == 1)
      err_name(ck, ck.deferred_lends[i].node, "E0440",
               "this function expression runs during the call and uses a variable that this argument borrows (the call "
               "would reach it twice):",
               ck.deferred_lends[i].name);
}

// Runs once the bodies have recorded their closures, moves and calls. The loop over closures must
// finish before moves and loans are judged, because any closure may add to shared_decls.
void closure_checks(Checker& ck) {
  auto& c = ck.cls;
  if (c.empty()) return;
  SyntaxTree& t = ck.tree();
  // 1. Which function-typed parameters escape.
  fn_param_escapes(ck);
  // 2. Each closure: region allocation, the last escape rule, what a
  // leaving closure may share.
  std::vector<int64_t> sharing;
  for (size_t i = 0; i < c.size(); i++) {
    const DeclId f(c[i].fn_node);
    if (region_allocating(ck, f))
      err(ck, f, "E0379",
          "a nested function or function expression cannot allocate in its caller's region (new outside a reserve "
          "block of its own)");
    // After this line the leaves mark is final for the closure. An expression that no earlier rule
    // placed is taken to leave at its own declaration.
    if (c[i].is_expr == 1 && c[i].let_stmt == 0 && c[i].call_mode == 0) cl_escapes(ck, static_cast<int64_t>(i), f);
    if (c[i].leaves != 1 || c[i].capture_names == 0) continue;
    const NodeId y = c[i].leave_node != 0 ? NodeId(c[i].leave_node) : f;
    const ListId names(c[i].capture_names), by_copy(c[i].capture_by_copy), types(c[i].capture_types),
        decls(c[i].capture_decls);
    bool shares = false;
    for (int64_t j = 0; j < syn::count_of(t, names); j++) {
      // A copied capture shares nothing with the function that made the closure, so none of the
      // tests below apply to it.
      if (syn::nat(t, by_copy, j) == 1) continue;
      const NameId n = syn::name_at(t, names, j);
      const TypeId T(syn::nat(t, types, j));
      const NodeId d = syn::node_at(t, decls, j);
      if (is_ref(ck, T) || carries_ref(ck, T))
        err_name(ck, y, "E0437",
                 "a closure whose value leaves the function cannot capture a reference (it could outlive what it points "
                 "to):",
                 n);
      if (holds_atomic(ck, T))
        err_name(ck, y, "E0437", "a closure whose value leaves the function cannot capture an Atomic (it is not moved):",
                 n);
      if (d.is_none())
        err_name(ck, y, "E0437",
                 "a closure whose value leaves the function shares the variables it captures; this is a loop element or "
                 "a pattern binding, not a variable (copy it into a let first):",
                 n);
      const DeclId owner = !d.is_none() ? decl_owner(ck, d) : DeclId::none();
      if (!owner.is_none() && FnDecl{t, owner}.is_async() == 1)
        err_name(ck, y, "E0644",
                 "a closure whose value leaves an async function cannot share its variables yet (it may capture "
                 "numbers, bools, chars, Durations and enums, which it copies):",
                 n);
      // Added even if an error was reported above, so that moves and loans of the variable are
      // still judged.
      if (!d.is_none() && !has(ck.shared_decls, d)) ck.shared_decls.push_back(d);
      shares = true;
    }
    // Only closures with at least one capture that is not a copy can clash with function types
    // that reach another thread.
    if (shares) sharing.push_back(static_cast<int64_t>(i));
  }
  // 3. Moves of shared variables.
  for (size_t i = 0; i < ck.closure_moves.size(); i++)
    if (has(ck.shared_decls, ck.closure_moves[i].decl))
      err(ck, ck.closure_moves[i].node, "E0438",
          "a closure whose value leaves the function shares this variable, so it cannot be moved: copy it "
          "(std::copy(x))");
  // 4. Loans of shared variables across calls that may run the closure.
  for (size_t i = 0; i < ck.closure_calls.size(); i++)
    if (has(ck.shared_decls, NodeId(ck.closure_calls[i].decl)))
      err(ck, ck.closure_calls[i].call, "E0439",
          "a closure whose value leaves the function shares a variable borrowed across this call (by a reference "
          "variable or a loop element); the call could run the closure, which could change it under the loan: end the "
          "borrow first");
  // 5 to 7. Function types that may reach another thread.
  if (sharing.empty()) return;
  // The loop walks a copy, so a change to ck.globals during the sendable calls cannot invalidate
  // it.
  const std::vector<int64_t> globals = ck.globals;
  for (int64_t g : globals) {
    ck.body().cur_stmt = g;
    const NodeId type = VarDecl{t, NodeId(g)}.type();
    // The result is not used: the call is made for what it records, and therefore comes before
    // thread_fn_types is read.
    if (!type.is_none()) sendable(ck, ty_of(ck, type));
  }
  for (size_t i = 0; i < ck.thread_fn_types.size(); i++)
    for (int64_t k : sharing)
      if (ty_same(ck, ck.thread_fn_types[i].type, TypeId(c[static_cast<size_t>(k)].value_type)))
        err(ck, ck.thread_fn_types[i].node, "E0643",
            "a value of this function type could go to another thread (a task, a task fn, a global), and a closure of "
            "this type shares variables with the function that made it (line " +
                std::to_string(syn::line(t, NodeId(c[static_cast<size_t>(k)].fn_node))) + "): their counts are not atomic");
}

}  // namespace kvc
