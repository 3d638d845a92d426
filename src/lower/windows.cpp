// Run-time checks of field invariants: after a struct literal, where a
// write window closes, and where control leaves a window early (a return,
// a failure leaving the function, a break or a continue). A row
// "a <= b + c" is tested exactly, without overflow, and a broken one traps
// with the refinement trap. A check the verifier proved is left out at a
// window's close and after a literal; an early exit is always tested.
#include <limits>

#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Whether the window wrote a field of the row (every row when there is no
// window).
bool win_names(Lowerer& L, int64_t w, size_t row) {
  if (w < 0) return true;
  const InvariantTable& I = L.ck->invariants();
  const WindowTable& W = L.ck->windows();
  return W.wrote(w, I.left[row]) || (I.right[row] != 0 && W.wrote(w, I.right[row]));
}

// A field's value, or its length.
ValueId inv_value(Lowerer& L, ValueId val, TypeId S, int64_t field, bool len) {
  const int64_t decl = type_as<StructTy>(L.ck->types(), S).decl.raw();
  const int64_t i = L.ck->field_index(NodeId(decl), NameId(field));
  if (i < 0) internal_failure("a field invariant names a field its struct does not have");
  const ValueId v = load_field(L, ValueId(val), 0, TypeId(S), i);
  if (!len) return v;
  const TypeId ft = field_type(L, TypeId(S), i);
  return tkind(L, TypeId(ft)) == G_TK_STRING ? str_len(L, v) : arr_len(L, ValueId(v), TypeId(ft));
}

void inv_check(Lowerer& L, ValueId val, TypeId S, int64_t w, bool closing) {
  const InvariantTable& I = L.ck->invariants();
  const int64_t decl = type_as<StructTy>(L.ck->types(), S).decl.raw();
  for (size_t i = 0; i < I.size(); i++) {
    if (I.strct[i] != decl || (closing && !win_names(L, w, i))) continue;
    const ValueId a = inv_value(L, val, S, I.left[i], I.left_path[i] != 0);
    const ValueId b = I.right[i] == 0 ? konst(L, 0) : inv_value(L, val, S, I.right[i], I.right_path[i] != 0);
    const int64_t c = I.c[i];
    // a > b + c: with c >= 0 only an a of at least c - 2^63 can exceed
    // b + c, and then a - c does not overflow; with c < 0 an a above
    // 2^63 - 1 + c always does, and a smaller one leaves a - c in range.
    const ValueId over = ins(L, G_K_BIN, G_O_GT, ins(L, G_K_BIN, G_O_MINUS, a, konst(L, c)), b);
    ValueId bad;
    if (c >= 0) {
      const ValueId low = ins(L, G_K_BIN, G_O_GE, a, konst(L, c + kMin));
      bad = ins(L, G_K_BIN, G_O_AMP, low, over);
    } else {
      const ValueId high = ins(L, G_K_BIN, G_O_GT, a, konst(L, c + kMax));
      bad = ins(L, G_K_BIN, G_O_PIPE, high, over);
    }
    ins(L, G_K_CHKCAST, bad, 1, kCheckRefine);
  }
}

// The struct a window wrote, loaded along its path, and its invariant
// checked (with `closing`, only the rows naming a field it wrote).
void win_check(Lowerer& L, int64_t w, bool closing) {
  const CheckedProgram& C = *L.ck;
  const WindowTable& W = C.windows();
  const size_t wi = static_cast<size_t>(w);
  const int64_t name = W.root[wi];
  ValueId val;
  int64_t T;
  const int64_t slot = slot_of(L, NameId(name));
  if (slot >= 0) {
    T = (rs(L, TypeId(L.sym_type[static_cast<size_t>(name)]))).raw();
    val = ins(L, G_K_LOCAL, slot, 0, 0);
  } else {
    const NodeId d = C.sym(NameId(name)) == G_SY_GLOBAL ? NodeId{C.sym_decl(NameId(name))} : NodeId::none();
    const int64_t ts = !d.is_none() ? lo::view<VarDecl>(L, d).type().raw() : 0;
    if (ts <= 0) return;
    T = (rs(L, TypeId(L.inst.ty_of(NodeId(ts))))).raw();
    val = g_load(L, NameId(name), 0);
  }
  for (int32_t i = 0; i < W.tail_len[wi]; i++) {
    val = autoderef(L, ValueId(val), TypeId(T));
    const TypeId S = rs(L, TypeId(C.deref_all(TypeId(T))));
    if (tk(C.types(), S) != G_TK_STRUCT) return;
    const int64_t k = C.field_index(type_as<StructTy>(C.types(), S).decl, NameId(W.path_pool[static_cast<size_t>(W.tail_start[wi] + i)]));
    if (k < 0) return;
    T = (field_type(L, TypeId(S), k)).raw();
    val = load_field(L, ValueId(val), 0, TypeId(S), k);
  }
  val = autoderef(L, ValueId(val), TypeId(T));
  const TypeId S = rs(L, TypeId(C.deref_all(TypeId(T))));
  if (tk(C.types(), S) != G_TK_STRUCT) return;
  inv_check(L, val, S, w, closing);
}

void drop_entry(Lowerer& L, size_t i) {
  L.windows[i] = L.windows.back();
  L.windows.pop_back();
}

}  // namespace

void win_opens(Lowerer& L, NodeId stmt) {
  const WindowTable& W = L.ck->windows();
  for (size_t i = 0; i < W.size(); i++) {
    if (W.start[i] != stmt.raw()) continue;
    L.windows.push_back({static_cast<int32_t>(i), static_cast<int32_t>(L.loops.size()),
                         static_cast<int32_t>(L.inlines.size())});
  }
}

void win_closes(Lowerer& L, NodeId stmt) {
  const WindowTable& W = L.ck->windows();
  for (size_t i = L.windows.size(); i-- > 0;) {
    const size_t w = static_cast<size_t>(L.windows[i].window);
    if (W.end[w] != stmt.raw()) continue;
    const int64_t check = W.check[w];
    if (!proven(L, NodeId(check))) {
      const int64_t saved = L.kir.cur_line, line = line_of(L, NodeId(check));
      if (line != 0) L.kir.cur_line = line;
      win_check(L, static_cast<int64_t>(w), true);
      L.kir.cur_line = saved;
    }
    drop_entry(L, i);
  }
}

void win_leave(Lowerer& L, bool loop_only) {
  const int32_t depth = static_cast<int32_t>(L.inlines.size());
  const int32_t loops = static_cast<int32_t>(L.loops.size());
  for (size_t i = 0; i < L.windows.size(); i++) {
    const Lowerer::WindowRow row = L.windows[i];
    if (row.inlines == depth && (!loop_only || row.loops == loops)) win_check(L, row.window, false);
  }
}

ValueId lower_struct_lit(Lowerer& L, NodeId node, ValueId region, ValueId dst) {
  const ValueId v = lower_struct_lit0(L, node, region, dst);
  const CheckedProgram& C = *L.ck;
  if (C.invariants().empty() || lo::view<StructLit>(L, node).variant_tag() != 0 || proven(L, node)) return v;
  const TypeId S = rs(L, ty(L, node));
  if (tk(C.types(), S) != G_TK_STRUCT || !C.invariants().has(type_as<StructTy>(C.types(), S).decl.raw())) return v;
  inv_check(L, v, S, -1, false);
  return v;
}

}  // namespace kvc
