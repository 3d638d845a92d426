// The program passes over what the bodies record: export kinds, the
// spread of region marks and of missing blocking versions, cancellation,
// locks held across calls that can await, and Cancelled in functions that
// run in tasks. The records are filled by hand where the constructs that
// make them are checked elsewhere.
#include <functional>
#include <vector>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "check_fixture.h"

namespace kvc::test {
namespace {

// The type written for a parameter of a function.
TypeId param_type(Checked& c, const std::string& fn, int64_t i) {
  const SyntaxTree& t = c.tree();
  return ty_of(c.c(), ParamDecl{t, syn::node_at(t, FnDecl{t, c.decl_id(fn)}.params(), i)}.type());
}

TypeId result_type(Checked& c, const std::string& fn) { return ty_of(c.c(), FnDecl{c.tree(), c.decl_id(fn)}.result_type()); }

TEST(ExportKind, ParametersAndResultsByTheirBaseType) {
  Checked c(
      "type Small = {v: i32 where v > 0 && v < 100};\n"
      "type Count = i64;\n"
      "struct P { x: i64; }\n"
      "fn f(a: i64, b: u64, c: Duration, d: i32, e: u32, g: i16) -> void {}\n"
      "fn h(a: u16, b: i8, c: u8, d: bool, e: char, g: f64) -> string { return \"\"; }\n"
      "fn k(a: f32, b: string, c: Small, d: P, e: i128, g: Count) -> i32 { return 0; }\n"
      "fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  struct Row {
    const char* fn;
    int64_t i, kind;
  };
  const Row params[] = {{"f", 0, 0}, {"f", 1, 0}, {"f", 2, 0}, {"f", 3, 1}, {"f", 4, 2},  {"f", 5, 3},
                        {"h", 0, 4}, {"h", 1, 5}, {"h", 2, 6}, {"h", 3, 7}, {"h", 4, 8},  {"h", 5, 9},
                        {"k", 0, 10}, {"k", 1, 11}, {"k", 2, 1}, {"k", 3, -1}, {"k", 4, -1},
                        // An alias of a builtin type is its own type, not the builtin's.
                        {"k", 5, -1}};
  for (const Row& r : params)
    EXPECT_EQ(export_kind(ck, param_type(c, r.fn, r.i), 0), r.kind) << r.fn << " parameter " << r.i;
  EXPECT_EQ(export_kind(ck, result_type(c, "f"), 1), 12);  // void result
  EXPECT_EQ(export_kind(ck, result_type(c, "f"), 0), -1);  // void parameter
  EXPECT_EQ(export_kind(ck, result_type(c, "h"), 1), -1);  // string result
  EXPECT_EQ(export_kind(ck, result_type(c, "k"), 1), 1);
}

// Runs the whole check and gives its first error ("" when it passes).
std::string program_error(const std::string& src, std::vector<std::string> soft = {}) {
  Checked c(src, std::move(soft));
  return error_of([&] { check_program(c.c()); });
}

TEST(ExportChecks, EachRuleInItsOrder) {
  struct Row {
    const char* src;
    const char* error;
  };
  const Row rows[] = {
      {"extern(\"kv_add\") pure fn add2(a: i64, b: i64) -> i64 { return a + b; }",
       "E0909 an extern function's C name is the runtime's (kv_...): kv_add"},
      {"extern(\"rt\") pure fn add2(a: i64) -> i64 { return a; }", ""},
      {"extern(\"xkv_a\") pure fn add2(a: i64) -> i64 { return a; }", ""},
      {"extern fn twice(n: i64) -> i64 { return n * 2; }",
       "E0909 an extern function with a body is pure: C may call it while the program is inside a C call, so it "
       "may read and change nothing but its arguments (extern pure fn)"},
      {"extern(\"main\") pure fn start2(n: i64) -> i64 { return n; }",
       "E0909 an extern function's C name is taken (by C's start or the runtime): main"},
      {"extern pure fn a(n: i64) -> i64 { return n; }\nextern(\"a\") pure fn b(n: i64) -> i64 { return n; }",
       "E0909 two extern functions have the C name a: C has one name for each"},
      {"extern pure fn seven(a: i64, b: i64, c: i64, d: i64, e: i64, f: i64, g: i64) -> i64 { return a; }",
       "E0909 an extern function takes at most 6 parameters"},
      {"extern pure fn six(a: i64, b: i64, c: i64, d: i64, e: i64, f: i64) -> i64 { return a; }", ""},
      {"struct P { x: i64; }\nextern pure fn take(p: P) -> i64 { return 0; }",
       "E0909 an extern function's parameters are numbers, bools, chars or strings (C's const char *): 'p'"},
      {"extern pure fn name(n: i64) -> string { return \"\"; }",
       "E0909 an extern function returns a number, a bool, a char, or nothing"},
      {"extern pure fn len2(s: string, c: char, b: bool, x: f64) -> void { }", ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(program_error(std::string(r.src) + "\nfn main() -> i32 { return 0; }"), r.error) << r.src;
}

TEST(ExportChecks, SoftenedEveryTestRuns) {
  // kivo_main matches a taken name and a runtime prefix; the second export
  // of a name clashes with the first, which draws nothing of its own.
  Checked c(
      "extern(\"kivo_main\") fn a(n: i64) -> i64 { return n; }\n"
      "extern(\"kivo_main\") pure fn b(n: i64) -> i64 { return n; }\n"
      "fn main() -> i32 { return 0; }",
      {"E0909"});
  check_program(c.c());
  EXPECT_EQ(c.c().softened_errors, 6);
}

TEST(RegionFunctions, MarksSpreadThroughCallsOutsideReserveBlocks) {
  Checked c(
      "fn f() -> void {}\nfn g() -> void {}\nfn h() -> void {}\nfn k() -> void {}\n"
      "async fn a() -> void {}\nfn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  // The records hold declarations as the raw node numbers they keep.
  const int64_t f = c.decl("f"), g = c.decl("g"), h = c.decl("h"), k = c.decl("k"), a = c.decl("a");
  // h calls g calls f (recorded in the opposite order, so one sweep is not
  // enough); f allocates; k calls nothing.
  ck.region_allocs = {Checker::RegionAlloc{f, NodeId(f)}};
  ck.region_free_calls = {Checker::RegionFreeCall{DeclId(h), DeclId(g), NodeId(h)},
                          Checker::RegionFreeCall{DeclId(g), DeclId(f), NodeId(g)}};
  region_functions(ck, DeclId::none());
  EXPECT_TRUE(region_allocating(ck, DeclId(f)));
  EXPECT_TRUE(region_allocating(ck, DeclId(g)));
  EXPECT_TRUE(region_allocating(ck, DeclId(h)));
  EXPECT_FALSE(region_allocating(ck, DeclId(k)));
  EXPECT_FALSE(region_allocating(ck, DeclId(a)));
}

TEST(BlockingVersions, ANodeSpreadsDownTheChainOfAwaits) {
  Checked c(
      "async fn b() -> i64 { return 1; }\n"
      "async fn a() -> i64 { return 2; }\n"
      "task async fn t() -> i64 { return 3; }\n"
      "fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  const int64_t a = c.decl("a"), b = c.decl("b"), tfn = c.decl("t");
  // b has no blocking version (its first scheduler await, on line 1); a
  // awaits b; a spawned child awaits a: the message names a and b's line.
  ck.sched_awaits = {Checker::SchedAwait{b, b}};
  ck.async_awaits = {Checker::AsyncAwait{a, DeclId(b)}};
  ck.child_awaits = {Checker::ChildAwait{NodeId(a), DeclId(a)}};
  EXPECT_EQ(error_of([&] { blocking_versions(ck); }),
            "E0628 a spawned child awaits 'a' on its worker, as its blocking version, and it has none (line 1 waits "
            "for a future value, or uses spawn or select)");
  ck.child_awaits.clear();
  ck.async_awaits.push_back(Checker::AsyncAwait{tfn, DeclId(a)});
  if (syn::contains(ck.ps.task_fns, tfn)) {
    EXPECT_EQ(error_of([&] { blocking_versions(ck); }),
              "E0628 an async task fn runs as its blocking version on a worker, and it has none (line 1 waits for a "
              "future value, or uses spawn or select)");
  }
}

TEST(CancelChecks, TheInnermostWaitExplainsTheCancel) {
  Checked c(
      "async fn g() -> i64 { return 1; }\n"
      "async fn f() -> i64 { return 2; }\n"
      "async fn r() -> i64 { return 3; }\n"
      "fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  const int64_t f = c.decl("f"), g = c.decl("g"), r = c.decl("r");
  ck.held_waits = {Checker::HeldWait{DeclId(g), NodeId(g), NameId(c.name("t"))}};
  ck.async_awaits = {Checker::AsyncAwait{f, DeclId(g)}};
  // A select arm (any node that is not a call) of r that may cancel f.
  ck.cancellables = {Checker::Cancellable{NodeId(r), DeclId(f)}};
  EXPECT_EQ(error_of([&] { cancel_checks(ck); }),
            "E0634 select may cancel 'f' while it waits (line 1, in 'g') holding 't', a task or future it has not "
            "joined: join it before that wait, or do not select on this call");
  ck.cancellables[0].fn = DeclId(r);
  EXPECT_EQ(error_of([&] { cancel_checks(ck); }), "");
}

TEST(LockChecks, AStatementThatCallsWhatCanAwait) {
  Checked c(
      "async fn fa(n: i64) -> i64 { return n; }\n"
      "fn slow(n: i64) -> i64 { return n; }\n"
      "fn quick(n: i64) -> i64 { return n; }\n"
      "fn main() -> i32 { let a = quick(1) + slow(1); return 0; }");
  Checker& ck = c.c();
  const int64_t fa = c.decl("fa"), slow = c.decl("slow"), quick = c.decl("quick"), m = c.decl("main");
  const int64_t stmt = syn::nat(c.tree(), BlockNode{c.tree(), FnDecl{c.tree(), NodeId(m)}.body()}.stmts(), 0);
  // slow calls fa; main's statement holds a lock and calls quick, then slow.
  ck.call_from = {slow, m, m};
  ck.call_to = {fa, quick, slow};
  ck.locked_calls = {Checker::LockedCalls{NodeId(stmt), 1, 3}};
  EXPECT_EQ(error_of([&] { lock_checks(ck); }),
            "E0447 a lock is not held across an await: this statement holds one and calls a function that can await "
            "(take its result into a variable first, then lock): 'slow'");
  // Only quick in the statement: nothing.
  ck.locked_calls[0].end = 2;
  EXPECT_EQ(error_of([&] { lock_checks(ck); }), "");
  // A scheduler user is a root as well.
  ck.sched_calls = {Checker::SchedUse{quick, 0}};
  EXPECT_EQ(error_of([&] { lock_checks(ck); }),
            "E0447 a lock is not held across an await: this statement holds one and calls a function that can await "
            "(take its result into a variable first, then lock): 'quick'");
}

TEST(StopChecks, RootsReachForwardAlongCalls) {
  Checked c(
      "fn step() -> void {}\nfn mid() -> void {}\nfn run() -> void {}\n"
      "fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  const int64_t step = c.decl("step"), mid = c.decl("mid"), run = c.decl("run"), m = c.decl("main");
  ck.call_from = {run, mid, m};
  ck.call_to = {mid, step, step};
  ck.stop_calls = {Checker::StopCall{NodeId(step), DeclId(step)}};
  const std::string e0502 =
      "E0502 this can stop with Cancelled: the function runs in a task, or a spawned child, that can be asked to "
      "stop: write ?, or match on it";
  // Called only from main: nothing.
  EXPECT_EQ(error_of([&] { stop_checks(ck); }), "");
  // Each kind of root, set and then cleared.
  const std::vector<std::function<void(bool)>> roots = {
      [&](bool on) { ck.spawned_callees = on ? std::vector<int64_t>{run} : std::vector<int64_t>{}; },
      [&](bool on) {
        ck.remote_spawns.clear();
        if (on) ck.remote_spawns.push_back(Checker::RemoteSpawn{NodeId(m), DeclId(run), NodeId(m), ListId::none()});
      },
      [&](bool on) {
        ck.handle_spawns.clear();
        if (on) ck.handle_spawns.push_back(Checker::HandleSpawn{DeclId(m), 0, DeclId(run), NodeId(m), ListId::none()});
      },
      [&](bool on) { ck.detached_fns = on ? std::vector<DeclId>{DeclId(run)} : std::vector<DeclId>{}; },
  };
  for (const auto& set : roots) {
    set(true);
    EXPECT_EQ(error_of([&] { stop_checks(ck); }), e0502);
    set(false);
  }
}

}  // namespace
}  // namespace kvc::test
