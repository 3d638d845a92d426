// The arm64 expansion of macro lines: the worked examples and the edges of
// each immediate range.
#include <gtest/gtest.h>

#include "link/a64x.h"

namespace kvc {
namespace {

// Instruction lines joined by ";", without tabs.
std::string ex(const std::string& line) {
  std::string out = ax_line(line), flat;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    EXPECT_EQ(out[pos], '\t');
    if (!flat.empty()) flat += "; ";
    flat += out.substr(pos + 1, nl - pos - 1);
    pos = nl + 1;
  }
  return flat;
}

TEST(AxLine, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"_ENTER 3", "stp x29, x30, [sp, #-16]!; mov x29, sp; sub sp, sp, #32"},
      {"_ENTER 0", "stp x29, x30, [sp, #-16]!; mov x29, sp"},
      {"_ENTER 510", "stp x29, x30, [sp, #-16]!; mov x29, sp; sub sp, sp, #4080"},
      {"_ENTER 511", ""},
      {"_LDL rdi, 0", "ldur rdi, [x29, #-8]"},
      {"_LDL rdi, 40", "movn x16, #327; ldr rdi, [x29, x16]"},
      {"_STL rsi, 1", "stur rsi, [x29, #-16]"},
      {"_LD rdi, rsi, 16", "ldr rdi, [rsi, #16]"},
      {"_LD rdi, rsi, 32760", "ldr rdi, [rsi, #32760]"},
      {"_LD rdi, rsi, 32768", "movz x16, #32768; ldr rdi, [rsi, x16]"},
      {"_LD rdi, rsi, 4", "ldur rdi, [rsi, #4]"},
      {"_LD rdi, rsi, -256", "ldur rdi, [rsi, #-256]"},
      {"_LD rdi, rsi, 256", "ldr rdi, [rsi, #256]"},
      {"_LD rdi, rsi, 257", "movz x16, #257; ldr rdi, [rsi, x16]"},
      {"_ST rdi, rsi, -8", "stur rdi, [rsi, #-8]"},
      {"_LI rdi, 65535", "movz rdi, #65535"},
      {"_LI rdi, 65536", "movz rdi, #0; movk rdi, #1, lsl #16; movk rdi, #0, lsl #32; movk rdi, #0, lsl #48"},
      {"_LI rdi, -65536", "movn rdi, #65535"},
      {"_LI rdi, -65537",
       "movz rdi, #65535; movk rdi, #65534, lsl #16; movk rdi, #65535, lsl #32; movk rdi, #65535, lsl #48"},
      {"_LI rdi, 9223372036854775807",
       "movz rdi, #65535; movk rdi, #65535, lsl #16; movk rdi, #65535, lsl #32; movk rdi, #32767, lsl #48"},
      {"_LI rdi, 9223372036854775808", ""},   // above the 64-bit range: left as it is
      {"_LI rdi, -9223372036854775807", ""},  // 20 characters: not an integer
      {"_BLTI rdi, -5, L3", "cmn rdi, #5; b.lt L3"},
      {"_BGEU rdi, rsi, L4", "cmp rdi, rsi; b.hs L4"},
      {"_BLEU rdi, rsi, L4", "cmp rdi, rsi; b.ls L4"},
      {"_BEQI r10, 4096, Lk2", "movz x16, #4096; cmp r10, x16; b.eq Lk2"},
      {"_BNEI rdi, 4095, L1", "cmp rdi, #4095; b.ne L1"},
      {"_BLTUI rdi, 5, L", ""},
      {"_BXX rdi, rsi, L", ""},
      {"_LDL2 rdi, rsi, 2", "ldp rsi, rdi, [x29, #-32]"},
      {"_LDL2 rdi, rsi, 62", "ldp rsi, rdi, [x29, #-512]"},
      {"_LDL2 rdi, rsi, 63", "movn x16, #511; ldr rdi, [x29, x16]; movn x16, #519; ldr rsi, [x29, x16]"},
      {"_STL2 rbx, r12, 0", "stp r12, rbx, [x29, #-16]"},
      {"_ADDI3 rdi, rsi, 4095", "add rdi, rsi, #4095"},
      {"_ADDI3 rdi, rsi, 4096", "movz x16, #4096; add rdi, rsi, x16"},
      {"_ADDI3 rdi, rsi, -4095", "sub rdi, rsi, #4095"},
      {"_SUBI3 rdi, rsi, -1", "add rdi, rsi, #1"},
      {"_SUBI3 rdi, rsi, 55296", "movn x16, #55295; add rdi, rsi, x16"},
      {"_ANDI3 rdi, rsi, 12", "and rdi, rsi, #12"},
      {"_ANDI3 rdi, rsi, 9223372036854775807", "and rdi, rsi, #9223372036854775807"},
      {"_ANDI3 rdi, rsi, 5", ""},
      {"_ANDI3 rdi, rsi, 0", ""},
      {"_ANDI3 rdi, rsi, -8", ""},
      {"_ZXB3 x6, r8", "and x6, r8, #255"},
      {"_ZXH3 rdi, rdi", "and rdi, rdi, #65535"},
      {"_ZXB3 rdi, 5", ""},
      {"_LDX rdi, rsi, rdx", "ldr rdi, [rsi, rdx, lsl #3]"},
      {"_STX rdi, rsi, rdx", "str rdi, [rsi, rdx, lsl #3]"},
      {"_MOV  rdi ,rsi", "mov rdi, rsi"},
      {"_MOV rdi, RSI", ""},
      {"_MOV rdi, 1x", ""},
      {"_BZ rdi, Lk7", "cbz rdi, Lk7"},
      {"_BNZ x6, Lk7", "cbnz x6, Lk7"},
      {"_BZ rdi, \"L\"", ""},
      {"_CALL rt_alloc", "bl rt_alloc"},
      {"_JMP rt_str_release", "b rt_str_release"},
      {"_JMP a(b)", ""},
      {"_PUSH rdi", "str rdi, [sp, #-16]!"},
      {"_LEAVE", "mov sp, x29; ldp x29, x30, [sp], #16; ret"},
      {"_RET", "ret"},
      {"_RET x", ""},
      {"_LEAVE x", ""},
      {"_LDP rdi, rsi, rdx, 8", ""},
      {"_ADD rdi, rsi", ""},
      {"_LI rdi,", ""},
      // Large operands are expanded as long as the offset arithmetic stays
      // in 64 bits; only lines where it would leave that range pass through.
      {"_LD rdi, rsi, 2199023255552",
       "movz x16, #0; movk x16, #0, lsl #16; movk x16, #512, lsl #32; movk x16, #0, lsl #48; "
       "ldr rdi, [rsi, x16]"},
      {"_ST rdi, rsi, -9223372036854775",
       "movz x16, #44041; movk x16, #23068, lsl #16; movk x16, #15204, lsl #32; "
       "movk x16, #65503, lsl #48; str rdi, [rsi, x16]"},
      {"_LDL rdi, 1099511627776",
       "movz x16, #65528; movk x16, #65535, lsl #16; movk x16, #63487, lsl #32; "
       "movk x16, #65535, lsl #48; ldr rdi, [x29, x16]"},
      {"_LDL rdi, 1152921504606846976", ""},
      {"_ENTER -2199023255552", "stp x29, x30, [sp, #-16]!; mov x29, sp"},
      {"_ENTER 1152921504606846976", ""},
      {"_LDL2 rdi, rsi, -1099511627776",
       "ldp rsi, rdi, [x29, #8796093022192]"},
      {"_SUBI3 rdi, rsi, -9223372036854775", "movz x16, #21495; movk x16, #42467, lsl #16; "
       "movk x16, #50331, lsl #32; movk x16, #32, lsl #48; add rdi, rsi, x16"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(ex(in), want) << in;
}

TEST(AxExpand, Lines) {
  EXPECT_EQ(ax_expand(""), "");
  EXPECT_EQ(ax_expand("\t_RET"), "\tret\n");
  EXPECT_EQ(ax_expand("a:\n\n\t_RET\n"), "a:\n\n\tret\n");
  // Too short, indented with spaces, or unknown: copied.
  EXPECT_EQ(ax_expand("\t_\n    _RET\n\t_FADD rdi, rsi\n\t.quad 1\n"),
            "\t_\n    _RET\n\t_FADD rdi, rsi\n\t.quad 1\n");
  EXPECT_EQ(ax_expand("\t_MOV rdi, rsi\n\t_MOV rdi, rsi, rdx, rcx\n"),
            "\tmov rdi, rsi\n\t_MOV rdi, rsi, rdx, rcx\n");
}

}  // namespace
}  // namespace kvc
