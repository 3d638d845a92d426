// The rows of check_builtin's chain that build and compare Shared values,
// make Atomic and Local values, wait and spawn, move values out of places,
// reach raw addresses, and start detached work. Each row function takes
// the call, the callee's name id and its text (and, where a row reads it,
// the type the call's context expects); the rows that may let a
// name go on down the chain return kNotTaken for it.
#pragma once
#include <cstdint>
#include <string>

#include "check/checker.h"

namespace kvc {

// What a row gives for a name it does not take.
inline constexpr TypeId kNotTaken{-2};

// Shared, Sealed and the __sealed_ forms, Mutex, RwLock, Weak, Shared::same.
TypeId shared_rows(Checker& ck, NodeId call, NameId name, const std::string& text, TypeId expected);
// __tasks_cancel, __weak_upgrade, Local, Atomic, __io_wait, sleep, spawn, block_on.
TypeId atomic_rows(Checker& ck, NodeId call, NameId name, const std::string& text, TypeId expected);
// drop, take, replace, same, copy.
TypeId move_rows(Checker& ck, NodeId call, NameId name, const std::string& text, TypeId expected);
// address_of, the __addr_ forms, __syscall, __code_address, __target,
// pointer_to, add_carry, sub_borrow, mul_wide.
TypeId address_rows(Checker& ck, NodeId call, NameId name, const std::string& text);
// detach, run_blocking, workers.
TypeId check_detach(Checker& ck, NodeId call, NameId name);
TypeId check_run_blocking(Checker& ck, NodeId call, NameId name);
TypeId check_workers(Checker& ck, NodeId call, NameId name);

// Shared by the rows: the call's argument i; the argument count, which
// when it differs (a softened E0357) checks every argument with no
// expected type and marks the call unlowerable, giving false; the mark
// itself; the Cancelled step of calls that can stop with Cancelled.
NodeId row_arg(const Checker& ck, NodeId call, int64_t i);
int64_t row_argc(const Checker& ck, NodeId call);
bool row_arity(Checker& ck, NodeId call, int64_t n, NameId name);
void mark_unlowerable(Checker& ck, NodeId call);
void cancelled_step(Checker& ck, NodeId call);

}  // namespace kvc
