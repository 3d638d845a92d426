// The control-flow graph of one KIR function: its reachable blocks numbered
// densely in reverse postorder (positions; position 0 is the entry), the
// successors and predecessors by position, the immediate dominators and the
// dominator tree with its walk numbers. A snapshot: valid until a block, a
// terminator or the function's block list changes, so every pass builds its
// own.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ir/kir.h"

namespace kvc {

struct Cfg {
  std::vector<BlockId> blocks;    // block id at each position
  int32_t base = 0;               // lowest block id of the function's list
  std::vector<int32_t> pos;       // position of block base + i, -1 when unreachable
  std::vector<int32_t> succs;     // two per position: jump or non-zero target, zero target
  std::vector<int32_t> pred_off;  // preds of k: preds[pred_off[k] .. pred_off[k+1])
  std::vector<int32_t> preds;     // ascending within each group
  std::vector<int32_t> idom;      // immediate dominator; idom[0] = 0
  std::vector<int32_t> dom_off;   // children of k: dom_kids[dom_off[k] .. dom_off[k+1])
  std::vector<int32_t> dom_kids;  // ascending within each group
  std::vector<int32_t> dom_in;    // entry and exit numbers of a walk over the
  std::vector<int32_t> dom_out;   // dominator tree; -1 when not reached
};

// Successors of a block by its terminator: 1 for `jmp`, 2 for `br`, else 0.
int succ_n(const Kir& k, BlockId block);

// The i-th successor: a `jmp`'s target whatever i is; for a `br`, i = 0
// the non-zero target, otherwise the zero target.
BlockId succ_at(const Kir& k, BlockId block, int i);

// Appends the block's successors (both targets of a `br`, also when equal).
void block_succs(const Kir& k, BlockId block, std::vector<BlockId>& out);

// The graph of the function's blocks reachable from its entry.
Cfg build_cfg(const Kir& k, FuncId fn);

// The same graph, shared: while the function's block list and terminators
// stay as they were, every request gets the one graph built for them, which
// no holder changes and each keeps alive; a request after a change gets a
// new one (earlier holders keep the graph they had).
using CfgRef = std::shared_ptr<const Cfg>;
CfgRef shared_cfg(const Kir& k, FuncId fn);

inline int32_t cfg_size(const Cfg& g) { return static_cast<int32_t>(g.blocks.size()); }

// For each instruction of fn (indexed from its first), the position in g of
// the block that holds it; -1 for an instruction no reachable block holds.
std::vector<int32_t> block_positions(const Kir& k, const Cfg& g, FuncId fn);
inline int32_t npreds(const Cfg& g, int32_t p) { return g.pred_off[p + 1] - g.pred_off[p]; }
inline int32_t pred_at(const Cfg& g, int32_t p, int32_t i) { return g.preds[g.pred_off[p] + i]; }

// The position of a block id, -1 when it has none.
inline int32_t cfg_pos(const Cfg& g, BlockId block) {
  int64_t i = block.raw() - g.base;
  if (i < 0 || i >= static_cast<int64_t>(g.pos.size())) return -1;
  return g.pos[i];
}

// Fills idom, dom_off, dom_kids, dom_in and dom_out (build_cfg calls it).
void compute_dominators(Cfg& g);

// Whether position a dominates position b (every position dominates
// itself): constant time, by the dominator tree's walk numbers.
inline bool cfg_dominates(const Cfg& g, int32_t a, int32_t b) {
  return g.dom_in[a] <= g.dom_in[b] && g.dom_out[b] <= g.dom_out[a];
}

// Appends the dominance frontier of every position: n + 1 offsets and the
// items (positions, ascending within each frontier).
void dominance_frontiers(const Cfg& g, std::vector<int32_t>& offsets,
                         std::vector<int32_t>& items);

}  // namespace kvc
