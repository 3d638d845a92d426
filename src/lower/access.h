// The lowering's one window on the syntax tree and on what the checker
// recorded per node: every read of a node's columns and of the checker's
// per-node tables goes through these accessors.
#pragma once
#include <cstdint>
#include <string>

#include "check/checked_program.h"
#include "lower/lowerer.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc::lo {

inline const CheckedProgram& ck(const Lowerer& L) { return *L.ck; }
inline const SyntaxTree& tree(const Lowerer& L) { return L.ck->tree(); }

// Node columns; the slots through the named views of syntax/views.h:
// lo::view<IfNode>(L, s).cond().
inline int64_t kind(const Lowerer& L, NodeId n) { return syn::kind(tree(L), n); }
template <template <class> class View>
View<const SyntaxTree> view(const Lowerer& L, NodeId n) {
  return View<const SyntaxTree>(tree(L), n);
}
inline int64_t file_of(const Lowerer& L, NodeId n) { return syn::file(tree(L), n); }
inline int64_t line_no(const Lowerer& L, NodeId n) { return syn::line(tree(L), n); }

// Node lists of the pool.
inline int64_t nlen(const Lowerer& L, ListId list) { return list.is_none() ? 0 : syn::nlen(tree(L), list); }
inline NodeId nat(const Lowerer& L, ListId list, int64_t i) { return NodeId(syn::nat(tree(L), list, i)); }
// The same for a pool list of names, of types, and of other words.
inline NameId name_at(const Lowerer& L, ListId list, int64_t i) { return NameId(syn::nat(tree(L), list, i)); }
inline TypeId type_at(const Lowerer& L, ListId list, int64_t i) { return TypeId(syn::nat(tree(L), list, i)); }
inline int64_t word_at(const Lowerer& L, ListId list, int64_t i) { return syn::nat(tree(L), list, i); }

// The text of a string literal of the tree.
inline const std::string& str_text(const Lowerer& L, int64_t s) {
  const std::string* p = syn::string_at(tree(L), s);
  if (p == nullptr) internal_failure("string literal " + std::to_string(s) + " outside the table");
  return *p;
}

// Names.
inline const std::string& name_text(const Lowerer& L, NameId id) { return L.ck->nm(id); }
// The field a field read (x.f) or a path's .f step names; inside a walk's
// body an x.[f] or .[f] use names the member of the copy being lowered.
inline NameId walked_name(const Lowerer& L, NodeId n, NameId written) {
  const auto it = L.walk_members.find(static_cast<int32_t>(n.raw()));
  return it == L.walk_members.end() ? written : NameId(it->second);
}
inline NameId field_name(const Lowerer& L, NodeId n) { return walked_name(L, n, view<FieldNode>(L, n).field()); }
inline NameId seg_field_name(const Lowerer& L, NodeId n) { return walked_name(L, n, view<SegField>(L, n).field()); }

// What checking and the verifier recorded per node (0 for a node made later).
// The type the checker gave an expression node.
inline TypeId expr_ty(Lowerer& L, NodeId n) { return TypeId(L.ck->expr_type(n)); }
// The declared type of a declaration node.
inline TypeId decl_ty(Lowerer& L, NodeId n) { return TypeId(L.ck->decl_type(n)); }
// The verifier's proof mark and non-negative mark (1: at every visit).
inline int64_t proof_mark(const Lowerer& L, NodeId n) { return L.ck->proven_mark(n); }
inline int64_t nonneg_mark(const Lowerer& L, NodeId n) { return L.ck->nonneg_mark(n); }
// The refinement type whose range the node's value is tested against, 0 none.
inline int64_t refine_check(const Lowerer& L, NodeId n) { return L.ck->refine_store(n); }
// The drops attached to a node: list id + 1 of the name ids of the locals
// that die there, newest first; 0 none.
inline int64_t drop_list(const Lowerer& L, NodeId n) { return L.ck->drops(n); }
// 1 when an identifier moves its local's value out.
inline int64_t move_out(const Lowerer& L, NodeId n) { return L.ck->move_marks(n) & 1; }
// The drop mark of an assignment to a local: 1 when the local holds an
// owned value that the assignment must drop first.
inline int64_t assign_drop(const Lowerer& L, NodeId n) { return L.ck->assign_marks(n) & 1; }
// The conversion recorded for a node: none, wrapped into an optional, or
// converted into an interface or union type.
inline Coercion coercion(const Lowerer& L, NodeId n) { return Coercion::from_word(L.ck->coerce(n)); }

}  // namespace kvc::lo
