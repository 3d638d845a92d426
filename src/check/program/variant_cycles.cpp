// The call graph's strongly connected components, and the checks of
// recursion that carries a #variant: every function of a cycle with a
// measure needs one of its own, and no call on such a cycle may go where
// the measure cannot be evaluated (a nested function, an interface
// method, a function value, a drop). Both depth-first walks use explicit
// stacks, so a long chain of calls cannot exhaust the native stack.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Edge lists as singly linked lists: per node its latest edge (numbered
// from 1, 0 none), per edge the same node's previous edge.
struct EdgeLists {
  std::vector<int64_t> out_head, out_link, in_head, in_link;
};

EdgeLists edge_lists(const Checker& ck, int64_t n) {
  EdgeLists g;
  g.out_head.assign(static_cast<size_t>(n), 0);
  g.in_head.assign(static_cast<size_t>(n), 0);
  const size_t m = ck.call_from.size();
  g.out_link.assign(m + 1, 0);
  g.in_link.assign(m + 1, 0);
  for (size_t i = 0; i < m; i++) {
    const int64_t e = static_cast<int64_t>(i) + 1, s = ck.call_from[i], d = ck.call_to[i];
    if (s < 0 || s >= n || d < 0 || d >= n) continue;
    g.out_link[static_cast<size_t>(e)] = g.out_head[static_cast<size_t>(s)];
    g.out_head[static_cast<size_t>(s)] = e;
    g.in_link[static_cast<size_t>(e)] = g.in_head[static_cast<size_t>(d)];
    g.in_head[static_cast<size_t>(d)] = e;
  }
  return g;
}

bool top_level(const Checker& ck, int64_t f) {
  return syn::kind(ck.tree(), NodeId(f)) == G_D_FN && !syn::contains(ck.ps.nested_fns, f);
}

// Whether the function declares a #variant.
bool has_variant(const Checker& ck, int64_t f) { return !fn_variant(ck, DeclId(f)).is_none(); }

// First pass: the finishing order of a depth-first walk from root.
void cg_order(const Checker& ck, int64_t root, const EdgeLists& g, std::vector<uint8_t>& visited,
              std::vector<int64_t>& order) {
  std::vector<int64_t> nodes{root}, next{g.out_head[static_cast<size_t>(root)]};
  visited[static_cast<size_t>(root)] = 1;
  while (!nodes.empty()) {
    const int64_t e = next.back();
    if (e == 0) {
      order.push_back(nodes.back());
      nodes.pop_back();
      next.pop_back();
      continue;
    }
    next.back() = g.out_link[static_cast<size_t>(e)];
    const int64_t d = ck.call_to[static_cast<size_t>(e - 1)];
    if (visited[static_cast<size_t>(d)] != 0) continue;
    visited[static_cast<size_t>(d)] = 1;
    nodes.push_back(d);
    next.push_back(g.out_head[static_cast<size_t>(d)]);
  }
}

// Second pass: label with c every visited, unlabelled node that reaches
// root backwards through such nodes.
void cg_mark(const Checker& ck, int64_t root, int64_t c, const EdgeLists& g, const std::vector<uint8_t>& visited,
             std::vector<int64_t>& comp) {
  std::vector<int64_t> work{root};
  comp[static_cast<size_t>(root)] = c;
  while (!work.empty()) {
    const int64_t x = work.back();
    work.pop_back();
    for (int64_t e = g.in_head[static_cast<size_t>(x)]; e != 0; e = g.in_link[static_cast<size_t>(e)]) {
      const int64_t s = ck.call_from[static_cast<size_t>(e - 1)];
      if (visited[static_cast<size_t>(s)] == 0 || comp[static_cast<size_t>(s)] != 0) continue;
      comp[static_cast<size_t>(s)] = c;
      work.push_back(s);
    }
  }
}

std::string fn_name(const Checker& ck, int64_t f) { return nm(ck, FnDecl{ck.tree(), DeclId(f)}.name()); }

bool in_table(const std::vector<int64_t>& comp, int64_t x) { return x > 0 && x < static_cast<int64_t>(comp.size()); }

void drop_reach(Checker& ck, const std::vector<int64_t>& comp) {
  if (ck.drop_impls.empty()) return;
  const EdgeLists g = edge_lists(ck, static_cast<int64_t>(comp.size()));
  std::vector<uint8_t> seen(comp.size(), 0);
  std::vector<int64_t> work;
  for (const Checker::DropImpl& d : ck.drop_impls) work.push_back(d.method.raw());
  while (!work.empty()) {
    const int64_t x = work.back();
    work.pop_back();
    if (!in_table(comp, x) || seen[static_cast<size_t>(x)] != 0) continue;
    seen[static_cast<size_t>(x)] = 1;
    if (syn::kind(ck.tree(), NodeId(x)) == G_D_FN && has_variant(ck, x))
      err(ck, NodeId(x), "E0808",
          "'" + fn_name(ck, x) +
              "' has a #variant, and a drop (Drop) may call it: a drop's call is where a value is let go, not a "
              "call the measure could be checked at (drop the #variant, or do not call it from drop)");
    std::vector<int64_t> targets;
    for (int64_t e = g.out_head[static_cast<size_t>(x)]; e != 0; e = g.out_link[static_cast<size_t>(e)])
      targets.push_back(ck.call_to[static_cast<size_t>(e - 1)]);
    // Pushed latest edge first, so that the earliest is popped first.
    for (int64_t d : targets) work.push_back(d);
  }
}

}  // namespace

std::vector<int64_t> call_components(const Checker& ck) {
  const int64_t n = syn::count(ck.tree());
  const EdgeLists g = edge_lists(ck, n);
  std::vector<uint8_t> visited(static_cast<size_t>(n), 0), self(static_cast<size_t>(n), 0);
  std::vector<int64_t> order, comp(static_cast<size_t>(n), 0);
  for (int64_t f : ck.fns)
    if (top_level(ck, f) && visited[static_cast<size_t>(f)] == 0) cg_order(ck, f, g, visited, order);
  int64_t c = 0;
  for (size_t i = order.size(); i-- > 0;)
    if (comp[static_cast<size_t>(order[i])] == 0) cg_mark(ck, order[i], ++c, g, visited, comp);
  for (size_t i = 0; i < ck.call_from.size(); i++)
    if (ck.call_from[i] == ck.call_to[i] && in_table(comp, ck.call_from[i])) self[static_cast<size_t>(ck.call_from[i])] = 1;
  // A function alone in its component, not calling itself, is not
  // recursive. Any other member (a nested function, an interface method)
  // keeps the cycle through it, so the number stays.
  std::vector<int64_t> members(static_cast<size_t>(c) + 1, 0);
  for (int64_t x : order) members[static_cast<size_t>(comp[static_cast<size_t>(x)])]++;
  for (int64_t f : ck.fns)
    if (top_level(ck, f) && members[static_cast<size_t>(comp[static_cast<size_t>(f)])] == 1 &&
        self[static_cast<size_t>(f)] == 0)
      comp[static_cast<size_t>(f)] = 0;
  return comp;
}

void variant_cycles(Checker& ck) {
  bool any = false;
  for (int64_t f : ck.fns)
    if (top_level(ck, f) && has_variant(ck, f)) any = true;
  if (!any) return;
  std::vector<int64_t> comp = call_components(ck);
  std::vector<int64_t> rep(comp.size() + 1, 0);
  auto marked = [&](int64_t x) {
    return in_table(comp, x) && comp[static_cast<size_t>(x)] != 0 && rep[static_cast<size_t>(comp[static_cast<size_t>(x)])] != 0;
  };
  for (int64_t f : ck.fns)
    if (top_level(ck, f) && comp[static_cast<size_t>(f)] != 0 && has_variant(ck, f))
      rep[static_cast<size_t>(comp[static_cast<size_t>(f)])] = f;
  auto rep_name = [&](int64_t x) { return fn_name(ck, rep[static_cast<size_t>(comp[static_cast<size_t>(x)])]); };
  for (int64_t f : ck.fns)
    if (top_level(ck, f) && marked(f) && !has_variant(ck, f))
      err(ck, NodeId(f), "E0808",
          "'" + fn_name(ck, f) + "' is in a cycle of calls with '" + rep_name(f) +
              "', which has a #variant: it needs one too (a measure that is >= 0 and smaller at every recursive "
              "call), each call of the cycle checks it");
  const std::vector<int64_t> nested = ck.ps.nested_fns;
  for (int64_t x : nested)
    if (marked(x))
      err(ck, NodeId(x), "E0808",
          "this nested function is in a cycle of calls with '" + rep_name(x) +
              "', which has a #variant: a call of a nested function is through a value, where the measure cannot "
              "be checked (call a named function instead)");
  const std::vector<int64_t> methods = ck.ps.iface_methods;
  for (int64_t m : methods)
    if (marked(m))
      err(ck, NodeId(m), "E0808",
          "a call of this interface method may run '" + rep_name(m) +
              "' again, which has a #variant: the measure cannot be checked through an interface (call the "
              "implementation itself)");
  const std::vector<Checker::ValueCall> vcalls = ck.value_calls;
  for (const Checker::ValueCall& vc : vcalls) {
    const int64_t f = vc.fn.raw();
    if (!marked(f)) continue;
    for (const DeclId gd : value_targets(ck, vc.type)) {
      const int64_t g = gd.raw();
      if (in_table(comp, g) && comp[static_cast<size_t>(g)] == comp[static_cast<size_t>(f)])
        err(ck, NodeId(f), "E0808",
            "'" + fn_name(ck, f) + "' calls through a function value that may run '" + fn_name(ck, g) +
                "', of its own cycle of calls with a #variant: the measure cannot be checked through a value (call "
                "it by name)");
    }
  }
  drop_reach(ck, comp);
  ck.components = std::move(comp);
}

}  // namespace kvc
