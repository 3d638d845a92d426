// Inlining: when a program is optimised, a direct call of a small function
// inside a loop (or of any function marked #inline) is replaced by the
// callee's body, lowered in place: the parameters become slots of the
// caller, and each `return` stores its value and jumps to a continuation
// block. The decision (should_inline) measures the body with stmt_size;
// inline_call lowers it under an entry of the inline stack.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

namespace {

// The largest body that is always small enough inside a loop (also the
// size limit of a straight body); the largest inlined inside a loop at
// depth 0; the depth from which only straight small bodies are inlined;
// the depth from which nothing is.
constexpr int64_t kInlineTiny = 3;
constexpr int64_t kInlineLoop = 12;
constexpr int64_t kInlineDepth = 3;
constexpr int64_t kInlineDepthOne = 8;
// A recursion unrolled in its own frame: the deepest copy, and the most
// copies of the body one frame takes (1 + 2 + 4 for a walk of two calls).
constexpr int64_t kSelfDepth = 2;
constexpr int32_t kSelfCopies = 6;
// The largest body unrolled so: one more statement than a straight small
// body (a `let` before the test that ends the recursion).
constexpr int64_t kSelfSize = 4;
// The largest body that is one `for` loop of one statement with a
// statement before it and one after (a hash or a sum over an array or a
// string), inlined wherever it is called.
constexpr int64_t kLoopOnly = 4;

bool is_loop(const Lowerer& L, NodeId s) {
  const int64_t k = lo::kind(L, s);
  return k == G_S_WHILE || k == G_S_FOR;
}

// Whether any statement of the list has a reserve, task or spawn statement.
bool list_has_reserve(const Lowerer& L, ListId list) {
  for (int64_t i = 0, n = lo::nlen(L, list); i < n; i++)
    if (has_reserve(L, NodeId(lo::nat(L, list, i)))) return true;
  return false;
}

// Whether an arm list (of a match or a select) has one in an arm's body.
bool arms_have_reserve(const Lowerer& L, ListId arms) {
  for (int64_t i = 0, n = lo::nlen(L, arms); i < n; i++)
    if (has_reserve(L, lo::view<MatchArm>(L, lo::nat(L, arms, i)).body())) return true;
  return false;
}

// Whether the declaration is the program's entry function, whose returns
// end the program and so leave the heap to the system.
bool entry_fn(Lowerer& L, NodeId d) {
  const NameId name = L.inst.name(L.ck->diag().entry);
  return L.ck->sym(NameId(name)) == G_SY_FN && L.ck->sym_decl(name) == d;
}

bool on_inline_stack(const Lowerer& L, NodeId d) {
  for (const Lowerer::InlineRow& row : L.inlines)
    if (row.call == d.raw()) return true;
  return false;
}

void push_entry(Lowerer& L, NodeId d, int32_t result, int32_t second, int32_t area, BlockId exit) {
  L.inlines.push_back({static_cast<int32_t>(d.raw()), result, second, area, exit,
                       L.coalesce_handoff, static_cast<int32_t>(L.stmt_temps.size()),
                       static_cast<int32_t>(L.pending.size()), static_cast<int32_t>(L.cur_fn.raw())});
  L.coalesce_handoff = BlockId::none();
  L.lk_inline_marks.push_back(static_cast<int32_t>(L.lk_marks.size()));
  L.inline_depth++;
}

void pop_entry(Lowerer& L) {
  if (L.inline_depth == 0) internal_failure("the inline stack is empty");
  L.inlines.pop_back();
  L.lk_inline_marks.pop_back();
  L.inline_depth--;
}

// Leaves the inlined body from a `return` of the statement s with the
// result r (-1 none): the statement's drops, the temporaries and pending
// values made since the entry, the result stored, and the jump to `to`.
void inline_leave(Lowerer& L, NodeId s, ValueId r, BlockId to) {
  const size_t e = static_cast<size_t>(L.inline_depth - 1);
  emit_drops(L, NodeId(s));
  st_drop(L, static_cast<size_t>(L.inlines[e].temps));
  drop_pending(L, static_cast<size_t>(L.inlines[e].pends));
  if (!r.is_none()) ins(L, G_K_SETLOCAL, L.inlines[e].result, r, 0);
  lk_give_inlined(L);
  jump(L, to);
}

// A `return` inside an inlined call that is the left operand of a fused
// `??`: none goes straight to the default's block; any other value is
// the payload itself.
void coal_return(Lowerer& L, NodeId s, NodeId R) {
  const size_t e = static_cast<size_t>(L.inline_depth - 1);
  const BlockId fallback = L.inlines[e].dflt;
  if (lo::kind(L, R) == G_E_NONE) {
    inline_leave(L, s, ValueId::none(), fallback);
    return;
  }
  ValueId r;
  if (lo::coercion(L, NodeId(R)).is_none()) {
    const ValueId v = lower_expr(L, NodeId(R));
    // None leaves the body like any `return`: the statement's drops,
    // temporaries and locks first, then the default.
    const BlockId present = blk_new(L), absent = blk_new(L);
    term(L, G_TM_BR, ins(L, G_K_BIN, G_O_NE, v, konst(L, 0)), present, absent);
    L.cur = absent;
    inline_leave(L, s, ValueId::none(), fallback);
    L.cur = present;
    const TypeId T = ty(L, NodeId(R));
    r = opt_unwrap(L, v, TypeId(T));
    const TypeId P = rs(L, TypeId(L.ck->deref_all(rs(L, type_as<InnerTy>(L.ck->types(), rs(L, TypeId(T))).inner))));
    if (opt_boxed(L, TypeId(P)) && is_str(L, TypeId(T)) && fresh(L, NodeId(R))) rtcall1(L, G_RT_STR_RELEASE, v);
  } else {
    L.unwrap_skip = R;
    r = lower_expr(L, NodeId(R));
    L.unwrap_skip = NodeId::none();
  }
  inline_leave(L, s, r, L.inlines[e].exit);
}

}  // namespace

int64_t stmt_size(const Lowerer& L, NodeId s) {
  if (s.is_none()) return 0;
  switch (lo::kind(L, s)) {
    case G_S_BLOCK: {
      const ListId list = lo::view<BlockNode>(L, s).stmts();
      int64_t size = 0;
      for (int64_t i = 0, n = lo::nlen(L, list); i < n; i++) size += stmt_size(L, NodeId(lo::nat(L, list, i)));
      return size;
    }
    case G_S_IF:
      return 1 + stmt_size(L, lo::view<IfNode>(L, s).then_stmt()) + stmt_size(L, lo::view<IfNode>(L, s).else_stmt());
    case G_S_IFLET:
      return 1 + stmt_size(L, lo::view<IfLetNode>(L, s).then_stmt()) +
             stmt_size(L, lo::view<IfLetNode>(L, s).else_stmt());
    case G_S_WHILE: return 1 + stmt_size(L, lo::view<WhileNode>(L, s).body());
    case G_S_FOR: return 1 + stmt_size(L, lo::view<ForNode>(L, s).body());
    case G_S_MATCH:
    case G_S_SELECT: return 6;
    case G_S_SPECS: return stmt_size(L, lo::view<SpecsNode>(L, s).next());
    default: return 1;
  }
}

namespace {

// A body of at most `limit` statements without a loop of its own.
bool straight_within(const Lowerer& L, NodeId s, int64_t limit) {
  if (stmt_size(L, s) > limit) return false;
  if (s.is_none() || lo::kind(L, s) != G_S_BLOCK) return s.is_none() || !is_loop(L, s);
  const ListId list = lo::view<BlockNode>(L, s).stmts();
  for (int64_t i = 0, n = lo::nlen(L, list); i < n; i++)
    if (is_loop(L, lo::nat(L, list, i))) return false;
  return true;
}

}  // namespace

bool straight_small(const Lowerer& L, NodeId s) { return straight_within(L, s, kInlineTiny); }

bool has_reserve(const Lowerer& L, NodeId s) {
  if (s.is_none()) return false;
  switch (lo::kind(L, s)) {
    case G_S_RESERVE:
    case G_S_TASK:
    case G_S_SPAWN: return true;
    case G_S_BLOCK: return list_has_reserve(L, lo::view<BlockNode>(L, s).stmts());
    case G_S_IF:
      return has_reserve(L, lo::view<IfNode>(L, s).then_stmt()) || has_reserve(L, lo::view<IfNode>(L, s).else_stmt());
    case G_S_IFLET:
      return has_reserve(L, lo::view<IfLetNode>(L, s).then_stmt()) ||
             has_reserve(L, lo::view<IfLetNode>(L, s).else_stmt());
    case G_S_WHILE: return has_reserve(L, lo::view<WhileNode>(L, s).body());
    case G_S_FOR: return has_reserve(L, lo::view<ForNode>(L, s).body());
    // A compile-time walk repeats its body: a region or task inside it
    // counts as much as one anywhere else.
    case G_S_FOROF: return has_reserve(L, lo::view<ForOfNode>(L, s).body());
    case G_S_SPECS: return has_reserve(L, lo::view<SpecsNode>(L, s).next());
    case G_S_MATCH: return arms_have_reserve(L, lo::view<MatchNode>(L, s).arms());
    case G_S_SELECT: return arms_have_reserve(L, lo::view<SelectNode>(L, s).arms());
    default: return false;
  }
}

// Whether a sum's addition checks for overflow: only an unchecked `+`
// lets a call under it be taken as a tail call.
bool checked_sum(Lowerer& L, NodeId e) {
  const TypeId t = rs(L, ty(L, lo::view<BinNode>(L, e).left()));
  if (tk(L.ck->types(), t) != G_TK_INT || type_as<IntTy>(L.ck->types(), t).width == 16) return false;
  if (lo::view<BinNode>(L, e).wrapping() != 0 || lo::view<BinNode>(L, e).try_mark() != 0) return false;
  return !proven(L, NodeId(e));
}

// Whether the call n is what a `return` of the statement s gives back,
// or a term of an unchecked sum given back: tail recursion turns such a
// call into a jump, and an unrolled copy would hide it from that.
bool tail_call_in(Lowerer& L, NodeId s, NodeId n) {
  if (s.is_none()) return false;
  switch (lo::kind(L, s)) {
    case G_S_BLOCK: {
      const ListId list = lo::view<BlockNode>(L, s).stmts();
      for (int64_t i = 0, m = lo::nlen(L, list); i < m; i++)
        if (tail_call_in(L, lo::nat(L, list, i), n)) return true;
      return false;
    }
    case G_S_IF:
      return tail_call_in(L, lo::view<IfNode>(L, s).then_stmt(), n) ||
             tail_call_in(L, lo::view<IfNode>(L, s).else_stmt(), n);
    case G_S_IFLET:
      return tail_call_in(L, lo::view<IfLetNode>(L, s).then_stmt(), n) ||
             tail_call_in(L, lo::view<IfLetNode>(L, s).else_stmt(), n);
    case G_S_SPECS: return tail_call_in(L, lo::view<SpecsNode>(L, s).next(), n);
    case G_S_RETURN: {
      const NodeId e = lo::view<ExprStmt>(L, s).expr();
      if (e.raw() == n.raw()) return true;
      if (e.is_none() || lo::kind(L, e) != G_E_BIN || lo::view<BinNode>(L, e).op() != G_O_PLUS) return false;
      if (lo::view<BinNode>(L, e).left() != n && lo::view<BinNode>(L, e).right() != n) return false;
      return !checked_sum(L, e);
    }
    default: return false;
  }
}

// Whether the call n of a function by itself is unrolled in place: a tiny
// body without loops, called from its own frame or from a copy of itself
// unrolled there (not from a copy inlined elsewhere), and not in tail
// position, so that most of a recursion's calls and frames go away. The
// copies per frame are bounded, so a body of several calls grows the
// frame by a constant.
bool self_unrollable(Lowerer& L, NodeId d, NodeId n) {
  if (L.inline_depth >= kSelfDepth || L.self_copies >= kSelfCopies || is_generic(L, NodeId(d))) return false;
  for (const Lowerer::InlineRow& row : L.inlines)
    if (row.call != d.raw() || row.from != d.raw()) return false;
  const NodeId body = lo::view<FnDecl>(L, d).body();
  return !body.is_none() && straight_within(L, NodeId(body), kSelfSize) && !tail_call_in(L, body, n);
}

// Whether the body is at most kLoopOnly statements, one of them a `for`
// loop (over a range or an array) whose body is a single statement: its
// work is that walk, and a call of it pays a frame of its own (the saves,
// the parameters' loads, the return) as often as the walk is short.
bool one_short_walk(const Lowerer& L, NodeId body) {
  if (body.is_none() || lo::kind(L, body) != G_S_BLOCK || stmt_size(L, body) > kLoopOnly) return false;
  const ListId list = lo::view<BlockNode>(L, body).stmts();
  for (int64_t i = 0, n = lo::nlen(L, list); i < n; i++) {
    const NodeId s = lo::nat(L, list, i);
    if (is_loop(L, s)) return lo::kind(L, s) == G_S_FOR && stmt_size(L, s) == 2;
  }
  return false;
}

bool should_inline(Lowerer& L, NodeId d, NodeId n) {
  const CheckedProgram& C = *L.ck;
  if (L.optimise == 0) return false;
  const bool self = d == L.cur_fn;
  if (self && !self_unrollable(L, d, n)) return false;
  if (mon_node(L, d)) return false;
  const bool forced = C.marked_inline(d);
  if (L.inline_depth >= kInlineDepthOne) return false;
  const NodeId body = lo::view<FnDecl>(L, d).body();
  // A function without a body is called by its label; the entry function
  // keeps its own frame (its returns end the program).
  if (body.is_none() || entry_fn(L, d)) return false;
  if (L.inline_depth >= kInlineDepth && !forced && !straight_small(L, NodeId(body))) return false;
  if (lo::view<FnDecl>(L, d).is_async() == 1 || C.is_task_fn(d)) return false;
  // The end that a path reaches without a value returns in its own frame.
  if (C.soft_falloff(d)) return false;
  if (C.holds_closure(d)) return false;
  if (region_fn(L, d) || has_reserve(L, NodeId(body))) return false;
  // Entry and exit checks of specifications stay in the callee's own body.
  if (has_spec_checks(L, d)) return false;
  if (self) {
    L.self_copies++;
    return true;
  }
  if (on_inline_stack(L, d)) return false;
  if (forced) return true;
  if (L.inline_depth == 0 && one_short_walk(L, NodeId(body))) return true;
  if (L.loops.empty() && L.walks.empty()) return false;
  const int64_t size = stmt_size(L, NodeId(body));
  if (size <= kInlineTiny) return true;
  return size <= kInlineLoop && L.inline_depth == 0;
}

ValueId inline_call(Lowerer& L, NodeId d, const std::vector<ValueId>& ops, bool pair, ValueId dest) {
  // should_inline keeps a callee with specifications in its own frame,
  // where its entry and exit checks are; this is only a safety net.
  if (!lo::view<FnDecl>(L, d).specs().is_none()) not_lowered(L, d, "function specifications");
  const size_t undo_mark = L.undo.size();
  const NodeId saved_fn = L.cur_fn;
  const ListId params = lo::view<FnDecl>(L, d).params();
  size_t j = 0;
  for (int64_t i = 0, n = lo::nlen(L, params); i < n; i++) {
    const NodeId p = lo::nat(L, params, i);
    if (lo::kind(L, p) == G_D_TPARAM) continue;
    if (j >= ops.size()) internal_failure("an inlined call without an operand for a parameter");
    const int32_t slot = new_slot(L);
    bind(L, lo::view<ParamDecl>(L, p).name(), slot, rs(L, TypeId(L.inst.ty_of(lo::view<ParamDecl>(L, p).type()))));
    lend_slot(L, d, i, slot);
    ins(L, G_K_SETLOCAL, slot, ops[j++], 0);
  }
  const int32_t result = new_slot(L);
  ins(L, G_K_SETLOCAL, result, konst(L, 0), 0);
  int32_t second = -1;
  if (pair) {
    second = new_slot(L);
    ins(L, G_K_SETLOCAL, second, konst(L, 0), 0);
  }
  const BlockId exit = blk_new(L);
  int32_t area = -1;
  if (!dest.is_none()) {
    area = new_slot(L);
    ins(L, G_K_SETLOCAL, area, dest, 0);
  }
  push_entry(L, d, result, second, area, exit);
  const BlockId fallback = L.inlines.back().dflt;
  L.cur_fn = d;
  const int64_t saved_inline = L.kir.cur_inline;
  L.kir.cur_inline = new_site(L.kir, lo::view<FnDecl>(L, d).name().raw());
  lower_stmt(L, lo::view<FnDecl>(L, d).body());
  L.kir.cur_inline = saved_inline;
  emit_drops(L, d);
  if (lo::drop_list(L, d) == 0) drop_params(L, d);
  // A fused `??` takes falling off the end, like a `return` of none, to
  // its default.
  jump(L, !fallback.is_none() ? fallback : exit);
  L.cur = exit;
  pop_entry(L);
  L.cur_fn = NodeId(saved_fn);
  unbind_to(L, undo_mark);
  if (pair) L.pair_second = ins(L, G_K_LOCAL, second, 0, 0);
  return ins(L, G_K_LOCAL, result, 0, 0);
}

ValueId inline_generic(Lowerer& L, NodeId d, const std::vector<ValueId>& ops, bool pair, ValueId dest,
                       TypeListId targs) {
  const CheckedProgram& C = *L.ck;
  // The callee's generic arguments as the caller sees them: a type made
  // concrete under the caller's own substitution, a value parameter's
  // term mapped through it.
  std::vector<int64_t> args;
  const ListId params = lo::view<FnDecl>(L, d).params();
  for (int64_t i = 0, n = lo::nlen(L, params), g = 0; i < n; i++) {
    const NodeId p = lo::nat(L, params, i);
    const bool tparam = lo::kind(L, p) == G_D_TPARAM;
    if (!tparam && lo::view<ParamDecl>(L, p).compile_time() != 1) continue;
    const int64_t entry = !targs.is_none() ? tl_at(C.types(), targs, g) : 0;
    args.push_back(tparam ? (entry != 0 ? L.inst.concrete(TypeId(entry)).raw() : 0)
                          : here_term(L, Term::from_word(entry)).word());
    g++;
  }
  // The body stands for the instance the call asked for (queued already):
  // what it requests, and an error raised in it, trace back through that
  // instance as they do when the instance is called.
  const InstanceId saved_instance = L.cur_instance;
  L.cur_instance = instance_id(L, d, targs);
  const ListId saved_params = L.inst.params();
  const TypeListId saved_args(L.inst.args());
  set_sub(L, d, L.inst.type_list(args));
  const ValueId v = inline_call(L, d, ops, pair, dest);
  L.inst.bind(saved_params, saved_args);
  L.cur_instance = saved_instance;
  return v;
}

ValueId inline_offer(Lowerer& L, NodeId n, NodeId d, const std::vector<ValueId>& ops) {
  // The left operand of a `??` whose unwrapping the body takes over. The
  // fused flag is raised once the body is lowered: a `??` inside the body
  // clears it on its way.
  const bool fused = L.coalesce_node == n;
  if (fused) L.coalesce_handoff = L.coalesce_else;
  L.coalesce_node = NodeId::none();
  // A generic callee's body is lowered under the substitution of the
  // call's type arguments.
  const ValueId v =
      is_generic(L, d) ? inline_generic(L, d, ops, false, ValueId::none(), L.ck->call_targs(n)) : inline_call(L, d, ops, false, ValueId::none());
  if (fused) L.coalesce_unwrapped = 1;
  return v;
}

ValueId inline_words(Lowerer& L, NodeId n, NodeId d, const std::vector<ValueId>& ops, bool pair, ValueId dest) {
  // Such a result is never an optional: no `??` takes the body over.
  L.coalesce_node = NodeId::none();
  return is_generic(L, d) ? inline_generic(L, d, ops, pair, dest, L.ck->call_targs(n)) : inline_call(L, d, ops, pair, dest);
}

bool inline_return(Lowerer& L, NodeId s) {
  if (L.inline_depth == 0) return false;
  const size_t e = static_cast<size_t>(L.inline_depth - 1);
  // A pair's two words go into the entry's two result slots; a fixed-size
  // value is written into the area whose address the entry keeps.
  if (L.inlines[e].second >= 0 || L.inlines[e].fixed_slot >= 0) {
    if (!return_pair_or_fixed(L, s)) internal_failure("a return without a value from an inlined pair or fixed-size result");
    return true;
  }
  const NodeId R = lo::view<ExprStmt>(L, s).expr();
  if (!R.is_none() && !L.inlines[e].dflt.is_none()) {
    coal_return(L, s, R);
    return true;
  }
  ValueId v;
  if (!R.is_none()) {
    const int64_t rnode = lo::view<FnDecl>(L, NodeId(L.inlines[e].call)).result_type().raw();
    if (rnode != 0) no_conversion(L, NodeId(R), TypeId(L.inst.ty_of(NodeId(rnode))));
    v = own(L, NodeId(R), lower_expr(L, NodeId(R)));
  } else {
    v = konst(L, 0);
  }
  inline_leave(L, s, v, L.inlines[e].exit);
  return true;
}

}  // namespace kvc
