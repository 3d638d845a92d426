// The type questions of the generated routines: which types share one
// routine, the nesting limit, interface and union cases, and the layout
// the routines read values in.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace kvc {

class CheckedProgram;
struct Emitter;
struct EmitSource;

// Whether one routine of every sort serves both types.
bool same_type(CheckedProgram& ck, int64_t a, int64_t b);

// The type whose routines serve the optional type o.
int64_t rc_payload(CheckedProgram& ck, int64_t o);

// The nesting depth of generic instances in t, at most `budget`.
int64_t type_depth(const CheckedProgram& ck, int64_t t, int64_t budget);

// E0455 for a type nested deeper than the routine generators accept.
void depth_check(CheckedProgram& ck, int64_t t);

// (case type, tag) pairs of an interface or union type, flattened.
std::vector<int64_t> iface_cases(CheckedProgram& ck, int64_t t);

// The interface word in rdi split: tag in rsi, payload pointer in rdi,
// the mask in rdx.
void iface_split(Emitter& e);

// What a routine emits for a type within a dispatch that ends at Lk`end`.
using TypeEmit = void (*)(EmitSource& src, Emitter& e, int64_t type, int64_t end);

// The dispatch of a routine for the interface or union type t on the tag
// in `reg`: a branch to a block of its own for each case of iface_cases,
// then what `other` emits for t (the tags no case has; nothing when null)
// and a jump to Lk`end`, then the blocks, each what `each` emits for its
// case's type and a jump to Lk`end`.
void iface_dispatch(EmitSource& src, Emitter& e, int64_t t, std::string_view reg, int64_t end,
                    TypeEmit other, TypeEmit each);

// Whether a value of the type needs its clone routine to be copied (its
// word alone is not a copy).
bool copied(CheckedProgram& ck, int64_t t);

// Whether the struct type has a declared (extern or packed) layout.
bool layout_struct(const CheckedProgram& ck, int64_t t);

// The type whose row of the layout table holds the layout of struct type
// t: its declaration's own type (every instance of a declaration has the
// declaration's layout).
int64_t layout_key(CheckedProgram& ck, int64_t t);

// The byte count of field i of the struct, a fixed-length array stored in
// place (an extern or packed struct's field): its length times the width
// the struct layout gives each element.
int64_t inline_bytes(const EmitSource& src, int64_t st, int64_t i);

}  // namespace kvc
