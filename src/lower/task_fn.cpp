// Task functions: a call starts the function's body on a worker of the
// runtime's pool and gives the caller the task's record as its handle at
// once. One declaration under one label L becomes three functions: L.t,
// the body as an ordinary function; L.j, the job a worker runs, which
// unpacks the arguments from the record, calls the body, stores the
// result (and failure id), marks the task finished and frees the record
// when the handle was let go meanwhile; and L, the entry callers call.
// The calls `detach` starts are task functions too, under f.d.
//
// Also the record helpers that blocking jobs and workers share: the
// record of 64 + 8 n bytes (size << 8 | 3 at +40, the job at +48, the
// words from +64) and the letting go of a finished record nobody reads.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/shared.h"
#include "lower/threads.h"

namespace kvc {

namespace {

constexpr int64_t kHeader = 64;  // the record's header; its words follow
constexpr int64_t kFlags = 3;    // spawned | threaded

std::string label_text(const Lowerer& L, NameId label) { return lo::name_text(L, NameId(label)); }

std::string symbol_of(const Lowerer& L, NameId label) { return "K_" + lab(label_text(L, label)); }

NameId suffixed(Lowerer& L, NameId label, const char* suffix) {
  return L.inst.name(label_text(L, label) + suffix);
}

PoolList list_of(Lowerer& L, const std::vector<ValueId>& items) {
  return val_list(L, items);
}

ValueId at(Lowerer& L, ValueId base, int64_t off) { return ins(L, G_K_BIN, G_O_PLUS, base, konst(L, off)); }

bool needs_drop(Lowerer& L, TypeId T) { return T.raw() > 0 && (is_str(L, TypeId(T)) || droppable(L, TypeId(T))); }

// The result of the job's body, dropped when the failure id is 0.
void drop_result(Lowerer& L, ValueId r, TypeId T, NodeId fails) {  // fails: the declaration, 0 none
  const bool value = needs_drop(L, T);
  if (fails.is_none()) {
    if (value) drop_value(L, ins(L, G_K_LOAD, r, 24, 8), TypeId(T));
    return;
  }
  const ValueId payload = ins(L, G_K_LOAD, r, 24, 8);
  const ValueId id = ins(L, G_K_LOAD, r, 32, 8);
  if (value) {
    const BlockId V = blk_new(L), F = blk_new(L);
    term(L, G_TM_BR, ins(L, G_K_BIN, G_O_EQEQ, id, konst(L, 0)), V, F);
    L.cur = V;
    drop_value(L, payload, TypeId(T));
    const BlockId J = blk_new(L);
    jump(L, J);
    L.cur = F;
    drop_failure_in(L, lo::view<FnDecl>(L, fails).fails(), payload, id);
    jump(L, J);
    L.cur = J;
    return;
  }
  drop_failure_in(L, lo::view<FnDecl>(L, fails).fails(), payload, id);
}

bool can_fail(const Lowerer& L, NodeId decl) { return lo::nlen(L, lo::view<FnDecl>(L, decl).fails()) != 0; }

// L.j: the job a worker runs with the address of the record's job word.
void task_job(Lowerer& L, NodeId decl, NameId label) {
  const NameId body = suffixed(L, label, ".t");
  const NameId job = suffixed(L, label, ".j");
  const ValueId first = gen_begin(L, NodeId(decl));
  const ValueId p = ins(L, G_K_PARAM, 0, 0, 0);
  const ValueId r = ins(L, G_K_BIN, G_O_MINUS, p, konst(L, 48));
  const PoolList list = list_of(L, record_args(L, r, record_words(L, NodeId(decl))));
  const bool fails = can_fail(L, decl);
  const ValueId v = ins(L, G_K_CALL, body, list, fails ? 1 : 0);
  // The failure id is read straight after the call that leaves it.
  const ValueId id = fails ? ins(L, G_K_FAILID, v, 0, 0) : ValueId(0);
  ins(L, G_K_STORE, r, 24, v);
  if (fails) ins(L, G_K_STORE, r, 32, id);
  const ValueId done = rtcall1(L, G_RT_PTASK_DONE, r);
  let_go(L, done, r, result_of_decl(L, NodeId(decl)), fails ? NodeId(decl) : NodeId::none());
  end_function(L, symbol_of(L, job), first);
}

// L: allocates the record, stores the arguments and the job, submits it.
void task_entry(Lowerer& L, NodeId decl, NameId label) {
  const int64_t n = record_words(L, NodeId(decl));
  const ValueId first = gen_begin(L, NodeId(decl));
  std::vector<ValueId> params;
  for (int64_t i = 0; i < n; i++) params.push_back(ins(L, G_K_PARAM, i, 0, 0));
  const ValueId r = new_record(L, NameId(suffixed(L, label, ".j")), params);
  rtcall1(L, G_RT_TASK_SUBMIT, at(L, r, 48));
  term(L, G_TM_RET, r, 0, 0);
  end_function(L, symbol_of(L, label), first);
}

}  // namespace

// Opens a generated function of the declaration: its line, and the
// declaration as the function the checker's answers refer to.
ValueId gen_begin(Lowerer& L, NodeId decl) {
  const int64_t line = line_of(L, NodeId(decl));
  if (line != 0) L.kir.cur_line = line;
  const ValueId first = begin_function(L);
  L.cur_fn = decl;
  L.caller_region = -1;
  L.tail_name = 0;
  L.fn_can_fail = false;
  L.pair_ret = false;
  return first;
}

int64_t record_words(Lowerer& L, NodeId decl) {
  const ListId params = lo::view<FnDecl>(L, decl).params();
  int64_t n = 0;
  for (int64_t i = 0, m = lo::nlen(L, params); i < m; i++)
    if (lo::kind(L, lo::nat(L, params, i)) != G_D_TPARAM) n++;
  return n;
}

ValueId new_record(Lowerer& L, NameId job_label, const std::vector<ValueId>& words) {
  const int64_t size = kHeader + 8 * static_cast<int64_t>(words.size());
  const ValueId r = rtcall1(L, G_RT_ALLOC, konst(L, size));
  ins(L, G_K_STORE, r, 40, konst(L, size * 256 + kFlags));
  ins(L, G_K_STORE, r, 48, ins(L, G_K_FNADDR, job_label, 0, 0));
  for (size_t i = 0; i < words.size(); i++) ins(L, G_K_STORE, r, kHeader + 8 * static_cast<int64_t>(i), words[i]);
  return r;
}

std::vector<ValueId> record_args(Lowerer& L, ValueId r, int64_t n) {
  std::vector<ValueId> args;
  for (int64_t i = 0; i < n; i++) args.push_back(ins(L, G_K_LOAD, r, kHeader + 8 * i, 8));
  return args;
}

void let_go(Lowerer& L, ValueId done, ValueId r, TypeId T, NodeId fails) {
  const BlockId Y = blk_new(L), Z = blk_new(L);
  term(L, G_TM_BR, done, Y, Z);
  L.cur = Y;
  drop_result(L, r, T, fails);
  rtcall1(L, G_RT_HANDLE_FREE, r);
  jump(L, Z);
  L.cur = Z;
}

std::vector<ValueId> record_operands(Lowerer& L, NodeId call, NodeId decl) {
  const CheckedProgram& C = *L.ck;
  CallOperands A = call_operands(L);
  const ListId args = lo::view<CallNode>(L, call).args();
  const ListId params = lo::view<FnDecl>(L, decl).params();
  const int64_t nargs = lo::nlen(L, args);
  const TypeListId targs = C.call_targs(call);
  for (int64_t i = 0, np = lo::nlen(L, params), g = 0, k = 0; i < np; i++) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) == G_D_TPARAM) {
      g++;
      continue;
    }
    if (lo::view<ParamDecl>(L, p).compile_time() == 1) {
      A.ops.push_back(term_value(L, Term::from_word(!targs.is_none() ? tl_at(C.types(), targs, g) : 0)));
      g++;
      continue;
    }
    // A parameter the call leaves out takes its default, lowered here.
    const NodeId m = k < nargs ? lo::nat(L, args, k) : lo::view<ParamDecl>(L, p).default_value();
    if (m.is_none()) internal_failure("a call without an argument for a parameter without a default");
    call_operand(L, A, ListId(args), k, NodeId(m), false);
    k++;
  }
  call_operands_end(L, A);
  return A.ops;
}

TypeId result_of_decl(Lowerer& L, NodeId decl) {
  const NodeId r = lo::view<FnDecl>(L, decl).result_type();
  if (r.is_none()) return TypeId(0);
  const TypeId t = rs(L, TypeId(L.inst.concrete(L.inst.ty_of(NodeId(r)))));
  return tkind(L, TypeId(t)) == G_TK_VOID ? TypeId(0) : TypeId(t);
}

void lower_task_fn(Lowerer& L, NodeId decl, NameId label) {
  // An async task function's body runs on its worker without suspending:
  // it is lowered as a synchronous twin would be.
  const bool twin = L.twin_mode;
  L.twin_mode = lo::view<FnDecl>(L, decl).is_async() == 1;
  lower_function(L, NodeId(decl), suffixed(L, label, ".t"));
  L.twin_mode = twin;
  L.pair_ret = false;
  task_job(L, decl, label);
  task_entry(L, decl, label);
}

ValueId lower_task_fn_call(Lowerer& L, NodeId n, NodeId decl, NameId label) {
  const std::vector<ValueId> ops = record_operands(L, n, decl);
  return ins(L, G_K_CALL, label, list_of(L, ops), 0);
}

}  // namespace kvc
