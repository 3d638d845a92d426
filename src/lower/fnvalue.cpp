// Function values: a named function taken as a value, the ".v" adapters
// that give a function of another calling shape the one shape every call
// through a function value uses, and those calls themselves.
//
// The shape: the declared arguments, then the function value as one extra
// last argument; one result word, or the value and the failure id when
// the function type declares failures and is not async.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

namespace {

// The declared (run-time) parameters of a function declaration.
std::vector<int64_t> declared_params(Lowerer& L, NodeId decl) {
  std::vector<int64_t> out;
  const ListId params = lo::view<FnDecl>(L, decl).params();
  for (int64_t i = 0, n = lo::nlen(L, params); i < n; i++) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) == G_D_PARAM) out.push_back(p.raw());
  }
  return out;
}

// The resolved result type of a declaration, 0 for none written.
int64_t result_of(Lowerer& L, NodeId decl) {
  const NodeId rnode = lo::view<FnDecl>(L, decl).result_type();
  return !rnode.is_none() ? rs(L, TypeId(L.inst.ty_of(NodeId(rnode)))).raw() : 0;
}

}  // namespace

bool two_word_or_fixed(Lowerer& L, NodeId decl) {
  const int64_t r = result_of(L, decl);
  return pair_fn(L, decl, TypeId(r)) || fixed_fn(L, decl, TypeId(r));
}

namespace {

// Whether the function has the function-value shape itself.
bool own_shape(Lowerer& L, NodeId decl) {
  if (declared_params(L, decl).size() >= 6) return false;
  return !two_word_or_fixed(L, NodeId(decl));
}

}  // namespace

ValueId fn_value_of(Lowerer& L, NameId name) {
  const NodeId decl = L.ck->sym_decl(name);
  if (own_shape(L, decl)) return ins(L, G_K_FNADDR, name, 1, 0);
  for (const Lowerer::LabelRow& r : L.adapters)
    if (r.of == decl.raw()) return ins(L, G_K_FNADDR, r.label.raw(), 1, 0);
  const NameId label = L.inst.name(lo::name_text(L, name) + ".v");
  L.adapters.push_back({static_cast<int32_t>(decl.raw()), label});
  return ins(L, G_K_FNADDR, label, 1, 0);
}

namespace {

// The call of a function that does not fail, giving its result as the one
// word a call through a function value expects: a pair's two words packed
// into a new tuple block, a fixed-size result written into a fresh heap
// array that the call is given as its destination.
ValueId one_word_result(Lowerer& L, NodeId decl, NameId callee, std::vector<ValueId> args) {
  const int64_t r = result_of(L, decl);
  if (pair_fn(L, NodeId(decl), TypeId(r))) return pair_call_value(L, callee, val_list(L, args), TypeId(r));
  if (fixed_fn(L, NodeId(decl), TypeId(r))) return fixed_call(L, callee, args, TypeId(r));
  return ins(L, G_K_CALL, callee, val_list(L, args), 0);
}

}  // namespace

void lower_adapter(Lowerer& L, size_t k) {
  const NodeId decl(L.adapters[k].of);
  const int64_t label = L.adapters[k].label.raw();
  const int64_t line = line_of(L, NodeId(decl));
  if (line != 0) L.kir.cur_line = line;
  const ValueId first = begin_function(L);
  L.cur_fn = NodeId(decl);
  L.caller_region = -1;
  L.tail_name = 0;
  const size_t n = declared_params(L, decl).size();
  std::vector<ValueId> args;
  for (size_t i = 0; i < n; i++) args.push_back(ins(L, G_K_PARAM, static_cast<int64_t>(i), 0, 0));
  ins(L, G_K_PARAM, static_cast<int64_t>(n), 0, 0);  // the function value itself, unused
  const bool async = lo::view<FnDecl>(L, decl).is_async() == 1;
  const bool fails = !async && lo::nlen(L, lo::view<FnDecl>(L, decl).fails()) != 0;
  L.fn_can_fail = fails;
  const NameId callee = lo::view<FnDecl>(L, decl).name();
  // An async function's adapter passes its future on (the wrapper's result).
  if (fails) {
    // Both words of the callee's result are passed through.
    const ValueId x = ins(L, G_K_CALL, callee, val_list(L, args), 1);
    term(L, G_TM_RET, ins(L, G_K_PAIR, x, ins(L, G_K_FAILID, x, 0, 0), 0), 0, 0);
  } else {
    term(L, G_TM_RET, one_word_result(L, decl, callee, args), 0, 0);
  }
  end_function(L, "K_" + lab(lo::name_text(L, NameId(label))), first);
}

namespace {

// How the call holds the callee of a call through a function value when
// function values are counted: a value read from a place the arguments
// could change (a field, an element, a global) is retained for the call
// and released after it (else its environment could be freed before or
// while it runs: 1); a fresh value is the call's own and is released after
// it (2); a local variable cannot change under the call (0).
int callee_hold(Lowerer& L, NodeId callee, TypeId t) {
  if (!is_str(L, TypeId(t))) return 0;
  const int64_t k = lo::kind(L, callee);
  if (k == G_E_CALL || k == G_E_FN) return fresh(L, NodeId(callee)) ? 2 : 0;
  return k != G_E_IDENT || slot_of(L, lo::view<Ident>(L, callee).name()) < 0 ? 1 : 0;
}

}  // namespace

ValueId lower_icall(Lowerer& L, NodeId n) {
  const CheckedProgram& C = *L.ck;
  const NodeId callee = lo::view<CallNode>(L, n).callee();
  ValueId f = lower_expr(L, NodeId(callee));
  TypeId t = rs(L, ty(L, NodeId(callee)));
  if (C.is_ref(TypeId(t))) {
    f = ins(L, G_K_LOAD, f, 0, 8);
    t = rs(L, TypeId(C.deref_all(TypeId(t))));
  }
  if (tkind(L, TypeId(t)) != G_TK_FN) internal_failure("a call through a value that is not a function");
  const int hold = callee_hold(L, callee, t);
  if (hold == 1) f = rtcall1(L, G_RT_STR_RETAIN, f);
  const ListId args = lo::view<CallNode>(L, n).args();
  CallOperands A = call_operands(L);
  std::vector<ValueId>& ops = A.ops;
  const ShBorrows borrows(L);
  for (int64_t i = 0, na = lo::nlen(L, args); i < na; i++) {
    const NodeId a = lo::nat(L, args, i);
    const TypeId p = rs(L, TypeId(C.fn_param_ty(TypeId(t), i)));
    if (view_to_ref(L, NodeId(a), TypeId(p))) {
      ops.push_back(view_ref(L, NodeId(a)));
      continue;
    }
    if (sealed_to_ref(L, NodeId(a), TypeId(p))) {
      ops.push_back(sealed_word(L, NodeId(a)));
      continue;
    }
    sh_ref_borrow(L, NodeId(a));
    if (ValueId v = ValueId(0); !late_ref(L, ListId(args), i) && sh_arg_lower(L, NodeId(a), v)) {
      ops.push_back(v);
      continue;
    }
    call_operand(L, A, ListId(args), i, NodeId(a), true);
  }
  call_operands_end(L, A);
  ops.push_back(f);
  const ValueId code = ins(L, G_K_LOAD, f, 0, 8);
  const PoolList list = val_list(L, ops);
  if (C.fn_type_fails(TypeId(t)) && !C.fn_type_async(t)) {
    const ValueId v = ins(L, G_K_ICALL, code, list, 1);
    L.task_failure = ins(L, G_K_FAILID, v, 0, 0);
    sh_unborrow(L, borrows);
    if (hold != 0) rtcall1(L, G_RT_STR_RELEASE, f);
    return v;
  }
  const ValueId v = ins(L, G_K_ICALL, code, list, 0);
  sh_unborrow(L, borrows);
  if (hold != 0) rtcall1(L, G_RT_STR_RELEASE, f);
  return v;
}

}  // namespace kvc
