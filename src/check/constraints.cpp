// Generic constraints: a compile-time parameter whose type names an
// interface is a type parameter constrained by it (T: I), the conformance
// tag of a struct for an interface, and the struct a method's receiver
// belongs to.
#include "check/checker.h"
#include "syntax/tree_access.h"

namespace kvc {

namespace {

bool names_iface(const Checker& ck, int64_t ty) {
  const SyntaxTree& t = ck.tree();
  return ty > 0 && syn::kind(t, ty) == G_T_NAMED && sym(ck, syn::fa(t, ty)) == G_SY_IFACE;
}

}  // namespace

void bind_constraints(Checker& ck) {
  SyntaxTree& t = ck.tree();
  const int64_t n = syn::count(t);
  for (int64_t f = 0; f < n; f++) {
    if (syn::kind(t, f) != G_D_FN) continue;
    const int64_t params = syn::fb(t, f);
    if (params == 0) continue;
    for (int64_t i = 0; i < syn::nlen(t, params); i++) {
      int64_t p = syn::nat(t, params, i);
      if (syn::kind(t, p) == G_D_PARAM && syn::fe(t, p) == 1 && names_iface(ck, syn::fb(t, p)))
        syn::set_kind(t, p, G_D_TPARAM);
    }
  }
}

int64_t constraint_of(const Checker& ck, int64_t p) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, p) != G_D_TPARAM || !names_iface(ck, syn::fb(t, p))) return 0;
  return sym_decl(ck, syn::fa(t, syn::fb(t, p)));
}

int64_t conform_tag(const Checker& ck, int64_t st, int64_t iface) {
  for (size_t i = 0; i < ck.conform_structs.size(); i++)
    if (ck.conform_structs[i] == st && ck.conform_ifaces[i] == iface) return ck.conform_tags[i];
  return 0;
}

int64_t self_struct(const Checker& ck, int64_t fn) {
  const SyntaxTree& t = ck.tree();
  const int64_t params = syn::fb(t, fn);
  if (params == 0) return -1;
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    int64_t p = syn::nat(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM) continue;
    int64_t ty = syn::fb(t, p);
    if (ty > 0 && syn::kind(t, ty) == G_T_REF) ty = syn::fa(t, ty);
    return ty > 0 && syn::kind(t, ty) == G_T_NAMED ? syn::fa(t, ty) : -1;
  }
  return -1;
}

}  // namespace kvc
