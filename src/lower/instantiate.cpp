// The instantiator: the substitution lowering has in force, and the calls
// through which it asks the checked program for new types, lists and names.
#include "lower/instantiate.h"

#include "check/checked_program.h"

namespace kvc {

void Instantiator::bind(ListId params, int64_t args) {
  params_ = params;
  args_ = args;
  cp_->set_subst(params, args);
}

int64_t Instantiator::term(int64_t term) const { return cp_->subst_term(term, params_, args_); }

TypeId Instantiator::concrete(TypeId t) { return cp_->concrete(t); }
int64_t Instantiator::failure_tid(TypeId t) { return cp_->failure_tid(t); }
TypeId Instantiator::ref_type(TypeId t) { return cp_->ref_type(t); }
TypeId Instantiator::tasks_type() { return cp_->tasks_type(); }
TypeId Instantiator::variant_ty(TypeId union_t, NodeId st) { return cp_->variant_ty(union_t, st); }

ListId Instantiator::node_list(const std::vector<int64_t>& items) { return cp_->new_node_list(items); }
int64_t Instantiator::type_list(const std::vector<int64_t>& items) { return cp_->new_type_list(items); }
NameId Instantiator::name(const std::string& text) { return cp_->intern_name(text); }

}  // namespace kvc
