// The x86-64 expansion of macro lines: what each known line becomes, the
// edges of the constant and slot ranges, and the lines left to the
// assembler, and the moves written as mov. The macro conformance suite runs
// the expanded lines and compares their machine code with the macros'.
#include <gtest/gtest.h>

#include "link/x64x.h"

namespace kvc {
namespace {

TEST(XxLine, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"_LDL rdi, 0", "\tmov -8(%rbp), %rdi\n"},
      {"_STL r15, 27", "\tmov %r15, -224(%rbp)\n"},
      {"_LDL rax, -3", "\tmov 16(%rbp), %rax\n"},
      {"_LDL2 rbx, r12, 23", "\tmov -192(%rbp), %rbx\n\tmov -200(%rbp), %r12\n"},
      {"_STL2 r13, r14, 25", "\tmov %r13, -208(%rbp)\n\tmov %r14, -216(%rbp)\n"},
      {"_STLS rbx, 5, 8", "\tmov %rbx, 16(%rsp)\n"},
      {"_LDLS r12, 0, 3", "\tmov 24(%rsp), %r12\n"},
      {"_LI rdx, 2147483647", "\tmov $2147483647, %rdx\n"},
      {"_LI rdx, -2147483648", "\tmov $-2147483648, %rdx\n"},
      {"_LI rdx, 2147483648", "\tmovabsq $2147483648, %rdx\n"},
      {"_LI rdx, -922337203685477580", "\tmovabsq $-922337203685477580, %rdx\n"},
      {"_LI rdx, -9223372036854775808", "\tmovabsq $-9223372036854775808, %rdx\n"},
      {"_MOV rdi, rsi", "\tmov %rsi, %rdi\n"},
      {"_CALL rt_overflow", "\tcall rt_overflow\n"},
      {"_JMP Lb12", "\tjmp Lb12\n"},
      // Left to the assembler: operands the pass does not read, unknown
      // macros, slots past the pass's range.
      {"_LI rdx, 0x10", ""},
      {"_LI rdx, 9223372036854775808", ""},
      {"_LI rdx, -9223372036854775809", ""},
      {"_LI rdx, 010", ""},  // octal to the assembler
      {"_LI rdx, SYS_WRITE", ""},
      {"_LDL rdi, 134217729", ""},
      {"_LDL rdi, n", ""},
      {"_MOV rdi, 5", ""},
      {"_CALL", ""},
      {"_RET rdi", ""},
      {"_ADD3 rdi, rsi", ""},
  };
  for (const auto& [line, want] : rows) EXPECT_EQ(xx_line(line), want) << line;
}

// Every family of the macro language the pass expands, at the edges of the
// operands it accepts, and the lines it leaves to the assembler.
TEST(XxLine, Families) {
  const std::pair<const char*, const char*> rows[] = {
      // Frames and the stack.
      {"_LEAVE", "\tleave\n\tret\n"},
      {"_RET", "\tret\n"},
      {"_ENTER 0", "\tpushq %rbp\n\tmov %rsp, %rbp\n"},
      {"_ENTER 26", "\tpushq %rbp\n\tmov %rsp, %rbp\n\tsubq $208, %rsp\n"},
      {"_ENTER 27", "\tpushq %rbp\n\tmov %rsp, %rbp\n\tsubq $224, %rsp\n"},
      {"_ENTER 510", "\tpushq %rbp\n\tmov %rsp, %rbp\n\tsubq $4080, %rsp\n"},
      {"_ENTER -2", "\tpushq %rbp\n\tmov %rsp, %rbp\n"},
      // A frame of a page or more touches each page as it reserves it.
      {"_ENTER 511", "\tpushq %rbp\n\tmov %rsp, %rbp\n\tsubq $4096, %rsp\n\torq $0, (%rsp)\n"},
      {"_ENTER 1100",
       "\tpushq %rbp\n\tmov %rsp, %rbp\n\tsubq $4096, %rsp\n\torq $0, (%rsp)\n\tsubq $4096, %rsp\n"
       "\torq $0, (%rsp)\n\tsubq $608, %rsp\n"},
      // Past 4096 pages (16 MiB) the macro repeats its probe itself.
      {"_ENTER 2097664", ""},
      {"_ENTER 134217729", ""},
      {"_LEAL rdi, 9", "\tleaq -80(%rbp), %rdi\n"},
      {"_LDARG rsi, 2", "\tmov 32(%rbp), %rsi\n"},
      {"_PUSH rbx", "\tpushq %rbx\n"},
      {"_POP r12", "\tpopq %r12\n"},
      {"_DROP 3", "\tleaq 24(%rsp), %rsp\n"},
      // Memory, with offsets on both sides of the 32-bit displacement.
      {"_LD rdi, rsi, -2147483648", "\tmov -2147483648(%rsi), %rdi\n"},
      {"_LD rdi, rsi, 2147483648", "\tmovabsq $2147483648, %r11\n\tmov (%rsi,%r11), %rdi\n"},
      {"_LDW rdx, rdi, 4", "\tmovl 4(%rdi), %eax\n\tmov %rax, %rdx\n"},
      {"_LDB rdx, rdi, 0", "\tmovzbq 0(%rdi), %rdx\n"},
      {"_ST rsi, rdi, 9223372036854775807",
       "\tmovabsq $9223372036854775807, %r11\n\tmov %rsi, (%rdi,%r11)\n"},
      {"_STH rsi, rdi, -2", "\tmov %rsi, %rax\n\tmovw %ax, -2(%rdi)\n"},
      {"_LDX rdi, rsi, rdx", "\tmov (%rsi,%rdx,8), %rdi\n"},
      {"_LDBX rdi, rsi, rdx", "\tmovzbq (%rsi,%rdx), %rdi\n"},
      {"_STBX rcx, rsi, rdx", "\tmov %rcx, %rax\n\tmovb %al, (%rsi,%rdx)\n"},
      {"_STXI 2147483647, rdi, rsi", "\tmovq $2147483647, (%rdi,%rsi,8)\n"},
      {"_STI -1, rdi, 8", "\tmovq $-1, 8(%rdi)\n"},
      {"_STI 7, rdi, 4294967296", "\tmovabsq $4294967296, %r11\n\tmovq $7, (%rdi,%r11)\n"},
      {"_STXI 2147483648, rdi, rsi", ""},
      {"_STBXI -1, rdi, rsi", "\tmovb $255, (%rdi,%rsi)\n"},
      {"_LDP rdi, rsi, rdx, 2147483640",
       "\tmov 2147483640(%rdx), %rdi\n\tmovabsq $2147483648, %r11\n\tmov (%rdx,%r11), %rsi\n"},
      {"_LDP rdx, rsi, rdx, 8", "\tmov 8(%rdx), %rax\n\tmov 16(%rdx), %rsi\n\tmov %rax, %rdx\n"},
      {"_STP rdi, rsi, rdx, -16", "\tmov %rdi, -16(%rdx)\n\tmov %rsi, -8(%rdx)\n"},
      {"_STP rdi, rsi, rdx, 9223372036854775800", ""},
      {"_LA rdi, kmem+8", "\tleaq kmem+8(%rip), %rdi\n"},
      {"_STG r10, kres", "\tmov %r10, kres(%rip)\n"},
      {"_SEXTW rcx", "\tmov %rcx, %rax\n\tmovslq %eax, %rcx\n"},
      {"_ZEXTW rcx", "\tmov %rcx, %rax\n\tmovl %eax, %eax\n\tmov %rax, %rcx\n"},
      // Integer arithmetic; the three-operand forms choose by the aliasing.
      {"_SUB rdi, rsi", "\tsubq %rsi, %rdi\n"},
      {"_DIVU rdi, rsi",
       "\tmov %rsi, %r11\n\tmov %rdi, %rax\n\tmovq %rdx, %xmm15\n\txorl %edx, %edx\n\tdivq %r11\n"
       "\tmovq %xmm15, %rdx\n\tmov %rax, %rdi\n"},
      {"_REM rdi, rsi",
       "\tmov %rsi, %r11\n\tmov %rdi, %rax\n\tmovq %rdx, %xmm15\n\tcmpq $-1, %r11\n\tje Lkx0_1\n"
       "\tcqto\n\tidivq %r11\n\tmov %rdx, %rax\n\tjmp Lkx0_2\nLkx0_1:\n\txorl %eax, %eax\nLkx0_2:\n"
       "\tmovq %xmm15, %rdx\n\tmov %rax, %rdi\n"},
      // The forms that may change rdx: the divisor in place, through r11 when
      // it is rdx; an unsigned remainder made in rdx stays there.
      {"_REMUD rdi, rsi", "\tmov %rdi, %rax\n\txorl %edx, %edx\n\tdivq %rsi\n\tmov %rdx, %rdi\n"},
      {"_REMUD rdx, rcx", "\tmov %rdx, %rax\n\txorl %edx, %edx\n\tdivq %rcx\n"},
      {"_DIVUD rdi, rdx", "\tmov %rdx, %r11\n\tmov %rdi, %rax\n\txorl %edx, %edx\n\tdivq %r11\n\tmov %rax, %rdi\n"},
      {"_DIVD rdi, rsi",
       "\tmov %rdi, %rax\n\tcmpq $-1, %rsi\n\tje Lkx0_1\n\tcqto\n\tidivq %rsi\n\tjmp Lkx0_2\nLkx0_1:\n"
       "\tnegq %rax\nLkx0_2:\n\tmov %rax, %rdi\n"},
      // The high word of a product: rdx kept in r11 unless it is the result.
      {"_MULHS3 rdx, rsi, rdx", "\tmov %rsi, %rax\n\timulq %rdx\n"},
      {"_MULHU3 rdi, rsi, rdx",
       "\tmov %rsi, %rax\n\tmov %rdx, %r11\n\tmulq %rdx\n\tmov %rdx, %rdi\n\tmov %r11, %rdx\n"},
      {"_MULHU rcx, rdi", "\tmov %rcx, %rax\n\tmov %rdx, %r11\n\tmulq %rdi\n\tmov %rdx, %rcx\n\tmov %r11, %rdx\n"},
      {"_RORW rdi, rcx",
       "\tmov %rcx, %r11\n\tmov %rdi, %rax\n\tmovq %rcx, %xmm15\n\tmov %r11, %rcx\n\trorl %cl, %eax\n"
       "\tmovq %xmm15, %rcx\n\tmov %rax, %rdi\n"},
      {"_ADD3 rdi, rsi, rdx", "\tleaq (%rsi,%rdx), %rdi\n"},
      {"_SUB3 rsi, rsi, rdx", "\tsubq %rdx, %rsi\n"},
      {"_SUB3 rdi, rsi, rdx", "\tmov %rsi, %rdi\n\tsubq %rdx, %rdi\n"},
      {"_SUB3 rdx, rsi, rdx", "\tmov %rsi, %rax\n\tsubq %rdx, %rax\n\tmov %rax, %rdx\n"},
      {"_ADD3M rdi, rsi, rdi, 8", "\tmov %rsi, %rax\n\taddq 8(%rdi), %rax\n\tmov %rax, %rdi\n"},
      {"_BIC3 rdi, rsi, rdx", "\tmov %rdx, %rax\n\tnotq %rax\n\tandq %rsi, %rax\n\tmov %rax, %rdi\n"},
      {"_MULW3 rdi, rsi, rdx", "\tmov %rsi, %rax\n\timulq %rdx, %rax\n\tmovl %eax, %eax\n\tmov %rax, %rdi\n"},
      {"_MULI3 rdx, rdx, 1000", "\timulq $1000, %rdx\n"},
      {"_ADDI3 rdi, rsi, -2147483649",
       "\tmov %rsi, %rdi\n\tmovabsq $-2147483649, %r11\n\taddq %r11, %rdi\n"},
      {"_ADDWI3 rdi, rsi, 1", "\tmov %rsi, %rax\n\taddq $1, %rax\n\tmovl %eax, %eax\n\tmov %rax, %rdi\n"},
      {"_ZXB3 rdi, rsi", "\tmovzbq %sil, %rdi\n"},
      {"_ZXH3 rdi, r9", "\tmovzwq %r9w, %rdi\n"},
      {"_SHRI3 rcx, rdx, 63", "\tmov %rdx, %rcx\n\tshrq $63, %rcx\n"},
      {"_SARI3 rdx, rdx, 64", ""},
      {"_SHLI rdx, 0", "\tshlq $0, %rdx\n"},
      {"_SHLWI3 rdi, rsi, 3", "\tmov %rsi, %rax\n\tshlq $3, %rax\n\tmovl %eax, %eax\n\tmov %rax, %rdi\n"},
      {"_RORWI3 rdi, rsi, 33", "\tmov %rsi, %rax\n\trorl $1, %eax\n\tmov %rax, %rdi\n"},
      {"_RORWI rdx, -1", "\tmov %rdx, %rax\n\trorl $31, %eax\n\tmov %rax, %rdx\n"},
      {"_ANDI rdx, -4294967296", "\tmovabsq $-4294967296, %r11\n\tandq %r11, %rdx\n"},
      {"_ADDSHL rcx, rcx, 1", "\tleaq (%rcx,%rcx,2), %rcx\n"},
      {"_ADDSHL rdi, rcx, 5", "\tmov %rcx, %rdi\n\tshlq $5, %rdi\n\taddq %rcx, %rdi\n"},
      {"_ADDSLL rdi, rsi, rdx, 3", "\tleaq (%rsi,%rdx,8), %rdi\n"},
      {"_ADDSLL rdi, rsi, rdx, 4", "\tmov %rdx, %rdi\n\tshlq $4, %rdi\n\taddq %rsi, %rdi\n"},
      {"_ADDSLL rdx, rsi, rdx, 4", "\tshlq $4, %rdx\n\taddq %rsi, %rdx\n"},
      {"_ADDSLL rsi, rsi, rdx, 4", "\tmov %rdx, %rax\n\tshlq $4, %rax\n\taddq %rax, %rsi\n"},
      {"_NEG r8", "\tnegq %r8\n"},
      {"_SETNZ rdi", "\txorl %eax, %eax\n\ttestq %rdi, %rdi\n\tsetne %al\n\tmov %rax, %rdi\n"},
      {"_CLZ rdi, rsi", "\tmovl $127, %r11d\n\tbsrq %rsi, %rax\n\tcmovzq %r11, %rax\n\txorq $63, %rax\n\tmov %rax, %rdi\n"},
      // Compares, branches and selects.
      {"_SETGTU rcx, r9", "\txorl %eax, %eax\n\tcmpq %r9, %rcx\n\tseta %al\n\tmov %rax, %rcx\n"},
      {"_SETLEI rdi, 4", "\txorl %eax, %eax\n\tcmpq $4, %rdi\n\tsetle %al\n\tmov %rax, %rdi\n"},
      {"_BLT rdx, rdi, Lb4", "\tcmpq %rdi, %rdx\n\tjl Lb4\n"},
      {"_BGEUI rcx, 4294967296, Lb1", "\tmovabsq $4294967296, %r11\n\tcmpq %r11, %rcx\n\tjae Lb1\n"},
      {"_BNEI r8, 0, Lb9", "\tcmpq $0, %r8\n\tjne Lb9\n"},
      {"_CMOVLE r10, rdi, rsi, rdx", "\tcmpq %rsi, %rdi\n\tcmovleq %rdx, %r10\n"},
      {"_CMOVGTI r9, rsi, 5, rdx", "\tcmpq $5, %rsi\n\tcmovgq %rdx, %r9\n"},
      {"_CSINCEQ rdx, rdi, rsi, rcx, rdx",
       "\tleaq 1(%rdx), %rax\n\tcmpq %rsi, %rdi\n\tcmoveq %rcx, %rax\n\tmov %rax, %rdx\n"},
      {"_CSINCLEUI rdi, rdi, -1, rsi, rdi",
       "\tleaq 1(%rdi), %rax\n\tcmpq $-1, %rdi\n\tcmovbeq %rsi, %rax\n\tmov %rax, %rdi\n"},
      {"_BZ rdx, Lb2", "\ttestq %rdx, %rdx\n\tjz Lb2\n"},
      {"_BNZB rdi, 3, Lb2", "\tcmpb $0, 3(%rdi)\n\tjnz Lb2\n"},
      {"_BZBX rdi, rsi, Lb2", "\tcmpb $0, (%rdi,%rsi)\n\tjz Lb2\n"},
      {"_CALLR r10", "\tcall *%r10\n"},
      {"_CMOVNZ r10, rdi, rcx", "\ttestq %rdi, %rdi\n\tcmovnzq %rcx, %r10\n"},
      {"_MASKIDXS rdi, rsi, rcx",
       "\txorl %eax, %eax\n\tcmpq %rcx, %rsi\n\tcmovbq %rsi, %rax\n\tmov %rax, %rdi\n\tlfence\n"},
      // Checked arithmetic.
      {"_ADDO rdi, rsi, Lk1", "\taddq %rsi, %rdi\n\tjo Lk1\n"},
      {"_SUBUO rdi, rsi, Lk1", "\tsubq %rsi, %rdi\n\tjc Lk1\n"},
      {"_MULO3 r8, rdx, rcx, Lk6", "\tmov %rdx, %r8\n\timulq %rcx, %r8\n\tjo Lk6\n"},
      {"_SUBO3M rdi, rdi, rsi, 0, Lk2", "\tsubq 0(%rsi), %rdi\n\tjo Lk2\n"},
      {"_ADDOI rdi, -1, Lk1", "\taddq $-1, %rdi\n\tjo Lk1\n"},
      {"_NEGO rsi, Lk1", "\tnegq %rsi\n\tjo Lk1\n"},
      {"_BNFIT16S rcx, Lk3", "\tmov %rcx, %rax\n\tmovswq %ax, %rax\n\tcmpq %rax, %rcx\n\tjne Lk3\n"},
      {"_BNFIT32U rcx, Lk3", "\tmov %rcx, %rax\n\tshrq $32, %rax\n\tjnz Lk3\n"},
      {"_NFIT8U rcx", "\tmov %rcx, %rax\n\tshrq $8, %rax\n\tsetne %al\n\tmovzbl %al, %eax\n\tmov %rax, %rcx\n"},
      {"_NFIT64U rcx", "\tmov $0, %rcx\n"},
      {"_OVFSUB r10, rsi", "\tmov %r10, %rax\n\tsubq %rsi, %rax\n\tseto %al\n\tmovzbl %al, %eax\n\tmov %rax, %r10\n"},
      // Floats as bit patterns.
      {"_FADDS rdi, rsi",
       "\tmovq %rdi, %xmm14\n\tmovq %rsi, %xmm15\n\taddss %xmm15, %xmm14\n\tmovd %xmm14, %eax\n"
       "\tmov %rax, %rdi\n\tucomiss %xmm14, %xmm14\n\tmovl $0x7FC00000, %r11d\n\tcmovpq %r11, %rdi\n"},
      {"_FSETLT rdi, rsi",
       "\tmovq %rdi, %xmm14\n\tmovq %rsi, %xmm15\n\tucomisd %xmm14, %xmm15\n\tseta %al\n"
       "\tmovzbl %al, %eax\n\tmov %rax, %rdi\n"},
      {"_FS2I rdi, rsi",
       "\tmovq %rsi, %xmm14\n\tcvttss2siq %xmm14, %rax\n\tcmpq $1, %rax\n\tjno Lkx0_1\n"
       "\tmovq %xmm14, %r11\n\tshlq $32, %r11\n\tsarq $63, %r11\n\tnotq %r11\n\txorq %r11, %rax\n"
       "\tucomiss %xmm14, %xmm14\n\tjnp Lkx0_1\n\txorl %eax, %eax\nLkx0_1:\n\tmov %rax, %rdi\n"},
      // Atomics: the width picks the instructions; only the sequentially
      // consistent store and fence order anything.
      {"_ALOAD rdi, rsi, 2, 1", "\tmovzwl (%rsi), %eax\n\tmov %rax, %rdi\n"},
      {"_ALOAD rdi, rsi, 8, 4", "\tmov (%rsi), %rax\n\tmov %rax, %rdi\n"},
      {"_ASTORE rcx, rsi, 4, 2", "\tmov %rcx, %rax\n\tmovl %eax, (%rsi)\n"},
      {"_ASTORE rcx, rsi, 1, 4", "\tmov %rcx, %rax\n\txchgb %al, (%rsi)\n"},
      {"_AXCHG rdi, rsi, rdx, 8, 0", "\tmov %rdx, %rax\n\txchgq %rax, (%rsi)\n\tmov %rax, %rdi\n"},
      {"_AADD rdi, rsi, rdx, 1, 4",
       "\tmov %rdx, %rax\n\tlock xaddb %al, (%rsi)\n\tmovzbl %al, %eax\n\tmov %rax, %rdi\n"},
      {"_ASUB rdx, rsi, rdx, 4, 3",
       "\tmov %rdx, %rax\n\tnegq %rax\n\tlock xaddl %eax, (%rsi)\n\tmovl %eax, %eax\n\tmov %rax, %rdx\n"},
      {"_AOR rdi, rsi, rdx, 2, 0",
       "\tmovzwl (%rsi), %eax\n\tmov %rax, %rax\nLkx0_1:\n\tmov %rax, %r11\n\torq %rdx, %r11\n"
       "\tlock cmpxchgw %r11w, (%rsi)\n\tjne Lkx0_1\n\tmovzwl %ax, %eax\n\tmov %rax, %rdi\n"},
      {"_ACAS rdi, rsi, rdx, rcx, 8, 4",
       "\tmov %rcx, %r11\n\tmov %rdx, %rax\n\tlock cmpxchgq %r11, (%rsi)\n\tmov %rax, %rdi\n"},
      {"_FENCE 4", "\tmfence\n"},
      // Array pushes: the length in the record or in rdx, the slow path a
      // call.
      {"_ARR_PUSH8",
       "\tmov (%rdi), %r11\n\tcmpq 8(%rdi), %r11\n\tjae Lkx0_1\n\tmov 16(%rdi), %rax\n"
       "\tmov %rsi, (%rax,%r11,8)\n\taddq $1, %r11\n\tmov %r11, (%rdi)\n\tjmp Lkx0_2\nLkx0_1:\n"
       "\tcall rt_arr_push8\nLkx0_2:\n"},
      {"_ARR_PUSH1D",
       "\tmov %rdx, %r11\n\tcmpq 8(%rdi), %r11\n\tjae Lkx0_1\n\tmov 16(%rdi), %rax\n"
       "\tmovb %sil, (%rax,%r11)\n\taddq $1, %r11\n\tmov %r11, %rdi\n\tjmp Lkx0_2\nLkx0_1:\n"
       "\tcall rt_arr_push1d\nLkx0_2:\n"},
      {"_ARR_PUSH_SLOT",
       "\tmov (%rdi), %r11\n\tcmpq 8(%rdi), %r11\n\tjae Lkx0_1\n\tleaq 1(%r11), %rax\n"
       "\tmov %rax, (%rdi)\n\timulq 24(%rdi), %r11\n\taddq 16(%rdi), %r11\n\tmov %r11, %rdi\n"
       "\tjmp Lkx0_2\nLkx0_1:\n\tcall rt_arr_push_slot\nLkx0_2:\n"},
      {"_ARR_PUSH_SLOTS 4",
       "\tmov (%rdi), %r11\n\tcmpq 8(%rdi), %r11\n\tjae Lkx0_1\n\tleaq 1(%r11), %rax\n"
       "\tmov %rax, (%rdi)\n\tshlq $4, %r11\n\taddq 16(%rdi), %r11\n\tmov %r11, %rdi\n"
       "\tjmp Lkx0_2\nLkx0_1:\n\tcall rt_arr_push_slot\nLkx0_2:\n"},
      // Calls into C and exports.
      {"_CCALL memcpy",
       "\tmov %rsp, %r11\n\tandq $-16, %rsp\n\tsubq $8, %rsp\n\tpushq %r11\n\tmovl $8, %eax\n"
       "\tcall memcpy\n\tmov (%rsp), %rsp\n\tmov %rax, %rdi\n"},
      {"_CCALL7 mmap",
       "\tmov %rsp, %r11\n\tandq $-16, %rsp\n\tpushq %r11\n\tpushq %r10\n\tmovl $8, %eax\n"
       "\tcall mmap\n\tmov 8(%rsp), %rsp\n\tmov %rax, %rdi\n"},
      {"_CEXPORT kv_add", "\t.globl kv_add\n\t.type kv_add, @function\nkv_add:\n"},
      {"_CFARG 7, 2, rsi", "\tmovq %rsi, %xmm7\n"},
      {"_CIARG rcx, r12", "\tmov %r12, %rcx\n"},
      {"_CFRET", "\tmovq %xmm0, %rdi\n"},
      {"_CFRETS", "\tmovd %xmm0, %eax\n\tmov %rax, %rdi\n"},
      {"_CFINS 3, 1", "\tmovd %xmm3, %eax\n\tmov %rax, %r10\n"},
      {"_CRET", "\tmov %rdi, %rax\n"},
      // Float registers by number.
      {"_FMOVX 15, 0", "\tmovapd %xmm0, %xmm15\n"},
      {"_FMOVXG 2, rdi", "\tmovq %rdi, %xmm2\n"},
      {"_FMOVGXS rdi, 2", "\tmovd %xmm2, %eax\n\tmov %rax, %rdi\n"},
      {"_FOUTX rdi, 1",
       "\tmovq %xmm1, %rdi\n\tucomisd %xmm1, %xmm1\n\tmovabsq $0x7FF8000000000000, %r11\n"
       "\tcmovpq %r11, %rdi\n"},
      {"_FLDX 3, rsi, -8", "\tmovq -8(%rsi), %xmm3\n"},
      {"_FMULXM 3, rsi, 4294967296", "\tmovabsq $4294967296, %r11\n\tmulsd (%rsi,%r11), %xmm3\n"},
      {"_FLDXX 3, rsi, rcx", "\tmovq (%rsi,%rcx,8), %xmm3\n"},
      {"_FSTX 3, rsi, 16", "\tmovq %xmm3, 16(%rsi)\n"},
      {"_FSTCX 3, rsi, 16",
       "\tucomisd %xmm3, %xmm3\n\tjnp Lkx0_1\n\tmovabsq $0x7FF8000000000000, %rax\n"
       "\tmov %rax, 16(%rsi)\n\tjmp Lkx0_2\nLkx0_1:\n\tmovq %xmm3, 16(%rsi)\nLkx0_2:\n"},
      {"_FSTCXS 3, rsi, 0",
       "\tucomiss %xmm3, %xmm3\n\tjnp Lkx0_1\n\tmovl $0x7FC00000, %eax\n\tjmp Lkx0_2\nLkx0_1:\n"
       "\tmovd %xmm3, %eax\nLkx0_2:\n\tmov %rax, 0(%rsi)\n"},
      {"_FADDX 1, 2", "\taddsd %xmm2, %xmm1\n"},
      {"_F2FSX 1, 1", "\tcvtsd2ss %xmm1, %xmm1\n"},
      {"_I2FX 4, rdx", "\tpxor %xmm4, %xmm4\n\tcvtsi2sdq %rdx, %xmm4\n"},
      {"_FSETLEX rdi, 1, 2", "\tucomisd %xmm1, %xmm2\n\tsetae %al\n\tmovzbl %al, %eax\n\tmov %rax, %rdi\n"},
      {"_FSETEQSX rdi, 1, 2",
       "\tucomiss %xmm2, %xmm1\n\tsete %al\n\tsetnp %r11b\n\tandb %r11b, %al\n\tmovzbl %al, %eax\n"
       "\tmov %rax, %rdi\n"},
      {"_FBLTX 1, 2, Lb3", "\tucomisd %xmm1, %xmm2\n\tja Lb3\n"},
      {"_FBNGESX 1, 2, Lb3", "\tucomiss %xmm2, %xmm1\n\tjb Lb3\n"},
      {"_FBEQX 1, 2, Lb3", "\tucomisd %xmm2, %xmm1\n\tjp Lkx0_1\n\tje Lb3\nLkx0_1:\n"},
      {"_FBNEQX 1, 2, Lb3", "\tucomisd %xmm2, %xmm1\n\tjp Lb3\n\tjne Lb3\n"},
      {"_FCANONS rdi, rsi",
       "\tmov %rsi, %rax\n\tmovq %rax, %xmm14\n\tmovl %eax, %eax\n\tmov %rax, %rdi\n"
       "\tucomiss %xmm14, %xmm14\n\tmovl $0x7FC00000, %r11d\n\tcmovpq %r11, %rdi\n"},
      // Left to the assembler.
      {"_SYSCALL SYS_WRITE", ""},
      {"_ALOAD rdi, rsi, 3, 0", ""},
      {"_AADD rdi, rsi, rdx, w, 4", ""},
      {"_ACAS rdi, rsi, rdx, rcx, 16, 4", ""},
      {"_CCALL rt_f, 1", ""},
      {"_CEXPORT kv+1", ""},
      {"_FMOVX 16, 0", ""},
      {"_FADDX 1, xmm2", ""},
      {"_FSTCX 01, rsi, 0", ""},
      {"_LEAVE rdi", ""},
      {"_LDL rdi, 0 # slot", ""},
      {"_BLT rdx, rdi, L b", ""},
      {"_BLTX rdx, rdi, Lb4", ""},
      {"_ADD rdi, rsi, rdx", ""},
      // Only the 64-bit general registers: a move that names another is
      // not the mov the expansion writes.
      {"_MOV eax, ebx", ""},
      {"_ADD3 rdi, x6, rdx", ""},
      {"_PUSH r16", ""},
  };
  for (const auto& [line, want] : rows) EXPECT_EQ(xx_line(line), want) << line;
  // Up to 4096 pages the expansion touches each page itself: a frame of 65
  // pages and one of exactly 4096 each get a probe per page.
  for (const auto& [words, pages] :
       {std::pair<const char*, size_t>{"33280", 65}, {"2097152", 4096}}) {
    const std::string text = xx_line(std::string("_ENTER ") + words);
    size_t probes = 0;
    const std::string probe = "\torq $0, (%rsp)\n";
    for (size_t at = text.find(probe); at != std::string::npos; at = text.find(probe, at + 1)) probes++;
    EXPECT_EQ(probes, pages) << words;
  }
}

TEST(XxExpand, Lines) {
  EXPECT_EQ(xx_expand("K_f:\n\t_LDL rdi, 1\n\t_RET\n\t.quad 1\n"),
            "K_f:\n\tmov -16(%rbp), %rdi\n\tret\n\t.quad 1\n");
  // A fence that orders nothing is no instruction.
  EXPECT_EQ(xx_expand("\t_FENCE 0\n\t_FENCE 3\n\tret\n"), "\tret\n");
  // Each line's labels are its own.
  const std::string two = xx_expand("\t_DIV rdi, rsi\n\t_DIV rdi, rsi\n");
  EXPECT_NE(two.find("\tje Lkx0_1\n"), std::string::npos) << two;
  EXPECT_NE(two.find("\tje Lkx1_1\n"), std::string::npos) << two;
}

// A 64-bit move between general registers, memory and numbers is written
// "mov", which the assembler matches faster than "movq"; other moves stay.
TEST(XxExpand, Moves) {
  const std::pair<const char*, const char*> rows[] = {
      {"\tmovq %rsi, %rdi", "\tmov %rsi, %rdi"},
      {"\tmovq %r15, -224(%rbp)", "\tmov %r15, -224(%rbp)"},
      {"\tmovq (%rsi,%r11,8), %r8", "\tmov (%rsi,%r11,8), %r8"},
      {"\tmovq kres+8(%rip), %rax", "\tmov kres+8(%rip), %rax"},
      {"\tmovq $-2147483648, %r10", "\tmov $-2147483648, %r10"},
      {"\t_MOV rdi, rsi", "\tmov %rsi, %rdi"},
      // The SSE moves, a number or symbol into memory, 32-bit registers,
      // relocation operators and odd operand counts keep the suffix.
      {"\tmovq %rdx, %xmm15", "\tmovq %rdx, %xmm15"},
      {"\tmovq %xmm14, %rdi", "\tmovq %xmm14, %rdi"},
      {"\tmovq $5, -8(%rbp)", "\tmovq $5, -8(%rbp)"},
      {"\tmovq $kres, %rax", "\tmovq $kres, %rax"},
      {"\tmovq %eax, %rdi", "\tmovq %eax, %rdi"},
      {"\tmovq kres, %rax", "\tmovq kres, %rax"},
      {"\tmovq x@GOTPCREL(%rip), %rax", "\tmovq x@GOTPCREL(%rip), %rax"},
      {"\tmovq %rax", "\tmovq %rax"},
      {"\tmovq %rax, %rdi, %rsi", "\tmovq %rax, %rdi, %rsi"},
      {"movq %rsi, %rdi", "movq %rsi, %rdi"},
  };
  for (const auto& [line, want] : rows) EXPECT_EQ(xx_expand(line), std::string(want) + "\n") << line;
}

// A jump to a block or check label with 128 instructions or more between
// them is written in its long form; a shorter one, one whose label lies
// past a line of unknown size or section, or one to any other label is
// left to the assembler's sizing.
TEST(XxExpand, LongJumps) {
  auto nops = [](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "\tnop\n";
    return s;
  };
  const std::string far = nops(128);
  const std::pair<std::string, bool> rows[] = {
      {"\tjo Lk1\n" + far + "Lk1:\n", true},
      {"\tjo Lk1\n" + nops(127) + "Lk1:\n", false},
      {"Lb7:\n" + far + "\tjmp Lb7\n", true},
      {"Lb7:\n" + nops(127) + "\tjmp Lb7\n", false},
      {"\tjnz Lb3\n" + far + "\t.p2align 6\nLb3:\n", true},
      {"\tjnz Lb3\n\t_CCALL rt_f, 1\n" + far + "Lb3:\n", false},
      {"\tjnz Lb3\n\t.section .text.other\n" + far + "Lb3:\n", false},
      {"\tjnz Lb3\n" + far + "Lb3: nop\n", false},
      {"\tjmp Lkx1_1\n" + far + "Lkx1_1:\n", false},
      {"\tjmp K_g\n" + far + "K_g:\n", false},
      {"\tjmp Lb9\n" + far, false},
  };
  for (const auto& [text, long_form] : rows) {
    const std::string out = xx_expand(text);
    EXPECT_EQ(out.find("\t{disp32} j") != std::string::npos, long_form) << text.substr(0, 40);
    std::string back = out;
    for (size_t p; (p = back.find("{disp32} ")) != std::string::npos;) back.erase(p, 9);
    EXPECT_EQ(back, text);
  }
}

// The program's block, check, line and expansion labels take the
// assembler's local prefix wherever they stand outside quotes; other names,
// and names that only begin like them, keep theirs.
TEST(XxLocalLabels, Renames) {
  const std::pair<const char*, const char*> rows[] = {
      {"\tjo Lk12\nLk12:\n", "\tjo .Lk12\n.Lk12:\n"},
      {"Lb0:\n\tjmp Lb0\n", ".Lb0:\n\tjmp .Lb0\n"},
      {"\t.long Lln3 - rt_code_end, 1, 0\n", "\t.long .Lln3 - rt_code_end, 1, 0\n"},
      {"Lkx4_2:\n\tje Lkx4_2\n", ".Lkx4_2:\n\tje .Lkx4_2\n"},
      {"\t.ascii \"Lb1 \\\" Lb2\"\n\tjmp Lb1\n", "\t.ascii \"Lb1 \\\" Lb2\"\n\tjmp .Lb1\n"},
      {"Lkpl1_3:\n\tcall K_Lb1\n\tjmp .Lb1\n", "Lkpl1_3:\n\tcall K_Lb1\n\tjmp .Lb1\n"},
      {"Lb:\nLbx1:\nLb1a:\nLkx4:\nLkx4_:\nLln:\n", "Lb:\nLbx1:\nLb1a:\nLkx4:\nLkx4_:\nLln:\n"},
  };
  for (const auto& [in, want] : rows) {
    std::string text = std::string("K_f:\n") + in;
    xx_local_labels(text, 5);
    EXPECT_EQ(text, std::string("K_f:\n") + want) << in;
  }
  // Only the text from the given offset on.
  std::string text = "\tjmp Lb1\n\tjmp Lb1\n";
  xx_local_labels(text, 9);
  EXPECT_EQ(text, "\tjmp Lb1\n\tjmp .Lb1\n");
}

}  // namespace
}  // namespace kvc
