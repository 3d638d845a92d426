// The opcode table against the hand-written switches it replaced: every
// opcode keeps its operand mask, its call and memory flags and its text;
// and the named views read the words the table names.
#include <gtest/gtest.h>

#include <string_view>

#include "codegen/irdump.h"
#include "ir/kir.h"
#include "ir/opt.h"

namespace kvc {
namespace {

// The switches as they were written by hand, by the opcode numbers.
int old_operand_mask(int op) {
  // Bits 1, 2 and 4 mark the words a, b and c as value operands, 8 marks an argument list in word
  // b and 16 the phi's pairs in word a. Opcode 45 has 9 = 8 + 1: a value in a plus a list in b.
  switch (op) {
    case 4: case 5: case 6: case 22: case 23: case 24: case 27: case 35: case 42: case 46:
      return 1;
    case 10: case 13: case 20: case 34: case 38: case 43:
      return 2;
    case 21: case 25: case 30: case 47:
      return 3;
    case 7: case 8:
      return 5;
    case 3: case 26: case 31: case 32: case 44:
      return 6;
    case 28:
      return 7;
    case 17: case 18: case 19: case 39:
      return 8;
    case 45:
      return 9;
    case 40:
      return 16;
    default:
      return 0;
  }
}
bool old_is_call_op(int op) {
  return op == 17 || op == 18 || op == 19 || op == 20 || op == 26 || op == 38 || op == 43 ||
         op == 44 || op == 45;
}
// Opcode 39, the atomic, counts as a call here but not in the narrower test above.
bool old_is_call(int op) { return old_is_call_op(op) || op == 39; }
constexpr std::string_view kOldTexts[] = {
    "?",        "const",   "param",  "bin",      "neg",        "not",     "load",
    "store",    "store1",  "local",  "setlocal", "slotaddr",   "global",  "setglobal",
    "globaladdr", "str",   "rtsym",  "call",     "rtcall",     "ccall",   "clone",
    "chkidx",   "chkdiv",  "ext",    "setnz",    "elemaddr",   "print",   "hload",
    "select",   "failid",  "pair",   "ovf",      "chkovf",     "flit",    "cvt",
    "trapnz",   "arenaaddr", "fnaddr", "drop",   "atomic",     "phi",     "nop",
    "op42",     "hash",    "equal",  "icall",    "chkcast",    "maskidx",
};

TEST(OpcodeTable, KeepsEveryOpcodesMaskFlagsAndText) {
  // This constant is the highest opcode and not the number of entries: the text table runs from 0
  // to 47 and holds 48.
  EXPECT_EQ(G_K_OPCODES, 47);
  EXPECT_EQ(G_K_CONST, 1);
  EXPECT_EQ(G_K_ELEMADDR, 25);
  EXPECT_EQ(G_K_COPY, 42);
  // The range goes past both ends on purpose: numbers that are no opcode must give mask 0 and no
  // call flag.
  for (int op = -1; op <= 256; op++) {
    SCOPED_TRACE(op);
    EXPECT_EQ(operand_mask(op), old_operand_mask(op));
    EXPECT_EQ(is_call_op(op), old_is_call_op(op));
    EXPECT_EQ(is_call(op), old_is_call(op));
    // The text table has no entry outside 0 to 47, so the bound also keeps the index inside the
    // array.
    if (op >= 0 && op <= 47) {
      EXPECT_EQ(ir_op_name(op), kOldTexts[op]);
    }
  }
}

TEST(OpcodeTable, ViewsReadTheNamedWords) {
  Kir k = kir_new();
  const BlockId b = new_block(k);
  const ValueId x = inst(k, b, G_K_PARAM, 0, 0, 0);
  const ValueId y = inst(k, b, G_K_CONST, -5, 0, 0);
  // The operator goes in word a and the operands in b and c, which is the order the Bin view must
  // read back.
  const ValueId sum = inst(k, b, G_K_BIN, G_O_PLUS, x, y);
  const ValueId items[] = {x, sum};
  const PoolList args = kir_list(k, items);
  const ValueId call = inst(k, b, G_K_CALL, 77, args, 1);
  const ValueId ld = inst(k, b, G_K_LOAD, sum, 16, -4);
  const ValueId st = inst(k, b, G_K_STORE1, ld, 8, y);
  // Blocks 3 and 4 are never created. The targets are plain words here, and the view only has to
  // return them.
  terminate(k, b, G_TM_BR, sum, 3, 4);

  EXPECT_EQ(as<Const>(k, y).value, -5);
  const Bin add = as<Bin>(k, sum);
  EXPECT_EQ(add.code, G_O_PLUS);
  EXPECT_EQ(add.lhs, x);
  EXPECT_EQ(add.rhs, y);
  const Call c = as<Call>(k, call);
  EXPECT_EQ(c.callee, 77);
  EXPECT_EQ(c.args, args);
  EXPECT_EQ(c.can_fail, 1);
  const Load l = as<Load>(k, ld);
  EXPECT_EQ(l.addr, sum);
  EXPECT_EQ(l.offset, 16);
  // The sign of a load's width carries meaning, so the view must hand back -4 and not 4.
  EXPECT_EQ(l.width, -4);
  // A view reads every opcode of its layout.
  const Store s = as<Store>(k, st);
  EXPECT_EQ(s.addr, ld);
  EXPECT_EQ(s.offset, 8);
  EXPECT_EQ(s.value, y);
  const Br br = as<Br>(k, b);
  EXPECT_EQ(br.cond, sum);
  EXPECT_EQ(br.if_true, BlockId(3));
  EXPECT_EQ(br.if_false, BlockId(4));
}

}  // namespace
}  // namespace kvc
