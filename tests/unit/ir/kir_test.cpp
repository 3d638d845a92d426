// The Kir record: the pool encoding, appending and terminating, functions as
// value ranges, single-instruction questions, operand access, replacement
// chains and the placement of instructions.
#include "ir/kir.h"

#include <gtest/gtest.h>

#include "ir/rtcalls.h"
#include "kir_testing.h"

namespace kvc {
namespace {

// The block's instructions in list order.
std::vector<int32_t> chain(const Kir& k, int32_t b) {
  std::vector<int32_t> out;
  for (int32_t v = k.blk_first[BlockId(b)]; v >= 0; v = k.next[ValueId(v)]) out.push_back(v);
  return out;
}

TEST(Kir, PoolListsAndBlocks) {
  Kir k = kir_new(16);
  ASSERT_EQ(k.pool, std::vector<int32_t>{0});
  EXPECT_EQ(kir_list(k, {}), 0);
  EXPECT_EQ(k.pool.size(), 1u);
  EXPECT_EQ(list_len(k, 0), 0);
  EXPECT_EQ(kir_list(k, {7, 8}), 1);
  EXPECT_EQ(kir_list(k, {9}), 4);
  EXPECT_EQ(k.pool, (std::vector<int32_t>{0, 2, 7, 8, 1, 9}));

  int32_t b = new_block(k).raw();
  EXPECT_EQ(k.blk_first[BlockId(b)], -1);
  EXPECT_EQ(k.blk_last[BlockId(b)], -1);
  k.cur_line = (3 << 20) | 12;
  k.cur_inline = 5;
  int32_t v0 = inst(k, b, G_K_CONST, 1, 0, 0);
  EXPECT_EQ(k.blk_first[BlockId(b)], v0);
  EXPECT_EQ(k.blk_last[BlockId(b)], v0);
  int32_t v1 = inst(k, b, G_K_CONST, 2, 0, 0);
  EXPECT_EQ(k.next[ValueId(v0)], v1);
  EXPECT_EQ(k.next[ValueId(v1)], -1);
  EXPECT_EQ(k.blk_last[BlockId(b)], v1);
  EXPECT_EQ(k.line[ValueId(v1)], (3 << 20) | 12);
  EXPECT_EQ(k.inlined[ValueId(v1)], 5);
  EXPECT_EQ(k.flags[ValueId(v1)], 0);

  // The first terminator wins.
  terminate(k, b, G_TM_JMP, 4, 0, 0);
  terminate(k, b, G_TM_RET, v1, 0, 0);
  EXPECT_EQ(k.term_kind[BlockId(b)], G_TM_JMP);
  EXPECT_EQ(k.term_a[BlockId(b)], 4);

  // A function is its range of values.
  FuncId f = kir_add_fn(k, "K_f", PoolList(kir_list(k, {b})), ValueId(0), 2, 0, false, false);
  EXPECT_EQ(f, FuncId(0));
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
  int32_t b = new_block(k).raw();
  int32_t ld = inst(k, b, G_K_LOAD, 0, 0, -4);
  int32_t st = inst(k, b, G_K_STORE, 0, 0, 1);
  int32_t s1 = inst(k, b, G_K_STORE1, 0, 0, 1);
  EXPECT_EQ(mem_bytes(k, ld), 4);
  EXPECT_EQ(mem_bytes(k, st), 8);
  EXPECT_EQ(store_width(k, s1), 1);
  k.flags[ValueId(s1)] = G_MC_W2 | G_MC_W4;
  EXPECT_EQ(store_width(k, s1), 2);
  EXPECT_EQ(mem_bytes(k, s1), 2);
  k.flags[ValueId(s1)] = G_MC_W4;
  EXPECT_EQ(store_width(k, s1), 4);

  EXPECT_FALSE(rt_allocates(G_RT_STR_RETAIN));
  EXPECT_TRUE(rt_allocates(G_RT_ALLOC));
  EXPECT_TRUE(rt_allocates(G_RT_ARR_PUSH));
  EXPECT_FALSE(rt_allocates(G_RT_FILL));
  EXPECT_DEATH(rt_allocates(kRtCount), "failure: OutOfBounds");
}

TEST(Kir, OperandMaskOfEveryOpcode) {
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
  int32_t b = new_block(k).raw();
  int32_t x = inst(k, b, G_K_CONST, 1, 0, 0);
  int32_t y = inst(k, b, G_K_CONST, 2, 0, 0);
  struct Case {
    int op;
    int64_t a, b, c;
    std::vector<int32_t> want;
  };
  int32_t args = kir_list(k, {x, y, x});
  int32_t pairs = kir_list(k, {b, -1, b, y});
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
    int32_t v = inst(k, b, c.op, c.a, c.b, c.c);
    ASSERT_EQ(op_count(k, v), static_cast<int>(c.want.size())) << c.op;
    for (size_t n = 0; n < c.want.size(); n++) EXPECT_EQ(op_nth(k, v, int(n)), c.want[n]) << c.op;
    EXPECT_EQ(op_nth(k, v, static_cast<int>(c.want.size())), -1) << c.op;
    std::vector<int32_t> seen;
    for_operands(k, v, [&](int32_t o) { seen.push_back(o); });
    EXPECT_EQ(seen, c.want) << c.op;
  }
}

TEST(Kir, ReplacementChainsAndRewriting) {
  ReplacementMap m = rep_make(0, 10);
  m.rep[5] = 7;
  m.rep[7] = 9;
  EXPECT_EQ(rep_find(m, 5), 9);
  EXPECT_EQ(m.rep[5], 9);
  EXPECT_EQ(m.rep[7], 9);
  EXPECT_EQ(rep_find(m, 3), 3);
  ReplacementMap based = rep_make(4, 2);
  EXPECT_DEATH(rep_find(based, 3), "failure: OutOfBounds");

  Kir k = kir_new();
  int32_t b = new_block(k).raw();
  int32_t x = inst(k, b, G_K_CONST, 1, 0, 0);
  int32_t y = inst(k, b, G_K_CONST, 2, 0, 0);
  int32_t z = inst(k, b, G_K_CONST, 3, 0, 0);
  int32_t phi = inst(k, b, G_K_PHI, kir_list(k, {b, -1, b, x}), 0, 0);
  int32_t args = kir_list(k, {x, y});
  int32_t call = inst(k, b, G_K_CALL, 9, args, 0);
  int32_t sum = inst(k, b, G_K_BIN, G_O_PLUS, x, y);
  terminate(k, b, G_TM_RET, x, 0, 0);
  ReplacementMap r = rep_make(0, kir_size(k));
  r.rep[x] = z;
  for (int32_t v : {phi, call, sum}) rewrite_operands(k, r, v);
  rewrite_terminator(k, r, b);
  EXPECT_EQ(k.pool[k.opa[ValueId(phi)] + 2], -1);
  EXPECT_EQ(k.pool[k.opa[ValueId(phi)] + 4], z);
  EXPECT_EQ(k.opb[ValueId(call)], args);
  EXPECT_EQ(list_at(k, args, 0), z);
  EXPECT_EQ(k.opa[ValueId(sum)], G_O_PLUS);
  EXPECT_EQ(k.opb[ValueId(sum)], z);
  EXPECT_EQ(k.opc[ValueId(sum)], y);
  EXPECT_EQ(k.term_a[BlockId(b)], z);
}

TEST(Kir, PhiPositions) {
  Kir k = kir_new();
  int32_t b = new_block(k).raw();
  int32_t x = inst(k, b, G_K_CONST, 1, 0, 0);
  int32_t l = kir_list(k, {4, x, 6, -1, 4, 0});
  int32_t phi = inst(k, b, G_K_PHI, l, 0, 0);
  EXPECT_EQ(phi_pos(k, phi, 4), l + 2);
  EXPECT_EQ(phi_pos(k, phi, 6), l + 4);
  EXPECT_EQ(phi_pos(k, phi, 5), -1);
}

TEST(Kir, Placement) {
  struct Case {
    std::vector<int> ops;  // the block's opcodes before
    size_t at;             // where the const lands
  };
  std::vector<Case> cases = {
      {{G_K_PARAM, G_K_PARAM, G_K_BIN}, 2},
      {{G_K_PARAM}, 1},
      {{G_K_CONST, G_K_PARAM}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    Kir k = kir_new();
    int32_t b = new_block(k).raw();
    for (int op : c.ops) inst(k, b, op, 0, 0, 0);
    k.cur_line = 99;
    int32_t v = inst_after_params(k, b);
    std::vector<int32_t> got = chain(k, b);
    ASSERT_EQ(got.size(), c.ops.size() + 1);
    EXPECT_EQ(got[c.at], v);
    EXPECT_EQ(k.blk_last[BlockId(b)], got.back());
    EXPECT_EQ(k.ops[ValueId(v)], G_K_CONST);
    EXPECT_EQ(k.line[ValueId(v)], 0);
  }

  Kir k = kir_new();
  int32_t b = new_block(k).raw();
  int32_t f = inst_front(k, b, G_K_CONST, 1, 0, 0);
  EXPECT_EQ(k.blk_first[BlockId(b)], f);
  EXPECT_EQ(k.blk_last[BlockId(b)], f);
  int32_t g = insert_after(k, b, f, G_K_CONST, 2, 0, 0);
  EXPECT_EQ(k.blk_last[BlockId(b)], g);
  int32_t h = insert_after(k, b, -1, G_K_CONST, 3, 0, 0);
  EXPECT_EQ(chain(k, b), (std::vector<int32_t>{h, f, g}));

  int32_t to = new_block(k).raw();
  int32_t t0 = inst(k, to, G_K_CONST, 4, 0, 0);
  move_insts(k, b, to);
  EXPECT_EQ(chain(k, to), (std::vector<int32_t>{t0, h, f, g}));
  EXPECT_EQ(k.blk_first[BlockId(b)], -1);
  EXPECT_EQ(k.blk_last[BlockId(b)], -1);
  EXPECT_EQ(k.blk_last[BlockId(to)], g);
}

}  // namespace
}  // namespace kvc
