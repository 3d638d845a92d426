// Thread-local and atomic values, the cancel and upgrade methods' internal
// forms, waits for I/O readiness and for time, and spawning and blocking
// on futures: __tasks_cancel, __weak_upgrade, Local, Atomic, __io_wait,
// sleep, spawn and block_on. A wait outside async code blocks the current
// thread (its call gets the blocking mark lowering reads); in async code,
// or as the operand of spawn or block_on, it is a future.
#include "check/calls/builtin_rows.h"
#include "syntax/tree_access.h"

namespace kvc {

using std::string_view_literals::operator""sv;

namespace {

// The first node at which the function being checked needs the scheduler.
void note_witness(Checker& ck, NodeId node) {
  if (ck.body().cur_fn == 0 || has_witness(ck, ck.body().cur_fn)) return;
  ck.witnesses.push_back(Checker::SchedUse{ck.body().cur_fn, node.raw()});
}

TypeId future_void(Checker& ck) { return types_add(ck.types, G_TK_FUTURE, G_TY_VOID, 0); }

TypeId check_tasks_cancel(Checker& ck, NodeId call, NameId name) {
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  ck.tasks_value_ok = true;
  const TypeId ty = deref_all(ck, check_expr(ck, row_arg(ck, call, 0)));
  ck.tasks_value_ok = false;
  if (tk(ck.types, ty) != G_TK_TASKS) err(ck, call, "E0371", "cancel() is a task block's: task t { ... t.cancel(); }");
  ck.body().carried.clear();
  return TY_VOID;
}

// The internal form of w.upgrade(). A program may write the call itself,
// so the argument is held to be a Weak: lowering reads it as one.
TypeId check_weak_upgrade(Checker& ck, NodeId call, NameId name) {
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  TypeId ty = resolve(ck, check_expr(ck, row_arg(ck, call, 0)));
  while (tk(ck.types, ty) == G_TK_REF) ty = resolve(ck, type_as<RefTy>(ck.types, ty).target);
  ck.body().carried.clear();
  if (tk(ck.types, ty) != G_TK_WEAK) {
    err(ck, call, "E0444", "upgrade() takes a Weak value (w.upgrade(), w: Weak(T)), not " + type_name(ck, ty));
    return TY_VOID;
  }
  const SharedTy weak = type_as<SharedTy>(ck.types, ty);
  const TypeId shared = types_add(ck.types, G_TK_SHARED, weak.payload.raw(), weak.lock);
  return types_add(ck.types, G_TK_OPT, shared.raw(), 0);
}

TypeId check_local(Checker& ck, NodeId call, NameId name, TypeId expected) {
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  const NodeId arg = row_arg(ck, call, 0);
  return !expected.is_none() ? check_expr_t(ck, arg, expected) : check_expr(ck, arg);
}

TypeId check_atomic(Checker& ck, NodeId call, NameId name, TypeId expected) {
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  const NodeId arg = row_arg(ck, call, 0);
  if (!expected.is_none() && kind_of(ck, expected) == G_TK_ATOMIC) {
    const TypeId e = resolve(ck, expected);
    check_expr_t(ck, arg, type_as<InnerTy>(ck.types, e).inner);
    return e;
  }
  const TypeId ty = unrefined(ck, check_expr(ck, arg));
  const int64_t k = kind_of(ck, ty);
  // No Atomic is made of a value of another kind, even when the error is softened.
  if (k != G_TK_INT && k != G_TK_BOOL && k != G_TK_CHAR && k != G_TK_ENUM) {
    err(ck, call, "E0637", "Atomic takes an integer, bool, char or enum type (Atomic(i64))");
    return TY_VOID;
  }
  if (is_wide(ck, ty)) {
    err(ck, call, "E0387", "Atomic takes an integer of up to 64 bits, not an i128 or u128");
    return TY_VOID;
  }
  return types_add(ck.types, G_TK_ATOMIC, ty.raw(), 0);
}

// __io_wait(fd, events) and sleep(d).
TypeId check_wait(Checker& ck, NodeId call, NameId name, bool sleep) {
  if (!row_arity(ck, call, sleep ? 1 : 2, name)) return TY_VOID;
  if (sleep) {
    if (resolve(ck, check_expr_t(ck, row_arg(ck, call, 0), TypeId::none())) != TY_DUR)
      err(ck, call, "E0614", "sleep takes a Duration (std::sleep(10ms))");
  } else {
    check_expr_t(ck, row_arg(ck, call, 0), TY_I64);
    check_expr_t(ck, row_arg(ck, call, 1), TY_I64);
  }
  ck.body().carried.clear();
  if (ck.body().fn_async || NodeId(ck.body().scheduled_call) == call) return future_void(ck);
  ck.node[NC_AWAIT_MARKS][syn::at(ck.tree(), call)] = 1;
  // A sleep that waits on the current thread stops early with Cancelled
  // when its task is cancelled, like the other waits.
  if (sleep) cancelled_step(ck, call);
  return TY_VOID;
}

TypeId check_spawn(Checker& ck, NodeId call, NameId name, bool spawn) {
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  if (ck.body().fn_async) note_witness(ck, call);
  const NodeId arg = row_arg(ck, call, 0);
  const int64_t kept = ck.body().scheduled_call;
  ck.body().scheduled_call = arg.raw();
  const TypeId ty = resolve(ck, check_expr_t(ck, arg, TypeId::none()));
  ck.body().scheduled_call = kept;
  const int64_t k = tk(ck.types, ty);
  if (spawn || k == G_TK_FUTURE) {
    if (ck.body().spawn_depth > 0)
      err_name(ck, call, "E0621", "a spawned child cannot use the async scheduler (it belongs to the main thread):",
               name);
    if (ck.body().cur_fn != 0) {
      ck.sched_calls.push_back(Checker::SchedUse{ck.body().cur_fn, call.raw()});
    }
  }
  // After a softened kind error no operand of the other kind is read.
  if (spawn) {
    if (k != G_TK_FUTURE) {
      err(ck, call, "E0602", "spawn takes a future (the result of calling an async function)");
      return TY_VOID;
    }
    return types_add(ck.types, G_TK_FUTURE, type_as<FutureTy>(ck.types, ty).value.raw(), type_as<FutureTy>(ck.types, ty).fails.raw());
  }
  const bool handle = k == G_TK_FUTURE || k == G_TK_TASK;
  if (!handle) err(ck, call, "E0602", "block_on takes a future (the result of calling an async function)");
  if (ck.body().fn_async) err(ck, call, "E0603", "block_on inside an async function would block the scheduler: await the future");
  if (!handle) return TY_VOID;
  if (!future_fails(ck, ty).is_none() && NodeId(ck.body().handled_call) != call)
    err(ck, call, "E0502", "the result of block_on of a future that can fail must be handled with ?, match or return");
  return resolve(ck, type_as<InnerTy>(ck.types, ty).inner);
}

}  // namespace

TypeId atomic_rows(Checker& ck, NodeId call, NameId name, const std::string& text, TypeId expected) {
  if (text != "__tasks_cancel"sv && text != "__weak_upgrade"sv && text != "Local"sv && text != "Atomic"sv &&
      text != "__io_wait"sv && text != "sleep"sv && text != "spawn"sv && text != "block_on"sv)
    return kNotTaken;
  if (text == "__tasks_cancel"sv) return check_tasks_cancel(ck, call, name);
  if (text == "__weak_upgrade"sv) return check_weak_upgrade(ck, call, name);
  if (text == "Local"sv) return check_local(ck, call, name, expected);
  if (text == "Atomic"sv) return check_atomic(ck, call, name, expected);
  if (text == "__io_wait"sv || text == "sleep"sv) return check_wait(ck, call, name, text == "sleep"sv);
  return check_spawn(ck, call, name, text == "spawn"sv);
}

}  // namespace kvc
