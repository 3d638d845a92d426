// Conformance of the installation's macro files (the ones programs are
// assembled with): every macro runs on x64 natively and on arm64 under
// qemu-aarch64, and each result is compared with a small model of the
// macro's meaning. One generated program per architecture holds every
// case: each case loads a sentinel into every allocatable register (on
// arm64 also x6, x7, x10-x13 and x24-x28) and into the frame pointer, its
// operands, runs the macro lines, and stores all registers, a scratch
// memory block, whether a branch was taken, how far the stack pointer
// moved and the frame pointer. The model starts from the same state, so a
// macro that changes a register it should not (an implicit rdx or rcx, a
// scratch clash with an operand, a stack it leaves unbalanced) is caught
// too. The branching cases run once more on arm64 with every label out of
// the branches' reach, after the branch-reach pass has lengthened them. The
// suite fails, not skips, when the assembler, linker or qemu is missing
// (scripts/deps.sh installs them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "link/a64reach.h"
#include "link/a64x.h"
#include "link/x64x.h"
#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

using u64 = uint64_t;
using i64 = int64_t;

// The registers of both machines first, then arm64's own allocatable ones.
constexpr int kRegsX64 = 12;
constexpr int kRegs = 23;
const char* const kRegNames[kRegs] = {"rdi", "rsi", "rdx", "rcx", "r8",  "r9",  "r10", "rbx",
                                      "r12", "r13", "r14", "r15", "x6",  "x7",  "x10", "x11",
                                      "x12", "x13", "x24", "x25", "x26", "x27", "x28"};
enum Reg { RDI, RSI, RDX, RCX, R8, R9, R10, RBX, R12, R13, R14, R15,
           X6, X7, X10, X11, X12, X13, X24, X25, X26, X27, X28 };
constexpr int kMem = 4;
// Registers, memory, the branch word, the stack pointer's move, the frame pointer.
constexpr int kWords = kRegs + kMem + 3;
constexpr u64 kFp = 0x5A5AF00DF00DF00DULL;
constexpr u64 kMemInit[kMem] = {0x8877665544332211ULL, 0xF0E0D0C0B0A09080ULL,
                                0x0123456789ABCDEFULL, 0xFFFFFFFFFFFFFFFFULL};

u64 sentinel(int k) { return 0x5A5A000000000000ULL | (u64(k) << 24) | (u64(k) << 8) | u64(k); }

struct State {
  u64 r[kRegs];
  u64 mem[kMem];
  u64 taken = 0;
};

struct Case {
  std::string name;
  std::string body;                            // macro lines; {L} a label, {A} the memory block
  std::vector<std::pair<int, u64>> in;         // operand registers and values
  std::function<void(State&)> model;
  bool branches = false;
  bool arm64_only = false;                     // names a register x64 does not have
  int clobber = -1;                            // a register x64 may change (not the result)
};

// ---- value helpers ----

u64 f2b(double d) { u64 u; std::memcpy(&u, &d, 8); return u; }
double b2f(u64 u) { double d; std::memcpy(&d, &u, 8); return d; }
u64 s2b(float f) { uint32_t u; std::memcpy(&u, &f, 4); return u; }
// A float macro's result: every NaN is the one canonical quiet NaN.
u64 fres(double d) { return std::isnan(d) ? 0x7FF8000000000000ULL : f2b(d); }
u64 sres(float f) { return std::isnan(f) ? 0x7FC00000ULL : s2b(f); }

i64 sat_f2i(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return i64(d);
}

const i64 kInts[] = {0, 1, -1, 7, -7, 255, 256, 65535, INT64_MIN, INT64_MAX,
                     0x80000000LL, 0xFFFFFFFFLL, 0x123456789ABCDEF0LL, -0x100000000LL};

std::vector<std::pair<i64, i64>> int_pairs() {
  std::vector<std::pair<i64, i64>> v;
  const i64 a[] = {0, 1, -1, 7, -7, INT64_MIN, INT64_MAX, 0x123456789ABCDEF0LL, 0xFFFFFFFFLL};
  for (i64 x : a)
    for (i64 y : a) v.push_back({x, y});
  return v;
}

// Register roles: plain, implicit registers of x86 (rdx, rcx) and aliases.
struct Regs2 { int d, s; };
const Regs2 kRegs2[] = {{RDI, RSI}, {RDX, RCX}, {RCX, RDX}, {RSI, RDI}, {R10, R9}};

std::string R(int r) { return kRegNames[r]; }

// A renaming of all registers (a permutation): the twelve shared ones go to
// arm64's own registers (and one to rdi), those to the shared ones.
constexpr int kRename[kRegs] = {X24, X6, X10, X28, X7, X11, X12, X13, X25, X26, X27, RDI,
                                RSI, RDX, RCX, R8, R9, R10, RBX, R12, R13, R14, R15};

std::string rename_regs(const std::string& body) {
  std::string out;
  auto word = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'; };
  for (size_t i = 0; i < body.size();) {
    if (!word(body[i])) {
      out += body[i++];
      continue;
    }
    size_t j = i;
    while (j < body.size() && word(body[j])) j++;
    std::string w = body.substr(i, j - i);
    for (int k = 0; k < kRegs; k++)
      if (w == kRegNames[k]) {
        w = kRegNames[kRename[k]];
        break;
      }
    out += w;
    i = j;
  }
  return out;
}

// The case with its registers renamed: register k of the original is
// register kRename[k] here, so the original model runs on the state read
// back through the renaming.
Case renamed(const Case& c) {
  Case r = c;
  r.name = c.name + " (renamed)";
  r.body = rename_regs(c.body);
  for (auto& in : r.in) in.first = kRename[in.first];
  auto m = c.model;
  r.model = [m](State& s) {
    State o = s;
    for (int k = 0; k < kRegs; k++) o.r[k] = s.r[kRename[k]];
    m(o);
    for (int k = 0; k < kRegs; k++) s.r[kRename[k]] = o.r[k];
    std::memcpy(s.mem, o.mem, sizeof s.mem);
    s.taken = o.taken;
  };
  r.arm64_only = true;
  return r;
}

std::vector<Case> make_cases() {
  std::vector<Case> cs;
  auto add = [&](Case c) { cs.push_back(std::move(c)); };

  // Two-operand integer macros: d = d op s.
  struct Op2 { const char* m; std::function<u64(u64, u64)> f; bool nonzero_s; int clobber = -1; };
  const Op2 ops2[] = {
      {"_ADD", [](u64 a, u64 b) { return a + b; }, false},
      {"_SUB", [](u64 a, u64 b) { return a - b; }, false},
      {"_MUL", [](u64 a, u64 b) { return a * b; }, false},
      {"_AND", [](u64 a, u64 b) { return a & b; }, false},
      {"_OR", [](u64 a, u64 b) { return a | b; }, false},
      {"_XOR", [](u64 a, u64 b) { return a ^ b; }, false},
      {"_DIV", [](u64 a, u64 b) { return (i64(a) == INT64_MIN && i64(b) == -1) ? a : u64(i64(a) / i64(b)); }, true},
      {"_REM", [](u64 a, u64 b) { return (i64(a) == INT64_MIN && i64(b) == -1) ? 0 : u64(i64(a) % i64(b)); }, true},
      {"_DIVU", [](u64 a, u64 b) { return a / b; }, true},
      {"_REMU", [](u64 a, u64 b) { return a % b; }, true},
      // Optimised code's forms, which may change rdx.
      {"_DIVD", [](u64 a, u64 b) { return (i64(a) == INT64_MIN && i64(b) == -1) ? a : u64(i64(a) / i64(b)); }, true, RDX},
      {"_REMD", [](u64 a, u64 b) { return (i64(a) == INT64_MIN && i64(b) == -1) ? 0 : u64(i64(a) % i64(b)); }, true, RDX},
      {"_DIVUD", [](u64 a, u64 b) { return a / b; }, true, RDX},
      {"_REMUD", [](u64 a, u64 b) { return a % b; }, true, RDX},
      {"_SHL", [](u64 a, u64 b) { return a << (b & 63); }, false},
      {"_SAR", [](u64 a, u64 b) { return u64(i64(a) >> (b & 63)); }, false},
      {"_SHR", [](u64 a, u64 b) { return a >> (b & 63); }, false},
      {"_MULHS", [](u64 a, u64 b) { return u64((__int128(i64(a)) * i64(b)) >> 64); }, false},
      {"_MULHU", [](u64 a, u64 b) { return u64((unsigned __int128)(a) * b >> 64); }, false},
      {"_RORW", [](u64 a, u64 b) { uint32_t x = uint32_t(a); unsigned k = b & 31; return u64(k ? (x >> k) | (x << (32 - k)) : x); }, false},
  };
  auto pairs = int_pairs();
  for (const auto& op : ops2) {
    for (size_t k = 0; k < sizeof kRegs2 / sizeof kRegs2[0]; k++) {
      Regs2 rg = kRegs2[k];
      size_t step = k == 0 ? 1 : 7;  // every pair on plain registers, a sample on the others
      for (size_t p = k; p < pairs.size(); p += step) {
        const i64 a = pairs[p].first, b = pairs[p].second;
        if (op.nonzero_s && b == 0) continue;
        auto f = op.f;
        Case c{std::string(op.m), "_" + std::string(op.m + 1) + " " + R(rg.d) + ", " + R(rg.s),
               {{rg.d, u64(a)}, {rg.s, u64(b)}},
               [f, rg, a, b](State& s) { s.r[rg.d] = f(u64(a), u64(b)); }};
        c.clobber = op.clobber == rg.d ? -1 : op.clobber;
        add(c);
      }
      // The same register on both sides.
      for (i64 a : {i64(7), INT64_MIN, i64(-1)}) {
        if (op.nonzero_s && a == 0) continue;
        auto f = op.f;
        Case c{std::string(op.m) + " alias", std::string(op.m) + " " + R(rg.d) + ", " + R(rg.d),
               {{rg.d, u64(a)}}, [f, rg, a](State& s) { s.r[rg.d] = f(u64(a), u64(a)); }};
        c.clobber = op.clobber == rg.d ? -1 : op.clobber;
        add(c);
      }
    }
  }

  // Three-operand forms d = a op b, with every aliasing pattern.
  struct Op3 { const char* m; std::function<u64(u64, u64)> f; };
  const Op3 ops3[] = {
      {"_ADD3", [](u64 a, u64 b) { return a + b; }},
      {"_SUB3", [](u64 a, u64 b) { return a - b; }},
      {"_MUL3", [](u64 a, u64 b) { return a * b; }},
      {"_AND3", [](u64 a, u64 b) { return a & b; }},
      {"_OR3", [](u64 a, u64 b) { return a | b; }},
      {"_XOR3", [](u64 a, u64 b) { return a ^ b; }},
      {"_BIC3", [](u64 a, u64 b) { return a & ~b; }},
      {"_MULHS3", [](u64 a, u64 b) { return u64((__int128(i64(a)) * i64(b)) >> 64); }},
      {"_MULHU3", [](u64 a, u64 b) { return u64((unsigned __int128)(a) * b >> 64); }},
      {"_ADDW3", [](u64 a, u64 b) { return u64(uint32_t(a + b)); }},
      {"_SUBW3", [](u64 a, u64 b) { return u64(uint32_t(a - b)); }},
      {"_MULW3", [](u64 a, u64 b) { return u64(uint32_t(a * b)); }},
  };
  struct Regs3 { int d, a, b; };
  const Regs3 regs3[] = {{RDI, RSI, RDX}, {RDX, RCX, RDI}, {RSI, RSI, RDI}, {RSI, RDI, RSI}, {RDX, RDX, RDX}};
  for (const auto& op : ops3)
    for (const auto& rg : regs3)
      for (size_t p = 0; p < pairs.size(); p += 5) {
        const i64 a = pairs[p].first, b = pairs[p].second;
        auto f = op.f;
        std::vector<std::pair<int, u64>> in = {{rg.a, u64(a)}};
        if (rg.b != rg.a) in.push_back({rg.b, u64(b)});
        i64 bb = rg.b == rg.a ? a : b;
        add({op.m, std::string(op.m) + " " + R(rg.d) + ", " + R(rg.a) + ", " + R(rg.b), in,
             [f, rg, a, bb](State& s) { s.r[rg.d] = f(u64(a), u64(bb)); }});
      }

  // Immediate forms.
  struct OpI { const char* m; std::function<u64(u64, i64)> f; bool three; std::vector<i64> ks; };
  const std::vector<i64> anyk = {0, 1, -1, 4095, -4095, 4096, 55296, -65537, 0x7FFFFFFF,
                                 -0x80000000LL, 0x80000000LL, INT64_MIN, INT64_MAX};
  const std::vector<i64> masks = {0xFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFFLL, INT64_MAX, -8, -4096,
                                  INT64_MIN, 12, 5, 0, -1};
  const std::vector<i64> shifts = {0, 1, 2, 3, 31, 32, 40, 63};
  const OpI opsi[] = {
      {"_ADDI3", [](u64 a, i64 k) { return a + u64(k); }, true, anyk},
      {"_SUBI3", [](u64 a, i64 k) { return a - u64(k); }, true, anyk},
      {"_ANDI3", [](u64 a, i64 k) { return a & u64(k); }, true, masks},
      {"_ORI3", [](u64 a, i64 k) { return a | u64(k); }, true, masks},
      {"_XORI3", [](u64 a, i64 k) { return a ^ u64(k); }, true, masks},
      {"_MULI3", [](u64 a, i64 k) { return a * u64(k); }, true, anyk},
      {"_SHLI3", [](u64 a, i64 k) { return a << k; }, true, shifts},
      {"_SARI3", [](u64 a, i64 k) { return u64(i64(a) >> k); }, true, shifts},
      {"_SHRI3", [](u64 a, i64 k) { return a >> k; }, true, shifts},
      {"_RORWI3", [](u64 a, i64 k) { uint32_t x = uint32_t(a); unsigned n = unsigned(k) & 31; return u64(n ? (x >> n) | (x << (32 - n)) : x); }, true, shifts},
      {"_ADDWI3", [](u64 a, i64 k) { return u64(uint32_t(a + u64(k))); }, true, anyk},
      {"_SHLWI3", [](u64 a, i64 k) { return u64(uint32_t(a << k)); }, true, shifts},
      {"_ADDI", [](u64 a, i64 k) { return a + u64(k); }, false, anyk},
      {"_SUBI", [](u64 a, i64 k) { return a - u64(k); }, false, anyk},
      {"_MULI", [](u64 a, i64 k) { return a * u64(k); }, false, anyk},
      {"_ANDI", [](u64 a, i64 k) { return a & u64(k); }, false, masks},
      {"_ORI", [](u64 a, i64 k) { return a | u64(k); }, false, masks},
      {"_XORI", [](u64 a, i64 k) { return a ^ u64(k); }, false, masks},
      {"_SHLI", [](u64 a, i64 k) { return a << k; }, false, shifts},
      {"_SHRI", [](u64 a, i64 k) { return a >> k; }, false, shifts},
      {"_SARI", [](u64 a, i64 k) { return u64(i64(a) >> k); }, false, shifts},
      {"_RORWI", [](u64 a, i64 k) { uint32_t x = uint32_t(a); unsigned n = unsigned(k) & 31; return u64(n ? (x >> n) | (x << (32 - n)) : x); }, false, shifts},
  };
  for (const auto& op : opsi)
    for (i64 k : op.ks)
      for (i64 a : {i64(0x123456789ABCDEF0LL), i64(-3), INT64_MAX}) {
        auto f = op.f;
        if (op.three) {
          add({op.m, std::string(op.m) + " rdi, rsi, " + std::to_string(k), {{RSI, u64(a)}},
               [f, a, k](State& s) { s.r[RDI] = f(u64(a), k); }});
          add({op.m, std::string(op.m) + " rcx, rcx, " + std::to_string(k), {{RCX, u64(a)}},
               [f, a, k](State& s) { s.r[RCX] = f(u64(a), k); }});
        } else {
          add({op.m, std::string(op.m) + " rdx, " + std::to_string(k), {{RDX, u64(a)}},
               [f, a, k](State& s) { s.r[RDX] = f(u64(a), k); }});
        }
      }

  // Moves, extensions and one-register forms.
  for (i64 v : kInts) {
    add({"_LI", "_LI r12, " + std::to_string(v), {}, [v](State& s) { s.r[R12] = u64(v); }});
    add({"_MOV", "_MOV rbx, rdx", {{RDX, u64(v)}}, [v](State& s) { s.r[RBX] = u64(v); }});
    struct U { const char* m; std::function<u64(u64)> f; };
    const U un[] = {
        {"_SEXTB", [](u64 a) { return u64(i64(int8_t(a))); }},
        {"_SEXTH", [](u64 a) { return u64(i64(int16_t(a))); }},
        {"_SEXTW", [](u64 a) { return u64(i64(int32_t(a))); }},
        {"_ZEXTB", [](u64 a) { return a & 0xFF; }},
        {"_ZEXTH", [](u64 a) { return a & 0xFFFF; }},
        {"_ZEXTW", [](u64 a) { return a & 0xFFFFFFFF; }},
        {"_NEG", [](u64 a) { return 0 - a; }},
        {"_NOT", [](u64 a) { return ~a; }},
        {"_SETNZ", [](u64 a) { return u64(a != 0); }},
        {"_NFIT8S", [](u64 a) { return u64(i64(a) != int8_t(a)); }},
        {"_NFIT16S", [](u64 a) { return u64(i64(a) != int16_t(a)); }},
        {"_NFIT32S", [](u64 a) { return u64(i64(a) != int32_t(a)); }},
        {"_NFIT64S", [](u64) { return u64(0); }},
        {"_NFIT8U", [](u64 a) { return u64(a > 0xFF); }},
        {"_NFIT16U", [](u64 a) { return u64(a > 0xFFFF); }},
        {"_NFIT32U", [](u64 a) { return u64(a > 0xFFFFFFFF); }},
        {"_NFIT64U", [](u64) { return u64(0); }},
    };
    for (const auto& u : un) {
      auto f = u.f;
      add({u.m, std::string(u.m) + " rcx", {{RCX, u64(v)}}, [f, v](State& s) { s.r[RCX] = f(u64(v)); }});
    }
    // The low byte and word: every value from one register, one value from
    // every shared register, into another one and into itself.
    for (int r = 0; r < kRegsX64; r++)
      for (int d : {r, (r + 5) % kRegsX64}) {
        if (r != RDX && v != i64(0x123456789ABCDEF0LL)) continue;
        add({"_ZXB3", "_ZXB3 " + R(d) + ", " + R(r), {{r, u64(v)}},
             [v, d](State& s) { s.r[d] = u64(v) & 0xFF; }});
        add({"_ZXH3", "_ZXH3 " + R(d) + ", " + R(r), {{r, u64(v)}},
             [v, d](State& s) { s.r[d] = u64(v) & 0xFFFF; }});
      }
    add({"_CTZ", "_CTZ rdi, rsi", {{RSI, u64(v)}},
         [v](State& s) { s.r[RDI] = v == 0 ? 64 : u64(__builtin_ctzll(u64(v))); }});
    add({"_CLZ", "_CLZ rdx, rdx", {{RDX, u64(v)}},
         [v](State& s) { s.r[RDX] = v == 0 ? 64 : u64(__builtin_clzll(u64(v))); }});
    for (int n = 1; n <= 3; n++)
      add({"_ADDSHL", "_ADDSHL rsi, rsi, " + std::to_string(n), {{RSI, u64(v)}},
           [v, n](State& s) { s.r[RSI] = u64(v) + (u64(v) << n); }});
    for (int n : {4, 5})
      add({"_ADDSHL", "_ADDSHL rdi, rsi, " + std::to_string(n), {{RSI, u64(v)}},
           [v, n](State& s) { s.r[RDI] = u64(v) + (u64(v) << n); }});
    // The destination as the index, as the base, as both and as neither,
    // each with a shift an address can scale by and one it cannot.
    for (int n : {3, 4}) {
      add({"_ADDSLL", "_ADDSLL rdi, rsi, rdi, " + std::to_string(n), {{RSI, 1000}, {RDI, u64(v)}},
           [v, n](State& s) { s.r[RDI] = 1000 + (u64(v) << n); }});
      add({"_ADDSLL", "_ADDSLL rsi, rsi, rdi, " + std::to_string(n), {{RSI, 1000}, {RDI, u64(v)}},
           [v, n](State& s) { s.r[RSI] = 1000 + (u64(v) << n); }});
      add({"_ADDSLL", "_ADDSLL rsi, rsi, rsi, " + std::to_string(n), {{RSI, u64(v)}},
           [v, n](State& s) { s.r[RSI] = u64(v) + (u64(v) << n); }});
      add({"_ADDSLL", "_ADDSLL r12, rsi, rdi, " + std::to_string(n), {{RSI, 1000}, {RDI, u64(v)}},
           [v, n](State& s) { s.r[R12] = 1000 + (u64(v) << n); }});
    }
  }

  // Compares, branches and selects, signed and unsigned at the top bit.
  struct Cc { const char* n; std::function<bool(u64, u64)> f; };
  const Cc ccs[] = {
      {"EQ", [](u64 a, u64 b) { return a == b; }},  {"NE", [](u64 a, u64 b) { return a != b; }},
      {"LT", [](u64 a, u64 b) { return i64(a) < i64(b); }},
      {"LE", [](u64 a, u64 b) { return i64(a) <= i64(b); }},
      {"GT", [](u64 a, u64 b) { return i64(a) > i64(b); }},
      {"GE", [](u64 a, u64 b) { return i64(a) >= i64(b); }},
      {"LTU", [](u64 a, u64 b) { return a < b; }},   {"LEU", [](u64 a, u64 b) { return a <= b; }},
      {"GTU", [](u64 a, u64 b) { return a > b; }},   {"GEU", [](u64 a, u64 b) { return a >= b; }},
  };
  const std::pair<i64, i64> cmp_pairs[] = {{5, 5},         {5, 6},         {6, 5},
                                           {-1, 1},        {1, -1},        {INT64_MIN, INT64_MAX},
                                           {INT64_MAX, INT64_MIN}, {-1, -1}, {0, INT64_MIN},
                                           {1114112, 1114112}, {-5000, 4096}};
  for (const auto& cc : ccs) {
    std::string n = cc.n;
    auto f = cc.f;
    for (const auto& ab : cmp_pairs) {
      const i64 a = ab.first, b = ab.second;
      add({"_SET" + n, "_SET" + n + " rdx, rcx", {{RDX, u64(a)}, {RCX, u64(b)}},
           [f, a, b](State& s) { s.r[RDX] = f(u64(a), u64(b)); }});
      add({"_SET" + n + "I", "_SET" + n + "I rdi, " + std::to_string(b), {{RDI, u64(a)}},
           [f, a, b](State& s) { s.r[RDI] = f(u64(a), u64(b)); }});
      Case br{"_B" + n, "_B" + n + " rsi, r8, {L}", {{RSI, u64(a)}, {R8, u64(b)}},
              [f, a, b](State& s) { s.taken = f(u64(a), u64(b)); }};
      br.branches = true;
      add(br);
      Case bi{"_B" + n + "I", "_B" + n + "I rcx, " + std::to_string(b) + ", {L}", {{RCX, u64(a)}},
              [f, a, b](State& s) { s.taken = f(u64(a), u64(b)); }};
      bi.branches = true;
      add(bi);
      add({"_CMOV" + n, "_CMOV" + n + " rdi, rsi, rdx, rcx", {{RSI, u64(a)}, {RDX, u64(b)}, {RCX, 42}},
           [f, a, b](State& s) { if (f(u64(a), u64(b))) s.r[RDI] = 42; }});
      add({"_CMOV" + n + "I", "_CMOV" + n + "I rsi, rsi, " + std::to_string(b) + ", rdx",
           {{RSI, u64(a)}, {RDX, 42}}, [f, a, b](State& s) { if (f(u64(a), u64(b))) s.r[RSI] = 42; }});
      add({"_CSINC" + n, "_CSINC" + n + " rdx, rdi, rsi, rcx, rdx",
           {{RDI, u64(a)}, {RSI, u64(b)}, {RCX, 100}, {RDX, 200}},
           [f, a, b](State& s) { s.r[RDX] = f(u64(a), u64(b)) ? 100 : 201; }});
      add({"_CSINC" + n + "I", "_CSINC" + n + "I rdi, rdi, " + std::to_string(b) + ", rsi, rdi",
           {{RDI, u64(a)}, {RSI, 100}},
           [f, a, b](State& s) { s.r[RDI] = f(u64(a), u64(b)) ? 100 : u64(a) + 1; }});
    }
  }
  for (i64 v : {i64(0), i64(1), INT64_MIN}) {
    Case z{"_BZ", "_BZ rdx, {L}", {{RDX, u64(v)}}, [v](State& s) { s.taken = v == 0; }};
    z.branches = true;
    add(z);
    Case nz{"_BNZ", "_BNZ r9, {L}", {{R9, u64(v)}}, [v](State& s) { s.taken = v != 0; }};
    nz.branches = true;
    add(nz);
    add({"_CMOVZ", "_CMOVZ rdi, rsi, rdx", {{RSI, u64(v)}, {RDX, 9}},
         [v](State& s) { if (v == 0) s.r[RDI] = 9; }});
    add({"_CMOVNZ", "_CMOVNZ rdi, rdi, rdx", {{RDI, u64(v)}, {RDX, 9}},
         [v](State& s) { if (v != 0) s.r[RDI] = 9; }});
  }
  for (const auto& in_ : std::vector<std::pair<i64, i64>>{{0, 5}, {4, 5}, {5, 5}, {-1, 5}, {3, -1}}) {
    const i64 i = in_.first, n = in_.second;
    for (const char* m : {"_MASKIDX", "_MASKIDXS"}) {
      add({m, std::string(m) + " rdi, rsi, rcx", {{RSI, u64(i)}, {RCX, u64(n)}},
           [i, n](State& s) { s.r[RDI] = u64(i) < u64(n) ? u64(i) : 0; }});
      add({m, std::string(m) + " rsi, rsi, rcx", {{RSI, u64(i)}, {RCX, u64(n)}},
           [i, n](State& s) { s.r[RSI] = u64(i) < u64(n) ? u64(i) : 0; }});
    }
  }

  // Checked arithmetic.
  struct Ck { const char* m; std::function<bool(u64, u64, u64&)> f; };
  const Ck cks[] = {
      {"ADD", [](u64 a, u64 b, u64& r) { i64 x; bool o = __builtin_add_overflow(i64(a), i64(b), &x); r = u64(x); return o; }},
      {"SUB", [](u64 a, u64 b, u64& r) { i64 x; bool o = __builtin_sub_overflow(i64(a), i64(b), &x); r = u64(x); return o; }},
      {"MUL", [](u64 a, u64 b, u64& r) { i64 x; bool o = __builtin_mul_overflow(i64(a), i64(b), &x); r = u64(x); return o; }},
      {"ADDU", [](u64 a, u64 b, u64& r) { return __builtin_add_overflow(a, b, &r); }},
      {"SUBU", [](u64 a, u64 b, u64& r) { return __builtin_sub_overflow(a, b, &r); }},
      {"MULU", [](u64 a, u64 b, u64& r) { return __builtin_mul_overflow(a, b, &r); }},
  };
  const std::pair<i64, i64> ov_pairs[] = {{1, 2}, {INT64_MAX, 1}, {INT64_MIN, 1}, {INT64_MIN, -1},
                                          {-1, -1}, {0x100000000LL, 0x100000000LL}, {-1, 2},
                                          {3037000499LL, 3037000499LL}, {0, INT64_MIN}};
  for (const auto& ck : cks) {
    std::string op = ck.m;
    bool u = op.back() == 'U';
    std::string base = u ? op.substr(0, op.size() - 1) : op;
    auto f = ck.f;
    for (const auto& ab : ov_pairs) {
      const i64 a = ab.first, b = ab.second;
      for (Regs2 rg : {Regs2{RDI, RSI}, Regs2{RDX, RCX}, Regs2{RCX, RDX}}) {
        Case c{"_" + base + (u ? "UO" : "O"), "_" + base + (u ? "UO " : "O ") + R(rg.d) + ", " + R(rg.s) + ", {L}",
               {{rg.d, u64(a)}, {rg.s, u64(b)}},
               [f, a, b, rg](State& s) { u64 r; s.taken = f(u64(a), u64(b), r); s.r[rg.d] = r; }};
        c.branches = true;
        add(c);
        add({"_OVF" + op, "_OVF" + op + " " + R(rg.d) + ", " + R(rg.s), {{rg.d, u64(a)}, {rg.s, u64(b)}},
             [f, a, b, rg](State& s) { u64 r; s.r[rg.d] = f(u64(a), u64(b), r); }});
      }
      if (!u) {
        Case c3{"_" + op + "O3", "_" + op + "O3 rdx, rdi, rsi, {L}", {{RDI, u64(a)}, {RSI, u64(b)}},
                [f, a, b](State& s) { u64 r; s.taken = f(u64(a), u64(b), r); s.r[RDX] = r; }};
        c3.branches = true;
        add(c3);
      }
    }
  }
  for (i64 a : {i64(5), INT64_MAX, INT64_MIN, i64(-4095)}) {
    for (i64 k : {i64(1), i64(-1), i64(4095), i64(-4095), i64(100000)}) {
      Case c{"_ADDOI", "_ADDOI rcx, " + std::to_string(k) + ", {L}", {{RCX, u64(a)}},
             [a, k](State& s) { i64 r; s.taken = __builtin_add_overflow(a, k, &r); s.r[RCX] = u64(r); }};
      c.branches = true;
      add(c);
      Case d{"_SUBOI", "_SUBOI rdi, " + std::to_string(k) + ", {L}", {{RDI, u64(a)}},
             [a, k](State& s) { i64 r; s.taken = __builtin_sub_overflow(a, k, &r); s.r[RDI] = u64(r); }};
      d.branches = true;
      add(d);
    }
    Case n{"_NEGO", "_NEGO rsi, {L}", {{RSI, u64(a)}},
           [a](State& s) { s.taken = a == INT64_MIN; s.r[RSI] = 0 - u64(a); }};
    n.branches = true;
    add(n);
  }
  for (const auto& ab : std::vector<std::pair<i64, i64>>{{INT64_MIN, -1}, {INT64_MIN, 1}, {-1, -1}, {INT64_MAX, -1}}) {
    const i64 a = ab.first, b = ab.second;
    add({"_OVFDIV", "_OVFDIV rdx, rcx", {{RDX, u64(a)}, {RCX, u64(b)}},
         [a, b](State& s) { s.r[RDX] = a == INT64_MIN && b == -1; }});
  }
  struct Fit { const char* m; std::function<bool(i64)> out; };
  const Fit fits[] = {{"8S", [](i64 a) { return a != int8_t(a); }},   {"16S", [](i64 a) { return a != int16_t(a); }},
                      {"32S", [](i64 a) { return a != int32_t(a); }}, {"8U", [](i64 a) { return u64(a) > 0xFF; }},
                      {"16U", [](i64 a) { return u64(a) > 0xFFFF; }}, {"32U", [](i64 a) { return u64(a) > 0xFFFFFFFF; }}};
  for (const auto& ft : fits)
    for (i64 a : {i64(127), i64(128), i64(-128), i64(-129), i64(255), i64(256), i64(-1), i64(32767),
                  i64(65536), i64(0x7FFFFFFF), i64(-0x80000000LL), i64(0xFFFFFFFF), i64(0x100000000LL)}) {
      auto out = ft.out;
      Case c{std::string("_BNFIT") + ft.m, std::string("_BNFIT") + ft.m + " rcx, {L}", {{RCX, u64(a)}},
             [out, a](State& s) { s.taken = out(a); }};
      c.branches = true;
      add(c);
    }

  // Floats as bit patterns.
  const double fv[] = {0.0, -0.0, 1.5, -2.25, 1e300, -1e-310, std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), std::nan(""), 9.3e18, -9.3e18,
                       9223372036854775807.0, -9223372036854775808.0, 1e19, 0.75,
                       b2f(0xFFF8000000000000ULL), b2f(0x7FF0000000000001ULL), b2f(0xFFF4000000000ABCULL)};
  struct FOp { const char* m; std::function<double(double, double)> f; };
  const FOp fops[] = {{"_FADD", [](double a, double b) { return a + b; }},
                      {"_FSUB", [](double a, double b) { return a - b; }},
                      {"_FMUL", [](double a, double b) { return a * b; }},
                      {"_FDIV", [](double a, double b) { return a / b; }}};
  struct FCmp { const char* m; std::function<bool(double, double)> f; };
  const FCmp fcmps[] = {{"EQ", [](double a, double b) { return a == b; }}, {"NE", [](double a, double b) { return a != b; }},
                        {"LT", [](double a, double b) { return a < b; }},  {"LE", [](double a, double b) { return a <= b; }},
                        {"GT", [](double a, double b) { return a > b; }},  {"GE", [](double a, double b) { return a >= b; }}};
  for (size_t i = 0; i < std::size(fv); i += 1)
    for (size_t j = (i * 7) % 3; j < std::size(fv); j += 3) {
      double a = fv[i], b = fv[j];
      float fa = float(a), fb = float(b);
      for (const auto& op : fops) {
        auto f = op.f;
        add({op.m, std::string(op.m) + " rdi, rsi", {{RDI, f2b(a)}, {RSI, f2b(b)}},
             [f, a, b](State& s) { s.r[RDI] = fres(f(a, b)); }});
        add({std::string(op.m) + "S", std::string(op.m) + "S rdx, rcx", {{RDX, s2b(fa)}, {RCX, s2b(fb)}},
             [f, fa, fb](State& s) { s.r[RDX] = sres(float(f(fa, fb))); }});
      }
      for (const auto& cmp : fcmps) {
        auto f = cmp.f;
        add({std::string("_FSET") + cmp.m, std::string("_FSET") + cmp.m + " rcx, rdx", {{RCX, f2b(a)}, {RDX, f2b(b)}},
             [f, a, b](State& s) { s.r[RCX] = f(a, b); }});
        add({std::string("_FSET") + cmp.m + "S", std::string("_FSET") + cmp.m + "S rdi, rsi",
             {{RDI, s2b(fa)}, {RSI, s2b(fb)}}, [f, fa, fb](State& s) { s.r[RDI] = f(fa, fb); }});
      }
    }
  for (double a : fv) {
    float fa = float(a);
    add({"_F2I", "_F2I rdx, rdx", {{RDX, f2b(a)}}, [a](State& s) { s.r[RDX] = u64(sat_f2i(a)); }});
    add({"_FS2I", "_FS2I rdi, rsi", {{RSI, s2b(fa)}}, [fa](State& s) { s.r[RDI] = u64(sat_f2i(fa)); }});
    add({"_F2FS", "_F2FS rcx, rdi", {{RDI, f2b(a)}}, [a](State& s) { s.r[RCX] = sres(float(a)); }});
    add({"_FS2F", "_FS2F rsi, rsi", {{RSI, s2b(fa)}}, [fa](State& s) { s.r[RSI] = fres(double(fa)); }});
    add({"_FSQRT", "_FSQRT rdi, rdi", {{RDI, f2b(a)}}, [a](State& s) { s.r[RDI] = fres(std::sqrt(a)); }});
    add({"_FSSQRT", "_FSSQRT rdx, rdi", {{RDI, s2b(fa)}}, [fa](State& s) { s.r[RDX] = sres(std::sqrt(fa)); }});
  }
  for (u64 nan : {0xFFC00000ULL, 0x7F800001ULL, 0xFFA00ABCULL}) {
    add({"_FADDS", "_FADDS rdi, rsi", {{RDI, nan}, {RSI, s2b(1.0f)}}, [](State& s) { s.r[RDI] = 0x7FC00000; }});
    add({"_FMULS", "_FMULS rdi, rsi", {{RDI, s2b(2.0f)}, {RSI, nan}}, [](State& s) { s.r[RDI] = 0x7FC00000; }});
    add({"_FS2F", "_FS2F rdx, rcx", {{RCX, nan}}, [](State& s) { s.r[RDX] = 0x7FF8000000000000ULL; }});
    add({"_FSSQRT", "_FSSQRT rcx, rcx", {{RCX, nan}}, [](State& s) { s.r[RCX] = 0x7FC00000; }});
  }
  for (i64 v : kInts) {
    add({"_I2F", "_I2F rdi, rsi", {{RSI, u64(v)}}, [v](State& s) { s.r[RDI] = f2b(double(v)); }});
    add({"_I2FS", "_I2FS rdx, rdx", {{RDX, u64(v)}}, [v](State& s) { s.r[RDX] = s2b(float(v)); }});
    add({"_U2F", "_U2F rcx, rcx", {{RCX, u64(v)}}, [v](State& s) { s.r[RCX] = f2b(double(u64(v))); }});
    add({"_U2FS", "_U2FS rsi, rdi", {{RDI, u64(v)}}, [v](State& s) { s.r[RSI] = s2b(float(u64(v))); }});
  }
  for (u64 v : {0xFFFFFFFFFFFFFFFFULL, 0x8000000000000001ULL, 0x8000008000000001ULL, 0x20000020000001ULL}) {
    add({"_U2F", "_U2F rdi, rsi", {{RSI, v}}, [v](State& s) { s.r[RDI] = f2b(double(v)); }});
    add({"_U2FS", "_U2FS rdi, rsi", {{RSI, v}}, [v](State& s) { s.r[RDI] = s2b(float(v)); }});
    add({"_I2FS", "_I2FS rdi, rsi", {{RSI, v}}, [v](State& s) { s.r[RDI] = s2b(float(i64(v))); }});
  }

  // Floats in float registers, by number: the operands are moved in from
  // general registers and the result out, through the canonicalizing
  // moves where a NaN's bits would be the machine's own.
  for (size_t i = 0; i < std::size(fv); i += 2)
    for (size_t j = i % 3; j < std::size(fv); j += 3) {
      const double a = fv[i], b = fv[j];
      const float fa = float(a), fb = float(b);
      const std::string in2 = "_FMOVXG 1, rdi\n\t_FMOVXG 2, rsi\n\t";
      for (const auto& op : fops) {
        auto f = op.f;
        const std::string x = std::string(op.m) + "X", sx = std::string(op.m) + "SX";
        add({x, in2 + x + " 1, 2\n\t_FOUTX rdi, 1", {{RDI, f2b(a)}, {RSI, f2b(b)}},
             [f, a, b](State& s) { s.r[RDI] = fres(f(a, b)); }});
        add({sx, in2 + sx + " 2, 1\n\t_FOUTXS rsi, 2", {{RDI, s2b(fa)}, {RSI, s2b(fb)}},
             [f, fa, fb](State& s) { s.r[RSI] = sres(float(f(fb, fa))); }});
      }
      for (const auto& cmp : fcmps) {
        auto f = cmp.f;
        for (const char* sz : {"", "S"}) {
          const bool single = *sz != 0;
          const u64 ua = single ? s2b(fa) : f2b(a), ub = single ? s2b(fb) : f2b(b);
          const bool holds = single ? f(fa, fb) : f(a, b);
          const std::string set = std::string("_FSET") + cmp.m + sz + "X";
          add({set, in2 + set + " rcx, 1, 2", {{RDI, ua}, {RSI, ub}},
               [holds](State& s) { s.r[RCX] = holds; }});
          for (int neg = 0; neg < 2; neg++) {
            const std::string br = std::string("_FB") + (neg ? "N" : "") + cmp.m + sz + "X";
            Case c{br, in2 + br + " 1, 2, {L}", {{RDI, ua}, {RSI, ub}},
                   [taken = holds != (neg == 1)](State& s) { s.taken = taken; }};
            c.branches = true;
            add(c);
          }
        }
      }
    }
  for (double a : fv) {
    const float fa = float(a);
    add({"_FMOVX", "_FMOVXG 3, rdi\n\t_FMOVX 4, 3\n\t_FMOVGX rsi, 4", {{RDI, f2b(a)}},
         [a](State& s) { s.r[RSI] = f2b(a); }});
    add({"_FMOVGXS", "_FMOVXG 3, rdi\n\t_FMOVGXS rsi, 3", {{RDI, f2b(a)}},
         [a](State& s) { s.r[RSI] = f2b(a) & 0xFFFFFFFF; }});
    add({"_FOUTX", "_FMOVXG 5, rdx\n\t_FOUTX rdx, 5", {{RDX, f2b(a)}}, [a](State& s) { s.r[RDX] = fres(a); }});
    add({"_FOUTXS", "_FMOVXG 5, rdx\n\t_FOUTXS rcx, 5", {{RDX, s2b(fa)}},
         [fa](State& s) { s.r[RCX] = sres(fa); }});
    add({"_FCANON", "_FCANON rdi, rsi", {{RSI, f2b(a)}}, [a](State& s) { s.r[RDI] = fres(a); }});
    add({"_FCANON alias", "_FCANON rdx, rdx", {{RDX, f2b(a)}}, [a](State& s) { s.r[RDX] = fres(a); }});
    add({"_FCANONS", "_FCANONS rcx, rdi", {{RDI, s2b(fa)}}, [fa](State& s) { s.r[RCX] = sres(fa); }});
    add({"_FSQRTX", "_FMOVXG 2, rdi\n\t_FSQRTX 1, 2\n\t_FOUTX rdi, 1", {{RDI, f2b(a)}},
         [a](State& s) { s.r[RDI] = fres(std::sqrt(a)); }});
    add({"_FSSQRTX", "_FMOVXG 2, rdi\n\t_FSSQRTX 2, 2\n\t_FOUTXS rdi, 2", {{RDI, s2b(fa)}},
         [fa](State& s) { s.r[RDI] = sres(std::sqrt(fa)); }});
    add({"_F2FSX", "_FMOVXG 2, rdi\n\t_F2FSX 1, 2\n\t_FOUTXS rdi, 1", {{RDI, f2b(a)}},
         [a](State& s) { s.r[RDI] = sres(float(a)); }});
    add({"_FS2FX", "_FMOVXG 2, rdi\n\t_FS2FX 2, 2\n\t_FOUTX rdi, 2", {{RDI, s2b(fa)}},
         [fa](State& s) { s.r[RDI] = fres(double(fa)); }});
  }
  for (i64 v : kInts) {
    add({"_I2FX", "_I2FX 3, rdi\n\t_FMOVGX rsi, 3", {{RDI, u64(v)}}, [v](State& s) { s.r[RSI] = f2b(double(v)); }});
    add({"_I2FSX", "_I2FSX 3, rdi\n\t_FMOVGXS rsi, 3", {{RDI, u64(v)}},
         [v](State& s) { s.r[RSI] = s2b(float(v)); }});
  }

  // Memory. The block {A} holds kMemInit; rsi points at it, then is cleared.
  auto mem_case = [&](const std::string& name, const std::string& lines,
                      std::vector<std::pair<int, u64>> in, std::function<void(State&)> m) {
    add({name, "_LA rsi, {A}\n\t" + lines + "\n\t_LI rsi, 0", std::move(in),
         [m](State& s) { m(s); s.r[RSI] = 0; }});
  };
  auto rd = [](const State& s, int off, int w) {
    u64 v = 0;
    std::memcpy(&v, reinterpret_cast<const char*>(s.mem) + off, size_t(w));
    return v;
  };
  auto wr = [](State& s, int off, int w, u64 v) {
    std::memcpy(reinterpret_cast<char*>(s.mem) + off, &v, size_t(w));
  };
  for (int off : {0, 3, 8, 13, 24}) {
    std::string o = std::to_string(off);
    struct L { const char* m; int w; };
    for (L l : {L{"_LD", 8}, L{"_LDW", 4}, L{"_LDH", 2}, L{"_LDB", 1}}) {
      if (off + l.w > 32) continue;
      mem_case(l.m, std::string(l.m) + " rdi, rsi, " + o, {},
               [rd, off, l](State& s) { s.r[RDI] = rd(s, off, l.w); });
      mem_case(l.m, std::string(l.m) + " rsi, rsi, " + o, {}, [](State&) {});
    }
    for (L l : {L{"_ST", 8}, L{"_STW", 4}, L{"_STH", 2}, L{"_STB", 1}}) {
      if (off + l.w > 32) continue;
      mem_case(l.m, std::string(l.m) + " rdx, rsi, " + o, {{RDX, 0xA1B2C3D4E5F60718ULL}},
               [wr, off, l](State& s) { wr(s, off, l.w, 0xA1B2C3D4E5F60718ULL); });
    }
  }
  // Offsets that need the scratch register: the base is moved back first.
  mem_case("_LD far", "_SUBI rsi, 100000\n\t_LD rdi, rsi, 100008\n\t_ADDI rsi, 100000", {},
           [](State& s) { s.r[RDI] = s.mem[1]; });
  mem_case("_STW far", "_ADDI rsi, 70000\n\t_STW rdi, rsi, -69996\n\t_SUBI rsi, 70000", {{RDI, 0x99}},
           [wr](State& s) { wr(s, 4, 4, 0x99); });
  // Offsets at the limits of arm64's encodings: the scaled 12-bit field
  // (4095 units, then 4096), the unscaled 9-bit one (-256..255) and the
  // pair's 7-bit one (-512..504). The base is moved so that the access
  // lands on the block at byte 8.
  struct Lim { const char* ld; const char* st; int w; };
  for (Lim l : {Lim{"_LD", "_ST", 8}, Lim{"_LDW", "_STW", 4}, Lim{"_LDH", "_STH", 2}, Lim{"_LDB", "_STB", 1}})
    for (i64 d : {i64(4095) * l.w, i64(4096) * l.w, i64(4095) * l.w + l.w / 2, i64(255), i64(256),
                  i64(-256), i64(-257), i64(-4096) * l.w}) {
      const std::string back = std::to_string(d - 8);
      mem_case(l.ld, "_SUBI rsi, " + back + "\n\t" + l.ld + " rdi, rsi, " + std::to_string(d) +
                         "\n\t_ADDI rsi, " + back, {}, [rd, l](State& s) { s.r[RDI] = rd(s, 8, l.w); });
      mem_case(l.st, "_SUBI rsi, " + back + "\n\t" + l.st + " rdx, rsi, " + std::to_string(d) +
                         "\n\t_ADDI rsi, " + back, {{RDX, 0xA1B2C3D4E5F60718ULL}},
               [wr, l](State& s) { wr(s, 8, l.w, 0xA1B2C3D4E5F60718ULL); });
    }
  for (i64 d : {i64(504), i64(512), i64(-512), i64(-520), i64(32760), i64(32768)}) {
    const std::string back = std::to_string(d);
    mem_case("_LDP", "_SUBI rsi, " + back + "\n\t_LDP rdi, rdx, rsi, " + back + "\n\t_ADDI rsi, " + back, {},
             [](State& s) { s.r[RDI] = s.mem[0]; s.r[RDX] = s.mem[1]; });
    mem_case("_STP", "_SUBI rsi, " + back + "\n\t_STP rdi, rdx, rsi, " + back + "\n\t_ADDI rsi, " + back,
             {{RDI, 5}, {RDX, 6}}, [](State& s) { s.mem[0] = 5; s.mem[1] = 6; });
  }
  mem_case("_LDX", "_LDX rdi, rsi, rcx", {{RCX, 2}}, [](State& s) { s.r[RDI] = s.mem[2]; });
  mem_case("_LDX alias", "_LDX rcx, rsi, rcx", {{RCX, 3}}, [](State& s) { s.r[RCX] = s.mem[3]; });
  mem_case("_LDBX", "_LDBX rdx, rsi, rcx", {{RCX, 9}}, [rd](State& s) { s.r[RDX] = rd(s, 9, 1); });
  mem_case("_STX", "_STX rdx, rsi, rcx", {{RCX, 1}, {RDX, 77}}, [](State& s) { s.mem[1] = 77; });
  mem_case("_STBX", "_STBX rdx, rsi, rcx", {{RCX, 17}, {RDX, 0x1FF}}, [wr](State& s) { wr(s, 17, 1, 0xFF); });
  // Constant stores: zero, the limits of the small range, a byte's low bits.
  for (i64 k : {i64(0), i64(1), i64(4095), i64(-4095)}) {
    const u64 u = static_cast<u64>(k);
    mem_case("_STXI", "_STXI " + std::to_string(k) + ", rsi, rcx", {{RCX, 3}},
             [u](State& s) { s.mem[3] = u; });
    mem_case("_STBXI", "_STBXI " + std::to_string(k) + ", rsi, rcx", {{RCX, 9}},
             [wr, u](State& s) { wr(s, 9, 1, u & 0xFF); });
  }
  mem_case("_STBXI 256", "_STBXI 256, rsi, rcx", {{RCX, 9}}, [wr](State& s) { wr(s, 9, 1, 0); });
  for (i64 k : {i64(0), i64(-1), i64(4095), i64(-4095)}) {
    const u64 u = static_cast<u64>(k);
    mem_case("_STI", "_STI " + std::to_string(k) + ", rsi, 16", {}, [u](State& s) { s.mem[2] = u; });
    mem_case("_STI far", "_SUBI rsi, 100000\n\t_STI " + std::to_string(k) + ", rsi, 100008\n\t_ADDI rsi, 100000",
             {}, [u](State& s) { s.mem[1] = u; });
  }
  // Arithmetic with a word of memory as its right operand, d = a op [p + o]:
  // d apart, d the left operand, d the base, an offset past the short forms;
  // the checked forms with and without overflow.
  struct OpM { const char* m; std::function<u64(u64, u64)> f; };
  const OpM opsm[] = {{"_ADD3M", [](u64 a, u64 b) { return a + b; }},
                      {"_SUB3M", [](u64 a, u64 b) { return a - b; }},
                      {"_AND3M", [](u64 a, u64 b) { return a & b; }},
                      {"_OR3M", [](u64 a, u64 b) { return a | b; }},
                      {"_XOR3M", [](u64 a, u64 b) { return a ^ b; }},
                      {"_MUL3M", [](u64 a, u64 b) { return a * b; }}};
  for (const auto& op : opsm) {
    auto f = op.f;
    const std::string m = op.m;
    constexpr u64 a = 0x0F1E2D3C4B5A6978ULL;
    mem_case(m, m + " rdi, rdx, rsi, 8", {{RDX, a}}, [f](State& s) { s.r[RDI] = f(a, s.mem[1]); });
    mem_case(m + " in place", m + " rdx, rdx, rsi, 16", {{RDX, a}},
             [f](State& s) { s.r[RDX] = f(a, s.mem[2]); });
    mem_case(m + " base", "_MOV rcx, rsi\n\t" + m + " rcx, rdx, rcx, 24", {{RDX, a}},
             [f](State& s) { s.r[RCX] = f(a, s.mem[3]); });
    mem_case(m + " far", "_SUBI rsi, 100000\n\t" + m + " rdi, rdx, rsi, 100008\n\t_ADDI rsi, 100000",
             {{RDX, a}}, [f](State& s) { s.r[RDI] = f(a, s.mem[1]); });
  }
  // The checked forms: every register pattern where the branch is not taken
  // (the base is cleared after), the base as destination where it is.
  for (const char* m : {"_ADDO3M", "_SUBO3M", "_MULO3M"}) {
    const char kind = m[1];
    for (i64 a : {i64(5), INT64_MAX, INT64_MIN})
      for (int w : {2, 3}) {
        auto model = [a, w, kind](State& s, int d) {
          i64 r;
          const i64 b = i64(s.mem[w]);
          s.taken = kind == 'A'   ? __builtin_add_overflow(a, b, &r)
                    : kind == 'S' ? __builtin_sub_overflow(a, b, &r)
                                  : __builtin_mul_overflow(a, b, &r);
          s.r[d] = u64(r);
        };
        const std::string o = std::to_string(8 * w);
        if (a == 5)
          for (int d : {RDI, RDX}) {
            Case c{m, "_LA rsi, {A}\n\t" + std::string(m) + " " + R(d) + ", rdx, rsi, " + o +
                          ", {L}\n\t_LI rsi, 0",
                   {{RDX, u64(a)}}, [model, d](State& s) { model(s, d); s.r[RSI] = 0; }};
            c.branches = true;
            add(c);
          }
        Case c{m, "_LA rcx, {A}\n\t" + std::string(m) + " rcx, rdx, rcx, " + o + ", {L}",
               {{RDX, u64(a)}}, [model](State& s) { model(s, RCX); }};
        c.branches = true;
        add(c);
      }
  }
  // Branches on a byte in memory: byte 0 is not zero, byte 5 is cleared
  // first; a taken branch skips "_LI rdi, 7".
  for (const char* m : {"_BZB", "_BNZB", "_BZBX", "_BNZBX"}) {
    const std::string ms = m;
    const bool on_zero = ms[2] == 'Z', indexed = ms.back() == 'X';
    for (int at : {0, 5}) {
      const bool taken = on_zero == (at == 5);
      const std::string where = indexed ? "rsi, rcx" : "rsi, " + std::to_string(at);
      auto model = [wr, taken](State& s) {
        wr(s, 5, 1, 0);
        s.r[RDX] = 0;
        if (!taken) s.r[RDI] = 7;
      };
      mem_case(ms, "_LI rdx, 0\n\t_STB rdx, rsi, 5\n\t" + ms + " " + where + ", 1f\n\t_LI rdi, 7\n1:",
               {{RCX, u64(at)}}, model);
      if (!indexed)
        mem_case(ms + " far", "_LI rdx, 0\n\t_STB rdx, rsi, 5\n\t_SUBI rsi, 100000\n\t" + ms + " rsi, " +
                                  std::to_string(100000 + at) + ", 1f\n\t_LI rdi, 7\n1:\n\t_ADDI rsi, 100000",
                 {{RCX, u64(at)}}, model);
    }
  }
  mem_case("_LDP", "_LDP rdi, rdx, rsi, 8", {}, [](State& s) { s.r[RDI] = s.mem[1]; s.r[RDX] = s.mem[2]; });
  mem_case("_LDP base", "_MOV rcx, rsi\n\t_LDP rcx, rdx, rcx, 16", {},
           [](State& s) { s.r[RCX] = s.mem[2]; s.r[RDX] = s.mem[3]; });
  mem_case("_LDP base 2", "_MOV rcx, rsi\n\t_LDP rdx, rcx, rcx, 0", {},
           [](State& s) { s.r[RDX] = s.mem[0]; s.r[RCX] = s.mem[1]; });
  mem_case("_LDP odd", "_LDP rdi, rdx, rsi, 4", {},
           [rd](State& s) { s.r[RDI] = rd(s, 4, 8); s.r[RDX] = rd(s, 12, 8); });
  mem_case("_STP", "_STP rdi, rdx, rsi, 16", {{RDI, 5}, {RDX, 6}}, [](State& s) { s.mem[2] = 5; s.mem[3] = 6; });
  mem_case("_STP same", "_STP rdi, rdi, rsi, 0", {{RDI, 5}}, [](State& s) { s.mem[0] = 5; s.mem[1] = 5; });
  add({"_LDG", "_LDG rdx, {A}+8", {}, [](State& s) { s.r[RDX] = s.mem[1]; }});
  add({"_STG", "_STG rcx, {A}+24", {{RCX, 3}}, [](State& s) { s.mem[3] = 3; }});
  add({"_LA", "_LA rdi, {A}+16\n\t_LD rdi, rdi, 0", {}, [](State& s) { s.r[RDI] = s.mem[2]; }});
  // Float registers to and from memory; the C forms store every NaN as
  // the canonical one (S: an f32, the word's high half zero).
  mem_case("_FLDX", "_FLDX 2, rsi, 8\n\t_FMOVGX rdi, 2", {}, [](State& s) { s.r[RDI] = s.mem[1]; });
  mem_case("_FLDXS", "_FLDXS 2, rsi, 4\n\t_FMOVGXS rdi, 2", {}, [rd](State& s) { s.r[RDI] = rd(s, 4, 4); });
  mem_case("_FLDXX", "_FLDXX 2, rsi, rcx\n\t_FMOVGX rdi, 2", {{RCX, 3}}, [](State& s) { s.r[RDI] = s.mem[3]; });
  mem_case("_FSTX", "_FMOVXG 2, rdx\n\t_FSTX 2, rsi, 16", {{RDX, 0x7FF0000000000001ULL}},
           [](State& s) { s.mem[2] = 0x7FF0000000000001ULL; });
  for (u64 v : {f2b(1.5), f2b(-0.0), u64(0x7FF0000000000001ULL), u64(0xFFF8000000000000ULL)}) {
    mem_case("_FSTCX", "_FMOVXG 2, rdx\n\t_FSTCX 2, rsi, 16", {{RDX, v}},
             [v](State& s) { s.mem[2] = fres(b2f(v)); });
    for (u64 w : {f2b(2.5), u64(0x7FF0000000000001ULL)}) {
      mem_case("_FSTCX2", "_FMOVXG 2, rdx\n\t_FMOVXG 3, rcx\n\t_FSTCX2 2, rsi, 0, 3, rsi, 24",
               {{RDX, v}, {RCX, w}}, [v, w](State& s) {
                 s.mem[0] = fres(b2f(v));
                 s.mem[3] = fres(b2f(w));
               });
    }
  }
  for (u64 v : {s2b(1.5f), s2b(-0.0f), u64(0x7F800001), u64(0xFFC00000)}) {
    const bool nan = (v & 0x7F800000) == 0x7F800000 && (v & 0x7FFFFF) != 0;
    mem_case("_FSTCXS", "_FMOVXG 2, rdx\n\t_FSTCXS 2, rsi, 8", {{RDX, v}},
             [v, nan](State& s) { s.mem[1] = nan ? 0x7FC00000 : v; });
  }
  for (const auto& op : {std::pair<const char*, double (*)(double, double)>{"_FADDXM", [](double a, double b) { return a + b; }},
                         {"_FSUBXM", [](double a, double b) { return a - b; }},
                         {"_FMULXM", [](double a, double b) { return a * b; }},
                         {"_FDIVXM", [](double a, double b) { return a / b; }}})
    for (double a : {1.5, -7.0, 0.0}) {
      auto f = op.second;
      mem_case(op.first, "_LI rcx, " + std::to_string(i64(f2b(2.5))) + "\n\t_ST rcx, rsi, 8\n\t_FMOVXG 2, rdi\n\t" +
                             op.first + " 2, rsi, 8\n\t_FOUTX rdi, 2",
               {{RDI, f2b(a)}}, [f, a](State& s) {
                 s.mem[1] = f2b(2.5);
                 s.r[RCX] = f2b(2.5);
                 s.r[RDI] = fres(f(a, 2.5));
               });
    }

  // Atomics of every width and ordering; the old value is the result.
  for (int w : {1, 2, 4, 8})
    for (int o = 0; o <= 4; o++) {
      std::string wo = std::to_string(w) + ", " + std::to_string(o);
      static constexpr u64 v = 0x0102030405060708ULL;
      static constexpr int off = 8;
      mem_case("_ALOAD", "_ADDI rsi, 8\n\t_ALOAD rdi, rsi, " + wo + "\n\t_SUBI rsi, 8", {},
               [rd, w](State& s) { s.r[RDI] = rd(s, off, w); });
      mem_case("_ALOAD alias", "_ADDI rsi, 8\n\t_MOV rdx, rsi\n\t_ALOAD rdx, rdx, " + wo + "\n\t_SUBI rsi, 8", {},
               [rd, w](State& s) { s.r[RDX] = rd(s, off, w); });
      mem_case("_ASTORE", "_ADDI rsi, 8\n\t_ASTORE rcx, rsi, " + wo + "\n\t_SUBI rsi, 8", {{RCX, v}},
               [wr, w](State& s) { wr(s, off, w, v); });
      struct A { const char* m; std::function<u64(u64, u64)> f; };
      const A rmw[] = {{"_AXCHG", [](u64, u64 b) { return b; }},
                       {"_AADD", [](u64 a, u64 b) { return a + b; }},
                       {"_ASUB", [](u64 a, u64 b) { return a - b; }},
                       {"_AAND", [](u64 a, u64 b) { return a & b; }},
                       {"_AOR", [](u64 a, u64 b) { return a | b; }},
                       {"_AXOR", [](u64 a, u64 b) { return a ^ b; }}};
      for (const auto& a : rmw) {
        auto f = a.f;
        mem_case(a.m, "_ADDI rsi, 8\n\t" + std::string(a.m) + " rdi, rsi, rdx, " + wo + "\n\t_SUBI rsi, 8",
                 {{RDX, v}}, [rd, wr, f, w](State& s) {
                   u64 old = rd(s, off, w);
                   wr(s, off, w, f(old, v));
                   s.r[RDI] = old;
                 });
        // Destination, address and operand all one register is not written;
        // the operand as destination is.
        mem_case(a.m, "_ADDI rsi, 8\n\t" + std::string(a.m) + " rdx, rsi, rdx, " + wo + "\n\t_SUBI rsi, 8",
                 {{RDX, 3}}, [rd, wr, f, w](State& s) {
                   u64 old = rd(s, off, w);
                   wr(s, off, w, f(old, 3));
                   s.r[RDX] = old;
                 });
      }
      const u64 cur = [&] { u64 x = 0; std::memcpy(&x, reinterpret_cast<const char*>(kMemInit) + off, size_t(w)); return x; }();
      // The expected value's bits above the width take no part: only its
      // low w bytes are compared with memory.
      for (int k = 0; k < (w == 8 ? 2 : 4); k++) {
        const bool hit = k % 2 == 0;
        u64 e = hit ? cur : cur ^ 1;
        if (k >= 2) e |= ~u64(0) << (8 * w);
        mem_case("_ACAS", "_ADDI rsi, 8\n\t_ACAS rdi, rsi, rdx, rcx, " + wo + "\n\t_SUBI rsi, 8",
                 {{RDX, e}, {RCX, v}}, [rd, wr, w, hit](State& s) {
                   u64 old = rd(s, off, w);
                   if (hit) wr(s, off, w, v);
                   s.r[RDI] = old;
                 });
      }
      add({"_FENCE", "_FENCE " + std::to_string(o), {}, [](State&) {}});
    }

  // Numeric labels of the surrounding code stay the code's own.
  add({"numeric labels", "_LI rcx, 0\n\t_F2I rdx, rdx\n1:\n\t_DIV rdi, rsi\n\t_ADDI rcx, 1\n\t_BLTI rcx, 3, 1b",
       {{RDI, 1000}, {RSI, u64(-3)}, {RDX, f2b(2.5)}},
       [](State& s) { s.r[RDI] = u64(i64(-37)); s.r[RCX] = 3; s.r[RDX] = 2; }});
  // Inline array pushes. The record {len, cap, data} is the block's first
  // three words and its data the fourth; the data pointer is cleared after.
  struct Push { const char* m; int sz; int mode; u64 slow; };
  for (Push pu : {Push{"_ARR_PUSH8", 8, 0, 1001}, Push{"_ARR_PUSH1", 1, 0, 1002},
                  Push{"_ARR_PUSH8L", 8, 1, 1003}, Push{"_ARR_PUSH1L", 1, 1, 1004},
                  Push{"_ARR_PUSH8D", 8, 2, 1005}, Push{"_ARR_PUSH1D", 1, 2, 1006}})
    for (u64 cap : {u64(1), u64(0)}) {
      std::string body = "_LA rdi, {A}\n\t_LA rcx, {A}+24\n\t_STG rcx, {A}+16\n\t_LI rcx, 0\n"
                         "\t_STG rcx, {A}\n\t_LI rcx, " + std::to_string(cap) + "\n\t_STG rcx, {A}+8\n\t" +
                         pu.m + "\n\t_LI rcx, 0\n\t_STG rcx, {A}+16";
      if (pu.mode == 0) body += "\n\t_LI rdi, 0";
      add({pu.m, body, {{RSI, 0x1234}, {RDX, 0}}, [pu, cap](State& s) {
             s.r[RCX] = 0;
             s.mem[0] = 0;
             s.mem[1] = cap;
             s.mem[2] = 0;
             if (pu.mode == 0) s.r[RDI] = 0;
             if (cap == 0) {
               if (pu.mode != 0) s.r[RDI] = pu.slow;
               return;
             }
             if (pu.sz == 8)
               s.mem[3] = 0x1234;
             else
               s.mem[3] = (s.mem[3] & ~u64(0xFF)) | 0x34;
             if (pu.mode != 2) s.mem[0] = 1;
             if (pu.mode != 0) s.r[RDI] = 1;
           }});
    }
  // The L and D forms with their operands in any registers (d, a, v, n:
  // the new length, the record, the value, the length), the length and
  // the result sharing one, or the record in rdx and the value in rdi so
  // that the slow path's move into rdi, rsi and rdx must not clobber an
  // operand it still needs. The record's own length word is 7, which only
  // the L form's fast path changes (to 1). After a slow path rsi and rdx
  // hold the value and the length the runtime routine was given.
  struct PushR { const char* m; int sz; bool store; u64 slow; };
  struct Regs { const char *d, *a, *v, *n; bool arm64_only; };
  auto reg_at = [](const char* name) {
    for (int k = 0; k < kRegs; k++)
      if (std::string(kRegNames[k]) == name) return k;
    return -1;
  };
  for (PushR pu : {PushR{"_ARR_PUSH8LR", 8, true, 1003}, PushR{"_ARR_PUSH1LR", 1, true, 1004},
                   PushR{"_ARR_PUSH8DR", 8, false, 1005}, PushR{"_ARR_PUSH1DR", 1, false, 1006}})
    for (Regs g : {Regs{"r13", "rbx", "r12", "r13", false}, Regs{"rdx", "rdx", "rdi", "rsi", false},
                   Regs{"rcx", "rsi", "rdx", "rdi", false}, Regs{"x24", "x6", "x10", "x7", true}})
      for (u64 cap : {u64(1), u64(0)}) {
        const std::string d = g.d, a = g.a, v = g.v, n = g.n;
        std::string body = "_LA " + a + ", {A}\n\t_LA r14, {A}+24\n\t_STG r14, {A}+16\n\t_LI r14, 7\n"
                           "\t_STG r14, {A}\n\t_LI r14, " + std::to_string(cap) + "\n\t_STG r14, {A}+8\n\t_LI " +
                           n + ", 0\n\t" + pu.m + " " + d + ", " + a + ", " + v + ", " + n +
                           "\n\t_LI r14, 0\n\t_STG r14, {A}+16";
        if (a != d) body += "\n\t_LI " + a + ", 0";
        const int rd = reg_at(g.d), ra = reg_at(g.a), rv = reg_at(g.v), rn = reg_at(g.n);
        Case c{pu.m, body, {{rv, 0x1234}}, [=](State& s) {
                 s.r[R14] = 0;
                 s.r[rn] = 0;
                 s.mem[0] = 7;
                 s.mem[1] = cap;
                 s.mem[2] = 0;
                 if (cap == 0) {
                   s.r[RDI] = pu.slow;
                   s.r[RSI] = 0x1234;
                   s.r[RDX] = 0;
                   s.r[rd] = pu.slow;
                 } else {
                   if (pu.sz == 8)
                     s.mem[3] = 0x1234;
                   else
                     s.mem[3] = (s.mem[3] & ~u64(0xFF)) | 0x34;
                   if (pu.store) s.mem[0] = 1;
                   s.r[rd] = 1;
                 }
                 if (ra != rd) s.r[ra] = 0;
               }};
        c.arm64_only = g.arm64_only;
        add(std::move(c));
      }
  // The address of a new element in an array of data 1000 (not a pointer:
  // nothing is stored there) whose record gives 24 bytes an element; the
  // slow path's stand-in when the array is full. _ARR_PUSH_SLOTS k takes
  // 2^k bytes from the line and does not read the record's size.
  for (int k : {-1, 0, 3, 4})
    for (u64 cap : {u64(3), u64(2)}) {
      const std::string push = k < 0 ? "_ARR_PUSH_SLOT" : "_ARR_PUSH_SLOTS " + std::to_string(k);
      std::string body = "_LA rdi, {A}\n\t_LI rcx, 2\n\t_STG rcx, {A}\n\t_LI rcx, " + std::to_string(cap) +
                         "\n\t_STG rcx, {A}+8\n\t_LI rcx, 1000\n\t_STG rcx, {A}+16\n\t_LI rcx, 24\n"
                         "\t_STG rcx, {A}+24\n\t" + push + "\n\t_LI rcx, 0";
      const u64 size = k < 0 ? 24 : u64(1) << k;
      add({k < 0 ? "_ARR_PUSH_SLOT" : "_ARR_PUSH_SLOTS", body, {}, [cap, size](State& s) {
             const bool room = cap > 2;
             s.r[RCX] = 0;
             s.mem[0] = room ? 3 : 2;
             s.mem[1] = cap;
             s.mem[2] = 1000;
             s.mem[3] = 24;
             s.r[RDI] = room ? 1000 + 2 * size : 1007;
           }});
    }
  // C calls with float and integer arguments, and C-callable exports.
  add({"_CCALL", "_CFARG 0, 0, rdi\n\t_CFARG 1, 2, rdx\n\t_CIARG rdi, rsi\n\t_CCALL kcadd\n\t_CFRET",
       {{RDI, f2b(1.5)}, {RSI, 2}, {RDX, s2b(0.25f)}}, [](State& s) { s.r[RDI] = f2b(3.75); }});
  add({"_CCALL f32", "_CFARG 0, 0, rdi\n\t_CFARG 1, 2, rdx\n\t_CIARG rdi, rsi\n\t_CCALL kcaddf\n\t_CFRETS",
       {{RDI, f2b(-1.5)}, {RSI, -2}, {RDX, s2b(0.5f)}}, [](State& s) { s.r[RDI] = s2b(-3.0f); }});
  add({"_CEXPORT", "_CFARG 0, 0, rdi\n\t_CFARG 1, 2, rdx\n\t_CIARG rdi, rsi\n\t_CCALL {L}X\n\t_CFRET",
       {{RDI, f2b(1.5)}, {RSI, 2}, {RDX, s2b(0.25f)}}, [](State& s) {
         s.r[RDI] = f2b(3.75);
         s.r[RSI] = f2b(0.25);
         s.r[R10] = s2b(0.25f);
       }});
  add({"_CRET", "_CCALL {L}Y", {{RDI, 40}, {RSI, 2}}, [](State& s) { s.r[RDI] = 42; }});
  // A seventh argument, from r10 (on arm64 also left in x6, where C takes it).
  add({"_CCALL7", "_CCALL7 kc7", {{RDI, 40}, {R10, 2}}, [](State& s) {
         s.r[RDI] = 42;
         s.r[X6] = 2;
       }});
  // A float result to C and back (S: its low 32 bits).
  for (u64 v : {f2b(-1.25), u64(0xFFFFFFFF7FC00001ULL)}) {
    add({"_CFOUT", "_CFOUT\n\t_CFRET", {{RDI, v}}, [](State&) {}});
    add({"_CFOUTS", "_CFOUTS\n\t_CFRETS", {{RDI, v}}, [v](State& s) { s.r[RDI] = v & 0xFFFFFFFF; }});
  }
  // A C function finds the stack aligned to 16 bytes (kcalign gives the
  // misalignment it sees), however many words the caller has pushed.
  for (int pushes = 0; pushes <= 3; pushes++) {
    std::string body;
    for (int k = 0; k < pushes; k++) body += "_PUSH rsi\n\t";
    body += "_CCALL kcalign";
    for (int k = 0; k < pushes; k++) body += "\n\t_POP rsi";
    add({"_CCALL aligned", body, {}, [](State& s) { s.r[RDI] = 0; }});
  }

  // System calls with four to six arguments: futex's compare-and-requeue
  // checks each of them (the fourth: a count that must not be negative;
  // the fifth: a second word that must be aligned; the sixth: the value
  // the first word must hold, 0x44332211 here). The call changes rdi alone.
  struct Sys { i64 requeue; int addr2; u64 val3; i64 result; };
  for (Sys sc : {Sys{0, 8, 0x44332211, 0}, Sys{-1, 8, 0x44332211, -22}, Sys{0, 9, 0x44332211, -22},
                 Sys{0, 8, 0x44332212, -11}}) {
    // r8 holds an address; it is compared as its distance from that
    // address afterwards (rbx, which the call never sees, serves).
    const std::string a2 = "{A}+" + std::to_string(sc.addr2);
    add({"_SYSCALL 6", "_LA rdi, {A}\n\t_LA r8, " + a2 + "\n\t_SYSCALL SYS_FUTEX\n\t_LA rbx, " + a2 +
                           "\n\t_SUB r8, rbx\n\t_LI rbx, " + std::to_string(i64(sentinel(RBX))),
         {{RSI, 132}, {RDX, 0}, {RCX, u64(sc.requeue)}, {R9, sc.val3}}, [sc](State& s) {
           s.r[RDI] = u64(sc.result);
           s.r[R8] = 0;
         }});
  }

  // Frames, calls, slots and stack arguments. The helper function {L}F is
  // placed after the program.
  add({"frame", "_CALL {L}F", {{RDI, 1}, {RSI, 2}, {RDX, 3}}, [](State& s) { s.r[RDI] = 1 + 20 + 300; s.r[RCX] = 3; }});
  add({"stack args", "_LI rdi, 10\n\t_PUSH rdi\n\t_LI rdi, 20\n\t_PUSH rdi\n\t_LI rdi, 30\n\t_PUSH rdi\n\t_CALL {L}G\n\t_DROP 3",
       {}, [](State& s) { s.r[RDI] = 10 * 100 + 20 * 10 + 30; s.r[RSI] = 30; }});
  add({"push pop", "_PUSH rdx\n\t_PUSH rcx\n\t_POP rdx\n\t_POP rcx", {{RDX, 1}, {RCX, 2}},
       [](State& s) { s.r[RDX] = 2; s.r[RCX] = 1; }});
  add({"call register", "_LA r10, {L}H\n\t_CALLR r10", {}, [](State& s) { s.r[RDI] = 77; s.r[R10] = 0; }});
  add({"jump", "_JMP {L}J\n\t_LI rdi, 1\n{L}J:", {}, [](State&) {}});
  add({"big frame", "_CALL {L}K", {{RSI, 9}}, [](State& s) { s.r[RDI] = 9; }});
  add({"two-page frame", "_CALL {L}Q", {{RSI, 5}}, [](State& s) { s.r[RDI] = 5; }});
  // A slot stored and loaded from the stack pointer is the one the frame
  // pointer reaches (rdi reads it so), and rbx comes back.
  add({"stack-pointer slots", "_CALL {L}S", {{RBX, 7}}, [](State& s) { s.r[RDI] = 7; }});
  add({"stack-pointer slots, big frame", "_CALL {L}U", {{RBX, 11}}, [](State& s) { s.r[RDI] = 11; }});

  // arm64's own allocatable registers as operands: a sample of the cases
  // above with their registers renamed, so that the extra registers are
  // destinations, sources, bases and aliases (and the names the cases had
  // become registers that must survive). Cases tied to a convention's
  // registers (calls, C calls, system calls, pushes onto arrays) keep theirs.
  const size_t plain = cs.size();
  for (size_t i = 0; i < plain; i += 3) {
    const Case& c = cs[i];
    bool fixed = false;
    for (const char* m : {"CALL", "_CF", "_CI", "_ARR", "_SYSCALL", "_ENTER"})
      fixed = fixed || c.body.find(m) != std::string::npos;
    if (!fixed) cs.push_back(renamed(c));
  }
  return cs;
}

// The helper functions of the frame cases, for case label prefix P.
std::string helpers(const std::string& p) {
  return p + "F:\n\t_ENTER 3\n\t_STL rdi, 0\n\t_STL rsi, 1\n\t_STL rdx, 2\n"
             "\t_LDL2 rcx, rdx, 1\n\t_LI rsi, 10\n\t_MUL rcx, rsi\n\t_LI rsi, 100\n\t_MUL rdx, rsi\n"
             "\t_LDL rdi, 0\n\t_ADD rdi, rcx\n\t_ADD rdi, rdx\n\t_LEAL rsi, 2\n\t_LD rcx, rsi, 0\n"
             "\t_STL2 rsi, rsi, 0\n\t_LI rsi, 2\n\t_LI rdx, 3\n\t_LEAVE\n" +
         p + "G:\n\t_ENTER 1\n\t_LDARG rdi, 2\n\t_LI rsi, 100\n\t_MUL rdi, rsi\n\t_LDARG rsi, 1\n"
             "\t_MULI rsi, 10\n\t_ADD rdi, rsi\n\t_LDARG rsi, 0\n\t_ADD rdi, rsi\n\t_LEAVE\n" +
         p + "H:\n\t_LI rdi, 77\n\t_LI r10, 0\n\t_RET\n" +
         p + "X:\n\t_CEXPORT " + p + "X\n\t_ENTER 8\n\t_CFIN 0, 0\n\t_STL r10, 0\n\t_STL rdi, 1\n"
             "\t_CFINS 1, 2\n\t_STL r10, 2\n\t_LDL rdi, 0\n\t_LDL rsi, 1\n\t_I2F rsi, rsi\n\t_FADD rdi, rsi\n"
             "\t_LDL rsi, 2\n\t_FS2F rsi, rsi\n\t_FADD rdi, rsi\n\t_CFOUT\n\t_LEAVE\n" +
         p + "Y:\n\t_CEXPORT " + p + "Y\n\t_ENTER 1\n\t_ADD rdi, rsi\n\t_CRET\n\t_LEAVE\n" +
         p + "K:\n\t_ENTER 700\n\t_STL rsi, 650\n\t_LI rsi, 0\n\t_LDL rdi, 650\n\t_LI rsi, 9\n"
             "\t_STL2 rsi, rsi, 600\n\t_LEAVE\n" +
         p + "Q:\n\t_ENTER 1024\n\t_STL rsi, 1023\n\t_LI rsi, 0\n\t_LDL rdi, 1023\n\t_LI rsi, 5\n\t_LEAVE\n" +
         p + "S:\n\t_ENTER 3\n\t_STLS rbx, 2, 3\n\t_LI rbx, 9\n\t_LDL rdi, 2\n\t_LDLS rbx, 2, 3\n\t_LEAVE\n" +
         p + "U:\n\t_ENTER 700\n\t_STLS rbx, 690, 700\n\t_LI rbx, 9\n\t_LDL rdi, 690\n\t_LDLS rbx, 690, 700\n"
             "\t_LEAVE\n";
}

// C-convention functions written for each machine (a + b + c for a
// double, a long and a float; the f32 form rounds the sum; kcalign the
// stack's misalignment at the call, 0 when aligned to 16 bytes), and
// stand-ins for the slow paths of the inline pushes; kc7 the sum of its
// first and seventh arguments.
const char* const kFixed =
    ".if KPL_ARCH_X64\n"
    "kcadd:\n\tcvtsi2sdq %rdi, %xmm2\n\taddsd %xmm2, %xmm0\n\tcvtss2sd %xmm1, %xmm1\n"
    "\taddsd %xmm1, %xmm0\n\tret\n"
    "kcaddf:\n\tcall kcadd\n\tcvtsd2ss %xmm0, %xmm0\n\tret\n"
    "kcalign:\n\tleaq 8(%rsp), %rax\n\tandl $15, %eax\n\tret\n"
    "kc7:\n\tmovq 8(%rsp), %rax\n\taddq %rdi, %rax\n\tret\n"
    ".else\n"
    "kcadd:\n\tscvtf d2, x0\n\tfadd d0, d0, d2\n\tfcvt d1, s1\n\tfadd d0, d0, d1\n\tret\n"
    "kcaddf:\n\tmov x15, x30\n\tbl kcadd\n\tfcvt s0, d0\n\tret x15\n"
    "kcalign:\n\tmov x0, sp\n\tand x0, x0, #15\n\tret\n"
    "kc7:\n\tadd x0, x0, x6\n\tret\n"
    ".endif\n"
    "rt_arr_push8:\n\t_LI rdi, 1001\n\t_RET\nrt_arr_push1:\n\t_LI rdi, 1002\n\t_RET\n"
    "rt_arr_push8l:\n\t_LI rdi, 1003\n\t_RET\nrt_arr_push1l:\n\t_LI rdi, 1004\n\t_RET\n"
    "rt_arr_push8d:\n\t_LI rdi, 1005\n\t_RET\nrt_arr_push1d:\n\t_LI rdi, 1006\n\t_RET\n"
    "rt_arr_push_slot:\n\t_LI rdi, 1007\n\t_RET\n";

std::string replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// The harness's own lines, outside the macro language: the stack pointer
// at the start is kept in ksp0; __t_fp sets the frame pointer's sentinel;
// __t_spfp off stores how far the stack pointer is from ksp0 and the frame
// pointer at kres+off (through the macros' scratch registers).
std::string harness() {
  const std::string fp = std::to_string(i64(kFp));
  return ".if KPL_ARCH_X64\n"
         ".macro __t_start\n\tmovq %rsp, ksp0(%rip)\n.endm\n"
         ".macro __t_fp\n\tmovabsq $" + fp + ", %rbp\n.endm\n"
         ".macro __t_spfp off\n\tmovq %rsp, %rax\n\tsubq ksp0(%rip), %rax\n"
         "\tmovq %rax, kres+\\off(%rip)\n\tmovq %rbp, kres+\\off+8(%rip)\n.endm\n"
         ".else\n"
         ".macro __t_start\n\tmov x14, sp\n\tadrp x15, ksp0\n\tstr x14, [x15, :lo12:ksp0]\n.endm\n"
         ".macro __t_fp\n\t__kpl_li x29, " + fp + "\n.endm\n"
         ".macro __t_spfp off\n\tmov x14, sp\n\tadrp x15, ksp0\n\tldr x15, [x15, :lo12:ksp0]\n"
         "\tsub x14, x14, x15\n\tadrp x15, kres+\\off\n\tstr x14, [x15, :lo12:kres+\\off]\n"
         "\tadrp x15, kres+\\off+8\n\tstr x29, [x15, :lo12:kres+\\off+8]\n.endm\n"
         ".endif\n";
}

// A text section stretch that no conditional branch can reach across.
constexpr int kFarPad = 1 << 20;

// With far, the blocks that a taken branch reaches lie out of every
// conditional branch's reach: a case's taken block is placed behind the
// first case (odd cases) or after the last (even cases), past kFarPad
// bytes of padding.
std::string program(const std::vector<Case>& cs, int nregs, bool far = false) {
  std::string t = harness() + "\t.text\n\t.globl _start\n_start:\n\t__t_start\n";
  std::string funcs, behind, ahead;
  for (size_t i = 0; i < cs.size(); i++) {
    const Case& c = cs[i];
    std::string p = "Lc" + std::to_string(i);
    for (int k = 0; k < kMem; k++)
      t += "\t_LI rdi, " + std::to_string(i64(kMemInit[k])) + "\n\t_STG rdi, kmem+" + std::to_string(8 * k) + "\n";
    for (int k = 0; k < nregs; k++) t += "\t_LI " + R(k) + ", " + std::to_string(i64(sentinel(k))) + "\n";
    for (auto [r, v] : c.in) t += "\t_LI " + R(r) + ", " + std::to_string(i64(v)) + "\n";
    t += "\t__t_fp\n";
    std::string body = replace(replace(c.body, "{L}", c.branches ? p + "T" : p), "{A}", "kmem");
    t += "\t" + body + "\n";
    auto dump = [&](int taken) {
      size_t base = i * kWords * 8;
      std::string d = "\t__t_spfp " + std::to_string(base + 8 * (kRegs + kMem + 1)) + "\n";
      for (int k = 0; k < nregs; k++) d += "\t_STG " + R(k) + ", kres+" + std::to_string(base + 8 * k) + "\n";
      for (int k = 0; k < kMem; k++)
        d += "\t_LDG rdi, kmem+" + std::to_string(8 * k) + "\n\t_STG rdi, kres+" +
             std::to_string(base + 8 * (kRegs + k)) + "\n";
      d += "\t_LI rdi, " + std::to_string(taken) + "\n\t_STG rdi, kres+" +
           std::to_string(base + 8 * (kRegs + kMem)) + "\n";
      return d;
    };
    t += dump(0);
    if (c.branches && far) {
      (i % 2 ? behind : ahead) += p + "T:\n" + dump(1) + "\t_JMP " + p + "N\n";
      t += p + "N:\n";
    } else if (c.branches) {
      t += "\t_JMP " + p + "N\n" + p + "T:\n" + dump(1) + p + "N:\n";
    }
    // The helpers' names, each "{L}" and a letter.
    for (const char* h : {"{L}F", "{L}G", "{L}H", "{L}K", "{L}Q", "{L}S", "{L}U", "{L}X", "{L}Y"})
      if (c.body.find(h) != std::string::npos) {
        funcs += helpers(p);
        break;
      }
  }
  t += "\t_LI rdi, 1\n\t_LA rsi, kres\n\t_LI rdx, " + std::to_string(cs.size() * kWords * 8) +
       "\n\t_SYSCALL SYS_WRITE\n\t_LI rdi, 0\n\t_SYSCALL SYS_EXIT_GROUP\n";
  if (far) {
    const std::string pad = "\t.skip " + std::to_string(kFarPad) + "\n";
    const std::string start = "\t__t_start\n";
    t.insert(t.find(start) + start.size(), "\t_JMP Lcases\n" + behind + pad + "Lcases:\n");
    t += pad + ahead;
  }
  t += funcs + kFixed;
  t += "\t.data\n\t.p2align 4\nkmem:\n\t.space 32\nksp0:\n\t.quad 0\n\t.bss\n\t.p2align 4\nkres:\n\t.space " +
       std::to_string(cs.size() * kWords * 8) + "\n";
  return t;
}

bool have(const std::string& tool) {
  std::string out;
  return run_child_capture({"sh", "-c", "command -v " + tool}, out) == 0;
}

// With expand, the program goes through its architecture's expansion
// first (arm64's in the back end, x64's when a build is linked) unless
// KIVO_MACROS is "1": both must give the same results.
// With far, only the cases that branch run, each branch's label out of
// reach, and the program goes through the branch-reach pass as well.
void run_arch(const std::string& arch, bool expand = false, bool far = false) {
  bool x64 = arch == "x64";
#if !defined(__x86_64__)
  if (x64) GTEST_SKIP() << "not an x86-64 host";
#endif
  std::string as = x64 ? "as" : "aarch64-linux-gnu-as";
  std::string ld = x64 ? "ld" : "aarch64-linux-gnu-ld";
  for (const std::string& tool : {as, ld, std::string(x64 ? "" : "qemu-aarch64")})
    if (!tool.empty() && !have(tool)) FAIL() << tool << " is missing (scripts/deps.sh installs it)";
  const int nregs = x64 ? kRegsX64 : kRegs;
  std::vector<Case> cases;
  for (Case& c : make_cases())
    if ((!x64 || !c.arm64_only) && (!far || c.branches)) cases.push_back(std::move(c));
  const std::string home = KVC_TEST_SHARE_DIR;
  const std::string macros = read_file_or_empty(home + "/kpl/" + arch + ".inc") +
                             read_file_or_empty(home + "/kpl/os_linux_" + arch + ".inc");
  std::string prog = program(cases, nregs, far);
  if (expand) prog = x64 ? xx_expand(prog) : ax_expand(prog);
  if (far) {
    const std::string all = macros + prog;
    prog = a64_reach(prog, a64_macros(all));
  }
  std::string text = macros + prog;
  char tmpl[] = "/tmp/kvc-macros-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  ASSERT_TRUE(write_file(dir + "/t.s", text));
  ASSERT_EQ(run_child({as, dir + "/t.s", "-o", dir + "/t.o"}), 0) << "assembling " << dir << "/t.s";
  ASSERT_EQ(run_child({ld, "-static", dir + "/t.o", "-o", dir + "/t"}), 0);
  std::string out;
  std::vector<std::string> cmd = {dir + "/t"};
  if (!x64) cmd.insert(cmd.begin(), "qemu-aarch64");
  ASSERT_EQ(run_child_capture(cmd, out), 0);
  ASSERT_EQ(out.size(), cases.size() * kWords * 8);
  int failures = 0;
  for (size_t i = 0; i < cases.size() && failures < 40; i++) {
    const Case& c = cases[i];
    State want;
    for (int k = 0; k < kRegs; k++) want.r[k] = sentinel(k);
    for (int k = 0; k < kMem; k++) want.mem[k] = kMemInit[k];
    for (auto [r, v] : c.in) want.r[r] = v;
    c.model(want);
    u64 got[kWords];
    std::memcpy(got, out.data() + i * kWords * 8, sizeof got);
    std::string diff;
    for (int k = 0; k < kWords; k++) {
      if (k >= nregs && k < kRegs) continue;
      if (x64 && k == c.clobber) continue;
      const u64 w = k < kRegs ? want.r[k]
                    : k < kRegs + kMem ? want.mem[k - kRegs]
                    : k == kRegs + kMem ? want.taken
                    : k == kRegs + kMem + 1 ? 0
                                            : kFp;
      if (got[k] == w) continue;
      const char* what = k < kRegs ? kRegNames[k]
                         : k < kRegs + kMem ? "mem"
                         : k == kRegs + kMem ? "taken"
                         : k == kRegs + kMem + 1 ? "sp moved by"
                                                 : "fp";
      char buf[160];
      std::snprintf(buf, sizeof buf, " %s=%016llx (want %016llx)", what, (unsigned long long)got[k],
                    (unsigned long long)w);
      diff += buf;
    }
    if (!diff.empty()) {
      failures++;
      ADD_FAILURE() << arch << " case " << i << " [" << c.name << "] " << c.body << " inputs:"
                    << [&] { std::string s; for (auto [r, v] : c.in) s += " " + R(r) + "=" + std::to_string(i64(v)); return s; }()
                    << "\n  " << diff;
    }
  }
  if (failures == 0) std::system(("rm -rf " + dir).c_str());
}

// The code section of the text assembled for x64 (with arm64, for arm64),
// or "" when it does not assemble.
std::string code_of(const std::string& dir, const std::string& name, const std::string& text,
                    bool arm64 = false) {
  const std::string s = dir + "/" + name + ".s", o = dir + "/" + name + ".o", b = dir + "/" + name + ".bin";
  const std::string as = arm64 ? "aarch64-linux-gnu-as" : "as";
  const std::string objcopy = arm64 ? "aarch64-linux-gnu-objcopy" : "objcopy";
  if (!write_file(s, text) || run_child({as, s, "-o", o}) != 0 ||
      run_child({objcopy, "-O", "binary", "-j", ".text", o, b}) != 0)
    return "";
  return read_file_or_empty(b);
}

// The macro names (not the harness's "__" ones) left in expanded text.
std::set<std::string> macros_left(const std::string& expanded) {
  std::set<std::string> left;
  for (size_t p = expanded.find("\n\t_"); p != std::string::npos; p = expanded.find("\n\t_", p + 1))
    if (expanded[p + 3] != '_') left.insert(expanded.substr(p + 2, expanded.find_first_of(" \n", p + 2) - p - 2));
  return left;
}

// The expansion of prog leaves only the system calls to the assembler, and
// under the macro files, prog and its expansion assemble to the same code
// (for arm64 with the cross tools): the check of the two expansion tests.
void expect_same_code(const std::string& macros, const std::string& prog, const std::string& expanded,
                      bool arm64) {
  for (const std::string& m : macros_left(expanded)) EXPECT_EQ(m, "_SYSCALL") << m << " is left to the assembler";
  char tmpl[] = "/tmp/kvc-macros-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string want = code_of(dir, "macros", macros + prog, arm64);
  const std::string got = code_of(dir, "expanded", macros + expanded, arm64);
  ASSERT_FALSE(want.empty()) << "assembling " << dir << "/macros.s";
  ASSERT_FALSE(got.empty()) << "assembling " << dir << "/expanded.s";
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) at++;
  ASSERT_TRUE(want == got) << "the code differs from byte " << at << " on (" << dir << ")";
  std::system(("rm -rf " + dir).c_str());
}

// kvc's expansion gives the assembler the very instructions the macros
// would: every case assembles to the same bytes either way, and what the
// expansion leaves to the assembler is only the system calls.
TEST(MacroConformance, X64ExpansionSameCode) {
  for (const char* tool : {"as", "objcopy"})
    if (!have(tool)) FAIL() << tool << " is missing (scripts/deps.sh installs it)";
  std::vector<Case> cases;
  for (Case& c : make_cases())
    if (!c.arm64_only) cases.push_back(std::move(c));
  const std::string home = KVC_TEST_SHARE_DIR;
  const std::string macros = read_file_or_empty(home + "/kpl/x64.inc") +
                             read_file_or_empty(home + "/kpl/os_linux_x64.inc");
  const std::string prog = program(cases, kRegsX64);
  expect_same_code(macros, prog, xx_expand(prog), false);
}

// arm64 lines beyond the cases: each condition and float comparison of
// the fused families, the edges of the immediates, frames a page and more,
// the narrower atomics, the C layer and (last, as they change section) the
// section macros.
std::vector<std::string> arm64_lines() {
  std::vector<std::string> v = {
      "_ENTER 511", "_ENTER 512", "_ENTER 1100", "_ENTER 2048", "_LDL rdi, 4095", "_STL x6, -40",
      "_LDLS rdi, 3, 9", "_STLS rsi, 700, 900", "_LDL2 rdi, rsi, 62", "_STL2 rdi, rsi, 63",
      "_LEAL rdi, 600", "_LDARG rdi, 2000", "_DROP 300", "_POP rdx", "_LD rdi, rsi, 32767",
      "_LDW rdi, rsi, 16380", "_LDW rdi, rsi, 16384", "_LDH rdi, rsi, 8190", "_LDH rdi, rsi, -3",
      "_LDB rdi, rsi, 4095", "_LDB rdi, rsi, 4096", "_STH rdi, rsi, 8192", "_STB rdi, rsi, -257",
      "_STI 0, rsi, 40000", "_STI -4095, rsi, 8", "_STXI 0, rdi, rsi", "_STXI 77, rdi, rsi",
      "_STBXI 256, rdi, rsi", "_STBXI -1, rdi, rsi", "_LDP rdi, rsi, rdx, 504", "_LDP rdi, rsi, rdx, 512",
      "_STP rdi, rsi, rdx, -520", "_STP rdi, rsi, rdx, 4", "_LDG rdi, kmem+8", "_STG rsi, kmem",
      "_ZEXTH rdi", "_ZEXTW rdi", "_SEXTB x6", "_RORW rdi, rsi", "_RORWI3 rdi, rsi, 45",
      "_RORWI rdi, 3", "_SHLWI3 rdi, rsi, 40", "_SHLI rdi, 63", "_SARI3 rdi, rsi, 0",
      "_ADDSHL rdi, rsi, 3", "_ADDSLL rdi, rsi, rdx, 63", "_ADDWI3 rdi, rsi, -2",
      "_MULI rdi, 100000", "_ANDI3 rdi, rsi, -8", "_ANDI rdi, 5", "_ORI3 rdi, rsi, 0",
      "_XORI rdi, -1", "_XORI3 rdi, rsi, -9223372036854775808", "_ADDI rdi, -4096",
      "_SUBI rdi, -4095", "_SUBI3 rdi, rsi, 4096", "_ADD3M rdi, rsi, rdx, -300",
      "_MUL3M rdi, rsi, rdx, 32768", "_ADDO3M rdi, rsi, rdx, 8, Kx_more", "_SUBO3M rdi, rsi, rdx, 70000, Kx_more",
      "_MULO3M rdi, rsi, rdx, -8, Kx_more", "_ADDOI rdi, 4096, Kx_more", "_SUBOI rdi, -4096, Kx_more",
      "_SUBOI rdi, 4095, Kx_more", "_NEGO rdi, Kx_more", "_MULUO rdi, rsi, Kx_more",
      "_NFIT64S rdi", "_NFIT64U rsi", "_OVFDIV rdi, rsi", "_OVFMULU rdi, rsi", "_CTZ rdi, rsi",
      "_BZB rdi, -300, Kx_more", "_BNZBX rdi, rsi, Kx_more", "_CMOVZ rdi, rsi, rdx",
      "_MASKIDX rdi, rsi, rdx", "_MASKIDXS rdi, rsi, rdx", "_FSTCX 30, rdi, 8",
      "_FSTCX 2, rdi, 100000", "_FSTCX2 1, rdi, 8, 2, rsi, -16", "_FSTCXS 3, rdi, 4",
      "_FSTCXS 3, rdi, 5000", "_FSTX 7, rdi, 260", "_FLDXS 7, rdi, 16380", "_FLDXS 7, rdi, 2",
      "_FLDXX 31, rdi, rsi", "_FADDXM 30, rdi, 8", "_FDIVXM 4, rdi, 40000", "_FSTL 8, 3",
      "_FLDL 9, 5000", "_FCANONS rdi, rsi", "_FOUTXS rdi, 17", "_FMOVGXS rdi, 2",
      "_FSQRTX 1, 2", "_FSSQRTX 1, 2", "_F2FSX 1, 2", "_FS2FX 1, 2", "_I2FSX 3, rdi",
      "_ALOAD rdi, rsi, 1, 0", "_ALOAD rdi, rsi, 2, 1", "_ALOAD rdi, rsi, 4, 4",
      "_ASTORE rdi, rsi, 1, 2", "_ASTORE rdi, rsi, 2, 0", "_ASTORE rdi, rsi, 4, 3",
      "_ASTORE rdi, rsi, 8, 4", "_AXCHG rdi, rsi, rdx, 1, 0", "_AADD rdi, rsi, rdx, 2, 2",
      "_ASUB rdi, rsi, rdx, 4, 3", "_AAND rdi, rsi, rdx, 8, 1", "_AOR rdi, rsi, rdx, 8, 0",
      "_AXOR rdi, rsi, rdx, 4, 4", "_ACAS rdi, rsi, rdx, rcx, 1, 0", "_ACAS rdi, rsi, rdx, rcx, 2, 2",
      "_ACAS rdi, rsi, rdx, rcx, 4, 1", "_FENCE 0", "_FENCE 1", "_FENCE 4", "_ARR_PUSH8L",
      "_ARR_PUSH1L", "_ARR_PUSH8D", "_ARR_PUSH1D", "_ARR_PUSH_SLOT", "_ARR_PUSH_SLOTS 0",
      "_ARR_PUSH_SLOTS 4", "_ARR_PUSH_SLOTS -1", "_CCALL kcadd", "_CCALL7 kc7", "_CFARG 1, 0, rsi",
      "_CIARG rdi, rsi", "_CFRET", "_CFRETS", "_CFIN 3, 1", "_CFINS 3, 1", "_CFOUT", "_CFOUTS", "_CRET",
      "_CEXPORT kx_export"};
  for (const char* cc : {"EQ", "NE", "LT", "GE", "LE", "GT", "LTU", "GEU", "LEU", "GTU"}) {
    const std::string c = cc;
    for (const std::string& l :
         {"_SET" + c + " rdi, rsi", "_SET" + c + "I rdi, -4096", "_B" + c + " rdi, rsi, Kx_more",
          "_B" + c + "I rdi, 4095, Kx_more", "_CMOV" + c + " rdi, rsi, rdx, rcx",
          "_CMOV" + c + "I rdi, rsi, -1, rcx", "_CSINC" + c + " rdi, rsi, rdx, rcx, xzr",
          "_CSINC" + c + "I rdi, rsi, 70000, rcx, r8"})
      v.push_back(l);
  }
  for (const char* cc : {"EQ", "NE", "LT", "LE", "GT", "GE"}) {
    const std::string c = cc;
    for (const std::string& l : {"_FSET" + c + " rdi, rsi", "_FSET" + c + "S rdi, rsi",
                                 "_FSET" + c + "X rdi, 1, 2", "_FSET" + c + "SX rdi, 1, 2"})
      v.push_back(l);
  }
  for (const char* cc : {"EQ", "NEQ", "NE", "NNE", "LT", "NLT", "LE", "NLE", "GT", "NGT", "GE", "NGE"}) {
    v.push_back(std::string("_FB") + cc + "X 1, 2, Kx_more");
    v.push_back(std::string("_FB") + cc + "SX 1, 2, Kx_more");
  }
  for (const char* op : {"ADD", "SUB", "MUL", "DIV"})
    for (const char* form : {"", "S", "R", "SR"}) v.push_back(std::string("_F") + op + form + " rdi, rsi");
  for (const char* l : {"_F2FSR rdi, rsi", "_FS2FR rdi, rsi", "_FSQRTR rdi, rsi", "_FSSQRTR rdi, rsi",
                        "_U2F rdi, rsi", "_U2FS rdi, rsi", "_FS2I rdi, rsi", "_MAPSECTION",
                        "_DEBUGSECTION info"})
    v.push_back(l);
  return v;
}

// The same on arm64, where the expansion runs in the back end: every case,
// and a line of each form that the cases do not reach (frames a page and
// more, the wider atomics, the float stores of canonical NaNs, the C
// layer and the sections), assembles to the same bytes either way.
TEST(MacroConformance, Arm64ExpansionSameCode) {
  for (const char* tool : {"aarch64-linux-gnu-as", "aarch64-linux-gnu-objcopy"})
    if (!have(tool)) FAIL() << tool << " is missing (scripts/deps.sh installs it)";
  const std::string home = KVC_TEST_SHARE_DIR;
  const std::string macros = read_file_or_empty(home + "/kpl/arm64.inc") +
                             read_file_or_empty(home + "/kpl/os_linux_arm64.inc");
  std::string prog = program(make_cases(), kRegs) + "\t.text\nKx_more:\n";
  for (const std::string& line : arm64_lines()) prog += "\t" + line + "\n";
  expect_same_code(macros, prog, ax_expand(prog), true);
}

// Jumps written in their long form by the expansion are the ones the
// assembler makes long itself: with one-byte instructions between a jump
// and its label, the edge of a short jump's reach falls among the cases,
// forwards and backwards, and the code is the same byte for byte.
TEST(MacroConformance, X64LongJumpsSameCode) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "not an x86-64 host";
#endif
  if (!have("as") || !have("objcopy")) FAIL() << "as or objcopy is missing (scripts/deps.sh installs it)";
  std::string prog = "\t.text\nK_f:\n";
  int label = 0;
  auto nops = [&](int n) { for (int i = 0; i < n; i++) prog += "\tnop\n"; };
  for (int n = 124; n <= 131; n++) {
    for (const char* jump : {"\tjmp ", "\tjo "}) {
      const std::string fwd = "Lk" + std::to_string(++label), back = "Lb" + std::to_string(label);
      prog += jump + fwd + "\n";
      nops(n);
      prog += fwd + ":\n" + back + ":\n";
      nops(n);
      prog += jump + back + "\n";
    }
  }
  const std::string expanded = xx_expand(prog);
  EXPECT_NE(expanded.find("{disp32}"), std::string::npos);
  char tmpl[] = "/tmp/kvc-macros-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string want = code_of(dir, "plain", prog);
  const std::string got = code_of(dir, "long", expanded);
  ASSERT_FALSE(want.empty()) << "assembling " << dir << "/plain.s";
  ASSERT_FALSE(got.empty()) << "assembling " << dir << "/long.s";
  ASSERT_TRUE(want == got) << "the code differs (" << dir << ")";
  std::system(("rm -rf " + dir).c_str());
}

TEST(MacroConformance, X64) { run_arch("x64"); }
TEST(MacroConformance, X64Expanded) { run_arch("x64", true); }
TEST(MacroConformance, Arm64UnderQemu) { run_arch("arm64"); }
TEST(MacroConformance, Arm64ExpandedUnderQemu) { run_arch("arm64", true); }
TEST(MacroConformance, Arm64FarBranchesUnderQemu) { run_arch("arm64", false, true); }
TEST(MacroConformance, Arm64ExpandedFarBranchesUnderQemu) { run_arch("arm64", true, true); }

}  // namespace
}  // namespace kvc
