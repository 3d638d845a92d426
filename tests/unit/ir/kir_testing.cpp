/*
 * Runs KIR functions directly on 64-bit integers, so tests can compare what a function does before
 * and after a pass. The interpreter walks a block's instructions in list order, keeps a number per
 * value, a set of local slots and a sparse byte memory, and then follows the terminator to the
 * next block. Arithmetic and overflow tests are computed in separate helpers using unsigned or
 * 128-bit integers, apart from the compiler's own folding. A run ends with a value or a trap and
 * its position; unsupported instructions are reported as test failures.
 */
#include "kir_testing.h"

#include "ir/passes.h"
#include "ir/rtcalls.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace kvc::testing {

std::string check_wf(const Kir& k, FuncId fn, bool ssa) { return kir_problems(k, fn, ssa); }

namespace {

// Wrapping arithmetic is done on unsigned numbers, because signed overflow is undefined in C++,
// and this turns the result back.
int64_t wrap(uint64_t x) { return static_cast<int64_t>(x); }

// x op y as the machine computes it; false for a division trap.
bool eval_bin(int64_t op, int64_t x, int64_t y, int64_t& r) {
  auto ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y);
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  switch (op) {
    case G_O_PLUS: r = wrap(ux + uy); return true;
    case G_O_MINUS: r = wrap(ux - uy); return true;
    case G_O_STAR: r = wrap(ux * uy); return true;
    case G_O_SLASH:
    case G_O_PERCENT:
      // Both cases are caught before dividing, since C++ leaves them undefined. The unsigned forms
      // below only need the zero test.
      if (y == 0 || (x == kMin && y == -1)) return false;
      r = op == G_O_SLASH ? x / y : x % y;
      return true;
    case G_K_UDIV:
    case G_K_UREM:
      if (y == 0) return false;
      r = wrap(op == G_K_UDIV ? ux / uy : ux % uy);
      return true;
    case G_K_MULHS:
      // The product is taken in 128 bits and its upper half kept: 2^32 * 2^32 gives 1.
      r = static_cast<int64_t>((static_cast<__int128>(x) * y) >> 64);
      return true;
    case G_K_MULHU:
      r = wrap(static_cast<uint64_t>((static_cast<unsigned __int128>(ux) * uy) >> 64));
      return true;
    case G_O_AMP: r = x & y; return true;
    case G_O_PIPE: r = x | y; return true;
    case G_O_CARET: r = x ^ y; return true;
    case G_K_ANDN: r = x & ~y; return true;
    // Only the low six bits of the count matter, so a shift by 64 acts as a shift by 0.
    case G_O_SHL: r = wrap(ux << (uy & 63)); return true;
    case G_O_SHR: r = x >> (uy & 63); return true;
    case G_K_SHRU: r = wrap(ux >> (uy & 63)); return true;
    case G_O_LT: r = x < y; return true;
    case G_O_GT: r = x > y; return true;
    case G_O_LE: r = x <= y; return true;
    case G_O_GE: r = x >= y; return true;
    case G_O_EQEQ: r = x == y; return true;
    case G_O_NE: r = x != y; return true;
    case G_K_ULT: r = ux < uy; return true;
    case G_K_UGT: r = ux > uy; return true;
    case G_K_ULE: r = ux <= uy; return true;
    case G_K_UGE: r = ux >= uy; return true;
    case G_K_RORW: {
      auto w = static_cast<uint32_t>(ux);
      unsigned s = static_cast<unsigned>(uy & 31);
      // The rotate works on the low 32 bits and leaves the upper half zero: 1 rotated by 1 is
      // 2^31. A count of 0 is handled apart because shifting a 32-bit number by 32 is undefined.
      r = s == 0 ? w : static_cast<uint32_t>((w >> s) | (w << (32 - s)));
      return true;
    }
    default:
      ADD_FAILURE() << "interpreter: operator " << op;
      r = 0;
      return true;
  }
}

bool fits(__int128 x, int64_t bytes, bool is_signed) {
  // The limits are inclusive: -128 to 127 for a signed byte, 0 to 255 for an unsigned one. In 128
  // bits even the unsigned 8-byte limit, 2^64 - 1, can be written exactly.
  int bits = static_cast<int>(bytes * 8);
  __int128 lo = is_signed ? -(static_cast<__int128>(1) << (bits - 1)) : 0;
  __int128 hi = is_signed ? (static_cast<__int128>(1) << (bits - 1)) - 1
                          : (static_cast<__int128>(1) << bits) - 1;
  return x >= lo && x <= hi;
}

// The overflow test of `ovf`, from exact 128-bit arithmetic.
int64_t eval_ovf(int64_t code, int64_t x, int64_t y) {
  // For example, code 9 is operator 0 with four bytes, signed: 9 / 32 is 0, 9 / 2 is 4 and the low
  // bit is set.
  int64_t op = code / 32, bytes = (code % 32) / 2;
  bool sg = code % 2 != 0;
  __int128 r;
  switch (op) {
    // Operator 0 is a pure narrowing test of x and ignores y.
    case 0: return !fits(x, bytes, sg);
    case G_O_SLASH: return x == std::numeric_limits<int64_t>::min() && y == -1;
    case G_O_PLUS: r = sg || bytes < 8 ? static_cast<__int128>(x) + y : 0; break;
    case G_O_MINUS: r = sg || bytes < 8 ? static_cast<__int128>(x) - y : 0; break;
    case G_O_STAR: r = static_cast<__int128>(x) * y; break;
    default: ADD_FAILURE() << "interpreter: overflow code " << code; return 0;
  }
  // Unsigned 8-byte operands are read anew from their bits, where -1 means 2^64 - 1. Adding 1 to
  // it gives 2^64 and overflows; a subtraction overflows when it has to borrow.
  if (!sg && bytes == 8) {
    auto ux = static_cast<unsigned __int128>(static_cast<uint64_t>(x));
    auto uy = static_cast<unsigned __int128>(static_cast<uint64_t>(y));
    if (op == G_O_PLUS) return ux + uy > UINT64_MAX;
    if (op == G_O_MINUS) return ux < uy;
    return ux * uy > UINT64_MAX;
  }
  if (bytes < 8) {
    // Narrow types: the 64-bit wrapped result tested against the range.
    auto w = static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(r)));
    // For example, 2^32 * 2^31 wraps to the lowest int64, which is outside the unsigned four-byte
    // range, so the test gives 1.
    return !fits(w, bytes, sg);
  }
  return !fits(r, 8, true);
}

}  // namespace

// Parameters read args by their number. self is the callee number that stands for fn itself, so a
// recursive function can be run while calls to other functions are refused.
Run interpret(const Kir& k, FuncId fn, const std::vector<int64_t>& args, int64_t self) {
  Run out;
  int32_t first = k.fn_first[FuncId(fn)];
  // Values are stored relative to the function's first id and reach to the end of the record, so
  // instructions appended late by a pass have room too.
  std::vector<int64_t> val(static_cast<size_t>(kir_size(k) - first), 0);
  std::vector<int64_t> slot(static_cast<size_t>(k.fn_slots[FuncId(fn)]) + 8, 0);
  std::map<int64_t, uint8_t> memory;  // bytes by address, 0 when never stored
  // This returns a reference, so it serves for reading operands and writing results. The checked
  // access throws for an id outside the range.
  auto at = [&](int64_t v) -> int64_t& { return val.at(static_cast<size_t>(v - first)); };
  // The first block in the list is the entry. It has no predecessor, so from starts at -1 and a
  // phi there finds no input.
  int32_t b = list_at(k, k.fn_blocks[FuncId(fn)], 0), from = -1;
  // The limit counts blocks entered, not instructions, and ends a function that loops forever.
  for (int steps = 0; steps < 100000; steps++) {
    // Phis read their inputs together, on entry.
    std::vector<std::pair<int32_t, int64_t>> phis;
    for (int32_t v = k.blk_first[BlockId(b)]; v >= 0; v = k.next[ValueId(v)])
      if (k.ops[ValueId(v)] == G_K_PHI) {
        int64_t pos = phi_pos(k, ValueId(v), BlockId(from));
        if (pos < 0) {
          ADD_FAILURE() << "interpreter: phi v" << v << " lacks b" << from;
          return out;
        }
        phis.emplace_back(v, at(k.pool[pos]));
      }
    // Results are written after all inputs are read. Two phis that swap 1 and 2 would both end up
    // as 2 if the first were stored at once.
    for (auto& [v, x] : phis) at(v) = x;
    for (int32_t v = k.blk_first[BlockId(b)]; v >= 0; v = k.next[ValueId(v)]) {
      // The names a, x and y are the instruction's first, second and third word. Depending on the
      // opcode, a word is a value id that needs at() or a plain number.
      int64_t a = as<OpWords>(k, ValueId(v)).a, x = as<OpWords>(k, ValueId(v)).b, y = as<OpWords>(k, ValueId(v)).c;
      switch (k.ops[ValueId(v)]) {
        case G_K_NOP: case G_K_PHI: break;
        case G_K_CONST: at(v) = a; break;
        case G_K_PARAM: at(v) = args.at(static_cast<size_t>(a)); break;
        case G_K_BIN:
          if (!eval_bin(a, at(x), at(y), at(v))) {
            out.trapped = true;
            out.place = pos_word(k, ValueId(v));
            return out;
          }
          break;
        case G_K_NEG: at(v) = wrap(0 - static_cast<uint64_t>(at(a))); break;
        case G_K_NOT: at(v) = ~at(a); break;
        case G_K_SETNZ: at(v) = at(a) != 0; break;
        case G_K_COPY: at(v) = at(a); break;
        case G_K_EXT: {
          // The width is in bytes and must be below 8, as a shift by 64 is undefined. A signed
          // one-byte ext of 255 finds bit 7 set, fills the upper bits and gives -1.
          int bits = static_cast<int>(x * 8);
          auto u = static_cast<uint64_t>(at(a)) & ((uint64_t{1} << bits) - 1);
          if (y != 0 && (u >> (bits - 1)) != 0) u |= ~((uint64_t{1} << bits) - 1);
          at(v) = wrap(u);
          break;
        }
        case G_K_SELECT: at(v) = at(a) != 0 ? at(x) : at(y); break;
        case G_K_LOCAL: at(v) = slot.at(static_cast<size_t>(a)); break;
        case G_K_SETLOCAL: slot.at(static_cast<size_t>(a)) = at(x); break;
        case G_K_OVF: at(v) = eval_ovf(a, at(x), at(y)); break;
        case G_K_CHKOVF:
          // The checks only set the flag; the test after the switch ends the run and records the
          // position.
          if (eval_ovf(a, at(x), at(y))) out.trapped = true;
          break;
        case G_K_TRAPNZ:
          if (at(a) != 0) out.trapped = true;
          break;
        case G_K_CHKDIV:
          if (at(a) == 0) out.trapped = true;
          break;
        case G_K_CHKIDX:
          // Compared as unsigned numbers, a negative index becomes huge, so one test catches both
          // ends.
          if (static_cast<uint64_t>(at(a)) >= static_cast<uint64_t>(at(x))) out.trapped = true;
          break;
        case G_K_CHKCAST: {
          auto u = static_cast<uint64_t>(at(a));
          // With a positive limit, values at or above it trap. Otherwise the unsigned subtraction
          // turns a range into one test: 55296 to 57343 trap, while 55295 wraps to a huge number
          // and passes.
          if (x > 0 ? u >= static_cast<uint64_t>(x) : (u >= 1114112 || u - 55296 < 2048))
            out.trapped = true;
          break;
        }
        case G_K_MASKIDX:
          at(v) = static_cast<uint64_t>(at(a)) < static_cast<uint64_t>(at(x)) ? at(a) : 0;
          break;
        // The last word is the element size itself and not a value id.
        case G_K_ELEMADDR: at(v) = wrap(static_cast<uint64_t>(at(a)) + static_cast<uint64_t>(at(x)) * static_cast<uint64_t>(y)); break;
        case G_K_LOAD: {
          // A negative width asks for sign extension, and its magnitude is the number of bytes.
          int64_t w = y < 0 ? -y : y;
          if (w != 1 && w != 2 && w != 4 && w != 8) ADD_FAILURE() << "interpreter: a load of width " << y;
          uint64_t u = 0;
          uint64_t addr = static_cast<uint64_t>(at(a)) + static_cast<uint64_t>(x);
          // Memory is little-endian, so the loop starts at the highest byte and shifts the lower
          // ones in behind it.
          for (int64_t i = w - 1; i >= 0; i--) {
            auto it = memory.find(wrap(addr + static_cast<uint64_t>(i)));
            u = u << 8 | (it == memory.end() ? 0 : it->second);
          }
          // A full 8-byte load is left out because there is nothing to extend and the shift by 64
          // would be undefined.
          if (y < 0 && w < 8 && ((u >> (w * 8 - 1)) & 1) != 0) u |= ~((uint64_t{1} << (w * 8)) - 1);
          at(v) = wrap(u);
          break;
        }
        case G_K_STORE:
        case G_K_STORE1: {
          int64_t w = k.ops[ValueId(v)] == G_K_STORE ? 8 : store_width(k, ValueId(v));
          uint64_t addr = static_cast<uint64_t>(at(a)) + static_cast<uint64_t>(x);
          auto u = static_cast<uint64_t>(at(y));
          for (int64_t i = 0; i < w; i++, u >>= 8)
            memory[wrap(addr + static_cast<uint64_t>(i))] = static_cast<uint8_t>(u);
          break;
        }
        // Symbols get addresses 2^32 apart, starting at 2^32, so data near one does not run into
        // the next and none is at address 0.
        case G_K_RTSYM: at(v) = (a + 1) << 32; break;
        case G_K_HLOAD: {
          uint64_t u = 0, addr = static_cast<uint64_t>(at(a)) + static_cast<uint64_t>(x);
          for (int i = 7; i >= 0; i--) {
            auto it = memory.find(wrap(addr + static_cast<uint64_t>(i)));
            u = u << 8 | (it == memory.end() ? 0 : it->second);
          }
          at(v) = wrap(u);
          break;
        }
        case G_K_RTCALL: {
          // The start of an out-of-bounds failure ends the run.
          if (a == G_RT_OOB_PAYLOAD) {
            out.trapped = true;
            break;
          }
          // The array pushes: the header's word 0 is the length, the
          // elements follow from byte 16. The carried forms take the length
          // as their third argument and return the new one; the deferring
          // forms leave the header's length word alone.
          bool carried = a >= 134 && a <= 137;
          if (a == G_RT_FILL) {
            // n elements of w bytes from the address, each the value's low w bytes.
            auto p = static_cast<uint64_t>(at(list_at(k, x, 0)));
            auto u = static_cast<uint64_t>(at(list_at(k, x, 1)));
            int64_t n = at(list_at(k, x, 2)), w = at(list_at(k, x, 3));
            // A count of zero or less writes nothing.
            for (int64_t e = 0; e < n; e++)
              for (int64_t i = 0; i < w; i++)
                memory[wrap(p + static_cast<uint64_t>(e * w + i))] = static_cast<uint8_t>(u >> (8 * i));
            at(v) = 0;
            break;
          }
          if (a != 75 && a != 123 && !carried) {
            ADD_FAILURE() << "interpreter: runtime routine " << a;
            return out;
          }
          auto word = [&](uint64_t addr) {
            uint64_t u = 0;
            for (int i = 7; i >= 0; i--) {
              auto it = memory.find(wrap(addr + static_cast<uint64_t>(i)));
              u = u << 8 | (it == memory.end() ? 0 : it->second);
            }
            return u;
          };
          auto put = [&](uint64_t addr, uint64_t u, int w) {
            for (int i = 0; i < w; i++, u >>= 8)
              memory[wrap(addr + static_cast<uint64_t>(i))] = static_cast<uint8_t>(u);
          };
          auto arr = static_cast<uint64_t>(at(list_at(k, x, 0)));
          auto item = static_cast<uint64_t>(at(list_at(k, x, 1)));
          // The carried forms must trust their argument, because after a deferring push the
          // header's length is out of date.
          uint64_t len = carried ? static_cast<uint64_t>(at(list_at(k, x, 2))) : word(arr);
          int w = a == 123 || a == 135 || a == 137 ? 1 : 8;
          // With a length of 3 and 8-byte elements, the item goes to arr + 16 + 24, which is arr +
          // 40.
          put(arr + 16 + len * static_cast<uint64_t>(w), item, w);
          if (a != 136 && a != 137) put(arr, len + 1, 8);
          at(v) = carried ? wrap(len + 1) : 0;
          break;
        }
        case G_K_CALL: {
          if (a != self) {
            ADD_FAILURE() << "interpreter: call of another function";
            return out;
          }
          // The inner run has its own values, slots and empty memory, so only the arguments and
          // the result cross the call.
          std::vector<int64_t> inner;
          for (int32_t i = 0; i < list_len(k, x); i++) inner.push_back(at(list_at(k, x, i)));
          Run r = interpret(k, fn, inner, self);
          // A trap inside ends the outer run too and keeps the position where it happened.
          if (r.trapped) return r;
          at(v) = r.value;
          break;
        }
        default:
          ADD_FAILURE() << "interpreter: opcode " << int(k.ops[ValueId(v)]);
          return out;
      }
      if (out.trapped) {
        // The place is the position word of the instruction that trapped, so a test can also check
        // that a pass kept the reported source position.
        out.place = pos_word(k, ValueId(v));
        return out;
      }
    }
    switch (k.term_kind[BlockId(b)]) {
      // from must take the old block before b moves on, because the phis of the next block are
      // looked up by it.
      case G_TM_JMP: from = b; b = as<Jmp>(k, BlockId(b)).target.raw(); break;
      case G_TM_BR: {
        const Br br = as<Br>(k, BlockId(b));
        from = b;
        b = (at(br.cond.raw()) != 0 ? br.if_true : br.if_false).raw();
        break;
      }
      case G_TM_RET: out.value = at(as<Ret>(k, BlockId(b)).value.raw()); return out;
      default: ADD_FAILURE() << "interpreter: b" << b << " has no terminator"; return out;
    }
  }
  ADD_FAILURE() << "interpreter: step limit";
  return out;
}

}  // namespace kvc::testing
