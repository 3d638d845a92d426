// The driver's phases: what a compilation sets up before the phases that
// are not built yet end it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "codegen/regs.h"
#include "driver/driver.h"
#include "driver/session.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

// Checks a program for the target and returns the register sets it left.
RegTables regs_after(Session& s, const std::string& target) {
  char tmpl[] = "/tmp/kvc_phases_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/p.kv") << "fn main() -> i32 {\n    return 0;\n}\n";
  try {
    compile_main(s, {"kvc", dir + "/p.kv", "--home", KVC_TEST_SHARE_DIR, "--target", target, "-o", dir + "/p.s"});
  } catch (const Diagnostic&) {
    // Lowering is not built yet: the compilation ends there.
  }
  std::remove((dir + "/p.kv").c_str());
  ::rmdir(dir.c_str());
  return s.regs;
}

TEST(Phases, RegisterSetsFollowTheTargetOfEachCompilation) {
  RegTables x64, arm64;
  set_target_regs(x64, "x64");
  set_target_regs(arm64, "arm64");
  Session s;
  RegTables a = regs_after(s, "linux-arm64");
  EXPECT_EQ(a.caller, arm64.caller);
  EXPECT_EQ(a.callee, arm64.callee);
  EXPECT_NE(a.callee, x64.callee);
  // A second compilation in the same process starts from its own sets.
  RegTables b = regs_after(s, "linux-x64");
  EXPECT_EQ(b.caller, x64.caller);
  EXPECT_EQ(b.callee, x64.callee);
}

}  // namespace
}  // namespace kvc
