// Expression lowering: the one entry through which an expression node
// becomes a KIR value. lower_expr consults the expression cache of a
// compound assignment; lower_expr1 applies the conversions the checker
// recorded for the node; lower_expr0 dispatches on the node's kind.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/closures.h"
#include "lower/lower.h"

namespace kvc {

namespace {

bool is_wide_ty(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, TypeId(t));
  return tk(L.ck->types(), r) == G_TK_INT && type_as<IntTy>(L.ck->types(), r).width == 16;
}

ValueId lower_ident(Lowerer& L, NodeId node) {
  const NameId name = lo::view<Ident>(L, node).name();
  if (lo::view<Ident>(L, node).fn_value() == 1 && L.ck->sym(NameId(name)) == G_SY_FN) return fn_value_of(L, NameId(name));
  const int64_t s = slot_of(L, NameId(name));
  if (s >= 0) {
    const ValueId v = ins(L, G_K_LOCAL, s, 0, 0);
    const int64_t t = L.inst.concrete(TypeId(L.sym_type[static_cast<size_t>(name.raw())])).raw();
    // A move of a variable that does not own its value moves a copy.
    if (L.ck->clone_mark(NodeId(node)) == 1) return ins(L, G_K_CLONE, t, v, 0);
    if (lo::move_out(L, NodeId(node)) == 1 && droppable(L, TypeId(t)) && tkind(L, TypeId(t)) != G_TK_TASK)
      ins(L, G_K_SETLOCAL, s, konst(L, 0), 0);
    return v;
  }
  if (L.ck->sym(NameId(name)) == G_SY_FN) return fn_value_of(L, NameId(name));
  const NodeId d = L.ck->sym_decl(NameId(name));
  if (!d.is_none() && lo::kind(L, d) == G_S_VAR && lo::view<VarDecl>(L, d).is_let() == 1) {
    const NodeId init = lo::view<VarDecl>(L, d).init();
    if (!init.is_none() && lo::coercion(L, NodeId(init)).is_none()) {
      const int64_t k = lo::kind(L, init);
      if (k == G_E_CHAR || k == G_E_BOOL || (k == G_E_INT && !is_wide_ty(L, ty(L, NodeId(node)))))
        return konst(L, lo::view<WordLit>(L, init).value());
    }
    return g_load(L, NameId(name), 1);
  }
  return g_load(L, NameId(name), 0);
}

ValueId lower_unary(Lowerer& L, NodeId node) {
  const int64_t op = lo::view<UnaryNode>(L, node).op();
  const NodeId operand = lo::view<UnaryNode>(L, node).operand();
  const ValueId v = lower_expr(L, NodeId(operand));
  const TypeId T = rs(L, ty(L, NodeId(operand)));
  const int64_t k = tk(L.ck->types(), T);
  if (op == G_O_MINUS) {
    const TypeId t2 = k == G_TK_DUR ? TY_I64 : T;
    if (lo::view<UnaryNode>(L, node).try_mark() != 0) {
      check_overflow(L, G_O_MINUS, ValueId(konst(L, 0)), ValueId(v), TypeId(t2));
      return ins(L, G_K_NEG, v, 0, 0);
    }
    if (k == G_TK_FLOAT) {
      const int64_t bit = T == TY_F32 ? int64_t{0x80000000} : std::numeric_limits<int64_t>::min();
      return ins(L, G_K_BIN, G_O_CARET, v, konst(L, bit));
    }
    if (tk(L.ck->types(), t2) == G_TK_INT && !proven_out(L, NodeId(node), kProvenOverflow))
      ins(L, G_K_CHKOVF, G_O_MINUS * 32 + int_shape(L, TypeId(t2)), konst(L, 0), v);
    return ins(L, G_K_NEG, v, 0, 0);
  }
  if (op == G_O_TILDE) return wrap_to(L, ValueId(ins(L, G_K_NOT, v, 0, 0)), TypeId(T));
  return ins(L, G_K_BIN, G_O_EQEQ, v, konst(L, 0));
}

ValueId lower_field(Lowerer& L, NodeId node) {
  // Inside a walk: an attribute of the walk variable, or x.[f], whose
  // field the walk named for the copy of the body being lowered.
  const ValueId attr = fo_attr(L, NodeId(node));
  if (!attr.is_none()) return attr;
  if (lo::view<FieldNode>(L, node).loop_var().raw() != 0) {
    const int64_t p = fo_at(L, NodeId(node));
    if (p < 0) not_lowered(L, NodeId(node), "for-of loops");
    if (L.walks[static_cast<size_t>(p)].over_enum) return lower_walk_holds(L, NodeId(node), p);
  }
  const size_t m = L.reads.size();
  const NodeId base = lo::view<FieldNode>(L, node).base();
  const ValueId v = lower_expr(L, NodeId(base));
  const TypeId T = ty(L, NodeId(base));
  const ValueId w = autoderef(L, ValueId(v), TypeId(T));
  const TypeId S = rs(L, TypeId(L.ck->deref_all(TypeId(T))));
  const int64_t k = tk(L.ck->types(), S);
  if (k == G_TK_STRING) return str_len(L, w);
  if (k != G_TK_STRUCT) {
    const ValueId r = ins(L, G_K_HLOAD, w, 0, 8);
    L.kir.flags[r] = G_MC_NOFAULT;
    return r;
  }
  const int64_t i = L.ck->field_index(type_as<DeclTy>(L.ck->types(), S).decl, lo::field_name(L, node));
  const ValueId r = load_field(L, ValueId(w), 0, TypeId(S), i);
  if (lo::move_out(L, NodeId(node)) == 1) ins_field(L, G_K_STORE, w, field_off(L, TypeId(S), i), konst(L, 0));
  temp_read(L, NodeId(node), NodeId(base), v, TypeId(T), r, field_type(L, TypeId(S), i), m);
  return r;
}

ValueId lower_cast(Lowerer& L, NodeId node) {
  const NodeId operand = lo::view<CastNode>(L, node).operand();
  const ValueId v = lower_expr(L, NodeId(operand));
  const TypeId D = rs(L, ty(L, NodeId(node))), S = rs(L, ty(L, NodeId(operand)));
  const TypeTable& T = L.ck->types();
  const int64_t k = tk(T, D), sk = tk(T, S);
  if (k == G_TK_FLOAT || sk == G_TK_FLOAT) {
    const ValueId r = lower_float_cast(L, ValueId(v), TypeId(S), TypeId(D));
    if (k == G_TK_INT) refined_result_check(L, NodeId(node), r, TypeId(D));
    return r;
  }
  if (k == G_TK_BOOL) return ins(L, G_K_SETNZ, v, 0, 0);
  if ((k == G_TK_CHAR || k == G_TK_ENUM) && sk == G_TK_INT) {
    lower_cast_check(L, NodeId(node), ValueId(v), TypeId(S), TypeId(D));
    return v;
  }
  const bool int_like = sk == G_TK_INT || sk == G_TK_CHAR || sk == G_TK_ENUM || sk == G_TK_DUR ||
                        sk == G_TK_BOOL;
  if (lo::view<CastNode>(L, node).low_bits() == 0 && int_like && (k == G_TK_INT || k == G_TK_DUR)) {
    // A narrowing cast: the target's range does not hold every source value.
    narrow_check(L, NodeId(node), NodeId(operand), ValueId(v), TypeId(S), TypeId(D));
    return v;
  }
  const ValueId r = k == G_TK_INT && type_as<IntTy>(T, D).width < 8 ? ins(L, G_K_EXT, v, type_as<IntTy>(T, D).width, type_as<IntTy>(T, D).is_signed ? 1 : 0) : v;
  if (lo::view<CastNode>(L, node).low_bits() != 0) refined_result_check(L, NodeId(node), ValueId(r), TypeId(D));
  return r;
}

// Whether reading the expression runs no code of the program and makes no
// value of its own: a variable, a field or an element of one, with integer
// arithmetic on such reads as an index. Such a read stays valid while the
// reads after it are made.
bool quiet_read(Lowerer& L, NodeId x) {
  if (!lo::coercion(L, x).is_none() || fresh(L, x)) return false;
  switch (lo::kind(L, x)) {
    case G_E_INT: return true;
    case G_E_IDENT: return L.ck->clone_mark(x) != 1;
    case G_E_FIELD: return lo::view<FieldNode>(L, x).loop_var().raw() == 0 && quiet_read(L, lo::view<FieldNode>(L, x).base());
    case G_E_DEREF: return quiet_read(L, lo::view<OperandNode>(L, x).operand());
    case G_E_INDEX: {
      const NodeId base = lo::view<IndexNode>(L, x).base();
      return tkind(L, TypeId(L.ck->deref_all(ty(L, base)))) == G_TK_ARRAY && quiet_read(L, base) &&
             quiet_read(L, lo::view<IndexNode>(L, x).index());
    }
    case G_E_BIN: {
      const auto b = lo::view<BinNode>(L, x);
      return tkind(L, ty(L, x)) == G_TK_INT && tkind(L, ty(L, b.left())) == G_TK_INT &&
             tkind(L, ty(L, b.right())) == G_TK_INT && quiet_read(L, b.left()) && quiet_read(L, b.right());
    }
    default: return false;
  }
}

// An interpolation of two to four pieces that are all strings, its values
// quiet reads: the strings joined at their joined length by one routine,
// with no text buffer. None when the interpolation has another shape.
ValueId lower_interp_strings(Lowerer& L, ListId parts, int64_t n) {
  NodeId pieces[4];
  int64_t m = 0;
  for (int64_t i = 0; i < n; i++) {
    const NodeId x = lo::nat(L, parts, i);
    if (lo::kind(L, x) == G_E_STR) {
      if (lo::str_text(L, lo::view<StrLit>(L, x).text()).empty()) continue;
    } else if (tkind(L, TypeId(L.ck->deref_all(ty(L, x)))) != G_TK_STRING || !quiet_read(L, x)) {
      return ValueId::none();
    }
    if (m == 4) return ValueId::none();
    pieces[m++] = x;
  }
  if (m < 2) return ValueId::none();
  ValueId read[4], v[4];
  for (int64_t i = 0; i < m; i++) {
    const NodeId x = pieces[i];
    if (lo::kind(L, x) == G_E_STR) {
      v[i] = str_lit(L, lo::str_text(L, lo::view<StrLit>(L, x).text()));
      continue;
    }
    read[i] = lower_expr(L, x);
    v[i] = autoderef(L, read[i], ty(L, x));
  }
  const ValueId s = m == 2   ? rtcall2(L, G_RT_STR_CONCAT, v[0], v[1])
                    : m == 3 ? rtcall3(L, G_RT_STR_CONCAT3, v[0], v[1], v[2])
                             : rtcall4(L, G_RT_STR_CONCAT4, v[0], v[1], v[2], v[3]);
  for (int64_t i = 0; i < m; i++)
    if (lo::kind(L, pieces[i]) != G_E_STR) done_with(L, pieces[i], read[i]);
  return s;
}

// An interpolated string: a text buffer sized from the parts, each part
// appended (a literal as its text, a value in its printed form), then the
// buffer's text. The buffer is pending while the parts are lowered.
ValueId lower_interp(Lowerer& L, NodeId node) {
  const ListId parts = lo::view<InterpNode>(L, node).parts();
  const int64_t n = lo::nlen(L, parts);
  if (const ValueId joined = lower_interp_strings(L, parts, n); !joined.is_none()) return joined;
  int64_t cap = 0;
  for (int64_t i = 0; i < n; i++) {
    const NodeId x = lo::nat(L, parts, i);
    const bool piece = lo::kind(L, x) == G_E_STR;
    cap = badd(cap, piece ? static_cast<int64_t>(lo::str_text(L, lo::view<StrLit>(L, x).text()).size()) : 20);
  }
  if (cap < 16) cap = 16;
  if (cap > 4096) cap = 4096;
  const ValueId b = rtcall1(L, G_RT_BUF_NEW, konst(L, cap));
  const size_t mark = L.pending.size();
  pend(L, b, TypeId::none());
  for (int64_t i = 0; i < n; i++) {
    const NodeId x = lo::nat(L, parts, i);
    if (lo::kind(L, x) == G_E_STR) {
      // An empty piece (before a leading value, after a trailing one, or
      // between two values) appends nothing: no call for it.
      const std::string& text = lo::str_text(L, lo::view<StrLit>(L, x).text());
      if (!text.empty()) rtcall2(L, G_RT_BUF_ADD_STR, b, str_lit(L, text));
      continue;
    }
    const ValueId v = lower_expr(L, NodeId(x));
    const ValueId w = autoderef(L, ValueId(v), ty(L, NodeId(x)));
    ins(L, G_K_PRINT, L.inst.concrete(L.ck->deref_all(ty(L, NodeId(x)))), b, w);
    done_with(L, NodeId(x), v);
  }
  unpend(L, mark);
  const ValueId s = rtcall1(L, G_RT_ARR_TO_STR, b);
  rtcall1(L, G_RT_ARR_FREE, b);
  return s;
}

// A struct value converted into a union value: its pointer under the
// struct's tag in the union. Interface values are not built here.
ValueId union_value(Lowerer& L, NodeId node, ValueId v, TypeId target) {
  const TypeId T = rs(L, target), S = rs(L, ty(L, NodeId(node)));
  if (tk(L.ck->types(), T) != G_TK_UNION) not_lowered(L, NodeId(node), "interface values");
  const int64_t tag = L.ck->conform_tag(type_as<DeclTy>(L.ck->types(), S).decl, type_as<DeclTy>(L.ck->types(), T).decl);
  if (tag <= 0) internal_failure("a union value of a struct that is not one of its members");
  return ins(L, G_K_BIN, G_O_PIPE, v, konst(L, tag << 48));
}

ValueId lower_expr1(Lowerer& L, NodeId node);
ValueId lower_expr_end(Lowerer& L, NodeId node, ValueId v);

bool cached(const Lowerer& L, NodeId node) {
  for (const Lowerer::CacheRow& c : L.cache)
    if (c.node == node) return true;
  return false;
}

// Whether lowering the node comes straight to the operator that follows
// its left operand: a binary operator other than ??, && and || and a
// comparison with none, and no expression a compound assignment caches.
bool bin_link(Lowerer& L, NodeId n) {
  if (lo::kind(L, n) != G_E_BIN || cached(L, n)) return false;
  const auto bin = lo::view<BinNode>(L, n);
  const int64_t op = bin.op();
  if (op == G_O_QQ || op == G_O_ANDAND || op == G_O_OROR) return false;
  return !((op == G_O_EQEQ || op == G_O_NE) &&
           (lo::kind(L, bin.left()) == G_E_NONE || lo::kind(L, bin.right()) == G_E_NONE));
}

// A binary operator and the chain of operators nested through its left
// operands, lowered in a loop from the innermost: each inner node's value
// goes through what lower_expr does with it.
ValueId lower_bin_chain(Lowerer& L, NodeId node) {
  std::vector<int64_t> chain{node.raw()};
  NodeId x = lo::view<BinNode>(L, node).left();
  while (bin_link(L, x)) {
    chain.push_back(x.raw());
    x = lo::view<BinNode>(L, x).left();
  }
  ValueId v = lower_expr(L, NodeId(x));
  for (size_t i = chain.size(); i-- > 0;) {
    v = lower_bin_rest(L, NodeId(chain[i]), v);
    if (i > 0) v = lower_expr_end(L, NodeId(chain[i]), v);
  }
  return v;
}

// A ?? chain (grouped to the right), lowered in a loop: each right side
// that is a ?? itself goes through what lower_expr does with it.
ValueId lower_coalesce_chain(Lowerer& L, NodeId node) {
  std::vector<CoalesceStep> chain;
  chain.push_back(coalesce_head(L, NodeId(node)));
  for (NodeId r = lo::view<BinNode>(L, node).right();
       lo::kind(L, r) == G_E_BIN && lo::view<BinNode>(L, r).op() == G_O_QQ && !cached(L, r);
       r = lo::view<BinNode>(L, r).right())
    chain.push_back(coalesce_head(L, NodeId(r)));
  ValueId v = lower_expr(L, lo::view<BinNode>(L, chain.back().node).right());
  for (size_t i = chain.size(); i-- > 0;) {
    v = coalesce_tail(L, chain[i], v);
    if (i > 0) v = lower_expr_end(L, chain[i].node, v);
  }
  return v;
}

ValueId lower_expr0(Lowerer& L, NodeId node) {
  const int64_t k = lo::kind(L, node);
  if (k == G_E_INT && is_wide_ty(L, ty(L, NodeId(node)))) return wide_lit(L, NodeId(node));
  if (k == G_E_INT || k == G_E_CHAR || k == G_E_BOOL) return konst(L, lo::view<WordLit>(L, node).value());
  if (k == G_E_NONE) return konst(L, 0);
  if (k == G_E_DUR) return konst(L, lo::view<WordLit>(L, node).value());
  if (k == G_E_FLOAT) {
    const bool f32 = rs(L, ty(L, NodeId(node))) == TY_F32;
    const std::string text = (f32 ? "s" : "d") + lo::str_text(L, lo::view<FloatLit>(L, node).digits());
    return ins(L, G_K_FLIT, intern(L.kir.floats, text), 0, 0);
  }
  if (k == G_E_OPTFIELD) return lower_optfield(L, NodeId(node));
  if (k == G_E_BIN && lo::view<BinNode>(L, node).op() == G_O_QQ) return lower_coalesce_chain(L, node);
  if (k == G_E_BIN && (lo::view<BinNode>(L, node).op() == G_O_EQEQ || lo::view<BinNode>(L, node).op() == G_O_NE) &&
      (lo::kind(L, lo::view<BinNode>(L, node).left()) == G_E_NONE ||
       lo::kind(L, lo::view<BinNode>(L, node).right()) == G_E_NONE)) {
    const auto bin = lo::view<BinNode>(L, node);
    const NodeId other = lo::kind(L, bin.left()) != G_E_NONE ? bin.left() : bin.right();
    const ValueId v = lower_expr(L, NodeId(other));
    const ValueId r = ins(L, G_K_BIN, lo::view<BinNode>(L, node).op(), v, konst(L, 0));
    done_with(L, NodeId(other), v);
    return r;
  }
  if (k == G_E_STR) return str_lit(L, lo::str_text(L, lo::view<StrLit>(L, node).text()));
  if (k == G_E_FN) return lower_fn_expr(L, NodeId(node));
  if (k == G_E_IDENT) {
    if (const ClosureId c = cl_value_at(L, NodeId(node)); !c.is_none()) return cl_env(L, c);
    return lower_ident(L, node);
  }
  if (k == G_E_PATH) {
    const NodeId d = L.ck->sym_decl(lo::view<PathExpr>(L, node).qualifier());
    const int64_t i = L.ck->name_index(lo::view<EnumDecl>(L, d).variants(), lo::view<PathExpr>(L, node).last());
    if (tkind(L, TypeId(lo::decl_ty(L, NodeId(d)))) == G_TK_UNION) return konst(L, (i + 1) << 48);
    return konst(L, i);
  }
  if (k == G_E_BIN) {
    const int64_t op = lo::view<BinNode>(L, node).op();
    return op == G_O_ANDAND || op == G_O_OROR ? lower_logic(L, NodeId(node)) : lower_bin_chain(L, node);
  }
  if (k == G_E_UNARY) {
    if (is_wide_ty(L, ty(L, lo::view<UnaryNode>(L, node).operand()))) return lower_wide_unary(L, NodeId(node));
    return lower_unary(L, node);
  }
  if (k == G_E_ASSIGN) {
    lower_assign(L, NodeId(node));
    return konst(L, 0);
  }
  if (k == G_E_CALL) return lower_call(L, NodeId(node));
  if (k == G_E_INDEX) return lower_index(L, NodeId(node));
  if (k == G_E_FIELD) return lower_field(L, node);
  if (k == G_E_CAST) {
    if (is_wide_ty(L, ty(L, NodeId(node))) || is_wide_ty(L, ty(L, lo::view<CastNode>(L, node).operand())))
      return lower_wide_cast(L, NodeId(node));
    return lower_cast(L, node);
  }
  if (k == G_E_TAKE) return lower_take(L, NodeId(node));
  if (k == G_E_ARRAY) return lower_array(L, NodeId(node), ValueId::none());
  if (k == G_E_VARIANT) return lower_walk_variant(L, NodeId(node));
  if (k == G_E_STRUCT) {
    const NodeId d = lo::view<StructLit>(L, node).spread();
    if (!d.is_none() && lo::kind(L, d) == G_E_BUILD) return lower_build(L, NodeId(node));
    const ValueId p = lower_struct_lit(L, NodeId(node), ValueId::none(), ValueId::none());
    const int64_t tag = lo::view<StructLit>(L, node).variant_tag();
    // An enum variant's value: the payload's pointer under the tag.
    if (tag >= 1) return ins(L, G_K_BIN, G_O_PIPE, p, konst(L, tag << 48));
    return p;
  }
  if (k == G_E_NEW) return lower_struct_lit(L, lo::view<NewNode>(L, node).literal(), cur_region(L), ValueId::none());
  if (k == G_E_NEWARENA) return lower_new_arena(L, NodeId(node));
  if (k == G_E_AWAIT) return lower_await(L, NodeId(node));
  if (k == G_E_MATCH) return lower_match(L, NodeId(node), true);
  if (k == G_E_REF) return lower_ref(L, NodeId(node));
  if (k == G_E_TMPREF) return lower_tmpref(L, NodeId(node));
  if (k == G_E_TRY) return lower_try(L, NodeId(node));
  if (k == G_E_DEREF) {
    const ValueId v = lower_expr(L, lo::view<OperandNode>(L, node).operand());
    const TypeId pt = rs(L, ty(L, lo::view<OperandNode>(L, node).operand()));
    if (is_struct(L, type_as<InnerTy>(L.ck->types(), pt).inner)) return v;
    return ins(L, G_K_LOAD, v, 0, 8);
  }
  if (k == G_E_INTERP) return lower_interp(L, node);
  return konst(L, 0);
}

ValueId lower_expr1(Lowerer& L, NodeId node) { return lower_expr_end(L, node, lower_expr0(L, node)); }

// What lower_expr1 does with a node's value: the refinement check and the
// conversion the checker recorded.
ValueId lower_expr_end(Lowerer& L, NodeId node, ValueId v) {
  const int64_t R = lo::refine_check(L, NodeId(node));
  if (R != 0) {
    const TypeId r = rs(L, TypeId(R));
    const int64_t lo_ = L.ck->types().lo[static_cast<size_t>(r.raw())];
    // A value past the i64 maximum belongs to a type whose top is open.
    const int64_t hi = open_top(L.ck->types(), r) && unsigned_word(L, ty(L, node)) ? -1 : L.ck->types().hi[static_cast<size_t>(r.raw())];
    const ValueId d = ins(L, G_K_BIN, G_O_MINUS, v, konst(L, lo_));
    const ValueId span = konst(L, static_cast<int64_t>(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo_)));
    const ValueId c = ins(L, G_K_BIN, G_K_UGT, d, span);
    ins(L, G_K_CHKCAST, c, 1, 2);
  }
  const Coercion e = lo::coercion(L, NodeId(node));
  if (e.is_none()) return v;
  if (e.is_box()) {
    const TypeId target = e.target();
    if (tkind(L, target) == G_TK_IFACE) return iface_value(L, NodeId(node), v, target);
    return union_value(L, node, v, target);
  }
  if (L.unwrap_skip == node) {
    L.unwrap_skip = NodeId::none();
    return v;
  }
  return opt_wrap(L, v, ty(L, NodeId(node)));
}

}  // namespace

void no_conversion(Lowerer& L, NodeId node, TypeId target) {
  if (target.raw() <= 0 || node.is_none() || !lo::coercion(L, node).is_none()) return;
  const int64_t tk_ = tkind(L, target), vk = tkind(L, ty(L, node));
  if (tk_ == G_TK_OPT && vk != G_TK_OPT && vk != G_TK_NONE) not_lowered(L, node, "optional values");
  if (tk_ == G_TK_IFACE && vk != tk_) not_lowered(L, node, "interface values");
  // The checker records every conversion into a union value (a variant's
  // literal has the union's type): any other value of another kind is refused.
  if (tk_ == G_TK_UNION && vk != tk_) not_lowered(L, node, "union values of another type");
}

ValueId lower_expr(Lowerer& L, NodeId node) {
  ValueId v = ValueId::none();
  for (size_t i = L.cache.size(); i > 0 && v.is_none(); i--) {
    if (L.cache[i - 1].node != node) continue;
    if (!L.cache[i - 1].value.is_none()) return L.cache[i - 1].value;
    v = lower_expr1(L, node);
    L.cache[i - 1].value = v;
  }
  if (v.is_none()) v = lower_expr1(L, node);
  // A write (or a write borrow) through an unlocked Shared traps while
  // the cell is borrowed: another owner may hold a reference into what the
  // write replaces.
  if (L.ck->unlocked_shared_write(node)) rtcall1(L, G_RT_SH_WCHECK, deref_refs(L, v, ty(L, node)));
  return v;
}

}  // namespace kvc
