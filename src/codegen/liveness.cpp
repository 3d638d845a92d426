#include "codegen/liveness.h"

namespace kvc {

namespace {

// Entry and exit numbers of a walk over the dominator tree: a dominates b
// exactly when b's interval lies within a's. Constant-time dominance.
struct DomOrder {
  std::vector<int32_t> in, out;
};

DomOrder dom_order(const Cfg& g) {
  int32_t n = cfg_size(g);
  DomOrder d;
  d.in.assign(static_cast<size_t>(n), 0);
  d.out.assign(static_cast<size_t>(n), 0);
  if (n == 0) return d;
  std::vector<int32_t> stack{0}, next(static_cast<size_t>(n));
  int32_t clock = 0;
  d.in[0] = clock++;
  next[0] = g.dom_off[0];
  while (!stack.empty()) {
    int32_t p = stack.back();
    if (next[p] < g.dom_off[p + 1]) {
      int32_t c = g.dom_kids[next[p]++];
      d.in[c] = clock++;
      next[c] = g.dom_off[c];
      stack.push_back(c);
    } else {
      d.out[p] = clock++;
      stack.pop_back();
    }
  }
  return d;
}

}  // namespace

bool dominates_rpo(const Cfg& g, int32_t a, int32_t b) {
  int32_t x = b;
  while (x != a && x != 0) x = g.idom[x];
  return x == a;
}

std::vector<int32_t> loop_depths(const Cfg& g) {
  int32_t n = cfg_size(g);
  std::vector<int32_t> depth(static_cast<size_t>(n), 0);
  DomOrder d = dom_order(g);
  auto dom = [&](int32_t a, int32_t b) { return d.in[a] <= d.in[b] && d.out[b] <= d.out[a]; };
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

int32_t inc_arm(const Kir& k, int32_t s) {
  check_value(k, s);
  auto inc = [&](int64_t e, int64_t other) {
    if (e == other || k.ops[e] != G_K_BIN || k.opa[e] != G_O_PLUS) return false;
    auto c = static_cast<int32_t>(k.opc[e]), b = static_cast<int32_t>(k.opb[e]);
    return k.ops[c] == G_K_CONST && k.opa[c] == 1 && k.ops[b] != G_K_CONST;
  };
  if (inc(k.opc[s], k.opb[s])) return static_cast<int32_t>(k.opc[s]);
  if (inc(k.opb[s], k.opc[s])) return static_cast<int32_t>(k.opb[s]);
  return -1;
}

bool covers(const LiveRanges& lr, std::vector<int32_t>& cursor, int32_t v, int64_t pos) {
  int32_t i = cursor[v], e = lr.offsets[v + 1];
  while (i < e && lr.ends[i] <= pos) i++;
  cursor[v] = i;
  return i < e && lr.starts[i] <= pos;
}

bool intersects(const LiveRanges& lr, int32_t u, int32_t v) {
  int32_t i = lr.offsets[u], j = lr.offsets[v];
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

}  // namespace kvc
