// KIR, the intermediate form between the checked syntax tree and the
// assembly text: its vocabulary (opcodes, operator codes, terminators,
// memory flags, macro tables) and the one `Kir` record of a compilation,
// which holds every instruction, operand list, block and function as
// parallel arrays indexed by 32-bit ids.
//
// Ids are shared by the whole compilation: a value number is the index of
// an instruction (it names the instruction and the value it makes), a block
// id the index of a block, a function index the index of a lowered function
// in the order lowering finished them. -1 marks absence everywhere (no next
// instruction, no instruction in a block, no incoming phi value yet); pool
// list 0 is the empty list and terminator kind 0 means none yet. The ids
// are typed (ir/ids.h): each column takes only the id of its own table.
#pragma once
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ir/ids.h"
#include "syntax/intern.h"
#include "syntax/tokens.h"

namespace kvc {

// ---------------------------------------------------------------- opcodes

// The opcodes, from the table in ir/insts.def: G_K_CONST = 1 up to
// G_K_MASKIDX = G_K_OPCODES.

// What an operand word holds (VAL, WORD, ... of the table).
enum class OperandKind : uint8_t { none, val, word, name, rt, inst, vals, pairs };

// The opcode flags of the table.
inline constexpr uint8_t kOpCall = 1;    // selection writes a call
inline constexpr uint8_t kOpMemory = 2;  // may read or write any memory

enum KirOpcode : int {
#define KIR_OP(N, E, V, T, A, B, C, R, F) G_K_##E = N,
#include "ir/insts.def"
#undef KIR_OP
};

inline constexpr int G_K_OPCODES = 0
#define KIR_OP(N, E, V, T, A, B, C, R, F) +1
#include "ir/insts.def"
#undef KIR_OP
    ;

// One row of the table: the dump's text, the kind of each operand word,
// whether the instruction makes a value, and its flags.
struct OpcodeInfo {
  std::string_view text;
  OperandKind a, b, c;
  bool value;
  uint8_t flags;
};

#define VAL(n) OperandKind::val
#define WORD(n) OperandKind::word
#define NAME(n) OperandKind::name
#define RT(n) OperandKind::rt
#define INST(n) OperandKind::inst
#define VALS(n) OperandKind::vals
#define PAIRS(n) OperandKind::pairs
#define NONE() OperandKind::none
#define VALUE true
#define EFFECT false
// Indexed by opcode; row 0, no opcode, prints as "?".
inline constexpr OpcodeInfo kOpcodes[] = {
    {"?", OperandKind::none, OperandKind::none, OperandKind::none, false, 0},
#define KIR_OP(N, E, V, T, A, B, C, R, F) {T, A, B, C, R, F},
#include "ir/insts.def"
#undef KIR_OP
};
#undef VAL
#undef WORD
#undef NAME
#undef RT
#undef INST
#undef VALS
#undef PAIRS
#undef NONE
#undef VALUE
#undef EFFECT
static_assert(sizeof kOpcodes / sizeof kOpcodes[0] == G_K_OPCODES + 1,
              "the opcode rows stand in order from 1 without gaps");

// The table's row of an opcode; row 0 for a number no opcode has.
constexpr const OpcodeInfo& opcode_info(int op) {
  return op > 0 && op <= G_K_OPCODES ? kOpcodes[op] : kOpcodes[0];
}

// Instructions whose selection writes a call, so that no value held in a
// caller-saved register may live across them.
constexpr bool is_call_op(int op) { return (opcode_info(op).flags & kOpCall) != 0; }

// ------------------------------------------------------- operator codes
// The a of `bin`: below 200 the lexer's operator token codes (G_O_PLUS,
// G_O_SHL, ...), from 200 the intermediate form's own.

inline constexpr int64_t G_K_SHRU = 200;   // ">>u"
inline constexpr int64_t G_K_ULT = 201;    // "<u"
inline constexpr int64_t G_K_ULE = 202;    // "<=u"
inline constexpr int64_t G_K_UGT = 203;    // ">u"
inline constexpr int64_t G_K_UGE = 204;    // ">=u"
inline constexpr int64_t G_K_UDIV = 205;   // "/u"
inline constexpr int64_t G_K_UREM = 206;   // "%u"
inline constexpr int64_t G_K_MULHS = 207;  // high word of the signed product
inline constexpr int64_t G_K_RORW = 208;   // rotate right within 32 bits
inline constexpr int64_t G_K_MULHU = 209;  // high word of the unsigned product
inline constexpr int64_t G_K_FADD = 210;   // "f+", "f-", "f*", "f/" from here
inline constexpr int64_t G_K_FEQ = 214;    // "f==", "f!=", "f<", "f<=", "f>", "f>=" from here
inline constexpr int64_t G_K_ANDN = 230;   // b & ~c

// The four f64 operations + - * /.
constexpr bool is_f64_arith(int64_t op) { return op >= G_K_FADD && op < G_K_FADD + 4; }

// The ten integer comparisons (the float ones do not count).
constexpr bool is_cmp_op(int64_t op) {
  return op == G_O_EQEQ || op == G_O_NE || op == G_O_LT || op == G_O_LE || op == G_O_GT ||
         op == G_O_GE || op == G_K_ULT || op == G_K_ULE || op == G_K_UGT || op == G_K_UGE;
}

// The comparison `x op y` mirrored, as `y op' x` (any other op as it is).
constexpr int64_t mirror_cmp(int64_t op) {
  switch (op) {
    case G_O_LT: return G_O_GT;
    case G_O_LE: return G_O_GE;
    case G_O_GT: return G_O_LT;
    case G_O_GE: return G_O_LE;
    case G_K_ULT: return G_K_UGT;
    case G_K_ULE: return G_K_UGE;
    case G_K_UGT: return G_K_ULT;
    case G_K_UGE: return G_K_ULE;
    default: return op;
  }
}

// The comparison code of the negation of `op` (the unsigned ones
// included), 0 when there is none.
constexpr int64_t negate_cmp(int64_t op) {
  switch (op) {
    case G_K_ULT: return G_K_UGE;
    case G_K_UGE: return G_K_ULT;
    case G_K_ULE: return G_K_UGT;
    case G_K_UGT: return G_K_ULE;
    default: return negated_comparison(op);
  }
}

// ----------------------------------------------------------- terminators

inline constexpr int G_TM_NONE = 0;
inline constexpr int G_TM_JMP = 1;  // a = target block
inline constexpr int G_TM_BR = 2;   // a = condition, b = block when non-zero, c = when zero
inline constexpr int G_TM_RET = 3;  // a = returned value (a `pair` for two words)

// ---------------------------------------------------------- memory flags

inline constexpr int G_MC_ANY = 0;
inline constexpr int G_MC_FIELD = 1;
inline constexpr int G_MC_ELEM = 2;
inline constexpr int G_MC_NOFAULT = 8;
inline constexpr int G_MC_U32 = 16;
inline constexpr int G_MC_W2 = 32;
inline constexpr int G_MC_W4 = 64;
inline constexpr int G_MC_HDR = 128;
// The flag of a `slotaddr` lent by a shared borrow (`&x`): nothing writes
// the slot through that address.
inline constexpr int G_SA_SHARED = 128;

// Whether a `bin` of this code gives the same value with its operands
// swapped: + * & | ^ == !=.
inline bool commutative(int64_t code) {
  return code == G_O_PLUS || code == G_O_STAR || code == G_O_AMP || code == G_O_PIPE ||
         code == G_O_CARET || code == G_O_EQEQ || code == G_O_NE;
}

// k when x is 2^k (x > 0), else -1: the shift that stands for a
// multiplication or division by x.
inline int64_t log2_exact(int64_t x) {
  const uint64_t u = static_cast<uint64_t>(x);
  return x > 0 && std::has_single_bit(u) ? std::countr_zero(u) : -1;
}

// The flag word of a `bin +` whose signed overflow check was proven
// needless where it stands: the exact sum never leaves the i64 range.
inline constexpr int G_BF_NOWRAP = 4;

// The c of an `hload` of a header word that never changes.
inline constexpr int64_t G_HL_FIXED = 1;

// ----------------------------------------------------------- macro tables

inline constexpr std::string_view G_AT_MACROS[] = {
    "", "_ALOAD", "_ASTORE", "_AXCHG", "_ACAS", "_AADD",
    "_ASUB", "_AAND", "_AOR", "_AXOR", "_FENCE",
};
inline constexpr int G_AT_LOAD = 1;
inline constexpr int G_AT_STORE = 2;
inline constexpr int G_AT_CAS = 4;
inline constexpr int G_AT_FENCE = 10;

inline constexpr std::string_view G_CV_MACROS[] = {
    "", "_I2F", "_I2FS", "_U2F", "_U2FS", "_F2I", "_FS2I",
    "_F2FS", "_FS2F", "_FSQRT", "_FSSQRT", "_CTZ", "_CLZ",
};
inline constexpr int G_CV_I2F = 1;
inline constexpr int G_CV_I2FS = 2;
inline constexpr int G_CV_U2F = 3;
inline constexpr int G_CV_U2FS = 4;
inline constexpr int G_CV_F2I = 5;
inline constexpr int G_CV_FS2I = 6;
inline constexpr int G_CV_F2FS = 7;
inline constexpr int G_CV_FS2F = 8;
inline constexpr int G_CV_FSQRT = 9;
inline constexpr int G_CV_FSSQRT = 10;
inline constexpr int G_CV_CTZ = 11;
inline constexpr int G_CV_CLZ = 12;

// ------------------------------------------------------------- the record

struct Kir {
  // Per instruction, indexed by value number.
  IdVec<ValueId, uint8_t> ops;     // opcode
  IdVec<ValueId, int64_t> opa;     // operand words
  IdVec<ValueId, int64_t> opb;
  IdVec<ValueId, int64_t> opc;
  IdVec<ValueId, int32_t> next;    // next instruction of the block, -1 for the last
  IdVec<ValueId, uint8_t> flags;   // MemClass word
  IdVec<ValueId, int32_t> line;    // index into `pos`, 0 for none
  IdVec<ValueId, int32_t> inlined; // the inlined call site it came from, 0 for none

  // Operand lists: a count word, then the items; word 0 is a dummy 0.
  std::vector<int32_t> pool;

  // Per block, indexed by block id.
  IdVec<BlockId, int32_t> blk_first;
  IdVec<BlockId, int32_t> blk_last;
  IdVec<BlockId, uint8_t> term_kind;
  IdVec<BlockId, int32_t> term_a;
  IdVec<BlockId, int32_t> term_b;
  IdVec<BlockId, int32_t> term_c;

  // Per function, indexed by function index.
  IdVec<FuncId, std::string> fn_name;
  IdVec<FuncId, int32_t> fn_blocks;  // pool list of block ids, the entry first
  IdVec<FuncId, int32_t> fn_first;
  IdVec<FuncId, int32_t> fn_count;
  IdVec<FuncId, int32_t> fn_slots;
  IdVec<FuncId, uint8_t> fn_unopt;
  IdVec<FuncId, uint8_t> fn_monitor;

  Interner strings;             // string literals named by `str`
  Interner floats;              // "d" or "s" + literal text, named by `flit`
  std::vector<int64_t> arenas;  // sizes of the static arenas, by `arenaaddr`

  // Source positions, numbered from 1 (entry 0 stands for none), each
  // once: file index * `kPosFile` + line. The instructions name them by index,
  // which keeps the per-instruction stamp at 32 bits whatever the number
  // of files.
  std::vector<int64_t> pos{0};
  std::unordered_map<int64_t, int32_t> pos_index;
  int64_t pos_last_word = 0;
  int32_t pos_last = 0;

  // Inlined call sites, numbered from 1 (entry 0 stands for none): the
  // name id of the callee, the caller's line word at the call, and the
  // site whose body holds the call (0 when the caller's own body does).
  std::vector<int32_t> site_name{0}, site_parent{0};
  std::vector<int64_t> site_line{0};

  // Stamps copied into every instruction that `inst` appends: the source
  // position being lowered and the call site being inlined.
  int64_t cur_line = 0;
  int64_t cur_inline = 0;

  // The bounds every run keeps on the argument of a `param` instruction
  // (by value number) of a function whose calls the whole program shows:
  // the union of what its call sites pass. None where nothing is known.
  std::unordered_map<int32_t, std::pair<int64_t, int64_t>> param_range;

  // Coverage: set for --cover; counters handed out so far.
  bool cover = false;
  int64_t cov_n = 0;
};

// ------------------------------------------------------ named views
// `as<Bin>(k, v).lhs`: the operands of instruction v under the names the
// opcode table gives them (a value as a ValueId, a list as a PoolList, any
// other word as it stands). A view may read any instruction whose operand
// kinds are those of its opcode (`Store` reads a `store1` too); a debug
// build stops on any other.
[[noreturn]] void kir_bad_view(int64_t have, int64_t want);

inline void check_view(const Kir& k, ValueId v, int want) {
#ifndef NDEBUG
  const OpcodeInfo& h = opcode_info(k.ops[v]);
  const OpcodeInfo& w = kOpcodes[want];
  if (h.a != w.a || h.b != w.b || h.c != w.c) kir_bad_view(k.ops[v], want);
#else
  (void)k, (void)v, (void)want;
#endif
}

#define VAL(n) ValueId n;
#define WORD(n) int64_t n;
#define NAME(n) int64_t n;
#define RT(n) int64_t n;
#define INST(n) ValueId n;
#define VALS(n) PoolList n;
#define PAIRS(n) PoolList n;
#define NONE()
#define KIR_OP(N, E, V, T, A, B, C, R, F) \
  struct V {                                \
    static constexpr int kOp = N;           \
    A B C                                   \
    static V read(const Kir& k, ValueId v); \
    void write(Kir& k, ValueId v) const;    \
  };
#include "ir/insts.def"
#undef KIR_OP
#undef VAL
#undef WORD
#undef NAME
#undef RT
#undef INST
#undef VALS
#undef PAIRS
#undef NONE

#define VAL(n) r.n = ValueId(w);
#define WORD(n) r.n = w;
#define NAME(n) r.n = w;
#define RT(n) r.n = w;
#define INST(n) r.n = ValueId(w);
#define VALS(n) r.n = PoolList(w);
#define PAIRS(n) r.n = PoolList(w);
#define NONE()
#define KIR_OP(N, E, V, T, A, B, C, R, F)          \
  inline V V::read(const Kir& k, ValueId v) {      \
    check_view(k, v, N);                           \
    V r;                                           \
    {                                              \
      [[maybe_unused]] const int64_t w = k.opa[v]; \
      A                                            \
    }                                              \
    {                                              \
      [[maybe_unused]] const int64_t w = k.opb[v]; \
      B                                            \
    }                                              \
    {                                              \
      [[maybe_unused]] const int64_t w = k.opc[v]; \
      C                                            \
    }                                              \
    return r;                                      \
  }
#include "ir/insts.def"
#undef KIR_OP
#undef VAL
#undef WORD
#undef NAME
#undef RT
#undef INST
#undef VALS
#undef PAIRS
#undef NONE

// Stores the view's fields back into the operand words they came from;
// an unused word is left as it stands.
#define VAL(n) w = n.raw();
#define WORD(n) w = n;
#define NAME(n) w = n;
#define RT(n) w = n;
#define INST(n) w = n.raw();
#define VALS(n) w = n.raw();
#define PAIRS(n) w = n.raw();
#define NONE()
#define KIR_OP(N, E, V, T, A, B, C, R, F)                \
  inline void V::write(Kir& k, ValueId v) const {        \
    {                                                    \
      [[maybe_unused]] int64_t& w = k.opa[v];            \
      A                                                  \
    }                                                    \
    {                                                    \
      [[maybe_unused]] int64_t& w = k.opb[v];            \
      B                                                  \
    }                                                    \
    {                                                    \
      [[maybe_unused]] int64_t& w = k.opc[v];            \
      C                                                  \
    }                                                    \
  }
#include "ir/insts.def"
#undef KIR_OP
#undef VAL
#undef WORD
#undef NAME
#undef RT
#undef INST
#undef VALS
#undef PAIRS
#undef NONE

// The address and the offset of a memory access: a `load`, `store`,
// `store1` or `hload`.
struct Access {
  ValueId addr;
  int64_t offset;
  static Access read(const Kir& k, ValueId v) {
#ifndef NDEBUG
    const int op = k.ops[v];
    if (op != G_K_LOAD && op != G_K_STORE && op != G_K_STORE1 && op != G_K_HLOAD)
      kir_bad_view(op, G_K_LOAD);
#endif
    return {ValueId(k.opa[v]), k.opb[v]};
  }
  void write(Kir& k, ValueId v) const {
    k.opa[v] = addr.raw();
    k.opb[v] = offset;
  }
};

// The three operand words as they stand, for code that treats every
// opcode alike (the dump, value numbering).
struct OpWords {
  int64_t a, b, c;
  static OpWords read(const Kir& k, ValueId v) { return {k.opa[v], k.opb[v], k.opc[v]}; }
};

// The terminators' views: `as<Br>(k, block).cond`. A block whose
// terminator is of another kind reads as that kind's words all the same.
struct Jmp {
  static constexpr int kKind = G_TM_JMP;
  BlockId target;
  static Jmp read(const Kir& k, BlockId b) { return {BlockId(k.term_a[b])}; }
  void write(Kir& k, BlockId b) const { k.term_a[b] = target.raw(); }
};
struct Br {
  static constexpr int kKind = G_TM_BR;
  ValueId cond;
  BlockId if_true, if_false;  // the targets when cond is non-zero and when it is zero
  static Br read(const Kir& k, BlockId b) {
    return {ValueId(k.term_a[b]), BlockId(k.term_b[b]), BlockId(k.term_c[b])};
  }
  void write(Kir& k, BlockId b) const {
    k.term_a[b] = cond.raw();
    k.term_b[b] = if_true.raw();
    k.term_c[b] = if_false.raw();
  }
};
struct Ret {
  static constexpr int kKind = G_TM_RET;
  ValueId value;  // a `pair` for two words
  static Ret read(const Kir& k, BlockId b) { return {ValueId(k.term_a[b])}; }
  void write(Kir& k, BlockId b) const { k.term_a[b] = value.raw(); }
};

// The value a `br` (its condition) or a `ret` reads.
inline ValueId term_value(const Kir& k, BlockId b) {
#ifndef NDEBUG
  if (k.term_kind[b] != G_TM_BR && k.term_kind[b] != G_TM_RET) kir_bad_view(-k.term_kind[b], -G_TM_BR);
#endif
  return ValueId(k.term_a[b]);
}

template <class V>
V as(const Kir& k, ValueId v) {
  return V::read(k, v);
}
template <class V>
V as(const Kir& k, BlockId b) {
  return V::read(k, b);
}

// The frame slot a `local`, `setlocal` or `slotaddr` names.
inline int64_t local_slot(const Kir& k, ValueId v) {
  return k.ops[v] == G_K_SETLOCAL ? as<SetLocal>(k, v).slot : as<Local>(k, v).slot;
}

// Writes a view's fields into instruction v, whose opcode keeps operand
// kinds the view's opcode has: `Bin b = as<Bin>(k, v); b.rhs = x; put(k, v, b);`.
template <class V>
void put(Kir& k, ValueId v, const V& w) {
  if constexpr (requires { V::kOp; }) check_view(k, v, V::kOp);
  w.write(k, v);
}

// Turns instruction v into one of the view's opcode with the view's
// operands, unused words 0; its place in the block, stamps and flags stay.
template <class V>
void reform(Kir& k, ValueId v, const V& w) {
  k.ops[v] = static_cast<uint8_t>(V::kOp);
  k.opa[v] = k.opb[v] = k.opc[v] = 0;
  w.write(k, v);
}

// Writes a terminator view's fields into block b's terminator, whose kind
// stays: `Br t = as<Br>(k, b); t.if_false = x; put(k, b, t);`.
template <class V>
void put(Kir& k, BlockId b, const V& w) {
  w.write(k, b);
}

// Replaces block b's terminator, whatever it was, by the view's; unused
// words 0.
template <class V>
void set_terminator(Kir& k, BlockId b, const V& w) {
  k.term_kind[b] = static_cast<uint8_t>(V::kKind);
  k.term_a[b] = k.term_b[b] = k.term_c[b] = 0;
  w.write(k, b);
}

// Gives block `to` the terminator of block `from`.
inline void copy_terminator(Kir& k, BlockId from, BlockId to) {
  k.term_kind[to] = k.term_kind[from];
  k.term_a[to] = k.term_a[from];
  k.term_b[to] = k.term_b[from];
  k.term_c[to] = k.term_c[from];
}

// Replaces the value of a `br` or `ret` terminator by `f(value)`; any
// other terminator stays.
template <class F>
void map_term_value(Kir& k, BlockId b, F&& f) {
  const int t = k.term_kind[b];
  if (t == G_TM_BR || t == G_TM_RET) k.term_a[b] = static_cast<int32_t>(f(ValueId(k.term_a[b])).raw());
}

// The instruction after v in its block; none after the last.
inline ValueId next_of(const Kir& k, ValueId v) { return ValueId(k.next[v]); }
// The first and the last instruction of a block; none when it is empty.
inline ValueId first_of(const Kir& k, BlockId b) { return ValueId(k.blk_first[b]); }
inline ValueId last_of(const Kir& k, BlockId b) { return ValueId(k.blk_last[b]); }

// A function's first value and its pool list of blocks.
inline ValueId fn_first_value(const Kir& k, FuncId f) { return ValueId(k.fn_first[f]); }
inline PoolList fn_block_list(const Kir& k, FuncId f) { return PoolList(k.fn_blocks[f]); }

// An out-of-range id: an impossible state of the compiler; exits 70.
[[noreturn]] void kir_out_of_bounds(const char* what, int64_t index, int64_t length);

// A source position word: file index * kPosFile + line; 0 for none.
inline constexpr int64_t kPosFile = int64_t{1} << 20;
inline int64_t pos_file_of(int64_t word) { return word / kPosFile; }
inline int64_t pos_line_of(int64_t word) { return word % kPosFile; }

// The source position word an instruction is stamped with, 0 for none.
inline int64_t pos_word(const Kir& k, ValueId v) {
  const int32_t p = k.line[v];
  if (p < 0 || static_cast<size_t>(p) >= k.pos.size())
    kir_out_of_bounds("source position", p, static_cast<int64_t>(k.pos.size()));
  return k.pos[static_cast<size_t>(p)];
}

// Stamps v with a position word, entering it in the position table.
void set_pos(Kir& k, ValueId v, int64_t word);

inline int32_t kir_size(const Kir& k) { return static_cast<int32_t>(k.ops.size()); }
inline int32_t kir_blocks(const Kir& k) { return static_cast<int32_t>(k.blk_first.size()); }
inline int32_t kir_fns(const Kir& k) { return static_cast<int32_t>(k.fn_name.size()); }

inline void check_value(const Kir& k, int64_t v) {
  if (v < 0 || v >= kir_size(k)) kir_out_of_bounds("value", v, kir_size(k));
}
inline void check_block(const Kir& k, int64_t b) {
  if (b < 0 || b >= kir_blocks(k)) kir_out_of_bounds("block", b, kir_blocks(k));
}
inline void check_value(const Kir& k, ValueId v) { check_value(k, int64_t{v.raw()}); }
inline void check_block(const Kir& k, BlockId b) { check_block(k, int64_t{b.raw()}); }
inline void check_pool(const Kir& k, int64_t i) {
  if (i < 0 || i >= static_cast<int64_t>(k.pool.size()))
    kir_out_of_bounds("operand pool", i, static_cast<int64_t>(k.pool.size()));
}

// The empty record; capacity for about `insts` instructions is reserved.
Kir kir_new(int64_t insts = 0);

// A new block with no instruction and no terminator.
BlockId new_block(Kir& k);

// A new inlined call site of the callee `name`, called at the line word
// cur_line from the body of cur_inline; its number.
int64_t new_site(Kir& k, int64_t name);

// The name id of the callee of an inlined call site, 0 for site 0 or a
// number no site has.
inline int64_t site_callee(const Kir& k, int64_t site) {
  return site > 0 && site < static_cast<int64_t>(k.site_name.size()) ? k.site_name[static_cast<size_t>(site)] : 0;
}

// A new instruction at the end of the block, stamped with cur_line and
// cur_inline; its value number.
ValueId inst(Kir& k, BlockId block, int op, OpWord a, OpWord b, OpWord c);

// Sets the block's terminator unless it already has one (the first wins).
void terminate(Kir& k, BlockId block, int kind, OpWord a, OpWord b, OpWord c);

// Stores a list in the pool: its index, 0 (storing nothing) when empty.
int32_t kir_list(Kir& k, std::span<const int32_t> items);
inline int32_t kir_list(Kir& k, std::initializer_list<int32_t> items) {
  return kir_list(k, std::span<const int32_t>(items.begin(), items.size()));
}
// The same for a list of values or of blocks.
PoolList kir_list(Kir& k, std::span<const ValueId> items);
PoolList kir_list(Kir& k, std::span<const BlockId> items);

// The operand list of a phi: its (block, value) pairs, the value none
// where it is not known yet.
PoolList phi_list(Kir& k, std::span<const std::pair<BlockId, ValueId>> pairs);
inline PoolList phi_list(Kir& k, std::initializer_list<std::pair<BlockId, ValueId>> pairs) {
  return phi_list(k, std::span<const std::pair<BlockId, ValueId>>(pairs.begin(), pairs.size()));
}

// The length of pool list `list` and its i-th item.
inline int32_t list_len(const Kir& k, int64_t list) {
  check_pool(k, list);
  return k.pool[list];
}
inline int32_t list_at(const Kir& k, int64_t list, int64_t i) {
  check_pool(k, list + 1 + i);
  return k.pool[list + 1 + i];
}
inline int32_t list_len(const Kir& k, PoolList list) { return list_len(k, int64_t{list.raw()}); }
inline int32_t list_at(const Kir& k, PoolList list, int64_t i) {
  return list_at(k, int64_t{list.raw()}, i);
}

// Records a finished function; its index.
FuncId kir_add_fn(Kir& k, std::string name, PoolList blocks, ValueId first, int32_t count,
                  int32_t slots, bool unopt, bool monitor);

// Extends the function's value count over the instructions appended after
// its range (a pass that appends instructions calls it last). Nothing
// appended leaves it unchanged, so a pass that only rewrites in place may
// run on any function; appending to a function some later function follows
// is an internal error.
void fn_cover_new(Kir& k, FuncId fn);

// Constants an instruction may carry as an immediate operand.
constexpr bool imm_small(int64_t k) { return k >= -4095 && k <= 4095; }

// Bytes a `store1` stores: 2 with G_MC_W2 (tested first), 4 with G_MC_W4, else 1.
int64_t store_width(const Kir& k, ValueId v);

// Width of the memory access: 8 for a `store`, store_width for a `store1`,
// |c| for anything else (a load's access width).
int64_t mem_bytes(const Kir& k, ValueId v);

// ------------------------------------------------------ operand access

// Where the value operands of an opcode are: 1 a, 2 b, 4 c, 8 the pool
// list in b, 16 the values of the (block, value) pairs of the list in a.
constexpr int operand_mask_of(const OpcodeInfo& o) {
  return (o.a == OperandKind::val ? 1 : 0) | (o.b == OperandKind::val ? 2 : 0) |
         (o.c == OperandKind::val ? 4 : 0) | (o.b == OperandKind::vals ? 8 : 0) |
         (o.a == OperandKind::pairs ? 16 : 0);
}
struct OperandMasks {
  uint8_t m[G_K_OPCODES + 1];
};
constexpr OperandMasks operand_masks() {
  OperandMasks t{};
  for (int op = 0; op <= G_K_OPCODES; op++) t.m[op] = static_cast<uint8_t>(operand_mask_of(kOpcodes[op]));
  return t;
}
inline constexpr OperandMasks kOperandMasks = operand_masks();
constexpr int operand_mask(int op) { return op > 0 && op <= G_K_OPCODES ? kOperandMasks.m[op] : 0; }

// A list of values stands only in b and a list of pairs only in a, as the
// masks say.
constexpr bool lists_in_place() {
  for (const OpcodeInfo& o : kOpcodes)
    if (o.a == OperandKind::vals || o.c == OperandKind::vals || o.b == OperandKind::pairs ||
        o.c == OperandKind::pairs)
      return false;
  return true;
}
static_assert(lists_in_place());

// The list of value operands of instruction v (a call's arguments, an
// atomic's operands); the empty list for an opcode that has none.
inline PoolList value_list(const Kir& k, ValueId v) {
  return (operand_mask(k.ops[v]) & 8) != 0 ? PoolList(static_cast<int32_t>(k.opb[v])) : PoolList(0);
}

// The number of value operands of an instruction, and the n-th of them
// (a, b, c as marked, then list items, then phi values that are not -1);
// op_nth is none past the count.
int op_count(const Kir& k, ValueId v);
ValueId op_nth(const Kir& k, ValueId v, int n);

// Calls `f(o)` for every value operand o of instruction v, in operand order.
template <class F>
void for_operands(const Kir& k, ValueId v, F&& f) {
  int op = k.ops[v];
  int m = operand_mask(op);
  if (m & 1) f(ValueId(static_cast<int32_t>(k.opa[v])));
  if (m & 2) f(ValueId(static_cast<int32_t>(k.opb[v])));
  if (m & 4) f(ValueId(static_cast<int32_t>(k.opc[v])));
  if ((m & 8) && k.opb[v] != 0) {
    int64_t l = k.opb[v];
    int32_t n = list_len(k, l);
    for (int32_t i = 0; i < n; i++) f(ValueId(k.pool[l + 1 + i]));
  }
  if (m & 16) {
    int64_t l = k.opa[v];
    int32_t n = list_len(k, l);
    for (int32_t i = 1; i < n; i += 2)
      if (k.pool[l + 1 + i] >= 0) f(ValueId(k.pool[l + 1 + i]));
  }
}

// Replaces every value operand o of instruction v by `f(o)`, in operand
// order (a phi's -1 values stay). Lists are rewritten in place. `f` may
// append instructions and pool words.
template <class F>
void map_operands(Kir& k, ValueId v, F&& f) {
  const int m = operand_mask(k.ops[v]);
  if (m & 1) k.opa[v] = f(ValueId(static_cast<int32_t>(k.opa[v]))).raw();
  if (m & 2) k.opb[v] = f(ValueId(static_cast<int32_t>(k.opb[v]))).raw();
  if (m & 4) k.opc[v] = f(ValueId(static_cast<int32_t>(k.opc[v]))).raw();
  if ((m & 8) && k.opb[v] != 0) {
    const int64_t l = k.opb[v];
    const int32_t n = list_len(k, l);
    check_pool(k, l + n);
    for (int32_t i = 0; i < n; i++) {
      const int32_t x = f(ValueId(k.pool[l + 1 + i])).raw();
      k.pool[l + 1 + i] = x;
    }
  }
  if (m & 16) {
    const int64_t l = k.opa[v];
    const int32_t n = list_len(k, l);
    check_pool(k, l + n);
    for (int32_t i = 1; i < n; i += 2)
      if (k.pool[l + 1 + i] >= 0) {
        const int32_t x = f(ValueId(k.pool[l + 1 + i])).raw();
        k.pool[l + 1 + i] = x;
      }
  }
}

// A replacement map over the values from `base`: each entry names the value
// that replaces it, or itself.
struct ReplacementMap {
  int32_t base = 0;
  std::vector<int32_t> rep;
};

// The identity map over `count` values from `base`.
ReplacementMap rep_make(ValueId base, int32_t count);

// Appends entries naming themselves until the map covers every value of k.
void rep_extend(ReplacementMap& m, const Kir& k);

// The representative of v; shortens the chain it followed. A value outside
// the map is an impossible state.
ValueId rep_find(ReplacementMap& m, ValueId v);

// Points v's entry at w.
inline void rep_set(ReplacementMap& m, ValueId v, ValueId w) {
  int64_t at = int64_t{v.raw()} - m.base;
  if (at < 0 || at >= static_cast<int64_t>(m.rep.size()))
    kir_out_of_bounds("replacement map", v.raw(), m.base + static_cast<int64_t>(m.rep.size()));
  m.rep[static_cast<size_t>(at)] = w.raw();
}

// Replaces every value operand of v by its representative (a phi's -1
// values stay).
void rewrite_operands(Kir& k, ReplacementMap& m, ValueId v);

// Replaces the value of a `br` or `ret` terminator by its representative.
void rewrite_terminator(Kir& k, ReplacementMap& m, BlockId block);

// Both, over every instruction and terminator of the function's blocks.
void rewrite_fn(Kir& k, ReplacementMap& m, FuncId fn);

// Replaces each phi of `phis` whose inputs, other than itself, are all one
// value by that value (the phi becomes a nop), repeating until none
// changes, then rewrites the operands and terminators of `blocks`.
void replace_trivial_phis(Kir& k, const std::vector<ValueId>& phis, ReplacementMap& m,
                          const std::vector<BlockId>& blocks);

// The pool index of the value that phi takes from `block`, -1 when no pair
// names it (the first pair when several do).
int64_t phi_pos(const Kir& k, ValueId phi, BlockId block);

// A new unstamped instruction placed first in the block.
ValueId inst_front(Kir& k, BlockId block, int op, OpWord a, OpWord b, OpWord c);

// A new `const` 0 placed after the `param` run that starts the block.
ValueId inst_after_params(Kir& k, BlockId block);

// A new unstamped instruction placed right after `after` in the block (at
// the front when `after` is none).
ValueId insert_after(Kir& k, BlockId block, ValueId after, int op, OpWord a, OpWord b,
                     OpWord c);

// Moves every instruction of `from`, in order, to the end of `to`; `from`
// is left empty. Terminators stay.
void move_insts(Kir& k, BlockId from, BlockId to);

}  // namespace kvc
