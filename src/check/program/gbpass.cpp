// The global-borrow pass.
//
// While bodies are checked, the notes of gbnotes.cpp record which var
// globals are borrowed at each call and at each drop that may run a user
// drop function, and the ownership checks record every write of a global.
// Whether the code such a call or drop runs may write a borrowed global
// depends on the whole program (what the callee calls, what a function
// value may hold, which drop functions letting a value go runs, the type
// arguments of generic calls), so this pass runs once after every body has
// been checked. It adds to the call edges the function expressions that
// calls through values may reach and the drop functions each function may
// run, then, per borrowed global, finds the functions that may write it by
// a backwards search over the edges, and reports E0461 at the first call or
// drop point that reaches one of them.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Functions may hold at most this many distinct dropped types; a further
// type is recorded as "any type", so propagation ends under unbounded
// generic nesting.
constexpr int64_t kMaxPairs = 32;

void add_unique(std::vector<int64_t>& list, int64_t x) {
  if (!syn::contains(list, x)) list.push_back(x);
}

// A per-node slot, grown on demand.
int64_t& slot(std::vector<int64_t>& v, const SyntaxTree& t, int64_t n) {
  const size_t i = syn::at(t, NodeId(n));
  if (v.size() <= i) v.resize(i + 1, 0);
  return v[i];
}

// The type-argument list of a call, none when it has none.
TypeListId call_targs(const Checker& ck, NodeId call) {
  const auto& col = ck.node[NC_CALL_TARGS];
  const size_t i = syn::at(ck.tree(), call);
  return i < col.size() ? TypeListId(col[i]) : TypeListId::none();
}

// The compile-time parameters of a function declaration (0 for a function
// expression, which has none of its own).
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

// The work list of dropped types per function: parallel arrays by pair
// number, and the newest pair of each function (number + 1, 0 none).
struct DropPairs {
  std::vector<int64_t> fns, types, prev, heads;
};

// The working data of one run of the pass.
struct Pass {
  std::vector<int64_t> from, to;                  // the full edge list
  DropPairs pairs;
  std::vector<int64_t> memo_walk, memo_report;    // gb_drops memos: type id -> node list + 1
  std::vector<int64_t> stamp, origin;             // per function node
  std::vector<int64_t> in_head, in_next;          // incoming edges of the full list
};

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

namespace {

// Adds (function, type) unless the function already drops that type, or
// any type (-1).
void gb_pair(Checker& ck, DropPairs& p, int64_t type, int64_t fn) {
  const SyntaxTree& t = ck.tree();
  int64_t count = 0;
  for (int64_t i = slot(p.heads, t, fn); i != 0; i = p.prev[static_cast<size_t>(i - 1)]) {
    const int64_t u = p.types[static_cast<size_t>(i - 1)];
    if (u == -1 || u == type || (u > 0 && type > 0 && ty_same(ck, TypeId(u), TypeId(type)))) return;
    count++;
  }
  p.fns.push_back(fn);
  p.types.push_back(count >= kMaxPairs ? -1 : type);
  p.prev.push_back(slot(p.heads, t, fn));
  slot(p.heads, t, fn) = static_cast<int64_t>(p.fns.size());
}

// The user drop functions dropping a type may run, memoised by type id
// under the current drop-walk mode.
std::vector<int64_t> gb_drops(Checker& ck, int64_t type, std::vector<int64_t>& memo) {
  std::vector<int64_t> out;
  if (type <= 0) return out;
  const size_t key = static_cast<size_t>(type);
  if (memo.size() <= key) memo.resize(key + 1, 0);
  const SyntaxTree& t = ck.tree();
  if (memo[key] != 0) {
    const ListId n(memo[key] - 1);
    for (int64_t i = 0; i < syn::nlen(t, n); i++) out.push_back(syn::nat(t, n, i));
    return out;
  }
  gd_fns(ck, TypeId(type), out);
  memo[key] = node_list(ck, out).raw() + 1;
  return out;
}

std::string fn_name(Checker& ck, DeclId f) { return nm(ck, NamedDecl{ck.tree(), f}.name()); }

bool is_fn_expr(const Checker& ck, int64_t f) {
  for (size_t i = 0; i < ck.cls.size(); i++)
    if (ck.cls[i].fn_node == f && ck.cls[i].is_expr == 1) return true;
  return false;
}

// The global writes, those of function bodies first, then those of the C
// functions whose uses(...) lists name globals.
struct Writes {
  const Checker& ck;
  size_t size() const { return ck.gwrites.size() + ck.c_global_writes.size(); }
  bool body(size_t i) const { return i < ck.gwrites.size(); }
  size_t c(size_t i) const { return i - ck.gwrites.size(); }
  int64_t writer(size_t i) const { return body(i) ? ck.gwrites[i].fn.raw() : ck.c_global_writes[c(i)].writer.raw(); }
  int64_t name(size_t i) const { return body(i) ? ck.gwrites[i].name.raw() : ck.c_global_writes[c(i)].name.raw(); }
  int64_t node(size_t i) const { return body(i) ? ck.gwrites[i].node.raw() : ck.c_global_writes[c(i)].node.raw(); }
  int64_t whole(size_t i) const { return body(i) ? ck.gwrites[i].whole : ck.c_global_writes[c(i)].whole; }
};

// Who wrote a global, as the message shows it.
std::string gb_writer(Checker& ck, const Writes& w, size_t i) {
  const int64_t f = w.writer(i);
  const std::string line = std::to_string(syn::line(ck.tree(), NodeId(w.node(i))));
  if (is_fn_expr(ck, f)) return "a function expression writes it, line " + line;
  return "'" + fn_name(ck, DeclId(f)) + "' writes it, line " + line;
}

// Step 2: a call through a function value may reach every function
// expression of its type.
void value_edges(Checker& ck, Pass& p) {
  for (size_t i = 0; i < ck.value_calls.size(); i++)
    for (size_t k = 0; k < ck.cls.size(); k++) {
      const int64_t K = ck.cls[k].value_type;
      if (K > 0 && ty_same(ck, TypeId(K), ck.value_calls[i].type)) {
        p.from.push_back(ck.value_calls[i].fn.raw());
        p.to.push_back(ck.cls[k].fn_node);
      }
    }
}

// Step 3: the drop functions a type bound to a type parameter anywhere in
// the program may run (instances of generic structs and unions, and the
// type arguments of generic calls).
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

// Step 4: what each function's drops may run becomes call edges, the drops
// of a type parameter passing to the callers that bind it.
void drop_edges(Checker& ck, Pass& p) {
  const SyntaxTree& t = ck.tree();
  // Generic calls per generic function, and recorded call edges per callee,
  // newest first.
  std::vector<int64_t> gen_head, gen_next(ck.generic_calls.size(), 0);
  for (size_t c = 0; c < ck.generic_calls.size(); c++) {
    int64_t& h = slot(gen_head, t, ck.generic_calls[c].callee.raw());
    gen_next[c] = h;
    h = static_cast<int64_t>(c) + 1;
  }
  std::vector<int64_t> edge_head, edge_next(ck.call_from.size(), 0);
  for (size_t e = 0; e < ck.call_from.size(); e++) {
    int64_t& h = slot(edge_head, t, ck.call_to[e]);
    edge_next[e] = h;
    h = static_cast<int64_t>(e) + 1;
  }
  for (const Checker::DropFnType& d : ck.gd_fn_types) gb_pair(ck, p.pairs, d.type.raw(), d.fn.raw());

  std::vector<int64_t> all_drops;
  for (const Checker::DropImpl& d : ck.drop_impls) add_unique(all_drops, d.method.raw());
  for (size_t w = 0; w < p.pairs.fns.size(); w++) {
    const int64_t f = p.pairs.fns[w], ty = p.pairs.types[w];
    std::vector<int64_t> found;
    if (ty == -1) {
      found = all_drops;
    } else if (tk(ck.types, resolve(ck, TypeId(ty))) == G_TK_TPARAM) {
      const int64_t k = tparam_pos(ck, fn_ct_params(ck, DeclId(f)), type_as<DeclTy>(ck.types, resolve(ck, TypeId(ty))).decl);
      std::vector<int64_t> callers;
      for (int64_t c = slot(gen_head, t, f); c != 0; c = gen_next[static_cast<size_t>(c - 1)]) {
        const size_t ci = static_cast<size_t>(c - 1);
        const int64_t caller = ck.generic_calls[ci].caller.raw();
        const TypeListId list = call_targs(ck, ck.generic_calls[ci].call);
        if (caller != 0) callers.push_back(caller);
        if (caller == 0 || list.is_none() || k < 0 || tl_len(ck.types, list) <= k) continue;
        gb_pair(ck, p.pairs, tl_at(ck.types, list, k), caller);
      }
      // Reached some other way (through a function value), the type
      // parameter may stand for any type bound to one.
      bool unbound = k == -1;
      for (int64_t e = slot(edge_head, t, f); e != 0 && !unbound; e = edge_next[static_cast<size_t>(e - 1)])
        if (!syn::contains(callers, ck.call_from[static_cast<size_t>(e - 1)])) unbound = true;
      if (unbound) found = ck.gd_targ_drops;
    } else {
      ck.gd_tparam_flag = true;
      found = gb_drops(ck, ty, p.memo_walk);
      ck.gd_tparam_flag = false;
      if (has_tparam(ck, TypeId(ty)) != 0) {
        std::vector<TypeId> tps;
        if (gb_tps(ck, TypeId(ty), tps)) {
          for (const TypeId P : tps) gb_pair(ck, p.pairs, P.raw(), f);
        } else {
          gb_pair(ck, p.pairs, -1, f);
        }
      }
    }
    for (int64_t d : found) {
      p.from.push_back(f);
      p.to.push_back(d);
    }
  }
}

// The functions a row's call or drop may run first, in the order they are
// looked at.
std::vector<int64_t> candidates(Checker& ck, Pass& p, size_t row) {
  const SyntaxTree& t = ck.tree();
  const int64_t kind = ck.gb_notes[row].kind, target = ck.gb_notes[row].target, node = ck.gb_notes[row].node.raw();
  std::vector<int64_t> out;
  if (kind == 0) {
    out.push_back(target);
    const TypeListId list = call_targs(ck, NodeId(node));
    if (list.is_none()) return out;
    const ListId params = fn_ct_params(ck, DeclId(target));
    for (int64_t i = slot(p.pairs.heads, t, target); i != 0; i = p.pairs.prev[static_cast<size_t>(i - 1)]) {
      const int64_t ty = p.pairs.types[static_cast<size_t>(i - 1)];
      if (ty == -1) {
        for (const Checker::DropImpl& d : ck.drop_impls) out.push_back(d.method.raw());
        continue;
      }
      const TypeId r = resolve(ck, TypeId(ty));
      if (tk(ck.types, r) != G_TK_TPARAM) continue;
      const int64_t k = tparam_pos(ck, params, type_as<DeclTy>(ck.types, r).decl);
      if (k < 0 || k >= tl_len(ck.types, list)) continue;
      for (int64_t d : gb_drops(ck, tl_at(ck.types, list, k), p.memo_report)) out.push_back(d);
    }
  } else if (kind == 1) {
    for (const DeclId f : value_targets(ck, TypeId(target))) out.push_back(f.raw());
    for (size_t k = 0; k < ck.cls.size(); k++)
      if (ck.cls[k].value_type > 0 && ty_same(ck, TypeId(ck.cls[k].value_type), TypeId(target)))
        out.push_back(ck.cls[k].fn_node);
  } else {
    out = gb_drops(ck, target, p.memo_report);
  }
  return out;
}

}  // namespace

void gb_checks(Checker& ck) {
  const Writes writes{ck};
  if (writes.size() == 0 || ck.gb_notes.empty()) return;
  const SyntaxTree& t = ck.tree();
  Pass p;
  p.from = ck.call_from;
  p.to = ck.call_to;
  value_edges(ck, p);
  tparam_drop_set(ck);
  drop_edges(ck, p);

  // Incoming edges of the full list per callee, newest first.
  p.in_next.assign(p.from.size(), 0);
  for (size_t e = 0; e < p.from.size(); e++) {
    int64_t& h = slot(p.in_head, t, p.to[e]);
    p.in_next[e] = h;
    h = static_cast<int64_t>(e) + 1;
  }

  // One search per borrowed global and whole flag, in order of first note.
  std::vector<int64_t> keys;
  for (const Checker::GbNote& n : ck.gb_notes) add_unique(keys, 2 * n.global.raw() + n.whole);
  for (size_t ki = 0; ki < keys.size(); ki++) {
    const int64_t key = keys[ki], g = key / 2, whole = key % 2, s = static_cast<int64_t>(ki) + 1;
    std::vector<int64_t> queue;
    for (size_t w = 0; w < writes.size(); w++) {
      if (writes.name(w) != g || (whole == 1 && writes.whole(w) != 1)) continue;
      const int64_t f = writes.writer(w);
      if (slot(p.stamp, t, f) == s) continue;
      slot(p.stamp, t, f) = s;
      slot(p.origin, t, f) = static_cast<int64_t>(w) + 1;
      queue.push_back(f);
    }
    for (size_t q = 0; q < queue.size(); q++) {
      const int64_t f = queue[q], origin = slot(p.origin, t, f);
      for (int64_t e = slot(p.in_head, t, f); e != 0; e = p.in_next[static_cast<size_t>(e - 1)]) {
        const int64_t c = p.from[static_cast<size_t>(e - 1)];
        if (c <= 0 || slot(p.stamp, t, c) == s) continue;
        slot(p.stamp, t, c) = s;
        slot(p.origin, t, c) = origin;
        queue.push_back(c);
      }
    }
    if (queue.empty()) continue;
    std::vector<int64_t> reported;
    for (size_t row = 0; row < ck.gb_notes.size(); row++) {
      const int64_t node = ck.gb_notes[row].node.raw();
      if (2 * ck.gb_notes[row].global.raw() + ck.gb_notes[row].whole != key || syn::contains(reported, node)) continue;
      for (int64_t c : candidates(ck, p, row)) {
        if (c < 0 || slot(p.stamp, t, c) != s) continue;
        reported.push_back(node);
        const std::string by = gb_writer(ck, writes, static_cast<size_t>(slot(p.origin, t, c) - 1));
        const std::string global = nm(ck, NameId(g));
        if (ck.gb_notes[row].kind == 2)
          err(ck, NodeId(node), "E0461",
              "a value let go here runs " + fn_name(ck, DeclId(c)) + ", which may write the global '" + global +
                  "', borrowed here (" + by + "): end the borrow before the value goes, or let it go after");
        else
          err(ck, NodeId(node), "E0461",
              "this call may write the global '" + global + "', which is borrowed here (" + by +
                  "): end the borrow before the call, or copy what it reads");
        break;
      }
    }
  }
}

}  // namespace kvc
