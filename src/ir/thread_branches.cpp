// Branch threading: a block that holds nothing but one phi and branches on
// it (what `a || b` or `a && b` leaves where a test reads it) is skipped
// by every predecessor that jumps to it with a constant: that predecessor
// jumps straight to the target the constant picks, and the target's phis
// take from it what they took from the block. The block is never a loop's
// header, and no new edge goes back to a block above its source, so every
// loop keeps its one entry.
#include "ir/opt.h"

namespace kvc {

namespace {

// The blocks rethreaded before the graph is built anew: past it the pass stops.
constexpr int kMaxRounds = 64;

// Threads the constant-fed predecessors of the block at position p of g;
// the count of edges moved.
int thread_block(Kir& k, const Cfg& g, int32_t p, const std::vector<int32_t>& uses, ValueId first) {
  const BlockId b = g.blocks[p];
  if (k.term_kind[b] != G_TM_BR) return 0;
  const Br br = as<Br>(k, b);
  ValueId phi = ValueId::none();
  for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
    if (k.ops[v] == G_K_NOP) continue;
    if (k.ops[v] != G_K_PHI || !phi.is_none()) return 0;
    phi = v;
  }
  if (phi != br.cond || uses[static_cast<size_t>(phi.raw() - first.raw())] != 1) return 0;
  for (int32_t i = 0; i < npreds(g, p); i++)
    if (cfg_dominates(g, p, pred_at(g, p, i))) return 0;
  int moved = 0;
  std::vector<std::pair<BlockId, ValueId>> pairs;
  for (int32_t i = 0; i < npreds(g, p); i++) {
    const int32_t q = pred_at(g, p, i);
    const BlockId from = g.blocks[q];
    if (k.term_kind[from] != G_TM_JMP) continue;
    // The phi's word from this predecessor.
    const PoolList in = as<Phi>(k, phi).pairs;
    ValueId c = ValueId::none();
    for (int32_t j = 0; j + 1 < list_len(k, in); j += 2)
      if (BlockId(list_at(k, in, j)) == from) c = ValueId(list_at(k, in, j + 1));
    if (c.is_none() || k.ops[c] != G_K_CONST) continue;
    const BlockId to = as<Const>(k, c).value != 0 ? br.if_true : br.if_false;
    const int32_t tp = cfg_pos(g, to);
    if (tp < 0 || to == b || cfg_dominates(g, tp, q)) continue;
    set_terminator(k, from, Jmp{to});
    // The target's phis take from `from` what they took from b.
    for (ValueId x = first_of(k, to); !x.is_none(); x = next_of(k, x)) {
      if (k.ops[x] != G_K_PHI) continue;
      const Phi ph = as<Phi>(k, x);
      pairs.clear();
      for (int32_t j = 0; j + 1 < list_len(k, ph.pairs); j += 2) {
        const BlockId pb(list_at(k, ph.pairs, j));
        const ValueId pv(list_at(k, ph.pairs, j + 1));
        pairs.push_back({pb, pv});
        if (pb == b) pairs.push_back({from, pv});
      }
      reform(k, x, Phi{phi_list(k, pairs), ph.slot});
    }
    // And b's phi no longer takes from it.
    const Phi bp = as<Phi>(k, phi);
    pairs.clear();
    for (int32_t j = 0; j + 1 < list_len(k, bp.pairs); j += 2)
      if (BlockId(list_at(k, bp.pairs, j)) != from)
        pairs.push_back({BlockId(list_at(k, bp.pairs, j)), ValueId(list_at(k, bp.pairs, j + 1))});
    reform(k, phi, Phi{phi_list(k, pairs), bp.slot});
    moved++;
  }
  return moved;
}

}  // namespace

int thread_branches(Kir& k, FuncId fn) {
  CfgRef graph = shared_cfg(k, fn);
  const ValueId first = fn_first_value(k, fn);
  const int32_t count = k.fn_count[fn];
  auto own = [&](ValueId v) { return v.raw() >= first.raw() && v.raw() < first.raw() + count; };
  std::vector<int32_t> uses(static_cast<size_t>(count), 0);
  std::vector<BlockId> candidates;
  for (BlockId b : graph->blocks) {
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v))
      for_operands(k, v, [&](ValueId o) {
        if (own(o)) uses[static_cast<size_t>(o.raw() - first.raw())]++;
      });
    const int t = k.term_kind[b];
    if ((t == G_TM_BR || t == G_TM_RET) && own(term_value(k, b))) uses[static_cast<size_t>(term_value(k, b).raw() - first.raw())]++;
    if (t == G_TM_BR && k.ops[term_value(k, b)] == G_K_PHI) candidates.push_back(b);
  }
  // Each threading changes the graph, so the next block reads a new one.
  int threaded = 0, rounds = 0;
  for (BlockId b : candidates) {
    const int32_t p = cfg_pos(*graph, b);
    if (p < 1) continue;
    const int moved = thread_block(k, *graph, p, uses, first);
    if (moved == 0) continue;
    threaded += moved;
    graph = shared_cfg(k, fn);
    if (++rounds == kMaxRounds) break;
  }
  if (threaded == 0) return 0;
  // A block every predecessor now skips is left empty.
  for (BlockId b : candidates) {
    if (cfg_pos(*graph, b) >= 0) continue;
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) k.ops[v] = G_K_NOP;
    k.term_kind[b] = G_TM_NONE;
  }
  prune_phis(k, fn);
  return threaded;
}

}  // namespace kvc
