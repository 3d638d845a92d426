// The isolation validator's object reader: 64-bit Mach-O (macOS targets)
// and 64-bit ELF relocatable objects (Linux targets) into one form of
// sections, symbols and relocations. Every table is checked to lie inside
// the file before it is read, so a truncated or inconsistent object is
// refused as damaged and nothing is read outside its bytes.
#include "link/sfi.h"

#include "support/files.h"

namespace kvc {

namespace {

// Bytes are little-endian and n is at most 8: 34 12 with n = 2 gives 0x1234. The offset is not
// checked here, so callers must first prove the range with inside(). Without the unsigned cast, a
// byte above 0x7f could enter the sum as a negative number.
uint64_t le(const std::string& b, uint64_t off, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v * 256 + static_cast<unsigned char>(b[off + static_cast<uint64_t>(i)]);
  return v;
}

// True when [off, off + len) lies inside a text of `size` bytes.
bool inside(uint64_t size, uint64_t off, uint64_t len) { return off <= size && len <= size - off; }

// Names that the linker places in its code output sections whatever their
// flags (.text and .text.*, .init, .fini, the stubs and linkonce text).
bool code_named(const std::string& n) {
  // Exact names and prefixes are kept apart so that ".text.kivo_mon" counts as code while a name
  // such as ".textual" does not.
  for (const char* exact : {".text", ".init", ".fini", ".stub", ".plt", ".iplt", ".gnu.warning"})
    if (n == exact) return true;
  for (const char* prefix : {".text.", ".gnu.linkonce.t.", ".plt."})
    if (n.rfind(prefix, 0) == 0) return true;
  return false;
}

// Both members are references, so a Reader must not outlive the sfi_read call that builds it.
// damaged() picks its wording from obj.elf, which therefore has to be set before parsing starts.
struct Reader {
  const std::string& path;
  ObjFile& obj;
  std::string damaged(const std::string& what) const {
    return path + " is a damaged 64-bit " + (obj.elf ? "ELF" : "Mach-O") + " object (" + what + ")";
  }
};

// The NUL-ended text at off, at most `max` bytes and never past `limit`;
// false when no NUL ends it before the limit.
bool cstr(const std::string& b, uint64_t off, uint64_t limit, uint64_t max, std::string& out) {
  // A text that reaches `max` bytes is cut there and still accepted; an off at or past limit
  // returns false with out empty. The caller must keep limit within b.
  out.clear();
  for (uint64_t i = off; i < limit; i++) {
    if (b[i] == '\0') return true;
    if (out.size() == max) return true;
    out += b[i];
  }
  return false;
}

// Fills the object in one pass over the load commands, then reads the symbols, and returns "" on
// success or the refusal's text. Sections are numbered in file order across all segments, the
// numbering that symbols and relocations use.
std::string read_macho(const Reader& rd, const std::string& isa) {
  ObjFile& o = rd.obj;
  const std::string& b = o.bytes;
  const uint64_t n = b.size();
  if (n < 32 || le(b, 0, 4) != 0xfeedfacfULL) return rd.path + " is not a 64-bit Mach-O object";
  const uint64_t cpu = le(b, 4, 4);
  if (cpu != (isa == "x64" ? 0x01000007ULL : 0x0100000cULL))
    return rd.path + " is not a 64-bit Mach-O object for " + isa;
  // Mach-O counts sections from 1, with 0 for none; the empty entry at 0 lets those numbers index
  // sects directly.
  o.sects.assign(1, ObjSection{});
  uint64_t at = 32;
  const uint64_t ncmds = le(b, 16, 4);
  uint64_t symoff = 0, nsyms = 0, stroff = 0, strsize = 0;
  bool have_symtab = false;
  for (uint64_t c = 0; c < ncmds; c++) {
    if (!inside(n, at, 8)) return rd.damaged("load command " + std::to_string(c) + " past the end");
    const uint64_t cmd = le(b, at, 4), size = le(b, at + 4, 4);
    // A size below 8 would not even cover the command's own header, and a size of 0 would leave
    // `at` standing still.
    if (size < 8 || !inside(n, at, size)) return rd.damaged("load command " + std::to_string(c) + " size");
    if (cmd == 0x19) {
      if (size < 72) return rd.damaged("segment command size");
      const uint64_t ns = le(b, at + 64, 4);
      // Section headers must fit in their own command, not merely in the file: a command of 232
      // bytes has room for (232 - 72) / 80 = 2.
      if (ns > (size - 72) / 80) return rd.damaged("section count");
      for (uint64_t j = 0; j < ns; j++) {
        const uint64_t e = at + 72 + 80 * j;
        ObjSection s;
        // These are fixed 16-byte fields, and a name that fills one has no NUL. find then returns
        // npos and substr keeps all 16 characters.
        std::string sect(b.data() + e, 16), seg(b.data() + e + 16, 16);
        sect = sect.substr(0, sect.find('\0'));
        seg = seg.substr(0, seg.find('\0'));
        s.name = seg + "," + sect;
        s.addr = le(b, e + 32, 8);
        s.size = le(b, e + 40, 8);
        // With the top bit clear, address plus size cannot wrap in 64 bits, and either value
        // converts to int64_t without turning negative.
        if ((s.addr | s.size) >> 63) return rd.damaged("section " + s.name + " address or size");
        s.offset = le(b, e + 48, 4);
        const uint64_t align = le(b, e + 52, 4);
        // The field is an exponent: 2 gives an alignment of 4. An exponent of 63 or more is stored
        // as 0, which the arm64 word scan reads as "larger than 4".
        s.align = align < 63 ? uint64_t{1} << align : 0;
        const uint64_t reloff = le(b, e + 56, 4), nreloc = le(b, e + 60, 4), flags = le(b, e + 64, 4);
        s.code = (flags & 0x400) != 0 || (flags & 0x80000000ULL) != 0;
        s.exec = seg == "__TEXT" || s.code;
        const uint64_t type = flags & 0xff;
        // Zero-fill sections occupy no bytes in the file, so their size may exceed it; they skip
        // the bounds check below and their bytes must not be read.
        s.contents = !(type == 0x1 || type == 0xc || type == 0x12);
        if (s.contents && !inside(n, s.offset, s.size)) return rd.damaged("contents of " + s.name);
        if (!inside(n, reloff, 8 * nreloc)) return rd.damaged("relocations of " + s.name);
        int64_t pending = 0;
        bool have_pending = false;
        for (uint64_t r = 0; r < nreloc; r++) {
          const uint64_t ra = le(b, reloff + 8 * r, 4), info = le(b, reloff + 8 * r + 4, 4);
          if (ra >> 31) return rd.damaged("scattered relocation in " + s.name);
          ObjReloc rel;
          rel.addr = ra;
          // The second word is packed: 24 bits of index, a PC-relative bit, two bits of length,
          // the external bit and four bits of type. A length code of 2 means 1 << 2 = 4 bytes.
          rel.index = static_cast<uint32_t>(info & 0xffffff);
          rel.ext = (info >> 27) & 1;
          rel.type = static_cast<uint32_t>(info >> 28);
          const int len = 1 << ((info >> 25) & 3);
          rel.len = len;
          // This type carries an addend for the relocation that follows, in the index bits as a
          // signed 24-bit number: 0xffffff ^ 0x800000 is 0x7fffff, less 0x800000 is -1. The entry
          // is also kept in the list, so later passes have to skip it.
          if (isa == "arm64" && rel.type == 10) {
            pending = static_cast<int64_t>(rel.index ^ 0x800000) - 0x800000;
            have_pending = true;
            s.relocs.push_back(rel);
            continue;
          }
          if (have_pending) {
            rel.addend = pending;
            have_pending = false;
          } else if (s.contents && (rel.type == 0 || (isa == "x64" && (rel.type <= 2 || (rel.type >= 6 && rel.type <= 8)))) &&
                     (len == 4 || len == 8)) {
            // Here the addend lies in the section's own bytes. The field must fit in the section,
            // whose contents were already checked against the file.
            if (!inside(s.size, ra, static_cast<uint64_t>(len))) return rd.damaged("relocation field in " + s.name);
            uint64_t v = le(b, s.offset + ra, len);
            // A 4-byte field is sign-extended: 0xfffffffc becomes -4, not 4294967292.
            rel.addend = len == 4 ? static_cast<int64_t>(static_cast<int32_t>(v)) : static_cast<int64_t>(v);
          }
          s.relocs.push_back(rel);
        }
        o.sects.push_back(std::move(s));
      }
    } else if (cmd == 2) {
      if (size < 24) return rd.damaged("symbol-table command size");
      symoff = le(b, at + 8, 4);
      nsyms = le(b, at + 12, 4);
      stroff = le(b, at + 16, 4);
      strsize = le(b, at + 20, 4);
      have_symtab = true;
      if (!inside(n, symoff, 16 * nsyms)) return rd.damaged("symbol table");
      if (!inside(n, stroff, strsize)) return rd.damaged("string table");
    }
    at += size;
  }
  // Symbols wait until every load command is read, because the symbol-table command may come
  // before a segment and the section check needs the full list.
  if (have_symtab) {
    for (uint64_t k = 0; k < nsyms; k++) {
      const uint64_t e = symoff + 16 * k;
      ObjSymbol sym;
      const uint64_t type = le(b, e + 4, 1), sect = le(b, e + 5, 1), name = le(b, e, 4);
      // Debugging entries get section -1 but stay in the list: relocations name symbols by
      // position, so dropping one would shift the later indices.
      if ((type & 0xe0) != 0) {
        sym.sect = -1;
      } else {
        if (name >= strsize && name != 0) return rd.damaged("name of symbol " + std::to_string(k));
        if (strsize && !cstr(b, stroff + name, stroff + strsize, 4096, sym.name))
          return rd.damaged("name of symbol " + std::to_string(k));
        sym.value = le(b, e + 8, 8);
        if (sym.value >> 63) return rd.damaged("value of symbol " + std::to_string(k));
        // Section 0 marks a symbol that this object does not define; the rules treat such a name
        // as coming from outside.
        sym.sect = (type & 0x0e) == 0 ? 0 : static_cast<int32_t>(sect);
        if (sym.sect >= static_cast<int32_t>(o.sects.size()))
          return rd.damaged("section of symbol " + std::to_string(k));
      }
      o.syms.push_back(std::move(sym));
    }
  }
  // A relocation that is not external holds a section number instead of a symbol index. It can
  // name a section read later, so the range is checked only now.
  for (const ObjSection& s : o.sects)
    for (const ObjReloc& r : s.relocs)
      if (!r.ext && !(isa == "arm64" && r.type == 10) && (r.index == 0 || r.index >= o.sects.size()))
        return rd.damaged("relocation section in " + s.name);
  return "";
}

// Works in the order headers, section names, symbols, relocations, since each step indexes what
// the earlier ones built. Returns "" on success or the refusal's text.
std::string read_elf(const Reader& rd, const std::string& isa) {
  ObjFile& o = rd.obj;
  const std::string& b = o.bytes;
  const uint64_t n = b.size();
  if (n < 64 || b.compare(0, 4, "\x7f" "ELF") != 0 || b[4] != 2 || b[5] != 1 || le(b, 16, 2) != 1)
    return rd.path + " is not a 64-bit ELF object";
  if (le(b, 18, 2) != (isa == "x64" ? 62u : 183u)) return rd.path + " is not a 64-bit ELF object for " + isa;
  const uint64_t shoff = le(b, 0x28, 8), shentsize = le(b, 0x3a, 2), shnum = le(b, 0x3c, 2),
                 shstrndx = le(b, 0x3e, 2);
  // ELF can store a section count too large for this field elsewhere and put 0 here; such an
  // object is refused too.
  if (shnum == 0 || shentsize != 64 || !inside(n, shoff, 64 * shnum)) return rd.damaged("section-header table");
  if (shstrndx >= shnum) return rd.damaged("section-name table index");
  struct Hdr { uint64_t name, type, flags, addr, off, size, link, info, align, entsize; };
  std::vector<Hdr> h(shnum);
  for (uint64_t i = 0; i < shnum; i++) {
    const uint64_t e = shoff + 64 * i;
    h[i] = {le(b, e, 4), le(b, e + 4, 4), le(b, e + 8, 8), le(b, e + 16, 8), le(b, e + 24, 8),
            le(b, e + 32, 8), le(b, e + 40, 4), le(b, e + 44, 4), le(b, e + 48, 8), le(b, e + 56, 8)};
    if ((h[i].addr | h[i].off | h[i].size) >> 63) return rd.damaged("section " + std::to_string(i) + " header");
    // Type 8 sections have no bytes in the file, so their offset and size are not held to its
    // length.
    if (h[i].type != 8 && i != 0 && !inside(n, h[i].off, h[i].size))
      return rd.damaged("contents of section " + std::to_string(i));
  }
  const Hdr& strh = h[shstrndx];
  o.sects.resize(shnum);
  for (uint64_t i = 0; i < shnum; i++) {
    ObjSection& s = o.sects[i];
    if (i != 0 && !cstr(b, strh.off + h[i].name, strh.off + strh.size, 4096, s.name))
      return rd.damaged("name of section " + std::to_string(i));
    if (h[i].name >= strh.size && i != 0) return rd.damaged("name of section " + std::to_string(i));
    s.addr = h[i].addr;
    s.size = h[i].size;
    s.offset = h[i].off;
    s.align = h[i].align == 0 ? 1 : h[i].align;
    s.code = (h[i].flags & 4) != 0;
    s.contents = h[i].type != 8;
    const bool alloc = (h[i].flags & 2) != 0, write = (h[i].flags & 1) != 0;
    // exec is wider than the code flag: on arm64 any loaded, read-only section counts, so .rodata
    // there has its words scanned for system calls, while on x86-64 it does not.
    s.exec = s.code || (alloc && (code_named(s.name) || (isa == "arm64" && !write)));
  }
  uint64_t symtab = 0;
  for (uint64_t i = 1; i < shnum; i++)
    if (h[i].type == 2) {
      // Relocations are later resolved against the one list in o.syms without looking at which
      // table they belong to, so a second table would make their indices ambiguous.
      if (symtab != 0) return rd.damaged("two symbol tables");
      symtab = i;
    }
  if (symtab != 0) {
    const Hdr& st = h[symtab];
    // Requiring a string table (type 3) also means that its bytes passed the bounds check above.
    if (st.link == 0 || st.link >= shnum || h[st.link].type != 3) return rd.damaged("symbol names");
    const Hdr& names = h[st.link];
    const uint64_t count = st.size / 24;
    for (uint64_t k = 0; k < count; k++) {
      const uint64_t e = st.off + 24 * k;
      ObjSymbol sym;
      const uint64_t name = le(b, e, 4), info = le(b, e + 4, 1), shndx = le(b, e + 6, 2);
      const uint64_t type = info & 0xf;
      if (name >= names.size && name != 0) return rd.damaged("name of symbol " + std::to_string(k));
      if (!cstr(b, names.off + name, names.off + names.size, 4096, sym.name))
        return rd.damaged("name of symbol " + std::to_string(k));
      sym.value = le(b, e + 8, 8);
      if (sym.value >> 63) return rd.damaged("value of symbol " + std::to_string(k));
      // Undefined, absolute and common symbols have no section in this object, so all three become
      // 0.
      if (shndx == 0 || shndx == 0xfff1 || shndx == 0xfff2) {
        sym.sect = 0;
      } else if (shndx >= 0xff00 || shndx >= shnum) {
        return rd.damaged("section of symbol " + std::to_string(k));
      } else {
        sym.sect = static_cast<int32_t>(shndx);
      }
      // The null first entry and file names refer to no place. They keep their position in the
      // list with section -1, which the rules pass over.
      if (k == 0 || type == 4) {
        sym.sect = -1;
      } else if (type == 3) {
        // A section symbol stands for the whole section. Its number goes into of_section, from
        // which the rules find the named symbol that owns the addressed offset.
        sym.of_section = static_cast<uint32_t>(shndx);
        sym.sect = -1;
        sym.name.clear();
      }
      o.syms.push_back(std::move(sym));
    }
  }
  for (uint64_t i = 1; i < shnum; i++) {
    // In this form the addend would lie in the section's bytes, which this reader does not fetch
    // for ELF.
    if (h[i].type == 9) return rd.damaged("relocations without addends");
    if (h[i].type != 4) continue;
    if (h[i].info == 0 || h[i].info >= shnum) return rd.damaged("relocated section of section " + std::to_string(i));
    ObjSection& target = o.sects[h[i].info];
    for (uint64_t k = 0; k < h[i].size / 24; k++) {
      const uint64_t e = h[i].off + 24 * k;
      ObjReloc r;
      r.addr = le(b, e, 8);
      const uint64_t info = le(b, e + 8, 8);
      // The offset is not compared with the target section's size here; the rules do that before
      // they look up the instruction at it.
      if (info >> 63 || r.addr >> 63) return rd.damaged("relocation " + std::to_string(k) + " of " + target.name);
      r.index = static_cast<uint32_t>(info >> 32);
      r.type = static_cast<uint32_t>(info & 0xffffffff);
      // ELF relocations refer to sections through section symbols, so the index is a symbol's in
      // each case.
      r.ext = true;
      r.addend = static_cast<int64_t>(le(b, e + 16, 8));
      target.relocs.push_back(r);
    }
  }
  return "";
}

}  // namespace

// Returns "" when obj is filled, otherwise the reason for refusal, in which case obj may be partly
// filled. A target without the "macos-" prefix is read as ELF.
std::string sfi_read(const std::string& path, const std::string& target, ObjFile& obj) {
  obj = ObjFile{};
  obj.elf = target.rfind("macos-", 0) != 0;
  obj.isa = isa_of(target);
  // The bytes stay in obj because section offsets point into them and the rules decode
  // instructions from there. Empty bytes fail the readers' minimum header length and are reported
  // as not an object.
  obj.bytes = read_file_or_empty(path);
  Reader rd{path, obj};
  return obj.elf ? read_elf(rd, obj.isa) : read_macho(rd, obj.isa);
}

}  // namespace kvc
