// The function driver: begin_function resets the per-function state and
// opens the entry block; end_function closes the function with an
// implicit `ret`, records it in the Kir and, unless -O0, puts it in SSA
// form and runs the fixed pipeline of optimizer passes; lower_function
// lowers one declaration between the two.
#include <algorithm>
#include <cstdlib>

#include "ir/opt.h"
#include "ir/passes.h"
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/closures.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

const std::string& pass_switches(Lowerer& L) {
  if (!L.pass_spec_read) {
    const char* env = std::getenv("KIVO_PASSES");
    L.pass_spec = "," + std::string(env != nullptr ? env : "") + ",";
    L.pass_spec_read = true;
  }
  return L.pass_spec;
}

bool pass_on(Lowerer& L, std::string_view name, bool dflt) {
  return pass_on_spec(pass_switches(L), name, dflt);
}

ValueId begin_function(Lowerer& L) {
  const ValueId first(kir_size(L.kir));
  L.slot_count = 0;
  L.returns_pair = false;
  L.pair_mode = false;
  L.pairs.clear();
  L.returns_fixed = false;
  L.fixed_dest_set = false;
  for (const Lowerer::UndoRow& u : L.undo) {
    const size_t n = static_cast<size_t>(u.name);
    L.sym_slot[n] = 0;
    L.sym_type[n] = 0;
    L.sym_addr[n] = 0;
  }
  L.undo.clear();
  L.fn_blocks.clear();
  L.loops.clear();
  L.stmt_temps.clear();
  L.stmt_unzeroed.clear();
  L.pending.clear();
  L.sh_held.clear();
  L.inlines.clear();
  L.self_copies = 0;
  L.boxes.clear();
  L.frame_locals.clear();
  L.frame_parts.clear();
  L.owning_parts.clear();
  L.part_holds = false;
  L.let_strings.clear();
  L.cl_snaps.clear();
  L.lent_slots.clear();
  L.lent_arrays = 0;
  L.cur = blk_new(L);
  L.entry_block = L.cur;
  L.first_value = first;
  return first;
}

// The words of a struct whose value is nothing but plain words, 0 for any
// other type: a default-layout struct with fields, no drop method and no
// region, whose fields are neither dropped nor cloned (numbers, bools,
// chars, floats, enums, references, pointers).
int32_t flat_words(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, t);
  if (tk(L.ck->types(), r) != G_TK_STRUCT || L.ck->is_region_struct(r) || layout_kind(L, r) != 0) return 0;
  if (L.ck->drop_method(type_as<DeclTy>(L.ck->types(), r).decl) > 0) return 0;
  const int64_t n = nfields(L, r);
  if (n <= 0 || n > 32) return 0;
  for (int64_t i = 0; i < n; i++) {
    const TypeId f = field_type(L, r, i);
    if (droppable(L, f) || L.inst.is_agg(f)) return 0;
  }
  return static_cast<int32_t>(n);
}

namespace {

// Whether the parameter p of type t is an array lent by a shared borrow
// (`&T[]`, not `mut`): the function reads its record as it was at the call.
bool lent_array(Lowerer& L, NodeId p, TypeId t) {
  const TypeTable& T = L.ck->types();
  if (lo::view<ParamDecl>(L, p).is_mut() == 1 || tk(T, t) != G_TK_REF) return false;
  return tk(T, rs(L, type_as<RefTy>(T, t).target)) == G_TK_ARRAY;
}

// Whether the function's declaration lies in the fuzzing engine's module.
bool fuzz_engine(const Lowerer& L, NodeId node) {
  const int64_t f = lo::file_of(L, node);
  const auto& files = L.ck->diag().files;
  if (f < 0 || f >= static_cast<int64_t>(files.size())) return false;
  const std::string& p = files[static_cast<size_t>(f)];
  return p.size() >= 11 && p.compare(p.size() - 11, 11, "std/fuzz.kv") == 0;
}

// The flat struct types that the function's clones and drops name, by
// type: the types named are gathered and each is looked at once.
std::vector<FlatStruct> flat_structs(Lowerer& L, FuncId fn) {
  std::vector<int64_t> named;
  const Kir& k = L.kir;
  const int32_t first = k.fn_first[fn];
  for (int32_t i = first; i < first + k.fn_count[fn]; i++) {
    const int op = k.ops[ValueId(i)];
    if (op == G_K_CLONE) named.push_back(as<Clone>(k, ValueId(i)).type);
    if (op == G_K_DROP) named.push_back(as<Drop>(k, ValueId(i)).type);
  }
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  std::vector<FlatStruct> out;
  for (int64_t t : named)
    if (const int32_t w = flat_words(L, TypeId(t)); w > 0) out.push_back({t, w});
  return out;
}

void run_passes(Lowerer& L, FuncId fn) {
  PassEnv env;
  const std::vector<FlatStruct> flat = flat_structs(L, fn);
  env.flat = flat;
  env.switches = pass_switches(L);
  env.bce_log = &L.bce_log;
  env.lent = L.lent_labels;
  env.lent_arrays = L.lent_arrays;
  if (L.tail_name != 0 && L.frame_locals.empty() && L.frame_parts.empty()) {
    env.tail_self = L.tail_name;
    env.tail_params = L.tail_params;
    env.tail_head = BlockId(L.tail_head);
    env.tail_acc = L.tail_acc;
  }
  if (L.after_pass) {
    env.after = [](void* ctx, const Kir& k, FuncId f, std::string_view name) {
      static_cast<Lowerer*>(ctx)->after_pass(k, f, name);
    };
    env.after_ctx = &L;
  }
  L.tail_name = 0;
  run_pass_table(L.kir, fn, env);
}

}  // namespace

void end_function(Lowerer& L, const std::string& name, ValueId first) {
  const ValueId zero = konst(L, 0);
  if (L.fn_can_fail || L.pair_ret)
    term(L, G_TM_RET, ins(L, G_K_PAIR, zero, zero, 0), 0, 0);
  else
    term(L, G_TM_RET, zero, 0, 0);
  L.fn_can_fail = false;
  L.pair_ret = false;
  box_rewrite(L);
  const PoolList blocks = block_list(L, L.fn_blocks);
  const FuncId fn = kir_add_fn(L.kir, name, PoolList(blocks), ValueId(first),
                               kir_size(L.kir) - static_cast<int32_t>(first.raw()), L.slot_count, L.optimise < 1,
                               mon_function(L, name));
  if (L.optimise > 0) run_passes(L, fn);
  L.tail_name = 0;
  L.lent_arrays = 0;
  if (L.kir.cover && !L.cur_fn.is_none() && !fuzz_engine(L, L.cur_fn)) {
    cover_function(L.kir, fn);
    L.kir.fn_count[fn] = kir_size(L.kir) - static_cast<int32_t>(first.raw());
  }
}

// A function owns the parameters it takes by value: the caller hands each
// one over (a counted value with a reference of its own), so when the body
// falls off its end they are dropped, newest first, as the locals of a
// block are. A parameter moved out meanwhile left 0 in its slot, which
// drops nothing. The drop lists of `return` and of failure exits already
// name the parameters.
void drop_params(Lowerer& L, NodeId decl) {
  const CheckedProgram& C = *L.ck;
  const ListId params = lo::view<FnDecl>(L, decl).params();
  const bool end = program_end(L, decl);
  for (int64_t i = lo::nlen(L, params) - 1; i >= 0; i--) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) == G_D_TPARAM || lo::view<ParamDecl>(L, p).compile_time() == 1) continue;
    const TypeId t = rs(L, TypeId(L.inst.ty_of(lo::view<ParamDecl>(L, p).type())));
    if (C.is_ref(TypeId(t)) || C.is_opt_ref(TypeId(t))) continue;
    if (end && frees_only(L, TypeId(t), 0)) continue;
    drop_local(L, lo::view<ParamDecl>(L, p).name());
  }
}

namespace {

// The end of a body that a path reaches without a value (past a softened
// E0399): a result in one word returns its type's zero value, a pair the
// zero values of its two fields; one returned in place has no zero built
// here, and traps.
void falloff_return(Lowerer& L, NodeId decl, TypeId rt) {
  if (tkind(L, rt) == G_TK_VOID) return;
  if (L.returns_fixed) {
    soft_trap(L, 399, lo::line_no(L, decl));
    return;
  }
  if (L.returns_pair) {
    const TypeId r = rs(L, TypeId(L.inst.concrete(rt)));
    const ValueId a = lower_default(L, field_type(L, r, 0));
    const ValueId b = lower_default(L, field_type(L, r, 1));
    term(L, G_TM_RET, ins(L, G_K_PAIR, a, b, 0), 0, 0);
    return;
  }
  const ValueId v = lower_default(L, rt);
  term(L, G_TM_RET, L.fn_can_fail ? ins(L, G_K_PAIR, v, konst(L, 0), 0) : v, 0, 0);
}

}  // namespace

void lower_function(Lowerer& L, NodeId decl, NameId label) {
  const CheckedProgram& C = *L.ck;
  const int64_t line = line_of(L, decl);
  if (line != 0) L.kir.cur_line = line;
  const ValueId first = begin_function(L);
  L.cur_fn = decl;
  anc_reset(L, decl, label);
  const ListId params = lo::view<FnDecl>(L, decl).params();
  int64_t np = 0;
  for (int64_t i = 0, n = lo::nlen(L, params); i < n; i++) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) == G_D_TPARAM) continue;
    ins(L, G_K_PARAM, np++, 0, 0);
  }
  const NodeId rnode = lo::view<FnDecl>(L, decl).result_type();
  const int64_t rt = !rnode.is_none() ? rs(L, TypeId(L.inst.ty_of(NodeId(rnode)))).raw() : 0;
  // Hidden parameters after the declared ones: the caller's region, then
  // the destination of a fixed-size result.
  const int64_t nvalues = np;
  const ValueId region_param = region_fn(L, decl) ? ins(L, G_K_PARAM, np++, 0, 0) : ValueId::none();
  const ValueId dest_param = result_param(L, decl, TypeId(rt), np);
  std::vector<std::pair<int32_t, TypeId>> area_slots;
  for (int64_t i = 0, n = lo::nlen(L, params), j = 0; i < n; i++) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) == G_D_TPARAM) continue;
    const int32_t slot = new_slot(L);
    const TypeId t = rs(L, TypeId(L.inst.ty_of(lo::view<ParamDecl>(L, p).type())));
    bind(L, lo::view<ParamDecl>(L, p).name(), slot, TypeId(t));
    lend_slot(L, decl, i, slot);
    if (area_param(L, decl, i, TypeId(t))) area_slots.emplace_back(slot, TypeId(L.inst.concrete(t)));
    box_if(L, NodeId(p), slot, TypeId(t), lo::view<ParamDecl>(L, p).name());
    // The j-th value parameter's `param` is the j-th instruction of the
    // entry block; a compile-time parameter that the instance fixes is
    // its constant instead.
    ValueId v(first.raw() + static_cast<int32_t>(j));
    if (j < 64 && lent_array(L, NodeId(p), TypeId(t))) L.lent_arrays |= uint64_t{1} << j;
    if (lo::view<ParamDecl>(L, p).compile_time() == 1) {
      const Term m = here_term(L, Term::param(p));
      if (m.is_literal()) v = konst(L, m.value());
    }
    ins(L, G_K_SETLOCAL, slot, v, 0);
    j++;
  }
  L.caller_region = !region_param.is_none() ? new_slot(L) : -1;
  if (!region_param.is_none()) ins(L, G_K_SETLOCAL, L.caller_region, region_param, 0);
  bind_result_param(L, dest_param);
  L.tail_name = 0;
  L.fn_can_fail = lo::nlen(L, lo::view<FnDecl>(L, decl).fails()) != 0;
  if (L.optimise >= 1 && !L.fn_can_fail && !L.returns_pair && !L.returns_fixed && !has_spec_checks(L, decl) &&
      label == lo::view<FnDecl>(L, decl).name()) {
    L.tail_name = label.raw();
    L.tail_params = static_cast<int32_t>(nvalues);
    L.tail_acc = new_slot(L);
    ins(L, G_K_SETLOCAL, L.tail_acc, konst(L, 0), 0);
    const BlockId head = blk_new(L);
    jump(L, head);
    L.cur = head;
    L.tail_head = head;
  }
  // A struct passed in the caller's area is copied out (after the loop
  // header, which a call of itself in tail position comes back to with a
  // new area); the copy is the function's own.
  for (const auto& [slot, t] : area_slots)
    ins(L, G_K_SETLOCAL, slot, ins(L, G_K_CLONE, rs(L, t).raw(), ins(L, G_K_LOCAL, slot, 0, 0), 0), 0);
  if (L.mon_polls && !mon_node(L, decl)) ins(L, G_K_RTCALL, G_RT_THROTTLE, 0, 0);
  entry_checks(L, decl);
  lower_stmt(L, lo::view<FnDecl>(L, decl).body());
  end_checks(L, decl);
  emit_drops(L, decl);
  if (lo::drop_list(L, decl) == 0) drop_params(L, decl);
  if (C.soft_falloff(decl)) falloff_return(L, decl, TypeId(rt));
  const std::string name = C.is_kpl_fn(decl) ? lo::name_text(L, NameId(label)) : "K_" + lab(lo::name_text(L, NameId(label)));
  end_function(L, name, first);
}

}  // namespace kvc
