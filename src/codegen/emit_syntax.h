// Emission's window on the syntax tree: the kinds, positions and list reads
// that the generated routines, the data and live-function marking need, so
// the tree's storage may change without touching emission; slots are read
// through the named views.
#pragma once
#include <cstdint>

#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc::es {

inline int64_t kind(const SyntaxTree& t, NodeId n) { return syn::kind(t, n); }
inline int64_t file(const SyntaxTree& t, NodeId n) { return syn::file(t, n); }
inline int64_t line(const SyntaxTree& t, NodeId n) { return syn::line(t, n); }
inline int64_t nlen(const SyntaxTree& t, ListId list) { return syn::nlen(t, list); }
inline int64_t nat(const SyntaxTree& t, ListId list, int64_t i) { return syn::nat(t, list, i); }
// Item i of a list of nodes, or of a list of name ids.
inline NodeId node_at(const SyntaxTree& t, ListId list, int64_t i) {
  return NodeId(syn::nat(t, list, i));
}
inline NameId name_at(const SyntaxTree& t, ListId list, int64_t i) {
  return NameId(syn::nat(t, list, i));
}

}  // namespace kvc::es
