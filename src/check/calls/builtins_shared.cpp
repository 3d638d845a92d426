// Shared values with and without a lock, Weak links to them and their
// identity test: Shared(v), Shared(Mutex(v)), Shared(RwLock(v)), Weak(s),
// Shared::same(a, b). The lock is no value of its own but a mark on the
// Shared type (operand b: 0 none, 1 Mutex, 2 RwLock), which a Weak made
// from it keeps. Sealed(v) and the Sealed:: operations go whole to their
// own checks. Also the helpers every row of these builtin families uses.
#include "check/calls/builtin_rows.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

using std::string_view_literals::operator""sv;

namespace {

constexpr const char* kLockHoldsStruct = "a Mutex or RwLock holds a struct (Shared(Mutex(Counts { ... })))";
constexpr const char* kSharedStatic =
    "a Shared value cannot hold references but static ones (of let globals, or std::to_static's): its owners "
    "would carry its loans";

bool starts(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// The type of a checked argument, one reference looked through.
TypeId through_one_ref(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  return tk(ck.types, r) == G_TK_REF ? resolve(ck, type_as<RefTy>(ck.types, r).target) : r;
}

TypeId check_shared(Checker& ck, NodeId call, NameId name, TypeId expected) {
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  const SyntaxTree& t = ck.tree();
  const NodeId v = row_arg(ck, call, 0);
  const int64_t lock = lock_kind_call(ck, v);
  const NodeId p = lock > 0 ? syn::node_at(t, CallNode{t, v}.args(), 0) : v;
  TypeId payload;
  if (!expected.is_none() && kind_of(ck, expected) == G_TK_SHARED)
    payload = check_expr_t(ck, p, type_as<InnerTy>(ck.types, resolve(ck, expected)).inner);
  else
    payload = check_expr(ck, p);
  if (lock > 0) {
    // The lock call is never checked as a call of its own: it has the payload's type.
    set_expr_ty(ck, v, payload);
    if (kind_of(ck, payload) != G_TK_STRUCT) err(ck, v, "E0444", kLockHoldsStruct);
  }
  shared_payload(ck, call, payload);
  if (carries_ref(ck, payload)) {
    const std::vector<LoanId> loans = ck.body().carried;
    if (need_static(ck, loans, call) == 0) err(ck, call, "E0444", kSharedStatic);
  }
  ck.body().carried.clear();
  return types_add(ck.types, G_TK_SHARED, resolve(ck, payload).raw(), lock);
}

// Mutex(v) or RwLock(v) written anywhere but as Shared's argument.
TypeId check_lock_alone(Checker& ck, NodeId call, NameId name, const std::string& text) {
  err(ck, call, "E0444", "a Mutex or RwLock is a Shared's value, which its owners lock: Shared(" + text + "(v))");
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  return check_expr(ck, row_arg(ck, call, 0));
}

TypeId check_weak(Checker& ck, NodeId call, NameId name) {
  if (!row_arity(ck, call, 1, name)) return TY_VOID;
  const TypeId s = through_one_ref(ck, check_expr(ck, row_arg(ck, call, 0)));
  if (tk(ck.types, s) == G_TK_SEALED) {
    err(ck, call, "E0444",
        "a Sealed value has no Weak: Sealed values form no cycles (nothing in one is written), so a back link is "
        "never needed");
    ck.body().carried.clear();
    return types_add(ck.types, G_TK_WEAK, type_as<SharedTy>(ck.types, s).payload.raw(), 0);
  }
  if (tk(ck.types, s) != G_TK_SHARED) {
    err(ck, call, "E0444", "Weak(s) takes a Shared value: Weak(Shared(Node { ... }))");
    ck.body().carried.clear();
    return TY_VOID;
  }
  ck.body().carried.clear();
  return types_add(ck.types, G_TK_WEAK, type_as<SharedTy>(ck.types, s).payload.raw(), type_as<SharedTy>(ck.types, s).lock);
}

TypeId check_shared_same(Checker& ck, NodeId call, NameId name) {
  if (!row_arity(ck, call, 2, name)) return TY_VOID;
  for (int64_t i = 0; i < 2; i++) {
    const TypeId s = through_one_ref(ck, check_expr(ck, row_arg(ck, call, i)));
    if (tk(ck.types, s) != G_TK_SHARED) err(ck, call, "E0444", "Shared::same takes two Shared values");
  }
  ck.body().carried.clear();
  return TY_BOOL;
}

}  // namespace

// ---- helpers of the rows ----------------------------------------------------------------------

int64_t row_argc(const Checker& ck, NodeId call) {
  const ListId list = CallNode{ck.tree(), call}.args();
  return list.is_none() ? 0 : syn::nlen(ck.tree(), list);
}

NodeId row_arg(const Checker& ck, NodeId call, int64_t i) {
  return syn::node_at(ck.tree(), CallNode{ck.tree(), call}.args(), i);
}

void mark_unlowerable(Checker& ck, NodeId call) {
  if (std::find(ck.refused_calls.begin(), ck.refused_calls.end(), call) == ck.refused_calls.end())
    ck.refused_calls.push_back(call);
}

bool row_arity(Checker& ck, NodeId call, int64_t n, NameId name) {
  argc_check(ck, call, n, name);
  if (row_argc(ck, call) == n) return true;
  // Softened: the block's rules would read arguments that are not there.
  for (int64_t i = 0; i < row_argc(ck, call); i++) check_expr_t(ck, row_arg(ck, call, i), TypeId::none());
  ck.body().carried.clear();
  mark_unlowerable(ck, call);
  return false;
}

bool shared_made(Checker& ck, NodeId value) {
  const SyntaxTree& t = ck.tree();
  if (value.is_none() || syn::kind(t, value) != G_E_CALL) return false;
  const NodeId c = CallNode{t, value}.callee();
  if (syn::kind(t, c) != G_E_IDENT) return false;
  const NameId n = Ident{t, c}.bound();
  return sym(ck, n) == 0 && nm(ck, n) == "Shared" && row_argc(ck, value) == 1;
}

// ---- the rows -------------------------------------------------------------------------------------

TypeId shared_rows(Checker& ck, NodeId call, NameId name, const std::string& text, TypeId expected) {
  if (text == "Shared"sv) return check_shared(ck, call, name, expected);
  if (text == "Sealed"sv || (text.size() > 9 && starts(text, "__sealed_")))
    return check_sealed_call(ck, call, name, text, expected);
  if (text == "Mutex"sv || text == "RwLock"sv) return check_lock_alone(ck, call, name, text);
  if (text == "Weak"sv) return check_weak(ck, call, name);
  if (text == "Shared::same"sv) return check_shared_same(ck, call, name);
  return kNotTaken;
}

}  // namespace kvc
