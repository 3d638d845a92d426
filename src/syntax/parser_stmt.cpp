// Statements: blocks, specification clauses, the statement dispatch,
// conditions and loops (with the if-let and while-let rewrites), match
// with its arms and patterns, and tuple destructuring.
#include <string>

#include "syntax/parser.h"

namespace kvc::parser {

// ---- blocks and specification clauses -------------------------------------------------

int64_t parse_block(ParserState& p) {
  int64_t b = mk(p, G_S_BLOCK);
  expect(p, G_O_LBRACE);
  // Items pushed after this mark belong to this block until finish turns them into its list.
  // Blocks nested in a statement set their own marks further up and take their items off again
  // before control returns here.
  int64_t m = mark(p);
  while (kind0(p) != G_O_RBRACE && kind0(p) != G_T_EOF) {
    item(p, parse_stmt(p));
    // A tuple destructuring returns one statement and queues the rest, so let (a, b) = f();
    // becomes three siblings in this block. They must be added before the next statement is
    // parsed, which may already use a and b. Swapping into a local list leaves the queue empty for
    // it.
    if (!p.deferred_stmts.empty()) {
      std::vector<int64_t> d;
      d.swap(p.deferred_stmts);
      for (int64_t s : d) item(p, s);
    }
  }
  set_a(p, b, finish(p, m));
  expect(p, G_O_RBRACE);
  return b;
}

bool is_spec_start(const ParserState& p) {
  if (kind0(p) != G_O_HASH) return false;
  int64_t k = kind_at(p, 1);
  return k == G_K_LET || k == G_K_REQUIRES || k == G_K_ENSURES || k == G_K_INVARIANT ||
         k == G_K_VARIANT;
}

// Expects is_spec_start to have held: the clause keyword is not checked again, and a keyword that
// matches none of the tests below becomes a requires clause.
int64_t parse_spec(ParserState& p) {
  adv(p);
  int64_t k = kind0(p);
  int64_t kind = k == G_K_LET         ? G_SP_LET
                 : k == G_K_ENSURES   ? G_SP_ENSURES
                 : k == G_K_INVARIANT ? G_SP_INVARIANT
                 : k == G_K_VARIANT   ? G_SP_VARIANT
                                      : G_SP_REQUIRES;
  int64_t n = mk(p, kind);
  adv(p);
  if (k == G_K_LET) {
    set_a(p, n, expect_name(p));
    expect(p, G_O_ASSIGN);
    set_b(p, n, parse_expr(p));
  } else {
    set_a(p, n, parse_expr(p));
  }
  expect(p, G_O_SEMI);
  return n;
}

// ---- statements -----------------------------------------------------------------------------

namespace {

// Tests for a word that the lexer delivers as a plain identifier, such as spawn or select. The
// caller must also look at the next token, since the same word may be a variable's name.
bool ident_word(const ParserState& p, std::string_view w) {
  return kind0(p) == G_T_IDENT && word_is(p, p.pos, w);
}

int64_t parse_spawn(ParserState& p) {
  int64_t s = mk(p, G_S_SPAWN);
  adv(p);
  // All loops on the stack are flagged, not just the innermost, since the spawn runs inside each
  // of them. This works because a loop pushes its node before its body is parsed.
  for (int64_t l : p.loop_stack) set_f(p, l, 1);
  if (kind0(p) == G_O_LBRACE) {
    // select_may_stop reads this depth: a channel select inside the block gets its wait wrapped in
    // a G_E_TRY. The call form below has no block and leaves the depth alone.
    p.spawn_depth++;
    set_a(p, s, parse_block(p));
    p.spawn_depth--;
    accept(p, G_O_SEMI);
    return s;
  }
  int64_t e = mk(p, G_S_EXPR);
  int64_t x = parse_expr(p);
  set_a(p, e, x);
  // The check is on the parsed node, not on the tokens, so spawn f(x) + 1; is refused too: its
  // outermost node is not a call.
  if (p.tree.kinds[x] != G_E_CALL)
    perr(p, "E0115", "spawn takes a call (spawn f(x);) or a block (spawn { ... })");
  set_a(p, s, e);
  if (accept(p, G_K_IN)) {
    int64_t i = mk(p, G_E_IDENT);
    int64_t n = expect_name(p);
    set_a(p, i, n);
    set_b(p, i, n);
    set_b(p, s, i);
  }
  expect(p, G_O_SEMI);
  return s;
}

int64_t parse_fail(ParserState& p) {
  int64_t n = mk(p, G_S_FAIL);
  adv(p);
  // A failure value written as a typed literal has its type parsed first. The type node is then
  // hung on an identifier made at the type's first token, which becomes the head that
  // parse_struct_lit continues from.
  if (typed_lit_ahead(p)) {
    int64_t s = p.pos;
    int64_t t = parse_type_base(p);
    int64_t h = mk_at(p, G_E_IDENT, s);
    set_b(p, h, p.tree.a[t]);
    set_f(p, h, t);
    set_a(p, n, parse_struct_lit(p, h));
  } else {
    set_a(p, n, parse_expr(p));
  }
  expect(p, G_O_SEMI);
  return n;
}

int64_t parse_reserve(ParserState& p) {
  int64_t r = mk(p, G_S_RESERVE);
  adv(p);
  set_a(p, r, parse_expr(p));
  expect_from_word(p);
  // Without the flag, the "{" after this expression could be read as the start of a struct literal
  // instead of the block. It is cleared before the block is parsed, where such literals are
  // allowed again.
  p.no_struct_lit = 1;
  set_b(p, r, parse_expr(p));
  p.no_struct_lit = 0;
  if (kind0(p) != G_O_LBRACE) perr(p, "E0101", "expected '{'");
  set_c(p, r, parse_block(p));
  if (accept(p, G_K_ELSE)) {
    if (kind0(p) != G_O_LBRACE) perr(p, "E0101", "expected '{'");
    set_d(p, r, parse_block(p));
  }
  return r;
}

}  // namespace

int64_t parse_stmt(ParserState& p) {
  DepthGuard guard(p);
  if (is_spec_start(p)) {
    int64_t s = mk(p, G_S_SPECS);
    // Consecutive clauses are gathered into one node, with the statement they precede in slot b.
    // When the clauses are the last thing in a block, b stays 0, so readers of the node must allow
    // for that.
    const int64_t m = mark(p);
    while (is_spec_start(p)) item(p, parse_spec(p));
    set_a(p, s, finish(p, m));
    if (kind0(p) != G_O_RBRACE) set_b(p, s, parse_stmt(p));
    return s;
  }
  int64_t k = kind0(p);
  int64_t k1 = kind_at(p, 1);
  switch (k) {
    case G_O_LBRACE: return parse_block(p);
    case G_K_IF: return parse_if(p);
    case G_K_WHILE: return parse_while(p);
    case G_K_FOR: return parse_for(p);
    case G_K_RETURN: {
      int64_t r = mk(p, G_S_RETURN);
      adv(p);
      if (kind0(p) != G_O_SEMI) set_a(p, r, parse_expr(p));
      expect(p, G_O_SEMI);
      return r;
    }
    case G_K_BREAK:
    case G_K_CONTINUE: {
      int64_t r = mk(p, k == G_K_BREAK ? G_S_BREAK : G_S_CONTINUE);
      adv(p);
      expect(p, G_O_SEMI);
      return r;
    }
    case G_K_MATCH: {
      int64_t r = parse_match(p, 0);
      accept(p, G_O_SEMI);
      return r;
    }
    case G_K_LET:
    case G_K_VAR: return parse_local_var(p);
    case G_O_SEMI: {
      int64_t r = mk(p, G_S_EMPTY);
      adv(p);
      return r;
    }
    default: break;
  }
  // Two tokens of lookahead decide: "task {" and "task name {" are statements. With anything else
  // after it, the keyword goes on to the checks below, where "task fn" gets its own error.
  if (k == G_K_TASK &&
      (k1 == G_O_LBRACE || (k1 == G_T_IDENT && kind_at(p, 2) == G_O_LBRACE))) {
    int64_t t = mk(p, G_S_TASK);
    adv(p);
    if (kind0(p) == G_T_IDENT) {
      set_b(p, t, val0(p));
      adv(p);
    }
    set_a(p, t, parse_block(p));
    return t;
  }
  // The next token keeps the word usable as a name: spawn(x); and spawn = y; are still parsed as
  // expression statements.
  if (ident_word(p, "spawn") && (k1 == G_O_LBRACE || k1 == G_T_IDENT)) return parse_spawn(p);
  if (ident_word(p, "select") && k1 == G_O_LBRACE) return parse_select(p);
  // Has to come before the general refusal of async further down, which would otherwise hide this
  // more exact message.
  if ((k == G_K_TASK || k == G_K_ASYNC) && k1 == G_K_FN)
    perr(p, "E0114", "a nested function cannot be async or a task fn (declare it at the top level)");
  if ((k == G_K_FN && k1 == G_T_IDENT) || (k == G_K_PURE && k1 == G_K_FN)) {
    int64_t d = mk(p, G_S_FNDECL);
    // Clauses still pending here would have no owner, so they are refused before parse_fn runs.
    if (!p.pending_specs.empty())
      perr(p, "E0801", "a specification must come before a top-level function or a loop");
    int64_t f = parse_fn(p);
    set_a(p, d, f);
    if (p.tree.d[f] == 0) perr(p, "E0101", "expected '{' (a nested function has a body)");
    return d;
  }
  if (k == G_K_FAIL) return parse_fail(p);
  if (k == G_K_RESERVE) return parse_reserve(p);
  if (k == G_K_WORK || k == G_K_ASYNC) perr(p, "E0115", "this statement is not supported");
  int64_t e = mk(p, G_S_EXPR);
  set_a(p, e, parse_expr(p));
  expect(p, G_O_SEMI);
  return e;
}

// ---- conditions and loops ------------------------------------------------------------------

int64_t parse_if(ParserState& p) {
  // A flat "else if" chain is read in a loop, one link per branch, so that
  // a chain of any length is no nesting; each "if" after an "else" gives
  // the same nodes, in the same order, as parsing it as a statement would.
  int64_t first = 0;
  int64_t prev = 0;  // the "if" whose else slot takes the next link
  for (;;) {
    int64_t i = mk(p, G_S_IF);
    // The link is set before the new branch is parsed. For if (a) x; else if (b) y; else z; the
    // first node's c holds the second node, and the second node's c holds z.
    if (prev != 0) set_c(p, prev, i);
    if (first == 0) first = i;
    adv(p);
    expect(p, G_O_LPAREN);
    // A let condition ends the loop because parse_let_cond reads the body and any else itself. It
    // changes the kind of node i in place, so the link from the previous branch stays valid.
    if (accept(p, G_K_LET)) {
      parse_let_cond(p, i, 0);
      return first;
    }
    set_a(p, i, parse_expr(p));
    expect(p, G_O_RPAREN);
    set_b(p, i, parse_stmt(p));
    if (!accept(p, G_K_ELSE)) return first;
    if (kind0(p) != G_K_IF) {
      set_c(p, i, parse_stmt(p));
      return first;
    }
    prev = i;
  }
}

int64_t let_body(ParserState& p, int64_t in_loop) {
  return in_loop ? parse_block(p) : parse_stmt(p);
}

void parse_let_cond(ParserState& p, int64_t i, int64_t in_loop) {
  // An identifier followed by "::" means a pattern, and the node becomes a match of two arms: the
  // pattern, then a wildcard for everything else. A plain name takes the if-let path at the end.
  if (kind0(p) == G_T_IDENT && kind_at(p, 1) == G_O_COLCOL) {
    int64_t pat = parse_pattern(p);
    expect(p, G_O_ASSIGN);
    p.tree.kinds[i] = G_S_MATCH;
    set_a(p, i, parse_expr(p));
    expect(p, G_O_RPAREN);
    int64_t m1 = mk(p, G_M_ARM);
    set_a(p, m1, list_of(p, {pat}));
    set_c(p, m1, let_body(p, in_loop));
    int64_t m2 = mk(p, G_M_ARM);
    int64_t w = mk(p, G_P_WILD);
    set_a(p, m2, list_of(p, {w}));
    int64_t other;
    // In a loop the wildcard arm is the way out: while (let E::V = e) { ... } breaks on the first
    // value that is not E::V. No else is read in that case.
    if (in_loop)
      other = mk(p, G_S_BREAK);
    else if (accept(p, G_K_ELSE))
      other = parse_stmt(p);
    else
      other = mk(p, G_S_EMPTY);
    set_c(p, m2, other);
    set_b(p, i, list_of(p, {m1, m2}));
    return;
  }
  // An if-let keeps its else in d, unlike a plain if, which keeps it in c, because c is taken by
  // the body. select_channels builds its send arms with the same slots.
  p.tree.kinds[i] = G_S_IFLET;
  set_a(p, i, expect_name(p));
  expect(p, G_O_ASSIGN);
  set_b(p, i, parse_expr(p));
  expect(p, G_O_RPAREN);
  set_c(p, i, let_body(p, in_loop));
  if (in_loop)
    set_d(p, i, mk(p, G_S_BREAK));
  else if (accept(p, G_K_ELSE))
    set_d(p, i, parse_stmt(p));
}

int64_t parse_while(ParserState& p) {
  int64_t w = mk(p, G_S_WHILE);
  adv(p);
  expect(p, G_O_LPAREN);
  if (accept(p, G_K_LET)) {
    // while (let x = e) { ... } becomes while (true) { if (let x = e) { ... } else break; }, so e
    // is evaluated anew on each pass.
    int64_t c = mk(p, G_E_BOOL);
    set_a(p, c, 1);
    set_a(p, w, c);
    // Pushed before the condition is read, since the rewrite moves the condition into the loop's
    // body. A plain while pushes after its condition.
    p.loop_stack.push_back(w);
    int64_t k = mk(p, G_S_BLOCK);
    int64_t i = mk(p, G_S_IF);
    parse_let_cond(p, i, 1);
    set_a(p, k, list_of(p, {i}));
    set_b(p, w, k);
    p.loop_stack.pop_back();
    return w;
  }
  set_a(p, w, parse_expr(p));
  expect(p, G_O_RPAREN);
  p.loop_stack.push_back(w);
  set_b(p, w, parse_block(p));
  p.loop_stack.pop_back();
  return w;
}

int64_t parse_for(ParserState& p) {
  int64_t f = mk(p, G_S_FOR);
  adv(p);
  expect(p, G_O_LPAREN);
  const int64_t m = mark(p);  // flag, name, type per binding
  for (;;) {
    int64_t flag = 0;
    if (accept(p, G_K_LET))
      flag = 1;
    else if (!accept(p, G_K_VAR))
      perr(p, "E0101", "expected 'let' or 'var'");
    int64_t name = expect_name(p);
    // The "of" form is recognised on the first binding, before anything has been pushed, so
    // returning here leaves no items behind the mark.
    if (pushed(p, m) == 0 && kind0(p) == G_T_IDENT && word_is(p, p.pos, "of"))
      return parse_for_of(p, f, name, flag);
    item(p, flag);
    item(p, name);
    expect(p, G_O_COLON);
    item(p, parse_type(p));
    if (!accept(p, G_O_COMMA)) break;
  }
  // Splits the flat triples into parallel lists. For (let a: T, var b: U) the items are 1, a, T,
  // 0, b, U, which gives names a, b, types T, U and flags 1, 0. The items stay in place for all
  // three calls, so they must then be dropped, or an enclosing list would collect them.
  set_a(p, f, finish_nth(p, m, 3, 1));
  set_b(p, f, finish_nth(p, m, 3, 2));
  set_e(p, f, finish_nth(p, m, 3, 0));
  drop_items(p, m);
  expect(p, G_K_IN);
  int64_t x = parse_expr(p);
  // The range node is built here, after its lower bound has been parsed as an ordinary expression.
  // Slot c is 1 when the upper bound is included.
  if (kind0(p) == G_O_DOTDOT || kind0(p) == G_O_DOTDOTEQ) {
    int64_t r = mk(p, G_E_RANGE);
    if (kind0(p) == G_O_DOTDOTEQ) set_c(p, r, 1);
    adv(p);
    set_a(p, r, x);
    set_b(p, r, parse_expr(p));
    x = r;
  }
  set_c(p, f, x);
  expect(p, G_O_RPAREN);
  p.loop_stack.push_back(f);
  set_d(p, f, parse_block(p));
  p.loop_stack.pop_back();
  return f;
}

int64_t parse_for_of(ParserState& p, int64_t f, int64_t name, int64_t let_flag) {
  if (!let_flag) perr(p, "E0101", "a field of a type is bound with let: for (let f of T)");
  adv(p);
  // The node made for the plain loop is reused under another kind, and its slots change meaning:
  // the body is in c here, but in d for G_S_FOR.
  p.tree.kinds[f] = G_S_FOROF;
  set_a(p, f, name);
  set_b(p, f, parse_type(p));
  expect(p, G_O_RPAREN);
  p.loop_stack.push_back(f);
  set_c(p, f, parse_block(p));
  p.loop_stack.pop_back();
  return f;
}

int64_t parse_build(ParserState& p) {
  int64_t u = mk(p, G_E_BUILD);
  adv(p);
  expect(p, G_O_LPAREN);
  expect(p, G_K_LET);
  set_a(p, u, expect_name(p));
  if (kind0(p) == G_T_IDENT && word_is(p, p.pos, "of"))
    adv(p);
  else
    perr(p, "E0101", "expected 'of': ...for (let f of T) { value }");
  set_b(p, u, parse_type(p));
  expect(p, G_O_RPAREN);
  expect(p, G_O_LBRACE);
  set_c(p, u, parse_expr(p));
  expect(p, G_O_RBRACE);
  return u;
}

// ---- match, arms and patterns -----------------------------------------------------------------

int64_t parse_match(ParserState& p, int64_t expr_form) {
  int64_t n = mk(p, expr_form ? G_E_MATCH : G_S_MATCH);
  adv(p);
  expect(p, G_O_LPAREN);
  set_a(p, n, parse_expr(p));
  expect(p, G_O_RPAREN);
  expect(p, G_O_LBRACE);
  const int64_t m = mark(p);
  while (kind0(p) != G_O_RBRACE && kind0(p) != G_T_EOF) {
    // Remembers where the arm starts, because type_alternatives may go back and parse it again.
    // The copies it pushes land right after the first arm in this same list.
    int64_t first = p.pos;
    int64_t arm = parse_arm(p, expr_form);
    item(p, arm);
    type_alternatives(p, arm, first, expr_form);
    accept(p, G_O_COMMA);
  }
  expect(p, G_O_RBRACE);
  set_b(p, n, finish(p, m));
  return n;
}

int64_t parse_arm(ParserState& p, int64_t expr_form) {
  int64_t arm = mk(p, G_M_ARM);
  const int64_t m = mark(p);
  item(p, parse_pattern(p));
  while (accept(p, G_O_PIPE)) item(p, parse_pattern(p));
  // Counted before finish, which takes the items off.
  const bool one_pat = pushed(p, m) == 1;
  const int64_t pats = finish(p, m);
  set_a(p, arm, pats);
  if (accept(p, G_K_IF)) set_b(p, arm, parse_expr(p));
  expect(p, G_O_FATARROW);
  // In an expression match, a lone fail pattern followed by "{" gets a block as its body. Its d
  // stays 0, which tells it apart from arms whose body is an expression.
  bool fail_block =
      one_pat && p.tree.kinds[list_at(p.tree, pats, 0)] == G_P_FAIL && kind0(p) == G_O_LBRACE;
  if (expr_form && !fail_block) {
    set_c(p, arm, parse_expr(p));
    set_d(p, arm, 1);
  } else if (kind0(p) == G_O_LBRACE) {
    set_c(p, arm, parse_block(p));
  } else {
    int64_t e = mk(p, G_S_EXPR);
    set_a(p, e, parse_expr(p));
    accept(p, G_O_SEMI);
    set_c(p, arm, e);
  }
  return arm;
}

// Splits u8 | u16 => body into two arms with one type and one body each. This applies when all
// alternatives are plain types; one struct, enum or type-parameter pattern leaves the arm whole.
// New arms go onto the caller's open item list.
void type_alternatives(ParserState& p, int64_t arm, int64_t first_tok, int64_t expr_form) {
  const int64_t pats = p.tree.a[arm];
  const int64_t count = list_len(p.tree, pats);
  if (count < 2) return;
  for (int64_t i = 0; i < count; i++) {
    int64_t q = list_at(p.tree, pats, i);
    if (p.tree.kinds[q] != G_P_TYPE || p.tree.b[q] != 0 || p.tree.c[q] != 0) return;
  }
  int64_t after = p.pos;
  set_a(p, arm, list_of(p, {list_at(p.tree, pats, 0)}));
  for (int64_t i = 1; i < count; i++) {
    // Rewinding to the arm's first token yields a new body for each alternative, so no node gets
    // two parents. With three alternatives the guard and body are parsed three times, and nested
    // arms of this form multiply that.
    p.pos = first_tok;
    int64_t copy = parse_arm(p, expr_form);
    set_a(p, copy, list_of(p, {list_at(p.tree, pats, i)}));
    item(p, copy);
  }
  p.pos = after;
}

namespace {

// An integer or character pattern's value; *above is set for a literal of
// 2^63 or more, whose word then reads unsigned. A pattern holds one word:
// a literal beyond 64 bits is refused.
int64_t pat_int_word(ParserState& p, int64_t* above) {
  bool neg = accept(p, G_O_MINUS);
  int64_t v;
  *above = 0;
  if (kind0(p) == G_T_CHAR) {
    v = val0(p);
    adv(p);
  } else {
    int64_t t = expect(p, G_T_INT);
    v = p.tokens.vals[t];
    if (p.tokens.wides[t] != 0) {
      // A negated literal may reach exactly 2^63. So -9223372036854775808 passes with *above at 0,
      // while -9223372036854775809 is refused. Unsigned, 18446744073709551615 passes as the word
      // -1 with *above at 1.
      const bool fits = p.tokens.highs[t] == 0 && (!neg || v == INT64_MIN);
      if (!fits) perr(p, "E0107", "an integer pattern holds at most 64 bits: compare in a guard (x if x == ...)");
      *above = neg ? 0 : 1;
    }
  }
  // Wrapping negation: "-9223372036854775808" then keeps its own value.
  if (neg) v = static_cast<int64_t>(0 - static_cast<uint64_t>(v));
  return v;
}

}  // namespace

int64_t parse_pat_int(ParserState& p) {
  int64_t above = 0;
  return pat_int_word(p, &above);
}

int64_t parse_pattern(ParserState& p) {
  DepthGuard guard(p);
  int64_t k = kind0(p);
  int64_t k1 = kind_at(p, 1);
  if (k == G_K_STRUCT || k == G_K_ENUM) {
    int64_t n = mk(p, G_P_TYPE);
    set_b(p, n, k == G_K_STRUCT ? 1 : 2);
    adv(p);
    return n;
  }
  // The comparison relies on the order of the token constants: a kind placed between G_K_U8 and
  // G_K_STRING is taken as the start of a type here. An identifier before "?" or "[" is recorded
  // as a type parameter in c.
  if ((k >= G_K_U8 && k <= G_K_STRING) ||
      (k == G_T_IDENT && (k1 == G_O_QUESTION || k1 == G_O_LBRACK))) {
    int64_t n = mk(p, G_P_TYPE);
    if (k == G_T_IDENT) {
      int64_t tp = mk(p, G_D_TPARAM);
      set_a(p, tp, val0(p));
      set_c(p, n, tp);
    }
    set_a(p, n, parse_type(p));
    return n;
  }
  if (k == G_T_IDENT) {
    int64_t x = val0(p);
    bool under = word_is(p, p.pos, "_");
    // Tested before the wildcard, since "_: item" also starts with an underscore. In that case a
    // stays 0 and nothing is bound.
    if (k1 == G_O_COLON) {
      int64_t n = mk(p, G_P_FAIL);
      if (!under) set_a(p, n, x);
      adv(p);
      adv(p);
      set_b(p, n, fail_item(p));
      return n;
    }
    if (under) {
      int64_t n = mk(p, G_P_WILD);
      adv(p);
      return n;
    }
    int64_t n = mk(p, G_P_BIND);
    set_a(p, n, x);
    adv(p);
    if (kind0(p) == G_O_LPAREN) perr(p, "E0115", "enum payloads are not supported");
    if (kind0(p) == G_O_COLCOL) {
      p.tree.kinds[n] = G_P_ENUM;
      int64_t enum_name = 0;
      int64_t last = path_tail(p, x, &enum_name);
      set_a(p, n, enum_name);
      set_b(p, n, last);
      if (kind0(p) == G_O_LPAREN)
        perr(p, "E0120", "a variant's fields are matched by name: E::V { field, other: x, .. }");
      if (kind0(p) == G_O_LBRACE) parse_variant_fields(p, n);
    }
    return n;
  }
  if (k == G_T_INT || k == G_T_CHAR || k == G_O_MINUS) {
    int64_t n = mk(p, G_P_INT);
    int64_t above = 0;
    set_a(p, n, pat_int_word(p, &above));
    set_d(p, n, above);
    // Each bound carries its own flag, d for the lower and e for the upper, since one may be 2^63
    // or more while the other is not. 1..=5 gives a = 1, b = 5 and c = 1.
    if (kind0(p) == G_O_DOTDOT || kind0(p) == G_O_DOTDOTEQ) {
      p.tree.kinds[n] = G_P_RANGE;
      if (kind0(p) == G_O_DOTDOTEQ) set_c(p, n, 1);
      adv(p);
      set_b(p, n, pat_int_word(p, &above));
      set_e(p, n, above);
    }
    return n;
  }
  if (k == G_T_STR) {
    int64_t n = mk(p, G_P_STR);
    set_a(p, n, add_string(p, p.pos));
    adv(p);
    return n;
  }
  // Booleans share the integer pattern's node, so the node alone does not tell true from 1.
  if (k == G_K_TRUE || k == G_K_FALSE) {
    int64_t n = mk(p, G_P_INT);
    set_a(p, n, k == G_K_TRUE ? 1 : 0);
    adv(p);
    return n;
  }
  if (k == G_O_LPAREN) perr(p, "E0113", "tuples are not supported");
  if (k == G_O_LBRACE) perr(p, "E0115", "this pattern is not supported");
  // No return follows, so the function depends on perr not coming back.
  perr(p, "E0102", "expected a pattern");
}

void parse_variant_fields(ParserState& p, int64_t n) {
  expect(p, G_O_LBRACE);
  const int64_t m = mark(p);  // field name, sub-pattern per field
  bool rest = false;
  for (;;) {
    if (kind0(p) == G_O_RBRACE) break;
    // ".." has to be last: the loop stops and the closing brace is expected next. It sets f on the
    // pattern, marking that fields were left out.
    if (accept(p, G_O_DOTDOT)) {
      rest = true;
      break;
    }
    bool mut1 = accept(p, G_K_MUT);
    int64_t ft = p.pos;
    int64_t f = expect_name(p);
    int64_t sub;
    if (accept(p, G_O_COLON)) {
      // mut may stand before the field or before the new name, with the same effect. On "_" it is
      // accepted and has no effect, as nothing is bound.
      bool mut2 = accept(p, G_K_MUT);
      int64_t bt = p.pos;
      int64_t b = expect_name(p);
      if (word_is(p, bt, "_")) {
        sub = mk_at(p, G_P_WILD, bt);
      } else {
        sub = mk_at(p, G_P_BIND, bt);
        set_a(p, sub, b);
        if (mut1 || mut2) set_f(p, sub, 1);
      }
    } else {
      sub = mk_at(p, G_P_BIND, ft);
      set_a(p, sub, f);
      if (mut1) set_f(p, sub, 1);
    }
    item(p, f);
    item(p, sub);
    if (!accept(p, G_O_COMMA)) break;
  }
  expect(p, G_O_RBRACE);
  // E::V { a, b: x, .. } gives the field names a, b in c and the bindings a, x in d, matched by
  // position.
  set_c(p, n, finish_nth(p, m, 2, 0));
  set_d(p, n, finish_nth(p, m, 2, 1));
  drop_items(p, m);
  if (rest) set_f(p, n, 1);
}

int64_t parse_destructure(ParserState& p) {
  bool is_let = kind0(p) == G_K_LET;
  int64_t kw = p.pos;
  adv(p);
  expect(p, G_O_LPAREN);
  std::vector<int64_t> toks, names;
  while (kind0(p) != G_O_RPAREN) {
    toks.push_back(p.pos);
    names.push_back(expect_name(p));
    if (!accept(p, G_O_COMMA)) break;
  }
  expect(p, G_O_RPAREN);
  if (names.size() < 2) perr(p, "E0113", "a tuple has two elements or more: let (a, b) = ...");
  // let (a, b) = f(); becomes let __tuple1 = f(); followed by one declaration per name that takes
  // its element out. The hidden variable is a let even when the source says var; the keyword
  // affects the named variables.
  int64_t hidden = mk_at(p, G_S_VAR, kw);
  set_d(p, hidden, 1);
  p.temp_count++;
  int64_t hname = intern(p.interner, "__tuple" + std::to_string(p.temp_count));
  set_a(p, hidden, hname);
  if (accept(p, G_O_COLON)) set_b(p, hidden, parse_type(p));
  expect(p, G_O_ASSIGN);
  set_c(p, hidden, parse_expr(p));
  expect(p, G_O_SEMI);
  for (size_t i = 0; i < names.size(); i++) {
    int64_t t = toks[i];
    // Skipping keeps the index: let (a, _, c) takes elements 0 and 2, and element 1 stays in the
    // hidden variable.
    if (word_is(p, t, "_")) continue;
    int64_t v = mk_at(p, G_S_VAR, t);
    if (is_let) set_d(p, v, 1);
    set_a(p, v, names[i]);
    int64_t take = mk_at(p, G_E_TAKE, t);
    int64_t id = mk_at(p, G_E_IDENT, t);
    set_a(p, id, hname);
    set_b(p, id, hname);
    set_a(p, take, id);
    set_b(p, take, intern(p.interner, std::to_string(i)));
    set_c(p, v, take);
    // Just the hidden declaration is returned. parse_block empties this queue right after the
    // statement, which puts the names in the enclosing block's scope.
    p.deferred_stmts.push_back(v);
  }
  return hidden;
}

}  // namespace kvc::parser
