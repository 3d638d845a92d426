// The builtins of strings, arrays and views: the string words, the float
// and bit intrinsics, push, pop and clear of a growable array, __str_add,
// the index into a part (__vidx) and the part itself (__view, the parser's
// form of xs[a..b]).
//
// A view borrows what its base borrows; the first check of a __view call
// in a statement decides its type and loans, and a later check of the same
// node in that statement (a loop's condition checked again, an operand
// checked twice) gives the same type and carries nothing new.
#include "check/calls/builtin_tables.h"
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

using std::string_view_literals::operator""sv;

namespace {

NodeId arg_at(const Checker& ck, NodeId call, int64_t i) {
  return syn::node_at(ck.tree(), CallNode{ck.tree(), call}.args(), i);
}

// What the resize checks leave: the array's type, stripped, whether it is
// an array of the block's kind, and the write of the array's place.
struct Resized {
  TypeId d = TY_VOID;
  bool ok = false;
  PlaceWrite write;
};

Resized resize_checks(Checker& ck, NodeId call, bool bytes, bool value_follows) {
  Resized r;
  const NodeId a = arg_at(ck, call, 0);
  const TypeId t = check_expr(ck, a);
  r.d = resolve(ck, deref_all(ck, t));
  r.ok = tk(ck.types, r.d) == G_TK_ARRAY && (!bytes || ty_same(ck, elem_of(ck, r.d), TY_U8));
  if (!r.ok) err(ck, call, "E0353", bytes ? "expected a u8[]" : "expected an array");
  sealed_into_check(ck, a, t);
  view_len_error(ck, call, t);
  fixed_len_error(ck, call, r.d);
  note_resize(ck, a, call);
  r.write = write_place(ck, call, a, WriteOf::kChanged, value_follows && r.ok);
  return r;
}

// After a softened kind error: the remaining arguments are checked with no
// expected type, and the call gives void and is never lowered.
TypeId refused(Checker& ck, NodeId call, int64_t from) {
  const SyntaxTree& t = ck.tree();
  const ListId args = CallNode{t, call}.args();
  for (int64_t i = from; i < syn::nlen(t, args); i++) {
    check_expr(ck, syn::node_at(ck.tree(), args, i));
  }
  ck.body().carried.clear();
  refuse_call(ck, call);
  return TY_VOID;
}

TypeId check_push(Checker& ck, NodeId call) {
  Resized r = resize_checks(ck, call, false, true);
  if (!r.ok) return refused(ck, call, 1);
  const NodeId a = arg_at(ck, call, 0), v = arg_at(ck, call, 1);
  const TypeId vt = check_expr_t(ck, v, elem_of(ck, r.d));
  store_into(ck, r.write, v, vt);
  region_push_growth_check(ck, call, a);
  ck.body().carried.clear();
  return TY_VOID;
}

// A __view written by the program itself: lowering reads a literal range
// mark and a reference as the base (a borrow, or a value that is one).
const char* const kViewForm =
    "__view takes a borrow of the viewed place and a range mark from 0 to 3: write the part as xs[a..b]";

bool mark_form(Checker& ck, NodeId call) {
  const SyntaxTree& t = ck.tree();
  const NodeId m = arg_at(ck, call, 3);
  if (syn::kind(t, m) == G_E_INT && IntLit{t, m}.value() >= 0 &&
      IntLit{t, m}.value() <= (ViewFlag::kOpenEnd | ViewFlag::kInclusive))
    return true;
  err(ck, call, "E0353", kViewForm);
  return false;
}

TypeId check_view(Checker& ck, NodeId call) {
  SyntaxTree& t = ck.tree();
  // 1. Checked before in this statement: the same type, no new loans.
  for (const Checker::ViewCall& v : ck.view_cache)
    if (v.call == call) {
      ck.body().carried.clear();
      return v.view;
    }
  if (!mark_form(ck, call)) return refused(ck, call, 0);
  const ListId args = CallNode{t, call}.args();
  const NodeId lo = syn::node_at(t, args, 1), hi(syn::nat(t, args, 2)), m(syn::nat(t, args, 3));

  // 2. The base: a borrow of a place, or of a temporary.
  NodeId base(syn::nat(t, args, 0));
  TypeId ty;
  if (syn::kind(t, base) == G_E_TMPREF) {
    const NodeId inner = TmpRef{t, base}.value();
    ty = check_expr(ck, inner);
    if (tk(ck.types, resolve(ck, ty)) == G_TK_REF) {
      // The temporary is a reference already: it is the base.
      syn::set_item(t, args, 0, inner.raw());
      base = inner;
    }
  } else {
    const int64_t saved = ck.place_arg_view;
    ck.place_arg_view = base.raw();
    ty = check_expr(ck, base);
    ck.place_arg_view = saved;
    if (syn::kind(t, base) != G_E_REF && !is_ref(ck, ty)) {
      err(ck, call, "E0353", kViewForm);
      return refused(ck, call, 1);
    }
  }

  // 3, 4. The loans of the base; the part of a view variable borrows what
  // that view borrows.
  std::vector<LoanId> loans = ck.body().carried;
  const bool is_ref_base = syn::kind(t, base) == G_E_REF;
  const ListId steps = is_ref_base ? RefNode{t, base}.path() : ListId::none();
  const bool plain = is_ref_base && (steps.is_none() || syn::nlen(t, steps) == 0);
  const int64_t mut = is_ref_base ? RefNode{t, base}.is_mut() : 0;
  const int64_t l = is_ref_base ? find_local(ck, RefNode{t, base}.root()) : -1;
  if (plain && mut == 0 && l >= 0) {
    const size_t i = static_cast<size_t>(l);
    const TypeId lt = resolve(ck, TypeId(ck.body().local_types[i]));
    const int64_t f = ck.body().local_flags[i];
    if ((f & G_LF_PARAM) != 0 && tk(ck.types, lt) == G_TK_REF && kind_of(ck, type_as<RefTy>(ck.types, lt).target) == G_TK_VIEW) {
      mark_via(ck, loans);
    } else if (tk(ck.types, lt) == G_TK_VIEW && (f & (G_LF_PARAM | G_LF_EXCL)) == 0) {
      remove_ids(ck, loans);
      loans = dup_owned(ck, ck.body().local_uids[i]);
    }
  }

  // 5. The viewed value.
  const TypeId d = resolve(ck, deref_all(ck, ty));
  TypeId r = resolve(ck, ty);
  if (tk(ck.types, r) == G_TK_REF) r = resolve(ck, type_as<RefTy>(ck.types, r).target);

  // 6. A Sealed value is never viewed mutably.
  if (is_ref_base && mut == 1 && sealed_of(ck, r) != TY_VOID)
    err(ck, call, "E0458",
        "a Sealed value never changes: no mut s[a..b] of it. Sealed::make_mut(mut &s) gives an array to change when "
        "s is its only owner (else a copy first)");

  // 7. The part of a view held in a field or element.
  if (is_ref_base && !plain && tk(ck.types, r) == G_TK_VIEW) {
    if (l >= 0 && (ck.body().local_flags[static_cast<size_t>(l)] & G_LF_PARAM) != 0) {
      mark_via(ck, loans);
    } else if (l >= 0 && !is_ref(ck, TypeId(ck.body().local_types[static_cast<size_t>(l)]))) {
      remove_ids(ck, loans);
      loans = dup_owned(ck, ck.body().local_uids[static_cast<size_t>(l)]);
    }
    if (mut == 1)
      err(ck, call, "E0415", "a view stored in a field or element is read-only: mut p.f[a..b] cannot be made of it");
  }

  // 8. A part of a string is a new string.
  if (tk(ck.types, d) == G_TK_STRING) {
    if (is_ref_base && mut == 1)
      err(ck, call, "E0349", "a string's bytes never change: s[a..b] is a string, not a mutable view");
    check_index_int(ck, lo);
    check_index_int(ck, hi);
    check_expr(ck, m);
    ck.body().carried.clear();
    return TY_STRING;
  }

  // 9. A part of an array is a View of its elements.
  if (syn::kind(t, base) == G_E_TMPREF)
    err(ck, call, "E0420",
        "a view of a temporary would outlive it: bind the value to a local first (let xs = f();), then view it "
        "(xs[1..])");
  if (tk(ck.types, d) != G_TK_ARRAY) {
    err(ck, call, "E0349", "only an array (or a view) or a string has parts: xs[a..b]");
    return refused(ck, call, 1);
  }
  const TypeId elem = elem_of(ck, d);
  check_index_int(ck, lo);
  check_index_int(ck, hi);
  check_expr(ck, m);
  ck.body().carried = loans;
  const TypeId view = types_add(ck.types, G_TK_VIEW, elem.raw(), -1);
  ck.view_cache.push_back(Checker::ViewCall{call, view});
  return view;
}

}  // namespace

TypeId check_array_builtin(Checker& ck, NodeId call, NameId name, const std::string& text) {
  if (text == "__str_load64"sv || text == "__str_word"sv) {
    if (!builtin_arity(ck, call, 2, name)) return TY_VOID;
    check_expr_t(ck, arg_at(ck, call, 0), TY_STRING);
    check_expr_t(ck, arg_at(ck, call, 1), TY_I64);
    ck.body().carried.clear();
    return TY_U64;
  }
  if (const int64_t k = float_op(text); k >= 0) {
    if (!builtin_arity(ck, call, 1, name)) return TY_VOID;
    check_expr_t(ck, arg_at(ck, call, 0), TypeId(float_op_param(k)));
    ck.body().carried.clear();
    return TypeId(float_op_result(k));
  }
  if (text == "push"sv) {
    if (!builtin_arity(ck, call, 2, name)) return TY_VOID;
    return check_push(ck, call);
  }
  if (text == "__vidx"sv) {
    if (!builtin_arity(ck, call, 5, name)) return TY_VOID;
    for (int64_t i = 0; i < 3; i++) check_index_int(ck, arg_at(ck, call, i));
    for (int64_t i = 3; i < 5; i++) {
      check_expr(ck, arg_at(ck, call, i));
    }
    ck.body().carried.clear();
    return TY_I64;
  }
  if (text == "__view"sv) {
    if (!builtin_arity(ck, call, 4, name)) return TY_VOID;
    return check_view(ck, call);
  }
  if (text == "__str_add"sv) {
    if (!builtin_arity(ck, call, 2, name)) return TY_VOID;
    const Resized r = resize_checks(ck, call, true, false);
    if (!r.ok) return refused(ck, call, 1);
    check_expr_t(ck, arg_at(ck, call, 1), TY_STRING);
    ck.body().carried.clear();
    return TY_VOID;
  }
  // clear and pop.
  if (!builtin_arity(ck, call, 1, name)) return TY_VOID;
  const Resized r = resize_checks(ck, call, false, false);
  if (!r.ok) return refused(ck, call, 1);
  if (text == "pop"sv) return elem_of(ck, r.d);
  // clear lets every element go.
  gd_point(ck, call, elem_of(ck, r.d), static_cast<int64_t>(ck.body().local_types.size()));
  return TY_VOID;
}

}  // namespace kvc
