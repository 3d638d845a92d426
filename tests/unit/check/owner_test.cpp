// owner_check: a value a variable receives warns W0701 when it is a
// droppable aggregate that is neither a new owned value nor a place or a
// borrow, and a value met again (a loop body checked twice) warns once.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "check_fixture.h"

namespace kvc::test {
namespace {

TEST(OwnerCheck, WarnsOnceForAValueNobodyOwns) {
  Checked c(
      "struct P { s: string; }\n"
      "fn mk() -> P { return P { s: \"a\" }; }\n"
      "fn f(p: P) -> void { let a = p as P; let b = mk(); let c = a.s; let d = &b; let e = 1 + 2; }\n"
      "fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  c.diag.message_format = "short";
  testing::internal::CaptureStderr();
  check_function(ck, c.decl_id("f"));
  // Every value here has an owner: the cast to P's own type hands p's value on to a.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::vector<NodeId> casts = node_ids_of(c.tree(), G_E_CAST);
  ASSERT_EQ(casts.size(), 1u);
  const TypeId p = decl_ty(ck, c.decl_id("P"));
  // A node of no owning shape, given the type P, stands for a value nobody owns.
  const NodeId sum = node_ids_of(c.tree(), G_E_BIN)[0];
  testing::internal::CaptureStderr();
  owner_check(ck, sum, p);
  owner_check(ck, sum, p);       // met again: printed once
  owner_check(ck, NodeId::none(), p);  // no value: only the take
  owner_check(ck, casts[0], p);  // the cast that moved p
  owner_check(ck, node_ids_of(c.tree(), G_E_CALL)[0], p);
  owner_check(ck, node_ids_of(c.tree(), G_E_REF)[0], p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "p.kv:3: warning[W0701]: this value has no owner, so it is never freed: a leak in kvc (please "
            "report it)\n");
}

}  // namespace
}  // namespace kvc::test
