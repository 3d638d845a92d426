// Bounds-check elimination on hand-built functions: every run is checked in
// the interpreter before and after the pass (a removed check must never
// change the result or the place of a trap), then what went and what the
// checks log says about it.
#include <gtest/gtest.h>

#include "ir/opt.h"
#include "ir/rtcalls.h"
#include "kir_testing.h"

namespace kvc {
namespace {

using testing::checked_pass;
using testing::FnBuilder;
using testing::kCheckedAdd;
using Inputs = std::vector<std::vector<int64_t>>;

constexpr int64_t kSub32 = G_O_MINUS * 32 + 9;
constexpr int64_t kAddU64 = G_O_PLUS * 32 + 16;

int count(const Kir& k, FuncId fn, int op) {
  int n = 0;
  for (int32_t i = 0; i < list_len(k, k.fn_blocks[FuncId(fn)]); i++)
    for (int32_t v = k.blk_first[BlockId(list_at(k, k.fn_blocks[FuncId(fn)], i))]; v >= 0; v = k.next[ValueId(v)])
      n += k.ops[ValueId(v)] == op;
  return n;
}

// Runs the pass under the interpreter's eye; its result.
int run_bce(Kir& k, FuncId fn, BceLog& log, const Inputs& in) {
  int changed = -1;
  checked_pass(k, fn, [&](Kir& kk, FuncId f) { changed = bce(kk, f, log); }, in, true);
  return changed;
}

// Inputs (i, n) over negative, in-range, boundary and large values.
Inputs index_inputs() {
  Inputs in;
  for (int64_t i : {-5, -1, 0, 3, 9, 10, 11, 100})
    for (int64_t n : {0, 5, 10, 11}) in.push_back({i, n});
  return in;
}

// entry: n >= 0 or return; test: l op r; the check chkidx(i, n) on the
// side `then_side` says; both sides return i.
struct BranchCase {
  int64_t op;
  bool i_left;        // l = i, r = n (else l = n, r = i)
  int64_t r_const;    // when not -999: r is this constant, and the check's length too
  bool then_side;
  bool removed;
};

TEST(Bce, BranchFactsOnEdges) {
  const BranchCase cases[] = {
      {G_K_ULT, true, -999, true, true},    // i <u n with n >= 0 known
      {G_K_ULT, true, -999, false, false},  // the other side learns nothing useful
      {G_K_UGT, false, -999, true, true},   // n >u i
      {G_K_UGE, true, -999, false, true},   // else side of i >=u n
      {G_O_LT, true, -999, true, false},    // i may be negative
      {G_O_NE, true, -999, false, false},   // i == n: no room below n
      {G_K_ULT, true, 10, true, true},      // i <u 10, check against 10
      {G_K_ULE, true, 9, true, true},       // i <=u 9, check against 9 + 1 below
      {G_K_ULT, true, -1, true, false},     // a negative bound gives nothing
  };
  for (const BranchCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "op " << c.op << " then " << c.then_side);
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t entry = f.block(), test = f.block(), t = f.block(), e = f.block(), out = f.block();
    int32_t i = f.param(entry, 0), n = f.param(entry, 1), z = f.c(entry, 0);
    f.br(entry, f.bin(entry, G_O_GE, n, z), test, out);
    int32_t r = c.r_const != -999 ? f.c(test, c.r_const) : (c.i_left ? n : i);
    int32_t l = c.i_left ? i : n;
    int32_t len = n;
    if (c.r_const != -999) len = c.op == G_K_ULE ? f.c(test, c.r_const + 1) : r;
    f.br(test, f.bin(test, c.op, l, r), t, e);
    k.cur_line = 7;
    f.op(c.then_side ? t : e, G_K_CHKIDX, i, len);
    k.cur_line = 0;
    f.ret(t, i);
    f.ret(e, i);
    f.ret(out, z);
    FuncId fn = f.finish();
    BceLog log;
    EXPECT_EQ(run_bce(k, fn, log, index_inputs()), 0);
    EXPECT_EQ(count(k, fn, G_K_CHKIDX), c.removed ? 0 : 1);
    EXPECT_EQ(log.kept[0], c.removed ? 0 : 1);
    EXPECT_TRUE(log.line.empty());  // not recording
  }
}

// Two index checks in a row: the first teaches the second. Constant
// indexes give no non-negativity fact but are non-negative themselves.
TEST(Bce, ChecksTeachTheChecksTheyDominate) {
  struct Case {
    int64_t first_index, second_index;  // -999: the parameter i
    bool removed;
    std::string by;
  };
  const Case cases[] = {
      {-999, -999, true, "5"},
      {3, 2, true, "5"},
      {3, 3, true, "5"},
      {3, 4, false, ""},
      {3, -1, false, ""},
      {-999, 0, true, "5"},  // 0 <= i <= n - 1 puts n at 1 or more
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first_index << " then " << c.second_index);
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    int32_t i = f.param(b, 0), n = f.param(b, 1);
    int32_t x = c.first_index == -999 ? i : f.c(b, c.first_index);
    int32_t y = c.second_index == -999 ? i : f.c(b, c.second_index);
    k.cur_line = 5;
    f.op(b, G_K_CHKIDX, x, n);
    k.cur_line = 6;
    f.op(b, G_K_CHKIDX, y, n);
    f.ret(b, i);
    FuncId fn = f.finish();
    BceLog log;
    log.report = true;
    EXPECT_EQ(run_bce(k, fn, log, index_inputs()), 0);
    EXPECT_EQ(count(k, fn, G_K_CHKIDX), c.removed ? 1 : 2);
    EXPECT_EQ(log.kept[0], c.removed ? 1 : 2);
    ASSERT_EQ(log.line.size(), c.removed ? 1u : 0u);
    if (c.removed) {
      EXPECT_EQ(log.line[0], 6);
      EXPECT_EQ(log.kind[0], 0);
      EXPECT_EQ(log.by[0], c.by);
    }
  }
}

// A length read from an array header, a branch on i <u length and the
// check under it: removed, proved by the comparison alone.
TEST(Bce, LengthBranchLogsTheComparison) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t entry = f.block(), t = f.block(), e = f.block();
  int32_t a = f.param(entry, 0), i = f.param(entry, 1), len = f.param(entry, 2);
  f.op(entry, G_K_STORE, a, 0, len);
  int32_t n = f.op(entry, G_K_HLOAD, a, 0);
  k.cur_line = 3;
  int32_t cmp = f.bin(entry, G_K_ULT, i, n);
  f.br(entry, cmp, t, e);
  k.cur_line = 4;
  f.op(t, G_K_CHKIDX, i, n);
  f.ret(t, i);
  f.ret(e, n);
  FuncId fn = f.finish();
  Inputs in;
  for (int64_t iv : {-1, 0, 4, 5, 6})
    for (int64_t lv : {0, 5}) in.push_back({1000, iv, lv});
  BceLog log;
  log.report = true;
  EXPECT_EQ(run_bce(k, fn, log, in), 0);
  EXPECT_EQ(count(k, fn, G_K_CHKIDX), 0);
  ASSERT_EQ(log.by.size(), 1u);
  EXPECT_EQ(log.line[0], 4);
  EXPECT_EQ(log.by[0], "3");
}

// A counting loop i = 0, 1, .. while i < n over an array's length: the
// check of i and the overflow check of i + 1 both go, once the step is
// proven not to wrap. A step beyond the step limit is no induction, but
// the loop's phi never falls below 0 (its step is a checked sum of a
// positive constant), so the check of i goes there too.
TEST(Bce, CountingLoop) {
  for (int64_t step : {1, 2000000}) {
    SCOPED_TRACE(step);
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t entry = f.block(), head = f.block(), body = f.block(), exit = f.block();
    int32_t a = f.param(entry, 0), len = f.param(entry, 1);
    f.op(entry, G_K_STORE, a, 0, len);
    int32_t n = f.op(entry, G_K_HLOAD, a, 0);
    int32_t zero = f.c(entry, 0), one = f.c(entry, step);
    f.jmp(entry, head);
    int32_t i = f.phi(head, {entry, zero, body, -1});
    k.cur_line = 2;
    f.br(head, f.bin(head, G_O_LT, i, n), body, exit);
    k.cur_line = 3;
    f.op(body, G_K_CHKIDX, i, n);
    k.cur_line = 4;
    f.op(body, G_K_CHKOVF, kCheckedAdd, i, one);
    int32_t next = f.bin(body, G_O_PLUS, i, one);
    k.pool[as<OpWords>(k, ValueId(i)).a + 4] = next;
    f.jmp(body, head);
    f.ret(exit, i);
    FuncId fn = f.finish();
    BceLog log;
    log.report = true;
    EXPECT_EQ(run_bce(k, fn, log, {{1000, 0}, {1000, 3}, {1000, 7}}), 0);
    bool inducted = step == 1;
    EXPECT_EQ(count(k, fn, G_K_CHKIDX), 0);
    EXPECT_EQ(count(k, fn, G_K_CHKOVF), 0);  // i <= n - 1 and n <= 2^48 either way
    if (inducted) {
      ASSERT_EQ(log.by.size(), 2u);
      EXPECT_EQ(log.by[0], "2,-1");  // i <= n - 1 at the branch, i >= 0 from the phi
      EXPECT_EQ(log.by[1], "2,-1");
    }
  }
}

// Overflow checks against the facts of a dominating branch x >= bound (or
// x <= bound): proven ones go (an `ovf` becomes 0 and the pass reports a
// change), the rest stay and are counted.
TEST(Bce, OverflowChecks) {
  struct Case {
    int64_t code, k;
    bool constant_left;
    int64_t guard_op, bound;
    bool as_ovf, removed;
    std::string by;
  };
  const Case cases[] = {
      {kSub32, 5, false, G_O_GE, -2147483643, false, true, "1"},
      {kSub32, 5, false, G_O_GE, -2147483644, false, false, ""},
      {kCheckedAdd, 0, false, G_O_GE, 0, true, true, ""},
      {kAddU64, 0, false, G_O_GE, 0, false, false, ""},
      {kAddU64, 1, false, G_O_LE, 10, false, false, ""},
      {kCheckedAdd, 1, true, G_O_LE, 10, true, true, "1"},
      {kCheckedAdd, 1, false, G_O_LT, -999, false, true, "1"},  // x < y for a param y
      {G_O_STAR * 32 + 17, 2, false, G_O_LE, 10, false, false, ""},  // x below -2^62 overflows
      {G_O_STAR * 32 + 17, 1, false, G_O_LE, 10, false, true, "-1"},  // x * 1 never does
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code << " k " << c.k << " bound " << c.bound);
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t entry = f.block(), t = f.block(), e = f.block();
    int32_t x = f.param(entry, 0), y = f.param(entry, 1), kc = f.c(entry, c.k);
    int32_t bound = c.bound == -999 ? y : f.c(entry, c.bound);
    k.cur_line = 1;
    f.br(entry, f.bin(entry, c.guard_op, x, bound), t, e);
    k.cur_line = 9;
    int32_t l = c.constant_left ? kc : x, r = c.constant_left ? x : kc;
    int32_t chk = f.op(t, c.as_ovf ? G_K_OVF : G_K_CHKOVF, c.code, l, r);
    k.cur_line = 0;
    f.ret(t, c.as_ovf ? chk : x);
    f.ret(e, x);
    FuncId fn = f.finish();
    Inputs in;
    for (int64_t xv : {INT64_MIN, int64_t{-2147483648}, int64_t{-2147483644}, int64_t{-2147483643},
                       int64_t{-1}, int64_t{0}, int64_t{10}, INT64_MAX})
      for (int64_t yv : {INT64_MIN, int64_t{0}, INT64_MAX})
        // A 4-byte operation only ever sees values of its type.
        if (c.code != kSub32 || (xv >= INT32_MIN && xv <= INT32_MAX)) in.push_back({xv, yv});
    BceLog log;
    log.report = true;
    int changed = run_bce(k, fn, log, in);
    EXPECT_EQ(changed, c.removed && c.as_ovf ? 1 : 0);
    EXPECT_EQ(count(k, fn, c.as_ovf ? G_K_OVF : G_K_CHKOVF), c.removed ? 0 : 1);
    EXPECT_EQ(log.kept[1], c.removed ? 0 : 1);
    ASSERT_EQ(log.by.size(), c.removed ? 1u : 0u);
    if (c.removed) {
      EXPECT_EQ(log.kind[0], 1);
      EXPECT_EQ(log.by[0], c.by);
    }
  }
}

// A branch into an out-of-bounds block whose failing comparison the facts
// rule out becomes constant; simplification and block merging then fold
// it, and the program still does the same.
TEST(Bce, OutOfBoundsBranches) {
  struct Case {
    bool guarded;        // an earlier i <u n leads here
    bool cmp_in_block;   // the comparison is computed in the branching block
    bool oob_on_then;    // fails when i >=u n is true (else: n >u i false... written as i <u n)
    bool folded;
  };
  const Case cases[] = {
      {true, true, true, true},
      {true, true, false, true},
      {false, true, true, false},
      {true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.guarded << c.cmp_in_block << c.oob_on_then);
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t entry = f.block(), test = f.block(), oob = f.block(), ok = f.block(),
            other = f.block();
    int32_t a = f.param(entry, 0), i = f.param(entry, 1), len = f.param(entry, 2);
    f.op(entry, G_K_STORE, a, 0, len);
    int32_t n = f.op(entry, G_K_HLOAD, a, 0);
    // A check the pass cannot prove, so that the function has work.
    f.op(entry, G_K_CHKOVF, kCheckedAdd, i, f.c(entry, 1));
    int32_t fail_op = c.oob_on_then ? G_K_UGE : G_K_ULT;
    int32_t early = c.cmp_in_block ? -1 : f.bin(entry, fail_op, i, n);
    k.cur_line = 2;
    int32_t zero = f.c(entry, 0);
    int32_t guard = c.guarded ? f.bin(entry, G_K_ULT, i, n) : f.bin(entry, G_O_GE, n, zero);
    f.br(entry, guard, test, other);
    k.cur_line = 8;
    int32_t cmp = c.cmp_in_block ? f.bin(test, fail_op, i, n) : early;
    if (c.oob_on_then)
      f.br(test, cmp, oob, ok);
    else
      f.br(test, cmp, ok, oob);
    k.cur_line = 0;
    f.op(oob, G_K_RTCALL, G_RT_OOB_PAYLOAD, 0);
    f.ret(oob, zero);
    f.ret(ok, i);
    f.ret(other, n);
    FuncId fn = f.finish();
    Inputs in;
    for (int64_t iv : {-1, 0, 4, 5})
      for (int64_t lv : {0, 5}) in.push_back({1000, iv, lv});
    BceLog log;
    log.report = true;
    EXPECT_EQ(run_bce(k, fn, log, in), c.folded ? 1 : 0);
    EXPECT_EQ(log.kept[0], c.folded || !c.cmp_in_block ? 0 : 1);
    EXPECT_EQ(log.kept[1], 1);
    ASSERT_EQ(log.line.size(), c.folded ? 1u : 0u);
    if (c.folded) {
      EXPECT_EQ(log.line[0], 8);
      EXPECT_EQ(log.kind[0], 0);
      EXPECT_EQ(log.by[0], "2");
      checked_pass(k, fn, [](Kir& kk, FuncId g) {
        simplify(kk, g);
        merge_blocks(kk, g);
      }, in, true);
    }
  }
}

// A function with no check is left alone, out-of-bounds branch or not.
TEST(Bce, NoChecksNoWork) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t entry = f.block(), oob = f.block(), ok = f.block();
  int32_t i = f.param(entry, 0), ten = f.c(entry, 10);
  f.br(entry, f.bin(entry, G_K_UGE, i, ten), oob, ok);
  f.op(oob, G_K_RTCALL, G_RT_OOB_PAYLOAD, 0);
  f.ret(oob, i);
  f.ret(ok, i);
  FuncId fn = f.finish();
  BceLog log;
  log.report = true;
  EXPECT_EQ(run_bce(k, fn, log, {{-1}, {0}, {10}}), 0);
  EXPECT_EQ(log.kept[0], 0);
  EXPECT_EQ(log.kept[1], 0);
  EXPECT_TRUE(log.line.empty());
}

// The proof search on a state built by hand: chain lengths against the
// depth, the one step allowed after an edge out of the zero node, and
// boundedness-gated edges.
TEST(Bce, PathSearchLimits) {
  auto chain_state = [](int nodes, bool facts) {
    BceState s;
    s.zero = nodes;
    s.edge_start.assign(static_cast<size_t>(nodes) + 2, 0);
    s.induction.assign(static_cast<size_t>(nodes), 0);
    bce_index_edges(s);
    s.facts.reset(nodes + 1);
    if (facts)
      for (int32_t v = 0; v + 1 < nodes; v++) s.facts.push(v, v + 1, 0, v + 10);
    return s;
  };
  BceState s = chain_state(8, true);
  s.budget = G_BCE_BUDGET;
  EXPECT_TRUE(bce_path(s, 0, 6, 0, 0, 6, false));
  EXPECT_EQ(s.used, (std::vector<int32_t>{15, 14, 13, 12, 11, 10}));
  s.budget = G_BCE_BUDGET;
  EXPECT_FALSE(bce_path(s, 0, 7, 0, 0, 6, false));
  s.budget = 0;
  EXPECT_TRUE(bce_path(s, 3, 3, 0, 0, 6, false));  // no step needed
  EXPECT_FALSE(bce_path(s, 3, 4, 0, 0, 6, false));  // out of budget

  // zero -(edge)-> m, then facts m -> x -> target.
  for (bool direct : {false, true}) {
    BceState z = chain_state(3, false);  // nodes: 0 m, 1 x, 2 target; zero 3
    z.edge_start = {0, 0, 0, 0, 1};
    z.edge_to = {0};
    z.edge_k = {0};
    z.edge_kind = {-1};
    z.edge_flag = {0};
    bce_index_edges(z);
    z.facts.push(0, direct ? 2 : 1, 0, 1);
    z.facts.push(1, 2, 0, 2);
    z.budget = G_BCE_BUDGET;
    EXPECT_EQ(bce_path(z, 3, 2, 0, 0, 6, false), direct);
  }

  // m = x + 5: the edge x <= m - 5 needs x bounded, never inside a
  // boundedness proof.
  BceState b = chain_state(2, false);  // 0 x, 1 m; zero 2
  b.edge_start = {0, 1, 2, 2};
  b.edge_to = {1, 0};
  b.edge_k = {-5, 5};
  b.edge_kind = {0, -1};
  b.edge_flag = {0, 0};
  bce_index_edges(b);
  b.budget = G_BCE_BUDGET;
  EXPECT_FALSE(bce_path(b, 0, 1, -5, 0, 6, false));  // x unbounded
  b.facts.push(0, 2, 100, 1);
  b.facts.push(2, 0, 100, 1);
  b.budget = G_BCE_BUDGET;
  EXPECT_TRUE(bce_path(b, 0, 1, -5, 0, 6, false));
  b.budget = G_BCE_BUDGET;
  EXPECT_FALSE(bce_path(b, 0, 1, -5, 0, 6, true));
}

// The facts in force: each node's facts from it and to it, in the order
// they were pushed, and popping back to a count leaves each node's lists
// as they were then.
TEST(Bce, FactsByNode) {
  BceFacts f;
  f.reset(4);
  f.push(0, 1, 5, 10);
  f.push(2, 1, 6, 11);
  f.push(0, 3, 7, 12);
  f.push(0, 1, 8, 13);
  auto from = [&](int32_t n) {
    std::vector<int64_t> ks;
    for (int32_t x = f.first_from(n); x >= 0; x = f.next_from(x)) ks.push_back(f.k(x));
    return ks;
  };
  auto to = [&](int32_t n) {
    std::vector<int64_t> ks;
    for (int32_t x = f.first_to(n); x >= 0; x = f.next_to(x)) ks.push_back(f.k(x));
    return ks;
  };
  EXPECT_EQ(from(0), (std::vector<int64_t>{5, 7, 8}));
  EXPECT_EQ(to(1), (std::vector<int64_t>{5, 6, 8}));
  f.pop_to(2);
  EXPECT_EQ(f.size(), 2u);
  EXPECT_EQ(from(0), (std::vector<int64_t>{5}));
  EXPECT_EQ(to(1), (std::vector<int64_t>{5, 6}));
  EXPECT_TRUE(to(3).empty());
  f.push(0, 3, 9, 14);
  EXPECT_EQ(from(0), (std::vector<int64_t>{5, 9}));
  EXPECT_EQ(f.pos(f.first_to(3)), 14);
}

// A search whose budget runs out among a node's edges still takes one
// that ends at its target within the goal, as a step there would, and
// no other.
TEST(Bce, SpentBudgetStillReachesTheTarget) {
  for (int64_t last_k : {0, 1}) {
    BceState s;
    s.zero = 3;  // nodes 0, 1, 2
    s.edge_start = {0, 2, 2, 2, 2};
    s.edge_to = {1, 2};
    s.edge_k = {0, last_k};
    s.edge_kind = {-1, -1};
    s.edge_flag = {0, 0};
    s.induction.assign(3, 0);
    bce_index_edges(s);
    s.facts.reset(4);
    s.budget = 1;  // spent by the step into node 1
    EXPECT_EQ(bce_path(s, 0, 2, 0, 0, 6, false), last_k == 0) << last_k;
  }
  // Below a bound the same: out of budget, a loose edge that ends within
  // the goal, not one whose induction flag is unset, however small its
  // constant.
  for (int64_t last_k : {0, 1}) {
    BceState s;
    s.zero = 2;  // nodes 0, 1
    s.edge_start = {0, 3, 3, 3};
    s.edge_to = {1, 1, 1};
    s.edge_k = {5, -10, last_k - 1};
    s.edge_kind = {-1, -2, -1};
    s.edge_flag = {0, 0, 0};
    s.induction.assign(2, 0);
    bce_index_edges(s);
    s.facts.reset(3);
    s.budget = 1;  // spent by the step into node 1
    EXPECT_EQ(bce_below(s, 0, 1, 0, 6), last_k == 0) << last_k;
  }
}

// Node x with K edges that each need x proven bounded (x -> m_i, constant
// i), then a loose edge x -> w, and the fact w <= t. With nothing known of
// x, each gated edge costs the failed proof (x, w, t: three steps), so the
// search from x reaches t exactly when the budget covers 1 + 3K + 1 steps,
// and leaves the rest, however many gated edges the search passes at once
// (short of it, the step that overdraws the budget ends the search).
// A fact from x keeps the sums of the gated edges from i = j on from
// wrapping: the search takes edge j, not the loose one.
TEST(Bce, GatedEdgesCostWhatEachWould) {
  constexpr int32_t K = 40;
  auto state = [](bool loose) {
    BceState s;
    const int32_t w = K + 1, t = K + 2;
    s.zero = K + 3;
    s.edge_start.assign(static_cast<size_t>(s.zero) + 2, loose ? K + 1 : K);
    s.edge_start[0] = 0;
    for (int32_t i = 0; i < K; i++) {
      s.edge_to.push_back(1 + i);
      s.edge_k.push_back(i);
      s.edge_kind.push_back(0);
      s.edge_flag.push_back(0);
    }
    if (loose) {
      s.edge_to.push_back(w);
      s.edge_k.push_back(0);
      s.edge_kind.push_back(-1);
      s.edge_flag.push_back(0);
    }
    s.induction.assign(static_cast<size_t>(s.zero), 0);
    bce_index_edges(s);
    s.facts.reset(s.zero + 1);
    s.facts.push(w, t, 0, 1);
    return s;
  };
  for (int64_t budget : {int64_t{1}, int64_t{2}, int64_t{3} * K / 2 + 1, int64_t{3} * K, int64_t{3} * K + 1,
                         int64_t{3} * K + 2, int64_t{3} * K + 3, int64_t{G_BCE_BUDGET}}) {
    BceState s = state(true);
    s.budget = budget;
    const bool reached = budget >= 3 * K + 2;
    EXPECT_EQ(bce_path(s, 0, K + 2, 100, 0, 6, false), reached) << budget;
    EXPECT_EQ(s.budget, reached ? budget - 3 * K - 2 : -1) << budget;
  }
  for (int32_t j : {0, K / 2, K - 1}) {
    BceState s = state(false);
    s.facts.push(0, K + 1, j, 2);
    s.facts.push(1 + j, K + 2, 0, 3);
    s.budget = G_BCE_BUDGET;
    EXPECT_TRUE(bce_path(s, 0, K + 2, 100, 0, 6, false)) << j;
    EXPECT_EQ(s.used, (std::vector<int32_t>{3, -1})) << j;
  }
}

}  // namespace
}  // namespace kvc
