// The one writer of a program's assembly text. Everything from the first
// ".text" directive to the last data line is appended to the Emitter's
// buffer through `put` (text unchanged) and `line` (one macro line: a tab,
// the text, a newline). The record also carries the label counter, the
// queues of per-type routines owed, the state of the stack-slot emitter for
// the function being written, the line marks and the function-value
// records; instruction selection writes into the same record through the
// same operations.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codegen/slot_plan.h"
#include "support/ids.h"
#include "ir/lowered.h"
#include "instantiate/instantiator.h"

namespace kvc {

class CheckedProgram;
struct Kir;
struct PathState;
struct RegTables;

// The early-exit guard of an optimised function: when its parameter in
// register `x` compares by `cc` with the parameter in register `y` (or
// with the constant `k` when `y` is -1) the function goes on to its
// prologue at "Lpro" + fn; otherwise it returns at once, with the
// parameter in register `ret` (or the constant `ret_k` when `ret` is -1).
struct EntryGuard {
  int32_t fn = -1;
  int32_t params = 0;
  int64_t cc = 0;
  int32_t x = 0, y = -1;
  int64_t k = 0;
  int32_t ret = -1;
  int64_t ret_k = 0;
  bool monitor = false;  // written in the monitor's section
};

// A routine owed for a type: the type and the routine's label number.
struct RoutineRow {
  TypeId type;
  int64_t label;
};

// A queue of routines owed, one per type as emission counts types the
// same: the rows in the order they were owed, and the rows of each type
// shape (instantiate/type_shape.h) in that order, so that asking for a
// type's routine compares the rows of its shape only.
struct RoutineQueue {
  std::vector<RoutineRow> rows;
  std::unordered_map<uint64_t, std::vector<int32_t>> by_shape;
};

struct Emitter {
  std::string text;         // the assembly text written so far
  int64_t label_count = 0;  // the last number new_label handed out

  // Routine queues: a row per routine owed, its type and its label number.
  // Writing a routine can queue more, so they are walked by index.
  RoutineQueue clones;    // "Lc" + n
  RoutineQueue drops;     // "Ld" + n
  RoutineQueue printers;  // "Lp" + n
  RoutineQueue hashes;    // "Lh" + n
  RoutineQueue equals;    // "Le" + n
  // Enum declarations whose name table is owed, and its "Le" number.
  struct EnumRow {
    NodeId decl;
    int64_t label;
  };
  std::vector<EnumRow> enum_tables;

  // The stack-slot emitter's state for the function being written.
  int64_t local_slots = 0;          // its number of local slots
  int64_t first_value = 0;          // the value number of its first instruction
  int64_t param_count = 0;          // its number of parameters
  std::vector<int64_t> phi_temps;   // per instruction: -1 or its phi temporary's slot
  // Per instruction: the slot its result was given, -1 while it has none.
  // A function's results are written as marks first and numbered once the
  // function is written, in the order they first appear, so the frame
  // holds only the results that are stored or loaded.
  std::vector<int64_t> value_slots;
  // Its trap calls, written after its last block so that a check that
  // passes falls through: label number, routine, line word, inlined mark.
  std::vector<int64_t> slot_trap_labels, slot_trap_lines, slot_trap_inlined;
  std::vector<std::string> slot_trap_routines;
  // The register that holds a slot's value because the last line stored
  // it there (valid while the text's length is still held_at), and the
  // overflow check whose operation is still in rdi (valid at chk_at).
  std::string held_reg, held_slot;
  int64_t held_at = -1;
  ValueId chk_value = ValueId::none();
  int64_t chk_at = -1;
  // At -O0: the plan of the function being written (empty when it is
  // written slot by slot) and the result that still waits in register
  // pend_reg for its one use instead of in its slot (-1 for none).
  // A second such result may be parked in rdx while the instructions
  // between leave rdx alone (park_ok: the one being written calls nothing).
  SlotPlan slot_plan;
  ValueId pend_value = ValueId::none();
  std::string pend_reg;
  ValueId park_value = ValueId::none();
  bool park_ok = false;

  bool release = false;  // --release: the map goes to the map section, unregistered
  bool debug = false;    // -g: ".file" and ".loc" lines
  std::vector<uint8_t> live;  // per KIR function: 1 when it is written

  int64_t line_start = 0;  // where the last `line` began (its tab)
  int64_t line_end = 0;    // the text's length right after the last line (or fold)

  // Line marks: the current line word and inlined-function mark, and the
  // line word and mark of every "Lln" + i label in order.
  int64_t cur_line = 0;
  int64_t cur_inline = 0;
  std::vector<int64_t> line_marks;
  std::vector<int64_t> line_inlines;
  bool in_monitor = false;  // the monitor's functions are being written: no marks

  // Name ids of the functions that need a function-value record, in the
  // order of their first request.
  std::vector<NameId> fn_values;

  // Set by value printing: a float was printed (the driver then adds the
  // runtime's float part); a 128-bit integer was printed (the program then
  // carries the two 128-bit print routines). emit_program clears both.
  bool uses_float = false;
  bool wide_print = false;

  // Entry guards of the program's optimised functions, by function label:
  // a direct call tests the guard itself and calls past it, so that the
  // calls that would return at once are not made.
  std::vector<std::string> guard_labels;  // sorted
  std::vector<EntryGuard> guards;         // at the same index
};

// What emission reads besides the Emitter: the lowered program, the
// checked program (names, types, declarations, through CheckedProgram,
// read-only; what may resolve a type on the way goes through lowering's
// instantiator),
// lowering's finished results (the struct layouts the generated routines
// read values by, the static tables, the generic drop-method instances),
// the loaded files by id, the --map-root settings, the optimisation level
// and the register sets of the target, which optimised functions are
// allocated with.
struct EmitSource {
  Kir& kir;
  const CheckedProgram& ck;
  Instantiator& inst;  // lowering's, for the answers about types that may extend the type table
  const Lowered& low;
  const std::vector<std::string>& files;
  const PathState& paths;
  int64_t opt_level = 0;
  const RegTables* regs = nullptr;
};

// Argument registers by position, as the stack-slot emitter passes them.
inline constexpr std::string_view G_ARG_REGS[] = {"rdi", "rsi", "rdx", "rcx",
                                                  "r8",  "r9",  "r10"};
// 2^48 - 1: masks the payload pointer out of an interface value.
inline constexpr std::string_view G_IFACE_MASK = "281474976710655";
// The deepest type nesting the routine generators accept.
inline constexpr int64_t G_TYPE_DEPTH_MAX = 48;

// Appends the text unchanged.
void put(Emitter& e, std::string_view text);

// Appends one macro line: a tab, the text and a newline. A "_ZEXTW r" that
// directly follows a three-operand add, subtract, multiply, shift-left- or
// add-immediate into r is folded into that line's 32-bit form instead.
void line(Emitter& e, std::string_view text);

// The zero-extension fold of register r into the last line; whether it
// applied (the line then ends in its "W" form and nothing is appended).
bool fuse_zextw(Emitter& e, std::string_view r);

// The next number of the one label counter; the first is 1.
int64_t new_label(Emitter& e);

// The operand-stack macro of a `bin` operator code; "?" for any other code.
std::string_view bin_macro(int64_t op);

// Loads a value of the width (a byte count, negative when signed; 0 the
// address itself) from base + offset into d.
void load_w(Emitter& e, std::string_view d, std::string_view base, int64_t offset, int64_t width);

// Stores the low bytes of s at base + offset.
void store_w(Emitter& e, std::string_view s, std::string_view base, int64_t offset, int64_t width);

// The assembly name under which a function is called: the bare name for a
// C function and for a function the runtime implements, else "K_" + its
// label ("::" written "..").
std::string call_label(const CheckedProgram& ck, NameId name);

// The bare name of a runtime variable, else "G_" + the global's label.
std::string global_label(const CheckedProgram& ck, NameId name);

// "F_" + the function's label: its function-value record, which is queued
// (once) to be written with the data.
std::string fn_record(const CheckedProgram& ck, Emitter& e, NameId name);

// Writes a line mark "Lln" + i (and with -g its ".loc" line) when the line
// word or the inlined-function mark changed; nothing for line word 0 or
// inside the monitor section.
void mark_line(Emitter& e, int64_t line_word, int64_t inlined);

// ---- names and paths ----------------------------------------------------------------

// The name a trap report, `kvc trace` and the debug information show for a
// function symbol: without "K_", with "::" for ".." and a module name's
// escaped bytes decoded, generated functions shown as the source function
// they belong to or hidden (empty); a spawned task's bottom frame begins
// with the byte 1. Written into the text through asm_quoted.
std::string display_name(std::string_view sym);

// The path with every backslash written as a slash.
std::string asm_path(std::string_view path);

// The line word of the function's first own instruction (not inlined) that
// has a line; 0 when there is none.
int64_t first_line(const Kir& k, FuncId fn);

// ---- the program's text ---------------------------------------------------------------

// Writes the whole program: live functions, generated routines, the
// registration routine, the trap map, the function-name table, the data.
void emit_program(EmitSource& src, Emitter& e);

// The functions of one section (0 the program's, 1 the monitor's): an
// optimised function through instruction selection, one that is built at
// -O0 or that lowering marked not optimised through the stack-slot emitter.
void emit_functions(EmitSource& src, Emitter& e, int section);

// Sets `live`: the functions reachable from kivo_main and the other roots
// through calls and function addresses. Two functions under one symbol end
// the compilation (E0099).
void mark_live(EmitSource& src, Emitter& e);

// FNV-1a 32 of the text written so far; 1 in place of 0.
uint32_t build_id(const Emitter& e);

// The trap map "KIVOMAP1": functions, line marks, files and their names.
void emit_map(EmitSource& src, Emitter& e, uint32_t id);

// The static data: string objects, function-value records, arenas, float
// constants, enum name tables (string ids of their variants by entry),
// module globals and the coverage counters.
void emit_data(EmitSource& src, Emitter& e, const std::vector<std::vector<int64_t>>& enum_strs);

// One static table whose global word has the label `label`.
void emit_table(Emitter& e, const std::string& label, int64_t g, const StaticTable& t);

// ---- the stack-slot emitter ------------------------------------------------------------

// Writes function fn with one frame slot per local slot, per value and per
// phi temporary: every instruction loads its operands from their slots,
// computes and stores its result in its own slot.
void emit_function(EmitSource& src, Emitter& e, FuncId fn);

// The lines of one instruction of the function being written.
void emit_inst(EmitSource& src, Emitter& e, ValueId v);

// The slot of value v in the current frame, in decimal.
std::string vslot(const Emitter& e, ValueId v);

// "_LDL r, slot(v)" and "_STL r, slot(v)".
void ld(Emitter& e, std::string_view r, ValueId v);
void st(Emitter& e, std::string_view r, ValueId v);

// Loads the values of the operand list into the argument registers; their
// number.
int64_t emit_args(const Kir& k, Emitter& e, PoolList list);

// Rearranges the arguments of a C call (in G_ARG_REGS[0 .. n-1]) for the C
// convention when the signature word marks float arguments; brings a float
// result into rdi.
void ccall_args(Emitter& e, int64_t sig, int64_t n);
void ccall_result(Emitter& e, int64_t sig);
// The macro that makes a C call of n arguments: "_CCALL", or "_CCALL7"
// when a seventh integer argument (left in r10 by ccall_args) goes where
// C takes it. A C call has at most seven arguments.
std::string_view ccall_macro(int64_t sig, int64_t n);

// ---- per-type routines --------------------------------------------------------------

// The label numbers of the type's clone ("Lc" + n), drop ("Ld" + n) and
// printer ("Lp" + n) routines; the type is queued the first time.
int64_t clone_label(EmitSource& src, Emitter& e, TypeId t);
int64_t drop_label(EmitSource& src, Emitter& e, TypeId t);
int64_t printer_label(EmitSource& src, Emitter& e, TypeId t);

// The routines of one queue entry, written after "Lfn_helpers", each under
// a symbol of its own ("kivo_clone_" + n before "Lc" + n, and so on) so that
// the object tells where one routine ends and the next begins.
void emit_clone_fn(EmitSource& src, Emitter& e, TypeId t, int64_t label);
void emit_drop_fn(EmitSource& src, Emitter& e, TypeId t, int64_t label);
void emit_printer_fn(EmitSource& src, Emitter& e, TypeId t, int64_t label);

// Clones in place the fields that need their clone routine, in every
// element of the array copy held in frame slot 1 (elements of struct st).
void emit_clone_inline(EmitSource& src, Emitter& e, TypeId st);

// Writes the lines that append the printed form of the value in rsi, of
// type t, to the text buffer in rdi; `top` prints strings and characters
// unquoted.
void emit_print(EmitSource& src, Emitter& e, TypeId t, bool top);

// ---- float literals ----------------------------------------------------------------

// The IEEE-754 encoding of a decimal literal (an optional "-", digits with
// at most one ".", an optional exponent), correctly rounded to nearest,
// ties to even: binary32 in the low 32 bits when `single`, else binary64.
uint64_t float_literal_bits(std::string_view text, bool single);

// ---- checked arithmetic ---------------------------------------------------------------

// The lines of a checked add, subtract or multiply of a by b into a that
// branch to `label` when the result does not fit the type of the check
// code (op × 32 + bytes × 2 + signed).
std::vector<std::string> chk_code(int64_t code, std::string_view a, std::string_view b,
                                  std::string_view label);

// The lines that leave 1 in a when a op b does not fit the type (op 0: when
// a itself does not fit), else 0.
std::vector<std::string> ovf_code(int64_t code, std::string_view a, std::string_view b);

}  // namespace kvc
