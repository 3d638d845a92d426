// match statements and expressions, and the test of one pattern. The
// scrutinee is evaluated once into a slot; the arms become a chain of
// compare-and-branch blocks tested in source order: over a call that can
// fail, the failure arms first (against the call's failure id), then the
// value arms. Each arm makes its bindings, tests its guard, drops an owned
// scrutinee it did not bind, lowers its body and the drops the checker
// attached to it, and jumps to the join block.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// The payload pointer below the tag of a union or interface value.
constexpr int64_t kPayloadMask = (int64_t{1} << 48) - 1;

// What one match keeps while its arms are lowered.
struct MatchState {
  int64_t node = 0;
  int32_t slot = 0;     // the scrutinee's slot
  int32_t result = -1;  // the result slot of a match expression, -1 for a statement
  BlockId join = BlockId(0);
  int64_t type = 0;     // the scrutinee's resolved type
  bool owns = false;    // the match owns (and drops) its scrutinee
  bool can_fail = false;
  ValueId failure = ValueId(0);  // the value of the scrutinee call's failure id
};

ValueId scrutinee(Lowerer& L, const MatchState& m) { return ins(L, G_K_LOCAL, m.slot, 0, 0); }

ValueId payload_ptr(Lowerer& L, const MatchState& m) {
  return ins(L, G_K_BIN, G_O_AMP, scrutinee(L, m), konst(L, kPayloadMask));
}

// Binds the checker's hidden local of an arm that binds into an owned
// scrutinee to the scrutinee's slot, so that the arm's drops release it.
void bind_hidden(Lowerer& L, const MatchState& m, NodeId arm) {
  const NameId name = L.inst.name("match." + std::to_string(arm.raw()));
  bind(L, NameId(name), m.slot, TypeId(m.type));
}

// The slot that holds the address of a name just bound (the bind made its
// row, and unbinding gives the previous one back).
void put_place(Lowerer& L, NameId name, int32_t slot) { L.sym_addr[static_cast<size_t>(name.raw())] = slot + 1; }

// The bindings of a variant pattern's fields: each bound name gets the
// field's word (a view into the payload, which stays the scrutinee's), or
// with `mut` a reference to the field.
void bind_fields(Lowerer& L, const MatchState& m, NodeId arm, NodeId p) {
  const CheckedProgram& C = *L.ck;
  const auto pat = lo::view<EnumPat>(L, p);
  const int64_t st = C.variant_struct(type_as<DeclTy>(C.types(), TypeId(m.type)).decl, pat.variant() - 1).raw();
  if (st == 0) internal_failure("a variant pattern with fields on a variant without a payload");
  const TypeId PT = rs(L, TypeId(L.inst.variant_ty(TypeId(m.type), NodeId(st))));
  const ListId fields = pat.fields(), subs = pat.subs();
  for (int64_t j = 0, n = lo::nlen(L, fields); j < n; j++) {
    const NodeId sub = lo::nat(L, subs, j);
    if (lo::kind(L, sub) != G_P_BIND) continue;
    const int64_t k = C.field_index(NodeId(st), lo::name_at(L, fields, j));
    if (k < 0) internal_failure("a variant pattern binds a field its payload lacks");
    const TypeId FT = field_type(L, TypeId(PT), k);
    const NameId name = lo::view<BindPat>(L, sub).name();
    const bool agg = tkind(L, TypeId(FT)) == G_TK_STRUCT;
    const int32_t b = new_slot(L);
    const ValueId ptr = payload_ptr(L, m);
    if (lo::view<BindPat>(L, sub).is_mut() == 1) {
      const ValueId v = agg ? load_field(L, ValueId(ptr), 0, TypeId(PT), k) : ins(L, G_K_BIN, G_O_PLUS, ptr, konst(L, field_off(L, TypeId(PT), k)));
      bind(L, NameId(name), b, TypeId(L.inst.ref_type(TypeId(FT))));
      ins(L, G_K_SETLOCAL, b, v, 0);
      continue;
    }
    bind(L, NameId(name), b, TypeId(FT));
    ins(L, G_K_SETLOCAL, b, load_field(L, ValueId(ptr), 0, TypeId(PT), k), 0);
    if (agg) continue;
    // A reference taken later to the binding points at the field itself.
    const int32_t c = new_slot(L);
    ins(L, G_K_SETLOCAL, c, ins(L, G_K_BIN, G_O_PLUS, payload_ptr(L, m), konst(L, field_off(L, TypeId(PT), k))), 0);
    put_place(L, name, c);
  }
  if (m.owns) bind_hidden(L, m, arm);
}

// An arm's body: in a match expression its value, owned, into the result
// slot; in a statement a statement.
void arm_body(Lowerer& L, const MatchState& m, NodeId arm) {
  const NodeId c = lo::view<MatchArm>(L, arm).body();
  if (m.result >= 0) {
    const ValueId v = own(L, NodeId(c), lower_expr(L, NodeId(c)));
    ins(L, G_K_SETLOCAL, m.result, v, 0);
  } else {
    lower_stmt(L, NodeId(c));
  }
  emit_drops(L, NodeId(arm));
  jump(L, m.join);
}

// An arm `e: Bad => ...` (or `_: Bad`) over a call that can fail.
void failure_arm(Lowerer& L, const MatchState& m, NodeId arm, NodeId p) {
  const CheckedProgram& C = *L.ck;
  const int64_t ft = L.inst.concrete(TypeId(C.failure_ty(NameId(lo::view<FailPat>(L, p).failure())))).raw();
  const ValueId c = ins(L, G_K_BIN, G_O_EQEQ, m.failure, konst(L, L.inst.failure_tid(TypeId(ft))));
  const BlockId a = blk_new(L), next = blk_new(L);
  term(L, G_TM_BR, c, a, next);
  L.cur = a;
  const NameId name = lo::view<FailPat>(L, p).name();
  if (name.raw() != 0) {
    const int32_t b = new_slot(L);
    bind(L, NameId(name), b, TypeId(ft));
    ins(L, G_K_SETLOCAL, b, scrutinee(L, m), 0);
  } else {
    drop_value(L, scrutinee(L, m), TypeId(ft));
  }
  arm_body(L, m, arm);
  L.cur = next;
}

// An arm `s: Circle => ...` over an interface value: the tag names the struct.
void member_test(Lowerer& L, const MatchState& m, NodeId p, BlockId a, BlockId next, int64_t& st) {
  const CheckedProgram& C = *L.ck;
  const int64_t struct_name = lo::view<FailPat>(L, p).failure();
  st = (C.sym_decl(NameId(struct_name))).raw();
  const int64_t tag = C.conform_tag(NodeId(st), type_as<DeclTy>(C.types(), TypeId(m.type)).decl);
  const ValueId t = ins(L, G_K_BIN, G_K_SHRU, scrutinee(L, m), konst(L, 48));
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_EQEQ, t, konst(L, tag)), a, next);
}

void value_arm(Lowerer& L, const MatchState& m, NodeId arm) {
  const auto marm = lo::view<MatchArm>(L, arm);
  const ListId pats = marm.patterns();
  const NodeId first = lo::nat(L, pats, 0);
  const bool member = lo::kind(L, first) == G_P_FAIL;
  const BlockId a = blk_new(L), next = blk_new(L);
  int64_t member_struct = 0;
  if (member) {
    member_test(L, m, first, a, next, member_struct);
  } else {
    for (int64_t i = 0, n = lo::nlen(L, pats); i < n; i++) lower_pattern(L, NodeId(lo::nat(L, pats, i)), m.slot, TypeId(m.type), a);
    jump(L, next);
  }
  L.cur = a;
  bool binds = false;
  if (member && lo::view<FailPat>(L, first).name().raw() != 0) {
    const int32_t b = new_slot(L);
    bind(L, lo::view<FailPat>(L, first).name(), b, TypeId(lo::decl_ty(L, NodeId(member_struct))));
    ins(L, G_K_SETLOCAL, b, payload_ptr(L, m), 0);
    if (m.owns) {
      bind_hidden(L, m, arm);
      binds = true;
    }
  }
  for (int64_t i = 0, n = member ? 0 : lo::nlen(L, pats); i < n; i++) {
    const NodeId p = lo::nat(L, pats, i);
    const int64_t k = lo::kind(L, p);
    if (k == G_P_BIND && lo::view<BindPat>(L, p).bare_variant() == 0) {
      const int32_t b = new_slot(L);
      bind(L, lo::view<BindPat>(L, p).name(), b, TypeId(m.type));
      ins(L, G_K_SETLOCAL, b, scrutinee(L, m), 0);
      binds = true;
    } else if (k == G_P_ENUM && !lo::view<EnumPat>(L, p).fields().is_none()) {
      bind_fields(L, m, arm, p);
      binds = binds || m.owns;
    }
  }
  if (!marm.guard().is_none()) {
    const BlockId g = blk_new(L);
    const size_t mark = L.stmt_temps.size();
    lower_cond(L, marm.guard(), BlockId(g), BlockId(next));
    cond_done(L, mark, BlockId(g), BlockId(next));
    L.cur = g;
  }
  if (m.owns && !binds) drop_value(L, scrutinee(L, m), TypeId(m.type));
  arm_body(L, m, arm);
  L.cur = next;
}

// The compared number of a literal or variant pattern.
int64_t pattern_number(Lowerer& L, NodeId p, TypeId T) {
  const CheckedProgram& C = *L.ck;
  const int64_t k = lo::kind(L, p);
  if (k == G_P_INT) return lo::view<IntPat>(L, p).value();
  NodeId decl = type_as<DeclTy>(C.types(), T).decl;
  NameId name;
  if (k == G_P_ENUM) {
    const NameId q = lo::view<EnumPat>(L, p).enum_name();
    if (q.raw() != 0 && C.sym(NameId(q)) == G_SY_ENUM) decl = C.sym_decl(NameId(q));
    name = lo::view<EnumPat>(L, p).variant_name();
  } else {
    name = lo::view<BindPat>(L, p).name();
  }
  const int64_t i = C.name_index(lo::view<EnumDecl>(L, decl).variants(), name);
  if (i < 0) internal_failure("a variant pattern names no variant of its enum");
  return i;
}

bool is_unsigned(Lowerer& L, TypeId T) {
  return tk(L.ck->types(), T) == G_TK_INT && !type_as<IntTy>(L.ck->types(), T).is_signed;
}

}  // namespace

void lower_pattern(Lowerer& L, NodeId p, int32_t slot, TypeId T, BlockId target) {
  const CheckedProgram& C = *L.ck;
  const int64_t k = lo::kind(L, p);
  if (k == G_P_WILD || (k == G_P_BIND && lo::view<BindPat>(L, p).bare_variant() == 0)) {
    jump(L, target);
    return;
  }
  const ValueId v = ins(L, G_K_LOCAL, slot, 0, 0);
  if (C.is_wide(T)) {
    wide_pattern(L, p, v, T, target);
    return;
  }
  ValueId c;
  if (k == G_P_STR) {
    c = rtcall2(L, G_RT_STR_EQ, v, str_lit(L, lo::str_text(L, lo::view<StrPat>(L, p).text())));
  } else if (k == G_P_RANGE) {
    // Unsigned values compare unsigned: a u64 above 2^63 is not below 0.
    const bool u = is_unsigned(L, T);
    const auto r = lo::view<RangePat>(L, p);
    const int64_t hi_op = r.inclusive() == 1 ? (u ? G_K_ULE : G_O_LE) : (u ? G_K_ULT : G_O_LT);
    const ValueId lo_ok = ins(L, G_K_BIN, u ? G_K_UGE : G_O_GE, v, konst(L, r.low()));
    const ValueId hi_ok = ins(L, G_K_BIN, hi_op, v, konst(L, r.high()));
    c = ins(L, G_K_BIN, G_O_AMP, lo_ok, hi_ok);
  } else if (k == G_P_INT || k == G_P_ENUM || k == G_P_BIND) {
    const int64_t n = pattern_number(L, p, T);
    if (tk(C.types(), T) == G_TK_UNION)
      c = ins(L, G_K_BIN, G_O_EQEQ, ins(L, G_K_BIN, G_O_SHR, v, konst(L, 48)), konst(L, n + 1));
    else
      c = ins(L, G_K_BIN, G_O_EQEQ, v, konst(L, n));
  } else {
    internal_failure("a pattern of kind " + std::to_string(k) + " in a value match");
  }
  const BlockId no = blk_new(L);
  term(L, G_TM_BR, c, target, no);
  L.cur = no;
}

ValueId lower_match(Lowerer& L, NodeId node, bool want_value) {
  const CheckedProgram& C = *L.ck;
  const auto match = lo::view<MatchNode>(L, node);
  if (match.type_param() != 0) return lower_type_match(L, node, want_value);
  MatchState m;
  m.node = node.raw();
  const NodeId scrut = match.scrutinee();
  m.can_fail = may_fail(L, NodeId(scrut));
  L.task_failure = ValueId::none();
  ValueId v = lower_expr(L, NodeId(scrut));
  m.failure = L.task_failure;
  if (m.can_fail && m.failure.is_none()) not_lowered(L, NodeId(scrut), "match over the failures of this call");
  m.type = (rs(L, ty(L, NodeId(scrut)))).raw();
  m.owns = C.match_owns(node);
  if (m.owns && is_str(L, TypeId(m.type)) && !fresh(L, NodeId(scrut))) v = rtcall1(L, G_RT_STR_RETAIN, v);
  m.slot = new_slot(L);
  ins(L, G_K_SETLOCAL, m.slot, v, 0);
  if (want_value) m.result = new_slot(L);
  m.join = blk_new(L);
  const ListId arms = match.arms();
  const int64_t na = lo::nlen(L, arms);
  auto fail_first = [&](NodeId arm) {
    const ListId pats = lo::view<MatchArm>(L, arm).patterns();
    return lo::nlen(L, pats) > 0 && lo::kind(L, lo::nat(L, pats, 0)) == G_P_FAIL;
  };
  if (m.can_fail)
    for (int64_t i = 0; i < na; i++) {
      const NodeId arm = lo::nat(L, arms, i);
      if (fail_first(arm)) failure_arm(L, m, arm, lo::nat(L, lo::view<MatchArm>(L, arm).patterns(), 0));
    }
  for (int64_t i = 0; i < na; i++) {
    const NodeId arm = lo::nat(L, arms, i);
    if (m.can_fail && fail_first(arm)) continue;
    value_arm(L, m, arm);
  }
  // Nothing matched.
  if (want_value)
    rtcall1(L, G_RT_TRAP_STR, str_lit(L, "no match arm matched"));
  else if (C.soft_unmatched(node))
    soft_trap(L, 329, lo::line_no(L, node));
  else if (m.owns)
    drop_value(L, scrutinee(L, m), TypeId(m.type));
  jump(L, m.join);
  L.cur = m.join;
  return want_value ? ins(L, G_K_LOCAL, m.result, 0, 0) : ValueId(0);
}

}  // namespace kvc
