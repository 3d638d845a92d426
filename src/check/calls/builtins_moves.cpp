// The builtins that move values out of variables and places, compare
// references and copy values: drop(x), take(mut &p), replace(mut &p, v),
// same(&a, &b) and copy(x). Each is judged against the ownership state of
// the body (the locals' flags, the loans, the carried loans) and changes
// it as a move does, so later uses of a dropped variable are refused and
// lowering knows which values leave their variables.
#include "check/calls/builtin_rows.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

using std::string_view_literals::operator""sv;

namespace {

TypeId check_drop(Checker& ck, NodeId call, NameId name) {
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  const SyntaxTree& t = ck.tree();
  const NodeId x = row_arg(ck, call, 0);
  const int64_t l = syn::kind(t, x) == G_E_IDENT ? find_local(ck, Ident{t, x}.name()) : -1;
  if (l < 0) {
    err(ck, x, "E0717", "drop takes a local variable: not an expression, a global or a static arena");
    check_expr_t(ck, x, TypeId::none());
    ck.body().carried.clear();
    return TY_VOID;
  }
  const NameId v = Ident{t, x}.name();
  const size_t i = static_cast<size_t>(l);
  const int64_t uid = ck.body().local_uids[i], flags = ck.body().local_flags[i];
  const TypeId ty(ck.body().local_types[i]);
  if (resolve(ck, ty) == TY_ARENA) {
    check_expr_t(ck, x, TypeId::none());
    arena_mutable(ck, x, "dropping");
    ck.body().carried.clear();
    return TY_VOID;
  }
  const bool borrows = is_ref(ck, ty) || is_opt_ref(ck, ty) || kind_of(ck, ty) == G_TK_VIEW;
  const bool needs_drop = droppable(ck, ty);
  if ((flags & G_LF_MOVED) != 0) moved_use(ck, x, v);
  if (!borrows && (flags & G_LF_OWNED) == 0 && needs_drop)
    err(ck, x, "E0717",
        "drop takes a variable that owns its value (this one is a loop element, a match binding or a capture)");
  if ((flags & G_LF_CAPT) != 0) err(ck, x, "E0717", "a closure cannot drop a variable of the function around it");
  if (is_linear(ck, ty) || holds_task(ck, ty)) err(ck, x, "E0717", "a task or future is joined, not dropped: await or join it");
  if ((loan_mode(ck, uid) != 0 && !reserving(ck, uid)) || mv_held(ck, uid))
    err_name(ck, x, "E0409", "cannot move a value while it is borrowed:", v);
  check_expr_t(ck, x, TypeId::none());
  std::vector<LoanId> ids = owned(ck, uid);
  ids.insert(ids.end(), ck.body().carried.begin(), ck.body().carried.end());
  remove_ids(ck, ids);
  ck.body().carried.clear();
  set_flags(ck, l, ck.body().local_flags[i] | G_LF_MOVED);
  for (int64_t j = l + 1; j < fields_end(ck, l); j++)
    set_flags(ck, j, ck.body().local_flags[static_cast<size_t>(j)] | G_LF_MOVED);
  if (!borrows && needs_drop) {
    ck.node[NC_MOVE_MARKS][syn::at(t, x)] = 1;
    const NodeId decl(ck.body().local_decls[i]);
    if (!decl.is_none()) ck.node[NC_DECL_MOVES][syn::at(t, decl)] |= 1;
  }
  return TY_VOID;
}

// take(mut &p) and replace(mut &p, v).
TypeId check_take(Checker& ck, NodeId call, NameId name, const std::string& text, bool replace) {
  const int64_t expected_n = replace ? 2 : 1;
  if (!row_arity(ck, call, expected_n, name)) return TY_VOID;
  const SyntaxTree& t = ck.tree();
  const NodeId r = row_arg(ck, call, 0);
  if (syn::kind(t, r) != G_E_REF || RefNode{t, r}.is_mut() != 1) {
    // The builtin is called std::take and std::replace (a bare take is
    // an old name, E0234), so the help shows that form.
    const std::string called = "std::" + text;
    err(ck, call, "E0448",
        called + " takes a mut reference to the place it moves out of: " + called + (replace ? "(mut &s.f, v)" : "(mut &s.f)"));
    // No place to move out of: the arguments are still checked, nothing is taken.
    for (int64_t i = 0; i < expected_n; i++) check_expr_t(ck, row_arg(ck, call, i), TypeId::none());
    ck.body().carried.clear();
    return TY_VOID;
  }
  const int64_t kept = ck.place_arg_take;
  ck.place_arg_take = r.raw();
  const TypeId rt = resolve(ck, check_expr(ck, r));
  ck.place_arg_take = kept;
  const TypeId p = tk(ck.types, rt) == G_TK_REF ? type_as<RefTy>(ck.types, rt).target : rt;
  const int64_t l = find_local(ck, RefNode{t, r}.root());
  if (holds_arena(ck, p) && (l < 0 || is_ref(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]))))
    err(ck, call, "E0716",
        "an arena is moved out only from a variable that owns it, not a global or through a reference: a reserve "
        "block may be taking from it");
  if (!replace && !(has_tparam(ck, p) != 0 && in_std(ck, call))) {
    const int64_t kept_node = ck.body().cur_stmt;
    ck.body().cur_stmt = call.raw();
    check_default(ck, p, 0);
    ck.body().cur_stmt = kept_node;
  }
  // The borrow names the place the call writes, which is judged as a write
  // of that place (as p = v would be); its loans stand aside for that
  // judgement and hold the place again while the new value is made (the
  // call has the place's address by then) and to the statement's end.
  std::vector<Loan> named;
  for (size_t i : loan_rows(ck, ck.body().carried)) named.push_back(ck.body().loans[i]);
  remove_ids(ck, ck.body().carried);
  ck.body().carried.clear();
  const NodeId place = ref_place(ck, r);
  ck.shared_written = NodeId::none();
  PlaceWrite w;
  if (!place.is_none()) w = write_place(ck, call, place, WriteOf::kReplaced, replace);
  if (!ck.shared_written.is_none()) ck.written_cells.put(call.raw(), static_cast<int32_t>(ck.shared_written.raw()));
  // What the old value refers to, handed to the caller.
  std::vector<LoanId> loans;
  if (l >= 0 && carries_ref(ck, p)) {
    const size_t i = static_cast<size_t>(l);
    loans = dup_owned(ck, ck.body().local_uids[i]);
    if ((ck.body().local_flags[i] & G_LF_PARAM) != 0) {
      ck.body().cur_stmt = call.raw();
      loans.push_back(borrow(ck, ck.body().local_uids[i], 1, RefNode{t, r}.root()));
    }
  }
  for (const Loan& x : named) loan_push_at(ck, x.key, x.mode, 0, x.name, x.path);
  if (replace) {
    const NodeId v = row_arg(ck, call, 1);
    const TypeId vt = check_expr_t(ck, v, p);
    if (!place.is_none()) store_into(ck, w, v, vt);
  }
  ck.body().carried = loans;
  return p;
}

TypeId check_same(Checker& ck, NodeId call, NameId name) {
  if (!row_arity(ck, call, 2, name)) return TY_VOID;
  const TypeId a = check_expr(ck, row_arg(ck, call, 0));
  const TypeId b = check_expr(ck, row_arg(ck, call, 1));
  if (kind_of(ck, a) != G_TK_REF || kind_of(ck, b) != G_TK_REF)
    err(ck, call, "E0448", "same compares two references: std::same(&a, &b)");
  if (!ty_same(ck, deref_all(ck, a), deref_all(ck, b)))
    err(ck, call, "E0448", "same compares two references to the same type");
  ck.body().carried.clear();
  return TY_BOOL;
}

TypeId check_copy(Checker& ck, NodeId call, NameId name, TypeId expected) {
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  const SyntaxTree& t = ck.tree();
  const NodeId x = row_arg(ck, call, 0);
  const int64_t xk = syn::kind(t, x);
  const TypeId ty = (xk == G_E_ARRAY || xk == G_E_STRUCT) && !expected.is_none() ? check_expr_t(ck, x, expected)
                                                                                  : check_expr(ck, x);
  lk_use(ck, x, ty, 0);
  if (ck.body().cur_fn != 0 && has_tparam(ck, ty) != 0) ck.copy_uses.push_back({cur_fn(ck), ty, call});
  const TypeId d = deref_all(ck, ty);
  if (carries_ref(ck, d)) {
    if (xk != G_E_IDENT && xk != G_E_FIELD && xk != G_E_INDEX && xk != G_E_DEREF)
      err(ck, call, "E0406", "cannot copy a value that holds references (copy a variable or a field of one)");
    field_view_carry(ck, x);
    for (size_t i : loan_rows(ck, ck.body().carried))
      if (ck.body().loans[i].mode == 2)
        err(ck, call, "E0406",
            "cannot copy a value that holds an exclusive reference or view (mut &x): only one may hold it");
  } else if (holds_rref(ck, ty)) {
    err(ck, call, "E0406", "cannot copy objects in a region (or a value holding them)");
  }
  // A value that holds references is copied with its loans; what it holds
  // besides them is judged as any other copy's: an Atomic read without an
  // ordering, a task joined twice or a drop run twice are refused alike.
  if (holds_atomic(ck, d))
    err(ck, call, "E0406", "cannot copy a value that holds an Atomic (its value would be read without an ordering)");
  if (is_linear(ck, d) || holds_task(ck, d))
    err(ck, call, "E0406", "cannot copy a value that holds a task or future (each is joined once)");
  if (holds_drop(ck, d) != 0)
    err(ck, call, "E0406", "cannot copy a value whose type implements Drop (or that holds one): its drop would run twice");
  return d;
}

}  // namespace

TypeId move_rows(Checker& ck, NodeId call, NameId name, const std::string& text, TypeId expected) {
  if (text == "drop"sv) return check_drop(ck, call, name);
  // take, replace and same give way to a declaration of the program's.
  if ((text == "take"sv || text == "replace"sv) && sym(ck, name) == 0)
    return check_take(ck, call, name, text, text == "replace"sv);
  if (text == "same"sv && sym(ck, name) == 0) return check_same(ck, call, name);
  if (text == "copy"sv) return check_copy(ck, call, name, expected);
  return kNotTaken;
}

}  // namespace kvc
