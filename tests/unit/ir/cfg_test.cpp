// The control-flow graph: reverse postorder, predecessors, immediate
// dominators, the dominator tree and dominance frontiers.
#include "ir/cfg.h"

#include <gtest/gtest.h>

#include "kir_testing.h"

namespace kvc {
namespace {

using testing::FnBuilder;
using V = std::vector<int32_t>;

V preds_of(const Cfg& g, int32_t p) {
  return V(g.preds.begin() + g.pred_off[p], g.preds.begin() + g.pred_off[p + 1]);
}
V kids_of(const Cfg& g, int32_t p) {
  return V(g.dom_kids.begin() + g.dom_off[p], g.dom_kids.begin() + g.dom_off[p + 1]);
}
V frontier(const V& off, const V& items, int32_t p) {
  return V(items.begin() + off[p], items.begin() + off[p + 1]);
}

TEST(Cfg, SingleBlock) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block();
  f.ret(a, f.c(a, 0));
  Cfg g = build_cfg(k, f.finish());
  EXPECT_EQ(g.blocks, V{a});
  EXPECT_EQ(g.succs, (V{-1, -1}));
  EXPECT_EQ(g.pred_off, (V{0, 0}));
  EXPECT_EQ(g.idom, V{0});
  EXPECT_EQ(g.dom_off, (V{0, 0}));
}

TEST(Cfg, Diamond) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block(), d = f.block(), c = f.block(), b = f.block();
  int32_t x = f.param(a, 0);
  f.br(a, x, b, c);
  f.jmp(b, d);
  f.jmp(c, d);
  f.ret(d, x);
  Cfg g = build_cfg(k, f.finish());
  EXPECT_EQ(g.blocks, (V{a, b, c, d}));
  EXPECT_EQ(g.succs, (V{1, 2, 3, -1, 3, -1, -1, -1}));
  EXPECT_EQ(preds_of(g, 3), (V{1, 2}));
  EXPECT_EQ(g.idom, (V{0, 0, 0, 0}));
  EXPECT_EQ(kids_of(g, 0), (V{1, 2, 3}));
  V off, items;
  dominance_frontiers(g, off, items);
  EXPECT_EQ(frontier(off, items, 0), V{});
  EXPECT_EQ(frontier(off, items, 1), V{3});
  EXPECT_EQ(frontier(off, items, 2), V{3});
  EXPECT_EQ(frontier(off, items, 3), V{});
}

// entry -> head; head: br (body, exit); body: br (brk, latch);
// brk -> exit (a break); latch -> head. Plus an unreachable block.
TEST(Cfg, LoopWithBreakAndUnreachableBlock) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t entry = f.block(), dead = f.block(), head = f.block(), body = f.block();
  int32_t brk = f.block(), latch = f.block(), exit = f.block();
  int32_t x = f.param(entry, 0);
  f.jmp(entry, head);
  f.jmp(dead, head);
  f.br(head, x, body, exit);
  f.br(body, x, brk, latch);
  f.jmp(brk, exit);
  f.jmp(latch, head);
  f.ret(exit, x);
  Cfg g = build_cfg(k, f.finish());
  EXPECT_EQ(g.blocks, (V{entry, head, body, brk, latch, exit}));
  EXPECT_EQ(cfg_pos(g, dead), -1);
  EXPECT_EQ(g.pos[dead - g.base], -1);
  EXPECT_EQ(preds_of(g, 1), (V{0, 4}));
  EXPECT_EQ(preds_of(g, 5), (V{1, 3}));
  EXPECT_EQ(g.idom, (V{0, 0, 1, 2, 2, 1}));
  EXPECT_EQ(kids_of(g, 1), (V{2, 5}));
  EXPECT_EQ(kids_of(g, 2), (V{3, 4}));
  V off, items;
  dominance_frontiers(g, off, items);
  EXPECT_EQ(off.size(), 7u);
  EXPECT_EQ(frontier(off, items, 4), V{1});
  EXPECT_EQ(frontier(off, items, 3), V{5});
  EXPECT_EQ(frontier(off, items, 2), (V{1, 5}));
  EXPECT_EQ(frontier(off, items, 1), V{1});
}

TEST(Cfg, BranchWithEqualTargets) {
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t a = f.block(), b = f.block();
  int32_t x = f.param(a, 0);
  f.br(a, x, b, b);
  f.ret(b, x);
  Cfg g = build_cfg(k, f.finish());
  EXPECT_EQ(g.succs, (V{1, 1, -1, -1}));
  EXPECT_EQ(preds_of(g, 1), V{0});
  V s;
  block_succs(k, a, s);
  EXPECT_EQ(s, (V{b, b}));
}

}  // namespace
}  // namespace kvc
