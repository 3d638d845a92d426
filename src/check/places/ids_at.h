// Typed reads for the place and task checks: the id a type's slot or a
// tree list's item holds, and the statement being checked, read as the id
// type of what they name. The slots and lists keep raw words, since one
// slot holds a node for one kind and a type or a name for another.
#pragma once
#include "check/checker.h"
#include "syntax/tree_access.h"

namespace kvc::places {

// Slot a of a type, for kinds that keep a type there (arrays, optionals,
// references, Shared values, ...) or a declaration node (structs, enums,
// unions, interfaces).
inline TypeId ta_type(const TypeTable& t, TypeId id) { return TypeId(ta(t, id)); }
inline NodeId ta_node(const TypeTable& t, TypeId id) { return NodeId(ta(t, id)); }

// The item at i of a list of nodes, of names.
inline NodeId item_node(const SyntaxTree& t, ListId l, int64_t i) { return NodeId(syn::nat(t, l, i)); }
inline NameId item_name(const SyntaxTree& t, ListId l, int64_t i) { return NameId(syn::nat(t, l, i)); }

// The type checking gave an expression, and a declaration's type, as the
// type ids the node columns keep.
inline TypeId expr_ty(Checker& ck, NodeId n) { return TypeId(expr_type(ck, n)); }
inline TypeId decl_ty(Checker& ck, NodeId n) { return TypeId(decl_type(ck, n)); }

// The statement errors below it are reported at.
inline NodeId stmt_node(const Checker& ck) { return NodeId(ck.body().cur_stmt); }

}  // namespace kvc::places
