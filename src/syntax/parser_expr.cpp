// Expressions: assignment, binary operators by precedence climbing, casts,
// prefix operators, references and views, postfix chains, primaries,
// struct literals, "new" forms and interpolated strings.
#include <string>
#include <vector>

#include "syntax/diag.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace kvc::parser {

namespace {

// The two ranges depend on the order in which the token kinds are numbered. A new kind placed
// inside either range would count as an assignment.
bool is_assign_op(int64_t k) {
  return k == G_O_ASSIGN || (k >= G_O_PLUSEQ && k <= G_O_SLASHEQ) ||
         (k >= G_O_PERCENTEQ && k <= G_O_SHREQ);
}

bool is_range_op(int64_t k) { return k == G_O_DOTDOT || k == G_O_DOTDOTEQ; }

// Negates an integer literal node in place: "-" folded into the literal.
void fold_minus(ParserState& p, int64_t n) {
  SyntaxTree& t = p.tree;
  int64_t v = t.a[n];
  // A literal that a "-" has already negated and that is not wide holds a
  // signed 64-bit value (- -5, -(-1)), not a bit pattern: its negation
  // fits 64 bits, except that of -2^63, which is 2^63.
  const bool signed_word = t.c[n] == 1 && t.g[n] != 1;
  // Done on unsigned values, because negating INT64_MIN as a signed one would overflow.
  t.a[n] = static_cast<int64_t>(0 - static_cast<uint64_t>(v));
  t.c[n] = 1;
  if (signed_word) {
    // The low word of 2^63 has the same bits as that of -2^63, so slot a is right already and the
    // value is made wide with a high word of 0.
    if (v == INT64_MIN) {
      t.d[n] = 0;
      t.g[n] = 1;
    }
    return;
  }
  // A narrow literal up to 2^63 fits 64 bits once negated: 5 becomes -5, and 2^63, stored as
  // INT64_MIN, becomes -2^63. Larger ones go on and become wide.
  if (t.g[n] != 1 && (v >= 0 || v == INT64_MIN)) return;
  // Two's complement over two words: the high word is inverted, and the carry out of the low word
  // is 1 just when that word was 0. For 2^64, high 1 and low 0, the result is high -1 and low 0.
  t.d[n] = static_cast<int64_t>(~static_cast<uint64_t>(t.d[n]) + (v == 0 ? 1 : 0));
  t.g[n] = 1;
  // Back to one word when the high word merely repeats the sign. Negating the wide 2^63 gives high
  // -1 and low INT64_MIN, which is plain -2^63.
  if ((t.d[n] == 0 && t.a[n] >= 0) || (t.d[n] == -1 && t.a[n] < 0)) t.g[n] = 0;
}

// Puts the name in both slots, as parse_primary does for an identifier read from the source.
int64_t ident_named(ParserState& p, std::string_view name, int64_t t) {
  int64_t id = mk_at(p, G_E_IDENT, t);
  int64_t nm = intern(p.interner, name);
  set_a(p, id, nm);
  set_b(p, id, nm);
  return id;
}

}  // namespace

// ---- assignment, binary operators, casts, prefix operators ------------------------------------

int64_t bin_prec(int64_t k) {
  switch (k) {
    case G_O_QQ: return 1;
    case G_O_OROR: return 2;
    case G_O_ANDAND: return 3;
    case G_O_PIPE: return 4;
    case G_O_CARET: return 5;
    case G_O_AMP: return 6;
    // Shifts bind looser than comparisons here, unlike in C: "a << b < c" is a << (b < c).
    case G_O_SHL:
    case G_O_SHR: return 7;
    case G_O_EQEQ:
    case G_O_NE: return 8;
    case G_O_LT:
    case G_O_LE:
    case G_O_GT:
    case G_O_GE: return 9;
    case G_O_PLUS:
    case G_O_MINUS:
    case G_O_PLUSW:
    case G_O_MINUSW: return 10;
    case G_O_STAR:
    case G_O_SLASH:
    case G_O_PERCENT:
    case G_O_STARW: return 11;
    default: return 0;
  }
}

// The value is read by a call of parse_expr itself, so assignments group to the right: "a = b = c"
// is a = (b = c). The guard counts that nesting.
int64_t parse_expr(ParserState& p) {
  DepthGuard guard(p);
  int64_t start = p.pos;
  int64_t target = parse_bin(p, 1);
  int64_t op = kind0(p);
  if (!is_assign_op(op)) return target;
  adv(p);
  int64_t value = parse_expr(p);
  // Made after both sides, so it has a higher index than they do. It is placed at the first token
  // of the target, saved in start.
  int64_t n = mk_at(p, G_E_ASSIGN, start);
  set_a(p, n, op);
  set_b(p, n, target);
  set_c(p, n, value);
  span_from(p, n, target);
  close(p, n);
  return n;
}

// Reads operators whose precedence is min or more and leaves the others to the caller. The right
// side is read with prec + 1, so equal operators group to the left. In "a - b - c" the right side
// stops at the second "-", and the loop then wraps a - b. In "a + b * c" the right side takes b *
// c whole.
int64_t parse_bin(ParserState& p, int64_t min) {
  int64_t left = parse_cast(p);
  for (;;) {
    int64_t prec = bin_prec(kind0(p));
    if (prec == 0 || prec < min) return left;
    int64_t op = kind0(p);
    adv(p);
    if (op == G_O_QQ) {
      // "??" groups to the right: a ?? b ?? c is a ?? (b ?? c). The
      // operands of a chain are read in a loop and joined from the right,
      // so a chain of any length is no nesting; the nodes come out in the
      // order that reading each right side as one expression would give.
      // The operands wait on the list stack, which the parse of each one
      // leaves as it found it.
      const int64_t m = mark(p);
      item(p, left);
      for (;;) {
        int64_t x = parse_bin(p, prec + 1);
        item(p, x);
        if (kind0(p) != G_O_QQ) break;
        adv(p);
      }
      const auto& xs = p.tree.list_stack;
      int64_t right = xs.back();
      for (int64_t k = mark(p) - 1; k-- > m;) {
        int64_t x = xs[static_cast<size_t>(k)];
        // The node takes its token and line from its left operand.
        int64_t n = mk_at(p, G_E_BIN, p.tree.tokens[x]);
        p.tree.lines[n] = p.tree.lines[x];
        set_a(p, n, G_O_QQ);
        set_b(p, n, x);
        set_c(p, n, right);
        span_from(p, n, x);
        close(p, n);
        right = n;
      }
      // The operands were read in place and not made into a list, so they must be taken off the
      // stack here.
      drop_items(p, m);
      left = right;
      continue;
    }
    int64_t right = parse_bin(p, prec + 1);
    int64_t n = mk_at(p, G_E_BIN, p.tree.tokens[left]);
    p.tree.lines[n] = p.tree.lines[left];
    set_a(p, n, op);
    set_b(p, n, left);
    set_c(p, n, right);
    span_from(p, n, left);
    close(p, n);
    left = n;
  }
}

// A cast binds tighter than any binary operator and looser than a prefix: "-x as T" is (-x) as T.
// The loop groups repeated casts to the left, so "x as A as B" casts to A first.
int64_t parse_cast(ParserState& p) {
  int64_t x = parse_unary(p);
  while (kind0(p) == G_K_AS) {
    adv(p);
    int64_t ty = parse_type(p);
    int64_t n = mk_at(p, G_E_CAST, p.tree.tokens[x]);
    p.tree.lines[n] = p.tree.lines[x];
    set_a(p, n, x);
    set_b(p, n, ty);
    span_from(p, n, x);
    close(p, n);
    x = n;
  }
  return x;
}

int64_t parse_unary(ParserState& p) {
  DepthGuard guard(p);
  int64_t k = kind0(p);
  if (k == G_O_MINUS || k == G_O_BANG || k == G_O_TILDE) {
    int64_t n = mk(p, G_E_UNARY);
    adv(p);
    int64_t x = parse_unary(p);
    // The "-" goes into the literal itself, and the literal is returned with no unary node around
    // it. Parentheses leave no node either, so "-(5)" is folded too.
    if (k == G_O_MINUS && p.tree.kinds[x] == G_E_INT) {
      fold_minus(p, x);
      return x;
    }
    set_a(p, n, k);
    set_b(p, n, x);
    close(p, n);
    return n;
  }
  if (k == G_O_STAR) {
    int64_t n = mk(p, G_E_DEREF);
    adv(p);
    set_a(p, n, parse_unary(p));
    close(p, n);
    return n;
  }
  if (k == G_O_AMP) return parse_ref(p, 0);
  if (k == G_K_MUT && kind_at(p, 1) == G_O_AMP) {
    adv(p);
    return parse_ref(p, 1);
  }
  // mut without '&' is allowed before a view such as "mut xs[1..3]". A view's first argument is
  // the reference to what is viewed, and that reference takes the mut in slot c.
  if (k == G_K_MUT) {
    adv(p);
    int64_t x = parse_postfix(p);
    // Has to come before the line below, which reads the argument list of a call.
    if (!is_view_call(p, x)) perr(p, "E0101", "expected '&' after mut (or mut xs[a..b], a view)");
    set_c(p, list_at(p.tree, p.tree.b[x], 0), 1);
    return x;
  }
  if (k == G_K_AWAIT) {
    int64_t n = mk(p, G_E_AWAIT);
    adv(p);
    int64_t x = parse_unary(p);
    if (p.tree.kinds[x] == G_E_TRY) {
      // await f()? is (await f())?: the ? goes outside, and its span
      // starts at the await, where the whole expression does.
      set_a(p, n, p.tree.a[x]);
      close(p, n);
      set_a(p, x, n);
      span_from(p, x, n);
      return x;
    }
    set_a(p, n, x);
    close(p, n);
    return n;
  }
  return parse_postfix(p);
}

// ---- references, views and places --------------------------------------------------------------

bool temp_ahead(const ParserState& p) {
  int64_t k = kind0(p);
  if (k == G_T_INT || k == G_T_STR || k == G_T_CHAR || k == G_T_FLOAT || k == G_T_ISTR ||
      k == G_T_DUR || k == G_K_TRUE || k == G_K_FALSE || k == G_O_LPAREN || k == G_O_LBRACK)
    return true;
  if (k != G_T_IDENT) return false;
  int64_t i = 1;
  for (;;) {
    int64_t ki = kind_at(p, i);
    if (ki == G_O_COLCOL) {
      i++;
      // Allows for the '&' inside a path written root::&path.
      if (kind_at(p, i) == G_O_AMP) i++;
      if (kind_at(p, i) != G_T_IDENT) return false;
      i++;
    } else if (ki == G_O_DOT &&
               (kind_at(p, i + 1) == G_T_IDENT || kind_at(p, i + 1) == G_T_INT)) {
      i += 2;
    } else if (ki == G_O_LBRACK) {
      int64_t depth = 0;
      do {
        int64_t kk = kind_at(p, i);
        // An unclosed '[' would otherwise keep the scan going past the end of the tokens.
        if (kk == G_T_EOF) return false;
        if (kk == G_O_LBRACK) depth++;
        if (kk == G_O_RBRACK) depth--;
        i++;
      } while (depth > 0);
    } else {
      // A '{' counts only while no_struct_lit is zero, the same test that parse_primary makes
      // before it reads a struct literal.
      return ki == G_O_LPAREN || (ki == G_O_LBRACE && p.no_struct_lit == 0);
    }
  }
}

// Looks along a path for a range directly inside one of its brackets. "xs[1..3]" has one; in
// "xs[f(ys[1..3])]" the range lies deeper than depth 1 and does not count.
bool range_path_ahead(const ParserState& p) {
  if (kind0(p) != G_T_IDENT) return false;
  int64_t i = 1;
  for (;;) {
    int64_t ki = kind_at(p, i);
    if (ki == G_O_DOT) {
      i += 2;
    } else if (ki == G_O_LBRACK) {
      int64_t depth = 0;
      do {
        int64_t kk = kind_at(p, i);
        if (kk == G_T_EOF) return false;
        if (kk == G_O_LBRACK || kk == G_O_LPAREN) depth++;
        if (kk == G_O_RBRACK || kk == G_O_RPAREN) depth--;
        if (depth == 1 && is_range_op(kk)) return true;
        i++;
      } while (depth > 0);
    } else {
      return false;
    }
  }
}

// Starts on the '&', with m at 1 when a mut stood before it. Three forms are tried in turn: a path
// with a view in it, a temporary, and at last a path from a named root.
int64_t parse_ref(ParserState& p, int64_t m) {
  int64_t amp = p.pos;
  adv(p);
  if (accept(p, G_K_MUT)) m = 1;
  // "&*p" is read as "&p" when the name stands alone. If '.', '::' or '[' follows it, the star is
  // kept.
  if (kind0(p) == G_O_STAR && kind_at(p, 1) == G_T_IDENT) {
    int64_t k2 = kind_at(p, 2);
    if (k2 != G_O_DOT && k2 != G_O_COLCOL && k2 != G_O_LBRACK) adv(p);
  }
  if (range_path_ahead(p)) {
    int64_t r = parse_postfix(p);
    if (is_view_call(p, r)) {
      // The view holds its own reference, so it is returned with no second one around it, and the
      // mut goes on the inner reference.
      if (m == 1) set_c(p, list_at(p.tree, p.tree.b[r], 0), 1);
      return r;
    }
    // The path goes on past its view (&xs[1..3][0], &xs[1..3].len): the
    // "&" takes what the whole path names, the element's place when it
    // starts at a name, else a temporary, and keeps its "mut".
    int64_t n = ref_of(p, r, amp);
    if (m == 1) set_c(p, n, 1);
    close(p, n);
    return n;
  }
  if (temp_ahead(p)) {
    int64_t n = mk_at(p, G_E_TMPREF, amp);
    if (m == 1) set_c(p, n, 1);
    set_a(p, n, parse_postfix(p));
    close(p, n);
    return n;
  }
  int64_t n = mk_at(p, G_E_REF, amp);
  if (m == 1) set_c(p, n, 1);
  if (kind0(p) != G_T_IDENT)
    perr(p, "E0420", "a reference must start at a named root (&root::&path)");
  int64_t root = expect_name(p);
  set_a(p, n, root);
  // The segments wait in a vector because whether the first one is kept is decided after the path
  // has been read.
  std::vector<int64_t> segs;
  bool root_repeated = false;
  for (;;) {
    int64_t k = kind0(p);
    int64_t k1 = kind_at(p, 1);
    int64_t seg;
    if (k == G_O_COLCOL) {
      if (segs.empty()) root_repeated = true;
      adv(p);
      accept(p, G_O_AMP);
      seg = mk(p, G_SEG_FIELD);
      set_a(p, seg, expect_name(p));
    } else if (k == G_O_DOT && k1 == G_O_LBRACK && kind_at(p, 2) == G_T_IDENT) {
      adv(p);
      adv(p);
      seg = mk(p, G_SEG_FIELD);
      int64_t name = expect_name(p);
      set_a(p, seg, name);
      // A name in slot g as well marks the form .[f] and sets it apart from the field .f, whose
      // slot g is left alone.
      set_g(p, seg, name);
      expect(p, G_O_RBRACK);
    } else if (k == G_O_DOT && k1 == G_T_IDENT) {
      adv(p);
      seg = mk(p, G_SEG_FIELD);
      set_a(p, seg, expect_name(p));
    } else if (k == G_O_DOT && k1 == G_T_INT) {
      adv(p);
      seg = mk(p, G_SEG_FIELD);
      set_a(p, seg, int_name(p));
    } else if (k == G_O_LBRACK) {
      seg = mk(p, G_SEG_INDEX);
      adv(p);
      set_a(p, seg, parse_expr(p));
      expect(p, G_O_RBRACK);
    } else {
      break;
    }
    segs.push_back(seg);
  }
  if (kind0(p) == G_O_LPAREN || kind0(p) == G_O_LBRACE) {
    const TokenStream& ts = p.tokens;
    fatal_help(ts.file, ts.lines[amp], ts.starts[amp], ts.end(p.pos - 1), "E0420",
               "a reference must start at a named root, not a struct literal or a call's result",
               "bind the value to a local first (let v = ...;), then borrow it: &v");
  }
  size_t from = 0;
  // The path after '::' may name the root again: "&p::&p.x" reads the segments p and x, and the
  // first is dropped, which leaves root p with the segment x.
  if (root_repeated && !segs.empty() && p.tree.kinds[segs[0]] == G_SEG_FIELD &&
      p.tree.a[segs[0]] == root)
    from = 1;
  int64_t mk0 = mark(p);
  for (size_t i = from; i < segs.size(); i++) item(p, segs[i]);
  set_b(p, n, finish(p, mk0));
  close(p, n);
  return n;
}

int64_t int_node(ParserState& p, int64_t v, int64_t t) {
  int64_t n = mk_at(p, G_E_INT, t);
  set_a(p, n, v);
  return n;
}

// Turns a place that was already parsed as an expression into a reference. With a plain name at
// its start this is a REF with a list of segments, otherwise a TMPREF around the whole expression.
int64_t ref_of(ParserState& p, int64_t place, int64_t t) {
  SyntaxTree& tr = p.tree;
  std::vector<int64_t> segs;
  int64_t x = place;
  while (tr.kinds[x] == G_E_FIELD || tr.kinds[x] == G_E_INDEX) {
    int64_t s;
    if (tr.kinds[x] == G_E_FIELD) {
      s = mk_at(p, G_SEG_FIELD, t);
      set_a(p, s, tr.b[x]);
      set_g(p, s, tr.g[x]);
    } else {
      s = mk_at(p, G_SEG_INDEX, t);
      set_a(p, s, tr.b[x]);
    }
    segs.push_back(s);
    x = tr.a[x];
  }
  if (tr.kinds[x] == G_E_IDENT && tr.c[x] == 0) {
    int64_t r = mk_at(p, G_E_REF, t);
    set_a(p, r, tr.a[x]);
    int64_t m = mark(p);
    // The walk went from the last access back to the root, so the segments are pushed in reverse:
    // for xs[0].f it found f and then [0], and the list must be [0], f.
    for (size_t i = segs.size(); i-- > 0;) item(p, segs[i]);
    set_b(p, r, finish(p, m));
    return r;
  }
  int64_t r = mk_at(p, G_E_TMPREF, t);
  set_a(p, r, place);
  return r;
}

// Writes a view as a call: xs[a..b] becomes __view(&xs, a, b, flag). A bound of 0 means that none
// was written, and a literal 0 takes its place. For the upper bound the flag tells this apart from
// a written 0: xs[2..] gives __view(&xs, 2, 0, 1).
int64_t view_call(ParserState& p, int64_t place, int64_t lo, int64_t hi, int64_t flag,
                  int64_t t) {
  int64_t r = ref_of(p, place, t);
  if (lo == 0) lo = int_node(p, 0, t);
  if (hi == 0) hi = int_node(p, 0, t);
  int64_t callee = ident_named(p, "__view", t);
  int64_t call = mk_at(p, G_E_CALL, t);
  set_a(p, call, callee);
  int64_t fl = int_node(p, flag, t);
  // The order matters: parse_ref and parse_unary set mut on argument 0, and index_of_view reads
  // arguments 1 to 3.
  set_b(p, call, list_of(p, {r, lo, hi, fl}));
  // The two arrays run in parallel, so that index_of_view can get back from a call to the place as
  // it was written.
  p.view_calls.push_back(call);
  p.view_places.push_back(place);
  return call;
}

// Goes by the callee's name, so a call written by hand with arguments counts too. Such a call has
// no entry in view_calls.
bool is_view_call(const ParserState& p, int64_t n) {
  const SyntaxTree& t = p.tree;
  if (t.kinds[n] != G_E_CALL) return false;
  int64_t c = t.a[n];
  // A call of "__view" written by hand with no arguments has no reference
  // to mark: it is no view.
  return c != 0 && t.kinds[c] == G_E_IDENT && name_is(p, t.b[c], "__view") && t.b[n] != 0;
}

// A place's chain of fields and indexes is as long as the source makes it,
// so the walks below run in loops rather than by recursion.
bool simple_place(const ParserState& p, int64_t n) {
  const SyntaxTree& t = p.tree;
  for (;;) {
    if (n == 0) return false;
    if (t.kinds[n] == G_E_IDENT) return true;
    if (t.kinds[n] == G_E_INDEX) {
      int64_t i = t.b[n];
      if (i == 0 || (t.kinds[i] != G_E_IDENT && t.kinds[i] != G_E_INT)) return false;
    } else if (t.kinds[n] != G_E_FIELD) {
      return false;
    }
    n = t.a[n];
  }
}

// Copies the slots as they are, which suits the identifiers and integers that simple_place allows
// as an index. Slots d and g carry the high word and the wide mark of an integer.
int64_t copy_place_leaf(ParserState& p, int64_t n) {
  SyntaxTree& t = p.tree;
  int64_t c = mk_at(p, t.kinds[n], t.tokens[n]);
  t.span_starts[c] = t.span_starts[n];
  t.span_ends[c] = t.span_ends[n];
  t.a[c] = t.a[n];
  t.b[c] = t.b[n];
  t.c[c] = t.c[n];
  t.d[c] = t.d[n];
  t.g[c] = t.g[n];
  return c;
}

// Copies the chain from the outside in, then the leaf index of every
// index from the inside out: the nodes come in the order a recursive
// copy would make them.
int64_t copy_place(ParserState& p, int64_t n) {
  SyntaxTree& t = p.tree;
  std::vector<int64_t> orig, copies;  // outermost first
  for (int64_t x = n;; x = t.a[x]) {
    int64_t c = mk_at(p, t.kinds[x], t.tokens[x]);
    t.span_starts[c] = t.span_starts[x];
    t.span_ends[c] = t.span_ends[x];
    t.a[c] = t.a[x];
    t.b[c] = t.b[x];
    t.c[c] = t.c[x];
    // The copy keeps the form x.[f] (slot g): without it the copy would
    // name a field called f, another place than the one viewed.
    if (t.kinds[x] == G_E_FIELD) t.g[c] = t.g[x];
    // Slot a still points to the original's inner node after the copy above, so it is turned to
    // the copy just made.
    if (!copies.empty()) t.a[copies.back()] = c;
    orig.push_back(x);
    copies.push_back(c);
    // The root has been copied at this point, and its slot a is no further link of the chain.
    if (t.kinds[x] != G_E_FIELD && t.kinds[x] != G_E_INDEX) break;
  }
  for (size_t i = orig.size(); i-- > 0;)
    if (t.kinds[orig[i]] == G_E_INDEX) {
      int64_t b = copy_place_leaf(p, t.b[orig[i]]);
      t.b[copies[i]] = b;
    }
  return copies.front();
}

// Turns an element of a view into an element of the place itself: xs[a..b][i] becomes xs[__vidx(a,
// b, i, flag, len(xs))]. Returns -1 when v has no recorded place or the place is not simple, and
// parse_postfix then keeps the ordinary index.
int64_t index_of_view(ParserState& p, int64_t v, int64_t i, int64_t t) {
  int64_t place = -1;
  for (size_t k = p.view_calls.size(); k-- > 0;)
    if (p.view_calls[k] == v) {
      place = p.view_places[k];
      break;
    }
  if (place == -1 || !simple_place(p, place)) return -1;
  int64_t args = p.tree.b[v];
  int64_t lo = list_at(p.tree, args, 1);
  int64_t hi = list_at(p.tree, args, 2);
  int64_t flag = list_at(p.tree, args, 3);
  int64_t len_callee = ident_named(p, "len", t);
  // The place is needed twice, under len and as the thing indexed, so one of them gets a copy and
  // no node has two parents.
  int64_t copy = copy_place(p, place);
  int64_t len_call = mk_at(p, G_E_CALL, t);
  set_a(p, len_call, len_callee);
  set_b(p, len_call, list_of(p, {copy}));
  int64_t vidx_callee = ident_named(p, "__vidx", t);
  int64_t vidx = mk_at(p, G_E_CALL, t);
  set_a(p, vidx, vidx_callee);
  // The bounds and the flag are the view call's own nodes, moved and not copied. The caller has to
  // put the result in place of the call.
  set_b(p, vidx, list_of(p, {lo, hi, i, flag, len_call}));
  int64_t n = mk_at(p, G_E_INDEX, t);
  set_a(p, n, place);
  set_b(p, n, vidx);
  return n;
}

// ---- postfix and primary expressions ---------------------------------------------------------

int64_t parse_postfix(ParserState& p) {
  int64_t cur = parse_primary(p);
  // Closed first, because the first wrapper takes the start of its span from this node.
  close(p, cur);
  for (;;) {
    int64_t k = kind0(p);
    int64_t n;
    if (k == G_O_LPAREN) {
      n = mk(p, G_E_CALL);
      adv(p);
      set_a(p, n, cur);
      span_from(p, n, cur);
      set_b(p, n, parse_args(p, G_O_RPAREN));
      expect(p, G_O_RPAREN);
    } else if (k == G_O_LBRACK) {
      int64_t t = p.pos;
      n = mk(p, G_E_INDEX);
      adv(p);
      set_a(p, n, cur);
      span_from(p, n, cur);
      int64_t lo = 0;
      // In "[..b]" the range operator comes first, and lo stays 0 for "not written".
      if (!is_range_op(kind0(p))) lo = parse_expr(p);
      if (is_range_op(kind0(p))) {
        bool incl = kind0(p) == G_O_DOTDOTEQ;
        adv(p);
        int64_t hi = 0;
        if (kind0(p) != G_O_RBRACK) hi = parse_expr(p);
        expect(p, G_O_RBRACK);
        // 1 means no upper bound and 2 an inclusive one: xs[1..4] gives 0, xs[1..] gives 1 and
        // xs[1..=4] gives 2.
        int64_t flag = (hi == 0 ? 1 : 0) + (incl ? 2 : 0);
        int64_t call = view_call(p, cur, lo, hi, flag, t);
        // The call takes its place in the chain instead of n, and gets the start that n took from
        // the expression before the bracket.
        span_from(p, call, n);
        close(p, call);
        cur = call;
        continue;
      }
      set_b(p, n, lo);
      expect(p, G_O_RBRACK);
      // An index right after a view, as in "xs[1..3][0]". Here lo is the index. When the rewrite
      // is refused, n is kept as it stands.
      if (is_view_call(p, cur)) {
        int64_t r = index_of_view(p, cur, lo, t);
        if (r != -1) {
          span_from(p, r, n);
          close(p, r);
          cur = r;
          continue;
        }
      }
    } else if (k == G_O_DOT && kind_at(p, 1) == G_O_LBRACK) {
      n = mk(p, G_E_FIELD);
      adv(p);
      adv(p);
      set_a(p, n, cur);
      span_from(p, n, cur);
      int64_t name = expect_name(p);
      // Sets slot g besides b, which marks the form x.[f]. copy_place and ref_of carry the mark
      // along.
      set_g(p, n, name);
      set_b(p, n, name);
      expect(p, G_O_RBRACK);
    } else if (k == G_O_DOT) {
      n = mk(p, G_E_FIELD);
      adv(p);
      set_a(p, n, cur);
      span_from(p, n, cur);
      // A number after the dot names a field by position, as in "pair.0".
      set_b(p, n, kind0(p) == G_T_INT ? int_name(p) : expect_name(p));
    } else if (k == G_O_QUESTION) {
      n = mk(p, G_E_TRY);
      adv(p);
      set_a(p, n, cur);
      span_from(p, n, cur);
    } else if (k == G_O_QDOT) {
      n = mk(p, G_E_OPTFIELD);
      adv(p);
      set_a(p, n, cur);
      span_from(p, n, cur);
      set_b(p, n, expect_name(p));
    } else {
      return cur;
    }
    close(p, n);
    cur = n;
  }
}

// Stops in front of the closing token, which the caller must expect. It serves calls and array
// literals alike, accepts a trailing comma, and gives an empty list when the closing token comes
// first.
int64_t parse_args(ParserState& p, int64_t closing) {
  const int64_t m = mark(p);
  for (;;) {
    if (kind0(p) == closing) break;
    int64_t e;
    if (kind0(p) == G_O_ELLIPSIS) {
      e = mk(p, G_E_SPREAD);
      adv(p);
      set_a(p, e, parse_expr(p));
    } else {
      e = parse_expr(p);
    }
    item(p, e);
    if (!accept(p, G_O_COMMA)) break;
  }
  return finish(p, m);
}

int64_t parse_primary(ParserState& p) {
  if (at_region_new(p)) return parse_new(p);
  const int64_t k = kind0(p);
  const int64_t t = p.pos;
  switch (k) {
    case G_T_INT: {
      int64_t n = mk(p, G_E_INT);
      set_a(p, n, p.tokens.vals[t]);
      set_b(p, n, p.tokens.suffixes[t]);
      // A literal too big for one word brings its high word along in slot d, and fold_minus reads
      // it there.
      if (p.tokens.wides[t] != 0) {
        set_d(p, n, p.tokens.highs[t]);
        set_g(p, n, 1);
      }
      adv(p);
      return n;
    }
    case G_T_CHAR: {
      int64_t n = mk(p, G_E_CHAR);
      set_a(p, n, p.tokens.vals[t]);
      adv(p);
      return n;
    }
    case G_T_FLOAT: {
      int64_t n = mk(p, G_E_FLOAT);
      std::string text;
      // For a float the token's value is the position where the number's text ends. The text is
      // kept without its underscores, so 1_000.5 is stored as 1000.5, and slot a is its index in
      // strings.
      for (int64_t i = p.tokens.starts[t]; i < p.tokens.vals[t]; i++)
        if (p.tokens.src[i] != '_') text += p.tokens.src[i];
      p.tree.strings.push_back(std::move(text));
      set_a(p, n, static_cast<int64_t>(p.tree.strings.size()) - 1);
      set_b(p, n, p.tokens.suffixes[t]);
      adv(p);
      return n;
    }
    case G_T_DUR: {
      int64_t n = mk(p, G_E_DUR);
      set_a(p, n, p.tokens.vals[t]);
      adv(p);
      return n;
    }
    case G_T_STR: {
      int64_t n = mk(p, G_E_STR);
      set_a(p, n, add_string(p, t));
      adv(p);
      return n;
    }
    case G_T_ISTR: return parse_interp(p);
    case G_K_NONE: {
      int64_t n = mk(p, G_E_NONE);
      adv(p);
      return n;
    }
    case G_K_TRUE:
    case G_K_FALSE: {
      int64_t n = mk(p, G_E_BOOL);
      set_a(p, n, k == G_K_TRUE ? 1 : 0);
      adv(p);
      return n;
    }
    case G_T_IDENT: {
      int64_t n = mk(p, G_E_IDENT);
      set_a(p, n, val0(p));
      set_b(p, n, val0(p));
      adv(p);
      if (kind0(p) == G_O_COLCOL && kind_at(p, 1) == G_O_LBRACK) {
        // The node was made as an identifier and changes its kind here, once the '::' shows what
        // it is.
        p.tree.kinds[n] = G_E_VARIANT;
        adv(p);
        adv(p);
        set_b(p, n, expect_name(p));
        expect(p, G_O_RBRACK);
        return n;
      }
      if (kind0(p) == G_O_COLCOL) {
        p.tree.kinds[n] = G_E_PATH;
        int64_t q = 0;
        int64_t last = path_tail(p, p.tree.a[n], &q);
        // For a path, slot a is the qualifier that path_tail gives back in q, and b is the last
        // name. parse_struct_lit relies on this split.
        set_a(p, n, q);
        set_b(p, n, last);
      }
      if (kind0(p) == G_O_LBRACE && p.no_struct_lit == 0) return parse_struct_lit(p, n);
      return n;
    }
    case G_O_LPAREN: {
      adv(p);
      if (kind0(p) == G_O_RPAREN) perr(p, "E0113", "a tuple has two elements or more: (a, b)");
      int64_t e = parse_expr(p);
      // Parentheses around a single expression make no node; the inner one is returned as it is.
      if (kind0(p) != G_O_COMMA) {
        expect(p, G_O_RPAREN);
        return e;
      }
      std::vector<int64_t> elems{e};
      while (accept(p, G_O_COMMA)) elems.push_back(parse_expr(p));
      if (elems.size() > 8) perr(p, "E0113", "a tuple has at most 8 elements");
      expect(p, G_O_RPAREN);
      int64_t n = mk_at(p, G_E_STRUCT, t);
      int64_t count = static_cast<int64_t>(elems.size());
      // A tuple is a struct literal whose type is named by the number of its elements and whose
      // fields are named by position, from 0 to count - 1.
      set_a(p, n, tuple_name(p, count));
      std::vector<int64_t> names;
      for (int64_t i = 0; i < count; i++) names.push_back(tuple_name(p, i));
      set_b(p, n, list_of(p, names));
      set_c(p, n, list_of(p, elems));
      return n;
    }
    case G_O_LBRACK: {
      int64_t n = mk(p, G_E_ARRAY);
      adv(p);
      set_a(p, n, parse_args(p, G_O_RBRACK));
      expect(p, G_O_RBRACK);
      return n;
    }
    case G_K_MATCH: return parse_match(p, 1);
    case G_K_TASK:
    case G_K_ASYNC:
      perr(p, "E0114",
           "a function expression cannot be async or a task fn (declare that function at the "
           "top level)");
    case G_K_FN:
    case G_K_PURE: return parse_fn_expr(p);
    case G_O_LBRACE: {
      int64_t n = mk(p, G_E_IDENT);
      // A literal that starts with '{' has no type name. parse_struct_lit moves this -1 to slot a,
      // where it marks the missing name.
      set_b(p, n, -1);
      return parse_struct_lit(p, n);
    }
    case G_K_STRUCT: {
      // In fix mode the braces are matched to find where the struct ends, and the fix "hoist" is
      // noted for that whole span along with the start of the current item. The error below is
      // raised either way.
      if (p.diag != nullptr && p.diag->fix_mode) {
        int64_t i = t;
        while (i < p.tokens.size() && p.tokens.kinds[i] != G_T_EOF &&
               p.tokens.kinds[i] != G_O_LBRACE)
          i++;
        if (i < p.tokens.size() && p.tokens.kinds[i] == G_O_LBRACE) {
          int64_t depth = 0;
          for (; i < p.tokens.size() && p.tokens.kinds[i] != G_T_EOF; i++) {
            if (p.tokens.kinds[i] == G_O_LBRACE) depth++;
            // The order of the tests matters: depth goes down just when the token is a '}'.
            if (p.tokens.kinds[i] == G_O_RBRACE && --depth == 0) {
              pfix(p, "hoist", p.tokens.starts[t], p.tokens.end(i),
                   std::to_string(p.item_start));
              break;
            }
          }
        }
      }
      expr_error(p, k);
    }
    default: expr_error(p, k);
  }
}

// ---- struct literals, new and interpolation ------------------------------------------------------

int64_t parse_struct_lit(ParserState& p, int64_t n) {
  SyntaxTree& t = p.tree;
  // Read before the kind is overwritten below, since a path needs both its parts joined into one
  // name and an identifier has the name in slot b.
  if (t.kinds[n] == G_E_PATH)
    t.a[n] = join_names(p, t.a[n], t.b[n]);
  else
    t.a[n] = t.b[n];
  t.kinds[n] = G_E_STRUCT;
  expect(p, G_O_LBRACE);
  const int64_t m = mark(p);  // name, value per field
  for (;;) {
    if (kind0(p) == G_O_RBRACE) break;
    if (accept(p, G_O_ELLIPSIS)) {
      if (p.tree.d[n] != 0) perr(p, "E0121", "a struct literal can spread only one value");
      int64_t v = kind0(p) == G_K_FOR ? parse_build(p) : parse_expr(p);
      p.tree.d[n] = v;
      // One more than the number of fields before the spread, so that 0 can mean there is none. In
      // "T { a: 1, ...v, b: 2 }" two items are on the stack, which gives 2 / 2 + 1 = 2.
      p.tree.h[n] = pushed(p, m) / 2 + 1;
    } else {
      int64_t tok = p.pos;
      int64_t name = expect_name(p);
      item(p, name);
      int64_t v;
      if (accept(p, G_O_COLON)) {
        v = parse_expr(p);
      } else {
        // A field without ':' takes the variable of the same name, so "{ x }" is "{ x: x }". The
        // node sits on the name's own token, saved before it was read.
        v = mk_at(p, G_E_IDENT, tok);
        set_a(p, v, name);
        set_b(p, v, name);
      }
      item(p, v);
    }
    if (!accept(p, G_O_COMMA)) break;
  }
  expect(p, G_O_RBRACE);
  // Names and values alternate on the stack: every even item goes to slot b and every odd one to
  // c, so the two lists match by index.
  set_b(p, n, finish_nth(p, m, 2, 0));
  set_c(p, n, finish_nth(p, m, 2, 1));
  drop_items(p, m);
  return n;
}

// Reads three forms: "new T { ... }", "new { max: n }" and "new static { size: n }". The last two
// become a NEWARENA node with the size in slot a, and slot b is 1 for static.
int64_t parse_new(ParserState& p) {
  DepthGuard guard(p);  // "new new ... x" recurses once per new
  int64_t n = mk(p, G_E_NEW);
  adv(p);
  if (kind0(p) == G_K_WEAK || at_from_word(p, 0))
    perr(p, "E0115", "this form of new is not supported yet");
  bool is_static = accept(p, G_K_STATIC);
  if (kind0(p) == G_O_LBRACE) {
    adv(p);
    int64_t t = expect(p, G_T_IDENT);
    const char* want = is_static ? "size" : "max";
    if (!word_is(p, t, want)) perr(p, "E0101", std::string("expected '") + want + "'");
    expect(p, G_O_COLON);
    p.tree.kinds[n] = G_E_NEWARENA;
    set_a(p, n, parse_expr(p));
    if (is_static) set_b(p, n, 1);
    accept(p, G_O_COMMA);
    expect(p, G_O_RBRACE);
    return n;
  }
  if (is_static) perr(p, "E0101", "expected '{ size: ... }'");
  // Reads a primary and no more, so in "new T { ... }.f" the field is applied to the whole new by
  // parse_postfix.
  int64_t lit = parse_primary(p);
  if (p.tree.kinds[lit] != G_E_STRUCT)
    perr(p, "E0704", "new needs a struct literal (new T { ... })");
  // parse_postfix closes the node returned from here, not the literal inside it, so the literal
  // has to be closed now.
  close(p, lit);
  set_a(p, n, lit);
  span_from(p, n, lit);
  return n;
}

// The string's parts start at the index held in the token's value and run up to a negative kind.
// Kind 0 is plain text, and any other kind is an expression given by its range in the source.
int64_t parse_interp(ParserState& p) {
  int64_t t = p.pos;
  int64_t n = mk(p, G_E_INTERP);
  const int64_t m = mark(p);
  for (int64_t i = p.tokens.vals[t];; i++) {
    int64_t kind = p.tokens.part_kinds[i];
    if (kind < 0) {
      // The string is a single token in the main stream, so one step passes all of it, however
      // many parts it had.
      adv(p);
      set_a(p, n, finish(p, m));
      return n;
    }
    if (kind == 0) {
      int64_t s = mk_at(p, G_E_STR, t);
      p.tree.strings.push_back(p.tokens.part_texts[p.tokens.part_starts[i]]);
      set_a(p, s, static_cast<int64_t>(p.tree.strings.size()) - 1);
      item(p, s);
      continue;
    }
    int64_t save = p.pos;
    // The expression's tokens are added behind all those already there, and the parser jumps to
    // the first of them. lex_into makes the token arrays longer, so the parts are looked up by
    // index on each round.
    int64_t g = p.tokens.size();
    lex_into(p.tokens, p.tokens.part_starts[i], p.tokens.part_ends[i], p.tokens.part_lines[i],
             &p.interner);
    p.pos = g;
    int64_t e = parse_expr(p);
    if (kind0(p) != G_T_EOF) expect(p, G_O_RPAREN);
    // Back to the string's own token; without this the parser would go on from the end of the
    // added tokens.
    p.pos = save;
    item(p, e);
  }
}

}  // namespace kvc::parser
