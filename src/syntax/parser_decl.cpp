// Declarations: the top-level dispatch, imports, variables and
// annotations, functions and their parameters, function expressions,
// structs, failure types, enums and type aliases.
#include <string>

#include "syntax/diag.h"
#include "syntax/parser.h"

namespace kvc::parser {

namespace {

// Used twice: parse_toplevel checks the token that follows the annotation, and parse_fn checks the
// words right before fn.
constexpr const char* kTestFnMsg = "a #test function is a fn or an async fn: #test fn name() -> i32";

// extern, kpl, packed and ffi reach the parser as plain identifiers, so they are told by their
// text. k counts tokens from the current one.
bool is_ident_word(const ParserState& p, int64_t k, std::string_view w) {
  return kind_at(p, k) == G_T_IDENT && word_is(p, p.pos + k, w);
}

}  // namespace

// parse_fn takes async, task and pure in a loop before fn, so any of the four can be the first
// token of a function.
bool fn_start(int64_t kind) {
  return kind == G_K_FN || kind == G_K_ASYNC || kind == G_K_TASK || kind == G_K_PURE;
}

// The word extern opens a declaration when struct, '(' or the start of a function follows it;
// before anything else it stays an ordinary name.
bool extern_ahead(const ParserState& p) {
  if (!is_ident_word(p, 0, "extern")) return false;
  int64_t k = kind_at(p, 1);
  return k == G_K_STRUCT || k == G_O_LPAREN || fn_start(k);
}

// ---- top level -------------------------------------------------------------------------

int64_t parse_toplevel(ParserState& p) {
  // A '#' item makes no node, so it is stored in p and the loop goes round to the declaration it
  // belongs to.
  for (;;) {
    int64_t t = kind0(p);
    // Checked on every round, so in "#test #inline fn f()" both the second '#' and the fn are let
    // through. The flag stays set until parse_fn clears it.
    if (p.pending_test) {
      bool ok = fn_start(t) || t == G_O_HASH || (t == G_K_EXPORT && fn_start(kind_at(p, 1)));
      if (!ok) perr(p, "E0901", kTestFnMsg);
    }
    if (t == G_K_IMPORT) return parse_import(p);
    if (t == G_O_HASH) {
      // Specifications pile up in pending_specs until parse_fn moves them into its node. Any other
      // '#' is an annotation word, which sets a flag instead.
      if (is_spec_start(p)) {
        p.pending_specs.push_back(parse_spec(p));
      } else {
        adv(p);
        note_annotation(p);
      }
      continue;
    }
    // Needed before the check on specifications, because an extern function may carry them too.
    bool e = extern_ahead(p);
    // An export passes here whatever it exports. The nested call for the exported declaration
    // checks again, so a specification before "export struct" is still refused.
    if (!p.pending_specs.empty() && !fn_start(t) && t != G_K_EXPORT && !e)
      perr(p, "E0801", "a specification must come before a function or a loop");
    if (t == G_K_EXPORT) {
      int64_t k1 = kind_at(p, 1);
      // parse_import skips its first token without looking at it, so it also reads "export { a }
      // from" and "export m from".
      if (k1 == G_O_LBRACE) return parse_import(p);
      if (k1 == G_T_IDENT && at_from_word(p, 2)) return parse_import(p);
      if (k1 == G_T_IDENT && kind_at(p, 2) == G_O_SEMI) {
        int64_t n = mk(p, G_D_EXPORT);
        adv(p);
        set_a(p, n, expect_name(p));
        expect(p, G_O_SEMI);
        return n;
      }
      adv(p);
      DepthGuard guard(p);  // "export export ..." recurses once per word
      int64_t n = parse_toplevel(p);
      // Zero stands for no node, so it is not recorded as exported.
      if (n != 0) p.exported.push_back(n);
      return n;
    }
    if (e) return parse_extern(p);
    if (is_ident_word(p, 0, "kpl") && kind_at(p, 1) == G_K_FN) return parse_kpl_fn(p);
    if (is_ident_word(p, 0, "kpl") && kind_at(p, 1) == G_K_VAR) {
      // Skips kpl, because parse_var expects to stand on let or var.
      adv(p);
      int64_t v = parse_var(p);
      // Slot c is the value and slot b the type: "kpl var x: i32;" passes, while "kpl var x = 1;"
      // has a value and no type and is refused.
      if (p.tree.c[v] != 0 || p.tree.b[v] == 0)
        perr(p, "E0124", "an kpl var has a type and no value: the KPL's data has it");
      p.kpl_vars.push_back(v);
      return v;
    }
    if (is_ident_word(p, 0, "ffi") && kind_at(p, 1) == G_T_IDENT && kind_at(p, 2) == G_O_ASSIGN)
      perr(p, "E0115",
           "a C function is declared with extern fn, its parameters named: extern fn strlen(s: "
           "string) -> i64;");
    // This has to come before the parse_var call, which would hand a '(' to parse_destructure, the
    // form for locals.
    if ((t == G_K_LET || t == G_K_VAR) && kind_at(p, 1) == G_O_LPAREN)
      perr(p, "E0113", "a destructuring let is in a function: let (a, b) = ...");
    if (t == G_K_LET || t == G_K_VAR) return parse_var(p);
    if (fn_start(t)) return parse_fn(p);
    if (t == G_K_STRUCT) return parse_struct(p);
    if (is_ident_word(p, 0, "packed") && kind_at(p, 1) == G_K_STRUCT) {
      // parse_struct moves this into layout_kinds and resets it, so it reaches just the struct
      // that follows.
      p.pending_layout = 2;
      adv(p);
      return parse_struct(p);
    }
    if (t == G_K_ENUM) return parse_enum(p);
    if (t == G_K_TYPE) return parse_alias(p);
    if (t == G_K_INTERFACE) return parse_interface(p);
    if (t == G_K_IMPL) return parse_impl(p);
    // parse_struct looks at the keyword itself to tell a failure type from a struct, so the token
    // must not be skipped here.
    if (t == G_K_FAILURE) return parse_struct(p);
    // For a stray ';' after a closing brace, the fix replaces the span of the ';' with nothing.
    // The test of p.pos comes first so that the look back has a token to read.
    if (t == G_O_SEMI && p.pos > 0 && kind_at(p, -1) == G_O_RBRACE)
      pfix(p, "drop", p.tokens.starts[p.pos], p.tokens.end(p.pos), "");
    perr(p, "E0102", "expected a declaration");
  }
}

// ---- imports ------------------------------------------------------------------------------

int64_t parse_import(ParserState& p) {
  // Slot a is the path's string, b the imported names, c their local names and d the module's
  // name. A braces import fills b and c, a module import fills d.
  int64_t node = mk(p, G_D_IMPORT);
  adv(p);
  if (kind0(p) == G_O_LBRACE) {
    adv(p);
    int64_t m = mark(p);
    // The imported names are being collected on the list stack, so the local names wait in a
    // vector until that list is finished.
    std::vector<int64_t> locals;
    while (kind0(p) != G_O_RBRACE && kind0(p) != G_T_EOF) {
      int64_t n = expect_name(p);
      item(p, n);
      // The two lists stay the same length: { x, y: z } gives x, y in slot b and x, z in slot c.
      locals.push_back(accept(p, G_O_COLON) ? expect_name(p) : n);
      // After a comma the loop tests for '}' again, so a trailing comma is accepted.
      if (!accept(p, G_O_COMMA)) break;
    }
    set_b(p, node, finish(p, m));
    set_c(p, node, list_of(p, locals));
    expect(p, G_O_RBRACE);
  } else if (kind0(p) != G_T_IDENT) {
    const TokenStream& ts = p.tokens;
    fatal_help(ts.file, ts.lines[p.pos], ts.starts[p.pos], ts.end(p.pos), "E0101",
               "expected a module's name or { names } after import, found " + kind_text(kind0(p)),
               "import m from \"path\"; (then m::name), or import { name, other } from \"path\"; "
               "(each name bare): there is no import *");
  } else {
    set_d(p, node, expect_name(p));
  }
  expect_from_word(p);
  int64_t t = expect(p, G_T_STR);
  set_a(p, node, add_string(p, t));
  expect(p, G_O_SEMI);
  return node;
}

// ---- variables and annotations -----------------------------------------------------------

int64_t parse_var(ParserState& p) {
  // Starts on let or var. Slot a is the name, b the type, c the value, and d is 1 for let. With a
  // type the value may be left out; without one it is required, since nothing else would give the
  // type.
  if (kind_at(p, 1) == G_O_LPAREN) return parse_destructure(p);
  int64_t n = mk(p, G_S_VAR);
  if (kind0(p) == G_K_LET) set_d(p, n, 1);
  // The fix covers both words, from the start of let to the end of mut, and puts var in their
  // place.
  if (kind0(p) == G_K_LET && kind_at(p, 1) == G_K_MUT)
    pfix(p, "replace", p.tokens.starts[p.pos], p.tokens.end(p.pos + 1), "var");
  adv(p);
  set_a(p, n, expect_name(p));
  if (accept(p, G_O_COLON)) {
    set_b(p, n, parse_type(p));
    if (accept(p, G_O_ASSIGN)) set_c(p, n, parse_expr(p));
  } else {
    if (kind0(p) != G_O_ASSIGN) perr(p, "E0101", "expected ':' or '='");
    adv(p);
    set_c(p, n, parse_expr(p));
  }
  expect(p, G_O_SEMI);
  return n;
}

// Splits a local whose value is a reference to a temporary in two, so that the temporary gets a
// name. "let r = &f();" becomes "let __ref1 = f();" and "let r = &__ref1;". The first is returned
// and the second goes to deferred_stmts, which the caller must place after it.
int64_t parse_local_var(ParserState& p) {
  int64_t v = parse_var(p);
  SyntaxTree& t = p.tree;
  // parse_var returns some other node for a destructuring let, whose slots do not have this
  // layout.
  if (t.kinds[v] != G_S_VAR) return v;
  int64_t init = t.c[v];
  if (init == 0 || t.kinds[init] != G_E_TMPREF) return v;
  int64_t x = t.a[init];
  while (x != 0 && (t.kinds[x] == G_E_FIELD || t.kinds[x] == G_E_INDEX)) x = t.a[x];
  // A path that starts at a name or a dereference already has a place to refer to, so no hidden
  // local is made for it.
  if (x != 0 && (t.kinds[x] == G_E_IDENT || t.kinds[x] == G_E_DEREF)) return v;
  bool mut = t.c[init] != 0;
  int64_t tok = t.tokens[init];
  int64_t hidden = mk_at(p, G_S_VAR, tok);
  // The hidden local is a let unless the reference is mut, which needs something it can change.
  if (!mut) set_d(p, hidden, 1);
  p.temp_count++;
  int64_t name = intern(p.interner, "__ref" + std::to_string(p.temp_count));
  set_a(p, hidden, name);
  // The operand node moves into the hidden local; nothing is copied, and slot c of v is pointed at
  // the new reference below.
  set_c(p, hidden, t.a[init]);
  int64_t ty = t.b[v];
  // With a written type &T, the hidden local holds the T itself, so it takes the type inside the
  // reference.
  if (ty != 0 && t.kinds[ty] == G_T_REF) set_b(p, hidden, t.a[ty]);
  int64_t r = mk_at(p, G_E_REF, tok);
  set_a(p, r, name);
  if (mut) set_c(p, r, 1);
  set_c(p, v, r);
  p.deferred_stmts.push_back(v);
  return hidden;
}

// Starts on the word after '#'. The flags set here wait for the next parse_fn. The result is 0
// because an annotation makes no node.
int64_t note_annotation(ParserState& p) {
  if (kind0(p) == G_T_IDENT) {
    if (word_is(p, p.pos, "inline")) p.pending_inline = 1;
    if (word_is(p, p.pos, "noalloc")) p.pending_noalloc = 1;
    if (word_is(p, p.pos, "test")) p.pending_test = 1;
    if (word_is(p, p.pos, "kpl")) p.pending_kpl = 1;
  }
  if (kind0(p) == G_K_EXPORT)
    perr(p, "E0115",
         "a function C calls is written extern: extern pure fn name(x: i64) -> i64 { ... }");
  expect(p, G_T_IDENT);
  return 0;
}

// ---- functions -------------------------------------------------------------------------------

void fn_enter(ParserState& p, int64_t fn) {
  // A function with none around it gets no record. For a nested one the five arrays grow together,
  // so one index serves them all. The -1 entries are filled by fn_leave, and the function's own
  // node index serves as the start of its node range.
  if (!p.fn_stack.empty()) {
    p.nested_fns.push_back(fn);
    p.nested_parents.push_back(p.fn_stack.back());
    p.nested_node_ends.push_back(-1);
    p.nested_list_begins.push_back(static_cast<int64_t>(p.tree.list_pool.size()));
    p.nested_list_ends.push_back(-1);
  }
  p.fn_stack.push_back(fn);
}

// Must be paired with fn_enter in reverse order, since it takes whichever function is on top of
// the stack. If the stack is then empty, the function was outermost and has no record to complete.
void fn_leave(ParserState& p) {
  const int64_t fn = p.fn_stack.back();
  p.fn_stack.pop_back();
  if (p.fn_stack.empty()) return;
  // The nested functions inside this one were entered after it.
  for (size_t i = p.nested_fns.size(); i-- > 0;)
    if (p.nested_fns[i] == fn) {
      // The ends are the sizes after the whole body was parsed, so they are one past the last node
      // and the last list entry.
      p.nested_node_ends[i] = p.tree.size();
      p.nested_list_ends[i] = static_cast<int64_t>(p.tree.list_pool.size());
      return;
    }
}

namespace {

// Notes in slot d where a type was written: 1 for a parameter, 2 for a struct's field, 4 for a
// result. Other kinds of type keep their slot d as it is.
void mark_type(ParserState& p, int64_t ty, int64_t m) {
  if (ty != 0 && (p.tree.kinds[ty] == G_T_NAMED || p.tree.kinds[ty] == G_T_REFINE))
    set_d(p, ty, m);
}

// Each failure has its own '|' in front, so "-> T | A | B" gives the list A, B. Without a '|' the
// list is empty.
int64_t parse_fail_list(ParserState& p) {
  const int64_t m = mark(p);
  while (accept(p, G_O_PIPE)) item(p, fail_item(p));
  return finish(p, m);
}

}  // namespace

// Slot a is the name, b the parameters, c the result type, d the body, e is 1 for pure, f the
// failures, g the specifications and h is 1 for async.
int64_t parse_fn(ParserState& p) {
  int64_t n = mk(p, G_D_FN);
  // Entered before anything inside is parsed, so that a function expression in a default value or
  // in the body is recorded as nested in this one.
  fn_enter(p, n);
  // The annotations read since the last function apply to this one.
  auto take = [n](int64_t& flag, std::vector<int64_t>& reg) {
    if (flag == 0) return;
    reg.push_back(n);
    // Without this reset the annotation would also apply to the next function.
    flag = 0;
  };
  take(p.pending_inline, p.inline_fns);
  take(p.pending_noalloc, p.noalloc_fns);
  take(p.pending_kpl, p.kpl_fns);
  bool test = p.pending_test != 0;
  if (test) {
    p.test_fns.push_back(n);
    p.pending_test = 0;
    // Stricter than the check in parse_toplevel, which lets any function start through: "#test
    // pure fn" passes there and is refused here.
    bool ok = kind0(p) == G_K_FN || (kind0(p) == G_K_ASYNC && kind_at(p, 1) == G_K_FN);
    if (!ok) perr(p, "E0901", kTestFnMsg);
  }
  // The words may come in any order, so "pure async fn" and "async pure fn" set the same slots.
  for (;;) {
    int64_t k = kind0(p);
    if (k == G_K_ASYNC) {
      p.tree.h[n] = 1;
    } else if (k == G_K_PURE) {
      set_e(p, n, 1);
    } else if (k == G_K_TASK) {
      p.task_fns.push_back(n);
    } else {
      break;
    }
    adv(p);
  }
  expect(p, G_K_FN);
  set_a(p, n, expect_name(p));
  if (!p.pending_specs.empty()) {
    set_g(p, n, list_of(p, p.pending_specs));
    // Cleared so that the next function does not take these specifications as well.
    p.pending_specs.clear();
  }
  expect(p, G_O_LPAREN);
  const int64_t m = mark(p);
  bool semi = false;
  if (kind0(p) != G_O_RPAREN) {
    for (;;) {
      item(p, parse_param(p));
      if (accept(p, G_O_SEMI)) {
        if (semi)
          perr(p, "E0116", "a parameter list has one ';' (compile-time parameters come first)");
        semi = true;
        // All parameters read so far become compile-time ones: in "fn f(T, n: i64; x: T)" the ';'
        // sets slot e of T and n, and x keeps 0.
        for (int64_t i = m; i < mark(p); i++) set_e(p, p.tree.list_stack[i], 1);
        // "(T;)" may end here, but after a ',' another parameter has to follow.
        if (kind0(p) == G_O_RPAREN) break;
      } else if (!accept(p, G_O_COMMA)) {
        break;
      }
    }
  }
  // Counted while the parameters are still on the list stack, before finish turns them into a
  // list.
  if (test && pushed(p, m) > 0)
    perr(p, "E0901", "a #test function takes no parameters: #test fn name() -> i32");
  const int64_t params = finish(p, m);
  set_b(p, n, params);
  expect(p, G_O_RPAREN);
  if (kind0(p) != G_O_ARROW) {
    // Leaving out the arrow means that the function does not return, so it gets a void type and is
    // put in noreturn_fns.
    set_c(p, n, mk(p, G_T_VOID));
    p.noreturn_fns.push_back(n);
    if (kind0(p) == G_O_PIPE)
      perr(p, "E0101",
           "a function that never returns has no result and no failures: write -> T | F");
  } else {
    adv(p);
    if (accept(p, G_K_STATIC)) p.static_fns.push_back(n);
    // Holds the names of the ordinary parameters just while the result type is parsed. Bare type
    // parameters are skipped. Clearing it again afterwards keeps these names out of types parsed
    // later.
    p.anchor_names.clear();
    for (int64_t i = 0; i < list_len(p.tree, params); i++) {
      int64_t q = list_at(p.tree, params, i);
      if (p.tree.kinds[q] == G_D_PARAM) p.anchor_names.push_back(p.tree.a[q]);
    }
    int64_t r = parse_return_type(p);
    set_c(p, n, r);
    mark_type(p, r, 4);
    p.anchor_names.clear();
    if (kind0(p) == G_O_PIPE) set_f(p, n, parse_fail_list(p));
  }
  // A ';' in place of the body leaves slot d at 0.
  if (!accept(p, G_O_SEMI)) set_d(p, n, parse_block(p));
  fn_leave(p);
  return n;
}

// Slot a is the name, b the type, c the default value, d is 1 for mut and f is 1 after "...".
int64_t parse_param(ParserState& p) {
  if (accept(p, G_O_ELLIPSIS)) {
    DepthGuard guard(p);  // "... ... x" recurses once per "..."
    int64_t q = parse_param(p);
    set_f(p, q, 1);
    return q;
  }
  // A name with no ':' after it is a type parameter, so "T" makes a TPARAM and "x: T" a PARAM.
  if (kind0(p) == G_T_IDENT && kind_at(p, 1) != G_O_COLON) {
    int64_t q = mk(p, G_D_TPARAM);
    set_a(p, q, expect_name(p));
    return q;
  }
  bool mut = accept(p, G_K_MUT);
  int64_t q = mk(p, G_D_PARAM);
  set_a(p, q, expect_name(p));
  expect(p, G_O_COLON);
  int64_t ty = parse_type(p);
  set_b(p, q, ty);
  mark_type(p, ty, 1);
  if (accept(p, G_O_ASSIGN)) set_c(p, q, parse_expr(p));
  if (mut) set_d(p, q, 1);
  return q;
}

// The result may be given a name, as in "-> r: T". The name and ':' are skipped and leave nothing
// in the tree.
int64_t parse_return_type(ParserState& p) {
  if (kind0(p) == G_T_IDENT && kind_at(p, 1) == G_O_COLON) {
    adv(p);
    adv(p);
  }
  return parse_type(p);
}

// Makes two nodes: the expression e, and the function n that slot a of e points to.
int64_t parse_fn_expr(ParserState& p) {
  int64_t e = mk(p, G_E_FN);
  int64_t n = mk(p, G_D_FN);
  if (accept(p, G_K_PURE)) set_e(p, n, 1);
  expect(p, G_K_FN);
  // The count gives each function expression its own name: fn.1, fn.2 and so on.
  p.closure_count++;
  set_a(p, n, intern(p.interner, "fn." + std::to_string(p.closure_count)));
  fn_enter(p, n);
  expect(p, G_O_LPAREN);
  const int64_t m = mark(p);
  while (kind0(p) != G_O_RPAREN) {
    bool mut = accept(p, G_K_MUT);
    int64_t q = mk(p, G_D_PARAM);
    set_a(p, q, expect_name(p));
    // Unlike in parse_param the type may be left out, and slot b then stays 0.
    if (accept(p, G_O_COLON)) set_b(p, q, parse_type(p));
    if (mut) set_d(p, q, 1);
    item(p, q);
    if (!accept(p, G_O_COMMA)) break;
  }
  set_b(p, n, finish(p, m));
  expect(p, G_O_RPAREN);
  expect(p, G_O_ARROW);
  if (accept(p, G_K_STATIC)) {
    p.static_fns.push_back(n);
    // After static a '{' would otherwise be taken for the body, and the result type would be
    // missing unnoticed.
    if (kind0(p) == G_O_LBRACE) perr(p, "E0101", "expected the result type after static");
  }
  // A '{' right after the arrow means that no result type is written. Slot c then stays 0, whereas
  // parse_fn sets a void type when the arrow is missing.
  if (kind0(p) != G_O_LBRACE) {
    set_c(p, n, parse_return_type(p));
    if (kind0(p) == G_O_PIPE) set_f(p, n, parse_fail_list(p));
  }
  if (kind0(p) != G_O_LBRACE) perr(p, "E0101", "expected '{' (the function's body)");
  set_d(p, n, parse_block(p));
  fn_leave(p);
  set_a(p, e, n);
  return e;
}

// Looks ahead, without moving, for a name or path with arguments in parentheses and then a '{'.
// "List(i32) {" and "m::List(i32) {" give true, "f(x);" gives false.
bool typed_lit_ahead(const ParserState& p) {
  if (kind0(p) != G_T_IDENT) return false;
  int64_t i = 1;
  while (kind_at(p, i) == G_O_COLCOL && kind_at(p, i + 1) == G_T_IDENT) i += 2;
  if (kind_at(p, i) != G_O_LPAREN) return false;
  int64_t depth = 0;
  for (;; i++) {
    int64_t k = kind_at(p, i);
    if (k == G_O_LPAREN) {
      depth++;
    } else if (k == G_O_RPAREN) {
      depth--;
      if (depth == 0) return kind_at(p, i + 1) == G_O_LBRACE;
    } else if (k == G_T_EOF || k == G_O_LBRACE || k == G_O_SEMI) {
      return false;
    }
  }
}

// ---- structs, failure types, enums and aliases -------------------------------------------------

int64_t parse_struct(ParserState& p) {
  // Slot a is the name, b the fields, c the type parameters, and e is 1 for a failure type.
  int64_t n = mk(p, G_D_STRUCT);
  bool failure = kind0(p) == G_K_FAILURE;
  if (failure) set_e(p, n, 1);
  // layout_structs and layout_kinds run in parallel. The reset keeps the layout from reaching the
  // next struct.
  if (p.pending_layout != 0) {
    p.layout_structs.push_back(n);
    p.layout_kinds.push_back(p.pending_layout);
    p.pending_layout = 0;
  }
  adv(p);
  set_a(p, n, decl_type_name(p));
  if (kind0(p) == G_O_LPAREN) {
    adv(p);
    const int64_t pm = mark(p);
    while (kind0(p) != G_O_RPAREN) {
      int64_t q = parse_param(p);
      // Marks them as compile-time, as parse_fn does for the parameters before its ';'.
      set_e(p, q, 1);
      item(p, q);
      if (!accept(p, G_O_COMMA)) break;
    }
    expect(p, G_O_RPAREN);
    set_c(p, n, finish(p, pm));
  }
  expect(p, G_O_LBRACE);
  const int64_t m = mark(p);
  while (!accept(p, G_O_RBRACE)) {
    if (kind0(p) == G_O_ELLIPSIS) {
      if (failure) perr(p, "E0115", "'...' is not supported");
      int64_t s = mk(p, G_D_SPREAD);
      adv(p);
      set_a(p, s, qual_name(p));
      expect(p, G_O_SEMI);
      item(p, s);
      continue;
    }
    int64_t f = mk(p, G_D_PARAM);
    // Taken while p.pos is still on the field's first token; after export or let it would be on a
    // later one.
    p.tree.h[f] = doc_above(p, p.pos);
    // Bit 1 is export, 2 is let and 4 is mut, so "export let x" gives 3. Fields of a failure type
    // and of the prelude start with bit 1 set.
    int64_t flags = (failure || p.in_prelude) ? 1 : 0;
    if (!failure) {
      // Assigned, not added: in the prelude bit 1 is already set, and 1 + 1 would read as let.
      if (accept(p, G_K_EXPORT)) flags = 1;
      if (accept(p, G_K_LET)) flags += 2;
      if (accept(p, G_K_MUT)) flags += 4;
      if (kind0(p) == G_K_VAR)
        perr(p, "E0129",
             "a field is mutable as it is: write it without var (let makes it read-only)");
    }
    set_g(p, f, flags);
    // In the prelude a field's name may be a number.
    if (p.in_prelude && kind0(p) == G_T_INT)
      set_a(p, f, int_name(p));
    else
      set_a(p, f, expect_name(p));
    expect(p, G_O_COLON);
    int64_t ty = parse_type(p);
    set_b(p, f, ty);
    mark_type(p, ty, 2);
    if (accept(p, G_O_ASSIGN)) set_c(p, f, parse_expr(p));
    // The fields of a failure type may end in ',' or ';', those of a struct need the ';'.
    if (!(failure && accept(p, G_O_COMMA))) expect(p, G_O_SEMI);
    item(p, f);
  }
  set_b(p, n, finish(p, m));
  return n;
}

int64_t parse_enum(ParserState& p) {
  int64_t n = mk(p, G_D_ENUM);
  adv(p);
  set_a(p, n, decl_type_name(p));
  if (kind0(p) == G_O_LPAREN) {
    adv(p);
    const int64_t tm = mark(p);
    while (kind0(p) != G_O_RPAREN) {
      int64_t q = mk(p, G_D_TPARAM);
      set_a(p, q, expect_name(p));
      set_e(p, q, 1);
      item(p, q);
      if (!accept(p, G_O_COMMA)) break;
    }
    expect(p, G_O_RPAREN);
    // Has to be set before the variants are read, because each payload struct shares this list
    // through slot d.
    set_d(p, n, finish(p, tm));
  }
  expect(p, G_O_LBRACE);
  const int64_t m = mark(p);  // doc, name, payload per variant
  while (!accept(p, G_O_RBRACE)) {
    // Each variant pushes exactly three items, and finish_nth relies on that to pick every third
    // one. A variant without fields still pushes a 0 for its payload.
    item(p, doc_above(p, p.pos));
    int64_t vname = expect_name(p);
    item(p, vname);
    int64_t payload = 0;
    if (accept(p, G_O_LPAREN)) {
      // The fields go on the stack above the unfinished triple, so finish has to take them off
      // before the payload is pushed.
      const int64_t fm = mark(p);
      while (kind0(p) != G_O_RPAREN) {
        if (!(kind0(p) == G_T_IDENT && kind_at(p, 1) == G_O_COLON))
          perr(p, "E0118", "a variant's fields have names: Variant(name: T, ...)");
        int64_t f = mk(p, G_D_PARAM);
        set_g(p, f, 1);
        set_a(p, f, expect_name(p));
        expect(p, G_O_COLON);
        set_b(p, f, parse_type(p));
        item(p, f);
        if (!accept(p, G_O_COMMA)) break;
      }
      expect(p, G_O_RPAREN);
      if (pushed(p, fm) == 0)
        perr(p, "E0119", "a variant with () has fields: write them, or leave the () out");
      // The payload is a struct with the variant's name, laid out as parse_struct does it: fields
      // in slot b, type parameters in c.
      payload = mk(p, G_D_STRUCT);
      set_a(p, payload, vname);
      set_b(p, payload, finish(p, fm));
      set_c(p, payload, p.tree.d[n]);
    }
    item(p, payload);
    accept(p, G_O_COMMA);
  }
  // For "Some(value: T), None" the stack holds doc, Some, struct, doc, None, 0. Slot b gets Some,
  // None and slot c gets struct, 0. The three calls read the same items, so these are dropped
  // after the last one.
  set_b(p, n, finish_nth(p, m, 3, 1));
  set_c(p, n, finish_nth(p, m, 3, 2));
  p.tree.h[n] = finish_nth(p, m, 3, 0);
  drop_items(p, m);
  return n;
}

// Slot a is the alias's name, b the type it stands for and c its parameters, which stays 0 when
// there are no parentheses.
int64_t parse_alias(ParserState& p) {
  int64_t n = mk(p, G_D_ALIAS);
  adv(p);
  set_a(p, n, decl_type_name(p));
  if (kind0(p) == G_O_LPAREN) {
    adv(p);
    std::vector<int64_t> params;
    while (kind0(p) != G_O_RPAREN) {
      params.push_back(parse_param(p));
      if (!accept(p, G_O_COMMA)) break;
    }
    expect(p, G_O_RPAREN);
    set_c(p, n, list_of(p, params));
  }
  expect(p, G_O_ASSIGN);
  set_b(p, n, parse_type(p));
  expect(p, G_O_SEMI);
  return n;
}

}  // namespace kvc::parser
