// The stack-slot emitter: one KIR function into macro lines without
// register allocation. Every value owns one word of the frame; every
// instruction loads its operands from their slots into fixed registers,
// computes, and stores its result from rdi into its own slot. The frame
// is the function's local slots, then one slot per instruction, then one
// temporary per phi.
#include <bit>

#include "check/checked_program.h"
#include "codegen/emit_hash.h"
#include "codegen/emitter.h"
#include "ir/cfg.h"
#include "ir/kir.h"
#include "ir/rtcalls.h"
#include "support/fail.h"
#include "syntax/diag.h"
#include "syntax/tokens.h"

namespace kvc {

void store_slot(Emitter& e, std::string_view r, ValueId v);

namespace {

std::string num(int64_t n) { return std::to_string(n); }

std::string_view arg_reg(int64_t i) {
  constexpr int64_t n = sizeof G_ARG_REGS / sizeof G_ARG_REGS[0];
  if (i < 0 || i >= n) kir_out_of_bounds("argument register", i, n);
  return G_ARG_REGS[i];
}

std::string_view rt_routine(int64_t id) {
  if (id < 0 || id >= kRtCount) kir_out_of_bounds("runtime call", id, kRtCount);
  return kRtNames[id];
}

// "Lk" + x as a label line.
void label_k(Emitter& e, int64_t x) { put(e, "Lk" + num(x) + ":\n"); }

// A trap call of the function being written, placed after its last block;
// its label number.
int64_t trap_later(Emitter& e, std::string_view routine) {
  const int64_t x = new_label(e);
  e.slot_trap_labels.push_back(x);
  e.slot_trap_routines.emplace_back(routine);
  e.slot_trap_lines.push_back(e.cur_line);
  e.slot_trap_inlined.push_back(e.cur_inline);
  return x;
}

void write_traps(Emitter& e) {
  for (size_t i = 0; i < e.slot_trap_labels.size(); i++) {
    mark_line(e, e.slot_trap_lines[i], e.slot_trap_inlined[i]);
    label_k(e, e.slot_trap_labels[i]);
    line(e, "_CALL " + e.slot_trap_routines[i]);
  }
  e.slot_trap_labels.clear();
  e.slot_trap_routines.clear();
  e.slot_trap_lines.clear();
  e.slot_trap_inlined.clear();
}

// Whether the function is written with a plan (at -O0).
bool planned(const Emitter& e) { return !e.slot_plan.flags.empty(); }

uint8_t flags_of(const Emitter& e, ValueId v) { return slot_flags(e.slot_plan, v); }

// The row of v in the plan's per-value tables.
size_t plan_row(const Emitter& e, ValueId v) {
  return static_cast<size_t>(v.raw() - e.slot_plan.first);
}

int64_t plan_arg(const Emitter& e, ValueId v) { return e.slot_plan.arg[plan_row(e, v)]; }

// The constant value c when it fits a 32-bit immediate.
bool small_const(const Emitter& e, ValueId c) {
  if ((flags_of(e, c) & kSlotConst) == 0) return false;
  const int64_t x = plan_arg(e, c);
  return x >= INT32_MIN && x <= INT32_MAX;
}

// Writes the result that waits in its register into its slot.
void flush(Emitter& e) {
  if (e.pend_value.is_none()) return;
  const ValueId v = e.pend_value;
  e.pend_value = ValueId::none();
  store_slot(e, e.pend_reg, v);
}

void flush_park(Emitter& e) {
  if (e.park_value.is_none()) return;
  const ValueId v = e.park_value;
  e.park_value = ValueId::none();
  store_slot(e, "rdx", v);
}

// Moves the waiting result out of the way of a load into its register:
// into rdx while that is free and nothing clobbers it, else into its slot.
void park_or_flush(Emitter& e) {
  if (e.pend_value.is_none()) return;
  if (!e.park_value.is_none() || !e.park_ok || e.pend_reg == "rdx") {
    flush(e);
    return;
  }
  line(e, "_MOV rdx, " + e.pend_reg);
  e.park_value = e.pend_value;
  e.pend_value = ValueId::none();
}

void flush_all(Emitter& e) {
  flush(e);
  flush_park(e);
}

// Whether writing instruction v may change rdx other than by loading an
// operand into it: calls (a cast check's failure call among them), and a
// parameter that arrives there.
bool clobbers_rdx(const Kir& k, ValueId v) {
  switch (k.ops[v]) {
    case G_K_CALL: case G_K_ICALL: case G_K_RTCALL: case G_K_CCALL: case G_K_CLONE:
    case G_K_DROP: case G_K_HASH: case G_K_EQUAL: case G_K_PRINT: case G_K_PARAM:
    case G_K_ATOMIC: case G_K_CHKCAST:
      return true;
    default:
      return false;
  }
}

// With a plan: loads b into rdi and c into rsi, or leaves c in rdx where it
// is parked; the register that holds c. Where the operator commutes, a c
// that waits in rdi is taken as b.
std::string ld_two(Emitter& e, ValueId b, ValueId c, bool commutes) {
  b = slot_value(e.slot_plan, b);
  c = slot_value(e.slot_plan, c);
  const bool c_in_rdi = e.pend_value == c && b != c && e.pend_reg == "rdi";
  if (c_in_rdi && commutes) std::swap(b, c);
  // c first where it waits in rdi or was just stored from a register.
  const bool c_held = e.held_at == static_cast<int64_t>(e.text.size()) &&
                      e.held_slot == vslot(e, c) && e.held_slot != vslot(e, b);
  if ((c_in_rdi && !commutes) || (!c_in_rdi && c_held)) {
    ld(e, "rsi", c);
    ld(e, "rdi", b);
    return "rsi";
  }
  ld(e, "rdi", b);
  if (e.park_value == c && b != c) {
    e.slot_plan.taken[plan_row(e, c)] = 1;
    e.park_value = ValueId::none();
    return "rdx";
  }
  ld(e, "rsi", c);
  return "rsi";
}

// The comparison that holds with its operands swapped.
int64_t swapped_compare(int64_t op) {
  switch (op) {
    case 127: return 128;
    case 128: return 127;
    case 108: return 109;
    case 109: return 108;
    case 201: return 203;
    case 203: return 201;
    case 202: return 204;
    case 204: return 202;
    default: return op;
  }
}

// Whether instruction v writes nothing (a constant or local read left to
// its uses, a comparison the branch writes, a pair) or loads value x (a
// checked operation's repeat loads nothing): a result waiting in its
// register may go on waiting.
bool lets_wait(const Kir& k, const Emitter& e, ValueId v, ValueId x) {
  const uint8_t f = flags_of(e, v);
  if (f & (kSlotConst | kSlotLocal | kSlotAlias)) return true;
  if (k.ops[v] == G_K_PAIR || k.ops[v] == G_K_NOP) return true;
  if (f & kSlotFused) return false;
  bool found = false;
  for_operands(k, v, [&](ValueId o) { found = found || slot_value(e.slot_plan, o) == x; });
  return found;
}

// Loads rdi and rsi, the one whose slot was just stored first; where the
// operator commutes, a right operand that waits in rdi is taken as the left.
void ld_pair(Emitter& e, ValueId b, ValueId c, bool commutes = false) {
  b = slot_value(e.slot_plan, b);
  c = slot_value(e.slot_plan, c);
  if (e.pend_value == c && b != c && e.pend_reg == "rdi") {
    ld(e, commutes ? "rdi" : "rsi", c);
    ld(e, commutes ? "rsi" : "rdi", b);
    return;
  }
  if (e.held_at == static_cast<int64_t>(e.text.size()) && e.held_slot == vslot(e, c) &&
      e.held_slot != vslot(e, b)) {
    ld(e, "rsi", c);
    ld(e, "rdi", b);
    return;
  }
  ld(e, "rdi", b);
  ld(e, "rsi", c);
}

// Whether the checked operation of chkovf k still sits in rdi for the
// binary operation v: a signed 64-bit +, - or * of the same operands
// right after it.
bool check_holds(const Kir& k, const Emitter& e, ValueId v) {
  if (e.chk_at != static_cast<int64_t>(e.text.size()) || e.chk_value.is_none()) return false;
  const ValueId c = e.chk_value;
  const ChkOvf check = as<ChkOvf>(k, c);
  const Bin bin = as<Bin>(k, v);
  const int64_t code = check.code, op = bin.code;
  if (code % 32 != 17 || code / 32 != op) return false;
  if (op != G_O_PLUS && op != G_O_MINUS && op != G_O_STAR) return false;
  if (check.lhs == bin.lhs && check.rhs == bin.rhs) return true;
  return op != G_O_MINUS && check.lhs == bin.rhs && check.rhs == bin.lhs;
}

// Pushes every argument, the first first, for a call of more than six.
void push_args(const Kir& k, Emitter& e, PoolList list) {
  const int32_t n = list_len(k, list);
  for (int32_t i = 0; i < n; i++) {
    ld(e, "rdi", ValueId(list_at(k, list, i)));
    line(e, "_PUSH rdi");
  }
}

// A checked signed 64-bit + or - of a constant that fits an immediate:
// the operation and its overflow branch in one line, its result in rdi.
bool checked_imm(Emitter& e, ValueId v, const Kir& k) {
  const ChkOvf check = as<ChkOvf>(k, v);
  const int64_t code = check.code, op = code / 32;
  const ValueId b = check.lhs, c = check.rhs;
  if (!planned(e) || code % 32 != 17 || (op != G_O_PLUS && op != G_O_MINUS)) return false;
  ValueId x = ValueId::none();
  int64_t imm = 0;
  if (small_const(e, c)) {
    x = b;
    imm = plan_arg(e, c);
  } else if (op == G_O_PLUS && small_const(e, b)) {
    x = c;
    imm = plan_arg(e, b);
  } else {
    return false;
  }
  ld(e, "rdi", x);
  const std::string lk = "Lk" + num(trap_later(e, "rt_overflow"));
  line(e, std::string(op == G_O_PLUS ? "_ADDOI" : "_SUBOI") + " rdi, " + num(imm) + ", " + lk);
  return true;
}

void emit_check(Emitter& e, ValueId v, const Kir& k) {
  switch (k.ops[v]) {
    case G_K_CHKIDX: {
      const ChkIdx chk = as<ChkIdx>(k, v);
      ld(e, "rsi", chk.index);
      // A length that waits in rdi is compared where it is.
      const bool in_rdi = !e.pend_value.is_none() &&
                          e.pend_value == slot_value(e.slot_plan, chk.length) &&
                          e.pend_reg == "rdi";
      if (in_rdi) {
        e.slot_plan.taken[plan_row(e, e.pend_value)] = 1;
        e.pend_value = ValueId::none();
      } else {
        ld(e, "rcx", chk.length);
      }
      line(e, std::string("_BGEU rsi, ") + (in_rdi ? "rdi" : "rcx") + ", Lk" +
                  num(trap_later(e, "rt_bounds_fail")));
      return;
    }
    case G_K_CHKDIV: {
      ld(e, "rsi", as<ChkDiv>(k, v).divisor);
      line(e, "_BZ rsi, Lk" + num(trap_later(e, "rt_div_zero")));
      return;
    }
    case G_K_TRAPNZ: {
      ld(e, "rsi", as<TrapNz>(k, v).value);
      line(e, "_BNZ rsi, Lk" + num(trap_later(e, "rt_overflow")));
      return;
    }
    case G_K_CHKOVF: {
      if (checked_imm(e, v, k)) return;
      const ChkOvf check = as<ChkOvf>(k, v);
      const int64_t a = check.code;
      const bool commutes = a / 32 == G_O_PLUS || a / 32 == G_O_STAR;
      std::string rc = "rsi";
      if (planned(e)) rc = ld_two(e, check.lhs, check.rhs, commutes);
      else ld_pair(e, check.lhs, check.rhs, commutes);
      const std::string lk = "Lk" + num(trap_later(e, "rt_overflow"));
      for (const std::string& l : chk_code(a, "rdi", rc, lk)) line(e, l);
      e.chk_value = v;
      e.chk_at = static_cast<int64_t>(e.text.size());
      return;
    }
    case G_K_CHKCAST: {
      const int64_t x = new_label(e);
      const int64_t y = new_label(e);
      const ChkCast cast = as<ChkCast>(k, v);
      const int64_t b = cast.bound, c = cast.kind;
      ld(e, "rsi", cast.value);
      std::string_view routine = c == 2 ? "rt_bad_refine"
                                 : c == 3 ? "rt_bad_narrow"
                                 : c == 4 ? "rt_bad_spec"
                                          : "rt_bad_enum";
      if (b > 0) {
        line(e, "_BLTUI rsi, " + num(b) + ", Lk" + num(y));
      } else {
        routine = "rt_bad_char";
        line(e, "_BGEUI rsi, 1114112, Lk" + num(x));
        line(e, "_SUBI rsi, 55296");
        line(e, "_BGEUI rsi, 2048, Lk" + num(y));
      }
      label_k(e, x);
      line(e, "_CALL " + std::string(routine));
      label_k(e, y);
      return;
    }
    default: return;
  }
}

// A `bin` at -O0: nothing for a comparison the branch writes, no loads for
// the repeat of a checked operation, an immediate for a constant operand.
void emit_bin(const Kir& k, Emitter& e, ValueId v) {
  const Bin bin = as<Bin>(k, v);
  const int64_t op = bin.code;
  const ValueId b = bin.lhs, c = bin.rhs;
  const uint8_t f = flags_of(e, v);
  if (f & kSlotCmpBr) return;
  if ((f & kSlotFused) == 0) {
    const bool commutes = commutative(op);
    const char* m = "";
    int64_t x = b.raw();
    if (small_const(e, c) && *(m = imm_macro(op, plan_arg(e, c))) != '\0') {
      ld(e, "rdi", b);
      x = plan_arg(e, c);
    } else if (commutes && small_const(e, b) && *(m = imm_macro(op, plan_arg(e, b))) != '\0') {
      ld(e, "rdi", c);
      x = plan_arg(e, b);
    }
    if (*m != '\0') {
      line(e, std::string(m) + " rdi, " + num(x));
    } else {
      const std::string rc = ld_two(e, b, c, commutes);
      line(e, std::string(bin_macro(op)) + " rdi, " + rc);
    }
  }
  st(e, "rdi", v);
}

// The branch of block `blk` on the comparison c: a compare-and-branch to
// the successor not written next, then a jump where neither is.
void branch_on_compare(const Kir& k, Emitter& e, ValueId c, BlockId tb, BlockId tc,
                       BlockId next) {
  const Bin test = as<Bin>(k, c);
  int64_t op = test.code;
  ValueId x = slot_value(e.slot_plan, test.lhs), y = slot_value(e.slot_plan, test.rhs);
  // A right operand that waits in rdi is compared as the left one.
  if (e.pend_value == y && x != y && e.pend_reg == "rdi" && !small_const(e, y)) {
    std::swap(x, y);
    op = swapped_compare(op);
  }
  const bool on_true = tc == next && tb != next;
  const std::string cc = on_true ? branch_cond(op) : branch_cond_inverse(op);
  const std::string to = ", Lb" + num((on_true ? tb : tc).raw());
  if (small_const(e, y)) {
    ld(e, "rdi", x);
    flush_all(e);
    line(e, "_B" + cc + "I rdi, " + num(plan_arg(e, y)) + to);
  } else {
    const std::string ry = ld_two(e, x, y, false);
    flush_all(e);
    line(e, "_B" + cc + " rdi, " + ry + to);
  }
  if (!on_true && tb != next) line(e, "_JMP Lb" + num(tb.raw()));
}

void emit_atomic(const Kir& k, Emitter& e, ValueId v) {
  const Atomic atomic = as<Atomic>(k, v);
  const int64_t a = atomic.code;
  const PoolList list = atomic.args;
  auto item = [&](int64_t i) { return ValueId(list_at(k, list, i)); };
  const int64_t kind = a / 100, width = (a / 10) % 10, order = a % 10;
  constexpr int64_t nmac = sizeof G_AT_MACROS / sizeof G_AT_MACROS[0];
  if (kind < 0 || kind >= nmac) kir_out_of_bounds("atomic macro", kind, nmac);
  const std::string tail = ", " + num(width) + ", " + num(order);
  if (kind == G_AT_FENCE) {
    line(e, "_FENCE " + num(order));
    return;
  }
  ld(e, "rdi", item(0));
  if (kind == G_AT_LOAD) {
    line(e, "_ALOAD rdi, rdi" + tail);
    st(e, "rdi", v);
    return;
  }
  ld(e, "rsi", item(1));
  if (kind == G_AT_STORE) {
    line(e, "_ASTORE rsi, rdi" + tail);
    return;
  }
  if (kind == G_AT_CAS) {
    ld(e, "rdx", item(2));
    line(e, "_ACAS rdi, rdi, rsi, rdx" + tail);
  } else {
    line(e, std::string(G_AT_MACROS[kind]) + " rdi, rdi, rsi" + tail);
  }
  st(e, "rdi", v);
}

}  // namespace

// The mark that stands for a result's slot until the function is written.
constexpr char kSlotMark = '\x01';
constexpr int64_t kMaxIdx = int64_t{1} << 40;  // past any value index

std::string vslot(const Emitter& e, ValueId v) {
  const int64_t at = v.raw() - e.first_value;
  if (at < 0 || at >= static_cast<int64_t>(e.value_slots.size()))
    kir_out_of_bounds("value slot", v.raw(), e.first_value + static_cast<int64_t>(e.value_slots.size()));
  return kSlotMark + num(at);
}

// Numbers the result slots of the function written from `from` on: the
// results that appear get the slots after the locals, in value order.
// Returns the frame's size in slots.
int64_t number_slots(Emitter& e, size_t from) {
  std::string& t = e.text;
  const size_t first = t.find(kSlotMark, from);
  if (first == std::string::npos) return e.local_slots;
  auto index_at = [&](size_t at, size_t& end) {
    size_t p = at + 1;
    int64_t n = 0;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9' && n < kMaxIdx) n = n * 10 + (t[p++] - '0');
    if (p == at + 1 || n >= static_cast<int64_t>(e.value_slots.size()))
      kir_out_of_bounds("value slot mark", n, static_cast<int64_t>(e.value_slots.size()));
    end = p;
    return static_cast<size_t>(n);
  };
  size_t end = 0;
  for (size_t at = first; at != std::string::npos; at = t.find(kSlotMark, end)) e.value_slots[index_at(at, end)] = 0;
  int64_t slots = e.local_slots;
  for (int64_t& slot : e.value_slots)
    if (slot == 0) slot = slots++;
  std::string out;
  out.reserve(t.size() - first);
  size_t done = first;
  for (size_t at = first; at != std::string::npos; at = t.find(kSlotMark, done)) {
    out.append(t, done, at - done);
    out += num(e.value_slots[index_at(at, done)]);
  }
  out.append(t, done, std::string::npos);
  t.resize(first);
  t += out;
  return slots;
}

// A load right after the store of the same slot reads the register that
// was stored instead: nothing when it is the same register, else a move.
// With a plan: a constant is loaded as an immediate, a local read from the
// local's slot, and a result that waits in a register is taken from it
// (a waiting result in the register being loaded is stored first).
void ld(Emitter& e, std::string_view r, ValueId v) {
  if (planned(e)) {
    v = slot_value(e.slot_plan, v);
    if (!e.park_value.is_none()) {
      if (e.park_value == v) {
        if (!e.pend_value.is_none() && e.pend_reg == r) flush(e);
        if (r != "rdx") line(e, "_MOV " + std::string(r) + ", rdx");
        e.slot_plan.taken[plan_row(e, v)] = 1;
        e.park_value = ValueId::none();
        return;
      }
      if (r == "rdx") flush_park(e);
    }
    if (!e.pend_value.is_none()) {
      if (e.pend_value == v) {
        if (e.pend_reg != r) line(e, "_MOV " + std::string(r) + ", " + e.pend_reg);
        e.slot_plan.taken[plan_row(e, v)] = 1;
        e.pend_value = ValueId::none();
        return;
      }
      if (e.pend_reg == r) park_or_flush(e);
    }
    const uint8_t f = flags_of(e, v);
    if (f & kSlotConst) {
      line(e, "_LI " + std::string(r) + ", " + num(plan_arg(e, v)));
      return;
    }
    if (f & kSlotLocal) {
      std::string slot = num(plan_arg(e, v));
      if (e.held_at == static_cast<int64_t>(e.text.size()) && e.held_slot == slot) {
        if (e.held_reg != r) line(e, "_MOV " + std::string(r) + ", " + e.held_reg);
        return;
      }
      line(e, "_LDL " + std::string(r) + ", " + slot);
      return;
    }
    if (f & (kSlotOnce | kSlotUnused)) {
      const uint8_t t = e.slot_plan.taken[plan_row(e, v)];
      if (t != 0 || (f & kSlotUnused))
        internal_failure("the -O0 emitter loads value " + num(v.raw()) +
                         " more often than it is used");
    }
  }
  std::string slot = vslot(e, v);
  if (e.held_at == static_cast<int64_t>(e.text.size()) && e.held_slot == slot) {
    if (e.held_reg != r) line(e, "_MOV " + std::string(r) + ", " + e.held_reg);
    return;
  }
  line(e, "_LDL " + std::string(r) + ", " + slot);
}

void store_slot(Emitter& e, std::string_view r, ValueId v) {
  std::string slot = vslot(e, v);
  line(e, "_STL " + std::string(r) + ", " + slot);
  e.held_reg = std::string(r);
  e.held_slot = std::move(slot);
  e.held_at = static_cast<int64_t>(e.text.size());
}

// With a plan a result nobody reads is not stored, and one read once later
// in its block waits in its register.
void st(Emitter& e, std::string_view r, ValueId v) {
  if (planned(e)) {
    flush(e);
    const uint8_t f = flags_of(e, v);
    if (f & kSlotUnused) return;
    if (f & kSlotOnce) {
      e.pend_value = v;
      e.pend_reg = std::string(r);
      return;
    }
  }
  store_slot(e, r, v);
}

int64_t emit_args(const Kir& k, Emitter& e, PoolList list) {
  const int32_t n = list_len(k, list);
  for (int32_t i = 0; i < n; i++) ld(e, arg_reg(i), ValueId(list_at(k, list, i)));
  return n;
}

void ccall_args(Emitter& e, int64_t sig, int64_t n) {
  if (sig < 4) return;
  auto cls = [sig](int64_t j) { return (sig >> (2 * j + 2)) & 3; };
  int64_t f = 0;
  for (int64_t j = 0; j < n; j++) {
    if (cls(j) == 0) continue;
    line(e, "_CFARG " + num(f) + ", " + num(j) + ", " + std::string(arg_reg(j)));
    f++;
  }
  int64_t k = 0;
  for (int64_t l = 0; l < n; l++) {
    if (cls(l) != 0) continue;
    if (k != l) line(e, "_CIARG " + std::string(arg_reg(k)) + ", " + std::string(arg_reg(l)));
    k++;
  }
}

std::string_view ccall_macro(int64_t sig, int64_t n) {
  if (n > 7) kir_out_of_bounds("C call argument", n, 8);
  int64_t ints = 0;
  for (int64_t j = 0; j < n; j++)
    if (sig < 4 || ((sig >> (2 * j + 2)) & 3) == 0) ints++;
  return ints > 6 ? "_CCALL7" : "_CCALL";
}

void ccall_result(Emitter& e, int64_t sig) {
  if ((sig & 3) == 1) line(e, "_CFRET");
  if ((sig & 3) == 2) line(e, "_CFRETS");
}

void emit_inst(EmitSource& src, Emitter& e, ValueId v) {
  const Kir& k = src.kir;
  check_value(k, v);
  if (planned(e)) {
    e.park_ok = !clobbers_rdx(k, v);
    if (!e.park_ok) flush_park(e);
    if (!e.pend_value.is_none() && !lets_wait(k, e, v, e.pend_value)) park_or_flush(e);
  }
  const uint8_t f = flags_of(e, v);
  if (f & kSlotAlias) return;  // the earlier instruction's value stands for it
  switch (k.ops[v]) {
    case G_K_CONST:
      if (f & kSlotConst) return;
      line(e, "_LI rdi, " + num(as<Const>(k, v).value));
      st(e, "rdi", v);
      return;
    case G_K_PARAM: {
      const int64_t a = as<Param>(k, v).index;
      if (e.param_count > 6) {
        line(e, "_LDARG rdi, " + num(e.param_count - 1 - a));
        st(e, "rdi", v);
      } else {
        st(e, arg_reg(a), v);
      }
      return;
    }
    case G_K_LOCAL:
      if (f & kSlotLocal) return;
      line(e, "_LDL rdi, " + num(as<Local>(k, v).slot));
      st(e, "rdi", v);
      return;
    case G_K_SETLOCAL: {
      const SetLocal set = as<SetLocal>(k, v);
      ld(e, "rdi", set.value);
      line(e, "_STL rdi, " + num(set.slot));
      if (planned(e)) {
        // The next statement's read of this local takes rdi.
        e.held_reg = "rdi";
        e.held_slot = num(set.slot);
        e.held_at = static_cast<int64_t>(e.text.size());
      }
      return;
    }
    case G_K_SLOTADDR:
      line(e, "_LEAL rdi, " + num(as<SlotAddr>(k, v).slot));
      st(e, "rdi", v);
      return;
    case G_K_GLOBAL:
      line(e, "_LDG rdi, " + global_label(src.ck, NameId(as<Global>(k, v).name)));
      st(e, "rdi", v);
      return;
    case G_K_SETGLOBAL: {
      const SetGlobal set = as<SetGlobal>(k, v);
      ld(e, "rdi", set.value);
      line(e, "_STG rdi, " + global_label(src.ck, NameId(set.name)));
      return;
    }
    case G_K_GLOBALADDR:
      line(e, "_LA rdi, " + global_label(src.ck, NameId(as<GlobalAddr>(k, v).name)));
      st(e, "rdi", v);
      return;
    case G_K_STR:
      line(e, "_LA rdi, Ls" + num(as<Str>(k, v).text));
      st(e, "rdi", v);
      return;
    case G_K_RTSYM: {
      // The static empty string's value is its length word, 16 bytes
      // past the symbol (the count and size words come first).
      const int64_t a = as<RtSym>(k, v).routine;
      line(e, "_LA rdi, " + std::string(rt_routine(a)) + (a == G_RT_EMPTY_STR ? "+16" : ""));
      st(e, "rdi", v);
      return;
    }
    case G_K_FLIT:
      line(e, "_LA rdi, Lf" + num(as<FLit>(k, v).text));
      line(e, "_LD rdi, rdi, 0");
      st(e, "rdi", v);
      return;
    case G_K_ARENAADDR:
      line(e, "_LA rdi, La" + num(as<ArenaAddr>(k, v).arena));
      st(e, "rdi", v);
      return;
    case G_K_FNADDR: {
      const FnAddr f = as<FnAddr>(k, v);
      line(e, "_LA rdi, " + (f.record == 1 ? fn_record(src.ck, e, NameId(f.name)) : call_label(src.ck, NameId(f.name))));
      st(e, "rdi", v);
      return;
    }
    case G_K_FAILID:
      st(e, "rsi", v);
      return;
    case G_K_PAIR:
      return;
    case G_K_BIN: {
      if (planned(e)) {
        emit_bin(k, e, v);
        return;
      }
      const Bin bin = as<Bin>(k, v);
      if (!check_holds(k, e, v)) {
        ld_pair(e, bin.lhs, bin.rhs);
        line(e, std::string(bin_macro(bin.code)) + " rdi, rsi");
      }
      st(e, "rdi", v);
      return;
    }
    case G_K_NEG:
    case G_K_NOT:
    case G_K_SETNZ: {
      const int op = k.ops[v];
      ld(e, "rdi", as<Neg>(k, v).value);
      line(e, op == G_K_NEG ? "_NEG rdi" : op == G_K_NOT ? "_NOT rdi" : "_SETNZ rdi");
      st(e, "rdi", v);
      return;
    }
    case G_K_EXT: {
      const Ext ext = as<Ext>(k, v);
      ld(e, "rdi", ext.value);
      std::string m = ext.sign != 0 ? "_SEXT" : "_ZEXT";
      if (ext.bytes == 1) m += "B";
      if (ext.bytes == 2) m += "H";
      if (ext.bytes == 4) m += "W";
      line(e, m + " rdi");
      st(e, "rdi", v);
      return;
    }
    case G_K_CVT: {
      constexpr int64_t n = sizeof G_CV_MACROS / sizeof G_CV_MACROS[0];
      const Cvt cvt = as<Cvt>(k, v);
      if (cvt.conv < 0 || cvt.conv >= n) kir_out_of_bounds("conversion macro", cvt.conv, n);
      ld(e, "rdi", cvt.value);
      line(e, std::string(G_CV_MACROS[cvt.conv]) + " rdi, rdi");
      st(e, "rdi", v);
      return;
    }
    case G_K_OVF: {
      const Ovf ovf = as<Ovf>(k, v);
      ld(e, "rdi", ovf.lhs);
      ld(e, "rsi", ovf.rhs);
      for (const std::string& l : ovf_code(ovf.code, "rdi", "rsi")) line(e, l);
      st(e, "rdi", v);
      return;
    }
    case G_K_SELECT: {
      const int64_t x = new_label(e);
      const Select sel = as<Select>(k, v);
      ld(e, "rsi", sel.cond);
      ld(e, "rdi", sel.if_true);
      line(e, "_BNZ rsi, Lk" + num(x));
      ld(e, "rdi", sel.if_false);
      label_k(e, x);
      st(e, "rdi", v);
      return;
    }
    case G_K_ELEMADDR: {
      const ElemAddr elem = as<ElemAddr>(k, v);
      const int64_t c = elem.size;
      ld(e, "rdi", elem.base);
      ld(e, "rsi", elem.index);
      if (c == 8) line(e, "_SHLI rsi, 3");
      else if (planned(e) && c > 1 && (c & (c - 1)) == 0) line(e, "_SHLI rsi, " + num(std::countr_zero(static_cast<uint64_t>(c))));
      else if (c != 1) line(e, "_MULI rsi, " + num(c));
      line(e, "_ADD rdi, rsi");
      st(e, "rdi", v);
      return;
    }
    case G_K_LOAD: {
      const Load load = as<Load>(k, v);
      ld(e, "rdi", load.addr);
      load_w(e, "rdi", "rdi", load.offset, load.width);
      st(e, "rdi", v);
      return;
    }
    case G_K_HLOAD: {
      const HLoad h = as<HLoad>(k, v);
      ld(e, "rdi", h.object);
      line(e, "_LD rdi, rdi, " + num(h.offset));
      st(e, "rdi", v);
      return;
    }
    case G_K_STORE:
    case G_K_STORE1: {
      // A stored value that waits in rdi moves out of the address's way.
      const Store store = as<Store>(k, v);
      if (!e.pend_value.is_none() && e.pend_value == slot_value(e.slot_plan, store.value)) {
        ld(e, "rsi", store.value);
        ld(e, "rdi", store.addr);
      } else {
        ld(e, "rdi", store.addr);
        ld(e, "rsi", store.value);
      }
      std::string_view m = "_ST";
      if (k.ops[v] == G_K_STORE1) {
        const int64_t w = store_width(k, v);
        m = w == 2 ? "_STH" : w == 4 ? "_STW" : "_STB";
      }
      line(e, std::string(m) + " rsi, rdi, " + num(store.offset));
      return;
    }
    case G_K_CALL: {
      const Call call = as<Call>(k, v);
      const PoolList args = call.args;
      if (args.raw() != 0 && list_len(k, args) > 6) {
        push_args(k, e, args);
        line(e, "_CALL " + call_label(src.ck, NameId(call.callee)));
        line(e, "_DROP " + num(list_len(k, args)));
      } else {
        if (args.raw() != 0) emit_args(k, e, args);
        line(e, "_CALL " + call_label(src.ck, NameId(call.callee)));
      }
      st(e, "rdi", v);
      return;
    }
    case G_K_ICALL: {
      const ICall call = as<ICall>(k, v);
      const PoolList args = call.args;
      if (args.raw() != 0 && list_len(k, args) > 6) {
        push_args(k, e, args);
        ld(e, "r10", call.callee);
        line(e, "_CALLR r10");
        line(e, "_DROP " + num(list_len(k, args)));
      } else {
        if (args.raw() != 0) emit_args(k, e, args);
        ld(e, "r10", call.callee);
        line(e, "_CALLR r10");
      }
      st(e, "rdi", v);
      return;
    }
    case G_K_RTCALL: {
      const RtCall call = as<RtCall>(k, v);
      const int64_t a = call.routine;
      if (call.args.raw() != 0) emit_args(k, e, call.args);
      const std::string name(rt_routine(a));
      if (a == rt_id("rt_str_retain") || a == rt_id("rt_str_release")) {
        const int64_t x = new_label(e);
        line(e, "_BZ rdi, Lk" + num(x));
        line(e, "_ANDI3 rsi, rdi, 1");
        line(e, "_BNZ rsi, Lk" + num(x));
        line(e, "_CALL " + name);
        label_k(e, x);
      } else {
        line(e, "_CALL " + name);
      }
      st(e, "rdi", v);
      return;
    }
    case G_K_CCALL: {
      const CCall call = as<CCall>(k, v);
      const int64_t c = call.signature;
      const bool any = call.args.raw() != 0;
      if (c == -1) {
        if (any) emit_args(k, e, call.args);
        line(e, "_SYSCALL " + src.ck.nm(NameId(call.callee)));
        st(e, "rdi", v);
        return;
      }
      const int64_t m = any ? emit_args(k, e, call.args) : 0;
      ccall_args(e, c, m);
      line(e, std::string(ccall_macro(c, m)) + " " + src.ck.nm(NameId(call.callee)));
      ccall_result(e, c);
      st(e, "rdi", v);
      return;
    }
    case G_K_CLONE: {
      const Clone c = as<Clone>(k, v);
      ld(e, "rdi", c.value);
      line(e, "_CALL Lc" + num(clone_label(src, e, TypeId(c.type))));
      st(e, "rdi", v);
      return;
    }
    case G_K_DROP: {
      const Drop d = as<Drop>(k, v);
      ld(e, "rdi", d.value);
      line(e, "_CALL Ld" + num(drop_label(src, e, TypeId(d.type))));
      return;
    }
    case G_K_HASH: {
      const Hash h = as<Hash>(k, v);
      ld(e, "rdi", h.value);
      line(e, "_CALL " + hash_target(src, e, TypeId(h.type)));
      st(e, "rdi", v);
      return;
    }
    case G_K_EQUAL: {
      const Equal q = as<Equal>(k, v);
      ld(e, "rdi", q.lhs);
      ld(e, "rsi", q.rhs);
      line(e, "_CALL " + eq_target(src, e, TypeId(q.type)));
      st(e, "rdi", v);
      return;
    }
    case G_K_PRINT: {
      const Print pr = as<Print>(k, v);
      ld(e, "rdi", pr.buffer);
      ld(e, "rsi", pr.value);
      emit_print(src, e, TypeId(pr.type), true);
      return;
    }
    case G_K_ATOMIC:
      emit_atomic(k, e, v);
      return;
    case G_K_CHKIDX:
    case G_K_CHKDIV:
    case G_K_TRAPNZ:
    case G_K_CHKOVF:
    case G_K_CHKCAST:
      emit_check(e, v, k);
      return;
    case G_K_MASKIDX: {
      const MaskIdx mask = as<MaskIdx>(k, v);
      ld(e, "rsi", mask.index);
      ld(e, "rcx", mask.length);
      line(e, std::string(mask.strict == 1 ? "_MASKIDXS" : "_MASKIDX") + " rdi, rsi, rcx");
      st(e, "rdi", v);
      return;
    }
    default:
      return;  // phi, nop, copy: nothing
  }
}

void emit_function(EmitSource& src, Emitter& e, FuncId fn) {
  const Kir& k = src.kir;
  if (fn.raw() < 0 || fn.raw() >= kir_fns(k)) kir_out_of_bounds("function", fn.raw(), kir_fns(k));
  const int64_t L = k.fn_slots[fn], F = k.fn_first[fn], C = k.fn_count[fn];
  e.local_slots = L;
  e.first_value = F;
  e.param_count = 0;
  std::vector<int64_t> temps(static_cast<size_t>(C), -1);
  int64_t phis = 0;
  for (int64_t i = F; i < F + C; i++) {
    const ValueId v = ValueId(i);
    check_value(k, v);
    if (k.ops[v] == G_K_PARAM) e.param_count++;
    if (k.ops[v] == G_K_PHI) temps[i - F] = L + C + phis++;
  }
  e.phi_temps = std::move(temps);
  // No phi reaches this writer. Phis come only from the optimizer's SSA
  // promotion, which end_function runs only for a function lowered with
  // optimisation on; such a function is written by instruction selection,
  // and every function sent here (at -O0, or recorded not optimised, as
  // async functions are) never ran it. The refusal stays a refusal rather
  // than moves written the simple way, each successor's before the
  // block's branch: at a loop's exit test the back edge's moves would
  // overwrite a header phi that the code after the loop still reads. Were
  // a phi ever to come here, its moves would go on split edges, a block
  // of their own on each edge into a block with phis.
  if (phis > 0) not_built("phi instructions in the stack-slot emitter ('" + k.fn_name[fn] + "')");
  const Cfg g = build_cfg(k, fn);
  e.slot_plan = src.opt_level == 0 ? plan_slots(k, fn) : SlotPlan{};
  e.pend_value = e.park_value = ValueId::none();
  put(e, k.fn_name[fn] + ":\n");
  e.cur_line = -1;
  e.cur_inline = 0;
  mark_line(e, first_line(k, fn), 0);
  e.value_slots.assign(static_cast<size_t>(C), -1);
  line(e, "_ENTER ");
  const size_t enter_at = e.text.size() - 1;  // the frame's size goes before the newline
  for (int32_t p = 0; p < cfg_size(g); p++) {
    const BlockId blk = g.blocks[p];
    put(e, "Lb" + num(blk.raw()) + ":\n");
    for (ValueId v = first_of(k, blk); !v.is_none(); v = next_of(k, v)) {
      if (v.raw() < static_cast<int32_t>(k.line.size())) {
        // A line mark is no jump target: a register that holds a slot
        // still holds it past the mark.
        const bool held = e.held_at == static_cast<int64_t>(e.text.size());
        const bool stamped = v.raw() < static_cast<int32_t>(k.inlined.size());
        mark_line(e, pos_word(k, v), stamped ? k.inlined[v] : 0);
        if (held && planned(e)) e.held_at = static_cast<int64_t>(e.text.size());
      }
      emit_inst(src, e, v);
    }
    // The terminator's words under each kind's names; only its own kind's are read.
    const Br br = as<Br>(k, blk);
    const ValueId ta = br.cond;
    const BlockId tj = as<Jmp>(k, blk).target, tb = br.if_true, tc = br.if_false;
    // The block written next is reached by falling through.
    const BlockId next = p + 1 < cfg_size(g) ? g.blocks[p + 1] : BlockId::none();
    const int tk = k.term_kind[blk];
    e.park_ok = false;
    if (tk != G_TM_BR && tk != G_TM_RET) flush_all(e);
    if (tk == G_TM_BR && (flags_of(e, ta) & kSlotCmpBr)) {
      branch_on_compare(k, e, ta, tb, tc, next);
      continue;
    }
    switch (tk) {
      case G_TM_JMP:
        if (tj != next) line(e, "_JMP Lb" + num(tj.raw()));
        break;
      case G_TM_BR:
        ld(e, "rdi", ta);
        flush_all(e);
        if (tc == next && tb != next) {
          line(e, "_BNZ rdi, Lb" + num(tb.raw()));
          break;
        }
        line(e, "_BZ rdi, Lb" + num(tc.raw()));
        if (tb != next) line(e, "_JMP Lb" + num(tb.raw()));
        break;
      case G_TM_RET:
        check_value(k, ta);
        if (k.ops[ta] == G_K_PAIR) {
          const Pair pair = as<Pair>(k, ta);
          ld(e, "rsi", pair.second);
          ld(e, "rdi", pair.first);
        } else {
          ld(e, "rdi", ta);
        }
        e.pend_value = e.park_value = ValueId::none();  // nothing reads a slot after the return
        line(e, "_LEAVE");
        break;
      default:
        line(e, "_LI rdi, 0");
        line(e, "_LEAVE");
        break;
    }
  }
  write_traps(e);
  const int64_t frame = number_slots(e, enter_at) + phis;
  e.text.insert(enter_at, num(frame));
  // Offsets into the text taken while writing the function are stale now.
  e.held_at = -1;
  e.line_start = e.line_end = -1;
  e.slot_plan = SlotPlan{};
}

}  // namespace kvc
