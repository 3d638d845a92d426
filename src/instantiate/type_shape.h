// A hash of a type's shape, for the tables that find a type among many:
// the generic instances by their type arguments (lowering) and the
// generated routines by their type (emission). Two types that either
// table counts as one have the same shape; types of one shape may still
// differ, so a table compares the rows it finds under a shape.
#pragma once
#include <cstdint>

#include "support/ids.h"

namespace kvc {

class Instantiator;
struct TypeTable;

// The shape of the type resolved: its kind; the declaration of a struct,
// interface, union or enum; an integer's width and sign; whether a float
// is f32; and the shape of what an array, reference, optional or Sealed
// value holds. Everything else about a type (lengths, refinements,
// arguments, anchors) is left out, so that every sameness the tables use
// gives one shape.
uint64_t type_shape(Instantiator& inst, const TypeTable& types, TypeId t);

// Mixes a word into a hash.
inline uint64_t shape_mix(uint64_t h, uint64_t word) {
  return (h ^ word) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull;
}

}  // namespace kvc
