// Selection of `select`: a conditional move on a value, a compare-and-move
// when the comparison is folded into the select, a compare-and-increment
// when one arm is a folded increment too, and short branches around loads
// whenever the two scratch registers run out.
#include <string>

#include "codegen/isel.h"

namespace kvc {

namespace {

std::string lk(int64_t n) { return "Lk" + std::to_string(n); }
void place(const Sel& s, int64_t n) { s.em.put(lk(n) + ":\n"); }
bool folded(const Sel& s, ValueId v) { return s.a.folded[value_index(s.a, v)] != 0; }

// The operands of a folded comparison: the left one in a register, the
// right one in a register or as an immediate; scratch registers are taken
// in order from r9.
struct CmpOperands {
  // The condition as it holds for L and R, which differs from the instruction's own when the
  // operands were swapped.
  int64_t op = 0;
  int64_t lreg = -1;   // register of the left operand
  int64_t rreg = -1;   // register of the right operand, -1 for an immediate
  std::string L, R, suffix;
  // The next scratch register to hand out. Callers derive from it how many of the two are taken.
  int next = G_R_SCRATCH1;
};

CmpOperands cmp_operands(const Sel& s, ValueId t) {
  CmpOperands c;
  const Bin test = as<Bin>(s.k, t);
  c.op = test.code;
  ValueId l = test.lhs, r = test.rhs;
  // With constants on both sides a swap gains nothing: the left one is loaded into a scratch
  // register and the right one stays an immediate.
  if (loc_of(s.a, l) == G_L_CONST && loc_of(s.a, r) != G_L_CONST) {
    std::swap(l, r);
    c.op = mirror_cmp(c.op);
  }
  int64_t ll = loc_of(s.a, l);
  if (is_reg(ll)) {
    c.lreg = ll;
  } else {
    c.lreg = c.next++;
    load_into(s, l, c.lreg);
  }
  c.L = rname(c.lreg);
  int64_t lr = loc_of(s.a, r);
  if (lr == G_L_CONST) {
    c.R = std::to_string(as<Const>(s.k, r).value);
    c.suffix = "I";
  } else {
    if (is_reg(lr)) {
      c.rreg = lr;
    } else {
      c.rreg = c.next++;
      load_into(s, r, c.rreg);
    }
    c.R = rname(c.rreg);
  }
  return c;
}

}  // namespace

void emit_select(const Sel& s, ValueId v) {
  const Kir& k = s.k;
  const Select sel = as<Select>(k, v);
  ValueId c = sel.cond, x = sel.if_true, y = sel.if_false;
  int64_t g = dst_reg(s.a, v);
  if (folded(s, c)) {
    emit_select_cmp(s, v);
    return;
  }
  int64_t m = loc_of(s.a, c);
  if (!is_reg(m)) {
    m = G_R_SCRATCH1;
    load_into(s, c, m);
  }
  // The result is built in o while the condition is still needed. If the destination is the
  // condition's own register, r10 stands in and is copied over at the end.
  int64_t o = g == m ? G_R_SCRATCH2 : g;
  int64_t t = -1;
  // t is a scratch register used by neither the result nor the condition. It stays -1 when the
  // condition was loaded into r9 and the result is built in r10; an arm without a register then
  // needs a branch around its load.
  if (o != G_R_SCRATCH1 && m != G_R_SCRATCH1)
    t = G_R_SCRATCH1;
  else if (o != G_R_SCRATCH2 && m != G_R_SCRATCH2)
    t = G_R_SCRATCH2;
  std::string O = rname(o), M = rname(m);
  // The true arm is already in place, so only a zero condition has to replace it with the false
  // arm.
  if (loc_of(s.a, x) == o) {
    int64_t yr = loc_of(s.a, y);
    if (!is_reg(yr) && t >= 0) {
      load_into(s, y, t);
      yr = t;
    }
    if (is_reg(yr)) {
      s.em.line("_CMOVZ " + O + ", " + M + ", " + rname(yr));
    } else {
      int64_t l = s.em.new_label();
      s.em.line("_BNZ " + M + ", " + lk(l));
      load_into(s, y, o);
      place(s, l);
    }
  } else {
    int64_t xr = loc_of(s.a, x);
    if (!is_reg(xr) && t >= 0) {
      // The true arm is fetched before the false arm is written to o, and the move then replaces o
      // only if the condition is nonzero.
      load_into(s, x, t);
      xr = t;
    }
    if (is_reg(xr)) {
      load_into(s, y, o);
      s.em.line("_CMOVNZ " + O + ", " + M + ", " + rname(xr));
    } else {
      int64_t l = s.em.new_label();
      load_into(s, y, o);
      s.em.line("_BZ " + M + ", " + lk(l));
      load_into(s, x, o);
      place(s, l);
    }
  }
  if (g != o) emit_move(s.em, o, 0, g);
  finish_def(s, v, g);
}

void emit_select_cmp(const Sel& s, ValueId v) {
  const Kir& k = s.k;
  const Select sel = as<Select>(k, v);
  ValueId x = sel.if_true, y = sel.if_false;
  if (folded(s, x) || folded(s, y)) {
    emit_csinc(s, v);
    return;
  }
  int64_t f = dst_reg(s.a, v);
  CmpOperands c = cmp_operands(s, sel.cond);
  bool free9 = c.lreg != G_R_SCRATCH1 && c.rreg != G_R_SCRATCH1;
  bool free10 = c.lreg != G_R_SCRATCH2 && c.rreg != G_R_SCRATCH2;
  int64_t d = -1;
  // One arm is written to d before the comparison runs, so d must not be a register the comparison
  // reads. On a clash a free scratch register takes its place, and with none free d stays -1 and
  // the branch form is used.
  if (f == c.lreg || (c.rreg >= 0 && f == c.rreg) || (f == G_R_SCRATCH2 && !free10)) {
    if (free9) {
      d = G_R_SCRATCH1;
      free9 = false;
    } else if (free10) {
      d = G_R_SCRATCH2;
      free10 = false;
    }
  } else {
    d = f;
    if (f == G_R_SCRATCH2) free10 = false;
  }
  ValueId w = y, h = x;
  int64_t cond = c.op, sreg = -1;
  if (d >= 0) {
    // w is placed in d unconditionally and h replaces it when cond holds. If the true arm is
    // already in d, the roles change and the condition is negated: a < b ? x : y becomes a move of
    // y into d on GE.
    if (d == loc_of(s.a, x)) {
      w = x;
      h = y;
      cond = cc_negate(c.op);
    }
    int64_t lh = loc_of(s.a, h);
    if (is_reg(lh)) {
      sreg = lh;
    } else if (free9) {
      sreg = G_R_SCRATCH1;
    } else if (free10) {
      sreg = G_R_SCRATCH2;
    }
    // h must be loaded before w, since sreg and d were chosen together and the move needs both
    // filled.
    if (sreg >= 0 && !is_reg(lh)) load_into(s, h, sreg);
  }
  if (d >= 0 && sreg >= 0) {
    load_into(s, w, d);
    s.em.line("_CMOV" + std::string(cc_name(cond)) + c.suffix + " " + rname(d) + ", " + c.L +
              ", " + c.R + ", " + rname(sreg));
    if (d != f) emit_move(s.em, d, 0, f);
    finish_def(s, v, f);
    return;
  }
  // Too few registers are left for the conditional move. Each arm is loaded into f after the
  // branch, when overwriting a compared register no longer matters.
  int64_t g = s.em.new_label(), hl = s.em.new_label();
  s.em.line("_B" + std::string(cc_name(cc_negate(c.op))) + c.suffix + " " + c.L + ", " + c.R +
            ", " + lk(g));
  load_into(s, x, f);
  s.em.line("_JMP " + lk(hl));
  place(s, g);
  load_into(s, y, f);
  place(s, hl);
  finish_def(s, v, f);
}

void emit_csinc(const Sel& s, ValueId v) {
  const Kir& k = s.k;
  const Select sel = as<Select>(k, v);
  ValueId x = sel.if_true, y = sel.if_false;
  int64_t b = dst_reg(s.a, v);
  ValueId t = sel.cond;
  ValueId inc = y, p = x;
  bool negate = false;
  // The emitted form is "condition ? p : q + 1", so an increment in the true arm exchanges the
  // arms and negates the condition.
  if (folded(s, x)) {
    inc = x;
    p = y;
    negate = true;
  }
  // Only the left operand of the increment is read. The added 1 is built into the code emitted
  // below, so the folded addition must have its constant 1 on the right.
  ValueId q = as<Bin>(k, inc).lhs;
  CmpOperands c = cmp_operands(s, t);
  // The comparison as it stands after the operand swap; negated when the
  // increment is the true arm.
  int64_t h = negate ? cc_negate(c.op) : c.op;
  int64_t a = c.next - G_R_SCRATCH1;  // scratch registers handed out
  bool possible = true;
  int64_t pr = loc_of(s.a, p), qr = loc_of(s.a, q);
  bool pload = false, qload = false;
  if (!is_reg(pr)) {
    if (a < 2) {
      // Registers are only assigned here and the loads wait until the whole form is known to fit,
      // so falling back to branches leaves no useless loads behind.
      pr = G_R_SCRATCH1 + a++;
      pload = true;
    } else {
      possible = false;
    }
  }
  if (possible && !is_reg(qr)) {
    if (a < 2) {
      qr = G_R_SCRATCH1 + a++;
      qload = true;
    } else {
      possible = false;
    }
  }
  int64_t d = -1;
  if (possible) {
    // d may not be a compared register, the register of p, or a scratch register already handed
    // out. If everything is in registers and b also holds p, then a is 0 and d becomes r9, copied
    // to b afterwards.
    if (b != c.lreg && (c.rreg < 0 || b != c.rreg) && b != pr &&
        (b < G_R_SCRATCH1 || b >= G_R_SCRATCH1 + a))
      d = b;
    else if (a < 2 && b != G_R_SCRATCH1 + a)
      d = G_R_SCRATCH1 + a;
    else if (a == 0)
      d = G_R_SCRATCH1;
    else
      possible = false;
  }
  if (possible) {
    if (pload) load_into(s, p, pr);
    if (qload) load_into(s, q, qr);
    s.em.line("_CSINC" + std::string(cc_name(h)) + c.suffix + " " + rname(d) + ", " + c.L +
              ", " + c.R + ", " + rname(pr) + ", " + rname(qr));
    if (d != b) emit_move(s.em, d, 0, b);
    finish_def(s, v, b);
    return;
  }
  int64_t kl = s.em.new_label(), ml = s.em.new_label();
  s.em.line("_B" + std::string(cc_name(cc_negate(h))) + c.suffix + " " + c.L + ", " + c.R +
            ", " + lk(kl));
  // The comparison is finished at this point, so b may be overwritten even if it was one of the
  // compared registers.
  load_into(s, p, b);
  s.em.line("_JMP " + lk(ml));
  place(s, kl);
  load_into(s, q, b);
  s.em.line("_ADDI " + rname(b) + ", 1");
  place(s, ml);
  finish_def(s, v, b);
}

}  // namespace kvc
