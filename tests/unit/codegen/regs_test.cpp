// The register tables, loop depths and the live-range tests of the
// register allocator.
#include <gtest/gtest.h>

#include "codegen/liveness.h"
#include "codegen/regs.h"
#include "../ir/kir_testing.h"

namespace kvc {
namespace {

using testing::FnBuilder;
using V = std::vector<int32_t>;

// A row fixes what reg_ok answers for one register number on both targets. Register 0 is in the
// caller set, so it is fine until the value crosses a call; 5 is in the callee set and is fine
// either way. 10 and 11 are in neither set and always refused, as are negative and too large
// numbers.
TEST(Regs, Tables) {
  struct Case {
    int64_t r;
    bool crosses, x64, arm64;
  };
  const Case cases[] = {
      {-1, false, false, false}, {-2, false, false, false}, {23, false, false, false},
      {1005, false, false, false}, {0, false, true, true},  {0, true, false, false},
      {5, true, true, true},     {5, false, true, true},    {10, false, false, false},
      {11, false, false, false}, {12, false, false, true},  {12, true, false, false},
      {18, true, false, true},   {22, false, false, true},
  };
  // x is never passed to set_target_regs, so it stands for the default tables, which must be the
  // x64 ones.
  RegTables x, a;
  set_target_regs(a, "arm64");
  for (const Case& c : cases) {
    EXPECT_EQ(reg_ok(x, c.r, c.crosses), c.x64) << c.r << " " << c.crosses;
    EXPECT_EQ(reg_ok(a, c.r, c.crosses), c.arm64) << c.r << " " << c.crosses;
  }
  // Comparing whole vectors pins the order of the registers as well as their membership.
  EXPECT_EQ(a.caller, (V{0, 1, 2, 3, 4, 12, 13, 14, 15, 16, 17}));
  EXPECT_EQ(a.callee, (V{5, 6, 7, 8, 9, 18, 19, 20, 21, 22}));
  // x64 after arm64 restores the x64 sets exactly; other spellings are x64.
  for (const char* arch : {"x64", "aarch64", "ARM64", ""}) {
    RegTables t;
    set_target_regs(t, "arm64");
    set_target_regs(t, arch);
    EXPECT_EQ(t.caller, x.caller) << arch;
    EXPECT_EQ(t.callee, x.callee) << arch;
    EXPECT_EQ(t.kind, x.kind) << arch;
  }
  EXPECT_EQ(x.caller, (V{0, 1, 2, 3, 4}));
  EXPECT_EQ(x.callee, (V{5, 6, 7, 8, 9}));
  EXPECT_EQ(G_REGS[G_R_SCRATCH1], "r9");
  // The numbers in the sets are slots in this name table, not machine register numbers: slot 18 is
  // x24.
  EXPECT_EQ(G_REGS[18], "x24");
}

// Blocks given as successor lists by index; block 0 is the entry.
Cfg graph(Kir& k, const std::vector<V>& succs) {
  FnBuilder f(k);
  V b;
  // All blocks are made before any terminator, so a jump can name a later block.
  for (size_t i = 0; i < succs.size(); i++) b.push_back(f.block());
  // The one parameter serves as every return value and branch condition. It sits in block 0, so
  // succs must not be empty.
  int32_t x = f.param(b[0], 0);
  for (size_t i = 0; i < succs.size(); i++) {
    if (succs[i].empty()) f.ret(b[i], x);
    if (succs[i].size() == 1) f.jmp(b[i], b[succs[i][0]]);
    if (succs[i].size() == 2) f.br(b[i], x, b[succs[i][0]], b[succs[i][1]]);
  }
  return build_cfg(k, f.finish());
}

// The depths by block index.
V depths(const std::vector<V>& succs) {
  Kir k = kir_new();
  Cfg g = graph(k, succs);
  V d = loop_depths(g), out(succs.size(), -1);
  // loop_depths is indexed by position in the Cfg, so cfg_pos maps each block index to its slot.
  for (size_t i = 0; i < succs.size(); i++) out[i] = d[cfg_pos(g, BlockId(static_cast<int64_t>(i)))];
  return out;
}

TEST(Liveness, LoopDepths) {
  EXPECT_EQ(depths({{1, 2}, {3}, {3}, {}}), (V{0, 0, 0, 0}));
  // Block 1 branches to itself and is a whole loop alone, so its depth is 1.
  EXPECT_EQ(depths({{1}, {1, 2}, {}}), (V{0, 1, 0}));
  // 1: outer header; 2: inner header; 3: inner latch; 4: outer latch.
  EXPECT_EQ(depths({{1}, {2, 5}, {3, 4}, {2}, {1}, {}}), (V{0, 1, 2, 2, 1, 0}));
  // A header with two back edges.
  EXPECT_EQ(depths({{1}, {2, 3}, {1}, {1, 4}, {}}), (V{0, 1, 1, 1, 0}));
}

TEST(Liveness, Dominance) {
  Kir k = kir_new();
  Cfg g = graph(k, {{1, 2}, {3}, {3}, {}});
  for (int32_t b = 0; b < 4; b++) {
    EXPECT_TRUE(dominates_rpo(g, b, b));
    EXPECT_TRUE(dominates_rpo(g, 0, b));
  }
  // The path 0, 2, 3 reaches the join without passing block 1.
  EXPECT_FALSE(dominates_rpo(g, 1, 3));
  EXPECT_FALSE(dominates_rpo(g, 3, 1));
}

TEST(Liveness, CoversAndIntersects) {
  // v0: [0, 4) [6, 10); v1: [4, 8); v2: [0, 5); v3: none.
  LiveRanges lr{{0, 2, 3, 4, 4}, {0, 6, 4, 0}, {4, 10, 8, 5}};
  // Each cursor starts at the index of its value's first range, taken from the offsets in the
  // first array. The calls below share it, so their order matters.
  V cursor = {0, 2, 3, 4};
  EXPECT_TRUE(covers(lr, cursor, 0, 0));
  EXPECT_FALSE(covers(lr, cursor, 0, 4));
  EXPECT_EQ(cursor[0], 1);
  EXPECT_TRUE(covers(lr, cursor, 0, 6));
  EXPECT_FALSE(covers(lr, cursor, 0, 10));
  EXPECT_FALSE(covers(lr, cursor, 0, 0));  // the cursor never moves back
  EXPECT_FALSE(covers(lr, cursor, 3, 0));
  LiveRanges touch{{0, 2, 3}, {0, 4, 4}, {4, 8, 8}};  // v0: [0,4) [4,8)
  V c2 = {0, 2};
  // Position 4 ends the first range and starts the second, so one call must both advance and
  // match.
  EXPECT_TRUE(covers(touch, c2, 0, 4));
  LiveRanges pairs{{0, 1, 2, 3, 3}, {0, 4, 0}, {4, 8, 5}};  // [0,4), [4,8), [0,5), none
  // Ranges are half open, so sharing only the endpoint 4 is no overlap.
  EXPECT_FALSE(intersects(pairs, 0, 1));
  EXPECT_TRUE(intersects(pairs, 2, 1));
  EXPECT_FALSE(intersects(pairs, 3, 1));
  EXPECT_FALSE(intersects(pairs, 1, 3));
  EXPECT_TRUE(intersects(lr, 0, 1));  // [6, 10) meets [4, 8)
}

TEST(Liveness, IncrementArms) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t b = f.block();
  int32_t c = f.param(b, 0), y = f.param(b, 1);
  int32_t one = f.c(b, 1), two = f.c(b, 2);
  int32_t inc = f.bin(b, G_O_PLUS, y, one);
  int32_t inc2 = f.bin(b, G_O_PLUS, c, one);
  int32_t by2 = f.bin(b, G_O_PLUS, y, two);
  int32_t left = f.bin(b, G_O_PLUS, one, y);
  int32_t consts = f.bin(b, G_O_PLUS, two, one);
  int32_t minus = f.bin(b, G_O_MINUS, y, one);
  struct Case {
    int32_t then_v, else_v, want;
  };
  // An arm qualifies when it adds constant one, on the right, to a value that is not constant.
  // With c + 1 against y + 1 the else arm is chosen, though neither arm increments the other. A
  // step of two, one + y, 2 + 1, a subtraction or two equal arms give -1.
  const Case cases[] = {
      {y, inc, inc},  {inc, y, inc},   {inc2, inc, inc}, {y, by2, -1},   {y, left, -1},
      {y, consts, -1}, {inc, inc, -1}, {y, minus, -1},
  };
  for (const Case& t : cases) {
    int32_t s = f.op(b, G_K_SELECT, c, t.then_v, t.else_v);
    EXPECT_EQ(inc_arm(k, ValueId(s)), ValueId(t.want)) << t.then_v << " " << t.else_v;
  }
}

}  // namespace
}  // namespace kvc
