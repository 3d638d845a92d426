// The instantiator: the substitution lowering has in force, and the calls
// through which it asks the checked program for new types, lists and names.
#include "instantiate/instantiator.h"

#include "check/checked_program.h"

namespace kvc {

// The pair is kept twice: here for term(), params() and args(), and in the checked program for the
// calls below that pass no substitution. Both must change together, or term() and concrete() would
// answer under different arguments. A bind replaces the pair and keeps no stack, so code that
// binds for a nested instance has to save the old pair and bind it again.
void Instantiator::bind(ListId params, TypeListId args) {
  params_ = params;
  args_ = args;
  cp_->set_subst(params, args);
}

Term Instantiator::term(Term term) const { return cp_->subst_term(term, params_, args_); }

// No arguments are passed along: the answer depends on the last bind, so bind before asking. As
// with every forward here, cp_ must be set, which the default constructor does not do.
TypeId Instantiator::concrete(TypeId t) { return cp_->concrete(t); }
int64_t Instantiator::failure_tid(TypeId t) { return cp_->failure_tid(t); }
TypeId Instantiator::ref_type(TypeId t) { return cp_->ref_type(t); }
TypeId Instantiator::tasks_type() { return cp_->tasks_type(); }
TypeId Instantiator::variant_ty(TypeId union_t, NodeId st) { return cp_->variant_ty(union_t, st); }
TypeId Instantiator::array_type(TypeId elem) { return cp_->array_type(elem); }
TypeId Instantiator::instance_type(DeclId struct_decl, int64_t term) { return cp_->instance_type(struct_decl, term); }
TypeId Instantiator::view_array(TypeId e) { return cp_->view_array(e); }

TypeId Instantiator::ty_of(NodeId type_node) { return cp_->ty_of(type_node); }
TypeId Instantiator::resolve(TypeId t) { return cp_->resolve(t); }
bool Instantiator::is_agg(TypeId t) { return cp_->is_agg(t); }
bool Instantiator::holds_drop(TypeId t) { return cp_->holds_drop(t); }
int64_t Instantiator::esz(TypeId t) { return cp_->esz(t); }
int64_t Instantiator::prim_bytes(TypeId t) { return cp_->prim_bytes(t); }
int64_t Instantiator::lay_size(TypeId t) { return cp_->lay_size(t); }
int64_t Instantiator::lay_align(TypeId t) { return cp_->lay_align(t); }
int64_t Instantiator::struct_align(TypeId s) { return cp_->struct_align(s); }
int64_t Instantiator::field_off(TypeId s, int64_t i) { return cp_->field_off(s, i); }
int64_t Instantiator::struct_bytes(TypeId s) { return cp_->struct_bytes(s); }
int64_t Instantiator::elem_size(TypeId t) { return cp_->elem_size(t); }
ByteCount Instantiator::array_bytes(TypeId t) { return cp_->array_bytes(t); }
bool Instantiator::droppable(TypeId t) { return cp_->droppable(t); }
std::string Instantiator::sealed_bad(TypeId t) { return cp_->sealed_bad(t); }
int64_t Instantiator::export_kind(TypeId type, int64_t result) { return cp_->export_kind(type, result); }
int64_t Instantiator::inv_default(NodeId struct_decl, NameId field, int64_t path) {
  return cp_->inv_default(struct_decl, field, path);
}

// Both list makers take plain words, so the compiler cannot tell node ids from type ids in items;
// only the result type shows which pool the list went to.
ListId Instantiator::node_list(const std::vector<int64_t>& items) { return cp_->new_node_list(items); }
TypeListId Instantiator::type_list(const std::vector<int64_t>& items) { return cp_->new_type_list(items); }
NameId Instantiator::name(const std::string& text) { return cp_->intern_name(text); }
NameId Instantiator::spec_result() { return cp_->spec_result(); }

}  // namespace kvc
