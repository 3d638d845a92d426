// The hash and equality routines behind the `hash` and `equal`
// instructions: which routine serves a type (a runtime routine, or a
// generated "Lh" / "Le" routine queued once per distinct type), and the
// writers of the generated routines. A hash routine takes the value in rdi
// and returns the hash in rdi; an equality routine takes the two values in
// rdi and rsi and returns 1 or 0 in rdi. The hash and the equality routine
// of one type visit its parts in the same order, so equal values hash
// alike.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/ids.h"

namespace kvc {

class CheckedProgram;
struct Emitter;
struct EmitSource;
struct RoutineQueue;

// Whether values of the type are hashed and compared as one machine word
// (the kind read as it stands, without resolving).
bool word_like(const CheckedProgram& ck, TypeId t);

// The type whose routine serves values of t: resolved, an optional of a
// payload held as its own word replaced by the payload, a View by its
// growable array, a Shared value by its content, a Sealed struct by the
// struct.
TypeId routine_type(const EmitSource& src, TypeId t);

// Whether an optional of the resolved payload p keeps the payload word
// shifted or boxed although no scalar routine reads it (a Sealed value,
// another optional, a task and the like): such an optional gets a routine
// of its own that unwraps the word before the payload's routine.
bool opt_wrapped(const EmitSource& src, TypeId p);

// The bytes of one array element of the resolved type, as the routines
// step through an array: a struct's stride, 1 for a bool or a one-byte
// integer, else 8.
int64_t routine_elem_bytes(EmitSource& src, TypeId el);

// The label number of the first queued type that one routine serves with
// t, or a new label number with t appended to the queue.
int64_t routine_label(const EmitSource& src, Emitter& e, RoutineQueue& queue, TypeId t);
// The label number of the first queued type that one routine serves with
// t; -1 when none is queued.
int64_t queued_label(const EmitSource& src, const RoutineQueue& queue, TypeId t);

// The routine that hashes values of the type: "rt_str_hash",
// "__rt_w_hash", "rt_hash_int" or "Lh" + n (queued the first time).
std::string hash_target(EmitSource& src, Emitter& e, TypeId t);

// The routine that compares values of the type: "rt_str_eq0",
// "__rt_w_eq", "__rt_w_eq_opt", "rt_eq_int" or "Le" + n.
std::string eq_target(EmitSource& src, Emitter& e, TypeId t);

// The routine of one queue entry, written after "Lfn_helpers".
void emit_hash_fn(EmitSource& src, Emitter& e, TypeId t, int64_t label);
void emit_eq_fn(EmitSource& src, Emitter& e, TypeId t, int64_t label);

}  // namespace kvc
