// The builtins that hand work to other threads: `detach` of a call (the
// function runs as a threaded task whose handle is let go at once) or of
// a task or future, `run_blocking` (a plain function on the blocking
// pool, as a task the async caller awaits), `workers` (an async function
// on n event-loop threads at once), and `worker_id` and `cpus`. Each call
// site only builds the record and queues the declaration; the functions
// the record names are generated once per declaration from the work lists.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/threads.h"

namespace kvc {

namespace {

NodeId arg_at(const Lowerer& L, NodeId n, int64_t i) { return lo::nat(L, lo::view<CallNode>(L, n).args(), i); }

PoolList list_of(Lowerer& L, const std::vector<ValueId>& items) {
  return val_list(L, items);
}

// The declaration a call of a named function calls.
NodeId called_decl(Lowerer& L, NodeId call) {
  const NameId name = lo::view<Ident>(L, lo::view<CallNode>(L, call).callee()).bound();
  if (L.ck->sym(NameId(name)) != G_SY_FN) internal_failure("a thread builtin without a call of a declared function");
  return L.ck->sym_decl(NameId(name));
}

NameId suffixed(Lowerer& L, NodeId decl, const char* suffix) {
  return L.inst.name(lo::name_text(L, lo::view<FnDecl>(L, decl).name()) + suffix);
}

void queue_once(std::vector<int32_t>& list, NodeId decl) {
  for (int32_t d : list)
    if (d == decl.raw()) return;
  list.push_back(static_cast<int32_t>(decl.raw()));
}

// detach(f(x)): the function started as a threaded task under f.d, with
// one argument per parameter (defaults filled here), the handle let go.
ValueId detach_call(Lowerer& L, NodeId x) {
  const NodeId decl = called_decl(L, x);
  const NameId label = suffixed(L, decl, ".d");
  bool queued = false;
  for (const Lowerer::LabelRow& r : L.detached) queued = queued || r.of == decl.raw();
  if (!queued) {
    L.detached.push_back({static_cast<int32_t>(decl.raw()), label});
  }
  const std::vector<ValueId> ops = record_operands(L, NodeId(x), NodeId(decl));
  const ValueId h = ins(L, G_K_CALL, label, list_of(L, ops), 0);
  let_go(L, rtcall1(L, G_RT_TASK_DETACH, h), h, TypeId(0), NodeId::none());
  return konst(L, 0);
}

// detach(t) of a task or a future: when it had already finished, its
// result is dropped and the record freed here.
ValueId detach_value(Lowerer& L, NodeId x) {
  const ValueId t = lower_expr(L, NodeId(x));
  const TypeId T = rs(L, TypeId(L.inst.concrete(ty(L, NodeId(x)))));
  const bool future = tkind(L, TypeId(T)) == G_TK_FUTURE;
  const ValueId r = rtcall1(L, future ? G_RT_FUTURE_DETACH : G_RT_TASK_DETACH, t);
  const TypeId V = rs(L, TypeId(L.inst.concrete(type_as<InnerTy>(L.ck->types(), T).inner)));
  let_go(L, r, t, tkind(L, TypeId(V)) == G_TK_VOID ? TypeId(0) : TypeId(V), NodeId::none());
  return konst(L, 0);
}

ValueId lower_detach(Lowerer& L, NodeId n) {
  const NodeId x = arg_at(L, n, 0);
  const int64_t k = tkind(L, ty(L, NodeId(x)));
  if (k == G_TK_TASK || k == G_TK_FUTURE) return detach_value(L, x);
  return detach_call(L, x);
}

ValueId lower_run_blocking(Lowerer& L, NodeId n) {
  const NodeId x = arg_at(L, n, 0);
  // A synchronous twin runs the call where it stands.
  if (L.twin_mode) return lower_expr(L, NodeId(x));
  const NodeId decl = called_decl(L, x);
  queue_once(L.blocking_fns, decl);
  const ValueId r = new_record(L, NameId(suffixed(L, decl, ".b")), record_operands(L, NodeId(x), NodeId(decl)));
  rtcall1(L, G_RT_BLOCKING_SUBMIT, ins(L, G_K_BIN, G_O_PLUS, r, konst(L, 48)));
  return r;
}

ValueId lower_workers(Lowerer& L, NodeId n) {
  const NodeId x = arg_at(L, n, 1);
  const NodeId decl = called_decl(L, x);
  queue_once(L.worker_fns, NodeId(decl.raw()));
  const NameId job = suffixed(L, decl, ".w");
  const NameId clone = suffixed(L, decl, ".wc");
  const NameId final_call = suffixed(L, decl, ".wf");
  const ValueId count = lower_expr(L, NodeId(arg_at(L, n, 0)));
  const ValueId r = new_record(L, job, record_operands(L, NodeId(x), NodeId(decl)));
  const ValueId c = ins(L, G_K_FNADDR, clone, 0, 0);
  const ValueId f = ins(L, G_K_FNADDR, final_call, 0, 0);
  return rtcall4(L, G_RT_WORKERS, count, r, c, f);
}

ValueId lower_worker_id(Lowerer& L, NodeId) { return ins(L, G_K_RTCALL, G_RT_WORKER_ID, 0, 0); }

ValueId lower_cpus(Lowerer& L, NodeId) { return ins(L, G_K_RTCALL, G_RT_CPUS, 0, 0); }

}  // namespace

bool lower_thread_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& v) {
  static constexpr BuiltinRow kRows[] = {
      {"detach", lower_detach},       {"run_blocking", lower_run_blocking}, {"workers", lower_workers},
      {"worker_id", lower_worker_id}, {"cpus", lower_cpus},
  };
  return lower_by_row(L, NodeId(n), name, kRows, std::size(kRows), v);
}

}  // namespace kvc
