// Select statements: a select awaits the futures of all its arms; one arm
// wins, its value is bound and its body runs, and the others are
// cancelled. The check decides where a select may stand, what an arm may
// await (something whose cancelling is known to be safe), what an arm's
// value may hold and bind; what the arms' calls borrow stays borrowed
// until the wait ends, so no arm moves, writes or mutably borrows what
// another arm's future is using; every arm's body is checked from the
// state before the select, and the states of the arms that complete are
// merged.
// It records, for the program passes, that the function has no blocking
// version and which async functions each arm may cancel.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// The top-level name a callee written as an identifier or a path is bound
// to, none for any other callee.
NameId called_name(const SyntaxTree& t, NodeId call) {
  const NodeId c = CallNode{t, call}.callee();
  if (c.is_none()) return NameId::none();
  const int64_t k = syn::kind(t, c);
  if (k == G_E_IDENT) return Ident{t, c}.bound();
  return k == G_E_PATH ? PathExpr{t, c}.last() : NameId::none();
}

// Whether select can cancel what the arm awaits (y, the awaited operand),
// recording the async functions it may cancel.
bool arm_supported(Checker& ck, NodeId arm, NodeId y) {
  const SyntaxTree& t = ck.tree();
  if (y.is_none() || syn::kind(t, y) != G_E_CALL) return false;
  bool supported = false;
  const NameId n = called_name(t, y);
  if (!n.is_none()) {
    const int64_t s = sym(ck, n);
    if (s == G_SY_FN) {
      const NodeId d = sym_decl(ck, n);
      if (FnDecl{t, d}.is_async() == 1 && !is_task_fn(ck, d)) {
        ck.cancellables.push_back(Checker::Cancellable{arm, d});
        supported = true;
      }
    } else if (s == 0) {
      const std::string& w = nm(ck, n);
      if (w == "sleep" || w == "__io_wait") supported = true;
      if (w == "await_all")
        err(ck, arm, "E0631",
            "select cannot await std::await_all(...) yet: await it in an async function, and select on a call of "
            "that");
    }
  }
  // A call through an async function's value: every async function the
  // value may hold is one select may cancel.
  const auto call = CallNode{t, y};
  if (call.call_mark() == CallMark::kThroughValue) {
    TypeId c = resolve(ck, expr_ty(ck, call.callee()));
    if (c.raw() > 0 && tk(ck.types, c) == G_TK_REF) c = resolve(ck, type_as<RefTy>(ck.types, c).target);
    if (c.raw() > 0 && tk(ck.types, c) == G_TK_FN && fn_is_async(ck, c)) {
      for (const DeclId f : value_targets(ck, c)) {
        ck.cancellables.push_back(Checker::Cancellable{arm, f});
      }
      supported = true;
    }
  }
  return supported;
}

}  // namespace

void check_select(Checker& ck, NodeId sel) {
  SyntaxTree& t = ck.tree();
  ck.body().cur_stmt = sel.raw();
  if (!ck.body().fn_async) err(ck, sel, "E0601", "select is only allowed in an async function (it runs futures on the scheduler)");
  if (ck.body().spawn_depth > 0)
    err(ck, sel, "E0621",
        "a spawned child cannot use select (it needs the async scheduler, which belongs to the main thread)");
  if (ck.body().reserve_depth > 0) pause_in_regions(ck, sel);
  if (ck.body().cur_fn != 0 && !has_witness(ck, ck.body().cur_fn))
    ck.witnesses.push_back(Checker::SchedUse{ck.body().cur_fn, sel.raw()});

  // The arms' expressions, in order.
  const ListId arms = SelectNode{t, sel}.arms();
  const int64_t na = arms.is_none() ? 0 : syn::nlen(t, arms);
  std::vector<TypeId> values;
  values.reserve(static_cast<size_t>(na));
  for (int64_t i = 0; i < na; i++) {
    const NodeId a = syn::node_at(t, arms, i);
    const NodeId e = SelectArm{t, a}.event();
    ck.body().cur_stmt = a.raw();
    const NodeId x = syn::kind(t, e) == G_E_TRY ? OperandNode{t, e}.operand() : e;
    const bool is_await = syn::kind(t, x) == G_E_AWAIT;
    if (!is_await)
      err(ck, a, "E0630",
          "a select arm awaits a future: let v = await f() => ..., await std::sleep(d) => ..., await t => ...");
    // Softened, the expression itself stands for what is awaited.
    const NodeId y = is_await ? OperandNode{t, x}.operand() : x;
    // Every arm's future waits until one wins: what its call borrows stays
    // borrowed while the later arms are checked.
    const NodeId waiting = ck.body().waiting_call;
    if (!y.is_none() && syn::kind(t, y) == G_E_CALL) ck.body().waiting_call = y;
    const TypeId ty = resolve(ck, check_expr(ck, e));
    ck.body().waiting_call = waiting;
    if (!arm_supported(ck, a, y) && (y.is_none() || tk(ck.types, resolve(ck, expr_ty(ck, y))) != G_TK_TASK))
      err(ck, a, "E0631",
          "select awaits a call of an async function (or through an async function's value), std::sleep(...), or a "
          "Task: a future value's code is not known here, so neither is whether cancelling it is safe");
    if (is_linear(ck, ty) || holds_task(ck, ty))
      err(ck, a, "E0632", "a select arm's value cannot hold a task or future (a losing arm's would be lost)");
    values.push_back(ty);
  }

  // The wait itself; when it ends the losing futures are gone, and so are
  // the loans of every arm's call.
  ck.body().cur_stmt = sel.raw();
  release_temps(ck);
  note_held(ck, sel);
  record_fail_drops(ck, sel);
  const std::vector<int64_t> at_split = ck.body().local_flags;
  const FlowSnapshot before = snapshot(ck);

  // The arms' bodies, each from the state before the select.
  std::vector<FlowSnapshot> ends;
  for (int64_t i = 0; i < na; i++) {
    const NodeId a = syn::node_at(t, arms, i);
    restore(ck, before);
    ck.body().path_ended = false;
    ck.body().cur_stmt = a.raw();
    const ScopeMark m = scope_open(ck);
    const NameId name = SelectArm{t, a}.name();
    if (name.raw() != 0) {  // an arm without let NAME = holds name 0
      TypeId ty = values[static_cast<size_t>(i)];
      if (kind_of(ck, ty) == G_TK_VOID) {
        err(ck, a, "E0633", "this future gives no value: leave out let (await f() => ...)");
        ty = TY_VOID;
      }
      ck.declaring_node = a.raw();
      add_local(ck, name, ty);
      set_flag_last(ck, G_LF_LET);
      if (droppable(ck, ty) || is_string_type(ck, ty)) set_flag_last(ck, G_LF_OWNED);
    }
    check_stmt(ck, SelectArm{t, a}.body());
    ck.body().cur_stmt = a.raw();
    if (ck.body().path_ended)
      ck.node[NC_DROPS].set(syn::at(t, a), 0);
    else
      record_drops(ck, a, m.locals);
    scope_close(ck, m);
    if (!ck.body().path_ended) ends.push_back(snapshot_since(ck, before.undo_mark));
  }

  // The join.
  if (ends.empty()) {
    restore(ck, before);
    ck.body().path_ended = true;
    return;
  }
  restore(ck, ends[0]);
  ck.body().cur_stmt = sel.raw();
  for (size_t i = 1; i < ends.size(); i++) linear_merge_check(ck, at_split, ends[i]);
  for (size_t i = 1; i < ends.size(); i++) merge(ck, ends[i]);
  ck.body().path_ended = false;
}

}  // namespace kvc
