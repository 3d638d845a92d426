// Frame storage: a struct or a fixed-length array that a local never lets
// out of the function lives in the function's own stack slots instead of a
// heap block. This file decides which declarations qualify (`frame_kind`),
// reserves runs of slots, builds array records in the frame, and drops
// what a frame struct holds at the end of its scope (its block is never
// freed).
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

constexpr int64_t kFrameMax = 4096;  // bytes a frame block may take

bool slot_in(const std::vector<int32_t>& list, int64_t s) {
  for (int32_t x : list)
    if (x == s) return true;
  return false;
}

// The checker's facts about a local, as one word: 1 its value is moved
// out, 2 it is moved out only by a return of it, 4 it is assigned as a
// whole.
int64_t decl_flags(const Lowerer& L, NodeId decl) {
  return L.ck->decl_moves(NodeId(decl)) | (L.ck->marks_a(decl) & 4);
}

bool is_generic_fn(Lowerer& L, NodeId decl) {
  const ListId params = lo::view<FnDecl>(L, decl).params();
  for (int64_t i = 0, n = lo::nlen(L, params); i < n; i++) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) == G_D_TPARAM || lo::view<ParamDecl>(L, p).compile_time() == 1) return true;
  }
  return false;
}

}  // namespace

bool lit_in_place(Lowerer& L, NodeId e) {
  if (lo::kind(L, e) != G_E_STRUCT || lo::view<StructLit>(L, e).variant_tag() > 0) return false;
  if (!lo::coercion(L, e).is_none()) return false;
  // A construction field by field always makes a heap block.
  const NodeId d = lo::view<StructLit>(L, e).spread();
  return d.is_none() || lo::kind(L, d) != G_E_BUILD;
}

int64_t frame_kind(Lowerer& L, NodeId decl, TypeId t) {
  if (L.frame_mode) return 0;
  const int64_t flags = decl_flags(L, decl);
  if ((flags & 1) != 0) return 0;
  if ((flags & 2) != 0 && !in_fixed(L)) return 0;
  // Closure environments would box the local; with closures in the
  // program nothing is kept in the frame.
  if (L.ck->nested_fns()) return 0;
  const NodeId init = lo::view<VarDecl>(L, decl).init();
  if (!init.is_none() && !lo::coercion(L, NodeId(init)).is_none()) return 0;
  const TypeId r = rs(L, TypeId(L.inst.concrete(t)));
  const TypeTable& T = L.ck->types();
  switch (tk(T, r)) {
    case G_TK_STRING:
      return (flags & 3) == 0 && lo::view<VarDecl>(L, decl).is_let() == 1 && !init.is_none() && is_str_part(L, NodeId(init)) ? 3 : 0;
    case G_TK_STRUCT: {
      if ((flags & 4) != 0 || L.ck->is_region_struct(TypeId(r))) return 0;
      if (!init.is_none() && !lit_in_place(L, NodeId(init))) return 0;
      return struct_bytes(L, TypeId(r)) + 8 <= kFrameMax ? 1 : 0;
    }
    case G_TK_ARRAY: {
      if (!len_term(T, r).is_literal() || droppable(L, type_as<ArrayTy>(T, r).elem)) return 0;
      if ((flags & 4) != 0 && !fixed_type(L, TypeId(r))) return 0;
      if (!init.is_none() && lo::kind(L, init) != G_E_ARRAY && !fixed_source(L, NodeId(init)) && !fixed_copy_of(L, NodeId(init))) return 0;
      return frame_data(L, TypeId(r)) + 48 <= kFrameMax ? 2 : 0;
    }
    default: return 0;
  }
}

int64_t frame_data(Lowerer& L, TypeId t) {
  // Counted exactly: elements whose bytes pass what any value may take
  // (a generic element's instance) are more than every frame holds.
  const ByteCount bytes = L.inst.array_bytes(rs(L, t));
  if (bytes > G_TYPE_BYTES_MAX) return G_TYPE_BYTES_MAX + 1;
  return (static_cast<int64_t>(bytes) + 15) / 16 * 16;
}

ValueId frame_block(Lowerer& L, int64_t bytes) {
  const int64_t k = (bytes + 7) / 8;
  if (L.frame_mode) {
    // An async frame's slots lie upwards from byte 64 of the frame, which
    // outlives every suspension; the block starts 16-byte aligned.
    if (L.slot_count % 2 != 0) new_slot(L);
    const int64_t start = L.slot_count;
    for (int64_t i = 0; i < std::max<int64_t>(k, 1); i++) new_slot(L);
    return ins(L, G_K_BIN, G_O_PLUS, L.frame_value, konst(L, 64 + 8 * start));
  }
  if ((L.slot_count + k) % 2 != 0) new_slot(L);
  int32_t last = -1;
  for (int64_t i = 0; i < k; i++) last = new_slot(L);
  if (last < 0) last = new_slot(L);
  return ins(L, G_K_SLOTADDR, last, 0, 0);
}

ValueId frame_array_raw(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, t);
  const int64_t n = len_term(L.ck->types(), r).value();
  const int64_t e = elem_size(L, type_as<InnerTy>(L.ck->types(), r).inner);
  const BlockId saved = L.cur;
  L.cur = L.entry_block;
  const ValueId f = frame_block(L, frame_data(L, TypeId(r)) + 48);
  const ValueId data = ins(L, G_K_BIN, G_O_PLUS, f, konst(L, 48));
  ins_field(L, G_K_STORE, f, 0, konst(L, n));
  ins_field(L, G_K_STORE, f, 8, konst(L, n));
  ins_field(L, G_K_STORE, f, 16, data);
  ins_field(L, G_K_STORE, f, 24, konst(L, e));
  ins_field(L, G_K_STORE, f, 32, konst(L, 1));
  ins_field(L, G_K_STORE, f, 40, konst(L, 0));
  L.cur = saved;
  return f;
}

ValueId frame_array(Lowerer& L, TypeId t, NodeId init) {
  const TypeId r = rs(L, t);
  const TypeId E = rs(L, type_as<InnerTy>(L.ck->types(), r).inner);
  const int64_t e = elem_size(L, TypeId(E));
  const ValueId f = frame_array_raw(L, TypeId(r));
  const ValueId data = ins(L, G_K_BIN, G_O_PLUS, f, konst(L, 48));
  if (!init.is_none()) {
    const ListId items = lo::view<ArrayLit>(L, init).items();
    for (int64_t k = 0, n = lo::nlen(L, items); k < n; k++) {
      const NodeId x = lo::nat(L, items, k);
      no_conversion(L, NodeId(x), TypeId(E));
      store_elem(L, ValueId(data), k * e, ValueId(lower_expr(L, NodeId(x))), e);
    }
    return f;
  }
  const int64_t bytes = frame_data(L, TypeId(r));
  if (bytes > 128) {
    rtcall2(L, rt_id("rt_zero"), data, konst(L, bytes));
  } else {
    for (int64_t off = 0; off < bytes; off += 8) store_elem(L, ValueId(data), off, ValueId(konst(L, 0)), 8);
  }
  fill_elems(L, f, TypeId(E), e);
  return f;
}

bool in_frame(const Lowerer& L, int64_t slot) { return slot_in(L.frame_locals, slot); }

NameId drop_label_of(Lowerer& L, TypeId s) {
  const TypeId r = rs(L, TypeId(s));
  const NodeId m(L.ck->drop_method(type_as<DeclTy>(L.ck->types(), r).decl));
  if (m.raw() <= 0) return NameId::none();
  if (is_generic_fn(L, m) && L.ck->types().term[static_cast<size_t>(r.raw())] != 0) {
    for (size_t i = 0; i < L.drop_insts.size(); i++)
      if (L.drop_insts[i].of == r.raw() || L.ck->ty_same(TypeId(L.drop_insts[i].of), r)) return L.drop_insts[i].label;
    // A type met before the driver's scan of the types gets its drop
    // method's instance now, so the drop emitted here runs it.
    const TypeId c = L.inst.concrete(TypeId(r));
    if (L.ck->has_tparam(TypeId(c)) != 0) return NameId::none();
    const NameId label = instance(L, NodeId(m), term_list(L.ck->types(), c));
    L.drop_insts.push_back({static_cast<int32_t>(c.raw()), label});
    return label;
  }
  return lo::view<FnDecl>(L, m).name();
}

void drop_frame_fields(Lowerer& L, ValueId v, TypeId s) {
  const TypeId r = rs(L, s);
  const NameId d = drop_label_of(L, r);
  if (!d.is_none()) ins(L, G_K_CALL, d, list1(L, v), 0);
  for (int64_t i = 0, n = nfields(L, TypeId(r)); i < n; i++) {
    const TypeId ft = field_type(L, TypeId(r), i);
    if (!droppable(L, TypeId(ft)) || inline_field(L, TypeId(r), i)) continue;
    drop_value(L, load_field(L, ValueId(v), 0, TypeId(r), i), TypeId(ft));
  }
}

bool frame_var(Lowerer& L, NodeId decl, NameId name, TypeId t) {
  const int64_t fk = frame_kind(L, decl, t);
  if (fk == 0) return false;
  const NodeId init = lo::view<VarDecl>(L, decl).init();
  if (fk == 3) {
    // A part s[a..b] kept in a 48-byte frame block; the block records
    // whether the part holds its parent, so its drop knows what to end.
    const ValueId blk = frame_block(L, 48);
    const ListId args = lo::view<CallNode>(L, init).args();
  const NodeId a0 = lo::nat(L, args, 0);
    const NodeId base = lo::kind(L, a0) == G_E_TMPREF ? lo::view<TmpRef>(L, a0).value() : a0;
    const ValueId v = lower_str_part_at(L, ListId(args), NodeId(base), blk);
    const int32_t slot = new_slot(L);
    bind(L, name, slot, t);
    ins(L, G_K_SETLOCAL, slot, v, 0);
    L.frame_parts.push_back(slot);
    if (L.part_holds) L.owning_parts.push_back(slot);
    return true;
  }
  ValueId v;
  if (fk == 1) {
    const TypeId r = rs(L, TypeId(L.inst.concrete(t)));
    v = frame_block(L, struct_bytes(L, TypeId(r)) + 8);
    if (!init.is_none())
      lower_struct_lit(L, NodeId(init), ValueId::none(), v);
    else
      fill_defaults(L, ValueId(v), TypeId(r));
  } else {
    // A call that returns a fixed-size value writes it straight into the
    // frame array; a copy of one is copied in; a literal is stored there.
    if (fixed_source(L, NodeId(init)))
      v = fixed_into(L, frame_array_raw(L, t), NodeId(init), t);
    else if (fixed_copy_of(L, NodeId(init)))
      v = fixed_copy_into(L, frame_array_raw(L, t), NodeId(init), t);
    else
      v = frame_array(L, t, NodeId(init));
  }
  const int32_t slot = new_slot(L);
  bind(L, name, slot, t);
  ins(L, G_K_SETLOCAL, slot, v, 0);
  L.frame_locals.push_back(slot);
  return true;
}

}  // namespace kvc
