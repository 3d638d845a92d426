// Method calls. x.m(args) is rewritten in place into a plain call whose
// first argument is the receiver: a method of an impl block or of an
// interface becomes a call of the method's function, the receiver
// borrowed as & or mut & when the method takes it by reference; the
// operations of arrays, task blocks, Weak and Address values become calls
// of their builtins. The verifier and lowering only ever see the plain
// call; a later check of the same node (a loop body checked again) checks
// that call.
//
// recv_type gives the type of a receiver path (fields and indexes from a
// local or a global) without checking it; x.len and the field calls use it
// too.
#include <algorithm>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {


// The bases whose value is a temporary: the receiver is checked first and
// borrowed as a temporary when the method takes a reference.
bool temporary_base(int64_t k) {
  return k == G_E_STR || k == G_E_CALL || k == G_E_CAST || k == G_E_ARRAY || k == G_E_STRUCT || k == G_E_INTERP ||
         k == G_E_TRY || k == G_E_AWAIT;
}

// Makes `call` a call of the name with `first` as its first argument,
// followed by the call's own arguments when `keep` is set.
void rewrite_call(Checker& ck, NodeId call, NameId name, NodeId first, bool keep) {
  SyntaxTree& t = ck.tree();
  const auto c = CallNode{t, call};
  const NodeId callee = c.callee();
  const NodeId id = new_node(ck, G_E_IDENT, callee);
  Ident{t, id}.set_name(name);
  Ident{t, id}.set_bound(name);
  std::vector<int64_t> args{first.raw()};
  const ListId own = c.args();
  if (keep)
    for (int64_t i = 0; i < syn::count_of(t, own); i++) args.push_back(syn::nat(t, own, i));
  c.set_callee(id);
  c.set_args(node_list(ck, args));
}

// &x.f[i] (or mut &) for a receiver path x.f[i] rooted at an identifier.
NodeId borrow_path(Checker& ck, NodeId recv, int64_t mut) {
  std::vector<int64_t> segs;
  NodeId n = recv;
  for (;;) {
    const int64_t k = syn::kind(ck.tree(), n);
    if (k != G_E_FIELD && k != G_E_INDEX) break;
    const NodeId seg = new_node(ck, k == G_E_FIELD ? G_SEG_FIELD : G_SEG_INDEX, n);
    SyntaxTree& t = ck.tree();
    if (k == G_E_FIELD)
      SegField{t, seg}.set_field(FieldNode{t, n}.field());
    else
      SegIndex{t, seg}.set_index(IndexNode{t, n}.index());
    segs.push_back(seg.raw());
    n = InnerExpr{t, n}.inner();
  }
  std::reverse(segs.begin(), segs.end());
  const NodeId ref = new_node(ck, G_E_REF, recv);
  SyntaxTree& t = ck.tree();
  // Errors of the borrow stand at the receiver.
  syn::set_span(t, ref, syn::span_start(t, recv), syn::span_end(t, recv));
  const auto r = RefNode{t, ref};
  r.set_root(Ident{t, n}.name());
  r.set_path(node_list(ck, segs));
  r.set_is_mut(mut);
  return ref;
}

// The first value parameter of a method: its receiver; none when it has none.
NodeId receiver_param(const Checker& ck, DeclId fn) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, fn}.params();
  for (int64_t i = 0; i < syn::count_of(t, params); i++)
    if (const NodeId p = syn::node_at(t, params, i); syn::kind(t, p) == G_D_PARAM) return p;
  return NodeId::none();
}

bool ref_node(const Checker& ck, NodeId type_node) {
  return !type_node.is_none() && syn::kind(ck.tree(), type_node) == G_T_REF;
}

// The method of that name whose receiver names the struct, the last one
// in the method table; none when there is none.
DeclId struct_method(const Checker& ck, NameId struct_name, NameId name) {
  DeclId found = DeclId::none();
  const size_t n = ck.ps.impl_methods.size();
  for (size_t i = 0; i < n; i++)
    if (NameId(ck.ps.impl_method_names[i]) == name && method_struct(ck, DeclId(ck.ps.impl_methods[i])) == struct_name)
      found = DeclId(ck.ps.impl_methods[i]);
  return found;
}

// A call that ends after a softened error: it has no sound meaning, so it
// gives void and lowering refuses it.
bool end_call(Checker& ck, NodeId call, NodeId pushed) {
  if (!pushed.is_none() && !ck.checked_stack.empty() && ck.checked_stack.back() == pushed)
    ck.checked_stack.pop_back();
  refuse_call(ck, call);
  return false;
}

}  // namespace

void struct_path_error(Checker& ck, NodeId node, NameId struct_name, NameId name) {
  const std::string S = shown_name(ck, struct_name), f = shown_name(ck, name);
  std::string lower = S;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string message = "'" + S + "' is a struct, not a module: " + S + "::" + f + " names nothing";
  // The impl function of that name, found by its block's receiver: one
  // without self names no struct of its own.
  DeclId m = DeclId::none();
  const SyntaxTree& t = ck.tree();
  for (size_t i = 0; i < ck.ps.impl_methods.size() && i < ck.ps.impl_receivers.size(); i++)
    if (NameId(ck.ps.impl_method_names[i]) == name &&
        NamedType{t, NodeId(ck.ps.impl_receivers[i])}.name() == struct_name)
      m = DeclId(ck.ps.impl_methods[i]);
  std::string help;
  if (m.is_none())
    help = "a struct's methods are called on a value of it (x." + f + "(...)); a function that makes one is "
           "declared outside its impl and called by its name";
  else if (receiver_param(ck, m).is_none())
    help = f + " in impl " + S + " takes no self, so it is no method and cannot be called: declare it outside the "
           "impl (fn " + f + "_" + lower + "(...) -> " + S + ") and call it by that name";
  else
    help = f + " is a method of " + S + ": call it on a value, x." + f + "(...)";
  if (softened(ck.diag, "E0204")) {
    err(ck, node, "E0204", message);
    return;
  }
  fatal_node(ck, node, "E0204", message, help);
}

void refuse_call(Checker& ck, NodeId call) {
  if (std::find(ck.refused_calls.begin(), ck.refused_calls.end(), NodeId(call)) == ck.refused_calls.end())
    ck.refused_calls.push_back(NodeId(call));
}

TypeId recv_type(Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  switch (syn::kind(t, e)) {
    case G_E_IDENT: {
      const int64_t l = find_local(ck, Ident{t, e}.name());
      if (l >= 0) return TypeId(ck.body().local_types[static_cast<size_t>(l)]);
      if (sym(ck, Ident{t, e}.name()) == G_SY_GLOBAL) {
        const auto global = VarDecl{t, sym_decl(ck, Ident{t, e}.name())};
        return !global.type().is_none() ? ty_of(ck, global.type()) : TypeId::none();
      }
      return TypeId::none();
    }
    case G_E_FIELD: {
      const TypeId b = recv_type(ck, FieldNode{t, e}.base());
      if (b.is_none()) return TypeId::none();
      const TypeId r = resolve(ck, deref_all(ck, b));
      if (tk(ck.types, r) != G_TK_STRUCT) return TypeId::none();
      const int64_t i = field_index(ck, type_as<StructTy>(ck.types, r).decl, FieldNode{t, e}.field());
      return i < 0 ? TypeId::none() : field_ty(ck, r, i);
    }
    case G_E_INDEX: {
      const TypeId b = recv_type(ck, IndexNode{t, e}.base());
      if (b.is_none()) return TypeId::none();
      const TypeId r = resolve(ck, deref_all(ck, b));
      return tk(ck.types, r) == G_TK_ARRAY ? elem_of(ck, r) : TypeId::none();
    }
    default: return TypeId::none();
  }
}

bool array_method(Checker& ck, NodeId call, TypeId ty) {
  const SyntaxTree& t = ck.tree();
  const NodeId callee = CallNode{t, call}.callee();
  if (syn::kind(t, callee) != G_E_FIELD || tk(ck.types, ty) != G_TK_ARRAY) return false;
  const std::string& m = nm(ck, FieldNode{t, callee}.field());
  if (m != "push" && m != "pop" && m != "clear") return false;
  rewrite_call(ck, call, intern_name(ck, m), FieldNode{t, callee}.base(), true);
  return true;
}

bool array_pop_try(Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, e) != G_E_CALL) return false;
  const NodeId callee = CallNode{t, e}.callee();
  if (syn::kind(t, callee) != G_E_FIELD || nm(ck, FieldNode{t, callee}.field()) != "pop") return false;
  const TypeId rt = recv_type(ck, FieldNode{t, callee}.base());
  if (rt.is_none()) return false;
  if (!array_method(ck, e, resolve(ck, deref_all(ck, rt)))) return false;
  return is_pop_call(ck, e);
}

bool method_call(Checker& ck, NodeId call) {
  SyntaxTree& t = ck.tree();
  // 1, 2. The callee, the receiver, the name and the receiver's type.
  const NodeId callee = CallNode{t, call}.callee();
  NodeId recv = FieldNode{t, callee}.base();
  const NameId name = FieldNode{t, callee}.field();
  TypeId rt = recv_type(ck, recv);
  const NodeId base = read_base(ck, recv);

  // 3. A temporary receiver is checked now; its type is kept for the
  // argument check of the rewritten call.
  bool temporary = false;
  NodeId pushed = NodeId::none();
  if (rt.is_none() && temporary_base(syn::kind(t, base))) {
    rt = check_expr(ck, recv);
    temporary = true;
    if (is_ref(ck, rt) || !ck.body().carried.empty() || kind_of(ck, rt) == G_TK_SEALED)
      err(ck, call, "E0369",
          "a method is called on a reference a call gives back: bind it to a local first (let r = f(...); "
          "r.m(...))");
    ck.checked_stack.push_back(recv);
    pushed = recv;
  }

  // 4. Anything else has no receiver path.
  if (rt.is_none()) {
    err(ck, call, "E0369",
        "a method is called on a variable, a global, or a path of fields and elements from one (x.m(...), "
        "x.f.m(...), xs[i].m(...))");
    // Softened: the receiver has no type, so nothing can be called.
    return end_call(ck, call, pushed);
  }

  // 5. The receiver's type with references, Shared and Sealed stripped.
  const TypeId T = resolve(ck, deref_all(ck, rt));
  const int64_t k = tk(ck.types, T);

  // 6, 7. Interfaces and constrained type parameters.
  DeclId cand = DeclId::none();
  if (k == G_TK_IFACE || k == G_TK_TPARAM) {
    const NodeId iface = k == G_TK_IFACE ? type_as<IfaceTy>(ck.types, T).decl : constraint_of(ck, type_as<TParamTy>(ck.types, T).decl);
    if (iface.is_none()) err(ck, call, "E0348", "a type parameter has methods through an interface it implements (T: I)");
    const ListId members = !iface.is_none() ? IfaceDecl{t, iface}.methods() : ListId::none();
    for (int64_t i = 0; i < syn::count_of(t, members); i++) {
      const DeclId m = syn::node_at(t, members, i);
      for (size_t j = 0; j < ck.ps.iface_methods.size(); j++)
        if (DeclId(ck.ps.iface_methods[j]) == m && NameId(ck.ps.iface_method_names[j]) == name) cand = m;
    }
  } else if (k == G_TK_PTR && type_as<PtrTy>(ck.types, T).is_address) {
    // 8. An Address: its operations are builtins.
    if (!address_method(ck, call, callee, recv, name)) return end_call(ck, call, pushed);
    return true;
  } else if (k == G_TK_TASKS) {
    // 9. A task block's value.
    if (nm(ck, name) != "cancel")
      err_name(ck, call, "E0371", "no such operation of a task block's value (cancel):", name);
    rewrite_call(ck, call, intern_name(ck, "__tasks_cancel"), recv, false);
    return true;
  } else if (k == G_TK_WEAK) {
    // 10. A Weak.
    if (nm(ck, name) != "upgrade") err_name(ck, call, "E0371", "no such operation of a Weak (upgrade):", name);
    rewrite_call(ck, call, intern_name(ck, "__weak_upgrade"), recv, false);
    return true;
  } else if (array_method(ck, call, T)) {
    // 11. push, pop and clear of an array.
    return true;
  } else if (k != G_TK_STRUCT) {
    // 12. Only structs have methods.
    const bool measured = k == G_TK_ARRAY || k == G_TK_STRING;
    const bool is_len = nm(ck, name) == "len";
    if (ck.diag.fix_mode && measured && is_len)
      fix_line(ck.diag, "callfn", syn::file(t, recv), syn::span_start(t, recv), syn::span_end(t, recv), "len");
    if (measured && is_len)
      err(ck, call, "E0370", "the length is a field, not a method: x.len, without ()");
    else if (k == G_TK_ARRAY)
      err(ck, call, "E0370", "an array's methods are push, pop and clear (and its field len)");
    else if (k == G_TK_STRING && !softened(ck.diag, "E0370"))
      fatal_node(ck, call, "E0370", "only a struct has methods (impl Type { ... })",
                 "a string has no methods: the functions of std/string take it (import str from \"std/string\"; "
                 "str::starts_with(s, p), str::substr(s, i, n), str::chars(s))");
    else
      err(ck, call, "E0370", "only a struct has methods (impl Type { ... })");
  } else {
    // 13, 14. The struct's method of that name.
    const DeclId decl = type_as<DeclTy>(ck.types, T).decl;
    cand = struct_method(ck, StructDecl{t, decl}.name(), name);
    if (!cand.is_none())
      member_check(ck, name, "a method", call, decl_exported(ck, cand), cand, decl);
    else
      no_such_method(ck, call, decl, T, name);
  }

  // 15. Nothing of that name.
  if (cand.is_none()) {
    err_name(ck, call, "E0371", "no such method:", name);
    return end_call(ck, call, pushed);
  }

  // 16. The receiver parameter.
  const NodeId self = receiver_param(ck, cand);
  if (self.is_none()) {
    err(ck, call, "E0372", "this method has no receiver (self): declare it first (self: &T)");
    return end_call(ck, call, pushed);
  }
  const bool by_ref = ref_node(ck, ParamDecl{t, self}.type());
  const int64_t mut = by_ref && ParamDecl{t, self}.is_mut() == 1 ? 1 : 0;

  // 17. A Sealed value never changes.
  if (sealed_of(ck, rt) != TY_VOID && mut == 1)
    err(ck, call, "E0458",
        "a Sealed value never changes: no mut self method of it. Sealed::make_mut(mut &s) gives an exclusive &T "
        "when s is its only owner (else a copy first), std::copy(s) a value of your own");

  // 18. A Shared receiver is passed as it is; lowering reads its mode.
  const int64_t rk = kind_of(ck, rt);
  if (rk == G_TK_SHARED && by_ref) {
    const int64_t locked = lock_of(ck, rt) != 0 ? 2 : 0;
    ck.sh_args.push_back({recv, mut + locked});
    if (mut == 1) tb_shared_write(ck, rt, recv);
    lk_use(ck, recv, rt, mut);
  }

  // 19. The receiver borrowed as the method takes it.
  if (by_ref && rk != G_TK_REF && rk != G_TK_SHARED && rk != G_TK_SEALED) {
    if (temporary) {
      const NodeId r = new_node(ck, G_E_TMPREF, recv);
      TmpRef{t, r}.set_value(recv);
      TmpRef{t, r}.set_is_mut(mut);
      recv = r;
    } else {
      recv = borrow_path(ck, recv, mut);
    }
  }

  // 20. The plain call of the method's function.
  rewrite_call(ck, call, FnDecl{t, cand}.name(), recv, true);
  return true;
}

}  // namespace kvc
