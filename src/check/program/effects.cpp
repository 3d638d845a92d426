// The effect summary (check/effects.h): one summary per function, method,
// interface method and closure of what running it may do, through every
// kind of call, built once after every body has been checked.
//
// The call graph is the recorded call edges (direct calls, methods, nested
// functions, the named functions a function value may hold, and the edges
// from each interface method to its implementations), the closures that a
// call through a function value may run, and the drop functions that each
// function's drops may run. Each function's direct effects (its touches of
// globals, Shared payloads and C code, its writes of globals, the writes
// its C calls make, the locals a closure captures by reference, its first
// use of the async scheduler) flow from callees to callers: the graph's
// strongly connected components are found once (Tarjan, iterative) and
// each component's effects are the union of its members' and of the
// components it calls, callees first, so the whole is linear in the edges
// times the effects carried. A captured local stops at the function that
// declares it: a call of that function runs with a new one.
#include <unordered_map>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

using Effect = EffectSummary::Effect;

// Functions may hold at most this many distinct dropped types; a further
// type is recorded as "any type", so propagation ends under unbounded
// generic nesting.
constexpr int32_t kMaxPairs = 32;

// The type-argument list of a call, none when it has none.
TypeListId call_targs(const Checker& ck, NodeId call) {
  const auto& col = ck.node[NC_CALL_TARGS];
  const size_t i = syn::at(ck.tree(), call);
  return i < col.size() ? TypeListId(col[i]) : TypeListId::none();
}

// The compile-time parameters of a function declaration (none for a
// function expression, which has none of its own).
ListId fn_ct_params(Checker& ck, DeclId f) {
  if (f.is_none() || syn::kind(ck.tree(), f) != G_D_FN) return ListId::none();
  return ct_params(ck, f);
}

// The position of a type parameter's declaration in a list of
// compile-time parameters, -1 when it is not there.
int64_t tparam_pos(const Checker& ck, ListId params, DeclId decl) {
  const SyntaxTree& t = ck.tree();
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++)
    if (syn::nat(t, params, i) == decl.raw()) return i;
  return -1;
}

// The summary while it is built: rows made on demand for every function
// the tables name, the edges between rows and each row's direct effects.
struct Build {
  Checker& ck;
  EffectSummary& S;
  std::vector<int32_t> from, to;           // edges between rows
  std::vector<int32_t> direct_row;         // per direct effect: its row
  std::vector<Effect> direct;
  NodeMap owner;                           // by local: 1 + the row that declares it, for captured ones
  std::vector<int64_t> memo;               // gb_drops memo: type id -> node list + 1

  int32_t row(DeclId f) {
    if (f.is_none() || f.raw() <= 0 || f.raw() >= S.nodes) return -1;
    if (const int32_t* r = S.row_of.find(f.raw())) return *r - 1;
    S.fns.push_back(f);
    S.row_of.put(f.raw(), static_cast<int32_t>(S.fns.size()));
    return static_cast<int32_t>(S.fns.size()) - 1;
  }
  void edge(DeclId a, DeclId b) {
    const int32_t x = row(a), y = row(b);
    if (x < 0 || y < 0) return;
    from.push_back(x);
    to.push_back(y);
  }
  void add(DeclId f, const Effect& e) {
    const int32_t r = row(f);
    if (r < 0) return;
    direct_row.push_back(r);
    direct.push_back(e);
  }
};

// ---- drop functions ---------------------------------------------------------------------------

// Adds (function, type) unless the function already drops that type, or
// any type.
void add_pair(Checker& ck, EffectSummary& S, TypeId type, DeclId fn) {
  if (fn.is_none() || fn.raw() < 0 || fn.raw() >= S.nodes) return;
  int32_t count = 0;
  const int32_t head = S.pair_head.get(fn.raw());
  for (int32_t i = head; i != 0; i = S.pairs[static_cast<size_t>(i - 1)].prev) {
    const EffectSummary::DropPair& p = S.pairs[static_cast<size_t>(i - 1)];
    if (p.any || p.type == type || (p.type.raw() > 0 && type.raw() > 0 && ty_same(ck, p.type, type))) return;
    count++;
  }
  const bool any = type.is_none() || count >= kMaxPairs;
  S.pairs.push_back(EffectSummary::DropPair{fn, any ? TypeId::none() : type, any, head});
  S.pair_head.put(fn.raw(), static_cast<int32_t>(S.pairs.size()));
}

// The drop functions a type parameter may stand for: those of every type
// bound to one anywhere in the program (instances of generic structs and
// unions, the type arguments of generic calls). Left in the checker's slot
// for the drop walks that follow.
void tparam_drop_set(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  std::vector<int64_t> seen, set;
  for (int64_t row = 1; row < ck.types.size(); row++) {
    const TypeId r(row);
    const int64_t k = tk(ck.types, r);
    if (k != G_TK_STRUCT && k != G_TK_UNION) continue;
    const TypeListId args = term_list(ck.types, r);
    if (args.is_none()) continue;
    for (int64_t i = 0; i < tl_len(ck.types, args); i++) {
      // An enum's parameters are all types.
      const TypeId u = k == G_TK_STRUCT ? gd_targ(ck, StructDecl{t, type_as<StructTy>(ck.types, r).decl}.params(), args, i)
                                        : type_at(ck.types, args, i);
      gb_tp_arg(ck, u, seen, set);
    }
  }
  for (const Checker::GenericCall& g : ck.generic_calls) {
    const TypeListId list = call_targs(ck, g.call);
    if (list.is_none()) continue;
    const ListId params = fn_ct_params(ck, g.callee);
    for (int64_t j = 0; j < tl_len(ck.types, list); j++) gb_tp_arg(ck, gd_targ(ck, params, list, j), seen, set);
  }
  ck.gd_targ_drops = set;
}

// What each function's drops may run becomes call edges, the drops of a
// type parameter passing to the callers that bind it.
void drop_edges(Build& B) {
  Checker& ck = B.ck;
  EffectSummary& S = B.S;
  const int64_t n = S.nodes;
  // Generic calls per generic function, and recorded call edges per callee,
  // newest first.
  NodeMap gen_head, edge_head;
  std::vector<int32_t> gen_next(ck.generic_calls.size(), 0);
  for (size_t c = 0; c < ck.generic_calls.size(); c++) {
    const int64_t f = ck.generic_calls[c].callee.raw();
    if (f <= 0 || f >= n) continue;
    gen_next[c] = gen_head.get(f);
    gen_head.put(f, static_cast<int32_t>(c) + 1);
  }
  std::vector<int32_t> edge_next(ck.call_from.size(), 0);
  for (size_t e = 0; e < ck.call_from.size(); e++) {
    const int64_t f = ck.call_to[e];
    if (f <= 0 || f >= n) continue;
    edge_next[e] = edge_head.get(f);
    edge_head.put(f, static_cast<int32_t>(e) + 1);
  }
  for (const Checker::DropFnType& d : ck.gd_fn_types) add_pair(ck, S, d.type, d.fn);

  std::vector<int64_t> all_drops;
  for (const Checker::DropImpl& d : ck.drop_impls)
    if (!syn::contains(all_drops, d.method.raw())) all_drops.push_back(d.method.raw());
  for (size_t w = 0; w < S.pairs.size(); w++) {
    const EffectSummary::DropPair p = S.pairs[w];
    const DeclId f = p.fn;
    std::vector<int64_t> found;
    const TypeId r = p.any ? TypeId::none() : resolve(ck, p.type);
    if (p.any) {
      found = all_drops;
    } else if (tk(ck.types, r) == G_TK_TPARAM) {
      const int64_t k = tparam_pos(ck, fn_ct_params(ck, f), type_as<DeclTy>(ck.types, r).decl);
      std::vector<int64_t> callers;
      for (int32_t c = gen_head.get(f.raw()); c != 0; c = gen_next[static_cast<size_t>(c - 1)]) {
        const Checker::GenericCall& g = ck.generic_calls[static_cast<size_t>(c - 1)];
        const TypeListId list = call_targs(ck, g.call);
        if (!g.caller.is_none()) callers.push_back(g.caller.raw());
        if (g.caller.is_none() || list.is_none() || k < 0 || tl_len(ck.types, list) <= k) continue;
        add_pair(ck, S, TypeId(tl_at(ck.types, list, k)), g.caller);
      }
      // Reached some other way (through a function value), the type
      // parameter may stand for any type bound to one.
      bool unbound = k == -1;
      for (int32_t e = edge_head.get(f.raw()); e != 0 && !unbound;
           e = edge_next[static_cast<size_t>(e - 1)])
        if (!syn::contains(callers, ck.call_from[static_cast<size_t>(e - 1)])) unbound = true;
      if (unbound) found = ck.gd_targ_drops;
    } else {
      ck.gd_tparam_flag = true;
      found = fx_drops(ck, p.type, B.memo);
      ck.gd_tparam_flag = false;
      if (has_tparam(ck, p.type) != 0) {
        std::vector<TypeId> tps;
        if (gb_tps(ck, p.type, tps)) {
          for (const TypeId P : tps) add_pair(ck, S, P, f);
        } else {
          add_pair(ck, S, TypeId::none(), f);
        }
      }
    }
    for (int64_t d : found) B.edge(f, DeclId(d));
  }
}

// ---- direct effects ---------------------------------------------------------------------------

Effect key_effect(int64_t key, int64_t mode) {
  Effect e;
  e.key = key;
  e.mode = static_cast<int32_t>(mode);
  return e;
}

void direct_effects(Build& B) {
  Checker& ck = B.ck;
  const SyntaxTree& t = ck.tree();
  for (const Checker::FnTouch& x : ck.fn_touches) {
    Effect e = key_effect(x.key, x.mode);
    e.threads = true;
    B.add(x.fn, e);
  }
  // The global writes: those of bodies, then those of C calls, which count
  // for the C function and for the function that calls it.
  for (size_t i = 0; i < ck.gwrites.size(); i++) {
    const Checker::GlobalWrite& w = ck.gwrites[i];
    Effect e = key_effect(w.name.raw(), 2);
    e.write = static_cast<int32_t>(i) + 1;
    e.whole = w.whole != 0 ? e.write : 0;
    B.add(w.fn, e);
  }
  for (size_t j = 0; j < ck.c_global_writes.size(); j++) {
    const Checker::CGlobalWrite& w = ck.c_global_writes[j];
    Effect e = key_effect(w.name.raw(), 2);
    e.write = static_cast<int32_t>(ck.gwrites.size() + j) + 1;
    e.whole = w.whole != 0 ? e.write : 0;
    B.add(w.writer, e);
    B.add(w.caller, e);
  }
  // The locals a closure captures by reference: it reads or writes the
  // variables of the code that made it.
  for (const Checker::ClosureEntry& c : ck.cls) {
    const ListId decls(c.capture_decls), uses(c.capture_uses), types(c.capture_types), copies(c.capture_by_copy);
    const ListId names(c.capture_names);
    for (int64_t j = 0; j < syn::count_of(t, decls); j++) {
      if (syn::nat(t, copies, j) == 1) continue;
      Effect e = key_effect(syn::nat(t, names, j), syn::nat(t, uses, j) > 0 ? 2 : 1);
      e.local = syn::node_at(t, decls, j);
      e.local_type = TypeId(syn::nat(t, types, j));
      e.threads = true;
      B.add(DeclId(c.fn_node), e);
    }
  }
}

// The function that declares each local a closure captures: the closure's
// enclosing body, or further out while that body is a closure that
// captures the local too.
void capture_owners(Build& B) {
  Checker& ck = B.ck;
  const SyntaxTree& t = ck.tree();
  const int64_t n = B.S.nodes;
  // By declaration node: 1 + the closure it declares.
  NodeMap closure_of;
  for (size_t k = 0; k < ck.cls.size(); k++) {
    const int64_t f = ck.cls[k].fn_node;
    if (f >= 0 && f < n) closure_of.put(f, static_cast<int32_t>(k) + 1);
  }
  auto closure = [&](int64_t f) { return f > 0 && f < n ? closure_of.get(f) - 1 : -1; };
  auto captures = [&](int64_t k, NodeId d) {
    const ListId decls(ck.cls[static_cast<size_t>(k)].capture_decls);
    for (int64_t j = 0; j < syn::count_of(t, decls); j++)
      if (syn::node_at(t, decls, j) == d) return true;
    return false;
  };
  for (size_t k = 0; k < ck.cls.size(); k++) {
    const ListId decls(ck.cls[k].capture_decls);
    for (int64_t j = 0; j < syn::count_of(t, decls); j++) {
      const NodeId d = syn::node_at(t, decls, j);
      if (d.raw() <= 0 || d.raw() >= n || B.owner.get(d.raw()) != 0) continue;
      int64_t o = ck.cls[k].outer_body;
      for (int64_t c = closure(o); c >= 0 && captures(c, d); c = closure(o))
        o = ck.cls[static_cast<size_t>(c)].outer_body;
      const int32_t r = B.row(DeclId(o));
      if (r >= 0) B.owner.put(d.raw(), r + 1);
    }
  }
}

// ---- the flow ---------------------------------------------------------------------------------

void merge(Effect& into, const Effect& e) {
  if (e.mode > into.mode) into.mode = e.mode;
  into.threads = into.threads || e.threads;
  if (into.write == 0) into.write = e.write;
  if (into.whole == 0) into.whole = e.whole;
}

// The components of the row graph in the order Tarjan's search closes
// them: every component after the components it calls.
void components(EffectSummary& S, const std::vector<int32_t>& first, const std::vector<int32_t>& out,
                std::vector<int32_t>& order) {
  const int32_t n = static_cast<int32_t>(S.fns.size());
  std::vector<int32_t> index(static_cast<size_t>(n), -1), low(static_cast<size_t>(n), 0), stack, call, next;
  std::vector<uint8_t> on(static_cast<size_t>(n), 0);
  S.comp.assign(static_cast<size_t>(n), -1);
  int32_t counter = 0, comps = 0;
  for (int32_t root = 0; root < n; root++) {
    if (index[static_cast<size_t>(root)] >= 0) continue;
    call.push_back(root);
    next.push_back(first[static_cast<size_t>(root)]);
    index[static_cast<size_t>(root)] = low[static_cast<size_t>(root)] = counter++;
    stack.push_back(root);
    on[static_cast<size_t>(root)] = 1;
    while (!call.empty()) {
      const int32_t v = call.back();
      int32_t& e = next.back();
      if (e < first[static_cast<size_t>(v) + 1]) {
        const int32_t w = out[static_cast<size_t>(e++)];
        if (index[static_cast<size_t>(w)] < 0) {
          index[static_cast<size_t>(w)] = low[static_cast<size_t>(w)] = counter++;
          stack.push_back(w);
          on[static_cast<size_t>(w)] = 1;
          call.push_back(w);
          next.push_back(first[static_cast<size_t>(w)]);
        } else if (on[static_cast<size_t>(w)] != 0 && index[static_cast<size_t>(w)] < low[static_cast<size_t>(v)]) {
          low[static_cast<size_t>(v)] = index[static_cast<size_t>(w)];
        }
        continue;
      }
      call.pop_back();
      next.pop_back();
      if (!call.empty() && low[static_cast<size_t>(v)] < low[static_cast<size_t>(call.back())])
        low[static_cast<size_t>(call.back())] = low[static_cast<size_t>(v)];
      if (low[static_cast<size_t>(v)] != index[static_cast<size_t>(v)]) continue;
      for (;;) {
        const int32_t w = stack.back();
        stack.pop_back();
        on[static_cast<size_t>(w)] = 0;
        S.comp[static_cast<size_t>(w)] = comps;
        if (w == v) break;
      }
      order.push_back(comps++);
    }
  }
}

void flow(Build& B) {
  EffectSummary& S = B.S;
  const size_t n = S.fns.size();
  // The edges and the direct effects grouped by row, in the order recorded.
  std::vector<int32_t> first(n + 1, 0), out(B.from.size());
  for (int32_t f : B.from) first[static_cast<size_t>(f) + 1]++;
  for (size_t i = 0; i < n; i++) first[i + 1] += first[i];
  std::vector<int32_t> fill(first.begin(), first.end() - 1);
  for (size_t e = 0; e < B.from.size(); e++) out[static_cast<size_t>(fill[static_cast<size_t>(B.from[e])]++)] = B.to[e];
  std::vector<int32_t> dfirst(n + 1, 0), dorder(B.direct.size());
  for (int32_t r : B.direct_row) dfirst[static_cast<size_t>(r) + 1]++;
  for (size_t i = 0; i < n; i++) dfirst[i + 1] += dfirst[i];
  std::vector<int32_t> dfill(dfirst.begin(), dfirst.end() - 1);
  for (size_t i = 0; i < B.direct.size(); i++)
    dorder[static_cast<size_t>(dfill[static_cast<size_t>(B.direct_row[i])]++)] = static_cast<int32_t>(i);

  std::vector<int32_t> order;
  components(S, first, out, order);
  const size_t ncomp = order.size();
  // The members of each component, in row order.
  std::vector<int32_t> mfirst(ncomp + 1, 0), members(n);
  for (size_t r = 0; r < n; r++) mfirst[static_cast<size_t>(S.comp[r]) + 1]++;
  for (size_t c = 0; c < ncomp; c++) mfirst[c + 1] += mfirst[c];
  std::vector<int32_t> mfill(mfirst.begin(), mfirst.end() - 1);
  for (size_t r = 0; r < n; r++) members[static_cast<size_t>(mfill[static_cast<size_t>(S.comp[r])]++)] = static_cast<int32_t>(r);

  // Own scheduler uses: the first each function makes.
  S.sched.assign(n, NodeId::none());
  std::vector<NodeId> own_sched(n, NodeId::none()), comp_sched(ncomp, NodeId::none());
  for (const Checker::SchedUse& s : B.ck.sched_calls) {
    const int32_t r = s.fn > 0 ? S.row_of.get(s.fn) - 1 : -1;
    if (r >= 0 && own_sched[static_cast<size_t>(r)].is_none()) own_sched[static_cast<size_t>(r)] = NodeId(s.node);
  }

  // Each component's effects: its members' own, then what the components
  // they call carry out of theirs. A key's slot in the component being
  // built is found through a table by key (globals and Shared payloads by
  // GlobalKey, locals by declaration), stamped with the component.
  std::unordered_map<int64_t, int32_t> key_ids, local_ids;
  std::vector<int32_t> stamp, slot;
  auto key_id = [&](const Effect& e) {
    auto& m = e.local.is_none() ? key_ids : local_ids;
    const auto [it, fresh] = m.emplace(e.local.is_none() ? e.key : e.local.raw(), static_cast<int32_t>(stamp.size()));
    if (fresh) {
      stamp.push_back(-1);
      slot.push_back(0);
    }
    return it->second;
  };
  S.comp_effects.assign(ncomp, EffectSummary::Range{});
  S.effects.clear();
  for (const int32_t c : order) {
    const int32_t begin = static_cast<int32_t>(S.effects.size());
    const bool alone = mfirst[static_cast<size_t>(c) + 1] - mfirst[static_cast<size_t>(c)] == 1;
    auto put = [&](const Effect& e) {
      // A call of the function that declares a captured local runs with a
      // local of its own: the local stays inside (unless the function is
      // in a cycle of calls, where a closure may be handed round).
      if (!e.local.is_none() && alone) {
        const int32_t o = B.owner.get(e.local.raw());
        if (o != 0 && S.comp[static_cast<size_t>(o - 1)] == c) return;
      }
      const int32_t id = key_id(e);
      if (stamp[static_cast<size_t>(id)] == c) {
        merge(S.effects[static_cast<size_t>(slot[static_cast<size_t>(id)])], e);
        return;
      }
      stamp[static_cast<size_t>(id)] = c;
      slot[static_cast<size_t>(id)] = static_cast<int32_t>(S.effects.size());
      S.effects.push_back(e);
    };
    const size_t m0 = static_cast<size_t>(mfirst[static_cast<size_t>(c)]), m1 = static_cast<size_t>(mfirst[static_cast<size_t>(c) + 1]);
    for (size_t m = m0; m < m1; m++) {
      const int32_t r = members[m];
      for (int32_t i = dfirst[static_cast<size_t>(r)]; i < dfirst[static_cast<size_t>(r) + 1]; i++)
        put(B.direct[static_cast<size_t>(dorder[static_cast<size_t>(i)])]);
      if (comp_sched[static_cast<size_t>(c)].is_none()) comp_sched[static_cast<size_t>(c)] = own_sched[static_cast<size_t>(r)];
    }
    for (size_t m = m0; m < m1; m++) {
      const int32_t r = members[m];
      for (int32_t e = first[static_cast<size_t>(r)]; e < first[static_cast<size_t>(r) + 1]; e++) {
        const int32_t d = S.comp[static_cast<size_t>(out[static_cast<size_t>(e)])];
        if (d == c) continue;
        if (comp_sched[static_cast<size_t>(c)].is_none()) comp_sched[static_cast<size_t>(c)] = comp_sched[static_cast<size_t>(d)];
        const EffectSummary::Range R = S.comp_effects[static_cast<size_t>(d)];
        for (int32_t x = R.first; x < R.end; x++) {
          const Effect e = S.effects[static_cast<size_t>(x)];  // put may grow the table
          put(e);
        }
      }
    }
    S.comp_effects[static_cast<size_t>(c)] = EffectSummary::Range{begin, static_cast<int32_t>(S.effects.size())};
  }
  for (size_t r = 0; r < n; r++)
    S.sched[r] = !own_sched[r].is_none() ? own_sched[r] : comp_sched[static_cast<size_t>(S.comp[r])];
}

}  // namespace

// Dropping a type bound to a type parameter: its drop functions join out.
void gb_tp_arg(Checker& ck, TypeId type, std::vector<int64_t>& seen, std::vector<int64_t>& out) {
  if (type.raw() <= 0) return;
  const TypeId r = resolve(ck, type);
  if (syn::contains(seen, r.raw()) || !gd_type(ck, r)) return;
  seen.push_back(r.raw());
  gd_fns(ck, r, out);
}

// The type parameters a type mentions, looking through the kinds whose
// drops are their payload's; false when a type parameter sits where the
// pass cannot bind it.
bool gb_tps(Checker& ck, TypeId type, std::vector<TypeId>& out) {
  if (type.raw() <= 0) return true;
  const TypeId r = resolve(ck, type);
  switch (tk(ck.types, r)) {
    case G_TK_TPARAM:
      if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
      return true;
    case G_TK_ARRAY:
    case G_TK_REF:
    case G_TK_OPT:
    case G_TK_ATOMIC:
    case G_TK_VIEW:
    case G_TK_SHARED: return gb_tps(ck, type_as<InnerTy>(ck.types, r).inner, out);
    case G_TK_STRUCT: {
      const DeclId d = type_as<StructTy>(ck.types, r).decl;
      const ListId params = StructDecl{ck.tree(), d}.params();
      const TypeListId args = term_list(ck.types, r);
      if (args.is_none()) {
        for (int64_t i = 0; !params.is_none() && i < syn::nlen(ck.tree(), params); i++)
          if (syn::kind(ck.tree(), syn::node_at(ck.tree(), params, i)) == G_D_TPARAM) return false;
        return true;
      }
      for (int64_t i = 0; i < tl_len(ck.types, args); i++) {
        const TypeId u = gd_targ(ck, params, args, i);
        if (u.raw() > 0 && !gb_tps(ck, u, out)) return false;
      }
      return true;
    }
    default: return has_tparam(ck, r) == 0;
  }
}

std::vector<int64_t> fx_drops(Checker& ck, TypeId type, std::vector<int64_t>& memo) {
  std::vector<int64_t> out;
  if (type.raw() <= 0) return out;
  const size_t key = static_cast<size_t>(type.raw());
  if (memo.size() <= key) memo.resize(key + 1, 0);
  const SyntaxTree& t = ck.tree();
  if (memo[key] != 0) {
    const ListId n(memo[key] - 1);
    for (int64_t i = 0; i < syn::nlen(t, n); i++) out.push_back(syn::nat(t, n, i));
    return out;
  }
  gd_fns(ck, type, out);
  memo[key] = node_list(ck, out).raw() + 1;
  return out;
}

void fx_closures_of(Checker& ck, TypeId type, std::vector<DeclId>& out) {
  if (type.raw() <= 0) return;
  // A type with type parameters is matched as value_targets matches named
  // functions: by its parameter count and which parameters are mut.
  const bool g = has_tparam(ck, type) != 0;
  const int64_t n = g ? fn_np(ck, type) : 0, muts = g ? fn_muts(ck, type) : 0;
  for (const Checker::ClosureEntry& c : ck.cls) {
    if (c.value_type < 1) continue;
    const TypeId u(c.value_type);
    if (g ? fn_np(ck, u) == n && fn_muts(ck, u) == muts : ty_same(ck, u, type)) out.push_back(DeclId(c.fn_node));
  }
}

void effect_summary(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  EffectSummary& S = ck.effects;
  S = EffectSummary{};
  S.nodes = syn::count(t);
  Build B{ck, S, {}, {}, {}, {}, {}, {}};
  // Rows: the functions with a body, methods, closures and interface
  // methods first, in that order; others as the tables name them.
  for (int64_t f : ck.fns) B.row(DeclId(f));
  for (int64_t f : ck.ps.impl_methods) B.row(DeclId(f));
  for (const Checker::ClosureEntry& c : ck.cls) B.row(DeclId(c.fn_node));
  for (int64_t f : ck.ps.iface_methods) B.row(DeclId(f));
  // The recorded calls (an interface method calls its implementations).
  for (size_t e = 0; e < ck.call_from.size(); e++) B.edge(DeclId(ck.call_from[e]), DeclId(ck.call_to[e]));
  // Calls through function values run the closures of the value's type
  // (the named functions it may hold have their edges already).
  for (const Checker::ValueCall& v : ck.value_calls) {
    std::vector<DeclId> closures;
    fx_closures_of(ck, v.type, closures);
    for (const DeclId c : closures) {
      S.value_from.push_back(v.fn);
      S.value_to.push_back(c);
      B.edge(v.fn, c);
    }
  }
  // The drop functions drops may run.
  tparam_drop_set(ck);
  drop_edges(B);
  direct_effects(B);
  capture_owners(B);
  flow(B);
  S.built = true;
}

void fx_call_drops(Checker& ck, NodeId call, DeclId callee, std::vector<DeclId>& out) {
  const EffectSummary& S = ck.effects;
  if (!S.built || callee.raw() <= 0 || callee.raw() >= S.nodes) return;
  const TypeListId list = call_targs(ck, call);
  const ListId params = fn_ct_params(ck, callee);
  std::vector<int64_t> fns;
  for (int32_t i = S.pair_head.get(callee.raw()); i != 0; i = S.pairs[static_cast<size_t>(i - 1)].prev) {
    const EffectSummary::DropPair& p = S.pairs[static_cast<size_t>(i - 1)];
    if (p.any) continue;  // every drop function is the callee's own edge already
    const TypeId r = resolve(ck, p.type);
    if (tk(ck.types, r) != G_TK_TPARAM) continue;  // so is every drop of a type of its own
    const int64_t k = tparam_pos(ck, params, type_as<DeclTy>(ck.types, r).decl);
    if (k < 0 || list.is_none() || tl_len(ck.types, list) <= k) continue;
    const TypeId arg(tl_at(ck.types, list, k));
    if (has_tparam(ck, arg) != 0) {
      for (const int64_t f : ck.gd_targ_drops) fns.push_back(f);
      continue;
    }
    ck.gd_tparam_flag = true;
    gd_fns(ck, arg, fns);
    ck.gd_tparam_flag = false;
  }
  for (const int64_t f : fns)
    if (std::find(out.begin(), out.end(), DeclId(f)) == out.end()) out.push_back(DeclId(f));
}

std::span<const EffectSummary::Effect> fx_of(const Checker& ck, DeclId fn) {
  const EffectSummary& S = ck.effects;
  const int32_t r = fn.raw() > 0 ? S.row_of.get(fn.raw()) : 0;
  if (r == 0) return {};
  const EffectSummary::Range R = S.comp_effects[static_cast<size_t>(S.comp[static_cast<size_t>(r - 1)])];
  return std::span<const EffectSummary::Effect>(S.effects.data() + R.first, static_cast<size_t>(R.end - R.first));
}

NodeId fx_sched(const Checker& ck, DeclId fn) {
  const EffectSummary& S = ck.effects;
  const int32_t r = fn.raw() > 0 ? S.row_of.get(fn.raw()) : 0;
  return r == 0 ? NodeId::none() : S.sched[static_cast<size_t>(r - 1)];
}

GlobalWriteRef fx_write(const Checker& ck, int32_t record) {
  const size_t i = static_cast<size_t>(record - 1);
  if (i < ck.gwrites.size()) return GlobalWriteRef{ck.gwrites[i].fn, ck.gwrites[i].node};
  const Checker::CGlobalWrite& c = ck.c_global_writes[i - ck.gwrites.size()];
  return GlobalWriteRef{c.writer, c.node};
}

}  // namespace kvc
