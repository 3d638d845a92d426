// Sealed values: the expression that makes one and the operations on one
// (same, unique, unseal, into_inner, make_mut, get_mut, from_shared,
// of_bytes), which name resolution turns into calls of "__sealed_" names.
// A Sealed value never changes and may go anywhere, so it holds no loans.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

NodeId arg0(const Checker& ck, NodeId call) {
  return syn::node_at(ck.tree(), CallNode{ck.tree(), call}.args(), 0);
}

// The owner given up: a local that owns its value is moved.
void sealed_consume(Checker& ck, NodeId arg) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, arg) != G_E_IDENT) return;
  const NameId name = Ident{t, arg}.name();
  const int64_t l = find_local(ck, name);
  if (l < 0) return;
  const size_t i = static_cast<size_t>(l);
  if ((ck.body().local_flags[i] & G_LF_OWNED) == 0) return;
  if (loan_mode(ck, ck.body().local_uids[i]) != 0) err_name(ck, arg, "E0409", "cannot move a value while it is borrowed:", name);
  set_flags(ck, l, ck.body().local_flags[i] | G_LF_MOVED);
  ck.node[NC_MOVE_MARKS][syn::at(t, arg)] = 1;
}

void sealed_copy_check(Checker& ck, NodeId node, TypeId payload, const std::string& op) {
  if (holds_drop(ck, payload))
    err(ck, node, "E0406",
        op + " copies the value when another owner holds it, and " + type_name(ck, payload) +
            " implements Drop (or holds a value that does): its drop would run twice. Sealed::into_inner gives it only "
            "when this is the only owner");
}

TypeId new_ref(Checker& ck, TypeId target) { return types_add(ck.types, G_TK_REF, target.raw(), -1); }

}  // namespace

TypeId check_sealed_call(Checker& ck, NodeId call, NameId name, const std::string& text, TypeId expected) {
  TypeTable& ty = ck.types;
  if (text == "Sealed") {
    argc_check(ck, call, 1, name);
    TypeId payload = TypeId::none();
    if (!expected.is_none()) {
      const TypeId e = resolve(ck, expected);
      if (tk(ty, e) == G_TK_SEALED) payload = type_as<SealedTy>(ty, e).payload;
      if (tk(ty, e) == G_TK_OPT && kind_of(ck, type_as<OptTy>(ty, e).payload) == G_TK_SEALED)
        payload = type_as<InnerTy>(ty, resolve(ck, type_as<OptTy>(ty, e).payload)).inner;
    }
    const NodeId arg = arg0(ck, call);
    const TypeId t = check_expr_t(ck, arg, payload);
    const TypeId r = resolve(ck, t);
    if (r == TY_VOID || tk(ty, r) == G_TK_NONE) err(ck, arg, "E0301", "Sealed(v) takes a value");
    if (tk(ty, r) != G_TK_TPARAM) sealed_payload(ck, call, r);
    // Its owners may go anywhere: every loan must root in static data or in
    // parameters, which every call must then give static references.
    if (carries_ref(ck, r)) {
      const std::vector<LoanId> loans = ck.body().carried;
      if (need_static(ck, loans, call) == 0)
        err(ck, call, "E0459",
            "a Sealed value holds no loans: only static references (of let globals, or std::to_static's), as its "
            "owners may go anywhere");
    }
    ck.body().carried.clear();
    return types_add(ty, G_TK_SEALED, r.raw(), 0);
  }
  if (text == "__sealed_same") {
    argc_check(ck, call, 2, name);
    for (int64_t i = 0; i < 2; i++) {
      const NodeId arg = syn::node_at(ck.tree(), CallNode{ck.tree(), call}.args(), i);
      const TypeId t = check_expr(ck, arg);
      if (sealed_of(ck, t) == TY_VOID) err(ck, arg, "E0301", "Sealed::same takes two Sealed values, found " + type_name(ck, t));
    }
    ck.body().carried.clear();
    return TY_BOOL;
  }
  if (text == "__sealed_unique") {
    argc_check(ck, call, 1, name);
    const TypeId t = check_expr(ck, arg0(ck, call));
    if (sealed_of(ck, t) == TY_VOID)
      err(ck, arg0(ck, call), "E0301", "Sealed::unique takes a Sealed value (&s), found " + type_name(ck, t));
    ck.body().carried.clear();
    return TY_BOOL;
  }
  if (text == "__sealed_unseal" || text == "__sealed_into_inner") {
    argc_check(ck, call, 1, name);
    const NodeId arg = arg0(ck, call);
    const TypeId t = resolve(ck, check_expr(ck, arg));
    if (tk(ty, t) != G_TK_SEALED)
      err(ck, arg, "E0301", "expected a Sealed value (an owner, given up), found " + type_name(ck, t));
    sealed_consume(ck, arg);
    ck.body().carried.clear();
    const TypeId p = resolve(ck, type_as<InnerTy>(ty, t).inner);
    if (text == "__sealed_unseal") {
      sealed_copy_check(ck, call, p, "Sealed::unseal");
      return p;
    }
    const std::string why = no_optional(ck, p);
    if (!why.empty()) err(ck, call, "E0316", why);
    return types_add(ty, G_TK_OPT, p.raw(), 0);
  }
  if (text == "__sealed_make_mut" || text == "__sealed_get_mut") {
    argc_check(ck, call, 1, name);
    const std::string op = text == "__sealed_make_mut" ? "make_mut" : "get_mut";
    const NodeId arg = arg0(ck, call);
    if (syn::kind(ck.tree(), arg) != G_E_REF || RefNode{ck.tree(), arg}.is_mut() == 0)
      err(ck, arg, "E0416", "Sealed::" + op + " takes the owner lent exclusively: Sealed::" + op + "(mut &s)");
    const TypeId t = check_expr(ck, arg);
    const TypeId r = resolve(ck, type_as<InnerTy>(ty, resolve(ck, t)).inner);
    if (tk(ty, r) != G_TK_SEALED)
      err(ck, arg, "E0301", "Sealed::" + op + " takes a mut &Sealed(T), found " + type_name(ck, t));
    const TypeId p = resolve(ck, type_as<InnerTy>(ty, r).inner);
    const TypeId ref = new_ref(ck, p);
    if (op == "make_mut") {
      sealed_copy_check(ck, call, p, "Sealed::make_mut");
      return ref;
    }
    return types_add(ty, G_TK_OPT, ref.raw(), 0);
  }
  if (text == "__sealed_from_shared") {
    argc_check(ck, call, 1, name);
    const NodeId arg = arg0(ck, call);
    const TypeId l = check_expr(ck, arg);
    const TypeId lr = resolve(ck, l);
    if (tk(ty, lr) != G_TK_SHARED)
      err(ck, arg, "E0301", "Sealed::from_shared takes a Shared value (an owner, given up), found " + type_name(ck, l));
    const TypeId m = resolve(ck, type_as<InnerTy>(ty, lr).inner);
    if (lock_of(ck, lr) != 0)
      err(ck, arg, "E0459",
          "a Sealed value holds only values that cannot change: a Mutex or RwLock is for a value its owners write");
    sealed_payload(ck, call, m);
    sealed_copy_check(ck, call, m, "Sealed::from_shared");
    sealed_consume(ck, arg);
    ck.body().carried.clear();
    return types_add(ty, G_TK_SEALED, m.raw(), 0);
  }
  if (text == "__sealed_of_bytes") {
    argc_check(ck, call, 1, name);
    check_expr_t(ck, arg0(ck, call), TY_STRING);
    ck.body().carried.clear();
    return types_add(ty, G_TK_SEALED, types_add(ty, G_TK_ARRAY, G_TY_U8, 0).raw(), 0);
  }
  err_name(ck, call, "E0204",
           "Sealed has no such operation (same, unique, unseal, into_inner, make_mut, get_mut, from_shared, of_bytes):",
           name);
  return TY_VOID;
}

}  // namespace kvc
