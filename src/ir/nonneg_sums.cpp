// Checked sums of small non-negative terms: s + a + b, both additions
// checked and a, b known to lie in 0 .. cap (a constant, or a mask with a
// constant), becomes s + (a + b) with one check. Adding non-negative terms
// can only overflow upwards, so s + a + b leaves the i64 range exactly when
// one of the two checked additions would have; a + b itself cannot
// overflow. A running total then takes one addition per step instead of
// two, and one overflow branch goes.
//
// The two checks must report the same place: same source line and inlined
// call site, with nothing between them but pure instructions and other
// overflow checks of that line, so the trap that ends the program is the
// same one at the same place.
#include <algorithm>
#include <utility>

#include "ir/opt.h"

namespace kvc {

namespace {

constexpr int64_t kMaxCap = int64_t{1} << 61;

// The largest value v can take when it is known never to be negative and
// at most kMaxCap, else -1.
int64_t nonneg_cap(const Kir& k, ValueId v) {
  check_value(k, v);
  if (k.ops[v] == G_K_CONST) {
    const int64_t c = as<Const>(k, v).value;
    return c >= 0 && c <= kMaxCap ? c : -1;
  }
  if (k.ops[v] != G_K_BIN) return -1;
  const Bin mask = as<Bin>(k, v);
  if (mask.code != G_O_AMP) return -1;
  int64_t cap = -1;
  for (ValueId o : {mask.lhs, mask.rhs}) {
    check_value(k, o);
    if (k.ops[o] != G_K_CONST) continue;
    const int64_t c = as<Const>(k, o).value;
    if (c >= 0 && c <= kMaxCap) cap = cap < 0 ? c : std::min(cap, c);
  }
  return cap;
}

// v, a `bin` or an overflow check (whose words are a bin's), adds x and y.
bool add_of(const Kir& k, ValueId v, ValueId x, ValueId y) {
  const Bin sum = as<Bin>(k, v);
  return (sum.lhs == x && sum.rhs == y) || (sum.lhs == y && sum.rhs == x);
}

bool is_checked_add(const Kir& k, ValueId c) {
  return k.ops[c] == G_K_CHKOVF && as<ChkOvf>(k, c).code == kAddI64;
}

// c is a checked add and t, the next instruction that is not a constant,
// the same `bin +`.
bool check_then_add(const Kir& k, ValueId c, ValueId t) {
  if (!is_checked_add(k, c) || t.is_none() || k.ops[t] != G_K_BIN) return false;
  const ChkOvf check = as<ChkOvf>(k, c);
  return as<Bin>(k, t).code == G_O_PLUS && add_of(k, t, check.lhs, check.rhs);
}

// Everything strictly between c1 and c2 of one block is pure or an
// overflow check at c1's place; c2 comes after c1.
bool quiet_between(const Kir& k, ValueId c1, ValueId c2) {
  for (ValueId v = next_of(k, c1); !v.is_none(); v = next_of(k, v)) {
    if (v == c2) return true;
    if (pure_op(k, v)) continue;
    if (k.ops[v] == G_K_CHKOVF && k.line[v] == k.line[c1] && k.inlined[v] == k.inlined[c1])
      continue;
    return false;
  }
  return false;
}

// v is one of the count values from first; the uses are counted by v - first.
bool counted(ValueId first, int32_t count, ValueId v) {
  return v.raw() >= first.raw() && v.raw() < first.raw() + int64_t{count};
}
size_t row(ValueId first, ValueId v) { return static_cast<size_t>(v.raw() - first.raw()); }

std::vector<int32_t> use_counts(const Kir& k, const Cfg& g, ValueId first, int32_t count) {
  std::vector<int32_t> uses(static_cast<size_t>(count), 0);
  auto use = [&](ValueId o) {
    if (counted(first, count, o)) uses[row(first, o)]++;
  };
  for (BlockId b : g.blocks) {
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) for_operands(k, v, use);
    if (k.term_kind[b] == G_TM_BR || k.term_kind[b] == G_TM_RET) use(term_value(k, b));
  }
  return uses;
}

// The check of t1's addition in the block, before t1; none when none.
ValueId check_of(const Kir& k, BlockId block, ValueId t1) {
  ValueId found = ValueId::none();
  for (ValueId v = first_of(k, block); !v.is_none() && v != t1; v = next_of(k, v))
    if (is_checked_add(k, v) && add_of(k, v, as<Bin>(k, t1).lhs, as<Bin>(k, t1).rhs)) found = v;
  return found;
}

// Merges the sum ending at check c2 (prev: the instruction before it);
// true when it did.
bool merge_at(Kir& k, BlockId block, ValueId prev, ValueId c2, ValueId first, int32_t count,
              const std::vector<int32_t>& uses) {
  ValueId t2 = next_real(k, c2);
  if (!check_then_add(k, c2, t2)) return false;
  for (int side = 0; side < 2; side++) {
    const Bin sum = as<Bin>(k, t2);
    ValueId t1 = side == 0 ? sum.lhs : sum.rhs;
    ValueId b = side == 0 ? sum.rhs : sum.lhs;
    if (!counted(first, count, t1) || uses[row(first, t1)] != 2) continue;
    if (k.ops[t1] != G_K_BIN || as<Bin>(k, t1).code != G_O_PLUS) continue;
    int64_t cap_b = nonneg_cap(k, b);
    if (cap_b < 0) continue;
    ValueId c1 = check_of(k, block, t1);
    if (c1.is_none() || k.line[c1] != k.line[c2] || k.inlined[c1] != k.inlined[c2] ||
        !quiet_between(k, c1, c2))
      continue;
    ValueId s = as<Bin>(k, t1).lhs, a = as<Bin>(k, t1).rhs;
    if (nonneg_cap(k, a) < 0) std::swap(s, a);
    if (nonneg_cap(k, a) < 0) continue;
    ValueId u = insert_after(k, block, prev, G_K_BIN, G_O_PLUS, a, b);
    k.line[u] = k.line[c2];
    k.inlined[u] = k.inlined[c2];
    put(k, c2, ChkOvf{as<ChkOvf>(k, c2).code, s, u});
    put(k, t2, Bin{as<Bin>(k, t2).code, s, u});
    k.ops[c1] = G_K_NOP;
    k.ops[t1] = G_K_NOP;
    return true;
  }
  return false;
}

}  // namespace

void nonneg_sums(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  ValueId first = ValueId(k.fn_first.at(fn));
  int32_t count = k.fn_count[fn];
  std::vector<int32_t> uses = use_counts(k, g, first, count);
  bool changed = false;
  for (BlockId b : g.blocks) {
    ValueId prev = ValueId::none();
    for (ValueId v = first_of(k, b); !v.is_none(); prev = v, v = next_of(k, v))
      if (is_checked_add(k, v) && merge_at(k, b, prev, v, first, count, uses)) changed = true;
  }
  if (changed) fn_cover_new(k, fn);
}

}  // namespace kvc
