// The Lowerer record as the driver creates it.
#include "lower/lowerer.h"

#include <gtest/gtest.h>

#include "check/checked_program.h"
#include "check/checker.h"

namespace kvc {
namespace {

// The two integer settings get different values, 0 and 2, so a swap inside lowerer_new would show.
// A fresh record has a KIR no larger than a new one and -1 as its monitor file.
TEST(LowererRecord, SettingsOfTheCompilation) {
  DiagState diag;
  ParserState ps = parser_new(Interner(), &diag);
  Checker ck(ps, diag);
  CheckedProgram checked(ck);
  Lowerer lw = lowerer_new(checked, 0, 2, "linux-x64");
  EXPECT_EQ(lw.ck, &checked);
  EXPECT_EQ(lw.optimise, 0);
  EXPECT_EQ(lw.mask_mode, 2);
  EXPECT_EQ(lw.target_name, "linux-x64");
  EXPECT_EQ(kir_size(lw.kir), kir_size(kir_new()));
  EXPECT_EQ(lw.monitor_file, -1);
}

}  // namespace
}  // namespace kvc
