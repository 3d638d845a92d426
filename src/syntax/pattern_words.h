// The unsigned marks of integer patterns. A pattern keeps one word per
// value; the parser marks a literal of 2^63 or more, whose word then holds
// the value read unsigned (for a u64 that is the word itself; for an i128
// or u128 scrutinee it decides how the word is extended).
#pragma once
#include "syntax/views.h"

namespace kvc {

template <class Tree>
struct PatWords : NodeView {  // P_INT and P_RANGE, slots d and e (written by the parser)
  PatWords(Tree& t, NodeId n) : NodeView(t, n) {}
  auto value_above_i64() const { return as_flag(D); }  // P_INT's value, or P_RANGE's low bound
  auto high_above_i64() const { return as_flag(E); }   // P_RANGE's high bound
};

}  // namespace kvc
