// if (let x = value) { ... } else { ... }: the value must be an optional;
// when it holds one, its payload is bound for the first branch by value, as
// a read-only view into it (if (let x = &o.f)) or as a mutable reference
// (if (let x = mut &o.f)). The binding takes the loans that keep what it
// refers to alive; both branches start from the same state and their end
// states are joined.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

constexpr int64_t LF_VIEW = 8, LF_FIELDVIEW = 256;

bool makes_value(const SyntaxTree& t, NodeId x) {
  const int64_t k = syn::kind(t, x);
  return k == G_E_CALL || k == G_E_AWAIT || k == G_E_TRY || k == G_E_STRUCT || k == G_E_ARRAY;
}

}  // namespace

void check_iflet(Checker& ck, NodeId s) {
  SyntaxTree& t = ck.tree();
  const auto iflet = IfLetNode{t, s};
  const NodeId x = iflet.value();
  const TypeId vt = check_expr_t(ck, x, TypeId::none());
  const std::vector<LoanId> temps = owned(ck, 0);
  const TypeId d = deref_all(ck, vt);
  if (tk(ck.types, d) != G_TK_OPT) err(ck, s, "E0315", "if (let x = ...) needs an optional value");
  const TypeId w = tk(ck.types, d) == G_TK_OPT ? resolve(ck, type_as<OptTy>(ck.types, d).payload) : d;
  const bool payload_ref = is_ref(ck, w);
  int64_t source = -1;
  if (payload_ref && syn::kind(t, x) == G_E_IDENT) {
    source = find_local(ck, Ident{t, x}.name());
    if (source >= 0)
      set_flags(ck, source, ck.body().local_flags[static_cast<size_t>(source)] & ~G_LF_MOVED);
  }
  // The loans to take again for the binding.
  std::vector<size_t> retake;
  auto note_temps = [&] {
    for (size_t i : loan_rows(ck, temps)) retake.push_back(i);
  };
  if (source < 0 && carries_ref(ck, w)) note_temps();
  const bool vt_ref = is_ref(ck, vt);
  const bool ref_form = syn::kind(t, x) == G_E_REF && vt_ref && is_agg(ck, w);
  bool mut_ref = false;
  if (ref_form) {
    mut_ref = RefNode{t, x}.is_mut() == 1 && tk(ck.types, w) != G_TK_TPARAM;
    retake.clear();
    note_temps();
  } else if (vt_ref && is_agg(ck, w)) {
    err(ck, s, "E0405",
        "reading a struct/array out of a field, element or reference copies it: write std::copy(...) or borrow it "
        "with & (if (let x = &o.f), mut &o.f)");
  }
  LoanTable noted;
  for (size_t i : retake) {
    noted.push_back(ck.body().loans[i]);
    noted.back().holder = 0;
  }
  release_temps(ck);
  const FlowSnapshot entry = snapshot(ck);
  ck.body().path_ended = false;
  const ScopeMark scope = scope_open(ck);
  ck.body().cur_stmt = NodeId(s).raw();
  ck.declaring_node = NodeId(s).raw();
  if (mut_ref) {
    add_local(ck, iflet.name(), types_add(ck.types, G_TK_REF, w.raw(), -1));
    set_flag_last(ck, G_LF_LET | G_LF_EXCL);
    ck.node[NC_IFLET_MARK][syn::at(t, s)] = 1;
  } else {
    add_local(ck, iflet.name(), w);
    set_flag_last(ck, G_LF_LET | (ref_form ? LF_VIEW | LF_FIELDVIEW : 0));
  }
  const int64_t binding = ck.uid_counter;
  if (payload_ref && carry_mode(ck, temps) != 2 && source >= 0 &&
      (ck.body().local_flags[static_cast<size_t>(source)] & G_LF_STATIC) != 0)
    set_flag_last(ck, G_LF_STATIC);
  if (noted.size() != 0) {
    std::vector<LoanId> kept;
    for (size_t i = 0; i < noted.size(); i++) kept.push_back(noted[i].id);
    sh_kept(ck, kept);
    for (size_t i = 0; i < noted.size(); i++) {
      loan_push_at(ck, noted[i].key, noted[i].mode, binding, noted[i].name, noted[i].path);
      if (noted[i].mode == 2) set_flag_last(ck, G_LF_EXCL);
    }
  } else if (payload_ref && source >= 0) {
    const bool excl = (ck.body().local_flags[static_cast<size_t>(source)] & G_LF_EXCL) != 0;
    std::vector<LoanId> held;
    if (!excl) held = dup_owned(ck, ck.body().local_uids[static_cast<size_t>(source)]);
    ck.body().cur_stmt = NodeId(s).raw();
    held.push_back(borrow(ck, ck.body().local_uids[static_cast<size_t>(source)], excl ? 2 : 1, Ident{t, x}.name()));
    set_owner(ck, held, binding);
    if (excl) set_flag_last(ck, G_LF_EXCL);
  }
  owner_check(ck, x, w);
  // A payload moved out of a variable is the binding's to drop, like one a
  // call made; a counted payload (a string, a 128-bit integer, a Shared,
  // Sealed or Weak value) holds a reference of its own.
  const int64_t wk = tk(ck.types, w);
  if ((is_agg(ck, w) && droppable(ck, w) && (makes_value(t, x) || owning_expr(ck, x))) || wk == G_TK_STRING ||
      is_wide(ck, w) || wk == G_TK_SHARED || wk == G_TK_SEALED || wk == G_TK_WEAK)
    set_flag_last(ck, G_LF_OWNED);
  check_stmt(ck, iflet.then_stmt());
  branch_scope_close(ck, s, scope);
  const bool then_ended = ck.body().path_ended;
  const FlowSnapshot first = snapshot_since(ck, entry.undo_mark);
  restore(ck, entry);
  ck.body().path_ended = false;
  if (!iflet.else_stmt().is_none()) {
    const ScopeMark m = scope_open(ck);
    check_stmt(ck, iflet.else_stmt());
    scope_close(ck, m);
  }
  if (then_ended) return;
  if (ck.body().path_ended) {
    restore(ck, first);
    ck.body().path_ended = false;
    return;
  }
  ck.body().cur_stmt = NodeId(s).raw();
  merge(ck, first);
}

}  // namespace kvc
