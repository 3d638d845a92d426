// Calls in optimised code: arguments in rdi, rsi, rdx, rcx, r8, r9 (all on
// the machine stack when there are more than six; a C call's seventh in
// r10, which the C-call macro passes as C takes it), direct and indirect
// calls, result moves (rdi, and rsi for the second word of a pair), the
// runtime calls with forms of their own, C and system calls, and the calls
// of the per-type routines.
#include <string>

#include "codegen/isel.h"
#include "codegen/regalloc.h"
#include "ir/rtcalls.h"
#include "syntax/diag.h"

namespace kvc {

int64_t arg_reg(int64_t i) {
  if (i < 5) return i;
  return i == 5 ? G_R_SCRATCH1 : G_R_SCRATCH2;
}

void emit_args_ra(const Sel& s, PoolList list) {
  if (list.is_none()) return;
  int32_t n = list_len(s.k, list);
  // A seventh argument would land in r10, which no callee reads as an
  // argument and which the parallel move itself uses (a C call's seventh
  // goes through emit_c_args_ra instead).
  if (n > 6)
    not_built("a runtime or system call with more than six arguments in optimised code");
  MoveSet ms;
  for (int32_t i = 0; i < n; i++) add_move(s.k, s.a, ms, ValueId(list_at(s.k, list, i)), arg_reg(i));
  par_move(s.em, ms);
}

namespace {

// The arguments of a C call: a seventh waits on the machine stack while
// the parallel move, which may break a cycle through r10, fills the
// registers of the first six, and then comes back into r10.
void emit_c_args_ra(const Sel& s, PoolList list, int32_t n) {
  if (n <= 6) {
    emit_args_ra(s, list);
    return;
  }
  s.em.line("_PUSH " + opnd(s, ValueId(list_at(s.k, list, 6)), G_R_SCRATCH2));
  MoveSet ms;
  for (int32_t i = 0; i < 6; i++) add_move(s.k, s.a, ms, ValueId(list_at(s.k, list, i)), arg_reg(i));
  par_move(s.em, ms);
  s.em.line("_POP r10");
}

}  // namespace

void emit_result(const Sel& s, ValueId v) {
  int64_t l = loc_of(s.a, v);
  if (l >= 0) emit_move(s.em, 0, 0, l);
}

void emit_call_ra(const Sel& s, NameId callee, PoolList list, bool one_word) {
  int32_t n = list.is_none() ? 0 : list_len(s.k, list);
  if (n <= 6) {
    emit_args_ra(s, list);
    std::string label = s.em.call_label(callee);
    if (one_word && emit_guarded_call(s, label, n)) return;
    s.em.line("_CALL " + label);
    return;
  }
  for (int32_t i = 0; i < n; i++)
    s.em.line("_PUSH " + opnd(s, ValueId(list_at(s.k, list, i)), G_R_SCRATCH2));
  s.em.line("_CALL " + s.em.call_label(callee));
  s.em.line("_DROP " + std::to_string(n));
}

void emit_icall_ra(const Sel& s, ValueId callee, PoolList list) {
  int32_t n = list.is_none() ? 0 : list_len(s.k, list);
  if (n <= 5) {
    MoveSet ms;
    for (int32_t i = 0; i < n; i++)
      add_move(s.k, s.a, ms, ValueId(list_at(s.k, list, i)), arg_reg(i));
    add_move(s.k, s.a, ms, callee, G_R_SCRATCH1);
    par_move(s.em, ms);
    s.em.line("_CALLR r9");
    return;
  }
  if (n == 6) {
    s.em.line("_PUSH " + opnd(s, callee, G_R_SCRATCH2));
    emit_args_ra(s, list);
    s.em.line("_POP r10");
    s.em.line("_CALLR r10");
    return;
  }
  for (int32_t i = 0; i < n; i++)
    s.em.line("_PUSH " + opnd(s, ValueId(list_at(s.k, list, i)), G_R_SCRATCH2));
  s.em.line("_CALLR " + opnd(s, callee, G_R_SCRATCH2));
  s.em.line("_DROP " + std::to_string(n));
}

namespace {

// Moves the value operands into rdi (and rsi) by one parallel move.
void move_operands(const Sel& s, ValueId x, ValueId y) {
  MoveSet ms;
  add_move(s.k, s.a, ms, x, 0);
  if (!y.is_none()) add_move(s.k, s.a, ms, y, 1);
  par_move(s.em, ms);
}

// A push of the L or D form (the length in hand, the new one the result)
// whose record, length and result are in registers: the macro takes them
// where they are, and only a full array's call moves them into rdi, rsi
// and rdx. The value may be anything opnd reaches (a constant, a slot).
// False, with nothing written, for the fixed-register form.
bool emit_push_in_regs(const Sel& s, ValueId v, const RtCall& call) {
  if (!is_length_push_routine(call.routine) || call.args.is_none() || list_len(s.k, call.args) != 3) return false;
  const char* m = call.routine == G_RT_ARR_PUSH8L   ? "_ARR_PUSH8LR "
                  : call.routine == G_RT_ARR_PUSH1L ? "_ARR_PUSH1LR "
                  : call.routine == G_RT_ARR_PUSH8D ? "_ARR_PUSH8DR "
                                                    : "_ARR_PUSH1DR ";
  const ValueId rec(list_at(s.k, call.args, 0)), val(list_at(s.k, call.args, 1)), len(list_at(s.k, call.args, 2));
  const int64_t d = loc_of(s.a, v), lr = loc_of(s.a, rec), ln = loc_of(s.a, len);
  if (!is_reg(d) || !is_reg(lr) || !is_reg(ln)) return false;
  const std::string vr = opnd(s, val, G_R_SCRATCH2);
  s.em.line(m + rname(d) + ", " + rname(lr) + ", " + vr + ", " + rname(ln));
  return true;
}

}  // namespace

void emit_call_like(const Sel& s, ValueId v) {
  const Kir& k = s.k;
  int op = k.ops[v];
  switch (op) {
    case G_K_CALL:
    case G_K_ICALL: {
      int64_t can_fail;
      if (op == G_K_CALL) {
        const Call call = as<Call>(k, v);
        can_fail = call.can_fail;
        emit_call_ra(s, NameId(call.callee), call.args, can_fail == 0);
      } else {
        const ICall call = as<ICall>(k, v);
        can_fail = call.can_fail;
        emit_icall_ra(s, call.callee, call.args);
      }
      if (can_fail != 1) {
        emit_result(s, v);
        return;
      }
      MoveSet ms;
      int64_t lv = loc_of(s.a, v);
      ValueId n = next_of(k, v);
      int64_t ln = (!n.is_none() && k.ops[n] == G_K_FAILID) ? loc_of(s.a, n) : G_L_NONE;
      // When both words were given one Location the failure id wins: the
      // value is not read once the failure id has been tested.
      if (lv >= 0 && s.a.use_count[value_index(s.a, v)] > 0 && lv != ln) add_raw(ms, 0, 0, lv);
      if (ln >= 0) add_raw(ms, 1, 0, ln);
      par_move(s.em, ms);
      return;
    }
    case G_K_RTCALL: {
      const RtCall call = as<RtCall>(k, v);
      if (emit_push_in_regs(s, v, call)) return;
      emit_args_ra(s, call.args);
      std::string name(rt_name(static_cast<int>(call.routine)));
      switch (call.routine) {
        case 75: s.em.line("_ARR_PUSH8"); break;
        case 123: s.em.line("_ARR_PUSH1"); break;
        case 134: s.em.line("_ARR_PUSH8L"); break;
        case 135: s.em.line("_ARR_PUSH1L"); break;
        case 136: s.em.line("_ARR_PUSH8D"); break;
        case 137: s.em.line("_ARR_PUSH1D"); break;
        case 25: {
          // An element size of a power of two makes the new slot's offset
          // a shift; any other is read from the record.
          const int64_t sh = log2_exact(call.elem);
          s.em.line(sh >= 0 ? "_ARR_PUSH_SLOTS " + std::to_string(sh) : "_ARR_PUSH_SLOT");
          break;
        }
        case G_RT_STR_EQ: {
          // Two strings at one address hold the same bytes and two of
          // different lengths do not: only the others reach the routine.
          const std::string same = "Lk" + std::to_string(s.em.new_label());
          const std::string differ = "Lk" + std::to_string(s.em.new_label());
          const std::string done = "Lk" + std::to_string(s.em.new_label());
          s.em.line("_BEQ rdi, rsi, " + same);
          s.em.line("_LD r9, rdi, 0");
          s.em.line("_LD r10, rsi, 0");
          s.em.line("_BNE r9, r10, " + differ);
          s.em.line("_CALL " + name);
          s.em.line("_JMP " + done);
          s.em.put(same + ":\n");
          s.em.line("_LI rdi, 1");
          s.em.line("_JMP " + done);
          s.em.put(differ + ":\n");
          s.em.line("_LI rdi, 0");
          s.em.put(done + ":\n");
          break;
        }
        case 50:
        case 51: {
          std::string l = "Lk" + std::to_string(s.em.new_label());
          s.em.line("_BZ rdi, " + l);
          s.em.line("_ANDI3 rsi, rdi, 1");
          s.em.line("_BNZ rsi, " + l);
          s.em.line("_CALL " + name);
          s.em.put(l + ":\n");
          break;
        }
        default: s.em.line("_CALL " + name);
      }
      emit_result(s, v);
      return;
    }
    case G_K_CCALL: {
      const CCall call = as<CCall>(k, v);
      const int64_t c = call.signature;
      if (c == -1) {
        emit_args_ra(s, call.args);
        s.em.line("_SYSCALL " + s.em.name(NameId(call.callee)));
      } else {
        const bool any = call.args.raw() != 0;
        const int32_t n = any ? list_len(k, call.args) : 0;
        emit_c_args_ra(s, call.args, n);
        if (any) ccall_args(s.em.e, c, n);
        s.em.line(std::string(ccall_macro(c, n)) + " " + s.em.name(NameId(call.callee)));
        ccall_result(s.em.e, c);
      }
      emit_result(s, v);
      return;
    }
    case G_K_CLONE: {
      const Clone c = as<Clone>(k, v);
      move_operands(s, c.value, ValueId::none());
      s.em.line("_CALL Lc" + std::to_string(s.em.clone_label(TypeId(c.type))));
      emit_result(s, v);
      return;
    }
    case G_K_DROP: {
      const Drop d = as<Drop>(k, v);
      move_operands(s, d.value, ValueId::none());
      s.em.line("_CALL Ld" + std::to_string(s.em.drop_label(TypeId(d.type))));
      return;
    }
    case G_K_HASH: {
      const Hash h = as<Hash>(k, v);
      move_operands(s, h.value, ValueId::none());
      s.em.line("_CALL " + s.em.hash_target(TypeId(h.type)));
      emit_result(s, v);
      return;
    }
    case G_K_EQUAL: {
      const Equal e = as<Equal>(k, v);
      move_operands(s, e.lhs, e.rhs);
      s.em.line("_CALL " + s.em.eq_target(TypeId(e.type)));
      emit_result(s, v);
      return;
    }
    case G_K_PRINT: {
      const Print p = as<Print>(k, v);
      move_operands(s, p.buffer, p.value);
      s.em.emit_print(TypeId(p.type));
      return;
    }
    default:
      return;
  }
}

}  // namespace kvc
