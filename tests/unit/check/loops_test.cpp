// Loops: break and continue record into the innermost loop of any kind and
// list the drops of the loop's own owned locals at the jump.
#include "check_fixture.h"

namespace kvc::test {
namespace {

TEST(Loops, JumpsInAWhileDropTheLoopsOwnLocals) {
  Checked c(
      "fn main() -> i32 { return 0; }\n"
      "fn g(a: string) -> void {\n"
      "  var i = 0;\n"
      "  while (i < 2) { let s = \"x\"; i += 1; if (i == 1) { break; } continue; }\n"
      "}");
  const NodeId g = c.decl_id("g");
  ASSERT_EQ(error_of([&] { check_function(c.c(), g); }), "");
  const SyntaxTree& t = c.tree();
  const NodeId loop = syn::node_at(t, BlockNode{t, FnDecl{t, g}.body()}.stmts(), 1);
  ASSERT_EQ(syn::kind(t, loop), G_S_WHILE);
  const ListId stmts = BlockNode{t, WhileNode{t, loop}.body()}.stmts();
  const NodeId jump_if = syn::node_at(t, stmts, 2);
  const NodeId brk = syn::node_at(t, BlockNode{t, IfNode{t, jump_if}.then_stmt()}.stmts(), 0);
  const NodeId cont = syn::node_at(t, stmts, 3);
  ASSERT_EQ(syn::kind(t, brk), G_S_BREAK);
  ASSERT_EQ(syn::kind(t, cont), G_S_CONTINUE);
  // The parameter a outlives the loop: only s dies at the jumps.
  EXPECT_EQ(drops_at(c, brk), std::vector<std::string>{"s"});
  EXPECT_EQ(drops_at(c, cont), std::vector<std::string>{"s"});
  EXPECT_TRUE(c.c().body().loops.empty());
}

}  // namespace
}  // namespace kvc::test
