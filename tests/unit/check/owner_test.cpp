// owner_check: a value a variable receives warns W0701 when it is a
// droppable aggregate that is neither a new owned value nor a place or a
// borrow, and a value met again (a loop body checked twice) warns once.
#include "check_fixture.h"

namespace kvc::test {
namespace {

TEST(OwnerCheck, WarnsOnceForAValueNobodyOwns) {
  Checked c(
      "struct P { s: string; }\n"
      "fn mk() -> P { return P { s: \"a\" }; }\n"
      "fn f(p: P) -> void { let a = p as P; let b = mk(); let c = p.s; let d = &p; }\n"
      "fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  c.diag.message_format = "short";
  testing::internal::CaptureStderr();
  check_function(ck, c.decl("f"));
  const std::string during = testing::internal::GetCapturedStderr();
  // The cast of a droppable struct is the only value here nobody owns.
  EXPECT_EQ(during,
            "p.kv:3: warning[W0701]: this value has no owner, so it is never freed: a leak in kvc (please "
            "report it)\n");
  const std::vector<int64_t> casts = nodes_of(c.tree(), G_E_CAST);
  ASSERT_EQ(casts.size(), 1u);
  const int64_t p = decl_type(ck, c.decl("P"));
  testing::internal::CaptureStderr();
  owner_check(ck, casts[0], p);  // met again: printed once
  owner_check(ck, 0, p);         // no value: only the take
  owner_check(ck, nodes_of(c.tree(), G_E_CALL)[0], p);
  owner_check(ck, nodes_of(c.tree(), G_E_REF)[0], p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace kvc::test
