// Constant folding on 64-bit two's-complement words, exactly as the
// compiled program computes (unsigned arithmetic where C++ would overflow),
// and the edge facts: low bits a branch proves zero.
#include <limits>

#include "ir/opt.h"

namespace kvc {

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Brings an unsigned result back to a signed word with the same bits, so the wrapping happens in
// unsigned arithmetic, where C++ defines it.
int64_t word(uint64_t x) { return static_cast<int64_t>(x); }

}  // namespace

bool is_const(const Kir& k, ValueId v) {
  check_value(k, v);
  return k.ops[v] == G_K_CONST;
}

// True when v is proven to be 0 or 1: a comparison, or an AND whose right operand is the constant
// 1. Other values that happen to be bits, the constants 0 and 1 among them, answer false.
bool is_bit(const Kir& k, ValueId v) {
  check_value(k, v);
  if (k.ops[v] != G_K_BIN) return false;
  const Bin b = as<Bin>(k, v);
  if (is_cmp_op(b.code)) return true;
  if (b.code != G_O_AMP) return false;
  return is_const(k, b.rhs) && as<Const>(k, b.rhs).value == 1;
}

// When folded comes back false the returned 0 means nothing, and the operation must stay in the
// program. That covers unknown operators, shift counts outside 0 .. 63, zero divisors and the
// least value divided by -1.
int64_t fold_bin(int64_t op, int64_t x, int64_t y, bool& folded) {
  folded = true;
  auto ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y);
  switch (op) {
    case G_O_PLUS: return word(ux + uy);
    case G_O_MINUS: return word(ux - uy);
    case G_O_STAR: return word(ux * uy);
    case G_O_AMP: return x & y;
    case G_O_PIPE: return x | y;
    case G_O_CARET: return x ^ y;
    case G_O_EQEQ: return x == y;
    case G_O_NE: return x != y;
    case G_O_LT: return x < y;
    case G_O_LE: return x <= y;
    case G_O_GT: return x > y;
    case G_O_GE: return x >= y;
    case G_K_ULT: return ux < uy;
    case G_K_ULE: return ux <= uy;
    case G_K_UGT: return ux > uy;
    case G_K_UGE: return ux >= uy;
    case G_O_SHL:
      if (y >= 0 && y < 64) return word(ux << y);
      break;
    // For x = -5 and y = 1, ~x is 4, shifted it is 2, and ~2 gives -3.
    case G_O_SHR:
      // Arithmetic shift, spelled without relying on the C++ shift of a
      // negative number.
      if (y >= 0 && y < 64) return x < 0 ? ~word(~ux >> y) : word(ux >> y);
      break;
    case G_K_UDIV:
      // With x not negative and y positive, signed and unsigned division agree; other operands are
      // not folded.
      if (x >= 0 && y > 0) return x / y;
      break;
    case G_K_UREM:
      if (x >= 0 && y > 0) return x % y;
      break;
    case G_O_SLASH:
      if (y != 0 && !(x == kMin && y == -1)) return x / y;
      break;
    case G_O_PERCENT:
      if (y != 0 && !(x == kMin && y == -1)) return x % y;
      break;
    default:
      break;
  }
  folded = false;
  return 0;
}

// Returns 1 when x does not fit the width, 0 when it does. For one byte, 200 gives 1 signed (-128
// .. 127) and 0 unsigned (0 .. 255). The early returns keep the shifts below at 56 bits or less.
int64_t nfit(int64_t x, int64_t bytes, bool is_signed) {
  if (bytes >= 8) return is_signed ? 0 : x < 0;
  if (bytes <= 0) return x != 0;
  int64_t bits = bytes * 8;
  int64_t lo = is_signed ? -(int64_t{1} << (bits - 1)) : 0;
  int64_t hi = is_signed ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
  return x < lo || x > hi;
}

int64_t ovf_fold(int64_t code, int64_t x, int64_t y, bool& folded) {
  folded = true;
  // The code packs op * 32 + bytes * 2 + signed, so a signed 8-byte add is G_O_PLUS * 32 + 17.
  // Operator 0 is the narrowing test, which looks at x alone.
  int64_t op = code / 32, bytes = (code % 32) / 2;
  bool sg = code % 2 != 0;
  auto ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y);
  if (op == G_O_SLASH) return x == kMin && y == -1;
  // A narrowing test of a width the lowering never makes, another operator,
  // or a width above 8 is left to run time rather than guessed.
  if ((op != 0 && op != G_O_PLUS && op != G_O_MINUS && op != G_O_STAR) || bytes < 1 ||
      bytes > 8 || (op == 0 && bytes == 8)) {
    folded = false;
    return 0;
  }
  if (op == 0) return nfit(x, bytes, sg);
  uint64_t ur = op == G_O_PLUS ? ux + uy : op == G_O_MINUS ? ux - uy : ux * uy;
  int64_t r = word(ur);
  if (bytes < 8) return nfit(r, bytes, sg);
  if (sg) {
    // A signed sum overflowed exactly when its sign differs from both operands' signs; a
    // difference, when the operands' signs differ and the result's sign is not x's.
    if (op == G_O_PLUS) return ((x ^ r) & (y ^ r)) < 0;
    if (op == G_O_MINUS) return ((x ^ r) & (x ^ y)) < 0;
    // The cases of x = -1 and x = 0 come first because the division below would overflow on the
    // least value over -1, or divide by zero.
    if (x == -1 && y == kMin) return 1;
    if (x == 0) return 0;
    if (x == -1) return 0;  // r = -y, and y is not the least value here
    return r / x != y;
  }
  // A wrapped unsigned sum is smaller than either operand, and a difference borrows when x is
  // below y. The unsigned 8-byte product is left unfolded.
  if (op == G_O_PLUS) return ur < ux;
  if (op == G_O_MINUS) return ux < uy;
  folded = false;
  return 0;
}

// value and bits are parallel arrays. The same value may be recorded more than once, and the
// strongest fact wins; 0 means nothing is known.
int64_t low_zero_bits(const EdgeFacts& facts, ValueId v) {
  int64_t best = 0;
  for (size_t i = 0; i < facts.value.size(); i++)
    if (facts.value[i] == v && facts.bits[i] > best) best = facts.bits[i];
  return best;
}

void edge_facts(const Kir& k, ReplacementMap& m, BlockId block, BlockId target,
                EdgeFacts& facts) {
  check_block(k, block);
  if (k.term_kind[block] != G_TM_BR) return;
  const Br br = as<Br>(k, block);
  ValueId cond = rep_find(m, br.cond);
  if (k.ops[cond] != G_K_BIN) return;
  const Bin test = as<Bin>(k, cond);
  ValueId zero = test.rhs;
  if (!is_const(k, zero) || as<Const>(k, zero).value != 0) return;
  BlockId then_b = br.if_true, else_b = br.if_false;
  // Only the edge on which the masked value is zero proves anything, and if both sides lead to the
  // same target, arriving there does not tell which way the test went.
  bool holds = (test.code == G_O_EQEQ && target == then_b && target != else_b) ||
               (test.code == G_O_NE && target == else_b && target != then_b);
  if (!holds) return;
  ValueId x = test.lhs;
  check_value(k, x);
  if (k.ops[x] != G_K_BIN || as<Bin>(k, x).code != G_O_AMP) return;
  const Bin masked = as<Bin>(k, x);
  ValueId mask = masked.rhs;
  if (!is_const(k, mask)) return;
  // A mask of n low ones plus one is 2^n: mask 7 gives 8 and n = 3, so the three low bits are
  // zero. Mask 0 gives n = 0, which the next test drops.
  int64_t n = log2_exact(word(static_cast<uint64_t>(as<Const>(k, mask).value) + 1));
  if (n < 1) return;
  facts.value.push_back(masked.lhs);
  facts.bits.push_back(static_cast<int32_t>(n));
}

}  // namespace kvc
