// Typed reads for the declaration checks: the items of a tree list as the
// ids they are (nodes or names, by what the list holds), the items of a
// type list as type ids, and a declaration's type in the per-node column.
#pragma once
#include <cstdint>

#include "check/checker.h"
#include "syntax/tree_access.h"

namespace kvc {

// Item i of a tree list of nodes, or of names (not compared with the count).
inline NodeId node_item(const SyntaxTree& t, ListId list, int64_t i) { return NodeId(syn::nat(t, list, i)); }
inline NameId name_item(const SyntaxTree& t, ListId list, int64_t i) { return NameId(syn::nat(t, list, i)); }

// Item i of a type list.
inline TypeId type_item(const TypeTable& t, int64_t list, int64_t i) { return TypeId(tl_at(t, list, i)); }

// The declared type of a declaration node, and its setting.
inline TypeId declared_type(Checker& ck, NodeId n) { return TypeId(decl_type(ck, n)); }
inline void set_declared_type(Checker& ck, NodeId n, TypeId ty) {
  decl_type(ck, n) = static_cast<int32_t>(ty.raw());
}

}  // namespace kvc
