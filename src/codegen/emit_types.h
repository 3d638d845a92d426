// The type questions of the generated routines: which types share one
// routine, the nesting limit, interface and union cases, and the layout
// the routines read values in.
#pragma once
#include <cstdint>
#include <vector>

namespace kvc {

struct Checker;
struct Emitter;

// Whether one routine of every sort serves both types.
bool same_type(Checker& ck, int64_t a, int64_t b);

// The type whose routines serve the optional type o.
int64_t rc_payload(Checker& ck, int64_t o);

// The nesting depth of generic instances in t, at most `budget`.
int64_t type_depth(const Checker& ck, int64_t t, int64_t budget);

// E0455 for a type nested deeper than the routine generators accept.
void depth_check(Checker& ck, int64_t t);

// (case type, tag) pairs of an interface or union type, flattened.
std::vector<int64_t> iface_cases(Checker& ck, int64_t t);

// The interface word in rdi split: tag in rsi, payload pointer in rdi,
// the mask in rdx.
void iface_split(Emitter& e);

// Whether a value of the type needs its clone routine to be copied (its
// word alone is not a copy).
bool copied(Checker& ck, int64_t t);

// Whether the struct type has a declared (extern or packed) layout.
bool layout_struct(const Checker& ck, int64_t t);

// The layout answers the routines need (which values need a drop is the
// checker's droppable), kept in emission's own namespace until lowering's
// layout queries serve emission too.
namespace el {

// The default layout of struct values: one word per field.
int64_t field_count(const Checker& ck, int64_t st);
int64_t struct_bytes(const Checker& ck, int64_t st);
int64_t field_off(const Checker& ck, int64_t st, int64_t i);
int64_t field_wd(const Checker& ck, int64_t st, int64_t i);
// Bytes per array element: a struct's size (8 when it has no field),
// else 1 for a bool or one-byte integer and 8 for everything else.
int64_t elem_size(Checker& ck, int64_t t);

}  // namespace el
}  // namespace kvc
