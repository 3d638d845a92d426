// Recorded file names: installation-relative names, map roots, and the
// order of the gathered lists.
#include <gtest/gtest.h>

#include <cstdlib>

#include "driver/records.h"

namespace kvc {
namespace {

class Records : public testing::Test {
 protected:
  void SetUp() override {
    const char* p = std::getenv("PWD");
    old_pwd_ = p ? p : "";
    setenv("PWD", "/w/app", 1);
  }
  void TearDown() override { setenv("PWD", old_pwd_.c_str(), 1); }
  std::string old_pwd_;
};

TEST_F(Records, RecordName) {
  Session s;
  // Installation files are named within the installation, also when the
  // installation is named by a relative path.
  EXPECT_EQ(record_name(s, "/opt/kivo/rt/core.kv", "/opt/kivo"), "rt/core.kv");
  EXPECT_EQ(record_name(s, "kivo/rt/core.kv", "kivo"), "rt/core.kv");
  // Outside the installation and any root: the name as given.
  EXPECT_EQ(record_name(s, "main.kv", "/opt/kivo"), "main.kv");
  EXPECT_EQ(record_name(s, "/src/main.kv", "/opt/kivo"), "/src/main.kv");
  // Without a usable PWD the installation prefix is compared as text.
  s.paths.pwd_ok = false;
  EXPECT_EQ(record_name(s, "kivo/rt/core.kv", "kivo"), "rt/core.kv");
  s.paths.pwd_ok = true;
  // Map roots: the longer root wins, the first of equal length.
  s.paths.map_roots = {"/w/", "/w/app/", "/w/ap2/", "/w/app/"};
  s.paths.map_as = {"top/", "app/", "x/", "second/"};
  EXPECT_EQ(record_name(s, "main.kv", ""), "app/main.kv");
  EXPECT_EQ(record_name(s, "/w/lib/u.kv", ""), "top/lib/u.kv");
  s.paths.map_roots = {"/w/app/"};
  s.paths.map_as = {""};
  EXPECT_EQ(record_name(s, "sub/a.kv", ""), "sub/a.kv");
}

TEST_F(Records, GatherOrder) {
  Session s;
  s.diag.files = {"<prelude>", "/w/app/main.kv", "/w/app/util.kv", "<profile>",
                  "/opt/kivo/rt/core.kv", "/opt/kivo/rt/io.kv"};
  s.diag.runtime_files = 4;
  s.drv.prelude_paths = {"/opt/kivo/kpl/x64.inc", "/opt/kivo/rt/core.s"};
  s.drv.prelude_names = {"kpl/x64.inc", "rt/core.s"};
  RecordedFiles r = gather_recorded(s, {"a/./b.c"}, "/opt/kivo");
  EXPECT_EQ(r.program_paths,
            (std::vector<std::string>{"/w/app/main.kv", "/w/app/util.kv", "a/./b.c"}));
  EXPECT_EQ(r.program_names,
            (std::vector<std::string>{"/w/app/main.kv", "/w/app/util.kv", "a/b.c"}));
  EXPECT_EQ(r.runtime_paths,
            (std::vector<std::string>{"/opt/kivo/rt/core.kv", "/opt/kivo/rt/io.kv",
                                      "/opt/kivo/kpl/x64.inc", "/opt/kivo/rt/core.s"}));
  EXPECT_EQ(r.runtime_names,
            (std::vector<std::string>{"rt/core.kv", "rt/io.kv", "kpl/x64.inc", "rt/core.s"}));
}

}  // namespace
}  // namespace kvc
