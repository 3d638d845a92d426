// Interfaces: a struct value converted into an interface value (one word:
// the struct's tag in the top 16 bits, the 48-bit address of its storage
// below), and calls of interface methods. A receiver whose struct type is
// known calls that struct's method directly; an interface value is
// dispatched through a chain of tag tests, one per conforming struct in
// the order the conformances were recorded, ending in a trap. An async
// method is called through its wrapper (the call gives the future) from
// async code and through its synchronous twin from synchronous code.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

namespace {

constexpr int64_t kPayloadMask = (int64_t{1} << 48) - 1;

// How an interface call runs its method: an ordinary call; the
// synchronous twin of an async method, where synchronous code (or a twin)
// calls it; or the wrapper of an async method, whose call gives the future
// and fails only when that future is awaited.
enum class CallForm { kPlain, kTwin, kFuture };

CallForm call_form(Lowerer& L, NodeId n, NodeId D) {
  if (lo::view<FnDecl>(L, D).is_async() != 1) return CallForm::kPlain;
  return L.ck->blocking_mark(NodeId(n)) == 1 || L.twin_mode ? CallForm::kTwin : CallForm::kFuture;
}

// The function to call for method d on a receiver of type R: a method of
// a generic struct is called in its instance for R's type arguments, an
// async method called synchronously in its twin. A generic struct
// implements a generic interface with its type parameters in order, so
// the type arguments of an interface value's type are those of the
// struct instance behind it.
NameId method_callee(Lowerer& L, NodeId n, NodeId d, TypeId R, CallForm form) {
  NameId label = lo::view<FnDecl>(L, d).name();
  if (is_generic(L, NodeId(d))) {
    const TypeListId targs = R.raw() > 0 ? term_list(L.ck->types(), R) : TypeListId::none();
    const int64_t k = tkind(L, TypeId(R));
    // The checker refuses a generic struct behind an interface without
    // type parameters (E0368) before this.
    if ((k != G_TK_STRUCT && k != G_TK_IFACE) || targs.is_none())
      not_lowered(L, NodeId(n), "calls of a generic struct's methods through an interface value");
    L.call_node = static_cast<int32_t>(n.raw());
    label = instance(L, NodeId(d), targs);
    L.call_node = 0;
  }
  return form == CallForm::kTwin ? twin_of(L, NodeId(d), label) : label;
}

// The arguments of an interface call, owned by the callee; a Shared lent
// to the call is borrowed, as for a direct call.
std::vector<ValueId> iface_args(Lowerer& L, NodeId n, NodeId d) {
  std::vector<int64_t> ptypes;
  const ListId params = lo::view<FnDecl>(L, d).params();
  for (int64_t i = 0, np = lo::nlen(L, params); i < np; i++) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) == G_D_PARAM) ptypes.push_back((rs(L, TypeId(L.inst.ty_of(lo::view<ParamDecl>(L, p).type())))).raw());
  }
  const ListId args = lo::view<CallNode>(L, n).args();
  CallOperands A = call_operands(L);
  std::vector<ValueId>& ops = A.ops;
  for (int64_t k = 0, na = lo::nlen(L, args); k < na; k++) {
    const NodeId a = lo::nat(L, args, k);
    const bool typed = k < static_cast<int64_t>(ptypes.size());
    if (typed && k > 0 && view_to_ref(L, NodeId(a), TypeId(ptypes[static_cast<size_t>(k)]))) {
      ops.push_back(view_ref(L, NodeId(a)));
      continue;
    }
    if (typed && sealed_to_ref(L, NodeId(a), TypeId(ptypes[static_cast<size_t>(k)]))) {
      ops.push_back(sealed_word(L, NodeId(a)));
      continue;
    }
    sh_ref_borrow(L, NodeId(a));
    if (ValueId v = ValueId(0); !late_ref(L, ListId(args), k) && sh_arg_lower(L, NodeId(a), v)) {
      ops.push_back(v);
      continue;
    }
    call_operand(L, A, ListId(args), k, NodeId(a), true);
  }
  call_operands_end(L, A);
  return ops;
}

// The call of struct method I, for a receiver of type R, with the
// operands; `fails` when the interface method declares failures: then
// `failure` receives the failure id (the constant 0 when I itself declares
// none). A pair result comes back as a new tuple block, a fixed-size one
// in a fresh heap array given to the call as its destination.
ValueId impl_call(Lowerer& L, NodeId n, NodeId I, TypeId R, std::vector<ValueId> ops, CallForm form,
                  bool fails, ValueId& failure) {
  // A method that allocates in its caller's region takes that region as a
  // hidden last operand; the other implementations take none.
  if (region_fn(L, NodeId(I))) ops.push_back(cur_region(L));
  const NameId label = NameId(method_callee(L, n, I, R, form));
  const TypeId result = ty(L, NodeId(n));
  if (!fails && pair_fn(L, NodeId(I), TypeId(result))) return pair_call_value(L, label, val_list(L, ops), TypeId(result));
  if (!fails && fixed_fn(L, NodeId(I), TypeId(result))) return fixed_call(L, label, ops, TypeId(result));
  const PoolList list = val_list(L, ops);
  if (!fails) return ins(L, G_K_CALL, label, list, 0);
  const bool own_fails = lo::nlen(L, lo::view<FnDecl>(L, I).fails()) != 0;
  const ValueId x = ins(L, G_K_CALL, label, list, own_fails ? 1 : 0);
  failure = own_fails ? ins(L, G_K_FAILID, x, 0, 0) : konst(L, 0);
  return x;
}

// The tag chain over the conforming structs of the interface declaration.
ValueId dispatch(Lowerer& L, NodeId n, NodeId D, NameId m, TypeId T, std::vector<ValueId> ops,
                 CallForm form, bool fails) {
  const int64_t iface = type_as<IfaceTy>(L.ck->types(), T).decl.raw();
  const CheckedProgram& C = *L.ck;
  const ListId params = lo::view<FnDecl>(L, D).params();
  NodeId self_ty = NodeId::none();
  for (int64_t i = 0, np = lo::nlen(L, params); i < np && self_ty.is_none(); i++)
    if (lo::kind(L, lo::nat(L, params, i)) == G_D_PARAM) self_ty = lo::view<ParamDecl>(L, lo::nat(L, params, i)).type();
  ValueId w = ops[0];
  if (!self_ty.is_none() && lo::kind(L, self_ty) == G_T_REF) w = ins(L, G_K_LOAD, w, 0, 8);
  const ValueId tag = ins(L, G_K_BIN, G_K_SHRU, w, konst(L, 48));
  const ValueId ptr = ins(L, G_K_BIN, G_O_AMP, w, konst(L, kPayloadMask));
  const int32_t W = new_slot(L), V = new_slot(L);
  ins(L, G_K_SETLOCAL, W, konst(L, 0), 0);
  ins(L, G_K_SETLOCAL, V, konst(L, 0), 0);
  const BlockId J = blk_new(L);
  ops[0] = ptr;
  for (const Conformance& c : C.conformances()) {
    if (c.iface.raw() != iface) continue;
    const BlockId H = blk_new(L), M = blk_new(L);
    term(L, G_TM_BR, ins(L, G_K_BIN, G_O_EQEQ, tag, konst(L, c.tag)), H, M);
    L.cur = H;
    const int64_t st_name = lo::view<StructDecl>(L, c.st).name().raw();
    const NodeId I = NodeId(C.method_of(NameId(st_name), m));
    if (I.raw() > 0) {
      ValueId failure = ValueId::none();
      const ValueId x = impl_call(L, n, I, T, ops, form, fails, failure);
      if (fails) ins(L, G_K_SETLOCAL, V, failure, 0);
      ins(L, G_K_SETLOCAL, W, x, 0);
    } else {
      // The conformance lacks the method (its E0365 was softened).
      soft_trap(L, 365, lo::line_no(L, n));
    }
    jump(L, J);
    L.cur = M;
  }
  rtcall1(L, G_RT_TRAP_STR, str_lit(L, "an interface value with an unknown tag"));
  jump(L, J);
  L.cur = J;
  if (fails) L.task_failure = ins(L, G_K_LOCAL, V, 0, 0);
  return ins(L, G_K_LOCAL, W, 0, 0);
}

// The call of method m on the receiver's struct, directly when its type
// is known, else through the tag chain.
ValueId iface_dispatch(Lowerer& L, NodeId n, NodeId D, NameId m, const std::vector<ValueId>& ops) {
  const CheckedProgram& C = *L.ck;
  const TypeListId targs = C.call_targs(NodeId(n));
  const TypeId T = !targs.is_none() ? rs(L, TypeId(L.inst.concrete(type_at(C.types(), targs, 0)))) : TypeId(0);
  const CallForm form = call_form(L, n, D);
  const bool fails = form != CallForm::kFuture && lo::nlen(L, lo::view<FnDecl>(L, D).fails()) != 0;
  const int64_t k = tkind(L, TypeId(T));
  if (k == G_TK_STRUCT && !ops.empty()) {
    const NodeId I(C.method_of(lo::view<StructDecl>(L, type_as<StructTy>(C.types(), T).decl).name(), m));
    // The conformance lacks the method (its E0365 was softened).
    if (I.raw() <= 0) {
      soft_trap(L, 365, lo::line_no(L, n));
      return konst(L, 0);
    }
    ValueId failure = ValueId::none();
    const ValueId x = impl_call(L, n, I, T, ops, form, fails, failure);
    if (fails) L.task_failure = failure;
    return x;
  }
  if (k == G_TK_IFACE && !ops.empty()) return dispatch(L, n, D, m, T, ops, form, fails);
  rtcall1(L, G_RT_TRAP_STR, str_lit(L, "an interface call on a type that does not implement it"));
  return konst(L, 0);
}

}  // namespace

ValueId lower_iface_call(Lowerer& L, NodeId n, NodeId D, NameId m) {
  const ShBorrows borrows(L);
  std::vector<ValueId> ops = iface_args(L, n, D);
  const ValueId x = iface_dispatch(L, n, D, m, ops);
  // Both the value and the failure paths pass here: the borrows end
  // before either is looked at.
  sh_unborrow(L, borrows);
  return x;
}

ValueId iface_value(Lowerer& L, NodeId node, ValueId v, TypeId target) {
  const CheckedProgram& C = *L.ck;
  const TypeId T = rs(L, target);
  if (tkind(L, TypeId(T)) == G_TK_UNION) not_lowered(L, node, "union values");
  const TypeId S = rs(L, TypeId(L.inst.concrete(ty(L, node))));
  if (tkind(L, TypeId(T)) != G_TK_IFACE || tkind(L, TypeId(S)) != G_TK_STRUCT)
    not_lowered(L, node, "interface values of this type");
  const int64_t tag = C.conform_tag(type_as<DeclTy>(C.types(), S).decl, type_as<DeclTy>(C.types(), T).decl);
  if (tag <= 0) internal_failure("an interface value of a struct that does not conform");
  return ins(L, G_K_BIN, G_O_PIPE, v, konst(L, tag << 48));
}

}  // namespace kvc
