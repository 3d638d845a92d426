// The x86-64 expansion of macro lines: what each known line becomes, the
// edges of the constant and slot ranges, and the lines left to the
// assembler. The macro conformance suite runs the expanded lines.
#include <gtest/gtest.h>

#include "link/x64x.h"

namespace kvc {
namespace {

TEST(XxLine, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"_LDL rdi, 0", "\tmovq -8(%rbp), %rdi\n"},
      {"_STL r15, 27", "\tmovq %r15, -224(%rbp)\n"},
      {"_LDL rax, -3", "\tmovq 16(%rbp), %rax\n"},
      {"_LDL2 rbx, r12, 23", "\tmovq -192(%rbp), %rbx\n\tmovq -200(%rbp), %r12\n"},
      {"_STL2 r13, r14, 25", "\tmovq %r13, -208(%rbp)\n\tmovq %r14, -216(%rbp)\n"},
      {"_LI rdx, 2147483647", "\tmovq $2147483647, %rdx\n"},
      {"_LI rdx, -2147483648", "\tmovq $-2147483648, %rdx\n"},
      {"_LI rdx, 2147483648", "\tmovabsq $2147483648, %rdx\n"},
      {"_LI rdx, -922337203685477580", "\tmovabsq $-922337203685477580, %rdx\n"},
      {"_MOV rdi, rsi", "\tmovq %rsi, %rdi\n"},
      {"_CALL rt_overflow", "\tcall rt_overflow\n"},
      {"_JMP Lb12", "\tjmp Lb12\n"},
      // Left to the assembler: operands the pass does not read, unknown
      // macros, slots past the pass's range.
      {"_LI rdx, 0x10", ""},
      {"_LI rdx, 9223372036854775808", ""},
      {"_LI rdx, -9223372036854775808", ""},  // 20 bytes: past the operand reader
      {"_LI rdx, SYS_WRITE", ""},
      {"_LDL rdi, 134217729", ""},
      {"_LDL rdi, n", ""},
      {"_MOV rdi, 5", ""},
      {"_CALL", ""},
      {"_RET", ""},
      {"_ADD3 rdi, rsi, rdx", ""},
  };
  for (const auto& [line, want] : rows) EXPECT_EQ(xx_line(line), want) << line;
}

TEST(XxExpand, Lines) {
  EXPECT_EQ(xx_expand("K_f:\n\t_LDL rdi, 1\n\t_RET\n\t.quad 1\n"),
            "K_f:\n\tmovq -16(%rbp), %rdi\n\t_RET\n\t.quad 1\n");
}

}  // namespace
}  // namespace kvc
