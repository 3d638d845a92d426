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

int32_t block_pos(const std::vector<int32_t>& block_of, int32_t first, int64_t v) {
  int64_t i = v - first;
  if (i < 0 || i >= static_cast<int64_t>(block_of.size())) return -1;
  return block_of[static_cast<size_t>(i)];
}

}  // namespace

int64_t step_of(const Kir& k, ValueId v, ValueId base) {
  check_value(k, v);
  if (k.ops[v] != G_K_BIN || k.opb[v] != base.raw()) return 0;
  int64_t c = k.opc[v];
  check_value(k, c);
  if (k.ops[c] != G_K_CONST) return 0;
  int64_t kv = k.opa[c], s;
  if (k.opa[v] == G_O_PLUS)
    s = kv;
  else if (k.opa[v] == G_O_MINUS)
    s = static_cast<int64_t>(0 - static_cast<uint64_t>(kv));
  else
    return 0;
  return s > kMaxStep || s < -kMaxStep ? 0 : s;
}

void replace_test(Kir& k, const Cfg& g, const std::vector<int32_t>& block_of, int32_t first,
                  FuncId fn, int32_t i, int64_t step, const JumpLoop& lp, int32_t base,
                  int64_t size, int32_t ptr) {
  if (step < 1 || k.term_kind[lp.hb] != G_TM_BR) return;
  int32_t cond = k.term_a[lp.hb];
  check_value(k, cond);
  if (k.ops[cond] != G_K_BIN || k.opa[cond] != G_O_LT || k.opb[cond] != i) return;
  int64_t limit = k.opc[cond];
  check_value(k, limit);
  if (k.ops[limit] != G_K_HLOAD || k.opb[limit] != 0) return;
  int64_t wpos = phi_pos(k, i, lp.lb);
  if (wpos < 0) return;
  int32_t w = k.pool[wpos];
  int64_t list = k.fn_blocks[fn];
  for (int32_t bi = 0; bi < list_len(k, list); bi++) {
    int32_t b = list_at(k, list, bi);
    for (int32_t v = k.blk_first[b]; v >= 0; v = k.next[v]) {
      if (k.ops[v] == G_K_NOP || v == cond || v == w || v == i) continue;
      int cnt = op_count(k, v);
      for (int n = 0; n < cnt; n++) {
        int32_t o = op_nth(k, v, n);
        if (o == i || o == w) return;
      }
    }
    if (b != lp.hb && (k.term_kind[b] == G_TM_BR || k.term_kind[b] == G_TM_RET) &&
        (k.term_a[b] == i || k.term_a[b] == w))
      return;
  }
  int32_t lpos = block_pos(block_of, first, limit);
  if (lpos < 0 || lpos == lp.h || dominates(g, lp.h, lpos)) return;
  int32_t end = inst(k, lp.pb, G_K_ELEMADDR, base, limit, size);
  int32_t t = inst(k, lp.hb, G_K_BIN, G_K_ULT, ptr, end);
  k.term_a[lp.hb] = t;
}

bool reduce_uses(Kir& k, const Cfg& g, const std::vector<int32_t>& block_of, ReplacementMap& m,
                 ValueId first_v, int32_t count, FuncId fn, ValueId i_v, ValueId init_v,
                 int64_t step, const JumpLoop& lp) {
  int32_t first = first_v.raw(), i = i_v.raw(), init = init_v.raw();
  int32_t h = lp.h, hb = lp.hb, pb = lp.pb, lb = lp.lb;
  std::vector<int32_t> bases, ptrs;
  std::vector<int64_t> sizes;
  bool any = false;
  for (int32_t j = 0; j < cfg_size(g); j++) {
    if (!dominates(g, h, j)) continue;
    for (int32_t e = k.blk_first[g.blocks[j]]; e >= 0; e = k.next[e]) {
      if (k.ops[e] != G_K_ELEMADDR || k.opb[e] != i || k.opc[e] == 1 || k.opc[e] == 8 ||
          e >= first + count)
        continue;
      auto base = static_cast<int32_t>(k.opa[e]);
      int32_t bp = block_pos(block_of, first, base);
      if (bp < 0 || bp == h || dominates(g, h, bp)) continue;
      int64_t size = k.opc[e];
      int32_t p = -1;
      for (size_t t = 0; t < bases.size() && p < 0; t++)
        if (bases[t] == base && sizes[t] == size) p = ptrs[t];
      if (p < 0) {
        int32_t p0 = inst(k, pb, G_K_ELEMADDR, base, init, size);
        int32_t d = inst(k, lb, G_K_CONST, step * size, 0, 0);
        int32_t list = kir_list(k, {pb, p0, lb, -1});
        p = inst_front(k, hb, G_K_PHI, list, -1, 0);
        int32_t n = insert_after(k, lb, d, G_K_BIN, G_O_PLUS, p, d);
        k.pool[static_cast<size_t>(list) + 4] = n;
        bases.push_back(base);
        sizes.push_back(size);
        ptrs.push_back(p);
      }
      rep_extend(m, k);
      rep_set(m, e, p);
      k.ops[e] = G_K_NOP;
      any = true;
    }
  }
  if (!bases.empty())
    replace_test(k, g, block_of, first, fn, i, step, lp, bases[0], sizes[0],
                 ptrs[0]);
  return any;
}

int reduce_strength(Kir& k, FuncId fn) {
  Cfg g = build_cfg(k, fn);
  int32_t first = k.fn_first.at(fn);
  int32_t count = k.fn_count[fn];
  std::vector<int32_t> block_of = block_positions(k, g, fn);
  ReplacementMap m = rep_make(first, count);
  bool changed = false;
  for (int32_t h = 1; h < cfg_size(g); h++) {
    JumpLoop lp;
    if (!jump_loop_at(k, g, h, lp)) continue;
    int32_t hb = lp.hb, pb = lp.pb, lb = lp.lb;
    for (int32_t i = k.blk_first[hb]; i >= 0; i = k.next[i]) {
      if (k.ops[i] != G_K_PHI || i >= first + count) continue;
      int64_t ip = phi_pos(k, i, pb), il = phi_pos(k, i, lb);
      if (ip < 0 || il < 0) continue;
      int64_t step = step_of(k, ValueId(k.pool[il]), ValueId(i));
      if (step == 0) continue;
      if (reduce_uses(k, g, block_of, m, ValueId(first), count, fn, ValueId(i),
                      ValueId(k.pool[ip]), step, lp))
        changed = true;
    }
  }
  if (changed) apply_replacements(k, g, m, fn);
  return 0;
}

void apply_replacements(Kir& k, const Cfg& g, ReplacementMap& m, FuncId fn) {
  fn_cover_new(k, fn);
  rep_extend(m, k);
  for (int32_t p = 0; p < cfg_size(g); p++) {
    int32_t b = g.blocks[p];
    for (int32_t v = k.blk_first[b]; v >= 0; v = k.next[v]) rewrite_operands(k, m, v);
    rewrite_terminator(k, m, b);
  }
  fn_cover_new(k, fn);
  dead_code(k, fn);
}

}  // namespace kvc
