// Async functions. Each becomes two functions over one frame, a task
// record of 64 header bytes and one word per local slot: the wrapper
// (what callers call) allocates the frame, stores the arguments into its
// first slots and gives the frame back as the future; the resume function
// (label + ".r") runs the body from where it last stopped. Its dispatch
// reads the state word: 0 starts the body, k >= 1 continues at resume
// point k, -2 runs the clean-up of a frame that never started and -2 - k
// the clean-up of point k. Both functions are always recorded as not
// optimised. Also here: the synchronous twins (label + ".s") that
// synchronous code calls instead, and their drain.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/tasks.h"
#include "lower/shared.h"

namespace kvc {

namespace {

// The value parameters of the declaration (type parameters take no slot).
std::vector<int64_t> value_params(const Lowerer& L, NodeId decl) {
  std::vector<int64_t> out;
  const ListId params = lo::view<FnDecl>(L, decl).params();
  for (int64_t i = 0, n = lo::nlen(L, params); i < n; i++) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) != G_D_TPARAM) out.push_back(p.raw());
  }
  return out;
}

// Ends the current block with a branch and continues in `next`.
void branch(Lowerer& L, ValueId cond, BlockId yes, BlockId no, BlockId next) {
  terminate(L.kir, L.cur, G_TM_BR, cond, yes, no);
  L.cur = next;
}

// The dispatch at every entry of the resume function: the cancellation
// chain for negative states below -1, the resume chain otherwise (state 0
// falls through to the body).
void build_dispatch(Lowerer& L, BlockId body) {
  const ValueId F = L.frame_value;
  const ValueId s = ins(L, G_K_LOAD, F, 8, 8);
  const BlockId N = blk_new(L), P = blk_new(L);
  branch(L, ins(L, G_K_BIN, G_O_LT, s, konst(L, -1)), N, P, N);
  const ValueId k = ins(L, G_K_BIN, G_O_MINUS, konst(L, -2), s);
  for (size_t j = 0; j <= L.cleanup_blocks.size(); j++) {
    const BlockId X = blk_new(L);
    const BlockId target = j == 0 ? L.not_started : L.cleanup_blocks[j - 1];
    branch(L, ins(L, G_K_BIN, G_O_EQEQ, k, konst(L, static_cast<int64_t>(j))), target, X, X);
  }
  async_leave(L);
  L.cur = P;
  for (size_t j = 0; j < L.resume_blocks.size(); j++) {
    const BlockId X = blk_new(L);
    const ValueId hit = ins(L, G_K_BIN, G_O_EQEQ, s, konst(L, static_cast<int64_t>(j) + 1));
    branch(L, hit, L.resume_blocks[j], X, X);
  }
  jump(L, body);
}

// Every `local` and `setlocal` of the resume function becomes a load or a
// store of the slot's frame word.
void frame_rewrite(Lowerer& L, ValueId first) {
  Kir& k = L.kir;
  const int64_t end = kir_size(k);
  for (ValueId i = first; i.raw() < end; i = ValueId(i.raw() + 1)) {
    if (k.ops[i] == G_K_LOCAL) {
      const int64_t s = as<Local>(k, i).slot;
      reform(k, i, Load{L.frame_value, 64 + 8 * s, 8});
    } else if (k.ops[i] == G_K_SETLOCAL) {
      const SetLocal set = as<SetLocal>(k, i);
      reform(k, i, Store{L.frame_value, 64 + 8 * set.slot, set.value});
    }
  }
}

void reset_async_state(Lowerer& L) {
  L.resume_blocks.clear();
  L.suspend_blocks.clear();
  L.cleanup_blocks.clear();
  L.not_started = BlockId(0);
  L.await_node = 0;
}

// The resume function; its slot count (the frame's words after the header).
// The slots of the values the entry checks keep for the postconditions
// (#let values, pinned parameters) follow the parameters' in `kept`.
int32_t lower_resume(Lowerer& L, NodeId decl, NameId label, std::vector<int32_t>& kept) {
  const NameId rlabel = L.inst.name(lo::name_text(L, NameId(label)) + ".r");
  const ValueId first = begin_function(L);
  L.cur_fn = NodeId(decl);
  L.frame_value = ins(L, G_K_PARAM, 0, 0, 0);
  const BlockId entry = L.cur;
  const BlockId dispatch = blk_new(L), body = blk_new(L);
  terminate(L.kir, entry, G_TM_JMP, dispatch, 0, 0);
  L.cur = body;
  // The wrapper stored the arguments into the first slots.
  const std::vector<int64_t> params = value_params(L, decl);
  for (int64_t p : params) {
    const int32_t slot = new_slot(L);
    bind(L, lo::view<ParamDecl>(L, NodeId(p)).name(), slot, rs(L, TypeId(L.inst.ty_of(lo::view<ParamDecl>(L, NodeId(p)).type()))));
  }
  // The wrapper stores them too, computed when the call starts.
  for (NameId name : entry_names(L, decl)) {
    const int32_t slot = new_slot(L);
    bind(L, name, slot, TY_I64);
    kept.push_back(slot);
  }
  L.caller_region = -1;
  L.tail_name = 0;
  L.fn_can_fail = lo::nlen(L, lo::view<FnDecl>(L, decl).fails()) != 0;
  L.frame_mode = true;
  reset_async_state(L);
  // A frame cancelled before it ever ran owns only its arguments.
  L.not_started = blk_new(L);
  L.cur = L.not_started;
  for (int64_t p : params) drop_local(L, lo::view<ParamDecl>(L, NodeId(p)).name());
  async_leave(L);
  L.cur = body;
  if (L.mon_polls && !mon_node(L, NodeId(decl))) ins(L, G_K_RTCALL, G_RT_THROTTLE, 0, 0);
  // The preconditions were checked by the wrapper; the postconditions are
  // checked where the body finishes, before the frame is marked finished.
  lower_stmt(L, lo::view<FnDecl>(L, decl).body());
  end_checks(L, decl);
  emit_drops(L, NodeId(decl));
  if (lo::drop_list(L, NodeId(decl)) == 0) drop_params(L, NodeId(decl));
  const ValueId zero = konst(L, 0);
  term(L, G_TM_RET, L.fn_can_fail ? ins(L, G_K_PAIR, zero, zero, 0) : zero, 0, 0);
  spill_across_awaits(L, first);
  L.cur = dispatch;
  build_dispatch(L, body);
  frame_rewrite(L, first);
  L.frame_mode = false;
  L.fn_can_fail = false;
  const int32_t slots = L.slot_count;
  end_function(L, "K_" + lab(lo::name_text(L, NameId(rlabel))), first);
  reset_async_state(L);
  return slots;
}

// The checks of a call's start, made by the wrapper before any frame
// exists: the parameters are read from slots of the wrapper's own.
void wrapper_checks(Lowerer& L, NodeId decl, const std::vector<ValueId>& args) {
  const std::vector<int64_t> params = value_params(L, decl);
  for (size_t i = 0; i < params.size(); i++) {
    const auto p = lo::view<ParamDecl>(L, NodeId(params[i]));
    const int32_t slot = new_slot(L);
    bind(L, p.name(), slot, rs(L, TypeId(L.inst.ty_of(p.type()))));
    ins(L, G_K_SETLOCAL, slot, args[i], 0);
  }
  L.caller_region = -1;
  L.tail_name = 0;
  L.fn_can_fail = false;
  entry_checks(L, decl);
}

// The wrapper: the checks of the call's start, then a zero-filled frame
// with the resume routine, the size word, the result word 1 (not
// finished), the arguments and the values kept for the postconditions.
void lower_wrapper(Lowerer& L, NodeId decl, NameId label, int32_t slots, const std::vector<int32_t>& kept) {
  const NameId rlabel = L.inst.name(lo::name_text(L, NameId(label)) + ".r");
  const ValueId first = begin_function(L);
  L.cur_fn = NodeId(decl);
  const size_t n = value_params(L, decl).size();
  std::vector<ValueId> args;
  for (size_t i = 0; i < n; i++) args.push_back(ins(L, G_K_PARAM, static_cast<int64_t>(i), 0, 0));
  const size_t undo_mark = L.undo.size();
  if (has_spec_checks(L, decl)) wrapper_checks(L, decl, args);
  std::vector<ValueId> kept_values;
  for (NameId name : entry_names(L, decl)) kept_values.push_back(ins(L, G_K_LOCAL, slot_of(L, name), 0, 0));
  unbind_to(L, undo_mark);
  if (kept_values.size() != kept.size()) internal_failure("an async wrapper without the values its frame keeps");
  const int64_t size = 64 + 8 * static_cast<int64_t>(slots);
  const ValueId frame = rtcall1(L, G_RT_ALLOC, konst(L, size));
  ins(L, G_K_STORE, frame, 0, ins(L, G_K_FNADDR, rlabel, 0, 0));
  ins(L, G_K_STORE, frame, 40, konst(L, size * 256));
  ins(L, G_K_STORE, frame, 24, konst(L, 1));
  for (size_t i = 0; i < n; i++) ins(L, G_K_STORE, frame, 64 + 8 * static_cast<int64_t>(i), args[i]);
  for (size_t i = 0; i < kept.size(); i++) ins(L, G_K_STORE, frame, 64 + 8 * static_cast<int64_t>(kept[i]), kept_values[i]);
  term(L, G_TM_RET, frame, 0, 0);
  end_function(L, "K_" + lab(lo::name_text(L, NameId(label))), first);
}

}  // namespace

void async_leave(Lowerer& L) {
  terminate(L.kir, L.cur, G_TM_RET, konst(L, 0), 0, 0);
  L.cur = blk_new(L);
}

void async_cleanup(Lowerer& L, NodeId node) {
  const BlockId saved = L.cur;
  const BlockId c = blk_new(L);
  L.cur = c;
  // A task cancelled inside open task blocks stops and joins their
  // children before the frame they may use is dropped and freed.
  close_open_task_blocks(L);
  // An await inside a call's arguments leaves the call's borrows behind.
  sh_give_back_all(L);
  emit_drops(L, node);
  // The checker lists the parameters the function owns among the locals
  // alive at the node; a node without a list leaves them to be dropped here.
  if (lo::drop_list(L, node) == 0 && !L.cur_fn.is_none()) drop_params(L, L.cur_fn);
  st_drop(L, 0);
  drop_pending(L, 0);
  async_leave(L);
  L.cleanup_blocks.push_back(c);
  L.cur = saved;
}

void lower_async(Lowerer& L, NodeId decl, NameId label) {
  const int64_t line = line_of(L, decl);
  if (line != 0) L.kir.cur_line = line;
  anc_reset(L, decl, label);
  const int saved = L.optimise;
  L.optimise = 0;
  std::vector<int32_t> kept;
  const int32_t slots = lower_resume(L, decl, label, kept);
  lower_wrapper(L, decl, label, slots, kept);
  L.optimise = saved;
}

NameId twin_of(Lowerer& L, NodeId decl, NameId key) {
  for (const Lowerer::TwinRow& t : L.twins)
    if (t.key == key) return t.label;
  const NameId label = L.inst.name(lo::name_text(L, NameId(key)) + ".s");
  TypeListId targs;
  for (const Lowerer::InstanceRow& r : L.instances)
    if (r.label == key) targs = r.targs;
  L.twins.push_back({decl, label, key, targs});
  return label;
}

void lower_twin(Lowerer& L, size_t i) {
  const Lowerer::TwinRow t = L.twins[i];
  const int64_t d = t.decl.raw();
  L.twin_mode = true;
  if (!t.targs.is_none()) set_sub(L, NodeId(d), t.targs);
  lower_function(L, NodeId(d), t.label);
  L.inst.unbind();
  L.twin_mode = false;
}

}  // namespace kvc
