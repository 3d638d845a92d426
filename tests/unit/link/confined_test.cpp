// Confined builds for macOS, end to end as far as a Linux host goes: a
// program built with a profile that allows one directory is written as
// assembly for macos-arm64 and macos-x64, assembled into a Mach-O object
// with clang, and checked by the isolation validator with the lists the
// compilation left (the monitor's routines in __TEXT,__kivo_mon, the
// program's outside, no system call outside the monitor, kivo_main calling
// __kivo_mon_init first). Each of the validator's mutants of the same text
// must then be refused by the rule it was made for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>
#include <unistd.h>

#include "driver/driver.h"
#include "driver/session.h"
#include "link/sfi.h"
#include "support/files.h"
#include "support/process.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

const char* const kProfile =
    "(profile \"one-dir\"\n"
    "  (version 1)\n"
    "  (fs (read \"/data/**\") (write \"/data/out/**\"))\n"
    "  (budgets (open-files 16) (disk-write 1M) (heap 64M) (stack 8M)\n"
    "           (lifetime (wall 10s) (cpu 5s))))\n";

// Writes to its standard output, through the monitor's write entry.
const char* const kProgram =
    "fn greet(name: string) -> string { return \"hello, \\(name)\"; }\n"
    "fn main() -> i32 {\n"
    "  println(greet(\"world\"));\n"
    "  return 0;\n"
    "}\n";

struct Scratch {
  std::string dir;
  Scratch() {
    char tmpl[] = "/tmp/kvc-confined-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Scratch() { run_child({"rm", "-rf", dir}); }
};

const char* triple_of(const std::string& target) {
  return target == "macos-x64" ? "x86_64-apple-macos11" : "arm64-apple-macos11";
}

// Assembles the text into an object; "" when clang accepts it, else its
// first complaint.
std::string assemble(const std::string& text, const std::string& target, const std::string& o) {
  const std::string s = o + ".s";
  if (!write_file(s, text)) return "cannot write " + s;
  std::string out;
  const int st = run_child_capture({"sh", "-c", "clang -target " + std::string(triple_of(target)) + " -c " + s +
                                              " -o " + o + " 2>&1"},
                                   out);
  return st == 0 ? "" : out.substr(0, out.find('\n'));
}

// Why this host cannot make Mach-O objects for the target, or "" when
// clang can.
std::string no_assembler(const std::string& target) {
  std::string out;
  if (run_child_capture({"sh", "-c", "command -v clang"}, out) != 0)
    return "clang is missing (scripts/deps.sh installs it)";
  Scratch tmp;
  if (!assemble("\t.text\n_probe:\n\tnop\n", target, tmp.dir + "/probe.o").empty())
    return std::string("clang cannot assemble for ") + triple_of(target);
  return "";
}

// The mutant's name, and the rule and a piece of the finding that refuses
// it.
struct Mutant {
  const char* name;
  const char* rule;
  const char* finding;
};

const Mutant kBoth[] = {
    {"data", "P3: ", "refers to __kivo_mon_open_read, the monitor's own"},
    {"monfn-out", "P2: ", ""},
    {"progfn-in", "P2: ", ", the program's, is in the monitor's section"},
    {"import", "P4: ", "__TEXT,__text refers to _getpid, the OS's, outside the monitor"},
    {"internal", "P3: ", "__TEXT,__text refers to __kivo_os_open_read, the monitor's own"},
    {"skip-init", "P2: ", "kivo_main does not call __kivo_mon_init"},
    {"unchecked", "P1: ", "__kivo_mon_read can call __kivo_os_write, the OS layer's, before deciding"},
    {"stub", "P1: ", "the table entry sys_write jumps to __kivo_os_write, not to __kivo_mon_write"},
    {"unlisted", "P3: ", "__TEXT,__text refers to sys_unlisted, the monitor's own"},
    {"svc", "P4: ", "a system call instruction in __TEXT,__text at "},
    {"address", "P3: ", "__TEXT,__text refers to __kivo_mon_init, the monitor's own"},
    {"state", "P3: ", "__TEXT,__text refers to G_MON_READY, the monitor's state, outside the monitor"},
    {"branch-around", "P2: ", "kivo_main can call main without __kivo_mon_init first"},
};
const Mutant kX64[] = {
    {"x64-bytes", "P4: ", "a system call instruction in __TEXT,__text at "},
    {"x64-unknown", "P4: ", "holds bytes that are not an instruction the validator knows (x86-64)"},
    {"x64-hidden", "P4: ", ", inside an instruction (x86-64)"},
};

// Faults the mutants do not make, appended to the text: the arm64 lines,
// the x86-64 lines, and the rule and a piece of the finding.
struct Appended {
  const char* name;
  const char* arm64;
  const char* x64;
  const char* rule;
  const char* finding;
};

const Appended kAppended[] = {
    // A second code section outside the monitor's is scanned too.
    {"system call in another code section",
     "\t.section __TEXT,__extra,regular,pure_instructions\nLsfi_extra:\n\tsvc #0x80\n\tret\n",
     "\t.section __TEXT,__extra,regular,pure_instructions\nLsfi_extra:\n\tsyscall\n\tretq\n", "P4: ",
     "a system call instruction in __TEXT,__extra at "},
    // A word the linker writes: a difference of two labels in different
    // sections plus a constant, which the linked program can hold as a
    // system call (arm64 svc; x86-64 0f 05 where the object has the bytes
    // 04 05, "add al, 5").
    {"a system call written by the linker, in code",
     "\t.section __TEXT,__sfi,regular,pure_instructions\n_sfi_x:\n\tret\n"
     "\t.text\n_sfi_y:\n\tbl Lsfi_w\n\tret\nLsfi_w:\n\t.long _sfi_y - _sfi_x + 0xd4000ff9\n",
     "\t.section __TEXT,__sfi,regular,pure_instructions\n_sfi_x:\n\tretq\n"
     "\t.text\n_sfi_y:\n\tretq\n\t.long _sfi_y - _sfi_x + 0x90900504\n",
     "P4: ", "__TEXT,__text at "},
    {"a system call written by the linker, in constant data",
     "\t.section __TEXT,__sfi,regular,pure_instructions\n_sfi_x:\n\tret\n"
     "\t.section __TEXT,__const\n\t.p2align 2\n\t.long _sfi_x - Lsfi_c + 0xd4000ff9\nLsfi_c:\n",
     "\t.section __TEXT,__sfi,regular,pure_instructions\n_sfi_x:\n\tretq\n"
     "\t.section __TEXT,__const\n_sfi_c:\n\t.long _sfi_c - _sfi_x + 0x90900504\n",
     "P4: ", "__TEXT,__const at 0 holds a relocated"},
    // Code past the last symbol's instructions counts as that symbol's,
    // whichever it is: no code outside the monitor touches its state.
    {"the monitor's state written from code after the last symbol",
     "\t.text\nLsfi_after:\n\tmov x9, #1\n\tadrp x8, G_MON_MODE@PAGE\n\tstr x9, [x8, G_MON_MODE@PAGEOFF]\n\tret\n",
     "\t.text\nLsfi_after:\n\tmovq $1, G_MON_MODE(%rip)\n\tretq\n", "P3: ",
     "refers to G_MON_MODE, the monitor's state, outside the monitor"},
};

TEST(ConfinedMacos, TheValidatorAcceptsTheBuildAndRefusesEachMutant) {
  Scratch tmp;
  ASSERT_TRUE(write_file(tmp.dir + "/p.kvs", kProfile));
  ASSERT_TRUE(write_file(tmp.dir + "/prog.kv", kProgram));
  for (const std::string target : {"macos-arm64", "macos-x64"}) {
    SCOPED_TRACE(target);
    const std::string why = no_assembler(target);
    if (!why.empty()) GTEST_SKIP() << why;
    Session s;
    const std::string out = tmp.dir + "/" + target + ".s";
    int status = -1;
    try {
      status = compile_main(s, {"kvc", tmp.dir + "/prog.kv", "--home", KVC_TEST_SHARE_DIR, "--target", target,
                                "--profile", tmp.dir + "/p.kvs", "-o", out});
    } catch (const Diagnostic& d) {
      FAIL() << d.code << ": " << d.message;
    }
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(s.link.sfi_on);
    const std::string text = read_file_or_empty(out);
    const std::string o = tmp.dir + "/" + target + ".o";
    ASSERT_EQ(assemble(text, target, o), "");
    EXPECT_EQ(sfi_check(s.link, o, target), "");

    std::vector<Mutant> mutants(std::begin(kBoth), std::end(kBoth));
    if (target == "macos-x64") mutants.insert(mutants.end(), std::begin(kX64), std::end(kX64));
    struct Faulty {
      std::string name, text;
      const char* rule;
      const char* finding;
    };
    std::vector<Faulty> faulty;
    for (const Mutant& m : mutants) faulty.push_back({m.name, sfi_mutate(text, target, m.name), m.rule, m.finding});
    for (const Appended& a : kAppended)
      faulty.push_back({a.name, text + (target == "macos-x64" ? a.x64 : a.arm64), a.rule, a.finding});
    int n = 0;
    for (const Faulty& f : faulty) {
      SCOPED_TRACE(f.name);
      ASSERT_FALSE(f.text.empty());
      ASSERT_NE(f.text, text);
      const std::string mo = tmp.dir + "/" + target + "-" + std::to_string(n++) + ".o";
      ASSERT_EQ(assemble(f.text, target, mo), "");
      const std::string finding = sfi_check(s.link, mo, target);
      EXPECT_EQ(finding.substr(0, 4), f.rule) << finding;
      EXPECT_NE(finding.find(f.finding), std::string::npos) << finding;
    }
    // The arm64 mutants of x86-64 code, and the reverse, are no mutants.
    EXPECT_EQ(sfi_mutate(text, target, target == "macos-x64" ? "no-such" : "x64-bytes"), "");
  }
}

// The stack-slot emitter's code of the monitor passes too.
TEST(ConfinedMacos, TheValidatorAcceptsTheUnoptimisedBuild) {
  Scratch tmp;
  ASSERT_TRUE(write_file(tmp.dir + "/p.kvs", kProfile));
  ASSERT_TRUE(write_file(tmp.dir + "/prog.kv", kProgram));
  for (const std::string target : {"macos-arm64", "macos-x64"}) {
    SCOPED_TRACE(target);
    const std::string why = no_assembler(target);
    if (!why.empty()) GTEST_SKIP() << why;
    Session s;
    const std::string out = tmp.dir + "/" + target + ".s";
    try {
      ASSERT_EQ(compile_main(s, {"kvc", tmp.dir + "/prog.kv", "-O0", "--home", KVC_TEST_SHARE_DIR, "--target",
                                 target, "--profile", tmp.dir + "/p.kvs", "-o", out}),
                0);
    } catch (const Diagnostic& d) {
      FAIL() << d.code << ": " << d.message;
    }
    const std::string o = tmp.dir + "/" + target + ".o";
    ASSERT_EQ(assemble(read_file_or_empty(out), target, o), "");
    EXPECT_EQ(sfi_check(s.link, o, target), "");
  }
}

// Valid programs that a confined build must take at both levels: code
// that ends in the generated helpers, a generic struct of an array of its
// parameter's size, a program that uses files.
struct Program {
  const char* name;
  const char* file;  // a program of the repository, or "" for the text
  const char* text;
};

const Program kPrograms[] = {
    {"matrix", "tests/cases/programs/matrix.kv", ""},
    {"graph", "tests/cases/programs/graph.kv", ""},
    {"generic cells", "",
     "struct M(N: i64) { cells: i64[N]; }\n"
     "fn make(N: i64;) -> M(N) {\n"
     "  var cells: i64[N];\n"
     "  for (let i: i64 in 0..N) { cells[i] = i + 1; }\n"
     "  return M { cells: cells };\n"
     "}\n"
     "fn total(N: i64; m: &M(N)) -> i64 {\n"
     "  var s: i64 = 0;\n"
     "  for (let i: i64 in 0..N) { s += m.cells[i]; }\n"
     "  return s;\n"
     "}\n"
     "fn main() -> i32 {\n"
     "  let a: M(3) = make();\n"
     "  println(\"\\(total(&a))\");\n"
     "  return 0;\n"
     "}\n"},
    {"files", "",
     "import fs from \"std/fs\";\n"
     "fn main() -> i32 {\n"
     "  if (let f = fs::create(\"/data/out/x.txt\")) { f.write(\"x\\n\"); }\n"
     "  return 0;\n"
     "}\n"},
};

TEST(ConfinedMacos, TheValidatorAcceptsValidPrograms) {
  Scratch tmp;
  ASSERT_TRUE(write_file(tmp.dir + "/p.kvs", kProfile));
  for (const std::string target : {"macos-arm64", "macos-x64"}) {
    const std::string why = no_assembler(target);
    if (!why.empty()) GTEST_SKIP() << why;
    for (const Program& p : kPrograms) {
      for (const std::string level : {"-O0", ""}) {
        SCOPED_TRACE(target + " " + p.name + " " + level);
        const std::string src = tmp.dir + "/prog.kv";
        ASSERT_TRUE(write_file(src, *p.file ? read_file_or_empty(std::string(KVC_TEST_SOURCE_DIR) + "/" + p.file)
                                            : std::string(p.text)));
        Session s;
        const std::string out = tmp.dir + "/" + target + ".s";
        try {
          std::vector<std::string> args = {"kvc", src, "--home", KVC_TEST_SHARE_DIR, "--target", target,
                                            "--profile", tmp.dir + "/p.kvs", "-o", out};
          if (!level.empty()) args.push_back(level);
          ASSERT_EQ(compile_main(s, args), 0);
        } catch (const Diagnostic& d) {
          FAIL() << d.code << ": " << d.message;
        }
        const std::string o = tmp.dir + "/" + target + ".o";
        ASSERT_EQ(assemble(read_file_or_empty(out), target, o), "");
        EXPECT_EQ(sfi_check(s.link, o, target), "");
      }
    }
  }
}

}  // namespace
}  // namespace kvc
