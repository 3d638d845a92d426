// Generic constraints: a compile-time parameter whose type names an
// interface is a type parameter constrained by it (T: I), the conformance
// tag of a struct for an interface, and the struct a method's receiver
// belongs to.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

bool names_iface(const Checker& ck, NodeId ty) {
  const SyntaxTree& t = ck.tree();
  return !ty.is_none() && syn::kind(t, ty) == G_T_NAMED && sym(ck, NamedType{t, ty}.name()) == G_SY_IFACE;
}

}  // namespace

void bind_constraints(Checker& ck) {
  SyntaxTree& t = ck.tree();
  syn::each_of_kind(t, G_D_FN, 0, syn::count(t), [&](NodeId f) {
    const ListId params = FnDecl{t, f}.params();
    if (params.is_none()) return;
    for (int64_t i = 0; i < syn::nlen(t, params); i++) {
      const NodeId p = syn::node_at(t, params, i);
      if (syn::kind(t, p) == G_D_PARAM && ParamDecl{t, p}.compile_time() == 1 &&
          names_iface(ck, ParamDecl{t, p}.type()))
        syn::set_kind(t, p, G_D_TPARAM);
    }
  });
}

NodeId constraint_of(const Checker& ck, NodeId p) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, p) != G_D_TPARAM || !names_iface(ck, TypeParamDecl{t, p}.constraint())) return NodeId::none();
  return sym_decl(ck, NamedType{t, TypeParamDecl{t, p}.constraint()}.name());
}

int64_t conform_tag(const Checker& ck, NodeId st, NodeId iface) {
  for (const Conformance& c : ck.conformances)
    if (c.st == st && c.iface == iface) return c.tag;
  return 0;
}

NameId self_struct(const Checker& ck, NodeId fn) {
  const SyntaxTree& t = ck.tree();
  const ListId params = FnDecl{t, fn}.params();
  if (params.is_none()) return NameId::none();
  for (int64_t i = 0; i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(t, params, i);
    if (syn::kind(t, p) != G_D_PARAM) continue;
    NodeId ty = ParamDecl{t, p}.type();
    if (!ty.is_none() && syn::kind(t, ty) == G_T_REF) ty = RefType{t, ty}.target();
    return !ty.is_none() && syn::kind(t, ty) == G_T_NAMED ? NamedType{t, ty}.name() : NameId::none();
  }
  return NameId::none();
}

}  // namespace kvc
