// Failure arms of a match over a value that can fail: the failure each arm
// names must be one the scrutinee can end with; a guard or a second pattern
// is refused, and in a match expression an arm whose block can reach its
// end has no value to give.
#include "check_fixture.h"

namespace kvc::test {
namespace {

TEST(FailureArms, EachArmNamesOneFailureOfTheScrutinee) {
  const std::string decls =
      "failure Bad {}\nfailure Worse {}\nfailure Other {}\n"
      "fn may() -> i64 | Bad | Worse { return 1; }\n"
      "fn main() -> i32 { return 0; }\n";
  struct Case {
    const char* match;
    bool expr;
    const char* error;
  };
  const Case cases[] = {
      {"match (may()) { e: Bad => { return; } }", false, ""},
      {"match (may()) { _: Worse => { return; } }", false, ""},
      {"match (may()) { e: Other => { return; } }", false, "E0508 this value cannot fail with 'Other'"},
      {"match (may()) { e: Bad if true => { return; } }", false,
       "E0507 a failure arm matches exactly one failure type"},
      {"let v = match (may()) { e: Bad => { let y = 1; } };", true,
       "E0509 failure-handling arm must end with a terminal statement"},
      {"let v = match (may()) { e: Bad => { return; } };", true, ""},
  };
  for (const Case& k : cases) {
    Checked c(decls + "fn f() -> void { " + k.match + " }");
    Checker& ck = c.c();
    const SyntaxTree& t = c.tree();
    const NodeId fn = c.decl_id("f");
    ck.body().cur_fn = fn.raw();
    reset_function(ck);
    // The statement, and the match in it: a match statement, or the value of a let.
    const NodeId s = syn::node_at(t, BlockNode{t, FnDecl{t, fn}.body()}.stmts(), 0);
    const NodeId m = syn::kind(t, s) == G_S_VAR ? VarDecl{t, s}.init() : s;
    const NodeId arm = syn::node_at(t, MatchNode{t, m}.arms(), 0);
    std::vector<int64_t> handled;
    const ListId fails = FnDecl{t, c.decl_id("may")}.fails();
    EXPECT_EQ(error_of([&] { check_fail_arm(ck, arm, fails, handled, k.expr, TypeId::none()); }), k.error) << k.match;
    if (std::string(k.error).empty()) {
      EXPECT_EQ(handled.size(), 1u) << k.match;
    }
  }
}

}  // namespace
}  // namespace kvc::test
