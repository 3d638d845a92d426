// The block a view of an array is built in, read from the -O0 KIR the
// compiler prints: a 65-byte heap block counted from 1, the view's own
// block when it is narrowed in place (no allocation, the count left
// alone), and an uncounted 64-byte frame block when a call takes the view
// by reference.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../check/check_fixture.h"
#include "check/checked_program.h"
#include "lower/lower.h"
#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

// The text of one function of the dump, up to the next function.
std::string fn_text(const std::string& ir, const std::string& label) {
  const size_t at = ir.find("fn " + label + " ");
  if (at == std::string::npos) return "";
  const size_t end = ir.find("\nfn ", at + 1);
  return ir.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(ViewBlocks, HeapNarrowedInPlaceAndFrameBlock) {
  char tmpl[] = "/tmp/kvc-views-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  write_file(dir + "/p.kv",
             "fn first(v: &i64[]) -> i64 { return v[0]; }\n"
             "fn heap(xs: &i64[]) -> i64 { let v = xs[1..3]; return v.len; }\n"
             "fn narrow(xs: &i64[]) -> i64 { var v = xs[1..]; v = v[1..]; return v.len; }\n"
             "fn by_ref(xs: &i64[]) -> i64 { return first(xs[1..3]); }\n"
             "fn main() -> i32 {\n"
             "  let xs: i64[] = [1, 2, 3, 4];\n"
             "  return (heap(&xs) + narrow(&xs) + by_ref(&xs)) as i32;\n"
             "}\n");
  std::string ir;
  ASSERT_EQ(run_child_capture({KVC_TEST_BINARY, dir + "/p.kv", "--ir", "-O0", "--home", KVC_TEST_SHARE_DIR}, ir), 0)
      << ir;
  run_child({"rm", "-rf", dir});
  struct Row {
    const char* fn;
    size_t allocs;     // rt_alloc calls of the function
    size_t uncounted;  // views whose count word is set to -1
    size_t records;    // size words (48) written: one per view built
  };
  const Row rows[] = {
      {"K_heap", 1, 0, 1},
      // The first view is allocated; narrowed, the unique branch rewrites
      // its record in place, the shared one allocates a new view.
      {"K_narrow", 2, 0, 3},
      {"K_by_ref", 0, 1, 1},
  };
  for (const Row& r : rows) {
    const std::string f = fn_text(ir, r.fn);
    ASSERT_FALSE(f.empty()) << r.fn << "\n" << ir;
    EXPECT_EQ(count_of(f, "rtcall rt_alloc"), r.allocs) << f;
    EXPECT_EQ(count_of(f, "const 65\n"), r.allocs) << f;
    EXPECT_EQ(count_of(f, "const 48\n"), r.records) << f;
    EXPECT_EQ(count_of(f, "const -1\n"), r.uncounted) << f;
  }
  // The frame block of a view passed by reference: 8 slots of the frame,
  // its address taken, then the view's slot handed to the callee.
  const std::string b = fn_text(ir, "K_by_ref");
  EXPECT_NE(b.find("slotaddr"), std::string::npos) << b;
  EXPECT_NE(b.find("call first"), std::string::npos) << b;
}

// A builtin call that a softened error left without a sound meaning ends
// the compilation when lowering meets it, whatever its arguments are.
TEST(RefusedCalls, ABuiltinCallAfterASoftenedErrorIsNotLowered) {
  test::Checked c("fn main() -> i32 { let s = 5; return len(s) as i32; }\n");
  const std::vector<int64_t> calls = test::nodes_of(c.tree(), G_E_CALL);
  ASSERT_EQ(calls.size(), 1u);
  c.c().refused_calls.push_back(NodeId(calls[0]));
  CheckedProgram checked(c.c());
  Lowerer lw = lowerer_new(checked, 0, 0, "linux-x64");
  begin_function(lw);
  EXPECT_EQ(test::error_of([&] { lower_call(lw, NodeId(calls[0])); }),
            "E0099 lowering of the builtin len after a softened error is not built yet");
}

}  // namespace
}  // namespace kvc
