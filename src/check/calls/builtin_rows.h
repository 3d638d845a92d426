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

inline constexpr int64_t kNotTaken = -2;

// Shared, Sealed and the __sealed_ forms, Mutex, RwLock, Weak, Shared::same.
int64_t shared_rows(Checker& ck, int64_t call, NameId name, const std::string& text, int64_t expected);
// __tasks_cancel, __weak_upgrade, Local, Atomic, __io_wait, sleep, spawn, block_on.
int64_t atomic_rows(Checker& ck, int64_t call, NameId name, const std::string& text, int64_t expected);
// drop, take, replace, same, copy.
int64_t move_rows(Checker& ck, int64_t call, NameId name, const std::string& text, int64_t expected);
// address_of, the __addr_ forms, __syscall, __code_address, __target,
// pointer_to, add_carry, sub_borrow, mul_wide.
int64_t address_rows(Checker& ck, int64_t call, NameId name, const std::string& text);
// detach, run_blocking, workers.
int64_t check_detach(Checker& ck, int64_t call, NameId name);
int64_t check_run_blocking(Checker& ck, int64_t call, NameId name);
int64_t check_workers(Checker& ck, int64_t call, NameId name);

// Shared by the rows: the call's argument i; the argument count, which
// when it differs (a softened E0357) checks every argument with no
// expected type and marks the call unlowerable, giving false; the mark
// itself; the Cancelled step of calls that can stop with Cancelled.
int64_t row_arg(const Checker& ck, int64_t call, int64_t i);
int64_t row_argc(const Checker& ck, int64_t call);
bool row_arity(Checker& ck, int64_t call, int64_t n, NameId name);
void mark_unlowerable(Checker& ck, int64_t call);
void cancelled_step(Checker& ck, int64_t call);

}  // namespace kvc
