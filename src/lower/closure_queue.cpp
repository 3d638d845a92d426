// The closure work queue: routines that lowering needs while it lowers
// another function are queued once by label, with the substitution and the
// closure ancestors in force, and lowered one at a time after the program's
// functions. The routines built here are the drop routines of Shared and
// Sealed payloads and of one-word Sealed boxes, which the runtime calls
// through the negated address stored before a counted value when its last
// reference goes.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/closures.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

namespace {

// The per-function state a generated routine starts from.
void routine_start(Lowerer& L) {
  L.caller_region = -1;
  L.tail_name = 0;
  L.frame_mode = false;
  L.twin_mode = false;
  L.fn_can_fail = false;
  L.cur_fn = NodeId{0};
}

// "shared_drop_" + t: the count word set to 0 (no weak reference can be
// upgraded any more), the payload's fields dropped, then the owners' weak
// reference given back; the runtime frees the cell when no weak one is left.
void shared_drop_body(Lowerer& L, int64_t t) {
  const ValueId p = ins(L, G_K_PARAM, 0, 0, 0);
  ins_field(L, G_K_STORE, p, -16, konst(L, 0));
  if (is_struct(L, TypeId(t))) drop_fields(L, p, TypeId(t));
  rtcall1(L, G_RT_SHARED_UNWEAK, p);
}

// "sealed_drop_" + t: the struct's fields dropped, the box freed.
void sealed_drop_body(Lowerer& L, int64_t t) {
  const ValueId p = ins(L, G_K_PARAM, 0, 0, 0);
  drop_fields(L, p, TypeId(t));
  const ValueId b = ins(L, G_K_BIN, G_O_MINUS, p, konst(L, 16));
  rtcall2(L, G_RT_FREE, b, konst(L, struct_bytes(L, TypeId(t)) + 24));
}

// A one-word box: its value dropped, the 24 bytes freed.
void box_drop_body(Lowerer& L, int64_t t) {
  const ValueId p = ins(L, G_K_PARAM, 0, 0, 0);
  const ValueId v = ins(L, G_K_LOAD, p, 0, 8);
  drop_value(L, v, TypeId(t));
  const ValueId b = ins(L, G_K_BIN, G_O_MINUS, p, konst(L, 16));
  rtcall2(L, G_RT_FREE, b, konst(L, 24));
}

}  // namespace

Lowerer::QueuedScope queued_scope(Lowerer& L) {
  Lowerer::QueuedScope s;
  s.sub_params = L.inst.params();
  s.sub_args = TypeListId(L.inst.args());
  s.anc_decls = L.anc_decls.empty() ? 0 : L.inst.node_list(L.anc_decls).raw();
  s.anc_labels = L.anc_labels.empty() ? 0 : L.inst.node_list(L.anc_labels).raw();
  return s;
}

void enter_scope(Lowerer& L, const Lowerer::QueuedScope& s) {
  L.inst.bind(s.sub_params, s.sub_args);
  L.anc_decls = list_items(lo::tree(L), s.anc_decls);
  L.anc_labels = list_items(lo::tree(L), s.anc_labels);
}

void cl_queue(Lowerer& L, int kind, ClosureId closure, NameId label, int64_t extra) {
  // A label is queued once: the queue's labels are marked in a table by
  // name, so a function with many closures does not search the queue for each.
  if (label.raw() < 0) {
    for (const Lowerer::ClosureJob& j : L.cl_jobs)
      if (j.label == label) return;
  } else {
    const auto at = static_cast<size_t>(label.raw());
    if (at < L.cl_queued.size() && L.cl_queued[at] != 0) return;
    if (at >= L.cl_queued.size()) L.cl_queued.resize(at + 1 + at / 2, 0);
    L.cl_queued[at] = 1;
  }
  L.cl_jobs.push_back({kind, closure, label, static_cast<int32_t>(extra), queued_scope(L)});
}

void cq_enter(Lowerer& L, size_t q) { enter_scope(L, L.cl_jobs[q].scope); }

void anc_reset(Lowerer& L, NodeId decl, NameId label) {
  L.anc_decls.assign(1, decl.raw());
  L.anc_labels.assign(1, label.raw());
}

void lower_cl_fn(Lowerer& L, size_t q) {
  cq_enter(L, q);
  const int kind = L.cl_jobs[q].kind;
  if (kind == kClBody || kind == kClEnv || kind == kClDrop || kind == kClFree) {
    lower_cl_routine(L, q);
    return;
  }
  const int64_t label = L.cl_jobs[q].label.raw();
  const int64_t t = rs(L, TypeId(L.inst.concrete(TypeId(L.cl_jobs[q].extra)))).raw();
  if (kind != kClSharedDrop && kind != kClSealedDrop && kind != kClBoxDrop && kind != kClRegionDrop)
    not_lowered(L, NodeId::none(), "closures");
  const ValueId first = begin_function(L);
  routine_start(L);
  if (kind == kClSharedDrop)
    shared_drop_body(L, t);
  else if (kind == kClSealedDrop)
    sealed_drop_body(L, t);
  else if (kind == kClRegionDrop)
    region_drop_body(L, TypeId(t));
  else
    box_drop_body(L, t);
  end_function(L, "K_" + lab(lo::name_text(L, NameId(label))), first);
  L.inst.unbind();
}

}  // namespace kvc
