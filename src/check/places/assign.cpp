// Writes: the rules a written place must pass (let bindings and fields,
// shared references and views, Sealed values, loans, Shared values), and
// assignment, which turns a compound operator into a plain store, checks
// the value against the target and updates what the ownership checker
// knows: the loans the target holds, its flags, and the drop of its old
// value.
#include <cstdint>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// A dereference is not a step here, so chain_root stops at one. assign_field adds G_E_DEREF itself
// where it must walk past it.
bool is_place_step(int64_t k) { return k == G_E_FIELD || k == G_E_INDEX; }

// A name bound to a local takes its type from the row in local_types. Everything else, a global's
// name included, is answered by expr_ty.
TypeId local_type_or_expr(Checker& ck, NodeId n) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, n) == G_E_IDENT) {
    const int64_t l = find_local(ck, Ident{t, n}.name());
    if (l >= 0) return TypeId(ck.body().local_types[static_cast<size_t>(l)]);
  }
  return expr_ty(ck, n);
}

// An integer literal that fits 32 bits signed, or another scalar literal.
bool imm_lit(const SyntaxTree& t, NodeId n) {
  const int64_t k = syn::kind(t, n);
  // Both bounds are included, so 2147483647 passes and 2147483648 does not. assign_index skips its
  // own index check for an integer literal that passes here.
  if (k == G_E_INT) return IntLit{t, n}.value() >= INT32_MIN && IntLit{t, n}.value() <= INT32_MAX;
  return k == G_E_FLOAT || k == G_E_CHAR || k == G_E_BOOL;
}

}  // namespace

// ---- place predicates ------------------------------------------------------------------------

TypeId place_base_ty(Checker& ck, NodeId n) { return local_type_or_expr(ck, n); }

// True only for a field access whose base is a struct, directly or behind any depth of plain and
// region references, and whose declaration carries kMut. Another kind of node, a base with no type
// and an unknown field all give false without an error.
bool mut_field(Checker& ck, NodeId a) {
  const SyntaxTree& t = ck.tree();
  if (a.is_none() || syn::kind(t, a) != G_E_FIELD) return false;
  const FieldNode field{t, a};
  TypeId ty = local_type_or_expr(ck, field.base());
  if (ty.raw() <= 0) return false;
  ty = resolve(ck, ty);
  while (tk(ck.types, ty) == G_TK_REF || tk(ck.types, ty) == G_TK_RREF) ty = resolve(ck, type_as<InnerTy>(ck.types, ty).inner);
  if (tk(ck.types, ty) != G_TK_STRUCT) return false;
  const NodeId d = type_as<StructTy>(ck.types, ty).decl;
  const int64_t i = field_index(ck, d, field.field());
  // field_index is negative for an unknown name, so that test has to come before the member list
  // is read at i.
  return i >= 0 && (FieldDecl{t, syn::node_at(t, StructDecl{t, d}.members(), i)}.flags() & FieldFlag::kMut) != 0;
}

// Finds the declaration of the field that n reads, looking through references on the base. The
// answer is none when n is not a field access, the base is not a struct or the name is unknown, so
// callers must test for it.
NodeId read_field(Checker& ck, NodeId n) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, n) != G_E_FIELD) return NodeId::none();
  const FieldNode field{t, n};
  const TypeId r = resolve(ck, deref_all(ck, expr_ty(ck, field.base())));
  if (tk(ck.types, r) != G_TK_STRUCT) return NodeId::none();
  const NodeId d = type_as<StructTy>(ck.types, r).decl;
  const int64_t i = field_index(ck, d, field.field());
  return i < 0 ? NodeId::none() : syn::node_at(t, StructDecl{t, d}.members(), i);
}

// Strips plain references only and returns the Sealed type itself, not a reference to it. TY_VOID
// stands for "not Sealed", also for a type that is not set, so callers compare with TY_VOID.
TypeId sealed_of(Checker& ck, TypeId t) {
  if (t.raw() <= 0) return TY_VOID;
  TypeId r = resolve(ck, t);
  while (tk(ck.types, r) == G_TK_REF) r = resolve(ck, type_as<RefTy>(ck.types, r).target);
  return tk(ck.types, r) == G_TK_SEALED ? r : TY_VOID;
}

void sealed_write_err(Checker& ck, NodeId node) {
  err(ck, node, "E0458",
      "a Sealed value never changes: Sealed::make_mut(mut &s) writes it when s is its only owner (else a copy "
      "first), std::copy(s) gives a value of your own, and Shared(T) is for a value whose owners write it");
}

void sealed_mut_ref_err(Checker& ck, NodeId node) {
  err(ck, node, "E0458",
      "a Sealed value never changes: no mut & into it. Sealed::make_mut(mut &s) gives an exclusive &T when s is "
      "its only owner (else a copy first), std::copy(s) a value of your own");
}

void sealed_into_check(Checker& ck, NodeId node, TypeId t) {
  if (sealed_of(ck, t) != TY_VOID)
    err(ck, node, "E0458",
        "a Sealed value never changes (no push, pop or clear): Sealed::make_mut(mut &s) gives an array to change "
        "when s is its only owner (else a copy first), std::copy(s) one of your own");
}

// Walks from the written place towards its root and asks at each step whether the value stepped
// into is Sealed. For s.items[0] with s Sealed, the index step sees the array s.items and goes on,
// then the field step sees s and reports. The place's own type is not asked about: putting a whole
// new value into a variable that holds a Sealed is not a write into it.
void sealed_write_check(Checker& ck, NodeId place) {
  const SyntaxTree& t = ck.tree();
  for (NodeId b = place;;) {
    const int64_t k = syn::kind(t, b);
    if (k != G_E_FIELD && k != G_E_INDEX && k != G_E_OPTFIELD && k != G_E_DEREF) return;
    const NodeId f = InnerExpr{t, b}.inner();
    const TypeId ty = place_base_ty(ck, f);
    // A dereference is judged by the operand's own kind, not by sealed_of, which looks through
    // references. With r a reference to a Sealed, *r replaces the Sealed as a whole and passes,
    // while *s on a Sealed s writes its inside.
    const bool inside = k == G_E_DEREF ? ty.raw() > 0 && kind_of(ck, ty) == G_TK_SEALED : sealed_of(ck, ty) != TY_VOID;
    if (inside) {
      // The error is put on the whole place, and the walk ends here, so nested Sealed values give
      // one error and not several.
      sealed_write_err(ck, place);
      return;
    }
    b = f;
  }
}

// n is the field access and e its base. A base that is no struct, or a name the struct lacks,
// passes silently here.
void let_field_check(Checker& ck, NodeId n, NodeId e) {
  const SyntaxTree& t = ck.tree();
  const TypeId r = resolve(ck, deref_all(ck, expr_ty(ck, e)));
  if (tk(ck.types, r) != G_TK_STRUCT) return;
  const NameId name = FieldNode{t, n}.field();
  const int64_t i = field_index(ck, type_as<StructTy>(ck.types, r).decl, name);
  if (i >= 0 && field_is_let(ck, type_as<StructTy>(ck.types, r).decl, i) != 0)
    err_name(ck, n, "E0441", "cannot change a let field (it is set when its struct is made):", name);
}

// Accepts three shapes of value for a mut field: a literal mut &x, a local whose G_LF_EXCL flag is
// set, and a __view call whose first argument is a mut &. Anything else is E0416, even if its type
// would fit. Fields without kMut are not judged.
void mut_field_value(Checker& ck, DeclId d, NodeId v) {
  const SyntaxTree& t = ck.tree();
  const FieldDecl field{t, d};
  if ((field.flags() & FieldFlag::kMut) == 0) return;
  const int64_t k = syn::kind(t, v);
  if (k == G_E_REF && RefNode{t, v}.is_mut() != 0) return;
  if (k == G_E_IDENT) {
    const int64_t l = find_local(ck, Ident{t, v}.name());
    // The flag belongs to the value the local holds now: assign_local clears it and sets it again
    // on each assignment, so the same name can pass at one point and fail at another.
    if (l >= 0 && (ck.body().local_flags[static_cast<size_t>(l)] & G_LF_EXCL) != 0) return;
  }
  if (k == G_E_CALL && syn::kind(t, CallNode{t, v}.callee()) == G_E_IDENT &&
      nm(ck, Ident{t, CallNode{t, v}.callee()}.name()) == "__view") {
    const ListId args = CallNode{t, v}.args();
    if (!args.is_none() && syn::nlen(t, args) > 0) {
      const NodeId a = syn::node_at(t, args, 0);
      if (syn::kind(t, a) == G_E_REF && RefNode{t, a}.is_mut() != 0) return;
    }
  }
  err_name(ck, v, "E0416", "a mut field takes an exclusive reference (mut &x):", field.name());
}

// Answers for a plain local name only; a global, a field or an index as the base gives false.
bool refs_view(Checker& ck, NodeId n) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, n) != G_E_IDENT) return false;
  const int64_t l = find_local(ck, Ident{t, n}.name());
  if (l < 0) return false;
  const TypeId ty(ck.body().local_types[static_cast<size_t>(l)]);
  return is_ref(ck, ty) && kind_of(ck, type_as<InnerTy>(ck.types, resolve(ck, ty)).inner) == G_TK_VIEW;
}

// True when n names a parameter and each loan in ids is on that parameter itself, with a path
// is_via accepts. One loan on another key is enough for false.
bool via_of(Checker& ck, const std::vector<LoanId>& ids, NodeId n) {
  const SyntaxTree& t = ck.tree();
  if (ids.empty() || syn::kind(t, n) != G_E_IDENT) return false;
  const int64_t l = find_local(ck, Ident{t, n}.name());
  if (l < 0 || (ck.body().local_flags[static_cast<size_t>(l)] & G_LF_PARAM) == 0) return false;
  const int64_t u = ck.body().local_uids[static_cast<size_t>(l)];
  size_t count = 0;
  for (size_t i : loan_rows(ck, ids)) {
    if (ck.body().loans[i].key != u || !is_via(ck, ck.body().loans[i].path)) return false;
    count++;
  }
  // loan_rows may find fewer rows than there are ids. Comparing the counts makes an id without a
  // row give false instead of being passed over.
  return count == ids.size();
}

// Looks through exactly one reference: a reference to an array counts, an array by itself or a
// reference to a reference does not.
bool is_view_param(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  return tk(ck.types, r) == G_TK_REF && kind_of(ck, type_as<RefTy>(ck.types, r).target) == G_TK_ARRAY;
}

// Sets body().carried to the loans that a view of the place node must hold. A parameter reached by
// fields alone gives one shared borrow with its path; a view local passes on what lies behind it;
// other locals give a copy of their loans, plus a borrow of the local itself when it is a
// parameter or a reference.
void field_view_carry(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  std::vector<int64_t> names;
  bool mixed = false;
  NodeId n = node;
  for (;;) {
    const int64_t k = syn::kind(t, n);
    if (k == G_E_FIELD)
      names.push_back(FieldNode{t, n}.field().raw());
    else if (k == G_E_INDEX || k == G_E_DEREF || k == G_E_OPTFIELD)
      mixed = true;
    else
      break;
    n = InnerExpr{t, n}.inner();
  }
  // Cleared before the early returns, so a place that does not start from a local carries nothing,
  // rather than the loans of the expression checked before it.
  ck.body().carried.clear();
  if (syn::kind(t, n) != G_E_IDENT) return;
  const NameId root = Ident{t, n}.name();
  const int64_t l = find_local(ck, root);
  if (l < 0) return;
  const size_t i = static_cast<size_t>(l);
  const int64_t f = ck.body().local_flags[i], u = ck.body().local_uids[i];
  if ((f & G_LF_PARAM) != 0 && !mixed) {
    // The walk went from the outside in, so p.a.b collected b, a. Reading names backwards gives
    // the path a, b.
    const std::vector<int64_t> path(names.rbegin(), names.rend());
    // borrow takes no path argument; the path goes through loan_path_slot, so it must be set
    // before the call below.
    ck.loan_path_slot = via_path(ck, path.empty() ? ListId::none() : node_list(ck, path)).raw();
    ck.body().cur_stmt = node.raw();
    ck.body().carried = {borrow(ck, u, 1, root)};
    return;
  }
  ck.body().carried = dup_owned(ck, u);
  if ((f & (G_LF_VIEW | G_LF_FIELDVIEW)) != 0) {
    std::vector<LoanId> next;
    std::vector<int64_t> keys;
    std::vector<LoanId> ids;
    // Keys and ids are copied out first, so that the next loop does not rely on row numbers while
    // dup_owned works on the loans.
    for (size_t j : loan_rows(ck, ck.body().carried)) {
      keys.push_back(ck.body().loans[j].key);
      ids.push_back(ck.body().loans[j].id);
    }
    // Goes one level behind the view. If v holds a loan on the local w, that loan is replaced by
    // copies of the loans w holds. A loan on a parameter, or on a key that is no local, stays as
    // it is.
    for (size_t j = 0; j < keys.size(); j++) {
      const int64_t o = local_of_uid(ck, keys[j]);
      if (o >= 0 && (ck.body().local_flags[static_cast<size_t>(o)] & G_LF_PARAM) == 0) {
        const std::vector<LoanId> d = dup_owned(ck, keys[j]);
        next.insert(next.end(), d.begin(), d.end());
      } else {
        next.push_back(ids[j]);
      }
    }
    // Loans that were replaced are removed from the table too; otherwise they would stay in force
    // with nothing carrying them.
    std::vector<LoanId> gone;
    for (LoanId id : ck.body().carried)
      if (!has_id(next, id)) gone.push_back(id);
    remove_ids(ck, gone);
    ck.body().carried = next;
    return;
  }
  if ((f & G_LF_PARAM) != 0 || is_ref(ck, TypeId(ck.body().local_types[i]))) {
    ck.body().cur_stmt = node.raw();
    ck.body().carried.push_back(borrow(ck, u, 1, root));
  }
}

// Notes where a reference stored in field d comes from. It reads body().carried, so it must run
// after the value v is checked and before another expression is. Only reference fields and
// optional reference fields matter, and a none value holds no reference.
void field_write(Checker& ck, DeclId d, TypeId ft, NodeId v) {
  const TypeId r = resolve(ck, ft);
  const bool opt_ref = tk(ck.types, r) == G_TK_OPT && is_ref(ck, type_as<OptTy>(ck.types, r).payload);
  if ((!is_ref(ck, ft) && !opt_ref) || syn::kind(ck.tree(), v) == G_E_NONE) return;
  const std::vector<LoanId> copy = ck.body().carried;
  // A value whose loans are all static needs no note.
  if (static_loans(ck, copy) == 1) return;
  std::vector<NodeId> out;
  if (param_roots(ck, copy, out) == 1) {
    // A value checked again (a loop body's second pass) is noted once.
    if (std::any_of(ck.rooted_fields.begin(), ck.rooted_fields.end(),
                    [v](const Checker::RootedField& r) { return r.node == v; }))
      return;
    // One value can come from several parameters and then gets one record for each. The test above
    // is made once, before the loop, so the records of one pass do not shut each other out.
    for (const NodeId p : out) ck.rooted_fields.push_back(Checker::RootedField{d, p, v});
  } else if (std::none_of(ck.nonstatic_fields.begin(), ck.nonstatic_fields.end(),
                          [v](const Checker::FieldNode& f) { return f.node == v; })) {
    ck.nonstatic_fields.push_back(Checker::FieldNode{d, v});
  }
}

// ---- assignment -----------------------------------------------------------------------------

namespace {

// The default answers for the divide form, but also for any token not listed, plain G_O_ASSIGN
// included. The caller must rule that one out first.
int64_t compound_op(int64_t tok) {
  switch (tok) {
    case G_O_PLUSEQ: return G_O_PLUS;
    case G_O_MINUSEQ: return G_O_MINUS;
    case G_O_STAREQ: return G_O_STAR;
    case G_O_PERCENTEQ: return G_O_PERCENT;
    case G_O_AMPEQ: return G_O_AMP;
    case G_O_PIPEEQ: return G_O_PIPE;
    case G_O_CARETEQ: return G_O_CARET;
    case G_O_SHLEQ: return G_O_SHL;
    case G_O_SHREQ: return G_O_SHR;
    default: return G_O_SLASH;
  }
}

constexpr const char* kAtomicUse =
    "an Atomic is not a plain value: use std/sync on a reference to it (load(&a, order), store(&a, v, order), "
    "fetch_add, ...)";

bool pure_fn(const Checker& ck) {
  return ck.body().cur_fn > 0 && FnDecl{ck.tree(), cur_fn(ck)}.is_pure() == 1;
}

// name must already be known as a global, because its declaration is read. A let global passes
// this check.
void pure_global(Checker& ck, NodeId node, NameId name) {
  if (pure_fn(ck) && VarDecl{ck.tree(), sym_decl(ck, name)}.is_let() != 1)
    err_name(ck, node, "E0902", "a pure function cannot use a mutable global:", name);
}

// The node a chain of field and index accesses starts from.
NodeId chain_root(const SyntaxTree& t, NodeId n) {
  while (is_place_step(syn::kind(t, n))) n = InnerExpr{t, n}.inner();
  // For (*p).x this is the dereference node, not p.
  return n;
}

// The order of steps matters: the place is judged first, then the value is checked while the
// variable still has its old loans and flags, then those loans end, and only then are the new
// flags worked out.
void assign_local(Checker& ck, NodeId a, NodeId target, NodeId value, int64_t l) {
  const SyntaxTree& t = ck.tree();
  const size_t i = static_cast<size_t>(l);
  const NameId name = Ident{t, target}.name();
  PlaceWrite w = write_place(ck, a, target, WriteOf::kReplaced, false);
  const TypeId ty(ck.body().local_types[i]);
  if (kind_of(ck, ty) == G_TK_ATOMIC) err(ck, target, "E0636", kAtomicUse);
  constexpr const char* kLost = "this would lose a task nobody joined: join the one in it first:";
  // The rows from l + 1 up to fields_end(l) are the variable's tracked fields. Assigning the whole
  // variable overwrites them as well, so a task left in any of them is reported too.
  if (unjoined(ck, l)) err_name(ck, target, "E0610", kLost, name);
  for (int64_t j = l + 1; j < fields_end(ck, l); j++)
    if (unjoined(ck, j)) err_name(ck, target, "E0610", kLost, NameId(ck.body().local_names[static_cast<size_t>(j)]));
  const TypeId vt = check_expr_t(ck, value, ty);
  // Copied at once, since body().carried belongs to the last expression checked and later calls
  // may replace it.
  const std::vector<LoanId> loans = ck.body().carried;
  // The loans the variable held for its old value end.
  filter_loans(ck, 2, w.root);
  store_into(ck, w, value, vt);
  // Read after the value is checked, on purpose: in x = f(x) the call may have moved x. G_LF_MOVED
  // is then set, d stays 0, and no old value is dropped a second time.
  int64_t f = ck.body().local_flags[i];
  int64_t d = (f & G_LF_OWNED) != 0 && (f & G_LF_MOVED) == 0 && droppable(ck, ty) ? 1 : 0;
  // A captured variable is judged by G_LF_CAPOWN instead of G_LF_OWNED: a droppable one is dropped
  // on each assignment, and it is an error if the closure does not own it.
  if ((f & G_LF_CAPT) != 0) {
    if (droppable(ck, ty)) {
      if ((f & G_LF_CAPOWN) == 0)
        err_name(ck, target, "E0437", "a closure cannot assign a variable it captures that does not own its value:", name);
      d = 1;
    }
  }
  // The mark is written for 0 as well, so when an assignment is checked twice the later pass
  // decides.
  ck.node[NC_ASSIGN_MARKS].set(syn::at(t, a), static_cast<int32_t>(d));
  if (d == 1) gd_point(ck, a, ty, static_cast<int64_t>(ck.body().local_types.size()));
  // These three flags describe the old value, so they are cleared and must be earned again. A
  // moved variable given an owning value ends up owned and usable; given a borrowed one, it is
  // usable but not owned.
  int64_t nf = f & ~(G_LF_MOVED | G_LF_EXCL | G_LF_OWNED);
  if ((f & G_LF_CAPT) == 0) {
    owner_check(ck, value, ty);
    if (syn::kind(t, value) == G_E_NONE || owning_expr(ck, value) || is_string_type(ck, ty)) nf |= G_LF_OWNED;
  }
  // Mode 2 is an exclusive loan, the number check_ref uses for mut &. A variable given such a
  // reference may be written through.
  const int64_t cm = carry_mode(ck, loans);
  if (cm == 2) nf |= G_LF_EXCL;
  // Static is judged anew for each value: a variable that held a static reference loses the flag
  // when given a shorter-lived one. A captured variable loses it and does not get it back here.
  if ((f & G_LF_LET) == 0 && static_kind(ck, ty)) {
    nf &= ~G_LF_STATIC;
    if ((f & G_LF_CAPT) == 0 && cm != 2 && static_loans(ck, loans) == 1) nf |= G_LF_STATIC;
  }
  set_flags(ck, l, nf);
  // The whole value is new, so no field is moved any longer, and each takes its owned flag from
  // the variable. Their other flags stay.
  for (int64_t j = l + 1; j < fields_end(ck, l); j++) {
    const int64_t pf = ck.body().local_flags[static_cast<size_t>(j)];
    set_flags(ck, j, (pf & ~(G_LF_MOVED | G_LF_OWNED)) | (nf & G_LF_OWNED));
  }
}

void assign_global(Checker& ck, NodeId a, NodeId target, NodeId value) {
  const SyntaxTree& t = ck.tree();
  const NameId name = Ident{t, target}.name();
  // An unknown name is never softened, so nothing below reads a global
  // that does not exist.
  if (sym(ck, name) != G_SY_GLOBAL) unknown_name(ck, target, "unknown identifier", name, 3);
  // Comes after the test for a known global, because it reads the declaration.
  pure_global(ck, target, name);
  const NodeId d = sym_decl(ck, name);
  const VarDecl global{t, d};
  PlaceWrite w = write_place(ck, a, target, WriteOf::kReplaced, false);
  // A global declared without a type has it recorded on its declaration node.
  const TypeId gt = !global.type().is_none() ? ty_of(ck, global.type()) : expr_ty(ck, d);
  if (kind_of(ck, gt) == G_TK_ATOMIC) err(ck, target, "E0636", kAtomicUse);
  const TypeId vt = check_expr_t(ck, value, gt);
  const std::vector<LoanId> loans = ck.body().carried;
  if (need_static(ck, loans, value) == 0)
    err(ck, a, "E0425", "references cannot be stored in globals, but static ones (of let globals, or std::to_static's)");
  if (may_hold_rref(ck, gt)) err(ck, a, "E0708", "a global cannot hold objects in a region");
  // A global holds no loans: what the store keeps is judged above.
  w.root = 0;
  store_into(ck, w, value, vt);
  // Unlike a local, a global has no moved or owned flags to consult, so the point is noted for
  // each assignment.
  gd_point(ck, a, gt, static_cast<int64_t>(ck.body().local_types.size()));
}

void assign_index(Checker& ck, NodeId a, NodeId target, NodeId value) {
  const SyntaxTree& t = ck.tree();
  const IndexNode index{t, target};
  const NodeId base = index.base(), i = index.index();
  ck.measured_bases.push_back(base);
  const TypeId b = check_expr(ck, base);
  // The base may be an array or a reference to one; v is the type with all references taken off.
  const TypeId v = resolve(ck, deref_all(ck, b));
  if (sealed_of(ck, b) != TY_VOID) sealed_write_err(ck, target);
  if (tk(ck.types, v) == G_TK_STRING) err(ck, target, "E0373", "strings are immutable");
  if (tk(ck.types, v) != G_TK_ARRAY) err(ck, target, "E0349", "value cannot be indexed");
  if (refs_view(ck, base))
    err(ck, target, "E0415",
        "cannot write through a reference to a view: it is read-only there (pass the view itself, mut xs[a..b])");
  // Decides when the index is checked. In xs[i] = n + 1, with i a local and a pure value, it waits
  // until after the store; in xs[f()] = v it comes before the value. An integer literal such as
  // xs[3] gets no check_index_of call here.
  const bool late = is_pure_expr(t, value) && !imm_lit(t, i) && syn::kind(t, i) == G_E_IDENT &&
                    find_local(ck, Ident{t, i}.name()) >= 0;
  PlaceWrite w = write_place(ck, a, target, WriteOf::kReplaced, true);
  if (!late && !(imm_lit(t, i) && syn::kind(t, i) == G_E_INT)) check_index_of(ck, target);
  const TypeId e = tk(ck.types, v) == G_TK_ARRAY ? elem_of(ck, v) : TY_VOID;
  if (kind_of(ck, e) == G_TK_ATOMIC) err(ck, target, "E0636", kAtomicUse);
  // If the base was no array there is no element type to expect, but the value is still checked so
  // that its own errors show.
  const TypeId vt = check_expr_t(ck, value, tk(ck.types, v) == G_TK_ARRAY ? e : TypeId::none());
  store_into(ck, w, value, vt);
  if (late) check_index_of(ck, target);
  gd_point(ck, a, e, static_cast<int64_t>(ck.body().local_types.size()));
}

void assign_field(Checker& ck, NodeId a, NodeId target, NodeId value) {
  SyntaxTree& t = ck.tree();
  const FieldNode field{t, target};
  const NodeId base = field.base();
  const NameId name = field.field();
  bool set_root = false;
  if (ck.body().spawn_depth > 0) {
    NodeId n = target;
    while (is_place_step(syn::kind(t, n)) || syn::kind(t, n) == G_E_DEREF) n = InnerExpr{t, n}.inner();
    if (syn::kind(t, n) == G_E_IDENT) {
      ck.body().place_root = n;
      ck.body().place_path = place_path(ck, target);
      set_root = true;
    }
  }
  const NodeId o = chain_root(t, target);
  // Saved and put back around the base's check, so that an assignment nested inside it finds and
  // leaves the outer marks as they were.
  const int64_t saved_ident = ck.fw_base_ident, saved_target = ck.fw_base_target;
  if (syn::kind(t, o) == G_E_IDENT) {
    ck.fw_base_ident = o.raw();
    ck.fw_base_target = target.raw();
  }
  const TypeId b = check_expr(ck, base);
  ck.fw_base_ident = saved_ident;
  ck.fw_base_target = saved_target;
  if (sealed_of(ck, b) != TY_VOID) sealed_write_err(ck, target);
  part_read(ck, o, target, 1);
  // From here the struct behind any references is what counts, so r.f = v through a reference r
  // finds the same field as on the struct itself.
  const TypeId c = resolve(ck, deref_all(ck, b));
  if (tk(ck.types, c) != G_TK_STRUCT) {
    no_fields(ck, target, c, name);
    // Softened: there is no field to give the value to, but it is checked.
    check_expr_t(ck, value, TypeId::none());
    return;
  }
  const NodeId s = type_as<DeclTy>(ck.types, c).decl;
  const int64_t k = field_index(ck, s, name);
  if (k < 0) {
    unknown_field(ck, target, c, s, name);
    check_expr_t(ck, value, TypeId::none());
    return;
  }
  field_check(ck, s, k, target);
  if (field_is_let(ck, s, k) != 0)
    err_name(ck, target, "E0441", "cannot assign to a let field (it is set when its struct is made):", name);
  PlaceWrite w = write_place(ck, a, target, WriteOf::kReplaced, true);
  if (set_root) ck.body().place_root = NodeId::none();
  // tracked_field gives the field's own row among the locals, or a negative number if it has none.
  // Only a field with a row can be known to hold an unjoined task or to be moved.
  const int64_t j = tracked_field(ck, target);
  if (j >= 0) {
    if (unjoined(ck, j))
      err_name(ck, target, "E0610", "this would lose a task nobody joined: join the one in it first:",
               NameId(ck.body().local_names[static_cast<size_t>(j)]));
    set_flags(ck, j, ck.body().local_flags[static_cast<size_t>(j)] & ~G_LF_MOVED);
  }
  const TypeId ft = field_ty(ck, c, k);
  if (kind_of(ck, ft) == G_TK_ATOMIC) err(ck, target, "E0636", kAtomicUse);
  const TypeId vt = check_expr_t(ck, value, ft);
  value_typed(ck, w);
  // Comes after the value's check, which may itself have moved something out of the field being
  // filled.
  part_whole_again(ck, target);
  const DeclId d = syn::node_at(t, StructDecl{t, s}.members(), k);
  // Works on the loans the value's check left in body().carried.
  field_write(ck, d, ft, value);
  static_field_value(ck, d, vt, value);
  store_into(ck, w, value, vt);
  gd_point(ck, a, ft, static_cast<int64_t>(ck.body().local_types.size()));
}

// Writes through a reference. A Sealed operand gets its own error, not E0419 as well, and its
// inner type is still used to check the value. With any other operand, inner is none and the value
// is checked without an expected type.
void assign_deref(Checker& ck, NodeId a, NodeId target, NodeId value) {
  const SyntaxTree& t = ck.tree();
  const NodeId operand = OperandNode{t, target}.operand();
  const TypeId ty = resolve(ck, check_expr(ck, operand));
  const int64_t k = tk(ck.types, ty);
  if (k == G_TK_SEALED) sealed_write_err(ck, target);
  if (k != G_TK_REF && k != G_TK_SEALED) err(ck, target, "E0419", "only references can be dereferenced");
  const TypeId inner = k == G_TK_REF || k == G_TK_SEALED ? type_as<InnerTy>(ck.types, ty).inner : TypeId::none();
  if (!inner.is_none() && kind_of(ck, inner) == G_TK_ATOMIC) err(ck, target, "E0636", kAtomicUse);
  // The target itself is not passed to check_expr, only its operand, so its type must be recorded
  // here; 0 means none.
  expr_type(ck, target) = static_cast<int32_t>(!inner.is_none() ? inner.raw() : 0);
  PlaceWrite w = write_place(ck, a, target, WriteOf::kReplaced, false);
  const TypeId vt = check_expr_t(ck, value, inner);
  store_into(ck, w, value, vt);
  if (!inner.is_none()) gd_point(ck, a, inner, static_cast<int64_t>(ck.body().local_types.size()));
}

}  // namespace

// Rewrites a compound assignment in the tree, then picks the checker by the kind of target. x += 1
// becomes x = x + 1, with the compound mark kept to tell it from a plain store.
TypeId check_assign(Checker& ck, NodeId a) {
  SyntaxTree& t = ck.tree();
  const AssignNode assign{t, a};
  if (assign.op() != G_O_ASSIGN) {
    // t op= v becomes t = t op v; the operation keeps the ? mark.
    const BinNode op{t, new_node(ck, G_E_BIN, a)};
    op.set_op(compound_op(assign.op()));
    // The target node is shared, not copied: the same node is now the place written and the left
    // operand read, so it is checked in both roles.
    op.set_left(assign.target());
    op.set_right(assign.value());
    op.set_try_mark(assign.try_mark());
    syn::set_span(t, op.id(), syn::span_start(t, a), syn::span_end(t, a));
    assign.set_value(op.id());
    // With the operator now plain, a second check of the same node, as in a loop body, skips the
    // rewrite and does not wrap the value again.
    assign.set_op(G_O_ASSIGN);
    assign.set_compound(1);
  }
  // Read only after the rewrite, so that value is the new binary operation and not just its right
  // side.
  const NodeId target = assign.target(), value = assign.value();
  gd_take(ck, value);
  switch (syn::kind(t, target)) {
    case G_E_IDENT: {
      // Locals are looked up first, so a local hides a global of the same name.
      const int64_t l = find_local(ck, Ident{t, target}.name());
      if (l >= 0)
        assign_local(ck, a, target, value, l);
      else
        assign_global(ck, a, target, value);
      break;
    }
    case G_E_INDEX: assign_index(ck, a, target, value); break;
    case G_E_FIELD: assign_field(ck, a, target, value); break;
    case G_E_DEREF: assign_deref(ck, a, target, value); break;
    default: err(ck, a, "E0434", "invalid assignment target");
  }
  return TY_VOID;
}

}  // namespace kvc
