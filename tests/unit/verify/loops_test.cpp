// What a loop body writes, read by the verifier before it verifies the
// loop: how the body writes one name (monotone), the names, lengths and
// fields it may change (scan_assigned, with the closures its calls run),
// and the functions that never return normally (noreturn_fns).
#include <gtest/gtest.h>

#include <algorithm>

#include "verify_fixture.h"

namespace kvc::test {
namespace {

// Adds the loop body under test and printable forms of the written sets, so that a failed
// comparison shows names instead of ids. The inherited constructor expects the source to pass the
// checker, so each body in the rows below has to be well typed.
struct Loops : Verified {
  using Verified::Verified;
  // The body of the first while loop of the program.
  NodeId loop_body() {
    const std::vector<int64_t> ws = nodes_of(c.tree(), G_S_WHILE);
    EXPECT_FALSE(ws.empty());
    // An empty list has already failed the expectation above, but that does not stop the test;
    // returning none keeps ws[0] from being read.
    return ws.empty() ? NodeId::none() : WhileNode<const SyntaxTree>{c.tree(), NodeId(ws[0])}.body();
  }
  // A negative id has no name to look up and stands for any field; the closure test below meets it
  // as c.*.
  std::string text(int64_t name) { return name < 0 ? "*" : cp->nm(NameId(name)); }
  // A written set as sorted, de-duplicated texts; fields as "x.f".
  std::vector<std::string> names(const std::vector<NameId>& xs) {
    std::vector<std::string> out;
    for (NameId x : xs) out.push_back(text(x.raw()));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  std::vector<std::string> fields(const std::vector<int64_t>& xs) {
    std::vector<std::string> out;
    // The list is flat, a root id followed by a field id, hence the step of two: the ids of p, a,
    // p, b give p.a and p.b.
    for (size_t i = 0; i + 1 < xs.size(); i += 2) out.push_back(text(xs[i]) + "." + text(xs[i + 1]));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
};

// Both bodies are empty, so what a row expects of a call to g or h comes from the mut reference
// handed over, not from a write in the callee.
const char* kDecls =
    "struct P { a: i64; b: i64; }\n"
    "fn g(mut r: &i64) -> void { }\n"
    "fn h(k: i64, mut p: &P) -> void { }\n";

std::string program(const std::string& body) {
  return std::string(kDecls) +
         "fn f(n: i64, m: i64) -> i64 {\n"
         "  var x: i64 = 0; var y: i64 = n; var xs: i64[] = [1]; var p = P { a: 1, b: 2 };\n"
         "  while (n > 0) { " + body + " }\n"
         "  return x;\n"
         "}\n"
         "fn main() -> i32 { return 0; }\n";
}

TEST(VerifyLoopWrites, MonotoneSumsUpTheWritesOfOneName) {
  // The codes as the rows show them: 0 no write of x, 1 constants added, 2 constants subtracted, 4
  // remainders by constants, 5 one and the same name added, 6 masked with &, 3 a mix or another
  // write. Moduli 8 and 16 give k = 16, and masks 7 and 3 give maskc = 7, the larger each time. A
  // code of 3 does not clear the rest: x + y followed by x + m still leaves step at y, so read
  // these values only together with the code.
  struct Row {
    std::string body;
    int64_t code;
    std::string step, mask;
    int64_t k, maskc;
  } rows[] = {
      {"y = y + 1;", 0, "", "", 0, -1},
      {"x = x + 1;", 1, "", "", 0, -1},
      {"x += 2; x += 0;", 1, "", "", 0, -1},
      {"x = x - 3;", 2, "", "", 0, -1},
      {"x = x + 1; x -= 1;", 3, "", "", 0, -1},
      {"x = x +% 1;", 3, "", "", 0, -1},
      {"x = y;", 3, "", "", 0, -1},
      {"x = x + y;", 5, "y", "", 0, -1},
      {"x = x + y; x = x + m;", 3, "y", "", 0, -1},
      {"x = x + y; x = x + y;", 5, "y", "", 0, -1},
      {"x = (x + 1) % 8; x = y % 16;", 4, "", "", 16, -1},
      {"x = x & m;", 6, "", "m", 0, -1},
      {"x = y & 7; x = x & 3;", 6, "", "", 0, 7},
      {"x = y & 7; x = y & m;", 3, "", "", 0, 7},
      {"g(mut &x);", 3, "", "", 0, -1},
      {"if (y > 2) { x = x + 1; } else { x = x + 2; }", 1, "", "", 0, -1},
      {"if (y > 2) { x = x + 1; } else { x = x - 1; }", 3, "", "", 0, -1},
      {"for (let fld of P) { x = 100; } x = x + 1;", 3, "", "", 0, -1},
  };
  for (const Row& r : rows) {
    Loops t(program(r.body));
    MonoScratch m;
    // This call fills m, so it has to come before the checks that read it. A fresh m per row keeps
    // one row's results out of the next.
    EXPECT_EQ(monotone(*t.cp, t.loop_body(), t.name("x"), m), r.code) << r.body;
    EXPECT_EQ(r.step.empty() ? NameId::none() : t.name(r.step), m.step) << r.body;
    EXPECT_EQ(r.mask.empty() ? NameId::none() : t.name(r.mask), m.mask) << r.body;
    EXPECT_EQ(m.k, r.k) << r.body;
    EXPECT_EQ(m.maskc, r.maskc) << r.body;
  }
}

TEST(VerifyLoopWrites, ScanListsNamesLengthsAndFields) {
  using V = std::vector<std::string>;
  // Assigning x lists it in names and lens alike, even though an i64 has no length; push and pop
  // touch lens only, and a write to an element lists nothing. z and q are declared inside the body
  // and do not appear. h(x, mut &p) counts the whole of p, as this fixture does not run
  // field_masks.
  struct Row {
    std::string body;
    V names, lens, fields;
  } rows[] = {
      {"x = x + 1;", {"x"}, {"x"}, {}},
      {"p.a = 3;", {}, {}, {"p.a"}},
      {"xs[0] = 3;", {}, {}, {}},
      {"xs.push(1);", {}, {"xs"}, {}},
      {"let z = xs.pop();", {}, {"xs"}, {}},
      {"g(mut &x);", {"x"}, {"x"}, {}},
      {"g(mut &p.a);", {}, {}, {"p.a"}},
      {"h(x, mut &p);", {"p"}, {"p"}, {}},
      {"g(mut &xs[0]);", {}, {}, {}},
      {"let q = len(xs);", {}, {}, {}},
      {"for (let fld of P) { x = 100; }", {"x"}, {"x"}, {}},
      {"if (y > 1) { x = 1; } else { p.b = 2; }", {"x"}, {"x"}, {"p.b"}},
  };
  for (const Row& r : rows) {
    Loops t(program(r.body));
    WrittenSets w;
    scan_assigned(*t.v, t.loop_body(), w);
    EXPECT_EQ(t.names(w.names), r.names) << r.body;
    EXPECT_EQ(t.names(w.lens), r.lens) << r.body;
    EXPECT_EQ(t.fields(w.fields), r.fields) << r.body;
  }
}

TEST(VerifyLoopWrites, ACalledClosureWritesWhatItShares) {
  Loops t(
      "fn f(y: i64) -> i64 {\n"
      "  var c: i64[] = [0]; var d: i64[] = [0];\n"
      "  fn bump() -> void { c.push(1); }\n"
      "  fn look() -> i64 { return d[0]; }\n"
      "  while (y > 0) { bump(); let e: i64 = look(); }\n"
      "  return 0;\n"
      "}\n"
      "fn main() -> i32 { return 0; }\n");
  WrittenSets w;
  scan_assigned(*t.v, t.loop_body(), w);
  // bump pushes to the c it shares with f, so calling it counts as a write of the whole name and
  // of any field. look only reads d, which stays out of both sets.
  EXPECT_EQ(t.names(w.names), std::vector<std::string>{"c"});
  EXPECT_EQ(t.fields(w.fields), std::vector<std::string>{"c.*"});
  MonoScratch m;
  EXPECT_EQ(monotone(*t.cp, t.loop_body(), t.name("c"), m), 0);  // the closure's body is not looked into
}

TEST(VerifyNoReturn, FunctionsWhoseEveryPathFailsOrStops) {
  // via comes before the function it depends on, so source order must not matter. plain calls one
  // too, but inside a let initializer, which does not count. self_loop has only its own call to go
  // on and stays out, and a single return on one path, as in early, is enough to keep a function
  // out.
  Loops t(
      "failure Bad { }\n"
      "fn via() -> i64 | Bad { one()?; return 0; }\n"
      "fn one() -> i64 | Bad { fail Bad {}; }\n"
      "fn die(m: string) { while (true) { } }\n"
      "fn both(c: bool) -> i64 | Bad { if (c) { fail Bad {}; } else { die(\"b\"); } }\n"
      "fn half(c: bool) -> i64 | Bad { if (c) { fail Bad {}; } return 0; }\n"
      "fn early(c: bool) -> i64 | Bad { if (c) { return 1; } fail Bad {}; }\n"
      "fn plain() -> i64 | Bad { let k: i64 = one()?; return k; }\n"
      "fn self_loop() -> i64 | Bad { self_loop()?; return 0; }\n"
      "fn spin() -> i64 { while (true) { } return 0; }\n"
      "fn arms(k: i64) -> i64 | Bad { match (k) { 0 => { fail Bad {}; } _ => { die(\"c\"); } } }\n"
      "async fn later() -> i64 | Bad { fail Bad {}; }\n"
      "fn main() -> i32 { return 0; }\n");
  const std::vector<uint8_t> set = noreturn_fns(*t.cp);
  struct Row {
    const char* fn;
    bool never;
  } rows[] = {{"one", true},   {"both", true},       {"half", false}, {"early", false},
              {"via", true},   {"plain", false},     {"self_loop", false}, {"spin", false},
              {"arms", true},   {"die", true},  {"later", false},     {"main", false}};
  for (const Row& r : rows) {
    const DeclId d = t.decl(r.fn);
    // The id becomes an index into set below, so a function that was not found has to end the test
    // here.
    ASSERT_GT(d.raw(), 0) << r.fn;
    EXPECT_EQ(set[static_cast<size_t>(d.raw())] != 0, r.never) << r.fn;
  }
}

}  // namespace
}  // namespace kvc::test
