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
#include <vector>

namespace kvc {

struct Checker;

struct Emitter {
  std::string text;         // the assembly text written so far
  int64_t label_count = 0;  // the last number new_label handed out

  // Routine queues: type id and label number at the same index.
  std::vector<int64_t> clone_types, clone_labels;      // "Lc" + n
  std::vector<int64_t> drop_types, drop_labels;        // "Ld" + n
  std::vector<int64_t> printer_types, printer_labels;  // "Lp" + n
  std::vector<int64_t> hash_types, hash_labels;        // "Lh" + n
  std::vector<int64_t> eq_types, eq_labels;            // "Le" + n
  // Enum declarations whose name table is owed, and its "Le" number.
  std::vector<int64_t> enum_decls, enum_labels;

  // The stack-slot emitter's state for the function being written.
  int64_t local_slots = 0;          // its number of local slots
  int64_t first_value = 0;          // the value number of its first instruction
  int64_t param_count = 0;          // its number of parameters
  std::vector<int64_t> phi_temps;   // per instruction: -1 or its phi temporary's slot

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
  std::vector<int64_t> fn_values;

  // Set by value printing: a float was printed (the driver then adds the
  // runtime's float part); a 128-bit integer was printed (the program then
  // carries the two 128-bit print routines). emit_program clears both.
  bool uses_float = false;
  bool wide_print = false;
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
std::string call_label(const Checker& ck, int64_t name);

// The bare name of a runtime variable, else "G_" + the global's label.
std::string global_label(const Checker& ck, int64_t name);

// "F_" + the function's label: its function-value record, which is queued
// (once) to be written with the data.
std::string fn_record(const Checker& ck, Emitter& e, int64_t name);

// Writes a line mark "Lln" + i (and with -g its ".loc" line) when the line
// word or the inlined-function mark changed; nothing for line word 0 or
// inside the monitor section.
void mark_line(Emitter& e, int64_t line_word, int64_t inlined);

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
