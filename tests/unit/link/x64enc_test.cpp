// The x86-64 encoder against the system assembler: a table of lines, one
// or more per mnemonic and per addressing form, is assembled once by `as`
// (each line after a label of its own, its symbols undefined), and every
// line's bytes and references must be what `as` wrote: the bytes with the
// relocated fields zero, each reference a relocation at the same offset,
// of the type its size and kind name, against the same symbol with the
// same addend. The short branch forms are assembled against a label just
// after the branch. Lines the encoder must refuse come last.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "link/x64enc.h"
#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

// Each line must be accepted and match the assembler.
const char* const kLines[] = {
    // Moves between registers, the size from the suffix or the registers.
    "mov %rax, %rax", "mov %rdx, %r11", "mov %r12, %rdi", "movq %r15, %r8", "movl %eax, %eax",
    "movl %r9d, %esi", "movw %ax, %r10w", "movb %al, %sil", "movb %r11b, %dil", "mov %cl, %bpl",
    // Loads and stores: base, disp8, disp32, no displacement, the bases
    // that need a SIB byte or a displacement, index and scale, rip.
    "mov 0(%rdi), %rdi", "mov -8(%rbp), %rdi", "mov 127(%rax), %rax", "mov -128(%rax), %rax",
    "mov 128(%rax), %rax", "mov -2147483648(%r9), %rax", "mov (%rsp), %rdi", "mov 200(%rsp), %rax",
    "mov (%r12), %rdx", "mov 0(%rbp), %rdi", "mov 0(%r13), %rdi", "mov (%rbp,%rax), %rdi",
    "mov (%r13,%r14,8), %rax", "mov %rdi, (%rsi,%rdx,8)", "mov 200(%r12,%rax,2), %rax",
    "mov (%rax,%r13), %rax", "mov %rsi, 0(%rdi)", "movl %eax, 8(%rdi)", "movw %ax, 0(%rdi)",
    "movb %al, 0(%rdi)", "movb %sil, (%rdx)", "mov K_g12(%rip), %rax", "mov %rax, K_g12+8(%rip)",
    "mov 16(%rip), %rax", "mov 0x10(%rax), %rcx",
    // Immediates: imm32 sign-extended, movabs past it, B8+r for 32 bits.
    "mov $0, %rdi", "movq $-1, %rax", "mov $2147483647, %rdx", "mov $2147483648, %rdx",
    "movq $0xffffffff, %r11", "movl $-1, %eax", "movl $0x7FC00000, %r11d", "movw $65535, %ax",
    "movb $-1, %r8b", "movq $1, 0(%rdi)", "movq $0, (%r12,%rdi,8)", "movl $5, sym(%rip)",
    "movb $0, (%rdi,%r14)", "movabsq $2361183241434822607, %rdx",
    "movabsq $0x7FF8000000000000, %r11", "movabsq $-9223372036854775808, %rax",
    // Widening moves and lea.
    "movzbl %al, %eax", "movzbl %sil, %eax", "movzbq (%rdi,%rbx), %rbx", "movzwq 0(%rdi), %rdi",
    "movsbq %al, %rdi", "movswq %ax, %rdi", "movslq %eax, %rax", "movslq 4(%r9), %r12",
    "leaq (%rdx,%rcx), %rdx", "leaq (%rbx,%rbx,2), %rbx", "leaq (,%r15,4), %rdi",
    "leaq rt_empty_str+16(%rip), %rdi", "leaq .Lb34(%rip), %rsi", "leal -1(%rdi), %eax",
    // Arithmetic: imm8, the accumulator's short forms, imm32, memory.
    "addq $1, %rax", "addq $1000, %rax", "addq $1000, %rdi", "subq $-128, %rsp", "subq $128, %rsp",
    "andq $1, %rsi", "orq %rsi, %rdi", "xorl %eax, %eax", "xorq %r11, %r11", "cmpq $4, %rdi",
    "cmpq $4, sym(%rip)", "cmpq $1000, sym-8(%rip)", "addl $0xffffffff, %ecx", "addl $255, %eax",
    "addb $1, %al", "addb $1, %dil", "andb %r11b, %al", "cmpb $0, (%rdi,%r13)", "addw $-1, %ax",
    "addq 0(%rbx), %r12", "subq %rdx, 16(%rsp)", "adcq $0, %rdx", "sbbl %eax, %eax",
    "testq %rdi, %rdi", "testq %rsi, %rdi", "testq $1, %rax", "testq $1, %rdi", "testb $1, %al",
    "testq (%rdi), %rax", "testl $65536, 8(%rbp)",
    "imulq %r11", "imulq %rbx, %rdi", "imulq 0(%rdi), %rsi", "imulq $3, %rax", "imulq $300, %rax, %rdx",
    "imulq $3, sym(%rip), %rcx", "idivq %r11", "divq %r11", "mulq %r11", "negq %rdi", "notq %r11",
    "incl %eax", "decq 8(%rdi)", "cqto", "cltq", "cltd",
    // Shifts, bit operations.
    "shlq $1, %rdi", "shrq $63, %rcx", "sarq $19, %rdi", "sarb $3, %al", "shlw $1, %ax",
    "shrq %cl, %rax", "sarq %cl, %r9", "rolq $5, 8(%rdi)", "btcq $63, %rax", "btq %rsi, %rdi",
    "bsfq %rdi, %rax", "bsrq %rdi, %rax", "popcntq %rdi, %rax", "lzcntl %esi, %r8d",
    // Conditions.
    "seto %al", "setle %al", "setnp %r11b", "sete %sil", "setg 8(%rdi)", "cmovgq %rdx, %r9",
    "cmovleq %rcx, %rdi", "cmovpq %r11, %rdi", "cmovnzq %rcx, %r10", "cmovl 8(%rsp), %eax",
    // Calls, jumps, the stack.
    "call rt_overflow", "call *%r10", "call *%rdi", "call *8(%rdi)", "jmp rt_str_release",
    "jmp *%rax", "jmp .Lb1", "jl .Lb4", "jo .Lk1", "je Lxz0", "jnz Lkx5_2", "{disp32} jo .Lk4",
    "{disp32} jmp .Lb1", "ret", "leave", "pushq %rbp", "pushq %r12", "pushq $5", "pushq $500",
    "pushq 8(%rdi)", "popq %rbx", "popq %r15",
    // Atomics.
    "lock xaddq %rax, (%rdi)", "lock xaddw %ax, (%rdi)", "lock cmpxchgq %r11, (%rdi)",
    "lock cmpxchgb %r11b, (%r12)", "xchgq %rax, (%rdi)", "xchgb %al, (%rdi)", "xchgq %rax, %rdx",
    "xchgq %rdx, %rcx", "lock orq $0, (%rsp)", "lock addl %eax, 8(%rdi)", "mfence",
    // Scalar SSE and the moves between register files.
    "movq %rdx, %xmm15", "movq %xmm15, %rdx", "movq %xmm0, %xmm1", "movq (%rdi), %xmm1",
    "movq %xmm1, (%rdi)", "movd %xmm14, %eax", "movd %eax, %xmm14", "movsd 8(%rdi), %xmm2",
    "movsd %xmm9, sym(%rip)", "movss %xmm1, %xmm2", "addsd %xmm15, %xmm14", "mulsd %xmm15, %xmm14",
    "subsd %xmm15, %xmm14", "divsd %xmm15, %xmm14", "sqrtsd %xmm14, %xmm14", "addss %xmm15, %xmm14",
    "mulss %xmm1, %xmm0", "sqrtss %xmm14, %xmm14", "ucomisd %xmm14, %xmm14", "ucomiss %xmm0, %xmm15",
    "cvtsi2sdq %rdi, %xmm14", "cvtsi2ssq %rdi, %xmm14", "cvtsi2sdl 8(%rdi), %xmm1",
    "cvttsd2siq %xmm14, %rax", "cvttss2siq %xmm14, %rax", "cvtsd2ss %xmm14, %xmm14",
    "cvtss2sd %xmm14, %xmm14", "pxor %xmm14, %xmm14", "xorpd 16(%rsp), %xmm3",
    // {disp32} on a memory operand; spacing the assembler takes.
    "{disp32} mov 8(%rdi), %rax", "{disp32} mov (%rbp), %rax", "{disp32} leaq (%rsp), %rdi",
    "mov\t%rax,%rbx", "leaq (%rdx, %rcx), %rdx", "movq $1, 0(%rdi)  ",
};

// Branches encoded with short_branch, each to a label right after it.
const char* const kShort[] = {"jmp", "jo", "jno", "jl", "jge", "jz", "jnz", "je", "jne", "jae",
                              "jb", "jc", "jbe", "ja", "jg", "jle", "jnp"};

// Lines the encoder must refuse: unknown mnemonics, malformed operands,
// forms the assembler rejects or reads otherwise than they look.
const char* const kRefused[] = {
    "fooq %rax",                // unknown mnemonic
    "mov %rax %rbx",            // missing comma
    "mov %rax,",                // missing operand
    "mov , %rax",
    "mov %rax, %rbx, %rcx",     // too many operands
    "ret %rax",
    "movq %eax, %rdx",          // register and suffix disagree
    "addl %rax, %rbx",
    "mov %eax, %rbx",
    "mov $1, 8(%rdi)",          // no size
    "leaq %rax, %rbx",
    "movzbl %ax, %eax",
    "setl %eax",
    "pushq %eax",
    "testb $256, %al",          // immediate too wide
    "addq $2147483648, %rax",
    "movl $4294967296, %eax",
    "shlq $256, %rax",
    "shlq %dl, %rax",
    "movb %sil, %ah",           // high byte registers are not known
    "lock addq %rax, %rbx",     // lock needs a memory destination it may lock
    "lock cmpq $1, (%rdi)",
    "lock movq %rax, (%rdi)",
    "mov (%rsp,%rsp), %rax",    // rsp is no index
    "mov (%eax), %rax",         // 32-bit addresses
    "mov 8(%rax,%rbx,3), %rax",
    "mov 4294967296(%rax), %rax",
    "mov sym(%rax), %rax",      // absolute symbols
    "mov sym, %rax",
    "mov 8, %rax",
    "movq $sym, %rax",
    "call *sym",
    "jmp sym+4",
    "call sym@PLT",
    "jmp 8",
    "mov 010(%rdi), %rax",      // octal to the assembler
    "mov $010, %rax",
    "mov %xmm0, %rax",
    "movd %rax, %xmm0",
    "addsd %xmm0, (%rdi)",
    "cvtsi2sd (%rdi), %xmm0",   // size unknown
    "xchgl %eax, %eax",
    "{disp32} ret",             // nothing for {disp32} to apply to
    "{disp8} mov 8(%rdi), %rax",
    "leaq -8(%rbp), %rax junk",
    "",
};

bool on_path(const char* name) {
  for (const std::string& f : path_candidates(name))
    if (executable_file(f)) return true;
  return false;
}

// What the test reads of the assembler's object: .text, the labels' offsets
// and the relocations of .text by offset.
struct Reloc {
  uint32_t type;
  std::string sym;
  int64_t addend;
};
struct Object {
  std::string text;
  std::map<std::string, uint64_t> labels;
  std::map<uint64_t, Reloc> relocs;
};

bool read_object(const std::string& bytes, Object& obj) {
  if (bytes.size() < sizeof(Elf64_Ehdr)) return false;
  const char* b = bytes.data();
  Elf64_Ehdr eh;
  std::memcpy(&eh, b, sizeof eh);
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  for (int i = 0; i < eh.e_shnum; ++i)
    std::memcpy(&sh[size_t(i)], b + eh.e_shoff + size_t(i) * sizeof(Elf64_Shdr), sizeof(Elf64_Shdr));
  const char* shstr = b + sh[eh.e_shstrndx].sh_offset;
  int text = -1;
  for (int i = 0; i < eh.e_shnum; ++i)
    if (std::strcmp(shstr + sh[size_t(i)].sh_name, ".text") == 0) text = i;
  if (text < 0) return false;
  obj.text.assign(b + sh[size_t(text)].sh_offset, sh[size_t(text)].sh_size);
  std::vector<std::string> names;
  for (const Elf64_Shdr& s : sh) {
    if (s.sh_type != SHT_SYMTAB) continue;
    const char* str = b + sh[s.sh_link].sh_offset;
    for (size_t k = 0; k < s.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, b + s.sh_offset + k * sizeof sym, sizeof sym);
      names.push_back(str + sym.st_name);
      if (sym.st_shndx == text) obj.labels[names.back()] = sym.st_value;
    }
  }
  for (const Elf64_Shdr& s : sh) {
    if (s.sh_type != SHT_RELA || int(s.sh_info) != text) continue;
    for (size_t k = 0; k < s.sh_size / sizeof(Elf64_Rela); ++k) {
      Elf64_Rela r;
      std::memcpy(&r, b + s.sh_offset + k * sizeof r, sizeof r);
      obj.relocs[r.r_offset] = {uint32_t(ELF64_R_TYPE(r.r_info)), names.at(ELF64_R_SYM(r.r_info)),
                                r.r_addend};
    }
  }
  return true;
}

uint32_t reloc_type(const X64Ref& r) {
  if (r.pc_rel) return r.size == 1 ? R_X86_64_PC8 : r.call ? R_X86_64_PLT32 : R_X86_64_PC32;
  return r.size == 8 ? R_X86_64_64 : R_X86_64_32S;
}

std::string hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

TEST(X64Encode, MatchesAssembler) {
  if (!on_path("as")) GTEST_SKIP() << "no assembler on PATH";
  std::string src = "\t.text\n";
  const size_t n = std::size(kLines);
  for (size_t i = 0; i < n; ++i) src += "X" + std::to_string(i) + ":\n\t" + kLines[i] + "\n";
  src += "XE:\n";
  for (size_t i = 0; i < std::size(kShort); ++i)
    src += "Y" + std::to_string(i) + ":\n\t" + kShort[i] + " Z" + std::to_string(i) + "\nZ" +
           std::to_string(i) + ":\n";
  const std::string dir = make_private_dir("/tmp/", "kvc-x64enc-");
  ASSERT_NE(dir, "");
  ASSERT_TRUE(write_file(dir + "t.s", src));
  ChildIO io;
  io.stderr_path = dir + "as.err";
  const int rc = run_child({"as", dir + "t.s", "-o", dir + "t.o"}, io);
  const std::string err = read_file_or_empty(dir + "as.err");
  Object obj;
  const bool read = read_object(read_file_or_empty(dir + "t.o"), obj);
  remove_private_dir(dir, {"t.s", "t.o", "as.err"});
  ASSERT_EQ(rc, 0) << err;
  ASSERT_TRUE(read);

  auto label = [&](const std::string& s) { return obj.labels.at(s); };
  for (size_t i = 0; i < n; ++i) {
    const std::string line = kLines[i];
    X64Insn in;
    ASSERT_TRUE(x64_encode(line, false, in)) << line;
    uint64_t a = label("X" + std::to_string(i));
    uint64_t b = label(i + 1 < n ? "X" + std::to_string(i + 1) : "XE");
    EXPECT_EQ(hex(in.bytes, in.len),
              hex(reinterpret_cast<const uint8_t*>(obj.text.data()) + a, size_t(b - a)))
        << line;
    size_t want_refs = 0;
    for (auto it = obj.relocs.lower_bound(a); it != obj.relocs.end() && it->first < b; ++it) ++want_refs;
    ASSERT_EQ(in.nrefs, want_refs) << line;
    for (int k = 0; k < in.nrefs; ++k) {
      const X64Ref& r = in.refs[k];
      auto it = obj.relocs.find(a + r.at);
      ASSERT_NE(it, obj.relocs.end()) << line;
      EXPECT_EQ(reloc_type(r), it->second.type) << line;
      EXPECT_EQ(r.sym, it->second.sym) << line;
      EXPECT_EQ(r.addend, it->second.addend) << line;
    }
    // A branch to a symbol is left for the writer to shorten unless {disp32}.
    bool jump = line[0] == 'j' && line.find('*') == std::string::npos;
    EXPECT_EQ(in.relaxable, jump) << line;
  }
  for (size_t i = 0; i < std::size(kShort); ++i) {
    const std::string line = std::string(kShort[i]) + " Z" + std::to_string(i);
    X64Insn in;
    ASSERT_TRUE(x64_encode(line, true, in)) << line;
    uint64_t a = label("Y" + std::to_string(i));
    uint64_t b = label("Z" + std::to_string(i));
    // The assembler resolved the label: its field holds the distance, 0.
    EXPECT_EQ(hex(in.bytes, in.len),
              hex(reinterpret_cast<const uint8_t*>(obj.text.data()) + a, size_t(b - a)))
        << line;
    ASSERT_EQ(in.nrefs, 1) << line;
    EXPECT_EQ(in.refs[0].at, 1);
    EXPECT_EQ(in.refs[0].size, 1);
    EXPECT_TRUE(in.refs[0].pc_rel);
    EXPECT_EQ(in.refs[0].addend, -1);
    EXPECT_TRUE(in.relaxable);
  }
}

TEST(X64Encode, Disp32BranchStaysLong) {
  X64Insn in;
  ASSERT_TRUE(x64_encode("{disp32} jnz .Lk17", true, in));
  EXPECT_EQ(hex(in.bytes, in.len), "0f8500000000");
  EXPECT_FALSE(in.relaxable);
  ASSERT_EQ(in.nrefs, 1);
  EXPECT_EQ(in.refs[0].at, 2);
  EXPECT_EQ(in.refs[0].size, 4);
  EXPECT_EQ(in.refs[0].addend, -4);
  EXPECT_EQ(in.refs[0].sym, ".Lk17");
}

TEST(X64Encode, Refuses) {
  for (const char* line : kRefused) {
    X64Insn in;
    EXPECT_FALSE(x64_encode(line, false, in)) << line;
    EXPECT_EQ(in.len, 0) << line;
    EXPECT_EQ(in.nrefs, 0) << line;
  }
}

}  // namespace
}  // namespace kvc
