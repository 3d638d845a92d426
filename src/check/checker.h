// The checker's context: one record per compilation, shared later by the
// verifier and lowering. It holds the type table, the symbol tables by name
// id, the declaration lists, the side tables by node id and the state of
// the pass at work.
//
// Checking reads the syntax tree, the interner and the parser's lists, and
// extends them where the language says so (nodes and lists made by the
// checker, the names of enum payload structs, constrained parameters that
// become type parameters, on_trap joining the #noalloc functions); the
// driver keeps the ParserState alive as long as the Checker.
//
// Errors: err() throws the Diagnostic that ends the compilation, unless the
// code was given with --soften; then it prints the one-line warning and
// returns, and the caller goes on.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/checked_program.h"  // lab, boxed_kind
#include "check/decls/types.h"
#include "check/effects.h"
#include "check/list_positions.h"
#include "check/node_map.h"
#include "check/specs/field_inv.h"
#include "check/zeroed.h"
#include "syntax/diag.h"
#include "syntax/parser.h"

namespace kvc {

struct PkgState;  // pkg/package.h: the packages read from manifests

// The tables with one entry per syntax node, kept in one registry so that
// every node made during checking gets an entry in each.
enum NodeCol : uint8_t {
  NC_DECL_TYPE,      // the type id of a declaration node
  NC_EXPR_TYPE,      // the type id checking gave an expression
  NC_UNIFY,          // results of unification
  NC_REFINE_STORE,   // refinement stores
  NC_IFLET_MARK,     // marks of if let statements (parsed nodes only)
  NC_PROVEN,         // the verifier's proof marks
  NC_NONNEG,         // the verifier's non-negative marks
  NC_REGION_STRUCT,  // 1 at a struct whose values live in regions
  NC_FN_MARKS,       // region and task marks of functions
  NC_REGION_STORE,   // region stores
  NC_PARAM_BINDING,  // the parameter declaration a name denotes (a DeclId, 0 none)
  NC_INSTANCE,       // the generic instance made for a T_NAMED node, plus 1
  NC_CALL_TARGS,     // the type arguments of a call
  NC_CALL_FAILS,     // the failures of a call
  NC_CALL_CAN_FAIL,  // 1 at a call that can end with a failure, as checked in its body
  NC_CALL_MARKS,     // marks on calls
  NC_AWAIT_MARKS,    // marks on calls and awaits
  NC_DROPS,          // the drops attached to a node
  NC_MOVE_MARKS,     // marks of moves
  NC_MATCH_MARKS,    // marks of matches
  NC_ASSIGN_MARKS,   // marks of assignments
  NC_MARKS_A,        // further marks of moves and assignments
  NC_MARKS_B,
  // Marks of the expression core for lowering.
  NC_COERCE,         // a Coercion word: wrap into the expected optional, or box as interface T
  NC_CLONE,          // 1 at a move of a variable that does not own its value
  NC_DECL_MOVES,     // at a declaring node: 1 moved somewhere, 2 moved only by a return
  NC_LOOP_HEAD,      // at a loop: 1 + its row of head loans while an enclosing loop is checked
  // Region values.
  NC_REGION_DEPTH,   // the reserve depth of the innermost region a checked value may point into
  // Functions as values and closures, found by their declaration.
  NC_CLOSURE_ROW,    // at a nested function: 1 + its row of the closure table
  NC_FN_VALUE_TYPE,  // at a function used as a value: 1 + the type of its value
  NC_FN_VALUE_USED,  // 1 at a function whose use as a value is recorded
  NC_COUNT
};

// The loans of a body, one row per loan in the order they were taken: the
// loan's id (unique in a compilation), the borrowed variable's key (a local's uid, or for a
// global -(name id + 1)), the mode (1 shared, 2 mutable), the holder's uid
// (0: a temporary of the statement), the borrowed name and the field path
// (a node list of field names, 0 the whole variable; one that ends with
// G_VIA is a via path, neither counted nor in conflict).
struct Loan {
  LoanId id;
  int64_t key = 0, mode = 0, holder = 0;
  NameId name;
  ListId path;
  NodeId at;  // the statement that took it, for the notes of a conflict
};
using LoanTable = std::vector<Loan>;

// Whether a list of ids holds x.
template <class Tag, int32_t None>
bool has_id(const std::vector<Id<Tag, None>>& ids, Id<Tag, None> x) {
  for (Id<Tag, None> y : ids)
    if (y == x) return true;
  return false;
}

// A saved flow state: the loans, an undo-log length, and the locals whose
// flags were written since it (by index in the local table) with their
// words at the time of the save.
struct FlowSnapshot {
  struct ChangedLocal {
    int64_t index = 0, flags = 0;
  };
  LoanTable loans;
  int64_t undo_mark = 0;
  std::vector<ChangedLocal> changed;
};

// The state of one body being checked: a function's, a closure's or a
// task block's. BodyFlow is what the code path through the body carries
// (the current function and statement, the locals, the loans, the loop
// frames, the flow logs and the slots a call sets for the checks below it);
// BodyState adds the task block the code is in. A closure body checks in a
// BodyState of its own; a task block's body takes its enclosing state's
// flow for its time and hands it back at its end.
struct BodyFlow {
  int64_t cur_fn = 0;    // the function declaration being checked
  int64_t cur_stmt = 0;  // the node errors below it are reported at
  bool fn_async = false;

  // The locals, parallel lists: name, type, flags (the G_LF_ bits), uid,
  // declaring node, reserve depth and closure value (1 + the closure's
  // index, 0 none). The checker's local_index holds, by name id, the newest
  // visible local's index plus 1 (0: none). They stay columns: the flow
  // states log, save, undo and join the flags column alone, and most
  // readers take a single column of a local found by index.
  std::vector<int64_t> local_names, local_types, local_flags, local_uids, local_decls;
  std::vector<int64_t> local_depths, local_closures;
  // Per local, the name's slot in local_index before the local was declared:
  // nonzero only when it hid a visible local of the same name (a softened
  // E0203), which closing its scope makes visible again. A column of the
  // locals like those above, read only when a scope closes.
  std::vector<int64_t> local_hidden;
  int64_t last_uid = 0;
  bool path_ended = false;  // the path can no longer reach the next statement
  // Flag writes of the locals, (index, old word), so a flow state can be undone.
  struct FlagUndo {
    int64_t index = 0, old = 0;
  };
  std::vector<FlagUndo> undo;

  // The loan table and what goes with it: per-variable counts by slot
  // (rc_slot), shared and mutable, the slots made non-zero since the body
  // began (a list of slots, not a column beside the counts), the number of
  // temporaries, the element holds (loan id, level).
  LoanTable loans;
  // By loan id, 1 + the loan's row in `loans` (0: not in the table), so
  // that the loans a value carries are found without a walk of the table.
  std::vector<int32_t> loan_rows_by_id;
  struct RcCount {
    int32_t shared = 0, mut = 0;  // loans, far fewer than 2^31
  };
  std::vector<RcCount> rc_counts;
  // The slots of rc_counts this body raised, zeroed when it ends: positions.
  std::vector<int64_t> rc_touched;
  int64_t loan_temps = 0;
  struct ElemHold {
    LoanId loan;
    int64_t level = 0;
  };
  std::vector<ElemHold> held;
  // The loans the value checked last carries: a loan list in the form the
  // loan routines take and give.
  std::vector<LoanId> carried;
  // Argument loans of the calls being checked: the borrowed variable's
  // key, the mode, its name, the parameter position, the borrow and loan
  // paths it was asked with, the shared loan that holds the place from its
  // argument to the end of the call (so that no later argument moves,
  // writes or mutably borrows it), whether the borrowed path goes through
  // an element, and its element hold.
  struct PendingLoan {
    int64_t key = 0, mode = 0;
    NameId name;
    int64_t position = 0, borrow_path = 0, loan_path = 0;
    LoanId held;
    bool indexed = false;
    int64_t hold = 0;
  };
  std::vector<PendingLoan> pending;
  // The awaited call of the select arm being checked: its future waits
  // beside the other arms' until the select's wait ends, so its argument
  // loans last until then.
  NodeId waiting_call;
  // The moved-held stack: variable keys, as the loan routines take them.
  std::vector<int64_t> moved_held;
  std::vector<NameId> gb_places;  // global places in use while a value is typed

  // Loops being checked (while, for, for-of), innermost last: the states
  // that leave the loop (breaks) and that come back to its head
  // (continues), the first uid, the undo-log length and the local count
  // when the frame was pushed.
  struct LoopFrame {
    std::vector<FlowSnapshot> breaks, continues;
    int64_t first_uid = 0, undo_mark = 0, local_mark = 0;
  };
  std::vector<LoopFrame> loops;
  int64_t reserve_depth = 0;           // reserve blocks open around the code
  // The uid of each block's arena local, -1 none: a stack of variable keys.
  std::vector<int64_t> reserve_stack;

  // What the expression and call checks set for the checks below them.
  int64_t handled_call = 0;    // the call whose failures ?, match or return handle
  int64_t scheduled_call = 0;  // the operand of spawn or block_on
  int64_t awaited_call = 0;    // the operand of the await being checked
  int64_t cur_arg = 0;         // the argument being checked
  bool arg_borrow = false;     // the next borrow is an argument's (check_ref takes it)
  int64_t arg_index = -1;      // the parameter position of that borrow
  int64_t new_value = 0;       // the struct literal placed by the new being checked
  // The expression of the expression statement at work, the value being
  // returned, and a returned value that spells out its anchor's field path.
  NodeId stmt_expr, return_value, returned_field;

  // Spawned children around the statement: their depth, whether a failure
  // may leave the child, and the place a child writes.
  int64_t spawn_depth = 0;
  bool child_fails = false;
  NodeId place_root;
  ListId place_path;

  // Closures: the closure whose body this is (1 + its index, 0 none), the
  // nesting depth, the first uid of the captures and of the closure's own
  // locals, and the uses of captured variables (uid, mode, node).
  int64_t closure_marker = 0, closure_depth = 0, capt_first = 0, capt_bound = 0;
  struct CaptureTouch {
    LocalUid uid;
    int64_t mode = 0;
    NodeId node;
  };
  std::vector<CaptureTouch> cl_touches;
};

struct BodyState : BodyFlow {
  // What a party of a task block used: locals (uid, mode), globals (key,
  // mode, node) and calls (function, node). They stay columns, in the form
  // of the child touch tables they are appended from and trimmed with.
  struct TaskUses {
    std::vector<int64_t> uids, modes, g_keys, g_modes, g_nodes, call_fns, call_nodes;
  };
  // The task block being checked (none outside one), whether its children run
  // (parent_concurrent), whether a spawned child's body or the block's own
  // body is being checked, the body's uses, the loop depth the block began
  // at, its spawn count, its can-fail flag, its handed-on and loop marks,
  // its children's uses, and, for a block opened while an enclosing block's
  // children run, the uses made before its own children start (they belong
  // to the enclosing body).
  NodeId cur_task_block;
  bool parent_concurrent = false, in_child = false, in_task_block = false;
  TaskUses parent_uses;
  int64_t tb_start_loops = 0, tb_spawn_count = 0;
  bool tb_child_fails = false, tb_handed_on = false, tb_loop_mark = false, tb_pre = false;
  TaskUses tb_child_uses, tb_pre_uses;
  // The block's first row of party_local_uses, and whether its children
  // are joined (its body's own scope is closing): a scope that closes
  // inside the body before then lets its locals go while children run.
  size_t tb_use_mark = 0;
  int64_t tb_first_uid = 0;  // the uid counter when the block began
  bool tb_joined = false;
  // References a child reads from such a scope, to variables of the
  // block's body: each is judged at the block's end, where only the
  // variables that live until the join are still declared.
  struct TbRefUse {
    int64_t key = 0, party = 0;
    NameId name;
  };
  std::vector<TbRefUse> tb_ref_uses;

  BodyState* parent = nullptr;  // the body this one is nested in; null for a function's
};

struct Checker {
  Checker(ParserState& p, DiagState& d) : ps(p), diag(d), types(types_new()) {}
  Checker(const Checker&) = delete;  // cur_body points into the record
  Checker& operator=(const Checker&) = delete;

  using LoopFrame = BodyState::LoopFrame;
  using TaskUses = BodyState::TaskUses;

  // The body being checked: a function's (fn_body), or a closure's or task
  // block's nested in it.
  BodyState fn_body;
  BodyState* cur_body = &fn_body;
  BodyState& body() { return *cur_body; }
  const BodyState& body() const { return *cur_body; }

  ParserState& ps;  // the tree, the interner and the parser's lists
  DiagState& diag;  // the soften list, the file table, the std directory, --entry, --lib
  TypeTable types;
  const PkgState* pkgs = nullptr;  // the packages read from manifests; none when null

  // Member visibility: the package of each file (filled on demand), and one
  // byte per node marking exported declarations (built on the first question).
  // The packages are a column by file id of its own.
  std::vector<int64_t> file_packages;
  std::vector<uint8_t> export_marks;

  // Per name id: columns of their own, each written when its name is met.
  std::vector<uint8_t> sym;        // symbol kind of the top-level declaration
  std::vector<int64_t> sym_decl;   // its declaration node
  // The local table's index of a name plus 1 (0: none), with the index's
  // generation in the high half: find_local sees only the current
  // generation's entries. A closure's body takes a fresh one, so that the
  // locals around it are not found by name, without clearing their entries.
  std::vector<int64_t> local_index;
  int64_t index_gen = 0, index_gens = 0;
  // Choosing a closure's captures: a stamp per name id (the names its text
  // holds), and the names in the nodes checking made, read once each.
  std::vector<uint32_t> name_stamps, local_stamps;  // by name id, by local index
  uint32_t name_stamp = 0;
  int64_t made_nodes_read = -1;
  // The last uid whose local a closure's capture choice has met the types
  // of (each local once: re-declaring it would make no new type).
  int64_t types_met_uid = 0;
  std::vector<int64_t> made_names;
  std::vector<uint8_t> made_named;

  // Per node id; rows never written cost no memory (check/zeroed.h).
  std::array<ZeroedColumn, NC_COUNT> node;

  // While the function bodies are checked, the entry ty_of made for a type
  // syntax node whose entry depends on nothing but the node (see
  // typesyn.cpp), plus 1: a body reads its callees' parameter types and
  // its structs' field types again at every call and field, and each read
  // would add equal entries to the table. A column of rows by node id
  // (nodes made while the bodies are checked, past its end, are not kept).
  bool memo_types = false;
  ZeroedColumn type_of_memo;
  // By element type id, 1 + the growable array entry deref_all gives for a
  // view of that element type: one entry for every read through views of it.
  NodeMap view_arrays;

  // Declaration lists, in the order collection meets them. The functions,
  // globals and structs are raw words: the verifier, lowering and the
  // emitter read them so through the checked program.
  std::vector<int64_t> fns;       // D_FN with a body
  std::vector<int64_t> globals;   // top-level S_VAR
  std::vector<NodeId> local_type_nodes;  // T_NAMED of each Local(T) resolved
  std::vector<int64_t> structs;   // D_STRUCT and payload structs
  std::vector<DeclId> ffis;           // D_FFI
  std::vector<DeclId> ifaces;         // D_IFACE
  std::vector<DeclId> failure_decls;  // structs declared with failure
  NodeMap failure_rows;  // by failure declaration: 1 + its first row in failure_decls
  std::vector<EnumVariant> variants;
  // Variant lookup: by payload struct node, its first row in variants
  // plus 1; the index holds the first variant_indexed rows.
  NodeMap variant_index;
  size_t variant_indexed = 0;

  // Spreads: the pairs (struct, struct it spreads) and the state of each
  // struct's expansion (0 not expanded, 1 under way, 2 expanded).
  std::vector<NodeId> spread_from, spread_to;
  IdVec<NodeId, uint8_t> spread_state;

  // The conformance table and the drop table (a struct and its drop
  // method, in the order the implementations are met).
  struct DropImpl {
    DeclId st, method;
  };
  std::vector<Conformance> conformances;
  std::vector<DropImpl> drop_impls;
  std::vector<DeclId> impl_methods;

  // The bounds of parameters and of results, in the order the functions
  // are met.
  std::vector<ParamBound> param_bounds;
  std::vector<ResultBound> result_bounds;

  // Specification clauses and their runtime-check forms, appended only: a
  // row per recorded clause (a clause checked twice has two rows; the
  // first one counts), its form (none when it has none) and, for a #let,
  // the name of its hidden local (name 0 for the other clauses). The pins.
  // The #variant clauses of for loops (the loop, the clause) wait here
  // until the loop's variables are declared. spec_fvar is 1 while a
  // function's #variant form is built.
  struct SpecRow {
    NodeId clause, form;
    NameId ghost;
  };
  struct ForVariant {
    NodeId stmt, clause;
  };
  std::vector<SpecRow> spec_rows;
  std::vector<SpecPin> pins;
  std::vector<ForVariant> for_variants;
  int64_t spec_fvar = 0;

  // Field invariants and their write windows (check/specs/field_inv.h):
  // the rows are read before any body is checked, the windows after all.
  InvariantTable invs;
  WindowTable wins;

  // Failure instances: interned name and type, and those given a number.
  struct FailureInstance {
    NameId name;
    TypeId type;
  };
  std::vector<FailureInstance> failure_insts;
  std::vector<TypeId> tagged_instances;

  // Type resolution's context.
  std::vector<NodeId> type_arms;     // nodes binding a type name in a type match arm
  std::vector<DeclId> held_tparams;  // D_TPARAM left in place by a substitution
  std::vector<DeclId> resolving;     // aliases being followed, across nested resolutions
  // By name id, the type + 1 that a named type resolves to when the name is
  // a struct, enum or interface without parameters (0 not yet known): the
  // declaration's own type, whatever node writes the name, unless a
  // parameter binding or a type-match arm takes the name. Kept once the
  // declarations are collected (empty before).
  std::vector<int32_t> plain_named;
  // By NAMED type entry, 1 + what it resolved to through plain_named (while
  // no type-match arm is open): an entry is resolved again at every read of
  // a value of its type. Emptied whenever a name's parameter binding is set.
  std::vector<int32_t> named_memo;
  int64_t subst_params = 0;           // tree list of D_TPARAM; 0 none
  TypeListId subst_args;              // type list of the same length

  // Call and await edges of the whole program: the caller and the callee.
  // The call edges stay two columns: the graph passes take each one whole
  // (grouped by caller or by callee, copied into their own tables).
  std::vector<int64_t> call_from, call_to;
  // The call graph's components, one word per syntax node (0 none), made
  // by the variant-cycle pass when some function has a #variant; empty
  // otherwise. A column by node of its own.
  std::vector<int64_t> components;
  struct AwaitEdge {
    int64_t from = 0;
    DeclId to;
  };
  std::vector<AwaitEdge> await_edges;

  // The state of the pass at work.
  int64_t softened_errors = 0;  // errors --soften turned into warnings
  // What a softened error leaves without a meaning. The statement being
  // checked (0 outside any statement); per node, the code (as its number)
  // of the first softened error inside that statement, so lowering makes
  // the statement trap; the first such error outside every statement
  // (code and line), which makes the whole program trap at its start; the
  // functions whose end a softened E0399 let a path reach, which
  // return their result type's zero value there.
  int64_t soft_stmt = 0;
  std::vector<int32_t> soft_stmt_codes;
  int64_t soft_top_code = 0, soft_top_line = 0;
  std::vector<DeclId> soft_falloff_fns;
  // The matches over values that a softened E0329 left without an arm for
  // some values: such a value traps there.
  std::vector<NodeId> soft_unmatched;
  int64_t cur_global = 0;  // 1-based position of the global being checked
  int64_t uid_counter = 0;     // only grows, so uids stay unique in a compilation
  int64_t declaring_node = 0;  // the node the next local records
  int64_t loan_counter = 0;  // only grows, so loan ids stay unique in a compilation
  // The loans into Shared payloads (loan id, call node) and the one-shot
  // path and hold mark of the next borrow.
  struct SharedMark {
    LoanId loan;
    NodeId call;
  };
  std::vector<SharedMark> sh_marks;
  int64_t loan_path_slot = 0, hold_mark_slot = 0, borrow_path_slot = 0;
  // snapshot_since takes each changed local once: a generation per local,
  // a column beside the locals that lives across bodies.
  int64_t flow_gen = 0;
  std::vector<int64_t> local_gen;
  bool nested_fns = false;    // the program has nested functions
  std::vector<int64_t> nested_sorted;  // their declarations, in order, for lookups
  // The program has no var global, no allocation in a region and no Drop
  // implementation: no call or drop can write a place that is borrowed, so
  // the global-borrow notes have nothing to record (set for the bodies and
  // the globals' initialisers).
  bool gb_quiet = false;
  bool region_structs = false;  // the program allocates in regions (new)
  bool proofs_usable = false; // lowering may drop checks the verifier proved
  std::vector<DeclId> visited_structs;  // the declarations a walk over fields is inside
  // Where a name stands in a long list: field_index and name_index ask it.
  ListPositions positions;

  // ---- calls: dispatch, arguments, inference, builtins -------------------------------
  bool sh_arg_borrow = false;      // a reference into a Shared may be made for the call
  int64_t tmp_arg = 0;             // the borrowed temporary given as an argument
  bool arg_mode = false;           // acceptance in argument mode
  bool tasks_value_ok = false;     // a task block's value may be passed here
  bool regions_opened = false;     // a reserve block was entered: region depths may be above 0
  // Shared arguments and their modes (1 mutable, + 2 locked).
  struct SharedArg {
    NodeId node;
    int64_t mode = 0;
  };
  std::vector<SharedArg> sh_args;
  std::vector<NodeId> sh_refs;  // references into Shared values taken for calls
  struct TparamClone {
    NodeId param, clone;
  };
  std::vector<TparamClone> tparam_clones;  // type parameters and their clones
  // Records for the program passes and lowering: the calls that bind
  // compile-time parameters (the call, its callee, the calling function,
  // none outside any); the mut T[] parameters forwarded to a callee's (the
  // forwarding function's parameter, the callee's, the call); the
  // arguments of fixed length given to a mut T[] parameter (argument,
  // parameter, call); the calls of blocking versions (call, callee).
  struct GenericCall {
    NodeId call;
    DeclId callee, caller;
  };
  struct ForwardedParam {
    NodeId param, callee_param, call;
  };
  struct FixedArg {
    NodeId arg, param, call;
  };
  struct BlockingCall {
    NodeId call;
    DeclId callee;
  };
  std::vector<GenericCall> generic_calls;
  std::vector<ForwardedParam> forwarded_params;
  std::vector<FixedArg> fixed_len_args;
  std::vector<BlockingCall> blocking_version_calls;
  // The calls that need the scheduler, and the first scheduler use of each
  // function: the function and the node.
  struct SchedUse {
    int64_t fn = 0, node = 0;
  };
  std::vector<SchedUse> sched_calls;
  std::vector<SchedUse> witnesses;
  // The callees of spawned children: a root list of the program passes,
  // taken in the same form as the remote and detached function lists.
  std::vector<int64_t> spawned_callees;
  // The calls made outside any reserve block (calling function, callee,
  // call); the calls whose Cancelled is left to stop_checks (call,
  // function); the failures of blocking await_all calls (call, failure
  // list); the global writes of C calls (the C function, the global's name,
  // the call, whether the whole global is written); the calls of nested
  // functions (call, closure index).
  struct RegionFreeCall {
    DeclId fn, callee;
    NodeId call;
  };
  struct StopCall {
    NodeId call;
    DeclId fn;
  };
  struct AwaitAllFails {
    NodeId call;
    ListId fails;
  };
  struct CGlobalWrite {
    DeclId writer;
    NameId name;
    NodeId node;
    int64_t whole = 0;
    DeclId caller;  // the function the call is made in, none outside any
  };
  std::vector<RegionFreeCall> region_free_calls;
  std::vector<StopCall> stop_calls;
  std::vector<AwaitAllFails> await_all_fails;
  std::vector<CGlobalWrite> c_global_writes;
  NodeMap nested_calls;  // a call by name of a nested function: the closure it calls
  std::vector<NodeId> argc_bad_calls;  // argument counts that differ: never lowered
  int64_t cancelled_list = 0;           // the failure list [Cancelled], made on first use
  std::vector<SourceText> names_src;    // source texts read by names_fix, by file
  std::vector<uint8_t> names_read;
  // ---- Checker VI: match, for, if-let, reserve, casts, new, ?, await, globals order ----
  std::vector<DeclId> struct_params, enum_params;  // type parameters a type-match arm narrowed
  std::vector<NodeId> shared_loops;        // for loops over an array reached through Shared
  // The field walks of the enclosing for (let f of T): name, node, walked
  // type, the type standing for the member, 1 for a walk over variants.
  struct FieldWalk {
    NameId name;
    NodeId node;
    TypeId walked, member;
    int64_t variants = 0;
  };
  std::vector<FieldWalk> field_walks;
  // The uses of new outside any reserve block: the function (0 outside
  // any) and the node.
  struct RegionAlloc {
    int64_t fn = 0;
    NodeId node;
  };
  std::vector<RegionAlloc> region_allocs;
  // Growth of an array of a region object whose region no binding tells,
  // in the one reserve block open in a body given no region objects: it
  // lies in that block's region unless the body also makes objects in its
  // caller's region (which only the region pass knows), E0709 then.
  struct RegionGrowth {
    DeclId fn;
    NodeId site;
    bool borrowed = false;
  };
  std::vector<RegionGrowth> region_growths;
  // Resize notes: a mut T[] parameter (its declaration) and where it may
  // change length. The call checker's records of forwarded parameters and
  // fixed-length arguments are the fwd_* and fixed_* lists above.
  struct ResizeNote {
    NodeId param, node;
  };
  std::vector<ResizeNote> resize_notes;
  // Awaits: (function, async function awaited by a direct call), and the
  // first await of each function that needs the scheduler (function, node).
  struct AsyncAwait {
    int64_t fn = 0;
    DeclId callee;
  };
  std::vector<AsyncAwait> async_awaits;
  struct SchedAwait {
    int64_t fn = 0, node = 0;
  };
  std::vector<SchedAwait> sched_awaits;
  // What the initialisers of globals do: the calls an initialiser makes
  // (1-based global position, callee) and the uses of globals (user: a
  // function's declaration, or the negated 1-based position of the global
  // whose initialiser is checked; the used global's name id).
  struct InitCall {
    int64_t global = 0;
    DeclId callee;
  };
  struct GlobalUse {
    int64_t user = 0;
    NameId name;
  };
  std::vector<InitCall> init_calls;
  std::vector<GlobalUse> global_uses;
  // Bodies and the expression core: the nodes checked ahead of their turn,
  // the expression of the expression statement at work, the value being
  // returned, the last-declared uid, and the locals' reserve depths and
  // closure values (parallel to local_names). The carried loans, the
  // argument slots and the reserve depth are among the calls' and Checker
  // VI's fields.
  std::vector<NodeId> checked_stack;
  int64_t expr_depth = 0;  // check_expr calls open around the expression at work
  // The declaring node of each local declared in a function's own body
  // (when the program has nested functions), and the function.
  struct LocalDeclFn {
    NodeId decl;
    DeclId fn;
  };
  std::vector<LocalDeclFn> local_decl_fns;
  int64_t task_block_use = 0;
  int64_t instance_slot = 0;  // set while lowering makes a generic instance concrete
  // The field moves, and the moves of locals in a function with nested
  // functions (the move, the local's declaring node).
  std::vector<NodeId> field_moves;
  struct ClosureMove {
    NodeId node;
    DeclId decl;
  };
  std::vector<ClosureMove> closure_moves;
  // Lock frames: the open frames (statement, body, call mark) and what
  // locking records against statements.
  int64_t lock_stmt = 0;
  struct LockFrame {
    NodeId stmt;
    int64_t body = 0, call_mark = 0;
  };
  std::vector<LockFrame> lock_frames;
  // The lock uses, which lowering reads through the checked program by
  // use index.
  std::vector<LockUse> lock_uses;
  std::vector<NodeId> lock_escape_stmts, lock_escape_nodes;
  struct LockAwait {
    NodeId stmt, node;
  };
  std::vector<LockAwait> lock_awaits;  // awaits inside a statement's lock frame
  // The statements holding a lock that made calls: the statement and its
  // range of call edges.
  struct LockedCalls {
    NodeId stmt;
    int64_t first = 0, end = 0;
  };
  std::vector<LockedCalls> locked_calls;
  // ---- places: literals, fields, indexes, borrows, moves, assignment, drops, loops ----
  std::vector<NodeId> measured_bases;  // bases of indexes and of x.len
  NodeId place_base_id, place_base_node;  // the identifier at a field place's base
  // Touch tables: what the spawned child being checked uses from outside
  // itself (its local touches per mode: uid and field path; its global
  // touches: key, mode, node; its calls: function, node), set aside while
  // a nested child is checked; and each function's global touches (the
  // function, key and mode) for the whole program. A global touch's key is
  // the global's name id, or a Shared payload's key.
  struct LocalTouch {
    int64_t uid = 0;
    ListId path;
  };
  struct GlobalTouch {
    int64_t key = 0, mode = 0;
    NodeId node;
  };
  struct CallTouch {
    DeclId fn;
    NodeId node;
  };
  struct ChildTouches {
    std::array<std::vector<LocalTouch>, 3> locals;
    std::vector<GlobalTouch> globals;
    std::vector<CallTouch> calls;
  };
  struct FnTouch {
    DeclId fn;
    int64_t key = 0, mode = 0;
  };
  ChildTouches child;
  std::vector<FnTouch> fn_touches;
  // The writes of var globals in function bodies: the function, the
  // global, the node, whether the whole global is written.
  struct GlobalWrite {
    DeclId fn;
    NameId name;
    NodeId node;
    int64_t whole = 0;
  };
  std::vector<GlobalWrite> gwrites;
  std::vector<TypeId> shared_types;  // payload types by Shared key
  int64_t child_uid_bound = 0;
  bool whole_assign = false;
  // Views, anchors and static references.
  // The parameters a body takes as static (parameter, node), each pair once.
  struct StaticDemand {
    NodeId param, node;
  };
  std::vector<StaticDemand> static_demands;
  // The view array type made per element type; the parameters given an
  // argument that is not static (parameter, argument).
  struct ViewMemo {
    TypeId elem, array;
  };
  struct NonstaticArg {
    NodeId param, arg;
  };
  std::vector<ViewMemo> view_memo;
  std::vector<NonstaticArg> nonstatic_args;
  // The arguments rooted in a caller's parameter (parameter, the caller's
  // parameter, argument).
  struct RootedArg {
    NodeId param, caller_param, arg;
  };
  std::vector<RootedArg> rooted_args;
  // The functions used as values (function, the first node), each once;
  // the reads that take a field as static (field, node); the stores of a
  // reference that is not static into a field (field, value); the stores
  // of one rooted in a parameter (field, parameter, value).
  struct FnValueUse {
    DeclId fn;
    NodeId node;
  };
  struct FieldNode {
    NodeId field, node;
  };
  struct RootedField {
    NodeId field, param, node;
  };
  std::vector<FnValueUse> fn_value_uses;
  std::vector<FieldNode> static_assumes, nonstatic_fields;
  std::vector<RootedField> rooted_fields;
  // Drops at failure exits, task joins and waits.
  std::vector<JoinDrops> join_drops;
  // The waits of async functions that hold an unjoined task or future:
  // the function, the wait, the holding local's name.
  struct HeldWait {
    DeclId fn;
    NodeId node;
    NameId name;
  };
  std::vector<HeldWait> held_waits;
  // Zero values of type parameters: each (generic function, type
  // parameter) whose zero value a body asks for, written by check_default
  // and by the propagation of generic_defaults, read by generic_defaults,
  // which requires a zero value of every type bound to such a parameter.
  struct ZeroUse {
    DeclId fn;
    NodeId param;
  };
  std::vector<ZeroUse> zero_uses;
  // The copies (std::copy) generic code makes of a value whose type holds
  // one of its type parameters (the function, the copied value's type, the
  // copy), and the same demand passed on to the callers that bind them to
  // their own; read by generic_copies, which judges each call that binds
  // such a parameter.
  struct CopyUse {
    DeclId fn;
    TypeId type;
    NodeId node;
  };
  std::vector<CopyUse> copy_uses;
  // Borrows written as arguments; references into Shared arguments.
  int64_t place_arg_take = 0, place_arg_view = 0;
  // The borrow a for loop walks (for (let x: &T in mut &o.xs)): it changes
  // elements in place and never grows the array.
  int64_t loop_walk_ref = 0;
  // With sh_refs above: the Shared each reference reaches into (an
  // identifier node made for it) and the borrow mode.
  struct SharedArgRef {
    NodeId ident;
    int64_t code = 0;
  };
  std::vector<SharedArgRef> sh_arg_refs;
  // Writes: the through-reference mark, the loan-path place and override,
  // the unlocked Shared writes (1 at each node whose value is a Shared
  // written or borrowed for writing without a lock), the base of a field
  // being assigned.
  int64_t through_ref = 0, loan_path_place = 0, loan_path_override = 0;
  NodeMap unlocked_shared_writes;
  // The node of the last Shared write a place check recorded; by call
  // node, the Shared cell a take or replace writes (a node made for it,
  // which lowering reads before the call so that the write is checked).
  NodeId shared_written;
  NodeMap written_cells;
  int64_t fw_base_ident = 0, fw_base_target = 0;
  // The loans at the head of each loop checked since the outermost loop
  // being checked began (NC_LOOP_HEAD holds 1 + the loop's row in
  // head_starts): when an enclosing loop checks its body again, an inner
  // loop starts from what its head held last time, and one pass settles it
  // when that does not grow. The holder, and a key that is a local, are
  // kept as the local's index (key_local, holder_local) and name (key,
  // holder): a body checked again declares its locals again, with new uids.
  // A global's key is kept as it is, with key_local -1.
  struct HeadLoan {
    int64_t key, key_local, mode, holder, holder_local, name, path;
  };
  std::vector<HeadLoan> head_loans;
  // Per loop row, where its loans begin in head_loans: positions, not ids.
  std::vector<int64_t> head_starts;
  std::vector<NodeId> head_nodes;
  // ---- Checker VII: method calls, len, and the array, string and view builtins ----
  // The __view calls checked in the current statement and the View type of
  // each (emptied at the statement's end); the calls a softened kind error
  // left without a sound meaning, which lowering must refuse.
  struct ViewCall {
    NodeId call;
    TypeId view;
  };
  std::vector<ViewCall> view_cache;
  std::vector<NodeId> refused_calls;
  // ---- Checker VII: the Shared, Atomic, move, address and detach builtins ----
  std::vector<DeclId> detached_fns;  // plain functions std::detach starts, each once
  // The Tasks std::detach lets run on whose results have drop functions:
  // the task lets its result go on its own thread when it ends.
  struct DetachedResult {
    NodeId call;
    TypeId type;
  };
  std::vector<DetachedResult> detached_results;
  // run_blocking's argument calls and callees.
  struct BlockingJob {
    NodeId call;
    DeclId fn;
  };
  std::vector<BlockingJob> blocking_jobs;
  // std::workers' argument calls, callees and callers.
  struct WorkerCall {
    NodeId call;
    DeclId fn, caller;
  };
  std::vector<WorkerCall> worker_calls;
  // ---- Checker IX: select, cancellation, region functions, locks and exports ----
  // Cancellable calls: a select arm, or a detached call, and an async
  // function it may cancel (std::detach's checking appends its pairs here).
  struct Cancellable {
    NodeId node;
    DeclId fn;
  };
  std::vector<Cancellable> cancellables;
  // Awaits of async calls inside spawned children: (call node, function).
  struct ChildAwait {
    NodeId call;
    DeclId fn;
  };
  std::vector<ChildAwait> child_awaits;
  // The functions started by spawns into a task block from outside its
  // body (remote_spawns and handle_spawns below) run in tasks that can be
  // asked to stop, as do the detached functions above.
  // ---- Checker IX: task blocks and spawn statements ----
  // The loop mark of the spawned child being checked.
  int64_t child_loop_mark = 0;
  // Program-wide: the parties of every block (the spawn, and whether it may
  // run more than once), their local uses (the local's uid, the mode, the
  // field path and the local's name, none when it is unknown), global uses
  // (key, mode, node) and calls (the function, or for a call through a
  // function value the call node; the node it is called at). A party is
  // named by its block and its number.
  struct Party {
    NodeId block;
    int64_t number = 0;
    NodeId node;
    int64_t many = 0;
  };
  struct PartyLocalUse {
    NodeId block;
    int64_t party = 0, uid = 0, mode = 0;
    ListId path;
    NameId name;
    NodeId decl;  // the local's declaration, none when it is unknown
  };
  struct PartyGlobalUse {
    NodeId block;
    int64_t party = 0, key = 0, mode = 0;
    NodeId node;
  };
  struct PartyCall {
    NodeId block;
    int64_t party = 0;
    DeclId fn;
    NodeId node;
  };
  std::vector<Party> parties;
  std::vector<PartyLocalUse> party_local_uses;
  std::vector<PartyGlobalUse> party_global_uses;
  std::vector<PartyCall> party_calls;
  // The locals a block's race check reported (block, the local's
  // declaration): the thread-safety pass does not report them again.
  struct RacedLocal {
    NodeId block, decl;
  };
  std::vector<RacedLocal> raced_locals;
  // The task blocks some child may fail out of; a lone list of nodes that
  // lowering reads as words through CheckedProgram::failing_blocks().
  std::vector<int64_t> failing_blocks;
  // The drops where a failing task block passes its failure on: the block,
  // and the list (+ 1) of the function's owned locals alive after its join.
  struct BlockFailDrops {
    NodeId block;
    int64_t drops = 0;
  };
  std::vector<BlockFailDrops> block_fail_drops;
  // For lowering: each general spawn's captures, the spawns run as a
  // direct call, and the spawns a softened error left unchecked (lowering
  // refuses them). Lowering reads the two spawn lists as words through its
  // own CheckedProgram accessors, so they keep that shape.
  std::vector<SpawnCaptures> spawn_captures;
  std::vector<int64_t> direct_spawns, unchecked_spawns;
  // Spawns into a block from outside its body: into a block of the same
  // function (block, spawned function, spawn, keys), and into a received
  // handle (function, parameter position, spawned function, spawn, keys).
  struct RemoteSpawn {
    NodeId block;
    DeclId fn;
    NodeId node;
    ListId keys;
  };
  struct HandleSpawn {
    DeclId in_fn;
    int64_t param = 0;
    DeclId fn;
    NodeId node;
    ListId keys;
  };
  std::vector<RemoteSpawn> remote_spawns;
  std::vector<HandleSpawn> handle_spawns;
  // ---- Checker VIII: lock discipline, task handles passed on, global-borrow notes, for-of ----
  // The lock waits of async statements, where the task waits for the
  // statement's first lock.
  std::vector<LockWait> lock_waits;
  // Task-block handles: the bindings (handle local's uid, block), the hand-ons of
  // a block's handle (block, callee, argument position), the blocks whose
  // handle went where failures other than Cancelled are taken, and the
  // hand-ons of a &Tasks parameter (function, parameter position, callee,
  // argument position).
  struct TasksBinding {
    int64_t uid = 0;
    NodeId block;
  };
  std::vector<TasksBinding> tb_bindings;
  struct BlockHandOn {
    NodeId block;
    DeclId callee;
    int64_t position = 0;
  };
  struct ParamHandOn {
    DeclId fn;
    int64_t param = 0;
    DeclId callee;
    int64_t position = 0;
  };
  std::vector<BlockHandOn> handons;
  std::vector<ParamHandOn> param_handons;
  // Global-borrow notes (node, kind 0 call / 1 call through a value / 2
  // drop, target, the borrowed global, whole flag) and the types each
  // function drops that may run a user drop function.
  struct GbNote {
    NodeId node;
    int64_t kind = 0, target = 0;
    NameId global;
    int64_t whole = 0;
  };
  std::vector<GbNote> gb_notes;
  struct DropFnType {
    DeclId fn;
    TypeId type;
  };
  std::vector<DropFnType> gd_fn_types;
  // The temporaries of the statement being checked whose drop may run user
  // code: node, type, loan counter when made, their slice of the flat list
  // of globals borrowed then; and the values taken into a destination.
  // The flat list holds gb_borrowed's words (a global's name id, or for a
  // whole global -(name id + 1)); one list for all rows keeps a statement's
  // temporaries from allocating a list each.
  struct MadeTemp {
    NodeId node;
    TypeId type;
    int64_t counter = 0, start = 0, end = 0;
  };
  struct MadeTemps {
    std::vector<MadeTemp> rows;
    std::vector<int64_t> flat;
    std::vector<NodeId> taken;
  };
  MadeTemps made;
  // Drop-effect memos: per 2 x type (+1 when type parameters do not count)
  // and per struct declaration, 0 unknown, 1 no, 2 yes, position + 3 while
  // in progress, with their shared work stack; the drop-function memo per
  // struct declaration (1 + node list), its in-progress marks and stack.
  // Each memo is a dense word table by type or by node, not a list of ids.
  std::vector<int64_t> gd_type_memo, gd_struct_memo, gd_work;
  std::vector<int64_t> gd_fn_memo, gd_fn_busy, gd_fn_work;
  // Set by the global-borrow pass: type parameters add no drop function
  // while set; the drop functions a type parameter stands for (kept as
  // words: the pass's lists of drop functions, which it copies in and out).
  bool gd_tparam_flag = false;
  std::vector<int64_t> gd_targ_drops;
  int64_t noted_pending_mark = -1;  // the pending mark of the call being noted
  // For-of member uses (x.[f], T::[v], f.name, ...) and the loop of each.
  std::vector<WalkUse> fo_uses;
  // ---- Checker VIII: closures, function values and function types ----
  // The closure table: one row per nested function or function
  // expression, in the order they are met (never shrunk), read by closure
  // index. A row holds the declaration, the function or closure it is
  // written in (the current function's word), 1 for a function
  // expression, its function value's type; the captures' names, strongest
  // uses, types, declarations and copy flags as node lists, 0 until the
  // body has been checked; 1 when its value leaves its function, the let
  // statement that binds it, the node where it leaves, and how it is lent
  // (0 not, 1 run only during a call, 2 a local only borrowed).
  struct ClosureEntry {
    int64_t fn_node = 0, outer_body = 0, is_expr = 0, value_type = 0;
    int64_t capture_names = 0, capture_uses = 0, capture_types = 0, capture_decls = 0, capture_by_copy = 0;
    int64_t leaves = 0, let_stmt = 0, leave_node = 0, call_mode = 0;
  };
  std::vector<ClosureEntry> cls;
  // The logs the escape pass reads: names of nested functions used as values
  // (the closure, by node); uses of function-typed parameters as values (node,
  // parameter, closure slot); callees of calls through values; identifiers
  // and function expressions given to function-typed parameters; lends and
  // copies whose judgement waits for the pass; the variables that leaving
  // closures share; variables under a loan at a call that may run a closure;
  // function types that may reach another thread.
  NodeMap value_uses;
  struct FnParamUse {
    NodeId node, param;
    int64_t slot = 0;
  };
  std::vector<FnParamUse> fn_param_uses;
  std::vector<NodeId> indirect_callees;
  struct FnValueArg {
    int64_t node = 0, param = 0;
  };
  std::vector<FnValueArg> fn_value_args;
  struct ClosureArg {
    int64_t closure = 0;
    NodeId param, call;
  };
  std::vector<ClosureArg> closure_args;
  // A lend or copy waits for the pass: the closure, the node, the name.
  struct DeferredUse {
    int64_t closure = 0;
    NodeId node;
    NameId name;
  };
  std::vector<DeferredUse> deferred_lends;
  std::vector<NodeId> escaping_params;
  std::vector<DeferredUse> deferred_copies;
  std::vector<NodeId> shared_decls;
  struct ClosureCall {
    NodeId call;
    int64_t decl = 0;
  };
  struct ThreadFnType {
    TypeId type;
    NodeId node;
  };
  std::vector<ClosureCall> closure_calls;
  std::vector<ThreadFnType> thread_fn_types;
  // Function values: the type made for each function used as a value (one
  // per declaration), the functions named as values anywhere in the program
  // (listed before the bodies), and the function types each function calls
  // through values.
  struct FnValueType {
    DeclId decl;
    TypeId type;
  };
  std::vector<FnValueType> fn_value_types;
  struct ValueCall {
    DeclId fn;
    TypeId type;
  };
  std::vector<DeclId> fn_values_all;
  std::vector<ValueCall> value_calls;

  // ---- Checker IX: the effect summary, the thread-safety pass and task fns ----
  // What each function may do through everything it calls (check/effects.h).
  EffectSummary effects;
  // Type parameters count as sendable while a task fn's signature is checked.
  bool sendable_tparams = false;
  // The spawn checks' records that the pass reads are the task blocks' own
  // (party tables, remote-spawn and handle-spawn facts, spawn captures).

  SyntaxTree& tree() { return ps.tree; }
  const SyntaxTree& tree() const { return ps.tree; }
};

// The function declaration being checked (none outside a function), and
// the statement errors below it are reported at.
inline DeclId cur_fn(const Checker& ck) { return DeclId(ck.body().cur_fn); }
inline NodeId cur_stmt(const Checker& ck) { return NodeId(ck.body().cur_stmt); }

// Whether the first scheduler use of the function is recorded.
inline bool has_witness(const Checker& ck, int64_t fn) {
  for (const Checker::SchedUse& w : ck.witnesses)
    if (w.fn == fn) return true;
  return false;
}

// Checks in `state`, a body nested in the current one, from construction
// until leave() or the end of the scope; then in the enclosing body again
// (also when a diagnostic ends the compilation on the way).
class NestedBody {
 public:
  NestedBody(Checker& ck, BodyState& state) : ck_(ck), state_(state) {
    state.parent = ck.cur_body;
    ck.cur_body = &state;
  }
  NestedBody(const NestedBody&) = delete;
  NestedBody& operator=(const NestedBody&) = delete;
  ~NestedBody() { leave(); }
  void leave() {
    if (ck_.cur_body == &state_) ck_.cur_body = state_.parent;
  }

 private:
  Checker& ck_;
  BodyState& state_;
};

// The variable a loan or a key list names: a local by its uid, or a global
// by its name. It is kept as one word, as the loan table and the pending
// argument loans keep it: the uid, or for a global -(name id + 1).
class VarKey {
 public:
  constexpr VarKey() = default;
  static constexpr VarKey of_local(int64_t uid) { return VarKey(uid); }
  static constexpr VarKey of_name(NameId name) { return VarKey(-(name.raw() + 1)); }
  // The key a stored word holds.
  static constexpr VarKey from_raw(int64_t raw) { return VarKey(raw); }

  constexpr bool is_local() const { return w_ >= 0; }
  constexpr int64_t uid() const { return w_; }
  constexpr NameId name() const { return NameId(-w_ - 1); }
  constexpr int64_t raw() const { return w_; }
  friend constexpr bool operator==(VarKey, VarKey) = default;

 private:
  constexpr explicit VarKey(int64_t w) : w_(w) {}
  int64_t w_ = 0;
};

// ---- context and accessors ----------------------------------------------------------

const std::string& nm(const Checker& ck, NameId name);
NameId intern_name(Checker& ck, const std::string& text);
// 0 for a name id beyond the table (a name interned after collection).
// Read at every name a body uses, so kept inline.
inline int64_t sym(const Checker& ck, NameId name) {
  const int64_t n = name.raw();
  if (n < 0 || n >= static_cast<int64_t>(ck.sym.size())) return 0;
  return ck.sym[static_cast<size_t>(n)];
}
[[noreturn, gnu::cold, gnu::noinline]] void name_outside_symbols(int64_t n);
inline NodeId sym_decl(const Checker& ck, NameId name) {
  const int64_t n = name.raw();
  if (n < 0 || n >= static_cast<int64_t>(ck.sym_decl.size())) [[unlikely]]
    name_outside_symbols(n);
  return NodeId(ck.sym_decl[static_cast<size_t>(n)]);
}
// The shown names of the declared names of these kinds, without
// module-qualified or method names, in name-id order.
std::vector<std::string> declared_names(const Checker& ck, const std::vector<int64_t>& kinds);
// A node made by checking, with an entry in every per-node table.
NodeId new_node(Checker& ck, int64_t kind, NodeId at);
ListId node_list(Checker& ck, const std::vector<int64_t>& items);
// A list of the tree's pool holding these names (a field path).
ListId name_list(Checker& ck, const std::vector<NameId>& names);
ZeroedColumn::Row decl_type(Checker& ck, NodeId n);
// The declared type of a declaration node, read and set as a type id.
[[noreturn, gnu::cold, gnu::noinline]] void outside_decl_types(int64_t row);
inline TypeId decl_ty(const Checker& ck, NodeId n) {
  const int64_t row = n.raw();
  if (row < 0 || row >= static_cast<int64_t>(ck.node[NC_DECL_TYPE].size())) [[unlikely]]
    outside_decl_types(row);
  return TypeId(ck.node[NC_DECL_TYPE].get(static_cast<size_t>(row)));
}
void set_decl_ty(Checker& ck, NodeId n, TypeId ty);

// ---- diagnostics ---------------------------------------------------------------------

void err(Checker& ck, NodeId node, const std::string& code, const std::string& message);
void err_name(Checker& ck, NodeId node, const std::string& code, const std::string& message,
              NameId name);
// E0204 for S::f where S is a struct: what S::f would be (a method, an
// impl function without self) and how to call or declare it.
void struct_path_error(Checker& ck, NodeId node, NameId struct_name, NameId name);
// An error with notes that point to other places (shown in the full form).
void err_notes(Checker& ck, NodeId node, const std::string& code, const std::string& message,
               std::vector<std::string> notes);
// The line of the first use of the name after the node, in the function
// being checked; 0 when there is none.
int64_t later_use_line(const Checker& ck, NodeId after, NameId name);
// E0401 for a use of a moved variable, with the line of the move as help.
void moved_use(Checker& ck, NodeId node, NameId name);
void warn(Checker& ck, NodeId node, const std::string& code, const std::string& message);
[[noreturn]] void fatal_node(const Checker& ck, NodeId node, const std::string& code,
                             const std::string& message, const std::string& help = "");
std::string shown_name(const Checker& ck, NameId name);
// E0201 with the closest declared name and the std import that would
// declare it; never softened. Mode 1 types, 2 functions, 3 identifiers.
[[noreturn]] void unknown_name(Checker& ck, NodeId node, const std::string& head, NameId name,
                               int mode);
int64_t borrow_shape(const Checker& ck, NodeId node);
// A value a variable receives leaves its place (gd_take); a droppable
// aggregate that is neither a new owned value nor a place or borrow warns
// W0701 (it would never be freed).
void owner_check(Checker& ck, NodeId node, TypeId type);
// A construct whose checking is not built yet ends the compilation (E0099)
// at the node that holds it.
[[noreturn]] void unbuilt(const Checker& ck, NodeId node, const std::string& what);

// ---- collection and declaration checks ---------------------------------------------

void collect(Checker& ck, std::span<const int64_t> roots);
void define(Checker& ck, NameId name, int64_t kind, NodeId decl);
[[noreturn]] void dup_definition(Checker& ck, NodeId decl, NameId name);
void dup_conforms(Checker& ck);
NodeId variant_struct(const Checker& ck, NodeId en, int64_t i);
bool enum_has_payloads(const Checker& ck, NodeId en);
int64_t name_index(const Checker& ck, ListId list, NameId name);
void dup_field_check(Checker& ck, NodeId st);
void alias_cycle(Checker& ck, NodeId alias, NodeId t, const std::vector<NodeId>& visited);
void method_checks(Checker& ck);
bool receiver_args_ok(const Checker& ck, NodeId named, const std::vector<NameId>& tparams);
NodeId tparam_around(const Checker& ck, NodeId node, NameId name);

// ---- refinement bounds and type syntax -------------------------------------------------

inline int64_t min_i(int64_t x, int64_t y) { return x < y ? x : y; }
inline int64_t max_i(int64_t x, int64_t y) { return x > y ? x : y; }
void refine_bounds(Checker& ck, NodeId t, NameId var, NodeId p, TypeId id);
TypeId ty_of(Checker& ck, NodeId node);
// The term of a length or value argument: a literal, a value parameter,
// none for anything else.
Term term_of(Checker& ck, NodeId n);
bool is_region_struct(Checker& ck, TypeId t);
void mark_region_types(Checker& ck);
std::string no_optional(const Checker& ck, TypeId t);

// ---- resolution and the predicates over resolved types ---------------------------------

// The canonical entry of t. Most entries are their own resolution and are
// answered inline; a named entry, and a type parameter while parameters are
// substituted, take the walk of resolve_walk.
TypeId resolve_walk(Checker& ck, TypeId t);
[[gnu::always_inline]] inline TypeId resolve(Checker& ck, TypeId t) {
  const TypeTable& ty = ck.types;
  if (static_cast<uint64_t>(t.raw()) < ty.kind.size()) {
    const int64_t k = ty.kind[static_cast<size_t>(t.raw())];
    if (k != G_TK_NAMED && (k != G_TK_TPARAM || ck.subst_params == 0)) return t;
  }
  return resolve_walk(ck, t);
}
// The type of a type parameter (made the first time it is asked for), or
// of a name bound by a type-match arm.
TypeId tparam_type(Checker& ck, NodeId p);
[[gnu::always_inline]] inline int64_t kind_of(Checker& ck, TypeId t) { return tk(ck.types, resolve(ck, t)); }
TypeId elem_of(Checker& ck, TypeId t);
bool is_agg(Checker& ck, TypeId t);
inline bool is_opt(Checker& ck, TypeId t) { return !t.is_none() && kind_of(ck, t) == G_TK_OPT; }
inline bool is_ref(Checker& ck, TypeId t) { return !t.is_none() && kind_of(ck, t) == G_TK_REF; }
TypeId opt_payload(Checker& ck, TypeId t);
int64_t esz(Checker& ck, TypeId t);
int64_t lock_of(Checker& ck, TypeId t);
int64_t lock_kind_node(const Checker& ck, NodeId node);
TypeId deref_all(Checker& ck, TypeId t);
bool is_wide(Checker& ck, TypeId t);
void shared_payload(Checker& ck, NodeId node, TypeId t);
void sealed_payload(Checker& ck, NodeId node, TypeId t);
// The failure declaration an item or a name denotes, none when it names
// no failure type.
DeclId failure_decl(const Checker& ck, FailItem x);
DeclId failure_decl(const Checker& ck, NameId name);
bool in_runtime(const Checker& ck, NodeId node);
void runtime_only(Checker& ck, NodeId node, const std::string& what);

// ---- generics: parameters, instances, substitution --------------------------------------

void bind_value_params(Checker& ck);
void vp_type(Checker& ck, NodeId n, ListId list);
void vp_name(Checker& ck, NodeId n, ListId list);
void vp_fails(Checker& ck, ListId fails, ListId list);
void vp_stmt(Checker& ck, NodeId s, ListId list);
std::string term_word(const Checker& ck, Term term);
int64_t type_pos(const Checker& ck, NodeId decl, int64_t i);
TypeId struct_instance(Checker& ck, NodeId node, NodeId decl);
// params: the D_TPARAM list; args: the type list of the same length.
TypeId subst(Checker& ck, TypeId t, ListId params, TypeListId args);
Term subst_term(const Checker& ck, Term m, ListId params, TypeListId args);
int64_t has_tparam(Checker& ck, TypeId t);
TypeId concrete(Checker& ck, TypeId t);
TypeId field_ty(Checker& ck, TypeId t, int64_t i);

// ---- function types ----------------------------------------------------------------------

TypeId fn_with(Checker& ck, NodeId node, ListId params, TypeListId args);
int64_t fn_np(const Checker& ck, TypeId t);
TypeId fn_pty(Checker& ck, TypeId t, int64_t i);
TypeId fn_rty(Checker& ck, TypeId t);
ListId fn_fails(const Checker& ck, TypeId t);
ListId fn_fails_of(Checker& ck, TypeId t);
int64_t fn_muts(const Checker& ck, TypeId t);
bool fn_is_async(const Checker& ck, TypeId t);
ListId fn_names(const Checker& ck, TypeId t);
bool fn_static(const Checker& ck, TypeId t);
NameId anchor_root(Checker& ck, NameId name);
std::vector<NameId> anchor_fields(Checker& ck, NameId name);
NameId fn_anchor_written(Checker& ck, TypeId t);
NameId fn_anchor_name(Checker& ck, TypeId t);
int64_t fn_anchor(Checker& ck, TypeId t);
bool fn_anchor_same(Checker& ck, TypeId t, TypeId u);
std::string fn_anchor_word(Checker& ck, TypeId t);
std::string fn_type_name(Checker& ck, TypeId t);

// ---- equality and printing -----------------------------------------------------------------

bool ty_same(Checker& ck, TypeId x, TypeId y);
bool fn_sig_alike(Checker& ck, TypeId t, TypeId u, bool strict);
inline bool fn_sig_same(Checker& ck, TypeId t, TypeId u) {
  return fn_sig_alike(ck, t, u, true);
}
std::string type_name(Checker& ck, TypeId t);

// ---- failure types -----------------------------------------------------------------------

TypeId failure_ty(Checker& ck, NameId x);
NameId failure_name(Checker& ck, TypeId t);
void name_failures(Checker& ck);
ListId subst_fails(Checker& ck, ListId list, ListId params, TypeListId args);
int64_t only_instance(const Checker& ck, ListId list, NodeId d);
void bind_tparams(Checker& ck, NodeId x);
int64_t failure_id(const Checker& ck, NodeId d);
int64_t failure_tid(Checker& ck, TypeId t);

// ---- enum variants and struct spreads ---------------------------------------------------

int64_t variant_tag(const Checker& ck, NodeId st);
// Records the payload struct just appended to variant_structs in the index.
void index_variant(Checker& ck, NodeId st);
NodeId variant_enum(const Checker& ck, NodeId st);
TypeId variant_ty(Checker& ck, TypeId t, NodeId st);
void expand_spreads(Checker& ck);
void expand_one(Checker& ck, NodeId s);
bool spreads(const Checker& ck, NodeId a, NodeId b);

// ---- layout, C functions and the runtime's own names ---------------------------------------

bool is_tuple(const Checker& ck, NodeId st);
int64_t layout_of(const Checker& ck, NodeId st);
void layout_check(Checker& ck, NodeId st);
// The byte sizes of stored values (the rules lowering lays values out by;
// every type is resolved first): a scalar's size; the size and alignment
// of a field of an extern or packed struct; a struct's alignment, a
// field's offset and the struct's size; an array element's stride; the
// bytes of a fixed-length array's elements. Counted in 128 bits.
int64_t prim_bytes(Checker& ck, TypeId t);
int64_t lay_align(Checker& ck, TypeId t);
int64_t struct_align(Checker& ck, TypeId s);
ByteCount lay_size(Checker& ck, TypeId t);
ByteCount field_off(Checker& ck, TypeId s, int64_t i);
ByteCount struct_bytes(Checker& ck, TypeId s);
ByteCount elem_size(Checker& ck, TypeId t);
ByteCount array_bytes(Checker& ck, TypeId t);
// The program pass that refuses (E0107) a fixed-length array type or an
// extern or packed struct larger than G_TYPE_BYTES_MAX.
void type_sizes(Checker& ck);
void ffi_check(Checker& ck, NodeId d);
void ffi_type_check(Checker& ck, NodeId node, TypeId t, bool result);
bool is_kpl_fn(const Checker& ck, NodeId fn);
bool is_kpl_var(const Checker& ck, NameId name);

// ---- dependent bounds of parameters and results ---------------------------------------

void dep_params(Checker& ck);
int64_t dep_bound(Checker& ck, DeclId fn, int64_t subject, NameId v, NodeId cond);
NodeId dep_term(Checker& ck, DeclId fn, int64_t subject, NameId v, NodeId term, bool arithmetic,
                 const std::string& message);
int64_t dep_term_int(Checker& ck, DeclId fn, NodeId root, NodeId term, int64_t depth);
int64_t dep_node_kind(Checker& ck, NodeId node);
DeclId dep_struct_decl(const Checker& ck, NodeId node);
NodeId dep_check(Checker& ck, NodeId cond);
NodeId dep_as_i64(Checker& ck, NodeId e);
NodeId copy_expr(Checker& ck, NodeId e);
NodeId copy_term(Checker& ck, NodeId t);
// A new node of the kind at the position of `at`, with slots a, b and c.
NodeId made(Checker& ck, int64_t kind, NodeId at, int64_t a, int64_t b, int64_t c = 0);
int64_t mut_value_param(const Checker& ck, DeclId fn, NameId name);

// ---- specifications and their runtime-check forms ----------------------------------------

void spec_fn_checks(Checker& ck, DeclId fn);
void spec_stmt_checks(Checker& ck, NodeId s);
void for_variant(Checker& ck, NodeId s);
NodeId spec_chk(const Checker& ck, NodeId clause);
// The ensures clauses and result bounds of a function, as clause node words
// (read as such by lowering, the verifier and emission through the checked
// program).
std::vector<int64_t> posts_of(const Checker& ck, DeclId fn);
bool post_refined(const Checker& ck, NodeId clause);
NameId spec_result(Checker& ck);
bool result_bound(Checker& ck, TypeId type);
NodeId fn_variant(const Checker& ck, DeclId fn);
void spec_hint(Checker& ck, DeclId fn, NodeId clause);
// ==, !=, <, <=, > or >=: a comparison as specification clauses read it.
bool spec_comparison(int64_t op);
bool param_named(const Checker& ck, DeclId fn, NameId name);

// ---- field invariants and their write windows -----------------------------------------------

void field_invariants(Checker& ck);
void field_windows(Checker& ck);
// The default value (path 0) or default length (path 1) of a struct's
// field, G_INV_UNKNOWN when it cannot be told.
int64_t inv_default(Checker& ck, DeclId s, NameId field, int64_t path);

// ---- member visibility and field lookup ---------------------------------------------------

int64_t file_package(Checker& ck, int64_t file);
int64_t decl_exported(Checker& ck, NodeId node);
void member_check(Checker& ck, NameId name, const std::string& what, NodeId use, int64_t exported,
                  NodeId fix, NodeId owner);
NodeId field_check(Checker& ck, NodeId decl, int64_t i, NodeId use);
int64_t field_is_let(const Checker& ck, NodeId decl, int64_t i);
int64_t default_is_zero(const Checker& ck, NodeId e);
int64_t field_index(const Checker& ck, NodeId decl, NameId name);

// ---- Drop and interface conformance ----------------------------------------------------

NodeId requires_of(const Checker& ck, NodeId fn);
// The declaration of the struct's method of that name, -1 when it has none
// (a raw word, as the compiled program hands it on: wrap it into a DeclId
// only once it is known to be >= 0).
int64_t method_of(const Checker& ck, NameId st_name, NameId method);
ListId ct_params(Checker& ck, NodeId decl);
bool iface_ty_match(Checker& ck, TypeId x, TypeId y, ListId params, TypeListId args);
void check_conformances(Checker& ck);
void check_drop_impl(Checker& ck, NodeId c, NameId st_name);
// The declaration of the struct's drop method, -1 when it has none (a raw
// word, as method_of's).
int64_t drop_method(const Checker& ck, NodeId st);
// The drop methods that dropping a value of type t runs, each once, in the
// order first met: a struct's own, then those of what it holds (fields,
// elements, the cases of an interface or union, the payloads of optionals
// and Shared values). Each type is walked once.
std::vector<int64_t> drop_methods_of(Checker& ck, TypeId t);
int64_t holds_drop(Checker& ck, TypeId t);

// ---- generic constraints ---------------------------------------------------------------

void bind_constraints(Checker& ck);
NodeId constraint_of(const Checker& ck, NodeId p);
int64_t conform_tag(const Checker& ck, NodeId st, NodeId iface);
NameId self_struct(const Checker& ck, NodeId fn);

// ---- locals, scopes and function bodies ------------------------------------------------

inline constexpr int64_t G_LF_LET = 1, G_LF_MOVED = 2, G_LF_EXCL = 4, G_LF_VIEW = 8,
                         G_LF_PARAM = 16, G_LF_OWNED = 32, G_LF_DRAINED = 64, G_LF_FIELD = 128,
                         G_LF_FIELDVIEW = 256, G_LF_CAPT = 512, G_LF_CAPPRIM = 1024,
                         G_LF_CAPOWN = 2048, G_LF_PART = 8192;

// A scope's start: the number of locals when it opened.
struct ScopeMark {
  int64_t locals;
  int64_t uid;
};
int64_t add_local(Checker& ck, NameId name, TypeId type);
// Meets the types that add_local meets declaring a local of the name and
// type (its struct's field types, made on first use), declaring nothing.
void meet_local_types(Checker& ck, NameId name, TypeId type);
// The entry of local_index for the local at index i of the current body.
inline int64_t local_index_entry(const Checker& ck, size_t i) {
  return (ck.index_gen << 32) | static_cast<int64_t>(i + 1);
}
// The newest visible local of a name, -1 when none.
inline int64_t find_local(const Checker& ck, NameId name) {
  const int64_t n = name.raw();
  if (n < 0 || n >= static_cast<int64_t>(ck.local_index.size())) return -1;
  const int64_t e = ck.local_index[static_cast<size_t>(n)];
  if (e == 0 || (e >> 32) != ck.index_gen) return -1;
  return (e & 0xffffffff) - 1;
}
void set_flag_last(Checker& ck, int64_t bits);
ScopeMark scope_open(const Checker& ck);
void scope_close(Checker& ck, const ScopeMark& m);
// A scope of a task block's body closing before the join: a child that
// uses one of its locals (other than reading a value it copies) is refused.
void tb_scope_end(Checker& ck, const ScopeMark& m);
// Closes the scope of a match arm or an if-let branch (node): where it
// falls through, its own locals die at its end (the node's drop list);
// where its path ended, it drops nothing.
void branch_scope_close(Checker& ck, NodeId node, const ScopeMark& m);
void reset_function(Checker& ck);
// Takes the current body's locals out of the local table's index by name.
void unindex_locals(Checker& ck);
void check_function(Checker& ck, DeclId fn);
bool never_fn(const Checker& ck, DeclId fn);
bool never_call(const Checker& ck, NodeId e);
void check_stmt(Checker& ck, NodeId s);
void check_block(Checker& ck, NodeId b);
void set_flags(Checker& ck, int64_t index, int64_t flags);
bool global_here(const Checker& ck, NameId name, NodeId node);
int64_t fields_end(const Checker& ck, int64_t i);
int64_t part_moved(const Checker& ck, int64_t i);
bool infallible_task(Checker& ck, TypeId t);
bool is_linear(Checker& ck, TypeId t);
bool holds_task(Checker& ck, TypeId t);
bool part_field(Checker& ck, TypeId v);
void missing_return(Checker& ck, NodeId node, TypeId r);
bool static_kind(Checker& ck, TypeId t);

// ---- result anchors --------------------------------------------------------------------

NameId view_anchor(Checker& ck, DeclId fn);
bool byval_param(Checker& ck, int64_t l);
bool returns_field(Checker& ck, NodeId value, TypeId r);
void result_anchor_checks(Checker& ck, DeclId fn, TypeId r);
void return_anchor_checks(Checker& ck, NodeId s, NodeId value, TypeId expected, bool field);

// ---- lock frames and failure statements -----------------------------------------------

int64_t lk_fn_id(const Checker& ck);
void lk_escape(Checker& ck, NodeId s, NodeId except);
void lk_open(Checker& ck, NodeId s);
void lk_close(Checker& ck);
void lk_cond(Checker& ck, NodeId cond);
void check_fail(Checker& ck, NodeId s);
TypeId fail_want(Checker& ck, NodeId v);
void propagate_one(Checker& ck, NodeId node, NameId name);
bool ends_terminal(const Checker& ck, NodeId s);

// ---- Checker IX: task blocks and spawn statements ----
void check_task(Checker& ck, NodeId s);
void check_spawn(Checker& ck, NodeId s);
// The children of the block being checked may run from here on.
void tb_children_start(Checker& ck);
NameId uid_name(const Checker& ck, int64_t uid);
TypeId uid_type(const Checker& ck, int64_t uid);
NodeId uid_decl(const Checker& ck, int64_t uid);
std::string ny_party_name(const Checker& ck, NodeId block, int64_t number);
int64_t ny_many(const Checker& ck, NodeId block, int64_t number);
NodeId ny_party_node(const Checker& ck, NodeId block, int64_t number);
std::string ny_why_many(int64_t number);
void ny_remote_party(Checker& ck, NodeId block, DeclId fn, NodeId node, ListId keys, int64_t number);
// Refinement aliases with parameters: checked, and every use expanded in
// place into the refinement it stands for.
void refine_aliases(Checker& ck);
// ---- Checker VIII: lock discipline, task handles, global-borrow notes, for-of members ----

bool lk_place(const Checker& ck, NodeId n);
bool lk_same_place(const Checker& ck, NodeId a, NodeId b);
void lk_use(Checker& ck, NodeId n, TypeId ty, int64_t write);
void lk_await(Checker& ck, NodeId n);
NodeId ny_bound(const Checker& ck, int64_t uid);
int64_t param_pos(const Checker& ck, DeclId fn, NodeId param);
ListId but_cancelled(Checker& ck, ListId list);
// Global-borrow notes and drop effects.
void gb_scan(Checker& ck, NodeId node, int64_t kind, int64_t target, int64_t first, int64_t floor, int64_t holder);
// The globals borrowed since a loan mark, as gb_root's words.
std::vector<int64_t> gb_borrowed(Checker& ck, int64_t first, int64_t floor, int64_t holder);
std::vector<int64_t> gb_borrowed_all(Checker& ck, int64_t first, int64_t floor, int64_t holder,
                                     const std::vector<LoanId>& excluded);
// The globals' lists hold a name id, or -(name + 1) for a whole global, so
// they stay words.
void gb_root(Checker& ck, int64_t key, std::vector<int64_t>& list);
NameId gb_place(Checker& ck, NodeId e);
NameId gb_place_elem(Checker& ck, NodeId e);
bool gd_type(Checker& ck, TypeId t);
bool gd_ty2(Checker& ck, TypeId t, int64_t flag);
int64_t gd_tv(Checker& ck, TypeId t, int64_t flag);
int64_t gd_dv(Checker& ck, DeclId d);
void gd_point(Checker& ck, NodeId node, TypeId t, int64_t first);
void gd_drop_point(Checker& ck, NodeId node, TypeId t, int64_t holder);
void gd_made_at(Checker& ck, NodeId node, TypeId t);
void gd_take(Checker& ck, NodeId e);
void gd_made_end(Checker& ck);
void gd_made_clear(Checker& ck);
// Drop functions as declaration words, the form gd_targ_drops keeps.
void gd_fns(Checker& ck, TypeId t, std::vector<int64_t>& list);
TypeId gd_targ(Checker& ck, ListId params, TypeListId args, int64_t i);
// For-of members: the innermost loop binding a name (-1 none), the facts
// of a member (-1 when the node is no such read), x.[f], T::[v], and a
// struct built field by field.
int64_t fo_of_name(const Checker& ck, NameId name);
// Opens the walk of a for-of loop or of a struct built field by field, at
// `node`, over `walked` (variants 1 for an enum's variants, 0 for fields):
// declares the member's type parameter, named by the loop variable with
// ".type" appended, and pushes the loop's frame. Returns the parameter's
// declaration node; fo_close_walk pops the frame.
NodeId fo_open_walk(Checker& ck, NameId name, NodeId node, TypeId walked, int64_t variants);
void fo_close_walk(Checker& ck);
bool fo_fact(const Checker& ck, NodeId node);
TypeId fo_reflect(Checker& ck, NodeId node);
// A name that an open for-of loop binds and no local hides stands for the
// loop's member, also where a function of that name exists: used as a
// value or called, it is refused (true then).
bool fo_name_use(Checker& ck, NodeId node, NameId name);
TypeId fo_field(Checker& ck, NodeId node, int64_t p, TypeId a);
TypeId named_type(Checker& ck, NameId name);
TypeId check_variant_of(Checker& ck, NodeId node);
TypeId check_build(Checker& ck, NodeId node);

// ---- Shared, Weak and Sealed payloads; content predicates and std intrinsics ----------

std::string sealed_bad(Checker& ck, TypeId t, const std::string& path);
int64_t sh_layer(Checker& ck, TypeId t);
int64_t through_shared(Checker& ck, NodeId node);
bool carries_ref(Checker& ck, TypeId t);
bool impl_carries_ref(Checker& ck, NodeId st, TypeId iface);
bool is_opt_ref(Checker& ck, TypeId t);
bool holds_arena(Checker& ck, TypeId t);
bool holds_fn_value(Checker& ck, TypeId t);
bool holds_atomic(Checker& ck, TypeId t);
bool holds_rref(Checker& ck, TypeId t);
// Whether a value of the type may hold region references anywhere: also
// through a Shared's payload, an enum's payloads and the structs that
// implement an interface (the region store rule asks it of the value kept).
bool may_hold_rref(Checker& ck, TypeId t);
// Whether a value of the type reaches a Shared or Weak cell whose payload
// may hold region references (a place any owner of the cell may write).
bool reaches_region_cell(Checker& ck, TypeId t);
bool droppable(Checker& ck, TypeId t);
bool is_string_type(Checker& ck, TypeId t);
bool owning_expr(const Checker& ck, NodeId e);
bool is_local_global(const Checker& ck, NodeId decl);
bool std_path(const std::string& std_dir, const std::string& path);
bool std_sync_path(const std::string& std_dir, const std::string& path);
bool in_std(const Checker& ck, NodeId node);
bool in_std_sync(const Checker& ck, NodeId node);
std::string intrinsic_of(const Checker& ck, NodeId decl);
int64_t ord_arg(const Checker& ck, NodeId arg);

// ---- loans ---------------------------------------------------------------------------------

// A value's carried loans are a std::vector<LoanId> in the order the loans
// were taken; the loan routines take and give them so, never keys (those
// are VarKey). A loan's holder stays a plain word: a uid, or 0 for the
// statement's temporaries.

inline constexpr int64_t G_LF_STATIC = 4096;
inline constexpr int64_t G_VIA = -2;
bool is_via(const Checker& ck, ListId path);
bool paths_overlap(const Checker& ck, ListId p, ListId q);
int64_t rc_slot(int64_t key);
void rc_add(Checker& ck, int64_t key, int64_t mode, int64_t delta);
void add_record(Checker& ck, LoanId id, int64_t key, int64_t mode, int64_t holder, NameId name,
                ListId path);
LoanId loan_push_at(Checker& ck, int64_t key, int64_t mode, int64_t holder, NameId name, ListId path);
int64_t loan_mode(const Checker& ck, int64_t key);
int64_t loan_mode_at(const Checker& ck, int64_t key, ListId path);
// A conflict with the loans of the variable (key, path): the error, its
// message ending with the variable's name, with notes on where the loan
// that conflicts was taken and where its holder is used later.
void loan_conflict(Checker& ck, NodeId node, const std::string& code, const std::string& message, NameId name,
                   int64_t key, ListId path);
LoanId borrow(Checker& ck, int64_t key, int64_t mode, NameId name);
bool inside_held(const Checker& ck, int64_t key, ListId path, int64_t hold);
void loan_remove(Checker& ck, size_t pos);
void filter_loans(Checker& ck, int selector, int64_t value);
void release_temps(Checker& ck);
// A variable keeps these loans past their statement: one that a call's
// result holds into a Shared argument (sh_marks) is refused (E0445). Every
// way a holder takes loans, anew or again after the statement ended them
// (the bindings of if-let and match arms), passes here.
void sh_kept(Checker& ck, const std::vector<LoanId>& ids);
void set_owner(Checker& ck, const std::vector<LoanId>& ids, int64_t holder);
int64_t carry_mode(const Checker& ck, const std::vector<LoanId>& ids);
std::vector<LoanId> dup_owned(Checker& ck, int64_t holder);
std::vector<LoanId> owned(const Checker& ck, int64_t holder);
void remove_ids(Checker& ck, const std::vector<LoanId>& ids);
// Membership in a list of words of any kind (the typed lists use the template).
bool has_id(const std::vector<int64_t>& ids, int64_t id);
// The row of a loan in the table, or -1; the rows of the loans with these
// ids, in table order.
int64_t loan_row(const Checker& ck, LoanId id);
// Rows of the loan table, sorted and each once: the few a value carries
// are kept in place, so that asking for them allocates nothing.
class LoanRows {
 public:
  LoanRows() = default;
  LoanRows(LoanRows&&) = default;
  LoanRows& operator=(LoanRows&&) = default;
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const size_t* begin() const { return data(); }
  const size_t* end() const { return data() + n_; }
  size_t operator[](size_t i) const { return data()[i]; }
  void push_back(size_t v) {
    if (!spilled_ && n_ < kInline) {
      in_[n_++] = v;
      return;
    }
    if (!spilled_) {
      heap_.assign(in_, in_ + n_);
      spilled_ = true;
    }
    heap_.push_back(v);
    n_++;
  }
  // Sorts the rows and keeps each once.
  void settle();
  friend bool operator==(const LoanRows& a, const std::vector<size_t>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < b.size(); i++)
      if (a[i] != b[i]) return false;
    return true;
  }

 private:
  static constexpr size_t kInline = 8;
  size_t* data() { return spilled_ ? heap_.data() : in_; }
  const size_t* data() const { return spilled_ ? heap_.data() : in_; }
  size_t in_[kInline] = {};
  size_t n_ = 0;
  bool spilled_ = false;
  std::vector<size_t> heap_;
};
LoanRows loan_rows(const Checker& ck, const std::vector<LoanId>& ids);
// The keys of the loans with these ids, in table order; the keys of the
// loans a holder holds.
std::vector<VarKey> loan_keys(const Checker& ck, const std::vector<LoanId>& ids);
std::vector<VarKey> held_keys(const Checker& ck, int64_t holder);
bool derives_from(Checker& ck, const std::vector<LoanId>& ids, int64_t key);
bool any_newer(const Checker& ck, LoanId id);
bool lent_by(const Checker& ck, int64_t holder, int64_t key, int64_t depth);
int64_t sh_root_of(Checker& ck, VarKey key, int64_t depth);
int64_t sh_root_ids(Checker& ck, const std::vector<LoanId>& ids);
void sh_low_mark(Checker& ck, const std::vector<LoanId>& ids, NodeId node);
void scope_check(Checker& ck, int64_t first);
void reset_loans(Checker& ck);

// ---- flow snapshots ------------------------------------------------------------------------

FlowSnapshot snapshot(const Checker& ck);
FlowSnapshot snapshot_since(Checker& ck, int64_t mark);
void undo_to(Checker& ck, int64_t mark);
void set_loans(Checker& ck, const FlowSnapshot& s);
void restore(Checker& ck, const FlowSnapshot& s);
void merge(Checker& ck, const FlowSnapshot& s);
void check_consistent(Checker& ck);
void loop_moves(Checker& ck, const FlowSnapshot& s);

// ---- expressions ---------------------------------------------------------------------------

// An expression's type. `expected` is the type the context expects of it
// (-1 none): literals, operators, calls and matches take it as a hint;
// check_expr_t also requires the type to be accepted there.
TypeId check_expr(Checker& ck, NodeId e, TypeId expected = TypeId::none());
TypeId check_expr_t(Checker& ck, NodeId e, TypeId expected);
void check_cond(Checker& ck, NodeId e);
// Whether evaluating an expression reads nothing but literals, names and
// operators over them: no call or other effect.
bool is_pure_expr(const SyntaxTree& t, NodeId n);
bool accepts(Checker& ck, TypeId e, TypeId f, bool nested);
TypeId unrefined(Checker& ck, TypeId t);
ZeroedColumn::Row expr_type(Checker& ck, NodeId n);
// The type check_expr recorded for a node (void for a node never checked),
// read and set as a type id. A node outside the tree or the column is an
// internal failure.
[[noreturn, gnu::cold, gnu::noinline]] void expr_row_fault(const Checker& ck, NodeId n);
inline size_t expr_row(const Checker& ck, NodeId n) {
  const int64_t i = n.raw();
  if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(ck.tree().size()) ||
      static_cast<uint64_t>(i) >= ck.node[NC_EXPR_TYPE].size()) [[unlikely]]
    expr_row_fault(ck, n);
  return static_cast<size_t>(i);
}
inline TypeId expr_ty(const Checker& ck, NodeId n) { return TypeId(ck.node[NC_EXPR_TYPE].get(expr_row(ck, n))); }
inline void set_expr_ty(Checker& ck, NodeId n, TypeId ty) {
  ck.node[NC_EXPR_TYPE].set(expr_row(ck, n), static_cast<int32_t>(ty.raw()));
}
bool imm_of(const Checker& ck, NodeId n);
int64_t simple_local(const Checker& ck, NodeId n);
inline int64_t global_root(NameId name) { return -1 - name.raw(); }
bool in_pure(const Checker& ck);
void pure_check_global(Checker& ck, NodeId node, NameId name);
void mismatch(Checker& ck, NodeId node, TypeId e, TypeId f);
void anchor_mismatch(Checker& ck, NodeId node, TypeId e, TypeId f);
bool void_call(Checker& ck, NodeId node, TypeId t);
// A value stored into a refinement type (both types resolved): E0813 for a
// literal outside its bounds; any other value, unless its own type's bounds
// lie within, is checked at run time (the node's refinement-check entry).
void refine_store(Checker& ck, NodeId node, TypeId target, TypeId value);
NodeId read_base(const Checker& ck, NodeId n);
void path_module_check(Checker& ck, NodeId node);
// The type word of an integer type ("i64", "u8"); E0312 when an integer
// literal does not fit the width and signedness of t.
std::string int_word(Checker& ck, TypeId r);
void lit_fits(Checker& ck, NodeId node, TypeId t);
TypeId int_to_float(Checker& ck, NodeId node, TypeId t);

// ---- calls: dispatch, arguments, inference, builtins --------------------------------------

// `expected` is the type the call's context expects of its value (none: no type).
TypeId check_call(Checker& ck, NodeId call, TypeId expected);
TypeId check_user_call(Checker& ck, NodeId call, NameId name, TypeId expected);
TypeId check_user_call0(Checker& ck, NodeId call, NameId name, TypeId expected);
TypeId check_builtin(Checker& ck, NodeId call, NameId name, TypeId expected);
void argc_check(Checker& ck, NodeId call, int64_t n, NameId name);
void check_intrinsic(Checker& ck, NodeId call, const std::string& name);
// The type std::type_name's argument names (0 after E0400), and the check
// that std::compile_error's message is known when the program is built.
TypeId type_arg(Checker& ck, NodeId arg);
void ce_message(Checker& ck, NodeId arg);
void names_fix(Checker& ck, NodeId call, NameId name);
std::string new_form(const std::string& old);
TypeId sealed_of(Checker& ck, TypeId t);
// Sealed(v) and the Sealed:: operations (callee names "__sealed_...").
TypeId check_sealed_call(Checker& ck, NodeId call, NameId name, const std::string& text, TypeId expected);
// Arguments.
void check_arg(Checker& ck, NodeId arg, TypeId h, int64_t mut, int64_t idx);
bool same_ranges(Checker& ck, TypeId s, TypeId t);
bool accepts_arg(Checker& ck, TypeId e, TypeId f);
void variadic_args(Checker& ck, NodeId call, DeclId decl);
TypeId self_clone(Checker& ck, TypeId t, const std::vector<NodeId>& params);
struct AnchorRecord {
  std::vector<LoanId> arg_loans;
  std::vector<int64_t> path, sealed_path;  // node words, handed to node_list as they are
  int64_t index = -1;
  NodeId shared_arg, view_arg, path_arg, sealed_arg;
};
AnchorRecord value_call_args(Checker& ck, TypeId fty, ListId args, int64_t count);
void anchor_arg(Checker& ck, AnchorRecord& rec, NodeId arg, TypeId pt, int64_t i,
                const std::vector<NameId>& fields, NameId name, int64_t mark);
std::vector<LoanId> anchor_result(Checker& ck, AnchorRecord& rec, const std::vector<LoanId>& ids,
                                   NodeId call, int64_t flag);
void growable_param_arg(Checker& ck, TypeId p, int64_t mut, NodeId arg, NodeId param, NodeId call);
void growable_check(Checker& ck, TypeId p, int64_t mut, NodeId arg);
void cstr_arg(Checker& ck, NodeId arg, NameId name);
void check_args_read(Checker& ck, NodeId call, const std::string& name);
// Inference: a callee's compile-time parameters and what each is bound to,
// a type id for a type parameter and a term for a value parameter (0 not
// bound yet).
struct BindingStore {
  std::vector<NodeId> params;
  std::vector<int64_t> binds;
};
void unify(Checker& ck, NodeId node, TypeId p, TypeId a, BindingStore& b);
void unify_term(Checker& ck, NodeId node, Term t, Term u, BindingStore& b);
void unify_quiet(Checker& ck, NodeId node, TypeId p, TypeId a, BindingStore& b);
ListId infer_ct(Checker& ck, NodeId call, DeclId callee, TypeId expected);
void iface_args(Checker& ck, DeclId callee, BindingStore& b);
TypeId subst_known(Checker& ck, TypeId t, const BindingStore& b);
void terms_fit(Checker& ck, NodeId node, TypeId e, TypeId f);
bool foreign_ty(Checker& ck, TypeId t);
bool foreign_term(Checker& ck, Term term);
bool defaults(const Checker& ck, DeclId fn, NodeId p);
void type_args_hold_no_refs(Checker& ck, NodeId call, DeclId callee);
void constraints_hold(Checker& ck, NodeId call, DeclId callee);
void generic_defaults(Checker& ck);
// E0406 where a generic call binds a type parameter that its callee copies
// (std::copy, there or in the generic code it calls) to a type whose drop
// would run twice.
void generic_copies(Checker& ck);

// Failures of calls, propagation and sendability.
bool is_task_fn(const Checker& ck, DeclId decl);
bool list_has(const Checker& ck, ListId list, int64_t id);
ListId call_fails(Checker& ck, NodeId e);
ListId future_fails(Checker& ck, TypeId t);
void propagate_check(Checker& ck, NodeId node, ListId fails);
bool sendable(Checker& ck, TypeId t);
void cx_unhandled(Checker& ck, NodeId call);
// What values of a type hold (the rest are with the bodies' services).
bool static_written(const Checker& ck, DeclId decl);
// Task blocks given to calls, and the global-borrow notes of calls (kind 0
// a named function's declaration, 1 a function value's type).
void tasks_pass(Checker& ck, NodeId arg, DeclId callee, int64_t pos, TypeId ptype);
void gb_note(Checker& ck, NodeId call, DeclId callee);
void gb_note(Checker& ck, NodeId call, int64_t kind, int64_t target);

// ---- Checker IX: the global-borrow pass ----
// Reports E0461 where a call or a drop may write a var global borrowed
// there, by the effect summary.
void gb_checks(Checker& ck);
// `seen` and `out` hold drop functions as declaration words, like gd_targ_drops.
void gb_tp_arg(Checker& ck, TypeId type, std::vector<int64_t>& seen, std::vector<int64_t>& out);
bool gb_tps(Checker& ck, TypeId type, std::vector<TypeId>& out);

// ---- Checker VII: method calls, Address methods, len, arrays, strings and views ----

// The type of a receiver path (fields and indexes from a local or a
// global) without checking it; -1 for anything else.
TypeId recv_type(Checker& ck, NodeId e);
// Rewrites x.m(...) into a plain call; false when a softened error ended
// the call (it then gives void and is refused by lowering).
bool method_call(Checker& ck, NodeId call);
bool array_method(Checker& ck, NodeId call, TypeId t);
bool array_pop_try(Checker& ck, NodeId e);
bool address_method(Checker& ck, NodeId call, NodeId callee, NodeId recv, NameId name);
// The value operands of an atomic Address operation (0 to 2); -1 for a
// name that is none.
int64_t addr_atomic_nv(std::string_view op);
TypeId address_arg(Checker& ck, NodeId call, NodeId arg, const std::string& what);
void refuse_call(Checker& ck, NodeId call);
// The argument count of a builtin; false (all arguments checked, the call
// refused) when it differs and the error was softened.
bool builtin_arity(Checker& ck, NodeId call, int64_t n, NameId name);
// len, std::type_name, std::to_static, std::compile_error, hash, equal.
TypeId check_value_builtin(Checker& ck, NodeId call, NameId name, const std::string& text);
// The string words, the float and bit intrinsics, push, __vidx, __view,
// __str_add, clear and pop.
TypeId check_array_builtin(Checker& ck, NodeId call, NameId name, const std::string& text);
// ---- Checker IX: select, cancellation, region functions, locks and exports ----

void check_select(Checker& ck, NodeId sel);
// The no-blocking-version node of each function declaration as the bodies
// left it (0: it has a blocking version), before it spreads along awaits.
std::vector<int64_t> no_blocking_table(const Checker& ck);
void blocking_versions(Checker& ck);
void cancel_checks(Checker& ck);
void region_functions(Checker& ck, DeclId entry);
// Whether the function allocates in its caller's region (known once
// region_functions has run).
bool region_allocating(const Checker& ck, DeclId fn);
void lock_checks(Checker& ck);
void stop_checks(Checker& ck);
// How a parameter (result 0) or result (1) of this type crosses to C: the
// emitter's conversion kind, -1 when it cannot.
int64_t export_kind(Checker& ck, TypeId type, int64_t result);
void export_checks(Checker& ck);

// ---- the whole-program passes ------------------------------------------------------------

void check_program(Checker& ck);
// The call graph's components (one word per node, 0 none) and the pass
// that checks the cycles of calls carrying a #variant and keeps the table.
std::vector<int64_t> call_components(const Checker& ck);
void variant_cycles(Checker& ck);
void entry_checks(Checker& ck);
void on_trap_check(Checker& ck);
void on_failure_check(Checker& ck);

// ---- Checker VI: casts, new, ?, await, match, for, if-let, reserve, globals order ----

int64_t enum_count(Checker& ck, TypeId r);  // a plain enum's variants
int64_t val_lo(Checker& ck, TypeId t);
int64_t val_hi(Checker& ck, TypeId t);
bool val_wide(Checker& ck, TypeId t);
bool narrowing(int64_t from_kind, int64_t to_kind);
bool narrows(Checker& ck, TypeId f, TypeId t);
bool form_fits(Checker& ck, NodeId x, TypeId f, int64_t lo, int64_t hi);
void low_bits_cast(Checker& ck, NodeId node);
void cast_check(Checker& ck, NodeId node, TypeId from, TypeId to);
TypeId check_cast(Checker& ck, NodeId node);
// For loops; break and continue record into the innermost loop frame.
void check_jump(Checker& ck, NodeId node, bool is_break);
void clear_loops_and_regions(Checker& ck);
void check_for(Checker& ck, NodeId s);
void check_for_of(Checker& ck, NodeId s);
// Patterns and match; the special arms and the report of a match that is
// not exhaustive.
TypeId check_match(Checker& ck, NodeId m, bool expr, TypeId expected);
void join_ends(Checker& ck, NodeId m, const FlowSnapshot& before, const std::vector<FlowSnapshot>& ends);
void check_pattern(Checker& ck, NodeId p, TypeId ty);
bool pat_binds(Checker& ck, NodeId p);
void pat_fits(Checker& ck, NodeId p, int64_t v, TypeId ty);
int64_t match_root(Checker& ck, NodeId place, NameId& root_name, bool& may_change);
// The start of an arm that binds parts of the scrutinee: a scrutinee made
// here (owned) is held by a hidden local, "match." + the arm's node id, that
// drops it at the arm's end and holds again the loans the value carried
// (through: what it refers to stays lent while the arm runs); then the
// matched place's root (match_root).
int64_t arm_scrutinee_root(Checker& ck, NodeId arm, TypeId ty, NodeId scrut, bool owned, const LoanTable& through,
                           NameId& root_name, bool& may_change);
bool sealed_inside(Checker& ck, TypeId ty);
bool sealed_place(Checker& ck, NodeId x);
NodeId type_scrutinee(Checker& ck, NodeId x);
void tm_refine(Checker& ck, NodeId param, TypeId ty);
TypeId check_type_match(Checker& ck, NodeId m, NodeId param, bool expr);
TypeId check_type_arm(Checker& ck, NodeId arm, TypeId ty, NodeId scrut, bool owned, bool expr, bool known,
                       TypeId result, const LoanTable& through, std::vector<FlowSnapshot>& tried);
// The loans of a match's scrutinee (their rows), and the same loans taken
// again for the bindings of an arm when the scrutinee has no root variable.
LoanTable carried_rows(const Checker& ck, const std::vector<LoanId>& ids);
void hold_through(Checker& ck, const LoanTable& through, int64_t holder);
// An arm's guard; the flags it leaves are kept in `tried`, since a guard
// runs before the later arms are tried.
void check_guard(Checker& ck, NodeId guard, bool expr, std::vector<FlowSnapshot>& tried);
// `handled` collects the names of the failures the arms handle.
TypeId check_fail_arm(Checker& ck, NodeId arm, ListId fails, std::vector<int64_t>& handled, bool expr,
                       TypeId expected);
void not_covered(Checker& ck, NodeId m, TypeId ty, const std::vector<uint8_t>& covered, bool expr);
std::string enum_written(Checker& ck, NodeId m);
// Whether an expression may fail after a suspension, or with failures only
// known once it is checked.
bool late_fails(Checker& ck, NodeId x);
// The ? operator and await. The failures of a call are those its callee
// declares, known before the call is checked (the call checks widen this);
// a failure handed on must be declared by the function (E0503), or in fix
// mode gets a "declare" fix line.
TypeId check_try(Checker& ck, NodeId node, TypeId expected);
TypeId check_await(Checker& ck, NodeId n);
bool is_pop_call(const Checker& ck, NodeId n);
ListId known_call_fails(const Checker& ck, NodeId x);
void propagate_failure(Checker& ck, NodeId node, NameId name);
void check_iflet(Checker& ck, NodeId s);
// Regions, new and fixed-length arrays.
void check_reserve(Checker& ck, NodeId s);
void arena_mutable(Checker& ck, NodeId x, const std::string& what);
void no_region_value(Checker& ck, TypeId u, NodeId node);
TypeId check_new(Checker& ck, NodeId node, TypeId expected);
TypeId check_new_arena(Checker& ck, NodeId node);
int64_t rd_of(Checker& ck, NodeId n);
NodeId array_param_of(Checker& ck, NodeId x);
NodeId param_decl_of(Checker& ck, int64_t local);
void note_resize(Checker& ck, NodeId x, NodeId node);
void view_len_error(Checker& ck, NodeId node, TypeId ty);
void fixed_len_error(Checker& ck, NodeId node, TypeId ty);
bool in_region_object(Checker& ck, NodeId x);
void fixed_args_check(Checker& ck);
// The globals pass, the initialisation order and field defaults. Reads of
// globals record their use with note_global_use, calls made by an
// initialiser with note_init_call.
void check_globals(Checker& ck);
void note_global_use(Checker& ck, NameId name);
void note_init_call(Checker& ck, DeclId callee);
void init_order(Checker& ck);
bool const_default(Checker& ck, NodeId e);
void field_defaults(Checker& ck);

// ---- places: literals, fields, indexes, borrows, moves, assignment, drops, loops ----

int64_t local_of_uid(const Checker& ck, int64_t uid);

// Place paths and touch tables.
ListId place_path(Checker& ck, NodeId e);
ListId loan_path(Checker& ck, TypeId type, ListId path);
bool holds_shared(Checker& ck, TypeId t);
void shared_reach(Checker& ck, TypeId t, std::vector<TypeId>& list);
int64_t sh_key(Checker& ck, TypeId p);
int64_t sh_tid(int64_t k, int64_t use);
void cl_touch_at(Checker& ck, int64_t uid, int64_t mode, NodeId node);
void tb_touch(Checker& ck, int64_t uid, int64_t mode, ListId path);
void tb_touch_local(Checker& ck, int64_t index, int64_t mode, NodeId node);
void tb_borrow(Checker& ck, int64_t key, int64_t mode);
void tb_call(Checker& ck, DeclId fn, NodeId node);
// A party that lets a value of the type go calls its drop functions.
void tb_drop(Checker& ck, TypeId t, NodeId node);
void tb_global(Checker& ck, int64_t key, int64_t mode, NodeId node);
void tb_shared_use(Checker& ck, TypeId t, NodeId node);
void tb_shared_write(Checker& ck, TypeId t, NodeId node);

// Pending argument loans, element holds, moved-held roots.
void pending_add(Checker& ck, int64_t key, int64_t mode, NameId name, int64_t pos, bool indexed);
std::vector<LoanId> pending_start(Checker& ck, int64_t mark, int64_t keep, NodeId call);
std::vector<LoanId> hold_push(Checker& ck, int64_t l, const std::vector<NameId>& names, int64_t level);
std::vector<LoanId> elem_hold(Checker& ck, NodeId place);
void elem_release(Checker& ck, const std::vector<LoanId>& ids);
int64_t mv_hold(Checker& ck, NodeId place);
void mv_release(Checker& ck, int64_t u);
bool mv_held(const Checker& ck, int64_t u);
bool reserving(const Checker& ck, int64_t u);
int64_t place_root_key(Checker& ck, NodeId place);
NameId place_root_name(Checker& ck, NodeId place);

// Views, anchors and static references.
bool carries_ref(Checker& ck, TypeId t);
bool refers(Checker& ck, TypeId t);
bool holds_rref(Checker& ck, TypeId t);
void region_store(Checker& ck, NodeId node, int64_t depth, std::string_view message);
// The region depth of the place a store writes: its root variable's, or,
// through a reference or a view, the shallowest of what it may point into
// (of a place expression; of the place a mut borrow names).
// known (when given) tells whether the depth is that of the very region
// the written region object lies in, not only the shallowest it may.
int64_t store_depth(Checker& ck, NodeId place, bool into = true, bool* known = nullptr);
int64_t ref_store_depth(Checker& ck, NodeId ref, bool* known = nullptr);
// The type a mut borrow's path step (a field or an index segment) reaches
// from the type before it, through references; none where it reaches none.
TypeId ref_step_type(Checker& ck, TypeId cur, NodeId seg);
// A store of region references into the object a let copy of a parameter
// that is not mut holds (let m = a; m.succ = b): E0710, as for a store
// through the parameter itself, since no caller judges the regions of
// what it gives that way. True when it is raised.
bool passed_object_store_check(Checker& ck, NodeId place, NodeId value, TypeId vt);
// An array field of a region object grows in the innermost region open on
// its arena: pushed to (site the push, place the array) or borrowed mutably
// (a mut &path into a region object whose target holds a growable array;
// the places of take and replace and the borrow a for loop walks aside,
// which do not grow it) while a deeper region is open, or while the object
// may lie in an older region of the caller, E0709. region_growth_pass
// judges the growths left for it once the region pass knows which bodies
// make objects in their caller's region.
void region_push_growth_check(Checker& ck, NodeId site, NodeId place);
void region_borrow_growth_check(Checker& ck, NodeId ref, TypeId target);
void region_growth_pass(Checker& ck);
NameId ret_anchor(Checker& ck, DeclId fn);
TypeId path_type(Checker& ck, TypeId t, const std::vector<NameId>& fields);
int64_t anchor_through(Checker& ck, NameId anchor);
int64_t static_result(Checker& ck, DeclId fn);
int64_t root_static_of(Checker& ck, VarKey key, int64_t depth);
int64_t static_loans(Checker& ck, const std::vector<LoanId>& ids);
NodeId static_param(Checker& ck, int64_t uid);
// The parameters (their declarations) a key's or the loans' references
// are rooted in, appended to out; 0 when some root is not a parameter.
int64_t param_root(Checker& ck, VarKey key, std::vector<NodeId>& out, int64_t depth);
int64_t param_roots(Checker& ck, const std::vector<LoanId>& ids, std::vector<NodeId>& out);
int64_t need_static(Checker& ck, const std::vector<LoanId>& ids, NodeId node);
ListId via_path(Checker& ck, ListId path);
void mark_via(Checker& ck, const std::vector<LoanId>& ids);
TypeId view_array(Checker& ck, TypeId elem);
bool is_view(Checker& ck, TypeId t);
int64_t static_place(Checker& ck, NodeId node);
int64_t static_callee(Checker& ck, NodeId callee);
int64_t static_read(Checker& ck, NodeId node);
void global_store_check(Checker& ck, NodeId target, NodeId value, const std::vector<LoanId>& loans);
void store_ref_check(Checker& ck, NodeId node, int64_t through, TypeId vt, NodeId value);
void static_field_value(Checker& ck, DeclId field, TypeId vt, NodeId value);
void static_fields_check(Checker& ck);
// What calls ask of static references.
int64_t let_global_key(Checker& ck, VarKey key);
int64_t root_static(Checker& ck, VarKey key, std::vector<NodeId>& out, int64_t depth);
void param_arg(Checker& ck, NodeId param, TypeId ptype, NodeId arg, int64_t start);
int64_t type_args_refer(Checker& ck, NodeId call, DeclId callee);
int64_t arg_root(Checker& ck, NodeId node);
void static_arg_check(Checker& ck, NodeId arg, TypeId ptype, const std::vector<LoanId>& loans);
void static_params_check(Checker& ck);

// Drops and task handles.
bool infallible_task(Checker& ck, TypeId t);
bool is_linear(Checker& ck, TypeId t);
bool holds_task(Checker& ck, TypeId t);
bool droppable(Checker& ck, TypeId t);
bool is_string_type(Checker& ck, TypeId t);
bool unjoined(Checker& ck, int64_t i);
void linear_error(Checker& ck, NodeId node, int64_t i);
void record_drops(Checker& ck, NodeId node, int64_t first);
void record_fail_drops(Checker& ck, NodeId node);
void drop_borrow_check(Checker& ck, NodeId at, const std::vector<LoanId>& ids, int64_t holder);
void no_unjoined(Checker& ck, NodeId node);
// at_split: the locals' flag words at the split, by local index.
void linear_merge_check(Checker& ck, const std::vector<int64_t>& at_split, const FlowSnapshot& s);
void note_held(Checker& ck, NodeId node);
void pause_in_regions(Checker& ck, NodeId node);

// Field parts and partial moves.
int64_t fields_end(const Checker& ck, int64_t i);
int64_t part_moved(const Checker& ck, int64_t i);
bool path_under(const std::string& a, const std::string& b);
int64_t tracked_field(Checker& ck, NodeId node);
bool part_move(Checker& ck, NodeId node, int64_t part);
void part_whole(Checker& ck, NodeId node, int64_t l);
void part_use(Checker& ck, NodeId place, int64_t l, const std::vector<NameId>& names, int64_t exact);
void part_read(Checker& ck, NodeId base, NodeId place, int64_t w);
void part_whole_again(Checker& ck, NodeId place);
NodeId drop_on_path(Checker& ck, NodeId node);
void value_moves(Checker& ck, NodeId node, TypeId t);

// Places that are written, and assignment.
TypeId place_base_ty(Checker& ck, NodeId n);
bool mut_field(Checker& ck, NodeId a);
NodeId read_field(Checker& ck, NodeId n);
TypeId sealed_of(Checker& ck, TypeId t);
void sealed_write_err(Checker& ck, NodeId node);
void sealed_mut_ref_err(Checker& ck, NodeId node);
void sealed_into_check(Checker& ck, NodeId node, TypeId t);
void sealed_write_check(Checker& ck, NodeId place);
void let_field_check(Checker& ck, NodeId n, NodeId e);
void mut_field_value(Checker& ck, DeclId d, NodeId v);
bool refs_view(Checker& ck, NodeId n);
bool via_of(Checker& ck, const std::vector<LoanId>& ids, NodeId n);
bool is_view_param(Checker& ck, TypeId t);
void field_view_carry(Checker& ck, NodeId node);
void field_write(Checker& ck, DeclId d, TypeId ft, NodeId v);
int64_t place_check_in(Checker& ck, NodeId node);
int64_t place_check(Checker& ck, NodeId node);

// ---- the write of a place (places/writes.cpp) ----
// Every form that changes what a place holds goes through write_place
// before the value it stores is typed and store_into after (or
// value_typed alone when it stores no value of its own).
enum class WriteOf : uint8_t {
  kReplaced,  // the place gets a new value: an assignment's target, the place of take and replace
  kChanged,   // what the place holds changes: push, pop, clear, __str_add, a callee's mut parameter
};
struct PlaceWrite {
  NodeId site;        // the assignment or call the store's errors stand at
  NodeId place;       // what is written
  WriteOf of = WriteOf::kReplaced;
  int64_t root = 0;     // the loan key of the place's root (0: none)
  int64_t through = 0;  // the place is reached through a reference, a view or a mut field
  // While the value is typed: the array held nearest the root, the root
  // noted as moved-held, a global's place in use.
  std::vector<LoanId> held;
  int64_t moved_held = -1;
  NameId in_use;
  bool holding = false;
};
PlaceWrite write_place(Checker& ck, NodeId site, NodeId place, WriteOf of, bool value_follows);
void value_typed(Checker& ck, PlaceWrite& w);
void store_into(Checker& ck, PlaceWrite& w, NodeId value, TypeId vt);
// The place that a borrow `&x.f[i]` names, as the expression x.f[i] (made
// for the write path, typed from the borrow's steps); none for a step of
// a field walk.
NodeId ref_place(Checker& ck, NodeId ref);
// The loan key of region objects: a borrow into a region object also
// borrows the part of every object of its struct (any binding may reach
// the same object), with the path (struct name, fields...). No variable
// has key 0.
inline constexpr int64_t kRegionObjects = 0;
void region_object_borrow(Checker& ck, NodeId decl, const std::vector<NameId>& fields, int64_t mode, NameId name,
                          bool arg, std::vector<LoanId>& loans);
// What code that writes region objects of a struct is noted as writing,
// for the global-borrow pass to judge calls made while such objects are
// borrowed: a key of its own per struct and first field written ("S.f"),
// or the struct's name for the whole object. No global has such a name.
NameId region_object_key(Checker& ck, NodeId decl, NameId field);
// The region struct a type refers to as a region object (also through an
// optional), none for any other type.
NodeId region_object_struct(Checker& ck, TypeId t);
// A call's writes through its callee's mut parameters: region objects
// given as they are (E0410 when borrowed), region objects reached through
// what is lent (E0410), and the one region they all come from (E0709).
// The call's argument loans recorded from `mark` on are its own.
void call_writes(Checker& ck, NodeId call, DeclId decl, int64_t mark);
// Whether a value is a Shared made there: Shared(v), Shared(Mutex(v)), ...
bool shared_made(Checker& ck, NodeId value);
bool static_kind(Checker& ck, TypeId t);
TypeId check_assign(Checker& ck, NodeId a);

// Indexes, fields, tuple elements, array and struct literals, zero values.
bool in_list(const std::vector<NodeId>& list, NodeId node);
NodeId as_i64(Checker& ck, NodeId e);
void check_index_of(Checker& ck, NodeId node);
void check_index_int(Checker& ck, NodeId x);
TypeId check_index(Checker& ck, NodeId node);
TypeId check_take(Checker& ck, NodeId node);
void len_call(Checker& ck, NodeId node);
TypeId check_field(Checker& ck, NodeId node);
TypeId check_array(Checker& ck, NodeId node, TypeId e);
NodeId builtin_call(Checker& ck, NodeId node, const std::string& name, NodeId arg);
int64_t lock_kind_call(Checker& ck, NodeId node);
int64_t sealed_array_lit(Checker& ck, NodeId node, TypeId x);
int64_t anon_struct_lit(Checker& ck, NodeId node, TypeId x);
TypeId check_struct_lit(Checker& ck, NodeId node, TypeId x);
TypeId struct_lit_infer(Checker& ck, NodeId node, DeclId s, TypeId d);
TypeId check_struct_expr(Checker& ck, NodeId node, TypeId x);
TypeId check_array_expr(Checker& ck, NodeId node, TypeId x);
void check_default(Checker& ck, TypeId type, int64_t depth);

// Borrows.
TypeId check_ref(Checker& ck, NodeId node);

// Unknown fields and methods, shared references, old builtin names.
NameId method_struct(const Checker& ck, DeclId fn);
void no_such_method(Checker& ck, NodeId call, DeclId decl, TypeId type, NameId name);
void unknown_field(Checker& ck, NodeId node, TypeId type, DeclId decl, NameId name);
void no_fields(Checker& ck, NodeId node, TypeId type, NameId name);
void shared_ref_err(Checker& ck, NodeId node, const std::string& start, NameId name);

// The comparison with its operands swapped.
int64_t mirror_op(int64_t op);

// Loops.
void loop_push(Checker& ck);
// The indexes in the locals table of the static var locals (indexes, not ids).
std::vector<int64_t> static_vars(const Checker& ck);
int64_t drained_array(Checker& ck, NodeId cond);
void loop_heads_clear(Checker& ck);
// The loop protocol over a head (a while loop's condition, evaluated
// before each iteration; 0 for none) and a body, from the entry state
// taken before the head; true when a break of this loop left it.
bool loop_body(Checker& ck, NodeId loop, NodeId head, NodeId body, const FlowSnapshot& entry);
void check_while(Checker& ck, NodeId s);

}  // namespace kvc

namespace kvc {

// ---- Checker VIII: closures, function values and function types ------------------------

// Nested functions and function expressions: registration, signature and body.
void check_fn_decl(Checker& ck, NodeId s);
TypeId check_fn_expr(Checker& ck, NodeId e, TypeId expected);
int64_t check_closure(Checker& ck, DeclId f, int64_t is_expr, TypeId expected);
int64_t cl_index(const Checker& ck, DeclId f);
// The function whose compile-time parameters the code being checked uses:
// the current function, or the outermost one around a nested function or
// function expression (which cannot be generic themselves).
DeclId outer_fn(const Checker& ck);
NodeId infer_node(Checker& ck, NodeId at, TypeId t);
TypeId anchor_renamed(Checker& ck, TypeId t, NameId a);
int64_t own_tparams(Checker& ck, TypeId t);
int64_t tparams_of(Checker& ck, TypeId t, DeclId d);
void check_closure_body(Checker& ck, int64_t idx);
bool cl_by_value(Checker& ck, TypeId t);
// Captures, lending and the escape pass.
void cl_uses(Checker& ck, int64_t k, NodeId node);
void cl_bind_let(Checker& ck, NodeId s);
void cl_value_use(Checker& ck, int64_t l, NodeId node);
void cl_escapes(Checker& ck, int64_t k, NodeId node);
void note_closure_call(Checker& ck, NodeId call);
void lend_arg(Checker& ck, NodeId arg, NodeId param, DeclId callee, NodeId call, int64_t first);
void e0435(Checker& ck, int64_t k, NodeId node, NameId name);
bool lent(const Checker& ck, int64_t k);
bool cl_leaves(const Checker& ck, int64_t k);
bool in_leaving(const Checker& ck, int64_t slot, NodeId p);
void fn_param_escapes(Checker& ck);
void closure_checks(Checker& ck);
TypeId check_nested_call(Checker& ck, NodeId call, int64_t l);
// A borrow of a local that names a closure: the closure to lend the
// captures of (-1 none); then the loans on those captures.
int64_t ref_closure(Checker& ck, NodeId node, int64_t l, int64_t n, bool m);
void ref_closure_loans(Checker& ck, int64_t k, bool arg, std::vector<LoanId>& out);
// Function values and calls through them.
std::string fn_part_problem(Checker& ck, TypeId t, int64_t result);
std::string fn_value_problem(Checker& ck, DeclId d);
TypeId fn_value(Checker& ck, NodeId node, DeclId d);
TypeId fn_value_type(Checker& ck, DeclId d);
std::vector<DeclId> value_targets(Checker& ck, TypeId t);
bool any_fn_field(Checker& ck, NameId name);
bool field_call(Checker& ck, NodeId call);
TypeId check_icall(Checker& ck, NodeId call);
void fn_param_use(Checker& ck, int64_t l, NodeId node);
// Written function types and the program passes over function values.
void check_fn_types(Checker& ck);
void find_fn_values(Checker& ck);
// ---- the effect summary and the thread-safety pass ----------------------------------------

// Builds the effect summary (check/effects.h) from what the bodies
// recorded: once, after every body and global initialiser is checked. It
// also leaves the type-parameter drop set (gd_targ_drops).
void effect_summary(Checker& ck);
// The effects of a function, method, interface method or closure, in the
// order they were first met (empty for one the summary has no row for).
std::span<const EffectSummary::Effect> fx_of(const Checker& ck, DeclId fn);
// The use of the async scheduler a function makes or reaches, none when none.
NodeId fx_sched(const Checker& ck, DeclId fn);
// The drop functions a call of a generic function runs for the types the
// call binds: the callee's drops of its type parameters (its own and those
// its generic callees hand up to it), which the summary gives to the
// function that makes the call; code that is no function of its own (a
// spawned child, a task block's body) asks for them at the call.
void fx_call_drops(Checker& ck, NodeId call, DeclId callee, std::vector<DeclId>& out);
// The closures a call through a value of the function type may run.
void fx_closures_of(Checker& ck, TypeId type, std::vector<DeclId>& out);
// The user drop functions dropping a value of the type may run (gd_fns
// under the current drop-walk mode), memoised by type id in memo.
std::vector<int64_t> fx_drops(Checker& ck, TypeId type, std::vector<int64_t>& memo);
// A global-write record of the summary (1 + index): who writes, and where.
struct GlobalWriteRef {
  DeclId writer;
  NodeId node;
};
GlobalWriteRef fx_write(const Checker& ck, int32_t record);
// One byte per node: 1 for a function reachable from the program's roots.
std::vector<uint8_t> reached_fns(const Checker& ck, int64_t node_count);
void task_checks(Checker& ck);
// A call of C code touches, in write mode, C code without a contract (-1)
// or a global its uses(...) names.
void c_code_touch(Checker& ck, int64_t key, NodeId node);
// A task fn's parameters and result move to another thread.
void task_fn_signature(Checker& ck, DeclId fn);
void local_checks(Checker& ck);

void fn_value_regions(Checker& ck);

// ---- region values: region depths, stores of region objects, calls given them ----
// The region depth check_expr recorded for a node (0 for a node never checked).
int64_t region_depth(const Checker& ck, NodeId node);
// E0712 for a literal of a struct that lives in regions made outside new.
void region_lit_check(Checker& ck, NodeId node, TypeId ty);
// E0713 for a borrow of a region object (it is already a reference).
void region_ref_check(Checker& ck, NodeId node, TypeId ty);

}  // namespace kvc
