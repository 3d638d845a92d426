// Tool runs and linking: the scratch directory, the PATH search, the
// errors of each step with their texts, and what stays on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/session.h"
#include "link/link.h"
#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Sets an environment variable for the enclosing scope and puts it back on destruction. `had`
// keeps an unset variable apart from an empty one, so an unset one is removed again instead of
// being left as "". Two of these on the same name unwind in reverse order, as the two for AS in
// ScratchAndFailures do.
struct Env {
  std::string name, old;
  bool had;
  Env(const char* n, const std::string& v) : name(n) {
    const char* o = getenv(n);
    had = o != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (had) old = o;
    setenv(n, v.c_str(), 1);
  }
  ~Env() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

struct Dir {
  std::string path;
  Dir() {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array, not a
    // string literal.
    char tmpl[] = "/tmp/kvc-link-XXXXXX";
    path = mkdtemp(tmpl);
  }
  // rm is looked up on PATH, so a test that narrows PATH must declare that Env after its Dir: the
  // Env is then destroyed first and PATH is whole again here.
  ~Dir() { run_child({"rm", "-rf", path}); }
  // An executable shell script.
  std::string tool(const std::string& name, const std::string& body) {
    std::string p = path + "/" + name;
    write_file(p, "#!/bin/sh\n" + body + "\n");
    chmod(p.c_str(), 0755);
    // The full path, so that the result can serve directly as the value of AS or LD.
    return p;
  }
};

// The result ends in exactly one slash, added to "/var/tmp" but not doubled for "/x/", and an
// empty TMPDIR counts as unset.
TEST(ScratchDir, Tmpdir) {
  {
    Env e("TMPDIR", "/var/tmp");
    EXPECT_EQ(scratch_dir(), "/var/tmp/");
  }
  {
    Env e("TMPDIR", "/x/");
    EXPECT_EQ(scratch_dir(), "/x/");
  }
  {
    Env e("TMPDIR", "");
    EXPECT_EQ(scratch_dir(), "/tmp/");
  }
}

TEST(RunTool, PathSearch) {
  Dir a, b;
  LinkState st;
  // Status 3 can come only from this script, and the appended log counts its runs.
  b.tool("kvtool", "echo b >> " + b.path + "/log; exit 3");
  {
    // a is still empty and "::" holds an empty piece, so the search must pass over both before it
    // reaches b.
    Env p("PATH", a.path + "::" + b.path);
    EXPECT_EQ(run_tool(st, {"kvtool"}), 3);
    EXPECT_EQ(read_file_or_empty(b.path + "/log"), "b\n");
  }
  // A tool that exits with 127 after it ran counts as not found, and the
  // search does not run another one.
  a.tool("kvtool", "echo a >> " + a.path + "/log; exit 127");
  {
    Env p("PATH", a.path + ":" + b.path);
    EXPECT_EQ(run_tool(st, {"kvtool"}), -1);
    EXPECT_EQ(read_file_or_empty(a.path + "/log"), "a\n");
    // Still the one line from the first block: b's tool was not started after a's gave 127.
    EXPECT_EQ(read_file_or_empty(b.path + "/log"), "b\n");
  }
  // A file that cannot be run is passed over; a name with "/" is run as it is.
  write_file(a.path + "/kvtool", "not a program");
  // a.tool made this file executable earlier, so the mode has to be taken away explicitly.
  chmod((a.path + "/kvtool").c_str(), 0644);
  {
    Env p("PATH", a.path + ":" + b.path);
    EXPECT_EQ(run_tool(st, {"kvtool"}), 3);
    // -1 although b, on PATH, has a runnable tool of that name: a path with a slash gets no
    // search.
    EXPECT_EQ(run_tool(st, {a.path + "/kvtool"}), -1);
    EXPECT_EQ(run_tool(st, {b.path + "/kvtool"}), 3);
    EXPECT_EQ(run_tool(st, {"kvnosuch"}), -1);
  }
  {
    // The empty PATH piece is the working directory.
    Env p("PATH", ":/nonexistent");
    // The working directory belongs to the whole process, so it is saved and restored; otherwise
    // later tests would start in a directory that ~Dir has removed.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(b.path.c_str()), 0);
    EXPECT_EQ(run_tool(st, {"kvtool"}), 3);
    ASSERT_EQ(chdir(old), 0);
  }
}

TEST(RunTool, VerboseAndStep) {
  Dir d;
  d.tool("kvok", "exit 0");
  d.tool("kvbad", "exit 2");
  Env p("PATH", d.path);
  DiagState diag;
  LinkState st;
  std::string mutant;
  LinkContext c{diag, st, mutant};
  st.verbose = true;
  CaptureStderr();
  // The echo joins the arguments with single blanks and does not quote them, so "a b" prints like
  // two arguments.
  EXPECT_EQ(step(c, {"kvok", "a b", "-o", "x"}), 0);
  EXPECT_EQ(step(c, {"kvbad"}), 1);
  // Off before the missing tool, so the expected text has its error but no echoed command.
  st.verbose = false;
  EXPECT_EQ(step(c, {"kvmissing", "x"}), 1);
  EXPECT_EQ(GetCapturedStderr(),
            "  kvok a b -o x\n"
            "  kvbad\n"
            "error[E0008]: kvbad failed (exit status 2)\n  = see: kvc explain E0008\n"
            "error[E0008]: cannot find kvmissing on PATH\n  = see: kvc explain E0008\n");
}

TEST(LinkProgram, CannotLinkHere) {
  DiagState diag;
  diag.message_format = "short";
  LinkState st;
  std::string mutant;
  LinkContext c{diag, st, mutant};
  for (const char* t : {"macos-arm64", "windows-x64", "kvos-arm64"}) {
    CaptureStderr();
    // The short format leaves out the "= see: kvc explain" line that the default format prints in
    // VerboseAndStep.
    EXPECT_EQ(link_program(c, "text", "hello", t, "hello", false), 1);
    EXPECT_EQ(GetCapturedStderr(), std::string("error[E0009]: kvc cannot link a ") + t +
                                       " program on " + host_target() +
                                       " yet: pass -o hello.s and link it on the target (see the README)\n");
  }
}

// The stages share one directory and must run in this order: the last count expects the scratch
// directory that the failed link left behind.
TEST(LinkProgram, ScratchAndFailures) {
  Dir d;
  DiagState diag;
  diag.message_format = "short";
  LinkState st;
  std::string mutant;
  LinkContext c{diag, st, mutant};
  std::string out = d.path + "/prog";
  {
    // The scratch file cannot be written.
    Env t("TMPDIR", d.path + "/none");
    CaptureStderr();
    EXPECT_EQ(link_program(c, "text", out, "linux-x64", "prog", false), 1);
    EXPECT_EQ(GetCapturedStderr(), "error[E0006]: cannot write " + d.path + "/none/kvc-prog.s\n");
  }
  // A failing assembler: the old output stays as it was, nothing is left
  // beside it, and the assembly stays in a private scratch directory whose
  // name cannot be foreseen.
  Env t("TMPDIR", d.path);
  write_file(out, "old");
  Env as("AS", d.tool("kvas", "exit 4"));
  CaptureStderr();
  EXPECT_EQ(link_program(c, "the text", out, "linux-x64", "prog", false), 1);
  std::string err = GetCapturedStderr();
  // Stops at "kvc-" because the rest of the directory's name differs from run to run.
  std::string head = "error[E0008]: " + d.path + "/kvas failed (exit status 4)\n  (the assembly is in " +
                     d.path + "/kvc-";
  ASSERT_EQ(err.substr(0, head.size()), head) << err;
  // 20 is the length of the searched text, so s starts at the path; the next line cuts the closing
  // ")" and the newline.
  std::string s = err.substr(err.find("(the assembly is in ") + 20);
  s.resize(s.size() - 2);
  EXPECT_EQ(s.substr(s.size() - 11), "/kvc-prog.s");
  EXPECT_EQ(read_file_or_empty(s), "the text");
  EXPECT_EQ(read_file_or_empty(out), "old");
  std::string beside;
  run_child_capture({"sh", "-c", "ls -A " + d.path + " | grep -c '^\\.kvc-'"}, beside);
  EXPECT_EQ(beside, "0\n");
  struct stat st_dir;
  // Cutting at the last slash gives the private directory itself, which only its owner may enter.
  ASSERT_EQ(stat(s.substr(0, s.rfind('/')).c_str(), &st_dir), 0);
  EXPECT_EQ(st_dir.st_mode & 0777, 0700u);

  // Assembler and linker that succeed: the scratch files go away.
  Env as2("AS", d.tool("kvas2", "shift 2; echo obj > \"$1\""));
  Env ld("LD", d.tool("kvld", "cat \"$1\" > \"$3\""));
  st.verbose = true;
  CaptureStderr();
  EXPECT_EQ(link_program(c, "t", out, "linux-x64", "prog", true), 0);
  err = GetCapturedStderr();
  EXPECT_EQ(read_file_or_empty(out), "obj\n");
  // Linked beside the output, then renamed over it.
  EXPECT_NE(err.find(" -o " + d.path + "/.kvc-"), std::string::npos) << err;
  // The verbose log would show the old output being deleted before the link.
  EXPECT_EQ(err.find("  rm -f " + out + "\n"), std::string::npos);
  EXPECT_NE(err.find("  " + d.path + "/kvas2 " + d.path + "/kvc-"), std::string::npos);
  std::string listing;
  run_child_capture({"sh", "-c", "ls -A " + d.path + " | grep '^kvc-' | wc -l"}, listing);
  EXPECT_EQ(listing, "1\n");  // only the directory kept by the failed link
}

TEST(LinkProgram, NoToolsAtAll) {
  Dir d;
  DiagState diag;
  diag.message_format = "short";
  LinkState st;
  std::string mutant;
  LinkContext c{diag, st, mutant};
  Env t("TMPDIR", d.path);
  Env p("PATH", d.path + "/empty");
  // Either variable would name a tool directly, as AS does in ScratchAndFailures, and bypass the
  // search under test.
  unsetenv("AS");
  unsetenv("LD");
  CaptureStderr();
  EXPECT_EQ(link_program(c, "t", d.path + "/prog", "linux-arm64", "prog", false), 1);
  std::string err = GetCapturedStderr();
  // An x64 host needs the cross tools' prefixed names; otherwise the plain names are expected.
  std::string want = host_target() == "linux-x64"
                         ? "error[E0008]: no assembler and linker for linux-arm64: looked for "
                           "aarch64-linux-gnu-as and aarch64-linux-gnu-ld, then clang, on PATH\n"
                         : "error[E0008]: no assembler and linker for linux-arm64: looked for as "
                           "and ld, then clang, on PATH\n";
  EXPECT_EQ(err.substr(0, want.size()), want);
  CaptureStderr();
  EXPECT_EQ(link_program(c, "t", d.path + "/prog", "none-arm64", "prog", false), 1);
  err = GetCapturedStderr();
  // 33 characters reach just past "aarch64", so the rest of the tool's name is left open.
  EXPECT_EQ(err.substr(0, 33), "error[E0008]: cannot find aarch64");
}

TEST(LinkProgram, NoSuchMutantLeavesNothing) {
  Dir d;
  DiagState diag;
  diag.message_format = "short";
  LinkState st;
  std::string mutant = "skip-guard";
  LinkContext c{diag, st, mutant};
  Env t("TMPDIR", d.path);
  CaptureStderr();
  EXPECT_EQ(link_program(c, "t", d.path + "/prog", "linux-x64", "prog", false), 1);
  EXPECT_EQ(GetCapturedStderr(), "error[E0007]: --sfi-mutant skip-guard: no such mutant, or nothing to change\n");
  std::string listing;
  run_child_capture({"sh", "-c", "ls -A " + d.path + " | wc -l"}, listing);
  // ls -A lists hidden names too, so neither a scratch directory nor a ".kvc-" file can go
  // unnoticed.
  EXPECT_EQ(listing, "0\n");
}

TEST(TargetParts, IsaOf) {
  EXPECT_EQ(isa_of("linux-arm64"), "arm64");
  EXPECT_EQ(isa_of("linux"), "");
  // The split is at the first dash, and without a dash there is no ISA part.
  EXPECT_EQ(isa_of("a-b-c"), "b-c");
}

}  // namespace
}  // namespace kvc
