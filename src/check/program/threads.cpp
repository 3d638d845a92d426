// The thread-safety pass: code that runs on a thread other than the one
// that started it (task fns, detached functions, run_blocking and
// std::workers targets, the spawned children of task blocks and the spawns
// into a block from outside its body), judged once for the whole program
// over the effect summary of every function (check/effects.h), and the
// rule that Local(T) is a global's type only.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

constexpr int64_t kRemoteBase = 1000000;

std::string fn_name(const Checker& ck, DeclId fn) {
  const NameId name = NamedDecl{ck.tree(), fn}.name();
  return name.raw() > 0 ? nm(ck, name) : std::string();  // name 0 is a keyword, never a function's
}

std::string line_text(const Checker& ck, NodeId node) { return std::to_string(syn::line(ck.tree(), node)); }

// An interface method's parameter list may hold type parameters its
// implementations do not: a parameter is matched by its place among the
// value parameters. The place of parameter pos among them, and back.
int64_t value_param_index(const Checker& ck, DeclId fn, int64_t pos) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, fn}.params();
  int64_t k = 0;
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    if (syn::kind(t, syn::node_at(t, params, i)) != G_D_PARAM) continue;
    if (i == pos) return k;
    k++;
  }
  return -1;
}

int64_t value_param_pos(const Checker& ck, DeclId fn, int64_t index) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, fn}.params();
  for (int64_t i = 0, k = 0; i < syn::count_of(t, params); i++) {
    if (syn::kind(t, syn::node_at(t, params, i)) != G_D_PARAM) continue;
    if (k++ == index) return i;
  }
  return -1;
}

// Step 2: the spawns that reach a block through its handle, passed to a
// &Tasks parameter and maybe passed on from there.
void handle_parties(Checker& ck, int64_t& counter) {
  const size_t passes = ck.handons.size();
  for (size_t r = 0; r < passes; r++) {
    const int64_t block = ck.handons[r].block.raw();
    std::vector<int64_t> work_fns{ck.handons[r].callee.raw()}, work_pos{ck.handons[r].position};
    for (size_t w = 0; w < work_fns.size(); w++) {
      const int64_t f = work_fns[w], p = work_pos[w];
      for (size_t h = 0; h < ck.handle_spawns.size(); h++) {
        const Checker::HandleSpawn hs = ck.handle_spawns[h];
        if (hs.in_fn.raw() == f && hs.param == p) ny_remote_party(ck, NodeId(block), hs.fn, hs.node, hs.keys, counter++);
      }
      auto follow = [&](int64_t cf, int64_t cp) {
        bool seen = false;
        for (size_t x = 0; x < work_fns.size() && !seen; x++) seen = work_fns[x] == cf && work_pos[x] == cp;
        if (!seen) {
          work_fns.push_back(cf);
          work_pos.push_back(cp);
        }
      };
      for (size_t k = 0; k < ck.param_handons.size(); k++) {
        const Checker::ParamHandOn& ph = ck.param_handons[k];
        if (ph.fn.raw() == f && ph.param == p) follow(ph.callee.raw(), ph.position);
      }
      // An interface method (called on an interface value or through a
      // type parameter's bound) passes the handle to every implementation,
      // at the same position.
      if (syn::contains(ck.ps.iface_methods, f)) {
        const int64_t k = value_param_index(ck, DeclId(f), p);
        for (size_t e = 0; e < ck.call_from.size(); e++)
          if (ck.call_from[e] == f && k >= 0) follow(ck.call_to[e], value_param_pos(ck, DeclId(ck.call_to[e]), k));
      }
    }
  }
}

// The messages of one kind of code that runs elsewhere; an empty text
// means the rule does not apply to it.
struct Wording {
  std::string region, scheduler, scheduler_tail, shared, c_code, var_global, local;
};

void judge(Checker& ck, DeclId fn, NodeId at, const Wording& w) {
  if (region_allocating(ck, fn)) err(ck, at, "E0620", w.region);
  const NodeId sched = fx_sched(ck, fn);
  if (!w.scheduler.empty() && !sched.is_none()) err(ck, at, "E0621", w.scheduler + line_text(ck, sched) + w.scheduler_tail);
  for (const EffectSummary::Effect& x : fx_of(ck, fn)) {
    if (!x.threads || !x.local.is_none()) continue;
    const int64_t k = x.key;
    if (k <= -3 && (-k) % 2 == 1)
      err(ck, at, "E0620", w.shared);
    else if (k == -1)
      err(ck, at, "E0622", w.c_code);
    else if (k >= 0)
      err_name(ck, at, "E0623", w.var_global, NameId(k));
  }
  // A closure it runs may use the variables of the code that made it,
  // which goes on alongside (or ends first).
  if (w.local.empty()) return;
  for (const EffectSummary::Effect& x : fx_of(ck, fn))
    if (!x.local.is_none()) err_name(ck, at, "E0619", w.local, NameId(x.key));
}

// ---- races between the parties of a task block -----------------------------------------

// What a party touches: a GlobalKey, or a local variable (its declaration
// and type, and its name as the key); the mode (1 use, 2 write); the function the party called
// through which the touch was found (none for a touch of its own); the node.
struct Touch {
  NodeId block;
  int64_t party = 0, key = 0;
  NodeId local;
  TypeId local_type;
  int64_t mode = 0;
  DeclId via;
  NodeId node;
};

// A closure's declaration has a made-up name, which no program can
// write: it is named by its line. A method is named as Type.method.
std::string via_text(const Checker& ck, DeclId via) {
  if (via.is_none()) return std::string();
  if (cl_index(ck, via) >= 0) return " (through the function expression of line " + line_text(ck, via) + ")";
  return " (through '" + fn_name(ck, via) + "')";
}

std::string pair_text(const Checker& ck, const std::vector<Touch>& T, size_t i, size_t j) {
  const NodeId b = T[i].block;
  if (T[i].party == T[j].party)
    return "two copies of " + ny_party_name(ck, b, T[i].party) + " (" + ny_why_many(T[i].party);
  return ny_party_name(ck, b, T[i].party) + " and " + ny_party_name(ck, b, T[j].party);
}

bool reported(std::vector<int64_t>& blocks, std::vector<int64_t>& keys, int64_t b, int64_t k) {
  for (size_t i = 0; i < blocks.size(); i++)
    if (blocks[i] == b && keys[i] == k) return true;
  blocks.push_back(b);
  keys.push_back(k);
  return false;
}

// What a party's call stands for: a function, or, for a call through a
// function value (recorded as the call node), each closure of the value's
// type (the named functions it may hold are recorded at the call).
void party_callees(Checker& ck, DeclId f, std::vector<DeclId>& out) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, f) != G_E_CALL) {
    out.push_back(f);
    return;
  }
  TypeId ty = resolve(ck, expr_ty(ck, CallNode{t, f}.callee()));
  if (ty.raw() > 0 && tk(ck.types, ty) == G_TK_REF) ty = resolve(ck, type_as<RefTy>(ck.types, ty).target);
  if (ty.raw() <= 0 || tk(ck.types, ty) != G_TK_FN) return;
  fx_closures_of(ck, ty, out);
}

// A local a closure captures is a party's through the calls that run the
// closure: two parties that reach it, one writing, race on it like on a
// global. Races of two touches of a party's own are judged at the block
// (with the field paths they name), and so are those it reported.
void local_races(Checker& ck, const std::vector<Touch>& T) {
  const size_t n = T.size();
  std::vector<int64_t> done_blocks, done_locals;
  for (const Checker::RacedLocal& r : ck.raced_locals) {
    done_blocks.push_back(r.block.raw());
    done_locals.push_back(r.decl.raw());
  }
  for (size_t i = 0; i < n; i++)
    for (size_t j = i; j < n; j++) {
      if (T[i].local.is_none() || T[i].block != T[j].block || T[i].local != T[j].local) continue;
      if (T[i].via.is_none() && T[j].via.is_none()) continue;
      if (T[i].party == T[j].party && ny_many(ck, T[i].block, T[i].party) == 0) continue;
      if (i == j && T[i].mode != 2) continue;
      if (T[i].mode != 2 && T[j].mode != 2) continue;
      if (reported(done_blocks, done_locals, T[i].block.raw(), T[i].local.raw())) continue;
      const size_t w = T[i].mode == 2 ? i : j;
      err_name(ck, T[j].node, "E0624",
               pair_text(ck, T, i, j) + " would race: both use it, and " + ny_party_name(ck, T[w].block, T[w].party) +
                   " writes it" + via_text(ck, T[w].via) +
                   " (give each child its own variables, or make what changes a lock or an Atomic):",
               NameId(T[i].key));
    }
}

void party_races(Checker& ck) {
  // What every party touches, directly or through the functions it calls.
  std::vector<Touch> T;
  for (const Checker::PartyGlobalUse& u : ck.party_global_uses)
    T.push_back(Touch{u.block, u.party, u.key, NodeId::none(), TypeId::none(), u.mode, DeclId::none(), u.node});
  for (const Checker::PartyLocalUse& u : ck.party_local_uses)
    if (!u.decl.is_none())
      T.push_back(Touch{u.block, u.party, u.name.raw(), u.decl, TypeId::none(), u.mode == 0 ? 1 : 2, DeclId::none(),
                        ny_party_node(ck, u.block, u.party)});
  const std::vector<Checker::PartyCall> calls = ck.party_calls;
  std::vector<DeclId> callees;
  for (const Checker::PartyCall& pc : calls) {
    const int64_t p = pc.party;
    const NodeId c = pc.node;
    callees.clear();
    party_callees(ck, pc.fn, callees);
    // A generic function's drops of what the call binds run in the party.
    NodeId call = c;
    if (syn::kind(ck.tree(), call) == G_S_SPAWN) {
      const NodeId body = SpawnNode{ck.tree(), call}.body();
      if (syn::kind(ck.tree(), body) == G_S_EXPR) call = ExprStmt{ck.tree(), body}.expr();
    }
    if (syn::kind(ck.tree(), call) == G_E_CALL && syn::kind(ck.tree(), pc.fn) != G_E_CALL)
      fx_call_drops(ck, call, pc.fn, callees);
    for (const DeclId f : callees) {
      if (p != 0 && region_allocating(ck, f))
        err_name(ck, c, "E0620",
                 "a spawned child cannot call a function that allocates in its caller's region (objects in a region "
                 "stay in one thread):",
                 NamedDecl{ck.tree(), f}.name());
      const NodeId sched = fx_sched(ck, f);
      if (p != 0 && !sched.is_none())
        err(ck, c, "E0621",
            "a spawned child cannot call '" + fn_name(ck, f) + "': it uses the async scheduler (line " +
                line_text(ck, sched) + "), which belongs to the main thread");
      for (const EffectSummary::Effect& x : fx_of(ck, f)) {
        if (!x.threads) continue;
        T.push_back(Touch{pc.block, p, x.key, x.local, x.local_type, x.mode, f, c});
        // A captured local that holds Shared values reaches their payloads.
        if (x.local.is_none() || !holds_shared(ck, x.local_type)) continue;
        std::vector<TypeId> list;
        shared_reach(ck, x.local_type, list);
        for (const TypeId pl : list)
          T.push_back(Touch{pc.block, p, sh_tid(sh_key(ck, pl), 1), NodeId::none(), TypeId::none(), 1, f, c});
      }
    }
  }
  const size_t n = T.size();
  // Races on var globals and C code.
  std::vector<int64_t> done_blocks, done_keys;
  for (size_t i = 0; i < n; i++)
    for (size_t j = i; j < n; j++) {
      if (!T[i].local.is_none() || !T[j].local.is_none()) continue;
      if (T[i].block != T[j].block || T[i].key != T[j].key || T[i].key < -1) continue;
      if (T[i].party == T[j].party && ny_many(ck, T[i].block, T[i].party) == 0) continue;
      if (i == j && T[i].mode != 2) continue;
      if (T[i].mode != 2 && T[j].mode != 2) continue;
      if (reported(done_blocks, done_keys, T[i].block.raw(), T[i].key)) continue;
      const size_t w = T[i].mode == 2 ? i : j;
      const std::string pair = pair_text(ck, T, i, j);
      if (T[i].key == -1)
        err(ck, T[j].node, "E0622",
            pair + " would race: both run C code without a contract" + via_text(ck, T[w].via) +
                ": declare the C functions (extern fn) threadsafe, or uses(...) the globals they touch");
      else
        err_name(ck, T[j].node, "E0623",
                 pair + " would race: both use the global, and " + ny_party_name(ck, T[w].block, T[w].party) +
                     " writes it" + via_text(ck, T[w].via) + " (make it an Atomic, or give each child its own):",
                 NameId(T[i].key));
    }
  // Races through Shared values: a write through one while another party
  // reaches values of the same payload type.
  std::vector<int64_t> sh_blocks, sh_keys;
  for (size_t i = 0; i < n; i++) {
    const int64_t k = T[i].key;
    if (!T[i].local.is_none() || k > -2 || k % 2 != 0) continue;
    const int64_t s = (-k - 2) / 2, reach = -(2 * s + 3), p = T[i].party;
    const NodeId b = T[i].block;
    bool done = false;
    for (size_t x = 0; x < sh_blocks.size() && !done; x++) done = sh_blocks[x] == b.raw() && sh_keys[x] == s;
    if (done) continue;
    bool own = false;
    for (size_t x = 0; x < n && !own; x++) own = T[x].local.is_none() && T[x].block == b && T[x].party == p && T[x].key == reach;
    if (!own) continue;
    const bool many = ny_many(ck, b, p) != 0;
    size_t j = n;
    for (size_t x = 0; x < n && j == n; x++)
      if (T[x].local.is_none() && T[x].block == b && T[x].key == reach && (T[x].party != p || many)) j = x;
    if (j == n) continue;
    const std::string payload =
        s >= 0 && s < static_cast<int64_t>(ck.shared_types.size())
            ? type_name(ck, ck.shared_types[static_cast<size_t>(s)])
            : "?";
    err(ck, T[i].node, "E0620",
        pair_text(ck, T, i, j) + " would race: both reach Shared(" + payload + ") values, and " +
            ny_party_name(ck, b, p) + " writes through one" + via_text(ck, T[i].via) +
            " (owners of one value may be in different variables: give each child its own, or make what changes a "
            "lock or an Atomic)");
    sh_blocks.push_back(b.raw());
    sh_keys.push_back(s);
  }
  local_races(ck, T);
}

}  // namespace

std::vector<uint8_t> reached_fns(const Checker& ck, int64_t node_count) {
  std::vector<uint8_t> seen(static_cast<size_t>(node_count > 0 ? node_count : 0), 0);
  auto mark = [&](int64_t f) {
    if (f > 0 && f < node_count) seen[static_cast<size_t>(f)] = 1;
  };
  auto marked = [&](int64_t f) { return f > 0 && f < node_count && seen[static_cast<size_t>(f)] != 0; };
  for (int64_t f : ck.fns) {
    if (ck.diag.lib_mode) {
      mark(f);
      continue;
    }
    const std::string name = fn_name(ck, DeclId(f));
    if (name == "main" || name == ck.diag.entry || name == "on_trap" || name == "on_failure") mark(f);
  }
  for (const DeclId f : ck.fn_values_all) mark(f.raw());
  // A drop function runs wherever a value of its type is let go, which the
  // recorded calls do not show.
  for (const Checker::DropImpl& d : ck.drop_impls) mark(d.method.raw());
  for (const Checker::InitCall& ic : ck.init_calls) mark(ic.callee.raw());
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t e = 0; e < ck.call_from.size(); e++)
      if (marked(ck.call_from[e]) && !marked(ck.call_to[e]) && ck.call_to[e] > 0 && ck.call_to[e] < node_count) {
        mark(ck.call_to[e]);
        changed = true;
      }
  }
  return seen;
}

void task_checks(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  // 0. Nothing runs elsewhere: no table is built.
  if (ck.spawn_captures.empty() && ck.ps.task_fns.empty() && ck.detached_fns.empty() &&
      ck.blocking_jobs.empty() && ck.worker_calls.empty() && ck.remote_spawns.empty() && ck.detached_results.empty() &&
      ck.handons.empty() && ck.party_calls.empty() && ck.party_global_uses.empty())
    return;
  const int64_t count = syn::count(t);
  // 1, 2. The spawns into a block from outside its body become its parties.
  int64_t counter = kRemoteBase;
  const size_t remote = ck.remote_spawns.size();
  for (size_t i = 0; i < remote; i++) {
    const Checker::RemoteSpawn rs = ck.remote_spawns[i];
    ny_remote_party(ck, rs.block, rs.fn, rs.node, rs.keys, counter++);
  }
  handle_parties(ck, counter);
  // 3. Calls through function values reach the closures of an equal type:
  // the summary's edges join the recorded ones for the passes that follow.
  const EffectSummary& S = ck.effects;
  for (size_t i = 0; i < S.value_from.size(); i++) {
    ck.call_from.push_back(S.value_from[i].raw());
    ck.call_to.push_back(S.value_to[i].raw());
  }
  // 4 to 7. What each function does through everything it calls is the
  // effect summary's.

  // 8. Task fns, then the functions std::detach starts.
  std::vector<int64_t> runs = ck.ps.task_fns;
  for (const DeclId f : ck.detached_fns) runs.push_back(f.raw());
  for (size_t i = 0; i < runs.size(); i++) {
    const int64_t f = runs[i];
    const std::string L = i < ck.ps.task_fns.size() ? "a task fn" : "'" + fn_name(ck, DeclId(f)) + "', detached,";
    judge(ck, DeclId(f), NodeId(f),
          {L + " cannot allocate in its caller's region (objects in a region stay in one thread): reserve from an "
               "arena of its own",
           L + " cannot use the async scheduler (line ", "), which belongs to the main thread",
           L + " runs alongside everything else: it (or a function it calls) cannot use the Shared or Weak values "
               "in a global (their owners stay in one thread)",
           L + " runs alongside everything else: it (or a function it calls) runs C code without a contract: "
               "declare the C functions (extern fn) threadsafe",
           L + " runs alongside everything else, other runs of itself too: it (or a function it calls) cannot use "
               "a var global (make it an Atomic or a let, or pass the value in):",
           // A task fn's function-typed parameters are judged by the escape pass (E0643).
           i < ck.ps.task_fns.size() ? std::string()
                                     : L + " runs alongside everything else: it (or a function it calls) runs a "
                                           "closure that uses a variable of the code that made it (pass it the "
                                           "values it needs):"});
  }
  // A detached Task lets its result go on its own thread when it ends: the
  // drop functions that run are judged like detached code, at the detach.
  for (const Checker::DetachedResult& d : ck.detached_results) {
    std::vector<int64_t> drops;
    if (has_tparam(ck, d.type) != 0)
      drops = ck.gd_targ_drops;
    else
      gd_fns(ck, d.type, drops);
    for (size_t k = 0; k < drops.size(); k++) {
      const int64_t f = drops[k];
      if (std::find(drops.begin(), drops.begin() + static_cast<std::ptrdiff_t>(k), f) != drops.begin() + static_cast<std::ptrdiff_t>(k)) continue;
      const std::string L = "a detached task lets its result go on its own thread, alongside everything else, through '" +
                            fn_name(ck, DeclId(f)) + "'";
      judge(ck, DeclId(f), d.call,
            {L + ": it cannot allocate in its caller's region", L + ": it cannot use the async scheduler (line ", ")",
             L + ": it (or a function it calls) cannot use the Shared or Weak values in a global",
             L + ": it (or a function it calls) runs C code without a contract: declare the C functions (extern fn) "
                 "threadsafe",
             L + ": it (or a function it calls) cannot use a var global (make it an Atomic or a let, or pass the "
                 "value in):",
             L + ": it (or a function it calls) runs a closure that uses a variable of the code that made it:"});
    }
  }
  // 9. run_blocking runs its function on a thread of the blocking pool.
  for (size_t i = 0; i < ck.blocking_jobs.size(); i++) {
    const DeclId f = ck.blocking_jobs[i].fn;
    const std::string N = fn_name(ck, f), head = "run_blocking runs '" + N + "' on another thread";
    judge(ck, f, ck.blocking_jobs[i].call,
          {head + ": it cannot allocate in its caller's region", head + ": it cannot use the async scheduler (line ",
           ")",
           head + ", alongside everything else: it (or a function it calls) cannot use the Shared or Weak values "
                  "in a global",
           head + ", alongside everything else: it (or a function it calls) runs C code without a contract: "
                  "declare the C functions (extern fn) threadsafe",
           head + ", alongside everything else: it (or a function it calls) cannot use a var global (make it an "
                  "Atomic or a let, or pass the value in):",
           ""});
  }
  // 10, 11. std::workers, in the functions the program reaches.
  const std::vector<uint8_t> reached = reached_fns(ck, count);
  for (size_t i = 0; i < ck.worker_calls.size(); i++) {
    const int64_t caller = ck.worker_calls[i].caller.raw();
    if (!ck.diag.lib_mode && caller > 0 && (caller >= count || reached[static_cast<size_t>(caller)] == 0)) continue;
    const DeclId f = ck.worker_calls[i].fn;
    const std::string N = fn_name(ck, f), head = "std::workers runs '" + N + "' on ";
    judge(ck, f, ck.worker_calls[i].call,
          {head + "threads of their own: it cannot allocate in its caller's region", "", "",
           head + "several threads at once: it (or a function it calls) cannot use the Shared or Weak values in a "
                  "global",
           head + "several threads at once: it (or a function it calls) runs C code without a contract: declare "
                  "the C functions (extern fn) threadsafe",
           head + "several workers at once (std::workers -> " + N +
               "): it (or a function it calls) cannot use a var global (make it a Local: each worker its own; an "
               "Atomic; a Shared(Mutex(..)); a let; or pass the value in):",
           head + "several threads at once: it (or a function it calls) runs a closure that uses a variable of the "
                  "code that made it (pass it the values it needs):"});
  }
  party_races(ck);
}

void local_checks(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const std::vector<NodeId> nodes = ck.local_type_nodes;
  for (const NodeId n : nodes) {
    bool global = false;
    for (int64_t g : ck.globals) global = global || VarDecl{t, NodeId(g)}.type() == n;
    if (!global)
      err(ck, n, "E0648", "Local(T) is a global's type only (var X: Local(T) = Local(v)): its value is each thread's own");
  }
}

void c_code_touch(Checker& ck, int64_t key, NodeId node) {
  if (key >= 0) {
    // Like any touch of a global: let globals, Atomics, the runtime's and
    // Local(T) globals are never recorded.
    const SyntaxTree& t = ck.tree();
    const NodeId d = sym_decl(ck, NameId(key));
    const auto global = VarDecl{t, d};
    if (global.is_let() == 1 || in_runtime(ck, d) || has_id(ck.local_type_nodes, global.type())) return;
    const TypeId ty = !global.type().is_none() ? ty_of(ck, global.type()) : expr_ty(ck, d);
    if (kind_of(ck, ty) == G_TK_ATOMIC) return;
  }
  if (ck.body().cur_fn != 0) {
    ck.fn_touches.push_back(Checker::FnTouch{cur_fn(ck), key, 2});
  }
  if (ck.body().spawn_depth >= 1) {
    ck.child.globals.push_back(Checker::GlobalTouch{key, 2, node});
  }
  if (ck.body().parent_concurrent) {
    ck.body().parent_uses.g_keys.push_back(key);
    ck.body().parent_uses.g_modes.push_back(2);
    ck.body().parent_uses.g_nodes.push_back(node.raw());
  }
}

void task_fn_signature(Checker& ck, DeclId fn) {
  const SyntaxTree& t = ck.tree();
  ck.sendable_tparams = true;
  const ListId params = FnDecl{t, fn}.params();
  const int64_t np = !params.is_none() ? syn::nlen(t, params) : 0;
  for (int64_t i = 0; i < np; i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) == G_D_TPARAM) continue;
    if (!sendable(ck, ty_of(ck, ParamDecl{t, p}.type())))
      err_name(ck, p, "E0619",
               "a task fn's parameter moves to another thread: it must hold no references, region objects, arenas, "
               "atomics or task handles:",
               ParamDecl{t, p}.name());
  }
  if (!sendable(ck, ty_of(ck, FnDecl{t, fn}.result_type())))
    err(ck, fn, "E0619",
        "a task fn's result moves to another thread: it must hold no references, region objects, arenas, atomics "
        "or task handles");
  ck.sendable_tparams = false;
}

}  // namespace kvc
