// Closures: nested functions and function expressions compiled into
// functions of their own. Their labels, the boxes of the variables that a
// leaving closure shares, their environment records, the calls of them
// and the generated functions that the closure work queue holds for them.
#pragma once
#include <cstdint>

#include "lower/lowerer.h"

namespace kvc {

// Work kinds of the closure work queue that belong to a closure.
inline constexpr int kClBody = 0;  // the closure's body
inline constexpr int kClEnv = 1;   // ".env": a call through the closure's value
inline constexpr int kClDrop = 2;  // ".drop": the release of an owned environment
inline constexpr int kClFree = 4;  // ".free": the release of a lent environment

// ---- labels and boxed variables ----------------------------------------------------------------
// The label of closure c (its row of the closure table): its enclosing function's label, ".", its name.
// E0099 when the enclosing function is not among the ancestors.
NameId cl_label(Lowerer& L, ClosureId c);
// A variable or parameter that a leaving closure shares.
bool boxed_decl(const Lowerer& L, NodeId decl);
// Right after a variable is bound to `slot` and before its first value is
// stored: when its declaration is boxed, makes its box (the value 0) and
// records the slot so that box_rewrite sends its uses into the box.
void box_if(Lowerer& L, NodeId decl, int32_t slot, TypeId type, NameId name);
// Sends every read, write and address of a boxed variable of the function
// being finished through its box; empties the boxed-variable lists.
void box_rewrite(Lowerer& L);

// ---- environments, function expressions and calls -----------------------------------------------------
ValueId lower_fn_expr(Lowerer& L, NodeId node);
ValueId cl_env(Lowerer& L, ClosureId c);
ValueId cl_env_lent(Lowerer& L, ClosureId c);
ValueId lower_cl_call(Lowerer& L, NodeId call);
// The closure a nested function's name used as a value stands for, none
// when it is no such name.
ClosureId cl_value_at(const Lowerer& L, NodeId node);
// A nested function statement: its body queued under its label.
void lower_nested_fn(Lowerer& L, NodeId s);

// ---- generated functions ---------------------------------------------------------------------------
// Lowers queue entry q of a closure kind (body, ".env", ".drop", ".free").
void lower_cl_routine(Lowerer& L, size_t q);

}  // namespace kvc
