// The isolation validator's rules, applied in a fixed order to the object
// of a confined program; the first finding ends the check. In ELF objects
// the assembler writes a reference to a local label (and every data
// reference) against its section's symbol plus an addend: such a reference
// is first resolved to the symbol that owns the target, so that the rules
// see the routine or global it names.
#include "link/sfi.h"

namespace kvc {

namespace {

// Mach-O x86-64's relocation type of a difference's subtrahend; the
// relocation after it at the same field is the difference's minuend.
constexpr uint32_t kX64RelocSubtractor = 5;

bool has(const std::vector<std::string>& list, const std::string& s) {
  for (const auto& x : list)
    if (x == s) return true;
  return false;
}

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

bool monitor_name(const LinkState& st, const std::string& s) {
  return starts(s, "__kivo_mon_") || starts(s, "__kivo_os_") || has(st.sfi_mon_labels, s);
}

// x86-64 ELF relocation types whose target is counted from the end of the
// instruction that holds the field.
bool x64_pc_relative(uint32_t type) {
  return type == 2 || type == 4 || type == 24 || type == 9 || type == 41 || type == 42;
}

// The instructions of an x86-64 code section: the length of the one that
// starts at each offset (0 elsewhere) and its kind.
struct Decoded {
  std::vector<uint8_t> len;
  std::vector<X64Insn> insn;
  // The instruction holding byte `field`: its start, or -1.
  int64_t holder(uint64_t field) const {
    for (uint64_t k = field + 1; k-- > 0 && field - k < 16;)
      if (k < len.size() && len[k] && field < k + len[k]) return static_cast<int64_t>(k);
    return -1;
  }
};

struct Check {
  const LinkState& st;
  const ObjFile& obj;
  int64_t mon = -1, text = -1;
  std::vector<uint64_t> init_calls;
  // x86-64: per code section, the offsets that addresses stated in the
  // object (relocations, RIP-relative operands) name; entries of the
  // frame check.
  std::vector<std::vector<uint64_t>> stated;
  // Instruction starts of x86-64 code sections, decoded when a relocated
  // branch lands in one (empty: not yet decoded, or not decodable).
  std::vector<std::vector<uint8_t>> starts_of;

  const std::vector<uint8_t>& insn_starts(uint32_t si) {
    if (starts_of.size() < obj.sects.size()) starts_of.resize(obj.sects.size());
    std::vector<uint8_t>& st = starts_of[si];
    const ObjSection& s = obj.sects[si];
    if (!st.empty() || !s.contents) return st;
    st.assign(s.size + 1, 0);
    for (uint64_t k = 0; k < s.size;) {
      X64Insn in;
      const int n = sfi_x64_insn(obj.bytes, s.offset + k, s.offset + s.size, in);
      if (n == 0) break;  // the sweep of that section refuses it
      st[k] = 1;
      k += static_cast<uint64_t>(n);
    }
    st[s.size] = 1;
    return st;
  }

  std::string sect_name(const char* macho, const char* elf) const { return obj.elf ? elf : macho; }

  // The symbol of the section with the greatest value not above v, local
  // labels skipped, ties to the earlier; -1 when there is none.
  int64_t owner(uint32_t sect, uint64_t v) const {
    int64_t best = -1;
    for (size_t k = 0; k < obj.syms.size(); k++) {
      const ObjSymbol& s = obj.syms[k];
      if (s.sect != static_cast<int32_t>(sect) || s.name.empty() || sfi_local(obj, s.name) || s.value > v) continue;
      if (best < 0 || s.value > obj.syms[static_cast<size_t>(best)].value) best = static_cast<int64_t>(k);
    }
    return best;
  }

  // True when the relocation's field is the displacement of a direct call
  // or jump (Mach-O: its branch relocation).
  bool is_branch_field(const ObjSection& s, const ObjReloc& r, const Decoded* dec) const {
    if (!obj.elf) return r.type == 2;
    if (!dec || r.addr >= s.size) return false;
    const int64_t h = dec->holder(r.addr);
    if (h < 0) return false;
    const X64Insn& in = dec->insn[static_cast<uint64_t>(h)];
    return (in.kind == kSfiXkCall || in.kind == kSfiXkJmp || in.kind == kSfiXkJcc) &&
           static_cast<uint64_t>(h) + static_cast<uint64_t>(in.disp_off) == r.addr;
  }

  // Whether the section is x86-64 code that the sweep reads.
  bool x64_code(uint32_t si) const {
    return obj.isa == "x64" && static_cast<int64_t>(si) != mon && obj.sects[si].exec && obj.sects[si].contents;
  }

  // The code address a relocation states, as its section and the offset
  // there: the symbol plus the addend, an instruction-relative field
  // counted from its instruction's end; false when it names no place in a
  // section (an undefined symbol, a placeholder).
  bool target_of(const ObjSection& s, const ObjReloc& r, const Decoded* dec, uint32_t& ts, int64_t& t) const {
    int64_t to_end = 0;
    int64_t h = -1;
    if (dec && r.addr < s.size) h = dec->holder(r.addr);
    if (h >= 0) {
      const uint64_t k = static_cast<uint64_t>(h);
      to_end = static_cast<int64_t>(k + dec->len[k] - r.addr);
    }
    if (obj.elf) {
      if (r.index >= obj.syms.size()) return false;
      const ObjSymbol& y = obj.syms[r.index];
      ts = y.of_section != 0 ? y.of_section : static_cast<uint32_t>(y.sect > 0 ? y.sect : 0);
      if (ts == 0) return false;
      t = static_cast<int64_t>(y.value - obj.sects[ts].addr) + r.addend + (x64_pc_relative(r.type) ? to_end : 0);
      return true;
    }
    // Mach-O: a subtractor states a difference, judged by its minuend (the
    // relocation after it); a PC-relative field holds its target counted
    // from the field's end, less the bytes between the field and the
    // instruction's end.
    if (r.type == 5) return false;
    const bool pc = r.type == 1 || r.type == 2 || r.type == 3 || r.type == 4 || r.type >= 6;
    const int64_t extra = pc && h >= 0 ? to_end - 4 : 0;
    if (r.ext) {
      if (r.index >= obj.syms.size() || obj.syms[r.index].sect <= 0) return false;
      const ObjSymbol& y = obj.syms[r.index];
      ts = static_cast<uint32_t>(y.sect);
      t = static_cast<int64_t>(y.value - obj.sects[ts].addr) + r.addend + extra;
      return true;
    }
    ts = r.index;
    if (ts == 0 || ts >= obj.sects.size()) return false;
    const int64_t at = pc ? static_cast<int64_t>(s.addr + r.addr) + 4 + extra : 0;
    t = r.addend + at - static_cast<int64_t>(obj.sects[ts].addr);
    return true;
  }

  // An x86-64 code address that the relocation states must be an
  // instruction start of the code it names; unless the relocation is the
  // minuend of a difference (`entry` false), which states an offset that
  // nothing calls, the address is an entry of the frame check too.
  std::string stated_address(uint32_t si, const ObjReloc& r, const Decoded* dec, bool branch, bool entry) {
    const ObjSection& s = obj.sects[si];
    uint32_t ts = 0;
    int64_t t = 0;
    if (!target_of(s, r, dec, ts, t) || !x64_code(ts)) return "";
    const std::vector<uint8_t>& ok = insn_starts(ts);
    if (ok.empty()) return "";  // the sweep of that section refuses it
    if (t >= 0 && static_cast<uint64_t>(t) < ok.size() && ok[static_cast<uint64_t>(t)]) {
      if (entry && static_cast<uint64_t>(t) < obj.sects[ts].size) stated[ts].push_back(static_cast<uint64_t>(t));
      return "";
    }
    std::string name = obj.sects[ts].name;
    int64_t off = t;
    const int64_t o = t < 0 ? -1 : owner(ts, obj.sects[ts].addr + static_cast<uint64_t>(t));
    if (o >= 0) {
      name = obj.syms[static_cast<size_t>(o)].name;
      off = static_cast<int64_t>(obj.sects[ts].addr) + t - static_cast<int64_t>(obj.syms[static_cast<size_t>(o)].value);
    }
    if (branch) return "P4: a branch in " + s.name + " to " + name + "+" + std::to_string(off) + ", inside an instruction (x86-64)";
    return "P4: " + s.name + " at " + std::to_string(r.addr) + " states the address " + name + "+" + std::to_string(off) +
           ", inside an instruction (x86-64)";
  }

  // The name of the symbol that owns offset `at` of the section.
  std::string owner_name(uint32_t si, uint64_t at) const {
    const int64_t o = owner(si, obj.sects[si].addr + at);
    return o < 0 ? "" : obj.syms[static_cast<size_t>(o)].name;
  }

  // A reference to `name` from the relocation's field: "" unless `name` is
  // one of the monitor's globals and the field is not the monitor's. Only
  // the monitor's code touches its state: any such reference from code
  // outside the monitor's section is refused, whoever owns that code, and
  // one from data only inside the data of another of its globals.
  std::string state_reference(uint32_t si, const ObjReloc& r, const std::string& name) const {
    if (!has(st.sfi_mon_globals, name)) return "";
    const ObjSection& s = obj.sects[si];
    if (!s.exec && has(st.sfi_mon_globals, owner_name(si, r.addr))) return "";
    return "P3: " + s.name + " refers to " + name + ", the monitor's state, outside the monitor";
  }

  // ---- relocated fields in code ----
  //
  // The bytes under a relocation are not the bytes that run: the linker
  // writes them. In a section outside the monitor that lands among the
  // code, a relocated field is taken only where the instruction that holds
  // it fixes what the linker can write: on x86-64 the field lies inside the
  // displacement or immediate of the instruction decoded there (those bytes
  // never change an instruction's length, so the stream stays as decoded);
  // on arm64 the relocation writes only the immediate bits of a branch or
  // an address-forming instruction, and no value of those bits makes the
  // word a system call. A data word in such a section is judged by the
  // worst value it can take: a difference of two symbols of this object
  // (or a PC-relative word to one) can be anything within the object's
  // span of its stated value, an absolute address anything at all.

  // ELF field sizes by relocation type (0: not a data word).
  int elf_data_len(uint32_t type) const {
    if (obj.isa == "x64") return type == 1 || type == 24 ? 8 : (type == 10 || type == 11 || type == 2) ? 4 : 0;
    return type == 257 || type == 260 ? 8 : (type == 258 || type == 261) ? 4 : 0;
  }

  // The bits of an arm64 instruction word that the relocation writes, or 0
  // when the relocation is no instruction's.
  uint32_t a64_insn_mask(uint32_t type) const {
    const uint32_t branch = 0x03ffffffu, page = (3u << 29) | (0x7ffffu << 5), low12 = 0xfffu << 10;
    if (!obj.elf) {
      if (type == 2) return branch;
      if (type == 3 || type == 5 || type == 8) return page;
      if (type == 4 || type == 6 || type == 9) return low12;
      return 0;
    }
    if (type == 282 || type == 283) return branch;
    if (type == 274 || type == 275 || type == 276 || type == 311) return page;
    if (type == 277 || type == 278 || type == 284 || type == 285 || type == 286 || type == 299 || type == 312) return low12;
    if (type == 280) return 0x7ffffu << 5;
    if (type == 279) return 0x3fffu << 5;
    return 0;
  }

  // Whether some value of the bits in `mask` makes `w` a supervisor,
  // hypervisor or secure-monitor call.
  static bool a64_can_call(uint32_t w, uint32_t mask) {
    const uint32_t fixed = 0xffe0001fu & ~mask;
    for (uint32_t p = 1; p <= 3; p++)
      if ((w & fixed) == ((0xd4000000u | p) & fixed)) return true;
    return false;
  }

  // Whether a 32-bit word with a value in [lo, hi] (no wrap) can be such a
  // call: the calls are 0xd400000p plus a multiple of 32 up to 0xd41fffe0.
  static bool a64_range_can_call(uint64_t lo, uint64_t hi) {
    for (uint64_t p = 1; p <= 3; p++) {
      const uint64_t first = 0xd4000000u | p, last = first + (uint64_t{0xffff} << 5);
      if (hi < first || lo > last) continue;
      const uint64_t from = lo <= first ? first : first + ((lo - first + 31) / 32) * 32;
      if (from <= hi && from <= last) return true;
    }
    return false;
  }

  // How far apart two places of the linked program can lie: every
  // section's bytes and alignment, and a page per section besides.
  int64_t object_span() const {
    int64_t n = 0;
    for (const ObjSection& x : obj.sects) n += static_cast<int64_t>(x.size + x.align) + 16384;
    return n;
  }

  std::string code_relocation(uint32_t si, size_t ri, const Decoded* dec) const {
    const ObjSection& s = obj.sects[si];
    const ObjReloc& r = s.relocs[ri];
    const std::string at = s.name + " at " + std::to_string(r.addr);
    if (!obj.elf && obj.isa == "arm64" && r.type == 10) return "";
    if (obj.isa == "x64") {
      const int len = obj.elf ? (elf_data_len(r.type) ? elf_data_len(r.type) : 4) : r.len;
      const int64_t h = dec && r.addr < s.size ? dec->holder(r.addr) : -1;
      if (h >= 0) {
        const uint64_t k = static_cast<uint64_t>(h);
        const X64Insn& in = dec->insn[k];
        int64_t first = -1;
        if (in.modrm >= 0) {
          const uint64_t q = s.offset + k + static_cast<uint64_t>(in.modrm);
          const unsigned m = static_cast<unsigned char>(obj.bytes[q]), mod = m >> 6, rm = m & 7;
          bool disp32 = mod == 2 || (mod == 0 && rm == 5);
          if (mod == 0 && rm == 4) disp32 = (static_cast<unsigned char>(obj.bytes[q + 1]) & 7) == 5;
          const int dl = mod == 1 ? 1 : disp32 ? 4 : 0;
          if (dl) first = in.modrm + sfi_x64_modrm(obj.bytes, q, s.offset + s.size) - dl;
        }
        if (first < 0 && in.imm >= 0) first = in.imm;
        if (first < 0 && in.disp_off >= 0) first = in.disp_off;
        if (first >= 0 && k + static_cast<uint64_t>(first) <= r.addr && r.addr + static_cast<uint64_t>(len) <= k + dec->len[k])
          return "";
      }
      return "P4: " + at + " holds a relocated field outside any instruction's operand: the linker writes bytes that "
             "would run (x86-64)";
    }
    // arm64
    const uint32_t mask = a64_insn_mask(r.type);
    if (mask != 0) {
      if (r.addr % 4 != 0 || r.addr + 4 > s.size) return "P4: " + at + " holds a misplaced instruction relocation";
      uint32_t w = 0;
      for (int i = 3; i >= 0; i--) w = w * 256 + static_cast<unsigned char>(obj.bytes[s.offset + r.addr + static_cast<uint64_t>(i)]);
      if (a64_can_call(w, mask))
        return "P4: " + at + " is a word the linker can make a system call instruction, outside the monitor";
      return "";
    }
    // A data word: a difference or a PC-relative word to a symbol of this
    // object is bounded by the object's span, anything else is not.
    const int len = obj.elf ? elf_data_len(r.type) : r.len;
    bool bounded = false;
    int64_t value = r.addend;
    if (!obj.elf) {
      const bool minuend = ri > 0 && s.relocs[ri - 1].type == 1 && s.relocs[ri - 1].addr == r.addr;
      if (r.type == 1) return "";  // judged with its minuend, the relocation after it
      const ObjReloc& sub = minuend ? s.relocs[ri - 1] : r;
      const bool defined = [&](const ObjReloc& x) {
        return !x.ext || (x.index < obj.syms.size() && obj.syms[x.index].sect > 0);
      }(r) && [&](const ObjReloc& x) { return !x.ext || (x.index < obj.syms.size() && obj.syms[x.index].sect > 0); }(sub);
      bounded = minuend && r.type == 0 && defined;
    } else {
      const bool defined = r.index < obj.syms.size() && obj.syms[r.index].sect > 0;
      bounded = (r.type == 261 || r.type == 260) && defined;
    }
    const std::string why = "P4: " + at + " holds a relocated word the linker can make a system call instruction, outside the monitor";
    if (len != 4 && len != 8) return why;
    if (!bounded || r.addr % 4 != 0 || r.addr + static_cast<uint64_t>(len) > s.size) return why;
    const int64_t span = object_span();
    const int64_t lo = value - span, hi = value + span;
    // The word at the field's first byte: its low 32 bits.
    if (hi - lo >= (int64_t{1} << 32)) return why;
    const uint64_t ulo = static_cast<uint64_t>(lo) & 0xffffffffu, uhi = static_cast<uint64_t>(hi) & 0xffffffffu;
    if (ulo <= uhi ? a64_range_can_call(ulo, uhi) : (a64_range_can_call(ulo, 0xffffffffu) || a64_range_can_call(0, uhi)))
      return why;
    if (len == 8) {
      // The word after it: the high 32 bits, of the few values they take.
      for (int64_t hv = lo >> 32; hv <= (hi >> 32); hv++)
        if (a64_range_can_call(static_cast<uint64_t>(hv) & 0xffffffffu, static_cast<uint64_t>(hv) & 0xffffffffu))
          return why;
    }
    return "";
  }

  std::string relocations(uint32_t si, const Decoded* dec) {
    const ObjSection& s = obj.sects[si];
    for (size_t ri = 0; ri < s.relocs.size(); ri++) {
      const ObjReloc& r = s.relocs[ri];
      if (s.exec) {
        const std::string f = code_relocation(si, ri, dec);
        if (!f.empty()) return f;
      }
      // Mach-O: the relocation after a subtractor at the same field is the
      // minuend of a difference (a trap map's code offset, say).
      const bool minuend = !obj.elf && obj.isa == "x64" && ri > 0 && s.relocs[ri - 1].type == kX64RelocSubtractor &&
                           s.relocs[ri - 1].addr == r.addr;
      if (!obj.elf && obj.isa == "arm64" && r.type == 10) continue;
      bool branch = false;
      int64_t adjust = 0;
      if (!obj.elf) {
        branch = r.type == 2;
      } else if (obj.isa == "arm64") {
        branch = r.type == 282 || r.type == 283;
      } else if (dec && r.addr < s.size) {
        const int64_t h = dec->holder(r.addr);
        if (h >= 0) {
          const uint64_t k = static_cast<uint64_t>(h);
          const X64Insn& in = dec->insn[k];
          if (x64_pc_relative(r.type)) adjust = static_cast<int64_t>(k + dec->len[k] - r.addr);
          branch = (r.type == 4 || r.type == 2) &&
                   (in.kind == kSfiXkCall || in.kind == kSfiXkJmp || in.kind == kSfiXkJcc) &&
                   k + static_cast<uint64_t>(in.disp_off) == r.addr;
        }
      }
      int64_t sym = -1;
      int64_t off = r.addend;
      uint32_t section_rel = 0;
      if (!r.ext) {
        section_rel = r.index;
      } else {
        if (r.index >= obj.syms.size())
          return "P3: a relocation's symbol " + std::to_string(r.index) + " is not in the object";
        const ObjSymbol& target = obj.syms[r.index];
        if (obj.elf) off = r.addend + adjust;
        if (target.of_section != 0) {
          const int64_t t = off;
          const uint32_t ts = target.of_section;
          const int64_t o = t < 0 ? -1 : owner(ts, obj.sects[ts].addr + static_cast<uint64_t>(t));
          if (o < 0) {
            section_rel = ts;
          } else {
            sym = o;
            off = static_cast<int64_t>(obj.sects[ts].addr) + t - static_cast<int64_t>(obj.syms[static_cast<size_t>(o)].value);
          }
        } else if (target.sect < 0) {
          continue;  // a placeholder names nothing
        } else {
          sym = r.index;
        }
      }
      if (section_rel != 0) {
        if (static_cast<int64_t>(section_rel) == mon)
          return "P3: " + s.name + " at " + std::to_string(r.addr) + " refers into the monitor's section by its address";
        // An address formed from a section and an offset that lands in one
        // of the monitor's globals is a reference to it like any other.
        uint32_t ts = 0;
        int64_t t = 0;
        if ((obj.elf || obj.isa == "x64") && !minuend && target_of(s, r, dec, ts, t) && t >= 0) {
          const int64_t o = owner(ts, obj.sects[ts].addr + static_cast<uint64_t>(t));
          if (o >= 0) {
            const std::string f = state_reference(si, r, obj.syms[static_cast<size_t>(o)].name);
            if (!f.empty()) return f;
          }
        }
        if (obj.isa == "x64") {
          const std::string f = stated_address(si, r, dec, is_branch_field(s, r, dec), !minuend);
          if (!f.empty()) return f;
        }
        continue;
      }
      const ObjSymbol& y = obj.syms[static_cast<size_t>(sym)];
      if (y.sect == 0) {
        if (has(st.sfi_c_names, obj.elf ? "_" + y.name : y.name)) continue;
        return "P4: " + s.name + " refers to " + y.name + ", the OS's, outside the monitor";
      }
      if (has(st.sfi_mon_globals, y.name)) {
        const std::string f = state_reference(si, r, y.name);
        if (!f.empty()) return f;
        continue;
      }
      // The program's main runs once, from kivo_main after the monitor has
      // started: no other code may call it or form its address (data may
      // hold it: the table of functions that traces read does).
      if (y.name == st.sfi_main && off == 0 && s.exec && owner_name(si, r.addr) != "kivo_main")
        return "P2: " + s.name + " refers to " + y.name + " (the program's main) outside kivo_main";
      if (y.sect == mon) {
        // A reference from outside must land on the first byte of its symbol.
        if (off != 0)
          return "P3: " + s.name + " at " + std::to_string(r.addr) + " refers into the monitor's section by its address";
        if (y.name == "__kivo_mon_init" && branch && static_cast<int64_t>(si) == text &&
            owner_name(si, r.addr) == "kivo_main") {
          init_calls.push_back(r.addr);
          continue;
        }
        if (!has(st.sfi_entries, y.name))
          return "P3: " + s.name + " refers to " + y.name +
                 ", the monitor's own (only the table's entries, MON_ENTRIES and MON_FLOOR_ROUTINES, are called from outside it)";
        continue;
      }
      // An x86-64 code address (a branch's target, a table's entry, an
      // operand's address) lands on an instruction start.
      if (obj.isa == "x64") {
        const std::string f = stated_address(si, r, dec, is_branch_field(s, r, dec), !minuend);
        if (!f.empty()) return f;
      }
    }
    return "";
  }

  std::string code(uint32_t si) {
    const ObjSection& s = obj.sects[si];
    if (obj.isa == "x64") return sfi_x64_scan(obj, si, &stated[si]);
    if (!s.contents) return "";
    // A word runs wherever the linker can put it on a 4-byte boundary: at
    // every offset that is a multiple of the section's alignment, or of 4
    // when the alignment is larger (0 stands for an alignment too large to
    // hold).
    const uint64_t step = s.align == 0 || s.align >= 4 ? 4 : s.align;
    for (uint64_t k = 0; k + 4 <= s.size; k += step) {
      uint32_t w = 0;
      for (int i = 3; i >= 0; i--) w = w * 256 + static_cast<unsigned char>(obj.bytes[s.offset + k + static_cast<uint64_t>(i)]);
      const uint32_t m = w & 0xffe0001fu;
      if (m == 0xd4000001u || m == 0xd4000002u || m == 0xd4000003u)
        return "P4: a system call instruction in " + s.name + " at " + std::to_string(k) + ", outside the monitor";
    }
    return "";
  }

  std::string entry_paths() const {
    if (init_calls.empty()) return "P2: kivo_main does not call __kivo_mon_init";
    const std::string tn = sect_name("__text", ".text");
    if (text < 0) return "P2: the object has no " + tn;
    int64_t entry = -1, main = -1;
    for (const ObjSymbol& y : obj.syms) {
      if (y.sect != text) continue;
      if (y.name == "kivo_main") entry = static_cast<int64_t>(y.value);
      if (y.name == st.sfi_main) main = static_cast<int64_t>(y.value);
    }
    if (entry < 0) return "P2: no kivo_main in " + tn;
    if (main < 0) return "P2: no " + st.sfi_main + " (the program's main) in " + tn;
    const uint32_t ts = static_cast<uint32_t>(text);
    const uint64_t e = static_cast<uint64_t>(entry);
    const std::string r = sfi_walk(obj, st, 0, {"__kivo_mon_init", "kivo_main"}, sfi_end_of(obj, ts, e), e, "kivo_main", ts);
    if (r == "?") return "P2: kivo_main branches indirectly before __kivo_mon_init (its paths cannot be followed)";
    if (!r.empty()) return "P2: kivo_main can call main without __kivo_mon_init first";
    return "";
  }

  std::string monitor_paths() const {
    static const std::vector<std::string> decisions = {
        "K_mon_check",     "K_mon_deny",       "K_mon_fd_ok",       "K_mon_open_path", "K_mon_open_real",
        "K_mon_change_path", "K_mon_change_real",
        "K_mon_exec_rule", "K_mon_net_allows", "K_mon_is_resolver", "K_mon_dns_write"};
    const uint32_t ms = static_cast<uint32_t>(mon);
    for (const ObjSymbol& y : obj.syms) {
      if (y.sect != mon || !has(st.sfi_mon_labels, y.name)) continue;
      std::vector<std::string> stops = decisions;
      stops.push_back(y.name);
      const std::string r = sfi_walk(obj, st, 1, stops, sfi_end_of(obj, ms, y.value), y.value, y.name, ms);
      if (r == "?") return "P1: " + y.name + ", the monitor's, branches indirectly (its paths cannot be followed)";
      if (!r.empty())
        return "P1: " + y.name + " can call " + r +
               ", the OS layer's, before deciding (no check of the monitor's on that path)";
    }
    return "";
  }

  // Each table entry that the prelude writes as a stub is one jump to the
  // monitor's routine for it: the program's calls land on the stub, so a
  // stub that went anywhere else would skip the monitor's decision.
  std::string stubs() const {
    const uint32_t ms = static_cast<uint32_t>(mon);
    const ObjSection& s = obj.sects[ms];
    for (const std::string& e : st.sfi_stubs) {
      const std::string want = "__kivo_mon_" + e.substr(4);
      for (const ObjSymbol& y : obj.syms) {
        if (y.name != e || y.sect <= 0) continue;
        if (y.sect != mon) return "P1: the table entry " + e + " is outside the monitor's section";
        const uint64_t off = y.value - s.addr;
        std::string to;
        bool jump = false;
        if (s.contents && off < s.size) {
          const uint64_t at = s.offset + off;
          auto byte = [&](uint64_t k) { return static_cast<unsigned char>(obj.bytes[at + k]); };
          uint64_t field = 0, next = 0;
          int64_t disp = 0;
          if (obj.isa == "arm64" && off + 4 <= s.size) {
            const uint32_t w = static_cast<uint32_t>(byte(0) | byte(1) << 8 | byte(2) << 16) | static_cast<uint32_t>(byte(3)) << 24;
            jump = (w & 0xfc000000u) == 0x14000000u;
            disp = static_cast<int64_t>(static_cast<int32_t>(w << 6) >> 6) * 4;
            field = off;
            next = off;
          } else if (obj.isa == "x64" && off + 5 <= s.size && byte(0) == 0xe9) {
            jump = true;
            disp = static_cast<int32_t>(static_cast<uint32_t>(byte(1) | byte(2) << 8 | byte(3) << 16) |
                                        static_cast<uint32_t>(byte(4)) << 24);
            field = off + 1;
            next = off + 5;
          } else if (obj.isa == "x64" && off + 2 <= s.size && byte(0) == 0xeb) {
            jump = true;
            disp = static_cast<int8_t>(byte(1));
            field = off + 1;
            next = off + 2;
          }
          if (jump) {
            bool relocated = false;
            for (const ObjReloc& r : s.relocs)
              if (r.addr == field && !(obj.isa == "arm64" && !obj.elf && r.type == 10)) {
                relocated = true;
                to = r.ext ? sfi_reloc_name(obj, r, static_cast<int64_t>(next - field)) : "";
              }
            if (!relocated) {
              const int64_t t = static_cast<int64_t>(next) + disp;
              to = t < 0 ? "" : sfi_at(obj, ms, s.addr + static_cast<uint64_t>(t));
            }
          }
        }
        if (!jump) return "P1: the table entry " + e + " is not a jump to " + want;
        if (to != want)
          return "P1: the table entry " + e + " jumps to " + (to.empty() ? std::string("an address") : to) +
                 ", not to " + want;
      }
    }
    return "";
  }

  std::string run() {
    const std::string mon_name = sect_name("__TEXT,__kivo_mon", ".text.kivo_mon");
    const std::string text_name = sect_name("__TEXT,__text", ".text");
    for (size_t i = 1; i < obj.sects.size(); i++) {
      if (obj.sects[i].name == mon_name) mon = static_cast<int64_t>(i);
      if (obj.sects[i].name == text_name) text = static_cast<int64_t>(i);
    }
    if (mon < 0) return "P2: the object has no monitor section (" + mon_name + ")";
    for (const ObjSymbol& y : obj.syms) {
      if (y.sect < 0 || y.name.empty()) continue;
      if (monitor_name(st, y.name) && y.sect != mon) return "P2: " + y.name + ", the monitor's, is outside its section";
      if (y.sect == mon && has(st.sfi_prog_labels, y.name))
        return "P2: " + y.name + ", the program's, is in the monitor's section";
    }
    stated.assign(obj.sects.size(), {});
    for (size_t i = 1; i < obj.sects.size(); i++) {
      const ObjSection& s = obj.sects[i];
      if (static_cast<int64_t>(i) == mon || starts(s.name, obj.elf ? ".debug_" : "__DWARF,")) continue;
      const uint32_t si = static_cast<uint32_t>(i);
      // x86-64: the section is decoded first (relocation targets are
      // counted from their instruction's end).
      Decoded dec;
      const bool decode = x64_code(si);
      if (decode) {
        dec.len.assign(s.size, 0);
        dec.insn.assign(s.size, X64Insn{});
        for (uint64_t k = 0; k < s.size;) {
          X64Insn in;
          const int n = sfi_x64_insn(obj.bytes, s.offset + k, s.offset + s.size, in);
          if (n == 0)
            return "P4: " + s.name + " at " + std::to_string(k) +
                   " holds bytes that are not an instruction the validator knows (x86-64)";
          dec.len[k] = static_cast<uint8_t>(n);
          dec.insn[k] = in;
          k += static_cast<uint64_t>(n);
        }
      }
      std::string f = relocations(si, decode ? &dec : nullptr);
      if (!f.empty()) return f;
      if (s.exec) {
        f = code(si);
        if (!f.empty()) return f;
      }
    }
    for (size_t i = 1; i < obj.sects.size(); i++) {
      if (!x64_code(static_cast<uint32_t>(i)) || starts(obj.sects[i].name, obj.elf ? ".debug_" : "__DWARF,")) continue;
      const std::string f = sfi_x64_frames(obj, static_cast<uint32_t>(i), stated[i]);
      if (!f.empty()) return f;
    }
    std::string f = entry_paths();
    if (!f.empty()) return f;
    f = stubs();
    if (!f.empty()) return f;
    return monitor_paths();
  }
};

}  // namespace

std::string sfi_check(const LinkState& st, const std::string& path, const std::string& target) {
  ObjFile obj;
  std::string f = sfi_read(path, target, obj);
  if (!f.empty()) return f;
  Check c{st, obj, -1, -1, {}, {}, {}};
  return c.run();
}

bool sfi_validate(const DiagState& diag, const LinkState& st, const std::string& path,
                  const std::string& target) {
  if (!st.sfi_on) return false;
  const std::string f = sfi_check(st, path, target);
  if (f.empty()) return false;
  say_error(diag, "", "E1014",
            "the validator refused this build (guides/SANDBOX.md, the boundary): " + f +
                "; the compiler made code the monitor cannot vouch for: please report it");
  return true;
}

}  // namespace kvc
