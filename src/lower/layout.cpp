// Data layout: the byte size, alignment and access width of every type,
// the offset of every struct field in the three struct layouts, the
// stride of array elements, and the KIR that reads and writes one field,
// copies a value stored in place and follows references.
#include <algorithm>

#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

int64_t round_up(int64_t x, int64_t a) { return a <= 1 ? x : ((x + a - 1) / a) * a; }

// The struct declaration of a resolved struct type.
int64_t decl_of(Lowerer& L, TypeId s) { return type_as<DeclTy>(L.ck->types(), rs(L, TypeId(s))).decl.raw(); }

int64_t fixed_len(Lowerer& L, TypeId t) { return len_term(L.ck->types(), rs(L, TypeId(t))).value(); }

}  // namespace

int64_t prim_bytes(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, t);
  switch (tk(L.ck->types(), r)) {
    case G_TK_INT: return type_as<IntTy>(L.ck->types(), r).width;
    case G_TK_BOOL: return 1;
    case G_TK_CHAR: return 4;
    default: return r == TY_F32 ? 4 : 8;
  }
}

int64_t prim_wd(Lowerer& L, TypeId t) {
  const int64_t b = prim_bytes(L, t);
  if (b == 8) return 8;
  const TypeId r = rs(L, t);
  if (tk(L.ck->types(), r) == G_TK_INT && type_as<IntTy>(L.ck->types(), r).is_signed) return -b;
  return b;
}

int64_t layout_kind(Lowerer& L, TypeId t) {
  if (!is_struct(L, t)) return 0;
  return L.ck->layout_of(NodeId(decl_of(L, t)));
}

int64_t lay_size(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, t);
  const int64_t k = tk(L.ck->types(), r);
  if (k == G_TK_STRUCT) return struct_bytes(L, TypeId(r));
  if (k == G_TK_ARRAY) return fixed_len(L, r) * prim_bytes(L, type_as<ArrayTy>(L.ck->types(), r).elem);
  return prim_bytes(L, TypeId(r));
}

int64_t lay_align(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, t);
  const int64_t k = tk(L.ck->types(), r);
  if (k == G_TK_STRUCT) return struct_align(L, TypeId(r));
  if (k == G_TK_ARRAY) return prim_bytes(L, type_as<ArrayTy>(L.ck->types(), r).elem);
  return prim_bytes(L, TypeId(r));
}

int64_t struct_align(Lowerer& L, TypeId s) {
  if (layout_kind(L, s) == 2) return 1;
  int64_t a = 1;
  for (int64_t i = 0, n = nfields(L, s); i < n; i++) a = std::max(a, lay_align(L, field_type(L, s, i)));
  return a;
}

int64_t nfields(Lowerer& L, TypeId s) { return lo::nlen(L, lo::view<StructDecl>(L, NodeId(decl_of(L, s))).members()); }

TypeId field_type(Lowerer& L, TypeId s, int64_t i) { return rs(L, TypeId(L.ck->field_ty(rs(L, s), i))); }

int64_t field_off(Lowerer& L, TypeId s, int64_t i) {
  const int64_t k = layout_kind(L, s);
  if (k == 0) return 8 * i;
  int64_t off = 0;
  for (int64_t j = 0;; j++) {
    const TypeId f = field_type(L, s, j);
    if (k == 1) off = round_up(off, lay_align(L, TypeId(f)));
    if (j == i) return off;
    off += lay_size(L, TypeId(f));
  }
}

bool inline_field(Lowerer& L, TypeId s, int64_t i) {
  if (layout_kind(L, s) == 0) return false;
  const int64_t k = tk(L.ck->types(), field_type(L, s, i));
  return k == G_TK_STRUCT || k == G_TK_ARRAY;
}

int64_t field_wd(Lowerer& L, TypeId s, int64_t i) {
  if (layout_kind(L, s) == 0) return 8;
  if (inline_field(L, s, i)) return 0;
  return prim_wd(L, field_type(L, s, i));
}

int64_t struct_bytes(Lowerer& L, TypeId s) {
  const int64_t n = nfields(L, s);
  const int64_t k = layout_kind(L, s);
  if (k == 0 || n == 0) return 8 * n;
  const int64_t end = field_off(L, s, n - 1) + lay_size(L, field_type(L, s, n - 1));
  return k == 2 ? end : round_up(end, struct_align(L, s));
}

int64_t elem_size(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, t);
  const int64_t k = tk(L.ck->types(), r);
  if (k == G_TK_STRUCT) {
    const int64_t b = struct_bytes(L, TypeId(r));
    return b == 0 ? 8 : b;
  }
  if (k == G_TK_BOOL || (k == G_TK_INT && type_as<IntTy>(L.ck->types(), r).width == 1)) return 1;
  return 8;
}

int64_t load_width(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, t);
  const int64_t k = tk(L.ck->types(), r);
  if (k == G_TK_BOOL) return 1;
  if (k == G_TK_INT && type_as<IntTy>(L.ck->types(), r).width == 1) return type_as<IntTy>(L.ck->types(), r).is_signed ? -1 : 1;
  return 8;
}

bool is_struct(Lowerer& L, TypeId t) { return t.raw() > 0 && tkind(L, t) == G_TK_STRUCT; }

int float_class(TypeId t, int64_t kind) {
  if (t == TY_F32) return 2;
  return kind == G_TK_FLOAT ? 1 : 0;
}

ValueId load_field(Lowerer& L, ValueId base, int64_t off, TypeId s, int64_t i) {
  const int64_t f = field_off(L, s, i);
  const int64_t w = field_wd(L, s, i);
  if (w != 0) return ValueId(ins_field(L, G_K_LOAD, base, off + f, w));
  return ValueId(ins(L, G_K_BIN, G_O_PLUS, base, konst(L, off + f)));
}

void store_field(Lowerer& L, ValueId base, int64_t off, TypeId s, int64_t i, ValueId v) {
  const int64_t f = field_off(L, s, i);
  const int64_t w = field_wd(L, s, i);
  if (w != 0)
    store_wd(L, base, off + f, v, w, G_MC_FIELD);
  else
    copy_inline(L, base, off + f, v, field_type(L, s, i));
}

void store_wd(Lowerer& L, ValueId base, int64_t off, ValueId v, int64_t w, int cls) {
  const int64_t aw = w < 0 ? -w : w;
  ValueId x;
  if (aw == 8) {
    x = ins(L, G_K_STORE, base, off, v);
  } else {
    x = ins(L, G_K_STORE1, base, off, v);
    cls |= aw == 2 ? G_MC_W2 : aw == 4 ? G_MC_W4 : 0;
  }
  L.kir.flags[x] = static_cast<uint8_t>(cls);
}

void copy_inline(Lowerer& L, ValueId dst, int64_t off, ValueId src, TypeId t) {
  const TypeId r = rs(L, t);
  if (tk(L.ck->types(), r) == G_TK_STRUCT) {
    copy_fields(L, dst, off, src, TypeId(r));
    return;
  }
  const int64_t e = type_as<ArrayTy>(L.ck->types(), r).elem.raw();
  const int64_t n = fixed_len(L, r);
  const ValueId data = ins(L, G_K_HLOAD, src, 16, 8);
  for (int64_t k = 0; k < n; k++) {
    const ValueId x = ins(L, G_K_LOAD, data, k * elem_size(L, TypeId(e)), load_width(L, TypeId(e)));
    store_wd(L, dst, off + k * prim_bytes(L, TypeId(e)), ValueId(x), prim_bytes(L, TypeId(e)), 0);
  }
}

namespace {

ValueId deref_walk(Lowerer& L, ValueId v, TypeId t, bool sealed_too) {
  for (TypeId r = rs(L, TypeId(t));;) {
    const int64_t k = tk(L.ck->types(), r);
    if (k != G_TK_REF && !(sealed_too && k == G_TK_SEALED)) return v;
    r = rs(L, type_as<InnerTy>(L.ck->types(), r).inner);
    if (tk(L.ck->types(), r) == G_TK_STRUCT) continue;
    v = ins(L, G_K_LOAD, v, 0, 8);
    L.kir.flags[v] = G_MC_NOFAULT;
  }
}

}  // namespace

ValueId autoderef(Lowerer& L, ValueId v, TypeId t) {
  return ValueId(deref_walk(L, v, t, true));
}
ValueId deref_refs(Lowerer& L, ValueId v, TypeId t) {
  return ValueId(deref_walk(L, v, t, false));
}

}  // namespace kvc
