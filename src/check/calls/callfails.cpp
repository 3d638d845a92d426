// What calls can fail with, whether a failure passed on is declared,
// whether a value may move to another thread, and what the values of a
// type hold (references, region objects, task handles) as the call checks
// ask it.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

using std::string_view_literals::operator""sv;

namespace {


// Walks a struct's fields once per query: a declaration already being
// walked answers `again`.
template <class F>
bool any_field(Checker& ck, TypeId r, bool again, F&& test) {
  const int64_t d = type_as<DeclTy>(ck.types, r).decl.raw();
  if (has_id(ck.visited_structs, DeclId(d))) return again;
  ck.visited_structs.push_back(DeclId(d));
  bool found = false;
  const ListId fields = StructDecl{ck.tree(), NodeId(d)}.members();
  for (int64_t i = 0; i < syn::count_of(ck.tree(), fields) && !found; i++) found = test(field_ty(ck, r, i));
  ck.visited_structs.pop_back();
  return found;
}

}  // namespace

// ---- what values of a type hold ----------------------------------------------------------------

bool static_written(const Checker& ck, DeclId decl) {
  return syn::contains(ck.ps.static_fns, DeclId(decl).raw());
}

// ---- failures of calls ---------------------------------------------------------------------------

bool is_task_fn(const Checker& ck, DeclId decl) { return syn::contains(ck.ps.task_fns, DeclId(decl).raw()); }

bool list_has(const Checker& ck, ListId list, int64_t id) { return syn::list_has(ck.tree(), list, id); }

ListId future_fails(Checker& ck, TypeId t) {
  if (TypeId(t).raw() <= 0) return ListId::none();
  const int64_t k = tk(ck.types, t);
  if (k != G_TK_FUTURE && k != G_TK_TASK) return ListId::none();
  const ListId fails = type_as<FutureTy>(ck.types, t).fails;
  return syn::count_of(ck.tree(), fails) > 0 ? fails : ListId::none();
}

ListId call_fails(Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  if (e.is_none()) return ListId::none();
  if (syn::kind(t, e) == G_E_AWAIT) return future_fails(ck, expr_ty(ck, OperandNode{t, e}.operand()));
  if (syn::kind(t, e) != G_E_CALL) return ListId::none();
  const auto call = CallNode{t, e};
  const NodeId c = call.callee();
  if (call.call_mark() == CallMark::kThroughValue || call.call_mark() == CallMark::kNested) {
    const TypeId ty = expr_ty(ck, c);
    if (ty.raw() > 0 && kind_of(ck, ty) == G_TK_FN) {
      const ListId f = fn_fails(ck, resolve(ck, ty));
      return syn::count_of(t, f) > 0 ? f : ListId::none();
    }
    return ListId::none();
  }
  const int64_t ck_kind = syn::kind(t, c);
  if (ck_kind != G_E_IDENT && ck_kind != G_E_PATH) return ListId::none();
  const NameId n = ck_kind == G_E_IDENT ? Ident{t, c}.bound() : PathExpr{t, c}.last();
  const int64_t s = sym(ck, n);
  if (s == 0) {
    const std::string& text = nm(ck, n);
    const ListId args = call.args();
    if (text == "block_on"sv && syn::count_of(t, args) == 1)
      return future_fails(ck, expr_ty(ck, syn::node_at(t, args, 0)));
    if (text == "cancel_point"sv || text == "__wait_change"sv || text == "__wait_any"sv) return ListId(ck.cancelled_list);
    if (text == "sleep"sv && ck.node[NC_AWAIT_MARKS].get(syn::at(t, e)) == 1) return ListId(ck.cancelled_list);
    if (text == "await_all"sv)
      for (const Checker::AwaitAllFails& a : ck.await_all_fails)
        if (a.call == e) return a.fails;
    return ListId::none();
  }
  if (s != G_SY_FN) return ListId::none();
  const DeclId d = sym_decl(ck, n);
  if (is_task_fn(ck, d)) return ListId::none();
  if (FnDecl{t, d}.is_async() == 1 &&
      (ck.body().cur_fn == 0 || FnDecl{t, cur_fn(ck)}.is_async() == 1))
    return ListId::none();
  const int64_t sub = ck.node[NC_CALL_FAILS].get(syn::at(t, e));
  if (sub != 0) return ListId(sub);
  return syn::count_of(t, FnDecl{t, d}.fails()) > 0 ? FnDecl{t, d}.fails() : ListId::none();
}

void propagate_check(Checker& ck, NodeId node, ListId fails) {
  if (ListId(fails).is_none()) return;
  no_unjoined(ck, node);
  if (ck.body().spawn_depth > 0) ck.body().child_fails = true;
  const SyntaxTree& t = ck.tree();
  const DeclId fn(ck.body().cur_fn);
  const ListId declared = !fn.is_none() ? FnDecl{t, fn}.fails() : ListId::none();
  for (int64_t i = 0; i < syn::count_of(t, fails); i++) {
    const NameId g = syn::name_at(t, fails, i);
    if (ck.body().in_child && nm(ck, g) == "Cancelled") continue;
    // A failure passed on inside a reserve block leaves the block, which
    // releases its objects: one that can hold them (through a Shared cell,
    // an enum's payload or an interface value too) would keep them past it.
    if (ck.body().reserve_depth > 0 && may_hold_rref(ck, failure_ty(ck, g)))
      err_name(ck, node, "E0707",
               "a failure that can hold objects in a region cannot be passed on inside a reserve block (the block "
               "releases them): match on it there:",
               g);
    if (list_has(ck, declared, g.raw())) continue;
    if (!ck.diag.fix_mode || ck.body().cur_fn == 0)
      err_name(ck, node, "E0503", "this function does not declare the failure", g);
    else
      fix_line(ck.diag, "declare", syn::file(t, fn), syn::span_start(t, fn), 0, shown_name(ck, g));
  }
}

void cx_unhandled(Checker& ck, NodeId call) {
  if (ck.body().in_child) {
    err(ck, call, "E0502",
        "this can stop with Cancelled (a spawned child is asked to stop when its task block is): write ?, or "
        "match on it");
    return;
  }
  // Judged once every body is checked, for the functions that run in a
  // task or a spawned child; those end checking where they are met now.
  ck.stop_calls.push_back(Checker::StopCall{call, DeclId(ck.body().cur_fn)});
}

// ---- sendability ---------------------------------------------------------------------------------

bool sendable(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_VOID:
    case G_TK_INT:
    case G_TK_BOOL:
    case G_TK_CHAR:
    case G_TK_STRING:
    case G_TK_ENUM:
    case G_TK_FLOAT:
    case G_TK_DUR:
    case G_TK_SEALED: return true;
    case G_TK_FN:
      // The escape pass judges the closures a function type that reaches
      // another thread may hold.
      if (ck.nested_fns) {
        ck.thread_fn_types.push_back(Checker::ThreadFnType{r, NodeId(ck.body().cur_stmt)});
      }
      return true;
    case G_TK_ARRAY:
    case G_TK_OPT: return sendable(ck, type_as<InnerTy>(ck.types, r).inner);
    case G_TK_REF:
      sendable(ck, type_as<RefTy>(ck.types, r).target);
      return false;
    case G_TK_TPARAM: return ck.sendable_tparams;
    case G_TK_SHARED:
      // Region objects stay in the thread that made them, locked or not.
      if (may_hold_rref(ck, type_as<SharedTy>(ck.types, r).payload)) return false;
      return lock_of(ck, r) != 0 || kind_of(ck, type_as<SharedTy>(ck.types, r).payload) == G_TK_ATOMIC;
    case G_TK_STRUCT:
      if (is_region_struct(ck, r)) return false;
      return !any_field(ck, r, false, [&](TypeId f) { return !sendable(ck, f); });
    case G_TK_UNION: {
      const int64_t d = type_as<UnionTy>(ck.types, r).decl.raw();
      if (has_id(ck.visited_structs, DeclId(d))) return true;
      ck.visited_structs.push_back(DeclId(d));
      bool ok = true;
      for (size_t i = 0; i < ck.variants.size() && ok; i++) {
        if (ck.variants[i].en.raw() != d) continue;
        const NodeId st = ck.variants[i].st;
        const TypeId v = resolve(ck, variant_ty(ck, r, st));
        const ListId fields = StructDecl{ck.tree(), st}.members();
        for (int64_t f = 0; f < syn::count_of(ck.tree(), fields); f++)
          if (!sendable(ck, field_ty(ck, v, f))) ok = false;
      }
      ck.visited_structs.pop_back();
      return ok;
    }
    default: return false;
  }
}

}  // namespace kvc
