// Extern declarations and kpl functions: C functions the program calls
// (a G_D_FFI with a C function type), Kivo functions C may call (an
// ordinary function listed in export_fns), structs with C layout, and the
// runtime machine layer's own routines ("kpl fn"). "extern" and "kpl" are
// identifiers that the top-level parser recognises by what follows them.
#include <string>
#include <vector>

#include "syntax/diag.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace kvc::parser {

namespace {

constexpr const char* kCName =
    "extern(\"...\") is a C name: a letter or _, then letters, digits and _";
constexpr const char* kCSymbolFn =
    "extern(\"...\") names a function's C symbol: extern(\"c_name\") fn name(x: i64) -> i64;";

// A parameter error spans the whole parameter, on its first token's line.
[[noreturn]] void param_error(const ParserState& p, int64_t first, const char* msg) {
  const TokenStream& ts = p.tokens;
  int64_t last = p.pos > first ? p.pos - 1 : first;
  fatal_at(ts.file, ts.lines[first], ts.starts[first], ts.end(last), "E0124", msg);
}

}  // namespace

bool c_name(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

bool body_ahead(const ParserState& p) {
  int64_t depth = 0;
  int64_t prev = 0;
  for (int64_t i = 0;; i++) {
    int64_t k = kind_at(p, i);
    if (k == G_T_EOF) return false;
    if (depth == 0 && k == G_O_SEMI) return false;
    // A "{" straight after "->" or after "name:" opens a refinement type
    // written as the result, not the body.
    if (depth == 0 && k == G_O_LBRACE && prev != G_O_ARROW && prev != G_O_COLON) return true;
    if (k == G_O_LPAREN || k == G_O_LBRACK || k == G_O_LBRACE) depth++;
    if (k == G_O_RPAREN || k == G_O_RBRACK || k == G_O_RBRACE) depth--;
    prev = k;
  }
}

int64_t parse_extern(ParserState& p) {
  int64_t first = p.pos;
  adv(p);
  int64_t csym = -1;
  if (accept(p, G_O_LPAREN)) {
    int64_t t = expect(p, G_T_STR);
    std::string s = token_string(p.tokens, t);
    if (!c_name(s)) {
      const TokenStream& ts = p.tokens;
      fatal_at(ts.file, ts.lines[t], ts.starts[t], ts.end(t), "E0124", kCName);
    }
    csym = intern(p.interner, s);
    expect(p, G_O_RPAREN);
    if (!fn_start(kind0(p))) perr(p, "E0124", kCSymbolFn);
  }
  if (kind0(p) == G_K_STRUCT) {
    // The top level lets clauses through to an extern declaration for the
    // sake of an extern function with a body; a struct cannot take them,
    // and they must not slide on to whatever function comes next.
    if (!p.pending_specs.empty()) {
      // Reported at the declaration the clauses stand before: its "extern".
      const TokenStream& ts = p.tokens;
      fatal_at(ts.file, token_line(ts, first), ts.starts[first], ts.end(first), "E0801",
               "a specification must come before a function or a loop");
    }
    p.pending_layout = 1;
    return parse_struct(p);
  }
  if (!body_ahead(p)) return parse_extern_fn(p, first, csym);
  int64_t f = parse_fn(p);
  p.export_fns.push_back(f);
  p.export_names.push_back(csym >= 0 ? csym : p.tree.a[f]);
  return f;
}

int64_t parse_kpl_fn(ParserState& p) {
  int64_t first = p.pos;
  adv(p);
  int64_t n = parse_extern_fn(p, first, -1);
  if (p.tree.c[n] != 0) perr(p, "E0124", "an kpl fn has no contract: it is the runtime's");
  set_c(p, n, 3);
  return n;
}

int64_t parse_extern_fn(ParserState& p, int64_t first, int64_t csym) {
  if (p.pending_inline || p.pending_noalloc || p.pending_test || !p.pending_specs.empty())
    perr(p, "E0124", "a C function has no body for #inline, #noalloc, #test or a specification");
  if (kind0(p) != G_K_FN)
    perr(p, "E0124",
         "a C function is a plain fn (its contract, threadsafe or uses(globals), after its "
         "type): a pure, async or task fn is the program's, with a body");
  int64_t n = mk_at(p, G_D_FFI, first);
  adv(p);
  int64_t name = expect_name(p);
  set_a(p, n, name);
  set_f(p, n, csym >= 0 ? csym : name);
  int64_t ft = mk(p, G_T_FN);
  expect(p, G_O_LPAREN);
  std::vector<int64_t> types, names;
  int64_t mut_mask = 0;
  if (kind0(p) != G_O_RPAREN) {
    for (int64_t i = 0;; i++) {
      int64_t ptok = p.pos;
      int64_t q = parse_param(p);
      if (p.tree.kinds[q] == G_D_TPARAM)
        param_error(p, ptok, "a C function is not generic: each parameter is name: Type");
      if (p.tree.f[q] == 1)
        param_error(p, ptok,
                    "C's variadic arguments are declared one list at a time: extern(\"printf\") "
                    "fn print_n(format: string, n: i64) -> i32;");
      if (p.tree.c[q] != 0) param_error(p, ptok, "a C function's parameter has no default value");
      if (p.tree.d[q] == 1) {
        if (i >= 62) perr(p, "E0115", "too many parameters in a function type");
        mut_mask |= int64_t{1} << i;
      }
      types.push_back(p.tree.b[q]);
      names.push_back(p.tree.a[q]);
      if (!accept(p, G_O_COMMA)) break;
    }
  }
  set_a(p, ft, list_of(p, types));
  expect(p, G_O_RPAREN);
  expect(p, G_O_ARROW);  // a C function always writes its result type
  set_b(p, ft, parse_return_type(p));
  if (kind0(p) == G_O_PIPE) perr(p, "E0115", "a C function cannot fail (C code has no failures)");
  set_d(p, ft, mut_mask);
  set_e(p, ft, 1);
  set_b(p, n, ft);
  set_e(p, n, list_of(p, names));
  if (kind0(p) == G_T_IDENT) {
    if (word_is(p, p.pos, "threadsafe")) {
      adv(p);
      set_c(p, n, 1);
    } else if (word_is(p, p.pos, "uses")) {
      adv(p);
      expect(p, G_O_LPAREN);
      std::vector<int64_t> globals;
      do globals.push_back(expect_name(p));
      while (accept(p, G_O_COMMA));
      expect(p, G_O_RPAREN);
      set_c(p, n, 2);
      set_d(p, n, list_of(p, globals));
    } else {
      perr(p, "E0101", "expected ';' (or the C function's contract: threadsafe, or uses(globals))");
    }
  }
  expect(p, G_O_SEMI);
  return n;
}

}  // namespace kvc::parser
