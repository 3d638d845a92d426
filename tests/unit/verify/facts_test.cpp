// The verifier's fact store: saturating arithmetic and limit tests at the
// infinities, the bounded proof search by interval and by path, marks and
// restores, and the unknown top of full-width u64 atoms.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "verify/verifier.h"

namespace kvc::test {
namespace {

TEST(VerifyArith, SaturatesAtTheInfinities) {
  struct Row {
    int64_t got, want;
  } rows[] = {
      {sadd(G_V_MAX, 1), G_V_MAX},       {sadd(G_V_MIN, -1), G_V_MIN},     {sadd(G_V_MAX, -1), G_V_MAX - 1},
      {sadd(G_V_MIN, G_V_MAX), -1},      {sneg(G_V_MIN), G_V_MAX},         {sneg(G_V_MAX), G_V_MIN + 1},
      {smul(-1, G_V_MIN), G_V_MAX},      {smul(G_V_MIN, -1), G_V_MAX},     {smul(2, G_V_MIN), G_V_MIN},
      {smul(0, G_V_MIN), 0},             {smul(-3, 4), -12},               {smul(G_V_MAX, G_V_MAX), G_V_MAX},
      {smul(G_V_MAX, -2), G_V_MIN},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want);
  EXPECT_TRUE(mul_exact(0, G_V_MIN));
  EXPECT_FALSE(mul_exact(-1, G_V_MIN));
  EXPECT_FALSE(mul_exact(G_V_MIN, -1));
  EXPECT_TRUE(mul_exact(int64_t{1} << 31, int64_t{1} << 31));
  EXPECT_FALSE(mul_exact(int64_t{1} << 40, int64_t{1} << 40));
}

TEST(VerifyArith, LimitTestsAreExactForEveryPair) {
  EXPECT_TRUE(sum_under(G_V_MIN, 5, 0));
  EXPECT_TRUE(sum_under(3, G_V_MIN, 0));
  EXPECT_FALSE(sum_under(G_V_MAX, G_V_MAX, 0));
  EXPECT_TRUE(sum_over(G_V_MAX, 1, G_V_MAX));
  EXPECT_FALSE(sum_over(G_V_MAX - 1, 1, G_V_MAX));
  EXPECT_FALSE(sum_over(G_V_MAX, G_V_MIN, 0));  // -1 is not above 0
  EXPECT_TRUE(sum_over(200, 200, 255));
  EXPECT_FALSE(sum_over(200, 55, 255));
  for (int64_t a : {G_V_MIN, int64_t{-7}, int64_t{0}, G_V_MAX})
    for (int64_t lim : {G_V_MIN, int64_t{0}, G_V_MAX}) EXPECT_FALSE(sub_under(a, G_V_MIN, lim));
  EXPECT_TRUE(sub_over(0, G_V_MIN, G_V_MAX));   // 0 - (-2^63) = 2^63
  EXPECT_FALSE(sub_over(-1, G_V_MIN, G_V_MAX));  // exactly 2^63 - 1
  EXPECT_TRUE(sub_under(0, 1, 0));
  EXPECT_FALSE(sub_under(5, 5, 0));
}

// A store with the zero atom and n fresh atoms without bounds.
VerifierState store(int n) {
  VerifierState s;
  state_reset_atoms(s);
  for (int i = 0; i < n; i++) new_atom(s, G_V_MIN, G_V_MAX);
  return s;
}

TEST(VerifyFacts, ProvesByPathAndByInterval) {
  VerifierState s = store(3);
  EXPECT_FALSE(prove_le(s, 1, 1, -1));
  EXPECT_TRUE(prove_le(s, 1, 1, 0));
  add_fact(s, 1, 2, 2);  // a <= b + 2
  add_fact(s, 2, 3, 3);  // b <= c + 3
  EXPECT_TRUE(prove_le(s, 1, 3, 5));
  EXPECT_FALSE(prove_le(s, 1, 3, 4));

  VerifierState t = store(0);
  const int64_t x = new_atom(t, 0, 10), y = new_atom(t, 20, 30);
  EXPECT_TRUE(prove_le(t, x, y, -10));
  EXPECT_FALSE(prove_le(t, x, y, -11));
}

TEST(VerifyFacts, APathOfFiveFactsIsFoundAndOfSixIsNot) {
  VerifierState s = store(7);
  for (int64_t i = 1; i < 7; i++) add_fact(s, i, i + 1, 1);
  EXPECT_TRUE(prove_le(s, 1, 6, 5));   // five facts
  EXPECT_TRUE(prove_le(s, 2, 7, 5));
  EXPECT_FALSE(prove_le(s, 1, 7, 6));  // six facts: beyond the depth
  EXPECT_FALSE(prove_le(s, 1, 7, 100));
}

TEST(VerifyFacts, BoundsFollowFactsAndTheirCachesFollowTheVersion) {
  VerifierState s = store(2);
  add_fact(s, 1, 0, 7);   // x <= 7
  add_fact(s, 0, 1, 3);   // x >= -3
  EXPECT_EQ(atom_hi(s, 1), 7);
  EXPECT_EQ(atom_lo(s, 1), -3);
  add_fact(s, 2, 1, -1);  // y <= x - 1
  EXPECT_EQ(atom_hi(s, 2), 6);
  EXPECT_EQ(atom_hi(s, 0), 0);
  // Facts that say nothing are not stored.
  const int64_t version = s.fact_version;
  add_fact(s, 1, 1, -5);
  add_fact(s, 1, 2, G_V_MAX);
  EXPECT_EQ(s.fact_version, version);
}

TEST(VerifyFacts, RestoreUndoesNamesAndFactsAndRaisesTheVersion) {
  VerifierState s = store(2);
  set_name(s, 0, NameId(5), 1);
  add_fact(s, 1, 0, 9);
  EXPECT_EQ(atom_hi(s, 1), 9);
  const VMark m = vmark(s);
  const int64_t version = s.fact_version, counter = s.change_counter;
  set_name(s, 0, NameId(5), 2);
  set_name(s, 2, NameId(5), 8);
  add_fact(s, 1, 0, 4);
  EXPECT_EQ(atom_hi(s, 1), 4);
  EXPECT_EQ(s.change_counter, counter + 1);  // the type map is no change
  vrestore(s, m);
  EXPECT_EQ(name_entry(s, 0, NameId(5)), 1);
  EXPECT_EQ(name_entry(s, 2, NameId(5)), 0);
  EXPECT_EQ(static_cast<int64_t>(s.f_from.size()), m.facts);
  EXPECT_EQ(s.out_head[1], 1);
  EXPECT_GT(s.fact_version, version);
  EXPECT_EQ(atom_hi(s, 1), 9);  // recomputed, not the stale 4
}

TEST(VerifyFacts, BetweenSearchSkipsBranchesThatFindNothing) {
  VerifierState s = store(4);
  add_fact(s, 1, 2, 3);
  add_fact(s, 2, 3, -1);
  add_fact(s, 1, 4, -100);  // a dead end
  EXPECT_EQ(bound_between(s, 1, 3), 2);
  EXPECT_EQ(bound_between(s, 3, 1), G_V_MAX);
}

// A full-width u64 may exceed every i64: the top of its range is no bound,
// so nothing counted down from it is one either.
TEST(VerifyFacts, TheTopOfAWideAtomIsNoBound) {
  VerifierState s = store(0);
  const int64_t x = new_atom(s, 0, G_V_MAX, true), y = new_atom(s, 0, G_V_MAX, true);
  const int64_t i = new_atom(s, G_V_MIN, G_V_MAX), n = new_atom(s, G_V_MIN, G_V_MAX);
  add_fact(s, x, y, -1);  // x < y
  EXPECT_EQ(atom_hi(s, x), G_V_MAX);
  EXPECT_EQ(hi_plus(s, x, -5), G_V_MAX);
  add_fact(s, i, n, -1);  // an i64: i < n still bounds i below the top
  EXPECT_EQ(atom_hi(s, i), G_V_MAX - 1);
  add_fact(s, x, 0, 199);  // x < 200 holds for every u64
  EXPECT_EQ(atom_hi(s, x), 199);
}

TEST(VerifyFacts, SearchesStopAtTheirBudget) {
  // A dense web of facts that no chain proves: without the budget of
  // steps, a search to depth 5 would walk 59^5 paths.
  VerifierState s = store(60);
  for (int64_t a = 1; a <= 60; a++)
    for (int64_t b = 1; b <= 60; b++)
      if (a != b) add_fact(s, a, b, 1);
  for (int i = 0; i < 50; i++) EXPECT_FALSE(prove_le(s, 1, 2, -1));
  EXPECT_EQ(atom_hi(s, 1), G_V_MAX);
  EXPECT_EQ(bound_between(s, 1, 2), 1);
}

// A lower-bound search meets the constant lower bounds of an atom newest
// first, one step each: from the atom itself it sees the newest 3,999 (its
// budget less its own step, then its own budget), below another atom what
// the budget has left, and the best of those it sees wins, however the
// bounds rise and fall; after a restore the older bounds count again. (A
// bound of another atom between y's keeps each of y's from being a repeat
// of the fact before it, which is not stored.)
TEST(VerifyFacts, LowerBoundsSeenWithinTheBudget) {
  constexpr int64_t x = 1, y = 2, z = 3, w = 4;
  auto bounds = [](int shape, int64_t n) {
    std::vector<int64_t> b;  // oldest first
    uint64_t seed = 12345;
    for (int64_t i = 0; i < n; i++) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const int64_t noise = static_cast<int64_t>(seed >> 44);
      b.push_back(shape == 0 ? i : shape == 1 ? n - i : shape == 2 ? (i % 7) * 100 - i : noise);
    }
    b[100] = int64_t{1} << 30;  // beyond the window from the newest, when there are 5,000
    return b;
  };
  auto best = [](const std::vector<int64_t>& b, int64_t seen) {
    int64_t r = G_V_MIN;
    for (int64_t k = 0; k < seen && k < static_cast<int64_t>(b.size()); k++) r = std::max(r, b[b.size() - 1 - k]);
    return r;
  };
  auto bound_y = [&](VerifierState& s, std::vector<int64_t>& b, int64_t c) {
    add_fact(s, 0, y, sneg(c));
    add_fact(s, 0, z, 0);
    b.push_back(c);
  };
  constexpr int64_t kTop = 2 * G_V_BUDGET - 1, kBelow = G_V_BUDGET - 3;
  for (int shape = 0; shape < 4; shape++) {
    for (int64_t n : {int64_t{150}, int64_t{5000}}) {
      SCOPED_TRACE(testing::Message() << "shape " << shape << ", " << n << " bounds");
      VerifierState s = store(4);
      std::vector<int64_t> b;
      for (int64_t c : bounds(shape, n)) bound_y(s, b, c);
      EXPECT_EQ(atom_lo(s, y), best(b, kTop));
      add_fact(s, y, x, 0);  // y <= x: x is bounded below through y
      EXPECT_EQ(atom_lo(s, x), best(b, kBelow));
      const VMark m = vmark(s);
      std::vector<int64_t> more = b;
      for (int64_t k = 0; k < 60; k++) bound_y(s, more, k % 2 == 0 ? -k : int64_t{1} << 29);
      EXPECT_EQ(atom_lo(s, y), best(more, kTop));
      vrestore(s, m);
      EXPECT_EQ(atom_lo(s, y), best(b, kTop));
      // A fact from an atom without bounds among y's: a step to follow it
      // and one to enter it.
      add_fact(s, w, y, 0);
      std::vector<int64_t> after;
      for (int64_t k = 0; k < 3; k++) bound_y(s, after, -1000 - k);
      EXPECT_EQ(atom_lo(s, y), std::max(best(after, 3), best(b, kTop - 5)));
    }
  }
}

}  // namespace
}  // namespace kvc::test
