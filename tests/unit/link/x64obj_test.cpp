// The in-process x86-64 object writer against the system assembler: the
// same section bytes and relocations for texts that exercise short and
// long jumps (a lengthened jump pushing another out of reach), alignment
// after them, references across sections, data expressions and constants;
// and the texts it refuses, which then go to the assembler. The whole-
// program check (tests/link/object_writer.py) compares the executables of
// every test program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "link/x64obj.h"
#include "object_check.h"

namespace kvc {
namespace {

using object_check::run;

bool have_tools() {
  return std::system("command -v as >/dev/null 2>&1 && command -v objcopy >/dev/null 2>&1 && "
                     "command -v readelf >/dev/null 2>&1") == 0;
}

// What the linker reads of an object: each section's bytes and its
// relocations (offset, type, symbol + addend), without file offsets.
std::string contents(const std::string& o) {
  return object_check::section_bytes("objcopy", o) + object_check::relocations("readelf", o);
}

std::string nops(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "\tnop\n";
  return s;
}

std::string scratch(const char* name) { return object_check::scratch("x64obj", name); }

TEST(X64Object, SameSectionsAndRelocationsAsTheAssembler) {
  if (!have_tools()) GTEST_SKIP() << "no as, objcopy or readelf";
  // Each text starts as kvc's do: constants, then code.
  const std::string head = ".set SYS_WRITE, 1\n\t.text\n\t.p2align 4\n\t.globl rt_code_end\nrt_code_end:\n";
  std::string filler;  // 120 bytes of code: a short jump across it reaches, one more does not
  for (int i = 0; i < 40; i++) filler += "\tnop\n\tnop\n\tnop\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"jumps short, long, outside and pinned",
       head + "K_f:\n\tjz .Lb2\n\tjmp .Lb1\n" + filler + ".Lb1:\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n"
           ".Lb2:\n\tjmp K_f\n\tjnz rt_elsewhere\n\t{disp32} jmp .Lb1\n\tcall rt_overflow\n\tcall K_f\n\tret\n"},
      {"a lengthened jump pushes an earlier one out of reach",
       head + "K_g:\n\tjmp .Lc2\n" + filler.substr(0, filler.size() - 5 * 5) + "\tjmp .Lc3\n.Lc2:\n\tret\n" + filler +
           ".Lc3:\n\tret\n"},
      {"a jump across padding that an earlier jump's growth shrinks",
       head + "K_j:\n\tjmp .Le1\n" + nops(130) + ".Le1:\n\tjz .Le2\n" + nops(10) + "\t.p2align 6\n" + nops(71) +
           ".Le2:\n\tret\n"},
      {"alignment after jumps, in code and data",
       head + "K_h:\n\tjmp .Ld1\n\tnop\n\t.p2align 6\n.Ld1:\n\tjz .Ld1\n\tnop\n\t.p2align 4\n\tret\n"
              "\t.data\n\t.byte 1\n\t.p2align 3\nLd_data:\n\t.quad K_h, K_h + 16, Ld_data, rt_ext + 8, SYS_WRITE, -1\n"
              "\t.bss\n\t.p2align 4\n\t.space 24\n"},
      {"the map section's differences and strings",
       ".macro _MAPSECTION\n  .section .kivo_map, \"aw\", @progbits\n.endm\n/* a comment\n over lines */\n" + head +
           "K_i:\n\tret\n.Lln0:\n\tret\n\t.globl kivo_main\nkivo_main:\n\tret\n\t_MAPSECTION\n\t.p2align 3\n"
              "kivo_map:\n\t.ascii \"KIVOMAP1\"\n\t.long 2946579753, 3, 4\n\t.long K_i - rt_code_end, Lm0 - kivo_map\n"
              "\t.long .Lln0 - rt_code_end, 1048577, 0\nLm0:\t.asciz \"i\\n\\\\\"\n\t.quad La0 + 32 + 65536, kivo_main\n"
              "La0:\t.byte 0, 255, -1\n"},
  };
  for (const auto& c : cases) {
    std::string object, why;
    ASSERT_TRUE(x64_write_object(c.text, object, &why)) << c.what << ": refused " << why;
    const std::string s = scratch("a.s"), a = scratch("a.o"), b = scratch("b.o");
    std::ofstream(s) << c.text;
    std::ofstream(b, std::ios::binary) << object;
    ASSERT_EQ(std::system(("as " + s + " -o " + a).c_str()), 0) << c.what;
    EXPECT_EQ(contents(b), contents(a)) << c.what;
    // The linker takes it whole.
    EXPECT_NE(run("readelf -h " + b + " 2>&1").find("REL (Relocatable file)"), std::string::npos) << c.what;
    std::remove(s.c_str());
    std::remove(a.c_str());
    std::remove(b.c_str());
  }
}

TEST(X64Object, RefusesWhatItDoesNotKnow) {
  const std::string head = "\t.text\nK_f:\n";
  const struct {
    const char* text;
    const char* refused;
  } cases[] = {
      {"\t_AXCHG rdi, rsi, 8\n", "_AXCHG rdi, rsi, 8"},       // a macro line left unexpanded
      {"\t.weak K_f\n", ".weak K_f"},                          // a directive of its own
      {"\t.long K_f\n", ".long K_f"},                          // a 4-byte field of one name
      {"\t.quad a - b - c\n", ".quad a - b - c"},              // two names taken away
      {"\tfrobq %rax, %rax\n", "frobq %rax, %rax"},            // no such instruction
      {"K_f:\n\tret\n", "K_f:"},                                // a label defined twice
      {"\t.long rt_x - K_f\n", "(a reference it cannot resolve)"},  // across sections
  };
  for (const auto& c : cases) {
    std::string object, why;
    EXPECT_FALSE(x64_write_object(head + c.text, object, &why)) << c.text;
    EXPECT_EQ(why, c.refused) << c.text;
  }
  std::string object, why;
  EXPECT_FALSE(x64_write_object("\t.text\n.macro _X a\n\tret\n", object, &why));  // an open macro
}

}  // namespace
}  // namespace kvc
