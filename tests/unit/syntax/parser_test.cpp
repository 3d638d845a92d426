// The parser: node shapes of the rewrites (negative literals, tuples,
// views, if-let, while-let, hidden temporaries, destructuring,
// interpolation), spans, registers, anchors, and the first error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "parse_fixture.h"
#include "support/files.h"
#include "support/source.h"

namespace kvc {
namespace {

using namespace kvc::test;

// The statements of the body of the program's first function.
std::vector<int64_t> body(const Parsed& r) {
  // The d of a function node is its body block, and the a of that block is its statement list.
  // at() throws where the source gave no declaration, so a wrong test text fails instead of
  // reading out of range.
  int64_t fn = r.decls.at(0);
  return list_items(r.p.tree, r.p.tree.a[r.p.tree.d[fn]]);
}

// The expression of "let v = EXPR;" in a function body.
int64_t init_of(const Parsed& r, size_t i = 0) { return r.p.tree.c[body(r).at(i)]; }


// A minus before an integer literal leaves one G_E_INT node and no operator above it. The value
// may need more than 64 bits: a then holds the low word, d the high word, and g is 1.
TEST(Parser, NegativeIntegerLiteralsFold) {
  struct Case {
    const char* text;
    int64_t low, high, wide;
  };
  // As two words, a value is high * 2^64 + low. -18446744073709551615 is -2^64 + 1, so low is 1
  // and high is -1. Negating -9223372036854775808 gives 2^63, which no int64_t holds: low has the
  // bits of INT64_MIN, high is 0 and wide is 1. Negating "-5" again goes back to a plain 5 with
  // wide 0.
  const Case cases[] = {
      {"-5", -5, 0, 0},
      {"-(5)", -5, 0, 0},
      {"-9223372036854775808", INT64_MIN, -1, 0},
      {"-18446744073709551615", 1, -1, 1},
      // A literal negated twice is the value again, in 64 bits where it fits.
      {"- -5", 5, 0, 0},
      {"-(-1)", 1, 0, 0},
      {"-(-(-5))", -5, 0, 0},
      {"- -0", 0, 0, 0},
      {"- -9223372036854775808", INT64_MIN, 0, 1},
      {"- -18446744073709551615", -1, 0, 1},
      {"- -0x8000000000000000", INT64_MIN, 0, 1},
  };
  for (const Case& c : cases) {
    Parsed r = parse(std::string("fn f() -> i64 { let v = ") + c.text + "; }");
    int64_t n = init_of(r);
    const SyntaxTree& t = r.p.tree;
    ASSERT_EQ(t.kinds[n], G_E_INT) << c.text;
    EXPECT_EQ(t.a[n], c.low) << c.text;
    // c is 1 in all the rows, also where a double minus folds to a positive value or to 0.
    EXPECT_EQ(t.c[n], 1) << c.text;
    EXPECT_EQ(t.g[n], c.wide) << c.text;
    // The high word is compared just for the wide rows; for the others the value in a says it all.
    if (c.wide) {
      EXPECT_EQ(t.d[n], c.high) << c.text;
    }
    // The unary node made for the "-" stays, referred to by nothing.
    int64_t unary = 0;
    // Nodes count from 1 because index 0 stands for no node, which also lets 0 mean "not found"
    // below. With several minus signs the loop ends on the unary node of the highest index.
    for (int64_t i = 1; i < t.size(); i++)
      if (t.kinds[i] == G_E_UNARY) unary = i;
    ASSERT_NE(unary, 0);
    // The left-over node has lost its operand and has no span end, so code that scans all nodes by
    // index must cope with a G_E_UNARY whose a is 0.
    EXPECT_EQ(t.a[unary], 0);
    EXPECT_EQ(t.span_ends[unary], -1);
  }
  // Folding is for integer literals. A minus before a float literal or a name keeps its unary
  // node.
  Parsed r = parse("fn f() -> i64 { let v = -1.5; let w = -x; }");
  EXPECT_EQ(dump(r.p, init_of(r, 0)), "(- ?26)");
  EXPECT_EQ(dump(r.p, init_of(r, 1)), "(- x)");
}

TEST(Parser, ExpressionShapes) {
  // A slice becomes a call of __view with a reference, the lower bound, the upper bound and a
  // flag: 0 for "..", 1 for no upper bound, 2 for "..=". So xs[2..] gives 2 0 1, where the 0 is a
  // filler. Indexing a slice directly becomes an index by __vidx, which names the place a second
  // time to take its len. That happens for a place such as a.b[k]; with a[k + 1] the __view call
  // stays.
  const std::pair<const char*, const char*> cases[] = {
      {"a = b = c", "(= a (= b c))"},
      {"a += 1", "(+= a 1)"},
      {"1 + 2 * 3 - 4", "(- (+ 1 (* 2 3)) 4)"},
      {"a ?? b ?? c", "(?? a (?? b c))"},
      {"a || b && c", "(|| a (&& b c))"},
      {"a & b == c", "(& a (== b c))"},
      {"a < b < c", "(< (< a b) c)"},
      {"-x as u8", "(as (- x) u8)"},
      {"1 + 2 as i64", "(+ 1 (as 2 i64))"},
      {"f(a)(b)[0].x?.y", "(?. (. (index (call (call f a) b) 0) x) y)"},
      {"f(a,)", "(call f a)"},
      {"t.0", "(. t 0)"},
      {"a::b::c", "a::b::c"},
      {"(1, 2)", "(struct 2 0=1 1=2)"},
      {"P { x: 1, y }", "(struct P x=1 y=y)"},
      {"a::b::P { x: 1 }", "(struct a::b::P x=1)"},
      {"{ x: 1 }", "(struct _ x=1)"},
      {"[1, 2]", "(array 1 2)"},
      {"[]", "(array)"},
      {"new P { x: 1 }", "(new (struct P x=1))"},
      {"new { max: 1024 }", "(new-arena 1024)"},
      {"new static { size: 64 }", "(new-arena static 64)"},
      {"new(3)", "(call new 3)"},
      {"&x.f[i]", "(& x .f [i])"},
      {"mut &p::&p.f", "(mut& p .f)"},
      {"&p::f", "(& p .f)"},
      {"&*p", "(& p)"},
      {"xs[1..3]", "(call __view (& xs) 1 3 0)"},
      {"xs[..n]", "(call __view (& xs) 0 n 0)"},
      {"xs[2..]", "(call __view (& xs) 2 0 1)"},
      {"xs[1..=3]", "(call __view (& xs) 1 3 2)"},
      {"xs[..]", "(call __view (& xs) 0 0 1)"},
      {"mut xs[1..3]", "(call __view (mut& xs) 1 3 0)"},
      {"a.b[k][1..3][0]", "(index (index (. a b) k) (call __vidx 1 3 0 0 (call len (index (. a b) k))))"},
      {"a[k + 1][1..3][0]", "(index (call __view (& a [(+ k 1)]) 1 3 0) 0)"},
      // A reference past a view takes the element's place, keeping "mut".
      {"&xs[1..3][0]", "(& xs [(call __vidx 1 3 0 0 (call len xs))])"},
      {"&mut p.q[1..][i]", "(mut& p .q [(call __vidx 1 0 i 1 (call len (. p q)))])"},
      {"match (x) { 1 | 2 => a, _ => b }", "(match x (arm #1 #2 => a) (arm _ => b))"},
      {"match (t) { i64 | u64 | string => 1 }",
       "(match t (arm ?98 => 1) (arm ?98 => 1) (arm ?98 => 1))"},
      {"match (t) { i64 | struct => 1 }", "(match t (arm ?98 ?98 => 1))"},
      {"match (e) { E::A::V { f, mut g: h, .. } => 1, -3..=-1 => 2, 'a'..'z' => 3 }",
       "(match e (arm E::A::V => 1) (arm #-3..=-1 => 2) (arm #97..122 => 3))"},
  };
  // Alternatives in a match differ by kind. Literals such as 1 | 2 stay in one arm, type patterns
  // such as i64 | u64 are split into one arm per type with the same result, and a list with
  // "struct" in it stays one arm.
  for (const auto& [src, want] : cases) {
    Parsed r = parse(std::string("fn f() -> i64 { let v = ") + src + "; }");
    EXPECT_EQ(dump(r.p, init_of(r)), want) << src;
  }
  // A field of a view is a value: the reference is to a hidden temporary.
  Parsed r = parse("fn f() -> i64 { let v = &xs[1..3].len; }");
  // One written statement gives two here: statement 0 is the let of the hidden temporary, whose
  // value is the field of the view, and statement 1 is the let of v, which borrows that temporary.
  EXPECT_EQ(dump(r.p, init_of(r, 0)), "(. (call __view (& xs) 1 3 0) len)");
  EXPECT_EQ(dump(r.p, init_of(r, 1)), "(& __ref1)");
}

// The "?" is applied to the awaited result, so await g()? is a try around an await around the
// call. "?." is a field access instead and binds to its operand first, so in await g()?.x the
// await is outermost.
TEST(Parser, AwaitAndTry) {
  Parsed r = parse("fn f() -> i64 { let v = await g()?; let w = await g()?.x; }");
  const SyntaxTree& t = r.p.tree;
  int64_t v = init_of(r, 0);
  ASSERT_EQ(t.kinds[v], G_E_TRY);
  EXPECT_EQ(t.kinds[t.a[v]], G_E_AWAIT);
  EXPECT_EQ(t.kinds[t.a[t.a[v]]], G_E_CALL);
  int64_t w = init_of(r, 1);
  ASSERT_EQ(t.kinds[w], G_E_AWAIT);
  EXPECT_EQ(t.kinds[t.a[w]], G_E_OPTFIELD);
}

// xs[1..][0] is first read as a view call and then turned into an index of xs by __vidx(1, 0, 0,
// 1, len(xs)). The arguments are lower bound, upper bound, index, flag and length.
TEST(Parser, IndexOfViewSharesThePlace) {
  Parsed r = parse("fn f() -> i64 { let v = xs[1..][0]; }");
  const SyntaxTree& t = r.p.tree;
  int64_t n = init_of(r);
  ASSERT_EQ(t.kinds[n], G_E_INDEX);
  int64_t place = t.a[n];
  // view_places and view_calls record the views as they are made, so back() is the one view of
  // this text.
  EXPECT_EQ(r.p.view_places.back(), place);  // the place node itself
  int64_t vidx = t.b[n];
  std::vector<int64_t> args = list_items(t, t.b[vidx]);
  ASSERT_EQ(args.size(), 5u);
  // The bounds and flag are those of the view call.
  std::vector<int64_t> view_args = list_items(t, t.b[r.p.view_calls.back()]);
  // The same node numbers are expected, not equal copies. The positions shift because the view
  // call has the reference at 0, while __vidx has no reference and puts the index at 2, before the
  // flag.
  EXPECT_EQ(args[0], view_args[1]);
  EXPECT_EQ(args[1], view_args[2]);
  EXPECT_EQ(args[3], view_args[3]);
  EXPECT_EQ(t.a[args[3]], 1);  // no upper bound
  // The argument of len must be a node of its own, since the place already hangs under the index
  // node. It has the same name and the same span end, so it reads as the same source text.
  int64_t copy = list_at(t, t.b[args[4]], 0);
  EXPECT_NE(copy, place);
  EXPECT_EQ(t.kinds[copy], G_E_IDENT);
  EXPECT_EQ(t.a[copy], t.a[place]);
  EXPECT_EQ(t.span_ends[copy], t.span_ends[place]);
}

// The place is copied for the len call, and a copy has to carry all that tells x.[fld] from other
// field nodes. Here that is g, which holds the same value as b.
TEST(Parser, CopiedPlaceKeepsTheLoopFieldForm) {
  Parsed r = parse("fn f() -> i64 { let v = x.[fld][1..3][0]; }");
  const SyntaxTree& t = r.p.tree;
  int64_t n = init_of(r);
  ASSERT_EQ(t.kinds[n], G_E_INDEX);
  int64_t place = t.a[n];
  std::vector<int64_t> args = list_items(t, t.b[t.b[n]]);
  int64_t copy = list_at(t, t.b[args[4]], 0);
  ASSERT_EQ(t.kinds[copy], G_E_FIELD);
  EXPECT_NE(copy, place);
  // This checks the original first: without it, the comparison of copy and original would also
  // pass if both had lost the mark.
  EXPECT_EQ(t.g[place], t.b[place]);
  EXPECT_EQ(t.g[copy], t.g[place]);
}

// Two forms go different ways. A binding, let y = ..., keeps a G_S_IFLET node, while a variant
// pattern becomes a match. Both while-let forms become "while true" with a break on the path where
// nothing matched.
TEST(Parser, IfLetAndWhileLetRewrites) {
  Parsed r = parse(
      "fn f() -> i64 {\n"
      "  if (let E::V { x } = e) s();\n"
      "  if (let y = find(k)) { use(y); } else { no(); }\n"
      "  while (let z = it.pop()) { use(z); }\n"
      "  while (let E::V { x } = q) { }\n"
      "}");
  const SyntaxTree& t = r.p.tree;
  std::vector<int64_t> s = body(r);
  ASSERT_EQ(s.size(), 4u);
  // A pattern if-let becomes a match with a wildcard arm and an empty body.
  EXPECT_EQ(t.kinds[s[0]], G_S_MATCH);
  EXPECT_EQ(dump(r.p, s[0]), "(match e (arm E::V => (call s)) (arm _ => (empty)))");
  EXPECT_EQ(t.tokens[s[0]], r.p.tree.tokens[s[0]]);
  EXPECT_EQ(t.lines[s[0]], 2);
  EXPECT_EQ(t.kinds[s[1]], G_S_IFLET);
  EXPECT_EQ(dump(r.p, s[1]), "(if-let y (call find k) (block (call use y)) (block (call no)))");
  // The break is the else branch of the if-let: the loop ends the first time it.pop() gives no
  // value, and the call is made anew in each round.
  EXPECT_EQ(dump(r.p, s[2]),
            "(while true (block (if-let z (call (. it pop)) (block (call use z)) (break))))");
  // The same rewrite for a pattern: the break goes into the wildcard arm, and the match has to sit
  // in a block to be the loop's body.
  EXPECT_EQ(dump(r.p, s[3]), "(while true (block (match q (arm E::V => (block)) (arm _ => (break)))))");
}

// Destructuring and references to call results both need a variable that the source does not name.
// The statement list therefore grows: five written statements give eleven.
TEST(Parser, HiddenTemporariesAndDestructuring) {
  Parsed r = parse(
      "fn f() -> i64 {\n"
      "  let (a, _, c) = t;\n"
      "  let r: &Point = &make();\n"
      "  let m = mut &make().f;\n"
      "  let k = &x.f;\n"
      "  var (p, q): (i64, i64) = u;\n"
      "}");
  const SyntaxTree& t = r.p.tree;
  std::vector<std::string> got;
  for (int64_t s : body(r)) got.push_back(dump(r.p, s));
  // Both kinds of temporary draw on one counter: __tuple1, __ref2, __ref3, __tuple4. &x.f starts
  // at a name, needs no temporary and takes no number. The declared &Point gives the temporary the
  // type Point, "mut &" makes it a var so that it can be changed, and "_" in a tuple gives no
  // variable at all.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "(let __tuple1 _ t)", "(let a _ ?94)", "(let c _ ?94)",
                     "(let __ref2 Point (call make))", "(let r &Point (& __ref2))",
                     "(var __ref3 _ (. (call make) f))", "(let m _ (mut& __ref3))",
                     "(let k _ (& x .f))", "(let __tuple4 2 u)", "(var p _ ?94)",
                     "(var q _ ?94)"}));
  // Index 2 is the let of c: 0 is __tuple1 and 1 is the let of a.
  std::vector<int64_t> s = body(r);
  int64_t take = t.c[s[2]];
  // The skipped "_" still counts, so c reads element 2 although it is the second variable made.
  // Counting variables instead would read the wrong element.
  EXPECT_EQ(name(r.p, t.b[take]), "2");  // position among all listed names
  EXPECT_EQ(name(r.p, t.a[t.a[take]]), "__tuple1");
  EXPECT_EQ(t.lines[s[2]], 2);
}

// The string "a\(x)b\(y + 1)" is cut into text and expressions that alternate and both start and
// end with text. With two expressions that makes five parts, the last being the empty text after
// the final ")".
TEST(Parser, InterpolationPartsJoinTheStream) {
  Parsed r = parse("fn f() -> i64 { let v = \"a\\(x)b\\(y + 1)\"; }");
  const SyntaxTree& t = r.p.tree;
  int64_t n = init_of(r);
  ASSERT_EQ(t.kinds[n], G_E_INTERP);
  std::vector<int64_t> parts = list_items(t, t.a[n]);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(dump(r.p, parts[0]), "\"a\"");
  EXPECT_EQ(dump(r.p, parts[1]), "x");
  EXPECT_EQ(dump(r.p, parts[2]), "\"b\"");
  EXPECT_EQ(dump(r.p, parts[3]), "(+ y 1)");
  EXPECT_EQ(dump(r.p, parts[4]), "\"\"");
  // Every piece is made at the string token; the parts' tokens follow the
  // file's run, each part with its own four end tokens.
  EXPECT_EQ(t.tokens[parts[0]], t.tokens[n]);
  int64_t x_tok = t.tokens[parts[1]];
  const TokenStream& ts = r.p.tokens;
  // The token just before x is an end token, which shows that the part was added after the file's
  // run and not inside it.
  EXPECT_EQ(ts.kinds[x_tok - 1], G_T_EOF);
  EXPECT_EQ(ts.text(x_tok), "x");
  int64_t eofs = 0;
  for (int64_t i = 0; i < ts.size(); i++) eofs += ts.kinds[i] == G_T_EOF;
  // Four end tokens for the file and four for each of the two parts: 4 + 2 * 4 = 12.
  EXPECT_EQ(eofs, 12);
  EXPECT_EQ(ts.kinds[ts.size() - 1], G_T_EOF);
}

// Spans are offsets into the text, with the end one past the last character. "fn f() -> i64 { " is
// 16 long and "let v = " is 8, so foo is 24 to 27, bar.baz starts at 30, and the sum ends at 37.
TEST(Parser, Spans) {
  Parsed r = parse("fn f() -> i64 { let v = foo + bar.baz; }");
  const SyntaxTree& t = r.p.tree;
  int64_t fn = r.decls[0];
  // A function node has no span end; -1 marks that, so the pair must not be used as a range
  // without a check.
  EXPECT_EQ(t.span_ends[fn], -1);
  int64_t n = init_of(r);
  EXPECT_EQ(t.span_starts[n], 24);
  EXPECT_EQ(t.span_ends[n], 37);
  EXPECT_EQ(t.span_starts[t.b[n]], 24);
  EXPECT_EQ(t.span_ends[t.b[n]], 27);
  EXPECT_EQ(t.span_starts[t.c[n]], 30);
}

// Attributes and modifiers are not all kept in the function's node: many go into lists of node
// numbers in the parser state. This text has one function for several of those lists at once.
TEST(Parser, FunctionsAndRegisters) {
  Parsed r = parse(
      "#inline\n#noalloc\nstruct S { x: i64; }\n"
      "#requires n > 0;\n#ensures n > 0;\n"
      "task pure fn f(T; n: i64 = 1, ...rest: i64[]) -> p::Node | E | M::F | G(i64) {\n"
      "  fn inner() -> i64 { let g = fn(a, mut b: i64) -> { }; return 1; }\n"
      "  let h = pure fn() -> static i64 { };\n"
      "}\n"
      "fn never() { }\n"
      "#test\nasync fn t() -> i32 { }\n");
  ParserState& p = r.p;
  const SyntaxTree& t = p.tree;
  int64_t f = r.decls.at(1);
  // #inline and #noalloc stand before struct S, yet f is registered: the marks wait past the
  // struct until a function comes.
  EXPECT_EQ(p.inline_fns, (std::vector<int64_t>{f}));
  EXPECT_EQ(p.noalloc_fns, (std::vector<int64_t>{f}));
  EXPECT_EQ(p.task_fns, (std::vector<int64_t>{f}));
  EXPECT_EQ(t.e[f], 1);
  // #requires and #ensures end up in one list, in g of the function that follows them.
  EXPECT_EQ(list_len(t, t.g[f]), 2);
  // The type parameter T from before the ";" is in the same list as the values after it, told
  // apart by its kind, so code that walks the list must look at the kind.
  std::vector<int64_t> params = list_items(t, t.b[f]);
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(t.kinds[params[0]], G_D_TPARAM);
  EXPECT_EQ(t.e[params[0]], 1);
  EXPECT_EQ(t.e[params[1]], 0);
  EXPECT_EQ(dump(p, params[1]), "(n i64 1)");
  EXPECT_EQ(t.f[params[2]], 1);
  // The result type: Node anchored to nothing (p is no parameter), marked 4.
  EXPECT_EQ(name(p, t.a[t.c[f]]), "p::Node");
  EXPECT_EQ(t.d[t.c[f]], 4);
  // The first alternative of the result is the result type, and the rest are the failures. A plain
  // or qualified name is stored as its name id; G(i64) has arguments and needs a type node, which
  // is stored negated. Readers must test the sign before using an entry.
  std::vector<int64_t> fails = list_items(t, t.f[f]);
  ASSERT_EQ(fails.size(), 3u);
  EXPECT_EQ(name(p, fails[0]), "E");
  EXPECT_EQ(name(p, fails[1]), "M::F");
  EXPECT_LT(fails[2], 0);
  EXPECT_EQ(t.kinds[-fails[2]], G_T_NAMED);
  // Nested functions and function expressions.
  ASSERT_EQ(p.nested_fns.size(), 3u);
  int64_t inner = p.nested_fns[0];
  EXPECT_EQ(p.nested_parents[0], f);
  // Function expressions get made-up names with a dot. The number goes on across functions: fn.1
  // is in inner, and fn.2 is in f.
  EXPECT_EQ(name(p, t.a[p.nested_fns[1]]), "fn.1");
  EXPECT_EQ(p.nested_parents[1], inner);
  EXPECT_EQ(name(p, t.a[p.nested_fns[2]]), "fn.2");
  EXPECT_EQ(p.static_fns, (std::vector<int64_t>{p.nested_fns[2]}));
  // A function expression with nothing between "->" and its body has 0 as its result type, while
  // the declaration below gets a G_T_VOID node.
  EXPECT_EQ(t.c[p.nested_fns[1]], 0);
  int64_t never = r.decls.at(2);
  EXPECT_EQ(p.noreturn_fns, (std::vector<int64_t>{never}));
  EXPECT_EQ(t.kinds[t.c[never]], G_T_VOID);
  EXPECT_EQ(p.test_fns, (std::vector<int64_t>{r.decls.at(3)}));
  EXPECT_EQ(t.h[r.decls.at(3)], 1);
  // Both are working state: if a function stayed on the stack or a spec stayed pending, it would
  // be taken for part of the next declaration.
  EXPECT_TRUE(p.fn_stack.empty());
  EXPECT_TRUE(p.pending_specs.empty());
}

// An anchor such as p:: counts as one when p is a parameter. It is stored in e as the name id plus
// 1, so that 0 can mean none.
TEST(Parser, TypeAnchorsAndReferences) {
  Parsed r = parse(
      "fn f(p: &T, xs: i64[]) -> p::Node? { }\n"
      "fn g(p: &T) -> Slice(p::T) { }\n"
      "type A = &T?;\ntype B = &(T?);\ntype C = &a::&b::&T;\ntype D = &self.items::&T;\n"
      "type E = fn(i64, a: bool) -> i64;\ntype F = fn(mut &T) -> i64;\n"
      "type G = Task(i64 | Cancelled);\ntype H = Buf(n + 1);\n");
  ParserState& p = r.p;
  const SyntaxTree& t = p.tree;
  int64_t f_res = t.c[r.decls[0]];
  ASSERT_EQ(t.kinds[f_res], G_T_OPT);
  // In p::Node? the anchor is on the type inside the optional, not on the optional itself.
  EXPECT_EQ(name(p, t.e[t.a[f_res]] - 1), "p");
  int64_t g_res = t.c[r.decls[1]];
  // For Slice(p::T) the anchor moves from the argument to Slice, and the argument is left with 0.
  EXPECT_EQ(name(p, t.e[g_res] - 1), "p");
  EXPECT_EQ(t.e[list_at(t, t.b[g_res], 0)], 0);
  // The two functions are declarations 0 and 1, so alias(2) is A and alias(9) is H.
  auto alias = [&](size_t i) { return t.b[r.decls.at(i)]; };
  // "?" applies to the whole reference: &T? is an optional reference, and a reference to an
  // optional needs the parentheses of &(T?).
  EXPECT_EQ(t.kinds[alias(2)], G_T_OPT);
  EXPECT_EQ(t.kinds[t.a[alias(2)]], G_T_REF);
  EXPECT_EQ(t.kinds[alias(3)], G_T_REF);
  EXPECT_EQ(t.kinds[t.a[alias(3)]], G_T_OPT);
  EXPECT_EQ(name(p, t.b[alias(4)]), "a");
  // A dotted anchor path is held as one name, "self.items".
  EXPECT_EQ(name(p, t.b[alias(5)]), "self.items");
  std::vector<int64_t> names = list_items(t, t.f[alias(6)]);
  ASSERT_EQ(names.size(), 2u);
  // Once one parameter of a function type is named, the list has an entry for each, with -1 for
  // those without a name. F names none and has no list at all, so its f is 0.
  EXPECT_EQ(names[0], -1);
  EXPECT_EQ(name(p, names[1]), "a");
  // Bit 0 is set because parameter 0 is written with mut.
  EXPECT_EQ(t.d[alias(7)], 1);
  EXPECT_EQ(t.f[alias(7)], 0);
  EXPECT_EQ(t.kinds[list_at(t, t.b[alias(8)], 0)], G_T_RESULT);
  EXPECT_EQ(t.kinds[list_at(t, t.b[alias(9)], 0)], G_E_BIN);
}

// Doc comments are stored in h as the string's index plus 1, 0 meaning none. They belong to the
// member directly below them.
TEST(Parser, StructsEnumsAndDocComments) {
  Parsed r = parse(
      "struct S {\n"
      "  /// first line\n"
      "  ///  second\n"
      "  x: i64;\n"
      "  export let mut y: T = 1;\n"
      "\n"
      "  /// detached\n"
      "\n"
      "  z: i64;\n"
      "  ...M::Base;\n"
      "}\n"
      "failure F { a: i64, b: i64; }\n"
      "enum O(T) {\n  /// some\n  Some(value: T)\n  None,\n}\n");
  ParserState& p = r.p;
  const SyntaxTree& t = p.tree;
  std::vector<int64_t> m = list_items(t, t.b[r.decls[0]]);
  ASSERT_EQ(m.size(), 4u);
  ASSERT_NE(t.h[m[0]], 0);
  // One space after "///" is dropped and any more are kept, so "///  second" gives " second". The
  // lines are joined by a newline.
  EXPECT_EQ(t.strings[t.h[m[0]] - 1], "first line\n second");
  EXPECT_EQ(t.g[m[0]], 0);
  EXPECT_EQ(t.g[m[1]], 7);
  // A blank line between the comment and z cuts them apart, so z has no doc.
  EXPECT_EQ(t.h[m[2]], 0);
  EXPECT_EQ(t.d[t.b[m[0]]], 0);  // a primitive type carries no mark
  EXPECT_EQ(t.d[t.b[m[1]]], 2);
  EXPECT_EQ(t.kinds[m[3]], G_D_SPREAD);
  EXPECT_EQ(name(p, t.a[m[3]]), "M::Base");
  int64_t fail = r.decls[1];
  EXPECT_EQ(t.e[fail], 1);
  // The fields of a failure are marked without any keyword in the source, while the plain struct
  // field x above has 0.
  for (int64_t fld : list_items(t, t.b[fail])) EXPECT_EQ(t.g[fld], 1);
  int64_t e = r.decls[2];
  // Payloads and docs run parallel to the variants and keep a 0 for a variant without one, so an
  // index into the variants works for all of them. A payload is a struct node named after its
  // variant.
  std::vector<int64_t> payloads = list_items(t, t.c[e]);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[1], 0);
  EXPECT_EQ(name(p, t.a[payloads[0]]), "Some");
  EXPECT_EQ(t.c[payloads[0]], t.d[e]);  // shares the enum's parameter list
  std::vector<int64_t> docs = list_items(t, t.h[e]);
  EXPECT_EQ(t.strings[docs[0] - 1], "some");
  EXPECT_EQ(docs[1], 0);
}

// The loop specs do not go into the loop: a G_S_SPECS node wraps it, with the specs in a and the
// loop in b. Code that looks for loops must look through that wrapper.
TEST(Parser, StatementsAndLoopMarks) {
  Parsed r = parse(
      "fn f() -> i64 {\n"
      "  #invariant i <= n;\n  #variant n - i;\n"
      "  while (i < n) { for (let i: i64, var x: &T in &xs) { spawn { g(); } } }\n"
      "  for (let f of Point) { }\n"
      "  reserve n from pool { } else { }\n"
      "  spawn h(x) in t;\n"
      "  fail Box(i64) { v: 1 };\n"
      "  match (x) { _ => 1 };\n"
      "  ;\n"
      "  return;\n"
      "}\n");
  ParserState& p = r.p;
  const SyntaxTree& t = p.tree;
  std::vector<int64_t> s = body(r);
  // The ";" right after the match belongs to it and adds nothing, while the ";" on its own line is
  // an empty statement. That makes eight.
  ASSERT_EQ(s.size(), 8u);
  ASSERT_EQ(t.kinds[s[0]], G_S_SPECS);
  EXPECT_EQ(list_len(t, t.a[s[0]]), 2);
  int64_t w = t.b[s[0]];
  ASSERT_EQ(t.kinds[w], G_S_WHILE);
  // The spawn sits inside both the while and the for, and both loops carry 1 in f.
  EXPECT_EQ(t.f[w], 1);
  int64_t fr = list_at(t, t.a[t.b[w]], 0);
  EXPECT_EQ(t.f[fr], 1);
  EXPECT_EQ(dump(p, fr), "(for let i:i64 var x:&T in (& xs) (block (spawn (block (call g)))))");
  EXPECT_EQ(t.kinds[s[1]], G_S_FOROF);
  EXPECT_EQ(dump(p, s[2]), "(reserve n pool (block) (block))");
  EXPECT_EQ(dump(p, s[3]), "(spawn (call h x) in t)");
  // Box(i64) { v: 1 } keeps the bare name in a, and the full type with its arguments in f.
  int64_t lit = t.a[s[4]];
  EXPECT_EQ(t.kinds[lit], G_E_STRUCT);
  EXPECT_EQ(name(p, t.a[lit]), "Box");
  EXPECT_EQ(t.kinds[t.f[lit]], G_T_NAMED);
  EXPECT_EQ(t.kinds[s[5]], G_S_MATCH);
  EXPECT_EQ(t.kinds[s[6]], G_S_EMPTY);
  EXPECT_EQ(dump(p, s[7]), "(return _)");
  // Loops and spawns are tracked on entry and must be undone on exit, or the next statement would
  // seem to be inside them.
  EXPECT_TRUE(p.loop_stack.empty());
  EXPECT_EQ(p.spawn_depth, 0);
}

TEST(Parser, ExportsAndImports) {
  Parsed r = parse(
      "import m from \"a/b\";\nimport { x, y: z, } from `raw`;\nexport { q } from \"c\";\n"
      "export m2 from \"d\";\nexport name;\nexport fn f() -> i64 { }\nimport {} from \"e\";\n");
  ParserState& p = r.p;
  const SyntaxTree& t = p.tree;
  ASSERT_EQ(r.decls.size(), 7u);
  EXPECT_EQ(t.strings[t.a[r.decls[0]]], "a/b");
  EXPECT_EQ(name(p, t.d[r.decls[0]]), "m");
  // b and c run in parallel, and c has the name used in this file: x for a plain entry, z for y:
  // z. The comma after the last entry adds nothing.
  std::vector<int64_t> b = list_items(t, t.b[r.decls[1]]);
  std::vector<int64_t> c = list_items(t, t.c[r.decls[1]]);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(name(p, c[0]), "x");
  EXPECT_EQ(name(p, c[1]), "z");
  // An export with "from" is an import node, since its names come from another module. A bare
  // export name; has a kind of its own, and export before a declaration gives just that
  // declaration, listed in p.exported.
  EXPECT_EQ(t.kinds[r.decls[2]], G_D_IMPORT);
  EXPECT_EQ(t.kinds[r.decls[3]], G_D_IMPORT);
  EXPECT_EQ(t.kinds[r.decls[4]], G_D_EXPORT);
  EXPECT_EQ(p.exported, (std::vector<int64_t>{r.decls[5]}));
  // An empty pair of braces gives 0 for both lists and not a list of length 0.
  EXPECT_EQ(t.b[r.decls[6]], 0);
  EXPECT_EQ(t.c[r.decls[6]], 0);
}

// The parser stops at its first error by throwing it, so one text gives one diagnostic. line
// counts from 1, and start is an offset from 0 in the whole text, not in its line.
TEST(Parser, FirstErrorWithPosition) {
  struct Case {
    const char* src;
    const char* code;
    const char* message;
    int64_t line, start;
    const char* help;
  };
  const Case cases[] = {
      {"fn f() -> i64 { g()\n h(); }", "E0101", "expected ';'", 1, 19,
       "add ';' at the end of this line"},
      {"fn f() -> i64 { g() h(); }", "E0101", "expected ';'", 1, 20, ""},
      {"fn f() -> i64 { g(\n; }", "E0102", "expected an expression, found ';'", 2, 19, ""},
      {"fn f() -> i64 { x = let; }", "E0102", "expected an expression, found 'let'", 1, 20,
       "a statement cannot go where a value does: end the expression before it (a missing ';' "
       "or ')')"},
      {"fn f() -> i64 { x = 1 +", "E0102", "expected an expression, found end of file", 1, 23,
       ""},
      {"fn f() -> i64 { x = \"01234567890123456789012345678901234567890\" 1; }", "E0101",
       "expected ';'", 1, 64, ""},
      {"fn f() -> i64 { { }", "E0101", "expected '}'", 1, 19, ""},
      {"fn f() -> i64 { let v = (); }", "E0113", "a tuple has two elements or more: (a, b)", 1,
       25, ""},
      {"fn f() -> i64 { let v = (1, 2,); }", "E0102", "expected an expression, found ')'", 1,
       30, ""},
      {"fn f() -> i64 { let v = task; }", "E0114",
       "a function expression cannot be async or a task fn (declare that function at the top "
       "level)",
       1, 24, ""},
      {"fn f() -> i64 { break 2; }", "E0101", "expected ';'", 1, 22, ""},
      {"fn f() -> i64 { task fn g() {} }", "E0114",
       "a nested function cannot be async or a task fn (declare it at the top level)", 1, 16,
       ""},
      {"fn f() -> i64 { work { } }", "E0115", "this statement is not supported", 1, 16, ""},
      {"fn f() -> i64 { spawn x; }", "E0115",
       "spawn takes a call (spawn f(x);) or a block (spawn { ... })", 1, 23, ""},
      {"fn f() -> i64 { fn g(); }", "E0101", "expected '{' (a nested function has a body)", 1,
       24, ""},
      {"fn f() -> i64 { reserve n from pool; }", "E0101", "expected '{'", 1, 35, ""},
      {"fn f() -> i64 { for (let x in xs) { } }", "E0101", "expected ':'", 1, 27, ""},
      {"fn f() -> i64 { for (x: i64 in xs) { } }", "E0101", "expected 'let' or 'var'", 1, 21,
       ""},
      {"fn f() -> i64 { for (var f of P) { } }", "E0101",
       "a field of a type is bound with let: for (let f of T)", 1, 27, ""},
      {"fn f() -> i64 { let v = P { ...for (let f in P) { 0 } }; }", "E0101",
       "expected 'of': ...for (let f of T) { value }", 1, 42, ""},
      {"fn f() -> i64 { while (let x = q.pop()) x; }", "E0101", "expected '{'", 1, 40, ""},
      {"fn f() -> i64 { if (let (a, b) = t) { } }", "E0101", "expected 'identifier'", 1, 24,
       ""},
      {"fn f() -> i64 { let (a) = t; }", "E0113",
       "a tuple has two elements or more: let (a, b) = ...", 1, 24, ""},
      {"fn f() -> i64 { match (x) { y(1) => 1 } }", "E0115", "enum payloads are not supported",
       1, 29, ""},
      {"fn f() -> i64 { match (x) { E::V(1) => 1 } }", "E0120",
       "a variant's fields are matched by name: E::V { field, other: x, .. }", 1, 32, ""},
      {"fn f() -> i64 { match (x) { (a, b) => 1 } }", "E0113", "tuples are not supported", 1,
       28, ""},
      {"fn f() -> i64 { match (x) { { } => 1 } }", "E0115", "this pattern is not supported", 1,
       28, ""},
      {"fn f() -> i64 { match (x) { + => 1 } }", "E0102", "expected a pattern", 1, 28, ""},
      {"fn f() -> i64 { let v = P { ...a, ...b }; }", "E0121",
       "a struct literal can spread only one value", 1, 37, ""},
      {"fn f() -> i64 { let v = new weak P { }; }", "E0115",
       "this form of new is not supported yet", 1, 28, ""},
      {"fn f() -> i64 { let v = new { size: 8 }; }", "E0101", "expected 'max'", 1, 34, ""},
      {"fn f() -> i64 { let v = new static (1); }", "E0101", "expected '{ size: ... }'", 1, 35,
       ""},
      {"fn f() -> i64 { let v = new P; }", "E0704", "new needs a struct literal (new T { ... })",
       1, 29, ""},
      {"fn f() -> i64 { let v = \"\\(a b)\"; }", "E0101", "expected ')'", 1, 29, ""},
      {"fn f() -> i64 { let v = mut x; }", "E0101",
       "expected '&' after mut (or mut xs[a..b], a view)", 1, 29, ""},
      {"fn f() -> i64 { let v = mut __view(); }", "E0101",
       "expected '&' after mut (or mut xs[a..b], a view)", 1, 36, ""},
      {"fn f() -> i64 { let v = &-x; }", "E0420",
       "a reference must start at a named root (&root::&path)", 1, 25, ""},
      {"fn f() -> i64 { let v = &x.[f](1); }", "E0420",
       "a reference must start at a named root, not a struct literal or a call's result", 1, 24,
       "bind the value to a local first (let v = ...;), then borrow it: &v"},
      {"fn f() -> i64 { let v = struct; }", "E0102", "expected an expression, found 'struct'", 1,
       24, ""},
      {"fn f() -> i64 { let v = |x| x; }", "E0102", "expected an expression, found '|'", 1, 24,
       "a function value is written fn(x: T) -> R { return ...; } (not |x| ...)"},
      {"fn f(a: i64,) { }", "E0101", "expected 'identifier'", 1, 12, ""},
      {"enum E { A() }", "E0119", "a variant with () has fields: write them, or leave the () out",
       1, 13, ""},
      {"enum E { A(i64) }", "E0118", "a variant's fields have names: Variant(name: T, ...)", 1,
       11, ""},
      {"struct S { var x: i64; }", "E0129",
       "a field is mutable as it is: write it without var (let makes it read-only)", 1, 11, ""},
      {"failure F { ...B; }", "E0115", "'...' is not supported", 1, 12, ""},
      {"struct S { x: i64 }", "E0101", "expected ';'", 1, 18, ""},
      {"fn f() -> i64 { let g = fn() -> static { }; }", "E0101",
       "expected the result type after static", 1, 39, ""},
      {"fn f() -> i64 { let g = fn() -> i64 return 1; }", "E0101",
       "expected '{' (the function's body)", 1, 36, ""},
      {"import m from \"\\(x)\";", "E0101", "expected 'string literal'", 1, 14, ""},
      {"import {a b} from \"x\";", "E0101", "expected '}'", 1, 10, ""},
      {"import {a, b", "E0101", "expected '}'", 1, 12, ""},
      {"import m \"x\";", "E0101", "expected 'from'", 1, 9, ""},
      {"import ;", "E0101",
       "expected a module's name or { names } after import, found ;", 1, 7,
       "import m from \"path\"; (then m::name), or import { name, other } from \"path\"; (each "
       "name bare): there is no import *"},
      {"let x;", "E0101", "expected ':' or '='", 1, 5, ""},
      {"#test\ntask fn t() -> i32 { }", "E0901",
       "a #test function is a fn or an async fn: #test fn name() -> i32", 2, 6, ""},
      {"type A = T??;", "E0316", "an optional of an optional is not supported", 1, 10, ""},
      {"type A = (i64);\ntype B = ();", "E0113", "a tuple has two elements or more: (A, B)", 2,
       26, ""},
      {"type A = (a, b, c, d, e, f, g, h, i);", "E0113", "a tuple has at most 8 elements", 1, 35,
       ""},
      {"type A = Name(A)(B);", "E0115", "type arguments are not supported", 1, 16, ""},
      {"type A = arena;", "E0115", "this type is not supported", 1, 9, ""},
      {"type A = +;", "E0102", "expected a type", 1, 9, ""},
      {"type A = & &T;", "E0102", "expected a type", 1, 11, ""},
      {"type A = &mut T;", "E0117",
       "mutability is a usage-site property: write mut on the parameter or the reference, not "
       "in the type",
       1, 10,
       "a parameter that changes what it refers to is written mut name: &T, and a call passes "
       "it as mut &x"},
      {"type A = fn(a: i64, a: i64) -> i64;", "E0115",
       "two parameters of a function type have this name", 1, 21, ""},
      {"type A = fn(i64);", "E0101", "expected '->'", 1, 16, ""},
  };
  for (const Case& c : cases) {
    // A text that parses after all gives an empty diagnostic and a failure, so the comparisons
    // below still run and the loop goes on to the next row.
    Diagnostic d = parse_error(c.src);
    EXPECT_EQ(d.code, c.code) << c.src;
    EXPECT_EQ(d.message, c.message) << c.src;
    EXPECT_EQ(d.line, c.line) << c.src;
    EXPECT_EQ(d.start, c.start) << c.src;
    // The help is compared in all rows, so "" checks that the error has none.
    EXPECT_EQ(d.help, c.help) << c.src;
  }
}

// A function type keeps its mut marks as bits of one int64_t, so a mut parameter can stand just so
// far along the list. The 70 plain parameters show that the length of the list has no such limit.
TEST(Parser, FunctionTypeParameterMarks) {
  std::string many = "type A = fn(";
  for (int i = 0; i < 70; i++) many += i ? ", i64" : "i64";
  Parsed r = parse(many + ") -> i64;");
  EXPECT_EQ(list_len(r.p.tree, r.p.tree.a[r.p.tree.b[r.decls[0]]]), 70);
  std::string muts = "type A = fn(";
  for (int i = 0; i < 62; i++) muts += i ? ", mut &T" : "mut &T";
  Parsed m = parse(muts + ") -> i64;");
  // With 62 mut parameters, bits 0 to 61 are set, which is 2^62 - 1. One more would need bit 62,
  // and that is refused.
  EXPECT_EQ(m.p.tree.d[m.p.tree.b[m.decls[0]]], (int64_t{1} << 62) - 1);
  Diagnostic d = parse_error(muts + ", mut &T) -> i64;");
  EXPECT_EQ(d.code, "E0115");
  EXPECT_EQ(d.message, "too many parameters in a function type");
}

// The parser calls itself for nested source, so it counts the levels in p.depth and gives an error
// past 1000, well before the stack runs out.
TEST(Parser, DeepNestingIsAnErrorNotACrash) {
  for (const char* open : {"(", "-", "[", "!", "&("}) {
    std::string src = "fn f() -> i64 { let x = ";
    for (int i = 0; i < 100000; i++) src += open;
    // None of these texts is ever closed. Checking the code and message shows that the limit ended
    // the parse, and not the end of the file.
    Diagnostic d = parse_error(src);
    EXPECT_EQ(d.code, "E0115") << open;
    EXPECT_EQ(d.message, "this is nested too deeply (more than 1000 levels)");
  }
  // Repeated words before a declaration or a parameter recurse too.
  std::string exports, dots = "fn f(";
  for (int i = 0; i < 100000; i++) exports += "export ";
  for (int i = 0; i < 100000; i++) dots += "... ";
  EXPECT_EQ(parse_error(exports + "fn f() { }").code, "E0115");
  EXPECT_EQ(parse_error(dots + "x: i64) { }").code, "E0115");
  // A "??" or an "if" nested inside parentheses or a block is real nesting.
  std::string qq = "fn f() -> i64 { let x = y", ifs = "fn f() -> i64 { ";
  for (int i = 0; i < 100000; i++) qq += " ?? (y";
  for (int i = 0; i < 100000; i++) ifs += "if (a) { ";
  EXPECT_EQ(parse_error(qq + "; }").code, "E0115");
  EXPECT_EQ(parse_error(ifs).code, "E0115");
  std::string blocks = "fn f() -> i64 ";
  for (int i = 0; i < 100000; i++) blocks += "{";
  EXPECT_EQ(parse_error(blocks).code, "E0115");
  // Nesting within the limit parses, and the count is back to 0 after an
  // error deep inside.
  std::string ok = "fn f() -> i64 { let x = ";
  for (int i = 0; i < 200; i++) ok += "(";
  ok += "1";
  for (int i = 0; i < 200; i++) ok += ")";
  Parsed r = parse(ok + "; }");
  EXPECT_EQ(r.p.depth, 0);
  // parse() loses its state when an error is thrown, so the parser is built by hand here to look
  // at it afterwards.
  Interner in = interner_new();
  intern_keywords(in);
  ParserState p = parser_new(std::move(in), nullptr);
  parser_set_text(p, blocks, 0);
  EXPECT_THROW(parse_file(p), Diagnostic);
  // The exception leaves through all the nested calls, and each level has to give back its count
  // on that way out too.
  EXPECT_EQ(p.depth, 0);
}

// Left-nested chains have no nesting limit: they parse, and the view of a
// long place and the dump of a long chain run without exhausting the stack.
TEST(Parser, LongChainsParseAndDump) {
  const int n = 100000;
  std::string sum = "fn f() -> i64 { let v = 1", fields = "fn f() -> i64 { let v = y";
  for (int i = 0; i < n; i++) sum += " + 1";
  for (int i = 0; i < n; i++) fields += ".a";
  Parsed s = parse(sum + "; }");
  std::string out = dump(s.p, init_of(s));
  // The innermost "1" is one character, and each link wraps the rest in "(+ " and " 1)", six more:
  // 600001 for 100000 links.
  EXPECT_EQ(out.size(), 1 + 6 * static_cast<size_t>(n));
  EXPECT_EQ(out.substr(0, 9), "(+ (+ (+ ");
  EXPECT_EQ(out.substr(out.size() - 8), "1) 1) 1)");
  Parsed v = parse(fields + "[1..3][0]; }");
  int64_t idx = init_of(v);
  const SyntaxTree& t = v.p.tree;
  ASSERT_EQ(t.kinds[idx], G_E_INDEX);
  // Argument 4 of __vidx is the len call, and its first argument is the copy of the whole chain of
  // 100000 fields, so the copying is put to the test as well as the parsing.
  int64_t len_call = list_at(t, t.b[t.b[idx]], 4);
  int64_t copy = list_at(t, t.b[len_call], 0);
  EXPECT_NE(copy, t.a[idx]);
  EXPECT_EQ(dump(v.p, copy), dump(v.p, t.a[idx]));
}

// Flat chains that group to the right (a ?? b ?? c, else if) have no
// nesting limit either: generated dispatch code has such chains.
TEST(Parser, FlatRightChainsParse) {
  // 5000 links are five times the nesting limit, so a chain that counted a level per link would
  // fail here.
  const int n = 5000;
  std::string qq = "fn f() -> i64 { let v = a", ifs = "fn f() -> i64 { if (a) { }";
  for (int i = 0; i < n; i++) qq += " ?? b || c";
  for (int i = 0; i < n; i++) ifs += " else if (b) { x = 1; }";
  Parsed q = parse(qq + "; }");
  std::string out = dump(q.p, init_of(q));
  EXPECT_EQ(out.substr(0, 20), "(?? a (?? (|| b c) (");
  EXPECT_EQ(out.substr(out.size() - n - 8), "(|| b c)" + std::string(n, ')'));
  Parsed e = parse(ifs + " else { x = 2; } }");
  const SyntaxTree& t = e.p.tree;
  int64_t links = 0, s = body(e).at(0);
  // c is the else branch. The walk counts the first if and n else-ifs, n + 1 in all, and must end
  // on the block of the last else.
  for (; t.kinds[s] == G_S_IF; s = t.c[s]) links++;
  EXPECT_EQ(links, n + 1);
  EXPECT_EQ(t.kinds[s], G_S_BLOCK);
  // A chain gives the nodes, in the same order, that nesting it in
  // parentheses gives.
  Parsed flat = parse("fn f() -> i64 { let v = a ?? b + 1 ?? c ?? d; }");
  Parsed nested = parse("fn f() -> i64 { let v = a ?? (b + 1 ?? (c ?? d)); }");
  const SyntaxTree& ft = flat.p.tree;
  const SyntaxTree& nt = nested.p.tree;
  // Equal sizes show that parentheses make no nodes; with the loop below, the order in which nodes
  // are numbered is the same too.
  ASSERT_EQ(ft.size(), nt.size());
  for (int64_t i = 1; i < ft.size(); i++) {
    EXPECT_EQ(ft.kinds[i], nt.kinds[i]) << i;
    EXPECT_EQ(ft.b[i], nt.b[i]) << i;
    EXPECT_EQ(ft.c[i], nt.c[i]) << i;
  }
}

// Suggested edits are written to fix_buf during the parse, so those made before the error are
// still there after it was thrown.
TEST(Parser, FixLinesBeforeTheError) {
  DiagState diag;
  diag.fix_mode = true;
  diag.fix_file = "unused";  // collect the lines in memory
  Interner in = interner_new();
  intern_keywords(in);
  ParserState p = parser_new(std::move(in), &diag);
  parser_set_text(p, "fn f() -> i64 { let mut x = 1; }\nfn g() { h!(1); }", 0);
  EXPECT_THROW(parse_file(p), Diagnostic);
  // The line gives a range and its new text: offsets 16 to 23 are "let mut", replaced by var.
  EXPECT_EQ(diag.fix_buf, "FIX\treplace\t\t16\t23\tvar\n");
  // The error ends the parse: the second function's "!" is never reached.
  EXPECT_EQ(diag.fix_buf.find("drop"), std::string::npos) << diag.fix_buf;
  // The second parse writes to the same buffer, so it is emptied first. This time the "!" comes
  // early enough to be reached, and its line is there although the parse throws again.
  diag.fix_buf.clear();
  parser_set_text(p, "fn g() { h!(1); }\nstruct S { };", 0);
  EXPECT_THROW(parse_file(p), Diagnostic);
  EXPECT_NE(diag.fix_buf.find("drop"), std::string::npos) << diag.fix_buf;
}

// A large file is parsed from its mapped pages, which are let go behind
// the parse: its declarations, string literals among them, come out as
// they do from the same text held in memory.
TEST(Parser, ALargeMappedFileParsesAsTheSameTextInMemory) {
  // The text grows to at least 5 * 2^18 = 1310720 bytes. Each literal has its own number and an
  // escape, so a mix-up between two strings or an unprocessed escape would show.
  std::string src;
  for (int i = 0; src.size() < (size_t{5} << 18); i++)
    src += "fn fun_" + std::to_string(i) + "(a: i64) -> string {\n  let t: string = \"f\\t" +
           std::to_string(i) + "\";\n  return t;\n}\n";
  // mkdtemp writes the real name over the X's, so this must be an array that can be changed, not a
  // pointer to a literal.
  char tmpl[] = "/tmp/kvc-parse-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/big.kv";
  ASSERT_TRUE(write_file(path, src));
  SourceText mapped;
  ASSERT_EQ(read_source_text(path, mapped), ReadResult::ok);
  Interner in = interner_new();
  intern_keywords(in);
  ParserState p = parser_new(std::move(in), nullptr);
  parser_set_text(p, std::move(mapped), 0);
  const std::vector<int64_t> decls = list_items(p.tree, parse_file(p));
  // The same text parsed from memory is the yardstick for everything compared below.
  const Parsed want = parse(src);
  ASSERT_EQ(decls.size(), want.decls.size());
  // Dumping all the functions twice would be slow, so a step of a seventh picks seven or eight.
  // The step must not be 0, which holds as a function takes under 100 bytes and there are
  // thousands.
  for (size_t i = 0; i < decls.size(); i += decls.size() / 7)
    EXPECT_EQ(dump(p, decls[i]), dump(want.p, want.decls[i])) << i;
  // The step may miss the end of the file, so the last declaration is compared by itself.
  EXPECT_EQ(dump(p, decls.back()), dump(want.p, want.decls.back()));
  // All the strings are compared, not a sample. A plain truth check keeps a failure from printing
  // both tables.
  EXPECT_TRUE(p.tree.strings == want.p.tree.strings);
  // The file goes first because rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(tmpl);
}

}  // namespace
}  // namespace kvc
