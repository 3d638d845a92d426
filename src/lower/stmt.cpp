// Statements and loops. lower_stmt wraps every statement: the line stamp
// of its instructions and the end of its temporaries (dropped at the
// statement's end, their slots zeroed at its start). Control structures
// make their blocks up front (if: then, else, join; while: head, body,
// exit; for: head, body, step, exit) and leave the current block where
// control continues.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/closures.h"
#include "lower/lower.h"
#include "lower/tasks.h"
#include "lower/shared.h"

namespace kvc {

namespace {

void lower_stmt_in(Lowerer& L, NodeId s);

// The throttle poll of monitored code (function entries and loop heads).
void cpu_poll(Lowerer& L) {
  if (!L.mon_polls || L.cur_fn.is_none() || mon_node(L, L.cur_fn)) return;
  ins(L, G_K_RTCALL, G_RT_THROTTLE, 0, 0);
}



void lower_var(Lowerer& L, NodeId s) {
  const NameId name = lo::view<VarDecl>(L, s).name();
  TypeId t = ty(L, NodeId(s));
  if (!lo::view<VarDecl>(L, s).type().is_none()) t = rs(L, TypeId(L.inst.ty_of(lo::view<VarDecl>(L, s).type())));
  if (pair_local(L, NodeId(s), NameId(name), TypeId(t))) return;
  const NodeId init = lo::view<VarDecl>(L, s).init();
  const int64_t k = tkind(L, TypeId(t));
  if ((k == G_TK_STRUCT || k == G_TK_ARRAY || k == G_TK_STRING) && frame_var(L, NodeId(s), NameId(name), TypeId(t))) return;
  ValueId v;
  if (!init.is_none()) {
    no_conversion(L, NodeId(init), TypeId(t));
    v = lower_expr(L, NodeId(init));
    // An optional of a wide integer holds the payload's counted word: the
    // local takes a count of its own, as a wide local does.
    if (is_str(L, TypeId(t)) || opt_of_wide(L, TypeId(t))) v = own(L, NodeId(init), v);
  } else {
    v = lower_default(L, TypeId(t));
  }
  const int32_t slot = new_slot(L);
  if (lo::view<VarDecl>(L, s).is_let() == 1 && k == G_TK_STRING && !boxed_decl(L, NodeId(s)))
    L.let_strings.push_back(slot);
  bind(L, NameId(name), slot, TypeId(t));
  box_if(L, NodeId(s), slot, TypeId(t), NameId(name));
  ins(L, G_K_SETLOCAL, slot, v, 0);
}

// An if and the ifs of its else-if chain, lowered in a loop: each else
// branch that is an if goes through what lower_stmt does around it.
void lower_if(Lowerer& L, NodeId s) {
  struct Link {
    BlockId join;  // -1: the if is decided at compile time, with no join
    StmtScope scope;
  };
  std::vector<Link> chain;
  for (;;) {
    const NodeId cond = lo::view<IfNode>(L, s).cond();
    const int tc = target_cond(L, NodeId(cond));
    if (tc == 1) {
      lower_stmt(L, lo::view<IfNode>(L, s).then_stmt());
      break;
    }
    BlockId join = BlockId::none();
    if (tc != 0) {
      const BlockId then_b = blk_new(L), else_b = blk_new(L);
      join = blk_new(L);
      lk_lower_cond(L, NodeId(cond), then_b, else_b, L.stmt_temps.size());
      L.cur = then_b;
      lower_stmt(L, lo::view<IfNode>(L, s).then_stmt());
      jump(L, join);
      L.cur = else_b;
    }
    const NodeId b = lo::view<IfNode>(L, s).else_stmt();
    if (!b.is_none() && lo::kind(L, b) == G_S_IF) {
      chain.push_back({join, stmt_begin(L, NodeId(b))});
      s = b;
      continue;
    }
    if (!b.is_none()) lower_stmt(L, NodeId(b));
    if (!join.is_none()) {
      jump(L, join);
      L.cur = join;
    }
    break;
  }
  while (!chain.empty()) {
    const Link& k = chain.back();
    stmt_end(L, k.scope);
    if (!k.join.is_none()) {
      jump(L, k.join);
      L.cur = k.join;
    }
    chain.pop_back();
  }
}

void lower_while(Lowerer& L, NodeId s) {
  const ListId specs = loop_open(L);
  const BlockId head = blk_new(L), body = blk_new(L), exit = blk_new(L);
  jump(L, head);
  L.cur = head;
  cpu_poll(L);
  lk_lower_cond(L, lo::view<WhileNode>(L, s).cond(), body, exit, L.stmt_temps.size());
  L.cur = body;
  const int32_t variant = loop_variant(L, ListId(specs));
  const BlockId latch = loop_latch(L, ListId(specs), BlockId(head));
  push_loop(L, exit, latch);
  lower_stmt(L, lo::view<WhileNode>(L, s).body());
  pop_loop(L);
  jump(L, latch);
  loop_close(L, ListId(specs), BlockId(latch), BlockId(head), variant);
  L.cur = exit;
}

// A for loop over an array, a view or a string (its bytes, as u8): the
// iterable kept in a slot, an index slot counting from 0, the length read
// anew in the head each iteration, and no bounds check on the element (the
// head's test keeps the index below the length). A view's record has an
// array's length and data words, so it is walked like the array it views.
void lower_for_each(Lowerer& L, NodeId s, BlockId head, BlockId body, BlockId step, BlockId exit, ListId specs) {
  const CheckedProgram& C = *L.ck;
  const auto loop = lo::view<ForNode>(L, s);
  const ListId names = loop.names(), types = loop.types();
  const NodeId iter = loop.iter();
  const int64_t n = lo::nlen(L, names);
  const int64_t tsyn = lo::nlen(L, types) >= n ? lo::word_at(L, types, n - 1) : 0;
  const int64_t declared = tsyn != 0 ? L.inst.ty_of(NodeId(tsyn)).raw() : 0;
  const bool by_ref = declared != 0 && C.is_ref(TypeId(declared));
  const ValueId it = autoderef(L, ValueId(lower_expr(L, NodeId(iter))), ty(L, NodeId(iter)));
  const TypeId S = rs(L, TypeId(C.deref_all(ty(L, NodeId(iter)))));
  const bool str = tk(C.types(), S) == G_TK_STRING;
  if (!str && tk(C.types(), S) != G_TK_ARRAY && tk(C.types(), S) != G_TK_VIEW)
    not_lowered(L, NodeId(s), "for loops over this iterable");
  if (str && by_ref) not_lowered(L, NodeId(s), "references to a string's bytes");
  const int32_t islot = new_slot(L);
  ins(L, G_K_SETLOCAL, islot, it, 0);
  const int64_t drops = lo::drop_list(L, NodeId(s));
  if (drops != 0 && lo::nlen(L, ListId(drops - 1)) > 0) bind(L, lo::name_at(L, ListId(drops - 1), 0), islot, TypeId(S));
  const int32_t idx = new_slot(L);
  ins(L, G_K_SETLOCAL, idx, konst(L, 0), 0);
  jump(L, head);
  L.cur = head;
  cpu_poll(L);
  const ValueId arr = ins(L, G_K_LOCAL, islot, 0, 0);
  const ValueId len = str ? str_len(L, arr) : arr_len(L, ValueId(arr), TypeId(S));
  const ValueId i = ins(L, G_K_LOCAL, idx, 0, 0);
  term(L, G_TM_BR, ins(L, G_K_BIN, G_O_LT, i, len), body, exit);
  L.cur = body;
  const TypeId E = str ? TY_U8 : rs(L, TypeId(C.elem_of(TypeId(S))));
  const ValueId a2 = ins(L, G_K_LOCAL, islot, 0, 0);
  ValueId j = ins(L, G_K_LOCAL, idx, 0, 0);
  ValueId elem;
  if (str) {
    if (L.mask_mode != 0) j = mask_index(L, ValueId(j), ValueId(str_len(L, a2)));
    elem = ins(L, G_K_LOAD, ins(L, G_K_ELEMADDR, str_bytes(L, a2), j, 1), 0, 1);
  } else {
    if (L.mask_mode != 0) j = mask_index(L, ValueId(j), arr_len(L, ValueId(a2), TypeId(S)));
    const ValueId d = ins(L, G_K_HLOAD, a2, 16, 8);
    const ValueId p = ins(L, G_K_ELEMADDR, d, j, elem_size(L, TypeId(E)));
    elem = (by_ref || tk(C.types(), E) == G_TK_STRUCT) ? p : ins(L, G_K_LOAD, p, 0, load_width(L, TypeId(E)));
  }
  const int32_t eslot = new_slot(L);
  bind(L, lo::name_at(L, names, n - 1), eslot, by_ref ? rs(L, TypeId(declared)) : TypeId(E));
  ins(L, G_K_SETLOCAL, eslot, elem, 0);
  if (n == 2) {
    const int32_t xslot = new_slot(L);
    bind(L, lo::name_at(L, names, 0), xslot, TypeId(G_TY_I64));
    ins(L, G_K_SETLOCAL, xslot, ins(L, G_K_LOCAL, idx, 0, 0), 0);
  }
  const int32_t variant = loop_variant(L, ListId(specs));
  const BlockId latch = loop_latch(L, ListId(specs), BlockId(step));
  push_loop(L, exit, latch);
  lower_stmt(L, lo::view<ForNode>(L, s).body());
  pop_loop(L);
  jump(L, latch);
  loop_close(L, ListId(specs), BlockId(latch), BlockId(step), variant);
  L.cur = step;
  const ValueId cur_idx = ins(L, G_K_LOCAL, idx, 0, 0);
  const ValueId next = ins(L, G_K_BIN, G_O_PLUS, cur_idx, konst(L, 1));
  ins(L, G_K_SETLOCAL, idx, next, 0);
  jump(L, head);
  L.cur = exit;
  emit_drops(L, NodeId(s));
}

void lower_for(Lowerer& L, NodeId s) {
  const ListId specs = loop_open(L);
  const BlockId head = blk_new(L), body = blk_new(L), step = blk_new(L), exit = blk_new(L);
  const ListId names = lo::view<ForNode>(L, s).names();
  const NodeId iter = lo::view<ForNode>(L, s).iter();
  if (lo::kind(L, iter) != G_E_RANGE) {
    lower_for_each(L, s, head, body, step, exit, specs);
    return;
  }
  const int32_t counter = new_slot(L);
  ins(L, G_K_SETLOCAL, counter, lower_expr(L, lo::view<RangeNode>(L, iter).start()), 0);
  bind(L, lo::name_at(L, names, 0), counter, TypeId(G_TY_I64));
  const int32_t end = new_slot(L);
  ins(L, G_K_SETLOCAL, end, lower_expr(L, lo::view<RangeNode>(L, iter).end()), 0);
  const bool inclusive = lo::view<RangeNode>(L, iter).inclusive() == 1;
  jump(L, head);
  L.cur = head;
  cpu_poll(L);
  const ValueId c = ins(L, G_K_LOCAL, counter, 0, 0);
  const ValueId e = ins(L, G_K_LOCAL, end, 0, 0);
  term(L, G_TM_BR, ins(L, G_K_BIN, inclusive ? G_O_LE : G_O_LT, c, e), body, exit);
  L.cur = body;
  const int32_t variant = loop_variant(L, ListId(specs));
  const BlockId latch = loop_latch(L, ListId(specs), BlockId(step));
  push_loop(L, exit, latch);
  lower_stmt(L, lo::view<ForNode>(L, s).body());
  pop_loop(L);
  jump(L, latch);
  loop_close(L, ListId(specs), BlockId(latch), BlockId(step), variant);
  L.cur = step;
  const ValueId c2 = ins(L, G_K_LOCAL, counter, 0, 0);
  if (inclusive) {
    const BlockId more = blk_new(L);
    const ValueId e2 = ins(L, G_K_LOCAL, end, 0, 0);
    term(L, G_TM_BR, ins(L, G_K_BIN, G_O_EQEQ, c2, e2), exit, more);
    L.cur = more;
  }
  const ValueId next = ins(L, G_K_BIN, G_O_PLUS, c2, konst(L, 1));
  ins(L, G_K_SETLOCAL, counter, next, 0);
  jump(L, head);
  L.cur = exit;
}

void lower_break(Lowerer& L, NodeId s, bool is_break) {
  if (L.loops.empty()) internal_failure("break or continue outside a loop");
  win_leave(L, true);
  ny_close_loop(L);
  emit_drops(L, NodeId(s));
  st_drop(L, static_cast<size_t>(L.loops.back().temps));
  drop_pending(L, static_cast<size_t>(L.loops.back().pends));
  leave_loop_regions(L);
  jump(L, is_break ? L.loops.back().exit : L.loops.back().cont);
}

void lower_return(Lowerer& L, NodeId s) {
  win_leave(L, false);
  if (inline_return(L, NodeId(s))) return;
  if (L.returns_pair || L.returns_fixed) ny_close_from(L, 0);
  if (return_pair_or_fixed(L, NodeId(s))) return;
  const NodeId e = lo::view<ExprStmt>(L, s).expr();
  ValueId v;
  ValueId tag = ValueId::none();
  if (!e.is_none()) {
    const bool call_fails = may_fail(L, NodeId(e));
    const NodeId f = L.cur_fn;
    const int64_t rnode = !f.is_none() ? lo::view<FnDecl>(L, f).result_type().raw() : 0;
    if (rnode != 0) no_conversion(L, NodeId(e), TypeId(L.inst.ty_of(NodeId(rnode))));
    v = lower_expr(L, NodeId(e));
    // A failing call returned from a failing function passes its tag on.
    if (call_fails) tag = L.task_failure;
    v = own(L, NodeId(e), v);
  } else {
    v = konst(L, 0);
  }
  // The open task blocks are closed before the postconditions are checked
  // and before anything is dropped or handed over.
  ny_close_from(L, 0);
  post_checks(L, L.cur_fn, s, ValueId(v), ValueId(tag));
  emit_drops(L, NodeId(s));
  drop_pending(L, ret_pd(L, 0));
  if (L.fn_can_fail) v = ins(L, G_K_PAIR, v, !tag.is_none() ? tag : konst(L, 0), 0);
  term(L, G_TM_RET, v, 0, 0);
}

void lower_stmt_in(Lowerer& L, NodeId s) {
  if (s.is_none()) return;
  const int64_t k = lo::kind(L, s);
  if (k == G_S_BLOCK) {
    const ListId list = lo::view<BlockNode>(L, s).stmts();
    const WindowTable& W = L.ck->windows();
    for (int64_t i = 0, n = lo::nlen(L, list); i < n; i++) {
      const NodeId x = lo::nat(L, list, i);
      // A statement that a softened error left without a meaning traps;
      // what follows it in the block is never reached, and its locals are
      // never bound, so neither they nor their drops are lowered.
      if (L.ck->soft_stmt_code(x) != 0) {
        lower_stmt(L, x);
        return;
      }
      // A statement that opens or closes a write window of invariant fields.
      const bool boundary = W.boundary(x.raw());
      if (boundary) win_opens(L, NodeId(x));
      lower_stmt(L, NodeId(x));
      if (boundary) win_closes(L, NodeId(x));
    }
    emit_drops(L, NodeId(s));
  } else if (k == G_S_VAR) {
    lower_var(L, s);
  } else if (k == G_S_EXPR) {
    const NodeId e = lo::view<ExprStmt>(L, s).expr();
    done_with(L, NodeId(e), lower_expr(L, NodeId(e)));
  } else if (k == G_S_IF) {
    lower_if(L, s);
  } else if (k == G_S_WHILE) {
    lower_while(L, s);
  } else if (k == G_S_FOR) {
    lower_for(L, s);
  } else if (k == G_S_RETURN) {
    lower_return(L, s);
  } else if (k == G_S_BREAK || k == G_S_CONTINUE) {
    lower_break(L, s, k == G_S_BREAK);
  } else if (k == G_S_SPECS) {
    lower_specs_stmt(L, NodeId(s));
  } else if (k == G_S_FNDECL) {
    lower_nested_fn(L, NodeId(s));
  } else if (k == G_S_IFLET) {
    lower_iflet(L, NodeId(s));
  } else if (k == G_S_FOROF) {
    lower_for_of(L, NodeId(s));
  } else if (k == G_S_FAIL) {
    lower_fail(L, NodeId(s));
  } else if (k == G_S_RESERVE) {
    lower_reserve(L, NodeId(s));
  } else if (k == G_S_TASK) {
    lower_task(L, NodeId(s));
  } else if (k == G_S_SPAWN) {
    lower_spawn(L, NodeId(s));
  } else if (k == G_S_SELECT) {
    lower_select(L, NodeId(s));
  } else if (k == G_S_MATCH) {
    lower_match(L, NodeId(s), false);
  }
}

}  // namespace

StmtScope stmt_begin(Lowerer& L, NodeId s) {
  StmtScope m;
  m.saved_line = L.kir.cur_line;
  const int64_t line = line_of(L, s);
  if (line != 0) L.kir.cur_line = line;
  m.temps = L.stmt_temps.size();
  m.unzeroed = L.stmt_unzeroed.size();
  m.block = L.cur;
  m.last = ValueId(L.kir.blk_last[m.block]);
  return m;
}

void stmt_end(Lowerer& L, const StmtScope& m) {
  st_drop(L, m.temps);
  st_pop(L, m.temps);
  st_zero(L, m.block, m.last, m.unzeroed);
  L.kir.cur_line = m.saved_line;
}

void lower_stmt(Lowerer& L, NodeId s) {
  if (s.is_none()) return;
  const StmtScope m = stmt_begin(L, s);
  if (const int64_t code = L.ck->soft_stmt_code(s); code != 0) {
    soft_trap(L, code, lo::line_no(L, s));
    stmt_end(L, m);
    return;
  }
  const bool locked = lk_take(L, s);
  lower_stmt_in(L, s);
  if (locked) lk_give(L);
  stmt_end(L, m);
}

void push_loop(Lowerer& L, BlockId exit, BlockId cont) {
  L.loops.push_back({exit, cont, static_cast<int32_t>(L.stmt_temps.size()),
                     static_cast<int32_t>(L.pending.size())});
}

void pop_loop(Lowerer& L) { L.loops.pop_back(); }

}  // namespace kvc
