// Block merging: a block that ends in a jump to a block whose only
// predecessor it is, and which holds no phi, absorbs that block's
// instructions and terminator; a chain collapses into its first block.
#include "ir/opt.h"

namespace kvc {

bool block_has_phi_op(const Kir& k, BlockId block) {
  check_block(k, block);
  for (ValueId v = first_of(k, block); !v.is_none(); v = next_of(k, v))
    if (k.ops[v] == G_K_PHI) return true;
  return false;
}

void merge_blocks(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  int32_t n = cfg_size(g);
  std::vector<int32_t> preds(static_cast<size_t>(n));
  for (int32_t p = 0; p < n; p++) preds[p] = npreds(g, p);
  std::vector<uint8_t> merged(static_cast<size_t>(n), 0);
  std::vector<BlockId> succs;
  for (int32_t p = 0; p < n; p++) {
    if (merged[p]) continue;
    BlockId h = g.blocks[p];
    while (k.term_kind[h] == G_TM_JMP) {
      BlockId o = as<Jmp>(k, h).target;
      int32_t v = cfg_pos(g, o);
      if (v < 1 || v == p || merged[v] || preds[v] != 1 || block_has_phi_op(k, o)) break;
      move_insts(k, o, h);
      copy_terminator(k, o, h);
      k.term_kind[o] = G_TM_NONE;
      succs.clear();
      block_succs(k, h, succs);
      for (BlockId s : succs)
        for (ValueId x = first_of(k, s); !x.is_none(); x = next_of(k, x)) {
          if (k.ops[x] != G_K_PHI) continue;
          const int64_t l = as<Phi>(k, x).pairs.raw();
          int32_t len = list_len(k, l);
          for (int32_t i = 0; i + 1 < len; i += 2)
            if (k.pool[l + 1 + i] == o.raw()) k.pool[l + 1 + i] = h.raw();
        }
      merged[v] = 1;
    }
  }
}

}  // namespace kvc
