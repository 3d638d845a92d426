// Range fusion: a sign test of x followed by a test of x against a
// constant bound, whose failing sides arrive at the same place, becomes one
// unsigned comparison of x with the bound.
#include "ir/opt.h"

namespace kvc {

namespace {

// Bounds the walk through empty blocks, so a cycle of them cannot hold it forever.
constexpr int kMaxJumps = 8;

}  // namespace

// Takes any binary operation with a constant on the right and a non-constant on the left; the
// caller still has to check that its operator is a comparison. kval and x are set only on true.
bool cmp_const(const Kir& k, ValueId v, int64_t& kval, ValueId& x) {
  check_value(k, v);
  if (k.ops[v] != G_K_BIN) return false;
  const Bin cmp = as<Bin>(k, v);
  ValueId r = cmp.rhs, l = cmp.lhs;
  check_value(k, r);
  check_value(k, l);
  if (k.ops[r] != G_K_CONST || k.ops[l] == G_K_CONST) return false;
  kval = as<Const>(k, r).value;
  x = l;
  return true;
}

bool block_empty(const Kir& k, BlockId b) {
  for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v))
    if (k.ops[v] != G_K_NOP) return false;
  return true;
}

// Follows jumps through blocks holding nothing but no-ops. last is the final block passed through,
// the predecessor by which the result is entered, or none if no jump was followed.
BlockId arrival(const Kir& k, BlockId b, BlockId& last) {
  last = BlockId::none();
  for (int i = 0; i < kMaxJumps && k.term_kind[b] == G_TM_JMP && block_empty(k, b); i++) {
    last = b;
    b = as<Jmp>(k, b).target;
  }
  return b;
}

bool same_arrival(const Kir& k, BlockId a, BlockId b) {
  if (a == b) return true;
  BlockId pa, pb;
  BlockId ra = arrival(k, a, pa), rb = arrival(k, b, pb);
  // Comparing phi inputs needs a known predecessor on both paths, so a side that reaches the place
  // without passing an empty block is refused.
  if (ra != rb || pa.is_none() || pb.is_none()) return false;
  for (ValueId v = first_of(k, ra); !v.is_none(); v = next_of(k, v)) {
    if (k.ops[v] != G_K_PHI) continue;
    int64_t ia = phi_pos(k, v, pa), ib = phi_pos(k, v, pb);
    if (ia < 0 || ib < 0 || k.pool[ia] != k.pool[ib]) return false;
  }
  return true;
}

// The block will be bypassed, so it may hold only the comparison, no-ops and constants, which can
// move elsewhere.
bool only_compare(const Kir& k, BlockId b, ValueId v) {
  for (ValueId w = first_of(k, b); !w.is_none(); w = next_of(k, w))
    if (k.ops[w] != G_K_NOP && k.ops[w] != G_K_CONST && w != v) return false;
  return true;
}

bool fuse_ranges(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  bool changed = false;
  for (int32_t p = 0; p < cfg_size(g); p++) {
    BlockId gb = g.blocks[static_cast<size_t>(p)];
    if (k.term_kind[gb] != G_TM_BR) continue;
    int64_t k1;
    ValueId x;
    const Br first_br = as<Br>(k, gb);
    ValueId c = first_br.cond;
    if (!cmp_const(k, c, k1, x)) continue;
    int64_t op = as<Bin>(k, c).code;
    bool neg_when_true = (op == G_O_LT && k1 == 0) || (op == G_O_LE && k1 == -1);
    bool nonneg_when_true = (op == G_O_GE && k1 == 0) || (op == G_O_GT && k1 == -1);
    if (!neg_when_true && !nonneg_when_true) continue;
    // t is the side where x is not negative. It must have no other way in, since the fused test
    // replaces both tests only for paths through gb.
    BlockId t = neg_when_true ? first_br.if_false : first_br.if_true;
    int32_t tp = cfg_pos(g, t);
    if (tp < 0 || npreds(g, tp) != 1 || k.term_kind[t] != G_TM_BR) continue;
    const Br second_br = as<Br>(k, t);
    ValueId c2 = second_br.cond;
    int64_t k2;
    ValueId x2;
    if (!cmp_const(k, c2, k2, x2) || x2 != x) continue;
    if (!only_compare(k, t, c2)) continue;
    int64_t op2 = as<Bin>(k, c2).code, fused = 0;
    if (neg_when_true) {
      // Seen as unsigned, a negative x is at least 2^63, above any k2 that is not negative. So x <
      // 0 followed by x > 9 becomes x > 9 unsigned: -1 fails and 5 stays in range.
      if (op2 == G_O_GT) fused = G_K_UGT;
      if (op2 == G_O_GE) fused = G_K_UGE;
    } else {
      if (op2 == G_O_LT) fused = G_K_ULT;
      if (op2 == G_O_LE) fused = G_K_ULE;
    }
    // A negative bound would turn into a huge unsigned one: x > -1 holds for every x in t, yet no
    // unsigned x exceeds 2^64 - 1.
    if (fused == 0 || k2 < 0) continue;
    bool ok = neg_when_true ? same_arrival(k, first_br.if_true, second_br.if_true)
                            : same_arrival(k, first_br.if_false, second_br.if_false);
    if (!ok) continue;
    // The in-range side of t becomes a successor of g: a phi there that
    // takes a value from t would lose it, so such a pair is left alone.
    BlockId moved = neg_when_true ? second_br.if_false : second_br.if_true;
    bool phi_from_t = false;
    for (ValueId v = first_of(k, moved); !v.is_none(); v = next_of(k, v))
      if (k.ops[v] == G_K_PHI && phi_pos(k, v, t) >= 0) phi_from_t = true;
    if (phi_from_t) continue;
    for (ValueId v = first_of(k, t); !v.is_none();) {
      // Read before the move, which relinks v into gb's list. The constants move because blocks
      // past t may still use them once t is bypassed.
      ValueId nx = next_of(k, v);
      if (k.ops[v] == G_K_CONST) {
        unlink_inst(k, t, v);
        if (k.blk_last[gb] < 0) {
          k.blk_first[gb] = k.blk_last[gb] = v.raw();
        } else {
          link_after(k, gb, last_of(k, gb), v);
        }
      }
      v = nx;
    }
    // The bound is made afresh after everything in gb, so the comparison has it in its own block
    // wherever the old constant was.
    ValueId kc = insert_after(k, gb, last_of(k, gb), G_K_CONST, k2, 0, 0);
    ValueId cmp = insert_after(k, gb, kc, G_K_BIN, fused, x, kc);
    Br br = as<Br>(k, gb);
    br.cond = cmp;
    // The failing side keeps gb's existing edge; only the side that led to t now goes straight to
    // the in-range target.
    if (neg_when_true)
      br.if_false = second_br.if_false;
    else
      br.if_true = second_br.if_true;
    put(k, gb, br);
    changed = true;
  }
  if (changed) {
    fn_cover_new(k, fn);
    // With gb's edge to t gone, t has lost its only predecessor, and phis further on may still
    // name the path through it.
    prune_phis(k, fn);
  }
  return changed;
}

}  // namespace kvc
