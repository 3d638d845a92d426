// Struct blocks and storage in place: the heap block of a struct value
// (or the runtime's shared empty object), the copy of every field from one
// place to another, the fields of extern and packed structs that hold a
// nested struct or a fixed array in their own bytes (initialised, zeroed,
// indexed), the end of a temporary that an in-place access kept, and the
// length of an array type with a fixed length.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// The address of a field at a constant offset from a base.
ValueId addr_at(Lowerer& L, ValueId base, int64_t off) {
  return ins(L, G_K_BIN, G_O_PLUS, base, konst(L, off));
}

int64_t decl_of(Lowerer& L, TypeId s) { return type_as<DeclTy>(L.ck->types(), rs(L, TypeId(s))).decl.raw(); }

}  // namespace

ValueId struct_block(Lowerer& L, TypeId s) {
  if (nfields(L, s) == 0) return ValueId(ins(L, G_K_RTSYM, G_RT_EMPTY_OBJ, 0, 0));
  return ValueId(rtcall1(L, G_RT_ALLOC, konst(L, struct_bytes(L, s) + 8)));
}

void free_block(Lowerer& L, ValueId v, TypeId s) {
  if (nfields(L, s) == 0) return;
  rtcall2(L, G_RT_FREE, v, konst(L, struct_bytes(L, s) + 8));
}

void copy_fields(Lowerer& L, ValueId dst, int64_t doff, ValueId src, TypeId s) {
  for (int64_t i = 0, n = nfields(L, s); i < n; i++) {
    const int64_t off = field_off(L, s, i);
    if (inline_field(L, s, i)) {
      const TypeId ft = field_type(L, s, i);
      if (tkind(L, TypeId(ft)) == G_TK_STRUCT) {
        copy_fields(L, dst, doff + off, ValueId(addr_at(L, src, off)), TypeId(ft));
      } else {
        const ValueId to = addr_at(L, dst, doff + off);
        const ValueId from = addr_at(L, src, off);
        rtcall3(L, rt_id("rt_memcpy"), to, from, konst(L, lay_size(L, TypeId(ft))));
      }
      continue;
    }
    store_field(L, dst, doff, s, i, load_field(L, src, 0, s, i));
  }
}

NodeId field_default(Lowerer& L, TypeId s, int64_t i) {
  const ListId members = lo::view<StructDecl>(L, NodeId(decl_of(L, s))).members();
  if (i < 0 || i >= lo::nlen(L, members)) return NodeId::none();
  const NodeId e = lo::view<FieldDecl>(L, lo::nat(L, members, i)).default_value();
  if (e.is_none() || L.ck->default_is_zero(NodeId(e)) != 0) return NodeId::none();
  return e;
}

void zero_inline(Lowerer& L, ValueId dst, TypeId s, int64_t i) {
  const TypeId ft = field_type(L, s, i);
  const ValueId a = addr_at(L, dst, field_off(L, s, i));
  if (tkind(L, TypeId(ft)) == G_TK_STRUCT)
    fill_defaults(L, ValueId(a), TypeId(ft));
  else
    rtcall2(L, rt_id("rt_bzero"), a, konst(L, lay_size(L, TypeId(ft))));
}

void inline_init(Lowerer& L, ValueId dst, TypeId s, int64_t i, NodeId init, ValueId src) {
  const TypeId ft = field_type(L, s, i);
  const int64_t off = field_off(L, s, i);
  const int64_t fk = tkind(L, TypeId(ft));
  if (!init.is_none()) {
    const int64_t k = lo::kind(L, init);
    if (fk == G_TK_STRUCT && k == G_E_STRUCT && lo::view<StructLit>(L, init).variant_tag() == 0 &&
        lo::coercion(L, init).is_none()) {
      lower_struct_lit(L, init, ValueId::none(), addr_at(L, dst, off));
      return;
    }
    if (fk == G_TK_ARRAY && k == G_E_ARRAY) {
      const int64_t eb = prim_bytes(L, type_as<ArrayTy>(L.ck->types(), ft).elem);
      const ListId items = lo::view<ArrayLit>(L, init).items();
      for (int64_t j = 0, n = lo::nlen(L, items); j < n; j++)
        store_wd(L, dst, off + j * eb, ValueId(lower_expr(L, NodeId(lo::nat(L, items, j)))), eb, 0);
      return;
    }
    const ValueId v = lower_expr(L, init);
    copy_inline(L, dst, off, ValueId(v), TypeId(ft));
    // The copy holds the contents now. A source that lives in another
    // place (a field, an element, a referent) is that place's to keep.
    if (k == G_E_FIELD || k == G_E_INDEX || k == G_E_DEREF) return;
    if (fk == G_TK_STRUCT)
      free_block(L, ValueId(v), TypeId(ft));
    else
      drop_value(L, v, TypeId(ft));
    return;
  }
  if (src.is_none()) {
    zero_inline(L, dst, s, i);
    return;
  }
  const ValueId from = addr_at(L, src, off);
  if (fk == G_TK_STRUCT)
    copy_fields(L, dst, off, ValueId(from), TypeId(ft));
  else
    rtcall3(L, rt_id("rt_memcpy"), addr_at(L, dst, off), from, konst(L, lay_size(L, TypeId(ft))));
}

bool inline_array(Lowerer& L, NodeId node) {
  if (lo::kind(L, node) != G_E_FIELD) return false;
  const TypeId S = rs(L, TypeId(L.ck->deref_all(ty(L, lo::view<FieldNode>(L, node).base()))));
  if (tk(L.ck->types(), S) != G_TK_STRUCT || layout_kind(L, TypeId(S)) == 0) return false;
  const int64_t i = L.ck->field_index(type_as<StructTy>(L.ck->types(), S).decl, lo::field_name(L, node));
  if (i < 0) return false;
  return tkind(L, field_type(L, TypeId(S), i)) == G_TK_ARRAY;
}

ValueId inline_index(Lowerer& L, NodeId ix, NodeId fx, int64_t& w) {
  const size_t mark = L.reads.size();
  const NodeId obj = lo::view<FieldNode>(L, fx).base();
  const ValueId v = lower_expr(L, NodeId(obj));
  const TypeId T = ty(L, NodeId(obj));
  const ValueId base = autoderef(L, ValueId(v), TypeId(T));
  const TypeId S = rs(L, TypeId(L.ck->deref_all(TypeId(T))));
  const int64_t i = L.ck->field_index(type_as<DeclTy>(L.ck->types(), S).decl, lo::field_name(L, fx));
  const TypeId ft = field_type(L, TypeId(S), i);
  const int64_t e = type_as<ArrayTy>(L.ck->types(), ft).elem.raw();
  const int64_t n = len_term(L.ck->types(), ft).value();
  const ValueId j = lower_bounds(L, ix, ValueId(lower_expr(L, lo::view<IndexNode>(L, ix).index())), ValueId(konst(L, n)));
  const ValueId arr = addr_at(L, base, field_off(L, TypeId(S), i));
  w = prim_wd(L, TypeId(e));
  const ValueId p = ins(L, G_K_ELEMADDR, arr, j, prim_bytes(L, TypeId(e)));
  // The element lives in the object: a temporary object is kept (as its
  // own type) until the caller's view_done, after the access.
  temp_read(L, ix, NodeId(obj), v, TypeId(T), p, TypeId(S), mark);
  return ValueId(p);
}

void view_done(Lowerer& L, NodeId key, size_t mark) {
  for (size_t i = L.reads.size(); i > mark; i--) {
    const Lowerer::ReadRow r = L.reads[i - 1];
    if (r.node != key) continue;
    drop_value(L, r.value, TypeId(r.type));
    st_taken(L, r.slot);
    return;
  }
}

ValueId term_value(Lowerer& L, Term term) {
  const Term m = here_term(L, term);
  if (m.is_literal()) return ValueId(konst(L, m.value()));
  // A length named by a value parameter the instance leaves open: the
  // parameter's value, in its slot.
  if (m.is_param()) {
    const int64_t s = slot_of(L, lo::view<ParamDecl>(L, m.param_decl()).name());
    if (s >= 0) return ValueId(ins(L, G_K_LOCAL, s, 0, 0));
  }
  internal_failure("a length or value argument without a term");
}

}  // namespace kvc
