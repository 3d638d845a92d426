// The register allocator: folding decisions, liveness, the linear scan, and
// an allocation checker run on every allocation made here and on generated
// SSA functions for both targets' register sets.
#include "codegen/regalloc.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "../ir/kir_testing.h"
#include "codegen/isel.h"
#include "ir/opt.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

using testing::FnBuilder;
using V = std::vector<int32_t>;

// The value numbers as values.
std::vector<ValueId> values(const V& raw) {
  std::vector<ValueId> out;
  for (int32_t v : raw) out.push_back(ValueId(v));
  return out;
}

RegTables target(const char* arch) {
  RegTables t;
  set_target_regs(t, arch);
  return t;
}

// Problems of an allocation, one per line; empty when it is sound.
std::string check_alloc(const Kir& k, FuncId fn, const Cfg& g, const RegTables& regs,
                        const Allocation& a) {
  std::string bad;
  Allocation again;
  LiveState s = build_liveness(k, fn, g, again);
  std::set<int32_t> allowed(regs.caller.begin(), regs.caller.end());
  allowed.insert(regs.callee.begin(), regs.callee.end());
  std::set<int32_t> used_callee;
  auto say = [&](const std::string& m) { bad += m + "\n"; };
  for (int32_t i = 0; i < a.count; i++) {
    int32_t v = a.first + i;
    int64_t l = a.locs[i];
    bool small = k.ops[ValueId(v)] == G_K_CONST && imm_small(as<OpWords>(k, ValueId(v)).a) && s.block_of[i] >= 0;
    if ((l == G_L_CONST) != small) say("v" + std::to_string(v) + ": constant location " + std::to_string(l));
    if ((l == G_L_FOLDED) != (a.folded[i] == 1)) say("v" + std::to_string(v) + ": folded flag");
    if (a.folded[i]) {
      int op = k.ops[ValueId(v)];
      bool kind = op == G_K_ELEMADDR || op == G_K_PAIR || op == G_K_LOAD ||
                  (op == G_K_BIN && (is_cmp_op(as<OpWords>(k, ValueId(v)).a) || as<OpWords>(k, ValueId(v)).a == G_O_PLUS));
      if (!kind) say("v" + std::to_string(v) + ": folded opcode");
    }
    if (l >= 0 && l < G_NREGS_ALL) {
      if (!allowed.count(static_cast<int32_t>(l))) say("v" + std::to_string(v) + ": register not allocatable");
      if (regs.kind[l] == G_RK_CALLEE) used_callee.insert(static_cast<int32_t>(l));
      for (int32_t j = s.lr.offsets[i]; j < s.lr.offsets[i + 1]; j++)
        for (int32_t c : s.call_pos)
          if (s.lr.starts[j] < c && c < s.lr.ends[j] && regs.kind[l] != G_RK_CALLEE)
            say("v" + std::to_string(v) + ": caller-saved across a call");
    }
    if (l >= G_L_SLOT && l - G_L_SLOT >= a.slot_count) say("v" + std::to_string(v) + ": slot past slot_count");
    if (l >= G_L_ARG) say("v" + std::to_string(v) + ": argument location");
    if (s.lr.offsets[i + 1] > s.lr.offsets[i] && l == G_L_NONE &&
        !(k.ops[ValueId(v)] == G_K_PARAM && a.use_count[i] == 0))
      say("v" + std::to_string(v) + ": live but placed nowhere");
    for (int32_t j = 0; j < i; j++)
      if (l == a.locs[j] && (l >= 0 && (l < G_NREGS_ALL || l >= G_L_SLOT)) && intersects(s.lr, i, j))
        say("v" + std::to_string(v) + " and v" + std::to_string(a.first + j) + " share " + std::to_string(l));
  }
  // Every user of a folded value is one that can take it folded.
  auto folded = [&](int64_t o) {
    return o >= a.first && o < a.first + a.count && a.folded[o - a.first];
  };
  for (BlockId b : g.blocks) {
    for (int32_t u = k.blk_first[BlockId(b)]; u >= 0; u = k.next[ValueId(u)]) {
      if (k.ops[ValueId(u)] == G_K_NOP) continue;
      for_operands(k, ValueId(u), [&](ValueId ov) {
        const int32_t o = static_cast<int32_t>(ov.raw());
        if (!folded(o)) return;
        int op = k.ops[ValueId(o)], uop = k.ops[ValueId(u)];
        bool ok = op == G_K_ELEMADDR ? (uop == G_K_LOAD || uop == G_K_STORE || uop == G_K_STORE1) && as<OpWords>(k, ValueId(u)).a == o
                  : op == G_K_BIN    ? uop == G_K_SELECT && (as<OpWords>(k, ValueId(u)).a == o || is_cmp_op(as<OpWords>(k, ValueId(as<OpWords>(k, ValueId(u)).a)).a))
                  : op == G_K_LOAD   ? folds_load(k, a, ValueId(u), ValueId(o)) || (uop == G_K_CHKOVF && folds_load(k, a, ValueId(k.next[ValueId(u)]), ValueId(o)))
                                     : false;
        if (!ok) say("v" + std::to_string(o) + " folded into v" + std::to_string(u));
      });
    }
    int t = k.term_kind[BlockId(b)];
    const bool reads = t == G_TM_BR || t == G_TM_RET;
    int32_t o = reads ? term_value(k, BlockId(b)).raw() : -1;
    if (reads && folded(o)) {
      bool ok = t == G_TM_BR ? (k.ops[ValueId(o)] == G_K_BIN && is_cmp_op(as<OpWords>(k, ValueId(o)).a)) || k.ops[ValueId(o)] == G_K_LOAD
                             : k.ops[ValueId(o)] == G_K_PAIR;
      if (!ok) say("v" + std::to_string(o) + " folded into a terminator");
    }
  }
  V saved(a.saved_regs.begin(), a.saved_regs.end());
  V want;
  for (int32_t c : regs.callee)
    if (used_callee.count(c)) want.push_back(c);
  if (saved != want) say("saved_regs");
  return bad;
}

Allocation checked_allocate(const Kir& k, FuncId fn, const RegTables& regs) {
  Cfg g = build_cfg(k, fn);
  Allocation a = allocate(k, fn, g, regs);
  EXPECT_EQ(check_alloc(k, fn, g, regs, a), "");
  return a;
}

int64_t loc(const Allocation& a, int32_t v) { return a.locs[v - a.first]; }

TEST(RegAlloc, FitsAddress) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t b = f.block();
  int32_t base = f.param(b, 0), i = f.param(b, 1);
  int32_t c3 = f.c(b, 3), big = f.c(b, 5000);
  struct Case {
    int32_t index;
    int64_t scale;
    int op;
    int64_t disp, width;
    int flags;
    bool fits;
  };
  const Case cases[] = {
      {i, 8, G_K_LOAD, 0, 8, 0, true},        {i, 8, G_K_STORE, 0, 0, 0, true},
      {i, 1, G_K_LOAD, 0, 1, 0, true},        {i, 1, G_K_LOAD, 0, -1, 0, true},
      {i, 1, G_K_STORE1, 0, 0, 0, true},      {i, 8, G_K_LOAD, 0, 1, 0, false},
      {i, 1, G_K_LOAD, 0, 8, 0, false},       {i, 8, G_K_STORE1, 0, 0, 0, false},
      {i, 1, G_K_STORE, 0, 0, 0, false},      {i, 4, G_K_LOAD, 0, 4, 0, false},
      {i, 2, G_K_STORE1, 0, 0, G_MC_W2, false}, {i, 8, G_K_LOAD, 8, 8, 0, false},
      {c3, 24, G_K_LOAD, 8, 4, 0, true},      {c3, 2, G_K_STORE1, 16, 0, G_MC_W2, true},
      {big, 24, G_K_LOAD, 8, 4, 0, false},    {i, 8, G_K_BIN, 0, 0, 0, false},
      {big, 8, G_K_LOAD, 0, 8, 0, true},      {big, 8, G_K_STORE, 0, 0, 0, true},
      {big, 1, G_K_STORE1, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    int32_t e = f.op(b, G_K_ELEMADDR, base, c.index, c.scale);
    int32_t u = c.op == G_K_LOAD  ? f.op(b, G_K_LOAD, e, c.disp, c.width)
                : c.op == G_K_BIN ? f.bin(b, G_O_PLUS, e, e)
                                  : f.op(b, c.op, e, c.disp, base);
    k.flags[ValueId(u)] = static_cast<uint8_t>(c.flags);
    EXPECT_EQ(fits_address(k, ValueId(e), ValueId(u)), c.fits) << c.scale << " " << c.op << " " << c.disp;
  }
  int32_t e = f.op(b, G_K_ELEMADDR, base, i, 8);
  EXPECT_FALSE(fits_address(k, ValueId(e), ValueId(f.op(b, G_K_STORE, e, 0, e))));
  EXPECT_FALSE(fits_address(k, ValueId(e), ValueId(f.op(b, G_K_LOAD, base, 0, 8))));
}

// One elemaddr and what else uses it; whether it is folded.
TEST(RegAlloc, FoldedAddresses) {
  for (int other = 0; other < 7; other++) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t a = f.block(), n = f.block(), j = f.block();
    int32_t base = f.param(a, 0), i = f.param(a, 1);
    int32_t e = f.op(a, G_K_ELEMADDR, base, i, 8);
    int32_t l = other == 6 ? i : f.op(other == 5 ? n : a, G_K_LOAD, e, 0, 8);
    if (other == 0) f.call(a, 7, {e});
    if (other == 1) f.op(a, G_K_ELEMADDR, e, i, 8);
    f.jmp(a, n);
    f.br(n, other == 2 ? e : i, j, j);
    int32_t phi = f.phi(j, {n, other == 3 ? e : l});
    f.ret(j, other == 4 ? e : f.bin(j, G_O_PLUS, phi, l));
    FuncId fn = f.finish();
    Allocation al = checked_allocate(k, fn, RegTables{});
    // 0 call, 1 elemaddr, 2 br, 3 phi, 4 ret: kept; 5 load in another block: folded;
    // 6 unused: kept.
    EXPECT_EQ(al.folded[e - al.first], other == 5) << other;
  }
}

TEST(RegAlloc, FoldedComparesAndIncrements) {
  struct Case {
    int shape;  // 0 select(c, y, y+1); 1 select(c, y+1, y+1); 2 select(c, y, 1+y);
                // 3 compare used twice; 4 float compare; 5 compare in another block;
                // 6 br on a compare
    bool cmp, inc;
  };
  for (Case c : {Case{0, true, true}, Case{1, true, false}, Case{2, true, false},
                 Case{3, false, false}, Case{4, false, false}, Case{5, false, false},
                 Case{6, true, false}}) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t a = f.block(), b = f.block(), t = f.block();
    int32_t x = f.param(a, 0), y = f.param(a, 1);
    int32_t cmp = f.bin(a, c.shape == 4 ? G_K_FEQ + 2 : G_O_LT, x, y);
    f.jmp(a, b);
    int32_t one = f.c(b, 1);
    int32_t inc = c.shape == 2 ? f.bin(b, G_O_PLUS, one, y) : f.bin(b, G_O_PLUS, y, one);
    int32_t cmp2 = c.shape == 5 ? cmp : f.bin(b, c.shape == 4 ? G_K_FEQ + 2 : G_O_LT, x, y);
    if (c.shape == 6) {
      f.br(b, cmp2, t, t);
      f.ret(t, inc);
    } else {
      int32_t s = f.op(b, G_K_SELECT, cmp2, c.shape == 1 ? inc : y, inc);
      int32_t r = c.shape == 3 ? f.bin(b, G_O_PLUS, s, cmp2) : s;
      f.jmp(b, t);
      f.ret(t, r);
    }
    FuncId fn = f.finish();
    Allocation al = checked_allocate(k, fn, RegTables{});
    EXPECT_EQ(al.folded[cmp2 - al.first], c.cmp) << c.shape;
    EXPECT_EQ(al.folded[inc - al.first], c.inc) << c.shape;
  }
}

// A word load and the operation that reads it: folded only when nothing
// between them writes memory, the operation can take it, and the load is
// not half of a pair.
TEST(RegAlloc, FoldedLoads) {
  // x86-64 reads a word from memory in each arithmetic user, a neighbour
  // word it pairs with or not; arm64 folds a load only into its one user
  // and keeps the pair.
  struct Case {
    const char* what;
    bool folded_x64, folded_arm64;
  };
  const Case cases[] = {{"checked add", true, true},
                        {"unchecked xor, load on the left", true, true},
                        {"sub, load on the left", false, false},
                        {"store between", false, false},
                        {"call between", false, false},
                        {"used twice", true, false},
                        {"neighbour load", true, false},
                        {"constant operand", false, false},
                        {"byte load", false, false},
                        {"multiply", true, false}};
  for (const bool arm : {false, true}) {
    RegTables regs;
    set_target_regs(regs, arm ? "arm64" : "x64");
    for (int c = 0; c < 10; c++) {
      Kir k = kir_new();
      FnBuilder f(k);
      int32_t b = f.block();
      int32_t p = f.param(b, 0), x = f.param(b, 1);
      int32_t l = f.op(b, G_K_LOAD, p, 16, c == 8 ? 1 : 8);
      if (c == 3) f.op(b, G_K_STORE, p, 8, x);
      if (c == 4) f.call(b, 7, {x});
      if (c == 6) f.op(b, G_K_LOAD, p, 24, 8);
      int32_t other = c == 7 ? f.c(b, 5) : x;
      int64_t op = c == 1 ? G_O_CARET : c == 2 ? G_O_MINUS : c == 9 ? G_O_STAR : G_O_PLUS;
      bool left = c == 1 || c == 2;
      int32_t r;
      if (c == 0) {
        f.op(b, G_K_CHKOVF, G_O_PLUS * 32 + 17, other, l);
        r = f.bin(b, G_O_PLUS, other, l);
      } else {
        r = left ? f.bin(b, op, l, other) : f.bin(b, op, other, l);
      }
      if (c == 5) r = f.bin(b, G_O_PLUS, r, l);
      f.ret(b, r);
      FuncId fn = f.finish();
      Allocation al = checked_allocate(k, fn, regs);
      EXPECT_EQ(al.folded[l - al.first] != 0, arm ? cases[c].folded_arm64 : cases[c].folded_x64)
          << cases[c].what << (arm ? " (arm64)" : " (x64)");
    }
  }
}

// A byte load that only its block's branch reads is folded into the
// branch, its element address with it; the address's operands stay live
// up to the branch.
TEST(RegAlloc, FoldedBranchLoads) {
  struct Case {
    const char* what;
    bool folded;
  };
  const Case cases[] = {{"indexed", true},          {"store after", false}, {"read twice", false},
                        {"word load", false},       {"plain address", true},
                        {"scale 8: the address in a register", true}};
  for (int c = 0; c < 6; c++) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block(), t = f.block(), e = f.block();
    int32_t p = f.param(b, 0), i = f.param(b, 1);
    int32_t addr = c == 4 ? p : f.op(b, G_K_ELEMADDR, p, i, c == 5 ? 8 : 1);
    int32_t l = f.op(b, G_K_LOAD, addr, 0, c == 3 ? 8 : 1);
    if (c == 1) f.op(b, G_K_STORE1, p, 0, i);
    f.br(b, l, t, e);
    f.ret(t, c == 2 ? l : i);
    f.ret(e, p);
    FuncId fn = f.finish();
    Allocation al = checked_allocate(k, fn, RegTables{});
    EXPECT_EQ(al.folded[l - al.first] != 0, cases[c].folded) << cases[c].what;
    if (!cases[c].folded) continue;
    std::vector<ValueId> uses;
    term_uses(k, al.locs, ValueId(al.first), BlockId(b), uses);
    EXPECT_EQ(uses, values(c == 4 ? V{p} : c == 5 ? V{addr} : (V{p, i}))) << cases[c].what;
  }
}

TEST(RegAlloc, RegisterUsesAndPairs) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t b = f.block();
  int32_t base = f.param(b, 0), x = f.param(b, 1);
  int32_t e = f.op(b, G_K_ELEMADDR, base, f.c(b, 2), 8);
  int32_t l = f.op(b, G_K_LOAD, e, 0, 8);
  int32_t p = f.op(b, G_K_PAIR, l, x);
  f.ret(b, p);
  FuncId fn = f.finish();
  Allocation al = checked_allocate(k, fn, RegTables{});
  EXPECT_EQ(loc(al, p), G_L_FOLDED);
  std::vector<ValueId> uses;
  reg_uses(k, al.locs, ValueId(al.first), ValueId(l), uses);
  EXPECT_EQ(uses, values({base}));
  uses.clear();
  term_uses(k, al.locs, ValueId(al.first), BlockId(b), uses);
  EXPECT_EQ(uses, values({l, x}));
}

TEST(RegAlloc, PositionsAndSegments) {
  // b0: param; const 4096; nop; call; bin; jmp b1.   b1: (empty) jmp b2.
  // b2: const 4095; ret
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t b0 = f.block(), b1 = f.block(), b2 = f.block();
  int32_t x = f.param(b0, 0);
  int32_t big = f.c(b0, 4096);
  f.op(b0, G_K_NOP);
  int32_t call = f.call(b0, 3, {x});
  int32_t unused = f.bin(b0, G_O_PLUS, big, big);
  f.jmp(b0, b1);
  f.jmp(b1, b2);
  int32_t small = f.c(b2, 4095);
  f.ret(b2, call);
  FuncId fn = f.finish();
  Cfg g = build_cfg(k, fn);
  Allocation a;
  LiveState s = build_liveness(k, fn, g, a);
  EXPECT_EQ(a.def_pos[x - a.first], 0);
  EXPECT_EQ(a.def_pos[big - a.first], 2);
  EXPECT_EQ(a.def_pos[call - a.first], 4);
  EXPECT_EQ(a.def_pos[unused - a.first], 6);
  EXPECT_EQ(s.block_end[0], 8);
  EXPECT_EQ(s.block_start[1], 10);
  EXPECT_EQ(s.block_end[1], 12);
  EXPECT_EQ(s.block_end[2], 18);  // the small constant takes position 16
  EXPECT_EQ(s.end_pos, 20);
  EXPECT_EQ(s.call_pos, V{4});
  EXPECT_EQ(s.calls_before[4], 0);
  EXPECT_EQ(s.calls_before[5], 1);
  auto segs = [&](int32_t v) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t j = s.lr.offsets[v - a.first]; j < s.lr.offsets[v - a.first + 1]; j++)
      out.emplace_back(s.lr.starts[j], s.lr.ends[j]);
    return out;
  };
  using S = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(segs(x), (S{{0, 4}}));
  EXPECT_EQ(segs(big), (S{{2, 6}}));
  EXPECT_EQ(segs(unused), (S{{6, 7}}));
  EXPECT_EQ(segs(call), (S{{4, 8}, {10, 12}, {14, 18}}));
  EXPECT_EQ(segs(small), S{});
  EXPECT_EQ(a.range_end[small - a.first], -1);
  EXPECT_EQ(a.range_start[small - a.first], 20);
  EXPECT_EQ(s.scan_order, (V{x - a.first, big - a.first, call - a.first, unused - a.first}));
  EXPECT_EQ(s.arg_hint[x - a.first], 0);
  EXPECT_EQ(s.ret_hint[call - a.first], 1);
}

// A loop: the back-edge input of a phi, and a value live through the loop.
TEST(RegAlloc, LoopLiveness) {
  // a: x, y; jmp h.  h: phi [a: x, h: n]; n = phi + 1; br n ? h : e.  e: ret y
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block(), h = f.block(), e = f.block();
  int32_t x = f.param(a, 0), y = f.param(a, 1);
  f.jmp(a, h);
  int32_t phi = f.phi(h, {a, x, h, -1});
  int32_t n = f.bin(h, G_O_PLUS, phi, f.c(h, 1));
  k.pool[phi_pos(k, ValueId(phi), BlockId(h))] = n;
  f.br(h, n, h, e);
  f.ret(e, y);
  FuncId fn = f.finish();
  Cfg g = build_cfg(k, fn);
  Allocation al;
  LiveState s = build_liveness(k, fn, g, al);
  auto segs = [&](int32_t v) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t j = s.lr.offsets[v - al.first]; j < s.lr.offsets[v - al.first + 1]; j++)
      out.emplace_back(s.lr.starts[j], s.lr.ends[j]);
    return out;
  };
  using S = std::vector<std::pair<int32_t, int32_t>>;
  // a: 0..2 (end 2); h: start 4, n at 8 (after the const at 6), end 10; e: 12..14.
  EXPECT_EQ(segs(n), (S{{8, 10}}));
  EXPECT_EQ(segs(y), (S{{0, 2}, {4, 10}, {12, 14}}));
  EXPECT_EQ(s.weight[n - al.first], 8 + 8 + 8);  // defined and used twice at depth 1
  Allocation r = checked_allocate(k, fn, RegTables{});
  EXPECT_EQ(loc(r, n), loc(r, phi));  // the back-edge input takes the phi's register
}

TEST(RegAlloc, ScanChoices) {
  // A chain of values that each die where the next is defined: all rdi.
  {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    int32_t v = f.op(b, G_K_GLOBAL, 1);
    std::vector<int32_t> chain{v};
    for (int i = 0; i < 4; i++) chain.push_back(v = f.op(b, G_K_NEG, v));
    f.op(b, G_K_SETGLOBAL, 1, v);
    f.ret(b, f.c(b, 0));
    Allocation a = checked_allocate(k, f.finish(), RegTables{});
    for (int32_t c : chain) EXPECT_EQ(loc(a, c), 0);
  }
  // Parameters, a call's result, a value across a call, a bin after its
  // left operand, an unused parameter.
  for (int nparams : {6, 7}) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    V ps;
    for (int i = 0; i < nparams; i++) ps.push_back(f.param(b, i));
    int32_t sum = ps[0];
    for (int i = 1; i + 1 < nparams; i++) sum = f.bin(b, G_O_PLUS, sum, ps[i]);
    int32_t across = f.op(b, G_K_GLOBAL, 5);
    int32_t r = f.call(b, 9, {sum});
    int32_t t = f.bin(b, G_O_PLUS, r, across);
    f.ret(b, t);
    FuncId fn = f.finish();
    for (const char* arch : {"x64", "arm64"}) {
      RegTables regs = target(arch);
      Allocation a = checked_allocate(k, fn, regs);
      for (int i = 0; i < 5 && nparams == 6; i++) EXPECT_EQ(loc(a, ps[i]), i) << arch;
      EXPECT_EQ(loc(a, ps[nparams - 1]), G_L_NONE);
      EXPECT_EQ(loc(a, across), 5) << arch;  // rbx before x24
      EXPECT_EQ(loc(a, r), 0) << arch;
      EXPECT_EQ(loc(a, t), 0) << arch;  // returned: rdi
      EXPECT_EQ(a.saved_regs, V{5}) << arch;
    }
  }
}

// Five nested loops: blocks at depth 4 and 5 weigh 4096 alike.
TEST(RegAlloc, WeightsAndArgumentHints) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t entry = f.block();
  V h, t;
  for (int i = 0; i < 5; i++) h.push_back(f.block());
  for (int i = 0; i < 5; i++) t.push_back(f.block());
  int32_t exit = f.block();
  int32_t x = f.param(entry, 0);
  f.jmp(entry, h[0]);
  for (int i = 0; i < 4; i++) f.jmp(h[i], h[i + 1]);
  int32_t d4 = f.bin(h[3], G_O_PLUS, x, x);
  int32_t d5 = f.bin(h[4], G_O_PLUS, x, x);
  f.br(h[4], x, h[4], t[4]);
  for (int i = 4; i >= 1; i--) f.br(t[i], x, h[i - 1], t[i - 1]);
  f.br(t[0], x, h[0], exit);
  // u is the third argument of the first call and the first of the
  // second; s is the sixth argument of a call.
  int32_t u = f.bin(exit, G_O_STAR, x, x);
  int32_t s = f.bin(exit, G_O_MINUS, x, u);
  f.call(exit, 8, {x, x, u, x, x, s});
  f.call(exit, 8, {u});
  f.ret(exit, x);
  FuncId fn = f.finish();
  Cfg g = build_cfg(k, fn);
  Allocation a;
  LiveState st = build_liveness(k, fn, g, a);
  EXPECT_EQ(st.weight[d4 - a.first], 4096);
  EXPECT_EQ(st.weight[d5 - a.first], 4096);
  EXPECT_EQ(st.arg_hint[u - a.first], 2);
  EXPECT_EQ(st.arg_hint[s - a.first], -1);
  checked_allocate(k, fn, RegTables{});
}

// An arm of a branch in a loop that calls where the other arm does not
// weighs an eighth of the loop, and so does a loop inside it; the way out
// of a loop, and an arm whose other side returns, are no such arm.
TEST(RegAlloc, CallArmWeights) {
  {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t entry = f.block(), h = f.block(), body = f.block(), arm = f.block(), ih = f.block(),
            ib = f.block(), other = f.block(), join = f.block(), exit = f.block(), h2 = f.block(),
            end = f.block();
    int32_t x = f.param(entry, 0);
    f.jmp(entry, h);
    f.br(h, x, body, exit);
    f.br(body, x, arm, other);
    f.call(arm, 9, {});
    f.jmp(arm, ih);
    f.br(ih, x, ib, join);
    f.jmp(ib, ih);
    f.jmp(other, join);
    f.jmp(join, h);
    f.call(exit, 9, {});
    f.jmp(exit, h2);
    f.br(h2, x, h2, end);
    f.ret(end, x);
    FuncId fn = f.finish();
    Cfg g = build_cfg(k, fn);
    std::vector<int64_t> w = block_weights(k, g);
    auto at = [&](int32_t b) { return w[cfg_pos(g, BlockId(b))]; };
    for (int32_t b : {h, body, other, join, ih, ib, h2}) EXPECT_EQ(at(b), 8) << b;
    for (int32_t b : {entry, arm, exit, end}) EXPECT_EQ(at(b), 1) << b;
    checked_allocate(k, fn, RegTables{});
  }
  {
    // An early return: the call after it is the way on.
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t entry = f.block(), quit = f.block(), go = f.block(), h = f.block(), exit = f.block();
    int32_t x = f.param(entry, 0);
    f.br(entry, x, quit, go);
    f.ret(quit, x);
    f.call(go, 9, {});
    f.jmp(go, h);
    f.br(h, x, h, exit);
    f.ret(exit, x);
    FuncId fn = f.finish();
    Cfg g = build_cfg(k, fn);
    std::vector<int64_t> w = block_weights(k, g);
    EXPECT_EQ(w[cfg_pos(g, BlockId(h))], 8);
    EXPECT_EQ(w[cfg_pos(g, BlockId(go))], 1);
  }
}

// Only parameters 4 and 5 used: parameter 4 arrives in r8 and stays there
// when the function has at most six parameters; parameter 5 has no hint.
TEST(RegAlloc, ParameterHints) {
  for (int nparams : {6, 7}) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    V ps;
    for (int i = 0; i < nparams; i++) ps.push_back(f.param(b, i));
    f.ret(b, f.bin(b, G_O_STAR, ps[4], ps[5]));
    Allocation a = checked_allocate(k, f.finish(), RegTables{});
    EXPECT_EQ(loc(a, ps[4]), nparams == 6 ? 4 : 0);
    EXPECT_EQ(loc(a, ps[5]), nparams == 6 ? 0 : 1);
  }
}

// Six values alive across one call on x64: five callee-saved registers and
// one spill, the lightest (ties: the one whose range ends last). The spill
// slot follows the function's own slots however many there are; past
// 99,000 of them it is still a frame slot, never an incoming argument.
TEST(RegAlloc, SpillsAndSlots) {
  for (int own_slots : {3, 99000, 200000}) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    V vals;
    for (int i = 0; i < 6; i++) vals.push_back(f.op(b, G_K_GLOBAL, i + 1));
    f.call(b, 9, {});
    int32_t acc = f.c(b, 0);
    for (int i = 0; i < 6; i++) acc = f.bin(b, G_O_PLUS, acc, vals[i]);
    f.ret(b, acc);
    FuncId fn = f.finish(own_slots);
    Allocation a = checked_allocate(k, fn, RegTables{});
    // All weigh 2 and the newcomer vals[5] ends last: it is the one spilled.
    EXPECT_EQ(loc(a, vals[5]), G_L_SLOT + own_slots);
    EXPECT_EQ(a.slot_count, own_slots + 1);
    EXPECT_EQ(a.saved_regs, (V{5, 6, 7, 8, 9}));
    for (int i = 0; i < 5; i++) EXPECT_EQ(loc(a, vals[i]), 5 + i);
    // On arm64 ten callee-saved registers hold them all.
    Allocation arm = checked_allocate(k, fn, target("arm64"));
    EXPECT_EQ(arm.slot_count, own_slots);
    // Selection stores and reloads the spill through its frame slot.
    Emitter e;
    IselText out(e);
    emit_function_alloc(k, out, fn, build_cfg(k, fn), a);
    std::string n = std::to_string(own_slots);
    EXPECT_NE(e.text.find("_STL r10, " + n + "\n"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("_LDL r9, " + n + "\n"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("_LDARG"), std::string::npos) << e.text;
  }
}

// A loop's counter spilled across a call: the phi that joins its two
// updates inside the loop, read by nothing but the counter's phi, shares
// the counter's slot, and no move goes between them.
TEST(RegAlloc, JoinPhiSharesSpillSlot) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t entry = f.block(), h = f.block(), body = f.block(), inc = f.block(), skip = f.block(),
          join = f.block(), exit = f.block();
  V gs;
  for (int i = 0; i < 6; i++) gs.push_back(f.op(entry, G_K_GLOBAL, i + 1));
  int32_t c0 = f.c(entry, 0);
  f.jmp(entry, h);
  int32_t hp = f.phi(h, {entry, c0});
  f.br(h, f.bin(h, G_O_LT, hp, f.c(h, 100)), body, exit);
  f.call(body, 9, {});
  // The globals weigh more than the counter: it is the one spilled.
  for (int32_t g : gs)
    for (int r = 0; r < 5; r++) f.op(body, G_K_SETGLOBAL, 1, g);
  f.br(body, f.bin(body, G_O_LT, hp, f.c(body, 50)), inc, skip);
  int32_t a1 = f.bin(inc, G_O_PLUS, hp, f.c(inc, 1));
  f.jmp(inc, join);
  int32_t a2 = f.bin(skip, G_O_PLUS, hp, f.c(skip, 2));
  f.jmp(skip, join);
  int32_t jp = f.phi(join, {inc, a1, skip, a2});
  f.jmp(join, h);
  reform(k, ValueId(hp), Phi{phi_list(k, {{BlockId(entry), ValueId(c0)}, {BlockId(join), ValueId(jp)}}), -1});
  int32_t acc = hp;
  for (int32_t g : gs) acc = f.bin(exit, G_O_PLUS, acc, g);
  f.ret(exit, acc);
  FuncId fn = f.finish();
  Allocation a = checked_allocate(k, fn, RegTables{});
  EXPECT_GE(loc(a, hp), G_L_SLOT);
  EXPECT_EQ(loc(a, jp), loc(a, hp));
}

// Generated SSA functions: structured code with slots, put in SSA form by
// the passes, then allocated for both targets and checked.
struct Gen {
  std::mt19937 rng;
  Kir& k;
  FnBuilder f;
  int32_t slots = 8;
  Gen(Kir& kir, uint32_t seed) : rng(seed), k(kir), f(kir) {}
  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  int32_t read(int32_t b) { return f.local(b, pick(slots)); }

  int32_t body(int32_t b, int depth) {
    int n = 1 + pick(5);
    for (int i = 0; i < n; i++) {
      int what = pick(depth > 2 ? 5 : 8);
      if (what == 0) {
        f.setlocal(b, pick(slots), f.bin(b, G_O_PLUS, read(b), pick(2) ? read(b) : f.c(b, pick(9000))));
      } else if (what == 1) {
        V args;
        int na = pick(8);
        std::vector<int32_t> vs;
        for (int j = 0; j < na; j++) vs.push_back(read(b));
        int32_t c = inst(k, BlockId(b), G_K_CALL, 9, kir_list(k, vs), 0).raw();
        f.setlocal(b, pick(slots), c);
      } else if (what == 2) {
        // Many values alive at once, combined after a call.
        std::vector<int32_t> vs;
        for (int j = 0; j < 12; j++) vs.push_back(read(b));
        f.call(b, 4, {});
        int32_t acc = vs[0];
        for (int j = 1; j < 12; j++) acc = f.bin(b, G_O_CARET, acc, vs[j]);
        f.setlocal(b, pick(slots), acc);
      } else if (what == 3) {
        // Swap or rotate three slots.
        int32_t s0 = pick(slots), s1 = pick(slots), s2 = pick(slots);
        int32_t v0 = f.local(b, s0), v1 = f.local(b, s1), v2 = f.local(b, s2);
        f.setlocal(b, s0, v1);
        f.setlocal(b, s1, v2);
        f.setlocal(b, s2, v0);
      } else if (what == 4) {
        int32_t cmp = f.bin(b, G_O_LT, read(b), read(b));
        int32_t y = read(b);
        int32_t inc = f.bin(b, G_O_PLUS, y, f.c(b, 1));
        f.setlocal(b, pick(slots), f.op(b, G_K_SELECT, cmp, y, inc));
        int32_t e = f.op(b, G_K_ELEMADDR, read(b), pick(2) ? read(b) : f.c(b, 4), 8);
        f.setlocal(b, pick(slots), f.op(b, G_K_LOAD, e, 0, 8));
      } else if (what == 5 || what == 6) {
        int32_t t = f.block(), e = f.block(), j = f.block();
        f.br(b, f.bin(b, G_O_LT, read(b), read(b)), t, e);
        f.jmp(body(t, depth + 1), j);
        f.jmp(body(e, depth + 1), j);
        b = j;
      } else {
        int32_t h = f.block(), lb = f.block(), x = f.block();
        f.jmp(b, h);
        f.br(h, f.bin(h, G_O_LT, read(h), f.c(h, 100)), lb, x);
        f.jmp(body(lb, depth + 1), h);
        b = x;
      }
    }
    return b;
  }
};

TEST(RegAlloc, GeneratedFunctions) {
  for (uint32_t seed = 1; seed <= 2000; seed++) {
    Kir k = kir_new();
    Gen gen(k, seed);
    int32_t entry = gen.f.block();
    int nparams = gen.pick(8);
    for (int i = 0; i < gen.slots; i++)
      gen.f.setlocal(entry, i, i < nparams ? gen.f.param(entry, i) : gen.f.c(entry, i * 7));
    int32_t last = gen.body(entry, 0);
    gen.f.ret(last, gen.read(last));
    FuncId fn = gen.f.finish(gen.slots);
    split_critical_edges(k, fn);
    mem2reg(k, fn);
    if (seed % 2 == 0) simplify(k, fn);
    ASSERT_EQ(testing::check_wf(k, fn, true), "") << "seed " << seed;
    for (const char* arch : {"x64", "arm64"}) {
      RegTables regs = target(arch);
      Cfg g = build_cfg(k, fn);
      Allocation a = allocate(k, fn, g, regs);
      ASSERT_EQ(check_alloc(k, fn, g, regs, a), "") << "seed " << seed << " " << arch;
    }
  }
}

}  // namespace
}  // namespace kvc
