// Drops at scope ends and task handles: which owned locals lowering drops
// at the end of each block, at each jump and at each exit by failure, and
// the rule that a task that can fail (or a future, or anything holding one)
// is joined on every path before its owner's scope ends.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

int64_t flags_at(const Checker& ck, int64_t i) { return ck.body().local_flags[static_cast<size_t>(i)]; }

bool named(const Checker& ck, int64_t i) { return ck.body().local_names[static_cast<size_t>(i)] >= 0; }

// Function types own a closure's captures only when the program has closures.
bool fn_drops(const Checker& ck) { return ck.nested_fns; }

void store_drops(Checker& ck, NodeId node, const std::vector<int64_t>& names) {
  const int32_t list = names.empty() ? 0 : static_cast<int32_t>(1 + node_list(ck, names).raw());
  ck.node[NC_DROPS].set(syn::at(ck.tree(), node), list);
}

bool in_child_outer(const Checker& ck, int64_t i) {
  return ck.body().spawn_depth > 0 && ck.body().local_uids[static_cast<size_t>(i)] < ck.child_uid_bound;
}

}  // namespace

// ---- type predicates -----------------------------------------------------------------------

bool boxed_kind(int64_t k) {
  return k == G_TK_INT || k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_ENUM || k == G_TK_FLOAT || k == G_TK_DUR;
}

bool opt_in_word(int64_t k) {
  switch (k) {
    case G_TK_VIEW:
    case G_TK_SHARED:
    case G_TK_WEAK:
    case G_TK_STRING:
    case G_TK_ARRAY:
    case G_TK_STRUCT:
    case G_TK_RREF:
    case G_TK_ARENA:
    case G_TK_IFACE:
    case G_TK_UNION:
    case G_TK_FN:
    case G_TK_PTR:
    case G_TK_REF: return true;
    default: return false;
  }
}

bool droppable(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  switch (k) {
    case G_TK_STRING:
    case G_TK_ARRAY:
    case G_TK_TPARAM:
    case G_TK_IFACE:
    case G_TK_UNION:
    case G_TK_VIEW:
    case G_TK_SHARED:
    case G_TK_WEAK:
    case G_TK_SEALED: return true;
    case G_TK_INT: return type_as<IntTy>(ck.types, r).width == 16;
    case G_TK_STRUCT: return !is_region_struct(ck, r);
    case G_TK_TASK: return infallible_task(ck, r);
    case G_TK_FN: return fn_drops(ck);
    case G_TK_OPT: {
      const TypeId e = resolve(ck, type_as<OptTy>(ck.types, r).payload);
      const int64_t ek = tk(ck.types, e);
      if (ek == G_TK_STRUCT) return !is_region_struct(ck, e);
      if (ek == G_TK_FN) return fn_drops(ck);
      return ek == G_TK_STRING || ek == G_TK_ARRAY || ek == G_TK_TPARAM || ek == G_TK_IFACE ||
             ek == G_TK_UNION || ek == G_TK_SHARED || ek == G_TK_WEAK || ek == G_TK_SEALED || boxed_kind(ek);
    }
    default: return false;
  }
}

bool is_string_type(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  if (k != G_TK_OPT)
    return (k == G_TK_INT && type_as<IntTy>(ck.types, r).width == 16) || k == G_TK_VIEW || k == G_TK_SHARED || k == G_TK_WEAK ||
           k == G_TK_SEALED || k == G_TK_STRING || (k == G_TK_FN && fn_drops(ck));
  const int64_t ek = kind_of(ck, type_as<InnerTy>(ck.types, r).inner);
  return ek == G_TK_STRING || boxed_kind(ek) || ek == G_TK_SHARED || ek == G_TK_WEAK || ek == G_TK_SEALED ||
         (ek == G_TK_FN && fn_drops(ck));
}

bool owning_expr(const Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  if (e.is_none()) return false;
  const int64_t k = syn::kind(t, e);
  if (k == G_E_TRY) return owning_expr(ck, OperandNode{t, e}.operand());
  const auto bin = BinNode{t, e};
  if (k == G_E_BIN && bin.op() == G_O_QQ)
    return owning_expr(ck, bin.left()) && (syn::kind(t, bin.right()) == G_E_NONE || owning_expr(ck, bin.right()));
  if (k == G_E_IDENT || k == G_E_CALL || k == G_E_ARRAY || k == G_E_STRUCT || k == G_E_AWAIT || k == G_E_TAKE)
    return true;
  if (k == G_E_FIELD) return ck.node[NC_MOVE_MARKS].get(syn::at(t, e)) == 1;
  // A cast to its operand's own type that passed the operand's value on.
  if (k == G_E_CAST) return ck.node[NC_MOVE_MARKS].get(syn::at(t, e)) == 1 && owning_expr(ck, CastNode{t, e}.operand());
  if (k == G_E_MATCH) {
    const ListId arms = MatchNode{t, e}.arms();
    for (int64_t i = 0; !arms.is_none() && i < syn::nlen(t, arms); i++) {
      const NodeId body = MatchArm{t, syn::node_at(t, arms, i)}.body();
      if (body.is_none() || syn::kind(t, body) == G_S_BLOCK) continue;
      if (syn::kind(t, body) != G_E_NONE && !owning_expr(ck, body)) return false;
    }
    return true;
  }
  return false;
}

// ---- borrows that a drop method reads -------------------------------------------------------

namespace {

// Whether letting a value of the type go runs a Drop method that can read
// references: a struct with a Drop method whose value holds references
// (its drop gets the whole value), or a type that holds one.
bool drop_reads_refs(Checker& ck, TypeId t) {
  if (ck.drop_impls.empty() || t.raw() <= 0) return false;
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_ARRAY || k == G_TK_OPT) return drop_reads_refs(ck, type_as<InnerTy>(ck.types, r).inner);
  if (k == G_TK_IFACE) return holds_drop(ck, r) != 0 && carries_ref(ck, r);
  if (k != G_TK_STRUCT) return false;
  const DeclId d = type_as<StructTy>(ck.types, r).decl;
  if (drop_method(ck, d) != -1 && carries_ref(ck, r)) return true;
  if (has_id(ck.visited_structs, d)) return false;
  ck.visited_structs.push_back(d);
  bool found = false;
  for (int64_t i = 0; !found && i < syn::count_of(ck.tree(), StructDecl{ck.tree(), d}.members()); i++)
    found = drop_reads_refs(ck, field_ty(ck, r, i));
  ck.visited_structs.pop_back();
  return found;
}

}  // namespace

// The locals of a scope are dropped latest declared first, so a value that
// keeps a borrow of a local declared after it outlives that local, and a
// Drop method it runs would read what is already freed. Where such a value
// (the holder, by its uid) takes loans from a store, each loan on a later
// local is refused; a local declared before the holder outlives its drop.
// A borrowed reference frees nothing when it is dropped, so a loan on a
// local of reference type is left alone (what it refers to has its own).
void drop_borrow_check(Checker& ck, NodeId at, const std::vector<LoanId>& ids, int64_t holder) {
  if (holder <= 0 || ids.empty() || ck.drop_impls.empty()) return;
  const int64_t h = local_of_uid(ck, holder);
  if (h < 0) return;
  const TypeId ht(ck.body().local_types[static_cast<size_t>(h)]);
  if (is_ref(ck, ht) || is_opt_ref(ck, ht) || !drop_reads_refs(ck, ht)) return;
  const LoanTable& l = ck.body().loans;
  for (size_t i : loan_rows(ck, ids)) {
    if (l[i].key <= holder) continue;
    const int64_t k = local_of_uid(ck, l[i].key);
    if (k < 0 || k < fields_end(ck, h)) continue;
    const TypeId kt(ck.body().local_types[static_cast<size_t>(k)]);
    if (is_ref(ck, kt) || is_opt_ref(ck, kt)) continue;
    err_name(ck, at, "E0411",
             "a value whose type implements Drop cannot keep a borrow of a variable declared after it: that "
             "variable is dropped first, and the drop would read it (declare the variable before the value):",
             l[i].name);
  }
}

// ---- drop lists and joins ---------------------------------------------------------------------

bool unjoined(Checker& ck, int64_t i) {
  const int64_t f = flags_at(ck, i);
  if (!named(ck, i) || (f & G_LF_OWNED) == 0 || (f & (G_LF_MOVED | G_LF_DRAINED)) != 0 ||
      fields_end(ck, i) != i + 1)
    return false;
  const TypeId t(ck.body().local_types[static_cast<size_t>(i)]);
  return is_linear(ck, t) || (ck.body().fn_async && holds_task(ck, t));
}

void linear_error(Checker& ck, NodeId node, int64_t i) {
  const TypeId t(ck.body().local_types[static_cast<size_t>(i)]);
  err_name(ck, node, "E0608",
           ck.body().fn_async && !is_linear(ck, t)
               ? "a task that is never joined: in an async function, await it (joining it here implicitly would "
                 "block the scheduler's thread):"
               : "a task that is never joined: this leaves the scope of a variable that still holds it (await "
                 "it, block_on it, or return it; for an array: await_all, or drain it with while (xs.len > 0)). "
                 "A task that cannot fail is joined when dropped; this one's failure would be lost:",
           NameId(ck.body().local_names[static_cast<size_t>(i)]));
}

void record_drops(Checker& ck, NodeId node, int64_t first) {
  std::vector<int64_t> names;
  for (int64_t i = static_cast<int64_t>(ck.body().local_flags.size()) - 1; i >= first; i--) {
    if (unjoined(ck, i)) linear_error(ck, node, i);
    const int64_t f = flags_at(ck, i);
    const TypeId t(ck.body().local_types[static_cast<size_t>(i)]);
    if ((f & (G_LF_OWNED | G_LF_FIELD)) != G_LF_OWNED || !named(ck, i) || !droppable(ck, t)) continue;
    if ((f & G_LF_MOVED) != 0 && holds_task(ck, t)) continue;
    names.push_back(ck.body().local_names[static_cast<size_t>(i)]);
    gd_point(ck, node, t, first);
  }
  store_drops(ck, node, names);
}

void record_fail_drops(Checker& ck, NodeId node) {
  if (ck.body().path_ended) return;
  std::vector<int64_t> names;
  for (int64_t i = static_cast<int64_t>(ck.body().local_flags.size()) - 1; i >= 0; i--) {
    if (in_child_outer(ck, i)) continue;
    const int64_t f = flags_at(ck, i);
    const TypeId t(ck.body().local_types[static_cast<size_t>(i)]);
    if ((f & (G_LF_OWNED | G_LF_FIELD)) != G_LF_OWNED || !named(ck, i) || !droppable(ck, t) || holds_task(ck, t))
      continue;
    names.push_back(ck.body().local_names[static_cast<size_t>(i)]);
    gd_point(ck, node, t, -1);
  }
  store_drops(ck, node, names);
}

void no_unjoined(Checker& ck, NodeId node) {
  std::vector<int64_t> joins;
  for (int64_t i = 0; i < static_cast<int64_t>(ck.body().local_flags.size()); i++) {
    if (in_child_outer(ck, i)) continue;
    if (unjoined(ck, i)) linear_error(ck, node, i);
    const int64_t f = flags_at(ck, i);
    if (named(ck, i) && (f & (G_LF_OWNED | G_LF_MOVED | G_LF_FIELD)) == G_LF_OWNED &&
        holds_task(ck, TypeId(ck.body().local_types[static_cast<size_t>(i)])))
      joins.push_back(ck.body().local_names[static_cast<size_t>(i)]);
  }
  if (!joins.empty()) {
    ck.join_drops.push_back(JoinDrops{node, node_list(ck, joins)});
  }
  record_fail_drops(ck, node);
}

void linear_merge_check(Checker& ck, const std::vector<int64_t>& at_split, const FlowSnapshot& s) {
  const size_t n = min_i(static_cast<int64_t>(at_split.size()), static_cast<int64_t>(ck.body().local_flags.size()));
  for (size_t i = 0; i < n; i++) {
    const int64_t c = ck.body().local_flags[i];
    const TypeId t(ck.body().local_types[i]);
    if ((c & G_LF_OWNED) == 0 || ck.body().local_names[i] < 0 || !(is_linear(ck, t) || holds_task(ck, t))) continue;
    int64_t g = at_split[i];
    for (const FlowSnapshot::ChangedLocal& c : s.changed)
      if (c.index == static_cast<int64_t>(i)) g = c.flags;
    if (((c & (G_LF_MOVED | G_LF_DRAINED)) == 0) != ((g & (G_LF_MOVED | G_LF_DRAINED)) == 0))
      err_name(ck, cur_stmt(ck), "E0609",
               "a task joined on only some paths (join it on every path, or on none before this point):",
               NameId(ck.body().local_names[i]));
  }
}

void note_held(Checker& ck, NodeId node) {
  if (!ck.body().fn_async || ck.body().spawn_depth > 0 || ck.body().cur_fn == 0) return;
  for (int64_t i = 0; i < static_cast<int64_t>(ck.body().local_flags.size()); i++) {
    const int64_t f = flags_at(ck, i);
    const TypeId t(ck.body().local_types[static_cast<size_t>(i)]);
    if (!named(ck, i) || (f & G_LF_OWNED) == 0 || (f & G_LF_MOVED) != 0 || fields_end(ck, i) != i + 1 ||
        !(is_linear(ck, t) || holds_task(ck, t)))
      continue;
    ck.held_waits.push_back(Checker::HeldWait{cur_fn(ck), node, NameId(ck.body().local_names[static_cast<size_t>(i)])});
    return;
  }
}

void pause_in_regions(Checker& ck, NodeId node) {
  for (int64_t u : ck.body().reserve_stack) {
    const int64_t l = local_of_uid(ck, u);
    if (l >= 0 && !is_ref(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]))) continue;
    err(ck, node, "E0627",
        "a wait inside a reserve block needs an arena of this function's own (a local variable): another task "
        "could reserve from a shared or borrowed one meanwhile");
  }
}

}  // namespace kvc
