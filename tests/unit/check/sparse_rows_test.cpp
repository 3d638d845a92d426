// The type table's sparse columns (refinement bounds, terms): a row never
// set reads the column's default, a value set and set back reads as set,
// and rows read through a non-const column store nothing.
#include <gtest/gtest.h>

#include "check/decls/types.h"
#include "check/sparse_rows.h"

namespace kvc {
namespace {

TEST(SparseRows64, DefaultsValuesAndReadsThatStoreNothing) {
  SparseRows64 lo(G_NO_LO);
  for (int i = 0; i < 1000; i++) lo.push_back(i == 500 ? -5 : G_NO_LO);
  ASSERT_EQ(lo.size(), 1000u);
  EXPECT_EQ(lo.stored(), 1u);
  int64_t sum = 0;
  for (size_t i = 0; i < lo.size(); i++) sum += lo[i] == G_NO_LO ? 0 : 1;  // non-const reads
  EXPECT_EQ(sum, 1);
  EXPECT_EQ(lo.stored(), 1u);
  for (size_t i = 0; i < 1000; i += 3) lo[i] = static_cast<int64_t>(i) * -7;  // grows the table
  lo[999] = lo[3];
  for (size_t i = 0; i < 999; i++) {
    const int64_t want = i % 3 == 0 ? static_cast<int64_t>(i) * -7 : i == 500 ? -5 : G_NO_LO;
    ASSERT_EQ(lo[i], want) << i;
  }
  EXPECT_EQ(lo[999], -21);
  lo[500] = G_NO_LO;
  EXPECT_EQ(lo[500], G_NO_LO);
  const SparseRows64 copy = lo;
  lo[3] = 1;
  EXPECT_EQ(copy[3], -21);
}

TEST(SparseRows64, TypeTableRowsStartWithoutBoundsOrTerm) {
  TypeTable t = types_new();
  const TypeId id = types_add(t, G_TK_INT, 8, 1);
  EXPECT_EQ(t.lo[static_cast<size_t>(id.raw())], G_NO_LO);
  EXPECT_EQ(t.hi[static_cast<size_t>(id.raw())], G_NO_HI);
  EXPECT_EQ(t.term[static_cast<size_t>(id.raw())], 0);
  t.hi[static_cast<size_t>(id.raw())] = 9;
  EXPECT_EQ(tk(t, id), G_TK_INT);
  EXPECT_EQ(t.hi[static_cast<size_t>(id.raw())], 9);
  EXPECT_EQ(t.hi.stored(), 1u);
}

}  // namespace
}  // namespace kvc
