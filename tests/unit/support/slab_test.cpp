// The slab behind the compiler's mid-sized tables: blocks never overlap and
// keep what is written to them, a block let go is used again (alone or
// joined with its neighbours), sizes outside its range and memory not its
// own are refused, a slab with more gaps than it keeps stays sound, and
// threads may use one slab together.
#include "support/slab.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace kvc {
namespace {

constexpr size_t kPage = 4096;

struct Block {
  unsigned char* p;
  size_t bytes;
  unsigned char mark;
};

Block take(Slab& s, size_t bytes, unsigned char mark) {
  auto* p = static_cast<unsigned char*>(s.alloc(bytes));
  if (p != nullptr) std::memset(p, mark, bytes);
  return {p, bytes, mark};
}

bool intact(const Block& b) {
  for (size_t i = 0; i < b.bytes; i++)
    if (b.p[i] != b.mark) return false;
  return true;
}

TEST(Slab, RefusesSizesOutsideItsRangeAndMemoryNotItsOwn) {
  Slab s;
  EXPECT_EQ(s.alloc(0), nullptr);
  EXPECT_EQ(s.alloc(kSlabFrom - 1), nullptr);
  EXPECT_EQ(s.alloc(kSlabTo), nullptr);
  void* own = std::malloc(kSlabFrom);
  EXPECT_FALSE(s.free(own, kSlabFrom));
  std::free(own);
  Slab other;
  void* p = other.alloc(kSlabFrom);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(s.free(p, kSlabFrom));
  EXPECT_FALSE(other.free(p, kSlabTo));  // a size it never gives
  EXPECT_TRUE(other.free(p, kSlabFrom));
  EXPECT_FALSE(s.free(nullptr, kSlabFrom));
}

TEST(Slab, BlocksArePageAlignedAndNeverOverlap) {
  Slab s;
  std::vector<Block> live;
  const size_t sizes[] = {kSlabFrom, 5000, 3 * kPage, 100000, kSlabTo - 1, 12345, 2 * kPage + 1};
  for (int round = 0; round < 6; round++)
    for (size_t k = 0; k < std::size(sizes); k++) {
      Block b = take(s, sizes[k], static_cast<unsigned char>(live.size() * 7 + 1));
      ASSERT_NE(b.p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.p) % kPage, 0u);
      live.push_back(b);
    }
  for (const Block& b : live) EXPECT_TRUE(intact(b));
}

TEST(Slab, ABlockLetGoIsUsedAgainAloneOrJoined) {
  Slab s;
  Block a = take(s, 3 * kPage, 1), b = take(s, 2 * kPage, 2), c = take(s, 5 * kPage, 3);
  Block keep = take(s, kPage, 4);  // c is not the last block carved
  ASSERT_TRUE(a.p && b.p && c.p && keep.p);
  // The exact fit comes back.
  ASSERT_TRUE(s.free(b.p, b.bytes));
  EXPECT_EQ(s.alloc(2 * kPage), b.p);
  // Neighbours let go in either order make one gap that a larger block fits.
  ASSERT_TRUE(s.free(a.p, a.bytes));
  ASSERT_TRUE(s.free(c.p, c.bytes));
  ASSERT_TRUE(s.free(b.p, b.bytes));
  EXPECT_EQ(s.alloc(10 * kPage), a.p);
  EXPECT_TRUE(intact(keep));
  // The last block carved, let go, is carved again from the same place.
  Block last = take(s, 7 * kPage, 5);
  ASSERT_TRUE(s.free(last.p, last.bytes));
  EXPECT_EQ(s.alloc(9 * kPage), last.p);
}

TEST(Slab, MoreGapsThanItKeepsLeaveLiveBlocksIntact) {
  Slab s;
  std::vector<Block> blocks;
  for (int i = 0; i < 1200; i++) {
    blocks.push_back(take(s, (1 + i % 3) * kPage, static_cast<unsigned char>(i % 251 + 1)));
    ASSERT_NE(blocks.back().p, nullptr);
  }
  // Every other block let go: 600 gaps that cannot join.
  for (size_t i = 0; i < blocks.size(); i += 2) ASSERT_TRUE(s.free(blocks[i].p, blocks[i].bytes));
  std::vector<Block> again;
  for (int i = 0; i < 800; i++) {
    again.push_back(take(s, (1 + i % 4) * kPage, static_cast<unsigned char>(i % 13 + 200)));
    ASSERT_NE(again.back().p, nullptr);
  }
  for (size_t i = 1; i < blocks.size(); i += 2) EXPECT_TRUE(intact(blocks[i])) << i;
  for (const Block& b : again) EXPECT_TRUE(intact(b));
}

TEST(Slab, ThreadsShareOneSlab) {
  Slab s;
  std::vector<std::thread> ts;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&s, &bad, t] {
      std::vector<Block> mine;
      for (int i = 0; i < 400; i++) {
        mine.push_back(take(s, (1 + (i + t) % 5) * kPage, static_cast<unsigned char>(t + 1)));
        if (mine.back().p == nullptr) {
          bad[t]++;
          return;
        }
        if (i % 3 == 2) {
          Block b = mine[mine.size() - 2];
          mine.erase(mine.end() - 2);
          if (!s.free(b.p, b.bytes)) bad[t]++;
        }
      }
      for (const Block& b : mine)
        if (!intact(b)) bad[t]++;
    });
  for (std::thread& t : ts) t.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace kvc
