// The verifier over checked functions: the ranges binary operators give,
// the facts conditions teach, and the join of an if's branches.
#include <gtest/gtest.h>

#include "verify_fixture.h"

namespace kvc::test {
namespace {

struct Evaluated : Verified {
  using Verified::Verified;
  // The name's atom and its bound are looked up on each call, so a reading taken after an
  // assignment shows the new value.
  int64_t lo(const std::string& name) { return atom_lo(st(), atom(name)); }
  int64_t hi(const std::string& name) { return atom_hi(st(), atom(name)); }
};

struct Range {
  int64_t lo, hi;
  bool operator==(const Range&) const = default;
};
// Keeps the two ends and drops the atom, so rows compare by range alone.
Range range_of(const BoundedValue& b) { return Range{b.lo, b.hi}; }

TEST(VerifyBinary, RangesOfTheOperators) {
  Evaluated t(
      "fn f(a: u8, b: u8, x: i64, y: i64, w: u64, k: i64) -> i64 {\n"
      "  let r0: u8 = a + b;\n"
      "  let r1: i64 = x / y;\n"
      "  let r2: i64 = x % 10;\n"
      "  let r3: i64 = x & 255;\n"
      "  let r4: i64 = x | y;\n"
      "  let r5: i64 = x ^ y;\n"
      "  let r6: i64 = 1 << k;\n"
      "  let r7: u64 = w >> 3;\n"
      "  return 0;\n"
      "}\n"
      "fn main() -> i32 { return 0; }\n");
  t.params("f");
  // The rows below pick operators by index and rely on the first eight nodes being r0 to r7 in
  // source order.
  const std::vector<int64_t> bins = nodes_of(t.tree(), G_E_BIN);
  ASSERT_GE(bins.size(), 8u);
  // A row bounds some parameters, evaluates one operator and gives the range and the number of new
  // reports expected. For x / y with x in 0 to 100 and y in 3 to 4 the top is 100 / 3 = 33. For x
  // | y with 1 to 5 and 0 to 9 both fit in four bits, so the top is 15, and the result is never
  // below x's 1.
  struct Row {
    size_t bin;
    std::vector<std::pair<std::string, Range>> bounds;
    Range want;
    int64_t reports;
  } rows[] = {
      {0, {{"a", {0, 200}}, {"b", {0, 200}}}, {0, 400}, 1},  // may overflow u8
      {1, {{"x", {-7, 7}}, {"y", {1, 10}}}, {-7, 7}, 0},
      {1, {{"x", {0, 100}}, {"y", {3, 4}}}, {0, 33}, 0},
      {1, {{"y", {-5, 5}}}, {G_V_MIN, G_V_MAX}, 1},          // E0811, no second report
      {2, {{"x", {0, G_V_MAX}}}, {0, 9}, 0},
      {2, {}, {-9, 9}, 0},
      {3, {}, {0, 255}, 0},
      {4, {{"x", {1, 5}}, {"y", {0, 9}}}, {1, 15}, 0},
      {5, {{"x", {1, 5}}, {"y", {0, 9}}}, {0, 15}, 0},
      {5, {{"y", {0, 9}}}, {G_V_MIN, G_V_MAX}, 0},
      {6, {{"k", {0, 62}}}, {1, int64_t{1} << 62}, 0},
      {6, {{"k", {0, 63}}}, {G_V_MIN, G_V_MAX}, 0},
      {7, {}, {0, (int64_t{1} << 61) - 1}, 0},
  };
  for (const Row& r : rows) {
    // Each row must start from unbounded parameters. Without the mark and the restore, bounds set
    // for one row would narrow the next.
    const VMark m = vmark(t.st());
    for (const auto& [name, b] : r.bounds) t.bound(name, b.lo, b.hi);
    // The report count runs on across rows, so only the difference belongs to this row.
    const int64_t before = t.modes.count;
    const BoundedValue got = vexpr(*t.v, NodeId(bins[r.bin]));
    EXPECT_EQ(range_of(got), r.want) << "row of operator " << r.bin;
    EXPECT_EQ(t.modes.count - before, r.reports) << "row of operator " << r.bin;
    vrestore(t.st(), m);
  }
  // x & 255 keeps no atom (255 is the zero atom plus a constant); x & y
  // with y not negative makes an atom at most y.
  EXPECT_EQ(vexpr(*t.v, NodeId(bins[3])).atom, -1);
  // The marks live in cp, outside the state that vrestore winds back, so they still show what the
  // rows above did.
  EXPECT_EQ(t.cp->proven_mark(NodeId(bins[0])), 2);
  EXPECT_EQ(t.cp->proven_mark(NodeId(bins[1])), 2);  // proven first, failed later
}

// A true "&&" teaches both sides, but a false one teaches nothing, since either side may have
// failed. "||" is the mirror image: only its false case teaches, and it gives i < n and j < m. "!"
// swaps the two cases.
TEST(VerifyConditions, FactsOfAndOrNotAndNotEqual) {
  Evaluated t(
      "fn g(i: i64, n: i64, j: i64, m: i64, x: i64) -> i64 {\n"
      "  if (i < n && j < m) { return 1; }\n"
      "  if (i >= n || j >= m) { return 2; }\n"
      "  if (!(i < n)) { return 3; }\n"
      "  if (x != 0) { return 4; }\n"
      "  return 0;\n"
      "}\n"
      "fn main() -> i32 { return 0; }\n");
  t.params("g");
  const std::vector<int64_t> ifs = nodes_of(t.tree(), G_S_IF);
  ASSERT_EQ(ifs.size(), 4u);
  auto cond = [&](size_t i) { return IfNode<const SyntaxTree>{t.tree(), NodeId(ifs[i])}.cond(); };
  const int64_t i = t.atom("i"), n = t.atom("n"), j = t.atom("j"), m = t.atom("m");
  struct Row {
    size_t cond;
    bool truth;
    // What must be provable afterwards. False means the fact must not be provable, which catches a
    // condition that teaches too much.
    bool i_below_n, j_below_m, n_le_i;
  } rows[] = {
      {0, true, true, true, false},   {0, false, false, false, false}, {1, true, false, false, false},
      {1, false, true, true, false},  {2, true, false, false, true},   {2, false, true, false, false},
  };
  for (const Row& r : rows) {
    const VMark mk = vmark(t.st());
    cond_facts(*t.v, cond(r.cond), r.truth);
    // An offset of -1 asks for i <= n - 1, which is i < n for integers. The last check uses 0 for
    // n <= i.
    EXPECT_EQ(prove_le(t.st(), i, n, -1), r.i_below_n) << r.cond << " " << r.truth;
    EXPECT_EQ(prove_le(t.st(), j, m, -1), r.j_below_m) << r.cond << " " << r.truth;
    EXPECT_EQ(prove_le(t.st(), n, i, 0), r.n_le_i) << r.cond << " " << r.truth;
    vrestore(t.st(), mk);
  }
  // != cuts off a known end of the range, and nothing else.
  for (auto [lo, want] : {std::pair<int64_t, int64_t>{0, 1}, {-5, -5}}) {
    // With x in 0 to 10, x != 0 lifts the low end to 1. With -5 to 10 the zero lies inside, and a
    // range cannot hold a gap, so -5 stays.
    const VMark mk = vmark(t.st());
    t.bound("x", lo, 10);
    cond_facts(*t.v, cond(3), true);
    EXPECT_EQ(t.lo("x"), want);
    vrestore(t.st(), mk);
  }
}

TEST(VerifyBranches, TheJoinKeepsTheHullOfTheBranchesAndNoRelation) {
  Evaluated t(
      "fn h(c: bool, n: i64) -> i64 {\n"
      "  var k: i64 = 2;\n"
      "  if (c) { k = 1; } else { k = 5; }\n"
      "  if (c) { k = n; }\n"
      "  return k;\n"
      "}\n"
      "fn main() -> i32 { return 0; }\n");
  t.params("h");
  const std::vector<int64_t> vars = nodes_of(t.tree(), G_S_VAR);
  const std::vector<int64_t> ifs = nodes_of(t.tree(), G_S_IF);
  // The statements are run by hand in source order, and each starts from the state the one before
  // it left.
  vstmt(*t.v, NodeId(vars[0]));
  EXPECT_EQ(t.lo("k"), 2);
  // Both branches assign k, so the earlier 2 plays no part and the join of 1 and 5 gives 1 to 5.
  vstmt(*t.v, NodeId(ifs[0]));
  EXPECT_EQ(t.lo("k"), 1);
  EXPECT_EQ(t.hi("k"), 5);
  // Neither branch returns, so the code after the if must still count as reachable.
  EXPECT_FALSE(t.st().body_ended);
  // k = n in one branch: afterwards k is only n's hull joined with [1, 5],
  // never equal to n.
  t.bound("n", 0, 3);
  // There is no else, so the path that skips the branch keeps 1 to 5. Joined with n's 0 to 3 this
  // gives 0 to 5.
  vstmt(*t.v, NodeId(ifs[1]));
  EXPECT_EQ(t.lo("k"), 0);
  EXPECT_EQ(t.hi("k"), 5);
  // k may be 5 while n is at most 3, so k <= n must not survive from the branch where it held.
  EXPECT_FALSE(prove_le(t.st(), t.atom("k"), t.atom("n"), 0));
}

}  // namespace
}  // namespace kvc::test
