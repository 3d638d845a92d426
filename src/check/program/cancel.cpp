// Two program passes over the call edges, once every body is checked:
//
// - lock_checks: a statement that holds a lock may not wait. An await
//   written in it is refused where it stands; here a lock-holding statement
//   that calls a function that can await (an async function, a user of the
//   async scheduler, or a caller of either, down any chain) is refused.
// - stop_checks: a task or a spawned child can be asked to stop, and the
//   functions it runs then see Cancelled at their waits. A call whose only
//   failure is Cancelled, left unhandled in a function that can run in a
//   task (a task fn, a function a spawn or std::detach starts, one called in
//   a spawned child, or one they call), is refused. Detached functions are
//   roots too: they are cancelled when main returns while they still run.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// The call edges grouped by one end, each group in recording order: the
// other ends of the edges whose key end is node n are
// other[start[n] .. start[n + 1]).
struct EdgeIndex {
  std::vector<int64_t> start, other;
};

EdgeIndex group_edges(const Checker& ck, const std::vector<int64_t>& key, const std::vector<int64_t>& val) {
  const int64_t n = syn::count(ck.tree());
  EdgeIndex ix;
  ix.start.assign(static_cast<size_t>(n) + 2, 0);
  auto in_range = [&](int64_t x) { return x > 0 && x < n; };
  for (size_t i = 0; i < key.size(); i++)
    if (in_range(key[i]) && in_range(val[i])) ix.start[static_cast<size_t>(key[i]) + 2]++;
  for (size_t i = 2; i < ix.start.size(); i++) ix.start[i] += ix.start[i - 1];
  ix.other.assign(static_cast<size_t>(ix.start.back()), 0);
  for (size_t i = 0; i < key.size(); i++)
    if (in_range(key[i]) && in_range(val[i]))
      ix.other[static_cast<size_t>(ix.start[static_cast<size_t>(key[i]) + 1]++)] = val[i];
  return ix;
}

// Marks everything reachable from the roots along the grouped edges.
std::vector<uint8_t> reach(const Checker& ck, const EdgeIndex& ix, const std::vector<int64_t>& roots) {
  const int64_t n = syn::count(ck.tree());
  std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
  std::vector<int64_t> stack;
  for (int64_t r : roots)
    if (r > 0 && r < n && seen[static_cast<size_t>(r)] == 0) {
      seen[static_cast<size_t>(r)] = 1;
      stack.push_back(r);
    }
  while (!stack.empty()) {
    const int64_t f = stack.back();
    stack.pop_back();
    for (int64_t i = ix.start[static_cast<size_t>(f)]; i < ix.start[static_cast<size_t>(f) + 1]; i++) {
      const int64_t g = ix.other[static_cast<size_t>(i)];
      if (seen[static_cast<size_t>(g)] == 0) {
        seen[static_cast<size_t>(g)] = 1;
        stack.push_back(g);
      }
    }
  }
  return seen;
}

bool seen_at(const std::vector<uint8_t>& seen, int64_t f) {
  return f > 0 && f < static_cast<int64_t>(seen.size()) && seen[static_cast<size_t>(f)] != 0;
}

}  // namespace

void lock_checks(Checker& ck) {
  if (ck.locked_calls.empty()) return;
  const SyntaxTree& t = ck.tree();
  std::vector<int64_t> roots;
  for (int64_t f : ck.fns)
    if (FnDecl{t, DeclId(f)}.is_async() == 1) roots.push_back(f);
  for (const Checker::SchedUse& s : ck.sched_calls)
    if (s.fn != 0) roots.push_back(s.fn);
  // Backward: from each function that can await to its callers.
  const std::vector<uint8_t> can_await = reach(ck, group_edges(ck, ck.call_to, ck.call_from), roots);
  const std::vector<Checker::LockedCalls> locked = ck.locked_calls;
  for (const Checker::LockedCalls& lc : locked) {
    const int64_t end = min_i(lc.end, static_cast<int64_t>(ck.call_to.size()));
    for (int64_t e = max_i(lc.first, 0); e < end; e++) {
      const int64_t g = ck.call_to[static_cast<size_t>(e)];
      if (!seen_at(can_await, g)) continue;
      err_name(ck, lc.stmt, "E0447",
               "a lock is not held across an await: this statement holds one and calls a function that can await "
               "(take its result into a variable first, then lock):",
               NamedDecl{t, DeclId(g)}.name());
      break;
    }
  }
}

void stop_checks(Checker& ck) {
  if (ck.stop_calls.empty()) return;
  std::vector<int64_t> roots = ck.spawned_callees;
  roots.insert(roots.end(), ck.ps.task_fns.begin(), ck.ps.task_fns.end());
  for (const Checker::RemoteSpawn& r : ck.remote_spawns) roots.push_back(r.fn.raw());
  for (const Checker::HandleSpawn& h : ck.handle_spawns) roots.push_back(h.fn.raw());
  for (const DeclId f : ck.detached_fns) roots.push_back(f.raw());
  // Forward: from each function that runs in a task to what it calls.
  const std::vector<uint8_t> in_task = reach(ck, group_edges(ck, ck.call_from, ck.call_to), roots);
  const std::vector<Checker::StopCall> calls = ck.stop_calls;
  for (const Checker::StopCall& c : calls)
    if (seen_at(in_task, c.fn.raw()))
      err(ck, c.call, "E0502",
          "this can stop with Cancelled: the function runs in a task, or a spawned child, that can be asked to stop: "
          "write ?, or match on it");
}

}  // namespace kvc
