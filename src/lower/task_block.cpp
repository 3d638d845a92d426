// Task blocks: `task { ... }` allocates its Nursery (48 bytes: pending
// count, cancel reference, cancel flag, the parent's cancel reference, the
// list of the ChildRecords of children that failed, the first child that
// failed), lowers its body with the block open, and closes it: the join
// waits for every child, each failed child's record is examined and freed
// (the runtime freed the others as they ended), then the Nursery. Every exit that
// leaves open blocks closes them first, innermost first; closing never
// cancels, it waits.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/tasks.h"

namespace kvc {

namespace {

ValueId load8(Lowerer& L, ValueId base, int64_t off) { return ins(L, G_K_LOAD, base, off, 8); }

// The failure test of one child E whose id and payload are loaded: a
// failure other than Cancelled is either the block's first failure (kept
// in the slots g and l when it is passed on) or dropped.
void visit_failure(Lowerer& L, ValueId N, ValueId E, ValueId id, ValueId payload, bool pass_on, int32_t g,
                   int32_t l) {
  const ValueId cancelled = konst(L, L.ck->failure_id_of(L.inst.name("Cancelled")));
  const ValueId failed = ins(L, G_K_BIN, G_O_NE, id, konst(L, 0));
  const ValueId t = ins(L, G_K_BIN, G_O_AMP, failed, ins(L, G_K_BIN, G_O_NE, id, cancelled));
  const BlockId F = blk_new(L), K = blk_new(L), M = blk_new(L);
  term(L, G_TM_BR, t, F, M);
  L.cur = F;
  if (pass_on) {
    const BlockId Lk = blk_new(L);
    term(L, G_TM_BR, ins(L, G_K_BIN, G_O_EQEQ, load8(L, N, 40), E), Lk, K);
    L.cur = Lk;
    ins(L, G_K_SETLOCAL, g, id, 0);
    ins(L, G_K_SETLOCAL, l, payload, 0);
    jump(L, M);
  } else {
    jump(L, K);
  }
  L.cur = K;
  drop_failure(L, payload, id);
  jump(L, M);
  L.cur = M;
}

}  // namespace

void ny_close(Lowerer& L, ValueId N, NodeId node, bool pass_on) {
  rtcall1(L, G_RT_TASK_JOIN, N);
  const int32_t e = new_slot(L), g = new_slot(L), l = new_slot(L);
  ins(L, G_K_SETLOCAL, e, load8(L, N, 32), 0);
  ins(L, G_K_SETLOCAL, g, konst(L, 0), 0);
  ins(L, G_K_SETLOCAL, l, konst(L, 0), 0);
  const BlockId H = blk_new(L), B = blk_new(L), X = blk_new(L);
  jump(L, H);
  L.cur = H;
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_NE, ins(L, G_K_LOCAL, e, 0, 0), konst(L, 0)), B, X);
  L.cur = B;
  const ValueId E = ins(L, G_K_LOCAL, e, 0, 0);
  const ValueId id = load8(L, E, 16), payload = load8(L, E, 24);
  const ValueId next = load8(L, E, 32), size = load8(L, E, 40);
  if (!L.cur_fn.is_none()) visit_failure(L, N, E, id, payload, pass_on, g, l);
  rtcall2(L, G_RT_FREE, E, size);
  ins(L, G_K_SETLOCAL, e, next, 0);
  jump(L, H);
  L.cur = X;
  rtcall2(L, G_RT_FREE, N, konst(L, 48));
  if (!pass_on) return;
  const ValueId gv = ins(L, G_K_LOCAL, g, 0, 0);
  const BlockId P = blk_new(L), Q = blk_new(L);
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_NE, gv, konst(L, 0)), P, Q);
  L.cur = P;
  leave_failed(L, NodeId(node), ins(L, G_K_LOCAL, l, 0, 0), ins(L, G_K_LOCAL, g, 0, 0));
  L.cur = Q;
}

void ny_close_from(Lowerer& L, size_t p) {
  if (L.task_blocks.size() <= p) return;
  // The blocks stay open for whatever the source lowers after the exit;
  // while they are closed here, a failure exit inside a close sees none.
  std::vector<Lowerer::TaskBlockRow> open = std::move(L.task_blocks);
  L.task_blocks.clear();
  for (size_t i = open.size(); i-- > p;) ny_close(L, open[i].value, open[i].node, false);
  L.task_blocks = std::move(open);
}

void ny_close_loop(Lowerer& L) {
  size_t a = L.task_blocks.size();
  const int32_t depth = static_cast<int32_t>(L.loops.size());
  while (a > 0 && L.task_blocks[a - 1].depth >= depth) a--;
  ny_close_from(L, a);
}

void close_open_task_blocks(Lowerer& L) {
  // A task left while blocks are open (an async function cancelled while
  // suspended inside them): each block's children are asked to stop, then
  // the block is closed as by an early exit, innermost first, so no child
  // still runs with the addresses of the frame's words when it is freed.
  // Such code is entered afresh (from a resume function's dispatcher): each
  // Nursery is read again from the frame slot that keeps it.
  const std::vector<Lowerer::TaskBlockRow> saved = L.task_blocks;
  for (size_t i = L.task_blocks.size(); i-- > 0;) {
    Lowerer::TaskBlockRow& b = L.task_blocks[i];
    if (b.slot >= 0) b.value = ins(L, G_K_LOCAL, b.slot, 0, 0);
    rtcall1(L, G_RT_TASK_CANCEL, ins(L, G_K_BIN, G_O_PLUS, b.value, konst(L, 16)));
  }
  ny_close_from(L, 0);
  L.task_blocks = saved;
}

void lower_task(Lowerer& L, NodeId s) {
  const auto task = lo::view<TaskNode>(L, s);
  const ValueId N = rtcall1(L, G_RT_ALLOC, konst(L, 48));
  ins(L, G_K_STORE, N, 0, konst(L, 0));
  ins(L, G_K_STORE, N, 8, ins(L, G_K_BIN, G_O_PLUS, N, konst(L, 17)));
  ins(L, G_K_STORE, N, 16, konst(L, 0));
  ins(L, G_K_STORE, N, 24, ins(L, G_K_RTCALL, G_RT_TASK_CURRENT, 0, 0));
  ins(L, G_K_STORE, N, 32, konst(L, 0));
  ins(L, G_K_STORE, N, 40, konst(L, 0));
  const int32_t keep = L.frame_mode && !L.twin_mode ? new_slot(L) : -1;
  L.task_blocks.push_back({N, s, static_cast<int32_t>(L.loops.size()), keep});
  if (keep >= 0) ins(L, G_K_SETLOCAL, keep, N, 0);
  const size_t mark = L.undo.size();
  if (task.name().raw() != 0) {
    const int32_t slot = new_slot(L);
    bind(L, task.name(), slot, TypeId(L.inst.tasks_type()));
    ins(L, G_K_SETLOCAL, slot, N, 0);
  }
  lower_stmt(L, task.body());
  L.task_blocks.pop_back();
  ny_close(L, N, s, syn::contains(L.ck->failing_blocks(), s.raw()));
  // The body's locals die at the task statement, after the join: a child
  // may read them through its references until it has ended.
  emit_drops(L, NodeId(s));
  unbind_to(L, mark);
}

}  // namespace kvc
