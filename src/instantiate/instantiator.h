// What lowering makes new while it lowers: the substitution in force (the
// generic parameters of the instance or walk being lowered and the types or
// terms bound to them), the concrete types made under it, and the new
// lists, types and names that instances, routines and bindings need.
// Lowering and emission hold the checked program read-only and ask this
// record for anything new, and for the answers about types that may
// resolve a type on the way (which extends the type table); the checked
// program's questions see the substitution bound here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "check/decls/types.h"
#include "support/ids.h"

namespace kvc {

class CheckedProgram;

class Instantiator {
 public:
  Instantiator() = default;
  explicit Instantiator(CheckedProgram& cp) : cp_(&cp) {}

  // ---- the substitution in force: a tree list of the generic parameters
  // and a type list of what is bound to them (both none when none is),
  // which args() hands out as its word
  ListId params() const { return params_; }
  int64_t args() const { return args_.raw(); }
  void bind(ListId params, TypeListId args);
  void unbind() { bind(ListId::none(), TypeListId::none()); }
  // A term with each reference to one of the parameters in force replaced
  // by the argument at its position.
  Term term(Term term) const;

  // ---- types made under the substitution
  TypeId concrete(TypeId t);                 // the type with the arguments put in
  int64_t failure_tid(TypeId t);             // a failure type's tag, a new one for a new instance
  TypeId ref_type(TypeId t);                 // a new reference type to t
  TypeId tasks_type();                       // a new type of a task block's value
  TypeId variant_ty(TypeId union_t, NodeId st);  // a payload's type in a union type
  TypeId array_type(TypeId elem);                // a new array type of elem
  TypeId instance_type(DeclId struct_decl, int64_t term);  // a new struct type with its term
  TypeId view_array(TypeId e);                   // the array type a view of e reads

  // ---- answers about types that may resolve one on the way
  TypeId ty_of(NodeId type_node);  // the type a type-syntax node denotes
  TypeId resolve(TypeId t);        // a NAMED entry resolved to the type it stands for
  bool is_agg(TypeId t);           // an aggregate: array, struct, interface, ...
  bool holds_drop(TypeId t);       // holds a value whose type implements Drop
  int64_t esz(TypeId t);           // the element size of a value of type t
  // The layout's byte sizes (CheckedProgram has what each says).
  int64_t prim_bytes(TypeId t);
  int64_t lay_size(TypeId t);
  int64_t lay_align(TypeId t);
  int64_t struct_align(TypeId s);
  int64_t field_off(TypeId s, int64_t i);
  int64_t struct_bytes(TypeId s);
  int64_t elem_size(TypeId t);
  ByteCount array_bytes(TypeId t);
  bool droppable(TypeId t);        // a value of the type needs a drop
  std::string sealed_bad(TypeId t);  // why a Sealed value cannot hold the type (empty: it can)
  int64_t export_kind(TypeId type, int64_t result);  // how an exported function passes the type
  // A field's default value (path 0) or length (path 1), G_INV_UNKNOWN
  // when it cannot be told.
  int64_t inv_default(NodeId struct_decl, NameId field, int64_t path);

  // ---- new entries of the tree's list pool, the type-list pool and the names
  ListId node_list(const std::vector<int64_t>& items);
  TypeListId type_list(const std::vector<int64_t>& items);
  NameId name(const std::string& text);  // the name id of a text, interned when new
  NameId spec_result();                  // the hidden name of the value being returned

 private:
  CheckedProgram* cp_ = nullptr;
  ListId params_;
  TypeListId args_;
};

}  // namespace kvc
