// Frame blocks: runs of slots whose address is that of the last one, the
// slot counter left even after each block so blocks stay 16-byte aligned.
#include <gtest/gtest.h>

#include "check/checked_program.h"
#include "check/checker.h"
#include "lower/lower.h"

namespace kvc {
namespace {

struct Fixture {
  DiagState diag;
  ParserState ps = parser_new(Interner(), &diag);
  Checker ck{ps, diag};
  CheckedProgram checked{ck};
  Lowerer lw = lowerer_new(checked, 0, 0, "linux-x64");
};

TEST(FrameBlock, PaddedSoTheCounterEndsEven) {
  Fixture f;
  begin_function(f.lw);
  struct Row {
    int64_t bytes;
    int64_t addressed;  // the slot whose address the block's value is
    int32_t counter;    // the slot counter after the block
  };
  const Row rows[] = {
      {24, 3, 4},     // 0 + 3 is odd: one padding slot first
      {24, 7, 8},     // again from 4
      {32, 11, 12},   // 4 slots from 8: no padding
      {17, 15, 16},   // 3 slots (rounded up) from 12: padding at 12
      {4096, 527, 528},
  };
  for (const Row& r : rows) {
    const ValueId v = frame_block(f.lw, r.bytes);
    EXPECT_EQ(static_cast<int64_t>(f.lw.kir.ops[v]), G_K_SLOTADDR) << r.bytes;
    EXPECT_EQ(static_cast<int64_t>(as<OpWords>(f.lw.kir, v).a), r.addressed) << r.bytes;
    EXPECT_EQ(f.lw.slot_count, r.counter) << r.bytes;
  }
}

}  // namespace
}  // namespace kvc
