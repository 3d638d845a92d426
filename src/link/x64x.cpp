// x86-64 expansion of the macro lines: for each macro of kpl/x64.inc (and
// of kpl/os_linux_x64.inc, for the calls into C) whose instructions follow
// from its operands alone, the same instructions, with the macro's
// arithmetic on constants (slot displacements, frame sizes, masks) done
// here and its .ifc choices made on the operands' text. The macros'
// internal jumps go to labels named after the line (Lkx<id>_1, _2, ...,
// where the assembler would count its expansions), not to numeric labels,
// which could capture the surrounding code's own. The C calls are those of
// Linux, the one system whose builds come through here; system calls are
// left to the assembler. The 64-bit general moves, the expansions' and the
// program's own, are written "mov" rather than "movq" (see add_line): the
// same instructions, found faster.
#include "link/x64x.h"

#include <charconv>
#include <cstring>
#include <cstdint>
#include <string>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "link/a64x.h"

namespace kvc {

namespace {

constexpr int kMaxOps = 6;

// The operands of a line, as trimmed text and, for numbers, their values.
struct Ops {
  std::string_view s[kMaxOps];
  int64_t v[kMaxOps] = {};
  uint64_t id = 0;
};

// The line's local label k.
struct Label {
  uint64_t id;
  int k;
};
Label local(const Ops& a, int k) { return {a.id, k}; }

// Writes instructions at the end of s.
struct Out {
  std::string& s;
  template <typename... T>
  void i(const T&... parts) {
    s += '\t';
    (add(parts), ...);
    s += '\n';
  }
  void label(Label l) {
    add(l);
    s += ":\n";
  }
  void add(std::string_view p) { s += p; }
  void add(const char* p) { s += p; }
  void add(int64_t v) {
    char buf[24];
    s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void add(Label l) {
    s += "Lkx";
    add(static_cast<int64_t>(l.id));
    s += '_';
    add(static_cast<int64_t>(l.k));
  }
};

struct Form;
using Emit = bool (*)(Out&, const Ops&, const Form&);

// A macro: its operand kinds (r a register, k a number, L a label, x a
// float register's number, 0 to 15), what
// writes its instructions, and the instruction names, condition suffix or
// flag that the macro passes on to its helper.
struct Form {
  const char* sig;
  Emit emit;
  std::string_view x = "";
  std::string_view y = "";
  int f = 0;
};

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A frame slot, stack argument or word count small enough that 8 times it
// stays a 32-bit displacement.
bool small(int64_t n) { return n >= -(int64_t{1} << 27) && n <= (int64_t{1} << 27); }

bool shift(int64_t k) { return k >= 0 && k <= 63; }

// op $k, reg when k fits a sign-extended 32-bit immediate, else through r11.
void imm(Out& o, std::string_view op, int64_t k, std::string_view reg) {
  if (fits32(k)) {
    o.i(op, " $", k, ", %", reg);
  } else {
    o.i("movabsq $", k, ", %r11");
    o.i(op, " %r11, %", reg);
  }
}

// A load "ins off(%p), %dst" with any 64-bit offset.
void ld(Out& o, std::string_view ins, std::string_view dst, std::string_view p, int64_t off) {
  if (fits32(off)) {
    o.i(ins, " ", off, "(%", p, "), %", dst);
  } else {
    o.i("movabsq $", off, ", %r11");
    o.i(ins, " (%", p, ",%r11), %", dst);
  }
}

// A store "ins %src, off(%p)" with any 64-bit offset.
void st(Out& o, std::string_view ins, std::string_view src, std::string_view p, int64_t off) {
  if (fits32(off)) {
    o.i(ins, " %", src, ", ", off, "(%", p, ")");
  } else {
    o.i("movabsq $", off, ", %r11");
    o.i(ins, " %", src, ", (%", p, ",%r11)");
  }
}

// d = a op b: in place when d is a, through d when d is not b, else
// through rax.
void op3(Out& o, std::string_view op, std::string_view d, std::string_view a, std::string_view b) {
  if (d == a) {
    o.i(op, " %", b, ", %", d);
  } else if (d != b) {
    o.i("mov %", a, ", %", d);
    o.i(op, " %", b, ", %", d);
  } else {
    o.i("mov %", a, ", %rax");
    o.i(op, " %", b, ", %rax");
    o.i("mov %rax, %", d);
  }
}

// d = a op the word at p + off: in place when d is a, through d when d is
// not p, else through rax.
void opm(Out& o, std::string_view op, std::string_view d, std::string_view a, std::string_view p,
         int64_t off) {
  if (d == a) {
    ld(o, op, d, p, off);
  } else if (d != p) {
    o.i("mov %", a, ", %", d);
    ld(o, op, d, p, off);
  } else {
    o.i("mov %", a, ", %rax");
    ld(o, op, "rax", p, off);
    o.i("mov %rax, %", d);
  }
}

// The high word of d * s (ins: imulq or mulq), rdx kept in xmm15.
// The high word of a times s into d: through rax and rdx, which r11 keeps
// unless d is rdx itself (s may be rdx: the multiply reads it first).
void mulh(Out& o, std::string_view ins, std::string_view d, std::string_view a, std::string_view s) {
  o.i("mov %", a, ", %rax");
  if (d == "rdx") {
    o.i(ins, " %", s);
    return;
  }
  o.i("mov %rdx, %r11");
  o.i(ins, " %", s);
  o.i("mov %rdx, %", d);
  o.i("mov %r11, %rdx");
}

// The flags of a against k.
void cmpi(Out& o, std::string_view a, int64_t k) { imm(o, "cmpq", k, a); }

// The name of float register n: "xmm" and the number's text.
std::string xmm(std::string_view n) { return std::string("xmm").append(n); }

// d, which holds the float in register s, the canonical NaN when that is
// a NaN (f32: in the low 32 bits).
void canon(Out& o, std::string_view d, std::string_view s, bool f32) {
  if (f32) {
    o.i("ucomiss %", s, ", %", s);
    o.i("movl $0x7FC00000, %r11d");
  } else {
    o.i("ucomisd %", s, ", %", s);
    o.i("movabsq $0x7FF8000000000000, %r11");
  }
  o.i("cmovpq %r11, %", d);
}

// The 64-bit result of float register s (xmm14 unless named) into d,
// every NaN the canonical one (f32: in the low 32 bits, the rest zero);
// with raw, the bits as the hardware made them.
void fout(Out& o, std::string_view d, bool f32, bool raw = false, std::string_view s = "xmm14") {
  if (f32) {
    o.i("movd %", s, ", %eax");
    o.i("mov %rax, %", d);
  } else {
    o.i("movq %", s, ", %", d);
  }
  if (!raw) canon(o, d, s, f32);
}

// The flags of float registers p and q: x the ucomis, f 1 the sides
// swapped.
void fcompare(Out& o, const Form& m, std::string_view p, std::string_view q) {
  if (m.f)
    o.i(m.x, " %", p, ", %", q);
  else
    o.i(m.x, " %", q, ", %", p);
}

// Those flags, then d = the condition y (a set, or "eq" and "ne", which
// take the parity in).
void fset(Out& o, const Form& m, std::string_view p, std::string_view q, std::string_view d) {
  fcompare(o, m, p, q);
  if (m.y == "eq") {
    o.i("sete %al");
    o.i("setnp %r11b");
    o.i("andb %r11b, %al");
  } else if (m.y == "ne") {
    o.i("setne %al");
    o.i("setp %r11b");
    o.i("orb %r11b, %al");
  } else {
    o.i(m.y, " %al");
  }
  o.i("movzbl %al, %eax");
  o.i("mov %rax, %", d);
}

// A range test of a against a narrower signed type: the flags of a
// against its sign extension (ext).
void sfit(Out& o, std::string_view ext, std::string_view a) {
  o.i("mov %", a, ", %rax");
  o.i(ext);
  o.i("cmpq %rax, %", a);
}

// ---- the macros, by family; x, y and f are the Form's ----

bool leave(Out& o, const Ops&, const Form&) {
  o.i("leave");
  o.i("ret");
  return true;
}
bool ret(Out& o, const Ops&, const Form&) {
  o.i("ret");
  return true;
}
// A frame of a page or more is reserved a page at a time, each page
// touched as the stack pointer reaches it, then the rest; one of more
// than kMaxProbePages pages (16 MiB, as on arm64) is left to the macro.
constexpr int64_t kMaxProbePages = 4096;
bool enter(Out& o, const Ops& a, const Form&) {
  if (!small(a.v[0])) return false;
  const int64_t size = (8 * a.v[0] + 15) & -16;
  if (size / 4096 > kMaxProbePages) return false;
  o.i("pushq %rbp");
  o.i("mov %rsp, %rbp");
  if (a.v[0] <= 0) return true;
  if (size < 4096) {
    o.i("subq $", size, ", %rsp");
    return true;
  }
  for (int64_t k = 0; k < size / 4096; k++) {
    o.i("subq $4096, %rsp");
    o.i("orq $0, (%rsp)");
  }
  if (size & 4095) o.i("subq $", size & 4095, ", %rsp");
  return true;
}
bool li(Out& o, const Ops& a, const Form&) {
  o.i(fits32(a.v[1]) ? "mov $" : "movabsq $", a.v[1], ", %", a.s[0]);
  return true;
}
bool mov(Out& o, const Ops& a, const Form&) {
  o.i("mov %", a.s[1], ", %", a.s[0]);
  return true;
}
// x: the instruction on frame slot n (at -8 - 8n) with the register its
// source (f 0) or destination (f 1), or on stack argument n (at 16 + 8n,
// f 2).
bool frame(Out& o, const Ops& a, const Form& m) {
  int64_t n = a.v[1];
  if (!small(n)) return false;
  int64_t disp = m.f >= 2 ? 16 + 8 * n : -8 - 8 * n;
  if (m.f == 0)
    o.i(m.x, " %", a.s[0], ", ", disp, "(%rbp)");
  else
    o.i(m.x, " ", disp, "(%rbp), %", a.s[0]);
  return true;
}
// Slot n of a frame of w words from the stack pointer; f: 1 loads, 0 stores.
bool frame_sp(Out& o, const Ops& a, const Form& m) {
  const int64_t n = a.v[1], w = a.v[2];
  if (!small(n) || !small(w) || n >= w) return false;
  const int64_t disp = ((8 * w + 15) & -16) - 8 - 8 * n;
  if (m.f == 0)
    o.i("mov %", a.s[0], ", ", disp, "(%rsp)");
  else
    o.i("mov ", disp, "(%rsp), %", a.s[0]);
  return true;
}
// f: 1 loads, 0 stores slots n and n + 1.
bool frame2(Out& o, const Ops& a, const Form& m) {
  int64_t n = a.v[2];
  if (!small(n)) return false;
  for (int k = 0; k < 2; k++) {
    int64_t disp = -8 - 8 * (n + k);
    if (m.f)
      o.i("mov ", disp, "(%rbp), %", a.s[k]);
    else
      o.i("mov %", a.s[k], ", ", disp, "(%rbp)");
  }
  return true;
}
// One register: "x %r".
bool one(Out& o, const Ops& a, const Form& m) {
  o.i(m.x, " %", a.s[0]);
  return true;
}
bool drop(Out& o, const Ops& a, const Form&) {
  if (!small(a.v[0])) return false;
  o.i("leaq ", 8 * a.v[0], "(%rsp), %rsp");
  return true;
}
// x: the load; y: the register it fills when that is not d (then moved to d).
bool load(Out& o, const Ops& a, const Form& m) {
  if (m.y.empty()) {
    ld(o, m.x, a.s[0], a.s[1], a.v[2]);
  } else {
    ld(o, m.x, m.y, a.s[1], a.v[2]);
    o.i("mov %rax, %", a.s[0]);
  }
  return true;
}
// x: the store; y: the part of rax it stores when v goes through rax.
bool store(Out& o, const Ops& a, const Form& m) {
  if (m.y.empty()) {
    st(o, m.x, a.s[0], a.s[1], a.v[2]);
  } else {
    o.i("mov %", a.s[0], ", %rax");
    st(o, m.x, m.y, a.s[1], a.v[2]);
  }
  return true;
}
bool ldx(Out& o, const Ops& a, const Form& m) {
  o.i(m.x, " (%", a.s[1], ",%", a.s[2], m.f == 8 ? ",8), %" : "), %", a.s[0]);
  return true;
}
bool stx(Out& o, const Ops& a, const Form&) {
  o.i("mov %", a.s[0], ", (%", a.s[1], ",%", a.s[2], ",8)");
  return true;
}
bool stbx(Out& o, const Ops& a, const Form&) {
  o.i("mov %", a.s[0], ", %rax");
  o.i("movb %al, (%", a.s[1], ",%", a.s[2], ")");
  return true;
}
// The word at p + o set to a small constant k.
bool sti(Out& o, const Ops& a, const Form&) {
  if (!fits32(a.v[0])) return false;
  if (fits32(a.v[2])) {
    o.i("movq $", a.v[0], ", ", a.v[2], "(%", a.s[1], ")");
  } else {
    o.i("movabsq $", a.v[2], ", %r11");
    o.i("movq $", a.v[0], ", (%", a.s[1], ",%r11)");
  }
  return true;
}
bool stxi(Out& o, const Ops& a, const Form&) {
  if (!fits32(a.v[0])) return false;
  o.i("movq $", a.v[0], ", (%", a.s[1], ",%", a.s[2], ",8)");
  return true;
}
bool stbxi(Out& o, const Ops& a, const Form&) {
  o.i("movb $", a.v[0] & 255, ", (%", a.s[1], ",%", a.s[2], ")");
  return true;
}
bool ldp(Out& o, const Ops& a, const Form&) {
  int64_t hi = 0;
  if (__builtin_add_overflow(a.v[3], 8, &hi)) return false;
  // The first word goes through rax only when its register is the base.
  if (a.s[0] != a.s[2]) {
    ld(o, "mov", a.s[0], a.s[2], a.v[3]);
    ld(o, "mov", a.s[1], a.s[2], hi);
    return true;
  }
  ld(o, "mov", "rax", a.s[2], a.v[3]);
  ld(o, "mov", a.s[1], a.s[2], hi);
  o.i("mov %rax, %", a.s[0]);
  return true;
}
bool stp(Out& o, const Ops& a, const Form&) {
  int64_t hi = 0;
  if (__builtin_add_overflow(a.v[3], 8, &hi)) return false;
  st(o, "mov", a.s[0], a.s[2], a.v[3]);
  st(o, "mov", a.s[1], a.s[2], hi);
  return true;
}
// f: 1 when the register is the destination.
bool global(Out& o, const Ops& a, const Form& m) {
  if (m.f)
    o.i(m.x, " ", a.s[1], "(%rip), %", a.s[0]);
  else
    o.i(m.x, " %", a.s[0], ", ", a.s[1], "(%rip)");
  return true;
}
// Through rax: x the extension of its part y back into r (ZEXTW: f 1).
bool ext(Out& o, const Ops& a, const Form& m) {
  o.i("mov %", a.s[0], ", %rax");
  if (m.f) {
    o.i("movl %eax, %eax");
    o.i("mov %rax, %", a.s[0]);
  } else {
    o.i(m.x, " %", m.y, ", %", a.s[0]);
  }
  return true;
}
// d = d x s.
bool op2(Out& o, const Ops& a, const Form& m) {
  o.i(m.x, " %", a.s[1], ", %", a.s[0]);
  return true;
}
// f bit 0: signed; bit 1: the remainder.
bool divide(Out& o, const Ops& a, const Form& m) {
  bool sgn = m.f & 1, rem = m.f & 2;
  o.i("mov %", a.s[1], ", %r11");
  o.i("mov %", a.s[0], ", %rax");
  o.i("movq %rdx, %xmm15");
  if (sgn) {
    o.i("cmpq $-1, %r11");
    o.i("je ", local(a, 1));
    o.i("cqto");
    o.i("idivq %r11");
  } else {
    o.i("xorl %edx, %edx");
    o.i("divq %r11");
  }
  if (rem) o.i("mov %rdx, %rax");
  if (sgn) {
    o.i("jmp ", local(a, 2));
    o.label(local(a, 1));
    o.i(rem ? "xorl %eax, %eax" : "negq %rax");
    o.label(local(a, 2));
  }
  o.i("movq %xmm15, %rdx");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
// The D forms, which may change rdx: nothing kept aside, the divisor read
// in place unless it is rdx.
bool divide_d(Out& o, const Ops& a, const Form& m) {
  bool sgn = m.f & 1, rem = m.f & 2;
  std::string_view d = a.s[0], s = a.s[1];
  if (s == "rdx") {
    o.i("mov %rdx, %r11");
    s = "r11";
  }
  o.i("mov %", d, ", %rax");
  if (!sgn) {
    o.i("xorl %edx, %edx");
    o.i("divq %", s);
    if (!rem) o.i("mov %rax, %", d);
    else if (d != "rdx") o.i("mov %rdx, %", d);
    return true;
  }
  o.i("cmpq $-1, %", s);
  o.i("je ", local(a, 1));
  o.i("cqto");
  o.i("idivq %", s);
  if (rem) o.i("mov %rdx, %rax");
  o.i("jmp ", local(a, 2));
  o.label(local(a, 1));
  o.i(rem ? "xorl %eax, %eax" : "negq %rax");
  o.label(local(a, 2));
  o.i("mov %rax, %", d);
  return true;
}
bool mulh2(Out& o, const Ops& a, const Form& m) {
  mulh(o, m.x, a.s[0], a.s[0], a.s[1]);
  return true;
}
bool mulh3(Out& o, const Ops& a, const Form& m) {
  mulh(o, m.x, a.s[0], a.s[1], a.s[2]);
  return true;
}
// Variable shifts: the count goes through cl, rcx kept in xmm15; y is the
// part of rax shifted.
bool shv(Out& o, const Ops& a, const Form& m) {
  o.i("mov %", a.s[1], ", %r11");
  o.i("mov %", a.s[0], ", %rax");
  o.i("movq %rcx, %xmm15");
  o.i("mov %r11, %rcx");
  o.i(m.x, " %cl, %", m.y);
  o.i("movq %xmm15, %rcx");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
// The C forms, which may change rcx: in place unless the value shifted is
// in rcx or y is eax (a 32-bit word).
bool shv_c(Out& o, const Ops& a, const Form& m) {
  std::string_view d = a.s[0], s = a.s[1];
  const bool direct = d != "rcx" && std::string_view(m.y) == "rax";
  if (!direct) o.i("mov %", d, ", %rax");
  if (s != "rcx") o.i("mov %", s, ", %rcx");
  if (direct) {
    o.i(m.x, " %cl, %", d);
    return true;
  }
  o.i(m.x, " %cl, %", m.y);
  o.i("mov %rax, %", d);
  return true;
}
bool add3(Out& o, const Ops& a, const Form&) {
  o.i("leaq (%", a.s[1], ",%", a.s[2], "), %", a.s[0]);
  return true;
}
bool three(Out& o, const Ops& a, const Form& m) {
  op3(o, m.x, a.s[0], a.s[1], a.s[2]);
  return true;
}
bool three_mem(Out& o, const Ops& a, const Form& m) {
  opm(o, m.x, a.s[0], a.s[1], a.s[2], a.v[3]);
  return true;
}
bool bic3(Out& o, const Ops& a, const Form&) {
  o.i("mov %", a.s[2], ", %rax");
  o.i("notq %rax");
  o.i("andq %", a.s[1], ", %rax");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
// 32-bit results: d = a x b through eax.
bool word3(Out& o, const Ops& a, const Form& m) {
  o.i("mov %", a.s[1], ", %rax");
  o.i(m.x, " %", a.s[2], ", %rax");
  o.i("movl %eax, %eax");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
bool imm3(Out& o, const Ops& a, const Form& m) {
  // d = a + k and d = a - k into another register: one lea while the
  // displacement fits 32 bits.
  if (a.s[0] != a.s[1] && (m.x == "addq" || m.x == "subq")) {
    const int64_t k = a.v[2];
    if (m.x == "addq" ? fits32(k) : k != INT64_MIN && fits32(-k)) {
      o.i("leaq ", m.x == "addq" ? k : -k, "(%", a.s[1], "), %", a.s[0]);
      return true;
    }
  }
  if (a.s[0] != a.s[1]) o.i("mov %", a.s[1], ", %", a.s[0]);
  imm(o, m.x, a.v[2], a.s[0]);
  return true;
}
// The name of a 64-bit register's low byte (bits 8) or word (bits 16).
std::string low_part(std::string_view r, int bits) {
  static constexpr std::string_view names[][3] = {{"rdi", "dil", "di"}, {"rsi", "sil", "si"},
                                                  {"rdx", "dl", "dx"},  {"rcx", "cl", "cx"},
                                                  {"rbx", "bl", "bx"},  {"rax", "al", "ax"}};
  for (const auto& n : names)
    if (n[0] == r) return std::string(n[bits == 8 ? 1 : 2]);
  return std::string(r) + (bits == 8 ? "b" : "w");
}
// The low byte (f 8) or word (f 16) of a, zero-extended into d.
bool zx3(Out& o, const Ops& a, const Form& m) {
  o.i(m.x, " %", low_part(a.s[1], m.f == 8 ? 8 : 16), ", %", a.s[0]);
  return true;
}
bool addwi3(Out& o, const Ops& a, const Form&) {
  o.i("mov %", a.s[1], ", %rax");
  imm(o, "addq", a.v[2], "rax");
  o.i("movl %eax, %eax");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
bool shift3(Out& o, const Ops& a, const Form& m) {
  if (!shift(a.v[2])) return false;
  // d = a << 1, 2 or 3 into another register: one lea.
  if (a.s[0] != a.s[1] && m.x == "shlq" && a.v[2] >= 1 && a.v[2] <= 3) {
    if (a.v[2] == 1)
      o.i("leaq (%", a.s[1], ",%", a.s[1], "), %", a.s[0]);
    else
      o.i("leaq (,%", a.s[1], ",", int64_t{1} << a.v[2], "), %", a.s[0]);
    return true;
  }
  if (a.s[0] != a.s[1]) o.i("mov %", a.s[1], ", %", a.s[0]);
  o.i(m.x, " $", a.v[2], ", %", a.s[0]);
  return true;
}
bool shlwi3(Out& o, const Ops& a, const Form&) {
  if (!shift(a.v[2])) return false;
  o.i("mov %", a.s[1], ", %rax");
  o.i("shlq $", a.v[2], ", %rax");
  o.i("movl %eax, %eax");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
// d = a rotated right by k (f 1: d and a are the one operand r).
bool rorwi(Out& o, const Ops& a, const Form& m) {
  int64_t k = a.v[m.f ? 1 : 2];
  o.i("mov %", a.s[m.f ? 0 : 1], ", %rax");
  o.i("rorl $", k & 31, ", %eax");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
bool imm2(Out& o, const Ops& a, const Form& m) {
  imm(o, m.x, a.v[1], a.s[0]);
  return true;
}
bool shift2(Out& o, const Ops& a, const Form& m) {
  if (!shift(a.v[1])) return false;
  o.i(m.x, " $", a.v[1], ", %", a.s[0]);
  return true;
}
// d = a + (b << k); _ADDSHL is d = a + (a << n). A shift of at most 3 is
// an address's scale; a longer one shifts d itself unless d is a.
bool addsll(Out& o, const Ops& a, const Form& m) {
  std::string_view d = a.s[0], x = a.s[1], b = m.f ? a.s[2] : a.s[1];
  int64_t k = m.f ? a.v[3] : a.v[2];
  if (!shift(k)) return false;
  if (k <= 3) {
    o.i("leaq (%", x, ",%", b, ",", int64_t{1} << k, "), %", d);
  } else if (d == x) {
    o.i("mov %", b, ", %rax");
    o.i("shlq $", k, ", %rax");
    o.i("addq %rax, %", d);
  } else {
    if (d != b) o.i("mov %", b, ", %", d);
    o.i("shlq $", k, ", %", d);
    o.i("addq %", x, ", %", d);
  }
  return true;
}
bool setnz(Out& o, const Ops& a, const Form&) {
  o.i("xorl %eax, %eax");
  o.i("testq %", a.s[0], ", %", a.s[0]);
  o.i("setne %al");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
// f 1: count leading zeros, else trailing.
bool count(Out& o, const Ops& a, const Form& m) {
  o.i(m.f ? "movl $127, %r11d" : "movl $64, %r11d");
  o.i(m.f ? "bsrq %" : "bsfq %", a.s[1], ", %rax");
  o.i("cmovzq %r11, %rax");
  if (m.f) o.i("xorq $63, %rax");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
// Compare and set, branch, select; x is the condition's suffix.
bool set(Out& o, const Ops& a, const Form& m) {
  o.i("xorl %eax, %eax");
  o.i("cmpq %", a.s[1], ", %", a.s[0]);
  o.i("set", m.x, " %al");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
bool seti(Out& o, const Ops& a, const Form& m) {
  o.i("xorl %eax, %eax");
  cmpi(o, a.s[0], a.v[1]);
  o.i("set", m.x, " %al");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
bool branch(Out& o, const Ops& a, const Form& m) {
  o.i("cmpq %", a.s[1], ", %", a.s[0]);
  o.i("j", m.x, " ", a.s[2]);
  return true;
}
bool branchi(Out& o, const Ops& a, const Form& m) {
  cmpi(o, a.s[0], a.v[1]);
  o.i("j", m.x, " ", a.s[2]);
  return true;
}
bool cmov(Out& o, const Ops& a, const Form& m) {
  o.i("cmpq %", a.s[2], ", %", a.s[1]);
  o.i("cmov", m.x, "q %", a.s[3], ", %", a.s[0]);
  return true;
}
bool cmovi(Out& o, const Ops& a, const Form& m) {
  cmpi(o, a.s[1], a.v[2]);
  o.i("cmov", m.x, "q %", a.s[3], ", %", a.s[0]);
  return true;
}
bool csinc(Out& o, const Ops& a, const Form& m) {
  o.i("leaq 1(%", a.s[4], "), %rax");
  o.i("cmpq %", a.s[2], ", %", a.s[1]);
  o.i("cmov", m.x, "q %", a.s[3], ", %rax");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
bool csinci(Out& o, const Ops& a, const Form& m) {
  o.i("leaq 1(%", a.s[4], "), %rax");
  cmpi(o, a.s[1], a.v[2]);
  o.i("cmov", m.x, "q %", a.s[3], ", %rax");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
// x: the jump taken when r is zero (jz) or not (jnz).
bool test_branch(Out& o, const Ops& a, const Form& m) {
  o.i("testq %", a.s[0], ", %", a.s[0]);
  o.i(m.x, " ", a.s[1]);
  return true;
}
bool byte_branch(Out& o, const Ops& a, const Form& m) {
  if (fits32(a.v[1])) {
    o.i("cmpb $0, ", a.v[1], "(%", a.s[0], ")");
  } else {
    o.i("movabsq $", a.v[1], ", %r11");
    o.i("cmpb $0, (%", a.s[0], ",%r11)");
  }
  o.i(m.x, " ", a.s[2]);
  return true;
}
bool bytex_branch(Out& o, const Ops& a, const Form& m) {
  o.i("cmpb $0, (%", a.s[0], ",%", a.s[1], ")");
  o.i(m.x, " ", a.s[2]);
  return true;
}
bool jump(Out& o, const Ops& a, const Form& m) {
  o.i(m.x, " ", a.s[0]);
  return true;
}
bool callr(Out& o, const Ops& a, const Form&) {
  o.i("call *%", a.s[0]);
  return true;
}
bool cmovz(Out& o, const Ops& a, const Form& m) {
  o.i("testq %", a.s[1], ", %", a.s[1]);
  o.i(m.x, " %", a.s[2], ", %", a.s[0]);
  return true;
}
// f 1: then a speculation barrier.
bool maskidx(Out& o, const Ops& a, const Form& m) {
  o.i("xorl %eax, %eax");
  o.i("cmpq %", a.s[2], ", %", a.s[1]);
  o.i("cmovbq %", a.s[1], ", %rax");
  o.i("mov %rax, %", a.s[0]);
  if (m.f) o.i("lfence");
  return true;
}
// a = a x b, then the jump y (jo or jc).
bool checked(Out& o, const Ops& a, const Form& m) {
  o.i(m.x, " %", a.s[1], ", %", a.s[0]);
  o.i(m.y, " ", a.s[2]);
  return true;
}
bool muluo(Out& o, const Ops& a, const Form&) {
  o.i("mov %", a.s[0], ", %rax");
  o.i("movq %rdx, %xmm15");
  o.i("mulq %", a.s[1]);
  o.i("movq %xmm15, %rdx");
  o.i("mov %rax, %", a.s[0]);
  o.i("jc ", a.s[2]);
  return true;
}
bool checked3(Out& o, const Ops& a, const Form& m) {
  op3(o, m.x, a.s[0], a.s[1], a.s[2]);
  o.i("jo ", a.s[3]);
  return true;
}
bool checked3m(Out& o, const Ops& a, const Form& m) {
  opm(o, m.x, a.s[0], a.s[1], a.s[2], a.v[3]);
  o.i("jo ", a.s[4]);
  return true;
}
bool checkedi(Out& o, const Ops& a, const Form& m) {
  imm(o, m.x, a.v[1], a.s[0]);
  o.i("jo ", a.s[2]);
  return true;
}
bool nego(Out& o, const Ops& a, const Form&) {
  o.i("negq %", a.s[0]);
  o.i("jo ", a.s[1]);
  return true;
}
// Range tests: x the sign extension (signed) or y the shift (unsigned).
bool bnfit(Out& o, const Ops& a, const Form& m) {
  if (m.y.empty()) {
    sfit(o, m.x, a.s[0]);
    o.i("jne ", a.s[1]);
  } else {
    o.i("mov %", a.s[0], ", %rax");
    o.i("shrq $", m.y, ", %rax");
    o.i("jnz ", a.s[1]);
  }
  return true;
}
bool nfit(Out& o, const Ops& a, const Form& m) {
  if (m.f) {
    o.i("mov $0, %", a.s[0]);
    return true;
  }
  if (m.y.empty()) {
    sfit(o, m.x, a.s[0]);
  } else {
    o.i("mov %", a.s[0], ", %rax");
    o.i("shrq $", m.y, ", %rax");
  }
  o.i("setne %al");
  o.i("movzbl %al, %eax");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
// a = 1 when a x b overflows (y: seto or setc), else 0.
bool ovf(Out& o, const Ops& a, const Form& m) {
  o.i("mov %", a.s[0], ", %rax");
  o.i(m.x, " %", a.s[1], ", %rax");
  o.i(m.y, " %al");
  o.i("movzbl %al, %eax");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
bool ovfmulu(Out& o, const Ops& a, const Form&) {
  o.i("mov %", a.s[0], ", %rax");
  o.i("movq %rdx, %xmm15");
  o.i("mulq %", a.s[1]);
  o.i("setc %al");
  o.i("movq %xmm15, %rdx");
  o.i("movzbl %al, %eax");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
bool ovfdiv(Out& o, const Ops& a, const Form&) {
  o.i("mov %", a.s[0], ", %rax");
  o.i("btcq $63, %rax");
  o.i("mov %", a.s[1], ", %r11");
  o.i("notq %r11");
  o.i("orq %r11, %rax");
  o.i("sete %al");
  o.i("movzbl %al, %eax");
  o.i("mov %rax, %", a.s[0]);
  return true;
}
// Float arithmetic d = d x s; f 1: f32; y "raw": the result's NaN kept.
bool fop(Out& o, const Ops& a, const Form& m) {
  o.i("movq %", a.s[0], ", %xmm14");
  o.i("movq %", a.s[1], ", %xmm15");
  o.i(m.x, " %xmm15, %xmm14");
  fout(o, a.s[0], m.f, m.y == "raw");
  return true;
}
// Float comparisons (see fset): NaN is unequal to all.
bool fcmp(Out& o, const Ops& a, const Form& m) {
  o.i("movq %", a.s[0], ", %xmm14");
  o.i("movq %", a.s[1], ", %xmm15");
  fset(o, m, "xmm14", "xmm15", a.s[0]);
  return true;
}
// Signed integer to float; f 1: f32.
bool i2f(Out& o, const Ops& a, const Form& m) {
  o.i("pxor %xmm14, %xmm14");
  o.i(m.x, " %", a.s[1], ", %xmm14");
  fout(o, a.s[0], m.f, true);
  return true;
}
// Unsigned: values with the top bit set are halved (keeping the low bit
// for rounding), converted and doubled. x the conversion, y the addition.
bool u2f(Out& o, const Ops& a, const Form& m) {
  o.i("pxor %xmm14, %xmm14");
  o.i("mov %", a.s[1], ", %rax");
  o.i("testq %rax, %rax");
  o.i("js ", local(a, 1));
  o.i(m.x, " %rax, %xmm14");
  o.i("jmp ", local(a, 2));
  o.label(local(a, 1));
  o.i("mov %rax, %r11");
  o.i("shrq $1, %rax");
  o.i("andl $1, %r11d");
  o.i("orq %r11, %rax");
  o.i(m.x, " %rax, %xmm14");
  o.i(m.y, " %xmm14, %xmm14");
  o.label(local(a, 2));
  fout(o, a.s[0], m.f, true);
  return true;
}
// Float to integer, truncating and saturating, NaN to 0: x the
// conversion, y the ucomis; f 1: f32.
bool f2i(Out& o, const Ops& a, const Form& m) {
  o.i("movq %", a.s[1], ", %xmm14");
  o.i(m.x, " %xmm14, %rax");
  o.i("cmpq $1, %rax");
  o.i("jno ", local(a, 1));
  o.i("movq %xmm14, %r11");
  if (m.f) o.i("shlq $32, %r11");
  o.i("sarq $63, %r11");
  o.i("notq %r11");
  o.i("xorq %r11, %rax");
  o.i(m.y, " %xmm14, %xmm14");
  o.i("jnp ", local(a, 1));
  o.i("xorl %eax, %eax");
  o.label(local(a, 1));
  o.i("mov %rax, %", a.s[0]);
  return true;
}
// One float operation on s (x) with its result in d; f 1: an f32 result;
// y "raw": its NaN kept.
bool funary(Out& o, const Ops& a, const Form& m) {
  o.i("movq %", a.s[1], ", %xmm14");
  o.i(m.x, " %xmm14, %xmm14");
  fout(o, a.s[0], m.f, m.y == "raw");
  return true;
}

// ---- atomics: x86 orders every access but a store before a later load,
// so the ordering o matters only to the sequentially consistent store and
// fence; w is the width in bytes ----

// The parts of rax and r11, the instruction suffix and the zero-extending
// load into eax (rax for 8) of width w (1, 2, 4 or 8).
struct Width {
  std::string_view ax, r11, sfx, zx;
};
bool width(int64_t w, Width& x) {
  switch (w) {
    case 1: x = {"al", "r11b", "b", "movzbl"}; return true;
    case 2: x = {"ax", "r11w", "w", "movzwl"}; return true;
    case 4: x = {"eax", "r11d", "l", "movl"}; return true;
    case 8: x = {"rax", "r11", "q", "mov"}; return true;
    default: return false;
  }
}

// The old value in rax zero-extended from width x, then moved to d.
void aresult(Out& o, const Width& x, std::string_view d) {
  if (x.sfx != "q") o.i(x.zx, " %", x.ax, ", %eax");
  o.i("mov %rax, %", d);
}

// The bytes of width x at a, zero-extended, into d.
void aload(Out& o, std::string_view d, std::string_view a, const Width& x) {
  o.i(x.zx, " (%", a, x.sfx == "q" ? "), %rax" : "), %eax");
  o.i("mov %rax, %", d);
}

bool atomic_load(Out& o, const Ops& a, const Form&) {
  Width x;
  if (!width(a.v[2], x)) return false;
  aload(o, a.s[0], a.s[1], x);
  return true;
}
// A sequentially consistent store exchanges, which fences it.
bool atomic_store(Out& o, const Ops& a, const Form&) {
  Width x;
  if (!width(a.v[2], x)) return false;
  o.i("mov %", a.s[0], ", %rax");
  o.i(a.v[3] == 4 ? "xchg" : "mov", x.sfx, " %", x.ax, ", (%", a.s[1], ")");
  return true;
}
// d = the old value at a, which becomes v (x "xchg"), or the old value
// plus v (x "lock xadd"; f 1: minus v).
bool atomic_swap(Out& o, const Ops& a, const Form& m) {
  Width x;
  if (!width(a.v[3], x)) return false;
  o.i("mov %", a.s[2], ", %rax");
  if (m.f) o.i("negq %rax");
  o.i(m.x, x.sfx, " %", x.ax, ", (%", a.s[1], ")");
  aresult(o, x, a.s[0]);
  return true;
}
// and, or, xor (x): a compare-and-exchange loop with the old value in rax.
bool atomic_rmw(Out& o, const Ops& a, const Form& m) {
  Width x;
  if (!width(a.v[3], x)) return false;
  aload(o, "rax", a.s[1], x);
  o.label(local(a, 1));
  o.i("mov %rax, %r11");
  o.i(m.x, " %", a.s[2], ", %r11");
  o.i("lock cmpxchg", x.sfx, " %", x.r11, ", (%", a.s[1], ")");
  o.i("jne ", local(a, 1));
  aresult(o, x, a.s[0]);
  return true;
}
bool atomic_cas(Out& o, const Ops& a, const Form&) {
  Width x;
  if (!width(a.v[4], x)) return false;
  o.i("mov %", a.s[3], ", %r11");
  o.i("mov %", a.s[2], ", %rax");
  o.i("lock cmpxchg", x.sfx, " %", x.r11, ", (%", a.s[1], ")");
  aresult(o, x, a.s[0]);
  return true;
}
// Only the sequentially consistent fence is an instruction.
bool fence(Out& o, const Ops& a, const Form&) {
  if (a.v[0] == 4) o.i("mfence");
  return true;
}

// ---- inline array pushes: rdi the record {len, cap, data, elem size},
// rsi the value; x the runtime routine of a full array, y the element
// size ("8" or "1"), f where the length is (0: in the record; 1: in rdx,
// the new one stored and left in rdi; 2: in rdx, the new one left in rdi
// only) ----

// The length, from len, into r11 and the jump to the full array's call
// (label 1); push_done then ends the fast path and writes that call.
void push_start(Out& o, const Ops& a, const char* len) {
  o.i(len);
  o.i("cmpq 8(%rdi), %r11");
  o.i("jae ", local(a, 1));
}
void push_done(Out& o, const Ops& a, const Form& m) {
  o.i("jmp ", local(a, 2));
  o.label(local(a, 1));
  o.i("call ", m.x);
  o.label(local(a, 2));
}
bool push(Out& o, const Ops& a, const Form& m) {
  push_start(o, a, m.f == 0 ? "mov (%rdi), %r11" : "mov %rdx, %r11");
  o.i("mov 16(%rdi), %rax");
  o.i(m.y == "8" ? "mov %rsi, (%rax,%r11,8)" : "movb %sil, (%rax,%r11)");
  o.i("addq $1, %r11");
  if (m.f != 2) o.i("mov %r11, (%rdi)");
  if (m.f != 0) o.i("mov %r11, %rdi");
  push_done(o, a, m);
  return true;
}
// The L and D forms with their operands in any registers (d the new
// length, a the record, v the value, n the length; f 1 stores the new
// length too): the full array's call takes a, v and n in rdi, rsi and rdx
// through the stack, and its result goes to d.
bool pushr(Out& o, const Ops& a, const Form& m) {
  const std::string_view d = a.s[0], r = a.s[1], v = a.s[2], n = a.s[3];
  o.i("cmpq 8(%", r, "), %", n);
  o.i("jb ", local(a, 1));
  o.i("pushq %", n);
  o.i("pushq %", v);
  o.i("pushq %", r);
  o.i("popq %rdi");
  o.i("popq %rsi");
  o.i("popq %rdx");
  o.i("call ", m.x);
  if (d != "rdi") o.i("mov %rdi, %", d);
  o.i("jmp ", local(a, 2));
  o.label(local(a, 1));
  o.i("mov 16(%", r, "), %r11");
  if (m.y == "8") {
    o.i("mov %", v, ", (%r11,%", n, ",8)");
  } else {
    o.i("movb %", low_part(v, 8), ", (%r11,%", n, ")");
  }
  if (m.f == 1) {
    o.i("leaq 1(%", n, "), %rax");
    o.i("mov %rax, (%", r, ")");
    o.i("mov %rax, %", d);
  } else {
    o.i("leaq 1(%", n, "), %", d);
  }
  o.label(local(a, 2));
  return true;
}
// The address of a new last element into rdi: of the record's element
// size (f 0), or of 2^k bytes for the operand k (f 1).
bool push_slot(Out& o, const Ops& a, const Form& m) {
  if (m.f && !shift(a.v[0])) return false;
  push_start(o, a, "mov (%rdi), %r11");
  o.i("leaq 1(%r11), %rax");
  o.i("mov %rax, (%rdi)");
  if (!m.f)
    o.i("imulq 24(%rdi), %r11");
  else if (a.v[0] > 0)
    o.i("shlq $", a.v[0], ", %r11");
  o.i("addq 16(%rdi), %r11");
  o.i("mov %r11, %rdi");
  push_done(o, a, m);
  return true;
}

// ---- calls into C and C-callable exports (Linux) ----

// The stack aligned to 16 bytes whatever the frame, the old stack pointer
// kept on it (f 1: a seventh argument from r10 pushed last, below it); al
// bounds the vector registers of a variadic callee; the result into rdi.
bool ccall(Out& o, const Ops& a, const Form& m) {
  o.i("mov %rsp, %r11");
  o.i("andq $-16, %rsp");
  if (m.f) {
    o.i("pushq %r11");
    o.i("pushq %r10");
  } else {
    o.i("subq $8, %rsp");
    o.i("pushq %r11");
  }
  o.i("movl $8, %eax");
  o.i("call ", a.s[0]);
  o.i(m.f ? "mov 8(%rsp), %rsp" : "mov (%rsp), %rsp");
  o.i("mov %rax, %rdi");
  return true;
}
// An exported name is a symbol: only a plain one is written here.
bool cexport(Out& o, const Ops& a, const Form&) {
  for (char c : a.s[0])
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  if (a.s[0][0] >= '0' && a.s[0][0] <= '9') return false;
  o.i(".globl ", a.s[0]);
  o.i(".type ", a.s[0], ", @function");
  o.add(a.s[0]);
  o.add(":\n");
  return true;
}
// Lines of fixed text, one per "\n"-separated part of x.
bool fixed(Out& o, const Ops&, const Form& m) {
  std::string_view t = m.x;
  while (!t.empty()) {
    const size_t nl = t.find('\n');
    o.i(t.substr(0, nl));
    if (nl == std::string_view::npos) break;
    t.remove_prefix(nl + 1);
  }
  return true;
}
// A float argument from r into xmm f (a.s[0]), its place j unused here.
bool cfarg(Out& o, const Ops& a, const Form&) {
  o.i("movq %", a.s[2], ", %xmm", a.s[0]);
  return true;
}
// Float register k's value into r10 (f 1: an f32's 32 bits), the
// argument's place l unused here.
bool cfin(Out& o, const Ops& a, const Form& m) {
  fout(o, "r10", m.f, true, xmm(a.s[0]));
  return true;
}

// ---- floats in float registers, named by their number (operand kind x,
// which the register's text follows "%xmm" as) ----

// "x %xmm s, %xmm d" for operands d, s.
bool xop(Out& o, const Ops& a, const Form& m) {
  o.i(m.x, " %xmm", a.s[1], ", %xmm", a.s[0]);
  return true;
}
// The general register r into float register d.
bool xfromg(Out& o, const Ops& a, const Form&) {
  o.i("movq %", a.s[1], ", %xmm", a.s[0]);
  return true;
}
// Float register s into the general register r (f 1: an f32's 32 bits,
// the rest zero).
bool xtog(Out& o, const Ops& a, const Form& m) {
  fout(o, a.s[0], m.f, true, xmm(a.s[1]));
  return true;
}
// The same with every NaN the canonical one.
bool xout(Out& o, const Ops& a, const Form& m) {
  fout(o, a.s[0], m.f, false, xmm(a.s[1]));
  return true;
}
// Float register s to p + off.
void xst(Out& o, std::string_view s, std::string_view p, int64_t off) { st(o, "movq", xmm(s), p, off); }
// x: the load or operation on memory, into float register d.
bool xload(Out& o, const Ops& a, const Form& m) {
  ld(o, m.x, xmm(a.s[0]), a.s[1], a.v[2]);
  return true;
}
bool xloadx(Out& o, const Ops& a, const Form&) {
  o.i("movq (%", a.s[1], ",%", a.s[2], ",8), %xmm", a.s[0]);
  return true;
}
bool xstore(Out& o, const Ops& a, const Form&) {
  xst(o, a.s[0], a.s[1], a.v[2]);
  return true;
}
// Float register s to p + o with every NaN the canonical one, on a branch
// of its own; labels k and k + 1.
void xstore_canon(Out& o, const Ops& a, std::string_view s, std::string_view p, int64_t off, int k) {
  o.i("ucomisd %xmm", s, ", %xmm", s);
  o.i("jnp ", local(a, k));
  o.i("movabsq $0x7FF8000000000000, %rax");
  st(o, "mov", "rax", p, off);
  o.i("jmp ", local(a, k + 1));
  o.label(local(a, k));
  xst(o, s, p, off);
  o.label(local(a, k + 1));
}
bool xstorec(Out& o, const Ops& a, const Form&) {
  xstore_canon(o, a, a.s[0], a.s[1], a.v[2], 1);
  return true;
}
// Two such stores, one test telling whether either is a NaN.
bool xstorec2(Out& o, const Ops& a, const Form&) {
  o.i("ucomisd %xmm", a.s[3], ", %xmm", a.s[0]);
  o.i("jnp ", local(a, 1));
  xstore_canon(o, a, a.s[0], a.s[1], a.v[2], 3);
  xstore_canon(o, a, a.s[3], a.s[4], a.v[5], 5);
  o.i("jmp ", local(a, 2));
  o.label(local(a, 1));
  xst(o, a.s[0], a.s[1], a.v[2]);
  xst(o, a.s[3], a.s[4], a.v[5]);
  o.label(local(a, 2));
  return true;
}
bool xstorecs(Out& o, const Ops& a, const Form&) {
  o.i("ucomiss %xmm", a.s[0], ", %xmm", a.s[0]);
  o.i("jnp ", local(a, 1));
  o.i("movl $0x7FC00000, %eax");
  o.i("jmp ", local(a, 2));
  o.label(local(a, 1));
  o.i("movd %xmm", a.s[0], ", %eax");
  o.label(local(a, 2));
  st(o, "mov", "rax", a.s[1], a.v[2]);
  return true;
}
// Comparisons of float registers a and b into d (see fset).
bool xset(Out& o, const Ops& a, const Form& m) {
  fset(o, m, xmm(a.s[1]), xmm(a.s[2]), a.s[0]);
  return true;
}
// Compare and branch: y the jump (or "eq": taken when equal and ordered,
// "ne": when unequal or unordered), f 1 swaps the sides.
bool xbranch(Out& o, const Ops& a, const Form& m) {
  fcompare(o, m, xmm(a.s[0]), xmm(a.s[1]));
  if (m.y == "eq") {
    o.i("jp ", local(a, 1));
    o.i("je ", a.s[2]);
    o.label(local(a, 1));
  } else if (m.y == "ne") {
    o.i("jp ", a.s[2]);
    o.i("jne ", a.s[2]);
  } else {
    o.i(m.y, " ", a.s[2]);
  }
  return true;
}
// A signed integer r to a float in float register d (x the conversion).
bool xfromi(Out& o, const Ops& a, const Form& m) {
  o.i("pxor %xmm", a.s[0], ", %xmm", a.s[0]);
  o.i(m.x, " %", a.s[1], ", %xmm", a.s[0]);
  return true;
}
// d = s with every NaN the canonical one (f 1: an f32 in the low 32 bits).
bool fcanon(Out& o, const Ops& a, const Form& m) {
  if (m.f) {
    o.i("mov %", a.s[1], ", %rax");
    o.i("movq %rax, %xmm14");
    o.i("movl %eax, %eax");
    o.i("mov %rax, %", a.s[0]);
  } else {
    o.i("movq %", a.s[1], ", %xmm14");
    o.i("mov %", a.s[1], ", %", a.s[0]);
  }
  canon(o, a.s[0], "xmm14", m.f);
  return true;
}

using Table = std::unordered_map<std::string_view, Form>;

Table make_table() {
  Table t = {
      {"_LEAVE", {"", leave}},
      {"_RET", {"", ret}},
      {"_ENTER", {"k", enter}},
      {"_LI", {"rk", li}},
      {"_MOV", {"rr", mov}},
      {"_LDL", {"rk", frame, "mov", "", 1}},
      {"_LDLS", {"rkk", frame_sp, "", "", 1}},
      {"_STLS", {"rkk", frame_sp, "", "", 0}},
      {"_STL", {"rk", frame, "mov", "", 0}},
      {"_LEAL", {"rk", frame, "leaq", "", 1}},
      {"_LDARG", {"rk", frame, "mov", "", 2}},
      {"_LDL2", {"rrk", frame2, "", "", 1}},
      {"_STL2", {"rrk", frame2, "", "", 0}},
      {"_PUSH", {"r", one, "pushq"}},
      {"_POP", {"r", one, "popq"}},
      {"_DROP", {"k", drop}},
      {"_LD", {"rrk", load, "mov"}},
      {"_LDW", {"rrk", load, "movl", "eax"}},
      {"_LDH", {"rrk", load, "movzwq"}},
      {"_LDB", {"rrk", load, "movzbq"}},
      {"_ST", {"rrk", store, "mov"}},
      {"_STW", {"rrk", store, "movl", "eax"}},
      {"_STH", {"rrk", store, "movw", "ax"}},
      {"_STB", {"rrk", store, "movb", "al"}},
      {"_LDX", {"rrr", ldx, "mov", "", 8}},
      {"_LDBX", {"rrr", ldx, "movzbq", "", 1}},
      {"_STX", {"rrr", stx}},
      {"_STBX", {"rrr", stbx}},
      {"_STI", {"krk", sti}},
      {"_STXI", {"krr", stxi}},
      {"_STBXI", {"krr", stbxi}},
      {"_LDP", {"rrrk", ldp}},
      {"_STP", {"rrrk", stp}},
      {"_LDG", {"rL", global, "mov", "", 1}},
      {"_STG", {"rL", global, "mov", "", 0}},
      {"_LA", {"rL", global, "leaq", "", 1}},
      {"_SEXTB", {"r", ext, "movsbq", "al"}},
      {"_SEXTH", {"r", ext, "movswq", "ax"}},
      {"_SEXTW", {"r", ext, "movslq", "eax"}},
      {"_ZEXTB", {"r", ext, "movzbq", "al"}},
      {"_ZEXTH", {"r", ext, "movzwq", "ax"}},
      {"_ZEXTW", {"r", ext, "", "", 1}},
      {"_ADD", {"rr", op2, "addq"}},
      {"_SUB", {"rr", op2, "subq"}},
      {"_MUL", {"rr", op2, "imulq"}},
      {"_AND", {"rr", op2, "andq"}},
      {"_OR", {"rr", op2, "orq"}},
      {"_XOR", {"rr", op2, "xorq"}},
      {"_DIV", {"rr", divide, "", "", 1}},
      {"_REM", {"rr", divide, "", "", 3}},
      {"_DIVU", {"rr", divide, "", "", 0}},
      {"_REMU", {"rr", divide, "", "", 2}},
      {"_DIVD", {"rr", divide_d, "", "", 1}},
      {"_REMD", {"rr", divide_d, "", "", 3}},
      {"_DIVUD", {"rr", divide_d, "", "", 0}},
      {"_REMUD", {"rr", divide_d, "", "", 2}},
      {"_MULHS", {"rr", mulh2, "imulq"}},
      {"_MULHU", {"rr", mulh2, "mulq"}},
      {"_MULHS3", {"rrr", mulh3, "imulq"}},
      {"_MULHU3", {"rrr", mulh3, "mulq"}},
      {"_SHL", {"rr", shv, "shlq", "rax"}},
      {"_SAR", {"rr", shv, "sarq", "rax"}},
      {"_SHR", {"rr", shv, "shrq", "rax"}},
      {"_RORW", {"rr", shv, "rorl", "eax"}},
      {"_SHLC", {"rr", shv_c, "shlq", "rax"}},
      {"_SARC", {"rr", shv_c, "sarq", "rax"}},
      {"_SHRC", {"rr", shv_c, "shrq", "rax"}},
      {"_RORWC", {"rr", shv_c, "rorl", "eax"}},
      {"_ADD3", {"rrr", add3}},
      {"_SUB3", {"rrr", three, "subq"}},
      {"_MUL3", {"rrr", three, "imulq"}},
      {"_AND3", {"rrr", three, "andq"}},
      {"_OR3", {"rrr", three, "orq"}},
      {"_XOR3", {"rrr", three, "xorq"}},
      {"_ADD3M", {"rrrk", three_mem, "addq"}},
      {"_SUB3M", {"rrrk", three_mem, "subq"}},
      {"_AND3M", {"rrrk", three_mem, "andq"}},
      {"_OR3M", {"rrrk", three_mem, "orq"}},
      {"_XOR3M", {"rrrk", three_mem, "xorq"}},
      {"_MUL3M", {"rrrk", three_mem, "imulq"}},
      {"_BIC3", {"rrr", bic3}},
      {"_ADDW3", {"rrr", word3, "addq"}},
      {"_SUBW3", {"rrr", word3, "subq"}},
      {"_MULW3", {"rrr", word3, "imulq"}},
      {"_ADDI3", {"rrk", imm3, "addq"}},
      {"_SUBI3", {"rrk", imm3, "subq"}},
      {"_ANDI3", {"rrk", imm3, "andq"}},
      {"_ORI3", {"rrk", imm3, "orq"}},
      {"_XORI3", {"rrk", imm3, "xorq"}},
      {"_MULI3", {"rrk", imm3, "imulq"}},
      {"_ZXB3", {"rr", zx3, "movzbq", "", 8}},
      {"_ZXH3", {"rr", zx3, "movzwq", "", 16}},
      {"_ADDWI3", {"rrk", addwi3}},
      {"_SHLI3", {"rrk", shift3, "shlq"}},
      {"_SARI3", {"rrk", shift3, "sarq"}},
      {"_SHRI3", {"rrk", shift3, "shrq"}},
      {"_SHLWI3", {"rrk", shlwi3}},
      {"_RORWI3", {"rrk", rorwi, "", "", 0}},
      {"_RORWI", {"rk", rorwi, "", "", 1}},
      {"_ADDI", {"rk", imm2, "addq"}},
      {"_SUBI", {"rk", imm2, "subq"}},
      {"_MULI", {"rk", imm2, "imulq"}},
      {"_ANDI", {"rk", imm2, "andq"}},
      {"_ORI", {"rk", imm2, "orq"}},
      {"_XORI", {"rk", imm2, "xorq"}},
      {"_SHLI", {"rk", shift2, "shlq"}},
      {"_SHRI", {"rk", shift2, "shrq"}},
      {"_SARI", {"rk", shift2, "sarq"}},
      {"_ADDSHL", {"rrk", addsll, "", "", 0}},
      {"_ADDSLL", {"rrrk", addsll, "", "", 1}},
      {"_NEG", {"r", one, "negq"}},
      {"_NOT", {"r", one, "notq"}},
      {"_SETNZ", {"r", setnz}},
      {"_CTZ", {"rr", count, "", "", 0}},
      {"_CLZ", {"rr", count, "", "", 1}},
      {"_BZ", {"rL", test_branch, "jz"}},
      {"_BNZ", {"rL", test_branch, "jnz"}},
      {"_BZB", {"rkL", byte_branch, "jz"}},
      {"_BNZB", {"rkL", byte_branch, "jnz"}},
      {"_BZBX", {"rrL", bytex_branch, "jz"}},
      {"_BNZBX", {"rrL", bytex_branch, "jnz"}},
      {"_JMP", {"L", jump, "jmp"}},
      {"_CALL", {"L", jump, "call"}},
      {"_CALLR", {"r", callr}},
      {"_CMOVZ", {"rrr", cmovz, "cmovzq"}},
      {"_CMOVNZ", {"rrr", cmovz, "cmovnzq"}},
      {"_MASKIDX", {"rrr", maskidx, "", "", 0}},
      {"_MASKIDXS", {"rrr", maskidx, "", "", 1}},
      {"_ADDO", {"rrL", checked, "addq", "jo"}},
      {"_SUBO", {"rrL", checked, "subq", "jo"}},
      {"_MULO", {"rrL", checked, "imulq", "jo"}},
      {"_ADDUO", {"rrL", checked, "addq", "jc"}},
      {"_SUBUO", {"rrL", checked, "subq", "jc"}},
      {"_MULUO", {"rrL", muluo}},
      {"_ADDO3", {"rrrL", checked3, "addq"}},
      {"_SUBO3", {"rrrL", checked3, "subq"}},
      {"_MULO3", {"rrrL", checked3, "imulq"}},
      {"_ADDO3M", {"rrrkL", checked3m, "addq"}},
      {"_SUBO3M", {"rrrkL", checked3m, "subq"}},
      {"_MULO3M", {"rrrkL", checked3m, "imulq"}},
      {"_ADDOI", {"rkL", checkedi, "addq"}},
      {"_SUBOI", {"rkL", checkedi, "subq"}},
      {"_NEGO", {"rL", nego}},
      {"_BNFIT8S", {"rL", bnfit, "movsbq %al, %rax"}},
      {"_BNFIT16S", {"rL", bnfit, "movswq %ax, %rax"}},
      {"_BNFIT32S", {"rL", bnfit, "movslq %eax, %rax"}},
      {"_BNFIT8U", {"rL", bnfit, "", "8"}},
      {"_BNFIT16U", {"rL", bnfit, "", "16"}},
      {"_BNFIT32U", {"rL", bnfit, "", "32"}},
      {"_NFIT8S", {"r", nfit, "movsbq %al, %rax"}},
      {"_NFIT16S", {"r", nfit, "movswq %ax, %rax"}},
      {"_NFIT32S", {"r", nfit, "movslq %eax, %rax"}},
      {"_NFIT8U", {"r", nfit, "", "8"}},
      {"_NFIT16U", {"r", nfit, "", "16"}},
      {"_NFIT32U", {"r", nfit, "", "32"}},
      {"_NFIT64S", {"r", nfit, "", "", 1}},
      {"_NFIT64U", {"r", nfit, "", "", 1}},
      {"_OVFADD", {"rr", ovf, "addq", "seto"}},
      {"_OVFSUB", {"rr", ovf, "subq", "seto"}},
      {"_OVFMUL", {"rr", ovf, "imulq", "seto"}},
      {"_OVFADDU", {"rr", ovf, "addq", "setc"}},
      {"_OVFSUBU", {"rr", ovf, "subq", "setc"}},
      {"_OVFMULU", {"rr", ovfmulu}},
      {"_OVFDIV", {"rr", ovfdiv}},
      {"_FADD", {"rr", fop, "addsd", "", 0}},
      {"_FSUB", {"rr", fop, "subsd", "", 0}},
      {"_FMUL", {"rr", fop, "mulsd", "", 0}},
      {"_FDIV", {"rr", fop, "divsd", "", 0}},
      {"_FADDS", {"rr", fop, "addss", "", 1}},
      {"_FSUBS", {"rr", fop, "subss", "", 1}},
      {"_FMULS", {"rr", fop, "mulss", "", 1}},
      {"_FDIVS", {"rr", fop, "divss", "", 1}},
      {"_I2F", {"rr", i2f, "cvtsi2sdq", "", 0}},
      {"_I2FS", {"rr", i2f, "cvtsi2ssq", "", 1}},
      {"_U2F", {"rr", u2f, "cvtsi2sdq", "addsd", 0}},
      {"_U2FS", {"rr", u2f, "cvtsi2ssq", "addss", 1}},
      {"_F2I", {"rr", f2i, "cvttsd2siq", "ucomisd", 0}},
      {"_FS2I", {"rr", f2i, "cvttss2siq", "ucomiss", 1}},
      {"_F2FS", {"rr", funary, "cvtsd2ss", "", 1}},
      {"_FS2F", {"rr", funary, "cvtss2sd", "", 0}},
      {"_FSQRT", {"rr", funary, "sqrtsd", "", 0}},
      {"_FSSQRT", {"rr", funary, "sqrtss", "", 1}},
      {"_FADDR", {"rr", fop, "addsd", "raw", 0}},
      {"_FSUBR", {"rr", fop, "subsd", "raw", 0}},
      {"_FMULR", {"rr", fop, "mulsd", "raw", 0}},
      {"_FDIVR", {"rr", fop, "divsd", "raw", 0}},
      {"_FADDSR", {"rr", fop, "addss", "raw", 1}},
      {"_FSUBSR", {"rr", fop, "subss", "raw", 1}},
      {"_FMULSR", {"rr", fop, "mulss", "raw", 1}},
      {"_FDIVSR", {"rr", fop, "divss", "raw", 1}},
      {"_F2FSR", {"rr", funary, "cvtsd2ss", "raw", 1}},
      {"_FS2FR", {"rr", funary, "cvtss2sd", "raw", 0}},
      {"_FSQRTR", {"rr", funary, "sqrtsd", "raw", 0}},
      {"_FSSQRTR", {"rr", funary, "sqrtss", "raw", 1}},
      {"_ALOAD", {"rrkk", atomic_load}},
      {"_ASTORE", {"rrkk", atomic_store}},
      {"_AXCHG", {"rrrkk", atomic_swap, "xchg"}},
      {"_AADD", {"rrrkk", atomic_swap, "lock xadd"}},
      {"_ASUB", {"rrrkk", atomic_swap, "lock xadd", "", 1}},
      {"_AAND", {"rrrkk", atomic_rmw, "andq"}},
      {"_AOR", {"rrrkk", atomic_rmw, "orq"}},
      {"_AXOR", {"rrrkk", atomic_rmw, "xorq"}},
      {"_ACAS", {"rrrrkk", atomic_cas}},
      {"_FENCE", {"k", fence}},
      {"_ARR_PUSH8", {"", push, "rt_arr_push8", "8", 0}},
      {"_ARR_PUSH1", {"", push, "rt_arr_push1", "1", 0}},
      {"_ARR_PUSH8L", {"", push, "rt_arr_push8l", "8", 1}},
      {"_ARR_PUSH1L", {"", push, "rt_arr_push1l", "1", 1}},
      {"_ARR_PUSH8D", {"", push, "rt_arr_push8d", "8", 2}},
      {"_ARR_PUSH1D", {"", push, "rt_arr_push1d", "1", 2}},
      {"_ARR_PUSH8LR", {"rrrr", pushr, "rt_arr_push8l", "8", 1}},
      {"_ARR_PUSH1LR", {"rrrr", pushr, "rt_arr_push1l", "1", 1}},
      {"_ARR_PUSH8DR", {"rrrr", pushr, "rt_arr_push8d", "8", 2}},
      {"_ARR_PUSH1DR", {"rrrr", pushr, "rt_arr_push1d", "1", 2}},
      {"_ARR_PUSH_SLOT", {"", push_slot, "rt_arr_push_slot", "", 0}},
      {"_ARR_PUSH_SLOTS", {"k", push_slot, "rt_arr_push_slot", "", 1}},
      {"_CCALL", {"L", ccall, "", "", 0}},
      {"_CCALL7", {"L", ccall, "", "", 1}},
      {"_CEXPORT", {"L", cexport}},
      {"_CFARG", {"xkr", cfarg}},
      {"_CIARG", {"rr", mov}},
      {"_CFRET", {"", fixed, "movq %xmm0, %rdi"}},
      {"_CFRETS", {"", fixed, "movd %xmm0, %eax\nmov %rax, %rdi"}},
      {"_CFIN", {"xk", cfin, "", "", 0}},
      {"_CFINS", {"xk", cfin, "", "", 1}},
      {"_CFOUT", {"", fixed, "movq %rdi, %xmm0"}},
      {"_CFOUTS", {"", fixed, "movq %rdi, %xmm0"}},
      {"_CRET", {"", fixed, "mov %rdi, %rax"}},
      {"_FMOVX", {"xx", xop, "movapd"}},
      {"_FMOVXG", {"xr", xfromg}},
      {"_FMOVGX", {"rx", xtog, "", "", 0}},
      {"_FMOVGXS", {"rx", xtog, "", "", 1}},
      {"_FOUTX", {"rx", xout, "", "", 0}},
      {"_FOUTXS", {"rx", xout, "", "", 1}},
      {"_FSTX", {"xrk", xstore}},
      {"_FSTCX", {"xrk", xstorec}},
      {"_FSTCX2", {"xrkxrk", xstorec2}},
      {"_FSTCXS", {"xrk", xstorecs}},
      {"_I2FX", {"xr", xfromi, "cvtsi2sdq"}},
      {"_I2FSX", {"xr", xfromi, "cvtsi2ssq"}},
      {"_FCANON", {"rr", fcanon, "", "", 0}},
      {"_FCANONS", {"rr", fcanon, "", "", 1}},
      {"_FLDX", {"xrk", xload, "movq"}},
      {"_FLDXS", {"xrk", xload, "movd"}},
      {"_FLDXX", {"xrr", xloadx}},
      {"_FADDX", {"xx", xop, "addsd"}},
      {"_FSUBX", {"xx", xop, "subsd"}},
      {"_FMULX", {"xx", xop, "mulsd"}},
      {"_FDIVX", {"xx", xop, "divsd"}},
      {"_FADDXM", {"xrk", xload, "addsd"}},
      {"_FSUBXM", {"xrk", xload, "subsd"}},
      {"_FMULXM", {"xrk", xload, "mulsd"}},
      {"_FDIVXM", {"xrk", xload, "divsd"}},
      {"_FADDSX", {"xx", xop, "addss"}},
      {"_FSUBSX", {"xx", xop, "subss"}},
      {"_FMULSX", {"xx", xop, "mulss"}},
      {"_FDIVSX", {"xx", xop, "divss"}},
      {"_FSQRTX", {"xx", xop, "sqrtsd"}},
      {"_FSSQRTX", {"xx", xop, "sqrtss"}},
      {"_F2FSX", {"xx", xop, "cvtsd2ss"}},
      {"_FS2FX", {"xx", xop, "cvtss2sd"}},
  };
  // The compare-and-branch families, one form per condition and its
  // x86 suffix.
  static constexpr std::string_view conds[][2] = {{"EQ", "e"},  {"NE", "ne"}, {"LT", "l"},   {"LE", "le"},
                                                  {"GT", "g"},  {"GE", "ge"}, {"LTU", "b"},  {"LEU", "be"},
                                                  {"GTU", "a"}, {"GEU", "ae"}};
  // The float compare families (S: f32; X: on float registers), each
  // condition with its set, its jump and its negation's (N), and whether
  // the sides swap.
  static constexpr struct {
    std::string_view cc, set, jump, njump;
    int swap;
  } fconds[] = {{"EQ", "eq", "eq", "ne", 0},     {"NE", "ne", "ne", "eq", 0},
                {"LT", "seta", "ja", "jbe", 1},  {"LE", "setae", "jae", "jb", 1},
                {"GT", "seta", "ja", "jbe", 0},  {"GE", "setae", "jae", "jb", 0}};
  // The table's keys are views: the names made here live as long as it.
  static std::string names[std::size(conds) * 8 + std::size(fconds) * 8];
  size_t made = 0;
  auto add = [&t, &made](const std::string& name, Form f) { t.emplace(names[made++] = name, f); };
  for (const auto& c : fconds)
    for (std::string_view s : {"", "S"}) {
      const std::string cs = std::string(c.cc) + std::string(s);
      const std::string_view ucom = s.empty() ? "ucomisd" : "ucomiss";
      add("_FSET" + cs, Form{"rr", fcmp, ucom, c.set, c.swap});
      add("_FSET" + cs + "X", Form{"rxx", xset, ucom, c.set, c.swap});
      add("_FB" + cs + "X", Form{"xxL", xbranch, ucom, c.jump, c.swap});
      add("_FBN" + cs + "X", Form{"xxL", xbranch, ucom, c.njump, c.swap});
    }
  for (const auto& [cc, x] : conds) {
    std::string c(cc);
    add("_SET" + c, Form{"rr", set, x});
    add("_SET" + c + "I", Form{"rk", seti, x});
    add("_B" + c, Form{"rrL", branch, x});
    add("_B" + c + "I", Form{"rkL", branchi, x});
    add("_CMOV" + c, Form{"rrrr", cmov, x});
    add("_CMOV" + c + "I", Form{"rrkr", cmovi, x});
    add("_CSINC" + c, Form{"rrrrr", csinc, x});
    add("_CSINC" + c + "I", Form{"rrkrr", csinci, x});
  }
  return t;
}

const Table& table() {
  static const Table t = make_table();
  return t;
}

// Whether s names a 64-bit general register: rax, rbx, rcx, rdx, rsi,
// rdi, rbp, rsp, r8 to r15.
bool reg64(std::string_view s) {
  if (s.size() < 2 || s.size() > 3 || s[0] != 'r') return false;
  if (s.size() == 2) return s[1] == '8' || s[1] == '9';
  char b = s[1], c = s[2];
  if (b == '1') return c >= '0' && c <= '5';
  return (c == 'x' && (b == 'a' || b == 'b' || b == 'c' || b == 'd')) ||
         (c == 'i' && (b == 's' || b == 'd')) || (c == 'p' && (b == 'b' || b == 's'));
}

// Whether an operand of a move is a 64-bit general register, memory
// (an address with a base, no relocation operator) or a decimal number.
bool gpr64(std::string_view s) { return !s.empty() && s[0] == '%' && reg64(s.substr(1)); }
bool memory(std::string_view s) {
  return !s.empty() && s[0] != '%' && s[0] != '$' && s[0] != '*' &&
         s.find('(') != std::string_view::npos && s.find('@') == std::string_view::npos;
}
bool number(std::string_view s) {
  int64_t v = 0;
  return s.size() > 1 && s[0] == '$' && ax_int(s.substr(1), v);
}

// The assembler knows "movq" as the SSE and MMX moves as well as the
// general one and tries those first: a move between a 64-bit general
// register and another, memory or a number is the same instruction under
// "mov", which it matches at once. The line, so written where it is such a
// move, and a newline go to out.
void add_line(std::string& out, std::string_view line) {
  constexpr std::string_view movq = "\tmovq ";
  if (line.substr(0, movq.size()) == movq) {
    std::string_view ops = line.substr(movq.size());
    // The one comma outside parentheses.
    int depth = 0, commas = 0;
    size_t comma = 0;
    for (size_t i = 0; i < ops.size(); i++) {
      if (ops[i] == '(') depth++;
      if (ops[i] == ')') depth--;
      if (ops[i] == ',' && depth == 0) {
        commas++;
        comma = i;
      }
    }
    if (commas == 1) {
      std::string_view a = ax_trim(ops.substr(0, comma)), b = ax_trim(ops.substr(comma + 1));
      if ((gpr64(a) && (gpr64(b) || memory(b))) || ((memory(a) || number(a)) && gpr64(b))) {
        out += "\tmov ";
        out += ops;
        out += '\n';
        return;
      }
    }
  }
  out += line;
  out += '\n';
}

}  // namespace

namespace {

// Writes the expansion of one macro line (its text after the tab) at the
// end of out; false, with out as it was, for a line left as it is. The
// registers it accepts are the 64-bit general ones, which every move of an
// expansion between them, memory and numbers may write as mov.
bool expand_line(std::string& out, std::string_view line, uint64_t id) {
  size_t sp = line.find(' ');
  auto it = table().find(line.substr(0, sp));
  if (it == table().end()) return false;
  const Form& form = it->second;
  std::string_view sig = form.sig;
  Ops ops;
  ops.id = id;
  size_t n = 0;
  if (!ax_operands(line, ops.s, kMaxOps, n) || n != sig.size()) return false;
  for (size_t k = 0; k < n; k++) {
    bool ok = sig[k] == 'r'   ? reg64(ops.s[k])
              : sig[k] == 'L' ? ax_label(ops.s[k])
              : sig[k] == 'x' ? ax_int(ops.s[k], ops.v[k]) && ops.v[k] >= 0 && ops.v[k] <= 15
                              : ax_int(ops.s[k], ops.v[k]);
    if (!ok) return false;
  }
  size_t size = out.size();
  Out o{out};
  if (form.emit(o, ops, form)) return true;
  out.resize(size);
  return false;
}

// Where a label of the program's blocks (Lb<n>) or checks (Lk<n>) stands:
// how many instructions come before it, and the run of plain code it lies
// in (-1 while the label is not met).
struct Mark {
  int64_t at = -1;
  int64_t run = -1;
};

// A jump to such a label: where its line starts, its place among the
// instructions, its run, and its label.
struct Jump {
  size_t line;
  int64_t at;
  int64_t run;
  int kind;
  size_t n;
};

// Whether s is "Lb<n>" or "Lk<n>" (kind 0 or 1) with a number below limit.
bool code_label(std::string_view s, size_t limit, int& kind, size_t& n) {
  if (s.size() < 3 || s.size() > 12 || s[0] != 'L' || (s[1] != 'b' && s[1] != 'k')) return false;
  n = 0;
  for (size_t i = 2; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    n = n * 10 + static_cast<size_t>(s[i] - '0');
  }
  kind = s[1] == 'k';
  return n < limit;
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A short jump reaches 127 bytes past its end; every instruction is at
// least a byte. A jump with this many instructions between it and its
// label, in one run of plain code, is assembled in its long form whatever
// the assembler's search finds: so written at once ("{disp32}"), it is the
// same instruction, and the assembler does not carry it through its
// rounds of branch sizing. Those rounds grow with the program when loop
// heads are aligned: a jump to a check at a function's end is sized anew
// each time an alignment before it moves.
constexpr int64_t kFarInstructions = 128;

// Writes the far jumps of text from `from` on in their long form. A run of
// plain code is broken by every line whose size or section is not known
// here: a directive other than an alignment, a macro line left to the
// assembler, anything that is not an instruction or a label.
void long_jumps(std::string& text, size_t from) {
  std::vector<Mark> marks[2];
  std::vector<Jump> jumps;
  const size_t limit = text.size() - from;
  int64_t count = 0, run = 0;
  size_t pos = from;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view line(text.data() + pos, end - pos);
    size_t start = pos;
    pos = end + 1;
    if (line.empty()) continue;
    int kind = 0;
    size_t n = 0;
    if (line[0] == '\t' && line.size() > 1 && line[1] >= 'a' && line[1] <= 'z') {
      if (line[1] == 'j') {
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos && code_label(line.substr(sp + 1), limit, kind, n))
          jumps.push_back({start, count, run, kind, n});
      }
      count++;
    } else if (line[0] == '\t' && (starts(line, "\t.p2align ") || starts(line, "\t.balign ") ||
                                   starts(line, "\t.align "))) {
    } else if (line.back() == ':' && code_label(line.substr(0, line.size() - 1), limit, kind, n)) {
      if (marks[kind].size() <= n) marks[kind].resize(n + 1);
      marks[kind][n] = {count, run};
    } else if (line[0] == '\t' || line.back() != ':' || line.find(' ') != std::string_view::npos) {
      run++;
    }
  }
  std::vector<size_t> far;
  for (const Jump& j : jumps) {
    if (j.n >= marks[j.kind].size()) continue;
    const Mark& m = marks[j.kind][j.n];
    if (m.at < 0 || m.run != j.run) continue;
    int64_t between = m.at > j.at ? m.at - j.at - 1 : j.at - m.at;
    if (between >= kFarInstructions) far.push_back(j.line + 1);
  }
  if (far.empty()) return;
  constexpr std::string_view prefix = "{disp32} ";
  size_t old_size = text.size();
  text.resize(old_size + far.size() * prefix.size());
  // From the back, each piece moves once to its place.
  size_t src_end = old_size, dst_end = text.size();
  for (size_t k = far.size(); k-- > 0;) {
    size_t at = far[k], len = src_end - at;
    std::memmove(&text[dst_end - len], &text[at], len);
    dst_end -= len;
    std::memcpy(&text[dst_end - prefix.size()], prefix.data(), prefix.size());
    dst_end -= prefix.size();
    src_end = at;
  }
}

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '$';
}

// The length of the program label that starts text[i] ("Lb<n>", "Lk<n>",
// "Lln<n>", "Lkx<n>_<k>"), or 0.
size_t label_at(const std::string& text, size_t i) {
  const size_t n = text.size();
  if (i + 2 >= n || text[i] != 'L' || (i > 0 && ident_char(text[i - 1]))) return 0;
  size_t j = i + 1;
  if (text[j] == 'b') {
    j++;
  } else if (text[j] == 'k') {
    j++;
    if (j < n && text[j] == 'x') j++;
  } else if (text[j] == 'l' && text[j + 1] == 'n') {
    j += 2;
  } else {
    return 0;
  }
  const size_t digits = j;
  while (j < n && text[j] >= '0' && text[j] <= '9') j++;
  if (j == digits) return 0;
  if (text[i + 1] == 'k' && text[i + 2] == 'x') {
    if (j == n || text[j] != '_') return 0;
    const size_t k = ++j;
    while (j < n && text[j] >= '0' && text[j] <= '9') j++;
    if (j == k) return 0;
  }
  return j < n && ident_char(text[j]) ? 0 : j - i;
}

}  // namespace

void xx_local_labels(std::string& text, size_t from) {
  // Where a "." goes: before each label, outside quoted text.
  std::vector<size_t> at;
  bool quoted = false;
  for (size_t i = from; i < text.size(); i++) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') i++;
      else if (c == '"' || c == '\n') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == 'L') {
      const size_t len = label_at(text, i);
      if (len > 0) {
        at.push_back(i);
        i += len - 1;
      }
    }
  }
  if (at.empty()) return;
  const size_t old_size = text.size();
  text.resize(old_size + at.size());
  size_t src_end = old_size, dst_end = text.size();
  for (size_t k = at.size(); k-- > 0;) {
    const size_t len = src_end - at[k];
    std::memmove(&text[dst_end - len], &text[at[k]], len);
    dst_end -= len;
    text[--dst_end] = '.';
    src_end = at[k];
  }
}

std::string xx_line(std::string_view line, uint64_t id) {
  std::string out;
  expand_line(out, line, id);
  return out;
}

void xx_expand(std::string_view text, std::string& out) {
  const size_t from = out.size();
  expand_lines(out, text, expand_line, add_line);
  long_jumps(out, from);
}

std::string xx_expand(std::string_view text) {
  std::string out;
  xx_expand(text, out);
  return out;
}

}  // namespace kvc
