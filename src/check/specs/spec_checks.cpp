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

// The catch-all text for E0802, used by sc_beyond when sc_cond or sc_term hands back no form.
// Cases with a more telling reason report their own text under the same code.
const char* const kBeyond =
    "this specification is beyond the built-in verifier (linear comparisons of variables, lengths and "
    "constants)";

NodeId sc_bin(Checker& ck, NodeId at, int64_t op, NodeId l, NodeId r) {
  return made(ck, G_E_BIN, at, op, l.raw(), r.raw());
}

// Each leaf read from the source goes through this cast, so arithmetic and comparisons run in i64
// whatever the operands' own types. For a u8 parameter n holding 0, n - 1 >= 0 compares -1 with 0
// rather than a value wrapped round in u8.
NodeId sc_cast(Checker& ck, NodeId e) {
  const NodeId ty = made(ck, G_T_PRIM, e, G_K_I64, 0);
  return made(ck, G_E_CAST, e, e.raw(), ty.raw());
}

NodeId sc_ident(Checker& ck, NodeId at, NameId name) { return made(ck, G_E_IDENT, at, name.raw(), name.raw()); }

void sc_beyond(Checker& ck, NodeId node) { err(ck, node, "E0802", kBeyond); }

// A clause's row: its form (none when it has none) and, for a #let, the
// name of its hidden local (name 0 for the other clauses).
void sc_record_row(Checker& ck, NodeId clause, NodeId form, NameId ghost) {
  ck.spec_rows.push_back(Checker::SpecRow{clause, form, ghost});
}

void check_form_expr(Checker& ck, NodeId form) {
  if (form.is_none()) return;
  check_expr(ck, form);
}

// Takes the built condition of a #requires, #ensures or #invariant. A clause without a form is
// reported and still gets its row, with a none form, so spec_chk later answers none for it.
void sc_record(Checker& ck, NodeId clause, NodeId form) {
  if (form.is_none()) sc_beyond(ck, SpecClause{ck.tree(), clause}.cond());
  if (!form.is_none()) {
    check_cond(ck, form);
  }
  sc_record_row(ck, clause, form, NameId(0));
}

bool nested_fn(const Checker& ck, DeclId fn) {
  for (int64_t n : ck.ps.nested_fns)
    if (n == fn.raw()) return true;
  return false;
}

// A big unsigned literal has no i64 form.
bool big_u64(const SyntaxTree& t, NodeId lit) {
  const auto v = IntLit{t, lit};
  // The value is kept in a signed 64-bit field, so 9223372036854775808 would show up there as a
  // negative number. A negative value therefore counts as an i64 only when the literal is marked
  // as negated.
  return v.wide() != 0 || (v.value() < 0 && v.negated() == 0);
}

// Does the expression mention the name (identifiers, operands, call
// arguments, field bases)?
bool names_name(const SyntaxTree& t, NodeId e, NameId name) {
  if (e.is_none()) return false;
  const int64_t k = syn::kind(t, e);
  if (k == G_E_IDENT) return Ident{t, e}.name() == name;
  if (k == G_E_BIN) return names_name(t, BinNode{t, e}.left(), name) || names_name(t, BinNode{t, e}.right(), name);
  if (k == G_E_UNARY) return names_name(t, UnaryNode{t, e}.operand(), name);
  if (k == G_E_FIELD) return names_name(t, FieldNode{t, e}.base(), name);
  if (k == G_E_CALL) {
    const ListId args = CallNode{t, e}.args();
    for (int64_t i = 0; i < syn::nlen(t, args); i++)
      if (names_name(t, syn::node_at(t, args, i), name)) return true;
  }
  // Other kinds of expression answer false without a look inside. That is enough for for_variant,
  // because sc_term gives those kinds no form and sc_measure then reports the measure. A kind
  // newly accepted by sc_term has to be walked here too.
  return false;
}

// How a postcondition reads a parameter: 0 at the return, 1 pinned at
// entry (a by-value parameter not declared mut), 2 refused (a mut
// by-value parameter that is not an integer).
int64_t sc_param(Checker& ck, DeclId fn, NameId name) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, fn}.params();
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM || ParamDecl{t, p}.name() != name) continue;
    const NodeId ty = ParamDecl{t, p}.type();
    // A reference parameter is read at the return, so the check sees what the function left in the
    // value it refers to.
    if (!ty.is_none() && syn::kind(t, ty) == G_T_REF) return 0;
    if (ParamDecl{t, p}.is_mut() == 0) return 1;
    return kind_of(ck, ty_of(ck, ty)) == G_TK_INT ? 0 : 2;
  }
  // A name that is no parameter, such as a global, is read at the return as well.
  return 0;
}

// The hidden local of the visible #let of that name; none when there is none.
NameId sc_ghost_of(Checker& ck, NameId name) {
  // Walks from the newest row back, so a later #let hides an earlier one of the same name. Rows
  // stay in the list for good, and it is the lookup of the hidden local that tells whether a #let
  // can still be seen. The test for ghost 0 has to come first, since only a #let's clause may be
  // read as a SpecLet.
  for (size_t i = ck.spec_rows.size(); i-- > 0;) {
    // A row of a clause other than #let holds ghost name 0, as the compiled
    // program reads it.
    const NameId g = ck.spec_rows[i].ghost;
    if (g.raw() == 0 || SpecLet{ck.tree(), ck.spec_rows[i].clause}.name() != name) continue;
    if (find_local(ck, g) >= 0) return g;
  }
  return NameId::none();
}

// Callers number the text by the current length of a list and push onto that list afterwards,
// which keeps the names distinct. The numbers need not be consecutive: with two #requires rows
// already recorded, the first #let becomes #let2.
NameId hidden_local(Checker& ck, const std::string& text, TypeId type) {
  const NameId name = intern_name(ck, text);
  add_local(ck, name, type);
  return name;
}

NodeId sc_term(Checker& ck, DeclId fn, NodeId e, bool post);

// An identifier or a field chain x, x.f, x.f.len.
NodeId sc_path(Checker& ck, DeclId fn, NodeId e, bool post) {
  // Resolves the root of the chain in a fixed order: the result (postconditions only), then a
  // visible #let, then a local or a global. A #let thus hides a parameter of the same name, and in
  // a postcondition the word result wins over both. Outside a postcondition, result is an ordinary
  // name.
  const SyntaxTree& t = ck.tree();
  NodeId root = e;
  while (syn::kind(t, root) == G_E_FIELD) root = FieldNode{t, root}.base();
  if (syn::kind(t, root) != G_E_IDENT) return NodeId::none();
  const NameId n = Ident{t, root}.name();
  if (post && n == intern_name(ck, "result")) {
    // The local exists only if spec_fn_checks added it, which it does for result types that
    // result_bound accepts. A missing local therefore means a void result or a type that no check
    // can read.
    const int64_t local = find_local(ck, spec_result(ck));
    if (local < 0) {
      err(ck, root, "E0802",
          "a postcondition names the result of a function that gives neither an integer (64 bits or less), a "
          "struct, a string nor an array: a check cannot read it (state it about the parameters, or give the "
          "result a type it can)");
      return NodeId::none();
    }
    const bool int_result = kind_of(ck, TypeId(ck.body().local_types[static_cast<size_t>(local)])) == G_TK_INT;
    if (e == root && !int_result) {
      err(ck, root, "E0802",
          "a postcondition about a struct, string or array result names its fields and length (result.f, "
          "result.len), not the value itself");
      return NodeId::none();
    }
    // An integer has no fields, so result.f on an integer result gets no form and falls under the
    // general message.
    if (e != root && int_result) return NodeId::none();
    // The renaming is done on a copy, so the clause's own tree goes on saying result. Walking down
    // to the copy's root and filling in the hidden name turns result.len into #result.len, cast to
    // i64.
    const NodeId copy = copy_term(ck, e);
    NodeId r = copy;
    while (syn::kind(ck.tree(), r) == G_E_FIELD) r = FieldNode{ck.tree(), r}.base();
    syn::fill_slots(ck.tree(), r, spec_result(ck).raw(), spec_result(ck).raw(), 0);
    return sc_cast(ck, copy);
  }
  const NameId ghost = sc_ghost_of(ck, n);
  if (!ghost.is_none()) {
    // spec_fvar is 1 only while sc_measure builds a function's #variant. The error does not stop
    // the build: the form still comes back, so the clause is not reported a second time as beyond
    // the verifier.
    if (ck.spec_fvar == 1)
      err_name(ck, root, "E0802",
               "a function's #variant is evaluated at each recursive call, with the call's arguments: it "
               "cannot name a #let (taken at the function's entry):",
               n);
    // The hidden local is already an i64, so it needs no cast, and a field chain on it has no
    // form.
    return e == root ? sc_ident(ck, e, ghost) : NodeId::none();
  }
  if (find_local(ck, n) < 0 && sym(ck, n) != G_SY_GLOBAL)
    err_name(ck, root, "E0201", "unknown name in a specification:", n);
  const NodeId form = sc_cast(ck, copy_term(ck, e));
  // Preconditions, invariants, measures and #let values read names as they stand where the clause
  // is evaluated, so only postconditions go on to ask about pinning.
  if (!post || fn.is_none()) return form;
  const int64_t how = sc_param(ck, fn, n);
  // The whole path is pinned, not just its root. For a by-value parameter x that is not mut,
  // result <= x.len records x.len as the value of #pin0, and the clause's form becomes #result <=
  // #pin0. That recorded value is no longer part of the clause's form, so it must be type-checked
  // here, as the later check of the form will not reach it. Each mention gets a pin of its own.
  if (how == 1) {
    check_form_expr(ck, form);
    const NameId pin = hidden_local(ck, "#pin" + std::to_string(ck.pins.size()), TY_I64);
    ck.pins.push_back(SpecPin{fn, pin, form});
    return sc_ident(ck, e, pin);
  }
  if (how == 2)
    err_name(ck, root, "E0802",
             "a postcondition names a mut parameter passed by value: its value at the return is the function's "
             "own copy, which the caller never sees:",
             n);
  return form;
}

// Builds the i64 form of one side of a comparison, or of a measure or #let value; none means the
// shape is not supported. Accepted are integer and character literals, a minus sign on a literal,
// sums and differences, len(x), names and field chains.
NodeId sc_term(Checker& ck, DeclId fn, NodeId e, bool post) {
  const SyntaxTree& t = ck.tree();
  if (e.is_none()) return NodeId::none();
  const int64_t k = syn::kind(t, e);
  if (k == G_E_INT) {
    if (big_u64(t, e)) return NodeId::none();
    const NodeId lit = new_node(ck, G_E_INT, e);
    syn::copy_slots(ck.tree(), e, lit, syn::kSlotA | syn::kSlotC);
    return sc_cast(ck, lit);
  }
  if (k == G_E_CHAR) return sc_cast(ck, made(ck, G_E_CHAR, e, CharLit{t, e}.code_point(), 0));
  if (k == G_E_UNARY) {
    const auto u = UnaryNode{t, e};
    // Minus applies to a literal only. Negating a variable has no form here, while 0 - x does,
    // through the binary case below.
    if (u.op() != G_O_MINUS || syn::kind(t, u.operand()) != G_E_INT || big_u64(t, u.operand())) return NodeId::none();
    const NodeId lit = new_node(ck, G_E_INT, u.operand());
    syn::copy_slots(ck.tree(), u.operand(), lit, syn::kSlotA | syn::kSlotC);
    return sc_cast(ck, made(ck, G_E_UNARY, e, G_O_MINUS, lit.raw()));
  }
  if (k == G_E_BIN) {
    const auto b = BinNode{t, e};
    if (b.op() != G_O_PLUS && b.op() != G_O_MINUS) return NodeId::none();
    const int64_t op = b.op();
    const NodeId left = b.left(), right = b.right();
    // Both sides are built before either is tested, so a bad name on the right is reported even
    // when the left has no form.
    const NodeId l = sc_term(ck, fn, left, post);
    const NodeId r = sc_term(ck, fn, right, post);
    return !l.is_none() && !r.is_none() ? sc_bin(ck, e, op, l, r) : NodeId::none();
  }
  if (k == G_E_CALL) {
    const auto c = CallNode{t, e};
    const NodeId callee = c.callee();
    const ListId args = c.args();
    if (syn::kind(t, callee) != G_E_IDENT || Ident{t, callee}.name() != intern_name(ck, "len") ||
        syn::nlen(t, args) != 1)
      return NodeId::none();
    const int64_t x = syn::nat(t, args, 0);
    // len(x) is rewritten as the field x.len and follows the same route, so len(result) and pinned
    // parameters need no case of their own. An argument that is not a name or field chain is
    // refused by sc_path.
    return sc_path(ck, fn, made(ck, G_E_FIELD, e, x, intern_name(ck, "len").raw()), post);
  }
  if (k == G_E_IDENT || k == G_E_FIELD) return sc_path(ck, fn, e, post);
  return NodeId::none();
}

// Builds the bool form of a condition from true, false, && and comparisons. Anything else, such as
// || or a call standing alone, yields none and is reported by the caller.
NodeId sc_cond(Checker& ck, DeclId fn, NodeId e, bool post) {
  const SyntaxTree& t = ck.tree();
  if (e.is_none()) return NodeId::none();
  const int64_t k = syn::kind(t, e);
  if (k == G_E_BOOL) return made(ck, G_E_BOOL, e, BoolLit{t, e}.value(), 0);
  if (k != G_E_BIN) return NodeId::none();
  const auto b = BinNode{t, e};
  const int64_t op = b.op();
  const NodeId left = b.left(), right = b.right();
  if (op == G_O_ANDAND) {
    const NodeId l = sc_cond(ck, fn, left, post);
    const NodeId r = sc_cond(ck, fn, right, post);
    return !l.is_none() && !r.is_none() ? sc_bin(ck, e, G_O_ANDAND, l, r) : NodeId::none();
  }
  if (!spec_comparison(op)) return NodeId::none();
  // A chain parses to the left: 0 <= i < n is (0 <= i) < n, which would compare a bool with a
  // number. It becomes 0 <= i && i < n. The middle term is built a second time for the new link,
  // so the two comparisons do not share a node, and longer chains unfold through the recursion on
  // the left.
  if (syn::kind(t, left) == G_E_BIN && spec_comparison(BinNode{t, left}.op())) {
    const NodeId middle = BinNode{t, left}.right();
    const NodeId x = sc_cond(ck, fn, left, post);
    const NodeId y = sc_term(ck, fn, middle, post);
    const NodeId z = sc_term(ck, fn, right, post);
    if (x.is_none() || y.is_none() || z.is_none()) return NodeId::none();
    return sc_bin(ck, e, G_O_ANDAND, x, sc_bin(ck, e, op, y, z));
  }
  const NodeId l = sc_term(ck, fn, left, post);
  const NodeId r = sc_term(ck, fn, right, post);
  return !l.is_none() && !r.is_none() ? sc_bin(ck, e, op, l, r) : NodeId::none();
}

void sc_measure(Checker& ck, DeclId fn, NodeId clause, int64_t fn_variant_flag) {
  const NodeId measure = SpecClause{ck.tree(), clause}.cond();
  // The flag reaches sc_path through the checker rather than as an argument. It must go back to 0
  // right after the build, or later clauses would be refused their #let names.
  ck.spec_fvar = fn_variant_flag;
  const NodeId form = sc_term(ck, fn, measure, false);
  ck.spec_fvar = 0;
  if (form.is_none()) sc_beyond(ck, measure);
  check_form_expr(ck, form);
  sc_record_row(ck, clause, form, NameId(0));
}

void sc_ghost(Checker& ck, DeclId fn, NodeId clause) {
  const NodeId value = SpecLet{ck.tree(), clause}.value();
  // The value is built before its own row exists, so in #let n = n + 1 the n on the right is an
  // earlier #let or a variable, never the one being declared.
  const NodeId form = sc_term(ck, fn, value, false);
  if (form.is_none()) sc_beyond(ck, value);
  check_form_expr(ck, form);
  // The local is added even when the value has no form, so later clauses that name this #let still
  // find it. It must be named before the row is pushed, because the number is the row's index.
  const NameId ghost = hidden_local(ck, "#let" + std::to_string(ck.spec_rows.size()), TY_I64);
  sc_record_row(ck, clause, form, ghost);
}

}  // namespace

bool spec_comparison(int64_t op) {
  return op == G_O_EQEQ || op == G_O_NE || op == G_O_LE || op == G_O_GE || op == G_O_LT || op == G_O_GT;
}

NameId spec_result(Checker& ck) { return intern_name(ck, "#result"); }

bool result_bound(Checker& ck, TypeId type) {
  const TypeId r = resolve(ck, type);
  const int64_t k = tk(ck.types, r);
  // The width counts bytes: 8 is a 64-bit integer, the widest that fits the i64 forms.
  if (k == G_TK_INT) return type_as<IntTy>(ck.types, r).width <= 8;
  return k == G_TK_STRING || k == G_TK_ARRAY || k == G_TK_STRUCT;
}

// Written #ensures clauses come first, in source order, followed by the bounds that a refined
// result type brought in. post_refined tells the two kinds apart.
std::vector<int64_t> posts_of(const Checker& ck, DeclId fn) {
  std::vector<int64_t> out;
  const SyntaxTree& t = ck.tree();
  const ListId specs = FnDecl{t, fn}.specs();
  for (int64_t i = 0; i < syn::nlen(t, specs); i++)
    if (syn::kind(t, syn::node_at(t, specs, i)) == G_SP_ENSURES) out.push_back(syn::nat(t, specs, i));
  for (const ResultBound& b : ck.result_bounds)
    if (b.fn == fn) out.push_back(b.clause.raw());
  return out;
}

bool post_refined(const Checker& ck, NodeId clause) {
  for (const ResultBound& b : ck.result_bounds)
    if (b.clause == clause) return true;
  return false;
}

// None has two meanings here: the clause was never recorded, or it was recorded without a form.
NodeId spec_chk(const Checker& ck, NodeId clause) {
  for (const Checker::SpecRow& r : ck.spec_rows)
    if (r.clause == clause) return r.form;
  return NodeId::none();
}

NodeId fn_variant(const Checker& ck, DeclId fn) {
  const SyntaxTree& t = ck.tree();
  const ListId specs = FnDecl{t, fn}.specs();
  // The last #variant: the measure the verifier proves is the one checked.
  NodeId last;
  for (int64_t i = 0; i < syn::nlen(t, specs); i++)
    if (syn::kind(t, syn::node_at(t, specs, i)) == G_SP_VARIANT) last = syn::node_at(t, specs, i);
  return last;
}

void spec_fn_checks(Checker& ck, DeclId f) {
  const DeclId fn = f;
  const ListId specs = FnDecl{ck.tree(), fn}.specs();
  const std::vector<int64_t> posts = posts_of(ck, fn);
  // Clauses are taken in source order, so a #requires or #variant can name only the #lets above
  // it. Postconditions get nothing but their hint here; they are built after the loop and can name
  // every #let of the function.
  for (int64_t i = 0; i < syn::nlen(ck.tree(), specs); i++) {
    const NodeId c = syn::node_at(ck.tree(), specs, i);
    const int64_t k = syn::kind(ck.tree(), c);
    if (k == G_SP_LET) sc_ghost(ck, fn, c);
    if (k == G_SP_REQUIRES) sc_record(ck, c, sc_cond(ck, fn, SpecClause{ck.tree(), c}.cond(), false));
    if (k == G_SP_INVARIANT) err(ck, c, "E0801", "#invariant describes loops");
    if (k == G_SP_VARIANT) sc_measure(ck, fn, c, 1);
    if ((k == G_SP_REQUIRES || k == G_SP_ENSURES) && !nested_fn(ck, fn)) spec_hint(ck, fn, c);
  }
  if (posts.empty()) return;
  const NodeId rnode = FnDecl{ck.tree(), fn}.result_type();
  const TypeId rt = !rnode.is_none() ? resolve(ck, ty_of(ck, rnode)) : TY_VOID;
  // Added only after the other clauses are done. For other result types it is left out, and
  // sc_path reports a postcondition that names the result.
  if (rt != TY_VOID && result_bound(ck, rt)) add_local(ck, spec_result(ck), rt);
  for (int64_t c : posts)
    sc_record(ck, NodeId(c), sc_cond(ck, fn, SpecClause{ck.tree(), NodeId(c)}.cond(), true));
}

void spec_stmt_checks(Checker& ck, NodeId s) {
  const auto node = SpecsNode{ck.tree(), s};
  const ListId clauses = node.clauses();
  const NodeId next = node.next();
  // 0 stands for clauses with no statement after them, which makes the loop test below fail.
  const int64_t nk = !next.is_none() ? syn::kind(ck.tree(), next) : 0;
  const bool loop = nk == G_S_WHILE || nk == G_S_FOR;
  const DeclId fn(ck.body().cur_fn);
  for (int64_t i = 0; i < syn::nlen(ck.tree(), clauses); i++) {
    const NodeId c = syn::node_at(ck.tree(), clauses, i);
    const int64_t k = syn::kind(ck.tree(), c);
    if (k == G_SP_LET) sc_ghost(ck, fn, c);
    if (k == G_SP_REQUIRES) sc_record(ck, c, sc_cond(ck, fn, SpecClause{ck.tree(), c}.cond(), false));
    if (k == G_SP_ENSURES) err(ck, c, "E0801", "#ensures describes a function");
    if ((k == G_SP_INVARIANT || k == G_SP_VARIANT) && !loop)
      err(ck, c, "E0801", "#invariant and #variant must come right before a loop");
    // A misplaced #invariant is still built and checked after its error, so mistakes inside it
    // show up in the same run. A misplaced #variant is not.
    if (k == G_SP_INVARIANT) sc_record(ck, c, sc_cond(ck, fn, SpecClause{ck.tree(), c}.cond(), false));
    if (k == G_SP_VARIANT && nk == G_S_WHILE) sc_measure(ck, fn, c, 0);
    if (k == G_SP_VARIANT && nk == G_S_FOR) {
      // A for loop's measure is only noted here, under its loop statement; for_variant picks it up
      // and builds it.
      ck.for_variants.push_back(Checker::ForVariant{next, c});
    }
  }
}

void for_variant(Checker& ck, NodeId s) {
  NodeId clause;
  // Searches from the end and stops at the first match, so of several #variants on one loop the
  // last counts, as in fn_variant.
  for (size_t i = ck.for_variants.size(); clause.is_none() && i-- > 0;)
    if (ck.for_variants[i].stmt == s) clause = ck.for_variants[i].clause;
  if (clause.is_none()) return;
  const NodeId measure = SpecClause{ck.tree(), clause}.cond();
  const ListId names = ForNode{ck.tree(), s}.names();
  for (int64_t i = 0; i < syn::nlen(ck.tree(), names); i++) {
    const NameId x = syn::name_at(ck.tree(), names, i);
    if (names_name(ck.tree(), measure, x))
      err_name(ck, measure, "E0802",
               "a for loop's #variant is compared at the start and the end of each iteration, before the loop "
               "steps: its own names are the same at both, so it cannot name them (state it about what the body "
               "changes; a loop over a range or an array ends by itself):",
               x);
  }
  // The flag is 0, so unlike a function's #variant this measure may name a #let.
  sc_measure(ck, cur_fn(ck), clause, 0);
}

}  // namespace kvc
