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

namespace {

constexpr const char* kLockHoldsStruct = "a Mutex or RwLock holds a struct (Shared(Mutex(Counts { ... })))";
constexpr const char* kSharedStatic =
    "a Shared value cannot hold references but static ones (of let globals, or std::to_static's): its owners "
    "would carry its loans";

bool starts(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// The type of a checked argument, one reference looked through.
int64_t through_one_ref(Checker& ck, int64_t t) {
  const int64_t r = resolve(ck, t);
  return tk(ck.types, r) == G_TK_REF ? resolve(ck, ta(ck.types, r)) : r;
}

int64_t check_shared(Checker& ck, int64_t call, NameId name, int64_t expected) {
  if (!row_arity(ck, call, 1, name)) return G_TY_VOID;
  const SyntaxTree& t = ck.tree();
  const int64_t v = row_arg(ck, call, 0);
  const int64_t lock = lock_kind_call(ck, v);
  const int64_t p = lock > 0 ? syn::nat(t, CallNode{t, v}.args(), 0) : v;
  int64_t payload;
  if (expected >= 0 && kind_of(ck, expected) == G_TK_SHARED)
    payload = check_expr_t(ck, p, ta(ck.types, resolve(ck, expected)));
  else
    payload = check_expr(ck, p);
  if (lock > 0) {
    // The lock call is never checked as a call of its own: it has the payload's type.
    expr_type(ck, v) = static_cast<int32_t>(payload);
    if (kind_of(ck, payload) != G_TK_STRUCT) err(ck, v, "E0444", kLockHoldsStruct);
  }
  shared_payload(ck, call, payload);
  if (carries_ref(ck, payload)) {
    const std::vector<int64_t> loans = ck.body().carried;
    if (need_static(ck, loans, NodeId(call)) == 0) err(ck, call, "E0444", kSharedStatic);
  }
  ck.body().carried.clear();
  return types_add(ck.types, G_TK_SHARED, resolve(ck, payload), lock);
}

// Mutex(v) or RwLock(v) written anywhere but as Shared's argument.
int64_t check_lock_alone(Checker& ck, int64_t call, NameId name, const std::string& text) {
  err(ck, call, "E0444", "a Mutex or RwLock is a Shared's value, which its owners lock: Shared(" + text + "(v))");
  if (!row_arity(ck, call, 1, name)) return G_TY_VOID;
  return check_expr(ck, row_arg(ck, call, 0));
}

int64_t check_weak(Checker& ck, int64_t call, NameId name) {
  if (!row_arity(ck, call, 1, name)) return G_TY_VOID;
  const int64_t s = through_one_ref(ck, check_expr(ck, row_arg(ck, call, 0)));
  if (tk(ck.types, s) == G_TK_SEALED) {
    err(ck, call, "E0444",
        "a Sealed value has no Weak: Sealed values form no cycles (nothing in one is written), so a back link is "
        "never needed");
    ck.body().carried.clear();
    return types_add(ck.types, G_TK_WEAK, ta(ck.types, s), 0);
  }
  if (tk(ck.types, s) != G_TK_SHARED) {
    err(ck, call, "E0444", "Weak(s) takes a Shared value: Weak(Shared(Node { ... }))");
    ck.body().carried.clear();
    return G_TY_VOID;
  }
  ck.body().carried.clear();
  return types_add(ck.types, G_TK_WEAK, ta(ck.types, s), tb(ck.types, s));
}

int64_t check_shared_same(Checker& ck, int64_t call, NameId name) {
  if (!row_arity(ck, call, 2, name)) return G_TY_VOID;
  for (int64_t i = 0; i < 2; i++) {
    const int64_t s = through_one_ref(ck, check_expr(ck, row_arg(ck, call, i)));
    if (tk(ck.types, s) != G_TK_SHARED) err(ck, call, "E0444", "Shared::same takes two Shared values");
  }
  ck.body().carried.clear();
  return G_TY_BOOL;
}

}  // namespace

// ---- helpers of the rows ----------------------------------------------------------------------

int64_t row_argc(const Checker& ck, int64_t call) {
  const int64_t list = CallNode{ck.tree(), call}.args();
  return list <= 0 ? 0 : syn::nlen(ck.tree(), list);
}

int64_t row_arg(const Checker& ck, int64_t call, int64_t i) {
  return syn::nat(ck.tree(), CallNode{ck.tree(), call}.args(), i);
}

void mark_unlowerable(Checker& ck, int64_t call) {
  if (!syn::contains(ck.refused_calls, call)) ck.refused_calls.push_back(call);
}

bool row_arity(Checker& ck, int64_t call, int64_t n, NameId name) {
  argc_check(ck, call, n, name);
  if (row_argc(ck, call) == n) return true;
  // Softened: the block's rules would read arguments that are not there.
  for (int64_t i = 0; i < row_argc(ck, call); i++) check_expr_t(ck, row_arg(ck, call, i), -1);
  ck.body().carried.clear();
  mark_unlowerable(ck, call);
  return false;
}

// ---- the rows -------------------------------------------------------------------------------------

int64_t shared_rows(Checker& ck, int64_t call, NameId name, const std::string& text, int64_t expected) {
  if (text == "Shared") return check_shared(ck, call, name, expected);
  if (text == "Sealed" || (text.size() > 9 && starts(text, "__sealed_")))
    return check_sealed_call(ck, NodeId(call), name, text, TypeId(expected));
  if (text == "Mutex" || text == "RwLock") return check_lock_alone(ck, call, name, text);
  if (text == "Weak") return check_weak(ck, call, name);
  if (text == "Shared::same") return check_shared_same(ck, call, name);
  return kNotTaken;
}

}  // namespace kvc
