// The in-process arm64 object writer. Every instruction is one 32-bit
// word, so one pass over the text lays out the sections' bytes, symbols and
// references, and a second fills the references: a branch, adr or literal
// load to a local label of its own section is written in place (its field's
// range checked), every other reference becomes a RELA relocation, against
// the label's section when the label is local and against the symbol itself
// when it is global or outside. adrp and :lo12: references are always
// relocations, as the assembler writes them. The symbol table also holds
// the mapping symbols ($x before code, $d before data) that tell
// disassemblers and the linker which bytes are instructions. The text's
// reading, the directives both writers take alike, the symbol table and
// the ELF file itself are the shared ones of elfobj.h.
#include "link/a64obj.h"

#include <cstdint>
#include <string>
#include <vector>

#include "link/a64enc.h"
#include "link/elfobj.h"

namespace kvc {

namespace {

using namespace elfobj;

constexpr uint32_t R_ABS64 = 257, R_ABS32 = 258, R_PREL32 = 261, R_LD_PREL_LO19 = 273, R_ADR_PREL_LO21 = 274,
                   R_ADR_PREL_PG_HI21 = 275, R_ADD_ABS_LO12_NC = 277, R_LDST8_ABS_LO12_NC = 278,
                   R_TSTBR14 = 279, R_CONDBR19 = 280, R_JUMP26 = 282, R_CALL26 = 283,
                   R_LDST16_ABS_LO12_NC = 284, R_LDST32_ABS_LO12_NC = 285, R_LDST64_ABS_LO12_NC = 286,
                   R_LDST128_ABS_LO12_NC = 299;
constexpr uint32_t kNop = 0xd503201f;
// The arguments of the .section line that opens the map section.
constexpr std::string_view kMapArgs = ".kivo_map, \"aw\", %progbits";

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

struct Section : SectionBase {
  std::vector<Ref> refs;
  std::vector<Map> maps;
  enum : uint8_t { M_NONE, M_CODE, M_DATA } state = M_NONE;
};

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
  Symbols syms_;
  uint32_t cur_ = kNone;
  std::string why_;  // a reference that cannot be resolved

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
    Item it;
    if (!parse_item(item, syms_, true, it)) return false;
    Ref r;
    r.at = static_cast<uint32_t>(s.bytes.size());
    r.size = static_cast<uint8_t>(size);
    r.sym = it.sym;
    r.minus = it.minus;
    r.addend = it.addend;
    const bool dot = it.dot;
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
  if (section_directive(d)) {
    return open_section(secs_, d, a, kMapArgs, cur_);
  } else if (d == ".p2align") {
    int64_t p = 0;
    if (!parse_int(a, p)) return false;
    return align(static_cast<int>(p));
  } else if (d == ".globl") {
    return declare_global(syms_, a);
  } else if (d == ".type") {
    // Only a function's type, which the symbol table records.
    const size_t comma = a.find(',');
    if (comma == std::string_view::npos || trim(a.substr(comma + 1)) != "%function") return false;
    const std::string_view n = trim(a.substr(0, comma));
    if (!plain_name(n)) return false;
    syms_[syms_.sym(n)].func = true;
  } else if (d == ".set") {
    // A number, or a constant set before (SYS_OPEN, SYS_OPENAT).
    return set_constant(syms_, a, true);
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
    if (cur_ == kNone) return false;
    data_state(secs_[cur_]);
    return string_bytes(d, a, secs_[cur_].bytes);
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
  // (Bytes before a section's first instruction were marked as data when
  // they were written.)
  if (sec.state != Section::M_CODE) mark(sec, true);
  // An instruction after data that is not a whole number of words is
  // placed where the assembler places it: the assembler refuses it.
  if (sec.bytes.size() & 3) return false;
  const uint32_t at = static_cast<uint32_t>(sec.bytes.size());
  add_le(sec.bytes, in.word, 4);
  if (in.fix != A64Fix::None) {
    if (in.sym.empty()) return false;
    Ref r;
    r.at = at;
    r.sym = syms_.use(in.sym);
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
    if (!syms_.define(s.substr(0, n), cur_, static_cast<uint32_t>(secs_[cur_].bytes.size()), 0)) return false;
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
  if (s == "_MAPSECTION") return directive(".section", kMapArgs);
  if (s[0] == '_') return false;
  if (s.find('"') != std::string_view::npos) return false;
  // NAME .req REG (the name measured again: a label may have stood before it)
  n = 0;
  while (n < s.size() && name_char(s[n])) n++;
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
  Symtab st;
  st.sections(static_cast<uint32_t>(secs_.size()));
  uint32_t xname = 0, dname = 0;
  for (uint32_t k = 0; k < secs_.size(); k++) {
    for (const Map& m : secs_[k].maps) {
      uint32_t& nm = m.code ? xname : dname;
      if (!nm) nm = st.name(m.code ? "$x" : "$d");
      st.add(nm, 0, static_cast<uint16_t>(1 + k), m.off);
    }
  }
  const uint32_t first_global = st.names(syms_, [](const Sym& y) -> uint64_t { return y.off; });
  std::vector<OutSection> out;
  for (const Section& s : secs_) out.push_back({&s.name, s.type, s.flags, s.p2max, &s.bytes});
  write_elf(o, 183, out, relas, st, first_global);  // AArch64
}

bool Writer::run(std::string& object, std::string* refused) {
  standard_sections(secs_);
  cur_ = 0;
  syms_.reserve(text_.size());
  if (!read_lines(text_, refused, [&](std::string_view l) { return line(l); })) return false;
  syms_.outside_global();
  // A mapping symbol at a section's end marks no bytes: the assembler
  // drops it.
  for (Section& s : secs_)
    while (!s.maps.empty() && s.maps.back().off >= s.bytes.size()) s.maps.pop_back();
  // Global indexes first (resolve names them), then the table itself.
  {
    uint32_t first_local = 1 + static_cast<uint32_t>(secs_.size());
    for (const Section& s : secs_) first_local += static_cast<uint32_t>(s.maps.size());
    syms_.number_globals(first_local);
  }
  std::vector<std::vector<Rela>> relas(secs_.size());
  for (uint32_t k = 0; k < secs_.size(); k++) {
    if (!resolve(k, relas)) {
      if (refused) *refused = why_;
      return false;
    }
  }
  write(object, relas);
  return true;
}

}  // namespace

bool a64_write_object(std::string_view text, std::string& object, std::string* refused) {
  Writer w(text);
  return w.run(object, refused);
}

}  // namespace kvc
