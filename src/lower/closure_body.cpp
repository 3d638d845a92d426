// The generated functions of a closure, lowered from the closure work
// queue one at a time after the function the closure is written in: the
// body (the declared parameters, then one word per capture: a copied
// capture's value or a shared capture's address), the ".env" routine that
// a call through the closure's value reaches (the declared arguments, then
// the value; it loads the captures and calls the body), and the release
// routines of owned (".drop") and lent (".free") environments.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/closures.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

namespace {

using Row = CheckedProgram::ClosureRow;

// The declared parameters of a closure's declaration.
std::vector<int64_t> declared(const Lowerer& L, NodeId decl) {
  std::vector<int64_t> out;
  const ListId params = lo::view<FnDecl>(L, decl).params();
  for (int64_t i = 0, n = lo::nlen(L, params); i < n; i++)
    if (lo::kind(L, lo::nat(L, params, i)) == G_D_PARAM) out.push_back((lo::nat(L, params, i)).raw());
  return out;
}

bool can_fail(const Lowerer& L, const Row& row) { return lo::nlen(L, lo::view<FnDecl>(L, row.decl).fails()) != 0; }

void routine_reset(Lowerer& L) {
  L.caller_region = -1;
  L.tail_name = 0;
  L.frame_mode = false;
  L.twin_mode = false;
  L.fn_can_fail = false;
}

// ".env": the captures loaded from the value, the body called with them
// after the declared arguments, its result (both words when it can fail)
// returned as it is.
void env_routine(Lowerer& L, const Row& row, int64_t body) {
  const int64_t m = static_cast<int64_t>(declared(L, row.decl).size());
  const int64_t n = lo::nlen(L, row.captures);
  std::vector<ValueId> ops;
  for (int64_t i = 0; i < m; i++) ops.push_back(ins(L, G_K_PARAM, i, 0, 0));
  const ValueId e = ins(L, G_K_PARAM, m, 0, 0);
  for (int64_t i = 0; i < n; i++) ops.push_back(ins_field(L, G_K_LOAD, e, 8 + 8 * i, 8));
  const PoolList list = val_list(L, ops);
  L.fn_can_fail = can_fail(L, row);
  if (L.fn_can_fail) {
    const ValueId r = ins(L, G_K_CALL, body, list, 1);
    term(L, G_TM_RET, ins(L, G_K_PAIR, r, ins(L, G_K_FAILID, r, 0, 0), 0), 0, 0);
  } else {
    term(L, G_TM_RET, ins(L, G_K_CALL, body, list, 0), 0, 0);
  }
}

// ".drop" (owned: the box references of the shared captures released) and
// ".free" (lent: it owns nothing it points to); both free the record.
void release_routine(Lowerer& L, const Row& row, bool owned) {
  const int64_t n = lo::nlen(L, row.captures);
  const ValueId p = ins(L, G_K_PARAM, 0, 0, 0);
  if (owned)
    for (int64_t i = 0; i < n; i++)
      if (lo::word_at(L, row.capture_copies, i) != 1) rtcall1(L, G_RT_STR_RELEASE, ins_field(L, G_K_LOAD, p, 8 + 8 * i, 8));
  rtcall2(L, G_RT_FREE, ins(L, G_K_BIN, G_O_MINUS, p, konst(L, 16)), konst(L, 24 + 8 * n));
}

// After the body is lowered, every use of a shared capture's slot goes
// through the address the caller passed for it.
void shared_captures_through(Lowerer& L, ValueId first, const std::vector<int32_t>& slots,
                             const std::vector<ValueId>& addrs, ValueId zero) {
  if (slots.empty()) return;
  Kir& k = L.kir;
  for (int32_t x = static_cast<int32_t>(first.raw()), end = kir_size(k); x < end; x++) {
    const ValueId v(x);
    const int op = k.ops[v];
    if (op != G_K_LOCAL && op != G_K_SETLOCAL && op != G_K_SLOTADDR) continue;
    ValueId a = ValueId::none();
    for (size_t i = 0; i < slots.size(); i++)
      if (slots[i] == local_slot(k, v)) a = addrs[i];
    if (a.is_none()) continue;
    if (op == G_K_LOCAL)
      reform(k, v, Load{a, 0, 8});
    else if (op == G_K_SETLOCAL)
      reform(k, v, Store{a, 0, as<SetLocal>(k, v).value});
    else
      reform(k, v, Bin{G_O_PLUS, a, zero});
  }
}

// The body: declared parameters bound (and boxed when a leaving closure
// inside shares them), captures bound to slots of their own, the
// statements lowered under this closure's label.
void body_routine(Lowerer& L, const Row& row, ValueId first) {
  const std::vector<int64_t> params = declared(L, row.decl);
  const int64_t m = static_cast<int64_t>(params.size());
  const int64_t n = lo::nlen(L, row.captures);
  std::vector<ValueId> in;
  for (int64_t i = 0; i < m + n; i++) in.push_back(ins(L, G_K_PARAM, i, 0, 0));
  for (int64_t i = 0; i < m; i++) {
    const auto p = lo::view<ParamDecl>(L, NodeId(params[static_cast<size_t>(i)]));
    const int32_t s = new_slot(L);
    const int64_t t = rs(L, TypeId(L.inst.ty_of(p.type()))).raw();
    bind(L, p.name(), s, TypeId(t));
    box_if(L, NodeId(params[static_cast<size_t>(i)]), s, TypeId(t), p.name());
    ins(L, G_K_SETLOCAL, s, in[static_cast<size_t>(i)], 0);
  }
  std::vector<int32_t> shared_slots;
  std::vector<ValueId> shared_addrs;
  for (int64_t i = 0; i < n; i++) {
    const int32_t s = new_slot(L);
    const ValueId a = in[static_cast<size_t>(m + i)];
    bind(L, lo::name_at(L, row.captures, i), s, rs(L, lo::type_at(L, row.capture_types, i)));
    if (lo::word_at(L, row.capture_copies, i) == 1) {
      ins(L, G_K_SETLOCAL, s, a, 0);
    } else {
      shared_slots.push_back(s);
      shared_addrs.push_back(a);
    }
  }
  const ValueId zero = konst(L, 0);
  L.fn_can_fail = can_fail(L, row);
  lower_stmt(L, lo::view<FnDecl>(L, row.decl).body());
  emit_drops(L, row.decl);
  shared_captures_through(L, first, shared_slots, shared_addrs, zero);
}

}  // namespace

void lower_cl_routine(Lowerer& L, size_t q) {
  const CheckedProgram& C = *L.ck;
  const Lowerer::ClosureJob job = L.cl_jobs[q];
  const int kind = job.kind;
  const ClosureId c = job.closure;
  const int64_t label = job.label.raw();
  const Row row = C.closure_row(c);
  routine_reset(L);
  const int64_t line = line_of(L, row.decl);
  if (line != 0) L.kir.cur_line = line;
  L.cur_fn = row.decl;
  if (kind == kClBody) {
    L.anc_decls.push_back(row.decl.raw());
    L.anc_labels.push_back(label);
  }
  const ValueId first = begin_function(L);
  if (kind == kClDrop || kind == kClFree)
    release_routine(L, row, kind == kClDrop);
  else if (kind == kClEnv)
    env_routine(L, row, job.extra);
  else
    body_routine(L, row, first);
  end_function(L, "K_" + lab(lo::name_text(L, NameId(label))), first);
  L.inst.unbind();
}

}  // namespace kvc
