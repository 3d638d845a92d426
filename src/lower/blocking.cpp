// The generated functions of `run_blocking` and `workers`, one set per
// declaration whatever the number of calls:
//   f.b   the job a thread of the blocking pool runs: f on the record's
//         arguments, its result (and failure id) stored in the record,
//         which is then completed;
//   f.w   one worker's job on a thread of its own: f's future run to
//         completion there, then the record completed;
//   f.wc  the record of one more worker, with arguments of its own;
//   f.wf  the calling thread's share: f on the call's own arguments, the
//         record freed, f's future given back.
// A record whose job ended after it was let go is freed by the job, its
// result dropped.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/threads.h"

namespace kvc {

namespace {

NameId suffixed(Lowerer& L, NodeId decl, const char* suffix) {
  return L.inst.name(lo::name_text(L, lo::view<FnDecl>(L, decl).name()) + suffix);
}

std::string symbol_of(Lowerer& L, NodeId decl, const char* suffix) {
  return "K_" + lab(lo::name_text(L, lo::view<FnDecl>(L, decl).name()) + suffix);
}

PoolList list_of(Lowerer& L, const std::vector<ValueId>& items) {
  return val_list(L, items);
}

// The record a job function's parameter (the address of the job word) lies in.
ValueId job_record(Lowerer& L) {
  const ValueId p = ins(L, G_K_PARAM, 0, 0, 0);
  return ins(L, G_K_BIN, G_O_MINUS, p, konst(L, 48));
}

// The call of f on the record's arguments, by f's result convention; its
// value is what the record's result word holds.
ValueId blocking_call(Lowerer& L, NodeId decl, std::vector<ValueId> args, TypeId T, bool fails) {
  const NameId f = lo::view<FnDecl>(L, decl).name();
  if (fails) {
    const ValueId v = ins(L, G_K_CALL, f, list_of(L, args), 1);
    L.task_failure = ins(L, G_K_FAILID, v, 0, 0);
    return v;
  }
  if (T.raw() > 0 && pair_fn(L, NodeId(decl), TypeId(T))) return pair_call_value(L, f, list_of(L, args), TypeId(T));
  if (T.raw() > 0 && fixed_fn(L, NodeId(decl), TypeId(T))) return fixed_call(L, f, args, TypeId(T));
  return ins(L, G_K_CALL, f, list_of(L, args), 0);
}

// f.w: f's future run to completion on this worker's thread.
void worker_job(Lowerer& L, NodeId decl, int64_t n) {
  const ValueId first = gen_begin(L, NodeId(decl));
  const ValueId r = job_record(L);
  const std::vector<ValueId> args = record_args(L, r, n);
  const ValueId f = ins(L, G_K_CALL, lo::view<FnDecl>(L, decl).name(), list_of(L, args), 0);
  // The future gives nothing and cannot fail: finished, it is only freed.
  rtcall1(L, G_RT_HANDLE_FREE, rtcall1(L, G_RT_BLOCK_ON, f));
  const ValueId done = rtcall1(L, G_RT_PTASK_DONE, r);
  let_go(L, done, r, TypeId(0), NodeId::none());
  end_function(L, symbol_of(L, decl, ".w"), first);
}

// One worker's copy of an argument: a string with bytes of its own, an
// aggregate cloned, a counted value with a count of its own, any other
// word as it is.
ValueId worker_copy(Lowerer& L, ValueId v, TypeId T) {
  if (tkind(L, TypeId(T)) == G_TK_STRING) return rtcall1(L, G_RT_STR_DETACH, v);
  if (L.inst.is_agg(TypeId(T))) return ins(L, G_K_CLONE, T, v, 0);
  if (is_str(L, TypeId(T))) return rtcall1(L, G_RT_STR_RETAIN, v);
  return v;
}

// f.wc: a fresh record for one more worker.
void worker_clone(Lowerer& L, NodeId decl) {
  const ValueId first = gen_begin(L, NodeId(decl));
  const ValueId s = ins(L, G_K_PARAM, 0, 0, 0);
  std::vector<ValueId> words;
  const ListId params = lo::view<FnDecl>(L, decl).params();
  for (int64_t i = 0, m = lo::nlen(L, params), j = 0; i < m; i++) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) == G_D_TPARAM) continue;
    const TypeId T = rs(L, TypeId(L.inst.concrete(L.inst.ty_of(lo::view<ParamDecl>(L, p).type()))));
    words.push_back(worker_copy(L, ins(L, G_K_LOAD, s, 64 + 8 * j, 8), T));
    j++;
  }
  term(L, G_TM_RET, new_record(L, NameId(suffixed(L, decl, ".w")), words), 0, 0);
  end_function(L, symbol_of(L, decl, ".wc"), first);
}

// f.wf: the calling thread's share, on the call's own arguments.
void worker_final(Lowerer& L, NodeId decl, int64_t n) {
  const ValueId first = gen_begin(L, NodeId(decl));
  const ValueId s = ins(L, G_K_PARAM, 0, 0, 0);
  const std::vector<ValueId> args = record_args(L, s, n);
  const ValueId f = ins(L, G_K_CALL, lo::view<FnDecl>(L, decl).name(), list_of(L, args), 0);
  rtcall2(L, G_RT_FREE, s, konst(L, 64 + 8 * n));
  term(L, G_TM_RET, f, 0, 0);
  end_function(L, symbol_of(L, decl, ".wf"), first);
}

}  // namespace

void lower_blocking_job(Lowerer& L, NodeId decl) {
  const ValueId first = gen_begin(L, decl);
  const ValueId r = job_record(L);
  const std::vector<ValueId> args = record_args(L, r, record_words(L, decl));
  const bool fails = lo::nlen(L, lo::view<FnDecl>(L, decl).fails()) != 0;
  const TypeId T = result_of_decl(L, decl);
  const ValueId v = blocking_call(L, decl, args, T, fails);
  ins(L, G_K_STORE, r, 24, v);
  if (fails) ins(L, G_K_STORE, r, 32, L.task_failure);
  const ValueId done = rtcall1(L, G_RT_PTASK_DONE, r);
  let_go(L, done, r, TypeId(T), fails ? NodeId(decl) : NodeId::none());
  end_function(L, symbol_of(L, decl, ".b"), first);
}

void lower_workers_fns(Lowerer& L, NodeId decl) {
  const int64_t n = record_words(L, decl);
  worker_job(L, decl, n);
  worker_clone(L, decl);
  worker_final(L, decl, n);
}

}  // namespace kvc
