// The generated functions of work on other threads, lowered straight from
// their declarations: the three functions of `workers` (the clone gives
// each worker a string of its own and a count of its own on a counted
// value) and the job of `run_blocking` by its callee's result convention.
#include <gtest/gtest.h>

#include "../check/check_fixture.h"
#include "check/checked_program.h"
#include "codegen/irdump.h"
#include "lower/lower.h"
#include "lower/threads.h"

namespace kvc::test {
namespace {

struct Generated {
  Checked c;
  CheckedProgram checked;
  Lowerer lw;

  explicit Generated(const std::string& src) : c(src), checked(c.c()), lw(lowerer_new(checked, 0, 0, "linux-x64")) {}

  std::string ir() {
    std::string out;
    dump_kir(lw.kir, c.ps.interner, c.diag.files, out);
    return out;
  }
};

TEST(WorkerFunctions, CloneCopiesStringsAndRetainsCountedValues) {
  Generated g("async fn tick(s: Shared(Atomic(i64)), name: string, n: i64) -> void { }\n");
  lower_workers_fns(g.lw, NodeId(g.c.decl("tick")));
  const std::string ir = g.ir();
  EXPECT_NE(ir.find("fn K_tick.w "), std::string::npos) << ir;
  EXPECT_NE(ir.find("fn K_tick.wc "), std::string::npos) << ir;
  EXPECT_NE(ir.find("fn K_tick.wf "), std::string::npos) << ir;
  const size_t wc = ir.find("fn K_tick.wc "), wf = ir.find("fn K_tick.wf ");
  const std::string clone = ir.substr(wc, wf - wc);
  // One record of 64 + 3 * 8 bytes: the Shared retained, the string
  // copied, the number as it is; the job is the worker's.
  EXPECT_EQ(clone,
            "fn K_tick.wc  (v12..v27, not SSA)\n"
            "  b6:\n"
            "    v12 = param 0    ; p.kv:1\n"
            "    v13 = load v12 64 8\n"
            "    v14 = rtcall rt_str_retain (v13)\n"
            "    v15 = load v12 72 8\n"
            "    v16 = rtcall rt_str_detach (v15)\n"
            "    v17 = load v12 80 8\n"
            "    v18 = const 88\n"
            "    v19 = rtcall rt_alloc (v18)\n"
            "    v20 = const 22531\n"
            "    v21 = store v19 40 v20\n"
            "    v22 = fnaddr tick.w\n"
            "    v23 = store v19 48 v22\n"
            "    v24 = store v19 64 v14\n"
            "    v25 = store v19 72 v16\n"
            "    v26 = store v19 80 v17\n"
            "    ret v19\n"
            "  b7:\n"
            "    v27 = const 0\n"
            "    ret v27\n"
            "  b8:\n\n");
  // The worker's job runs the future to completion on its own thread.
  EXPECT_EQ(ir.substr(0, wc),
            "fn K_tick.w  (v0..v11, not SSA)\n"
            "  b0:\n"
            "    v0 = param 0    ; p.kv:1\n"
            "    v1 = const 48\n"
            "    v2 = bin - v0 v1\n"
            "    v3 = load v2 64 8\n"
            "    v4 = load v2 72 8\n"
            "    v5 = load v2 80 8\n"
            "    v6 = call tick (v3, v4, v5)\n"
            "    v7 = rtcall rt_block_on (v6)\n"
            "    v8 = rtcall rt_handle_free (v7)\n"
            "    v9 = rtcall rt_ptask_done (v2)\n"
            "    br v9 ? b1 : b2\n"
            "  b1:\n"
            "    v10 = rtcall rt_handle_free (v2)\n"
            "    jmp b2\n"
            "  b2:\n"
            "    v11 = const 0\n"
            "    ret v11\n"
            "  b3:\n"
            "  b4:\n"
            "  b5:\n\n");
  // The calling thread's share: the call's own arguments, the record freed.
  EXPECT_EQ(ir.substr(wf),
            "fn K_tick.wf  (v28..v35, not SSA)\n"
            "  b9:\n"
            "    v28 = param 0    ; p.kv:1\n"
            "    v29 = load v28 64 8\n"
            "    v30 = load v28 72 8\n"
            "    v31 = load v28 80 8\n"
            "    v32 = call tick (v29, v30, v31)\n"
            "    v33 = const 88\n"
            "    v34 = rtcall rt_free (v28, v33)\n"
            "    ret v32\n"
            "  b10:\n"
            "    v35 = const 0\n"
            "    ret v35\n"
            "  b11:\n\n");
}

// The job of run_blocking stores what the callee's convention gives: a
// failing callee's value and failure id; a fixed-size array in a heap
// buffer passed as the hidden last argument. Let go, a failing job drops its string or the payload.
TEST(BlockingJobs, StoreTheResultByTheCalleesConvention) {
  Generated g(
      "failure Bad { why: string; }\n"
      "fn risky(n: i64) -> string | Bad { return \"x\"; }\n"
      "fn four() -> i64[4] { return [1, 2, 3, 4]; }\n");
  no_error([&] { lower_blocking_job(g.lw, NodeId(g.c.decl("risky"))); }, "risky");
  no_error([&] { lower_blocking_job(g.lw, NodeId(g.c.decl("four"))); }, "four");
  EXPECT_EQ(g.ir(),
            "fn K_risky.b  (v0..v18, not SSA)\n"
            "  b0:\n"
            "    v0 = param 0    ; p.kv:2\n"
            "    v1 = const 48\n"
            "    v2 = bin - v0 v1\n"
            "    v3 = load v2 64 8\n"
            "    v4 = call risky (v3) 1\n"
            "    v5 = failid 4\n"
            "    v6 = store v2 24 v4\n"
            "    v7 = store v2 32 v5\n"
            "    v8 = rtcall rt_ptask_done (v2)\n"
            "    br v8 ? b1 : b2\n"
            "  b1:\n"
            "    v9 = load v2 24 8\n"
            "    v10 = load v2 32 8\n"
            "    v11 = const 0\n"
            "    v12 = bin == v10 v11\n"
            "    br v12 ? b4 : b5\n"
            "  b2:\n"
            "    v18 = const 0\n"
            "    ret v18\n"
            "  b3:\n"
            "  b4:\n"
            "    v13 = rtcall rt_str_release (v9)\n"
            "    jmp b7\n"
            "  b5:\n"
            "    v14 = const 1\n"
            "    v15 = bin == v10 v14\n"
            "    br v15 ? b9 : b10\n"
            "  b6:\n"
            "  b7:\n"
            "    v17 = rtcall rt_handle_free (v2)\n"
            "    jmp b2\n"
            "  b8:\n"
            "  b9:\n"
            "    v16 = drop 19 v9\n"
            "    jmp b10\n"
            "  b10:\n"
            "    jmp b7\n"
            "  b11:\n"
            "  b12:\n"
            "  b13:\n"
            "  b14:\n"
            "  b15:\n"
            "\n"
            "fn K_four.b  (v19..v31, not SSA)\n"
            "  b16:\n"
            "    v19 = param 0    ; p.kv:3\n"
            "    v20 = const 48\n"
            "    v21 = bin - v19 v20\n"
            "    v22 = const 4\n"
            "    v23 = const 8\n"
            "    v24 = rtcall rt_arr_new (v22, v23)\n"
            "    v25 = call four (v24)\n"
            "    v26 = store v21 24 v24\n"
            "    v27 = rtcall rt_ptask_done (v21)\n"
            "    br v27 ? b17 : b18\n"
            "  b17:\n"
            "    v28 = load v21 24 8\n"
            "    v29 = drop 20 v28\n"
            "    v30 = rtcall rt_handle_free (v21)\n"
            "    jmp b18\n"
            "  b18:\n"
            "    v31 = const 0\n"
            "    ret v31\n"
            "  b19:\n"
            "  b20:\n"
            "  b21:\n"
            "\n");
}

}  // namespace
}  // namespace kvc::test
