// Strength reduction: in a loop with an induction phi i stepping by a
// constant, the element addresses elemaddr(base, i, size) with an invariant
// base and a size other than 1 and 8 become one pointer per (base, size)
// that starts at the element of i's first value and steps by step * size.
// When then nothing but the exit test i < length and the step use i, the
// test compares the pointer with the address of the element at the length,
// and i dies. Also the recognition of a constant step, which other passes
// share.
#include "ir/opt.h"

namespace kvc {

namespace {

constexpr int64_t kMaxStep = 1000000;

// Position in the graph of the block that defines v, or -1 for a value outside the table, which
// the callers refuse as not known to be invariant.
int32_t block_pos(const std::vector<int32_t>& block_of, ValueId first, ValueId v) {
  int64_t i = v.raw() - first.raw();
  if (i < 0 || i >= static_cast<int64_t>(block_of.size())) return -1;
  return block_of[static_cast<size_t>(i)];
}

}  // namespace

// The signed step when v is base + c or base - c, with base on the left. 0 means no usable step:
// another shape, a constant of 0, or a step beyond kMaxStep either way.
int64_t step_of(const Kir& k, ValueId v, ValueId base) {
  check_value(k, v);
  if (k.ops[v] != G_K_BIN) return 0;
  const Bin step = as<Bin>(k, v);
  if (step.lhs != base) return 0;
  ValueId c = step.rhs;
  check_value(k, c);
  if (k.ops[c] != G_K_CONST) return 0;
  int64_t kv = as<Const>(k, c).value, s;
  // The negation is done unsigned because the smallest int64 has no positive counterpart; it comes
  // out unchanged and the range test turns it into 0.
  if (step.code == G_O_PLUS)
    s = kv;
  else if (step.code == G_O_MINUS)
    s = static_cast<int64_t>(0 - static_cast<uint64_t>(kv));
  else
    return 0;
  return s > kMaxStep || s < -kMaxStep ? 0 : s;
}

// All the conditions are checked before the first new instruction, so a refusal leaves the code as
// it was. The step must be positive, since the pointer has to climb towards the end address.
void replace_test(Kir& k, const Cfg& g, const std::vector<int32_t>& block_of, ValueId first,
                  FuncId fn, ValueId i, int64_t step, const JumpLoop& lp, ValueId base,
                  int64_t size, ValueId ptr) {
  if (step < 1 || k.term_kind[lp.hb] != G_TM_BR) return;
  ValueId cond = as<Br>(k, lp.hb).cond;
  check_value(k, cond);
  if (k.ops[cond] != G_K_BIN) return;
  const Bin test = as<Bin>(k, cond);
  if (test.code != G_O_LT || test.lhs != i) return;
  ValueId limit = test.rhs;
  check_value(k, limit);
  if (k.ops[limit] != G_K_HLOAD || as<HLoad>(k, limit).offset != 0) return;
  int64_t wpos = phi_pos(k, i, lp.lb);
  if (wpos < 0) return;
  ValueId w = ValueId(k.pool[wpos]);
  PoolList list = fn_block_list(k, fn);
  for (int32_t bi = 0; bi < list_len(k, list); bi++) {
    BlockId b = BlockId(list_at(k, list, bi));
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      // Addresses already replaced are NOPs that may still name i, so they must not count as
      // readers. An address left in place, such as one of size 8, does count and keeps the integer
      // test.
      if (k.ops[v] == G_K_NOP || v == cond || v == w || v == i) continue;
      int cnt = op_count(k, v);
      for (int n = 0; n < cnt; n++) {
        ValueId o = op_nth(k, v, n);
        if (o == i || o == w) return;
      }
    }
    if (b != lp.hb && (k.term_kind[b] == G_TM_BR || k.term_kind[b] == G_TM_RET)) {
      ValueId tv = term_value(k, b);
      if (tv == i || tv == w) return;
    }
  }
  // The end address is computed in lp.pb, ahead of the loop, so the limit must be defined outside
  // the blocks the header dominates.
  int32_t lpos = block_pos(block_of, first, limit);
  if (lpos < 0 || lpos == lp.h || dominates(g, lp.h, lpos)) return;
  // With base 1000, size 24 and length 5 the end is 1120. A pointer starting at 1000 passes the
  // test up to 1096 and fails at 1120, after the same five rounds as i < 5.
  ValueId end = inst(k, lp.pb, G_K_ELEMADDR, base, limit, size);
  ValueId t = inst(k, lp.hb, G_K_BIN, G_K_ULT, ptr, end);
  Br br = as<Br>(k, lp.hb);
  br.cond = t;
  put(k, lp.hb, br);
}

bool reduce_uses(Kir& k, const Cfg& g, const std::vector<int32_t>& block_of, ReplacementMap& m,
                 ValueId first, int32_t count, FuncId fn, ValueId i, ValueId init,
                 int64_t step, const JumpLoop& lp) {
  int32_t h = lp.h;
  BlockId hb = lp.hb, pb = lp.pb, lb = lp.lb;
  std::vector<ValueId> bases, ptrs;
  std::vector<int64_t> sizes;
  bool any = false;
  // Dominated blocks past the loop's exit count too: the header's pointer phi is available there
  // and still matches i.
  for (int32_t j = 0; j < cfg_size(g); j++) {
    if (!dominates(g, h, j)) continue;
    for (ValueId e = first_of(k, g.blocks[j]); !e.is_none(); e = next_of(k, e)) {
      if (k.ops[e] != G_K_ELEMADDR) continue;
      const ElemAddr at = as<ElemAddr>(k, e);
      if (at.index != i || at.size == 1 || at.size == 8 || e.raw() >= first.raw() + count)
        continue;
      ValueId base = at.base;
      int32_t bp = block_pos(block_of, first, base);
      if (bp < 0 || bp == h || dominates(g, h, bp)) continue;
      int64_t size = at.size;
      ValueId p = ValueId::none();
      for (size_t t = 0; t < bases.size() && p.is_none(); t++)
        if (bases[t] == base && sizes[t] == size) p = ptrs[t];
      if (p.is_none()) {
        ValueId p0 = inst(k, pb, G_K_ELEMADDR, base, init, size);
        ValueId d = inst(k, lb, G_K_CONST, step * size, 0, 0);
        // The phi and its increment need each other, so the latch's entry starts as none and is
        // filled in once the addition exists. Index 4 is the value of the second pair, so the
        // order of the pairs matters.
        PoolList list = phi_list(k, {{pb, p0}, {lb, ValueId::none()}});
        p = inst_front(k, hb, G_K_PHI, list, -1, 0);
        ValueId n = insert_after(k, lb, d, G_K_BIN, G_O_PLUS, p, d);
        k.pool[static_cast<size_t>(list.raw()) + 4] = static_cast<int32_t>(n.raw());
        bases.push_back(base);
        sizes.push_back(size);
        ptrs.push_back(p);
      }
      // The map must cover the new phi before it can be a target. Readers of e keep naming it
      // until apply_replacements runs.
      rep_extend(m, k);
      rep_set(m, e, p);
      k.ops[e] = G_K_NOP;
      any = true;
    }
  }
  // Runs after every address of i has been handled, as leftover readers would block it. One
  // pointer is enough for the test, so the first is used.
  if (!bases.empty())
    replace_test(k, g, block_of, first, fn, i, step, lp, bases[0], sizes[0], ptrs[0]);
  return any;
}

int reduce_strength(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  ValueId first = ValueId(k.fn_first.at(fn));
  int32_t count = k.fn_count[fn];
  std::vector<int32_t> block_of = block_positions(k, g, fn);
  ReplacementMap m = rep_make(first, count);
  bool changed = false;
  for (int32_t h = 1; h < cfg_size(g); h++) {
    JumpLoop lp;
    if (!jump_loop_at(k, g, h, lp)) continue;
    for (ValueId i = first_of(k, lp.hb); !i.is_none(); i = next_of(k, i)) {
      // Only phis numbered within the function's values at entry are taken as inductions.
      if (k.ops[i] != G_K_PHI || i.raw() >= first.raw() + count) continue;
      int64_t ip = phi_pos(k, i, lp.pb), il = phi_pos(k, i, lp.lb);
      if (ip < 0 || il < 0) continue;
      int64_t step = step_of(k, ValueId(k.pool[il]), i);
      if (step == 0) continue;
      if (reduce_uses(k, g, block_of, m, first, count, fn, i, ValueId(k.pool[ip]), step, lp))
        changed = true;
    }
  }
  if (changed) apply_replacements(k, g, m, fn);
  return 0;
}

// The order matters: the map is extended over the new values before operands are looked up in it,
// and dead code is dropped last, because an old phi and its step lose their readers only through
// the rewriting. reduce_products relies on this too.
void apply_replacements(Kir& k, const Cfg& g, ReplacementMap& m, FuncId fn) {
  fn_cover_new(k, fn);
  rep_extend(m, k);
  for (int32_t p = 0; p < cfg_size(g); p++) {
    BlockId b = g.blocks[p];
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) rewrite_operands(k, m, v);
    rewrite_terminator(k, m, b);
  }
  fn_cover_new(k, fn);
  dead_code(k, fn);
}

}  // namespace kvc
