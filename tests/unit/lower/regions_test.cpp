// The bytes a function body takes from the current region, as lowering
// bounds them before emitting a reserve: loops, branches, structs made
// with new (growable fields and byte layouts included), calls of
// functions that allocate in their caller's region, recursion and nested
// reserves.
#include <gtest/gtest.h>

#include "../check/check_fixture.h"
#include "check/checked_program.h"
#include "lower/lower.h"

namespace kvc::test {
namespace {

const char* kSource = R"(
struct One { a: i64; }
struct Two { a: i64; b: i64; }
struct Five { a: i64; b: i64; c: i64; d: i64; e: i64; }
struct Bag { items: i64[]; n: i64; }
struct Kept { items: i64[] = [1, 2, 3, 4, 5, 6, 7, 8]; }
extern struct Wide { v: i64[8]; }
fn yes() -> bool { return true; }
fn count() -> i64 { return 3; }
fn two() -> &Two { return new Two { a: 1, b: 2 }; }
fn quiet() -> void { while (yes()) { } }
fn busy() -> void { while (yes()) { let t = new Two { a: 1, b: 2 }; } }
fn tens() -> void { for (let i: i64 in 0..10) { let t = new Two { a: i, b: 2 }; } }
fn tens_in() -> void { for (let i: i64 in 0..=10) { let t = new Two { a: i, b: 2 }; } }
fn empty_range() -> void { for (let i: i64 in 5..5) { let t = new Two { a: i, b: 2 }; } }
fn open_range() -> void { for (let i: i64 in 0..count()) { let t = new Two { a: i, b: 2 }; } }
fn branches() -> void { if (yes()) { let o = new One { a: 1 }; } else { let f = new Five { a: 1, b: 2, c: 3, d: 4, e: 5 }; } }
fn one_open() -> void { if (yes()) { let o = new One { a: 1 }; } else { busy(); } }
fn two_fields() -> void { let t = new Two { a: 1, b: 2 }; }
fn ten_items() -> void { let b = new Bag { items: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], n: 10 }; }
fn no_items() -> void { let b = new Bag { items: [], n: 0 }; }
fn default_items() -> void { let k = new Kept { }; }
fn wide() -> void { let w = new Wide { v: [1, 2, 3, 4, 5, 6, 7, 8] }; }
fn calls() -> void { let x = two(); let y = two(); }
fn pushes() -> void { let b = new Bag { items: [], n: 0 }; b.items.push(1); }
fn rec(n: i64) -> &One { if (n == 0) { return new One { a: 0 }; } return rec(n - 1); }
fn nested(mut a: &Arena) -> void { reserve 64 from a { let t = two(); } else { let u = two(); } }
fn matched(x: i64) -> void { match (x) { 1 => { let t = two(); } _ => { let o = new One { a: 1 }; } } }
fn main() -> i32 { return 0; }
)";

struct Fixture {
  Checked c{kSource};
  CheckedProgram checked{c.c()};
  Lowerer lw = lowerer_new(checked, 0, 0, "linux-x64");
  Fixture() { no_error([&] { check_program(c.c()); }, "checking"); }
  NodeId body(const std::string& name) { return FnDecl{c.tree(), c.decl_id(name)}.body(); }
};

TEST(RegionBounds, BodiesOfStatementsAndNewStructs) {
  Fixture f;
  struct Row {
    const char* fn;
    int64_t bound;
  };
  const Row rows[] = {
      {"quiet", 0},         {"busy", -1},               // a loop that allocates has no bound
      {"tens", 320},        {"tens_in", 352},           // 10 and 11 times 32
      {"empty_range", 0},   {"open_range", -1},
      {"branches", 48},     {"one_open", -1},           // the larger branch
      {"two_fields", 32},                               // 24 rounded up to 16
      {"ten_items", 160},                               // 32 + 48 + 10 x 8
      {"no_items", 112},                                // room for 4 elements
      {"default_items", 128},                           // 16 + 48 + the default's 8 x 8
      {"wide", 80},                                     // the extern layout's 64 + 8, rounded
      {"calls", 64},        {"pushes", -1},             // a region array may grow
      {"nested", 32},                                   // only the else branch counts
      {"matched", 32},
  };
  for (const Row& r : rows) EXPECT_EQ(stmt_bound(f.lw, f.body(r.fn)), r.bound) << r.fn;
}

TEST(RegionBounds, FunctionsMemoisedAndRecursionUnbounded) {
  Fixture f;
  EXPECT_TRUE(region_fn(f.lw, NodeId(f.c.decl("two"))));
  EXPECT_TRUE(region_fn(f.lw, NodeId(f.c.decl("rec"))));
  EXPECT_TRUE(region_fn(f.lw, NodeId(f.c.decl("nested"))));  // its else branch allocates outside
  EXPECT_FALSE(region_fn(f.lw, NodeId(f.c.decl("quiet"))));
  EXPECT_EQ(fn_bound(f.lw, NodeId(f.c.decl("two"))), 32);
  EXPECT_EQ(fn_bound(f.lw, NodeId(f.c.decl("two"))), 32);  // from the memo
  EXPECT_EQ(fn_bound(f.lw, NodeId(f.c.decl("rec"))), -1);  // its own call is unbounded
  EXPECT_EQ(fn_bound(f.lw, NodeId(f.c.decl("rec"))), -1);
}

TEST(RegionBounds, SumsAndRounding) {
  const int64_t cap = int64_t{1} << 40;
  EXPECT_EQ(badd(cap, 0), cap);
  EXPECT_EQ(badd(cap, 1), cap + 1);
  EXPECT_EQ(badd(cap + 1, 0), -1);  // past the cap a later sum gives up
  EXPECT_EQ(badd(-1, 5), -1);
  EXPECT_EQ(bmax(16, 48), 48);
  EXPECT_EQ(bmax(16, -1), -1);
  EXPECT_EQ(rounded(0), 0);
  EXPECT_EQ(rounded(24), 32);
  EXPECT_EQ(rounded(32), 32);
  EXPECT_EQ(rounded(INT64_MAX - 15), INT64_MAX - 15);
  EXPECT_EQ(rounded(INT64_MAX - 14), -1);
}

}  // namespace
}  // namespace kvc::test
