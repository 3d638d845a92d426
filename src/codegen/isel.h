// Instruction selection: one optimised KIR function, with the Allocation
// that the register allocator gave it, written as lines of the portable
// macro assembly. Every value is computed into its own register, or into
// r10 when it has none and stored to its frame slot at once; r9 and r10
// are never allocated and serve as scratch registers throughout.
//
// Selection writes into the program's Emitter through an `IselOut`, which
// adds the names that only the rest of the back end knows (function and
// global labels, per-type routines); tests use `IselText`.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/emitter.h"
#include "codegen/regs.h"
#include "ir/cfg.h"
#include "ir/ids.h"
#include "ir/kir.h"

namespace kvc {


// ------------------------------------------------------------ the sink

// The Emitter that receives the text, and the names that only the rest of
// the back end can give.
class IselOut {
 public:
  explicit IselOut(Emitter& em) : e(em) {}
  virtual ~IselOut() = default;
  IselOut(const IselOut&) = delete;
  IselOut& operator=(const IselOut&) = delete;

  Emitter& e;

  void line(std::string_view text) { kvc::line(e, text); }
  void put(std::string_view text) { kvc::put(e, text); }
  int64_t new_label() { return kvc::new_label(e); }
  void mark_line(int64_t pos, int64_t inlined) { kvc::mark_line(e, pos, inlined); }
  // Makes the current line and inlined call site what is given, writing nothing.
  void set_current(int64_t pos, int64_t inlined) {
    e.cur_line = pos;
    e.cur_inline = inlined;
  }
  int64_t current_line() const { return e.cur_line; }
  int64_t current_inlined() const { return e.cur_inline; }

  // Labels: a function's code, a global, a function-value record.
  virtual std::string call_label(NameId sym) = 0;
  virtual std::string global_label(NameId sym) = 0;
  virtual std::string fn_record(NameId sym) = 0;
  // The text of a name id (C functions and system calls).
  virtual std::string name(NameId id) = 0;
  // The per-type routines: label numbers of clone ("Lc") and drop ("Ld")
  // routines, call targets of hash and equality routines, and the lines
  // that print the value in rsi into the buffer in rdi.
  virtual int64_t clone_label(TypeId type) = 0;
  virtual int64_t drop_label(TypeId type) = 0;
  virtual std::string hash_target(TypeId type) = 0;
  virtual std::string eq_target(TypeId type) = 0;
  virtual void emit_print(TypeId type) = 0;
};

// Names made up from the ids ("K_f" + id, "G_g" + id, "c" + id, ...), for
// text written outside a compilation; the per-type routines end the
// compilation with E0099.
class IselText : public IselOut {
 public:
  explicit IselText(Emitter& em) : IselOut(em) {}
  std::string call_label(NameId sym) override { return "K_f" + std::to_string(sym.raw()); }
  std::string global_label(NameId sym) override { return "G_g" + std::to_string(sym.raw()); }
  std::string fn_record(NameId sym) override { return "F_f" + std::to_string(sym.raw()); }
  std::string name(NameId id) override { return "c" + std::to_string(id.raw()); }
  int64_t clone_label(TypeId type) override;
  int64_t drop_label(TypeId type) override;
  std::string hash_target(TypeId type) override;
  std::string eq_target(TypeId type) override;
  void emit_print(TypeId type) override;
};

// The names of a compilation, from its Checker, and the per-type routines
// of emission (clone, drop, hash, equality, printing).
class CheckerOut : public IselOut {
 public:
  CheckerOut(Emitter& em, EmitSource& source) : IselOut(em), src(source), ck(source.ck) {}
  EmitSource& src;
  const CheckedProgram& ck;
  std::string call_label(NameId sym) override;
  std::string global_label(NameId sym) override;
  std::string fn_record(NameId sym) override;
  std::string name(NameId id) override;
  int64_t clone_label(TypeId type) override;
  int64_t drop_label(TypeId type) override;
  std::string hash_target(TypeId type) override;
  std::string eq_target(TypeId type) override;
  void emit_print(TypeId type) override;
};


// --------------------------------------------------- per-function state

// The trap stubs requested while the body is written, and the labels of
// the latest checks.
struct IselState {
  int64_t bounds_label = 0;
  int64_t div_label = 0;
  int64_t ovf_label = 0;
  std::vector<int64_t> trap_labels;
  std::vector<int64_t> trap_kinds;
  std::vector<int64_t> trap_lines;
  std::vector<int64_t> trap_inlined;
  ValueId fused_check = ValueId::none();  // the instruction that carries a fused overflow check
};

// What every selector reads and writes.
struct Sel {
  const Kir& k;
  const Allocation& a;
  IselOut& em;
};

// A parallel move being collected; performed once by par_move.
struct MoveSet {
  std::vector<int64_t> srcs;    // source Location, -2 for a constant
  std::vector<int64_t> consts;  // the constant of a -2 source
  std::vector<int64_t> dsts;    // a register or a frame slot
};

// ------------------------------------------------ locations and moves

inline std::string rname(int64_t r) { return std::string(G_REGS[r]); }
constexpr bool is_reg(int64_t l) { return l >= 0 && l < G_NREGS_ALL; }
int64_t loc_of(const Allocation& a, ValueId id);
// How a store canonicalises stored value v: 1 an f64, 2 an f32, 0 not at all.
inline int store_canon(const Allocation& a, ValueId v) {
  const size_t i = value_index(a, v);
  return i < a.store_canon.size() ? a.store_canon[i] : 0;
}
// Whether float result v may keep the NaN the hardware made (its macro's R form).
inline bool raw_float(const Allocation& a, ValueId v) {
  const size_t i = value_index(a, v);
  return i < a.raw_float.size() && a.raw_float[i];
}

void emit_move(IselOut& em, int64_t src, int64_t k, int64_t dst);
void add_move(const Kir& k, const Allocation& a, MoveSet& ms, ValueId id, int64_t dst);
inline void add_raw(MoveSet& ms, int64_t src, int64_t c, int64_t dst) {
  ms.srcs.push_back(src);
  ms.consts.push_back(c);
  ms.dsts.push_back(dst);
}
void par_move(IselOut& em, MoveSet& ms);
std::string opnd(const Sel& s, ValueId id, int64_t scratch);
// "P, o": the base register and offset of a load folded into its user
// (the base through `scratch` when it has no register).
std::string mem_opnd(const Sel& s, ValueId id, int64_t scratch);
// Whether id is a load folded into its user.
bool folded_load(const Sel& s, ValueId id);
void load_into(const Sel& s, ValueId id, int64_t reg);

// ------------------------------------ condition codes and trap stubs

int64_t dst_reg(const Allocation& a, ValueId v);
void finish_def(const Sel& s, ValueId v, int64_t r);
std::string_view cc_name(int64_t op);
int64_t cc_negate(int64_t op);
void emit_cmp_branch(const Sel& s, int64_t cc, ValueId x, ValueId y, std::string_view label);
int64_t trap_stub(IselState& st, IselOut& em, int64_t kind);
// The runtime routine that a stub of the kind calls.
std::string_view trap_routine(int64_t kind);

// ------------------------------------------------------------ selectors

std::string_view bin_macro3(int64_t op);
void emit_bin_ra(const Sel& s, ValueId v);
void emit_bin_checked(const Sel& s, ValueId v, std::string_view label);

void emit_load(IselOut& em, std::string_view d, std::string_view p, int64_t o, int64_t width);
void emit_store(const Kir& k, IselOut& em, ValueId v, std::string_view sv, std::string_view p,
                int64_t o);
void emit_mem_ra(const Sel& s, ValueId v);
void emit_atomic_ra(const Sel& s, ValueId v, int64_t rd);
// The instruction merged with i into a paired load or store, or none.
ValueId emit_pair(const Sel& s, ValueId i);

int64_t arg_reg(int64_t i);
void emit_args_ra(const Sel& s, PoolList list);
void emit_result(const Sel& s, ValueId v);
void emit_call_ra(const Sel& s, NameId callee, PoolList list, bool one_word = false);
void emit_icall_ra(const Sel& s, ValueId callee, PoolList list);

// Float operations with a value in a float register: whether v is one,
// and its selection (arithmetic and comparisons, conversions, literals).
bool float_regs_used(const Sel& s, ValueId v);
void emit_float_bin(const Sel& s, ValueId v);
void emit_float_copy(const Sel& s, ValueId v);
void emit_float_cvt(const Sel& s, ValueId v);
void emit_float_lit(const Sel& s, ValueId v);
void emit_float_load(const Sel& s, ValueId v);
// A branch to `label` when float comparison c holds (with `negated`, when
// it does not: NaN operands take that branch).
void emit_float_branch(const Sel& s, ValueId c, bool negated, std::string_view label);

void emit_select(const Sel& s, ValueId v);
void emit_select_cmp(const Sel& s, ValueId v);
void emit_csinc(const Sel& s, ValueId v);

// One instruction; the call-like ones go to emit_call_like.
void emit_inst_ra(const Sel& s, IselState& st, ValueId v);
void emit_call_like(const Sel& s, ValueId v);

// --------------------------------------------------------- block queries

bool block_has_phi(const Kir& k, BlockId b);
bool block_is_empty(const Kir& k, BlockId b);
BlockId jump_target(const Kir& k, BlockId b);
ValueId header_test(const Kir& k, const Allocation& a, BlockId b);
void branch_targets(const Kir& k, const Allocation& a, BlockId b, std::vector<BlockId>& out);
bool stores_or_calls(const Kir& k, BlockId b);

// ------------------------------------------------------------------ frame

// The words of the function's frame: its slots, then one for each
// callee-saved register it uses and each float one.
int64_t frame_words(const Allocation& a);
void emit_saves(const Allocation& a, IselOut& em, std::string_view prefix);
void emit_restore(const Allocation& a, IselOut& em);
// The early-exit guard: [exit block, continuation block], or empty when
// no guard was written.
std::vector<BlockId> early_exit(const Kir& k, IselOut& em, const Cfg& g, FuncId fn,
                                int64_t params);
// Whether function fn (entry block `entry`, `params` parameters) has an
// early-exit guard; if so fills `g` and its exit and continuation blocks.
bool find_entry_guard(const Kir& k, FuncId fn, BlockId entry, int64_t params, EntryGuard& g,
                      BlockId& exit, BlockId& cont);
// The guards of the live optimised functions, into e.guards by label.
void collect_entry_guards(const Kir& k, Emitter& e, int64_t opt_level);
// A direct call of `label` with its arguments in place that makes the
// callee's entry test itself; false (nothing written) when it has none.
bool emit_guarded_call(const Sel& s, const std::string& label, int32_t nargs);

// ------------------------------------------------------- whole functions


// The function with the allocation it was given.
void emit_function_alloc(const Kir& k, IselOut& em, FuncId fn, const Cfg& g,
                         const Allocation& a);
// The whole road: graph, allocation, text.
void emit_function_ra(const Kir& k, const RegTables& regs, IselOut& em, FuncId fn);
// The same for a function of the compilation, named through its Checker and
// calling emission's per-type routines: what emission calls for every
// optimised function.
void emit_function_ra(EmitSource& src, const RegTables& regs, Emitter& e, FuncId fn);

}  // namespace kvc
