// 32-bit wrapping sums, lowered as 64-bit additions each followed by a zero
// extension from 4 bytes, flattened into their terms and rebuilt as one
// chain of plain additions, the terms computed first added first, under a
// single extension. The result is the same modulo 2^32.
#include <algorithm>

#include "ir/opt.h"

namespace kvc {

namespace {

constexpr int kMaxLeaves = 16;
constexpr int kMaxDepth = 12;

bool counted(int32_t first, int32_t n, int64_t v) { return v >= first && v < first + int64_t{n}; }

int32_t uses_of(const std::vector<int32_t>& uses, int32_t first, int32_t n, int64_t v) {
  return counted(first, n, v) ? uses[static_cast<size_t>(v - first)] : -1;
}

}  // namespace

bool wsum32(const Kir& k, ValueId v) {
  check_value(k, v);
  if (k.ops[v] != G_K_EXT || k.opc[v] != 0 || k.opb[v] != 4) return false;
  int64_t a = k.opa[v];
  check_value(k, a);
  return k.ops[a] == G_K_BIN && k.opa[a] == G_O_PLUS;
}

bool taken_in(const Kir& k, const std::vector<int32_t>& uses, ValueId first_v, int32_t n,
              ValueId start, ValueId v_id) {
  int32_t first = first_v.raw(), v = v_id.raw();
  for (int32_t w = start.raw(); w >= 0; w = k.next[w]) {
    if (k.ops[w] != G_K_BIN || k.opa[w] != G_O_PLUS || (k.opb[w] != v && k.opc[w] != v))
      continue;
    if (uses_of(uses, first, n, w) != 1) continue;
    for (int32_t z = k.next[w]; z >= 0; z = k.next[z])
      if (wsum32(k, ValueId(z)) && k.opa[z] == w) return true;
    return false;
  }
  return false;
}

void sum_leaves(const Kir& k, const std::vector<int32_t>& uses, ValueId first_v, int32_t n,
                ValueId v_id, bool root, std::vector<int32_t>& leaves) {
  int32_t first = first_v.raw(), v = v_id.raw();
  bool expand = counted(first, n, v) && (root || uses_of(uses, first, n, v) == 1) &&
                wsum32(k, v_id) && static_cast<int>(leaves.size()) < kMaxLeaves;
  if (expand) {
    int64_t p = k.opa[v];
    expand = uses_of(uses, first, n, p) == 1;
  }
  if (!expand) {
    leaves.push_back(v);
    return;
  }
  int64_t p = k.opa[v];
  sum_leaves(k, uses, first_v, n, ValueId(k.opb[p]), false, leaves);
  sum_leaves(k, uses, first_v, n, ValueId(k.opc[p]), false, leaves);
}

int32_t height(const Kir& k, const std::vector<int32_t>& blocks, ValueId first_v, int32_t n,
               BlockId block_id, ValueId v_id, int depth) {
  int32_t first = first_v.raw(), block = block_id.raw(), v = v_id.raw();
  if (!counted(first, n, v) || blocks[static_cast<size_t>(v - first)] != block ||
      depth > kMaxDepth)
    return 0;
  int op = k.ops[v];
  if (op == G_K_CONST || op == G_K_PARAM || op == G_K_PHI) return 0;
  int32_t h = 0;
  for_operands(k, v, [&](int32_t o) {
    h = std::max(h, height(k, blocks, first_v, n, block_id, ValueId(o), depth + 1));
  });
  if (op == G_K_LOAD || op == G_K_ELEMADDR) return 0;
  return h + 1;
}

int reassoc32(Kir& k, FuncId fn) {
  int32_t first = k.fn_first.at(fn);
  int32_t n = k.fn_count.at(fn);
  int64_t list = k.fn_blocks[fn];
  int32_t nb = list_len(k, list);
  std::vector<int32_t> uses(static_cast<size_t>(n), 0), blocks(static_cast<size_t>(n), -1);
  auto use = [&](int64_t o) {
    if (counted(first, n, o)) uses[static_cast<size_t>(o - first)]++;
  };
  for (int32_t bi = 0; bi < nb; bi++) {
    int32_t b = list_at(k, list, bi);
    check_block(k, b);
    for (int32_t v = k.blk_first[b]; v >= 0; v = k.next[v]) {
      if (counted(first, n, v)) blocks[static_cast<size_t>(v - first)] = b;
      for_operands(k, v, use);
    }
    if (k.term_kind[b] == G_TM_BR || k.term_kind[b] == G_TM_RET) use(k.term_a[b]);
  }
  bool changed = false;
  std::vector<int32_t> leaves;
  std::vector<std::pair<int32_t, int32_t>> order;  // (height, leaf)
  for (int32_t bi = 0; bi < nb; bi++) {
    int32_t b = list_at(k, list, bi);
    int32_t p = -1;
    for (int32_t j = k.blk_first[b]; j >= 0;) {
      int32_t after = k.next[j];
      if (counted(first, n, j) && wsum32(k, ValueId(j)) &&
          !(uses_of(uses, first, n, j) == 1 &&
            taken_in(k, uses, ValueId(first), n, ValueId(after), ValueId(j)))) {
        leaves.clear();
        sum_leaves(k, uses, ValueId(first), n, ValueId(j), true, leaves);
        if (leaves.size() >= 3) {
          order.clear();
          for (int32_t l : leaves)
            order.emplace_back(height(k, blocks, ValueId(first), n, BlockId(b), ValueId(l), 0), l);
          std::stable_sort(order.begin(), order.end(),
                           [](const auto& x, const auto& y) { return x.first < y.first; });
          int32_t s = order[0].second, at = p;
          for (size_t i = 1; i < order.size(); i++) {
            at = insert_after(k, b, at, G_K_BIN, G_O_PLUS, s, order[i].second);
            s = at;
          }
          k.opa[j] = s;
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
