// Selection of single instructions: what writes nothing, the simple
// opcodes, the checks with their stubs, overflow-check fusion, casts and
// element addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "isel_testing.h"

namespace kvc {
namespace {

using testing::IselFx;
using testing::slot;

// x is parameter 0 in rbx, y parameter 1 in rcx; the built instructions
// are selected in order, and the result (the last one) goes to r12 unless
// the case placed it.
struct InstCase {
  const char* name;
  // A case may place values itself with at(); the loop at the end of the test respects that.
  std::function<void(IselFx&, int32_t x, int32_t y)> build;
  const char* want;
  // There is one entry for each stub label, in label order: {2, 1, 0} belongs to Lk1, Lk2 and Lk3.
  // Two branches to the same label count once.
  std::vector<int64_t> kinds = {};  // the trap kinds requested
};

// Packs the operation, the width in bytes and the signedness into one number: for 121, 8 and true
// it is 3872 + 16 + 1 = 3889. The width must stay below 16 or it would run into the operation.
constexpr int64_t ovf_code_of(int64_t op, int64_t bytes, bool sgn) {
  return op * 32 + bytes * 2 + (sgn ? 1 : 0);
}

TEST(IselInst, Table) {
  using F = IselFx;
  const int64_t add8 = ovf_code_of(121, 8, true);
  const InstCase cases[] = {
      {"const 4095", [](F& f, int32_t, int32_t) { f.f.c(f.b0, 4095); f.f.c(f.b0, -4095); }, ""},
      {"const 4096 in a slot",
       [](F& f, int32_t, int32_t) { f.at(f.f.c(f.b0, 4096), slot(2)); },
       "_LI r10, 4096\n_STL r10, 2\n"},
      {"neg with no place", [](F& f, int32_t x, int32_t) { f.at(f.f.op(f.b0, G_K_NEG, x), G_L_NONE); },
       "_MOV r10, rbx\n_NEG r10\n"},
      {"fused add",
       [=](F& f, int32_t x, int32_t y) {
         // The check and the add that follows it on the same operands become one line, which
         // writes the result and branches on overflow.
         f.f.op(f.b0, G_K_CHKOVF, add8, x, y);
         f.f.bin(f.b0, 121, x, y);
       },
       "_ADDO3 r12, rbx, rcx, Lk1\n", {2}},
      {"fused add, operands exchanged",
       [=](F& f, int32_t x, int32_t y) {
         // Addition gives the same sum either way round, so the pair still fuses, and the line
         // takes the operand order of the add.
         f.f.op(f.b0, G_K_CHKOVF, add8, x, y);
         f.f.bin(f.b0, 121, y, x);
       },
       "_ADDO3 r12, rcx, rbx, Lk1\n", {2}},
      {"fused add of a constant",
       [=](F& f, int32_t x, int32_t) {
         // The constant is built first so that nothing stands between the check and the add.
         int32_t k = f.f.c(f.b0, 7);
         f.f.op(f.b0, G_K_CHKOVF, add8, x, k);
         f.f.bin(f.b0, 121, x, k);
       },
       "_MOV r12, rbx\n_ADDOI r12, 7, Lk1\n", {2}},
      {"subtraction exchanged: not fused",
       [=](F& f, int32_t x, int32_t y) {
         // Whether x - y overflows says nothing about y - x, so the check works in the scratch r10
         // and the subtraction is written separately.
         f.f.op(f.b0, G_K_CHKOVF, ovf_code_of(122, 8, true), x, y);
         f.f.bin(f.b0, 122, y, x);
       },
       "_MOV r10, rbx\n_SUBO r10, rcx, Lk1\n_SUB3 r12, rcx, rbx\n", {2}},
      {"4-byte check: not fused",
       [=](F& f, int32_t x, int32_t y) {
         // The sum is formed in r10 at full width and then tested for fitting 32 bits; the 8-byte
         // add is still needed for the result.
         f.f.op(f.b0, G_K_CHKOVF, ovf_code_of(121, 4, true), x, y);
         f.f.bin(f.b0, 121, x, y);
       },
       "_MOV r10, rbx\n_ADD r10, rcx\n_BNFIT32S r10, Lk1\n_ADD3 r12, rbx, rcx\n", {2}},
      {"unsigned check: not fused",
       [=](F& f, int32_t x, int32_t y) {
         f.f.op(f.b0, G_K_CHKOVF, ovf_code_of(121, 8, false), x, y);
         f.f.bin(f.b0, 121, x, y);
       },
       "_MOV r10, rbx\n_ADDUO r10, rcx, Lk1\n_ADD3 r12, rbx, rcx\n", {2}},
      {"next instruction folded: not fused",
       [=](F& f, int32_t x, int32_t y) {
         f.f.op(f.b0, G_K_CHKOVF, add8, x, y);
         // A folded add has no register to receive a fused result, so the check stands alone and
         // its sum in r10 is dropped.
         f.at(f.f.bin(f.b0, 121, x, y), G_L_FOLDED);
         f.f.op(f.b0, G_K_NOP);
       },
       "_MOV r10, rbx\n_ADDO r10, rcx, Lk1\n", {2}},
      {"check last in its block",
       [=](F& f, int32_t x, int32_t y) { f.f.op(f.b0, G_K_CHKOVF, add8, x, y); },
       "_MOV r10, rbx\n_ADDO r10, rcx, Lk1\n", {2}},
      {"fused negation",
       [=](F& f, int32_t, int32_t y) {
         // Negation is checked as 0 - y, which matches the negation that follows, so the two fuse
         // as an add does.
         int32_t z = f.f.c(f.b0, 0);
         f.f.op(f.b0, G_K_CHKOVF, ovf_code_of(122, 8, true), z, y);
         f.f.op(f.b0, G_K_NEG, y);
       },
       "_MOV r12, rcx\n_NEGO r12, Lk1\n", {2}},
      {"stubs of trapnz, chkdiv, chkidx; maskidx none",
       [](F& f, int32_t x, int32_t y) {
         // Five instructions request only three stubs: masking an index has no failure path, and
         // its last operand chooses between the two mask forms.
         f.f.op(f.b0, G_K_TRAPNZ, x);
         f.f.op(f.b0, G_K_CHKDIV, y);
         f.f.op(f.b0, G_K_CHKIDX, x, y);
         f.f.op(f.b0, G_K_MASKIDX, x, y, 1);
         f.f.op(f.b0, G_K_MASKIDX, x, y, 0);
       },
       "_BNZ rbx, Lk1\n_BZ rcx, Lk2\n_BGEU rbx, rcx, Lk3\n_MASKIDXS r12, rbx, rcx\n"
       "_MASKIDX r12, rbx, rcx\n",
       {2, 1, 0}},
      {"ext", [](F& f, int32_t x, int32_t) {
         f.at(f.f.op(f.b0, G_K_EXT, x, 4, 0), 6);
         f.f.op(f.b0, G_K_EXT, x, 1, 1);
       },
       "_MOV r12, rbx\n_ZEXTW r12\n_MOV r12, rbx\n_SEXTB r12\n"},
      {"char check", [](F& f, int32_t x, int32_t) { f.f.op(f.b0, G_K_CHKCAST, x, 0, 0); },
       "_BGEUI rbx, 1114112, Lk1\n_SUBI3 r10, rbx, 55296\n_BLTUI r10, 2048, Lk1\n", {3}},
      {"char check of a narrow source",
       [](F& f, int32_t x, int32_t) { f.f.op(f.b0, G_K_CHKCAST, x, 0, 1); },
       "_SUBI3 r10, rbx, 55296\n_BLTUI r10, 2048, Lk1\n", {3}},
      {"range checks", [](F& f, int32_t x, int32_t) {
         // The last operand selects the trap kind and leaves the test alone: 2, 3, 4 and 0 give
         // kinds 5, 6, 7 and 4, all with the bound 9.
         for (int c : {2, 3, 4, 0}) f.f.op(f.b0, G_K_CHKCAST, x, 9, c);
       },
       "_BGEUI rbx, 9, Lk1\n_BGEUI rbx, 9, Lk2\n_BGEUI rbx, 9, Lk3\n_BGEUI rbx, 9, Lk4\n",
       {5, 6, 7, 4}},
      {"elemaddr, constant index", [](F& f, int32_t x, int32_t) {
         // The constant index is scaled during selection, 3 * 8 = 24, so no multiply or shift is
         // written.
         f.f.op(f.b0, G_K_ELEMADDR, x, f.f.c(f.b0, 3), 8);
       },
       "_MOV r12, rbx\n_ADDI r12, 24\n"},
      {"elemaddr, scale 8", [](F& f, int32_t x, int32_t y) { f.f.op(f.b0, G_K_ELEMADDR, x, y, 8); },
       "_ADDSLL r12, rbx, rcx, 3\n"},
      {"elemaddr, scale 1", [](F& f, int32_t x, int32_t y) { f.f.op(f.b0, G_K_ELEMADDR, x, y, 1); },
       "_MOV r12, rcx\n_ADD r12, rbx\n"},
      {"elemaddr, scale 12", [](F& f, int32_t x, int32_t y) { f.f.op(f.b0, G_K_ELEMADDR, x, y, 12); },
       "_MOV r12, rcx\n_MULI r12, 12\n_ADD r12, rbx\n"},
      {"elemaddr into the base's register",
       [](F& f, int32_t x, int32_t y) { f.at(f.f.op(f.b0, G_K_ELEMADDR, x, y, 12), 5); },
       "_MOV r10, rcx\n_MULI r10, 12\n_ADD rbx, r10\n"},
      {"fnaddr", [](F& f, int32_t, int32_t) {
         f.f.op(f.b0, G_K_FNADDR, 4, 1);
         f.f.op(f.b0, G_K_FNADDR, 4, 0);
       },
       "_LA r12, F_f4\n_LA r12, K_f4\n"},
      {"stores of constants", [](F& f, int32_t, int32_t) {
         // A small constant has no register of its own, so a store first loads it into r10.
         f.f.op(f.b0, G_K_SETLOCAL, 2, f.f.c(f.b0, 5));
         f.f.op(f.b0, G_K_SETGLOBAL, 3, f.f.c(f.b0, 5));
       },
       "_LI r10, 5\n_STL r10, 2\n_LI r10, 5\n_STG r10, G_g3\n"},
      {"names and addresses", [](F& f, int32_t x, int32_t) {
         f.f.op(f.b0, G_K_LOCAL, 1);
         f.f.op(f.b0, G_K_SLOTADDR, 1);
         f.f.op(f.b0, G_K_GLOBAL, 3);
         f.f.op(f.b0, G_K_GLOBALADDR, 3);
         f.f.op(f.b0, G_K_STR, 2);
         f.f.op(f.b0, G_K_RTSYM, 0);
         f.f.op(f.b0, G_K_ARENAADDR, 1);
         // A float literal takes two lines: r12 receives its address and is then overwritten by
         // the value loaded from there.
         f.f.op(f.b0, G_K_FLIT, 6);
         f.f.op(f.b0, G_K_HLOAD, x, 16);
       },
       "_LDL r12, 1\n_LEAL r12, 1\n_LDG r12, G_g3\n_LA r12, G_g3\n_LA r12, Ls2\n"
       "_LA r12, rt_alloc\n_LA r12, La1\n_LA r12, Lf6\n_LD r12, r12, 0\n_LD r12, rbx, 16\n"},
      {"unary", [](F& f, int32_t x, int32_t) {
         // The operand is copied to r12 before it is changed, so x stays intact in rbx for later
         // uses.
         f.f.op(f.b0, G_K_NOT, x);
         f.f.op(f.b0, G_K_SETNZ, x);
         f.f.op(f.b0, G_K_CVT, G_CV_I2F, x);
       },
       "_MOV r12, rbx\n_NOT r12\n_MOV r12, rbx\n_SETNZ r12\n_MOV r12, rbx\n_I2F r12, r12\n"},
      {"overflow test", [](F& f, int32_t x, int32_t y) {
         f.f.op(f.b0, G_K_OVF, ovf_code_of(123, 8, true), x, y);
         // With operation 0 nothing is computed and x itself is tested for fitting 16 unsigned
         // bits; the second operand is still loaded, into r9.
         f.f.op(f.b0, G_K_OVF, ovf_code_of(0, 2, false), x, f.f.c(f.b0, 0));
       },
       "_MOV r10, rbx\n_OVFMUL r10, rcx\n_MOV r12, r10\n_LI r9, 0\n_MOV r10, rbx\n"
       "_NFIT16U r10\n_MOV r12, r10\n"},
      {"no code", [](F& f, int32_t x, int32_t y) {
         f.f.op(f.b0, G_K_NOP);
         f.f.op(f.b0, G_K_PAIR, x, y);
         f.f.op(f.b0, G_K_COPY, x);
       },
       ""},
  };
  for (const InstCase& c : cases) {
    IselFx fx;
    int32_t x = fx.f.param(fx.b0, 0), y = fx.f.param(fx.b0, 1);
    fx.at(x, 5);
    fx.at(y, 3);
    // The parameters lie before this mark, so they are neither placed again nor selected.
    int32_t from = kir_size(fx.k);
    c.build(fx, x, y);
    fx.fix();
    // Every value still without a place gets r12, except those a case left nowhere on purpose;
    // without the check on placed, the case of a negation with no place would be lost.
    for (int32_t v = from; v < kir_size(fx.k); v++)
      if (fx.a.locs[v - fx.a.first] == G_L_NONE &&
          std::find(fx.placed.begin(), fx.placed.end(), v) == fx.placed.end())
        fx.at(v, 6);
    // Selection visits every value in order, the second half of a fused pair included, so that
    // half must recognise that its line is already written.
    for (int32_t v = from; v < kir_size(fx.k); v++) fx.inst(v);
    EXPECT_EQ(fx.text(), c.want) << c.name;
    // Comparing the kinds as well catches a check that branches correctly but asks for the wrong
    // trap, which the text alone would not show.
    EXPECT_EQ(fx.st.trap_kinds, c.kinds) << c.name;
  }
}

}  // namespace
}  // namespace kvc
