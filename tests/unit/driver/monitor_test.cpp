// The driver's checks of a confined build.
#include <gtest/gtest.h>

#include "driver/monitor.h"
#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

// Makes a scratch directory with an rt subdirectory and removes the whole tree when the test's
// scope ends, also when an exception leaves it early.
struct Tmp {
  std::string dir;
  Tmp() {
    char tmpl[] = "/tmp/kvc-monitor-XXXXXX";
    dir = mkdtemp(tmpl);
    run_child({"mkdir", "-p", dir + "/rt"});
  }
  ~Tmp() { run_child({"rm", "-rf", dir}); }
};

TEST(MonNames, ProtectsTopLevelNames) {
  Tmp t;
  write_file(t.dir + "/prog.kv", "fn main() {\n  let x = 1\n  let allow_path = 2\n}\n");
  write_file(t.dir + "/rt/profile.kv",
             "fn allow_path(p: i64) -> i64 {\n  let inner = p\n  return inner\n}\nvar hits: i64 = 0\n");
  Session s;
  s.diag.files = {"<prelude>", t.dir + "/prog.kv", t.dir + "/rt/profile.kv", "<profile>"};
  // Files from index 2 on count as runtime files, which leaves index 1, prog.kv, as the program's
  // own.
  s.diag.runtime_files = 2;
  try {
    mon_names_check(s, "let policy_rules = 3\n");
    ADD_FAILURE() << "no diagnostic";
  } catch (const Diagnostic& g) {
    EXPECT_EQ(g.code, "E1013");
    EXPECT_EQ(g.message, "allow_path is the monitor's (rt/profile.kv): a program built with a profile cannot name it");
    EXPECT_EQ(g.file, 1);
    EXPECT_EQ(g.line, 3);
    // The name allow_path has ten characters: the span covers the name alone, not the whole let.
    EXPECT_EQ(g.end - g.start, 10);
  }
  // The list is already filled when the clash is thrown. G_hits comes from rt/profile.kv and
  // G_policy_rules from the text passed in; the function allow_path and its local inner are
  // absent.
  EXPECT_EQ(s.link.sfi_mon_globals, (std::vector<std::string>{"G_hits", "G_policy_rules"}));
  // A name declared only inside a monitor function is not protected.
  write_file(t.dir + "/prog.kv", "fn main() {\n  let inner = 1\n}\n");
  Session s2;
  s2.diag.files = s.diag.files;
  s2.diag.runtime_files = 2;
  EXPECT_NO_THROW(mon_names_check(s2, ""));
}

TEST(MonFfi, CDeclarations) {
  SyntaxTree t = ast_new();
  Interner in = interner_new();
  int64_t puts_id = intern(in, "puts");
  int64_t kpl_id = intern(in, "rt_thing");
  int64_t kpl = node_new(t, G_D_FFI, 1, 0, 4);
  t.c[static_cast<size_t>(kpl)] = 3;
  t.f[static_cast<size_t>(kpl)] = kpl_id;
  int64_t rt = node_new(t, G_D_FFI, 2, 0, 1);  // a runtime file's declaration
  t.f[static_cast<size_t>(rt)] = kpl_id;
  int64_t d = node_new(t, G_D_FFI, 1, 0, 7);
  t.f[static_cast<size_t>(d)] = puts_id;
  t.span_starts[static_cast<size_t>(d)] = 10;
  t.span_ends[static_cast<size_t>(d)] = 20;
  Session s;
  s.diag.files = {"<prelude>", "prog.kv", "rt/core.kv"};
  s.diag.runtime_files = 2;
  // Of the three declarations just d yields a name, with an underscore put in front: rt sits in
  // file 2, a runtime file, and kpl differs from d in having c set to 3.
  mon_ffi_check(s, t, in, {}, true);
  EXPECT_EQ(s.link.sfi_c_names, std::vector<std::string>{"_puts"});
  try {
    mon_ffi_check(s, t, in, {kpl}, false);
    ADD_FAILURE() << "no diagnostic";
  } catch (const Diagnostic& g) {
    EXPECT_EQ(g.code, "E1010");
    EXPECT_EQ(g.message, "C code (extern fn puts) in a build whose profile has (ffi deny), the default: C reaches the OS past the monitor");
    EXPECT_EQ(g.help, "leave the C out of this build, or give the profile (ffi allow) (it is then advisory: W1004); guides/SANDBOX.md, C code");
    EXPECT_EQ(g.line, 7);
    EXPECT_EQ(g.start, 10);
  }
  // The accepted call left _puts in this list, so a refused check clears it too.
  EXPECT_TRUE(s.link.sfi_c_names.empty());
  // Without C declarations, an extern function with a body is refused.
  t.kinds[static_cast<size_t>(d)] = 0;
  try {
    mon_ffi_check(s, t, in, {kpl}, false);
    ADD_FAILURE() << "no diagnostic";
  } catch (const Diagnostic& g) {
    EXPECT_EQ(g.message.substr(0, 41), "a function C calls (extern with a body) i");
    EXPECT_EQ(g.line, 4);
  }
  EXPECT_NO_THROW(mon_ffi_check(s, t, in, {}, false));
}

}  // namespace
}  // namespace kvc
