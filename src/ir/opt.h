// The passes every optimised build runs on a KIR function, and the
// analyses they share: SSA promotion, tail recursion, critical-edge
// splitting, constant folding, edge facts, load forwarding with its join
// rule, the 32-bit fit analysis with rotates, simplification with its
// rewrite rules, and block merging.
//
// Every pass takes the Kir and the index of the function, which is the last
// one of the Kir while it is optimised, builds the graph it needs itself and
// changes the Kir in place. From mem2reg on, every pass gets and leaves the
// function in SSA form.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ir/cfg.h"
#include "ir/kir.h"

namespace kvc {

// ------------------------------------------------------ SSA promotion

// Turns the reads and writes of every slot whose address is not needed
// into SSA values, with phis at the joins; a read no write reaches reads 0.
void mem2reg(Kir& k, FuncId fn);

// One run of phi placement and renaming.
void promote_slots(Kir& k, FuncId fn);

// Turns full-word loads at offset 0 through a slot's address into reads of
// the slot where the address serves nothing else; true when it removed a
// `slotaddr`. Also removes the phis that nothing but phis uses.
bool loads_to_locals(Kir& k, const Cfg& g, ValueId first, int32_t slots);

// ------------------------------------------------ scalar replacement

// A struct type whose value is `words` plain words: its clone copies them
// into a new block and its drop only frees the block. Sorted by type.
struct FlatStruct {
  int64_t type;
  int32_t words;
};

// Replaces the blocks that the function makes (`rt_alloc`, `clone` of a
// flat struct) and never lets go of by SSA values of their words; drops the
// allocation, its frees and its drops, and every drop of 0. Runs on SSA;
// the count of blocks replaced and drops removed.
int scalar_boxes(Kir& k, FuncId fn, std::span<const FlatStruct> flat);

// ------------------------------------------------ records of lent arrays

// The parameters whose bits `params` sets are arrays lent by shared
// borrows: the first reads of each one's record and of that record's
// length and data words before the function branches serve every other
// read of them, and the header reads are marked fixed. Runs on SSA; the
// count of reads replaced.
int lent_records(Kir& k, FuncId fn, uint64_t params);

// ------------------------------------------------------ tail recursion

// The self call of a block that returns it (or returns it plus an addend,
// stored in `addend`), else none.
ValueId tail_site(const Kir& k, BlockId block, int64_t self, ValueId& addend);

// Turns calls of `self` in tail position into writes of the parameter
// slots 0..params-1 and a jump to `header`, with slot `acc` accumulating
// the addends of `return f(..) + x`.
void tail_recursion(Kir& k, FuncId fn, int64_t self, int32_t params, BlockId header,
                    int32_t acc);

// ------------------------------------------------- critical-edge splitting

// Gives every edge from a `br` into a block with several predecessors a
// block of its own that only jumps on; rewrites the block list in graph
// order, leaving out unreachable blocks.
void split_critical_edges(Kir& k, FuncId fn);

// ------------------------------------------------------ constant folding

bool is_const(const Kir& k, ValueId v);

// Known to be 0 or 1: an integer comparison, or x & 1 (constant on the right).
bool is_bit(const Kir& k, ValueId v);

// x op y as the compiled program computes it; `folded` false (and 0) when
// the operator does not fold or the operands leave it to run time.
int64_t fold_bin(int64_t op, int64_t x, int64_t y, bool& folded);

// 1 when the operation of the overflow code does not fit its type, 0 when
// it fits; `folded` false when it cannot be decided here.
int64_t ovf_fold(int64_t code, int64_t x, int64_t y, bool& folded);

// 1 when x lies outside the integer type of that width and signedness.
int64_t nfit(int64_t x, int64_t bytes, bool is_signed);

// --------------------------------------------------------- edge facts

// Pairs (value, n): the low n bits of the value are zero on the current
// dominator path.
struct EdgeFacts {
  std::vector<ValueId> value;
  std::vector<int32_t> bits;
};

// Adds what the branch of `block` tells the edge into `target` (its only
// predecessor) about known zero low bits.
void edge_facts(const Kir& k, ReplacementMap& m, BlockId block, BlockId target,
                EdgeFacts& facts);

// The largest n known for the value, 0 when none.
int64_t low_zero_bits(const EdgeFacts& facts, ValueId v);

// ------------------------------------------------------ load forwarding

inline constexpr int32_t G_MEM_WINDOW = 32;

// The remembered memory operations of a dominator path: only entries from
// a floor on, and at most the newest G_MEM_WINDOW of them, are looked at.
struct MemState {
  std::vector<ValueId> header_loads;
  int32_t header_floor = 0;
  std::vector<ValueId> accesses;
  int32_t access_floor = 0;
  // Scratch of join_kills: a visit stamp per position, so that a join
  // costs what it visits, not the size of the function; and per position
  // the instructions of its block that a join must see (calls, stores,
  // writes of locals and globals), listed at the first visit and again only
  // after the walk has changed the block, so that a join does not rescan
  // the phis and the rest of long blocks. A MemState serves one walk over
  // one graph.
  std::vector<int32_t> join_seen;
  int32_t join_stamp = 0;
  std::vector<int32_t> join_from;   // start in join_items, -1 when not listed
  std::vector<int32_t> join_count;  // number listed
  std::vector<ValueId> join_items;
};

// 0 any, 1 field, 2 elem: the flags' low three bits, else 2 for an access
// through an `elemaddr`, else 0.
int mem_class(const Kir& k, ValueId v);

// A store into an array's element (a field of it, or the whole word): its
// address is an `elemaddr` into the data block of a record, and the record
// came from an 8-byte `load`. That load is the answer (none for any other
// store). An array's data never holds the word its own record was loaded
// from, since no array owns itself, so the store leaves that word as it was.
ValueId elem_store_root(const Kir& k, ValueId store);

// Whether two instructions are 8-byte loads of the same address.
bool same_word_load(const Kir& k, ValueId a, ValueId b);

// Instructions that may read or write any memory.
constexpr bool is_call(int op) { return (opcode_info(op).flags & kOpMemory) != 0; }

// Applies instruction g to the state; may replace a load by an earlier one
// or by a stored value.
void mem_step(Kir& k, ReplacementMap& m, MemState& mem, ValueId g);

// Before the walk enters join position c (immediate dominator p): forgets
// what the blocks on the other paths into c may have changed.
void join_kills(const Kir& k, const Cfg& g, int32_t p, int32_t c, MemState& mem);

// The walk has simplified the block of position p: join_kills lists its
// instructions again at its next visit.
void join_block_changed(MemState& mem, int32_t p);

// --------------------------------------------------- 32-bit fit analysis

// Whether v is known to lie in 0 .. 2^32 - 1, looking at most six levels
// of operands below it (callers start at depth 0).
bool fits32(const Kir& k, ValueId v, int depth);

// The optimistic fixed point of the fit rules over the function's values:
// one byte per value from fn_first to the end of the Kir.
std::vector<uint8_t> fits32_set(const Kir& k, FuncId fn);
bool fit_of(const std::vector<uint8_t>& set, ValueId first, ValueId v);
bool fit_rule(const Kir& k, const std::vector<uint8_t>& set, ValueId first, ValueId v);

// When v rotates x right by k within 32 bits: x, with `amount` the `const`
// that holds k; else none.
ValueId ror_of(const Kir& k, ValueId v, const std::vector<uint8_t>& set, ValueId first,
               ValueId& amount);

// Rewrites 32-bit rotate idioms into `rorw` and drops masks with 2^32 - 1
// of values that fit.
void rotates(Kir& k, FuncId fn);

// ------------------------------------------------------ simplification

// Folding, rewrite rules, load forwarding and value numbering in one walk
// over the dominator tree; branches on constants become jumps; then dead
// code goes.
void simplify(Kir& k, FuncId fn);

// Branches on constants become jumps, phis lose the edges gone and dead
// code goes; nothing is appended, so any function may be tidied, not only
// the one lowered last.
void tidy(Kir& k, FuncId fn);

// Drops the phi pairs of edges that no longer exist and replaces phis that
// carry one value.
void prune_phis(Kir& k, FuncId fn);

// Deletes the pure instructions whose values nothing uses.
void dead_code(Kir& k, FuncId fn);

// The local rewrites of instruction g of `block` (prev: the instruction
// before it, or none); new instructions go between prev and g.
void apply_rules(Kir& k, BlockId block, ValueId prev, ValueId g, ReplacementMap& m,
                 const EdgeFacts& facts);

// Opcodes that take part in value numbering, and those dead_code may delete.
bool vn_numberable(int op);
bool is_pure_op(int op);

// --------------------------------------------------------- block merging

bool block_has_phi_op(const Kir& k, BlockId block);

// A block ending in a jump to a block whose only predecessor it is (and
// which holds no phi) absorbs that block.
void merge_blocks(Kir& k, FuncId fn);

}  // namespace kvc

namespace kvc {

// ------------------------------------------------- division by constants

// The magic multiplier (pair[0]) and shift (pair[1]) for a signed division
// by d, which must be positive.
void div_magic(int64_t d, int64_t pair[2]);

// The reduction of an unsigned division by d (3 <= d < 2^63, no power of
// two): q = (mulhu(x >> pre, m) >> post), or with `add`,
// q = (t + ((x - t) >> 1)) >> post where t = mulhu(x, m).
struct UDivMagic {
  uint64_t m = 0;
  int64_t pre = 0, post = 0;
  bool add = false;
};
UDivMagic udiv_magic(uint64_t d);

// Rewrites every signed `/` and `%` by a constant d >= 3 and every unsigned
// `/u` and `%u` by a constant d >= 3, neither a power of two, into a high
// multiply (or, for an unsigned d >= 2^63, a comparison), shifts and adds;
// a signed dividend whose range is never negative takes the unsigned form,
// which needs no sign fix-up. The number of divisions rewritten.
int div_consts(Kir& k, FuncId fn);

// ------------------------------------------------- multiply range checks

// The first instruction after v that is neither a `const` nor a `nop`, -1
// when the block ends first.
ValueId next_real(const Kir& k, ValueId v);

// At the signed 64-bit multiply check v of the block: replaces it (and the
// check of a small constant added to the product right after it) by one
// range test of the multiplied operand, when the pattern matches.
void mul_range_check(Kir& k, BlockId block, ValueId v);
void range_checks(Kir& k, FuncId fn);

// ------------------------------------------------ 32-bit re-association

// An `ext` that zero-extends a `bin +` from 4 bytes.
bool wsum32(const Kir& k, ValueId v);

// From `start` on in its block: the first single-use `+` taking v feeds a
// later 32-bit sum node of the block.
bool taken_in(const Kir& k, const std::vector<int32_t>& uses, ValueId first, int32_t n,
              ValueId start, ValueId v);

// Appends the terms of the sum at v (at most 16 expanded).
void sum_leaves(const Kir& k, const std::vector<int32_t>& uses, ValueId first, int32_t n,
                ValueId v, bool root, std::vector<ValueId>& leaves);

// The longest operand chain of v inside `block`, cut at 12 levels.
int32_t height(const Kir& k, const std::vector<BlockId>& blocks, ValueId first, int32_t n,
               BlockId block, ValueId v, int depth);

// Rebuilds every 32-bit sum chain as plain additions ordered by height
// under one zero extension; 0.
int reassoc32(Kir& k, FuncId fn);

// ------------------------------------------- loop-invariant code motion

// Position a dominates position b (each dominates itself, 0 dominates all).
bool dominates(const Cfg& g, int32_t a, int32_t b);

// Whether instruction v may run at a place where it was not written.
bool hoistable(const Kir& k, ValueId v);

// Moves the qualifying invariant instructions of one loop (positions set in
// `in_loop`) to the end of the preheader, keeping `block_of` (positions by
// value number minus `first`) up to date. A load of the same word as
// `root` moves despite the loop's stores (all of them store into elements
// of arrays whose records that word holds); root is none otherwise. A read
// of a slot that `steady` marks (by slot number) moves despite the loop's
// calls and stores.
void hoist_loop(Kir& k, const Cfg& g, std::vector<int32_t>& block_of, ValueId first,
                const std::vector<uint8_t>& in_loop, BlockId header, BlockId pre,
                int32_t pre_pos, bool calls, bool stores, bool byte_stores, ValueId root,
                const std::vector<uint8_t>& steady);

// Hoists the invariant instructions of every loop that has a preheader,
// inner loops first.
void licm(Kir& k, FuncId fn);

// -------------------------------------------------------- if-conversion

// Every use of old_v in the function (terminators included) becomes new_v.
void replace_uses(Kir& k, FuncId fn, ValueId old_v, ValueId new_v);

// The block at `pos` has one predecessor, ends in `jmp` and holds at most
// six counted instructions that may all run unconditionally.
bool arm_ok(const Kir& k, const Cfg& g, int32_t pos);

// Makes every `chkovf` and `trapnz` of the arm trap only when the arm is
// the one taken (sense 1: the non-zero target); the guard, -1 when the arm
// holds no check.
ValueId predicate_checks(Kir& k, BlockId arm, ValueId cond, int sense);

// A predicated signed 64-bit step by one of v_other in the arm, turned into
// v_other plus or minus the guard under an unconditional check.
bool step_by(Kir& k, BlockId arm, ValueId v_this, ValueId v_other, ValueId guard);

// Converts the small diamonds of the function into straight code.
void if_convert(Kir& k, FuncId fn);

// A block holding only a phi that its branch tests is skipped by each
// predecessor that jumps to it with a constant: that one jumps to the
// target the constant picks. Never through a loop's header or into a
// block above the predecessor; the count of edges moved.
int thread_branches(Kir& k, FuncId fn);

}  // namespace kvc

namespace kvc {

// ------------------------------------------------------ paired accesses

// Takes v out of the block's list; its next link becomes -1.
void unlink_inst(Kir& k, BlockId block, ValueId v);
// The same when the instruction before v is known (none: v is the
// block's first), which spares the walk from the block's start to find it.
void unlink_after(Kir& k, BlockId block, ValueId prev, ValueId v);

// Puts v into the block's list right after instruction `at`.
void link_after(Kir& k, BlockId block, ValueId at, ValueId v);

// Two memory instructions may touch the same bytes.
bool may_alias(const Kir& k, ValueId x, ValueId y);

// Instruction m forbids moving the memory access x across it.
bool blocks_move(const Kir& k, ValueId m, ValueId x);

// One address value, both 8 bytes wide, offsets 8 apart.
bool pairable(const Kir& k, ValueId x, ValueId y);

// Makes 8-byte loads and stores at neighbouring offsets neighbours; 0.
int pair_accesses(Kir& k, FuncId fn);

// Removes each string retain whose release follows in its block with
// nothing between that could drop the reference it came from; the count.
// `lent` holds (callee label, lent parameter positions) rows, sorted.
int retain_pairs(Kir& k, FuncId fn, std::span<const std::pair<int64_t, uint64_t>> lent);

// --------------------------------------------------------- range fusion

// v is a `bin` of a non-constant x (left) and a `const` k (right).
bool cmp_const(const Kir& k, ValueId v, int64_t& kval, ValueId& x);

// Every instruction of the block is a `nop`.
bool block_empty(const Kir& k, BlockId b);

// The block reached from b through at most 8 empty jump blocks; `last` the
// last one passed (none when none).
BlockId arrival(const Kir& k, BlockId b, BlockId& last);

// a and b lead to the same block, with the same values for its phis.
bool same_arrival(const Kir& k, BlockId a, BlockId b);

// The block holds nothing but `nop`s, `const`s and v.
bool only_compare(const Kir& k, BlockId b, ValueId v);

// Fuses sign tests followed by bound tests into unsigned comparisons;
// whether anything changed.
bool fuse_ranges(Kir& k, FuncId fn);

// ----------------------------------------------------- coverage counters

// ------------------------------------------------- loop boundary copies

// One byte per position: the natural loop of header h.
std::vector<uint8_t> loop_body(const Cfg& g, int32_t h);

// Some position of the body holds a call.
bool calls_in(const std::vector<uint8_t>& body, const std::vector<uint8_t>& has_call);

// A value of the function (first .. first + n - 1) defined outside the body
// that is worth a copy (no constant or address of a symbol), and one
// defined in the body that is no constant.
bool outside_value(const Kir& k, const std::vector<uint8_t>& body, ValueId first, int32_t n,
                   const std::vector<int32_t>& block_of, ValueId v);
bool in_loop_value(const Kir& k, const std::vector<uint8_t>& body, ValueId first, int32_t n,
                   const std::vector<int32_t>& block_of, ValueId v);

// The map's entry of v when v is one of the n values from first, else v.
ValueId mapped(const std::vector<ValueId>& map, ValueId first, int32_t n, ValueId v);

// Replaces every value operand of instruction v by its mapped value.
void rewrite_in(Kir& k, const std::vector<ValueId>& map, ValueId first, int32_t n, ValueId v);

// The copies at the end of the preheader of the loop of header h, and at
// the front of its one exit block.
void copy_loop_inputs(Kir& k, const Cfg& g, const std::vector<uint8_t>& body, int32_t h,
                      ValueId first, int32_t n, const std::vector<int32_t>& block_of);
void copy_loop_outputs(Kir& k, const Cfg& g, const std::vector<uint8_t>& body, ValueId first,
                       int32_t n, const std::vector<int32_t>& block_of);

// Copies the values that live across the boundary of every outermost
// call-free loop.
void loop_ranges(Kir& k, FuncId fn);

// Gives every reachable block of the function a one-byte counter in
// `rt_cov`, numbered from k.cov_n on in position order, bumped right after
// the block's leading phis and params.
void cover_function(Kir& k, FuncId fn);

}  // namespace kvc

namespace kvc {

// ---------------------------------------------------- strength reduction

// The constant by which v steps from base (v = base + k or base - k), 0
// for anything else or a step beyond 1,000,000 either way.
int64_t step_of(const Kir& k, ValueId v, ValueId base);

// A loop at header position h entered from one block and repeated from
// one latch, both ending in a jump: the cfg positions of the header, the
// entry and the latch, and their blocks.
struct JumpLoop {
  int32_t h = -1, pre = -1, latch = -1;
  BlockId hb, pb, lb;
};
// The loop headed at position h when it has that shape.
bool jump_loop_at(const Kir& k, const Cfg& g, int32_t h, JumpLoop& out);

// Turns the element addresses on the induction phi i of the loop lp into
// stepping pointers; true when it reduced one. The exit test moves onto
// the first pointer when nothing else uses i.
bool reduce_uses(Kir& k, const Cfg& g, const std::vector<int32_t>& block_of, ReplacementMap& m,
                 ValueId first, int32_t count, FuncId fn, ValueId i, ValueId init, int64_t step,
                 const JumpLoop& lp);

// Strength-reduces the element addresses of every simple loop; 0.
int reduce_strength(Kir& k, FuncId fn);

// Rewrites the operands and terminators of every block of the graph
// through m, then drops the values that died.
void apply_replacements(Kir& k, const Cfg& g, ReplacementMap& m, FuncId fn);

// Turns unchecked products (and, where the counter then dies, sums) of a
// loop's constant-step counter and a value fixed before the loop into
// phis of their own; 0.
int reduce_products(Kir& k, FuncId fn);

}  // namespace kvc

namespace kvc {

// ---------------------------------------------------------- loop clipping

// Instruction v has no effect besides its value and cannot fail.
bool pure_op(const Kir& k, ValueId v);

// v is one of the count values from first, held by a block that the
// header at position h does not dominate.
bool outside_loop(const Cfg& g, const std::vector<int32_t>& block_of, ValueId first,
                  int32_t count, int32_t h, ValueId v);

// The loop at header position h in its simplest counted shape: entered
// from one block and repeated from one latch, both ending in a jump, the
// header ending in a branch on one of the function's own `<` compares.
// The cfg positions of the entry and the latch, and the compare; false for
// any other shape.
struct LessLoop {
  int32_t pre = -1, latch = -1;
  ValueId cond = ValueId::none();
};
bool less_loop_at(const Kir& k, const Cfg& g, ValueId first, int32_t count, int32_t h,
                  LessLoop& out);

// `next` (the phi i's value from the latch) steps i up without wrapping:
// i + 1, or i + s under a signed overflow check in its block with s
// constant or fixed outside the loop of header h and never negative.
bool rising_step(const Kir& k, const Cfg& g, const std::vector<int32_t>& block_of,
                 ValueId first, int32_t count, int32_t h, ValueId i, ValueId next);

// Moves the index check at the head of counting loops onto their exit; 0.
int clip_loops(Kir& k, FuncId fn);
// Turns loops that only store one value into each element of a run into a
// call of the runtime's fill before them; the number of loops filled.
int fill_loops(Kir& k, FuncId fn);

// ------------------------------------------------- non-negative sums

// Rewrites s + a + b, both additions checked and a, b known non-negative
// and small, into s + (a + b) under one check at the same place.
void nonneg_sums(Kir& k, FuncId fn);

// ------------------------------------------------------ induction facts

// The `chkovf` codes of signed 64-bit addition, subtraction and
// multiplication.
inline constexpr int64_t kAddI64 = G_O_PLUS * 32 + 8 * 2 + 1;
inline constexpr int64_t kSubI64 = G_O_MINUS * 32 + 8 * 2 + 1;
inline constexpr int64_t kMulI64 = G_O_STAR * 32 + 8 * 2 + 1;


// Block holds a signed 64-bit overflow check of x + y (either order).
bool checked_add_in(const Kir& k, BlockId block, ValueId x, ValueId y);

// The other operand when v is `bin +` of i and a value other than i, else none.
ValueId added_to(const Kir& k, ValueId v, ValueId i);

// v is known never to be negative: a constant >= 0, a copy (+ 0) of such a
// value, or a header phi that starts at one and steps up by a constant >= 0
// without wrapping; at most `depth` levels are looked at.
bool never_negative(const Kir& k, const Cfg& g, const std::vector<int32_t>& block_of,
                    ValueId first, int32_t count, ValueId v, int depth);

// ------------------------------------------------------ parameter ranges

// The bounds, in k.param_range, on the parameters of the functions every
// call of which is a `call` instruction of the Kir: `closed` maps each
// callee name id of such calls to its function (no other instruction, no
// table and nothing outside the program may call one). The functions whose
// parameters gained a bound, optimised ones only.
std::vector<FuncId> param_ranges(Kir& k, const std::unordered_map<int64_t, FuncId>& closed);

// ---------------------------------------------------------- value ranges

// The interval every value of a function (from `first`, by value number)
// stays within on every run; [INT64_MIN, INT64_MAX] when nothing is known.
struct ValueRanges {
  ValueId first = ValueId(0);
  std::vector<int64_t> lo, hi;
  // Per value, 1 for a signed 64-bit overflow check whose operands, as the
  // tests on the way to it narrow them, keep the exact result inside i64;
  // and for a `trapnz` of the window x - lo >u w that a product by a
  // constant leaves its factor x, when x so narrowed stays in the window.
  std::vector<uint8_t> exact;
};

// The ranges of the function's values, in one pass in reverse postorder.
ValueRanges value_ranges(const Kir& k, const Cfg& g, FuncId fn);

// The range of v: a constant's value, the function's values' own range,
// else the whole i64 range.
void value_range(const Kir& k, const ValueRanges& r, ValueId v, int64_t& lo, int64_t& hi);

// a op b (op + - or *) computed exactly stays inside i64 for every pair
// of values in the operands' ranges.
bool ranges_exact(const Kir& k, const ValueRanges& r, int64_t op, ValueId a, ValueId b);

// The signed 64-bit `chkovf` or `ovf` v (+, - or *) can never overflow:
// its operands' ranges, there or everywhere, keep the exact result inside
// i64.
bool ranges_prove_ovf(const Kir& k, const ValueRanges& r, ValueId v);

}  // namespace kvc

namespace kvc {

// ------------------------------------------------ bounds-check elimination

inline constexpr int64_t G_BCE_BOUND = int64_t{1} << 61;
inline constexpr int64_t G_BCE_BUDGET = 5000;
inline constexpr int64_t G_BCE_BUDGET_BELOW = 400;
inline constexpr int64_t G_BCE_BUDGET_QUICK = 300;

// The log of removed checks that --checks prints, kept over a whole
// compilation: per removed check its source position, its kind (0 bounds,
// 1 overflow) and the positions of the facts that proved it; and the
// counts of the checks kept (0 bounds, 1 overflow), counted always.
struct BceLog {
  bool report = false;  // record removals (the counts run regardless)
  std::vector<int32_t> line;
  std::vector<uint8_t> kind;
  std::vector<std::string> by;
  int64_t kept[2] = {0, 0};
  // Checks that lowering left out because the verifier proved them: bounds,
  // overflow, casts, specifications; reported when the proofs were used.
  int64_t verified[4] = {0, 0, 0, 0};
  bool verified_used = false;
};

// The state of one run: difference constraints "from <= to + c" between
// value nodes (value number minus first; constants are the zero node with
// their value as offset). Edges come from the function's own instructions
// and hold for the whole run; facts hold on the current dominator path.
// The facts in force where the walk stands, "from <= to + k" each with
// the source position that gave it: pushed as the walk enters a block and
// popped as it leaves. Besides the rows in the order pushed, each node
// keeps the facts from it and the facts to it, in that order, so that a
// search follows one node's facts without walking every fact in force.
class BceFacts {
 public:
  void reset(int32_t nodes);
  size_t size() const { return from_.size(); }
  void push(int32_t from, int32_t to, int64_t k, int32_t pos);
  void pop_to(size_t count);  // back to the first `count` facts
  int32_t from(int32_t f) const { return from_[static_cast<size_t>(f)]; }
  int32_t to(int32_t f) const { return to_[static_cast<size_t>(f)]; }
  int64_t k(int32_t f) const { return k_[static_cast<size_t>(f)]; }
  int32_t pos(int32_t f) const { return pos_[static_cast<size_t>(f)]; }
  // The first fact from (to) node n, and the fact after f from (to) the
  // same node; -1 past the last.
  int32_t first_from(int32_t n) const { return head_from_[static_cast<size_t>(n)]; }
  int32_t next_from(int32_t f) const { return next_from_[static_cast<size_t>(f)]; }
  int32_t first_to(int32_t n) const { return head_to_[static_cast<size_t>(n)]; }
  int32_t next_to(int32_t f) const { return next_to_[static_cast<size_t>(f)]; }

 private:
  std::vector<int32_t> from_, to_, pos_;
  std::vector<int64_t> k_;
  // Per fact its neighbours in its nodes' lists; per node the ends of its
  // lists (-1: none).
  std::vector<int32_t> next_from_, prev_from_, next_to_, prev_to_;
  std::vector<int32_t> head_from_, tail_from_, head_to_, tail_to_;
};

struct BceState {
  ValueId first = ValueId(0);  // the value of node 0
  int32_t zero = 0;
  std::vector<int32_t> edge_start;  // zero + 2 entries: the edges of n are [start[n], start[n+1])
  std::vector<int32_t> edge_to;
  std::vector<int64_t> edge_k;
  std::vector<int32_t> edge_kind;  // -1 always, -2 while flag node's induction flag is set,
                                   // >= 0 while that node is proven bounded
  std::vector<int32_t> edge_flag;
  // Per node, the edges of kind -1 and -2, in order: the only ones a
  // nested search (which never uses an edge that needs a node proven
  // bounded) can follow, so that it passes over the others without a look.
  std::vector<int32_t> loose_start;  // zero + 2 entries, as edge_start
  std::vector<int32_t> loose_edges;
  // The same edges of each node by constant, then by order (in
  // loose_start's ranges): a search below a bound that is out of budget
  // can still end within its goal in one step, and finds such an edge
  // without passing the node's other edges.
  std::vector<int32_t> loose_by_k;
  // Per node its edges by target, then by order (an edge's index), in the
  // node's range of edge_start: a search out of budget can still end at
  // its target in one step, and finds such edges without passing the rest.
  std::vector<int32_t> by_target;
  // Per edge, the end of the run of its node's edges from it on that need
  // the same node proven bounded (the edge itself ends the run of one of
  // kind -1 or -2).
  std::vector<int32_t> kind_run_end;
  std::vector<uint8_t> induction;  // per node: the phi's step cannot wrap
  BceFacts facts;
  int64_t budget = 0;
  int changed = 0;
  int32_t cur_pos = 0;
  std::vector<int32_t> used;  // per step of the last proof: a fact's position, -1 for an edge
  const ValueRanges* ranges = nullptr;  // the function's value ranges, when known
};

// The tables derived from the edges (edge_start, edge_to, edge_kind): the
// loose edges, in order and by constant, each node's edges by target, and
// its runs of edges of one kind.
void bce_index_edges(BceState& s);
// Node and offset of a value: a `const` is the zero node offset by its value.
void bce_node(const Kir& k, const BceState& s, ValueId v, int32_t& node, int64_t& off);
// Pushes the fact x <= y + c (nothing when an offset lies beyond the bound).
void bce_fact(const Kir& k, BceState& s, ValueId x, ValueId y, int64_t c);
bool bce_path(BceState& s, int32_t cur, int32_t target, int64_t goal, int64_t acc, int depth,
              bool nested);
bool bce_bounded(BceState& s, int32_t n);
bool bce_below(BceState& s, int32_t n, int64_t acc, int64_t goal, int depth);
bool bce_above(BceState& s, int32_t n, int64_t acc, int64_t goal, int depth);
// x <= y + c at the current point.
bool bce_prove(const Kir& k, BceState& s, ValueId x, ValueId y, int64_t c);
bool bce_quick(const Kir& k, BceState& s, ValueId x, ValueId y, int64_t c);
bool bce_quick_nonneg(const Kir& k, BceState& s, ValueId v);
bool bce_prove_nonneg(const Kir& k, BceState& s, ValueId v);
// The `ovf` or `chkovf` v can never find an overflow.
bool ovf_proved(const Kir& k, BceState& s, ValueId v);
// The signed 64-bit `chkovf` or `ovf` v (+ or -) can never overflow: at
// the current point both operands lie within +-2^61, by their ranges or by
// a chain of constraints and facts.
bool halves_prove_ovf(const Kir& k, BceState& s, const ValueRanges& r, ValueId v);
// One of the block's first four instructions builds an out-of-bounds failure.
bool oob_block(const Kir& k, BlockId block);
// The comparison never takes its failing direction (fails_true: when true).
bool never_fails(const Kir& k, BceState& s, ValueId cond, int fails_true);
void bce_log(BceLog& log, const BceState& s, int32_t pos, int kind);

// Removes index and overflow checks that can never fail, makes `ovf`
// tests that can never be true 0 and decides branches into out-of-bounds
// blocks that can never be taken; 1 when a value became a constant.
int bce(Kir& k, FuncId fn, BceLog& log);
// ------------------------------------------------- push-length carrying

// Inserts `store`(array, 0, length) into an array header after instruction
// `at` of the block (at its front when none); 0.
int len_store(Kir& k, BlockId block, ValueId at, ValueId array, ValueId length);

// The one array that every call of the loop body pushes onto (none when the
// body holds another call, a header store, pushes onto two arrays or none);
// clears `ok` when the body reads the length of another value.
ValueId pushed_array(const Kir& k, const Cfg& g, const std::vector<uint8_t>& body, int& ok);

// Every edge out of the body has a place for a store.
bool exits_placeable(const Kir& k, const Cfg& g, const std::vector<uint8_t>& body);

// Carries the length of array a through the loop of header h (preheader
// position p); with ok the pushes leave the header behind and the exits
// store the length; 0.
int carry_push_len(Kir& k, FuncId fn, const Cfg& g, const std::vector<uint8_t>& body, int32_t h,
                   int32_t p, ValueId a, int ok);

// Carries the array length through every loop that pushes onto one array; 0.
int push_lens(Kir& k, FuncId fn);

}  // namespace kvc
