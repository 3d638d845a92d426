// The control-flow graph: reverse postorder, predecessors, immediate
// dominators, the dominator tree, constant-time dominance and dominance
// frontiers, the last three also against their definitions on random graphs
// and on a long chain of branches into one join.
#include "ir/cfg.h"

#include <gtest/gtest.h>

#include <random>

#include "kir_testing.h"

namespace kvc {
namespace {

using testing::FnBuilder;
using V = std::vector<int32_t>;

// The block numbers as blocks.
std::vector<BlockId> blocks(const V& raw) {
  std::vector<BlockId> out;
  for (int32_t b : raw) out.push_back(BlockId(b));
  return out;
}

// a branches on its parameter x to b and c, which both jump to d, which
// returns x; the blocks are made in the order a, d, c, b.
struct Diamond {
  int32_t a, b, c, d, x;
  FuncId fn;
};

Diamond diamond(Kir& k) {
  FnBuilder f(k);
  Diamond g;
  g.a = f.block();
  g.d = f.block();
  g.c = f.block();
  g.b = f.block();
  g.x = f.param(g.a, 0);
  f.br(g.a, g.x, g.b, g.c);
  f.jmp(g.b, g.d);
  f.jmp(g.c, g.d);
  f.ret(g.d, g.x);
  g.fn = f.finish();
  return g;
}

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
  EXPECT_EQ(g.blocks, blocks({a}));
  EXPECT_EQ(g.succs, (V{-1, -1}));
  EXPECT_EQ(g.pred_off, (V{0, 0}));
  EXPECT_EQ(g.idom, V{0});
  EXPECT_EQ(g.dom_off, (V{0, 0}));
}

TEST(Cfg, Diamond) {
  Kir k = kir_new();
  const Diamond dm = diamond(k);
  Cfg g = build_cfg(k, dm.fn);
  EXPECT_EQ(g.blocks, blocks({dm.a, dm.b, dm.c, dm.d}));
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
  EXPECT_EQ(g.blocks, blocks({entry, head, body, brk, latch, exit}));
  EXPECT_EQ(cfg_pos(g, BlockId(dead)), -1);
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
  std::vector<BlockId> s;
  block_succs(k, BlockId(a), s);
  EXPECT_EQ(s, (std::vector<BlockId>{BlockId(b), BlockId(b)}));
}

// A graph built again after a terminator changed (a target moved, a branch
// made a jump, a jump made a return, the branch's targets swapped) is the
// new graph, not one kept from an earlier build of the same blocks; with
// the old terminators back, the old graph comes back. Two functions with
// graphs of one shape keep their own block numbers.
TEST(Cfg, RebuiltAfterTerminatorsChange) {
  Kir k = kir_new();
  const Diamond dm = diamond(k);
  const int32_t a = dm.a, b = dm.b, c = dm.c, d = dm.d, x = dm.x;
  const FuncId fn = dm.fn;
  const Cfg first = build_cfg(k, fn);
  EXPECT_EQ(first.succs, (V{1, 2, 3, -1, 3, -1, -1, -1}));

  set_terminator(k, BlockId(b), Jmp{BlockId(c)});  // b -> c -> d
  Cfg g = build_cfg(k, fn);
  EXPECT_EQ(g.blocks, blocks({a, b, c, d}));
  EXPECT_EQ(preds_of(g, 2), (V{0, 1}));
  EXPECT_EQ(g.idom, (V{0, 0, 0, 2}));

  set_terminator(k, BlockId(a), Jmp{BlockId(c)});  // b unreachable
  g = build_cfg(k, fn);
  EXPECT_EQ(g.blocks, blocks({a, c, d}));
  EXPECT_EQ(cfg_pos(g, BlockId(b)), -1);

  set_terminator(k, BlockId(c), Ret{ValueId(x)});  // d unreachable too
  g = build_cfg(k, fn);
  EXPECT_EQ(g.blocks, blocks({a, c}));

  set_terminator(k, BlockId(a), Br{ValueId(x), BlockId(c), BlockId(b)});  // the branch, targets swapped
  set_terminator(k, BlockId(b), Jmp{BlockId(d)});
  set_terminator(k, BlockId(c), Jmp{BlockId(d)});
  g = build_cfg(k, fn);
  EXPECT_EQ(g.blocks, blocks({a, c, b, d}));
  EXPECT_EQ(g.succs, (V{1, 2, 3, -1, 3, -1, -1, -1}));

  set_terminator(k, BlockId(a), Br{ValueId(x), BlockId(b), BlockId(c)});
  g = build_cfg(k, fn);
  EXPECT_EQ(g.blocks, first.blocks);
  EXPECT_EQ(g.succs, first.succs);
  EXPECT_EQ(g.idom, first.idom);

  const Diamond dm2 = diamond(k);
  const Cfg other = build_cfg(k, dm2.fn);
  EXPECT_EQ(other.blocks, blocks({dm2.a, dm2.b, dm2.c, dm2.d}));
  EXPECT_EQ(other.succs, first.succs);
}


// Dominance by its definition: a dominates b when b cannot be reached from
// the entry without passing a. One row per position a: the positions a
// dominates.
std::vector<std::vector<bool>> dominance_by_definition(const Cfg& g) {
  int32_t n = cfg_size(g);
  std::vector<std::vector<bool>> dom(n, std::vector<bool>(n, false));
  for (int32_t a = 0; a < n; a++) {
    std::vector<bool> seen(n, false);
    V work;
    if (a != 0) {
      seen[0] = true;
      work.push_back(0);
    }
    while (!work.empty()) {
      int32_t p = work.back();
      work.pop_back();
      for (int i = 0; i < 2; i++) {
        int32_t c = g.succs[2 * p + i];
        if (c >= 0 && c != a && !seen[c]) {
          seen[c] = true;
          work.push_back(c);
        }
      }
    }
    for (int32_t b = 0; b < n; b++) dom[a][b] = !seen[b];
  }
  return dom;
}

// Checks idom, the dominator tree, cfg_dominates and the frontiers of g
// against the definitions.
void expect_dominance_as_defined(const Cfg& g, const std::string& what) {
  int32_t n = cfg_size(g);
  auto dom = dominance_by_definition(g);
  for (int32_t b = 0; b < n; b++) {
    for (int32_t a = 0; a < n; a++)
      ASSERT_EQ(cfg_dominates(g, a, b), dom[a][b]) << what << ": " << a << " over " << b;
    if (b == 0) continue;
    // The immediate dominator: the strict dominator that every other one
    // dominates.
    int32_t want = -1;
    for (int32_t a = 0; a < n; a++) {
      if (a == b || !dom[a][b]) continue;
      bool closest = true;
      for (int32_t c = 0; c < n; c++)
        if (c != b && dom[c][b] && !dom[c][a]) closest = false;
      if (closest) want = a;
    }
    ASSERT_EQ(g.idom[b], want) << what << ": block " << b;
    V kids = kids_of(g, want);
    EXPECT_NE(std::find(kids.begin(), kids.end(), b), kids.end()) << what;
    EXPECT_TRUE(std::is_sorted(kids.begin(), kids.end())) << what;
  }
  V off, items;
  dominance_frontiers(g, off, items);
  for (int32_t a = 0; a < n; a++) {
    V want;
    for (int32_t b = 0; b < n; b++) {
      bool pred_dominated = false;
      for (int32_t p : preds_of(g, b)) pred_dominated = pred_dominated || dom[a][p];
      if (pred_dominated && (a == b || !dom[a][b])) want.push_back(b);
    }
    EXPECT_EQ(frontier(off, items, a), want) << what << ": frontier of " << a;
  }
}

TEST(Cfg, DominanceOfRandomGraphs) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; round++) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t n = 1 + static_cast<int32_t>(rng() % 24);
    V b;
    for (int32_t i = 0; i < n; i++) b.push_back(f.block());
    int32_t x = f.param(b[0], 0);
    for (int32_t i = 0; i < n; i++) {
      uint32_t kind = rng() % 8;
      // As in lowered functions, nothing branches back to the entry.
      int32_t t = b[n == 1 ? 0 : 1 + rng() % (n - 1)], e = b[n == 1 ? 0 : 1 + rng() % (n - 1)];
      if (n == 1) kind = 0;
      if (kind == 0)
        f.ret(b[i], x);
      else if (kind < 4)
        f.jmp(b[i], t);
      else
        f.br(b[i], x, t, e);
    }
    Cfg g = build_cfg(k, f.finish());
    expect_dominance_as_defined(g, "round " + std::to_string(round));
  }
}

// b0 -> b1 -> ... each link branching to its successor or to one shared
// join (a long && chain): the join's immediate dominator is the entry, each
// link's its predecessor, and every link but the entry has the join in its
// frontier.
TEST(Cfg, LongChainIntoOneJoin) {
  Kir k = kir_new();
  FnBuilder f(k);
  const int32_t links = 100000;
  V b;
  for (int32_t i = 0; i < links; i++) b.push_back(f.block());
  int32_t join = f.block();
  int32_t x = f.param(b[0], 0);
  for (int32_t i = 0; i + 1 < links; i++) f.br(b[i], x, b[i + 1], join);
  f.jmp(b[links - 1], join);
  f.ret(join, x);
  Cfg g = build_cfg(k, f.finish());
  int32_t jp = cfg_pos(g, BlockId(join));
  EXPECT_EQ(g.idom[jp], 0);
  for (int32_t i = 1; i < links; i++) ASSERT_EQ(g.idom[cfg_pos(g, BlockId(b[i]))], cfg_pos(g, BlockId(b[i - 1])));
  EXPECT_TRUE(cfg_dominates(g, cfg_pos(g, BlockId(b[1])), cfg_pos(g, BlockId(b[links - 1]))));
  EXPECT_FALSE(cfg_dominates(g, cfg_pos(g, BlockId(b[links - 1])), cfg_pos(g, BlockId(b[1]))));
  EXPECT_FALSE(cfg_dominates(g, cfg_pos(g, BlockId(b[1])), jp));
  V off, items;
  dominance_frontiers(g, off, items);
  EXPECT_EQ(frontier(off, items, 0), V{});
  for (int32_t i = 1; i < links; i++) ASSERT_EQ(frontier(off, items, cfg_pos(g, BlockId(b[i]))), V{jp});
}

}  // namespace
}  // namespace kvc
