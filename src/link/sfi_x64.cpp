// The isolation validator's x86-64 decoder and sweep. The decoder knows
// the opcode map compiled code and the runtime use, enough to find each
// instruction's length and whether it transfers control; anything else is
// refused. The sweep decodes a code section as one stream of instructions
// and refuses system calls, unknown bytes, and branches, symbols or
// RIP-relative operands that land inside an instruction.
#include "link/sfi.h"

namespace kvc {

namespace {

// The cast keeps bytes of 0x80 and up from turning negative where char is signed, which would
// break the comparisons and shifts below.
unsigned byte_at(const std::string& b, uint64_t i) { return static_cast<unsigned char>(b[i]); }

// Reads the low bits of v as two's complement. With 8 bits, 0xfb is 251, at least the half of 128,
// so the result is 251 - 256 = -5. At 64 bits half << 1 wraps to 0 and the cast alone gives the
// sign.
int64_t sext(uint64_t v, int bits) {
  const uint64_t half = uint64_t{1} << (bits - 1);
  return v >= half ? static_cast<int64_t>(v) - static_cast<int64_t>(half << 1) : static_cast<int64_t>(v);
}

// Assembles n little-endian bytes, highest first, then sign-extends. It does no bounds check, so
// the caller must know that p + n stays inside the bytes.
int64_t le_signed(const std::string& b, uint64_t p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = v * 256 + byte_at(b, p + static_cast<uint64_t>(i));
  return sext(v, 8 * n);
}

bool in(unsigned x, std::initializer_list<unsigned> set) {
  for (unsigned s : set)
    if (x == s) return true;
  return false;
}

}  // namespace

// Length of the ModRM byte with its SIB byte and displacement, or 0 when the ModRM or SIB byte
// lies past the limit. The displacement itself may still run over; the decoder's last check
// catches that. ModRM 0x44 has mod 1 and rm 4: 2 bytes with the SIB, plus 1 of displacement, gives
// 3.
int sfi_x64_modrm(const std::string& b, uint64_t q, uint64_t limit) {
  if (q >= limit) return 0;
  const unsigned m = byte_at(b, q), mod = m >> 6, rm = m & 7;
  int len = 0;
  if (mod != 3 && rm == 4) {
    if (q + 1 >= limit) return 0;
    // With mod 0, a SIB base of 5 means no base register but a 4-byte displacement, hence 1 + 1 +
    // 4.
    len = (mod == 0 && (byte_at(b, q + 1) & 7) == 5) ? 6 : 2;
  } else {
    len = (mod == 0 && rm == 5) ? 5 : 1;
  }
  if (mod == 1) len += 1;
  if (mod == 2) len += 4;
  return len;
}

// Decodes the instruction at file offset p, reading below limit, and returns its length or 0 when
// it is refused. The offsets stored in r count from p. After a 0, r may be half filled and its
// kind is not set, so callers must test the length first.
int sfi_x64_insn(const std::string& b, uint64_t p, uint64_t limit, X64Insn& r) {
  r = X64Insn{};
  uint64_t q = p;
  bool o16 = false, a32 = false, rex = false, w = false;
  while (q < limit) {
    const unsigned c = byte_at(b, q);
    if (c == 0x66) {
      o16 = true;
      r.pfx |= 1;
    } else if (c == 0x67) {
      a32 = true;
    } else if (c == 0xf2 || c == 0xf3) {
      r.pfx |= c == 0xf2 ? 2 : 4;
    } else if (!in(c, {0xf0, 0x2e, 0x3e, 0x26, 0x36, 0x64, 0x65})) {
      break;
    }
    q++;
  }
  if (q >= limit) return 0;
  if (byte_at(b, q) >= 0x40 && byte_at(b, q) <= 0x4f) {
    rex = true;
    w = (byte_at(b, q) & 8) != 0;
    r.rex = byte_at(b, q) & 15;
    q++;
    if (q >= limit) return 0;
  }
  // Width of a full-size immediate: 0x66 shrinks it to 2 bytes, unless REX.W is present, which
  // overrides that prefix.
  const int z = (o16 && !w) ? 2 : 4;
  const unsigned op = byte_at(b, q++);
  r.op = static_cast<int>(op);
  bool modrm = false;
  int imm = 0, dispn = 0, kind = kSfiXkPlain;
  if (op == 0xc4 || op == 0xc5) {
    unsigned map = 1;
    r.vex = true;
    if (op == 0xc4) {
      if (q + 1 >= limit) return 0;
      const unsigned v1 = byte_at(b, q), v2 = byte_at(b, q + 1);
      map = v1 & 0x1f;
      // VEX stores R, X and B inverted. They are flipped and joined with W so that r.rex has the
      // same bit layout as a real REX byte's low four bits.
      r.rex = ((~v1 >> 5) & 7) | ((v2 >> 4) & 8);
      r.vvvv = (~v2 >> 3) & 15;
      r.pp = v2 & 3;
      q += 2;
    } else {
      if (q >= limit) return 0;
      const unsigned v1 = byte_at(b, q);
      r.rex = (~v1 >> 5) & 4;
      r.vvvv = (~v1 >> 3) & 15;
      r.pp = v1 & 3;
      q += 1;
    }
    if (map < 1 || map > 3 || q >= limit) return 0;
    r.map = static_cast<int>(map);
    const unsigned o = byte_at(b, q++);
    r.op = static_cast<int>(o);
    // In map 1, opcode 0x77 (vzeroupper, vzeroall) is the one VEX form here without a ModRM byte.
    modrm = !(map == 1 && o == 0x77);
    if (map == 3 || (map == 1 && ((o >= 0x70 && o <= 0x73) || o == 0xc2 || (o >= 0xc4 && o <= 0xc6)))) imm = 1;
  } else if (op == 0x0f) {
    if (q >= limit) return 0;
    const unsigned o2 = byte_at(b, q++);
    r.map = 1;
    r.op = static_cast<int>(o2);
    if (in(o2, {0x05, 0x07, 0x34, 0x35})) {
      // syscall, sysret, sysenter and sysexit. The path walk steps over this kind as if it were
      // plain; the sweep is what refuses it.
      kind = kSfiXkSys;
    } else if (o2 == 0x38 || o2 == 0x3a) {
      if (q >= limit) return 0;
      r.map = o2 == 0x38 ? 2 : 3;
      r.op = static_cast<int>(byte_at(b, q));
      q++;
      modrm = true;
      if (o2 == 0x3a) imm = 1;
    } else if (o2 >= 0x80 && o2 <= 0x8f) {
      kind = kSfiXkJcc;
      dispn = 4;
    } else if (in(o2, {0x04, 0x0a, 0x0c, 0x0f, 0x24, 0x25, 0x26, 0x27, 0x36, 0x39, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f,
                       0xa6, 0xa7})) {
      return 0;
    } else if (in(o2, {0x06, 0x08, 0x09, 0x0b, 0x0e, 0x30, 0x31, 0x32, 0x33, 0x37, 0x77, 0xa0, 0xa1, 0xa2, 0xa8,
                       0xa9, 0xaa}) ||
               (o2 >= 0xc8 && o2 <= 0xcf)) {
      // no operands
    } else {
      modrm = true;
      if ((o2 >= 0x70 && o2 <= 0x73) || in(o2, {0xa4, 0xac, 0xba, 0xc2}) || (o2 >= 0xc4 && o2 <= 0xc6)) imm = 1;
    }
  } else if (op < 0x40) {
    // Below 0x40 the low three bits pick the operand form: 0 to 3 take ModRM, 4 a one-byte
    // immediate, 5 a full-size one. 0x3d therefore decodes as 1 + 4 = 5 bytes when no prefix is
    // present.
    const unsigned lo = op & 7;
    if (lo <= 3) {
      modrm = true;
    } else if (lo == 4) {
      imm = 1;
    } else if (lo == 5) {
      imm = z;
    } else {
      return 0;
    }
  } else if (op <= 0x4f) {
    // Only a second REX byte gets here, as the first was consumed above.
    return 0;
  } else if (op <= 0x5f) {
    // push, pop
  } else if (op == 0x63) {
    modrm = true;
  } else if (op == 0x68) {
    imm = z;
  } else if (op == 0x69) {
    modrm = true;
    imm = z;
  } else if (op == 0x6a) {
    imm = 1;
  } else if (op == 0x6b) {
    modrm = true;
    imm = 1;
  } else if (op >= 0x6c && op <= 0x6f) {
  } else if (op >= 0x60 && op <= 0x67) {
    return 0;
  } else if (op >= 0x70 && op <= 0x7f) {
    kind = kSfiXkJcc;
    dispn = 1;
  } else if (op == 0x80 || op == 0x83) {
    modrm = true;
    imm = 1;
  } else if (op == 0x81) {
    modrm = true;
    imm = z;
  } else if (op == 0x82) {
    return 0;
  } else if (op >= 0x84 && op <= 0x8f) {
    modrm = true;
  } else if (op == 0x9a) {
    return 0;
  } else if (op >= 0x90 && op <= 0x9f) {
  } else if (op >= 0xa0 && op <= 0xa3) {
    // These moves carry a whole address in place of ModRM: 8 bytes, or 4 under the 0x67 prefix.
    imm = a32 ? 4 : 8;
  } else if ((op >= 0xa4 && op <= 0xa7) || (op >= 0xaa && op <= 0xaf)) {
  } else if (op == 0xa8) {
    imm = 1;
  } else if (op == 0xa9) {
    imm = z;
  } else if (op >= 0xb0 && op <= 0xb7) {
    imm = 1;
  } else if (op >= 0xb8 && op <= 0xbf) {
    // With REX.W this move takes a true 8-byte immediate, unlike the other opcodes sized by z.
    imm = w ? 8 : z;
  } else if (op == 0xc0 || op == 0xc1 || op == 0xc6) {
    modrm = true;
    imm = 1;
  } else if (op == 0xc2 || op == 0xca) {
    imm = 2;
    kind = kSfiXkRet;
  } else if (op == 0xc3 || op == 0xcb || op == 0xcf) {
    kind = kSfiXkRet;
  } else if (op == 0xc7) {
    modrm = true;
    imm = z;
  } else if (op == 0xc8) {
    imm = 3;
  } else if (op == 0xc9 || op == 0xcc) {
  } else if (op == 0xcd) {
    imm = 1;
    kind = kSfiXkSys;
  } else if (op == 0xce || (op >= 0xd4 && op <= 0xd6)) {
    return 0;
  } else if ((op >= 0xd0 && op <= 0xd3) || (op >= 0xd8 && op <= 0xdf)) {
    modrm = true;
  } else if (op == 0xd7) {
  } else if (op >= 0xe0 && op <= 0xe3) {
    // The loop and jrcxz group can fall through, so it counts as conditional and the walk follows
    // both ways.
    kind = kSfiXkJcc;
    dispn = 1;
  } else if (op >= 0xe4 && op <= 0xe7) {
    imm = 1;
  } else if (op == 0xe8) {
    kind = kSfiXkCall;
    dispn = 4;
  } else if (op == 0xe9) {
    kind = kSfiXkJmp;
    dispn = 4;
  } else if (op == 0xea) {
    return 0;
  } else if (op == 0xeb) {
    kind = kSfiXkJmp;
    dispn = 1;
  } else if ((op >= 0xec && op <= 0xf5) || (op >= 0xf8 && op <= 0xfd)) {
    // 0xf0, 0xf2 and 0xf3 reach here only after a REX byte
    (void)rex;
  } else {
    // 0xf6, 0xf7, 0xfe, 0xff
    if (q >= limit) return 0;
    // The reg field selects the operation in these groups. Only forms 0 and 1 of 0xf6 and 0xf7
    // (test) carry an immediate; missing it would put every later instruction out of step.
    const unsigned reg = (byte_at(b, q) >> 3) & 7;
    modrm = true;
    if (op == 0xf6 && reg <= 1) imm = 1;
    if (op == 0xf7 && reg <= 1) imm = z;
    // Calls and jumps through a register or memory have no target to read, so the walk answers "?"
    // for them.
    if (op == 0xff && reg >= 2 && reg <= 5) kind = kSfiXkInd;
  }
  if (modrm) {
    const int m = sfi_x64_modrm(b, q, limit);
    if (m == 0) return 0;
    r.modrm = static_cast<int>(q - p);
    q += static_cast<uint64_t>(m);
  }
  if (imm) r.imm = static_cast<int>(q - p);
  r.imm_len = imm;
  q += static_cast<uint64_t>(imm);
  if (dispn) {
    r.disp_off = static_cast<int64_t>(q - p);
    // Must come before the read, since le_signed does not check bounds.
    if (q + static_cast<uint64_t>(dispn) > limit) return 0;
    r.disp = le_signed(b, q, dispn);
    q += static_cast<uint64_t>(dispn);
  }
  // Catches a displacement or immediate cut off by the limit, and the architecture's 15-byte
  // maximum.
  if (q > limit || q - p > 15) return 0;
  r.kind = kind;
  return static_cast<int>(q - p);
}

// Returns "" when the section passes, else the message for the first refusal. When stated is
// given, section offsets named by RIP-relative operands are appended to it, duplicates included;
// after a refusal it may hold part of them.
std::string sfi_x64_scan(const ObjFile& obj, uint32_t sect, std::vector<uint64_t>* stated) {
  const ObjSection& s = obj.sects[sect];
  const std::string& b = obj.bytes;
  if (!s.contents) return "";  // no bytes in the file, nothing that can run
  // One entry more than the section has bytes, because its end is also accepted as a landing
  // point.
  std::vector<uint8_t> reloc(s.size, 0), start(s.size + 1, 0);
  for (const ObjReloc& r : s.relocs)
    if (r.addr < s.size) reloc[r.addr] = 1;
  std::vector<int64_t> targets;
  // Addresses that RIP-relative operands name without a relocation: the
  // assembler resolved them inside this section.
  std::vector<std::pair<uint64_t, int64_t>> named;
  uint64_t k = 0;
  while (k < s.size) {
    X64Insn in;
    const int n = sfi_x64_insn(b, s.offset + k, s.offset + s.size, in);
    if (n == 0)
      return "P4: " + s.name + " at " + std::to_string(k) +
             " holds bytes that are not an instruction the validator knows (x86-64)";
    if (in.kind == kSfiXkSys)
      return "P4: a system call instruction in " + s.name + " at " + std::to_string(k) + ", outside the monitor";
    start[k] = 1;
    // A field with a relocation does not hold its final displacement yet, so only the others are
    // recorded. They are checked after the loop, as a forward branch lands where start is not
    // filled in yet.
    if ((in.kind == kSfiXkCall || in.kind == kSfiXkJmp || in.kind == kSfiXkJcc) &&
        !reloc[k + static_cast<uint64_t>(in.disp_off)])
      targets.push_back(static_cast<int64_t>(k) + n + in.disp);
    // The mask drops the reg field, leaving mod 0 with rm 5, the RIP-relative form. Its
    // displacement follows ModRM directly but counts from the instruction's end: a 7-byte lea at
    // 32 with displacement 16 names 32 + 7 + 16 = 55.
    if (in.modrm >= 0 && (byte_at(b, s.offset + k + static_cast<uint64_t>(in.modrm)) & 0xc7) == 0x05) {
      const uint64_t field = k + static_cast<uint64_t>(in.modrm) + 1;
      if (!reloc[field]) named.emplace_back(k, static_cast<int64_t>(k) + n + le_signed(b, s.offset + field, 4));
    }
    k += static_cast<uint64_t>(n);
  }
  start[s.size] = 1;
  for (int64_t t : targets)
    if (t < 0 || static_cast<uint64_t>(t) > s.size || !start[static_cast<uint64_t>(t)])
      return "P4: a branch in " + s.name + " to " + std::to_string(t) + ", inside an instruction (x86-64)";
  for (const auto& [at, t] : named) {
    if (t < 0 || static_cast<uint64_t>(t) > s.size || !start[static_cast<uint64_t>(t)])
      return "P4: an address in " + s.name + " at " + std::to_string(at) + " names " + std::to_string(t) +
             ", inside an instruction (x86-64)";
    // The section's end passes the check above but is not reported, as no instruction starts
    // there.
    if (stated && static_cast<uint64_t>(t) < s.size) stated->push_back(static_cast<uint64_t>(t));
  }
  for (const ObjSymbol& sym : obj.syms) {
    if (sym.sect != static_cast<int32_t>(sect)) continue;
    // Symbol values include the section's address, while start is indexed from 0. Local labels are
    // held to this too, though sfi_at skips them.
    const int64_t off = static_cast<int64_t>(sym.value) - static_cast<int64_t>(s.addr);
    if (off < 0 || static_cast<uint64_t>(off) > s.size || !start[static_cast<uint64_t>(off)])
      return "P4: " + sym.name + " in " + s.name + " starts inside an instruction (x86-64)";
  }
  return "";
}

}  // namespace kvc
