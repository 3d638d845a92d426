// The named views of syntax nodes over parsed code: each names the parts
// the parser put in its slots, node, list and name slots read as their id
// types, the setters exist only over a mutable tree, and a view of a node
// outside the tree stops the compiler.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "parse_fixture.h"
#include "syntax/views.h"

namespace kvc {
namespace {

using namespace kvc::test;

// Compile-time checks and parsed programs together pin down how views map onto the slots of syntax
// nodes. The concepts turn "does this call compile" into a bool, so the static asserts can also
// prove that a setter is absent. The tests then parse a small source text, step from node to node
// by wrapping each id that a getter returns in the view for its kind, and compare the names, marks
// and keywords found there. The views hold a reference to the tree inside the Parsed value, which
// therefore has to outlive them.
template <class V>
concept CanSetCond = requires(V v) { v.set_cond(NodeId(1)); };
// The call sits in a requires expression on a template parameter, so a missing setter makes the
// concept false instead of breaking the build.
template <class V>
concept CanSetCallMark = requires(V v) { v.set_call_mark(1); };
template <class V>
concept CanRetype = requires(V v) { v.set_kind(1); };

static_assert(CanSetCond<SpecClause<SyntaxTree>>);
static_assert(!CanSetCond<SpecClause<const SyntaxTree>>);
static_assert(CanSetCallMark<CallNode<SyntaxTree>>);
static_assert(!CanSetCallMark<CallNode<const SyntaxTree>>);
static_assert(!CanRetype<AnyNode<const SyntaxTree>>);
// A view is a tree and a node id, nothing more.
static_assert(sizeof(IfNode<const SyntaxTree>) == sizeof(void*) + sizeof(int64_t));

// Node, list and name slots read as their id types; a setter, and a view's
// node, refuse an id of another type.
template <class V, class I>
concept CanSetLeft = requires(V v, I i) { v.set_left(i); };
template <class V, class I>
concept CanSetName = requires(V v, I i) { v.set_name(i); };
// declval is used inside decltype alone, so nothing runs and no tree is needed to check the slot
// types.
static_assert(std::is_same_v<decltype(std::declval<IfNode<const SyntaxTree>>().cond()), NodeId>);
static_assert(std::is_same_v<decltype(std::declval<FnDecl<const SyntaxTree>>().params()), ListId>);
static_assert(std::is_same_v<decltype(std::declval<Ident<const SyntaxTree>>().name()), NameId>);
static_assert(CanSetLeft<BinNode<SyntaxTree>, NodeId>);
// The assert above shows that the same setter takes a NodeId, so these two fail because of the
// id's type and not because the setter is missing.
static_assert(!CanSetLeft<BinNode<SyntaxTree>, NameId> && !CanSetLeft<BinNode<SyntaxTree>, TypeId>);
static_assert(CanSetName<NamedDecl<SyntaxTree>, NameId> && !CanSetName<NamedDecl<SyntaxTree>, NodeId>);
static_assert(!std::is_constructible_v<IfNode<const SyntaxTree>, const SyntaxTree&, TypeId>);
static_assert(!std::is_constructible_v<IfNode<const SyntaxTree>, const SyntaxTree&, ListId>);

// The statements of the body of the program's first function.
std::vector<int64_t> body_of(const Parsed& r) {
  const SyntaxTree& t = r.p.tree;
  // at(0) throws if the program declared nothing. The first declaration has to be a function with
  // a block as its body, since no kind is checked on the way.
  return list_items(t, BlockNode{t, FnDecl{t, NodeId(r.decls.at(0))}.body()}.stmts().raw());
}

TEST(Views, StatementsNameTheirParts) {
  Parsed r = parse(
      "fn f(c: bool) {\n"
      "  if (c) { g(); } else { h(); }\n"
      "  while (c) { g(); }\n"
      "  let v: i64 = 1;\n"
      "}\n");
  // The const reference decides the view type: IfNode{t, ...} deduces a view over const
  // SyntaxTree, which has the getters but no setters.
  const SyntaxTree& t = r.p.tree;
  const std::vector<int64_t> stmts = body_of(r);
  // ASSERT ends the test here on a wrong count, so the indexing below stays within the vector.
  ASSERT_EQ(stmts.size(), 3u);

  const IfNode s{t, NodeId(stmts[0])};
  ASSERT_EQ(s.kind(), G_S_IF);
  EXPECT_EQ(syn::kind(t, s.cond()), G_E_IDENT);
  EXPECT_EQ(name(r.p, Ident(t, s.cond()).name()), "c");
  // Both branches have to be blocks before callee_of may read them through BlockNode.
  ASSERT_EQ(syn::kind(t, s.then_stmt()), G_S_BLOCK);
  ASSERT_EQ(syn::kind(t, s.else_stmt()), G_S_BLOCK);
  // then calls g, else calls h.
  const auto callee_of = [&](NodeId block) {
    // Goes from the block to its first statement, to that statement's expression, and then to the
    // name of the called identifier. An empty block makes at(0) throw.
    const int64_t stmt = list_items(t, BlockNode{t, block}.stmts().raw()).at(0);
    const CallNode call{t, ExprStmt{t, NodeId(stmt)}.expr()};
    return name(r.p, Ident{t, call.callee()}.name());
  };
  EXPECT_EQ(callee_of(s.then_stmt()), "g");
  EXPECT_EQ(callee_of(s.else_stmt()), "h");

  const WhileNode w{t, NodeId(stmts[1])};
  ASSERT_EQ(w.kind(), G_S_WHILE);
  EXPECT_EQ(syn::kind(t, w.cond()), G_E_IDENT);
  EXPECT_EQ(syn::kind(t, w.body()), G_S_BLOCK);

  const VarDecl v{t, NodeId(stmts[2])};
  ASSERT_EQ(v.kind(), G_S_VAR);
  EXPECT_EQ(name(r.p, v.name()), "v");
  EXPECT_EQ(v.is_let(), 1);
  // The type and init slots hold node ids, so the keyword and the number are read through a second
  // view on the id.
  EXPECT_EQ(PrimType(t, v.type()).keyword(), G_K_I64);
  EXPECT_EQ(IntLit(t, v.init()).value(), 1);
}

TEST(Views, DeclarationsNameTheirParts) {
  Parsed r = parse(
      "failure Bad {}\n"
      "struct P { export x: Bad; let y: f32; }\n"
      "async fn f(mut a: &P, b: i64 = 2) -> string | Bad { return \"\"; }\n"
      "extern fn c_f(n: i64) -> i64 threadsafe;\n");
  const SyntaxTree& t = r.p.tree;
  ASSERT_EQ(r.decls.size(), 4u);

  const StructDecl bad{t, NodeId(r.decls[0])};
  // A failure declaration is read with the same view as a struct; the flag is what tells Bad from
  // P.
  EXPECT_EQ(bad.is_failure(), 1);
  const StructDecl p{t, NodeId(r.decls[1])};
  EXPECT_EQ(p.is_failure(), 0);
  const std::vector<int64_t> fields = list_items(t, p.members().raw());
  ASSERT_EQ(fields.size(), 2u);
  // Field x must have the public flag and no other, while the check on y masks out one bit and
  // lets further flags be set.
  EXPECT_EQ(FieldDecl(t, NodeId(fields[0])).flags(), FieldFlag::kPublic);
  EXPECT_EQ(FieldDecl(t, NodeId(fields[1])).flags() & FieldFlag::kLet, FieldFlag::kLet);
  EXPECT_EQ(NamedType(t, FieldDecl(t, NodeId(fields[0])).type()).mark(), TypeMark::kField);

  const FnDecl f{t, NodeId(r.decls[2])};
  EXPECT_EQ(f.is_async(), 1);
  EXPECT_EQ(f.is_pure(), 0);
  // In "string | Bad" the result slot holds string alone; Bad goes to the fails list, which
  // therefore counts 1.
  EXPECT_EQ(PrimType(t, f.result_type()).keyword(), G_K_STRING);
  EXPECT_EQ(syn::count_of(t, f.fails()), 1);
  EXPECT_EQ(syn::kind(t, f.body()), G_S_BLOCK);
  const std::vector<int64_t> params = list_items(t, f.params().raw());
  ASSERT_EQ(params.size(), 2u);
  const ParamDecl a{t, NodeId(params[0])}, b{t, NodeId(params[1])};
  EXPECT_EQ(name(r.p, a.name()), "a");
  EXPECT_EQ(a.is_mut(), 1);
  EXPECT_EQ(syn::kind(t, a.type()), G_T_REF);
  EXPECT_EQ(b.is_mut(), 0);
  EXPECT_EQ(IntLit(t, b.default_value()).value(), 2);

  const FfiDecl c{t, NodeId(r.decls[3])};
  // The contract comes from the word after the result type, here threadsafe. Parameters and result
  // are kept in a function type of their own, with the C form.
  EXPECT_EQ(c.contract(), FfiContract::kThreadsafe);
  EXPECT_EQ(FnType(t, c.signature()).form(), FnTypeForm::kC);
  EXPECT_EQ(name(r.p, c.symbol()), "c_f");
}

TEST(Views, ExpressionsNameTheirParts) {
  Parsed r = parse("fn f(x: P) -> i64 { let v = x.n + 2u8 as i64; }\n");
  const SyntaxTree& t = r.p.tree;
  // "as" binds tighter than "+", so the root of x.n + 2u8 as i64 is the sum: x.n is its left side
  // and the cast of 2u8 its right.
  const BinNode sum{t, VarDecl{t, NodeId(body_of(r).at(0))}.init()};
  ASSERT_EQ(sum.kind(), G_E_BIN);
  EXPECT_EQ(sum.op(), G_O_PLUS);
  const FieldNode x_n{t, sum.left()};
  ASSERT_EQ(x_n.kind(), G_E_FIELD);
  EXPECT_EQ(name(r.p, Ident(t, x_n.base()).name()), "x");
  EXPECT_EQ(name(r.p, x_n.field()), "n");
  // An unused slot reads as raw id 0.
  EXPECT_EQ(x_n.loop_var().raw(), 0);
  const CastNode cast{t, sum.right()};
  ASSERT_EQ(cast.kind(), G_E_CAST);
  EXPECT_EQ(IntLit(t, cast.operand()).suffix(), G_K_U8);
  EXPECT_EQ(PrimType(t, cast.type()).keyword(), G_K_I64);
}

TEST(Views, SettersWriteTheSlotTheGetterReads) {
  Parsed r = parse("fn f() { g(); }\n");
  SyntaxTree& t = r.p.tree;
  // The id is kept apart from the view so that a second view, over the const tree, can be made on
  // the same node.
  const NodeId n = ExprStmt{t, NodeId(body_of(r).at(0))}.expr();
  const CallNode call{t, n};
  EXPECT_EQ(call.call_mark(), CallMark::kDirect);
  // The view object itself is const and the setter still works: what matters is whether the tree
  // is mutable. The new mark is then read through another view, which shows that it is stored in
  // the tree.
  call.set_call_mark(CallMark::kNested);
  EXPECT_EQ(CallNode(std::as_const(t), n).call_mark(), CallMark::kNested);
  // The mark is slot h: the callee and the arguments stay.
  EXPECT_EQ(syn::kind(t, call.callee()), G_E_IDENT);
  // g() has no arguments, and an empty list reads as raw id 0.
  EXPECT_EQ(call.args().raw(), 0);
}

// A path and an enum pattern share their two names; resolution rewrites
// one without the other.
TEST(Views, QualifiedNamesOfPathsAndEnumPatterns) {
  Parsed r = parse("fn f(e: E) { let v = m::g; match (e) { E::V => {} } }\n");
  SyntaxTree& t = r.p.tree;
  const std::vector<int64_t> stmts = body_of(r);
  ASSERT_EQ(stmts.size(), 2u);
  const QualifiedName path{t, VarDecl{t, NodeId(stmts[0])}.init()};
  ASSERT_EQ(path.kind(), G_E_PATH);
  EXPECT_EQ(name(r.p, path.qualifier()), "m");
  EXPECT_EQ(name(r.p, path.last()), "g");
  const int64_t arm = list_items(t, MatchNode{t, NodeId(stmts[1])}.arms().raw()).at(0);
  const int64_t p = list_items(t, MatchArm{t, NodeId(arm)}.patterns().raw()).at(0);
  const QualifiedName pat{t, NodeId(p)};
  ASSERT_EQ(pat.kind(), G_P_ENUM);
  // Two different views on one node have to agree on the slot that holds the enum's name.
  EXPECT_EQ(pat.qualifier(), EnumPat(t, NodeId(p)).enum_name());
  EXPECT_EQ(name(r.p, pat.last()), "V");
  const NameId m = path.qualifier();
  // Writing the qualifier's own id into last turns m::g into m::m. The qualifier must stay as it
  // was, and PathExpr must see the new last name.
  path.set_last(m);
  EXPECT_EQ(path.qualifier(), m);
  EXPECT_EQ(PathExpr(std::as_const(t), path.id()).last(), m);
}

// The raw helpers for a node of any kind: copy_slots copies the slots of
// its mask alone, fill_slots fills a, b and c.
TEST(Views, RawSlotHelpersTouchOnlyTheirSlots) {
  Parsed r = parse("fn f(x: i64) { let v = x + 2; }\n");
  SyntaxTree& t = r.p.tree;
  const BinNode sum{t, VarDecl{t, NodeId(body_of(r).at(0))}.init()};
  ASSERT_EQ(sum.kind(), G_E_BIN);
  // Passing sum's id does not bring its slots along: left still reads 0 after the masked copy
  // below.
  const BinNode copy{t, syn::make_node(t, G_E_BIN, sum.id())};
  // For a binary node slot a is the operator, b the left side and c the right, so this mask copies
  // "+" and the 2 but leaves out x.
  syn::copy_slots(t, sum.id(), copy.id(), syn::kSlotA | syn::kSlotC);
  EXPECT_EQ(copy.op(), G_O_PLUS);
  EXPECT_EQ(copy.left().raw(), 0);
  EXPECT_EQ(copy.right(), sum.right());
  // Fills a, b and c in that order with the two sides swapped, which makes the copy 2 - x. The
  // wrapping slot lies outside these three and keeps its 0, and sum keeps its plus.
  syn::fill_slots(t, copy.id(), G_O_MINUS, sum.right().raw(), sum.left().raw());
  EXPECT_EQ(copy.op(), G_O_MINUS);
  EXPECT_EQ(copy.left(), sum.right());
  EXPECT_EQ(copy.right(), sum.left());
  EXPECT_EQ(copy.wrapping(), 0);
  EXPECT_EQ(sum.op(), G_O_PLUS);
}

TEST(ViewsDeathTest, NodeOutsideTheTreeStops) {
  Parsed r = parse("fn f() {}\n");
  const SyntaxTree& t = r.p.tree;
  // size() is the first index past the last node. The statement runs in a child process, which has
  // to exit with code 70 and print the text to stderr, so the test program itself goes on.
  EXPECT_EXIT(IfNode(t, NodeId(t.size())).cond(), testing::ExitedWithCode(70), "outside the syntax tree");
}

}  // namespace
}  // namespace kvc
