// Typed reads, for the checks of bodies, of what the tree's lists, the type
// table and the body's state keep as raw words: the item of a node list as
// a NodeId, of a name list as a NameId, of a type list as a TypeId, slot a
// of a type entry as the type or declaration it holds, the type checking
// gave an expression, and the function and statement being checked.
#pragma once
#include <cstdint>

#include "check/checker.h"
#include "syntax/tree_access.h"

namespace kvc {

inline NodeId node_at(const SyntaxTree& t, ListId list, int64_t i) { return NodeId(syn::nat(t, list, i)); }
inline NameId name_at(const SyntaxTree& t, ListId list, int64_t i) { return NameId(syn::nat(t, list, i)); }
inline TypeId type_at(const TypeTable& t, int64_t list, int64_t i) { return TypeId(tl_at(t, list, i)); }

// Slot a of a type entry whose kind keeps a type there (an array's
// element, a reference's target, an optional's payload, ...) or a
// declaration (a struct's, an enum's, an interface's, a type parameter's).
inline TypeId ta_type(const TypeTable& t, TypeId id) { return TypeId(ta(t, id)); }
inline DeclId ta_decl(const TypeTable& t, TypeId id) { return DeclId(ta(t, id)); }

// The type check_expr recorded for a node (void for a node never checked).
inline TypeId expr_ty(Checker& ck, NodeId n) { return TypeId(expr_type(ck, n)); }

// The function declaration being checked (none outside a function), and
// the statement errors below it are reported at.
inline DeclId cur_fn(const Checker& ck) { return DeclId(ck.body().cur_fn); }
inline NodeId cur_stmt(const Checker& ck) { return NodeId(ck.body().cur_stmt); }

}  // namespace kvc
