// arm64 expansion of the macro lines: for each macro of kpl/arm64.inc (and
// of kpl/os_linux_arm64.inc, for the calls into C, the exports and the
// sections) the same instructions, with the macro's arithmetic on
// constants (slot offsets, frame sizes, masks) and its .if choices done
// here. Operands are copied as trimmed text; numbers are written in
// decimal. x16 and x17 are the scratch registers, as in the macros. The
// macros' internal branches go to labels named after the line (Lka<n>_1,
// _2, ..., where the assembler would count its expansions), which no
// label of kvc's own text takes the form of. System calls are left to the
// assembler, which knows the numbers' names; so are, on macOS, the macros
// that its layer writes in Mach-O's forms.
#include "link/a64x.h"

#include <charconv>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace kvc {

bool ax_label(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c == ' ' || c == '"' || c == '#' || c == '(' || c == ')' || c == '\\') return false;
  return true;
}

bool ax_int(std::string_view s, int64_t& v) {
  if (s.empty() || s.size() > 20) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size() || (s[i] == '0' && s.size() > i + 1)) return false;
  for (size_t j = i; j < s.size(); j++)
    if (s[j] < '0' || s[j] > '9') return false;
  // false outside the signed 64-bit range (such a line passes through).
  return std::from_chars(s.data(), s.data() + s.size(), v).ec == std::errc();
}

std::string_view ax_trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool ax_operands(std::string_view line, std::string_view* s, size_t max, size_t& n) {
  n = 0;
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return true;
  std::string_view rest = line.substr(sp + 1);
  for (;;) {
    size_t c = rest.find(',');
    if (n == max) return false;
    s[n++] = ax_trim(rest.substr(0, c));
    if (c == std::string_view::npos) break;
    rest.remove_prefix(c + 1);
  }
  if (n == 1 && s[0].empty()) n = 0;
  return true;
}

namespace {

// A register name: lower-case letters, digits, "_".
bool reg(std::string_view s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

constexpr int kMaxOps = 6;

// The operands of a line, as trimmed text and, for numbers, their values;
// id names the line's labels.
struct Ops {
  std::string_view s[kMaxOps];
  int64_t v[kMaxOps] = {};
  uint64_t id = 0;
};

// The 32-bit view of a register of the macro language: its name and "_w",
// as the macros write it (rdi_w, x6_w).
struct W {
  std::string_view r;
};

// A float register of the macro language, by its number, as the
// instructions name it: its letter (d or s) and the number (d1, s30).
struct F {
  std::string_view p, n;
};

// The line's local label k.
struct Label {
  uint64_t id;
  int k;
};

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
  void add(char c) { s += c; }
  void add(W w) {
    s += w.r;
    s += "_w";
  }
  void add(F f) {
    s += f.p;
    s += f.n;
  }
  void add(int64_t v) {
    char buf[24];
    s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void add(int v) { add(static_cast<int64_t>(v)); }
  void add(Label l) {
    s += "Lka";
    char buf[24];
    s.append(buf, std::to_chars(buf, buf + sizeof buf, l.id).ptr);
    s += '_';
    add(l.k);
  }
};

struct Form;
using Emit = bool (*)(Out&, const Ops&, const Form&);

// A macro: its operand kinds (r a register, k a number, L a label or
// symbol, x a float register's number, 0 to 31), what writes its
// instructions, and the instruction names, condition or size that the
// macro passes on to its helper. Linux's marks the macros that macOS's
// layer (kpl/os_macos_arm64.inc) defines otherwise: the address macros in
// Mach-O's syntax, the C symbols' leading "_", the sections.
struct Form {
  const char* sig;
  Emit emit;
  std::string_view x = "";
  std::string_view y = "";
  int f = 0;
  bool linux_only = false;
};

bool freg(std::string_view s, int64_t& v) { return ax_int(s, v) && v >= 0 && v <= 31; }

bool shift(int64_t k) { return k >= 0 && k <= 63; }

// a * m + c, false when it leaves the 64-bit range (such a line is left
// to the assembler).
bool lin(int64_t a, int64_t m, int64_t c, int64_t& r) {
  int64_t t = 0;
  return !__builtin_mul_overflow(a, m, &t) && !__builtin_add_overflow(t, c, &r);
}

// The offset of frame slot n: -8(n + 1).
bool slot(int64_t n, int64_t& r) { return lin(n, -8, -8, r); }

// __kpl_li: movz or movn when one instruction holds the value, otherwise
// all four 16-bit pieces.
void li(Out& o, std::string_view r, int64_t v) {
  if (v >= 0 && v <= 65535) {
    o.i("movz ", r, ", #", v);
  } else if (v >= -65536 && v <= -1) {
    o.i("movn ", r, ", #", -v - 1);
  } else {
    uint64_t u = static_cast<uint64_t>(v);
    o.i("movz ", r, ", #", static_cast<int64_t>(u & 0xffff));
    o.i("movk ", r, ", #", static_cast<int64_t>((u >> 16) & 0xffff), ", lsl #16");
    o.i("movk ", r, ", #", static_cast<int64_t>((u >> 32) & 0xffff), ", lsl #32");
    o.i("movk ", r, ", #", static_cast<int64_t>((u >> 48) & 0xffff), ", lsl #48");
  }
}

// __kpl_mem: "ins r, [b, #d]" scaled when d is a multiple of the size
// below 4096 sizes, the unscaled "uins" for -256..255, else through x16.
template <typename R>
void mem(Out& o, std::string_view ins, std::string_view uins, R r, std::string_view b, int64_t d,
         int64_t sz) {
  if (d % sz == 0 && d >= 0 && d < 4096 * sz) {
    o.i(ins, " ", r, ", [", b, ", #", d, "]");
  } else if (d >= -256 && d <= 255) {
    o.i(uins, " ", r, ", [", b, ", #", d, "]");
  } else {
    li(o, "x16", d);
    o.i(ins, " ", r, ", [", b, ", x16]");
  }
}

// A word load or store (str/stur, ldr/ldur).
template <typename R>
void word(Out& o, bool load, R r, std::string_view b, int64_t d) {
  mem(o, load ? "ldr" : "str", load ? "ldur" : "stur", r, b, d, 8);
}

// __kpl_addi: d = s + k for any k (ins "add", or "adds" for __kpl_addsi).
void addi(Out& o, std::string_view d, std::string_view s, int64_t k, bool flags = false) {
  if (k >= 0 && k <= 4095) {
    o.i(flags ? "adds " : "add ", d, ", ", s, ", #", k);
  } else if (k < 0 && k >= -4095) {
    o.i(flags ? "subs " : "sub ", d, ", ", s, ", #", -k);
  } else {
    li(o, "x16", k);
    o.i(flags ? "adds " : "add ", d, ", ", s, ", x16");
  }
}

// __kpl_cmpi: the flags of r against any k.
void cmpi(Out& o, std::string_view r, int64_t k) {
  if (k >= 0 && k <= 4095) {
    o.i("cmp ", r, ", #", k);
  } else if (k < 0 && k >= -4095) {
    o.i("cmn ", r, ", #", -k);
  } else {
    li(o, "x16", k);
    o.i("cmp ", r, ", x16");
  }
}

// __kpl_logi: a contiguous run of ones is encoded in the instruction,
// anything else goes through x16 (the test in 64-bit wrapping arithmetic,
// as the assembler does it).
void logi(Out& o, std::string_view op, std::string_view d, std::string_view a, int64_t k) {
  uint64_t u = static_cast<uint64_t>(k);
  if (u != 0 && u != ~uint64_t{0} && (((u & (0 - u)) + u) & u) == 0) {
    o.i(op, " ", d, ", ", a, ", #", k);
  } else {
    li(o, "x16", k);
    o.i(op, " ", d, ", ", a, ", x16");
  }
}

// __kpl_mulo: d = a * b, the flags "ne" when the product overflows.
void mulo(Out& o, std::string_view d, std::string_view a, std::string_view b) {
  o.i("mul x16, ", a, ", ", b);
  o.i("smulh x17, ", a, ", ", b);
  o.i("cmp x17, x16, asr #63");
  o.i("mov ", d, ", x16");
}

// __kpl_fout and __kpl_fouts: d30 (s30) to d, every NaN the canonical one.
void fout(Out& o, std::string_view d) {
  o.i("fcmp d30, d30");
  o.i("movz x16, #32760, lsl #48");
  o.i("fmov ", d, ", d30");
  o.i("csel ", d, ", x16, ", d, ", vs");
}
void fouts(Out& o, std::string_view d) {
  o.i("fcmp s30, s30");
  o.i("movz w16, #32704, lsl #16");
  o.i("fmov ", W{d}, ", s30");
  o.i("csel ", W{d}, ", w16, ", W{d}, ", vs");
}

// The store of _FSTCX: float register s to p + o, every NaN the canonical
// one, on a branch of its own; labels k and k + 1.
void fstcx(Out& o, const Ops& a, std::string_view s, std::string_view p, int64_t off, int k) {
  o.i("fcmp d", s, ", d", s);
  o.i("b.vc ", Label{a.id, k});
  o.i("movz x17, #32760, lsl #48");
  word(o, false, "x17", p, off);
  o.i("b ", Label{a.id, k + 1});
  o.label({a.id, k});
  mem(o, "str", "stur", F{"d", s}, p, off, 8);
  o.label({a.id, k + 1});
}

// __kpl_ldx and __kpl_stx: the exclusive load and store of w bytes,
// acquiring (o 1, 3, 4) or releasing (o 2, 3, 4).
void ldx(Out& o, int64_t w, int64_t ord, std::string_view r, std::string_view a) {
  const char* sfx = w == 1 ? "b" : w == 2 ? "h" : "";
  o.i(ord == 1 || ord >= 3 ? "ldaxr" : "ldxr", sfx, " ", r, ", [", a, "]");
}
template <typename R>
void stx(Out& o, int64_t w, int64_t ord, R r, std::string_view a) {
  const char* sfx = w == 1 ? "b" : w == 2 ? "h" : "";
  o.i(ord >= 2 ? "stlxr" : "stxr", sfx, " w14, ", r, ", [", a, "]");
}

// __kpl_push: rdi = ArrayRecord {len, cap, data, ...}, rsi = the value; f
// holds the element size (1 or 8) and the mode (0 plain, 1 L, 2 D) as
// 10 * mode + size.
bool push(Out& o, const Ops& a, const Form& f) {
  const int sz = f.f % 10, mode = f.f / 10;
  if (mode == 0) {
    o.i("ldr x15, [x0]");
  } else {
    o.i("mov x15, x2");
  }
  o.i("ldr x17, [x0, #8]");
  o.i("cmp x15, x17");
  o.i("b.hs ", Label{a.id, 1});
  o.i("ldr x17, [x0, #16]");
  if (sz == 8) {
    o.i("str x1, [x17, x15, lsl #3]");
  } else {
    o.i("strb w1, [x17, x15]");
  }
  o.i("add x15, x15, #1");
  if (mode != 2) o.i("str x15, [x0]");
  if (mode != 0) o.i("mov x0, x15");
  o.i("b ", Label{a.id, 2});
  o.label({a.id, 1});
  o.i("bl ", f.x);
  o.label({a.id, 2});
  return true;
}

// __kpl_pushr: the L and D forms with their operands in any registers (d
// the new length, a the record, v the value, n the length); f as for push.
// The full array's call takes a, v and n in x0..x2 through x15..x17.
bool pushr(Out& o, const Ops& a, const Form& f) {
  const int sz = f.f % 10, mode = f.f / 10;
  const std::string_view d = a.s[0], r = a.s[1], v = a.s[2], n = a.s[3];
  o.i("ldr x17, [", r, ", #8]");
  o.i("cmp ", n, ", x17");
  o.i("b.lo ", Label{a.id, 1});
  o.i("mov x15, ", n);
  o.i("mov x16, ", v);
  o.i("mov x17, ", r);
  o.i("mov x0, x17");
  o.i("mov x1, x16");
  o.i("mov x2, x15");
  o.i("bl ", f.x);
  if (d != "rdi") o.i("mov ", d, ", x0");
  o.i("b ", Label{a.id, 2});
  o.label({a.id, 1});
  o.i("ldr x17, [", r, ", #16]");
  if (sz == 8) {
    o.i("str ", v, ", [x17, ", n, ", lsl #3]");
  } else {
    o.i("strb ", W{v}, ", [x17, ", n, "]");
  }
  if (mode == 1) {
    o.i("add x15, ", n, ", #1");
    o.i("str x15, [", r, "]");
    o.i("mov ", d, ", x15");
  } else {
    o.i("add ", d, ", ", n, ", #1");
  }
  o.label({a.id, 2});
  return true;
}

// __kpl_push_slot with the element size of the record (f 0) or of 2^k
// bytes (f 1, k the operand).
bool push_slot(Out& o, const Ops& a, const Form& f) {
  const int64_t k = f.f ? a.v[0] : -1;
  if (k > 63) return false;
  o.i("ldr x15, [x0]");
  o.i("ldr x17, [x0, #8]");
  o.i("cmp x15, x17");
  o.i("b.hs ", Label{a.id, 1});
  o.i("add x17, x15, #1");
  o.i("str x17, [x0]");
  if (k < 0) {
    o.i("ldr x17, [x0, #24]");
    o.i("ldr x16, [x0, #16]");
    o.i("madd x0, x15, x17, x16");
  } else {
    o.i("ldr x16, [x0, #16]");
    o.i("add x0, x16, x15, lsl #", k);
  }
  o.i("b ", Label{a.id, 2});
  o.label({a.id, 1});
  o.i("bl rt_arr_push_slot");
  o.label({a.id, 2});
  return true;
}

// The size of a frame of n words: 8n rounded up to 16 bytes.
bool frame_size(int64_t n, int64_t& size) {
  if (!lin(n, 8, 15, size)) return false;
  size &= ~int64_t{15};
  return true;
}

// The frame's pages each reserved and touched in turn: frames up to this
// many pages are expanded here.
constexpr int64_t kMaxProbePages = 4096;

// The rows of the table, by macro. Each emitter reads its operands in the
// order of the form's signature.
bool e_enter(Out& o, const Ops& a, const Form&) {
  const int64_t n = a.v[0];
  int64_t size = 0;
  if (n > 0 && (!frame_size(n, size) || size / 4096 > kMaxProbePages)) return false;
  o.i("stp x29, x30, [sp, #-16]!");
  o.i("mov x29, sp");
  if (n <= 0) return true;
  if (size < 4096) {
    o.i("sub sp, sp, #", size);
    return true;
  }
  for (int64_t p = 0; p < size / 4096; p++) {
    o.i("sub sp, sp, #4096");
    o.i("str xzr, [sp]");
  }
  if ((size & 4095) > 0) o.i("sub sp, sp, #", size & 4095);
  return true;
}

bool e_li(Out& o, const Ops& a, const Form&) {
  li(o, a.s[0], a.v[1]);
  return true;
}

// "x a, b" (f 0), "x a, a, b" (f 1), "x a, b, c" (f 2) with the 32-bit
// views when y is "w".
bool e_op(Out& o, const Ops& a, const Form& f) {
  auto write = [&](auto r) {
    if (f.f == 0) o.i(f.x, " ", r(0), ", ", r(1));
    if (f.f == 1) o.i(f.x, " ", r(0), ", ", r(0), ", ", r(1));
    if (f.f == 2) o.i(f.x, " ", r(0), ", ", r(1), ", ", r(2));
  };
  if (f.y == "w") {
    write([&](int k) { return W{a.s[k]}; });
  } else {
    write([&](int k) { return a.s[k]; });
  }
  return true;
}

// A slot (f 0), stack argument (f 1) load or store (x: ldr or str).
bool e_frame(Out& o, const Ops& a, const Form& f) {
  int64_t d = 0;
  if (!(f.f == 0 ? slot(a.v[1], d) : lin(a.v[1], 16, 16, d))) return false;
  word(o, f.x == "ldr", a.s[0], "x29", d);
  return true;
}

bool e_pair_slot(Out& o, const Ops& a, const Form& f) {
  const bool load = f.x == "ldr";
  int64_t top = 0, d0 = 0, d1 = 0;
  if (!lin(a.v[2], 8, 16, top) || !slot(a.v[2], d0) || !lin(a.v[2], -8, -16, d1)) return false;
  if (top <= 512) {
    o.i(load ? "ldp " : "stp ", a.s[1], ", ", a.s[0], ", [x29, #", d1, "]");
  } else {
    word(o, load, a.s[0], "x29", d0);
    word(o, load, a.s[1], "x29", d1);
  }
  return true;
}

bool e_leal(Out& o, const Ops& a, const Form&) {
  int64_t d = 0;
  if (!slot(a.v[1], d)) return false;
  addi(o, a.s[0], "x29", d);
  return true;
}

bool e_drop(Out& o, const Ops& a, const Form&) {
  int64_t d = 0;
  if (!lin(a.v[0], 16, 0, d)) return false;
  addi(o, "sp", "sp", d);
  return true;
}

// r, p, o: ins/uins of size f (y "w": the register's 32-bit view).
bool e_mem(Out& o, const Ops& a, const Form& f) {
  std::string_view uins = f.y.substr(f.y.find(' ') + 1);
  std::string_view ins = f.y.substr(0, f.y.find(' '));
  if (f.x == "w") {
    mem(o, ins, uins, W{a.s[0]}, a.s[1], a.v[2], f.f);
  } else {
    mem(o, ins, uins, a.s[0], a.s[1], a.v[2], f.f);
  }
  return true;
}

bool e_sti(Out& o, const Ops& a, const Form&) {
  if (a.v[0] == 0) {
    word(o, false, "xzr", a.s[1], a.v[2]);
  } else {
    li(o, "x17", a.v[0]);
    word(o, false, "x17", a.s[1], a.v[2]);
  }
  return true;
}

// r, p, i: "x r, [p, i, lsl #3]" (f 8) or "x r_w, [p, i]" (f 1).
bool e_index(Out& o, const Ops& a, const Form& f) {
  if (f.f == 8) {
    o.i(f.x, " ", a.s[0], ", [", a.s[1], ", ", a.s[2], ", lsl #3]");
  } else {
    o.i(f.x, " ", W{a.s[0]}, ", [", a.s[1], ", ", a.s[2], "]");
  }
  return true;
}

bool e_stxi(Out& o, const Ops& a, const Form& f) {
  if (f.f == 8) {
    if (a.v[0] == 0) {
      o.i("str xzr, [", a.s[1], ", ", a.s[2], ", lsl #3]");
    } else {
      li(o, "x16", a.v[0]);
      o.i("str x16, [", a.s[1], ", ", a.s[2], ", lsl #3]");
    }
  } else if ((a.v[0] & 255) == 0) {
    o.i("strb wzr, [", a.s[1], ", ", a.s[2], "]");
  } else {
    li(o, "x16", a.v[0] & 255);
    o.i("strb w16, [", a.s[1], ", ", a.s[2], "]");
  }
  return true;
}

bool e_pair(Out& o, const Ops& a, const Form& f) {
  const int64_t off = a.v[3];
  if (off % 8 == 0 && off >= -512 && off <= 504) {
    o.i(f.x, "p ", a.s[0], ", ", a.s[1], ", [", a.s[2], ", #", off, "]");
  } else {
    addi(o, "x16", a.s[2], off);
    o.i(f.x, "r ", a.s[0], ", [x16]");
    o.i(f.x, "r ", a.s[1], ", [x16, #8]");
  }
  return true;
}

// r, symbol: through x16, "ldr", "str" or "add".
bool e_global(Out& o, const Ops& a, const Form& f) {
  o.i("adrp x16, ", a.s[1]);
  if (f.x == "add") {
    o.i("add ", a.s[0], ", x16, :lo12:", a.s[1]);
  } else {
    o.i(f.x, " ", a.s[0], ", [x16, :lo12:", a.s[1], "]");
  }
  return true;
}

// r: "x r, r_w" (f 0), "and r, r, #y" (f 1), "mov r_w, r_w" (f 2).
bool e_ext(Out& o, const Ops& a, const Form& f) {
  if (f.f == 0) o.i(f.x, " ", a.s[0], ", ", W{a.s[0]});
  if (f.f == 1) o.i("and ", a.s[0], ", ", a.s[0], ", #", f.x);
  if (f.f == 2) o.i("mov ", W{a.s[0]}, ", ", W{a.s[0]});
  return true;
}

bool e_rem(Out& o, const Ops& a, const Form& f) {
  o.i(f.x, " x16, ", a.s[0], ", ", a.s[1]);
  o.i("msub ", a.s[0], ", x16, ", a.s[1], ", ", a.s[0]);
  return true;
}

bool e_rorw(Out& o, const Ops& a, const Form&) {
  o.i("ror ", W{a.s[0]}, ", ", W{a.s[0]}, ", ", W{a.s[1]});
  return true;
}

// d, a, p, o: d = a op the word at p + o, through x17.
bool e_opm(Out& o, const Ops& a, const Form& f) {
  word(o, true, "x17", a.s[2], a.v[3]);
  o.i(f.x, " ", a.s[0], ", ", a.s[1], ", x17");
  return true;
}

// d, a, k (f 1: d, k with a = d); y "-" negates k.
bool e_addi(Out& o, const Ops& a, const Form& f) {
  const int in_place = f.f;
  int64_t k = a.v[2 - in_place];
  // -(k) as the assembler works it out, in 64-bit wrapping arithmetic: the
  // least value is its own negation.
  if (f.y == "-") k = static_cast<int64_t>(0 - static_cast<uint64_t>(k));
  addi(o, a.s[0], a.s[1 - in_place], k);
  return true;
}

bool e_logi(Out& o, const Ops& a, const Form& f) {
  const int in_place = f.f;
  logi(o, f.x, a.s[0], a.s[1 - in_place], a.v[2 - in_place]);
  return true;
}

bool e_zx(Out& o, const Ops& a, const Form& f) {
  o.i("and ", a.s[0], ", ", a.s[1], ", #", f.x);
  return true;
}

bool e_muli(Out& o, const Ops& a, const Form& f) {
  const int in_place = f.f;
  li(o, "x16", a.v[2 - in_place]);
  o.i("mul ", a.s[0], ", ", a.s[1 - in_place], ", x16");
  return true;
}

bool e_addwi(Out& o, const Ops& a, const Form&) {
  li(o, "x16", a.v[2]);
  o.i("add ", W{a.s[0]}, ", ", W{a.s[1]}, ", w16");
  return true;
}

// Shifts by a constant: d, a, k (f 1: d, k with a = d; f 2: then the
// upper half cleared).
bool e_shifti(Out& o, const Ops& a, const Form& f) {
  const int in_place = f.f == 1;
  const int64_t k = a.v[2 - in_place];
  if (!shift(k)) return false;
  o.i(f.x, " ", a.s[0], ", ", a.s[1 - in_place], ", #", k);
  if (f.f == 2) o.i("mov ", W{a.s[0]}, ", ", W{a.s[0]});
  return true;
}

bool e_rorwi(Out& o, const Ops& a, const Form& f) {
  const int in_place = f.f;
  o.i("ror ", W{a.s[0]}, ", ", W{a.s[1 - in_place]}, ", #", a.v[2 - in_place] & 31);
  return true;
}

bool e_addshl(Out& o, const Ops& a, const Form& f) {
  // _ADDSHL d, a, n: d = a + (a << n); _ADDSLL d, a, b, k: d = a + (b << k).
  const bool two = f.f == 2;
  const int64_t k = a.v[two ? 3 : 2];
  if (!shift(k)) return false;
  o.i("add ", a.s[0], ", ", a.s[1], ", ", a.s[two ? 2 : 1], ", lsl #", k);
  return true;
}

bool e_unary(Out& o, const Ops& a, const Form& f) {
  o.i(f.x, " ", a.s[0], ", ", a.s[0]);
  return true;
}

bool e_setnz(Out& o, const Ops& a, const Form&) {
  o.i("cmp ", a.s[0], ", #0");
  o.i("cset ", a.s[0], ", ne");
  return true;
}

bool e_ctz(Out& o, const Ops& a, const Form&) {
  o.i("rbit ", a.s[0], ", ", a.s[1]);
  o.i("clz ", a.s[0], ", ", a.s[0]);
  return true;
}

// r, L: "x r, L".
bool e_rl(Out& o, const Ops& a, const Form& f) {
  o.i(f.x, " ", a.s[0], ", ", a.s[1]);
  return true;
}

// L or r: "x L".
bool e_one(Out& o, const Ops& a, const Form& f) {
  o.i(f.x, " ", a.s[0]);
  return true;
}

// The byte at p + o (f 0) or p + i (f 1) zero or not: x "cbz" or "cbnz".
bool e_bzb(Out& o, const Ops& a, const Form& f) {
  if (f.f == 0) {
    mem(o, "ldrb", "ldurb", "w17", a.s[0], a.v[1], 1);
  } else {
    o.i("ldrb w17, [", a.s[0], ", ", a.s[1], "]");
  }
  o.i(f.x, " w17, ", a.s[2]);
  return true;
}

bool e_cmovz(Out& o, const Ops& a, const Form& f) {
  o.i("cmp ", a.s[1], ", #0");
  o.i("csel ", a.s[0], ", ", a.s[2], ", ", a.s[0], ", ", f.y);
  return true;
}

bool e_maskidx(Out& o, const Ops& a, const Form& f) {
  o.i("cmp ", a.s[1], ", ", a.s[2]);
  o.i("csel ", a.s[0], ", ", a.s[1], ", xzr, lo");
  if (f.f) o.i("hint #20");
  return true;
}

// The compare of a condition's macros: registers, or a register and a
// number (f 1), at operands k and k + 1.
void compare(Out& o, const Ops& a, const Form& f, int k) {
  if (f.f) {
    cmpi(o, a.s[k], a.v[k + 1]);
  } else {
    o.i("cmp ", a.s[k], ", ", a.s[k + 1]);
  }
}

bool e_set(Out& o, const Ops& a, const Form& f) {
  compare(o, a, f, 0);
  o.i("cset ", a.s[0], ", ", f.y);
  return true;
}

bool e_branch(Out& o, const Ops& a, const Form& f) {
  compare(o, a, f, 0);
  o.i("b.", f.y, " ", a.s[2]);
  return true;
}

bool e_cmov(Out& o, const Ops& a, const Form& f) {
  compare(o, a, f, 1);
  o.i("csel ", a.s[0], ", ", a.s[3], ", ", a.s[0], ", ", f.y);
  return true;
}

bool e_csinc(Out& o, const Ops& a, const Form& f) {
  compare(o, a, f, 1);
  o.i("csinc ", a.s[0], ", ", a.s[3], ", ", a.s[4], ", ", f.y);
  return true;
}

// Checked arithmetic: a op= b (f 0) or d = a op b (f 1), then "b.y L".
bool e_checked(Out& o, const Ops& a, const Form& f) {
  if (f.f == 0) {
    o.i(f.x, " ", a.s[0], ", ", a.s[0], ", ", a.s[1]);
    o.i("b.", f.y, " ", a.s[2]);
  } else {
    o.i(f.x, " ", a.s[0], ", ", a.s[1], ", ", a.s[2]);
    o.i("b.", f.y, " ", a.s[3]);
  }
  return true;
}

bool e_checked_mem(Out& o, const Ops& a, const Form& f) {
  word(o, true, "x17", a.s[2], a.v[3]);
  o.i(f.x, " ", a.s[0], ", ", a.s[1], ", x17");
  o.i("b.vs ", a.s[4]);
  return true;
}

// _MULO a, b, L (f 0), _MULO3 d, a, b, L (f 1), _MULO3M d, a, p, o, L (f 2).
bool e_mulo(Out& o, const Ops& a, const Form& f) {
  if (f.f == 0) {
    mulo(o, a.s[0], a.s[0], a.s[1]);
    o.i("b.ne ", a.s[2]);
  } else if (f.f == 1) {
    mulo(o, a.s[0], a.s[1], a.s[2]);
    o.i("b.ne ", a.s[3]);
  } else {
    word(o, true, "x17", a.s[2], a.v[3]);
    mulo(o, a.s[0], a.s[1], "x17");
    o.i("b.ne ", a.s[4]);
  }
  return true;
}

bool e_muluo(Out& o, const Ops& a, const Form&) {
  o.i("umulh x17, ", a.s[0], ", ", a.s[1]);
  o.i("mul ", a.s[0], ", ", a.s[0], ", ", a.s[1]);
  o.i("cbnz x17, ", a.s[2]);
  return true;
}

bool e_addoi(Out& o, const Ops& a, const Form& f) {
  const int64_t k = a.v[1];
  if (f.f == 0) {
    addi(o, a.s[0], a.s[0], k, true);
  } else if (k >= -4095 && k <= 4095) {
    addi(o, a.s[0], a.s[0], -k, true);
  } else {
    li(o, "x16", k);
    o.i("subs ", a.s[0], ", ", a.s[0], ", x16");
  }
  o.i("b.vs ", a.s[2]);
  return true;
}

bool e_nego(Out& o, const Ops& a, const Form&) {
  o.i("negs ", a.s[0], ", ", a.s[0]);
  o.i("b.vs ", a.s[1]);
  return true;
}

// Range tests: cmp a, a_w, x; then b.ne L (f 0) or cset a, ne (f 1).
bool e_fit(Out& o, const Ops& a, const Form& f) {
  o.i("cmp ", a.s[0], ", ", W{a.s[0]}, ", ", f.x);
  if (f.f == 0) {
    o.i("b.ne ", a.s[1]);
  } else {
    o.i("cset ", a.s[0], ", ne");
  }
  return true;
}

bool e_zero(Out& o, const Ops& a, const Form&) {
  o.i("movz ", a.s[0], ", #0");
  return true;
}

// _OVF*: x a, b; cset a, y.
bool e_ovf(Out& o, const Ops& a, const Form& f) {
  o.i(f.x, " ", a.s[0], ", ", a.s[1]);
  o.i("cset ", a.s[0], ", ", f.y);
  return true;
}

bool e_ovfmul(Out& o, const Ops& a, const Form& f) {
  if (f.f == 0) {
    mulo(o, "x16", a.s[0], a.s[1]);
  } else {
    o.i("umulh x16, ", a.s[0], ", ", a.s[1]);
    o.i("cmp x16, #0");
  }
  o.i("cset ", a.s[0], ", ne");
  return true;
}

bool e_ovfdiv(Out& o, const Ops& a, const Form&) {
  o.i("movz x16, #32768, lsl #48");
  o.i("cmn ", a.s[1], ", #1");
  o.i("ccmp ", a.s[0], ", x16, #0, eq");
  o.i("cset ", a.s[0], ", eq");
  return true;
}

// Float operations on bit patterns in general registers: d = d op s
// through d30 and d31 (s30 and s31 when y is "s"); f 0 canonical NaN,
// f 1 the hardware's.
bool e_fop(Out& o, const Ops& a, const Form& f) {
  const std::string_view d = a.s[0], s = a.s[1];
  if (f.y == "s") {
    o.i("fmov s30, ", W{d});
    o.i("fmov s31, ", W{s});
    o.i(f.x, " s30, s30, s31");
    if (f.f == 0) {
      fouts(o, d);
    } else {
      o.i("fmov ", W{d}, ", s30");
    }
  } else {
    o.i("fmov d30, ", d);
    o.i("fmov d31, ", s);
    o.i(f.x, " d30, d30, d31");
    if (f.f == 0) {
      fout(o, d);
    } else {
      o.i("fmov ", d, ", d30");
    }
  }
  return true;
}

// d = op(s) through v30: x the operation ("fcvt s30, d30" and the like),
// y the width of s ("d" or "s") and of the result after it ("d" or "s");
// f 0 canonical NaN, f 1 the hardware's.
bool e_funary(Out& o, const Ops& a, const Form& f) {
  const std::string_view d = a.s[0], s = a.s[1];
  if (f.y[0] == 's') {
    o.i("fmov s30, ", W{s});
  } else {
    o.i("fmov d30, ", s);
  }
  o.i(f.x);
  const bool to_s = f.y[1] == 's';
  if (f.f == 0) {
    if (to_s) {
      fouts(o, d);
    } else {
      fout(o, d);
    }
  } else if (to_s) {
    o.i("fmov ", W{d}, ", s30");
  } else {
    o.i("fmov ", d, ", d30");
  }
  return true;
}

bool e_fset(Out& o, const Ops& a, const Form& f) {
  const std::string_view d = a.s[0], s = a.s[1];
  if (f.x == "s") {
    o.i("fmov s30, ", W{d});
    o.i("fmov s31, ", W{s});
    o.i("fcmp s30, s31");
  } else {
    o.i("fmov d30, ", d);
    o.i("fmov d31, ", s);
    o.i("fcmp d30, d31");
  }
  o.i("cset ", d, ", ", f.y);
  return true;
}

// Integer to float: x the conversion (scvtf, ucvtf), y the width.
bool e_i2f(Out& o, const Ops& a, const Form& f) {
  if (f.y == "s") {
    o.i(f.x, " s30, ", a.s[1]);
    o.i("fmov ", W{a.s[0]}, ", s30");
  } else {
    o.i(f.x, " d30, ", a.s[1]);
    o.i("fmov ", a.s[0], ", d30");
  }
  return true;
}

bool e_f2i(Out& o, const Ops& a, const Form& f) {
  if (f.y == "s") {
    o.i("fmov s30, ", W{a.s[1]});
    o.i("fcvtzs ", a.s[0], ", s30");
  } else {
    o.i("fmov d30, ", a.s[1]);
    o.i("fcvtzs ", a.s[0], ", d30");
  }
  return true;
}

// A line of text with "%k" standing for operand k (0 to 5; a "%" before
// anything but a digit is the text's own, as in "%progbits"): the
// instructions of the float-register macros and of the macros without
// operands, one per ";".
bool e_text(Out& o, const Ops& a, const Form& f) {
  std::string_view s = f.x;
  while (!s.empty()) {
    size_t c = s.find(';');
    std::string_view ins = s.substr(0, c);
    o.s += '\t';
    for (size_t i = 0; i < ins.size(); i++) {
      if (ins[i] == '%' && i + 1 < ins.size() && ins[i + 1] >= '0' && ins[i + 1] <= '9') {
        o.s += a.s[ins[++i] - '0'];
      } else {
        o.s += ins[i];
      }
    }
    o.s += '\n';
    if (c == std::string_view::npos) break;
    s.remove_prefix(c + 1);
  }
  return true;
}

// Float register x to or from p + o (y: "ldr ldur" or "str stur"; x the
// register's letter, d or s; f the size).
bool e_fmem(Out& o, const Ops& a, const Form& f) {
  std::string_view uins = f.y.substr(f.y.find(' ') + 1);
  std::string_view ins = f.y.substr(0, f.y.find(' '));
  mem(o, ins, uins, F{f.x, a.s[0]}, a.s[1], a.v[2], f.f);
  return true;
}

bool e_fslot(Out& o, const Ops& a, const Form& f) {
  int64_t d = 0;
  if (!slot(a.v[1], d)) return false;
  word(o, f.x == "ldr", F{"d", a.s[0]}, "x29", d);
  return true;
}

bool e_fopm(Out& o, const Ops& a, const Form& f) {
  const char* t = a.v[0] == 30 ? "d31" : "d30";
  word(o, true, t, a.s[1], a.v[2]);
  o.i(f.x, " d", a.s[0], ", d", a.s[0], ", ", t);
  return true;
}

bool e_fstcx(Out& o, const Ops& a, const Form&) {
  fstcx(o, a, a.s[0], a.s[1], a.v[2], 1);
  return true;
}

bool e_fstcx2(Out& o, const Ops& a, const Form&) {
  o.i("fcmp d", a.s[0], ", d", a.s[3]);
  o.i("b.vc ", Label{a.id, 1});
  fstcx(o, a, a.s[0], a.s[1], a.v[2], 3);
  fstcx(o, a, a.s[3], a.s[4], a.v[5], 5);
  o.i("b ", Label{a.id, 2});
  o.label({a.id, 1});
  mem(o, "str", "stur", F{"d", a.s[0]}, a.s[1], a.v[2], 8);
  mem(o, "str", "stur", F{"d", a.s[3]}, a.s[4], a.v[5], 8);
  o.label({a.id, 2});
  return true;
}

bool e_fstcxs(Out& o, const Ops& a, const Form&) {
  o.i("fcmp s", a.s[0], ", s", a.s[0]);
  o.i("fmov w17, s", a.s[0]);
  o.i("b.vc ", Label{a.id, 1});
  o.i("movz w17, #32704, lsl #16");
  o.label({a.id, 1});
  word(o, false, "x17", a.s[1], a.v[2]);
  return true;
}

// Atomics: w the width (1, 2, 4, 8), o the order (0 to 4).
bool width(int64_t w) { return w == 1 || w == 2 || w == 4 || w == 8; }

bool e_aload(Out& o, const Ops& a, const Form& f) {
  const int64_t w = a.v[2], ord = a.v[3];
  if (!width(w)) return false;
  const bool load = f.f == 0;
  // The plain form for a relaxed (load) or not releasing (store) order.
  const bool plain = load ? ord == 0 : ord < 2;
  const char* base = load ? (plain ? "ldr" : "ldar") : (plain ? "str" : "stlr");
  const char* sfx = w == 1 ? "b" : w == 2 ? "h" : "";
  if (w == 8) {
    o.i(base, " ", a.s[0], ", [", a.s[1], "]");
  } else {
    o.i(base, sfx, " ", W{a.s[0]}, ", [", a.s[1], "]");
  }
  return true;
}

bool e_rmw(Out& o, const Ops& a, const Form& f) {
  const int64_t w = a.v[3], ord = a.v[4];
  if (!width(w)) return false;
  const bool xchg = f.x == "xchg";
  const std::string_view d = a.s[0], p = a.s[1], v = a.s[2];
  o.label({a.id, 1});
  if (w == 8) {
    ldx(o, w, ord, "x16", p);
    if (xchg) {
      stx(o, w, ord, v, p);
    } else {
      o.i(f.x, " x17, x16, ", v);
      stx(o, w, ord, "x17", p);
    }
  } else {
    ldx(o, w, ord, "w16", p);
    if (xchg) {
      stx(o, w, ord, W{v}, p);
    } else {
      o.i(f.x, " w17, w16, ", W{v});
      stx(o, w, ord, "w17", p);
    }
  }
  o.i("cbnz w14, ", Label{a.id, 1});
  o.i("mov ", d, ", x16");
  return true;
}

bool e_acas(Out& o, const Ops& a, const Form&) {
  const int64_t w = a.v[4], ord = a.v[5];
  if (!width(w)) return false;
  const std::string_view d = a.s[0], p = a.s[1], e = a.s[2], n = a.s[3];
  o.label({a.id, 1});
  if (w == 8) {
    ldx(o, w, ord, "x16", p);
    o.i("cmp x16, ", e);
  } else {
    ldx(o, w, ord, "w16", p);
    if (w == 1) {
      o.i("cmp w16, ", W{e}, ", uxtb");
    } else if (w == 2) {
      o.i("cmp w16, ", W{e}, ", uxth");
    } else {
      o.i("cmp w16, ", W{e});
    }
  }
  o.i("b.ne ", Label{a.id, 2});
  if (w == 8) {
    stx(o, w, ord, n, p);
  } else {
    stx(o, w, ord, W{n}, p);
  }
  o.i("cbnz w14, ", Label{a.id, 1});
  o.i("b ", Label{a.id, 3});
  o.label({a.id, 2});
  o.i("clrex");
  o.label({a.id, 3});
  o.i("mov ", d, ", x16");
  return true;
}

bool e_fence(Out& o, const Ops& a, const Form&) {
  if (a.v[0] == 1) {
    o.i("dmb ishld");
  } else if (a.v[0] >= 2) {
    o.i("dmb ish");
  }
  return true;
}

bool e_cexport(Out& o, const Ops& a, const Form&) {
  o.i(".globl ", a.s[0]);
  o.i(".type ", a.s[0], ", %function");
  o.s += a.s[0];
  o.s += ":\n";
  return true;
}

bool e_debugsection(Out& o, const Ops& a, const Form&) {
  o.i(".section .debug_", a.s[0], ", \"\", %progbits");
  return true;
}

// The table, built once. `names` holds the rows' names and the texts made
// from a condition, which the rows view.
struct Table {
  std::unordered_map<std::string_view, Form> rows;
  std::deque<std::string> names;

  void add(std::string_view name, Form f) {
    names.emplace_back(name);
    rows.emplace(names.back(), f);
  }

  Table() {
    // Moves and frame.
    add("_LI", {"rk", e_li});
    add("_MOV", {"rr", e_op, "mov"});
    add("_ENTER", {"k", e_enter});
    add("_LEAVE", {"", e_text, "mov sp, x29;ldp x29, x30, [sp], #16;ret"});
    add("_RET", {"", e_text, "ret"});
    add("_LDL", {"rk", e_frame, "ldr"});
    add("_STL", {"rk", e_frame, "str"});
    add("_LDLS", {"rkk", e_frame, "ldr"});
    add("_STLS", {"rkk", e_frame, "str"});
    add("_LDL2", {"rrk", e_pair_slot, "ldr"});
    add("_STL2", {"rrk", e_pair_slot, "str"});
    add("_LEAL", {"rk", e_leal});
    add("_LDARG", {"rk", e_frame, "ldr", "", 1});
    add("_PUSH", {"r", e_text, "str %0, [sp, #-16]!"});
    add("_POP", {"r", e_text, "ldr %0, [sp], #16"});
    add("_DROP", {"k", e_drop});
    // Memory.
    add("_LD", {"rrk", e_mem, "", "ldr ldur", 8});
    add("_LDW", {"rrk", e_mem, "w", "ldr ldur", 4});
    add("_LDH", {"rrk", e_mem, "w", "ldrh ldurh", 2});
    add("_LDB", {"rrk", e_mem, "w", "ldrb ldurb", 1});
    add("_ST", {"rrk", e_mem, "", "str stur", 8});
    add("_STW", {"rrk", e_mem, "w", "str stur", 4});
    add("_STH", {"rrk", e_mem, "w", "strh sturh", 2});
    add("_STB", {"rrk", e_mem, "w", "strb sturb", 1});
    add("_STI", {"krk", e_sti});
    add("_LDX", {"rrr", e_index, "ldr", "", 8});
    add("_LDBX", {"rrr", e_index, "ldrb", "", 1});
    add("_STX", {"rrr", e_index, "str", "", 8});
    add("_STBX", {"rrr", e_index, "strb", "", 1});
    add("_STXI", {"krr", e_stxi, "", "", 8});
    add("_STBXI", {"krr", e_stxi, "", "", 1});
    add("_LDP", {"rrrk", e_pair, "ld"});
    add("_STP", {"rrrk", e_pair, "st"});
    add("_LDG", {"rL", e_global, "ldr"});
    add("_STG", {"rL", e_global, "str"});
    add("_LA", {"rL", e_global, "add"});
    add("_SEXTB", {"r", e_ext, "sxtb"});
    add("_SEXTH", {"r", e_ext, "sxth"});
    add("_SEXTW", {"r", e_ext, "sxtw"});
    add("_ZEXTB", {"r", e_ext, "255", "", 1});
    add("_ZEXTH", {"r", e_ext, "65535", "", 1});
    add("_ZEXTW", {"r", e_ext, "", "", 2});
    // Integer arithmetic.
    static constexpr std::string_view two[][2] = {
        {"_ADD", "add"},    {"_SUB", "sub"},     {"_MUL", "mul"},   {"_AND", "and"},
        {"_OR", "orr"},     {"_XOR", "eor"},     {"_DIV", "sdiv"},  {"_DIVU", "udiv"},
        {"_SHL", "lsl"},    {"_SAR", "asr"},     {"_SHR", "lsr"},   {"_MULHS", "smulh"},
        {"_MULHU", "umulh"}, {"_DIVD", "sdiv"},  {"_DIVUD", "udiv"}};
    for (const auto& r : two) add(r[0], {"rr", e_op, r[1], "", 1});
    static constexpr std::string_view three[][2] = {
        {"_ADD3", "add"},     {"_SUB3", "sub"},     {"_MUL3", "mul"}, {"_AND3", "and"},
        {"_OR3", "orr"},      {"_XOR3", "eor"},     {"_MULHS3", "smulh"},
        {"_MULHU3", "umulh"}, {"_BIC3", "bic"}};
    for (const auto& r : three) add(r[0], {"rrr", e_op, r[1], "", 2});
    add("_ADDW3", {"rrr", e_op, "add", "w", 2});
    add("_SUBW3", {"rrr", e_op, "sub", "w", 2});
    add("_MULW3", {"rrr", e_op, "mul", "w", 2});
    add("_REM", {"rr", e_rem, "sdiv"});
    add("_REMU", {"rr", e_rem, "udiv"});
    add("_REMD", {"rr", e_rem, "sdiv"});
    add("_REMUD", {"rr", e_rem, "udiv"});
    add("_RORW", {"rr", e_rorw});
    static constexpr std::string_view mem3[][2] = {{"_ADD3M", "add"}, {"_SUB3M", "sub"},
                                                   {"_AND3M", "and"}, {"_OR3M", "orr"},
                                                   {"_XOR3M", "eor"}, {"_MUL3M", "mul"}};
    for (const auto& r : mem3) add(r[0], {"rrrk", e_opm, r[1]});
    add("_ADDI3", {"rrk", e_addi});
    add("_SUBI3", {"rrk", e_addi, "", "-"});
    add("_ADDI", {"rk", e_addi, "", "", 1});
    add("_SUBI", {"rk", e_addi, "", "-", 1});
    add("_ANDI3", {"rrk", e_logi, "and"});
    add("_ORI3", {"rrk", e_logi, "orr"});
    add("_XORI3", {"rrk", e_logi, "eor"});
    add("_ANDI", {"rk", e_logi, "and", "", 1});
    add("_ORI", {"rk", e_logi, "orr", "", 1});
    add("_XORI", {"rk", e_logi, "eor", "", 1});
    add("_ZXB3", {"rr", e_zx, "255"});
    add("_ZXH3", {"rr", e_zx, "65535"});
    add("_MULI3", {"rrk", e_muli});
    add("_MULI", {"rk", e_muli, "", "", 1});
    add("_ADDWI3", {"rrk", e_addwi});
    add("_SHLI3", {"rrk", e_shifti, "lsl"});
    add("_SARI3", {"rrk", e_shifti, "asr"});
    add("_SHRI3", {"rrk", e_shifti, "lsr"});
    add("_SHLWI3", {"rrk", e_shifti, "lsl", "", 2});
    add("_SHLI", {"rk", e_shifti, "lsl", "", 1});
    add("_SARI", {"rk", e_shifti, "asr", "", 1});
    add("_SHRI", {"rk", e_shifti, "lsr", "", 1});
    add("_RORWI3", {"rrk", e_rorwi});
    add("_RORWI", {"rk", e_rorwi, "", "", 1});
    add("_ADDSHL", {"rrk", e_addshl});
    add("_ADDSLL", {"rrrk", e_addshl, "", "", 2});
    add("_NEG", {"r", e_unary, "neg"});
    add("_NOT", {"r", e_unary, "mvn"});
    add("_SETNZ", {"r", e_setnz});
    add("_CTZ", {"rr", e_ctz});
    add("_CLZ", {"rr", e_op, "clz"});
    // Compare, branch, select.
    add("_BZ", {"rL", e_rl, "cbz"});
    add("_BNZ", {"rL", e_rl, "cbnz"});
    add("_BZB", {"rkL", e_bzb, "cbz"});
    add("_BNZB", {"rkL", e_bzb, "cbnz"});
    add("_BZBX", {"rrL", e_bzb, "cbz", "", 1});
    add("_BNZBX", {"rrL", e_bzb, "cbnz", "", 1});
    add("_JMP", {"L", e_one, "b"});
    add("_CALL", {"L", e_one, "bl"});
    add("_CALLR", {"r", e_one, "blr"});
    add("_CMOVZ", {"rrr", e_cmovz, "", "eq"});
    add("_CMOVNZ", {"rrr", e_cmovz, "", "ne"});
    add("_MASKIDX", {"rrr", e_maskidx});
    add("_MASKIDXS", {"rrr", e_maskidx, "", "", 1});
    static constexpr std::string_view conds[][2] = {
        {"EQ", "eq"}, {"NE", "ne"},  {"LT", "lt"},  {"GE", "ge"},  {"LE", "le"},
        {"GT", "gt"}, {"LTU", "lo"}, {"GEU", "hs"}, {"LEU", "ls"}, {"GTU", "hi"}};
    for (const auto& c : conds) {
      const std::string cc(c[0]);
      add("_SET" + cc, {"rr", e_set, "", c[1]});
      add("_SET" + cc + "I", {"rk", e_set, "", c[1], 1});
      add("_B" + cc, {"rrL", e_branch, "", c[1]});
      add("_B" + cc + "I", {"rkL", e_branch, "", c[1], 1});
      add("_CMOV" + cc, {"rrrr", e_cmov, "", c[1]});
      add("_CMOV" + cc + "I", {"rrkr", e_cmov, "", c[1], 1});
      add("_CSINC" + cc, {"rrrrr", e_csinc, "", c[1]});
      add("_CSINC" + cc + "I", {"rrkrr", e_csinc, "", c[1], 1});
    }
    // Checked arithmetic.
    add("_ADDO", {"rrL", e_checked, "adds", "vs"});
    add("_SUBO", {"rrL", e_checked, "subs", "vs"});
    add("_ADDUO", {"rrL", e_checked, "adds", "cs"});
    add("_SUBUO", {"rrL", e_checked, "subs", "lo"});
    add("_ADDO3", {"rrrL", e_checked, "adds", "vs", 1});
    add("_SUBO3", {"rrrL", e_checked, "subs", "vs", 1});
    add("_ADDO3M", {"rrrkL", e_checked_mem, "adds"});
    add("_SUBO3M", {"rrrkL", e_checked_mem, "subs"});
    add("_MULO", {"rrL", e_mulo});
    add("_MULO3", {"rrrL", e_mulo, "", "", 1});
    add("_MULO3M", {"rrrkL", e_mulo, "", "", 2});
    add("_MULUO", {"rrL", e_muluo});
    add("_ADDOI", {"rkL", e_addoi});
    add("_SUBOI", {"rkL", e_addoi, "", "", 1});
    add("_NEGO", {"rL", e_nego});
    static constexpr std::string_view fits[][2] = {{"8S", "sxtb"},  {"16S", "sxth"},
                                                   {"32S", "sxtw"}, {"8U", "uxtb"},
                                                   {"16U", "uxth"}, {"32U", "uxtw"}};
    for (const auto& r : fits) {
      add("_BNFIT" + std::string(r[0]), {"rL", e_fit, r[1]});
      add("_NFIT" + std::string(r[0]), {"r", e_fit, r[1], "", 1});
    }
    add("_NFIT64S", {"r", e_zero});
    add("_NFIT64U", {"r", e_zero});
    add("_OVFADD", {"rr", e_ovf, "cmn", "vs"});
    add("_OVFSUB", {"rr", e_ovf, "cmp", "vs"});
    add("_OVFADDU", {"rr", e_ovf, "cmn", "cs"});
    add("_OVFSUBU", {"rr", e_ovf, "cmp", "lo"});
    add("_OVFMUL", {"rr", e_ovfmul});
    add("_OVFMULU", {"rr", e_ovfmul, "", "", 1});
    add("_OVFDIV", {"rr", e_ovfdiv});
    // Floats as bit patterns in general registers.
    static constexpr std::string_view fops[][2] = {
        {"ADD", "fadd"}, {"SUB", "fsub"}, {"MUL", "fmul"}, {"DIV", "fdiv"}};
    for (const auto& r : fops) {
      const std::string n = "_F" + std::string(r[0]);
      add(n, {"rr", e_fop, r[1], "d"});
      add(n + "S", {"rr", e_fop, r[1], "s"});
      add(n + "R", {"rr", e_fop, r[1], "d", 1});
      add(n + "SR", {"rr", e_fop, r[1], "s", 1});
    }
    add("_F2FS", {"rr", e_funary, "fcvt s30, d30", "ds"});
    add("_F2FSR", {"rr", e_funary, "fcvt s30, d30", "ds", 1});
    add("_FS2F", {"rr", e_funary, "fcvt d30, s30", "sd"});
    add("_FS2FR", {"rr", e_funary, "fcvt d30, s30", "sd", 1});
    add("_FSQRT", {"rr", e_funary, "fsqrt d30, d30", "dd"});
    add("_FSQRTR", {"rr", e_funary, "fsqrt d30, d30", "dd", 1});
    add("_FSSQRT", {"rr", e_funary, "fsqrt s30, s30", "ss"});
    add("_FSSQRTR", {"rr", e_funary, "fsqrt s30, s30", "ss", 1});
    static constexpr std::string_view fconds[][2] = {{"EQ", "eq"}, {"NE", "ne"}, {"LT", "mi"},
                                                     {"LE", "ls"}, {"GT", "gt"}, {"GE", "ge"}};
    for (const auto& c : fconds) {
      const std::string cc(c[0]);
      add("_FSET" + cc, {"rr", e_fset, "d", c[1]});
      add("_FSET" + cc + "S", {"rr", e_fset, "s", c[1]});
      names.push_back("fcmp d%1, d%2;cset %0, " + std::string(c[1]));
      add("_FSET" + cc + "X", {"rxx", e_text, names.back()});
      names.push_back("fcmp s%1, s%2;cset %0, " + std::string(c[1]));
      add("_FSET" + cc + "SX", {"rxx", e_text, names.back()});
    }
    add("_I2F", {"rr", e_i2f, "scvtf", "d"});
    add("_I2FS", {"rr", e_i2f, "scvtf", "s"});
    add("_U2F", {"rr", e_i2f, "ucvtf", "d"});
    add("_U2FS", {"rr", e_i2f, "ucvtf", "s"});
    add("_F2I", {"rr", e_f2i, "", "d"});
    add("_FS2I", {"rr", e_f2i, "", "s"});
    // Floats in float registers.
    add("_FMOVX", {"xx", e_text, "fmov d%0, d%1"});
    add("_FMOVXG", {"xr", e_text, "fmov d%0, %1"});
    add("_FMOVGX", {"rx", e_text, "fmov %0, d%1"});
    add("_FMOVGXS", {"rx", e_text, "fmov %0_w, s%1"});
    add("_FOUTX", {"rx", e_text,
                   "fcmp d%1, d%1;movz x16, #32760, lsl #48;fmov %0, d%1;csel %0, x16, %0, vs"});
    add("_FOUTXS", {"rx", e_text,
                    "fcmp s%1, s%1;movz w16, #32704, lsl #16;fmov %0_w, s%1;"
                    "csel %0_w, w16, %0_w, vs"});
    add("_FSTX", {"xrk", e_fmem, "d", "str stur", 8});
    add("_FLDX", {"xrk", e_fmem, "d", "ldr ldur", 8});
    add("_FLDXS", {"xrk", e_fmem, "s", "ldr ldur", 4});
    add("_FSTCX", {"xrk", e_fstcx});
    add("_FSTCX2", {"xrkxrk", e_fstcx2});
    add("_FSTCXS", {"xrk", e_fstcxs});
    add("_I2FX", {"xr", e_text, "scvtf d%0, %1"});
    add("_I2FSX", {"xr", e_text, "scvtf s%0, %1"});
    static constexpr std::string_view fbr[][2] = {
        {"EQ", "eq"}, {"NEQ", "ne"}, {"NE", "ne"}, {"NNE", "eq"}, {"LT", "mi"}, {"NLT", "pl"},
        {"LE", "ls"}, {"NLE", "hi"}, {"GT", "gt"}, {"NGT", "le"}, {"GE", "ge"}, {"NGE", "lt"}};
    for (const auto& c : fbr) {
      const std::string cc(c[0]);
      names.push_back("fcmp d%0, d%1;b." + std::string(c[1]) + " %2");
      add("_FB" + cc + "X", {"xxL", e_text, names.back()});
      names.push_back("fcmp s%0, s%1;b." + std::string(c[1]) + " %2");
      add("_FB" + cc + "SX", {"xxL", e_text, names.back()});
    }
    add("_FSTL", {"xk", e_fslot, "str"});
    add("_FLDL", {"xk", e_fslot, "ldr"});
    add("_FCANON", {"rr", e_text,
                    "fmov d30, %1;fcmp d30, d30;movz x16, #32760, lsl #48;csel %0, x16, %1, vs"});
    add("_FCANONS", {"rr", e_text,
                     "fmov s30, %1_w;fcmp s30, s30;movz w16, #32704, lsl #16;"
                     "csel %0_w, w16, %1_w, vs"});
    add("_FLDXX", {"xrr", e_text, "ldr d%0, [%1, %2, lsl #3]"});
    static constexpr std::string_view fx[][2] = {
        {"ADD", "fadd"}, {"SUB", "fsub"}, {"MUL", "fmul"}, {"DIV", "fdiv"}};
    for (const auto& r : fx) {
      const std::string n = "_F" + std::string(r[0]);
      names.push_back(std::string(r[1]) + " d%0, d%0, d%1");
      add(n + "X", {"xx", e_text, names.back()});
      names.push_back(std::string(r[1]) + " s%0, s%0, s%1");
      add(n + "SX", {"xx", e_text, names.back()});
      add(n + "XM", {"xrk", e_fopm, r[1]});
    }
    add("_FSQRTX", {"xx", e_text, "fsqrt d%0, d%1"});
    add("_FSSQRTX", {"xx", e_text, "fsqrt s%0, s%1"});
    add("_F2FSX", {"xx", e_text, "fcvt s%0, d%1"});
    add("_FS2FX", {"xx", e_text, "fcvt d%0, s%1"});
    // Atomics.
    add("_ALOAD", {"rrkk", e_aload});
    add("_ASTORE", {"rrkk", e_aload, "", "", 1});
    static constexpr std::string_view rmw[][2] = {{"_AXCHG", "xchg"}, {"_AADD", "add"},
                                                  {"_ASUB", "sub"},   {"_AAND", "and"},
                                                  {"_AOR", "orr"},    {"_AXOR", "eor"}};
    for (const auto& r : rmw) add(r[0], {"rrrkk", e_rmw, r[1]});
    add("_ACAS", {"rrrrkk", e_acas});
    add("_FENCE", {"k", e_fence});
    // Array pushes.
    add("_ARR_PUSH8", {"", push, "rt_arr_push8", "", 8});
    add("_ARR_PUSH1", {"", push, "rt_arr_push1", "", 1});
    add("_ARR_PUSH8L", {"", push, "rt_arr_push8l", "", 18});
    add("_ARR_PUSH1L", {"", push, "rt_arr_push1l", "", 11});
    add("_ARR_PUSH8D", {"", push, "rt_arr_push8d", "", 28});
    add("_ARR_PUSH1D", {"", push, "rt_arr_push1d", "", 21});
    add("_ARR_PUSH8LR", {"rrrr", pushr, "rt_arr_push8l", "", 18});
    add("_ARR_PUSH1LR", {"rrrr", pushr, "rt_arr_push1l", "", 11});
    add("_ARR_PUSH8DR", {"rrrr", pushr, "rt_arr_push8d", "", 28});
    add("_ARR_PUSH1DR", {"rrrr", pushr, "rt_arr_push1d", "", 21});
    add("_ARR_PUSH_SLOT", {"", push_slot});
    add("_ARR_PUSH_SLOTS", {"k", push_slot, "", "", 1});
    // The Linux layer: calls into C, exports and sections.
    add("_CCALL", {"L", e_one, "bl"});
    add("_CCALL7", {"L", e_text, "mov x6, x9;bl %0"});
    add("_CFARG", {"xkr", e_text, "fmov d%0, %2"});
    add("_CIARG", {"rr", e_op, "mov"});
    add("_CFRET", {"", e_text, "fmov x0, d0"});
    add("_CFRETS", {"", e_text, "fmov w0, s0"});
    add("_CEXPORT", {"L", e_cexport});
    add("_CFIN", {"xk", e_text, "fmov x9, d%0"});
    add("_CFINS", {"xk", e_text, "fmov w9, s%0"});
    add("_CFOUT", {"", e_text, "fmov d0, x0"});
    add("_CFOUTS", {"", e_text, "fmov s0, w0"});
    add("_CRET", {"", e_text, ""});
    add("_MAPSECTION", {"", e_text, ".section .kivo_map, \"aw\", %progbits"});
    add("_DEBUGSECTION", {"L", e_debugsection});
    for (std::string_view n : {"_LDG", "_STG", "_LA", "_CCALL", "_CCALL7", "_CEXPORT", "_MAPSECTION",
                               "_DEBUGSECTION"})
      rows.at(n).linux_only = true;
  }
};

const Table& table() {
  static const Table t;
  return t;
}

// Writes the expansion of one macro line (its text after the tab) at the
// end of out; false, with out as it was, for a line left as it is (on
// macOS, every line of a macro that its layer defines otherwise).
bool expand_line(std::string& out, std::string_view line, uint64_t id, bool macos) {
  size_t sp = line.find(' ');
  const auto& rows = table().rows;
  auto it = rows.find(line.substr(0, sp));
  if (it == rows.end() || (macos && it->second.linux_only)) return false;
  const Form& form = it->second;
  std::string_view sig = form.sig;
  Ops ops;
  ops.id = id;
  size_t n = 0;
  if (!ax_operands(line, ops.s, kMaxOps, n) || n != sig.size()) return false;
  for (size_t k = 0; k < n; k++) {
    bool ok = sig[k] == 'r'   ? reg(ops.s[k])
              : sig[k] == 'L' ? ax_label(ops.s[k])
              : sig[k] == 'x' ? freg(ops.s[k], ops.v[k])
                              : ax_int(ops.s[k], ops.v[k]);
    if (!ok) return false;
  }
  size_t size = out.size();
  Out o{out};
  if (form.emit(o, ops, form)) return true;
  out.resize(size);
  return false;
}

// The loop of ax_expand and ax_expand_into: a macro line that the pass
// does not expand is copied as it is.
void expand_text(std::string& out, std::string_view text, bool macos) {
  expand_lines(
      out, text,
      [macos](std::string& o, std::string_view line, uint64_t id) { return expand_line(o, line, id, macos); },
      [](std::string& o, std::string_view line) {
        o += line;
        o += '\n';
      });
}

}  // namespace

std::string ax_line(std::string_view line, uint64_t id) {
  std::string out;
  expand_line(out, line, id, false);
  return out;
}

std::string ax_expand(std::string_view text) {
  std::string out;
  expand_text(out, text, false);
  return out;
}

void ax_expand_into(std::string& out, std::string_view text, bool macos) { expand_text(out, text, macos); }

}  // namespace kvc
