// The in-process x86-64 object writer. One pass over the text collects the
// sections' bytes, symbols and references, with each jump to a label of
// its own section kept aside as a choice between its 2-byte and its long
// form, and each alignment inside code that such jumps precede kept as a
// gap to be sized later. Layout then makes every such jump short, and
// lengthens the ones whose target lies out of a byte's reach, round after
// round, sizing the gaps on each round, until none changes (a jump is
// never made short again). References are resolved last: a label of the
// referring instruction's own section is written in place, any other
// becomes a relocation, against the label's section when the label is
// local and against the symbol itself when it is global or outside.
#include "link/x64obj.h"

#include <charconv>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "link/x64enc.h"

namespace kvc {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// ELF constants of the object.
constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_NOBITS = 8;
constexpr uint64_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4, SHF_INFO_LINK = 0x40;
constexpr uint32_t R_64 = 1, R_PC32 = 2, R_PLT32 = 4;

struct Sym {
  std::string_view name;
  uint32_t sec = kNone;  // the defining section; kNone while undefined
  uint32_t off = 0;      // offset among the section's fixed bytes
  uint32_t nv = 0;       // the section's gaps and jumps before it
  int64_t value = 0;     // of a .set constant
  bool abs = false;
  bool global = false;
  bool used = false;
  uint32_t elf = 0;
};

// A jump that may be short, or a gap of alignment padding, at fixed offset
// `at` of its section.
struct Var {
  uint32_t at = 0;
  uint32_t sym = kNone;  // a jump's target
  uint8_t p2 = 0;        // a gap's alignment, as a power of two; 0 for a jump
  uint8_t size = 0;
  bool lng = false;
  uint8_t sop = 0;       // the short form's opcode
  uint8_t llen = 0;      // the long form: bytes, its rel32 last
  uint8_t lbytes[8] = {};
};

enum RefKind : uint8_t { K_ABS, K_PC, K_CALL, K_DIFF };

// A field to fill: at fixed offset `at` (after `nv` variable parts), `size`
// bytes, holding sym + addend (K_ABS), sym + addend - the field's address
// (K_PC, K_CALL) or sym - minus + addend (K_DIFF).
struct Ref {
  uint32_t at = 0, nv = 0;
  uint32_t sym = kNone, minus = kNone;
  int64_t addend = 0;
  uint8_t size = 0;
  RefKind kind = K_ABS;
};

struct Section {
  std::string name;
  uint32_t type = SHT_PROGBITS;
  uint64_t flags = 0;
  uint8_t p2max = 0;
  std::string bytes;  // the fixed bytes (zeros for .bss)
  std::vector<Var> vars;
  std::vector<Ref> refs;
  std::vector<uint64_t> prefix;  // after layout: the variable bytes before var k
  std::string out;               // after layout: the section's contents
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

// The multi-byte no-ops that pad code to an alignment: the longest, of 11
// bytes, while at least 11 remain, then the one of the length left.
const char* const kNops[12] = {
    "",
    "\x90",
    "\x66\x90",
    "\x0f\x1f\x00",
    "\x0f\x1f\x40\x00",
    "\x0f\x1f\x44\x00\x00",
    "\x66\x0f\x1f\x44\x00\x00",
    "\x0f\x1f\x80\x00\x00\x00\x00",
    "\x0f\x1f\x84\x00\x00\x00\x00\x00",
    "\x66\x0f\x1f\x84\x00\x00\x00\x00\x00",
    "\x66\x2e\x0f\x1f\x84\x00\x00\x00\x00\x00",
    "\x66\x66\x2e\x0f\x1f\x84\x00\x00\x00\x00\x00",
};

void add_padding(std::string& out, uint64_t n, bool code) {
  if (!code) {
    out.append(n, '\0');
    return;
  }
  while (n >= 11) {
    out.append(kNops[11], 11);
    n -= 11;
  }
  out.append(kNops[n], n);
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
  bool far_ = false;  // a jump within a section beyond a rel32's reach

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
  // Names of a short prefix and a count (.Lb12, .Lln7, K_g3): the
  // program's labels, millions of them in a large program, found by their
  // count in a row of their prefix, whose neighbours in the text are
  // neighbours in memory too.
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
  // The symbol of a name that a field or a jump refers to.
  uint32_t use(std::string_view name) {
    const uint32_t y = sym(name);
    syms_[y].used = true;
    return y;
  }
  // Whether a symbol that is not global stands in the symbol table: the
  // constants and the labels but those named L... (the assembler's objects
  // have those stripped).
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
  bool line(std::string_view s);
  bool directive(std::string_view name, std::string_view args);
  bool data(std::string_view args, int size);
  bool instruction(std::string_view s);
  bool align(int p2);
  void layout(Section& s);
  uint64_t addr(const Section& s, uint32_t at, uint32_t nv) const { return at + s.prefix[nv]; }
  uint64_t sym_addr(const Sym& y) const { return addr(secs_[y.sec], y.off, y.nv); }
  bool resolve(uint32_t si, std::vector<std::vector<Rela>>& relas);
  void write(std::string& object, const std::vector<std::vector<Rela>>& relas);
};

bool Writer::align(int p2) {
  if (cur_ == kNone || p2 < 0 || p2 > 12) return false;
  Section& s = secs_[cur_];
  if (p2 > s.p2max) s.p2max = static_cast<uint8_t>(p2);
  const bool code = (s.flags & SHF_EXECINSTR) != 0;
  if (!code || s.vars.empty()) {
    const uint64_t m = (uint64_t{1} << p2) - 1;
    add_padding(s.bytes, (-s.bytes.size()) & m, code);
    return true;
  }
  Var v;
  v.at = static_cast<uint32_t>(s.bytes.size());
  v.p2 = static_cast<uint8_t>(p2);
  s.vars.push_back(v);
  return true;
}

// One data item list of .byte (1), .long (4) or .quad (8): each item a sum
// of numbers, at most one name added and at most one name taken away.
bool Writer::data(std::string_view args, int size) {
  if (cur_ == kNone) return false;
  Section& s = secs_[cur_];
  while (true) {
    const size_t comma = args.find(',');
    std::string_view item = trim(args.substr(0, comma));
    if (item.empty()) return false;
    Ref r;
    r.at = static_cast<uint32_t>(s.bytes.size());
    r.nv = static_cast<uint32_t>(s.vars.size());
    r.size = static_cast<uint8_t>(size);
    bool neg = false, first = true;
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
      } else if (!neg && r.sym == kNone) {
        r.sym = use(term);
      } else if (neg && r.minus == kNone) {
        r.minus = sym(term);
      } else {
        return false;
      }
    }
    if (r.sym == kNone && r.minus == kNone) {
      const int64_t k = r.addend;
      if (size == 1 && (k < -128 || k > 255)) return false;
      add_le(s.bytes, static_cast<uint64_t>(k), size);
    } else {
      // A name is a relocation of 8 bytes or a .set constant; a 4-byte or
      // 1-byte field of names is taken only as a difference.
      if (r.sym == kNone) return false;
      r.kind = r.minus == kNone ? K_ABS : K_DIFF;
      if (r.kind == K_ABS && size != 8) return false;
      s.bytes.append(static_cast<size_t>(size), '\0');
      s.refs.push_back(r);
    }
    if (comma == std::string_view::npos) return true;
    args.remove_prefix(comma + 1);
  }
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
    if (a != ".kivo_map, \"aw\", @progbits") return false;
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
  } else if (d == ".set") {
    const size_t comma = a.find(',');
    if (comma == std::string_view::npos) return false;
    std::string_view n = trim(a.substr(0, comma));
    int64_t v = 0;
    if (n.empty() || !parse_int(a.substr(comma + 1), v)) return false;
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
    secs_[cur_].bytes.append(static_cast<size_t>(n), '\0');
  } else if (d == ".ascii" || d == ".asciz") {
    if (cur_ == kNone || a.size() < 2 || a.front() != '"' || a.back() != '"') return false;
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
  X64Insn in;
  if (!x64_encode(s, false, in)) return false;
  if (in.relaxable) {
    // The long form ends in its rel32; the short one is its opcode and a rel8.
    if (in.nrefs != 1 || in.len < 5 || in.len > 8) return false;
    Var v;
    v.at = static_cast<uint32_t>(sec.bytes.size());
    v.sym = use(in.refs[0].sym);
    v.sop = in.short_op;
    v.llen = in.len;
    std::memcpy(v.lbytes, in.bytes, in.len);
    sec.vars.push_back(v);
    return true;
  }
  const uint32_t at = static_cast<uint32_t>(sec.bytes.size());
  sec.bytes.append(reinterpret_cast<const char*>(in.bytes), in.len);
  for (int i = 0; i < in.nrefs; i++) {
    const X64Ref& x = in.refs[i];
    Ref r;
    r.at = at + x.at;
    r.nv = static_cast<uint32_t>(sec.vars.size());
    r.size = x.size;
    r.addend = x.addend;
    r.sym = use(x.sym);
    if (x.pc_rel) {
      if (x.size != 4) return false;
      r.kind = x.call ? K_CALL : K_PC;
    } else {
      if (x.size != 8) return false;
      r.kind = K_ABS;
    }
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
    y.nv = static_cast<uint32_t>(secs_[cur_].vars.size());
    s = trim(s.substr(n + 1));
    if (s.empty()) return true;
  }
  if (s[0] == '.') {
    size_t n = 0;
    while (n < s.size() && s[n] != ' ' && s[n] != '\t') n++;
    return directive(s.substr(0, n), trim(s.substr(n)));
  }
  if (s == "_MAPSECTION") return directive(".section", ".kivo_map, \"aw\", @progbits");
  if (s[0] == '_') return false;
  if (s.find('#') != std::string_view::npos || s.find('"') != std::string_view::npos) return false;
  return instruction(s);
}

void Writer::layout(Section& s) {
  const size_t n = s.vars.size();
  s.prefix.assign(n + 1, 0);
  // A jump to a label outside its section (or to none) keeps its long form.
  for (Var& v : s.vars) {
    if (v.p2) continue;
    const Sym& y = syms_[v.sym];
    const bool here = y.sec != kNone && &secs_[y.sec] == &s;
    v.lng = !here;
    v.size = v.lng ? v.llen : 2;
  }
  // The next gap at or after each index, for the rule below.
  std::vector<uint32_t> next_gap(n + 1, static_cast<uint32_t>(n));
  for (size_t k = n; k-- > 0;) next_gap[k] = s.vars[k].p2 ? static_cast<uint32_t>(k) : next_gap[k + 1];
  for (bool first = true;; first = false) {
    // One sweep in order: what lies before a jump has its size of this
    // sweep; a target further on still has its address of the last, moved
    // by what the code before the jump has grown since (its stretch),
    // unless a gap lies between, which may take the growth up.
    bool changed = false;
    uint64_t acc = 0;
    for (size_t k = 0; k < n; k++) {
      Var& v = s.vars[k];
      const int64_t stretch = first ? 0 : static_cast<int64_t>(acc) - static_cast<int64_t>(s.prefix[k]);
      s.prefix[k] = acc;
      if (v.p2) {
        const uint64_t m = (uint64_t{1} << v.p2) - 1;
        const uint8_t size = static_cast<uint8_t>((-(v.at + acc)) & m);
        changed |= size != v.size;
        v.size = size;
      } else if (!v.lng) {
        const Sym& y = syms_[v.sym];
        int64_t target;
        if (y.nv <= k) {
          target = static_cast<int64_t>(y.off + s.prefix[y.nv]);
        } else if (first) {
          // Before the first sweep has sized the gaps ahead: the fixed
          // bytes and the short jumps, gaps as nothing.
          target = static_cast<int64_t>(y.off + acc + 2 * (y.nv - k));
          for (size_t j = next_gap[k + 1]; j < y.nv; j = next_gap[j + 1]) target -= 2;
        } else {
          target = static_cast<int64_t>(y.off + s.prefix[y.nv]);
          if (stretch < 0 || next_gap[k + 1] >= y.nv) target += stretch;
        }
        const int64_t d = target - static_cast<int64_t>(v.at + acc + 2);
        if (d < -128 || d > 127) {
          v.lng = true;
          v.size = v.llen;
          changed = true;
        }
      }
      acc += v.size;
    }
    s.prefix[n] = acc;
    if (!changed && !first) break;
  }
  // The contents: the fixed bytes with the gaps and jumps in their places.
  const bool code = (s.flags & SHF_EXECINSTR) != 0;
  s.out.clear();
  s.out.reserve(s.bytes.size() + s.prefix[n]);
  size_t from = 0;
  for (size_t k = 0; k < n; k++) {
    Var& v = s.vars[k];
    s.out.append(s.bytes, from, v.at - from);
    from = v.at;
    if (v.p2) {
      add_padding(s.out, v.size, code);
      continue;
    }
    // A jump within the section gets its displacement here; one out of
    // it keeps a zero field for its relocation.
    const Sym& y = syms_[v.sym];
    const bool here = y.sec != kNone && &secs_[y.sec] == &s;
    const int64_t d = here ? static_cast<int64_t>(sym_addr(y)) -
                                 static_cast<int64_t>(v.at + s.prefix[k] + v.size)
                           : 0;
    if (!v.lng) {
      s.out.push_back(static_cast<char>(v.sop));
      s.out.push_back(static_cast<char>(d & 0xff));
    } else {
      if (d < INT32_MIN || d > INT32_MAX) far_ = true;
      s.out.append(reinterpret_cast<const char*>(v.lbytes), v.llen - 4);
      add_le(s.out, static_cast<uint64_t>(d), 4);
    }
  }
  s.out.append(s.bytes, from, std::string::npos);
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
      addend += static_cast<int64_t>(sym_addr(t));
      return 1 + t.sec;
    }
    return t.elf;
  };
  for (const Ref& r : s.refs) {
    const uint64_t field = addr(s, r.at, r.nv);
    const Sym& y = syms_[r.sym];
    switch (r.kind) {
      case K_DIFF: {
        const Sym& m = syms_[r.minus];
        int64_t v;
        if (y.abs && m.abs) v = y.value - m.value;
        else if (y.sec != kNone && y.sec == m.sec) v = static_cast<int64_t>(sym_addr(y)) - static_cast<int64_t>(sym_addr(m));
        else return false;
        v += r.addend;
        if (r.size == 4 && (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX))) return false;
        if (r.size == 1 && (v < -128 || v > 255)) return false;
        put_le(s.out, field, static_cast<uint64_t>(v), r.size);
        break;
      }
      case K_ABS: {
        if (y.abs) {
          put_le(s.out, field, static_cast<uint64_t>(y.value + r.addend), r.size);
          break;
        }
        int64_t addend = r.addend;
        const uint32_t t = target(r.sym, addend);
        rela(field, t, R_64, addend);
        break;
      }
      case K_PC:
      case K_CALL: {
        if (y.abs) return false;
        // A label of this section is reached in place, but a call or a
        // reference to a global one stays a relocation: the linker may
        // send it elsewhere.
        if (y.sec == si && !y.global) {
          const int64_t v = static_cast<int64_t>(sym_addr(y)) + r.addend - static_cast<int64_t>(field);
          if (v < INT32_MIN || v > INT32_MAX) return false;
          put_le(s.out, field, static_cast<uint64_t>(v), 4);
          break;
        }
        int64_t addend = r.addend;
        const uint32_t t = target(r.sym, addend);
        rela(field, t, r.kind == K_CALL ? R_PLT32 : R_PC32, addend);
        break;
      }
    }
  }
  // Jumps out of the section (layout filled those within it).
  for (size_t k = 0; k < s.vars.size(); k++) {
    const Var& v = s.vars[k];
    if (v.p2 || !v.lng) continue;
    const Sym& y = syms_[v.sym];
    if (y.sec == si) continue;
    if (y.abs) return false;
    const uint64_t field = v.at + s.prefix[k] + v.llen - 4;
    int64_t addend = -4;
    const uint32_t t = target(v.sym, addend);
    rela(field, t, R_PLT32, addend);
  }
  return true;
}

void Writer::write(std::string& o, const std::vector<std::vector<Rela>>& relas) {
  // The symbol table: the null symbol, the sections, the local labels and
  // constants that the linker's table keeps (labels named L... are left
  // out, as they are stripped from the assembler's objects), the globals.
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
  for (const Sym& y : syms_) {
    if (!listed_local(y)) continue;
    if (y.abs)
      add_sym(add_str(y.name), 0, 0xfff1, static_cast<uint64_t>(y.value));
    else
      add_sym(add_str(y.name), 0, static_cast<uint16_t>(1 + y.sec), sym_addr(y));
  }
  // The globals in the order run() gave them their indexes.
  const uint32_t first_global = static_cast<uint32_t>(symtab.size() / 24);
  for (const Sym& y : syms_) {
    if (!y.global) continue;
    add_sym(add_str(y.name), 0x10, y.sec == kNone ? 0 : static_cast<uint16_t>(1 + y.sec),
            y.sec == kNone ? 0 : sym_addr(y));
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
    h.push_back({add_shstr(s.name), s.type, s.flags, 0, s.out.size(), uint64_t{1} << s.p2max, 0, 0, 0, &s.out});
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
  add_le(e, 1, 2);   // relocatable
  add_le(e, 62, 2);  // x86-64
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
  for (Section& s : secs_) layout(s);
  if (far_) return refuse("(a jump beyond 2 GiB)");
  // Global indexes first (resolve names them), then the table itself.
  {
    uint32_t next = 1 + static_cast<uint32_t>(secs_.size());
    for (const Sym& y : syms_) next += listed_local(y);
    for (Sym& y : syms_)
      if (y.global) y.elf = next++;
  }
  std::vector<std::vector<Rela>> relas(secs_.size());
  for (uint32_t k = 0; k < secs_.size(); k++)
    if (!resolve(k, relas)) return refuse("(a reference it cannot resolve)");
  write(object, relas);
  return true;
}

}  // namespace

bool x64_write_object(std::string_view text, std::string& object, std::string* refused) {
  Writer w(text);
  return w.run(object, refused);
}

}  // namespace kvc
