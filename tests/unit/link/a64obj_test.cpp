// The in-process arm64 object writer against the system assembler: the
// same section bytes, relocations and symbols (the mapping symbols
// included) for texts that exercise branches resolved in place and by
// relocation, adrp and :lo12: references, data expressions and constants,
// alignment in code and data, the map section and the prelude's register
// aliases; and the texts it refuses, which then go to the assembler. The
// whole-program check (tests/link/object_writer.py --target linux-arm64)
// compares the executables of every test program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link/a64enc.h"
#include "link/a64obj.h"
#include "object_check.h"

namespace kvc {
namespace {

using object_check::run;

// The binutils of the target: the cross ones, or the host's own on arm64.
std::string tool(const char* name) {
  const std::string cross = std::string("aarch64-linux-gnu-") + name;
  if (std::system(("command -v " + cross + " >/dev/null 2>&1").c_str()) == 0) return cross;
  if (run("uname -m") == "aarch64\n") return name;
  return "";
}

bool have_tools() { return !tool("as").empty() && !tool("objcopy").empty() && !tool("readelf").empty(); }

// What the linker and a disassembler read of an object: each section's
// bytes and alignment, its relocations (offset, type, symbol + addend) and
// the symbols with their type and binding (mapping symbols included, the
// L... labels left out as kvc strips them from the assembler's objects),
// without file offsets or table order.
std::string contents(const std::string& o) {
  std::string all = object_check::section_bytes(tool("objcopy"), o);
  const std::string readelf = tool("readelf");
  std::map<std::string, std::string> names;  // section index -> name
  std::istringstream hdrs(run(readelf + " -S -W " + o));
  for (std::string line; std::getline(hdrs, line);) {
    const size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream w(line.substr(close + 1));
    std::string name, type, addr, off, size, es, rest;
    w >> name >> type >> addr >> off >> size >> es;
    std::getline(w, rest);
    const std::string ix = line.substr(open + 1, close - open - 1);
    names[std::to_string(std::atoi(ix.c_str()))] = name;
    // The sections' alignment (the flags come before it).
    if (name == ".text" || name == ".data" || name == ".bss" || name == ".kivo_map") {
      std::istringstream r(rest);
      std::string last, x;
      while (r >> x) last = x;
      all += name + " " + type + " align " + last + "\n";
    }
  }
  all += object_check::relocations(readelf, o);
  std::set<std::string> syms;
  std::istringstream st(run(readelf + " -s -W " + o));
  for (std::string line; std::getline(st, line);) {
    std::istringstream w(line);
    std::vector<std::string> f;
    for (std::string x; w >> x;) f.push_back(x);
    if (f.size() != 8 || f[0] == "Num:" || f[3] == "SECTION" || f[7][0] == 'L') continue;
    const std::string sec = names.count(f[6]) ? names[f[6]] : f[6];
    syms.insert(f[7] + " " + f[3] + " " + f[4] + " " + sec + " " + f[1]);
  }
  for (const std::string& s : syms) all += s + "\n";
  return all;
}

std::string scratch(const char* name) { return object_check::scratch("a64obj", name); }

bool have_encoder() {
  A64Insn in;
  return a64_encode("ret", in);
}

TEST(A64Object, SameSectionsRelocationsAndSymbolsAsTheAssembler) {
  if (!have_tools()) GTEST_SKIP() << "no aarch64 as, objcopy or readelf";
  if (!have_encoder()) GTEST_SKIP() << "the instruction encoder knows no instruction";
  // Each text starts as kvc's do: constants, then code.
  const std::string head = ".set SYS_WRITE, 64\n\t.text\n\t.p2align 4\n\t.globl rt_code_end\nrt_code_end:\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"branches to a local label in place, to a global or outside one by relocation",
       head + "K_f:\n\tcbz x0, Lb1\n\ttbnz x1, #63, Lb1\n\tb.lt Lb1\n\tb Lb1\n\tbl K_f\n\tbl K_g\n\tb K_g\n"
              "\tbl rt_out\n\tb rt_out\n\tcbnz w0, rt_out\n\ttbz w2, #5, rt_out\n\tb.eq rt_out\n"
              "\tadr x0, Lb1\n\tadr x1, rt_out\n\tldr x2, Lq\n\tldr x3, rt_out\n"
              "Lb1:\n\tret\n\t.globl K_g\n\t.type K_g, %function\nK_g:\n\tb.hs K_f\n\tcbz x4, K_g\n\tb Lb1\nLq:\t.quad 7\n"},
      {"adrp and :lo12: references, relocations even within the section",
       head + "K_h:\n\tadrp x16, Ld\n\tadd x0, x16, :lo12:Ld\n\tldr x1, [x16, :lo12:Ld]\n"
              "\tldr w1, [x16, :lo12:Ld]\n\tldrb w2, [x16, :lo12:rt_byte]\n\tstrh w2, [x16, :lo12:Ld]\n"
              "\tstr x1, [x16, :lo12:rt_glob]\n\tldr q0, [x16, :lo12:Ld]\n\tadrp x16, K_h\n"
              "\tadd x0, x16, :lo12:K_h\n\tadrp x16, rt_glob\n\tadd x0, x16, :lo12:rt_glob\n\tret\n"
              "\t.data\n\t.p2align 4\n\t.quad 0\nLd:\t.quad 0, 0\n"},
      {"data: addresses, differences, constants, places and strings",
       head + "K_i:\n\tret\n\t.globl kivo_main\nkivo_main:\n\tret\n\t.data\n\t.byte 1\n\t.p2align 3\n"
              "Ld_data:\n\t.quad K_i, K_i + 16, Ld_data, rt_ext + 8, SYS_WRITE, -1, kivo_main\n"
              "\t.long Le - Ld_data, kivo_main - K_i, 2946579753, -2\n\t.long rt_ext, K_i, rt_ext - .\n"
              "\t.byte Le - Ld_data, 255, -1\n\t.ascii \"a\\tb\\\"\\\\\\101\"\nLe:\t.asciz \"\"\n"},
      {"alignment in code after data of any size (at the section's end too), in data and in .bss",
       head + "K_j:\n\tret\n\t.byte 1\n\t.p2align 3\n\tret\n\t.p2align 5\n\tret\n\t.ascii \"xy\"\n"
              "\t.p2align 2\n\t.long 3\n\tnop\n\t.p2align 4\n\tret\n\t.byte 9\n\t.p2align 3\n\t.data\n\t.p2align 3\n\t.quad 1\n"
              "\t.zero 3\n\t.p2align 2\n\t.byte 2\n\t.bss\n\t.p2align 4\nLbss:\t.space 24\n\t.zero 8\n"},
      {"the map section, opened by its macro line and by its directive",
       ".macro _MAPSECTION\n  .section .kivo_map, \"aw\", %progbits\n.endm\n" + head +
           "K_k:\n\tret\nLln0:\n\tret\n\t_MAPSECTION\n\t.p2align 3\nkivo_map:\n\t.ascii \"KIVOMAP1\"\n"
           "\t.long 2946579753, 3\n\t.long K_k - rt_code_end, Lm0 - kivo_map, Lln0 - rt_code_end\n"
           "Lm0:\t.asciz \"k\\n\"\n\t.text\n\tret\n\t.section .kivo_map, \"aw\", %progbits\n\t.quad K_k\n"},
      {"the prelude: register aliases, macro blocks, comments, constants of constants; code aligned to "
       "its words without .p2align",
       "// kpl/arm64.inc\n.set KPL_ARCH_ARM64, 1\nrdi .req x0\nrsi .req x1\nr10 .req x9\nrbx .req x19\n"
       "rdi_w .req w0\nr15_w .req w23\nsp_w .req wsp\nx6_w .req w6\n.macro _ADD a, b\n  add \\a, \\a, \\b\n"
       ".endm\n/* a comment\n over lines */\n.set SYS_OPENAT, 56\n.set SYS_OPEN, SYS_OPENAT\n# a line comment\n"
       "\t.text\nK_l:\n\tmov rdi, rsi  // the first argument\n\tadd r10, rbx, #1\n\tmov rdi_w, r15_w\n"
       "\tadd x6_w, sp_w, #16\n\tmovz rdi, #56\n\tret\n"},
  };
  for (const auto& c : cases) {
    std::string object, why;
    ASSERT_TRUE(a64_write_object(c.text, object, &why)) << c.what << ": refused " << why;
    const std::string s = scratch("a.s"), a = scratch("a.o"), b = scratch("b.o");
    std::ofstream(s) << c.text;
    std::ofstream(b, std::ios::binary) << object;
    ASSERT_EQ(std::system((tool("as") + " " + s + " -o " + a).c_str()), 0) << c.what;
    EXPECT_EQ(contents(b), contents(a)) << c.what;
    // The linker takes it whole.
    EXPECT_NE(run(tool("readelf") + " -h " + b + " 2>&1").find("REL (Relocatable file)"), std::string::npos)
        << c.what;
    std::remove(s.c_str());
    std::remove(a.c_str());
    std::remove(b.c_str());
  }
}

TEST(A64Object, RefusesWhatItDoesNotKnow) {
  if (!have_encoder()) GTEST_SKIP() << "the instruction encoder knows no instruction";
  const std::string head = ".set SYS_WRITE, 64\n\t.text\nK_f:\n";
  const struct {
    std::string text;
    const char* refused;
  } cases[] = {
      {"\t_LA rdi, Ls0\n", "_LA rdi, Ls0"},                     // a macro line left unexpanded
      {"\t.weak K_f\n", ".weak K_f"},                           // a directive of its own
      {"\tfrob x0, x1\n", "frob x0, x1"},                       // no such instruction
      {"\tnop; nop\n", "nop; nop"},                             // two statements on a line
      {"rdi .req x1\n", "rdi .req x1"},                         // an alias bound elsewhere
      {"foo .req x0\n", "foo .req x0"},                         // an alias the encoder does not know
      {"K_f:\n\tret\n", "K_f:"},                                // a label defined twice
      {"\t.byte K_f\n", ".byte K_f"},                           // a byte of an address
      {"\t.quad a - b - c\n", ".quad a - b - c"},               // two names taken away
      {"\t.long rt_x - K_f\n", "(a difference it cannot resolve: rt_x)"},  // across sections
      {"\tb SYS_WRITE\n", "(a constant as an address: SYS_WRITE)"},
      // Out of the field's reach: tbz reaches 32 KiB less a word, b.cond 1 MiB less a word.
      {"\ttbz x0, #1, Lfar\n\t.space 32764\nLfar:\n\tret\n", "(a reference out of the field's reach: Lfar)"},
      {"\tb.ne Lfar\n\t.space 1048572\nLfar:\n\tret\n", "(a reference out of the field's reach: Lfar)"},
      {"Lback:\n\t.space 1048580\n\tcbz x0, Lback\n", "(a reference out of the field's reach: Lback)"},
  };
  for (const auto& c : cases) {
    std::string object, why;
    EXPECT_FALSE(a64_write_object(head + c.text, object, &why)) << c.text;
    EXPECT_EQ(why, c.refused) << c.text;
  }
  // The last word within reach is taken.
  std::string object, why;
  EXPECT_TRUE(a64_write_object(head + "\ttbz x0, #1, Lfar\n\t.space 32760\nLfar:\n\tret\n", object, &why)) << why;
  EXPECT_FALSE(a64_write_object("\t.text\n.macro _X a\n\tret\n", object, &why));  // an open macro
}

}  // namespace
}  // namespace kvc
