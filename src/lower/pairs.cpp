// Pairs and fixed-size values: the two kinds of value that cross a call
// without a heap block. A pair (a two-field tuple of one-word integers,
// bools or chars) travels as two words: its function returns them as the
// two result words, and a destructuring `let` keeps them in two slots. A
// fixed-size value (a fixed-length array whose elements need no drop and
// whose data fits a frame block) is written by its function into an array
// record that the caller provides, often one kept in the caller's frame.
//
// This file decides which types, functions and expressions qualify, builds
// and takes apart pairs, copies fixed-size arrays, and holds the parts of
// the statement, function and call lowering that follow the two calling
// conventions.
#include <string>
#include <string_view>

#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

namespace {

constexpr int64_t kFrameMax = 4096;  // bytes a frame block may take
constexpr int64_t kUnrolledCopy = 128;  // bytes copied word by word; more go to rt_memcpy

bool starts_with(const std::string& s, std::string_view p) {
  return s.size() > p.size() && s.compare(0, p.size(), p) == 0;
}

// A scalar that one word holds whole: an integer narrower than 128 bits, a
// bool or a char.
bool one_word(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, TypeId(t));
  const TypeTable& T = L.ck->types();
  const int64_t k = tk(T, r);
  return (k == G_TK_INT && type_as<IntTy>(T, r).width != 16) || k == G_TK_BOOL || k == G_TK_CHAR;
}

// The declaration of a direct call's callee when it is one of the
// program's functions called as itself (not an interface method, not an
// intrinsic), else 0.
NodeId direct_callee(Lowerer& L, NodeId e) {
  if (e.is_none() || lo::kind(L, e) != G_E_CALL) return NodeId::none();
  if (lo::view<CallNode>(L, e).call_mark() != CallMark::kDirect) return NodeId::none();
  const NodeId callee = lo::view<CallNode>(L, e).callee();
  if (lo::kind(L, callee) != G_E_IDENT) return NodeId::none();
  const CheckedProgram& C = *L.ck;
  const NameId name = lo::view<Ident>(L, callee).bound();
  if (C.sym(NameId(name)) != G_SY_FN) return NodeId::none();
  const NodeId d = C.sym_decl(NameId(name));
  if (syn::contains(C.parser().iface_methods, d.raw()) || !C.intrinsic_of(NodeId(d)).empty()) return NodeId::none();
  return d;
}

// The name of a direct call's callee when it names a builtin (neither a
// function of the program nor a C function), else "".
std::string builtin_callee(Lowerer& L, NodeId e) {
  if (e.is_none() || lo::kind(L, e) != G_E_CALL) return "";
  if (lo::view<CallNode>(L, e).call_mark() != CallMark::kDirect) return "";
  const NodeId callee = lo::view<CallNode>(L, e).callee();
  if (lo::kind(L, callee) != G_E_IDENT) return "";
  const NameId name = lo::view<Ident>(L, callee).bound();
  const int64_t k = L.ck->sym(NameId(name));
  if (k == G_SY_FN || k == G_SY_FFI) return "";
  return lo::name_text(L, NameId(name));
}

// The closing steps of a `return` that hands back a pair or a fixed-size
// value: the locals that die there and the pending values, then either the
// `ret` of `value` (with `second` when `pair`) or, inside an inlined body,
// the stores into the inlined call's result slots and the jump to its
// continuation.
void return_words(Lowerer& L, NodeId s, ValueId value, bool pair, ValueId second) {
  const int64_t depth = static_cast<int64_t>(L.inlines.size());
  emit_drops(L, NodeId(s));
  drop_pending(L, ret_pd(L, depth));
  if (depth == 0) {
    term(L, G_TM_RET, pair ? ins(L, G_K_PAIR, value, second, 0) : value, 0, 0);
    return;
  }
  st_drop(L, static_cast<size_t>(L.inlines.back().temps));
  ins(L, G_K_SETLOCAL, L.inlines.back().result, value, 0);
  if (pair) ins(L, G_K_SETLOCAL, L.inlines.back().second, second, 0);
  lk_give_inlined(L);
  jump(L, L.inlines.back().exit);
}

}  // namespace

// Whether the expression's value is a block that the expression gives up:
// a new value, a fresh one, or one moved out of its place. A local kept in
// the frame, a field stored in place, an element or a referent is storage
// that belongs to another place.
bool gives_block(Lowerer& L, NodeId e) {
  const int64_t k = lo::kind(L, e);
  if (k == G_E_INDEX || k == G_E_DEREF) return false;
  if (k == G_E_IDENT) {
    const int64_t s = slot_of(L, lo::view<Ident>(L, e).name());
    if (s >= 0 && in_frame(L, s)) return false;
  }
  if (k == G_E_FIELD) {
    const auto f = lo::view<FieldNode>(L, e);
    const TypeId S = rs(L, TypeId(L.ck->deref_all(ty(L, f.base()))));
    if (tkind(L, TypeId(S)) != G_TK_STRUCT) return false;
    const int64_t i = L.ck->field_index(type_as<StructTy>(L.ck->types(), S).decl, lo::field_name(L, e));
    if (i < 0 || inline_field(L, TypeId(S), i)) return false;
  }
  return made(L, e) || fresh(L, e) || L.ck->owning_expr(e);
}

// ---- pairs -------------------------------------------------------------------------------------------

bool pair_type(Lowerer& L, TypeId t) {
  if (t.raw() <= 0) return false;
  const TypeId r = rs(L, TypeId(L.inst.concrete(t)));
  const TypeTable& T = L.ck->types();
  if (tk(T, r) != G_TK_STRUCT) return false;
  if (lo::name_text(L, lo::view<StructDecl>(L, type_as<StructTy>(T, r).decl).name()) != "2" || nfields(L, TypeId(r)) != 2) return false;
  return one_word(L, field_type(L, TypeId(r), 0)) && one_word(L, field_type(L, TypeId(r), 1));
}

bool pair_decl(Lowerer& L, NodeId fn) {
  if (fn.is_none() || lo::kind(L, fn) != G_D_FN) return false;
  const CheckedProgram& C = *L.ck;
  const auto d = lo::view<FnDecl>(L, fn);
  const NodeId r = d.result_type();
  if (r.is_none() || lo::kind(L, r) == G_T_VOID) return false;
  if (d.is_async() == 1 || C.is_task_fn(fn) || lo::nlen(L, d.fails()) != 0) return false;
  if (C.is_nested_fn(fn)) return false;
  // A function with postconditions (written or made from a refined result)
  // returns its result as a value the checks can read as #result.
  return C.posts_of(fn).empty();
}

bool pair_fn(Lowerer& L, NodeId fn, TypeId result) { return pair_type(L, result) && pair_decl(L, fn); }

ValueId pair_value(Lowerer& L, ValueId a, ValueId b, TypeId t) {
  const TypeId r = rs(L, TypeId(L.inst.concrete(t)));
  const ValueId block = struct_block(L, TypeId(r));
  store_field(L, ValueId(block), 0, TypeId(r), 0, ValueId(a));
  store_field(L, ValueId(block), 0, TypeId(r), 1, ValueId(b));
  return block;
}

ValueId pair_call_value(Lowerer& L, NameId label, PoolList list, TypeId t) {
  const ValueId v = ins(L, G_K_CALL, label, list, 1);
  return pair_value(L, v, ins(L, G_K_FAILID, v, 0, 0), t);
}

ValueId pair_result(Lowerer& L, bool wanted, ValueId a, TypeId t) {
  if (wanted) return a;
  return pair_value(L, a, L.pair_second, t);
}

bool pair_source(Lowerer& L, NodeId e) {
  if (e.is_none() || !pair_type(L, ty(L, e)) || !lo::coercion(L, e).is_none()) return false;
  if (lo::kind(L, e) == G_E_STRUCT) {
    const auto lit = lo::view<StructLit>(L, e);
    return lit.variant_tag() < 1 && lit.spread().is_none() && lo::nlen(L, lit.values()) == 2;
  }
  const NodeId d = direct_callee(L, e);
  if (!d.is_none()) return pair_decl(L, NodeId(d));
  const std::string b = builtin_callee(L, e);
  return b == "mul_wide" || b == "add_carry" || b == "sub_borrow";
}

bool lower_pair(Lowerer& L, NodeId e, ValueId out[2]) {
  if (!pair_source(L, e)) return false;
  if (lo::kind(L, e) == G_E_STRUCT) {
    const ListId values = lo::view<StructLit>(L, e).values();
    out[0] = lower_expr(L, NodeId(lo::nat(L, values, 0)));
    out[1] = lower_expr(L, NodeId(lo::nat(L, values, 1)));
    return true;
  }
  // The call leaves its second word behind; -1 shows that none did.
  L.pair_second = ValueId::none();
  L.pair_mode = true;
  out[0] = lower_expr(L, e);
  L.pair_mode = false;
  if (L.pair_second.is_none()) internal_failure("a call lowered for its two words left no second word");
  out[1] = L.pair_second;
  return true;
}

void pair_words(Lowerer& L, NodeId e, ValueId out[2]) {
  if (lower_pair(L, e, out)) return;
  const ValueId v = own(L, e, lower_expr(L, e));
  const TypeId t = rs(L, TypeId(L.inst.concrete(ty(L, e))));
  out[0] = load_field(L, ValueId(v), 0, TypeId(t), 0);
  out[1] = load_field(L, ValueId(v), 0, TypeId(t), 1);
  // The block goes once its words are out, when it is this expression's
  // to give up; a block that a place still holds stays there.
  if (gives_block(L, e)) drop_value(L, v, TypeId(t));
}

int64_t pair_partner(const Lowerer& L, int64_t slot) {
  for (const Lowerer::SlotPair& p : L.pairs)
    if (p.slot == slot) return p.other;
  return -1;
}

bool pair_local(Lowerer& L, NodeId decl, NameId name, TypeId t) {
  if (!starts_with(lo::name_text(L, name), "__tuple") || !pair_type(L, t)) return false;
  ValueId w[2];
  if (!lower_pair(L, lo::view<VarDecl>(L, decl).init(), w)) return false;
  const int32_t first = new_slot(L), second = new_slot(L);
  bind(L, name, first, t);
  L.pairs.push_back({first, second});
  ins(L, G_K_SETLOCAL, first, w[0], 0);
  ins(L, G_K_SETLOCAL, second, w[1], 0);
  return true;
}

ValueId lower_take(Lowerer& L, NodeId node) {
  const NodeId src = lo::view<TakeNode>(L, node).tuple();
  const NameId pos = lo::view<TakeNode>(L, node).position();
  if (lo::kind(L, src) == G_E_IDENT) {
    const int64_t s = slot_of(L, lo::view<Ident>(L, src).name());
    const int64_t partner = s >= 0 ? pair_partner(L, s) : -1;
    if (partner >= 0) return ins(L, G_K_LOCAL, lo::name_text(L, NameId(pos)) == "0" ? s : partner, 0, 0);
  }
  const ValueId v = lower_expr(L, NodeId(src));
  const TypeId S = rs(L, TypeId(L.inst.concrete(ty(L, NodeId(src)))));
  const int64_t i = L.ck->field_index(type_as<DeclTy>(L.ck->types(), S).decl, pos);
  if (i < 0) internal_failure("a tuple element the tuple does not have");
  const TypeId F = field_type(L, TypeId(S), i);
  const ValueId r = load_field(L, ValueId(v), 0, TypeId(S), i);
  // The element is the new local's now: the tuple's own drop finds 0.
  if (is_str(L, TypeId(F)) || drops_old(L, TypeId(F))) ins_field(L, G_K_STORE, v, field_off(L, TypeId(S), i), konst(L, 0));
  return r;
}

// ---- fixed-size values -----------------------------------------------------------------------------

bool fixed_type(Lowerer& L, TypeId t) {
  if (t.raw() <= 0) return false;
  const TypeId r = rs(L, TypeId(L.inst.concrete(t)));
  const TypeTable& T = L.ck->types();
  if (tk(T, r) != G_TK_ARRAY || !len_term(T, r).is_literal()) return false;
  if (droppable(L, type_as<ArrayTy>(T, r).elem)) return false;
  return frame_data(L, TypeId(r)) + 48 <= kFrameMax;
}

bool fixed_struct(Lowerer& L, TypeId t) {
  if (t.raw() <= 0 || pair_type(L, t)) return false;
  return flat_words(L, TypeId(L.inst.concrete(t))) > 0;
}

bool fixed_fn(Lowerer& L, NodeId fn, TypeId result) {
  return (fixed_type(L, result) || fixed_struct(L, result)) && pair_decl(L, fn);
}

ValueId fixed_call(Lowerer& L, NameId label, std::vector<ValueId> ops, TypeId t) {
  const ValueId dest = fixed_heap(L, t);
  ops.push_back(dest);
  ins(L, G_K_CALL, label, val_list(L, ops), 0);
  return dest;
}

bool fixed_source(Lowerer& L, NodeId e) {
  const NodeId d = direct_callee(L, e);
  return !d.is_none() && fixed_type(L, ty(L, e)) && fixed_fn(L, NodeId(d), ty(L, e));
}

bool fixed_copy_of(Lowerer& L, NodeId e) {
  if (builtin_callee(L, e) != "copy") return false;
  return lo::nlen(L, lo::view<CallNode>(L, e).args()) == 1 && fixed_type(L, ty(L, e));
}

ValueId fixed_heap(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, TypeId(L.inst.concrete(t)));
  // The callee writes every word of a flat struct.
  if (fixed_struct(L, r)) return struct_block(L, r);
  return lower_default(L, r);
}

void fixed_copy(Lowerer& L, ValueId dst, ValueId src, TypeId t) {
  const TypeId r = rs(L, TypeId(L.inst.concrete(t)));
  if (fixed_struct(L, r)) {
    copy_fields(L, dst, 0, src, r);
    return;
  }
  const TypeTable& T = L.ck->types();
  const int64_t n = len_term(T, r).value();
  const int64_t bytes = n * elem_size(L, type_as<InnerTy>(T, r).inner);
  const ValueId from = ins(L, G_K_HLOAD, src, 16, 8);
  const ValueId to = ins(L, G_K_HLOAD, dst, 16, 8);
  if (bytes <= kUnrolledCopy && bytes % 8 == 0) {
    for (int64_t off = 0; off < bytes; off += 8) {
      const ValueId w = ins(L, G_K_LOAD, from, off, 8);
      L.kir.flags[w] = G_MC_ELEM;
      store_elem(L, ValueId(to), off, ValueId(w), 8);
    }
    return;
  }
  rtcall3(L, rt_id("rt_memcpy"), to, from, konst(L, bytes));
}

bool in_fixed(const Lowerer& L) {
  if (!L.inlines.empty()) return L.inlines.back().fixed_slot >= 0;
  return L.returns_fixed;
}

ValueId fixed_into(Lowerer& L, ValueId dst, NodeId value, TypeId t) {
  if (fixed_source(L, value)) {
    L.fixed_dest = dst;
    L.fixed_dest_set = true;
    lower_expr(L, value);
    L.fixed_dest_set = false;
    return dst;
  }
  if (fixed_struct(L, t) && lit_in_place(L, value)) return lower_struct_lit(L, value, ValueId::none(), dst);
  const ValueId v = lower_expr(L, value);
  fixed_copy(L, dst, autoderef(L, ValueId(v), ty(L, value)), t);
  // The source array goes once its elements are copied, when it is this
  // expression's to give up (never an array kept in the frame).
  if (gives_block(L, value)) drop_value(L, v, t);
  return dst;
}

ValueId fixed_copy_into(Lowerer& L, ValueId dst, NodeId call, TypeId t) {
  const NodeId arg = lo::nat(L, lo::view<CallNode>(L, call).args(), 0);
  const ValueId v = lower_expr(L, NodeId(arg));
  fixed_copy(L, dst, autoderef(L, ValueId(v), ty(L, NodeId(arg))), t);
  done_with(L, NodeId(arg), v);
  return dst;
}

// ---- the calling conventions ---------------------------------------------------------------------

ValueId result_param(Lowerer& L, NodeId decl, TypeId result, int64_t index) {
  L.returns_pair = pair_fn(L, decl, result);
  L.pair_ret = L.returns_pair;
  L.returns_fixed = fixed_fn(L, decl, result);
  L.fixed_param_slot = -1;
  return L.returns_fixed ? ins(L, G_K_PARAM, index, 0, 0) : ValueId::none();
}

void bind_result_param(Lowerer& L, ValueId param) {
  if (param.is_none()) return;
  L.fixed_param_slot = new_slot(L);
  ins(L, G_K_SETLOCAL, L.fixed_param_slot, param, 0);
}

bool return_pair_or_fixed(Lowerer& L, NodeId s) {
  const NodeId e = lo::view<ExprStmt>(L, s).expr();
  if (e.is_none()) return false;
  const bool inlined = !L.inlines.empty();
  // pair_decl gives a function with postconditions a one-word result, and
  // should_inline keeps such a callee in its own frame: a safety net.
  if (!inlined && (L.returns_fixed || L.returns_pair) && !L.ck->posts_of(L.cur_fn).empty())
    not_lowered(L, s, "postconditions of a function whose result is returned in two words or in place");
  const int64_t area = inlined ? L.inlines.back().fixed_slot : (L.returns_fixed ? L.fixed_param_slot : -1);
  if (area >= 0) {
    const ValueId dst = ins(L, G_K_LOCAL, area, 0, 0);
    fixed_into(L, dst, NodeId(e), ty(L, NodeId(e)));
    return_words(L, s, dst, false, ValueId(0));
    return true;
  }
  if (inlined ? L.inlines.back().second < 0 : !L.returns_pair) return false;
  ValueId w[2];
  pair_words(L, NodeId(e), w);
  return_words(L, s, w[0], true, w[1]);
  return true;
}

ValueId direct_results(Lowerer& L, NodeId d, TypeId R, CallResults& r, std::vector<ValueId>& ops, bool inlined) {
  r.pair = pair_fn(L, d, R);
  r.dest = ValueId::none();
  if (r.pair || !fixed_fn(L, d, R)) return r.dest;
  if (fixed_struct(L, R)) {
    // An inlined body hands its struct over as any value; a call writes
    // the words into an area of this frame, and the value is their clone
    // (which scalar replacement takes apart where it stays here).
    if (inlined) return r.dest;
    r.dest = frame_block(L, 8 * flat_words(L, TypeId(L.inst.concrete(R))));
  } else {
    r.dest = !r.dest_given.is_none() ? r.dest_given : fixed_heap(L, R);
  }
  ops.push_back(r.dest);
  return r.dest;
}

ValueId direct_call(Lowerer& L, NameId label, PoolList list, TypeId R, const CallResults& r) {
  if (r.pair) {
    const ValueId v = ins(L, G_K_CALL, label, list, 1);
    L.pair_second = ins(L, G_K_FAILID, v, 0, 0);
    return pair_result(L, r.pair_wanted, v, R);
  }
  const ValueId v = ins(L, G_K_CALL, label, list, 0);
  if (!r.dest.is_none() && fixed_struct(L, R)) return ins(L, G_K_CLONE, rs(L, TypeId(L.inst.concrete(R))).raw(), r.dest, 0);
  return !r.dest.is_none() ? r.dest : v;
}

}  // namespace kvc
