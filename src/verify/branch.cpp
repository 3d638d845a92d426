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

// The two branches of an if, if let or reserve, joined: the first branch
// from a mark (`facts` adds what holds in the first (truth) or second
// branch; `open` declares what the first branch binds), then the second,
// then the join. An else-if chain keeps one of these per if while its
// later ifs are verified.
struct TwoWays {
  VMark m;
  PathSnap snap;
  ChangedNames then_names;
  std::vector<int64_t> records;
  bool then_ended = false;
};

template <class Facts, class Open>
TwoWays first_way(Verifier& v, NodeId first, Facts facts, Open open) {
  VerifierState& s = v.st;
  TwoWays w{vmark(s), path_snap(s), {}, {}, false};
  open();
  facts(true);
  vstmt(v, first);
  w.then_ended = s.body_ended;
  if (!w.then_ended) {
    changed_bounds(s, w.m, w.then_names);
    paths_changed(s, w.snap, w.records);
  }
  vrestore(s, w.m);
  path_restore(s, w.snap);
  s.body_ended = false;
  facts(false);
  return w;
}

template <class Facts>
void join_ways(Verifier& v, TwoWays& w, Facts facts) {
  VerifierState& s = v.st;
  if (w.then_ended) return;
  if (s.body_ended) {
    vrestore(s, w.m);
    path_restore(s, w.snap);
    s.body_ended = false;
    facts(true);
    kill_roots(v, w.records);
    rebind(v, w.then_names, w.then_names);
    return;
  }
  ChangedNames else_names;
  changed_bounds(s, w.m, else_names);
  paths_changed(s, w.snap, w.records);
  vrestore(s, w.m);
  path_restore(s, w.snap);
  kill_roots(v, w.records);
  rebind(v, w.then_names, else_names);
}

template <class Facts, class Open>
void two_ways(Verifier& v, NodeId first, NodeId second, Facts facts, Open open) {
  TwoWays w = first_way(v, first, facts, open);
  vstmt(v, second);
  join_ways(v, w, facts);
}

}  // namespace

void vif(Verifier& v, NodeId node) {
  const SyntaxTree& t = v.tree();
  std::vector<NodeId> chain;
  std::vector<TwoWays> ways;
  for (NodeId n = node;;) {
    const auto i = view<IfNode>(v, n);
    const NodeId cond = i.cond();
    vexpr(v, cond);
    chain.push_back(n);
    ways.push_back(first_way(v, i.then_stmt(), [&](bool truth) { cond_facts(v, cond, truth); }, [] {}));
    const NodeId e = i.else_stmt();
    // What vstmt would do with an else that is another if.
    if (!e.is_none() && syn::kind(t, e) == G_S_IF && !v.st.body_ended && !(v.modes.quiet && v.modes.assumed_fail)) {
      n = e;
      continue;
    }
    vstmt(v, e);
    break;
  }
  for (size_t k = chain.size(); k-- > 0;) {
    const NodeId cond = view<IfNode>(v, chain[k]).cond();
    join_ways(v, ways[k], [&](bool truth) { cond_facts(v, cond, truth); });
  }
}

void viflet(Verifier& v, NodeId node) {
  const auto n = view<IfLetNode>(v, node);
  vexpr(v, n.value());
  const TypeId t = node_type(v, n.value());
  const TypeId payload(t.raw() > 0 && tkind(v, t) == G_TK_OPT ? type_as<OptTy>(v.cp.types(), t).payload.raw() : 0);
  two_ways(v, n.then_stmt(), n.else_stmt(), [](bool) {}, [&] { declare(v, n.name(), payload); });
}

void vreserve(Verifier& v, NodeId node) {
  const auto n = view<ReserveNode>(v, node);
  vexpr(v, n.amount());
  vexpr(v, n.source());
  two_ways(v, n.body(), n.else_block(), [](bool) {}, [] {});
}

}  // namespace kvc
