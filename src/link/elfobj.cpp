// The shared core of the in-process object writers: see elfobj.h.
#include "link/elfobj.h"

#include <algorithm>
#include <charconv>

namespace kvc::elfobj {

// Accepts a whole decimal or 0x number with an optional single minus sign and blanks around it.
// The digits are read as unsigned, so a second sign makes from_chars fail, and the r.ptr check
// refuses trailing text such as "12a". A bare "0x" is too short for the hex branch and fails in
// the decimal one, which stops at the x.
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

bool plain_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!name_char(c)) return false;
  return true;
}

// Appends to out as it decodes, so a false return can leave part of the string there. Inside the
// quotes, an unescaped quote or a lone backslash at the end is refused.
bool string_bytes(std::string_view d, std::string_view a, std::string& out) {
  if (a.size() < 2 || a.front() != '"' || a.back() != '"') return false;
  const std::string_view q = a.substr(1, a.size() - 2);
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
      // \101 gives 1*64 + 0*8 + 1 = 65, the byte 'A'; \400 gives 256, which no byte holds, and is
      // refused.
      default: {
        // Up to three octal digits.
        int v = 0, n = 0;
        while (n < 3 && i < q.size() && q[i] >= '0' && q[i] <= '7') {
          v = v * 8 + (q[i] - '0');
          i++;
          n++;
        }
        if (n == 0 || v > 255) return false;
        // The digit loop stops one past the last digit and the for loop steps again, so step back
        // or the next character would be lost.
        i--;
        out.push_back(static_cast<char>(v));
      }
    }
  }
  if (d == ".asciz") out.push_back('\0');
  return true;
}

namespace {

// FNV-1a, with the high half folded into the low. The forced top bit survives when sym() replaces
// the low half by an index, so an occupied slot is never 0, the mark of a free one.
uint64_t hash(std::string_view n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : n) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return (h ^ (h >> 32)) | (uint64_t{1} << 63);
}

}  // namespace

void Symbols::reserve(size_t text_size) {
  syms_.reserve(text_size / 64);
  // The slot count stays a power of two, since probing wraps with size - 1 as a mask.
  size_t n = 1024;
  while (n < text_size / 64) n *= 2;
  slots_.assign(n, 0);
}

// Linear probing from the hash in the word's upper half; the lower half is the symbol's index.
// Duplicates aren't looked for, so the caller must know the name is new. The probe ends only
// because the table keeps free slots.
void Symbols::place(uint64_t word) {
  const size_t mask = slots_.size() - 1;
  size_t i = (word >> 32) & mask;
  while (slots_[i]) i = (i + 1) & mask;
  slots_[i] = word;
}

// Names made of a short digit-free prefix and a number skip hashing: the number indexes a vector
// kept for the prefix, so "L12" is entry 12 of "L". Null sends the caller to the hash table. The
// pointer is into a vector that a later call may resize, so it must be used at once.
uint32_t* Symbols::counted_slot(std::string_view name) {
  size_t d = name.size();
  while (d > 0 && name[d - 1] >= '0' && name[d - 1] <= '9') d--;
  const size_t digits = name.size() - d;
  // A leading zero is refused because "L01" and "L1" would otherwise share entry 1. Nine digits at
  // most keep n within 32 bits.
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

uint32_t Symbols::sym(std::string_view name) {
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
    // The upper hash halves are compared first, so names are compared only when those agree.
    if ((w & ~uint64_t{0xffffffff}) == h && syms_[static_cast<uint32_t>(w)].name == name)
      return static_cast<uint32_t>(w);
  }
  Sym s;
  s.name = name;
  syms_.push_back(s);
  const uint32_t y = static_cast<uint32_t>(syms_.size() - 1);
  // Keeps the table at most half full: with 1024 slots, the 513th symbol doubles it. The words
  // carry their hash bits, so they are placed again without hashing names. The new symbol goes in
  // afterwards, into the final table.
  if (syms_.size() * 2 > slots_.size()) {
    std::vector<uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    for (uint64_t w : old)
      if (w) place(w);
  }
  place(h | y);
  return y;
}

// A name used but neither placed in a section nor set as a constant must come from another object,
// so it becomes global. This has to run before number_globals(), which numbers only symbols
// already marked.
void Symbols::outside_global() {
  for (Sym& y : syms_)
    if (y.used && y.sec == kNone && !y.abs) y.global = true;
}

// ELF wants all local symbols ahead of the globals, so the listed locals are counted first. With
// first_local 4 and 10 listed locals, the globals start at 14.
void Symbols::number_globals(uint32_t first_local) {
  uint32_t next = first_local;
  for (const Sym& y : syms_) next += listed_local(y);
  for (Sym& y : syms_)
    if (y.global) y.elf = next++;
}

bool declare_global(Symbols& syms, std::string_view a) {
  if (!plain_name(a)) return false;
  syms[syms.sym(a)].global = true;
  return true;
}

bool set_constant(Symbols& syms, std::string_view a, bool from_constant) {
  const size_t comma = a.find(',');
  if (comma == std::string_view::npos) return false;
  const std::string_view n = trim(a.substr(0, comma));
  const std::string_view e = trim(a.substr(comma + 1));
  int64_t v = 0;
  if (n.empty() || e.empty()) return false;
  if (!parse_int(e, v)) {
    if (!from_constant || !plain_name(e)) return false;
    const Sym& from = syms[syms.sym(e)];
    if (!from.abs) return false;
    // The value is copied out before the next sym() call, which may append a symbol and move the
    // entry that from refers to.
    v = from.value;
  }
  Sym& y = syms[syms.sym(n)];
  // A name that has a section or is global can't become a constant; one that is already a constant
  // takes the new value.
  if (y.sec != kNone || y.global) return false;
  y.abs = true;
  y.value = v;
  return true;
}

// Reduces a sum to at most one added symbol, one subtracted symbol or dot, and a constant: "a-b+8"
// gives sym a, minus b, addend 8. Numbers accumulate in any position, while a second added name
// fails. Results go into it as found, so it must arrive fresh and is only meaningful on true.
bool parse_item(std::string_view item, Symbols& syms, bool dot_allowed, Item& it) {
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
      it.addend += neg ? -k : k;
    } else if (dot_allowed && term == ".") {
      if (!neg || it.dot || it.minus != kNone) return false;
      it.dot = true;
    } else if (!neg && it.sym == kNone) {
      it.sym = syms.use(term);
    } else if (neg && it.minus == kNone && !it.dot) {
      it.minus = syms.sym(term);
    } else {
      return false;
    }
  }
  return true;
}

// One 24-byte ELF64 symbol entry, fields in file order; the visibility byte and the size are
// always 0.
void Symtab::add(uint32_t name, uint8_t info, uint16_t shndx, uint64_t value) {
  add_le(tab, name, 4);
  tab.push_back(static_cast<char>(info));
  tab.push_back(0);
  add_le(tab, shndx, 2);
  add_le(tab, value, 8);
  add_le(tab, 0, 8);
}

uint32_t Symtab::name(std::string_view n) {
  const uint32_t at = static_cast<uint32_t>(str.size());
  str.append(n);
  str.push_back('\0');
  return at;
}

void Symtab::sections(uint32_t n) {
  // Info 3 is a local section symbol. Section numbers start at 1 because header 0 is the null one.
  for (uint32_t k = 0; k < n; k++) add(0, 3, static_cast<uint16_t>(1 + k), 0);
}

// Builds the headers first, each pointing at its bytes, then lays out the data, then the header
// table, and fills in the ELF header last. The position in h is the section number, so the push
// order must match the computed indices. relas needs an entry, possibly empty, for each section.
void write_elf(std::string& o, uint16_t machine, const std::vector<OutSection>& secs,
               const std::vector<std::vector<Rela>>& relas, const Symtab& st, uint32_t first_global) {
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
  for (const OutSection& s : secs)
    h.push_back({add_shstr(*s.name), s.type, s.flags, 0, s.data->size(), uint64_t{1} << s.p2max, 0, 0, 0, s.data});
  const uint32_t nsec = static_cast<uint32_t>(secs.size());
  uint32_t nrela = 0;
  for (uint32_t k = 0; k < nsec; k++)
    if (!relas[k].empty()) nrela++;
  // Needed before the symbol table is pushed, as relocation headers link to it. With 3 sections, 2
  // of them relocated, it is 6, the symbol strings 7 and the section names 8.
  const uint32_t symtab_ix = 1 + nsec + nrela;
  std::vector<std::string> rela_data;
  // The headers keep pointers to these strings, so the vector must not reallocate while it fills.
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
    h.push_back({add_shstr(".rela" + *secs[k].name), SHT_RELA, SHF_INFO_LINK, 0, rela_data.back().size(), 8, 24,
                 symtab_ix, 1 + k, &rela_data.back()});
  }
  // The info field holds the index of the first non-local symbol, and link names the string table
  // that follows.
  h.push_back({add_shstr(".symtab"), SHT_SYMTAB, 0, 0, st.tab.size(), 8, 24, symtab_ix + 1, first_global, &st.tab});
  h.push_back({add_shstr(".strtab"), SHT_STRTAB, 0, 0, st.str.size(), 1, 0, 0, 0, &st.str});
  const uint32_t shstr_ix = static_cast<uint32_t>(h.size());
  h.push_back({add_shstr(".shstrtab"), SHT_STRTAB, 0, 0, 0, 1, 0, 0, 0, &shstr});
  // Set only now, because adding the table's own name has just lengthened it.
  h.back().size = shstr.size();

  // Room for the ELF header, which needs the header table's offset and is written over these bytes
  // at the end.
  o.assign(64, '\0');
  for (size_t i = 1; i < h.size(); i++) {
    Hdr& x = h[i];
    const uint64_t a = x.align ? x.align : 1;
    // A NOBITS section keeps its size in the header but puts no bytes in the file.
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
  add_le(e, 1, 2);  // relocatable
  add_le(e, machine, 2);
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

}  // namespace kvc::elfobj
