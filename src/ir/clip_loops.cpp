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
      int64_t op = as<Bin>(k, v).code;
      return op != G_O_SLASH && op != G_O_PERCENT && op != G_K_UDIV && op != G_K_UREM;
    }
    default:
      return false;
  }
}

bool outside_loop(const Cfg& g, const std::vector<int32_t>& block_of, ValueId first,
                  int32_t count, int32_t h, ValueId v) {
  if (v.raw() < first.raw() || v.raw() >= first.raw() + int64_t{count}) return false;
  int32_t p = block_of[static_cast<size_t>(v.raw() - first.raw())];
  if (p < 0) return false;
  return !dominates(g, h, p);
}

bool less_loop_at(const Kir& k, const Cfg& g, ValueId first, int32_t count, int32_t h,
                  LessLoop& out) {
  JumpLoop jl;
  if (!jump_loop_at(k, g, h, jl) || k.term_kind[jl.hb] != G_TM_BR) return false;
  ValueId cond = as<Br>(k, jl.hb).cond;
  if (cond.raw() < first.raw() || cond.raw() >= first.raw() + count ||
      k.ops[cond] != G_K_BIN || as<Bin>(k, cond).code != G_O_LT)
    return false;
  out = LessLoop{jl.pre, jl.latch, cond};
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
                 ValueId first, int32_t count, int32_t h, ValueId i, ValueId next) {
  if (step_of(k, next, i) == 1) return true;
  // i + s with s fixed outside the loop and never negative, under its own
  // overflow check or proven never to wrap: i never falls, and never wraps
  // past the top.
  ValueId s = added_to(k, next, i);
  if (s.is_none() || next.raw() < first.raw() || next.raw() >= first.raw() + count) return false;
  int32_t np = block_of[static_cast<size_t>(next.raw() - first.raw())];
  if (np < 0) return false;
  if ((k.flags[next] & G_BF_NOWRAP) == 0 && !checked_add_in(k, g.blocks[np], i, s))
    return false;
  if (k.ops[s] != G_K_CONST && !outside_loop(g, block_of, first, count, h, s)) return false;
  return never_negative(k, g, block_of, first, count, s, 4);
}

namespace {

// An exit block given an exit check: the block, the compare at its front
// and the check.
struct ExitCheck {
  BlockId exit;
  ValueId x, c;
};

// The exit check as a branch: the exit block keeps only `x = i < n` (its
// constants and selects become nops) and branches on it to a block of its
// own holding the check on the loop's index and length; both go on to a
// new block with the rest of the exit block. The common exit, at the
// limit, then costs one compare and branch.
void branch_exit_check(Kir& k, std::vector<BlockId>& blocks, BlockId exit, ValueId x, ValueId c) {
  const ChkIdx check = as<ChkIdx>(k, c);
  ValueId sel_i = check.index, sel_m = check.length;
  ValueId i = as<Select>(k, sel_i).if_true, m = as<Select>(k, sel_m).if_true;
  ValueId rest = next_of(k, c), last = last_of(k, exit);
  ValueId before = x;
  while (next_of(k, before) != c) before = next_of(k, before);
  for (ValueId v = next_of(k, x); v != c; v = next_of(k, v)) k.ops[v] = G_K_NOP;
  k.next[before] = -1;
  k.blk_last[exit] = before.raw();
  BlockId chk = new_block(k), cont = new_block(k);
  k.blk_first[chk] = c.raw();
  k.blk_last[chk] = c.raw();
  k.next[c] = -1;
  put(k, c, ChkIdx{i, m});
  terminate(k, chk, G_TM_JMP, cont, 0, 0);
  k.blk_first[cont] = rest.raw();
  k.blk_last[cont] = !rest.is_none() ? last.raw() : -1;
  copy_terminator(k, exit, cont);
  set_terminator(k, exit, Br{x, chk, cont});
  // The successors' phis now come from the new block.
  int t = k.term_kind[cont];
  for (int s = 0; s < 2; s++) {
    BlockId succ = BlockId::none();
    if (t == G_TM_JMP && s == 0) {
      succ = as<Jmp>(k, cont).target;
    } else if (t == G_TM_BR) {
      const Br br = as<Br>(k, cont);
      succ = s == 0 ? br.if_true : br.if_false;
    }
    if (succ.is_none()) continue;
    for (ValueId v = first_of(k, succ); !v.is_none(); v = next_of(k, v)) {
      if (k.ops[v] != G_K_PHI) continue;
      const int64_t l = as<Phi>(k, v).pairs.raw();
      for (int32_t j = 0; j + 1 < list_len(k, l); j += 2)
        if (k.pool[static_cast<size_t>(l + 1 + j)] == exit.raw())
          k.pool[static_cast<size_t>(l + 1 + j)] = static_cast<int32_t>(cont.raw());
    }
  }
  blocks.push_back(chk);
  blocks.push_back(cont);
}

}  // namespace

int clip_loops(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  ValueId first = ValueId(k.fn_first.at(fn));
  int32_t count = k.fn_count[fn];
  std::vector<int32_t> block_of = block_positions(k, g, fn);
  auto own = [&](ValueId v) { return v.raw() >= first.raw() && v.raw() < first.raw() + count; };
  bool changed = false;
  std::vector<ExitCheck> exits;
  for (int32_t h = 1; h < cfg_size(g); h++) {
    LessLoop shape;
    if (!less_loop_at(k, g, first, count, h, shape)) continue;
    int32_t lp = shape.latch, pp = shape.pre;
    ValueId cond = shape.cond;
    BlockId hb = g.blocks[h], pb = g.blocks[pp], lb = g.blocks[lp];
    const Bin test = as<Bin>(k, cond);
    ValueId i = test.lhs, n = test.rhs;
    if (!own(i) || k.ops[i] != G_K_PHI ||
        block_of[static_cast<size_t>(i.raw() - first.raw())] != h)
      continue;
    if (!outside_loop(g, block_of, first, count, h, n)) continue;
    int64_t ip = phi_pos(k, i, pb);
    int64_t il = phi_pos(k, i, lb);
    if (ip < 0 || il < 0) continue;
    if (!rising_step(k, g, block_of, first, count, h, i, ValueId(k.pool[il]))) continue;
    ValueId init = ValueId(k.pool[ip]);
    const Br head = as<Br>(k, hb);
    BlockId body = head.if_true, exit = head.if_false;
    int32_t bp = cfg_pos(g, body), ep = cfg_pos(g, exit);
    if (bp <= 0 || ep <= 0 || npreds(g, bp) != 1 || npreds(g, ep) != 1) continue;
    ValueId chk = first_of(k, body);
    while (!chk.is_none() && pure_op(k, chk)) chk = next_of(k, chk);
    if (chk.is_none() || k.ops[chk] != G_K_CHKIDX || as<ChkIdx>(k, chk).index != i) continue;
    ValueId m = as<ChkIdx>(k, chk).length;
    if (!outside_loop(g, block_of, first, count, h, m)) continue;
    // The loop stops at the smaller of limit and length, or at once when it
    // starts below zero.
    // A constant start of zero or more never stops it at once, and a length
    // that is the limit itself needs no smaller-of.
    ValueId lim = n;
    if (m != n) {
      ValueId t = inst(k, pb, G_K_BIN, G_O_LT, m, n);
      lim = inst(k, pb, G_K_SELECT, t, m, n);
    }
    if (!(is_const(k, init) && as<Const>(k, init).value >= 0)) {
      ValueId z = inst(k, pb, G_K_CONST, 0, 0, 0);
      ValueId u = inst(k, pb, G_K_BIN, G_O_LT, init, z);
      lim = inst(k, pb, G_K_SELECT, u, init, lim);
    }
    put(k, cond, Bin{test.code, i, lim});
    // The exit check: the loop check's index and length when the loop
    // stopped before its limit, else 0 against 1.
    ValueId x = inst_front(k, exit, G_K_BIN, G_O_LT, i, n);
    ValueId z0 = insert_after(k, exit, x, G_K_CONST, 0, 0, 0);
    ValueId o1 = insert_after(k, exit, z0, G_K_CONST, 1, 0, 0);
    ValueId j = insert_after(k, exit, o1, G_K_SELECT, x, i, z0);
    ValueId l = insert_after(k, exit, j, G_K_SELECT, x, m, o1);
    ValueId c = insert_after(k, exit, l, G_K_CHKIDX, j, l, 0);
    k.flags[c] = k.flags[chk];
    k.line[c] = k.line[chk];
    k.inlined[c] = k.inlined[chk];
    k.ops[chk] = G_K_NOP;
    changed = true;
    if (k.ops[first_of(k, exit)] == G_K_BIN) exits.push_back({exit, x, c});
  }
  if (!exits.empty()) {
    std::vector<BlockId> blocks(g.blocks.begin(), g.blocks.end());
    for (const ExitCheck& e : exits) branch_exit_check(k, blocks, e.exit, e.x, e.c);
    k.fn_blocks[fn] = kir_list(k, blocks).raw();
  }
  if (changed) fn_cover_new(k, fn);
  return 0;
}

}  // namespace kvc
