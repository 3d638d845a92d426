// The column types behind the token stream and the syntax tree: whatever a
// column stores per row, every row reads back the value written, including
// the values that a narrow row cannot hold and rows written out of order.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "syntax/column.h"
#include "syntax/prefault.h"

namespace kvc {
namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

// Appends the values, overwrites every third row with its partner from
// `later`, and expects the column to read back the same as a plain vector.
template <class C>
void round_trip(C& col, const std::vector<int64_t>& values, const std::vector<int64_t>& later,
                const char* what) {
  std::vector<int64_t> want;
  for (int64_t v : values) {
    col.push_back(v);
    want.push_back(v);
  }
  for (size_t i = 0; i < want.size(); i += 3) {
    col[i] = later[i % later.size()];
    want[i] = later[i % later.size()];
  }
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(col[i], want[i]) << what << " row " << i;
  EXPECT_TRUE(col == want) << what;
}

TEST(Columns, EveryRowReadsBackWhatWasWritten) {
  // Offsets and lines as a text gives them (slowly growing, -1 for "not
  // set"), then jumps that no narrow step can hold, then 64-bit values.
  std::vector<int64_t> growing, jumps, wide;
  for (int64_t i = 0; i < 700; i++) growing.push_back(i % 50 == 7 ? -1 : 3 * i + i / 10);
  for (int64_t i = 0; i < 300; i++) jumps.push_back(i % 2 ? 40000 * i : 5 + i);
  wide = {0, 1, -1, kMax64, kMin64, int64_t{1} << 31, -(int64_t{1} << 30) - 1, 1LL << 40, 7};
  std::vector<int64_t> later = {-1, 0, 123456789, 2, 70000};

  for (const auto* values : {&growing, &jumps}) {
    LineColumn lines;
    round_trip(lines, *values, later, "lines");
    OffsetColumn offsets;
    round_trip(offsets, *values, later, "offsets");
  }
  for (const auto* values : {&growing, &jumps, &wide}) {
    SlotColumn dense;
    round_trip(dense, *values, {kMin64, -1, 5, kMax64}, "dense slots");
    SlotColumn sparse(SlotColumn::kSparse);
    round_trip(sparse, *values, {kMin64, 0, -1, kMax64}, "sparse slots");
  }

  // Rows appended after seal() (the tokens of interpolated expressions,
  // lexed after the whole text) go back and forth; they read back, before
  // and after being written again, beside the rows from before.
  {
    LineColumn lines;
    OffsetColumn offsets;
    std::vector<int64_t> want;
    for (int64_t v : growing) {
      lines.push_back(v);
      offsets.push_back(v);
      want.push_back(v);
    }
    lines.seal();
    offsets.seal();
    for (int64_t i = 0; i < 900; i++) {
      int64_t v = i % 9 == 4 ? -1 : (i % 2 ? 100000 - 37 * i : 3 * i);
      lines.push_back(v);
      offsets.push_back(v);
      want.push_back(v);
    }
    for (size_t i = 1; i < want.size(); i += 5) {
      lines[i] = later[i % later.size()];
      offsets[i] = later[i % later.size()];
      want[i] = later[i % later.size()];
    }
    EXPECT_TRUE(lines == want);
    EXPECT_TRUE(offsets == want);
  }

  // A sparse column told how many values to expect; a 0 written past every
  // stored row stores nothing, one written over a stored row clears it.
  {
    SlotColumn sparse(SlotColumn::kSparse);
    sparse.expect(100);
    for (size_t i = 0; i < 3000; i++) sparse.push_back(i % 30 == 0 ? static_cast<int64_t>(i) + 1 : 0);
    sparse[3500] = 0;
    sparse[30] = 0;
    sparse[4000] = 9;
    for (size_t i = 0; i < 4100; i++) {
      int64_t want = i == 4000 ? 9 : (i < 3000 && i % 30 == 0 && i != 30 ? static_cast<int64_t>(i) + 1 : 0);
      EXPECT_EQ(sparse[i], want) << i;
    }
  }

  // Rows a multiple of the table's size apart fall on one slot: set out of
  // order, with clusters that wrap past the table's last slot and some set
  // back to 0, they read back, and so do the rows between them, before and
  // after the table grows.
  {
    SlotColumn sparse(SlotColumn::kSparse);
    std::vector<int64_t> want(9000, 0);
    auto set = [&](size_t row, int64_t v) {
      sparse[row] = v;
      want[row] = v;
    };
    for (size_t k : {5, 2, 7, 0, 3})
      for (size_t off : {1023, 0, 1, 1022}) set(k * 1024 + off, static_cast<int64_t>(k * 10 + off));
    set(2 * 1024 + 1, 0);
    set(7 * 1024 + 1023, 0);
    for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(sparse[i], want[i]) << i;
    for (size_t i = 0; i < 9000; i += 3) set(i, static_cast<int64_t>(i) + 7);
    for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(sparse[i], want[i]) << i;
  }

  // Token lengths: one byte, and the lengths that do not fit kept aside.
  {
    LengthColumn lens;
    std::vector<int64_t> want = {0, 1, 254, 255, 256, 70000, 3, 1 << 30, 0};
    lens.reserve(want.size());
    for (int64_t v : want) {
      auto c = lens.claim(lens.size(), v);
      *c.at = c.code;
    }
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(lens[i], want[i]) << "length row " << i;
  }

  // A sparse column needs no rows appended: unset rows read 0.
  SlotColumn sparse(SlotColumn::kSparse);
  for (size_t i = 0; i < 5000; i += 7) sparse[i] = static_cast<int64_t>(i) - 2500;
  for (size_t i = 0; i < 5000; i++)
    EXPECT_EQ(sparse[i], i % 7 == 0 ? static_cast<int64_t>(i) - 2500 : 0) << i;

  // A column large enough to live on huge pages reads back like any other.
  OffsetColumn big;
  big.reserve(3'000'000);
  for (int64_t i = 0; i < 3'000'000; i++) big.push_back(i * 3);
  for (size_t i = 0; i < 3'000'000; i += 99'991) EXPECT_EQ(big[i], static_cast<int64_t>(i) * 3);

  // Runs: the value of each row as appended, across changes and repeats.
  RunColumn files;
  std::vector<int64_t> runs = {0, 0, 0, 1, 1, 2, 0, 0, 3, 3, 3, 3, 1};
  for (int64_t v : runs) files.push_back(v);
  ASSERT_EQ(files.size(), runs.size());
  for (size_t i = 0; i < runs.size(); i++) EXPECT_EQ(files[i], runs[i]) << i;
}

// Faulting in a column's memory on another thread, while rows are being
// appended and after some are let go, never changes a row.
TEST(Columns, PrefaultingLeavesRowsAsTheyAre) {
  constexpr size_t kRows = size_t{6} << 20;
  Column<uint32_t> col;
  col.reserve(kRows);
  OffsetColumn gone;
  gone.reserve(kRows);
  Prefault pf;
  pf.start({{col.span(kRows), MemSpan{}}, {gone.span(kRows)}});
  for (size_t i = 0; i < kRows; i++) col.push_back(static_cast<int64_t>(i * 7 % 1000003));
  gone = OffsetColumn();  // its memory let go while the thread may still touch it
  pf.join();
  for (size_t i = 0; i < kRows; i += 4099) EXPECT_EQ(col[i], i * 7 % 1000003) << i;
  EXPECT_EQ(col.size(), kRows);
}

}  // namespace
}  // namespace kvc
