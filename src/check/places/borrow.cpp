// Borrow expressions: &x, &x.f.g, &xs[i], mut &x... make a reference to a
// variable or a part of one. The root and each step of the path are judged
// (moved values, immutable bindings, shared references, Sealed and Shared
// values, let fields, extern layouts, narrow elements), and the loan is
// taken, or recorded as pending when the borrow is a call's argument.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

constexpr const char* kSharedKept =
    "a reference into a Shared value kept beyond its statement (a let's, a loop's, a view's) reaches only a "
    "plain field, a number, bool, char or enum (another owner may replace an array, a string or a struct while "
    "it is held): pass it to a call, std::copy(...) it, or loop by index; here:";
constexpr const char* kSharedThrough =
    "a reference into a Shared value reached through a field, a reference or a global cannot be borrowed for a "
    "call or kept (another owner may replace what it points into): bind the Shared to a let first (let s = "
    "h.n;), then &s.f; here:";

constexpr const char* kLockedKept =
    "a reference into a locked Shared value cannot outlive its statement (the lock is given back at the "
    "statement's end): pass it to a call, or copy the field into a variable (let v = s.f;); here:";

// Records that the call taking the reference `node` (rooted at the Shared
// local x of type T) borrows x's cell for its duration: an identifier made
// for x, which lowering reads to find the cell.
NodeId sh_call_borrow(Checker& ck, NodeId node, NameId x, TypeId T, bool m) {
  SyntaxTree& t = ck.tree();
  const NodeId v = new_node(ck, G_E_IDENT, node);
  Ident{t, v}.set_name(x);
  Ident{t, v}.set_bound(x);
  set_expr_ty(ck, v, T);
  ck.sh_refs.push_back(node);
  ck.sh_arg_refs.push_back(Checker::SharedArgRef{v, (lock_of(ck, T) != 0 ? 2 : 0) + (m ? 1 : 0)});
  if (m) tb_shared_write(ck, T, node);
  return v;
}

}  // namespace

TypeId check_ref(Checker& ck, NodeId node) {
  SyntaxTree& t = ck.tree();
  ck.body().cur_stmt = node.raw();
  const bool arg = ck.body().arg_borrow;
  ck.body().arg_borrow = false;
  const auto ref = RefNode{t, node};
  const NameId x = ref.root();
  const ListId steps = ref.path();
  const int64_t n = steps.is_none() ? 0 : syn::nlen(t, steps);
  const bool m = ref.is_mut() != 0;
  const int64_t l = find_local(ck, x);
  // The plain field path: the leading field steps up to the first index or
  // member access (a step's loop variable is name 0 when it has none: an
  // empty name slot of the tree holds name 0, a keyword).
  std::vector<NameId> plain;
  for (int64_t j = 0; j < n; j++) {
    const NodeId p = syn::node_at(t, steps, j);
    if (syn::kind(t, p) != G_SEG_FIELD || SegField{t, p}.loop_var().raw() != 0) break;
    plain.push_back(SegField{t, p}.field());
  }
  int64_t key;
  TypeId T, start;
  bool unlocked_root = false, locked_root = false;
  const int64_t lent_closure = l >= 0 ? ref_closure(ck, node, l, n, m) : -1;
  if (l >= 0) {
    const size_t i = static_cast<size_t>(l);
    const int64_t f = ck.body().local_flags[i];
    T = resolve(ck, TypeId(ck.body().local_types[i]));
    if ((f & G_LF_MOVED) != 0) moved_use(ck, node, x);
    part_use(ck, node, l, plain, 0);
    if (tk(ck.types, T) == G_TK_SHARED && n > 0) {
      if (!ck.sh_arg_borrow) {
        if (n >= 2)
          err_name(ck, node, "E0445",
                   "a reference into a Shared value lasts its statement (another owner may replace what it points "
                   "into): pass it to a call, std::copy(...) it, or borrow only a plain field of",
                   x);
        else if (lock_of(ck, T) == 0)
          unlocked_root = true;
        else
          locked_root = true;
      } else {
        lk_use(ck, sh_call_borrow(ck, node, x, T, m), T, m ? 1 : 0);
      }
    } else if (tk(ck.types, T) == G_TK_SHARED && ck.sh_arg_borrow && lock_of(ck, T) == 0) {
      // The handle itself lent to a call: the call borrows the cell, for
      // writing when the reference is mut. A locked cell is locked by the
      // callee's own statements instead.
      sh_call_borrow(ck, node, x, T, m);
    }
    if (m && n > 0 && sealed_of(ck, T) != TY_VOID) sealed_mut_ref_err(ck, node);
    if (m && tk(ck.types, T) != G_TK_SHARED) {
      if (tk(ck.types, T) == G_TK_REF) {
        if ((f & G_LF_EXCL) == 0) shared_ref_err(ck, node, "cannot borrow mutably through a shared reference:", x);
      } else if ((f & G_LF_LET) != 0) {
        err_name(ck, node, "E0414", "cannot borrow an immutable binding mutably:", x);
      }
    }
    start = n == 0 && tk(ck.types, T) == G_TK_REF ? resolve(ck, type_as<RefTy>(ck.types, T).target) : T;
    key = ck.body().local_uids[i];
  } else {
    // An unknown name is never softened: nothing below reads a global that
    // does not exist.
    if (sym(ck, x) != G_SY_GLOBAL) unknown_name(ck, node, "unknown identifier", x, 3);
    const NodeId d = sym_decl(ck, x);
    const auto global = VarDecl{t, d};
    if (ck.body().cur_fn > 0 && FnDecl{t, cur_fn(ck)}.is_pure() == 1 && global.is_let() != 1)
      err_name(ck, node, "E0902", "a pure function cannot use a mutable global:", x);
    key = global_root(x);
    T = resolve(ck, !global.type().is_none() ? ty_of(ck, global.type()) : expr_ty(ck, d));
    if (m && global.is_let() != 0) err_name(ck, node, "E0414", "cannot borrow an immutable binding mutably:", x);
    start = T;
  }
  TypeId ty = start;
  bool through_shared = false, indexed = false;
  // A step into a region object: the struct and the plain fields after it.
  NodeId object = NodeId::none();
  std::vector<NameId> object_fields;
  bool object_plain = false;
  for (int64_t j = 0; j < n; j++) {
    const NodeId p = syn::node_at(t, steps, j);
    if (!(j == 0 && l >= 0 && tk(ck.types, resolve(ck, ty)) == G_TK_SHARED) && sh_layer(ck, ty)) through_shared = true;
    if (const TypeId rt = resolve(ck, ty); tk(ck.types, rt) == G_TK_RREF &&
                                           kind_of(ck, type_as<RRefTy>(ck.types, rt).target) == G_TK_STRUCT) {
      object = type_as<StructTy>(ck.types, resolve(ck, type_as<RRefTy>(ck.types, rt).target)).decl;
      object_fields.clear();
      object_plain = true;
    }
    if (object_plain && syn::kind(t, p) == G_SEG_FIELD && SegField{t, p}.loop_var().raw() == 0)
      object_fields.push_back(SegField{t, p}.field());
    else
      object_plain = false;
    set_expr_ty(ck, p, ty);
    if (m && kind_of(ck, ty) == G_TK_SEALED) sealed_mut_ref_err(ck, node);
    ty = resolve(ck, deref_all(ck, ty));
    if (syn::kind(t, p) == G_SEG_INDEX) {
      indexed = true;
      if (tk(ck.types, ty) != G_TK_ARRAY) err(ck, p, "E0349", "only arrays can be indexed in a reference path");
      std::vector<LoanId> held;
      if (l >= 0) {
        std::vector<NameId> before;
        for (int64_t q = 0; q < j; q++) {
          const NodeId s = syn::node_at(t, steps, q);
          if (syn::kind(t, s) != G_SEG_FIELD || SegField{t, s}.loop_var().raw() != 0) break;
          before.push_back(SegField{t, s}.field());
        }
        held = hold_push(ck, l, before, j);
      }
      const TypeId it = check_expr(ck, SegIndex{t, p}.index());
      elem_release(ck, held);
      if (kind_of(ck, it) != G_TK_INT) err(ck, p, "E0350", "array index must be an integer");
      if (tk(ck.types, ty) != G_TK_ARRAY) {
        ty = TY_VOID;
        continue;
      }
      ty = elem_of(ck, ty);
      if (esz(ck, ty) != 8) err(ck, p, "E0421", "references to elements of u8/i8/bool arrays are not supported");
    } else if (SegField{t, p}.loop_var().raw() == 0) {
      const NameId name = SegField{t, p}.field();
      if (tk(ck.types, ty) != G_TK_STRUCT) {
        no_fields(ck, node, ty, name);
        ty = TY_VOID;
        continue;
      }
      const NodeId s = type_as<DeclTy>(ck.types, ty).decl;
      const int64_t i = field_index(ck, s, name);
      if (i < 0) {
        unknown_field(ck, node, ty, s, name);
        ty = TY_VOID;
        continue;
      }
      field_check(ck, s, i, node);
      if (m && field_is_let(ck, s, i) != 0)
        err_name(ck, node, "E0441", "cannot borrow a let field mutably (it is set when its struct is made):", name);
      const TypeId ft = resolve(ck, field_ty(ck, ty, i));
      if (layout_of(ck, s) != 0 &&
          !(tk(ck.types, ft) == G_TK_STRUCT && layout_of(ck, type_as<StructTy>(ck.types, ft).decl) != 0))
        err(ck, node, "E0908",
            "an extern or packed struct's numbers, bools, chars and arrays are read and written in place: no "
            "reference to one (pass the struct)");
      ty = ft;
    } else {
      const int64_t w = fo_of_name(ck, SegField{t, p}.loop_var());
      // x.[v] in a walk over an enum's variants tells whether x holds the
      // variant: a value made on the spot, with no place to borrow.
      if (w >= 0 && ck.field_walks[static_cast<size_t>(w)].variants != 0)
        err(ck, node, "E0420",
            "x.[v] in a walk over an enum's variants is a value made on the spot, not a place: bind it to a local "
            "first (let h = x.[v];), then borrow it: &h");
      ty = fo_field(ck, p, w, ty);
    }
  }
  ck.body().cur_stmt = node.raw();
  const bool in_place = node == NodeId(ck.place_arg_take) ||
                        (node == NodeId(ck.place_arg_view) && is_string_type(ck, ty) && kind_of(ck, ty) != G_TK_SEALED);
  if (through_shared && !in_place)
    err_name(ck, node, "E0445", kSharedThrough, x);
  else if (unlocked_root && !in_place && droppable(ck, ty))
    err_name(ck, node, "E0445", kSharedKept, x);
  else if (locked_root && !in_place)
    err_name(ck, node, "E0445", kLockedKept, x);
  const int64_t mode = m ? 2 : 1;
  const ListId q = plain.empty() ? ListId::none() : name_list(ck, plain);
  ck.borrow_path_slot = ck.body().spawn_depth >= 1 ? q.raw() : 0;
  ck.loan_path_slot = loan_path(ck, T, q).raw();
  std::vector<LoanId> loans;
  if (l >= 0 && !m && !arg && (ck.body().local_flags[static_cast<size_t>(l)] & G_LF_STATIC) != 0) {
    const TypeId dt = resolve(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]));
    if (tk(ck.types, dt) == G_TK_REF || (tk(ck.types, dt) == G_TK_VIEW && n > 0)) {
      ck.borrow_path_slot = 0;
      ck.loan_path_slot = 0;
      ck.body().carried = dup_owned(ck, key);
      return types_add(ck.types, G_TK_REF, ty.raw(), -1);
    }
  }
  if (!arg) {
    ck.hold_mark_slot = n;
    loans.push_back(borrow(ck, key, mode, x));
  } else {
    pending_add(ck, key, mode, x, ck.body().arg_index, indexed);
    ck.body().pending.back().hold = key < 0 && n == 0 ? -1 : n;
  }
  ck.borrow_path_slot = 0;
  if (!object.is_none()) {
    region_object_borrow(ck, object, object_fields, mode, x, arg, loans);
    if (m) region_borrow_growth_check(ck, node, ty);
  }
  if (lent_closure >= 0) ref_closure_loans(ck, lent_closure, arg, loans);
  ck.body().carried = loans;
  return types_add(ck.types, G_TK_REF, ty.raw(), -1);
}

}  // namespace kvc
