// Critical-edge splitting: every edge from a two-way branch into a block
// with several predecessors gets a block of its own that only jumps on, so
// the copies of a phi's inputs can always go at the end of a predecessor.
// The function's block list becomes its reachable blocks in graph order,
// then the new blocks.
#include "ir/opt.h"

namespace kvc {

void split_critical_edges(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  std::vector<BlockId> list(g.blocks.begin(), g.blocks.end());
  for (int32_t i = 0; i < cfg_size(g); i++) {
    BlockId b = g.blocks[i];
    if (k.term_kind[b] != G_TM_BR) continue;
    for (int j = 0; j < 2; j++) {
      int32_t s = g.succs[2 * i + j];
      if (s < 0 || npreds(g, s) < 2) continue;
      BlockId nb = new_block(k);
      terminate(k, nb, G_TM_JMP, g.blocks[s], 0, 0);
      Br br = as<Br>(k, b);
      (j == 0 ? br.if_true : br.if_false) = nb;
      put(k, b, br);
      list.push_back(nb);
    }
  }
  k.fn_blocks[fn] = kir_list(k, list).raw();
}

}  // namespace kvc
