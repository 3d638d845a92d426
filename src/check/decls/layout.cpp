// The border with C: what an extern or packed struct may hold, which types
// may cross to a C function, and the names only the runtime's files use.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

bool is_tuple(const Checker& ck, NodeId st) {
  const std::string& n = nm(ck, StructDecl{ck.tree(), st}.name());
  return !n.empty() && n[0] >= '0' && n[0] <= '9';
}

int64_t layout_of(const Checker& ck, NodeId st) {
  for (size_t i = 0; i < ck.ps.layout_structs.size(); i++)
    if (ck.ps.layout_structs[i] == st.raw()) return ck.ps.layout_kinds[i];
  return 0;
}

void layout_check(Checker& ck, NodeId st) {
  const auto decl = StructDecl{ck.tree(), st};
  if (!decl.params().is_none())
    err(ck, st, "E0907", "an extern or packed struct takes no parameters (its layout is fixed)");
  const ListId fields = decl.members();
  const int64_t count = fields.is_none() ? 0 : syn::nlen(ck.tree(), fields);
  for (int64_t i = 0; i < count; i++) {
    const NodeId f = syn::node_at(ck.tree(), fields, i);
    const NameId name = FieldDecl{ck.tree(), f}.name();
    const TypeId t = resolve(ck, ty_of(ck, FieldDecl{ck.tree(), f}.type()));
    const int64_t k = tk(ck.types, t);
    bool ok;
    if ((k == G_TK_STRUCT && layout_of(ck, type_as<StructTy>(ck.types, t).decl) != 0) || k == G_TK_PTR) {
      ok = true;
    } else if (k == G_TK_ARRAY && len_term(ck.types, t).is_literal()) {
      const TypeId e = resolve(ck, type_as<InnerTy>(ck.types, t).inner);
      int64_t ek = tk(ck.types, e);
      if (ek == G_TK_FLOAT) ek = 0;
      if (ek == G_TK_INT && type_as<IntTy>(ck.types, e).width == 16) {
        err_name(ck, f, "E0387", "an extern or packed struct's field is not an i128 or u128:", name);
        continue;
      }
      ok = ek == G_TK_INT || ek == G_TK_BOOL || ek == G_TK_CHAR;
    } else if (k == G_TK_INT && type_as<IntTy>(ck.types, t).width == 16) {
      err_name(ck, f, "E0387", "an extern or packed struct's field is not an i128 or u128:", name);
      continue;
    } else {
      ok = k == G_TK_INT || k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_FLOAT;
    }
    if (!ok)
      err_name(ck, f, "E0907",
               "an extern or packed struct's fields are numbers, bools, chars, Pointers, extern or "
               "packed structs, and fixed arrays of numbers, bools or chars; not this one:",
               name);
  }
}

void ffi_type_check(Checker& ck, NodeId node, TypeId t, bool result) {
  const int64_t k = tk(ck.types, t);
  if (k == G_TK_INT && type_as<IntTy>(ck.types, t).width == 16) {
    err(ck, node, "E0387", "an i128 or u128 does not cross to C: pass its two halves as u64s");
    return;
  }
  if (k == G_TK_FN) {
    err(ck, node, "E0393",
        "a Kivo function value is not a C function pointer: a C function's parameter or result "
        "cannot be a function");
    return;
  }
  if (k == G_TK_STRUCT) {
    err(ck, node, "E0392",
        result ? "a C function cannot return a struct by value: let C write it through a mut &S "
                 "parameter"
               : "a struct goes to C by reference, not by value: take &S (or Pointer(S))");
    return;
  }
  if (result && (k == G_TK_STRING || (k == G_TK_OPT && kind_of(ck, type_as<InnerTy>(ck.types, t).inner) == G_TK_STRING)))
    fatal_node(ck, node, "E0391",
               "a C function cannot return a string (C's char * is not a Kivo string): return "
               "Pointer(u8)?",
               "copy the C string into a Kivo string with std::string_from_cstr(p), once the "
               "pointer is not none");
}

void ffi_check(Checker& ck, NodeId d) {
  const SyntaxTree& t = ck.tree();
  if (FfiDecl{t, d}.contract() == FfiContract::kKpl) {
    runtime_only(ck, d, "an kpl fn");
    return;
  }
  const NodeId sig = FfiDecl{t, d}.signature();
  const ListId params = FnType{t, sig}.params();
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(ck.tree(), params, i);
    ffi_type_check(ck, p, resolve(ck, ty_of(ck, p)), false);
  }
  const NodeId r = FnType{ck.tree(), sig}.result();
  if (!r.is_none()) ffi_type_check(ck, r, resolve(ck, ty_of(ck, r)), true);
}

bool is_kpl_fn(const Checker& ck, NodeId fn) {
  for (int64_t f : ck.ps.kpl_fns)
    if (f == fn.raw()) return true;
  return false;
}

bool is_kpl_var(const Checker& ck, NameId name) {
  if (ck.ps.kpl_vars.empty() || sym(ck, name) != G_SY_GLOBAL) return false;
  const NodeId d = sym_decl(ck, name);
  for (int64_t v : ck.ps.kpl_vars)
    if (v == d.raw()) return true;
  return false;
}

}  // namespace kvc
