// The rows that field bounds naming other fields give: one row per
// comparison (two for ==), mirrored when the field's own value stands on
// the right, with the constant adjusted for strict comparisons; constant
// conjuncts give none. And the defaults a struct's rows are judged on.
#include "check_fixture.h"

namespace kvc::test {
namespace {

struct Row {
  std::string left;
  int64_t lpath;
  std::string right;
  int64_t rpath;
  int64_t c;
};

std::vector<Row> rows_of(Checked& c) {
  field_invariants(c.c());
  const InvariantTable& I = c.c().invs;
  std::vector<Row> out;
  for (size_t i = 0; i < I.size(); i++)
    out.push_back(Row{nm(c.c(), NameId(I.left[i])), I.left_path[i], nm(c.c(), NameId(I.right[i])), I.right_path[i], I.c[i]});
  return out;
}

TEST(FieldInvariants, RowsOfEachBoundForm) {
  struct Case {
    const char* bound;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"0 <= v && v <= self.s.len", {{"v", 0, "s", 1, 0}}},
      {"v < self.n - 1", {{"v", 0, "n", 0, -2}}},
      {"self.n + 3 < v", {{"n", 0, "v", 0, -4}}},
      {"v == self.n", {{"v", 0, "n", 0, 0}, {"n", 0, "v", 0, 0}}},
      {"v > self.n", {{"n", 0, "v", 0, -1}}},
      {"v >= self.s.len + 2", {{"s", 1, "v", 0, -2}}},
      {"v <= self.n + 1099511627776", {{"v", 0, "n", 0, int64_t{1} << 40}}},
      {"v >= 0 && v < 100", {}},
  };
  for (const Case& k : cases) {
    Checked c(std::string("struct S { n: i64; s: string; v: {v: i64 where ") + k.bound +
              "}; }\nfn main() -> i32 { return 0; }");
    const std::vector<Row> got = rows_of(c);
    ASSERT_EQ(got.size(), k.rows.size()) << k.bound;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].left, k.rows[i].left) << k.bound;
      EXPECT_EQ(got[i].lpath, k.rows[i].lpath) << k.bound;
      EXPECT_EQ(got[i].right, k.rows[i].right) << k.bound;
      EXPECT_EQ(got[i].rpath, k.rows[i].rpath) << k.bound;
      EXPECT_EQ(got[i].c, k.rows[i].c) << k.bound;
    }
  }
}

TEST(FieldInvariants, DefaultsDecideTheBadDefaultList) {
  struct Case {
    const char* fields;
    bool bad;
  };
  const Case cases[] = {
      {"n: i64; v: {v: i64 where v <= self.n};", false},           // zeros hold
      {"n: i64; v: {v: i64 where v < self.n};", true},             // 0 - 0 > -1
      {"n: i64 = 2; v: {v: i64 where v < self.n};", false},        // literal default
      {"n: i64 = -1; v: {v: i64 where self.n <= v};", false},      // a negative literal
      {"n: i64 = N; v: {v: i64 where v <= self.n};", true},        // a named constant is not told
      {"xs: i64[4]; v: {v: i64 where v >= self.xs.len};", true},   // fixed length 4 > 0
      {"xs: i64[4]; v: {v: i64 where v >= self.xs.len} = 4;", false},
      {"s: string = \"abc\"; v: {v: i64 where v >= self.s.len} = 3;", false},
  };
  for (const Case& k : cases) {
    Checked c(std::string("let N: i64 = 2;\nstruct S { ") + k.fields + " }\nfn main() -> i32 { return 0; }");
    field_invariants(c.c());
    EXPECT_EQ(c.c().invs.bad_default(c.decl("S")), k.bad) << k.fields;
  }
}

}  // namespace
}  // namespace kvc::test
