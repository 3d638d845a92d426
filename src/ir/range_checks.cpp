// The overflow check of a signed 64-bit product by a small constant, and
// of a small constant added to that product right after it, replaced by one
// unsigned range test on the multiplied operand: x * f + C fits exactly
// when lo <= x <= hi, that is when x - lo, unsigned, is at most hi - lo.
#include <limits>

#include "ir/opt.h"

namespace kvc {

namespace {

// The `chkovf` codes: operator * 32 + bytes * 2 + 1 for signed.
static_assert(kMulI64 == 3953 && kAddI64 == 3889 && kSubI64 == 3921);

bool const_at(const Kir& k, ValueId v) {
  check_value(k, v);
  return k.ops[v] == G_K_CONST;
}

}  // namespace

ValueId next_real(const Kir& k, ValueId v) {
  check_value(k, v);
  for (ValueId w = next_of(k, v); !w.is_none(); w = next_of(k, w))
    if (k.ops[w] != G_K_CONST && k.ops[w] != G_K_NOP) return w;
  return ValueId::none();
}

void mul_range_check(Kir& k, BlockId block, ValueId v) {
  check_value(k, v);
  if (k.ops[v] != G_K_CHKOVF) return;
  const ChkOvf check = as<ChkOvf>(k, v);
  if (check.code != kMulI64) return;
  ValueId cb = check.lhs, cc = check.rhs;
  ValueId fconst = ValueId::none(), x = ValueId::none();
  if (const_at(k, cb)) {
    fconst = cb;
    x = cc;
  } else if (const_at(k, cc)) {
    fconst = cc;
    x = cb;
  } else {
    return;
  }
  if (const_at(k, x)) return;
  int64_t f = as<Const>(k, fconst).value;
  // A doubling is checked by the add that computes it.
  if (f < 3 || f > 1000000000) return;
  ValueId h = next_real(k, v);
  if (h.is_none() || k.ops[h] != G_K_BIN) return;
  const Bin product = as<Bin>(k, h);
  if (product.code != G_O_STAR || product.lhs != cb || product.rhs != cc) return;
  int64_t c = 0;
  ValueId absorbed = ValueId::none();
  ValueId b2 = next_real(k, h);
  const ChkOvf next = !b2.is_none() && k.ops[b2] == G_K_CHKOVF ? as<ChkOvf>(k, b2) : ChkOvf{};
  // The sum's check is taken in only where it reports the product's place
  // (same line and inlined call site): a sum on a line of its own that
  // overflows traps there, not at the product.
  if (!b2.is_none() && k.ops[b2] == G_K_CHKOVF && (next.code == kAddI64 || next.code == kSubI64) &&
      next.lhs == h && const_at(k, next.rhs) && k.line[b2] == k.line[v] && k.inlined[b2] == k.inlined[v]) {
    int64_t kv = as<Const>(k, next.rhs).value;
    bool ok = true;
    int64_t cv = kv;
    if (next.code == kSubI64) {
      if (kv == std::numeric_limits<int64_t>::min())
        ok = false;
      else
        cv = -kv;
    }
    if (ok && -f < cv && cv < f) {
      c = cv;
      absorbed = b2;
    }
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t qh = kMax / f, rh = kMax - qh * f;
  int64_t hi = rh - c < 0 ? qh - 1 : qh;
  int64_t ql = kMin / f, rl = kMin - ql * f;
  int64_t lo = rl - c > 0 ? ql + 1 : ql;
  reform(k, v, Const{lo});
  ValueId t = insert_after(k, block, v, G_K_BIN, G_O_MINUS, x, v);
  ValueId w = insert_after(k, block, t, G_K_CONST, hi - lo, 0, 0);
  ValueId q = insert_after(k, block, w, G_K_BIN, G_K_UGT, t, w);
  insert_after(k, block, q, G_K_TRAPNZ, q, 0, 0);
  if (!absorbed.is_none()) {
    reform(k, absorbed, Nop{});
  }
}

void range_checks(Kir& k, FuncId fn) {
  PoolList blocks = PoolList(k.fn_blocks.at(fn));
  int32_t nb = list_len(k, blocks);
  for (int32_t bi = 0; bi < nb; bi++) {
    BlockId b = BlockId(list_at(k, blocks, bi));
    check_block(k, b);
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v))
      if (k.ops[v] == G_K_CHKOVF && as<ChkOvf>(k, v).code == kMulI64) mul_range_check(k, b, v);
  }
  fn_cover_new(k, fn);
}

}  // namespace kvc
