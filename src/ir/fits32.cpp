// Which values already lie in 0 .. 2^32 - 1, so that a zero extension from
// 4 bytes or a mask with 2^32 - 1 changes nothing: a bounded recursive query
// for simplification, and an optimistic fixed point over a function for
// the `rotates` pass, which also turns 32-bit rotate idioms into `rorw`.
#include "ir/opt.h"

namespace kvc {

namespace {

// As a mask this is the low 32 bits all set; as a signed 64-bit number it is positive, so the
// signed range test on constants below also turns away negative words.
constexpr int64_t kLow32 = 4294967295;

// The fit rules of v, judging operands with `fits`.
template <class Fits>
bool rule(const Kir& k, ValueId v, Fits&& fits) {
  // Each case is a sufficient condition, so false means not proven rather than too large. Operands
  // are judged only through `fits`, which lets the recursive query and the set share one list of
  // rules.
  check_value(k, v);
  switch (k.ops[v]) {
    case G_K_CONST:
      return as<Const>(k, v).value >= 0 && as<Const>(k, v).value <= kLow32;
    case G_K_LOAD:
      return as<Load>(k, v).width == 1 || (k.flags[v] & G_MC_U32) != 0;
    case G_K_EXT:
      return as<Ext>(k, v).sign == 0 && as<Ext>(k, v).bytes <= 4;
    case G_K_BIN: {
      const Bin bin = as<Bin>(k, v);
      const ValueId b = bin.lhs, c = bin.rhs;
      switch (bin.code) {
        case G_K_RORW: return true;
        // An AND sets no bit that either operand lacks, so one fitting side is enough; OR and XOR
        // can pass on a high bit from either side and need both.
        case G_O_AMP: return fits(b) || fits(c);
        case G_O_PIPE:
        case G_O_CARET: return fits(b) && fits(c);
        case G_K_SHRU:
        case G_K_ANDN: return fits(b);
        default: return false;
      }
    }
    case G_K_PHI: {
      const PoolList l = as<Phi>(k, v).pairs;
      int32_t n = list_len(k, l);
      // Values sit at the odd positions of the pairs. A none value is passed over, so a phi
      // without any value passes.
      for (int32_t i = 1; i < n; i += 2) {
        ValueId x = ValueId(list_at(k, l, i));
        if (!x.is_none() && !fits(x)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// A loop's phi can lead back to itself; the depth cap ends that walk with false. Started at depth
// 0, it judges levels 0 to 6, and such phis are left to the fixed point.
bool fits32(const Kir& k, ValueId v, int depth) {
  if (depth > 6) return false;
  return rule(k, v, [&](ValueId o) { return fits32(k, o, depth + 1); });
}

// A value numbered below first or past the end of the set, such as an instruction made after the
// set was built, counts as not fitting.
bool fit_of(const std::vector<uint8_t>& set, ValueId first, ValueId v) {
  int64_t i = v.raw() - first.raw();
  return i >= 0 && i < static_cast<int64_t>(set.size()) && set[i] != 0;
}

bool fit_rule(const Kir& k, const std::vector<uint8_t>& set, ValueId first, ValueId v) {
  return rule(k, v, [&](ValueId o) { return fit_of(set, first, o); });
}

// Starts with every value assumed to fit and clears those whose rule fails under the remaining
// assumptions. Starting from true is what lets a loop phi of 0 and its own masked or OR-ed
// successor support itself.
std::vector<uint8_t> fits32_set(const Kir& k, FuncId fn) {
  int32_t first = k.fn_first[fn];
  std::vector<uint8_t> set(static_cast<size_t>(kir_size(k) - first), 1);
  for (int pass = 0; pass < 100; pass++) {
    bool cleared = false;
    for (int32_t v = first; v < kir_size(k); v++)
      if (set[v - first] && !fit_rule(k, set, ValueId(first), ValueId(v))) {
        set[v - first] = 0;
        cleared = true;
      }
    if (!cleared) return set;
  }
  // Until a pass clears nothing, the marks left are only assumptions, so running out of passes
  // gives up all of them.
  set.assign(set.size(), 0);
  return set;
}

// Matches (x >> by) | ext4(x << (32 - by)) with the halves in either order, and returns x with the
// constant `by` in amount. For x = 0x12345678 and by = 8 the halves are 0x00123456 and 0x78000000,
// which join to 0x78123456.
ValueId ror_of(const Kir& k, ValueId v, const std::vector<uint8_t>& set, ValueId first,
               ValueId& amount) {
  check_value(k, v);
  auto is_bin = [&](ValueId x, int64_t op) { return k.ops[x] == G_K_BIN && as<Bin>(k, x).code == op; };
  if (!is_bin(v, G_O_PIPE)) return ValueId::none();
  const Bin both = as<Bin>(k, v);
  for (int order = 0; order < 2; order++) {
    ValueId p = order == 0 ? both.lhs : both.rhs;
    ValueId q = order == 0 ? both.rhs : both.lhs;
    if (!is_bin(p, G_K_SHRU)) continue;
    ValueId kc = as<Bin>(k, p).rhs;
    if (!is_const(k, kc)) continue;
    const int64_t by = as<Const>(k, kc).value;
    if (by < 1 || by > 31) continue;
    ValueId x = as<Bin>(k, p).lhs;
    int stripped = 0;
    while (k.ops[q] == G_K_EXT && as<Ext>(k, q).bytes == 4 && as<Ext>(k, q).sign == 0) {
      q = as<Ext>(k, q).value;
      stripped++;
    }
    // Without at least one zero extension, the 64-bit left shift would keep bits above bit 31 that
    // a 32-bit rotate drops.
    if (stripped == 0 || !is_bin(q, G_O_SHL) || as<Bin>(k, q).lhs != x) continue;
    ValueId s = as<Bin>(k, q).rhs;
    if (!is_const(k, s) || as<Const>(k, s).value != 32 - by) continue;
    // x itself must fit, or the right shift would bring bits from above bit 31 down into the
    // result.
    if (!fit_of(set, first, x)) continue;
    amount = kc;
    return x;
  }
  return ValueId::none();
}

void rotates(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  ValueId first = fn_first_value(k, fn);
  std::vector<uint8_t> set = fits32_set(k, fn);
  for (BlockId b : g.blocks)
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      ValueId amount = ValueId::none();
      ValueId x = ror_of(k, v, set, first, amount);
      if (x.is_none()) continue;
      // The OR's own slot becomes the rotate with the same value, so its users need no change and
      // the set stays true for it.
      put(k, v, Bin{G_K_RORW, x, amount});
    }
  // The rotates were written in place, so no value has been added since the set was built and the
  // map spans the same numbers.
  ReplacementMap m = rep_make(first, kir_size(k) - static_cast<int32_t>(first.raw()));
  bool mapped = false;
  auto is_mask = [&](ValueId x) { return is_const(k, x) && as<Const>(k, x).value == kLow32; };
  for (BlockId b : g.blocks)
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      if (k.ops[v] != G_K_BIN || as<Bin>(k, v).code != G_O_AMP) continue;
      ValueId l = as<Bin>(k, v).lhs, r = as<Bin>(k, v).rhs;
      // The AND stays where it is; only its uses are sent to the operand that already fits.
      if (is_mask(r) && fit_of(set, first, l)) {
        rep_set(m, v, l);
        mapped = true;
      } else if (is_mask(l) && fit_of(set, first, r)) {
        rep_set(m, v, r);
        mapped = true;
      }
    }
  if (!mapped) return;
  PoolList list = fn_block_list(k, fn);
  for (int32_t i = 0; i < list_len(k, list); i++) {
    BlockId b = BlockId(list_at(k, list, i));
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) rewrite_operands(k, m, v);
    rewrite_terminator(k, m, b);
  }
}

}  // namespace kvc
