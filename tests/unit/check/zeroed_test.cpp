// The checker's per-node columns: rows start at 0 without being written,
// and a row cut off and grown again reads 0, not what it held.
#include <gtest/gtest.h>

#include <cstdint>

#include "check/zeroed.h"
#include "support/memstat.h"

namespace kvc {
namespace {

TEST(ZeroedColumn, RowsReadZeroUntilWrittenAndAfterBeingCutOff) {
  ZeroedColumn c;
  c.reserve(100);
  c.assign(50, 0);
  ASSERT_EQ(c.size(), 50u);
  for (size_t i = 0; i < c.size(); i++) EXPECT_EQ(c[i], 0) << i;
  c[10] = 5;
  c[49] = 9;
  c.resize(20);
  c.resize(60);
  EXPECT_EQ(c[10], 5);
  EXPECT_EQ(c[49], 0);
  c.assign(30, 0);
  EXPECT_EQ(c[10], 0);
  c.assign(3, 7);
  EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(c[2], 7);
  c.resize(5);
  EXPECT_EQ(c[3], 0);
}

TEST(ZeroedColumn, GrowsPastItsRoomKeepingRowsAndCopiesDeeply) {
  ZeroedColumn c;
  for (int32_t i = 0; i < 1000; i++) c.push_back(i);
  ZeroedColumn d = c;
  d[5] = -1;
  EXPECT_EQ(c[5], 5);
  EXPECT_EQ(d[999], 999);
  ZeroedColumn e = std::move(d);
  EXPECT_EQ(e.size(), 1000u);
  EXPECT_EQ(e[5], -1);
  e.resize(2000);
  EXPECT_EQ(e[1500], 0);
}

// Rows appended or set to 0 without a write read 0, and a 0 set over a
// row that holds a value does clear it.
TEST(ZeroedColumn, ZeroRowsNeedNoWriteButClearAValue) {
  ZeroedColumn c;
  c.assign(4, 0);
  for (int i = 0; i < 3000; i++) c.push_zero();  // grows past its room
  ASSERT_EQ(c.size(), 3004u);
  struct Step {
    size_t row;
    int32_t value;
  };
  for (Step s : {Step{3, 0}, Step{3, 7}, Step{3, 0}, Step{2999, -4}, Step{2999, 0}, Step{3003, 1}}) {
    c.set(s.row, s.value);
    EXPECT_EQ(c[s.row], s.value) << s.row;
  }
  for (size_t i = 0; i + 1 < c.size(); i++) EXPECT_EQ(c[i], 0) << i;
  c.resize(10);
  c.push_zero();
  EXPECT_EQ(c[10], 0);
}

// Across blocks of rows: rows written in some blocks keep their values
// through growth and copies, a cut in the middle of a written block clears
// only the rows past it, and rows of blocks never written read 0.
TEST(ZeroedColumn, BlocksWrittenOrNotAcrossCutsGrowthAndCopies) {
  const size_t b = ZeroedColumn::kBlockRows;
  ZeroedColumn c;
  c.assign(3 * b, 0);
  c[b + 5] = 11;
  c[b + b / 2] = 12;
  c.set(2 * b + 1, 0);  // a 0 in a block never written
  c.set(2 * b + 2, 13);
  EXPECT_EQ(c.get(3), 0);
  EXPECT_EQ(c.get(b + 5), 11);
  c.resize(b + b / 2);  // cuts the second block before row b + b / 2
  c.resize(4 * b);      // grows past its room, copying the written block
  const ZeroedColumn& r = c;
  EXPECT_EQ(r[b + 5], 11);
  EXPECT_EQ(r[b + b / 2], 0);
  EXPECT_EQ(r[2 * b + 2], 0);
  c[4 * b - 1] = 14;
  ZeroedColumn d = c;
  d.set(b + 5, 0);
  EXPECT_EQ(c.get(b + 5), 11);
  EXPECT_EQ(d.get(b + 5), 0);
  EXPECT_EQ(d.get(4 * b - 1), 14);
  for (size_t i : {size_t{0}, b, 2 * b, 3 * b}) EXPECT_EQ(d.get(i), 0) << i;
}

// A sparse column reads and writes as a column of rows does, before and
// after it turns into one (past one row in eight holding a value): values
// survive the switch, a cut clears the rows past it, a copy is deep, and
// rows are read and written through Row (|=, one row assigned another).
TEST(ZeroedColumn, SparseColumnKeepsItsValuesThroughTheSwitchToRows) {
  const size_t n = 4096;
  ZeroedColumn c;
  c.keep_sparse();
  c.reserve(n + 64);
  c.assign(n, 0);
  c[7] = 3;
  c[7] |= 4;
  c[n - 1] = c[7];
  c.set(9, 0);  // a 0 never set stores nothing
  EXPECT_EQ(c.get(7), 7);
  EXPECT_EQ(c.get(n - 1), 7);
  EXPECT_EQ(c.get(9), 0);
  ZeroedColumn copy = c;
  c.resize(100);  // cuts row n - 1 off
  c.resize(n);
  EXPECT_EQ(c.get(n - 1), 0);
  EXPECT_EQ(copy.get(n - 1), 7);
  for (size_t i = 0; i < n; i += 4) c.set(i, static_cast<int32_t>(i + 1));  // one in four: turns into rows
  c.push_zero();
  for (size_t i = 0; i < n; i++) {
    const int32_t want = i % 4 == 0 ? static_cast<int32_t>(i + 1) : i == 7 ? 7 : 0;
    ASSERT_EQ(c.get(i), want) << i;
  }
  EXPECT_EQ(c.get(n), 0);
  c.set(0, 0);
  EXPECT_EQ(c.get(0), 0);
  EXPECT_EQ(copy.get(7), 7);
}

// A column that prefers huge pages is a column like any other (its rows
// read 0 until written, keep their values as it grows past its room and
// through a copy), and its memory starts on a huge page's boundary.
TEST(ZeroedColumn, HugePageRowsAreZeroedAlignedAndGrowAsAnyOther) {
  constexpr size_t kHuge = size_t{2} << 20;
  void* p = mem_calloc_huge(kHuge + 4096);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHuge, 0u);
  auto* bytes = static_cast<unsigned char*>(p);
  for (size_t i : {size_t{0}, kHuge - 1, kHuge + 4095}) EXPECT_EQ(bytes[i], 0) << i;
  bytes[kHuge + 4095] = 1;
  mem_free(p, kHuge + 4096);
  void* small = mem_calloc_huge(64);  // below a huge page: plain zeroed memory
  EXPECT_EQ(static_cast<unsigned char*>(small)[63], 0);
  mem_free(small, 64);

  const size_t n = kHuge / sizeof(int32_t) + 100;
  ZeroedColumn c;
  c.prefer_huge();
  c.assign(n, 0);
  c[1] = 4;
  c[n - 1] = 5;
  c.resize(3 * n);  // past its room: new rows, the written blocks copied
  const ZeroedColumn d = c;
  for (const ZeroedColumn* x : {static_cast<const ZeroedColumn*>(&c), &d}) {
    EXPECT_EQ(x->get(0), 0);
    EXPECT_EQ(x->get(1), 4);
    EXPECT_EQ(x->get(n - 1), 5);
    EXPECT_EQ(x->get(3 * n - 1), 0);
  }
}

}  // namespace
}  // namespace kvc
