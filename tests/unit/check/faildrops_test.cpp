// Failure exits: a `?` on a failing call and a `fail` statement list the
// owned locals alive there, newest first, for lowering to drop before the
// failure leaves; a local declared after the exit, or in a block already
// closed, is not on the list.
#include <algorithm>

#include "check_fixture.h"

namespace kvc::test {
namespace {

TEST(FailDrops, TryAndFailListTheLocalsAliveAtTheExit) {
  Checked c(
      "failure Bad { code: i64; }\n"
      "fn main() -> i32 { return 0; }\n"
      "fn pick(n: i64) -> i64 | Bad { if (n > 2) { fail Bad { code: n }; } return n; }\n"
      "fn g(n: i64) -> i64 | Bad {\n"
      "  let s = \"x\";\n"
      "  { let gone = [3]; }\n"
      "  let xs = [1, 2];\n"
      "  let k = pick(n)?;\n"
      "  if (k > 1) { let t = \"y\"; fail Bad { code: k }; }\n"
      "  let later = [k];\n"
      "  return pick(later[0])?;\n"
      "}");
  ASSERT_EQ(error_of([&] { check_function(c.c(), DeclId(c.decl("pick"))); }), "");
  ASSERT_EQ(error_of([&] { check_function(c.c(), DeclId(c.decl("g"))); }), "");
  const SyntaxTree& t = c.tree();
  const std::vector<int64_t> tries = nodes_of(t, G_E_TRY);
  const std::vector<int64_t> fails = nodes_of(t, G_S_FAIL);
  ASSERT_EQ(tries.size(), 2u);
  ASSERT_EQ(fails.size(), 2u);
  // In pick nothing owned is alive: no list.
  EXPECT_EQ(drops_at(c, fails[0]), std::vector<std::string>{});
  EXPECT_EQ(drops_at(c, tries[0]), (std::vector<std::string>{"xs", "s"}));
  EXPECT_EQ(drops_at(c, fails[1]), (std::vector<std::string>{"t", "xs", "s"}));
  EXPECT_EQ(drops_at(c, tries[1]), (std::vector<std::string>{"later", "xs", "s"}));
}

}  // namespace
}  // namespace kvc::test
