// Method calls: the type of a receiver path, the receiver's borrow in the
// rewritten call, the value operands of the Address operations, and the
// view cache of a statement.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "check_fixture.h"

namespace kvc::test {
namespace {

constexpr const char* kSource =
    "struct P { x: i64; }\n"
    "impl P {\n"
    "  fn norm(self: &P) -> i64 { return self.x; }\n"
    "  fn grow(mut self: &P) -> void { self.x += 1; }\n"
    "}\n"
    "struct A { pts: P[]; n: i64; }\n"
    "var g: A = A { pts: [], n: 0 };\n"
    "fn main() -> i32 { return 0; }\n";

// The statements of a function's body, in order.
std::vector<NodeId> stmts(const Checked& c, NodeId fn) {
  const SyntaxTree& t = c.tree();
  const ListId list = BlockNode{t, FnDecl{t, fn}.body()}.stmts();
  std::vector<NodeId> out;
  for (int64_t i = 0; i < syn::nlen(t, list); i++) out.push_back(syn::node_at(t, list, i));
  return out;
}

// The value a return statement gives, or the expression of an expression
// statement.
NodeId returned(const Checked& c, NodeId s) { return ExprStmt{c.tree(), s}.expr(); }

TEST(MethodCalls, AddressOperationsAndTheirValueOperands) {
  const std::pair<const char*, int64_t> rows[] = {
      {"load", -1},     {"store", -1},    {"at", -1},       {"byte_at", -1},  {"atomic_load", 0},
      {"atomic_store", 1}, {"exchange", 1}, {"fetch_add", 1}, {"fetch_xor", 1}, {"cas", 2},
      {"read", -1},     {"", -1},         {"__addr_cas", -1},
  };
  for (const auto& [op, n] : rows) EXPECT_EQ(addr_atomic_nv(op), n) << op;
}

TEST(MethodCalls, ReceiverTypesArePathsFromALocalOrAGlobal) {
  Checked c(std::string(kSource) + "fn f() -> void { a.pts[0]; g.n; g.pts; a.missing; (a.n + 1); a.n.x; k; }\n");
  Checker& ck = c.c();
  reset_function(ck);
  const TypeId a_type = decl_ty(ck, c.decl_id("A"));
  add_local(ck, c.name_id("a"), types_add(ck.types, G_TK_REF, a_type.raw(), -1));
  std::vector<std::string> seen;
  for (NodeId s : stmts(c, c.decl_id("f"))) {
    const TypeId ty = recv_type(ck, returned(c, s));
    seen.push_back(ty.raw() < 0 ? "-" : type_name(ck, ty));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"P", "i64", "P[]", "-", "-", "-", "-"}));
}

TEST(MethodCalls, TheReceiverIsBorrowedAsTheMethodTakesIt) {
  Checked c(std::string(kSource) +
            "fn f(a: A, i: i64) -> i64 { return a.pts[i].norm(); }\n"
            "fn h(mut p: P) -> void { p.grow(); }\n"
            "fn r(q: &P) -> i64 { return q.norm(); }\n");
  Checker& ck = c.c();
  const SyntaxTree& t = c.tree();
  for (const char* fn : {"f", "h", "r"})
    EXPECT_EQ(error_of([&] { check_function(ck, c.decl_id(fn)); }), "") << fn;
  auto first_arg = [&](NodeId call) { return syn::node_at(t, CallNode{t, call}.args(), 0); };
  auto callee = [&](NodeId call) { return nm(ck, Ident{t, CallNode{t, call}.callee()}.name()); };

  // a.pts[i].norm() passes &a.pts[i]: the field pts, then the index i.
  const NodeId call_f = returned(c, stmts(c, c.decl_id("f"))[0]);
  EXPECT_EQ(callee(call_f), "P.norm");
  const NodeId ref = first_arg(call_f);
  ASSERT_EQ(syn::kind(t, ref), G_E_REF);
  EXPECT_EQ(nm(ck, RefNode{t, ref}.root()), "a");
  EXPECT_EQ((RefNode{t, ref}.is_mut()), 0);
  const ListId segs = RefNode{t, ref}.path();
  ASSERT_EQ(syn::nlen(t, segs), 2);
  EXPECT_EQ(syn::kind(t, syn::node_at(t, segs, 0)), G_SEG_FIELD);
  EXPECT_EQ(nm(ck, SegField{t, syn::node_at(t, segs, 0)}.field()), "pts");
  EXPECT_EQ(syn::kind(t, syn::node_at(t, segs, 1)), G_SEG_INDEX);
  EXPECT_EQ(nm(ck, Ident{t, SegIndex{t, syn::node_at(t, segs, 1)}.index()}.name()), "i");

  // A mut self method takes mut &p.
  const NodeId call_h = returned(c, stmts(c, c.decl_id("h"))[0]);
  EXPECT_EQ(callee(call_h), "P.grow");
  ASSERT_EQ(syn::kind(t, first_arg(call_h)), G_E_REF);
  EXPECT_EQ((RefNode{t, first_arg(call_h)}.is_mut()), 1);
  EXPECT_EQ(syn::nlen(t, RefNode{t, first_arg(call_h)}.path()), 0);

  // A reference receiver is the argument itself.
  const NodeId call_r = returned(c, stmts(c, c.decl_id("r"))[0]);
  ASSERT_EQ(syn::kind(t, first_arg(call_r)), G_E_IDENT);
  EXPECT_EQ(nm(ck, Ident{t, first_arg(call_r)}.name()), "q");
}

// Receivers that are references to their value already: a Sealed and an
// unlocked Shared go as they are (the Shared one noted with its mode for
// lowering), and a task block's cancel keeps only the receiver.
TEST(MethodCalls, SharedSealedAndTaskBlockReceiversArePassedAsTheyAre) {
  Checked c(std::string(kSource) + "fn f() -> void { s.norm(); h.grow(); t.cancel(5); s.grow(); }\n");
  Checker& ck = c.c();
  const SyntaxTree& t = c.tree();
  reset_function(ck);
  const TypeId p = decl_ty(ck, c.decl_id("P"));
  add_local(ck, c.name_id("s"), types_add(ck.types, G_TK_SEALED, p.raw(), 0));
  add_local(ck, c.name_id("h"), types_add(ck.types, G_TK_SHARED, p.raw(), 0));
  add_local(ck, c.name_id("t"), types_add(ck.types, G_TK_TASKS, 0, 0));
  const std::vector<NodeId> body = stmts(c, c.decl_id("f"));
  const std::vector<NodeId> calls = {returned(c, body[0]), returned(c, body[1]), returned(c, body[2])};
  // Before the rewrite a method call's callee is the field x.m; its base is
  // the receiver.
  auto receiver = [&](NodeId call) { return FieldNode{t, CallNode{t, call}.callee()}.base(); };
  const std::vector<NodeId> receivers = {receiver(calls[0]), receiver(calls[1]), receiver(calls[2])};
  for (NodeId call : calls) EXPECT_EQ(error_of([&] { EXPECT_TRUE(method_call(ck, call)); }), "");
  const char* callees[] = {"P.norm", "P.grow", "__tasks_cancel"};
  for (size_t i = 0; i < calls.size(); i++) {
    const ListId args = CallNode{t, calls[i]}.args();
    EXPECT_EQ(nm(ck, Ident{t, CallNode{t, calls[i]}.callee()}.name()), callees[i]);
    ASSERT_EQ(syn::nlen(t, args), 1) << callees[i];
    EXPECT_EQ(syn::node_at(t, args, 0), receivers[i]) << callees[i];
  }
  ASSERT_EQ(ck.sh_args.size(), 1u);
  EXPECT_EQ(ck.sh_args[0].node, receivers[1]);
  EXPECT_EQ(ck.sh_args[0].mode, 1);  // borrowed mutably, no lock
  // A Sealed value has no mut self method.
  EXPECT_EQ(error_of([&] { method_call(ck, returned(c, body[3])); }).substr(0, 43),
            "E0458 a Sealed value never changes: no mut ");
}

TEST(MethodCalls, AViewCheckedTwiceInAStatementKeepsItsTypeAndCarriesNothingNew) {
  Checked c(std::string(kSource) + "fn f() -> void { let xs: i64[] = [1, 2, 3]; let v = xs[0..2]; }\n");
  Checker& ck = c.c();
  ASSERT_EQ(c.ps.view_calls.size(), 1u);
  const NodeId view(c.ps.view_calls[0]);
  reset_function(ck);
  add_local(ck, c.name_id("xs"), types_add(ck.types, G_TK_ARRAY, G_TY_I64, 0));
  const TypeId first = check_expr(ck, view);
  EXPECT_EQ(type_name(ck, first), "View(i64)");
  EXPECT_EQ(ck.body().carried.size(), 1u);  // the loan on xs
  const int64_t loans = static_cast<int64_t>(ck.body().loans.size());
  EXPECT_EQ(check_expr(ck, view), first);
  EXPECT_TRUE(ck.body().carried.empty());
  EXPECT_EQ(static_cast<int64_t>(ck.body().loans.size()), loans);
  // The next statement checks it afresh.
  release_temps(ck);
  const TypeId again = check_expr(ck, view);
  EXPECT_NE(again, first);
  EXPECT_EQ(type_name(ck, again), "View(i64)");
  EXPECT_EQ(ck.body().carried.size(), 1u);
}

}  // namespace
}  // namespace kvc::test
