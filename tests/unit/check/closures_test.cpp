// Closures and function values: the one function type per function, the
// functions a value of a type may hold, the renaming of a result's anchor,
// type parameters a closure may name, the closure table a checked program
// leaves, and the escape pass's decisions.
#include <gtest/gtest.h>

#include "check/checker.h"
#include "check_fixture.h"

namespace kvc {
namespace {

using test::Checked;
using test::error_of;

TEST(FnValues, OneTypePerFunctionAndItsTargets) {
  Checked c(
      "fn a(x: i64) -> i64 { return x; }\n"
      "fn b(y: i64) -> i64 { return y; }\n"
      "fn s(x: string) -> i64 { return 0; }\n"
      "fn m(mut r: &i64) -> i64 { return 0; }\n"
      "fn main() -> i32 { let f = a; let g = b; let h = s; let k = m; return 0; }\n");
  EXPECT_EQ(error_of([&] { check_program(c.c()); }), "");
  const TypeId ta = fn_value_type(c.c(), DeclId(c.decl("a")));
  EXPECT_EQ(fn_value_type(c.c(), DeclId(c.decl("a"))), ta);
  EXPECT_TRUE(ty_same(c.c(), ta, fn_value_type(c.c(), DeclId(c.decl("b")))));
  EXPECT_FALSE(ty_same(c.c(), ta, fn_value_type(c.c(), DeclId(c.decl("s")))));
  EXPECT_EQ(fn_muts(c.c(), fn_value_type(c.c(), DeclId(c.decl("m")))), 1);
  // The functions a value of a's type may hold: a and b, in program order.
  const std::vector<DeclId> want{c.decl_id("a"), c.decl_id("b")};
  EXPECT_EQ(value_targets(c.c(), ta), want);
}

TEST(FnValues, WhatCannotBeAValue) {
  Checked c(
      "fn id(T; x: T) -> T { return x; }\n"
      "fn fine(x: i64) -> i64 { return x; }\n"
      "fn main() -> i32 { return 0; }\n");
  EXPECT_EQ(fn_value_problem(c.c(), DeclId(c.decl("id"))), "a generic function (each instance has its own code)");
  EXPECT_EQ(fn_value_problem(c.c(), DeclId(c.decl("fine"))), "");
  EXPECT_EQ(fn_part_problem(c.c(), TY_VOID, 0), "void");
  EXPECT_EQ(fn_part_problem(c.c(), TY_VOID, 1), "");
}

TEST(Closures, AnchorsAreRenamedToTheClosuresOwnParameter) {
  Checked c("fn main() -> i32 { return 0; }\n");
  Checker& k = c.c();
  const NameId a(c.name("a.items")), cc(c.name("c.items"));
  const TypeId ref = types_add(k.types, G_TK_REF, G_TY_I64, a.raw());
  const TypeId r = anchor_renamed(k, ref, cc);
  EXPECT_EQ(tk(k.types, r), G_TK_REF);
  EXPECT_EQ(type_as<RefTy>(k.types, r).anchor, cc);
  const TypeId opt = anchor_renamed(k, types_add(k.types, G_TK_OPT, ref.raw(), 0), cc);
  EXPECT_EQ(tk(k.types, opt), G_TK_OPT);
  EXPECT_EQ(type_as<RefTy>(k.types, resolve(k, type_as<OptTy>(k.types, opt).payload)).anchor, cc);
  EXPECT_EQ(anchor_renamed(k, TY_I64, cc), TY_I64);
  EXPECT_EQ(own_tparams(k, TY_I64), 1);
}

TEST(Closures, TheTableAndTheEscapeDecisions) {
  Checked c(
      "fn apply(f: fn(i64) -> i64, x: i64) -> i64 { return f(x); }\n"
      "fn keep(f: fn() -> i64) -> fn() -> i64 { return f; }\n"
      "fn main() -> i32 {\n"
      "  var total: i64 = 1;\n"
      "  fn peek(k: i64) -> i64 { return total + k; }\n"
      "  let a = apply(fn(x) -> { total += x; return x; }, 4);\n"
      "  let g = keep(fn() -> i64 { return total; });\n"
      "  return 0;\n"
      "}\n");
  EXPECT_EQ(error_of([&] { check_program(c.c()); }), "");
  const auto& t = c.c().cls;
  ASSERT_EQ(t.size(), 3u);
  // The nested function, then the two function expressions in order.
  EXPECT_EQ(t[0].is_expr, 0);
  EXPECT_EQ(t[1].is_expr, 1);
  EXPECT_EQ(t[2].is_expr, 1);
  // Lent to a parameter that is only called: it runs during the call and
  // shares the number it writes.
  EXPECT_EQ(t[1].call_mode, 1);
  EXPECT_EQ(t[1].leaves, 0);
  EXPECT_EQ(syn::nat(c.tree(), ListId(t[1].capture_by_copy), 0), 0);
  EXPECT_EQ(syn::nat(c.tree(), ListId(t[1].capture_uses), 0), 1);
  // Given to a parameter that escapes: it leaves, with its copy.
  EXPECT_EQ(t[2].call_mode, 0);
  EXPECT_EQ(t[2].leaves, 1);
  EXPECT_EQ(syn::nat(c.tree(), ListId(t[2].capture_by_copy), 0), 1);
  EXPECT_EQ(c.c().escaping_params.size(), 1u);
  // The inferred signature of the lent expression: x is i64, so is the result.
  const DeclId f1(t[1].fn_node);
  EXPECT_EQ(fn_rty(c.c(), TypeId(t[1].value_type)), TY_I64);
  EXPECT_EQ(fn_pty(c.c(), TypeId(t[1].value_type), 0), TY_I64);
  EXPECT_EQ(cl_index(c.c(), f1), 1);
}

}  // namespace
}  // namespace kvc
