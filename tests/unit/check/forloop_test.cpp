// For loops: a loop over a temporary array declares a named holder that the
// loop's drop list names; a loop over a local holds a loan and drops nothing;
// a loop over an array reached through a Shared value is listed for lowering.
#include "check_fixture.h"

namespace kvc::test {
namespace {

TEST(ForLoops, ATemporaryIsHeldByANamedHolderAndDroppedAfterTheLoop) {
  Checked c(
      "fn main() -> i32 { return 0; }\n"
      "fn mk() -> string[] { return [\"a\"]; }\n"
      "fn g(xs: string[]) -> void {\n"
      "  for (let s: string in mk()) { }\n"
      "  for (let s: string in xs) { }\n"
      "}");
  const NodeId g = c.decl_id("g");
  ASSERT_EQ(error_of([&] { check_function(c.c(), g); }), "");
  const SyntaxTree& t = c.tree();
  const ListId stmts = BlockNode{t, FnDecl{t, g}.body()}.stmts();
  const NodeId over_call = syn::node_at(t, stmts, 0), over_local(syn::nat(t, stmts, 1));
  ASSERT_EQ(syn::kind(t, over_call), G_S_FOR);
  EXPECT_EQ(drops_at(c, over_call), std::vector<std::string>{"for." + std::to_string(over_call.raw())});
  EXPECT_TRUE(drops_at(c, over_local).empty());
  // The loops' loans ended with their scopes.
  EXPECT_EQ(c.c().body().loans.size(), 0u);
  EXPECT_TRUE(c.c().shared_loops.empty());
}

TEST(ForLoops, ALoopOverASharedValuesArrayIsListed) {
  Checked c(
      "fn main() -> i32 { return 0; }\n"
      "struct S { items: i64[]; }\n"
      "fn g(s: Shared(S)) -> i64 { var t: i64 = 0; for (let n: i64 in s.items) { t += n; } return t; }");
  const NodeId g = c.decl_id("g");
  ASSERT_EQ(error_of([&] { check_function(c.c(), g); }), "");
  const SyntaxTree& t = c.tree();
  const NodeId loop = syn::node_at(t, BlockNode{t, FnDecl{t, g}.body()}.stmts(), 1);
  ASSERT_EQ(syn::kind(t, loop), G_S_FOR);
  EXPECT_EQ(c.c().shared_loops, std::vector<NodeId>{loop});
}

}  // namespace
}  // namespace kvc::test
