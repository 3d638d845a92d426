// The 32-bit fit analysis and the rotates pass.
#include <gtest/gtest.h>

#include "ir/opt.h"
#include "kir_testing.h"

namespace kvc {
namespace {

using testing::FnBuilder;

// (x >>u k) | zext4(x << (32 - k)) in either order, on an x that is itself
// a 4-byte zero extension (or a full-word load).
struct Rot {
  // The record and ids outlive the constructor, so the test can run the pass on k and then look up
  // v, x and amount by number.
  Kir k = kir_new();
  FuncId fn;
  int32_t b = -1, x = -1, v = -1, amount = -1;
  // Here r is the right shift count and l the left one. With x_fits false, x is an 8-byte load,
  // whose bits above 31 would shift down into the low word. With truncated false, the left shift
  // keeps the bits it pushed past bit 31.
  Rot(int64_t r, int64_t l, bool swapped, bool x_fits = true, bool truncated = true) {
    FnBuilder f(k);
    b = f.block();
    int32_t p = f.param(b, 0);
    x = x_fits ? f.op(b, G_K_EXT, p, 4, 0) : f.op(b, G_K_LOAD, p, 0, 8);
    amount = f.c(b, r);
    int32_t shr = f.bin(b, G_K_SHRU, x, amount);
    int32_t shl = f.bin(b, G_O_SHL, x, f.c(b, l));
    int32_t hi = truncated ? f.op(b, G_K_EXT, shl, 4, 0) : shl;
    v = swapped ? f.bin(b, G_O_PIPE, hi, shr) : f.bin(b, G_O_PIPE, shr, hi);
    f.ret(b, v);
    fn = f.finish();
  }
};

TEST(Fits32, Rotates) {
  struct Case {
    int64_t r, l;
    bool swapped, x_fits, truncated, rotate;
  };
  // A rotate needs counts that add up to 32: 5 and 27 qualify in either operand order, 5 and 26 do
  // not. The pairs 0, 32 and 32, 0 add up too but must stay as they are.
  const Case cases[] = {
      {5, 27, false, true, true, true},  {5, 27, true, true, true, true},
      {5, 26, false, true, true, false}, {0, 32, false, true, true, false},
      {32, 0, false, true, true, false}, {5, 27, false, true, false, false},
      {5, 27, false, false, true, false},
  };
  for (const Case& c : cases) {
    Rot t(c.r, c.l, c.swapped, c.x_fits, c.truncated);
    rotates(t.k, t.fn);
    // The pass rewrites the or in place, so v still names the result and its opcode and operator
    // tell whether the rotate was formed.
    bool is_rot = t.k.ops[ValueId(t.v)] == G_K_BIN && as<Bin>(t.k, ValueId(t.v)).code == G_K_RORW;
    EXPECT_EQ(is_rot, c.rotate) << c.r << " " << c.l << " " << c.swapped;
    if (is_rot) {
      // The rotate takes x itself and the existing right shift count, so no new constant is
      // expected.
      EXPECT_EQ(as<Bin>(t.k, ValueId(t.v)).lhs, ValueId(t.x));
      EXPECT_EQ(as<Bin>(t.k, ValueId(t.v)).rhs, ValueId(t.amount));
    }
  }
}

// A one-byte load is below 256, so masking it with 2^32 - 1 changes nothing and m gives way to x.
// Nothing is known about the upper bits of a parameter, so there the mask has to stay.
TEST(Fits32, MasksOfValuesThatFit) {
  for (bool byte_load : {true, false}) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    int32_t p = f.param(b, 0);
    int32_t x = byte_load ? f.op(b, G_K_LOAD, p, 0, 1) : p;
    int32_t m = f.bin(b, G_O_AMP, x, f.c(b, 4294967295));
    int32_t use = f.bin(b, G_O_PLUS, m, m);
    f.ret(b, m);
    FuncId fn = f.finish();
    rotates(k, fn);
    // Both kinds of use are checked: the terminator's value and an operand of a later instruction.
    EXPECT_EQ(as<Ret>(k, BlockId(b)).value, ValueId(byte_load ? x : m));
    EXPECT_EQ(as<Bin>(k, ValueId(use)).lhs, ValueId(byte_load ? x : m));
  }
}

TEST(Fits32, QueryAndFixedPoint) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block(), h = f.block(), e = f.block();
  int32_t p = f.param(a, 0);
  int32_t zero = f.c(a, 0);
  f.jmp(a, h);
  // phi [a: 0, h: phi | 1] loops on itself.
  int32_t phi = f.phi(h, {a, zero, h, -1});
  int32_t orv = f.bin(h, G_O_PIPE, phi, f.c(h, 1));
  // orv does not exist yet when the phi is built, so its input from h starts as -1 and is patched
  // in the pool here.
  k.pool[phi_pos(k, ValueId(phi), BlockId(h))] = orv;
  f.br(h, p, h, e);
  // Seven nested >>u over a const: the const is seven levels down.
  int32_t deep = f.c(e, 3);
  // The shift count is a parameter, so only the shifted value can prove the fit.
  for (int i = 0; i < 7; i++) deep = f.bin(e, G_K_SHRU, deep, p);
  // One shift here and five in the loop make six levels above the const, one fewer than deep.
  int32_t six = f.bin(e, G_K_SHRU, f.c(e, 3), p);
  for (int i = 0; i < 5; i++) six = f.bin(e, G_K_SHRU, six, p);
  f.ret(e, deep);
  FuncId fn = f.finish();
  std::vector<uint8_t> set = fits32_set(k, fn);
  int32_t first = k.fn_first[FuncId(fn)];
  EXPECT_TRUE(fit_of(set, ValueId(first), ValueId(phi)));
  EXPECT_TRUE(fit_of(set, ValueId(first), ValueId(orv)));
  EXPECT_FALSE(fit_of(set, ValueId(first), ValueId(p)));
  // The single query started at 0 says no for the phi and for seven nested shifts, and yes for
  // six. The set says yes for both the phi and the seven, because it covers the whole function.
  EXPECT_FALSE(fits32(k, ValueId(phi), 0));
  EXPECT_FALSE(fits32(k, ValueId(deep), 0));
  EXPECT_TRUE(fits32(k, ValueId(six), 0));
  EXPECT_TRUE(fit_of(set, ValueId(first), ValueId(deep)));

  struct Case {
    int op;
    int64_t a, b, c;
    int flags;
    bool fits;
  };
  // An and fits when one side does, while an or with the unknown p does not. A width of -1 or an
  // ext with a nonzero last word extends the sign, so a negative result would fill the upper half.
  const Case cases[] = {
      {G_K_CONST, 4294967295, 0, 0, 0, true}, {G_K_CONST, 4294967296, 0, 0, 0, false},
      {G_K_CONST, -1, 0, 0, 0, false},        {G_K_LOAD, p, 0, 1, 0, true},
      {G_K_LOAD, p, 0, 4, G_MC_U32, true},    {G_K_LOAD, p, 0, -1, 0, false},
      {G_K_EXT, p, 4, 0, 0, true},            {G_K_EXT, p, 4, 1, 0, false},
      {G_K_BIN, G_O_AMP, p, zero, 0, true},   {G_K_BIN, G_O_PIPE, p, zero, 0, false},
      {G_K_BIN, G_K_ANDN, zero, p, 0, true},  {G_K_BIN, G_K_RORW, p, p, 0, true},
  };
  for (const Case& c : cases) {
    // These instructions are added after the set was computed, so only the direct query can be
    // asked about them.
    int32_t v = inst(k, BlockId(e), c.op, c.a, c.b, c.c).raw();
    k.flags[ValueId(v)] = static_cast<uint8_t>(c.flags);
    EXPECT_EQ(fits32(k, ValueId(v), 0), c.fits) << c.op << " " << c.a << " " << c.b << " " << c.c;
  }
}

}  // namespace
}  // namespace kvc
