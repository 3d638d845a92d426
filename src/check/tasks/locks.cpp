// The lock discipline of locked Shared values and the passing-on of task
// block handles.
//
// A Shared(Mutex(T)) or Shared(RwLock(T)) is locked for exactly one
// statement (or one if/while condition, the frames of the lock-frame
// code): each use records the place it goes through against the open
// frame, at most two places a statement, so lowering knows which locks to
// take, shared or exclusive. Lowering must take a statement's two locks in
// one global order (by the cells' addresses) and only once when both places
// turn out to hold the same cell (t a copy of s in s.n + t.n): the list
// keeps them in the order the statement first used them, which is neither.
//
// A &Tasks(...) handle passed on to a function may bring its block the
// failures that function lets its children end with; a parameter handed on
// must take every one of them (E0645).
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

bool lk_place(const Checker& ck, NodeId n) {
  const SyntaxTree& t = ck.tree();
  while (true) {
    const int64_t k = syn::kind(t, n);
    if (k == G_E_IDENT) return true;
    if (k != G_E_FIELD && k != G_E_DEREF) return false;
    n = InnerExpr{t, n}.inner();
  }
}

bool lk_same_place(const Checker& ck, NodeId a, NodeId b) {
  const SyntaxTree& t = ck.tree();
  while (true) {
    const int64_t k = syn::kind(t, a);
    if (k != syn::kind(t, b)) return false;
    if (k == G_E_IDENT) return Ident{t, a}.name() == Ident{t, b}.name();
    if (k == G_E_FIELD) {
      const auto left = FieldNode{t, a}, right = FieldNode{t, b};
      if (left.field() != right.field() || left.loop_var() != right.loop_var()) return false;
    } else if (k != G_E_DEREF) {
      return false;
    }
    a = InnerExpr{t, a}.inner();
    b = InnerExpr{t, b}.inner();
  }
}

void lk_use(Checker& ck, NodeId n, TypeId ty, int64_t write) {
  // A reference to a locked Shared reaches the same cell: its uses lock it
  // as the Shared's own do.
  TypeId r = ty.raw() > 0 ? resolve(ck, ty) : ty;
  while (r.raw() > 0 && tk(ck.types, r) == G_TK_REF) r = resolve(ck, type_as<RefTy>(ck.types, r).target);
  const int64_t lock = lock_of(ck, r);
  if (lock == 0) return;
  const bool excl = write != 0 || lock == 1;
  const int64_t frame = ck.lock_stmt;
  if (frame == 0) {
    err(ck, n, "E0446",
        "a locked Shared is locked for a statement or a condition: not here (a for loop's values, a match's, if "
        "let's): copy what is needed into a variable first");
    return;
  }
  if (!lk_place(ck, n)) {
    err(ck, n, "E0446", "a locked Shared is locked through a variable or a field path (let s = ...; then s.f)");
    return;
  }
  int64_t counted = 0;
  for (LockUse& u : ck.lock_uses) {
    if (u.stmt.raw() != frame) continue;
    if (lk_same_place(ck, u.place, n)) {
      if (excl) u.excl = 1;
      return;
    }
    counted++;
  }
  if (counted >= 2) {
    err(ck, n, "E0446", "a statement locks at most two Shared values: split it");
    return;
  }
  if (counted == 0 && ck.body().fn_async) {
    // The task waits for its statement's first lock here.
    const NodeId w = new_node(ck, G_E_AWAIT, NodeId(frame));
    record_fail_drops(ck, w);
    ck.lock_waits.push_back(LockWait{NodeId(frame), w});
  }
  ck.lock_uses.push_back(LockUse{NodeId(frame), n, excl ? 1 : 0});
}

void lk_await(Checker& ck, NodeId n) {
  const int64_t body = lk_fn_id(ck);
  for (const Checker::LockFrame& f : ck.lock_frames) {
    if (f.body != body) continue;
    ck.lock_awaits.push_back(Checker::LockAwait{f.stmt, n});
  }
}

// ---- task-block handles --------------------------------------------------------------------

NodeId ny_bound(const Checker& ck, int64_t uid) {
  for (const Checker::TasksBinding& b : ck.tb_bindings)
    if (b.uid == uid) return b.block;
  return NodeId::none();
}

int64_t param_pos(const Checker& ck, DeclId fn, NodeId param) {
  if (fn.is_none()) return -1;
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, fn}.params();
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++)
    if (syn::node_at(t, params, i) == param) return i;
  return -1;
}

ListId but_cancelled(Checker& ck, ListId list) {
  std::vector<int64_t> kept;
  const SyntaxTree& t = ck.tree();
  for (int64_t i = 0; !list.is_none() && i < syn::nlen(t, list); i++) {
    const NameId g = syn::name_at(t, list, i);
    if (nm(ck, g) != "Cancelled") kept.push_back(g.raw());
  }
  return node_list(ck, kept);
}

namespace {

// The failures a Tasks type (under references) takes: its second operand,
// a list of the tree's pool.
ListId tasks_fails(Checker& ck, TypeId ty) {
  const TypeId r = deref_all(ck, ty);
  return tk(ck.types, r) == G_TK_TASKS ? type_as<TasksTy>(ck.types, r).fails : ListId::none();
}

}  // namespace

void tasks_pass(Checker& ck, NodeId arg, DeclId callee, int64_t pos, TypeId ptype) {
  const SyntaxTree& t = ck.tree();
  NameId name = NameId::none();
  if (syn::kind(t, arg) == G_E_IDENT) name = Ident{t, arg}.name();
  if (syn::kind(t, arg) == G_E_REF) {
    const ListId steps = RefNode{t, arg}.path();
    if (steps.is_none() || syn::nlen(t, steps) == 0) name = RefNode{t, arg}.root();
  }
  if (name.is_none()) return;
  const int64_t l = find_local(ck, name);
  if (l < 0) return;
  const size_t li = static_cast<size_t>(l);
  // A closure or nested function that passes on a handle of the code
  // around it spawns children no one can follow: the handle is captured.
  if ((ck.body().local_flags[li] & G_LF_CAPT) != 0) {
    err(ck, arg, "E0645",
        "a task block's value is used as t.cancel(), passed on (&t, where &Tasks(F) goes), or in spawn ... in t: "
        "not kept, copied or captured");
    return;
  }
  const ListId fails = but_cancelled(ck, tasks_fails(ck, ptype));
  const int64_t n = syn::nlen(t, fails);
  const NodeId block = ny_bound(ck, ck.body().local_uids[li]);
  if (!block.is_none()) {
    ck.handons.push_back(Checker::BlockHandOn{block, callee, pos});
    if (block == ck.body().cur_task_block && !ck.body().in_child) {
      ck.body().tb_handed_on = true;
      ck.body().tb_loop_mark = true;
      tb_children_start(ck);
    }
    if (n > 0) propagate_check(ck, arg, fails);
    return;
  }
  const NodeId decl(ck.body().local_decls[li]);
  if (decl.is_none() || syn::kind(t, decl) != G_D_PARAM) return;
  ck.param_handons.push_back(Checker::ParamHandOn{cur_fn(ck), param_pos(ck, cur_fn(ck), decl), callee, pos});
  const ListId own = tasks_fails(ck, TypeId(ck.body().local_types[li]));
  for (int64_t i = 0; i < n; i++) {
    const NameId g = syn::name_at(t, fails, i);
    if (!syn::list_has(t, own, g.raw()))
      err_name(ck, arg, "E0645",
               "passed on, its children could end with a failure its own type does not take (&Tasks(...)):", g);
  }
}

}  // namespace kvc
