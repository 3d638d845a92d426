// Ownership without a separate analysis: which types are counted and
// which are dropped, which expressions give the statement a value of its
// own, how a borrowed value becomes owned, what happens when a value's use
// ends, the statement temporaries parked in slots until the statement
// ends, and the drops of locals at the end of their scope.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/closures.h"
#include "lower/lower.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

bool slot_in(const std::vector<int32_t>& list, int64_t s) {
  for (int32_t x : list)
    if (x == s) return true;
  return false;
}

}  // namespace

bool is_str(Lowerer& L, TypeId t) {
  if (t.raw() < 1) return false;
  const TypeId r = rs(L, t);
  const TypeTable& T = L.ck->types();
  switch (tk(T, r)) {
    case G_TK_OPT: {
      const TypeId p = rs(L, type_as<OptTy>(T, r).payload);
      const int64_t pk = tk(T, p);
      if (pk == G_TK_INT && type_as<IntTy>(T, p).width == 16) return false;
      return pk == G_TK_STRING || boxed_kind(pk) || pk == G_TK_SHARED || pk == G_TK_WEAK ||
             pk == G_TK_SEALED || (pk == G_TK_FN && L.ck->nested_fns());
    }
    case G_TK_INT: return type_as<IntTy>(T, r).width == 16;
    case G_TK_STRING:
    case G_TK_VIEW:
    case G_TK_SHARED:
    case G_TK_WEAK:
    case G_TK_SEALED: return true;
    case G_TK_FN: return L.ck->nested_fns();
    default: return false;
  }
}

bool opt_of_wide(Lowerer& L, TypeId t) {
  if (t.raw() < 1) return false;
  const TypeId r = rs(L, t);
  const TypeTable& T = L.ck->types();
  if (tk(T, r) != G_TK_OPT) return false;
  const TypeId p = rs(L, type_as<OptTy>(T, r).payload);
  return tk(T, p) == G_TK_INT && type_as<IntTy>(T, p).width == 16;
}

// Whether values of the type need disposal: anything that owns memory,
// except a struct whose values live in regions.
bool droppable(Lowerer& L, TypeId t) {
  if (t.raw() < 1) return false;
  const TypeId r = rs(L, t);
  const TypeTable& T = L.ck->types();
  switch (tk(T, r)) {
    case G_TK_STRING:
    case G_TK_ARRAY:
    case G_TK_VIEW:
    case G_TK_SHARED:
    case G_TK_WEAK:
    case G_TK_SEALED:
    case G_TK_IFACE:
    case G_TK_UNION: return true;
    case G_TK_INT: return type_as<IntTy>(T, r).width == 16;
    case G_TK_STRUCT: return !L.ck->is_region_struct(TypeId(r));
    case G_TK_OPT: return is_str(L, TypeId(r)) || droppable(L, type_as<OptTy>(T, r).payload);
    case G_TK_FN: return L.ck->nested_fns();
    // A task that cannot fail is joined by its drop (its result dropped,
    // its record freed); one that can must be joined where it is used.
    case G_TK_TASK: return lo::nlen(L, type_as<FutureTy>(T, r).fails) == 0;
    default: return false;
  }
}

// Whether dropping a value of the type may run a program's code: a Drop
// method of a struct in it, or what a Shared, Sealed, interface value,
// enum, closure or task may hold. Strings, scalars, Weak references and
// arrays, optionals and structs of those run none. Past a few levels of
// nesting (a recursive struct) it answers yes.
bool drop_runs_code(Lowerer& L, TypeId t, int depth) {
  if (t.raw() < 1 || is_str(L, t)) return false;
  if (depth > 6) return true;
  const TypeId r = rs(L, TypeId(L.inst.concrete(t)));
  const TypeTable& T = L.ck->types();
  switch (tk(T, r)) {
    case G_TK_ARRAY: return drop_runs_code(L, type_as<ArrayTy>(T, r).elem, depth + 1);
    case G_TK_OPT: return drop_runs_code(L, type_as<OptTy>(T, r).payload, depth + 1);
    case G_TK_STRUCT: {
      if (!droppable(L, TypeId(r))) return false;
      if (L.ck->drop_method(type_as<DeclTy>(T, r).decl) > 0) return true;
      for (int64_t i = 0, n = nfields(L, TypeId(r)); i < n; i++)
        if (drop_runs_code(L, field_type(L, TypeId(r), i), depth + 1)) return true;
      return false;
    }
    case G_TK_STRING:
    case G_TK_VIEW:
    case G_TK_WEAK: return false;
    default: return droppable(L, TypeId(r));
  }
}

bool drops_old(Lowerer& L, TypeId t) {
  if (t.raw() <= 0 || is_str(L, t)) return false;
  if (tkind(L, t) == G_TK_TASK) return false;
  return droppable(L, t);
}

bool fresh(Lowerer& L, NodeId node) {
  const int64_t k = lo::kind(L, node);
  if (k == G_E_TRY) return fresh(L, lo::view<OperandNode>(L, node).operand());
  if (k == G_E_INTERP || k == G_E_MATCH || k == G_E_OPTFIELD || k == G_E_AWAIT || k == G_E_TAKE ||
      k == G_E_FN)
    return true;
  // A nested function's name used as a value makes a new environment.
  if (k == G_E_IDENT) return lo::move_out(L, node) == 1 || !cl_value_at(L, node).is_none();
  if (k == G_E_BIN && lo::view<BinNode>(L, node).op() == G_O_QQ) return true;
  if (k == G_E_BIN || k == G_E_UNARY || k == G_E_CAST || k == G_E_INT) {
    const TypeId r = rs(L, ty(L, node));
    return tk(L.ck->types(), r) == G_TK_INT && type_as<IntTy>(L.ck->types(), r).width == 16;
  }
  if (k == G_E_INDEX || k == G_E_FIELD) {
    for (int32_t n : L.fresh_reads)
      if (n == node.raw()) return true;
    return false;
  }
  if (k == G_E_CALL) return call_fresh(L, node);
  return false;
}

bool made(Lowerer& L, NodeId node) {
  const int64_t k = lo::kind(L, node);
  if (k == G_E_TRY || k == G_E_CAST) return made(L, lo::view<InnerExpr>(L, node).inner());
  if (k == G_E_STRUCT || k == G_E_ARRAY || k == G_E_AWAIT) return true;
  if (k == G_E_BIN && lo::view<BinNode>(L, node).op() == G_O_QQ) return L.ck->owning_expr(node);
  if (k == G_E_CALL) return call_made(L, node);
  return false;
}

ValueId own(Lowerer& L, NodeId node, ValueId v) {
  const TypeId t = ty(L, node);
  if ((is_str(L, t) || opt_of_wide(L, t)) && !fresh(L, node)) return rtcall1(L, G_RT_STR_RETAIN, v);
  return v;
}

void done_with(Lowerer& L, NodeId node, ValueId v) {
  const TypeId t = ty(L, node);
  if (is_str(L, TypeId(t))) {
    if (fresh(L, node)) rtcall1(L, G_RT_STR_RELEASE, v);
    return;
  }
  temp_check(L, node);
  if (made(L, node) && drops_old(L, TypeId(t))) drop_value(L, v, TypeId(t));
}

namespace {

// The expression whose shape says who owns the node's value: past each `?`
// and each cast to the value's own type, which hands on the same value
// (`p as P` still belongs to `p`).
NodeId owner_shape(Lowerer& L, NodeId node) {
  for (;;) {
    const int64_t k = lo::kind(L, node);
    if (k == G_E_TRY) {
      node = lo::view<OperandNode>(L, node).operand();
    } else if (k == G_E_CAST && L.ck->ty_same(ty(L, NodeId(node)), ty(L, lo::view<CastNode>(L, node).operand()))) {
      node = lo::view<CastNode>(L, node).operand();
    } else {
      return node;
    }
  }
}

}  // namespace

void temp_check(Lowerer& L, NodeId node) {
  const TypeId t = ty(L, node);
  if (made(L, node) || !drops_old(L, TypeId(t))) return;
  const NodeId n = NodeId(owner_shape(L, node));
  const int64_t k = lo::kind(L, n);
  if (k == G_E_CALL && !call_made(L, NodeId(n))) return;
  if (k == G_E_IDENT || k == G_E_PATH || k == G_E_INDEX || k == G_E_FIELD || k == G_E_REF ||
      k == G_E_DEREF || k == G_E_NONE || k == G_E_OPTFIELD)
    return;
  if (L.diag == nullptr) return;
  const SyntaxTree& tr = L.ck->tree();
  warn_at(*L.diag, syn::file(tr, node), syn::line(tr, node), syn::span_start(tr, node), syn::span_end(tr, node),
          "W0701", "this value has no owner, so it is never freed: a leak in kvc (please report it)");
}

void drop_value(Lowerer& L, ValueId v, TypeId t) {
  if (is_str(L, t)) {
    rtcall1(L, G_RT_STR_RELEASE, v);
    return;
  }
  const TypeId c = L.inst.concrete(t);
  if (droppable(L, TypeId(c))) ins(L, G_K_DROP, c, v, 0);
}

void drop_fields(Lowerer& L, ValueId addr, TypeId s) {
  // The struct's own drop method runs first, on the struct where it lies.
  const NameId d = drop_label_of(L, s);
  if (!d.is_none()) ins(L, G_K_CALL, d, list1(L, addr), 0);
  for (int64_t i = 0, n = nfields(L, s); i < n; i++) {
    const TypeId ft = L.ck->field_ty(rs(L, s), i);
    if (!is_str(L, TypeId(ft)) && !drops_old(L, TypeId(ft))) continue;
    if (inline_field(L, s, i)) continue;
    drop_value(L, load_field(L, ValueId(addr), 0, s, i), TypeId(ft));
  }
}

void temp_read(Lowerer& L, NodeId r, NodeId n, ValueId cv, TypeId ct, ValueId ev, TypeId et,
               size_t mark) {
  temp_check(L, n);
  ValueId tv = ValueId::none();
  int32_t ts = -1;
  int64_t tt = 0;
  if (made(L, n) && (drops_old(L, ct) || tkind(L, ct) == G_TK_SEALED)) {
    tv = cv;
    tt = ct.raw();
  } else {
    for (size_t i = L.reads.size(); i > mark; i--) {
      if (L.reads[i - 1].node != n) continue;
      tv = L.reads[i - 1].value;
      tt = L.reads[i - 1].type;
      ts = L.reads[i - 1].slot;
      break;
    }
  }
  if (tv.is_none()) return;
  if (is_str(L, et)) {
    rtcall1(L, G_RT_STR_RETAIN, ev);
    L.fresh_reads.push_back(static_cast<int32_t>(r.raw()));
    drop_value(L, tv, TypeId(tt));
    st_taken(L, ts);
    return;
  }
  if (drops_old(L, et)) {
    if (ts < 0) {
      ts = new_slot(L);
      ins(L, G_K_SETLOCAL, ts, tv, 0);
      stmt_temp(L, ts, TypeId(tt), false);
    }
    L.reads.push_back({r, tv, static_cast<int32_t>(tt), ts});
    return;
  }
  drop_value(L, tv, TypeId(tt));
  st_taken(L, ts);
}

void st_taken(Lowerer& L, int64_t slot) {
  if (slot >= 0) ins(L, G_K_SETLOCAL, slot, konst(L, 0), 0);
}

void st_drop(Lowerer& L, size_t p) {
  const size_t n = L.stmt_temps.size();
  for (size_t i = p; i < n; i++) {
    const Lowerer::StmtTemp t = L.stmt_temps[i];
    const ValueId v = ins(L, G_K_LOCAL, t.slot, 0, 0);
    if (t.counted)
      rtcall1(L, G_RT_STR_RELEASE, v);
    else
      ins(L, G_K_DROP, t.type, v, 0);
    st_taken(L, t.slot);
  }
}

void st_pop(Lowerer& L, size_t p) {
  if (L.stmt_temps.size() > p) L.stmt_temps.resize(p);
}

void st_zero(Lowerer& L, BlockId block, ValueId at, size_t q) {
  while (L.stmt_unzeroed.size() > q) {
    const int32_t s = L.stmt_unzeroed.back();
    L.stmt_unzeroed.pop_back();
    const ValueId z = at.is_none() ? inst_front(L.kir, block, G_K_CONST, 0, 0, 0)
                             : insert_after(L.kir, block, at, G_K_CONST, 0, 0, 0);
    const ValueId w = insert_after(L.kir, block, z, G_K_SETLOCAL, s, z, 0);
    if (!at.is_none()) {
      L.kir.line[z] = L.kir.line[at];
      L.kir.line[w] = L.kir.line[at];
    }
  }
}

bool program_end(Lowerer& L, NodeId node) {
  const NodeId f = L.cur_fn;
  if (f.is_none()) return false;
  if (node.raw() != f.raw() && lo::kind(L, node) != G_S_RETURN) return false;
  const NameId name = L.inst.name(L.ck->diag().entry);
  return L.ck->sym(NameId(name)) == G_SY_FN && L.ck->sym_decl(name) == f;
}

bool frees_only(Lowerer& L, TypeId t, int depth) {
  if (t.raw() <= 0 || depth > 16) return false;
  const TypeId r = rs(L, t);
  const TypeTable& T = L.ck->types();
  switch (tk(T, r)) {
    case G_TK_VOID:
    case G_TK_INT:
    case G_TK_BOOL:
    case G_TK_CHAR:
    case G_TK_FLOAT:
    case G_TK_DUR:
    case G_TK_STRING:
    case G_TK_ENUM: return true;
    case G_TK_ARRAY:
    case G_TK_OPT: return frees_only(L, type_as<InnerTy>(T, r).inner, depth + 1);
    case G_TK_STRUCT: {
      if (L.ck->drop_method(type_as<StructTy>(T, r).decl) > 0) return false;
      for (int64_t i = 0, n = nfields(L, TypeId(r)); i < n; i++)
        if (!frees_only(L, TypeId(L.ck->field_ty(TypeId(r), i)), depth + 1)) return false;
      return true;
    }
    default: return false;
  }
}

void emit_drops(Lowerer& L, NodeId node) { emit_drop_list(L, node, lo::drop_list(L, node)); }

void emit_drop_list(Lowerer& L, NodeId node, int64_t d) {
  if (d == 0) return;
  const bool e = program_end(L, node);
  const ListId list(d - 1);
  for (int64_t i = 0, n = lo::nlen(L, list); i < n; i++) {
    const NameId x = lo::name_at(L, list, i);
    const int64_t s = slot_of(L, x);
    if (e && s >= 0 && frees_only(L, TypeId(L.sym_type[static_cast<size_t>(x.raw())]), 0)) continue;
    drop_local(L, x);
  }
}

int32_t drop_elements(Lowerer& L, ValueId A, TypeId E) {
  const TypeId Er = rs(L, E);
  const bool agg = is_struct(L, TypeId(Er));
  const int32_t arr = new_slot(L), count = new_slot(L), i = new_slot(L);
  ins(L, G_K_SETLOCAL, arr, A, 0);
  ins(L, G_K_SETLOCAL, count, ins(L, G_K_HLOAD, A, 0, 8), 0);
  ins(L, G_K_SETLOCAL, i, konst(L, 0), 0);
  const BlockId test = blk_new(L), body = blk_new(L), exit = blk_new(L);
  jump(L, test);
  L.cur = test;
  const ValueId k = ins(L, G_K_LOCAL, i, 0, 0);
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_LT, k, ins(L, G_K_LOCAL, count, 0, 0)), body, exit);
  L.cur = body;
  const ValueId k2 = ins(L, G_K_LOCAL, i, 0, 0);
  const ValueId a = ins(L, G_K_LOCAL, arr, 0, 0);
  const ValueId p = ins(L, G_K_ELEMADDR, ins(L, G_K_HLOAD, a, 16, 8), k2, elem_size(L, E));
  if (agg)
    drop_fields(L, p, TypeId(Er));
  else
    drop_value(L, ins(L, G_K_LOAD, p, 0, 8), E);
  ins(L, G_K_SETLOCAL, i, ins(L, G_K_BIN, G_O_PLUS, k2, konst(L, 1)), 0);
  jump(L, test);
  L.cur = exit;
  return arr;
}

void drop_local(Lowerer& L, NameId name) {
  const int64_t s = slot_of(L, name);
  if (s < 0) return;
  if (const int64_t b = box_of(L, s); b >= 0) {
    rtcall1(L, G_RT_STR_RELEASE, ins(L, G_K_LOCAL, b, 0, 0));
    return;
  }
  drop_held(L, name);
}

void drop_held(Lowerer& L, NameId name) {
  const int64_t s = slot_of(L, name);
  if (s < 0) return;
  const int64_t t = L.inst.concrete(TypeId(L.sym_type[static_cast<size_t>(name.raw())])).raw();
  if (!droppable(L, TypeId(t))) return;
  if (pair_partner(L, s) >= 0) return;
  // A lent parameter's reference stays its caller's.
  if (slot_in(L.lent_slots, s)) return;
  const ValueId v = ins(L, G_K_LOCAL, s, 0, 0);
  if (slot_in(L.frame_locals, s)) {
    // A frame array's elements need no drop; a frame struct drops what
    // its fields hold, never its block.
    if (tkind(L, TypeId(t)) == G_TK_STRUCT) drop_frame_fields(L, v, TypeId(t));
    return;
  }
  if (slot_in(L.frame_parts, s)) {
    // A frame part that holds its parent ends it; one that borrows a `let`
    // string ends only when a C string was made of it (the cache word).
    if (slot_in(L.owning_parts, s)) {
      rtcall1(L, G_RT_PART_END, v);
      return;
    }
    const ValueId c = ins(L, G_K_LOAD, v, 24, 8);
    const BlockId end = blk_new(L);
    const BlockId join = blk_new(L);
    term(L, G_TM_BR, c, end, join);
    L.cur = end;
    rtcall1(L, G_RT_PART_END, v);
    jump(L, join);
    L.cur = join;
    return;
  }
  if (is_str(L, TypeId(t)))
    rtcall1(L, G_RT_STR_RELEASE, v);
  else
    ins(L, G_K_DROP, t, v, 0);
}

TypeId global_ty(Lowerer& L, NameId name) {
  const NodeId d = L.ck->sym_decl(name);
  if (d.is_none() || lo::kind(L, d) != G_S_VAR) return TypeId(0);
  if (!lo::view<VarDecl>(L, d).type().is_none()) return TypeId(L.inst.ty_of(lo::view<VarDecl>(L, d).type()));
  if (!lo::view<VarDecl>(L, d).init().is_none()) return ty(L, lo::view<VarDecl>(L, d).init());
  return TypeId(0);
}

}  // namespace kvc
