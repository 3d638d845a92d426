// The program: module globals (plain and task-local), static tables, the
// monitor's code, the generated entry with its global initialisers, and
// the lowering driver that lowers every function and then drains the work
// lists of generated functions.
#include <algorithm>

#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/tasks.h"
#include "lower/shared.h"
#include "lower/threads.h"

namespace kvc {

namespace {

// The task-local globals table, built on first use.
int64_t local_slot(Lowerer& L, NameId name) {
  if (!L.locals_built) {
    L.locals_built = true;
    for (const int64_t g : L.ck->globals()) {
      const NodeId d(g);
      const int64_t b = lo::view<VarDecl>(L, d).type().raw();
      const std::vector<NodeId>& locals = L.ck->local_type_nodes();
      if (b == 0 || std::find(locals.begin(), locals.end(), NodeId(b)) == locals.end()) continue;
      const std::string label = "local.init." + std::to_string(L.task_locals.size());
      L.task_locals.push_back({lo::view<VarDecl>(L, d).name(), L.inst.name(label)});
    }
  }
  for (size_t i = 0; i < L.task_locals.size(); i++)
    if (L.task_locals[i].name == name) return static_cast<int64_t>(i);
  return -1;
}

bool is_decl_fn(Lowerer& L, const std::string& text, NodeId& decl) {
  const NameId name = L.inst.name(text);
  if (L.ck->sym(NameId(name)) != G_SY_FN) return false;
  decl = L.ck->sym_decl(NameId(name));
  return true;
}

// A failure that escapes the entry: tested against each declared failure
// type in order; a match wipes the registered secrets, calls on_failure,
// prints "failure: " and the failure with its trace on standard error,
// stops the machine for --on-failure halt or reboot, and exits with 70.
void report_failures(Lowerer& L, ListId fails, ValueId result, ValueId tag) {
  const CheckedProgram& C = *L.ck;
  NodeId on_failure = NodeId::none();
  const bool has_on_failure = is_decl_fn(L, "on_failure", on_failure);
  for (int64_t i = 0, n = lo::nlen(L, fails); i < n; i++) {
    const int64_t t = C.failure_ty(lo::name_at(L, fails, i));
    if (t == 0) internal_failure("a failure of the entry function without a type");
    const ValueId id = konst(L, L.inst.failure_tid(TypeId(t)));
    const ValueId eq = ins(L, G_K_BIN, G_O_EQEQ, tag, id);
    const BlockId hit = blk_new(L), next = blk_new(L);
    term(L, G_TM_BR, eq, hit, next);
    L.cur = hit;
    ins(L, G_K_RTCALL, G_RT_SECRET_WIPE, 0, 0);
    if (has_on_failure) ins(L, G_K_CALL, L.inst.name("on_failure"), 0, 0);
    const ValueId zero = konst(L, 0);
    const ValueId buf = rtcall2(L, G_RT_ARR_NEW, zero, konst(L, 1));
    rtcall2(L, G_RT_BUF_ADD_STR, buf, str_lit(L, "failure: "));
    ins(L, G_K_PRINT, t, buf, result);
    rtcall1(L, G_RT_EPRINTLN, rtcall1(L, G_RT_ARR_TO_STR, buf));
    rtcall1(L, G_RT_FAIL_TRACE, result);
    if (C.diag().on_failure != 0) rtcall1(L, G_RT_FAIL_STOP, konst(L, C.diag().on_failure));
    rtcall1(L, G_RT_EXIT, konst(L, 70));
    jump(L, next);
    L.cur = next;
  }
}

}  // namespace

ValueId g_addr(Lowerer& L, NameId name) {
  const int64_t s = local_slot(L, name);
  if (s < 0) return ins(L, G_K_GLOBALADDR, name, 0, 0);
  const ValueId fa = ins(L, G_K_FNADDR, L.task_locals[static_cast<size_t>(s)].label.raw(), 0, 0);
  return rtcall2(L, G_RT_LOCAL, konst(L, s), fa);
}

ValueId g_load(Lowerer& L, NameId name, int64_t let_flag) {
  if (local_slot(L, name) < 0) return ins(L, G_K_GLOBAL, name, 0, let_flag);
  const ValueId v = ins(L, G_K_LOAD, g_addr(L, name), 0, 8);
  L.kir.flags[v] = G_MC_NOFAULT;
  return v;
}

void g_store(Lowerer& L, NameId name, ValueId v) {
  if (local_slot(L, name) < 0) {
    ins(L, G_K_SETGLOBAL, name, v, 0);
    return;
  }
  ins(L, G_K_STORE, g_addr(L, name), 0, v);
}

bool static_table(Lowerer& L, NodeId decl) {
  const NodeId b = lo::view<VarDecl>(L, decl).type();
  if (b.is_none()) return false;
  if (L.ck->is_kpl_var(lo::view<VarDecl>(L, decl).name())) return false;
  const TypeId t = rs(L, TypeId(L.inst.ty_of(NodeId(b))));
  const TypeTable& T = L.ck->types();
  if (tk(T, t) != G_TK_ARRAY || len_term(T, t).is_none()) return false;
  const TypeId e = rs(L, type_as<ArrayTy>(T, t).elem);
  if (tk(T, e) != G_TK_INT || type_as<IntTy>(T, e).width == 16) return false;
  const NodeId init = lo::view<VarDecl>(L, decl).init();
  if (init.is_none()) return true;
  if (lo::kind(L, init) != G_E_ARRAY) return false;
  const ListId items = lo::view<ArrayLit>(L, init).items();
  if (Term::literal(lo::nlen(L, items)) != len_term(T, t)) return false;
  for (int64_t i = 0, n = lo::nlen(L, items); i < n; i++) {
    const NodeId x = lo::nat(L, items, i);
    const bool neg_lit = lo::kind(L, x) == G_E_UNARY && lo::view<UnaryNode>(L, x).op() == G_O_MINUS &&
                         lo::kind(L, lo::view<UnaryNode>(L, x).operand()) == G_E_INT;
    if (lo::kind(L, x) != G_E_INT && !neg_lit) return false;
  }
  return true;
}

// The monitor's code is recognised by the file the driver loaded it as
// (the installation's profile module or the profile text), never by a
// path: a program file whose path merely ends like the monitor's gets no
// monitor flag.
bool mon_node(const Lowerer& L, NodeId node) {
  const int64_t f = lo::file_of(L, node);
  return f >= 0 && (f == L.monitor_file || f == L.monitor_text_file);
}

bool mon_function(const Lowerer& L, const std::string& name) {
  if (name == "kivo_main") return false;
  if (name == "__kivo_mon_globals") return L.monitor_file >= 0;
  return !L.cur_fn.is_none() && mon_node(L, L.cur_fn);
}

std::vector<std::string> target_parts_of(const std::string& target) {
  const size_t dash = target.find('-');
  if (dash == std::string::npos || target.find('-', dash + 1) != std::string::npos) return {};
  return {target.substr(dash + 1), target.substr(0, dash)};
}

void lower_global_init(Lowerer& L, NodeId decl) {
  const NodeId init = lo::view<VarDecl>(L, decl).init();
  if (init.is_none()) {
    const auto var = lo::view<VarDecl>(L, decl);
    ins(L, G_K_SETGLOBAL, var.name(), lower_default(L, TypeId(L.inst.ty_of(var.type()))), 0);
    return;
  }
  if (!lo::view<VarDecl>(L, decl).type().is_none()) no_conversion(L, NodeId(init), TypeId(L.inst.ty_of(lo::view<VarDecl>(L, decl).type())));
  const ValueId v = own(L, NodeId(init), lower_expr(L, NodeId(init)));
  if (lo::view<VarDecl>(L, decl).is_let() == 1 && lo::kind(L, init) == G_E_CALL &&
      lo::kind(L, lo::view<CallNode>(L, init).callee()) == G_E_IDENT &&
      lo::name_text(L, lo::view<Ident>(L, lo::view<CallNode>(L, init).callee()).name()) == "Sealed")
    ins(L, G_K_STORE, v, -16, konst(L, -1));
  ins(L, G_K_SETGLOBAL, lo::view<VarDecl>(L, decl).name(), v, 0);
}

void lower_entry(Lowerer& L) {
  const CheckedProgram& C = *L.ck;
  std::vector<int64_t> actions;
  for (size_t i = 0; i < C.globals().size(); i++) {
    const NodeId d(C.globals()[i]);
    const int64_t ls = local_slot(L, lo::view<VarDecl>(L, d).name());
    if (ls >= 0) {
      // Run by rt_local on each thread's first use of the global.
      L.kir.cur_line = line_of(L, NodeId(d));
      const ValueId first = begin_function(L);
      L.cur_fn = NodeId::none();
      const NodeId init = lo::view<VarDecl>(L, d).init();
      const NodeId type = lo::view<VarDecl>(L, d).type();
      const ValueId v = init.is_none() ? lower_default(L, TypeId(L.inst.ty_of(NodeId(type)))) : own(L, NodeId(init), lower_expr(L, NodeId(init)));
      term(L, G_TM_RET, v, 0, 0);
      end_function(L, "K_" + lab(C.nm(L.task_locals[static_cast<size_t>(ls)].label)), first);
      actions.push_back(0);
    } else if (static_table(L, NodeId(d)) || C.is_kpl_var(lo::view<VarDecl>(L, d).name())) {
      actions.push_back(0);
    } else if (mon_node(L, NodeId(d))) {
      actions.push_back(-1);
    } else {
      L.kir.cur_line = line_of(L, NodeId(d));
      const ValueId first = begin_function(L);
      L.cur_fn = NodeId::none();
      lower_global_init(L, NodeId(d));
      const NameId label = L.inst.name("global.init." + std::to_string(i));
      end_function(L, "K_" + lab(C.nm(NameId(label))), first);
      actions.push_back(label.raw());
    }
  }
  // kivo_main has no source position of its own.
  L.kir.cur_line = 0;
  const ValueId first = begin_function(L);
  L.cur_fn = NodeId::none();
  ins(L, G_K_CALL, L.inst.name("kivo_fn_init"), 0, 0);
  NodeId on_trap = NodeId::none();
  if (is_decl_fn(L, "on_trap", on_trap)) {
    const ValueId code = ins(L, G_K_FNADDR, L.inst.name("on_trap"), 0, 0);
    ins(L, G_K_STORE, ins(L, G_K_RTSYM, G_RT_ON_TRAP, 0, 0), 0, code);
    const NodeId rnode = lo::view<FnDecl>(L, on_trap).result_type();
    const int64_t rt = !rnode.is_none() ? L.inst.ty_of(NodeId(rnode)).raw() : 0;
    if (tkind(L, TypeId(rt)) == G_TK_INT) {
      const ValueId cell = ins(L, G_K_RTSYM, G_RT_ON_TRAP_ST, 0, 0);
      ins(L, G_K_STORE, cell, 0, konst(L, 1));
    }
  }
  // A confined program starts its monitor before anything of its own runs,
  // its global initialisers included, so that their requests are judged.
  NodeId mon_init = NodeId::none();
  const bool confined = L.monitor_file >= 0 && is_decl_fn(L, "__kivo_mon_init", mon_init);
  if (confined) ins(L, G_K_CALL, L.inst.name("__kivo_mon_init"), 0, 0);
  for (size_t i = 0; i < actions.size(); i++)
    if (actions[i] > 0) ins(L, G_K_CALL, actions[i], 0, 0);
  if (!confined && is_decl_fn(L, "__kivo_mon_init", mon_init))
    ins(L, G_K_CALL, L.inst.name("__kivo_mon_init"), 0, 0);
  const NameId entry_name = L.inst.name(C.diag().entry);
  const NodeId entry = C.sym_decl(NameId(entry_name));
  if (C.sym(NameId(entry_name)) != G_SY_FN || entry.is_none()) internal_failure("the entry function is missing");
  int64_t nparams = 0;
  const ListId params = lo::view<FnDecl>(L, entry).params();
  for (int64_t i = 0, n = lo::nlen(L, params); i < n; i++)
    if (lo::kind(L, lo::nat(L, params, i)) != G_D_TPARAM) nparams++;
  const PoolList args = nparams == 1 ? list1(L, ins(L, G_K_RTCALL, G_RT_ARGS, 0, 0)) : PoolList::none();
  const ListId fails = lo::view<FnDecl>(L, entry).fails();
  const int64_t nfails = lo::nlen(L, fails);
  ValueId result, tag = ValueId(0);
  if (lo::view<FnDecl>(L, entry).is_async() == 1) {
    // An async entry is run to its end by block_on; its result and failure
    // id are read from its record, which is then freed.
    const ValueId record = rtcall1(L, G_RT_BLOCK_ON, ins(L, G_K_CALL, entry_name, args, 0));
    result = take_result(L, record);
    tag = L.task_failure;
  } else {
    result = ins(L, G_K_CALL, entry_name, args, nfails != 0 ? 1 : 0);
    if (nfails != 0) tag = ins(L, G_K_FAILID, result, 0, 0);
  }
  if (nfails != 0) report_failures(L, fails, result, tag);
  const NodeId rnode = lo::view<FnDecl>(L, entry).result_type();
  const int64_t rt = !rnode.is_none() ? L.inst.ty_of(NodeId(rnode)).raw() : 0;
  term(L, G_TM_RET, tkind(L, TypeId(rt)) != G_TK_VOID ? result : konst(L, 0), 0, 0);
  end_function(L, "kivo_main", first);
  // The monitor's own globals are set by a routine of the monitor's (which
  // __kivo_mon_init calls first), so that no code outside the monitor ever
  // stores into its state.
  // (It is declared bodiless, as the routines written in assembly are.)
  if (C.sym(L.inst.name("__kivo_mon_globals")) == G_SY_FFI) {
    const ValueId start = begin_function(L);
    L.cur_fn = NodeId::none();
    for (size_t i = 0; i < actions.size(); i++)
      if (actions[i] == -1) {
        L.kir.cur_line = line_of(L, NodeId(C.globals()[i]));
        lower_global_init(L, NodeId(C.globals()[i]));
      }
    end_function(L, "__kivo_mon_globals", start);
  }
}

namespace {

// The cursors of the drain: the entries of each work list lowered so far,
// and the type ids scanned for generic drop methods.
struct DrainCursors {
  size_t detach = 0, spawn_fns = 0, closures = 0, adapters = 0, blocking = 0, workers = 0;
  size_t branches = 0, twins = 0, instances = 0;
  int64_t types = 0;
};

// One turn of the drain: the first list, in this order of priority, that
// holds an entry not lowered yet has that one entry lowered (the type scan
// passes one type id). Generic instances and twins come last, so all that
// one of them queued is lowered before the next is started. False when
// every list is drained.
bool drain_turn(Lowerer& L, DrainCursors& c) {
  if (c.detach < L.detached.size()) {
    lower_task_fn(L, NodeId(L.detached[c.detach].of), L.detached[c.detach].label);
    c.detach++;
  } else if (c.types < L.ck->types().size()) {
    scan_type(L, TypeId(c.types++));
  } else if (c.spawn_fns < L.spawn_fns.size()) {
    lower_spawn_fns(L, NodeId(L.spawn_fns[c.spawn_fns++]));
  } else if (c.closures < L.cl_jobs.size()) {
    lower_cl_fn(L, c.closures++);
  } else if (c.adapters < L.adapters.size()) {
    lower_adapter(L, c.adapters++);
  } else if (c.blocking < L.blocking_fns.size()) {
    lower_blocking_job(L, NodeId(L.blocking_fns[c.blocking++]));
  } else if (c.workers < L.worker_fns.size()) {
    lower_workers_fns(L, NodeId(L.worker_fns[c.workers++]));
  } else if (c.branches < L.branches.size()) {
    lower_branch(L, c.branches++);
  } else if (c.twins < L.twins.size()) {
    lower_twin(L, c.twins++);
  } else if (c.instances < L.instances.size()) {
    lower_instance(L, InstanceId(static_cast<int64_t>(c.instances++)));
  } else {
    return false;
  }
  return true;
}

}  // namespace

void lower_program(Lowerer& L) {
  const CheckedProgram& C = *L.ck;
  L.uses_fs = L.uses_crypto_hw = L.uses_proc = L.uses_term = false;
  // A softened error outside every statement (a declaration, a signature,
  // a pass over the whole program) leaves no part of the program with a
  // sure meaning: the program is its entry, which traps at once.
  if (C.soft_top_code() != 0) {
    L.kir.cur_line = 0;
    const ValueId first = begin_function(L);
    L.cur_fn = NodeId::none();
    ins(L, G_K_CALL, L.inst.name("kivo_fn_init"), 0, 0);
    soft_trap(L, C.soft_top_code(), C.soft_top_line());
    end_function(L, "kivo_main", first);
    return;
  }
  find_lent_params(L);
  for (int64_t d : C.fns()) {
    // A generic function is lowered only through its instances.
    if (is_generic(L, NodeId(d))) continue;
    if (syn::contains(C.parser().task_fns, d))
      lower_task_fn(L, NodeId(d), lo::view<FnDecl>(L, NodeId(d)).name());
    else if (lo::view<FnDecl>(L, NodeId(d)).is_async() == 1)
      lower_async(L, NodeId(d), lo::view<FnDecl>(L, NodeId(d)).name());
    else
      lower_function(L, NodeId(d), lo::view<FnDecl>(L, NodeId(d)).name());
  }
  lower_entry(L);
  // The work lists of generated functions, one entry per turn, until none
  // holds an entry not lowered yet.
  DrainCursors cursors;
  while (drain_turn(L, cursors)) {
  }
  if (L.optimise > 0 && pass_on(L, "param_ranges", true)) bound_params(L);
}

}  // namespace kvc
