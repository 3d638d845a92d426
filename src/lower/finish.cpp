// Lowering's finished results for emission: the struct layout table, the
// module globals kept as static tables and the generic drop-method
// instances, taken from the Lowerer once the whole program is lowered.
#include <utility>

#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {
namespace {

// The row of one struct declaration's type t, appended to the field rows.
void layout_row(Lowerer& L, Layouts& lay, TypeId t) {
  const size_t k = static_cast<size_t>(t.raw());
  const int64_t n = nfields(L, TypeId(t));
  lay.first_field[k] = static_cast<int32_t>(lay.offset.size());
  lay.field_count[k] = static_cast<int32_t>(n);
  lay.bytes[k] = struct_bytes(L, TypeId(t));
  lay.stride[k] = elem_size(L, TypeId(t));
  for (int64_t i = 0; i < n; i++) {
    const int64_t w = field_wd(L, TypeId(t), i);
    lay.offset.push_back(field_off(L, TypeId(t), i));
    lay.width.push_back(static_cast<int8_t>(w));
    int64_t eb = 0;
    if (w == 0) {
      const TypeId f = field_type(L, TypeId(t), i);
      if (tk(L.ck->types(), f) == G_TK_ARRAY) eb = prim_bytes(L, type_as<ArrayTy>(L.ck->types(), f).elem);
    }
    lay.elem_bytes.push_back(eb);
  }
}

// One pass over the struct declarations; the rows sit at their types' ids.
Layouts layouts_of(Lowerer& L) {
  const CheckedProgram& ck = *L.ck;
  Layouts lay;
  const size_t types = static_cast<size_t>(ck.types().size());
  lay.first_field.assign(types, -1);
  lay.field_count.assign(types, 0);
  lay.bytes.assign(types, 0);
  lay.stride.assign(types, 0);
  for (int64_t d : ck.structs()) {
    const TypeId t = ck.decl_type(NodeId(d));
    if (t.raw() > 0 && tk(ck.types(), t) == G_TK_STRUCT) layout_row(L, lay, t);
  }
  return lay;
}

// The module globals kept as static tables: fixed-length arrays of
// integers (not 128-bit), without an initialiser or initialised with an
// array literal of exactly that many integer literals.
std::vector<StaticTable> static_tables(Lowerer& L) {
  const CheckedProgram& ck = *L.ck;
  std::vector<StaticTable> out;
  for (size_t g = 0; g < ck.globals().size(); g++) {
    const auto var = lo::view<VarDecl>(L, NodeId(ck.globals()[g]));
    if (ck.is_kpl_var(var.name()) || var.type().is_none()) continue;
    const TypeId t = L.inst.resolve(L.inst.ty_of(var.type()));
    if (tk(ck.types(), t) != G_TK_ARRAY) continue;
    const Term term = len_term(ck.types(), t);
    const TypeId el_t = L.inst.resolve(type_as<ArrayTy>(ck.types(), t).elem);
    if (!term.is_literal() || tk(ck.types(), el_t) != G_TK_INT || type_as<IntTy>(ck.types(), el_t).width == 16) continue;
    StaticTable st;
    st.global = static_cast<int64_t>(g);
    st.len = term.value();
    st.elem_size = elem_size(L, TypeId(el_t));
    const NodeId init = var.init();
    if (!init.is_none()) {
      if (lo::kind(L, init) != G_E_ARRAY) continue;
      const ListId items = lo::view<ArrayLit>(L, init).items();
      if (lo::nlen(L, items) != st.len) continue;
      bool ints = true;
      for (int64_t i = 0; i < st.len && ints; i++) {
        const NodeId x = lo::nat(L, items, i);
        ints = lo::kind(L, x) == G_E_INT;
        if (ints) st.values.push_back(lo::view<IntLit>(L, x).value());
      }
      if (!ints) continue;
      st.has_init = true;
    }
    out.push_back(std::move(st));
  }
  return out;
}

}  // namespace

Lowered lowered_of(Lowerer& L) {
  Lowered out;
  out.tables = static_tables(L);
  out.layouts = layouts_of(L);
  for (const Lowerer::LabelRow& r : L.drop_insts) {
    out.drop_instances.push_back(r.label.raw());
    out.drop_instance_types.push_back(r.of);
  }
  return out;
}

}  // namespace kvc
