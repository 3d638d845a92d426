// Coverage counters: every reachable block of a function bumps its own
// one-byte counter in the program's `rt_cov` table, right after the values
// its leading phis and params define. Counters are numbered across the
// compilation in the order functions are finished and, within one, in
// graph position order.
#include <limits>

#include "ir/opt.h"
#include "ir/rtcalls.h"

namespace kvc {

void cover_function(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  for (int32_t p = 0; p < cfg_size(g); p++) {
    BlockId b = g.blocks[static_cast<size_t>(p)];
    ValueId at = ValueId::none();
    for (ValueId v = first_of(k, b);
         !v.is_none() && (k.ops[v] == G_K_PHI || k.ops[v] == G_K_PARAM); v = next_of(k, v))
      at = v;
    if (k.cov_n == std::numeric_limits<int64_t>::max())
      kir_out_of_bounds("coverage counter", k.cov_n, k.cov_n);
    int64_t counter = k.cov_n++;
    ValueId table = at = insert_after(k, b, at, G_K_RTSYM, G_RT_COV, 0, 0);
    ValueId index = at = insert_after(k, b, at, G_K_CONST, counter, 0, 0);
    ValueId cell = at = insert_after(k, b, at, G_K_BIN, G_O_PLUS, table, index);
    ValueId old = at = insert_after(k, b, at, G_K_LOAD, cell, 0, 1);
    ValueId one = at = insert_after(k, b, at, G_K_CONST, 1, 0, 0);
    ValueId sum = at = insert_after(k, b, at, G_K_BIN, G_O_PLUS, old, one);
    insert_after(k, b, at, G_K_STORE1, cell, 0, sum);
  }
  fn_cover_new(k, fn);
}

}  // namespace kvc
