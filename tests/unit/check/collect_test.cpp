// Declaration collection: symbols, declaration lists, enum payload structs
// and the lookups of type parameters and receivers.
#include <gtest/gtest.h>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "check_fixture.h"
#include "syntax/tokens.h"

namespace kvc {
namespace {

using test::Checked;
using test::error_of;

// The source states f without a body first and g with its body first, so both orders of
// declaration and definition are covered. The entries of c.decls stand in source order: 0 and 1
// are f, 2 and 3 are g.
TEST(Collect, FunctionsEnumsAndLists) {
  Checked c(
      "fn f() -> i64;\nfn f() -> i64 { return 1; }\nfn g() -> i64 { return 1; }\nfn g() -> i64;\n"
      "failure Bad {}\nfailure Worse { n: i64; }\n"
      "enum E { A(x: i64), B }\nenum Plain { X, Y }\nenum G(T) { P, Q }\n"
      "enum Result(T, E) { Ok(value: T), Err(error: E) }\n"
      "extern fn c(x: i64) -> i64;\ninterface I { fn m(self: &Self) -> i64; }\n");
  Checker& ck = c.c();
  const SyntaxTree& t = c.tree();
  // A body replaces a bodiless declaration; a later bodiless one is dropped.
  EXPECT_EQ(c.decl("f"), c.decls[1]);
  EXPECT_EQ(c.decl("g"), c.decls[2]);
  // Only the surviving declarations are listed, so each function appears once although it was
  // stated twice.
  EXPECT_EQ(ck.fns, (std::vector<int64_t>{c.decls[1], c.decls[2]}));
  EXPECT_EQ(ck.failure_decls, (std::vector<DeclId>{c.decl_id("Bad"), c.decl_id("Worse")}));
  // A payload is not the only thing that makes a union: neither G nor Plain has one, but G's type
  // parameter is enough to turn it from an enum into a union.
  EXPECT_EQ(tk(ck.types, decl_ty(ck, c.decl_id("Plain"))), G_TK_ENUM);
  EXPECT_EQ(tk(ck.types, decl_ty(ck, c.decl_id("G"))), G_TK_UNION);
  EXPECT_EQ(tk(ck.types, decl_ty(ck, c.decl_id("E"))), G_TK_UNION);
  // Payload structs are named after their enum and variant, numbered from 1.
  const NodeId ok = c.decl_id("Result::Ok"), er = c.decl_id("Result::Err");
  EXPECT_EQ(sym(ck, c.name_id("E::A")), G_SY_STRUCT);
  // A variant without payload gets no struct, so its name is no symbol and it has no row in
  // ck.variants.
  EXPECT_EQ(sym(ck, c.name_id("E::B")), 0);
  std::vector<DeclId> structs;
  std::vector<int64_t> tags;
  for (const EnumVariant& v : ck.variants) structs.push_back(v.st), tags.push_back(v.tag);
  EXPECT_EQ(structs, (std::vector<DeclId>{c.decl_id("E::A"), ok, er}));
  EXPECT_EQ(tags, (std::vector<int64_t>{1, 1, 2}));
  EXPECT_EQ((StructDecl{t, ok}.name()), c.name_id("Result::Ok"));
  EXPECT_EQ(ck.ffis, (std::vector<DeclId>{c.decl_id("c")}));
  EXPECT_EQ(ck.ifaces, (std::vector<DeclId>{c.decl_id("I")}));
  // Asking for a tag that E does not have, or asking about an enum without payloads, gives none
  // and raises no error.
  EXPECT_EQ(variant_struct(ck, c.decl_id("E"), 5), NodeId::none());
  EXPECT_EQ(variant_struct(ck, c.decl_id("Plain"), 0), NodeId::none());
}

TEST(Collect, DuplicatesAcrossFilesNameTheFile) {
  Checked c("fn f() -> i64 { return 1; }\n");
  Checker& ck = c.c();
  c.diag.files.push_back("m.kv");
  // The new node reuses f's declaration as its site but must belong to another file. set_back
  // changes the last row of the files column, so the node has to be the newest in the tree, which
  // the assertion makes sure of. File 2 is 'm.kv', after the prelude (0) and p.kv (1).
  const NodeId other = new_node(ck, G_D_FN, NodeId(c.decls[0]));
  ASSERT_EQ(other.raw(), ck.tree().size() - 1);
  ck.tree().files.set_back(2);
  EXPECT_EQ(error_of([&] { define(ck, c.name_id("f"), G_SY_FN, other); }),
            "E0202 duplicate definition of 'f': the other is at p.kv:1");
}

TEST(Collect, ConformanceStatedTwice) {
  // The error comes while collecting, which the fixture's constructor does, so the object is built
  // inside error_of. The second impl is empty and still counts as a repeated conformance.
  EXPECT_EQ(error_of([] {
              Checked c(
                  "interface Shape { fn area(self: &Self) -> i64; }\nstruct C { r: i64; }\n"
                  "impl C as Shape { fn area(self: &C) -> i64 { return 1; } }\n"
                  "impl C as Shape {}\n");
            }),
            "E0364 implemented twice: 'Shape'");
}

TEST(Collect, TypeParametersAroundAndReceivers) {
  // g mentions T without declaring it; the only parameter of that name belongs to f.
  Checked c(
      "fn f(T, x: i64) -> i64 { return 0; }\nfn g(y: T) -> i64 { return 0; }\n"
      "struct R { n: i64; }\nimpl R { fn a(self: &R) -> i64 { return 0; } }\n"
      "fn b(self: R[]) -> i64 { return 0; }\n");
  Checker& ck = c.c();
  const SyntaxTree& t = c.tree();
  const NodeId tp = syn::node_at(t, FnDecl{t, c.decl_id("f")}.params(), 0);
  const NodeId y_type = ParamDecl{t, syn::node_at(t, FnDecl{t, c.decl_id("g")}.params(), 0)}.type();
  // The search goes on past functions without such a parameter.
  EXPECT_EQ(tparam_around(ck, y_type, c.name_id("T")), tp);
  // The starting node matters: beginning at f's own declaration, the search does not find f's T.
  EXPECT_EQ(tparam_around(ck, c.decl_id("f"), c.name_id("T")), NodeId::none());
  // A method is registered as 'R.a', and the receiver is seen through the reference &R. An array
  // receiver such as R[] yields no struct.
  EXPECT_EQ(self_struct(ck, c.decl_id("R.a")), c.name_id("R"));
  EXPECT_EQ(self_struct(ck, c.decl_id("b")), NameId::none());
}

TEST(Constraints, CompileTimeInterfaceParametersBecomeTypeParameters) {
  Checked c(
      "interface I { fn m(self: &Self) -> i64; }\nstruct S { n: i64; }\n"
      "fn f(T: I, U: S; v: I) -> i64 { return 0; }\n");
  Checker& ck = c.c();
  const SyntaxTree& t = c.tree();
  const ListId params = FnDecl{t, c.decl_id("f")}.params();
  // The nodes are changed in place, so the list taken before this call still serves afterwards.
  // Only T changes kind: it stands before the semicolon and its constraint is an interface. U
  // names a struct, and v is a run-time parameter although its type is an interface.
  bind_constraints(ck);
  std::vector<int64_t> kinds;
  for (int64_t i = 0; i < 3; i++) kinds.push_back(syn::kind(t, syn::node_at(t, params, i)));
  EXPECT_EQ(kinds, (std::vector<int64_t>{G_D_TPARAM, G_D_PARAM, G_D_PARAM}));
  EXPECT_EQ(constraint_of(ck, syn::node_at(t, params, 0)), c.decl_id("I"));
  EXPECT_EQ(constraint_of(ck, syn::node_at(t, params, 1)), NodeId::none());
  EXPECT_EQ(conform_tag(ck, c.decl_id("S"), c.decl_id("I")), 0);
}

}  // namespace
}  // namespace kvc

namespace kvc {
namespace {

TEST(Spreads, ExpandInPlaceAndRecordDirectPairs) {
  // B spreads A before A is declared, and A itself spreads C, so expansion cannot rely on source
  // order.
  test::Checked c(
      "struct B { ...A; x: i64; w: i64; }\nstruct A { c: i64; ...C; x: i64; }\n"
      "struct C { y: i64; }\nstruct P { p: i64; }\n");
  Checker& ck = c.c();
  // The list's id is taken before expansion, to compare with the id found afterwards.
  const ListId plain = StructDecl{c.tree(), c.decl_id("P")}.members();
  expand_spreads(ck);
  const SyntaxTree& t = c.tree();
  auto names = [&](const char* s) {
    std::string out;
    const ListId members = StructDecl{t, c.decl_id(s)}.members();
    for (int64_t i = 0; i < syn::nlen(t, members); i++) {
      const NodeId m = syn::node_at(t, members, i);
      // A member that is not a plain field gets a '!' after its name, so a spread left unexpanded
      // would show in the compared text.
      out += (i ? " " : "") + nm(ck, NamedDecl{t, m}.name()) + (syn::kind(t, m) == G_D_PARAM ? "" : "!");
    }
    return out;
  };
  // A's spread is replaced where it stands: c, then y from C, then x. B first takes c, y, x from
  // A; its own x does not add a second one, and w follows.
  EXPECT_EQ(names("A"), "c y x");
  EXPECT_EQ(names("B"), "c y x w");  // B's own x stands where A's was
  EXPECT_EQ((StructDecl{t, c.decl_id("P")}.members()), plain);  // no spread: the list is kept
  EXPECT_TRUE(spreads(ck, c.decl_id("B"), c.decl_id("A")));
  EXPECT_TRUE(spreads(ck, c.decl_id("A"), c.decl_id("C")));
  // Only pairs written in the source are recorded. B gets y by way of A, and that does not make B
  // a spreader of C.
  EXPECT_FALSE(spreads(ck, c.decl_id("B"), c.decl_id("C")));
}

}  // namespace
}  // namespace kvc

namespace kvc {
namespace {

TEST(Conformance, TagsPerInterfaceAndDropsInside) {
  test::Checked c(
      "interface Shape { fn area(self: &Self) -> i64; }\ninterface Named { fn name(self: &Self) -> i64; }\n"
      "struct A { h: H; }\nstruct B { n: i64; }\nstruct D { n: i64; }\nstruct H { n: i64; }\n"
      "struct L { link: L[]; }\n"
      "impl A as Shape { fn area(self: &A) -> i64 { return 1; } }\n"
      "impl B as Shape { fn area(self: &B) -> i64 { return 2; } }\n"
      "impl D as Named { fn name(self: &D) -> i64 { return 3; } }\n"
      "impl H as Drop { fn drop(mut self: &H) -> void {} }\n"
      "impl H as Shape { fn area(self: &H) -> i64 { return 4; } }\n");
  Checker& ck = c.c();
  EXPECT_EQ(holds_drop(ck, decl_ty(ck, c.decl_id("A"))), 0);  // no drop table yet
  bind_value_params(ck);
  check_conformances(ck);
  // Tags count from 1 within each interface: A and B are 1 and 2 under Shape, and D starts again
  // at 1 under Named. A tag of 0 means the struct does not conform, so it can never be given out.
  EXPECT_EQ(conform_tag(ck, c.decl_id("A"), c.decl_id("Shape")), 1);
  EXPECT_EQ(conform_tag(ck, c.decl_id("B"), c.decl_id("Shape")), 2);
  EXPECT_EQ(conform_tag(ck, c.decl_id("D"), c.decl_id("Named")), 1);
  EXPECT_EQ(conform_tag(ck, c.decl_id("D"), c.decl_id("Shape")), 0);
  EXPECT_EQ(drop_method(ck, c.decl_id("H")), c.decl("H.drop"));
  EXPECT_EQ(drop_method(ck, c.decl_id("B")), -1);
  // A has no drop method of its own but holds an H, which does. L contains only an array of
  // itself, so the walk must end on the cycle and answer no.
  EXPECT_EQ(holds_drop(ck, decl_ty(ck, c.decl_id("A"))), 1);
  EXPECT_EQ(holds_drop(ck, decl_ty(ck, c.decl_id("B"))), 0);
  EXPECT_EQ(holds_drop(ck, decl_ty(ck, c.decl_id("L"))), 0);
  // An interface value may hold any implementer, so one with a drop is enough: H implements Shape.
  // Named has only D, which has nothing to drop.
  EXPECT_EQ(holds_drop(ck, decl_ty(ck, c.decl_id("Shape"))), 1);
  EXPECT_EQ(holds_drop(ck, decl_ty(ck, c.decl_id("Named"))), 0);
  EXPECT_EQ(ck.call_from.size(), 4u);
}

}  // namespace
}  // namespace kvc

namespace kvc {
namespace {

// Conditions made by the checker have no source text, so they are rendered from their nodes for
// comparison. A kind not handled here prints as '?', which makes an unexpected node visible in the
// failure.
std::string expr_text(const Checker& ck, NodeId e) {
  const SyntaxTree& t = ck.tree();
  int64_t k = syn::kind(t, e);
  if (k == G_E_IDENT) return nm(ck, Ident{t, e}.name());
  if (k == G_E_INT) return std::to_string(IntLit{t, e}.value());
  if (k == G_E_FIELD) return expr_text(ck, FieldNode{t, e}.base()) + "." + nm(ck, FieldNode{t, e}.field());
  if (k == G_E_CAST) return "(" + expr_text(ck, CastNode{t, e}.operand()) + " as i64)";
  if (k == G_E_BIN) {
    const auto bin = BinNode{t, e};
    // The operator starts out as its number, so one missing from the table below still prints
    // something recognisable.
    std::string op = std::to_string(bin.op());
    for (auto [code, text] : {std::pair{G_O_LT, "<"}, {G_O_LE, "<="}, {G_O_GT, ">"}, {G_O_GE, ">="},
                              {G_O_ANDAND, "&&"}, {G_O_PLUS, "+"}, {G_O_MINUS, "-"}})
      if (bin.op() == code) op = text;
    // Nested binary nodes print without brackets; the only brackets in an expected text come from
    // casts.
    return expr_text(ck, bin.left()) + " " + op + " " + expr_text(ck, bin.right());
  }
  return "?";
}

TEST(DependentBounds, RowsAndMadeEnsures) {
  // Only bounds that name another parameter make a row. i keeps 'v < xs.len' and drops the
  // constant '0 <= v', j keeps both of its parts, and k has only the constant 10 and gets no row,
  // hence a size of 2.
  test::Checked c(
      "struct P { s: string; f: i64; }\n"
      "fn f(xs: i64[], n: i64, p: &P, i: {v: i64 where 0 <= v && v < xs.len},\n"
      "     j: {v: i64 where n > v && v <= p.s.len - 2}, k: {v: i64 where v < 10})\n"
      "     -> {r: i64 where r >= p.f} { return 0; }\n");
  Checker& ck = c.c();
  dep_params(ck);
  ASSERT_EQ(ck.param_bounds.size(), 2u);
  EXPECT_EQ(expr_text(ck, ck.param_bounds[0].cond), "i < xs.len");
  // The check is a separate expression from the condition: both sides are cast to i64 before they
  // are compared.
  EXPECT_EQ(expr_text(ck, ck.param_bounds[0].check), "(i as i64) < (xs.len as i64)");
  // The bound variable v is replaced by the parameter, and 'n > v' is turned round so that j
  // stands on the left. For a function's result the variable becomes 'result' in the same way.
  EXPECT_EQ(expr_text(ck, ck.param_bounds[1].cond), "j < n && j <= p.s.len - 2");
  ASSERT_EQ(ck.result_bounds.size(), 1u);
  EXPECT_EQ(expr_text(ck, SpecClause{c.tree(), ck.result_bounds[0].clause}.cond()), "result >= p.f");
  EXPECT_EQ(requires_of(ck, c.decl_id("f")), ck.param_bounds[0].param);
}

}  // namespace
}  // namespace kvc

namespace kvc {
namespace {

TEST(Variants, PayloadStructsOfEnumsAndInstances) {
  test::Checked c(
      "enum Tree(T) { Leaf, Node(v: T) }\nenum Shape { Dot, Circle(r: i64) }\nstruct S { n: i64; }\n"
      "type TI = Tree(i64);\n");
  Checker& ck = c.c();
  bind_value_params(ck);
  const NodeId node = c.decl_id("Tree::Node"), circle = c.decl_id("Shape::Circle");
  // Variants without payload still use up a number: Leaf is 1, so Node is 2 although it is the
  // first with a payload struct. An ordinary struct gives 0.
  EXPECT_EQ(variant_tag(ck, node), 2);
  EXPECT_EQ(variant_enum(ck, circle), c.decl_id("Shape"));
  EXPECT_EQ(variant_tag(ck, c.decl_id("S")), 0);
  // Shape has no type parameters, so its payload type is simply the declared one.
  EXPECT_EQ(variant_ty(ck, decl_ty(ck, c.decl_id("Shape")), circle), decl_ty(ck, circle));
  const TypeId inst = resolve(ck, c.alias_type_id("TI"));
  const TypeId payload = variant_ty(ck, inst, node);
  // For a generic enum the payload takes over the instance's arguments: Tree(i64) and its Node
  // share one term. That is why the field written as T reads as i64 below.
  EXPECT_EQ(ck.types.term[payload.raw()], ck.types.term[inst.raw()]);
  EXPECT_EQ(type_name(ck, field_ty(ck, payload, 0)), "i64");
  EXPECT_FALSE(is_tuple(ck, c.decl_id("S")));
}

}  // namespace
}  // namespace kvc
