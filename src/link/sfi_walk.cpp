// The isolation validator's path walks: from a function's first
// instruction, every path inside the function is followed (a call returns,
// a branch out of the function ends the path) until it meets a call that
// ends it (the stop list) or one the rule in force forbids. arm64 reads
// only the instructions that change control flow; x86-64 decodes each.
#include "link/sfi.h"

namespace kvc {

namespace {

constexpr const char* kFloorCalls[] = {"K_mon_opened",         "__kivo_os_close",
                                       "K_mon_log",            "__kivo_os_write",
                                       "K_mon_file",           "__kivo_os_read",
                                       "__kivo_mon_proc_wait", "__kivo_os_proc_wait"};

bool floor_call(const std::string& caller, const std::string& callee) {
  for (size_t k = 0; k + 1 < std::size(kFloorCalls); k += 2)
    if (caller == kFloorCalls[k] && callee == kFloorCalls[k + 1]) return true;
  return false;
}

bool has(const std::vector<std::string>& list, const std::string& s) {
  for (const auto& x : list)
    if (x == s) return true;
  return false;
}

bool os_routine(const std::string& s) { return s.rfind("__kivo_os_", 0) == 0; }

int64_t imm(uint64_t v, int bits) {
  const uint64_t half = uint64_t{1} << (bits - 1);
  return v >= half ? static_cast<int64_t>(v) - static_cast<int64_t>(half << 1) : static_cast<int64_t>(v);
}

// arm64 branch relocations: Mach-O's branch (type 2); ELF's CALL26,
// JUMP26, CONDBR19 and TSTBR14.
bool arm64_branch_reloc(const ObjFile& obj, const ObjReloc& r) {
  if (!obj.elf) return r.ext && r.type == 2;
  return r.type == 283 || r.type == 282 || r.type == 280 || r.type == 279;
}

struct Walk {
  const ObjFile& obj;
  const LinkState& st;
  int mode;
  const std::vector<std::string>& stops;
  uint64_t end, start;
  const std::string& name;
  uint32_t sect;
  std::vector<uint8_t> seen;
  std::vector<uint64_t> work;

  // The name of the relocation at the field (section offset), the last
  // one when several are there; `found` false when there is none.
  std::string reloc_at(uint64_t field, int64_t field_to_end, bool arm64, bool& found) const {
    std::string out;
    found = false;
    for (const ObjReloc& r : obj.sects[sect].relocs) {
      if (r.addr != field || r.index >= obj.syms.size()) continue;
      if (arm64 ? !arm64_branch_reloc(obj, r) : !r.ext) continue;
      out = sfi_reloc_name(obj, r, field_to_end);
      found = true;
    }
    return out;
  }

  // The callee check: "" to go on (the next instruction pushed), else the
  // walk's result.
  std::string callee(const std::string& c, uint64_t next, bool& stop) {
    stop = false;
    if (has(stops, c)) return "";
    if (mode == 0 && c == st.sfi_main) {
      stop = true;
      return c;
    }
    if (mode == 1 && os_routine(c) && !floor_call(name, c)) {
      stop = true;
      return c;
    }
    work.push_back(next);
    return "";
  }

  // The tail check of a branch.
  bool tail_refused(const std::string& t) const {
    if (mode == 1 && os_routine(t) && !floor_call(name, t)) return true;
    return mode == 0 && !t.empty() && t == st.sfi_main;
  }

  std::string arm64() {
    const ObjSection& s = obj.sects[sect];
    seen.assign((end - start) / 4, 0);
    work.push_back(start);
    while (!work.empty()) {
      const uint64_t a = work.back();
      work.pop_back();
      if (a < start || a >= end) continue;
      const uint64_t idx = (a - start) / 4;
      // A target inside a partial last word, or off the word grid: the
      // paths cannot be followed.
      if ((a - start) % 4 != 0 || idx >= seen.size()) return "?";
      if (seen[idx]) continue;
      seen[idx] = 1;
      const uint64_t field = a - s.addr;
      if (!s.contents || field + 4 > s.size) return "?";
      const std::string& b = obj.bytes;
      uint32_t w = 0;
      for (int i = 3; i >= 0; i--) w = w * 256 + static_cast<unsigned char>(b[s.offset + field + static_cast<uint64_t>(i)]);
      auto target = [&](int64_t off) { return static_cast<uint64_t>(static_cast<int64_t>(a) + off * 4); };
      auto named = [&](uint64_t t) {
        bool found = false;
        std::string n = reloc_at(field, 0, true, found);
        return found ? n : sfi_at(obj, sect, t);
      };
      if ((w & 0xfc000000u) == 0x94000000u) {
        const uint64_t t = target(imm(w & 0x3ffffff, 26));
        bool stop = false;
        std::string r = callee(named(t), a + 4, stop);
        if (stop) return r;
      } else if ((w & 0xfc000000u) == 0x14000000u) {
        const uint64_t t = target(imm(w & 0x3ffffff, 26));
        if (tail_refused(named(t))) return named(t);
        work.push_back(t);
      } else if ((w & 0xff000010u) == 0x54000000u || (w & 0x7e000000u) == 0x34000000u ||
                 (w & 0x7e000000u) == 0x36000000u) {
        const bool tb = (w & 0x7e000000u) == 0x36000000u;
        const uint64_t t = tb ? target(imm((w >> 5) & 0x3fff, 14)) : target(imm((w >> 5) & 0x7ffff, 19));
        if (tail_refused(named(t))) return named(t);
        work.push_back(t);
        work.push_back(a + 4);
      } else if ((w & 0xfffffc1fu) == 0xd61f0000u || (w & 0xfffffc1fu) == 0xd63f0000u) {
        return "?";
      } else if ((w & 0xfffffc1fu) == 0xd65f0000u) {
        // return: the path ends
      } else {
        work.push_back(a + 4);
      }
    }
    return "";
  }

  std::string x64() {
    const ObjSection& s = obj.sects[sect];
    seen.assign(end - start, 0);
    work.push_back(start);
    if (!s.contents) return "?";
    const uint64_t limit = s.offset + (end - s.addr);
    while (!work.empty()) {
      const uint64_t a = work.back();
      work.pop_back();
      if (a < start || a >= end || seen[a - start]) continue;
      seen[a - start] = 1;
      X64Insn in;
      const int n = sfi_x64_insn(obj.bytes, s.offset + (a - s.addr), limit, in);
      if (n == 0 || in.kind == kSfiXkInd) return "?";
      const uint64_t next = a + static_cast<uint64_t>(n);
      if (in.kind == kSfiXkRet) continue;
      if (in.kind == kSfiXkPlain || in.kind == kSfiXkSys) {
        work.push_back(next);
        continue;
      }
      const uint64_t t = static_cast<uint64_t>(static_cast<int64_t>(next) + in.disp);
      bool found = false;
      std::string nm = reloc_at(a - s.addr + static_cast<uint64_t>(in.disp_off), n - in.disp_off, false, found);
      if (!found) nm = sfi_at(obj, sect, t);
      if (in.kind == kSfiXkCall) {
        bool stop = false;
        std::string r = callee(nm, next, stop);
        if (stop) return r;
        continue;
      }
      if (tail_refused(nm)) return nm;
      work.push_back(t);
      if (in.kind == kSfiXkJcc) work.push_back(next);
    }
    return "";
  }
};

}  // namespace

bool sfi_local(const ObjFile& obj, const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == 'L') return true;
  if (obj.elf) return name[0] == '$' || name.rfind(".L", 0) == 0;
  return name[0] == 'l';
}

std::string sfi_at(const ObjFile& obj, uint32_t sect, uint64_t value) {
  for (const ObjSymbol& s : obj.syms)
    if (s.sect == static_cast<int32_t>(sect) && s.value == value && !s.name.empty() && !sfi_local(obj, s.name))
      return s.name;
  return "";
}

uint64_t sfi_end_of(const ObjFile& obj, uint32_t sect, uint64_t start) {
  const ObjSection& s = obj.sects[sect];
  uint64_t end = s.addr + s.size;
  for (const ObjSymbol& sym : obj.syms)
    if (sym.sect == static_cast<int32_t>(sect) && !sym.name.empty() && !sfi_local(obj, sym.name) &&
        sym.value > start && sym.value < end)
      end = sym.value;
  return end;
}

std::string sfi_reloc_name(const ObjFile& obj, const ObjReloc& r, int64_t field_to_end) {
  if (r.index >= obj.syms.size()) return "";
  const ObjSymbol& sym = obj.syms[r.index];
  if (sym.of_section == 0) return sym.name;
  const int64_t t = r.addend + (obj.isa == "x64" ? field_to_end : 0);
  if (t < 0) return "";
  return sfi_at(obj, sym.of_section, obj.sects[sym.of_section].addr + static_cast<uint64_t>(t));
}

std::string sfi_walk(const ObjFile& obj, const LinkState& st, int mode,
                     const std::vector<std::string>& stops, uint64_t end, uint64_t start,
                     const std::string& name, uint32_t sect) {
  if (end <= start) return "";
  // A function that does not lie in its section's bytes cannot be followed.
  const ObjSection& s = obj.sects[sect];
  if (!s.contents || start < s.addr || end > s.addr + s.size) return "?";
  Walk w{obj, st, mode, stops, end, start, name, sect, {}, {}};
  return obj.isa == "x64" ? w.x64() : w.arm64();
}

}  // namespace kvc
