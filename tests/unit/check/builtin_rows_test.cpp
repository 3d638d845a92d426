// The builtin families of Shared, Atomic, Local and detached work: the
// types their calls get and what they record for the program passes.
#include <algorithm>

#include "check/calls/builtin_rows.h"
#include "check_fixture.h"

namespace kvc::test {
namespace {

// The call nodes whose callee is an identifier with this text, in order,
// as the raw node numbers the records keep.
std::vector<int64_t> calls_of(Checked& c, const std::string& callee) {
  std::vector<int64_t> out;
  const SyntaxTree& t = c.tree();
  for (NodeId n : node_ids_of(t, G_E_CALL)) {
    const NodeId f = CallNode{t, n}.callee();
    // The kind is tested first, so the identifier view is made only for identifier nodes; calls
    // through any other callee expression are passed over.
    if (syn::kind(t, f) == G_E_IDENT && nm(c.c(), Ident{t, f}.name()) == callee) out.push_back(n.raw());
  }
  return out;
}

TEST(BuiltinRows, LocalTakesTheExpectedTypeElseItsArgumentsOwn) {
  Checked c(
      "fn f() -> void { let a = Local(5); let g: Local(u8) = Local(5); }\n"
      "fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  // The whole body has to be checked first, because the types read below are the ones this step
  // records on the call nodes.
  ASSERT_EQ(error_of([&] { check_function(ck, c.decl_id("f")); }), "");
  const std::vector<int64_t> calls = calls_of(c, "Local");
  ASSERT_EQ(calls.size(), 2u);
  // Nothing is expected of the first call, so the literal's own i64 stands. In the second the
  // declared Local(u8) reaches the argument, and the call's recorded type is the value type
  // itself.
  EXPECT_EQ(resolve(ck, expr_ty(ck, NodeId(calls[0]))), TY_I64);
  EXPECT_EQ(resolve(ck, expr_ty(ck, NodeId(calls[1]))), TY_U8);
}

TEST(BuiltinRows, DetachedFunctionsAreRecordedOnceInTheOrderOfTheirCalls) {
  Checked c(
      "fn job(n: i64) -> void { }\n"
      "fn other(s: string) -> void { }\n"
      "fn main() -> i32 { detach(job(1)); detach(other(\"a\")); detach(job(2)); return 0; }");
  Checker& ck = c.c();
  // check_builtin is called directly, without check_function, so the test names the enclosing
  // function itself.
  ck.body().cur_fn = c.decl("main");
  const NameId name = c.name_id("detach");
  for (int64_t call : calls_of(c, "detach"))
    ASSERT_EQ(error_of([&] { EXPECT_EQ(check_builtin(ck, NodeId(call), name, TypeId::none()), TY_VOID); }), "");
  // Three calls leave two entries: the second detach of job adds nothing, and the order is that of
  // first calls.
  EXPECT_EQ(ck.detached_fns, (std::vector<DeclId>{c.decl_id("job"), c.decl_id("other")}));
  EXPECT_TRUE(ck.refused_calls.empty());
}

TEST(BuiltinRows, SoftenedKindErrorsReadNoOperandsOfAnotherKindAndMarkTheCall) {
  Checked c(
      "struct Node { v: i64; }\n"
      "fn main() -> i32 { spawn(Node { v: 1 }); block_on(Node { v: 1 }); detach(Node { v: 2 }); return 0; }",
      {"E0602", "E0616"});
  // The two codes passed to the fixture are softened: such an error is counted and checking goes
  // on, so error_of stays empty below.
  Checker& ck = c.c();
  ck.body().cur_fn = c.decl("main");
  // The operand is a struct literal in each case, not the call these builtins want, so code that
  // read it as a call would look at the wrong kind of node.
  for (const char* b : {"spawn", "block_on", "detach"}) {
    const std::vector<int64_t> calls = calls_of(c, b);
    ASSERT_EQ(calls.size(), 1u) << b;
    // Starting from none makes the void result below proof that the call returned a type after its
    // error.
    TypeId ty = TypeId::none();
    ASSERT_EQ(error_of([&] { ty = check_builtin(ck, NodeId(calls[0]), c.name_id(b), TypeId::none()); }), "") << b;
    EXPECT_EQ(ty, TY_VOID) << b;
    // A softened error leaves no message here, so this list is what shows that the call was
    // refused.
    EXPECT_NE(std::find(ck.refused_calls.begin(), ck.refused_calls.end(), NodeId(calls[0])), ck.refused_calls.end())
        << b;
  }
  // One softened error for each of the three builtins, so none is reported twice.
  EXPECT_EQ(ck.softened_errors, 3);
}

// Async bodies are not checked as a whole yet: the rows are run as from
// inside one.
TEST(BuiltinRows, BlockingJobsWorkersAndDetachedFuturesFromAsyncCode) {
  Checked c(
      "failure Bad {}\n"
      "fn load(path: string) -> string | Bad { return path; }\n"
      "fn keep(r: &i64) -> void { }\n"
      "async fn serve(port: i64) -> void { }\n"
      "async fn count(port: i64) -> i64 { return port; }\n"
      "fn main() -> i32 { run_blocking(load(\"a\")); workers(2, serve(1)); run_blocking(keep(0)); "
      "workers(2, count(1)); detach(spawn(serve(3))); return 0; }");
  Checker& ck = c.c();
  ck.body().cur_fn = c.decl("main");
  // main is not declared async, so the flag is set by hand to run the calls as async code would.
  ck.body().fn_async = true;
  // In both lists the first call is valid and the second is one to be refused; the refused ones
  // are left to the end, after the record counts have been checked.
  const std::vector<int64_t> jobs = calls_of(c, "run_blocking"), starts = calls_of(c, "workers");
  ASSERT_EQ(jobs.size(), 2u);
  ASSERT_EQ(starts.size(), 2u);
  TypeId ty = TypeId::none();
  ASSERT_EQ(error_of([&] { ty = check_builtin(ck, NodeId(jobs[0]), c.name_id("run_blocking"), TypeId::none()); }), "");
  // A Task of the function's value with its failures, which travel in it.
  ASSERT_EQ(tk(ck.types, ty), G_TK_TASK);
  // The kind was asserted just before, since a task's value and failures are read through the
  // FutureTy view.
  EXPECT_EQ(resolve(ck, type_as<FutureTy>(ck.types, ty).value), TY_STRING);
  // The failure set must equal the one load declares; the task carries Bad rather than raising it
  // at the call.
  EXPECT_EQ(type_as<FutureTy>(ck.types, ty).fails, (FnDecl{c.tree(), c.decl_id("load")}.fails()));
  ASSERT_EQ(ck.blocking_jobs.size(), 1u);
  EXPECT_EQ(ck.blocking_jobs[0].fn, c.decl_id("load"));
  ASSERT_EQ(error_of([&] { ty = check_builtin(ck, NodeId(starts[0]), c.name_id("workers"), TypeId::none()); }), "");
  // Unlike run_blocking, workers gives a plain future, and its value is void.
  EXPECT_EQ(tk(ck.types, ty), G_TK_FUTURE);
  EXPECT_EQ(type_as<FutureTy>(ck.types, ty).value, TY_VOID);
  ASSERT_EQ(ck.worker_calls.size(), 1u);
  EXPECT_EQ(ck.worker_calls[0].fn, c.decl_id("serve"));
  // The record also keeps the function that made the call, taken from cur_fn as set above.
  EXPECT_EQ(ck.worker_calls[0].caller, c.decl_id("main"));
  // A spawned future left running: the async function it starts is recorded.
  const std::vector<int64_t> detached = calls_of(c, "detach");
  ASSERT_EQ(detached.size(), 1u);
  ASSERT_EQ(error_of([&] { check_builtin(ck, NodeId(detached[0]), c.name_id("detach"), TypeId::none()); }), "");
  // Detaching a spawned future is recorded here with its call node, while detached_fns, which
  // plain function calls fill, stays empty.
  ASSERT_EQ(ck.cancellables.size(), 1u);
  EXPECT_EQ(ck.cancellables[0].node, NodeId(detached[0]));
  EXPECT_EQ(ck.cancellables[0].fn, c.decl_id("serve"));
  EXPECT_TRUE(ck.detached_fns.empty());
  // keep takes r by reference, so its argument cannot move to another thread; the message names
  // that parameter.
  EXPECT_EQ(error_of([&] { check_builtin(ck, NodeId(jobs[1]), c.name_id("run_blocking"), TypeId::none()); }),
            "E0619 run_blocking moves the arguments to another thread: each parameter must be a value with no "
            "references, region objects, arenas, atomics or task handles: 'r'");
  // count is async and cannot fail but gives an i64, and that alone is enough for workers to
  // refuse it.
  EXPECT_EQ(error_of([&] { check_builtin(ck, NodeId(starts[1]), c.name_id("workers"), TypeId::none()); }),
            "E0618 std::workers takes a call of an async function that gives nothing and cannot fail (not yet: a "
            "value or a failure from each worker)");
}

}  // namespace
}  // namespace kvc::test
