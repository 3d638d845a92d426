// Range fusion: a sign test of x followed by a test of x against a
// constant bound, whose failing sides arrive at the same place, becomes one
// unsigned comparison of x with the bound.
#include "ir/opt.h"

namespace kvc {

namespace {

constexpr int kMaxJumps = 8;

}  // namespace

bool cmp_const(const Kir& k, ValueId v, int64_t& kval, ValueId& x) {
  check_value(k, v);
  if (k.ops[v] != G_K_BIN) return false;
  int64_t r = k.opc[v], l = k.opb[v];
  check_value(k, r);
  check_value(k, l);
  if (k.ops[r] != G_K_CONST || k.ops[l] == G_K_CONST) return false;
  kval = k.opa[r];
  x = ValueId(l);
  return true;
}

bool block_empty(const Kir& k, BlockId b) {
  for (int32_t v = k.blk_first[b]; v >= 0; v = k.next[v])
    if (k.ops[v] != G_K_NOP) return false;
  return true;
}

BlockId arrival(const Kir& k, BlockId b, BlockId& last) {
  last = BlockId::none();
  for (int i = 0; i < kMaxJumps && k.term_kind[b] == G_TM_JMP && block_empty(k, b); i++) {
    last = b;
    b = BlockId(k.term_a[b]);
  }
  return b;
}

bool same_arrival(const Kir& k, BlockId a, BlockId b) {
  if (a == b) return true;
  BlockId pa, pb;
  BlockId ra = arrival(k, a, pa), rb = arrival(k, b, pb);
  if (ra != rb || pa.raw() < 0 || pb.raw() < 0) return false;
  for (int32_t v = k.blk_first[ra]; v >= 0; v = k.next[v]) {
    if (k.ops[v] != G_K_PHI) continue;
    int64_t ia = phi_pos(k, ValueId(v), pa), ib = phi_pos(k, ValueId(v), pb);
    if (ia < 0 || ib < 0 || k.pool[ia] != k.pool[ib]) return false;
  }
  return true;
}

bool only_compare(const Kir& k, BlockId b, ValueId v_id) {
  int32_t v = v_id.raw();
  for (int32_t w = k.blk_first[b]; w >= 0; w = k.next[w])
    if (k.ops[w] != G_K_NOP && k.ops[w] != G_K_CONST && w != v) return false;
  return true;
}

bool fuse_ranges(Kir& k, FuncId fn) {
  Cfg g = build_cfg(k, fn);
  bool changed = false;
  for (int32_t p = 0; p < cfg_size(g); p++) {
    int32_t gb = g.blocks[static_cast<size_t>(p)];
    if (k.term_kind[gb] != G_TM_BR) continue;
    int64_t k1;
    ValueId x;
    int32_t c = k.term_a[gb];
    if (!cmp_const(k, ValueId(c), k1, x)) continue;
    int64_t op = k.opa[c];
    bool neg_when_true = (op == G_O_LT && k1 == 0) || (op == G_O_LE && k1 == -1);
    bool nonneg_when_true = (op == G_O_GE && k1 == 0) || (op == G_O_GT && k1 == -1);
    if (!neg_when_true && !nonneg_when_true) continue;
    int32_t t = neg_when_true ? k.term_c[gb] : k.term_b[gb];
    int32_t tp = cfg_pos(g, BlockId(t));
    if (tp < 0 || npreds(g, tp) != 1 || k.term_kind[t] != G_TM_BR) continue;
    int32_t c2 = k.term_a[t];
    int64_t k2;
    ValueId x2;
    if (!cmp_const(k, ValueId(c2), k2, x2) || x2 != x) continue;
    if (!only_compare(k, BlockId(t), ValueId(c2))) continue;
    int64_t op2 = k.opa[c2], fused = 0;
    if (neg_when_true) {
      if (op2 == G_O_GT) fused = G_K_UGT;
      if (op2 == G_O_GE) fused = G_K_UGE;
    } else {
      if (op2 == G_O_LT) fused = G_K_ULT;
      if (op2 == G_O_LE) fused = G_K_ULE;
    }
    if (fused == 0 || k2 < 0) continue;
    bool ok = neg_when_true ? same_arrival(k, BlockId(k.term_b[gb]), BlockId(k.term_b[t]))
                            : same_arrival(k, BlockId(k.term_c[gb]), BlockId(k.term_c[t]));
    if (!ok) continue;
    // The in-range side of t becomes a successor of g: a phi there that
    // takes a value from t would lose it, so such a pair is left alone.
    int32_t moved = neg_when_true ? k.term_c[t] : k.term_b[t];
    bool phi_from_t = false;
    for (int32_t v = k.blk_first[moved]; v >= 0; v = k.next[v])
      if (k.ops[v] == G_K_PHI && phi_pos(k, v, t) >= 0) phi_from_t = true;
    if (phi_from_t) continue;
    for (int32_t v = k.blk_first[t]; v >= 0;) {
      int32_t nx = k.next[v];
      if (k.ops[v] == G_K_CONST) {
        unlink_inst(k, BlockId(t), ValueId(v));
        if (k.blk_last[gb] < 0) {
          k.blk_first[gb] = k.blk_last[gb] = v;
        } else {
          link_after(k, BlockId(gb), ValueId(k.blk_last[gb]), ValueId(v));
        }
      }
      v = nx;
    }
    int32_t kc = insert_after(k, gb, k.blk_last[gb], G_K_CONST, k2, 0, 0);
    int32_t cmp = insert_after(k, gb, kc, G_K_BIN, fused, x.raw(), kc);
    k.term_a[gb] = cmp;
    if (neg_when_true)
      k.term_c[gb] = k.term_c[t];
    else
      k.term_b[gb] = k.term_b[t];
    changed = true;
  }
  if (changed) {
    fn_cover_new(k, fn);
    prune_phis(k, fn);
  }
  return changed;
}

}  // namespace kvc
