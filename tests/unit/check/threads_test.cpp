// The thread-safety pass: effect sets and their flow through calls, the
// functions the program reaches, and the races between the parties of a
// task block. The records the bodies and spawns would leave are filled by
// hand.
#include <utility>
#include <vector>

#include "check_fixture.h"

namespace kvc::test {
namespace {

const char* kCalls =
    "var hits: i64 = 0;\n"
    "fn a() -> void {}\n"
    "fn b() -> void {}\n"
    "fn c() -> void {}\n"
    "fn lone() -> void {}\n"
    "task fn run(n: i64) -> void {}\n"
    "fn main() -> i32 { return 0; }\n";

// The effect summary is built from the recorded tables, then the pass reads it.
void thread_pass(Checker& ck) {
  effect_summary(ck);
  task_checks(ck);
}

TEST(EffectSummary, NewKeysAppendAndOnlyAStrongerModeChangesOneAlsoInTheCaller) {
  Checked c(kCalls);
  Checker& ck = c.c();
  const int64_t a = c.decl("a"), b = c.decl("b");
  struct Row {
    int64_t key, mode;
  };
  const Row rows[] = {{7, 1}, {-1, 2}, {7, 1}, {7, 2}, {7, 1}, {-5, 1}};
  ck.fn_touches.clear();
  for (const Row& r : rows) ck.fn_touches.push_back(Checker::FnTouch{DeclId(a), r.key, r.mode});
  ck.call_from = {b};
  ck.call_to = {a};
  effect_summary(ck);
  const std::vector<std::pair<int64_t, int64_t>> want = {{7, 2}, {-1, 2}, {-5, 1}};
  for (const int64_t f : {a, b}) {
    const auto got = fx_of(ck, DeclId(f));
    ASSERT_EQ(got.size(), want.size()) << f;
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_EQ(got[i].key, want[i].first) << f << " " << i;
      EXPECT_EQ(got[i].mode, want[i].second) << f << " " << i;
    }
  }
}


TEST(TaskChecks, EffectsFlowThroughRecursiveCallsToTheTaskFn) {
  Checked c(kCalls);
  Checker& ck = c.c();
  const int64_t a = c.decl("a"), b = c.decl("b"), cc = c.decl("c"), run = c.decl("run");
  // run -> a -> b -> a (a cycle) and b -> c, which writes hits.
  ck.call_from = {run, a, b, b};
  ck.call_to = {a, b, a, cc};
  ck.fn_touches = {Checker::FnTouch{DeclId(cc), c.name("hits"), 2}};
  EXPECT_EQ(error_of([&] { thread_pass(ck); }),
            "E0623 a task fn runs alongside everything else, other runs of itself too: it (or a function it calls) "
            "cannot use a var global (make it an Atomic or a let, or pass the value in): 'hits'");
}

TEST(TaskChecks, TheFirstKeyAddedDecidesWhichErrorComesFirst) {
  Checked c(kCalls, {"E0622", "E0623"});
  Checker& ck = c.c();
  const int64_t a = c.decl("a"), run = c.decl("run");
  ck.call_from = {run};
  ck.call_to = {a};
  ck.fn_touches = {Checker::FnTouch{DeclId(a), c.name("hits"), 1}, Checker::FnTouch{DeclId(a), -1, 2}};
  EXPECT_EQ(error_of([&] { thread_pass(ck); }), "");
  EXPECT_EQ(ck.softened_errors, 2);
}

TEST(ReachedFns, RootsAndCallEdges) {
  Checked c(kCalls);
  Checker& ck = c.c();
  const int64_t a = c.decl("a"), b = c.decl("b"), cc = c.decl("c"), lone = c.decl("lone"), m = c.decl("main");
  ck.call_from = {b, a, m};  // b -> c is met before a -> b: the passes repeat
  ck.call_to = {cc, b, a};
  const int64_t n = syn::count(c.tree());
  std::vector<uint8_t> r = reached_fns(ck, n);
  for (int64_t f : {a, b, cc, m}) EXPECT_EQ(r[static_cast<size_t>(f)], 1) << f;
  EXPECT_EQ(r[static_cast<size_t>(lone)], 0);
  // A function used as a value is a root.
  ck.fn_values_all = {DeclId(lone)};
  EXPECT_EQ(reached_fns(ck, n)[static_cast<size_t>(lone)], 1);
  // With --lib every function with a body is a root.
  ck.fn_values_all.clear();
  ck.call_from.clear();
  ck.call_to.clear();
  ck.diag.lib_mode = true;
  r = reached_fns(ck, n);
  for (int64_t f : ck.fns) EXPECT_EQ(r[static_cast<size_t>(f)], 1) << f;
}

// Parties: the node of each party is a declaration on a known line.
const char* kParties =
    "var hits: i64 = 0;\n"                          // 1
    "fn peek() -> void {}\n"                        // 2
    "fn bump() -> void {}\n"                        // 3
    "fn outside(ts: i64) -> void {}\n"              // 4
    "fn mid(ts: i64) -> void {}\n"                  // 5
    "fn main() -> i32 { return 0; }\n";             // 6

TEST(PartyRaces, NamesOfThePartiesInTheRaceMessages) {
  struct Row {
    std::vector<int64_t> numbers, many;
    std::string error;
  };
  const std::string tail = " (make it an Atomic, or give each child its own): 'hits'";
  const Row rows[] = {
      {{1, 2}, {0, 0},
       "E0623 spawn 1 (line 2) and spawn 2 (line 3) would race: both use the global, and spawn 2 (line 3) writes it "
       "(through 'bump')" + tail},
      {{0, 2}, {0, 0},
       "E0623 the task block's body and spawn 2 (line 3) would race: both use the global, and spawn 2 (line 3) "
       "writes it (through 'bump')" + tail},
  };
  for (const Row& r : rows) {
    Checked c(kParties);
    Checker& ck = c.c();
    const int64_t peek = c.decl("peek"), bump = c.decl("bump"), m = c.decl("main");
    ck.fn_touches = {Checker::FnTouch{DeclId(peek), c.name("hits"), 1},
                     Checker::FnTouch{DeclId(bump), c.name("hits"), 2}};
    for (size_t i = 0; i < 2; i++) {
      if (r.numbers[i] == 0) continue;
      ck.parties.push_back(Checker::Party{NodeId(m), r.numbers[i], NodeId(i == 0 ? peek : bump), r.many[i]});
    }
    for (size_t i = 0; i < 2; i++) {
      const NodeId f(i == 0 ? peek : bump);
      ck.party_calls.push_back(Checker::PartyCall{NodeId(m), r.numbers[i], f, f});
    }
    EXPECT_EQ(error_of([&] { thread_pass(ck); }), r.error);
  }
}

TEST(PartyRaces, RemoteSpawnsNumberFromAMillionFactsFirstThenHandles) {
  Checked c(kParties);
  Checker& ck = c.c();
  const int64_t bump = c.decl("bump"), outside = c.decl("outside"), mid = c.decl("mid"), m = c.decl("main");
  ck.fn_touches = {Checker::FnTouch{DeclId(bump), c.name("hits"), 2}};
  // A spawn into main's block made in outside (line 4), and one made in mid
  // (line 5) through the handle that main passes to mid's parameter 0.
  ck.remote_spawns = {Checker::RemoteSpawn{NodeId(m), DeclId(bump), NodeId(outside), ListId::none()}};
  ck.handons = {Checker::BlockHandOn{NodeId(m), DeclId(mid), 0}};
  ck.handle_spawns = {Checker::HandleSpawn{DeclId(mid), 0, DeclId(bump), NodeId(mid), ListId::none()}};
  EXPECT_EQ(error_of([&] { thread_pass(ck); }),
            "E0623 two copies of the spawn at line 4 (into it, from outside its body) (it may be spawned more than "
            "once) would race: both use the global, and the spawn at line 4 (into it, from outside its body) writes "
            "it (through 'bump') (make it an Atomic, or give each child its own): 'hits'");
  ASSERT_EQ(ck.parties.size(), 2u);
  EXPECT_EQ(ck.parties[0].number, 1000000);
  EXPECT_EQ(ck.parties[1].number, 1000001);
  EXPECT_EQ(ck.parties[0].node, NodeId(outside));
  EXPECT_EQ(ck.parties[1].node, NodeId(mid));
}

}  // namespace
}  // namespace kvc::test
