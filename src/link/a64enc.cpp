// The arm64 instruction encoder: one line of kvc's AArch64 text (GNU as
// syntax, after macro expansion) to its 32-bit word, choosing among the
// forms of an alias as GNU as does (mov to movz, movn or orr; add with a
// stack pointer operand to the extended-register form; ldr with an offset
// the scaled form cannot hold to ldur; cmp, tst, neg, cset and the shift
// aliases to the instructions they name), so that an object written
// in-process holds the assembler's words.
//
// A line is split into its mnemonic and its top-level operands (the commas
// inside a memory operand's brackets do not split); each mnemonic's handler
// reads the operands it expects and refuses anything else. A symbol
// reference leaves its field zero and is reported for the writer.
#include "link/a64enc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace kvc {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A symbol starts with a letter, "_" or "."; sym_char also admits digits and "$", but only after
// the first character. parse_label therefore refuses "1f" and "$x" at their first character.
bool sym_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.'; }
bool sym_char(char c) { return sym_start(c) || is_digit(c) || c == '$'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// substr clamps to the characters that exist, so a string shorter than the prefix compares unequal
// instead of reading past its end.
bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A decimal number of 1-30 ("x30", "w7"), without leading zeros.
bool small_num(std::string_view s, int& n) {
  // The range accepted here is 0 to 99, and the upper bound is left to the callers: fpr stops at
  // 31 and a64_gpr at 30. So "07" fails here, while "45" passes here and fails there.
  if (s.empty() || s.size() > 2 || !is_digit(s[0]) || (s.size() == 2 && (s[0] == '0' || !is_digit(s[1]))))
    return false;
  n = s[0] - '0';
  if (s.size() == 2) n = n * 10 + (s[1] - '0');
  return true;
}

// An integer: optional "-", then decimal or 0x hex, in the signed or the
// unsigned 64-bit range (the unsigned ones kept wrapped). A leading 0
// before more digits is octal to the assembler and refused.
bool parse_int(std::string_view s, int64_t& v) {
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  if (s.empty() || !is_digit(s[0])) return false;
  uint64_t m = 0;
  // A bare "0x" has size 2 and does not enter this branch; the decimal branch then refuses it for
  // its leading zero.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    // Sixteen hex digits fill 64 bits exactly, so the shifts below cannot push a set bit out.
    // Leading zeros count toward the sixteen.
    if (s.size() > 16) return false;
    for (char c : s) {
      unsigned d;
      if (is_digit(c))
        d = unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = unsigned(c - 'A' + 10);
      else
        return false;
      m = (m << 4) | d;
    }
  } else {
    if (s.size() > 1 && s[0] == '0') return false;
    for (char c : s) {
      if (!is_digit(c)) return false;
      unsigned d = unsigned(c - '0');
      // Tested before the multiplication, because the product would wrap silently. With m =
      // 1844674407370955161 a last digit 5 passes, giving UINT64_MAX, and a last digit 6 is
      // refused.
      if (m > (UINT64_MAX - d) / 10) return false;
      m = m * 10 + d;
    }
  }
  if (neg) {
    // The most negative value is -2^63. Subtracting in unsigned arithmetic on the next line gives
    // its bit pattern without a signed overflow.
    if (m > (uint64_t(1) << 63)) return false;
    v = int64_t(0 - m);
  } else {
    // Values from 2^63 up come out negative: "0xffffffffffffffff" gives -1. Handlers with a small
    // range refuse such a value by their v < 0 test, while enc_mov_imm and enc_logic cast back to
    // uint64_t and recover the bits.
    v = int64_t(m);
  }
  return true;
}

// "#N" (and the assembler's "#N" only: no bare numbers, no expressions).
bool parse_imm(std::string_view s, int64_t& v) {
  if (s.empty() || s[0] != '#') return false;
  // Blanks between "#" and the number are tolerated. v is written only on success, so a caller may
  // try this first and go on to another reading of the operand.
  return parse_int(trim(s.substr(1)), v);
}

// ---- registers ----

struct Reg {
  // The number 31 is ambiguous by itself: the same five bits mean the stack pointer in some
  // instruction fields and the zero register in others. Each handler has to rule out the wrong one
  // through sp or zr() before it encodes num.
  int num = 0;
  bool wide = false;
  bool sp = false;  // sp or wsp (number 31)
  bool zr() const { return num == 31 && !sp; }  // xzr or wzr
};

// General registers are read through a64_gpr, so the handlers also accept its extra spellings,
// such as "rdi" and "x3_w".
bool gpr(std::string_view s, Reg& r) { return a64_gpr(s, r.num, r.wide, r.sp); }

// A general register that is not the stack pointer (31 is the zero
// register), or one that is not the zero register (31 is sp).
bool gpr_zr(std::string_view s, Reg& r) { return gpr(s, r) && !r.sp; }
bool gpr_sp(std::string_view s, Reg& r) { return gpr(s, r) && !r.zr(); }

// A floating-point or SIMD scalar register: b, h, s, d, q 0-31; `size` is
// log2 of its bytes.
bool fpr(std::string_view s, int& num, int& size) {
  if (s.size() < 2) return false;
  switch (s[0]) {
    case 'b':
      size = 0;
      break;
    case 'h':
      size = 1;
      break;
    case 's':
      size = 2;
      break;
    case 'd':
      size = 3;
      break;
    case 'q':
      size = 4;
      break;
    default:
      return false;
  }
  // num and size may already have been changed when this returns false ("s45" stores 45), so they
  // mean something only after success.
  return small_num(s.substr(1), num) && num <= 31;
}

// ---- operand pieces ----

// The operands between top-level commas, trimmed; false past 5.
bool split_ops(std::string_view s, std::string_view* ops, int& n) {
  n = 0;
  s = trim(s);
  // No operands is a valid result with n = 0; "nop" and a plain "ret" depend on it.
  if (s.empty()) return true;
  int depth = 0;
  size_t start = 0;
  // The loop runs one step past the last character, so that the end of the string closes the last
  // operand just as a comma closes the others.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size()) {
      char c = s[i];
      if (c == '[')
        ++depth;
      else if (c == ']')
        --depth;
      // A "]" without its "[" and a nested "[" are refused at once; a bracket still open at the
      // end is caught by the final return.
      if (depth < 0 || depth > 1) return false;
      if (c != ',' || depth) continue;
    }
    if (n == 5) return false;
    ops[n++] = trim(s.substr(start, i - start));
    // An empty operand, as in "x0,,x1" or after a trailing comma, fails the whole line. The
    // encoders rely on this when they call back() on an operand below n without testing it for
    // emptiness.
    if (ops[n - 1].empty()) return false;
    start = i + 1;
  }
  return depth == 0;
}

// "lsl #n", "lsr #n", "asr #n", "ror #n": the type (0-3) and amount.
bool parse_shift(std::string_view s, int& type, int64_t& amt) {
  static const char* const names[] = {"lsl", "lsr", "asr", "ror"};
  for (int t = 0; t < 4; ++t) {
    // The character after the name must be a blank or "#", so "lslx" is not taken for a shift. The
    // amount is not range-checked here: it may be negative or too large, and each caller applies
    // its own limit.
    if (starts(s, names[t]) && s.size() > 3 && (is_space(s[3]) || s[3] == '#')) {
      type = t;
      return parse_imm(trim(s.substr(3)), amt);
    }
  }
  return false;
}

// An extend: "uxtb" ... "sxtx", optionally with "#n"; the option field
// (0-7) and the amount (0 when absent). "lsl" is not one of them here.
bool parse_extend(std::string_view s, int& option, int64_t& amt, bool& has_amt) {
  static const char* const names[] = {"uxtb", "uxth", "uxtw", "uxtx", "sxtb", "sxth", "sxtw", "sxtx"};
  for (int o = 0; o < 8; ++o) {
    // The position in names is the value of the option field, so the order of the list is part of
    // the encoding. Each name has four letters, which the substr(4) below relies on.
    if (!starts(s, names[o])) continue;
    std::string_view rest = s.substr(4);
    option = o;
    has_amt = false;
    amt = 0;
    if (rest.empty()) return true;
    // The amount must be set off by a blank or "#"; "uxtw2" is refused rather than read as an
    // extend with an amount.
    if (!is_space(rest[0]) && rest[0] != '#') return false;
    has_amt = true;
    return parse_imm(trim(rest), amt);
  }
  return false;
}

// A symbol with an optional "+N" or "-N" addend. A name the assembler
// would read as a register is not a symbol.
bool parse_label(std::string_view s, std::string_view& sym, int64_t& addend) {
  if (s.empty() || !sym_start(s[0])) return false;
  size_t i = 1;
  while (i < s.size() && sym_char(s[i])) ++i;
  sym = s.substr(0, i);
  addend = 0;
  std::string_view rest = trim(s.substr(i));
  if (!rest.empty()) {
    if (rest[0] != '+' && rest[0] != '-') return false;
    bool neg = rest[0] == '-';
    rest = trim(rest.substr(1));
    // The sign has been consumed already, so a second "-" is refused here; without this test
    // "sym+-4" would reach parse_int as "-4".
    if (rest.empty() || rest[0] == '-' || !parse_int(rest, addend)) return false;
    // An addend of 2^63 or more has wrapped to a negative number in parse_int. Refusing it also
    // means the negation on the next line cannot overflow.
    if (addend < 0) return false;
    if (neg) addend = -addend;
  }
  Reg r;
  int fn, fs;
  // The check covers all the spellings a64_gpr knows as well as the FP names, so "rdi", "sp", "x3"
  // and "d0" cannot be branch targets or literal addresses, with or without an addend.
  if (gpr(sym, r) || fpr(sym, fn, fs)) return false;
  return true;
}

// ":lo12:sym" (or "#:lo12:sym").
bool parse_lo12(std::string_view s, std::string_view& sym, int64_t& addend) {
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  if (!starts(s, ":lo12:")) return false;
  return parse_label(trim(s.substr(6)), sym, addend);
}

// The position in names is the four-bit condition field. Conditions 0 to 13 form pairs that differ
// in the lowest bit (eq 0 and ne 1, ge 10 and lt 11), which is what lets encode invert one with c
// ^ 1. "hs" and "lo" are second names of cs and cc.
int cond_code(std::string_view s) {
  static const char* const names[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                      "hi", "ls", "ge", "lt", "gt", "le", "al", "nv"};
  for (int i = 0; i < 16; ++i)
    if (s == names[i]) return i;
  if (s == "hs") return 2;
  if (s == "lo") return 3;
  return -1;
}

// ---- memory operands ----

struct Mem {
  int base = 0;  // a 64-bit register or sp
  enum Kind { kImm, kReg, kLo12 } kind = kImm;
  int64_t off = 0;       // kImm
  // Needed because an offset of 0 alone cannot tell the two spellings apart: pre-index requires a
  // written offset, and post-index refuses one inside the brackets.
  bool written = false;  // kImm: the offset was written ("[x0, #0]", not "[x0]")
  Reg index;             // kReg
  // The default of 3 is what a plain "[x0, x1]" is encoded with, since parse_mem does not touch
  // option when no shift or extend follows.
  int option = 3;        // kReg: uxtw 2, lsl 3, sxtw 6, sxtx 7
  int64_t amt = 0;       // kReg
  // Separate from amt because a written amount sets an extra bit in the instruction, which
  // enc_ldst must not set for "[x0, x1]".
  bool has_amt = false;  // kReg: an amount written
  std::string_view sym;  // kLo12
  int64_t addend = 0;
};

// "[base]", "[base, #imm]", "[base, xm{, lsl #n}]", "[base, wm, sxtw|uxtw
// {#n}]", "[base, xm, sxtx {#n}]", "[base, :lo12:sym]". The closing bracket
// must end the operand; "!" is the caller's.
bool parse_mem(std::string_view s, Mem& m) {
  if (s.size() < 3 || s[0] != '[' || s.back() != ']') return false;
  std::string_view in = s.substr(1, s.size() - 2);
  std::string_view parts[3];
  int n = 0;
  size_t start = 0;
  for (size_t i = 0; i <= in.size(); ++i) {
    // Commas split the inside here, since split_ops kept the bracketed text as one operand. As
    // there, the step past the end closes the last part.
    if (i < in.size() && in[i] != ',') continue;
    if (n == 3) return false;
    parts[n++] = trim(in.substr(start, i - start));
    start = i + 1;
  }
  Reg b;
  // The base must be 64 bits wide, and the zero register is refused because number 31 in the base
  // field means sp.
  if (!gpr_sp(parts[0], b) || !b.wide) return false;
  m.base = b.num;
  if (n == 1) return true;
  if (parts[1].empty()) return false;
  // A "#" can also begin "#:lo12:sym", so the search for ":" sends that spelling on to parse_lo12
  // instead of failing it as a bad number.
  if (parts[1][0] == '#' && parts[1].find(':') == std::string_view::npos) {
    if (n != 2) return false;
    m.written = true;
    return parse_imm(parts[1], m.off);
  }
  if (parse_lo12(parts[1], m.sym, m.addend)) {
    m.kind = Mem::kLo12;
    return n == 2;
  }
  if (!gpr_zr(parts[1], m.index)) return false;
  m.kind = Mem::kReg;
  // Without an extend the index has to be an x register; a w register needs uxtw or sxtw to say
  // how it is widened.
  if (n == 2) return m.index.wide;
  int type;
  if (parse_shift(parts[2], type, m.amt)) {
    // Of the four shifts parse_shift knows, only lsl is allowed on an index. Whether the amount
    // suits the access size is checked in enc_ldst, where that size is known.
    if (type != 0 || !m.index.wide) return false;
    m.has_amt = true;
    return true;
  }
  if (!parse_extend(parts[2], m.option, m.amt, m.has_amt)) return false;
  // The extend must agree with the width of the index: uxtw (2) and sxtw (6) take a w register,
  // sxtx (7) an x register. The byte and halfword extends, and uxtx by name, fall to the final
  // refusal.
  if (m.option == 2 || m.option == 6) return !m.index.wide;
  if (m.option == 7) return m.index.wide;
  return false;
}

// ---- bitmask immediates ----

// The N:immr:imms fields of a logical immediate of `bits` (32 or 64), or
// false when the value is none: a rotated run of ones, repeated in every
// element of 2, 4, ..., 64 bits, never all zeros or all ones.
bool bitmask(uint64_t v, int bits, uint32_t& fields) {
  // A 32-bit value is doubled into both halves, so the search below finds an element of 32 bits or
  // fewer. That keeps the N bit zero, as it must be for a 32-bit instruction.
  if (bits == 32) {
    v &= 0xffffffffu;
    v |= v << 32;
  }
  // Neither value has a field encoding, and refusing them here guarantees that the element found
  // below holds both ones and zeros.
  if (v == 0 || v == ~uint64_t(0)) return false;
  int size = 64;
  // Halve the element as long as its two halves are equal, ending at the shortest repeating
  // pattern. 0x00ff00ff00ff00ff stops at 16 bits, because 0x00 and 0xff differ.
  while (size > 2) {
    int half = size / 2;
    uint64_t mask = (uint64_t(1) << half) - 1;
    if ((v & mask) != ((v >> half) & mask)) break;
    size = half;
  }
  uint64_t emask = size == 64 ? ~uint64_t(0) : (uint64_t(1) << size) - 1;
  uint64_t e = v & emask;
  // Rotate right until the element is a run of ones from bit 0.
  for (int r = 0; r < size; ++r) {
    // r = 0 is handled apart, since a left shift by size would be a shift by 64 for a 64-bit
    // element, which is undefined.
    uint64_t rot = r == 0 ? e : ((e >> r) | (e << (size - r))) & emask;
    // A run of ones from bit 0 plus one is a power of two and shares no bit with the run. The test
    // of bit 0 states the anchoring explicitly.
    if ((rot & (rot + 1)) == 0 && (rot & 1)) {
      int ones = __builtin_popcountll(rot);
      // The element rotated right by r is the run: the instruction rotates
      // the run right by immr = (size - r) % size to get the element.
      uint32_t immr = uint32_t((size - r) % size);
      // The bits above the run length mark the element size: 64 and 32 give 0, 16 gives 0x20, 8
      // gives 0x30, 4 gives 0x38, 2 gives 0x3c. Worked: 0xff00 in 64 bits is a run at r = 8, so
      // ones = 8, immr = 56, imms = 7 and nbit = 1. 0x5555555555555555 shrinks to a 2-bit element,
      // giving immr = 0, imms = 0x3c and nbit = 0.
      uint32_t imms = uint32_t(((~(size * 2 - 1)) & 0x3f) | (ones - 1)) & 0x3f;
      uint32_t nbit = size == 64 ? 1 : 0;
      fields = (nbit << 22) | (immr << 16) | (imms << 10);
      return true;
    }
  }
  return false;
}

// ---- the encoder ----

struct Line {
  // These are views into the text given to a64_encode, not copies. Entries of op from n on are
  // empty views, which the register and immediate parsers refuse.
  std::string_view mn;
  std::string_view op[5];
  int n = 0;
};

// Bit 31 selects the 64-bit form. Handlers OR this into opcode constants written for the 32-bit
// form.
uint32_t sf(const Reg& r) { return r.wide ? 0x80000000u : 0; }

bool same_width(const Reg& a, const Reg& b) { return a.wide == b.wide; }

// Returns true so that a handler can end with "return set(...)". It leaves the reference fields
// alone and so counts on out being freshly constructed, as a64_encode makes it.
bool set(A64Insn& out, uint32_t w) {
  out.word = w;
  return true;
}

// w must have the field of the reference at zero; the fix kind tells which field that is and how
// it is to be filled.
bool set_ref(A64Insn& out, uint32_t w, A64Fix fix, std::string_view sym, int64_t addend) {
  out.word = w;
  out.fix = fix;
  out.sym = sym;
  out.addend = addend;
  return true;
}

// movz/movn/movk rd, #imm16{, lsl #16k}.
bool enc_movw(const Line& l, uint32_t opc, A64Insn& out) {
  Reg d;
  int64_t v, sh = 0;
  int type;
  if (l.n < 2 || l.n > 3 || !gpr_zr(l.op[0], d) || !parse_imm(l.op[1], v)) return false;
  // The immediate is the raw 16-bit field, so unlike mov there is no negative form and no search
  // for a fitting halfword.
  if (v < 0 || v > 0xffff) return false;
  if (l.n == 3 && (!parse_shift(l.op[2], type, sh) || type != 0)) return false;
  // The shift must be a multiple of 16 that stays within the register: 0 to 48 for x, 0 or 16 for
  // w. It is stored divided by 16, so "lsl #32" puts 2 in the field.
  if (sh % 16 || sh < 0 || sh > (d.wide ? 48 : 16)) return false;
  return set(out, sf(d) | opc | uint32_t(sh / 16) << 21 | uint32_t(v) << 5 | uint32_t(d.num));
}

// mov rd, #imm as the assembler picks it: movz, then movn, then orr with
// a bitmask immediate.
bool enc_mov_imm(const Reg& d, int64_t v, A64Insn& out) {
  uint64_t u = uint64_t(v);
  int bits = d.wide ? 64 : 32;
  if (!d.wide) {
    // A w register accepts its value written signed or unsigned: "#-1" and "#0xffffffff" both
    // become 0xffffffff after the mask.
    if (v < INT32_MIN || v > int64_t(UINT32_MAX)) return false;
    u &= 0xffffffffu;
  }
  uint64_t mask = d.wide ? ~uint64_t(0) : 0xffffffffu;
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass looks for a value with a single nonzero halfword (movz), the second does the
    // same on its complement (movn). For x0, #0x10000 matches in pass 0 with hw = 1 and field 1;
    // #-2 matches in pass 1, where its complement is 1 and hw is 0.
    uint64_t x = pass == 0 ? u : (~u & mask);
    for (int hw = 0; hw < bits / 16; ++hw) {
      if ((x & ~(uint64_t(0xffff) << (16 * hw))) == 0) {
        // movz and movn would read 31 as the zero register. The stack pointer can therefore only
        // be given a value that falls through to the bitmask form.
        if (d.sp) return false;
        uint32_t opc = pass == 0 ? 0x52800000u : 0x12800000u;
        return set(out, sf(d) | opc | uint32_t(hw) << 21 | uint32_t((x >> (16 * hw)) & 0xffff) << 5 |
                            uint32_t(d.num));
      }
    }
  }
  uint32_t f;
  // The reverse holds for orr with an immediate: its destination 31 is sp, so the zero register is
  // refused. The source field is set to 31, which in that position is the zero register.
  if (d.zr() || !bitmask(u, bits, f)) return false;
  return set(out, sf(d) | 0x32000000u | f | 31u << 5 | uint32_t(d.num));
}

bool enc_mov(const Line& l, A64Insn& out) {
  if (l.n != 2) return false;
  Reg d, s;
  int64_t v;
  if (!gpr(l.op[0], d)) return false;
  // The immediate is tried before the source register, as an operand starting with "#" is never a
  // register name.
  if (parse_imm(l.op[1], v)) return enc_mov_imm(d, v, out);
  if (!gpr(l.op[1], s) || !same_width(d, s)) return false;
  if (d.sp || s.sp) {
    // add rd, rn, #0
    if (d.zr() || s.zr()) return false;
    return set(out, sf(d) | 0x11000000u | uint32_t(s.num) << 5 | uint32_t(d.num));
  }
  // An orr of the zero register with s; in this form 31 is the zero register, so xzr and wzr work
  // on either side.
  return set(out, sf(d) | 0x2A0003E0u | uint32_t(s.num) << 16 | uint32_t(d.num));
}

// add, adds, sub, subs rd, rn, op2 (op = 0 add, 1 adds, 2 sub, 3 subs);
// cmp, cmn and neg come here with rd or rn set to the zero register.
bool enc_addsub(int op, const Reg& d, const Reg& n, const std::string_view* rest, int nrest, A64Insn& out) {
  bool setflags = op & 1;
  // op lands in bits 29 and 30: the low bit asks for flags, the high bit turns the addition into a
  // subtraction. The numbering 0 to 3 is therefore part of the encoding.
  uint32_t base_op = uint32_t(op) << 29;
  if (!same_width(d, n) || nrest < 1 || nrest > 2) return false;
  int64_t v;
  std::string_view sym;
  int64_t addend;
  // Tried ahead of parse_imm because "#:lo12:sym" also begins with "#". The low twelve bits of a
  // symbol are accepted only for a plain add without a shift.
  bool lo12 = parse_lo12(rest[0], sym, addend);
  if (lo12 || parse_imm(rest[0], v)) {
    // Immediate: rd may be sp unless flags are set, rn may be sp; never
    // the zero register (31 is sp in these fields).
    if (n.zr() || (setflags ? d.sp : d.zr())) return false;
    int64_t sh = 0;
    if (nrest == 2) {
      int type;
      if (!parse_shift(rest[1], type, sh) || type != 0 || (sh != 0 && sh != 12)) return false;
    }
    uint32_t w = sf(d) | 0x11000000u | base_op | uint32_t(n.num) << 5 | uint32_t(d.num);
    if (lo12) {
      if (nrest != 1 || op != 0) return false;
      return set_ref(out, w, A64Fix::AddLo12, sym, addend);
    }
    if (v < 0) {
      // The assembler takes a negative immediate as the other operation's
      // (add #-16 is sub #16, cmp #-1 is cmn #1).
      if (nrest != 1 || v == INT64_MIN) return false;
      v = -v;
      // Flipping bit 30 swaps add with sub and leaves the flag bit as it was. INT64_MIN is refused
      // above because it has no positive counterpart.
      w ^= 2u << 29;
    }
    // A value whose low twelve bits are zero moves to the shifted form: #0x5000 becomes 5 with lsl
    // 12. #0x1001 fits neither form and is refused below. Negative operands have been flipped by
    // now, so add #-4096 becomes sub #1, lsl #12.
    if (nrest == 1 && v > 0xfff && (v & 0xfff) == 0 && v <= 0xfff000) {
      v >>= 12;
      sh = 12;
    }
    if (v > 0xfff) return false;
    return set(out, w | (sh == 12 ? 1u << 22 : 0) | uint32_t(v) << 10);
  }
  Reg m;
  if (!gpr_zr(rest[0], m)) return false;
  int option;
  int64_t amt = 0;
  bool has_amt = false;
  int type = 0;
  bool extended = false;
  if (nrest == 2 && parse_extend(rest[1], option, amt, has_amt)) {
    extended = true;
  } else if (nrest == 2) {
    // ror (type 3) exists for the logical instructions only, so it is refused here but not in
    // enc_logic.
    if (!parse_shift(rest[1], type, amt) || type == 3) return false;
  }
  if (d.sp || n.sp) {
    // The shifted-register form has no sp: the extended form with uxtx
    // (uxtw for 32 bits), which "lsl #n" names, up to 4.
    if (!extended) {
      if (type != 0 || amt > 4) return false;
      // From here on the shift is an extend that leaves the register as it is, and the checks
      // below apply to it as to a written one. "add sp, sp, x1, lsl #4" gets option 3 and amount
      // 4.
      option = d.wide ? 3 : 2;
      extended = true;
    }
  }
  if (extended) {
    // In this form 31 is sp for rn, and for rd when no flags are set; with flags set, rd 31 is the
    // zero register. That is why cmp may compare sp while "neg x0, w1, uxtw" is refused.
    if (n.zr() || (setflags ? d.sp : d.zr())) return false;
    if (amt < 0 || amt > 4) return false;
    // Options 3 and 7 (uxtx, sxtx) take an x register and the rest a w register, so "add x0, x1,
    // w2, sxtw #2" passes and the same with x2 is refused.
    bool xm = (option & 3) == 3;
    if (xm != m.wide || (xm && !d.wide)) return false;
    return set(out, sf(d) | 0x0B200000u | base_op | uint32_t(m.num) << 16 | uint32_t(option) << 13 |
                        uint32_t(amt) << 10 | uint32_t(n.num) << 5 | uint32_t(d.num));
  }
  if (d.sp || n.sp || !same_width(d, m)) return false;
  if (amt < 0 || amt >= (d.wide ? 64 : 32)) return false;
  return set(out, sf(d) | 0x0B000000u | base_op | uint32_t(type) << 22 | uint32_t(m.num) << 16 |
                      uint32_t(amt) << 10 | uint32_t(n.num) << 5 | uint32_t(d.num));
}

// and, orr, eor, ands (opc 0-3), with n = 1 for bic, orn, eon, bics.
bool enc_logic(int opc, bool neg, const Reg& d, const Reg& n, const std::string_view* rest, int nrest,
               A64Insn& out) {
  if (!same_width(d, n) || nrest < 1 || nrest > 2) return false;
  int64_t v;
  if (parse_imm(rest[0], v)) {
    // In the immediate form rd 31 is sp for and, orr and eor, but the zero register for ands,
    // which tst uses. rn 31 is the zero register throughout.
    if (nrest != 1 || n.sp || (opc == 3 ? d.sp : d.zr())) return false;
    if (!d.wide && (v < INT32_MIN || v > int64_t(UINT32_MAX))) return false;
    uint64_t u = uint64_t(v);
    // The negated form with an immediate becomes the plain one on the complement: "bic x0, x1,
    // #0xff" is an and with 0xffffffffffffff00. encode lets only bic come here with an immediate.
    // For a w register, bitmask drops the upper half that the complement sets.
    if (neg) u = ~u;
    uint32_t f;
    if (!bitmask(u, d.wide ? 64 : 32, f)) return false;
    return set(out, sf(d) | 0x12000000u | uint32_t(opc) << 29 | f | uint32_t(n.num) << 5 | uint32_t(d.num));
  }
  Reg m;
  if (d.sp || n.sp || !gpr_zr(rest[0], m) || !same_width(d, m)) return false;
  int type = 0;
  int64_t amt = 0;
  if (nrest == 2 && !parse_shift(rest[1], type, amt)) return false;
  // The amount may reach the register width minus one; a larger one would spill out of the six-bit
  // field or change its meaning.
  if (amt < 0 || amt >= (d.wide ? 64 : 32)) return false;
  return set(out, sf(d) | 0x0A000000u | uint32_t(opc) << 29 | (neg ? 1u << 21 : 0) | uint32_t(type) << 22 |
                      uint32_t(m.num) << 16 | uint32_t(amt) << 10 | uint32_t(n.num) << 5 | uint32_t(d.num));
}

// The bitfield moves: sbfm (0), bfm (1), ubfm (2) rd, rn, #immr, #imms.
uint32_t bfm(int opc, const Reg& d, const Reg& n, int immr, int imms) {
  // For a 64-bit register two bits are set, bit 31 through sf and bit 22 here; they have to agree.
  // The callers must pass immr and imms already within 0 to size - 1, since nothing is masked.
  return sf(d) | 0x13000000u | uint32_t(opc) << 29 | (d.wide ? 1u << 22 : 0) | uint32_t(immr) << 16 |
         uint32_t(imms) << 10 | uint32_t(n.num) << 5 | uint32_t(d.num);
}

bool two_gpr(const Line& l, Reg& d, Reg& n) { return gpr_zr(l.op[0], d) && gpr_zr(l.op[1], n); }

// The first three operands: general registers of one width.
bool three_gpr(const std::string_view* op, Reg& d, Reg& n, Reg& m) {
  return gpr_zr(op[0], d) && gpr_zr(op[1], n) && gpr_zr(op[2], m) && same_width(d, n) && same_width(d, m);
}

// lsl, lsr, asr, ror with an immediate or a register amount.
bool enc_shift(int type, const Line& l, A64Insn& out) {
  Reg d, n, m;
  int64_t s;
  if (l.n != 3 || !two_gpr(l, d, n) || !same_width(d, n)) return false;
  int size = d.wide ? 64 : 32;
  if (parse_imm(l.op[2], s)) {
    if (s < 0 || s >= size) return false;
    int sh = int(s);
    switch (type) {
      case 0:
        // A left shift is a bitfield move that rotates right by size - sh and keeps the lowest
        // size - sh bits. "lsl x0, x1, #3" gives immr 61 and imms 60; the remainder turns the 64
        // of a zero shift into 0.
        return set(out, bfm(2, d, n, (size - sh) % size, size - 1 - sh));
      case 1:
        return set(out, bfm(2, d, n, sh, size - 1));
      case 2:
        return set(out, bfm(0, d, n, sh, size - 1));
      default:
        // Rotation by a constant extracts from a register pair, and naming n in both source fields
        // makes it a rotation of that one register.
        return set(out, sf(d) | 0x13800000u | (d.wide ? 1u << 22 : 0) | uint32_t(n.num) << 16 |
                            uint32_t(sh) << 10 | uint32_t(n.num) << 5 | uint32_t(d.num));
    }
  }
  if (!gpr_zr(l.op[2], m) || !same_width(d, m)) return false;
  // The type goes straight into bits 10 and 11, so the order lsl, lsr, asr, ror of parse_shift
  // holds for register amounts too.
  return set(out, sf(d) | 0x1AC02000u | uint32_t(type) << 10 | uint32_t(m.num) << 16 | uint32_t(n.num) << 5 |
                      uint32_t(d.num));
}

// ubfx/sbfx/bfxil (extract) and ubfiz/sbfiz/bfi (insert) rd, rn, #lsb, #width.
bool enc_bitfield(int opc, bool insert, const Line& l, A64Insn& out) {
  Reg d, n;
  int64_t lsb, width;
  if (l.n != 4 || !two_gpr(l, d, n) || !same_width(d, n) || !parse_imm(l.op[2], lsb) ||
      !parse_imm(l.op[3], width))
    return false;
  int size = d.wide ? 64 : 32;
  // The field must lie inside the register. The width is compared with size - lsb rather than
  // adding the two, so a huge width cannot overflow the sum.
  if (lsb < 0 || lsb >= size || width < 1 || width > size - lsb) return false;
  // Inserting rotates the low bits up to lsb; extracting names the first and last bit of the
  // field. With x registers, lsb 8 and width 16, an insert gets immr 56 and imms 15, an extract
  // immr 8 and imms 23.
  if (insert) return set(out, bfm(opc, d, n, int((size - lsb) % size), int(width - 1)));
  return set(out, bfm(opc, d, n, int(lsb), int(lsb + width - 1)));
}

// sxtb/sxth/sxtw (signed) and uxtb/uxth rd, wn: the top bit of the source
// field is `top`.
bool enc_ext(bool sign, int top, const Line& l, A64Insn& out) {
  Reg d, n;
  if (l.n != 2 || !two_gpr(l, d, n) || n.wide) return false;
  // Zero extension is accepted with a w destination only; writing a w register already clears the
  // upper half of the x register.
  if (!sign && d.wide) return false;
  // sxtw widens 32 bits to 64, so a w destination has nothing to extend into.
  if (top == 31 && !d.wide) return false;
  return set(out, bfm(sign ? 0 : 2, d, n, 0, top));
}

// ---- loads and stores ----

struct LdSt {
  // The three fields together choose the register kind, the direction and the width, so size alone
  // does not give the width for q registers; access_log2 does that.
  uint32_t size;  // log2 of the access
  uint32_t opc;   // the opc field
  bool fp;        // a SIMD&FP register
};

// The size and opc of ldr/str and their b/h/s variants for the register
// they move; false for a register the mnemonic cannot take.
bool ldst_kind(std::string_view base, std::string_view reg, LdSt& k, int& rt) {
  Reg r;
  int fsz;
  bool load = base[0] == 'l';
  // base must be at least three letters long, "ldr" or "str" plus a suffix. The table admits no
  // other names here, and encode rewrites the "ldur" family into this shape.
  std::string_view suf = base.substr(3);
  if (fpr(reg, rt, fsz)) {
    if (!suf.empty()) return false;
    k.fp = true;
    if (fsz == 4) {
      // A 16-byte access does not fit the two-bit size field, so it uses size 0 with the upper bit
      // of opc set. This is the pattern access_log2 recognises.
      k.size = 0;
      k.opc = load ? 3 : 2;
    } else {
      k.size = uint32_t(fsz);
      k.opc = load ? 1 : 0;
    }
    return true;
  }
  if (!gpr_zr(reg, r)) return false;
  rt = r.num;
  k.fp = false;
  if (suf.empty()) {
    k.size = r.wide ? 3 : 2;
    k.opc = load ? 1 : 0;
  } else if (suf == "b" || suf == "h") {
    if (r.wide) return false;
    k.size = suf == "b" ? 0 : 1;
    k.opc = load ? 1 : 0;
  } else if (load && (suf == "sb" || suf == "sh" || suf == "sw")) {
    if (suf == "sw" && !r.wide) return false;
    k.size = suf == "sb" ? 0 : suf == "sh" ? 1 : 2;
    // A sign-extending load uses opc 2 for an x destination and 3 for a w destination; ldrsw has
    // only the first.
    k.opc = r.wide ? 2 : 3;
  } else {
    return false;
  }
  return true;
}

int access_log2(const LdSt& k) { return k.fp && k.opc >= 2 ? 4 : int(k.size); }

uint32_t ldst_word(const LdSt& k) { return k.size << 30 | (k.fp ? 1u << 26 : 0) | k.opc << 22; }

// ldr/str/ldrb/.../ldrsw rt, <mem>: unsigned offset, the unscaled form
// for an offset that form cannot hold, pre- and post-index, register
// offset, :lo12: and a literal label.
bool enc_ldst(std::string_view mn, const Line& l, bool unscaled, A64Insn& out) {
  LdSt k;
  int rt;
  if (l.n < 2 || l.n > 3 || !ldst_kind(mn, l.op[0], k, rt)) return false;
  int sc = access_log2(k);
  uint32_t w = ldst_word(k) | uint32_t(rt);
  std::string_view m = l.op[1];
  if (!m.empty() && m[0] != '[') {
    // A literal load from a label.
    std::string_view sym;
    int64_t addend;
    // A label is reachable only by loads in the ordinary form, so a str or an ldur with a label is
    // refused.
    if (l.n != 2 || unscaled || mn[0] != 'l' || !parse_label(m, sym, addend)) return false;
    uint32_t opc;
    if (k.fp)
      opc = k.size == 2 ? 0 : k.size == 3 ? 1 : k.opc == 3 ? 2 : 9;
    else if (mn == "ldr")
      opc = k.size == 2 ? 0 : 1;
    else if (mn == "ldrsw")
      opc = 2;
    else
      return false;
    if (opc > 2) return false;
    return set_ref(out, opc << 30 | 0x18000000u | (k.fp ? 1u << 26 : 0) | uint32_t(rt), A64Fix::Ld19, sym,
                   addend);
  }
  bool pre = false;
  if (m.back() == '!') {
    pre = true;
    m = trim(m.substr(0, m.size() - 1));
  }
  Mem a;
  if (!parse_mem(m, a)) return false;
  w |= uint32_t(a.base) << 5;
  if (l.n == 3) {
    // Post-index: "[xn], #imm".
    int64_t v;
    // The base must stand alone in its brackets, because post-index takes its offset from the
    // third operand: "[x0, #0], #8" is refused.
    if (pre || unscaled || a.kind != Mem::kImm || a.written || !parse_imm(l.op[2], v)) return false;
    if (v < -256 || v > 255) return false;
    // The offset is a signed nine-bit byte count and is not scaled; masking keeps the two's
    // complement bits, so -16 is stored as 0x1f0. Bits 10 and 11 separate the forms that share
    // this opcode: 1 here, 3 for pre-index, 0 for the plain unscaled form.
    return set(out, w | 0x38000000u | (uint32_t(v) & 0x1ff) << 12 | 1u << 10);
  }
  if (pre) {
    if (unscaled || a.kind != Mem::kImm || !a.written || a.off < -256 || a.off > 255) return false;
    return set(out, w | 0x38000000u | (uint32_t(a.off) & 0x1ff) << 12 | 3u << 10);
  }
  if (a.kind == Mem::kLo12) {
    if (unscaled) return false;
    // Indexed by the log2 of the access size, because the low bits of the address are scaled by
    // that size when the field is filled.
    static const A64Fix fixes[] = {A64Fix::Ldst8Lo12, A64Fix::Ldst16Lo12, A64Fix::Ldst32Lo12,
                                   A64Fix::Ldst64Lo12, A64Fix::Ldst128Lo12};
    return set_ref(out, w | 0x39000000u, fixes[sc], a.sym, a.addend);
  }
  if (a.kind == Mem::kReg) {
    if (unscaled) return false;
    uint32_t s = 0;
    if (a.has_amt) {
      // Only the access size's log2 (the assembler's "#0" forms are not
      // written by kvc and are left to it).
      if (a.amt != sc || sc == 0) return false;
      s = 1;
    }
    return set(out, w | 0x38200800u | uint32_t(a.index.num) << 16 | uint32_t(a.option) << 13 | s << 12);
  }
  int64_t off = a.off;
  // The scaled form holds a nonnegative multiple of the access size up to 4095 units. For an x
  // register #8 is stored as 1 and #32760 is the largest; #4 and #-8 fall through to the unscaled
  // form, and #32768 is out of reach of both.
  if (!unscaled && off >= 0 && off % (int64_t(1) << sc) == 0 && (off >> sc) <= 0xfff)
    return set(out, w | 0x39000000u | uint32_t(off >> sc) << 10);
  if (off < -256 || off > 255) return false;
  return set(out, w | 0x38000000u | (uint32_t(off) & 0x1ff) << 12);
}

// ldp/stp/ldpsw rt, rt2, <mem>: signed offset, pre- and post-index.
bool enc_pair(std::string_view mn, const Line& l, A64Insn& out) {
  if (l.n < 3 || l.n > 4) return false;
  bool load = mn[0] == 'l';
  uint32_t opc, sc;
  int t1, t2, s1, s2;
  bool fp = false;
  Reg r1, r2;
  if (fpr(l.op[0], t1, s1) && fpr(l.op[1], t2, s2)) {
    // Pairs exist for s, d and q only, and both registers must have the same size. Their opc
    // counts up from 0 for s.
    if (s1 != s2 || s1 < 2 || mn == "ldpsw") return false;
    fp = true;
    opc = uint32_t(s1 - 2);
    sc = uint32_t(s1);
  } else if (gpr_zr(l.op[0], r1) && gpr_zr(l.op[1], r2) && same_width(r1, r2)) {
    t1 = r1.num;
    t2 = r2.num;
    if (mn == "ldpsw") {
      if (!r1.wide) return false;
      opc = 1;
      // Each ldpsw element is four bytes in memory although the registers are 64 bits wide, so the
      // offset is scaled by 4 and not by 8.
      sc = 2;
    } else {
      opc = r1.wide ? 2 : 0;
      sc = r1.wide ? 3 : 2;
    }
  } else {
    return false;
  }
  std::string_view m = l.op[2];
  bool pre = false;
  if (m.back() == '!') {
    pre = true;
    m = trim(m.substr(0, m.size() - 1));
  }
  Mem a;
  if (!parse_mem(m, a) || a.kind != Mem::kImm) return false;
  int64_t off = a.off;
  // The addressing mode field: 1 is post-index, 2 a plain signed offset, 3 pre-index. The plain
  // offset is assumed until the operands show another form.
  uint32_t mode = 2;
  if (l.n == 4) {
    if (pre || a.written || !parse_imm(l.op[3], off)) return false;
    mode = 1;
  } else if (pre) {
    if (!a.written) return false;
    mode = 3;
  }
  // Pairs have no unscaled form, so an offset that is not a multiple of the element size is
  // refused. The remainder is zero for negative multiples too, and the shift below is then exact.
  if (off % (int64_t(1) << sc)) return false;
  int64_t q = off >> sc;
  if (q < -64 || q > 63) return false;
  // Worked: "stp x29, x30, [sp, #-16]!" has opc 2, mode 3 and q = -2, stored as 0x7e, which gives
  // 0xA9BF7BFD.
  return set(out, opc << 30 | 0x28000000u | (fp ? 1u << 26 : 0) | mode << 23 | (load ? 1u << 22 : 0) |
                      (uint32_t(q) & 0x7f) << 15 | uint32_t(t2) << 10 | uint32_t(a.base) << 5 | uint32_t(t1));
}

// "[xn]" or "[xn, #0]" of the exclusive and acquire-release accesses.
bool plain_base(std::string_view s, int& base) {
  Mem a;
  if (!parse_mem(s, a) || a.kind != Mem::kImm || a.off != 0) return false;
  base = a.base;
  return true;
}

// ldxr, ldaxr, ldar, stlr (with b/h), and stxr, stlxr with a status
// register first.
bool enc_excl(std::string_view mn, const Line& l, A64Insn& out) {
  std::string_view root = mn;
  uint32_t size = 0;
  bool sized = false;
  // None of the unsized names ends in "b" or "h", so the last letter alone shows whether there is
  // a width suffix.
  if (root.back() == 'b' || root.back() == 'h') {
    size = root.back() == 'b' ? 0 : 1;
    root.remove_suffix(1);
    sized = true;
  }
  uint32_t base;
  bool status = false;
  if (root == "ldxr")
    base = 0x085F7C00u;
  else if (root == "ldaxr")
    base = 0x085FFC00u;
  else if (root == "ldar")
    base = 0x08DFFC00u;
  else if (root == "stlr")
    base = 0x089FFC00u;
  else if (root == "stxr")
    base = 0x08007C00u, status = true;
  else if (root == "stlxr")
    base = 0x0800FC00u, status = true;
  else
    return false;
  int i = 0;
  Reg s, t;
  if (status) {
    if (l.n != 3 || !gpr_zr(l.op[0], s) || s.wide) return false;
    // With a status register the data register and the address move up by one operand; i hides
    // that from the code below.
    i = 1;
  } else if (l.n != 2) {
    return false;
  }
  int b;
  if (!gpr_zr(l.op[i], t) || !plain_base(l.op[i + 1], b)) return false;
  if (sized) {
    if (t.wide) return false;
  } else {
    size = t.wide ? 3 : 2;
  }
  // The architecture leaves a store unpredictable when its status register is also the data or
  // base register. Number 31 is exempt for the base, as it is sp there and wzr as the status.
  if (status && (s.num == t.num || (s.num == b && b != 31))) return false;
  return set(out,
             size << 30 | base | (status ? uint32_t(s.num) << 16 : 0) | uint32_t(b) << 5 | uint32_t(t.num));
}

// ---- branches ----

bool enc_branch_label(std::string_view s, uint32_t w, A64Fix fix, A64Insn& out) {
  std::string_view sym;
  int64_t addend;
  // Also serves adr and adrp: the handling is the same wherever the whole operand is a label and
  // the rest of the word is already known.
  if (!parse_label(s, sym, addend)) return false;
  return set_ref(out, w, fix, sym, addend);
}

// ---- floating point ----

struct FRegs {
  // In the order the operands are written, destination first. Only the first n entries passed to
  // fp_regs are filled.
  int num[4];
  int size;  // log2 of bytes of all of them
};

// The first n operands: scalar FP registers of one size, s or d (h would
// need FP16).
bool fp_regs(const std::string_view* op, int n, FRegs& r) {
  for (int i = 0; i < n; ++i) {
    int s;
    if (!fpr(op[i], r.num[i], s)) return false;
    if (i == 0)
      r.size = s;
    else if (s != r.size)
      return false;
  }
  // size is set by the first operand, so n must be at least 1.
  return r.size == 2 || r.size == 3;
}

uint32_t ftype(int size) { return size == 3 ? 1u << 22 : 0; }

// An FP immediate of fmov: ±(16 + m) / 16 * 2^e, m 0-15, e -3..4, as imm8.
bool fp_imm8(std::string_view s, uint32_t& imm8) {
  if (s.empty() || s[0] != '#') return false;
  s = trim(s.substr(1));
  if (s.empty() || s.size() > 40) return false;
  bool dot = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '-' && i == 0) continue;
    if (c == '.') {
      if (dot) return false;
      dot = true;
      continue;
    }
    if (!is_digit(c)) return false;
  }
  // A decimal point is required: "#1" is refused although "#1.0" is taken. There is no exponent
  // form either, as letters were refused above.
  if (!dot) return false;
  // The view is not null-terminated, which strtod needs. The limit of 40 characters above leaves
  // room for the terminator.
  char buf[48];
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = 0;
  double v = std::strtod(buf, nullptr);
  // All 256 encodings are expanded and compared. Each is exact as a double, so == is right here,
  // and a value between them, such as 0.1, is refused, as is 0.0. For example 0x70 gives e = 0 and
  // m = 0, so it stands for 1.0, while 0x00 stands for 2.0.
  for (uint32_t i = 0; i < 256; ++i) {
    int e = (i & 0x40) ? int((i >> 4) & 3) - 3 : int((i >> 4) & 3) + 1;
    double x = std::ldexp(1.0 + double(i & 15) / 16.0, e);
    if (i & 0x80) x = -x;
    if (x == v) {
      imm8 = i;
      return true;
    }
  }
  return false;
}

bool enc_fmov(const Line& l, A64Insn& out) {
  if (l.n != 2) return false;
  int d, n, ds, ns;
  Reg g;
  bool dfp = fpr(l.op[0], d, ds), nfp = fpr(l.op[1], n, ns);
  if (dfp && nfp) {
    if (ds != ns || (ds != 2 && ds != 3)) return false;
    return set(out, 0x1E204000u | ftype(ds) | uint32_t(n) << 5 | uint32_t(d));
  }
  if (dfp && gpr_zr(l.op[1], g)) {
    // Bits move unchanged between the register files, so the widths must match: d with x, s with
    // w.
    if (ds != (g.wide ? 3 : 2)) return false;
    return set(out, sf(g) | 0x1E270000u | ftype(ds) | uint32_t(g.num) << 5 | uint32_t(d));
  }
  if (nfp && gpr_zr(l.op[0], g)) {
    if (ns != (g.wide ? 3 : 2)) return false;
    return set(out, sf(g) | 0x1E260000u | ftype(ns) | uint32_t(n) << 5 | uint32_t(g.num));
  }
  uint32_t imm8;
  if (dfp && (ds == 2 || ds == 3) && fp_imm8(l.op[1], imm8))
    return set(out, 0x1E201000u | ftype(ds) | imm8 << 13 | uint32_t(d));
  return false;
}

// fcvtzs/fcvtzu/scvtf/ucvtf and the other rounding conversions between a
// general and an FP register; `to_int` when the general one is the
// destination.
bool enc_fcvt_int(uint32_t opc, bool to_int, const Line& l, A64Insn& out) {
  if (l.n != 2) return false;
  Reg g;
  int f, fs;
  if (to_int ? !(gpr_zr(l.op[0], g) && fpr(l.op[1], f, fs)) : !(fpr(l.op[0], f, fs) && gpr_zr(l.op[1], g)))
    return false;
  if (fs != 2 && fs != 3) return false;
  // The general register's width and the FP size are independent here, unlike in fmov, so all four
  // combinations of x or w with d or s are valid.
  uint32_t w = sf(g) | opc | ftype(fs);
  return set(out, to_int ? w | uint32_t(f) << 5 | uint32_t(g.num) : w | uint32_t(g.num) << 5 | uint32_t(f));
}

// ---- the mnemonic table ----

enum class Op : uint8_t {
  Movz,
  Movn,
  Movk,
  Mov,
  // encode computes the operation as the distance from Add, so these four must stay adjacent and
  // in this order. It has to match the op numbering of enc_addsub.
  Add,
  Adds,
  Sub,
  Subs,
  Cmp,
  Cmn,
  Neg,
  Negs,
  // The eight logical operations must stay in this order: the distance from And gives the opc in
  // its low two bits, and bit 2 marks the four with an inverted operand.
  And,
  Orr,
  Eor,
  Ands,
  Bic,
  Orn,
  Eon,
  Bics,
  Tst,
  Mvn,
  Lsl,
  Lsr,
  Asr,
  Ror,
  Ubfx,
  Sbfx,
  Bfxil,
  Ubfiz,
  Sbfiz,
  Bfi,
  Sxtb,
  Sxth,
  Sxtw,
  Uxtb,
  Uxth,
  Madd,
  Msub,
  Mul,
  Mneg,
  Smulh,
  Umulh,
  Smull,
  Umull,
  Smaddl,
  Umaddl,
  Sdiv,
  Udiv,
  Clz,
  Cls,
  Rbit,
  Rev,
  Rev16,
  Rev32,
  // Csel to Csneg index a table of base words in encode, and Cinc to Cneg another, so each run
  // must keep its order.
  Csel,
  Csinc,
  Csinv,
  Csneg,
  Cset,
  Csetm,
  Cinc,
  Cinv,
  Cneg,
  Ccmp,
  Ccmn,
  Ldst,
  Ldur,
  Ldp,
  Excl,
  Dmb,
  Dsb,
  Isb,
  Clrex,
  Hint,
  Nop,
  Yield,
  Svc,
  Brk,
  Udf,
  B,
  Bl,
  Cbz,
  Cbnz,
  Tbz,
  Tbnz,
  Br,
  Blr,
  Ret,
  Adr,
  Adrp,
  Fmov,
  // Fadd to Fnmul, and Fabs to Frinti further down, index opcode tables in encode by their
  // distance from the first. A new entry inside either run needs its table value at the same
  // place.
  Fadd,
  Fsub,
  Fmul,
  Fdiv,
  Fmax,
  Fmin,
  Fmaxnm,
  Fminnm,
  Fnmul,
  Fabs,
  Fneg,
  Fsqrt,
  Frintn,
  Frintp,
  Frintm,
  Frintz,
  Frinta,
  Frintx,
  Frinti,
  Fcmp,
  Fcmpe,
  Fcvt,
  Fcsel,
  // The position within these four supplies two opcode bits directly, so reordering them changes
  // the instructions produced.
  Fmadd,
  Fmsub,
  Fnmadd,
  Fnmsub,
  Fcvtzs,
  Fcvtzu,
  Fcvtns,
  Fcvtnu,
  Fcvtms,
  Fcvtmu,
  Fcvtps,
  Fcvtpu,
  Fcvtas,
  Fcvtau,
  Scvtf,
  Ucvtf,
};

struct Entry {
  const char* name;
  Op op;
};

// Several names may share one Op. For the load, store and exclusive groups the handler is given
// the mnemonic again and works out size and direction from its letters. The order of this table
// does not matter, unlike that of Op.
const Entry kTable[] = {
    {"movz", Op::Movz},     {"movn", Op::Movn},     {"movk", Op::Movk},     {"mov", Op::Mov},
    {"add", Op::Add},       {"adds", Op::Adds},     {"sub", Op::Sub},       {"subs", Op::Subs},
    {"cmp", Op::Cmp},       {"cmn", Op::Cmn},       {"neg", Op::Neg},       {"negs", Op::Negs},
    {"and", Op::And},       {"orr", Op::Orr},       {"eor", Op::Eor},       {"ands", Op::Ands},
    {"bic", Op::Bic},       {"orn", Op::Orn},       {"eon", Op::Eon},       {"bics", Op::Bics},
    {"tst", Op::Tst},       {"mvn", Op::Mvn},       {"lsl", Op::Lsl},       {"lsr", Op::Lsr},
    {"asr", Op::Asr},       {"ror", Op::Ror},       {"ubfx", Op::Ubfx},     {"sbfx", Op::Sbfx},
    {"bfxil", Op::Bfxil},   {"ubfiz", Op::Ubfiz},   {"sbfiz", Op::Sbfiz},   {"bfi", Op::Bfi},
    {"sxtb", Op::Sxtb},     {"sxth", Op::Sxth},     {"sxtw", Op::Sxtw},     {"uxtb", Op::Uxtb},
    {"uxth", Op::Uxth},     {"madd", Op::Madd},     {"msub", Op::Msub},     {"mul", Op::Mul},
    {"mneg", Op::Mneg},     {"smulh", Op::Smulh},   {"umulh", Op::Umulh},   {"smull", Op::Smull},
    {"umull", Op::Umull},   {"smaddl", Op::Smaddl}, {"umaddl", Op::Umaddl}, {"sdiv", Op::Sdiv},
    {"udiv", Op::Udiv},     {"clz", Op::Clz},       {"cls", Op::Cls},       {"rbit", Op::Rbit},
    {"rev", Op::Rev},       {"rev16", Op::Rev16},   {"rev32", Op::Rev32},   {"csel", Op::Csel},
    {"csinc", Op::Csinc},   {"csinv", Op::Csinv},   {"csneg", Op::Csneg},   {"cset", Op::Cset},
    {"csetm", Op::Csetm},   {"cinc", Op::Cinc},     {"cinv", Op::Cinv},     {"cneg", Op::Cneg},
    {"ccmp", Op::Ccmp},     {"ccmn", Op::Ccmn},     {"ldr", Op::Ldst},      {"str", Op::Ldst},
    {"ldrb", Op::Ldst},     {"strb", Op::Ldst},     {"ldrh", Op::Ldst},     {"strh", Op::Ldst},
    {"ldrsb", Op::Ldst},    {"ldrsh", Op::Ldst},    {"ldrsw", Op::Ldst},    {"ldur", Op::Ldur},
    {"stur", Op::Ldur},     {"ldurb", Op::Ldur},    {"sturb", Op::Ldur},    {"ldurh", Op::Ldur},
    {"sturh", Op::Ldur},    {"ldursb", Op::Ldur},   {"ldursh", Op::Ldur},   {"ldursw", Op::Ldur},
    {"ldp", Op::Ldp},       {"stp", Op::Ldp},       {"ldpsw", Op::Ldp},     {"ldxr", Op::Excl},
    {"ldxrb", Op::Excl},    {"ldxrh", Op::Excl},    {"ldaxr", Op::Excl},    {"ldaxrb", Op::Excl},
    {"ldaxrh", Op::Excl},   {"ldar", Op::Excl},     {"ldarb", Op::Excl},    {"ldarh", Op::Excl},
    {"stlr", Op::Excl},     {"stlrb", Op::Excl},    {"stlrh", Op::Excl},    {"stxr", Op::Excl},
    {"stxrb", Op::Excl},    {"stxrh", Op::Excl},    {"stlxr", Op::Excl},    {"stlxrb", Op::Excl},
    {"stlxrh", Op::Excl},   {"dmb", Op::Dmb},       {"dsb", Op::Dsb},       {"isb", Op::Isb},
    {"clrex", Op::Clrex},   {"hint", Op::Hint},     {"nop", Op::Nop},       {"yield", Op::Yield},
    {"svc", Op::Svc},       {"brk", Op::Brk},       {"udf", Op::Udf},       {"b", Op::B},
    {"bl", Op::Bl},         {"cbz", Op::Cbz},       {"cbnz", Op::Cbnz},     {"tbz", Op::Tbz},
    {"tbnz", Op::Tbnz},     {"br", Op::Br},         {"blr", Op::Blr},       {"ret", Op::Ret},
    {"adr", Op::Adr},       {"adrp", Op::Adrp},     {"fmov", Op::Fmov},     {"fadd", Op::Fadd},
    {"fsub", Op::Fsub},     {"fmul", Op::Fmul},     {"fdiv", Op::Fdiv},     {"fmax", Op::Fmax},
    {"fmin", Op::Fmin},     {"fmaxnm", Op::Fmaxnm}, {"fminnm", Op::Fminnm}, {"fnmul", Op::Fnmul},
    {"fabs", Op::Fabs},     {"fneg", Op::Fneg},     {"fsqrt", Op::Fsqrt},   {"frintn", Op::Frintn},
    {"frintp", Op::Frintp}, {"frintm", Op::Frintm}, {"frintz", Op::Frintz}, {"frinta", Op::Frinta},
    {"frintx", Op::Frintx}, {"frinti", Op::Frinti}, {"fcmp", Op::Fcmp},     {"fcmpe", Op::Fcmpe},
    {"fcvt", Op::Fcvt},     {"fcsel", Op::Fcsel},   {"fmadd", Op::Fmadd},   {"fmsub", Op::Fmsub},
    {"fnmadd", Op::Fnmadd}, {"fnmsub", Op::Fnmsub}, {"fcvtzs", Op::Fcvtzs}, {"fcvtzu", Op::Fcvtzu},
    {"fcvtns", Op::Fcvtns}, {"fcvtnu", Op::Fcvtnu}, {"fcvtms", Op::Fcvtms}, {"fcvtmu", Op::Fcvtmu},
    {"fcvtps", Op::Fcvtps}, {"fcvtpu", Op::Fcvtpu}, {"fcvtas", Op::Fcvtas}, {"fcvtau", Op::Fcvtau},
    {"scvtf", Op::Scvtf},   {"ucvtf", Op::Ucvtf},
};

bool lookup(std::string_view mn, Op& op) {
  // Built once, on the first call. The keys are views of the string literals in kTable, which live
  // as long as the program.
  static const std::unordered_map<std::string_view, Op> table = [] {
    std::unordered_map<std::string_view, Op> t;
    for (const Entry& e : kTable) t.emplace(e.name, e.op);
    return t;
  }();
  auto it = table.find(mn);
  if (it == table.end()) return false;
  op = it->second;
  return true;
}

bool encode(const Line& l, A64Insn& out) {
  std::string_view mn = l.mn;
  // Conditional branches are handled before the lookup, since the condition is part of the
  // mnemonic and the table holds only the plain "b".
  if (starts(mn, "b.")) {
    int c = cond_code(mn.substr(2));
    if (c < 0 || l.n != 1) return false;
    return enc_branch_label(l.op[0], 0x54000000u | uint32_t(c), A64Fix::CondBr19, out);
  }
  Op op;
  if (!lookup(mn, op)) return false;
  Reg d, n, m, a;
  int64_t v;
  switch (op) {
    case Op::Movz:
      return enc_movw(l, 0x52800000u, out);
    case Op::Movn:
      return enc_movw(l, 0x12800000u, out);
    case Op::Movk:
      return enc_movw(l, 0x72800000u, out);
    case Op::Mov:
      return enc_mov(l, out);
    case Op::Add:
    case Op::Adds:
    case Op::Sub:
    case Op::Subs: {
      if (l.n < 3 || !gpr(l.op[0], d) || !gpr(l.op[1], n)) return false;
      return enc_addsub(int(op) - int(Op::Add), d, n, l.op + 2, l.n - 2, out);
    }
    case Op::Cmp:
    case Op::Cmn: {
      if (l.n < 2 || !gpr(l.op[0], n)) return false;
      // A compare is a flag-setting subtraction, or addition for cmn, whose result goes to the
      // zero register. It takes its width from n, so that the same_width check in enc_addsub
      // holds.
      d = Reg{31, n.wide, false};
      return enc_addsub(op == Op::Cmp ? 3 : 1, d, n, l.op + 1, l.n - 1, out);
    }
    case Op::Neg:
    case Op::Negs: {
      // Requiring a register here is a check only; enc_addsub parses the same operand again as its
      // op2, together with an optional shift.
      if (l.n < 2 || !gpr(l.op[0], d) || !gpr_zr(l.op[1], m)) return false;
      n = Reg{31, d.wide, false};
      return enc_addsub(op == Op::Neg ? 2 : 3, d, n, l.op + 1, l.n - 1, out);
    }
    case Op::And:
    case Op::Orr:
    case Op::Eor:
    case Op::Ands:
    case Op::Bic:
    case Op::Orn:
    case Op::Eon:
    case Op::Bics: {
      int k = int(op) - int(Op::And);
      if (l.n < 3 || !gpr(l.op[0], d) || !gpr(l.op[1], n)) return false;
      // An immediate is allowed with the inverted forms for bic alone; orn, eon and bics take
      // registers only.
      if (k >= 4 && parse_imm(l.op[2], v) && op != Op::Bic) return false;
      return enc_logic(k & 3, k >= 4, d, n, l.op + 2, l.n - 2, out);
    }
    case Op::Tst: {
      if (l.n < 2 || !gpr(l.op[0], n)) return false;
      d = Reg{31, n.wide, false};
      return enc_logic(3, false, d, n, l.op + 1, l.n - 1, out);
    }
    case Op::Mvn: {
      if (l.n < 2 || !gpr(l.op[0], d) || !gpr_zr(l.op[1], m)) return false;
      // mvn is orn with the zero register as first source, so it accepts a shifted operand just as
      // orn does.
      n = Reg{31, d.wide, false};
      return enc_logic(1, true, d, n, l.op + 1, l.n - 1, out);
    }
    case Op::Lsl:
      return enc_shift(0, l, out);
    case Op::Lsr:
      return enc_shift(1, l, out);
    case Op::Asr:
      return enc_shift(2, l, out);
    case Op::Ror:
      return enc_shift(3, l, out);
    case Op::Ubfx:
      return enc_bitfield(2, false, l, out);
    case Op::Sbfx:
      return enc_bitfield(0, false, l, out);
    case Op::Bfxil:
      return enc_bitfield(1, false, l, out);
    case Op::Ubfiz:
      return enc_bitfield(2, true, l, out);
    case Op::Sbfiz:
      return enc_bitfield(0, true, l, out);
    case Op::Bfi:
      return enc_bitfield(1, true, l, out);
    case Op::Sxtb:
      return enc_ext(true, 7, l, out);
    case Op::Sxth:
      return enc_ext(true, 15, l, out);
    case Op::Sxtw:
      return enc_ext(true, 31, l, out);
    case Op::Uxtb:
      return enc_ext(false, 7, l, out);
    case Op::Uxth:
      return enc_ext(false, 15, l, out);
    case Op::Madd:
    case Op::Msub: {
      if (l.n != 4 || !gpr_zr(l.op[3], a) || !three_gpr(l.op, d, n, m) || !same_width(d, a)) return false;
      return set(out, sf(d) | 0x1B000000u | (op == Op::Msub ? 1u << 15 : 0) | uint32_t(m.num) << 16 |
                          uint32_t(a.num) << 10 | uint32_t(n.num) << 5 | uint32_t(d.num));
    }
    case Op::Mul:
    case Op::Mneg: {
      if (l.n != 3 || !three_gpr(l.op, d, n, m)) return false;
      // The constant already holds 31, the zero register, in the addend field, which makes this
      // madd or msub with nothing to add to.
      return set(out, sf(d) | 0x1B007C00u | (op == Op::Mneg ? 1u << 15 : 0) | uint32_t(m.num) << 16 |
                          uint32_t(n.num) << 5 | uint32_t(d.num));
    }
    case Op::Smulh:
    case Op::Umulh: {
      if (l.n != 3 || !three_gpr(l.op, d, n, m) || !d.wide) return false;
      return set(out, (op == Op::Smulh ? 0x9B407C00u : 0x9BC07C00u) | uint32_t(m.num) << 16 |
                          uint32_t(n.num) << 5 | uint32_t(d.num));
    }
    case Op::Smull:
    case Op::Umull:
    case Op::Smaddl:
    case Op::Umaddl: {
      bool acc = op == Op::Smaddl || op == Op::Umaddl;
      bool sgn = op == Op::Smull || op == Op::Smaddl;
      if (l.n != (acc ? 4 : 3) || !gpr_zr(l.op[0], d) || !gpr_zr(l.op[1], n) || !gpr_zr(l.op[2], m) ||
          !d.wide || n.wide || m.wide)
        return false;
      // Without an accumulator the addend is the zero register, so smull and umull are the special
      // cases of smaddl and umaddl.
      int ra = 31;
      if (acc) {
        if (!gpr_zr(l.op[3], a) || !a.wide) return false;
        ra = a.num;
      }
      return set(out, (sgn ? 0x9B200000u : 0x9BA00000u) | uint32_t(m.num) << 16 | uint32_t(ra) << 10 |
                          uint32_t(n.num) << 5 | uint32_t(d.num));
    }
    case Op::Sdiv:
    case Op::Udiv: {
      if (l.n != 3 || !three_gpr(l.op, d, n, m)) return false;
      return set(out, sf(d) | (op == Op::Sdiv ? 0x1AC00C00u : 0x1AC00800u) | uint32_t(m.num) << 16 |
                          uint32_t(n.num) << 5 | uint32_t(d.num));
    }
    case Op::Clz:
    case Op::Cls:
    case Op::Rbit:
    case Op::Rev:
    case Op::Rev16:
    case Op::Rev32: {
      if (l.n != 2 || !two_gpr(l, d, n) || !same_width(d, n)) return false;
      uint32_t opc;
      switch (op) {
        case Op::Clz:
          opc = 4;
          break;
        case Op::Cls:
          opc = 5;
          break;
        case Op::Rbit:
          opc = 0;
          break;
        case Op::Rev16:
          opc = 1;
          break;
        case Op::Rev32:
          // Reversing the bytes of each 32-bit word needs a 64-bit register; on a w register the
          // same is done by rev, which takes opc 2 there.
          if (!d.wide) return false;
          opc = 2;
          break;
        default:
          opc = d.wide ? 3 : 2;
          break;
      }
      return set(out, sf(d) | 0x5AC00000u | opc << 10 | uint32_t(n.num) << 5 | uint32_t(d.num));
    }
    case Op::Csel:
    case Op::Csinc:
    case Op::Csinv:
    case Op::Csneg: {
      if (l.n != 4 || !three_gpr(l.op, d, n, m)) return false;
      int c = cond_code(l.op[3]);
      if (c < 0) return false;
      static const uint32_t base[] = {0x1A800000u, 0x1A800400u, 0x5A800000u, 0x5A800400u};
      return set(out, sf(d) | base[int(op) - int(Op::Csel)] | uint32_t(m.num) << 16 | uint32_t(c) << 12 |
                          uint32_t(n.num) << 5 | uint32_t(d.num));
    }
    case Op::Cset:
    case Op::Csetm: {
      if (l.n != 2 || !gpr_zr(l.op[0], d)) return false;
      int c = cond_code(l.op[1]);
      // al and nv are refused because inverting the lowest bit of either yields the other and not
      // a condition that is false.
      if (c < 0 || c >= 14) return false;
      // The instruction underneath selects the zero register when its condition holds and the
      // incremented or inverted one otherwise, so the condition is inverted. "cset w0, eq" stores
      // ne (1) and gives 0x1A9F17E0.
      return set(out, sf(d) | (op == Op::Cset ? 0x1A9F07E0u : 0x5A9F03E0u) | uint32_t(c ^ 1) << 12 |
                          uint32_t(d.num));
    }
    case Op::Cinc:
    case Op::Cinv:
    case Op::Cneg: {
      if (l.n != 3 || !two_gpr(l, d, n) || !same_width(d, n)) return false;
      int c = cond_code(l.op[2]);
      if (c < 0 || c >= 14) return false;
      static const uint32_t base[] = {0x1A800400u, 0x5A800000u, 0x5A800400u};
      // The same register fills both source fields and the condition is inverted, so the changed
      // copy is chosen when the written condition holds.
      return set(out, sf(d) | base[int(op) - int(Op::Cinc)] | uint32_t(n.num) << 16 | uint32_t(c ^ 1) << 12 |
                          uint32_t(n.num) << 5 | uint32_t(d.num));
    }
    case Op::Ccmp:
    case Op::Ccmn: {
      int64_t nzcv;
      if (l.n != 4 || !gpr_zr(l.op[0], n) || !parse_imm(l.op[2], nzcv) || nzcv < 0 || nzcv > 15) return false;
      int c = cond_code(l.op[3]);
      if (c < 0) return false;
      uint32_t w = sf(n) | (op == Op::Ccmp ? 0x7A400000u : 0x3A400000u) | uint32_t(c) << 12 |
                   uint32_t(n.num) << 5 | uint32_t(nzcv);
      if (parse_imm(l.op[1], v)) {
        if (v < 0 || v > 31) return false;
        // Bit 11 marks the immediate form, where the five bits that otherwise name the second
        // register hold a value from 0 to 31.
        return set(out, w | 0x800u | uint32_t(v) << 16);
      }
      if (!gpr_zr(l.op[1], m) || !same_width(n, m)) return false;
      return set(out, w | uint32_t(m.num) << 16);
    }
    case Op::Ldst:
      return enc_ldst(mn, l, false, out);
    case Op::Ldur: {
      // The unscaled form of the access "ldur..." names as "ldr...".
      char buf[8];
      // Dropping the "u" at position 2 gives the name ldst_kind understands: "ldursb" becomes
      // "ldrsb". The buffer lives only until enc_ldst returns, and enc_ldst uses the name just to
      // choose the form.
      if (mn.size() > sizeof buf) return false;
      buf[0] = mn[0];
      buf[1] = mn[1];
      for (size_t i = 3; i < mn.size(); ++i) buf[i - 1] = mn[i];
      return enc_ldst(std::string_view(buf, mn.size() - 1), l, true, out);
    }
    case Op::Ldp:
      return enc_pair(mn, l, out);
    case Op::Excl:
      return enc_excl(mn, l, out);
    case Op::Dmb:
    case Op::Dsb: {
      static const char* const opts[] = {"oshld", "oshst", "osh", "nshld", "nshst", "nsh",
                                         "ishld", "ishst", "ish", "ld",    "st",    "sy"};
      // Parallel to opts: entry i is the field value for the name at i. "dmb ish" takes 11 and
      // gives 0xD5033BBF.
      static const uint32_t crm[] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15};
      if (l.n != 1) return false;
      for (int i = 0; i < 12; ++i) {
        if (l.op[0] == opts[i]) return set(out, (op == Op::Dmb ? 0xD50330BFu : 0xD503309Fu) | crm[i] << 8);
      }
      return false;
    }
    case Op::Isb:
      return l.n == 0 && set(out, 0xD5033FDFu);
    case Op::Clrex:
      return l.n == 0 && set(out, 0xD5033F5Fu);
    case Op::Nop:
      return l.n == 0 && set(out, 0xD503201Fu);
    case Op::Yield:
      return l.n == 0 && set(out, 0xD503203Fu);
    case Op::Hint: {
      if (l.n != 1 || !parse_imm(l.op[0], v) || v < 0 || v > 127) return false;
      // The number sits above a base equal to the nop word, so "hint #0" is nop and "hint #1" is
      // yield.
      return set(out, 0xD503201Fu | uint32_t(v) << 5);
    }
    case Op::Svc:
    case Op::Brk: {
      if (l.n != 1 || !parse_imm(l.op[0], v) || v < 0 || v > 0xffff) return false;
      return set(out, (op == Op::Svc ? 0xD4000001u : 0xD4200000u) | uint32_t(v) << 5);
    }
    case Op::Udf: {
      if (l.n != 1 || !parse_imm(l.op[0], v) || v < 0 || v > 0xffff) return false;
      return set(out, uint32_t(v));
    }
    case Op::B:
    case Op::Bl: {
      if (l.n != 1) return false;
      return op == Op::B ? enc_branch_label(l.op[0], 0x14000000u, A64Fix::Jump26, out)
                         : enc_branch_label(l.op[0], 0x94000000u, A64Fix::Call26, out);
    }
    case Op::Cbz:
    case Op::Cbnz: {
      if (l.n != 2 || !gpr_zr(l.op[0], d)) return false;
      return enc_branch_label(l.op[1], sf(d) | (op == Op::Cbz ? 0x34000000u : 0x35000000u) | uint32_t(d.num),
                              A64Fix::CondBr19, out);
    }
    case Op::Tbz:
    case Op::Tbnz: {
      if (l.n != 3 || !gpr_zr(l.op[0], d) || !parse_imm(l.op[1], v) || v < 0 || v >= (d.wide ? 64 : 32))
        return false;
      // The bit number is split: its top bit goes to bit 31 and the low five to bits 19 to 23. Bit
      // 40 of an x register gives 1 and 8. A w register cannot reach the top bit, because its
      // range ends at 31.
      uint32_t w = (op == Op::Tbz ? 0x36000000u : 0x37000000u) | uint32_t(v >> 5) << 31 |
                   uint32_t(v & 31) << 19 | uint32_t(d.num);
      return enc_branch_label(l.op[2], w, A64Fix::TstBr14, out);
    }
    case Op::Br:
    case Op::Blr: {
      if (l.n != 1 || !gpr_zr(l.op[0], n) || !n.wide) return false;
      return set(out, (op == Op::Br ? 0xD61F0000u : 0xD63F0000u) | uint32_t(n.num) << 5);
    }
    case Op::Ret: {
      // Without an operand the return register is x30; the word is the one below with 30 in the
      // register field.
      if (l.n == 0) return set(out, 0xD65F03C0u);
      if (l.n != 1 || !gpr_zr(l.op[0], n) || !n.wide) return false;
      return set(out, 0xD65F0000u | uint32_t(n.num) << 5);
    }
    case Op::Adr:
    case Op::Adrp: {
      if (l.n != 2 || !gpr_zr(l.op[0], d) || !d.wide) return false;
      return op == Op::Adr ? enc_branch_label(l.op[1], 0x10000000u | uint32_t(d.num), A64Fix::AdrLo21, out)
                           : enc_branch_label(l.op[1], 0x90000000u | uint32_t(d.num), A64Fix::AdrPage21, out);
    }
    case Op::Fmov:
      return enc_fmov(l, out);
    case Op::Fadd:
    case Op::Fsub:
    case Op::Fmul:
    case Op::Fdiv:
    case Op::Fmax:
    case Op::Fmin:
    case Op::Fmaxnm:
    case Op::Fminnm:
    case Op::Fnmul: {
      static const uint32_t opc[] = {2, 3, 0, 1, 4, 5, 6, 7, 8};
      FRegs r;
      if (l.n != 3 || !fp_regs(l.op, 3, r)) return false;
      return set(out, 0x1E200800u | ftype(r.size) | opc[int(op) - int(Op::Fadd)] << 12 |
                          uint32_t(r.num[2]) << 16 | uint32_t(r.num[1]) << 5 | uint32_t(r.num[0]));
    }
    case Op::Fabs:
    case Op::Fneg:
    case Op::Fsqrt:
    case Op::Frintn:
    case Op::Frintp:
    case Op::Frintm:
    case Op::Frintz:
    case Op::Frinta:
    case Op::Frintx:
    case Op::Frinti: {
      static const uint32_t opc[] = {1, 2, 3, 8, 9, 10, 11, 12, 14, 15};
      FRegs r;
      if (l.n != 2 || !fp_regs(l.op, 2, r)) return false;
      return set(out, 0x1E204000u | ftype(r.size) | opc[int(op) - int(Op::Fabs)] << 15 |
                          uint32_t(r.num[1]) << 5 | uint32_t(r.num[0]));
    }
    case Op::Fcmp:
    case Op::Fcmpe: {
      if (l.n != 2) return false;
      int f1, s1, f2, s2;
      if (!fpr(l.op[0], f1, s1) || (s1 != 2 && s1 != 3)) return false;
      uint32_t w = 0x1E202000u | ftype(s1) | uint32_t(f1) << 5 | (op == Op::Fcmpe ? 0x10u : 0);
      // Comparison with zero is a form of its own, without a second register. Only these two
      // spellings are matched; "#0.00" is refused.
      if (l.op[1] == "#0.0" || l.op[1] == "#0") return set(out, w | 0x08u);
      if (!fpr(l.op[1], f2, s2) || s2 != s1) return false;
      return set(out, w | uint32_t(f2) << 16);
    }
    case Op::Fcvt: {
      int f1, s1, f2, s2;
      if (l.n != 2 || !fpr(l.op[0], f1, s1) || !fpr(l.op[1], f2, s2)) return false;
      if (!((s1 == 3 && s2 == 2) || (s1 == 2 && s2 == 3))) return false;
      // The type field describes the source and bit 15 the destination: "fcvt d0, s1" has type 0
      // and the bit set.
      return set(
          out, 0x1E224000u | ftype(s2) | uint32_t(s1 == 3 ? 1 : 0) << 15 | uint32_t(f2) << 5 | uint32_t(f1));
    }
    case Op::Fcsel: {
      FRegs r;
      if (l.n != 4 || !fp_regs(l.op, 3, r)) return false;
      int c = cond_code(l.op[3]);
      if (c < 0) return false;
      return set(out, 0x1E200C00u | ftype(r.size) | uint32_t(r.num[2]) << 16 | uint32_t(c) << 12 |
                          uint32_t(r.num[1]) << 5 | uint32_t(r.num[0]));
    }
    case Op::Fmadd:
    case Op::Fmsub:
    case Op::Fnmadd:
    case Op::Fnmsub: {
      FRegs r;
      if (l.n != 4 || !fp_regs(l.op, 4, r)) return false;
      int k = int(op) - int(Op::Fmadd);
      // The third source, num[3], is the addend and goes to bit 10, below the multiplier at bit
      // 16, so the fields do not follow the order of the operands.
      return set(out, 0x1F000000u | ftype(r.size) | uint32_t(k >> 1) << 21 | uint32_t(k & 1) << 15 |
                          uint32_t(r.num[2]) << 16 | uint32_t(r.num[3]) << 10 | uint32_t(r.num[1]) << 5 |
                          uint32_t(r.num[0]));
    }
    case Op::Fcvtzs:
      return enc_fcvt_int(0x1E380000u, true, l, out);
    case Op::Fcvtzu:
      return enc_fcvt_int(0x1E390000u, true, l, out);
    case Op::Fcvtns:
      return enc_fcvt_int(0x1E200000u, true, l, out);
    case Op::Fcvtnu:
      return enc_fcvt_int(0x1E210000u, true, l, out);
    case Op::Fcvtps:
      return enc_fcvt_int(0x1E280000u, true, l, out);
    case Op::Fcvtpu:
      return enc_fcvt_int(0x1E290000u, true, l, out);
    case Op::Fcvtms:
      return enc_fcvt_int(0x1E300000u, true, l, out);
    case Op::Fcvtmu:
      return enc_fcvt_int(0x1E310000u, true, l, out);
    case Op::Fcvtas:
      return enc_fcvt_int(0x1E240000u, true, l, out);
    case Op::Fcvtau:
      return enc_fcvt_int(0x1E250000u, true, l, out);
    case Op::Scvtf:
      return enc_fcvt_int(0x1E220000u, false, l, out);
    case Op::Ucvtf:
      return enc_fcvt_int(0x1E230000u, false, l, out);
  }
  return false;
}

}  // namespace

bool a64_gpr(std::string_view s, int& num, bool& wide, bool& is_sp) {
  is_sp = false;
  // "sp_w" is a further spelling of wsp, in line with the "_w" suffix of the other registers. On
  // failure num and wide keep their values; only is_sp has been cleared.
  if (s == "sp" || s == "wsp" || s == "sp_w") {
    num = 31;
    wide = s == "sp";
    is_sp = true;
    return true;
  }
  if (s == "xzr" || s == "wzr") {
    num = 31;
    wide = s == "xzr";
    return true;
  }
  if (s.size() >= 2 && (s[0] == 'x' || s[0] == 'w')) {
    bool w_view = false;
    std::string_view digits = s.substr(1);
    // The suffix turns an x register into its 32-bit view: "x12_w" is w12. It is not accepted
    // after a w name, where "7_w" then fails as a number.
    if (s[0] == 'x' && s.size() > 3 && s.substr(s.size() - 2) == "_w") {
      digits = digits.substr(0, digits.size() - 2);
      w_view = true;
    }
    int n;
    // 31 is refused because that number is reached only by the names sp and zr, which say which of
    // the two registers is meant.
    if (small_num(digits, n) && n <= 30) {
      num = n;
      wide = s[0] == 'x' && !w_view;
      return true;
    }
    return false;
  }
  // The macro language's names.
  static const struct {
    const char* name;
    int num;
  } kAliases[] = {{"rdi", 0}, {"rsi", 1},  {"rdx", 2},  {"rcx", 3},  {"r8", 4},   {"r9", 5},
                  {"r10", 9}, {"rbx", 19}, {"r12", 20}, {"r13", 21}, {"r14", 22}, {"r15", 23}};
  // The aliases take the same suffix: "rdi" is x0 and "rdi_w" is w0.
  bool w_view = s.size() > 2 && s.substr(s.size() - 2) == "_w";
  std::string_view root = w_view ? s.substr(0, s.size() - 2) : s;
  for (const auto& a : kAliases) {
    if (root == a.name) {
      num = a.num;
      wide = !w_view;
      return true;
    }
  }
  return false;
}

bool a64_encode(std::string_view line, A64Insn& out) {
  // Cleared first, so a refused line leaves an empty result and not that of the previous call.
  out = A64Insn{};
  line = trim(line);
  size_t i = 0;
  while (i < line.size() && !is_space(line[i])) ++i;
  Line l;
  l.mn = line.substr(0, i);
  if (l.mn.empty()) return false;
  // Only lowercase mnemonics pass, so "MOV" is refused here, and so is a label line such as
  // "loop:".
  for (char c : l.mn)
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '.')) return false;
  if (!split_ops(line.substr(i), l.op, l.n)) return false;
  // The handlers write into a fresh local that is copied to out only on success. set depends on
  // its reference fields being at their defaults.
  A64Insn r;
  if (!encode(l, r)) return false;
  out = r;
  return true;
}

}  // namespace kvc
