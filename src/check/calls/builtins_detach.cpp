// Work started on other threads or left running beyond its call:
// detach(f(x)) runs a plain function on a thread of its own, or lets a
// spawned future or a Task run on unjoined; run_blocking(f(x)) runs a
// plain function on the blocking pool from async code; workers(n, f(x))
// starts n event-loop workers running an async function. What they start
// is recorded for the whole-program task checks.
#include "check/calls/builtin_rows.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

constexpr const char* kDetachFuture =
    "detach takes a future only in async code, as std::detach(std::spawn(f(...))), when it cannot fail and gives "
    "nothing to drop (void or a number): a failure or a value would be lost";


// The name a callee written as a name (an identifier or a path) calls.
NameId called_name(const SyntaxTree& t, NodeId c) {
  return syn::kind(t, c) == G_E_PATH ? PathExpr{t, c}.last() : Ident{t, c}.bound();
}

// The function a call names when its callee is a bare identifier bound to
// a function (a local of that name is no function); none otherwise.
DeclId named_fn(const Checker& ck, NodeId x) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, x) != G_E_CALL || CallNode{t, x}.call_mark() != CallMark::kDirect) return DeclId::none();
  const NodeId c = CallNode{t, x}.callee();
  if (syn::kind(t, c) != G_E_IDENT || find_local(ck, Ident{t, c}.name()) >= 0) return DeclId::none();
  const NameId name = Ident{t, c}.bound();
  return sym(ck, name) == G_SY_FN ? sym_decl(ck, name) : DeclId::none();
}

bool generic_fn(const Checker& ck, DeclId f) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, f}.params();
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) == G_D_TPARAM || ParamDecl{t, p}.compile_time() == 1) return true;
  }
  return false;
}

// A plain function a detach runs on a thread of its own.
DeclId detached_fn(const Checker& ck, NodeId x) {
  const DeclId f = named_fn(ck, x);
  if (f.is_none() || is_task_fn(ck, f) || FnDecl{ck.tree(), f}.is_async() == 1 || generic_fn(ck, f))
    return DeclId::none();
  return f;
}

// E0619 at each parameter whose values cannot move to another thread; for
// run_blocking and workers a compile-time parameter is refused first.
void params_sendable(Checker& ck, DeclId f, NodeId call, const std::string& generic, const std::string& message) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, f}.params();
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    const NodeId p = syn::node_at(ck.tree(), params, i);
    const auto param = ParamDecl{ck.tree(), p};
    if (syn::kind(ck.tree(), p) == G_D_TPARAM || param.compile_time() == 1) {
      if (!generic.empty()) err(ck, call, "E0618", generic);
      continue;
    }
    if (syn::kind(ck.tree(), p) != G_D_PARAM) continue;
    if (!sendable(ck, ty_of(ck, param.type()))) err_name(ck, p, "E0619", message, param.name());
  }
}

TypeId result_of(Checker& ck, DeclId f) {
  const NodeId r = FnDecl{ck.tree(), f}.result_type();
  return r.is_none() ? TY_VOID : resolve(ck, ty_of(ck, r));
}

TypeId detach_plain(Checker& ck, NodeId x, DeclId f, NodeId call) {
  // The call's failure is judged here (a detached failure would be lost),
  // not as an unhandled failure of the call itself.
  const int64_t handled = ck.body().handled_call;
  ck.body().handled_call = x.raw();
  const TypeId r = resolve(ck, check_expr_t(ck, x, TypeId::none()));
  ck.body().handled_call = handled;
  if (!call_fails(ck, x).is_none())
    err(ck, call, "E0616", "detach starts a function that cannot fail: its failure would be lost");
  if (r != TY_VOID) err(ck, call, "E0616", "detach starts a function that returns nothing: its value would be lost");
  params_sendable(ck, f, call, "",
                  "a detached function's parameter moves to another thread: it must hold no references, region "
                  "objects, arenas, atomics or task handles:");
  if (std::find(ck.detached_fns.begin(), ck.detached_fns.end(), f) == ck.detached_fns.end()) ck.detached_fns.push_back(f);
  ck.body().carried.clear();
  return TY_VOID;
}

void detach_future(Checker& ck, NodeId call, NodeId x, TypeId ty) {
  const SyntaxTree& t = ck.tree();
  bool spawned = false;
  if (syn::kind(t, x) == G_E_CALL) {
    const NodeId c = CallNode{t, x}.callee();
    const int64_t ck_kind = syn::kind(t, c);
    spawned = (ck_kind == G_E_IDENT || ck_kind == G_E_PATH) && nm(ck, called_name(t, c)) == "spawn";
  }
  const TypeId value = type_as<InnerTy>(ck.types, ty).inner;
  const bool ok = ck.body().fn_async && spawned && syn::count_of(t, type_as<FutureTy>(ck.types, ty).fails) == 0 &&
                  !droppable(ck, value) && !is_string_type(ck, value);
  if (!ok) err(ck, call, "E0616", kDetachFuture);
  const ListId args = CallNode{t, x}.args();
  if (!spawned || syn::count_of(t, args) != 1) return;
  const NodeId y = syn::node_at(t, args, 0);
  if (syn::kind(t, y) != G_E_CALL) return;
  // A call through a function value never gets this far: such calls are
  // refused where they are checked.
  const NodeId c = CallNode{t, y}.callee();
  if (syn::kind(t, c) != G_E_IDENT && syn::kind(t, c) != G_E_PATH) return;
  if (sym(ck, called_name(t, c)) != G_SY_FN) return;
  const DeclId d = sym_decl(ck, called_name(t, c));
  if (FnDecl{t, d}.is_async() != 1) return;
  ck.cancellables.push_back(Checker::Cancellable{call, d});
}

}  // namespace

TypeId check_detach(Checker& ck, NodeId call, NameId name) {
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  const NodeId x = row_arg(ck, call, 0);
  const DeclId f = detached_fn(ck, x);
  if (!f.is_none()) return detach_plain(ck, x, f, call);
  const TypeId ty = resolve(ck, check_expr_t(ck, x, TypeId::none()));
  if (tk(ck.types, ty) == G_TK_FUTURE) {
    detach_future(ck, call, x, ty);
    return TY_VOID;
  }
  if (tk(ck.types, ty) != G_TK_TASK) {
    err(ck, call, "E0616",
        "detach takes a Task or a spawned future (std::detach(std::spawn(f(...)))), not " + type_name(ck, ty));
    // No failure list is read from a value of another kind.
    return TY_VOID;
  }
  if (syn::count_of(ck.tree(), type_as<FutureTy>(ck.types, ty).fails) > 0)
    err(ck, call, "E0616", "detach takes a Task that cannot fail (a failure would be lost; a future is joined with await)");
  const TypeId value = type_as<InnerTy>(ck.types, ty).inner;
  if (gd_type(ck, value)) ck.detached_results.push_back(Checker::DetachedResult{call, value});
  return TY_VOID;
}

TypeId check_run_blocking(Checker& ck, NodeId call, NameId name) {
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  if (!ck.body().fn_async) err(ck, call, "E0617", "run_blocking is for async code (sync code may block: call the function directly)");
  if (ck.body().spawn_depth > 0)
    err(ck, call, "E0617", "run_blocking is not needed in a spawned child (a child may block: call the function directly)");
  const NodeId x = row_arg(ck, call, 0);
  const DeclId f = named_fn(ck, x);
  const int64_t handled = ck.body().handled_call;
  if (f.is_none() || FnDecl{ck.tree(), f}.is_async() == 1 || is_task_fn(ck, f) || !intrinsic_of(ck, f).empty()) {
    err(ck, call, "E0618", "run_blocking takes a call of a plain (sync) function: std::run_blocking(f(x))");
    // No function's parameters, result or failures to read: the argument
    // is still checked, as a call of its own.
    check_expr_t(ck, x, TypeId::none());
    ck.body().carried.clear();
    return TY_VOID;
  }
  params_sendable(ck, f, call, "run_blocking of a generic function is not supported yet",
                  "run_blocking moves the arguments to another thread: each parameter must be a value with no "
                  "references, region objects, arenas, atomics or task handles:");
  if (!sendable(ck, result_of(ck, f)))
    err(ck, call, "E0619",
        "run_blocking moves the result back: it must hold no references, region objects, arenas, atomics or task "
        "handles");
  ck.body().handled_call = x.raw();
  const TypeId r = check_expr_t(ck, x, TypeId::none());
  ck.body().handled_call = handled;
  ck.blocking_jobs.push_back(Checker::BlockingJob{x, f});
  ck.body().carried.clear();
  return types_add(ck.types, G_TK_TASK, r.raw(), FnDecl{ck.tree(), f}.fails().raw());
}

TypeId check_workers(Checker& ck, NodeId call, NameId name) {
  if (!row_arity(ck, call, 2, name)) return TY_VOID;
  check_expr_t(ck, row_arg(ck, call, 0), TY_I64);
  if (!ck.body().fn_async)
    err(ck, call, "E0617", "std::workers is for async code: await std::workers(n, f(x)) (its workers are event loops)");
  if (ck.body().spawn_depth > 0) err(ck, call, "E0617", "std::workers in a spawned child: start them from async code");
  const NodeId x = row_arg(ck, call, 1);
  const DeclId f = named_fn(ck, x);
  const TypeId future = types_add(ck.types, G_TK_FUTURE, G_TY_VOID, 0);
  if (f.is_none() || FnDecl{ck.tree(), f}.is_async() != 1 || is_task_fn(ck, f)) {
    err(ck, call, "E0618", "std::workers takes a call of an async function: std::workers(n, serve(x))");
    check_expr_t(ck, x, TypeId::none());
    ck.body().carried.clear();
    return future;
  }
  params_sendable(ck, f, call, "std::workers of a generic function is not supported yet",
                  "std::workers gives each worker a copy of the arguments, on a thread of its own: each parameter "
                  "must be a value with no references, region objects, arenas, atomics or task handles:");
  if (syn::count_of(ck.tree(), FnDecl{ck.tree(), f}.fails()) > 0 || result_of(ck, f) != TY_VOID)
    err(ck, call, "E0618",
        "std::workers takes a call of an async function that gives nothing and cannot fail (not yet: a value or a "
        "failure from each worker)");
  check_expr_t(ck, x, TypeId::none());
  ck.worker_calls.push_back(Checker::WorkerCall{x, f, cur_fn(ck)});
  ck.body().carried.clear();
  return future;
}

}  // namespace kvc
