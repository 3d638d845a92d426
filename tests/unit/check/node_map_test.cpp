// The node map: values found again at their nodes through growth, a value
// put again replaces the last, and nodes never put read 0.
#include <gtest/gtest.h>

#include <map>

#include "check/node_map.h"

namespace kvc {
namespace {

TEST(NodeMap, KeepsEveryValueThroughGrowthAndReadsZeroElsewhere) {
  NodeMap m;
  std::map<int64_t, int32_t> want;
  EXPECT_EQ(m.get(0), 0);
  // Nodes spread like payload structs in a large tree, and node 0.
  for (int64_t i = 0; i < 5000; i++) {
    const int64_t n = i * 257;
    m.put(n, static_cast<int32_t>(i + 1));
    want[n] = static_cast<int32_t>(i + 1);
  }
  m.put(257, -7);
  want[257] = -7;
  EXPECT_EQ(m.size(), want.size());
  for (const auto& [n, v] : want) EXPECT_EQ(m.get(n), v) << n;
  for (int64_t n : {int64_t{1}, int64_t{256}, int64_t{258}, int64_t{5000} * 257, int64_t{-1}})
    EXPECT_EQ(m.get(n), 0) << n;
}

}  // namespace
}  // namespace kvc
