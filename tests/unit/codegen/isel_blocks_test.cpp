// Block queries (empty blocks, jump threading, loop-header tests, branch
// targets) and the frame: callee-saved saves and restores, the early-exit
// guard.
#include <gtest/gtest.h>

#include "isel_testing.h"

namespace kvc {
namespace {

using testing::FnBuilder;
using testing::IselFx;

// Each test builds a small function block by block, then compares a query's answer or the emitted
// text with what the shape calls for. HeaderFx varies one loop so that a refusal can be traced to
// a single addition. GuardSpec describes an entry test, guard() turns it into blocks and runs
// early_exit on it, and GuardOut carries back the text and the chosen blocks. The queries on loop
// headers read the allocation too, so there the values are placed before the query runs.
TEST(IselBlocks, ThreadingAndEmptiness) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t e = f.block(), a = f.block(), b = f.block(), c = f.block(), x = f.block();
  int32_t p = f.block(), q = f.block(), ph = f.block(), pre = f.block();
  f.op(e, G_K_PARAM, 0);
  f.jmp(e, a);
  f.jmp(a, b);
  // A nop does not stop b from counting as empty, so threading passes through it as well.
  f.op(b, G_K_NOP);
  f.jmp(b, c);
  f.jmp(c, x);
  f.ret(x, f.c(x, 0));
  f.jmp(p, q);  // two empty blocks that jump to each other
  f.jmp(q, p);
  int32_t v = f.c(pre, 1);
  f.jmp(pre, ph);
  f.phi(ph, {pre, v});
  f.ret(ph, v);
  EXPECT_TRUE(block_is_empty(k, BlockId(a)));
  EXPECT_TRUE(block_is_empty(k, BlockId(b)));
  EXPECT_FALSE(block_has_phi(k, BlockId(a)));
  EXPECT_FALSE(block_is_empty(k, BlockId(x)));
  EXPECT_TRUE(block_has_phi(k, BlockId(ph)));
  // The walk is a, b, c, x; it ends at x because that block holds a constant and a return.
  EXPECT_EQ(jump_target(k, BlockId(a)), BlockId(x));
  EXPECT_EQ(jump_target(k, BlockId(e)), BlockId(e));  // not empty
  // A cycle of empty blocks has no end to thread to, so the query must stop by itself and each
  // block answers with its own id.
  EXPECT_EQ(jump_target(k, BlockId(p)), BlockId(p));
  EXPECT_EQ(jump_target(k, BlockId(q)), BlockId(q));
  int32_t fwd = f.block();
  // A phi picks its input by the block control came from, so a jump that skipped fwd would reach
  // ph from a different predecessor.
  f.jmp(fwd, ph);
  EXPECT_EQ(jump_target(k, BlockId(fwd)), BlockId(fwd));  // its target has a phi
}

// A loop header h: a phi, a nop, a folded i < 10, br to y or x.
struct HeaderFx : IselFx {
  // These ids are made after the IselFx base, which supplies f, and before the constructor body,
  // which needs them for forward jumps.
  int32_t h = f.block(), y = f.block(), x = f.block(), i, cmp;
  // With extra at 0 the header qualifies. The values 1, 2 and 3 each add one thing: a constant too
  // large to be an immediate, a load, or a phi in the exit block.
  explicit HeaderFx(int extra) {
    int32_t zero = f.c(b0, 0);
    f.jmp(b0, h);
    i = f.phi(h, {b0, zero});
    f.op(h, G_K_NOP);
    if (extra == 1) f.c(h, 5000);
    if (extra == 2) f.op(h, G_K_LOAD, i, 0, 8);
    cmp = f.bin(h, 127, i, f.c(h, 10));
    f.br(h, cmp, y, x);
    int32_t one = f.c(y, 1);
    int32_t n = f.bin(y, 121, i, one);
    // The phi starts with the entry input alone because n does not exist yet. It is rewritten here
    // with both inputs and keeps its slot.
    put(k, ValueId(i), Phi{PoolList(kir_list(k, {b0, zero, y, n})), as<Phi>(k, ValueId(i)).slot});
    f.jmp(y, h);
    if (extra == 3) f.phi(x, {h, i});
    f.ret(x, i);
    fix();
    // Folded means the compare has no register and is written as part of the branch, which
    // header_test requires.
    at(cmp, G_L_FOLDED);
  }
};

TEST(IselBlocks, HeaderTests) {
  HeaderFx plain(0);
  EXPECT_EQ(header_test(plain.k, plain.a, BlockId(plain.h)), ValueId(plain.cmp));
  for (int extra : {1, 2, 3}) {
    HeaderFx fx(extra);
    EXPECT_EQ(header_test(fx.k, fx.a, BlockId(fx.h)), ValueId::none()) << extra;
  }
  HeaderFx unfolded(0);
  // Only the compare's place changes here: in register 5 it is a value of its own, and the header
  // no longer qualifies.
  unfolded.at(unfolded.cmp, 5);
  EXPECT_EQ(header_test(unfolded.k, unfolded.a, BlockId(unfolded.h)), ValueId::none());

  std::vector<BlockId> t;
  // y jumps to h, yet the answer is h's two successors, since the copied test goes straight back
  // to y or out to x.
  branch_targets(plain.k, plain.a, BlockId(plain.y), t);  // the jump carries a copy of the test
  EXPECT_EQ(t, (std::vector<BlockId>{BlockId(plain.y), BlockId(plain.x)}));
  t.clear();
  branch_targets(plain.k, plain.a, BlockId(plain.x), t);
  EXPECT_TRUE(t.empty());
  t.clear();
  branch_targets(plain.k, plain.a, BlockId(plain.h), t);
  EXPECT_EQ(t, (std::vector<BlockId>{BlockId(plain.y), BlockId(plain.x)}));
}

TEST(IselBlocks, StoresOrCalls) {
  IselFx fx;
  int32_t p = fx.f.param(fx.b0, 0);
  int32_t b1 = fx.f.block(), b2 = fx.f.block();
  // A drop is neither a plain store nor a call opcode, but it has to count because it stands for a
  // per-type routine.
  fx.f.op(b1, G_K_DROP, 3, p);
  int32_t l = fx.f.op(b2, G_K_LOAD, p, 0, 8);
  fx.f.bin(b2, 127, fx.f.bin(b2, 121, l, p), p);
  EXPECT_TRUE(stores_or_calls(fx.k, BlockId(b1)));
  EXPECT_FALSE(stores_or_calls(fx.k, BlockId(b2)));
}

TEST(IselFrame, SavesAndRestores) {
  struct Case {
    std::vector<int32_t> regs;
    bool sp;  // x86-64: the slots addressed from the stack pointer
    const char* saves;
    const char* restore;
  };
  // With sp set, each register is stored alone and the frame size is the last operand. Otherwise
  // they go in pairs and an odd one is left single: three registers give a pair at words 4 and 5
  // and one store at 6.
  const Case cases[] = {
      {{}, true, "", "_LEAVE\n"},
      {{5, 6}, true, "_STLS rbx, 4, 6\n_STLS r12, 5, 6\n", "_LDLS rbx, 4, 6\n_LDLS r12, 5, 6\n_LEAVE\n"},
      {{5, 6, 7}, true, "_STLS rbx, 4, 7\n_STLS r12, 5, 7\n_STLS r13, 6, 7\n",
       "_LDLS rbx, 4, 7\n_LDLS r12, 5, 7\n_LDLS r13, 6, 7\n_LEAVE\n"},
      {{}, false, "", "_LEAVE\n"},
      {{5, 6}, false, "_STL2 rbx, r12, 4\n", "_LDL2 rbx, r12, 4\n_LEAVE\n"},
      {{5, 6, 7}, false, "_STL2 rbx, r12, 4\n_STL r13, 6\n", "_LDL2 rbx, r12, 4\n_LDL r13, 6\n_LEAVE\n"},
  };
  for (const Case& c : cases) {
    IselFx fx;
    // The four slots come first, so saves begin at word 4; three saved registers make a frame of 4
    // + 3 = 7 words.
    fx.a.slot_count = 4;
    fx.a.saved_regs = c.regs;
    fx.a.sp_saves = c.sp;
    EXPECT_EQ(frame_words(fx.a), 4 + static_cast<int64_t>(c.regs.size()));
    emit_saves(fx.a, fx.out, "_STL");
    EXPECT_EQ(fx.text(), c.saves);
    // The second expectation holds the restore alone, so text() must hand over only what was
    // written since the previous call.
    emit_restore(fx.a, fx.out);
    EXPECT_EQ(fx.text(), c.restore);
  }
}

// f(p0..p(n-1)): entry tests p[tested] op k (op p[vs_param] when that is
// set) and branches to A or B.
// A returns `a_ret` (a parameter index, or a constant when >= 100 as
// a_ret - 1000), B returns p0 + p1 unless `b_simple`.
struct GuardSpec {
  int params = 3;
  int64_t op = 108, k = 1;
  int tested = 0;
  int vs_param = -1;
  int64_t a_ret = 0;
  bool b_simple = false;
  int entry_extra = 0;  // 1 a call, 2 a load, 3 a second compare, 4 a const 5000
  bool k_big = false, k_left = false, computed = false, a_drop = false, a_via_empty = false;
};

struct GuardOut {
  std::string text;
  std::vector<BlockId> blocks;
  int32_t a, b;
};

GuardOut guard(const GuardSpec& s) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t e = f.block(), a = f.block(), b = f.block();
  std::vector<int32_t> ps;
  for (int i = 0; i < s.params; i++) ps.push_back(f.param(e, i));
  if (s.entry_extra == 1) f.call(e, 3, {});
  if (s.entry_extra == 2) f.op(e, G_K_LOAD, ps[0], 0, 8);
  if (s.entry_extra == 3) f.bin(e, 127, ps[0], ps[1]);
  if (s.entry_extra == 4) f.c(e, 5000);
  int32_t tested = s.computed ? f.bin(e, 121, ps[0], ps[1]) : ps[s.tested];
  // A parameter on the right replaces the constant altogether, so k and k_big have no effect when
  // vs_param is set.
  int32_t kc = s.vs_param >= 0 ? ps[s.vs_param] : f.c(e, s.k_big ? 5000 : s.k);
  int32_t t = s.k_left ? f.bin(e, s.op, kc, tested) : f.bin(e, s.op, tested, kc);
  int32_t ea = a;
  if (s.a_via_empty) {
    ea = f.block();
    f.jmp(ea, a);
  }
  f.br(e, t, ea, b);
  if (s.a_drop) f.op(a, G_K_DROP, 1, ps[0]);
  f.ret(a, s.a_ret >= 100 ? f.c(a, s.a_ret - 1000) : ps[s.a_ret]);
  f.ret(b, s.b_simple ? ps[1] : f.bin(b, 121, ps[0], ps[1]));
  FuncId fn = f.finish();
  Cfg g = build_cfg(k, fn);
  Emitter em;
  IselText out(em);
  GuardOut r;
  // No allocation is passed: the guard runs before the frame and the parameter moves, so it names
  // the registers the parameters arrive in, rdi, rsi and rdx for the first three.
  r.blocks = early_exit(k, out, g, fn, s.params);
  for (char c : em.text)
    if (c != '\t') r.text += c;
  r.a = a;
  r.b = b;
  return r;
}

TEST(IselFrame, EarlyExit) {
  GuardSpec fib;
  GuardOut r = guard(fib);
  // The exit is taken when p0 <= 1, so the branch is inverted to skip it on greater. p0 is already
  // in rdi, so the return needs no move.
  EXPECT_EQ(r.text, "_BGTI rdi, 1, Lpro0\n_RET\nLpro0:\n");
  // The returning block comes first and the block where the function goes on second.
  EXPECT_EQ(r.blocks, (std::vector<BlockId>{BlockId(r.a), BlockId(r.b)}));

  GuardSpec p2 = fib;
  p2.a_ret = 2;
  p2.tested = 1;
  p2.op = 127;
  EXPECT_EQ(guard(p2).text, "_BGEI rsi, 1, Lpro0\n_MOV rdi, rdx\n_RET\nLpro0:\n");
  GuardSpec cst = fib;
  // 999 is the coding for -1, as 999 - 1000 = -1.
  cst.a_ret = 1000 - 1;
  EXPECT_EQ(guard(cst).text, "_BGTI rdi, 1, Lpro0\n_LI rdi, -1\n_RET\nLpro0:\n");
  GuardSpec both = fib;
  both.b_simple = true;  // both edges qualify: the then edge wins
  EXPECT_EQ(guard(both).text, "_BGTI rdi, 1, Lpro0\n_RET\nLpro0:\n");
  GuardSpec elseside = fib;
  elseside.a_drop = true;
  elseside.b_simple = true;  // only the else edge qualifies: the condition as it stands
  GuardOut er = guard(elseside);
  EXPECT_EQ(er.text, "_BLEI rdi, 1, Lpro0\n_MOV rdi, rsi\n_RET\nLpro0:\n");
  EXPECT_EQ(er.blocks, (std::vector<BlockId>{BlockId(er.b), BlockId(er.a)}));
  // The exit is reached through a forwarding block, but the reported block is A itself.
  GuardSpec empty = fib;
  empty.a_via_empty = true;
  GuardOut emr = guard(empty);
  EXPECT_EQ(emr.text, "_BGTI rdi, 1, Lpro0\n_RET\nLpro0:\n");
  EXPECT_EQ(emr.blocks[0], BlockId(emr.a));

  // Two parameters compared: a register compare; either may be the
  // result, or a constant.
  GuardSpec two = fib;
  two.vs_param = 1;
  EXPECT_EQ(guard(two).text, "_BGT rdi, rsi, Lpro0\n_RET\nLpro0:\n");
  two.tested = 2;
  two.a_ret = 1;
  EXPECT_EQ(guard(two).text, "_BGT rdx, rsi, Lpro0\n_MOV rdi, rsi\n_RET\nLpro0:\n");
  two.a_ret = 1000 - 1;
  EXPECT_EQ(guard(two).text, "_BGT rdx, rsi, Lpro0\n_LI rdi, -1\n_RET\nLpro0:\n");

  // Each entry changes one field of a spec that is accepted, and a refusal must leave neither text
  // nor blocks behind.
  std::vector<GuardSpec> refused(9, fib);
  refused[0].params = 7;
  refused[1].entry_extra = 1;
  refused[2].entry_extra = 2;
  refused[3].entry_extra = 3;
  refused[4].entry_extra = 4;
  refused[5].k_big = true;
  refused[6].computed = true;
  refused[7].k_left = true;
  // B computes a sum by default, so once A has a drop neither edge qualifies.
  refused[8].a_drop = true;
  for (size_t i = 0; i < refused.size(); i++) {
    GuardOut g = guard(refused[i]);
    EXPECT_EQ(g.text, "") << i;
    EXPECT_TRUE(g.blocks.empty()) << i;
  }
}

}  // namespace
}  // namespace kvc
