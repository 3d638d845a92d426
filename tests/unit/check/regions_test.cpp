// Region depths: every checked expression records how deep in the nest of
// reserve blocks lies the region its value may point into. Most of these
// values only show on the command line when a region object is stored;
// the table itself is read here.
#include "check_fixture.h"

namespace kvc::test {
namespace {

TEST(RegionDepths, CallsTakeTheBlockDepthLocalsTheirDeclarationsAndAggregatesTheirDeepestPart) {
  Checked c(
      "fn main() -> i32 { return 0; }\n"
      "struct Node { value: i64; succ: &Node?; }\n"
      "fn make() -> &Node { return new Node { value: 1, succ: none }; }\n"
      "fn g(mut a: &Arena) -> void {\n"
      "  let outer = make();\n"
      "  reserve 64 from a {\n"
      "    let one = make();\n"
      "    reserve 64 from a {\n"
      "      let two = make();\n"
      "      let pair = [one, two];\n"
      "      let v = one.value + 1;\n"
      "      let w = outer.value;\n"
      "    } else { }\n"
      "  } else { }\n"
      "}");
  mark_region_types(c.c());
  const NodeId g = c.decl_id("g");
  ASSERT_EQ(error_of([&] { check_function(c.c(), g); }), "");
  const SyntaxTree& t = c.tree();
  auto depth = [&](NodeId n) { return region_depth(c.c(), n); };
  std::vector<NodeId> calls;
  for (NodeId n : node_ids_of(t, G_E_CALL))
    if (n > g) calls.push_back(n);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(depth(calls[0]), 0);
  EXPECT_EQ(depth(calls[1]), 1);
  EXPECT_EQ(depth(calls[2]), 2);
  const NodeId pair = node_ids_of(t, G_E_ARRAY).at(0);
  const ListId elems = ArrayLit{t, pair}.items();
  EXPECT_EQ(depth(syn::node_at(t, elems, 0)), 1);
  EXPECT_EQ(depth(syn::node_at(t, elems, 1)), 2);
  EXPECT_EQ(depth(pair), 2);
  // one.value + 1: the field keeps its base's depth; the sum the deeper operand's.
  const NodeId sum = node_ids_of(t, G_E_BIN).at(0);
  EXPECT_EQ(depth(BinNode{t, sum}.left()), 1);
  EXPECT_EQ(depth(sum), 1);
  // A local declared before the blocks keeps depth 0 inside them.
  std::vector<NodeId> fields = node_ids_of(t, G_E_FIELD);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(depth(fields[1]), 0);
  // The blocks are closed again.
  EXPECT_EQ(c.c().body().reserve_depth, 0);
  EXPECT_TRUE(c.c().body().reserve_stack.empty());
}

}  // namespace
}  // namespace kvc::test
