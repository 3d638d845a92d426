// Data layout: the byte size, alignment and access width of every type,
// the offset of every struct field in the three struct layouts, the
// stride of array elements, and the KIR that reads and writes one field,
// copies a value stored in place and follows references.
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// The struct declaration of a resolved struct type.
int64_t decl_of(Lowerer& L, TypeId s) { return type_as<DeclTy>(L.ck->types(), rs(L, TypeId(s))).decl.raw(); }

// Reads the length from the array type's length term, so it is known while lowering and emits no
// KIR.
int64_t fixed_len(Lowerer& L, TypeId t) { return len_term(L.ck->types(), rs(L, TypeId(t))).value(); }

}  // namespace

// The byte sizes are the checked program's, counted there so that no
// length or sum of fields wraps.
int64_t prim_bytes(Lowerer& L, TypeId t) { return L.inst.prim_bytes(rs(L, t)); }

// The sign of the result carries signedness: a signed 2-byte int gives -2, an unsigned one 2.
// Eight bytes fill the word, so that case returns 8 before signedness is asked.
int64_t prim_wd(Lowerer& L, TypeId t) {
  const int64_t b = prim_bytes(L, t);
  if (b == 8) return 8;
  const TypeId r = rs(L, t);
  if (tk(L.ck->types(), r) == G_TK_INT && type_as<IntTy>(L.ck->types(), r).is_signed) return -b;
  return b;
}

// Zero stands both for a type that is no struct and for the layout whose fields each take a full
// word, so callers may ask about any type.
int64_t layout_kind(Lowerer& L, TypeId t) {
  if (!is_struct(L, t)) return 0;
  return L.ck->layout_of(NodeId(decl_of(L, t)));
}

int64_t lay_size(Lowerer& L, TypeId t) { return L.inst.lay_size(rs(L, t)); }
int64_t lay_align(Lowerer& L, TypeId t) { return L.inst.lay_align(rs(L, t)); }
int64_t struct_align(Lowerer& L, TypeId s) { return L.inst.struct_align(rs(L, s)); }

int64_t nfields(Lowerer& L, TypeId s) { return lo::nlen(L, lo::view<StructDecl>(L, NodeId(decl_of(L, s))).members()); }

TypeId field_type(Lowerer& L, TypeId s, int64_t i) { return rs(L, TypeId(L.ck->field_ty(rs(L, s), i))); }

int64_t field_off(Lowerer& L, TypeId s, int64_t i) { return L.inst.field_off(rs(L, s), i); }

// In layout 0 a nested struct or array is held as one word, so nothing there counts as in place.
bool inline_field(Lowerer& L, TypeId s, int64_t i) {
  if (layout_kind(L, s) == 0) return false;
  const int64_t k = tk(L.ck->types(), field_type(L, s, i));
  return k == G_TK_STRUCT || k == G_TK_ARRAY;
}

// Zero is not a width but the mark of a field stored in place; load_field and store_field branch
// on it.
int64_t field_wd(Lowerer& L, TypeId s, int64_t i) {
  if (layout_kind(L, s) == 0) return 8;
  if (inline_field(L, s, i)) return 0;
  return prim_wd(L, field_type(L, s, i));
}

int64_t struct_bytes(Lowerer& L, TypeId s) { return L.inst.struct_bytes(rs(L, s)); }
int64_t elem_size(Lowerer& L, TypeId t) { return L.inst.elem_size(rs(L, t)); }

// Unlike prim_wd, this narrows only bools and ints of width 1; a 2-byte int is still read as a
// full word.
int64_t load_width(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, t);
  const int64_t k = tk(L.ck->types(), r);
  if (k == G_TK_BOOL) return 1;
  if (k == G_TK_INT && type_as<IntTy>(L.ck->types(), r).width == 1) return type_as<IntTy>(L.ck->types(), r).is_signed ? -1 : 1;
  return 8;
}

bool is_struct(Lowerer& L, TypeId t) { return t.raw() > 0 && tkind(L, t) == G_TK_STRUCT; }

// The id is compared as given, without resolving it first.
int float_class(TypeId t, int64_t kind) {
  if (t == TY_F32) return 2;
  return kind == G_TK_FLOAT ? 1 : 0;
}

ValueId load_field(Lowerer& L, ValueId base, int64_t off, TypeId s, int64_t i) {
  const int64_t f = field_off(L, s, i);
  const int64_t w = field_wd(L, s, i);
  if (w != 0) return ValueId(ins_field(L, G_K_LOAD, base, off + f, w));
  // A field in place yields its address, not a copy, so later writes to the struct show through
  // the result.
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

// Stores ignore the sign of the width: -2 becomes 2 and emits G_K_STORE1 with G_MC_W2. One byte
// adds no width flag, so callers must handle the in-place mark 0 themselves.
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
  // Whatever is no struct is taken to be an array of fixed length.
  const int64_t e = type_as<ArrayTy>(L.ck->types(), r).elem.raw();
  const int64_t n = fixed_len(L, r);
  const ValueId data = ins(L, G_K_HLOAD, src, 16, 8);
  // The loop runs while lowering and emits one load and one store per element. Source and target
  // strides differ: with elem_size 8 and prim_bytes 2, element 3 is read at 24 and written at off
  // + 6.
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
    // A reference to a struct is already the struct's address, so this level needs no load: a
    // reference to a reference to a struct takes one load, not two.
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
