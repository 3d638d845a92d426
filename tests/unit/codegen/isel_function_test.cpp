// Whole functions: frame, parameter moves, block layout (forwarding blocks,
// out-of-line arms and failure returns, copied loop tests, aligned loop
// heads), branches and returns, trap stubs with their line marks.
#include <gtest/gtest.h>

#include "isel_testing.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

using testing::FnBuilder;
using testing::slot;

// Builds a whole function, places its values by hand and compares the complete text that
// emit_function_alloc writes. The order is fixed: blocks and instructions through f, then done(),
// then at() for each value that needs a place, then text(). done() closes the function, builds its
// Cfg and fills the per-value vectors that at() indexes, so placing a value earlier would index
// empty vectors. text() reads an emitter that keeps growing, so a fixture serves one function and
// one call. Block labels follow the order in which the blocks were created.
struct FnFx {
  Kir k = kir_new();
  // Members are built in the order they are declared: f needs k and, further down, out needs e, so
  // neither pair can be swapped.
  FnBuilder f{k};
  Allocation a;
  Emitter e;
  IselText out{e};
  FuncId fn;
  Cfg g;

  // Finishes the function and sizes the allocation: small constants at -2,
  // every other value nowhere until placed.
  void done(int32_t slots = 0) {
    fn = f.finish(slots);
    g = build_cfg(k, fn);
    // Value ids run across the whole Kir, while the vectors start at this function's first value,
    // hence v - a.first at each access.
    a.first = f.first;
    a.count = kir_size(k) - f.first;
    for (int32_t v = a.first; v < kir_size(k); v++) {
      a.locs.push_back(k.ops[ValueId(v)] == G_K_CONST && imm_small(as<OpWords>(k, ValueId(v)).a) ? G_L_CONST : G_L_NONE);
      a.folded.push_back(0);
      a.use_count.push_back(1);
      // This counts every parameter instruction, even one that a test later leaves without a
      // place.
      if (k.ops[ValueId(v)] == G_K_PARAM) a.param_count++;
    }
  }
  void at(int32_t v, int64_t loc) {
    a.locs[v - a.first] = loc;
    // The flag is derived from the place, so the two cannot disagree, and moving a value from
    // folded to a register clears it.
    a.folded[v - a.first] = loc == G_L_FOLDED;
  }
  std::string text() {
    emit_function_alloc(k, out, fn, g, a);
    std::string t;
    for (char c : e.text)
      if (c != '\t') t += c;
    return t;
  }
};

TEST(IselFunction, OneBlockAndFrame) {
  FnFx fx;
  // The line is set before anything is built, which is what puts Lln0 in the text; the second
  // function sets no line and gets no mark.
  fx.k.cur_line = 3;
  int32_t b = fx.f.block();
  int32_t p = fx.f.param(b, 0);
  fx.f.ret(b, p);
  fx.done();
  fx.at(p, 5);
  fx.a.saved_regs = {5};
  EXPECT_EQ(fx.text(),
            "K_f:\nLln0:\n_ENTER 1\n_STLS rbx, 0, 1\n_MOV rbx, rdi\nLb0:\n_MOV rdi, rbx\n_LDLS rbx, 0, 1\n"
            "_LEAVE\n");

  FnFx bare;
  int32_t b2 = bare.f.block();
  int32_t p2 = bare.f.param(b2, 0);
  bare.f.ret(b2, p2);
  bare.done();
  // Place 0 is rdi, where the parameter arrives and where the result leaves, so no move is
  // written.
  bare.at(p2, 0);
  EXPECT_EQ(bare.text(), "K_f:\n_ENTER 0\nLb0:\n_LEAVE\n");
}

TEST(IselFunction, ParameterMoves) {
  // Seven parameters arrive on the stack and six in registers. On the stack the first lies
  // deepest: parameter i is read at 6 - i, so 0 is at 6 and the last at 0.
  for (int n : {7, 6}) {
    FnFx fx;
    int32_t b = fx.f.block();
    std::vector<int32_t> ps;
    for (int i = 0; i < n; i++) ps.push_back(fx.f.param(b, i));
    int32_t unused = fx.f.param(b, n);
    fx.f.ret(b, ps[0]);
    fx.done();
    // The first five stay in their arrival registers, the sixth goes to rbx and the seventh to a
    // slot. With six, the one move left is r9 to rbx.
    for (int i = 0; i < n; i++) fx.at(ps[i], i < 5 ? i : i == 5 ? 5 : slot(0));
    fx.at(unused, G_L_NONE);
    // done() counted n + 1 parameters, so the count is set back to n.
    fx.a.param_count = n;  // the unused one is not a parameter of the call
    std::string t = fx.text();
    if (n == 7)
      EXPECT_EQ(t,
                "K_f:\n_ENTER 0\n_LDARG rdi, 6\n_LDARG rsi, 5\n_LDARG rdx, 4\n_LDARG rcx, 3\n"
                "_LDARG r8, 2\n_LDARG rbx, 1\n_LDARG r9, 0\n_STL r9, 0\nLb0:\n_LEAVE\n");
    else
      EXPECT_EQ(t, "K_f:\n_ENTER 0\n_MOV rbx, r9\nLb0:\n_LEAVE\n");
  }
}

TEST(IselFunction, ForwardingUnreachableAndFallThrough) {
  FnFx fx;
  int32_t e = fx.f.block(), fwd = fx.f.block(), dead = fx.f.block(), x = fx.f.block();
  int32_t p = fx.f.param(e, 0);
  int32_t s = fx.f.bin(e, 121, p, p);
  fx.f.jmp(e, fwd);
  fx.f.jmp(fwd, x);
  // Nothing jumps to this block, so neither its label nor its return may appear in the text.
  fx.f.ret(dead, p);
  int32_t z = fx.f.op(x, G_K_EXT, s, 4, 0);
  fx.f.ret(x, z);
  fx.done();
  fx.at(p, 1);
  fx.at(s, 0);
  fx.at(z, 0);
  // The block after the forwarding one follows directly: no jump; its
  // label stands between the add and the zero extension, which therefore
  // stay two lines.
  EXPECT_EQ(fx.text(),
            "K_f:\n_ENTER 0\n_MOV rsi, rdi\nLb0:\n_ADD3 rdi, rsi, rsi\nLb3:\n_ZEXTW rdi\n"
            "_LEAVE\n");
}

TEST(IselFunction, IfWithoutElse) {
  FnFx fx;
  int32_t e = fx.f.block(), a = fx.f.block(), j = fx.f.block();
  int32_t p = fx.f.param(e, 0), q = fx.f.param(e, 1);
  int32_t t = fx.f.bin(e, 127, p, q);
  fx.f.br(e, t, a, j);
  int32_t c = fx.f.call(a, 9, {});
  fx.f.jmp(a, j);
  fx.f.ret(j, p);
  fx.done();
  // p and q live in rbx and r12, but the guard still compares rdi with rsi because it runs before
  // the parameter moves.
  fx.at(p, 5);
  fx.at(q, 6);
  fx.at(t, G_L_FOLDED);
  fx.at(c, G_L_NONE);
  fx.a.saved_regs = {5, 6};
  // The else side returns p at once: the entry test goes before the
  // frame, and past it the call arm is taken unconditionally.
  EXPECT_EQ(fx.text(),
            "K_f:\n_BLT rdi, rsi, Lpro0\n_RET\nLpro0:\n_ENTER 2\n_STLS rbx, 0, 2\n_STLS r12, 1, 2\n"
            "_MOV rbx, rdi\n_MOV r12, rsi\nLb0:\n_JMP Lb1\nLb2:\n_MOV rdi, rbx\n"
            "_LDLS rbx, 0, 2\n_LDLS r12, 1, 2\n_LEAVE\nLb1:\n_CALL K_f9\n_JMP Lb2\n");
}

TEST(IselFunction, CountingLoop) {
  FnFx fx;
  int32_t e = fx.f.block(), h = fx.f.block(), y = fx.f.block(), x = fx.f.block();
  int32_t n = fx.f.param(e, 0), zero = fx.f.c(e, 0);
  fx.f.jmp(e, h);
  // Both phis start with the entry input only and are completed once the values from the loop body
  // exist.
  int32_t i = fx.f.phi(h, {e, zero}), s = fx.f.phi(h, {e, zero});
  int32_t c = fx.f.bin(h, 127, i, n);
  fx.f.br(h, c, y, x);
  // The sum has to come before the increment: i1 shares r12 with i, so the other order would add
  // the new i.
  int32_t s1 = fx.f.bin(y, 121, s, i), i1 = fx.f.bin(y, 121, i, fx.f.c(y, 1));
  fx.f.jmp(y, h);
  put(fx.k, ValueId(i), Phi{PoolList(kir_list(fx.k, {e, zero, y, i1})), as<Phi>(fx.k, ValueId(i)).slot});
  put(fx.k, ValueId(s), Phi{PoolList(kir_list(fx.k, {e, zero, y, s1})), as<Phi>(fx.k, ValueId(s)).slot});
  fx.f.ret(x, s);
  fx.done();
  fx.at(n, 5);
  fx.at(i, 6);
  fx.at(s, 7);
  fx.at(s1, 7);
  fx.at(i1, 6);
  fx.at(c, G_L_FOLDED);
  fx.a.saved_regs = {5, 6, 7};
  // The test appears twice, once on entry at Lb1 and once at the foot of the body, so an iteration
  // takes one branch. The padding for the 64-byte alignment sits behind a jump and is not
  // executed.
  EXPECT_EQ(fx.text(),
            "K_f:\n_ENTER 3\n_STLS rbx, 0, 3\n_STLS r12, 1, 3\n_STLS r13, 2, 3\n_MOV rbx, rdi\nLb0:\n"
            "_LI r12, 0\n_LI r13, 0\nLb1:\n_BLT r12, rbx, Lb2\n_JMP Lb3\n.p2align 6\nLb2:\n"
            "_ADD3 r13, r13, r12\n_ADDI3 r12, r12, 1\n_BLT r12, rbx, Lb2\nLb3:\n"
            "_MOV rdi, r13\n_LDLS rbx, 0, 3\n_LDLS r12, 1, 3\n_LDLS r13, 2, 3\n_LEAVE\n");
}

TEST(IselFunction, LoopWhoseHeaderLoads) {
  FnFx fx;
  int32_t e = fx.f.block(), h = fx.f.block(), y = fx.f.block(), x = fx.f.block();
  int32_t n = fx.f.param(e, 0), zero = fx.f.c(e, 0);
  fx.f.jmp(e, h);
  int32_t i = fx.f.phi(h, {e, zero});
  // The load keeps the header from being copied, so the body jumps back to Lb1 and the alignment
  // goes to Lb1 instead of the body.
  int32_t l = fx.f.op(h, G_K_LOAD, n, 0, 8);
  int32_t c = fx.f.bin(h, 127, i, l);
  fx.f.br(h, c, y, x);
  int32_t i1 = fx.f.bin(y, 121, i, fx.f.c(y, 1));
  fx.f.jmp(y, h);
  put(fx.k, ValueId(i), Phi{PoolList(kir_list(fx.k, {e, zero, y, i1})), as<Phi>(fx.k, ValueId(i)).slot});
  fx.f.ret(x, i);
  fx.done();
  fx.at(n, 0);
  fx.at(i, 1);
  fx.at(i1, 1);
  fx.at(l, 2);
  fx.at(c, G_L_FOLDED);
  EXPECT_EQ(fx.text(),
            "K_f:\n_ENTER 0\nLb0:\n_LI rsi, 0\n_JMP Lb1\n.p2align 6\nLb1:\n_LD rdx, rdi, 0\n"
            "_BGE rsi, rdx, Lb3\nLb2:\n_ADDI3 rsi, rsi, 1\n_JMP Lb1\nLb3:\n_MOV rdi, rsi\n"
            "_LEAVE\n");
}

TEST(IselFunction, FailureReturnLastAndValueBranches) {
  FnFx fx;
  int32_t e = fx.f.block(), bad = fx.f.block(), ok = fx.f.block(), zr = fx.f.block();
  int32_t p = fx.f.param(e, 0);
  fx.f.br(e, p, bad, ok);
  // The second word of the pair is the failure id. A constant 3 marks a failure return, which is
  // laid out after the ordinary path; the return in zr has 0 there and stays in line.
  fx.f.ret(bad, fx.f.op(bad, G_K_PAIR, fx.f.c(bad, 0), fx.f.c(bad, 3)));
  fx.f.br(ok, p, zr, zr);  // a br on a value with both edges to one block
  fx.f.ret(zr, fx.f.op(zr, G_K_PAIR, p, fx.f.c(zr, 0)));
  fx.done();
  // With p in a slot, each branch has to load it into r9 again.
  fx.at(p, slot(0));
  fx.a.slot_count = 1;
  EXPECT_EQ(fx.text(),
            "K_f:\n_ENTER 1\n_STL rdi, 0\nLb0:\n_LDL r9, 0\n_BNZ r9, Lb1\nLb2:\n"
            "_LDL r9, 0\n_BZ r9, Lb3\nLb3:\n_LDL rdi, 0\n_LI rsi, 0\n_LEAVE\nLb1:\n"
            "_LI rdi, 0\n_LI rsi, 3\n_LEAVE\n");
}

// A byte load folded into its block's branch: tested in memory at a
// register index, a constant index or a plain displacement.
TEST(IselFunction, BranchOnAByteInMemory) {
  struct Case {
    int form;  // 0 base + index, 1 base + constant index 3, 2 base + 16
    const char* want;
  };
  for (Case c : {Case{0, "Lb0:\n_BZBX rbx, r12, Lb2\nLb1:\n"}, Case{1, "Lb0:\n_BZB rbx, 3, Lb2\nLb1:\n"},
                 Case{2, "Lb0:\n_BZB rbx, 16, Lb2\nLb1:\n"}}) {
    FnFx fx;
    int32_t e = fx.f.block(), a = fx.f.block(), b = fx.f.block();
    int32_t p = fx.f.param(e, 0), i = fx.f.param(e, 1);
    int32_t addr = c.form == 2 ? p : fx.f.op(e, G_K_ELEMADDR, p, c.form == 0 ? i : fx.f.c(e, 3), 1);
    int32_t l = fx.f.op(e, G_K_LOAD, addr, c.form == 2 ? 16 : 0, 1);
    // a is the next block, so the branch is inverted: a zero byte jumps to Lb2 and any other value
    // falls through.
    fx.f.br(e, l, a, b);
    fx.f.ret(a, i);
    fx.f.ret(b, p);
    fx.done();
    fx.at(p, 5);
    fx.at(i, 6);
    // In form 2 the address is p itself, which must keep its register; folding it would leave the
    // load without a base.
    if (addr != p) fx.at(addr, G_L_FOLDED);
    fx.at(l, G_L_FOLDED);
    fx.a.saved_regs = {5, 6};
    std::string t = fx.text();
    EXPECT_NE(t.find(c.want), std::string::npos) << t;
    // The byte is tested in memory, so a separate byte load would mean the folding was lost.
    EXPECT_EQ(t.find("_LDB"), std::string::npos) << t;
  }
}

TEST(IselFunction, PhiOnCriticalEdge) {
  FnFx fx;
  int32_t e = fx.f.block(), a = fx.f.block(), j = fx.f.block();
  int32_t p = fx.f.param(e, 0);
  // e has two successors and j two predecessors, so a move for the phi would have no block of its
  // own on the edge from e to j. The edge is refused even here, where p and m share a register and
  // no move is needed.
  fx.f.br(e, p, a, j);
  fx.f.jmp(a, j);
  int32_t m = fx.f.phi(j, {e, p, a, p});
  fx.f.ret(j, m);
  fx.done();
  fx.at(p, 0);
  fx.at(m, 0);
  try {
    fx.text();
    ADD_FAILURE() << "accepted";
  } catch (const Diagnostic& d) {
    EXPECT_EQ(d.code, "E0099");
    EXPECT_EQ(d.message, "internal error: phi on a critical edge");
  }
}

TEST(IselFunction, NoJumpPastBlocksThatWriteNothing) {
  // Two empty arms meet at a phi whose value stays in place on both, and
  // one arm needs a move (a constant) for it: a block that writes nothing
  // is run through, one that moves is jumped past.
  for (bool moves : {false, true}) {
    FnFx fx;
    int32_t e = fx.f.block(), a = fx.f.block(), b = fx.f.block(), j = fx.f.block();
    int32_t p = fx.f.param(e, 0), q = fx.f.param(e, 1);
    int32_t t = fx.f.bin(e, 127, p, q);
    fx.f.br(e, t, a, b);
    fx.f.jmp(a, j);
    fx.f.jmp(b, j);
    int32_t k7 = fx.f.c(e, 7);
    int32_t m = fx.f.phi(j, {a, p, b, moves ? k7 : p});
    fx.f.ret(j, m);
    fx.done();
    fx.at(p, 0);
    fx.at(q, 1);
    fx.at(t, G_L_FOLDED);
    fx.at(m, 0);
    fx.a.saved_regs = {5};
    // When b moves, falling through from Lb1 would overwrite p in rdi with 7, so that arm needs
    // its jump.
    std::string b_part = moves ? "Lb2:\n_LI rdi, 7\nLb3:\n" : "Lb2:\nLb3:\n";
    EXPECT_EQ(fx.text(), std::string("K_f:\n_ENTER 1\n_STLS rbx, 0, 1\nLb0:\n_BGE rdi, rsi, Lb2\n"
                                     "Lb1:\n") +
                             (moves ? "_JMP Lb3\n" : "") + b_part + "_LDLS rbx, 0, 1\n_LEAVE\n");
  }
}

TEST(IselFunction, GuardBeforeEnter) {
  FnFx fx;
  int32_t e = fx.f.block(), a = fx.f.block(), b = fx.f.block();
  int32_t n = fx.f.param(e, 0);
  int32_t t = fx.f.bin(e, 127, n, fx.f.c(e, 2));
  fx.f.br(e, t, a, b);
  fx.f.ret(a, n);
  int32_t r = fx.f.call(b, 4, {n});
  fx.f.ret(b, r);
  fx.done();
  fx.at(n, 0);
  fx.at(t, G_L_FOLDED);
  fx.at(r, 0);
  // The guard already returned for n < 2, so past the frame the test is not repeated and block a
  // is not written at all.
  EXPECT_EQ(fx.text(),
            "K_f:\n_BGEI rdi, 2, Lpro0\n_RET\nLpro0:\n_ENTER 0\nLb0:\nLb2:\n_CALL K_f4\n"
            "_LEAVE\n");
}

TEST(IselFunction, TrapStubsWithLineMarks) {
  FnFx fx;
  int32_t e = fx.f.block();
  fx.k.cur_line = 7;
  int32_t p = fx.f.param(e, 0), q = fx.f.param(e, 1);
  fx.f.op(e, G_K_CHKIDX, p, q);
  fx.f.op(e, G_K_CHKIDX, q, p);
  // The first two checks share a line and one mark, but each keeps its own stub.
  fx.k.cur_line = 9;
  fx.f.op(e, G_K_CHKDIV, q);
  fx.f.ret(e, p);
  fx.done();
  fx.at(p, 0);
  fx.at(q, 1);
  // The stubs follow the return, out of the normal path. Their marks are written again, Lln2 for
  // the two bounds stubs and Lln3 for the division, so that each failing call carries the line of
  // its check and not the last line of the body.
  EXPECT_EQ(fx.text(),
            "K_f:\nLln0:\n_ENTER 0\nLb0:\n_BGEU rdi, rsi, Lk1\n_BGEU rsi, rdi, Lk2\nLln1:\n"
            "_BZ rsi, Lk3\n_LEAVE\nLln2:\nLk1:\n_CALL rt_bounds_fail\nLk2:\n"
            "_CALL rt_bounds_fail\nLln3:\nLk3:\n_CALL rt_div_zero\n");
}

}  // namespace
}  // namespace kvc
