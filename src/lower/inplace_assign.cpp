// Assignments into storage that holds a value in place rather than a
// pointer to it: a fixed-size array local kept in the frame, a struct
// element of an array or a struct behind a reference (stored by value),
// and a struct or array field stored inside an extern or packed struct.
// The new value's contents are copied in; its own block is then given up,
// never shared with the place it was copied into.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

void assign_frame_array(Lowerer& L, int64_t slot, NodeId target, TypeId t, NodeId value) {
  // A frame struct is never assigned as a whole (such a local is kept on
  // the heap), so only a fixed-size array gets here.
  if (tkind(L, t) != G_TK_ARRAY) not_lowered(L, target, "frame storage");
  fixed_into(L, ins(L, G_K_LOCAL, slot, 0, 0), value, t);
}

void store_struct_at(Lowerer& L, ValueId addr, TypeId s, NodeId value, ValueId v) {
  const TypeId S = rs(L, TypeId(L.inst.concrete(s)));
  // A value that still belongs to another place is copied first, so the
  // element never shares what that place owns.
  if (!gives_block(L, value)) v = ins(L, G_K_CLONE, S, v, 0);
  if (drop_runs_code(L, TypeId(S))) {
    // The old value's drop may run code that reaches this place again (an
    // element of an array that a Shared's other owner, a global or a Weak
    // upgraded reaches, which the drop may grow or clear): the old value
    // moves out and the new one is in place before that code runs.
    const ValueId old = struct_block(L, TypeId(S));
    copy_fields(L, ValueId(old), 0, ValueId(addr), TypeId(S));
    copy_fields(L, ValueId(addr), 0, ValueId(v), TypeId(S));
    free_block(L, ValueId(v), TypeId(S));
    drop_fields(L, old, TypeId(S));
    free_block(L, ValueId(old), TypeId(S));
    return;
  }
  if (droppable(L, TypeId(S))) drop_fields(L, addr, TypeId(S));
  copy_fields(L, ValueId(addr), 0, ValueId(v), TypeId(S));
  free_block(L, ValueId(v), TypeId(S));
}

void dispose_inline_source(Lowerer& L, NodeId value, ValueId v, TypeId ft) {
  // The field holds a copy of the contents now; storage that lives in
  // another place stays that place's.
  if (!gives_block(L, value)) return;
  if (tkind(L, ft) == G_TK_STRUCT)
    free_block(L, ValueId(v), ft);
  else
    drop_value(L, v, ft);
}

}  // namespace kvc
