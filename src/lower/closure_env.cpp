// Closure values and calls of closures. A closure called by its name (a
// nested function, or a function expression held in a local whose value
// neither leaves nor is lent) is a direct call of its body with the
// captured variables as hidden arguments after the declared ones. A closure
// whose value is needed is a counted environment record of 24 + 8n bytes
// {count, negated address of its release routine, address of its ".env"
// routine, the n captures}, whose value is the address of the third word:
// an owned one holds copies and counted box references and is released by
// ".drop"; a lent one holds the addresses of the shared variables and is
// released by ".free". A function expression with neither copies its
// copied captures into snapshot slots where it is evaluated; the direct
// calls pass those.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/closures.h"
#include "lower/lower.h"
#include "lower/shared.h"
#include "support/fail.h"

namespace kvc {

namespace {

using Row = CheckedProgram::ClosureRow;

int64_t capture_count(const Lowerer& L, const Row& row) { return lo::nlen(L, row.captures); }
NameId capture_name(const Lowerer& L, const Row& row, int64_t i) { return lo::name_at(L, row.captures, i); }
bool capture_copied(const Lowerer& L, const Row& row, int64_t i) { return lo::word_at(L, row.capture_copies, i) == 1; }

// The slot of a captured variable in the code that makes or calls the
// closure.
int64_t capture_slot(Lowerer& L, const Row& row, int64_t i) {
  const int64_t s = slot_of(L, capture_name(L, row, i));
  if (s < 0) not_lowered(L, row.decl, "closure captures of this kind");
  return s;
}

NameId suffixed(Lowerer& L, NameId label, const char* suffix) {
  return L.inst.name(lo::name_text(L, NameId(label)) + suffix);
}

// A new environment of closure c released by the routine of kind `release`.
ValueId make_env(Lowerer& L, ClosureId c, bool lent) {
  const Row row = L.ck->closure_row(c);
  const NameId label = cl_label(L, c);
  cl_queue(L, kClBody, c, label, 0);
  const NameId env = suffixed(L, label, ".env");
  cl_queue(L, kClEnv, c, env, label.raw());
  const NameId release = suffixed(L, label, lent ? ".free" : ".drop");
  cl_queue(L, lent ? kClFree : kClDrop, c, release, 0);
  const int64_t n = capture_count(L, row);
  const ValueId r = rtcall1(L, G_RT_ALLOC, konst(L, 24 + 8 * n));
  ins_field(L, G_K_STORE, r, 0, konst(L, 1));
  ins_field(L, G_K_STORE, r, 8, ins(L, G_K_NEG, ins(L, G_K_FNADDR, release, 0, 0), 0, 0));
  const ValueId v = ins(L, G_K_BIN, G_O_PLUS, r, konst(L, 16));
  ins_field(L, G_K_STORE, v, 0, ins(L, G_K_FNADDR, env, 0, 0));
  for (int64_t i = 0; i < n; i++) {
    const int64_t s = capture_slot(L, row, i);
    ValueId w;
    if (capture_copied(L, row, i))
      w = ins(L, G_K_LOCAL, s, 0, 0);
    else if (lent)
      w = slot_addr(L, capture_name(L, row, i));
    else
      w = rtcall1(L, G_RT_STR_RETAIN, slot_addr(L, capture_name(L, row, i)));
    ins_field(L, G_K_STORE, v, 8 + 8 * i, w);
  }
  return v;
}

// The snapshot slots recorded for closure c, 0 none (the last entry counts).
int64_t snapshot_of(const Lowerer& L, ClosureId c) {
  for (size_t i = L.cl_snaps.size(); i-- > 0;)
    if (L.cl_snaps[i].closure == c) return L.cl_snaps[i].slots;
  return 0;
}

// The hidden arguments of a direct call of closure c: a copied capture's
// value (its snapshot's when the expression took one), a shared capture's
// address (the box pointer of a boxed variable, once the function is done).
void cl_hidden(Lowerer& L, ClosureId c, std::vector<ValueId>& ops) {
  const Row row = L.ck->closure_row(c);
  const ListId snap = ListId(snapshot_of(L, c));
  for (int64_t i = 0, n = capture_count(L, row); i < n; i++) {
    const int64_t s = capture_slot(L, row, i);
    if (!capture_copied(L, row, i)) {
      ops.push_back(slot_addr(L, capture_name(L, row, i)));
      continue;
    }
    const int64_t from = !snap.is_none() ? lo::word_at(L, snap, i) : s;
    ops.push_back(ins(L, G_K_LOCAL, from, 0, 0));
  }
}

}  // namespace

ValueId cl_env(Lowerer& L, ClosureId c) { return make_env(L, c, false); }
ValueId cl_env_lent(Lowerer& L, ClosureId c) { return make_env(L, c, true); }

ValueId lower_fn_expr(Lowerer& L, NodeId node) {
  const CheckedProgram& C = *L.ck;
  const ClosureId c = C.closure_of(lo::view<FnExpr>(L, node).decl());
  if (c.is_none()) internal_failure("a function expression without a closure entry");
  const Row row = C.closure_row(c);
  if (row.lent != 0) return cl_env_lent(L, c);
  if (row.escapes) return cl_env(L, c);
  cl_queue(L, kClBody, c, cl_label(L, c), 0);
  std::vector<int64_t> slots;
  for (int64_t i = 0, n = capture_count(L, row); i < n; i++) {
    if (!capture_copied(L, row, i)) {
      slots.push_back(-1);
      continue;
    }
    const int32_t s = new_slot(L);
    ins(L, G_K_SETLOCAL, s, ins(L, G_K_LOCAL, capture_slot(L, row, i), 0, 0), 0);
    slots.push_back(s);
  }
  L.cl_snaps.push_back({c, slots.empty() ? 0 : L.inst.node_list(slots).raw()});
  return konst(L, 0);
}

ValueId lower_cl_call(Lowerer& L, NodeId call) {
  const CheckedProgram& C = *L.ck;
  const ClosureId c = C.closure_call_at(call);
  if (c.is_none()) internal_failure("a call of a closure without a closure entry");
  const Row row = C.closure_row(c);
  if (row.is_expr && (row.escapes || row.lent == 2)) return lower_icall(L, NodeId(call));
  const NameId label = cl_label(L, c);
  cl_queue(L, kClBody, c, label, 0);
  const TypeId t = rs(L, ty(L, lo::view<CallNode>(L, call).callee()));
  const ListId args = lo::view<CallNode>(L, call).args();
  CallOperands A = call_operands(L);
  const ShBorrows borrows(L);
  for (int64_t i = 0, na = lo::nlen(L, args); i < na; i++) {
    const NodeId a = lo::nat(L, args, i);
    const TypeId p = rs(L, TypeId(C.fn_param_ty(TypeId(t), i)));
    if (view_to_ref(L, NodeId(a), TypeId(p))) {
      A.ops.push_back(view_ref(L, NodeId(a)));
      continue;
    }
    if (sealed_to_ref(L, NodeId(a), TypeId(p))) {
      A.ops.push_back(sealed_word(L, NodeId(a)));
      continue;
    }
    sh_ref_borrow(L, NodeId(a));
    if (ValueId v = ValueId(0); !late_ref(L, ListId(args), i) && sh_arg_lower(L, NodeId(a), v)) {
      A.ops.push_back(v);
      continue;
    }
    call_operand(L, A, ListId(args), i, NodeId(a), true);
  }
  call_operands_end(L, A);
  cl_hidden(L, c, A.ops);
  const PoolList list = val_list(L, A.ops);
  const bool fails = lo::nlen(L, lo::view<FnDecl>(L, row.decl).fails()) != 0;
  const ValueId v = ins(L, G_K_CALL, label, list, fails ? 1 : 0);
  if (fails) L.task_failure = ins(L, G_K_FAILID, v, 0, 0);
  sh_unborrow(L, borrows);
  return v;
}

ClosureId cl_value_at(const Lowerer& L, NodeId node) {
  if (!L.ck->nested_fns()) return ClosureId::none();
  return L.ck->closure_value_at(node);
}

void lower_nested_fn(Lowerer& L, NodeId s) {
  const ClosureId c = L.ck->closure_of(lo::view<FnDeclStmt>(L, s).decl());
  if (c.is_none()) internal_failure("a nested function without a closure entry");
  cl_queue(L, kClBody, c, cl_label(L, c), 0);
}

}  // namespace kvc
