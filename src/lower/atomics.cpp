// Calls of the atomic intrinsics of std/sync and std/sync/atomic (load,
// store, exchange, compare_exchange, the fetch_ family and fence): each
// becomes one `atomic` instruction whose code packs the operation, the
// access width and the memory ordering (operation * 100 + width * 10 +
// ordering; a fence 1000 + ordering). The checker has judged the
// orderings and the payload types; nothing is tested again here.
#include <string>
#include <vector>

#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

struct AtomicOp {
  const char* name;
  int64_t op;      // the row of the operation's macro
  int64_t values;  // value arguments after the Atomic itself
};

// Any name not in the table is a load.
constexpr AtomicOp kOps[] = {
    {"load", 1, 0},      {"store", 2, 1},     {"exchange", 3, 1}, {"compare_exchange", 4, 2},
    {"fetch_add", 5, 1}, {"fetch_sub", 6, 1}, {"fetch_and", 7, 1}, {"fetch_or", 8, 1},
    {"fetch_xor", 9, 1},
};

AtomicOp op_of(const std::string& name) {
  for (const AtomicOp& o : kOps)
    if (name == o.name) return o;
  return kOps[0];
}

bool layer(int64_t k) { return k == G_TK_REF || k == G_TK_RREF || k == G_TK_SHARED || k == G_TK_SEALED; }

// The Atomic's address from the lowered first argument v of type t, and
// its payload type. The outermost reference (or Shared or Sealed value) is
// the address itself; every further layer is a word that holds the next.
ValueId atomic_place(Lowerer& L, ValueId v, TypeId t, TypeId& payload) {
  const CheckedProgram& C = *L.ck;
  TypeId r = rs(L, TypeId(L.inst.concrete(TypeId(t))));
  bool first = true;
  while (layer(tk(C.types(), r))) {
    if (!first) v = ins(L, G_K_LOAD, v, 0, 8);
    first = false;
    r = rs(L, TypeId(L.inst.concrete(type_as<InnerTy>(C.types(), r).inner)));
  }
  if (tk(C.types(), r) != G_TK_ATOMIC) internal_failure("an atomic intrinsic whose first argument is no Atomic");
  payload = rs(L, TypeId(L.inst.concrete(type_as<AtomicTy>(C.types(), r).value)));
  return v;
}

// The access width of an Atomic of the payload type.
int64_t atomic_width(Lowerer& L, TypeId payload) {
  const TypeTable& T = L.ck->types();
  switch (tk(T, payload)) {
    case G_TK_INT: return type_as<IntTy>(T, payload).width;
    case G_TK_BOOL: return 1;
    case G_TK_CHAR: return 4;
    default: return 8;
  }
}

// The one ordering of a compare-exchange: its success ordering s and its
// failure ordering f together (f can add only an acquire part).
int64_t cas_ordering(int64_t success, int64_t failure) {
  if (success == 4 || failure == 4) return 4;
  const bool acquire = success == 1 || success == 3 || failure == 1;
  const bool release = success == 2 || success == 3;
  if (acquire && release) return 3;
  if (release) return 2;
  return acquire ? 1 : 0;
}

}  // namespace

ValueId lower_atomic(Lowerer& L, NodeId n, const std::string& name) {
  const CheckedProgram& C = *L.ck;
  const ListId args = lo::view<CallNode>(L, n).args();
  auto arg = [&](int64_t i) { return lo::nat(L, args, i); };
  if (name == "fence") return ins(L, G_K_ATOMIC, 1000 + C.ord_arg(arg(0)), 0, 0);
  const AtomicOp o = op_of(name);
  int64_t order = C.ord_arg(arg(o.values + 1));
  if (o.op == 4) order = cas_ordering(order, C.ord_arg(arg(o.values + 2)));
  TypeId payload = TypeId(0);
  const ValueId place = lower_expr(L, NodeId(arg(0)));
  std::vector<ValueId> ops{atomic_place(L, place, ty(L, NodeId(arg(0))), payload)};
  for (int64_t i = 1; i <= o.values; i++) ops.push_back(lower_expr(L, NodeId(arg(i))));
  const TypeTable& T = C.types();
  const int64_t width = atomic_width(L, payload);
  const ValueId v = ins(L, G_K_ATOMIC, o.op * 100 + width * 10 + order, val_list(L, ops), 0);
  const bool is_signed = tk(T, payload) == G_TK_INT && type_as<IntTy>(T, payload).is_signed;
  if (o.op != 2 && is_signed && width < 8) return ins(L, G_K_EXT, v, width, 1);
  return v;
}

}  // namespace kvc
