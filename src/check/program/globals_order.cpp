// The globals of a program and the order they are initialised in: each
// global's initialiser is checked against its type (a global without one
// takes its type's zero value); then, from what the initialisers and the
// function bodies recorded, an initialiser that reads a global not yet
// initialised (itself or a later one), directly or through the functions it
// calls, is refused; and the default values written on struct fields must
// be constants of their field's type.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {


// Whether values of a type hold references (or, with rref, objects in a
// region), through optionals, arrays and the fields of structs.
bool type_holds(Checker& ck, TypeId ty, bool rref, std::vector<int64_t>& seen) {
  const TypeId r = resolve(ck, ty);
  const int64_t k = tk(ck.types, r);
  if (rref ? k == G_TK_RREF : (k == G_TK_REF || k == G_TK_VIEW || k == G_TK_RREF)) return true;
  if (k == G_TK_OPT || k == G_TK_ARRAY) return type_holds(ck, type_as<InnerTy>(ck.types, r).inner, rref, seen);
  if (k != G_TK_STRUCT) return false;
  for (int64_t s : seen)
    if (s == type_as<StructTy>(ck.types, r).decl.raw()) return false;
  seen.push_back(type_as<StructTy>(ck.types, r).decl.raw());
  const ListId fields = StructDecl{ck.tree(), type_as<StructTy>(ck.types, r).decl}.members();
  for (int64_t i = 0; i < syn::count_of(ck.tree(), fields); i++)
    if (type_holds(ck, field_ty(ck, r, i), rref, seen)) return true;
  return false;
}

bool holds(Checker& ck, TypeId ty, bool rref) {
  std::vector<int64_t> seen;
  return type_holds(ck, ty, rref, seen);
}

// A global holding references keeps only static ones: every loan of its
// initialiser's value must be on a let global or a value made static.
void static_init(Checker& ck, NodeId g) {
  const std::vector<LoanId> loans = ck.body().carried;
  if (static_loans(ck, loans) == 0)
    err(ck, g, "E0425", "a global cannot hold references, but static ones (of let globals, or std::to_static's)");
}

}  // namespace

void note_global_use(Checker& ck, NameId name) {
  ck.global_uses.push_back({ck.body().cur_fn != 0 ? ck.body().cur_fn : -ck.cur_global, name});
}

void note_init_call(Checker& ck, DeclId callee) {
  if (ck.body().cur_fn != 0 || ck.cur_global == 0) return;
  ck.init_calls.push_back({ck.cur_global, callee});
}

void check_globals(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const std::vector<int64_t> globals = ck.globals;
  for (size_t i = 0; i < globals.size(); i++) {
    const NodeId g(globals[i]);
    ck.body().cur_stmt = g.raw();
    ck.cur_global = static_cast<int64_t>(i) + 1;
    const auto global = VarDecl{t, g};
    const NodeId tnode = global.type(), init = global.init();
    if (tnode.is_none()) {
      // A global without a written type takes its initialiser's.
      const TypeId w = resolve(ck, check_expr_t(ck, init, TypeId::none()));
      if (tk(ck.types, w) == G_TK_NONE)
        err(ck, init, "E0302", "the type of none cannot be inferred: write it (let x: T? = none)");
      if (tk(ck.types, w) == G_TK_VOID) err(ck, init, "E0304", "a void value cannot be stored");
      set_decl_ty(ck, g, w);
      if (carries_ref(ck, w)) static_init(ck, g);
      release_temps(ck);
      continue;
    }
    const TypeId ty = ty_of(ck, tnode);
    no_region_value(ck, ty, g);
    const bool refs = carries_ref(ck, ty);
    if (refs && init.is_none() && global.is_let() == 1) err(ck, g, "E0425", "a global cannot hold references");
    // Through a Shared cell, an enum's payload or an interface's value too:
    // a function may store there a region object its caller gave it.
    if (holds(ck, ty, true) || may_hold_rref(ck, ty)) err(ck, g, "E0708", "a global cannot hold objects in a region");
    const TypeId r = resolve(ck, ty);
    if (!init.is_none()) {
      check_expr_t(ck, init, r);
      if (refs) static_init(ck, g);
    } else {
      check_default(ck, r, 0);
    }
    release_temps(ck);
  }
}

void init_order(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  if (ck.init_calls.empty() && ck.global_uses.empty()) return;
  // Positions of the globals by name id (the later of two wins); -1 for a
  // name that is not a global's.
  int64_t names = 0;
  for (int64_t g : ck.globals) names = max_i(names, VarDecl{t, NodeId(g)}.name().raw() + 1);
  for (const Checker::GlobalUse& u : ck.global_uses) names = max_i(names, u.name.raw() + 1);
  std::vector<int64_t> pos(static_cast<size_t>(names), -1);
  for (size_t q = 0; q < ck.globals.size(); q++)
    pos[static_cast<size_t>(VarDecl{t, NodeId(ck.globals[q])}.name().raw())] = static_cast<int64_t>(q);
  // The row of a node in the tables by node below.
  auto row = [&](int64_t node) { return syn::at(t, NodeId(node)); };
  auto position = [&](int64_t name) { return name >= 0 ? pos[static_cast<size_t>(name)] : int64_t{-1}; };
  // The call edges chained by caller: the head per caller node and the
  // link from each edge to the caller's previous one.
  const size_t n = static_cast<size_t>(syn::count(t));
  std::vector<int64_t> head(n, -1), next(ck.call_from.size(), -1), stamp(n, 0), origin(n, 0);
  for (size_t e = 0; e < ck.call_from.size(); e++) {
    const size_t c = row(ck.call_from[e]);
    next[e] = head[c];
    head[c] = static_cast<int64_t>(e);
  }
  std::vector<int64_t> work;
  for (size_t q = 0; q < ck.globals.size(); q++) {
    const int64_t u = static_cast<int64_t>(q) + 1;
    const NodeId g(ck.globals[q]);
    work.clear();
    for (const Checker::InitCall& ic : ck.init_calls) {
      if (ic.global != u) continue;
      const int64_t f = ic.callee.raw();
      if (stamp[row(f)] == u) continue;
      stamp[row(f)] = u;
      origin[row(f)] = f;
      work.push_back(f);
    }
    for (size_t w = 0; w < work.size(); w++) {
      const int64_t f = work[w];
      for (int64_t e = head[row(f)]; e >= 0; e = next[static_cast<size_t>(e)]) {
        const int64_t c = ck.call_to[static_cast<size_t>(e)];
        if (stamp[row(c)] == u) continue;
        stamp[row(c)] = u;
        origin[row(c)] = origin[row(f)];
        work.push_back(c);
      }
    }
    for (size_t i = 0; i < ck.global_uses.size(); i++) {
      const int64_t user = ck.global_uses[i].user;
      int64_t via = 0;
      if (user == -u)
        via = 0;
      else if (user > 0 && stamp[row(user)] == u)
        via = origin[row(user)];
      else
        continue;
      const int64_t used = ck.global_uses[i].name.raw();
      const int64_t p = position(used);
      if (p < 0 || p < static_cast<int64_t>(q)) continue;
      std::string msg = "the initialiser of " + shown_name(ck, VarDecl{t, g}.name()) + " reads " +
                        (p == static_cast<int64_t>(q) ? std::string("itself")
                                                      : shown_name(ck, NameId(used)) + ", initialised after it");
      if (via != 0) msg += " (through " + shown_name(ck, NamedDecl{t, DeclId(via)}.name()) + ")";
      err(ck, g, "E0232", msg + ": globals are initialised in order (move it before, or make it a function)");
    }
  }
}

bool const_default(Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, e);
  if (k == G_E_INT || k == G_E_STR || k == G_E_CHAR || k == G_E_BOOL || k == G_E_NONE || k == G_E_FLOAT ||
      k == G_E_DUR || k == G_E_PATH)
    return true;
  if (k == G_E_UNARY) return const_default(ck, UnaryNode{t, e}.operand());
  if (k == G_E_IDENT) {
    const NameId name = Ident{t, e}.name();
    return sym(ck, name) == G_SY_GLOBAL && VarDecl{t, sym_decl(ck, name)}.is_let() == 1;
  }
  if (k == G_E_ARRAY) {
    const ListId items = ArrayLit{t, e}.items();
    for (int64_t i = 0; i < syn::count_of(t, items); i++)
      if (!const_default(ck, syn::node_at(t, items, i))) return false;
    return true;
  }
  if (k == G_E_STRUCT) {
    const auto lit = StructLit{t, e};
    if (!lit.spread().is_none()) return false;
    const ListId vals = lit.values();
    for (int64_t i = 0; i < syn::count_of(t, vals); i++)
      if (!const_default(ck, syn::node_at(t, vals, i))) return false;
    return true;
  }
  return false;
}

void field_defaults(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const std::vector<int64_t> structs = ck.structs;
  for (int64_t s : structs) {
    const ListId fields = StructDecl{t, DeclId(s)}.members();
    for (int64_t i = 0; i < syn::count_of(t, fields); i++) {
      const NodeId f = syn::node_at(t, fields, i);
      if (syn::kind(t, f) == G_D_SPREAD) continue;
      const auto field = FieldDecl{t, f};
      const NodeId v = field.default_value();
      if (v.is_none()) continue;
      ck.body().cur_stmt = v.raw();
      if (!const_default(ck, v))
        err_name(ck, v, "E0394",
                 "a field's default is a constant (a literal, none, [], a struct or array of constants, a global "
                 "let): this field's is not:",
                 field.name());
      const TypeId ty = ty_of(ck, field.type());
      if (has_tparam(ck, ty) != 0) {
        if (default_is_zero(ck, v) == 0)
          err_name(ck, v, "E0394",
                   "a field whose type has a type parameter takes a zero as its default ([], 0, false, \"\", none):",
                   field.name());
        continue;
      }
      check_expr_t(ck, v, resolve(ck, ty));
      release_temps(ck);
    }
  }
}

}  // namespace kvc
