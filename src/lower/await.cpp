// Awaits. In the resume function of an async function an `await` is a
// resume point: the awaited future goes into the frame's awaited word, the
// point's number into the state word, and the runtime either says the
// future has finished (the code goes on at once) or registers the frame
// as its waiter (the resume function returns 0 and is called again at the
// point's resume block). Every point has a clean-up block that a
// cancellation while suspended there runs. `await_all` waits for each
// future of an array in turn and collects the results. Inside a
// synchronous twin nothing suspends: a task handle is blocked on, and any
// other awaited expression already gave its value.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// A call of the builtin await_all (a plain name that names no declaration).
bool is_await_all(const Lowerer& L, NodeId e) {
  if (lo::kind(L, e) != G_E_CALL) return false;
  const NodeId callee = lo::view<CallNode>(L, e).callee();
  if (lo::kind(L, callee) != G_E_IDENT) return false;
  const NameId name = lo::view<Ident>(L, callee).bound();
  return L.ck->sym(NameId(name)) == 0 && lo::name_text(L, NameId(name)) == "await_all";
}

// The result type of a future or task-handle type.
TypeId result_of(Lowerer& L, TypeId t) { return rs(L, type_as<InnerTy>(L.ck->types(), rs(L, TypeId(t))).inner); }

// The type of the results array: the call's type, or in async code the
// value type of the future the call's type is.
TypeId results_type(Lowerer& L, NodeId c) {
  const TypeId R = rs(L, ty(L, NodeId(c)));
  const int64_t k = tkind(L, TypeId(R));
  return k == G_TK_FUTURE || k == G_TK_TASK ? rs(L, type_as<FutureTy>(L.ck->types(), R).value) : R;
}

// Drops what the finished record g of a future or task of type E holds:
// its result, or its failure's payload; the record stays.
void drop_record_result(Lowerer& L, ValueId g, TypeId E) {
  const ValueId v = ins(L, G_K_LOAD, g, 24, 8), id = ins(L, G_K_LOAD, g, 32, 8);
  const BlockId Ok = blk_new(L), Failed = blk_new(L), J = blk_new(L);
  term(L, G_TM_BR, id, Failed, Ok);
  L.cur = Failed;
  drop_failure_in(L, type_as<FutureTy>(L.ck->types(), E).fails, v, id);
  jump(L, J);
  L.cur = Ok;
  drop_value(L, v, TypeId(result_of(L, E)));
  jump(L, J);
  L.cur = J;
}

// Lets go of a future or task handle g that nobody will await, of element
// type E: a finished one has its result (or its failure's payload) dropped
// and its record freed; a future still running is cancelled (the runtime
// runs its clean-up and frees it); a task still running is asked to stop
// and detached, so that it frees its record and result when it ends.
void let_go_unawaited(Lowerer& L, ValueId g, TypeId E) {
  const bool task = tkind(L, TypeId(E)) == G_TK_TASK;
  ValueId done = ValueId(0);
  if (task) {
    rtcall1(L, G_RT_TASK_CANCEL, g);
    done = rtcall1(L, G_RT_TASK_DETACH, g);
  } else {
    done = future_done(L, g);
  }
  const BlockId Done = blk_new(L), Running = blk_new(L), J = blk_new(L);
  term(L, G_TM_BR, done, Done, Running);
  L.cur = Done;
  drop_record_result(L, g, E);
  rtcall1(L, G_RT_HANDLE_FREE, g);
  jump(L, J);
  L.cur = Running;
  if (!task) rtcall1(L, G_RT_CANCEL, g);
  jump(L, J);
  L.cur = J;
}

// Put first into the clean-up of a resume point that waits for a future
// or task of type E. The future may have finished just before its waiter
// was cancelled (its wake-up of the frame still queued): its result is
// dropped here, since the runtime, which cancels what the frame's awaited
// word holds, frees a finished record as it is. The finished future's
// record is freed too and the word cleared; a future still running stays
// there for the runtime to cancel. Of a finished task only the result is
// dropped: the runtime frees its record and sees that its wake-up of the
// frame is on its way.
void let_go_awaited(Lowerer& L, TypeId E) {
  if (!holds_owned(L, E)) return;
  const BlockId saved = L.cur;
  const BlockId C = blk_new(L);
  L.cur = C;
  const ValueId F = L.frame_value;
  const ValueId g = ins(L, G_K_LOAD, F, 48, 8);
  const BlockId Held = blk_new(L), Done = blk_new(L), J = blk_new(L);
  term(L, G_TM_BR, g, Held, J);
  L.cur = Held;
  const bool task = tkind(L, TypeId(E)) == G_TK_TASK;
  term(L, G_TM_BR, record_finished(L, g, E), Done, J);
  L.cur = Done;
  drop_record_result(L, g, E);
  if (!task) {
    rtcall1(L, G_RT_HANDLE_FREE, g);
    ins(L, G_K_STORE, F, 48, konst(L, 0));
  }
  jump(L, J);
  L.cur = J;
  jump(L, L.cleanup_blocks.back());
  L.cleanup_blocks.back() = C;
  L.cur = saved;
}

// The clean-up of await_all's resume point, run when the function is
// cancelled while it waits there. The runtime cancels the future being
// awaited (the frame's awaited word); the loop's own state goes here,
// before the function's clean-up: the futures after the current one are
// let go, the futures array is freed, and the results gathered so far and
// a failure already recorded are dropped. `slots` are the loop's six.
void await_all_cleanup(Lowerer& L, NodeId c, const int32_t* slots, TypeId E) {
  const BlockId saved = L.cur;
  const BlockId C = blk_new(L);
  L.cur = C;
  const int32_t j = new_slot(L);
  ins(L, G_K_SETLOCAL, j, ins(L, G_K_BIN, G_O_PLUS, ins(L, G_K_LOCAL, slots[3], 0, 0), konst(L, 1)), 0);
  const BlockId H = blk_new(L), B = blk_new(L), X = blk_new(L);
  jump(L, H);
  L.cur = H;
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_LT, ins(L, G_K_LOCAL, j, 0, 0), ins(L, G_K_LOCAL, slots[1], 0, 0)), B, X);
  L.cur = B;
  const ValueId data = ins(L, G_K_HLOAD, ins(L, G_K_LOCAL, slots[0], 0, 0), 16, 8);
  let_go_unawaited(L, ins(L, G_K_LOAD, ins(L, G_K_ELEMADDR, data, ins(L, G_K_LOCAL, j, 0, 0), 8), 0, 8), E);
  ins(L, G_K_SETLOCAL, j, ins(L, G_K_BIN, G_O_PLUS, ins(L, G_K_LOCAL, j, 0, 0), konst(L, 1)), 0);
  jump(L, H);
  L.cur = X;
  rtcall1(L, G_RT_ARR_FREE, ins(L, G_K_LOCAL, slots[0], 0, 0));
  drop_value(L, ins(L, G_K_LOCAL, slots[2], 0, 0), TypeId(results_type(L, c)));
  const BlockId D = blk_new(L), J = blk_new(L);
  term(L, G_TM_BR, ins(L, G_K_LOCAL, slots[4], 0, 0), D, J);
  L.cur = D;
  drop_failure_in(L, type_as<FutureTy>(L.ck->types(), E).fails, ins(L, G_K_LOCAL, slots[5], 0, 0), ins(L, G_K_LOCAL, slots[4], 0, 0));
  jump(L, J);
  L.cur = J;
  // Then the function's own clean-up of this point.
  jump(L, L.cleanup_blocks.back());
  L.cleanup_blocks.back() = C;
  L.cur = saved;
}

}  // namespace

bool holds_owned(Lowerer& L, TypeId E) {
  const CheckedProgram& C = *L.ck;
  const TypeId T = L.inst.concrete(result_of(L, E));
  if (is_str(L, TypeId(T)) || droppable(L, TypeId(T))) return true;
  const ListId fails = type_as<FutureTy>(C.types(), E).fails;
  for (int64_t i = 0, n = lo::nlen(L, fails); i < n; i++) {
    const TypeId t = L.inst.concrete(TypeId(C.failure_ty(lo::name_at(L, fails, i))));
    if (is_str(L, TypeId(t)) || droppable(L, TypeId(t))) return true;
  }
  return false;
}

ValueId future_done(Lowerer& L, ValueId g) { return ins(L, G_K_BIN, G_O_EQEQ, ins(L, G_K_LOAD, g, 8, 8), konst(L, -1)); }

ValueId record_finished(Lowerer& L, ValueId g, TypeId E) {
  if (tkind(L, TypeId(E)) != G_TK_TASK) return future_done(L, g);
  // A task's thread sets the waiter word to 1 (with release) once it has
  // left its result and will not touch the record again: an acquiring
  // 8-byte load of that word.
  const ValueId waiter = ins(L, G_K_BIN, G_O_PLUS, g, konst(L, 16));
  const ValueId w = ins(L, G_K_ATOMIC, 100 + 80 + 1, list1(L, waiter), 0);
  return ins(L, G_K_BIN, G_O_EQEQ, w, konst(L, 1));
}

void drop_if_finished(Lowerer& L, ValueId g, TypeId E) {
  if (!holds_owned(L, E)) return;
  const BlockId Done = blk_new(L), J = blk_new(L);
  term(L, G_TM_BR, record_finished(L, g, E), Done, J);
  L.cur = Done;
  drop_record_result(L, g, E);
  jump(L, J);
  L.cur = J;
}

bool may_fail(Lowerer& L, NodeId e) {
  if (lo::kind(L, e) == G_E_CALL) return call_can_fail(L, NodeId(e));
  if (lo::kind(L, e) != G_E_AWAIT) return false;
  const NodeId x = lo::view<OperandNode>(L, e).operand();
  TypeId t = rs(L, ty(L, NodeId(x)));
  // await_all fails with its futures' failures.
  if (is_await_all(L, x)) {
    const TypeId A = rs(L, ty(L, NodeId(lo::nat(L, lo::view<CallNode>(L, x).args(), 0))));
    if (tkind(L, TypeId(A)) != G_TK_ARRAY) return false;
    t = rs(L, type_as<ArrayTy>(L.ck->types(), A).elem);
  }
  const int64_t k = tkind(L, TypeId(t));
  if (k != G_TK_FUTURE && k != G_TK_TASK) return false;
  return lo::nlen(L, type_as<FutureTy>(L.ck->types(), t).fails) != 0;
}

ValueId take_result(Lowerer& L, ValueId g) {
  const ValueId v = ins(L, G_K_LOAD, g, 24, 8);
  L.task_failure = ins(L, G_K_LOAD, g, 32, 8);
  rtcall1(L, G_RT_HANDLE_FREE, g);
  return v;
}

ValueId await_value(Lowerer& L, ValueId f, TypeId E) {
  const ValueId F = L.frame_value;
  const int64_t k = static_cast<int64_t>(L.resume_blocks.size());
  ins(L, G_K_STORE, F, 48, f);
  ins(L, G_K_STORE, F, 8, konst(L, k + 1));
  const ValueId r = rtcall2(L, G_RT_AWAIT, f, F);
  const BlockId R = blk_new(L), S = blk_new(L);
  terminate(L.kir, L.cur, G_TM_BR, r, R, S);
  L.cur = S;
  async_leave(L);
  L.resume_blocks.push_back(R);
  L.suspend_blocks.push_back(S);
  async_cleanup(L, NodeId(L.await_node));
  if (E.raw() != 0) let_go_awaited(L, E);
  L.cur = R;
  const ValueId g = ins(L, G_K_LOAD, F, 48, 8);
  ins(L, G_K_STORE, F, 48, konst(L, 0));
  return take_result(L, g);
}

ValueId lower_await(Lowerer& L, NodeId n) {
  const NodeId e = lo::view<OperandNode>(L, n).operand();
  if (!L.frame_mode || L.twin_mode) {
    if (is_await_all(L, e)) return lower_await_all(L, NodeId(e), false);
    const ValueId v = lower_expr(L, NodeId(e));
    if (tkind(L, ty(L, NodeId(e))) != G_TK_TASK) return v;
    return take_result(L, rtcall1(L, G_RT_BLOCK_ON, v));
  }
  if (is_await_all(L, e)) {
    L.await_node = n.raw();
    return lower_await_all(L, NodeId(e), true);
  }
  const ValueId v = lower_expr(L, NodeId(e));
  L.await_node = n.raw();
  const TypeId E = rs(L, TypeId(L.inst.concrete(ty(L, NodeId(e)))));
  const bool handle = tkind(L, TypeId(E)) == G_TK_FUTURE || tkind(L, TypeId(E)) == G_TK_TASK;
  return await_value(L, v, handle ? E : TypeId(0));
}

ValueId lower_await_all(Lowerer& L, NodeId c, bool awaiting) {
  const NodeId x = lo::nat(L, lo::view<CallNode>(L, c).args(), 0);
  const TypeId A = rs(L, ty(L, NodeId(x)));
  if (tkind(L, TypeId(A)) != G_TK_ARRAY) not_lowered(L, c, "await_all of a struct of futures");
  const TypeId E = rs(L, type_as<InnerTy>(L.ck->types(), A).inner);
  // In a synchronous twin the calls of async functions already ran: their
  // results are no futures to wait for.
  if (L.twin_mode && tkind(L, TypeId(E)) != G_TK_TASK) not_lowered(L, c, "await_all of futures in a synchronous call");
  const TypeId T = result_of(L, E);
  const int64_t s = elem_size(L, TypeId(T));
  const ValueId a = lower_expr(L, NodeId(x));
  const ValueId n = ins(L, G_K_HLOAD, a, 0, 8);
  const ValueId r = rtcall2(L, G_RT_ARR_NEW, n, konst(L, s));
  // Room for n results; its length counts the results gathered, so that a
  // failure or a cancellation drops only those.
  ins(L, G_K_STORE, r, 0, konst(L, 0));
  int32_t slots[6];
  for (int32_t& q : slots) q = new_slot(L);
  const ValueId zero = konst(L, 0);
  ins(L, G_K_SETLOCAL, slots[0], a, 0);
  ins(L, G_K_SETLOCAL, slots[1], n, 0);
  ins(L, G_K_SETLOCAL, slots[2], r, 0);
  for (int i = 3; i < 6; i++) ins(L, G_K_SETLOCAL, slots[i], zero, 0);
  const BlockId H = blk_new(L), B = blk_new(L), X = blk_new(L);
  jump(L, H);
  L.cur = H;
  const ValueId i = ins(L, G_K_LOCAL, slots[3], 0, 0);
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_LT, i, ins(L, G_K_LOCAL, slots[1], 0, 0)), B, X);
  L.cur = B;
  const ValueId data = ins(L, G_K_HLOAD, ins(L, G_K_LOCAL, slots[0], 0, 0), 16, 8);
  const ValueId fut = ins(L, G_K_LOAD, ins(L, G_K_ELEMADDR, data, ins(L, G_K_LOCAL, slots[3], 0, 0), 8), 0, 8);
  const ValueId v = awaiting ? await_value(L, fut, E) : take_result(L, rtcall1(L, G_RT_BLOCK_ON, fut));
  const ValueId fail = L.task_failure;
  if (awaiting) await_all_cleanup(L, c, slots, E);
  const BlockId Failed = blk_new(L), Ok = blk_new(L), Next = blk_new(L);
  term(L, G_TM_BR, fail, Failed, Ok);
  // Only the first failure in array order is kept.
  L.cur = Failed;
  const BlockId First = blk_new(L), Later = blk_new(L);
  term(L, G_TM_BR, ins(L, G_K_LOCAL, slots[4], 0, 0), Later, First);
  // A later failure is not passed on: its payload is dropped here.
  L.cur = Later;
  drop_failure_in(L, type_as<FutureTy>(L.ck->types(), E).fails, v, fail);
  jump(L, Next);
  L.cur = First;
  ins(L, G_K_SETLOCAL, slots[4], fail, 0);
  ins(L, G_K_SETLOCAL, slots[5], v, 0);
  jump(L, Next);
  // A result goes after those already gathered: the element of its future
  // unless an earlier one failed, when the array is dropped anyway.
  L.cur = Ok;
  const ValueId results = ins(L, G_K_LOCAL, slots[2], 0, 0);
  const ValueId held = ins(L, G_K_LOAD, results, 0, 8);
  const ValueId at = ins(L, G_K_ELEMADDR, ins(L, G_K_HLOAD, results, 16, 8), held, s);
  if (is_struct(L, TypeId(T))) {
    copy_fields(L, ValueId(at), 0, ValueId(v), TypeId(T));
    free_block(L, ValueId(v), TypeId(T));
  } else {
    store_elem(L, ValueId(at), 0, ValueId(v), s);
  }
  ins(L, G_K_STORE, results, 0, ins(L, G_K_BIN, G_O_PLUS, held, konst(L, 1)));
  jump(L, Next);
  L.cur = Next;
  ins(L, G_K_SETLOCAL, slots[3], ins(L, G_K_BIN, G_O_PLUS, ins(L, G_K_LOCAL, slots[3], 0, 0), konst(L, 1)), 0);
  jump(L, H);
  L.cur = X;
  rtcall1(L, G_RT_ARR_FREE, ins(L, G_K_LOCAL, slots[0], 0, 0));
  const BlockId D = blk_new(L), J = blk_new(L);
  term(L, G_TM_BR, ins(L, G_K_LOCAL, slots[4], 0, 0), D, J);
  L.cur = D;
  drop_value(L, ins(L, G_K_LOCAL, slots[2], 0, 0), TypeId(results_type(L, c)));
  jump(L, J);
  L.cur = J;
  L.task_failure = ins(L, G_K_LOCAL, slots[4], 0, 0);
  const ValueId fv = ins(L, G_K_LOCAL, slots[5], 0, 0);
  return ins(L, G_K_SELECT, L.task_failure, fv, ins(L, G_K_LOCAL, slots[2], 0, 0));
}

}  // namespace kvc

namespace kvc {

namespace {

// 1 when the lock of use u (index + 1) cannot be taken now.
ValueId lock_busy(Lowerer& L, int32_t u) {
  const size_t i = static_cast<size_t>(u - 1);
  const LockUse& use = L.ck->lock_uses()[i];
  const ValueId v = autoderef(L, ValueId(lower_expr(L, use.place)), ty(L, use.place));
  return rtcall2(L, G_RT_SH_BUSY, v, konst(L, use.excl));
}

}  // namespace

void lk_await_free(Lowerer& L, NodeId node, int32_t u1, int32_t u2) {
  NodeId wait;
  for (const LockWait& w : L.ck->lock_waits())
    if (w.stmt == node) wait = w.await;
  if (wait.is_none()) return;
  const BlockId W = blk_new(L);
  jump(L, W);
  L.cur = W;
  ValueId busy = lock_busy(L, u1);
  if (u2 != 0) busy = ins(L, G_K_BIN, G_O_PIPE, busy, lock_busy(L, u2));
  const BlockId S = blk_new(L), Free = blk_new(L);
  term(L, G_TM_BR, busy, S, Free);
  L.cur = S;
  // While a lock is busy the task waits on a zero-length sleep and retests.
  const int64_t saved = L.await_node;
  L.await_node = wait.raw();
  await_value(L, rtcall1(L, G_RT_SLEEP_NEW, konst(L, 0)), TypeId(0));
  L.await_node = saved;
  jump(L, W);
  L.cur = Free;
}

}  // namespace kvc
