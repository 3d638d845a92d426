// The lowering's record: one per compilation. It holds the checked
// program (through its CheckedProgram record), the Kir being built, the
// function being lowered (current block, slots, bindings, stacks of the
// statement and loop protocols) and the work lists of functions that
// lowering queues.
//
// The driver fills the compilation's settings (optimisation level, index
// masking, target name, the monitor's file); everything else starts empty
// or 0. Emission and instruction selection read `kir`, `optimise`,
// `mask_mode` and the generic drop-method instances.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ir/kir.h"
#include "ir/opt.h"
#include "instantiate/instantiator.h"

namespace kvc {

class CheckedProgram;
class CheckFindings;
struct DiagState;

// A row of the lowerer's table of generic instances; none() is -1, since
// row 0 is the first instance queued.
struct InstanceTag;
using InstanceId = Id<InstanceTag, -1>;

struct Lowerer {
  // ------------------------------------------------ the compilation
  const CheckedProgram* ck = nullptr;  // the checked program, read-only: tree, names, types, per-node results
  Kir kir;                // the KIR being built
  // The function whose code is being made (an inlined callee's while its
  // body is lowered in place); none for the program's own routines and
  // the generated ones that belong to no function.
  NodeId cur_fn;
  Instantiator inst;  // the substitution in force and the new types, lists and names
  DiagState* diag = nullptr;  // where lowering's warnings go (the driver's; none: they are dropped)

  int optimise = 1;         // 0 at -O0: functions are recorded not optimised
  int mask_mode = 0;        // index masking: 0 off, 1 masked, 2 masked strictly
  std::string target_name;  // "linux-x64", "macos-arm64", ... (`__target` reads it)
  bool mon_polls = false;   // the secure profile gives a CPU budget: poll points throttle
  // File indexes of the secure-profile monitor's modules (the
  // installation's profile module, and the profile text the driver loaded
  // as "<profile>"), -1 none. The monitor's code is recognised by these
  // indexes, never by its path.
  int32_t monitor_file = -1;
  int32_t monitor_text_file = -1;

  // Builtin groups met by the call lowering; the driver reads them after
  // lowering (reset by lower_program).
  bool uses_fs = false;
  bool uses_crypto_hw = false;
  bool uses_proc = false;
  bool uses_term = false;

  int on_failure = 0;       // --on-failure: 0 exit, 1 halt, 2 reboot

  // The optimizer switch text: "," + KIVO_PASSES + ",", read once.
  std::string pass_spec;
  bool pass_spec_read = false;
  // Called after every optimizer step that ran on a function, with the
  // step's name (the driver's per-pass dump); empty: nothing is called.
  std::function<void(const Kir&, FuncId, std::string_view)> after_pass;
  // The log of the checks that bounds-check elimination removed (--checks).
  BceLog bce_log;

  // ------------------------------------------------ the function being lowered
  BlockId cur = BlockId(0);          // the current block: the one that receives instructions
  BlockId entry_block = BlockId(0);  // the function's first block
  ValueId first_value = ValueId(0);  // value number of the function's first instruction
  std::vector<BlockId> fn_blocks;    // blocks made for the function, in creation order
  int32_t slot_count = 0;          // the next free frame slot

  // Per name id: slot + 1 (0 unbound), type, and the slot + 1 of a slot that
  // holds the variable's address (written by the match lowering).
  std::vector<int32_t> sym_slot, sym_type, sym_addr;
  // The binding undo stack: what each bind replaced, so that leaving a
  // scope (an arm, an inlined body) gives every name back all three.
  struct UndoRow {
    int32_t name;  // the name id
    int32_t slot;  // its previous slot + 1
    int32_t type;  // its previous type
    int32_t addr;  // its previous address slot + 1
  };
  std::vector<UndoRow> undo;

  // The loop stack, one row per enclosing loop, innermost last.
  struct LoopRow {
    BlockId exit;   // where break jumps
    BlockId cont;   // where continue jumps
    int32_t temps;  // the statement temporaries open when the body began
    int32_t pends;  // the pending values open when the body began
  };
  std::vector<LoopRow> loops;

  // The for-of stack (compile-time loops over fields or variants), one row
  // per element being lowered, innermost last.
  struct WalkRow {
    int32_t walk;   // the walk's node
    int32_t index;  // the member's position
    int32_t name;   // the member's name
    int32_t decl;   // the walked declaration
    bool over_enum; // a walk over an enum's variants
  };
  std::vector<WalkRow> walks;
  // The member an x.[f] read or a .[f] path step of a walk's body names in
  // the copy being lowered: node -> name, set as each member's copy begins
  // (the last one stays for code lowered after the walk, such as closures).
  std::unordered_map<int32_t, int32_t> walk_members;

  std::vector<int32_t> default_stack;  // struct declarations whose defaults are being filled

  // The inline stack, one row per call being inlined, innermost last.
  struct InlineRow {
    int32_t call = 0;        // the inlined function's declaration
    int32_t result = 0;      // the slot its result goes to
    int32_t second = -1;     // the slot of a pair result's second word, or -1
    int32_t fixed_slot = -1; // the slot holding a fixed-size result's area, or -1
    BlockId exit;            // where its returns jump
    BlockId dflt;            // the default block of a fused `??`, or none
    int32_t temps = 0;       // the statement temporaries open at its start
    int32_t pends = 0;       // the pending values open at its start
    int32_t from = 0;        // the declaration of the function that made the call
  };
  std::vector<InlineRow> inlines;
  int64_t inline_depth = 0;
  // The copies of the lowered function's own body inlined into its frame
  // so far (a recursion unrolled in place).
  int32_t self_copies = 0;

  // The `??` being lowered and the optional wrapping skipped once.
  NodeId coalesce_node;            // the call on the left, or none
  BlockId coalesce_else;           // the default block
  int32_t coalesce_unwrapped = 0;  // the call lowering produced the payload itself
  BlockId coalesce_handoff;        // the default block the next inlined call takes over, or none
  NodeId unwrap_skip;              // the node whose optional wrapping is skipped once, or none

  bool fn_can_fail = false;  // `ret` returns a (value, failure tag) pair
  bool pair_ret = false;     // the function returns a pair: its last `ret` is pair(0, 0)
  ValueId task_failure = ValueId(0);  // value of the failure id of the last call lowered
  int32_t try_node = 0;      // the `?` a failing check leaves through; 0 the function

  // Open reserve regions, innermost last.
  struct RegionRow {
    int32_t slot;    // the arena's slot
    int32_t next;    // the slot of its bump pointer saved at entry
    int32_t limit;   // the slot of its limit saved at entry
    int32_t loops;   // the depth of the loop stack at entry
    bool proven;     // its size is proven enough: allocations bump unchecked
    int32_t drops;   // the slot of the arena's kept-list head at entry (region
                     // objects whose fields own heap values)
  };
  std::vector<RegionRow> regions;
  int32_t caller_region = -1;       // slot of the hidden region parameter, -1 none
  std::vector<int64_t> fn_bounds;   // memo of fn_bound by declaration node

  // Frame mode (a task or async body lowered into its frame routine).
  bool frame_mode = false;
  bool twin_mode = false;
  ValueId frame_value = ValueId(0);  // value holding the frame's address

  // ------------------------------------------------ statement locks of Shared values
  // Per node id: 1 + the index of the node's first and second lock use
  // (0 none), built on the first statement that asks (again when the
  // checker's list has grown since: lk_built uses were read).
  struct LockUses {
    int32_t first = 0, second = 0;
  };
  size_t lk_built = 0;
  std::vector<LockUses> lk_uses;
  // The Shared cells held locked, and their modes (1 exclusive).
  struct HeldLock {
    ValueId cell;
    int32_t mode;
  };
  std::vector<HeldLock> lk_held;
  // Per locking statement, the height of the held stack when it began.
  std::vector<int32_t> lk_marks;
  // Per call being inlined: the number of lock groups held when it began
  // (a `return` of its body gives back those taken since).
  std::vector<int32_t> lk_inline_marks;

  // ------------------------------------------------ run-time borrows of calls
  // The Shared cells borrowed for the calls whose arguments are being
  // lowered, in the order taken. A failure or a cancellation that leaves
  // while an argument is lowered gives them all back.
  struct HeldCell {
    ValueId cell;
    int32_t mode;  // bit 0: a write borrow; bit 2: the call also holds a
                   // reference of its own to the cell
    int32_t slot;  // in an async body, the slot that keeps the cell; -1 none
  };
  std::vector<HeldCell> sh_held;

  // ------------------------------------------------ invariant write windows
  // The windows opened and not yet closed: the window, and the depth of
  // the loop stack and of the inline stack when it opened.
  struct WindowRow {
    int32_t window;
    int32_t loops;
    int32_t inlines;
  };
  std::vector<WindowRow> windows;

  // What was in force when a routine was queued, put back when it is
  // lowered: the substitution, and the closure ancestors (tree node lists,
  // 0 when there are none).
  struct QueuedScope {
    ListId sub_params;
    TypeListId sub_args;
    int64_t anc_decls = 0, anc_labels = 0;
  };
  // ------------------------------------------------ the closure work queue
  // One row per generated routine, its label unique in the queue.
  struct ClosureJob {
    int32_t kind;     // 3 a one-word box's drop, 5 a Shared payload's, 6 a
                      // Sealed struct payload's; the closure kinds come with
                      // closures
    ClosureId closure;  // none for a type's routine
    NameId label;
    int32_t extra;    // the payload type
    QueuedScope scope;
  };
  std::vector<ClosureJob> cl_jobs;
  std::vector<uint8_t> cl_queued;  // by label: 1 when a row of cl_jobs has it
  // The declarations and labels of the functions enclosing the code being
  // lowered, outermost first.
  std::vector<int64_t> anc_decls, anc_labels;

  // The expression cache: nodes and their values (none: not lowered yet).
  struct CacheRow {
    NodeId node;
    ValueId value;
  };
  std::vector<CacheRow> cache;

  // The temporary-read list: a read of a temporary object kept alive until
  // the access that reads through it is done.
  struct ReadRow {
    NodeId node;    // the read
    ValueId value;  // the temporary
    int32_t type;   // its type
    int32_t slot;   // the statement slot that keeps it, -1 none
  };
  std::vector<ReadRow> reads;

  // The statement temporaries, dropped when their statement ends: each
  // one's slot, its type, and whether it is a counted string (released
  // rather than dropped).
  struct StmtTemp {
    int32_t slot;
    int32_t type;
    bool counted;
  };
  std::vector<StmtTemp> stmt_temps;
  // The slots zeroed again when their statement ends.
  std::vector<int32_t> stmt_unzeroed;

  std::vector<int32_t> fresh_reads;   // index and field nodes made fresh by temp_read
  // Functions whose string parameters are lent by their callers: rows of
  // (declaration, mask of lent parameter positions), sorted; and the slots
  // of the lent parameters of the function (and inlined bodies) being
  // lowered, which no drop touches.
  std::vector<std::pair<int64_t, uint64_t>> lent;
  std::vector<std::pair<int64_t, uint64_t>> lent_labels;  // the same rows by the callee's label
  std::vector<int32_t> lent_slots;
  // Functions whose structs of plain words taken by value their direct
  // callers write into an area of their own frame: rows of (declaration,
  // mask of those parameter positions), sorted. The function copies each
  // out at its start and owns the copy; the area stays the caller's.
  std::vector<std::pair<int64_t, uint64_t>> areas;
  std::vector<int32_t> fresh_copies;  // `copy` calls made fresh
  ValueId view_target;                // the block value for the next __view, or none
  bool view_narrow = false;
  std::vector<int32_t> let_strings;   // slots of unboxed, never-moved `let` strings
  std::vector<int32_t> frame_parts, owning_parts;  // slots of frame string parts
  bool part_holds = false;

  // Pending values: each one's slot and type (-1 a text buffer).
  struct PendRow {
    int32_t slot;
    int32_t type;
  };
  std::vector<PendRow> pending;

  // A slot and the slot beside it: a closure-environment box's local and
  // its box slot; a pair local's first word and its second.
  struct SlotPair {
    int32_t slot;
    int32_t other;
  };
  std::vector<SlotPair> boxes;
  std::vector<int32_t> frame_locals;

  // Pairs and fixed-size results.
  bool returns_pair = false;
  bool pair_mode = false;
  ValueId pair_second = ValueId(0);
  std::vector<SlotPair> pairs;
  bool returns_fixed = false;
  int32_t fixed_param_slot = -1;
  ValueId fixed_dest = ValueId(0);
  bool fixed_dest_set = false;

  // Tail recursion: the function's own name id (0 none), its loop-head
  // block, the accumulator slot and the number of value parameters.
  int64_t tail_name = 0;
  BlockId tail_head = BlockId(0);
  int32_t tail_acc = -1;
  // The function's value parameters that are arrays lent by shared
  // borrows, as bits of their positions (the passes read their records once).
  uint64_t lent_arrays = 0;
  int32_t tail_params = 0;
  int64_t loop_specs = 0;  // the specification list of the loop about to be lowered

  // Variants of recursive functions: per lowered function whose #variant
  // recursive calls compare against, the declaration, the slot holding the
  // variant's value at entry and the function's first KIR value (which
  // tells the lowered function apart from an earlier one of the same
  // declaration).
  struct EntryVariant {
    int64_t fn;
    int32_t slot;
    ValueId first;
  };
  std::vector<EntryVariant> entry_variants;

  // Task-local globals: built once, their names and "local.init." labels.
  bool locals_built = false;
  struct TaskLocalRow {
    NameId name;
    NameId label;
  };
  std::vector<TaskLocalRow> task_locals;

  // ------------------------------------------------ closures
  // Function expressions lowered without an environment in the function
  // being lowered.
  struct SnapRow {
    ClosureId closure;
    int64_t slots;    // a tree list of its snapshot slots (one per capture:
                      // the copy's slot, -1 for a shared capture)
  };
  std::vector<SnapRow> cl_snaps;

  // ------------------------------------------------ work lists
  // Generic instances, one row each.
  struct InstanceRow {
    NodeId decl;
    TypeListId targs;  // the type-argument list (the instance's key)
    NameId label;
    InstanceId parent;  // the instance being lowered when it was requested
    NodeId node;        // the call that requested it, node 0 none
  };
  IdVec<InstanceId, InstanceRow> instances;
  // The instances by their key: those of one function whose type
  // arguments have one shape (and whose value arguments are the same), in
  // queue order; and per function those whose key leaves a type open,
  // which match any type there.
  std::unordered_map<uint64_t, std::vector<InstanceId>> instances_by_key;
  std::unordered_map<int64_t, std::vector<InstanceId>> open_instances;
  InstanceId cur_instance;  // the instance being lowered, none outside one
  // A routine lowered for a declaration or a type, and its label: the struct
  // types with an instance of their generic drop method, the function-value
  // adapters (".v"), the detached functions (".d").
  struct LabelRow {
    int32_t of;  // the type, or the declaration node
    NameId label;
  };
  std::vector<LabelRow> drop_insts, adapters;
  // Synchronous twins, one row each.
  struct TwinRow {
    NodeId decl;
    NameId label;
    NameId key;     // the label the twin copies
    TypeListId targs;  // its type-argument list, none when it has none
  };
  std::vector<TwinRow> twins;

  // ------------------------------------------------ task blocks, spawns and branch functions
  // The task blocks open at the point being lowered, innermost last. Every
  // block pushes and pops its own row, so a function starts with none
  // (begin_function leaves them).
  struct TaskBlockRow {
    ValueId value;  // the block's Nursery
    NodeId node;    // the block
    int32_t depth;  // the loop depth when it was opened
    int32_t slot;   // in a task or async frame, the slot that keeps the Nursery
                    // for code entered afresh (a cancellation's clean-up); -1 none
  };
  std::vector<TaskBlockRow> task_blocks;
  // Set only while the call of a direct spawn is lowered: that call's node
  // and the Nursery value it is spawned into.
  int32_t spawn_call = 0;
  ValueId spawn_target = ValueId(0);
  // Functions spawned by a direct call: each gets one spawner ".sw" and one
  // job ".sj".
  std::vector<int32_t> spawn_fns;
  // The branch list: one row per spawned child that is not a direct call,
  // queued each time its function is lowered.
  struct BranchJob {
    NodeId node;    // the child
    NameId label;   // "spawn" + number
    ListId captures, capture_flags, capture_types;  // the captured names, their
                                                    // modes (1 by reference), their types
    bool twin;      // queued in a twin or a frame
    NodeId outer_fn;  // the spawning function's declaration
    QueuedScope scope;
  };
  std::vector<BranchJob> branches;
  int32_t branch_count = 0;      // branches queued in the compilation so far
  // While a branch function's body is lowered: its failure exits write into
  // the ChildRecord (the function's parameter 0, in branch_record).
  bool branch_mode = false;
  ValueId branch_record = ValueId(0);
  // The captures a branch owns: the values its spawn statement made for
  // it (a spawned call's arguments), handed over by value; the branch
  // drops them on every exit. Held by the captures' names.
  std::vector<NameId> branch_owned;

  // ------------------------------------------------ async functions
  // The resume function being lowered: per resume point k (from 1, at
  // index k - 1) its resume, suspend and cancellation clean-up blocks; the
  // clean-up block of a frame that never started; the await (or select, or
  // synthetic lock-wait) node whose drops the next clean-up emits.
  std::vector<BlockId> resume_blocks, suspend_blocks, cleanup_blocks;
  BlockId not_started = BlockId(0);
  int64_t await_node = 0;

  // ------------------------------------------------ generic instances
  int32_t call_node = 0;  // the call being lowered when an instance is asked for

  // ------------------------------------------------ work on other threads
  // The detach list, the blocking-job list and the worker list
  // (declarations), each entry once.
  std::vector<LabelRow> detached;
  std::vector<int32_t> blocking_fns, worker_fns;
};

// A Lowerer over the checked program: the settings of the compilation and
// an empty Kir; every list empty, every counter 0.
Lowerer lowerer_new(CheckedProgram& ck, int optimise, int mask_mode, std::string target_name);

}  // namespace kvc
