// Three program passes over what the function bodies recorded, run
// together once every body is checked:
//
// - region functions: a function that uses new outside a reserve block of
//   its own allocates in its caller's region, and so does one that calls
//   such a function outside a reserve block. The mark is left on the
//   function's declaration for the later passes and for lowering; an async
//   function may not carry it (its future outlives the call), and the entry
//   function, which has no caller, may not allocate outside a reserve block.
// - blocking versions: an async function also runs to completion on a
//   worker (awaited in a spawned child, as an async task fn, or called from
//   code that is not async). It has none when its body needs the scheduler
//   (a future value or task awaited, spawn, select, a call through an async
//   function's value) or when it awaits a function that has none.
// - cancellation: select cancels its losing arms, and a detached future is
//   cancelled when main returns; a function cancelled while it waits holding
//   a task or future it has not joined would lose it.
//
// None of them walks the syntax tree: they read the records in the order
// the bodies left them, and report in that order.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

int64_t nodes(const Checker& ck) { return syn::count(ck.tree()); }

std::string fn_name(const Checker& ck, DeclId decl) { return nm(ck, FnDecl{ck.tree(), decl}.name()); }

std::string line_of(const Checker& ck, NodeId node) { return std::to_string(syn::line(ck.tree(), node)); }

// Whether node a stands before node b in the source (b none: always).
bool earlier(const Checker& ck, NodeId a, NodeId b) {
  if (b.is_none()) return true;
  const SyntaxTree& t = ck.tree();
  if (syn::file(t, a) != syn::file(t, b)) return false;
  const int64_t sa = syn::span_start(t, a), sb = syn::span_start(t, b);
  return sa >= 0 && sb >= 0 && sa < sb;
}

// The await edges in the order they were met: those of the conformances,
// recorded before any body, then those of the bodies.
void await_edges(const Checker& ck, std::vector<int64_t>& from, std::vector<int64_t>& to) {
  from.clear();
  to.clear();
  for (const Checker::AwaitEdge& a : ck.await_edges) {
    from.push_back(a.from);
    to.push_back(a.to.raw());
  }
  for (const Checker::AsyncAwait& a : ck.async_awaits) {
    from.push_back(a.fn);
    to.push_back(a.callee.raw());
  }
}

void set_at(std::vector<int64_t>& v, int64_t i, int64_t x) {
  if (i > 0 && i < static_cast<int64_t>(v.size())) v[static_cast<size_t>(i)] = x;
}

int64_t get_at(const std::vector<int64_t>& v, int64_t i) {
  return i > 0 && i < static_cast<int64_t>(v.size()) ? v[static_cast<size_t>(i)] : 0;
}

}  // namespace

bool region_allocating(const Checker& ck, DeclId fn) {
  const auto& marks = ck.node[NC_FN_MARKS];
  const int64_t f = fn.raw();
  return f > 0 && f < static_cast<int64_t>(marks.size()) && (marks[static_cast<size_t>(f)] & 1) != 0;
}

std::vector<int64_t> no_blocking_table(const Checker& ck) {
  std::vector<int64_t> table(static_cast<size_t>(nodes(ck)), 0);
  // A function's entry is the first node of its body that needs the
  // scheduler; the scheduler witnesses (futures made and not awaited at
  // once, scheduler builtins, selects) and the first awaits of a value are
  // kept apart, so the earlier of the two stands.
  auto note = [&](int64_t fn, int64_t node) {
    if (fn <= 0 || fn >= nodes(ck) || node <= 0) return;
    int64_t& e = table[static_cast<size_t>(fn)];
    if (e == 0 || earlier(ck, NodeId(node), NodeId(e))) e = node;
  };
  for (const Checker::SchedUse& w : ck.witnesses) note(w.fn, w.node);
  for (const Checker::SchedAwait& s : ck.sched_awaits) note(s.fn, s.node);
  return table;
}

void blocking_versions(Checker& ck) {
  // Nothing needs the scheduler: every function has its blocking version
  // (and the table by node is not worth making).
  if (ck.witnesses.empty() && ck.sched_awaits.empty()) return;
  std::vector<int64_t> table = no_blocking_table(ck);
  std::vector<int64_t> from, to;
  await_edges(ck, from, to);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < from.size(); i++)
      if (from[i] > 0 && get_at(table, from[i]) == 0 && get_at(table, to[i]) != 0) {
        set_at(table, from[i], get_at(table, to[i]));
        changed = true;
      }
  }
  const std::vector<Checker::ChildAwait> child_awaits = ck.child_awaits;
  for (const Checker::ChildAwait& c : child_awaits) {
    const int64_t g = c.fn.raw(), n = get_at(table, g);
    if (n != 0)
      err(ck, c.call, "E0628",
          "a spawned child awaits '" + fn_name(ck, DeclId(g)) + "' on its worker, as its blocking version, and it has none (line " +
              line_of(ck, NodeId(n)) + " waits for a future value, or uses spawn or select)");
  }
  const std::vector<int64_t> task_fns = ck.ps.task_fns;
  for (int64_t f : task_fns) {
    const int64_t n = get_at(table, f);
    if (FnDecl{ck.tree(), DeclId(f)}.is_async() == 1 && n != 0)
      err(ck, NodeId(f), "E0628",
          "an async task fn runs as its blocking version on a worker, and it has none (line " + line_of(ck, NodeId(n)) +
              " waits for a future value, or uses spawn or select)");
  }
  const std::vector<Checker::BlockingCall> calls = ck.blocking_version_calls;
  for (const Checker::BlockingCall& c : calls) {
    const int64_t g = c.callee.raw(), n = get_at(table, g);
    if (n != 0)
      err(ck, c.call, "E0628",
          "'" + fn_name(ck, DeclId(g)) + "' has no blocking version (line " + line_of(ck, NodeId(n)) +
              " waits for a task or a future value, uses spawn or select, or calls through an async function's "
              "value): call it from an async function, or run it with std::block_on(...)");
  }
}

void cancel_checks(Checker& ck) {
  if (ck.held_waits.empty()) return;  // no wait holds anything
  // W: each function that may be cancelled while it holds an unjoined task
  // or future, with the held-at-wait record (plus 1) that explains it.
  std::vector<int64_t> held(static_cast<size_t>(nodes(ck)), 0);
  for (size_t i = 0; i < ck.held_waits.size(); i++)
    if (get_at(held, ck.held_waits[i].fn.raw()) == 0)
      set_at(held, ck.held_waits[i].fn.raw(), static_cast<int64_t>(i) + 1);
  std::vector<int64_t> from, to;
  await_edges(ck, from, to);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < from.size(); i++)
      if (get_at(held, to[i]) != 0 && get_at(held, from[i]) == 0 && from[i] > 0) {
        set_at(held, from[i], get_at(held, to[i]));
        changed = true;
      }
  }
  const SyntaxTree& t = ck.tree();
  const std::vector<Checker::Cancellable> cancellables = ck.cancellables;
  for (const Checker::Cancellable& c : cancellables) {
    const int64_t r = get_at(held, c.fn.raw());
    if (r == 0) continue;
    const size_t w = static_cast<size_t>(r - 1);
    const Checker::HeldWait& hw = ck.held_waits[w];
    const std::string why = "while it waits (line " + line_of(ck, hw.node) + ", in '" + fn_name(ck, hw.fn) +
                            "') holding '" + nm(ck, hw.name) +
                            "', a task or future it has not joined";
    const std::string g = fn_name(ck, c.fn);
    const NodeId at = c.node;
    if (syn::kind(t, at) == G_E_CALL)
      err(ck, at, "E0634",
          "a detached '" + g + "' is cancelled if it still runs when main returns, and it may be " + why +
              ": join it before that wait, or await this call instead of detaching it");
    else
      err(ck, at, "E0634",
          "select may cancel '" + g + "' " + why + ": join it before that wait, or do not select on this call");
  }
}

void region_functions(Checker& ck, DeclId entry) {
  const SyntaxTree& t = ck.tree();
  auto& marks = ck.node[NC_FN_MARKS];
  auto mark = [&](int64_t f) {
    if (f > 0 && f < static_cast<int64_t>(marks.size())) marks[static_cast<size_t>(f)] |= 1;
  };
  // An allocation outside any function marks "function 0", which only the
  // entry steps below read.
  bool zero_marked = false;
  for (const Checker::RegionAlloc& a : ck.region_allocs) {
    const int64_t f = a.fn;
    mark(f);
    zero_marked = zero_marked || f == 0;
  }
  // An interface method allocates in its caller's region when one of its
  // implementations does: a call through an interface value passes the
  // region to that one, so its caller must have one.
  std::vector<int64_t> sigs, impls;
  for (const Conformance& c : ck.conformances) {
    const NameId st = StructDecl{t, c.st}.name();
    const ListId methods = IfaceDecl{t, c.iface}.methods();
    for (int64_t k = 0; k < syn::count_of(t, methods); k++) {
      const NodeId f = syn::node_at(t, methods, k);
      for (size_t e = 0; e < ck.ps.iface_methods.size(); e++) {
        if (ck.ps.iface_methods[e] != f.raw()) continue;
        const int64_t m = method_of(ck, st, NameId(ck.ps.iface_method_names[e]));
        if (m <= 0) continue;
        sigs.push_back(f.raw());
        impls.push_back(m);
      }
    }
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < sigs.size(); i++)
      if (region_allocating(ck, DeclId(impls[i])) && !region_allocating(ck, DeclId(sigs[i]))) {
        mark(sigs[i]);
        changed = true;
      }
    for (size_t i = 0; i < ck.region_free_calls.size(); i++) {
      const int64_t c = ck.region_free_calls[i].fn.raw(), g = ck.region_free_calls[i].callee.raw();
      if (c != 0 && region_allocating(ck, DeclId(g)) && !region_allocating(ck, DeclId(c))) {
        mark(c);
        changed = true;
      }
    }
  }
  region_growth_pass(ck);
  blocking_versions(ck);
  cancel_checks(ck);
  const std::vector<int64_t> fns = ck.fns;
  for (int64_t f : fns)
    if (FnDecl{t, DeclId(f)}.is_async() == 1 && region_allocating(ck, DeclId(f)))
      err(ck, NodeId(f), "E0714",
          "an async function cannot allocate in its caller's region (a future outlives the call): use new inside a "
          "reserve block of its own");
  // Without an entry function only an allocation outside any function
  // (already refused where it stands, unless softened) marks entry 0.
  if (entry.is_none() ? !zero_marked : !region_allocating(ck, entry)) return;
  const std::vector<Checker::RegionAlloc> allocs = ck.region_allocs;
  for (const Checker::RegionAlloc& a : allocs)
    if (a.fn == entry.raw())
      err(ck, a.node, "E0701", "new allocates in a region: use it inside a reserve block");
  const std::vector<Checker::RegionFreeCall> free_calls = ck.region_free_calls;
  for (const Checker::RegionFreeCall& c : free_calls)
    if (c.fn == entry && region_allocating(ck, c.callee))
      err(ck, c.call, "E0701",
          "this call allocates in a region (its function uses new): make it inside a reserve block");
}

}  // namespace kvc
