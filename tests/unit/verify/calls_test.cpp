// The call graph's components, the arguments a call may write, and the
// values of specification terms.
#include <gtest/gtest.h>

#include "verify_fixture.h"

namespace kvc::test {
namespace {

// Functions that can reach themselves through calls get a number other than 0, shared by their
// whole cycle. k is called from the g and h cycle but calls nothing back, so it stays 0.
TEST(CallComponents, NumbersCyclesAndResetsLoneFunctions) {
  Checked c(
      "fn f(n: i64) -> i64 { return f(n); }\n"
      "fn g(n: i64) -> i64 { return h(n); }\n"
      "fn h(n: i64) -> i64 { return g(n) + k(n); }\n"
      "fn k(n: i64) -> i64 { return n; }\n"
      "fn p(n: i64) -> i64 {\n"
      "  fn q(m: i64) -> i64 { return p(m); }\n"
      "  return q(n);\n"
      "}\n"
      "fn main() -> i32 { return 0; }\n");
  EXPECT_EQ(error_of([&] { check_program(c.c()); }), "");
  const std::vector<int64_t> comp = call_components(c.c());
  // The result is indexed by the raw node id of a function's declaration.
  auto at = [&](const std::string& fn) { return comp[static_cast<size_t>(NodeId(c.decl(fn)).raw())]; };
  EXPECT_NE(at("f"), 0);                     // calls itself
  EXPECT_NE(at("g"), 0);                     // a cycle of two
  EXPECT_EQ(at("g"), at("h"));
  EXPECT_NE(at("g"), at("f"));
  EXPECT_EQ(at("k"), 0);                     // alone, not recursive
  EXPECT_EQ(at("main"), 0);
  EXPECT_NE(at("p"), 0);                     // its cycle runs through a nested function
}

// step0 to step20000 each call the next one, so a search that recursed once per call would go
// 20000 levels deep.
TEST(CallComponents, LongChainNeedsNoDeepStack) {
  std::string src;
  const int n = 20000;
  for (int i = 0; i < n; i++)
    src += "fn step" + std::to_string(i) + "() -> i64 { return step" + std::to_string(i + 1) + "(); }\n";
  // The last function calls step0, which closes the chain into one ring. Without this call no
  // function would be in a cycle.
  src += "fn step" + std::to_string(n) + "() -> i64 { return step0(); }\nfn main() -> i32 { return 0; }\n";
  Checked c(src);
  EXPECT_EQ(error_of([&] { check_program(c.c()); }), "");
  const std::vector<int64_t> comp = call_components(c.c());
  const int64_t first = comp[static_cast<size_t>(NodeId(c.decl("step0")).raw())];
  EXPECT_NE(first, 0);
  // The two ends of the chain share a number only if the whole ring was found as one component.
  EXPECT_EQ(comp[static_cast<size_t>(NodeId(c.decl("step" + std::to_string(n))).raw())], first);
}

struct Calls : Verified {
  using Verified::Verified;
  // The first call node whose callee is named name.
  NodeId call_of(const std::string& callee_name) {
    const SyntaxTree& t = c.tree();
    // Rows are scanned from 0, so the lowest matching node wins. The callee's kind is tested
    // before its name is read, because a callee need not be an identifier.
    for (int64_t row = 0; row < syn::count(t); row++) {
      const NodeId n(row);
      if (syn::kind(t, n) != G_E_CALL) continue;
      const NodeId callee = CallNode<const SyntaxTree>{t, n}.callee();
      if (syn::kind(t, callee) == G_E_IDENT && Ident<const SyntaxTree>{t, callee}.name() == name(callee_name))
        return n;
    }
    // Reached when nothing calls that name. The test below passes the result straight on, so its
    // source must contain the call.
    return NodeId::none();
  }
};

TEST(CallWrites, ArgumentsANamedCalleeMayWrite) {
  Calls t(
      "fn w(a: i64[], mut b: &i64[]) -> void { }\n"
      "fn main() -> i32 {\n"
      "  var xs: i64[] = [1];\n"
      "  var ys: i64[] = [2];\n"
      "  w(xs, mut &ys);\n"
      "  return 0;\n"
      "}\n");
  // One flag per argument, in call order: xs goes to a plain parameter and gets 0, ys goes to a
  // mut reference and gets 1.
  const std::vector<uint8_t> flags = arg_writes(*t.v, t.call_of("w"));
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 1);
}

TEST(CallWrites, ValueTypes) {
  Calls t("fn main() -> i32 { return 0; }\n");
  EXPECT_TRUE(is_value(*t.v, TY_I64));
  // A string counts as a value just like an integer does, while void does not.
  EXPECT_TRUE(is_value(*t.v, TY_STRING));
  EXPECT_FALSE(is_value(*t.v, TY_VOID));
  // reads_only decides from the method's name alone.
  EXPECT_TRUE(reads_only("len"));
  EXPECT_FALSE(reads_only("clear"));
}

TEST(SpecTerms, ComparisonsByRangesAndFacts) {
  Calls t("fn main() -> i32 { return 0; }\n");
  VerifierState& s = t.v->st;
  // Both atoms have the same range, so bounds cannot order them and only the fact added next can.
  const int64_t x = new_atom(s, 0, 100), y = new_atom(s, 0, 100);
  add_fact(s, x, y, -1);  // x <= y - 1
  // != needs disjoint ranges: the fact x < y alone does not prove it.
  EXPECT_FALSE(cmp_holds(s, G_O_NE, val_atom(s, x), val_atom(s, y)));
  // 3 lies below 4 to 9, so the ranges are disjoint and no fact is needed.
  EXPECT_TRUE(cmp_holds(s, G_O_NE, val_const(3), val_range(4, 9)));
  EXPECT_TRUE(cmp_holds(s, G_O_LT, val_atom(s, x), val_atom(s, y)));
  // False means not proven, which is also the answer for a comparison that is simply unknown.
  EXPECT_FALSE(cmp_holds(s, G_O_GT, val_atom(s, x), val_atom(s, y)));
  EXPECT_TRUE(cmp_holds(s, G_O_EQEQ, val_const(5), val_const(5)));
  // Equal ranges do not make equal values: the left may be the largest and the right the smallest.
  EXPECT_FALSE(cmp_holds(s, G_O_LE, val_range(G_V_MIN, G_V_MAX), val_range(G_V_MIN, G_V_MAX)));
}

}  // namespace
}  // namespace kvc::test
