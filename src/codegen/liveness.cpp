#include "codegen/liveness.h"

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
