// Type-argument inference: the compile-time parameters of a generic callee
// are bound by unifying each parameter's declared type with its
// argument's type, then from the type expected of the call; the lengths
// and value arguments that plain type equality ignores are compared once
// everything is bound. Then the constraints of the bound type parameters,
// the generic-call records, and the program pass that requires a zero
// value of every type bound to a type parameter whose zero value generic
// code uses.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {


int64_t term_of_type(const Checker& ck, TypeId r) { return ck.types.term[static_cast<size_t>(r.raw())]; }

int64_t position(const BindingStore& b, NodeId decl) {
  for (size_t i = 0; i < b.params.size(); i++)
    if (b.params[i] == decl) return static_cast<int64_t>(i);
  return -1;
}

std::string param_text(Checker& ck, NodeId p) { return nm(ck, NamedDecl{ck.tree(), p}.name()); }

void tparam_mismatch(Checker& ck, NodeId node, TypeId e, TypeId f) {
  err(ck, node, "E0301",
      "expected " + type_name(ck, e) + ", found " + type_name(ck, f) + ": a type parameter takes only a value of type " +
          type_name(ck, e) + " (a parameter, or what a call gives), not a literal or a value of another type");
}

// The compile-time parameters of a callee in the order of its list.
std::vector<NodeId> ct_of(const Checker& ck, DeclId callee) {
  const SyntaxTree& t = ck.tree();
  std::vector<NodeId> out;
  const ListId params = FnDecl{t, callee}.params();
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) == G_D_TPARAM || ParamDecl{t, p}.compile_time() == 1) out.push_back(p);
  }
  return out;
}

// The raw words of a node list's items, as node_list takes them.
std::vector<int64_t> raw_nodes(const std::vector<NodeId>& nodes) {
  std::vector<int64_t> out;
  out.reserve(nodes.size());
  for (const NodeId n : nodes) out.push_back(n.raw());
  return out;
}

bool own_param(const Checker& ck, NodeId n) {
  if (has_id(ck.type_arms, n)) return true;
  // Nested functions and function expressions take the parameters of the
  // function around them.
  const DeclId fn = outer_fn(ck);
  if (fn.is_none()) return false;
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, fn}.params();
  for (int64_t i = 0; i < syn::count_of(t, params); i++)
    if (syn::node_at(t, params, i) == n) return true;
  return false;
}

// An empty array literal given as an argument (itself, or borrowed as a
// temporary): it has no element to give its element type, so like none it
// binds nothing, and it takes the array type the call's bindings give.
NodeId open_literal(const Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  if (!node.is_none() && syn::kind(t, node) == G_E_TMPREF) node = TmpRef{t, node}.value();
  if (node.is_none() || syn::kind(t, node) != G_E_ARRAY) return NodeId::none();
  return syn::count_of(t, ArrayLit{t, node}.items()) == 0 ? node : NodeId::none();
}

// The array type an empty literal takes: its parameter's type with the
// call's bindings, seen through a borrow of the temporary.
void type_open_literal(Checker& ck, NodeId arg, TypeId pt) {
  const NodeId lit = open_literal(ck, arg);
  if (lit.is_none()) return;
  TypeId r = resolve(ck, pt);
  if (tk(ck.types, r) == G_TK_REF && lit != arg) r = resolve(ck, type_as<RefTy>(ck.types, r).target);
  if (tk(ck.types, r) == G_TK_ARRAY && term_of_type(ck, r) == 0 && !foreign_ty(ck, r))
    set_expr_ty(ck, lit, r);
}

}  // namespace

// ---- unification ------------------------------------------------------------------------------

void unify(Checker& ck, NodeId node_arg, TypeId p_arg, TypeId a_arg, BindingStore& b) {
  const NodeId node = node_arg;
  TypeId p = p_arg, a = a_arg;
  const SyntaxTree& t = ck.tree();
  if (!node.is_none() && syn::kind(t, node) == G_E_NONE) return;
  if (p.is_none() || a.is_none()) return;
  p = resolve(ck, p);
  a = resolve(ck, a);
  TypeTable& ty = ck.types;
  const int64_t k = tk(ty, p), ka = tk(ty, a);
  if (k == G_TK_TPARAM) {
    const int64_t i = position(b, type_as<DeclTy>(ty, p).decl);
    if (i < 0) return;
    const size_t u = static_cast<size_t>(i);
    const NameId pn = NamedDecl{t, b.params[u]}.name();
    if (ka == G_TK_VOID || ka == G_TK_NONE) return;
    if (holds_rref(ck, a))
      err_name(ck, node, "E0340", "a type parameter cannot stand for objects in a region (not supported yet):", pn);
    if (ka == G_TK_ATOMIC) err_name(ck, node, "E0340", "a type parameter cannot stand for an Atomic (pass &Atomic(T)):", pn);
    if (b.binds[u] != 0 && !ty_same(ck, TypeId(b.binds[u]), a)) {
      const TypeId bb = resolve(ck, TypeId(b.binds[u]));
      if (tk(ty, bb) == G_TK_IFACE && ka == G_TK_STRUCT && conform_tag(ck, type_as<StructTy>(ty, a).decl, type_as<IfaceTy>(ty, bb).decl) > 0) {
        ck.node[NC_UNIFY][syn::at(t, node)] = static_cast<int32_t>(~bb.raw());
        return;
      }
      NodeId l = node;
      if (!l.is_none() && syn::kind(t, l) == G_E_TMPREF) l = TmpRef{t, l}.value();
      if (!l.is_none() && syn::kind(t, l) == G_E_INT && IntLit{t, l}.suffix() == 0 && ka == G_TK_INT &&
          tk(ty, bb) == G_TK_INT) {
        lit_fits(ck, l, bb);
        set_expr_ty(ck, l, bb);
        return;
      }
      if (tk(ty, bb) == G_TK_TPARAM && !foreign_ty(ck, bb)) {
        tparam_mismatch(ck, node, bb, a);
        return;
      }
      err(ck, node, "E0342",
          param_text(ck, b.params[u]) + " would be both " + type_name(ck, TypeId(b.binds[u])) + " and " +
              type_name(ck, a));
      return;
    }
    if (b.binds[u] == 0) b.binds[u] = a.raw();
    return;
  }
  if (k == G_TK_OPT && ka != G_TK_OPT && ka != G_TK_NONE) {
    unify(ck, node, type_as<InnerTy>(ty, p).inner, a, b);
    return;
  }
  if (k == G_TK_IFACE && ka == G_TK_STRUCT && term_of_type(ck, p) != 0 && term_of_type(ck, a) != 0 &&
      conform_tag(ck, type_as<StructTy>(ty, a).decl, type_as<IfaceTy>(ty, p).decl) > 0) {
    const TypeListId pl(term_of_type(ck, p)), al(term_of_type(ck, a));
    for (int64_t i = 0; i < tl_len(ty, pl) && i < tl_len(ty, al); i++)
      unify(ck, node, type_at(ty, pl, i), type_at(ty, al, i), b);
    return;
  }
  if (ka == G_TK_VIEW && (k == G_TK_REF || k == G_TK_ARRAY)) {
    TypeId q = p;
    if (k == G_TK_REF) q = resolve(ck, type_as<InnerTy>(ty, p).inner);
    if (tk(ty, q) == G_TK_ARRAY) unify(ck, node, type_as<ArrayTy>(ty, q).elem, type_as<InnerTy>(ty, a).inner, b);
    return;
  }
  if (k == G_TK_REF && ka == G_TK_SHARED) {
    unify(ck, node, type_as<InnerTy>(ty, p).inner, type_as<InnerTy>(ty, a).inner, b);
    return;
  }
  if (k == G_TK_REF && ka == G_TK_SEALED && kind_of(ck, type_as<InnerTy>(ty, p).inner) != G_TK_SEALED) {
    unify(ck, node, type_as<InnerTy>(ty, p).inner, type_as<InnerTy>(ty, a).inner, b);
    return;
  }
  if (ka != k) return;
  switch (k) {
    case G_TK_ARRAY:
      unify_term(ck, node, len_term(ty, p), len_term(ty, a), b);
      unify(ck, node, type_as<InnerTy>(ty, p).inner, type_as<InnerTy>(ty, a).inner, b);
      return;
    case G_TK_STRUCT:
    case G_TK_IFACE:
    case G_TK_UNION: {
      const TypeListId pl(term_of_type(ck, p)), al(term_of_type(ck, a));
      if (type_as<DeclTy>(ty, p).decl != type_as<DeclTy>(ty, a).decl || pl.is_none() || al.is_none()) return;
      for (int64_t i = 0; i < tl_len(ty, pl); i++) {
        if (type_pos(ck, type_as<DeclTy>(ty, p).decl, i) != 0)
          unify(ck, node, type_at(ty, pl, i), type_at(ty, al, i), b);
        else
          unify_term(ck, node, Term::from_word(tl_at(ty, pl, i)), Term::from_word(tl_at(ty, al, i)), b);
      }
      return;
    }
    case G_TK_REF:
    case G_TK_OPT:
    case G_TK_RREF:
    case G_TK_ATOMIC:
      unify(ck, node, type_as<InnerTy>(ty, p).inner, type_as<InnerTy>(ty, a).inner, b);
      return;
    case G_TK_FN:
      if (fn_np(ck, p) != fn_np(ck, a)) return;
      for (int64_t i = 0; i < fn_np(ck, p); i++) unify(ck, node, fn_pty(ck, p, i), fn_pty(ck, a, i), b);
      unify(ck, node, fn_rty(ck, p), fn_rty(ck, a), b);
      return;
    default:
      return;
  }
}

void unify_term(Checker& ck, NodeId node, Term tm, Term u, BindingStore& b) {
  if (!tm.is_param()) return;
  const int64_t i = position(b, tm.param_decl());
  if (i < 0) return;
  const size_t k = static_cast<size_t>(i);
  const std::string name = param_text(ck, b.params[k]);
  if (u.is_none()) err(ck, node, "E0343", "a fixed length is expected here (" + name + "), not a growable array");
  const Term bound = Term::from_word(b.binds[k]);
  if (!bound.is_none() && bound != u)
    err(ck, node, "E0342", name + " would be both " + term_word(ck, bound) + " and " + term_word(ck, u));
  b.binds[k] = u.word();
}

namespace {

// Binds the type parameters that one argument determines and that are
// still unbound, leaving every binding made before as it is.
void bind_unset(Checker& ck, NodeId node, TypeId p, TypeId a, BindingStore& b) {
  if (a.raw() < 1) return;
  BindingStore scratch{b.params, std::vector<int64_t>(b.params.size(), 0)};
  unify(ck, node, p, a, scratch);
  for (size_t i = 0; i < b.params.size(); i++)
    if (syn::kind(ck.tree(), b.params[i]) == G_D_TPARAM && b.binds[i] == 0 && scratch.binds[i] != 0 &&
        !foreign_ty(ck, TypeId(scratch.binds[i])))
      b.binds[i] = scratch.binds[i];
}

}  // namespace

void unify_quiet(Checker& ck, NodeId node, TypeId p, TypeId a, BindingStore& b) {
  if (open_literal(ck, node).is_none()) bind_unset(ck, node, p, a, b);
}

ListId infer_ct(Checker& ck, NodeId call, DeclId callee, TypeId expected) {
  const SyntaxTree& t = ck.tree();
  const std::vector<NodeId> ct = ct_of(ck, callee);
  BindingStore b{ct, std::vector<int64_t>(ct.size(), 0)};
  const auto fn = FnDecl{t, callee};
  const ListId params = fn.params(), args = CallNode{t, call}.args();
  const int64_t nargs = syn::count_of(t, args);
  std::vector<NodeId> pairs_arg;
  std::vector<TypeId> pairs_type;
  for (int64_t i = 0, k = 0; i < syn::count_of(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) == G_D_TPARAM || ParamDecl{t, p}.compile_time() == 1) continue;
    if (k < nargs) {
      const NodeId arg = syn::node_at(t, args, k);
      const TypeId pt = ty_of(ck, ParamDecl{t, p}.type());
      if (open_literal(ck, arg).is_none()) unify(ck, arg, pt, expr_ty(ck, arg), b);
      pairs_arg.push_back(arg);
      pairs_type.push_back(pt);
    }
    k++;
  }
  iface_args(ck, callee, b);
  bool open = false;
  for (int64_t v : b.binds) open = open || v == 0;
  if (open && !expected.is_none() && !fn.result_type().is_none())
    unify(ck, call, ty_of(ck, fn.result_type()), expected, b);
  // What nothing else bound, an empty literal binds with its own type
  // (i64[] when nothing gave it one).
  for (size_t i = 0; i < pairs_arg.size(); i++)
    if (!open_literal(ck, pairs_arg[i]).is_none())
      bind_unset(ck, pairs_arg[i], pairs_type[i], expr_ty(ck, pairs_arg[i]), b);
  for (size_t i = 0; i < ct.size(); i++)
    if (b.binds[i] == 0)
      err_name(ck, call, "E0341", "a compile-time parameter cannot be inferred from the arguments (or the type expected):",
               NamedDecl{t, ct[i]}.name());
  const ListId plist = node_list(ck, raw_nodes(ct));
  const TypeListId tlist = tl_new(ck.types, b.binds);
  ck.node[NC_CALL_TARGS][syn::at(ck.tree(), call)] = static_cast<int32_t>(tlist.raw());
  for (size_t i = 0; i < pairs_arg.size(); i++) {
    const TypeId want = subst(ck, pairs_type[i], plist, tlist);
    type_open_literal(ck, pairs_arg[i], want);
    terms_fit(ck, pairs_arg[i], want, expr_ty(ck, pairs_arg[i]));
    // A type parameter bound to a refinement type: the argument is stored
    // into it (a literal judged now, any other value checked at run time
    // unless its own type is within the bounds).
    refine_store(ck, pairs_arg[i], resolve(ck, want), resolve(ck, expr_ty(ck, pairs_arg[i])));
  }
  return plist;
}

void iface_args(Checker& ck, DeclId callee, BindingStore& b) {
  if (b.params.size() < 2 || b.binds[0] == 0) return;
  const SyntaxTree& t = ck.tree();
  DeclId owner = DeclId::none();
  for (const DeclId iface : ck.ifaces) {
    if (syn::count_of(t, IfaceDecl{t, iface}.params()) == 0) continue;
    const ListId members = IfaceDecl{t, iface}.methods();
    for (int64_t m = 0; m < syn::count_of(t, members); m++)
      if (syn::node_at(t, members, m) == callee) owner = iface;
  }
  if (owner.is_none()) return;
  const TypeId r = resolve(ck, TypeId(b.binds[0]));
  const int64_t k = tk(ck.types, r);
  const TypeListId list(term_of_type(ck, r));
  if ((k != G_TK_STRUCT && k != G_TK_IFACE) || list.is_none()) return;
  for (int64_t i = 0; i < syn::count_of(t, IfaceDecl{t, owner}.params()); i++) {
    const size_t j = static_cast<size_t>(i) + 1;
    if (j < b.params.size() && i < tl_len(ck.types, list) && b.binds[j] == 0) b.binds[j] = tl_at(ck.types, list, i);
  }
}

TypeId subst_known(Checker& ck, TypeId ty, const BindingStore& b) {
  std::vector<int64_t> nodes, binds;
  for (size_t i = 0; i < b.params.size(); i++)
    if (b.binds[i] != 0) {
      nodes.push_back(b.params[i].raw());
      binds.push_back(b.binds[i]);
    }
  if (nodes.empty()) return ty;
  return subst(ck, ty, node_list(ck, nodes), tl_new(ck.types, binds));
}

// ---- lengths and arguments that type equality ignores -------------------------------------------

void terms_fit(Checker& ck, NodeId node, TypeId e_arg, TypeId f_arg) {
  TypeId e = e_arg, f = f_arg;
  if (e.raw() <= 0 || f.raw() <= 0) return;
  e = resolve(ck, e);
  f = resolve(ck, f);
  TypeTable& ty = ck.types;
  const int64_t k = tk(ty, e), kf = tk(ty, f);
  auto fail = [&] { err(ck, node, "E0301", "expected " + type_name(ck, e) + ", found " + type_name(ck, f)); };
  if (k == G_TK_IFACE && kf == G_TK_STRUCT && term_of_type(ck, e) != 0 && term_of_type(ck, f) != 0) {
    const TypeListId el(term_of_type(ck, e)), fl(term_of_type(ck, f));
    for (int64_t i = 0; i < tl_len(ty, el) && i < tl_len(ty, fl); i++)
      if (!foreign_ty(ck, type_at(ty, el, i)) &&
          !ty_same(ck, type_at(ty, el, i), type_at(ty, fl, i))) {
        fail();
        return;
      }
    return;
  }
  if (kf != k) return;
  bool differ = false;
  switch (k) {
    case G_TK_ARRAY: {
      const Term le = len_term(ty, e);
      if (!le.is_none() && !foreign_term(ck, le) && le != len_term(ty, f))
        differ = true;
      else
        terms_fit(ck, node, type_as<ArrayTy>(ty, e).elem, type_as<InnerTy>(ty, f).inner);
      break;
    }
    case G_TK_STRUCT:
    case G_TK_IFACE:
    case G_TK_UNION: {
      const TypeListId el(term_of_type(ck, e)), fl(term_of_type(ck, f));
      if (type_as<DeclTy>(ty, e).decl != type_as<DeclTy>(ty, f).decl || el.is_none() || fl.is_none()) break;
      // An entry of the lists is a type where the declaration has a type
      // parameter, else the term of a value parameter.
      for (int64_t i = 0; i < tl_len(ty, el) && i < tl_len(ty, fl) && !differ; i++) {
        const int64_t x = tl_at(ty, el, i), y = tl_at(ty, fl, i);
        if (type_pos(ck, type_as<DeclTy>(ty, e).decl, i) != 0)
          differ = !foreign_ty(ck, TypeId(x)) && !ty_same(ck, TypeId(x), TypeId(y));
        else
          differ = !foreign_term(ck, Term::from_word(x)) && x != y;
      }
      break;
    }
    case G_TK_REF:
    case G_TK_OPT:
    case G_TK_RREF:
      terms_fit(ck, node, type_as<InnerTy>(ty, e).inner, type_as<InnerTy>(ty, f).inner);
      break;
    case G_TK_TPARAM:
      differ = !foreign_ty(ck, e) && type_as<TParamTy>(ty, e).decl != type_as<TParamTy>(ty, f).decl;
      break;
    case G_TK_FN:
      // Two types that differ only in their results' anchors are E0456.
      if (!foreign_ty(ck, e) && !ty_same(ck, e, f)) {
        anchor_mismatch(ck, node, e, f);
        differ = true;
      }
      break;
    default:
      break;
  }
  if (differ) fail();
}

bool foreign_term(Checker& ck, Term term) {
  if (!term.is_param()) return false;
  return !own_param(ck, term.param_decl());
}

bool foreign_ty(Checker& ck, TypeId ty) {
  if (ty.is_none()) return false;
  const TypeId r = resolve(ck, ty);
  TypeTable& t = ck.types;
  switch (tk(t, r)) {
    case G_TK_TPARAM: return foreign_term(ck, Term::param(type_as<TParamTy>(t, r).decl));
    case G_TK_ARRAY:
    case G_TK_REF:
    case G_TK_OPT:
    case G_TK_RREF: return foreign_ty(ck, type_as<InnerTy>(t, r).inner);
    case G_TK_STRUCT:
    case G_TK_IFACE:
    case G_TK_UNION: {
      const TypeListId l(term_of_type(ck, r));
      if (l.is_none()) return false;
      for (int64_t i = 0; i < tl_len(t, l); i++)
        if (type_pos(ck, type_as<DeclTy>(t, r).decl, i) != 0 && foreign_ty(ck, type_at(t, l, i))) return true;
      return false;
    }
    case G_TK_FN:
      for (int64_t i = 0; i < fn_np(ck, r); i++)
        if (foreign_ty(ck, fn_pty(ck, r, i))) return true;
      return foreign_ty(ck, fn_rty(ck, r));
    default: return false;
  }
}

// ---- constraints, generic calls and zero values ------------------------------------------------

bool defaults(const Checker& ck, DeclId fn, NodeId p) {
  for (const Checker::ZeroUse& u : ck.zero_uses)
    if (u.fn == fn && u.param == p) return true;
  return false;
}

void type_args_hold_no_refs(Checker& ck, NodeId call, DeclId callee) {
  if (TypeListId(ck.node[NC_CALL_TARGS].get(syn::at(ck.tree(), call))).is_none()) return;
  ck.generic_calls.push_back(Checker::GenericCall{call, callee, DeclId(ck.body().cur_fn)});
}

void constraints_hold(Checker& ck, NodeId call, DeclId callee) {
  const TypeListId list(ck.node[NC_CALL_TARGS].get(syn::at(ck.tree(), call)));
  if (list.is_none()) return;
  const std::vector<NodeId> ct = ct_of(ck, callee);
  for (size_t j = 0; j < ct.size(); j++) {
    const NodeId iface = constraint_of(ck, ct[j]);
    if (iface.is_none() || static_cast<int64_t>(j) >= tl_len(ck.types, list)) continue;
    const TypeId m = resolve(ck, type_at(ck.types, list, static_cast<int64_t>(j)));
    const int64_t k = tk(ck.types, m);
    // Only a kind that names a declaration may implement the interface.
    const bool named = k == G_TK_STRUCT || k == G_TK_IFACE || k == G_TK_TPARAM;
    const NodeId decl = named ? NodeId(type_as<DeclTy>(ck.types, m).decl) : NodeId::none();
    const bool holds = (k == G_TK_STRUCT && conform_tag(ck, decl, iface) > 0) ||
                       (k == G_TK_IFACE && decl == iface) ||
                       (k == G_TK_TPARAM && constraint_of(ck, decl) == iface);
    if (!holds)
      err(ck, call, "E0367", type_name(ck, m) + " does not implement " + nm(ck, IfaceDecl{ck.tree(), iface}.name()));
  }
}

// The zero values that generic code asks of its type parameters, judged
// at the calls that bind them: a demand moves from a callee's parameter to
// the caller's own parameter bound to it, until nothing moves; then every
// concrete type bound to a demanded parameter must have a zero value, and
// its error points at the call that bound it.
void generic_defaults(Checker& ck) {
  if (ck.zero_uses.empty()) return;
  const SyntaxTree& t = ck.tree();
  auto entry = [&](size_t c, size_t j) -> TypeId {
    const TypeListId list(ck.node[NC_CALL_TARGS].get(syn::at(t, ck.generic_calls[c].call)));
    if (list.is_none() || static_cast<int64_t>(j) >= tl_len(ck.types, list)) return TypeId::none();
    return resolve(ck, type_at(ck.types, list, static_cast<int64_t>(j)));
  };
  for (bool added = true; added;) {
    added = false;
    for (size_t c = 0; c < ck.generic_calls.size(); c++) {
      const DeclId callee = ck.generic_calls[c].callee;
      const std::vector<NodeId> ct = ct_of(ck, callee);
      for (size_t j = 0; j < ct.size(); j++) {
        if (syn::kind(t, ct[j]) != G_D_TPARAM || !defaults(ck, callee, ct[j])) continue;
        const TypeId u = entry(c, j);
        const DeclId caller = ck.generic_calls[c].caller;
        if (u.is_none() || tk(ck.types, u) != G_TK_TPARAM || caller.is_none()) continue;
        if (defaults(ck, caller, type_as<DeclTy>(ck.types, u).decl)) continue;
        ck.zero_uses.push_back({caller, type_as<DeclTy>(ck.types, u).decl});
        added = true;
      }
    }
  }
  // check_default records no further demands here, and reports at the call.
  const int64_t saved_fn = ck.body().cur_fn, saved_stmt = ck.body().cur_stmt;
  ck.body().cur_fn = 0;
  for (size_t c = 0; c < ck.generic_calls.size(); c++) {
    const DeclId callee = ck.generic_calls[c].callee;
    const std::vector<NodeId> ct = ct_of(ck, callee);
    for (size_t j = 0; j < ct.size(); j++) {
      if (syn::kind(t, ct[j]) != G_D_TPARAM || !defaults(ck, callee, ct[j])) continue;
      const TypeId ty = entry(c, j);
      if (ty.is_none() || tk(ck.types, ty) == G_TK_TPARAM) continue;
      ck.body().cur_stmt = ck.generic_calls[c].call.raw();
      check_default(ck, ty, 0);
    }
  }
  ck.body().cur_fn = saved_fn;
  ck.body().cur_stmt = saved_stmt;
}

void generic_copies(Checker& ck) {
  if (ck.copy_uses.empty()) return;
  const SyntaxTree& t = ck.tree();
  // The generic calls of each function, newest first.
  std::vector<int32_t> head(static_cast<size_t>(syn::count(t)), 0), next(ck.generic_calls.size(), 0);
  for (size_t c = 0; c < ck.generic_calls.size(); c++) {
    const size_t f = static_cast<size_t>(ck.generic_calls[c].callee.raw());
    if (f >= head.size()) continue;
    next[c] = head[f];
    head[f] = static_cast<int32_t>(c) + 1;
  }
  // A caller passes the demand on to its own type parameters at most this
  // many times, so that generic recursion over growing types ends.
  constexpr int32_t kMaxPassed = 32;
  std::vector<int32_t> passed(head.size(), 0);
  for (size_t i = 0; i < ck.copy_uses.size(); i++) {
    const Checker::CopyUse u = ck.copy_uses[i];
    const size_t f = static_cast<size_t>(u.fn.raw());
    if (f >= head.size()) continue;
    for (int32_t c = head[f]; c != 0; c = next[static_cast<size_t>(c - 1)]) {
      const Checker::GenericCall g = ck.generic_calls[static_cast<size_t>(c - 1)];
      const TypeListId args(ck.node[NC_CALL_TARGS].get(syn::at(t, g.call)));
      if (args.is_none()) continue;
      const ListId params = ct_params(ck, g.callee);
      const TypeId T = resolve(ck, subst(ck, u.type, params, args));
      // A type parameter that stands for a reference copies the reference.
      if (tk(ck.types, resolve(ck, u.type)) == G_TK_TPARAM && (is_ref(ck, T) || is_opt_ref(ck, T))) continue;
      // A Shared, Weak or Sealed handle is copied as a new owner of its
      // cell: its payload is not copied, so its drop still runs once.
      TypeId D = T;
      while (is_ref(ck, D)) D = resolve(ck, type_as<InnerTy>(ck.types, D).inner);
      if (holds_drop(ck, D) != 0) {
        err(ck, u.node, "E0406", drop_copy_message(type_name(ck, D)));
        continue;
      }
      const size_t caller = static_cast<size_t>(g.caller.raw());
      if (g.caller.is_none() || caller >= head.size() || has_tparam(ck, T) == 0 || passed[caller] >= kMaxPassed) continue;
      bool known = false;
      for (const Checker::CopyUse& x : ck.copy_uses) known = known || (x.fn == g.caller && x.node == u.node && ty_same(ck, x.type, T));
      if (known) continue;
      passed[caller]++;
      ck.copy_uses.push_back({g.caller, T, u.node});
    }
  }
}

}  // namespace kvc
