// Loop clipping: a loop that counts i up while i < n (by one, or by a step
// fixed outside it that is never negative, under an overflow check) and
// whose body begins by checking i against a length m fixed outside the
// loop runs to the smaller of n and m instead; the check in the body can
// then never fail and goes, and one check on the exit, at the same source
// position, fails exactly when the check in the loop would have.
#include "ir/opt.h"

namespace kvc {

bool pure_op(const Kir& k, ValueId v) {
  check_value(k, v);
  switch (k.ops[v]) {
    case G_K_CONST: case G_K_NEG: case G_K_NOT: case G_K_EXT: case G_K_SETNZ:
    case G_K_ELEMADDR: case G_K_SELECT: case G_K_NOP:
      return true;
    case G_K_BIN: {
      int64_t op = k.opa[v];
      return op != G_O_SLASH && op != G_O_PERCENT && op != G_K_UDIV && op != G_K_UREM;
    }
    default:
      return false;
  }
}

bool outside_loop(const Cfg& g, const std::vector<int32_t>& block_of, ValueId first_v,
                  int32_t count, int32_t h, ValueId v_id) {
  int32_t first = first_v.raw(), v = v_id.raw();
  if (v < first || v >= first + int64_t{count}) return false;
  int32_t p = block_of[static_cast<size_t>(v - first)];
  if (p < 0) return false;
  return !dominates(g, h, p);
}

bool less_loop_at(const Kir& k, const Cfg& g, ValueId first_v, int32_t count, int32_t h,
                  LessLoop& out) {
  int32_t first = first_v.raw();
  JumpLoop jl;
  if (!jump_loop_at(k, g, h, jl) || k.term_kind[jl.hb] != G_TM_BR) return false;
  int32_t cond = k.term_a[jl.hb];
  if (cond < first || cond >= first + count || k.ops[cond] != G_K_BIN || k.opa[cond] != G_O_LT)
    return false;
  out = LessLoop{jl.pre, jl.latch, ValueId(cond)};
  return true;
}

bool jump_loop_at(const Kir& k, const Cfg& g, int32_t h, JumpLoop& out) {
  if (npreds(g, h) != 2) return false;
  int32_t a = pred_at(g, h, 0), b = pred_at(g, h, 1);
  int32_t lp = dominates(g, h, a) ? a : b, pp = lp == a ? b : a;
  if (!dominates(g, h, lp) || dominates(g, h, pp)) return false;
  JumpLoop jl{h, pp, lp, g.blocks[h], g.blocks[pp], g.blocks[lp]};
  if (k.term_kind[jl.pb] != G_TM_JMP || k.term_kind[jl.lb] != G_TM_JMP) return false;
  out = jl;
  return true;
}

bool rising_step(const Kir& k, const Cfg& g, const std::vector<int32_t>& block_of,
                 ValueId first_v, int32_t count, int32_t h, ValueId i_v, ValueId next_v) {
  int32_t first = first_v.raw(), next = next_v.raw();
  if (step_of(k, next_v, i_v) == 1) return true;
  // i + s with s fixed outside the loop and never negative, under its own
  // overflow check or proven never to wrap: i never falls, and never wraps
  // past the top.
  ValueId s = added_to(k, next_v, i_v);
  if (s.raw() < 0 || next < first || next >= first + count) return false;
  int32_t np = block_of[static_cast<size_t>(next - first)];
  if (np < 0) return false;
  if ((k.flags[next] & G_BF_NOWRAP) == 0 && !checked_add_in(k, BlockId(g.blocks[np]), i_v, s))
    return false;
  if (k.ops[s] != G_K_CONST && !outside_loop(g, block_of, first_v, count, h, s)) return false;
  return never_negative(k, g, block_of, first_v, count, s, 4);
}

namespace {

// The exit check as a branch: the exit block keeps only `x = i < n` (its
// constants and selects become nops) and branches on it to a block of its
// own holding the check on the loop's index and length; both go on to a
// new block with the rest of the exit block. The common exit, at the
// limit, then costs one compare and branch.
void branch_exit_check(Kir& k, std::vector<int32_t>& blocks, int32_t exit, int32_t x, int32_t c) {
  int32_t sel_i = k.opa[c], sel_m = k.opb[c];
  int32_t i = static_cast<int32_t>(k.opb[sel_i]), m = static_cast<int32_t>(k.opb[sel_m]);
  int32_t rest = k.next[c], last = k.blk_last[exit];
  int32_t before = x;
  while (k.next[before] != c) before = k.next[before];
  for (int32_t v = k.next[x]; v != c; v = k.next[v]) k.ops[v] = G_K_NOP;
  k.next[before] = -1;
  k.blk_last[exit] = before;
  int32_t chk = new_block(k).raw(), cont = new_block(k).raw();
  k.blk_first[chk] = c;
  k.blk_last[chk] = c;
  k.next[c] = -1;
  k.opa[c] = i;
  k.opb[c] = m;
  terminate(k, chk, G_TM_JMP, cont, 0, 0);
  k.blk_first[cont] = rest;
  k.blk_last[cont] = rest >= 0 ? last : -1;
  k.term_kind[cont] = k.term_kind[exit];
  k.term_a[cont] = k.term_a[exit];
  k.term_b[cont] = k.term_b[exit];
  k.term_c[cont] = k.term_c[exit];
  k.term_kind[exit] = G_TM_BR;
  k.term_a[exit] = x;
  k.term_b[exit] = chk;
  k.term_c[exit] = cont;
  // The successors' phis now come from the new block.
  int t = k.term_kind[cont];
  for (int s = 0; s < 2; s++) {
    int32_t succ = t == G_TM_JMP && s == 0 ? k.term_a[cont] : t == G_TM_BR ? (s == 0 ? k.term_b[cont] : k.term_c[cont]) : -1;
    if (succ < 0) continue;
    for (int32_t v = k.blk_first[succ]; v >= 0; v = k.next[v]) {
      if (k.ops[v] != G_K_PHI) continue;
      int64_t l = k.opa[v];
      for (int32_t j = 0; j + 1 < list_len(k, l); j += 2)
        if (k.pool[static_cast<size_t>(l + 1 + j)] == exit) k.pool[static_cast<size_t>(l + 1 + j)] = cont;
    }
  }
  blocks.push_back(chk);
  blocks.push_back(cont);
}

}  // namespace

int clip_loops(Kir& k, FuncId fn) {
  Cfg g = build_cfg(k, fn);
  int32_t first = k.fn_first.at(fn);
  int32_t count = k.fn_count[fn];
  std::vector<int32_t> block_of = block_positions(k, g, fn);
  auto own = [&](int64_t v) { return v >= first && v < first + int64_t{count}; };
  bool changed = false;
  std::vector<int32_t> exits;  // exit block, its compare and its check, by threes
  for (int32_t h = 1; h < cfg_size(g); h++) {
    LessLoop shape;
    if (!less_loop_at(k, g, ValueId(first), count, h, shape)) continue;
    int32_t lp = shape.latch, pp = shape.pre, cond = shape.cond.raw();
    int32_t hb = g.blocks[h], pb = g.blocks[pp], lb = g.blocks[lp];
    int64_t i = k.opb[cond], n = k.opc[cond];
    if (!own(i) || k.ops[i] != G_K_PHI || block_of[static_cast<size_t>(i - first)] != h) continue;
    if (!outside_loop(g, block_of, ValueId(first), count, h, ValueId(n))) continue;
    int64_t ip = phi_pos(k, static_cast<int32_t>(i), pb);
    int64_t il = phi_pos(k, static_cast<int32_t>(i), lb);
    if (ip < 0 || il < 0) continue;
    if (!rising_step(k, g, block_of, ValueId(first), count, h, ValueId(i), ValueId(k.pool[il])))
      continue;
    int32_t init = k.pool[ip];
    int32_t body = k.term_b[hb], exit = k.term_c[hb];
    int32_t bp = cfg_pos(g, BlockId(body)), ep = cfg_pos(g, BlockId(exit));
    if (bp <= 0 || ep <= 0 || npreds(g, bp) != 1 || npreds(g, ep) != 1) continue;
    int32_t chk = k.blk_first[body];
    while (chk >= 0 && pure_op(k, ValueId(chk))) chk = k.next[chk];
    if (chk < 0 || k.ops[chk] != G_K_CHKIDX || k.opa[chk] != i) continue;
    int64_t m = k.opb[chk];
    if (!outside_loop(g, block_of, ValueId(first), count, h, ValueId(m))) continue;
    // The loop stops at the smaller of limit and length, or at once when it
    // starts below zero.
    int32_t t = inst(k, pb, G_K_BIN, G_O_LT, m, n);
    int32_t s = inst(k, pb, G_K_SELECT, t, m, n);
    int32_t z = inst(k, pb, G_K_CONST, 0, 0, 0);
    int32_t u = inst(k, pb, G_K_BIN, G_O_LT, init, z);
    int32_t lim = inst(k, pb, G_K_SELECT, u, init, s);
    k.opc[cond] = lim;
    // The exit check: the loop check's index and length when the loop
    // stopped before its limit, else 0 against 1.
    int32_t x = inst_front(k, exit, G_K_BIN, G_O_LT, i, n);
    int32_t z0 = insert_after(k, exit, x, G_K_CONST, 0, 0, 0);
    int32_t o1 = insert_after(k, exit, z0, G_K_CONST, 1, 0, 0);
    int32_t j = insert_after(k, exit, o1, G_K_SELECT, x, i, z0);
    int32_t l = insert_after(k, exit, j, G_K_SELECT, x, m, o1);
    int32_t c = insert_after(k, exit, l, G_K_CHKIDX, j, l, k.opc[chk]);
    k.flags[c] = k.flags[chk];
    k.line[c] = k.line[chk];
    k.inlined[c] = k.inlined[chk];
    k.ops[chk] = G_K_NOP;
    changed = true;
    if (k.ops[k.blk_first[exit]] == G_K_BIN) exits.insert(exits.end(), {exit, x, c});
  }
  if (!exits.empty()) {
    std::vector<int32_t> blocks(g.blocks.begin(), g.blocks.end());
    for (size_t e = 0; e < exits.size(); e += 3)
      branch_exit_check(k, blocks, exits[e], exits[e + 1], exits[e + 2]);
    k.fn_blocks[fn] = kir_list(k, blocks);
  }
  if (changed) fn_cover_new(k, fn);
  return 0;
}

}  // namespace kvc
