// Assignment: the target's parts and the value in a fixed order, the new
// value owned, stored with the instruction that fits the place, and the
// old value disposed of after the new one is computed. A compound
// assignment reaches lowering as target = (target op value); the index
// and pointer expressions on the target's path are lowered once, through
// the expression cache.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// Handles a plain name as the target. A slot of 0 or more means a local, which has three ways to
// be stored: as an array in the frame, as a view narrowed in place, or as an ordinary slot. A
// negative slot falls through to the global path below.
void assign_ident(Lowerer& L, NodeId node, NodeId target, NodeId value) {
  const NameId name = lo::view<Ident>(L, target).name();
  const int64_t s = slot_of(L, NameId(name));
  if (s >= 0) {
    const int64_t t = L.sym_type[static_cast<size_t>(name.raw())];
    if (in_frame(L, s)) {
      assign_frame_array(L, s, NodeId(target), TypeId(t), NodeId(value));
      return;
    }
    if (tkind(L, TypeId(t)) == G_TK_VIEW && narrow_in_place(L, NodeId(target), NodeId(value))) return;
    const ValueId v = own(L, NodeId(value), lower_expr(L, NodeId(value)));
    // The drop comes after the value is lowered, because in s = s + x the right side still reads
    // what the local holds, and before SETLOCAL, which overwrites the slot.
    if (lo::assign_drop(L, NodeId(node)) == 1) drop_held(L, NameId(name));
    ins(L, G_K_SETLOCAL, s, v, 0);
    return;
  }
  const ValueId v = own(L, NodeId(value), lower_expr(L, NodeId(value)));
  const TypeId gt = global_ty(L, NameId(name));
  ValueId old = ValueId::none();
  bool release = false;
  // The old global is loaded only after the value has been lowered, so if evaluating the value
  // itself assigns this global, the newer content is what gets disposed of. Strings go to the
  // runtime's release call, other droppable types to a DROP instruction.
  if (is_str(L, ty(L, NodeId(value))) || is_str(L, TypeId(gt))) {
    old = g_load(L, NameId(name), 0);
    release = true;
  } else if (gt.raw() > 0 && droppable(L, TypeId(gt))) {
    old = g_load(L, NameId(name), 0);
  }
  g_store(L, NameId(name), v);
  if (old.is_none()) return;
  if (release)
    rtcall1(L, G_RT_STR_RELEASE, old);
  else
    ins(L, G_K_DROP, gt, old, 0);
}

// Stores into an array element. An inline array gets its address and width from inline_index; any
// other array goes through its header, a bounds check and an element address.
void assign_index(Lowerer& L, NodeId target, NodeId value) {
  const NodeId B = lo::view<IndexNode>(L, target).base(), I = lo::view<IndexNode>(L, target).index();
  if (inline_array(L, NodeId(B))) {
    const size_t mark = L.reads.size();
    int64_t w = 8;
    const ValueId p = inline_index(L, NodeId(target), NodeId(B), w);
    store_wd(L, ValueId(p), 0, ValueId(lower_expr(L, NodeId(value))), w, 0);
    view_done(L, NodeId(target), mark);
    return;
  }
  ValueId arr, idx, v;
  // When late_base holds, the base is lowered last, so its pointer is read after the index and the
  // value have run. Otherwise the order is base, index, value.
  if (late_base(L, NodeId(B), NodeId(I), NodeId(value))) {
    idx = lower_expr(L, NodeId(I));
    v = own(L, NodeId(value), lower_expr(L, NodeId(value)));
    arr = autoderef(L, ValueId(lower_expr(L, NodeId(B))), ty(L, NodeId(B)));
  } else {
    arr = autoderef(L, ValueId(lower_expr(L, NodeId(B))), ty(L, NodeId(B)));
    idx = lower_expr(L, NodeId(I));
    v = own(L, NodeId(value), lower_expr(L, NodeId(value)));
  }
  const TypeId S = rs(L, TypeId(L.ck->deref_all(ty(L, NodeId(B)))));
  const TypeId E = rs(L, TypeId(L.ck->elem_of(TypeId(S))));
  // Length and data pointer are both read after the value is computed, so an array that the value
  // expression changes is checked and addressed in its new state. Use j, the result of the bounds
  // check, from here on, not idx.
  const ValueId n = arr_len(L, ValueId(arr), TypeId(S));
  const ValueId j = lower_bounds(L, NodeId(target), ValueId(idx), ValueId(n));
  const ValueId d = ins(L, G_K_HLOAD, arr, 16, 8);
  const ValueId p = ins(L, G_K_ELEMADDR, d, j, elem_size(L, TypeId(E)));
  if (tk(L.ck->types(), E) == G_TK_STRUCT) {
    store_struct_at(L, p, TypeId(E), NodeId(value), v);
    return;
  }
  // The old element must be loaded before the store overwrites it, and is dropped only once the
  // new one is in place.
  if (is_str(L, TypeId(E)) || drops_old(L, TypeId(E))) {
    const ValueId old = ins(L, G_K_LOAD, p, 0, 8);
    store_elem(L, ValueId(p), 0, ValueId(v), elem_size(L, TypeId(E)));
    drop_value(L, old, TypeId(E));
    return;
  }
  store_elem(L, ValueId(p), 0, ValueId(v), elem_size(L, TypeId(E)));
}

void assign_field(Lowerer& L, NodeId target, NodeId value) {
  const NodeId base = lo::view<FieldNode>(L, target).base();
  ValueId w, raw;
  if (late_base(L, NodeId(base), NodeId::none(), NodeId(value))) {
    raw = lower_expr(L, NodeId(value));
    w = autoderef(L, ValueId(lower_expr(L, NodeId(base))), ty(L, NodeId(base)));
  } else {
    w = autoderef(L, ValueId(lower_expr(L, NodeId(base))), ty(L, NodeId(base)));
    raw = lower_expr(L, NodeId(value));
  }
  const TypeId S = rs(L, TypeId(L.ck->deref_all(ty(L, NodeId(base)))));
  const int64_t i = L.ck->field_index(type_as<DeclTy>(L.ck->types(), S).decl, lo::field_name(L, target));
  // Ownership is taken only here, after both base and value are lowered, whichever order was
  // chosen above.
  const ValueId v = own(L, NodeId(value), raw);
  if (inline_field(L, TypeId(S), i)) {
    store_field(L, ValueId(w), 0, TypeId(S), i, ValueId(v));
    dispose_inline_source(L, NodeId(value), v, field_type(L, TypeId(S), i));
    return;
  }
  const TypeId ft = L.ck->field_ty(TypeId(S), i);
  ValueId old = ValueId::none();
  if (is_str(L, TypeId(ft)) || drops_old(L, TypeId(ft))) old = load_field(L, ValueId(w), 0, TypeId(S), i);
  store_field(L, ValueId(w), 0, TypeId(S), i, ValueId(v));
  // A region object's old value may be an array made in its region.
  if (!old.is_none() && !is_str(L, TypeId(ft)) && !droppable(L, TypeId(S)))
    region_field_release(L, old, TypeId(ft));
  else if (!old.is_none())
    drop_value(L, old, TypeId(ft));
}

// Stores through a pointer. A target that is not a dereference node is itself lowered as the
// pointer expression. The pointer is computed before the value.
void assign_deref(Lowerer& L, NodeId target, NodeId value) {
  const NodeId pn = lo::kind(L, target) == G_E_DEREF ? lo::view<OperandNode>(L, target).operand() : target;
  const ValueId p = lower_expr(L, NodeId(pn));
  const ValueId v = own(L, NodeId(value), lower_expr(L, NodeId(value)));
  const TypeId pt = rs(L, type_as<InnerTy>(L.ck->types(), rs(L, ty(L, NodeId(pn)))).inner);
  if (tk(L.ck->types(), pt) == G_TK_STRUCT) {
    store_struct_at(L, p, TypeId(pt), NodeId(value), v);
    return;
  }
  ValueId old = ValueId::none();
  if (is_str(L, TypeId(pt)) || drops_old(L, TypeId(pt))) old = ins(L, G_K_LOAD, p, 0, 8);
  ins(L, G_K_STORE, p, 0, v);
  if (!old.is_none()) drop_value(L, old, TypeId(pt));
}

}  // namespace

void lower_assign(Lowerer& L, NodeId node) {
  const size_t mark = L.cache.size();
  const NodeId target = lo::view<AssignNode>(L, node).target(), value = lo::view<AssignNode>(L, node).value();
  no_conversion(L, NodeId(value), ty(L, NodeId(target)));
  if (lo::view<AssignNode>(L, node).compound() == 1) {
    // Walks from the target down to its root and registers each index and pointer operand with no
    // value yet. For a[i].f += 1 it passes the field, registers i at the index, then stops at a.
    for (NodeId n = target;;) {
      const int64_t k = lo::kind(L, n);
      if (k != G_E_INDEX && k != G_E_FIELD && k != G_E_DEREF) break;
      if (k == G_E_INDEX) {
        L.cache.push_back({lo::view<IndexNode>(L, n).index(), ValueId::none()});
      } else if (k == G_E_DEREF) {
        L.cache.push_back({lo::view<OperandNode>(L, n).operand(), ValueId::none()});
      }
      n = lo::view<InnerExpr>(L, n).inner();
    }
  }
  switch (lo::kind(L, target)) {
    case G_E_IDENT: assign_ident(L, node, target, value); break;
    case G_E_INDEX: assign_index(L, target, value); break;
    case G_E_FIELD: assign_field(L, target, value); break;
    default: assign_deref(L, target, value); break;
  }
  // Cuts the cache back to its size on entry, so the entries added here serve this assignment only
  // and those of an enclosing one survive.
  L.cache.resize(mark);
}

}  // namespace kvc
