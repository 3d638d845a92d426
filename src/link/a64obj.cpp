// The in-process arm64 object writer. Every instruction is one 32-bit
// word, so one pass over the text lays out the sections' bytes, symbols and
// references, and a second fills the references: a branch, adr or literal
// load to a local label of its own section is written in place (its field's
// range checked), every other reference becomes a RELA relocation, against
// the label's section when the label is local and against the symbol itself
// when it is global or outside. adrp and :lo12: references are always
// relocations, as the assembler writes them. The symbol table also holds
// the mapping symbols ($x before code, $d before data) that tell
// disassemblers and the linker which bytes are instructions.
#include "link/a64obj.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "link/a64enc.h"

namespace kvc {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// ELF constants of the object.
constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_NOBITS = 8;
constexpr uint64_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4, SHF_INFO_LINK = 0x40;
constexpr uint32_t R_ABS64 = 257, R_ABS32 = 258, R_PREL32 = 261, R_LD_PREL_LO19 = 273, R_ADR_PREL_LO21 = 274,
                   R_ADR_PREL_PG_HI21 = 275, R_ADD_ABS_LO12_NC = 277, R_LDST8_ABS_LO12_NC = 278,
                   R_TSTBR14 = 279, R_CONDBR19 = 280, R_JUMP26 = 282, R_CALL26 = 283,
                   R_LDST16_ABS_LO12_NC = 284, R_LDST32_ABS_LO12_NC = 285, R_LDST64_ABS_LO12_NC = 286,
                   R_LDST128_ABS_LO12_NC = 299;
constexpr uint32_t kNop = 0xd503201f;

struct Sym {
  std::string_view name;
  uint32_t sec = kNone;  // the defining section; kNone while undefined
  uint32_t off = 0;
  int64_t value = 0;  // of a .set constant
  bool abs = false;
  bool global = false;
  bool func = false;  // typed as a function (.type name, %function)
  bool used = false;
  uint32_t elf = 0;
};

enum RefKind : uint8_t { K_ABS, K_DIFF, K_PCREL, K_INSN };

// A field to fill at offset `at`: `size` bytes holding sym + addend (K_ABS),
// sym - minus + addend (K_DIFF), sym + addend - the field's address
// (K_PCREL, written "sym - ."), or an instruction word's reference (K_INSN,
// its kind in `fix`).
struct Ref {
  uint32_t at = 0;
  uint32_t sym = kNone, minus = kNone;
  int64_t addend = 0;
  uint8_t size = 0;
  RefKind kind = K_ABS;
  A64Fix fix = A64Fix::None;
};

// A mapping symbol: code ($x) or data ($d) from `off` on.
struct Map {
  uint32_t off;
  bool code;
};

struct Section {
  std::string name;
  uint32_t type = SHT_PROGBITS;
  uint64_t flags = 0;
  uint8_t p2max = 0;
  std::string bytes;  // the contents (zeros for .bss)
  std::vector<Ref> refs;
  std::vector<Map> maps;
  enum : uint8_t { M_NONE, M_CODE, M_DATA } state = M_NONE;
};

struct Rela {
  uint64_t off;
  uint64_t info;
  int64_t addend;
};

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '$';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool parse_int(std::string_view s, int64_t& v) {
  s = trim(s);
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t u = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  std::from_chars_result r;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) r = std::from_chars(b + 2, e, u, 16);
  else r = std::from_chars(b, e, u, 10);
  if (r.ec != std::errc() || r.ptr != e) return false;
  v = neg ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
  return true;
}

void put_le(std::string& out, size_t at, uint64_t v, int size) {
  for (int i = 0; i < size; i++) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void add_le(std::string& out, uint64_t v, int size) {
  for (int i = 0; i < size; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
uint32_t get32(const std::string& s, size_t at) {
  uint32_t w = 0;
  for (int i = 0; i < 4; i++) w |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return w;
}

// A machine register's own name, which .req cannot rebind.
bool machine_reg(std::string_view n) {
  if (n == "sp" || n == "wsp" || n == "xzr" || n == "wzr" || n == "fp" || n == "lr" || n == "ip0" ||
      n == "ip1")
    return true;
  if (n.size() < 2 || n.size() > 3) return false;
  const char c = n[0];
  if (c != 'x' && c != 'w' && c != 'v' && c != 'q' && c != 'd' && c != 's' && c != 'h' && c != 'b') return false;
  int v = 0;
  for (size_t i = 1; i < n.size(); i++) {
    if (n[i] < '0' || n[i] > '9') return false;
    v = v * 10 + (n[i] - '0');
  }
  return !(n.size() == 3 && n[1] == '0') && v <= 31;
}

// The relocation of an instruction's reference.
uint32_t rela_type(A64Fix f) {
  switch (f) {
    case A64Fix::Call26: return R_CALL26;
    case A64Fix::Jump26: return R_JUMP26;
    case A64Fix::CondBr19: return R_CONDBR19;
    case A64Fix::TstBr14: return R_TSTBR14;
    case A64Fix::AdrLo21: return R_ADR_PREL_LO21;
    case A64Fix::Ld19: return R_LD_PREL_LO19;
    case A64Fix::AdrPage21: return R_ADR_PREL_PG_HI21;
    case A64Fix::AddLo12: return R_ADD_ABS_LO12_NC;
    case A64Fix::Ldst8Lo12: return R_LDST8_ABS_LO12_NC;
    case A64Fix::Ldst16Lo12: return R_LDST16_ABS_LO12_NC;
    case A64Fix::Ldst32Lo12: return R_LDST32_ABS_LO12_NC;
    case A64Fix::Ldst64Lo12: return R_LDST64_ABS_LO12_NC;
    case A64Fix::Ldst128Lo12: return R_LDST128_ABS_LO12_NC;
    case A64Fix::None: break;
  }
  return 0;
}

// The word of a pc-relative reference `d` bytes away resolved in place, or
// false when the field cannot hold it (out of range, or not a whole number
// of instructions where the field counts words).
bool patch(uint32_t& w, A64Fix f, int64_t d) {
  auto fits = [](int64_t v, int bits) { return v >= -(int64_t{1} << (bits - 1)) && v < (int64_t{1} << (bits - 1)); };
  switch (f) {
    case A64Fix::Call26:
    case A64Fix::Jump26:
      if ((d & 3) || !fits(d >> 2, 26)) return false;
      w |= static_cast<uint32_t>(d >> 2) & 0x3ffffff;
      return true;
    case A64Fix::CondBr19:
    case A64Fix::Ld19:
      if ((d & 3) || !fits(d >> 2, 19)) return false;
      w |= (static_cast<uint32_t>(d >> 2) & 0x7ffff) << 5;
      return true;
    case A64Fix::TstBr14:
      if ((d & 3) || !fits(d >> 2, 14)) return false;
      w |= (static_cast<uint32_t>(d >> 2) & 0x3fff) << 5;
      return true;
    case A64Fix::AdrLo21:
      if (!fits(d, 21)) return false;
      w |= (static_cast<uint32_t>(d) & 3) << 29;
      w |= (static_cast<uint32_t>(d >> 2) & 0x7ffff) << 5;
      return true;
    default:
      return false;
  }
}

class Writer {
 public:
  explicit Writer(std::string_view text) : text_(text) {}
  bool run(std::string& object, std::string* refused);

 private:
  std::string_view text_;
  std::vector<Section> secs_;
  std::vector<Sym> syms_;
  std::vector<uint64_t> slots_;
  uint32_t cur_ = kNone;
  std::string why_;  // a reference that cannot be resolved

  // The symbol of a name, made on first sight: an open-addressed table of
  // words holding a symbol's index (low half) and its name's hash (high
  // half; 0 free), kept at most half full.
  static uint64_t hash(std::string_view n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : n) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return (h ^ (h >> 32)) | (uint64_t{1} << 63);
  }
  void place(uint64_t word) {
    const size_t mask = slots_.size() - 1;
    size_t i = (word >> 32) & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = word;
  }
  // Names of a short prefix and a count (Lb12, Lln7, K_g3): the program's
  // labels, millions of them in a large program, found by their count in a
  // row of their prefix.
  struct Counted {
    std::string_view prefix;
    std::vector<uint32_t> index;  // by count; kNone where not yet seen
  };
  std::vector<Counted> counted_;
  uint32_t* counted_slot(std::string_view name) {
    size_t d = name.size();
    while (d > 0 && name[d - 1] >= '0' && name[d - 1] <= '9') d--;
    const size_t digits = name.size() - d;
    if (digits == 0 || digits > 9 || d == 0 || d > 8 || (name[d] == '0' && digits > 1)) return nullptr;
    uint32_t n = 0;
    for (size_t i = d; i < name.size(); i++) n = n * 10 + static_cast<uint32_t>(name[i] - '0');
    const std::string_view prefix = name.substr(0, d);
    for (char ch : prefix)
      if (ch >= '0' && ch <= '9') return nullptr;
    Counted* c = nullptr;
    for (Counted& k : counted_)
      if (k.prefix == prefix) c = &k;
    if (!c) {
      if (counted_.size() >= 32) return nullptr;
      counted_.push_back({prefix, {}});
      c = &counted_.back();
    }
    if (n >= c->index.size()) {
      if (n >= (1u << 24)) return nullptr;
      c->index.resize(std::max<size_t>(n + 1, c->index.size() * 2), kNone);
    }
    return &c->index[n];
  }
  uint32_t sym(std::string_view name) {
    if (uint32_t* slot = counted_slot(name)) {
      if (*slot == kNone) {
        Sym s;
        s.name = name;
        syms_.push_back(s);
        *slot = static_cast<uint32_t>(syms_.size() - 1);
      }
      return *slot;
    }
    const uint64_t h = hash(name) & ~uint64_t{0xffffffff};
    const size_t mask = slots_.size() - 1;
    for (size_t i = (h >> 32) & mask;; i = (i + 1) & mask) {
      const uint64_t w = slots_[i];
      if (!w) break;
      if ((w & ~uint64_t{0xffffffff}) == h && syms_[static_cast<uint32_t>(w)].name == name)
        return static_cast<uint32_t>(w);
    }
    Sym s;
    s.name = name;
    syms_.push_back(s);
    const uint32_t y = static_cast<uint32_t>(syms_.size() - 1);
    if (syms_.size() * 2 > slots_.size()) {
      std::vector<uint64_t> old(slots_.size() * 2, 0);
      old.swap(slots_);
      for (uint64_t w : old)
        if (w) place(w);
    }
    place(h | y);
    return y;
  }
  uint32_t use(std::string_view name) {
    const uint32_t y = sym(name);
    syms_[y].used = true;
    return y;
  }
  // Whether a symbol that is not global stands in the symbol table: the
  // constants and the labels but those named L... (the assembler's objects
  // have those stripped) and .L... (the assembler's own local labels).
  static bool listed_local(const Sym& y) {
    return !y.global && (y.abs || (y.sec != kNone && y.name[0] != 'L' && y.name[0] != '.'));
  }
  uint32_t section(std::string_view name, uint32_t type, uint64_t flags) {
    for (uint32_t i = 0; i < secs_.size(); i++)
      if (secs_[i].name == name) return i;
    Section s;
    s.name = std::string(name);
    s.type = type;
    s.flags = flags;
    secs_.push_back(std::move(s));
    return static_cast<uint32_t>(secs_.size() - 1);
  }
  // The mapping symbols, as the assembler places them: one where the kind
  // of bytes changes, a later one at the same offset replacing the earlier.
  void mark(Section& s, bool code) {
    const uint32_t off = static_cast<uint32_t>(s.bytes.size());
    if (!s.maps.empty() && s.maps.back().off == off) s.maps.pop_back();
    s.maps.push_back({off, code});
    s.state = code ? Section::M_CODE : Section::M_DATA;
  }
  // Data about to be written by .byte, .long, .quad or .ascii: a section's
  // data before any code or alignment is not marked unless it holds code.
  void data_state(Section& s) {
    if (s.state == Section::M_DATA) return;
    if (s.state == Section::M_NONE && (s.flags & SHF_EXECINSTR) == 0) return;
    mark(s, false);
  }
  bool line(std::string_view s);
  bool directive(std::string_view name, std::string_view args);
  bool data(std::string_view args, int size);
  bool req(std::string_view alias, std::string_view reg);
  bool instruction(std::string_view s);
  bool align(int p2);
  bool resolve(uint32_t si, std::vector<std::vector<Rela>>& relas);
  void write(std::string& object, const std::vector<std::vector<Rela>>& relas);
};

bool Writer::align(int p2) {
  if (cur_ == kNone || p2 < 0 || p2 > 12) return false;
  Section& s = secs_[cur_];
  if (p2 > s.p2max) s.p2max = static_cast<uint8_t>(p2);
  const bool code = (s.flags & SHF_EXECINSTR) != 0;
  const uint64_t n = (-s.bytes.size()) & ((uint64_t{1} << p2) - 1);
  if (s.state != (code ? Section::M_CODE : Section::M_DATA)) mark(s, code);
  if (!code) {
    s.bytes.append(n, '\0');
    return true;
  }
  // In code: zeros for the part that is no whole instruction (marked as
  // data), then no-ops.
  if (n & 3) {
    mark(s, false);
    s.bytes.append(n & 3, '\0');
    mark(s, true);
  }
  for (uint64_t k = 0; k < n / 4; k++) add_le(s.bytes, kNop, 4);
  return true;
}

// One data item list of .byte (1), .long (4) or .quad (8): each item a sum
// of numbers, at most one name added and at most one name (or ".", the
// field itself) taken away.
bool Writer::data(std::string_view args, int size) {
  if (cur_ == kNone) return false;
  Section& s = secs_[cur_];
  data_state(s);
  while (true) {
    const size_t comma = args.find(',');
    std::string_view item = trim(args.substr(0, comma));
    if (item.empty()) return false;
    Ref r;
    r.at = static_cast<uint32_t>(s.bytes.size());
    r.size = static_cast<uint8_t>(size);
    bool neg = false, first = true, dot = false;
    while (!item.empty()) {
      if (!first) {
        if (item[0] != '+' && item[0] != '-') return false;
        neg = item[0] == '-';
        item = trim(item.substr(1));
      } else if (item[0] == '-') {
        neg = true;
        item = trim(item.substr(1));
      }
      first = false;
      size_t n = 0;
      while (n < item.size() && name_char(item[n])) n++;
      if (n == 0) return false;
      const std::string_view term = item.substr(0, n);
      item = trim(item.substr(n));
      int64_t k = 0;
      if (term[0] >= '0' && term[0] <= '9') {
        if (!parse_int(term, k)) return false;
        r.addend += neg ? -k : k;
      } else if (term == ".") {
        if (!neg || dot || r.minus != kNone) return false;
        dot = true;
      } else if (!neg && r.sym == kNone) {
        r.sym = use(term);
      } else if (neg && r.minus == kNone && !dot) {
        r.minus = sym(term);
      } else {
        return false;
      }
    }
    if (r.sym == kNone && r.minus == kNone && !dot) {
      const int64_t k = r.addend;
      if (size == 1 && (k < -128 || k > 255)) return false;
      if (size == 4 && (k < INT32_MIN || k > static_cast<int64_t>(UINT32_MAX))) return false;
      add_le(s.bytes, static_cast<uint64_t>(k), size);
    } else {
      // A name alone fills 8 or 4 bytes, a name less "." 4 bytes; a
      // difference of names any size.
      if (r.sym == kNone) return false;
      r.kind = dot ? K_PCREL : r.minus == kNone ? K_ABS : K_DIFF;
      if (r.kind == K_ABS && size == 1) return false;
      if (r.kind == K_PCREL && size != 4) return false;
      s.bytes.append(static_cast<size_t>(size), '\0');
      s.refs.push_back(r);
    }
    if (comma == std::string_view::npos) return true;
    args.remove_prefix(comma + 1);
  }
}

// An alias of a register (kpl/arm64.inc's bindings): taken when it is one
// the encoder reads as that very register, so that every later use of the
// name means what the assembler makes of it.
bool Writer::req(std::string_view alias, std::string_view reg) {
  if (alias.empty() || reg.empty() || machine_reg(alias) || !machine_reg(reg)) return false;
  int n1 = 0, n2 = 0;
  bool w1 = false, w2 = false, s1 = false, s2 = false;
  return a64_gpr(alias, n1, w1, s1) && a64_gpr(reg, n2, w2, s2) && n1 == n2 && w1 == w2 && s1 == s2;
}

bool Writer::directive(std::string_view d, std::string_view a) {
  if (d == ".text") {
    cur_ = section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR);
  } else if (d == ".data") {
    cur_ = section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE);
  } else if (d == ".bss") {
    cur_ = section(".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE);
  } else if (d == ".section") {
    // Only the form the map section is opened with.
    if (a != ".kivo_map, \"aw\", %progbits") return false;
    cur_ = section(".kivo_map", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE);
  } else if (d == ".p2align") {
    int64_t p = 0;
    if (!parse_int(a, p)) return false;
    return align(static_cast<int>(p));
  } else if (d == ".globl") {
    if (a.empty()) return false;
    for (char c : a)
      if (!name_char(c)) return false;
    syms_[sym(a)].global = true;
  } else if (d == ".type") {
    // Only a function's type, which the symbol table records.
    const size_t comma = a.find(',');
    if (comma == std::string_view::npos || trim(a.substr(comma + 1)) != "%function") return false;
    const std::string_view n = trim(a.substr(0, comma));
    if (n.empty()) return false;
    for (char c : n)
      if (!name_char(c)) return false;
    syms_[sym(n)].func = true;
  } else if (d == ".set") {
    const size_t comma = a.find(',');
    if (comma == std::string_view::npos) return false;
    std::string_view n = trim(a.substr(0, comma));
    // A number, or a constant set before (SYS_OPEN, SYS_OPENAT).
    const std::string_view e = trim(a.substr(comma + 1));
    int64_t v = 0;
    if (n.empty() || e.empty()) return false;
    if (!parse_int(e, v)) {
      for (char c : e)
        if (!name_char(c)) return false;
      const Sym& from = syms_[sym(e)];
      if (!from.abs) return false;
      v = from.value;
    }
    Sym& y = syms_[sym(n)];
    if (y.sec != kNone || y.global) return false;
    y.abs = true;
    y.value = v;
  } else if (d == ".byte") {
    return data(a, 1);
  } else if (d == ".long") {
    return data(a, 4);
  } else if (d == ".quad") {
    return data(a, 8);
  } else if (d == ".space" || d == ".zero") {
    int64_t n = 0;
    if (cur_ == kNone || !parse_int(a, n) || n < 0 || n > (int64_t{1} << 30)) return false;
    Section& s = secs_[cur_];
    data_state(s);
    if (n > 0 && s.state != Section::M_DATA) mark(s, false);
    s.bytes.append(static_cast<size_t>(n), '\0');
  } else if (d == ".ascii" || d == ".asciz") {
    if (cur_ == kNone || a.size() < 2 || a.front() != '"' || a.back() != '"') return false;
    data_state(secs_[cur_]);
    std::string_view q = a.substr(1, a.size() - 2);
    std::string& out = secs_[cur_].bytes;
    for (size_t i = 0; i < q.size(); i++) {
      const char c = q[i];
      if (c == '"') return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (++i >= q.size()) return false;
      switch (q[i]) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        default: {
          // Up to three octal digits.
          int v = 0, n = 0;
          while (n < 3 && i < q.size() && q[i] >= '0' && q[i] <= '7') {
            v = v * 8 + (q[i] - '0');
            i++;
            n++;
          }
          if (n == 0 || v > 255) return false;
          i--;
          out.push_back(static_cast<char>(v));
        }
      }
    }
    if (d == ".asciz") out.push_back('\0');
  } else {
    return false;
  }
  return true;
}

bool Writer::instruction(std::string_view s) {
  if (cur_ == kNone) return false;
  Section& sec = secs_[cur_];
  if ((sec.flags & SHF_EXECINSTR) == 0) return false;
  A64Insn in;
  if (!a64_encode(s, in)) return false;
  if (sec.p2max < 2) sec.p2max = 2;
  if (sec.state != Section::M_CODE) {
    // Bytes before a section's first instruction are data.
    if (sec.state == Section::M_NONE && !sec.bytes.empty()) sec.maps.push_back({0, false});
    mark(sec, true);
  }
  // An instruction after data that is not a whole number of words is
  // placed where the assembler places it: the assembler refuses it.
  if (sec.bytes.size() & 3) return false;
  const uint32_t at = static_cast<uint32_t>(sec.bytes.size());
  add_le(sec.bytes, in.word, 4);
  if (in.fix != A64Fix::None) {
    if (in.sym.empty()) return false;
    Ref r;
    r.at = at;
    r.sym = use(in.sym);
    r.addend = in.addend;
    r.size = 4;
    r.kind = K_INSN;
    r.fix = in.fix;
    sec.refs.push_back(r);
  }
  return true;
}

bool Writer::line(std::string_view s) {
  if (s.empty() || s[0] == '#') return true;
  if (s.size() >= 2 && s[0] == '/' && s[1] == '/') return true;
  // A label, alone or before a statement.
  size_t n = 0;
  while (n < s.size() && name_char(s[n])) n++;
  if (n > 0 && n < s.size() && s[n] == ':') {
    if (cur_ == kNone) return false;
    Sym& y = syms_[sym(s.substr(0, n))];
    if (y.sec != kNone || y.abs) return false;
    y.sec = cur_;
    y.off = static_cast<uint32_t>(secs_[cur_].bytes.size());
    s = trim(s.substr(n + 1));
    if (s.empty()) return true;
  }
  // A comment after the statement is dropped; several statements on one
  // line are left to the assembler.
  bool quoted = false;
  for (size_t i = 0; i < s.size(); i++) {
    if (quoted) {
      if (s[i] == '\\') i++;
      else if (s[i] == '"') quoted = false;
      continue;
    }
    if (s[i] == '"') {
      quoted = true;
      continue;
    }
    if (s[i] == ';') return false;
    if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      s = trim(s.substr(0, i));
      break;
    }
  }
  if (s.empty()) return true;
  if (s[0] == '.') {
    size_t n = 0;
    while (n < s.size() && s[n] != ' ' && s[n] != '\t') n++;
    return directive(s.substr(0, n), trim(s.substr(n)));
  }
  if (s == "_MAPSECTION") return directive(".section", ".kivo_map, \"aw\", %progbits");
  if (s[0] == '_') return false;
  if (s.find('"') != std::string_view::npos) return false;
  // NAME .req REG
  if (n > 0 && n < s.size() && (s[n] == ' ' || s[n] == '\t')) {
    const std::string_view rest = trim(s.substr(n));
    if (rest.substr(0, 5) == ".req " || rest.substr(0, 5) == ".req\t")
      return req(s.substr(0, n), trim(rest.substr(5)));
  }
  return instruction(s);
}

// Fills the section's fields, or lists the relocations they need.
bool Writer::resolve(uint32_t si, std::vector<std::vector<Rela>>& relas) {
  Section& s = secs_[si];
  auto rela = [&](uint64_t off, uint32_t y, uint32_t type, int64_t addend) {
    relas[si].push_back({off, (static_cast<uint64_t>(y) << 32) | type, addend});
  };
  // A local label stands in a relocation as its section plus its offset.
  auto target = [&](uint32_t y, int64_t& addend) -> uint32_t {
    const Sym& t = syms_[y];
    if (t.sec != kNone && !t.global) {
      addend += t.off;
      return 1 + t.sec;
    }
    return t.elf;
  };
  auto fail = [&](const char* what, const Sym& y) {
    why_ = std::string("(") + what + " " + std::string(y.name) + ")";
    return false;
  };
  for (const Ref& r : s.refs) {
    const Sym& y = syms_[r.sym];
    const bool here = y.sec == si && !y.global;
    switch (r.kind) {
      case K_DIFF: {
        const Sym& m = syms_[r.minus];
        int64_t v;
        if (y.abs && m.abs) v = y.value - m.value;
        else if (y.sec != kNone && y.sec == m.sec) v = static_cast<int64_t>(y.off) - static_cast<int64_t>(m.off);
        else return fail("a difference it cannot resolve:", y);
        v += r.addend;
        if (r.size == 4 && (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX))) return fail("out of range:", y);
        if (r.size == 1 && (v < -128 || v > 255)) return fail("out of range:", y);
        put_le(s.bytes, r.at, static_cast<uint64_t>(v), r.size);
        break;
      }
      case K_ABS: {
        if (y.abs) {
          const int64_t v = y.value + r.addend;
          if (r.size == 4 && (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX))) return fail("out of range:", y);
          put_le(s.bytes, r.at, static_cast<uint64_t>(v), r.size);
          break;
        }
        int64_t addend = r.addend;
        const uint32_t t = target(r.sym, addend);
        rela(r.at, t, r.size == 8 ? R_ABS64 : R_ABS32, addend);
        break;
      }
      case K_PCREL: {
        if (y.abs) return fail("a constant less its place:", y);
        if (y.sec == si) {
          const int64_t v = static_cast<int64_t>(y.off) + r.addend - static_cast<int64_t>(r.at);
          if (v < INT32_MIN || v > INT32_MAX) return fail("out of range:", y);
          put_le(s.bytes, r.at, static_cast<uint64_t>(v), 4);
          break;
        }
        int64_t addend = r.addend;
        const uint32_t t = target(r.sym, addend);
        rela(r.at, t, R_PREL32, addend);
        break;
      }
      case K_INSN: {
        if (y.abs) return fail("a constant as an address:", y);
        const bool pc = r.fix == A64Fix::Call26 || r.fix == A64Fix::Jump26 || r.fix == A64Fix::CondBr19 ||
                        r.fix == A64Fix::TstBr14 || r.fix == A64Fix::AdrLo21 || r.fix == A64Fix::Ld19;
        // A branch, adr or literal load to a local label of this section is
        // reached in place; one to a global label stays a relocation, as
        // the linker may send it elsewhere.
        if (pc && here) {
          uint32_t w = get32(s.bytes, r.at);
          const int64_t d = static_cast<int64_t>(y.off) + r.addend - static_cast<int64_t>(r.at);
          if (!patch(w, r.fix, d)) return fail("a reference out of the field's reach:", y);
          put_le(s.bytes, r.at, w, 4);
          break;
        }
        int64_t addend = r.addend;
        const uint32_t t = target(r.sym, addend);
        rela(r.at, t, rela_type(r.fix), addend);
        break;
      }
    }
  }
  return true;
}

void Writer::write(std::string& o, const std::vector<std::vector<Rela>>& relas) {
  // The symbol table: the null symbol, the sections, the mapping symbols,
  // the local labels and constants that the linker's table keeps (labels
  // named L... are left out, as they are stripped from the assembler's
  // objects), the globals.
  std::string symtab(24, '\0'), strtab(1, '\0');
  auto add_sym = [&](uint32_t name, uint8_t info, uint16_t shndx, uint64_t value) {
    add_le(symtab, name, 4);
    symtab.push_back(static_cast<char>(info));
    symtab.push_back(0);
    add_le(symtab, shndx, 2);
    add_le(symtab, value, 8);
    add_le(symtab, 0, 8);
  };
  auto add_str = [&](std::string_view n) {
    const uint32_t at = static_cast<uint32_t>(strtab.size());
    strtab.append(n);
    strtab.push_back('\0');
    return at;
  };
  // Section header indexes: 1 + k for the program's sections.
  for (uint32_t k = 0; k < secs_.size(); k++) add_sym(0, 3, static_cast<uint16_t>(1 + k), 0);
  uint32_t xname = 0, dname = 0;
  for (uint32_t k = 0; k < secs_.size(); k++) {
    for (const Map& m : secs_[k].maps) {
      uint32_t& nm = m.code ? xname : dname;
      if (!nm) nm = add_str(m.code ? "$x" : "$d");
      add_sym(nm, 0, static_cast<uint16_t>(1 + k), m.off);
    }
  }
  for (const Sym& y : syms_) {
    if (!listed_local(y)) continue;
    if (y.abs)
      add_sym(add_str(y.name), 0, 0xfff1, static_cast<uint64_t>(y.value));
    else
      add_sym(add_str(y.name), y.func ? 2 : 0, static_cast<uint16_t>(1 + y.sec), y.off);
  }
  // The globals in the order run() gave them their indexes.
  const uint32_t first_global = static_cast<uint32_t>(symtab.size() / 24);
  for (const Sym& y : syms_) {
    if (!y.global) continue;
    add_sym(add_str(y.name), y.func ? 0x12 : 0x10, y.sec == kNone ? 0 : static_cast<uint16_t>(1 + y.sec),
            y.sec == kNone ? 0 : y.off);
  }

  // Section headers: null, the program's sections, their relocations, the
  // symbol table, its strings, the section names.
  std::string shstr(1, '\0');
  auto add_shstr = [&](const std::string& n) {
    const uint32_t at = static_cast<uint32_t>(shstr.size());
    shstr += n;
    shstr.push_back('\0');
    return at;
  };
  struct Hdr {
    uint32_t name, type;
    uint64_t flags, off = 0, size, align, entsize;
    uint32_t link, info;
    const std::string* data;
  };
  std::vector<Hdr> h;
  h.push_back({0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr});
  for (const Section& s : secs_)
    h.push_back({add_shstr(s.name), s.type, s.flags, 0, s.bytes.size(), uint64_t{1} << s.p2max, 0, 0, 0, &s.bytes});
  const uint32_t nsec = static_cast<uint32_t>(secs_.size());
  uint32_t nrela = 0;
  for (uint32_t k = 0; k < nsec; k++)
    if (!relas[k].empty()) nrela++;
  const uint32_t symtab_ix = 1 + nsec + nrela;
  std::vector<std::string> rela_data;
  rela_data.reserve(nrela);
  for (uint32_t k = 0; k < nsec; k++) {
    if (relas[k].empty()) continue;
    std::string d;
    d.reserve(relas[k].size() * 24);
    for (const Rela& r : relas[k]) {
      add_le(d, r.off, 8);
      add_le(d, r.info, 8);
      add_le(d, static_cast<uint64_t>(r.addend), 8);
    }
    rela_data.push_back(std::move(d));
    h.push_back({add_shstr(".rela" + secs_[k].name), SHT_RELA, SHF_INFO_LINK, 0, rela_data.back().size(), 8, 24,
                 symtab_ix, 1 + k, &rela_data.back()});
  }
  h.push_back({add_shstr(".symtab"), SHT_SYMTAB, 0, 0, symtab.size(), 8, 24, symtab_ix + 1, first_global, &symtab});
  h.push_back({add_shstr(".strtab"), SHT_STRTAB, 0, 0, strtab.size(), 1, 0, 0, 0, &strtab});
  const uint32_t shstr_ix = static_cast<uint32_t>(h.size());
  h.push_back({add_shstr(".shstrtab"), SHT_STRTAB, 0, 0, 0, 1, 0, 0, 0, &shstr});
  h.back().size = shstr.size();

  o.assign(64, '\0');
  for (size_t i = 1; i < h.size(); i++) {
    Hdr& x = h[i];
    const uint64_t a = x.align ? x.align : 1;
    if (x.type != SHT_NOBITS) {
      while (o.size() % a) o.push_back('\0');
      x.off = o.size();
      o += *x.data;
    } else {
      x.off = o.size();
    }
  }
  while (o.size() % 8) o.push_back('\0');
  const uint64_t shoff = o.size();
  for (const Hdr& x : h) {
    add_le(o, x.name, 4);
    add_le(o, x.type, 4);
    add_le(o, x.flags, 8);
    add_le(o, 0, 8);
    add_le(o, x.off, 8);
    add_le(o, x.size, 8);
    add_le(o, x.link, 4);
    add_le(o, x.info, 4);
    add_le(o, x.align, 8);
    add_le(o, x.entsize, 8);
  }
  // The ELF header.
  std::string e;
  e += "\x7f" "ELF";
  e.push_back(2);  // 64-bit
  e.push_back(1);  // little-endian
  e.push_back(1);  // version
  e.append(9, '\0');
  add_le(e, 1, 2);    // relocatable
  add_le(e, 183, 2);  // AArch64
  add_le(e, 1, 4);
  add_le(e, 0, 8);  // entry
  add_le(e, 0, 8);  // program headers
  add_le(e, shoff, 8);
  add_le(e, 0, 4);   // flags
  add_le(e, 64, 2);  // header size
  add_le(e, 0, 2);
  add_le(e, 0, 2);
  add_le(e, 64, 2);  // section header size
  add_le(e, h.size(), 2);
  add_le(e, shstr_ix, 2);
  o.replace(0, 64, e);
}

bool Writer::run(std::string& object, std::string* refused) {
  secs_.reserve(8);
  section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR);
  section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE);
  section(".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE);
  cur_ = 0;
  syms_.reserve(text_.size() / 64);
  {
    size_t n = 1024;
    while (n < text_.size() / 64) n *= 2;
    slots_.assign(n, 0);
  }
  bool in_macro = false, in_comment = false;
  size_t pos = 0;
  auto refuse = [&](std::string_view l) {
    if (refused) *refused = std::string(l);
    return false;
  };
  while (pos < text_.size()) {
    size_t nl = text_.find('\n', pos);
    if (nl == std::string_view::npos) nl = text_.size();
    std::string_view l = trim(text_.substr(pos, nl - pos));
    pos = nl + 1;
    if (in_comment) {
      if (l.find("*/") != std::string_view::npos) {
        if (l.substr(l.find("*/") + 2).find_first_not_of(" \t") != std::string_view::npos) return refuse(l);
        in_comment = false;
      }
      continue;
    }
    if (in_macro) {
      if (l.substr(0, 5) == ".endm") in_macro = false;
      continue;
    }
    if (l.substr(0, 2) == "/*") {
      const size_t end = l.find("*/", 2);
      if (end == std::string_view::npos) in_comment = true;
      else if (l.substr(end + 2).find_first_not_of(" \t") != std::string_view::npos) return refuse(l);
      continue;
    }
    if (l.substr(0, 7) == ".macro ") {
      in_macro = true;
      continue;
    }
    if (!line(l)) return refuse(l);
  }
  if (in_macro || in_comment) return refuse("(end of text)");
  // Undefined names referred to become global, as outside symbols.
  for (Sym& y : syms_)
    if (y.used && y.sec == kNone && !y.abs) y.global = true;
  // A mapping symbol at a section's end marks no bytes: the assembler
  // drops it.
  for (Section& s : secs_)
    while (!s.maps.empty() && s.maps.back().off >= s.bytes.size()) s.maps.pop_back();
  // Global indexes first (resolve names them), then the table itself.
  {
    uint32_t next = 1 + static_cast<uint32_t>(secs_.size());
    for (const Section& s : secs_) next += static_cast<uint32_t>(s.maps.size());
    for (const Sym& y : syms_) next += listed_local(y);
    for (Sym& y : syms_)
      if (y.global) y.elf = next++;
  }
  std::vector<std::vector<Rela>> relas(secs_.size());
  for (uint32_t k = 0; k < secs_.size(); k++)
    if (!resolve(k, relas)) return refuse(why_);
  write(object, relas);
  return true;
}

}  // namespace

bool a64_write_object(std::string_view text, std::string& object, std::string* refused) {
  Writer w(text);
  return w.run(object, refused);
}

}  // namespace kvc
