// The isolation validator's x86-64 frame check. A return jumps to the word
// on top of the stack, so code that pushes an address of its choosing and
// returns (or jumps on to a routine that returns) reaches any place it
// can compute. The check follows every path of a code section from its
// entries, counting the bytes the path has pushed since the entry (its
// height), and requires each return, and each jump that leaves the
// function, to find the height back at 0 with the entry's return address
// untouched. Pushes, pops, constant changes of the stack pointer and the
// frame pointer's save and restore are counted; any other change of the
// stack pointer makes the height unknown until the frame pointer restores
// it, and an unknown height at a return is refused.
#include <climits>

#include "link/sfi.h"

namespace kvc {

namespace {

constexpr int64_t kUnknown = INT64_MIN;
constexpr uint32_t kRsp = 1u << 4, kRbp = 1u << 5;

unsigned byte_at(const std::string& b, uint64_t i) { return static_cast<unsigned char>(b[i]); }

int64_t le_signed(const std::string& b, uint64_t p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v * 256 + byte_at(b, p + static_cast<uint64_t>(i));
  const uint64_t half = uint64_t{1} << (8 * n - 1);
  return v >= half ? static_cast<int64_t>(v) - static_cast<int64_t>(half << 1) : static_cast<int64_t>(v);
}

// The state of a path: its height, the height at which the frame pointer
// took the stack pointer (`fp`), a register holding a copy of the stack
// pointer (`sreg`, taken at height `sh`), and the height saved in the word
// on top of the stack (`top`), each kUnknown (or -1) when not known.
struct Frame {
  int64_t h = 0, fp = kUnknown, sh = kUnknown, top = kUnknown;
  int sreg = -1;
  bool operator==(const Frame& o) const {
    return h == o.h && fp == o.fp && sh == o.sh && top == o.top && sreg == o.sreg;
  }
};

int64_t meet(int64_t a, int64_t b) { return a == b ? a : kUnknown; }

Frame join(const Frame& a, const Frame& b) {
  Frame f;
  f.h = meet(a.h, b.h);
  f.fp = meet(a.fp, b.fp);
  f.top = meet(a.top, b.top);
  if (a.sreg == b.sreg && a.sh == b.sh) {
    f.sreg = a.sreg;
    f.sh = a.sh;
  }
  return f;
}

int64_t add(int64_t v, int64_t d) { return v == kUnknown ? kUnknown : v + d; }

// The ModRM operand of an instruction: the register (mod 3) or the memory
// operand's base, index (-1 for none, 16 for RIP) and displacement.
struct Operand {
  bool reg = false;
  int r = 0;      // the reg field, REX.R included
  int rm = 0;     // the register operand or the base register
  int index = -1;
  int64_t disp = 0;
};

Operand operand(const std::string& b, uint64_t p, const X64Insn& in) {
  Operand o;
  const uint64_t q = p + static_cast<uint64_t>(in.modrm);
  const unsigned m = byte_at(b, q), mod = m >> 6;
  o.r = static_cast<int>(((m >> 3) & 7) | ((in.rex & 4) << 1));
  o.rm = static_cast<int>((m & 7) | ((in.rex & 1) << 3));
  if (mod == 3) {
    o.reg = true;
    return o;
  }
  uint64_t d = q + 1;
  if ((m & 7) == 4) {
    const unsigned sib = byte_at(b, q + 1);
    const int idx = static_cast<int>(((sib >> 3) & 7) | ((in.rex & 2) << 2));
    o.index = idx == 4 ? -1 : idx;
    o.rm = static_cast<int>((sib & 7) | ((in.rex & 1) << 3));
    d++;
    if (mod == 0 && (sib & 7) == 5) {
      o.rm = -1;
      o.disp = le_signed(b, d, 4);
      return o;
    }
  } else if (mod == 0 && (m & 7) == 5) {
    o.rm = -1;
    o.index = 16;
    return o;
  }
  if (mod == 1) o.disp = le_signed(b, d, 1);
  if (mod == 2) o.disp = le_signed(b, d, 4);
  return o;
}

uint32_t bit(int r) { return r < 0 || r > 15 ? 0 : 1u << r; }

// Whether the one-byte opcode writes its ModRM operand (the register or
// the memory it names).
bool writes_rm(const X64Insn& in, int reg_field) {
  const int op = in.op;
  if (op < 0x40) return (op & 7) <= 1 && (op >> 3) != 7;
  if (op >= 0x80 && op <= 0x83) return reg_field != 7;
  if (op == 0x86 || op == 0x87 || op == 0x88 || op == 0x89 || op == 0x8c || op == 0x8f) return true;
  if (op == 0xc0 || op == 0xc1 || (op >= 0xd0 && op <= 0xd3) || op == 0xc6 || op == 0xc7) return true;
  if (op == 0xf6 || op == 0xf7) return reg_field == 2 || reg_field == 3;
  if (op == 0xfe || op == 0xff) return reg_field <= 1;
  return false;
}

}  // namespace

uint32_t sfi_x64_writes(const std::string& b, uint64_t p, const X64Insn& in) {
  const int op = in.op;
  const int low = (op & 7) | static_cast<int>((in.rex & 1) << 3);
  if (in.modrm < 0) {
    if (in.map == 0) {
      if (op >= 0x58 && op <= 0x5f) return bit(low);
      if (op >= 0x90 && op <= 0x97) return bit(0) | bit(low);
      if (op >= 0xb0 && op <= 0xbf) return bit(low);
      if (op == 0x98 || op == 0x9f || op == 0xa0 || op == 0xa1 || op == 0xd7 || op == 0xe4 || op == 0xe5 ||
          op == 0xec || op == 0xed)
        return bit(0);
      if (op == 0x99) return bit(2);
      if ((op >= 0xa4 && op <= 0xa7) || (op >= 0xaa && op <= 0xaf) || (op >= 0x6c && op <= 0x6f))
        return bit(0) | bit(1) | bit(6) | bit(7);
      if (op == 0xc8) return kRsp | kRbp;  // enter
      return 0;
    }
    if (in.map == 1 && op >= 0xc8 && op <= 0xcf) return bit(low);  // bswap
    if (in.map == 1 && (op == 0x31 || op == 0x32 || op == 0x33)) return bit(0) | bit(2);
    if (in.map == 1 && op == 0xa2) return bit(0) | bit(1) | bit(2) | bit(3);
    return 0;
  }
  const Operand o = operand(b, p, in);
  const uint32_t reg = bit(o.r), rm = o.reg ? bit(o.rm) : 0;
  const int field = o.r & 7;
  if (in.vex) {
    if (in.map == 1) {
      if (op == 0x50 || op == 0x2c || op == 0x2d || op == 0xc5 || op == 0xd7) return reg;
      if (op == 0x7e && in.pp == 1) return rm;
    }
    if (in.map == 2) {
      if (op == 0xf2 || op == 0xf5 || op == 0xf7) return reg;
      if (op == 0xf3) return bit(static_cast<int>(in.vvvv));
      if (op == 0xf6) return reg | bit(static_cast<int>(in.vvvv));
    }
    if (in.map == 3) {
      if (op >= 0x14 && op <= 0x17) return rm;
      if (op == 0xf0) return reg;
    }
    return 0;
  }
  if (in.map == 0) {
    uint32_t w = writes_rm(in, field) ? rm : 0;
    if (op < 0x40 && (op & 7) >= 2 && (op & 7) <= 3 && (op >> 3) != 7) w |= reg;
    if (op == 0x63 || op == 0x69 || op == 0x6b || op == 0x8a || op == 0x8b || op == 0x8d || op == 0x86 ||
        op == 0x87)
      w |= reg;
    if ((op == 0xf6 || op == 0xf7) && field >= 4) w |= bit(0) | bit(2);
    return w;
  }
  if (in.map == 1) {
    if (op == 0x02 || op == 0x03 || (op >= 0x40 && op <= 0x4f) || op == 0x50 || op == 0x2c || op == 0x2d ||
        op == 0xaf || op == 0xb6 || op == 0xb7 || op == 0xbe || op == 0xbf || op == 0xb8 || op == 0xbc ||
        op == 0xbd || op == 0xc5 || op == 0xd7)
      return reg;
    if ((op >= 0x90 && op <= 0x9f) || op == 0xa4 || op == 0xa5 || op == 0xac || op == 0xad || op == 0xab ||
        op == 0xb3 || op == 0xbb || op == 0x20 || op == 0x21)
      return rm;
    if (op == 0x00) return field <= 1 ? rm : 0;
    if (op == 0x01) return field == 4 ? rm : 0;
    if (op == 0xba) return field >= 5 ? rm : 0;
    if (op == 0xc7) return field >= 6 ? rm : 0;
    if (op == 0xb0 || op == 0xb1) return rm | bit(0);
    if (op == 0xc0 || op == 0xc1) return rm | reg;
    if (op == 0x7e && (in.pfx & 1)) return rm;
    return 0;
  }
  if (in.map == 2 && (op == 0xf0 || op == 0xf1)) return reg | rm;
  if (in.map == 3 && op >= 0x14 && op <= 0x17) return rm;
  return 0;
}

namespace {

struct Flow {
  const ObjFile& obj;
  uint32_t sect;
  const ObjSection& s;
  std::vector<uint8_t> len;
  std::vector<X64Insn> insn;
  std::vector<uint8_t> reloc;
  std::vector<uint64_t> fn;  // each offset's function: the offset of its entry symbol
  std::vector<Frame> state;
  std::vector<uint8_t> seen;
  std::vector<uint64_t> work;

  std::string at(const char* what, uint64_t k) const {
    return std::string("P4: ") + what + " in " + s.name + " at " + std::to_string(k);
  }

  void reach(uint64_t t, const Frame& f) {
    if (!seen[t]) {
      seen[t] = 1;
      state[t] = f;
    } else {
      const Frame j = join(state[t], f);
      if (j == state[t]) return;
      state[t] = j;
    }
    work.push_back(t);
  }

  // A path that leaves its function (a jump elsewhere, or falling into the
  // next one) hands the height on to code that returns.
  std::string leave(uint64_t k, const Frame& f) const {
    if (f.h == 0) return "";
    return at("a jump", k) + " leaves its function without its own call frame (x86-64)";
  }

  // The height after the instruction at k, or a finding.
  std::string step(uint64_t k, Frame& f) const {
    const std::string& b = obj.bytes;
    const uint64_t p = s.offset + k;
    const X64Insn& in = insn[k];
    const int op = in.op;
    const int low = (op & 7) | static_cast<int>((in.rex & 1) << 3);
    uint32_t w = sfi_x64_writes(b, p, in);
    Operand o;
    if (in.modrm >= 0) o = operand(b, p, in);
    const bool wide = (in.rex & 8) != 0;
    const bool map0 = in.map == 0 && !in.vex;
    auto imm = [&]() { return le_signed(b, p + static_cast<uint64_t>(in.imm), in.imm_len); };
    // A store through the stack pointer plus an index can reach any slot of
    // the stack, the return address among them: no such store is taken.
    if (map0 && in.modrm >= 0 && !o.reg && writes_rm(in, o.r & 7) && o.index >= 0 && o.rm == 4)
      return at("a store", k) + " through the stack pointer and an index can overwrite its return address (x86-64)";
    // A store to the entry's return address.
    if (map0 && in.modrm >= 0 && !o.reg && writes_rm(in, o.r & 7) && o.index < 0) {
      int64_t slot = kUnknown;
      if (o.rm == 4) slot = f.h == kUnknown ? kUnknown : f.h - o.disp;
      if (o.rm == 5) slot = f.fp == kUnknown ? kUnknown : f.fp - o.disp;
      const int width = (op & 1) == 0 && op != 0x8c && op != 0x8f ? 1 : wide ? 8 : (in.pfx & 1) ? 2 : 4;
      if (slot != kUnknown && slot > -8 && slot < width) return at("a store", k) + " overwrites its return address (x86-64)";
      if (o.rm == 4 && o.disp == 0) f.top = kUnknown;
    }
    bool done = false;
    if (map0 && ((op >= 0x50 && op <= 0x57) || op == 0x68 || op == 0x6a || op == 0x9c ||
                 (op == 0xff && in.modrm >= 0 && (o.r & 7) == 6))) {
      f.top = (op >= 0x50 && op <= 0x57 && low == f.sreg) ? f.sh : kUnknown;
      f.h = add(f.h, 8);
      done = true;
    } else if ((map0 && ((op >= 0x58 && op <= 0x5f) || op == 0x9d || op == 0x8f)) ||
               (in.map == 1 && !in.vex && (op == 0xa1 || op == 0xa9))) {
      f.h = add(f.h, -8);
      f.top = kUnknown;
      if (map0 && op >= 0x58 && op <= 0x5f) {
        if (low == 4) f.h = kUnknown;
        w &= ~kRsp;
      }
    } else if (in.map == 1 && !in.vex && (op == 0xa0 || op == 0xa8)) {
      f.h = add(f.h, 8);
      f.top = kUnknown;
    } else if (map0 && op == 0xc9) {
      f.h = add(f.fp, -8);
      f.fp = kUnknown;
      f.top = kUnknown;
      done = true;
    } else if (map0 && (op == 0x81 || op == 0x83) && o.reg && o.rm == 4 && wide &&
               ((o.r & 7) == 0 || (o.r & 7) == 5)) {
      f.h = add(f.h, (o.r & 7) == 5 ? imm() : -imm());
      f.top = kUnknown;
      done = true;
    } else if (map0 && (op == 0x89 || op == 0x8b) && o.reg && wide) {
      const int dst = op == 0x89 ? o.rm : o.r, src = op == 0x89 ? o.r : o.rm;
      if (dst == 5 && src == 4) {
        f.fp = f.h;
        done = true;
      } else if (dst == 4 && src == 5) {
        f.h = f.fp;
        f.top = kUnknown;
        done = true;
      } else if (dst == 4 && src == f.sreg) {
        f.h = f.sh;
        f.top = kUnknown;
        done = true;
      } else if (src == 4 && dst != 4) {
        if (dst == f.sreg) f.sreg = -1;
        w &= ~bit(dst);
        f.sreg = dst;
        f.sh = f.h;
      }
    } else if (map0 && op == 0x8b && !o.reg && wide && o.r == 4 && o.rm == 4 && o.index < 0 && o.disp == 0) {
      f.h = f.top;  // the stack pointer that the word on top saved
      f.top = kUnknown;
      done = true;
    } else if (map0 && op == 0x8d && wide && (o.r == 4 || o.r == 5) && o.index < 0 && (o.rm == 4 || o.rm == 5)) {
      const int64_t base = o.rm == 4 ? f.h : f.fp;
      const int64_t v = add(base, -o.disp);
      if (o.r == 4) {
        f.h = v;
        f.top = kUnknown;
      } else {
        f.fp = v;
      }
      done = true;
    }
    if (!done) {
      if (w & kRsp) {
        f.h = kUnknown;
        f.top = kUnknown;
      }
      if (w & kRbp) f.fp = kUnknown;
    }
    if (f.sreg >= 0 && (w & bit(f.sreg)) && !done) f.sreg = -1;
    if (f.h != kUnknown && f.h < 0) return at("an instruction", k) + " pops its return address (x86-64)";
    return "";
  }

  bool same_fn(uint64_t a, uint64_t t) const { return t < s.size && fn[a] == fn[t]; }

  // Whether only padding (nops, int3) follows the instruction at k to its
  // function's end.
  bool padding_to_end(uint64_t k) const {
    for (uint64_t a = k + len[k]; a < s.size && same_fn(k, a); a += len[a]) {
      const X64Insn& in = insn[a];
      const bool nop = !in.vex && ((in.map == 0 && ((in.op == 0x90 && !(in.rex & 1)) || in.op == 0xcc)) ||
                                   (in.map == 1 && in.op == 0x1f));
      if (!nop) return false;
    }
    return true;
  }

  std::string run() {
    while (!work.empty()) {
      const uint64_t k = work.back();
      work.pop_back();
      Frame f = state[k];
      const X64Insn& in = insn[k];
      const uint64_t next = k + len[k];
      if (in.kind == kSfiXkRet) {
        if (f.h != 0) return at("a return", k) + " without a call frame of its own (x86-64)";
        continue;
      }
      if (in.kind == kSfiXkInd) {
        const int r = (byte_at(obj.bytes, s.offset + k + static_cast<uint64_t>(in.modrm)) >> 3) & 7;
        if (r == 4 || r == 5) {
          const std::string g = leave(k, f);
          if (!g.empty()) return g;
          continue;
        }
        if (f.sreg >= 0 && f.sreg != 3 && f.sreg != 5 && f.sreg < 12) f.sreg = -1;
      } else if (in.kind == kSfiXkCall) {
        if (f.sreg >= 0 && f.sreg != 3 && f.sreg != 5 && f.sreg < 12) f.sreg = -1;
        // A call that ends its function, padding aside, is to a routine
        // that does not return.
        if (padding_to_end(k)) continue;
      } else if (in.kind == kSfiXkJmp || in.kind == kSfiXkJcc) {
        const bool relocated = reloc[k + static_cast<uint64_t>(in.disp_off)] != 0;
        const int64_t t = static_cast<int64_t>(next) + in.disp;
        if (relocated || t < 0 || !same_fn(k, static_cast<uint64_t>(t))) {
          const std::string g = leave(k, f);
          if (!g.empty()) return g;
        } else {
          reach(static_cast<uint64_t>(t), f);
        }
        if (in.kind == kSfiXkJmp) continue;
      } else {
        const std::string g = step(k, f);
        if (!g.empty()) return g;
      }
      if (next >= s.size || !same_fn(k, next)) {
        const std::string g = leave(k, f);
        if (!g.empty()) return g;
        continue;
      }
      reach(next, f);
    }
    return "";
  }
};

}  // namespace

std::string sfi_x64_frames(const ObjFile& obj, uint32_t sect, const std::vector<uint64_t>& stated) {
  const ObjSection& s = obj.sects[sect];
  if (!s.contents || s.size == 0) return "";
  Flow w{obj, sect, s, {}, {}, {}, {}, {}, {}, {}};
  w.len.assign(s.size, 0);
  w.insn.assign(s.size, X64Insn{});
  w.reloc.assign(s.size, 0);
  for (const ObjReloc& r : s.relocs)
    if (r.addr < s.size) w.reloc[r.addr] = 1;
  for (uint64_t k = 0; k < s.size;) {
    const int n = sfi_x64_insn(obj.bytes, s.offset + k, s.offset + s.size, w.insn[k]);
    if (n == 0) return "";  // the sweep refuses the section
    w.len[k] = static_cast<uint8_t>(n);
    k += static_cast<uint64_t>(n);
  }
  // Entries: the symbols of the section (each starts a function), the
  // stated offsets, and the targets of calls inside the section.
  std::vector<uint8_t> entry(s.size, 0);
  for (const ObjSymbol& y : obj.syms)
    if (y.sect == static_cast<int32_t>(sect) && !y.name.empty() && !sfi_local(obj, y.name) &&
        y.value >= s.addr && y.value - s.addr < s.size)
      entry[y.value - s.addr] = 2;
  w.fn.assign(s.size, 0);
  uint64_t cur = 0;
  for (uint64_t k = 0; k < s.size; k++) {
    if (entry[k] == 2) cur = k;
    w.fn[k] = cur;
  }
  for (uint64_t t : stated)
    if (t < s.size && w.len[t]) entry[t] |= 1;
  for (uint64_t k = 0; k < s.size; k += w.len[k] ? w.len[k] : 1) {
    const X64Insn& in = w.insn[k];
    if (in.kind != kSfiXkCall || w.reloc[k + static_cast<uint64_t>(in.disp_off)]) continue;
    const int64_t t = static_cast<int64_t>(k) + w.len[k] + in.disp;
    if (t >= 0 && static_cast<uint64_t>(t) < s.size && w.len[static_cast<uint64_t>(t)]) entry[static_cast<uint64_t>(t)] |= 1;
  }
  w.state.assign(s.size, Frame{});
  w.seen.assign(s.size, 0);
  for (uint64_t k = s.size; k-- > 0;)
    if (entry[k] && w.len[k]) w.reach(k, Frame{});
  return w.run();
}

}  // namespace kvc
