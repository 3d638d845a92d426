// Value ranges and narrowing of casts, the shapes whose value stays in a
// range, the coverage of a match over a union, and the initialisation order
// of globals over recorded calls and uses.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "check_fixture.h"

namespace kvc::test {
namespace {

constexpr TypeId U8 = TY_U8, I8 = TY_I8, U32 = TY_U32, I32 = TY_I32, U64 = TY_U64, I64 = TY_I64, BOOL = TY_BOOL,
                 CHAR = TY_CHAR, DUR = TY_DUR, U128 = TY_U128, I128 = TY_I128;

TEST(ValueRanges, BuiltinsRefinementsAndEnums) {
  Checked c(
      "enum E { A, B, C }\n"
      "enum None0 { }\n"
      "type Small = {v: u8 where 1 <= v && v <= 10};\n"
      "type Pos = {v: i64 where 1 <= v};\n"
      "fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  struct Case {
    TypeId ty;
    int64_t lo, hi;
  };
  const int64_t imax = std::numeric_limits<int64_t>::max(), imin = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      {U8, 0, 255},     {I8, -128, 127},  {U32, 0, 4294967295},      {I32, -2147483648, 2147483647},
      {U64, 0, imax},   {I64, imin, imax}, {U128, 0, imax},          {I128, imin, imax},
      {BOOL, 0, 1},     {CHAR, 0, 0x10FFFF}, {DUR, imin, imax},      {TY_STRING, 0, imax},
      {decl_ty(ck, c.decl_id("E")), 0, 2}, {decl_ty(ck, c.decl_id("None0")), 0, -1},
      {c.alias_type_id("Small"), 1, 10},     {c.alias_type_id("Pos"), 1, imax},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(val_lo(ck, k.ty), k.lo) << type_name(ck, k.ty);
    EXPECT_EQ(val_hi(ck, k.ty), k.hi) << type_name(ck, k.ty);
  }
  EXPECT_TRUE(val_wide(ck, U64));
  EXPECT_FALSE(val_wide(ck, I64));
  EXPECT_FALSE(val_wide(ck, U32));
}

TEST(ValueRanges, Narrows) {
  Checked c("fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  struct Case {
    TypeId from, to;
    bool narrows;
  };
  const Case cases[] = {
      {U64, I64, true},   {U32, I64, false}, {I8, U64, true},    {U64, U128, false}, {I128, U128, true},
      {CHAR, U8, true},   {BOOL, U8, false}, {DUR, I32, true},   {I64, DUR, false},  {U64, U64, false},
      {I64, U64, true},   {U8, CHAR, false}, {U128, I128, true}, {I64, I128, false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(narrows(ck, k.from, k.to), k.narrows) << type_name(ck, k.from) << " to " << type_name(ck, k.to);
  EXPECT_TRUE(narrowing(G_TK_CHAR, G_TK_INT));
  EXPECT_TRUE(narrowing(G_TK_INT, G_TK_DUR));
  EXPECT_FALSE(narrowing(G_TK_INT, G_TK_CHAR));
  EXPECT_FALSE(narrowing(G_TK_FLOAT, G_TK_INT));
}

TEST(ValueRanges, FormFits) {
  // Each expression is the value of a let in f; its node is found by the
  // declaration's slot c.
  Checked c(
      "fn f(x: u32, y: i32) -> void {\n"
      "  let a = x & 255; let b = 255 & x; let m = y % 10; let s = x >> 24; let t = y >> 24;\n"
      "  let p = x + 1; let w = x & 256; let r = x >> 0;\n"
      "}\n"
      "fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  const SyntaxTree& t = c.tree();
  const ListId body = BlockNode{t, FnDecl{t, c.decl_id("f")}.body()}.stmts();
  auto value = [&](int64_t i) { return VarDecl{t, syn::node_at(t, body, i)}.init(); };
  struct Case {
    int64_t stmt;
    TypeId ty;
    int64_t lo, hi;
    bool fits;
  };
  const Case cases[] = {
      {0, U32, 0, 255, true},    {1, U32, 0, 255, true},   {2, I32, -9, 9, true},   {2, I32, -8, 9, false},
      {3, U32, 0, 255, true},    {3, U32, 0, 254, false},  {4, I32, -128, 127, true}, {4, I32, -127, 127, false},
      {5, U32, 0, 255, false},   {6, U32, 0, 255, false},  {7, U32, 0, 255, false}, {0, TY_STRING, 0, 255, false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(form_fits(ck, value(k.stmt), k.ty, k.lo, k.hi), k.fits) << "statement " << k.stmt;
}

TEST(MatchCoverage, TheFirstMissingVariantOfAUnionInDeclarationOrder) {
  const std::string decls =
      "enum Shape { Circle(r: i64), Rect(w: i64, h: i64), Dot, Line(n: i64) }\n"
      "fn main() -> i32 { return 0; }\n";
  struct Case {
    const char* arms;
    const char* error;
  };
  const Case cases[] = {
      {"Shape::Circle { r } => r, Shape::Dot => 0, Shape::Line { .. } => 1",
       "E0329 match does not handle the variant (add an arm, or _ =>): 'Rect'"},
      {"Shape::Rect { w, h } => w * h, Shape::Line { n } => n",
       "E0329 match does not handle the variant (add an arm, or _ =>): 'Circle'"},
      {"Shape::Circle { r } if r > 0 => r, Shape::Rect { .. } => 1, Dot => 0, Shape::Line { .. } => 2",
       "E0329 match does not handle the variant (add an arm, or _ =>): 'Circle'"},
      {"Shape::Circle { r } => r, Shape::Rect { w, .. } => w, Dot => 0, Shape::Line { n: _ } => 2", ""},
      {"Shape::Circle { r } => r, _ => 0", ""},
  };
  for (const Case& k : cases) {
    Checked c(decls + "fn f(s: Shape) -> i64 { return match (s) { " + k.arms + " }; }");
    EXPECT_EQ(error_of([&] { check_function(c.c(), c.decl_id("f")); }), k.error) << k.arms;
  }
}

TEST(InitOrder, UsesDirectAndThroughCalls) {
  // Globals a, b, c in order and functions f (calls g) and g; the records
  // stand for what reading globals and calling functions would note.
  const std::string src =
      "let a: i64 = 1;\nlet b: i64 = 2;\nlet c: i64 = 3;\n"
      "fn f() -> i64 { return 1; }\nfn g() -> i64 { return 2; }\nfn h() -> i64 { return 3; }\n"
      "fn main() -> i32 { return 0; }";
  struct Use {
    int64_t user;  // 1..3: a global's initialiser; 0: inside g; -1: inside h
    const char* name;
  };
  struct Case {
    std::vector<Use> uses;
    bool a_calls_f;
    const char* error;
  };
  const Case cases[] = {
      {{{1, "b"}}, false,
       "E0232 the initialiser of a reads b, initialised after it: globals are initialised in order (move it "
       "before, or make it a function)"},
      {{{2, "a"}}, false, ""},
      {{{2, "b"}}, false,
       "E0232 the initialiser of b reads itself: globals are initialised in order (move it before, or make it a "
       "function)"},
      {{{0, "a"}}, true,
       "E0232 the initialiser of a reads itself (through f): globals are initialised in order (move it before, or "
       "make it a function)"},
      {{{0, "c"}}, true,
       "E0232 the initialiser of a reads c, initialised after it (through f): globals are initialised in order "
       "(move it before, or make it a function)"},
      {{{-1, "c"}}, true, ""},
      {{{0, "c"}}, false, ""},
  };
  for (const Case& k : cases) {
    Checked c(src);
    Checker& ck = c.c();
    ck.call_from.push_back(c.decl("f"));
    ck.call_to.push_back(c.decl("g"));
    if (k.a_calls_f) {
      ck.init_calls.push_back(Checker::InitCall{1, c.decl_id("f")});
    }
    for (const Use& u : k.uses) {
      ck.global_uses.push_back(
          Checker::GlobalUse{u.user > 0 ? -u.user : u.user == 0 ? c.decl("g") : c.decl("h"), NameId(c.name(u.name))});
    }
    EXPECT_EQ(error_of([&] { init_order(ck); }), k.error);
  }
}

}  // namespace
}  // namespace kvc::test

namespace kvc::test {
namespace {

// A parameter handed on to a parameter that is resized counts as resized
// at the call that hands it on, to any depth; a fixed-length array given
// to such a parameter is refused at the argument.
TEST(FixedArrays, ResizesAreForwardedThroughCalls) {
  Checked c(
      "type Fixed = i64[4];\n"
      "fn f(mut xs: &i64[]) -> void { xs.push(1); }\n"
      "fn g(mut ys: &i64[]) -> void { f(ys); }\n"
      "fn h(mut zs: &i64[]) -> void { g(zs); }\n"
      "fn main() -> i32 { h(a); f(b); return 0; }");
  Checker& ck = c.c();
  const SyntaxTree& t = c.tree();
  // The records hold nodes as the raw numbers they keep.
  auto param = [&](const char* fn) { return syn::nat(t, FnDecl{t, c.decl_id(fn)}.params(), 0); };
  auto first_call = [&](const char* fn) {
    const NodeId s = syn::node_at(t, BlockNode{t, FnDecl{t, c.decl_id(fn)}.body()}.stmts(), 0);
    return ExprStmt{t, s}.expr().raw();
  };
  const ListId main_body = BlockNode{t, FnDecl{t, c.decl_id("main")}.body()}.stmts();
  const NodeId call_h = ExprStmt{t, syn::node_at(t, main_body, 0)}.expr();
  const NodeId arg = syn::node_at(t, CallNode{t, call_h}.args(), 0);
  expr_type(ck, arg) = static_cast<int32_t>(c.alias_type("Fixed"));
  ck.resize_notes.push_back(Checker::ResizeNote{NodeId(param("f")), NodeId(first_call("f"))});
  // Recorded in checking order: h's call of g before g's call of f.
  for (const char* outer : {"h", "g"}) {
    ck.forwarded_params.push_back(Checker::ForwardedParam{
        NodeId(param(outer)), NodeId(param(std::string(outer) == "h" ? "g" : "f")), NodeId(first_call(outer))});
  }
  ck.fixed_len_args.push_back(Checker::FixedArg{arg, NodeId(param("h")), call_h});
  EXPECT_EQ(error_of([&] { fixed_args_check(ck); }),
            "E0344 i64[4] has a fixed length: h may change the length of its mut &T[] parameter 'zs' (line 4), so "
            "it needs a growable array");
  // A parameter that nothing resizes takes a fixed-length array.
  ck.resize_notes.clear();
  EXPECT_EQ(error_of([&] { fixed_args_check(ck); }), "");
}

}  // namespace
}  // namespace kvc::test
