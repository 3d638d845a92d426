// The type questions of the generated routines: which types share one
// routine, the nesting limit, interface and union cases, and the layout
// the routines read values in.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/ids.h"

namespace kvc {

class CheckedProgram;
struct Emitter;
struct EmitSource;

// Whether one routine of every sort serves both types.
bool same_type(const EmitSource& src, TypeId a, TypeId b);

// The type whose routines serve the optional type o.
TypeId rc_payload(const EmitSource& src, TypeId o);

// The nesting depth of generic instances in t, at most `budget`.
int64_t type_depth(const CheckedProgram& ck, TypeId t, int64_t budget);

// E0455 for a type nested deeper than the routine generators accept.
void depth_check(const EmitSource& src, TypeId t);

// The cases of an interface or union type: each case's type and tag.
struct IfaceCase {
  TypeId type;
  int64_t tag = 0;
};
std::vector<IfaceCase> iface_cases(const EmitSource& src, TypeId t);

// The type that entry t's `a` field names (an array's element, an
// optional's payload, a Sealed value's content, ...), and the declaration
// it names (a struct's, an enum's, an interface's).
TypeId arg_type(const CheckedProgram& ck, TypeId t);
NodeId arg_decl(const CheckedProgram& ck, TypeId t);

// The interface word in rdi split: tag in rsi, payload pointer in rdi,
// the mask in rdx.
void iface_split(Emitter& e);

// What a routine emits for a type within a dispatch that ends at Lk`end`.
using TypeEmit = void (*)(EmitSource& src, Emitter& e, TypeId type, int64_t end);

// The dispatch of a routine for the interface or union type t on the tag
// in `reg`: a branch to a block of its own for each case of iface_cases,
// then what `other` emits for t (the tags no case has; nothing when null)
// and a jump to Lk`end`, then the blocks, each what `each` emits for its
// case's type and a jump to Lk`end`.
void iface_dispatch(EmitSource& src, Emitter& e, TypeId t, std::string_view reg, int64_t end,
                    TypeEmit other, TypeEmit each);

// Whether a value of the type needs its clone routine to be copied (its
// word alone is not a copy).
bool copied(const EmitSource& src, TypeId t);

// Whether the struct type has a declared (extern or packed) layout.
bool layout_struct(const CheckedProgram& ck, TypeId t);

// The type whose row of the layout table holds the layout of struct type
// t: its declaration's own type (every instance of a declaration has the
// declaration's layout).
TypeId layout_key(const EmitSource& src, TypeId t);

// The byte count of field i of the struct, a fixed-length array stored in
// place (an extern or packed struct's field): its length times the width
// the struct layout gives each element.
int64_t inline_bytes(const EmitSource& src, TypeId st, int64_t i);

}  // namespace kvc
