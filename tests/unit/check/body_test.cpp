// Locals, scopes and function bodies: the per-name index, parameter flags,
// the end of a body, and the fit of literals against expected types.
#include "check_fixture.h"

namespace kvc::test {
namespace {

// Drives the checker on small source texts, first through its calls for locals and scopes, then
// through check_function on one function at a time. A mark from scope_open goes back to
// scope_close, which drops the names bound in between, while reset_function empties the locals but
// leaves the uid counter running. The later tests set table rows into a small program with a main
// and compare the exact error text, where an empty string means that the function was accepted.
TEST(Locals, ASiblingBlockMayBindANameAgainAfterTheFirstCloses) {
  Checked c("fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  const NameId x(c.name("x")), y(c.name("y"));
  add_local(ck, y, TY_I64);
  ScopeMark m = scope_open(ck);
  EXPECT_EQ(add_local(ck, x, TY_I64), 1);
  EXPECT_EQ(find_local(ck, x), 1);
  scope_close(ck, m);
  EXPECT_EQ(find_local(ck, x), -1);
  EXPECT_EQ(find_local(ck, y), 0);
  m = scope_open(ck);
  EXPECT_EQ(error_of([&] { add_local(ck, x, TY_BOOL); }), "");
  EXPECT_EQ(find_local(ck, x), 1);
  // Within the scope, and against an outer local, the name is bound.
  EXPECT_EQ(error_of([&] { add_local(ck, y, TY_I64); }),
            "E0203 shadowing is not allowed; this name is already bound: 'y'");
  scope_close(ck, m);
  // Uids only grow, also across functions.
  const int64_t last = ck.uid_counter;
  reset_function(ck);
  EXPECT_EQ(find_local(ck, y), -1);
  add_local(ck, y, TY_I64);
  EXPECT_GT(ck.body().local_uids.back(), last);
}

TEST(Locals, ClosingAScopeThatBoundANameAgainShowsTheOuterLocal) {
  // Binding a visible name again is E0203; softened, the inner local hides
  // the outer one until its scope closes, and no longer.
  Checked c("fn main() -> i32 { return 0; }", {"E0203"});
  Checker& ck = c.c();
  const NameId x(c.name("x")), y(c.name("y"));
  add_local(ck, x, TY_I64);
  const ScopeMark outer = scope_open(ck);
  add_local(ck, y, TY_I64);
  const ScopeMark inner = scope_open(ck);
  // Hiding does not reuse the outer slot: x and y hold 0 and 1, so the inner pair gets 2 and 3.
  EXPECT_EQ(add_local(ck, x, TY_BOOL), 2);
  EXPECT_EQ(add_local(ck, y, TY_BOOL), 3);
  EXPECT_EQ(find_local(ck, x), 2);
  scope_close(ck, inner);
  // Both names must come back although they were bound at different depths, x at function level
  // and y in the outer scope.
  EXPECT_EQ(find_local(ck, x), 0);
  EXPECT_EQ(find_local(ck, y), 1);
  scope_close(ck, outer);
  // x was bound before the outer mark was taken, so this close leaves it alone and removes only y.
  EXPECT_EQ(find_local(ck, x), 0);
  EXPECT_EQ(find_local(ck, y), -1);
}

TEST(Bodies, ParameterFlags) {
  Checked c(
      "fn f(a: i64, mut b: i64, r: &i64, mut m: &i64) -> void { }\n"
      "fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  check_function(ck, DeclId(c.decl("f")));
  ASSERT_EQ(ck.body().local_flags.size(), 4u);
  // A parameter without mut is marked as a let, and one passed by value is also owned.
  EXPECT_EQ(ck.body().local_flags[0], G_LF_LET | G_LF_PARAM | G_LF_OWNED);
  EXPECT_EQ(ck.body().local_flags[1], G_LF_PARAM | G_LF_OWNED);
  // A reference parameter is not owned by the function, so the owned flag is missing.
  EXPECT_EQ(ck.body().local_flags[2], G_LF_LET | G_LF_PARAM);
  // With mut, a reference gets the exclusive flag and loses the let flag.
  EXPECT_EQ(ck.body().local_flags[3], G_LF_PARAM | G_LF_EXCL);
}

TEST(Bodies, TheEndOfABody) {
  struct Case {
    const char* fn;
    const char* error;
  };
  // A body may run off its end only under -> void; leaving out the arrow declares that the
  // function never returns. The last row shows that statements after a return are still checked,
  // as the unknown z is reported.
  const Case cases[] = {
      {"fn f(x: i64) -> i64 { if (x > 0) { return 1; } }",
       "E0399 this function can reach the end of its body without returning a value: return one on "
       "every path (or end it with std::trap(...))"},
      {"fn f(x: i64) -> i64 { if (x > 0) { return 1; } else { return 2; } }", ""},
      {"fn f(x: i64) -> void { let y = x; }", ""},
      {"fn f(x: i64) { let y = x; }",
       "E0388 this function has no ->, so it never returns, but it can reach the end of its body: "
       "write -> void, or end every path (trap, exit, a loop that does not end)"},
      {"fn f(x: i64) -> i64 { return; }",
       "E0301 expected i64, found no value: return; in a function that returns one (return v;)"},
      {"fn f(x: i64) -> i64 { return x > 1; }", "E0301 expected i64, found bool"},
      {"fn f(x: i64) -> i64 { return 1; let y = z; }", "E0201 unknown identifier 'z'"},
  };
  for (const Case& k : cases) {
    Checked c(std::string(k.fn) + "\nfn main() -> i32 { return 0; }");
    // Only f is checked here; the appended main completes the program.
    EXPECT_EQ(error_of([&] { check_function(c.c(), DeclId(c.decl("f"))); }), k.error) << k.fn;
  }
}

TEST(Expressions, LiteralsAgainstExpectedTypes) {
  struct Case {
    const char* stmt;
    const char* error;
  };
  // The sign counts before the range does: -128 fits i8 although 128 would not, and -0 fits u64
  // because its value is 0. In the row with where clauses, the range 2 to 5 lies within 1 to 10,
  // so x can be assigned to y without a cast.
  const Case cases[] = {
      {"let x: u8 = 255;", ""},
      {"let x: u64 = -1;", "E0312 this literal does not fit u64"},
      {"let x: u64 = -0;", ""},
      {"let x: i8 = -128;", ""},
      {"let x: i64 = 100 * 100 * 100 * 100 * 100 * 100 * 100 * 100 * 100 * 100;",
       "E0312 this expression of literals is past i64's range, which does not fit i64"},
      {"let x: u64 = 100 * 100 * 100 * 100 * 100 * 100 * 100 * 100 * 100 * 100;", ""},
      {"let x: i64 = 1 / 0;", "E0311 division by zero"},
      {"let x: {v: i64 where 2 <= v && v <= 5} = 3; let y: {v: i64 where 1 <= v && v <= 10} = x;", ""},
      {"let x: i64 = 5; let y: bool = !x;", "E0301 ! needs a bool, found i64"},
      {"let x: i64 = 5; if (!x) { }", "E0301 a condition must be a bool, found i64"},
      {"let x: bool = true; let y = -x;",
       "E0385 bool has only the comparisons (== != < <= > >=): convert it with as for arithmetic"},
      {"let x: i64? = 1; let y: bool = x == none;", ""},
      {"let x: i64 = 1; let y: bool = x == none;", "E0315 only an optional value can be compared with none"},
      {"let x: i64 = 1; let y = x ?? 2;", "E0315 the left side of ?? must be an optional value"},
      {"let x: i64? = 1; let y: i64 = x;",
       "E0314 an optional value must be unwrapped first: use ?? or if (let x = ...)"},
  };
  for (const Case& k : cases) {
    // The row's text becomes the whole body of a void function, so it may hold several statements,
    // and reaching the end is no error of its own.
    Checked c(std::string("fn f() -> void { ") + k.stmt + " }\nfn main() -> i32 { return 0; }");
    EXPECT_EQ(error_of([&] { check_function(c.c(), DeclId(c.decl("f"))); }), k.error) << k.stmt;
  }
}

}  // namespace
}  // namespace kvc::test
