// Shared, Weak and Sealed payloads: what each wrapper may hold, the text
// that says why a type cannot be sealed, and whether a type or a place is
// reached through a Shared without a lock.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

// Searches a type for the first part that could still change and builds the sentence that names
// it, with an empty string meaning that nothing was found. The search goes down through elements,
// optionals, struct fields and enum payloads, and keeps the declarations it is inside on
// ck.visited_structs, a stack shared by the nested calls. A second pair of functions asks whether
// a place is reached through a Shared that has no lock, by testing the type of each base the place
// is built on.
bool on_visit_list(const Checker& ck, DeclId d) { return has_id(ck.visited_structs, d); }

std::string struct_name(const Checker& ck, DeclId decl) { return shown_name(ck, StructDecl{ck.tree(), decl}.name()); }

}  // namespace

void sealed_payload(Checker& ck, NodeId node, TypeId t) {
  std::string r = sealed_bad(ck, t, "");
  // An empty reason means the payload is accepted.
  if (r.empty()) return;
  if (ck.instance_slot != 0) r = "in an instance of a generic, " + r;
  err(ck, node, "E0459",
      "a Sealed value holds only values that cannot change: " + r + ". Make the whole a Shared, or keep it beside the Sealed");
}

// The path grows on the way down so that the reason can name the place. For a struct Node with a
// function field cb, the outer call has no path, the field is visited with "Node.cb", and the
// answer begins "a function value in Node.cb". An array adds "[]" for its elements.
std::string sealed_bad(Checker& ck, TypeId t, const std::string& path) {
  // Ids below 1 are not looked up in the table; they give no reason against sealing.
  if (t.raw() < 1) return "";
  const TypeId r = resolve(ck, t);
  const std::string where = path.empty() ? "" : " in " + path;
  const SyntaxTree& tr = ck.tree();
  switch (tk(ck.types, r)) {
    case G_TK_FN: return "a function value" + where + " may hold variables it changes (not yet in a Sealed)";
    case G_TK_ARENA: return "an Arena" + where + " is written by what it allocates";
    case G_TK_RREF: return "a region object" + where + " is its region's (any binding may write it)";
    case G_TK_FUTURE:
    case G_TK_TASK:
    case G_TK_TASKS: return type_name(ck, r) + where + " is joined, awaited or cancelled once";
    case G_TK_ATOMIC: return type_name(ck, r) + where + " can (any owner may change it)";
    case G_TK_IFACE: return "an interface value" + where + " may be of a type that changes (not yet in a Sealed)";
    // An Address is refused, while a Pointer passes without a look at what it points to.
    case G_TK_PTR: return type_as<PtrTy>(ck.types, r).is_address ? "an Address" + where + " is written through" : "";
    case G_TK_SHARED:
    case G_TK_WEAK: return type_name(ck, r) + where + " can (its owners write it)";
    case G_TK_ARRAY: return sealed_bad(ck, type_as<ArrayTy>(ck.types, r).elem, path + "[]");
    // The path is passed on unchanged here, since a reference, optional or view adds no name of
    // its own.
    case G_TK_REF:
    case G_TK_OPT:
    case G_TK_VIEW: return sealed_bad(ck, type_as<InnerTy>(ck.types, r).inner, path);
    case G_TK_STRUCT: {
      const DeclId d = type_as<StructTy>(ck.types, r).decl;
      if (is_region_struct(ck, r))
        return "a region object" + where + " is its region's (any binding may write it)";
      // A type met inside itself, such as a Node with a field of type Node?, stops here while the
      // outer call goes on with its fields. Without this the recursion would not end.
      if (on_visit_list(ck, d)) return "";
      ck.visited_structs.push_back(d);
      const std::string base = path.empty() ? struct_name(ck, d) : path;
      std::string answer;
      const ListId fields = StructDecl{tr, d}.members();
      for (int64_t i = 0; answer.empty() && i < syn::nlen(tr, fields); i++)
        answer =
            sealed_bad(ck, field_ty(ck, r, i), base + "." + nm(ck, FieldDecl{tr, syn::node_at(tr, fields, i)}.name()));
      // The entry must come off again, so that a later sibling field of the same type is walked
      // too and not taken for a recursive one.
      ck.visited_structs.pop_back();
      return answer;
    }
    case G_TK_UNION: {
      const DeclId en = type_as<UnionTy>(ck.types, r).decl;
      if (on_visit_list(ck, en)) return "";
      ck.visited_structs.push_back(en);
      std::string answer;
      const ListId names = EnumDecl{tr, en}.variants();
      for (int64_t v = 0; answer.empty() && v < syn::nlen(tr, names); v++) {
        const NodeId st = variant_struct(ck, en, v);
        // A variant without a payload struct has no fields to check.
        if (st.is_none()) continue;
        const TypeId vt = variant_ty(ck, r, st);
        const ListId fields = StructDecl{tr, st}.members();
        // The path starts over at the variant's name, so a reason found here reads "in Leaf.next"
        // whatever path led to the enum.
        for (int64_t i = 0; answer.empty() && i < syn::nlen(tr, fields); i++)
          answer = sealed_bad(
              ck, field_ty(ck, vt, i),
              nm(ck, syn::name_at(tr, names, v)) + "." + nm(ck, FieldDecl{tr, syn::node_at(tr, fields, i)}.name()));
      }
      ck.visited_structs.pop_back();
      return answer;
    }
    default: return "";
  }
}

// Gives 1 when the type, seen through references and region references, is a Shared with lock 0.
// The first Shared decides: one with a lock gives 0 and its payload is not examined.
int64_t sh_layer(Checker& ck, TypeId t) {
  TypeId r = resolve(ck, t);
  while (true) {
    const int64_t k = tk(ck.types, r);
    if (k == G_TK_SHARED) return type_as<SharedTy>(ck.types, r).lock == 0 ? 1 : 0;
    if (k != G_TK_REF && k != G_TK_RREF) return 0;
    r = resolve(ck, type_as<InnerTy>(ck.types, r).inner);
  }
}

int64_t through_shared(Checker& ck, NodeId node) {
  const SyntaxTree& t = ck.tree();
  NodeId n = node;
  while (syn::kind(t, n) == G_E_FIELD || syn::kind(t, n) == G_E_INDEX) {
    n = InnerExpr{t, n}.inner();
    TypeId ty = expr_ty(ck, n);
    if (syn::kind(t, n) == G_E_IDENT) {
      // For a name that is a local, the type recorded in the body replaces the expression's. When
      // no local is found the expression's type stands.
      const int64_t l = find_local(ck, Ident{t, n}.name());
      if (l >= 0) ty = TypeId(ck.body().local_types[static_cast<size_t>(l)]);
    }
    if (ty.raw() > 0 && sh_layer(ck, ty) == 1) return 1;
  }
  return 0;
}

}  // namespace kvc
