// Dependent bounds: a parameter's or result's refinement whose bound names
// another value of the call (a parameter n, its length xs.len, a field p.f
// or a field's length p.s.len, plus or minus a constant). Each accepted
// bound becomes a row of the parameter-bound table (with its check form)
// or a made #ensures clause for the result.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/tokens.h"

namespace kvc {

namespace {

const char* const kTermText =
    "a bound names a parameter of the function (n), its length (xs.len), a field (p.f) or a "
    "field's length (p.s.len), plus or minus a constant, compared with <, <=, >, >= or ==: {v: i64 "
    "where 0 <= v && v < xs.len}";


// Inequality is not among them, so dep_bound refuses v != n.
bool is_comparison(int64_t op) {
  return op == G_O_EQEQ || op == G_O_LE || op == G_O_GE || op == G_O_LT || op == G_O_GT;
}

// The last parameter of the function with that name, or 0.
int64_t param_of(const Checker& ck, int64_t fn, int64_t name) {
  const SyntaxTree& t = ck.tree();
  int64_t found = 0;
  const int64_t params = syn::fb(t, fn);
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    int64_t p = syn::nat(t, params, i);
    if (syn::kind(t, p) == G_D_PARAM && syn::fa(t, p) == name) found = p;
  }
  return found;
}

int64_t made(Checker& ck, int64_t kind, int64_t at, int64_t a, int64_t b, int64_t c = 0) {
  int64_t n = new_node(ck, kind, at);
  SyntaxTree& t = ck.tree();
  syn::set_a(t, n, a);
  syn::set_b(t, n, b);
  syn::set_c(t, n, c);
  return n;
}

}  // namespace

bool param_named(const Checker& ck, int64_t fn, int64_t name) { return param_of(ck, fn, name) != 0; }

// Says whether a parameter of that name has operand d set and is not written as a reference. One
// with no type node counts as passed by value. dep_term asks this for result bounds only.
int64_t mut_value_param(const Checker& ck, int64_t fn, int64_t name) {
  const SyntaxTree& t = ck.tree();
  const int64_t params = syn::fb(t, fn);
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    int64_t p = syn::nat(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM || syn::fa(t, p) != name || syn::fd(t, p) == 0) continue;
    int64_t ty = syn::fb(t, p);
    return ty > 0 && syn::kind(t, ty) == G_T_REF ? 0 : 1;
  }
  return 0;
}

// Reads the kind from the syntax where it can and makes a type entry only for an alias or struct
// name. References are looked through, and a refinement counts as an integer without a look at its
// base. 0 means a kind no bound can use, such as a primitive outside the range tested here.
int64_t dep_node_kind(Checker& ck, int64_t node) {
  const SyntaxTree& t = ck.tree();
  if (node <= 0) return 0;
  const int64_t k = syn::kind(t, node);
  if (k == G_T_PRIM) {
    int64_t w = syn::fa(t, node);
    if (w >= G_K_U8 && w <= G_K_I64) return G_TK_INT;
    return w == G_K_STRING ? G_TK_STRING : 0;
  }
  if (k == G_T_ARRAY) return G_TK_ARRAY;
  if (k == G_T_REF) return dep_node_kind(ck, syn::fa(t, node));
  if (k == G_T_REFINE) return G_TK_INT;
  if (k == G_T_NAMED && syn::fb(t, node) == 0) {
    int64_t s = sym(ck, syn::fa(t, node));
    if (s == G_SY_ALIAS || s == G_SY_STRUCT) return tk(ck.types, resolve(ck, ty_of(ck, node)));
  }
  return 0;
}

// Looks through references but not through aliases: a type written as an alias of a struct gives 0
// here, though dep_node_kind resolves it.
int64_t dep_struct_decl(const Checker& ck, int64_t node) {
  const SyntaxTree& t = ck.tree();
  while (node > 0 && syn::kind(t, node) == G_T_REF) node = syn::fa(t, node);
  if (node > 0 && syn::kind(t, node) == G_T_NAMED && sym(ck, syn::fa(t, node)) == G_SY_STRUCT)
    return sym_decl(ck, syn::fa(t, node));
  return 0;
}

// Whether the term yields a number, where depth is how many field steps lead from the term to its
// root: n is 0, xs.len or p.f is 1, p.s.len is 2. A plain integer is needed at depth 0; deeper,
// the answer depends on whether the parameter is a struct.
int64_t dep_term_int(Checker& ck, int64_t fn, int64_t root, int64_t term, int64_t depth) {
  const SyntaxTree& t = ck.tree();
  int64_t p = param_of(ck, fn, syn::fa(t, root));
  if (p == 0) return 0;
  const int64_t ty = syn::fb(t, p);
  if (depth == 0) return dep_node_kind(ck, ty) == G_TK_INT ? 1 : 0;
  // The field of the struct itself: in p.f it is the term's own name, in p.s.len the name one step
  // further in, s.
  const int64_t f = depth == 1 ? syn::fb(t, term) : syn::fb(ck.tree(), syn::fa(t, term));
  const int64_t s = dep_struct_decl(ck, ty);
  if (s != 0) {
    int64_t field_type = 0;
    const int64_t members = syn::fb(ck.tree(), s);
    for (int64_t i = 0; i < syn::count_of(ck.tree(), members); i++)
      if (syn::fa(ck.tree(), syn::nat(ck.tree(), members, i)) == f)
        field_type = syn::fb(ck.tree(), syn::nat(ck.tree(), members, i));
    if (field_type == 0) return 0;
    int64_t k = dep_node_kind(ck, field_type);
    // At depth 1 the field is the number. At depth 2 its length is, so the field must be a string
    // or an array.
    return depth == 1 ? (k == G_TK_INT ? 1 : 0) : (k == G_TK_STRING || k == G_TK_ARRAY ? 1 : 0);
  }
  if (depth == 2) return 0;
  int64_t k = dep_node_kind(ck, ty);
  return k == G_TK_STRING || k == G_TK_ARRAY ? 1 : 0;
}

// Copies the chain down to its root, so the made condition shares no node with the source
// expression or with another copy.
int64_t copy_term(Checker& ck, int64_t term) {
  const int64_t k = syn::kind(ck.tree(), term);
  int64_t a = syn::fa(ck.tree(), term);
  if (k == G_E_FIELD) a = copy_term(ck, a);
  return made(ck, k, term, a, syn::fb(ck.tree(), term));
}

int64_t copy_expr(Checker& ck, int64_t e) {
  if (syn::kind(ck.tree(), e) != G_E_BIN) return copy_term(ck, e);
  int64_t l = copy_expr(ck, syn::fb(ck.tree(), e));
  int64_t r = copy_expr(ck, syn::fc(ck.tree(), e));
  return made(ck, G_E_BIN, e, syn::fa(ck.tree(), e), l, r);
}

// The cast goes round the whole side: for i < n - 1 the right side becomes (n - 1) cast to i64,
// with the subtraction inside the cast.
int64_t dep_as_i64(Checker& ck, int64_t e) {
  int64_t ty = made(ck, G_T_PRIM, e, G_K_I64, 0);
  int64_t copy = copy_expr(ck, e);
  return made(ck, G_E_CAST, e, copy, ty);
}

// Builds the check form beside the condition and leaves the condition as it is. Both sides of a
// comparison are cast to i64, so operands of different integer types, say a u8 and an i64, meet in
// one type; an && keeps its shape and has its two halves converted.
int64_t dep_check(Checker& ck, int64_t cond) {
  const int64_t op = syn::fa(ck.tree(), cond);
  int64_t l, r;
  if (op == G_O_ANDAND) {
    l = dep_check(ck, syn::fb(ck.tree(), cond));
    r = dep_check(ck, syn::fc(ck.tree(), cond));
  } else {
    l = dep_as_i64(ck, syn::fb(ck.tree(), cond));
    r = dep_as_i64(ck, syn::fc(ck.tree(), cond));
  }
  return made(ck, G_E_BIN, cond, op, l, r);
}

// Checks one side of a bound and returns a copy of it. The subject is the parameter's node, or -1
// for the result. The arithmetic flag is true only for the outermost call, so one constant may be
// added or taken away: n + 1 passes, but in n + 1 + 2 the inner n + 1 is met with the flag off and
// is refused. In 1 + n the literal is on the wrong side, which is refused too.
int64_t dep_term(Checker& ck, int64_t fn, int64_t subject, int64_t v, int64_t term, bool arithmetic,
                 const std::string& message) {
  const SyntaxTree& t = ck.tree();
  if (arithmetic && syn::kind(t, term) == G_E_BIN &&
      (syn::fa(t, term) == G_O_PLUS || syn::fa(t, term) == G_O_MINUS) &&
      syn::kind(t, syn::fc(t, term)) == G_E_INT) {
    const int64_t op = syn::fa(t, term), lit = syn::fc(t, term);
    int64_t l = dep_term(ck, fn, subject, v, syn::fb(ck.tree(), term), false, message);
    int64_t c = made(ck, G_E_INT, lit, syn::fa(ck.tree(), lit), 0);
    return made(ck, G_E_BIN, term, op, l, c);
  }
  int64_t root = term, depth = 0;
  // Two steps at most: in p.a.b.len the walk stops at p.a, which is no identifier, and the term is
  // refused below.
  while (depth < 2 && syn::kind(t, root) == G_E_FIELD) {
    root = syn::fa(t, root);
    depth++;
  }
  const bool ident = syn::kind(t, root) == G_E_IDENT;
  const int64_t name = ident ? syn::fa(t, root) : -1;
  // A bound may not name the parameter it belongs to, nor the bound variable.
  const bool own = subject > 0 && name == syn::fa(t, subject);
  if (!ident || name == v || own || !param_named(ck, fn, name)) err(ck, term, "E0321", message);
  if (subject == -1 && ident && mut_value_param(ck, fn, name))
    err_name(ck, term, "E0321",
             "a result's bound names a mut parameter passed by value: the caller does not see its "
             "value at the return, so the bound would tell it nothing. Take a copy (let) or a "
             "reference:",
             name);
  if (depth == 2 && nm(ck, syn::fb(ck.tree(), term)) != "len") err(ck, term, "E0321", message);
  // A field of an array or string parameter is its length only when it is
  // written len.
  if (depth == 1 && ident && param_named(ck, fn, name) &&
      dep_struct_decl(ck, syn::fb(ck.tree(), param_of(ck, fn, name))) == 0 &&
      nm(ck, syn::fb(ck.tree(), term)) != "len")
    err(ck, term, "E0321", message);
  if (ident && dep_term_int(ck, fn, root, term, depth) == 0)
    err(ck, term, "E0321",
        "a bound's term is a number: an integer parameter (n), a length (xs.len, p.s.len) or an "
        "integer field (p.f)");
  return copy_term(ck, term);
}

// Returns the part of the condition that names other values, rewritten with the subject in place
// of v, or 0 if there is none. For a parameter i with 0 <= v && v < n, the left half is constant
// and gives 0, so the result is i < n alone; refine_bounds takes the constant half. With fn 0 it
// is only a question: the answer is 1 or 0 and no node is made.
int64_t dep_bound(Checker& ck, int64_t fn, int64_t subject, int64_t v, int64_t cond) {
  const SyntaxTree& t = ck.tree();
  if (cond <= 0 || syn::kind(t, cond) != G_E_BIN) return 0;
  int64_t op = syn::fa(t, cond);
  if (op == G_O_ANDAND) {
    int64_t l = dep_bound(ck, fn, subject, v, syn::fb(t, cond));
    int64_t r = dep_bound(ck, fn, subject, v, syn::fc(ck.tree(), cond));
    if (l == 0) return r;
    if (r == 0) return l;
    if (fn == 0) return 1;
    return made(ck, G_E_BIN, cond, G_O_ANDAND, l, r);
  }
  int64_t left = syn::fb(t, cond), other;
  if (left > 0 && syn::kind(t, left) == G_E_IDENT && syn::fa(t, left) == v) {
    other = syn::fc(t, cond);
  } else {
    other = left;
    // The made comparison has the subject on the left, so n > v must become v < n.
    op = mirror_op(op);
  }
  const int64_t ok = other > 0 ? syn::kind(t, other) : 0;
  if (ok == G_E_INT) return 0;
  if (ok == G_E_UNARY && syn::fa(t, other) == G_O_MINUS && syn::kind(t, syn::fb(t, other)) == G_E_INT)
    return 0;
  if (fn == 0) return 1;
  if (!is_comparison(op)) err(ck, cond, "E0321", kTermText);
  const int64_t sname = subject == -1 ? intern_name(ck, "result") : syn::fa(ck.tree(), subject);
  int64_t id = made(ck, G_E_IDENT, cond, sname, sname);
  int64_t term = dep_term(ck, fn, subject, v, other, true, kTermText);
  return made(ck, G_E_BIN, cond, op, id, term);
}

// Works in two steps. The first turns the bounds of function parameters and results into table
// rows and clauses, marking each refinement it handles; the second reports a dependent bound on
// any marked-up refinement the first did not reach. The byte table is sized before nodes are made,
// so the second step covers the parsed nodes and not the made ones.
void dep_params(Checker& ck) {
  // The refinement nodes met in the first step, one byte per parsed node.
  std::vector<uint8_t> seen(static_cast<size_t>(syn::count(ck.tree())), 0);
  auto see = [&](int64_t n) {
    if (n >= 0 && n < static_cast<int64_t>(seen.size())) seen[static_cast<size_t>(n)] = 1;
  };
  const std::vector<int64_t> fns = ck.fns;
  for (int64_t f : fns) {
    if (syn::kind(ck.tree(), f) != G_D_FN) continue;
    bool nested = false;
    for (int64_t n : ck.ps.nested_fns) nested = nested || n == f;
    // A nested function's refinements stay unseen, so a dependent bound there is left for the
    // second step to report.
    if (nested) continue;
    const int64_t params = syn::fb(ck.tree(), f);
    for (int64_t i = 0; i < syn::count_of(ck.tree(), params); i++) {
      const int64_t p = syn::nat(ck.tree(), params, i);
      const int64_t ty = syn::fb(ck.tree(), p);
      if (syn::kind(ck.tree(), p) != G_D_PARAM || ty <= 0 || syn::kind(ck.tree(), ty) != G_T_REFINE) continue;
      // Noted even if its bounds turn out constant. Only a refinement that is the parameter's
      // whole type gets here; one below a reference or an array does not.
      see(ty);
      int64_t cond = dep_bound(ck, f, p, syn::fa(ck.tree(), ty), syn::fc(ck.tree(), ty));
      if (cond == 0) continue;
      int64_t check = dep_check(ck, cond);
      // These four columns form one row per parameter and must grow together.
      ck.pbound_fns.push_back(f);
      ck.pbound_params.push_back(p);
      ck.pbound_conds.push_back(cond);
      ck.pbound_checks.push_back(check);
    }
    const int64_t r = syn::fc(ck.tree(), f);
    if (r > 0 && syn::kind(ck.tree(), r) == G_T_REFINE && syn::fd(ck.tree(), r) == 4) {
      see(r);
      int64_t cond = dep_bound(ck, f, -1, syn::fa(ck.tree(), r), syn::fc(ck.tree(), r));
      if (cond == 0) continue;
      // The result's bound needs no separate check form: it becomes an ensures clause, paired with
      // its function by position.
      int64_t clause = new_node(ck, G_SP_ENSURES, r);
      syn::set_a(ck.tree(), clause, cond);
      ck.rbound_fns.push_back(f);
      ck.rbound_clauses.push_back(clause);
    }
  }
  const int64_t n = static_cast<int64_t>(seen.size());
  for (int64_t node = 0; node < n; node++) {
    const SyntaxTree& t = ck.tree();
    if (syn::kind(t, node) != G_T_REFINE || (syn::fd(t, node) != 1 && syn::fd(t, node) != 4)) continue;
    if (seen[static_cast<size_t>(node)]) continue;
    // Function 0 makes this a question only: v < 100 gives 0 and passes, v < n gives 1 and is
    // reported.
    if (dep_bound(ck, 0, 0, syn::fa(t, node), syn::fc(t, node)) != 0)
      err(ck, node, "E0321",
          "only the parameters and the result of a function with a body may have a bound naming "
          "another value (a closure's, an interface method's or a C function's bound by constants)");
  }
}

}  // namespace kvc
