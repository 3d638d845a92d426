// The checked program's record over the checker: each member hands lowering
// one table, answer or call of the checker.
#include "check/checked_program.h"

#include <algorithm>

#include "check/checker.h"
#include "check/specs/field_access.h"

namespace kvc {

namespace {

// A per-node column's row, 0 for a node made after the column was sized.
int64_t column_at(const Checker& ck, NodeCol c, NodeId n) {
  // The bound is tested because a read does not grow the column, while put_mark does. With 100
  // rows, a node at index 120 reads as 0 and the column stays at 100. A 0 therefore cannot tell an
  // unmarked node from one beyond the end, and callers must treat both alike.
  const ZeroedColumn& col = ck.node[c];
  const size_t i = syn::at(ck.ps.tree, n);
  return i < col.size() ? col[i] : 0;
}

}  // namespace

// Only addresses are kept, so the checker must outlive this object. tree_ and ps_ point into the
// same parser state, and members read the checker as it stands at the time of the call, not a
// snapshot taken here.
CheckedProgram::CheckedProgram(Checker& ck)
    : ck_(&ck), tree_(&ck.ps.tree), ps_(&ck.ps), diag_(&ck.diag), types_(&ck.types) {}

// The kvc:: prefix is needed here and in the forwarders below. Inside the class a plain nm finds
// the member first and hides the free function, so the call with the checker as its first argument
// would not compile. The same holds for each member that shares its name with a checker function.
const std::string& CheckedProgram::nm(NameId name) const { return kvc::nm(*ck_, name); }
std::string CheckedProgram::shown_name(NameId name) const { return kvc::shown_name(*ck_, name); }
int64_t CheckedProgram::sym(NameId name) const { return kvc::sym(*ck_, name); }
NodeId CheckedProgram::sym_decl(NameId name) const { return kvc::sym_decl(*ck_, name); }
NameId CheckedProgram::intern_name(const std::string& text) { return kvc::intern_name(*ck_, text); }

TypeId CheckedProgram::ty_of(NodeId type_node) { return kvc::ty_of(*ck_, type_node); }
TypeId CheckedProgram::resolve(TypeId t) { return kvc::resolve(*ck_, t); }
TypeId CheckedProgram::concrete(TypeId t) { return kvc::concrete(*ck_, t); }
int64_t CheckedProgram::failure_tid(TypeId t) { return kvc::failure_tid(*ck_, t); }

TypeId CheckedProgram::deref_all(TypeId t) const { return kvc::deref_all(*ck_, t); }
TypeId CheckedProgram::elem_of(TypeId t) const { return kvc::elem_of(*ck_, t); }
TypeId CheckedProgram::field_ty(TypeId t, int64_t i) const { return kvc::field_ty(*ck_, t, i); }
int64_t CheckedProgram::field_index(NodeId struct_decl, NameId field) const {
  return kvc::field_index(*ck_, struct_decl, field);
}
int64_t CheckedProgram::name_index(ListId names, NameId name) const { return kvc::name_index(*ck_, names, name); }
bool CheckedProgram::ty_same(TypeId x, TypeId y) const { return kvc::ty_same(*ck_, x, y); }
bool CheckedProgram::is_wide(TypeId t) const { return kvc::is_wide(*ck_, t); }
bool CheckedProgram::is_region_struct(TypeId t) const { return kvc::is_region_struct(*ck_, t); }
bool CheckedProgram::is_ref(TypeId t) const { return kvc::is_ref(*ck_, t); }
bool CheckedProgram::is_opt_ref(TypeId t) const { return kvc::is_opt_ref(*ck_, t); }
int64_t CheckedProgram::has_tparam(TypeId t) const { return kvc::has_tparam(*ck_, t); }
std::string CheckedProgram::type_name(TypeId t) const { return kvc::type_name(*ck_, t); }
int64_t CheckedProgram::failure_ty(NameId failure) const { return kvc::failure_ty(*ck_, failure).raw(); }
int64_t CheckedProgram::layout_of(NodeId struct_decl) const { return kvc::layout_of(*ck_, struct_decl); }
int64_t CheckedProgram::drop_method(NodeId struct_decl) const { return kvc::drop_method(*ck_, struct_decl); }
std::vector<int64_t> CheckedProgram::drop_methods_of(TypeId t) const { return kvc::drop_methods_of(*ck_, t); }

// This and the other table accessors return references to the checker's own vectors, without a
// copy. Code that holds an iterator or an element reference must not let the checker append to
// that table meanwhile, since growth can move the elements.
const std::vector<int64_t>& CheckedProgram::fns() const { return ck_->fns; }
const std::vector<int64_t>& CheckedProgram::globals() const { return ck_->globals; }
const std::vector<int64_t>& CheckedProgram::structs() const { return ck_->structs; }
const std::vector<NodeId>& CheckedProgram::local_type_nodes() const { return ck_->local_type_nodes; }
const std::vector<ParamBound>& CheckedProgram::param_bounds() const { return ck_->param_bounds; }
const std::vector<ResultBound>& CheckedProgram::result_bounds() const { return ck_->result_bounds; }
NodeId CheckedProgram::spec_chk(NodeId clause) const { return kvc::spec_chk(*ck_, clause); }
std::vector<int64_t> CheckedProgram::posts_of(NodeId fn) const { return kvc::posts_of(*ck_, fn); }
bool CheckedProgram::post_refined(NodeId clause) const { return kvc::post_refined(*ck_, clause); }
NameId CheckedProgram::spec_result() { return kvc::spec_result(*ck_); }
bool CheckedProgram::result_bound(TypeId type) const { return kvc::result_bound(*ck_, type); }
NodeId CheckedProgram::fn_variant(NodeId fn) const { return kvc::fn_variant(*ck_, fn); }
// Scans the rows in order and gives the ghost of the first one recorded for the clause. A clause
// without a row gives 0, so callers must test for 0 before using the number as a node.
int64_t CheckedProgram::spec_ghost(NodeId clause) const {
  for (const Checker::SpecRow& r : ck_->spec_rows)
    if (r.clause == clause) return r.ghost.raw();
  return 0;
}
const std::vector<SpecPin>& CheckedProgram::pins() const { return ck_->pins; }
const std::vector<JoinDrops>& CheckedProgram::join_drops() const { return ck_->join_drops; }
bool CheckedProgram::is_kpl_fn(NodeId decl) const { return kvc::is_kpl_fn(*ck_, decl); }
bool CheckedProgram::is_kpl_var(NameId name) const { return kvc::is_kpl_var(*ck_, name); }
bool CheckedProgram::is_task_fn(NodeId decl) const { return kvc::is_task_fn(*ck_, decl); }
std::string CheckedProgram::intrinsic_of(NodeId decl) const { return kvc::intrinsic_of(*ck_, decl); }
int64_t CheckedProgram::ord_arg(NodeId arg) const { return kvc::ord_arg(*ck_, arg); }
bool CheckedProgram::is_pop_call(NodeId call) const { return kvc::is_pop_call(*ck_, call); }
bool CheckedProgram::never_fn(NodeId fn) const { return kvc::never_fn(*ck_, fn); }
bool CheckedProgram::never_call(NodeId e) const { return kvc::never_call(*ck_, e); }
// refuse_call fills this list and keeps each call in it once. method_call does so when it gives up
// after a softened error, often before the rewrite, so a refused node can still have the form
// x.m(args). Lowering has to ask here before it treats the node as a plain call.
bool CheckedProgram::refused_call(NodeId call) const {
  return std::find(ck_->refused_calls.begin(), ck_->refused_calls.end(), call) != ck_->refused_calls.end();
}
// The table is indexed by the raw node id and may be shorter than the tree. With 50 entries,
// statement 60 gives 0, the same as a statement whose entry is 0.
int64_t CheckedProgram::soft_stmt_code(NodeId stmt) const {
  const size_t i = static_cast<size_t>(stmt.raw());
  // The sign test is what makes the cast above harmless: a negative id would turn into a huge
  // index, and id 0 is answered with 0 without reading the table.
  return stmt.raw() > 0 && i < ck_->soft_stmt_codes.size() ? ck_->soft_stmt_codes[i] : 0;
}
int64_t CheckedProgram::soft_top_code() const { return ck_->soft_top_code; }
int64_t CheckedProgram::soft_top_line() const { return ck_->soft_top_line; }
bool CheckedProgram::soft_falloff(NodeId fn) const { return has_id(ck_->soft_falloff_fns, fn); }
bool CheckedProgram::soft_unmatched(NodeId match) const { return has_id(ck_->soft_unmatched, match); }
bool CheckedProgram::owning_expr(NodeId e) const { return kvc::owning_expr(*ck_, e); }
int64_t CheckedProgram::default_is_zero(NodeId e) const { return kvc::default_is_zero(*ck_, e); }
bool CheckedProgram::nested_fns() const { return ck_->nested_fns; }
// Binary search relies on nested_sorted being in ascending order of raw id. An id appended out of
// order could be missed without any error, so whoever fills the list must sort it before this is
// asked.
bool CheckedProgram::is_nested_fn(NodeId decl) const {
  return std::binary_search(ck_->nested_sorted.begin(), ck_->nested_sorted.end(), decl.raw());
}
bool CheckedProgram::proofs_usable() const { return ck_->proofs_usable; }

bool CheckedProgram::is_agg(TypeId t) { return kvc::is_agg(*ck_, t); }
bool CheckedProgram::holds_drop(TypeId t) { return kvc::holds_drop(*ck_, t) != 0; }
int64_t CheckedProgram::await_mark(NodeId n) const { return column_at(*ck_, NC_AWAIT_MARKS, n); }
// Only the mark 1 means yes. An unmarked call, a call made after the column was sized and any
// other mark all answer false.
bool CheckedProgram::call_can_fail(NodeId call) const { return column_at(*ck_, NC_CALL_CAN_FAIL, call) == 1; }
int64_t CheckedProgram::blocking_mark(NodeId n) const { return column_at(*ck_, NC_CALL_MARKS, n); }
bool CheckedProgram::in_region_object(NodeId e) const { return kvc::in_region_object(*ck_, e); }
// The declaration is looked up first and its id asked for only when one was found. A name that
// declares no failure gives 0, so 0 must not be read as the id of a failure.
int64_t CheckedProgram::failure_id_of(NameId name) const {
  const DeclId d = kvc::failure_decl(*ck_, name);
  return d.raw() > 0 ? kvc::failure_id(*ck_, d) : 0;
}
// Compares with the body each closure was recorded under and nothing else, so it does not climb
// from a closure to bodies further out. It scans all closures of the program on each call.
bool CheckedProgram::holds_closure(NodeId decl) const {
  for (const Checker::ClosureEntry& c : ck_->cls)
    if (c.outer_body == decl.raw()) return true;
  return false;
}
int64_t CheckedProgram::closure_count() const { return static_cast<int64_t>(ck_->cls.size()); }
// The id is used as an index without a check, so it must lie from 0 to closure_count() - 1;
// ClosureId::none() must be ruled out first. The row is a copy and stays usable when the closure
// table grows, but its lists are ids that still need the tree to be read.
CheckedProgram::ClosureRow CheckedProgram::closure_row(ClosureId c) const {
  const Checker::ClosureEntry& t = ck_->cls[static_cast<size_t>(c.raw())];
  ClosureRow r;
  r.decl = NodeId{t.fn_node};
  r.outer = NodeId{t.outer_body};
  // The checker keeps this flag and leaves as numbers, and only 1 counts as set. call_mode is
  // handed on as its number in lent, since it is not reduced to yes or no.
  r.is_expr = t.is_expr == 1;
  r.captures = ListId{t.capture_names};
  r.capture_types = ListId{t.capture_types};
  r.capture_copies = ListId{t.capture_by_copy};
  r.capture_uses = ListId{t.capture_uses};
  r.escapes = t.leaves == 1;
  r.lent = t.call_mode;
  return r;
}
ClosureId CheckedProgram::closure_of(NodeId decl) const { return ClosureId(cl_index(*ck_, decl)); }
// Keyed by the call node. The test is on the pointer and not on the number it points to, because
// closure 0 is a valid index: an entry holding 0 must come back as closure 0, not as none.
ClosureId CheckedProgram::closure_call_at(NodeId call) const {
  const int32_t* k = ck_->nested_calls.find(call.raw());
  return k ? ClosureId(*k) : ClosureId::none();
}
// The counterpart of closure_call_at for a closure used as a value: the key is the identifier
// node, looked up in a separate map. A node found in one map need not be in the other.
ClosureId CheckedProgram::closure_value_at(NodeId ident) const {
  const int32_t* k = ck_->value_uses.find(ident.raw());
  return k ? ClosureId(*k) : ClosureId::none();
}
bool CheckedProgram::closure_shares(NodeId decl) const {
  const int64_t d = decl.raw();
  // Node 0 is turned away before the search, so a missing declaration cannot match an entry of 0
  // in the list.
  return d != 0 && std::find(ck_->shared_decls.begin(), ck_->shared_decls.end(), NodeId(d)) != ck_->shared_decls.end();
}
bool CheckedProgram::marked_inline(NodeId decl) const {
  for (int64_t f : ck_->ps.inline_fns)
    if (f == decl.raw()) return true;
  return false;
}
int64_t CheckedProgram::addr_atomic_nv(std::string_view op) { return kvc::addr_atomic_nv(op); }

TypeId CheckedProgram::expr_type(NodeId n) const { return TypeId(kvc::expr_type(*ck_, n)); }
TypeId CheckedProgram::decl_type(NodeId n) const { return TypeId(kvc::decl_type(*ck_, n)); }
// The number is the one put_mark leaves: 0 when no visit was recorded, 1 when the recorded visits
// all succeeded, 2 once one failed. A caller must compare with 1; testing for nonzero would take a
// failed proof for a good one. nonneg_mark follows the same rule.
int64_t CheckedProgram::proven_mark(NodeId n) const { return column_at(*ck_, NC_PROVEN, n); }
int64_t CheckedProgram::nonneg_mark(NodeId n) const { return column_at(*ck_, NC_NONNEG, n); }
// From here to fn_marks the column's number is passed on undecoded. Its meaning belongs to the
// code that writes the column, so a change of a mark's values there must be followed by the
// readers of these members.
int64_t CheckedProgram::refine_store(NodeId n) const { return column_at(*ck_, NC_REFINE_STORE, n); }
int64_t CheckedProgram::drops(NodeId n) const { return column_at(*ck_, NC_DROPS, n); }
int64_t CheckedProgram::move_marks(NodeId n) const { return column_at(*ck_, NC_MOVE_MARKS, n); }
int64_t CheckedProgram::assign_marks(NodeId n) const { return column_at(*ck_, NC_ASSIGN_MARKS, n); }
int64_t CheckedProgram::coerce(NodeId n) const { return column_at(*ck_, NC_COERCE, n); }
int64_t CheckedProgram::clone_mark(NodeId n) const { return column_at(*ck_, NC_CLONE, n); }
int64_t CheckedProgram::decl_moves(NodeId n) const { return column_at(*ck_, NC_DECL_MOVES, n); }
int64_t CheckedProgram::marks_a(NodeId n) const { return column_at(*ck_, NC_MARKS_A, n); }
int64_t CheckedProgram::fn_marks(NodeId n) const { return column_at(*ck_, NC_FN_MARKS, n); }

TypeId CheckedProgram::fn_param_ty(TypeId fn_type, int64_t i) const { return kvc::fn_pty(*ck_, fn_type, i); }
// A function type can fail when its list of failures has at least one entry, so an empty list
// answers false.
bool CheckedProgram::fn_type_fails(TypeId fn_type) const {
  return syn::count_of(ck_->ps.tree, kvc::fn_fails_of(*ck_, fn_type)) != 0;
}
bool CheckedProgram::fn_type_async(TypeId fn_type) const { return kvc::fn_is_async(*ck_, fn_type); }
// The column holds the raw id of a type list, not the types themselves. A call without a recorded
// list gives the id 0.
TypeListId CheckedProgram::call_targs(NodeId call) const { return TypeListId(column_at(*ck_, NC_CALL_TARGS, call)); }
const std::vector<Conformance>& CheckedProgram::conformances() const { return ck_->conformances; }
int64_t CheckedProgram::conform_tag(NodeId struct_decl, NodeId iface_decl) const {
  return kvc::conform_tag(*ck_, struct_decl, iface_decl);
}
int64_t CheckedProgram::method_of(NameId struct_name, NameId method) const {
  return kvc::method_of(*ck_, struct_name, method);
}
// iface_methods and iface_method_names run in parallel: entry i of one belongs to entry i of the
// other, and method_call relies on the same pairing. Code that adds to one must add to the other.
// A declaration that is no interface method gives none.
NameId CheckedProgram::iface_method_name(NodeId decl) const {
  const ParserState& ps = ck_->ps;
  for (size_t i = 0; i < ps.iface_methods.size(); i++)
    if (ps.iface_methods[i] == decl.raw()) return NameId(ps.iface_method_names[i]);
  return NameId::none();
}
// Writes the pair into the checker itself, so it stays in force for later work on that checker
// until the next call. The earlier pair is overwritten and not saved. Both halves are set
// together, because parameters of one declaration with arguments of another would not match.
void CheckedProgram::set_subst(ListId params, TypeListId args) {
  ck_->subst_params = params.raw();
  ck_->subst_args = args;
}
// Takes its parameters and arguments from the caller, so a term can be substituted without first
// replacing the pair that set_subst stored.
Term CheckedProgram::subst_term(Term term, ListId params, TypeListId args) const {
  return kvc::subst_term(*ck_, term, params, args);
}
ListId CheckedProgram::new_node_list(const std::vector<int64_t>& items) { return kvc::node_list(*ck_, items); }
TypeListId CheckedProgram::new_type_list(const std::vector<int64_t>& items) { return tl_new(ck_->types, items); }
const std::vector<WalkUse>& CheckedProgram::walk_uses() const { return ck_->fo_uses; }

bool CheckedProgram::match_owns(NodeId m) const { return column_at(*ck_, NC_MATCH_MARKS, m) == 1; }
bool CheckedProgram::iflet_by_ref(NodeId s) const { return column_at(*ck_, NC_IFLET_MARK, s) == 1; }
NodeId CheckedProgram::variant_struct(NodeId en, int64_t i) const {
  return kvc::variant_struct(*ck_, en, i);
}

TypeId CheckedProgram::variant_ty(TypeId union_t, NodeId st) { return kvc::variant_ty(*ck_, union_t, st); }
TypeId CheckedProgram::ref_type(TypeId t) { return types_add(ck_->types, G_TK_REF, t.raw(), -1); }

TypeId CheckedProgram::array_type(TypeId elem) { return types_add(ck_->types, G_TK_ARRAY, elem.raw(), 0); }
TypeId CheckedProgram::instance_type(DeclId struct_decl, int64_t term) {
  const TypeId t = types_add(ck_->types, G_TK_STRUCT, struct_decl.raw(), 0);
  // types_add takes no term, so the term is written afterwards into the row of the type it
  // returned. The term column must already reach that row, since the index is not checked.
  ck_->types.term[static_cast<size_t>(t.raw())] = term;
  return t;
}
int64_t CheckedProgram::esz(TypeId t) { return kvc::esz(*ck_, t); }
namespace {
// Fits a byte count into int64_t without losing the fact that it is too large. The comparison
// comes before the cast, so a count beyond int64_t is not cut down to a small number. A count
// equal to the limit passes unchanged; one byte more and a thousand times more both become the
// limit plus 1.
int64_t stored(ByteCount b) { return b > G_TYPE_BYTES_MAX ? G_TYPE_BYTES_MAX + 1 : static_cast<int64_t>(b); }
}  // namespace
int64_t CheckedProgram::prim_bytes(TypeId t) { return kvc::prim_bytes(*ck_, t); }
// A result above G_TYPE_BYTES_MAX is a sign that the type is too large, not its size. Callers must
// test for it before they add to it, multiply it or reserve memory by it.
int64_t CheckedProgram::lay_size(TypeId t) { return stored(kvc::lay_size(*ck_, t)); }
int64_t CheckedProgram::lay_align(TypeId t) { return kvc::lay_align(*ck_, t); }
int64_t CheckedProgram::struct_align(TypeId s) { return kvc::struct_align(*ck_, s); }
// Offsets are capped too, so two different fields beyond the limit can report the same offset.
// Offsets are distinct places only while they are within the limit.
int64_t CheckedProgram::field_off(TypeId s, int64_t i) { return stored(kvc::field_off(*ck_, s, i)); }
int64_t CheckedProgram::struct_bytes(TypeId s) { return stored(kvc::struct_bytes(*ck_, s)); }
int64_t CheckedProgram::elem_size(TypeId t) { return stored(kvc::elem_size(*ck_, t)); }
// Returned as a ByteCount and not capped, unlike the sizes above. A caller that stores it in an
// int64_t has to compare it with the limit itself.
ByteCount CheckedProgram::array_bytes(TypeId t) { return kvc::array_bytes(*ck_, t); }
bool CheckedProgram::droppable(TypeId t) { return kvc::droppable(*ck_, t); }
bool CheckedProgram::is_tuple(NodeId st) const { return kvc::is_tuple(*ck_, st); }
TypeId CheckedProgram::view_array(TypeId e) { return kvc::view_array(*ck_, e); }
int64_t CheckedProgram::export_kind(TypeId type, int64_t result) { return kvc::export_kind(*ck_, type, result); }
const std::vector<EnumVariant>& CheckedProgram::variants() const { return ck_->variants; }

namespace {

// The 0/1/2 rule of the verifier's marks: a failed visit leaves 2 for good.
void put_mark(Checker& ck, NodeCol c, NodeId n, bool ok) {
  ZeroedColumn& col = ck.node[c];
  const size_t i = syn::at(ck.ps.tree, n);
  // The verifier can mark a node made after the column was sized, so the column grows just far
  // enough: index 120 in a column of 100 rows makes it 121. Without this the mark would be written
  // past the end.
  if (i >= col.size()) col.resize(i + 1);
  // A node can be visited more than once, for instance in different contexts, and one failure must
  // outweigh the successes. Visits ok, ok leave 1; ok, failed, ok give 1, 2, 2, because success
  // only replaces a 0. The order of the visits therefore does not change the final mark.
  if (!ok)
    col[i] = 2;
  else if (col.get(i) == 0)
    col[i] = 1;
}

}  // namespace

// Writes the column that CheckedProgram::proven_mark reads. Both reach the same checker's columns,
// so a mark is visible to lowering as soon as it is made, provided the two objects were built over
// one checker.
void CheckFindings::mark_proven(NodeId n, bool ok) { put_mark(*ck_, NC_PROVEN, n, ok); }
void CheckFindings::mark_nonneg(NodeId n, bool ok) { put_mark(*ck_, NC_NONNEG, n, ok); }

// Both types are resolved first, since the tests look at the kind of the type itself. The test on
// the two kinds comes before the one on the full types, which runs only for pairs of kinds that
// can narrow.
bool CheckedProgram::cast_narrows(TypeId f, TypeId t) const {
  const TypeId rf = kvc::resolve(*ck_, f), rt = kvc::resolve(*ck_, t);
  return narrowing(tk(ck_->types, rf), tk(ck_->types, rt)) && narrows(*ck_, rf, rt);
}
int64_t CheckedProgram::val_lo(TypeId t) const { return kvc::val_lo(*ck_, t); }
int64_t CheckedProgram::val_hi(TypeId t) const { return kvc::val_hi(*ck_, t); }
int64_t CheckedProgram::enum_variants(TypeId t) const { return enum_count(*ck_, kvc::resolve(*ck_, t)); }
const std::vector<int64_t>& CheckedProgram::failing_blocks() const { return ck_->failing_blocks; }
// Gives the drops of the first row recorded for the block, or 0 when the block has none.
int64_t CheckedProgram::block_fail_drops(NodeId block) const {
  for (const Checker::BlockFailDrops& b : ck_->block_fail_drops)
    if (b.block == block) return b.drops;
  return 0;
}
const std::vector<int64_t>& CheckedProgram::direct_spawns() const { return ck_->direct_spawns; }
const std::vector<int64_t>& CheckedProgram::unchecked_spawns() const { return ck_->unchecked_spawns; }
const std::vector<SpawnCaptures>& CheckedProgram::spawn_captures() const { return ck_->spawn_captures; }
TypeId CheckedProgram::tasks_type() { return types_add(ck_->types, G_TK_TASKS, 0, 0); }

void CheckFindings::err(NodeId node, const std::string& code, const std::string& message) {
  kvc::err(*ck_, node, code, message);
}

// For a method receiver, method_call records the mode as 1 for a mut self method plus 2 when the
// Shared has a lock. A mut self method on a locked Shared gives 1 + 2 = 3, a reading method on one
// without a lock gives 0. Since 0 is a real mode, an argument that was not recorded gives -1.
int64_t CheckedProgram::sh_arg_mode(NodeId arg) const {
  for (const Checker::SharedArg& a : ck_->sh_args)
    if (a.node == arg) return a.mode;
  return -1;
}

std::string CheckedProgram::sealed_bad(TypeId t) { return kvc::sealed_bad(*ck_, t, ""); }

// The result is a position, meant to be passed to sh_ref_shared and sh_ref_mode. Those read
// sh_arg_refs, so the two tables must stay parallel: entry i of each describes the same reference.
int64_t CheckedProgram::sh_ref_at(NodeId ref) const {
  for (size_t i = 0; i < ck_->sh_refs.size(); i++)
    if (ck_->sh_refs[i] == ref) return static_cast<int64_t>(i);
  return -1;
}

NodeId CheckedProgram::sh_ref_shared(int64_t pos) const {
  // The position is not checked. A -1 from sh_ref_at would become a huge index here and in
  // sh_ref_mode, so callers must rule it out first.
  return ck_->sh_arg_refs[static_cast<size_t>(pos)].ident;
}
int64_t CheckedProgram::sh_ref_mode(int64_t pos) const { return ck_->sh_arg_refs[static_cast<size_t>(pos)].code; }
NodeId CheckedProgram::written_cell(NodeId call) const { return NodeId(ck_->written_cells.get(call.raw())); }
bool CheckedProgram::unlocked_shared_write(NodeId n) const {
  return ck_->unlocked_shared_writes.get(n.raw()) != 0;
}

const std::vector<LockUse>& CheckedProgram::lock_uses() const { return ck_->lock_uses; }
const std::vector<LockWait>& CheckedProgram::lock_waits() const { return ck_->lock_waits; }

// ---- what the verifier asks of calls ----------------------------------------------------------

bool CheckedProgram::called_unseen(NodeId fn) const {
  // True for a function used as a value, a method of an impl block or a method that implements a
  // drop: the verifier cannot count on seeing all of their calls. An impl method counts even when
  // method_call has turned its calls into plain ones. The raw id is needed beside fn because
  // impl_methods stores plain numbers.
  const int64_t f = fn.raw();
  const std::vector<DeclId>& values = ck_->fn_values_all;
  return std::find(values.begin(), values.end(), fn) != values.end() || syn::contains(ck_->ps.impl_methods, f) ||
         std::any_of(ck_->drop_impls.begin(), ck_->drop_impls.end(),
                     [&](const Checker::DropImpl& d) { return d.method == fn; });
}


// Components are indexed by the function's raw node id. An id outside the table gives 0, and so
// does every id while the table is empty; has_components tells whether there is a table at all.
int64_t CheckedProgram::component_of(NodeId fn) const {
  const int64_t f = fn.raw();
  if (f < 0 || f >= static_cast<int64_t>(ck_->components.size())) return 0;
  return ck_->components[static_cast<size_t>(f)];
}

bool CheckedProgram::has_components() const { return !ck_->components.empty(); }

std::vector<int64_t> CheckedProgram::call_components() const { return kvc::call_components(*ck_); }

// ---- field invariants ------------------------------------------------------------------------

const InvariantTable& CheckedProgram::invariants() const { return ck_->invs; }
const WindowTable& CheckedProgram::windows() const { return ck_->wins; }
int64_t CheckedProgram::inv_default(NodeId s, NameId field, int64_t path) {
  return kvc::inv_default(*ck_, s, field, path);
}
void CheckedProgram::fw_kids(NodeId node, std::vector<int64_t>& out) const {
  kvc::fw_kids(*ck_, node, out);
}

// Only builds the text; reporting it is left to the caller. The type's name goes in parentheses
// into the middle of the sentence, so it should be passed as the user writes it, without quotes or
// brackets of its own.
std::string drop_copy_message(const std::string& type) {
  return "this generic code copies a value (std::copy) of a type that implements Drop here (" + type +
         "): its drop would run twice. A generic function or container that copies its values cannot hold one: "
         "hold a Shared(...) of it, or an index";
}

}  // namespace kvc
