// The two-way branches (if, if let, reserve) and their join. Each branch is
// verified in the live fact store after a mark and undone after it; at the
// join, every name a continuing branch rebound gets a fresh atom bounded by
// the hull of its bounds at the branches' ends, and every changed access
// path is forgotten or re-made the same way. Relations learnt inside a
// branch never cross the join.
#include "verify/verifier.h"

#include "syntax/tree_access.h"

namespace kvc {

void changed_bounds(VerifierState& s, const VMark& m, ChangedNames& out) {
  for (size_t i = static_cast<size_t>(m.trail); i < s.undo_name.size(); i++) {
    if (s.undo_map[i] != 0 && s.undo_map[i] != 1) continue;
    const NameId name = s.undo_name[i];
    bool seen = false;
    for (NameId n : out.names) seen = seen || n == name;
    if (seen) continue;
    const int64_t a = name_entry(s, 0, name);
    out.names.push_back(name);
    out.lows.push_back(atom_lo(s, a));
    out.highs.push_back(atom_hi(s, a));
  }
}

namespace {

// The name's bounds in the list, or the given ones when it is not there.
void bounds_in(const ChangedNames& c, NameId name, int64_t& lo, int64_t& hi) {
  for (size_t i = 0; i < c.names.size(); i++)
    if (c.names[i] == name) {
      lo = c.lows[i];
      hi = c.highs[i];
      return;
    }
}

}  // namespace

void rebind(Verifier& v, const ChangedNames& a, const ChangedNames& b) {
  std::vector<NameId> all = a.names;
  for (NameId n : b.names) {
    bool seen = false;
    for (NameId m : all) seen = seen || m == n;
    if (!seen) all.push_back(n);
  }
  for (NameId name : all) {
    const int64_t cur = name_entry(v.st, 0, name);
    if (name_entry(v.st, 2, name) == 0 || cur == 0) continue;
    const int64_t cl = atom_lo(v.st, cur), ch = atom_hi(v.st, cur);
    int64_t l1 = cl, h1 = ch, l2 = cl, h2 = ch;
    bounds_in(a, name, l1, h1);
    bounds_in(b, name, l2, h2);
    assign(v, name, BoundedValue{vmin(l1, l2), vmax(h1, h2), -1, 0});
  }
}

namespace {

// The two branches of an if, if let or reserve, joined. `facts` adds what
// holds in the first (truth) or second branch; `open` declares what the
// first branch binds.
template <class Facts, class Open>
void two_ways(Verifier& v, NodeId first, NodeId second, Facts facts, Open open) {
  VerifierState& s = v.st;
  const VMark m = vmark(s);
  const PathSnap snap = path_snap(s);
  ChangedNames then_names, else_names;
  std::vector<int64_t> records;
  open();
  facts(true);
  vstmt(v, first);
  const bool then_ended = s.body_ended;
  if (!then_ended) {
    changed_bounds(s, m, then_names);
    paths_changed(s, snap, records);
  }
  vrestore(s, m);
  path_restore(s, snap);
  s.body_ended = false;
  facts(false);
  vstmt(v, second);
  if (then_ended) return;
  if (s.body_ended) {
    vrestore(s, m);
    path_restore(s, snap);
    s.body_ended = false;
    facts(true);
    kill_roots(v, records);
    rebind(v, then_names, then_names);
    return;
  }
  changed_bounds(s, m, else_names);
  paths_changed(s, snap, records);
  vrestore(s, m);
  path_restore(s, snap);
  kill_roots(v, records);
  rebind(v, then_names, else_names);
}

}  // namespace

void vif(Verifier& v, NodeId node) {
  const auto n = view<IfNode>(v, node);
  const NodeId cond = n.cond();
  vexpr(v, cond);
  two_ways(v, n.then_stmt(), n.else_stmt(), [&](bool truth) { cond_facts(v, cond, truth); }, [] {});
}

void viflet(Verifier& v, NodeId node) {
  const auto n = view<IfLetNode>(v, node);
  vexpr(v, n.value());
  const TypeId t = node_type(v, n.value());
  const TypeId payload(t.raw() > 0 && tkind(v, t) == G_TK_OPT ? ta(v.cp.types(), t) : 0);
  two_ways(v, n.then_stmt(), n.else_stmt(), [](bool) {}, [&] { declare(v, n.name(), payload); });
}

void vreserve(Verifier& v, NodeId node) {
  const auto n = view<ReserveNode>(v, node);
  vexpr(v, n.amount());
  vexpr(v, n.source());
  two_ways(v, n.body(), n.else_block(), [](bool) {}, [] {});
}

}  // namespace kvc
