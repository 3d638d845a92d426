// Lowering services that no end-to-end case reaches on its own: the
// KIVO_PASSES switches, the recognition of the monitor's code, and the
// bindings and blocks of the emission primitives.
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

TEST(KivoPasses, SwitchesByExactItem) {
  struct Row {
    const char* spec;
    const char* pass;
    bool dflt;
    bool want;
  };
  const Row rows[] = {
      {",,", "licm", true, true},                       // unset: the default
      {",,", "div_consts", false, false},
      {",-licm,+div_consts,", "licm", true, false},     // minus switches off
      {",-licm,+div_consts,", "div_consts", false, true},  // plus switches on
      {",licm,", "licm", false, false},                 // no sign: no effect
      {",licm,", "licm", true, true},
      {",-licm,+licm,", "licm", true, false},           // off wins
      {",+licm,-licm,", "licm", false, false},
      {",-bce,", "bce_x", true, true},                  // whole keys only
      {",-bce_x,", "bce", true, true},
      {",-bce,", "bce", true, false},
      {", -licm,", "licm", true, true},                 // no trimming
  };
  for (const Row& r : rows)
    EXPECT_EQ(pass_on_spec(r.spec, r.pass, r.dflt), r.want) << r.spec << " " << r.pass;
}

TEST(KivoPasses, DivConstsDefaultsOnForEveryTarget) {
  Fixture f;
  for (const char* target : {"linux-x64", "macos-arm64", "linux-arm64"}) {
    Lowerer lw = lowerer_new(f.checked, 1, 0, target);
    lw.pass_spec = ",,";  // KIVO_PASSES unset
    lw.pass_spec_read = true;
    EXPECT_TRUE(pass_on(lw, "div_consts", true)) << target;
    EXPECT_TRUE(pass_on(lw, "licm", true)) << target;
  }
}

TEST(MonitorCode, RecognisedByTheFileTheDriverLoadedItAs) {
  Fixture f;
  f.diag.files = {"<prelude>", "/home/u/rt/profile.kv", "/inst/rt/profile.kv", "<profile>"};
  const NodeId in_program(node_new(f.ps.tree, G_D_FN, 1, 0, 1));
  const NodeId in_monitor(node_new(f.ps.tree, G_D_FN, 2, 0, 1));
  const NodeId in_policy(node_new(f.ps.tree, G_D_FN, 3, 0, 1));
  // No confined build: nothing is the monitor's, whatever its path.
  EXPECT_FALSE(mon_node(f.lw, in_program));
  EXPECT_FALSE(mon_node(f.lw, in_monitor));
  EXPECT_FALSE(mon_node(f.lw, in_policy));
  f.lw.monitor_file = 2;
  f.lw.monitor_text_file = 3;
  EXPECT_FALSE(mon_node(f.lw, in_program));  // a program file whose path ends like the monitor's
  EXPECT_TRUE(mon_node(f.lw, in_monitor));
  EXPECT_TRUE(mon_node(f.lw, in_policy));
  f.lw.cur_fn = in_monitor;
  EXPECT_TRUE(mon_function(f.lw, "K_f"));
  EXPECT_FALSE(mon_function(f.lw, "kivo_main"));
  f.lw.cur_fn = in_program;
  EXPECT_FALSE(mon_function(f.lw, "K_g"));
  f.lw.cur_fn = NodeId::none();
  EXPECT_FALSE(mon_function(f.lw, "K_global.init.0"));
}

TEST(LowerTargetParts, SplitAtTheOnlyDash) {
  EXPECT_EQ(target_parts_of("linux-x64"), (std::vector<std::string>{"x64", "linux"}));
  EXPECT_TRUE(target_parts_of("x64").empty());
  EXPECT_TRUE(target_parts_of("a-b-c").empty());
  EXPECT_EQ(target_parts_of("-x64"), (std::vector<std::string>{"x64", ""}));
}

TEST(Bindings, UndoRestoresThePreviousBinding) {
  Fixture f;
  Lowerer& lw = f.lw;
  EXPECT_EQ(slot_of(lw, NameId(5)), -1);
  EXPECT_EQ(slot_of(lw, NameId(1000)), -1);
  bind(lw, NameId(5), 0, TypeId(8));
  const size_t mark = lw.undo.size();
  bind(lw, NameId(5), 3, TypeId(11));
  EXPECT_EQ(slot_of(lw, NameId(5)), 3);
  unbind_to(lw, mark);
  EXPECT_EQ(slot_of(lw, NameId(5)), 0);
  EXPECT_EQ(lw.sym_type[5], 8);
  unbind_to(lw, 0);
  EXPECT_EQ(slot_of(lw, NameId(5)), -1);
}

TEST(Blocks, TerminatorsOpenAFreshBlockAndRetDisposesFirst) {
  Fixture f;
  Lowerer& lw = f.lw;
  const ValueId first = begin_function(lw);
  const BlockId entry = lw.cur;
  const BlockId target = blk_new(lw);
  jump(lw, target);
  EXPECT_NE(lw.cur, entry);
  EXPECT_NE(lw.cur, target);
  EXPECT_EQ(lw.kir.term_kind[entry], G_TM_JMP);
  // A statement temporary still registered is dropped before the `ret`.
  lw.cur = target;
  lw.stmt_temps.push_back({new_slot(lw), 13, true});
  term(lw, G_TM_RET, konst(lw, 0), 0, 0);
  std::vector<int> ops;
  for (ValueId v(lw.kir.blk_first[target]); v.raw() >= 0; v = ValueId(lw.kir.next[v])) ops.push_back(lw.kir.ops[v]);
  EXPECT_EQ(ops, (std::vector<int>{G_K_CONST, G_K_LOCAL, G_K_RTCALL, G_K_CONST, G_K_SETLOCAL}));
  EXPECT_GE(first.raw(), 0);
}

TEST(Regions, LeavingALoopRestoresOnlyTheRegionsOpenedInIt) {
  Fixture f;
  Lowerer& lw = f.lw;
  begin_function(lw);
  leave_loop_regions(lw);
  EXPECT_EQ(lw.kir.blk_first[lw.cur], -1);  // nothing open: nothing emitted
  // One region opened outside the loop, one inside it.
  lw.regions = {Lowerer::RegionRow{0, 1, 2, 0, false, 6}, Lowerer::RegionRow{3, 4, 5, 1, false, 8}};
  lw.loops = {Lowerer::LoopRow{BlockId(7), BlockId(7), 0, 0}};
  leave_loop_regions(lw);
  std::vector<int64_t> locals;
  for (ValueId v(lw.kir.blk_first[lw.cur]); v.raw() >= 0; v = ValueId(lw.kir.next[v]))
    if (lw.kir.ops[v] == G_K_LOCAL) locals.push_back(as<OpWords>(lw.kir, v).a);
  // The arena, its kept-list head at entry (handed to rt_arena_drops),
  // then its saved next and limit.
  EXPECT_EQ(locals, (std::vector<int64_t>{3, 8, 4, 5}));
}

}  // namespace
}  // namespace kvc
