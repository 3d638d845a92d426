// The drop methods a drop runs: what lowering's allocation analyses and
// emission's live-code walk both ask of the checked program.
#include <algorithm>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

// Walks the type and what it holds depth first with an explicit stack, collecting Drop methods
// without duplicates. A struct's own method comes before those of its fields: if A has fields B
// and C, all with one, the result is A, B, C.
std::vector<int64_t> drop_methods_of(Checker& ck, TypeId t) {
  std::vector<int64_t> out;
  if (ck.drop_impls.empty() || t.raw() <= 0) return out;
  std::vector<TypeId> seen;
  std::vector<TypeId> work{t};
  const SyntaxTree& tree = ck.tree();
  while (!work.empty()) {
    const TypeId u = work.back();
    work.pop_back();
    if (u.raw() <= 0) continue;
    const TypeId r = resolve(ck, u);
    // Comparing resolved types ends the walk on a type that reaches itself, such as a struct
    // holding an optional of its own type.
    if (std::find(seen.begin(), seen.end(), r) != seen.end()) continue;
    seen.push_back(r);
    std::vector<TypeId> held;
    switch (tk(ck.types, r)) {
      case G_TK_STRUCT: {
        const NodeId decl = type_as<StructTy>(ck.types, r).decl;
        const int64_t m = drop_method(ck, decl);
        // The lookup goes by declaration but seen holds types, so two struct types sharing a
        // declaration would give the same method twice.
        if (m >= 0 && !syn::contains(out, m)) out.push_back(m);
        const ListId fields = StructDecl{tree, decl}.members();
        const int64_t n = fields.is_none() ? 0 : syn::nlen(tree, fields);
        for (int64_t i = 0; i < n; i++) held.push_back(field_ty(ck, r, i));
        break;
      }
      case G_TK_ARRAY:
      case G_TK_OPT:
      case G_TK_SHARED:
        held.push_back(type_as<InnerTy>(ck.types, r).inner);
        break;
      case G_TK_IFACE:
      case G_TK_UNION: {
        const NodeId decl = type_as<DeclTy>(ck.types, r).decl;
        // The type alone does not tell which variant or conforming struct a value holds, so every
        // candidate is walked.
        for (const EnumVariant& v : ck.variants)
          if (v.en == decl) held.push_back(variant_ty(ck, r, v.st));
        for (const Conformance& c : ck.conformances)
          if (c.iface == decl) held.push_back(decl_ty(ck, c.st));
        break;
      }
      default:
        break;
    }
    // Pushed last first, so that they are walked in declaration order.
    for (size_t i = held.size(); i-- > 0;) work.push_back(held[i]);
  }
  return out;
}

}  // namespace kvc
