// Binary operators: the `bin` code that fits the left operand's type, the
// overflow and division checks the operator needs (left out where a
// literal or a proof shows they cannot fire), unsigned forms where the
// type or a proof allows them, and re-normalised narrow results.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// A non-literal operand gives false just as the excepted literal does, so a caller that skips a
// check on true keeps it whenever the value is unknown.
bool int_lit_not(Lowerer& L, NodeId n, int64_t except) {
  return lo::kind(L, n) == G_E_INT && lo::view<IntLit>(L, n).value() != except;
}

int64_t float_code(int64_t op) {
  switch (op) {
    case G_O_MINUS: return 211;
    case G_O_STAR: return 212;
    case G_O_SLASH: return 213;
    case G_O_EQEQ: return 214;
    case G_O_NE: return 215;
    case G_O_LT: return 216;
    case G_O_LE: return 217;
    case G_O_GT: return 218;
    case G_O_GE: return 219;
    default: return 210;
  }
}

}  // namespace

// The two outcomes meet through a slot: each branch stores its own 1 or 0, and the join block
// reads back whichever was written.
ValueId lower_logic(Lowerer& L, NodeId node) {
  const int32_t s = new_slot(L);
  const BlockId T = blk_new(L), F = blk_new(L), J = blk_new(L);
  lower_cond(L, node, BlockId(T), BlockId(F));
  L.cur = T;
  ins(L, G_K_SETLOCAL, s, konst(L, 1), 0);
  jump(L, J);
  L.cur = F;
  ins(L, G_K_SETLOCAL, s, konst(L, 0), 0);
  jump(L, J);
  L.cur = J;
  return ins(L, G_K_LOCAL, s, 0, 0);
}

// The caller has already lowered the left operand, so lowering the right one here keeps evaluation
// left to right.
ValueId lower_bin_rest(Lowerer& L, NodeId node, ValueId left) {
  const int64_t op = lo::view<BinNode>(L, node).op();
  const NodeId ln = lo::view<BinNode>(L, node).left(), rn = lo::view<BinNode>(L, node).right();
  const ValueId right = lower_expr(L, NodeId(rn));
  TypeId t = rs(L, ty(L, NodeId(ln)));
  int64_t k = tk(L.ck->types(), t);
  // From here on a duration counts as a 64-bit integer and gets the same overflow and division
  // checks.
  if (k == G_TK_DUR) {
    t = TY_I64;
    k = G_TK_INT;
  }
  if (k == G_TK_INT && type_as<IntTy>(L.ck->types(), t).width == 16) return lower_wide_bin(L, node, op, left, right, TypeId(t));
  if (k == G_TK_FLOAT) return ins(L, G_K_BIN, float_code(op) + (t == TY_F32 ? 10 : 0), left, right);
  if (k == G_TK_STRING) {
    if (op == G_O_PLUS) return rtcall2(L, G_RT_STR_CONCAT, left, right);
    if (op == G_O_EQEQ) return rtcall2(L, G_RT_STR_EQ, left, right);
    if (op == G_O_NE) {
      const ValueId e = rtcall2(L, G_RT_STR_EQ, left, right);
      return ins(L, G_K_BIN, G_O_EQEQ, e, konst(L, 0));
    }
    // An ordering becomes the same operator applied to the comparison result and 0: a < b is
    // lowered as cmp(a, b) < 0.
    const ValueId c = rtcall2(L, G_RT_STR_CMP, left, right);
    return ins(L, G_K_BIN, op, c, konst(L, 0));
  }
  // This must come before the trapping checks below, none of which are emitted for a marked node.
  if (lo::view<BinNode>(L, node).try_mark() != 0) return lower_checked(L, op, ValueId(left), ValueId(right), TypeId(t));
  const bool wrapping = lo::view<BinNode>(L, node).wrapping() != 0;
  if ((op == G_O_PLUS || op == G_O_MINUS || op == G_O_STAR) && !wrapping && k == G_TK_INT &&
      !proven_out(L, node, kProvenOverflow))
    ins(L, G_K_CHKOVF, op * 32 + int_shape(L, TypeId(t)), left, right);
  // A literal 0 divisor keeps the check; a literal 5 drops it.
  if ((op == G_O_SLASH || op == G_O_PERCENT) && !int_lit_not(L, rn, 0)) ins(L, G_K_CHKDIV, right, 0, 0);
  const int64_t shape = int_shape(L, TypeId(t));
  // Signed division overflows only for the lowest value divided by -1, so a literal divisor such
  // as 2 needs no test. For this shape the operands are tested before the division runs.
  if (op == G_O_SLASH && k == G_TK_INT && shape == 17 && !int_lit_not(L, rn, -1) &&
      !proven_out(L, node, kProvenOverflow)) {
    const ValueId x = ins(L, G_K_OVF, G_O_SLASH * 32 + 17, left, right);
    ins(L, G_K_TRAPNZ, x, 0, 0);
  }
  int64_t code = unsigned_op(L, op, TypeId(t));
  // With neither operand negative, signed and unsigned division agree.
  if ((code == G_O_SLASH || code == G_O_PERCENT) && L.ck->proofs_usable() && lo::nonneg_mark(L, node) == 1 &&
      lo::kind(L, rn) == G_E_INT && lo::view<IntLit>(L, rn).value() > 0)
    code = code == G_O_SLASH ? G_K_UDIV : G_K_UREM;
  const ValueId w = ins(L, G_K_BIN, code, left, right);
  // Smaller signed shapes are tested on the finished quotient: in 8 bits, -128 / -1 gives 128,
  // which does not fit.
  if (op == G_O_SLASH && k == G_TK_INT && (shape & 1) == 1 && shape < 16 && !int_lit_not(L, rn, -1)) {
    const ValueId x = ins(L, G_K_OVF, shape, w, w);
    ins(L, G_K_TRAPNZ, x, 0, 0);
  }
  // A left shift had no overflow check above, so its result is cut to the type here.
  if (wrapping || op == G_O_SHL) return wrap_to(L, ValueId(w), TypeId(t));
  return w;
}

}  // namespace kvc
