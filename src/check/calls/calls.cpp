// Calls: the dispatch of a call node by the kind of its callee, calls of C
// functions, the builtin road, and calls of the program's own functions in
// their fixed order of steps (purity, failures, argument counts, the
// result's anchor, the arguments, inference, records, loans, and the value
// a blocking, future or task call gives).
//
// The order of the steps is observable: with --soften an error lets the
// check go on with the next step, so the warnings come in this order.
#include "check/calls/builtin_tables.h"
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"
#include "resolve/builtin_names.h"

namespace kvc {

using std::string_view_literals::operator""sv;

namespace {


const char* const kPureMessage = "a pure function can only call pure functions and effect-free builtins:";

// A compile-time parameter: written before the ';' of the parameter list
// (a type parameter always is one).
bool is_ct(const SyntaxTree& t, NodeId p) {
  return ParamDecl{t, p}.compile_time() == 1 || syn::kind(t, p) == G_D_TPARAM;
}

// E0357 for a call that leaves out a parameter without a default: the help
// names every parameter from the first missing one on that has none, and
// the counts.
void missing_args(Checker& ck, NodeId call, NameId name, ListId params, int64_t first, int64_t given) {
  const SyntaxTree& t = ck.tree();
  const std::string message = "missing argument in call to '" + shown_name(ck, name) + "'";
  if (softened(ck.diag, "E0357")) {
    err(ck, call, "E0357", message);
    return;
  }
  std::string missing;
  int64_t wanted = 0;
  bool defaults = false;
  for (int64_t i = 0; i < syn::count_of(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (is_ct(t, p)) continue;
    const auto param = ParamDecl{t, p};
    if (param.default_value().is_none()) wanted++;
    defaults = defaults || !param.default_value().is_none();
    if (i < first || !param.default_value().is_none()) continue;
    missing += (missing.empty() ? "'" : ", '") + shown_name(ck, param.name()) + "'";
  }
  auto count = [](int64_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
  };
  fatal_node(ck, call, "E0357", message,
             "missing " + missing + ": '" + shown_name(ck, name) + "' takes " + count(wanted, "argument") +
                 (defaults ? " without a default" : "") + ", this call gives " + std::to_string(given));
}

bool fn_like(Checker& ck, TypeId ty) {
  if (ty.is_none()) return false;
  const TypeId r = resolve(ck, ty);
  int64_t k = tk(ck.types, r);
  if (k == G_TK_REF || k == G_TK_OPT) k = kind_of(ck, type_as<InnerTy>(ck.types, r).inner);
  return k == G_TK_FN;
}

// A call that goes through a value rather than naming a function.
bool is_indirect(Checker& ck, NodeId call) {
  const SyntaxTree& t = ck.tree();
  const NodeId c = CallNode{t, call}.callee();
  const int64_t k = syn::kind(t, c);
  if (k != G_E_IDENT && k != G_E_PATH && k != G_E_FIELD) return true;
  if (k == G_E_PATH) return sym(ck, PathExpr{t, c}.last()) == G_SY_GLOBAL;
  if (k != G_E_IDENT) return false;
  // Resolution rewrote a called name that this file also binds to a
  // module-level function into that function, keeping the name as written:
  // the local is looked up by the written name.
  const auto id = Ident{t, c};
  const int64_t written = id.written_callee();
  const NameId v = written != 0 ? NameId(written - 1) : id.name();
  const int64_t l = find_local(ck, v);
  TypeId ty = TypeId::none();
  if (l >= 0)
    ty = TypeId(ck.body().local_types[static_cast<size_t>(l)]);
  else if (written == 0 && sym(ck, v) == G_SY_GLOBAL)
    ty = ty_of(ck, VarDecl{t, sym_decl(ck, v)}.type());
  if (!fn_like(ck, ty)) return false;
  // Such a call would name the function, not the local; so would a
  // builtin's name. A function that this file does not bind (one of a
  // module imported under an alias, reached only as m::f) takes nothing
  // from the local.
  if (l >= 0 && (written != 0 || is_builtin(nm(ck, v))))
    err_name(ck, c, "E0225",
             "this local of function type has the name of a function or builtin, so a call of the name "
             "calls that (rename the local):",
             v);
  return true;
}

void note_argc_bad(Checker& ck, NodeId call) {
  if (!has_id(ck.argc_bad_calls, call)) ck.argc_bad_calls.push_back(call);
}

// ---- calls of C functions ----------------------------------------------------------------

TypeId check_c_call(Checker& ck, NodeId call, NameId name) {
  const SyntaxTree& t = ck.tree();
  const DeclId decl = sym_decl(ck, name);
  const NodeId sig = FfiDecl{t, decl}.signature();
  const int64_t contract = FfiDecl{t, decl}.contract();
  if (in_pure(ck)) err_name(ck, call, "E0903", kPureMessage, name);
  if (contract == FfiContract::kKpl) runtime_only(ck, call, "an kpl fn");
  // A C function without a contract touches every global; one with uses(...)
  // writes the globals it names. The touch tables serve the thread checks
  // of tasks and spawned children.
  if (contract == FfiContract::kNone) c_code_touch(ck, -1, call);
  if (contract == FfiContract::kUses) {
    const ListId uses = FfiDecl{t, decl}.uses();
    for (int64_t i = 0; i < syn::count_of(t, uses); i++) {
      const NameId n = syn::name_at(t, uses, i);
      if (sym(ck, n) != G_SY_GLOBAL)
        err_name(ck, decl, "E0211", "uses(...) names the globals the C code touches; this is not a global:", n);
      ck.c_global_writes.push_back(Checker::CGlobalWrite{decl, n, call, 1, cur_fn(ck)});
      if (sym(ck, n) == G_SY_GLOBAL) c_code_touch(ck, n.raw(), call);
    }
    gb_note(ck, call, decl);
  }
  const ListId ptypes = FnType{t, sig}.params();
  const ListId args = CallNode{t, call}.args();
  const int64_t np = syn::count_of(t, ptypes), nargs = syn::count_of(t, args);
  if (np != nargs) {
    note_argc_bad(ck, call);
    err_name(ck, call, "E0357", "wrong number of arguments in call to", name);
  }
  if (np > 7) err(ck, call, "E0358", "too many arguments for a C function call (max 7)");
  // Only the arguments present are checked (a softened count leaves some out).
  for (int64_t i = 0; i < np && i < nargs; i++)
    check_expr_t(ck, syn::node_at(t, args, i), ty_of(ck, syn::node_at(t, ptypes, i)));
  return resolve(ck, ty_of(ck, FnType{t, sig}.result()));
}

// ---- the builtin road ----------------------------------------------------------------------

TypeId check_builtin_call(Checker& ck, NodeId call, NameId name, TypeId expected) {
  names_fix(ck, call, name);
  const SyntaxTree& t = ck.tree();
  const std::string text = nm(ck, name);
  const ListId args = CallNode{t, call}.args();
  const int64_t argc = syn::count_of(t, args);
  // A builtin that changes a place of a global (push into an element of
  // it, or any two-argument builtin given it first) has that global on the
  // stack of global places in use while it is checked.
  const NameId place = argc >= 2 ? (text == "push"sv ? gb_place_elem(ck, syn::node_at(t, args, 0))
                                                    : gb_place(ck, syn::node_at(t, args, 0)))
                                  : NameId::none();
  if (!place.is_none()) ck.body().gb_places.push_back(place);
  const TypeId ty = check_builtin(ck, call, name, expected);
  if (text == "address_of"sv && !ck.body().carried.empty()) {
    const std::vector<LoanId> ids = ck.body().carried;
    remove_ids(ck, ids);
    ck.body().carried.clear();
  }
  if (!place.is_none()) ck.body().gb_places.pop_back();
  // What push and replace take moves into the container; drop and clear
  // let a value go here.
  if (!ck.drop_impls.empty()) {
    if (argc == 2 && (text == "push"sv || text == "replace"sv)) gd_take(ck, syn::node_at(t, args, 1));
    if (argc == 1 && (text == "drop"sv || text == "clear"sv)) {
      const NodeId a = syn::node_at(t, args, 0);
      const int64_t l = text == "drop"sv && syn::kind(t, a) == G_E_IDENT ? find_local(ck, Ident{t, a}.name()) : -1;
      const int64_t uid = l >= 0 ? ck.body().local_uids[static_cast<size_t>(l)] : -1;
      gd_drop_point(ck, call, expr_ty(ck, a), uid);
    }
  }
  if (ty.raw() > 0 && (carries_ref(ck, ty) || is_linear(ck, ty) || holds_task(ck, ty))) return ty;
  ck.body().carried.clear();
  return ty;
}

bool but_cancelled_empty(Checker& ck, ListId list) {
  const SyntaxTree& t = ck.tree();
  for (int64_t i = 0; i < syn::count_of(t, list); i++)
    if (nm(ck, syn::name_at(t, list, i)) != "Cancelled") return false;
  return true;
}

NodeId witness_of(const Checker& ck, DeclId fn) {
  for (const Checker::SchedUse& w : ck.witnesses)
    if (DeclId(w.fn) == fn) return NodeId(w.node);
  return NodeId::none();
}

}  // namespace

// ---- dispatch --------------------------------------------------------------------------------

namespace {

// Some of the standard library's file and terminal primitives (__fs_open,
// __fs_fclose, __term_ioctl, ...) are functions of its runtime modules
// rather than runtime calls; they stay the library's own like the
// builtins of their names.
void std_own_fn_check(Checker& ck, NodeId call, NameId name) {
  const std::string& text = nm(ck, name);
  if (!internal_runtime_builtin(text) || !in_runtime(ck, sym_decl(ck, name))) return;
  if (in_runtime(ck, call) || in_std(ck, call)) return;
  err_name(ck, call, "E0395",
           "this runtime builtin is the runtime's and the standard library's own: a program uses the std "
           "module that wraps it (docs/RUNTIME.md):",
           name);
}

}  // namespace

TypeId check_call(Checker& ck, NodeId call, TypeId expected) {
  const SyntaxTree& t = ck.tree();
  if (CallNode{t, call}.call_mark() == CallMark::kThroughValue) return check_icall(ck, call);
  NodeId callee = CallNode{t, call}.callee();
  if (syn::kind(t, callee) == G_E_FIELD) {
    if (field_call(ck, call)) return check_icall(ck, call);
    if (!method_call(ck, call)) return TY_VOID;
    callee = CallNode{t, call}.callee();
  }
  const int64_t k = syn::kind(t, callee);
  // The name as written (resolution put the function's own name in its
  // place when a local of the body may have the name; the slot holds that
  // name plus 1).
  const auto id = Ident{t, callee};
  if (k == G_E_IDENT &&
      fo_name_use(ck, callee, id.written_callee() != 0 ? NameId(id.written_callee() - 1) : id.name()))
    return TY_VOID;
  // A local that names a nested function, or a let bound to a function
  // expression: a nested call.
  if (k == G_E_IDENT && id.written_callee() == 0) {
    const int64_t l = find_local(ck, id.name());
    if (l >= 0 && ck.body().local_closures[static_cast<size_t>(l)] != 0) return check_nested_call(ck, call, l);
  }
  if (is_indirect(ck, call)) return check_icall(ck, call);
  if (k == G_E_PATH) path_module_check(ck, callee);
  const NameId name(k == G_E_PATH ? PathExpr{t, callee}.last() : id.bound());
  const int64_t kind = sym(ck, name);
  ck.body().carried.clear();
  if (kind == G_SY_FN) {
    std_own_fn_check(ck, call, name);
    const TypeId ty = check_user_call(ck, call, name, expected);
    const DeclId decl = sym_decl(ck, name);
    constraints_hold(ck, call, decl);
    const std::string in = intrinsic_of(ck, decl);
    if (!in.empty()) check_intrinsic(ck, call, in);
    return ty;
  }
  // Sealed(v) reads the type expected of the call; the others do not.
  if (kind == G_SY_FFI) return check_c_call(ck, call, name);
  return check_builtin_call(ck, call, name, expected);
}

TypeId check_user_call(Checker& ck, NodeId call, NameId name, TypeId expected) {
  const DeclId decl = sym_decl(ck, name);
  if (decl != cur_fn(ck)) return check_user_call0(ck, call, name, expected);
  // A function's call of itself: its own type parameters stay as they are
  // while the call's are inferred.
  const SyntaxTree& t = ck.tree();
  const std::vector<DeclId> kept = ck.held_tparams;
  const ListId params = FnDecl{t, decl}.params();
  for (int64_t i = 0; i < syn::count_of(t, params); i++)
    if (const NodeId p = syn::node_at(t, params, i); syn::kind(t, p) == G_D_TPARAM) ck.held_tparams.push_back(p);
  const TypeId ty = check_user_call0(ck, call, name, expected);
  ck.held_tparams = kept;
  return ty;
}

// ---- calls of the program's functions -----------------------------------------------------------

TypeId check_user_call0(Checker& ck, NodeId call, NameId name, TypeId expected) {
  SyntaxTree& t = ck.tree();
  // 1. The callee.
  const DeclId decl = sym_decl(ck, name);
  const auto fn = FnDecl{t, decl};

  // 2. Purity.
  if (fn.is_pure() == 0 && in_pure(ck)) {
    if (ck.diag.fix_mode)
      fix_line(ck.diag, "unpure", syn::file(t, cur_fn(ck)), syn::span_start(t, cur_fn(ck)),
               0, "");
    else
      err_name(ck, call, "E0903", kPureMessage, name);
  }

  // 3, 4. Failures; blocking and future calls of async functions.
  const ListId f0 = fn.fails();
  const bool async = fn.is_async() == 1, task = is_task_fn(ck, decl);
  const bool blocking = async && !ck.body().fn_async && NodeId(ck.body().scheduled_call) != call && !task;
  const bool future = async && !blocking;

  // 5. Unhandled failures.
  if (syn::count_of(t, f0) > 0 && NodeId(ck.body().handled_call) != call && !future && !task) {
    if (but_cancelled_empty(ck, f0))
      cx_unhandled(ck, call);
    else if (ck.diag.fix_mode && syn::span_end(t, call) >= 1)
      fix_line(ck.diag, "try", syn::file(t, call), syn::span_start(t, call), syn::span_end(t, call), "");
    else
      err_name(ck, call, "E0502", "the result of a call that can fail must be handled with ?, match or return:",
               name);
  }

  // 6. Counts.
  const ListId params = fn.params();
  const int64_t np = syn::count_of(t, params);
  variadic_args(ck, call, decl);
  const ListId args = CallNode{t, call}.args();
  const int64_t nargs = syn::count_of(t, args);
  std::vector<NodeId> ct;
  for (int64_t i = 0; i < np; i++)
    if (const NodeId p = syn::node_at(t, params, i); is_ct(t, p)) ct.push_back(p);
  // No parameter is compile-time when ct is empty: the walks below then
  // skip the test.
  const int64_t nct = static_cast<int64_t>(ct.size());
  if (nargs > np - nct) {
    note_argc_bad(ck, call);
    err_name(ck, call, "E0357", "too many arguments in call to", name);
  }
  for (int64_t i = 0, j = 0; i < np; i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (nct > 0 && is_ct(t, p)) continue;
    if (j >= nargs && ParamDecl{t, p}.default_value().is_none()) {
      note_argc_bad(ck, call);
      missing_args(ck, call, name, params, i, nargs);
      break;
    }
    j++;
  }

  // 7, 8. The pending-loan mark and the anchor of the result.
  const int64_t pend0 = static_cast<int64_t>(ck.body().pending.size());
  AnchorRecord rec;
  const NodeId rnode = fn.result_type();
  const TypeId r = resolve(ck, ty_of(ck, rnode));
  NameId anchor = NameId::none();
  const int64_t rk = tk(ck.types, r);
  if (rk == G_TK_REF) anchor = type_as<RefTy>(ck.types, r).anchor;
  if (rk == G_TK_VIEW) anchor = NameId(view_anchor(ck, decl));
  if (rk == G_TK_OPT && kind_of(ck, type_as<OptTy>(ck.types, r).payload) == G_TK_VIEW) anchor = NameId(view_anchor(ck, decl));
  if (rk == G_TK_OPT && is_ref(ck, type_as<OptTy>(ck.types, r).payload))
    anchor = type_as<RefTy>(ck.types, resolve(ck, type_as<OptTy>(ck.types, r).payload)).anchor;
  if (anchor.is_none()) anchor = ret_anchor(ck, decl);
  if (static_written(ck, decl)) anchor = NameId::none();

  // 9. The working lists of inference and of deferred static arguments.
  BindingStore bs{ct, std::vector<int64_t>(ct.size(), 0)};
  std::vector<NodeId> def_args;
  std::vector<TypeId> def_types;
  std::vector<int64_t> def_starts;
  std::vector<LoanId> def_loans;

  // 10. The arguments.
  for (int64_t i = 0, j = 0; i < np; i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (nct > 0 && is_ct(t, p)) continue;
    const auto param = ParamDecl{t, p};
    const bool given = j < nargs;
    const NodeId arg = given ? syn::node_at(t, args, j) : param.default_value();
    if (arg.is_none()) {
      // Reached only after a softened count: nothing stands for the parameter.
      note_argc_bad(ck, call);
      err_name(ck, call, "E0357", "missing argument in call to", name);
      j++;
      continue;
    }
    const TypeId pt = ty_of(ck, param.type());
    TypeId h = pt;
    const int64_t ak = syn::kind(t, arg);
    if (nct > 0 && (ak == G_E_STRUCT || ak == G_E_ARRAY || ak == G_E_FN)) h = subst_known(ck, pt, bs);
    const int64_t saved_arg = ck.body().cur_arg;
    ck.body().cur_arg = arg.raw();
    const size_t loans0 = ck.sh_args.size() + ck.sh_refs.size();
    const std::vector<DeclId> fixed = ck.held_tparams;
    if (decl == cur_fn(ck) && nct > 0) {
      h = self_clone(ck, h, ct);
      ck.held_tparams.clear();
    }
    const int64_t pend = static_cast<int64_t>(ck.body().pending.size());
    const int64_t mut = param.is_mut() != 0 ? 1 : 0;
    check_arg(ck, arg, h, mut, i);
    param_arg(ck, p, h, arg, pend);
    // An argument for a by-value parameter moves into the call; its drop
    // effects are records of the global-borrow pass.
    if (!is_ref(ck, h) && kind_of(ck, h) != G_TK_VIEW) gd_take(ck, arg);
    ck.held_tparams = fixed;
    if (nct > 0 && has_tparam(ck, pt)) {
      def_args.push_back(arg);
      def_types.push_back(pt);
      def_starts.push_back(static_cast<int64_t>(def_loans.size()));
      def_loans.insert(def_loans.end(), ck.body().carried.begin(), ck.body().carried.end());
    }
    if (h.raw() > 0 && tk(ck.types, deref_all(ck, h)) == G_TK_TASKS) tasks_pass(ck, arg, decl, i, h);
    if (ck.sh_args.size() + ck.sh_refs.size() > loans0 && async)
      err(ck, arg, "E0445",
          "a Shared value (or a reference into one) cannot be lent to an async function yet: pass the "
          "Shared itself (by value)");
    ck.body().cur_arg = saved_arg;
    if (nct > 0 && given) unify_quiet(ck, arg, pt, expr_ty(ck, arg), bs);
    if (!anchor.is_none() &&
        (is_ref(ck, h) || is_opt_ref(ck, h) || kind_of(ck, h) == G_TK_VIEW || carries_ref(ck, h)) &&
        param.name() == anchor_root(ck, anchor))
      anchor_arg(ck, rec, arg, h, i, anchor_fields(ck, anchor), param.name(), static_cast<int64_t>(loans0));
    j++;
  }

  // 11. Inference.
  TypeId result = r;
  ListId fails = f0;
  if (nct > 0) {
    const ListId terms = infer_ct(ck, call, decl, expected);
    const TypeListId targs(ck.node[NC_CALL_TARGS].get(syn::at(t, call)));
    type_args_hold_no_refs(ck, call, decl);
    if (type_args_refer(ck, call, decl))
      for (size_t d = 0; d < def_args.size(); d++) {
        const size_t from = static_cast<size_t>(def_starts[d]);
        const size_t to = d + 1 < def_args.size() ? static_cast<size_t>(def_starts[d + 1]) : def_loans.size();
        static_arg_check(ck, def_args[d], def_types[d],
                         std::vector<LoanId>(def_loans.begin() + static_cast<std::ptrdiff_t>(from),
                                              def_loans.begin() + static_cast<std::ptrdiff_t>(to)));
      }
    result = resolve(ck, subst(ck, r, terms, targs));
    fails = subst_fails(ck, f0, terms, targs);
    if (fails != f0) ck.node[NC_CALL_FAILS][syn::at(t, call)] = static_cast<int32_t>(fails.raw());
  }

  // 12. What the callee does with growable arrays and closures it is given.
  for (int64_t i = 0, j = 0; i < np && j < nargs; i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (nct > 0 && is_ct(t, p)) continue;
    const auto param = ParamDecl{t, p};
    const NodeId arg = syn::node_at(t, args, j);
    growable_param_arg(ck, ty_of(ck, param.type()), param.is_mut() != 0 ? 1 : 0, arg, p, call);
    lend_arg(ck, arg, p, decl, call, pend0);
    j++;
  }

  // 13. What the callee writes through its mut parameters.
  call_writes(ck, call, decl, pend0);

  // 14. Records.
  if (ck.body().in_child) ck.spawned_callees.push_back(decl.raw());
  if (ck.body().cur_fn != 0) {
    ck.call_from.push_back(ck.body().cur_fn);
    ck.call_to.push_back(decl.raw());
  } else if (ck.cur_global > 0) {
    note_init_call(ck, decl);
  }
  ck.noted_pending_mark = pend0;
  gb_note(ck, call, decl);
  ck.noted_pending_mark = -1;
  if (fn.is_pure() != 1) note_closure_call(ck, call);
  tb_call(ck, decl, call);
  if (ck.body().reserve_depth == 0) {
    ck.region_free_calls.push_back(Checker::RegionFreeCall{DeclId(ck.body().cur_fn), decl, call});
  }
  const int64_t saved_node = ck.body().cur_stmt;
  ck.body().cur_stmt = call.raw();

  // 15 to 17. The loans of the arguments, taken together; the result
  // carries those of its anchor.
  const std::vector<LoanId> taken = pending_start(ck, pend0, rec.index, call);
  int64_t refres = 0;
  if (nct > 0 && !is_ref(ck, r) && !is_opt_ref(ck, r) && kind_of(ck, r) != G_TK_VIEW && !carries_ref(ck, r) &&
      carries_ref(ck, result))
    refres = 1;
  ck.body().carried = anchor_result(ck, rec, taken, call, refres);
  ck.body().cur_stmt = saved_node;

  // 18. A blocking call runs the callee's blocking version.
  if (blocking) {
    ck.node[NC_CALL_MARKS][syn::at(t, call)] = 1;
    ck.blocking_version_calls.push_back(Checker::BlockingCall{call, decl});
  }

  // 19. A task function's call gives a Task.
  if (task) {
    if (!TypeListId(ck.node[NC_CALL_TARGS].get(syn::at(t, call))).is_none()) {
      for (int64_t j = 0; j < nargs; j++) {
        const NodeId arg = syn::node_at(t, args, j);
        if (!sendable(ck, expr_ty(ck, arg)))
          err(ck, arg, "E0619",
              "a task fn's argument moves to another thread: it must hold no references, region objects, "
              "arenas, atomics or task handles");
      }
      if (!sendable(ck, result))
        err(ck, call, "E0619",
            "a task fn's result moves to another thread: it must hold no references, region objects, "
            "arenas, atomics or task handles");
    }
    return types_add(ck.types, G_TK_TASK, result.raw(), fails.raw());
  }

  // 20. A future call gives a Future.
  if (future) {
    if (NodeId(ck.body().awaited_call) != call) {
      if (NodeId(ck.body().scheduled_call) != call && ck.body().cur_fn != 0 &&
          witness_of(ck, cur_fn(ck)).is_none()) {
        ck.witnesses.push_back(Checker::SchedUse{ck.body().cur_fn, call.raw()});
      }
      for (int64_t i = 0; i < np; i++) {
        const NodeId p = syn::node_at(t, params, i);
        if (syn::kind(t, p) != G_D_PARAM || (nct > 0 && is_ct(t, p))) continue;
        const TypeId pt = ty_of(ck, ParamDecl{t, p}.type());
        if (carries_ref(ck, pt) || holds_rref(ck, pt) || may_hold_rref(ck, pt))
          err_name(ck, call, "E0607", "a future that borrows its arguments must be awaited where it is made (await f(&x)):",
                   name);
      }
      // Region objects given through a Shared cell, an interface value, an
      // enum's payload or a type parameter are read when the future runs,
      // which may be after their reserve block.
      for (int64_t j = 0; j < nargs; j++)
        if (may_hold_rref(ck, expr_ty(ck, syn::node_at(t, args, j))))
          err_name(ck, call, "E0607", "a future that borrows its arguments must be awaited where it is made (await f(&x)):",
                   name);
    }
    return types_add(ck.types, G_TK_FUTURE, result.raw(), fails.raw());
  }

  // 21. The plain result.
  return result;
}

}  // namespace kvc
