// The isolation validator on small objects assembled from macro assembly
// with the installation's macro files in front, for linux-x64 and (the
// macros expanded by the assembler) linux-arm64; Mach-O objects come from
// clang. Each row states the finding, "" meaning accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/prelude.h"
#include "link/a64x.h"
#include "link/sfi.h"
#include "syntax/diag.h"
#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

// The shell's own lookup answers through its exit status, and the printed path is thrown away. The
// name is pasted into a shell command, so it has to be a plain word.
bool have(const std::string& tool) {
  std::string out;
  return run_child_capture({"sh", "-c", "command -v " + tool}, out) == 0;
}

// Only the first occurrence changes, and a text without it comes back as it was. A placeholder
// therefore has to stand once in a fixture, and a caller that must be sure of the edit has to
// compare the texts.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  const size_t p = s.find(from);
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

// The confined fixture; {E} (before the init call in kivo_main), {A} (after
// kivo_main's last instruction, with no symbol of its own), {K} (first
// in K_main), {W} (__kivo_mon_write's body), {M} (more monitor routines)
// and {D} (more data) are where rows insert lines.
const char* const kFixture =
    "\t.text\n"
    "kivo_main:\n\t_ENTER 0\n{E}\t_CALL __kivo_mon_init\n\t_LA rdi, G_PROG\n\t_CALL K_main\n\t_LEAVE\n{A}"
    "K_main:\n{K}\t_LI rdi, 1\n\t_CALL sys_write\n\t_RET\n"
    "\t.data\n\t.p2align 3\nG_MON_READY:\n\t.quad 0\nG_PROG:\n\t.quad 0\n{D}"
    "\t.section .text.kivo_mon,\"ax\"\n"
    "__kivo_mon_init:\n\t_RET\n"
    "__kivo_mon_write:\n{W}"
    "K_mon_check:\n\t_RET\n"
    "__kivo_os_write:\n\t_SYSCALL SYS_WRITE\n\t_RET\n"
    "__kivo_os_read:\n\t_SYSCALL SYS_READ\n\t_RET\n"
    "{M}"
    "sys_write:\n\t_JMP __kivo_mon_write\n";

// A routine in a section of its own whose movabs holds the bytes of a
// system call two bytes in.
const char* const kHid = "\t.section .text.hid,\"ax\"\nK_hid:\n\tmovabsq $0x050f, %rax\n\tret\n";

// The default body of __kivo_mon_write calls the check and then the system routine, inside a
// frame. That order is what rule P1 accepts; the row "undecided OS call" swaps the two calls and
// is refused.
const char* const kMonWrite = "\t_ENTER 0\n\t_CALL K_mon_check\n\t_CALL __kivo_os_write\n\t_LEAVE\n";

// The validator is told by name which labels are the monitor's, which are the program's and which
// data is the monitor's state, so a row that adds a routine often has to add its label here too.
// sys_read is listed although the fixture does not define it; the rows on stubs define it through
// {M}. Callers get a state of their own and may change it.
LinkState fixture_state() {
  LinkState st;
  st.sfi_on = true;
  st.sfi_mon_labels = {"__kivo_mon_init", "__kivo_mon_write", "K_mon_check"};
  st.sfi_prog_labels = {"kivo_main", "K_main"};
  st.sfi_main = "K_main";
  st.sfi_entries = {"sys_write", "sys_read"};
  st.sfi_stubs = {"sys_write", "sys_read"};
  st.sfi_mon_globals = {"G_MON_READY"};
  return st;
}

// One temporary directory holds a test's sources, objects and programs. Its destructor also runs
// when an ASSERT or FAIL returns early from the test, so the files go away on that path as well.
struct Scratch {
  std::string dir;
  Scratch() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/kvc-sfi-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Scratch() { run_child({"rm", "-rf", dir}); }
};

// Assembles the text behind the installation's macro files: the object's path.
std::string assemble(const Scratch& sc, const std::string& arch, const std::string& text, const std::string& name) {
  // Both paths come from the caller's name, so two calls with one name in the same directory
  // overwrite each other. The tests number their objects for that reason.
  const std::string home = KVC_TEST_SHARE_DIR;
  const std::string s = sc.dir + "/" + name + ".s", o = sc.dir + "/" + name + ".o";
  write_file(s, read_file_or_empty(home + "/kpl/" + arch + ".inc") +
                    read_file_or_empty(home + "/kpl/os_linux_" + arch + ".inc") + text);
  // The plain assembler serves x64 and the cross assembler any other arch string, so callers pass
  // just "x64" or "arm64".
  const std::string as = arch == "x64" ? "as" : "aarch64-linux-gnu-as";
  // A failed assembly is recorded but does not end the test, and the path is returned all the
  // same. A wrong finding after such a failure is a consequence of it, so look at the assembler's
  // error first.
  EXPECT_EQ(run_child({as, s, "-o", o}), 0) << s;
  return o;
}

// A row is a set of edits to the fixture and the exact finding expected from the validator. One
// row can run on both architectures because its lines are written in macros; where the offset or
// the instruction differs, there are two rows with the same title.
struct Row {
  const char* what;
  const char* archs;  // "x64", "arm64" or "both"
  // Pairs of a placeholder's letter and the lines to put there. Lines for the same letter add up
  // in order, except for W, where the last one given replaces the whole body.
  std::vector<std::pair<std::string, std::string>> edits;
  std::string want;   // "{O}" stands for the object's path
  // An optional hook that changes the row's own copy of the state before the check, for instance
  // to allow a C name or to declare a label that the row adds.
  void (*state)(LinkState&) = nullptr;
};

// Starts from the fixture and puts each collected text in its place. A placeholder without an edit
// is replaced by nothing, since a left-over "{K}" would reach the assembler as text.
std::string fill(const Row& r, const std::string& arch) {
  std::string t = kFixture;
  std::string e, k, w = kMonWrite, m, d, a;
  for (const auto& [where, lines] : r.edits) {
    std::string l = lines;
    if (where == "E") e += l;
    if (where == "K") k += l;
    // Assigned, not appended: added lines would follow the default body with its check, and a row
    // that wants an undecided call could not express it.
    if (where == "W") w = l;
    if (where == "M") m += l;
    if (where == "D") d += l;
    if (where == "A") a += l;
    if (where == "K64" && arch == "x64") k += l;
    if (where == "Ka" && arch == "arm64") k += l;
    if (where == "Wa" && arch == "arm64") w = l;
  }
  t = replace(t, "{E}", e);
  t = replace(t, "{K}", k);
  t = replace(t, "{W}", w);
  t = replace(t, "{M}", m);
  t = replace(t, "{D}", d);
  t = replace(t, "{A}", a);
  return t;
}

// Each row goes through the same steps: fill the fixture, assemble it for the architecture, build
// a fresh state, let the row's hook change it, and compare the one string that sfi_check returns.
// The rows sit beside near misses that must be accepted, so a rule that grows too strict fails
// here as well as one that grows too lax.
TEST(Sfi, ElfRules) {
  // A missing assembler fails the test and ends it, so that a machine without the tools cannot
  // report the rules as passed.
  for (const char* tool : {"as", "aarch64-linux-gnu-as"})
    if (!have(tool)) FAIL() << tool << " is missing (scripts/deps.sh installs it)";
  // With {E} and {A} empty, K_main starts at offset 23 on x64 and 36 on arm64, so code put in {K}
  // is reported from there. In "hidden syscall" the short jump takes 23 and 24, the movabs starts
  // at 25 and its immediate at 27, which is the address in the finding. In "pushed address" the
  // opcode is at 23 and its operand at 24. A change to the size of the entry, call, address or
  // leave macros moves these numbers.
  const std::vector<Row> rows = {
      {"the fixture", "both", {}, ""},
      {"syscall in K_main", "x64", {{"K", "\tsyscall\n"}}, "P4: a system call instruction in .text at 23, outside the monitor"},
      {"svc in K_main", "arm64", {{"K", "\tsvc #0\n"}}, "P4: a system call instruction in .text at 36, outside the monitor"},
      {"hidden syscall", "x64", {{"K", "\tjmp Lsfi_mid + 2\nLsfi_mid:\n\tmovabsq $0x050f, %rax\n"}},
       "P4: a branch in .text to 27, inside an instruction (x86-64)"},
      {"unknown byte", "x64", {{"K", "\t.byte 0x06\n"}},
       "P4: .text at 23 holds bytes that are not an instruction the validator knows (x86-64)"},
      {"OS call", "both", {{"K", "\t_CALL getpid\n"}}, "P4: .text refers to getpid, the OS's, outside the monitor"},
      {"allowed C call", "both", {{"K", "\t_CALL getpid\n"}}, "",
       [](LinkState& st) { st.sfi_c_names = {"_getpid"}; }},
      {"no init call", "both", {{"E", ""}}, "P2: kivo_main does not call __kivo_mon_init",
       nullptr},
      {"branch around init", "x64", {{"E", "\ttestq %rdi, %rdi\n\tjz Lsfi_around\n"}}, ""},
      {"indirect before init", "both", {{"E", "\t_CALLR rsi\n"}},
       "P2: kivo_main branches indirectly before __kivo_mon_init (its paths cannot be followed)"},
      {"os routine from the program", "both", {{"K", "\t_CALL __kivo_os_write\n"}},
       "P3: .text refers to __kivo_os_write, the monitor's own (only the table's entries, MON_ENTRIES and "
       "MON_FLOOR_ROUTINES, are called from outside it)"},
      {"state from K_main", "both", {{"K", "\t_LA rdi, G_MON_READY\n"}},
       "P3: .text refers to G_MON_READY, the monitor's state, outside the monitor"},
      // Only the monitor's code touches its state: not kivo_main, nor code
      // that the nearest symbol before it would count as kivo_main's.
      {"state from kivo_main", "both", {{"E", "\t_LA rdi, G_MON_READY\n"}},
       "P3: .text refers to G_MON_READY, the monitor's state, outside the monitor"},
      {"state written after kivo_main", "both", {{"A", "\t_LI rdi, 1\n\t_STG rdi, G_MON_READY\n\t_RET\n"}},
       "P3: .text refers to G_MON_READY, the monitor's state, outside the monitor"},
      {"state by its section's address", "x64", {{"K", "\tleaq .data(%rip), %rdi\n"}},
       "P3: .text refers to G_MON_READY, the monitor's state, outside the monitor"},
      {"state's address in the program's data", "both", {{"D", "Lsfi_p:\n\t.quad G_MON_READY\n"}},
       "P3: .data refers to G_MON_READY, the monitor's state, outside the monitor"},
      // main runs once, from kivo_main; the monitor starts once, from there.
      {"main called by the program", "both", {{"K", "\t_CALL K_main\n"}, {"D", "\t.globl K_main\n"}},
       "P2: .text refers to K_main (the program's main) outside kivo_main"},
      {"main's address formed", "both", {{"K", "\t_LA rdi, K_main\n"}, {"D", "\t.globl K_main\n"}},
       "P2: .text refers to K_main (the program's main) outside kivo_main"},
      {"the monitor started again", "both", {{"K", "\t_CALL __kivo_mon_init\n"}},
       "P3: .text refers to __kivo_mon_init, the monitor's own (only the table's entries, MON_ENTRIES and "
       "MON_FLOOR_ROUTINES, are called from outside it)"},
      {"indirect jump into the monitor", "both", {{"K", "\t_LA rsi, __kivo_mon_write\n\t_CALLR rsi\n"}},
       "P3: .text refers to __kivo_mon_write, the monitor's own (only the table's entries, MON_ENTRIES and "
       "MON_FLOOR_ROUTINES, are called from outside it)"},
      {"monitor word in data", "both", {{"D", "\t.quad __kivo_mon_write\n"}},
       "P3: .data refers to __kivo_mon_write, the monitor's own (only the table's entries, MON_ENTRIES and "
       "MON_FLOOR_ROUTINES, are called from outside it)"},
      {"past an entry", "x64", {{"K", "\tcall sys_write+5\n"}},
       "P3: .text at 24 refers into the monitor's section by its address"},
      {"past an entry", "arm64", {{"K", "\tbl sys_write+8\n"}},
       "P3: .text at 36 refers into the monitor's section by its address"},
      {"undecided OS call", "both", {{"W", "\t_ENTER 0\n\t_CALL __kivo_os_write\n\t_CALL K_mon_check\n\t_LEAVE\n"}},
       "P1: __kivo_mon_write can call __kivo_os_write, the OS layer's, before deciding (no check of the "
       "monitor's on that path)"},
      {"decision on one path only", "arm64",
       {{"W", "\tcmp x0, #0\n\tb.eq Lw1\n\tbl K_mon_check\nLw1:\n\tbl __kivo_os_write\n\tret\n"}},
       "P1: __kivo_mon_write can call __kivo_os_write, the OS layer's, before deciding (no check of the "
       "monitor's on that path)"},
      {"tail branch undecided", "both", {{"W", "\t_JMP __kivo_os_write\n"}},
       "P1: __kivo_mon_write can call __kivo_os_write, the OS layer's, before deciding (no check of the "
       "monitor's on that path)"},
      {"relocated jump into an instruction", "x64",
       {{"K", "\tjmp K_hid + 2\n"}, {"D", "\t.section .text.hid,\"ax\"\nK_hid:\n\tmovabsq $0x050f, %rax\n\tret\n"}},
       "P4: a branch in .text to K_hid+2, inside an instruction (x86-64)"},
      {"branch to main before init", "arm64", {{"E", "\tcbz x0, K_main\n"}},
       "P2: kivo_main can call main without __kivo_mon_init first"},
      {"floor pair", "both", {{"M", "K_mon_log:\n\t_CALL __kivo_os_write\n\t_RET\n"}}, "",
       [](LinkState& st) { st.sfi_mon_labels.push_back("K_mon_log"); }},
      {"not a floor pair", "both", {{"M", "K_mon_log:\n\t_CALL __kivo_os_read\n\t_RET\n"}},
       "P1: K_mon_log can call __kivo_os_read, the OS layer's, before deciding (no check of the monitor's on "
       "that path)",
       [](LinkState& st) { st.sfi_mon_labels.push_back("K_mon_log"); }},
      {"indirect after a decision on every path", "arm64",
       {{"W", "\tbl K_mon_check\n\tbr x1\n"}}, ""},
      {"indirect on a path", "arm64", {{"W", "\tcbz x0, Lw2\n\tbl K_mon_check\nLw2:\n\tbr x1\n"}},
       "P1: __kivo_mon_write, the monitor's, branches indirectly (its paths cannot be followed)"},
      {"program label in the monitor", "both", {{"M", "K_main2:\n\t_RET\n"}},
       "P2: K_main2, the program's, is in the monitor's section",
       [](LinkState& st) { st.sfi_prog_labels.push_back("K_main2"); }},
      // A table entry's stub jumps to its monitor routine and nowhere else.
      {"stub to the layer", "both", {{"M", "sys_read:\n\t_JMP __kivo_os_read\n"}},
       "P1: the table entry sys_read jumps to __kivo_os_read, not to __kivo_mon_read"},
      {"stub that is no jump", "both", {{"M", "sys_read:\n\t_RET\n"}},
       "P1: the table entry sys_read is not a jump to __kivo_mon_read"},
      {"monitor name outside", "both", {{"K", "\t_CALL __kivo_mon_x\n"}},
       "P2: __kivo_mon_x, the monitor's, is outside its section"},
      // Bytes that land in an executable segment are code, whatever the
      // section's flags say: arm64's linker keeps read-only data there, and
      // every linker puts a .text.* section among the code.
      {"svc word in read-only data", "arm64", {{"D", "\t.section .rodata\n\t.long 0xd4000001\n"}},
       "P4: a system call instruction in .rodata at 0, outside the monitor"},
      {"syscall bytes in read-only data", "x64", {{"D", "\t.section .rodata\n\t.byte 0x0f, 0x05\n"}}, ""},
      {"svc word in writable data", "arm64", {{"D", "\t.long 0xd4000001\n"}}, ""},
      {"system call in a text section marked data", "x64", {{"D", "\t.section .text.hid,\"a\"\n\t.byte 0x0f, 0x05\n"}},
       "P4: a system call instruction in .text.hid at 0, outside the monitor"},
      {"system call in a text section marked data", "arm64",
       {{"D", "\t.section .text.hid,\"aw\"\n\t.long 0xd4000001\n"}},
       "P4: a system call instruction in .text.hid at 0, outside the monitor"},
      // arm64 words are read wherever the linker can align them to 4.
      {"word at offset 1 of a byte-aligned section", "arm64",
       {{"D", "\t.section .rodata.b,\"a\"\n\t.byte 0\n\t.long 0xd4000001\n"}},
       "P4: a system call instruction in .rodata.b at 1, outside the monitor"},
      {"word at offset 1 of a code section", "arm64",
       {{"D", "\t.section .text.b,\"ax\"\n\t.byte 0\n\t.long 0xd4000001\n"}},
       "P4: a system call instruction in .text.b at 1, outside the monitor"},
      {"word at offset 1 of a 2-aligned section", "arm64",
       {{"D", "\t.section .rodata.b,\"a\"\n\t.p2align 1\n\t.byte 0\n\t.long 0xd4000001\n"}}, ""},
      {"word at offset 2 of a 2-aligned section", "arm64",
       {{"D", "\t.section .rodata.b,\"a\"\n\t.p2align 1\n\t.byte 0, 0\n\t.long 0xd4000001\n"}},
       "P4: a system call instruction in .rodata.b at 2, outside the monitor"},
      {"word at offset 2 of a 4-aligned section", "arm64",
       {{"D", "\t.section .rodata.b,\"a\"\n\t.p2align 2\n\t.byte 0, 0\n\t.long 0xd4000001\n"}}, ""},
      // x86-64: every code address the object states is an instruction
      // start; bytes of a system call inside an instruction that nothing
      // names are harmless.
      {"system call bytes inside an unnamed instruction", "x64", {{"K", "\tmovabsq $0x050f, %rax\n"}}, ""},
      {"address of an instruction's middle", "x64",
       {{"K", "\tleaq Lsfi_mid+2(%rip), %rax\n\tjmp *%rax\nLsfi_mid:\n\tmovabsq $0x050f, %rax\n"}},
       "P4: an address in .text at 23 names 34, inside an instruction (x86-64)"},
      {"address of another section's instruction middle", "x64", {{"K", "\tleaq K_hid+2(%rip), %rax\n"}, {"D", kHid}},
       "P4: .text at 26 states the address K_hid+2, inside an instruction (x86-64)"},
      {"jump table entry", "x64", {{"D", std::string("\t.section .rodata\n\t.quad K_hid+2\n") + kHid}},
       "P4: .rodata at 0 states the address K_hid+2, inside an instruction (x86-64)"},
      {"jump table entry relative to itself", "x64", {{"D", std::string("\t.section .rodata\n\t.long K_hid+2-.\n") + kHid}},
       "P4: .rodata at 0 states the address K_hid+2, inside an instruction (x86-64)"},
      {"jump table entry of a local label", "x64",
       {{"K", "\tjmp *%rax\nLsfi_mid:\n\tmovabsq $0x050f, %rax\n"}, {"D", "\t.section .rodata\n\t.quad Lsfi_mid+2\n"}},
       "P4: .rodata at 0 states the address K_main+4, inside an instruction (x86-64)"},
      {"jump table entries on instruction starts", "x64",
       {{"D", std::string("\t.section .rodata\n\t.quad K_hid, K_hid+10\n\t.long K_hid-.\n") + kHid}}, ""},
      {"pushed address", "x64", {{"K", "\tpushq $K_hid+2\n\tret\n"}, {"D", kHid}},
       "P4: .text at 24 states the address K_hid+2, inside an instruction (x86-64)"},
      // ... and returns only through its own call frame.
      {"computed address returned to", "x64",
       {{"K", "\tleaq K_hid(%rip), %rax\n\taddq $2, %rax\n\tpushq %rax\n\tret\n"}, {"D", kHid}},
       "P4: a return in .text at 35 without a call frame of its own (x86-64)"},
      {"pushed address jumped on", "x64", {{"K", "\tpushq %rax\n\tjmp K_hid\n"}, {"D", kHid}},
       "P4: a jump in .text at 24 leaves its function without its own call frame (x86-64)"},
      {"pushed address jumped on through a register", "x64", {{"K", "\tpushq %rax\n\tjmp *%rcx\n"}},
       "P4: a jump in .text at 24 leaves its function without its own call frame (x86-64)"},
      {"return address overwritten", "x64", {{"K", "\tmovq %rax, (%rsp)\n\tret\n"}},
       "P4: a store in .text at 23 overwrites its return address (x86-64)"},
      {"return address overwritten through an index", "x64", {{"K", "\txorl %ecx, %ecx\n\tmovq %rax, (%rsp,%rcx,1)\n\tret\n"}},
       "P4: a store in .text at 25 through the stack pointer and an index can overwrite its return address (x86-64)"},
      {"return address overwritten through the frame", "x64", {{"K", "\t_ENTER 0\n\tmovq %rax, 8(%rbp)\n\t_LEAVE\n"}},
       "P4: a store in .text at 27 overwrites its return address (x86-64)"},
      {"return address popped", "x64", {{"K", "\tpopq %rcx\n\tpushq %rax\n\tret\n"}},
       "P4: an instruction in .text at 23 pops its return address (x86-64)"},
      {"stack pointer from elsewhere", "x64", {{"K", "\tmovq %rax, %rsp\n\tret\n"}},
       "P4: a return in .text at 26 without a call frame of its own (x86-64)"},
      {"frame pointer from elsewhere", "x64", {{"K", "\t_ENTER 0\n\tmovq %rax, %rbp\n\t_LEAVE\n"}},
       "P4: a return in .text at 31 without a call frame of its own (x86-64)"},
      {"a frame kept through a C call, a push and a drop", "x64",
       {{"K", "\t_ENTER 3\n\t_CCALL getpid\n\t_PUSH rdi\n\t_PUSH rsi\n\t_POP rsi\n\t_DROP 1\n\tcmpq $0, %rdi\n\tje Lk1\n"
              "\t_LEAVE\nLk1:\n\tpushq %rbx\n\tpushq %r12\n\tsubq $32, %rsp\n\tleaq -16(%rbp), %rsp\n\tpopq %r12\n"
              "\tpopq %rbx\n\tpopq %rbp\n\tret\n"}},
       "", [](LinkState& st) { st.sfi_c_names = {"_getpid"}; }},
  };
  Scratch sc;
  // Numbers the objects across rows and architectures, because some rows share a title and the
  // title could not serve as a file name.
  int n = 0;
  for (const Row& r : rows)
    for (const std::string arch : {"x64", "arm64"}) {
      // A row marked for one architecture is skipped for the other; "both" runs twice, with one
      // expected string for the two.
      if (std::string(r.archs) != "both" && r.archs != arch) continue;
      Row row = r;
      // Lsfi_around after the init call in the branch-around row.
      std::string text = fill(row, arch);
      // The label has to stand behind the init call, where the fixture has no placeholder, so the
      // two lines after that call are found and put back with Lsfi_around in front. The jump from
      // {E} then reaches K_main's call without passing the monitor's start.
      if (std::string(r.what) == "branch around init")
        text = replace(text, "\t_LA rdi, G_PROG\n\t_CALL K_main", "Lsfi_around:\n\t_LA rdi, G_PROG\n\t_CALL K_main");
      // {E} can only add lines in front of the init call. To take the call away, its line is cut
      // out of the finished text.
      if (std::string(r.what) == "no init call") text = replace(text, "\t_CALL __kivo_mon_init\n", "");
      const std::string o = assemble(sc, arch, text, "t" + std::to_string(n++));
      // Built anew for each object, since a row's hook changes it; a label or C name allowed for
      // one row must not carry over to the next.
      LinkState st = fixture_state();
      if (r.state) r.state(st);
      // A copy, because the branch-around row carries an empty string in the table and gets its
      // real finding just below. Reading the table alone would suggest that the row is accepted.
      std::string want = r.want;
      if (std::string(r.what) == "branch around init")
        want = "P2: kivo_main can call main without __kivo_mon_init first";
      // The whole string is compared, so a row also fixes which finding is reported when an object
      // breaks more than one rule, and at which offset.
      EXPECT_EQ(sfi_check(st, o, "linux-" + arch), want) << r.what << " (" << arch << ")";
    }
}

}  // namespace
}  // namespace kvc

namespace kvc {
namespace {

// The installation's runtime core in a confined program's .text, beside
// the operating-system layer as a confined build places it: every routine
// that the installed layer defines stands in the monitor's section, the
// table's entries jumping to monitor routines that decide first. Every
// instruction of the core decodes, and it reaches the layer only through
// the names of the monitor's table.
TEST(Sfi, RuntimeCorePasses) {
  // The test builds a program around the real runtime core. It reads the names that the installed
  // layer exports, writes a trivial routine for each, gives the table's entries among them a
  // monitor routine that checks first, and joins all this with the core. The object must then pass
  // for both architectures.
  const std::string home = KVC_TEST_SHARE_DIR;
  const std::string core = read_file_or_empty(home + "/rt/core.s");
  const std::string layer_text = read_file_or_empty(home + "/rt/sys_linux.s");
  // Reading an absent file gives an empty string, and an empty core would pass for want of
  // anything to refuse. The test stops here instead.
  ASSERT_FALSE(core.empty());
  ASSERT_FALSE(layer_text.empty());
  LinkState st = fixture_state();
  // The fixture's two entries give way to the real tables, so the core is judged by the same list
  // of names that a confined build uses.
  st.sfi_entries.clear();
  for (auto e : kMonEntries) st.sfi_entries.emplace_back(e);
  for (auto e : kMonFloorRoutines) st.sfi_entries.emplace_back(e);
  std::string layer = "\n    .text\n", monitor;
  std::vector<std::string> defined;
  // Every .globl line names a routine. The directive with its leading tab is seven characters, so
  // the name is sought from at + 7 and runs to the next blank, tab or newline. Searching on from
  // at + 1 finds the next directive without meeting this one again.
  for (size_t at = layer_text.find("\t.globl"); at != std::string::npos; at = layer_text.find("\t.globl", at + 1)) {
    const size_t from = layer_text.find_first_not_of(" \t", at + 7), to = layer_text.find_first_of(" \t\n", from);
    const std::string name = layer_text.substr(from, to - from);
    // A name may be declared more than once in the layer's text. A second label of the same name
    // would be an assembler error, so only the first one is kept.
    bool seen = false;
    for (const std::string& d : defined) seen = seen || d == name;
    if (seen) continue;
    defined.push_back(name);
    // The body is a bare return: the test is about who refers to the layer, so the routines need a
    // label and an end but no system call.
    layer += name + ":\n    _RET\n";
  }
  for (auto e : kMonEntries) {
    bool is = false;
    for (const std::string& d : defined) is = is || d == e;
    // An entry that the layer does not define gets no monitor routine, as nothing in the layer
    // would jump to it and there would be no system routine behind it to call.
    if (!is) continue;
    // Dropping the four characters of "sys_" gives the common stem: sys_write becomes write, from
    // which come __kivo_mon_write and __kivo_os_write.
    const std::string rest(e.substr(4));
    monitor += "__kivo_mon_" + rest + ":\n\t_ENTER 0\n\t_CALL K_mon_check\n\t_CALL __kivo_os_" + rest + "\n\t_LEAVE\n";
    st.sfi_mon_labels.push_back("__kivo_mon_" + rest);
  }
  // The core follows K_main directly, so it lands in the program's .text and is held to the
  // program's rules. The monitor's section comes last and holds the start routine, the check and
  // the generated routines. The wrapper code is all macros, which lets one text serve both
  // architectures.
  const std::string text = "\t.text\nkivo_main:\n\t_ENTER 0\n\t_CALL __kivo_mon_init\n"
                           "\t_CALL K_main\n\t_LEAVE\nK_main:\n\t_LI rdi, 1\n\t_CALL sys_write\n\t_RET\n" +
                           core + "\t.data\n\t.p2align 3\nG_MON_READY:\n\t.quad 0\n" +
                           mon_surgery("rt/sys_linux.s", layer, mon_section("linux")) +
                           "\t.section .text.kivo_mon,\"ax\"\n__kivo_mon_init:\n\t_RET\nK_mon_check:\n\t_RET\n" + monitor;
  Scratch sc;
  for (const std::string arch : {"x64", "arm64"}) {
    const std::string o = assemble(sc, arch, text, "core" + arch);
    ObjFile obj;
    // sfi_read returns an empty string on success. The object is read here on its own just to
    // learn the size of .text; the check below is given the path again.
    ASSERT_EQ(sfi_read(o, "linux-" + arch, obj), "");
    uint64_t text_size = 0;
    for (const ObjSection& s : obj.sects)
      if (s.name == ".text") text_size = s.size;
    // Acceptance means little if the core was assembled to nothing, so the section must have a
    // size that the few instructions of kivo_main and K_main could not reach. Without a .text
    // section the size stays 0 and this fails.
    EXPECT_GT(text_size, 20000u) << arch;
    EXPECT_EQ(sfi_check(st, o, "linux-" + arch), "") << arch;
  }
}

}  // namespace
}  // namespace kvc

namespace kvc {
namespace {

// Only {E} and {K} are open here. The text uses real arm64 instructions because clang_object puts
// no macro files in front. kivo_main is five instructions of four bytes, so K_main starts at 20,
// the offset that the findings name.
const char* const kMachoFixture =
    "\t.text\n"
    "kivo_main:\n\tstp x29, x30, [sp, #-16]!\n{E}\tbl __kivo_mon_init\n\tbl K_main\n\tldp x29, x30, [sp], #16\n\tret\n"
    "K_main:\n{K}\tmov x0, #1\n\tbl sys_write\n\tret\n"
    "\t.section __TEXT,__kivo_mon,regular,pure_instructions\n"
    "__kivo_mon_init:\n\tret\n"
    "__kivo_mon_write:\n\tstp x29, x30, [sp, #-16]!\n\tbl K_mon_check\n\tbl __kivo_os_write\n"
    "\tldp x29, x30, [sp], #16\n\tret\n"
    "K_mon_check:\n\tret\n"
    "__kivo_os_write:\n\tsvc #0x80\n\tret\n"
    "sys_write:\n\tb __kivo_mon_write\n";

// The triple chooses both the object format and the instruction set. As with the ELF helper, a
// failure is recorded and the path still returned, and the name has to be unique within the
// directory.
std::string clang_object(const Scratch& sc, const std::string& triple, const std::string& text, const std::string& name) {
  const std::string s = sc.dir + "/" + name + ".s", o = sc.dir + "/" + name + ".o";
  write_file(s, text);
  EXPECT_EQ(run_child({"clang", "--target=" + triple, "-c", s, "-o", o}), 0) << s;
  return o;
}

// Reads n bytes as a little-endian number, from the highest byte down: for the bytes 34 12 and n =
// 2 it holds 0x12 first and then 0x1234. A byte past the end counts as 0, so a short buffer gives
// a smaller number and no read outside the string.
uint64_t le_at(const std::string& b, uint64_t off, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--)
    v = v * 256 + (off + static_cast<uint64_t>(i) < b.size() ? static_cast<unsigned char>(b[off + static_cast<uint64_t>(i)]) : 0);
  return v;
}

// The lengths at which to cut a good object so that each of its parts ends
// inside the cut, right at it or right after it: the boundaries of the
// header, of each load command and section header (Mach-O) or each entry
// of the section-header table (ELF), of each section's contents, and the
// start, first entry and end of each relocation, symbol and string table;
// one byte either side of each, and every 61st length besides.
std::vector<size_t> cut_lengths(const std::string& b, bool elf) {
  // Fixed offsets in the first 64 bytes, which take in the whole 64-bit ELF header as well as the
  // 32 bytes of the Mach-O one. They are used for both formats.
  std::vector<uint64_t> at = {0, 4, 8, 16, 18, 20, 24, 32, 40, 48, 58, 60, 62, 64};
  // The loop includes i = count, so the end of the table is a boundary too: offset 100 with two
  // entries of 64 bytes gives 100, 164 and 228.
  auto entries = [&](uint64_t off, uint64_t entry, uint64_t count) {
    for (uint64_t i = 0; i <= count; i++) at.push_back(off + entry * i);
  };
  // For long tables the inner boundaries are left out, which keeps the number of cuts, and so of
  // validator runs, small. With a count of 1 the last two values are equal; the duplicate is
  // removed at the end.
  auto table = [&](uint64_t off, uint64_t entry, uint64_t count) {
    at.insert(at.end(), {off, off + entry, off + entry * count});
  };
  if (elf) {
    // In a 64-bit ELF header the section-header table's offset is the eight bytes at 0x28 and its
    // number of entries the two bytes at 0x3c. Each entry is 64 bytes long.
    const uint64_t shoff = le_at(b, 0x28, 8), shnum = le_at(b, 0x3c, 2);
    entries(shoff, 64, shnum);
    for (uint64_t i = 0; i < shnum; i++) {
      // Within a section header the type is at 4, the offset in the file at 24 and the size at 32.
      const uint64_t e = shoff + 64 * i, type = le_at(b, e + 4, 4), off = le_at(b, e + 24, 8),
                     size = le_at(b, e + 32, 8);
      // Type 8 (SHT_NOBITS, such as .bss) takes up no bytes in the file, so its offset marks no
      // content to cut. Symbol tables (2) and relocations with addends (4) have entries of 24
      // bytes; the other sections are taken as one piece of their full size.
      if (type != 8) table(off, type == 2 || type == 4 ? 24 : size, 1);
    }
  } else {
    // The load commands begin right after the 32-byte Mach-O header, whose word at 16 says how
    // many there are. The loop is bounded by that count and by the end of the file.
    uint64_t c = 32;
    for (uint64_t n = le_at(b, 16, 4); n > 0 && c < b.size(); n--) {
      const uint64_t cmd = le_at(b, c, 4), size = le_at(b, c + 4, 4);
      at.insert(at.end(), {c, c + 8, c + size});
      // Command 0x19 is LC_SEGMENT_64. Its section count is at 64, and the section headers follow
      // the 72 bytes of the command itself, 80 bytes each.
      if (cmd == 0x19) {
        const uint64_t ns = le_at(b, c + 64, 4);
        entries(c + 72, 80, ns);
        for (uint64_t j = 0; j < ns; j++) {
          const uint64_t e = c + 72 + 80 * j;
          // A section header holds the size at 40 and the file offset at 48. The relocations'
          // offset and count are at 56 and 60, with eight bytes to a relocation.
          table(le_at(b, e + 48, 4), le_at(b, e + 40, 8), 1);
          table(le_at(b, e + 56, 4), 8, le_at(b, e + 60, 4));
        }
      } else if (cmd == 2) {
        // Command 2 is LC_SYMTAB: the offset and count of the 16-byte symbols, then the offset and
        // size of the string table, which has no fixed entry and is treated as one of single
        // bytes.
        table(le_at(b, c + 8, 4), 16, le_at(b, c + 12, 4));
        table(le_at(b, c + 16, 4), 1, le_at(b, c + 20, 4));
      }
      // Each command states its own length, so commands of other kinds are stepped over without
      // being understood.
      c += size;
    }
  }
  std::vector<size_t> cuts;
  // For x = 0 the unsigned x - 1 wraps to the largest value, and the test against the size drops
  // it. The full size is dropped too: that is the uncut object, which would be accepted and fail
  // the caller's expectation.
  for (uint64_t x : at)
    for (uint64_t y : {x - 1, x, x + 1})
      if (y < b.size()) cuts.push_back(static_cast<size_t>(y));
  for (size_t y = 0; y < b.size(); y += 61) cuts.push_back(y);
  // unique removes only neighbours that are equal, so the list has to be sorted first. Each length
  // is then tried once.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

// Three groups follow one another: rows on the arm64 fixture, objects of the wrong kind for their
// target, and good objects cut short. The later groups reuse an object that the first one made.
TEST(Sfi, MachORules) {
  if (!have("clang")) FAIL() << "clang is missing (scripts/deps.sh installs it)";
  Scratch sc;
  struct MRow { const char* what; std::string e, k, extra; std::string want; };
  // The common end of the findings about a monitor name used from outside; the rows put the symbol
  // in front of it.
  const std::string own = ", the monitor's own (only the table's entries, MON_ENTRIES and MON_FLOOR_ROUTINES, are "
                          "called from outside it)";
  // The fixture has to stay the first row. Its object is named m0.o, and the checks further down
  // take that file as their good Mach-O object.
  const std::vector<MRow> rows = {
      {"the fixture", "", "", "", ""},
      {"svc in K_main", "", "\tsvc #0x80\n", "", "P4: a system call instruction in __TEXT,__text at 20, outside the monitor"},
      {"page address of the init routine", "\tadrp x0, __kivo_mon_init@PAGE\n", "", "",
       "P3: __TEXT,__text refers to __kivo_mon_init" + own},
      {"undefined monitor name", "", "\tbl __kivo_mon_x\n", "", "P2: __kivo_mon_x, the monitor's, is outside its section"},
      {"past an entry", "", "\tbl sys_write+8\n", "", "P3: __TEXT,__text at 20 refers into the monitor's section by its address"},
      {"debugging relocations are not read", "", "", "\t.section __DWARF,__debug_info,regular,debug\n\t.quad __kivo_os_write\n", ""},
  };
  int n = 0;
  for (const MRow& r : rows) {
    std::string text = replace(replace(kMachoFixture, "{E}", r.e), "{K}", r.k) + r.extra;
    LinkState st = fixture_state();
    const std::string o = clang_object(sc, "arm64-apple-macos11", text, "m" + std::to_string(n++));
    EXPECT_EQ(sfi_check(st, o, "macos-arm64"), r.want) << r.what;
  }
  LinkState st = fixture_state();
  // No monitor section comes first, whatever else is wrong.
  const std::string nomon = clang_object(sc, "arm64-apple-macos11", "\t.text\nK_main:\n\tsvc #0x80\n\tbl __kivo_mon_x\n", "nomon");
  // The object also has a system call in the program and an undefined monitor name, each a finding
  // of its own in other rows. The one about the section must win, since without it there is no
  // monitor to measure the rest against.
  EXPECT_EQ(sfi_check(st, nomon, "macos-arm64"), "P2: the object has no monitor section (__TEXT,__kivo_mon)");
  // Not Mach-O: 31 bytes, a 32-bit magic, an ELF object; a Mach-O object for a Linux target.
  write_file(sc.dir + "/short.o", std::string(31, '\xcf'));
  // One byte less than the 32-byte header, so the file has to be refused by its length before any
  // field of the header is relied on.
  EXPECT_EQ(sfi_check(st, sc.dir + "/short.o", "macos-arm64"), sc.dir + "/short.o is not a 64-bit Mach-O object");
  // Stored little-endian, these four bytes are 0xfeedface, the 32-bit magic. The zeros bring the
  // file to 64 bytes, so it is long enough for a header and has to be refused for its magic.
  write_file(sc.dir + "/m32.o", std::string("\xce\xfa\xed\xfe", 4) + std::string(60, '\0'));
  EXPECT_EQ(sfi_check(st, sc.dir + "/m32.o", "macos-arm64"), sc.dir + "/m32.o is not a 64-bit Mach-O object");
  // A tiny ELF object with no monitor section is enough, because the format is judged before the
  // rules are.
  const std::string elf = assemble(sc, "x64", "\t.text\nf:\n\tret\n", "elf");
  EXPECT_EQ(sfi_check(st, elf, "macos-x64"), elf + " is not a 64-bit Mach-O object");
  const std::string macho = sc.dir + "/m0.o";
  EXPECT_EQ(sfi_check(st, macho, "linux-arm64"), macho + " is not a 64-bit ELF object");
  // The format is right here and the processor is not, so the finding adds the expected
  // architecture. The ELF object for linux-arm64 below is the same case.
  EXPECT_EQ(sfi_check(st, macho, "macos-x64"), macho + " is not a 64-bit Mach-O object for x64");
  EXPECT_EQ(sfi_check(st, elf, "linux-arm64"), elf + " is not a 64-bit ELF object for arm64");
  // An x86-64 Mach-O object is swept.
  const std::string x = clang_object(sc, "x86_64-apple-macos11",
                                     ".section __TEXT,__kivo_mon,regular,pure_instructions\n__kivo_mon_init:\n\tret\n"
                                     "\t.text\nkivo_main:\n\tsyscall\n\tret\n", "x");
  // This object has no K_main and never calls the init routine, yet the system call is what gets
  // reported. kivo_main opens its section, hence offset 0.
  EXPECT_EQ(sfi_check(st, x, "macos-x64"), "P4: a system call instruction in __TEXT,__text at 0, outside the monitor");
  // A good object cut short anywhere that matters is refused, and none is
  // read past its end.
  for (const std::string& good : {macho, assemble(sc, "arm64", replace(replace(replace(replace(replace(replace(kFixture, "{E}", ""), "{K}", ""), "{W}", kMonWrite), "{D}", ""), "{A}", ""), "{M}", ""), "good")}) {
    const std::string bytes = read_file_or_empty(good);
    const std::string target = good == macho ? "macos-arm64" : "linux-arm64";
    // The uncut object has to be accepted first; if it were refused for some other reason, the
    // refusals of its cuts would show nothing.
    EXPECT_EQ(sfi_check(st, good, target), "");
    // Any finding will do for a cut object, since the reason depends on where the cut falls. The
    // length goes into the file name and the message, so a failure names the object to look at.
    for (size_t len : cut_lengths(bytes, good != macho)) {
      const std::string cut = sc.dir + "/cut" + std::to_string(len) + ".o";
      write_file(cut, bytes.substr(0, len));
      EXPECT_NE(sfi_check(st, cut, target), "") << target << " cut at " << len;
    }
  }
}

// The arm64 fixture's x86-64 twin for Mach-O.
const char* const kMachoX64Fixture =
    "\t.text\n"
    "kivo_main:\n\tpushq %rbp\n\tmovq %rsp, %rbp\n\tcallq __kivo_mon_init\n\tcallq K_main\n\tpopq %rbp\n\tretq\n"
    "K_main:\n{K}\tmovl $1, %edi\n\tcallq sys_write\n\tretq\n"
    "\t.section __TEXT,__kivo_mon,regular,pure_instructions\n"
    "__kivo_mon_init:\n\tretq\n"
    "__kivo_mon_write:\n\tpushq %rbp\n\tmovq %rsp, %rbp\n\tcallq K_mon_check\n\tcallq __kivo_os_write\n"
    "\tpopq %rbp\n\tretq\n"
    "K_mon_check:\n\tretq\n"
    "__kivo_os_write:\n\tsyscall\n\tretq\n"
    "sys_write:\n\tjmp __kivo_mon_write\n";

// Mach-O: every section of __TEXT is code, whatever its flags; arm64 words
// are read at every offset the linker can align to 4; x86-64 code
// addresses that the object states are instruction starts, and returns go
// through their own call frames.
TEST(Sfi, MachOExecutableBytes) {
  if (!have("clang")) FAIL() << "clang is missing (scripts/deps.sh installs it)";
  // The flag chooses fixture, triple and target together. There is no field for {E}, as these rows
  // change just the program's K_main and what follows the fixture.
  struct XRow { const char* what; bool x64; std::string k, extra, want; };
  // K_hid + 2 is the immediate of the movabs, whose first two bytes in memory are 0f 05, a system
  // call. It has a section of its own so that references to it go through a symbol.
  const std::string hid = "\t.section __TEXT,__hid,regular,pure_instructions\nK_hid:\n\tmovabsq $0x050f, %rax\n\tretq\n";
  // On x86-64 kivo_main takes 1 + 3 + 5 + 5 + 1 + 1 = 16 bytes, so {K} starts at 16. The lea there
  // has its operand at 19, and a return behind a one-byte push is at 17. In the row with a place
  // inside a frame, push and pop take 16 and 17, the move 18 to 22 and the call 23 to 27, which
  // puts the return at 28.
  const std::vector<XRow> rows = {
      {"svc word in __TEXT,__const", false, "", "\t.section __TEXT,__const\n\t.long 0xd4001001\n",
       "P4: a system call instruction in __TEXT,__const at 0, outside the monitor"},
      {"svc word at offset 1 of a byte-aligned code section", false, "",
       "\t.section __TEXT,__text2,regular,pure_instructions\n\t.byte 0\n\t.long 0xd4001001\n",
       "P4: a system call instruction in __TEXT,__text2 at 1, outside the monitor"},
      {"svc words in __DATA,__const and at offset 1 of a 2-aligned code section", false, "",
       "\t.section __DATA,__const\n\t.long 0xd4001001\n"
       "\t.section __TEXT,__text2,regular,pure_instructions\n\t.p2align 1\n\t.byte 0\n\t.long 0xd4001001\n",
       ""},
      {"the x86-64 fixture with syscall bytes in __DATA,__const", true, "",
       "\t.section __DATA,__const\n\t.byte 0x0f, 0x05\n", ""},
      {"syscall bytes in __TEXT,__const", true, "", "\t.section __TEXT,__const\n\t.byte 0x0f, 0x05\n",
       "P4: a system call instruction in __TEXT,__const at 0, outside the monitor"},
      {"data word naming an instruction's middle", true, "", hid + "\t.data\n\t.quad K_hid+2\n",
       "P4: __DATA,__data at 0 states the address K_hid+2, inside an instruction (x86-64)"},
      {"operand naming an instruction's middle", true, "\tleaq K_hid+2(%rip), %rax\n", hid,
       "P4: __TEXT,__text at 19 states the address K_hid+2, inside an instruction (x86-64)"},
      {"return to a pushed address", true, "\tpushq %rax\n\tretq\n", "",
       "P4: a return in __TEXT,__text at 17 without a call frame of its own (x86-64)"},
      // K_main pushes a word and pops it before it returns: a place inside
      // the push is no entry that returns with its own frame.
      {"address of a place inside a function's frame", true, "\tpushq %rax\nLmid:\n\tpopq %rax\n",
       "\t.data\n\t.quad Lmid\n", "P4: a return in __TEXT,__text at 28 without a call frame of its own (x86-64)"},
      {"offset of that place (a trap map's difference), an instruction start that nothing calls", true,
       "\tpushq %rax\nLmid:\n\tpopq %rax\n", "\t.data\n\t.long Lmid - kivo_main\n", ""},
      {"offset naming an instruction's middle", true, "", hid + "\t.data\n\t.long K_hid+2 - kivo_main\n",
       "P4: __DATA,__data at 0 states the address K_hid+2, inside an instruction (x86-64)"},
  };
  Scratch sc;
  int n = 0;
  for (const XRow& r : rows) {
    // The arm64 text loses its {E} first; the x86-64 text has none. An unfilled placeholder would
    // stop clang.
    const std::string text = replace(r.x64 ? kMachoX64Fixture : replace(kMachoFixture, "{E}", ""), "{K}", r.k) + r.extra;
    const std::string o = clang_object(sc, r.x64 ? "x86_64-apple-macos11" : "arm64-apple-macos11", text, "x" + std::to_string(n++));
    EXPECT_EQ(sfi_check(fixture_state(), o, r.x64 ? "macos-x64" : "macos-arm64"), r.want) << r.what;
  }
}

}  // namespace
}  // namespace kvc

namespace kvc {
namespace {

// Through link_program: a refused build prints E1014, links nothing and
// keeps its assembly; the fixture itself links.
TEST(Sfi, LinkProgramValidates) {
  // The whole path from assembly text to program is used here, where the tests above call the
  // validator on an object. The first link must be refused and leave no program; the second must
  // succeed, and its program headers are then read to see that .rodata is not executable.
  const std::string home = KVC_TEST_SHARE_DIR;
  const std::string prelude = read_file_or_empty(home + "/kpl/x64.inc") + read_file_or_empty(home + "/kpl/os_linux_x64.inc");
  // The fixture with the default monitor routine and nothing inserted, for x64 only.
  const std::string good = replace(replace(replace(replace(replace(replace(kFixture, "{E}", ""), "{K}", ""), "{W}", kMonWrite), "{D}", ""), "{A}", ""), "{M}", "");
  Scratch sc;
  DiagState diag;
  diag.message_format = "short";
  LinkState st = fixture_state();
  std::string mutant;
  LinkContext c{diag, st, mutant};
  const std::string out = sc.dir + "/prog";
  // The messages go to standard error, so they are captured around the call. The text is used
  // again at the end, to find the directory that the refusal kept.
  testing::internal::CaptureStderr();
  // K_main then begins with the system call at offset 23, the same finding as in the table of ELF
  // rules. The search string includes the colon, so it matches the label and not the call to it.
  EXPECT_EQ(link_program(c, prelude + replace(good, "K_main:\n", "K_main:\n\tsyscall\n"), out, "linux-x64", "prog", false), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.substr(0, err.find('\n') + 1),
            "error[E1014]: the validator refused this build (guides/SANDBOX.md, the boundary): P4: a system call "
            "instruction in .text at 23, outside the monitor; the compiler made code the monitor cannot vouch for: "
            "please report it\n");
  EXPECT_NE(err.find("  (the assembly is in "), std::string::npos);
  EXPECT_FALSE(file_exists(out));
  // The validator reads x86-64 read-only data as data: the confined link
  // keeps it out of the executable segment, even with a linker whose own
  // default puts it there.
  const std::string ld = sc.dir + "/ld";
  // The wrapper puts its option in front of the arguments it is given, so it acts like a changed
  // default: an option that the link itself passes comes later on the command line.
  write_file(ld, "#!/bin/sh\nexec ld -z noseparate-code \"$@\"\n");
  run_child({"chmod", "+x", ld});
  // The variable is set around this one link and removed right after it, because the environment
  // belongs to the whole test process and other tests link too.
  setenv("LD", ld.c_str(), 1);
  testing::internal::CaptureStderr();
  // The two bytes in .rodata are those of a system call. Accepting them is right only as long as
  // the section is not mapped executable, which the rest of the test establishes.
  EXPECT_EQ(link_program(c, prelude + good + "\t.section .rodata\n\t.byte 0x0f, 0x05\n", out, "linux-x64", "prog", false), 0);
  testing::internal::GetCapturedStderr();
  unsetenv("LD");
  EXPECT_TRUE(file_exists(out));
  std::string headers;
  ASSERT_EQ(run_child_capture({"readelf", "-lW", out}, headers), 0);
  std::vector<std::string> flags;
  size_t p = headers.find("Program Headers:");
  // Starts at the end of the heading line and goes on while the next line is indented by two
  // blanks, so the empty line after the table ends it.
  for (size_t nl = headers.find('\n', p); nl != std::string::npos && headers.compare(nl + 1, 2, "  ") == 0;
       nl = headers.find('\n', nl + 1)) {
    const std::string line = headers.substr(nl + 1, headers.find('\n', nl + 1) - nl - 1);
    // The flags are the three characters in front of the last number, with a blank between: in "R
    // E 0x1000" the flags start four characters before "0x". Lines without a number in hex, such
    // as the column titles and the interpreter's note, are skipped, so the index in the vector is
    // the segment's number.
    if (line.find("0x") != std::string::npos) flags.push_back(line.substr(line.rfind("0x") - 4, 3));
  }
  // The search begins behind the mapping's heading, so it finds the line that lists the sections
  // of a segment.
  p = headers.find(".rodata", headers.find("Section to Segment mapping:"));
  ASSERT_NE(p, std::string::npos) << headers;
  const size_t line = headers.rfind('\n', p) + 1;
  // Such a line begins with the segment's number. stoul skips the blanks before it and stops at
  // the first character after it.
  const size_t segment = std::stoul(headers.substr(line, p - line));
  ASSERT_LT(segment, flags.size()) << headers;
  EXPECT_EQ(flags[segment].find('E'), std::string::npos) << headers;
  // The refused build's scratch directory stays for the user; the test removes it.
  const size_t at = err.find("  (the assembly is in ");
  // The marker is 22 characters long, so the path starts at + 22 and ends at the closing
  // parenthesis. Cutting at the last slash gives the directory, which holds the assembly file.
  if (at != std::string::npos) {
    const std::string s = err.substr(at + 22, err.find(')', at) - at - 22);
    run_child({"rm", "-rf", s.substr(0, s.rfind('/'))});
  }
}

// The installation carries the sandbox guide with the sections that the
// validator's refusal and the profile's messages point to.
TEST(Sfi, SandboxGuideIsInstalled) {
  // Each heading is searched with its newlines on both sides, so it has to be a whole line of
  // exactly that text and level. A renamed heading fails here, before a message points a user to
  // nothing.
  const std::string guide = read_file_or_empty(std::string(KVC_TEST_SHARE_DIR) + "/guides/SANDBOX.md");
  for (const char* heading : {"\n## The boundary\n", "\n### The validator\n", "\n## C code\n"})
    EXPECT_NE(guide.find(heading), std::string::npos) << heading;
}

// Takes two digits and skips one separator at each step: "eb fe " gives the two bytes eb and fe.
// The digits have to be valid hex, since stoi throws otherwise.
std::string hex(const std::string& h) {
  std::string b;
  for (size_t i = 0; i + 1 < h.size(); i += 3) b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return b;
}

// The decoder is tested without an object: first the length, kind and displacement of single
// instructions, then the registers they write, and last the sweep over a small section built by
// hand.
TEST(Sfi, X64Decoder) {
  // A length of 0 means that the bytes are refused; kind and disp are then placeholders and are
  // not compared.
  struct D { const char* bytes; int len; int kind; int64_t disp; };
  // The long row has sixteen prefixes and one opcode, 17 bytes, where x86-64 allows an instruction
  // 15 at most. Displacements are signed and count from the end of the instruction: "eb fe" gives
  // -2, a jump to itself, and 00 01 00 00 gives 256.
  const D rows[] = {
      {"90 ", 1, kSfiXkPlain, 0},
      {"06 ", 0, 0, 0},
      {"66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90 ", 0, 0, 0},
      {"48 8b 44 24 08 ", 5, kSfiXkPlain, 0},             // mov 8(%rsp), %rax
      {"48 b8 0f 05 00 00 00 00 00 00 ", 10, kSfiXkPlain, 0},  // movabs
      {"e8 10 00 00 00 ", 5, kSfiXkCall, 16},
      {"eb fe ", 2, kSfiXkJmp, -2},
      {"0f 84 00 01 00 00 ", 6, kSfiXkJcc, 256},
      {"0f 05 ", 2, kSfiXkSys, 0},
      {"0f 0b ", 2, kSfiXkPlain, 0},                      // ud2
      {"66 0f 38 00 c1 ", 5, kSfiXkPlain, 0},             // pshufb
      {"66 0f 3a 0f c1 08 ", 6, kSfiXkPlain, 0},          // palignr
      {"c5 f8 77 ", 3, kSfiXkPlain, 0},                   // vzeroupper
      {"c4 e2 79 18 c0 ", 5, kSfiXkPlain, 0},             // VEX map 2
      {"c4 e3 79 04 c0 01 ", 6, kSfiXkPlain, 0},          // VEX map 3 with an immediate
      {"ff d0 ", 2, kSfiXkInd, 0},                        // call *%rax
      {"c3 ", 1, kSfiXkRet, 0},
      {"e8 10 00 ", 0, 0, 0},                             // cut off by the limit
  };
  for (const D& d : rows) {
    const std::string b = hex(d.bytes);
    X64Insn in;
    const int n = sfi_x64_insn(b, 0, b.size(), in);
    EXPECT_EQ(n, d.len) << d.bytes;
    // After a refusal the fields of the instruction describe nothing, so they are looked at only
    // when a length came back.
    if (n != 0) {
      EXPECT_EQ(in.kind, d.kind) << d.bytes;
      EXPECT_EQ(in.disp, d.disp) << d.bytes;
    }
  }
  // The general registers an instruction writes (bit n: register n; rax 0,
  // rsp 4, rbp 5), which the frame check reads for changes of the stack
  // and frame pointers.
  struct W { const char* bytes; uint32_t writes; };
  // Bit 4 is worth 16 and stands for the stack pointer, so its rows list the many ways to write
  // it, whole or in part. Their opposites matter as much: a compare writes nothing, a store
  // through %rsp writes memory, and %xmm4 shares the number 4 without being a general register. In
  // the setne row the 40 prefix makes the register %spl; without it the same bits name %ah.
  const W writes[] = {
      {"48 89 c4 ", 1u << 4},             // mov %rax, %rsp
      {"48 89 e0 ", 1u << 0},             // mov %rsp, %rax
      {"48 39 e0 ", 0},                   // cmp %rsp, %rax
      {"48 94 ", 1u << 0 | 1u << 4},      // xchg %rax, %rsp
      {"66 48 0f 7e c4 ", 1u << 4},       // movq %xmm0, %rsp
      {"0f 28 e0 ", 0},                   // movaps %xmm0, %xmm4
      {"66 48 0f 3a 16 c4 00 ", 1u << 4}, // pextrq $0, %xmm0, %rsp
      {"c4 e1 f9 7e c4 ", 1u << 4},       // vmovq %xmm0, %rsp
      {"c4 e2 d8 f3 c8 ", 1u << 4},       // blsr %rax, %rsp (VEX's extra register)
      {"48 01 e0 ", 1u << 0},             // add %rsp, %rax
      {"48 01 c4 ", 1u << 4},             // add %rax, %rsp
      {"5d ", 1u << 5},                   // pop %rbp
      {"bc 01 00 00 00 ", 1u << 4},       // mov $1, %esp
      {"48 8d 68 08 ", 1u << 5},          // lea 8(%rax), %rbp
      {"40 0f 95 c4 ", 1u << 4},          // setne %spl
      {"48 0f 45 e0 ", 1u << 4},          // cmovne %rax, %rsp
      {"48 89 04 24 ", 0},                // mov %rax, (%rsp): memory
      {"48 0f af e0 ", 1u << 4},          // imul %rax, %rsp
      {"48 0f cc ", 1u << 4},             // bswap %rsp
  };
  for (const W& w : writes) {
    const std::string b = hex(w.bytes);
    X64Insn in;
    // The whole string has to decode as one instruction, because the register question is asked
    // about the result of that decoding.
    ASSERT_EQ(sfi_x64_insn(b, 0, b.size(), in), static_cast<int>(b.size())) << w.bytes;
    EXPECT_EQ(sfi_x64_writes(b, 0, in), w.writes) << w.bytes;
  }
  // The sweep: a jump to the section's very end is accepted; a lone 0x06
  // is refused with its offset.
  ObjFile obj;
  // Only the fields that the sweep needs are filled in. The section under test is number 1, with
  // number 0 left blank, as in ELF, where the first section header is a null entry.
  obj.elf = true;
  obj.isa = "x64";
  obj.sects.resize(2);
  obj.sects[1].name = ".text";
  obj.sects[1].code = true;
  obj.bytes = hex("eb 00 ");
  // The jump is two bytes long with displacement 0, so its target is 2, equal to the size: just
  // past the last instruction and still a boundary. The size stays 2 for the next bytes, where 90
  // decodes and 06 at offset 1 does not.
  obj.sects[1].size = 2;
  EXPECT_EQ(sfi_x64_scan(obj, 1), "");
  obj.bytes = hex("90 06 ");
  EXPECT_EQ(sfi_x64_scan(obj, 1), "P4: .text at 1 holds bytes that are not an instruction the validator knows (x86-64)");
}

}  // namespace
}  // namespace kvc

namespace kvc {
namespace {

// The fixture with the monitor routines the mutants name.
std::string mutant_fixture(const std::string& arch, bool expand) {
  // The added routines give the mutants something to name. __kivo_mon_read has a check and no
  // system call, so it passes as it stands and is refused once a call is put before the check.
  std::string t = replace(replace(replace(replace(replace(replace(kFixture, "{E}", ""), "{K}", ""), "{W}", kMonWrite), "{D}", ""), "{A}", ""),
                          "{M}",
                          "__kivo_mon_open_read:\n\t_RET\n__kivo_os_open_read:\n\t_RET\n"
                          "__kivo_mon_read:\n\t_CALL K_mon_check\n\t_RET\n");
  // The flag matters for arm64 alone; x64 text keeps its macros either way. Expanded arm64 text
  // shows plain instructions, which is the form in which the mutants find the init call.
  return arch == "arm64" && expand ? ax_expand(t) : t;
}

// The two routines that the mutants' fixture adds are declared as the monitor's, to go with the
// labels in its text.
LinkState mutant_state() {
  LinkState st = fixture_state();
  st.sfi_mon_labels.push_back("__kivo_mon_open_read");
  st.sfi_mon_labels.push_back("__kivo_mon_read");
  return st;
}

// A mutant is a named change to a good program that the validator has to refuse. The test makes
// each one, assembles it and compares the finding, so it covers both the edit and the rule it
// breaks.
TEST(Sfi, MutantsAreRefused) {
  const std::string own = ", the monitor's own (only the table's entries, MON_ENTRIES and MON_FLOOR_ROUTINES, are "
                          "called from outside it)";
  struct M { const char* name; const char* archs; std::string want; };
  const std::vector<M> rows = {
      {"data", "both", "P3: .data refers to __kivo_mon_open_read" + own},
      {"monfn-out", "both", "P2: the object has no monitor section (.text.kivo_mon)"},
      {"progfn-in", "both", "P2: K_main, the program's, is in the monitor's section"},
      {"import", "both", "P4: .text refers to _getpid, the OS's, outside the monitor"},
      {"internal", "both", "P3: .text refers to __kivo_os_open_read" + own},
      {"skip-init", "both", "P2: kivo_main does not call __kivo_mon_init"},
      {"unchecked", "both",
       "P1: __kivo_mon_read can call __kivo_os_write, the OS layer's, before deciding (no check of the monitor's on "
       "that path)"},
      {"unlisted", "both", "P3: .text refers to sys_unlisted" + own},
      {"stub", "x64", "P1: the table entry sys_write jumps to __kivo_os_write, not to __kivo_mon_write"},
      {"svc", "x64", "P4: a system call instruction in .text at 23, outside the monitor"},
      {"svc", "arm64", "P4: a system call instruction in .text at 36, outside the monitor"},
      {"address", "both", "P3: .text refers to __kivo_mon_init" + own},
      {"state", "both", "P3: .text refers to G_MON_READY, the monitor's state, outside the monitor"},
      {"branch-around", "both", "P2: kivo_main can call main without __kivo_mon_init first"},
      {"x64-bytes", "x64", "P4: a system call instruction in .text at 23, outside the monitor"},
      {"x64-unknown", "x64", "P4: .text at 23 holds bytes that are not an instruction the validator knows (x86-64)"},
      {"x64-hidden", "x64", "P4: a branch in .text to 27, inside an instruction (x86-64)"},
  };
  Scratch sc;
  int n = 0;
  for (const std::string arch : {"x64", "arm64"}) {
    const std::string base = mutant_fixture(arch, true);
    // The unchanged text has to pass, so that each refusal below can be put down to the mutant's
    // edit.
    EXPECT_EQ(sfi_check(mutant_state(), assemble(sc, arch, base, "base" + arch), "linux-" + arch), "") << arch;
    for (const M& m : rows) {
      if (std::string(m.archs) != "both" && m.archs != arch) continue;
      const std::string text = sfi_mutate(base, "linux-" + arch, m.name);
      // An empty result means that the name is not a mutant of this target, and an unchanged text
      // that the edit found nothing to act on. Both are ruled out here, as the comparison after
      // them would then judge the wrong program.
      ASSERT_NE(text, "") << m.name;
      ASSERT_NE(text, base) << m.name;
      EXPECT_EQ(sfi_check(mutant_state(), assemble(sc, arch, text, "mut" + std::to_string(n++)), "linux-" + arch), m.want)
          << m.name << " (" << arch << ")";
    }
  }
  // No mutant, or nothing to change: "" or the text itself.
  const std::string x = mutant_fixture("x64", false), a = mutant_fixture("arm64", true);
  // The x64 mutants do not exist for arm64, and names are matched by case, so "SVC" is as unknown
  // as a name made up.
  EXPECT_EQ(sfi_mutate(a, "linux-arm64", "x64-bytes"), "");
  EXPECT_EQ(sfi_mutate(x, "linux-x64", "SVC"), "");
  const std::string macros = mutant_fixture("arm64", false);  // KIVO_MACROS=1: the init call stays a macro line
  EXPECT_EQ(sfi_mutate(macros, "linux-arm64", "skip-init"), macros);
  EXPECT_EQ(sfi_mutate(macros, "linux-arm64", "branch-around"), macros);
  // The svc mutant goes in behind the K_main label. With the label renamed, the text comes back
  // unchanged, which differs from the empty string of an unknown mutant.
  const std::string no_main = replace(x, "\nK_main:\n", "\nK_other:\n");
  EXPECT_EQ(sfi_mutate(no_main, "linux-x64", "svc"), no_main);
  // The first occurrence is changed and the second left alone; a text without the pattern is
  // returned as it is.
  EXPECT_EQ(sfi_once("a b a b", "b", "c"), "a c a b");
  EXPECT_EQ(sfi_once("abc", "x", "y"), "abc");
  // macOS keeps its own section line and page references.
  EXPECT_EQ(sfi_mutate("x\n\t.section __TEXT,__kivo_mon,regular,pure_instructions\ny", "macos-arm64", "monfn-out"),
            "x\n\t.text\ny");
  EXPECT_EQ(sfi_mutate("\nK_main:\n", "macos-arm64", "address"), "\nK_main:\n\tadrp x0, __kivo_mon_init@PAGE\n");
}

// Through link_program: a mutant's refusal is E1014; one that is not the
// target's is E0007 and writes nothing.
TEST(Sfi, LinkProgramMutants) {
  // Here the mutant's name travels in the link context, so link_program makes the edit itself. The
  // input is the same good x64 program each time, and the outcome depends on the name and the
  // target.
  const std::string home = KVC_TEST_SHARE_DIR;
  const std::string prelude = read_file_or_empty(home + "/kpl/x64.inc") + read_file_or_empty(home + "/kpl/os_linux_x64.inc");
  Scratch sc;
  DiagState diag;
  diag.message_format = "short";
  LinkState st = mutant_state();
  const std::string head = "error[E1014]: the validator refused this build (guides/SANDBOX.md, the boundary): ";
  struct L { std::string mutant, target, first_line; };
  // The first three rows are refused by the validator and share the head of its message. The last
  // asks for an x64 mutant on an arm64 target and is turned down by name, which is why x64 text
  // can be passed with it.
  const std::vector<L> rows = {
      {"svc", "linux-x64", head + "P4: a system call instruction in .text at 23, outside the monitor"},
      {"state", "linux-x64", head + "P3: .text refers to G_MON_READY, the monitor's state, outside the monitor"},
      {"x64-hidden", "linux-x64", head + "P4: a branch in .text to 27, inside an instruction (x86-64)"},
      {"x64-bytes", "linux-arm64", "error[E0007]: --sfi-mutant x64-bytes: no such mutant, or nothing to change"},
  };
  for (const L& r : rows) {
    std::string mutant = r.mutant;
    LinkContext c{diag, st, mutant};
    const std::string out = sc.dir + "/prog";
    testing::internal::CaptureStderr();
    EXPECT_EQ(link_program(c, prelude + mutant_fixture("x64", false), out, r.target, "prog", false), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // A refusal by the validator ends with the same sentence for each finding, so it is added here
    // and not in the rows. The E0007 line is compared as the row states it.
    EXPECT_EQ(err.substr(0, err.find('\n')), r.first_line.rfind("error[E0007]", 0) == 0
                                                 ? r.first_line
                                                 : r.first_line + "; the compiler made code the monitor cannot vouch for: please report it");
    EXPECT_FALSE(file_exists(out));
    const size_t at = err.find("  (the assembly is in ");
    // Only a refusal that kept its assembly prints a path. Where one is printed, its directory
    // lies outside the test's own scratch directory and has to be removed separately.
    if (at != std::string::npos) {
      const std::string s = err.substr(at + 22, err.find(')', at) - at - 22);
      run_child({"rm", "-rf", s.substr(0, s.rfind('/'))});
    }
  }
}

}  // namespace
}  // namespace kvc
