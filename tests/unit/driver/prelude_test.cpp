// The runtime prelude: its file lists per target and flags, reading and
// recording, the failure checks in their order, and the monitor surgery.
#include <gtest/gtest.h>
#include <utime.h>

#include "driver/prelude.h"
#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// The values are given by position, so a flag added to PreludeFlags needs a value here as well for
// the name to stay true.
PreludeFlags all_flags() { return PreludeFlags{true, true, true, true, true, true, true}; }

// The expected strings fix the order as well as the choice of files, since prelude joins the texts
// in this order. A flag adds a file just where the target has one: fs brings two files on
// macos-arm64 and none on linux-x64. A target that is not known gives an empty list.
TEST(PreludeFiles, Table) {
  PreludeFlags none;
  PreludeFlags net;
  net.net = true;
  PreludeFlags fs_term = none;
  fs_term.fs = fs_term.term = true;
  PreludeFlags win = all_flags();
  // Without confined this row has no rt/profile file, unlike the macOS and Linux rows that set
  // every flag.
  win.confined = false;
  struct Row { const char* target; PreludeFlags f; const char* want; };
  const Row rows[] = {
      {"macos-arm64", none, "kpl/arm64.inc kpl/os_macos_arm64.inc rt/sys_macos.s rt/core.s"},
      {"macos-arm64", all_flags(),
       "kpl/arm64.inc kpl/os_macos_arm64.inc rt/sys_macos.s std/fs/macos.s std/fs/common.s "
       "rt/float.s std/process/macos.s std/term/macos.s std/crypto/hw/arm64.s rt/profile_macos.s "
       "rt/core.s"},
      {"linux-x64", all_flags(),
       "kpl/x64.inc kpl/os_linux_x64.inc rt/sys_linux.s rt/float.s std/crypto/hw/x64.s "
       "rt/profile_linux.s rt/core.s"},
      {"kvos-arm64", fs_term, "kpl/arm64.inc kpl/os_kvos_arm64.inc rt/sys_kvos.s rt/core.s"},
      {"windows-x64", win,
       "kpl/x64.inc kpl/os_windows_x64.inc rt/sys_windows.s std/fs/windows.s std/fs/common.s "
       "rt/float.s std/process/windows.s std/term/windows.s std/net/windows.s std/crypto/hw/x64.s "
       "rt/core.s"},
      {"none-arm64", net, "kpl/arm64.inc kpl/os_none_arm64.inc rt/sys_none.s rt/core.s"},
      {"plan9-arm64", none, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(join(prelude_files(r.target, r.f)), r.want) << r.target;
}

struct Home {
  std::string dir;
  Home() {
    char tmpl[] = "/tmp/kvc-prelude-XXXXXX";
    dir = mkdtemp(tmpl);
    run_child({"mkdir", "-p", dir + "/kpl", dir + "/rt", dir + "/std/fs"});
  }
  ~Home() { run_child({"rm", "-rf", dir}); }
  // Writing a name a second time replaces the file, which ConfinedSurgery uses to swap in another
  // rt/sys_macos.s.
  void put(const std::string& name, const std::string& text) { write_file(dir + "/" + name, text); }
};

// Returns the diagnostic that prelude throws. If none comes, the test is marked as failed and an
// empty Diagnostic is returned, so the caller's comparisons still run. The session is the
// caller's, so a field such as on_failure set beforehand takes effect.
Diagnostic fails(Session& s, const std::string& home, const std::string& target, PreludeFlags f) {
  try {
    prelude(s, home, target, f);
  } catch (const Diagnostic& g) {
    return g;
  }
  ADD_FAILURE() << "no diagnostic for " << target;
  return {};
}

TEST(Prelude, ReadsAndRecords) {
  Home h;
  h.put("kpl/arm64.inc", "A\n");
  h.put("kpl/os_linux_arm64.inc", "B\n");
  h.put("rt/sys_linux.s", "C\n");
  h.put("rt/core.s", "D");
  Session s;
  // The texts are joined with nothing between them: the final D has no line feed and none is
  // added.
  EXPECT_EQ(prelude(s, h.dir, "linux-arm64", PreludeFlags{}), "A\nB\nC\nD");
  // Names are relative to the installation and paths include it; both lists follow the reading
  // order.
  EXPECT_EQ(join(s.drv.prelude_names), "kpl/arm64.inc kpl/os_linux_arm64.inc rt/sys_linux.s rt/core.s");
  EXPECT_EQ(s.drv.prelude_paths.back(), h.dir + "/rt/core.s");
}

// The installation's runtime object serves a plain Linux build whose
// prelude it was assembled from, and nothing else: not a confined build,
// not one with hardware crypto, not another system, and not when a
// prelude file is newer than the object (an edited installation).
TEST(Prelude, RuntimeObject) {
  Home h;
  for (const char* n : {"kpl/x64.inc", "kpl/os_linux_x64.inc", "kpl/os_macos_x64.inc", "rt/sys_linux.s",
                        "rt/sys_macos.s", "rt/float.s", "rt/core.s", "rt/linux-x64.o",
                        "rt/linux-x64-float.o"})
    h.put(n, "x\n");
  // Every file a minute old, the objects newer than the texts.
  auto age = [&](const std::string& name, long seconds) {
    struct utimbuf t;
    t.actime = t.modtime = time(nullptr) - seconds;
    ASSERT_EQ(utime((h.dir + "/" + name).c_str(), &t), 0);
  };
  // Just the Linux texts are set back a minute. The two objects keep the time at which they were
  // written and so are newer than each text.
  for (const char* n : {"kpl/x64.inc", "kpl/os_linux_x64.inc", "rt/sys_linux.s", "rt/float.s", "rt/core.s"})
    age(n, 60);
  PreludeFlags plain, flt, confined, crypto;
  flt.flt = true;
  confined.confined = true;
  crypto.crypto_hw = true;
  struct Row { const char* target; PreludeFlags f; const char* want; };
  const Row rows[] = {
      {"linux-x64", plain, "rt/linux-x64.o"},
      {"linux-x64", flt, "rt/linux-x64-float.o"},
      {"linux-x64", confined, ""},
      {"linux-x64", crypto, ""},
      {"macos-x64", plain, ""},
      {"linux-arm64", plain, ""},  // no object for it in this installation
  };
  for (const auto& r : rows) {
    Session s;
    // The paths are filled in by hand, as prelude would leave them, because runtime_object
    // compares the times of these files with that of the object.
    for (const auto& n : prelude_files(r.target, r.f)) s.drv.prelude_paths.push_back(h.dir + "/" + n);
    // An empty want has to stay empty; joining it to the directory would give a path that ends in
    // a slash.
    std::string want = *r.want ? h.dir + "/" + r.want : "";
    EXPECT_EQ(runtime_object(s, h.dir, r.target, r.f), want) << r.target;
  }
  // Now the object is 120 seconds old and the texts 60, so it no longer matches them and must not
  // be used.
  age("rt/linux-x64.o", 120);
  Session s;
  for (const auto& n : prelude_files("linux-x64", plain)) s.drv.prelude_paths.push_back(h.dir + "/" + n);
  EXPECT_EQ(runtime_object(s, h.dir, "linux-x64", plain), "");
}

// The checks run in a fixed order: unknown target, on_failure, modules that need a system, and
// then reading the files. Several cases meet two conditions at once to show which one is reported.
TEST(Prelude, Failures) {
  Home h;
  h.put("kpl/arm64.inc", "A\n");
  h.put("kpl/os_none_arm64.inc", "B\n");
  h.put("rt/sys_none.s", "C\n");
  h.put("rt/core.s", "");
  Session s;
  PreludeFlags none;
  Diagnostic g = fails(s, h.dir, "plan9-arm64", none);
  EXPECT_EQ(g.code, "E0004");
  EXPECT_EQ(g.message, "unknown target 'plan9-arm64'");
  s.diag.on_failure = 1;
  EXPECT_EQ(fails(s, h.dir, "plan9-arm64", none).code, "E0004");  // before E0236
  // The Linux files are missing here too, so getting E0236 shows that on_failure is checked before
  // any file is read.
  g = fails(s, h.dir, "linux-arm64", none);
  EXPECT_EQ(g.code, "E0236");
  EXPECT_EQ(g.message,
            "on_failure halt: a program on linux-arm64 is a process of its operating system, which "
            "a failure ends with status 70; halt and reboot are for none-arm64 and kvos-arm64");
  s.diag.on_failure = 2;
  EXPECT_NE(fails(s, h.dir, "macos-x64", none).message.find("on_failure reboot: "), std::string::npos);
  // none-arm64 accepts halt and reboot; the empty core is E0003 like a missing one.
  g = fails(s, h.dir, "none-arm64", none);
  EXPECT_EQ(g.code, "E0003");
  EXPECT_EQ(g.message, "cannot read runtime file '" + h.dir + "/rt/core.s'");
  EXPECT_EQ(g.file, -1);
  EXPECT_EQ(g.line, 0);
  s.diag.on_failure = 0;
  PreludeFlags f;
  // Both flags are set but std/term is the one module named. Below, with fs still set, std/process
  // is named, so std/fs gives way to either. The empty rt/core.s is not reached.
  f.fs = f.term = true;
  g = fails(s, h.dir, "none-arm64", f);
  EXPECT_EQ(g.code, "E0011");
  EXPECT_EQ(g.message,
            "none-arm64 has no operating system, and this program uses a module that needs one: "
            "'std/term'");
  f.term = false;
  f.proc = true;
  // The message up to the module name is 83 characters long, so this compares the quoted name
  // alone.
  EXPECT_EQ(fails(s, h.dir, "none-arm64", f).message.substr(83), "'std/process'");
  // None of the linux-x64 files exist, and the first one in the list is reported.
  g = fails(s, h.dir, "linux-x64", none);
  EXPECT_EQ(g.message, "cannot read runtime file '" + h.dir + "/kpl/x64.inc'");
}

// In an OS-layer file each .text line becomes the monitor's section. The entries sys_read and
// sys_write are renamed to __kivo_os_read and __kivo_os_write, and new routines under the old
// names jump to __kivo_mon_read and __kivo_mon_write, so existing callers pass through the
// monitor. sys_alloc is not such an entry and keeps its name.
TEST(Prelude, ConfinedSurgery) {
  Home h;
  h.put("kpl/arm64.inc", "A\n");
  h.put("kpl/os_macos_arm64.inc", "B\n");
  h.put("rt/sys_macos.s", "sys_read:\n    ret\n    .text\nsys_write:\n    _LI rdi, 1\n    .text\nsys_alloc:\n    ret\n");
  h.put("rt/profile_macos.s", "P\n");
  h.put("rt/core.s", "C\n    .text\n");
  Session s;
  PreludeFlags f;
  f.confined = true;
  std::string t = prelude(s, h.dir, "macos-arm64", f);
  const std::string mon = "\n    .section __TEXT,__kivo_mon,regular,pure_instructions\n";
  std::string sys =
      "__kivo_os_read:\n    ret" + mon + "__kivo_os_write:\n    _LI rdi, 1" + mon +
      "sys_alloc:\n    ret\n" + mon + "    .p2align 2\nsys_read:\n    _JMP __kivo_mon_read\n" + mon +
      "    .p2align 2\nsys_write:\n    _JMP __kivo_mon_write\n\n    .text\n";
  // The .set line takes 20 characters and the two include texts 4, so the OS layer starts at
  // offset 24.
  EXPECT_EQ(t.substr(0, 24), ".set KPL_MONITOR, 1\nA\nB\n");
  EXPECT_EQ(t.substr(24, sys.size()), sys);
  // Core and profile files are not moved; stubs for every entry no file has.
  EXPECT_NE(t.find("P\nC\n    .text\n" + mon + "    .p2align 2\n__kivo_os_open_read:\n    _LI rdi, -9\n    _RET\n"),
            std::string::npos);
  EXPECT_NE(t.find("__kivo_os_net_udp_recv:\n    _LI rdi, -9\n    _RET\n"), std::string::npos);
  // The OS layer has a real sys_read, so no stub returning -9 may be added under that name.
  EXPECT_EQ(t.find("__kivo_os_read:\n    _LI"), std::string::npos);
  // The text ends back in .text, so code assembled after the prelude does not land in the
  // monitor's section.
  EXPECT_EQ(t.substr(t.size() - 10), "    .text\n");

  // On Linux the monitor section is an ELF section.
  h.put("kpl/x64.inc", "A\n");
  h.put("kpl/os_linux_x64.inc", "B\n");
  h.put("rt/sys_linux.s", "# layer\n    .text\nsys_write:\n    ret\n");
  h.put("rt/profile_linux.s", "P\n");
  t = prelude(s, h.dir, "linux-x64", f);
  EXPECT_EQ(t.find("__TEXT"), std::string::npos);
  EXPECT_NE(t.find("\n    .section .text.kivo_mon,\"ax\"\n__kivo_os_write:\n"), std::string::npos);

  h.put("rt/sys_macos.s", "sys_write:\n    ret\nsys_fancy:\n    ret\n");
  // sys_write is in the table and passes; sys_fancy is in neither table, and the diagnostic gives
  // both the file and the routine.
  Diagnostic g = fails(s, h.dir, "macos-arm64", f);
  EXPECT_EQ(g.code, "E1014");
  EXPECT_EQ(g.message,
            "an OS-layer routine that the monitor's table lacks (P4: main, MON_ENTRIES or "
            "MON_FLOOR_ROUTINES; please report it): 'rt/sys_macos.s: sys_fancy'");
}

TEST(MonChecks, UnlistedAndLabels) {
  // Returns the first sys_ label that the tables do not cover. A label has to start its line and
  // have the colon directly after the name, so the indented call and "sys_other x:" below are
  // passed over.
  EXPECT_EQ(mon_unlisted("sys_write:\nfoo\nsys_extra:\n"), "sys_extra");
  EXPECT_EQ(mon_unlisted("x sys_extra:\n"), "");
  EXPECT_EQ(mon_unlisted("sys_write:\nsys_ccall3:\n  call sys_other\nsys_other x:\n"), "");
  EXPECT_TRUE(mon_has_label("\nsys_read:\n", "sys_read"));
  // The search needs a line feed before the name, so a label at the very start of the text is not
  // found.
  EXPECT_FALSE(mon_has_label("sys_read:\n", "sys_read"));
  EXPECT_FALSE(mon_has_label("\nsys_read: \n", "sys_read"));
  EXPECT_TRUE(mon_os_layer("rt/sys_linux.s"));
  EXPECT_TRUE(mon_os_layer("std/fs/macos.s"));
  EXPECT_FALSE(mon_os_layer("std/fs/common.s"));
  EXPECT_FALSE(mon_os_layer("std/crypto/hw/arm64.s"));
  EXPECT_FALSE(mon_os_layer("rt/core.s"));
  // The sizes and the last elements are pinned, so adding, removing or reordering entries at the
  // end of a table means changing these lines too.
  EXPECT_EQ(std::size(kMonEntries), 32u);
  EXPECT_EQ(std::size(kMonFloorRoutines), 55u);
  EXPECT_EQ(kMonEntries[31], "sys_fs_times_c");
  EXPECT_EQ(kMonFloorRoutines[54], "sys_remap");
}

}  // namespace
}  // namespace kvc
