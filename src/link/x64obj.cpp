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
// local and against the symbol itself when it is global or outside. The
// text's reading, the directives both writers take alike, the symbol table
// and the ELF file itself are the shared ones of elfobj.h.
#include "link/x64obj.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "link/elfobj.h"
#include "link/x64enc.h"

namespace kvc {

namespace {

using namespace elfobj;

constexpr uint32_t R_64 = 1, R_PC32 = 2, R_PLT32 = 4;
// The arguments of the .section line that opens the map section.
constexpr std::string_view kMapArgs = ".kivo_map, \"aw\", @progbits";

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

// Its `bytes` are the fixed bytes (zeros for .bss).
struct Section : SectionBase {
  std::vector<Var> vars;
  std::vector<Ref> refs;
  std::vector<uint64_t> prefix;  // after layout: the variable bytes before var k
  std::string out;               // after layout: the section's contents
};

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
  Symbols syms_;
  uint32_t cur_ = kNone;
  bool far_ = false;  // a jump within a section beyond a rel32's reach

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
    Item it;
    if (!parse_item(item, syms_, false, it)) return false;
    Ref r;
    r.at = static_cast<uint32_t>(s.bytes.size());
    r.nv = static_cast<uint32_t>(s.vars.size());
    r.size = static_cast<uint8_t>(size);
    r.sym = it.sym;
    r.minus = it.minus;
    r.addend = it.addend;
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
  if (section_directive(d)) {
    return open_section(secs_, d, a, kMapArgs, cur_);
  } else if (d == ".p2align") {
    int64_t p = 0;
    if (!parse_int(a, p)) return false;
    return align(static_cast<int>(p));
  } else if (d == ".globl") {
    return declare_global(syms_, a);
  } else if (d == ".set") {
    return set_constant(syms_, a, false);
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
    return cur_ != kNone && string_bytes(d, a, secs_[cur_].bytes);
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
    v.sym = syms_.use(in.refs[0].sym);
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
    r.sym = syms_.use(x.sym);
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
    const Section& sec = secs_[cur_];
    if (!syms_.define(s.substr(0, n), cur_, static_cast<uint32_t>(sec.bytes.size()),
                      static_cast<uint32_t>(sec.vars.size())))
      return false;
    s = trim(s.substr(n + 1));
    if (s.empty()) return true;
  }
  if (s[0] == '.') {
    size_t n = 0;
    while (n < s.size() && s[n] != ' ' && s[n] != '\t') n++;
    return directive(s.substr(0, n), trim(s.substr(n)));
  }
  if (s == "_MAPSECTION") return directive(".section", kMapArgs);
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
  Symtab st;
  st.sections(static_cast<uint32_t>(secs_.size()));
  const uint32_t first_global = st.names(syms_, [&](const Sym& y) { return sym_addr(y); });
  std::vector<OutSection> out;
  for (const Section& s : secs_) out.push_back({&s.name, s.type, s.flags, s.p2max, &s.out});
  write_elf(o, 62, out, relas, st, first_global);  // x86-64
}

bool Writer::run(std::string& object, std::string* refused) {
  standard_sections(secs_);
  cur_ = 0;
  syms_.reserve(text_.size());
  if (!read_lines(text_, refused, [&](std::string_view l) { return line(l); })) return false;
  auto refuse = [&](std::string_view l) {
    if (refused) *refused = std::string(l);
    return false;
  };
  syms_.outside_global();
  for (Section& s : secs_) layout(s);
  if (far_) return refuse("(a jump beyond 2 GiB)");
  // Global indexes first (resolve names them), then the table itself.
  syms_.number_globals(1 + static_cast<uint32_t>(secs_.size()));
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
