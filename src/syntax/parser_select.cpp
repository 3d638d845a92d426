// Select statements. A select with an await arm stays a G_S_SELECT for
// the checker and lowering. Every other select waits on channels and a
// time limit, and is rewritten here into plain statements: a loop that
// tries each arm in order without blocking and, when none could run,
// blocks in __wait_any until a channel may have changed or the deadline
// has passed:
//
//   var sel.N.vR = <value of send arm R>;           (one per send arm)
//   let sel.N.dl = __clock_ns() + (d as i64);       (the sleep arm)
//   while (true) {
//     var sel.N.ws = [c.select_word(), ...];
//     var sel.N.seen = [c.select_version(), ...];
//     if (c.ready()) { let x = c.try_recv(); <body>; break; }         recv
//     if (let sel.N.bR = c.try_send(take(mut &sel.N.vR)))             send
//       sel.N.vR = sel.N.bR; else { <body>; break; }
//     if (__clock_ns() >= sel.N.dl) { <body>; break; }                sleep
//     __wait_any(&sel.N.ws, &sel.N.seen, sel.N.dl or 0);   (try'd when it may stop)
//   }
//
// N is the select node's id and R the arm's position. The generated names
// hold a "." and so never meet a name written in source. Every generated
// node is made at the token after the select's "}".
#include <string>
#include <vector>

#include "syntax/diag.h"
#include "syntax/parser.h"

namespace kvc::parser {

namespace {

constexpr const char* kArmKinds =
    "a select arm is a channel's rx.recv() or tx.send(v), a std::sleep(d), or (in async code) "
    "an await";

int64_t sel_node(ParserState& p, int64_t kind, int64_t a, int64_t b, int64_t c) {
  int64_t n = mk(p, kind);
  set_a(p, n, a);
  set_b(p, n, b);
  set_c(p, n, c);
  return n;
}

int64_t sel_list(ParserState& p, const std::vector<int64_t>& ids) { return list_of(p, ids); }

int64_t sel_ident(ParserState& p, int64_t name) {
  return sel_node(p, G_E_IDENT, name, name, 0);
}

// A fresh copy of an arm's receiver: a variable or a chain of fields over
// one. Each generated call gets its own copy, so no node has two parents.
// The chain is walked in a loop: its length is the source's, not bounded
// by the parser's nesting limit.
// A field of the form x.[f] keeps its slot g in the copy: without it the
// copy would name a field called f, another channel than the arm's.
int64_t sel_path(ParserState& p, int64_t n) {
  std::vector<int64_t> fields;  // outermost first
  int64_t x = n;
  while (p.tree.kinds[x] == G_E_FIELD) {
    fields.push_back(x);
    x = p.tree.a[x];
  }
  if (p.tree.kinds[x] != G_E_IDENT)
    perr(p, "E0630",
         "a select arm's channel is a variable or a field (let rx = ...; then rx.recv())");
  int64_t copy = sel_ident(p, p.tree.a[x]);
  for (size_t i = fields.size(); i-- > 0;) {
    copy = sel_node(p, G_E_FIELD, copy, p.tree.b[fields[i]], 0);
    set_g(p, copy, p.tree.g[fields[i]]);
  }
  return copy;
}

int64_t sel_call(ParserState& p, int64_t callee, const std::vector<int64_t>& args) {
  return sel_node(p, G_E_CALL, callee, sel_list(p, args), 0);
}

int64_t sel_method(ParserState& p, int64_t recv, const char* method,
                   const std::vector<int64_t>& args) {
  int64_t copy = sel_path(p, recv);
  int64_t field = sel_node(p, G_E_FIELD, copy, intern(p.interner, method), 0);
  return sel_call(p, field, args);
}

int64_t sel_builtin(ParserState& p, const char* name, const std::vector<int64_t>& args) {
  return sel_call(p, sel_ident(p, intern(p.interner, name)), args);
}

int64_t sel_ref(ParserState& p, int64_t name, bool mut) {
  return sel_node(p, G_E_REF, name, 0, mut ? 1 : 0);
}

// The arm's body followed by a break: the select is done.
int64_t sel_body(ParserState& p, int64_t stmt) {
  int64_t brk = mk(p, G_S_BREAK);
  return sel_node(p, G_S_BLOCK, sel_list(p, {stmt, brk}), 0, 0);
}

int64_t sel_var(ParserState& p, int64_t name, int64_t init, bool let) {
  int64_t v = sel_node(p, G_S_VAR, name, 0, init);
  set_d(p, v, let ? 1 : 0);
  return v;
}

bool is_await(const SyntaxTree& t, int64_t e) {
  if (t.kinds[e] == G_E_AWAIT) return true;
  return t.kinds[e] == G_E_TRY && t.a[e] != 0 && t.kinds[t.a[e]] == G_E_AWAIT;
}

bool is_sleep_call(const ParserState& p, int64_t e) {
  const SyntaxTree& t = p.tree;
  if (t.kinds[e] != G_E_CALL) return false;
  int64_t callee = t.a[e];
  if (t.kinds[callee] == G_E_IDENT) return name_is(p, t.a[callee], "sleep");
  return t.kinds[callee] == G_E_PATH && name_is(p, t.a[callee], "std") &&
         name_is(p, t.b[callee], "sleep");
}

}  // namespace

bool select_may_stop(const ParserState& p) {
  if (p.spawn_depth > 0) return true;
  if (p.fn_stack.empty()) return false;
  int64_t fails = p.tree.f[p.fn_stack.back()];
  int64_t n = fails == 0 ? 0 : list_len(p.tree, fails);
  int64_t names = static_cast<int64_t>(p.interner.names.size());
  for (int64_t i = 0; i < n; i++) {
    int64_t item = list_at(p.tree, fails, i);
    if (item > 0 && item < names && p.interner.names[item] == "Cancelled") return true;
  }
  return false;
}

int64_t select_channels(ParserState& p, int64_t sel, const std::vector<int64_t>& arms) {
  const std::string prefix = "sel." + std::to_string(sel) + ".";
  auto sel_name = [&](const std::string& suffix) { return intern(p.interner, prefix + suffix); };
  std::vector<int64_t> decls, words, versions, checks;
  int64_t deadline = 0;
  for (size_t r = 0; r < arms.size(); r++) {
    int64_t arm = arms[r];
    int64_t ev = p.tree.b[arm];
    int64_t body = p.tree.c[arm];
    int64_t bind = p.tree.a[arm];
    std::string method;
    int64_t chan = 0;
    if (p.tree.kinds[ev] == G_E_CALL && p.tree.kinds[p.tree.a[ev]] == G_E_FIELD) {
      int64_t callee = p.tree.a[ev];
      method = p.interner.names[p.tree.b[callee]];
      chan = p.tree.a[callee];
    }
    if (method == "recv") {
      words.push_back(sel_method(p, chan, "select_word", {}));
      versions.push_back(sel_method(p, chan, "select_version", {}));
      int64_t call = sel_method(p, chan, "try_recv", {});
      int64_t first = bind != 0 ? sel_var(p, bind, call, true) : sel_node(p, G_S_EXPR, call, 0, 0);
      int64_t ready = sel_method(p, chan, "ready", {});
      int64_t brk = mk(p, G_S_BREAK);
      int64_t then = sel_node(p, G_S_BLOCK, sel_list(p, {first, body, brk}), 0, 0);
      checks.push_back(sel_node(p, G_S_IF, ready, then, 0));
    } else if (method == "send") {
      int64_t args = p.tree.b[ev];
      if (args == 0 || list_len(p.tree, args) != 1)
        perr(p, "E0630", "a send arm sends one value: tx.send(v)");
      int64_t v = sel_name("v" + std::to_string(r));
      decls.push_back(sel_var(p, v, list_at(p.tree, args, 0), false));
      words.push_back(sel_method(p, chan, "select_word", {}));
      versions.push_back(sel_method(p, chan, "select_version", {}));
      int64_t taken = sel_builtin(p, "take", {sel_ref(p, v, true)});
      int64_t call = sel_method(p, chan, "try_send", {taken});
      int64_t back = sel_name("b" + std::to_string(r));
      // Operands are made one statement at a time: the order in which a
      // call's arguments are evaluated is the compiler's choice, and node
      // ids must not depend on it.
      int64_t target = sel_ident(p, v);
      int64_t put = sel_node(p, G_E_ASSIGN, G_O_ASSIGN, target, sel_ident(p, back));
      int64_t put_stmt = sel_node(p, G_S_EXPR, put, 0, 0);
      int64_t iflet = sel_node(p, G_S_IFLET, back, call, put_stmt);
      set_d(p, iflet, sel_body(p, body));
      checks.push_back(iflet);
    } else if (is_sleep_call(p, ev)) {
      if (deadline != 0) perr(p, "E0630", "a select has one sleep arm (its time limit)");
      int64_t callee = p.tree.a[ev];
      if (p.tree.kinds[callee] == G_E_IDENT) {
        const SyntaxTree& t = p.tree;
        fatal_at(p.tokens.file, t.lines[callee], t.span_starts[callee], t.span_ends[callee],
                 "E0234", "'sleep' is not a builtin's name any more: std::sleep(d) => ...");
      }
      int64_t args = p.tree.b[ev];
      if (args == 0) {
        // Without a duration there is no deadline to compute.
        const SyntaxTree& t = p.tree;
        fatal_at(p.tokens.file, t.lines[ev], t.span_starts[ev], t.span_ends[ev], "E0630",
                 "a sleep arm waits for a duration: std::sleep(d) => ...");
      }
      int64_t ty = sel_node(p, G_T_PRIM, G_K_I64, 0, 0);
      int64_t dur = sel_node(p, G_E_CAST, list_at(p.tree, args, 0), ty, 0);
      deadline = sel_name("dl");
      int64_t at = sel_node(p, G_E_BIN, G_O_PLUS, sel_builtin(p, "__clock_ns", {}), dur);
      decls.push_back(sel_var(p, deadline, at, true));
      int64_t now = sel_builtin(p, "__clock_ns", {});
      int64_t due = sel_node(p, G_E_BIN, G_O_GE, now, sel_ident(p, deadline));
      checks.push_back(sel_node(p, G_S_IF, due, sel_body(p, body), 0));
    } else {
      perr(p, "E0630", kArmKinds);
    }
  }
  if (words.empty()) perr(p, "E0635", "a select over channels needs a recv or send arm");

  int64_t ws = sel_name("ws");
  int64_t seen = sel_name("seen");
  std::vector<int64_t> loop_body;
  loop_body.push_back(sel_var(p, ws, sel_node(p, G_E_ARRAY, sel_list(p, words), 0, 0), false));
  loop_body.push_back(
      sel_var(p, seen, sel_node(p, G_E_ARRAY, sel_list(p, versions), 0, 0), false));
  loop_body.insert(loop_body.end(), checks.begin(), checks.end());
  int64_t limit = deadline != 0 ? sel_ident(p, deadline) : sel_node(p, G_E_INT, 0, 0, 0);
  int64_t wait =
      sel_builtin(p, "__wait_any", {sel_ref(p, ws, false), sel_ref(p, seen, false), limit});
  if (select_may_stop(p)) wait = sel_node(p, G_E_TRY, wait, 0, 0);
  loop_body.push_back(sel_node(p, G_S_EXPR, wait, 0, 0));
  int64_t yes = sel_node(p, G_E_BOOL, 1, 0, 0);
  int64_t loop =
      sel_node(p, G_S_WHILE, yes, sel_node(p, G_S_BLOCK, sel_list(p, loop_body), 0, 0), 0);
  decls.push_back(loop);
  p.tree.kinds[sel] = G_S_BLOCK;
  set_a(p, sel, sel_list(p, decls));
  set_b(p, sel, 0);
  return sel;
}

int64_t parse_select(ParserState& p) {
  int64_t sel = mk(p, G_S_SELECT);
  adv(p);
  expect(p, G_O_LBRACE);
  std::vector<int64_t> arms;
  while (kind0(p) != G_O_RBRACE && kind0(p) != G_T_EOF) {
    int64_t arm = mk(p, G_M_SELARM);
    if (accept(p, G_K_LET)) {
      set_a(p, arm, expect_name(p));
      expect(p, G_O_ASSIGN);
    }
    set_b(p, arm, parse_expr(p));
    expect(p, G_O_FATARROW);
    if (kind0(p) == G_O_LBRACE) {
      set_c(p, arm, parse_block(p));
    } else {
      int64_t s = mk(p, G_S_EXPR);
      set_a(p, s, parse_expr(p));
      set_c(p, arm, s);
    }
    arms.push_back(arm);
    accept(p, G_O_COMMA);
  }
  expect(p, G_O_RBRACE);
  if (arms.empty()) perr(p, "E0635", "select needs at least one arm");
  for (int64_t arm : arms) {
    if (is_await(p.tree, p.tree.b[arm])) {
      set_b(p, sel, sel_list(p, arms));
      return sel;
    }
  }
  return select_channels(p, sel, arms);
}

}  // namespace kvc::parser
