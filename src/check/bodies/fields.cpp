// Indexing, field access, tuple elements taken apart by let (a, b) = v, and
// array literals. x.len of a string or an array is rewritten into a call of
// the builtin len, so later phases see an ordinary call.
#include <cstdint>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// True only for an integer literal that fits in 32 signed bits: 2147483647 passes, 2147483648 does
// not. The kind is tested first, so IntLit reads nothing but integer literals.
bool imm_int(const SyntaxTree& t, NodeId n) {
  return syn::kind(t, n) == G_E_INT && IntLit{t, n}.value() >= INT32_MIN && IntLit{t, n}.value() <= INT32_MAX;
}

// The root of a chain of field and index accesses.
NodeId read_root(const SyntaxTree& t, NodeId n) {
  while (syn::kind(t, n) == G_E_FIELD || syn::kind(t, n) == G_E_INDEX) n = InnerExpr{t, n}.inner();
  // For a.b[i].c this is the node of a; an expression that is neither a field nor an index access
  // is its own root.
  return n;
}

// A none type, meaning the receiver's type is not known yet, answers false before anything is
// resolved. References are stripped, so a reference to an array counts as the array.
bool measurable(Checker& ck, TypeId t) {
  if (t.is_none()) return false;
  const int64_t k = tk(ck.types, resolve(ck, deref_all(ck, t)));
  return k == G_TK_STRING || k == G_TK_ARRAY;
}

}  // namespace

bool in_list(const std::vector<NodeId>& list, NodeId node) {
  return std::find(list.begin(), list.end(), node) != list.end();
}

// Only builds the cast; the caller must store the returned node in the parent. The type is set
// here by hand, so the new node is not checked again.
NodeId as_i64(Checker& ck, NodeId e) {
  const NodeId c = new_node(ck, G_E_CAST, e);
  CastNode{ck.tree(), c}.set_operand(e);
  set_expr_ty(ck, c, TY_I64);
  return c;
}

void check_index_of(Checker& ck, NodeId node) {
  SyntaxTree& t = ck.tree();
  const auto index = IndexNode{t, node};
  const NodeId i = index.index();
  const TypeId it = check_expr(ck, i);
  if (kind_of(ck, it) != G_TK_INT) {
    err(ck, i, "E0350", "array index must be an integer");
    return;
  }
  // The cast replaces the index in the tree, so later phases find an i64 there.
  if (is_wide(ck, it)) index.set_index(as_i64(ck, i));
}

void check_index_int(Checker& ck, NodeId x) {
  const TypeId it = check_expr(ck, x);
  if (kind_of(ck, it) != G_TK_INT) {
    err(ck, x, "E0350", "array index must be an integer");
    return;
  }
  // This form has just the expression, not the node that holds it, so a wide index is reported
  // where check_index_of would put in a cast.
  if (is_wide(ck, it)) err(ck, x, "E0387", "an index is not an i128 or u128: convert it with as (i as i64)");
}

TypeId check_index(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  const NodeId base = IndexNode{t, node}.base(), i = IndexNode{t, node}.index();
  // Recorded before the base is checked: check_field looks a field node up in this list to accept
  // s.f in s.f[i].
  ck.measured_bases.push_back(base);
  const TypeId f = resolve(ck, deref_all(ck, check_expr(ck, base)));
  // Both holds span the check of the index expression and are released on every path, since an
  // error inside check_index_of returns only to here.
  const std::vector<LoanId> h = elem_hold(ck, base);
  const int64_t u = mv_hold(ck, base);
  // A small literal such as 5 gets its type directly and skips check_expr; any other index is
  // checked and, if wide, cast.
  if (imm_int(t, i))
    set_expr_ty(ck, i, TY_I64);
  else
    check_index_of(ck, node);
  elem_release(ck, h);
  mv_release(ck, u);
  ck.body().carried.clear();
  const int64_t k = tk(ck.types, f);
  if (k == G_TK_OPT) err(ck, node, "E0314", "an optional value cannot be indexed: unwrap it with ?? or if (let x = ...)");
  if (k == G_TK_STRING) return TY_U8;
  if (k == G_TK_ARRAY) return elem_of(ck, f);
  err(ck, node, "E0349", "value cannot be indexed");
  return TY_VOID;
}

TypeId check_take(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  const TypeId r = resolve(ck, check_expr(ck, TakeNode{t, node}.tuple()));
  ck.body().carried.clear();
  // The struct test must come first, because the type is read as a StructTy only after it.
  if (tk(ck.types, r) != G_TK_STRUCT || !is_tuple(ck, type_as<StructTy>(ck.types, r).decl)) {
    err(ck, node, "E0383", "let (a, b) = value takes a tuple apart: this value is not one");
    return TY_VOID;
  }
  // Taking a pair apart with three names makes the third lookup negative.
  const int64_t i = field_index(ck, type_as<DeclTy>(ck.types, r).decl, TakeNode{t, node}.position());
  if (i < 0) {
    err(ck, node, "E0383", "this tuple has fewer elements than the names written");
    return TY_VOID;
  }
  return field_ty(ck, r, i);
}

void len_call(Checker& ck, NodeId node) {
  SyntaxTree& t = ck.tree();
  // Read before the kind changes: from set_kind on, the node is a call and its slots are read as
  // such. The node keeps its id, so parents of x.len need no update.
  const NodeId base = FieldNode{t, node}.base();
  const NodeId id = new_node(ck, G_E_IDENT, node);
  const NameId len = intern_name(ck, "len");
  Ident{t, id}.set_name(len);
  Ident{t, id}.set_bound(len);
  syn::set_kind(t, node, G_E_CALL);
  const auto call = CallNode{t, node};
  call.set_callee(id);
  call.set_args(node_list(ck, {base.raw()}));
  call.set_args_packed(0);
}

TypeId check_field(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  const auto field = FieldNode{t, node};
  const NodeId base = field.base();
  const NameId name = field.field();
  // An empty name slot of the tree holds name 0, a keyword, not none.
  const bool member = field.loop_var().raw() != 0;
  // Anything but none is the final answer, even the void type after an error: the base then names
  // a loop's member, not a value, and must not reach check_expr.
  const TypeId fact = fo_reflect(ck, node);
  if (!fact.is_none()) return fact;
  const bool is_len = !member && nm(ck, name) == "len";
  if (is_len && measurable(ck, recv_type(ck, base))) {
    ck.measured_bases.push_back(base);
    check_expr(ck, base);
    len_call(ck, node);
    ck.body().carried.clear();
    return TY_I64;
  }
  bool set_root = false;
  // The outermost access of a chain claims the place. For a.b.c it records root a with the whole
  // path; the nested check of a.b finds the root set and leaves it, and only the claimer clears
  // it.
  if (ck.body().spawn_depth > 0 && ck.body().place_root.is_none()) {
    NodeId n = node;
    while (syn::kind(t, n) == G_E_FIELD) n = FieldNode{t, n}.base();
    if (syn::kind(t, n) == G_E_IDENT) {
      ck.body().place_root = n;
      ck.body().place_path = place_path(ck, node);
      set_root = true;
    }
  }
  const NodeId root = read_root(t, node);
  // While the base is checked, place_base_id holds this root, so a.b inside a.b.c is not partial
  // and part_read runs once, for the full path.
  const bool partial = syn::kind(t, root) == G_E_IDENT && root != ck.place_base_id;
  const NodeId saved_id = ck.place_base_id, saved_node = ck.place_base_node;
  if (partial) {
    ck.place_base_id = root;
    ck.place_base_node = node;
  }
  if (is_len) ck.measured_bases.push_back(base);
  const TypeId b = check_expr(ck, base);
  lk_use(ck, base, b, 0);
  // Restored before part_read, so an enclosing chain gets its own root back.
  if (partial) {
    ck.place_base_id = saved_id;
    ck.place_base_node = saved_node;
    part_read(ck, root, node, 0);
  }
  if (set_root) {
    ck.body().place_root = NodeId::none();
    ck.body().place_path = ListId::none();
  }
  const TypeId c = resolve(ck, deref_all(ck, b));
  if (member) return fo_field(ck, node, fo_of_name(ck, field.loop_var()), c);
  const int64_t k = tk(ck.types, c);
  if (k == G_TK_OPT) err(ck, node, "E0314", "use ?. to read a field of an optional value");
  if (k == G_TK_STRUCT) {
    const DeclId s = type_as<StructTy>(ck.types, c).decl;
    const int64_t i = field_index(ck, s, name);
    if (i < 0) {
      unknown_field(ck, node, c, s, name);
      return TY_VOID;
    }
    field_check(ck, s, i, node);
    const TypeId ft = field_ty(ck, c, i);
    // Only a base recorded by an index or a len access passes; this relies on those pushes
    // happening before the base is checked.
    if (layout_of(ck, s) != 0 && kind_of(ck, ft) == G_TK_ARRAY && !in_list(ck.measured_bases, node))
      err(ck, node, "E0906",
          "an extern or packed struct's array is used where it is: s.f[i] and s.f.len (copy the elements you need)");
    return ft;
  }
  // Reached when recv_type could not tell the type beforehand. The base is already checked, so
  // only the rewrite is left.
  if ((k == G_TK_STRING || k == G_TK_ARRAY) && is_len) {
    len_call(ck, node);
    ck.body().carried.clear();
    return TY_I64;
  }
  if (k == G_TK_TPARAM) err(ck, node, "E0348", "a type parameter's value has no fields");
  if (k == G_TK_UNION) err(ck, node, "E0323", "a union's fields are read by a match: match (x) { E::V { field } => ... }");
  no_fields(ck, node, c, name);
  return TY_VOID;
}

TypeId check_array(Checker& ck, NodeId node, TypeId e) {
  const SyntaxTree& t = ck.tree();
  const ListId elems = ArrayLit{t, node}.items();
  const int64_t n = elems.is_none() ? 0 : syn::nlen(t, elems);
  TypeId x = !e.is_none() ? resolve(ck, e) : TypeId::none();
  // An optional array expected: the literal is the array inside it.
  if (!x.is_none() && tk(ck.types, x) == G_TK_OPT) x = resolve(ck, type_as<InnerTy>(ck.types, x).inner);
  const bool arr = !x.is_none() && tk(ck.types, x) == G_TK_ARRAY;
  if (arr) {
    // Three elements for a T[4] are an error; a length that is neither a parameter nor a literal
    // is not compared.
    const Term term = len_term(ck.types, x);
    if (term.is_param())
      err(ck, node, "E0345", "the length of this array is a parameter: create it with a default (var xs: T[N];)");
    else if (term.is_literal() && term.value() != n)
      err(ck, node, "E0346",
          "this array literal has " + std::to_string(n) + " elements; its type " + type_name(ck, x) + " has " +
              std::to_string(term.value()));
  }
  // The expected element type, unless it names a type parameter of a
  // declaration being called or built (still open there); a parameter of
  // the code being checked is a type like any other.
  TypeId want = arr && !foreign_ty(ck, elem_of(ck, x)) ? elem_of(ck, x) : TypeId::none();
  const bool given = !want.is_none();
  std::vector<LoanId> loans;
  TypeId found = TY_I64;
  for (int64_t i = 0; i < n; i++) {
    const NodeId v = syn::node_at(t, elems, i);
    const TypeId vt = check_expr_t(ck, v, want);
    gd_take(ck, v);
    // Gathered after each element, as checking the next one may change carried; the array ends up
    // carrying the loans of all its elements.
    loans.insert(loans.end(), ck.body().carried.begin(), ck.body().carried.end());
    if (i == 0) found = resolve(ck, vt);
    // With no expected type, the first element sets the type the others are checked against.
    if (!given && i == 0) want = found;
  }
  ck.body().carried = loans;
  // The resolved array type, already taken out of an optional, not e itself.
  if (given) return x;
  // Without a given element type, an empty literal becomes an array of i64.
  return types_add(ck.types, G_TK_ARRAY, n == 0 ? G_TY_I64 : found.raw(), 0);
}

}  // namespace kvc
