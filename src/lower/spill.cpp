// Values live across awaits. The resume function of an async function
// returns at every suspension and is called again at the resume block, so
// an instruction's value computed before an await and used after it would
// be lost. Once the body is lowered, spill_across_awaits finds every such
// use: the value is stored into a new slot (a frame word) right after its
// definition and reloaded before each use that an await separates from
// it; constants and other cheap values are recomputed at the use instead.
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

struct SpillState {
  int32_t first = 0, count = 0;  // the function's instructions before the pass
  size_t awaits = 0, blocks = 0;
  std::vector<uint8_t> before, after;  // per (await, block): reaches the suspension / reached after resuming
  std::vector<int32_t> block_of;       // per instruction of the function, -1 none
  std::vector<int32_t> values, slots;  // spilled values and their slots
};

bool cheap(int op) {
  return op == G_K_CONST || op == G_K_STR || op == G_K_RTSYM || op == G_K_FLIT || op == G_K_FNADDR;
}

// The successors of each block of the function, and their predecessors.
void edges(const Lowerer& L, std::vector<std::vector<int32_t>>& succ, std::vector<std::vector<int32_t>>& pred) {
  const Kir& k = L.kir;
  for (int32_t b : L.fn_blocks) {
    const size_t i = static_cast<size_t>(b);
    auto add = [&](int32_t to) {
      succ[i].push_back(to);
      pred[static_cast<size_t>(to)].push_back(b);
    };
    if (k.term_kind[i] == G_TM_JMP) add(k.term_a[i]);
    if (k.term_kind[i] == G_TM_BR) {
      add(k.term_b[i]);
      add(k.term_c[i]);
    }
  }
}

// Marks in row `row` of the map every block reachable from `start` over the links.
void walk(std::vector<uint8_t>& map, size_t row, int32_t start, const std::vector<std::vector<int32_t>>& links) {
  std::vector<int32_t> stack{start};
  while (!stack.empty()) {
    const int32_t b = stack.back();
    stack.pop_back();
    uint8_t& m = map[row + static_cast<size_t>(b)];
    if (m != 0) continue;
    m = 1;
    for (int32_t x : links[static_cast<size_t>(b)]) stack.push_back(x);
  }
}

}  // namespace

int32_t put_before(Lowerer& L, int32_t b, int32_t u, int op, int64_t a, int64_t b2, int64_t c) {
  Kir& k = L.kir;
  if (u < 0) return inst(k, BlockId(b), op, a, b2, c).raw();
  if (k.blk_first[static_cast<size_t>(b)] == u) return inst_front(k, b, op, a, b2, c);
  int32_t p = k.blk_first[static_cast<size_t>(b)];
  while (p >= 0 && k.next[static_cast<size_t>(p)] != u) p = k.next[static_cast<size_t>(p)];
  if (p < 0) internal_failure("an instruction outside the block it is used in");
  return insert_after(k, BlockId(b), ValueId(p), op, a, b2, c).raw();
}

namespace {

int32_t fix_use(Lowerer& L, SpillState& S, int64_t v, int32_t ub, int32_t u) {
  Kir& k = L.kir;
  if (v < S.first || v >= S.first + S.count) return static_cast<int32_t>(v);
  const int32_t db = S.block_of[static_cast<size_t>(v - S.first)];
  if (db < 0 || db == ub) return static_cast<int32_t>(v);
  const size_t x = static_cast<size_t>(v);
  if (k.ops[x] == G_K_PARAM) return static_cast<int32_t>(v);
  bool crosses = false;
  for (size_t a = 0; a < S.awaits && !crosses; a++)
    crosses = S.before[a * S.blocks + static_cast<size_t>(db)] != 0 && S.after[a * S.blocks + static_cast<size_t>(ub)] != 0;
  if (!crosses) return static_cast<int32_t>(v);
  if (cheap(k.ops[x])) return put_before(L, ub, u, k.ops[x], k.opa[x], k.opb[x], k.opc[x]);
  size_t i = 0;
  while (i < S.values.size() && S.values[i] != v) i++;
  if (i == S.values.size()) {
    const int32_t s = new_slot(L);
    S.values.push_back(static_cast<int32_t>(v));
    S.slots.push_back(s);
    // A call's failure id is read by the `failid` that follows it: the
    // store goes after that.
    int32_t p = static_cast<int32_t>(v);
    const int32_t nx = k.next[x];
    if (nx >= 0 && k.ops[static_cast<size_t>(nx)] == G_K_FAILID && k.opa[static_cast<size_t>(nx)] == v) p = nx;
    insert_after(k, BlockId(db), ValueId(p), G_K_SETLOCAL, s, v, 0);
  }
  return put_before(L, ub, u, G_K_LOCAL, S.slots[i], 0, 0);
}

}  // namespace

void spill_across_awaits(Lowerer& L, int32_t first) {
  Kir& k = L.kir;
  SpillState S;
  S.awaits = L.resume_blocks.size();
  if (S.awaits == 0) return;
  S.blocks = static_cast<size_t>(kir_blocks(k));
  S.first = first;
  S.count = kir_size(k) - first;
  const std::vector<int32_t> blocks = L.fn_blocks;
  std::vector<std::vector<int32_t>> succ(S.blocks), pred(S.blocks);
  edges(L, succ, pred);
  S.before.assign(S.awaits * S.blocks, 0);
  S.after.assign(S.awaits * S.blocks, 0);
  for (size_t a = 0; a < S.awaits; a++) {
    walk(S.before, a * S.blocks, L.suspend_blocks[a], pred);
    walk(S.after, a * S.blocks, L.resume_blocks[a], succ);
  }
  S.block_of.assign(static_cast<size_t>(S.count), -1);
  for (int32_t b : blocks)
    for (int32_t i = k.blk_first[static_cast<size_t>(b)]; i >= 0; i = k.next[static_cast<size_t>(i)])
      if (i >= first && i < first + S.count) S.block_of[static_cast<size_t>(i - first)] = b;
  for (int32_t b : blocks) {
    for (int32_t i = k.blk_first[static_cast<size_t>(b)]; i >= 0;) {
      const size_t x = static_cast<size_t>(i);
      const int32_t nx = k.next[x];
      if (i < first + S.count) {
        const int m = operand_mask(k.ops[x]);
        if ((m & 1) != 0) k.opa[x] = fix_use(L, S, k.opa[x], b, i);
        if ((m & 2) != 0) k.opb[x] = fix_use(L, S, k.opb[x], b, i);
        if ((m & 4) != 0) k.opc[x] = fix_use(L, S, k.opc[x], b, i);
        if ((m & 8) != 0 && k.opb[x] != 0) {
          const int64_t list = k.opb[x];
          for (int32_t j = 0, n = list_len(k, list); j < n; j++) {
            const size_t at = static_cast<size_t>(list + 1 + j);
            k.pool[at] = fix_use(L, S, k.pool[at], b, i);
          }
        }
      }
      i = nx;
    }
    const size_t bi = static_cast<size_t>(b);
    if (k.term_kind[bi] == G_TM_BR || k.term_kind[bi] == G_TM_RET) k.term_a[bi] = fix_use(L, S, k.term_a[bi], b, -1);
  }
}

}  // namespace kvc
