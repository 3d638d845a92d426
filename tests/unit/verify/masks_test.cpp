// The field write masks of struct parameters: which fields a function may
// write through each parameter, directly or through the functions it hands
// the parameter on to, and what a loop that calls such a function counts
// as written.
#include <gtest/gtest.h>

#include "verify_fixture.h"

namespace kvc::test {
namespace {

struct Masks : Verified {
  // The masks live in the verifier's state, so they are computed here, before mask() or
  // scan_assigned can read them.
  explicit Masks(const std::string& src) : Verified(src) { field_masks(*v); }
  // The mask of a function's parameter at a run-time position, as the
  // names of the members it holds ("*" for any field).
  std::string mask(const std::string& fn, int64_t pos) {
    const DeclId f = decl(fn);
    const int64_t base = st().mask_base[static_cast<size_t>(f.raw())];
    EXPECT_GT(base, 0) << fn;
    // mask_base holds the position plus one, which leaves 0 to mean that the function has no
    // masks: base 3 and pos 1 read param_masks[3].
    const int64_t m = st().param_masks[static_cast<size_t>(base - 1 + pos)];
    // This test has to come before the loop: -1 has every bit set and would otherwise print as
    // a,b,c, the same as a body that writes each field by name.
    if (m == -1) return "*";
    const ListId members = StructDecl<const SyntaxTree>{tree(), decl("S")}.members();
    std::string out;
    // Bit i belongs to the i-th member in declaration order, so a mask of 5 prints as a,c.
    for (int64_t i = 0; i < syn::nlen(tree(), members); i++)
      if (((m >> i) & 1) != 0)
        out += (out.empty() ? "" : ",") +
               cp->nm(FieldDecl<const SyntaxTree>{tree(), NodeId(syn::nat(tree(), members, i))}.name());
    return out;
  }
};

const char* kDecls =
    "struct T { x: i64; }\n"
    "struct S { a: i64; b: i64[]; c: T; }\n"
    "fn g(mut q: &S) -> void { q.a = 1; }\n"
    "fn ro(q: &S) -> i64 { return q.a; }\n"
    "fn rb(mut xs: &i64[]) -> void { xs.push(1); }\n"
    "fn run(h: fn() -> void) -> void { h(); }\n"
    "fn main() -> i32 { return 0; }\n";

TEST(VerifyFieldMasks, TheFieldsABodyWritesThroughItsParameter) {
  // A nested write counts for the outermost field, so p.c.x gives c. Once p is copied,
  // dereferenced explicitly, captured by a closure or passed to a function value, the answer
  // widens to any field, even where only a is written. The recursive f(p) adds nothing of its own.
  struct Row {
    std::string body, mask;
  } rows[] = {
      {"", ""},
      {"p.a = 1;", "a"},
      {"p.b[0] = 1; p.c.x = 2;", "b,c"},
      {"p.b.push(1);", "b"},
      {"rb(mut &p.b);", "b"},
      {"let n = p.a + p.b.len + ro(p);", ""},
      {"g(p);", "a"},
      {"f(p); p.c.x = 1;", "c"},
      {"let q = p;", "*"},
      {"(*p).a = 1;", "*"},
      {"*p = S { a: 0, b: [], c: T { x: 0 } };", "*"},
      {"let h = g; h(p);", "*"},
      {"run(fn() -> void { p.a = 1; });", "*"},
      {"run(fn() -> void { let k = 1; }); p.a = 2;", "a"},
      {"fn inner() -> void { p.b.push(1); } inner();", "*"},
  };
  for (const Row& r : rows) {
    Masks t(std::string(kDecls) + "fn f(mut p: &S) -> void { " + r.body + " }\n");
    EXPECT_EQ(t.mask("f", 0), r.mask) << r.body;
  }
}

TEST(VerifyFieldMasks, ParametersWithoutAMask) {
  // later writes only a, yet reads as any field because it is async.
  Masks t(std::string(kDecls) +
          "fn k(n: i64, p: &S, mut r: &S, mut m: i64) -> void { r.a = 1; }\n"
          "async fn later(mut p: &S) -> void { p.a = 1; }\n");
  EXPECT_EQ(t.mask("k", 1), "*");  // not mut
  EXPECT_EQ(t.mask("k", 2), "a");
  EXPECT_EQ(t.mask("k", 3), "*");  // not a struct
  EXPECT_EQ(t.mask("later", 0), "*");
}

TEST(VerifyFieldMasks, HandedOnParametersTakeTheCalleesMasks) {
  // The chain is declared callers first, so c has to travel up two calls. m1 and m2 call each
  // other, and both end with the union of their own writes. In u1 the callee's any field absorbs
  // the a written directly. r1 stays empty because ro takes its parameter without mut.
  Masks t(std::string(kDecls) +
          "fn c1(mut p: &S) -> void { c2(p); }\n"
          "fn c2(mut p: &S) -> void { c3(p); }\n"
          "fn c3(mut p: &S) -> void { p.c.x = 1; }\n"
          "fn m1(mut p: &S, n: i64) -> void { p.a = 1; if (n > 0) { m2(p, n - 1); } }\n"
          "fn m2(mut p: &S, n: i64) -> void { p.b.push(1); if (n > 0) { m1(p, n - 1); } }\n"
          "fn u1(mut p: &S) -> void { p.a = 1; u2(p); }\n"
          "fn u2(mut p: &S) -> void { let z = p; }\n"
          "fn r1(mut p: &S) -> void { let n = ro(p); }\n");
  EXPECT_EQ(t.mask("c1", 0), "c");
  EXPECT_EQ(t.mask("m1", 0), "a,b");
  EXPECT_EQ(t.mask("m2", 0), "a,b");
  EXPECT_EQ(t.mask("u1", 0), "*");
  EXPECT_EQ(t.mask("r1", 0), "");
}

TEST(VerifyFieldMasks, ALoopCallingAMaskedCalleeWritesOnlyItsFields) {
  Masks t(std::string(kDecls) +
          "fn f(n: i64) -> void {\n"
          "  var s: S = S { a: 0, b: [], c: T { x: 0 } };\n"
          "  while (n > 0) { g(mut &s); }\n"
          "}\n");
  // Nothing has verified f here, so s is declared by hand with the type of the first var
  // statement, the only one in this program.
  declare(*t.v, t.name("s"),
          t.cp->resolve(t.cp->ty_of(VarDecl<const SyntaxTree>{t.tree(), NodeId(nodes_of(t.tree(), G_S_VAR)[0])}.type())));
  const NodeId body = WhileNode<const SyntaxTree>{t.tree(), NodeId(nodes_of(t.tree(), G_S_WHILE)[0])}.body();
  WrittenSets w;
  scan_assigned(*t.v, body, w);
  EXPECT_TRUE(w.names.empty());
  EXPECT_TRUE(w.lens.empty());
  // One pair of root and field makes two entries; the size is asserted first because both are
  // indexed below. Empty names and lens mean that only s.a is forgotten, not the whole of s.
  ASSERT_EQ(w.fields.size(), 2u);
  EXPECT_EQ(w.fields[0], t.name("s").raw());
  EXPECT_EQ(w.fields[1], t.name("a").raw());
}

}  // namespace
}  // namespace kvc::test
