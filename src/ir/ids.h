// The typed ids of KIR: value numbers, block ids, function indexes and
// operand pool lists, instances of the compiler's id template
// (support/ids.h), read as a raw integer only through `.raw()`. `none()` is -1 for
// values, blocks and functions, 0 (the empty list) for pool lists.
#pragma once
#include "support/ids.h"

namespace kvc {

struct ValueTag;
struct BlockTag;
struct FuncTag;
struct PoolListTag;

// The index of an instruction: it names the instruction and its value.
using ValueId = Id<ValueTag, -1>;
// The index of a block.
using BlockId = Id<BlockTag, -1>;
// The index of a lowered function, in the order lowering finished them.
using FuncId = Id<FuncTag, -1>;
// The pool index of an operand list's count word; 0 is the empty list.
using PoolList = Id<PoolListTag, 0>;

// An instruction's or terminator's operand word. What a word holds depends
// on the opcode (a value, a block, a function, an operand list, a name, a
// type or a plain number), so a word is made from any of them and read back
// raw by the opcode's own readers.
struct OpWord {
  constexpr OpWord(ValueId v) : w(v.raw()) {}
  constexpr OpWord(BlockId b) : w(b.raw()) {}
  constexpr OpWord(FuncId f) : w(f.raw()) {}
  constexpr OpWord(PoolList l) : w(l.raw()) {}
  constexpr OpWord(NameId n) : w(n.raw()) {}
  constexpr OpWord(TypeId t) : w(t.raw()) {}
  template <std::integral R>
  constexpr OpWord(R raw) : w(static_cast<int64_t>(raw)) {}
  int64_t w;
};

}  // namespace kvc
