// The x86-64 encoder: one AT&T instruction line to machine bytes, choosing
// among equivalent encodings as GNU as does (the register-to-register forms
// with the destination in ModRM.rm, imm8 when the value sign-extends from
// a byte, the accumulator's short immediate forms, disp8 or no displacement
// when they suffice, REX only when a field needs it), so that an object
// written in-process holds what the assembler's would.
//
// The line is read in one pass: a mnemonic looked up in a static hash
// table, then up to three operands parsed into registers, immediates,
// memory references and branch targets. Every form the table's handlers do
// not know is refused, and the whole file then goes to the assembler.
#include "link/x64enc.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kvc {

namespace {

// ---- operands ----

enum OpKind : uint8_t { kNoOp, kGpr, kXmm, kImm, kMem, kTarget };

struct Opnd {
  OpKind kind = kNoOp;
  bool star = false;   // written after "*": the target of an indirect jmp or call
  uint8_t reg = 0;     // kGpr, kXmm: the register's number (0-15)
  uint8_t size = 0;    // kGpr: its width in bytes
  bool rex8 = false;   // spl, bpl, sil, dil: reachable only with a REX prefix
  // kMem: base and index register numbers, or -1; log2 of the scale.
  int8_t base = -1, index = -1;
  uint8_t scale = 0;
  bool rip = false;
  bool wide = false;   // kImm: a value of 2^63 or more, held wrapped in val
  int64_t val = 0;     // kImm: the value; kMem: the displacement
  std::string_view sym;  // kMem: the displacement's symbol; kTarget: the symbol
};

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool sym_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
}
bool sym_char(char c) { return sym_start(c) || is_digit(c) || c == '$'; }

void skip_ws(const char*& p, const char* e) {
  while (p < e && is_space(*p)) ++p;
}

bool fits8(int64_t v) { return v >= -128 && v <= 127; }
bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A number: optional "-", then decimal or 0x hex. A leading 0 followed by
// more digits is octal to the assembler and refused here.
bool parse_num(const char*& p, const char* e, int64_t& v, bool& wide) {
  bool neg = false;
  if (p < e && *p == '-') {
    neg = true;
    ++p;
  }
  if (p >= e || !is_digit(*p)) return false;
  uint64_t m = 0;
  if (*p == '0' && p + 1 < e && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    const char* s = p;
    while (p < e) {
      char c = *p;
      unsigned d;
      if (is_digit(c)) d = unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
      else break;
      if (m >> 60) return false;
      m = (m << 4) | d;
      ++p;
    }
    if (p == s) return false;
  } else {
    if (*p == '0' && p + 1 < e && is_digit(p[1])) return false;
    while (p < e && is_digit(*p)) {
      unsigned d = unsigned(*p - '0');
      if (m > (UINT64_MAX - d) / 10) return false;
      m = m * 10 + d;
      ++p;
    }
  }
  if (p < e && (sym_char(*p))) return false;  // 12abc, 0x1g
  if (neg) {
    if (m > (uint64_t(1) << 63)) return false;
    v = int64_t(0 - m);
    wide = false;
  } else {
    v = int64_t(m);
    wide = m >> 63;
  }
  return true;
}

// A register name (the text after "%"). The high byte registers (ah, ...)
// and segment or control registers are not known.
bool parse_reg(std::string_view n, Opnd& o) {
  o.rex8 = false;
  if (n.size() >= 4 && n.substr(0, 3) == "xmm") {
    int k = 0;
    std::string_view d = n.substr(3);
    if (d.size() > 2 || (d.size() == 2 && d[0] == '0')) return false;
    for (char c : d) {
      if (!is_digit(c)) return false;
      k = k * 10 + (c - '0');
    }
    if (k > 15) return false;
    o.kind = kXmm;
    o.reg = uint8_t(k);
    o.size = 16;
    return true;
  }
  if (n.size() >= 2 && n[0] == 'r' && is_digit(n[1])) {
    // r8..r15 with an optional d, w or b suffix.
    size_t i = 1;
    int k = 0;
    while (i < n.size() && is_digit(n[i]) && i < 3) k = k * 10 + (n[i++] - '0');
    if (k < 8 || k > 15 || (i == 3 && n[1] == '0')) return false;
    uint8_t sz = 8;
    if (i < n.size()) {
      if (i + 1 != n.size()) return false;
      switch (n[i]) {
        case 'd': sz = 4; break;
        case 'w': sz = 2; break;
        case 'b': sz = 1; break;
        default: return false;
      }
    }
    o.kind = kGpr;
    o.reg = uint8_t(k);
    o.size = sz;
    return true;
  }
  // The legacy names, packed little-endian into an integer for the compare.
  if (n.size() < 2 || n.size() > 3) return false;
  uint32_t key = uint32_t(uint8_t(n[0])) | uint32_t(uint8_t(n[1])) << 8 |
                 (n.size() == 3 ? uint32_t(uint8_t(n[2])) << 16 : 0);
  constexpr auto pk = [](const char* c) {
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16;
  };
  static constexpr uint32_t k8[8] = {pk("al"), pk("cl"), pk("dl"), pk("bl"),
                                     pk("spl"), pk("bpl"), pk("sil"), pk("dil")};
  static constexpr uint32_t k16[8] = {pk("ax"), pk("cx"), pk("dx"), pk("bx"),
                                      pk("sp"), pk("bp"), pk("si"), pk("di")};
  uint32_t wkey = key;
  uint8_t sz = 2;
  if (n.size() == 3 && (n[0] == 'r' || n[0] == 'e')) {
    sz = n[0] == 'r' ? 8 : 4;
    wkey = key >> 8;
  }
  for (int k = 0; k < 8; ++k) {
    if (key == k8[k]) {
      o.kind = kGpr;
      o.reg = uint8_t(k);
      o.size = 1;
      o.rex8 = k >= 4;
      return true;
    }
    if (wkey == k16[k]) {
      o.kind = kGpr;
      o.reg = uint8_t(k);
      o.size = sz;
      return true;
    }
  }
  return false;
}

// Reads "%name" at p into o; the name runs over letters and digits.
bool read_reg(const char*& p, const char* e, Opnd& o) {
  if (p >= e || *p != '%') return false;
  const char* s = ++p;
  while (p < e && ((*p >= 'a' && *p <= 'z') || is_digit(*p))) ++p;
  return parse_reg(std::string_view(s, size_t(p - s)), o);
}

// A 64-bit general register inside an address, its number in r.
bool read_addr_reg(const char*& p, const char* e, int8_t& r, bool& rip) {
  if (p + 4 <= e && std::string_view(p, 4) == "%rip" && (p + 4 == e || !sym_char(p[4]))) {
    p += 4;
    rip = true;
    return true;
  }
  Opnd o;
  if (!read_reg(p, e, o) || o.kind != kGpr || o.size != 8) return false;
  r = int8_t(o.reg);
  return true;
}

// One operand, from p to the next top-level comma or the end.
bool parse_operand(const char*& p, const char* e, Opnd& o) {
  skip_ws(p, e);
  if (p < e && *p == '*') {
    o.star = true;
    ++p;
  }
  if (p >= e) return false;
  if (*p == '%') {
    if (!read_reg(p, e, o)) return false;
  } else if (*p == '$') {
    if (o.star) return false;
    ++p;
    if (!parse_num(p, e, o.val, o.wide)) return false;
    o.kind = kImm;
  } else {
    bool have_num = false;
    if (is_digit(*p) || *p == '-') {
      bool wide;
      if (!parse_num(p, e, o.val, wide) || wide) return false;
      have_num = true;
    } else if (sym_start(*p)) {
      const char* s = p;
      while (p < e && sym_char(*p)) ++p;
      o.sym = std::string_view(s, size_t(p - s));
      if (p < e && (*p == '+' || *p == '-')) {
        if (*p == '+' && (++p == e || !is_digit(*p))) return false;
        bool wide;
        if (!parse_num(p, e, o.val, wide) || wide) return false;
        have_num = true;
      }
    }
    skip_ws(p, e);
    if (p < e && *p == '(') {
      ++p;
      skip_ws(p, e);
      if (p < e && *p == '%') {
        if (!read_addr_reg(p, e, o.base, o.rip)) return false;
        skip_ws(p, e);
      }
      if (p < e && *p == ',') {
        if (o.rip) return false;
        ++p;
        skip_ws(p, e);
        bool rip = false;
        if (!read_addr_reg(p, e, o.index, rip) || rip || o.index == 4) return false;
        skip_ws(p, e);
        if (p < e && *p == ',') {
          ++p;
          skip_ws(p, e);
          if (p >= e) return false;
          switch (*p) {
            case '1': o.scale = 0; break;
            case '2': o.scale = 1; break;
            case '4': o.scale = 2; break;
            case '8': o.scale = 3; break;
            default: return false;
          }
          ++p;
          skip_ws(p, e);
        }
      }
      if (p >= e || *p != ')') return false;
      ++p;
      if (o.base < 0 && o.index < 0 && !o.rip) return false;
      // A symbol is known only rip-relative: an absolute one would need a
      // choice between signed and unsigned 32-bit relocations.
      if (!o.sym.empty() && !o.rip) return false;
      if (!fits32(o.val)) return false;
      o.kind = kMem;
    } else {
      // A bare symbol is a branch target; bare numbers (absolute
      // addresses) and sym+k targets are not known.
      if (o.sym.empty() || have_num) return false;
      o.kind = kTarget;
    }
  }
  skip_ws(p, e);
  return p == e || *p == ',';
}

// ---- the mnemonic table ----

enum class K : uint8_t {
  Alu, Test, Mov, Movabs, Movx, Lea, Imul, Unary, Shift, Bt, Bitscan, Cmov, Set, Jcc, Jmp,
  Call, Push, Pop, Fixed, Xchg, Xadd, Cmpxchg, SseRm, SseMovs, SseMovd, CvtSi2, CvtToSi
};

// A mnemonic: its handler, the operand size its suffix names (0 when the
// registers tell), and the handler's opcode details.
struct Mn {
  std::string_view name;
  K kind;
  uint8_t size;
  uint8_t x, y, z;
};

// Mnemonic names are built into this static store once.
struct Table {
  static constexpr int kMax = 1024;
  std::array<Mn, kMax> m;
  char names[kMax * 12];
  int n = 0;
  size_t used = 0;
  bool broken = false;

  void add(std::string_view a, std::string_view b, K k, uint8_t size, uint8_t x = 0,
           uint8_t y = 0, uint8_t z = 0) {
    if (n == kMax || used + a.size() + b.size() > sizeof names) {
      broken = true;
      return;
    }
    char* s = names + used;
    std::copy(a.begin(), a.end(), s);
    std::copy(b.begin(), b.end(), s + a.size());
    used += a.size() + b.size();
    m[size_t(n++)] = Mn{std::string_view(s, a.size() + b.size()), k, size, x, y, z};
  }

  Table() {
    struct Sfx {
      std::string_view s;
      uint8_t size;
    };
    static constexpr Sfx all[] = {{"", 0}, {"b", 1}, {"w", 2}, {"l", 4}, {"q", 8}};
    static constexpr Sfx wide[] = {{"", 0}, {"w", 2}, {"l", 4}, {"q", 8}};
    static constexpr std::string_view alu[] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
    for (int i = 0; i < 8; ++i)
      for (const Sfx& s : all) add(alu[i], s.s, K::Alu, s.size, uint8_t(i));
    for (const Sfx& s : all) {
      add("test", s.s, K::Test, s.size);
      add("mov", s.s, K::Mov, s.size);
      add("xchg", s.s, K::Xchg, s.size);
      add("xadd", s.s, K::Xadd, s.size, 0xC0);
      add("cmpxchg", s.s, K::Cmpxchg, s.size, 0xB0);
      add("not", s.s, K::Unary, s.size, 2);
      add("neg", s.s, K::Unary, s.size, 3);
      add("mul", s.s, K::Unary, s.size, 4);
      add("div", s.s, K::Unary, s.size, 6);
      add("idiv", s.s, K::Unary, s.size, 7);
      add("inc", s.s, K::Unary, s.size, 0, 1);
      add("dec", s.s, K::Unary, s.size, 1, 1);
      static constexpr std::string_view sh[] = {"rol", "ror", "rcl", "rcr", "shl", "sal", "shr", "sar"};
      static constexpr uint8_t shn[] = {0, 1, 2, 3, 4, 4, 5, 7};
      for (int i = 0; i < 8; ++i) add(sh[i], s.s, K::Shift, s.size, shn[i]);
    }
    add("movabs", "", K::Movabs, 0);
    add("movabs", "q", K::Movabs, 8);
    for (const Sfx& s : wide) {
      add("lea", s.s, K::Lea, s.size);
      add("imul", s.s, K::Imul, s.size);
      add("bt", s.s, K::Bt, s.size, 4, 0xA3);
      add("bts", s.s, K::Bt, s.size, 5, 0xAB);
      add("btr", s.s, K::Bt, s.size, 6, 0xB3);
      add("btc", s.s, K::Bt, s.size, 7, 0xBB);
      add("bsf", s.s, K::Bitscan, s.size, 0xBC, 0);
      add("bsr", s.s, K::Bitscan, s.size, 0xBD, 0);
      add("popcnt", s.s, K::Bitscan, s.size, 0xB8, 0xF3);
      add("lzcnt", s.s, K::Bitscan, s.size, 0xBD, 0xF3);
      add("tzcnt", s.s, K::Bitscan, s.size, 0xBC, 0xF3);
    }
    // The imul forms with one operand are F7 /5 (F6 /5 for bytes).
    add("imul", "b", K::Imul, 1);
    // movzx and movsx by their AT&T names: opcode, source size.
    add("movzbw", "", K::Movx, 2, 0xB6, 1);
    add("movzbl", "", K::Movx, 4, 0xB6, 1);
    add("movzbq", "", K::Movx, 8, 0xB6, 1);
    add("movzwl", "", K::Movx, 4, 0xB7, 2);
    add("movzwq", "", K::Movx, 8, 0xB7, 2);
    add("movsbw", "", K::Movx, 2, 0xBE, 1);
    add("movsbl", "", K::Movx, 4, 0xBE, 1);
    add("movsbq", "", K::Movx, 8, 0xBE, 1);
    add("movswl", "", K::Movx, 4, 0xBF, 2);
    add("movswq", "", K::Movx, 8, 0xBF, 2);
    add("movslq", "", K::Movx, 8, 0x63, 4);
    struct Cc {
      std::string_view s;
      uint8_t cc;
    };
    static constexpr Cc ccs[] = {
        {"o", 0},   {"no", 1},  {"b", 2},   {"c", 2},   {"nae", 2}, {"ae", 3},  {"nb", 3},
        {"nc", 3},  {"e", 4},   {"z", 4},   {"ne", 5},  {"nz", 5},  {"be", 6},  {"na", 6},
        {"a", 7},   {"nbe", 7}, {"s", 8},   {"ns", 9},  {"p", 10},  {"pe", 10}, {"np", 11},
        {"po", 11}, {"l", 12},  {"nge", 12}, {"ge", 13}, {"nl", 13}, {"le", 14}, {"ng", 14},
        {"g", 15},  {"nle", 15}};
    for (const Cc& c : ccs) {
      add("j", c.s, K::Jcc, 0, c.cc);
      add("set", c.s, K::Set, 1, c.cc);
      for (const Sfx& s : wide) {
        char buf[8];
        std::copy(c.s.begin(), c.s.end(), buf);
        std::copy(s.s.begin(), s.s.end(), buf + c.s.size());
        add("cmov", std::string_view(buf, c.s.size() + s.s.size()), K::Cmov, s.size, c.cc);
      }
    }
    add("jmp", "", K::Jmp, 0);
    add("call", "", K::Call, 0);
    add("push", "", K::Push, 0);
    add("pushq", "", K::Push, 8);
    add("pop", "", K::Pop, 0);
    add("popq", "", K::Pop, 8);
    // Instructions without operands: the byte count, then the bytes.
    add("ret", "", K::Fixed, 1, 0xC3);
    add("leave", "", K::Fixed, 1, 0xC9);
    add("cqto", "", K::Fixed, 2, 0x48, 0x99);
    add("cqo", "", K::Fixed, 2, 0x48, 0x99);
    add("cltq", "", K::Fixed, 2, 0x48, 0x98);
    add("cdqe", "", K::Fixed, 2, 0x48, 0x98);
    add("cltd", "", K::Fixed, 1, 0x99);
    add("cdq", "", K::Fixed, 1, 0x99);
    add("nop", "", K::Fixed, 1, 0x90);
    add("int3", "", K::Fixed, 1, 0xCC);
    add("hlt", "", K::Fixed, 1, 0xF4);
    add("ud2", "", K::Fixed, 2, 0x0F, 0x0B);
    add("syscall", "", K::Fixed, 2, 0x0F, 0x05);
    add("pause", "", K::Fixed, 2, 0xF3, 0x90);
    add("mfence", "", K::Fixed, 3, 0x0F, 0xAE, 0xF0);
    add("lfence", "", K::Fixed, 3, 0x0F, 0xAE, 0xE8);
    add("sfence", "", K::Fixed, 3, 0x0F, 0xAE, 0xF8);
    // Scalar SSE: mandatory prefix, opcode after 0F.
    struct Sse {
      std::string_view s;
      uint8_t pfx, op;
    };
    static constexpr Sse sse[] = {
        {"addsd", 0xF2, 0x58},    {"mulsd", 0xF2, 0x59},    {"subsd", 0xF2, 0x5C},
        {"divsd", 0xF2, 0x5E},    {"sqrtsd", 0xF2, 0x51},   {"minsd", 0xF2, 0x5D},
        {"maxsd", 0xF2, 0x5F},    {"addss", 0xF3, 0x58},    {"mulss", 0xF3, 0x59},
        {"subss", 0xF3, 0x5C},    {"divss", 0xF3, 0x5E},    {"sqrtss", 0xF3, 0x51},
        {"minss", 0xF3, 0x5D},    {"maxss", 0xF3, 0x5F},    {"cvtsd2ss", 0xF2, 0x5A},
        {"cvtss2sd", 0xF3, 0x5A}, {"ucomisd", 0x66, 0x2E},  {"ucomiss", 0x00, 0x2E},
        {"comisd", 0x66, 0x2F},   {"comiss", 0x00, 0x2F},   {"pxor", 0x66, 0xEF},
        {"xorpd", 0x66, 0x57},    {"xorps", 0x00, 0x57},    {"andpd", 0x66, 0x54},
        {"andps", 0x00, 0x54},    {"andnpd", 0x66, 0x55},   {"andnps", 0x00, 0x55},
        {"orpd", 0x66, 0x56},     {"orps", 0x00, 0x56}};
    for (const Sse& s : sse) add(s.s, "", K::SseRm, 0, s.pfx, s.op);
    add("movsd", "", K::SseMovs, 0, 0xF2);
    add("movss", "", K::SseMovs, 0, 0xF3);
    add("movd", "", K::SseMovd, 4);
    for (const Sfx& s : wide) {
      if (s.size == 2) continue;
      add("cvtsi2sd", s.s, K::CvtSi2, s.size, 0xF2);
      add("cvtsi2ss", s.s, K::CvtSi2, s.size, 0xF3);
      add("cvttsd2si", s.s, K::CvtToSi, s.size, 0xF2, 0x2C);
      add("cvttss2si", s.s, K::CvtToSi, s.size, 0xF3, 0x2C);
      add("cvtsd2si", s.s, K::CvtToSi, s.size, 0xF2, 0x2D);
      add("cvtss2si", s.s, K::CvtToSi, s.size, 0xF3, 0x2D);
    }
    index();
  }

  // An open-addressed hash of the names: slot holds index + 1, 0 when free.
  static constexpr uint32_t kSlots = 2048;
  uint16_t slot[kSlots] = {};

  static uint32_t hash(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
    return h;
  }

  void index() {
    for (int i = 0; i < n; ++i) {
      uint32_t h = hash(m[size_t(i)].name) & (kSlots - 1);
      while (slot[h]) {
        if (m[slot[h] - 1u].name == m[size_t(i)].name) broken = true;  // a name twice
        h = (h + 1) & (kSlots - 1);
      }
      slot[h] = uint16_t(i + 1);
    }
  }

  const Mn* find(std::string_view s) const {
    for (uint32_t h = hash(s) & (kSlots - 1); slot[h]; h = (h + 1) & (kSlots - 1)) {
      const Mn& c = m[slot[h] - 1u];
      if (c.name == s) return &c;
    }
    return nullptr;
  }
};

const Table& table() {
  static const Table t;
  return t;
}

// ---- encoding ----

// Whether an immediate is accepted for an operand of `size` bytes (the
// 64-bit forms take a sign-extended 32-bit value).
bool imm_fits(const Opnd& o, int size) {
  if (o.wide) return false;
  switch (size) {
    case 1: return o.val >= -128 && o.val <= 255;
    case 2: return o.val >= -32768 && o.val <= 65535;
    case 4: return o.val >= INT32_MIN && o.val <= int64_t(UINT32_MAX);
    default: return fits32(o.val);
  }
}

// The length of the immediate field for an operand of `size` bytes (the
// 64-bit forms take 4, sign-extended).
int imm_len(int size) { return size < 4 ? size : 4; }

// Whether the immediate, taken at the operand's width, is a sign-extended
// byte (the assembler then picks the imm8 form: addl $0xffffffff is 83 /0 ff).
bool imm_is8(int64_t v, int size) {
  switch (size) {
    case 1: return true;
    case 2: return fits8(int16_t(uint16_t(v)));
    case 4: return fits8(int32_t(uint32_t(v)));
    default: return fits8(v);
  }
}

struct Enc {
  X64Insn& o;
  bool lock = false;
  bool disp32 = false;
  bool disp32_used = false;
  bool ok = true;

  void b(uint8_t v) {
    if (o.len < 15) o.bytes[o.len++] = v;
    else ok = false;
  }
  void imm(int64_t v, int n) {
    for (int i = 0; i < n; ++i) b(uint8_t(uint64_t(v) >> (8 * i)));
  }
  void ref(uint8_t size, bool pc_rel, bool call, std::string_view sym, int64_t addend) {
    X64Ref& r = o.refs[o.nrefs++];
    r.at = o.len;
    r.size = size;
    r.pc_rel = pc_rel;
    r.call = call;
    r.sym = sym;
    r.addend = addend;
  }

  // The prefixes in the assembler's order: operand size, the mandatory
  // F2/F3/66 of SSE forms, lock, then REX.
  void prefixes(int opsize, uint8_t mand, uint8_t rex, bool force_rex) {
    if (opsize == 2) b(0x66);
    if (mand) b(mand);
    if (lock) b(0xF0);
    if (opsize == 8) rex |= 8;
    if (rex || force_rex) b(uint8_t(0x40 | rex));
  }

  // An opcode with a ModRM operand: reg is the ModRM.reg field (a register
  // number or an opcode extension), rm a register or memory operand;
  // `op` holds `nop` opcode bytes, the first in the high byte.
  bool rm(int opsize, uint8_t mand, uint32_t op, int nop, int reg, bool reg_rex8, const Opnd& r,
          int immsize, int64_t immv) {
    uint8_t rex = uint8_t(((reg >> 3) & 1) << 2);
    bool force = reg_rex8;
    if (r.kind == kGpr || r.kind == kXmm) {
      rex |= (r.reg >> 3) & 1;
      force |= r.rex8;
    } else if (r.kind == kMem) {
      if (r.base >= 0) rex |= (r.base >> 3) & 1;
      if (r.index >= 0) rex |= uint8_t(((r.index >> 3) & 1) << 1);
    } else {
      return false;
    }
    prefixes(opsize, mand, rex, force);
    for (int i = nop - 1; i >= 0; --i) b(uint8_t(op >> (8 * i)));
    uint8_t regf = uint8_t((reg & 7) << 3);
    if (r.kind != kMem) {
      b(uint8_t(0xC0 | regf | (r.reg & 7)));
    } else if (r.rip) {
      disp32_used = true;
      b(uint8_t(0x05 | regf));
      if (!r.sym.empty()) ref(4, true, false, r.sym, r.val - 4 - immsize);
      imm(r.sym.empty() ? r.val : 0, 4);
    } else if (r.base < 0) {
      disp32_used = true;
      b(uint8_t(0x04 | regf));
      b(uint8_t((r.scale << 6) | ((r.index & 7) << 3) | 5));
      imm(r.val, 4);
    } else {
      disp32_used = true;
      int mod;
      if (disp32) mod = 2;
      else if (r.val == 0 && (r.base & 7) != 5) mod = 0;
      else if (fits8(r.val)) mod = 1;
      else mod = 2;
      bool sib = r.index >= 0 || (r.base & 7) == 4;
      b(uint8_t((mod << 6) | regf | (sib ? 4 : (r.base & 7))));
      if (sib) b(uint8_t((r.scale << 6) | ((r.index >= 0 ? r.index & 7 : 4) << 3) | (r.base & 7)));
      if (mod == 1) imm(r.val, 1);
      else if (mod == 2) imm(r.val, 4);
    }
    imm(immv, immsize);
    return ok;
  }

  // An opcode with the register in its low three bits (push, pop, mov
  // $imm, xchg with the accumulator), then an immediate of immsize bytes.
  bool plus_r(int opsize, uint8_t op, const Opnd& r, int immsize = 0, int64_t immv = 0) {
    prefixes(opsize, 0, uint8_t((r.reg >> 3) & 1), r.rex8);
    b(uint8_t(op + (r.reg & 7)));
    imm(immv, immsize);
    return ok;
  }

  // An opcode without ModRM (the accumulator's immediate forms, push
  // $imm), then an immediate of immsize bytes.
  bool plain(int opsize, uint8_t op, int immsize, int64_t immv) {
    prefixes(opsize, 0, 0, false);
    b(op);
    imm(immv, immsize);
    return ok;
  }
};

// (A starred operand never reaches these: encode refuses it outside jmp
// and call.)
bool is_rm(const Opnd& o) { return o.kind == kGpr || o.kind == kMem; }
bool is_gpr(const Opnd& o) { return o.kind == kGpr; }
bool is_xmm(const Opnd& o) { return o.kind == kXmm; }
bool is_xmm_or_mem(const Opnd& o) { return o.kind == kXmm || o.kind == kMem; }

// The operand size: the suffix's, else that of the general registers; all
// general registers written as operands must have it. 0 when unknown.
int op_size(const Mn& mn, const Opnd* ops, int nops) {
  int size = mn.size;
  for (int i = 0; i < nops; ++i) {
    if (ops[i].kind != kGpr) continue;
    if (size == 0) size = ops[i].size;
    else if (ops[i].size != size) return 0;
  }
  return size;
}

bool any_star(const Opnd* ops, int nops) {
  for (int i = 0; i < nops; ++i)
    if (ops[i].star) return true;
  return false;
}

bool branch(Enc& e, const Mn& mn, const Opnd& t, bool short_branch) {
  X64Insn& o = e.o;
  if (t.kind != kTarget) return false;
  e.disp32_used = true;
  if (mn.kind == K::Call) {
    e.b(0xE8);
    e.ref(4, true, true, t.sym, -4);
    e.imm(0, 4);
    return true;
  }
  o.relaxable = !e.disp32;
  if (o.relaxable) o.short_op = mn.kind == K::Jmp ? 0xEB : uint8_t(0x70 + mn.x);
  if (short_branch && o.relaxable) {
    e.b(o.short_op);
    e.ref(1, true, false, t.sym, -1);
    e.b(0);
    return true;
  }
  if (mn.kind == K::Jmp) {
    e.b(0xE9);
  } else {
    e.b(0x0F);
    e.b(uint8_t(0x80 + mn.x));
  }
  e.ref(4, true, true, t.sym, -4);
  e.imm(0, 4);
  return true;
}

bool encode(Enc& e, const Mn& mn, const Opnd* ops, int nops, bool short_branch) {
  const Opnd& a = ops[0];
  const Opnd& b = ops[1];
  // Lock goes with a memory destination of the instructions that accept it.
  if (e.lock) {
    bool lockable = false;
    switch (mn.kind) {
      case K::Alu: lockable = mn.x != 7; break;
      case K::Unary: lockable = mn.y == 1 || mn.x == 2 || mn.x == 3; break;
      case K::Bt: lockable = mn.x != 4; break;
      case K::Xchg:
      case K::Xadd:
      case K::Cmpxchg: lockable = true; break;
      default: break;
    }
    if (!lockable || nops == 0 || ops[nops - 1].kind != kMem) return false;
  }
  if (any_star(ops, nops) && mn.kind != K::Jmp && mn.kind != K::Call) return false;
  switch (mn.kind) {
    case K::Alu: {
      if (nops != 2 || !is_rm(b)) return false;
      int size = op_size(mn, ops, 2);
      if (size == 0) return false;
      int n8 = mn.x * 8;
      uint8_t w = size == 1 ? 0 : 1;
      if (a.kind == kImm) {
        if (!imm_fits(a, size)) return false;
        if (size > 1 && imm_is8(a.val, size)) return e.rm(size, 0, 0x83, 1, mn.x, false, b, 1, a.val);
        int is = imm_len(size);
        if (b.kind == kGpr && b.reg == 0) return e.plain(size, uint8_t(n8 + 4 + w), is, a.val);
        return e.rm(size, 0, uint8_t(0x80 + w), 1, mn.x, false, b, is, a.val);
      }
      if (a.kind == kGpr) return e.rm(size, 0, uint8_t(n8 + w), 1, a.reg, a.rex8, b, 0, 0);
      if (a.kind == kMem && b.kind == kGpr)
        return e.rm(size, 0, uint8_t(n8 + 2 + w), 1, b.reg, b.rex8, a, 0, 0);
      return false;
    }
    case K::Test: {
      if (nops != 2 || !is_rm(b)) return false;
      int size = op_size(mn, ops, 2);
      if (size == 0) return false;
      uint8_t w = size == 1 ? 0 : 1;
      if (a.kind == kImm) {
        if (!imm_fits(a, size)) return false;
        int is = imm_len(size);
        if (b.kind == kGpr && b.reg == 0) return e.plain(size, uint8_t(0xA8 + w), is, a.val);
        return e.rm(size, 0, uint8_t(0xF6 + w), 1, 0, false, b, is, a.val);
      }
      if (a.kind == kGpr) return e.rm(size, 0, uint8_t(0x84 + w), 1, a.reg, a.rex8, b, 0, 0);
      if (a.kind == kMem && b.kind == kGpr)
        return e.rm(size, 0, uint8_t(0x84 + w), 1, b.reg, b.rex8, a, 0, 0);
      return false;
    }
    case K::Mov: {
      if (nops != 2) return false;
      if (a.kind == kXmm || b.kind == kXmm) {
        // movq between xmm registers, general registers and memory.
        if (mn.size != 8) return false;
        if (is_gpr(a) && is_xmm(b) && a.size == 8) return e.rm(8, 0x66, 0x0F6E, 2, b.reg, false, a, 0, 0);
        if (is_xmm(a) && is_gpr(b) && b.size == 8) return e.rm(8, 0x66, 0x0F7E, 2, a.reg, false, b, 0, 0);
        if (is_xmm_or_mem(a) && is_xmm(b)) return e.rm(0, 0xF3, 0x0F7E, 2, b.reg, false, a, 0, 0);
        if (is_xmm(a) && b.kind == kMem) return e.rm(0, 0x66, 0x0FD6, 2, a.reg, false, b, 0, 0);
        return false;
      }
      if (!is_rm(b)) return false;
      int size = op_size(mn, ops, 2);
      if (size == 0) return false;
      uint8_t w = size == 1 ? 0 : 1;
      if (a.kind == kImm) {
        if (b.kind == kGpr) {
          // The assembler's values are 64-bit: 2^64-1 is -1 and takes the
          // sign-extended imm32 form.
          if (size == 8 && fits32(a.val)) return e.rm(8, 0, 0xC7, 1, 0, false, b, 4, a.val);
          if (size == 8) return e.plus_r(8, 0xB8, b, 8, a.val);
          if (!imm_fits(a, size)) return false;
          return e.plus_r(size, size == 1 ? 0xB0 : 0xB8, b, size, a.val);
        }
        if (!imm_fits(a, size)) return false;
        return e.rm(size, 0, uint8_t(0xC6 + w), 1, 0, false, b, imm_len(size), a.val);
      }
      if (a.kind == kGpr) return e.rm(size, 0, uint8_t(0x88 + w), 1, a.reg, a.rex8, b, 0, 0);
      if (a.kind == kMem && b.kind == kGpr)
        return e.rm(size, 0, uint8_t(0x8A + w), 1, b.reg, b.rex8, a, 0, 0);
      return false;
    }
    case K::Movabs: {
      if (nops != 2 || a.kind != kImm || !is_gpr(b) || b.size != 8) return false;
      return e.plus_r(8, 0xB8, b, 8, a.val);
    }
    case K::Movx: {
      if (nops != 2 || !is_gpr(b) || b.size != mn.size || !is_rm(a)) return false;
      if (a.kind == kGpr && a.size != mn.y) return false;
      if (mn.x == 0x63) return e.rm(mn.size, 0, 0x63, 1, b.reg, false, a, 0, 0);
      return e.rm(mn.size, 0, 0x0F00u | mn.x, 2, b.reg, false, a, 0, 0);
    }
    case K::Lea: {
      if (nops != 2 || a.kind != kMem || !is_gpr(b)) return false;
      int size = op_size(mn, ops, 2);
      if (size < 2) return false;
      return e.rm(size, 0, 0x8D, 1, b.reg, false, a, 0, 0);
    }
    case K::Imul: {
      int size = op_size(mn, ops, nops);
      if (size == 0) return false;
      if (nops == 1) {
        if (!is_rm(a)) return false;
        return e.rm(size, 0, size == 1 ? 0xF6 : 0xF7, 1, 5, false, a, 0, 0);
      }
      if (size == 1 || nops < 2) return false;
      if (nops == 2 && a.kind != kImm) {
        if (!is_gpr(b) || !is_rm(a)) return false;
        return e.rm(size, 0, 0x0FAF, 2, b.reg, false, a, 0, 0);
      }
      // imul $k, src, dst; with two operands the register is both.
      const Opnd& d = ops[nops - 1];
      if (a.kind != kImm || !is_rm(b) || !is_gpr(d) || !imm_fits(a, size)) return false;
      if (imm_is8(a.val, size)) return e.rm(size, 0, 0x6B, 1, d.reg, false, b, 1, a.val);
      return e.rm(size, 0, 0x69, 1, d.reg, false, b, imm_len(size), a.val);
    }
    case K::Unary: {
      if (nops != 1 || !is_rm(a)) return false;
      int size = op_size(mn, ops, 1);
      if (size == 0) return false;
      uint8_t op = mn.y ? 0xFE : 0xF6;
      return e.rm(size, 0, uint8_t(op + (size == 1 ? 0 : 1)), 1, mn.x, false, a, 0, 0);
    }
    case K::Shift: {
      if (nops < 1 || nops > 2) return false;
      const Opnd& d = ops[nops - 1];
      if (!is_rm(d)) return false;
      int size = op_size(mn, &d, 1);
      if (size == 0) return false;
      uint8_t w = size == 1 ? 0 : 1;
      if (nops == 1) return e.rm(size, 0, uint8_t(0xD0 + w), 1, mn.x, false, d, 0, 0);
      if (a.kind == kGpr) {
        if (a.reg != 1 || a.size != 1) return false;
        return e.rm(size, 0, uint8_t(0xD2 + w), 1, mn.x, false, d, 0, 0);
      }
      if (a.kind != kImm || a.wide || a.val < 0 || a.val > 255) return false;
      if (a.val == 1) return e.rm(size, 0, uint8_t(0xD0 + w), 1, mn.x, false, d, 0, 0);
      return e.rm(size, 0, uint8_t(0xC0 + w), 1, mn.x, false, d, 1, a.val);
    }
    case K::Bt: {
      if (nops != 2 || !is_rm(b)) return false;
      int size = op_size(mn, ops, 2);
      if (size < 2) return false;
      if (a.kind == kImm) {
        if (a.wide || a.val < 0 || a.val > 255) return false;
        return e.rm(size, 0, 0x0FBA, 2, mn.x, false, b, 1, a.val);
      }
      if (a.kind != kGpr) return false;
      return e.rm(size, 0, 0x0F00u | mn.y, 2, a.reg, false, b, 0, 0);
    }
    case K::Bitscan:
    case K::Cmov: {
      if (nops != 2 || !is_rm(a) || !is_gpr(b)) return false;
      int size = op_size(mn, ops, 2);
      if (size < 2) return false;
      uint8_t op = mn.kind == K::Cmov ? uint8_t(0x40 + mn.x) : mn.x;
      uint8_t mand = mn.kind == K::Cmov ? 0 : mn.y;
      return e.rm(size, mand, 0x0F00u | op, 2, b.reg, false, a, 0, 0);
    }
    case K::Set: {
      if (nops != 1 || !is_rm(a) || (a.kind == kGpr && a.size != 1)) return false;
      return e.rm(0, 0, 0x0F90u + mn.x, 2, 0, false, a, 0, 0);
    }
    case K::Jcc:
      return nops == 1 && branch(e, mn, a, short_branch);
    case K::Jmp:
    case K::Call: {
      if (nops != 1) return false;
      if (!a.star) return branch(e, mn, a, short_branch);
      if ((a.kind == kGpr && a.size == 8) || a.kind == kMem)
        return e.rm(0, 0, 0xFF, 1, mn.kind == K::Call ? 2 : 4, false, a, 0, 0);
      return false;
    }
    case K::Push:
    case K::Pop: {
      if (nops != 1) return false;
      bool push = mn.kind == K::Push;
      if (a.kind == kGpr) {
        if (a.size != 8) return false;
        return e.plus_r(0, push ? 0x50 : 0x58, a);
      }
      if (a.kind == kImm && push) {
        if (a.wide || !fits32(a.val)) return false;
        bool s = fits8(a.val);
        return e.plain(0, s ? 0x6A : 0x68, s ? 1 : 4, a.val);
      }
      if (a.kind == kMem && mn.size == 8) return e.rm(0, 0, push ? 0xFF : 0x8F, 1, push ? 6 : 0, false, a, 0, 0);
      return false;
    }
    case K::Fixed: {
      if (nops != 0) return false;
      const uint8_t bs[3] = {mn.x, mn.y, mn.z};
      for (int i = 0; i < mn.size; ++i) e.b(bs[i]);
      return e.ok;
    }
    case K::Xchg: {
      if (nops != 2) return false;
      int size = op_size(mn, ops, 2);
      if (size == 0) return false;
      uint8_t w = size == 1 ? 0 : 1;
      if (is_gpr(a) && is_gpr(b)) {
        if (size > 1 && (a.reg == 0) != (b.reg == 0)) return e.plus_r(size, 0x90, a.reg == 0 ? b : a);
        if (size > 1 && a.reg == 0) return false;  // xchg %eax, %eax is not nop
        return e.rm(size, 0, uint8_t(0x86 + w), 1, a.reg, a.rex8, b, 0, 0);
      }
      if (is_gpr(a) && b.kind == kMem) return e.rm(size, 0, uint8_t(0x86 + w), 1, a.reg, a.rex8, b, 0, 0);
      if (a.kind == kMem && is_gpr(b)) return e.rm(size, 0, uint8_t(0x86 + w), 1, b.reg, b.rex8, a, 0, 0);
      return false;
    }
    case K::Xadd:
    case K::Cmpxchg: {
      if (nops != 2 || !is_gpr(a) || !is_rm(b)) return false;
      int size = op_size(mn, ops, 2);
      if (size == 0) return false;
      return e.rm(size, 0, 0x0F00u | uint8_t(mn.x + (size == 1 ? 0 : 1)), 2, a.reg, a.rex8, b, 0, 0);
    }
    case K::SseRm:
      if (nops != 2 || !is_xmm_or_mem(a) || !is_xmm(b)) return false;
      return e.rm(0, mn.x, 0x0F00u | mn.y, 2, b.reg, false, a, 0, 0);
    case K::SseMovs:
      if (nops != 2) return false;
      if (is_xmm_or_mem(a) && is_xmm(b)) return e.rm(0, mn.x, 0x0F10, 2, b.reg, false, a, 0, 0);
      if (is_xmm(a) && b.kind == kMem) return e.rm(0, mn.x, 0x0F11, 2, a.reg, false, b, 0, 0);
      return false;
    case K::SseMovd:
      if (nops != 2) return false;
      if (((is_gpr(a) && a.size == 4) || a.kind == kMem) && is_xmm(b))
        return e.rm(0, 0x66, 0x0F6E, 2, b.reg, false, a, 0, 0);
      if (is_xmm(a) && ((is_gpr(b) && b.size == 4) || b.kind == kMem))
        return e.rm(0, 0x66, 0x0F7E, 2, a.reg, false, b, 0, 0);
      return false;
    case K::CvtSi2: {
      if (nops != 2 || !is_rm(a) || !is_xmm(b)) return false;
      int size = op_size(mn, ops, 1);
      if (size != 4 && size != 8) return false;
      return e.rm(size == 8 ? 8 : 0, mn.x, 0x0F2A, 2, b.reg, false, a, 0, 0);
    }
    case K::CvtToSi: {
      if (nops != 2 || !is_xmm_or_mem(a) || !is_gpr(b)) return false;
      int size = op_size(mn, ops, 2);
      if (size != 4 && size != 8) return false;
      return e.rm(size == 8 ? 8 : 0, mn.x, 0x0F00u | mn.y, 2, b.reg, false, a, 0, 0);
    }
  }
  return false;
}

}  // namespace

bool x64_encode(std::string_view line, bool short_branch, X64Insn& out) {
  out.len = 0;
  out.nrefs = 0;
  out.relaxable = false;
  out.short_op = 0;
  const Table& t = table();
  if (t.broken) return false;
  const char* p = line.data();
  const char* e = p + line.size();
  while (e > p && is_space(e[-1])) --e;
  Enc enc{out};
  // Prefix words, then the mnemonic.
  std::string_view word;
  for (;;) {
    skip_ws(p, e);
    const char* s = p;
    while (p < e && !is_space(*p)) ++p;
    word = std::string_view(s, size_t(p - s));
    if (word == "{disp32}" && !enc.disp32 && !enc.lock) {
      enc.disp32 = true;
    } else if (word == "lock" && !enc.lock) {
      enc.lock = true;
    } else {
      break;
    }
  }
  const Mn* mn = t.find(word);
  if (!mn) return false;
  Opnd ops[3];
  int nops = 0;
  skip_ws(p, e);
  while (p < e) {
    if (nops == 3) return false;
    if (!parse_operand(p, e, ops[nops++])) return false;
    if (p < e) {
      ++p;  // the comma
      skip_ws(p, e);
      if (p == e) return false;
    }
  }
  // {disp32} must have had a displacement or branch to apply to.
  if (!encode(enc, *mn, ops, nops, short_branch) || !enc.ok || (enc.disp32 && !enc.disp32_used)) {
    out.len = 0;
    out.nrefs = 0;
    out.relaxable = false;
    return false;
  }
  return true;
}

}  // namespace kvc
