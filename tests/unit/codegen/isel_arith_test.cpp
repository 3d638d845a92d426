// Selection of binary operations: immediates, strength reduction, the
// register forms, and the fused overflow checks.
#include <gtest/gtest.h>

#include "codegen/regalloc.h"
#include "isel_testing.h"

namespace kvc {
namespace {

using testing::IselFx;
using testing::slot;

constexpr int64_t kReg = -100;  // the right operand is a parameter, not a constant

struct BinCase {
  int64_t op;
  int64_t xloc;
  int64_t yval;  // the constant, or kReg
  int64_t yloc;  // the right operand's Location when it is not a small constant
  int64_t vloc;
  const char* want;
};

std::string run_bin(const BinCase& c, bool checked = false, bool free_rdx = false) {
  IselFx fx;
  fx.a.divisions_free_rdx = free_rdx;
  int32_t x = fx.f.param(fx.b0, 0);
  int32_t y = c.yval == kReg ? fx.f.param(fx.b0, 1) : fx.f.c(fx.b0, c.yval);
  int32_t v = fx.f.bin(fx.b0, c.op, x, y);
  fx.at(x, c.xloc);
  if (c.yval == kReg || !imm_small(c.yval)) fx.at(y, c.yloc);
  fx.at(v, c.vloc);
  Sel s = fx.sel();
  if (checked)
    emit_bin_checked(s, ValueId(v), "Lk1");
  else
    emit_bin_ra(s, ValueId(v));
  return fx.text();
}

TEST(IselArith, Table) {
  const BinCase cases[] = {
      {123, 5, 1, 0, 6, "_SHLI3 r12, rbx, 0\n"},
      {123, 5, 0, 0, 6, "_MULI3 r12, rbx, 0\n"},
      {123, 5, -4, 0, 6, "_MULI3 r12, rbx, -4\n"},
      {123, 5, 8, 0, 6, "_SHLI3 r12, rbx, 3\n"},
      {123, 5, 6, 0, 6, "_MULI3 r12, rbx, 6\n"},
      {123, 5, 4096, 3, 6, "_MUL3 r12, rbx, rcx\n"},
      {123, 5, 9, 0, 6, "_MOV r12, rbx\n_ADDSHL r12, r12, 3\n"},
      {123, 5, 3, 0, 5, "_ADDSHL rbx, rbx, 1\n"},
      {124, 5, 4096, slot(0), 6,
       "_MOV r12, rbx\n_SARI r12, 63\n_SHRI r12, 52\n_ADD r12, rbx\n_SARI r12, 12\n"},
      {124, 5, 2, 0, 6, "_MOV r12, rbx\n_SHRI r12, 63\n_ADD r12, rbx\n_SARI r12, 1\n"},
      {124, 5, 8, 0, 5,
       "_MOV r9, rbx\n_SARI r9, 63\n_SHRI r9, 61\n_ADD r9, rbx\n_SARI r9, 3\n_MOV rbx, r9\n"},
      {125, 5, 8, 0, 6,
       "_MOV r9, rbx\n_SARI r9, 63\n_SHRI r9, 61\n_ADD r9, rbx\n_ANDI r9, -8\n_MOV r12, rbx\n"
       "_SUB r12, r9\n"},
      {205, 5, 1, 0, 6, "_LI r9, 1\n_MOV r12, rbx\n_DIVU r12, r9\n"},
      {124, 5, 1, 0, 6, "_LI r9, 1\n_MOV r12, rbx\n_DIV r12, r9\n"},
      {205, 5, 16, 0, 6, "_MOV r12, rbx\n_SHRI r12, 4\n"},
      {206, 5, 4096, 3, 6, "_MOV r12, rbx\n_ANDI r12, 4095\n"},
      {112, 5, 64, 0, 6, "_LI r9, 64\n_MOV r12, rbx\n_SHL r12, r9\n"},
      {113, 5, -1, 0, 6, "_LI r9, -1\n_MOV r12, rbx\n_SAR r12, r9\n"},
      {200, 5, 63, 0, 6, "_SHRI3 r12, rbx, 63\n"},
      {121, 5, 0, 0, 5, ""},
      {130, 5, 0, 0, 5, ""},
      {121, 5, 0, 0, 6, "_MOV r12, rbx\n"},
      {122, 5, 0, 0, 5, ""},
      {126, slot(1), -8, 0, 6, "_LDL r12, 1\n_ANDI3 r12, r12, -8\n"},
      {124, 5, kReg, 3, 3, "_MOV r9, rbx\n_DIV r9, rcx\n_MOV rcx, r9\n"},
      {106, 5, kReg, 3, 3, "_SETEQ rcx, rbx\n"},
      {127, 5, 100, 0, 6, "_MOV r12, rbx\n_SETLTI r12, 100\n"},
      {127, 5, 5000, 3, 6, "_MOV r12, rbx\n_SETLT r12, rcx\n"},
      {127, 5, 5000, slot(1), 6, "_LDL r9, 1\n_MOV r12, rbx\n_SETLT r12, r9\n"},
      {121, 5, kReg, 6, slot(2), "_ADD3 r10, rbx, r12\n_STL r10, 2\n"},
      {122, slot(0), kReg, slot(1), 7, "_LDL r9, 1\n_LDL r10, 0\n_SUB3 r13, r10, r9\n"},
      {210, 5, kReg, 6, 7, "_MOV r13, rbx\n_FADD r13, r12\n"},
      {230, 5, kReg, 6, 7, "_BIC3 r13, rbx, r12\n"},
      // A result in the right operand's register: in place when the operator commutes.
      {121, 5, kReg, 6, 6, "_ADD3 r12, r12, rbx\n"},
      {126, 5, kReg, 6, 6, "_AND3 r12, r12, rbx\n"},
      {122, 5, kReg, 6, 6, "_SUB3 r12, rbx, r12\n"},
  };
  for (const BinCase& c : cases) EXPECT_EQ(run_bin(c), c.want) << c.op << " " << c.yval;
}

// Where the allocation keeps rdx free across divisions, the forms that may
// change it; a division by a power of two takes no division either way.
TEST(IselArith, DivisionsWithRdxFree) {
  const BinCase cases[] = {
      {205, 5, kReg, 3, 6, "_MOV r12, rbx\n_DIVUD r12, rcx\n"},
      {206, 5, kReg, 3, 2, "_MOV rdx, rbx\n_REMUD rdx, rcx\n"},
      {124, 5, kReg, 3, 3, "_MOV r9, rbx\n_DIVD r9, rcx\n_MOV rcx, r9\n"},
      {125, 2, kReg, 2, 2, "_REMD rdx, rdx\n"},
      {205, 5, 8, 0, 6, "_MOV r12, rbx\n_SHRI r12, 3\n"},
      {121, 5, kReg, 6, 7, "_ADD3 r13, rbx, r12\n"},
  };
  for (const BinCase& c : cases) EXPECT_EQ(run_bin(c, false, true), c.want) << c.op;
}

TEST(IselArith, Checked) {
  const BinCase cases[] = {
      {121, 5, 7, 0, 6, "_MOV r12, rbx\n_ADDOI r12, 7, Lk1\n"},
      {122, 5, -7, 0, 5, "_SUBOI rbx, -7, Lk1\n"},
      {123, 5, 7, 0, 6, "_LI r9, 7\n_MULO3 r12, rbx, r9, Lk1\n"},
      {123, 5, 2, 0, 6, "_ADDO3 r12, rbx, rbx, Lk1\n"},
      {123, slot(1), 2, 0, 6, "_LDL r10, 1\n_ADDO3 r12, r10, r10, Lk1\n"},
      {121, 5, kReg, 6, slot(0), "_ADDO3 r10, rbx, r12, Lk1\n_STL r10, 0\n"},
      {121, 5, kReg, 6, 6, "_ADDO3 r12, r12, rbx, Lk1\n"},
      {123, 5, kReg, 6, 6, "_MULO3 r12, r12, rbx, Lk1\n"},
      {122, 5, kReg, 6, 6, "_SUBO3 r12, rbx, r12, Lk1\n"},
  };
  for (const BinCase& c : cases) EXPECT_EQ(run_bin(c, true), c.want) << c.op;
}

// A folded word load is the memory operand of the operation that reads it;
// a reader that cannot take it (the unfused check) loads it into scratch.
TEST(IselArith, FoldedLoads) {
  struct Case {
    int64_t op;
    bool load_left, checked;
    int64_t base_loc, vloc;
    const char* want;
  };
  const Case cases[] = {
      {G_O_PLUS, false, true, 5, 6, "_ADDO3M r12, rcx, rbx, 16, Lk1\n"},
      {G_O_PLUS, true, true, 5, 6, "_ADDO3M r12, rcx, rbx, 16, Lk1\n"},
      {G_O_MINUS, false, true, 5, 3, "_SUBO3M rcx, rcx, rbx, 16, Lk1\n"},
      {G_O_CARET, true, false, 5, 6, "_XOR3M r12, rcx, rbx, 16\n"},
      {G_O_AMP, false, false, slot(2), 5, "_LDL r9, 2\n_AND3M rbx, rcx, r9, 16\n"},
      {G_O_PLUS, false, false, 5, slot(4), "_ADD3M r10, rcx, rbx, 16\n_STL r10, 4\n"},
  };
  for (const Case& c : cases) {
    IselFx fx;
    int32_t p = fx.f.param(fx.b0, 0), x = fx.f.param(fx.b0, 1);
    int32_t l = fx.f.op(fx.b0, G_K_LOAD, p, 16, 8);
    int32_t v = c.load_left ? fx.f.bin(fx.b0, c.op, l, x) : fx.f.bin(fx.b0, c.op, x, l);
    fx.at(p, c.base_loc);
    fx.at(x, 3);
    fx.at(l, G_L_FOLDED);
    fx.at(v, c.vloc);
    Sel s = fx.sel();
    if (c.checked)
      emit_bin_checked(s, ValueId(v), "Lk1");
    else
      emit_bin_ra(s, ValueId(v));
    EXPECT_EQ(fx.text(), c.want) << c.op << " " << c.load_left;
  }
  // The check on its own reads the word into scratch, as any reader would.
  IselFx fx;
  int32_t p = fx.f.param(fx.b0, 0), x = fx.f.param(fx.b0, 1);
  int32_t l = fx.f.op(fx.b0, G_K_LOAD, p, 16, 8);
  int32_t ck = fx.f.op(fx.b0, G_K_CHKOVF, G_O_PLUS * 32 + 17, x, l);
  fx.at(p, 5);
  fx.at(x, 3);
  fx.at(l, G_L_FOLDED);
  fx.inst(ck);
  EXPECT_NE(fx.text().find("_LD r9, rbx, 16\n"), std::string::npos);
}

}  // namespace
}  // namespace kvc
