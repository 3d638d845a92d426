// Spawn statements: a spawn into the block whose body is being checked
// (a direct call of a plain function, a call whose made arguments are bound
// first, or a general child checked in the spawned-child context), and a
// spawn into another block's value, which takes only a plain function's
// call on plain values. Each child becomes a party of its block with what
// it uses from outside itself.
#include <algorithm>
#include <string>
#include <utility>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

void mark_unchecked(Checker& ck, NodeId s) { ck.unchecked_spawns.push_back(s.raw()); }

// A function is plain when it is not async, not a task fn, and has no type
// parameter and no compile-time parameter.
bool plain_fn(const Checker& ck, DeclId fn) {
  const SyntaxTree& t = ck.tree();
  if (FnDecl{t, fn}.is_async() == 1 || is_task_fn(ck, fn)) return false;
  const ListId params = FnDecl{t, fn}.params();
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) == G_D_TPARAM) return false;
    if (syn::kind(t, p) == G_D_PARAM && ParamDecl{t, p}.compile_time() == 1) return false;
  }
  return true;
}

// A value that can lend: a reference or view, or a value holding one, a
// function value (a closure reaches the variables of the code that made
// it), an arena or region objects.
bool lends(Checker& ck, TypeId t) {
  return !t.is_none() &&
         (is_ref(ck, t) || carries_ref(ck, t) || holds_fn_value(ck, t) || holds_rref(ck, t) || may_hold_rref(ck, t) ||
          holds_arena(ck, t));
}

// A function spawned directly gets its arguments from the body, made
// before the child starts; that is sound only for arguments that lend
// nothing. A spawn whose function takes a lending parameter is checked as
// the child's own call, so that what the arguments borrow is the child's.
bool takes_plain_values(Checker& ck, DeclId fn) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, fn}.params();
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) == G_D_PARAM && lends(ck, ty_of(ck, ParamDecl{t, p}.type()))) return false;
  }
  return true;
}

bool list_empty(const Checker& ck, ListId list) { return list.is_none() || syn::nlen(ck.tree(), list) == 0; }

int64_t new_party(Checker& ck, NodeId s) {
  const int64_t n = ++ck.body().tb_spawn_count;
  const int64_t many = static_cast<int64_t>(ck.body().loops.size()) > ck.body().tb_start_loops ? 1 : 0;
  ck.parties.push_back(Checker::Party{ck.body().cur_task_block, n, s, many});
  return n;
}

// The call of the spawned function is made by the child, not by the code
// that spawns it: the rows its check added for fn leave the call tables.
void drop_rows_of(std::vector<int64_t>& fns, std::vector<int64_t>& nodes, size_t mark, DeclId fn) {
  size_t w = mark;
  for (size_t i = mark; i < fns.size(); i++) {
    if (fns[i] == fn.raw()) continue;
    fns[w] = fns[i];
    nodes[w] = nodes[i];
    w++;
  }
  fns.resize(w);
  nodes.resize(w);
}

struct CallMarks {
  size_t edges, body, child;
};

CallMarks call_marks(const Checker& ck) {
  return CallMarks{ck.call_from.size(), ck.body().parent_uses.call_fns.size(), ck.child.calls.size()};
}

void check_spawned_call(Checker& ck, NodeId call, DeclId fn) {
  const int64_t handled = ck.body().handled_call;
  ck.body().handled_call = call.raw();
  const CallMarks m = call_marks(ck);
  check_expr(ck, call);
  ck.body().handled_call = handled;
  // call_to holds the callee, call_from the caller.
  drop_rows_of(ck.call_to, ck.call_from, m.edges, fn);
  drop_rows_of(ck.body().parent_uses.call_fns, ck.body().parent_uses.call_nodes, m.body, fn);
  std::vector<Checker::CallTouch>& calls = ck.child.calls;
  calls.erase(std::remove_if(calls.begin() + static_cast<std::ptrdiff_t>(m.child), calls.end(),
                             [fn](const Checker::CallTouch& c) { return c.fn == fn; }),
              calls.end());
}

void shared_keys(Checker& ck, TypeId ty, std::vector<int64_t>& keys) {
  if (ty.raw() <= 0 || !holds_shared(ck, ty)) return;
  std::vector<TypeId> list;
  shared_reach(ck, ty, list);
  for (const TypeId p : list) keys.push_back(sh_tid(sh_key(ck, p), 1));
}

void add_local_use(Checker& ck, int64_t n, int64_t uid, int64_t mode, int64_t path, NameId name) {
  ck.party_local_uses.push_back(
      Checker::PartyLocalUse{ck.body().cur_task_block, n, uid, mode, ListId(path), name, uid_decl(ck, uid)});
}

void add_global_use(Checker& ck, int64_t n, int64_t key, int64_t mode, NodeId node) {
  ck.party_global_uses.push_back(Checker::PartyGlobalUse{ck.body().cur_task_block, n, key, mode, node});
}

void add_call(Checker& ck, int64_t n, DeclId fn, NodeId node) {
  ck.party_calls.push_back(Checker::PartyCall{ck.body().cur_task_block, n, fn, node});
}

bool spawn_direct(Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  const NodeId x = SpawnNode{t, s}.body();
  if (syn::kind(t, x) != G_S_EXPR) return false;
  const NodeId call = ExprStmt{t, x}.expr();
  if (syn::kind(t, call) != G_E_CALL) return false;
  const NodeId callee = CallNode{t, call}.callee();
  if (syn::kind(t, callee) != G_E_IDENT || CallNode{t, call}.call_mark() != CallMark::kDirect) return false;
  const NameId fname = Ident{t, callee}.bound();
  if (sym(ck, fname) != G_SY_FN || find_local(ck, Ident{t, callee}.name()) >= 0) return false;
  const DeclId fn = sym_decl(ck, fname);
  if (FnDecl{t, fn}.is_async() == 1 || is_task_fn(ck, fn)) return false;
  const NodeId rt = FnDecl{t, fn}.result_type();
  if (rt.is_none() || resolve(ck, ty_of(ck, rt)) != TY_VOID || !plain_fn(ck, fn) || !takes_plain_values(ck, fn))
    return false;
  const int64_t n = new_party(ck, s);
  check_spawned_call(ck, call, fn);
  if (ck.body().closure_depth == 0 && ck.body().cur_fn != 0) ck.spawned_callees.push_back(fn.raw());
  // The arguments lend nothing; the Shared values they hand over are the
  // child's to use.
  const ListId args = CallNode{t, call}.args();
  for (int64_t j = 0; !args.is_none() && j < syn::nlen(t, args); j++) {
    std::vector<int64_t> keys;
    shared_keys(ck, expr_ty(ck, syn::node_at(t, args, j)), keys);
    for (int64_t k : keys) add_global_use(ck, n, k, 1, s);
  }
  tb_children_start(ck);
  add_call(ck, n, fn, s);
  if (!list_empty(ck, but_cancelled(ck, call_fails(ck, call)))) ck.body().tb_child_fails = true;
  ck.direct_spawns.push_back(s.raw());
  return true;
}

// The name of a local that binds a spawned call's argument made in the
// spawn statement (spawn.N.j): no program can write a name with dots.
bool bound_argument(const Checker& ck, NameId name) {
  return !name.is_none() && nm(ck, name).rfind("spawn.", 0) == 0;
}

bool made_here(int64_t k) {
  return k == G_E_BIN || k == G_E_UNARY || k == G_E_CALL || k == G_E_INDEX || k == G_E_FIELD || k == G_E_CAST ||
         k == G_E_ARRAY || k == G_E_STRUCT || k == G_E_INTERP;
}

bool spawn_values_first(Checker& ck, NodeId s) {
  SyntaxTree& t = ck.tree();
  const NodeId x = SpawnNode{t, s}.body();
  if (syn::kind(t, x) != G_S_EXPR || syn::kind(t, ExprStmt{t, x}.expr()) != G_E_CALL) return false;
  const NodeId call = ExprStmt{t, x}.expr();
  const ListId args = CallNode{t, call}.args();
  std::vector<int64_t> items, lets;
  for (int64_t j = 0; !args.is_none() && j < syn::nlen(t, args); j++) {
    const NodeId a = syn::node_at(t, args, j);
    if (!made_here(syn::kind(t, a))) {
      items.push_back(a.raw());
      continue;
    }
    const NameId name = intern_name(ck, "spawn." + std::to_string(s.raw()) + "." + std::to_string(j));
    const NodeId v = new_node(ck, G_S_VAR, a);
    const auto let = VarDecl{ck.tree(), v};
    let.set_name(name);
    let.set_init(a);
    let.set_is_let(1);
    const NodeId id = new_node(ck, G_E_IDENT, a);
    Ident{ck.tree(), id}.set_name(name);
    Ident{ck.tree(), id}.set_bound(name);
    items.push_back(id.raw());
    lets.push_back(v.raw());
  }
  if (lets.empty()) return false;
  CallNode{ck.tree(), call}.set_args(node_list(ck, items));
  const NodeId blk = new_node(ck, G_S_BLOCK, x);
  BlockNode{ck.tree(), blk}.set_stmts(node_list(ck, {x.raw()}));
  const NodeId sp = new_node(ck, G_S_SPAWN, s);
  SpawnNode{ck.tree(), sp}.set_body(blk);
  SpawnNode{ck.tree(), sp}.set_target(NodeId::none());
  std::vector<int64_t> stmts = lets;
  stmts.push_back(sp.raw());
  // The spawn statement becomes the block of the lets and the new spawn.
  SpawnNode{ck.tree(), s}.set_target(NodeId::none());
  AnyNode{ck.tree(), s}.set_kind(G_S_BLOCK);
  BlockNode{ck.tree(), s}.set_stmts(node_list(ck, stmts));
  check_stmt(ck, s);
  for (int64_t v : lets) {
    const NodeId init = VarDecl{ck.tree(), NodeId(v)}.init();
    const TypeId ty = expr_ty(ck, init);
    if (ty.raw() >= 1 && (is_ref(ck, ty) || kind_of(ck, ty) == G_TK_VIEW))
      err(ck, init, "E0645", "a spawned call's argument made here is a reference: bind it to a variable before the spawn");
    else if (lends(ck, ty))
      err(ck, init, "E0645",
          "a spawned call's argument made here holds a reference or a function value, which its child would use "
          "unseen: make it in the child (spawn { f(...); })");
  }
  return true;
}

// The failures of a function type, when a call of it ends with them
// (an async one makes a future, whose failures come with its await).
int64_t fn_type_fails(Checker& ck, TypeId ty) {
  if (ty.is_none()) return -1;
  TypeId r = resolve(ck, ty);
  if (tk(ck.types, r) == G_TK_REF) r = resolve(ck, type_as<RefTy>(ck.types, r).target);
  if (tk(ck.types, r) != G_TK_FN || fn_is_async(ck, r)) return -1;
  return list_empty(ck, fn_fails(ck, r)) ? 0 : 1;
}

// Whether a spawned call can fail, asked before it is checked: for a call
// of a method or through a function value (a local, a global or a field)
// the answer comes from the declaration or the type; -1 when it is not
// known until the call is checked.
int64_t call_fails_before_check(Checker& ck, NodeId call) {
  const SyntaxTree& t = ck.tree();
  const NodeId c = CallNode{t, call}.callee();
  if (syn::kind(t, c) == G_E_IDENT) {
    const NameId name = Ident{t, c}.name();
    if (find_local(ck, name) < 0 && sym(ck, name) != G_SY_GLOBAL) return -1;
    return fn_type_fails(ck, recv_type(ck, c));
  }
  if (syn::kind(t, c) != G_E_FIELD) return -1;
  const TypeId rt = recv_type(ck, FieldNode{t, c}.base());
  if (rt.is_none()) return -1;
  const TypeId T = resolve(ck, deref_all(ck, rt));
  const int64_t k = tk(ck.types, T);
  const NameId name = FieldNode{t, c}.field();
  const std::string& text = nm(ck, name);
  if (k == G_TK_ARRAY) return text == "push" || text == "clear" ? 0 : -1;
  DeclId m = DeclId::none();
  if (k == G_TK_IFACE || k == G_TK_TPARAM) {
    const NodeId iface = k == G_TK_IFACE ? type_as<IfaceTy>(ck.types, T).decl : constraint_of(ck, type_as<IfaceTy>(ck.types, T).decl);
    const ListId members = !iface.is_none() ? IfaceDecl{t, iface}.methods() : ListId::none();
    for (int64_t i = 0; i < syn::count_of(t, members); i++)
      for (size_t j = 0; j < ck.ps.iface_methods.size(); j++)
        if (ck.ps.iface_methods[j] == syn::node_at(t, members, i).raw() && NameId(ck.ps.iface_method_names[j]) == name)
          m = syn::node_at(t, members, i);
  } else if (k == G_TK_STRUCT) {
    const DeclId st = type_as<DeclTy>(ck.types, T).decl;
    const int64_t i = field_index(ck, st, name);
    if (i >= 0) return fn_type_fails(ck, field_ty(ck, T, i));
    if (const int64_t found = method_of(ck, StructDecl{t, st}.name(), name); found >= 0) m = DeclId(found);
  }
  if (m.is_none() || syn::kind(t, m) != G_D_FN || FnDecl{t, m}.is_async() == 1) return -1;
  return list_empty(ck, FnDecl{t, m}.fails()) ? 0 : 1;
}

void spawn_general(Checker& ck, NodeId s) {
  const NodeId x = SpawnNode{ck.tree(), s}.body();
  if (syn::kind(ck.tree(), x) == G_S_EXPR && syn::kind(ck.tree(), ExprStmt{ck.tree(), x}.expr()) == G_E_CALL) {
    const NodeId call = ExprStmt{ck.tree(), x}.expr();
    const int64_t known = call_fails_before_check(ck, call);
    if (!list_empty(ck, call_fails(ck, call)) || (known < 0 ? late_fails(ck, call) : known == 1)) {
      const NodeId tr = new_node(ck, G_E_TRY, call);
      OperandNode{ck.tree(), tr}.set_operand(call);
      syn::set_span(ck.tree(), tr, syn::span_start(ck.tree(), call), syn::span_end(ck.tree(), call));
      ExprStmt{ck.tree(), x}.set_expr(tr);
    }
  }
  tb_children_start(ck);
  const int64_t n = new_party(ck, s);
  // The enclosing child's context, set aside while this child is checked.
  const int64_t depth = ck.body().spawn_depth, bound = ck.child_uid_bound, loop_mark = ck.child_loop_mark;
  Checker::ChildTouches outer = std::move(ck.child);
  const bool fails = ck.body().child_fails;
  const int64_t first = ck.uid_counter + 1;
  release_temps(ck);
  ck.child = Checker::ChildTouches{};
  ck.body().child_fails = false;
  ck.body().spawn_depth = depth + 1;
  ck.child_uid_bound = first;
  ck.child_loop_mark = static_cast<int64_t>(ck.body().loops.size());
  ck.body().parent_concurrent = false;
  ck.body().in_child = true;
  const ScopeMark m = scope_open(ck);
  check_stmt(ck, x);
  scope_close(ck, m);
  release_temps(ck);
  ck.body().in_child = false;
  ck.body().parent_concurrent = true;
  ck.body().spawn_depth = depth;
  ck.child_uid_bound = bound;
  ck.child_loop_mark = loop_mark;
  if (ck.body().child_fails) ck.body().tb_child_fails = true;
  // Publish what the child used from outside itself. The locals that bind a
  // spawned call's made arguments belong to this child alone: they are made
  // for it at each spawn and handed over by value, so no other party (nor a
  // second copy of this one, in a loop) can race on them.
  std::vector<int64_t> names, name_uids, flags, own;
  for (size_t mode = 0; mode < 3; mode++) {
    size_t w = 0;
    std::vector<Checker::LocalTouch>& touches = ck.child.locals[mode];
    for (size_t i = 0; i < touches.size(); i++) {
      const int64_t uid = touches[i].uid;
      const NameId name = uid_name(ck, uid);
      if (!syn::contains(name_uids, uid)) {
        name_uids.push_back(uid);
        names.push_back(name.raw());
      }
      if (bound_argument(ck, name)) {
        if (!syn::contains(own, uid)) own.push_back(uid);
        continue;
      }
      add_local_use(ck, n, uid, static_cast<int64_t>(mode), touches[i].path.raw(), name);
      touches[w] = touches[i];
      w++;
    }
    touches.resize(w);
  }
  for (int64_t uid : name_uids) {
    const auto touched = [&](size_t mode) {
      return std::any_of(ck.child.locals[mode].begin(), ck.child.locals[mode].end(),
                         [uid](const Checker::LocalTouch& t) { return t.uid == uid; });
    };
    int64_t f = touched(1) || touched(2) ? 1 : 0;
    const TypeId ty = uid_type(ck, uid);
    if (f == 0 && !syn::contains(own, uid) && !ty.is_none() && kind_of(ck, ty) == G_TK_ATOMIC) f = 1;
    flags.push_back(f);
  }
  ck.spawn_captures.push_back(SpawnCaptures{s, node_list(ck, names), node_list(ck, flags)});
  for (const Checker::GlobalTouch& g : ck.child.globals) add_global_use(ck, n, g.key, g.mode, g.node);
  for (const Checker::CallTouch& c : ck.child.calls) add_call(ck, n, c.fn, c.node);
  Checker::ChildTouches inner = std::move(ck.child);
  ck.child = std::move(outer);
  ck.body().child_fails = fails;
  // Inside an enclosing child, what this child used from outside that
  // child is that child's use too.
  if (ck.body().spawn_depth > 0) {
    for (size_t mode = 0; mode < 3; mode++)
      for (const Checker::LocalTouch& t : inner.locals[mode])
        if (t.uid < ck.child_uid_bound) ck.child.locals[mode].push_back(t);
    ck.child.globals.insert(ck.child.globals.end(), inner.globals.begin(), inner.globals.end());
    ck.child.calls.insert(ck.child.calls.end(), inner.calls.begin(), inner.calls.end());
  }
  Checker::TaskUses& cu = ck.body().tb_child_uses;
  for (size_t mode = 0; mode < 3; mode++)
    for (const Checker::LocalTouch& t : inner.locals[mode]) {
      cu.uids.push_back(t.uid);
      cu.modes.push_back(static_cast<int64_t>(mode));
    }
  for (const Checker::GlobalTouch& g : inner.globals) {
    cu.g_keys.push_back(g.key);
    cu.g_modes.push_back(g.mode);
    cu.g_nodes.push_back(g.node.raw());
  }
  for (const Checker::CallTouch& c : inner.calls) {
    cu.call_fns.push_back(c.fn.raw());
    cu.call_nodes.push_back(c.node.raw());
  }
}

constexpr const char* kRemoteShape = "spawn ... in t, outside t's own body, spawns a call of a function: spawn f(args) in t";

void check_remote_spawn(Checker& ck, NodeId s, int64_t local, NodeId block, TypeId tasks) {
  const NodeId x = SpawnNode{ck.tree(), s}.body();
  const bool shape = syn::kind(ck.tree(), x) == G_S_EXPR &&
                     syn::kind(ck.tree(), ExprStmt{ck.tree(), x}.expr()) == G_E_CALL &&
                     syn::kind(ck.tree(), CallNode{ck.tree(), ExprStmt{ck.tree(), x}.expr()}.callee()) == G_E_IDENT;
  if (!shape) {
    err(ck, s, "E0645", kRemoteShape);
    mark_unchecked(ck, s);
    return;
  }
  const NodeId call = ExprStmt{ck.tree(), x}.expr(), callee = CallNode{ck.tree(), call}.callee();
  if (sym(ck, Ident{ck.tree(), callee}.bound()) != G_SY_FN) {
    err(ck, call, "E0645", kRemoteShape);
    mark_unchecked(ck, s);
    return;
  }
  const DeclId fn = sym_decl(ck, Ident{ck.tree(), callee}.bound());
  if (!plain_fn(ck, fn))
    err_name(ck, call, "E0645", "spawn ... in t, outside t's own body, takes a plain function (not generic, async or a task fn):",
             Ident{ck.tree(), callee}.name());
  check_spawned_call(ck, call, fn);
  const TypeId rt = expr_ty(ck, call);
  if (resolve(ck, rt) != TY_VOID)
    err_name(ck, call, "E0645",
             "a function spawned outside its task block's body returns nothing (what it makes goes through a Shared "
             "value or a channel):",
             Ident{ck.tree(), callee}.name());
  std::vector<int64_t> keys;
  const ListId args = CallNode{ck.tree(), call}.args();
  for (int64_t j = 0; !args.is_none() && j < syn::nlen(ck.tree(), args); j++) {
    const NodeId a = syn::node_at(ck.tree(), args, j);
    const TypeId ty = resolve(ck, expr_ty(ck, a));
    if (ty.raw() <= 0) continue;
    const int64_t k = tk(ck.types, ty);
    if (k == G_TK_REF || k == G_TK_VIEW || k == G_TK_TASKS || carries_ref(ck, ty) || holds_rref(ck, ty) ||
        may_hold_rref(ck, ty) || holds_arena(ck, ty) || holds_task(ck, ty))
      err(ck, a, "E0645",
          "a child spawned outside its task block's body takes values: its arguments hold no references, region "
          "objects, arenas or tasks (they may outlive what spawned it)");
    else if (holds_fn_value(ck, ty))
      err(ck, a, "E0645",
          "a child spawned outside its task block's body takes values: a function value may use the variables of "
          "the code that made it, which can end before the child runs");
    shared_keys(ck, ty, keys);
  }
  const ListId fails = but_cancelled(ck, call_fails(ck, call));
  const ListId klist = node_list(ck, keys);
  if (!block.is_none()) {
    if (!list_empty(ck, fails)) {
      propagate_check(ck, call, fails);
      ck.failing_blocks.push_back(block.raw());
    }
    ck.remote_spawns.push_back(Checker::RemoteSpawn{block, fn, s, klist});
  } else {
    // The failures the Tasks type takes: a list of the tree's pool.
    const ListId taken = type_as<TasksTy>(ck.types, tasks).fails;
    const SyntaxTree& t = ck.tree();
    for (int64_t i = 0; !fails.is_none() && i < syn::nlen(t, fails); i++) {
      const NameId g = syn::name_at(t, fails, i);
      if (!syn::list_has(t, taken, g.raw()))
        err_name(ck, call, "E0645",
                 "this child could end with a failure the task block it is spawned into does not take (&Tasks(...)):", g);
    }
    const int64_t pos =
        local < 0 ? -1
                  : param_pos(ck, cur_fn(ck), NodeId(ck.body().local_decls[static_cast<size_t>(local)]));
    ck.handle_spawns.push_back(Checker::HandleSpawn{cur_fn(ck), pos, fn, s, klist});
  }
  ck.direct_spawns.push_back(s.raw());
}

}  // namespace

void check_spawn(Checker& ck, NodeId s) {
  const NodeId target = SpawnNode{ck.tree(), s}.target();
  if (!target.is_none()) {
    ck.tasks_value_ok = true;
    const TypeId ty = check_expr(ck, target);
    ck.tasks_value_ok = false;
    const TypeId r = deref_all(ck, ty);
    if (tk(ck.types, r) != G_TK_TASKS) {
      err(ck, target, "E0645", "spawn ... in t takes a task block's value: task t { }, or a &Tasks(F)");
      mark_unchecked(ck, s);
      return;
    }
    const int64_t l = find_local(ck, Ident{ck.tree(), target}.name());
    const NodeId block = l >= 0 ? ny_bound(ck, ck.body().local_uids[static_cast<size_t>(l)]) : NodeId::none();
    if (block.is_none() || block != ck.body().cur_task_block || ck.body().in_child) {
      check_remote_spawn(ck, s, l, block, r);
      return;
    }
  }
  if (ck.body().cur_task_block.is_none()) {
    err(ck, s, "E0645", "spawn starts a child of a task block: put it in task { ... }");
    mark_unchecked(ck, s);
    return;
  }
  if (ck.body().in_child) {
    err(ck, s, "E0645",
        "a spawned child cannot spawn into its parent's task block yet: open one in it (task { spawn ...; })");
    mark_unchecked(ck, s);
    return;
  }
  if (spawn_direct(ck, s)) return;
  if (spawn_values_first(ck, s)) return;
  spawn_general(ck, s);
}

}  // namespace kvc
