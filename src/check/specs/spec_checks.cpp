// Specification clauses in the checker: where #requires, #ensures,
// #invariant, #variant and #let may stand, and the runtime-check form of
// each clause — a small i64 expression built into the syntax tree and
// type-checked here, which lowering turns into a test and a trap for
// whatever the verifier does not prove. Forms name the value being
// returned as "#result", a #let's value as "#let<n>" and a by-value
// parameter's value at entry as "#pin<n>": hidden locals no source
// identifier can name.
#include <string>
#include <vector>

#include "check/checker.h"
#include "syntax/tokens.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

const char* const kBeyond =
    "this specification is beyond the built-in verifier (linear comparisons of variables, lengths and "
    "constants)";

int64_t sc_bin(Checker& ck, int64_t at, int64_t op, int64_t l, int64_t r) {
  return made(ck, G_E_BIN, at, op, l, r);
}

int64_t sc_cast(Checker& ck, int64_t e) {
  const int64_t ty = made(ck, G_T_PRIM, e, G_K_I64, 0);
  return made(ck, G_E_CAST, e, e, ty);
}

int64_t sc_ident(Checker& ck, int64_t at, int64_t name) { return made(ck, G_E_IDENT, at, name, name); }

void sc_beyond(Checker& ck, int64_t node) { err(ck, node, "E0802", kBeyond); }

void sc_record_row(Checker& ck, int64_t clause, int64_t form, int64_t ghost) {
  ck.spec_clauses.push_back(clause);
  ck.spec_forms.push_back(form);
  ck.spec_ghosts.push_back(ghost);
}

void check_form_expr(Checker& ck, int64_t form) {
  if (form == 0) return;
  check_expr(ck, form);
}

void sc_record(Checker& ck, int64_t clause, int64_t form) {
  if (form == 0) sc_beyond(ck, SpecClause{ck.tree(), clause}.cond());
  if (form != 0) {
    check_cond(ck, form);
  }
  sc_record_row(ck, clause, form, 0);
}

bool nested_fn(const Checker& ck, int64_t fn) {
  for (int64_t n : ck.ps.nested_fns)
    if (n == fn) return true;
  return false;
}

// A big unsigned literal has no i64 form.
bool big_u64(const SyntaxTree& t, int64_t lit) {
  const auto v = IntLit{t, lit};
  return v.wide() != 0 || (v.value() < 0 && v.negated() == 0);
}

// Does the expression mention the name (identifiers, operands, call
// arguments, field bases)?
bool names_name(const SyntaxTree& t, int64_t e, int64_t name) {
  if (e <= 0) return false;
  const int64_t k = syn::kind(t, e);
  if (k == G_E_IDENT) return Ident{t, e}.name() == name;
  if (k == G_E_BIN) return names_name(t, BinNode{t, e}.left(), name) || names_name(t, BinNode{t, e}.right(), name);
  if (k == G_E_UNARY) return names_name(t, UnaryNode{t, e}.operand(), name);
  if (k == G_E_FIELD) return names_name(t, FieldNode{t, e}.base(), name);
  if (k == G_E_CALL) {
    const int64_t args = CallNode{t, e}.args();
    for (int64_t i = 0; i < syn::nlen(t, args); i++)
      if (names_name(t, syn::nat(t, args, i), name)) return true;
  }
  return false;
}

// How a postcondition reads a parameter: 0 at the return, 1 pinned at
// entry (a by-value parameter not declared mut), 2 refused (a mut
// by-value parameter that is not an integer).
int64_t sc_param(Checker& ck, int64_t fn, int64_t name) {
  const SyntaxTree& t = ck.tree();
  const int64_t params = FnDecl{t, fn}.params();
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const int64_t p = syn::nat(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM || ParamDecl{t, p}.name() != name) continue;
    const int64_t ty = ParamDecl{t, p}.type();
    if (ty > 0 && syn::kind(t, ty) == G_T_REF) return 0;
    if (ParamDecl{t, p}.is_mut() == 0) return 1;
    return kind_of(ck, ty_of(ck, ty)) == G_TK_INT ? 0 : 2;
  }
  return 0;
}

int64_t sc_ghost_of(Checker& ck, int64_t name) {
  for (size_t i = ck.spec_clauses.size(); i-- > 0;) {
    const int64_t g = ck.spec_ghosts[i];
    if (g == 0 || SpecLet{ck.tree(), ck.spec_clauses[i]}.name() != name) continue;
    if (find_local(ck, g) >= 0) return g;
  }
  return 0;
}

int64_t hidden_local(Checker& ck, const std::string& text, int64_t type) {
  const int64_t name = intern_name(ck, text);
  add_local(ck, name, type);
  return name;
}

int64_t sc_term(Checker& ck, int64_t fn, int64_t e, bool post);

// An identifier or a field chain x, x.f, x.f.len.
int64_t sc_path(Checker& ck, int64_t fn, int64_t e, bool post) {
  const SyntaxTree& t = ck.tree();
  int64_t root = e;
  while (syn::kind(t, root) == G_E_FIELD) root = FieldNode{t, root}.base();
  if (syn::kind(t, root) != G_E_IDENT) return 0;
  const int64_t n = Ident{t, root}.name();
  if (post && n == intern_name(ck, "result")) {
    const int64_t local = find_local(ck, spec_result(ck));
    if (local < 0) {
      err(ck, root, "E0802",
          "a postcondition names the result of a function that gives neither an integer (64 bits or less), a "
          "struct, a string nor an array: a check cannot read it (state it about the parameters, or give the "
          "result a type it can)");
      return 0;
    }
    const bool int_result = kind_of(ck, ck.body().local_types[static_cast<size_t>(local)]) == G_TK_INT;
    if (e == root && !int_result) {
      err(ck, root, "E0802",
          "a postcondition about a struct, string or array result names its fields and length (result.f, "
          "result.len), not the value itself");
      return 0;
    }
    if (e != root && int_result) return 0;
    const int64_t copy = copy_term(ck, e);
    int64_t r = copy;
    while (syn::kind(ck.tree(), r) == G_E_FIELD) r = FieldNode{ck.tree(), r}.base();
    syn::fill_slots(ck.tree(), r, spec_result(ck), spec_result(ck), 0);
    return sc_cast(ck, copy);
  }
  const int64_t ghost = sc_ghost_of(ck, n);
  if (ghost != 0) {
    if (ck.spec_fvar == 1)
      err_name(ck, root, "E0802",
               "a function's #variant is evaluated at each recursive call, with the call's arguments: it "
               "cannot name a #let (taken at the function's entry):",
               n);
    return e == root ? sc_ident(ck, e, ghost) : 0;
  }
  if (find_local(ck, n) < 0 && sym(ck, n) != G_SY_GLOBAL)
    err_name(ck, root, "E0201", "unknown name in a specification:", n);
  const int64_t form = sc_cast(ck, copy_term(ck, e));
  if (!post || fn <= 0) return form;
  const int64_t how = sc_param(ck, fn, n);
  if (how == 1) {
    check_form_expr(ck, form);
    const int64_t pin = hidden_local(ck, "#pin" + std::to_string(ck.pin_fns.size()), G_TY_I64);
    ck.pin_fns.push_back(fn);
    ck.pin_names.push_back(pin);
    ck.pin_forms.push_back(form);
    return sc_ident(ck, e, pin);
  }
  if (how == 2)
    err_name(ck, root, "E0802",
             "a postcondition names a mut parameter passed by value: its value at the return is the function's "
             "own copy, which the caller never sees:",
             n);
  return form;
}

int64_t sc_term(Checker& ck, int64_t fn, int64_t e, bool post) {
  const SyntaxTree& t = ck.tree();
  if (e <= 0) return 0;
  const int64_t k = syn::kind(t, e);
  if (k == G_E_INT) {
    if (big_u64(t, e)) return 0;
    const int64_t lit = new_node(ck, G_E_INT, e);
    syn::copy_slots(ck.tree(), e, lit, syn::kSlotA | syn::kSlotC);
    return sc_cast(ck, lit);
  }
  if (k == G_E_CHAR) return sc_cast(ck, made(ck, G_E_CHAR, e, CharLit{t, e}.code_point(), 0));
  if (k == G_E_UNARY) {
    const auto u = UnaryNode{t, e};
    if (u.op() != G_O_MINUS || syn::kind(t, u.operand()) != G_E_INT || big_u64(t, u.operand())) return 0;
    const int64_t lit = new_node(ck, G_E_INT, u.operand());
    syn::copy_slots(ck.tree(), u.operand(), lit, syn::kSlotA | syn::kSlotC);
    return sc_cast(ck, made(ck, G_E_UNARY, e, G_O_MINUS, lit));
  }
  if (k == G_E_BIN) {
    const auto b = BinNode{t, e};
    if (b.op() != G_O_PLUS && b.op() != G_O_MINUS) return 0;
    const int64_t op = b.op(), left = b.left(), right = b.right();
    const int64_t l = sc_term(ck, fn, left, post);
    const int64_t r = sc_term(ck, fn, right, post);
    return l != 0 && r != 0 ? sc_bin(ck, e, op, l, r) : 0;
  }
  if (k == G_E_CALL) {
    const auto c = CallNode{t, e};
    const int64_t callee = c.callee(), args = c.args();
    if (syn::kind(t, callee) != G_E_IDENT || Ident{t, callee}.name() != intern_name(ck, "len") ||
        syn::nlen(t, args) != 1)
      return 0;
    const int64_t x = syn::nat(t, args, 0);
    return sc_path(ck, fn, made(ck, G_E_FIELD, e, x, intern_name(ck, "len")), post);
  }
  if (k == G_E_IDENT || k == G_E_FIELD) return sc_path(ck, fn, e, post);
  return 0;
}

int64_t sc_cond(Checker& ck, int64_t fn, int64_t e, bool post) {
  const SyntaxTree& t = ck.tree();
  if (e <= 0) return 0;
  const int64_t k = syn::kind(t, e);
  if (k == G_E_BOOL) return made(ck, G_E_BOOL, e, BoolLit{t, e}.value(), 0);
  if (k != G_E_BIN) return 0;
  const auto b = BinNode{t, e};
  const int64_t op = b.op(), left = b.left(), right = b.right();
  if (op == G_O_ANDAND) {
    const int64_t l = sc_cond(ck, fn, left, post);
    const int64_t r = sc_cond(ck, fn, right, post);
    return l != 0 && r != 0 ? sc_bin(ck, e, G_O_ANDAND, l, r) : 0;
  }
  if (!spec_comparison(op)) return 0;
  if (syn::kind(t, left) == G_E_BIN && spec_comparison(BinNode{t, left}.op())) {
    const int64_t middle = BinNode{t, left}.right();
    const int64_t x = sc_cond(ck, fn, left, post);
    const int64_t y = sc_term(ck, fn, middle, post);
    const int64_t z = sc_term(ck, fn, right, post);
    if (x == 0 || y == 0 || z == 0) return 0;
    return sc_bin(ck, e, G_O_ANDAND, x, sc_bin(ck, e, op, y, z));
  }
  const int64_t l = sc_term(ck, fn, left, post);
  const int64_t r = sc_term(ck, fn, right, post);
  return l != 0 && r != 0 ? sc_bin(ck, e, op, l, r) : 0;
}

void sc_measure(Checker& ck, int64_t fn, int64_t clause, int64_t fn_variant_flag) {
  const int64_t measure = SpecClause{ck.tree(), clause}.cond();
  ck.spec_fvar = fn_variant_flag;
  const int64_t form = sc_term(ck, fn, measure, false);
  ck.spec_fvar = 0;
  if (form == 0) sc_beyond(ck, measure);
  check_form_expr(ck, form);
  sc_record_row(ck, clause, form, 0);
}

void sc_ghost(Checker& ck, int64_t fn, int64_t clause) {
  const int64_t value = SpecLet{ck.tree(), clause}.value();
  const int64_t form = sc_term(ck, fn, value, false);
  if (form == 0) sc_beyond(ck, value);
  check_form_expr(ck, form);
  const int64_t ghost = hidden_local(ck, "#let" + std::to_string(ck.spec_clauses.size()), G_TY_I64);
  sc_record_row(ck, clause, form, ghost);
}

}  // namespace

bool spec_comparison(int64_t op) {
  return op == G_O_EQEQ || op == G_O_NE || op == G_O_LE || op == G_O_GE || op == G_O_LT || op == G_O_GT;
}

NameId spec_result(Checker& ck) { return intern_name(ck, "#result"); }

bool result_bound(Checker& ck, IdArg<TypeId> type) {
  const int64_t r = resolve(ck, type);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_INT) return ta(ck.types, r) <= 8;
  return k == G_TK_STRING || k == G_TK_ARRAY || k == G_TK_STRUCT;
}

std::vector<int64_t> posts_of(const Checker& ck, IdArg<DeclId> fn) {
  std::vector<int64_t> out;
  const SyntaxTree& t = ck.tree();
  const int64_t specs = FnDecl{t, fn}.specs();
  for (int64_t i = 0; i < syn::nlen(t, specs); i++)
    if (syn::kind(t, syn::nat(t, specs, i)) == G_SP_ENSURES) out.push_back(syn::nat(t, specs, i));
  for (size_t i = 0; i < ck.rbound_fns.size(); i++)
    if (ck.rbound_fns[i] == fn) out.push_back(ck.rbound_clauses[i]);
  return out;
}

bool post_refined(const Checker& ck, IdArg<NodeId> clause) {
  for (int64_t c : ck.rbound_clauses)
    if (c == clause) return true;
  return false;
}

NodeId spec_chk(const Checker& ck, IdArg<NodeId> clause) {
  for (size_t i = 0; i < ck.spec_clauses.size(); i++)
    if (ck.spec_clauses[i] == clause) return NodeId(ck.spec_forms[i]);
  return NodeId::none();
}

NodeId fn_variant(const Checker& ck, IdArg<DeclId> fn) {
  const SyntaxTree& t = ck.tree();
  const int64_t specs = FnDecl{t, fn}.specs();
  // The last #variant: the measure the verifier proves is the one checked.
  int64_t last = 0;
  for (int64_t i = 0; i < syn::nlen(t, specs); i++)
    if (syn::kind(t, syn::nat(t, specs, i)) == G_SP_VARIANT) last = syn::nat(t, specs, i);
  return NodeId(last);
}

void spec_fn_checks(Checker& ck, IdArg<DeclId> fn) {
  const int64_t specs = FnDecl{ck.tree(), fn}.specs();
  const std::vector<int64_t> posts = posts_of(ck, fn);
  for (int64_t i = 0; i < syn::nlen(ck.tree(), specs); i++) {
    const int64_t c = syn::nat(ck.tree(), specs, i);
    const int64_t k = syn::kind(ck.tree(), c);
    if (k == G_SP_LET) sc_ghost(ck, fn, c);
    if (k == G_SP_REQUIRES) sc_record(ck, c, sc_cond(ck, fn, SpecClause{ck.tree(), c}.cond(), false));
    if (k == G_SP_INVARIANT) err(ck, c, "E0801", "#invariant describes loops");
    if (k == G_SP_VARIANT) sc_measure(ck, fn, c, 1);
    if ((k == G_SP_REQUIRES || k == G_SP_ENSURES) && !nested_fn(ck, fn)) spec_hint(ck, fn, c);
  }
  if (posts.empty()) return;
  const int64_t rnode = FnDecl{ck.tree(), fn}.result_type();
  const int64_t rt = rnode > 0 ? resolve(ck, ty_of(ck, rnode)) : G_TY_VOID;
  if (rt != G_TY_VOID && result_bound(ck, rt)) add_local(ck, spec_result(ck), rt);
  for (int64_t c : posts) sc_record(ck, c, sc_cond(ck, fn, SpecClause{ck.tree(), c}.cond(), true));
}

void spec_stmt_checks(Checker& ck, IdArg<NodeId> s) {
  const auto node = SpecsNode{ck.tree(), s};
  const int64_t clauses = node.clauses(), next = node.next();
  const int64_t nk = next > 0 ? syn::kind(ck.tree(), next) : 0;
  const bool loop = nk == G_S_WHILE || nk == G_S_FOR;
  const int64_t fn = ck.body().cur_fn;
  for (int64_t i = 0; i < syn::nlen(ck.tree(), clauses); i++) {
    const int64_t c = syn::nat(ck.tree(), clauses, i);
    const int64_t k = syn::kind(ck.tree(), c);
    if (k == G_SP_LET) sc_ghost(ck, fn, c);
    if (k == G_SP_REQUIRES) sc_record(ck, c, sc_cond(ck, fn, SpecClause{ck.tree(), c}.cond(), false));
    if (k == G_SP_ENSURES) err(ck, c, "E0801", "#ensures describes a function");
    if ((k == G_SP_INVARIANT || k == G_SP_VARIANT) && !loop)
      err(ck, c, "E0801", "#invariant and #variant must come right before a loop");
    if (k == G_SP_INVARIANT) sc_record(ck, c, sc_cond(ck, fn, SpecClause{ck.tree(), c}.cond(), false));
    if (k == G_SP_VARIANT && nk == G_S_WHILE) sc_measure(ck, fn, c, 0);
    if (k == G_SP_VARIANT && nk == G_S_FOR) {
      ck.forvar_stmts.push_back(next);
      ck.forvar_clauses.push_back(c);
    }
  }
}

void for_variant(Checker& ck, IdArg<NodeId> s) {
  int64_t clause = 0;
  for (size_t i = ck.forvar_stmts.size(); clause == 0 && i-- > 0;)
    if (ck.forvar_stmts[i] == s) clause = ck.forvar_clauses[i];
  if (clause == 0) return;
  const int64_t measure = SpecClause{ck.tree(), clause}.cond();
  const int64_t names = ForNode{ck.tree(), s}.names();
  for (int64_t i = 0; i < syn::nlen(ck.tree(), names); i++) {
    const int64_t x = syn::nat(ck.tree(), names, i);
    if (names_name(ck.tree(), measure, x))
      err_name(ck, measure, "E0802",
               "a for loop's #variant is compared at the start and the end of each iteration, before the loop "
               "steps: its own names are the same at both, so it cannot name them (state it about what the body "
               "changes; a loop over a range or an array ends by itself):",
               x);
  }
  sc_measure(ck, ck.body().cur_fn, clause, 0);
}

}  // namespace kvc
