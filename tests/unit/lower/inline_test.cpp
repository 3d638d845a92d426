// The inliner's measures and decision over parsed functions: the size of
// a body, the straight-small test, the search for reserve/task/spawn
// statements and should_inline's rules by inline depth, loops, #inline
// and optimisation level; and the compile-time answers of __target and
// the names of system calls.
#include <gtest/gtest.h>

#include "../check/check_fixture.h"
#include "check/checked_program.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc::test {
namespace {

const char* kSource = R"(
fn empty() -> void { }
fn one(x: i64) -> i64 { return x * x; }
fn three() -> void { a(); b(); c(); }
fn four() -> void { a(); b(); c(); d(); }
fn looped() -> void { while (true) { a(); } }
fn counted() -> void { for (let i: i64 in 0..3) { a(); } }
fn branchy(c: bool) -> void { if (c) { a(); } else { b(); a(); } }
fn matched(x: i64) -> void { match (x) { 1 => { a(); } _ => { b(); } } }
fn walked() -> void { for (let f of P) { a(); b(); c(); } }
fn twelve() -> void { a(); a(); a(); a(); a(); a(); a(); a(); a(); a(); a(); a(); }
fn thirteen() -> void { a(); a(); a(); a(); a(); a(); a(); a(); a(); a(); a(); a(); a(); }
#inline fn forced() -> void { a(); a(); a(); a(); a(); a(); a(); a(); a(); a(); a(); a(); a(); }
fn reserves(c: bool) -> void { if (c) { reserve 1kib from pool { a(); } else { } } }
fn tasks() -> void { while (true) { task { a(); } } }
fn spawns(x: i64) -> void { match (x) { _ => { task pool { spawn a() in pool; } } } }
fn nested_loop() -> void { if (true) { while (true) { } } }
fn tree(n: i64) -> i64 { if (n < 2) { return n; } return tree(n - 1) * tree(n - 2); }
fn down(n: i64) -> i64 { if (n == 0) { return 0; } return down(n - 1); }
fn spins(n: i64) -> i64 { while (n > 0) { return spins(n - 1) * 2; } return 1; }
)";

struct Fixture {
  Checked c{kSource};
  CheckedProgram checked{c.c()};
  Lowerer lw = lowerer_new(checked, 1, 0, "linux-x64");

  NodeId fn(const std::string& name) { return NodeId(c.decl(name)); }
  NodeId body(const std::string& name) { return FnDecl{c.tree(), fn(name)}.body(); }
  // The expression of the last statement (a `return`) of the function.
  NodeId last_return(const std::string& name) {
    const ListId list = BlockNode{c.tree(), body(name)}.stmts();
    return ExprStmt{c.tree(), lo::nat(lw, list, lo::nlen(lw, list) - 1)}.expr();
  }
  // Inside `loops` loops and `depth` inlined calls.
  void at(int loops, int64_t depth) {
    lw.loops.assign(static_cast<size_t>(loops), Lowerer::LoopRow{BlockId(1), BlockId(1), 0, 0});
    lw.inline_depth = depth;
    lw.inlines.assign(static_cast<size_t>(depth), Lowerer::InlineRow{});
  }
};

TEST(InlineMeasure, SizesAndStraightBodies) {
  Fixture f;
  struct Row {
    const char* fn;
    int64_t size;
    bool straight;
    bool reserve;
  };
  const Row rows[] = {
      {"empty", 0, true, false},     {"one", 1, true, false},       {"three", 3, true, false},
      {"four", 4, false, false},     {"looped", 2, false, false},   {"counted", 2, false, false},
      {"branchy", 4, false, false},  {"matched", 6, false, false},  {"walked", 1, true, false},
      {"twelve", 12, false, false},  {"thirteen", 13, false, false}, {"reserves", 2, true, true},
      {"tasks", 2, false, true},     {"spawns", 6, false, true},    {"nested_loop", 2, true, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(stmt_size(f.lw, f.body(r.fn)), r.size) << r.fn;
    EXPECT_EQ(straight_small(f.lw, f.body(r.fn)), r.straight) << r.fn;
    EXPECT_EQ(has_reserve(f.lw, f.body(r.fn)), r.reserve) << r.fn;
  }
  EXPECT_EQ(stmt_size(f.lw, NodeId::none()), 0);
  EXPECT_FALSE(has_reserve(f.lw, NodeId::none()));
}

TEST(InlineDecision, ByDepthLoopsSizeAndMark) {
  Fixture f;
  struct Row {
    const char* fn;
    int loops;
    int64_t depth;
    bool want;
  };
  const Row rows[] = {
      {"one", 0, 0, false},        // never outside a loop without #inline
      {"one", 1, 0, true},         {"one", 1, 2, true},         {"one", 1, 3, true},
      {"one", 1, 7, true},         {"one", 1, 8, false},        // nothing at depth 8
      {"looped", 1, 2, true},      {"looped", 1, 3, false},     // a loop only below depth 3
      {"nested_loop", 1, 3, true}, // the loop is not at the top level
      {"matched", 1, 0, true},     {"matched", 1, 1, false},    // size 6 only at depth 0
      {"twelve", 1, 0, true},      {"thirteen", 1, 0, false},
      {"forced", 0, 0, true},      {"forced", 0, 7, true},      {"forced", 1, 8, false},
      {"reserves", 1, 0, false},   {"tasks", 1, 0, false},      {"spawns", 1, 0, false},
      {"walked", 1, 5, true},
  };
  for (const Row& r : rows) {
    f.at(r.loops, r.depth);
    EXPECT_EQ(should_inline(f.lw, f.fn(r.fn), NodeId::none()), r.want) << r.fn << " loops " << r.loops << " depth " << r.depth;
  }
}

TEST(InlineDecision, NeverAtO0IntoItselfOrTwice) {
  Fixture f;
  f.at(1, 0);
  f.lw.optimise = 0;
  EXPECT_FALSE(should_inline(f.lw, f.fn("forced"), NodeId::none()));
  EXPECT_FALSE(should_inline(f.lw, f.fn("one"), NodeId::none()));
  f.lw.optimise = 1;
  f.lw.cur_fn = f.fn("one");
  EXPECT_FALSE(should_inline(f.lw, f.fn("one"), f.last_return("one")));  // a return's own value: a tail call
  f.lw.cur_fn = NodeId::none();
  f.at(1, 1);
  f.lw.inlines[0].call = static_cast<int32_t>(f.fn("one").raw());
  EXPECT_FALSE(should_inline(f.lw, f.fn("one"), NodeId::none()));  // already being inlined
  EXPECT_TRUE(should_inline(f.lw, f.fn("three"), NodeId::none()));
}

// A function's call of itself is unrolled once from its own frame: never
// from a copy already inlined, never in tail position (the tail-recursion
// pass makes that a jump), never in a body with a loop.
TEST(InlineDecision, SelfCallsUnrolledOnceOutsideTailPosition) {
  Fixture f;
  f.at(0, 0);
  const NodeId tree = f.last_return("tree");
  const NodeId tree_left = BinNode{f.c.tree(), tree}.left(), tree_right = BinNode{f.c.tree(), tree}.right();
  f.lw.cur_fn = f.fn("tree");
  EXPECT_TRUE(should_inline(f.lw, f.fn("tree"), tree_left));  // a product is no tail
  EXPECT_TRUE(should_inline(f.lw, f.fn("tree"), tree_right));
  f.at(1, 1);
  f.lw.inlines[0].call = static_cast<int32_t>(f.fn("one").raw());
  EXPECT_FALSE(should_inline(f.lw, f.fn("tree"), tree_left));  // inside an inlined copy
  f.at(0, 0);
  f.lw.cur_fn = f.fn("down");
  EXPECT_FALSE(should_inline(f.lw, f.fn("down"), f.last_return("down")));
  f.lw.cur_fn = f.fn("spins");
  EXPECT_FALSE(should_inline(f.lw, f.fn("spins"), NodeId::none()));
  f.lw.cur_fn = f.fn("tree");
  f.lw.optimise = 0;
  EXPECT_FALSE(should_inline(f.lw, f.fn("tree"), tree_left));
  f.lw.cur_fn = NodeId::none();
}

TEST(TargetBuiltins, TargetNamesAndSystemCallNames) {
  struct Row {
    const char* target;
    const char* name;
    bool want;
  };
  const Row rows[] = {
      {"macos-arm64", "macos", true},  {"macos-arm64", "arm64", true}, {"macos-arm64", "macos-arm64", true},
      {"macos-arm64", "linux", false}, {"macos-arm64", "x64", false},  {"macos-arm64", "macos-", false},
      {"kvos", "kvos", true},          {"kvos", "", false},            {"a-b-c", "a", false},
      {"a-b-c", "a-b-c", true},
  };
  for (const Row& r : rows) EXPECT_EQ(target_matches(r.target, r.name), r.want) << r.target << " " << r.name;
  EXPECT_EQ(syscall_symbol("clock_gettime"), "SYS_CLOCK_GETTIME");
  EXPECT_EQ(syscall_symbol("READ2_x"), "SYS_READ2_X");
}

}  // namespace
}  // namespace kvc::test
