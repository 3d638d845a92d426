// The names race messages give the parties of a task block, and the
// numbering of spawns made into a block from outside its body.
#include "check_fixture.h"

namespace kvc::test {
namespace {

constexpr const char* kBlock =
    "fn job(n: i64) -> void {}\n"
    "fn main() -> i32 {\n"
    "  task {\n"
    "    spawn job(1);\n"
    "    spawn job(2);\n"
    "  }\n"
    "  return 0;\n"
    "}\n";

TEST(Tasks, PartyNamesCarryNumberAndLine) {
  Checked c(kBlock);
  Checker& ck = c.c();
  const NodeId block(node_ids_of(c.tree(), G_S_TASK).at(0));
  const std::vector<NodeId> spawns = node_ids_of(c.tree(), G_S_SPAWN);
  ASSERT_EQ(spawns.size(), 2u);
  const ListId keys = node_list(ck, {-5, -7});
  ck.parties = {Checker::Party{block, 1, spawns[0], 0}, Checker::Party{block, 2, spawns[1], 1}};
  ny_remote_party(ck, block, DeclId::none(), spawns[1], keys, 1000000);
  const struct {
    int64_t number;
    const char* name;
  } rows[] = {
      {0, "the task block's body"},
      {1, "spawn 1 (line 4)"},
      {2, "spawn 2 (line 5)"},
      {1000000, "the spawn at line 5 (into it, from outside its body)"},
      {3, "a spawn"},
  };
  for (const auto& r : rows) EXPECT_EQ(ny_party_name(ck, block, r.number), r.name) << r.number;
  EXPECT_EQ(ny_party_name(ck, NodeId(block.raw() + 1), 1), "a spawn");  // another block's parties are its own
  EXPECT_EQ(ny_many(ck, block, 0), 0);
  EXPECT_EQ(ny_many(ck, block, 2), 1);
  EXPECT_EQ(ny_many(ck, block, 1000000), 1);  // a spawn from outside may run more than once
  EXPECT_EQ(ny_party_node(ck, block, 0), block);
  EXPECT_EQ(ny_party_node(ck, block, 2), spawns[1]);
  EXPECT_EQ(ny_why_many(2), "a spawn in a loop)");
  EXPECT_EQ(ny_why_many(1000001), "it may be spawned more than once)");
  // A remote party uses every Shared payload its arguments reach, and calls its function.
  ASSERT_EQ(ck.party_global_uses.size(), 2u);
  EXPECT_EQ(ck.party_global_uses[0].key, -5);
  EXPECT_EQ(ck.party_global_uses[1].party, 1000000);
  EXPECT_EQ(ck.party_global_uses[1].mode, 1);
  ASSERT_EQ(ck.party_calls.size(), 1u);
  EXPECT_EQ(ck.party_calls[0].node, spawns[1]);
}

}  // namespace
}  // namespace kvc::test
