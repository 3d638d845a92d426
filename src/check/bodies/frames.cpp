// Lock frames of statements, fail statements and the failures that leave
// a function.
//
// A statement that may hold a lock until its end (let/var, return,
// expression, fail) and each if or while condition is a frame: a lock
// taken inside it is held to its end, so the frame may not be left early
// or await while it locks, and the calls it makes while locked are kept
// for the program's lock pass.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

// The body a frame belongs to: a closure body inside a statement is a body
// of its own.
int64_t lk_fn_id(const Checker& ck) { return ck.body().closure_marker != 0 ? -ck.body().closure_marker : ck.body().cur_fn; }

void lk_escape(Checker& ck, NodeId s, NodeId except) {
  const int64_t body = lk_fn_id(ck);
  for (const Checker::LockFrame& f : ck.lock_frames) {
    if (f.body != body || f.stmt == except) continue;
    ck.lock_escape_stmts.push_back(f.stmt);
    ck.lock_escape_nodes.push_back(s);
  }
}

void lk_open(Checker& ck, NodeId s) {
  ck.lock_frames.push_back({s, lk_fn_id(ck), static_cast<int64_t>(ck.call_from.size())});
}

void lk_close(Checker& ck) {
  if (ck.lock_frames.empty()) internal_failure("a lock frame closed that was never opened");
  const int64_t s = ck.lock_frames.back().stmt.raw(), mark = ck.lock_frames.back().call_mark;
  if (std::any_of(ck.lock_uses.begin(), ck.lock_uses.end(), [s](const LockUse& u) { return u.stmt.raw() == s; })) {
    for (size_t i = 0; i < ck.lock_escape_stmts.size(); i++)
      if (ck.lock_escape_stmts[i] == NodeId(s)) {
        err(ck, ck.lock_escape_nodes[i], "E0446",
            "this leaves a statement that holds a lock before its end: take what is needed into a variable first "
            "(let v = f()?;), then lock");
        break;
      }
    for (const Checker::LockAwait& a : ck.lock_awaits)
      if (a.stmt == NodeId(s)) {
        err(ck, a.node, "E0447",
            "a lock is not held across an await: await first (let v = await f();), then lock");
        break;
      }
    const int64_t now = static_cast<int64_t>(ck.call_from.size());
    if (now > mark) {
      ck.locked_calls.push_back({NodeId(s), mark, now});
    }
  }
  ck.lock_frames.pop_back();
}

void lk_cond(Checker& ck, NodeId cond) {
  const int64_t saved = ck.lock_stmt;
  ck.lock_stmt = NodeId(cond).raw();
  lk_open(ck, cond);
  check_cond(ck, cond);
  lk_close(ck);
  ck.lock_stmt = saved;
}

TypeId fail_want(Checker& ck, NodeId v) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, v) != G_E_STRUCT) return TypeId::none();
  // A failure literal written with its type's arguments (fail Bad(T) { ... })
  // is checked against that type, its names bound to the function's own
  // compile-time parameters.
  if (const NodeId written = StructLit{t, v}.fail_type(); !written.is_none()) {
    bind_tparams(ck, written);
    return ty_of(ck, written);
  }
  const NameId name = StructLit{t, v}.name();
  if (name.is_none() || sym(ck, name) != G_SY_STRUCT) return TypeId::none();
  const DeclId d = sym_decl(ck, name);
  if (failure_decl(ck, name).is_none() || StructDecl{t, d}.params().is_none() || cur_fn(ck).is_none())
    return TypeId::none();
  const int64_t e = only_instance(ck, FnDecl{t, cur_fn(ck)}.fails(), d);
  return e > 0 ? failure_ty(ck, NameId(e)) : TypeId::none();
}

void propagate_one(Checker& ck, NodeId node, NameId name) {
  const SyntaxTree& t = ck.tree();
  const DeclId fn = cur_fn(ck);
  if (ck.body().in_child && nm(ck, name) == "Cancelled") return;
  const ListId declared = fn.is_none() ? ListId::none() : FnDecl{t, fn}.fails();
  for (int64_t i = 0; !declared.is_none() && i < syn::nlen(t, declared); i++)
    if (syn::name_at(t, declared, i) == name) return;
  if (ck.diag.fix_mode && !fn.is_none()) {
    fix_line(ck.diag, "declare", syn::file(t, fn), syn::span_start(t, fn), 0, shown_name(ck, name));
    return;
  }
  err_name(ck, node, "E0503", "this function does not declare the failure", name);
}

namespace {

// A failure value leaves the function as a result does, but its type
// names no anchor: its callers may keep it past every loan of this body
// (a match binds it with no loans, a task block hands it to the parent).
// So the references it holds must be static, as an unanchored result's
// are: of let globals, std::to_static's, or parameters every call gives
// static references. An object of this function's own reserve block
// cannot leave in it either: the block releases it on the way out.
void fail_value_leaves(Checker& ck, NodeId v, TypeId ty) {
  if (carries_ref(ck, ty) && need_static(ck, ck.body().carried, v) == 0)
    err(ck, v, "E0428",
        "a failure value cannot hold references but static ones (of let globals, or std::to_static's): it leaves "
        "the function, and no type names where they come from");
  region_store(ck, v, 0, "an object of this function's own reserve block cannot leave in a failure: the block releases it");
}

}  // namespace

void check_fail(Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  no_unjoined(ck, NodeId(s));
  if (ck.body().spawn_depth > 0) ck.body().child_fails = true;
  const NodeId v = ExprStmt{t, s}.expr();
  const TypeId ty = resolve(ck, check_expr_t(ck, v, fail_want(ck, v)));
  fail_value_leaves(ck, v, ty);
  gd_take(ck, v);
  // The failure leaves with the locals alive once its value is made.
  record_fail_drops(ck, NodeId(s));
  const bool failure = tk(ck.types, ty) == G_TK_STRUCT && failure_id(ck, type_as<StructTy>(ck.types, ty).decl) > 0;
  if (!failure) err(ck, s, "E0504", "fail needs a failure value");
  if (tk(ck.types, ty) == G_TK_STRUCT) propagate_one(ck, s, failure_name(ck, ty));
  release_temps(ck);
  ck.body().path_ended = true;
}

bool ends_terminal(const Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, s) == G_S_BLOCK) {
    const ListId list = BlockNode{t, s}.stmts();
    if (list.is_none() || syn::nlen(t, list) == 0) return false;
    s = syn::node_at(t, list, syn::nlen(t, list) - 1);
  }
  const int64_t k = syn::kind(t, s);
  if (k == G_S_FAIL || k == G_S_RETURN || k == G_S_BREAK || k == G_S_CONTINUE) return true;
  if (k == G_S_EXPR) return never_call(ck, ExprStmt{t, s}.expr());
  return false;
}

}  // namespace kvc
