// Builtins of views and array places: a view of an array (`__view`, the
// slice xs[a..b]) and the index of an element of a view bound to a
// variable (`__vidx`), the append of a string's bytes to a byte array
// (`__str_add`), the emptying of an array (`clear`), the moves out of a
// place (`take`, `replace`), the removal of an array's last element
// (`pop`, failing with Empty under `?`) and the program's coverage
// counters (`__cov_counters`).
//
// A view is a counted record laid out like an array's header: length,
// capacity, data pointer (the first viewed element), element size and an
// arena word 1 that marks the data as borrowed. A heap view is a 65-byte
// block; a view narrowed in place or passed by reference is built in the
// block that `view_target` names.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

NodeId arg_at(Lowerer& L, NodeId n, int64_t i) { return lo::nat(L, lo::view<CallNode>(L, n).args(), i); }

int64_t flags_of(Lowerer& L, NodeId lit) {
  return lo::kind(L, lit) == G_E_INT ? lo::view<IntLit>(L, lit).value() : 0;
}

// The end of a slice: the viewed length when none is written, plus one
// for an inclusive end.
ValueId slice_end(Lowerer& L, int64_t flags, ValueId hi, ValueId len) {
  ValueId e = (flags & ViewFlag::kOpenEnd) != 0 ? len : hi;
  if ((flags & ViewFlag::kInclusive) != 0) e = ins(L, G_K_BIN, G_O_PLUS, e, konst(L, 1));
  return e;
}

// start <= end <= length, both as unsigned numbers, or the program stops.
void check_slice(Lowerer& L, ValueId lo_, ValueId e, ValueId len) {
  ins(L, G_K_CHKIDX, e, ins(L, G_K_BIN, G_O_PLUS, len, konst(L, 1)), 0);
  ins(L, G_K_CHKIDX, lo_, ins(L, G_K_BIN, G_O_PLUS, e, konst(L, 1)), 0);
}

// The index into the viewed array of element i of the view lo..hi.
ValueId lower_vidx(Lowerer& L, NodeId n) {
  const ValueId lo_ = lower_expr(L, NodeId(arg_at(L, n, 0)));
  const ValueId hi = lower_expr(L, NodeId(arg_at(L, n, 1)));
  const ValueId i = lower_expr(L, NodeId(arg_at(L, n, 2)));
  const int64_t flags = flags_of(L, arg_at(L, n, 3));
  const ValueId len = lower_expr(L, NodeId(arg_at(L, n, 4)));
  const ValueId e = slice_end(L, flags, hi, len);
  check_slice(L, lo_, e, len);
  ins(L, G_K_CHKIDX, i, ins(L, G_K_BIN, G_O_MINUS, e, lo_), 0);
  return mask_index(L, ValueId(ins(L, G_K_BIN, G_O_PLUS, lo_, i)), ValueId(len));
}

// A view of an array. The base is borrowed, never ended here.
ValueId lower_array_view(Lowerer& L, NodeId n) {
  const CheckedProgram& C = *L.ck;
  const ValueId dest = L.view_target;
  const bool in_place = L.view_narrow;
  L.view_target = ValueId::none();
  L.view_narrow = false;
  const NodeId base = arg_at(L, n, 0);
  const ValueId A = autoderef(L, ValueId(lower_expr(L, NodeId(base))), ty(L, NodeId(base)));
  const ValueId len = ins(L, G_K_HLOAD, A, 0, 8);
  const ValueId lo_ = lower_expr(L, NodeId(arg_at(L, n, 1)));
  const ValueId hi = lower_expr(L, NodeId(arg_at(L, n, 2)));
  const ValueId e = slice_end(L, flags_of(L, arg_at(L, n, 3)), hi, len);
  check_slice(L, lo_, e, len);
  const int64_t es = elem_size(L, rs(L, TypeId(C.elem_of(C.deref_all(ty(L, NodeId(base)))))));
  ValueId B;
  if (!dest.is_none()) {
    B = dest;
    // A frame block is never counted; a view narrowed in its own block
    // keeps its count.
    if (!in_place) ins(L, G_K_STORE, B, 0, konst(L, -1));
  } else {
    B = rtcall1(L, G_RT_ALLOC, konst(L, 65));
    ins(L, G_K_STORE, B, 0, konst(L, 1));
  }
  ins(L, G_K_STORE, B, 8, konst(L, 48));
  const ValueId V = ins(L, G_K_BIN, G_O_PLUS, B, konst(L, 16));
  const ValueId count = ins(L, G_K_BIN, G_O_MINUS, e, lo_);
  // The data pointer is read before the record is written: narrowed in
  // place, the base and the view are the same record.
  const ValueId data = ins(L, G_K_HLOAD, A, 16, 8);
  const int64_t cls = G_MC_FIELD | (!dest.is_none() ? G_MC_HDR : 0);
  const ValueId words[5] = {count, count, ins(L, G_K_ELEMADDR, data, lo_, es), konst(L, es), konst(L, 1)};
  for (int64_t k = 0; k < 5; k++) {
    const ValueId s = ins(L, G_K_STORE, V, 8 * k, words[k]);
    L.kir.flags[s] = static_cast<uint8_t>(cls);
  }
  return V;
}

ValueId lower_str_add(Lowerer& L, NodeId n) {
  const NodeId bn = arg_at(L, n, 0), sn = arg_at(L, n, 1);
  const ValueId buf = autoderef(L, ValueId(lower_expr(L, NodeId(bn))), ty(L, NodeId(bn)));
  const ValueId s = lower_expr(L, NodeId(sn));
  rtcall2(L, G_RT_BUF_ADD_STR, buf, s);
  done_with(L, NodeId(sn), s);
  return konst(L, 0);
}

// Emptying an array: elements that own something are dropped one by one
// first; the capacity and the data stay.
ValueId lower_clear(Lowerer& L, NodeId n) {
  const CheckedProgram& C = *L.ck;
  const NodeId xs = arg_at(L, n, 0);
  const ValueId A = autoderef(L, ValueId(lower_expr(L, NodeId(xs))), ty(L, NodeId(xs)));
  const TypeId E = C.elem_of(C.deref_all(ty(L, NodeId(xs))));
  const TypeId Er = rs(L, TypeId(E));
  const bool agg = is_struct(L, TypeId(Er));
  if (!is_str(L, TypeId(E)) && !drops_old(L, TypeId(E)) && !(agg && droppable(L, TypeId(Er)))) {
    rtcall1(L, G_RT_ARR_CLEAR, A);
    return konst(L, 0);
  }
  if (!drop_runs_code(L, TypeId(E))) {
    const int32_t arr = drop_elements(L, A, TypeId(E));
    rtcall1(L, G_RT_ARR_CLEAR, ins(L, G_K_LOCAL, arr, 0, 0));
    return konst(L, 0);
  }
  // A drop that runs code may reach the array again (through another owner
  // of a Shared, a global, a Weak upgraded): the elements move to an array
  // of their own, which only this clear sees, and the array is empty before
  // the first of them is dropped. Dropped in place, an element could be
  // dropped twice by a clear inside a drop, or its storage moved under it
  // by a push.
  const int64_t es = elem_size(L, TypeId(E));
  const ValueId len = ins(L, G_K_HLOAD, A, 0, 8);
  const ValueId D = rtcall2(L, G_RT_ARR_NEW, len, konst(L, es));
  rtcall3(L, rt_id("rt_memcpy"), ins(L, G_K_HLOAD, D, 16, 8), ins(L, G_K_HLOAD, A, 16, 8),
          ins(L, G_K_BIN, G_O_STAR, len, konst(L, es)));
  rtcall1(L, G_RT_ARR_CLEAR, A);
  const int32_t arr = drop_elements(L, D, TypeId(E));
  rtcall1(L, G_RT_ARR_FREE, ins(L, G_K_LOCAL, arr, 0, 0));
  return konst(L, 0);
}

// The old value of a place, handed to the caller owned; the place gets
// the new value (replace) or its type's default (take).
ValueId lower_take(Lowerer& L, NodeId n, bool replace) {
  const NodeId r = arg_at(L, n, 0);
  const TypeId T = rs(L, type_as<InnerTy>(L.ck->types(), rs(L, ty(L, NodeId(r)))).inner);
  // A place in a Shared value: the cell is read first, which checks the
  // write when the value has no lock (its statement holds the lock when
  // it has one).
  if (const NodeId cell = L.ck->written_cell(n); !cell.is_none()) lower_expr(L, cell);
  const ValueId P = lower_expr(L, NodeId(r));
  ValueId N;
  if (replace) {
    const NodeId v = arg_at(L, n, 1);
    N = own(L, NodeId(v), lower_expr(L, NodeId(v)));
  } else {
    N = lower_default(L, TypeId(T));
  }
  if (is_struct(L, TypeId(T))) {
    const ValueId O = struct_block(L, TypeId(T));
    copy_fields(L, ValueId(O), 0, ValueId(P), TypeId(T));
    copy_fields(L, ValueId(P), 0, ValueId(N), TypeId(T));
    free_block(L, ValueId(N), TypeId(T));
    return O;
  }
  const ValueId O = ins(L, G_K_LOAD, P, 0, 8);
  ins(L, G_K_STORE, P, 0, N);
  return O;
}

// The last element, removed. Under `?` an empty array fails with Empty
// here; otherwise the runtime stops the program.
ValueId lower_pop(Lowerer& L, NodeId n) {
  const CheckedProgram& C = *L.ck;
  const NodeId xs = arg_at(L, n, 0);
  const ValueId A = autoderef(L, ValueId(lower_expr(L, NodeId(xs))), ty(L, NodeId(xs)));
  const TypeId E = C.elem_of(C.deref_all(ty(L, NodeId(xs))));
  if (lo::view<CallNode>(L, n).try_mark() != 0)
    fail_if(L, ValueId(ins(L, G_K_BIN, G_O_EQEQ, ins(L, G_K_HLOAD, A, 0, 8), konst(L, 0))), 4);
  const TypeId Er = rs(L, TypeId(E));
  if (is_struct(L, TypeId(Er))) {
    const ValueId p = rtcall1(L, G_RT_ARR_POP_SLOT, A);
    const ValueId O = struct_block(L, TypeId(Er));
    copy_fields(L, ValueId(O), 0, ValueId(p), TypeId(Er));
    return O;
  }
  const ValueId v = rtcall1(L, G_RT_ARR_POP, A);
  return load_width(L, TypeId(E)) == -1 ? ins(L, G_K_EXT, v, 1, 1) : v;
}

}  // namespace

bool lower_view_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& out) {
  if (name == "__vidx") {
    out = lower_vidx(L, n);
  } else if (name == "__view") {
    out = lower_array_view(L, n);
  } else if (name == "__str_add") {
    out = lower_str_add(L, n);
  } else if (name == "clear") {
    out = lower_clear(L, n);
  } else if (name == "take" || name == "replace") {
    out = lower_take(L, n, name == "replace");
  } else if (name == "pop") {
    out = lower_pop(L, n);
  } else if (name == "__cov_counters") {
    out = ins(L, G_K_RTSYM, G_RT_COV_ARR, 0, 0);
  } else {
    return false;
  }
  return true;
}

}  // namespace kvc
