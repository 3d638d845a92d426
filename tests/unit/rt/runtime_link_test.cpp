// The installed runtime linked by the back end with a hand-written
// kivo_main, run on linux-x64 and (under qemu) linux-arm64: start-up,
// console, strings and numbers, files, environment, exit status, the trap
// report, invalid memory access and the failure path.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "driver/backend.h"
#include "link/link.h"

namespace kvc {
namespace {

// A static string object: count -1, size, length, bytes pointer, text.
std::string lit(const std::string& label, const std::string& text) {
  // The count and size lie before the label, so a reference to the label points at the length
  // word. The size covers length, pointer and text: "n=" has length 2 and size 18, without the
  // closing NUL. The text goes into the assembler string unescaped, so it must hold no quote or
  // backslash. Ending in .text lets the pieces be joined in any order.
  return "\t.data\n\t.p2align 3\n\t.quad -1, " + std::to_string(text.size() + 16) + "\n" + label +
         ":\n\t.quad " + std::to_string(text.size()) + ", " + label + "+16\n\t.asciz \"" + text +
         "\"\n\t.text\n";
}

// kivo_main: argument 1 picks the path ("n" normal, "t" trap, "s" invalid
// access, "o" stack overflow, "w" a thread, "f" failure); argument 2 names a file to print.
const std::string kProgram =
    lit("Lhello", "hello, runtime") + lit("Lneq", "n=") + lit("Ltook", " took ") +
    lit("Lsp", " ") + lit("Lvar", "KV_GREETING") + lit("Lfail", "failure: Oops") + lit("Lthr", "from the thread") + lit("Ljoined", "joined") +
    "\t.data\n\t.p2align 3\nLdone:\n\t.quad 0\n" +
    R"(	.text
K_kivo_fn_init:
	_ENTER 0
	_LI rdi, 4660
	_STG rdi, rt_build_id
	_LA rdi, kivo_code_end
	_STG rdi, rt_code_last
	_LEAVE
K_deeper:
	_ENTER 0
	_CALL rt_overflow
	_LEAVE
K_deep:
	_ENTER 0
	_CALL K_deeper
	_LEAVE
K_bad_load:
	_ENTER 0
	_LI rdi, 0
	_LD rsi, rdi, 0
	_LEAVE
K_rec:
	_ENTER 16
	_CALL K_rec
	_LEAVE
K_thread_body:
	_ENTER 0
	_LA rdi, Lthr
	_CALL rt_println
	_LI rdi, 1
	_STG rdi, Ldone
	_LA rdi, Ldone
	_LI rsi, 1
	_CALL sys_futex_wake
	_LEAVE
K_fails:
	_ENTER 2
	_LI rdi, 24
	_CALL rt_alloc
	_STL rdi, 0
	_CALL rt_fail_origin
	_LDL rdi, 0
	_LI rsi, 5
	_LEAVE
	.globl kivo_main
kivo_main:
	_ENTER 4
	_CALL K_kivo_fn_init
	_LI rdi, 1
	_CALL rt_arg
	_LD rsi, rdi, 8
	_LDB rsi, rsi, 0
	_BEQI rsi, 116, Ltrap
	_BEQI rsi, 115, Lsegv
	_BEQI rsi, 102, Lfailing
	_BEQI rsi, 111, Loverflow
	_BEQI rsi, 119, Lthread
	_LA rdi, Lhello
	_CALL rt_println
	_LI rdi, -126
	_CALL rt_itos
	_MOV rsi, rdi
	_LA rdi, Lneq
	_CALL rt_str_concat
	_STL rdi, 1
	_CALL rt_println
	_LDL rdi, 1
	_CALL rt_str_release
	_LI rdi, 0
	_CALL rt_buf_new
	_STL rdi, 0
	_LI rsi, -9223372036854775808
	_CALL rt_buf_add_int
	_LDL rdi, 0
	_LA rsi, Ltook
	_CALL rt_buf_add_str
	_LDL rdi, 0
	_LI rsi, 1500000000
	_CALL rt_buf_add_dur
	_LDL rdi, 0
	_LA rsi, Lsp
	_CALL rt_buf_add_str
	_LDL rdi, 0
	_LI rsi, 4591870180066957722
	_CALL rt_buf_add_f64
	_LDL rdi, 0
	_CALL rt_arr_to_str
	_CALL rt_println
	_LI rdi, 2
	_CALL rt_arg
	_CALL rt_read_file
	_CALL rt_print
	_LA rdi, Lvar
	_CALL rt_env
	_CALL rt_println
	_LI rdi, 3
	_LEAVE
Ltrap:
	_CALL K_deep
	_LEAVE
Lsegv:
	_CALL K_bad_load
	_LEAVE
Lthread:
	_LI rdi, 768
	_CALL rt_alloc
	_ST rdi, rdi, 0
	_LA rsi, K_thread_body
	_ST rsi, rdi, 8
	_CALL sys_thread_start
Lwait:
	_LDG rdi, Ldone
	_BNZ rdi, Ljoin
	_LA rdi, Ldone
	_LI rsi, 0
	_LI rdx, 1000000
	_CALL sys_futex_wait
	_JMP Lwait
Ljoin:
	_LA rdi, Ljoined
	_CALL rt_println
	_LI rdi, 0
	_LEAVE
Loverflow:
	_CALL K_rec
	_LEAVE
Lfailing:
	_CALL K_fails
	_STL rdi, 2
	_LA rdi, Lfail
	_CALL rt_eprintln
	_LDL rdi, 2
	_CALL rt_fail_trace
	_LI rdi, 70
	_CALL rt_exit
	_LEAVE
kivo_code_end:
)";

// What one run left behind: the exit status, or -1 if it did not exit normally, and its two output
// streams.
struct Outcome {
  int status;
  std::string out, err;
};

// A file that cannot be opened gives an empty string.
std::string slurp(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Builds the program anew for each test and target, in a directory of its own. GetParam() selects
// the back end's output, the linker's target and the way run() starts the program, and these must
// agree.
class RuntimeLink : public testing::TestWithParam<const char*> {
 protected:
  std::string dir, exe;

  void SetUp() override {
    char t[] = "/tmp/kvrtlink.XXXXXX";
    dir = mkdtemp(t);
    exe = dir + "/prog";
    Session s;
    PreludeFlags f;
    f.flt = true;
    std::string text = backend_text(s, KVC_TEST_SHARE_DIR, GetParam(), kProgram, f);
    LinkContext c{s.diag, s.link, s.drv.sfi_mutant};
    // A failure here skips the test body, but TearDown still runs and removes the directory.
    ASSERT_EQ(link_program(c, text, exe, GetParam(), "prog", false), 0);
    std::ofstream(dir + "/in.txt") << "file line\n";
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  Outcome run(const std::string& mode) {
    std::string runner = std::string(GetParam()) == "linux-arm64" ? "qemu-aarch64 " : "";
    // The cd lets in.txt be given by its bare name, as argument 2 after the mode. KV_GREETING is
    // set for this one command and is read back by the program's rt_env call.
    std::string cmd = "cd " + dir + " && KV_GREETING=hi " + runner + exe + " " + mode +
                      " in.txt > out.txt 2> err.txt";
    int st = std::system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(dir + "/out.txt"), slurp(dir + "/err.txt")};
  }
};

TEST_P(RuntimeLink, PrintsReadsAndExits) {
  Outcome r = run("n");
  EXPECT_EQ(r.status, 3);
  // The second line joins "n=" and rt_itos(-126). The third is built in one buffer from the
  // smallest 64-bit integer, 1500000000 ns shown as 1.5s, and a double passed as its bit pattern.
  // The file's line brings its own newline, so it is printed with rt_print. The status 3 is
  // kivo_main's result.
  EXPECT_EQ(r.out, "hello, runtime\nn=-126\n-9223372036854775808 took 1.5s 0.1\nfile line\nhi\n");
  EXPECT_EQ(r.err, "");
}

TEST_P(RuntimeLink, TrapReportNamesEveryCompiledFrame) {
  Outcome r = run("t");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The three frames are K_deeper, K_deep and kivo_main; rt_overflow, a runtime routine, is not
  // listed. The build id is printed in hexadecimal: K_kivo_fn_init stores 4660, which is 0x1234.
  std::regex want(
      "trap: arithmetic overflow\n(  at \\+0x[0-9a-f]+\n){3}"
      "  \\(build 1234: kvc trace <program> < this report, to name the frames\\)\n");
  EXPECT_TRUE(std::regex_match(r.err, want)) << r.err;
}

TEST_P(RuntimeLink, InvalidAccessIsATrap) {
  Outcome r = run("s");
  EXPECT_EQ(r.status, 1);
  // K_bad_load reads through address 0, so the frames are that routine and kivo_main. The dot does
  // not match a newline, so the build line must be the last one.
  std::regex want("trap: invalid memory access\n(  at \\+0x[0-9a-f]+\n){2}  \\(build 1234: .*\n");
  EXPECT_TRUE(std::regex_match(r.err, want)) << r.err;
}

TEST_P(RuntimeLink, ThreadRunsItsEntryRoutine) {
  Outcome r = run("w");
  EXPECT_EQ(r.status, 0);
  // The order is fixed: the thread prints before it sets Ldone, and kivo_main prints only after it
  // has seen Ldone set. It checks Ldone again after each wait, so a wake that comes before the
  // wait is not lost.
  EXPECT_EQ(r.out, "from the thread\njoined\n");
}

TEST_P(RuntimeLink, StackOverflowOnTheAlternateStack) {
  Outcome r = run("o");
  EXPECT_EQ(r.status, 1);
  // K_rec calls itself without end, so the report stops after 64 frames and says that there are
  // more.
  std::regex want(
      "trap: stack overflow\n(  at \\+0x[0-9a-f]+\n){64}  \\.\\.\\. \\(more frames\\)\n"
      "  \\(build 1234: .*\n");
  EXPECT_TRUE(std::regex_match(r.err, want)) << r.err.substr(0, 300);
}

TEST_P(RuntimeLink, FailurePathExits70WithItsTrace) {
  Outcome r = run("f");
  EXPECT_EQ(r.status, 70);
  // The frames are K_fails and kivo_main. The trace is printed after K_fails has returned, so it
  // must come from what rt_fail_origin recorded and not from the stack at that moment.
  std::regex want("failure: Oops\n(  at \\+0x[0-9a-f]+\n){2}  \\(build 1234: .*\n");
  EXPECT_TRUE(std::regex_match(r.err, want)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Targets, RuntimeLink, testing::Values("linux-x64", "linux-arm64"),
                         [](const auto& i) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the target's hyphen has to go.
                           return std::string(i.param) == "linux-x64" ? "x64" : "arm64";
                         });

}  // namespace
}  // namespace kvc
