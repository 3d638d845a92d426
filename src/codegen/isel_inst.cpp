// Selection of one KIR instruction of an optimised function: what needs no
// code, the simple opcodes, the run-time checks with their trap stubs, and
// the fusion of a 64-bit signed overflow check with the operation after it.
#include <string>

#include "codegen/isel.h"
#include "codegen/regalloc.h"
#include "ir/rtcalls.h"
#include "support/fail.h"

namespace kvc {

namespace {

// The numbers passed in here come from trap_stub, which takes a new one per call, so two checks of
// the same kind still branch to different labels.
std::string lk(int64_t n) { return "Lk" + std::to_string(n); }

void lines(IselOut& em, const std::vector<std::string>& ls) {
  for (const std::string& l : ls) em.line(l);
}

// The overflow check before an instruction: fused into that instruction
// when it is the checked +, - or * (or the negation 0 - c), else written
// on its own into r10.
void chkovf(const Sel& s, IselState& st, ValueId v) {
  const Kir& k = s.k;
  const ChkOvf check = as<ChkOvf>(k, v);
  const int64_t a = check.code;
  const ValueId b = check.lhs, c = check.rhs;
  // The stub is made before the fusion test because both outcomes need it: the check written below
  // branches to it, and a fused instruction finds it later in st.ovf_label.
  st.ovf_label = trap_stub(st, s.em, 2);
  ValueId n = next_of(k, v);
  // The code packs two things: the operator in code / 32 and the operand type in code % 32. Fusion
  // is tried for one type value alone; other checks are written out here.
  int64_t op = a / 32;
  bool signed64 = a % 32 == 17;
  // A folded neighbour must not take the check over: emit_inst_ra returns early for folded
  // instructions, so the overflow test would never be written.
  if (!n.is_none() && signed64 && s.a.folded[value_index(s.a, n)] == 0) {
    if (k.ops[n] == G_K_BIN) {
      const Bin bin = as<Bin>(k, n);
      // The neighbour has to compute from the same two values the check names. Swapped operands
      // are accepted for + and * only, since a - b and b - a overflow on different inputs.
      bool same = (bin.lhs == b && bin.rhs == c) ||
                  ((op == G_O_PLUS || op == G_O_STAR) && bin.lhs == c && bin.rhs == b);
      if (bin.code == op && same) {
        // Nothing is emitted now. emit_inst_ra compares each BIN and NEG with st.fused_check and
        // picks the trapping form; as this is the very next instruction, no other check can
        // replace st.ovf_label in between.
        st.fused_check = n;
        return;
      }
    }
    if (k.ops[n] == G_K_NEG && as<Neg>(k, n).value == c && op == G_O_MINUS &&
        k.ops[b] == G_K_CONST && as<Const>(k, b).value == 0) {
      st.fused_check = n;
      return;
    }
  }
  // The right operand may take r9 while the left one goes to r10, where the check overwrites it.
  // The left value's own register therefore survives for the instruction that follows.
  std::string t = opnd(s, c, G_R_SCRATCH1);
  load_into(s, b, G_R_SCRATCH2);
  lines(s.em, chk_code(a, "r10", t, lk(st.ovf_label)));
}

// A check whose comparison register allocation folded into it: the
// comparison branches to the trap at label.
bool folded_test(const Sel& s, ValueId v, const std::string& label) {
  const ValueId c = checked_test(s.k, v);
  // False means that nothing was emitted, and the caller must then test the checked value itself.
  if (c.is_none() || loc_of(s.a, c) != G_L_FOLDED) return false;
  const Bin test = as<Bin>(s.k, c);
  emit_cmp_branch(s, test.code, test.lhs, test.rhs, label);
  return true;
}

// Emits one of two tests. A positive bound is a range check on the value; otherwise the value is
// checked as a Unicode code point. A failing value branches to a stub whose kind selects the
// routine in trap_routine.
void chkcast(const Sel& s, IselState& st, ValueId v) {
  const Kir& k = s.k;
  const ChkCast cast = as<ChkCast>(k, v);
  int64_t b = cast.bound, c = cast.kind;
  if (b > 0) {
    int64_t kind = c == 2 ? 5 : c == 3 ? 6 : c == 4 ? 7 : 4;
    int64_t l = trap_stub(st, s.em, kind);
    if (!folded_test(s, v, lk(l))) {
      // One unsigned comparison covers both ends of the range, because a negative value reads as a
      // huge one. With bound 5, the value 4 passes while 5 and -1 both trap.
      std::string t = opnd(s, cast.value, G_R_SCRATCH1);
      s.em.line("_BGEUI " + t + ", " + std::to_string(b) + ", " + lk(l));
    }
    return;
  }
  std::string t = opnd(s, cast.value, G_R_SCRATCH1);
  int64_t l = trap_stub(st, s.em, 3);
  // 1114112 is 0x110000, one past the last code point. This upper limit is tested only for kind 0;
  // the surrogate test below runs for every kind that gets here.
  if (c == 0) s.em.line("_BGEUI " + t + ", 1114112, " + lk(l));
  // Subtracting 0xD800 turns the surrogate range into 0..2047, so one unsigned comparison finds
  // it. 0xD800 gives 0 and traps, 0xE000 gives 2048 and passes, and 65 wraps to a huge number and
  // passes. The work is done in r10 to leave the value's register unchanged.
  s.em.line("_SUBI3 r10, " + t + ", 55296");
  s.em.line("_BLTUI r10, 2048, " + lk(l));
}

// Computes base + index * size into V, by the cheapest form that fits: a constant displacement, a
// shift and add, or a multiplication and add. The caller stores V to its slot if it has one.
void elemaddr(const Sel& s, ValueId v, int64_t V) {
  const Kir& k = s.k;
  const ElemAddr elem = as<ElemAddr>(k, v);
  ValueId a = elem.base, b = elem.index;
  int64_t c = elem.size;
  std::string N = rname(V);
  if (loc_of(s.a, b) == G_L_CONST) {
    load_into(s, a, V);
    // Index 3 with size 8 adds 24 to the base; a zero displacement needs no addition.
    const int64_t off = as<Const>(k, b).value * c;
    if (off != 0) s.em.line("_ADDI " + N + ", " + std::to_string(off));
    return;
  }
  // A power of two above 1 gives a positive shift, such as 3 for size 8. Size 1 gives 0 and a
  // negative result means no exact power; both continue below, where only the negative case
  // multiplies.
  int64_t e = log2_exact(c);
  if (e > 0) {
    std::string ta = opnd(s, a, G_R_SCRATCH1);
    std::string tb = opnd(s, b, G_R_SCRATCH2);
    s.em.line("_ADDSLL " + N + ", " + ta + ", " + tb + ", " + std::to_string(e));
    return;
  }
  // The index is scaled in V itself unless the base lives there, as loading the index would then
  // destroy the base before the addition. In that case the index goes through r10 and is added to
  // the base already in V.
  int64_t t = loc_of(s.a, a) == V ? G_R_SCRATCH2 : V;
  std::string R = rname(t);
  load_into(s, b, t);
  if (e < 0) s.em.line("_MULI " + R + ", " + std::to_string(c));
  if (t == V)
    s.em.line("_ADD " + N + ", " + opnd(s, a, G_R_SCRATCH1));
  else
    s.em.line("_ADD " + N + ", " + R);
}

}  // namespace

void emit_inst_ra(const Sel& s, IselState& st, ValueId v) {
  const Kir& k = s.k;
  int op = k.ops[v];
  if (op == G_K_NOP || op == G_K_PHI || op == G_K_PARAM || op == G_K_FAILID || op == G_K_PAIR)
    return;
  // A small constant gets no register: its users write it as an immediate or load it where they
  // need it.
  if (op == G_K_CONST && imm_small(as<Const>(k, v).value)) return;
  // The user of a folded instruction emits its work, so this test has to come before a destination
  // is chosen.
  if (s.a.folded[value_index(s.a, v)] != 0) return;
  if (float_regs_used(s, v)) {
    if (!copied_value(k, v).is_none()) emit_float_copy(s, v);
    else if (op == G_K_BIN) emit_float_bin(s, v);
    else if (op == G_K_CVT) emit_float_cvt(s, v);
    else if (op == G_K_FLIT) emit_float_lit(s, v);
    else if (op == G_K_LOAD) emit_float_load(s, v);
    else internal_failure("v" + std::to_string(v.raw()) + " cannot live in a float register");
    return;
  }
  // V is the value's own register, or r10 when it has none. Cases that leave the switch by break
  // rely on finish_def to store r10 to the slot; cases that return either do this themselves or
  // define nothing.
  int64_t V = dst_reg(s.a, v);
  std::string N = rname(V);
  bool finish = true;
  switch (op) {
    case G_K_CONST:
      s.em.line("_LI " + N + ", " + std::to_string(as<Const>(k, v).value));
      break;
    case G_K_BIN:
      if (v == st.fused_check)
        emit_bin_checked(s, v, lk(st.ovf_label));
      else
        emit_bin_ra(s, v);
      return;
    case G_K_NEG:
      // The operand is copied to V first and changed in place, so its own register keeps the old
      // value for later users.
      load_into(s, as<Neg>(k, v).value, V);
      if (v == st.fused_check)
        s.em.line("_NEGO " + N + ", " + lk(st.ovf_label));
      else
        s.em.line("_NEG " + N);
      break;
    case G_K_NOT:
      load_into(s, as<Not>(k, v).value, V);
      s.em.line("_NOT " + N);
      break;
    case G_K_SETNZ:
      load_into(s, as<SetNz>(k, v).value, V);
      s.em.line("_SETNZ " + N);
      break;
    case G_K_EXT: {
      const Ext ext = as<Ext>(k, v);
      load_into(s, ext.value, V);
      // The mnemonic is built from signedness and width: sign 1 with 2 bytes gives _SEXTH, and any
      // width other than 1 or 2 takes the W form.
      std::string m = ext.sign == 0 ? "_ZEXT" : "_SEXT";
      m += ext.bytes == 1 ? "B" : ext.bytes == 2 ? "H" : "W";
      s.em.line(m + " " + N);
      break;
    }
    case G_K_CVT: {
      const Cvt cvt = as<Cvt>(k, v);
      load_into(s, cvt.value, V);
      s.em.line(std::string(G_CV_MACROS[cvt.conv]) + (raw_float(s.a, v) ? "R " : " ") + N + ", " + N);
      break;
    }
    case G_K_LOAD:
    case G_K_STORE:
    case G_K_STORE1:
      emit_mem_ra(s, v);
      return;
    case G_K_SELECT:
      emit_select(s, v);
      return;
    case G_K_ATOMIC:
      emit_atomic_ra(s, v, V);
      return;
    case G_K_HLOAD: {
      const HLoad h = as<HLoad>(k, v);
      // Building the argument runs opnd, so a load of the object into r9 comes out ahead of this
      // line.
      s.em.line("_LD " + N + ", " + opnd(s, h.object, G_R_SCRATCH1) + ", " + std::to_string(h.offset));
      break;
    }
    case G_K_LOCAL:
      s.em.line("_LDL " + N + ", " + std::to_string(as<Local>(k, v).slot));
      break;
    case G_K_SETLOCAL: {
      const SetLocal set = as<SetLocal>(k, v);
      s.em.line("_STL " + opnd(s, set.value, G_R_SCRATCH2) + ", " + std::to_string(set.slot));
      // A store to a local defines no value, so finish_def must not run for it.
      finish = false;
      break;
    }
    case G_K_SLOTADDR:
      s.em.line("_LEAL " + N + ", " + std::to_string(as<SlotAddr>(k, v).slot));
      break;
    case G_K_GLOBAL:
      s.em.line("_LDG " + N + ", " + s.em.global_label(NameId(as<Global>(k, v).name)));
      break;
    case G_K_SETGLOBAL: {
      const SetGlobal set = as<SetGlobal>(k, v);
      std::string r = opnd(s, set.value, G_R_SCRATCH2);
      s.em.line("_STG " + r + ", " + s.em.global_label(NameId(set.name)));
      finish = false;
      break;
    }
    case G_K_GLOBALADDR:
      s.em.line("_LA " + N + ", " + s.em.global_label(NameId(as<GlobalAddr>(k, v).name)));
      break;
    case G_K_STR:
      s.em.line("_LA " + N + ", Ls" + std::to_string(as<Str>(k, v).text));
      break;
    case G_K_RTSYM: {
      // The static empty string's value is its length word, 16 bytes
      // past the symbol (the count and size words come first).
      const int64_t a = as<RtSym>(k, v).routine;
      s.em.line("_LA " + N + ", " + std::string(rt_name(static_cast<int>(a))) + (a == G_RT_EMPTY_STR ? "+16" : ""));
      break;
    }
    case G_K_ARENAADDR:
      s.em.line("_LA " + N + ", La" + std::to_string(as<ArenaAddr>(k, v).arena));
      break;
    case G_K_FLIT:
      // The register first holds the literal's address and is then overwritten with the word found
      // there.
      s.em.line("_LA " + N + ", Lf" + std::to_string(as<FLit>(k, v).text));
      s.em.line("_LD " + N + ", " + N + ", 0");
      break;
    case G_K_FNADDR: {
      const FnAddr f = as<FnAddr>(k, v);
      s.em.line("_LA " + N + ", " + (f.record == 1 ? s.em.fn_record(NameId(f.name)) : s.em.call_label(NameId(f.name))));
      break;
    }
    case G_K_OVF: {
      const Ovf ovf = as<Ovf>(k, v);
      // The result is formed in r10 and moved to V last. V may be the register that holds the
      // right operand, and loading the left one straight into it would lose that operand.
      std::string t = opnd(s, ovf.rhs, G_R_SCRATCH1);
      load_into(s, ovf.lhs, G_R_SCRATCH2);
      lines(s.em, ovf_code(ovf.code, "r10", t));
      if (V != G_R_SCRATCH2) emit_move(s.em, G_R_SCRATCH2, 0, V);
      break;
    }
    case G_K_CHKOVF:
      chkovf(s, st, v);
      return;
    case G_K_TRAPNZ:
      st.ovf_label = trap_stub(st, s.em, 2);
      if (!folded_test(s, v, lk(st.ovf_label)))
        s.em.line("_BNZ " + opnd(s, as<TrapNz>(k, v).value, G_R_SCRATCH1) + ", " + lk(st.ovf_label));
      return;
    case G_K_CHKDIV:
      st.div_label = trap_stub(st, s.em, 1);
      s.em.line("_BZ " + opnd(s, as<ChkDiv>(k, v).divisor, G_R_SCRATCH1) + ", " + lk(st.div_label));
      return;
    case G_K_CHKIDX: {
      st.bounds_label = trap_stub(st, s.em, 0);
      const ChkIdx chk = as<ChkIdx>(k, v);
      std::string i = opnd(s, chk.index, G_R_SCRATCH1);
      std::string n = opnd(s, chk.length, G_R_SCRATCH2);
      // The unsigned comparison also rejects negative indexes: with length 10, index 9 passes
      // while 10 and -1 branch to the trap.
      s.em.line("_BGEU " + i + ", " + n + ", " + lk(st.bounds_label));
      return;
    }
    case G_K_MASKIDX: {
      const MaskIdx mask = as<MaskIdx>(k, v);
      std::string i = opnd(s, mask.index, G_R_SCRATCH1);
      std::string n = opnd(s, mask.length, G_R_SCRATCH2);
      s.em.line(std::string(mask.strict == 1 ? "_MASKIDXS " : "_MASKIDX ") + N + ", " + i + ", " + n);
      break;
    }
    case G_K_CHKCAST:
      chkcast(s, st, v);
      return;
    case G_K_ELEMADDR:
      elemaddr(s, v, V);
      break;
    default:
      if (is_call_op(op)) emit_call_like(s, v);
      return;
  }
  if (finish) finish_def(s, v, V);
}

}  // namespace kvc
