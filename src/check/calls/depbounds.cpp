// Dependent bounds: a parameter's or result's refinement whose bound names
// another value of the call (a parameter n, its length xs.len, a field p.f
// or a field's length p.s.len, plus or minus a constant). Each accepted
// bound becomes a row of the parameter-bound table (with its check form)
// or a made #ensures clause for the result.
#include <algorithm>

#include "check/checker.h"
#include "syntax/tokens.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// dep_bound hands this text to dep_term, so an unfit comparison and an unfit term are reported in
// the same words. Its example shows both sorts of condition: 0 <= v has a constant on the other
// side and makes no dependent bound, while v < xs.len makes one.
const char* const kTermText =
    "a bound names a parameter of the function (n), its length (xs.len), a field (p.f) or a "
    "field's length (p.s.len), plus or minus a constant, compared with <, <=, >, >= or ==: {v: i64 "
    "where 0 <= v && v < xs.len}";


// != is left out, so v != n is an error, while v != 3 has already returned from dep_bound as a
// constant bound before this test.
bool is_comparison(int64_t op) {
  return op == G_O_EQEQ || op == G_O_LE || op == G_O_GE || op == G_O_LT || op == G_O_GT;
}

// The last parameter of the function with that name, or none.
NodeId param_of(const Checker& ck, DeclId fn, NameId name) {
  const SyntaxTree& t = ck.tree();
  NodeId found = NodeId::none();
  const ListId params = FnDecl{t, fn}.params();
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) == G_D_PARAM && ParamDecl{t, p}.name() == name) found = p;
  }
  return found;
}

}  // namespace

// What a, b and c mean depends on the kind: operator, left and right for G_E_BIN, operand and type
// for G_E_CAST, the keyword for G_T_PRIM, the value for G_E_INT.
NodeId made(Checker& ck, int64_t kind, NodeId at, int64_t a, int64_t b, int64_t c) {
  const NodeId n = new_node(ck, kind, at);
  syn::fill_slots(ck.tree(), n, a, b, c);
  return n;
}

bool param_named(const Checker& ck, DeclId fn, NameId name) {
  return !param_of(ck, fn, name).is_none();
}

// Gives 1 for mut n: i64, since the function may have changed its own copy by the return. A mut
// parameter whose type is a reference gives 0.
int64_t mut_value_param(const Checker& ck, DeclId fn, NameId name) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, fn}.params();
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    const auto param = ParamDecl{t, p};
    if (syn::kind(t, p) != G_D_PARAM || param.name() != name || param.is_mut() == 0) continue;
    const NodeId ty = param.type();
    return !ty.is_none() && syn::kind(t, ty) == G_T_REF ? 0 : 1;
  }
  return 0;
}

// Reads the syntax of a type and gives its kind as far as bounds care, 0 for the rest. A reference
// counts as its target and a refinement as an integer, so a reference to a string gives
// G_TK_STRING.
int64_t dep_node_kind(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  if (node.is_none()) return 0;
  const int64_t k = syn::kind(t, node);
  if (k == G_T_PRIM) {
    int64_t w = PrimType{t, node}.keyword();
    // This relies on the integer keywords lying together between G_K_U8 and G_K_I64; another
    // keyword placed in that range would count as an integer.
    if (w >= G_K_U8 && w <= G_K_I64) return G_TK_INT;
    return w == G_K_STRING ? G_TK_STRING : 0;
  }
  if (k == G_T_ARRAY) return G_TK_ARRAY;
  if (k == G_T_REF) return dep_node_kind(ck, RefType{t, node}.target());
  if (k == G_T_REFINE) return G_TK_INT;
  // A name with type arguments gives 0. dep_struct_decl has no such condition, so a field of a
  // struct written with arguments can still be a term.
  if (k == G_T_NAMED && NamedType{t, node}.args().is_none()) {
    int64_t s = sym(ck, NamedType{t, node}.name());
    if (s == G_SY_ALIAS || s == G_SY_STRUCT) return tk(ck.types, resolve(ck, ty_of(ck, node)));
  }
  return 0;
}

// Takes off references until something else is found. An alias is not followed: it gives none, and
// the callers then treat the parameter as one whose length alone can be named.
DeclId dep_struct_decl(const Checker& ck, NodeId node_arg) {
  NodeId node = node_arg;
  const SyntaxTree& t = ck.tree();
  while (!node.is_none() && syn::kind(t, node) == G_T_REF) node = RefType{t, node}.target();
  if (!node.is_none() && syn::kind(t, node) == G_T_NAMED && sym(ck, NamedType{t, node}.name()) == G_SY_STRUCT)
    return sym_decl(ck, NamedType{t, node}.name());
  return DeclId::none();
}

// depth is the number of field steps dep_term counted from root to term: 0 for n, 1 for xs.len or
// p.f, 2 for p.s.len. The answer is 1 if the term is a number, and 0 otherwise or when root names
// no parameter.
int64_t dep_term_int(Checker& ck, DeclId fn, NodeId root, NodeId term, int64_t depth) {
  const SyntaxTree& t = ck.tree();
  const NodeId p = param_of(ck, fn, Ident{t, root}.name());
  if (p.is_none()) return 0;
  const NodeId ty = ParamDecl{t, p}.type();
  if (depth == 0) return dep_node_kind(ck, ty) == G_TK_INT ? 1 : 0;
  // In p.s.len the field to look up in the struct is s, which sits in the term's base; dep_term
  // checks that the last step is len.
  const NameId f = depth == 1 ? FieldNode{t, term}.field() : FieldNode{t, FieldNode{t, term}.base()}.field();
  const DeclId s = dep_struct_decl(ck, ty);
  if (!s.is_none()) {
    NodeId field_type = NodeId::none();
    const ListId members = StructDecl{t, s}.members();
    for (int64_t i = 0; i < syn::count_of(ck.tree(), members); i++) {
      const auto member = FieldDecl{t, syn::node_at(ck.tree(), members, i)};
      if (member.name() == f) field_type = member.type();
    }
    if (field_type.is_none()) return 0;
    int64_t k = dep_node_kind(ck, field_type);
    // One step has to end on an integer field. Two steps read a length from the field, so the
    // field itself has to be a string or an array.
    return depth == 1 ? (k == G_TK_INT ? 1 : 0) : (k == G_TK_STRING || k == G_TK_ARRAY ? 1 : 0);
  }
  if (depth == 2) return 0;
  int64_t k = dep_node_kind(ck, ty);
  return k == G_TK_STRING || k == G_TK_ARRAY ? 1 : 0;
}

NodeId copy_term(Checker& ck, NodeId term) {
  const int64_t k = syn::kind(ck.tree(), term);
  // A field's base is copied first, then the field's own node.
  const NodeId base = k == G_E_FIELD ? copy_term(ck, FieldNode{ck.tree(), term}.base()) : NodeId::none();
  const NodeId n = new_node(ck, k, term);
  syn::copy_slots(ck.tree(), term, n, syn::kSlotA | syn::kSlotB);  // whatever the term's kind
  // Set after the slots are copied, so that the copy cannot put the parsed base back.
  if (k == G_E_FIELD) FieldNode{ck.tree(), n}.set_base(base);
  return n;
}

// Goes down through binary nodes and leaves the rest to copy_term: n - 1 gives three new nodes,
// for n, 1 and the subtraction.
NodeId copy_expr(Checker& ck, NodeId e) {
  if (syn::kind(ck.tree(), e) != G_E_BIN) return copy_term(ck, e);
  const auto bin = BinNode{ck.tree(), e};
  const NodeId l = copy_expr(ck, bin.left());
  const NodeId r = copy_expr(ck, bin.right());
  return made(ck, G_E_BIN, e, bin.op(), l.raw(), r.raw());
}

// The whole side goes under one cast, so n - 1 becomes the cast of (n - 1). Operand and type node
// are both new, which keeps the check form from sharing nodes with the bound.
NodeId dep_as_i64(Checker& ck, NodeId e) {
  const NodeId ty = made(ck, G_T_PRIM, e, G_K_I64, 0);
  const NodeId copy = copy_expr(ck, e);
  return made(ck, G_E_CAST, e, copy.raw(), ty.raw());
}

// Both sides of a comparison are cast to i64, so that an index of one integer type can be compared
// with a length or a parameter of another. For a && the two halves are rebuilt separately and
// joined again: i < n && i < m gets four casts.
NodeId dep_check(Checker& ck, NodeId cond) {
  const auto bin = BinNode{ck.tree(), cond};
  const int64_t op = bin.op();
  NodeId l, r;
  if (op == G_O_ANDAND) {
    l = dep_check(ck, bin.left());
    r = dep_check(ck, bin.right());
  } else {
    l = dep_as_i64(ck, bin.left());
    r = dep_as_i64(ck, bin.right());
  }
  return made(ck, G_E_BIN, cond, op, l.raw(), r.raw());
}

// Checks one term and returns a copy of it. subject is the raw id of the refined parameter, or -1
// for the result; v is the refinement's own variable; arithmetic allows one constant to be added
// or subtracted.
NodeId dep_term(Checker& ck, DeclId fn, int64_t subject, NameId v, NodeId term, bool arithmetic,
                 const std::string& message) {
  const SyntaxTree& t = ck.tree();
  const auto bin = BinNode{t, term};
  // The constant has to stand on the right, and the inner call passes false, so there can be one
  // of them. n - 1 is taken apart here; 1 + n and n + 1 - 2 end up as a binary node at the root
  // test below and are refused.
  if (arithmetic && syn::kind(t, term) == G_E_BIN && (bin.op() == G_O_PLUS || bin.op() == G_O_MINUS) &&
      syn::kind(t, bin.right()) == G_E_INT) {
    const int64_t op = bin.op();
    const NodeId lit = bin.right();
    const NodeId l = dep_term(ck, fn, subject, v, bin.left(), false, message);
    const NodeId c = made(ck, G_E_INT, lit, IntLit{t, lit}.value(), 0);
    return made(ck, G_E_BIN, term, op, l.raw(), c.raw());
  }
  NodeId root = term;
  int64_t depth = 0;
  // Two steps are the limit: for p.a.b.len the walk stops at p.a, which is a field and no name,
  // and the term is refused.
  while (depth < 2 && syn::kind(t, root) == G_E_FIELD) {
    root = FieldNode{t, root}.base();
    depth++;
  }
  const bool ident = syn::kind(t, root) == G_E_IDENT;
  const NameId name = ident ? Ident{t, root}.name() : NameId::none();
  const bool own = subject > 0 && name == ParamDecl{t, NodeId(subject)}.name();
  // Besides unknown names this refuses the refinement's variable and the refined parameter itself
  // as its own bound. Later tests repeat ident and param_named because err may return.
  if (!ident || name == v || own || !param_named(ck, fn, name)) err(ck, term, "E0321", message);
  if (subject == -1 && ident && mut_value_param(ck, fn, name))
    err_name(ck, term, "E0321",
             "a result's bound names a mut parameter passed by value: the caller does not see its "
             "value at the return, so the bound would tell it nothing. Take a copy (let) or a "
             "reference:",
             name);
  if (depth == 2 && nm(ck, FieldNode{t, term}.field()) != "len") err(ck, term, "E0321", message);
  // A field of an array or string parameter is its length only when it is
  // written len.
  if (depth == 1 && ident && param_named(ck, fn, name) &&
      dep_struct_decl(ck, ParamDecl{t, param_of(ck, fn, name)}.type()).is_none() &&
      nm(ck, FieldNode{t, term}.field()) != "len")
    err(ck, term, "E0321", message);
  if (ident && dep_term_int(ck, fn, root, term, depth) == 0)
    err(ck, term, "E0321",
        "a bound's term is a number: an integer parameter (n), a length (xs.len, p.s.len) or an "
        "integer field (p.f)");
  return copy_term(ck, term);
}

// Returns the raw id of a made condition on the subject's name, or 0 if there is no dependent
// bound. For a parameter i with 0 <= v && v < xs.len, the left half gives 0, the right half gives
// i < xs.len, and that half is returned without the &&.
int64_t dep_bound(Checker& ck, DeclId fn, int64_t subject, NameId v, NodeId cond) {
  const SyntaxTree& t = ck.tree();
  if (cond.is_none() || syn::kind(t, cond) != G_E_BIN) return 0;
  const auto bin = BinNode{t, cond};
  int64_t op = bin.op();
  // Without a function only whether there is a bound is asked: 1.
  if (op == G_O_ANDAND) {
    int64_t l = dep_bound(ck, fn, subject, v, bin.left());
    int64_t r = dep_bound(ck, fn, subject, v, bin.right());
    if (l == 0) return r;
    if (r == 0) return l;
    if (DeclId(fn).is_none()) return 1;
    return made(ck, G_E_BIN, cond, G_O_ANDAND, l, r).raw();
  }
  const NodeId left = bin.left();
  NodeId other;
  if (!left.is_none() && syn::kind(t, left) == G_E_IDENT && Ident{t, left}.name() == v) {
    other = bin.right();
  } else {
    other = left;
    // The made comparison has the subject on its left, so the operator turns round with the sides:
    // n > v becomes v < n.
    op = mirror_op(op);
  }
  const int64_t ok = !other.is_none() ? syn::kind(t, other) : 0;
  if (ok == G_E_INT) return 0;
  // A negative literal is a minus over a literal in the tree, so v >= -5 has to be recognised here
  // as a constant bound.
  if (ok == G_E_UNARY && UnaryNode{t, other}.op() == G_O_MINUS &&
      syn::kind(t, UnaryNode{t, other}.operand()) == G_E_INT)
    return 0;
  // With no function the answer has to come before the errors and made nodes below; the second
  // step of dep_params relies on this.
  if (DeclId(fn).is_none()) return 1;
  if (!is_comparison(op)) err(ck, cond, "E0321", kTermText);
  // The refinement's variable means nothing outside it, so the made condition uses the parameter's
  // name, or result in the ensures clause.
  const NameId sname = subject == -1 ? intern_name(ck, "result") : ParamDecl{t, NodeId(subject)}.name();
  const NodeId id = made(ck, G_E_IDENT, cond, sname.raw(), sname.raw());
  const NodeId term = dep_term(ck, fn, subject, v, other, true, kTermText);
  return made(ck, G_E_BIN, cond, op, id.raw(), term.raw()).raw();
}

// Works in two steps: the first records the bounds of parameters and results and marks their
// refinements, the second reports dependent bounds on unmarked ones. A refinement is marked before
// dep_bound looks at it, so one refused there is not reported again.
void dep_params(Checker& ck) {
  // The refinement nodes met in the first step, one bit per parsed node
  // (a byte would map eight times the pages for the few nodes marked).
  std::vector<bool> seen(static_cast<size_t>(syn::count(ck.tree())), false);
  auto see = [&](NodeId n) {
    if (n.raw() >= 0 && n.raw() < static_cast<int64_t>(seen.size())) seen[static_cast<size_t>(n.raw())] = true;
  };
  const std::vector<int64_t> fns = ck.fns;
  for (int64_t fr : fns) {
    const DeclId f(fr);
    if (syn::kind(ck.tree(), f) != G_D_FN) continue;
    // Nested functions are passed over unmarked, which leaves their dependent bounds to the second
    // step. The search needs nested_sorted in ascending order.
    if (std::binary_search(ck.nested_sorted.begin(), ck.nested_sorted.end(), f.raw())) continue;
    const ListId params = FnDecl{ck.tree(), f}.params();
    for (int64_t i = 0; i < syn::count_of(ck.tree(), params); i++) {
      const NodeId p = syn::node_at(ck.tree(), params, i);
      const NodeId ty = ParamDecl{ck.tree(), p}.type();
      // The refinement has to be the parameter's whole type; one inside a reference or an array is
      // not marked here.
      if (syn::kind(ck.tree(), p) != G_D_PARAM || ty.is_none() || syn::kind(ck.tree(), ty) != G_T_REFINE) continue;
      see(ty);
      const auto refine = RefineType{ck.tree(), ty};
      const int64_t cond = dep_bound(ck, f, p.raw(), refine.var(), refine.pred());
      if (cond == 0) continue;
      const NodeId check = dep_check(ck, NodeId(cond));
      ck.param_bounds.push_back(ParamBound{f, p, NodeId(cond), check});
    }
    const NodeId r = FnDecl{ck.tree(), f}.result_type();
    if (!r.is_none() && syn::kind(ck.tree(), r) == G_T_REFINE && RefineType{ck.tree(), r}.mark() == TypeMark::kResult) {
      see(r);
      const auto refine = RefineType{ck.tree(), r};
      const int64_t cond = dep_bound(ck, f, -1, refine.var(), refine.pred());
      if (cond == 0) continue;
      const NodeId clause = new_node(ck, G_SP_ENSURES, r);
      SpecClause{ck.tree(), clause}.set_cond(NodeId(cond));
      ck.result_bounds.push_back(ResultBound{f, clause});
    }
  }
  // The size of seen was fixed before the first step made nodes, so the scan covers the parsed
  // nodes and its index into seen stays in range.
  const int64_t n = static_cast<int64_t>(seen.size());
  syn::each_of_kind(ck.tree(), G_T_REFINE, 0, n, [&](NodeId node) {
    const SyntaxTree& t = ck.tree();
    const auto refine = RefineType{t, node};
    if (refine.mark() != TypeMark::kParam && refine.mark() != TypeMark::kResult) return;
    if (seen[static_cast<size_t>(node.raw())]) return;
    if (dep_bound(ck, DeclId::none(), 0, refine.var(), refine.pred()) != 0)
      err(ck, node, "E0321",
          "only the parameters and the result of a function with a body may have a bound naming "
          "another value (a closure's, an interface method's or a C function's bound by constants)");
  });
}

}  // namespace kvc
