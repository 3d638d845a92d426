// Simplification: the rewrite rules, dead code, and load forwarding with
// its join rule (value numbering and branches on constants are cases of
// pass_files/simplify.kir).
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "codegen/irdump.h"
#include "ir/opt.h"
#include "kir_testing.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

using testing::checked_pass;
using testing::FnBuilder;
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Each pair is one run with x and y. Negative values tell a truncating division from a shift, and
// the smallest integer with -1 reaches the edge where negation and division overflow 64 bits.
const std::vector<std::vector<int64_t>> kPairs = {
    {0, 0}, {1, 2}, {-3, 5}, {8, 8}, {16, -1}, {7, 3}, {kMin, -1}, {255, 4096}};

// The value as an expression over the parameters x and y.
std::string expr(const Kir& k, int32_t v) {
  // Recurses through constants, parameters, binary operations and extensions. Another opcode, such
  // as a phi or a load, prints as its bare name without operands, so the recursion ends there even
  // when the value is part of a loop.
  switch (k.ops[ValueId(v)]) {
    case G_K_CONST: return std::to_string(as<OpWords>(k, ValueId(v)).a);
    case G_K_PARAM: return as<OpWords>(k, ValueId(v)).a == 0 ? "x" : "y";
    case G_K_BIN:
      return "(" + ir_bin_op(as<OpWords>(k, ValueId(v)).a) + " " + expr(k, static_cast<int32_t>(as<OpWords>(k, ValueId(v)).b)) + " " +
             expr(k, static_cast<int32_t>(as<OpWords>(k, ValueId(v)).c)) + ")";
    case G_K_EXT:
      return "(ext " + expr(k, static_cast<int32_t>(as<OpWords>(k, ValueId(v)).a)) + " " + std::to_string(as<OpWords>(k, ValueId(v)).b) +
             ")";
    default: return ir_op_name(k.ops[ValueId(v)]);
  }
}

int count_op(const Kir& k, FuncId fn, int op) {
  int n = 0;
  for (int32_t i = 0; i < list_len(k, k.fn_blocks[FuncId(fn)]); i++)
    for (int32_t v = k.blk_first[BlockId(list_at(k, k.fn_blocks[FuncId(fn)], i))]; v >= 0; v = k.next[ValueId(v)])
      n += k.ops[ValueId(v)] == op;
  return n;
}

// One block computing from x and y; the value built is returned.
struct RuleCase {
  const char* name;
  std::function<int32_t(FnBuilder&, int32_t, int32_t, int32_t)> build;
  std::string want;  // the returned expression after simplify
  // A zero here skips the count, which is how the rows that only compare an expression are
  // written.
  int check_op = 0;  // and how many of this opcode remain
  int checks = 0;
};

TEST(Simplify, RewriteRules) {
  using F = FnBuilder;
  auto with_c = [](int64_t op, int64_t c, bool left = false) {
    return [=](F& f, int32_t b, int32_t x, int32_t) {
      int32_t k = f.c(b, c);
      // `left` puts the constant first, which matters for rules that hold on one side only: x - 0
      // becomes x, but 0 - x has to stay.
      return left ? f.bin(b, op, k, x) : f.bin(b, op, x, k);
    };
  };
  auto self = [](int64_t op) {
    return [op](F& f, int32_t b, int32_t x, int32_t) { return f.bin(b, op, x, x); };
  };
  auto unary_c = [](int op, int64_t c) {
    return [=](F& f, int32_t b, int32_t, int32_t) { return f.op(b, op, f.c(b, c)); };
  };
  // A check on constants, then x returned.
  auto check = [](int op, int64_t a, int64_t p, int64_t q, bool values_bc) {
    // The opcodes differ in operand layout. With values_bc the first operand is the plain
    // descriptor and the constants come second and third; without it the constants are the first
    // two operands. The check's result is not used, so returning x leaves only the opcode count to
    // tell whether it survived.
    return [=](F& f, int32_t b, int32_t x, int32_t) {
      if (values_bc)
        f.op(b, op, a, f.c(b, p), f.c(b, q));
      else
        f.op(b, op, f.c(b, p), q == kMin ? 0 : f.c(b, q), 0);
      return x;
    };
  };
  auto ovf_then_trap = [](int64_t p, int64_t q) {
    return [=](F& f, int32_t b, int32_t x, int32_t) {
      // The descriptor is the operator times 32 plus a type code. OVF only computes a flag and
      // TRAPNZ acts on it: 100 + 27 = 127 fits a signed byte, so the trap goes, while 100 + 28 =
      // 128 does not fit and the trap stays.
      int32_t o = f.op(b, G_K_OVF, G_O_PLUS * 32 + 3, f.c(b, p), f.c(b, q));
      f.op(b, G_K_TRAPNZ, o);
      return x;
    };
  };
  // Rows that want their own input back pin down what is left alone: x * 0, x | -1, x == x and x
  // <= x stay, although x & 0 and x - x fold. x / 4 stays a division because -3 / 4 is 0 while -3
  // >> 2 is -1. A check that fails on its constants must remain, or the program would lose its
  // trap.
  const std::vector<RuleCase> cases = {
      {"0 + x", with_c(G_O_PLUS, 0, true), "x"},
      {"3 + 4", [](F& f, int32_t b, int32_t, int32_t) { return f.bin(b, G_O_PLUS, f.c(b, 3), f.c(b, 4)); }, "7"},
      {"y + x", [](F& f, int32_t b, int32_t x, int32_t y) { return f.bin(b, G_O_PLUS, y, x); }, "(+ x y)"},
      {"y - x", [](F& f, int32_t b, int32_t x, int32_t y) { return f.bin(b, G_O_MINUS, y, x); }, "(- y x)"},
      {"0 - x", with_c(G_O_MINUS, 0, true), "(- 0 x)"},
      {"x - 0", with_c(G_O_MINUS, 0), "x"},
      {"x << 0", with_c(G_O_SHL, 0), "x"},
      {"x * 1", with_c(G_O_STAR, 1), "x"},
      {"x / 1", with_c(G_O_SLASH, 1), "x"},
      {"x * 0", with_c(G_O_STAR, 0), "(* x 0)"},
      {"x & 0", with_c(G_O_AMP, 0), "0"},
      {"x <u 0", with_c(G_K_ULT, 0), "0"},
      {"x | -1", with_c(G_O_PIPE, -1), "(| x -1)"},
      {"x - x", self(G_O_MINUS), "0"},
      {"x ^ x", self(G_O_CARET), "0"},
      {"x < x", self(G_O_LT), "0"},
      {"x != x", self(G_O_NE), "0"},
      {"x == x", self(G_O_EQEQ), "(== x x)"},
      {"x <= x", self(G_O_LE), "(<= x x)"},
      {"(x < y) != 0", [](F& f, int32_t b, int32_t x, int32_t y) {
         // A comparison already yields 0 or 1, so testing it against 0 adds nothing.
         return f.bin(b, G_O_NE, f.bin(b, G_O_LT, x, y), f.c(b, 0)); }, "(< x y)"},
      {"(x & 3) != 0", [](F& f, int32_t b, int32_t x, int32_t) {
         // The mask can yield 2 or 3, so the test has to stay: for x = 2 the result must be 1, not
         // 2.
         return f.bin(b, G_O_NE, f.bin(b, G_O_AMP, x, f.c(b, 3)), f.c(b, 0)); }, "(!= (& x 3) 0)"},
      {"x % 8 == 0", [](F& f, int32_t b, int32_t x, int32_t) {
         // Only equality with zero matters, so the sign of the remainder does not: for x = -3, x %
         // 8 is -3 and x & 7 is 5, both nonzero.
         return f.bin(b, G_O_EQEQ, f.bin(b, G_O_PERCENT, x, f.c(b, 8)), f.c(b, 0)); }, "(== (& x 7) 0)"},
      {"x % 2 != 0", [](F& f, int32_t b, int32_t x, int32_t) {
         // With one bit left the mask is itself the 0 or 1 wanted. For x = -3 the remainder is -1,
         // which is nonzero, and x & 1 is 1.
         return f.bin(b, G_O_NE, f.bin(b, G_O_PERCENT, x, f.c(b, 2)), f.c(b, 0)); }, "(& x 1)"},
      {"x % 6 == 0", [](F& f, int32_t b, int32_t x, int32_t) {
         // 6 is not a power of two, so no mask can stand in for the remainder.
         return f.bin(b, G_O_EQEQ, f.bin(b, G_O_PERCENT, x, f.c(b, 6)), f.c(b, 0)); }, "(== (% x 6) 0)"},
      {"x / 4", with_c(G_O_SLASH, 4), "(/ x 4)"},
      {"x & ~y", [](F& f, int32_t b, int32_t x, int32_t y) {
         // The complemented operand comes second in andn. The next row has it on the left and must
         // give the same order.
         return f.bin(b, G_O_AMP, x, f.op(b, G_K_NOT, y)); }, "(andn x y)"},
      {"~y & x", [](F& f, int32_t b, int32_t x, int32_t y) {
         return f.bin(b, G_O_AMP, f.op(b, G_K_NOT, y), x); }, "(andn x y)"},
      {"x & ~5", [](F& f, int32_t b, int32_t x, int32_t) {
         // The complement of a constant folds first, ~5 being -6, so a plain `and` with a constant
         // is left instead of an andn.
         return f.bin(b, G_O_AMP, x, f.op(b, G_K_NOT, f.c(b, 5))); }, "(& x -6)"},
      {"zext4(y) & 255", [](F& f, int32_t b, int32_t, int32_t y) {
         // The mask keeps only the low 8 bits, which a zero extension from 4 bytes does not touch,
         // so the extension drops out.
         return f.bin(b, G_O_AMP, f.op(b, G_K_EXT, y, 4, 0), f.c(b, 255)); }, "(& y 255)"},
      {"zext4(y) & x", [](F& f, int32_t b, int32_t x, int32_t y) {
         // x may have bits set above the low 32, so here the extension still decides the result
         // and has to stay.
         return f.bin(b, G_O_AMP, f.op(b, G_K_EXT, y, 4, 0), x); }, "(& x (ext y 4))"},
      {"not 5", unary_c(G_K_NOT, 5), "-6"},
      {"neg min", unary_c(G_K_NEG, kMin), std::to_string(kMin)},
      {"setnz 0", unary_c(G_K_SETNZ, 0), "0"},
      {"setnz -3", unary_c(G_K_SETNZ, -3), "1"},
      {"ovf 100 + 27 i8", ovf_then_trap(100, 27), "x", G_K_TRAPNZ, 0},
      {"ovf 100 + 28 i8", ovf_then_trap(100, 28), "x", G_K_TRAPNZ, 1},
      {"chkovf max + 1", check(G_K_CHKOVF, G_O_PLUS * 32 + 17, std::numeric_limits<int64_t>::max(), 1, true), "x", G_K_CHKOVF, 1},
      {"chkovf 1 + 2", check(G_K_CHKOVF, G_O_PLUS * 32 + 17, 1, 2, true), "x", G_K_CHKOVF, 0},
      {"chkovf u64 *", check(G_K_CHKOVF, G_O_STAR * 32 + 16, 2, 3, true), "x", G_K_CHKOVF, 1},
      {"chkidx 3 10", check(G_K_CHKIDX, 0, 3, 10, false), "x", G_K_CHKIDX, 0},
      {"chkidx 10 10", check(G_K_CHKIDX, 0, 10, 10, false), "x", G_K_CHKIDX, 1},
      {"chkidx -1 10", check(G_K_CHKIDX, 0, -1, 10, false), "x", G_K_CHKIDX, 1},
      {"chkdiv 0", [](F& f, int32_t b, int32_t x, int32_t) { f.op(b, G_K_CHKDIV, f.c(b, 0)); return x; }, "x", G_K_CHKDIV, 1},
      {"chkdiv 2", [](F& f, int32_t b, int32_t x, int32_t) { f.op(b, G_K_CHKDIV, f.c(b, 2)); return x; }, "x", G_K_CHKDIV, 0},
      {"trapnz 0", [](F& f, int32_t b, int32_t x, int32_t) { f.op(b, G_K_TRAPNZ, f.c(b, 0)); return x; }, "x", G_K_TRAPNZ, 0},
      {"maskidx 7 5", [](F& f, int32_t b, int32_t, int32_t) { return f.op(b, G_K_MASKIDX, f.c(b, 7), f.c(b, 5)); }, "0"},
      {"maskidx 4 5", [](F& f, int32_t b, int32_t, int32_t) { return f.op(b, G_K_MASKIDX, f.c(b, 4), f.c(b, 5)); }, "4"},
      {"maskidx -1 5", [](F& f, int32_t b, int32_t, int32_t) { return f.op(b, G_K_MASKIDX, f.c(b, -1), f.c(b, 5)); }, "0"},
  };
  for (const RuleCase& c : cases) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    int32_t x = f.param(b, 0), y = f.param(b, 1);
    f.ret(b, c.build(f, b, x, y));
    FuncId fn = f.finish();
    checked_pass(k, fn, simplify, kPairs, true);
    // The pass may return a different value from the one built, so the expression is read from the
    // block's terminator and not from the id that `build` gave back.
    EXPECT_EQ(expr(k, term_value(k, BlockId(b)).raw()), c.want) << c.name;
    if (c.check_op != 0) {
      EXPECT_EQ(count_op(k, fn, c.check_op), c.checks) << c.name;
    }
  }
}

TEST(Simplify, CastChecks) {
  struct Case {
    int64_t v, bound;
    bool kept;
  };
  // A positive bound accepts values from 0 up to but not including it: 4 passes under 5, while 5
  // and -1 do not. With a bound of 0 or -1 the constants 1114111 and 57344 pass, and 55296, 57343
  // and 1114112 keep their check.
  for (Case c : {Case{1114111, 0, false}, Case{55296, 0, true}, Case{57343, -1, true},
                 Case{57344, 0, false}, Case{1114112, 0, true}, Case{4, 5, false},
                 Case{5, 5, true}, Case{-1, 5, true}}) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    f.op(b, G_K_CHKCAST, f.c(b, c.v), c.bound, 2);
    f.ret(b, f.c(b, 0));
    FuncId fn = f.finish();
    simplify(k, fn);
    EXPECT_EQ(count_op(k, fn, G_K_CHKCAST), c.kept ? 1 : 0) << c.v << " " << c.bound;
  }
}

// a: m = x & 7; br m == 0 ? t : e;  t: ret x / 8 + x % 8;  e: ret x / 8
TEST(Simplify, ExactDivisionBelowAMaskTest) {
  for (bool join : {false, true}) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t a = f.block(), t = f.block(), e = f.block();
    int32_t x = f.param(a, 0);
    int32_t c = f.bin(a, G_O_EQEQ, f.bin(a, G_O_AMP, x, f.c(a, 7)), f.c(a, 0));
    // With `join`, t is also entered from e and learns nothing.
    f.br(a, c, t, e);
    int32_t eight = f.c(t, 8);
    // When t is entered only from a, x is known to be a multiple of 8. The remainder is then 0 and
    // the division is exact, so -16 / 8 and -16 >> 3 are both -2.
    f.ret(t, f.bin(t, G_O_PLUS, f.bin(t, G_O_SLASH, x, eight), f.bin(t, G_O_PERCENT, x, eight)));
    int32_t q = f.bin(e, G_O_SLASH, x, f.c(e, 8));
    if (join)
      f.jmp(e, t);
    else
      f.ret(e, q);
    FuncId fn = f.finish();
    // 13 and -7 take the branch to e. There a shift would be wrong: -7 / 8 is 0 but -7 >> 3 is -1.
    checked_pass(k, fn, simplify, {{0}, {8}, {-16}, {13}, {-7}}, true);
    std::string got = expr(k, term_value(k, BlockId(t)).raw());
    if (join) {
      EXPECT_NE(got.find("(/ x 8)"), std::string::npos) << got;
      EXPECT_NE(got.find("(% x 8)"), std::string::npos) << got;
    } else {
      // The remainder became 0 and the addition of 0 went as well, so one shift is left of the
      // three operations.
      EXPECT_EQ(got, "(>> x 3)");
    }
    if (!join) {
      EXPECT_EQ(expr(k, term_value(k, BlockId(e)).raw()), "(/ x 8)");
    }
  }
}

TEST(Simplify, DeadCode) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block();
  int32_t x = f.param(a, 0), y = f.param(a, 1);
  int32_t ld = f.op(a, G_K_LOAD, x, 0, 8);
  int32_t ov = f.op(a, G_K_OVF, G_O_PLUS * 32 + 17, x, y);
  int32_t ix = f.op(a, G_K_CHKIDX, x, y);
  int32_t co = f.op(a, G_K_CHKOVF, G_O_PLUS * 32 + 17, x, y);
  int32_t ca = f.call(a, 9, {});
  // Values that only use each other go together.
  int32_t p = f.bin(a, G_O_PLUS, x, y);
  // q has no user and p is used only by q, so p can go only once q is found dead.
  int32_t q = f.bin(a, G_O_STAR, p, p);
  f.ret(a, y);
  FuncId fn = f.finish();
  dead_code(k, fn);
  // An unused load or overflow flag has no effect and goes. The two checks can trap and the call
  // can do anything, so they stay although their results are unused.
  for (int32_t v : {ld, ov, p, q}) EXPECT_EQ(k.ops[ValueId(v)], G_K_NOP) << v;
  for (int32_t v : {ix, co, ca, y}) EXPECT_NE(k.ops[ValueId(v)], G_K_NOP) << v;
  EXPECT_EQ(k.ops[ValueId(x)], G_K_PARAM);
}

// An induction phi and its step that only use each other go together.
TEST(Simplify, DeadPhis) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block(), h = f.block(), e = f.block();
  int32_t x = f.param(a, 0);
  int32_t zero = f.c(a, 0);
  f.jmp(a, h);
  // The phi uses step and step uses the phi, so each has a user and a plain count of uses would
  // not reach zero. They are dead because nothing outside the cycle needs them.
  int32_t phi = f.phi(h, {a, zero, h, -1});
  int32_t step = f.bin(h, G_O_PLUS, phi, f.c(h, 1));
  k.pool[phi_pos(k, ValueId(phi), BlockId(h))] = step;
  // The loop runs again while x is nonzero and x does not change in it, so 0 is the input that
  // lets the interpreter finish.
  f.br(h, x, h, e);
  f.ret(e, x);
  FuncId fn = f.finish();
  checked_pass(k, fn, simplify, {{0}}, true);
  EXPECT_EQ(k.ops[ValueId(phi)], G_K_NOP);
  EXPECT_EQ(k.ops[ValueId(step)], G_K_NOP);
}

// Loads along a dominator path.
TEST(Simplify, LoadForwarding) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block(), t = f.block(), e = f.block();
  int32_t x = f.param(a, 0), y = f.param(a, 1);
  int32_t l1 = f.op(a, G_K_LOAD, x, 8, 8);
  k.flags[ValueId(l1)] = G_MC_FIELD;
  f.op(a, G_K_STORE, y, 16, x);
  // The store is the value appended last, so back() is its flag entry; another value built in
  // between would take the flag instead.
  k.flags.back() = G_MC_FIELD;
  f.br(a, l1, t, e);
  int32_t l2 = f.op(t, G_K_LOAD, x, 8, 8);  // forwarded from l1 (another offset was stored)
  k.flags[ValueId(l2)] = G_MC_FIELD;
  int32_t l3 = f.op(t, G_K_LOAD, y, 16, 8);  // forwarded from the store
  k.flags[ValueId(l3)] = G_MC_FIELD;
  f.call(t, 5, {});
  int32_t l4 = f.op(t, G_K_LOAD, x, 8, 8);  // not past the call
  k.flags[ValueId(l4)] = G_MC_FIELD;
  f.ret(t, f.bin(t, G_O_PLUS, f.bin(t, G_O_PLUS, l2, l3), l4));
  int32_t l5 = f.op(e, G_K_LOAD, x, 8, 4);  // another width
  k.flags[ValueId(l5)] = G_MC_FIELD;
  f.ret(e, l5);
  FuncId fn = f.finish();
  simplify(k, fn);
  EXPECT_EQ(testing::check_wf(k, fn, true), "");
  EXPECT_EQ(k.ops[ValueId(l2)], G_K_NOP);
  EXPECT_EQ(k.ops[ValueId(l3)], G_K_NOP);
  EXPECT_EQ(k.ops[ValueId(l4)], G_K_LOAD);
  EXPECT_EQ(k.ops[ValueId(l5)], G_K_LOAD);
  int32_t outer = term_value(k, BlockId(t)).raw();
  // The pass may have swapped the operands of the outer addition, so the inner sum is whichever
  // one is not l4.
  int32_t sum = static_cast<int32_t>(as<OpWords>(k, ValueId(outer)).b == l4 ? as<OpWords>(k, ValueId(outer)).c : as<OpWords>(k, ValueId(outer)).b);
  // l2 was replaced by l1 and l3 by the stored x; comparing them as a sorted pair accepts either
  // operand order.
  EXPECT_EQ(std::minmax(as<OpWords>(k, ValueId(sum)).b, as<OpWords>(k, ValueId(sum)).c), std::minmax<int64_t>(x, l1));
}

// mem_step on one block: what each kind of instruction forgets.
TEST(MemStep, Kills) {
  struct Case {
    const char* name;
    int op;
    int flags;
    int64_t offset;
    std::vector<bool> kept;  // reloads forwarded: class any, field 8, field 16, elem
  };
  // Each write here forgets the class-any load, since an unclassified access may overlap it. A
  // field store spares fields at other offsets and elements, an element store spares fields, and a
  // call spares nothing. The narrow store cannot supply the 8-byte reload at its own offset.
  const std::vector<Case> cases = {
      // The field-16 reload takes the stored value.
      {"field store at 16", G_K_STORE, G_MC_FIELD, 16, {false, true, true, true}},
      {"elem store", G_K_STORE, G_MC_ELEM, 0, {false, true, true, false}},
      {"any store", G_K_STORE, G_MC_ANY, 8, {false, false, false, false}},
      {"narrow store", G_K_STORE1, G_MC_FIELD, 8, {false, false, true, true}},
      {"setlocal", G_K_SETLOCAL, 0, 0, {false, true, true, true}},
      {"call", G_K_RTCALL, 0, 0, {false, false, false, false}},
      {"pure", G_K_BIN, 0, 0, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    int32_t p = f.param(b, 0);
    int32_t idx = f.param(b, 1);
    int32_t ea = f.op(b, G_K_ELEMADDR, p, idx, 8);
    struct Load {
      int32_t addr;
      int64_t off;
      int flags;
    };
    const Load loads[] = {{p, 0, G_MC_ANY}, {p, 8, G_MC_FIELD}, {p, 16, G_MC_FIELD}, {ea, 0, 0}};
    for (const Load& l : loads) k.flags[ValueId(f.op(b, G_K_LOAD, l.addr, l.off, 8))] = static_cast<uint8_t>(l.flags);
    // Operand layout depends on the opcode: setlocal takes a slot and a value, while a store takes
    // the address p, an offset and the value idx.
    int32_t w = c.op == G_K_SETLOCAL ? f.op(b, c.op, 0, p) : c.op == G_K_BIN ? f.bin(b, G_O_PLUS, p, p)
              : c.op == G_K_RTCALL ? f.op(b, c.op, 0, 0) : f.op(b, c.op, p, c.offset, idx);
    k.flags[ValueId(w)] = static_cast<uint8_t>(c.flags);
    std::vector<int32_t> again;
    // The same four loads again, in the same order, so that entry i of `again` lines up with
    // kept[i].
    for (const Load& l : loads) {
      again.push_back(f.op(b, G_K_LOAD, l.addr, l.off, 8));
      k.flags[ValueId(again.back())] = static_cast<uint8_t>(l.flags);
    }
    f.ret(b, p);
    FuncId fn = f.finish();
    ReplacementMap m = rep_make(ValueId(0), kir_size(k));
    MemState mem;
    // The state builds up from one value to the next, so the order of the block matters. A
    // forwarded load turns into a nop in place and is still linked, which lets the walk go on from
    // it.
    for (int32_t v = k.blk_first[BlockId(b)]; v >= 0; v = k.next[ValueId(v)]) mem_step(k, m, mem, ValueId(v));
    for (size_t i = 0; i < again.size(); i++)
      EXPECT_EQ(k.ops[ValueId(again[i])] == G_K_NOP, c.kept[i]) << c.name << " load " << i;
    (void)fn;
  }
}

TEST(MemStep, WindowAndHeaders) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t b = f.block();
  int32_t p = f.param(b, 0);
  int32_t first = f.op(b, G_K_LOAD, p, 0, 8);
  // These 32 loads at offsets 8 to 256 fill the window and push out the load at offset 0, though
  // none of them overlaps it.
  for (int i = 1; i <= 32; i++) f.op(b, G_K_LOAD, p, 8 * i, 8);
  int32_t again = f.op(b, G_K_LOAD, p, 0, 8);      // 33 back: out of the window
  int32_t len1 = f.op(b, G_K_HLOAD, p, 0, 1);      // a string's length
  int32_t alen1 = f.op(b, G_K_HLOAD, p, 8, 8);     // an array's length
  // A string's length outlives the call, so len2 is replaced by len1. An array's length may have
  // changed, so alen2 is read again.
  f.op(b, G_K_CALL, 3, 0);
  int32_t len2 = f.op(b, G_K_HLOAD, p, 0, 1);
  int32_t alen2 = f.op(b, G_K_HLOAD, p, 8, 8);
  int32_t hs = f.op(b, G_K_STORE, p, 0, p);
  // The header flag makes this store end what is known of array lengths, so alen3 cannot reuse
  // alen2 although the two are identical and no call lies between them.
  k.flags[ValueId(hs)] = G_MC_HDR | G_MC_ELEM;
  int32_t alen3 = f.op(b, G_K_HLOAD, p, 8, 8);
  f.ret(b, p);
  f.finish();
  ReplacementMap m = rep_make(ValueId(0), kir_size(k));
  MemState mem;
  for (int32_t v = k.blk_first[BlockId(b)]; v >= 0; v = k.next[ValueId(v)]) mem_step(k, m, mem, ValueId(v));
  EXPECT_EQ(k.ops[ValueId(again)], G_K_LOAD);
  EXPECT_EQ(k.ops[ValueId(first)], G_K_LOAD);
  EXPECT_EQ(k.ops[ValueId(len2)], G_K_NOP);
  EXPECT_EQ(rep_find(m, ValueId(len2)), ValueId(len1));
  EXPECT_EQ(k.ops[ValueId(alen2)], G_K_HLOAD);
  EXPECT_EQ(k.ops[ValueId(alen3)], G_K_HLOAD);
  (void)alen1;
}

// join_kills: a side path into a join, and what survives it.
TEST(JoinKills, SidePaths) {
  struct Case {
    const char* name;
    int side;  // 0 nothing, 1 setlocal, 2 field store at 8, 3 call, 4 65 blocks
    std::vector<bool> kept;  // class any, field 8, field 16, elem, array header, string header
  };
  // The string header survives each of these side paths, even the call, while the array header is
  // lost to the call and to the long path.
  const std::vector<Case> cases = {
      {"no writes", 0, {true, true, true, true, true, true}},
      {"setlocal", 1, {false, true, true, true, true, true}},
      {"field store", 2, {false, false, true, true, true, true}},
      {"call", 3, {false, false, false, false, false, true}},
      {"long path", 4, {false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    // a: loads; br x ? side : j;  side ... -> j;  j: ret
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t a = f.block(), j = f.block();
    int32_t p = f.param(a, 0), idx = f.param(a, 1);
    // The element load has the same flags, offset and width as the first load on p. Only its
    // ELEMADDR address tells the two apart, and setlocal forgets the one but not the other.
    int32_t ea = f.op(a, G_K_ELEMADDR, p, idx, 8);
    struct Load { int32_t addr; int64_t off; int flags; };
    for (const Load& l : {Load{p, 0, 0}, Load{p, 8, G_MC_FIELD}, Load{p, 16, G_MC_FIELD}, Load{ea, 0, 0}})
      k.flags[ValueId(f.op(a, G_K_LOAD, l.addr, l.off, 8))] = static_cast<uint8_t>(l.flags);
    f.op(a, G_K_HLOAD, p, 0, 8);
    f.op(a, G_K_HLOAD, p, 8, 1);
    int32_t side = f.block();
    f.br(a, p, side, j);
    int32_t last = side;
    if (c.side == 1) f.setlocal(side, 0, p);
    // The store goes through idx and not p. Two different base values may still be the same
    // address, so the known field at offset 8 is lost all the same.
    if (c.side == 2) k.flags[ValueId(f.op(side, G_K_STORE, idx, 8, p))] = G_MC_FIELD;
    if (c.side == 3) f.call(side, 4, {});
    // None of these blocks writes memory, yet the chain is long enough that the result must be the
    // same as for a call.
    if (c.side == 4)
      for (int i = 0; i < 65; i++) {
        int32_t nb = f.block();
        f.jmp(last, nb);
        last = nb;
      }
    f.jmp(last, j);
    f.ret(j, p);
    FuncId fn = f.finish(1);
    Cfg g = build_cfg(k, fn);
    ReplacementMap m = rep_make(ValueId(0), kir_size(k));
    MemState mem;
    for (int32_t v = k.blk_first[BlockId(a)]; v >= 0; v = k.next[ValueId(v)]) mem_step(k, m, mem, ValueId(v));
    join_kills(k, g, 0, cfg_pos(g, BlockId(j)), mem);
    // Forgetting moves a floor up instead of erasing entries, so only what lies from the floor to
    // the end is still known.
    std::vector<ValueId> acc(mem.accesses.begin() + mem.access_floor, mem.accesses.end());
    std::vector<ValueId> hdr(mem.header_loads.begin() + mem.header_floor, mem.header_loads.end());
    auto has = [](const std::vector<ValueId>& l, int32_t v) {
      return std::find(l.begin(), l.end(), ValueId(v)) != l.end();
    };
    // The loads were appended straight after ea, so their ids are ea + 1 to ea + 4, with the two
    // header loads at ea + 5 and ea + 6. A value built in between would shift these numbers.
    for (int i = 0; i < 4; i++) EXPECT_EQ(has(acc, ea + 1 + i), c.kept[i]) << c.name << " " << i;
    EXPECT_EQ(has(hdr, ea + 5), c.kept[4]) << c.name;
    EXPECT_EQ(has(hdr, ea + 6), c.kept[5]) << c.name;
  }
}

// The walk changes a block after a join has looked at it: the next join
// sees the block as it now is. Without the change the repeated join keeps
// what the first kept.
TEST(JoinKills, BlockChangedByTheWalk) {
  for (bool changed : {false, true}) {
    // a: a field load; br x ? side : j;  side: a nop, -> j;  j: ret
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t a = f.block(), side = f.block(), j = f.block();
    int32_t p = f.param(a, 0);
    int32_t ld = f.op(a, G_K_LOAD, p, 8, 8);
    k.flags[ValueId(ld)] = G_MC_FIELD;
    f.br(a, p, side, j);
    // A nop holds the place, so that a store can later appear here without a new value or a change
    // to the graph.
    int32_t later = f.op(side, G_K_NOP);
    f.jmp(side, j);
    f.ret(j, p);
    FuncId fn = f.finish(1);
    Cfg g = build_cfg(k, fn);
    ReplacementMap m = rep_make(ValueId(0), kir_size(k));
    MemState mem;
    mem_step(k, m, mem, ValueId(ld));
    // The first join looks through `side`, finds no write there and keeps the load.
    join_kills(k, g, 0, cfg_pos(g, BlockId(j)), mem);
    ASSERT_EQ(mem.accesses.back(), ValueId(ld));
    if (changed) {
      // a field store at offset 8 appears in `side`
      reform(k, ValueId(later), Store{ValueId(p), 8, ValueId(p)});
      k.flags[ValueId(later)] = G_MC_FIELD;
      // What the first join learned about `side` no longer holds, so the state has to be told
      // before the next join. It takes the block's position in the graph, not its id.
      join_block_changed(mem, cfg_pos(g, BlockId(side)));
    }
    join_kills(k, g, 0, cfg_pos(g, BlockId(j)), mem);
    // A floor equal to the list's size means that nothing is known any more, which must be so
    // exactly when the store was added.
    EXPECT_EQ(mem.access_floor == static_cast<int32_t>(mem.accesses.size()), changed);
  }
}

// A pass on the first of two functions: rewriting in place leaves the
// second's values its own; appending to the first (simplify's folding
// does) is refused, and the second is left as it was.
TEST(Simplify, EarlierFunctionKeepsLaterOnes) {
  struct Case {
    const char* name;
    std::function<void(Kir&, FuncId)> pass;
    bool refused;
    int bins;  // the `bin`s the first function keeps
  };
  // tidy and dead_code leave the three `bin`s of x * 1 + 0 - 0 alone, since each one is used by
  // the next or by the return. The count of 0 in the refused rows is not looked at.
  const std::vector<Case> cases = {
      {"simplify", [](Kir& k, FuncId f) { simplify(k, f); }, true, 0},
      {"tidy", [](Kir& k, FuncId f) { tidy(k, f); }, false, 3},
      {"dead code", [](Kir& k, FuncId f) { dead_code(k, f); }, false, 3},
      {"cover", [](Kir& k, FuncId f) { cover_function(k, f); }, true, 0},
  };
  for (const Case& c : cases) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t a = f.block(), x = f.param(a, 0);
    int32_t sum = f.bin(a, G_O_PLUS, f.bin(a, G_O_STAR, x, f.c(a, 1)), f.c(a, 0));
    f.ret(a, f.bin(a, G_O_MINUS, sum, f.c(a, 0)));
    FuncId fn1 = f.finish(0, false, "K_a");
    FnBuilder g(k);
    int32_t b = g.block(), y = g.param(b, 0);
    g.ret(b, g.bin(b, G_O_PLUS, g.bin(b, G_O_STAR, y, g.c(b, 3)), g.c(b, 0)));
    FuncId fn2 = g.finish(0, false, "K_b");
    // The second function was built last, so its values run from its fn_first up to this size. The
    // size is taken before the pass because a refused pass may already have appended values.
    const int32_t count1 = k.fn_count[fn1], size = kir_size(k);
    const Kir before = k;
    bool threw = false;
    try {
      c.pass(k, fn1);
    } catch (const Diagnostic& d) {
      threw = true;
      EXPECT_EQ(d.code, "E0099") << c.name;
      EXPECT_NE(d.message.find("internal error: values appended to K_a"), std::string::npos) << c.name;
    }
    EXPECT_EQ(threw, c.refused) << c.name;
    EXPECT_LE(k.fn_count[fn1], count1) << c.name;
    EXPECT_EQ(k.fn_first[fn2], before.fn_first[fn2]) << c.name;
    EXPECT_EQ(k.fn_count[fn2], before.fn_count[fn2]) << c.name;
    for (int32_t v = k.fn_first[fn2]; v < size; v++)
      EXPECT_EQ(k.ops[ValueId(v)], before.ops[ValueId(v)]) << c.name << " v" << v;
    // The second function computes y * 3 + 0, so the inputs 0, 5 and -7 must still give 0, 15 and
    // -21 even after a refusal.
    for (int64_t in : {0, 5, -7})
      EXPECT_EQ(testing::interpret(k, fn2, {in}).value, 3 * in) << c.name;
    // Well-formedness, the count of `bin`s and the result of the first function are checked only
    // for passes that ran to the end.
    if (threw) continue;
    EXPECT_EQ(testing::check_wf(k, fn2, true), "") << c.name;
    EXPECT_EQ(testing::check_wf(k, fn1, true), "") << c.name;
    EXPECT_EQ(count_op(k, fn1, G_K_BIN), c.bins) << c.name;
    // x * 1 + 0 - 0 is x, so the first function has to return its input.
    for (int64_t in : {0, 5, -7}) EXPECT_EQ(testing::interpret(k, fn1, {in}).value, in) << c.name;
  }
}

}  // namespace
}  // namespace kvc
