// `select` in an async function: every arm's future is started at once
// under one select set (a task-record header, then the count and the
// members), the function suspends at one resume point, and on each resume
// asks the runtime which member finished first; the runtime cancels the
// others and frees the set (the results of other members that finished
// too are dropped first), and the winning arm runs with its result. A
// cancellation while the function waits there drops the results of the
// members that have finished before the runtime cancels the set.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// The arm's `await` node (under a `?` or bare).
NodeId arm_await(const Lowerer& L, NodeId event) {
  return lo::kind(L, event) == G_E_TRY ? lo::view<OperandNode>(L, event).operand() : event;
}

// Arm i has won: its result is taken, a failure under `?` leaves the
// function, the binding is made and the body runs.
void lower_arm(Lowerer& L, NodeId arm, int32_t slot, BlockId join) {
  const auto A = lo::view<SelectArm>(L, arm);
  const NodeId event = A.event();
  const ValueId g = ins(L, G_K_LOCAL, slot, 0, 0);
  const ValueId v = ins(L, G_K_LOAD, g, 24, 8);
  const ValueId fail = ins(L, G_K_LOAD, g, 32, 8);
  rtcall1(L, G_RT_HANDLE_FREE, g);
  if (lo::kind(L, event) == G_E_TRY) {
    const BlockId Fail = blk_new(L), Ok = blk_new(L);
    term(L, G_TM_BR, ins(L, G_K_BIN, G_O_NE, fail, konst(L, 0)), Fail, Ok);
    L.cur = Fail;
    leave_failed(L, NodeId(event), v, fail);
    L.cur = Ok;
  }
  const size_t mark = L.undo.size();
  if (A.name().raw() != 0) {
    const int32_t s = new_slot(L);
    bind(L, A.name(), s, rs(L, ty(L, NodeId(event))));
    ins(L, G_K_SETLOCAL, s, v, 0);
  }
  lower_stmt(L, A.body());
  emit_drops(L, NodeId(arm));
  unbind_to(L, mark);
  jump(L, join);
}

// The result of a finished member g whose future type is F: its value, or
// its failure's payload, is dropped (the record stays).
void drop_member_result(Lowerer& L, ValueId g, TypeId F) {
  const TypeTable& T = L.ck->types();
  const ValueId v = ins(L, G_K_LOAD, g, 24, 8), id = ins(L, G_K_LOAD, g, 32, 8);
  const BlockId Failed = blk_new(L), Ok = blk_new(L), J = blk_new(L);
  term(L, G_TM_BR, id, Failed, Ok);
  L.cur = Failed;
  drop_failure_in(L, type_as<FutureTy>(T, F).fails, v, id);
  jump(L, J);
  L.cur = Ok;
  drop_value(L, v, rs(L, TypeId(L.inst.concrete(type_as<InnerTy>(T, F).inner))));
  jump(L, J);
  L.cur = J;
}

// The future or task type of arm i's awaited operand.
TypeId member_type(Lowerer& L, ListId arms, size_t i) {
  const int64_t fut = lo::view<OperandNode>(L, arm_await(L, lo::view<SelectArm>(L, lo::nat(L, arms, static_cast<int64_t>(i))).event())).operand().raw();
  return rs(L, TypeId(L.inst.concrete(ty(L, NodeId(fut)))));
}

// Before the pick: the pick takes the first member, in arm order, that
// has finished and lets the runtime free every other one. A later member
// that has finished too would be freed with its result, which only the
// compiled code knows how to drop: it is dropped here.
void drop_finished_losers(Lowerer& L, ListId arms, const std::vector<int32_t>& slots) {
  const int32_t seen = new_slot(L);
  ins(L, G_K_SETLOCAL, seen, konst(L, 0), 0);
  for (size_t i = 0; i < slots.size(); i++) {
    const TypeId F = member_type(L, arms, i);
    const ValueId g = ins(L, G_K_LOCAL, slots[i], 0, 0);
    const ValueId done = future_done(L, g);
    if (i > 0) {
      const BlockId D = blk_new(L), N = blk_new(L);
      term(L, G_TM_BR, ins(L, G_K_BIN, G_O_AMP, done, ins(L, G_K_LOCAL, seen, 0, 0)), D, N);
      L.cur = D;
      drop_member_result(L, g, F);
      jump(L, N);
      L.cur = N;
    }
    if (i + 1 < slots.size()) ins(L, G_K_SETLOCAL, seen, ins(L, G_K_BIN, G_O_PIPE, done, ins(L, G_K_LOCAL, seen, 0, 0)), 0);
  }
}

// Drops the result of the task that the proxy g of task type F waits for,
// when that task has finished (the proxy has not taken it yet).
void drop_proxied_result(Lowerer& L, ValueId g, TypeId F) {
  const BlockId Task = blk_new(L), J = blk_new(L);
  const ValueId t = ins(L, G_K_LOAD, g, 48, 8);
  term(L, G_TM_BR, t, Task, J);
  L.cur = Task;
  drop_if_finished(L, t, F);
  jump(L, J);
  L.cur = J;
}

// Also before the pick, for the members of task type: such a member is a
// proxy, and one that has not finished may wait for a task that has. When
// the pick finds some member finished, the runtime cancels that proxy and
// frees the task's record as it is: the task's result is dropped here
// first. When no member has finished the pick changes nothing, and the
// result stays for the proxy to take.
void drop_proxied_losers(Lowerer& L, ListId arms, const std::vector<int32_t>& slots) {
  bool any = false;
  for (size_t i = 0; i < slots.size(); i++) {
    const TypeId F = member_type(L, arms, i);
    any = any || (tkind(L, TypeId(F)) == G_TK_TASK && holds_owned(L, F));
  }
  if (!any) return;
  ValueId picked = konst(L, 0);
  for (size_t i = 0; i < slots.size(); i++) {
    const ValueId g = ins(L, G_K_LOCAL, slots[i], 0, 0);
    const ValueId done = future_done(L, g);
    picked = ins(L, G_K_BIN, G_O_PIPE, picked, done);
  }
  const BlockId P = blk_new(L), J = blk_new(L);
  term(L, G_TM_BR, picked, P, J);
  L.cur = P;
  for (size_t i = 0; i < slots.size(); i++) {
    const TypeId F = member_type(L, arms, i);
    if (tkind(L, TypeId(F)) != G_TK_TASK || !holds_owned(L, F)) continue;
    const ValueId g = ins(L, G_K_LOCAL, slots[i], 0, 0);
    const BlockId Waiting = blk_new(L), N = blk_new(L);
    term(L, G_TM_BR, future_done(L, g), N, Waiting);
    L.cur = Waiting;
    drop_proxied_result(L, g, F);
    jump(L, N);
    L.cur = N;
  }
  jump(L, J);
  L.cur = J;
}

// Put first into the clean-up of the select's resume point: when the
// function is cancelled while it waits there, the runtime cancels every
// member and frees the set, and frees a member that has finished as it
// is; the result of such a member is dropped here first. A task's member
// is a proxy: a proxy that has finished holds the result, one that has
// not may wait for a task that has, whose result is dropped (the runtime
// frees its record).
void let_go_finished_members(Lowerer& L, ListId arms, const std::vector<int32_t>& slots) {
  std::vector<int64_t> types;
  bool any = false;
  for (size_t i = 0; i < slots.size(); i++) {
    types.push_back(member_type(L, arms, i).raw());
    any = any || holds_owned(L, TypeId(types.back()));
  }
  if (!any) return;
  const BlockId saved = L.cur;
  const BlockId C = blk_new(L);
  L.cur = C;
  for (size_t i = 0; i < slots.size(); i++) {
    const TypeId F(types[i]);
    if (!holds_owned(L, F)) continue;
    const ValueId g = ins(L, G_K_LOCAL, slots[i], 0, 0);
    if (tkind(L, TypeId(F)) != G_TK_TASK) {
      drop_if_finished(L, g, F);
      continue;
    }
    const BlockId Proxy = blk_new(L), Waiting = blk_new(L), J = blk_new(L);
    term(L, G_TM_BR, future_done(L, g), Proxy, Waiting);
    L.cur = Proxy;
    drop_member_result(L, g, F);
    jump(L, J);
    L.cur = Waiting;
    drop_proxied_result(L, g, F);
    jump(L, J);
    L.cur = J;
  }
  jump(L, L.cleanup_blocks.back());
  L.cleanup_blocks.back() = C;
  L.cur = saved;
}

}  // namespace

void lower_select(Lowerer& L, NodeId s) {
  // The checker admits a select only in an async function; its synchronous
  // twin has run every arm's call to its end already.
  if (!L.frame_mode || L.twin_mode) not_lowered(L, s, "select in a synchronous call of an async function");
  const ListId arms = lo::view<SelectNode>(L, s).arms();
  const int64_t n = lo::nlen(L, arms);
  const ValueId F = L.frame_value;
  const int64_t k = static_cast<int64_t>(L.resume_blocks.size());
  std::vector<int32_t> slots;
  for (int64_t i = 0; i < n; i++) {
    const NodeId fut = lo::view<OperandNode>(L, arm_await(L, lo::view<SelectArm>(L, lo::nat(L, arms, i)).event())).operand();
    ValueId f = lower_expr(L, NodeId(fut));
    if (tkind(L, ty(L, NodeId(fut))) == G_TK_TASK) f = rtcall1(L, G_RT_TASK_PROXY, f);
    slots.push_back(new_slot(L));
    ins(L, G_K_SETLOCAL, slots.back(), f, 0);
  }
  const ValueId set = rtcall1(L, G_RT_ALLOC, konst(L, 72 + 8 * n));
  ins(L, G_K_STORE, set, 40, konst(L, 32));
  ins(L, G_K_STORE, set, 64, konst(L, n));
  for (int64_t i = 0; i < n; i++)
    ins(L, G_K_STORE, set, 72 + 8 * i, ins(L, G_K_LOCAL, slots[static_cast<size_t>(i)], 0, 0));
  const int32_t set_slot = new_slot(L);
  ins(L, G_K_SETLOCAL, set_slot, set, 0);
  ins(L, G_K_STORE, F, 8, konst(L, k + 1));
  rtcall2(L, G_RT_SELECT_WAIT, set, F);
  // Always suspends here, even when a member has finished already.
  L.suspend_blocks.push_back(L.cur);
  async_leave(L);
  const BlockId R = blk_new(L);
  L.resume_blocks.push_back(R);
  async_cleanup(L, s);
  let_go_finished_members(L, arms, slots);
  L.cur = R;
  drop_finished_losers(L, arms, slots);
  drop_proxied_losers(L, arms, slots);
  const ValueId p = rtcall2(L, G_RT_SELECT_PICK, ins(L, G_K_LOCAL, set_slot, 0, 0), F);
  const BlockId Again = blk_new(L), Pick = blk_new(L);
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_LT, p, konst(L, 0)), Again, Pick);
  L.cur = Again;
  async_leave(L);
  L.cur = Pick;
  const BlockId J = blk_new(L);
  for (int64_t i = 0; i < n; i++) {
    const BlockId A = blk_new(L), N = blk_new(L);
    if (i + 1 < n)
      term(L, G_TM_BR, ins(L, G_K_BIN, G_O_EQEQ, p, konst(L, i)), A, N);
    else
      jump(L, A);
    L.cur = A;
    lower_arm(L, lo::nat(L, arms, i), slots[static_cast<size_t>(i)], J);
    L.cur = N;
  }
  jump(L, J);
  L.cur = J;
}

}  // namespace kvc
