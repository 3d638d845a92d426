// Array and struct literals. Every element and field value is computed
// before it is stored, in order (a struct's fields in declaration order,
// whatever order the literal writes them in); values computed but not yet
// stored are pending, so a failure on the way drops them. A struct literal
// is built in a new heap block or in storage its caller gives (a frame
// block, an in-place field).
#include <vector>

#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

ValueId lower_array(Lowerer& L, NodeId node, ValueId region) {
  const TypeId T = rs(L, ty(L, node));
  const TypeId E = rs(L, type_as<InnerTy>(L.ck->types(), T).inner);
  const int64_t es = elem_size(L, TypeId(E));
  const size_t mark = L.pending.size();
  const ListId items = lo::view<ArrayLit>(L, node).items();
  const int64_t n = lo::nlen(L, items);
  std::vector<ValueId> vals;
  vals.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) {
    const NodeId x = lo::nat(L, items, i);
    no_conversion(L, NodeId(x), TypeId(E));
    const ValueId v = own(L, NodeId(x), lower_expr(L, NodeId(x)));
    vals.push_back(v);
    pend(L, v, TypeId(E));
  }
  unpend(L, mark);
  const ValueId arr = !region.is_none() ? rtcall3(L, G_RT_ARR_NEW_IN, region, konst(L, n), konst(L, es))
                                  : rtcall2(L, G_RT_ARR_NEW, konst(L, n), konst(L, es));
  if (n == 0) return arr;
  const ValueId data = ins(L, G_K_HLOAD, arr, 16, 8);
  const bool by_value = tk(L.ck->types(), E) == G_TK_STRUCT;
  for (int64_t i = 0; i < n; i++) {
    const ValueId v = vals[static_cast<size_t>(i)];
    if (by_value) {
      // The element's own block is a heap block whatever the array's
      // storage: its fields now live in the array.
      copy_fields(L, ValueId(data), i * es, ValueId(v), TypeId(E));
      free_block(L, ValueId(v), TypeId(E));
    } else {
      store_elem(L, ValueId(data), i * es, ValueId(v), es);
    }
  }
  return arr;
}

namespace {

// The struct a literal builds: its own type, or for an enum variant's
// literal (whose type is the union) the variant's payload struct.
TypeId lit_struct_ty(Lowerer& L, NodeId node) {
  const int64_t tag = lo::view<StructLit>(L, node).variant_tag();
  if (tag <= 0) return rs(L, ty(L, NodeId(node)));
  const TypeId U = rs(L, ty(L, NodeId(node)));
  if (tk(L.ck->types(), U) != G_TK_UNION) internal_failure("an enum variant's literal whose type is no union");
  const NodeId st = L.ck->variant_struct(type_as<DeclTy>(L.ck->types(), U).decl, tag - 1);
  if (st.is_none()) internal_failure("an enum variant's literal without a payload struct");
  return rs(L, TypeId(L.inst.variant_ty(TypeId(U), NodeId(st))));
}

// A growable-array field of a struct made in a region starts in the
// region: the written array literal, else the field's default array
// literal, else an empty array. Any other value (also one a spread
// gives) is stored as it is.
bool region_array_field(Lowerer& L, ValueId region, TypeId ft, int64_t val, NodeId dflt, ValueId& v) {
  if (tk(L.ck->types(), ft) != G_TK_ARRAY || L.ck->types().term[static_cast<size_t>(ft.raw())] != 0) return false;
  const NodeId lit = val != 0 ? NodeId(val) : dflt;
  if (!lit.is_none() && lo::kind(L, lit) != G_E_ARRAY) return false;
  if (!lit.is_none()) {
    no_conversion(L, NodeId(lit), TypeId(ft));
    v = lower_array(L, NodeId(lit), region);
    return true;
  }
  v = rtcall3(L, G_RT_ARR_NEW_IN, region, konst(L, 0), konst(L, elem_size(L, type_as<ArrayTy>(L.ck->types(), ft).elem)));
  return true;
}

}  // namespace

ValueId lower_struct_lit0(Lowerer& L, NodeId node, ValueId region, ValueId dst) {
  const CheckedProgram& C = *L.ck;
  const TypeId S = lit_struct_ty(L, node);
  if (tk(C.types(), S) != G_TK_STRUCT) internal_failure("a struct literal whose type is no struct");
  const NodeId decl = type_as<StructTy>(C.types(), S).decl;
  const ListId members = lo::view<StructDecl>(L, decl).members();
  const ListId names = lo::view<StructLit>(L, node).field_names(), values = lo::view<StructLit>(L, node).values();
  const NodeId spread = lo::view<StructLit>(L, node).spread();
  ValueId sv = ValueId::none();
  TypeId ST = TypeId(0);
  int64_t sdecl = 0;
  bool spread_owned = false;
  if (!spread.is_none()) {
    sv = lower_expr(L, NodeId(spread));
    ST = rs(L, ty(L, NodeId(spread)));
    sdecl = type_as<DeclTy>(C.types(), ST).decl.raw();
    spread_owned = made(L, NodeId(spread)) || fresh(L, NodeId(spread)) || C.owning_expr(NodeId(spread));
  }
  const ValueId block = !dst.is_none() ? dst : !region.is_none() ? region_block(L, TypeId(S), region) : struct_block(L, TypeId(S));
  const size_t mark = L.pending.size();
  if (dst.is_none() && (region.is_none() || L.frame_mode)) pend(L, block, TypeId(S));
  for (int64_t i = 0, n = nfields(L, TypeId(S)); i < n; i++) {
    const NameId fname = lo::view<FieldDecl>(L, lo::nat(L, members, i)).name();
    const int64_t w = names.is_none() ? -1 : C.name_index(ListId(names), fname);
    const int64_t val = w >= 0 ? lo::word_at(L, values, w) : 0;
    int64_t sj = -1;
    if (!spread.is_none()) sj = sdecl == decl.raw() ? i : C.field_index(NodeId(sdecl), fname);
    const TypeId ft = field_type(L, TypeId(S), i);
    if (inline_field(L, TypeId(S), i)) {
      const int64_t init = val != 0 ? val : spread.is_none() ? field_default(L, S, i).raw() : 0;
      const bool from_spread = val == 0 && !spread.is_none() && sdecl == decl.raw();
      inline_init(L, ValueId(block), TypeId(S), i, NodeId(init), from_spread ? sv : ValueId::none());
      continue;
    }
    ValueId v;
    if (!region.is_none() && (val != 0 || sj < 0) && region_array_field(L, region, ft, val, field_default(L, S, i), v)) {
      // made in the region
    } else if (val != 0) {
      no_conversion(L, NodeId(val), TypeId(ft));
      v = own(L, NodeId(val), lower_expr(L, NodeId(val)));
    } else if (sj >= 0) {
      v = load_field(L, ValueId(sv), 0, TypeId(ST), sj);
      if (is_str(L, TypeId(ft))) {
        rtcall1(L, G_RT_STR_RETAIN, v);
      } else if (droppable(L, TypeId(ft))) {
        // The new struct takes the field over from an owned spread value,
        // which gives it up; from a borrowed one it takes a copy, so the
        // field never has two owners.
        if (spread_owned)
          store_field(L, ValueId(sv), 0, TypeId(ST), sj, ValueId(konst(L, 0)));
        else
          v = ins(L, G_K_CLONE, L.inst.concrete(TypeId(ft)), v, 0);
      }
    } else {
      v = field_default_value(L, NodeId(field_default(L, S, i)), TypeId(ft));
    }
    store_field(L, ValueId(block), 0, TypeId(S), i, ValueId(v));
    if (!dst.is_none()) pend(L, v, TypeId(ft));
  }
  unpend(L, mark);
  if (!region.is_none() && dst.is_none()) region_keep(L, region, block, TypeId(S));
  // What the literal did not take of an owned spread value goes with it.
  if (spread_owned) drop_value(L, sv, TypeId(ST));
  return block;
}

bool slot_literal(Lowerer& L, NodeId node, TypeId E) {
  const CheckedProgram& C = *L.ck;
  if (lo::kind(L, node) != G_E_STRUCT || lo::view<StructLit>(L, node).variant_tag() != 0) return false;
  if (!lo::view<StructLit>(L, node).spread().is_none() || !lo::coercion(L, node).is_none()) return false;
  if (lo::refine_check(L, node) != 0 || C.unlocked_shared_write(node)) return false;
  for (const Lowerer::CacheRow& c : L.cache)
    if (c.node == node) return false;
  const TypeId S = rs(L, ty(L, node));
  if (S != E || tk(C.types(), S) != G_TK_STRUCT || C.invariants().has(type_as<StructTy>(C.types(), S).decl.raw())) return false;
  for (int64_t i = 0, n = nfields(L, S); i < n; i++)
    if (inline_field(L, S, i)) return false;
  return true;
}

void slot_literal_values(Lowerer& L, NodeId node, std::vector<ValueId>& vals) {
  const CheckedProgram& C = *L.ck;
  const TypeId S = rs(L, ty(L, node));
  const ListId members = lo::view<StructDecl>(L, type_as<DeclTy>(C.types(), S).decl).members();
  const ListId names = lo::view<StructLit>(L, node).field_names(), values = lo::view<StructLit>(L, node).values();
  for (int64_t i = 0, n = nfields(L, S); i < n; i++) {
    const NameId fname = lo::view<FieldDecl>(L, lo::nat(L, members, i)).name();
    const int64_t w = names.is_none() ? -1 : C.name_index(ListId(names), fname);
    const int64_t val = w >= 0 ? lo::word_at(L, values, w) : 0;
    const TypeId ft = field_type(L, S, i);
    ValueId v;
    if (val != 0) {
      no_conversion(L, NodeId(val), TypeId(ft));
      v = own(L, NodeId(val), lower_expr(L, NodeId(val)));
    } else {
      v = field_default_value(L, NodeId(field_default(L, S, i)), TypeId(ft));
    }
    vals.push_back(v);
    pend(L, v, TypeId(ft));
  }
}

}  // namespace kvc
