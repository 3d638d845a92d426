// Generics: the binding of the names of type and value parameters inside
// declarations, terms, generic instances, substitution of a binding, the
// active substitution, and the fields of an instance.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {


// Ties names used in a generic declaration to the parameters they stand for, then builds and
// rewrites the types that depend on them. bind_value_params walks struct fields and functions and
// leaves its results in the NC_PARAM_BINDING column. struct_instance turns a named type with
// arguments into a type table entry whose term word refers to an argument list. subst and concrete
// rebuild such types, the first under a binding passed in, the second under the one held in the
// Checker. Argument lists mix type ids with term words, so type_pos must decide how a word is
// read.
ListId params_of(const SyntaxTree& t, NodeId decl) {
  const int64_t k = syn::kind(t, decl);
  if (k == G_D_ENUM) return EnumDecl{t, decl}.params();
  return k == G_D_IFACE ? IfaceDecl{t, decl}.params() : StructDecl{t, decl}.params();
}

// The declaration kind must match as well as the name, so a caller can try one name as a value and
// then as a type. The loop does not stop at a match: with duplicate names the last one wins.
void bind_to(Checker& ck, NodeId n, NameId name, ListId list, int64_t kind) {
  const SyntaxTree& t = ck.tree();
  for (int64_t i = 0; i < syn::count_of(t, list); i++) {
    const NodeId p = syn::node_at(t, list, i);
    if (syn::kind(t, p) == kind && NamedDecl{t, p}.name() == name) {
      ck.node[NC_PARAM_BINDING][syn::at(t, n)] = static_cast<int32_t>(p.raw());
      // A new binding can change what a name means, so remembered results are dropped along with
      // it.
      ck.named_memo.clear();
    }
  }
}

// The wrapper kinds whose payload is field a.
bool wrapper(int64_t k) {
  return k == G_TK_REF || k == G_TK_OPT || k == G_TK_RREF || k == G_TK_ATOMIC || k == G_TK_PTR ||
         k == G_TK_VIEW || k == G_TK_SHARED || k == G_TK_WEAK || k == G_TK_SEALED;
}

// For these kinds the term word of the type entry refers to an argument list, or is none when the
// type is not generic.
bool instance_kind(int64_t k) { return k == G_TK_STRUCT || k == G_TK_IFACE || k == G_TK_UNION; }

}  // namespace

// ---- value parameters -------------------------------------------------------------

void vp_name(Checker& ck, NodeId n, ListId list) {
  if (n.is_none()) return;
  const SyntaxTree& t = ck.tree();
  int64_t k = syn::kind(t, n);
  // A bare name in an argument may have been parsed as an expression or as a type, so both forms
  // are accepted. A name with arguments of its own cannot be a value parameter.
  if (k == G_E_IDENT || (k == G_T_NAMED && NamedType{t, n}.args().is_none()))
    bind_to(ck, n, k == G_E_IDENT ? Ident{t, n}.name() : NamedType{t, n}.name(), list, G_D_PARAM);
}

void vp_fails(Checker& ck, ListId fails, ListId list) {
  if (ListId(fails).is_none()) return;
  const SyntaxTree& t = ck.tree();
  for (int64_t i = 0; i < syn::nlen(t, fails); i++) {
    const FailItem e = FailItem::from_word(syn::nat(t, fails, i));
    if (e.is_type()) vp_type(ck, e.type_node(), list);
  }
}

// Walks a written type down to its names. For an array of T with length N, the size N is matched
// against value parameters and the element T against type parameters. A missing type or size ends
// the walk quietly.
void vp_type(Checker& ck, NodeId n, ListId list) {
  if (n.is_none()) return;
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, n);
  if (k == G_T_ARRAY) {
    vp_name(ck, ArrayType{t, n}.size(), list);
    vp_type(ck, ArrayType{t, n}.elem(), list);
  } else if (k == G_T_REF || k == G_T_OPT || k == G_T_RESULT) {
    vp_type(ck, InnerType{t, n}.inner(), list);
    if (k == G_T_RESULT) vp_fails(ck, ResultType{t, n}.fails(), list);
  } else if (k == G_T_FN) {
    const auto fn = FnType{t, n};
    const ListId ps = fn.params();
    for (int64_t i = 0; i < syn::count_of(t, ps); i++) vp_type(ck, syn::node_at(t, ps, i), list);
    vp_type(ck, fn.result(), list);
    vp_fails(ck, fn.fails(), list);
  } else if (k == G_T_NAMED) {
    const ListId args = NamedType{t, n}.args();
    // Only a name without arguments can be a type parameter. With arguments, the name itself is
    // left unbound and the walk goes on into the arguments.
    if (args.is_none()) {
      bind_to(ck, n, NamedType{t, n}.name(), list, G_D_TPARAM);
      return;
    }
    for (int64_t i = 0; i < syn::nlen(t, args); i++) {
      const NodeId a = syn::node_at(t, args, i);
      // The tree does not say whether a bare name is a value or a type, so it is tried as a value
      // parameter here and as a type parameter below. The kind test in bind_to keeps the two
      // apart.
      vp_name(ck, a, list);
      int64_t ak = !a.is_none() ? syn::kind(t, a) : 0;
      // An identifier expression or an integer holds no type to descend into.
      if (ak != G_E_IDENT && ak != G_E_INT) vp_type(ck, a, list);
    }
  }
}

// Finds the types written in a body by recursing through its nested statements. Absent parts, such
// as a missing else, arrive as none and return at once, so callers need no test.
void vp_stmt(Checker& ck, NodeId s, ListId list) {
  if (s.is_none()) return;
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, s);
  if (k == G_S_BLOCK) {
    const ListId items = BlockNode{t, s}.stmts();
    for (int64_t i = 0; i < syn::count_of(t, items); i++) vp_stmt(ck, syn::node_at(t, items, i), list);
  } else if (k == G_S_VAR) {
    vp_type(ck, VarDecl{t, s}.type(), list);
  } else if (k == G_S_IF) {
    vp_stmt(ck, IfNode{t, s}.then_stmt(), list);
    vp_stmt(ck, IfNode{t, s}.else_stmt(), list);
  } else if (k == G_S_WHILE) {
    vp_stmt(ck, WhileNode{t, s}.body(), list);
  } else if (k == G_S_IFLET) {
    vp_stmt(ck, IfLetNode{t, s}.then_stmt(), list);
    vp_stmt(ck, IfLetNode{t, s}.else_stmt(), list);
  } else if (k == G_S_RESERVE) {
    vp_stmt(ck, ReserveNode{t, s}.body(), list);
    vp_stmt(ck, ReserveNode{t, s}.else_block(), list);
  } else if (k == G_S_FOR) {
    const ListId types = ForNode{t, s}.types();
    for (int64_t i = 0; i < syn::count_of(t, types); i++) vp_type(ck, syn::node_at(t, types, i), list);
    vp_stmt(ck, ForNode{t, s}.body(), list);
  } else if (k == G_S_FOROF) {
    vp_type(ck, ForOfNode{t, s}.walked_type(), list);
    vp_stmt(ck, ForOfNode{t, s}.body(), list);
  } else if (k == G_S_SPECS) {
    vp_stmt(ck, SpecsNode{t, s}.next(), list);
  } else if (k == G_S_TASK) {
    vp_stmt(ck, TaskNode{t, s}.body(), list);
  } else if (k == G_S_SPAWN) {
    vp_stmt(ck, SpawnNode{t, s}.body(), list);
  } else if (k == G_S_FAIL) {
    const NodeId v = ExprStmt{t, s}.expr();
    // A failure value may name its type in the literal itself, a type that no declaration in the
    // statement carries.
    if (!v.is_none() && syn::kind(t, v) == G_E_STRUCT && !StructLit{t, v}.fail_type().is_none())
      vp_type(ck, StructLit{t, v}.fail_type(), list);
  } else if (k == G_S_MATCH) {
    const ListId arms = MatchNode{t, s}.arms();
    for (int64_t i = 0; i < syn::count_of(t, arms); i++) {
      const auto arm = MatchArm{t, syn::node_at(t, arms, i)};
      const ListId pats = arm.patterns();
      for (int64_t j = 0; j < syn::count_of(t, pats); j++) {
        const NodeId p = syn::node_at(t, pats, j);
        // Other pattern kinds are passed over; here a type is looked for only in a failure
        // pattern.
        if (syn::kind(t, p) != G_P_FAIL) continue;
        const FailItem f = FailItem::from_word(FailPat{t, p}.failure());
        if (f.is_type()) vp_type(ck, f.type_node(), list);
      }
      vp_stmt(ck, arm.body(), list);
    }
  } else if (k == G_S_SELECT) {
    const ListId arms = SelectNode{t, s}.arms();
    for (int64_t i = 0; i < syn::count_of(t, arms); i++)
      vp_stmt(ck, SelectArm{t, syn::node_at(t, arms, i)}.body(), list);
  }
}

// Gives each generic struct's fields, and each generic function's signature and body, the
// parameter list their names are matched against. Type parameters go through tparam_type before
// any of these walks.
void bind_value_params(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  const int64_t n = syn::count(t);
  syn::each_of_kind(t, G_D_TPARAM, 0, n, [&](NodeId p) { tparam_type(ck, p); });
  // The outermost function each nested function stands in.
  const auto& nested = ck.ps.nested_fns;
  const auto& parents = ck.ps.nested_parents;
  // nested and parents run in parallel: parents[j] is the function around nested[j]. With h inside
  // g inside f, the climb goes from h to g to f and stops there, as f is not in nested. The step
  // limit guarantees an end after 64 levels.
  auto outermost = [&](int64_t f) {
    for (int step = 0; step < 64; step++) {
      bool found = false;
      for (size_t j = 0; j < nested.size(); j++)
        if (nested[j] == f) {
          f = parents[j];
          found = true;
          break;
        }
      if (!found) break;
    }
    return f;
  };
  syn::each_of_kinds(t, {G_D_STRUCT, G_D_FN}, 0, n, [&](NodeId d) {
    const int64_t i = d.raw();
    const int64_t k = syn::kind(t, d);
    if (k == G_D_STRUCT && !StructDecl{t, d}.params().is_none()) {
      const ListId members = StructDecl{t, d}.members();
      for (int64_t j = 0; j < syn::count_of(t, members); j++)
        vp_type(ck, FieldDecl{t, syn::node_at(t, members, j)}.type(), StructDecl{t, d}.params());
    } else if (k == G_D_FN) {
      // A function mixes ordinary and compile-time parameters, so the latter are gathered into a
      // list of their own. A struct's list is passed whole.
      std::vector<int64_t> ct;
      const ListId params = FnDecl{t, d}.params();
      for (int64_t j = 0; j < syn::count_of(t, params); j++) {
        const NodeId p = syn::node_at(t, params, j);
        const bool tparam = syn::kind(t, p) == G_D_TPARAM;
        // The two kinds of parameter node keep the compile-time flag in different views, so the
        // kind must be tested before the flag is read.
        if ((tparam ? TypeParamDecl{t, p}.compile_time() : ParamDecl{t, p}.compile_time()) == 1) ct.push_back(p.raw());
      }
      // Leaves the callback for this function alone; the iteration goes on with the next
      // declaration.
      if (ct.empty()) return;
      const ListId list = node_list(ck, ct);
      auto walk = [&](NodeId f) {
        const auto fn = FnDecl{t, f};
        const ListId ps = fn.params();
        for (int64_t j = 0; j < syn::count_of(t, ps); j++) {
          // A parameter's type, or the interface a type parameter names.
          const NodeId p = syn::node_at(t, ps, j);
          vp_type(ck, syn::kind(t, p) == G_D_TPARAM ? TypeParamDecl{t, p}.constraint() : ParamDecl{t, p}.type(), list);
        }
        vp_type(ck, fn.result_type(), list);
        vp_fails(ck, fn.fails(), list);
        vp_stmt(ck, fn.body(), list);
      };
      walk(d);
      // Nested functions may use the compile-time parameters of the outermost one, so they are
      // walked with the same list. Since outermost skips the levels between, deeply nested
      // functions are reached without recursion.
      for (int64_t f : nested)
        if (f != i && outermost(f) == i) walk(NodeId(f));
    }
  });
}

// Gives the text used in messages: a literal 4 becomes "4", a parameter becomes its name, and no
// term becomes an empty string.
std::string term_word(const Checker& ck, Term term) {
  if (term.is_literal()) return std::to_string(term.value());
  if (term.is_none()) return "";
  return nm(ck, NamedDecl{ck.tree(), term.param_decl()}.name());
}

// ---- instances and substitution ----------------------------------------------------

int64_t type_pos(const Checker& ck, NodeId decl, int64_t i) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, decl) == G_D_ENUM) return 1;
  const ListId params = params_of(t, decl);
  if (i < 0 || i >= syn::count_of(t, params)) return 0;
  return syn::kind(t, syn::node_at(t, params, i)) == G_D_TPARAM ? 1 : 0;
}

TypeId struct_instance(Checker& ck, NodeId node, NodeId decl) {
  const SyntaxTree& t = ck.tree();
  // The cache holds the type id plus one, so that 0 can mean not built yet: a stored 8 stands for
  // type 7. A repeated call for the same node therefore also repeats no error.
  const int64_t cache = ck.node[NC_INSTANCE].get(syn::at(t, node));
  if (cache != 0) return TypeId(cache - 1);
  const ListId args = NamedType{t, node}.args();
  const ListId params = params_of(t, decl);
  const int64_t na = syn::count_of(t, args), np = syn::count_of(t, params);
  const bool is_enum = syn::kind(t, decl) == G_D_ENUM;
  if (na != np)
    err_name(ck, node, "E0337",
             is_enum ? "wrong number of type arguments for" : "wrong number of value parameters for",
             NamedDecl{t, decl}.name());
  // After a softened count error, an argument past the declared parameters
  // is paired with nothing: only the declared positions are filled, and a
  // missing argument is void (or no term). The list holds a type for a
  // type parameter, a term for a value parameter.
  std::vector<int64_t> list;
  // Runs over the declared parameters, so the list has exactly np entries. With two type
  // parameters and one argument it becomes that argument and void; a third argument would be
  // ignored.
  for (int64_t i = 0; i < np; i++) {
    const NodeId p = syn::node_at(t, params, i);
    bool tparam = is_enum || syn::kind(t, p) == G_D_TPARAM;
    if (i >= na) {
      list.push_back(tparam ? G_TY_VOID : 0);
      continue;
    }
    const NodeId a = syn::node_at(t, args, i);
    if (tparam) {
      int64_t ak = !a.is_none() ? syn::kind(t, a) : 0;
      if (ak == G_E_INT || ak == G_E_IDENT) {
        err_name(ck, a, "E0338", "a type parameter needs a type:", NamedDecl{t, p}.name());
        list.push_back(G_TY_VOID);  // a value is no type
        continue;
      }
      list.push_back(ty_of(ck, a).raw());
    } else {
      const Term m = term_of(ck, a);
      // The error does not end the loop: the empty term is still stored, which keeps later entries
      // at their own positions.
      if (m.is_none()) err(ck, a, "E0339", "a value parameter is a constant or a compile-time parameter");
      list.push_back(m.word());
    }
  }
  const int64_t k = syn::kind(t, decl);
  const int64_t kind = k == G_D_IFACE ? G_TK_IFACE : k == G_D_ENUM ? G_TK_UNION : G_TK_STRUCT;
  const TypeId id = types_add(ck.types, kind, decl.raw(), 0);
  // The list is attached after the entry is created, because types_add takes no term; without this
  // step the type would lose its arguments.
  ck.types.term[static_cast<size_t>(id.raw())] = tl_new(ck.types, list).raw();
  ck.node[NC_INSTANCE][syn::at(ck.tree(), node)] = static_cast<int32_t>(id.raw() + 1);
  return id;
}

// params and args are parallel lists. With parameters T and N bound to i64 and 4, the term N
// becomes the literal 4. Literals, and parameters not in the list, come back unchanged.
Term subst_term(const Checker& ck, Term m, ListId params, TypeListId args) {
  if (!m.is_param()) return m;
  const SyntaxTree& t = ck.tree();
  const NodeId p = m.param_decl();
  for (int64_t i = 0; i < syn::count_of(t, params); i++)
    if (syn::node_at(t, params, i) == p) return Term::from_word(tl_at(ck.types, args, i));
  return m;
}

// Replaces the listed parameters throughout a type. A part that does not change keeps its id, so
// an unaffected type adds no entry to the table.
TypeId subst(Checker& ck, TypeId ty, ListId params, TypeListId args) {
  const SyntaxTree& t = ck.tree();
  const TypeId r = resolve(ck, ty);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_TPARAM) {
    const NodeId d = type_as<DeclTy>(ck.types, r).decl;
    // The argument found is resolved but not substituted again, so binding T to a type that itself
    // mentions T still ends. A parameter outside the list, such as one of another function, stays
    // as it is.
    for (int64_t i = 0; i < syn::count_of(t, params); i++)
      if (syn::node_at(t, params, i) == d) return resolve(ck, type_at(ck.types, args, i));
    return r;
  }
  if (k == G_TK_ARRAY) {
    const TypeId e = subst(ck, type_as<InnerTy>(ck.types, r).inner, params, args);
    const Term stored = len_term(ck.types, r);
    const Term m = subst_term(ck, stored, params, args);
    // subst returns resolved ids, so the old element is resolved before the comparison; otherwise
    // an alias would look like a change. A new length alone is enough to need a new array type.
    if (e == resolve(ck, type_as<InnerTy>(ck.types, r).inner) && m == stored) return r;
    const TypeId id = types_add(ck.types, G_TK_ARRAY, e.raw(), type_as<ArrayTy>(ck.types, r).len_node.raw());
    ck.types.term[static_cast<size_t>(id.raw())] = m.word();
    return id;
  }
  if (wrapper(k)) {
    const TypeId p = subst(ck, type_as<InnerTy>(ck.types, r).inner, params, args);
    if (p == resolve(ck, type_as<InnerTy>(ck.types, r).inner)) return r;
    // An optional that was fine around a type parameter may be refused around the type now bound
    // to it, so the test is made again. The error is placed at the current statement, since a type
    // has no node here.
    if (k == G_TK_OPT) {
      std::string why = no_optional(ck, p);
      if (!why.empty()) err(ck, cur_stmt(ck), "E0316", why + " (here through a type parameter)");
    }
    // The second word of the entry is carried over, so whatever the wrapper stores beside its
    // payload is kept.
    return types_add(ck.types, k, p.raw(), type_as<TypeWords>(ck.types, r).b);
  }
  if (instance_kind(k)) {
    const TypeListId list = term_list(ck.types, r);
    if (list.is_none()) return r;
    const NodeId decl = type_as<DeclTy>(ck.types, r).decl;
    std::vector<int64_t> out;
    bool changed = false;
    for (int64_t i = 0; i < tl_len(ck.types, list); i++) {
      int64_t e = tl_at(ck.types, list, i);
      // Types and terms are rewritten by different functions, yet both give back a raw word, so
      // one comparison detects a change in either.
      int64_t n = type_pos(ck, decl, i) ? subst(ck, TypeId(e), params, args).raw()
                                        : subst_term(ck, Term::from_word(e), params, args).word();
      changed = changed || n != e;
      out.push_back(n);
    }
    if (!changed) return r;
    const TypeId id = types_add(ck.types, k, decl.raw(), 0);
    ck.types.term[static_cast<size_t>(id.raw())] = tl_new(ck.types, out).raw();
    return id;
  }
  if (k == G_TK_FN) {
    if (!has_tparam(ck, r)) return r;
    // With no binding yet, the function type is still expressed in the signature's own parameters,
    // and the given binding can be attached directly.
    if (type_as<FnTy>(ck.types, r).bound.is_none()) return fn_with(ck, type_as<FnTy>(ck.types, r).sig, params, args);
    // An already bound function type keeps its parameter list, and the substitution is applied to
    // the arguments. If T is bound to U and U now becomes i64, the result has T bound to i64.
    const TypeListId own = term_list(ck.types, r);
    std::vector<int64_t> out;
    for (int64_t i = 0; i < tl_len(ck.types, own); i++)
      out.push_back(subst(ck, type_at(ck.types, own, i), params, args).raw());
    return fn_with(ck, type_as<FnTy>(ck.types, r).sig, type_as<FnTy>(ck.types, r).bound, tl_new(ck.types, out));
  }
  return r;
}

// Answers for type parameters at any depth. Value parameters do not count: an array of i64 with
// length N gives 0, an array of T gives 1.
int64_t has_tparam(Checker& ck, TypeId ty) {
  const TypeId r = resolve(ck, ty);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_TPARAM) return 1;
  if (k == G_TK_ARRAY || wrapper(k)) return has_tparam(ck, type_as<InnerTy>(ck.types, r).inner);
  if (instance_kind(k)) {
    const TypeListId list = term_list(ck.types, r);
    if (list.is_none()) return 0;
    // Term words are skipped through type_pos, as has_tparam would read them as type ids.
    for (int64_t i = 0; i < tl_len(ck.types, list); i++)
      if (type_pos(ck, type_as<DeclTy>(ck.types, r).decl, i) && has_tparam(ck, type_at(ck.types, list, i))) return 1;
    return 0;
  }
  if (k == G_TK_FN) {
    for (int64_t i = 0; i < fn_np(ck, r); i++)
      if (has_tparam(ck, fn_pty(ck, r, i))) return 1;
    return has_tparam(ck, fn_rty(ck, r));
  }
  return 0;
}

// Applies the substitution held in the Checker and returns the resolved type untouched when none
// is active. Unlike subst it does not look for unchanged parts: arrays, wrappers and instances
// with arguments get a new entry here.
TypeId concrete(Checker& ck, TypeId ty) {
  const TypeId r = resolve(ck, ty);
  if (ck.subst_params == 0) return r;
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_ARRAY) {
    const TypeId e = concrete(ck, type_as<InnerTy>(ck.types, r).inner);
    Term m = len_term(ck.types, r);
    if (m.is_param()) {
      const Term s = subst_term(ck, m, ListId(ck.subst_params), ck.subst_args);
      // The length is replaced only when the binding gives a number: N bound to 4 becomes 4, while
      // N bound to another parameter M stays N.
      if (s.is_literal()) m = s;
    }
    const TypeId id = types_add(ck.types, G_TK_ARRAY, e.raw(), type_as<ArrayTy>(ck.types, r).len_node.raw());
    ck.types.term[static_cast<size_t>(id.raw())] = m.word();
    return id;
  }
  if (wrapper(k)) return types_add(ck.types, k, concrete(ck, type_as<InnerTy>(ck.types, r).inner).raw(), type_as<TypeWords>(ck.types, r).b);
  if (instance_kind(k)) {
    const TypeListId list = term_list(ck.types, r);
    if (list.is_none()) return r;
    std::vector<int64_t> out;
    for (int64_t i = 0; i < tl_len(ck.types, list); i++) {
      int64_t e = tl_at(ck.types, list, i);
      out.push_back(type_pos(ck, type_as<DeclTy>(ck.types, r).decl, i) ? concrete(ck, TypeId(e)).raw() : e);
    }
    const TypeId id = types_add(ck.types, k, type_as<DeclTy>(ck.types, r).decl.raw(), 0);
    ck.types.term[static_cast<size_t>(id.raw())] = tl_new(ck.types, out).raw();
    return id;
  }
  if (k == G_TK_FN) {
    // As in subst, an unbound signature takes the active binding directly, while a bound one has
    // its own arguments made concrete below.
    if (type_as<FnTy>(ck.types, r).bound.is_none()) return fn_with(ck, type_as<FnTy>(ck.types, r).sig, ListId(ck.subst_params), ck.subst_args);
    const TypeListId own = term_list(ck.types, r);
    std::vector<int64_t> out;
    for (int64_t i = 0; i < tl_len(ck.types, own); i++)
      out.push_back(concrete(ck, type_at(ck.types, own, i)).raw());
    return fn_with(ck, type_as<FnTy>(ck.types, r).sig, type_as<FnTy>(ck.types, r).bound, tl_new(ck.types, out));
  }
  return r;
}

// Takes the field's declared type and replaces the struct's parameters with the instance's
// arguments: a field declared as an optional T, in an instance with i64, is an optional i64. ty
// must already be a resolved struct type, since its declaration is read directly, and i must be a
// valid member index.
TypeId field_ty(Checker& ck, TypeId ty, int64_t i) {
  const SyntaxTree& t = ck.tree();
  const auto decl = StructDecl{t, type_as<DeclTy>(ck.types, ty).decl};
  const NodeId field = syn::node_at(t, decl.members(), i);
  const TypeId ft = ty_of(ck, FieldDecl{t, field}.type());
  const TypeListId list = term_list(ck.types, ty);
  // Both lists are needed for a substitution; a struct without parameters, or one carrying no
  // arguments, gives the declared type.
  if (!list.is_none() && !decl.params().is_none()) return subst(ck, ft, decl.params(), list);
  return resolve(ck, ft);
}

}  // namespace kvc
