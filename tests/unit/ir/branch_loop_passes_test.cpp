// If-conversion and loop-invariant code motion on hand-built functions,
// each run in the interpreter before and after the pass where the
// interpreter knows the opcodes.
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "ir/opt.h"
#include "kir_testing.h"

namespace kvc {
namespace {

using testing::checked_pass;
using testing::FnBuilder;
using testing::kMax;
using testing::kCheckedAdd;
using Inputs = std::vector<std::vector<int64_t>>;

// Walks each block's instruction list. An a of -1 matches everything; otherwise the first operand
// word must be equal, which for G_K_BIN is the operator.
int count(const Kir& k, FuncId fn, int op, int64_t a = -1) {
  int n = 0;
  for (int32_t i = 0; i < list_len(k, k.fn_blocks[FuncId(fn)]); i++)
    for (int32_t v = k.blk_first[BlockId(list_at(k, k.fn_blocks[FuncId(fn)], i))]; v >= 0; v = k.next[ValueId(v)])
      n += k.ops[ValueId(v)] == op && (a == -1 || as<OpWords>(k, ValueId(v)).a == a);
  return n;
}

int count_br(const Kir& k, FuncId fn) {
  int n = 0;
  for (int32_t i = 0; i < list_len(k, k.fn_blocks[FuncId(fn)]); i++)
    n += k.term_kind[BlockId(list_at(k, k.fn_blocks[FuncId(fn)], i))] == G_TM_BR;
  return n;
}

// ------------------------------------------------------ if-conversion

// An arm: fills the block from the parameters (a, b, c) and gives the
// value the join's phi takes from it.
using Arm = std::function<int32_t(FnBuilder&, int32_t, const std::vector<int32_t>&)>;

// branch is the block that ends in the two-way test, which is the entry unless a third way into
// the join was asked for. cond is the id of the tested value.
struct Diamond {
  FuncId fn;
  int32_t branch, then_arm, else_arm, join, cond;
};

// if (cond) then-arm else else-arm; the join returns the phi. `cmp` makes
// the condition a < b, else it is a itself. `third` adds a third way into
// the join (from the entry, when c == 7).
Diamond diamond(Kir& k, bool cmp, const Arm& then_arm, const Arm& else_arm, bool third = false) {
  FnBuilder f(k);
  int32_t entry = f.block();
  std::vector<int32_t> p = {f.param(entry, 0), f.param(entry, 1), f.param(entry, 2)};
  int32_t b = third ? f.block() : entry;
  int32_t t = f.block(), e = f.block(), j = f.block();
  int32_t cond = cmp ? f.bin(b, G_O_LT, p[0], p[1]) : p[0];
  f.br(b, cond, t, e);
  // The arms are filled before their jumps are set. An arm may return a parameter instead of a new
  // value, and the phi then takes that parameter directly.
  int32_t vt = then_arm(f, t, p), ve = else_arm(f, e, p);
  f.jmp(t, j);
  f.jmp(e, j);
  int32_t phi;
  if (third) {
    // The entry can be ended only here, once the join and the branching block both exist. Its edge
    // to the join brings c, so the phi has three pairs.
    int32_t pick = f.bin(entry, G_O_EQEQ, p[2], f.c(entry, 7));
    f.br(entry, pick, j, b);
    phi = f.phi(j, {t, vt, e, ve, entry, p[2]});
  } else {
    phi = f.phi(j, {t, vt, e, ve});
  }
  f.ret(j, phi);
  return {f.finish(), b, t, e, j, cond};
}

// Triples (a, b, c) with a below, equal to and above b. With c = kMax, (-4, 9) enters the then arm
// of a < b and its checked addition must fail, while (9, -4) and (0, 0) skip that arm and must not
// fail although the check now stands on the shared path.
const Inputs kTriples = {{0, 1, 5}, {1, 0, 5}, {3, 3, -2}, {-4, 9, kMax}, {9, -4, kMax},
                         {0, 0, kMax}, {1, 2, 7}, {kMax, 0, 1}, {-1, 2, -kMax - 1}};

Arm constant(int64_t v) {
  return [v](FnBuilder& f, int32_t b, const std::vector<int32_t>&) { return f.c(b, v); };
}
// An arm without instructions: the phi takes c itself.
Arm same() {
  return [](FnBuilder&, int32_t, const std::vector<int32_t>& p) { return p[2]; };
}
// n chained additions of c, each under an overflow check when `checked`.
Arm adds(int n, bool checked) {
  // The sum starts at c and adds b, so the checked form puts two instructions in the arm per
  // round, the check ahead of the addition it covers.
  return [n, checked](FnBuilder& f, int32_t b, const std::vector<int32_t>& p) {
    int32_t s = p[2];
    for (int i = 0; i < n; i++) {
      if (checked) f.op(b, G_K_CHKOVF, kCheckedAdd, s, p[1]);
      s = f.bin(b, G_O_PLUS, s, p[1]);
    }
    return s;
  };
}
// n overflow checks of c + b and nothing else.
Arm checks(int n) {
  // The arm's value is c whatever the checks find, so they matter only by failing.
  return [n](FnBuilder& f, int32_t b, const std::vector<int32_t>& p) {
    for (int i = 0; i < n; i++) f.op(b, G_K_CHKOVF, kCheckedAdd, p[2], p[1]);
    return p[2];
  };
}
// c + step under a check of the given code.
Arm step(int64_t by, int64_t code = kCheckedAdd) {
  // The constant is made inside the arm, so it has to move out together with the check and the
  // addition. Despite its name, one holds whatever step was asked for.
  return [by, code](FnBuilder& f, int32_t b, const std::vector<int32_t>& p) {
    int32_t one = f.c(b, by);
    f.op(b, G_K_CHKOVF, code, p[2], one);
    return f.bin(b, G_O_PLUS, p[2], one);
  };
}

TEST(IfConvert, ConstantsBecomeOneSelect) {
  Kir k = kir_new();
  Diamond d = diamond(k, true, constant(1), constant(2));
  checked_pass(k, d.fn, if_convert, kTriples, true);
  EXPECT_EQ(count_br(k, d.fn), 0);
  // The select takes the phi's place at the front of the join, and its first operand is the
  // comparison the branch used to test.
  ASSERT_EQ(k.ops[ValueId(k.blk_first[BlockId(d.join)])], G_K_SELECT);
  EXPECT_EQ(as<OpWords>(k, ValueId(k.blk_first[BlockId(d.join)])).a, d.cond);
  EXPECT_EQ(count(k, d.fn, G_K_PHI), 0);
  EXPECT_EQ(k.term_kind[BlockId(d.branch)], G_TM_JMP);
  // Both constants now stand in the branching block.
  int consts = 0;
  // The branching block held no constants before, so a count of two can come only from the two
  // arms.
  for (int32_t v = k.blk_first[BlockId(d.branch)]; v >= 0; v = k.next[ValueId(v)]) consts += k.ops[ValueId(v)] == G_K_CONST;
  EXPECT_EQ(consts, 2);
}

TEST(IfConvert, WhichArmsConvert) {
  // Turns an opcode into an arm holding that one operation. Any value without its own case, such
  // as the 0 used in the table, gives a division of c by b. Arms whose operation yields no result
  // return c for the phi.
  auto with = [](int op) {
    return [op](FnBuilder& f, int32_t b, const std::vector<int32_t>& p) {
      switch (op) {
        case G_K_LOAD: return f.op(b, G_K_LOAD, p[2], 0, 8);
        case G_K_STORE: f.op(b, G_K_STORE, p[2], 0, p[1]); return p[2];
        case G_K_CALL: return f.call(b, 99, {p[2]});
        case G_K_HLOAD: return f.op(b, G_K_HLOAD, p[2], 0, 0);
        case G_K_CHKIDX: f.op(b, G_K_CHKIDX, p[2], p[1]); return p[2];
        default: return f.bin(b, G_O_SLASH, p[2], p[1]);
      }
    };
  };
  // The rows mark the size limit from both sides. Six additions convert, but three checks with
  // three additions, also six instructions, do not, so a check weighs more than an addition.
  struct Row {
    const char* what;
    Arm arm;
    bool third;
    bool converts;
  } rows[] = {
      {"empty arm", same(), false, true},
      {"six additions", adds(6, false), false, true},
      {"seven additions", adds(7, false), false, false},
      {"three checks", checks(3), false, true},
      {"two checked additions", adds(2, true), false, true},
      {"three checked additions", adds(3, true), false, false},
      {"load", with(G_K_LOAD), false, false},
      {"store", with(G_K_STORE), false, false},
      {"call", with(G_K_CALL), false, false},
      {"hload", with(G_K_HLOAD), false, false},
      {"index check", with(G_K_CHKIDX), false, false},
      {"division by a variable", with(0), false, false},
      {"third predecessor", constant(1), true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Kir k = kir_new();
    Diamond d = diamond(k, true, r.arm, same(), r.third);
    if (r.converts) {
      checked_pass(k, d.fn, if_convert, kTriples, true);
    } else {
      // These rows are not run: their arms hold things like a load from address c, and the triples
      // give c values such as 5 and kMax. That the branch is still there is the whole test.
      if_convert(k, d.fn);
    }
    EXPECT_EQ(k.term_kind[BlockId(d.branch)] == G_TM_JMP, r.converts);
  }
}

// A comparison is 0 or 1, so "if (a < b) c + 1 else c" can be computed as c + (a < b), without a
// select.
TEST(IfConvert, ConditionalIncrementAddsTheComparison) {
  Kir k = kir_new();
  Diamond d = diamond(k, true, step(1), same());
  checked_pass(k, d.fn, if_convert, kTriples, true);
  EXPECT_EQ(count(k, d.fn, G_K_SELECT), 0);
  EXPECT_EQ(count(k, d.fn, G_K_PHI), 0);
  // No separate guard is needed: for (9, -4, kMax) the comparison is 0, and kMax + 0 does not
  // overflow, so the plain check passes by itself.
  EXPECT_EQ(count(k, d.fn, G_K_TRAPNZ), 0);
  ASSERT_EQ(count(k, d.fn, G_K_CHKOVF), 1);
  for (int32_t v = k.blk_first[BlockId(d.branch)]; v >= 0; v = k.next[ValueId(v)])
    if (k.ops[ValueId(v)] == G_K_CHKOVF) {
      // The check's right operand must be the comparison too. Left as the constant 1, it would
      // fail for c = kMax even when the arm is not taken.
      EXPECT_EQ(as<OpWords>(k, ValueId(v)).c, d.cond);
    }
  // The join now returns an ordinary addition, whose right operand is the comparison.
  int32_t r = term_value(k, BlockId(d.join)).raw();
  ASSERT_EQ(k.ops[ValueId(r)], G_K_BIN);
  EXPECT_EQ(as<OpWords>(k, ValueId(r)).c, d.cond);
}

TEST(IfConvert, OtherStepsKeepThePredicatedCheck) {
  // A step of 2, a 4-byte step and an unsigned one.
  struct Row {
    // by is the amount added and code the check's first operand, which selects the kind of check.
    int64_t by, code;
  } rows[] = {{2, kCheckedAdd}, {1, G_O_PLUS * 32 + 9}, {1, G_O_PLUS * 32 + 16}};
  for (const Row& r : rows) {
    Kir k = kir_new();
    Diamond d = diamond(k, true, step(r.by, r.code), same());
    checked_pass(k, d.fn, if_convert, kTriples, true);
    // The sum is computed on both paths, and the select picks it or c. The check becomes an
    // overflow result and a trap on a nonzero value, so that an arm not taken cannot fail.
    EXPECT_EQ(count(k, d.fn, G_K_SELECT), 1);
    EXPECT_EQ(count(k, d.fn, G_K_TRAPNZ), 1);
    EXPECT_EQ(count(k, d.fn, G_K_OVF), 1);
  }
}

TEST(IfConvert, Guards) {
  // A plain flag: flag != 0 against a new zero.
  Kir k = kir_new();
  // The condition is a itself, which need not be 0 or 1. For (-4, 9, kMax) the arm runs and
  // overflows, yet -4 combined bitwise with an overflow bit of 1 gives 0, which would lose the
  // failure; hence the comparison with zero.
  Diamond d = diamond(k, false, adds(1, true), same());
  checked_pass(k, d.fn, if_convert, kTriples, true);
  EXPECT_EQ(count(k, d.fn, G_K_BIN, G_O_NE), 1);
  // The else arm of a < b guards with a >= b.
  Kir k2 = kir_new();
  Diamond d2 = diamond(k2, true, same(), adds(2, true));
  checked_pass(k2, d2.fn, if_convert, kTriples, true);
  // Both checks of the arm share one inverted comparison, while each keeps a trap of its own.
  EXPECT_EQ(count(k2, d2.fn, G_K_BIN, G_O_GE), 1);
  EXPECT_EQ(count(k2, d2.fn, G_K_TRAPNZ), 2);
  // An arm without checks gets no guard.
  Kir k3 = kir_new();
  // Plain additions cannot fail, so it does no harm to run them when the arm is not taken.
  Diamond d3 = diamond(k3, true, same(), adds(2, false));
  if_convert(k3, d3.fn);
  EXPECT_EQ(count(k3, d3.fn, G_K_BIN, G_O_GE), 0);
}

// ------------------------------------------------ loop-invariant motion

// A counted loop: entry -> pre -> header <-> body, header -> exit; the
// parameters (n, a, b, c) are read in the entry.
struct Loop {
  // A test puts its own instructions in through f, using the members below, and then calls finish
  // once, which adds the counter, the test and the jumps.
  Kir& k;
  FnBuilder f;
  int32_t entry, pre, header, body, exit;
  std::vector<int32_t> p;
  int32_t i;
  explicit Loop(Kir& kir) : k(kir), f(kir) {
    entry = f.block();
    for (int x = 0; x < 4; x++) p.push_back(f.param(entry, x));
    pre = f.block();
    header = f.block();
    body = f.block();
    exit = f.block();
    f.jmp(entry, pre);
    f.jmp(pre, header);
    // Neither incoming value exists yet, so both are -1 until finish writes them into the phi's
    // list.
    i = f.phi(header, {pre, -1, body, -1});
  }
  // Closes the loop: i from 0 to n - 1, returning `result`.
  FuncId finish(int32_t result) {
    // Made in the entry, outside the loop, so that they are not themselves candidates for moving.
    int32_t zero = f.c(entry, 0), one = f.c(entry, 1);
    int32_t next = f.bin(body, G_O_PLUS, i, one);
    // The phi's first operand word is where its list starts in the pool. The pairs lie from offset
    // 1 on as block, value, block, value, so offsets 2 and 4 are the values from pre and from
    // body.
    k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(i)).a) + 2] = zero;
    k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(i)).a) + 4] = next;
    f.br(header, f.bin(header, G_O_LT, i, p[0]), body, exit);
    f.jmp(body, header);
    f.ret(exit, result);
    return f.finish();
  }
};

// Finds an instruction by id. The passes move instructions without renumbering them, so an id
// taken while building still tells where the value went.
bool in_block(const Kir& k, int32_t b, int32_t v) {
  for (int32_t w = k.blk_first[BlockId(b)]; w >= 0; w = k.next[ValueId(w)])
    if (w == v) return true;
  return false;
}

TEST(Licm, PureInvariantsMoveInOrder) {
  Kir k = kir_new();
  Loop l(k);
  int32_t m = l.f.bin(l.body, G_O_STAR, l.p[1], l.p[2]);
  // Invariant only because m is, so it can move only after m and must stand behind it in the
  // preheader.
  int32_t s = l.f.bin(l.body, G_O_PLUS, m, l.p[3]);
  int32_t div7 = l.f.bin(l.body, G_O_SLASH, l.p[1], l.f.c(l.entry, 7));
  // The divisor b is not known to be nonzero. With n = 0 the body does not run, so a division
  // moved in front of the loop could fail where none was executed before.
  int32_t divy = l.f.bin(l.body, G_O_SLASH, l.p[1], l.p[2]);
  int32_t div0 = l.f.bin(l.body, G_O_SLASH, l.p[1], l.f.c(l.body, 0));
  // Dividing by -1 can fail as well: the smallest 64-bit integer divided by -1 does not fit. Of
  // the constant divisors here only 7 is free of both cases.
  int32_t divm1 = l.f.bin(l.body, G_O_SLASH, l.p[1], l.f.c(l.body, -1));
  // Constants count by size: 5 is expected to stay next to its use, while 100000 is worth a place
  // in the preheader.
  int32_t small = l.f.c(l.body, 5), big = l.f.c(l.body, 100000);
  int32_t uses = l.f.bin(l.body, G_O_PLUS, l.i, s);  // varies: stays
  l.f.bin(l.body, G_O_CARET, uses, div7);
  FuncId fn = l.finish(l.p[0]);
  checked_pass(k, fn, licm, {{3, 4, 5, 6}, {0, 1, 2, 3}, {2, 9, 1, 0}}, true);
  std::vector<int32_t> moved;
  for (int32_t v = k.blk_first[BlockId(l.pre)]; v >= 0; v = k.next[ValueId(v)]) moved.push_back(v);
  // The preheader started out empty, so the exact list also shows that the constants 0 and -1
  // stayed in the body.
  EXPECT_EQ(moved, (std::vector<int32_t>{m, s, div7, big}));
  for (int32_t v : {divy, div0, divm1, small, uses}) EXPECT_TRUE(in_block(k, l.body, v)) << v;
}

// A load can move if it would have been executed anyway or cannot fault, and if nothing in the
// loop may write what it reads. Each row changes one of these conditions.
TEST(Licm, LoadsAndMemory) {
  enum Extra { kNone, kCall, kByteStore, kStore, kHeaderStore };
  struct Row {
    Extra extra;
    int64_t width;
    // The header runs at least once whenever the preheader does, so a load there adds no new
    // access. The body may not run at all, so a load there needs G_MC_NOFAULT.
    bool in_header;
    int flags;
    int op;
    // The last operand word, whose meaning depends on op: the kind for a header load, and for a
    // global whether it is a `let`. Loads take their size from width instead, and the addition
    // ignores c.
    int64_t c;
    bool moves;
  } rows[] = {
      {kNone, 8, true, 0, G_K_LOAD, 8, true},
      {kNone, 8, false, 0, G_K_LOAD, 8, false},
      {kNone, 8, false, G_MC_NOFAULT, G_K_LOAD, 8, true},
      {kCall, 8, true, 0, G_K_LOAD, 8, false},
      {kByteStore, 8, true, 0, G_K_LOAD, 8, true},
      {kByteStore, 4, true, 0, G_K_LOAD, 4, false},
      {kStore, 8, true, 0, G_K_LOAD, 8, false},
      {kCall, 0, false, 0, G_K_HLOAD, 0, false},             // array header
      {kCall, 0, false, 0, G_K_HLOAD, G_HL_FIXED, true},     // string length
      {kHeaderStore, 0, false, 0, G_K_HLOAD, 0, false},
      {kNone, 0, false, 0, G_K_HLOAD, 0, true},
      {kCall, 0, false, 0, G_K_BIN, G_O_PLUS, true},
      {kNone, 0, false, 0, G_K_GLOBAL, 1, true},             // a `let` global
      {kNone, 0, false, 0, G_K_GLOBAL, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "op " << r.op << " extra " << r.extra << " c " << r.c);
    Kir k = kir_new();
    Loop l(k);
    int32_t at = r.in_header ? l.header : l.body;
    int32_t v;
    if (r.op == G_K_LOAD)
      v = l.f.op(at, G_K_LOAD, l.p[1], 0, r.width);
    else if (r.op == G_K_BIN)
      v = l.f.bin(at, G_O_PLUS, l.p[1], l.p[2]);
    else
      v = l.f.op(at, r.op, r.op == G_K_HLOAD ? l.p[1] : 3, 0, r.c);
    k.flags[ValueId(v)] = static_cast<uint8_t>(r.flags);
    switch (r.extra) {
      case kCall: l.f.call(l.body, 99, {}); break;
      // The byte store goes through b while the load goes through a. An 8-byte load may still pass
      // it, a 4-byte one may not.
      case kByteStore: l.f.op(l.body, G_K_STORE1, l.p[2], 0, l.i); break;
      case kStore: l.f.op(l.body, G_K_STORE, l.p[2], 0, l.i); break;
      case kHeaderStore:
        // Marked as a write to a header, this store must hold back a header load, which reads the
        // same kind of memory.
        k.flags[ValueId(l.f.op(l.body, G_K_STORE, l.p[2], 0, l.i))] = G_MC_HDR;
        break;
      case kNone: break;
    }
    // The loop is closed only after the extra instruction is in, so the body ends with the
    // increment and the jump.
    FuncId fn = l.finish(l.p[0]);
    licm(k, fn);
    EXPECT_EQ(in_block(k, l.pre, v), r.moves);
  }
}

TEST(Licm, NoPreheaderAndNesting) {
  // The loop's outside predecessor ends in `br`: nothing moves.
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t entry = f.block(), header = f.block(), exit = f.block();
  int32_t n = f.param(entry, 0), big = f.c(entry, 100000);
  // With n = 0 this edge goes straight to the exit. An instruction moved into the entry would then
  // run although the loop does not, so the entry cannot serve as a preheader.
  f.br(entry, n, header, exit);
  int32_t inv = f.bin(header, G_O_STAR, n, big);
  f.br(header, f.bin(header, G_O_LT, inv, n), header, exit);
  f.ret(exit, n);
  FuncId fn = f.finish();
  licm(k, fn);
  EXPECT_TRUE(in_block(k, header, inv));

  // Two nested loops: an invariant of both ends in the outer preheader.
  Kir k2 = kir_new();
  FnBuilder g(k2);
  // ipre is the inner loop's preheader but lies inside the outer loop, so whatever is moved there
  // is again a candidate for opre.
  int32_t e = g.block(), opre = g.block(), oh = g.block(), ipre = g.block(), ih = g.block(),
          olatch = g.block(), out = g.block();
  int32_t a = g.param(e, 0), b = g.param(e, 1), one = g.c(e, 1), zero = g.c(e, 0);
  g.jmp(e, opre);
  g.jmp(opre, oh);
  int32_t oi = g.phi(oh, {opre, zero, olatch, -1});
  g.br(oh, g.bin(oh, G_O_LT, oi, a), ipre, out);
  g.jmp(ipre, ih);
  // This loop tests at its end, so its one block is both header and latch, and the phi names ih
  // itself as its second predecessor.
  int32_t ii = g.phi(ih, {ipre, zero, ih, -1});
  // It has to climb two levels, from ih past ipre to opre, in a single call of the pass.
  int32_t x = g.bin(ih, G_O_STAR, a, b);
  int32_t inext = g.bin(ih, G_O_PLUS, ii, one);
  k2.pool[static_cast<size_t>(as<OpWords>(k2, ValueId(ii)).a) + 4] = inext;
  g.br(ih, g.bin(ih, G_O_LT, inext, x), ih, olatch);
  int32_t onext = g.bin(olatch, G_O_PLUS, oi, one);
  k2.pool[static_cast<size_t>(as<OpWords>(k2, ValueId(oi)).a) + 4] = onext;
  g.jmp(olatch, oh);
  g.ret(out, oi);
  FuncId fn2 = g.finish();
  // (3, 2) runs the inner loop 6 times per outer round, (2, 0) once per round as the test comes
  // last, and (0, 5) skips the outer loop, where computing the product early must change nothing.
  checked_pass(k2, fn2, licm, {{3, 2}, {0, 5}, {2, 0}}, true);
  EXPECT_TRUE(in_block(k2, opre, x));
}

// ------------------------------------------------- loop boundary copies

std::vector<int32_t> block_insts(const Kir& k, int32_t b) {
  std::vector<int32_t> out;
  for (int32_t v = k.blk_first[BlockId(b)]; v >= 0; v = k.next[ValueId(v)]) out.push_back(v);
  return out;
}

TEST(LoopRanges, InputsAndOutputsGetCopies) {
  Kir k = kir_new();
  Loop l(k);
  int32_t sym = l.f.op(l.entry, G_K_RTSYM, 5);
  // Its one use is the header phi's value from pre. That use belongs to the edge into the loop
  // rather than to the loop itself, so the value gets no copy.
  int32_t only_phi = l.f.bin(l.entry, G_O_PLUS, l.p[1], l.p[1]);
  int32_t s1 = l.f.bin(l.body, G_O_STAR, l.p[1], l.p[2]);
  int32_t s2 = l.f.bin(l.body, G_O_PLUS, l.p[1], l.p[3]);
  int32_t s3 = l.f.bin(l.body, G_O_CARET, l.p[1], s1);
  l.f.bin(l.body, G_O_PLUS, sym, s2);
  // A second phi, which takes a value from outside at the start and s3 from the body afterwards.
  int32_t acc = l.f.phi(l.header, {l.pre, only_phi, l.body, s3});
  FuncId fn = l.finish(l.i);
  checked_pass(k, fn, loop_ranges, {{3, 4, 5, 6}, {0, 1, 2, 3}, {5, -9, 1, 7}}, true);
  (void)acc;
  // n (met first, in the header), then a, b, c behind one zero; not the
  // symbol, the constants or the value only the header phi takes.
  std::vector<int32_t> pre = block_insts(k, l.pre);
  // One shared zero and four copies. A copy is the value combined with that zero, with the value
  // as left operand.
  ASSERT_EQ(pre.size(), 5u);
  EXPECT_EQ(k.ops[ValueId(pre[0])], G_K_CONST);
  for (int i = 1; i < 5; i++) {
    // The zero takes index 0, so the copy at index i belongs to parameter i - 1.
    EXPECT_EQ(as<OpWords>(k, ValueId(pre[i])).b, l.p[static_cast<size_t>(i - 1)]) << i;
    EXPECT_EQ(as<OpWords>(k, ValueId(pre[i])).c, pre[0]);
  }
  // Index 2 is the copy of a. All three uses of a in the body must name that one copy and no
  // longer the parameter.
  EXPECT_EQ(as<OpWords>(k, ValueId(s1)).b, pre[2]);
  EXPECT_EQ(as<OpWords>(k, ValueId(s2)).b, pre[2]);
  EXPECT_EQ(as<OpWords>(k, ValueId(s3)).b, pre[2]);
  // The returned phi: one copy at the exit's front, the `ret` redirected.
  std::vector<int32_t> exit = block_insts(k, l.exit);
  // A zero of its own and the copy of i. The copy stands after the loop, so the phi's last use is
  // the copy itself.
  ASSERT_EQ(exit.size(), 2u);
  EXPECT_EQ(as<OpWords>(k, ValueId(exit[1])).b, l.i);
  EXPECT_EQ(term_value(k, BlockId(l.exit)).raw(), exit[1]);
}

// A loop with a call is left alone. A loop with a second way out still gets copies of its inputs,
// but none at its exit.
TEST(LoopRanges, CallsAndSecondExits) {
  for (bool call : {true, false}) {
    Kir k = kir_new();
    Loop l(k);
    // Without the call s is computed in the header, because both the early return and the test in
    // front of it use it.
    int32_t s = l.f.bin(call ? l.body : l.header, G_O_STAR, l.p[1], l.p[2]);
    int32_t side = -1;
    if (call) {
      l.f.call(l.body, 99, {s});
    } else {
      // An early return from a block between the header and the body.
      side = l.f.block();
      l.f.ret(side, s);
    }
    FuncId fn;
    if (call) {
      fn = l.finish(l.i);
    } else {
      // finish would join header and body directly, so the loop is closed by hand here with mid
      // between them; the counter is patched in the same way.
      int32_t zero = l.f.c(l.entry, 0), one = l.f.c(l.entry, 1);
      int32_t next = l.f.bin(l.body, G_O_PLUS, l.i, one);
      k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(l.i)).a) + 2] = zero;
      k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(l.i)).a) + 4] = next;
      int32_t mid = l.f.block();
      l.f.br(l.header, l.f.bin(l.header, G_O_LT, l.i, l.p[0]), mid, l.exit);
      // (3, 4, 5, 6) gives s = 20, above 6, and leaves by the early return in the first round. (4,
      // 1, 2, 100) gives s = 2 and runs to the normal exit with i = 4, so both ways out are taken.
      l.f.br(mid, l.f.bin(mid, G_O_GT, s, l.p[3]), side, l.body);
      l.f.jmp(l.body, l.header);
      l.f.ret(l.exit, l.i);
      fn = l.f.finish();
    }
    int32_t before = kir_size(k);
    if (call)
      loop_ranges(k, fn);
    else
      checked_pass(k, fn, loop_ranges, {{3, 4, 5, 6}, {4, 1, 2, 100}}, true);
    if (call) {
      // An unchanged size shows that the pass created no instructions at all.
      EXPECT_EQ(kir_size(k), before);
    } else {
      EXPECT_GT(block_insts(k, l.pre).size(), 0u);
      EXPECT_EQ(block_insts(k, l.exit).size(), 0u);
    }
  }
}

}  // namespace
}  // namespace kvc

namespace kvc {
namespace {

// ---------------------------------------------------- strength reduction

TEST(StepOf, Steps) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t b = f.block();
  int32_t x = f.param(b, 0);
  // want is the signed step from x to the new value, and 0 means it is not a step. The largest one
  // accepted is 1000000 and a subtraction counts as its negative, so x - (-1000000) gives 1000000.
  // A constant on the left is not recognised.
  struct Row {
    int64_t op, k;
    bool const_left;
    int64_t want;
  } rows[] = {{G_O_PLUS, 1000000, false, 1000000}, {G_O_PLUS, 1000001, false, 0},
              {G_O_MINUS, 3, false, -3},           {G_O_STAR, 2, false, 0},
              {G_O_PLUS, 1, true, 0},              {G_O_MINUS, -1000000, false, 1000000}};
  for (const Row& r : rows) {
    int32_t c = f.c(b, r.k);
    int32_t v = r.const_left ? f.bin(b, r.op, c, x) : f.bin(b, r.op, x, c);
    EXPECT_EQ(step_of(k, ValueId(v), ValueId(x)), r.want) << r.op << " " << r.k;
  }
}

// Apart from the plain loop, each variant alters one property that the pass has to look at.
enum SrVariant { kSrPlain, kSrSize8, kSrIndexStored, kSrStep2, kSrLimitParam, kSrBaseInLoop,
                 kSrShared };

struct SrLoop {
  FuncId fn;
  int32_t header, body;
};

// s = sum of load(elemaddr(b, i, size)) for i = 0, step, .. < length of b,
// the length stored at b before the loop.
SrLoop sr_loop(Kir& k, SrVariant var) {
  FnBuilder f(k);
  int32_t entry = f.block(), pre = f.block(), h = f.block(), body = f.block(), exit = f.block();
  int32_t b = f.param(entry, 0), n = f.param(entry, 1);
  int32_t zero = f.c(entry, 0), step = f.c(entry, var == kSrStep2 ? 2 : 1);
  // Storing n at b first makes the header load below return n, so the run can choose the loop's
  // length.
  f.op(entry, G_K_STORE, b, 0, n);
  // kSrLimitParam has the same limit by value, but it is no longer read as the length of b. The
  // addresses are still reduced, while the index test must stay.
  int32_t len = var == kSrLimitParam ? n : f.op(entry, G_K_HLOAD, b, 0, 0);
  f.jmp(entry, pre);
  f.jmp(pre, h);
  int32_t i = f.phi(h, {pre, zero, body, -1});
  int32_t s = f.phi(h, {pre, zero, body, -1});
  f.br(h, f.bin(h, G_O_LT, i, len), body, exit);
  // Adding zero leaves the address unchanged, but the value is now defined inside the loop, so no
  // pointer can be set up from it beforehand.
  int32_t base = var == kSrBaseInLoop ? f.bin(body, G_O_PLUS, b, zero) : b;
  int32_t e = f.op(body, G_K_ELEMADDR, base, i, var == kSrSize8 ? 8 : 24);
  int32_t s2 = f.bin(body, G_O_PLUS, s, f.op(body, G_K_LOAD, e, 0, 8));
  if (var == kSrShared) {
    // A second address on the same base and size, and one on another base.
    int32_t other = f.bin(entry, G_O_PLUS, b, f.c(entry, 4096));
    // e2 has the base and size of e and can share its pointer; e3 starts from another base and
    // needs a second one.
    int32_t e2 = f.op(body, G_K_ELEMADDR, b, i, 24), e3 = f.op(body, G_K_ELEMADDR, other, i, 24);
    s2 = f.bin(body, G_O_PLUS, s2, f.op(body, G_K_LOAD, e2, 16, 8));
    s2 = f.bin(body, G_O_PLUS, s2, f.op(body, G_K_LOAD, e3, 0, 8));
  }
  // Storing i gives the index a use besides the addresses and the test, so it must survive the
  // reduction.
  f.op(body, G_K_STORE, e, 8, var == kSrIndexStored ? i : s2);
  int32_t next = f.bin(body, G_O_PLUS, i, step);
  k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(i)).a) + 4] = next;
  k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(s)).a) + 4] = s2;
  f.jmp(body, h);
  f.ret(exit, s);
  return {f.finish(), h, body};
}

TEST(ReduceStrength, ElementAddressesBecomePointers) {
  struct Row {
    SrVariant var;
    bool reduced, test_replaced;
  } rows[] = {{kSrPlain, true, true},        {kSrSize8, false, false},
              {kSrIndexStored, true, false}, {kSrStep2, true, true},
              {kSrLimitParam, true, false},  {kSrBaseInLoop, false, false},
              {kSrShared, true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.var));
    Kir k = kir_new();
    SrLoop l = sr_loop(k, r.var);
    int32_t before = kir_size(k);
    checked_pass(k, l.fn, [](Kir& kk, FuncId g) { reduce_strength(kk, g); },
                 {{1000, 0}, {1000, 1}, {1000, 5}, {4000, 3}}, true);
    if (!r.reduced) {
      // When nothing is reduced, no half-built pointers may be left behind either.
      EXPECT_EQ(kir_size(k), before);
    }
    int body_addrs = 0;
    for (int32_t v = k.blk_first[BlockId(l.body)]; v >= 0; v = k.next[ValueId(v)])
      body_addrs += k.ops[ValueId(v)] == G_K_ELEMADDR;
    EXPECT_EQ(body_addrs, r.reduced ? 0 : 1);
    int32_t cond = term_value(k, BlockId(l.header)).raw();
    // Where the index is dropped, the header compares addresses instead, and those are ordered as
    // unsigned numbers.
    EXPECT_EQ(as<OpWords>(k, ValueId(cond)).a == G_K_ULT, r.test_replaced);
    int phis = 0;
    for (int32_t v = k.blk_first[BlockId(l.header)]; v >= 0; v = k.next[ValueId(v)]) phis += k.ops[ValueId(v)] == G_K_PHI;
    // The sum, one pointer per (base, size), and the index unless it died.
    int pointers = r.var == kSrShared ? 2 : r.reduced ? 1 : 0;
    // Plain: the sum and one pointer, 2 phis. Shared: the sum and two pointers, 3. Stored index:
    // the sum, one pointer and the index, 3.
    EXPECT_EQ(phis, 1 + pointers + (r.test_replaced ? 0 : 1));
  }
}

}  // namespace
}  // namespace kvc

namespace kvc {
namespace {

// ---------------------------------------------------------- loop clipping

enum ClipVariant { kClip, kClipStep2, kClipLe, kClipNextIndex, kClipLoadFirst, kClipLimitInLoop,
                   kClipExitShared, kClipStep2Checked, kClipStepDownChecked,
                   kClipStepVarChecked, kClipStep2NoWrap };

// check is the id of the bounds check in the body, which lets the test see what became of it.
struct ClipLoop {
  FuncId fn;
  int32_t exit, check;
};

// s = sum of i for i = init .. < n, each i checked against m first (the
// check at source position 77).
ClipLoop clip_loop(Kir& k, ClipVariant var) {
  FnBuilder f(k);
  int32_t entry = f.block(), pre = f.block(), h = f.block(), body = f.block(), exit = f.block();
  int32_t init = f.param(entry, 0), n = f.param(entry, 1), m = f.param(entry, 2);
  int32_t zero = f.c(entry, 0);
  // A step of 1 cannot wrap, since i < n leaves room for one more. A step of 2 can: with n the
  // largest integer and i one below it, i + 2 wraps. So 2 needs a check or a mark that it does not
  // wrap. The variable step is -m, known only at run time.
  int32_t step = var == kClipStepVarChecked ? f.bin(entry, G_O_MINUS, zero, m)
                 : var == kClipStepDownChecked ? f.c(entry, -1)
                 : f.c(entry, var == kClipStep2 || var == kClipStep2Checked ||
                                      var == kClipStep2NoWrap ? 2 : 1);
  bool checked_step = var == kClipStep2Checked || var == kClipStepDownChecked ||
                      var == kClipStepVarChecked;
  if (var == kClipExitShared)  // the exit is also reached from the entry
    f.br(entry, f.bin(entry, G_O_LT, n, zero), exit, pre);
  else
    f.jmp(entry, pre);
  f.jmp(pre, h);
  int32_t i = f.phi(h, {pre, init, body, -1});
  int32_t s = f.phi(h, {pre, zero, body, -1});
  // The same value as n, but computed anew in the header, so it is not available before the loop.
  int32_t limit = var == kClipLimitInLoop ? f.bin(h, G_O_PLUS, n, zero) : n;
  f.br(h, f.bin(h, var == kClipLe ? G_O_LE : G_O_LT, i, limit), body, exit);
  // This load comes ahead of the check in the body, so the check is no longer the first thing a
  // round does.
  if (var == kClipLoadFirst) f.op(body, G_K_LOAD, m, 0, 8);
  // Here the checked index is one step ahead of the value the loop condition tests.
  int32_t idx = var == kClipNextIndex ? f.bin(body, G_O_PLUS, i, step) : i;
  int32_t chk = f.op(body, G_K_CHKIDX, idx, m, 0);
  set_pos(k, ValueId(chk), 77);
  int32_t s2 = f.bin(body, G_O_PLUS, s, i);
  if (checked_step) f.op(body, G_K_CHKOVF, kCheckedAdd, i, step);
  int32_t next = f.bin(body, G_O_PLUS, i, step);
  // Proven elsewhere: after the check i < m, and i + 2 cannot wrap.
  if (var == kClipStep2NoWrap) k.flags[ValueId(next)] = G_BF_NOWRAP;
  k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(i)).a) + 4] = next;
  k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(s)).a) + 4] = s2;
  f.jmp(body, h);
  // With a second way in, the exit cannot assume that the loop has run, and its result needs a
  // phi.
  int32_t r = var == kClipExitShared ? f.phi(exit, {entry, zero, h, s}) : s;
  f.ret(exit, r);
  return {f.finish(), exit, chk};
}

TEST(ClipLoops, TheIndexCheckMovesToTheExit) {
  // (init, n, m): runs m of n and fails; runs n and passes; negative start;
  // start at or past the length; start at or past the limit.
  const Inputs in = {{0, 10, 5}, {0, 5, 10}, {0, 5, 5},  {-3, 5, 10}, {7, 10, 5},
                     {12, 10, 5}, {0, 0, 0}, {3, 3, 3}, {-1, -5, 4}};
  struct Row {
    ClipVariant var;
    bool clipped;
  } rows[] = {{kClip, true},           {kClipStep2, false},       {kClipLe, false},
              {kClipNextIndex, false}, {kClipLoadFirst, false},   {kClipLimitInLoop, false},
              {kClipExitShared, false},  {kClipStep2Checked, true},  {kClipStepDownChecked, false},
              {kClipStepVarChecked, false}, {kClipStep2NoWrap, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.var));
    Kir k = kir_new();
    ClipLoop l = clip_loop(k, r.var);
    int32_t count = k.fn_count[FuncId(l.fn)];
    checked_pass(k, l.fn, [](Kir& kk, FuncId g) { clip_loops(kk, g); }, in, true);
    // A clipped check is blanked where it stood rather than unlinked, so its id can still be
    // examined.
    EXPECT_EQ(k.ops[ValueId(l.check)] == G_K_NOP, r.clipped);
    if (!r.clipped) {
      EXPECT_EQ(k.fn_count[FuncId(l.fn)], count);
      continue;
    }
    // The exit branches on i < n to a block of the check alone, on the
    // loop's index and length.
    ASSERT_EQ(k.term_kind[BlockId(l.exit)], G_TM_BR);
    // For (0, 10, 5) the clipped loop stops at i = 5; 5 < 10 still holds, so the check runs on 5
    // against 5 and fails as it did in the body. For (0, 5, 10) it stops at 5, 5 < 5 is false and
    // the function returns.
    const Br exit_br = as<Br>(k, BlockId(l.exit));
    int32_t x = exit_br.cond.raw(), cb = exit_br.if_true.raw();
    EXPECT_EQ(as<OpWords>(k, ValueId(x)).a, G_O_LT);
    int32_t moved = k.blk_first[BlockId(cb)];
    ASSERT_GE(moved, 0);
    EXPECT_EQ(k.ops[ValueId(moved)], G_K_CHKIDX);
    // The moved check must test the same index value that the exit's comparison has on its left.
    EXPECT_EQ(as<OpWords>(k, ValueId(moved)).a, as<OpWords>(k, ValueId(x)).b);
    EXPECT_EQ(k.next[ValueId(moved)], -1);
    // The new check keeps the source position of the old one, so a failure is still reported at
    // the same place.
    EXPECT_EQ(pos_word(k, ValueId(moved)), 77);
    // If the check passes, control goes on where the exit's false side goes, so both ways meet
    // again.
    EXPECT_EQ(as<Jmp>(k, BlockId(cb)).target, exit_br.if_false);
  }
}

// ------------------------------------------------------------ fill loops

enum FillVariant { kFillByte, kFillWord, kFillInitConst, kFillStoresIndex, kFillExtraLoad,
                   kFillStep2, kFillOtherPhi, kFillWidthMismatch, kFillValueInLoop };

// store is the id of the body's one store, the instruction that a fill stands in for.
struct FillLoop {
  FuncId fn;
  int32_t store;
};

// for i = init .. < n: element i of base (bytes, or words) = v; returns
// i + 1000 * element 3 + 1000000 * element 0.
FillLoop fill_loop(Kir& k, FillVariant var) {
  FnBuilder f(k);
  int32_t entry = f.block(), pre = f.block(), h = f.block(), body = f.block(), exit = f.block();
  int32_t init = var == kFillInitConst ? f.c(entry, 2) : f.param(entry, 0);
  int32_t n = f.param(entry, 1), base = f.param(entry, 2), v = f.param(entry, 3);
  // The width mismatch variant steps by 8 bytes but stores a single one, which leaves gaps that a
  // contiguous fill would overwrite.
  bool word = var == kFillWord || var == kFillWidthMismatch;
  int32_t scale = word ? 8 : 1;
  f.jmp(entry, pre);
  f.jmp(pre, h);
  int32_t i = f.phi(h, {pre, init, body, -1});
  // A second phi with the same start and the same next value as i. Although it equals i in every
  // round, it is one more value the loop has to deliver.
  int32_t s = var == kFillOtherPhi ? f.phi(h, {pre, init, body, -1}) : -1;
  f.br(h, f.bin(h, G_O_LT, i, n), body, exit);
  int32_t e = f.op(body, G_K_ELEMADDR, base, i, scale);
  if (var == kFillExtraLoad) f.op(body, G_K_LOAD, base, 0, 8);
  // The word variant makes its constant inside the body, yet it is the same in every round and
  // must not prevent the fill; v + i and i do change.
  int32_t val = var == kFillWord ? f.c(body, -3) : var == kFillStoresIndex ? i
                : var == kFillValueInLoop ? f.bin(body, G_O_PLUS, v, i) : v;
  int32_t st = f.op(body, var == kFillWord ? G_K_STORE : G_K_STORE1, e, 0, val);
  int32_t next = f.bin(body, G_O_PLUS, i, f.c(body, var == kFillStep2 ? 2 : 1));
  k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(i)).a) + 4] = next;
  if (s >= 0) k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(s)).a) + 4] = next;
  f.jmp(body, h);
  int32_t w = word && var != kFillWidthMismatch ? 8 : 1;
  // Element 3 lies inside some of the tested runs, and element 0 is before the start of others, so
  // both missing and surplus writes show in the result.
  int32_t e3 = f.op(exit, G_K_LOAD, f.op(exit, G_K_ELEMADDR, base, f.c(exit, 3), scale), 0, w);
  int32_t e0 = f.op(exit, G_K_LOAD, base, 0, w);
  // The factors keep the three parts apart: bytes with (0, 10, 4096, 5) give 10 + 5000 + 5000000 =
  // 5005010. For v = 300 the stored byte is 300 - 256 = 44.
  int32_t r = f.bin(exit, G_O_PLUS, i, f.bin(exit, G_O_STAR, e3, f.c(exit, 1000)));
  r = f.bin(exit, G_O_PLUS, r, f.bin(exit, G_O_STAR, e0, f.c(exit, 1000000)));
  if (s >= 0) r = f.bin(exit, G_O_PLUS, r, s);
  // i is used after the loop, so the fill must also supply its final value: n after a run such as
  // (2, 5), but 7 for (7, 3), where the loop makes no pass.
  f.ret(exit, r);
  return {f.finish(), st};
}

TEST(FillLoops, StoreLoopsBecomeOneFill) {
  // (init, n, base, v): a run from 0; from inside; a negative start (the
  // loop runs as written); no pass at all; a byte value past 255.
  const Inputs in = {{0, 10, 4096, 5}, {2, 5, 4096, 7},  {-3, 5, 4096, 9}, {7, 3, 4096, 5},
                     {0, 0, 4096, 5},  {5, 5, 4096, 1},  {0, 4, 4096, 300}, {1, 6, 4096, -1}};
  struct Row {
    FillVariant var;
    bool filled;
  } rows[] = {{kFillByte, true},         {kFillWord, true},         {kFillInitConst, true},
              {kFillStoresIndex, false}, {kFillExtraLoad, false},   {kFillStep2, false},
              {kFillOtherPhi, false},    {kFillWidthMismatch, false}, {kFillValueInLoop, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.var));
    Kir k = kir_new();
    FillLoop l = fill_loop(k, r.var);
    // Starts at -1, which neither expected result equals, so the comparison below can pass only
    // with a count the pass returned.
    int filled = -1;
    checked_pass(k, l.fn, [&](Kir& kk, FuncId g) { filled = fill_loops(kk, g); }, in, true);
    EXPECT_EQ(filled, r.filled ? 1 : 0);
  }
}

}  // namespace
}  // namespace kvc
