// Shared, Sealed and Weak values, the run-time borrows of calls, the
// statement locks of locked Shared values and the closure work queue that
// holds the generated drop routines of their payloads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lower/lowerer.h"

namespace kvc {

// ---- the closure work queue ----------------------------------------------------------------
// Work kinds of generated routines.
inline constexpr int kClBoxDrop = 3;     // a one-word box ("sealed_box_" + type id)
inline constexpr int kClSharedDrop = 5;  // a Shared payload ("shared_drop_" + type id)
inline constexpr int kClSealedDrop = 6;  // a Sealed struct payload ("sealed_drop_" + type id)
inline constexpr int kClRegionDrop = 7;  // the owned fields of a region object ("region_drop_" + type id)

// Queues a routine unless its label is queued already (the first wins).
void cl_queue(Lowerer& L, int kind, ClosureId closure, NameId label, int64_t extra);
// Puts back the substitution and the closure ancestors saved with entry q.
void cq_enter(Lowerer& L, size_t q);
// Starts the closure ancestors of a top-level function.
void anc_reset(Lowerer& L, NodeId decl, NameId label);
// Lowers entry q into one function.
void lower_cl_fn(Lowerer& L, size_t q);

// ---- Shared and Sealed values -----------------------------------------------------------------
// A new Shared cell holding the payload value v of type P (a struct's block
// is consumed), and its value, the payload's address.
ValueId shared_new(Lowerer& L, TypeId P, ValueId v);
// A new Sealed box of the payload; node > 0 tests the payload type again
// inside a generic instance (E0459).
ValueId sealed_new(Lowerer& L, TypeId P, ValueId v, NodeId node);
ValueId sealed_move_out(Lowerer& L, ValueId w, TypeId P);
ValueId sealed_copy_out(Lowerer& L, ValueId w, TypeId P);
// The expression lowered and loaded through its references: a Sealed word.
ValueId sealed_word(Lowerer& L, NodeId node);
// Sealed(x) and the Sealed:: operations.
ValueId lower_sealed_call(Lowerer& L, NodeId node, const std::string& name);
// The label of the payload type's drop routine, queued once.
NameId shared_drop_fn(Lowerer& L, TypeId t);
// Shared, the Sealed family, Weak, upgrade and Shared::same: false when the
// name is none of them, else the call's value in v.
bool lower_shared_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& v);
// std::same(&a, &b), when the program declares nothing of that name.
bool lower_same_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& v);

// ---- run-time borrows of calls ----------------------------------------------------------------------
// The borrows one call takes: those held by the Lowerer from `mark` on,
// given back after the call in the order taken.
struct ShBorrows {
  explicit ShBorrows(const Lowerer& L) : mark(L.sh_held.size()) {}
  size_t mark;
};
// Before argument node a: a reference into a Shared value (or to the
// Shared itself) taken for the call borrows that Shared (mode 0 or 1),
// held until the ShBorrows made before the call's arguments is given back.
void sh_ref_borrow(Lowerer& L, NodeId a);
// Argument a with a Shared-argument mode (>= 0): true with its value in v
// (borrowed when the mode is 0 or 1, held as above); false for any other
// argument.
bool sh_arg_lower(Lowerer& L, NodeId a, ValueId& v);
// After the call: gives back the call's borrows and forgets them.
void sh_unborrow(Lowerer& L, const ShBorrows& b);
// On a failure exit that leaves while arguments are lowered: gives back
// every borrow held (before the function's locals are dropped, so that no
// cell is freed while borrowed), leaving the list as it is.
void sh_give_back_all(Lowerer& L);

// ---- statement locks ------------------------------------------------------------------------------------
// Takes the locks of the statement or condition node: true when it took
// some (one group pushed), false when it locks nothing.
bool lk_take(Lowerer& L, NodeId node);
// Gives back the last group and pops it.
void lk_give(Lowerer& L);
// Gives back every held group, innermost first, leaving the stacks as they are.
void lk_give_all(Lowerer& L);
// Gives back the groups taken inside the innermost inlined call, leaving
// the stacks as they are (a `return` of its body).
void lk_give_inlined(Lowerer& L);
// The condition of an if or while with its locks: given back on both
// edges, after the condition's temporaries (those since `mark`).
void lk_lower_cond(Lowerer& L, NodeId cond, BlockId t, BlockId f, size_t mark);

}  // namespace kvc
