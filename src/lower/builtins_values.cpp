// The builtins of values and futures: `copy`, the compile-time builtins
// (std::type_name, std::to_static, std::compile_error), `hash` and
// `equal`, the waits and futures (__io_wait, sleep, spawn, block_on) and
// `drop`. Each is one branch of lower_value_builtin, which lower_call asks
// before the builtins of raw addresses.
#include <string>
#include <vector>

#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

// The Cancelled test of a wait's result r (nonzero: the waiting task was
// cancelled): the value is 0 or the empty object, and the call-failure
// value 0 or the id of Cancelled.
ValueId cancelled_if(Lowerer& L, ValueId r) {
  const int32_t s = new_slot(L), f = new_slot(L);
  ins(L, G_K_SETLOCAL, s, konst(L, 0), 0);
  ins(L, G_K_SETLOCAL, f, konst(L, 0), 0);
  const BlockId failing = blk_new(L), join = blk_new(L);
  term(L, G_TM_BR, r, failing, join);
  L.cur = failing;
  ins(L, G_K_SETLOCAL, s, ins(L, G_K_RTSYM, G_RT_EMPTY_OBJ, 0, 0), 0);
  ins(L, G_K_SETLOCAL, f, konst(L, L.ck->failure_id_of(L.inst.name("Cancelled"))), 0);
  jump(L, join);
  L.cur = join;
  L.task_failure = ins(L, G_K_LOCAL, f, 0, 0);
  return ins(L, G_K_LOCAL, s, 0, 0);
}

namespace {

// The multiplier of the hash of a number, a bool, a char, a duration or a
// plain enum: the value times it, modulo 2^64.
constexpr uint64_t kHashMul = 0x9e3779b97f4a7c15ULL;

NodeId arg_at(const Lowerer& L, NodeId n, int64_t i) { return lo::nat(L, lo::view<CallNode>(L, n).args(), i); }

// An optional's payload, or the type itself.
TypeId unopt(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, TypeId(t));
  return tk(L.ck->types(), r) == G_TK_OPT ? rs(L, type_as<OptTy>(L.ck->types(), r).payload) : r;
}

ValueId lower_copy(Lowerer& L, NodeId n) {
  const CheckedProgram& C = *L.ck;
  const NodeId a = arg_at(L, n, 0);
  const ValueId r = lower_expr(L, NodeId(a));
  const TypeId T = ty(L, NodeId(a));
  // What the generic code copies is judged by the type it is written with,
  // before the instance's arguments are put in: a type parameter that
  // stands for a reference (or an optional of one) copies the reference
  // itself, and one that stands for a Shared or Sealed handle copies the
  // handle (a new owner of the same cell, as a let of it makes).
  const TypeTable& W = C.types();
  if (tk(W, T) == G_TK_TPARAM) {
    const TypeId c = rs(L, TypeId(L.inst.concrete(TypeId(T))));
    if (C.is_ref(TypeId(c)) || C.is_opt_ref(TypeId(c))) return r;
  }
  TypeId U = T;
  while (tk(W, U) == G_TK_REF || tk(W, U) == G_TK_RREF) U = type_as<InnerTy>(W, U).inner;
  if (tk(W, U) == G_TK_TPARAM) {
    const int64_t k = tk(W, unopt(L, L.inst.concrete(TypeId(U))));
    if (k == G_TK_SHARED) return autoderef(L, ValueId(r), TypeId(T));
    if (k == G_TK_SEALED) return deref_refs(L, ValueId(r), TypeId(T));
  }
  const ValueId v = autoderef(L, ValueId(r), TypeId(T));
  const TypeId S = rs(L, TypeId(C.deref_all(TypeId(T))));
  const TypeId D = rs(L, TypeId(L.inst.concrete(TypeId(S))));
  if (L.inst.holds_drop(TypeId(D)))
    fatal(lo::file_of(L, n), lo::line_no(L, n), "E0406", drop_copy_message(C.type_name(TypeId(D))));
  if (tk(C.types(), S) == G_TK_STRING) {
    const ValueId s = rtcall1(L, G_RT_STR_DETACH, v);
    done_with(L, NodeId(a), r);
    L.fresh_copies.push_back(static_cast<int32_t>(n.raw()));
    return s;
  }
  if (!L.inst.is_agg(TypeId(S))) return v;
  return ins(L, G_K_CLONE, D, v, 0);
}

ValueId lower_type_name(Lowerer& L, NodeId n) {
  const CheckedProgram& C = *L.ck;
  return str_lit(L, C.type_name(rs(L, TypeId(L.inst.concrete(TypeId(lo::view<CallNode>(L, n).named_type()))))));
}

ValueId lower_to_static(Lowerer& L, NodeId n) {
  const NodeId x = arg_at(L, n, 0);
  const ValueId v = own(L, NodeId(x), lower_expr(L, NodeId(x)));
  // A struct value is already the address of a heap block of its own.
  if (tkind(L, ty(L, NodeId(x))) == G_TK_STRUCT) return v;
  const ValueId cell = rtcall1(L, G_RT_ALLOC, konst(L, 8));
  ins(L, G_K_STORE, cell, 0, v);
  return cell;
}

// The text of std::compile_error's message: a literal, or the pieces of an
// interpolation with each std::type_name given the type it names here.
std::string ce_text(Lowerer& L, NodeId m) {
  const CheckedProgram& C = *L.ck;
  if (lo::kind(L, m) == G_E_STR) return lo::str_text(L, lo::view<StrLit>(L, m).text());
  if (lo::kind(L, m) != G_E_INTERP) return "";
  std::string text;
  const ListId parts = lo::view<InterpNode>(L, m).parts();
  for (int64_t i = 0, np = lo::nlen(L, parts); i < np; i++) {
    const NodeId p = lo::nat(L, parts, i);
    if (lo::kind(L, p) == G_E_STR)
      text += lo::str_text(L, lo::view<StrLit>(L, p).text());
    else
      text += C.type_name(rs(L, TypeId(L.inst.concrete(TypeId(lo::view<CallNode>(L, p).named_type())))));
  }
  return text;
}

// The chain of generic instances that led to the error, innermost first
// ("in max(i64), from use(i64)"), at most 64 of them; `at` becomes the
// outermost requesting call found.
std::string instance_chain(Lowerer& L, NodeId& at) {
  const CheckedProgram& C = *L.ck;
  std::string chain;
  InstanceId g = L.cur_instance;
  for (int steps = 0; L.instances.has(g) && steps < 64; steps++) {
    const Lowerer::InstanceRow& row = L.instances[g];
    std::string text = lo::name_text(L, lo::view<FnDecl>(L, row.decl).name()) + "(";
    const TypeListId key = row.targs;
    bool first = true;
    for (int64_t i = 0, nk = !key.is_none() ? tl_len(C.types(), key) : 0; i < nk; i++) {
      const int64_t t = tl_at(C.types(), key, i);
      if (t <= 0) continue;
      if (!first) text += ", ";
      text += C.type_name(TypeId(t));
      first = false;
    }
    text += ")";
    chain += chain.empty() ? "in " + text : ", from " + text;
    if (!row.node.is_none()) at = row.node;
    g = row.parent;
  }
  return chain;
}

[[noreturn]] void lower_compile_error(Lowerer& L, NodeId n) {
  const std::string message = ce_text(L, arg_at(L, n, 0));
  NodeId at = n;
  const std::string help = instance_chain(L, at);
  const SyntaxTree& t = lo::tree(L);
  fatal_help(syn::file(t, at), syn::line(t, at), syn::span_start(t, at), syn::span_end(t, at), "E0449", message,
             help);
}

// hash (one argument) and equal (two): numbers, bools, chars, durations
// and plain enums in one instruction, every other type through the
// type's routine.
ValueId lower_hash_equal(Lowerer& L, NodeId n) {
  const CheckedProgram& C = *L.ck;
  const ListId args = lo::view<CallNode>(L, n).args();
  const int64_t na = lo::nlen(L, args);
  std::vector<ValueId> raw, ops;
  for (int64_t i = 0; i < na; i++) {
    const NodeId a = lo::nat(L, args, i);
    raw.push_back(lower_expr(L, NodeId(a)));
    ops.push_back(autoderef(L, ValueId(raw.back()), ty(L, NodeId(a))));
  }
  const TypeId T = rs(L, TypeId(L.inst.concrete(C.deref_all(ty(L, NodeId(lo::nat(L, args, 0)))))));
  const int64_t k = tk(C.types(), T);
  const bool simple = k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_DUR || k == G_TK_ENUM ||
                      (k == G_TK_INT && !C.is_wide(TypeId(T)));
  ValueId v;
  if (na == 1)
    v = simple ? ins(L, G_K_BIN, G_O_STAR, ops[0], konst(L, static_cast<int64_t>(kHashMul)))
               : ins(L, G_K_HASH, T, ops[0], 0);
  else
    v = simple ? ins(L, G_K_BIN, G_O_EQEQ, ops[0], ops[1]) : ins(L, G_K_EQUAL, T, ops[0], ops[1]);
  for (int64_t i = 0; i < na; i++) done_with(L, NodeId(lo::nat(L, args, i)), raw[static_cast<size_t>(i)]);
  return v;
}

// A wait blocks the calling thread where the checker marked the call so
// (synchronous code) and in generated synchronous functions; elsewhere it
// gives a future.
bool blocking(Lowerer& L, NodeId n) { return L.ck->await_mark(NodeId(n)) == 1 || L.twin_mode; }

ValueId lower_io_wait(Lowerer& L, NodeId n) {
  const ValueId fd = lower_expr(L, NodeId(arg_at(L, n, 0)));
  const ValueId events = lower_expr(L, NodeId(arg_at(L, n, 1)));
  if (!blocking(L, n)) return rtcall2(L, G_RT_IO_NEW, fd, events);
  rtcall2(L, G_RT_IO_POLL, fd, events);
  return konst(L, 0);
}

ValueId lower_sleep(Lowerer& L, NodeId n) {
  const ValueId d = lower_expr(L, NodeId(arg_at(L, n, 0)));
  if (!blocking(L, n)) return rtcall1(L, G_RT_SLEEP_NEW, d);
  return cancelled_if(L, rtcall1(L, G_RT_SLEEP_CANCEL, d));
}

// spawn queues the future on the scheduler and gives it back.
ValueId lower_spawn_call(Lowerer& L, NodeId n) { return rtcall1(L, G_RT_SPAWN, lower_expr(L, NodeId(arg_at(L, n, 0)))); }

// block_on runs the future to completion; its record's result (byte 24)
// and failure id (byte 32) are read before the record is freed.
ValueId lower_block_on(Lowerer& L, NodeId n) {
  const ValueId h = rtcall1(L, G_RT_BLOCK_ON, lower_expr(L, NodeId(arg_at(L, n, 0))));
  const ValueId v = ins(L, G_K_LOAD, h, 24, 8);
  L.task_failure = ins(L, G_K_LOAD, h, 32, 8);
  rtcall1(L, G_RT_HANDLE_FREE, h);
  return v;
}


ValueId lower_drop(Lowerer& L, NodeId n) {
  const NodeId x = arg_at(L, n, 0);
  const TypeId W = rs(L, TypeId(L.inst.concrete(ty(L, NodeId(x)))));
  if (tk(L.ck->types(), W) == G_TK_ARENA) {
    rtcall1(L, G_RT_ARENA_FREE, lower_expr(L, NodeId(x)));
  } else if (lo::move_out(L, NodeId(x)) == 1) {
    const int64_t name = lo::kind(L, x) == G_E_IDENT ? lo::view<Ident>(L, x).name().raw() : -1;
    const int64_t s = name >= 0 ? slot_of(L, NameId(name)) : -1;
    const int64_t box = s >= 0 ? box_of(L, s) : -1;
    if (box >= 0) {
      drop_local(L, NameId(name));
      ins(L, G_K_SETLOCAL, box, konst(L, 0), 0);
    } else {
      drop_value(L, lower_expr(L, NodeId(x)), TypeId(W));
    }
  }
  return konst(L, 0);
}

}  // namespace

bool value_builtin_fails(Lowerer& L, NodeId n, const std::string& name) {
  if (name == "sleep") return blocking(L, n);
  if (name != "block_on" || lo::nlen(L, lo::view<CallNode>(L, n).args()) != 1) return false;
  return !type_as<FutureTy>(L.ck->types(), rs(L, ty(L, NodeId(arg_at(L, n, 0))))).fails.is_none();
}

bool lower_by_row(Lowerer& L, NodeId n, const std::string& name, const BuiltinRow* rows, size_t count,
                  ValueId& v) {
  for (size_t i = 0; i < count; i++) {
    if (name != rows[i].name) continue;
    // A call the checker went on past a softened error has no sound meaning;
  // the statement that holds it traps instead, so this is a safety net.
    if (L.ck->refused_call(n)) not_lowered(L, n, "the builtin " + name);
    v = rows[i].lower(L, n);
    return true;
  }
  return false;
}

bool lower_value_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& v) {
  static constexpr BuiltinRow kRows[] = {
      {"copy", lower_copy},         {"std::type_name", lower_type_name}, {"std::to_static", lower_to_static},
      {"hash", lower_hash_equal},   {"equal", lower_hash_equal},         {"__io_wait", lower_io_wait},
      {"sleep", lower_sleep},       {"spawn", lower_spawn_call},         {"block_on", lower_block_on},
      {"drop", lower_drop},
  };
  if (name == "std::compile_error") {
    // A safety net: the statement a softened error left this call in traps.
    if (L.ck->refused_call(n)) not_lowered(L, n, "the builtin " + name);
    lower_compile_error(L, n);
  }
  return lower_by_row(L, n, name, kRows, std::size(kRows), v);
}

}  // namespace kvc
