// References: `&root.path` becomes the address of the 8-byte word that
// holds the value (a struct's reference is its own pointer, a reference
// read from a reference variable is that reference), `&expr` of a
// temporary parks the value in a slot the statement disposes of, and a
// view handed to a reference parameter is passed as the address of a slot
// that holds it.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// The address of a frame slot: `slotaddr`, or its word in the task or
// async record when the function's slots live there.
ValueId addr_of_slot(Lowerer& L, int64_t slot) {
  if (L.frame_mode) return ins(L, G_K_BIN, G_O_PLUS, L.frame_value, konst(L, 64 + 8 * slot));
  return ins(L, G_K_SLOTADDR, slot, 0, 0);
}

}  // namespace

void stmt_temp(Lowerer& L, int32_t slot, TypeId t, bool counted) {
  L.stmt_temps.push_back({slot, static_cast<int32_t>(L.inst.concrete(TypeId(t)).raw()), counted});
  L.stmt_unzeroed.push_back(slot);
}

ValueId slot_addr(Lowerer& L, NameId name) { return addr_of_slot(L, slot_of(L, name)); }

ValueId lower_ref(Lowerer& L, NodeId node) {
  const CheckedProgram& C = *L.ck;
  const NameId name = lo::view<RefNode>(L, node).root();
  const ListId path = lo::view<RefNode>(L, node).path();
  const int64_t n = lo::nlen(L, path);
  const int64_t s = slot_of(L, NameId(name));
  ValueId v;
  int64_t t;
  if (s >= 0) {
    t = L.sym_type[static_cast<size_t>(name.raw())];
    if (n == 0) {
      const int64_t k = tkind(L, TypeId(t));
      if (k == G_TK_REF || k == G_TK_STRUCT) return ins(L, G_K_LOCAL, s, 0, 0);
      const size_t i = static_cast<size_t>(name.raw());
      if (i < L.sym_addr.size() && L.sym_addr[i] != 0) return ins(L, G_K_LOCAL, L.sym_addr[i] - 1, 0, 0);
      const ValueId a = addr_of_slot(L, s);
      if (L.kir.ops[a] == G_K_SLOTADDR && lo::view<RefNode>(L, node).is_mut() != 1) L.kir.flags[a] = G_SA_SHARED;
      return a;
    }
    v = ins(L, G_K_LOCAL, s, 0, 0);
  } else {
    t = (global_ty(L, NameId(name))).raw();
    if (t == 0) internal_failure("a reference to a name that is neither a local nor a global");
    const NodeId d = C.sym_decl(NameId(name));
    const int64_t let_flag = !d.is_none() && lo::kind(L, d) == G_S_VAR && lo::view<VarDecl>(L, d).is_let() == 1 ? 1 : 0;
    if (n == 0) return is_struct(L, TypeId(t)) ? g_load(L, NameId(name), let_flag) : g_addr(L, NameId(name));
    v = g_load(L, NameId(name), let_flag);
  }
  for (int64_t i = 0; i < n; i++) {
    const NodeId seg = lo::nat(L, path, i);
    const bool last = i == n - 1;
    // A Shared value is its payload's address: a step into it goes on from
    // there (the call that takes the reference holds the cell borrowed or
    // locked).
    const ValueId base = autoderef(L, ValueId(v), TypeId(t));
    const TypeId T = rs(L, TypeId(C.deref_all(TypeId(t))));
    if (lo::kind(L, seg) == G_SEG_INDEX) {
      const ValueId x = lower_expr(L, lo::view<SegIndex>(L, seg).index());
      const ValueId len = ins(L, G_K_HLOAD, base, 0, 8);
      ins(L, G_K_CHKIDX, x, len, 0);
      const ValueId j = mask_index(L, ValueId(x), ValueId(len));
      const ValueId data = ins(L, G_K_HLOAD, base, 16, 8);
      const TypeId E = rs(L, TypeId(C.elem_of(TypeId(T))));
      const bool agg = tk(C.types(), rs(L, TypeId(L.inst.concrete(TypeId(E))))) == G_TK_STRUCT;
      if (last && !agg && elem_size(L, TypeId(E)) != 8)
        fatal(lo::file_of(L, node), lo::line_no(L, node), "E0421",
              "references to elements of u8/i8/bool arrays are not supported: here of a " + C.type_name(TypeId(E)) +
                  "[] (a generic function's T[] given that type)");
      v = ins(L, G_K_ELEMADDR, data, j, elem_size(L, TypeId(E)));
      if (!last && !agg) v = ins(L, G_K_LOAD, v, 0, 8);
      t = E.raw();
    } else {
      if (tk(C.types(), T) != G_TK_STRUCT) internal_failure("a field step of a reference into a value that is no struct");
      const int64_t f = C.field_index(type_as<DeclTy>(C.types(), T).decl, lo::seg_field_name(L, seg));
      const TypeId FT = field_type(L, TypeId(T), f);
      if (last && !is_struct(L, TypeId(FT)))
        v = ins(L, G_K_BIN, G_O_PLUS, base, konst(L, field_off(L, TypeId(T), f)));
      else
        v = load_field(L, ValueId(base), 0, TypeId(T), f);
      t = FT.raw();
    }
  }
  return v;
}

ValueId lower_tmpref(Lowerer& L, NodeId node) {
  const NodeId e = lo::view<TmpRef>(L, node).value();
  ValueId v = lower_expr(L, NodeId(e));
  const TypeId T = rs(L, ty(L, NodeId(e)));
  const bool counted = is_str(L, TypeId(T));
  if (counted) v = own(L, NodeId(e), v);
  const bool marked = counted || (made(L, NodeId(e)) && drops_old(L, TypeId(T)));
  const bool agg = is_struct(L, TypeId(T));
  if (agg && !marked) return v;
  const int32_t slot = new_slot(L);
  ins(L, G_K_SETLOCAL, slot, v, 0);
  if (marked) stmt_temp(L, slot, T, counted);
  if (agg) return v;
  return addr_of_slot(L, slot);
}

bool view_to_ref(Lowerer& L, NodeId arg, TypeId param_ty) {
  if (arg.is_none() || param_ty.raw() <= 0) return false;
  return tkind(L, param_ty) == G_TK_REF && tkind(L, ty(L, arg)) == G_TK_VIEW;
}

bool sealed_to_ref(Lowerer& L, NodeId arg, TypeId param_ty) {
  if (arg.is_none() || param_ty.raw() <= 0) return false;
  const TypeTable& T = L.ck->types();
  const TypeId p = rs(L, param_ty);
  if (tk(T, p) != G_TK_REF || tkind(L, type_as<RefTy>(T, p).target) == G_TK_SEALED) return false;
  TypeId a = rs(L, ty(L, arg));
  while (tk(T, a) == G_TK_REF) a = rs(L, type_as<RefTy>(T, a).target);
  return tk(T, a) == G_TK_SEALED;
}

ValueId view_ref(Lowerer& L, NodeId arg) {
  if (lo::kind(L, arg) == G_E_IDENT && slot_of(L, lo::view<Ident>(L, arg).name()) >= 0)
    return slot_addr(L, lo::view<Ident>(L, arg).name());
  if (!L.frame_mode && is_array_view(L, arg)) {
    // The view is built in a block of the frame, which no one counts: it
    // lives as long as the call that borrows it.
    L.view_target = frame_block(L, 64);
    const ValueId v = lower_expr(L, arg);
    const int32_t slot = new_slot(L);
    ins(L, G_K_SETLOCAL, slot, v, 0);
    return ins(L, G_K_SLOTADDR, slot, 0, 0);
  }
  const ValueId v = own(L, arg, lower_expr(L, arg));
  const int32_t slot = new_slot(L);
  ins(L, G_K_SETLOCAL, slot, v, 0);
  stmt_temp(L, slot, ty(L, arg), true);
  return addr_of_slot(L, slot);
}

}  // namespace kvc
