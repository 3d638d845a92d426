// Run-time checks: index bounds, integer overflow, division by zero,
// narrowing casts, casts to char and to plain enums, conversions between
// floats and integers. Each check has a trapping form (one check
// instruction) and a failing form, used under `?`, that branches to a
// failing exit returning (payload, id): 1 Overflow, 2 OutOfBounds,
// 3 DivByZero.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/shared.h"
#include "lower/tasks.h"

namespace kvc {

namespace {

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// A missing node counts as unmarked, so callers may pass none.
bool try_marked(Lowerer& L, NodeId node) { return !node.is_none() && lo::view<TryMarked>(L, node).try_mark() != 0; }

// The minus counts when it sits directly on an integer literal: -5 is a literal here, while -(-5)
// and -'a' are not.
bool is_int_lit(Lowerer& L, NodeId n) {
  const int64_t k = lo::kind(L, n);
  if (k == G_E_INT || k == G_E_CHAR) return true;
  if (k != G_E_UNARY) return false;
  const auto u = lo::view<UnaryNode>(L, n);
  return u.op() == G_O_MINUS && lo::kind(L, u.operand()) == G_E_INT;
}

}  // namespace

bool proven(Lowerer& L, NodeId node) { return L.ck->proofs_usable() && lo::proof_mark(L, node) == 1; }

// Has a side effect: a proven node adds to the tally of checks left out. Callers therefore ask it
// after their other reasons to skip, so that a check nobody needed is not counted as proven away.
bool proven_out(Lowerer& L, NodeId node, int kind, int64_t checks) {
  if (!proven(L, node)) return false;
  L.bce_log.verified[kind] += checks;
  return true;
}

// Packs an integer type as its width in bytes times two, plus one when signed: a signed 4-byte
// type gives 9, an unsigned 8-byte type 16, a signed 8-byte type 17. Types other than integers get
// 8, the same as an unsigned 4-byte integer.
int64_t int_shape(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, t);
  if (tk(L.ck->types(), r) != G_TK_INT) return 8;
  return type_as<IntTy>(L.ck->types(), r).width * 2 + (type_as<IntTy>(L.ck->types(), r).is_signed ? 1 : 0);
}

// The right shift changes for unsigned types of every width, the comparisons and divisions at 8
// bytes alone. A narrower unsigned value, zero-extended in a 64-bit word, is never negative, so
// the signed forms give the same answer there.
int64_t unsigned_op(Lowerer& L, int64_t op, TypeId t) {
  const TypeId r = rs(L, t);
  if (tk(L.ck->types(), r) != G_TK_INT || type_as<IntTy>(L.ck->types(), r).is_signed) return op;
  if (op == G_O_SHR) return G_K_SHRU;
  if (type_as<IntTy>(L.ck->types(), r).width != 8) return op;
  switch (op) {
    case G_O_LT: return G_K_ULT;
    case G_O_LE: return G_K_ULE;
    case G_O_GT: return G_K_UGT;
    case G_O_GE: return G_K_UGE;
    case G_O_SLASH: return G_K_UDIV;
    case G_O_PERCENT: return G_K_UREM;
    default: return op;
  }
}

// Ends the current block, so the caller must set L.cur before emitting more. Inside a try, or in
// branch mode, leave_failed takes over and the function is not returned from here.
void fail_leaves(Lowerer& L, ValueId payload, ValueId id) {
  if (L.try_node != 0 || L.branch_mode) {
    leave_failed(L, NodeId(L.try_node), payload, id);
    return;
  }
  // The invariant windows open in this function are checked before it is
  // left. The task blocks open here are closed: their children may use
  // this frame.
  sh_give_back_all(L);
  win_leave(L, false);
  ny_close_from(L, 0);
  const ValueId r = ins(L, G_K_PAIR, payload, id, 0);
  term(L, G_TM_RET, r, 0, 0);
}

// A true c branches to the failing block. On return L.cur is the passing block, so whatever the
// caller emits next runs only when the test did not fail.
void fail_if(Lowerer& L, ValueId c, int64_t id) {
  const BlockId F = blk_new(L);
  const BlockId C = blk_new(L);
  term(L, G_TM_BR, c, F, C);
  L.cur = F;
  const ValueId p = ins(L, G_K_RTSYM, G_RT_EMPTY_OBJ, 0, 0);
  rtcall1(L, G_RT_FAIL_ORIGIN, p);
  fail_leaves(L, ValueId(p), ValueId(konst(L, id)));
  L.cur = C;
}

// The shape takes the low five bits of the packed operand and the operator the bits above; shapes
// of widths up to 8 bytes reach 17 at most, below 32.
void check_overflow(Lowerer& L, int64_t op, ValueId a, ValueId b, TypeId t) {
  const ValueId o = ins(L, G_K_OVF, op * 32 + int_shape(L, t), a, b);
  fail_if(L, ValueId(o), 1);
}

ValueId lower_checked(Lowerer& L, int64_t op, ValueId a, ValueId b, TypeId t) {
  const int64_t e = int_shape(L, t);
  if (op != G_O_SLASH && op != G_O_PERCENT) {
    check_overflow(L, op, a, b, t);
    return ValueId(ins(L, G_K_BIN, op, a, b));
  }
  // The zero test must come before the division is emitted, because the division itself would run
  // with b equal to 0.
  fail_if(L, ValueId(ins(L, G_K_BIN, G_O_EQEQ, b, konst(L, 0))), 3);
  // For signed 8-byte operands the lowest value divided by -1 has no 64-bit quotient, so the
  // operands are tested before dividing.
  if (op == G_O_SLASH && e == 17) fail_if(L, ValueId(ins(L, G_K_OVF, 3968 + 17, a, b)), 1);
  const ValueId r = ins(L, G_K_BIN, unsigned_op(L, op, t), a, b);
  // Narrower signed quotients still fit the word, so the result is tested afterwards: -128 / -1
  // gives 128, which a signed byte (shape 3) cannot hold.
  if (op == G_O_SLASH && (e & 1) == 1 && e < 16) fail_if(L, ValueId(ins(L, G_K_OVF, e, r, r)), 1);
  return ValueId(r);
}

// Applied after the bounds check, and also when that check was proven away. Mode 0 leaves the
// index as it is.
ValueId mask_index(Lowerer& L, ValueId i, ValueId n) {
  if (L.mask_mode == 0) return i;
  return ValueId(ins(L, G_K_MASKIDX, i, n, L.mask_mode == 2 ? 1 : 0));
}

// A try mark takes precedence over a proof: such a node gets the branching test even when it is
// proven.
ValueId lower_bounds(Lowerer& L, NodeId node, ValueId i, ValueId n) {
  if (try_marked(L, node)) {
    // One unsigned comparison covers both ends: an index of -1 reads as 2^64-1 and so is not below
    // n.
    const ValueId c = ins(L, G_K_BIN, G_K_UGE, i, n);
    const BlockId F = blk_new(L);
    const BlockId C = blk_new(L);
    term(L, G_TM_BR, c, F, C);
    L.cur = F;
    const ValueId p = rtcall2(L, G_RT_OOB_PAYLOAD, i, n);
    // The payload is the failure's own: its trace is recorded under it.
    rtcall1(L, G_RT_FAIL_ORIGIN, p);
    fail_leaves(L, ValueId(p), ValueId(konst(L, 2)));
    L.cur = C;
  } else if (!proven_out(L, node, kProvenBounds)) {
    ins(L, G_K_CHKIDX, i, n, 0);
  }
  return mask_index(L, i, n);
}

namespace {

// The run-time test that v lies in [base, high]: one unsigned comparison
// of v - base with the span.
void range_check(Lowerer& L, NodeId node, ValueId v, int64_t base, int64_t high) {
  // For the range -128 to 127 the span is 255: 127 becomes 255 and passes, while -129 becomes -1,
  // which is huge when unsigned, and fails.
  const ValueId vp = base != 0 ? ins(L, G_K_BIN, G_O_MINUS, v, konst(L, base)) : v;
  // Subtracted as unsigned because the full signed 64-bit range has a span of 2^64-1, which would
  // overflow a signed subtraction.
  const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(base);
  // From this span on, span + 1 no longer fits a positive int64_t bound. The trapping form then
  // compares first and checks the 0 or 1 result against a bound of 1.
  if (try_marked(L, node) || span >= 0x7FFFFFFFFFFFFFFFull) {
    const ValueId c = ins(L, G_K_BIN, G_K_UGT, vp, konst(L, static_cast<int64_t>(span)));
    if (try_marked(L, node))
      fail_if(L, ValueId(c), 1);
    else
      ins(L, G_K_CHKCAST, c, 1, 3);
    return;
  }
  ins(L, G_K_CHKCAST, vp, static_cast<int64_t>(span + 1), 3);
}

}  // namespace

bool unsigned_word(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, t);
  return tk(L.ck->types(), r) == G_TK_INT && type_as<IntTy>(L.ck->types(), r).width == 8 &&
         !type_as<IntTy>(L.ck->types(), r).is_signed;
}

// An unsigned 8-byte source has no negative values, so its base is 0. Casting 2^64-1 to a signed
// byte with base -128 would wrap to 127 and pass a span of 255; with base 0 it exceeds 127 and
// fails.
int64_t check_base(Lowerer& L, TypeId s, TypeId d) {
  const int64_t low = L.ck->val_lo(d);
  return unsigned_word(L, s) && low < 0 ? 0 : low;
}

// The -1 is the bit pattern of 2^64-1, which range_check reads as unsigned when it forms the span.
int64_t check_top(Lowerer& L, TypeId s, TypeId d) {
  if (!open_top(L.ck->types(), rs(L, d))) return L.ck->val_hi(d);
  return unsigned_word(L, s) ? -1 : kI64Max;
}

void narrow_check(Lowerer& L, NodeId node, NodeId operand, ValueId v, TypeId s, TypeId d) {
  // Only a cast some value of whose source lies outside its target is
  // checked; the checker judged a literal operand already.
  if (!L.ck->cast_narrows(s, d) || is_int_lit(L, operand) || proven_out(L, node, kProvenCast)) return;
  range_check(L, node, v, check_base(L, s, d), check_top(L, s, d));
}

// The value is already of type d, so d serves as source and target. For a range of 1 to 12 the
// bound is 12: 0 becomes -1 and 13 becomes 12, and both fail.
void refined_result_check(Lowerer& L, NodeId node, ValueId v, TypeId d) {
  if (tkind(L, d) != G_TK_INT || !int_refined(L.ck->types(), rs(L, d)) || proven_out(L, node, kProvenCast)) return;
  range_check(L, node, v, check_base(L, d, d), check_top(L, d, d));
}

// A target that is not an enum is handled as a char: valid values run to 0x10FFFF without the
// surrogates 0xD800 to 0xDFFF. No check is emitted when the source's whole range is valid.
void lower_cast_check(Lowerer& L, NodeId node, ValueId v, TypeId s, TypeId d) {
  const int64_t low = L.ck->val_lo(s), high = L.ck->val_hi(s);
  const int64_t dk = tkind(L, d);
  int64_t bound = 0, n = 0;
  if (dk == G_TK_ENUM) {
    n = lo::nlen(L, lo::view<EnumDecl>(L, type_as<DeclTy>(L.ck->types(), rs(L, d)).decl).variants());
    if (low >= 0 && high < n) return;
    bound = n;
  } else {
    if (low >= 0 && high < 0xD800) return;
    if (low > 0xDFFF && high <= 0x10FFFF) return;
  }
  if (proven_out(L, node, kProvenCast)) return;
  // A source already within 0 to 0x10FFFF can go wrong only on a surrogate, so the upper limit
  // needs no test.
  const int64_t only_surrogates = (low >= 0 && high <= 0x10FFFF) ? 1 : 0;
  if (!try_marked(L, node)) {
    ins(L, G_K_CHKCAST, v, bound, only_surrogates);
    return;
  }
  if (dk == G_TK_ENUM) {
    fail_if(L, ValueId(ins(L, G_K_BIN, G_K_UGE, v, konst(L, n))), 1);
    return;
  }
  // Being unsigned, this comparison also rejects negative values.
  if (only_surrogates == 0) fail_if(L, ValueId(ins(L, G_K_BIN, G_K_UGT, v, konst(L, 0x10FFFF))), 1);
  // Shifting by 0xD800 turns the surrogates into 0 to 2047. 0xD7FF becomes -1, huge when unsigned,
  // and 0xE000 becomes 2048, so both pass.
  const ValueId off = ins(L, G_K_BIN, G_O_MINUS, v, konst(L, 0xD800));
  fail_if(L, ValueId(ins(L, G_K_BIN, G_K_ULT, off, konst(L, 2048))), 1);
}

// Out-of-range floats are clamped to the integer target, not failed: 300.0 to an unsigned byte
// gives 255 and -5.0 gives 0. Selects do the clamping, so no new blocks are made.
ValueId lower_float_cast(Lowerer& L, ValueId v, TypeId s, TypeId d) {
  const TypeId S = rs(L, s), D = rs(L, d);
  if (S == D) return v;
  const TypeTable& T = L.ck->types();
  const bool sf = tk(T, S) == G_TK_FLOAT, df = tk(T, D) == G_TK_FLOAT;
  if (sf && df) return ValueId(ins(L, G_K_CVT, D == TY_F32 ? G_CV_F2FS : G_CV_FS2F, v, 0));
  if (df) {
    // Unsigned 8-byte sources need their own conversion, as a signed one would read values from
    // 2^63 up as negative.
    const bool u64 = tk(T, S) == G_TK_INT && type_as<IntTy>(T, S).width == 8 && !type_as<IntTy>(T, S).is_signed;
    const int64_t code = (u64 ? G_CV_U2F : G_CV_I2F) + (D == TY_F32 ? 1 : 0);
    return ValueId(ins(L, G_K_CVT, code, v, 0));
  }
  const int64_t code = S == TY_F32 ? G_CV_FS2I : G_CV_F2I;
  const ValueId h = ins(L, G_K_CVT, code, v, 0);
  const int64_t b = type_as<IntTy>(T, D).width;
  const bool sgn = type_as<IntTy>(T, D).is_signed;
  if (b == 8 && sgn) return ValueId(h);
  if (b < 8) {
    const int64_t low = sgn ? -(int64_t{1} << (8 * b - 1)) : 0;
    const int64_t high = sgn ? (int64_t{1} << (8 * b - 1)) - 1 : (int64_t{1} << (8 * b)) - 1;
    const ValueId kl = konst(L, low);
    const ValueId r = ins(L, G_K_SELECT, ins(L, G_K_BIN, G_O_LT, h, kl), kl, h);
    const ValueId kh = konst(L, high);
    return ValueId(ins(L, G_K_SELECT, ins(L, G_K_BIN, G_O_GT, r, kh), kh, r));
  }
  const ValueId k0 = konst(L, 0);
  const ValueId r = ins(L, G_K_SELECT, ins(L, G_K_BIN, G_O_LT, h, k0), k0, h);
  const ValueId k = konst(L, kI64Max);
  // No float equals 2^63-1 exactly, so this result is taken to mean that v lies above the signed
  // range. The value is then converted at half size and doubled: 2^63 halves to 2^62 and shifts
  // back to 2^63. Floats this large are even, so no low bit is lost.
  const ValueId big = ins(L, G_K_BIN, G_O_EQEQ, r, k);
  const bool f32 = S == TY_F32;
  const ValueId c5 = konst(L, f32 ? 0x3F000000 : 0x3FE0000000000000);
  const ValueId prod = ins(L, G_K_BIN, f32 ? G_K_FADD + 12 : G_K_FADD + 2, v, c5);
  const ValueId half = ins(L, G_K_CVT, code, prod, 0);
  // If even the half reaches the signed maximum, v is at least 2^64 and the result becomes all
  // ones, the largest unsigned value.
  const ValueId top = ins(L, G_K_BIN, G_O_EQEQ, half, k);
  const ValueId twice = ins(L, G_K_BIN, G_O_SHL, half, konst(L, 1));
  const ValueId u = ins(L, G_K_SELECT, top, konst(L, -1), twice);
  return ValueId(ins(L, G_K_SELECT, big, u, r));
}

// Cuts v to the width of t and extends it back to the word: 300 as an unsigned byte becomes 44,
// and 200 as a signed byte becomes -56. Types not handled here, 8-byte integers among them, pass
// through unchanged.
ValueId wrap_to(Lowerer& L, ValueId v, TypeId t) {
  const TypeId r = rs(L, t);
  const int64_t k = tk(L.ck->types(), r);
  if (k == G_TK_BOOL) return ValueId(ins(L, G_K_EXT, v, 1, 0));
  if (k == G_TK_CHAR) return ValueId(ins(L, G_K_EXT, v, 4, 0));
  if (k == G_TK_INT && type_as<IntTy>(L.ck->types(), r).width < 8)
    return ValueId(ins(L, G_K_EXT, v, type_as<IntTy>(L.ck->types(), r).width, type_as<IntTy>(L.ck->types(), r).is_signed ? 1 : 0));
  return v;
}

}  // namespace kvc
