// Strings, string parts and optionals: a string's length and byte pointer
// (header words that never change, so they may leave loops), the part
// s[a..b] as a heap slice or as a block in the caller's frame, the one-word
// encoding of optionals (wrapping a payload and taking it back out), the
// `??` operator and the optional field access x?.f.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

// The callee name of a direct call whose callee is a plain identifier, -1 otherwise.
NameId callee_ident(Lowerer& L, NodeId n) {
  // A call marked kThroughValue is turned away before its callee is read, so a function value held
  // in a variable named like a builtin cannot match.
  if (n.is_none() || lo::kind(L, n) != G_E_CALL || lo::view<CallNode>(L, n).call_mark() == CallMark::kThroughValue)
    return NameId::none();
  const NodeId c = lo::view<CallNode>(L, n).callee();
  if (lo::kind(L, c) != G_E_IDENT) return NameId::none();
  return lo::view<Ident>(L, c).bound();
}

bool is_view_call(Lowerer& L, NodeId n) {
  const NameId name = callee_ident(L, n);
  return !name.is_none() && lo::name_text(L, NameId(name)) == "__view";
}

// The payload type of an optional type, through the layers around it.
TypeId payload_of(Lowerer& L, TypeId opt) {
  const TypeId r = rs(L, TypeId(L.ck->deref_all(TypeId(opt))));
  if (tk(L.ck->types(), r) != G_TK_OPT) internal_failure("an optional operation on a value that is not optional");
  return rs(L, type_as<OptTy>(L.ck->types(), r).payload);
}

}  // namespace

// The argument must already be the string word itself, with references taken off by autoderef: the
// length is the word at offset 0 and the byte pointer the word at offset 8.
ValueId str_len(Lowerer& L, ValueId s) { return ins(L, G_K_HLOAD, s, 0, G_HL_FIXED); }

ValueId str_bytes(Lowerer& L, ValueId s) { return ins(L, G_K_HLOAD, s, 8, G_HL_FIXED); }

// Compares slots and not names, so a name that shadows a `let` string resolves to its own slot and
// does not match. A name without a slot gives false.
bool let_str(const Lowerer& L, NameId name) {
  const int64_t s = slot_of(L, name);
  if (s < 0) return false;
  for (int32_t x : L.let_strings)
    if (x == s) return true;
  return false;
}

bool is_str_part(Lowerer& L, NodeId n) { return is_view_call(L, n) && tkind(L, ty(L, n)) == G_TK_STRING; }

// The argument count is tested before the first argument's kind is read, and narrow_in_place
// relies on that: it takes argument 0 without a test of its own.
bool is_array_view(Lowerer& L, NodeId n) {
  if (!is_view_call(L, n)) return false;
  const ListId args = lo::view<CallNode>(L, n).args();
  if (lo::nlen(L, args) == 0 || lo::kind(L, lo::nat(L, args, 0)) == G_E_TMPREF) return false;
  return tkind(L, ty(L, n)) == G_TK_VIEW;
}

ValueId lower_str_part(Lowerer& L, ListId args, NodeId base) { return lower_str_part_at(L, args, base, ValueId::none()); }

// With no block the runtime call returns a heap part; with one, the part is built in that block.
// Argument 0 is not read here, since the caller passes it as base.
ValueId lower_str_part_at(Lowerer& L, ListId args, NodeId base, ValueId block) {
  if (lo::nlen(L, args) != 4) internal_failure("a string part without its four arguments");
  const ValueId v = lower_expr(L, base);
  const ValueId s = autoderef(L, ValueId(v), ty(L, base));
  const ValueId a = lower_expr(L, NodeId(lo::nat(L, args, 1)));
  ValueId b = lower_expr(L, NodeId(lo::nat(L, args, 2)));
  const NodeId fl = lo::nat(L, args, 3);
  // A fourth argument that is not an integer literal counts as no flags, which gives the plain
  // half-open part.
  const int64_t flags = lo::kind(L, fl) == G_E_INT ? lo::view<IntLit>(L, fl).value() : 0;
  if ((flags & ViewFlag::kOpenEnd) != 0) b = str_len(L, s);
  // The runtime call takes an exclusive end, so s[2..=4] is passed as 2 and 5.
  if ((flags & ViewFlag::kInclusive) != 0) b = ins(L, G_K_BIN, G_O_PLUS, b, konst(L, 1));
  ValueId r;
  if (block.is_none()) {
    r = rtcall3(L, G_RT_STR_PART, s, a, b);
  } else {
    // A part of a `let` string that is never moved borrows it: the parent
    // can neither change nor die while the part lives.
    const bool borrows = lo::kind(L, base) == G_E_REF && lo::nlen(L, lo::view<RefNode>(L, base).path()) == 0 &&
                         let_str(L, lo::view<RefNode>(L, base).root());
    // The same choice is kept at compile time in part_holds and passed to the runtime as the last
    // word: 0 for a borrowed parent, 1 for a held one.
    L.part_holds = !borrows;
    const ValueId c = konst(L, borrows ? 0 : 1);
    r = ins(L, G_K_RTCALL, G_RT_STR_PART_IN, val_list(L, {block, s, a, b, c}), 0);
  }
  // The base is finished with only after the part is made, because the call above still reads the
  // string.
  done_with(L, base, v);
  return r;
}

bool opt_boxed(Lowerer& L, TypeId t) { return !L.ck->is_wide(t) && !opt_in_word(tkind(L, t)); }

// True for payloads that survive the shift by 2, so no box test is needed. opt_wrap and opt_unwrap
// must both decide by this function: a box pointer read as an inline word would be shifted into
// garbage.
bool always_inline(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, t);
  const int64_t k = tk(L.ck->types(), r);
  if (k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_ENUM) return true;
  return k == G_TK_INT && type_as<IntTy>(L.ck->types(), r).width < 8;
}

// The word 0 means absent, so a present value must never encode as 0. Payloads that are not
// opt_boxed keep their own word; the others become v << 2 | 1, so 0 becomes 1 and 5 becomes 21.
ValueId opt_wrap(Lowerer& L, ValueId v, TypeId t) {
  if (L.ck->is_wide(t)) {
    // A wide integer whose word is 0 would read as absent, so it is replaced by 1. opt_unwrap
    // passes wide words through unchanged.
    const ValueId z = ins(L, G_K_BIN, G_O_EQEQ, v, konst(L, 0));
    const ValueId one = konst(L, 1);
    return ins(L, G_K_SELECT, z, one, v);
  }
  if (!opt_boxed(L, t)) return v;
  const ValueId k1 = konst(L, 1), k2 = konst(L, 2);
  const ValueId s = ins(L, G_K_BIN, G_O_SHL, v, k2);
  const ValueId w = ins(L, G_K_BIN, G_O_PIPE, s, k1);
  if (always_inline(L, t)) return w;
  // A value that does not survive the shift goes into a counted box.
  const int32_t slot = new_slot(L);
  // The slot starts with the inline word, and only the box branch overwrites it, so the join reads
  // the right word on both paths.
  ins(L, G_K_SETLOCAL, slot, w, 0);
  const ValueId s2 = ins(L, G_K_BIN, G_O_SHL, v, k2);
  // Shifting there and back finds lost top bits: for v = 2^62 the left shift gives 0, back is 0
  // and not v, and the value is boxed.
  const ValueId back = ins(L, G_K_BIN, G_O_SHR, s2, k2);
  const BlockId box = blk_new(L), join = blk_new(L);
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_NE, back, v), box, join);
  L.cur = box;
  const ValueId p = rtcall1(L, G_RT_ALLOC, konst(L, 25));
  // The block starts with a count of 1 and a length of 8, and the payload sits at offset 16. The
  // optional's word is the address of the payload, so the count is found at -16 from it.
  ins_field(L, G_K_STORE, p, 0, konst(L, 1));
  ins_field(L, G_K_STORE, p, 8, konst(L, 8));
  const ValueId q = ins(L, G_K_BIN, G_O_PLUS, p, konst(L, 16));
  ins_field(L, G_K_STORE, q, 0, v);
  ins(L, G_K_SETLOCAL, slot, q, 0);
  jump(L, join);
  L.cur = join;
  return ins(L, G_K_LOCAL, slot, 0, 0);
}

// The word must be known to be present: an absent 0 has bit 0 clear and would be loaded from as a
// box. Callers here branch on w != 0 first.
ValueId opt_unwrap(Lowerer& L, ValueId w, TypeId opt) {
  const TypeId P = payload_of(L, opt);
  if (!opt_boxed(L, TypeId(P))) return w;
  const ValueId h = ins(L, G_K_BIN, G_O_SHR, w, konst(L, 2));
  if (always_inline(L, TypeId(P))) return h;
  const int32_t slot = new_slot(L);
  ins(L, G_K_SETLOCAL, slot, h, 0);
  const BlockId box = blk_new(L), join = blk_new(L);
  // Bit 0 tells the forms apart: 21 has it set and yields 21 >> 2 = 5, while a box address has it
  // clear and its payload is loaded.
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_AMP, w, konst(L, 1)), join, box);
  L.cur = box;
  ins(L, G_K_SETLOCAL, slot, ins_field(L, G_K_LOAD, w, 0, 8), 0);
  jump(L, join);
  L.cur = join;
  return ins(L, G_K_LOCAL, slot, 0, 0);
}

// Lowers the left side and leaves the current block at the default, where the caller lowers the
// right side, so that side runs only when the left is absent. coalesce_tail must follow to fill
// the same slot and reach the join.
CoalesceStep coalesce_head(Lowerer& L, NodeId node) {
  const NodeId left = lo::view<BinNode>(L, node).left();
  const TypeId T = ty(L, node);
  const BlockId dflt = blk_new(L);
  const NodeId saved_node = L.coalesce_node;
  const BlockId saved_else = L.coalesce_else;
  if (lo::kind(L, left) == G_E_CALL && tkind(L, TypeId(T)) != G_TK_OPT && opt_boxed(L, TypeId(T)) && !is_str(L, TypeId(T))) {
    L.coalesce_node = left;
    L.coalesce_else = dflt;
  }
  L.coalesce_unwrapped = 0;
  const ValueId lv = lower_expr(L, NodeId(left));
  const bool unwrapped = L.coalesce_unwrapped != 0;
  L.coalesce_node = saved_node;
  L.coalesce_else = saved_else;
  L.coalesce_unwrapped = 0;
  const int32_t slot = new_slot(L);
  const BlockId join = blk_new(L);
  const bool S = is_str(L, TypeId(T));
  // The call already delivered the bare payload, so no presence test is emitted here.
  if (unwrapped) {
    ins(L, G_K_SETLOCAL, slot, lv, 0);
  } else {
    const TypeId LT = ty(L, NodeId(left));
    const ValueId o = autoderef(L, ValueId(lv), TypeId(LT));
    const BlockId present = blk_new(L);
    term(L, G_TM_BR, ins(L, G_K_BIN, G_O_NE, o, konst(L, 0)), present, dflt);
    L.cur = present;
    ValueId v = o;
    // When the result is itself optional, the word stays wrapped.
    if (tkind(L, TypeId(T)) != G_TK_OPT) {
      v = opt_unwrap(L, o, TypeId(LT));
      // A fresh box is given back once its payload is out.
      if (opt_boxed(L, TypeId(payload_of(L, LT))) && is_str(L, TypeId(LT)) && fresh(L, NodeId(left))) rtcall1(L, G_RT_STR_RELEASE, o);
    }
    // The result slot owns a count on either path: a borrowed left string is retained here, a
    // fresh one brings its own count, and coalesce_tail does the same for the right side through
    // own.
    if (S && !fresh(L, NodeId(left))) v = rtcall1(L, G_RT_STR_RETAIN, v);
    ins(L, G_K_SETLOCAL, slot, v, 0);
  }
  jump(L, join);
  L.cur = dflt;
  return {node, slot, join, S};
}

ValueId coalesce_tail(Lowerer& L, const CoalesceStep& c, ValueId r) {
  const NodeId right = lo::view<BinNode>(L, c.node).right();
  if (c.str) r = own(L, NodeId(right), r);
  ins(L, G_K_SETLOCAL, c.slot, r, 0);
  jump(L, c.join);
  L.cur = c.join;
  return ins(L, G_K_LOCAL, c.slot, 0, 0);
}

ValueId lower_optfield(Lowerer& L, NodeId node) {
  const NodeId base = lo::view<FieldNode>(L, node).base();
  const TypeId T = ty(L, NodeId(base));
  const ValueId bv = lower_expr(L, NodeId(base));
  temp_check(L, NodeId(base));
  if (made(L, NodeId(base)) && drops_old(L, TypeId(T))) {
    // The base made here is dropped when the statement ends.
    const int32_t ts = new_slot(L);
    ins(L, G_K_SETLOCAL, ts, bv, 0);
    stmt_temp(L, ts, T, false);
  }
  const ValueId o = autoderef(L, ValueId(bv), TypeId(T));
  const int32_t slot = new_slot(L);
  const ValueId zero = konst(L, 0);
  // The slot holds 0 before the branch, so an absent base reaches the join with an absent result.
  ins(L, G_K_SETLOCAL, slot, zero, 0);
  const BlockId present = blk_new(L), join = blk_new(L);
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_NE, o, zero), present, join);
  L.cur = present;
  const TypeId payload = payload_of(L, T);
  const ValueId p = autoderef(L, ValueId(opt_unwrap(L, o, TypeId(T))), TypeId(payload));
  const TypeId P = rs(L, TypeId(L.ck->deref_all(TypeId(payload))));
  ValueId v;
  // The type stands for the length read from a string or another non-struct payload: a length of 3
  // is wrapped as 3 << 2 | 1 = 13.
  int64_t FT = G_TY_I64;
  const int64_t pk = tk(L.ck->types(), P);
  if (pk == G_TK_STRUCT) {
    const int64_t i = L.ck->field_index(type_as<StructTy>(L.ck->types(), P).decl, lo::field_name(L, node));
    v = load_field(L, ValueId(p), 0, TypeId(P), i);
    FT = (field_type(L, TypeId(P), i)).raw();
  } else if (pk == G_TK_STRING) {
    v = str_len(L, p);
  } else {
    v = ins(L, G_K_HLOAD, p, 0, 8);
  }
  const bool field_opt = tkind(L, TypeId(FT)) == G_TK_OPT;
  // A field that is already optional is not wrapped again, so x?.f has a single level of absence.
  if (!field_opt) v = opt_wrap(L, v, TypeId(FT));
  // A word copied straight from the field shares the field's count and needs one of its own, or
  // dropping a temporary base would free it. A payload that opt_wrap encoded or boxed needs none.
  if ((field_opt || !opt_boxed(L, TypeId(FT))) && is_str(L, ty(L, node))) v = rtcall1(L, G_RT_STR_RETAIN, v);
  ins(L, G_K_SETLOCAL, slot, v, 0);
  jump(L, join);
  L.cur = join;
  return ins(L, G_K_LOCAL, slot, 0, 0);
}

// Handles a view variable assigned a part of itself, as in v = v[a..b], reusing its block when
// nobody else holds it. False is returned before any instruction is emitted, so the caller can
// still lower the assignment the ordinary way.
bool narrow_in_place(Lowerer& L, NodeId target, NodeId value) {
  if (L.frame_mode || !is_array_view(L, value)) return false;
  if (lo::kind(L, target) != G_E_IDENT) return false;
  const NameId name = lo::view<Ident>(L, target).name();
  const int64_t s = slot_of(L, NameId(name));
  if (s < 0 || tkind(L, TypeId(L.sym_type[static_cast<size_t>(name.raw())])) != G_TK_VIEW) return false;
  const NodeId first = lo::nat(L, lo::view<CallNode>(L, value).args(), 0);
  const auto ref = lo::view<RefNode>(L, first);
  if (lo::kind(L, first) != G_E_REF || lo::nlen(L, ref.path()) != 0 || ref.root() != name) return false;
  if (box_of(L, s) >= 0) return false;
  const ValueId u = ins(L, G_K_LOCAL, s, 0, 0);
  // The count lies 16 bytes before the address the variable holds; 1 means this variable is the
  // only holder and the block may be overwritten.
  const ValueId c = ins(L, G_K_LOAD, u, -16, 8);
  const ValueId t = ins(L, G_K_BIN, G_O_EQEQ, c, konst(L, 1));
  const BlockId unique = blk_new(L), shared = blk_new(L), join = blk_new(L);
  term(L, G_TM_BR, t, unique, shared);
  L.cur = unique;
  const ValueId blk = ins(L, G_K_BIN, G_O_MINUS, u, konst(L, 16));
  // Both fields are set right before the value is lowered, so they apply to this view. Its result
  // is ignored: the slot already holds the address of the rewritten block.
  L.view_target = blk;
  L.view_narrow = true;
  lower_expr(L, value);
  jump(L, join);
  L.cur = shared;
  // The value is lowered a second time for this path, and only one copy runs. The new view is made
  // from the old one, so the old one is dropped last.
  const ValueId nv = lower_expr(L, value);
  const ValueId old = ins(L, G_K_LOCAL, s, 0, 0);
  ins(L, G_K_SETLOCAL, s, nv, 0);
  drop_value(L, old, TypeId(L.sym_type[static_cast<size_t>(name.raw())]));
  jump(L, join);
  L.cur = join;
  return true;
}

}  // namespace kvc
