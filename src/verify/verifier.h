// The verifier's own state and operations: the fact store of difference
// facts between integer atoms with its bounded searches, the abstract value
// of an integer expression, the report operations and proof marks, and the
// walks over statements, conditions and expressions. One Verifier record
// carries a run; every operation takes it (or only its fact store) first.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "check/checked_program.h"
#include "syntax/diag.h"
#include "verify/verify.h"

namespace kvc {

// ---- settings -------------------------------------------------------------------------------

inline constexpr int64_t G_V_MAX = std::numeric_limits<int64_t>::max();  // plus infinity
inline constexpr int64_t G_V_MIN = std::numeric_limits<int64_t>::min();  // minus infinity
inline constexpr int64_t G_LEN_MAX = int64_t{1} << 48;  // the largest length assumed
inline constexpr int64_t G_V_DEPTH = 5;                  // depth of every search along facts
inline constexpr int64_t G_V_BUDGET = 2000;              // steps one search may spend

// ---- values ---------------------------------------------------------------------------------

// The abstract value of an integer expression: it lies in [lo, hi], and
// when atom is 0 or more it also equals atom + offset (atom -1: none).
struct BoundedValue {
  int64_t lo = 0, hi = 0, atom = -1, offset = 0;
};

// A mark of the fact store: the undo trail's length and the fact count.
struct VMark {
  int64_t trail = 0, facts = 0;
};

// The linear form of a variant: plus - minus + k (plus -1: not linear).
struct VariantForm {
  int64_t plus = 0, minus = 0, k = 0;
};

// ---- the fact store -------------------------------------------------------------------------

// The names a branch rebound, with their bounds at its end.
struct ChangedNames {
  std::vector<NameId> names;
  std::vector<int64_t> lows, highs;
};

// A copy of the tracked access paths.
struct PathSnap {
  std::vector<NameId> lp_root, lp_field;
  std::vector<int64_t> lp_atom;
  std::vector<NameId> fp_root, fp_field;
  std::vector<int64_t> fp_atom;
};

// What is known where a loop is left by a break, gathered while its body
// is verified: the mark and paths of the head state before the invariants
// are assumed, per break the names it rebound with their bounds, the path
// changes of every break, and per item of the loop's specification list
// whether it held at every break so far.
struct LoopExits {
  VMark head;
  PathSnap snap;
  std::vector<ChangedNames> names;
  std::vector<int64_t> records;
  std::vector<uint8_t> held;
};

struct VerifierState {
  // Per atom: base bounds, the heads of the out- and in-lists of facts, the
  // bound caches with the fact version they were computed at, and whether
  // the atom holds a full-width u64 value (whose type-range top G_V_MAX is
  // no bound at all: such values exceed every i64) and whether the cached
  // upper bound is such an unknown top.
  std::vector<int64_t> base_lo, base_hi, out_head, in_head;
  std::vector<int64_t> hi_cache, hi_ver, lo_cache, lo_ver;
  std::vector<uint8_t> wide, hi_top;
  // Per name id: value atom, length atom, declared type (0: untracked).
  std::vector<int64_t> val_map, len_map, ty_map;
  // The undo trail of name-map changes.
  std::vector<NameId> undo_name;
  std::vector<int64_t> undo_map, undo_old;
  // Facts from <= to + c, with the next fact of the same from and to atom.
  std::vector<int64_t> f_from, f_to, f_c, f_next_out, f_next_in;
  // For a fact from atom 0 (a constant lower bound of its to atom): how
  // many facts from atom 0 follow one another in its to atom's in-list
  // from it on, the fact after them (0: none), and the first of them after
  // it that bounds the atom higher (0: none). A lower-bound search takes
  // the best of a run's facts its budget reaches without passing each.
  std::vector<int64_t> f_zrun, f_zafter, f_zhigher;
  int64_t fact_version = 0;
  int64_t budget = 0;
  bool body_ended = false;
  // Open loops, innermost last: their specification clauses and #variant
  // (none: no variant).
  std::vector<ListId> inv_stack;
  std::vector<NodeId> variant_stack;
  std::vector<uint8_t> break_stack;
  std::vector<LoopExits> exit_stack;
  std::vector<VariantForm> vform_stack;
  // The function being verified: its postconditions and #variant.
  std::vector<NodeId> posts;
  NodeId fn_variant;
  VariantForm fn_vform;
  std::vector<int64_t> components;
  // Tracked access paths: (root name, field name, atom) rows.
  std::vector<NameId> lp_root, lp_field;
  std::vector<int64_t> lp_atom;
  std::vector<NameId> fp_root, fp_field;
  std::vector<int64_t> fp_atom;
  NameId result_name;
  NodeId assign_target;
  int64_t change_counter = 0;
  std::vector<NodeId> changed_conds;
  std::vector<uint8_t> noreturn;
  int64_t index_fact_depth = 0;
  std::vector<uint8_t> calls_reached;
  std::vector<int64_t> open_windows;
  NodeId ref_arg_under_call;
  // The names declared in the function being verified whose type is a
  // reference or a view: what a write through a Shared payload may change
  // under them (a name may occur more than once).
  std::vector<NameId> ref_names;
  // Per type id: whether the type holds a Shared or Weak owner (-1: not
  // asked yet).
  std::vector<int8_t> owner_memo;
  // The field write masks of the parameters, built once per program before
  // any function is verified and only read afterwards. A slot is a
  // run-time parameter of a function with a body; mask_base gives per
  // syntax node a function's first slot + 1 (0: none); per slot the mask
  // (bit i: member i of the struct may be written; -1: anything, or no
  // mask), the function that owns it and the struct declaration its mask
  // is about (0 when the slot has no mask).
  std::vector<int32_t> mask_base;
  std::vector<int64_t> param_masks;
  std::vector<int32_t> mask_owner, mask_struct;
};

// Saturating arithmetic and exact limit tests.
int64_t sadd(int64_t a, int64_t b);
int64_t sneg(int64_t a);
int64_t smul(int64_t a, int64_t b);
bool mul_exact(int64_t a, int64_t b);
bool sum_over(int64_t a, int64_t b, int64_t lim);
bool sum_under(int64_t a, int64_t b, int64_t lim);
bool sub_over(int64_t a, int64_t b, int64_t lim);
bool sub_under(int64_t a, int64_t b, int64_t lim);
// A bound or fact constant counted exactly in 128 bits, then brought into
// the i64 range: beyond the top it is plus infinity, below the bottom the
// least value (a lower bound that far is no bound, an upper one no value).
inline int64_t clamp128(__int128 x) {
  if (x >= G_V_MAX) return G_V_MAX;
  if (x <= G_V_MIN) return G_V_MIN;
  return static_cast<int64_t>(x);
}
// Whether an offset counted exactly fits an i64 (a value that equals an
// atom plus a constant keeps that form only with the exact constant).
inline bool fits128(__int128 x) { return x >= G_V_MIN && x <= G_V_MAX; }
inline int64_t vmin(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t vmax(int64_t a, int64_t b) { return a > b ? a : b; }

// Atoms, names and facts.
void state_reset_atoms(VerifierState& s);  // the zero atom alone, no facts
int64_t new_atom(VerifierState& s, int64_t lo, int64_t hi, bool wide = false);
void set_name(VerifierState& s, int map, NameId name, int64_t value);
int64_t name_entry(const VerifierState& s, int map, NameId name);  // 0 beyond the map
void add_fact(VerifierState& s, int64_t from, int64_t to, int64_t c);
VMark vmark(const VerifierState& s);
void vrestore(VerifierState& s, const VMark& m);
bool prove_le(VerifierState& s, int64_t x, int64_t y, int64_t k);
int64_t atom_hi(VerifierState& s, int64_t x);
int64_t atom_lo(VerifierState& s, int64_t x);
// atom_hi(x) + off, where an unknown top of a wide atom stays G_V_MAX.
int64_t hi_plus(VerifierState& s, int64_t x, int64_t off);
int64_t between_search(VerifierState& s, int64_t x, int64_t y, int64_t depth);
int64_t bound_between(VerifierState& s, int64_t x, int64_t y);

BoundedValue val_const(int64_t c);
BoundedValue val_range(int64_t lo, int64_t hi);
BoundedValue val_atom(VerifierState& s, int64_t x);

// ---- the run ----------------------------------------------------------------------------------

struct Verifier {
  CheckedProgram& cp;
  CheckFindings& found;  // where the proof marks and the unproven obligations go
  DiagState& diag;
  VerifyModes& modes;
  VerifierState st;
  DeclId cur_fn;  // none outside a function
  // The names every closure captures by reference, closure by closure in
  // order (gathered at the first call that may run one).
  std::vector<NameId> shared_captures{};
  bool shared_captures_known = false;
  // The closures whose value escapes, by id (gathered at the first loop
  // that asks what a call may run).
  std::vector<ClosureId> escaping_closures{};
  bool escaping_known = false;
  const SyntaxTree& tree() const { return cp.tree(); }
};

template <template <class> class V>
V<const SyntaxTree> view(const Verifier& v, NodeId n) {
  return V<const SyntaxTree>(v.cp.tree(), n);
}

// Type ranges (over resolved types).
int64_t base_lo(Verifier& v, TypeId t);
int64_t base_hi(Verifier& v, TypeId t);
int64_t range_lo(Verifier& v, TypeId t);
int64_t range_hi(Verifier& v, TypeId t);
bool is_refined(Verifier& v, TypeId t);
bool is_wide_u64(Verifier& v, TypeId t);  // a full-width u64 with no upper refinement
int64_t tkind(Verifier& v, TypeId t);     // the resolved kind, -1 for no type
bool big_u64(Verifier& v, NodeId node);
TypeId node_type(Verifier& v, NodeId node);  // the resolved expression type, type 0 none

// Reports and marks.
void verr(Verifier& v, NodeId node, const std::string& code, const std::string& msg);
void verr_checked(Verifier& v, NodeId node, const std::string& code, const std::string& msg);
void verr_spec(Verifier& v, NodeId node, const std::string& code, const std::string& msg);
void vfix(Verifier& v, NodeId node, const std::string& kind);
void mark_proven(Verifier& v, NodeId node, bool ok);
void mark_nonneg(Verifier& v, NodeId node, bool ok);
[[noreturn]] void vunbuilt(Verifier& v, NodeId node, const std::string& what);

// Names: declare, assign, link, and the bounds of an atom by a value.
int64_t declare(Verifier& v, NameId name, TypeId type);
void assign(Verifier& v, NameId name, const BoundedValue& val);
void link(VerifierState& s, int64_t x, const BoundedValue& val);
void link_ge(VerifierState& s, int64_t x, const BoundedValue& val, int64_t k);
void link_le(VerifierState& s, int64_t x, const BoundedValue& val, int64_t k);
bool decreases(VerifierState& s, const VariantForm& now, const VariantForm& old);
VariantForm lin2(Verifier& v, NodeId term);
void posts_hold(Verifier& v, DeclId f, NodeId at, const BoundedValue& val);

// Statements and branches.
void vstmt(Verifier& v, NodeId node);
void vif(Verifier& v, NodeId node);
void viflet(Verifier& v, NodeId node);
void vreserve(Verifier& v, NodeId node);
void changed_bounds(VerifierState& s, const VMark& m, ChangedNames& out);
void rebind(Verifier& v, const ChangedNames& a, const ChangedNames& b);

// Conditions and linear forms.
void cond_facts(Verifier& v, NodeId cond, bool truth);
void compare_fact(VerifierState& s, int64_t op, const BoundedValue& l, const BoundedValue& r);
void ne_fact(VerifierState& s, int64_t x, int64_t c);
BoundedValue lin(Verifier& v, NodeId e);
int64_t value_len(Verifier& v, NodeId e);
// The element count of an array literal, -1 when a spread makes it unknown.
int64_t array_lit_len(Verifier& v, NodeId e);
int64_t len_atom(Verifier& v, NodeId e);
bool has_len(Verifier& v, NodeId e);

// Expressions and arithmetic.
BoundedValue vexpr(Verifier& v, NodeId node);
// What vexpr makes of the value r its walk found for the node: a wide
// integer's value is not tracked, a u64 whose interval fell apart is its
// whole range.
BoundedValue vexpr_post(Verifier& v, NodeId node, const BoundedValue& r);
BoundedValue vbin(Verifier& v, NodeId node);
bool is_scalar(Verifier& v, TypeId t);
bool small_scalar(Verifier& v, TypeId t);
BoundedValue clip(Verifier& v, const BoundedValue& val, TypeId t);
void overflow_err(Verifier& v, NodeId node);
int64_t int_bits(Verifier& v, TypeId t);
BoundedValue shr_range(Verifier& v, const BoundedValue& l, const BoundedValue& r, TypeId t);
BoundedValue shl_range(Verifier& v, const BoundedValue& l, const BoundedValue& r, TypeId t);

// Access paths, lengths, and the index, divisor and store obligations.
PathSnap path_snap(const VerifierState& s);
void path_restore(VerifierState& s, const PathSnap& p);
void paths_changed(VerifierState& s, const PathSnap& p, std::vector<int64_t>& records);
void kill_roots(Verifier& v, const std::vector<int64_t>& records);
// A type with one reference layer taken off, resolved (type 0 for none).
TypeId through_ref(Verifier& v, TypeId t);
bool path_root(Verifier& v, NameId name);
int64_t path_len(VerifierState& s, NameId root, NameId field);
int64_t path_val(VerifierState& s, NameId root, NameId field, int64_t lo, int64_t hi, bool wide = false);
bool snap_has(const std::vector<NameId>& roots, const std::vector<NameId>& fields, const std::vector<int64_t>& atoms,
              NameId root, NameId field, int64_t atom);
int64_t first_field(Verifier& v, NodeId place);  // field name, -1 the whole root, -2 through an index
int64_t ref_field(Verifier& v, NodeId ref);      // the same for a reference's segments
// What an argument that is a tracked struct local (or a reference to one)
// carries into a callee: its fields with a length and their length atoms,
// its small scalar fields and their value atoms, in the struct's field order.
struct ArgPaths {
  std::vector<NameId> len_fields;
  std::vector<int64_t> len_atoms;
  std::vector<NameId> val_fields;
  std::vector<int64_t> val_atoms;
};
ArgPaths arg_paths(Verifier& v, NodeId arg);
void link_paths(VerifierState& s, NameId name, const ArgPaths& p);
TypeId path_field_ty(Verifier& v, NodeId field_access);  // type 0 when there is none
int64_t field_atom(Verifier& v, NodeId node);
int64_t len_of(Verifier& v, NodeId e);
NameId place_root_local(Verifier& v, NodeId place);  // name 0 when there is none
void kill_paths(VerifierState& s, NameId name);
void kill_field(VerifierState& s, NameId root, NameId field);
void assign_kills(Verifier& v, NodeId target, NameId root);
// Writes through Shared payloads: whether a type holds a Shared or Weak
// owner (through references, fields, elements, optionals), whether a place
// is reached through one, whether a call may write through one, and the
// forgetting of every reference local or parameter, any of which may point
// into the payload written.
bool holds_owner(Verifier& v, TypeId t);
bool via_shared(Verifier& v, NodeId place);
bool call_writes_shared(Verifier& v, NodeId call);
void kill_shared_refs(Verifier& v);
void ref_kills(Verifier& v, NodeId node);
bool index_check_at(Verifier& v, NodeId node, NodeId base, const BoundedValue& val, const std::string& fix);
void index_check(Verifier& v, NodeId node, NodeId base, const BoundedValue& val);
bool index_in_bounds(Verifier& v, const BoundedValue& val, int64_t len_atom);
bool index_nonneg(Verifier& v, const BoundedValue& val);
bool index_below(Verifier& v, const BoundedValue& val, int64_t len_atom);
bool min_over(Verifier& v, const BoundedValue& dividend, TypeId type);
void ref_index_check(Verifier& v, NodeId seg, const BoundedValue& val, int64_t len_atom);
void index_facts(Verifier& v, NodeId base, NodeId index, const BoundedValue& val);
int64_t divisor_check(Verifier& v, NodeId node, const BoundedValue& dividend, const BoundedValue& divisor,
                      TypeId type, bool least_value);
void store_check(Verifier& v, NodeId node, const BoundedValue& val, TypeId type);
TypeId place_type(Verifier& v, NodeId target);  // type 0 when it is not known
void verify_globals(Verifier& v);


// ---- specification terms, calls and recursion -------------------------------------------------

// Specification terms: a term's value (bound: a name standing for bval,
// none), whether a condition is proven, adding a condition to the facts,
// a compile-time value argument's value, a #let binding.
void verr_spec_name(Verifier& v, NodeId node, const std::string& code, const std::string& msg, NameId name);
bool big_lit(Verifier& v, NodeId node);
BoundedValue spec_val(Verifier& v, NodeId node, NameId bound, const BoundedValue& bval);
bool cmp_holds(VerifierState& s, int64_t op, const BoundedValue& a, const BoundedValue& b);
bool holds(Verifier& v, NodeId node, NameId bound, const BoundedValue& bval);
void assume(Verifier& v, NodeId node);
BoundedValue term_val(Verifier& v, Term term);
void ghost(Verifier& v, NodeId spec);
bool names_name(Verifier& v, NodeId x, NameId name);
// A function's clauses at its entry (#let, #requires, the parameter bounds
// naming parameters, #variant, the postconditions), and whether it has
// bounds naming parameters (has_dep) or a result bound naming them (has_post).
void fn_spec_setup(Verifier& v, DeclId f);
bool has_dep(Verifier& v, DeclId f);
bool has_post(Verifier& v, DeclId f);

// One call's arguments and what each parameter position of the callee is
// bound to: per argument its value, the change counter read after it, its
// tracked fields; per parameter position the value, the argument node
// (none), the length at the call (0 none) and the argument's index (-1).
struct CallArgs {
  std::vector<BoundedValue> vals;
  std::vector<int64_t> readings;
  std::vector<ArgPaths> paths;
  int64_t start = 0;
  std::vector<BoundedValue> p_vals;
  std::vector<NodeId> p_nodes;
  std::vector<int64_t> p_lens, p_index;
};

// Calls: the verification of one call; the declaration a direct call of a
// named function calls (none); what a call may write and forgets.
BoundedValue vcall(Verifier& v, NodeId node);
DeclId call_target(Verifier& v, NodeId call);
bool reads_only(const std::string& s);
bool is_value(Verifier& v, TypeId t);
std::vector<uint8_t> arg_writes(Verifier& v, NodeId call);
int64_t arg_len(Verifier& v, NodeId arg);
// The field write masks: built for the program, asked for the parameter
// that receives a call's argument at a position (-1: all fields), and the
// paths of a struct local's masked fields forgotten.
void field_masks(Verifier& v);
int64_t arg_mask(Verifier& v, NodeId call, int64_t pos);
int64_t arg_fields(Verifier& v, NodeId call, int64_t pos, NodeId arg);
void kill_mask(Verifier& v, NameId root, int64_t mask);
void call_kills(Verifier& v, NodeId call);

// A callee's specification at a call: an unproven #requires reported,
// whether its #ensures are assumed, their instantiation (the result atom),
// the parameters given their arguments' tracked fields, and whether a
// function assigns to a name. A call's type is none when it has none, type
// 0 when it is not known.
void req_unproven(Verifier& v, NodeId call, NodeId clause, const std::string& msg, NameId name);
bool ensures_assumed(Verifier& v, DeclId callee, TypeId call_type);
int64_t call_ensures(Verifier& v, DeclId callee, const CallArgs& a, TypeId call_type);
void bind_paths(Verifier& v, DeclId callee, const CallArgs& a);
bool rebinds(Verifier& v, DeclId f, NameId name);

// Recursion: whether a call from f to g is recursive, and the check of a
// recursive call's #variant.
bool rec_call(Verifier& v, DeclId f, DeclId g);
void recursive_call(Verifier& v, NodeId call, DeclId callee, NameId name, const std::vector<BoundedValue>& vals);

// ---- match, loops, what a loop body writes, and functions that never return ----
void vmatch(Verifier& v, NodeId node);
void enum_binds(Verifier& v, NodeId match, NodeId pattern);
void struct_init(Verifier& v, NameId local, NodeId literal);
std::vector<uint8_t> noreturn_fns(const CheckedProgram& cp);
bool stopping_call(const CheckedProgram& cp, const std::vector<uint8_t>& set, NodeId e);
DeclId named_callee(const CheckedProgram& cp, NodeId e);
bool stops(const CheckedProgram& cp, const std::vector<uint8_t>& set, NodeId s);
bool leaves(const CheckedProgram& cp, NodeId s);
bool expr_leaves(const CheckedProgram& cp, NodeId e);
bool list_leaves(const CheckedProgram& cp, ListId list);
void vloop(Verifier& v, NodeId loop, ListId specs);
void note_break(Verifier& v);
void vforof(Verifier& v, NodeId node);
void check_invariants(Verifier& v, ListId specs, const std::string& msg);
void variant_decreases(Verifier& v);
// How a body writes a name (0 not at all, 1 only grows by constants, 2
// only shrinks by constants, 3 anything else, 4 a remainder, 5 grows by one
// other name, 6 a mask), with the step, modulus and mask it saw (a name
// none when it saw none). With `writes` set, the walk judges no name: it
// lists, in the order it meets them, the assignments to a plain name and
// the mut references, the only nodes whose codes are not 0, so that every
// name of a body is judged from its own writes after one walk.
struct MonoScratch {
  int64_t k = 0;
  NameId step, mask;
  int64_t maskc = -1;
  std::vector<NodeId>* writes = nullptr;
};
int64_t monotone(const CheckedProgram& cp, NodeId node, NameId name, MonoScratch& m);
// What a loop body may change: names whose value is rebound, names whose
// length or whole value may change, and (name, field or -1) pairs of raw
// name ids.
struct WrittenSets {
  std::vector<NameId> names, lens;
  std::vector<int64_t> fields;
  bool shared = false;  // the body may write through a Shared payload
};
void scan_assigned(Verifier& v, NodeId node, WrittenSets& w);
void closure_writes(Verifier& v, NodeId node, std::vector<NameId>& out);
void scan_mask(Verifier& v, NameId name, int64_t mask, std::vector<int64_t>& fields);
bool name_in(const std::vector<NameId>& list, NameId x);

}  // namespace kvc
