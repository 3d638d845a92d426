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
  ValueId first = ValueId(0);  // the function's instructions before the pass
  int32_t count = 0;
  size_t awaits = 0, blocks = 0;
  std::vector<uint8_t> before, after;  // per (await, block): reaches the suspension / reached after resuming
  std::vector<BlockId> block_of;       // per instruction of the function (from first), none for none
  std::vector<ValueId> values;         // spilled values and their slots
  std::vector<int32_t> slots;
};

using BlockLinks = IdVec<BlockId, std::vector<BlockId>>;

bool cheap(int op) {
  return op == G_K_CONST || op == G_K_STR || op == G_K_RTSYM || op == G_K_FLIT || op == G_K_FNADDR;
}

// The successors of each block of the function, and their predecessors.
void edges(const Lowerer& L, BlockLinks& succ, BlockLinks& pred) {
  const Kir& k = L.kir;
  for (BlockId b : L.fn_blocks) {
    auto add = [&](BlockId to) {
      succ[b].push_back(to);
      pred[to].push_back(b);
    };
    if (k.term_kind[b] == G_TM_JMP) add(as<Jmp>(k, b).target);
    if (k.term_kind[b] == G_TM_BR) {
      add(as<Br>(k, b).if_true);
      add(as<Br>(k, b).if_false);
    }
  }
}

// Marks in row `row` of the map every block reachable from `start` over the links.
void walk(std::vector<uint8_t>& map, size_t row, BlockId start, const BlockLinks& links) {
  std::vector<BlockId> stack{start};
  while (!stack.empty()) {
    const BlockId b = stack.back();
    stack.pop_back();
    uint8_t& m = map[row + static_cast<size_t>(b.raw())];
    if (m != 0) continue;
    m = 1;
    for (BlockId x : links[b]) stack.push_back(x);
  }
}

}  // namespace

ValueId put_before(Lowerer& L, BlockId b, ValueId u, int op, OpWord a, OpWord b2, OpWord c) {
  Kir& k = L.kir;
  if (u.is_none()) return inst(k, b, op, a, b2, c);
  if (ValueId(k.blk_first[b]) == u) return inst_front(k, b, op, a, b2, c);
  ValueId p(k.blk_first[b]);
  while (!p.is_none() && ValueId(k.next[p]) != u) p = ValueId(k.next[p]);
  if (p.is_none()) internal_failure("an instruction outside the block it is used in");
  return insert_after(k, b, p, op, a, b2, c);
}

namespace {

// The use of v by instruction u of block ub (none: ub's terminator): v
// itself, or its value reloaded (or recomputed) before u when an await
// lies between v's definition and the use.
ValueId fix_use(Lowerer& L, SpillState& S, ValueId v, BlockId ub, ValueId u) {
  Kir& k = L.kir;
  if (v.raw() < S.first.raw() || v.raw() >= S.first.raw() + S.count) return v;
  const BlockId db = S.block_of[static_cast<size_t>(v.raw() - S.first.raw())];
  if (db.is_none() || db == ub) return v;
  if (k.ops[v] == G_K_PARAM) return v;
  bool crosses = false;
  for (size_t a = 0; a < S.awaits && !crosses; a++)
    crosses = S.before[a * S.blocks + static_cast<size_t>(db.raw())] != 0 &&
              S.after[a * S.blocks + static_cast<size_t>(ub.raw())] != 0;
  if (!crosses) return v;
  if (cheap(k.ops[v])) {
    const OpWords w = as<OpWords>(k, v);
    return put_before(L, ub, u, k.ops[v], w.a, w.b, w.c);
  }
  size_t i = 0;
  while (i < S.values.size() && S.values[i] != v) i++;
  if (i == S.values.size()) {
    const int32_t s = new_slot(L);
    S.values.push_back(v);
    S.slots.push_back(s);
    // A call's failure id is read by the `failid` that follows it: the
    // store goes after that.
    ValueId p = v;
    const ValueId nx(k.next[v]);
    if (!nx.is_none() && k.ops[nx] == G_K_FAILID && as<FailId>(k, nx).call == v) p = nx;
    insert_after(k, db, p, G_K_SETLOCAL, s, v, 0);
  }
  return put_before(L, ub, u, G_K_LOCAL, S.slots[i], 0, 0);
}

}  // namespace

void spill_across_awaits(Lowerer& L, ValueId first) {
  Kir& k = L.kir;
  SpillState S;
  S.awaits = L.resume_blocks.size();
  if (S.awaits == 0) return;
  S.blocks = static_cast<size_t>(kir_blocks(k));
  S.first = first;
  S.count = kir_size(k) - static_cast<int32_t>(first.raw());
  const std::vector<BlockId> blocks = L.fn_blocks;
  BlockLinks succ(S.blocks), pred(S.blocks);
  edges(L, succ, pred);
  S.before.assign(S.awaits * S.blocks, 0);
  S.after.assign(S.awaits * S.blocks, 0);
  for (size_t a = 0; a < S.awaits; a++) {
    walk(S.before, a * S.blocks, L.suspend_blocks[a], pred);
    walk(S.after, a * S.blocks, L.resume_blocks[a], succ);
  }
  const int64_t first_raw = first.raw();
  S.block_of.assign(static_cast<size_t>(S.count), BlockId::none());
  for (BlockId b : blocks)
    for (ValueId i(k.blk_first[b]); !i.is_none(); i = ValueId(k.next[i]))
      if (i.raw() >= first_raw && i.raw() < first_raw + S.count) S.block_of[static_cast<size_t>(i.raw() - first_raw)] = b;
  for (BlockId b : blocks) {
    for (ValueId i(k.blk_first[b]); !i.is_none();) {
      const ValueId nx(k.next[i]);
      if (i.raw() < first_raw + S.count) {
        map_operands(k, i, [&](ValueId o) { return fix_use(L, S, o, b, i); });
      }
      i = nx;
    }
    map_term_value(k, b, [&](ValueId o) { return fix_use(L, S, o, b, ValueId::none()); });
  }
}

}  // namespace kvc
