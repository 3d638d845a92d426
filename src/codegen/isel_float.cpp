// Selection of float operations whose values live in float registers: the
// operands are read from their float register, or moved into one of the two
// scratch float registers from the general register, slot or constant that
// holds them; a result with a float register is computed there, any other
// is computed in the first scratch and moved to its general register (the
// NaN canonical unless only float operations read it). Float registers are
// named by number in the macros: "_FADDX 3, 5" is xmm3 += xmm5 on x86-64
// and d3 = d3 + d5 on arm64.
#include <string>

#include "codegen/isel.h"
#include "codegen/regalloc.h"
#include "support/fail.h"

namespace kvc {

namespace {

std::string num(int64_t n) { return std::to_string(n); }

bool in_freg(const Sel& s, ValueId v) { return is_freg(loc_of(s.a, v)); }

bool is_single(int64_t op) { return op >= G_K_FADD + 10; }

// The float register that holds x, moving it into scratch float register
// `which` (0 or 1) when it has none.
// Moves the value o into location l, whatever holds it.
void add_move_one(const Sel& s, ValueId o, int64_t l) {
  MoveSet ms;
  add_move(s.k, s.a, ms, o, l);
  par_move(s.em, ms);
}

int64_t freg_operand(const Sel& s, ValueId x, int which) {
  const int64_t l = loc_of(s.a, x);
  if (is_freg(l)) return freg_num(l);
  const int64_t f = s.a.float_scratch[which];
  const std::string r = opnd(s, x, which == 0 ? G_R_SCRATCH1 : G_R_SCRATCH2);
  s.em.line("_FMOVXG " + num(f) + ", " + r);
  return f;
}

// Float register f's value into general register r: a float made by
// float arithmetic with the canonical NaN unless `raw`.
void freg_out(const Sel& s, int64_t r, int64_t f, bool single, bool raw) {
  std::string m = raw ? "_FMOVGX" : "_FOUTX";
  if (single) m += "S";
  s.em.line(m + " " + rname(r) + ", " + num(f));
}

}  // namespace

bool float_regs_used(const Sel& s, ValueId v) {
  const Kir& k = s.k;
  if (in_freg(s, v)) return true;
  if (const ValueId o = copied_value(k, v); !o.is_none()) return in_freg(s, o);
  if (k.ops[v] == G_K_BIN) {
    if (!reads_float(k, v)) return false;
    return in_freg(s, as<Bin>(k, v).lhs) || in_freg(s, as<Bin>(k, v).rhs);
  }
  if (k.ops[v] == G_K_CVT) return reads_float(k, v) && in_freg(s, as<Cvt>(k, v).value);
  return false;
}

void emit_float_copy(const Sel& s, ValueId v) {
  const ValueId o = copied_value(s.k, v);
  const int64_t l = loc_of(s.a, v);
  if (is_freg(l)) {
    add_move_one(s, o, l);
    return;
  }
  const int64_t r = dst_reg(s.a, v);
  emit_move(s.em, loc_of(s.a, o), 0, r);
  finish_def(s, v, r);
}

void emit_float_bin(const Sel& s, ValueId v) {
  const Kir& k = s.k;
  const Bin bin = as<Bin>(k, v);
  const int64_t op = bin.code;
  const ValueId x = bin.lhs, y = bin.rhs;
  const bool single = is_single(op);
  const int64_t base = single ? G_K_FADD + 10 : G_K_FADD;
  if (op - base >= 4) {
    // A comparison of the two float registers, 0 or 1 into a general one.
    const int64_t fa = freg_operand(s, x, 0);
    const int64_t fb = freg_operand(s, y, 1);
    const int64_t r = dst_reg(s.a, v);
    s.em.line(std::string(bin_macro(op)) + "X " + rname(r) + ", " + num(fa) + ", " + num(fb));
    finish_def(s, v, r);
    return;
  }
  static constexpr const char* names[] = {"_FADD", "_FSUB", "_FMUL", "_FDIV"};
  const std::string m = std::string(names[op - base]) + (single ? "SX " : "X ");
  const bool commuting = op - base == 0 || op - base == 2;
  if (folded_load(s, y) || folded_load(s, x)) {
    // One operand is read from memory: the other one goes to the result's
    // register first.
    const bool right = folded_load(s, y);
    const int64_t fo = freg_operand(s, right ? x : y, 0);
    const bool home = in_freg(s, v);
    const int64_t d = home ? freg_num(loc_of(s.a, v)) : s.a.float_scratch[0];
    if (d != fo) s.em.line("_FMOVX " + num(d) + ", " + num(fo));
    s.em.line(std::string(names[op - base]) + "XM " + num(d) + ", " + mem_opnd(s, right ? y : x, G_R_SCRATCH1));
    if (home) return;
    const int64_t r = dst_reg(s.a, v);
    freg_out(s, r, d, single, raw_float(s.a, v));
    finish_def(s, v, r);
    return;
  }
  const int64_t fa = freg_operand(s, x, 0);
  const int64_t fb = freg_operand(s, y, 1);
  const bool home = in_freg(s, v);
  const int64_t d = home ? freg_num(loc_of(s.a, v)) : s.a.float_scratch[0];
  if (d == fa) {
    s.em.line(m + num(d) + ", " + num(fb));
  } else if (d == fb && commuting) {
    s.em.line(m + num(d) + ", " + num(fa));
  } else if (d == fb) {
    const int64_t t = s.a.float_scratch[1];
    s.em.line("_FMOVX " + num(t) + ", " + num(fb));
    s.em.line("_FMOVX " + num(d) + ", " + num(fa));
    s.em.line(m + num(d) + ", " + num(t));
  } else {
    s.em.line("_FMOVX " + num(d) + ", " + num(fa));
    s.em.line(m + num(d) + ", " + num(fb));
  }
  if (home) return;
  const int64_t r = dst_reg(s.a, v);
  freg_out(s, r, d, single, raw_float(s.a, v));
  finish_def(s, v, r);
}

void emit_float_cvt(const Sel& s, ValueId v) {
  const Kir& k = s.k;
  const Cvt cvt = as<Cvt>(k, v);
  const int64_t c = cvt.conv;
  const ValueId x = cvt.value;
  if (c == G_CV_F2I || c == G_CV_FS2I) {
    const int64_t r = dst_reg(s.a, v);
    s.em.line("_FMOVGX " + rname(r) + ", " + num(freg_num(loc_of(s.a, x))));
    s.em.line(std::string(G_CV_MACROS[c]) + " " + rname(r) + ", " + rname(r));
    finish_def(s, v, r);
    return;
  }
  if (c == G_CV_I2F || c == G_CV_I2FS) {
    const std::string r = opnd(s, x, G_R_SCRATCH1);
    s.em.line(std::string(c == G_CV_I2F ? "_I2FX " : "_I2FSX ") + num(freg_num(loc_of(s.a, v))) + ", " + r);
    return;
  }
  const char* m = c == G_CV_F2FS ? "_F2FSX " : c == G_CV_FS2F ? "_FS2FX " : c == G_CV_FSQRT ? "_FSQRTX " : "_FSSQRTX ";
  const int64_t fa = freg_operand(s, x, 0);
  const bool home = in_freg(s, v);
  const int64_t d = home ? freg_num(loc_of(s.a, v)) : s.a.float_scratch[0];
  s.em.line(m + num(d) + ", " + num(fa));
  if (home) return;
  const int64_t r = dst_reg(s.a, v);
  freg_out(s, r, d, c == G_CV_F2FS || c == G_CV_FSSQRT, raw_float(s.a, v));
  finish_def(s, v, r);
}

void emit_float_branch(const Sel& s, ValueId c, bool negated, std::string_view label) {
  const Kir& k = s.k;
  const Bin test = as<Bin>(k, c);
  const int64_t op = test.code;
  static constexpr const char* conds[] = {"EQ", "NE", "LT", "LE", "GT", "GE"};
  const bool single = op >= G_K_FEQ + 10;
  const int64_t fa = freg_operand(s, test.lhs, 0);
  const int64_t fb = freg_operand(s, test.rhs, 1);
  s.em.line(std::string(negated ? "_FBN" : "_FB") + conds[op - (single ? G_K_FEQ + 10 : G_K_FEQ)] +
            (single ? "SX " : "X ") + num(fa) + ", " + num(fb) + ", " + std::string(label));
}

void emit_float_lit(const Sel& s, ValueId v) {
  s.em.line("_LA r9, Lf" + num(as<FLit>(s.k, v).text));
  s.em.line("_FLDX " + num(freg_num(loc_of(s.a, v))) + ", r9, 0");
}

void emit_float_load(const Sel& s, ValueId v) {
  const Kir& k = s.k;
  const Load load = as<Load>(k, v);
  const ValueId e = load.addr;
  const std::string m = load.width == 4 ? "_FLDXS " : "_FLDX ";
  const std::string d = num(freg_num(loc_of(s.a, v)));
  if (s.a.folded[value_index(s.a, e)] == 1) {
    // An element address folded into the load: base + constant, or
    // base + index * 8 for a word.
    const ElemAddr elem = as<ElemAddr>(k, e);
    const ValueId base = elem.base, idx = elem.index;
    const std::string p = opnd(s, base, G_R_SCRATCH1);
    if (loc_of(s.a, idx) == G_L_CONST) {
      s.em.line(m + d + ", " + p + ", " + num(load.offset + as<Const>(k, idx).value * elem.size));
      return;
    }
    if (load.offset != 0 || elem.size != 8 || load.width != 8)
      internal_failure("a float load of an indexed address with a displacement (v" + num(v.raw()) + ")");
    s.em.line("_FLDXX " + d + ", " + p + ", " + opnd(s, idx, G_R_SCRATCH2));
    return;
  }
  s.em.line(m + d + ", " + opnd(s, e, G_R_SCRATCH1) + ", " + num(load.offset));
}

}  // namespace kvc
