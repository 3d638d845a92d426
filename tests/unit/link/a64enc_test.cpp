// The arm64 encoder against the words GNU as writes: a table of lines, one
// or more per instruction family and addressing form, each with the word
// aarch64-linux-gnu-as gives it (the relocated field zero) and the
// relocation it writes, named by the A64Fix that stands for it. The lines
// the encoder must refuse come last. scripts/a64enc_check.py runs the same
// comparison over every line of kvc's texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "link/a64enc.h"

namespace kvc {
namespace {

struct Case {
  const char* line;
  uint32_t word;
  A64Fix fix = A64Fix::None;
  const char* sym = "";
  int64_t addend = 0;
};

const Case kCases[] = {
    // Wide moves and mov: movz, then movn, then a bitmask orr; sp through add.
    {"movz x0, #0", 0xd2800000},
    {"movz w3, #1, lsl #16", 0x52a00023},
    {"movz x16, #4660, lsl #48", 0xd2e24690},
    {"movn x0, #0", 0x92800000},
    {"movn w5, #65535", 0x129fffe5},
    {"movk x16, #43981, lsl #16", 0xf2b579b0},
    {"mov x0, #5", 0xd28000a0},
    {"mov x0, #-1", 0x92800000},
    {"mov x0, #-65536", 0x929fffe0},
    {"mov w0, #-1", 0x12800000},
    {"mov x2, #4294967295", 0xb2407fe2},
    {"mov x3, #0x5555555555555555", 0xb200f3e3},
    {"mov w4, #0x0f0f0f0f", 0x3200cfe4},
    {"mov x29, sp", 0x910003fd},
    {"mov sp, x29", 0x910003bf},
    {"mov wsp, w1", 0x1100003f},
    {"mov rdi, rsi", 0xaa0103e0},
    {"mov rdi_w, r12_w", 0x2a1403e0},
    // Add and subtract: immediates (lsl #12 when it takes one, a negative one
    // as the other operation), shifted registers, sp through the extended
    // form, explicit extends, the cmp/cmn/neg aliases, :lo12: offsets.
    {"add x0, x1, #4096", 0x91400420},
    {"add x0, x1, #0xfff000", 0x917ffc20},
    {"add x0, x1, #1, lsl #12", 0x91400420},
    {"add x0, x1, #-16", 0xd1004020},
    {"add sp, sp, #16", 0x910043ff},
    {"sub sp, sp, #4096", 0xd14007ff},
    {"sub sp_w, sp_w, #16", 0x510043ff},
    {"subs w2, w3, #7", 0x71001c62},
    {"cmp x0, #4095", 0xf13ffc1f},
    {"cmp x0, #-1", 0xb100041f},
    {"cmp sp, #16", 0xf10043ff},
    {"add x0, x1, x2", 0x8b020020},
    {"add x0, x1, x2, lsl #3", 0x8b020c20},
    {"subs x0, x1, x2, lsl #1", 0xeb020420},
    {"add sp, sp, x16", 0x8b3063ff},
    {"add x0, sp, x1", 0x8b2163e0},
    {"add x0, sp, x1, lsl #2", 0x8b216be0},
    {"add x0, x1, w2, sxtw", 0x8b22c020},
    {"add x0, x1, w2, uxtw #2", 0x8b224820},
    {"add x0, x1, x2, sxtx", 0x8b22e020},
    {"cmp x0, x1", 0xeb01001f},
    {"cmp sp, x1", 0xeb2163ff},
    {"cmp x0, x1, lsl #4", 0xeb01101f},
    {"neg x0, x1", 0xcb0103e0},
    {"negs x0, x1", 0xeb0103e0},
    {"add x0, x0, :lo12:K_str3", 0x91000000, A64Fix::AddLo12, "K_str3", 0},
    {"add x16, x16, :lo12:rt_empty_str+16", 0x91000210, A64Fix::AddLo12, "rt_empty_str", 16},
    // Logical operations: bitmask immediates of every element size, sp as
    // a destination, bic of an immediate as and of its complement, the
    // shifted-register forms, tst and mvn.
    {"and x0, x1, #1", 0x92400020},
    {"and x0, x1, #-8", 0x927df020},
    {"and w0, w1, #-8", 0x121d7020},
    {"and x0, x1, #0x7fffffffffffffff", 0x9240f820},
    {"and x0, x1, #0x8000000000000000", 0x92410020},
    {"and sp, x1, #0xfffffffffffffff0", 0x927cec3f},
    {"orr x0, x1, #0xff00", 0xb2781c20},
    {"eor x0, x1, #0xaaaaaaaaaaaaaaaa", 0xd201f020},
    {"ands x0, x1, #3", 0xf2400420},
    {"tst x0, #1", 0xf240001f},
    {"tst x0, #0xffffffff00000000", 0xf2607c1f},
    {"bic x0, x1, #7", 0x927df020},
    {"and x0, x1, x2", 0x8a020020},
    {"and x0, x1, x2, lsl #3", 0x8a020c20},
    {"orr x0, x1, x2", 0xaa020020},
    {"orr w0, w1, w2, ror #8", 0x2ac22020},
    {"bic x0, x1, x2", 0x8a220020},
    {"orn x0, x1, x2", 0xaa220020},
    {"eon x0, x1, x2, asr #3", 0xcaa20c20},
    {"tst x0, x1", 0xea01001f},
    {"mvn x0, x1", 0xaa2103e0},
    // Shifts (the bitfield and extr aliases, the register forms), bitfield
    // moves and the extends.
    {"lsl x0, x1, #0", 0xd340fc20},
    {"lsl x0, x1, #3", 0xd37df020},
    {"lsr x0, x1, #63", 0xd37ffc20},
    {"asr x0, x1, #32", 0x9360fc20},
    {"ror x0, x1, #13", 0x93c13420},
    {"lsl x0, x1, x2", 0x9ac22020},
    {"ror x0, x1, x2", 0x9ac22c20},
    {"ubfx x0, x1, #4, #8", 0xd3442c20},
    {"ubfiz x0, x1, #3, #29", 0xd37d7020},
    {"bfi x0, x1, #8, #8", 0xb3781c20},
    {"sxtb x0, w1", 0x93401c20},
    {"sxtw x0, w1", 0x93407c20},
    {"uxtb w0, w1", 0x53001c20},
    {"uxth w0, w1", 0x53003c20},
    // Multiplies and divides; the one-source bit operations.
    {"mul x0, x1, x2", 0x9b027c20},
    {"madd x0, x1, x2, x3", 0x9b020c20},
    {"msub x0, x1, x2, x3", 0x9b028c20},
    {"mneg x0, x1, x2", 0x9b02fc20},
    {"smulh x0, x1, x2", 0x9b427c20},
    {"umulh x16, x17, x16", 0x9bd07e30},
    {"smull x0, w1, w2", 0x9b227c20},
    {"sdiv x0, x1, x2", 0x9ac20c20},
    {"clz x0, x1", 0xdac01020},
    {"rbit x0, x1", 0xdac00020},
    {"rev x0, x1", 0xdac00c20},
    {"rev w0, w1", 0x5ac00820},
    {"rev32 x0, x1", 0xdac00820},
    // Conditional selects, sets and compares.
    {"csel x0, x1, x2, eq", 0x9a820020},
    {"csinc x0, x1, x2, ne", 0x9a821420},
    {"csneg x0, x1, x2, lo", 0xda823420},
    {"cset x0, eq", 0x9a9f17e0},
    {"cset w0, ne", 0x1a9f07e0},
    {"cset x0, vs", 0x9a9f77e0},
    {"csetm x0, gt", 0xda9fd3e0},
    {"cinc x0, x1, le", 0x9a81c420},
    {"cneg x0, x1, mi", 0xda815420},
    {"ccmp x0, x1, #0, ne", 0xfa411000},
    {"ccmp x0, #31, #15, eq", 0xfa5f080f},
    {"ccmn w0, #1, #4, ge", 0x3a41a804},
    // Loads and stores: scaled unsigned offsets to their limits, the
    // unscaled form for negative and unaligned ones, pre- and post-index,
    // register offsets, :lo12: by access size, literals, FP registers.
    {"ldr x0, [x1]", 0xf9400020},
    {"ldr x0, [x1, #8]", 0xf9400420},
    {"ldr x0, [x1, #32760]", 0xf97ffc20},
    {"ldr x0, [x1, #-8]", 0xf85f8020},
    {"ldr x0, [x1, #4]", 0xf8404020},
    {"ldr x0, [x1, #255]", 0xf84ff020},
    {"ldrb w0, [x1, #4095]", 0x397ffc20},
    {"ldrb w0, [x1, #-1]", 0x385ff020},
    {"ldrh w0, [x1, #8190]", 0x797ffc20},
    {"ldrsb x0, [x1, #1]", 0x39800420},
    {"ldrsw x0, [x1, #4]", 0xb9800420},
    {"str x0, [sp, #-16]!", 0xf81f0fe0},
    {"str xzr, [sp]", 0xf90003ff},
    {"ldr x0, [sp], #16", 0xf84107e0},
    {"ldr x0, [x1, #8]!", 0xf8408c20},
    {"str w0, [x1], #-4", 0xb81fc420},
    {"strb w0, [x1, #1]", 0x39000420},
    {"strb wzr, [x1, #-3]", 0x381fd03f},
    {"str x0, [x1, x2, lsl #3]", 0xf8227820},
    {"ldr x0, [x1, x16]", 0xf8706820},
    {"ldr w0, [x1, x2, lsl #2]", 0xb8627820},
    {"ldrb w0, [x1, x2]", 0x38626820},
    {"ldr x0, [x1, w2, sxtw]", 0xf862c820},
    {"ldr x0, [x1, w2, sxtw #3]", 0xf862d820},
    {"ldrb w0, [x1, w2, uxtw]", 0x38624820},
    {"ldr x0, [x1, x2, sxtx #3]", 0xf862f820},
    {"ldur x0, [x29, #-8]", 0xf85f83a0},
    {"stur x0, [x29, #-256]", 0xf81003a0},
    {"ldurb w0, [x1, #-1]", 0x385ff020},
    {"ldursw x0, [x1, #-4]", 0xb89fc020},
    {"ldr x0, [x16, :lo12:K_g3]", 0xf9400200, A64Fix::Ldst64Lo12, "K_g3", 0},
    {"ldr w0, [x16, :lo12:K_g3+4]", 0xb9400200, A64Fix::Ldst32Lo12, "K_g3", 4},
    {"ldrb w0, [x16, :lo12:K_b]", 0x39400200, A64Fix::Ldst8Lo12, "K_b", 0},
    {"str x0, [x16, #:lo12:K_g3]", 0xf9000200, A64Fix::Ldst64Lo12, "K_g3", 0},
    {"ldr d0, [x16, :lo12:K_f64]", 0xfd400200, A64Fix::Ldst64Lo12, "K_f64", 0},
    {"ldr q0, [x16, :lo12:K_v]", 0x3dc00200, A64Fix::Ldst128Lo12, "K_v", 0},
    {"ldr x0, K_lit", 0x58000000, A64Fix::Ld19, "K_lit", 0},
    {"ldr w0, K_lit+4", 0x18000000, A64Fix::Ld19, "K_lit", 4},
    {"ldr d0, K_lit", 0x5c000000, A64Fix::Ld19, "K_lit", 0},
    {"ldrsw x0, K_lit", 0x98000000, A64Fix::Ld19, "K_lit", 0},
    {"ldr d0, [x1, #8]", 0xfd400420},
    {"ldr q0, [x1, #16]", 0x3dc00420},
    {"str q0, [sp, #-32]!", 0x3c9e0fe0},
    {"ldr d1, [x1, x2, lsl #3]", 0xfc627821},
    // Pairs.
    {"ldp x29, x30, [sp], #16", 0xa8c17bfd},
    {"stp x29, x30, [sp, #-16]!", 0xa9bf7bfd},
    {"ldp x0, x1, [x29, #-16]", 0xa97f07a0},
    {"stp x0, x1, [x29, #504]", 0xa91f87a0},
    {"ldpsw x0, x1, [x2, #8]", 0x69410440},
    {"stp d8, d9, [sp, #-16]!", 0x6dbf27e8},
    {"ldp d8, d9, [sp], #16", 0x6cc127e8},
    {"ldp q0, q1, [x0, #32]", 0xad410400},
    {"stp xzr, xzr, [x0]", 0xa9007c1f},
    // Exclusive and acquire-release accesses.
    {"ldxr x0, [x1]", 0xc85f7c20},
    {"ldxrb w0, [x1]", 0x085f7c20},
    {"ldaxr x0, [x1]", 0xc85ffc20},
    {"ldar x0, [x1]", 0xc8dffc20},
    {"ldar w0, [x1, #0]", 0x88dffc20},
    {"ldarb w0, [x1]", 0x08dffc20},
    {"stlr x0, [x1]", 0xc89ffc20},
    {"stxr w16, x0, [x1]", 0xc8107c20},
    {"stxrb w16, w0, [x1]", 0x08107c20},
    {"stlxr w17, x0, [x1]", 0xc811fc20},
    {"stlxrb w17, w0, [x1]", 0x0811fc20},
    // Barriers, hints, exceptions.
    {"dmb ish", 0xd5033bbf},
    {"dmb ishld", 0xd50339bf},
    {"dmb ishst", 0xd5033abf},
    {"dsb sy", 0xd5033f9f},
    {"isb", 0xd5033fdf},
    {"clrex", 0xd5033f5f},
    {"hint #34", 0xd503245f},
    {"nop", 0xd503201f},
    {"svc #0", 0xd4000001},
    {"brk #1000", 0xd4207d00},
    {"udf #0", 0x00000000},
    // Branches and address computations: the field left zero, the
    // reference reported.
    {"b rt_panic", 0x14000000, A64Fix::Jump26, "rt_panic", 0},
    {"b .Lb7+8", 0x14000000, A64Fix::Jump26, ".Lb7", 8},
    {"bl rt_alloc", 0x94000000, A64Fix::Call26, "rt_alloc", 0},
    {"bl K_fn-4", 0x94000000, A64Fix::Call26, "K_fn", -4},
    {"b.eq .Lb1", 0x54000000, A64Fix::CondBr19, ".Lb1", 0},
    {"b.ne .Lb1", 0x54000001, A64Fix::CondBr19, ".Lb1", 0},
    {"b.hs .Lk2", 0x54000002, A64Fix::CondBr19, ".Lk2", 0},
    {"b.cs .Lk2", 0x54000002, A64Fix::CondBr19, ".Lk2", 0},
    {"b.vs Lkpl1_33", 0x54000006, A64Fix::CondBr19, "Lkpl1_33", 0},
    {"b.al .Lb1", 0x5400000e, A64Fix::CondBr19, ".Lb1", 0},
    {"cbz x0, .Lb2", 0xb4000000, A64Fix::CondBr19, ".Lb2", 0},
    {"cbnz w0, .Lb2", 0x35000000, A64Fix::CondBr19, ".Lb2", 0},
    {"tbz x0, #0, .Lb3", 0x36000000, A64Fix::TstBr14, ".Lb3", 0},
    {"tbz w1, #31, .Lb3", 0x36f80001, A64Fix::TstBr14, ".Lb3", 0},
    {"tbnz x0, #63, .Lb3", 0xb7f80000, A64Fix::TstBr14, ".Lb3", 0},
    {"br x16", 0xd61f0200},
    {"blr x17", 0xd63f0220},
    {"ret", 0xd65f03c0},
    {"ret x1", 0xd65f0020},
    {"adr x0, .Lb4", 0x10000000, A64Fix::AdrLo21, ".Lb4", 0},
    {"adrp x16, K_str3", 0x90000010, A64Fix::AdrPage21, "K_str3", 0},
    {"adrp x16, K_str3+16", 0x90000010, A64Fix::AdrPage21, "K_str3", 16},
    // Floating point: moves between register files, immediates,
    // arithmetic, compares, conversions.
    {"fmov d0, x0", 0x9e670000},
    {"fmov x0, d0", 0x9e660000},
    {"fmov s0, w0", 0x1e270000},
    {"fmov w0, s0", 0x1e260000},
    {"fmov d0, xzr", 0x9e6703e0},
    {"fmov d1, d2", 0x1e604041},
    {"fmov d0, #1.0", 0x1e6e1000},
    {"fmov s0, #-2.5", 0x1e309000},
    {"fmov d0, #31.0", 0x1e67f000},
    {"fadd d0, d1, d2", 0x1e622820},
    {"fmul d0, d1, d2", 0x1e620820},
    {"fdiv d0, d1, d2", 0x1e621820},
    {"fmax d0, d1, d2", 0x1e624820},
    {"fmaxnm d0, d1, d2", 0x1e626820},
    {"fnmul d0, d1, d2", 0x1e628820},
    {"fmadd d0, d1, d2, d3", 0x1f420c20},
    {"fmsub d0, d1, d2, d3", 0x1f428c20},
    {"fnmadd s0, s1, s2, s3", 0x1f220c20},
    {"fabs d0, d1", 0x1e60c020},
    {"fneg s0, s1", 0x1e214020},
    {"fsqrt d0, d1", 0x1e61c020},
    {"frintn d0, d1", 0x1e644020},
    {"frintm d0, d1", 0x1e654020},
    {"frintz s0, s1", 0x1e25c020},
    {"frinta d0, d1", 0x1e664020},
    {"fcmp d0, d1", 0x1e612000},
    {"fcmp d0, #0.0", 0x1e602008},
    {"fcmpe d0, d1", 0x1e612010},
    {"fcmpe d0, #0.0", 0x1e602018},
    {"fcvt d0, s1", 0x1e22c020},
    {"fcvt s0, d1", 0x1e624020},
    {"fcsel d0, d1, d2, mi", 0x1e624c20},
    {"fcvtzs x0, d0", 0x9e780000},
    {"fcvtzs w0, d0", 0x1e780000},
    {"fcvtzu x0, d0", 0x9e790000},
    {"fcvtns x0, d0", 0x9e600000},
    {"fcvtps w0, s0", 0x1e280000},
    {"scvtf d0, x0", 0x9e620000},
    {"scvtf s0, w0", 0x1e220000},
    {"ucvtf d0, x0", 0x9e630000},
    // The assembler's listing squeezes the spaces; inner spaces are fine.
    {"add x0,x1,#16", 0x91004020},
    {"ldr x0,[x1,#8]", 0xf9400420},
    {"stp x29,x30,[sp,#-16]!", 0xa9bf7bfd},
    {"ldr x0, [ x1 , #8 ]", 0xf9400420},
    {"cmp x17, x16, asr#63", 0xeb90fe3f},
    {"movk x16, #0, lsl#48", 0xf2e00010},
    {"ldr x0,[x1,x2,lsl#3]", 0xf8627820},
    {"add x0,x1,w2,sxtw#2", 0x8b22c820},
};

// Lines the encoder must refuse.
const char* const kRefused[] = {
    // Values with no encoding: no bitmask (0, all ones, not a rotated run,
    // past 32 bits), no single move, no add immediate, shifts past the size,
    // wide-move values and shifts out of range.
    "and x0, x1, #0",
    "and x0, x1, #-1",
    "and x0, x1, #5",
    "and w0, w1, #0x100000000",
    "orr w0, w1, #0xffffffff",
    "bic x0, x1, #-1",
    "tst x0, #0x123",
    "mov x0, #0x12345",
    "mov w0, #0x100000000",
    "add x0, x1, #4097",
    "add x0, x1, #0x1001000",
    "add x0, x1, #1, lsl #24",
    "lsl x0, x1, #64",
    "lsr w0, w1, #32",
    "movz x0, #65536",
    "movz x0, #-1",
    "movz x0, #1, lsl #8",
    "movk w0, #1, lsl #32",
    "svc #65536",
    "hint #128",
    "tbz w0, #32, .Lb1",
    "ccmp x0, #32, #0, ne",
    "ccmp x0, x1, #16, ne",
    // Operands an instruction does not take: the zero register where 31 is
    // sp and sp where it is the zero register, mixed widths and sizes, ror
    // on add, an extend past #4.
    "add x0, xzr, #1",
    "adds sp, x0, #1",
    "bics x0, x1, #255",
    "br sp",
    "add x0, x1, x2, ror #3",
    "add x0, x1, w2, sxtw #5",
    "mov x0, w1",
    "csinc x0, x1, w2, eq",
    "ret w0",
    "sxtw w0, w1",
    "uxtb x0, w1",
    "smulh w0, w1, w2",
    "smull x0, x1, x2",
    "stp x0, w1, [x2]",
    "ldpsw w0, w1, [x2]",
    "fmov d0, w0",
    "fadd d0, s1, d2",
    "fcvt d0, d1",
    // Memory offsets outside every form, index shifts other than the size's,
    // wrong index and base registers, wrong register sizes.
    "ldr x0, [x1, #257]",
    "ldr x0, [x1, #-257]",
    "ldr x0, [x1, #32768]",
    "ldrb w0, [x1, #4096]",
    "ldr x0, [x1, #256]!",
    "ldr x0, [x1], #256",
    "ldur x0, [x1, #256]",
    "ldp x0, x1, [x2, #4]",
    "ldp x0, x1, [x2, #512]",
    "ldp x0, x1, [x2, #-520]",
    "ldr w0, [x1, x2, lsl #3]",
    "ldr x0, [x1, x2, lsl #0]",
    "ldrb w0, [x1, x2, lsl #0]",
    "ldr x0, [x1, w2]",
    "ldr x0, [x1, x2, sxtw]",
    "ldr x0, [w1]",
    "ldrb x0, [x1]",
    "ldrsw w0, [x1]",
    "ldr h0, K_lit",
    "ldur x0, K_lit",
    "ldxr x0, [x1, #8]",
    // Exclusive stores whose status register is the data or the base (the
    // assembler warns: unpredictable) or not a w register.
    "stxr w0, x0, [x1]",
    "stxr w1, x0, [x1]",
    "stxr x16, x0, [x1]",
    // Targets that are not symbols, unknown conditions and options.
    "cbz x0, 1f",
    "b 1b",
    "bl x0",
    "b .Lb1+",
    "ldr x0, .Lb1+",
    "b.xx .Lb1",
    "cset x0, al",
    "dmb foo",
    // Text kvc does not write, which the assembler reads in its own way:
    // expressions, numbers without "#", octal, upper case, x31, missing or
    // extra operands, GOT references, FP values fmov cannot hold (#0.0 is a
    // movi to the assembler), vector and system registers, unknown names.
    "mov x0, #(5)",
    "add x0, x1, 16",
    "ldr x0, [x1, #010]",
    "ADD x0, x1, x2",
    "mov x31, x0",
    "add x0, x1",
    "nop x0",
    "ldr x0, [x0, :got_lo12:sym]",
    "adrp x0, :got:sym",
    "fmov d0, #0.1",
    "fmov d0, #0.0",
    "fmov d0, #64.0",
    "fcmp d0, #1.0",
    "movi v0.2d, #0",
    "add v0.2d, v0.2d, v1.2d",
    "mrs x0, TPIDR_EL0",
    "foo x0, x1",
};

TEST(A64Encode, MatchesAssembler) {
  for (const Case& c : kCases) {
    const std::string line = c.line;
    A64Insn in;
    ASSERT_TRUE(a64_encode(line, in)) << line;
    EXPECT_EQ(in.word, c.word) << line << std::hex << ": got 0x" << in.word << ", as 0x" << c.word;
    EXPECT_EQ(int(in.fix), int(c.fix)) << line;
    EXPECT_EQ(in.sym, c.sym) << line;
    EXPECT_EQ(in.addend, c.addend) << line;
    if (c.fix != A64Fix::None) {
      // The symbol is a view of the line itself.
      EXPECT_GE(in.sym.data(), line.data()) << line;
      EXPECT_LE(in.sym.data() + in.sym.size(), line.data() + line.size()) << line;
    }
  }
}

TEST(A64Encode, RefusesWhatItDoesNotKnow) {
  for (const char* line : kRefused) {
    A64Insn in;
    EXPECT_FALSE(a64_encode(line, in)) << line;
  }
}

TEST(A64Encode, GeneralRegisterNames) {
  struct Name {
    const char* name;
    int num;
    bool wide, sp;
  };
  const Name names[] = {
      {"x0", 0, true, false},     {"w30", 30, false, false},   {"x17", 17, true, false},
      {"sp", 31, true, true},     {"wsp", 31, false, true},    {"xzr", 31, true, false},
      {"wzr", 31, false, false},  {"rdi", 0, true, false},     {"r9", 5, true, false},
      {"r10", 9, true, false},    {"rbx", 19, true, false},    {"r15", 23, true, false},
      {"rsi_w", 1, false, false}, {"r10_w", 9, false, false},  {"r12_w", 20, false, false},
      {"x6_w", 6, false, false},  {"x30_w", 30, false, false}, {"sp_w", 31, false, true},
  };
  for (const Name& n : names) {
    int num = -1;
    bool wide = false, sp = false;
    ASSERT_TRUE(a64_gpr(n.name, num, wide, sp)) << n.name;
    EXPECT_EQ(num, n.num) << n.name;
    EXPECT_EQ(wide, n.wide) << n.name;
    EXPECT_EQ(sp, n.sp) << n.name;
  }
  for (const char* s : {"x31", "w31", "x01", "r11", "rax", "rdi_x", "w0_w", "xzr_w", "d0", "v0", "X0", ""}) {
    int num;
    bool wide, sp;
    EXPECT_FALSE(a64_gpr(s, num, wide, sp)) << s;
  }
}

}  // namespace
}  // namespace kvc
