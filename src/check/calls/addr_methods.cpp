// The operations of an Address(T), written as methods (p.load(),
// p.store(v), p.at(i), p.byte_at(i), p.fetch_add(v, order), ...), are
// builtins: the method call becomes a call of "__addr_" and the operation's
// name with the receiver first. The builtin checks ask address_arg for
// their first argument and addr_atomic_nv for the number of value operands
// of an atomic operation; lowering asks addr_atomic_nv the same.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

struct AtomicOp {
  std::string_view name;
  int64_t values;
};

// The atomic operations and the values each takes between the address and
// the ordering.
constexpr AtomicOp kAtomicOps[] = {
    {"atomic_load", 0}, {"atomic_store", 1}, {"exchange", 1}, {"fetch_add", 1}, {"fetch_sub", 1},
    {"fetch_and", 1},   {"fetch_or", 1},     {"fetch_xor", 1}, {"cas", 2},
};

constexpr std::string_view kPlainOps[] = {"load", "store", "at", "byte_at"};

}  // namespace

int64_t addr_atomic_nv(std::string_view op) {
  for (const AtomicOp& a : kAtomicOps)
    if (a.name == op) return a.values;
  return -1;
}

bool address_method(Checker& ck, NodeId call, NodeId callee, NodeId recv, NameId name) {
  const std::string text = nm(ck, name);
  std::string builtin;
  for (std::string_view p : kPlainOps)
    if (text == p) builtin = "__addr_" + text;
  if (addr_atomic_nv(text) >= 0) builtin = "__addr_" + text;
  if (builtin.empty()) {
    err_name(ck, call, "E0371", "no such operation of an Address (load, store, at, byte_at):", name);
    return false;
  }
  SyntaxTree& t = ck.tree();
  const NameId b = intern_name(ck, builtin);
  const NodeId id = new_node(ck, G_E_IDENT, callee);
  Ident{t, id}.set_name(b);
  Ident{t, id}.set_bound(b);
  std::vector<int64_t> args{NodeId(recv).raw()};
  const ListId own = CallNode{t, call}.args();
  for (int64_t i = 0; !own.is_none() && i < syn::nlen(t, own); i++) args.push_back(syn::nat(t, own, i));
  CallNode{t, call}.set_callee(id);
  CallNode{t, call}.set_args(node_list(ck, args));
  return true;
}

TypeId address_arg(Checker& ck, NodeId call, NodeId arg, const std::string& what) {
  const TypeId d = resolve(ck, deref_all(ck, check_expr(ck, arg)));
  if (tk(ck.types, d) == G_TK_PTR && type_as<PtrTy>(ck.types, d).is_address) return d;
  err(ck, call, "E0353", what + " takes an Address");
  return d;
}

}  // namespace kvc
