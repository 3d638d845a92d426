// Debug information under -g from hand-built KIR: the ".file" and ".loc"
// lines, the end label after every function, the compile unit and its
// subprograms (names, ranges, the directory and the unit's name, escaped
// strings), and nothing of it without -g.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "../check/check_fixture.h"
#include "../ir/kir_testing.h"
#include "check/checked_program.h"
#include "codegen/debug_info.h"
#include "codegen/emitter.h"
#include "codegen/paths.h"
#include "ir/kir.h"

namespace kvc {
namespace {

using testing::FnBuilder;

constexpr int64_t kFile1 = int64_t{1} << 20;
constexpr int64_t kFile4 = int64_t{4} << 20;

// Sets PWD for one test (unset for nullopt) and puts the old value back.
struct Pwd {
  std::optional<std::string> old;
  explicit Pwd(const char* value) {
    if (const char* v = std::getenv("PWD")) old = v;
    if (value == nullptr) ::unsetenv("PWD");
    else ::setenv("PWD", value, 1);
  }
  ~Pwd() {
    if (old) ::setenv("PWD", old->c_str(), 1);
    else ::unsetenv("PWD");
  }
};

// kivo_main calling a spawned task's bottom function "K_f.sj" (lines of
// file 4) and "K_g" (file 1).
struct Prog {
  test::Checked c{""};
  Kir k = kir_new();
  std::vector<std::string> files = {"<prelude>", "p.kv", "a\"b\\c\n.kv", "x.kv", "y.kv"};
  PathState paths;

  Prog() {
    leaf("K_f.sj", kFile4 | 271);
    leaf("K_g", kFile1 | 2);
    FnBuilder f(k);
    k.cur_line = kFile1 | 9;
    int32_t b = f.block();
    f.call(b, c.name("f.sj"), {});
    f.call(b, c.name("g"), {});
    f.ret(b, f.c(b, 0));
    f.finish(0, true, "kivo_main");
    k.cur_line = 0;
  }

  void leaf(const std::string& sym, int64_t line) {
    FnBuilder f(k);
    k.cur_line = line;
    int32_t b = f.block();
    f.ret(b, f.c(b, 1));
    f.finish(0, true, sym);
    k.cur_line = 0;
  }

  std::string text(bool debug) {
    Emitter e;
    e.debug = debug;
    const Lowered low;
    EmitSource src{k, c.program(), c.inst(), low, files, paths, 0, nullptr};
    emit_program(src, e);
    return e.text;
  }
};

size_t at(const std::string& text, const std::string& what) {
  size_t i = text.find(what);
  EXPECT_NE(i, std::string::npos) << "missing: " << what;
  return i;
}

TEST(DebugInfo, LinesLabelsAndUnit) {
  Pwd pwd("/w/q\"d\\x\ny");
  Prog p;
  const std::string t = p.text(true);
  // Every file numbered from 1 (the prelude), its name quoted with escapes,
  // before the first function.
  const size_t files = at(t, "\n\t.text\n\t.p2align 2\n\t.file 1 \"<prelude>\"\n\t.file 2 \"p.kv\"\n"
                             "\t.file 3 \"a\\\"b\\\\c\\012.kv\"\n\t.file 4 \"x.kv\"\n\t.file 5 \"y.kv\"\n");
  EXPECT_LT(files, at(t, "K_f.sj:\n"));
  // The marks of file 4 write file number 5; each function ends with its
  // own label right before the next one begins.
  at(t, "K_f.sj:\nLln0:\n\t.loc 5 271 0\n");
  at(t, "Lfe0:\nK_g:\nLln1:\n\t.loc 2 2 0\n");
  at(t, "Lfe1:\nkivo_main:\nLln2:\n\t.loc 2 9 0\n");
  at(t, "Lfe2:\nLfn_helpers:\n\t.loc 1 0 0\nK_kivo_fn_init:");
  const std::string unit =
      "\n\t_DEBUGSECTION abbrev\n"
      "\t.byte 1, 0x11, 1, 0x25, 0x08, 0x13, 0x05, 0x03, 0x08, 0x10, 0x17, 0x1b, 0x08, 0x11, 0x01, "
      "0x12, 0x01, 0, 0\n"
      "\t.byte 2, 0x2e, 0, 0x03, 0x08, 0x11, 0x01, 0x12, 0x01, 0, 0\n\t.byte 0\n"
      "\t_DEBUGSECTION info\n"
      "\t.long Ldi_end - Ldi_start\nLdi_start:\n\t.short 4\n\t.long 0\n\t.byte 8\n"
      "\t.byte 1\n\t.asciz \"kvc\"\n\t.short 0x8001\n\t.asciz \"p.kv\"\n\t.long 0\n"
      "\t.asciz \"/w/q\\\"d/x\\012y\"\n\t.quad K_f.sj\n\t.quad Lfn_helpers\n"
      "\t.byte 2\n\t.asciz \"f, spawned\"\n\t.quad K_f.sj\n\t.quad Lfe0\n"
      "\t.byte 2\n\t.asciz \"g\"\n\t.quad K_g\n\t.quad Lfe1\n"
      "\t.byte 2\n\t.asciz \"kivo_main\"\n\t.quad kivo_main\n\t.quad Lfe2\n"
      "\t.byte 0\nLdi_end:\n";
  // After the map, before the function-name table.
  const size_t u = at(t, unit);
  EXPECT_GT(u, at(t, "kivo_map:"));
  EXPECT_LT(u, at(t, "kivo_fns:"));
}

TEST(DebugInfo, NothingWithoutDashG) {
  Prog p;
  const std::string t = p.text(false);
  for (const char* s : {"_DEBUGSECTION", "\t.file ", "\t.loc ", "Lfe0:"})
    EXPECT_EQ(t.find(s), std::string::npos) << s;
}

TEST(DebugInfo, DirectoryAndUnitName) {
  PathState ps;
  EXPECT_EQ(debug_comp_dir(""), ".");
  EXPECT_EQ(debug_comp_dir("/a\\b"), "/a/b");
  EXPECT_EQ(debug_unit_name({}, ps), "");
  EXPECT_EQ(debug_unit_name({"<prelude>"}, ps), "<prelude>");
  EXPECT_EQ(debug_unit_name({"<prelude>", "s\\m.kv", "t.kv"}, ps), "s/m.kv");
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    Pwd pwd(value);
    Prog p;
    p.files = {"<prelude>"};
    const std::string t = p.text(true);
    // The directory "." and a unit named after the prelude.
    at(t, "\t.asciz \"<prelude>\"\n\t.long 0\n\t.asciz \".\"\n");
  }
}

TEST(DebugInfo, MonitorFunctionsStayOutOfTheUnitsRange) {
  Pwd pwd("/w");
  Prog p;
  p.k.fn_monitor[FuncId(0)] = 1;  // K_f.sj stands in the monitor's section
  const std::string t = p.text(true);
  // The unit starts at the program's first function; the monitor's
  // function still has its entry, ending at its own label.
  at(t, "\t.asciz \"/w\"\n\t.quad K_g\n\t.quad Lfn_helpers\n");
  at(t, "\t.asciz \"f, spawned\"\n\t.quad K_f.sj\n\t.quad Lfe0\n");
  EXPECT_LT(at(t, "Lfe0:\n"), at(t, "\n\t.text\n\t.p2align 2\nLfn_helpers:"));
}

}  // namespace
}  // namespace kvc
