// The builtin families of Shared, Atomic, Local and detached work: the
// types their calls get and what they record for the program passes.
#include "check/builtin_rows.h"
#include "check_fixture.h"

namespace kvc::test {
namespace {

// The call nodes whose callee is an identifier with this text, in order.
std::vector<int64_t> calls_of(Checked& c, const std::string& callee) {
  std::vector<int64_t> out;
  const SyntaxTree& t = c.tree();
  for (int64_t n = 0; n < syn::count(t); n++)
    if (syn::kind(t, n) == G_E_CALL && syn::kind(t, syn::fa(t, n)) == G_E_IDENT &&
        nm(c.c(), syn::fa(t, syn::fa(t, n))) == callee)
      out.push_back(n);
  return out;
}

TEST(BuiltinRows, LocalTakesTheExpectedTypeElseItsArgumentsOwn) {
  Checked c(
      "fn f() -> void { let a = Local(5); let g: Local(u8) = Local(5); }\n"
      "fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  ASSERT_EQ(error_of([&] { check_function(ck, c.decl("f")); }), "");
  const std::vector<int64_t> calls = calls_of(c, "Local");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(resolve(ck, expr_type(ck, calls[0])), G_TY_I64);
  EXPECT_EQ(resolve(ck, expr_type(ck, calls[1])), G_TY_U8);
}

TEST(BuiltinRows, DetachedFunctionsAreRecordedOnceInTheOrderOfTheirCalls) {
  Checked c(
      "fn job(n: i64) -> void { }\n"
      "fn other(s: string) -> void { }\n"
      "fn main() -> i32 { detach(job(1)); detach(other(\"a\")); detach(job(2)); return 0; }");
  Checker& ck = c.c();
  ck.cur_fn = c.decl("main");
  const int64_t name = c.name("detach");
  for (int64_t call : calls_of(c, "detach"))
    ASSERT_EQ(error_of([&] { EXPECT_EQ(check_builtin(ck, call, name), G_TY_VOID); }), "");
  EXPECT_EQ(ck.detached_fns, (std::vector<int64_t>{c.decl("job"), c.decl("other")}));
  EXPECT_TRUE(ck.unlowerable_calls.empty());
}

TEST(BuiltinRows, SoftenedKindErrorsReadNoOperandsOfAnotherKindAndMarkTheCall) {
  Checked c(
      "struct Node { v: i64; }\n"
      "fn main() -> i32 { spawn(Node { v: 1 }); block_on(Node { v: 1 }); detach(Node { v: 2 }); return 0; }",
      {"E0602", "E0616"});
  Checker& ck = c.c();
  ck.cur_fn = c.decl("main");
  for (const char* b : {"spawn", "block_on", "detach"}) {
    const std::vector<int64_t> calls = calls_of(c, b);
    ASSERT_EQ(calls.size(), 1u) << b;
    int64_t ty = -1;
    ASSERT_EQ(error_of([&] { ty = check_builtin(ck, calls[0], c.name(b)); }), "") << b;
    EXPECT_EQ(ty, G_TY_VOID) << b;
    EXPECT_TRUE(syn::contains(ck.unlowerable_calls, calls[0])) << b;
  }
  EXPECT_EQ(ck.softened_errors, 3);
}

}  // namespace
}  // namespace kvc::test
