// The arm64 expansion of macro lines: the worked examples and the edges of
// each immediate range.
#include <gtest/gtest.h>

#include "link/a64x.h"

namespace kvc {
namespace {

// The lines of a line's expansion joined by "; ", without tabs.
std::string ex(const std::string& line) {
  // The second argument of ax_line is left out here, so the labels an expansion makes are named
  // Lka0_1, Lka0_2 and so on. When the result is empty the loop below does not run and flat stays
  // empty, which is what the rows with "" expect.
  std::string out = ax_line(line), flat;
  // Start of the line being read; it moves from line start to line start, never into the middle of
  // one.
  size_t pos = 0;
  // Each turn takes one line. For "\tret\n" pos is 0, the text starts at 1 and the newline is at
  // 4, so "ret" is taken, pos becomes 5, the size, and the loop ends.
  while (pos < out.size()) {
    // The last line has to end in a newline like the others, since nl serves both as the end of
    // this piece and, plus one, as the start of the next.
    size_t nl = out.find('\n', pos);
    // An instruction or directive starts with a tab, a label does not.
    const size_t from = out[pos] == '\t' ? pos + 1 : pos;
    // The separator goes in front of each piece but the first, so the joined text has none at its
    // end. A label is a piece of its own, which is why the rows show "Lka0_1:; ldaxr x16, [rsi]".
    if (!flat.empty()) flat += "; ";
    // The length is counted from from, not from pos, so that dropping the tab does not pull the
    // newline into the piece.
    flat += out.substr(from, nl - from);
    pos = nl + 1;
  }
  return flat;
}

// Many rows sit on either side of a limit. A doubleword load takes a multiple of 8 up to 8 * 4095
// = 32760, or an offset from -256 to 255 in its ldur form; beyond both, as at 32768 or 257, the
// offset goes through x16. A constant from 0 to 65535 takes one movz, one from -65536 to -1 one
// movn of its complement, and others a movz and three movk: -65537 splits into 65535, 65534,
// 65535, 65535 from the lowest 16 bits up.
TEST(AxLine, Table) {
  // First the macro line without its leading tab, then what ex gives for it, "" when the line is
  // not expanded. Slot n lies at x29 - 8 * (n + 1), so slot 40 is at -328, written as movn #327.
  // _ENTER rounds its slots up to 16 bytes, 3 slots or 24 bytes to 32, and stores to each full
  // page as it goes down: 1100 slots are 8800 bytes, two pages of 4096 and 608 more. _LDL2 swaps
  // its registers in the ldp because the next slot has the lower address.
  const std::pair<const char*, const char*> rows[] = {
      {"_ENTER 3", "stp x29, x30, [sp, #-16]!; mov x29, sp; sub sp, sp, #32"},
      {"_ENTER 0", "stp x29, x30, [sp, #-16]!; mov x29, sp"},
      {"_ENTER 510", "stp x29, x30, [sp, #-16]!; mov x29, sp; sub sp, sp, #4080"},
      {"_ENTER 511", "stp x29, x30, [sp, #-16]!; mov x29, sp; sub sp, sp, #4096; str xzr, [sp]"},
      {"_ENTER 1100",
       "stp x29, x30, [sp, #-16]!; mov x29, sp; sub sp, sp, #4096; str xzr, [sp]; sub sp, sp, #4096; "
       "str xzr, [sp]; sub sp, sp, #608"},
      {"_ENTER 4194302", ""},  // more pages than are probed here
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
      {"_LI rdi, -9223372036854775808",
       "movz rdi, #0; movk rdi, #0, lsl #16; movk rdi, #0, lsl #32; movk rdi, #32768, lsl #48"},
      {"_LI rdi, 010", ""},  // the assembler reads it as octal
      {"_LI rdi, 0", "movz rdi, #0"},
      {"_BLTI rdi, -5, L3", "cmn rdi, #5; b.lt L3"},
      {"_BGEU rdi, rsi, L4", "cmp rdi, rsi; b.hs L4"},
      {"_BLEU rdi, rsi, L4", "cmp rdi, rsi; b.ls L4"},
      {"_BEQI r10, 4096, Lk2", "movz x16, #4096; cmp r10, x16; b.eq Lk2"},
      {"_BNEI rdi, 4095, L1", "cmp rdi, #4095; b.ne L1"},
      {"_BLTUI rdi, 5, L", "cmp rdi, #5; b.lo L"},
      {"_BGTUI rdi, -4096, L", "movn x16, #4095; cmp rdi, x16; b.hi L"},
      {"_BXX rdi, rsi, L", ""},
      {"_LDL2 rdi, rsi, 2", "ldp rsi, rdi, [x29, #-32]"},
      {"_LDL2 rdi, rsi, 62", "ldp rsi, rdi, [x29, #-512]"},
      {"_LDL2 rdi, rsi, 63", "movn x16, #511; ldr rdi, [x29, x16]; movn x16, #519; ldr rsi, [x29, x16]"},
      {"_STL2 rbx, r12, 0", "stp r12, rbx, [x29, #-16]"},
      {"_ADDI3 rdi, rsi, 4095", "add rdi, rsi, #4095"},
      {"_ADDI3 rdi, rsi, 4096", "movz x16, #4096; add rdi, rsi, x16"},
      {"_ADDI3 rdi, rsi, -4095", "sub rdi, rsi, #4095"},
      {"_SUBI3 rdi, rsi, -1", "add rdi, rsi, #1"},
      {"_SUBI rdi, -9223372036854775808",
       "movz x16, #0; movk x16, #0, lsl #16; movk x16, #0, lsl #32; movk x16, #32768, lsl #48; "
       "add rdi, rdi, x16"},
      {"_SUBI3 rdi, rsi, 55296", "movn x16, #55295; add rdi, rsi, x16"},
      {"_ANDI3 rdi, rsi, 12", "and rdi, rsi, #12"},
      {"_ANDI3 rdi, rsi, 9223372036854775807", "and rdi, rsi, #9223372036854775807"},
      {"_ANDI3 rdi, rsi, 5", "movz x16, #5; and rdi, rsi, x16"},
      {"_ANDI3 rdi, rsi, 0", "movz x16, #0; and rdi, rsi, x16"},
      {"_ORI3 rdi, rsi, -1", "movn x16, #0; orr rdi, rsi, x16"},
      {"_ANDI3 rdi, rsi, -8", "and rdi, rsi, #-8"},
      {"_XORI rdi, -9223372036854775808", "eor rdi, rdi, #-9223372036854775808"},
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
      {"_LDP rdi, rsi, rdx, 8", "ldp rdi, rsi, [rdx, #8]"},
      {"_LDP rdi, rsi, rdx, -512", "ldp rdi, rsi, [rdx, #-512]"},
      {"_STP rdi, rsi, rdx, 508", "add x16, rdx, #508; str rdi, [x16]; str rsi, [x16, #8]"},
      {"_ADD rdi, rsi", "add rdi, rdi, rsi"},
      {"_ADD rdi", ""},
      {"_ADD3 rdi, rsi, 5", ""},
      // Sizes of the narrower loads and stores: each scales its own offset.
      {"_LDW rdi, rsi, 16380", "ldr rdi_w, [rsi, #16380]"},
      {"_LDW rdi, rsi, 16384", "movz x16, #16384; ldr rdi_w, [rsi, x16]"},
      {"_LDH rdi, rsi, 3", "ldurh rdi_w, [rsi, #3]"},
      {"_STB rdi, rsi, 4095", "strb rdi_w, [rsi, #4095]"},
      {"_STB rdi, rsi, 4096", "movz x16, #4096; strb rdi_w, [rsi, x16]"},
      {"_STI 0, rsi, 8", "str xzr, [rsi, #8]"},
      {"_STI -3, rsi, 40000", "movn x17, #2; movz x16, #40000; str x17, [rsi, x16]"},
      {"_STBXI 512, rdi, rsi", "strb wzr, [rdi, rsi]"},
      {"_STBXI -1, rdi, rsi", "movz x16, #255; strb w16, [rdi, rsi]"},
      {"_LA rdi, Ls0", "adrp x16, Ls0; add rdi, x16, :lo12:Ls0"},
      {"_STG rdi, rt_map", "adrp x16, rt_map; str rdi, [x16, :lo12:rt_map]"},
      {"_LDG rsi, kmem+8", "adrp x16, kmem+8; ldr rsi, [x16, :lo12:kmem+8]"},
      {"_LEAL rdi, 510", "sub rdi, x29, #4088"},
      {"_LEAL rdi, 511", "movn x16, #4095; add rdi, x29, x16"},
      {"_LDARG rdi, 2046", "ldr rdi, [x29, #32752]"},
      {"_LDARG rdi, 2047", "movz x16, #32768; ldr rdi, [x29, x16]"},
      {"_DROP 2", "add sp, sp, #32"},
      {"_SHLI rdi, 63", "lsl rdi, rdi, #63"},
      {"_SHLI rdi, 64", ""},
      {"_SHLWI3 rdi, rsi, 3", "lsl rdi, rsi, #3; mov rdi_w, rdi_w"},
      {"_RORWI3 rdi, rsi, 33", "ror rdi_w, rsi_w, #1"},
      {"_MULI rdi, 10", "movz x16, #10; mul rdi, rdi, x16"},
      {"_REM rdi, rsi", "sdiv x16, rdi, rsi; msub rdi, x16, rsi, rdi"},
      {"_SEXTW rdi", "sxtw rdi, rdi_w"},
      {"_SETLEI rdi, -4095", "cmn rdi, #4095; cset rdi, le"},
      {"_CMOVGEU rdi, rsi, rdx, rcx", "cmp rsi, rdx; csel rdi, rcx, rdi, hs"},
      {"_CSINCNEI rdi, rsi, 7, rdx, xzr", "cmp rsi, #7; csinc rdi, rdx, xzr, ne"},
      {"_MULO3 rdi, rsi, rdx, Lk1",
       "mul x16, rsi, rdx; smulh x17, rsi, rdx; cmp x17, x16, asr #63; mov rdi, x16; b.ne Lk1"},
      {"_SUBOI rdi, -4095, Lk1", "adds rdi, rdi, #4095; b.vs Lk1"},
      {"_SUBOI rdi, 4096, Lk1", "movz x16, #4096; subs rdi, rdi, x16; b.vs Lk1"},
      {"_ADDOI rdi, -1, Lk1", "subs rdi, rdi, #1; b.vs Lk1"},
      {"_BNFIT16U rdi, Lk1", "cmp rdi, rdi_w, uxth; b.ne Lk1"},
      {"_OVFDIV rdi, rsi", "movz x16, #32768, lsl #48; cmn rsi, #1; ccmp rdi, x16, #0, eq; cset rdi, eq"},
      {"_FADDS rdi, rsi",
       "fmov s30, rdi_w; fmov s31, rsi_w; fadd s30, s30, s31; fcmp s30, s30; movz w16, #32704, lsl #16; "
       "fmov rdi_w, s30; csel rdi_w, w16, rdi_w, vs"},
      {"_FSQRTR rdi, rsi", "fmov d30, rsi; fsqrt d30, d30; fmov rdi, d30"},
      {"_FSETLT rdi, rsi", "fmov d30, rdi; fmov d31, rsi; fcmp d30, d31; cset rdi, mi"},
      {"_FBNLESX 1, 2, L", "fcmp s1, s2; b.hi L"},
      {"_FMOVX 31, 0", "fmov d31, d0"},
      {"_FMOVX 32, 0", ""},
      {"_FADDXM 30, rdi, 8", "ldr d31, [rdi, #8]; fadd d30, d30, d31"},
      {"_FLDXS 2, rdi, 6", "ldur s2, [rdi, #6]"},
      {"_FSTCX 1, rdi, 8",
       "fcmp d1, d1; b.vc Lka0_1; movz x17, #32760, lsl #48; str x17, [rdi, #8]; b Lka0_2; Lka0_1:; "
       "str d1, [rdi, #8]; Lka0_2:"},
      {"_FSTCXS 1, rdi, 8",
       "fcmp s1, s1; fmov w17, s1; b.vc Lka0_1; movz w17, #32704, lsl #16; Lka0_1:; str x17, [rdi, #8]"},
      {"_ALOAD rdi, rsi, 2, 0", "ldrh rdi_w, [rsi]"},
      {"_ALOAD rdi, rsi, 8, 1", "ldar rdi, [rsi]"},
      {"_ASTORE rdi, rsi, 4, 2", "stlr rdi_w, [rsi]"},
      {"_ASTORE rdi, rsi, 3, 2", ""},
      {"_AXCHG rdi, rsi, rdx, 8, 4",
       "Lka0_1:; ldaxr x16, [rsi]; stlxr w14, rdx, [rsi]; cbnz w14, Lka0_1; mov rdi, x16"},
      {"_AADD rdi, rsi, rdx, 1, 0",
       "Lka0_1:; ldxrb w16, [rsi]; add w17, w16, rdx_w; stxrb w14, w17, [rsi]; cbnz w14, Lka0_1; "
       "mov rdi, x16"},
      {"_ACAS rdi, rsi, rdx, rcx, 2, 2",
       "Lka0_1:; ldxrh w16, [rsi]; cmp w16, rdx_w, uxth; b.ne Lka0_2; stlxrh w14, rcx_w, [rsi]; "
       "cbnz w14, Lka0_1; b Lka0_3; Lka0_2:; clrex; Lka0_3:; mov rdi, x16"},
      {"_FENCE 1", "dmb ishld"},
      {"_FENCE 3", "dmb ish"},
      {"_ARR_PUSH1D",
       "mov x15, x2; ldr x17, [x0, #8]; cmp x15, x17; b.hs Lka0_1; ldr x17, [x0, #16]; "
       "strb w1, [x17, x15]; add x15, x15, #1; mov x0, x15; b Lka0_2; Lka0_1:; bl rt_arr_push1d; Lka0_2:"},
      {"_ARR_PUSH_SLOTS 3",
       "ldr x15, [x0]; ldr x17, [x0, #8]; cmp x15, x17; b.hs Lka0_1; add x17, x15, #1; str x17, [x0]; "
       "ldr x16, [x0, #16]; add x0, x16, x15, lsl #3; b Lka0_2; Lka0_1:; bl rt_arr_push_slot; Lka0_2:"},
      {"_CCALL7 mix", "mov x6, x9; bl mix"},
      {"_CFARG 2, 0, rsi", "fmov d2, rsi"},
      {"_CEXPORT half", ".globl half; .type half, %function; half:"},
      {"_MAPSECTION", ".section .kivo_map, \"aw\", %progbits"},
      {"_DEBUGSECTION line", ".section .debug_line, \"\", %progbits"},
      {"_SYSCALL SYS_WRITE", ""},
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
  // The comparison is of exact text, so an equivalent sequence fails too: 4096 could be added as 1
  // shifted left by 12, yet its rows want it in x16. Likewise the and rows keep 12, one run of
  // ones, as an immediate but load 5 and 0 into x16, since a logical immediate cannot encode them.
  // EXPECT with the macro line as its message lets the remaining rows run after a mismatch and
  // names the one that failed.
  for (const auto& [in, want] : rows) EXPECT_EQ(ex(in), want) << in;
}

// Here whole texts go through the expansion instead of single lines, so the checks are about what
// surrounds a macro: which lines are copied untouched, which vanish, how newlines are kept, and
// how labels stay distinct across lines. The order of lines is kept throughout.
TEST(AxExpand, Lines) {
  // No newline is made up for an empty text.
  EXPECT_EQ(ax_expand(""), "");
  // A last line without a newline is still expanded, and its expansion ends in one.
  EXPECT_EQ(ax_expand("\t_RET"), "\tret\n");
  // The label and the empty line come through unchanged, so only the macro's own line differs.
  EXPECT_EQ(ax_expand("a:\n\n\t_RET\n"), "a:\n\n\tret\n");
  // Too short, indented with spaces, unknown or the system call: copied.
  EXPECT_EQ(ax_expand("\t_\n    _RET\n\t_FOO rdi, rsi\n\t.quad 1\n\t_SYSCALL SYS_EXIT\n"),
            "\t_\n    _RET\n\t_FOO rdi, rsi\n\t.quad 1\n\t_SYSCALL SYS_EXIT\n");
  // The operand count decides as well as the name: _MOV with two operands is expanded, while the
  // same name with four is copied whole, tab included, and left for the assembler.
  EXPECT_EQ(ax_expand("\t_MOV rdi, rsi\n\t_MOV rdi, rsi, rdx, rcx\n"),
            "\tmov rdi, rsi\n\t_MOV rdi, rsi, rdx, rcx\n");
  // A macro that writes nothing for its operands: the line goes.
  EXPECT_EQ(ax_expand("\t_FENCE 0\n\t_CRET\n\tret\n"), "\tret\n");
  // Each expanded line names its labels after its own number.
  EXPECT_EQ(ax_expand("\t_RET\n\t_FSTCXS 1, rdi, 8\n\t_FSTCXS 2, rdi, 16\n"),
            "\tret\n"
            "\tfcmp s1, s1\n\tfmov w17, s1\n\tb.vc Lka1_1\n\tmovz w17, #32704, lsl #16\nLka1_1:\n"
            "\tstr x17, [rdi, #8]\n"
            "\tfcmp s2, s2\n\tfmov w17, s2\n\tb.vc Lka2_1\n\tmovz w17, #32704, lsl #16\nLka2_1:\n"
            "\tstr x17, [rdi, #16]\n");
  // For macOS, the macros its layer defines in Mach-O's forms stay for
  // the assembler; the rest are the same on both systems.
  std::string mac = "\t.text\n";
  // The result is appended to mac, so the text already there must survive in front. The last
  // argument picks the system, true for macOS: of these five lines the first three are to stay
  // macros and the last two are to be expanded.
  ax_expand_into(mac, "\t_LA rdi, Ls0\n\t_CCALL puts\n\t_MAPSECTION\n\t_CFRET\n\t_MOV rdi, rsi\n", true);
  // _CFRET is expanded although it belongs to the C calls as _CCALL does, so the choice is made
  // for each macro and not for a whole group.
  EXPECT_EQ(mac, "\t.text\n\t_LA rdi, Ls0\n\t_CCALL puts\n\t_MAPSECTION\n"
                 "\tfmov x0, d0\n\tmov rdi, rsi\n");
  // The counterpart for Linux starts from the same text, so that the flag is what makes the
  // difference for _CCALL.
  std::string lin = "\t.text\n";
  // With false, the line that stayed a macro above is expanded.
  ax_expand_into(lin, "\t_CCALL puts\n", false);
  // The call becomes a plain bl to the name as given, after the text that was there before.
  EXPECT_EQ(lin, "\t.text\n\tbl puts\n");
  // The nested stores of _FSTCX2 have labels of their own.
  const std::string two = ax_line("_FSTCX2 1, rdi, 8, 2, rsi, 16", 9);
  // The 9 passed to ax_line is the number in each label. The newline on either side makes a match
  // a whole line, so a branch that merely names a label does not count as its definition. All six
  // have to be present: if the second store reused the numbers of the first, the higher ones would
  // be missing, and the assembler would refuse a label defined twice.
  for (const char* l : {"Lka9_1:", "Lka9_2:", "Lka9_3:", "Lka9_4:", "Lka9_5:", "Lka9_6:"})
    EXPECT_NE(two.find(std::string("\n") + l + "\n"), std::string::npos) << l;
}

}  // namespace
}  // namespace kvc
