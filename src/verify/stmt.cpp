// The verification of statements: declarations tie a new local's atoms to
// its initial value and length, returns prove what leaves the function,
// and statements after which control cannot go on end the current path.
// Specification statements inside a body are checked for their place.
#include "verify/verifier.h"

#include "check/decls/types.h"
#include "syntax/tree_access.h"
#include "verify/invariants.h"

namespace kvc {

namespace {

// A block opens no scope in the fact store; but a name bound again inside
// it (only possible after a softened error) gets its outer binding back
// when the block ends, so that nothing learnt about the inner one is
// taken for the outer one.
struct Rebound {
  std::vector<NameId> names;
  std::vector<int64_t> vals, lens, tys;
};

void vblock(Verifier& v, NodeId node) {
  const SyntaxTree& t = v.tree();
  const ListId stmts = view<BlockNode>(v, node).stmts();
  Rebound outer;
  for (int64_t i = 0; i < syn::nlen(t, stmts); i++) {
    const NodeId s(syn::nat(t, stmts, i));
    if (syn::kind(t, s) == G_S_VAR) {
      const NameId name = view<VarDecl>(v, s).name();
      if (name_entry(v.st, 2, name) != 0) {
        outer.names.push_back(name);
        outer.vals.push_back(name_entry(v.st, 0, name));
        outer.lens.push_back(name_entry(v.st, 1, name));
        outer.tys.push_back(name_entry(v.st, 2, name));
      }
    }
    // A statement that starts or ends a write window of invariant fields.
    const bool boundary = v.cp.windows().boundary(s.raw());
    if (boundary) vwin_open(v, s);
    vstmt(v, s);
    if (boundary) vwin_close(v, s);
  }
  for (size_t i = outer.names.size(); i-- > 0;) {
    set_name(v.st, 2, outer.names[i], outer.tys[i]);
    set_name(v.st, 0, outer.names[i], outer.vals[i]);
    set_name(v.st, 1, outer.names[i], outer.lens[i]);
  }
}

bool is_array_or_string(Verifier& v, TypeId t) {
  const int64_t k = tkind(v, t);
  return k == G_TK_ARRAY || k == G_TK_STRING;
}

// A fixed-length array's elements start as the zero value of their type.
void array_zero_check(Verifier& v, NodeId node, TypeId t) {
  if (tkind(v, t) != G_TK_ARRAY) return;
  const TypeId r = v.cp.resolve(t);
  if (type_as<ArrayTy>(v.cp.types(), r).len_node.is_none()) return;
  store_check(v, node, val_const(0), type_as<InnerTy>(v.cp.types(), r).inner);
}

void vdecl(Verifier& v, NodeId node) {
  const SyntaxTree& t = v.tree();
  const auto d = view<VarDecl>(v, node);
  const TypeId T = !d.type().is_none() ? v.cp.resolve(v.cp.ty_of(d.type())) : node_type(v, node);
  const int64_t k = tkind(v, T);
  const BoundedValue R = val_range(range_lo(v, T), range_hi(v, T));
  const int64_t counter = v.st.change_counter;
  const NodeId init = d.init();
  BoundedValue V = R;
  if (!init.is_none()) V = vexpr(v, init);
  else if (k == G_TK_INT || k == G_TK_BOOL || k == G_TK_CHAR) V = val_const(0);
  store_check(v, node, V, T);
  array_zero_check(v, node, T);
  const int64_t x = declare(v, d.name(), T);
  link(v.st, x, V);
  const int64_t L = name_entry(v.st, 1, d.name());
  const bool unchanged = v.st.change_counter == counter;
  const int64_t ik = !init.is_none() ? syn::kind(t, init) : 0;
  if (ik == G_E_STRUCT && unchanged) struct_init(v, d.name(), init);
  if (!init.is_none() && unchanged && (ik == G_E_IDENT || ik == G_E_FIELD) && is_array_or_string(v, T)) {
    const int64_t n = len_of(v, init);
    if (n > 0) {
      add_fact(v.st, L, n, 0);
      add_fact(v.st, n, L, 0);
    }
  }
  if (!init.is_none() && stopping_call(v.cp, v.st.noreturn, init)) {
    v.st.body_ended = true;
    return;
  }
  if (k == G_TK_ARRAY && ik == G_E_ARRAY && array_lit_len(v, init) >= 0) {
    const int64_t n = array_lit_len(v, init);
    add_fact(v.st, L, 0, n);
    add_fact(v.st, 0, L, -n);
  }
  // A string literal's length is its number of bytes.
  if (k == G_TK_STRING && ik == G_E_STR) {
    if (const std::string* text = syn::string_at(t, view<StrLit>(v, init).text())) {
      const int64_t n = static_cast<int64_t>(text->size());
      add_fact(v.st, L, 0, n);
      add_fact(v.st, 0, L, -n);
    }
  }
  if (init.is_none() && !d.type().is_none() && syn::kind(t, d.type()) == G_T_ARRAY &&
      !view<ArrayType>(v, d.type()).size().is_none())
    link(v.st, L, vexpr(v, view<ArrayType>(v, d.type()).size()));
  // A struct value holds its field invariants: its literal, its callee's
  // windows or its source's were proved or are checked at run time.
  const DeclId inv = inv_struct_of(v, d.name());
  if (!inv.is_none()) inv_assume(v, d.name(), inv);
}

void vreturn(Verifier& v, NodeId node) {
  const NodeId e = view<ExprStmt>(v, node).expr();
  const BoundedValue V = !e.is_none() ? vexpr(v, e) : val_const(0);
  if (!v.cur_fn.is_none()) {
    const NodeId rt = view<FnDecl>(v, v.cur_fn).result_type();
    if (!rt.is_none()) store_check(v, node, V, v.cp.ty_of(rt));
  }
  if (!v.st.open_windows.empty()) win_exits(v, node);
  if (!v.st.posts.empty()) posts_hold(v, v.cur_fn, node, V);
  v.st.body_ended = true;
}

// An assertion in the middle of a body: proved here, then relied on.
void body_requires(Verifier& v, NodeId c) {
  const NodeId cond = view<SpecClause>(v, c).cond();
  const bool p = holds(v, cond, NameId::none(), val_const(0));
  mark_proven(v, c, p);
  if (!p) {
    if (!v.cp.spec_chk(c).is_none()) verr_checked(v, c, "E0804", "#requires is not proven here");
    else verr(v, c, "E0804", "#requires is not proven here");
  }
  assume(v, cond);
}

void vspecs(Verifier& v, NodeId node) {
  const SyntaxTree& t = v.tree();
  const auto sp = view<SpecsNode>(v, node);
  bool loop_specs = false;
  for (int64_t i = 0; i < syn::nlen(t, sp.clauses()); i++) {
    const NodeId c(syn::nat(t, sp.clauses(), i));
    const int64_t k = syn::kind(t, c);
    if (k == G_SP_ENSURES) verr_spec(v, c, "E0801", "#ensures describes a function");
    else if (k == G_SP_INVARIANT || k == G_SP_VARIANT) loop_specs = true;
    else if (k == G_SP_LET) ghost(v, c);
    else if (k == G_SP_REQUIRES) body_requires(v, c);
  }
  const NodeId s = sp.next();
  if (!loop_specs) {
    vstmt(v, s);
    return;
  }
  const int64_t sk = !s.is_none() ? syn::kind(t, s) : 0;
  if (sk != G_S_WHILE && sk != G_S_FOR)
    verr_spec(v, node, "E0801", "#invariant and #variant must come right before a loop");
  vloop(v, s, sp.clauses());
}

void vtask(Verifier& v, NodeId body, bool spawn) {
  v.st.index_fact_depth++;
  vstmt(v, body);
  v.st.index_fact_depth--;
  if (spawn) v.st.body_ended = false;
}

}  // namespace

void vstmt(Verifier& v, NodeId node) {
  if (node.is_none() || v.st.body_ended || (v.modes.quiet && v.modes.assumed_fail)) return;
  const int64_t k = syn::kind(v.tree(), node);
  if (k == G_S_BLOCK) vblock(v, node);
  else if (k == G_S_VAR) vdecl(v, node);
  else if (k == G_S_EXPR) {
    const NodeId e = view<ExprStmt>(v, node).expr();
    vexpr(v, e);
    if (stopping_call(v.cp, v.st.noreturn, e)) v.st.body_ended = true;
  }
  else if (k == G_S_IF) vif(v, node);
  else if (k == G_S_IFLET) viflet(v, node);
  else if (k == G_S_RESERVE) vreserve(v, node);
  else if (k == G_S_MATCH || k == G_S_SELECT) vmatch(v, node);
  else if (k == G_S_WHILE || k == G_S_FOR) vloop(v, node, ListId::none());
  else if (k == G_S_FOROF) vforof(v, node);
  else if (k == G_S_SPECS) vspecs(v, node);
  else if (k == G_S_TASK) vtask(v, view<TaskNode>(v, node).body(), false);
  else if (k == G_S_SPAWN) vtask(v, view<SpawnNode>(v, node).body(), true);
  else if (k == G_S_RETURN) vreturn(v, node);
  else if (k == G_S_FAIL) {
    vexpr(v, view<ExprStmt>(v, node).expr());
    if (!v.st.open_windows.empty()) win_exits(v, node);
    v.st.body_ended = true;
  } else if (k == G_S_BREAK) {
    if (!v.st.open_windows.empty()) win_exits(v, node);
    if (!v.st.break_stack.empty()) v.st.break_stack.back() = 1;
    note_break(v);
    v.st.body_ended = true;
  } else if (k == G_S_CONTINUE) {
    if (!v.st.open_windows.empty()) win_exits(v, node);
    // The end of an iteration: the loop's invariants and variant are proved here.
    if (!v.st.inv_stack.empty())
      check_invariants(v, v.st.inv_stack.back(), "the loop invariant is not proven after an iteration");
    if (!v.st.variant_stack.empty() && !v.st.variant_stack.back().is_none()) variant_decreases(v);
    v.st.body_ended = true;
  }
}

}  // namespace kvc
