// What lowering makes new while it lowers: the substitution in force (the
// generic parameters of the instance or walk being lowered and the types or
// terms bound to them), the concrete types made under it, and the new
// lists, types and names that instances, routines and bindings need.
// Lowering asks this record, never the checked program, for anything new;
// the checked program's questions see the substitution bound here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/ids.h"

namespace kvc {

class CheckedProgram;

class Instantiator {
 public:
  Instantiator() = default;
  explicit Instantiator(CheckedProgram& cp) : cp_(&cp) {}

  // ---- the substitution in force: a tree list of the generic parameters
  // and a type list of what is bound to them (none and 0 when none is)
  ListId params() const { return params_; }
  int64_t args() const { return args_; }
  void bind(ListId params, int64_t args);
  void unbind() { bind(ListId::none(), 0); }
  // A term with each reference to one of the parameters in force replaced
  // by the argument at its position.
  int64_t term(int64_t term) const;

  // ---- types made under the substitution
  TypeId concrete(TypeId t);                 // the type with the arguments put in
  int64_t failure_tid(TypeId t);             // a failure type's tag, a new one for a new instance
  TypeId ref_type(TypeId t);                 // a new reference type to t
  TypeId tasks_type();                       // a new type of a task block's value
  TypeId variant_ty(TypeId union_t, NodeId st);  // a payload's type in a union type

  // ---- new entries of the tree's list pool, the type-list pool and the names
  ListId node_list(const std::vector<int64_t>& items);
  int64_t type_list(const std::vector<int64_t>& items);
  NameId name(const std::string& text);  // the name id of a text, interned when new

 private:
  CheckedProgram* cp_ = nullptr;
  ListId params_;
  int64_t args_ = 0;
};

}  // namespace kvc
