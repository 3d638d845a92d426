// SSA promotion, tail recursion, critical-edge splitting and block merging
// on hand-built functions, each run checked for well-formedness and for
// computing what the function computed before (more promotion cases are in
// pass_files/mem2reg.kir).
#include <gtest/gtest.h>

#include "ir/opt.h"
#include "kir_testing.h"

namespace kvc {
namespace {

using testing::checked_pass;
using testing::FnBuilder;
using testing::interpret;
using V = std::vector<int32_t>;
const std::vector<std::vector<int64_t>> kInputs = {{0}, {1}, {2}, {5}, {-3}, {10}};

// The opcodes of a block's instructions other than `nop`.
std::vector<int> live_ops(const Kir& k, int32_t b) {
  std::vector<int> out;
  for (int32_t v = k.blk_first[BlockId(b)]; v >= 0; v = k.next[ValueId(v)])
    if (k.ops[ValueId(v)] != G_K_NOP) out.push_back(k.ops[ValueId(v)]);
  return out;
}

int count_op(const Kir& k, FuncId fn, int op) {
  int n = 0;
  for (int32_t i = 0; i < list_len(k, k.fn_blocks[FuncId(fn)]); i++)
    for (int32_t v = k.blk_first[BlockId(list_at(k, k.fn_blocks[FuncId(fn)], i))]; v >= 0; v = k.next[ValueId(v)])
      n += k.ops[ValueId(v)] == op;
  return n;
}

TEST(Mem2Reg, DiamondGetsOnePhi) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block(), t = f.block(), e = f.block(), j = f.block();
  int32_t x = f.param(a, 0);
  f.br(a, x, t, e);
  int32_t c1 = f.c(t, 11);
  f.setlocal(t, 0, c1);
  f.jmp(t, j);
  int32_t c2 = f.c(e, 22);
  f.setlocal(e, 0, c2);
  f.jmp(e, j);
  int32_t r = f.local(j, 0);
  f.ret(j, r);
  FuncId fn = f.finish(1);
  checked_pass(k, fn, mem2reg, kInputs, true);
  EXPECT_EQ(live_ops(k, j), std::vector<int>{G_K_PHI});
  int32_t phi = term_value(k, BlockId(j)).raw();
  ASSERT_EQ(k.ops[ValueId(phi)], G_K_PHI);
  EXPECT_EQ(k.pool[phi_pos(k, ValueId(phi), BlockId(t))], c1);
  EXPECT_EQ(k.pool[phi_pos(k, ValueId(phi), BlockId(e))], c2);
  EXPECT_EQ(count_op(k, fn, G_K_LOCAL) + count_op(k, fn, G_K_SETLOCAL), 0);
}

TEST(Mem2Reg, ReadsNoWriteReaches) {
  // ret (local 0) + (local 1), where slot 1 is written on one arm only.
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block(), t = f.block(), j = f.block();
  int32_t x = f.param(a, 0);
  f.br(a, x, t, j);
  f.setlocal(t, 1, x);
  f.jmp(t, j);
  int32_t s = f.bin(j, G_O_PLUS, f.local(j, 0), f.local(j, 1));
  f.ret(j, s);
  FuncId fn = f.finish(2);
  checked_pass(k, fn, mem2reg, kInputs, true);
  // The const 0 after the parameter stands for the unwritten slot.
  std::vector<int> entry = live_ops(k, a);
  ASSERT_GE(entry.size(), 2u);
  EXPECT_EQ(entry[0], G_K_PARAM);
  EXPECT_EQ(entry[1], G_K_CONST);
  int32_t zero = k.next[ValueId(x)];
  EXPECT_EQ(as<OpWords>(k, ValueId(s)).b, zero);
  int32_t phi = static_cast<int32_t>(as<OpWords>(k, ValueId(s)).c);
  ASSERT_EQ(k.ops[ValueId(phi)], G_K_PHI);
  EXPECT_EQ(k.pool[phi_pos(k, ValueId(phi), BlockId(t))], x);
  EXPECT_EQ(k.pool[phi_pos(k, ValueId(phi), BlockId(a))], zero);
}

TEST(Mem2Reg, NestedJoinsGetAPhiOnlyWhereTheirSlotIsRead) {
  // A chain as `??` lowers it, nested kDepth deep: level i either sets
  // slot i itself or runs level i + 1 and copies slot i + 1 into slot i;
  // its join reads slot i. Each join gets the one phi of its own slot: the
  // slots of deeper levels are not read past their own join, so the outer
  // joins, though in the frontier of their writes, get no phi for them.
  const int kDepth = 60;
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t entry = f.block();
  int32_t x = f.param(entry, 0);
  std::vector<int32_t> test(kDepth), join(kDepth);
  for (int i = 0; i < kDepth; i++) {
    test[i] = f.block();
    join[i] = f.block();
  }
  f.jmp(entry, test[0]);
  for (int i = 0; i < kDepth; i++) {
    int32_t own = f.block(), inner = i + 1 < kDepth ? test[i + 1] : f.block();
    f.br(test[i], f.bin(test[i], G_O_LT, f.c(test[i], i % 7), x), own, inner);
    f.setlocal(own, i, f.c(own, i));
    f.jmp(own, join[i]);
    if (i + 1 == kDepth) {
      f.setlocal(inner, i, f.c(inner, -1));
      f.jmp(inner, join[i]);
    } else {
      f.setlocal(join[i + 1], i, f.local(join[i + 1], i + 1));
      f.jmp(join[i + 1], join[i]);
    }
  }
  f.ret(join[0], f.local(join[0], 0));
  FuncId fn = f.finish(kDepth);
  checked_pass(k, fn, mem2reg, kInputs, true);
  EXPECT_EQ(count_op(k, fn, G_K_PHI), kDepth);
  for (int i = 0; i < kDepth; i++) EXPECT_EQ(live_ops(k, join[i])[0], G_K_PHI) << i;
}

TEST(Mem2Reg, AddressOnlyReadBySlotLoads) {
  struct Case {
    int64_t offset, width;
    bool promoted;
  };
  for (Case c : {Case{0, 8, true}, Case{8, 8, false}, Case{0, 4, false}, Case{0, 0, false}}) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t a = f.block();
    int32_t x = f.param(a, 0);
    f.setlocal(a, 0, x);
    int32_t addr = f.op(a, G_K_SLOTADDR, 0);
    int32_t l = f.op(a, G_K_LOAD, addr, c.offset, c.width);
    f.ret(a, l);
    FuncId fn = f.finish(1);
    mem2reg(k, fn);
    EXPECT_EQ(testing::check_wf(k, fn, true), "");
    EXPECT_EQ(term_value(k, BlockId(a)).raw() == x, c.promoted) << c.offset << " " << c.width;
    EXPECT_EQ(count_op(k, fn, G_K_SLOTADDR), c.promoted ? 0 : 1);
  }
}

// sum(n) = n == 0 ? 0 : n + sum(n - 1), shaped as lowering prepares it:
// parameter in slot 0, accumulator slot 1, entry jumping to the header.
struct SumFn {
  Kir k = kir_new();
  FuncId fn;
  int32_t header = -1, base = -1, rec = -1;
  static constexpr int64_t kSelf = 42;

  explicit SumFn(bool call_on_right) {
    FnBuilder f(k);
    int32_t a = f.block();
    header = f.block();
    base = f.block();
    rec = f.block();
    f.setlocal(a, 0, f.param(a, 0));
    f.setlocal(a, 1, f.c(a, 0));
    f.jmp(a, header);
    int32_t cond = f.bin(header, G_O_EQEQ, f.local(header, 0), f.c(header, 0));
    f.br(header, cond, base, rec);
    f.ret(base, f.c(base, 0));
    int32_t n = f.local(rec, 0);
    int32_t m = f.bin(rec, G_O_MINUS, n, f.c(rec, 1));
    int32_t r = f.call(rec, kSelf, {m});
    f.op(rec, G_K_NOP);
    f.ret(rec, call_on_right ? f.bin(rec, G_O_PLUS, n, r) : f.bin(rec, G_O_PLUS, r, n));
    fn = f.finish(2);
  }
};

TEST(TailRecursion, AccumulatorForm) {
  const std::vector<std::vector<int64_t>> inputs = {{0}, {1}, {4}, {30}};
  for (bool right : {true, false}) {
    SumFn s(right);
    auto pass = [&](Kir& k, FuncId fn) {
      tail_recursion(k, fn, SumFn::kSelf, 1, BlockId(s.header), 1);
    };
    checked_pass(s.k, s.fn, pass, inputs, false, SumFn::kSelf);
    EXPECT_EQ(count_op(s.k, s.fn, G_K_CALL), 0);
    EXPECT_EQ(s.k.term_kind[BlockId(s.rec)], G_TM_JMP);
    EXPECT_EQ(as<Jmp>(s.k, BlockId(s.rec)).target.raw(), s.header);
    EXPECT_EQ(interpret(s.k, s.fn, {30}).value, 465);
    // Then into SSA form: the parameter and the accumulator get header phis.
    checked_pass(s.k, s.fn, split_critical_edges, inputs, false);
    checked_pass(s.k, s.fn, mem2reg, inputs, true);
    EXPECT_EQ(live_ops(s.k, s.header)[0], G_K_PHI);
  }
}

TEST(TailRecursion, SitesThatAreNot) {
  // 0: a - around the call; 1: the call's value used twice in the +;
  // 2: an instruction after the +; 3: a call of another function;
  // 4: the function takes a slot's address somewhere.
  for (int shape = 0; shape < 5; shape++) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t a = f.block(), h = f.block();
    f.setlocal(a, 0, f.param(a, 0));
    f.jmp(a, h);
    int32_t n = f.local(h, 0);
    if (shape == 4) f.op(h, G_K_SLOTADDR, 0);
    int32_t r = f.call(h, shape == 3 ? 7 : 42, {n});
    int32_t v = shape == 0 ? f.bin(h, G_O_MINUS, r, n)
                : shape == 1 ? f.bin(h, G_O_PLUS, r, r)
                : shape == 3 ? r
                             : f.bin(h, G_O_PLUS, r, n);
    if (shape == 2) f.c(h, 0);
    f.ret(h, v);
    FuncId fn = f.finish(2);
    ValueId addend(0);
    EXPECT_EQ(tail_site(k, BlockId(h), 42, addend), ValueId(shape == 4 ? r : -1)) << shape;
    tail_recursion(k, fn, 42, 1, BlockId(h), 1);
    EXPECT_EQ(k.term_kind[BlockId(h)], G_TM_RET) << shape;
    EXPECT_EQ(count_op(k, fn, G_K_CALL), 1) << shape;
  }
}

TEST(SplitCriticalEdges, EdgesFromBranchesIntoJoins) {
  Kir k = kir_new();
  FnBuilder f(k);
  // a: br x ? j : b;  b: br x ? j : j;  j: ret;  u: unreachable, jumps to j
  int32_t a = f.block(), u = f.block(), b = f.block(), j = f.block();
  int32_t x = f.param(a, 0);
  f.br(a, x, j, b);
  f.br(b, x, j, j);
  f.jmp(u, j);
  f.ret(j, x);
  FuncId fn = f.finish();
  checked_pass(k, fn, split_critical_edges, kInputs, false);
  int32_t n1 = as<Br>(k, BlockId(a)).if_true.raw();
  EXPECT_NE(n1, j);
  EXPECT_EQ(as<Br>(k, BlockId(a)).if_false.raw(), b);
  int32_t n2 = as<Br>(k, BlockId(b)).if_true.raw(), n3 = as<Br>(k, BlockId(b)).if_false.raw();
  EXPECT_NE(n2, n3);
  for (int32_t nb : {n1, n2, n3}) {
    EXPECT_EQ(k.term_kind[BlockId(nb)], G_TM_JMP);
    EXPECT_EQ(as<Jmp>(k, BlockId(nb)).target.raw(), j);
    EXPECT_EQ(k.blk_first[BlockId(nb)], -1);
  }
  int32_t list = k.fn_blocks[FuncId(fn)];
  V blocks;
  for (int32_t i = 0; i < list_len(k, list); i++) blocks.push_back(list_at(k, list, i));
  EXPECT_EQ(blocks, (V{a, b, j, n1, n2, n3}));
}

TEST(SplitCriticalEdges, NothingToSplit) {
  Kir k = kir_new();
  FnBuilder f(k);
  // A br whose targets are one block with no other predecessor, and jumps.
  int32_t a = f.block(), b = f.block(), c = f.block();
  int32_t x = f.param(a, 0);
  f.br(a, x, b, b);
  f.jmp(b, c);
  f.ret(c, x);
  FuncId fn = f.finish();
  int32_t before = kir_blocks(k);
  split_critical_edges(k, fn);
  EXPECT_EQ(kir_blocks(k), before);
  EXPECT_EQ(as<Br>(k, BlockId(a)).if_true.raw(), b);
  EXPECT_EQ(as<Br>(k, BlockId(a)).if_false.raw(), b);
}

TEST(MergeBlocks, ChainsCollapse) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block(), b = f.block(), c = f.block();
  int32_t x = f.param(a, 0);
  f.jmp(a, b);
  int32_t y = f.bin(b, G_O_PLUS, x, f.c(b, 1));
  f.jmp(b, c);
  int32_t z = f.bin(c, G_O_STAR, y, y);
  f.ret(c, z);
  FuncId fn = f.finish();
  checked_pass(k, fn, merge_blocks, kInputs, true);
  EXPECT_EQ(live_ops(k, a), (std::vector<int>{G_K_PARAM, G_K_CONST, G_K_BIN, G_K_BIN}));
  EXPECT_EQ(k.term_kind[BlockId(a)], G_TM_RET);
  EXPECT_EQ(as<Ret>(k, BlockId(a)).value.raw(), z);
  EXPECT_EQ(k.blk_first[BlockId(b)], -1);
  EXPECT_EQ(k.blk_first[BlockId(c)], -1);
}

TEST(MergeBlocks, JoinsAndPhisStay) {
  // a: br x ? p : q;  p: jmp r;  r: jmp j;  q: jmp s;  s: phi [q: x]; jmp j;
  // j: phi [r: 1, s: 2]; ret
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block(), p = f.block(), r = f.block(), q = f.block(), s = f.block(),
          j = f.block();
  int32_t x = f.param(a, 0);
  f.br(a, x, p, q);
  f.jmp(p, r);
  int32_t one = f.c(r, 1);
  f.jmp(r, j);
  f.jmp(q, s);
  int32_t sp = f.phi(s, {q, x});
  int32_t two = f.bin(s, G_O_PLUS, sp, sp);
  f.jmp(s, j);
  int32_t phi = f.phi(j, {r, one, s, two});
  f.ret(j, phi);
  FuncId fn = f.finish();
  checked_pass(k, fn, merge_blocks, kInputs, true);
  EXPECT_EQ(as<Jmp>(k, BlockId(p)).target.raw(), j);
  EXPECT_EQ(k.term_kind[BlockId(r)], G_TM_NONE);
  EXPECT_EQ(k.pool[phi_pos(k, ValueId(phi), BlockId(p))], one);
  EXPECT_EQ(phi_pos(k, ValueId(phi), BlockId(r)), -1);
  EXPECT_EQ(as<Jmp>(k, BlockId(q)).target.raw(), s);  // s starts with a phi
  EXPECT_EQ(k.term_kind[BlockId(s)], G_TM_JMP);
  EXPECT_EQ(k.blk_first[BlockId(j)], phi);  // two predecessors
}

TEST(MergeBlocks, JumpsToTheEntryStay) {
  // a: br x ? b : c;  b: jmp a (a's only predecessor);  c: ret
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block(), b = f.block(), c = f.block();
  int32_t x = f.param(a, 0);
  f.br(a, x, b, c);
  f.jmp(b, a);
  f.ret(c, x);
  FuncId fn = f.finish();
  merge_blocks(k, fn);
  EXPECT_EQ(k.term_kind[BlockId(b)], G_TM_JMP);
  EXPECT_EQ(as<Jmp>(k, BlockId(b)).target.raw(), a);
  EXPECT_EQ(live_ops(k, b), std::vector<int>{});
}

}  // namespace
}  // namespace kvc
