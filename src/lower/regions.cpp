// Regions: objects made with `new` live in the memory of an Arena that a
// `reserve` statement opened for a byte count, and leaving the reserve
// gives all of them back at once by restoring the arena's next pointer and
// limit. This file holds
//
// - the static upper bounds of the bytes a statement, an expression or a
//   function body takes from the current region (-1 unbounded), computed
//   on the syntax tree before any code is emitted;
// - the reserve statement, whose body bumps the arena's next pointer
//   without a limit test when its literal byte count covers the body's
//   bound;
// - the current region that `new` and calls of functions allocating in
//   their caller's region use, and the storage of a struct made in it;
// - arenas made with `new { max: n }` and `new static { size: n }`;
// - the objects whose fields own heap values (strings, heap arrays, the
//   elements of their arrays): region objects are never dropped one by
//   one, so each such object is kept on its arena's list with a routine
//   that gives those values back, and a reserve runs what its body kept
//   when it ends.
//
// An arena value is the address of four words: next, limit (nothing may
// be allocated past it; equal to next while no reserve is open), end, and
// the head of the list of kept objects.
#include <algorithm>

#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

namespace {

// Above this a bound counts as unbounded, so sums and products of bounds
// stay far from 64-bit overflow.
constexpr int64_t G_BOUND_CAP = int64_t{1} << 40;

bool is_stmt_kind(int64_t k) {
  return k == G_S_VAR || k == G_S_IF || k == G_S_WHILE || k == G_S_FOR || k == G_S_RETURN || k == G_S_BREAK ||
         k == G_S_CONTINUE || k == G_S_BLOCK || k == G_S_EXPR || k == G_S_MATCH || k == G_S_EMPTY ||
         k == G_S_FAIL || k == G_S_SPECS || k == G_S_IFLET || k == G_S_RESERVE || k == G_S_TASK ||
         k == G_S_SELECT || k == G_S_FNDECL || k == G_S_SPAWN || k == G_S_FOROF;
}

// An arm's body is a statement or an expression.
int64_t node_bound(Lowerer& L, NodeId n) {
  return is_stmt_kind(lo::kind(L, n)) ? stmt_bound(L, NodeId(n)) : expr_bound(L, NodeId(n));
}

// The larger bound over the arms of a match; a guard runs before its
// arm's body, so it counts with it.
int64_t arms_bound(Lowerer& L, ListId arms) {
  int64_t b = 0;
  for (int64_t i = 0, n = lo::nlen(L, arms); i < n; i++) {
    const auto arm = lo::view<MatchArm>(L, lo::nat(L, arms, i));
    b = bmax(b, badd(expr_bound(L, arm.guard()), node_bound(L, arm.body())));
  }
  return b;
}

int64_t select_bound(Lowerer& L, ListId arms) {
  int64_t b = 0;
  for (int64_t i = 0, n = lo::nlen(L, arms); i < n; i++)
    b = bmax(b, node_bound(L, lo::view<SelectArm>(L, lo::nat(L, arms, i)).body()));
  return b;
}

bool int_literal(const Lowerer& L, NodeId n) { return !n.is_none() && lo::kind(L, n) == G_E_INT; }

int64_t for_bound(Lowerer& L, NodeId s) {
  const auto f = lo::view<ForNode>(L, s);
  const int64_t r = stmt_bound(L, f.body());
  if (r == 0) return expr_bound(L, f.iter());
  if (r < 0) return -1;
  const NodeId it = f.iter();
  if (lo::kind(L, it) != G_E_RANGE) return -1;
  const auto range = lo::view<RangeNode>(L, it);
  if (!int_literal(L, range.start()) || !int_literal(L, range.end())) return -1;
  const int64_t lo_ = lo::view<IntLit>(L, range.start()).value(), hi = lo::view<IntLit>(L, range.end()).value();
  // Counted in 128 bits: the ends are any two 64-bit values.
  const __int128 w = static_cast<__int128>(hi) - lo_ + (range.inclusive() != 0 ? 1 : 0);
  if (w <= 0) return 0;
  if (w > G_BOUND_CAP / (r + 1)) return -1;
  return r * static_cast<int64_t>(w);
}

// The bytes of a reference path's index steps (a field step costs nothing).
int64_t ref_path_bound(Lowerer& L, ListId path) {
  int64_t b = 0;
  for (int64_t i = 0, n = lo::nlen(L, path); i < n; i++) {
    const NodeId seg = lo::nat(L, path, i);
    if (lo::kind(L, seg) == G_SEG_INDEX) b = badd(b, expr_bound(L, lo::view<SegIndex>(L, seg).index()));
  }
  return b;
}

// A direct call: its arguments, plus the body of a callee that allocates in
// its caller's region; a push onto an array of a region object grows the
// array in that region by an amount no bound knows.
int64_t call_bound(Lowerer& L, NodeId n) {
  const auto call = lo::view<CallNode>(L, n);
  const ListId args = call.args();
  if (call.call_mark() == CallMark::kThroughValue) return badd(list_bound(L, ListId(args)), expr_bound(L, call.callee()));
  int64_t b = list_bound(L, ListId(args));
  const NodeId callee = call.callee();
  if (lo::kind(L, callee) != G_E_IDENT) return b;
  const NameId name = lo::view<Ident>(L, callee).bound();
  const CheckedProgram& C = *L.ck;
  if (C.sym(NameId(name)) == G_SY_FN) {
    const NodeId d = C.sym_decl(NameId(name));
    if (region_fn(L, NodeId(d))) b = badd(b, fn_bound(L, NodeId(d)));
    return b;
  }
  if (C.sym(NameId(name)) == 0 && lo::name_text(L, NameId(name)) == "push" && lo::nlen(L, args) > 0 &&
      L.ck->in_region_object(lo::nat(L, args, 0)))
    return -1;
  return b;
}

// The growable-array fields of a struct made in a region start in the
// region: 48 bytes of array record and room for max(4, n) elements.
int64_t growable_field_bound(Lowerer& L, TypeId S, int64_t i, NodeId val) {
  const TypeId ft = field_type(L, TypeId(S), i);
  if (tk(L.ck->types(), ft) != G_TK_ARRAY || L.ck->types().term[static_cast<size_t>(ft.raw())] != 0) return 0;
  int64_t e = 4;
  if (!val.is_none() && lo::kind(L, val) == G_E_ARRAY) e = std::max<int64_t>(4, lo::nlen(L, lo::view<ArrayLit>(L, val).items()));
  const int64_t es = elem_size(L, type_as<ArrayTy>(L.ck->types(), ft).elem);
  if (e > G_BOUND_CAP / es) return -1;
  return badd(48, rounded(e * es));
}

}  // namespace

namespace {

bool has_node(Lowerer& L, ListId list, NodeId n) {
  for (int64_t k = 0, c = lo::nlen(L, list); k < c; k++)
    if (lo::nat(L, list, k) == n) return true;
  return false;
}

// An interface method's call runs one of its implementations: the most
// that one of them takes from the caller's region.
int64_t impls_bound(Lowerer& L, NodeId sig) {
  const CheckedProgram& C = *L.ck;
  const NameId m = C.iface_method_name(sig);
  int64_t b = 0;
  for (const Conformance& c : C.conformances()) {
    if (!has_node(L, lo::view<IfaceDecl>(L, c.iface).methods(), sig)) continue;
    const NodeId I(C.method_of(lo::view<StructDecl>(L, c.st).name(), m));
    if (I.raw() > 0 && region_fn(L, I)) b = bmax(b, fn_bound(L, I));
  }
  return b;
}

}  // namespace

bool region_fn(const Lowerer& L, NodeId decl) { return !decl.is_none() && (L.ck->fn_marks(decl) & 1) != 0; }

int64_t badd(int64_t a, int64_t b) {
  if (a < 0 || b < 0 || a > G_BOUND_CAP || b > G_BOUND_CAP) return -1;
  return a + b;
}

int64_t bmax(int64_t a, int64_t b) {
  if (a < 0 || b < 0) return -1;
  return std::max(a, b);
}

int64_t rounded(int64_t n) {
  if (n < 0 || n > INT64_MAX - 15) return -1;
  return (n + 15) & ~int64_t{15};
}

int64_t list_bound(Lowerer& L, ListId list) {
  int64_t b = 0;
  for (int64_t i = 0, n = lo::nlen(L, list); i < n; i++) b = badd(b, expr_bound(L, NodeId(lo::nat(L, list, i))));
  return b;
}

// A struct made with `new`: its block as the struct literal allocates it
// (the larger of 8 bytes a field and the struct's byte size, each plus 8
// and rounded up to 16, so an extern or packed layout is never
// undercounted), its growable-array fields, then its field values.
int64_t new_bound(Lowerer& L, NodeId lit) {
  const CheckedProgram& C = *L.ck;
  const TypeId S = rs(L, ty(L, lit));
  // A generic struct's size and fields depend on the instance: no bound.
  if (tk(C.types(), S) != G_TK_STRUCT || C.has_tparam(TypeId(S)) != 0) return -1;
  const int64_t nf = nfields(L, TypeId(S));
  int64_t b = std::max(rounded(8 * nf + 8), rounded(struct_bytes(L, TypeId(S)) + 8));
  const auto sl = lo::view<StructLit>(L, lit);
  const ListId members = lo::view<StructDecl>(L, type_as<DeclTy>(C.types(), S).decl).members();
  for (int64_t i = 0; i < nf; i++) {
    const NameId fname = lo::view<FieldDecl>(L, lo::nat(L, members, i)).name();
    const int64_t w = sl.field_names().is_none() ? -1 : C.name_index(sl.field_names(), NameId(fname));
    NodeId val = w >= 0 ? lo::nat(L, sl.values(), w) : NodeId::none();
    if (val.is_none() && sl.spread().is_none()) val = lo::view<FieldDecl>(L, lo::nat(L, members, i)).default_value();
    b = badd(b, growable_field_bound(L, S, i, val));
  }
  return badd(badd(b, list_bound(L, sl.values())), expr_bound(L, sl.spread()));
}

int64_t expr_bound(Lowerer& L, NodeId e) {
  if (e.is_none()) return 0;
  const int64_t k = lo::kind(L, e);
  if (k == G_E_INT || k == G_E_STR || k == G_E_CHAR || k == G_E_BOOL || k == G_E_FLOAT || k == G_E_DUR ||
      k == G_E_NONE || k == G_E_IDENT || k == G_E_PATH)
    return 0;
  if (k == G_E_REF) return ref_path_bound(L, lo::view<RefNode>(L, e).path());
  if (k == G_E_NEWARENA) return expr_bound(L, lo::view<NewArena>(L, e).size());
  if (k == G_E_BIN) return badd(expr_bound(L, lo::view<BinNode>(L, e).left()), expr_bound(L, lo::view<BinNode>(L, e).right()));
  if (k == G_E_ASSIGN)
    return badd(expr_bound(L, lo::view<AssignNode>(L, e).target()), expr_bound(L, lo::view<AssignNode>(L, e).value()));
  if (k == G_E_INDEX)
    return badd(expr_bound(L, lo::view<IndexNode>(L, e).base()), expr_bound(L, lo::view<IndexNode>(L, e).index()));
  if (k == G_E_UNARY) return expr_bound(L, lo::view<UnaryNode>(L, e).operand());
  if (k == G_E_FIELD || k == G_E_OPTFIELD || k == G_E_CAST || k == G_E_DEREF || k == G_E_TRY || k == G_E_TMPREF)
    return expr_bound(L, lo::view<InnerExpr>(L, e).inner());
  if (k == G_E_ARRAY) return list_bound(L, lo::view<ArrayLit>(L, e).items());
  if (k == G_E_INTERP) return list_bound(L, lo::view<InterpNode>(L, e).parts());
  if (k == G_E_STRUCT)
    return badd(list_bound(L, lo::view<StructLit>(L, e).values()), expr_bound(L, lo::view<StructLit>(L, e).spread()));
  if (k == G_E_MATCH)
    return badd(expr_bound(L, lo::view<MatchNode>(L, e).scrutinee()), arms_bound(L, lo::view<MatchNode>(L, e).arms()));
  if (k == G_E_CALL) return call_bound(L, e);
  if (k == G_E_NEW) return new_bound(L, lo::view<NewNode>(L, e).literal());
  return -1;
}

int64_t stmt_bound(Lowerer& L, NodeId s) {
  if (s.is_none()) return 0;
  const int64_t k = lo::kind(L, s);
  if (k == G_S_BREAK || k == G_S_CONTINUE || k == G_S_EMPTY || k == G_S_TASK) return 0;
  if (k == G_S_VAR) return expr_bound(L, lo::view<VarDecl>(L, s).init());
  if (k == G_S_RETURN || k == G_S_EXPR || k == G_S_FAIL) return expr_bound(L, lo::view<ExprStmt>(L, s).expr());
  if (k == G_S_BLOCK) {
    const ListId stmts = lo::view<BlockNode>(L, s).stmts();
    int64_t b = 0;
    for (int64_t i = 0, n = lo::nlen(L, stmts); i < n; i++) b = badd(b, stmt_bound(L, NodeId(lo::nat(L, stmts, i))));
    return b;
  }
  if (k == G_S_IF) {
    const auto n = lo::view<IfNode>(L, s);
    return badd(expr_bound(L, n.cond()), bmax(stmt_bound(L, n.then_stmt()), stmt_bound(L, n.else_stmt())));
  }
  if (k == G_S_IFLET) {
    const auto n = lo::view<IfLetNode>(L, s);
    return badd(expr_bound(L, n.value()), bmax(stmt_bound(L, n.then_stmt()), stmt_bound(L, n.else_stmt())));
  }
  if (k == G_S_WHILE) {
    const auto n = lo::view<WhileNode>(L, s);
    return badd(expr_bound(L, n.cond()), stmt_bound(L, n.body())) == 0 ? 0 : -1;
  }
  if (k == G_S_FOR) return for_bound(L, s);
  if (k == G_S_MATCH)
    return badd(expr_bound(L, lo::view<MatchNode>(L, s).scrutinee()), arms_bound(L, lo::view<MatchNode>(L, s).arms()));
  if (k == G_S_SELECT) return select_bound(L, lo::view<SelectNode>(L, s).arms());
  if (k == G_S_SPECS) return stmt_bound(L, lo::view<SpecsNode>(L, s).next());
  if (k == G_S_RESERVE) {
    // The body takes from the reserve's own span, given back at its end.
    const auto n = lo::view<ReserveNode>(L, s);
    return badd(expr_bound(L, n.amount()), bmax(expr_bound(L, n.source()), stmt_bound(L, n.else_block())));
  }
  return -1;
}

int64_t fn_bound(Lowerer& L, NodeId d) {
  const size_t i = static_cast<size_t>(d.raw());
  if (L.fn_bounds.size() <= i) L.fn_bounds.resize(i + 1, 0);
  const int64_t m = L.fn_bounds[i];
  if (m == 1) return -1;  // recursion, or a body already found unbounded
  if (m >= 2) return m - 2;
  L.fn_bounds[i] = 1;
  const int64_t r = !L.ck->iface_method_name(d).is_none() ? impls_bound(L, d) : stmt_bound(L, lo::view<FnDecl>(L, d).body());
  if (r >= 0) L.fn_bounds[i] = r + 2;
  return r;
}

// ---- lowering ---------------------------------------------------------------------------------

ValueId cur_region(Lowerer& L) {
  if (!L.regions.empty()) return ins(L, G_K_LOCAL, L.regions.back().slot, 0, 0);
  if (L.caller_region < 0) internal_failure("a region allocation outside any reserve, in a function without a region");
  return ins(L, G_K_LOCAL, L.caller_region, 0, 0);
}

ValueId region_block(Lowerer& L, TypeId S, ValueId region) {
  const int64_t size = struct_bytes(L, S) + 8;
  if (L.regions.empty() || !L.regions.back().proven) return rtcall2(L, G_RT_ARENA_ALLOC, region, konst(L, size));
  // A proven reserve has room for everything its body makes: bump next.
  const ValueId next = ins(L, G_K_LOAD, region, 0, 8);
  ins(L, G_K_STORE, region, 0, ins(L, G_K_BIN, G_O_PLUS, next, konst(L, rounded(size))));
  return next;
}

ValueId lower_new_arena(Lowerer& L, NodeId e) {
  const auto n = lo::view<NewArena>(L, e);
  if (n.is_static() == 0) return rtcall1(L, G_RT_ARENA_NEW, lower_expr(L, n.size()));
  const NodeId size = n.size();
  if (!int_literal(L, size)) internal_failure("new static without a constant size");
  L.kir.arenas.push_back(lo::view<IntLit>(L, size).value());
  return ins(L, G_K_ARENAADDR, static_cast<int64_t>(L.kir.arenas.size()) - 1, 0, 0);
}

void lower_reserve(Lowerer& L, NodeId s) {
  const auto r = lo::view<ReserveNode>(L, s);
  const ValueId n = lower_expr(L, r.amount());
  const ValueId g = autoderef(L, ValueId(lower_expr(L, r.source())), ty(L, r.source()));
  const int64_t body_bound = stmt_bound(L, r.body());
  const bool proven = int_literal(L, r.amount()) && body_bound >= 0 &&
                      lo::view<IntLit>(L, r.amount()).value() >= body_bound;
  const int32_t t = new_slot(L);
  ins(L, G_K_SETLOCAL, t, g, 0);
  const ValueId next = ins(L, G_K_LOAD, g, 0, 8);
  const ValueId limit = ins(L, G_K_LOAD, g, 8, 8);
  const ValueId end = ins(L, G_K_LOAD, g, 16, 8);
  // Free bytes against the count, unsigned: a negative count never fits.
  const ValueId ok = ins(L, G_K_BIN, G_K_UGE, ins(L, G_K_BIN, G_O_MINUS, end, next), n);
  const BlockId fits = blk_new(L), other = blk_new(L), join = blk_new(L);
  term(L, G_TM_BR, ok, fits, other);
  L.cur = fits;
  ins(L, G_K_STORE, g, 8, ins(L, G_K_BIN, G_O_PLUS, next, n));
  const int32_t saved_next = new_slot(L), saved_limit = new_slot(L);
  ins(L, G_K_SETLOCAL, saved_next, next, 0);
  ins(L, G_K_SETLOCAL, saved_limit, limit, 0);
  const int32_t saved_drops = new_slot(L);
  ins(L, G_K_SETLOCAL, saved_drops, ins(L, G_K_LOAD, g, 24, 8), 0);
  L.regions.push_back({static_cast<int32_t>(t), static_cast<int32_t>(saved_next),
                       static_cast<int32_t>(saved_limit), static_cast<int32_t>(L.loops.size()), proven,
                       static_cast<int32_t>(saved_drops)});
  lower_stmt(L, r.body());
  leave_regions(L, static_cast<int64_t>(L.regions.size()) - 1);
  L.regions.pop_back();
  jump(L, join);
  L.cur = other;
  if (!r.else_block().is_none()) {
    lower_stmt(L, r.else_block());
  } else {
    // No room and no else: the function fails with OutOfMemory, dropping
    // what it owns at this statement as any failure exit does.
    const ValueId payload = ins(L, G_K_RTSYM, G_RT_EMPTY_OBJ, 0, 0);
    leave_failed(L, s, payload, konst(L, L.ck->failure_id_of(L.inst.name("OutOfMemory"))));
  }
  jump(L, join);
  L.cur = join;
}

// ---- kept objects ---------------------------------------------------------------------------

namespace {

bool growable_array(Lowerer& L, TypeId t) {
  const TypeId r = rs(L, TypeId(t));
  return tk(L.ck->types(), r) == G_TK_ARRAY && L.ck->types().term[static_cast<size_t>(r.raw())] == 0;
}

// The fields a kept object's routine gives back.
bool owned_field(Lowerer& L, TypeId S, int64_t i) {
  if (inline_field(L, TypeId(S), i)) return false;
  const TypeId ft = L.ck->field_ty(rs(L, TypeId(S)), i);
  return is_str(L, TypeId(ft)) || drops_old(L, TypeId(ft));
}

bool owns_heap_values(Lowerer& L, TypeId S) {
  for (int64_t i = 0, n = nfields(L, TypeId(S)); i < n; i++)
    if (owned_field(L, S, i)) return true;
  return false;
}

// The elements of an array made in a region: its storage goes with the
// region, the values its elements own do not.
void release_elements(Lowerer& L, ValueId arr, int64_t et) {
  const bool by_value = is_struct(L, TypeId(et));
  if (!(by_value ? droppable(L, TypeId(et)) : is_str(L, TypeId(et)) || droppable(L, TypeId(L.inst.concrete(TypeId(et)))))) return;
  drop_elements(L, arr, TypeId(et));
}

// An array field holds an array of the heap (dropped whole) or one made in
// a region (its elements released); the arena word tells them apart.
void release_array(Lowerer& L, ValueId arr, TypeId ft) {
  const BlockId some = blk_new(L), heap = blk_new(L), region = blk_new(L), done = blk_new(L);
  term(L, G_TM_BR, arr, some, done);
  L.cur = some;
  term(L, G_TM_BR, ins(L, G_K_LOAD, arr, 32, 8), region, heap);
  L.cur = heap;
  drop_value(L, arr, TypeId(ft));
  jump(L, done);
  L.cur = region;
  release_elements(L, arr, type_as<ArrayTy>(L.ck->types(), rs(L, TypeId(ft))).elem.raw());
  jump(L, done);
  L.cur = done;
}

}  // namespace

void region_keep(Lowerer& L, ValueId region, ValueId block, TypeId S) {
  if (!owns_heap_values(L, S)) return;
  const NameId label = L.inst.name("region_drop_" + std::to_string(S.raw()));
  cl_queue(L, kClRegionDrop, ClosureId::none(), label, S.raw());
  rtcall3(L, G_RT_ARENA_KEEP, region, block, ins(L, G_K_FNADDR, label, 0, 0));
}

void region_release(Lowerer& L, ValueId arena, size_t k) {
  rtcall2(L, G_RT_ARENA_DROPS, arena, ins(L, G_K_LOCAL, L.regions[k].drops, 0, 0));
}

// "region_drop_" + type id: the owned fields of one kept object given back;
// the object's own drop method does not run (region objects are not
// dropped), and its storage stays with the region.
void region_drop_body(Lowerer& L, TypeId S) {
  const ValueId p = ins(L, G_K_PARAM, 0, 0, 0);
  for (int64_t i = 0, n = nfields(L, S); i < n; i++) {
    if (!owned_field(L, S, i)) continue;
    const TypeId ft = L.ck->field_ty(rs(L, S), i);
    region_field_release(L, load_field(L, ValueId(p), 0, S, i), TypeId(ft));
  }
}

void region_field_release(Lowerer& L, ValueId v, TypeId ft) {
  if (growable_array(L, ft))
    release_array(L, v, ft);
  else
    drop_value(L, v, ft);
}

}  // namespace kvc
