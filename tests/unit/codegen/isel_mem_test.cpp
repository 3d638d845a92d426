// Selection of loads and stores (plain, constant-index and register-index
// element addresses), atomics, and the pairing of neighbouring accesses.
#include <gtest/gtest.h>

#include "isel_testing.h"

namespace kvc {
namespace {

using testing::IselFx;
using testing::slot;

TEST(IselMem, FoldedAndPlainAccesses) {
  {  // byte load through a scale-1 address with the constant index 5
    IselFx fx;
    int32_t p = fx.f.param(fx.b0, 0), i = fx.f.c(fx.b0, 5);
    int32_t e = fx.f.op(fx.b0, G_K_ELEMADDR, p, i, 1);
    int32_t v = fx.f.op(fx.b0, G_K_LOAD, e, 0, 1);
    fx.at(p, 5);
    fx.at(e, G_L_FOLDED);
    fx.at(v, 6);
    fx.inst(e);
    fx.inst(v);
    EXPECT_EQ(fx.text(), "_LDB r12, rbx, 5\n");
  }
  {  // sign-extending 4-byte load, scale 8, constant index 3, displacement 8
    IselFx fx;
    int32_t p = fx.f.param(fx.b0, 0), i = fx.f.c(fx.b0, 3);
    int32_t e = fx.f.op(fx.b0, G_K_ELEMADDR, p, i, 8);
    int32_t v = fx.f.op(fx.b0, G_K_LOAD, e, 8, -4);
    fx.at(p, 5);
    fx.at(e, G_L_FOLDED);
    fx.at(v, 6);
    fx.inst(v);
    EXPECT_EQ(fx.text(), "_LDW r12, rbx, 32\n_SEXTW r12\n");
  }
  {  // sign-extending byte load, register index
    IselFx fx;
    int32_t p = fx.f.param(fx.b0, 0), i = fx.f.param(fx.b0, 1);
    int32_t e = fx.f.op(fx.b0, G_K_ELEMADDR, p, i, 1);
    int32_t v = fx.f.op(fx.b0, G_K_LOAD, e, 0, -1);
    fx.at(p, 5);
    fx.at(i, 3);
    fx.at(e, G_L_FOLDED);
    fx.at(v, 6);
    fx.inst(v);
    EXPECT_EQ(fx.text(), "_LDBX r12, rbx, rcx\n_SEXTB r12\n");
  }
  {  // two-byte store1 at a plain address
    IselFx fx;
    int32_t p = fx.f.param(fx.b0, 0), x = fx.f.param(fx.b0, 1);
    int32_t v = fx.f.op(fx.b0, G_K_STORE1, p, 16, x);
    fx.k.flags[ValueId(v)] = G_MC_W2;
    fx.at(p, 5);
    fx.at(x, 3);
    fx.inst(v);
    EXPECT_EQ(fx.text(), "_STH rcx, rbx, 16\n");
  }
  for (int scale : {8, 1}) {  // base, index and value all in slots
    IselFx fx;
    int32_t p = fx.f.param(fx.b0, 0), i = fx.f.param(fx.b0, 1), x = fx.f.param(fx.b0, 2);
    int32_t e = fx.f.op(fx.b0, G_K_ELEMADDR, p, i, scale);
    int32_t v = fx.f.op(fx.b0, scale == 8 ? G_K_STORE : G_K_STORE1, e, 0, x);
    fx.at(p, slot(0));
    fx.at(i, slot(1));
    fx.at(x, slot(2));
    fx.at(e, G_L_FOLDED);
    fx.inst(v);
    EXPECT_EQ(fx.text(), scale == 8 ? "_LDL r9, 0\n_LDL r10, 1\n_SHLI r10, 3\n_ADD r9, r10\n"
                                      "_LDL r10, 2\n_ST r10, r9, 0\n"
                                    : "_LDL r9, 0\n_LDL r10, 1\n_ADD r9, r10\n"
                                      "_LDL r10, 2\n_STB r10, r9, 0\n");
  }
  {  // base in a register, index and value in slots
    IselFx fx;
    int32_t p = fx.f.param(fx.b0, 0), i = fx.f.param(fx.b0, 1), x = fx.f.param(fx.b0, 2);
    int32_t e = fx.f.op(fx.b0, G_K_ELEMADDR, p, i, 8);
    int32_t v = fx.f.op(fx.b0, G_K_STORE, e, 0, x);
    fx.at(p, 5);
    fx.at(i, slot(1));
    fx.at(x, slot(2));
    fx.at(e, G_L_FOLDED);
    fx.inst(v);
    EXPECT_EQ(fx.text(), "_LDL r9, 1\n_LDL r10, 2\n_STX r10, rbx, r9\n");
  }
  {  // a load kept in a slot; a store of a constant
    IselFx fx;
    int32_t p = fx.f.param(fx.b0, 0), k = fx.f.c(fx.b0, 9);
    int32_t v = fx.f.op(fx.b0, G_K_LOAD, p, 24, 8);
    int32_t w = fx.f.op(fx.b0, G_K_STORE, p, 0, k);
    fx.at(p, 5);
    fx.at(v, slot(3));
    fx.inst(v);
    fx.inst(w);
    EXPECT_EQ(fx.text(), "_LD r10, rbx, 24\n_STL r10, 3\n_STI 9, rbx, 0\n");
  }
  {  // a constant into an element at a constant index, and into a byte
    IselFx fx;
    int32_t p = fx.f.param(fx.b0, 0), i = fx.f.c(fx.b0, 2), k = fx.f.c(fx.b0, -1);
    int32_t e = fx.f.op(fx.b0, G_K_ELEMADDR, p, i, 16);
    int32_t v = fx.f.op(fx.b0, G_K_STORE, e, 8, k);
    int32_t w = fx.f.op(fx.b0, G_K_STORE1, p, 3, k);
    fx.at(p, 5);
    fx.at(e, G_L_FOLDED);
    fx.inst(v);
    fx.inst(w);
    EXPECT_EQ(fx.text(), "_STI -1, rbx, 40\n_LI r10, -1\n_STB r10, rbx, 3\n");
  }
}

// A constant index outside the small range holds a register or a slot like
// any other index, and the indexed forms address through it.
TEST(IselMem, LargeConstantIndex) {
  struct Case {
    int op;
    int64_t scale, index_loc;
    const char* want;
    bool const_value = false;  // the stored value is the constant `value`
    int64_t value = -7;
  };
  const Case cases[] = {
      {G_K_LOAD, 8, 3, "_LDX r12, rbx, rcx\n"},
      {G_K_LOAD, 8, slot(1), "_LDL r10, 1\n_LDX r12, rbx, r10\n"},
      {G_K_LOAD, 1, 3, "_LDBX r12, rbx, rcx\n"},
      {G_K_STORE, 8, 3, "_STX r13, rbx, rcx\n"},
      {G_K_STORE1, 1, 3, "_STBX r13, rbx, rcx\n"},
      {G_K_STORE, 8, slot(1), "_LDL r9, 1\n_STX r13, rbx, r9\n"},
      {G_K_STORE, 8, 3, "_STXI -7, rbx, rcx\n", true},
      {G_K_STORE1, 1, slot(1), "_LDL r9, 1\n_STBXI 1, rbx, r9\n", true, 1},
  };
  for (const Case& c : cases) {
    IselFx fx;
    int32_t p = fx.f.param(fx.b0, 0), x = fx.f.param(fx.b0, 1), i = fx.f.c(fx.b0, 100000);
    int32_t e = fx.f.op(fx.b0, G_K_ELEMADDR, p, i, c.scale);
    if (c.const_value) x = fx.f.c(fx.b0, c.value);
    int32_t v = fx.f.op(fx.b0, c.op, e, 0, c.op == G_K_LOAD ? c.scale : x);
    fx.at(p, 5);
    fx.at(x, c.const_value ? G_L_CONST : 7);
    fx.at(i, c.index_loc);
    fx.at(e, G_L_FOLDED);
    if (c.op == G_K_LOAD) fx.at(v, 6);
    fx.inst(v);
    EXPECT_EQ(fx.text(), c.want) << c.op << " " << c.scale;
  }
}

TEST(IselMemDeathTest, IndexedFormRefusesDisplacement) {
  IselFx fx;
  int32_t p = fx.f.param(fx.b0, 0), i = fx.f.param(fx.b0, 1);
  int32_t e = fx.f.op(fx.b0, G_K_ELEMADDR, p, i, 8);
  int32_t v = fx.f.op(fx.b0, G_K_LOAD, e, 8, 8);
  fx.at(p, 5);
  fx.at(i, 3);
  fx.at(e, G_L_FOLDED);
  fx.at(v, 6);
  EXPECT_EXIT(fx.inst(v), ::testing::ExitedWithCode(70), "failure: ");
}

TEST(IselMem, Atomics) {
  struct Case {
    int64_t code;
    std::vector<int64_t> locs;  // Locations of the list's values (-2: the constant 5)
    int64_t vloc;
    const char* want;
  };
  const Case cases[] = {
      {1004, {}, 6, "_FENCE 4\n"},
      {181, {5}, 6, "_ALOAD r12, rbx, 8, 1\n"},
      {181, {5}, slot(0), "_ALOAD r10, rbx, 8, 1\n_STL r10, 0\n"},
      {210, {5, 3}, G_L_NONE, "_ASTORE rcx, rbx, 1, 0\n"},
      {543, {5, 3}, 6, "_AADD r12, rbx, rcx, 4, 3\n"},
      {484, {0, 1, G_L_CONST}, 6,
       "_PUSH rbx\n_LI rbx, 5\n_ACAS r12, rdi, rsi, rbx, 8, 4\n_POP rbx\n"},
      {484, {5, 1, G_L_CONST}, 6,
       "_PUSH r13\n_LI r13, 5\n_ACAS r12, rbx, rsi, r13, 8, 4\n_POP r13\n"},
      {484, {slot(0), slot(1), slot(2)}, 5,
       "_LDL r9, 0\n_LDL r10, 1\n_PUSH r12\n_LDL r12, 2\n_ACAS rbx, r9, r10, r12, 8, 4\n"
       "_POP r12\n"},
      {484, {5, 1, 2}, 6, "_ACAS r12, rbx, rsi, rdx, 8, 4\n"},
  };
  for (const Case& c : cases) {
    IselFx fx;
    std::vector<int32_t> vals;
    for (size_t i = 0; i < c.locs.size(); i++)
      vals.push_back(c.locs[i] == G_L_CONST ? fx.f.c(fx.b0, 5)
                                            : fx.f.param(fx.b0, static_cast<int64_t>(i)));
    int32_t list = kir_list(fx.k, std::span<const int32_t>(vals));
    int32_t v = fx.f.op(fx.b0, G_K_ATOMIC, c.code, c.code == 1004 ? 0 : list, 0);
    for (size_t i = 0; i < vals.size(); i++)
      if (c.locs[i] != G_L_CONST) fx.at(vals[i], c.locs[i]);
    fx.at(v, c.vloc);
    fx.inst(v);
    EXPECT_EQ(fx.text(), c.want) << c.code;
  }
}

TEST(IselMem, Pairs) {
  struct Case {
    int op1, op2;
    int64_t off1, off2;
    int64_t w1, w2;           // load widths
    int64_t r1, r2;           // result or stored-value Locations
    int between;              // 0 nothing, 1 a nop, 2 a small const, 3 an add
    bool same_base, folded_base;
    const char* want;
  };
  const int L = G_K_LOAD, S = G_K_STORE;
  const Case cases[] = {
      {L, L, 0, 8, 8, 8, 1, 2, 0, true, false, "_LDP rsi, rdx, rbx, 0\n"},
      {L, L, 8, 0, 8, 8, 2, 1, 0, true, false, "_LDP rsi, rdx, rbx, 0\n"},
      {L, L, 16, 24, 8, 8, 1, 2, 1, true, false, "_LDP rsi, rdx, rbx, 16\n"},
      {L, L, 0, 8, 8, 8, 1, 2, 2, true, false, "_LDP rsi, rdx, rbx, 0\n"},
      {L, L, 0, 8, 8, 8, 1, 2, 3, true, false, ""},
      {L, L, 0, 16, 8, 8, 1, 2, 0, true, false, ""},
      {L, L, 0, 8, 8, 8, 1, 2, 0, false, false, ""},
      {L, S, 0, 8, 8, 8, 1, 2, 0, true, false, ""},
      {L, L, 0, 8, 4, 4, 1, 2, 0, true, false, ""},
      {L, L, 0, 8, 8, 8, 12, 13, 0, true, false, ""},
      {L, L, 0, 8, 8, 8, 1, 1, 0, true, false, ""},
      {S, S, 0, 8, 8, 8, 12, 13, 0, true, false, "_STP x6, x7, rbx, 0\n"},
      {S, S, 0, 8, 8, 8, 3, 3, 0, true, false, "_STP rcx, rcx, rbx, 0\n"},
      {S, S, 0, 8, 8, 8, G_L_CONST, 3, 0, true, false, ""},
      {L, L, 0, 8, 8, 8, 1, 2, 0, true, true, ""},
  };
  for (const Case& c : cases) {
    IselFx fx;
    int32_t p = fx.f.param(fx.b0, 0), q = fx.f.param(fx.b0, 1);
    int32_t base = p;
    if (c.folded_base) base = fx.f.op(fx.b0, G_K_ELEMADDR, p, q, 8);
    int32_t x1 = fx.f.param(fx.b0, 2), x2 = fx.f.param(fx.b0, 3), k5 = fx.f.c(fx.b0, 5);
    auto acc = [&](int op, int32_t b, int64_t off, int64_t w, int64_t r, int32_t x) {
      int32_t val = r == G_L_CONST ? k5 : x;
      int32_t i = fx.f.op(fx.b0, op, b, off, op == L ? w : val);
      if (op == L) fx.at(i, r);
      else if (r != G_L_CONST) fx.at(x, r);
      return i;
    };
    int32_t i1 = acc(c.op1, base, c.off1, c.w1, c.r1, x1);
    if (c.between == 1) fx.f.op(fx.b0, G_K_NOP);
    if (c.between == 2) fx.f.c(fx.b0, 7);
    if (c.between == 3) fx.f.bin(fx.b0, 121, p, q);
    int32_t i2 = acc(c.op2, c.same_base ? base : q, c.off2, c.w2, c.r2, x2);
    fx.at(p, 5);
    fx.at(q, 6);
    if (c.folded_base) fx.at(base, G_L_FOLDED);
    Sel s = fx.sel();
    int64_t got = emit_pair(s, ValueId(i1)).raw();
    EXPECT_EQ(fx.text(), c.want) << c.off1 << " " << c.r1;
    EXPECT_EQ(got, *c.want ? i2 : -1);
    EXPECT_EQ(emit_pair(s, ValueId(i2)), ValueId::none());  // the last access of its block
  }
}

}  // namespace
}  // namespace kvc
