// Selection of binary operations: immediate forms for small constant right
// operands, masks of the low byte or word as zero-extending moves,
// multiplication by constants as shifts and shift-and-adds, division and
// remainder by powers of two without a division, and the
// 64-bit signed add, subtract and multiply with their fused overflow check.
#include <string>
#include <utility>

#include "codegen/isel.h"
#include "codegen/regalloc.h"

namespace kvc {

namespace {

// The immediate path; false when it writes nothing and the register forms
// must do the work.
bool bin_imm(const Sel& s, ValueId v, int64_t r) {
  const Kir& k = s.k;
  const Bin bin = as<Bin>(k, v);
  int64_t op = bin.code;
  ValueId x = bin.lhs, y = bin.rhs;
  std::string R = rname(r);
  bool ycon = k.ops[y] == G_K_CONST;
  int64_t kv = ycon ? as<Const>(k, y).value : 0;
  bool pow2 = is_division_code(op) && ycon && log2_exact(kv) >= 1;
  if (!(loc_of(s.a, y) == G_L_CONST || pow2)) return false;

  std::string p;
  int64_t m = kv;
  if (op == G_O_PLUS) p = "_ADDI";
  else if (op == G_O_MINUS) p = "_SUBI";
  else if (op == G_O_AMP) p = "_ANDI";
  else if (op == G_O_PIPE) p = "_ORI";
  else if (op == G_O_CARET) p = "_XORI";

  if (op == G_O_STAR) {
    if (kv == 3 || kv == 5 || kv == 9) {
      load_into(s, x, r);
      s.em.line("_ADDSHL " + R + ", " + R + ", " + std::to_string(log2_exact(kv - 1)));
      return true;
    }
    int64_t e = log2_exact(kv);
    if (e >= 0) {
      p = "_SHLI";
      m = e;
    } else {
      p = "_MULI";
      m = kv;
    }
  }
  bool cmp = is_cmp_op(op);
  if (cmp && imm_small(kv)) p = std::string(bin_macro(op)) + "I";
  if (static_cast<uint64_t>(kv) < 64) {
    if (op == G_O_SHL) p = "_SHLI";
    else if (op == G_O_SHR) p = "_SARI";
    else if (op == G_K_SHRU) p = "_SHRI";
    else if (op == G_K_RORW) p = "_RORWI";
  }
  if (op == G_O_AMP && (kv == 255 || kv == 65535)) {
    // The low byte or word: one zero-extending move, no copy first.
    s.em.line(std::string(kv == 255 ? "_ZXB3 " : "_ZXH3 ") + R + ", " + opnd(s, x, r));
    return true;
  }
  if (!p.empty() && !cmp) {
    if (m == 0 && (op == G_O_PLUS || op == G_O_MINUS || op == G_O_PIPE || op == G_O_CARET)) {
      // x + 0 and its kin are x: a move, or nothing when it is in place.
      load_into(s, x, r);
      return true;
    }
    s.em.line(p + "3 " + R + ", " + opnd(s, x, r) + ", " + std::to_string(m));
    return true;
  }
  if (!p.empty()) {
    load_into(s, x, r);
    s.em.line(p + " " + R + ", " + std::to_string(kv));
    return true;
  }
  int64_t e = log2_exact(kv);
  if ((op == G_K_UDIV || op == G_K_UREM) && e >= 1) {
    load_into(s, x, r);
    if (op == G_K_UDIV)
      s.em.line("_SHRI " + R + ", " + std::to_string(e));
    else
      s.em.line("_ANDI " + R + ", " + std::to_string(kv - 1));
    return true;
  }
  if ((op == G_O_SLASH || op == G_O_PERCENT) && e >= 1) {
    // Signed, rounding toward zero: add 2^E - 1 to a negative dividend
    // before the arithmetic shift.
    std::string sx = opnd(s, x, G_R_SCRATCH2);
    std::string t = (op == G_O_SLASH && R != sx) ? R : "r9";
    s.em.line("_MOV " + t + ", " + sx);
    if (e > 1) s.em.line("_SARI " + t + ", 63");
    s.em.line("_SHRI " + t + ", " + std::to_string(64 - e));
    s.em.line("_ADD " + t + ", " + sx);
    if (op == G_O_SLASH) {
      s.em.line("_SARI " + t + ", " + std::to_string(e));
      if (R != t) s.em.line("_MOV " + R + ", " + t);
    } else {
      s.em.line("_ANDI r9, " + std::to_string(-kv));
      if (R != sx) s.em.line("_MOV " + R + ", " + sx);
      s.em.line("_SUB " + R + ", r9");
    }
    return true;
  }
  return false;
}

// A commutative operation whose result goes to the register of its right
// operand (and not of its left) takes its operands the other way round: the
// three-operand macros then work in place instead of through a scratch
// register and two moves.
void in_place_order(const Sel& s, int64_t op, int64_t r, ValueId& x, ValueId& y) {
  if (commutative(op) && loc_of(s.a, y) == r && loc_of(s.a, x) != r) std::swap(x, y);
}

// An operation that reads a folded load takes the word as its memory
// operand: "M d, x, P, o" (with the trap label of a fused check). The load
// is made the right operand first when the operation commutes.
bool bin_mem(const Sel& s, ValueId v, int64_t r, std::string_view label) {
  const Kir& k = s.k;
  const Bin bin = as<Bin>(k, v);
  int64_t op = bin.code;
  ValueId x = bin.lhs, y = bin.rhs;
  if (!folds_load(k, s.a, v, y)) {
    if (!folds_load(k, s.a, v, x)) return false;
    std::swap(x, y);
  }
  std::string m = op == G_O_PLUS ? "_ADD" : op == G_O_MINUS ? "_SUB" : op == G_O_STAR ? "_MUL"
                  : op == G_O_AMP ? "_AND" : op == G_O_PIPE ? "_OR" : "_XOR";
  m += label.empty() ? "3M " : "O3M ";
  std::string sm = mem_opnd(s, y, G_R_SCRATCH1);
  std::string sx = opnd(s, x, G_R_SCRATCH2);
  std::string tail = label.empty() ? "" : ", " + std::string(label);
  s.em.line(m + rname(r) + ", " + sx + ", " + sm + tail);
  return true;
}

}  // namespace

void emit_bin_ra(const Sel& s, ValueId v) {
  const Kir& k = s.k;
  int64_t r = dst_reg(s.a, v);
  if (bin_mem(s, v, r, "") || bin_imm(s, v, r)) {
    finish_def(s, v, r);
    return;
  }
  const Bin bin = as<Bin>(k, v);
  int64_t op = bin.code;
  ValueId x = bin.lhs, y = bin.rhs;
  std::string R = rname(r);
  std::string_view m3 = bin_macro3(op);
  if (!m3.empty()) {
    in_place_order(s, op, r, x, y);
    std::string sy = opnd(s, y, G_R_SCRATCH1);
    std::string sx = opnd(s, x, G_R_SCRATCH2);
    s.em.line(std::string(m3) + " " + R + ", " + sx + ", " + sy);
  } else {
    std::string m2(bin_macro(op));
    if (raw_float(s.a, v)) m2 += "R";
    // The forms that may change rdx, where no value lives there across a
    // division.
    if (is_division_code(op) && s.a.divisions_free_rdx) m2 += "D";
    // And those of the variable shifts that may change rcx.
    if (is_variable_shift_code(op) && s.a.shifts_free_rcx) m2 += "C";
    if (loc_of(s.a, y) == r && loc_of(s.a, x) != r) {
      if (commutative(op)) {
        std::string sx = opnd(s, x, G_R_SCRATCH1);
        s.em.line(m2 + " " + R + ", " + sx);
      } else {
        load_into(s, x, G_R_SCRATCH1);
        s.em.line(m2 + " r9, " + R);
        s.em.line("_MOV " + R + ", r9");
      }
    } else {
      // A result that goes to a slot is made in the register of a left
      // operand whose range ends here (which no value holds from here on),
      // not in a copy of it.
      const int64_t lx = loc_of(s.a, x);
      const bool ours = x.raw() >= s.a.first && x.raw() < s.a.first + s.a.count;
      if (!is_reg(loc_of(s.a, v)) && ours && is_reg(lx) && lx != loc_of(s.a, y) &&
          s.a.range_end[value_index(s.a, x)] <= s.a.def_pos[value_index(s.a, v)]) {
        r = lx;
        R = rname(r);
      }
      std::string sy = opnd(s, y, G_R_SCRATCH1);
      load_into(s, x, r);
      s.em.line(m2 + " " + R + ", " + sy);
    }
  }
  finish_def(s, v, r);
}

void emit_bin_checked(const Sel& s, ValueId v, std::string_view label) {
  const Kir& k = s.k;
  const Bin bin = as<Bin>(k, v);
  int64_t op = bin.code;
  ValueId x = bin.lhs, y = bin.rhs;
  int64_t r = dst_reg(s.a, v);
  std::string R = rname(r), L(label);
  std::string stem = op == G_O_PLUS ? "_ADDO" : op == G_O_MINUS ? "_SUBO" : "_MULO";
  auto two = [&](ValueId o) { return loc_of(s.a, o) == G_L_CONST && as<Const>(k, o).value == 2; };
  if (bin_mem(s, v, r, L)) {
    // The word of a folded load is the memory operand.
  } else if (op == G_O_STAR && (two(x) || two(y))) {
    // x * 2 overflows exactly when x + x does: one add, no multiplier.
    std::string sx = opnd(s, two(y) ? x : y, G_R_SCRATCH2);
    s.em.line("_ADDO3 " + R + ", " + sx + ", " + sx + ", " + L);
  } else if ((op == G_O_PLUS || op == G_O_MINUS) && loc_of(s.a, y) == G_L_CONST) {
    load_into(s, x, r);
    s.em.line(stem + "I " + R + ", " + std::to_string(as<Const>(k, y).value) + ", " + L);
  } else {
    // The trap never returns, so a destination overwritten in place before
    // the jump to it loses nothing.
    in_place_order(s, op, r, x, y);
    std::string sy = opnd(s, y, G_R_SCRATCH1);
    std::string sx = opnd(s, x, G_R_SCRATCH2);
    s.em.line(stem + "3 " + R + ", " + sx + ", " + sy + ", " + L);
  }
  finish_def(s, v, r);
}

}  // namespace kvc
