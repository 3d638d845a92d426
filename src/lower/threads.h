// Work that runs on other threads: task functions (a body, a job and an
// entry that starts the job on the worker pool), the calls that `detach`
// starts, the jobs of `run_blocking` on the blocking pool and the three
// functions of `workers`; the builtins that queue them and the work lists
// the program driver drains.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lower/lowerer.h"

namespace kvc {

// ---- task functions (task_fn.cpp)
// Generates label + ".t" (the body), label + ".j" (the job) and label
// (the entry that allocates the task record, stores the arguments and the
// job, submits the job and returns the record as the task's handle).
void lower_task_fn(Lowerer& L, NodeId decl, NameId label);
// A call of a task function's entry under the label: its value is the handle.
ValueId lower_task_fn_call(Lowerer& L, NodeId n, NodeId decl, NameId label);

// ---- records of threaded work (task_fn.cpp)
// Opens a generated function of the declaration (its line; the checker's
// answers refer to the declaration); the first instruction's number.
ValueId gen_begin(Lowerer& L, NodeId decl);
// The number of words a record holds for the declaration: one per
// parameter that is not a type parameter.
int64_t record_words(Lowerer& L, NodeId decl);
// A new record of 64 + 8 n bytes: size << 8 | 3 at +40 (spawned and
// threaded), the job's code at +48 and the words from +64.
ValueId new_record(Lowerer& L, NameId job_label, const std::vector<ValueId>& words);
// The words of the record at r (+64 + 8 i), one per parameter.
std::vector<ValueId> record_args(Lowerer& L, ValueId r, int64_t n);
// After rt_ptask_done gave `done`: when it is 1 nobody will read the
// record, so its result is dropped and the record freed. With `fails` the
// declaration whose failures the record may hold (0 none): a value of type
// T is dropped when the failure id is 0, the failure's payload otherwise.
void let_go(Lowerer& L, ValueId done, ValueId r, TypeId T, NodeId fails);
// The operands of a call of decl for a record: one owned value per
// parameter, the argument written or the parameter's default.
std::vector<ValueId> record_operands(Lowerer& L, NodeId call, NodeId decl);
// The result type of the declaration made concrete (void: 0).
TypeId result_of_decl(Lowerer& L, NodeId decl);

// ---- blocking jobs and workers (blocking.cpp)
void lower_blocking_job(Lowerer& L, NodeId decl);
void lower_workers_fns(Lowerer& L, NodeId decl);

// ---- the builtins detach, run_blocking, workers, worker_id and cpus (builtin_detach.cpp)
// False when the name is none of them, else true with the call's value in v.
bool lower_thread_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& v);

}  // namespace kvc
