// The parser's flattening of interfaces and impl blocks into top-level
// functions, extern and kpl declarations, and the rewriting of a select
// over channels into a polling loop: node shapes, registers, positions
// and the first error.
#include <gtest/gtest.h>

#include "parse_fixture.h"

namespace kvc {
namespace {

using namespace kvc::test;


// The kinds and names of a parameter list: "T Self x" style, TPARAMs as
// "^name", PARAMs as the bare name.
std::string params(const ParserState& p, int64_t fn) {
  // Field b of a function node holds its parameter list and field a of a parameter its name. The
  // caret is what lets one expected string check names, order and which parameters are
  // compile-time.
  std::string out;
  for (int64_t q : list_items(p.tree, p.tree.b[fn])) {
    if (!out.empty()) out += ' ';
    if (p.tree.kinds[q] == G_D_TPARAM) out += '^';
    out += name(p, p.tree.a[q]);
  }
  return out;
}

// ---- interfaces and impl blocks ---------------------------------------------------------

TEST(Methods, InterfaceMethodsBecomeFunctionsBeforeTheInterface) {
  // Three shapes of interface: with type parameters, without, and without methods. The six
  // declarations come out as area, name, Shape, id, Plain, Empty.
  Parsed r = parse(
      "interface Shape(T, U) { fn area(self: &Self) -> T; async fn name(self: &Self) -> U; }\n"
      "interface Plain { pure fn id(self: &Self) -> i64; }\n"
      "interface Empty { }\n");
  const ParserState& p = r.p;
  const SyntaxTree& t = p.tree;
  ASSERT_EQ(r.decls.size(), 6u);
  // Each interface's methods come first in the file's list, then the interface.
  EXPECT_EQ(t.kinds[r.decls[0]], G_D_FN);
  EXPECT_EQ(t.kinds[r.decls[1]], G_D_FN);
  EXPECT_EQ(t.kinds[r.decls[2]], G_D_IFACE);
  EXPECT_EQ(t.kinds[r.decls[3]], G_D_FN);
  EXPECT_EQ(t.kinds[r.decls[4]], G_D_IFACE);
  EXPECT_EQ(t.kinds[r.decls[5]], G_D_IFACE);

  int64_t shape = r.decls[2];
  // The interface lists the same nodes that stand at top level, not copies, so a change to a
  // method through either list is seen through both.
  EXPECT_EQ(list_items(t, t.b[shape]), (std::vector<int64_t>{r.decls[0], r.decls[1]}));
  EXPECT_EQ(list_len(t, t.c[shape]), 2);
  // The flattened function carries the interface's name as a dotted prefix, which keeps equal
  // method names of two interfaces apart.
  EXPECT_EQ(name(p, t.a[r.decls[0]]), "Shape.area");
  EXPECT_EQ(name(p, t.a[r.decls[1]]), "Shape.name");
  EXPECT_EQ(t.h[r.decls[1]], 1);  // still async
  // Self comes first, then the interface's type parameters in source order, then what the method
  // itself declares. Plain has no type parameters, so its method below gains Self alone.
  EXPECT_EQ(params(p, r.decls[0]), "^Self ^T ^U self");
  EXPECT_EQ(params(p, r.decls[3]), "^Self self");
  EXPECT_EQ(name(p, t.a[r.decls[3]]), "Plain.id");
  EXPECT_EQ(t.e[r.decls[3]], 1);
  EXPECT_EQ(t.c[r.decls[4]], 0);  // no "(": no type-parameter list
  EXPECT_EQ(t.b[r.decls[5]], 0);  // no methods

  // The prepended parameters: compile-time, Self at the interface's name,
  // each copy at its own parameter's token; new nodes for each method.
  std::vector<int64_t> a = list_items(t, t.b[r.decls[0]]);
  std::vector<int64_t> b = list_items(t, t.b[r.decls[1]]);
  // Token indices count from 0 at the word interface: Shape is 1, "(" is 2, T is 3, the comma is 4
  // and U is 5.
  EXPECT_EQ(t.tokens[a[0]], 1);  // "Shape"
  EXPECT_EQ(t.tokens[a[1]], 3);  // "T"
  EXPECT_EQ(t.tokens[a[2]], 5);  // "U"
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(t.e[a[i]], 1);
    // If both methods shared one parameter node, a later change to it for one method would alter
    // the other.
    EXPECT_NE(a[i], b[i]);
  }
  // iface_methods and iface_method_names run in parallel, one entry per method across the whole
  // file. The names there are the bare ones, without the interface prefix.
  EXPECT_EQ(p.iface_methods, (std::vector<int64_t>{r.decls[0], r.decls[1], r.decls[3]}));
  EXPECT_EQ(name(p, p.iface_method_names[0]), "area");
  EXPECT_EQ(name(p, p.iface_method_names[2]), "id");
}

// An impl block leaves no node of its own: with an "as" clause it gives a conformance followed by
// its methods, without one just its methods. Hence "impl Q as R { }" yields one declaration, "impl
// Q { }" none, and the six blocks make 3 + 2 + 1 + 1 + 1 + 0 = 8.
TEST(Methods, ImplBlocksContributeConformancesAndMethods) {
  Parsed r = parse(
      "impl Box(T, U) as Pair(T, U) { fn first(self: &Box(T, U)) -> T { return self.a; }\n"
      "  #inline\n"
      "  export fn second(self: &Box(T, U)) -> U { return self.b; } }\n"
      "impl Box(T, U) as Drop { fn drop(mut self: &Box(T, U)) { } }\n"
      "export impl P { #requires n > 0; fn get(self: &P, n: i64) -> i64 { return n; } }\n"
      "impl P { fn get(self: &P) -> i64 { return 0; } }\n"
      "impl Q as R { }\n"
      "impl Q { }\n");
  const ParserState& p = r.p;
  const SyntaxTree& t = p.tree;
  ASSERT_EQ(r.decls.size(), 8u);
  const int64_t expect_kinds[] = {G_D_CONFORM, G_D_FN, G_D_FN, G_D_CONFORM,
                                  G_D_FN,      G_D_FN, G_D_FN, G_D_CONFORM};
  for (size_t i = 0; i < 8; i++) EXPECT_EQ(t.kinds[r.decls[i]], expect_kinds[i]) << i;

  int64_t c = r.decls[0];
  EXPECT_EQ(t.tokens[c], 1);  // the type's name
  EXPECT_EQ(dump(p, t.a[c]), "Box");
  EXPECT_EQ(dump(p, t.b[c]), "Pair");
  // In the first block impl is token 0, Box 1, "(T, U)" takes 2 to 6, "as" is 7 and Pair 8.
  EXPECT_EQ(t.tokens[t.b[c]], 8);
  EXPECT_EQ(t.b[t.a[c]], 0);  // no type arguments are recorded
  // Conformances are recorded by node, in source order, and blocks without "as" add nothing here.
  EXPECT_EQ(p.conformances, (std::vector<int64_t>{r.decls[0], r.decls[3], r.decls[7]}));

  EXPECT_EQ(name(p, t.a[r.decls[1]]), "Box.first");
  // Unlike an interface method, an impl method gets no Self parameter; just the block's type
  // parameters are put in front.
  EXPECT_EQ(params(p, r.decls[1]), "^T ^U self");
  EXPECT_EQ(params(p, r.decls[4]), "^T ^U self");
  EXPECT_EQ(name(p, t.a[r.decls[5]]), "P.get");
  EXPECT_EQ(params(p, r.decls[5]), "self n");  // no type parameters: unchanged
  EXPECT_EQ(name(p, t.a[r.decls[6]]), "P.get");  // the parser does not compare blocks
  EXPECT_EQ(list_len(t, t.g[r.decls[5]]), 1);    // the clause inside the block
  // The #inline line stands before "export fn" and inside the block, yet it must still reach the
  // flattened function, Box.second.
  EXPECT_EQ(p.inline_fns, (std::vector<int64_t>{r.decls[2]}));

  // impl_methods, impl_method_names, impl_tparam_counts and impl_receivers are parallel lists, so
  // index i in each speaks of the same method. A conformance takes no slot, which is why these
  // indices differ from those in decls.
  EXPECT_EQ(p.impl_methods,
            (std::vector<int64_t>{r.decls[1], r.decls[2], r.decls[4], r.decls[5], r.decls[6]}));
  EXPECT_EQ(name(p, p.impl_method_names[1]), "second");
  // The count is how many compile-time parameters the block put in front: two for each Box method,
  // none for the two P.get.
  EXPECT_EQ(p.impl_tparam_counts, (std::vector<int64_t>{2, 2, 2, 0, 0}));
  // One receiver node per block, shared by its methods; never the
  // conformance's own type node.
  EXPECT_EQ(p.impl_receivers[0], p.impl_receivers[1]);
  EXPECT_NE(p.impl_receivers[1], p.impl_receivers[2]);
  // The two P blocks name the same type, but the receiver node belongs to a block, not to a type.
  EXPECT_NE(p.impl_receivers[3], p.impl_receivers[4]);
  EXPECT_NE(p.impl_receivers[0], t.a[c]);
  EXPECT_EQ(t.kinds[p.impl_receivers[3]], G_T_NAMED);
  EXPECT_EQ(name(p, t.a[p.impl_receivers[3]]), "P");
  // Only the method written after export is exported; "export impl" is not.
  EXPECT_EQ(p.exported, (std::vector<int64_t>{r.decls[2]}));
}

// The interface's arguments must repeat the impl's type parameters, same names in the same order.
// Drop is the one interface here that may leave the list out when the type has parameters; a list
// written for it is still checked, so "impl S as Drop(A)" fails.
TEST(Methods, ConformanceArguments) {
  struct Case {
    const char* src;
    bool ok;
  };
  const Case cases[] = {
      {"impl S as I { }", true},
      {"impl S(A, B) as I(A, B) { }", true},
      {"impl S(A) as Drop { }", true},
      {"impl S(A) as Drop(A) { }", true},
      {"impl S(A) as I { }", false},
      {"impl S(A, B) as I(B, A) { }", false},
      {"impl S(A, B) as I(A) { }", false},
      {"impl S as I(A) { }", false},
      {"impl S as Drop(A) { }", false},
  };
  for (const Case& c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(parse(c.src)) << c.src;
    } else {
      // One code covers a missing list, a wrong order, a wrong length and arguments on a type that
      // has no parameters.
      EXPECT_EQ(parse_error(c.src).code, "E0368") << c.src;
    }
  }
}

// ---- extern and kpl -------------------------------------------------------------------------

TEST(Extern, CFunctionsAndTheirContracts) {
  Parsed r = parse(
      "extern fn strlen(s: string) -> i64;\n"
      "extern(\"c_abs\") fn abs(mut a: i64, b: i64, mut c: &i64) -> i64 threadsafe;\n"
      "extern fn g() -> void uses(A, B);\n"
      "kpl fn rt_now() -> i64;\n");
  const ParserState& p = r.p;
  const SyntaxTree& t = p.tree;
  ASSERT_EQ(r.decls.size(), 4u);
  for (int64_t d : r.decls) EXPECT_EQ(t.kinds[d], G_D_FFI);

  int64_t s = r.decls[0];
  EXPECT_EQ(t.tokens[s], 0);
  EXPECT_EQ(name(p, t.a[s]), "strlen");
  // Field a is the name used in the source and field f the symbol to link to. They are equal
  // unless extern("...") gives another symbol, as for abs below.
  EXPECT_EQ(name(p, t.f[s]), "strlen");
  // Field c tells the contract: 0 for a plain extern, 1 for threadsafe, 2 for a uses list and 3
  // for a kpl function.
  EXPECT_EQ(t.c[s], 0);
  EXPECT_EQ(dump(p, s), "(extern strlen (fn-type string -> i64))");
  int64_t ft = t.b[s];
  EXPECT_EQ(t.kinds[ft], G_T_FN);
  EXPECT_EQ(t.tokens[ft], 3);  // its "("
  EXPECT_EQ(t.e[ft], 1);
  // The function type keeps parameter types without names, so the names live in a list on the
  // declaration, in parameter order.
  EXPECT_EQ(list_len(t, t.e[s]), 1);

  int64_t a = r.decls[1];
  EXPECT_EQ(name(p, t.a[a]), "abs");
  EXPECT_EQ(name(p, t.f[a]), "c_abs");
  EXPECT_EQ(t.c[a], 1);
  // The function type's field d is a bit mask in which bit i stands for a mut parameter i: here 1
  // for a plus 4 for c gives 5.
  EXPECT_EQ(t.d[t.b[a]], 5);  // parameters 0 and 2 are mut
  std::vector<int64_t> names = list_items(t, t.e[a]);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(name(p, names[2]), "c");

  int64_t g = r.decls[2];
  EXPECT_EQ(t.c[g], 2);
  // Field d of the declaration lists the names given in uses(...), in the order written.
  std::vector<int64_t> globals = list_items(t, t.d[g]);
  ASSERT_EQ(globals.size(), 2u);
  EXPECT_EQ(name(p, globals[0]), "A");
  EXPECT_EQ(name(p, globals[1]), "B");
  // An empty list is stored as 0, both for the parameter names and for the parameter types on the
  // next line.
  EXPECT_EQ(t.e[g], 0);
  EXPECT_EQ(t.a[t.b[g]], 0);

  int64_t k = r.decls[3];
  EXPECT_EQ(t.c[k], 3);
  EXPECT_EQ(name(p, t.f[k]), "rt_now");
  EXPECT_TRUE(p.export_fns.empty());
}

// A body decides what extern means: with one, the declaration is an ordinary function node
// recorded for export; without one, it is a G_D_FFI node. A brace after the arrow opens a refined
// type, so the parser must read the result type before it looks for a body.
TEST(Extern, BodiesStructsAndRefinedResults) {
  Parsed r = parse(
      "#inline\n"
      "extern pure fn cb(x: i64) -> i64 { return x; }\n"
      "extern(\"sym\") fn cb2(x: i64) -> {v: i64 where v > 0} { return x; }\n"
      "extern fn lim(x: i64) -> r: {v: i64 where v > 0};\n"
      "extern struct CS { a: i32; }\n");
  const ParserState& p = r.p;
  const SyntaxTree& t = p.tree;
  ASSERT_EQ(r.decls.size(), 4u);
  EXPECT_EQ(t.kinds[r.decls[0]], G_D_FN);
  EXPECT_EQ(t.e[r.decls[0]], 1);
  EXPECT_EQ(t.kinds[r.decls[1]], G_D_FN);
  EXPECT_EQ(t.kinds[t.c[r.decls[1]]], G_T_REFINE);
  EXPECT_EQ(t.kinds[r.decls[2]], G_D_FFI);  // a refined result is not a body
  // The path is declaration, function type, result. The refinement sits there directly, although
  // the source also names the result r.
  EXPECT_EQ(t.kinds[t.b[t.b[r.decls[2]]]], G_T_REFINE);
  // export_fns and export_names are parallel. The exported name is the function's own, cb, unless
  // extern("sym") supplies one.
  EXPECT_EQ(p.export_fns, (std::vector<int64_t>{r.decls[0], r.decls[1]}));
  EXPECT_EQ(name(p, p.export_names[0]), "cb");
  EXPECT_EQ(name(p, p.export_names[1]), "sym");
  EXPECT_EQ(p.inline_fns, (std::vector<int64_t>{r.decls[0]}));
  // An extern struct stays a struct declaration and is noted in layout_structs, with its layout
  // kind at the same index of layout_kinds.
  EXPECT_EQ(p.layout_structs, (std::vector<int64_t>{r.decls[3]}));
  EXPECT_EQ(p.layout_kinds, (std::vector<int64_t>{1}));
}

// A C name is not empty, uses ASCII letters, digits and underscores, and does not begin with a
// digit. Accented letters fail although they are letters, because their UTF-8 bytes lie outside
// ASCII.
TEST(Extern, CNames) {
  const char* good[] = {"a", "_", "strlen", "A_1", "_x9"};
  const char* bad[] = {"", "1a", "a-b", "a b", "\xc3\xa9t\xc3\xa9", "a.b"};
  for (const char* s : good) EXPECT_TRUE(parser::c_name(s)) << s;
  for (const char* s : bad) EXPECT_FALSE(parser::c_name(s)) << s;
}

TEST(Extern, MutParameterPositionLimit) {
  // 62 plain parameters then a mut one: the mut one is number 62.
  std::string ps;
  // Each piece ends in a comma and a space, so the string must be followed by one more parameter.
  // The names run from p0 to p61.
  for (int i = 0; i < 62; i++) ps += "p" + std::to_string(i) + ": i64, ";
  Parsed ok = parse("extern fn f(" + ps + "last: i64) -> i64;");
  EXPECT_EQ(ok.p.tree.d[ok.p.tree.b[ok.decls[0]]], 0);
  Parsed low = parse("extern fn f(mut a: i64, " + ps + "last: i64) -> i64;");
  // The limit is on where a mut parameter stands, not on how many parameters there are: these 64
  // parse, with mut at position 0 giving mask 1, while the 63 below fail because mut is at
  // position 62.
  EXPECT_EQ(low.p.tree.d[low.p.tree.b[low.decls[0]]], 1);
  Diagnostic d = parse_error("extern fn f(" + ps + "mut last: i64) -> i64;");
  EXPECT_EQ(d.code, "E0115");
  EXPECT_EQ(d.message, "too many parameters in a function type");
}

// Spans are byte offsets with the end exclusive. They cover the whole parameter: the last case
// runs from 12, at mut, to 30, just past the 2 of its default value.
TEST(Extern, ParameterErrorsSpanTheParameter) {
  struct Case {
    const char* src;
    int64_t start, end;
    const char* message;
  };
  const Case cases[] = {
      {"extern fn f(x: i64, T) -> i64;", 20, 21,
       "a C function is not generic: each parameter is name: Type"},
      {"extern fn f(...T) -> i64;", 12, 16,
       "a C function is not generic: each parameter is name: Type"},
      {"extern fn f(...xs: i64[]) -> i64;", 12, 24,
       "C's variadic arguments are declared one list at a time: extern(\"printf\") fn "
       "print_n(format: string, n: i64) -> i32;"},
      {"extern fn f(mut x: i64 = 1 + 2) -> i64;", 12, 30,
       "a C function's parameter has no default value"},
  };
  for (const Case& c : cases) {
    Diagnostic d = parse_error(c.src);
    EXPECT_EQ(d.code, "E0124") << c.src;
    EXPECT_EQ(d.message, c.message) << c.src;
    EXPECT_EQ(d.start, c.start) << c.src;
    EXPECT_EQ(d.end, c.end) << c.src;
  }
}

// ---- select ---------------------------------------------------------------------------------

// The statement of the first function's body at index i.
int64_t stmt(const Parsed& r, size_t i = 0) {
  // Field d of a function is its body block and field a of a block its statement list. Both at()
  // calls throw when the index is out of range, so a missing statement fails the test instead of
  // reading stray memory.
  const SyntaxTree& t = r.p.tree;
  return list_items(t, t.a[t.d[r.decls.at(0)]]).at(i);
}

// Each kind of arm turns into a different test inside the loop. A receive asks ready and then
// takes the value with try_recv. A send moves its value into try_send: a value coming back means
// it was not sent, so it is stored again for the next pass; otherwise the arm's body runs and the
// loop breaks. A sleep compares the clock with the deadline.
TEST(Select, ChannelSelectBecomesAPollingLoop) {
  Parsed r = parse(
      "fn f() -> i64 {\n"
      "  select {\n"
      "    let v = rx.recv() => { use(v); },\n"
      "    tx.send(make()) => done()\n"
      "    std::sleep(10) => { }\n"
      "  }\n"
      "  return 0;\n"
      "}\n");
  const ParserState& p = r.p;
  const SyntaxTree& t = p.tree;
  int64_t s = stmt(r);
  // The names of the temporaries are built from the select's node index, and the trailing number
  // is the arm's position counted from 0, so the send in the second arm gets v1 and b1.
  const std::string n = std::to_string(s);
  EXPECT_EQ(t.kinds[s], G_S_BLOCK);
  EXPECT_EQ(t.b[s], 0);
  // The rewrite reuses the select's own node as the outer block, which is why index and token stay
  // valid for whoever already holds them.
  EXPECT_EQ(t.tokens[s], 7);  // still the word "select"
  const std::string v = "sel." + n + ".v1", dl = "sel." + n + ".dl", ws = "sel." + n + ".ws",
                    seen = "sel." + n + ".seen", b = "sel." + n + ".b1";
  // The order matters. The send value and the deadline come before the loop, so make() runs once
  // and the time limit does not restart on each pass. The versions in seen are read inside the
  // loop before an arm is tried; a change made during the tries therefore leaves an older version
  // in seen for __wait_any, rather than one that already includes it.
  EXPECT_EQ(dump(p, s),
            "(block (var " + v + " _ (call make)) (let " + dl +
                " _ (+ (call __clock_ns) (as 10 i64))) (while true (block (var " + ws +
                " _ (array (call (. rx select_word)) (call (. tx select_word)))) (var " + seen +
                " _ (array (call (. rx select_version)) (call (. tx select_version)))) (if (call "
                "(. rx ready)) (block (let v _ (call (. rx try_recv))) (block (call use v)) "
                "(break)) _) (if-let " + b + " (call (. tx try_send) (call take (mut& " + v +
                "))) (= " + v + " " + b + ") (block (call done) (break))) (if (>= (call "
                "__clock_ns) " + dl + ") (block (block) (break)) _) (call __wait_any (& " + ws +
                ") (& " + seen + ") " + dl + "))))");

  // Every node the rewrite made sits at the token after the select's "}"
  // and is never closed; what came from the source keeps its place.
  int64_t after = 0;
  // The source has a single return, and it directly follows the select, so its token is the
  // position expected for the made nodes.
  for (int64_t i = 0; i < p.tokens.size(); i++)
    if (p.tokens.kinds[i] == G_K_RETURN) after = i;
  int64_t made = 0;
  for (int64_t i = s + 1; i < t.size(); i++) {
    // The return statement sits at that same token but comes from the source, so it is left out.
    if (t.tokens[i] != after || t.kinds[i] == G_S_RETURN) continue;
    made++;
    EXPECT_EQ(t.span_ends[i], -1) << i;
  }
  // Without a lower bound the loop above would pass even if no node were found at that token.
  EXPECT_GT(made, 40);
  // The first statement of the block declares the send value. Its initialiser is the call from the
  // source, whose callee keeps its own token.
  int64_t send_value = list_at(t, t.a[s], 0);
  EXPECT_EQ(t.tokens[t.a[t.c[send_value]]], 30);  // "make"
}

TEST(Select, ReceiversAreCopiedForEveryCall) {
  Parsed r = parse("fn f() -> i64 { select { a.b.c.recv(1, 2) => x() } }");
  const ParserState& p = r.p;
  const SyntaxTree& t = p.tree;
  int64_t s = stmt(r);
  // The parenthesis right after try_recv shows that the source's arguments 1 and 2 are not carried
  // into the rewritten call.
  EXPECT_EQ(dump(p, s).find("(call (. (. (. a b) c) try_recv))") != std::string::npos, true);
  // No node has two parents: count the G_E_IDENT nodes named "a".
  int64_t idents = 0;
  for (int64_t i = s; i < t.size(); i++)
    if (t.kinds[i] == G_E_IDENT && name(p, t.a[i]) == "a") idents++;
  EXPECT_EQ(idents, 5);  // the source's, then word, version, try_recv and ready
  // Without a sleep arm the deadline passed to __wait_any is 0.
  EXPECT_NE(dump(p, s).find("(& sel." + std::to_string(s) + ".seen) 0)"), std::string::npos);
}

TEST(Select, CopiedReceiversKeepTheLoopFieldForm) {
  Parsed r = parse("fn f() -> i64 { select { x.[fld].c.recv() => { } } }");
  const SyntaxTree& t = r.p.tree;
  // With no send or sleep arm nothing is declared ahead of the loop, so the while is statement 0.
  // In its body ws and seen are statements 0 and 1, which puts the first arm's check at 2.
  int64_t loop = list_at(t, t.a[stmt(r)], 0);
  int64_t check = list_at(t, t.a[t.b[loop]], 2);
  // The three steps lead from the if to its condition, from that call to its callee, and from the
  // ready field to the receiver.
  int64_t c = t.a[t.a[t.a[check]]];  // the copy of x.[fld].c under "ready"
  ASSERT_EQ(t.kinds[c], G_E_FIELD);
  // Field g is 0 for a plain ".c" and holds the name for the bracketed form. A copy that dropped
  // it would turn x.[fld] into an ordinary field access.
  EXPECT_EQ(t.g[c], 0);
  int64_t fld = t.a[c];
  ASSERT_EQ(t.kinds[fld], G_E_FIELD);
  EXPECT_EQ(name(r.p, t.b[fld]), "fld");
  EXPECT_EQ(name(r.p, t.g[fld]), "fld");
}

TEST(Select, LongReceiverChainsAreCopiedWithoutRecursion) {
  std::string chain = "rx";
  // One nested field node per step makes the tree 200000 levels deep, enough to exhaust a typical
  // stack if parsing or copying recursed once per level.
  for (int i = 0; i < 200000; i++) chain += ".a";
  Parsed r = parse("fn f() -> i64 { select { " + chain + ".recv() => { } } }");
  const SyntaxTree& t = r.p.tree;
  // The receiver of the ready call is a full copy of the chain.
  int64_t loop = list_at(t, t.a[stmt(r)], 0);
  int64_t check = list_at(t, t.a[t.b[loop]], 2);
  int64_t x = t.a[t.a[t.a[check]]];
  int64_t depth = 0;
  while (t.kinds[x] == G_E_FIELD) x = t.a[x], depth++;
  EXPECT_EQ(depth, 200000);
  EXPECT_EQ(name(r.p, t.a[x]), "rx");
}

TEST(Select, TwoSelectsGetTheirOwnNames) {
  Parsed r = parse(
      "fn f() -> i64 { select { tx.send(1) => x() } select { tx.send(2) => y() } }");
  const ParserState& p = r.p;
  int64_t s1 = stmt(r, 0), s2 = stmt(r, 1);
  EXPECT_NE(s1, s2);
  // Both selects have a send as arm 0, so the arm number alone would give the two temporaries one
  // name; the node index tells them apart.
  EXPECT_NE(dump(p, s1).find("sel." + std::to_string(s1) + ".v0"), std::string::npos);
  EXPECT_NE(dump(p, s2).find("sel." + std::to_string(s2) + ".v0"), std::string::npos);
}

// One await arm, first or last, is enough to leave the whole select unrewritten, and its channel
// arm then stays an ordinary arm too. Arms keep source order, with the bound name in field a and
// the body in field c.
TEST(Select, AwaitArmsKeepTheSelect) {
  const char* srcs[] = {
      "async fn f() -> i64 { select { let v = await t => { }, rx.recv() => { } } }",
      "async fn f() -> i64 { select { rx.recv() => { }, let v = await t? => x() } }",
  };
  for (const char* src : srcs) {
    Parsed r = parse(src);
    const SyntaxTree& t = r.p.tree;
    int64_t s = stmt(r);
    EXPECT_EQ(t.kinds[s], G_S_SELECT) << src;
    std::vector<int64_t> arms = list_items(t, t.b[s]);
    ASSERT_EQ(arms.size(), 2u) << src;
    for (int64_t a : arms) EXPECT_EQ(t.kinds[a], G_M_SELARM);
    EXPECT_EQ(t.kinds[t.c[arms[0]]], G_S_BLOCK);
  }
  Parsed r = parse(srcs[1]);
  std::vector<int64_t> arms = list_items(r.p.tree, r.p.tree.b[stmt(r)]);
  // A body without braces stays an expression statement and is not wrapped in a block.
  EXPECT_EQ(r.p.tree.kinds[r.p.tree.c[arms[1]]], G_S_EXPR);
  EXPECT_EQ(name(r.p, r.p.tree.a[arms[1]]), "v");
}

TEST(Select, WhetherTheWaitMayStop) {
  struct Case {
    const char* src;
    bool tries;
  };
  // The wait may stop when the innermost function lists Cancelled anywhere in its result, or when
  // the select is inside a spawn block, even if the function around the spawn does not list it.
  const Case cases[] = {
      {"fn f() -> i64 { select { rx.recv() => x() } }", false},
      {"fn f() -> i64 | Cancelled { select { rx.recv() => x() } }", true},
      {"fn f() -> i64 | Overflow | Cancelled { select { rx.recv() => x() } }", true},
      {"fn f() -> i64 { spawn { select { rx.recv() => x() } } }", true},
      // The innermost function decides.
      {"fn f() -> i64 | Cancelled { let g = fn() -> i64 { select { rx.recv() => x() } }; }",
       false},
      {"fn f() -> i64 { let g = fn() -> i64 | Cancelled { select { rx.recv() => x() } }; }",
       true},
  };
  for (const Case& c : cases) {
    Parsed r = parse(c.src);
    bool tried = false;
    // None of the sources contains a "?", so a G_E_TRY node can come from the rewrite alone. The
    // scan starts at 1 because index 0 means no node.
    for (int64_t i = 1; i < r.p.tree.size(); i++)
      if (r.p.tree.kinds[i] == G_E_TRY) tried = true;
    EXPECT_EQ(tried, c.tries) << c.src;
  }
}

TEST(Select, Errors) {
  struct Case {
    const char* src;
    const char* code;
    const char* message;
    int64_t start, end;
  };
  const char* arm_kinds =
      "a select arm is a channel's rx.recv() or tx.send(v), a std::sleep(d), or (in async "
      "code) an await";
  // The first eight errors are placed at the token after the select's closing brace, such as 27
  // for the empty select, and not at the arm. The last two point at the sleep itself: 41 to 46 is
  // the bare word, 41 to 53 the whole std::sleep(). In the eighth case the bare sleep is a second
  // sleep arm, and the duplicate is reported rather than the old name.
  const Case cases[] = {
      {"fn f() -> i64 { select { } }", "E0635", "select needs at least one arm", 27, 28},
      {"fn f() -> i64 { select { std::sleep(1) => x() } }", "E0635",
       "a select over channels needs a recv or send arm", 48, 49},
      {"fn f() -> i64 { select { rx.recv() => {} g() => {} } }", "E0630", arm_kinds, 53, 54},
      {"fn f() -> i64 { select { rx.peek() => {} } }", "E0630", arm_kinds, 43, 44},
      {"fn f() -> i64 { select { xs[0].recv() => {} } }", "E0630",
       "a select arm's channel is a variable or a field (let rx = ...; then rx.recv())", 46, 47},
      {"fn f() -> i64 { select { m::rx.send(1) => {} } }", "E0630",
       "a select arm's channel is a variable or a field (let rx = ...; then rx.recv())", 47, 48},
      {"fn f() -> i64 { select { tx.send() => {} } }", "E0630",
       "a send arm sends one value: tx.send(v)", 43, 44},
      {"fn f() -> i64 { select { rx.recv() => {} std::sleep(1) => {} sleep(2) => {} } }",
       "E0630", "a select has one sleep arm (its time limit)", 78, 79},
      {"fn f() -> i64 { select { rx.recv() => {} sleep(2) => {} } }", "E0234",
       "'sleep' is not a builtin's name any more: std::sleep(d) => ...", 41, 46},
      {"fn f() -> i64 { select { rx.recv() => {} std::sleep() => {} } }", "E0630",
       "a sleep arm waits for a duration: std::sleep(d) => ...", 41, 53},
  };
  for (const Case& c : cases) {
    Diagnostic d = parse_error(c.src);
    EXPECT_EQ(d.code, c.code) << c.src;
    EXPECT_EQ(d.message, c.message) << c.src;
    EXPECT_EQ(d.start, c.start) << c.src;
    EXPECT_EQ(d.end, c.end) << c.src;
  }
}

// The word select is special just when "{" follows, so existing functions and variables of that
// name keep working.
TEST(Select, OnlyBeforeABraceIsSelectAWord) {
  Parsed r = parse("fn f() -> i64 { select(1); let select = 2; }");
  EXPECT_EQ(dump(r.p, r.decls[0]),
            "(fn f (params) i64 (block (call select 1) (let select _ 2)))");
}

}  // namespace
}  // namespace kvc
