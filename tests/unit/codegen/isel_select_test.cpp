// Selects: conditional moves on a value, compare-and-move with a folded
// comparison, conditional increments, and the branch forms they fall back to.
#include <gtest/gtest.h>

#include "isel_testing.h"

namespace kvc {
namespace {

using testing::IselFx;
using testing::slot;

constexpr int64_t K5 = -50;   // the operand is the constant 5
constexpr int64_t K3 = -30;   // the operand is the constant 3
constexpr int64_t K10 = -60;  // the operand is the constant 10

struct SelFx : IselFx {
  // A parameter placed at loc, or a small constant for the K codes.
  int32_t val(int64_t loc, int64_t idx) {
    if (loc == K5) return f.c(b0, 5);
    if (loc == K3) return f.c(b0, 3);
    if (loc == K10) return f.c(b0, 10);
    int32_t p = f.param(b0, idx);
    at(p, loc);
    return p;
  }
};

TEST(IselSelect, OnAValue) {
  struct Case {
    int64_t c, x, y, v;
    const char* want;
  };
  const Case cases[] = {
      {5, 6, 7, 6, "_CMOVZ r12, rbx, r13\n"},
      {5, 6, 7, 8, "_MOV r14, r13\n_CMOVNZ r14, rbx, r12\n"},
      {5, 6, 7, 5, "_MOV r10, r13\n_CMOVNZ r10, rbx, r12\n_MOV rbx, r10\n"},
      {5, slot(1), slot(2), slot(0), "_LDL r9, 1\n_LDL r10, 2\n_CMOVNZ r10, rbx, r9\n_STL r10, 0\n"},
      {slot(3), slot(1), slot(2), slot(0),
       "_LDL r9, 3\n_LDL r10, 2\n_BZ r9, Lk1\n_LDL r10, 1\nLk1:\n_STL r10, 0\n"},
      {5, 6, slot(2), 6, "_LDL r9, 2\n_CMOVZ r12, rbx, r9\n"},
      {5, 6, K5, 8, "_LI r14, 5\n_CMOVNZ r14, rbx, r12\n"},
  };
  for (const Case& c : cases) {
    SelFx fx;
    int32_t cv = fx.val(c.c, 0), x = fx.val(c.x, 1), y = fx.val(c.y, 2);
    int32_t v = fx.f.op(fx.b0, G_K_SELECT, cv, x, y);
    fx.at(v, c.v);
    fx.inst(v);
    EXPECT_EQ(fx.text(), c.want) << c.c << " " << c.v;
  }
}

TEST(IselSelect, FoldedComparison) {
  struct Case {
    int64_t op, l, r, x, y, v;
    bool x_is_l;  // the true value is the comparison's left operand
    const char* want;
  };
  const Case cases[] = {
      // 5 < a is compared as a > 5.
      {127, K5, 5, 6, 7, 8, false, "_MOV r14, r13\n_CMOVGTI r14, rbx, 5, r12\n"},
      {127, K3, K5, 6, 7, 8, false, "_LI r9, 3\n_MOV r14, r13\n_CMOVLTI r14, r9, 5, r12\n"},
      // select(a < 10, a, b)
      {127, 5, K10, 0, 7, 8, true, "_MOV r14, r13\n_CMOVLTI r14, rbx, 10, rbx\n"},
      // The result in the true value's register: negated, the false value moved.
      {127, 5, 3, 6, 7, 6, false, "_CMOVGE r12, rbx, rcx, r13\n"},
      // The result in the left operand's register: computed in r9.
      {127, 5, 3, 6, 7, 5, false, "_MOV r9, r13\n_CMOVLT r9, rbx, rcx, r12\n_MOV rbx, r9\n"},
      // Everything in slots: the branch form.
      {127, slot(0), slot(1), slot(2), slot(3), slot(4), false,
       "_LDL r9, 0\n_LDL r10, 1\n_BGE r9, r10, Lk1\n_LDL r10, 2\n_JMP Lk2\nLk1:\n"
       "_LDL r10, 3\nLk2:\n_STL r10, 4\n"},
      // A result in a slot with register operands: computed in r10 and stored.
      {201, 5, 3, 6, 7, slot(0), false, "_MOV r10, r13\n_CMOVLTU r10, rbx, rcx, r12\n_STL r10, 0\n"},
  };
  for (const Case& c : cases) {
    SelFx fx;
    int32_t l = fx.val(c.l, 0), r = fx.val(c.r, 1);
    int32_t x = c.x_is_l ? l : fx.val(c.x, 2), y = fx.val(c.y, 3);
    int32_t t = fx.f.bin(fx.b0, c.op, l, r);
    int32_t v = fx.f.op(fx.b0, G_K_SELECT, t, x, y);
    fx.at(t, G_L_FOLDED);
    fx.at(v, c.v);
    fx.inst(t);
    fx.inst(v);
    EXPECT_EQ(fx.text(), c.want) << c.op << " " << c.v;
  }
}

TEST(IselSelect, ConditionalIncrement) {
  struct Case {
    bool inc_true;  // select(a < b, z + 1, z) instead of select(a < b, z, z + 1)
    int64_t a, b, z, v;
    const char* want;
  };
  const Case cases[] = {
      {false, 5, 3, 6, 7, "_CSINCLT r13, rbx, rcx, r12, r12\n"},
      {true, 5, 3, 6, 7, "_CSINCGE r13, rbx, rcx, r12, r12\n"},
      {false, 5, K10, 6, 5, "_CSINCLTI r9, rbx, 10, r12, r12\n_MOV rbx, r9\n"},
      {false, slot(0), slot(1), slot(2), slot(3),
       "_LDL r9, 0\n_LDL r10, 1\n_BGE r9, r10, Lk1\n_LDL r10, 2\n_JMP Lk2\nLk1:\n"
       "_LDL r10, 2\n_ADDI r10, 1\nLk2:\n_STL r10, 3\n"},
      {false, 5, 3, slot(2), 7, "_LDL r9, 2\n_LDL r10, 2\n_CSINCLT r13, rbx, rcx, r9, r10\n"},
  };
  for (const Case& c : cases) {
    SelFx fx;
    int32_t a = fx.val(c.a, 0), b = fx.val(c.b, 1), z = fx.val(c.z, 2);
    int32_t one = fx.f.c(fx.b0, 1);
    int32_t t = fx.f.bin(fx.b0, 127, a, b);
    int32_t inc = fx.f.bin(fx.b0, 121, z, one);
    int32_t v = c.inc_true ? fx.f.op(fx.b0, G_K_SELECT, t, inc, z)
                           : fx.f.op(fx.b0, G_K_SELECT, t, z, inc);
    fx.at(t, G_L_FOLDED);
    fx.at(inc, G_L_FOLDED);
    fx.at(v, c.v);
    fx.inst(t);
    fx.inst(inc);
    fx.inst(v);
    EXPECT_EQ(fx.text(), c.want) << c.inc_true << " " << c.v;
  }
}

// A zero extension right after the label of a branch form stays a line of
// its own: other paths reach the label too.
TEST(IselSelect, NoMergeAcrossItsLabel) {
  SelFx fx;
  int32_t a = fx.val(slot(0), 0), b = fx.val(slot(1), 1), z = fx.val(slot(2), 2);
  int32_t t = fx.f.bin(fx.b0, 127, a, b);
  int32_t inc = fx.f.bin(fx.b0, 121, z, fx.f.c(fx.b0, 1));
  int32_t v = fx.f.op(fx.b0, G_K_SELECT, t, z, inc);
  int32_t w = fx.f.op(fx.b0, G_K_EXT, v, 4, 0);
  fx.at(t, G_L_FOLDED);
  fx.at(inc, G_L_FOLDED);
  fx.at(v, 5);
  fx.at(w, 5);
  fx.inst(v);
  fx.inst(w);
  EXPECT_EQ(fx.text(),
            "_LDL r9, 0\n_LDL r10, 1\n_BGE r9, r10, Lk1\n_LDL rbx, 2\n_JMP Lk2\nLk1:\n"
            "_LDL rbx, 2\n_ADDI rbx, 1\nLk2:\n_ZEXTW rbx\n");
}

}  // namespace
}  // namespace kvc
