// The back end end to end: a program written in the macro language goes
// behind the prelude of the installation (its macro files and its real
// runtime, rt/sys_linux.s and rt/core.s), is assembled and linked for
// linux-x64 and linux-arm64 (run under qemu-aarch64), and returns its
// status; the arm64 expansion and KIVO_MACROS=1 give the same program.
// kivo_main is a plain label, as the emitter writes it: the runtime's
// entry must reach it on both architectures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "driver/backend.h"
#include "driver/provenance.h"
#include "support/files.h"
#include "support/process.h"
#include "support/progmap.h"
#include "support/sha256.h"

namespace kvc {
namespace {

// fib(10) + (1 + ... + 7) + 12 / -3 + the largest of a table + a checked
// add that overflows (counted as 1) = 55 + 28 - 4 + 9 + 1 = 89.
const char* const kProgram =
    "\t.text\n"
    "kivo_main:\n"
    "\t_ENTER 4\n"
    "\t_LI rdi, 10\n"
    "\t_CALL fib\n"
    "\t_STL rdi, 0\n"
    "\t_LI rdi, 1\n\t_PUSH rdi\n\t_LI rdi, 2\n\t_PUSH rdi\n\t_LI rdi, 3\n\t_PUSH rdi\n"
    "\t_LI rdi, 4\n\t_PUSH rdi\n\t_LI rdi, 5\n\t_PUSH rdi\n\t_LI rdi, 6\n\t_PUSH rdi\n"
    "\t_LI rdi, 7\n\t_PUSH rdi\n"
    "\t_CALL sum7\n"
    "\t_DROP 7\n"
    "\t_LDL rsi, 0\n"
    "\t_ADD rdi, rsi\n"
    "\t_STL rdi, 0\n"
    "\t_LI rdi, 12\n\t_LI rsi, -3\n\t_DIV rdi, rsi\n"
    "\t_LDL rsi, 0\n\t_ADD rdi, rsi\n\t_STL rdi, 0\n"
    "\t_LA rdi, table\n\t_LI rsi, 5\n\t_CALL max\n"
    "\t_LDL rsi, 0\n\t_ADD rdi, rsi\n\t_STL rdi, 1\n"
    "\t_LI rdi, 9223372036854775807\n\t_LI rsi, 1\n\t_ADDO rdi, rsi, Lk1\n"
    "\t_LDL rdi, 1\n\t_LEAVE\n"
    "Lk1:\n\t_LDL rdi, 1\n\t_ADDI rdi, 1\n\t_LEAVE\n"
    "fib:\n"
    "\t_LI rsi, 0\n\t_LI rdx, 1\n"
    "Lk2:\n\t_BZ rdi, Lk3\n\t_ADD3 rcx, rsi, rdx\n\t_MOV rsi, rdx\n\t_MOV rdx, rcx\n"
    "\t_SUBI rdi, 1\n\t_JMP Lk2\n"
    "Lk3:\n\t_MOV rdi, rsi\n\t_RET\n"
    "sum7:\n\t_ENTER 0\n\t_LDARG rdi, 0\n"
    "\t_LDARG rsi, 1\n\t_ADD rdi, rsi\n\t_LDARG rsi, 2\n\t_ADD rdi, rsi\n"
    "\t_LDARG rsi, 3\n\t_ADD rdi, rsi\n\t_LDARG rsi, 4\n\t_ADD rdi, rsi\n"
    "\t_LDARG rsi, 5\n\t_ADD rdi, rsi\n\t_LDARG rsi, 6\n\t_ADD rdi, rsi\n\t_LEAVE\n"
    "max:\n\t_LI rdx, 0\n\t_LI rcx, 0\n"
    "Lk4:\n\t_BGEU rcx, rsi, Lk5\n\t_LDX r8, rdi, rcx\n\t_CMOVGT rdx, r8, rdx, r8\n"
    "\t_ADDI rcx, 1\n\t_JMP Lk4\n"
    "Lk5:\n\t_MOV rdi, rdx\n\t_RET\n"
    "\t.data\n\t.p2align 3\n"
    "table:\n\t.quad 3, -20, 9, 7, 1\n";

struct Fixture {
  std::string dir;   // scratch
  std::string home;  // a copy of the installation's macro files and runtime
  Fixture() {
    char tmpl[] = "/tmp/kvc-backend-XXXXXX";
    dir = mkdtemp(tmpl);
    home = dir + "/home";
    std::string share = KVC_TEST_SHARE_DIR;
    run_child({"mkdir", "-p", home + "/kpl", home + "/rt"});
    for (const char* f : {"x64.inc", "arm64.inc", "os_linux_x64.inc", "os_linux_arm64.inc"})
      write_file(home + "/kpl/" + f, read_file_or_empty(share + "/kpl/" + f));
    for (const char* f : {"core.s", "sys_linux.s"})
      write_file(home + "/rt/" + f, read_file_or_empty(share + "/rt/" + f));
  }
  ~Fixture() { run_child({"rm", "-rf", dir}); }
};

// The text, then the provenance block and nothing else.
bool starts_then_block(const std::string& got, const std::string& text) {
  const std::string head = "\n\t_MAPSECTION\n\t.p2align 3\nkivo_prov:\n";
  return got.size() > text.size() + head.size() && got.compare(0, text.size(), text) == 0 &&
         got.compare(text.size(), head.size(), head) == 0;
}

bool have(const std::string& tool) {
  std::string out;
  return run_child_capture({"sh", "-c", "command -v " + tool}, out) == 0;
}

int build_and_run(Fixture& fx, const std::string& target, const std::string& exe,
                  const std::string& provenance = "") {
  Session s;
  CompileValues cv;
  cv.provenance_text = provenance;
  cv.program = fx.dir + "/prog.kv";
  cv.target = target;
  cv.output = exe;
  int st = back_end(s, cv, fx.home, kProgram, PreludeFlags{});
  if (st != 0) return -1000 - st;
  EXPECT_EQ(s.drv.prelude_names,
            (std::vector<std::string>{"kpl/" + target.substr(6) + ".inc",
                                      "kpl/os_linux_" + target.substr(6) + ".inc",
                                      "rt/sys_linux.s", "rt/core.s"}));
  std::vector<std::string> cmd = {exe};
  if (target == "linux-arm64") cmd.insert(cmd.begin(), "qemu-aarch64");
  return run_child(cmd);
}

TEST(BackEnd, X64ProgramRuns) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "not an x86-64 host";
#endif
  Fixture fx;
  EXPECT_EQ(build_and_run(fx, "linux-x64", fx.dir + "/prog", "kivo: bar build\n"), 89);
  // The executable carries its provenance record: the given head, no
  // program files, and the four runtime files in name order.
  std::string listing;
  for (const char* f : {"kpl/os_linux_x64.inc", "kpl/x64.inc", "rt/core.s", "rt/sys_linux.s"})
    listing += "runtime file: " + sha256_hex(read_file_or_empty(fx.home + "/" + f)) + " " + f + "\n";
  EXPECT_EQ(prov_of(read_file_or_empty(fx.dir + "/prog")),
            "kivo: bar build\nsources: " + sha256_hex("") + " (0 files)\nruntime: " + sha256_hex(listing) +
                " (4 files)\n" + listing);
  // The record lies in the map section, which is all kvc reads of its own
  // executable.
  EXPECT_EQ(prov_of(program_map_bytes(fx.dir + "/prog")), prov_of(read_file_or_empty(fx.dir + "/prog")));
}

TEST(BackEnd, Arm64ProgramRunsExpandedAndNot) {
  for (const char* tool : {"aarch64-linux-gnu-as", "aarch64-linux-gnu-ld", "qemu-aarch64"})
    if (!have(tool)) FAIL() << tool << " is missing (scripts/deps.sh installs it)";
  Fixture fx;
  unsetenv("KIVO_MACROS");
  EXPECT_EQ(build_and_run(fx, "linux-arm64", fx.dir + "/prog", "kivo: arm build\n"), 89);
  const std::string rec = prov_of(program_map_bytes(fx.dir + "/prog"));
  EXPECT_EQ(rec.rfind("kivo: arm build\n", 0), 0u);
  EXPECT_EQ(rec, prov_of(read_file_or_empty(fx.dir + "/prog")));
  setenv("KIVO_MACROS", "1", 1);
  EXPECT_EQ(build_and_run(fx, "linux-arm64", fx.dir + "/prog2"), 89);
  unsetenv("KIVO_MACROS");
}

TEST(BackEnd, AssemblyOutput) {
  Fixture fx;
  Session s;
  CompileValues cv;
  cv.program = fx.dir + "/prog.kv";
  cv.output = fx.dir + "/out.s";
  std::string prelude_text;
  for (const char* f : {"/kpl/arm64.inc", "/kpl/os_linux_arm64.inc", "/rt/sys_linux.s", "/rt/core.s"})
    prelude_text += read_file_or_empty(fx.home + f);
  // arm64: the program's macro lines expanded, the prelude as it stands;
  // with KIVO_MACROS=1 the program's lines stay.
  cv.target = "linux-arm64";
  unsetenv("KIVO_MACROS");
  ASSERT_EQ(back_end(s, cv, fx.home, "\t_MOV rdi, rsi\n\t_SYSCALL SYS_EXIT\n", PreludeFlags{}), 0);
  EXPECT_TRUE(starts_then_block(read_file_or_empty(cv.output), prelude_text + "\tmov rdi, rsi\n\t_SYSCALL SYS_EXIT\n"));
  setenv("KIVO_MACROS", "1", 1);
  ASSERT_EQ(back_end(s, cv, fx.home, "\t_MOV rdi, rsi\n", PreludeFlags{}), 0);
  EXPECT_TRUE(starts_then_block(read_file_or_empty(cv.output), prelude_text + "\t_MOV rdi, rsi\n"));
  unsetenv("KIVO_MACROS");
  // x64 never expands.
  cv.target = "linux-x64";
  ASSERT_EQ(backend_output(s, cv, fx.home, "text"), 0);
  EXPECT_EQ(read_file_or_empty(cv.output), "text");
  // A directory that does not exist: E0006 with the output path.
  cv.output = fx.dir + "/no/such/out.s";
  try {
    backend_output(s, cv, fx.home, "text");
    ADD_FAILURE() << "no diagnostic";
  } catch (const Diagnostic& g) {
    EXPECT_EQ(g.code, "E0006");
    EXPECT_EQ(g.message, "cannot write output file '" + cv.output + "'");
  }
}

TEST(BackEnd, MacosPreludeGetsAtoms) {
  Fixture fx;
  write_file(fx.home + "/kpl/os_macos_arm64.inc", "// macOS layer\n");
  write_file(fx.home + "/rt/sys_macos.s", "    .text\nsys_a:\n    ret\nsys_b:\n    ret\n");
  Session s;
  unsetenv("KIVO_MACROS");
  std::string t = backend_text(s, fx.home, "macos-arm64", "f:\ng:\n\t_RET\n", PreludeFlags{});
  EXPECT_EQ(t.rfind("\t.subsections_via_symbols\n", 0), 0u);
  EXPECT_NE(t.find("\t.alt_entry sys_b\n"), std::string::npos);
  EXPECT_EQ(t.find("\t.alt_entry g\n"), std::string::npos);  // the program is not scanned
  EXPECT_EQ(t.substr(t.size() - 11), "f:\ng:\n\tret\n");
  // "-o x.s" writes that text for a target this host cannot link.
  CompileValues cv;
  cv.program = fx.dir + "/prog.kv";
  cv.target = "macos-arm64";
  cv.output = fx.dir + "/x.s";
  EXPECT_EQ(back_end(s, cv, fx.home, "f:\ng:\n\t_RET\n", PreludeFlags{}), 0);
  EXPECT_TRUE(starts_then_block(read_file_or_empty(cv.output), t));
}

TEST(BackEnd, NeverOverwritesTheSource) {
  Fixture fx;
  Session s;
  CompileValues cv;
  cv.target = "linux-x64";
  cv.program = fx.dir + "/prog";  // no ".kv": its stem is its own name
  write_file(cv.program, "fn main() {}\n");
  ASSERT_EQ(chdir(fx.dir.c_str()), 0);
  for (std::string out : {std::string(), cv.program, std::string("./prog")}) {
    cv.output = out;
    try {
      backend_output(s, cv, fx.home, "text");
      ADD_FAILURE() << "no diagnostic for '" << out << "'";
    } catch (const Diagnostic& g) {
      EXPECT_EQ(g.code, "E0006");
    }
  }
  cv.program = fx.dir + "/prog.s";
  write_file(cv.program, "source\n");
  cv.output = cv.program;
  EXPECT_THROW(backend_output(s, cv, fx.home, "text"), Diagnostic);
  EXPECT_EQ(read_file_or_empty(cv.program), "source\n");
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(read_file_or_empty(fx.dir + "/prog"), "fn main() {}\n");
}

TEST(BackEnd, SfiLabels) {
  Session s;
  s.diag.entry = "start";
  sfi_labels(s, {"K_a", "K_mon", "K_dead", "K_b"}, {0, 1, 1, 0}, {1, 1, 0, 1});
  EXPECT_TRUE(s.link.sfi_on);
  EXPECT_EQ(s.link.sfi_mon_labels, std::vector<std::string>{"K_mon"});
  EXPECT_EQ(s.link.sfi_prog_labels, (std::vector<std::string>{"K_a", "K_b"}));
  EXPECT_EQ(s.link.sfi_main, "K_start");
  ASSERT_EQ(s.link.sfi_entries.size(), 87u);
  EXPECT_EQ(s.link.sfi_entries[0], "sys_open_read");
  EXPECT_EQ(s.link.sfi_entries[32], "sys_alloc");
}

TEST(StemOf, Table) {
  EXPECT_EQ(stem_of("src/hello.kv"), "hello");
  EXPECT_EQ(stem_of("a\\b\\c.kv"), "c");
  EXPECT_EQ(stem_of(".kv"), ".kv");
  EXPECT_EQ(stem_of("x.kv.kv"), "x.kv");
  EXPECT_EQ(stem_of("prog"), "prog");
}

}  // namespace
}  // namespace kvc
