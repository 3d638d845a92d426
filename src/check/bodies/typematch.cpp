// The special arms of match and the report of a match that is not
// exhaustive: the type match over a type parameter (each arm checked once
// with the parameter refined to the arm's type), the type arm on an
// interface value, the failure arm on a value that can fail, and the E0329
// report or, in fix mode, the "cover" fix line.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Whether a statement ends its path: a fail, return, break or continue,
// or a call that never returns; a block by its last statement.
bool ends_terminal(Checker& ck, NodeId s) {
  // Only the last statement counts, and a block is opened just once: an empty block, a block
  // nested last in another, or an if whose branches all return gives false.
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, s) == G_S_BLOCK) {
    const ListId list = BlockNode{t, s}.stmts();
    if (syn::count_of(t, list) == 0) return false;
    s = syn::node_at(t, list, syn::count_of(t, list) - 1);
  }
  const int64_t k = syn::kind(t, s);
  if (k == G_S_FAIL || k == G_S_RETURN || k == G_S_BREAK || k == G_S_CONTINUE) return true;
  if (k == G_S_EXPR) return never_call(ck, ExprStmt{t, s}.expr());
  return false;
}


}  // namespace

// Gives the type parameter that a match operand names, or none when the match is an ordinary one
// over a value. A local of the same name wins, so it is ruled out first.
NodeId type_scrutinee(Checker& ck, NodeId x) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, x) != G_E_IDENT) return NodeId::none();
  const NameId name = Ident{t, x}.name();
  if (find_local(ck, name) >= 0) return NodeId::none();
  NodeId cand = NodeId::none();
  if (!cur_fn(ck).is_none()) {
    const ListId params = FnDecl{t, cur_fn(ck)}.params();
    for (int64_t i = 0; i < syn::count_of(t, params); i++) {
      const NodeId p = syn::node_at(t, params, i);
      if (syn::kind(t, p) == G_D_TPARAM && TypeParamDecl{t, p}.name() == name) cand = p;
    }
  }
  // These are the parameters named by the arms now being checked, as in U? =>. They override the
  // function's own, and as the loop runs to the end, the innermost arm's wins.
  for (const NodeId a : ck.type_arms)
    if (TypeParamDecl{t, a}.name() == name) cand = a;
  return cand;
}

// Adds the pair param and ty to the current substitution by building two new lists. With T bound
// to i64, refining U to string gives the parameters T, U and the arguments i64, string, matched by
// index. The old lists are not touched, so check_type_match can undo the refinement by putting
// back the two saved ids.
void tm_refine(Checker& ck, NodeId param, TypeId ty) {
  const SyntaxTree& t = ck.tree();
  std::vector<int64_t> decls, types;
  const ListId params(ck.subst_params);
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    decls.push_back(syn::nat(t, params, i));
    types.push_back(tl_at(ck.types, ck.subst_args, i));
  }
  decls.push_back(NodeId(param).raw());
  types.push_back(TypeId(ty).raw());
  ck.subst_params = node_list(ck, decls).raw();
  ck.subst_args = tl_new(ck.types, types);
}

TypeId check_type_match(Checker& ck, NodeId m, NodeId param, bool expr) {
  SyntaxTree& t = ck.tree();
  // The parameter is stored with one added, so node 7 is kept as 8 and a reader must take one off.
  MatchNode{t, m}.set_type_param(NodeId(param).raw() + 1);
  const FlowSnapshot before = snapshot(ck);
  std::vector<FlowSnapshot> ends;
  TypeId result = TY_VOID;
  bool known = false, wild = false;
  const ListId arms = MatchNode{t, m}.arms();
  for (int64_t i = 0; i < syn::count_of(t, arms); i++) {
    const NodeId arm = syn::node_at(t, arms, i);
    // Each arm starts from the state before the match, so a move or assignment in one arm does not
    // leak into the next.
    restore(ck, before);
    ck.body().path_ended = false;
    ck.body().cur_stmt = arm.raw();
    if (!MatchArm{t, arm}.guard().is_none()) err(ck, arm, "E0397", "a type match's arm has no guard");
    // What an arm adds to the substitution and to the three parameter lists holds for that arm
    // alone. The ids and sizes saved here are put back after its body.
    const int64_t sp = ck.subst_params;
    const TypeListId sa = ck.subst_args;
    const size_t ns = ck.struct_params.size(), ne = ck.enum_params.size(), na = ck.type_arms.size();
    const ListId pats = MatchArm{t, arm}.patterns();
    const bool multi = syn::count_of(t, pats) > 1;
    for (int64_t j = 0; j < syn::count_of(t, pats); j++) {
      const NodeId p = syn::node_at(t, pats, j);
      const int64_t k = syn::kind(t, p);
      if (k == G_P_BIND) {
        const NameId name = BindPat{t, p}.name();
        const int64_t s = sym(ck, name);
        if (s != G_SY_STRUCT && s != G_SY_ENUM)
          err_name(ck, p, "E0397", "a type match's arm is a type: not one,", name);
        // A bare name such as Point comes in as a binding pattern. Once it proves to be a struct
        // or enum, the node is changed in place, so whoever reads the tree afterwards finds a type
        // pattern.
        AnyNode{t, p}.set_kind(G_P_TYPE);
        TypePat{t, p}.set_type_id(!sym_decl(ck, name).is_none() ? decl_type(ck, sym_decl(ck, name)) : 0);
      } else if (k == G_P_TYPE && TypePat{t, p}.category() == TypePattern::kWritten) {
        const auto pat = TypePat{t, p};
        if (!pat.new_param().is_none()) {
          if (multi) err(ck, p, "E0397", "an arm that names a type parameter (U? =>) has no other patterns");
          // The new parameter stays listed while the arm's body is checked, which lets
          // type_scrutinee accept a nested match over it.
          ck.type_arms.push_back(pat.new_param());
        }
        pat.set_type_id(resolve(ck, ty_of(ck, pat.type())).raw());
      } else if (k == G_P_TYPE) {
        (TypePat{t, p}.category() == TypePattern::kStruct ? ck.struct_params : ck.enum_params)
            .push_back(NodeId(param));
      } else if (k == G_P_WILD) {
        wild = true;
      } else {
        err(ck, p, "E0397", "a type match's arm is a type (string, i64, U?, U[], struct, enum) or _");
      }
    }
    // Only an arm with one written type refines the parameter. Under i64 | string it could be
    // either, so the body is checked with the parameter still open.
    if (syn::count_of(t, pats) == 1) {
      const NodeId p = syn::node_at(t, pats, 0);
      if (syn::kind(t, p) == G_P_TYPE && TypePat{t, p}.category() == TypePattern::kWritten)
        tm_refine(ck, param, TypeId(TypePat{t, p}.type_id()));
    }
    const NodeId body = MatchArm{t, arm}.body();
    if (expr) {
      const bool is_call = syn::kind(t, body) == G_E_CALL;
      const NodeId callee = is_call ? CallNode{t, body}.callee() : NodeId::none();
      // A call to std::compile_error gives no value, so it must not settle the type of the match.
      // If it is the first arm, the next arm that gives a value still decides the result.
      if (is_call && syn::kind(t, callee) == G_E_IDENT && nm(ck, Ident{t, callee}.bound()) == "std::compile_error") {
        check_expr(ck, body);
      } else {
        // The first arm with a value fixes the result type, and later arms are checked against it.
        const TypeId bt = check_expr_t(ck, body, known ? result : TypeId::none());
        if (!known) {
          result = resolve(ck, bt);
          known = true;
        }
      }
    } else {
      check_stmt(ck, body);
    }
    ck.subst_params = sp;
    ck.subst_args = sa;
    ck.struct_params.resize(ns);
    ck.enum_params.resize(ne);
    ck.type_arms.resize(na);
    // An arm that returns or otherwise ends its path never reaches the code after the match, so
    // its state is left out of the join.
    if (!ck.body().path_ended) ends.push_back(snapshot_since(ck, before.undo_mark));
  }
  if (!wild) err(ck, m, "E0329", "a type match needs a _ arm (no list of types is complete)");
  join_ends(ck, m, before, ends);
  return known ? result : TY_VOID;
}

// Checks one arm that picks a struct out of an interface value and returns the type of its body,
// or void when the arm is a statement. The caller passes in known and result, so that arms after
// the first are held to the type already found.
TypeId check_type_arm(Checker& ck, NodeId arm, TypeId ty, NodeId scrut, bool owned, bool expr, bool known,
                       TypeId result, const LoanTable& through, std::vector<FlowSnapshot>& tried) {
  const SyntaxTree& t = ck.tree();
  const auto marm = MatchArm{t, arm};
  const ListId pats = marm.patterns();
  if (syn::count_of(t, pats) != 1) err(ck, arm, "E0507", "a type arm matches one struct type: write an arm for each");
  const NodeId p = syn::node_at(t, pats, 0);
  // The failure slot of the pattern: here the name of the struct the arm matches.
  const FailItem s = FailItem::from_word(FailPat{t, p}.failure());
  const NameId sname = s.name();
  DeclId st = DeclId::none();
  // A struct is accepted only if conform_tag finds a nonzero tag for it under the matched
  // interface; being a declared struct is not enough.
  if (!s.is_type() && sym(ck, sname) == G_SY_STRUCT && !sym_decl(ck, sname).is_none() &&
      conform_tag(ck, sym_decl(ck, sname), type_as<DeclTy>(ck.types, ty).decl) != 0)
    st = sym_decl(ck, sname);
  else
    err(ck, p, "E0396",
        (!s.is_type() ? "'" + shown_name(ck, sname) + "'" : std::string("a type")) +
            " does not implement the interface matched: an arm names a struct written impl T as " + type_name(ck, ty));
  // The scope opens before the guard is checked, because the guard may use the name the arm binds.
  const ScopeMark scope = scope_open(ck);
  // An empty name slot of the tree holds name 0, a keyword, not none.
  if (!st.is_none() && FailPat{t, p}.name().raw() != 0) {
    NameId root_name = NameId::none();
    bool may_change = false;
    const int64_t key = arm_scrutinee_root(ck, arm, ty, scrut, owned, through, root_name, may_change);
    ck.body().cur_stmt = NodeId(arm).raw();
    ck.declaring_node = p.raw();
    add_local(ck, FailPat{t, p}.name(), decl_ty(ck, st));
    set_flag_last(ck, G_LF_LET | G_LF_VIEW | G_LF_FIELDVIEW);
    // The bound name is a view into the matched value. If the value is not owned, the name must
    // hold a loan for as long as it lives: on the root when there is one, or, with key -1, through
    // the loans the operand itself came by. An owned value needs neither.
    if (!owned && key != -1)
      set_owner(ck, {borrow(ck, key, 1, root_name)}, ck.uid_counter);
    else if (!owned)
      hold_through(ck, through, ck.uid_counter);
  }
  if (!marm.guard().is_none()) check_guard(ck, marm.guard(), expr, tried);
  TypeId value = TY_VOID;
  const NodeId body = marm.body();
  // A block after name: S has no value to give a match expression.
  if (expr && syn::kind(t, body) == G_S_BLOCK) {
    err(ck, body, "E0397", "a type arm of a match expression gives a value: write it as an expression, not a block");
    check_stmt(ck, body);
  } else if (expr) {
    value = check_expr_t(ck, body, known ? result : TypeId::none());
  } else {
    check_stmt(ck, body);
  }
  branch_scope_close(ck, arm, scope);
  return value;
}

// Checks one arm that handles a failure. It first settles which concrete failure the pattern
// means, then tests it against the operand's list, and only then opens the scope and checks the
// body. Each failure is added to handled for the caller, with no test here for one handled twice.
TypeId check_fail_arm(Checker& ck, NodeId arm, ListId fails, std::vector<int64_t>& handled, bool expr,
                       TypeId expected) {
  SyntaxTree& t = ck.tree();
  const auto marm = MatchArm{t, arm};
  const ListId pats = marm.patterns();
  if (syn::count_of(t, pats) != 1 || !marm.guard().is_none())
    err(ck, arm, "E0507", "a failure arm matches exactly one failure type");
  const NodeId p = syn::node_at(t, pats, 0);
  const auto pat = FailPat{t, p};
  // A written instance type (Bad(i64)) is named here.
  int64_t n = pat.failure();
  const FailItem item = FailItem::from_word(n);
  if (item.is_type()) {
    bind_tparams(ck, item.type_node());
    const TypeId g = resolve(ck, ty_of(ck, item.type_node()));
    if (!(tk(ck.types, g) == G_TK_STRUCT && StructDecl{t, type_as<StructTy>(ck.types, g).decl}.is_failure() != 0))
      err(ck, item.type_node(), "E0505", "not a failure type '" + type_name(ck, g) + "'");
    n = failure_name(ck, g).raw();
    // The settled name is written back into the pattern, so later readers of the tree find the
    // instance and not the type as it was written.
    pat.set_failure(n);
  } else {
    const DeclId d = failure_decl(ck, item);
    if (!d.is_none() && !StructDecl{t, d}.params().is_none()) {
      // A generic failure written without arguments is allowed when the list holds one instance of
      // it: if the value can fail only with Bad(i64), then e: Bad means that one. Several
      // instances give -1 and an error; with none, n stays as it was and meets the membership test
      // below.
      const int64_t one = only_instance(ck, fails, d);
      if (one == -1)
        err_name(ck, p, "E0229",
                 "this value can fail with more than one instance of the generic failure: write which (e: "
                 "Bad(i64)):",
                 NameId(n));
      else if (one > 0) {
        n = one;
        pat.set_failure(n);
      }
    }
  }
  if (!syn::list_has(t, fails, n)) err_name(ck, p, "E0508", "this value cannot fail with", NameId(n));
  handled.push_back(n);
  const NodeId body = marm.body();
  // A block gives no value, so in a match expression it has to leave by another way, such as
  // return or fail.
  if (expr && marm.body_is_expr() == 0 && !ends_terminal(ck, body))
    err(ck, arm, "E0509", "failure-handling arm must end with a terminal statement");
  const ScopeMark scope = scope_open(ck);
  if (pat.name().raw() != 0) {  // name 0: an arm that binds no name
    ck.body().cur_stmt = NodeId(arm).raw();
    ck.declaring_node = p.raw();
    add_local(ck, pat.name(), failure_ty(ck, NameId(n)));
    // Unlike the view that check_type_arm binds, the failure belongs to the arm's name.
    set_flag_last(ck, G_LF_OWNED);
  } else {
    // An arm that binds no name lets the failure go as it starts.
    gd_point(ck, arm, failure_ty(ck, NameId(n)), static_cast<int64_t>(ck.body().local_types.size()));
  }
  TypeId value = TY_VOID;
  if (expr && marm.body_is_expr() == 1)
    value = check_expr_t(ck, body, expected);
  else
    check_stmt(ck, body);
  branch_scope_close(ck, arm, scope);
  return value;
}

// Finds how the match itself spells the enum, from the first pattern that writes a qualifier, so
// that a generated arm uses the same name. The result is empty when no pattern has one.
std::string enum_written(Checker& ck, NodeId m) {
  const SyntaxTree& t = ck.tree();
  const ListId arms = MatchNode{t, m}.arms();
  for (int64_t i = 0; i < syn::count_of(t, arms); i++) {
    const ListId pats = MatchArm{t, syn::node_at(t, arms, i)}.patterns();
    for (int64_t j = 0; j < syn::count_of(t, pats); j++) {
      const NodeId p = syn::node_at(t, pats, j);
      if (syn::kind(t, p) == G_P_ENUM && EnumPat{t, p}.enum_name().raw() != 0) return nm(ck, EnumPat{t, p}.enum_name());
    }
  }
  return "";
}

void not_covered(Checker& ck, NodeId m, TypeId ty, const std::vector<uint8_t>& covered, bool expr) {
  const SyntaxTree& t = ck.tree();
  std::string text;
  NameId missing = NameId::none();
  if (tk(ck.types, ty) == G_TK_ENUM) {
    const std::string q = enum_written(ck, m);
    const ListId vars = EnumDecl{t, type_as<DeclTy>(ck.types, ty).decl}.variants();
    for (int64_t i = 0; i < syn::count_of(t, vars); i++) {
      // A covered list shorter than the variants leaves the rest uncovered. With Red, Green and
      // Blue, covered 1, 0, 0 and the qualifier Color, missing becomes Green and text
      // "Color::Green | Color::Blue".
      if (i < static_cast<int64_t>(covered.size()) && covered[static_cast<size_t>(i)] != 0) continue;
      if (missing.is_none()) missing = syn::name_at(t, vars, i);
      if (!q.empty()) {
        if (!text.empty()) text += " | ";
        text += q + "::" + nm(ck, syn::name_at(t, vars, i));
      }
    }
  }
  // Only a statement match gets a fix line; a match expression is reported as an error even in fix
  // mode. Without a qualifier, or for a type that is not an enum, text is empty and the line
  // offers _ instead.
  if (ck.diag.fix_mode && !expr) {
    if (text.empty()) text = "_";
    fix_line(ck.diag, "cover", syn::file(t, m), syn::span_start(t, m), syn::span_end(t, m), text);
    return;
  }
  if (!missing.is_none()) err_name(ck, m, "E0329", "match does not handle the variant (add an arm, or _ =>):", missing);
  err(ck, m, "E0329", "match does not cover every value (add _ => for the others; a guarded arm covers none)");
}

}  // namespace kvc
