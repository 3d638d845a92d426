// if (let x = value) { ... } else { ... }, and through it while (let ...):
// the optional is tested against none (its word is 0 exactly then), and
// the then branch binds its payload: by value (retained when the payload
// is a counted object the binding does not take over), or as a reference
// where the checker recorded a `mut &` binding.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// Whether the checker drops the binding `name` at the then branch's end.
bool drops_binding(Lowerer& L, NodeId s, int64_t name) {
  const int64_t d = lo::drop_list(L, NodeId(s));
  for (int64_t i = 0, n = d == 0 ? 0 : lo::nlen(L, ListId(d - 1)); i < n; i++)
    if (lo::word_at(L, ListId(d - 1), i) == name) return true;
  return false;
}

}  // namespace

void lower_iflet(Lowerer& L, NodeId s) {
  const CheckedProgram& C = *L.ck;
  const auto iflet = lo::view<IfLetNode>(L, s);
  const NodeId x = iflet.value();
  const ValueId raw = lower_expr(L, NodeId(x));
  const TypeId T0 = ty(L, NodeId(x));
  const ValueId w = autoderef(L, ValueId(raw), TypeId(T0));
  const BlockId then_b = blk_new(L), else_b = blk_new(L), join = blk_new(L);
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_NE, w, konst(L, 0)), then_b, else_b);
  L.cur = then_b;
  const TypeId OT = rs(L, TypeId(C.deref_all(TypeId(T0))));
  if (tk(C.types(), OT) != G_TK_OPT) internal_failure("if let over a value that is not optional");
  const ValueId payload = opt_unwrap(L, w, TypeId(OT));
  const int32_t slot = new_slot(L);
  // The payload under its references; a Shared or Sealed payload is the
  // counted value itself.
  TypeId P = rs(L, type_as<InnerTy>(C.types(), OT).inner);
  while (tk(C.types(), P) == G_TK_REF || tk(C.types(), P) == G_TK_RREF) P = rs(L, type_as<InnerTy>(C.types(), P).inner);
  const bool is_fresh = fresh(L, NodeId(x));
  if (is_str(L, TypeId(P)) && !is_fresh) rtcall1(L, G_RT_STR_RETAIN, payload);
  // A fresh optional's box is given back once its payload is out.
  if (opt_boxed(L, TypeId(P)) && is_str(L, TypeId(OT)) && is_fresh) rtcall1(L, G_RT_STR_RELEASE, w);
  if (C.iflet_by_ref(s)) {
    bind(L, iflet.name(), slot, TypeId(L.inst.ref_type(TypeId(P))));
    ins(L, G_K_SETLOCAL, slot, tk(C.types(), P) == G_TK_STRUCT ? payload : raw, 0);
  } else {
    // A binding that owns its payload while the source still holds it
    // (neither moved out nor copied) owns a copy, never the same value.
    ValueId val = payload;
    if (!is_str(L, TypeId(P)) && droppable(L, TypeId(P)) && !is_fresh && C.clone_mark(NodeId(x)) != 1 && drops_binding(L, s, iflet.name().raw()))
      val = ins(L, G_K_CLONE, L.inst.concrete(TypeId(P)), payload, 0);
    bind(L, iflet.name(), slot, TypeId(P));
    ins(L, G_K_SETLOCAL, slot, val, 0);
  }
  lower_stmt(L, iflet.then_stmt());
  emit_drops(L, s);
  jump(L, join);
  L.cur = else_b;
  lower_stmt(L, iflet.else_stmt());
  jump(L, join);
  L.cur = join;
}

}  // namespace kvc
