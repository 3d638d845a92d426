// Task blocks and spawns read against the KIR they lower to: the Nursery
// and ChildRecord records with their atomics, the spawner and job of a
// spawned call, branch labels numbered in lowering order, and the fixed
// order of a failure exit inside an open task block.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "../check/check_fixture.h"
#include "check/checked_program.h"
#include "codegen/irdump.h"
#include "lower/lower.h"

namespace kvc::test {
namespace {

struct Fixture {
  Checked c;
  CheckedProgram checked{c.c()};
  Lowerer lw = lowerer_new(checked, 0, 0, "linux-x64");
  explicit Fixture(const std::string& src) : c(src) {
    c.diag.entry = "main";
    no_error([&] { check_program(c.c()); }, "checking");
    no_error([&] { lower_program(lw); }, "lowering");
  }
  std::string ir() {
    std::string out;
    dump_kir(lw.kir, c.ps.interner, c.diag.files, out);
    // Without the source positions stamped on the lines.
    static const std::regex stamp("    ; [^\\n]*");
    return std::regex_replace(out, stamp, "");
  }
  // The dump of one function, from its header to the next one.
  std::string fn(const std::string& label) {
    const std::string all = ir();
    const size_t at = all.find("fn " + label + "  ");
    if (at == std::string::npos) return "";
    const size_t end = all.find("\nfn ", at + 1);
    return all.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
};

const char* kSpawns = R"kv(
fn chore(n: i64) -> void { }
fn both(n: i64) -> i64 {
  var a: i64 = 0;
  task {
    spawn chore(n);
    spawn { a = n; }
    spawn chore(2);
  }
  task {
    spawn { a = a + 1; }
  }
  return a;
}
fn main() -> i32 { return 0; }
)kv";

TEST(TaskBlockKir, TheNurseryIsFilledThenJoinedThenFreed) {
  Fixture f(kSpawns);
  const std::string both = f.fn("K_both");
  ASSERT_FALSE(both.empty()) << f.ir();
  // 48 bytes; pending 0, the cancel reference N + 17, the flag 0, the
  // parent's reference, no children, no failure; in that order.
  const std::regex fill(
      "(v\\d+) = const 48\\n +(v\\d+) = rtcall rt_alloc \\(\\1\\)\\n"
      " +v\\d+ = const 0\\n +v\\d+ = store \\2 v\\d+\\n"
      " +(v\\d+) = const 17\\n +(v\\d+) = bin \\+ \\2 \\3\\n +v\\d+ = store \\2 8 \\4\\n"
      " +v\\d+ = const 0\\n +v\\d+ = store \\2 16 v\\d+\\n"
      " +(v\\d+) = rtcall rt_task_current \\(\\)\\n +v\\d+ = store \\2 24 \\5\\n"
      " +v\\d+ = const 0\\n +v\\d+ = store \\2 32 v\\d+\\n"
      " +v\\d+ = const 0\\n +v\\d+ = store \\2 40 v\\d+\\n");
  EXPECT_TRUE(std::regex_search(both, fill)) << both;
  const size_t join = both.find("rtcall rt_task_join");
  const size_t freed = both.find("= const 48", join);
  EXPECT_NE(join, std::string::npos);
  EXPECT_NE(freed, std::string::npos);
  // Two blocks: two joins.
  EXPECT_NE(both.find("rtcall rt_task_join", join + 1), std::string::npos);
}

TEST(TaskBlockKir, ChildRecordsAreCountedAndSubmittedUnlinked) {
  Fixture f(kSpawns);
  const std::string both = f.fn("K_both");
  // The block child captures n by value and a by reference: 48 + 2 x 8
  // bytes, its code the branch's address, the address of a's slot.
  const std::regex child(
      "(v\\d+) = const 64\\n +(v\\d+) = rtcall rt_alloc \\(\\1\\)\\n +(v\\d+) = fnaddr spawn1\\n"
      " +v\\d+ = store \\2 \\3\\n");
  EXPECT_TRUE(std::regex_search(both, child)) << both;
  EXPECT_TRUE(std::regex_search(both, std::regex("(v\\d+) = slotaddr 1\\n +v\\d+ = store v\\d+ 56 \\1\\n")));
  // Counted by a 4-byte fetch-add, then submitted; not linked into the
  // Nursery's list (no exchange): the runtime frees a child that did not
  // fail as it ends, and links one that failed.
  const std::regex count(
      "(v\\d+) = slotaddr 1\\n +v\\d+ = store (v\\d+) 56 \\1\\n +v\\d+ = const 1\\n"
      " +v\\d+ = atomic 543 \\((v\\d+), v\\d+\\)\\n +v\\d+ = rtcall rt_task_submit \\(\\2\\)");
  EXPECT_TRUE(std::regex_search(both, count)) << both;
  EXPECT_EQ(both.find("atomic 383"), std::string::npos) << both;
  // The spawned calls go through one spawner, twice.
  const std::regex spawner_call("call chore\\.sw \\(");
  EXPECT_EQ(std::distance(std::sregex_iterator(both.begin(), both.end(), spawner_call), std::sregex_iterator()), 2);
  const std::string sw = f.fn("K_chore.sw"), sj = f.fn("K_chore.sj");
  ASSERT_FALSE(sw.empty());
  ASSERT_FALSE(sj.empty());
  EXPECT_TRUE(std::regex_search(sw, std::regex("const 56\\n +(v\\d+) = rtcall rt_alloc .*\\n +(v\\d+) = fnaddr chore\\.sj")))
      << sw;
  EXPECT_EQ(sw.find("atomic 383"), std::string::npos);
  EXPECT_NE(sw.find("atomic 543"), std::string::npos);
  EXPECT_NE(sw.find("rt_task_submit"), std::string::npos);
  EXPECT_TRUE(std::regex_search(sj, std::regex("(v\\d+) = param 0\\n +(v\\d+) = load \\1 48 8\\n +v\\d+ = call chore \\(\\2\\)")))
      << sj;
}

TEST(TaskBlockKir, BranchLabelsFollowTheLoweringOrder) {
  Fixture f(kSpawns);
  const std::string all = f.ir();
  const size_t one = all.find("fnaddr spawn1"), two = all.find("fnaddr spawn2");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_EQ(all.find("spawn3"), std::string::npos);
  // The by-reference capture is read and written through the record's
  // address; the one by value is a local of the branch.
  const std::string s1 = f.fn("K_spawn1"), s2 = f.fn("K_spawn2");
  EXPECT_TRUE(std::regex_search(s1, std::regex("(v\\d+) = param 0\\n +(v\\d+) = load \\1 48 8\\n +v\\d+ = setlocal 0 \\2\\n"
                                               " +(v\\d+) = load \\1 56 8\\n[\\s\\S]*= store \\3 v\\d+")))
      << s1;
  EXPECT_TRUE(std::regex_search(s2, std::regex("(v\\d+) = load (v\\d+) 48 8\\n +(v\\d+) = load \\1 0 8\\n")))
      << s2;
}

TEST(TaskBlockKir, AFailureExitClosesTheOpenBlocksBeforeItsDrops) {
  Fixture f(R"kv(
failure Bad { code: i64; }
fn tick(n: i64) -> void { }
fn g(n: i64) -> void | Bad {
  let s = "kept \(n)";
  task {
    spawn tick(n);
    task {
      spawn tick(n);
      if (n > 1) {
        fail Bad { code: n };
      }
    }
  }
  println(s);
}
fn main() -> i32 { return 0; }
)kv");
  const std::string g = f.fn("K_g");
  // The two Nurseries, outer first.
  const std::regex alloc48("(v\\d+) = const 48\\n +(v\\d+) = rtcall rt_alloc \\(\\1\\)");
  std::vector<std::string> ny;
  for (auto it = std::sregex_iterator(g.begin(), g.end(), alloc48); it != std::sregex_iterator(); ++it)
    ny.push_back((*it)[2]);
  ASSERT_EQ(ny.size(), 2u) << g;
  // On the failure's path: the inner block is joined, then the outer one
  // (and freed), then the string is released, then the pair is returned.
  const size_t origin = g.find("rt_fail_origin");
  const size_t inner = g.find("rt_task_join (" + ny[1] + ")", origin);
  const size_t outer = g.find("rt_task_join (" + ny[0] + ")", inner);
  const size_t freed = g.find("rt_free (" + ny[0] + ", ", outer);
  const size_t drop = g.find("rt_str_release", freed);
  const size_t ret = g.find("= pair ", drop);
  EXPECT_NE(origin, std::string::npos) << g;
  EXPECT_NE(inner, std::string::npos) << g;
  EXPECT_NE(outer, std::string::npos) << g;
  EXPECT_NE(freed, std::string::npos) << g;
  EXPECT_NE(drop, std::string::npos) << g;
  EXPECT_NE(ret, std::string::npos) << g;
}

}  // namespace
}  // namespace kvc::test
