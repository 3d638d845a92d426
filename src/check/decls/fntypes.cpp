// Written function types, judged once for the whole program before any
// body (what a parameter and a result may hold, mut marks, where a result
// with references comes from, failures), and the two passes over functions
// used as values: the list of the functions the program names as values,
// and the refusal of those that allocate in their caller's region.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Q is the caller's stricter finding for the result, which also counts references; the call here
// with 0 lets those pass and reports what even a static result cannot hold.
void fn_type_static_check(Checker& ck, NodeId N, TypeId R, const std::string& Q) {
  SyntaxTree& t = ck.tree();
  const std::string p = fn_part_problem(ck, R, 0);
  if (!p.empty()) err(ck, N, "E0375", "a function type's result cannot hold " + p);
  const auto fn = FnType{t, N};
  // Static says nothing about a result without references, so the mark is cleared and the type
  // reads like one written without it. A type parameter keeps the mark, as an instance may put a
  // reference in its place.
  if (Q.empty() && has_tparam(ck, R) == 0) {
    fn.set_is_static(0);
    return;
  }
  if (fn.is_async() == 1)
    err(ck, N, "E0375", "an async function's result cannot hold references (E0606): write its type without static");
  // The written anchor is asked for, because fn_anchor_name gives none for every static type.
  if (!fn_anchor_written(ck, ty_of(ck, N)).is_none())
    err(ck, N, "E0375",
        "a static result is of no parameter: write -> static T, with no anchor (p::), or anchor it, -> &p::&T, without "
        "static");
}

void fn_type_anchor_check(Checker& ck, NodeId N, TypeId R) {
  const SyntaxTree& t = ck.tree();
  if (FnType{t, N}.is_async() == 1)
    err(ck, N, "E0375", "an async function's result cannot hold references (E0606): its future outlives the call");
  const TypeId F = resolve(ck, ty_of(ck, N));
  const NameId A = fn_anchor_name(ck, F);
  const int64_t I = fn_anchor(ck, F);
  // Neither a written anchor nor a view's default parameter was found. The next test handles the
  // other failure, a name that matches no parameter.
  if (A.is_none() && I < 0) {
    err(ck, N, "E0375",
        "a function type's result that holds references is anchored to a parameter, which it names: fn(p: &T) -> "
        "&p::&U (a view's, its one reference or view parameter), or static: fn(&T) -> static &U");
    return;
  }
  if (I < 0) {
    const std::string X = nm(ck, anchor_root(ck, A));
    err(ck, N, "E0427",
        "the result's anchor '" + X + "' is not a parameter of this function type: name the parameter, fn(" + X +
            ": &T) -> &" + X + "::&U");
    return;
  }
  const std::vector<NameId> L = anchor_fields(ck, A);
  // Follows the anchor's fields from the parameter's type, so for p.a the type judged below is
  // that of field a, not of p.
  const TypeId V = path_type(ck, fn_pty(ck, F, I), L);
  const std::string text = !A.is_none() ? nm(ck, A) : nm(ck, syn::name_at(t, fn_names(ck, F), I));
  if (V.is_none()) {
    err(ck, N, "E0427", "the anchor '" + text + "' is not a field of the parameter's struct");
    return;
  }
  bool lends = is_ref(ck, V) || kind_of(ck, V) == G_TK_VIEW || carries_ref(ck, V);
  // An optional reference parameter lends only to an optional result, unless the anchor goes
  // through fields. With p an optional reference, a result &p::&U is refused and (&p::&U)? is
  // accepted.
  if (is_opt_ref(ck, V)) lends = tk(ck.types, resolve(ck, R)) == G_TK_OPT || !L.empty();
  if (!lends)
    err(ck, N, "E0427",
        "a function type's result is anchored to a reference or view parameter, or one taken by value that holds "
        "references: '" +
            text + "' is " + type_name(ck, V) + ", which has nothing but its own to lend");
}

}  // namespace

void check_fn_types(Checker& ck) {
  SyntaxTree& t = ck.tree();
  syn::each_of_kind(t, G_T_FN, 0, syn::count(t), [&](NodeId N) {
    const auto fn = FnType{t, N};
    // Function types of any other form skip all the checks below.
    if (fn.form() != FnTypeForm::kKivo) return;
    const ListId params = fn.params();
    const int64_t mask = fn.mut_bits();
    for (int64_t j = 0; j < syn::count_of(t, params); j++) {
      const NodeId P = syn::node_at(t, params, j);
      const TypeId T = ty_of(ck, P);
      no_region_value(ck, T, P);
      const std::string q = fn_part_problem(ck, T, 0);
      if (!q.empty()) err(ck, N, "E0375", "a function type's parameter cannot hold " + q);
      // Bit j of the mask belongs to parameter j: a mask of 2 marks the second parameter, which
      // must then be a reference.
      if (j < 62 && ((mask >> j) & 1) != 0 && !is_ref(ck, T))
        err(ck, N, "E0375", "mut in a function type marks a reference parameter taken mut (fn(mut &T) -> R)");
      if (syn::kind(t, P) == G_T_REF && !RefType{t, P}.anchor_root().is_none())
        err(ck, N, "E0375", "a function type's reference parameter names no root: write &T");
    }
    const TypeId R = ty_of(ck, fn.result());
    no_region_value(ck, R, N);
    const std::string Q = fn_part_problem(ck, R, 1);
    if (fn.is_static() == 1)
      fn_type_static_check(ck, N, R, Q);
    else if (!Q.empty()) {
      // If the laxer test finds nothing, the references are the only objection, and an anchor can
      // answer it. Otherwise the result holds something that no anchor would allow.
      if (fn_part_problem(ck, R, 0).empty())
        fn_type_anchor_check(ck, N, R);
      else
        err(ck, N, "E0375", "a function type's result cannot hold " + Q);
    }
    const ListId fails = fn.fails();
    for (int64_t i = 0; i < syn::count_of(t, fails); i++) {
      const FailItem x = FailItem::from_word(syn::nat(t, fails, i));
      if (failure_decl(ck, x).is_none())
        err_name(ck, N, "E0505", "not a failure type", !x.is_type() ? x.name() : NamedType{t, x.type_node()}.name());
    }
  });
}

// Callees are marked in a full pass of their own, so the second pass does not depend on whether a
// call comes before or after its callee in node order. In f(g), f is a callee and g is a value.
void find_fn_values(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const int64_t n = syn::count(t);
  // The callee nodes of calls, one bit per node.
  std::vector<bool> callee(static_cast<size_t>(n), false);
  syn::each_of_kind(t, G_E_CALL, 1, n, [&](NodeId node) {
    const int64_t c = CallNode{t, node}.callee().raw();
    if (c > 0 && c < n) callee[static_cast<size_t>(c)] = true;
  });
  syn::each_of_kinds(t, {G_E_IDENT, G_E_PATH}, 1, n, [&](NodeId node) {
    if (callee[static_cast<size_t>(node.raw())]) return;
    // The declaration's name an identifier is bound to, or a path's last part.
    const NameId name = syn::kind(t, node) == G_E_IDENT ? Ident{t, node}.bound() : PathExpr{t, node}.last();
    if (name.is_none() || sym(ck, name) != G_SY_FN) return;
    const NodeId d = sym_decl(ck, name);
    // The search keeps each function in the list once, in the order of first use.
    if (!d.is_none() && syn::kind(t, d) == G_D_FN &&
        std::find(ck.fn_values_all.begin(), ck.fn_values_all.end(), DeclId(d)) == ck.fn_values_all.end())
      ck.fn_values_all.push_back(DeclId(d));
  });
}

// Goes through the recorded uses, not fn_values_all, so a function used as a value in two places
// is reported at both. Only uses recorded before this runs are judged.
void fn_value_regions(Checker& ck) {
  for (size_t i = 0; i < ck.fn_value_uses.size(); i++)
    if (region_allocating(ck, ck.fn_value_uses[i].fn))
      err(ck, ck.fn_value_uses[i].node, "E0356",
          "a function that allocates in its caller's region (new outside a reserve block of its own) cannot be used as "
          "a value");
}

}  // namespace kvc
