// Generic instances, terms, structural equality, type printing and the
// numbers of failure types.
#include <gtest/gtest.h>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "check_fixture.h"
#include "driver/load.h"

namespace kvc {
namespace {

using test::Checked;

// Checks how the checker represents types once generics are involved: how they print, when two
// count as the same, how length terms and type arguments are stored and substituted, and how
// failures are numbered. Most tests build a Program from these declarations plus a few aliases,
// then pass the aliased types to the checker function under test. Types that are awkward to write
// in source are added to the type table directly. Some results depend on earlier calls, since
// failure instances get their numbers when first asked for.
const char* const kDecls =
    "struct Counts { n: i64; }\nstruct Pair(A, B) { a: A; b: B; }\nstruct Buf(T, n: i64) { v: T[n]; }\n"
    "struct 2(T0, T1) { 0: T0; 1: T1; }\nfailure F {}\nfailure G {}\nfailure Bad(T) { v: T; }\n"
    "enum Tree(T) { Leaf, Node(v: T) }\n";

// Binds the value parameters as part of construction, so a test can use types such as Buf(u8, 32)
// at once. A test that builds a plain Checked has to call bind_value_params itself.
struct Program : Checked {
  explicit Program(const std::string& aliases) : Checked(std::string(kDecls) + aliases, {}, true) {
    bind_value_params(c());
  }
  TypeId type(const std::string& alias) { return alias_type_id(alias); }
};

TEST(TyName, PrintsTypesAsTheyAreWritten) {
  struct Row {
    const char* type;
    const char* text;
  };
  // Bounds print as one inclusive range, so v < 100 with 0 <= v becomes 0..=99, and u8 supplies
  // the missing lower end 0 for v <= 9. Function types keep their parentheses before [] and ?,
  // where the suffix would otherwise seem to belong to the result. The failures of Tasks are
  // printed, those of Future are not.
  const Row rows[] = {
      {"i64", "i64"},
      {"u128", "u128"},
      {"f32", "f32"},
      {"f64", "f64"},
      {"{v: i64 where 0 <= v && v < 100}", "(i64 in 0..=99)"},
      {"{v: u8 where v <= 9}", "(u8 in 0..=9)"},
      {"{v: i32 where v <= 9}", "(i32 in -9223372036854775808..=9)"},
      {"u8[]", "u8[]"},
      {"u8[4]", "u8[4]"},
      {"(fn(i64) -> i64)[]", "(fn(i64) -> i64)[]"},
      {"(fn(mut &i64) -> bool | F)?", "(fn(mut &i64) -> bool | F)?"},
      {"Shared(Mutex(Counts))", "Shared(Mutex(Counts))"},
      {"Weak(RwLock(Counts))", "Weak(RwLock(Counts))"},
      {"Pair(i64, string)", "Pair(i64, string)"},
      {"Buf(u8, 32)", "Buf(u8, 32)"},
      {"(i64, bool)", "(i64, bool)"},
      {"Tasks", "Tasks"},
      {"Tasks(F | G)", "Tasks(F | G)"},
      {"Future(i64 | F)", "Future(i64)"},
      {"&Counts", "&Counts"},
      {"Tree(i64)", "Tree(i64)"},
      {"Address(u8)", "Address(u8)"},
  };
  for (const auto& r : rows) {
    test::no_error([&] {
      Program p(std::string("type R = ") + r.type + ";\n");
      p.diag.runtime_files = 1;  // Address is the runtime's own
      EXPECT_EQ(type_name(p.c(), p.type("R")), r.text) << r.type;
    }, r.type);
  }
}

TEST(TySame, ComparesStructure) {
  struct Row {
    const char* x;
    const char* y;
    bool same;
  };
  // Sameness ignores array lengths and value arguments, so i64[4] equals i64[8] and Buf(u8, 4)
  // equals Buf(u8, 8), but type arguments count. Bounds are compared by the range they give, which
  // makes v < 3 and 3 > v alike while plain i64 differs from both. In function types the parameter
  // names and the order of failures do not matter, but mut does.
  const Row rows[] = {
      {"i64[4]", "i64[8]", true},
      {"i64[4]", "i64[]", true},
      {"Shared(Counts)", "Weak(Counts)", false},
      {"Shared(Mutex(Counts))", "Shared(Counts)", false},
      {"Address(u8)", "Pointer(u8)", false},
      {"i64", "{v: i64 where v < 3}", false},
      {"{v: i64 where v < 3}", "{v: i64 where 3 > v}", true},
      {"f32", "f64", false},
      {"Buf(u8, 4)", "Buf(u8, 8)", true},
      {"Pair(i64, bool)", "Pair(i64, string)", false},
      {"fn(a: i64) -> i64", "fn(b: i64) -> i64", true},
      {"fn(i64) -> i64 | F | G", "fn(i64) -> i64 | G | F", true},
      {"fn(mut &i64) -> i64", "fn(&i64) -> i64", false},
      {"Future(i64)", "Future(string)", false},
      {"Future(i64 | F)", "Future(i64 | F)", true},
      {"Task(i64 | F)", "Task(i64)", false},
      {"Tasks(F)", "Tasks(G)", false},
      {"Tree(i64)", "Tree(i64)", true},
  };
  for (const auto& r : rows) {
    test::no_error([&] {
      Program p(std::string("type X = ") + r.x + ";\ntype Y = " + r.y + ";\n");
      // The rows with Address need this, and it has to be set before the aliases are looked up.
      p.diag.runtime_files = 1;
      EXPECT_EQ(ty_same(p.c(), p.type("X"), p.type("Y")), r.same) << r.x << " / " << r.y;
    }, r.x);
  }
}

TEST(TySame, AReferenceWithAnAnchorIsAReference) {
  Program p("");
  Checker& ck = p.c();
  const TypeId counts = decl_ty(ck, p.decl_id("Counts"));
  // The last value is the anchor: -1 for none, otherwise a name. It does not take part in the
  // comparison, but the kind does, so an RREF to the same struct is a different type.
  const TypeId plain = types_add(ck.types, G_TK_REF, counts.raw(), -1);
  const TypeId anchored = types_add(ck.types, G_TK_REF, counts.raw(), p.name("a"));
  EXPECT_TRUE(ty_same(ck, plain, anchored));
  EXPECT_FALSE(ty_same(ck, plain, types_add(ck.types, G_TK_RREF, counts.raw(), 0)));
}

TEST(FnSig, AnchorsAndStaticCountOnlyWhenStrict) {
  Program p("type X = fn(p: &i64) -> &p::&i64;\ntype Y = fn(p: &i64) -> &i64;\n");
  // X and Y differ only in the anchor of the returned reference. The strict comparison tells them
  // apart and the loose one does not.
  const TypeId x = resolve(p.c(), p.type("X")), y = resolve(p.c(), p.type("Y"));
  EXPECT_FALSE(fn_sig_alike(p.c(), x, y, true));
  EXPECT_TRUE(fn_sig_alike(p.c(), x, y, false));
  // fn_anchor counts parameters from 0 and gives -1 without an anchor, while the wording for
  // messages counts from 1.
  EXPECT_EQ(fn_anchor(p.c(), x), 0);
  EXPECT_EQ(fn_anchor(p.c(), y), -1);
  EXPECT_EQ(fn_anchor_word(p.c(), x), "parameter 1 (p)");
}

TEST(Terms, LiteralsAndValueParameters) {
  Program p("type R = i64[4];\n");
  Checker& ck = p.c();
  const SyntaxTree& t = p.tree();
  // A literal length is not stored as itself: 4 is kept as the word 5, and 5 is read back as 4. A
  // parameter's word is the complement of its node number, which is negative, so it cannot be
  // taken for a literal.
  EXPECT_EQ(ck.types.term[p.type("R").raw()], 5);
  EXPECT_EQ(term_word(ck, Term::from_word(5)), "4");
  // Buf's field v: T[n] names its parameter n.
  const NodeId buf = p.decl_id("Buf");
  // n is Buf's second parameter, and the size expression of the type T[n] is a separate node that
  // must lead back to it.
  const NodeId n = syn::node_at(t, StructDecl{t, buf}.params(), 1);
  const NodeId field = syn::node_at(t, StructDecl{t, buf}.members(), 0);
  const NodeId len = ArrayType{t, FieldDecl{t, field}.type()}.size();
  EXPECT_EQ(term_of(ck, len), Term::param(n));
  EXPECT_EQ(term_of(ck, len).word(), ~n.raw());
  EXPECT_EQ(term_word(ck, Term::param(n)), "n");
  // A type parameter's name is bound to it, and gives no term.
  const NodeId elem = ArrayType{t, FieldDecl{t, field}.type()}.elem();
  EXPECT_TRUE(term_of(ck, elem).is_none());
  EXPECT_EQ(tk(ck.types, resolve(ck, ty_of(ck, elem))), G_TK_TPARAM);
}

TEST(Instances, OneNodeOneInstanceAndSubstitution) {
  Program p("type P = Pair(i64, string);\ntype O = T?;\n");
  Checker& ck = p.c();
  const SyntaxTree& t = p.tree();
  const NodeId node = AliasDecl{t, p.decl_id("P")}.aliased();
  const TypeId a = resolve(ck, ty_of(ck, node)), b = resolve(ck, ty_of(ck, node));
  // Resolving one node twice has to give the very same type id, not just an equal type.
  EXPECT_EQ(a, b);
  EXPECT_TRUE(ty_same(ck, a, p.type("P")));
  // Bad's T is a type parameter outside any function: bind O's T to it.
  const NodeId tp = syn::node_at(t, StructDecl{t, p.decl_id("Bad")}.params(), 0);
  const NodeId opt_node = AliasDecl{t, p.decl_id("O")}.aliased();
  // O is declared outside any generic, so nothing binds its T. The binding must be in place before
  // ty_of reads the node below, which then yields an optional of a type parameter.
  ck.node[NC_PARAM_BINDING][syn::at(t, OptType{t, opt_node}.inner())] = static_cast<int32_t>(tp.raw());
  const TypeId o = ty_of(ck, opt_node);
  // Parameters and arguments are parallel lists, here one each: T becomes string, and T? becomes
  // string?.
  const ListId params = node_list(ck, {tp.raw()});
  EXPECT_EQ(type_name(ck, subst(ck, o, params, tl_new(ck.types, {G_TY_STRING}))), "string?");
  // An optional made through a type parameter is checked.
  const TypeId opt = types_add(ck.types, G_TK_OPT, G_TY_I64, 0);
  ck.body().cur_stmt = p.decl("O");
  EXPECT_EQ(test::error_of([&] { subst(ck, o, params, tl_new(ck.types, {opt.raw()})); }),
            "E0316 an optional of an optional is not supported (here through a type parameter)");
  // A type that does not mention T comes back unchanged, whatever the arguments are.
  EXPECT_EQ(subst(ck, TY_I64, params, tl_new(ck.types, {opt.raw()})), TY_I64);
}

TEST(Failures, NumbersOfDeclarationsAndInstances) {
  Program p("type X = Bad(i64);\ntype Y = Bad(i64);\ntype Z = Bad(string);\n");
  Checker& ck = p.c();
  // Plain failures are numbered from 1 in the order of their declarations, and 0 means the
  // declaration is not a failure.
  EXPECT_EQ(failure_id(ck, p.decl_id("F")), 1);
  EXPECT_EQ(failure_id(ck, p.decl_id("G")), 2);
  EXPECT_EQ(failure_id(ck, p.decl_id("Counts")), 0);
  const int64_t n = static_cast<int64_t>(ck.failure_decls.size());
  // Instances are numbered after all the declarations, when first asked for. X and Y are both
  // Bad(i64) and share n + 1, and Bad(string) gets n + 2. A failure without parameters keeps its
  // declaration's number, as G does with 2.
  EXPECT_EQ(failure_tid(ck, p.type("X")), n + 1);
  EXPECT_EQ(failure_tid(ck, p.type("Y")), n + 1);
  EXPECT_EQ(failure_tid(ck, p.type("Z")), n + 2);
  EXPECT_EQ(failure_tid(ck, decl_ty(ck, p.decl_id("G"))), 2);
  const NameId x = failure_name(ck, p.type("X"));
  EXPECT_EQ(nm(ck, x), "Bad(i64)");
  EXPECT_EQ(failure_name(ck, p.type("Y")), x);
  const NameId z = failure_name(ck, p.type("Z"));
  // Two different instances of Bad in one list give no single answer, so the result is -1, while
  // the same instance listed twice still counts as one.
  EXPECT_EQ(only_instance(ck, node_list(ck, {x.raw(), z.raw()}), p.decl_id("Bad")), -1);
  EXPECT_EQ(only_instance(ck, node_list(ck, {x.raw(), x.raw()}), p.decl_id("Bad")), x.raw());
  const ListId plain = node_list(ck, {p.name("F"), p.name("G")});
  // No name in this list depends on a type parameter, so the same list comes back rather than a
  // copy.
  EXPECT_EQ(subst_fails(ck, plain, node_list(ck, {1}), tl_new(ck.types, {G_TY_I64})), plain);
}

TEST(Failures, ThePreludesComeFirst) {
  test::Checked c(std::string(G_PRELUDE) + "failure Mine {}\nfailure Bad(T) { v: T; }\n"
                  "type X = Bad(i64);\ntype Y = Bad(bool);\n", {}, true);
  Checker& ck = c.c();
  bind_value_params(ck);
  const char* prelude[] = {"Overflow", "OutOfBounds", "DivByZero", "Empty", "OutOfMemory", "Cancelled"};
  for (int64_t i = 0; i < 6; i++) EXPECT_EQ(failure_id(ck, c.decl_id(prelude[i])), i + 1) << prelude[i];
  // Mine follows the six prelude failures as 7, and Bad's own declaration takes the next number,
  // so the first instance gets 9. Y is asked for before X and therefore comes first, although X is
  // declared first; asking again does not renumber it.
  EXPECT_EQ(failure_id(ck, c.decl_id("Mine")), 7);
  EXPECT_EQ(failure_tid(ck, c.alias_type_id("Y")), 9);  // instances follow, in the order asked
  EXPECT_EQ(failure_tid(ck, c.alias_type_id("X")), 10);
  EXPECT_EQ(failure_tid(ck, c.alias_type_id("Y")), 9);
}

}  // namespace
}  // namespace kvc
