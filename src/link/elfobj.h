// What the two in-process object writers (x64obj.cpp, a64obj.cpp) share:
// the reading of a program's assembly text line by line, the names and
// numbers of its statements, the directives both take alike, the symbol
// table of its names and the writing of the relocatable ELF object (its
// sections, symbols and relocations). Each writer keeps its own sections'
// contents, its instructions and its relocation types.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvc::elfobj {

constexpr uint32_t kNone = UINT32_MAX;

// ELF constants of the object.
constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_NOBITS = 8;
constexpr uint64_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4, SHF_INFO_LINK = 0x40;

inline bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '$';
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A decimal or 0x number, perhaps negative, spaces around it allowed.
bool parse_int(std::string_view s, int64_t& v);

// Whether `s` is one name (as .globl and .type take it).
bool plain_name(std::string_view s);

inline void put_le(std::string& out, size_t at, uint64_t v, int size) {
  for (int i = 0; i < size; i++) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void add_le(std::string& out, uint64_t v, int size) {
  for (int i = 0; i < size; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Appends to `out` the bytes of the quoted string `a` of an .ascii or
// .asciz (`d`) line, a NUL after them for .asciz: \n, \t, \\, \" and up to
// three octal digits escaped.
bool string_bytes(std::string_view d, std::string_view a, std::string& out);

// Feeds `line` each line of `text`, trimmed, but those of a .macro's body
// and of /* */ comments. Returns false, with the line in `refused` when
// given, when `line` refuses one, when a comment's end is followed by more
// on its line, or when the text ends inside a macro or a comment.
template <class Line>
bool read_lines(std::string_view text, std::string* refused, Line&& line) {
  bool in_macro = false, in_comment = false;
  size_t pos = 0;
  auto refuse = [&](std::string_view l) {
    if (refused) *refused = std::string(l);
    return false;
  };
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view l = trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (in_comment) {
      const size_t end = l.find("*/");
      if (end != std::string_view::npos) {
        if (l.substr(end + 2).find_first_not_of(" \t") != std::string_view::npos) return refuse(l);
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
  return true;
}

struct Sym {
  std::string_view name;
  uint32_t sec = kNone;  // the defining section; kNone while undefined
  uint32_t off = 0;      // offset in the section (x86-64: among its fixed bytes)
  uint32_t nv = 0;       // x86-64: the section's gaps and jumps before it
  int64_t value = 0;     // of a .set constant
  bool abs = false;
  bool global = false;
  bool func = false;  // typed as a function (.type name, %function)
  bool used = false;
  uint32_t elf = 0;
};

// The symbols of a text's names, each made on first sight.
class Symbols {
 public:
  // Sized for a text of `text_size` bytes.
  void reserve(size_t text_size);
  uint32_t sym(std::string_view name);
  // The symbol of a name that a field, a jump or an instruction refers to.
  uint32_t use(std::string_view name) {
    const uint32_t y = sym(name);
    syms_[y].used = true;
    return y;
  }
  // Defines a label at `off` of section `sec` (x86-64: after `nv` of its
  // gaps and jumps); false when the name is a label or a constant already.
  bool define(std::string_view name, uint32_t sec, uint32_t off, uint32_t nv) {
    Sym& y = syms_[sym(name)];
    if (y.sec != kNone || y.abs) return false;
    y.sec = sec;
    y.off = off;
    y.nv = nv;
    return true;
  }
  Sym& operator[](uint32_t y) { return syms_[y]; }
  const Sym& operator[](uint32_t y) const { return syms_[y]; }
  std::vector<Sym>::iterator begin() { return syms_.begin(); }
  std::vector<Sym>::iterator end() { return syms_.end(); }
  std::vector<Sym>::const_iterator begin() const { return syms_.begin(); }
  std::vector<Sym>::const_iterator end() const { return syms_.end(); }

  // Whether a symbol that is not global stands in the symbol table: the
  // constants and the labels but those named L... (the assembler's objects
  // have those stripped) and .L... (the assembler's own local labels).
  static bool listed_local(const Sym& y) {
    return !y.global && (y.abs || (y.sec != kNone && y.name[0] != 'L' && y.name[0] != '.'));
  }
  // Undefined names referred to become global, as outside symbols.
  void outside_global();
  // Gives the globals their indexes in the symbol table, after its
  // `first_local` entries before the listed locals (the null symbol, the
  // sections', the mapping symbols).
  void number_globals(uint32_t first_local);

 private:
  std::vector<Sym> syms_;
  // An open-addressed table of words holding a symbol's index (low half)
  // and its name's hash (high half; 0 free), kept at most half full.
  std::vector<uint64_t> slots_;
  void place(uint64_t word);
  // Names of a short prefix and a count (.Lb12, Lln7, K_g3): the
  // program's labels, millions of them in a large program, found by their
  // count in a row of their prefix, whose neighbours in the text are
  // neighbours in memory too.
  struct Counted {
    std::string_view prefix;
    std::vector<uint32_t> index;  // by count; kNone where not yet seen
  };
  std::vector<Counted> counted_;
  uint32_t* counted_slot(std::string_view name);
};

// .globl NAME.
bool declare_global(Symbols& syms, std::string_view a);
// .set NAME, NUMBER (or, with `from_constant`, a constant set before).
bool set_constant(Symbols& syms, std::string_view a, bool from_constant);

// One item of a .byte, .long or .quad list: a sum of numbers (`addend`),
// at most one name added (`sym`, marked used) and at most one name taken
// away (`minus`) or, when `dot_allowed`, "." (`dot`: the field's own place).
struct Item {
  uint32_t sym = kNone, minus = kNone;
  int64_t addend = 0;
  bool dot = false;
};
bool parse_item(std::string_view item, Symbols& syms, bool dot_allowed, Item& it);

// What every section has, each writer adding what it lays out.
struct SectionBase {
  std::string name;
  uint32_t type = SHT_PROGBITS;
  uint64_t flags = 0;
  uint8_t p2max = 0;
  std::string bytes;  // the bytes as written (zeros for .bss)
};

// The section of a name, made on first sight.
template <class S>
uint32_t section(std::vector<S>& secs, std::string_view name, uint32_t type, uint64_t flags) {
  for (uint32_t i = 0; i < secs.size(); i++)
    if (secs[i].name == name) return i;
  S s;
  s.name = std::string(name);
  s.type = type;
  s.flags = flags;
  secs.push_back(std::move(s));
  return static_cast<uint32_t>(secs.size() - 1);
}

// .text, .data and .bss, first in every object.
template <class S>
void standard_sections(std::vector<S>& secs) {
  secs.reserve(8);
  section(secs, ".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR);
  section(secs, ".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE);
  section(secs, ".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE);
}

// Whether `d` is .text, .data, .bss or .section.
inline bool section_directive(std::string_view d) {
  return d == ".text" || d == ".data" || d == ".bss" || d == ".section";
}
// Makes `cur` the section that directive opens; a .section only of the
// form the map section is opened with (`map_args`: its arguments, which
// name the section's type the target's way).
template <class S>
bool open_section(std::vector<S>& secs, std::string_view d, std::string_view a, std::string_view map_args,
                  uint32_t& cur) {
  if (d == ".text") {
    cur = section(secs, ".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR);
  } else if (d == ".data") {
    cur = section(secs, ".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE);
  } else if (d == ".bss") {
    cur = section(secs, ".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE);
  } else {
    if (a != map_args) return false;
    cur = section(secs, ".kivo_map", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE);
  }
  return true;
}

struct Rela {
  uint64_t off;
  uint64_t info;
  int64_t addend;
};

// The symbol table as it is built, with its names' strings.
struct Symtab {
  std::string tab = std::string(24, '\0');  // the null symbol first
  std::string str = std::string(1, '\0');
  void add(uint32_t name, uint8_t info, uint16_t shndx, uint64_t value);
  uint32_t name(std::string_view n);
  // The symbols of the program's `n` sections (section header 1 + k).
  void sections(uint32_t n);
  // The listed locals and then the globals (in the order of their
  // indexes), at their addresses by `addr`; returns the first global's
  // index.
  template <class Addr>
  uint32_t names(const Symbols& syms, Addr addr) {
    for (const Sym& y : syms) {
      if (!Symbols::listed_local(y)) continue;
      if (y.abs)
        add(name(y.name), 0, 0xfff1, static_cast<uint64_t>(y.value));
      else
        add(name(y.name), y.func ? 2 : 0, static_cast<uint16_t>(1 + y.sec), addr(y));
    }
    const uint32_t first_global = static_cast<uint32_t>(tab.size() / 24);
    for (const Sym& y : syms) {
      if (!y.global) continue;
      add(name(y.name), y.func ? 0x12 : 0x10, y.sec == kNone ? 0 : static_cast<uint16_t>(1 + y.sec),
          y.sec == kNone ? 0 : addr(y));
    }
    return first_global;
  }
};

// A program section as the object holds it.
struct OutSection {
  const std::string* name;
  uint32_t type;
  uint64_t flags;
  uint8_t p2max;
  const std::string* data;
};

// Writes into `o` the relocatable object for `machine`: its header, the
// program's sections, their relocations (`relas`, by section), the symbol
// table `st` (its globals from `first_global` on), its strings and the
// section names.
void write_elf(std::string& o, uint16_t machine, const std::vector<OutSection>& secs,
               const std::vector<std::vector<Rela>>& relas, const Symtab& st, uint32_t first_global);

}  // namespace kvc::elfobj
