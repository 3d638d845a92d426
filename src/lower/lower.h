// The lowering: a checked program becomes KIR, one function at a time.
// Every routine takes the Lowerer first and appends to its current block;
// an error ends the compilation with a thrown Diagnostic.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ir/allocs.h"
#include "ir/lowered.h"
#include "ir/passes.h"
#include "lower/lowerer.h"

namespace kvc {

// ---- the phase -----------------------------------------------------------------------
// Lowers the whole program into L.kir: every non-generic function with a
// body, the generated entry, then the work lists until they are drained.
void lower_program(Lowerer& L);

// After the whole program is lowered (optimised): bounds on the
// parameters of the functions only direct calls reach, from what those
// calls pass, and the overflow checks they prove removed.
void bound_params(Lowerer& L);

// Lowering's finished results for emission, taken once the whole program
// is lowered: the struct layout table (one row per struct declaration,
// filled in one pass), the module globals kept as static tables and the
// generic drop-method instances.
Lowered lowered_of(Lowerer& L);

// The inputs of the heap-allocation analyses over the finished Kir (no
// generic instances yet): the checked program's names, files, drop methods
// and error reporting.
AllocInputs alloc_inputs(const CheckedProgram& ck, CheckFindings& found, const Kir& kir);

// The optimizer switch text, "," + KIVO_PASSES + ",", read at the first
// call; and whether a pass runs under it (pass_on_spec).
const std::string& pass_switches(Lowerer& L);
bool pass_on(Lowerer& L, std::string_view name, bool dflt);

// A construct whose lowering is not built yet ends the compilation (E0099),
// at the node that holds it (0 when none is at hand: no place is shown).
[[noreturn]] void not_lowered(const Lowerer& L, NodeId node, const std::string& what);

// A trap with the code and line of the softened error that left the code
// here without a meaning.
void soft_trap(Lowerer& L, int64_t code, int64_t line);

// ---- emission primitives -----------------------------------------------------------------
BlockId blk_new(Lowerer& L);
ValueId ins(Lowerer& L, int op, OpWord a, OpWord b, OpWord c);
ValueId ins_field(Lowerer& L, int op, OpWord a, OpWord b, OpWord c);
ValueId konst(Lowerer& L, int64_t v);
void term(Lowerer& L, int kind, OpWord a, OpWord b, OpWord c);
void jump(Lowerer& L, BlockId block);
void leave_regions(Lowerer& L, int64_t first);
void leave_loop_regions(Lowerer& L);
int32_t new_slot(Lowerer& L);
void bind(Lowerer& L, NameId name, int64_t slot, TypeId type);
void unbind_to(Lowerer& L, size_t mark);
int64_t slot_of(const Lowerer& L, NameId name);
PoolList list1(Lowerer& L, ValueId v);
PoolList list2(Lowerer& L, ValueId v, ValueId w);
// The values (or blocks) stored as an operand list: its pool index, the
// empty list when there are none.
PoolList val_list(Lowerer& L, std::span<const ValueId> vs);
PoolList val_list(Lowerer& L, std::initializer_list<ValueId> vs);
PoolList block_list(Lowerer& L, std::span<const BlockId> bs);
// Item i of an operand list of values.
inline ValueId list_value(const Lowerer& L, PoolList list, int64_t i) {
  return ValueId(list_at(L.kir, list, i));
}
ValueId rtcall1(Lowerer& L, int id, ValueId a);
ValueId rtcall2(Lowerer& L, int id, ValueId a, ValueId b);
ValueId rtcall3(Lowerer& L, int id, ValueId a, ValueId b, ValueId c);
ValueId rtcall4(Lowerer& L, int id, ValueId a, ValueId b, ValueId c, ValueId d);
ValueId str_lit(Lowerer& L, const std::string& text);
TypeId ty(Lowerer& L, NodeId node);
TypeId rs(Lowerer& L, TypeId type);
int64_t tkind(Lowerer& L, TypeId type);
int64_t line_of(const Lowerer& L, NodeId node);

// ---- data layout ---------------------------------------------------------------------------
int64_t prim_bytes(Lowerer& L, TypeId t);
int64_t prim_wd(Lowerer& L, TypeId t);
int64_t lay_size(Lowerer& L, TypeId t);
int64_t lay_align(Lowerer& L, TypeId t);
int64_t struct_align(Lowerer& L, TypeId s);
int64_t layout_kind(Lowerer& L, TypeId t);
int64_t nfields(Lowerer& L, TypeId s);
TypeId field_type(Lowerer& L, TypeId s, int64_t i);
int64_t field_off(Lowerer& L, TypeId s, int64_t i);
int64_t field_wd(Lowerer& L, TypeId s, int64_t i);
bool inline_field(Lowerer& L, TypeId s, int64_t i);
int64_t struct_bytes(Lowerer& L, TypeId s);
int64_t elem_size(Lowerer& L, TypeId t);
int64_t load_width(Lowerer& L, TypeId t);
bool is_struct(Lowerer& L, TypeId t);
int float_class(TypeId t, int64_t kind);
ValueId load_field(Lowerer& L, ValueId base, int64_t off, TypeId s, int64_t i);
void store_field(Lowerer& L, ValueId base, int64_t off, TypeId s, int64_t i, ValueId v);
void store_wd(Lowerer& L, ValueId base, int64_t off, ValueId v, int64_t w, int cls);
void copy_inline(Lowerer& L, ValueId dst, int64_t off, ValueId src, TypeId t);
ValueId autoderef(Lowerer& L, ValueId v, TypeId t);
ValueId deref_refs(Lowerer& L, ValueId v, TypeId t);

// ---- expressions -----------------------------------------------------------------------------
ValueId lower_expr(Lowerer& L, NodeId node);
// Refuses (E0099) a value of the node stored into a place of type `target`
// that needs a conversion the checker has not recorded (a plain value into
// an optional, a struct into an interface or union value).
void no_conversion(Lowerer& L, NodeId node, TypeId target);
// A binary operator in two parts, so that a chain nested through left
// operands is lowered in a loop: && and || as a whole; any other operator
// once its left operand is lowered (to `left`).
ValueId lower_logic(Lowerer& L, NodeId node);
ValueId lower_bin_rest(Lowerer& L, NodeId node, ValueId left);
void lower_assign(Lowerer& L, NodeId node);

// ---- run-time checks ---------------------------------------------------------------------------
bool proven(Lowerer& L, NodeId node);
// proven, counting the checks left out for the --checks report.
inline constexpr int kProvenBounds = 0, kProvenOverflow = 1, kProvenCast = 2, kProvenSpec = 3;
// The traps a `chkcast` of a specification or refinement check raises.
inline constexpr int64_t kCheckRefine = 2;  // "value outside its refinement type"
inline constexpr int64_t kCheckSpec = 4;    // "specification not met (...)"
bool proven_out(Lowerer& L, NodeId node, int kind, int64_t checks = 1);

// ---- run-time checks of specifications ---------------------------------------------------
// A function with function specifications or value-dependent bounds.
bool has_spec_checks(Lowerer& L, NodeId decl);
void entry_checks(Lowerer& L, NodeId decl);
// The names entry_checks binds for the postconditions to read (the #let
// values, then the pinned parameters), in the order it binds them.
std::vector<NameId> entry_names(Lowerer& L, NodeId decl);
void end_checks(Lowerer& L, NodeId decl);
// The postconditions at one successful return: `mark` carries the proof
// mark, `tag` is the returned call's failure id (the checks then hold only
// when it is 0) or -1.
void post_checks(Lowerer& L, NodeId fn, NodeId mark, ValueId value, ValueId tag);
void spec_list(Lowerer& L, ListId list);
void spec_check(Lowerer& L, NodeId clause, ValueId tag);
void spec_test(Lowerer& L, NodeId clause, ValueId tag);
void lower_specs_stmt(Lowerer& L, NodeId s);
// Loops: the pending specifications with the invariants checked on entry
// (0 for none), the block that ends an iteration, and its checks.
ListId loop_open(Lowerer& L);
int32_t loop_variant(Lowerer& L, ListId list);  // the slot of the iteration's variant, -1 none
BlockId loop_latch(Lowerer& L, ListId list, BlockId cont);
// Recursion: the entry value of a recursive function's #variant, and the
// check at a recursive call that the callee's variant for the call's
// arguments is >= 0 and below the caller's entry value.
void entry_variant(Lowerer& L, NodeId decl);
void rec_variant(Lowerer& L, NodeId call, NodeId callee, const std::vector<ValueId>& args);
void loop_close(Lowerer& L, ListId list, BlockId latch, BlockId cont, int32_t variant = -1);
int64_t int_shape(Lowerer& L, TypeId t);
int64_t unsigned_op(Lowerer& L, int64_t op, TypeId t);
void fail_if(Lowerer& L, ValueId c, int64_t id);
void fail_leaves(Lowerer& L, ValueId payload, ValueId id);
void check_overflow(Lowerer& L, int64_t op, ValueId a, ValueId b, TypeId t);
ValueId lower_checked(Lowerer& L, int64_t op, ValueId a, ValueId b, TypeId t);
ValueId lower_bounds(Lowerer& L, NodeId node, ValueId i, ValueId n);
ValueId mask_index(Lowerer& L, ValueId i, ValueId n);
// A value of type t is a full-width unsigned word (a u64 or a refinement
// of one): compared unsigned, it may lie past the i64 maximum.
bool unsigned_word(Lowerer& L, TypeId t);
// The least and the greatest value that a run-time check lets a value of
// type s into type d, as words compared unsigned after the least is taken
// off: below 0 nothing for an unsigned word, and above the i64 maximum
// every u64 (the top all ones) when d's top is open.
int64_t check_base(Lowerer& L, TypeId s, TypeId d);
int64_t check_top(Lowerer& L, TypeId s, TypeId d);
void narrow_check(Lowerer& L, NodeId node, NodeId operand, ValueId v, TypeId s, TypeId d);
// A cast's result kept in a refinement type (the low bits of a value, or a
// float converted): checked against its range.
void refined_result_check(Lowerer& L, NodeId node, ValueId v, TypeId d);
void lower_cast_check(Lowerer& L, NodeId node, ValueId v, TypeId s, TypeId d);
ValueId lower_float_cast(Lowerer& L, ValueId v, TypeId s, TypeId d);
ValueId wrap_to(Lowerer& L, ValueId v, TypeId t);

// ---- conditions, indexing, late operands ---------------------------------------------------------
void lower_cond(Lowerer& L, NodeId cond, BlockId t, BlockId f);
void cond_done(Lowerer& L, size_t mark, BlockId a, BlockId b);
int target_cond(Lowerer& L, NodeId cond);
ValueId lower_index(Lowerer& L, NodeId node);
void store_elem(Lowerer& L, ValueId p, int64_t off, ValueId v, int64_t width);
bool late_base(Lowerer& L, NodeId base, NodeId index, NodeId value);
bool is_pure_expr(Lowerer& L, NodeId node);
ValueId arr_len(Lowerer& L, ValueId arr, TypeId t);

// ---- struct blocks, storage in place, defaults, literals, frame storage -----------------------
ValueId struct_block(Lowerer& L, TypeId s);
void free_block(Lowerer& L, ValueId v, TypeId s);
void copy_fields(Lowerer& L, ValueId dst, int64_t doff, ValueId src, TypeId s);
void inline_init(Lowerer& L, ValueId dst, TypeId s, int64_t i, NodeId init, ValueId src);
void zero_inline(Lowerer& L, ValueId dst, TypeId s, int64_t i);
NodeId field_default(Lowerer& L, TypeId s, int64_t i);
bool inline_array(Lowerer& L, NodeId node);
// The address of ix = object.f[index] for an in-place array field fx =
// object.f; `w` receives the element's width code. The caller ends the
// access with view_done(ix, mark), mark the temporary-read list's length
// before the call.
ValueId inline_index(Lowerer& L, NodeId ix, NodeId fx, int64_t& w);
void view_done(Lowerer& L, NodeId key, size_t mark);
ValueId term_value(Lowerer& L, Term term);
ValueId lower_default(Lowerer& L, TypeId T);
// A field's value where a literal leaves it out: its default expression e
// (0 for none), else the default of its type ft.
ValueId field_default_value(Lowerer& L, NodeId e, TypeId ft);
void fill_defaults(Lowerer& L, ValueId block, TypeId T);
bool default_nonzero(Lowerer& L, TypeId T);
void fill_elems(Lowerer& L, ValueId arr, TypeId E, int64_t size);
// Literals: region -1 for the heap; dst -1 to allocate, else the storage
// the struct is built in.
ValueId lower_array(Lowerer& L, NodeId node, ValueId region);
ValueId lower_struct_lit0(Lowerer& L, NodeId node, ValueId region, ValueId dst);
ValueId lower_struct_lit(Lowerer& L, NodeId node, ValueId region, ValueId dst);
// Whether a struct literal pushed onto an array of E can be built in the
// array's new slot: a plain literal of E whose fields are all words, with
// no spread, conversion or invariant to check on the finished value.
bool slot_literal(Lowerer& L, NodeId node, TypeId E);
// Such a literal's field values in declaration order, each owned and
// pending (a failure while the later ones are computed drops it).
void slot_literal_values(Lowerer& L, NodeId node, std::vector<ValueId>& vals);
// Write windows of invariant fields: opened before and closed (checked)
// after their statements; every window open at the current inline depth
// (and with `loop_only`, the current loop depth) is checked when control
// leaves early.
void win_opens(Lowerer& L, NodeId stmt);
void win_closes(Lowerer& L, NodeId stmt);
void win_leave(Lowerer& L, bool loop_only);
ValueId lower_build(Lowerer& L, NodeId node);
// Whether the expression is a struct literal that can be built in storage
// given to it (not a variant's, not converted, not built field by field).
bool lit_in_place(Lowerer& L, NodeId e);
// Frame storage: 0 none, 1 a struct, 2 a fixed array, 3 a string part.
int64_t frame_kind(Lowerer& L, NodeId decl, TypeId t);
int64_t frame_data(Lowerer& L, TypeId t);
ValueId frame_block(Lowerer& L, int64_t bytes);
ValueId frame_array_raw(Lowerer& L, TypeId t);
ValueId frame_array(Lowerer& L, TypeId t, NodeId init);
bool in_frame(const Lowerer& L, int64_t slot);
NameId drop_label_of(Lowerer& L, TypeId s);  // none for none
void drop_frame_fields(Lowerer& L, ValueId v, TypeId s);
// A `let`/`var` kept in the frame: built, bound and recorded; false when
// the declaration's value is not kept there.
bool frame_var(Lowerer& L, NodeId decl, NameId name, TypeId t);

// ---- 128-bit integers ----------------------------------------------------------------------------
// A call of the runtime's 128-bit routine by name; its one-word result.
ValueId wcall(Lowerer& L, const std::string& routine, std::initializer_list<ValueId> args);
// 1 when the integer type t is signed.
int64_t wsign(Lowerer& L, TypeId t);
// The 128-bit constant of the word v, extended as signed when s is 1.
ValueId wide_konst(Lowerer& L, int64_t v, int64_t s);
ValueId wide_lit(Lowerer& L, NodeId node);
ValueId lower_wide_bin(Lowerer& L, NodeId node, int64_t op, ValueId l, ValueId r, TypeId t);
ValueId lower_wide_unary(Lowerer& L, NodeId node);
ValueId lower_wide_cast(Lowerer& L, NodeId node);
// A literal or range pattern over the 128-bit value v: a branch to target
// when it matches, else on in a fresh block.
void wide_pattern(Lowerer& L, NodeId p, ValueId v, TypeId T, BlockId target);
// Ends the compilation: an Address has no access of 16 bytes.
[[noreturn]] void wide_address_error(const Lowerer& L, NodeId node);

// ---- pairs and fixed-size values -------------------------------------------------------------
// A pair: a two-field tuple of one-word integers, bools or chars, carried
// as two words. A fixed-size value: a fixed-length array whose elements
// need no drop and whose data fits a frame block, written by its function
// into an array record its caller provides.
bool pair_type(Lowerer& L, TypeId t);
// Whether the expression's value is a block that the expression gives up
// (new, fresh, or moved out of its place), not storage of another place.
bool gives_block(Lowerer& L, NodeId e);
// A function that may hand back a pair or a fixed-size value directly: it
// declares a result, is neither async nor a task function nor nested, and
// declares no failures and no #ensures.
bool pair_decl(Lowerer& L, NodeId fn);
bool pair_fn(Lowerer& L, NodeId fn, TypeId result);
// A new tuple block of type t holding the two words.
ValueId pair_value(Lowerer& L, ValueId a, ValueId b, TypeId t);
// A call of a pair-returning function whose two words go into a new tuple
// block of type t: the block is the value.
ValueId pair_call_value(Lowerer& L, NameId label, PoolList list, TypeId t);
// After a pair call: the first word when both words are wanted (the second
// stays in pair_second), else a tuple block of the two.
ValueId pair_result(Lowerer& L, bool wanted, ValueId a, TypeId t);
// Whether the expression yields its two words without a block: a tuple
// literal, or a direct call of a pair-returning function or of mul_wide,
// add_carry or sub_borrow (which leave their second word in pair_second).
bool pair_source(Lowerer& L, NodeId e);
bool lower_pair(Lowerer& L, NodeId e, ValueId out[2]);
// The two words of any pair-typed expression (a block is read, then dropped).
void pair_words(Lowerer& L, NodeId e, ValueId out[2]);
int64_t pair_partner(const Lowerer& L, int64_t slot);
// The box slot of a local kept in a closure's box, -1 none.
int64_t box_of(const Lowerer& L, int64_t slot);
// The hidden local of a destructuring `let` of a pair, kept in two slots;
// false when the declaration is not one.
bool pair_local(Lowerer& L, NodeId decl, NameId name, TypeId t);
// One element of a destructured tuple (the tuple gives it up).
ValueId lower_take(Lowerer& L, NodeId node);
bool fixed_type(Lowerer& L, TypeId t);
// The words of a struct whose value is nothing but plain words (numbers,
// bools, chars, floats, enums, references, pointers), 0 for any other type.
int32_t flat_words(Lowerer& L, TypeId t);
// A flat struct that is not a pair: its function writes its words into an
// area its caller provides (a frame area at a direct call).
bool fixed_struct(Lowerer& L, TypeId t);
bool fixed_fn(Lowerer& L, NodeId fn, TypeId result);
// The call of a function returning in place whose destination is a fresh
// block (the adapters and dispatchers that must give one word): the
// block is the value.
ValueId fixed_call(Lowerer& L, NameId label, std::vector<ValueId> ops, TypeId t);
bool fixed_source(Lowerer& L, NodeId e);
bool fixed_copy_of(Lowerer& L, NodeId e);
ValueId fixed_heap(Lowerer& L, TypeId t);
// Copies the data of one fixed-length array (or the words of one flat
// struct) of type t into another.
void fixed_copy(Lowerer& L, ValueId dst, ValueId src, TypeId t);
bool in_fixed(const Lowerer& L);
// The value expression's array written into dst: built there by a call
// that can, else copied in and the source given up. The value is dst.
ValueId fixed_into(Lowerer& L, ValueId dst, NodeId value, TypeId t);
// The argument of a `copy` call of a fixed-size value copied into dst.
ValueId fixed_copy_into(Lowerer& L, ValueId dst, NodeId call, TypeId t);
// The function's result convention (returns_pair, returns_fixed), and the
// `param` of the hidden destination at position `index` (-1 for none);
// bind_result_param then keeps it in fixed_param_slot.
ValueId result_param(Lowerer& L, NodeId decl, TypeId result, int64_t index);
void bind_result_param(Lowerer& L, ValueId param);
// A `return` of a pair or into a caller's area; false for any other.
bool return_pair_or_fixed(Lowerer& L, NodeId s);
// What a direct call does with its result: what lower_call took at entry
// (both words wanted, the in-place destination or -1), and what the
// callee's convention makes of it.
struct CallResults {
  bool pair_wanted = false;
  ValueId dest_given = ValueId::none();
  bool pair = false;
  ValueId dest = ValueId::none();
};
// Decides the convention for the callee d and the call's type R; appends
// the destination of a fixed-size result to the operands (none for a flat
// struct when the call is inlined).
ValueId direct_results(Lowerer& L, NodeId d, TypeId R, CallResults& r, std::vector<ValueId>& ops, bool inlined);
ValueId direct_call(Lowerer& L, NameId label, PoolList list, TypeId R, const CallResults& r);
// Assignments into storage that holds values in place: a fixed-size array
// local kept in the frame; a struct element or referent (the old contents
// dropped in place, the new ones copied in, the new block given up); the
// disposal of a value copied into a field stored in place.
void assign_frame_array(Lowerer& L, int64_t slot, NodeId target, TypeId t, NodeId value);
void store_struct_at(Lowerer& L, ValueId addr, TypeId s, NodeId value, ValueId v);
void dispose_inline_source(Lowerer& L, NodeId value, ValueId v, TypeId ft);

// ---- ownership -------------------------------------------------------------------------------------
bool is_str(Lowerer& L, TypeId t);
// An optional of i128 or u128 (its word is the payload's counted word).
bool opt_of_wide(Lowerer& L, TypeId t);
bool drops_old(Lowerer& L, TypeId t);
bool droppable(Lowerer& L, TypeId t);
bool drop_runs_code(Lowerer& L, TypeId t, int depth = 0);
bool fresh(Lowerer& L, NodeId node);
bool made(Lowerer& L, NodeId node);
ValueId own(Lowerer& L, NodeId node, ValueId v);
void done_with(Lowerer& L, NodeId node, ValueId v);
void temp_check(Lowerer& L, NodeId node);
void drop_value(Lowerer& L, ValueId v, TypeId t);
void drop_fields(Lowerer& L, ValueId addr, TypeId s);
// Drops what each element of array A owns (a struct element in place, any
// other through its word); the array and its storage stay. Returns the
// slot that holds A.
int32_t drop_elements(Lowerer& L, ValueId A, TypeId E);
void temp_read(Lowerer& L, NodeId r, NodeId n, ValueId cv, TypeId ct, ValueId ev, TypeId et,
               size_t mark);
void st_taken(Lowerer& L, int64_t slot);
void st_drop(Lowerer& L, size_t p);
// A statement temporary in `slot` of type t (a counted string when
// `counted`), dropped and its slot zeroed when the statement ends.
void stmt_temp(Lowerer& L, int32_t slot, TypeId t, bool counted);
void st_pop(Lowerer& L, size_t p);
void st_zero(Lowerer& L, BlockId block, ValueId inst, size_t q);
void emit_drops(Lowerer& L, NodeId node);
// The drops of a drop list (the list + 1; 0 none) at the node.
void emit_drop_list(Lowerer& L, NodeId node, int64_t d);
bool program_end(Lowerer& L, NodeId node);
bool frees_only(Lowerer& L, TypeId t, int depth);
void drop_local(Lowerer& L, NameId name);
void drop_held(Lowerer& L, NameId name);
TypeId global_ty(Lowerer& L, NameId name);

// ---- pending values ----------------------------------------------------------------------------------
void pend(Lowerer& L, ValueId v, TypeId t);
void unpend(Lowerer& L, size_t mark);
void drop_pending(Lowerer& L, size_t mark);
size_t ret_pd(const Lowerer& L, int64_t depth);

// ---- calls ------------------------------------------------------------------------------------------
// The value of a call node: a direct call, a `kpl fn`, a C function or a
// builtin. A call of a function that can fail leaves its failure id in
// `task_failure`.
ValueId lower_call(Lowerer& L, NodeId n);
// The runtime routine of a builtin's name, "" for none; the routine's id, -1 for none.
std::string_view builtin_routine(std::string_view name);
int rt_of_builtin(std::string_view routine);
// The arguments of a call lent to the callee (read: loaded through their
// references), as an operand list (0 when empty); args_done ends their use.
PoolList lower_args_lent(Lowerer& L, NodeId n, bool read);
PoolList lower_args_read(Lowerer& L, NodeId n);
void args_done(Lowerer& L, NodeId n, PoolList list);
// The builtins of values and futures (copy, std::type_name, std::to_static,
// std::compile_error, hash, equal, __io_wait, sleep, spawn, block_on,
// drop) and those of raw addresses, system calls and targets (address_of,
// the "__addr_" family, __syscall, __code_address, __target, pointer_to):
// false when the name is none of them, else true with the call's value in v.
bool lower_value_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& v);
// A builtin's name and its lowering. lower_by_row lowers the call n by the
// row of that name (a call the checker went on past a softened error ends
// with E0099); false when no row has the name.
struct BuiltinRow {
  const char* name;
  ValueId (*lower)(Lowerer&, NodeId);
};
bool lower_by_row(Lowerer& L, NodeId n, const std::string& name, const BuiltinRow* rows, size_t count,
                  ValueId& v);
// Whether such a builtin call can fail (a blocking sleep: Cancelled; a
// block_on of a future that can fail).
bool value_builtin_fails(Lowerer& L, NodeId n, const std::string& name);
bool lower_addr_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& v);
// The constructors Atomic, Local, Mutex and RwLock and the builtins that
// cancel tasks and wait on words; whether such a call can fail (the waits
// and cancel_point: Cancelled).
bool lower_task_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& v);
bool task_builtin_fails(const std::string& name);
// The Cancelled test of a wait's result r (nonzero: the waiting task was
// cancelled): the value 0 or the empty object; the call-failure value 0
// or the id of Cancelled.
ValueId cancelled_if(Lowerer& L, ValueId r);
// A call of an atomic intrinsic of std/sync (its bare name): one `atomic`
// instruction.
ValueId lower_atomic(Lowerer& L, NodeId n, const std::string& name);
// "SYS_" and the system call's name in upper case; whether a `__target`
// name is the target's whole name, its architecture or its system.
std::string syscall_symbol(const std::string& name);
bool target_matches(const std::string& target, const std::string& name);
bool call_fresh(Lowerer& L, NodeId n);
bool call_made(Lowerer& L, NodeId n);
bool call_can_fail(Lowerer& L, NodeId n);
// The builtins of words, lengths and appends, and those of views and array
// places: false when the name is none of them; else the call is lowered
// and its value is in `out`. `pair_wanted` is the two-word request that
// lower_call took on entry.
bool lower_word_builtin(Lowerer& L, NodeId n, const std::string& name, bool pair_wanted, ValueId& out);
bool lower_view_builtin(Lowerer& L, NodeId n, const std::string& name, ValueId& out);

// ---- function values and interfaces ---------------------------------------------------------------
// The value of a named function used as a value: its own function-value
// record, or that of its ".v" adapter (queued on first use).
ValueId fn_value_of(Lowerer& L, NameId name);
void lower_adapter(Lowerer& L, size_t k);
// Whether the function returns a pair as two words or a fixed-size array
// into its caller's storage, not one word.
bool two_word_or_fixed(Lowerer& L, NodeId decl);
// A call through a function value; a failing function type leaves its
// failure id in `task_failure`.
ValueId lower_icall(Lowerer& L, NodeId n);
// A call of the interface method D (method name m).
ValueId lower_iface_call(Lowerer& L, NodeId n, NodeId D, NameId m);
// The struct value v of the node converted into a value of the interface type.
ValueId iface_value(Lowerer& L, NodeId node, ValueId v, TypeId target);
// ---- inlining ---------------------------------------------------------------------------------------
// The size of a statement as the inliner measures it (node 0: 0); whether
// it is small (size 3 at most) and not a loop nor a block holding one;
// whether it holds a reserve, task or spawn statement anywhere.
int64_t stmt_size(const Lowerer& L, NodeId s);
bool straight_small(const Lowerer& L, NodeId s);
bool has_reserve(const Lowerer& L, NodeId s);
// Whether the direct call n of the declaration is inlined here.
bool should_inline(Lowerer& L, NodeId d, NodeId n);
// The callee's body lowered in place with the call's operands; pair: the
// callee returns two words (the second left in pair_second); dest: the
// address of a fixed-size result, -1 none. The value is the result.
ValueId inline_call(Lowerer& L, NodeId d, const std::vector<ValueId>& ops, bool pair, ValueId dest);
// The same for a generic callee, under the substitution of the call's
// type-argument list, which is put back afterwards.
ValueId inline_generic(Lowerer& L, NodeId d, const std::vector<ValueId>& ops, bool pair, ValueId dest,
                       TypeListId targs);
// A direct call n of a one-word result inlined, with the fused `??`.
ValueId inline_offer(Lowerer& L, NodeId n, NodeId d, const std::vector<ValueId>& ops);
// A direct call n of a pair (its second word left as the pending second
// word) or of a fixed-size result written into dest, inlined.
ValueId inline_words(Lowerer& L, NodeId n, NodeId d, const std::vector<ValueId>& ops, bool pair, ValueId dest);
// A `return` inside an inlined body; false outside every inlined body.
bool inline_return(Lowerer& L, NodeId s);

// ---- strings, string parts and optionals ------------------------------------------------------
ValueId str_len(Lowerer& L, ValueId s);
ValueId str_bytes(Lowerer& L, ValueId s);
bool let_str(const Lowerer& L, NameId name);
ValueId lower_str_part(Lowerer& L, ListId args, NodeId base);
// The part in a 48-byte frame block when `block` is its value, else on the heap.
ValueId lower_str_part_at(Lowerer& L, ListId args, NodeId base, ValueId block);
bool is_str_part(Lowerer& L, NodeId n);
bool is_array_view(Lowerer& L, NodeId n);
bool narrow_in_place(Lowerer& L, NodeId target, NodeId value);
bool opt_boxed(Lowerer& L, TypeId t);
bool always_inline(Lowerer& L, TypeId t);
ValueId opt_wrap(Lowerer& L, ValueId v, TypeId t);
ValueId opt_unwrap(Lowerer& L, ValueId w, TypeId opt);
// ?? in two parts, so that a chain (grouped to the right) is lowered in a
// loop: up to its right side, which is lowered next in the block that
// `head` leaves current; then the rest, given the right side's value.
struct CoalesceStep {
  NodeId node;
  int32_t slot;
  BlockId join;
  bool str;
};
CoalesceStep coalesce_head(Lowerer& L, NodeId node);
ValueId coalesce_tail(Lowerer& L, const CoalesceStep& c, ValueId r);
ValueId lower_optfield(Lowerer& L, NodeId node);

// ---- references ------------------------------------------------------------------------------------
ValueId slot_addr(Lowerer& L, NameId name);
ValueId lower_ref(Lowerer& L, NodeId node);
ValueId lower_tmpref(Lowerer& L, NodeId node);
bool view_to_ref(Lowerer& L, NodeId arg, TypeId param_ty);
bool sealed_to_ref(Lowerer& L, NodeId arg, TypeId param_ty);
ValueId view_ref(Lowerer& L, NodeId arg);
// Whether argument k of the list is a reference to a field path taken
// after the later arguments that have effects.
bool late_ref(Lowerer& L, ListId args, int64_t k);
// The operands of a call's arguments while they are lowered: a late
// reference keeps its place and is lowered after the others; every other
// argument is owned and stays pending until the call, so that a later
// argument that fails drops it.
struct CallOperands {
  std::vector<ValueId> ops;
  std::vector<NodeId> late_nodes;
  std::vector<size_t> late_pos;
  size_t pmark = 0;
};
CallOperands call_operands(const Lowerer& L);
// Argument k (node a) of the list: a late reference when `may_be_late` and
// it is one, else an owned, pending value.
void call_operand(Lowerer& L, CallOperands& A, ListId args, int64_t k, NodeId a, bool may_be_late);
// Lowers the late references and ends the pending values.
void call_operands_end(Lowerer& L, CallOperands& A);

// ---- failure exits ---------------------------------------------------------------------------------
// Leaves the function with the failure (payload, id) at the node: its
// drops, the pending values, then the return of the pair.
void leave_failed(Lowerer& L, NodeId node, ValueId payload, ValueId id);
void drop_failure(Lowerer& L, ValueId payload, ValueId id);
// The same by a failure list: the payload of the failure whose id is `id`.
void drop_failure_in(Lowerer& L, ListId fails, ValueId payload, ValueId id);
ValueId lower_try(Lowerer& L, NodeId node);
void lower_fail(Lowerer& L, NodeId s);

// The scope in force now (substitution and closure ancestors), to be queued
// with a routine lowered later, and putting one back when it is.
Lowerer::QueuedScope queued_scope(Lowerer& L);
void enter_scope(Lowerer& L, const Lowerer::QueuedScope& s);

// ---- statements and loops ------------------------------------------------------------------------------
void lower_stmt(Lowerer& L, NodeId node);
// A loop's row while its body is lowered: break jumps to exit, continue to
// cont, and both drop what the body opened.
void push_loop(Lowerer& L, BlockId exit, BlockId cont);
void pop_loop(Lowerer& L);
// What lower_stmt keeps around a statement: the line it sets, the
// statement's temporaries and where its block stood; stmt_end drops the
// temporaries and restores the line.
struct StmtScope {
  int64_t saved_line = 0;
  size_t temps = 0, unzeroed = 0;
  BlockId block = BlockId(0);
  ValueId last = ValueId(0);
};
StmtScope stmt_begin(Lowerer& L, NodeId s);
void stmt_end(Lowerer& L, const StmtScope& m);

// ---- match and if let ------------------------------------------------------------------------------
// A match statement (want_value false: the result is 0) or expression (the
// value, read in the join block, which is current afterwards).
ValueId lower_match(Lowerer& L, NodeId node, bool want_value);
// The test of one pattern against the scrutinee in `slot` (of resolved type
// T): on a match control goes to `target`; the no-match path is current after.
void lower_pattern(Lowerer& L, NodeId p, int32_t slot, TypeId T, BlockId target);
void lower_iflet(Lowerer& L, NodeId s);

// ---- functions -------------------------------------------------------------------------------------------
ValueId begin_function(Lowerer& L);
void end_function(Lowerer& L, const std::string& name, ValueId first);
void lower_function(Lowerer& L, NodeId decl, NameId label);
// Drops the parameters the function took by value (its own), newest first.
void drop_params(Lowerer& L, NodeId decl);
// Decides, for every function, which string parameters its callers lend
// it (they keep their reference and drop it after the call); before any
// function is lowered.
void find_lent_params(Lowerer& L);
// The positions of the declaration's lent parameters, as bits.
uint64_t lent_mask(const Lowerer& L, NodeId decl);
// Whether the declaration's i-th parameter, of type t, is passed in an
// area of the caller's frame.
bool area_param(Lowerer& L, NodeId decl, int64_t i, TypeId t);
// Marks the slot of the declaration's i-th parameter lent when it is.
void lend_slot(Lowerer& L, NodeId decl, int64_t i, int32_t slot);

// ---- async functions, awaits and select ------------------------------------------------------------
// An async function as its wrapper (label) and resume function (label + ".r").
void lower_async(Lowerer& L, NodeId decl, NameId label);
// Leaves the resume function unfinished (`ret` 0) and opens a fresh block.
void async_leave(Lowerer& L);
// The clean-up block of the resume point being made: the node's drops,
// the statement temporaries and the pending values, then `ret` 0.
void async_cleanup(Lowerer& L, NodeId node);
// The synchronous twin's label of an async function for the key label
// (its own name or an instance label), queued when new.
NameId twin_of(Lowerer& L, NodeId decl, NameId key);
// Lowers entry i of the twin list, in twin mode.
void lower_twin(Lowerer& L, size_t i);
// The result word of a finished future's record (its failure id into
// task_failure); the record is freed.
ValueId take_result(Lowerer& L, ValueId record);
// One resume point waiting for the future f; the result as take_result.
// E is f's future or task type (0 when its result owns nothing): a
// cancellation at the point drops the result of an f that has finished.
ValueId await_value(Lowerer& L, ValueId f, TypeId E);
// Whether a finished record of a future or task of type E can hold
// something to drop: a result or a failure's payload that owns memory.
bool holds_owned(Lowerer& L, TypeId E);
// 1 when the future's record g has finished: its state word is -1.
ValueId future_done(Lowerer& L, ValueId g);
// 1 when the record g of a future or task of type E has finished.
ValueId record_finished(Lowerer& L, ValueId g, TypeId E);
// When the record g of type E has finished, its result or its failure's
// payload is dropped (the record stays).
void drop_if_finished(Lowerer& L, ValueId g, TypeId E);
ValueId lower_await(Lowerer& L, NodeId node);
// await_all of an array of futures: awaited in async code, else blocked on.
ValueId lower_await_all(Lowerer& L, NodeId call, bool awaiting);
void lower_select(Lowerer& L, NodeId s);
// Moves the values that live across awaits into frame slots.
void spill_across_awaits(Lowerer& L, ValueId first);
// A new instruction in block b before instruction u (-1: at the end).
ValueId put_before(Lowerer& L, BlockId b, ValueId u, int op, OpWord a, OpWord b2, OpWord c);
// Whether the call, or the await of a future or task, can fail.
bool may_fail(Lowerer& L, NodeId e);
// The polling wait of a statement's locks in an async function.
void lk_await_free(Lowerer& L, NodeId node, int32_t u1, int32_t u2);

// ---- generic instances ----------------------------------------------------------------------------------
// Whether the function declares type parameters or compile-time value parameters.
bool is_generic(const Lowerer& L, NodeId decl);
// The instance of the generic function for the type-argument list (a type
// list, one entry per generic parameter), queued when new; E0454 at the
// current call node when the function keeps instantiating itself with new
// arguments. instance gives its label.
InstanceId instance_id(Lowerer& L, NodeId decl, TypeListId targs);
NameId instance(Lowerer& L, NodeId decl, TypeListId targs);
// Installs the substitution of the function's generic parameters by the list.
void set_sub(Lowerer& L, NodeId decl, TypeListId targs);
// A term mapped through the substitution in force.
Term here_term(Lowerer& L, Term term);
// Queues the drop method's instance of type t when t is a struct instance
// type whose struct has a generic drop method.
void scan_type(Lowerer& L, TypeId t);
// Lowers entry i of the instance list under its substitution.
void lower_instance(Lowerer& L, InstanceId i);

// ---- compile-time walks over fields and variants, and the type match ------------------------------------
void lower_for_of(Lowerer& L, NodeId walk);
// Binds one element of a walk: patches the walk's member uses, extends the
// substitution by the member's type and pushes the for-of stack.
void fo_enter(Lowerer& L, TypeId elem_type, bool is_enum, NameId member, int64_t index, NodeId decl,
              NodeId walk);
// Pops the for-of stack and puts back the substitution saved before the walk.
void fo_leave(Lowerer& L, ListId saved_params, TypeListId saved_args);
// The for-of stack position of the walk the node is a member use of, -1 none.
int64_t fo_at(Lowerer& L, NodeId node);
// The value of a walk attribute (f.index, f.name, f.doc, f.has_default,
// f.default), -1 when the field node is not one.
ValueId fo_attr(Lowerer& L, NodeId node);
// T::[v] inside a walk over an enum's variants: the current variant.
ValueId lower_walk_variant(Lowerer& L, NodeId node);
// x.[v] in a walk over a plain enum's variants, whose entry is at p.
ValueId lower_walk_holds(Lowerer& L, NodeId node, int64_t p);
// A match on a type parameter: only the arm that fits the instance's type
// is lowered; its value (owned) when one is wanted, else 0.
ValueId lower_type_match(Lowerer& L, NodeId match, bool value_wanted);

// ---- globals and the entry ---------------------------------------------------------------------------------
ValueId g_load(Lowerer& L, NameId name, int64_t let_flag);
void g_store(Lowerer& L, NameId name, ValueId v);
ValueId g_addr(Lowerer& L, NameId name);
bool static_table(Lowerer& L, NodeId decl);
bool mon_node(const Lowerer& L, NodeId node);
bool mon_function(const Lowerer& L, const std::string& name);
void lower_global_init(Lowerer& L, NodeId decl);
void lower_entry(Lowerer& L);
// The two parts of a target name with exactly one "-": (architecture,
// system); empty for any other name.
std::vector<std::string> target_parts_of(const std::string& target);

// ---- regions, reserve and arenas (regions.cpp) ------------------------------------------------
// Static bounds of the bytes taken from the current region: >= 0 a proven
// upper bound, -1 unbounded (also any bound above 2^40).
int64_t badd(int64_t a, int64_t b);
int64_t bmax(int64_t a, int64_t b);
int64_t rounded(int64_t n);  // up to a multiple of 16; -1 past the 64-bit range
int64_t stmt_bound(Lowerer& L, NodeId s);
int64_t list_bound(Lowerer& L, ListId list);
int64_t expr_bound(Lowerer& L, NodeId e);
int64_t new_bound(Lowerer& L, NodeId struct_lit);
int64_t fn_bound(Lowerer& L, NodeId decl);  // memoised; -1 while being computed
// The function allocates in its caller's region (a hidden last parameter).
bool region_fn(const Lowerer& L, NodeId decl);
// The current region: the innermost open reserve's arena, else the
// caller's region parameter.
ValueId cur_region(Lowerer& L);
// The storage of a struct of type S made in the region.
ValueId region_block(Lowerer& L, TypeId S, ValueId region);
// Region objects whose fields own heap values: kept on their arena's list
// when made, their owned fields given back when the reserve ends.
void region_keep(Lowerer& L, ValueId region, ValueId block, TypeId S);
void region_release(Lowerer& L, ValueId arena, size_t k);
void region_drop_body(Lowerer& L, TypeId S);
// The value a field of a region object owned, given back (an array made in
// the region keeps its storage there).
void region_field_release(Lowerer& L, ValueId v, TypeId ft);
ValueId lower_new_arena(Lowerer& L, NodeId e);
void lower_reserve(Lowerer& L, NodeId s);

}  // namespace kvc
