// The Kir record: the pool encoding, appending and terminating, functions as
// value ranges, single-instruction questions, operand access, replacement
// chains and the placement of instructions.
#include "ir/kir.h"

#include <array>

#include <gtest/gtest.h>

#include "ir/rtcalls.h"
#include "kir_testing.h"

namespace kvc {
namespace {

// The block's instructions in list order.
std::vector<ValueId> chain(const Kir& k, BlockId b) {
  // The walk depends on the last instruction's next link being none; a stale link would run on
  // into another block.
  std::vector<ValueId> out;
  for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) out.push_back(v);
  return out;
}

TEST(Kir, PoolListsAndBlocks) {
  Kir k = kir_new(16);
  ASSERT_EQ(k.pool, std::vector<int32_t>{0});
  // Position 0 holds a length of 0 and serves as the shared empty list, so an empty list adds
  // nothing to the pool.
  EXPECT_EQ(kir_list(k, {}), 0);
  EXPECT_EQ(k.pool.size(), 1u);
  EXPECT_EQ(list_len(k, 0), 0);
  // A list is its length followed by its items. The two items with their length fill positions 1
  // to 3, so the next list starts at 4.
  EXPECT_EQ(kir_list(k, {7, 8}), 1);
  EXPECT_EQ(kir_list(k, {9}), 4);
  EXPECT_EQ(k.pool, (std::vector<int32_t>{0, 2, 7, 8, 1, 9}));

  BlockId b = new_block(k);
  EXPECT_EQ(first_of(k, b), ValueId::none());
  EXPECT_EQ(last_of(k, b), ValueId::none());
  // The current line and inline number are stamped on instructions as they are appended, so they
  // must be set before the calls below.
  k.cur_line = (3 << 20) | 12;
  k.cur_inline = 5;
  ValueId v0 = inst(k, b, G_K_CONST, 1, 0, 0);
  EXPECT_EQ(first_of(k, b), v0);
  EXPECT_EQ(last_of(k, b), v0);
  ValueId v1 = inst(k, b, G_K_CONST, 2, 0, 0);
  EXPECT_EQ(next_of(k, v0), v1);
  EXPECT_EQ(next_of(k, v1), ValueId::none());
  EXPECT_EQ(last_of(k, b), v1);
  EXPECT_EQ(pos_word(k, v1), (3 << 20) | 12);
  EXPECT_EQ(k.inlined[v1], 5);
  EXPECT_EQ(k.flags[v1], 0);

  // The first terminator wins.
  terminate(k, b, G_TM_JMP, 4, 0, 0);
  terminate(k, b, G_TM_RET, v1, 0, 0);
  EXPECT_EQ(k.term_kind[b], G_TM_JMP);
  EXPECT_EQ(as<Jmp>(k, b).target, BlockId(4));

  // A function is its range of values.
  FuncId f = kir_add_fn(k, "K_f", kir_list(k, std::array{b}), ValueId(0), 2, 0, false, false);
  EXPECT_EQ(f, FuncId(0));
  // This value comes after the function's range of two was fixed. It belongs to the function only
  // once fn_cover_new widens the range to three.
  inst(k, b, G_K_NOP, 0, 0, 0);
  fn_cover_new(k, f);
  EXPECT_EQ(k.fn_count[FuncId(f)], 3);
}

TEST(Kir, SingleInstructionQuestions) {
  EXPECT_TRUE(imm_small(-4095));
  EXPECT_TRUE(imm_small(4095));
  EXPECT_FALSE(imm_small(-4096));
  EXPECT_FALSE(imm_small(4096));

  Kir k = kir_new();
  BlockId b = new_block(k);
  ValueId ld = inst(k, b, G_K_LOAD, 0, 0, -4);
  ValueId st = inst(k, b, G_K_STORE, 0, 0, 1);
  ValueId s1 = inst(k, b, G_K_STORE1, 0, 0, 1);
  // A load's size is its width without the sign. The plain store is 8 bytes, and its last word is
  // the stored value and not a width.
  EXPECT_EQ(mem_bytes(k, ld), 4);
  EXPECT_EQ(mem_bytes(k, st), 8);
  EXPECT_EQ(store_width(k, s1), 1);
  // With no width flag a STORE1 writes one byte. When both flags are set the two-byte one wins, so
  // the four-byte flag counts only by itself.
  k.flags[s1] = G_MC_W2 | G_MC_W4;
  EXPECT_EQ(store_width(k, s1), 2);
  EXPECT_EQ(mem_bytes(k, s1), 2);
  k.flags[s1] = G_MC_W4;
  EXPECT_EQ(store_width(k, s1), 4);

  EXPECT_FALSE(rt_allocates(G_RT_STR_RETAIN));
  EXPECT_TRUE(rt_allocates(G_RT_ALLOC));
  EXPECT_TRUE(rt_allocates(G_RT_ARR_PUSH));
  EXPECT_FALSE(rt_allocates(G_RT_FILL));
  // The count is one past the last routine, so asking about it must stop the program and not read
  // beyond the table.
  EXPECT_DEATH(rt_allocates(kRtCount), "failure: OutOfBounds");
}

TEST(Kir, OperandMaskOfEveryOpcode) {
  // The index is the opcode, so a row holds ten opcodes and an entry may only change together with
  // the opcode at its place.
  const int masks[48] = {
      0, 0, 0, 6, 1, 1, 1, 5, 5, 0,    // ?, const .. local
      2, 0, 0, 2, 0, 0, 0, 8, 8, 8,    // setlocal .. ccall
      2, 3, 1, 1, 1, 3, 6, 1, 7, 0,    // clone .. failid
      3, 6, 6, 0, 2, 1, 0, 0, 2, 8,    // pair .. atomic
      16, 0, 1, 2, 6, 9, 1, 3,         // phi .. maskidx
  };
  for (int op = 0; op < 48; op++) EXPECT_EQ(operand_mask(op), masks[op]) << op;
  EXPECT_EQ(operand_mask(48), 0);
  EXPECT_EQ(operand_mask(-1), 0);
}

TEST(Kir, OperandOrder) {
  Kir k = kir_new();
  BlockId b = new_block(k);
  ValueId x = inst(k, b, G_K_CONST, 1, 0, 0);
  ValueId y = inst(k, b, G_K_CONST, 2, 0, 0);
  struct Case {
    int op;
    OpWord a, b, c;
    std::vector<ValueId> want;
  };
  // x appears twice, so the cases also show that operands are neither sorted nor merged.
  PoolList args = kir_list(k, std::array{x, y, x});
  // The first pair has no value. Operand walks must skip it, which is why the phi below has y as
  // its single operand.
  PoolList pairs = phi_list(k, {{b, ValueId::none()}, {b, y}});
  // An indirect call yields its target before its arguments, and a list of 0 adds none. FAILID is
  // given x in word a yet has no operands, because that word is not a value for it.
  std::vector<Case> cases = {
      {G_K_STORE, x, 8, y, {x, y}},
      {G_K_BIN, G_O_PLUS, x, y, {x, y}},
      {G_K_SELECT, y, x, y, {y, x, y}},
      {G_K_CALL, 77, 0, 0, {}},
      {G_K_CALL, 77, args, 1, {x, y, x}},
      {G_K_ICALL, y, 0, 0, {y}},
      {G_K_ICALL, y, args, 0, {y, x, y, x}},
      {G_K_PHI, pairs, 3, 0, {y}},
      {G_K_FAILID, x, 0, 0, {}},
      {G_K_OVF, 3985, x, y, {x, y}},
  };
  for (const Case& c : cases) {
    ValueId v = inst(k, b, c.op, c.a, c.b, c.c);
    ASSERT_EQ(op_count(k, v), static_cast<int>(c.want.size())) << c.op;
    for (size_t n = 0; n < c.want.size(); n++) EXPECT_EQ(op_nth(k, v, int(n)), c.want[n]) << c.op;
    // Asking one past the last operand gives none, so callers can loop until none without the
    // count.
    EXPECT_EQ(op_nth(k, v, static_cast<int>(c.want.size())), ValueId::none()) << c.op;
    std::vector<ValueId> seen;
    // The walk and the indexed access must agree on the operands and on their order.
    for_operands(k, v, [&](ValueId o) { seen.push_back(o); });
    EXPECT_EQ(seen, c.want) << c.op;
  }
}

TEST(Kir, ReplacementChainsAndRewriting) {
  ReplacementMap m = rep_make(ValueId(0), 10);
  m.rep[5] = 7;
  m.rep[7] = 9;
  // The chain 5 to 7 to 9 is followed to its end, and the lookup then shortens it, so 5 points
  // directly at 9 afterwards.
  EXPECT_EQ(rep_find(m, ValueId(5)), ValueId(9));
  EXPECT_EQ(m.rep[5], 9);
  EXPECT_EQ(m.rep[7], 9);
  EXPECT_EQ(rep_find(m, ValueId(3)), ValueId(3));
  // This map starts at 4 and covers 4 and 5 only, so looking up 3 falls below its base.
  ReplacementMap based = rep_make(ValueId(4), 2);
  EXPECT_DEATH(rep_find(based, ValueId(3)), "failure: OutOfBounds");

  Kir k = kir_new();
  BlockId b = new_block(k);
  ValueId x = inst(k, b, G_K_CONST, 1, 0, 0);
  ValueId y = inst(k, b, G_K_CONST, 2, 0, 0);
  ValueId z = inst(k, b, G_K_CONST, 3, 0, 0);
  ValueId phi = inst(k, b, G_K_PHI, phi_list(k, {{b, ValueId::none()}, {b, x}}), 0, 0);
  PoolList args = kir_list(k, std::array{x, y});
  ValueId call = inst(k, b, G_K_CALL, 9, args, 0);
  ValueId sum = inst(k, b, G_K_BIN, G_O_PLUS, x, y);
  terminate(k, b, G_TM_RET, x, 0, 0);
  ReplacementMap r = rep_make(ValueId(0), kir_size(k));
  rep_set(r, x, z);
  // The call's list is changed in place: args keeps its position in the pool and its first item
  // becomes z. A list shared between instructions would therefore change for both.
  for (ValueId v : {phi, call, sum}) rewrite_operands(k, r, v);
  rewrite_terminator(k, r, b);
  const PoolList pairs = as<Phi>(k, phi).pairs;
  // Pairs are stored as block, value, block, value, so the values sit at the odd indexes. The
  // missing input must stay -1 and not be looked up as an id.
  EXPECT_EQ(list_at(k, pairs, 1), -1);
  EXPECT_EQ(ValueId(list_at(k, pairs, 3)), z);
  EXPECT_EQ(as<Call>(k, call).args, args);
  EXPECT_EQ(ValueId(list_at(k, args, 0)), z);
  const Bin s = as<Bin>(k, sum);
  EXPECT_EQ(s.code, G_O_PLUS);
  EXPECT_EQ(s.lhs, z);
  EXPECT_EQ(s.rhs, y);
  EXPECT_EQ(term_value(k, b), z);
}

// Writing through the views: put keeps the opcode and any unused word,
// reform turns the instruction into another with its unused words 0,
// set_terminator replaces a terminator whatever its kind, and
// map_operands reaches every value operand, list items and phi values too.
TEST(Kir, WritesThroughViews) {
  Kir k = kir_new();
  BlockId b = new_block(k), t = new_block(k), f = new_block(k);
  ValueId x = inst(k, b, G_K_CONST, 1, 0, 0);
  ValueId y = inst(k, b, G_K_CONST, 2, 0, 0);
  ValueId sum = inst(k, b, G_K_BIN, G_O_PLUS, x, y);
  ValueId chk = inst(k, b, G_K_CHKIDX, x, y, 0);
  k.flags[chk] = G_MC_NOFAULT;

  Bin s = as<Bin>(k, sum);
  s.rhs = x;
  // A view is a copy, so changing s has no effect on the record until put writes it back.
  put(k, sum, s);
  EXPECT_EQ(as<OpWords>(k, sum).a, G_O_PLUS);
  EXPECT_EQ(as<Bin>(k, sum).rhs, x);
  put(k, chk, ChkIdx{y, x});
  EXPECT_EQ(as<ChkIdx>(k, chk).index, y);
  EXPECT_EQ(as<ChkIdx>(k, chk).length, x);

  reform(k, chk, Const{7});
  EXPECT_EQ(k.ops[chk], G_K_CONST);
  const OpWords w = as<OpWords>(k, chk);
  EXPECT_EQ(w.a, 7);
  EXPECT_EQ(w.b, 0);
  EXPECT_EQ(w.c, 0);
  // Flags survive the change of opcode, so a caller that reforms an instruction must clear those
  // that no longer apply.
  EXPECT_EQ(k.flags[chk], G_MC_NOFAULT);

  terminate(k, b, G_TM_BR, sum, t, f);
  Br br = as<Br>(k, b);
  br.if_false = t;
  put(k, b, br);
  EXPECT_EQ(as<Br>(k, b).if_false, t);
  EXPECT_EQ(as<Br>(k, b).cond, sum);
  // The source comes first and the destination second: f, which had no terminator, receives b's
  // branch.
  copy_terminator(k, b, f);
  EXPECT_EQ(k.term_kind[f], G_TM_BR);
  EXPECT_EQ(as<Br>(k, f).if_true, t);
  set_terminator(k, b, Jmp{f});
  EXPECT_EQ(k.term_kind[b], G_TM_JMP);
  EXPECT_EQ(as<Jmp>(k, b).target, f);
  // A jump uses one word. Reading it as a branch shows that the old targets were cleared to 0 and
  // did not linger.
  EXPECT_EQ(as<Br>(k, b).if_true, BlockId(0));

  ValueId call = inst(k, t, G_K_CALL, 9, kir_list(k, std::array{x, y}), 0);
  ValueId phi = inst(k, t, G_K_PHI, phi_list(k, {{b, ValueId::none()}, {f, x}}), 0, 0);
  // An operand must go through this function exactly once, since a second pass would swap it back.
  // By now sum holds x twice, so both of its sides become y.
  auto swap_xy = [&](ValueId o) { return o == x ? y : o == y ? x : o; };
  for (ValueId v : {sum, call, phi}) map_operands(k, v, swap_xy);
  set_terminator(k, f, Ret{x});
  map_term_value(k, f, swap_xy);
  // A jump carries no value, so mapping it must leave the target block alone.
  map_term_value(k, b, swap_xy);
  EXPECT_EQ(as<Bin>(k, sum).lhs, y);
  EXPECT_EQ(as<Bin>(k, sum).rhs, y);
  EXPECT_EQ(value_list(k, call), as<Call>(k, call).args);
  EXPECT_EQ(ValueId(list_at(k, value_list(k, call), 0)), y);
  EXPECT_EQ(ValueId(list_at(k, value_list(k, call), 1)), x);
  EXPECT_EQ(list_len(k, value_list(k, sum)), 0);
  EXPECT_EQ(list_at(k, as<Phi>(k, phi).pairs, 1), -1);
  EXPECT_EQ(ValueId(list_at(k, as<Phi>(k, phi).pairs, 3)), y);
  EXPECT_EQ(as<Ret>(k, f).value, y);
  EXPECT_EQ(as<Jmp>(k, b).target, f);

  ValueId loc = inst(k, t, G_K_LOCAL, 3, 0, 0);
  ValueId set = inst(k, t, G_K_SETLOCAL, 4, x, 0);
  ValueId addr = inst(k, t, G_K_SLOTADDR, 5, 0, 0);
  // All three slot instructions keep the slot in word a, although SETLOCAL also carries a value in
  // word b.
  EXPECT_EQ(local_slot(k, loc), 3);
  EXPECT_EQ(local_slot(k, set), 4);
  EXPECT_EQ(local_slot(k, addr), 5);
}

TEST(Kir, PhiPositions) {
  Kir k = kir_new();
  BlockId b = new_block(k);
  ValueId x = inst(k, b, G_K_CONST, 1, 0, 0);
  PoolList l =
      phi_list(k, {{BlockId(4), x}, {BlockId(6), ValueId::none()}, {BlockId(4), ValueId(0)}});
  ValueId phi = inst(k, b, G_K_PHI, l, 0, 0);
  // The result is a position in the pool. The list has its length at l and block 4 at l + 1, so
  // that block's value is at l + 2. Block 4 occurs again later, and the first match wins.
  EXPECT_EQ(phi_pos(k, phi, BlockId(4)), l.raw() + 2);
  // A pair without a value still has a position, which is what lets a missing input be filled in
  // later. Only a block that is absent gives -1.
  EXPECT_EQ(phi_pos(k, phi, BlockId(6)), l.raw() + 4);
  EXPECT_EQ(phi_pos(k, phi, BlockId(5)), -1);
}

TEST(Kir, Placement) {
  struct Case {
    std::vector<int> ops;  // the block's opcodes before
    size_t at;             // where the const lands
  };
  // Only the parameters that lead the block are skipped. After a const followed by a param, the
  // new instruction lands at 0.
  std::vector<Case> cases = {
      {{G_K_PARAM, G_K_PARAM, G_K_BIN}, 2},
      {{G_K_PARAM}, 1},
      {{G_K_CONST, G_K_PARAM}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    Kir k = kir_new();
    BlockId b = new_block(k);
    for (int op : c.ops) inst(k, b, op, 0, 0, 0);
    // A line is set on purpose, to show that the inserted const does not take it and keeps 0.
    k.cur_line = 99;
    ValueId v = inst_after_params(k, b);
    std::vector<ValueId> got = chain(k, b);
    ASSERT_EQ(got.size(), c.ops.size() + 1);
    EXPECT_EQ(got[c.at], v);
    EXPECT_EQ(last_of(k, b), got.back());
    EXPECT_EQ(k.ops[v], G_K_CONST);
    EXPECT_EQ(k.line[v], 0);
  }

  Kir k = kir_new();
  BlockId b = new_block(k);
  ValueId f = inst_front(k, b, G_K_CONST, 1, 0, 0);
  EXPECT_EQ(first_of(k, b), f);
  EXPECT_EQ(last_of(k, b), f);
  ValueId g = insert_after(k, b, f, G_K_CONST, 2, 0, 0);
  EXPECT_EQ(last_of(k, b), g);
  // None as the anchor means the front of the block. The insert after f above had to move the
  // block's last link as well, since f was last.
  ValueId h = insert_after(k, b, ValueId::none(), G_K_CONST, 3, 0, 0);
  EXPECT_EQ(chain(k, b), (std::vector<ValueId>{h, f, g}));

  BlockId to = new_block(k);
  ValueId t0 = inst(k, to, G_K_CONST, 4, 0, 0);
  // The moved chain goes behind what the target already holds, in its old order, and the source
  // must end up empty so that no instruction belongs to two blocks.
  move_insts(k, b, to);
  EXPECT_EQ(chain(k, to), (std::vector<ValueId>{t0, h, f, g}));
  EXPECT_EQ(first_of(k, b), ValueId::none());
  EXPECT_EQ(last_of(k, b), ValueId::none());
  EXPECT_EQ(last_of(k, to), g);
}

}  // namespace
}  // namespace kvc
