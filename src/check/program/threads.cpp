// The thread-safety pass: code that runs on a thread other than the one
// that started it (task fns, detached functions, run_blocking and
// std::workers targets, the spawned children of task blocks and the spawns
// into a block from outside its body), judged once for the whole program
// over the effect sets of every function, and the rule that Local(T) is a
// global's type only.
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

// ---- the working tables of one run ----------------------------------------------------------

struct Pass {
  std::vector<int32_t> effect_index;   // per node: 1 + index into sets, 0 none
  std::vector<int64_t> scheduler_use;  // per node: the scheduler use a function reaches
  std::vector<EffectSet> sets;

  const EffectSet* set_of(int64_t fn) const {
    if (fn <= 0 || fn >= static_cast<int64_t>(effect_index.size())) return nullptr;
    const int32_t i = effect_index[static_cast<size_t>(fn)];
    return i == 0 ? nullptr : &sets[static_cast<size_t>(i - 1)];
  }
  int64_t sched(int64_t fn) const {
    return fn > 0 && fn < static_cast<int64_t>(scheduler_use.size()) ? scheduler_use[static_cast<size_t>(fn)] : 0;
  }
  void give_set(int64_t fn) {
    if (fn <= 0 || fn >= static_cast<int64_t>(effect_index.size()) || effect_index[static_cast<size_t>(fn)] != 0)
      return;
    sets.emplace_back();
    effect_index[static_cast<size_t>(fn)] = static_cast<int32_t>(sets.size());
  }
};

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
      for (size_t k = 0; k < ck.param_handons.size(); k++) {
        const Checker::ParamHandOn& ph = ck.param_handons[k];
        if (ph.fn.raw() != f || ph.param != p) continue;
        const int64_t cf = ph.callee.raw(), cp = ph.position;
        bool seen = false;
        for (size_t x = 0; x < work_fns.size() && !seen; x++) seen = work_fns[x] == cf && work_pos[x] == cp;
        if (!seen) {
          work_fns.push_back(cf);
          work_pos.push_back(cp);
        }
      }
    }
  }
}

void scheduler_flow(const Checker& ck, Pass& P) {
  for (const Checker::SchedUse& s : ck.sched_calls) {
    const int64_t f = s.fn;
    if (f > 0 && f < static_cast<int64_t>(P.scheduler_use.size()) && P.scheduler_use[static_cast<size_t>(f)] == 0)
      P.scheduler_use[static_cast<size_t>(f)] = s.node;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t e = 0; e < ck.call_from.size(); e++) {
      const int64_t from = ck.call_from[e], to = ck.call_to[e];
      if (from <= 0 || from >= static_cast<int64_t>(P.scheduler_use.size())) continue;
      if (P.scheduler_use[static_cast<size_t>(from)] == 0 && P.sched(to) != 0) {
        P.scheduler_use[static_cast<size_t>(from)] = P.sched(to);
        changed = true;
      }
    }
  }
}

void effect_flow(const Checker& ck, Pass& P) {
  for (const Checker::FnTouch& t : ck.fn_touches) {
    const int64_t f = t.fn.raw();
    if (P.set_of(f) != nullptr)
      fx_add(P.sets[static_cast<size_t>(P.effect_index[static_cast<size_t>(f)] - 1)], t.key, t.mode);
  }
  const size_t edges = ck.call_from.size();
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t e = 0; e < edges; e++) {
      const int64_t from = ck.call_from[e], to = ck.call_to[e];
      if (from == to || P.set_of(from) == nullptr || P.set_of(to) == nullptr) continue;
      EffectSet& into = P.sets[static_cast<size_t>(P.effect_index[static_cast<size_t>(from)] - 1)];
      const EffectSet& src = P.sets[static_cast<size_t>(P.effect_index[static_cast<size_t>(to)] - 1)];
      for (const EffectSet::Effect& x : src.effects) changed = fx_add(into, x.key, x.mode) || changed;
    }
  }
}

// The messages of one kind of code that runs elsewhere; an empty text
// means the rule does not apply to it.
struct Wording {
  std::string region, scheduler, scheduler_tail, shared, c_code, var_global;
};

void judge(Checker& ck, const Pass& P, DeclId fn, NodeId at, const Wording& w) {
  if (region_allocating(ck, fn)) err(ck, at, "E0620", w.region);
  if (!w.scheduler.empty() && P.sched(fn.raw()) != 0)
    err(ck, at, "E0621", w.scheduler + line_text(ck, NodeId(P.sched(fn.raw()))) + w.scheduler_tail);
  const EffectSet* s = P.set_of(fn.raw());
  if (s == nullptr) return;
  const EffectSet keys = *s;
  for (const EffectSet::Effect& x : keys.effects) {
    const int64_t k = x.key;
    if (k <= -3 && (-k) % 2 == 1)
      err(ck, at, "E0620", w.shared);
    else if (k == -1)
      err(ck, at, "E0622", w.c_code);
    else if (k >= 0)
      err_name(ck, at, "E0623", w.var_global, NameId(k));
  }
}

// ---- races between the parties of a task block -----------------------------------------

struct Touches {
  std::vector<int64_t> blocks, parties, keys, modes, vias, nodes;
  void add(int64_t b, int64_t p, int64_t k, int64_t m, int64_t v, int64_t n) {
    blocks.push_back(b);
    parties.push_back(p);
    keys.push_back(k);
    modes.push_back(m);
    vias.push_back(v);
    nodes.push_back(n);
  }
};

// A closure's declaration has a made-up name with a dot, which no
// program can write: it is named by its line.
std::string via_text(const Checker& ck, DeclId via) {
  if (via.is_none()) return std::string();
  const std::string name = fn_name(ck, via);
  if (name.find('.') != std::string::npos) return " (through the function expression of line " + line_text(ck, via) + ")";
  return " (through '" + name + "')";
}

std::string pair_text(const Checker& ck, const Touches& T, size_t i, size_t j) {
  const int64_t b = T.blocks[i];
  if (T.parties[i] == T.parties[j])
    return "two copies of " + ny_party_name(ck, NodeId(b), T.parties[i]) + " (" + ny_why_many(T.parties[i]);
  return ny_party_name(ck, NodeId(b), T.parties[i]) + " and " + ny_party_name(ck, NodeId(b), T.parties[j]);
}

bool reported(std::vector<int64_t>& blocks, std::vector<int64_t>& keys, int64_t b, int64_t k) {
  for (size_t i = 0; i < blocks.size(); i++)
    if (blocks[i] == b && keys[i] == k) return true;
  blocks.push_back(b);
  keys.push_back(k);
  return false;
}

// A party's call through a function value is recorded as the call node:
// it becomes a call of each closure of the program whose type is the
// value's (the declared functions it may hold are recorded at the call).
void closure_party_calls(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  auto& calls = ck.party_calls;
  const size_t rows = calls.size(), ncl = ck.cls.size();
  size_t w = 0;
  std::vector<Checker::PartyCall> added;
  for (size_t i = 0; i < rows; i++) {
    const NodeId f = calls[i].fn;
    if (syn::kind(t, f) != G_E_CALL) {
      calls[w++] = calls[i];
      continue;
    }
    TypeId ty = resolve(ck, expr_ty(ck, CallNode{t, f}.callee()));
    if (ty.raw() > 0 && tk(ck.types, ty) == G_TK_REF) ty = resolve(ck, type_as<RefTy>(ck.types, ty).target);
    if (ty.raw() <= 0 || tk(ck.types, ty) != G_TK_FN) continue;
    for (size_t c = 0; c < ncl; c++)
      if (ck.cls[c].value_type >= 1 && ty_same(ck, TypeId(ck.cls[c].value_type), ty))
        added.push_back(Checker::PartyCall{calls[i].block, calls[i].party, DeclId(ck.cls[c].fn_node), calls[i].node});
  }
  calls.resize(w);
  calls.insert(calls.end(), added.begin(), added.end());
}

void party_races(Checker& ck, const Pass& P) {
  // What every party touches, directly or through the functions it calls.
  Touches T;
  for (const Checker::PartyGlobalUse& u : ck.party_global_uses) T.add(u.block.raw(), u.party, u.key, u.mode, 0, u.node.raw());
  for (const Checker::PartyCall& pc : ck.party_calls) {
    const int64_t b = pc.block.raw(), p = pc.party, f = pc.fn.raw(), c = pc.node.raw();
    if (p != 0 && region_allocating(ck, DeclId(f)))
      err_name(ck, NodeId(c), "E0620",
               "a spawned child cannot call a function that allocates in its caller's region (objects in a region "
               "stay in one thread):",
               NamedDecl{ck.tree(), DeclId(f)}.name());
    if (p != 0 && P.sched(f) != 0)
      err(ck, NodeId(c), "E0621",
          "a spawned child cannot call '" + fn_name(ck, DeclId(f)) + "': it uses the async scheduler (line " +
              line_text(ck, NodeId(P.sched(f))) + "), which belongs to the main thread");
    if (const EffectSet* s = P.set_of(f)) {
      const EffectSet keys = *s;
      for (const EffectSet::Effect& x : keys.effects) T.add(b, p, x.key, x.mode, f, c);
    }
  }
  const size_t n = T.blocks.size();
  // Races on var globals and C code.
  std::vector<int64_t> done_blocks, done_keys;
  for (size_t i = 0; i < n; i++)
    for (size_t j = i; j < n; j++) {
      if (T.blocks[i] != T.blocks[j] || T.keys[i] != T.keys[j] || T.keys[i] < -1) continue;
      if (T.parties[i] == T.parties[j] && ny_many(ck, NodeId(T.blocks[i]), T.parties[i]) == 0) continue;
      if (i == j && T.modes[i] != 2) continue;
      if (T.modes[i] != 2 && T.modes[j] != 2) continue;
      if (reported(done_blocks, done_keys, T.blocks[i], T.keys[i])) continue;
      const size_t w = T.modes[i] == 2 ? i : j;
      const std::string pair = pair_text(ck, T, i, j);
      if (T.keys[i] == -1)
        err(ck, NodeId(T.nodes[j]), "E0622",
            pair + " would race: both run C code without a contract" + via_text(ck, DeclId(T.vias[w])) +
                ": declare the C functions (extern fn) threadsafe, or uses(...) the globals they touch");
      else
        err_name(ck, NodeId(T.nodes[j]), "E0623",
                 pair + " would race: both use the global, and " +
                     ny_party_name(ck, NodeId(T.blocks[w]), T.parties[w]) + " writes it" +
                     via_text(ck, DeclId(T.vias[w])) + " (make it an Atomic, or give each child its own):",
                 NameId(T.keys[i]));
    }
  // Races through Shared values: a write through one while another party
  // reaches values of the same payload type.
  std::vector<int64_t> sh_blocks, sh_keys;
  for (size_t i = 0; i < n; i++) {
    const int64_t k = T.keys[i];
    if (k > -2 || k % 2 != 0) continue;
    const int64_t s = (-k - 2) / 2, reach = -(2 * s + 3), b = T.blocks[i], p = T.parties[i];
    bool done = false;
    for (size_t x = 0; x < sh_blocks.size() && !done; x++) done = sh_blocks[x] == b && sh_keys[x] == s;
    if (done) continue;
    bool own = false;
    for (size_t x = 0; x < n && !own; x++) own = T.blocks[x] == b && T.parties[x] == p && T.keys[x] == reach;
    if (!own) continue;
    const bool many = ny_many(ck, NodeId(b), p) != 0;
    size_t j = n;
    for (size_t x = 0; x < n && j == n; x++)
      if (T.blocks[x] == b && T.keys[x] == reach && (T.parties[x] != p || many)) j = x;
    if (j == n) continue;
    const std::string payload =
        s >= 0 && s < static_cast<int64_t>(ck.shared_types.size())
            ? type_name(ck, ck.shared_types[static_cast<size_t>(s)])
            : "?";
    err(ck, NodeId(T.nodes[i]), "E0620",
        pair_text(ck, T, i, j) + " would race: both reach Shared(" + payload + ") values, and " +
            ny_party_name(ck, NodeId(b), p) + " writes through one" + via_text(ck, DeclId(T.vias[i])) +
            " (owners of one value may be in different variables: give each child its own, or make what changes a "
            "lock or an Atomic)");
    sh_blocks.push_back(b);
    sh_keys.push_back(s);
  }
}

}  // namespace

bool fx_add(EffectSet& set, int64_t key, int64_t mode) {
  for (EffectSet::Effect& x : set.effects) {
    if (x.key != key) continue;
    if (mode <= x.mode) return false;
    x.mode = mode;
    return true;
  }
  set.effects.push_back(EffectSet::Effect{key, mode});
  return true;
}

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
      ck.blocking_jobs.empty() && ck.worker_calls.empty() && ck.remote_spawns.empty() &&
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
  // 3. Calls through function values reach the closures of an equal type.
  const size_t vcalls = ck.value_calls.size(), ncl = ck.cls.size();
  for (size_t i = 0; i < vcalls; i++)
    for (size_t c = 0; c < ncl; c++) {
      const int64_t vt = ck.cls[c].value_type;
      if (vt >= 1 && ty_same(ck, TypeId(vt), ck.value_calls[i].type)) {
        ck.call_from.push_back(ck.value_calls[i].fn.raw());
        ck.call_to.push_back(ck.cls[c].fn_node);
      }
    }
  closure_party_calls(ck);
  Pass P;
  P.effect_index.assign(static_cast<size_t>(count), 0);
  P.scheduler_use.assign(static_cast<size_t>(count), 0);
  P.sets.reserve(ck.fns.size() + ck.ps.impl_methods.size() + ncl);
  // 4. The first use of the async scheduler each function makes or reaches.
  scheduler_flow(ck, P);
  // 5 to 7. Effect sets, direct touches, and their flow from callees to callers.
  for (int64_t f : ck.fns) P.give_set(f);
  for (int64_t f : ck.ps.impl_methods) P.give_set(f);
  for (const Checker::ClosureEntry& c : ck.cls) P.give_set(c.fn_node);
  effect_flow(ck, P);

  // 8. Task fns, then the functions std::detach starts.
  std::vector<int64_t> runs = ck.ps.task_fns;
  for (const DeclId f : ck.detached_fns) runs.push_back(f.raw());
  for (size_t i = 0; i < runs.size(); i++) {
    const int64_t f = runs[i];
    const std::string L = i < ck.ps.task_fns.size() ? "a task fn" : "'" + fn_name(ck, DeclId(f)) + "', detached,";
    judge(ck, P, DeclId(f), NodeId(f),
          {L + " cannot allocate in its caller's region (objects in a region stay in one thread): reserve from an "
               "arena of its own",
           L + " cannot use the async scheduler (line ", "), which belongs to the main thread",
           L + " runs alongside everything else: it (or a function it calls) cannot use the Shared or Weak values "
               "in a global (their owners stay in one thread)",
           L + " runs alongside everything else: it (or a function it calls) runs C code without a contract: "
               "declare the C functions (extern fn) threadsafe",
           L + " runs alongside everything else, other runs of itself too: it (or a function it calls) cannot use "
               "a var global (make it an Atomic or a let, or pass the value in):"});
  }
  // 9. run_blocking runs its function on a thread of the blocking pool.
  for (size_t i = 0; i < ck.blocking_jobs.size(); i++) {
    const DeclId f = ck.blocking_jobs[i].fn;
    const std::string N = fn_name(ck, f), head = "run_blocking runs '" + N + "' on another thread";
    judge(ck, P, f, ck.blocking_jobs[i].call,
          {head + ": it cannot allocate in its caller's region", head + ": it cannot use the async scheduler (line ",
           ")",
           head + ", alongside everything else: it (or a function it calls) cannot use the Shared or Weak values "
                  "in a global",
           head + ", alongside everything else: it (or a function it calls) runs C code without a contract: "
                  "declare the C functions (extern fn) threadsafe",
           head + ", alongside everything else: it (or a function it calls) cannot use a var global (make it an "
                  "Atomic or a let, or pass the value in):"});
  }
  // 10, 11. std::workers, in the functions the program reaches.
  const std::vector<uint8_t> reached = reached_fns(ck, count);
  for (size_t i = 0; i < ck.worker_calls.size(); i++) {
    const int64_t caller = ck.worker_calls[i].caller.raw();
    if (!ck.diag.lib_mode && caller > 0 && (caller >= count || reached[static_cast<size_t>(caller)] == 0)) continue;
    const DeclId f = ck.worker_calls[i].fn;
    const std::string N = fn_name(ck, f), head = "std::workers runs '" + N + "' on ";
    judge(ck, P, f, ck.worker_calls[i].call,
          {head + "threads of their own: it cannot allocate in its caller's region", "", "",
           head + "several threads at once: it (or a function it calls) cannot use the Shared or Weak values in a "
                  "global",
           head + "several threads at once: it (or a function it calls) runs C code without a contract: declare "
                  "the C functions (extern fn) threadsafe",
           head + "several workers at once (std::workers -> " + N +
               "): it (or a function it calls) cannot use a var global (make it a Local: each worker its own; an "
               "Atomic; a Shared(Mutex(..)); a let; or pass the value in):"});
  }
  party_races(ck, P);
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
