// Type syntax: primitives, named types with arguments, tuples, arrays,
// references with their anchors, optionals, function types and
// refinement types.
#include <algorithm>
#include <string>

#include "syntax/diag.h"
#include "syntax/parser.h"

namespace kvc::parser {

namespace {

// A linear search over the names that may stand before "::" here. While parse_fn_type reads a
// return type, the list holds just that function type's own parameter names.
bool in_anchor_names(const ParserState& p, int64_t name) {
  return std::find(p.anchor_names.begin(), p.anchor_names.end(), name) != p.anchor_names.end();
}

// A function type, at "fn" or "async fn".
int64_t parse_fn_type(ParserState& p) {
  int64_t f = mk(p, G_T_FN);
  if (kind0(p) == G_K_ASYNC) {
    p.tree.h[f] = 1;
    adv(p);
  }
  adv(p);
  expect(p, G_O_LPAREN);
  int64_t m = mark(p);
  std::vector<int64_t> names;
  int64_t i = 0;
  bool named = false;
  if (kind0(p) != G_O_RPAREN) {
    for (;;) {
      if (accept(p, G_K_MUT)) {
        // Bit i of slot d records mut on parameter i, so mut on the first and third parameters
        // sets bits 0 and 2 (value 5). The limit is tested only when a mut is seen, and index 61
        // is the last one it accepts.
        if (i >= 62) perr(p, "E0115", "too many parameters in a function type");
        p.tree.d[f] |= int64_t{1} << i;
      }
      // Two tokens decide: in "x: T" the identifier names the parameter, while in "x::T" or plain
      // "T" it begins the type, because "::" is a token of its own.
      if (kind0(p) == G_T_IDENT && kind_at(p, 1) == G_O_COLON) {
        int64_t x = expect_name(p);
        if (std::find(names.begin(), names.end(), x) != names.end())
          perr(p, "E0115", "two parameters of a function type have this name");
        names.push_back(x);
        adv(p);
        named = true;
      } else {
        // The -1 keeps names in step with the parameter types, so entry i of both lists describes
        // parameter i.
        names.push_back(-1);
      }
      item(p, parse_type(p));
      i++;
      if (!accept(p, G_O_COMMA)) break;
    }
  }
  set_a(p, f, finish(p, m));
  if (named) set_f(p, f, list_of(p, names));
  expect(p, G_O_RPAREN);
  expect(p, G_O_ARROW);
  if (accept(p, G_K_STATIC)) set_g(p, f, 1);
  // The return type may be anchored only to this function type's parameters, so the enclosing
  // names are set aside and put back afterwards. A function type nested in the return type does
  // the same again. The clear() is needed because a moved-from vector has unspecified contents.
  std::vector<int64_t> saved = std::move(p.anchor_names);
  p.anchor_names.clear();
  for (int64_t x : names)
    if (x != -1) p.anchor_names.push_back(x);
  int64_t r = parse_return_type(p);
  p.anchor_names = std::move(saved);
  set_b(p, f, r);
  if (kind0(p) == G_O_PIPE) {
    std::vector<int64_t> items;
    while (accept(p, G_O_PIPE)) items.push_back(fail_item(p));
    set_c(p, f, list_of(p, items));
  }
  return f;
}

// A parenthesised type or a tuple type, at "(".
int64_t parse_paren_type(ParserState& p) {
  int64_t s = p.pos;
  adv(p);
  if (kind0(p) == G_O_RPAREN) perr(p, "E0113", "a tuple has two elements or more: (A, B)");
  int64_t t = parse_type(p);
  // Without a comma the parentheses add no node: "(A)" gives A's own node. A comma makes a named
  // type whose name depends on the element count and whose arguments are the elements. "(A,)"
  // fails, since parse_type then meets ")".
  if (kind0(p) == G_O_COMMA) {
    std::vector<int64_t> elems{t};
    while (accept(p, G_O_COMMA)) elems.push_back(parse_type(p));
    if (elems.size() > 8) perr(p, "E0113", "a tuple has at most 8 elements");
    t = mk_at(p, G_T_NAMED, s);
    set_a(p, t, tuple_name(p, static_cast<int64_t>(elems.size())));
    set_b(p, t, list_of(p, elems));
  }
  expect(p, G_O_RPAREN);
  // Lets parse_type tell "&(T?)" from "&T?". It is set after the inner types are parsed, so the
  // outermost parentheses of a nest win.
  p.last_paren_type = t;
  return t;
}

// The arguments of the named type t, at "(".
void parse_type_args(ParserState& p, int64_t t) {
  adv(p);
  std::vector<int64_t> args;
  for (;;) {
    // Testing for ")" at the top of each round admits both an empty list and a trailing comma.
    if (kind0(p) == G_O_RPAREN) break;
    int64_t k = kind0(p);
    int64_t k1 = kind_at(p, 1);
    int64_t arg;
    // Chooses between expression and type by looking ahead. "N + 1" and "a.b" are read as
    // expressions, but a lone "N" goes to parse_type, and "a.b::T" does too because anchor_len
    // finds a path before "::".
    bool value = k == G_T_INT || k == G_O_MINUS ||
                 (k == G_T_IDENT && anchor_len(p) == 0 &&
                  (k1 == G_O_DOT || k1 == G_O_PLUS || k1 == G_O_MINUS));
    if (value) {
      arg = parse_expr(p);
    } else {
      int64_t n = anchor_len(p);
      // A dotted path is taken as an anchor at once, a single name only if it is in scope;
      // otherwise "m::T" is left whole for parse_type. The anchor goes on t, the type being given
      // arguments, not on the argument. Slot e holds the name id plus one because 0 is itself a
      // name id.
      if (n > 1 || (n == 1 && in_anchor_names(p, val0(p)))) {
        set_e(p, t, anchor_name(p, n) + 1);
        p.pos += n + 1;
      }
      int64_t a = parse_type(p);
      if (kind0(p) == G_O_PIPE) {
        int64_t r = mk(p, G_T_RESULT);
        set_a(p, r, a);
        std::vector<int64_t> items;
        while (accept(p, G_O_PIPE)) items.push_back(fail_item(p));
        set_b(p, r, list_of(p, items));
        arg = r;
      } else {
        arg = a;
      }
    }
    args.push_back(arg);
    if (!accept(p, G_O_COMMA)) break;
  }
  expect(p, G_O_RPAREN);
  set_b(p, t, list_of(p, args));
}

}  // namespace

// Counts the tokens of a dotted path that is followed by "::", consuming nothing. "a::" gives 1,
// "a.b::" gives 3, and "a.b" without "::" gives 0. A nonzero result is thus odd, and callers skip
// n + 1 tokens to pass the "::" as well.
int64_t anchor_len(const ParserState& p) {
  if (kind0(p) != G_T_IDENT) return 0;
  int64_t i = 1;
  while (kind_at(p, i) == G_O_DOT && kind_at(p, i + 1) == G_T_IDENT) i += 2;
  return kind_at(p, i) == G_O_COLCOL ? i : 0;
}

// Expects p.pos at the first name and n from anchor_len, and leaves p.pos alone. The step of 2
// passes over the dots, so "a.b.c" (n = 5) reads offsets 0, 2 and 4.
int64_t anchor_name(ParserState& p, int64_t n) {
  if (n == 1) return val0(p);
  std::string text = p.interner.names[p.tokens.vals[p.pos]];
  for (int64_t i = 2; i < n; i += 2) {
    text += '.';
    text += p.interner.names[p.tokens.vals[p.pos + i]];
  }
  return intern(p.interner, text);
}

int64_t parse_type(ParserState& p) {
  DepthGuard guard(p);
  if (!p.anchor_names.empty()) {
    int64_t n = anchor_len(p);
    if (n > 0 && kind_at(p, n + 1) == G_T_IDENT && (n > 1 || in_anchor_names(p, val0(p)))) {
      int64_t a = anchor_name(p, n);
      p.pos += n + 1;
      int64_t t = parse_type_base(p);
      // The anchor belongs to the named type beneath the optional suffixes: in "x::Node?" the loop
      // steps from the optional down to Node and marks that.
      int64_t x = t;
      while (p.tree.kinds[x] == G_T_OPT) x = p.tree.a[x];
      if (p.tree.kinds[x] == G_T_NAMED) set_e(p, x, a + 1);
      return t;
    }
  }
  if (kind0(p) == G_O_AMP) {
    int64_t r = mk(p, G_T_REF);
    adv(p);
    if (kind0(p) == G_K_MUT) {
      std::string help =
          "a parameter that changes what it refers to is written mut name: &T, and a call "
          "passes it as mut &x";
      // The look-back finds the "name:" before "&mut T", so the help can quote the user's own
      // names: "x: &mut T" yields "write mut x: &T". The position test comes first, to keep the
      // look-back inside the token stream.
      if (p.pos >= 3 && kind_at(p, -2) == G_O_COLON && kind_at(p, -3) == G_T_IDENT &&
          kind_at(p, 1) == G_T_IDENT) {
        std::string pn = tok_at(p, -3), tn = tok_at(p, 1);
        help = "write mut " + pn + ": &" + tn + " (the parameter is mut; its type is &" + tn +
               "), and pass it as mut &x";
      }
      const TokenStream& ts = p.tokens;
      fatal_help(ts.file, ts.lines[p.pos], ts.starts[p.pos], ts.end(p.pos), "E0117",
                 "mutability is a usage-site property: write mut on the parameter or the "
                 "reference, not in the type",
                 help);
    }
    // Slot b holds the name id unshifted, unlike slot e, so -1 has to mean no anchor: id 0 belongs
    // to the keyword "let".
    set_b(p, r, -1);
    // Folds a chain of anchored references into the one node r. "&a::&b::&T" becomes a single
    // reference to T with anchor a; later anchors are passed over. The step n + 2 covers the path,
    // the "::" and the "&".
    for (;;) {
      int64_t n = anchor_len(p);
      if (n <= 0 || kind_at(p, n + 1) != G_O_AMP) break;
      if (p.tree.b[r] == -1) set_b(p, r, anchor_name(p, n));
      p.pos += n + 2;
    }
    int64_t t = parse_type_base(p);
    // The suffix loop has already bound "?" to T, so "&T?" arrives as a reference to an optional.
    // The two nodes are relinked to make an optional reference, unless parentheses closed directly
    // around the optional, as in "&(T?)".
    if (p.tree.kinds[t] == G_T_OPT && t != p.last_paren_type) {
      set_a(p, r, p.tree.a[t]);
      set_a(p, t, r);
      return t;
    }
    set_a(p, r, t);
    return r;
  }
  return parse_type_base(p);
}

int64_t parse_type_base(ParserState& p) {
  int64_t k = kind0(p);
  int64_t t;
  // Relies on the primitive keywords being adjacent in the keyword table, from "u8" to "string".
  // "bool" and "char" lie inside that range and are accepted by it.
  if (k >= G_K_U8 && k <= G_K_STRING) {
    t = mk(p, G_T_PRIM);
    set_a(p, t, k);
    adv(p);
  } else if (k == G_K_VOID) {
    t = mk(p, G_T_VOID);
    adv(p);
  } else if (k == G_T_IDENT) {
    t = mk(p, G_T_NAMED);
    set_a(p, t, qual_name(p));
  } else if (k == G_K_FN || (k == G_K_ASYNC && kind_at(p, 1) == G_K_FN)) {
    t = parse_fn_type(p);
  } else if (k == G_O_LPAREN) {
    t = parse_paren_type(p);
  } else if (k == G_O_LBRACE) {
    t = mk(p, G_T_REFINE);
    adv(p);
    set_a(p, t, expect_name(p));
    expect(p, G_O_COLON);
    set_b(p, t, parse_type(p));
    expect(p, G_K_WHERE);
    set_c(p, t, parse_expr(p));
    expect(p, G_O_RBRACE);
  } else if (k == G_K_ARENA) {
    perr(p, "E0115", "this type is not supported");
  } else {
    perr(p, "E0102", "expected a type");
  }
  // Each suffix wraps the type once more, as a bracket does, and later
  // passes walk it one level per suffix: suffixes count toward the limit.
  int64_t suffixes = 0;
  for (;;) {
    int64_t s = kind0(p);
    if ((s == G_O_QUESTION || s == G_O_LPAREN || s == G_O_LBRACK) && p.depth + ++suffixes > kMaxDepth)
      nested_too_deeply(p);
    if (s == G_O_QQ) perr(p, "E0316", "an optional of an optional is not supported");
    if (s == G_O_QUESTION) {
      int64_t o = mk(p, G_T_OPT);
      adv(p);
      set_a(p, o, t);
      t = o;
    } else if (s == G_O_LPAREN) {
      // Only a named type whose argument slot is still unset may take a list, so "i32(T)" is an
      // error.
      if (p.tree.kinds[t] == G_T_NAMED && p.tree.b[t] == 0)
        parse_type_args(p, t);
      else
        perr(p, "E0115", "type arguments are not supported");
    } else if (s == G_O_LBRACK) {
      int64_t a = mk(p, G_T_ARRAY);
      adv(p);
      set_a(p, a, t);
      if (kind0(p) != G_O_RBRACK) set_b(p, a, parse_expr(p));
      expect(p, G_O_RBRACK);
      t = a;
    } else {
      return t;
    }
  }
}

}  // namespace kvc::parser
