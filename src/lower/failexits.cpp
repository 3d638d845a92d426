// Failure exits: every way a function gives up on a failure (`fail`, a `?`
// whose operand failed, a failing check under `?`) leaves through
// leave_failed, which drops what the failing node owes in a fixed order
// and returns the (payload, id) pair. drop_failure drops a failure that is
// not passed on, by its id.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/shared.h"
#include "lower/tasks.h"

namespace kvc {

namespace {

// The task handles the checker lists as still unjoined at the exit: a task
// that cannot fail is joined by its drop.
void task_joins(Lowerer& L, NodeId node) {
  const CheckedProgram& C = *L.ck;
  for (const JoinDrops& j : C.join_drops()) {
    if (j.node != node) continue;
    const ListId list = j.names;
    for (int64_t k = 0, n = lo::nlen(L, list); k < n; k++) drop_local(L, lo::name_at(L, list, k));
  }
}

}  // namespace

void record_child_failure(Lowerer& L, ValueId nursery, ValueId record, ValueId payload, ValueId id, ListId fails) {
  ins(L, G_K_STORE, record, 24, payload);
  ins(L, G_K_STORE, record, 16, id);
  const ValueId first = ins(L, G_K_BIN, G_O_PLUS, nursery, konst(L, 40));
  const ValueId was = ins(L, G_K_ATOMIC, 483, val_list(L, {first, konst(L, 0), record}), 0);
  rtcall1(L, G_RT_TASK_CANCEL, ins(L, G_K_BIN, G_O_PLUS, nursery, konst(L, 16)));
  // A failure after the block's first is dropped here, so that the record
  // is given back as the child ends; unless its drop runs code (a Drop
  // method, a Shared's last owner, a closure or a task it holds), which
  // waits for the join and runs on the block's own thread, where the
  // checker judged it: here, two children's drops could race on what that
  // code writes.
  if (fails.is_none()) return;
  const CheckedProgram& C = *L.ck;
  for (int64_t i = 0, n = lo::nlen(L, fails); i < n; i++)
    if (drop_runs_code(L, L.inst.concrete(TypeId(C.failure_ty(lo::name_at(L, fails, i)))))) return;
  const BlockId D = blk_new(L), J = blk_new(L);
  term(L, G_TM_BR, was, D, J);
  L.cur = D;
  ins(L, G_K_STORE, record, 16, konst(L, 0));
  drop_failure_in(L, fails, payload, id);
  jump(L, J);
  L.cur = J;
}

namespace {

// A spawned child that fails with a failure other than Cancelled records
// it in its ChildRecord, claims the block's first failure when still free
// and cancels the siblings; one that comes after the first is dropped
// here, and a Cancelled one is not recorded: the record of either is given
// back as the child ends (spawn_job). The child's function then returns 0.
void child_failed(Lowerer& L, ValueId payload, ValueId id) {
  const ValueId r = L.branch_record;
  const ValueId n = ins(L, G_K_LOAD, r, 8, 8);
  const ValueId cancelled = konst(L, L.ck->failure_id_of(L.inst.name("Cancelled")));
  const BlockId B1 = blk_new(L), B2 = blk_new(L);
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_NE, id, cancelled), B1, B2);
  L.cur = B1;
  record_child_failure(L, n, r, payload, id, L.cur_fn.is_none() ? ListId::none() : lo::view<FnDecl>(L, L.cur_fn).fails());
  jump(L, B2);
  L.cur = B2;
  term(L, G_TM_RET, konst(L, 0), 0, 0);
}

}  // namespace

void leave_failed(Lowerer& L, NodeId node, ValueId payload, ValueId id) {
  // A failure while a call's arguments are lowered leaves the call's
  // borrows behind: they are given back before the locals that own the
  // cells are dropped.
  sh_give_back_all(L);
  // The invariant windows open in this function are checked before it is
  // left. Every open task block is closed first, so no child still runs
  // when the locals it may read are dropped. The `ret` below gives back
  // the statement locks held.
  win_leave(L, false);
  ny_close_from(L, 0);
  // The checker lists at the node every owned local alive there, the
  // parameters the function owns among them.
  emit_drops(L, node);
  // A failing task block's own list holds its body's locals; the function's
  // other live locals, its parameters among them, have a list of their own.
  const int64_t outer = L.ck->block_fail_drops(node);
  emit_drop_list(L, node, outer);
  if (outer == 0 && lo::drop_list(L, node) == 0 && !L.cur_fn.is_none() && !L.branch_mode)
    drop_params(L, L.cur_fn);
  drop_pending(L, 0);
  task_joins(L, node);
  if (L.branch_mode) {
    drop_branch_owned(L);
    child_failed(L, payload, id);
    return;
  }
  term(L, G_TM_RET, ins(L, G_K_PAIR, payload, id, 0), 0, 0);
}

void drop_failure(Lowerer& L, ValueId payload, ValueId id) {
  const NodeId f = L.cur_fn;
  if (f.is_none()) return;
  drop_failure_in(L, lo::view<FnDecl>(L, f).fails(), payload, id);
}

void drop_failure_in(Lowerer& L, ListId fails, ValueId payload, ValueId id) {
  const CheckedProgram& C = *L.ck;
  for (int64_t i = 0, n = lo::nlen(L, fails); i < n; i++) {
    const TypeId t = L.inst.concrete(TypeId(C.failure_ty(lo::name_at(L, fails, i))));
    if (!is_str(L, TypeId(t)) && !droppable(L, TypeId(t))) continue;  // nothing to drop: no test
    const BlockId D = blk_new(L), J = blk_new(L);
    term(L, G_TM_BR, ins(L, G_K_BIN, G_O_EQEQ, id, konst(L, L.inst.failure_tid(TypeId(t)))), D, J);
    L.cur = D;
    drop_value(L, payload, TypeId(t));
    jump(L, J);
    L.cur = J;
  }
}

ValueId lower_try(Lowerer& L, NodeId node) {
  const NodeId p = lo::view<OperandNode>(L, node).operand();
  const int64_t k = lo::kind(L, p);
  if ((k == G_E_CALL || k == G_E_AWAIT) && !L.ck->is_pop_call(NodeId(p))) {
    L.task_failure = ValueId::none();
    const ValueId v = lower_expr(L, NodeId(p));
    const ValueId f = L.task_failure;
    if (f.is_none()) not_lowered(L, NodeId(p), "`?` on this call");
    const ValueId c = ins(L, G_K_BIN, G_O_NE, f, konst(L, 0));
    const BlockId F = blk_new(L), O = blk_new(L);
    term(L, G_TM_BR, c, F, O);
    L.cur = F;
    leave_failed(L, node, v, f);
    L.cur = O;
    return v;
  }
  const int32_t saved = L.try_node;
  L.try_node = static_cast<int32_t>(node.raw());
  const ValueId v = lower_expr(L, NodeId(p));
  L.try_node = saved;
  return v;
}

void lower_fail(Lowerer& L, NodeId s) {
  const NodeId e = lo::view<ExprStmt>(L, s).expr();
  const ValueId v = lower_expr(L, NodeId(e));
  rtcall1(L, G_RT_FAIL_ORIGIN, v);
  const ValueId id = konst(L, L.inst.failure_tid(L.inst.concrete(ty(L, NodeId(e)))));
  leave_failed(L, s, v, id);
}

}  // namespace kvc
