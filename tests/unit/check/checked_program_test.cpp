// The checked program's record over the checker: each per-node reader
// reads its own column, and a node made after checking reads 0.
#include "check/checked_program.h"

#include <gtest/gtest.h>

#include "check/checker.h"
#include "check_fixture.h"

namespace kvc {
namespace {

TEST(CheckedProgram, PerNodeReadersReadTheirOwnColumn) {
  test::Checked c("fn f() -> i64 { return 1; }\n");
  Checker& ck = c.c();
  using Reader = int64_t (CheckedProgram::*)(NodeId) const;
  struct Row {
    NodeCol col;
    Reader read;
  };
  const Row rows[] = {
      {NC_PROVEN, &CheckedProgram::proven_mark},   {NC_NONNEG, &CheckedProgram::nonneg_mark},
      {NC_REFINE_STORE, &CheckedProgram::refine_store}, {NC_DROPS, &CheckedProgram::drops},
      {NC_MOVE_MARKS, &CheckedProgram::move_marks}, {NC_ASSIGN_MARKS, &CheckedProgram::assign_marks},
      {NC_COERCE, &CheckedProgram::coerce},        {NC_CLONE, &CheckedProgram::clone_mark},
      {NC_DECL_MOVES, &CheckedProgram::decl_moves}, {NC_MARKS_A, &CheckedProgram::marks_a},
      {NC_FN_MARKS, &CheckedProgram::fn_marks},
  };
  const NodeId node = c.decl_id("f");
  const size_t rows_now = static_cast<size_t>(c.tree().size());
  // Every column gets its own value at the node, so a reader of another
  // column reads a value of its own.
  for (size_t k = 0; k < NC_COUNT; k++) {
    ck.node[k].resize(rows_now, 0);
    ck.node[k][syn::at(c.tree(), node)] = static_cast<int32_t>(100 + k);
  }
  const NodeId later(node_new(c.ps.tree, G_D_FN, 1, 0, 1));  // made after the columns were sized
  CheckedProgram cp(ck);
  for (const Row& r : rows) {
    EXPECT_EQ((cp.*r.read)(node), 100 + r.col) << static_cast<int>(r.col);
    EXPECT_EQ((cp.*r.read)(later), 0) << static_cast<int>(r.col);
  }
}

}  // namespace
}  // namespace kvc
