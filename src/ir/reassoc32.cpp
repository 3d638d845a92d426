// 32-bit wrapping sums, lowered as 64-bit additions each followed by a zero
// extension from 4 bytes, flattened into their terms and rebuilt as one
// chain of plain additions, the terms computed first added first, under a
// single extension. The result is the same modulo 2^32.
#include <algorithm>

#include "ir/opt.h"

namespace kvc {

namespace {

// Tested before a sum is opened: once 16 leaves are gathered, a further sum stays whole as one
// leaf.
constexpr int kMaxLeaves = 16;
constexpr int kMaxDepth = 12;

// v is one of the n values from first; the per-value tables below are
// indexed by v - first.
bool counted(ValueId first, int32_t n, ValueId v) {
  return v.raw() >= first.raw() && v.raw() < first.raw() + int64_t{n};
}
size_t slot(ValueId first, ValueId v) { return static_cast<size_t>(v.raw() - first.raw()); }

// The -1 for an uncounted value can never equal the 1 that callers ask for, so such a value is
// never opened.
int32_t uses_of(const std::vector<int32_t>& uses, ValueId first, int32_t n, ValueId v) {
  return counted(first, n, v) ? uses[slot(first, v)] : -1;
}

}  // namespace

bool wsum32(const Kir& k, ValueId v) {
  check_value(k, v);
  if (k.ops[v] != G_K_EXT) return false;
  const Ext e = as<Ext>(k, v);
  if (e.sign != 0 || e.bytes != 4) return false;
  ValueId a = e.value;
  check_value(k, a);
  return k.ops[a] == G_K_BIN && as<Bin>(k, a).code == G_O_PLUS;
}

// Whether a larger sum of this block will open v, so that v needs no chain of its own. The caller
// has checked that v has one use, so the first addition found reading it is the only one. As in
// sum_leaves, that addition must itself have a single reader, the extension.
bool taken_in(const Kir& k, const std::vector<int32_t>& uses, ValueId first, int32_t n,
              ValueId start, ValueId v) {
  for (ValueId w = start; !w.is_none(); w = next_of(k, w)) {
    if (k.ops[w] != G_K_BIN) continue;
    const Bin sum = as<Bin>(k, w);
    if (sum.code != G_O_PLUS || (sum.lhs != v && sum.rhs != v)) continue;
    if (uses_of(uses, first, n, w) != 1) continue;
    for (ValueId z = next_of(k, w); !z.is_none(); z = next_of(k, z))
      if (wsum32(k, z) && as<Ext>(k, z).value == w) return true;
    return false;
  }
  return false;
}

// Pushes the terms left to right: ext(ext(a + b) + c) gives a, b, c. The inner extension can go
// because the low 32 bits of a sum depend only on the low 32 bits of its terms. An inner sum with
// other readers stays a leaf, or it would be computed twice; the root may have many, since its
// extension is kept.
void sum_leaves(const Kir& k, const std::vector<int32_t>& uses, ValueId first, int32_t n,
                ValueId v, bool root, std::vector<ValueId>& leaves) {
  bool expand = counted(first, n, v) && (root || uses_of(uses, first, n, v) == 1) &&
                wsum32(k, v) && static_cast<int>(leaves.size()) < kMaxLeaves;
  if (expand) {
    ValueId p = as<Ext>(k, v).value;
    expand = uses_of(uses, first, n, p) == 1;
  }
  if (!expand) {
    leaves.push_back(v);
    return;
  }
  const Bin sum = as<Bin>(k, as<Ext>(k, v).value);
  sum_leaves(k, uses, first, n, sum.lhs, false, leaves);
  sum_leaves(k, uses, first, n, sum.rhs, false, leaves);
}

// Longest chain of operations within the block that leads to v; values of other blocks count as 0.
// The depth limit bounds the recursion, which walks a shared operand again on each path.
int32_t height(const Kir& k, const std::vector<BlockId>& blocks, ValueId first, int32_t n,
               BlockId block, ValueId v, int depth) {
  if (!counted(first, n, v) || blocks[slot(first, v)] != block || depth > kMaxDepth) return 0;
  int op = k.ops[v];
  if (op == G_K_CONST || op == G_K_PARAM || op == G_K_PHI) return 0;
  int32_t h = 0;
  for_operands(k, v, [&](ValueId o) {
    h = std::max(h, height(k, blocks, first, n, block, o, depth + 1));
  });
  if (op == G_K_LOAD || op == G_K_ELEMADDR) return 0;
  return h + 1;
}

int reassoc32(Kir& k, FuncId fn) {
  ValueId first = ValueId(k.fn_first.at(fn));
  int32_t n = k.fn_count.at(fn);
  PoolList list = fn_block_list(k, fn);
  int32_t nb = list_len(k, list);
  std::vector<int32_t> uses(static_cast<size_t>(n), 0);
  std::vector<BlockId> blocks(static_cast<size_t>(n), BlockId::none());
  auto use = [&](ValueId o) {
    if (counted(first, n, o)) uses[slot(first, o)]++;
  };
  for (int32_t bi = 0; bi < nb; bi++) {
    BlockId b = BlockId(list_at(k, list, bi));
    check_block(k, b);
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      if (counted(first, n, v)) blocks[slot(first, v)] = b;
      for_operands(k, v, use);
    }
    // Without the terminators' reads, a value that is also returned or branched on could pass for
    // single-use.
    if (k.term_kind[b] == G_TM_BR || k.term_kind[b] == G_TM_RET) use(term_value(k, b));
  }
  bool changed = false;
  std::vector<ValueId> leaves;
  std::vector<std::pair<int32_t, ValueId>> order;  // (height, leaf)
  for (int32_t bi = 0; bi < nb; bi++) {
    BlockId b = BlockId(list_at(k, list, bi));
    ValueId p = ValueId::none();
    for (ValueId j = first_of(k, b); !j.is_none();) {
      ValueId after = next_of(k, j);
      if (counted(first, n, j) && wsum32(k, j) &&
          !(uses_of(uses, first, n, j) == 1 && taken_in(k, uses, first, n, after, j))) {
        leaves.clear();
        sum_leaves(k, uses, first, n, j, true, leaves);
        // Two leaves are already one addition.
        if (leaves.size() >= 3) {
          order.clear();
          // For ext(ext(x + p) + q) with heights 3, 0, 0 the chain is (p + q) + x: x, ready last,
          // passes one addition instead of two. Equal heights keep their order.
          for (ValueId l : leaves) order.emplace_back(height(k, blocks, first, n, b, l, 0), l);
          std::stable_sort(order.begin(), order.end(),
                           [](const auto& x, const auto& y) { return x.first < y.first; });
          ValueId s = order[0].second, at = p;
          for (size_t i = 1; i < order.size(); i++) {
            at = insert_after(k, b, at, G_K_BIN, G_O_PLUS, s, order[i].second);
            s = at;
          }
          // The extension is changed in place, so readers of j need no rewriting. The opened
          // additions lose their only reader and are left to dead_code.
          Ext e = as<Ext>(k, j);
          e.value = s;
          put(k, j, e);
          changed = true;
        }
      }
      p = j;
      j = after;
    }
  }
  if (changed) {
    fn_cover_new(k, fn);
    dead_code(k, fn);
  }
  return 0;
}

}  // namespace kvc
