// 128-bit integers: literals, operators and casts on i128 and u128 become
// calls of the runtime's "__rt_w_" routines by name. A value is one word
// (an odd word holds a small value, an even one points at a counted
// object, the word 0 is the zero a variable starts with), so every result
// is owned and every fresh operand is released once its routine returns.
//
// Arithmetic (+ - * / % and unary -) always runs in the routines' checked
// mode, as every other integer type's does: an answer of 0 means the
// result does not fit, and a zero divisor is tested first. Both trap
// ("arithmetic overflow", "division by zero") or, under `?`, fail with
// Overflow or DivByZero. A narrowing cast traps (or fails) when the value
// does not fit, unless the cast keeps the low bits.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "syntax/diag.h"
#include "syntax/pattern_words.h"

namespace kvc {

namespace {

constexpr int64_t kSmallLimit = int64_t{1} << 62;

// How a failed test ends the program when no `?` takes it.
enum class WideTrap { kOverflow, kDivision, kNarrowing };

bool try_marked(Lowerer& L, NodeId node) { return lo::view<TryMarked>(L, node).try_mark() != 0; }

int64_t int_bytes(Lowerer& L, TypeId t) { return type_as<IntTy>(L.ck->types(), rs(L, TypeId(t))).width; }

// Releases a fresh operand; a literal that became a small constant holds
// nothing to release.
void wide_done(Lowerer& L, NodeId node, ValueId v) {
  if (L.kir.ops[v] == G_K_CONST) return;
  done_with(L, NodeId(node), v);
}

// The test `bad` (non-zero when the operation went wrong) after a 128-bit
// operation: under `?` a branch to the failure `id` (releasing `drop`, a
// result that the failing path abandons, when it is not -1), else a trap.
void wide_check(Lowerer& L, NodeId node, ValueId bad, int64_t id, WideTrap trap, ValueId drop) {
  if (!try_marked(L, node)) {
    if (trap == WideTrap::kDivision)
      ins(L, G_K_CHKDIV, ins(L, G_K_BIN, G_O_EQEQ, bad, konst(L, 0)), 0, 0);
    else if (trap == WideTrap::kOverflow)
      ins(L, G_K_TRAPNZ, bad, 0, 0);
    else
      ins(L, G_K_CHKCAST, bad, 1, 3);
    return;
  }
  const BlockId F = blk_new(L);
  const BlockId C = blk_new(L);
  term(L, G_TM_BR, bad, F, C);
  L.cur = F;
  if (!drop.is_none()) rtcall1(L, G_RT_STR_RELEASE, drop);
  const ValueId p = ins(L, G_K_RTSYM, G_RT_EMPTY_OBJ, 0, 0);
  rtcall1(L, G_RT_FAIL_ORIGIN, p);
  fail_leaves(L, ValueId(p), ValueId(konst(L, id)));
  L.cur = C;
}

ValueId is_zero_word(Lowerer& L, ValueId x) { return ins(L, G_K_BIN, G_O_EQEQ, x, konst(L, 0)); }

int64_t wrap_which(int64_t op) { return op == G_O_PLUS ? 0 : op == G_O_MINUS ? 1 : 2; }

int64_t bits_which(int64_t op) { return op == G_O_AMP ? 0 : op == G_O_PIPE ? 1 : 2; }

bool arithmetic(int64_t op) {
  return op == G_O_PLUS || op == G_O_MINUS || op == G_O_STAR || op == G_O_SLASH || op == G_O_PERCENT;
}

const char* arith_routine(int64_t op) {
  switch (op) {
    case G_O_PLUS: return "__rt_w_add";
    case G_O_MINUS: return "__rt_w_sub";
    case G_O_STAR: return "__rt_w_mul";
    default: return "__rt_w_div";
  }
}

// + - * / % on two 128-bit values, checked: the result, owned.
ValueId wide_arith(Lowerer& L, NodeId node, int64_t op, ValueId l, ValueId r, int64_t m) {
  const auto bin = lo::view<BinNode>(L, node);
  const bool div = op == G_O_SLASH || op == G_O_PERCENT;
  const ValueId zero = div ? wcall(L, "__rt_w_eq", {r, konst(L, 1)}) : ValueId::none();
  const ValueId km = konst(L, m + 2);
  const ValueId x = div ? wcall(L, arith_routine(op), {l, r, km, konst(L, op == G_O_PERCENT ? 1 : 0)})
                        : wcall(L, arith_routine(op), {l, r, km});
  wide_done(L, bin.left(), l);
  wide_done(L, bin.right(), r);
  if (div) wide_check(L, node, zero, 3, WideTrap::kDivision, ValueId::none());
  wide_check(L, node, is_zero_word(L, x), 1, WideTrap::kOverflow, ValueId::none());
  return x;
}

// Whether a cast's value may lie outside its target's range: to a
// narrower integer or Duration, between i128 and u128, or from a signed
// integer to u128. The low-bits mark takes every value.
bool cast_needs_range(Lowerer& L, NodeId node, TypeId S, TypeId D) {
  if (lo::view<CastNode>(L, node).low_bits() != 0) return false;
  const int64_t dk = tkind(L, TypeId(D)), sk = tkind(L, TypeId(S));
  const bool sw = L.ck->is_wide(TypeId(S)), tw = L.ck->is_wide(TypeId(D));
  if (sw) return dk == G_TK_DUR || (dk == G_TK_INT && !(tw && wsign(L, TypeId(S)) == wsign(L, TypeId(D))));
  return tw && !wsign(L, TypeId(D)) && sk == G_TK_INT && wsign(L, TypeId(S));
}

// The value of a cast from a 128-bit integer to a narrower type.
ValueId wide_cast_down(Lowerer& L, NodeId node, ValueId v, TypeId S, TypeId D) {
  const NodeId operand = lo::view<CastNode>(L, node).operand();
  const int64_t dk = tkind(L, TypeId(D));
  const ValueId ss = konst(L, wsign(L, TypeId(S)));
  if (dk == G_TK_FLOAT) {
    const ValueId d = wcall(L, "__rt_w_to_f64", {v, ss});
    wide_done(L, operand, v);
    return lower_float_cast(L, ValueId(d), TypeId(G_TY_F64), TypeId(D));
  }
  if (dk != G_TK_INT) {
    // Clamped to an i64: a far value stays far for the tests below.
    const ValueId w = wcall(L, "__rt_w_to", {v, konst(L, 8), konst(L, 1), ss});
    wide_done(L, operand, v);
    if (dk == G_TK_BOOL) return ins(L, G_K_SETNZ, w, 0, 0);
    if (dk == G_TK_CHAR || dk == G_TK_ENUM) lower_cast_check(L, NodeId(node), ValueId(w), TypeId(G_TY_I64), TypeId(D));
    return w;
  }
  const int64_t ts = wsign(L, TypeId(D));
  const int64_t mode = lo::view<CastNode>(L, node).low_bits() != 0 ? -1 - ts : ts;
  const ValueId w = wcall(L, "__rt_w_to", {v, konst(L, int_bytes(L, D)), konst(L, mode), ss});
  wide_done(L, operand, v);
  if (mode < 0) refined_result_check(L, NodeId(node), ValueId(w), TypeId(D));
  return w;
}

// The value of a cast to a 128-bit integer from a narrower type.
ValueId wide_cast_up(Lowerer& L, ValueId v, TypeId S, TypeId D) {
  const int64_t sk = tkind(L, TypeId(S));
  if (sk == G_TK_FLOAT) {
    const ValueId f = lower_float_cast(L, ValueId(v), TypeId(S), TypeId(G_TY_F64));
    return wcall(L, "__rt_w_from_f64", {f, konst(L, wsign(L, TypeId(D)))});
  }
  return wcall(L, "__rt_w_from", {v, konst(L, sk == G_TK_INT ? wsign(L, TypeId(S)) : 1)});
}

}  // namespace

ValueId wcall(Lowerer& L, const std::string& routine, std::initializer_list<ValueId> args) {
  return ins(L, G_K_CALL, L.inst.name(routine), val_list(L, args), 0);
}

int64_t wsign(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, t);
  return tk(L.ck->types(), r) == G_TK_INT && type_as<IntTy>(L.ck->types(), r).is_signed ? 1 : 0;
}

// A word v outside the small range, or one that only a signed reading
// makes small (a negative low word of an unsigned value), is extended by
// the routine; small values are tagged constants.
ValueId wide_konst(Lowerer& L, int64_t v, int64_t s) {
  if (v == 0) return konst(L, 1);
  if (v >= -kSmallLimit && v < kSmallLimit && (v >= 0 || s == 1)) return konst(L, v * 2 + 1);
  return wcall(L, "__rt_w_from", {konst(L, v), konst(L, s)});
}

// A literal's low word with its top bit set stands for 2^63 or more unless
// a minus was folded into it.
ValueId wide_lit(Lowerer& L, NodeId node) {
  const auto lit = lo::view<IntLit>(L, node);
  const int64_t v = lit.value();
  if (lit.wide() != 0) return wcall(L, "__rt_w_make", {konst(L, v), konst(L, lit.high_word())});
  return wide_konst(L, v, v >= 0 || lit.negated() != 0 ? 1 : 0);
}

ValueId lower_wide_bin(Lowerer& L, NodeId node, int64_t op, ValueId l, ValueId r, TypeId t) {
  const auto bin = lo::view<BinNode>(L, node);
  const int64_t m = wsign(L, t);
  if (arithmetic(op) && !(bin.wrapping() != 0 && op != G_O_SLASH && op != G_O_PERCENT))
    return wide_arith(L, node, op, l, r, m);
  ValueId x;
  if (arithmetic(op)) {
    x = wcall(L, "__rt_w_wrap", {l, r, konst(L, wrap_which(op))});
  } else if (op == G_O_AMP || op == G_O_PIPE || op == G_O_CARET) {
    x = wcall(L, "__rt_w_bits", {l, r, konst(L, bits_which(op))});
  } else if (op == G_O_SHL) {
    x = wcall(L, "__rt_w_shl", {l, r});
  } else if (op == G_O_SHR) {
    x = wcall(L, "__rt_w_shr", {l, r, konst(L, m)});
  } else if (op == G_O_EQEQ) {
    x = wcall(L, "__rt_w_eq", {l, r});
  } else if (op == G_O_NE) {
    x = ins(L, G_K_BIN, G_O_EQEQ, wcall(L, "__rt_w_eq", {l, r}), konst(L, 0));
  } else if (op == G_O_LT || op == G_O_LE || op == G_O_GT || op == G_O_GE) {
    x = ins(L, G_K_BIN, op, wcall(L, "__rt_w_cmp", {l, r, konst(L, m)}), konst(L, 0));
  } else {
    internal_failure("a 128-bit operator of code " + std::to_string(op));
  }
  wide_done(L, bin.left(), l);
  wide_done(L, bin.right(), r);
  return x;
}

ValueId lower_wide_unary(Lowerer& L, NodeId node) {
  const auto u = lo::view<UnaryNode>(L, node);
  const NodeId operand = u.operand();
  const ValueId v = lower_expr(L, NodeId(operand));
  if (u.op() == G_O_TILDE) {
    const ValueId x = wcall(L, "__rt_w_not", {v});
    wide_done(L, operand, v);
    return x;
  }
  // -v: the routine answers 0 when the negation does not fit.
  const ValueId x = wcall(L, "__rt_w_neg", {v, konst(L, wsign(L, ty(L, NodeId(operand))))});
  wide_done(L, operand, v);
  wide_check(L, node, is_zero_word(L, x), 1, WideTrap::kOverflow, ValueId::none());
  return x;
}

ValueId lower_wide_cast(Lowerer& L, NodeId node) {
  const auto c = lo::view<CastNode>(L, node);
  const NodeId operand = c.operand();
  const ValueId v = lower_expr(L, NodeId(operand));
  const TypeId S = rs(L, ty(L, NodeId(operand))), D = rs(L, ty(L, node));
  const bool sw = L.ck->is_wide(TypeId(S)), tw = L.ck->is_wide(D);
  // The range test reads the operand before the conversion releases it.
  ValueId bad = ValueId::none();
  if (cast_needs_range(L, node, S, D)) {
    if (sw) {
      const int64_t bytes = tkind(L, TypeId(D)) == G_TK_DUR ? 8 : int_bytes(L, D);
      const ValueId f = wcall(L, "__rt_w_fits", {v, konst(L, bytes), konst(L, tkind(L, TypeId(D)) == G_TK_DUR ? 1 : wsign(L, TypeId(D))),
                                                 konst(L, wsign(L, TypeId(S)))});
      bad = is_zero_word(L, f);
    } else {
      bad = ins(L, G_K_BIN, G_O_LT, v, konst(L, 0));
    }
  }
  ValueId x;
  bool owned = true;
  if (sw && tw) {
    if (wsign(L, TypeId(S)) != wsign(L, TypeId(D)) && c.low_bits() == 0) {
      x = wcall(L, "__rt_w_conv", {v, konst(L, wsign(L, TypeId(D)))});
      wide_done(L, operand, v);
    } else {
      // The same bits: the word itself, holding a reference of its own.
      x = fresh(L, NodeId(operand)) ? v : rtcall1(L, G_RT_STR_RETAIN, v);
    }
  } else if (tw) {
    x = wide_cast_up(L, v, S, D);
  } else {
    x = wide_cast_down(L, node, v, S, D);
    owned = false;
  }
  if (!bad.is_none()) wide_check(L, node, bad, 1, WideTrap::kNarrowing, owned ? x : ValueId::none());
  // Into a refinement type the value fits its base by now; its bounds are
  // tested on the narrowed word (the low-bits form tested them already).
  if (!tw && c.low_bits() == 0 && tkind(L, D) == G_TK_INT) refined_result_check(L, node, x, D);
  return x;
}

void wide_pattern(Lowerer& L, NodeId p, ValueId v, TypeId T, BlockId target) {
  const int64_t s = wsign(L, T);
  std::vector<ValueId> made;
  // A literal of 2^63 or more holds its value unsigned in the word.
  auto bound = [&](int64_t w, int64_t above) {
    const ValueId k = wide_konst(L, w, above != 0 ? 0 : s);
    if (L.kir.ops[k] != G_K_CONST) made.push_back(k);
    return k;
  };
  ValueId c;
  if (lo::kind(L, p) == G_P_INT) {
    const auto ip = lo::view<IntPat>(L, p);
    c = wcall(L, "__rt_w_eq", {v, bound(ip.value(), lo::view<PatWords>(L, p).value_above_i64())});
  } else if (lo::kind(L, p) == G_P_RANGE) {
    const auto r = lo::view<RangePat>(L, p);
    const auto marks = lo::view<PatWords>(L, p);
    const ValueId lo_c = wcall(L, "__rt_w_cmp", {v, bound(r.low(), marks.value_above_i64()), konst(L, s)});
    const ValueId hi_c = wcall(L, "__rt_w_cmp", {v, bound(r.high(), marks.high_above_i64()), konst(L, s)});
    const ValueId lo_ok = ins(L, G_K_BIN, G_O_GE, lo_c, konst(L, 0));
    const ValueId hi_ok = ins(L, G_K_BIN, r.inclusive() == 1 ? G_O_LE : G_O_LT, hi_c, konst(L, 0));
    c = ins(L, G_K_BIN, G_O_AMP, lo_ok, hi_ok);
  } else {
    internal_failure("a pattern of kind " + std::to_string(lo::kind(L, p)) + " over a 128-bit value");
  }
  // A bound outside the small range was made for the test alone.
  for (ValueId k : made) rtcall1(L, G_RT_STR_RELEASE, k);
  const BlockId no = blk_new(L);
  term(L, G_TM_BR, c, target, no);
  L.cur = no;
}

[[noreturn]] void wide_address_error(const Lowerer& L, NodeId node) {
  const SyntaxTree& t = lo::tree(L);
  fatal_at(syn::file(t, node), syn::line(t, node), syn::span_start(t, node), syn::span_end(t, node), "E0720",
           "an Address of a 128-bit integer is not supported");
}

}  // namespace kvc
