// Which values already lie in 0 .. 2^32 - 1, so that a zero extension from
// 4 bytes or a mask with 2^32 - 1 changes nothing: a bounded recursive query
// for simplification, and an optimistic fixed point over a function for
// the `rotates` pass, which also turns 32-bit rotate idioms into `rorw`.
#include "ir/opt.h"

namespace kvc {

namespace {

constexpr int64_t kLow32 = 4294967295;

// The fit rules of v, judging operands with `fits`.
template <class Fits>
bool rule(const Kir& k, ValueId v, Fits&& fits) {
  check_value(k, v);
  ValueId b = val_b(k, v), c = val_c(k, v);
  switch (k.ops[v]) {
    case G_K_CONST:
      return k.opa[v] >= 0 && k.opa[v] <= kLow32;
    case G_K_LOAD:
      return k.opc[v] == 1 || (k.flags[v] & G_MC_U32) != 0;
    case G_K_EXT:
      return k.opc[v] == 0 && k.opb[v] <= 4;
    case G_K_BIN:
      switch (k.opa[v]) {
        case G_K_RORW: return true;
        case G_O_AMP: return fits(b) || fits(c);
        case G_O_PIPE:
        case G_O_CARET: return fits(b) && fits(c);
        case G_K_SHRU:
        case G_K_ANDN: return fits(b);
        default: return false;
      }
    case G_K_PHI: {
      int64_t l = k.opa[v];
      int32_t n = list_len(k, l);
      for (int32_t i = 1; i < n; i += 2) {
        ValueId x = ValueId(list_at(k, l, i));
        if (x.raw() >= 0 && !fits(x)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool fits32(const Kir& k, ValueId v, int depth) {
  if (depth > 6) return false;
  return rule(k, v, [&](ValueId o) { return fits32(k, o, depth + 1); });
}

bool fit_of(const std::vector<uint8_t>& set, ValueId first, ValueId v) {
  int64_t i = v.raw() - first.raw();
  return i >= 0 && i < static_cast<int64_t>(set.size()) && set[i] != 0;
}

bool fit_rule(const Kir& k, const std::vector<uint8_t>& set, ValueId first, ValueId v) {
  return rule(k, v, [&](ValueId o) { return fit_of(set, first, o); });
}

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
  set.assign(set.size(), 0);
  return set;
}

ValueId ror_of(const Kir& k, ValueId v, const std::vector<uint8_t>& set, ValueId first,
               ValueId& amount) {
  check_value(k, v);
  if (k.ops[v] != G_K_BIN || k.opa[v] != G_O_PIPE) return ValueId::none();
  auto is_bin = [&](ValueId x, int64_t op) { return k.ops[x] == G_K_BIN && k.opa[x] == op; };
  for (int order = 0; order < 2; order++) {
    ValueId p = order == 0 ? val_b(k, v) : val_c(k, v);
    ValueId q = order == 0 ? val_c(k, v) : val_b(k, v);
    if (!is_bin(p, G_K_SHRU)) continue;
    ValueId kc = val_c(k, p);
    if (!is_const(k, kc) || k.opa[kc] < 1 || k.opa[kc] > 31) continue;
    ValueId x = val_b(k, p);
    int stripped = 0;
    while (k.ops[q] == G_K_EXT && k.opb[q] == 4 && k.opc[q] == 0) {
      q = val_a(k, q);
      stripped++;
    }
    if (stripped == 0 || !is_bin(q, G_O_SHL) || val_b(k, q) != x) continue;
    ValueId s = val_c(k, q);
    if (!is_const(k, s) || k.opa[s] != 32 - k.opa[kc]) continue;
    if (!fit_of(set, first, x)) continue;
    amount = kc;
    return x;
  }
  return ValueId::none();
}

void rotates(Kir& k, FuncId fn) {
  Cfg g = build_cfg(k, fn);
  ValueId first = fn_first_value(k, fn);
  std::vector<uint8_t> set = fits32_set(k, fn);
  for (BlockId b : g.blocks)
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      ValueId amount = ValueId::none();
      ValueId x = ror_of(k, v, set, first, amount);
      if (x.is_none()) continue;
      k.opa[v] = G_K_RORW;
      k.opb[v] = x.raw();
      k.opc[v] = amount.raw();
    }
  ReplacementMap m = rep_make(first, kir_size(k) - static_cast<int32_t>(first.raw()));
  bool mapped = false;
  auto is_mask = [&](ValueId x) { return is_const(k, x) && k.opa[x] == kLow32; };
  for (BlockId b : g.blocks)
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      if (k.ops[v] != G_K_BIN || k.opa[v] != G_O_AMP) continue;
      ValueId l = val_b(k, v), r = val_c(k, v);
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
