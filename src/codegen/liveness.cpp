#include "codegen/liveness.h"

#include <algorithm>

#include "ir/rtcalls.h"

namespace kvc {

bool dominates_rpo(const Cfg& g, int32_t a, int32_t b) { return cfg_dominates(g, a, b); }

std::vector<int32_t> loop_depths(const Cfg& g) {
  int32_t n = cfg_size(g);
  std::vector<int32_t> depth(static_cast<size_t>(n), 0);
  auto dom = [&](int32_t a, int32_t b) { return cfg_dominates(g, a, b); };
  // Marks are stamped with the header + 1, so they are never cleared.
  std::vector<int32_t> mark(static_cast<size_t>(n), 0), work, loop;
  for (int32_t h = 0; h < n; h++) {
    int32_t stamp = h + 1;
    work.clear();
    loop.clear();
    for (int32_t i = 0; i < npreds(g, h); i++) {
      int32_t p = pred_at(g, h, i);
      if (dom(h, p) && mark[p] != stamp) {
        mark[p] = stamp;
        work.push_back(p);
        loop.push_back(p);
      }
    }
    if (work.empty()) continue;
    if (mark[h] != stamp) {
      mark[h] = stamp;
      loop.push_back(h);
    }
    while (!work.empty()) {
      int32_t q = work.back();
      work.pop_back();
      if (q == h) continue;
      for (int32_t i = 0; i < npreds(g, q); i++) {
        int32_t p = pred_at(g, q, i);
        if (mark[p] == stamp) continue;
        mark[p] = stamp;
        work.push_back(p);
        loop.push_back(p);
      }
    }
    for (int32_t q : loop) depth[q]++;
  }
  return depth;
}

std::vector<int64_t> block_weights(const Kir& k, const Cfg& g) {
  const int32_t n = cfg_size(g);
  const std::vector<int32_t> depth = loop_depths(g);
  constexpr int32_t kLevels = 5;  // loop levels 0 .. 4 counted
  auto level = [&](int32_t p) { return std::min(depth[p], kLevels - 1); };
  // The pushes whose macros append in line and call only to grow count
  // as no call.
  auto inline_push = [&](ValueId i) {
    if (k.ops[i] != G_K_RTCALL) return false;
    const int64_t r = as<RtCall>(k, i).routine;
    return r == G_RT_ARR_PUSH_SLOT || r == G_RT_ARR_PUSH8 || r == G_RT_ARR_PUSH1 || (r >= G_RT_ARR_PUSH8L && r <= G_RT_ARR_PUSH1D);
  };
  std::vector<uint8_t> calls(static_cast<size_t>(n), 0);
  for (int32_t p = 0; p < n; p++)
    for (ValueId i = first_of(k, g.blocks[p]); !i.is_none(); i = next_of(k, i))
      if (is_call_op(k.ops[i]) && !inline_push(i)) calls[p] = 1;
  // An arm that calls where the other arm of its branch does not.
  auto call_arm = [&](int32_t p) {
    if (p == 0 || npreds(g, p) != 1 || !calls[p]) return false;
    const int32_t q = pred_at(g, p, 0);
    const int32_t s0 = g.succs[2 * static_cast<size_t>(q)], s1 = g.succs[2 * static_cast<size_t>(q) + 1];
    if (s1 < 0 || s0 == s1) return false;
    // Not when the other arm returns (the call is then the way on), nor
    // when either way leaves the branch's loop or enters another.
    const int32_t o = s0 == p ? s1 : s0;
    return !calls[o] && k.term_kind[g.blocks[o]] != G_TM_RET && depth[p] == depth[q] && depth[o] == depth[q];
  };
  // The call arms that dominate each block, by the loop level they lie at;
  // a block counts those at its own level or outside it. Positions come in
  // reverse postorder, so a block's immediate dominator comes first.
  std::vector<int32_t> arms(static_cast<size_t>(n) * kLevels, 0);
  std::vector<int64_t> w(static_cast<size_t>(n), 1);
  for (int32_t p = 0; p < n; p++) {
    int32_t* mine = &arms[static_cast<size_t>(p) * kLevels];
    if (p > 0) {
      const int32_t* up = &arms[static_cast<size_t>(g.idom[p]) * kLevels];
      for (int32_t d = 0; d < kLevels; d++) mine[d] = up[d];
    }
    if (call_arm(p)) mine[level(p)]++;
    int32_t c = 0;
    for (int32_t d = 0; d <= level(p); d++) c += mine[d];
    w[p] = std::max<int64_t>(1, (int64_t{1} << (3 * level(p))) >> std::min(3 * c, 62));
  }
  return w;
}

ValueId checked_test(const Kir& k, ValueId v) {
  check_value(k, v);
  if (k.ops[v] == G_K_TRAPNZ) return as<TrapNz>(k, v).value;
  if (k.ops[v] == G_K_CHKCAST && as<ChkCast>(k, v).bound == 1) return as<ChkCast>(k, v).value;
  return ValueId::none();
}

ValueId inc_arm(const Kir& k, ValueId s) {
  check_value(k, s);
  auto inc = [&](ValueId e, ValueId other) {
    if (e == other || k.ops[e] != G_K_BIN || as<Bin>(k, e).code != G_O_PLUS) return false;
    ValueId c = as<Bin>(k, e).rhs, b = as<Bin>(k, e).lhs;
    return k.ops[c] == G_K_CONST && as<Const>(k, c).value == 1 && k.ops[b] != G_K_CONST;
  };
  const Select select = as<Select>(k, s);
  if (inc(select.if_false, select.if_true)) return select.if_false;
  if (inc(select.if_true, select.if_false)) return select.if_true;
  return ValueId::none();
}

bool covers(const LiveRanges& lr, std::vector<int32_t>& cursor, int32_t v, int64_t pos) {
  int32_t i = cursor[v], e = lr.offsets[v + 1];
  while (i < e && lr.ends[i] <= pos) i++;
  cursor[v] = i;
  return i < e && lr.starts[i] <= pos;
}

namespace {

bool meet_from(const LiveRanges& lr, int32_t i, int32_t u, int32_t v) {
  int32_t j = lr.offsets[v];
  int32_t ie = lr.offsets[u + 1], je = lr.offsets[v + 1];
  while (i < ie && j < je) {
    if (lr.starts[i] < lr.ends[j] && lr.starts[j] < lr.ends[i]) return true;
    if (lr.ends[i] <= lr.ends[j])
      i++;
    else
      j++;
  }
  return false;
}

}  // namespace

bool intersects(const LiveRanges& lr, int32_t u, int32_t v) { return meet_from(lr, lr.offsets[u], u, v); }

bool intersects(const LiveRanges& lr, const std::vector<int32_t>& cursor, int32_t u, int32_t v) {
  return meet_from(lr, cursor[u], u, v);
}

}  // namespace kvc
