// Task blocks, spawns and branch functions: the lowering of `task { }`
// and `spawn`, the closing of the task blocks open at an exit, and the
// functions generated for spawned children (spawners, jobs and branches).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lower/lowerer.h"

namespace kvc {

// ---- task blocks (task_block.cpp) ------------------------------------------------------------
// A task-block statement: its Nursery, its body with the block open, its
// close, then the drops of the body's locals.
void lower_task(Lowerer& L, NodeId s);
// The close of one block whose Nursery is the value N: the join, each
// child's failure examined (the first one passed on when pass_on) and its
// record freed, the Nursery freed.
void ny_close(Lowerer& L, ValueId N, NodeId node, bool pass_on);
// Closes every open block from the innermost down to position p (each
// without passing on a failure); the blocks stay open for what follows.
void ny_close_from(Lowerer& L, size_t p);
// A child's failure other than Cancelled (payload and id, of the failures
// `fails` lists) goes into its record, claims its nursery's first-failure
// word for the record and cancels the siblings; one that finds another
// child's failure first is dropped at once and its record given back as
// the child ends, unless its drop runs code, which waits for the join.
void record_child_failure(Lowerer& L, ValueId nursery, ValueId record, ValueId payload, ValueId id, ListId fails);
// Closes the blocks opened inside the innermost loop being lowered.
void ny_close_loop(Lowerer& L);
// Cancels every open block (its cancel flag), then closes them all,
// innermost first: for a task that is left while it is inside open
// blocks, such as an async function cancelled at an await.
void close_open_task_blocks(Lowerer& L);

// ---- spawns (spawn.cpp) -----------------------------------------------------------------------
// A spawn statement: a direct call through its function's spawner, or any
// other child through a record filled here and a branch function.
void lower_spawn(Lowerer& L, NodeId s);
// The call of d's spawner for the spawned call being lowered, with the
// call's operands (the region argument included): queues d's spawner and
// job on first use; the value is the constant 0.
ValueId spawn_wrapper_call(Lowerer& L, NodeId d, const std::vector<ValueId>& ops);
// Generates the job ".sj" and the spawner ".sw" of a spawned function.
void lower_spawn_fns(Lowerer& L, NodeId d);
// Whether the captured name binds a value the spawn statement made for its
// child alone (an argument of a spawned call, bound first): the child owns it.
bool made_for_child(const Lowerer& L, NameId name);
// Drops the captures the branch being lowered owns (on each of its exits).
void drop_branch_owned(Lowerer& L);

// ---- branch functions (branch_fn.cpp) ------------------------------------------------------------
// Generates the function of entry i of the branch list.
void lower_branch(Lowerer& L, size_t i);

}  // namespace kvc
