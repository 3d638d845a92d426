// Spawn statements. A spawned child runs on a worker as a Job: a
// ChildRecord (code, Nursery, failure id and payload, next failed record,
// size, then one word per argument) that is counted in its Nursery's
// pending count and submitted; once it has run, the runtime frees it, or
// puts it on the Nursery's list of failed children. A direct call of a
// function goes through the function's generated spawner ".sw", whose job
// ".sj" unpacks the arguments and calls it; any other child fills its
// record here with the variables it captures (their values, or their
// addresses when captured by reference) and runs as a branch function
// "spawn" + N.
#include <string>

#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/tasks.h"

namespace kvc {

namespace {

ValueId load8(Lowerer& L, ValueId base, int64_t off) { return ins(L, G_K_LOAD, base, off, 8); }

// Counts the filled record R in the Nursery N's `pending` before it is
// submitted, so the count cannot reach 0 while it is still to run, and
// submits it. The record is the runtime's once it has run: a child that
// did not fail gives it back at once, a failed one joins the Nursery's
// list, which the block reads after its join.
void count_and_submit(Lowerer& L, ValueId N, ValueId R) {
  ins(L, G_K_ATOMIC, 543, list2(L, N, konst(L, 1)), 0);
  rtcall1(L, G_RT_TASK_SUBMIT, R);
}

// A new ChildRecord for `nargs` argument words, its header filled.
ValueId new_record(Lowerer& L, NameId code_label, ValueId N, int64_t nargs) {
  const int64_t size = 48 + 8 * nargs;
  const ValueId R = rtcall1(L, G_RT_ALLOC, konst(L, size));
  ins(L, G_K_STORE, R, 0, ins(L, G_K_FNADDR, code_label, 0, 0));
  ins(L, G_K_STORE, R, 8, N);
  ins(L, G_K_STORE, R, 16, konst(L, 0));
  ins(L, G_K_STORE, R, 24, konst(L, 0));
  ins(L, G_K_STORE, R, 32, konst(L, 0));
  ins(L, G_K_STORE, R, 40, konst(L, size));
  return R;
}

ValueId innermost_nursery(const Lowerer& L, NodeId s) {
  if (L.task_blocks.empty()) internal_failure("a spawn outside every open task block (node " + std::to_string(s.raw()) + ")");
  return L.task_blocks.back().value;
}

void spawn_direct(Lowerer& L, NodeId s) {
  const auto sp = lo::view<SpawnNode>(L, s);
  ValueId N;
  if (const NodeId t = sp.target(); !t.is_none())
    N = autoderef(L, ValueId(lower_expr(L, NodeId(t))), ty(L, NodeId(t)));
  else
    N = innermost_nursery(L, s);
  const NodeId call = lo::view<ExprStmt>(L, sp.body()).expr();
  const ValueId saved_target = L.spawn_target;
  const int32_t saved_call = L.spawn_call;
  L.spawn_target = N;
  L.spawn_call = static_cast<int32_t>(call.raw());
  lower_expr(L, NodeId(call));
  L.spawn_target = saved_target;
  L.spawn_call = saved_call;
}

// The row of the checker's capture table for the spawn, -1 none (the last
// matching row counts).
int64_t capture_row(const Lowerer& L, NodeId s) {
  const std::vector<SpawnCaptures>& rows = L.ck->spawn_captures();
  for (size_t i = rows.size(); i-- > 0;)
    if (rows[i].spawn == s) return static_cast<int64_t>(i);
  return -1;
}

void spawn_block(Lowerer& L, NodeId s) {
  const CheckedProgram& C = *L.ck;
  const ValueId N = innermost_nursery(L, s);
  const int64_t row = capture_row(L, s);
  const ListId caps = row < 0 ? ListId::none() : C.spawn_captures()[static_cast<size_t>(row)].names;
  const ListId modes = row < 0 ? ListId::none() : C.spawn_captures()[static_cast<size_t>(row)].modes;
  const int64_t n = lo::nlen(L, caps);
  L.branch_count++;
  const NameId label = L.inst.name("spawn" + std::to_string(L.branch_count));
  std::vector<int64_t> types;
  for (int64_t k = 0; k < n; k++) {
    const NameId name = lo::name_at(L, caps, k);
    const int64_t slot = slot_of(L, NameId(name));
    // A tuple kept in two slots has no one word to hand over.
    if (slot < 0 || pair_partner(L, slot) >= 0) not_lowered(L, NodeId(s), "a spawned child's capture of this variable");
    types.push_back(L.sym_type[static_cast<size_t>(name.raw())]);
  }
  const ListId type_list(types.empty() ? 0 : L.inst.node_list(types).raw());
  L.branches.push_back({lo::view<SpawnNode>(L, s).body(), label, caps, modes, type_list,
                        L.twin_mode || L.frame_mode, L.cur_fn, queued_scope(L)});
  const ValueId R = new_record(L, label, N, n);
  for (int64_t k = 0; k < n; k++) {
    const NameId name = lo::name_at(L, caps, k);
    const bool by_ref = lo::word_at(L, modes, k) == 1;
    const ValueId v = by_ref ? slot_addr(L, NameId(name)) : ins(L, G_K_LOCAL, slot_of(L, NameId(name)), 0, 0);
    ins(L, G_K_STORE, R, 48 + 8 * k, v);
    // A value made for the child alone is the child's now: the block
    // around the spawn no longer drops it.
    if (!by_ref && made_for_child(L, NameId(name))) ins(L, G_K_SETLOCAL, slot_of(L, NameId(name)), konst(L, 0), 0);
  }
  count_and_submit(L, N, R);
}

int64_t value_params(const Lowerer& L, NodeId d) {
  const ListId params = lo::view<FnDecl>(L, d).params();
  int64_t n = 0;
  for (int64_t i = 0, np = lo::nlen(L, params); i < np; i++)
    if (lo::kind(L, lo::nat(L, params, i)) != G_D_TPARAM) n++;
  return n;
}

NameId suffixed(Lowerer& L, NodeId d, const char* suffix) {
  return L.inst.name(lo::name_text(L, lo::view<FnDecl>(L, d).name()) + suffix);
}

// The job ".sj": the arguments read from the record, the function called;
// a failure other than Cancelled is recorded, claims the block's first
// failure when still free and cancels the siblings; one that finds
// another child's failure first is dropped at once, as the block's close
// would drop it. A Cancelled one, which the close would pass over, is not
// recorded. Either way the record is given back as the child ends, as a
// finished child's is, so that the children that a block goes on
// spawning after its first failure leave nothing behind until the join.
void spawn_job(Lowerer& L, NodeId d, int64_t nargs) {
  const CheckedProgram& C = *L.ck;
  const ValueId first = begin_function(L);
  const ValueId R = ins(L, G_K_PARAM, 0, 0, 0);
  std::vector<ValueId> args;
  for (int64_t i = 0; i < nargs; i++) args.push_back(load8(L, R, 48 + 8 * i));
  const PoolList list = val_list(L, args);
  const NameId callee = lo::view<FnDecl>(L, d).name();
  if (lo::nlen(L, lo::view<FnDecl>(L, d).fails()) != 0) {
    const ValueId v = ins(L, G_K_CALL, callee, list, 1);
    const ValueId f = ins(L, G_K_FAILID, v, 0, 0);
    const BlockId F = blk_new(L), E = blk_new(L), K = blk_new(L);
    term(L, G_TM_BR, ins(L, G_K_BIN, G_O_NE, f, konst(L, 0)), F, E);
    L.cur = F;
    const ValueId ny = load8(L, R, 8);
    term(L, G_TM_BR, ins(L, G_K_BIN, G_O_NE, f, konst(L, C.failure_id_of(L.inst.name("Cancelled")))), K, E);
    L.cur = K;
    record_child_failure(L, ny, R, v, f, lo::view<FnDecl>(L, d).fails());
    jump(L, E);
    L.cur = E;
  } else {
    ins(L, G_K_CALL, callee, list, 0);
  }
  end_function(L, "K_" + lab(lo::name_text(L, NameId(suffixed(L, d, ".sj")))), first);
}

// The spawner ".sw": the Nursery and the call's arguments in, the record
// filled, counted and submitted.
void spawner(Lowerer& L, NodeId d, int64_t nargs) {
  const ValueId first = begin_function(L);
  const ValueId N = ins(L, G_K_PARAM, 0, 0, 0);
  std::vector<ValueId> args;
  for (int64_t i = 0; i < nargs; i++) args.push_back(ins(L, G_K_PARAM, i + 1, 0, 0));
  const ValueId R = new_record(L, suffixed(L, d, ".sj"), N, nargs);
  for (int64_t i = 0; i < nargs; i++) ins(L, G_K_STORE, R, 48 + 8 * i, args[static_cast<size_t>(i)]);
  count_and_submit(L, N, R);
  end_function(L, "K_" + lab(lo::name_text(L, NameId(suffixed(L, d, ".sw")))), first);
}

}  // namespace

bool made_for_child(const Lowerer& L, NameId name) { return lo::name_text(L, name).rfind("spawn.", 0) == 0; }

void lower_spawn(Lowerer& L, NodeId s) {
  const CheckedProgram& C = *L.ck;
  if (syn::contains(C.unchecked_spawns(), s.raw())) not_lowered(L, NodeId(s), "a spawn left unchecked by an earlier error");
  if (syn::contains(C.direct_spawns(), s.raw()))
    spawn_direct(L, s);
  else
    spawn_block(L, s);
}

ValueId spawn_wrapper_call(Lowerer& L, NodeId d, const std::vector<ValueId>& ops) {
  bool queued = false;
  for (int32_t f : L.spawn_fns) queued = queued || f == d.raw();
  if (!queued) L.spawn_fns.push_back(static_cast<int32_t>(d.raw()));
  std::vector<ValueId> all{L.spawn_target};
  all.insert(all.end(), ops.begin(), ops.end());
  ins(L, G_K_CALL, suffixed(L, d, ".sw"), val_list(L, all), 0);
  return konst(L, 0);
}

void lower_spawn_fns(Lowerer& L, NodeId d) {
  const int64_t nargs = value_params(L, d) + (region_fn(L, NodeId(d)) ? 1 : 0);
  L.pair_ret = false;
  L.frame_mode = false;
  L.twin_mode = false;
  L.fn_can_fail = false;
  L.caller_region = -1;
  L.tail_name = 0;
  L.cur_fn = NodeId{0};
  L.kir.cur_line = line_of(L, NodeId(d));
  spawn_job(L, d, nargs);
  spawner(L, d, nargs);
}

}  // namespace kvc
