// The checked program as the later phases read it: a narrow record over
// the checker once checking is done. It hands out the syntax tree, the
// type table, the names, the declaration lists and the checker's per-node
// results read-only, and offers the few calls that ask the checker for
// something new: a resolved or written type, an interned name.
//
// Questions are const members. The non-const ones may resolve a type on
// the way, which extends the type table but changes no answer; lowering
// holds the program const and reaches them, and the calls that make a
// generic instance's types and lists, through its instantiator alone. What
// the verifier and the #noalloc proof record goes through CheckFindings.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/decls/types.h"
#include "check/specs/field_inv.h"
#include "syntax/ast.h"
#include "syntax/diag.h"
#include "syntax/parser.h"
#include "syntax/views.h"

namespace kvc {

struct Checker;

// Helpers of the checker that need no checked program: the label text of
// a name in the emitted program (each "::" becomes ".."; see lab), and whether an
// optional of a value of the type kind holds it in a box, or is the
// payload's own word with 0 for none.
std::string lab(const std::string& text);
bool boxed_kind(int64_t k);
bool opt_in_word(int64_t k);
// The message of E0406 for generic code that copies (std::copy) a value of
// a type whose drop would run twice, naming the type: the checker reports
// it at the copy, and lowering keeps the same refusal for an instance.
std::string drop_copy_message(const std::string& type);

// A parameter's bound: the function, the parameter, the condition and its
// check form (none: the condition is its own check).
struct ParamBound {
  DeclId fn;
  NodeId param, cond, check;
};
// A result's bound: the function and the #ensures clause made from it.
struct ResultBound {
  DeclId fn;
  NodeId clause;
};

// A pin: a value a function's postcondition reads as it was at the
// function's entry, kept in a hidden local (its name) from the form.
struct SpecPin {
  DeclId fn;
  NameId name;
  NodeId form;
};

// An enum variant: the enum's declaration, the variant's payload struct
// and its tag (1 + its position among the enum's variants).
struct EnumVariant {
  DeclId en, st;
  int64_t tag = 0;
};

// A conformance: a struct's declaration, the interface's declaration and
// the tag the struct's values carry in a value of the interface.
struct Conformance {
  DeclId st, iface;
  int64_t tag = 0;
};

// A lock use: the statement or condition that locks, the place naming
// the Shared cell, and 1 when it locks exclusively (0 for reading).
struct LockUse {
  NodeId stmt, place;
  int64_t excl = 0;
};
// The wait of an async statement for its first lock: the statement and
// the await node made at it (its drops).
struct LockWait {
  NodeId stmt, await;
};
// A general spawn's captures: the spawn, the captured names and their
// modes (1 by reference), as tree lists.
struct SpawnCaptures {
  NodeId spawn;
  ListId names, modes;
};
// The task handles still unjoined at a failure exit, task join or wait:
// the node and the names' list.
struct JoinDrops {
  NodeId node;
  ListId names;
};

// A member use inside a for-of walk: the using node and the walk (or
// struct construction) it belongs to.
struct WalkUse {
  NodeId node, walk;
};

class CheckedProgram {
 public:
  explicit CheckedProgram(Checker& ck);

  // ---- the syntax tree, the parser's lists and the compilation's settings
  const SyntaxTree& tree() const { return *tree_; }
  const ParserState& parser() const { return *ps_; }
  const DiagState& diag() const { return *diag_; }

  // ---- names and the top-level symbols they name
  const std::string& nm(NameId name) const;
  std::string shown_name(NameId name) const;
  int64_t sym(NameId name) const;         // the symbol kind (G_SY_), 0 none
  NodeId sym_decl(NameId name) const;     // its declaration node
  NameId intern_name(const std::string& text);  // the name id of a text, interned when new

  // ---- the type table, and types written, resolved or made concrete
  const TypeTable& types() const { return *types_; }
  TypeId ty_of(NodeId type_node);  // the type a type-syntax node denotes
  TypeId resolve(TypeId t);       // a NAMED entry resolved to the type it stands for

  // ---- questions about types
  TypeId deref_all(TypeId t) const;
  TypeId elem_of(TypeId t) const;
  TypeId field_ty(TypeId t, int64_t i) const;
  int64_t field_index(NodeId struct_decl, NameId field) const;  // -1 none
  int64_t name_index(ListId names, NameId name) const;          // -1 none
  bool ty_same(TypeId x, TypeId y) const;
  bool is_wide(TypeId t) const;
  bool is_region_struct(TypeId t) const;
  bool is_ref(TypeId t) const;
  bool is_opt_ref(TypeId t) const;
  int64_t has_tparam(TypeId t) const;
  std::string type_name(TypeId t) const;
  int64_t failure_ty(NameId failure) const;  // a failure item: its name
  int64_t layout_of(NodeId struct_decl) const;
  int64_t drop_method(NodeId struct_decl) const;  // its drop method's declaration, -1 none
  std::vector<int64_t> drop_methods_of(TypeId t) const;

  // ---- declarations: the program's lists and what each declaration is
  const std::vector<int64_t>& fns() const;               // functions with a body
  const std::vector<int64_t>& globals() const;           // top-level variables
  const std::vector<int64_t>& structs() const;           // structs and payload structs
  const std::vector<NodeId>& local_type_nodes() const;  // the type nodes of Local(T)
  // The bounds of parameters and of results.
  const std::vector<ParamBound>& param_bounds() const;
  const std::vector<ResultBound>& result_bounds() const;
  // Specifications: a clause's runtime-check form (0 none), a function's
  // postconditions (its #ensures, then those made from its result's
  // bound), whether a clause was made from a bound, the hidden name of the
  // value being returned, whether a result type can be read by a check,
  // a function's first #variant (0 none), a #let clause's hidden name, and
  // the pins: function, hidden name, form.
  NodeId spec_chk(NodeId clause) const;
  std::vector<int64_t> posts_of(NodeId fn) const;
  bool post_refined(NodeId clause) const;
  NameId spec_result();
  bool result_bound(TypeId type) const;
  NodeId fn_variant(NodeId fn) const;
  int64_t spec_ghost(NodeId clause) const;
  const std::vector<SpecPin>& pins() const;
  // The drops at task joins, row by row.
  const std::vector<JoinDrops>& join_drops() const;
  bool is_kpl_fn(NodeId decl) const;
  bool is_kpl_var(NameId name) const;
  bool is_task_fn(NodeId decl) const;
  std::string intrinsic_of(NodeId decl) const;
  int64_t ord_arg(NodeId arg) const;  // an Ordering's position (0 relaxed .. 4 seq-cst), -1 none
  bool is_pop_call(NodeId call) const;
  bool never_fn(NodeId fn) const;   // declared without ->: never returns
  bool never_call(NodeId e) const;  // a call of exit, trap, abort or of such a function
  bool refused_call(NodeId call) const;  // a call a softened error left without a meaning
  // The number of the code of the softened error that left the statement
  // without a meaning (it traps instead), 0 when none did.
  int64_t soft_stmt_code(NodeId stmt) const;
  // The code and line of a softened error outside every statement that
  // leaves the program without a meaning (it traps at its start); 0, 0.
  int64_t soft_top_code() const;
  int64_t soft_top_line() const;
  // A function whose end a path reaches past a softened E0399.
  bool soft_falloff(NodeId fn) const;
  // A match over values that a softened E0329 left without an arm for some.
  bool soft_unmatched(NodeId match) const;
  bool owning_expr(NodeId e) const;
  int64_t default_is_zero(NodeId e) const;
  bool nested_fns() const;     // the program has nested functions
  bool is_nested_fn(NodeId decl) const;  // a function declared inside another
  bool proofs_usable() const;  // lowering may drop checks the verifier proved

  // ---- what checking and the verifier recorded per node (0 for a node made later)
  TypeId expr_type(NodeId n) const;     // the type checking gave an expression
  TypeId decl_type(NodeId n) const;     // the declared type of a declaration
  int64_t proven_mark(NodeId n) const;   // NC_PROVEN: 1 proved at every visit
  int64_t nonneg_mark(NodeId n) const;   // NC_NONNEG: 1 non-negative at every visit
  int64_t refine_store(NodeId n) const;  // NC_REFINE_STORE: the refinement type tested
  int64_t drops(NodeId n) const;         // NC_DROPS: list id + 1 of the locals dying there
  int64_t move_marks(NodeId n) const;    // NC_MOVE_MARKS
  int64_t assign_marks(NodeId n) const;  // NC_ASSIGN_MARKS
  int64_t coerce(NodeId n) const;        // NC_COERCE: the conversion of the value
  int64_t clone_mark(NodeId n) const;    // NC_CLONE: a move of a value the variable does not own
  int64_t decl_moves(NodeId n) const;    // NC_DECL_MOVES
  int64_t marks_a(NodeId n) const;       // NC_MARKS_A
  int64_t fn_marks(NodeId n) const;      // NC_FN_MARKS: region and task marks of a function

  // ---- function values and interfaces
  // A function type's i-th parameter type, whether it declares failures,
  // and whether it is async.
  TypeId fn_param_ty(TypeId fn_type, int64_t i) const;
  bool fn_type_fails(TypeId fn_type) const;
  bool fn_type_async(TypeId fn_type) const;
  // The type-argument list the checker recorded for a call node, 0 none.
  TypeListId call_targs(NodeId call) const;
  // The conformance table, one row per (struct, interface) in the order
  // checking recorded them.
  const std::vector<Conformance>& conformances() const;
  int64_t conform_tag(NodeId struct_decl, NodeId iface_decl) const;  // 0 none
  // A struct's method by the struct's name and the method's name, -1 none.
  int64_t method_of(NameId struct_name, NameId method) const;
  // The method name of an interface method's declaration, -1 for any other.
  NameId iface_method_name(NodeId decl) const;
  // ---- what the builtins of values, waits and addresses, and the inliner, ask
  bool is_agg(TypeId t);                           // an aggregate: array, struct, interface, ...
  bool holds_drop(TypeId t);                       // holds a value whose type implements Drop
  int64_t await_mark(NodeId n) const;        // NC_AWAIT_MARKS: 1 a wait on the calling thread
  bool call_can_fail(NodeId call) const;   // the call can end with a failure, as its body was checked
  int64_t blocking_mark(NodeId n) const;     // NC_CALL_MARKS: 1 a call of an async function's blocking version
  bool holds_closure(NodeId decl) const;     // the function holds a closure or nested function
  bool marked_inline(NodeId decl) const;     // the function is marked #inline
  // ---- what region allocation asks
  bool in_region_object(NodeId e) const;     // a field or element of an object in a region
  int64_t failure_id_of(NameId name) const;  // a failure declaration's id by its name, 0 none
  static int64_t addr_atomic_nv(std::string_view op);  // value operands of an Address atomic, -1 none
  // ---- Shared values: run-time borrows of calls and statement locks
  // The borrow mode recorded for a Shared argument node (0 read, 1 write,
  // 2 or more no run-time borrow), -1 none.
  int64_t sh_arg_mode(NodeId arg) const;
  // Why a Sealed value cannot hold the type (empty when it can).
  std::string sealed_bad(TypeId t);
  // The position of a reference into a Shared value among those taken for
  // calls, -1 none; at a position, the Shared it reaches into and the mode.
  int64_t sh_ref_at(NodeId ref) const;
  NodeId sh_ref_shared(int64_t pos) const;
  int64_t sh_ref_mode(int64_t pos) const;
  // Whether the node's value is a Shared whose unlocked payload the
  // expression around it writes or borrows for writing: lowering checks
  // the borrow word there.
  bool unlocked_shared_write(NodeId n) const;
  // The Shared cell a take or replace call writes (a node lowered before
  // the call, which checks the write), none when it writes none.
  NodeId written_cell(NodeId call) const;
  // The lock uses, in the order checking recorded them, and the waits of
  // async statements for their first lock.
  const std::vector<LockUse>& lock_uses() const;
  const std::vector<LockWait>& lock_waits() const;
  // ---- generic instances and compile-time walks
  // A term with each reference to one of the parameters replaced by the
  // argument at its position.
  Term subst_term(Term term, ListId params, TypeListId args) const;
  // The member uses inside for-of walks.
  const std::vector<WalkUse>& walk_uses() const;
  // ---- matches, if let and enum variants
  bool match_owns(NodeId m) const;    // the match owns its scrutinee (drops it)
  bool iflet_by_ref(NodeId s) const;  // the if let binds its payload by reference
  NodeId variant_struct(NodeId en, int64_t i) const;  // variant i's payload struct, none 0
  TypeId variant_ty(TypeId union_t, NodeId st);  // the payload's type in a union type

  // ---- what emission asks of the type table
  TypeId array_type(TypeId elem);                   // a new array type of elem
  TypeId instance_type(DeclId struct_decl, int64_t term);  // a new struct type with its term
  int64_t esz(TypeId t);                             // the element size of a value of type t
  // The layout's byte sizes (types resolved first): a scalar's size, an
  // extern or packed struct field's size and alignment, a struct's
  // alignment, field offset and size, an array element's stride. A type
  // the checker let through takes at most G_TYPE_BYTES_MAX; a count past
  // it (a refusal softened) reads as G_TYPE_BYTES_MAX + 1, which no
  // allocation gets.
  int64_t prim_bytes(TypeId t);
  int64_t lay_size(TypeId t);
  int64_t lay_align(TypeId t);
  int64_t struct_align(TypeId s);
  int64_t field_off(TypeId s, int64_t i);
  int64_t struct_bytes(TypeId s);
  int64_t elem_size(TypeId t);
  // The bytes of a fixed-length array's elements, exact (an instance of a
  // generic element may pass G_TYPE_BYTES_MAX).
  ByteCount array_bytes(TypeId t);
  bool droppable(TypeId t);                          // a value of the type needs a drop
  bool is_tuple(NodeId st) const;              // the struct declaration is a tuple's
  TypeId view_array(TypeId e);                      // the array type a view of e reads
  int64_t export_kind(TypeId type, int64_t result);  // how an exported function passes the type
  // The enum variants' table, row by row.
  const std::vector<EnumVariant>& variants() const;

  // ---- closures: nested functions and function expressions
  // One row of the closure table: the closure's declaration and that of the
  // function or closure it is written in, 1 for a function expression, the
  // captured names with their types and modes (1 copied, 0 shared) as tree
  // lists, whether its value leaves its function, and how it is lent (0
  // not; 1 run only during the call it is given to; 2 a local only borrowed).
  struct ClosureRow {
    NodeId decl, outer;
    bool is_expr = false;
    ListId captures, capture_types, capture_copies;
    ListId capture_uses;  // each capture's strongest use: 0 read, 1 written, 2 moved
    bool escapes = false;
    int64_t lent = 0;
  };
  int64_t closure_count() const;
  ClosureRow closure_row(ClosureId c) const;
  ClosureId closure_of(NodeId decl) const;          // the closure of a declaration, none
  ClosureId closure_call_at(NodeId call) const;     // the closure a call by name calls, none
  ClosureId closure_value_at(NodeId ident) const;   // the nested function an identifier takes as a value, none
  bool closure_shares(NodeId decl) const;         // a leaving closure shares the declared variable

  // A cast from type f to type t narrows: not every value of f fits t.
  bool cast_narrows(TypeId f, TypeId t) const;
  // The least and the greatest value of a scalar type as a signed word
  // (a u64's range ends at the i64 maximum: open_top tells whether its
  // values go on past it).
  int64_t val_lo(TypeId t) const;
  int64_t val_hi(TypeId t) const;
  int64_t enum_variants(TypeId t) const;  // the number of a plain enum type's variants

  // ---- task blocks and spawns
  // The task blocks with a child that can end with a failure other than
  // Cancelled; the spawns run as a direct call; the spawns a softened
  // error left unchecked; each general spawn's captures (spawn node, name
  // list, mode list with 1 by reference), row by row.
  const std::vector<int64_t>& failing_blocks() const;
  // Where a failing task block passes its failure on, the function's owned
  // locals alive after the join (beside the body's own, which the block's
  // drop list holds): the list + 1, 0 for none.
  int64_t block_fail_drops(NodeId block) const;
  const std::vector<int64_t>& direct_spawns() const;
  const std::vector<int64_t>& unchecked_spawns() const;
  const std::vector<SpawnCaptures>& spawn_captures() const;

  // ---- what the verifier asks of calls: whether a function may be called
  // where its callers are not seen (used as a value, an impl method, a
  // drop method), and the call-graph component of a function (0: none;
  // the table is filled when some function has a #variant)
  bool called_unseen(NodeId fn) const;
  int64_t component_of(NodeId fn) const;
  bool has_components() const;
  std::vector<int64_t> call_components() const;  // computed afresh

  // ---- field invariants: the rows (left <= right + c over the fields'
  // values and lengths) and the write windows in which they may be broken;
  // a field's default value (path 0) or length (path 1), G_INV_UNKNOWN
  // when it cannot be told
  const InvariantTable& invariants() const;
  const WindowTable& windows() const;
  int64_t inv_default(NodeId struct_decl, NameId field, int64_t path);
  // The children of a node in the order the walks over field writes visit
  // them (0 entries stand for absent operands).
  void fw_kids(NodeId node, std::vector<int64_t>& out) const;

 private:
  // What lowering makes new, asked for only through its instantiator: the
  // substitution the questions above see (the generic parameters, a tree
  // list, and the types or terms bound to them, a type list; 0 and 0 when
  // none), a type with the instance's arguments put in, a failure type's
  // tag (a new one for a new instance), new entries of the tree's list
  // pool and of the type-list pool, and new reference and Tasks types.
  friend class Instantiator;
  void set_subst(ListId params, TypeListId args);
  TypeId concrete(TypeId t);
  int64_t failure_tid(TypeId t);
  ListId new_node_list(const std::vector<int64_t>& items);
  TypeListId new_type_list(const std::vector<int64_t>& items);
  TypeId ref_type(TypeId t);
  TypeId tasks_type();

  Checker* ck_;
  const SyntaxTree* tree_;
  const ParserState* ps_;
  const DiagState* diag_;
  const TypeTable* types_;
};

// What the phases after checking record in the checker, beside the
// checked program they read: the verifier's results per node, read back
// through proven_mark and nonneg_mark (0 never visited, 1 proved at every
// visit so far, 2 failed at some visit; a 2 stays), and the errors found
// at a node (the verifier's obligations, the #noalloc proof), which count
// as checking errors, softened or not. The driver makes one over the
// checker and hands it to the phases that record.
class CheckFindings {
 public:
  explicit CheckFindings(Checker& ck) : ck_(&ck) {}
  void mark_proven(NodeId n, bool ok);
  void mark_nonneg(NodeId n, bool ok);
  void err(NodeId node, const std::string& code, const std::string& message);

 private:
  Checker* ck_;
};

}  // namespace kvc
