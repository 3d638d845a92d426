// Calls: the dispatch on what a call node names (a function of the
// program, a `kpl fn`, a C function or a builtin), the operands and result
// conventions of direct calls, the argument lists handed to code outside
// the language, and the builtins that are one runtime routine.
#include <array>
#include <string_view>
#include <vector>

#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/closures.h"
#include "lower/lower.h"
#include "lower/shared.h"
#include "lower/tasks.h"
#include "lower/threads.h"

namespace kvc {

namespace {

struct RoutineRow {
  std::string_view name;
  std::string_view routine;
};

// The builtins that are one call of a runtime routine, and the routine.
constexpr std::array<RoutineRow, 72> kRoutines = {{
    {"print", "rt_print"},
    {"println", "rt_println"},
    {"eprint", "rt_eprint"},
    {"eprintln", "rt_eprintln"},
    {"exit", "rt_exit"},
    {"env", "rt_env"},
    {"host_target", "rt_host_target"},
    {"run", "rt_run"},
    {"exe_path", "rt_exe_path"},
    {"read_stdin", "rt_read_stdin"},
    {"__read_stdin_all", "rt_read_stdin_all"},
    {"mem_stat", "rt_mem_stat"},
    {"read_file", "rt_read_file"},
    {"write_file", "rt_write_file"},
    {"parse_int", "rt_parse_int"},
    {"substr", "rt_substr"},
    {"str_cmp", "rt_str_cmp"},
    {"str_eq", "rt_str_eq"},
    {"__str_holds_at", "rt_str_holds_at"},
    {"__fs_read", "rt_fs_read"},
    {"__fs_read_at", "rt_fs_read_at"},
    {"__fs_write", "rt_fs_write"},
    {"__fs_op", "rt_fs_op"},
    {"__fs_info", "rt_fs_info"},
    {"__fs_list", "rt_fs_list"},
    {"__net_listen", "rt_net_listen"},
    {"__net_accept", "rt_net_accept"},
    {"__net_connect", "rt_net_connect"},
    {"__net_connect_name", "rt_net_connect_name"},
    {"__net_resolve_name", "rt_net_resolve_name"},
    {"__net_error", "rt_net_error"},
    {"__net_close", "rt_net_close"},
    {"__net_read", "rt_net_read"},
    {"__net_write", "rt_net_write"},
    {"__net_port", "rt_net_port"},
    {"__net_udp_bind", "rt_net_udp_bind"},
    {"__net_udp_connect", "rt_net_udp_connect"},
    {"__net_udp_send", "rt_net_udp_send"},
    {"__net_udp_recv", "rt_net_udp_recv"},
    {"__random", "rt_random"},
    {"__crypto_hw", "rt_crypto_hw"},
    {"__aes_hw_expand", "rt_aes_hw_expand"},
    {"__aes_hw_ctr32", "rt_aes_hw_ctr32"},
    {"__aes_hw_ecb", "rt_aes_hw_ecb"},
    {"__polyval_hw_key", "rt_polyval_hw_key"},
    {"__polyval_hw", "rt_polyval_hw"},
    {"__sha256_hw", "rt_sha256_hw"},
    {"__dit_set", "rt_dit_set"},
    {"__secret_add", "rt_secret_add"},
    {"__secret_del", "rt_secret_del"},
    {"__proc_spawn", "rt_proc_spawn"},
    {"__proc_write", "rt_proc_write"},
    {"__proc_env_at", "rt_proc_env_at"},
    {"__clock_ns", "sys_clock_ns"},
    {"__clock_real_ns", "sys_clock_real_ns"},
    {"__signal_watch", "sys_signal_watch"},
    {"__fd_nonblock", "sys_fd_nonblock"},
    {"__proc_wait", "sys_proc_wait"},
    {"__proc_kill", "sys_proc_kill"},
    {"__proc_id", "sys_proc_id"},
    {"__proc_quiet_pipe", "sys_proc_quiet_pipe"},
    {"__term_ioctl", "sys_term_ioctl"},
    {"__argc", "rt_get_argc"},
    {"__arg", "rt_arg"},
    {"itos", "rt_itos"},
    {"int_to_string", "rt_itos"},
    {"char_to_string", "rt_char_str"},
    {"string_from_bytes", "rt_arr_to_str"},
    {"string_from_cstr", "rt_cstr_to_str"},
    {"string_from_cstr_n", "rt_cstrn_to_str"},
    {"string_to_bytes", "rt_str_to_arr"},
    {"trap", "rt_trap_str"},
}};
static_assert(!kRoutines.back().name.empty(), "every row of the routine table is filled");

// The builtins that have a lowering of their own, ahead of the runtime
// routines; none of them may become a routine call. Those not built yet
// end the compilation naming the builtin.
constexpr std::string_view kOwnLowering[] = {
    "Atomic", "Local", "Mutex", "RwLock", "__tasks_cancel", "await_all", "cancel_point", "__wait_any",
    "__wait_change", "__wake", "cancel", "detach", "run_blocking", "workers", "worker_id", "cpus", "copy",
    "std::type_name", "std::to_static", "std::compile_error", "hash", "equal", "__io_wait", "sleep", "spawn",
    "block_on", "drop", "address_of", "__addr_load", "__addr_store", "__addr_at", "__addr_byte_at",
    "__syscall", "__code_address", "__target", "pointer_to", "add_carry", "sub_borrow", "mul_wide", "len",
    "push", "__str_load64", "__str_word", "__f64_bits", "__f64_from_bits", "__f32_bits", "__f32_from_bits",
    "__f64_sqrt", "__f32_sqrt", "__u64_ctz", "__u64_clz", "Shared", "Sealed", "Weak", "__weak_upgrade",
    "same", "__vidx", "__view", "__str_add", "clear", "take", "replace", "pop", "__cov_counters"};

constexpr std::array<std::string_view, 8> kCryptoHw = {"__crypto_hw",      "__aes_hw_expand", "__aes_hw_ctr32",
                                                       "__aes_hw_ecb",     "__polyval_hw_key", "__polyval_hw",
                                                       "__sha256_hw",      "__dit_set"};

bool starts(std::string_view s, std::string_view p) { return s.size() > p.size() && s.substr(0, p.size()) == p; }

bool own_lowering(std::string_view name) {
  for (std::string_view n : kOwnLowering)
    if (n == name) return true;
  return starts(name, "__addr_") || starts(name, "__sealed_");
}

// Whether the name names a C function (an extern that is not a `kpl fn`).
bool c_fn(Lowerer& L, NameId name) {
  if (L.ck->sym(NameId(name)) != G_SY_FFI) return false;
  return lo::view<FfiDecl>(L, L.ck->sym_decl(NameId(name))).contract() != FfiContract::kKpl;
}

PoolList list_of(Lowerer& L, const std::vector<ValueId>& items) {
  return val_list(L, items);
}

}  // namespace

CallOperands call_operands(const Lowerer& L) {
  CallOperands A;
  A.pmark = L.pending.size();
  return A;
}

void call_operand(Lowerer& L, CallOperands& A, ListId args, int64_t k, NodeId a, bool may_be_late) {
  if (may_be_late && late_ref(L, args, k)) {
    A.late_nodes.push_back(a);
    A.late_pos.push_back(A.ops.size());
    A.ops.push_back(ValueId(0));
    return;
  }
  const ValueId v = own(L, a, lower_expr(L, a));
  A.ops.push_back(v);
  pend(L, v, TypeId(L.inst.concrete(ty(L, a))));
}

void call_operands_end(Lowerer& L, CallOperands& A) {
  for (size_t i = 0; i < A.late_nodes.size(); i++)
    A.ops[A.late_pos[i]] = own(L, NodeId(A.late_nodes[i]), lower_expr(L, NodeId(A.late_nodes[i])));
  unpend(L, A.pmark);
}

namespace {

void release_lent(Lowerer& L, const std::vector<ValueId>& values) {
  for (ValueId v : values) rtcall1(L, G_RT_STR_RELEASE, v);
}

// A direct call of the program's function d under the label.
ValueId lower_direct(Lowerer& L, int64_t n, NodeId d, ListId args, NameId label, CallResults& res,
                     bool future = false) {
  const CheckedProgram& C = *L.ck;
  CallOperands A = call_operands(L);
  std::vector<ValueId>& ops = A.ops;
  const ShBorrows borrows(L);
  const ListId params = lo::view<FnDecl>(L, d).params();
  const int64_t nargs = lo::nlen(L, args);
  int64_t k = 0;
  // The generic position g indexes the type arguments the checker recorded
  // for the call: a type parameter passes nothing, a compile-time value
  // parameter its term's value.
  const TypeListId targs = C.call_targs(NodeId(n));
  // The operands that are lent: each is this caller's to drop after the call.
  const uint64_t lent = n == L.spawn_call || future ? 0 : lent_mask(L, d);
  std::vector<size_t> lent_ops;
  // A future fails only when it is awaited. A failing callee is never
  // inlined; an inlined body takes its structs as the values they are.
  const bool fails = !future && lo::nlen(L, lo::view<FnDecl>(L, d).fails()) != 0;
  const bool inlined = !fails && should_inline(L, NodeId(d), NodeId(n));
  const bool areas = n != L.spawn_call && !future && !inlined;
  for (int64_t i = 0, np = lo::nlen(L, params), g = 0; i < np; i++) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) == G_D_TPARAM) {
      g++;
      continue;
    }
    if (lo::view<ParamDecl>(L, p).compile_time() == 1) {
      ops.push_back(term_value(L, Term::from_word(!targs.is_none() ? tl_at(C.types(), targs, g) : 0)));
      g++;
      continue;
    }
    const NodeId m = k < nargs ? lo::nat(L, args, k) : lo::view<ParamDecl>(L, p).default_value();
    if (m.is_none()) internal_failure("a call without an argument for a parameter without a default");
    const TypeId t = rs(L, TypeId(L.inst.ty_of(lo::view<ParamDecl>(L, p).type())));
    if (view_to_ref(L, NodeId(m), TypeId(t))) {
      ops.push_back(view_ref(L, NodeId(m)));
      k++;
      continue;
    }
    if (sealed_to_ref(L, NodeId(m), TypeId(t))) {
      ops.push_back(sealed_word(L, NodeId(m)));
      k++;
      continue;
    }
    sh_ref_borrow(L, NodeId(m));
    if (ValueId v = ValueId(0); !(k < nargs && late_ref(L, ListId(args), k)) && sh_arg_lower(L, NodeId(m), v)) {
      ops.push_back(v);
      k++;
      continue;
    }
    if (areas && area_param(L, NodeId(d), i, TypeId(t))) {
      // The words go into an area of this frame, which stays this caller's.
      const ValueId area = frame_block(L, 8 * flat_words(L, TypeId(L.inst.concrete(t))));
      fixed_into(L, area, NodeId(m), TypeId(t));
      ops.push_back(area);
      k++;
      continue;
    }
    if (i < 64 && (lent >> i & 1) != 0) lent_ops.push_back(ops.size());
    call_operand(L, A, ListId(args), k, NodeId(m), k < nargs);
    k++;
  }
  call_operands_end(L, A);
  std::vector<ValueId> lent_values;
  for (size_t at : lent_ops) lent_values.push_back(ops[at]);
  if (region_fn(L, NodeId(d))) ops.push_back(cur_region(L));
  if (n == L.spawn_call) {
    // The call a spawn statement starts runs in the child, through the
    // callee's spawner.
    const ValueId v = spawn_wrapper_call(L, NodeId(d), ops);
    sh_unborrow(L, borrows);
    return v;
  }
  rec_variant(L, NodeId(n), NodeId(d), ops);
  const TypeId R = rs(L, ty(L, NodeId(n)));
  if (!fails) direct_results(L, NodeId(d), TypeId(R), res, ops, inlined);
  if (inlined) {
    // A pair comes back in the inlined body's two result slots, a
    // fixed-size value is written into the destination in place.
    if (res.pair || !res.dest.is_none()) {
      const ValueId v = inline_words(L, NodeId(n), NodeId(d), ops, res.pair, res.dest);
      release_lent(L, lent_values);
      sh_unborrow(L, borrows);
      return res.pair ? pair_result(L, res.pair_wanted, v, R) : res.dest;
    }
    const ValueId v = inline_offer(L, NodeId(n), NodeId(d), ops);
    release_lent(L, lent_values);
    sh_unborrow(L, borrows);
    return v;
  }
  const PoolList list = list_of(L, ops);
  if (fails) {
    const ValueId v = ins(L, G_K_CALL, label, list, 1);
    L.task_failure = ins(L, G_K_FAILID, v, 0, 0);
    sh_unborrow(L, borrows);
    return v;
  }
  const ValueId v = direct_call(L, label, list, TypeId(R), res);
  release_lent(L, lent_values);
  sh_unborrow(L, borrows);
  return v;
}

// A call of a C function: its arguments read through their references,
// strings as NUL-terminated bytes, narrow results extended.
ValueId lower_c_call(Lowerer& L, NodeId n, NodeId d) {
  const CheckedProgram& C = *L.ck;
  const PoolList u = lower_args_read(L, NodeId(n));
  const TypeId r = rs(L, ty(L, NodeId(n)));
  const int64_t k = tk(C.types(), r);
  int64_t classes = float_class(r, k);
  const ListId ptypes = lo::view<FnType>(L, lo::view<FfiDecl>(L, d).signature()).params();
  for (int64_t i = 0, np = lo::nlen(L, ptypes); i < np; i++) {
    const TypeId pt = rs(L, TypeId(L.inst.ty_of(lo::nat(L, ptypes, i))));
    classes |= static_cast<int64_t>(float_class(pt, tk(C.types(), pt))) << (2 * i + 2);
  }
  const ListId args = lo::view<CallNode>(L, n).args();
  std::vector<ValueId> ops;
  for (int64_t i = 0, na = lo::nlen(L, args); i < na; i++) {
    ValueId v = list_value(L, u, i);
    if (tkind(L, TypeId(C.deref_all(ty(L, NodeId(lo::nat(L, args, i)))))) == G_TK_STRING) v = rtcall1(L, G_RT_STR_C, v);
    ops.push_back(v);
  }
  const ValueId v = ins(L, G_K_CCALL, lo::view<FfiDecl>(L, d).symbol(), list_of(L, ops), classes);
  args_done(L, NodeId(n), u);
  if (k == G_TK_BOOL) return ins(L, G_K_EXT, v, 1, 0);
  if (k == G_TK_CHAR) return ins(L, G_K_EXT, v, 4, 0);
  if (k == G_TK_INT && type_as<IntTy>(C.types(), r).width < 8) return ins(L, G_K_EXT, v, type_as<IntTy>(C.types(), r).width, type_as<IntTy>(C.types(), r).is_signed ? 1 : 0);
  return v;
}

// A builtin that is one call of a runtime routine.
ValueId lower_rt_builtin(Lowerer& L, NodeId n, const std::string& name) {
  const PoolList u = lower_args_read(L, NodeId(n));
  if (starts(name, "__fs_")) L.uses_fs = true;
  for (std::string_view c : kCryptoHw)
    if (c == name) L.uses_crypto_hw = true;
  if (starts(name, "__proc_")) L.uses_proc = true;
  if (starts(name, "__term_")) L.uses_term = true;
  std::string_view r = builtin_routine(name);
  const ListId args = lo::view<CallNode>(L, n).args();
  if (name == "char_to_string" && lo::nlen(L, args) > 0 &&
      tkind(L, TypeId(L.inst.concrete(ty(L, NodeId(lo::nat(L, args, 0)))))) == G_TK_CHAR)
    r = "rt_char_utf8";
  const int id = rt_of_builtin(r);
  if (id < 0) {
    std::string m;
    if (starts(name, "__fs_")) m = "std/fs";
    else if (starts(name, "__proc_")) m = "std/process";
    else if (starts(name, "__term_")) m = "std/term";
    if (!m.empty())
      fatal(lo::file_of(L, n), lo::line_no(L, n), "E0011",
            "this target has no operating system, and this program uses a module that needs one: " + m + " (" +
                name + ")");
    fatal(lo::file_of(L, n), lo::line_no(L, n), "E0099", "no runtime routine for the builtin " + name);
  }
  const ValueId v = ins(L, G_K_RTCALL, id, u, 0);
  args_done(L, NodeId(n), u);
  return v;
}

}  // namespace

std::string_view builtin_routine(std::string_view name) {
  for (const RoutineRow& row : kRoutines)
    if (row.name == name) return row.routine;
  return {};
}

int rt_of_builtin(std::string_view routine) { return routine.empty() ? -1 : rt_id(routine); }

PoolList lower_args_lent(Lowerer& L, NodeId n, bool read) {
  const ListId args = lo::view<CallNode>(L, n).args();
  const size_t pmark = L.pending.size();
  std::vector<ValueId> vals;
  std::vector<int64_t> late;
  for (int64_t i = 0, na = lo::nlen(L, args); i < na; i++) {
    const NodeId a = lo::nat(L, args, i);
    if (late_ref(L, ListId(args), i)) {
      late.push_back(i);
      vals.push_back(ValueId(0));
      continue;
    }
    const ValueId v = lower_expr(L, NodeId(a));
    const TypeId t = ty(L, NodeId(a));
    vals.push_back(read ? autoderef(L, ValueId(v), TypeId(t)) : v);
    if (is_str(L, TypeId(t)) && fresh(L, NodeId(a))) pend(L, v, TypeId(L.inst.concrete(TypeId(t))));
  }
  for (int64_t i : late) {
    const NodeId a = lo::nat(L, args, i);
    const ValueId v = lower_expr(L, NodeId(a));
    vals[static_cast<size_t>(i)] = read ? autoderef(L, ValueId(v), ty(L, NodeId(a))) : v;
  }
  unpend(L, pmark);
  return list_of(L, vals);
}

PoolList lower_args_read(Lowerer& L, NodeId n) { return lower_args_lent(L, n, true); }

void args_done(Lowerer& L, NodeId n, PoolList u) {
  if (u.is_none()) return;
  const ListId args = lo::view<CallNode>(L, n).args();
  for (int64_t i = 0, na = lo::nlen(L, args); i < na; i++)
    done_with(L, NodeId(lo::nat(L, args, i)), list_value(L, u, i));
}

bool call_fresh(Lowerer& L, NodeId n) {
  if (lo::view<CallNode>(L, n).call_mark() == CallMark::kThroughValue) return true;
  const NameId name = lo::view<Ident>(L, lo::view<CallNode>(L, n).callee()).bound();
  if (c_fn(L, name)) return false;
  if (L.ck->sym(NameId(name)) != 0) return true;
  if (lo::name_text(L, NameId(name)) == "copy") {
    for (int32_t c : L.fresh_copies)
      if (c == n.raw()) return true;
    const ListId args = lo::view<CallNode>(L, n).args();
    return lo::nlen(L, args) > 0 && fresh(L, NodeId(lo::nat(L, args, 0)));
  }
  return true;
}

bool call_made(Lowerer& L, NodeId n) {
  if (lo::view<CallNode>(L, n).call_mark() == CallMark::kThroughValue) return true;
  return !c_fn(L, lo::view<Ident>(L, lo::view<CallNode>(L, n).callee()).bound());
}

bool call_can_fail(Lowerer& L, NodeId n) {
  const int64_t mark = lo::view<CallNode>(L, n).call_mark();
  if (mark == CallMark::kThroughValue) {
    // A call through a function value of an async function type gives its
    // future: a failure comes with the wait.
    const TypeId t = rs(L, TypeId(L.ck->deref_all(ty(L, lo::view<CallNode>(L, n).callee()))));
    if (tkind(L, TypeId(t)) == G_TK_FN && L.ck->fn_type_async(t)) return false;
  }
  if (mark == CallMark::kDirect) {
    const NameId name = lo::view<Ident>(L, lo::view<CallNode>(L, n).callee()).bound();
    // A builtin's lowered form, and that of an async function's call, depend
    // on whether the body is lowered as an async function's blocking twin,
    // which its checking did not see: the twin waits where the async body
    // makes a future, and the wait can fail.
    if (L.ck->sym(NameId(name)) == 0) {
      const std::string& text = lo::name_text(L, NameId(name));
      return task_builtin_fails(text) || value_builtin_fails(L, n, text);
    }
    if (L.twin_mode && L.ck->sym(NameId(name)) == G_SY_FN) {
      const NodeId d = L.ck->sym_decl(NameId(name));
      if (lo::view<FnDecl>(L, d).is_async() == 1 && !L.ck->is_task_fn(d))
        return lo::nlen(L, lo::view<FnDecl>(L, d).fails()) != 0;
    }
  }
  return L.ck->call_can_fail(n);
}

ValueId lower_call(Lowerer& L, NodeId n) {
  const CheckedProgram& C = *L.ck;
  // Every call takes and clears the two-word request and the in-place
  // destination, so calls nested in the arguments never see them.
  CallResults res;
  res.pair_wanted = L.pair_mode;
  L.pair_mode = false;
  if (L.fixed_dest_set) res.dest_given = L.fixed_dest;
  L.fixed_dest_set = false;
  const int64_t mark = lo::view<CallNode>(L, n).call_mark();
  if (mark == CallMark::kThroughValue) return lower_icall(L, n);
  if (mark == CallMark::kNested) return lower_cl_call(L, n);
  const NodeId callee = lo::view<CallNode>(L, n).callee();
  const NameId name = lo::view<Ident>(L, callee).bound();
  const int64_t kind = C.sym(NameId(name));
  const ListId args = lo::view<CallNode>(L, n).args();
  if (kind == G_SY_FN) {
    const NodeId d = C.sym_decl(NameId(name));
    const NameId method = C.iface_method_name(NodeId(d));
    if (!method.is_none()) return lower_iface_call(L, n, NodeId(d), NameId(method));
    if (const std::string in = C.intrinsic_of(NodeId(d)); !in.empty()) return lower_atomic(L, n, in);
    const bool async = lo::view<FnDecl>(L, d).is_async() == 1;
    NameId label = NameId(name);
    if (is_generic(L, NodeId(d))) {
      L.call_node = static_cast<int32_t>(n.raw());
      label = instance(L, NodeId(d), C.call_targs(n));
      L.call_node = 0;
    }
    if (C.is_task_fn(NodeId(d))) return lower_task_fn_call(L, n, NodeId(d), label);
    // Synchronous code (and every twin) calls an async function's twin and
    // gets its result; async code calls the wrapper and gets the future.
    const bool twinned = async && (C.blocking_mark(n) == 1 || L.twin_mode);
    if (twinned) label = twin_of(L, NodeId(d), label);
    return lower_direct(L, n.raw(), d, args, label, res, async && !twinned);
  }
  if (kind == G_SY_FFI) {
    const NodeId d = C.sym_decl(NameId(name));
    if (lo::view<FfiDecl>(L, d).contract() == FfiContract::kKpl) {
      const PoolList u = lower_args_lent(L, n, false);
      const ValueId v = ins(L, G_K_CALL, name, u, 0);
      args_done(L, n, u);
      return v;
    }
    return lower_c_call(L, n, d);
  }
  const std::string& text = lo::name_text(L, NameId(name));
  // A builtin call that a softened error left without a sound meaning is
  // never lowered: its operands may be of another kind than it needs. The
  // statement that holds it traps instead, so this is a safety net.
  if (C.refused_call(n)) not_lowered(L, n, "the builtin " + text + " after a softened error");
  if (text == "__view" && lo::nlen(L, args) == 4) {
    // A part of a string: the base is the referenced temporary or the
    // string the first argument refers to.
    const NodeId a0 = lo::nat(L, args, 0);
    if (lo::kind(L, a0) == G_E_TMPREF) return lower_str_part(L, ListId(args), lo::view<TmpRef>(L, a0).value());
    if (tkind(L, TypeId(C.deref_all(ty(L, NodeId(a0))))) == G_TK_STRING) return lower_str_part(L, ListId(args), NodeId(a0));
  }
  if (ValueId v = ValueId(0); lower_task_builtin(L, n, text, v) || lower_thread_builtin(L, n, text, v) || lower_word_builtin(L, n, text, res.pair_wanted, v) ||
                     lower_shared_builtin(L, n, text, v) || lower_view_builtin(L, n, text, v) ||
                     lower_same_builtin(L, n, text, v) ||
                     lower_value_builtin(L, n, text, v) || lower_addr_builtin(L, n, text, v))
    return v;
  if (text == "await_all") return lower_await_all(L, n, false);
  if (own_lowering(text)) not_lowered(L, n, "the builtin " + text);
  return lower_rt_builtin(L, n, text);
}

}  // namespace kvc
