// The --allocs report and the #noalloc proof on hand-built KIR, with the
// declarations and names of a small checked source.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "../check/check_fixture.h"
#include "check/checked_program.h"
#include "ir/allocs.h"
#include "ir/rtcalls.h"
#include "kir_testing.h"
#include "lower/lower.h"

namespace kvc {
namespace {

using testing::FnBuilder;

// Or-ing a line number into this stamp gives a position the reports print as p.kv:N, so kFile | 12
// reads p.kv:12. A stamp of 0 reads "(no line)".
constexpr int32_t kFile = 1 << 20;  // line stamps in p.kv

// The two #noalloc functions, fill and then quiet, are the roots of the proof. The source bodies
// stay empty because each test builds its own KIR under the same names.
const char* kSource =
    "#noalloc\nfn fill() {}\nfn format() {}\nfn concat() {}\n#noalloc\nfn quiet() {}\n";

// The order of the fields matters: checked and found are initialised from src.c(), so src has to
// be declared before them.
struct Program {
  test::Checked src;
  CheckedProgram checked{src.c()};
  CheckFindings found{src.c()};
  Kir k = kir_new();
  explicit Program(std::vector<std::string> soft = {}) : src(kSource, std::move(soft)) {}

  // A function of one block: `body` fills it; returns nothing.
  template <class F>
  void fn(const std::string& name, F&& body) {
    // The proof matches bodies to declarations by name, so the K_ prefix must be there; messages
    // show the name without it.
    FnBuilder f(k);
    int32_t b = f.block();
    body(f, b);
    f.ret(b, f.c(b, 0));
    f.finish(0, false, "K_" + name);
  }
  int32_t call(FnBuilder& f, int32_t b, const std::string& callee, int32_t line = 0) {
    // Instructions take the line that is current when they are built. Setting it back to 0 keeps
    // the stamp from leaking into whatever the test builds next.
    k.cur_line = line;
    int32_t v = f.call(b, src.name(callee), {});
    k.cur_line = 0;
    return v;
  }
  int32_t rt(FnBuilder& f, int32_t b, std::string_view routine, int32_t line = 0) {
    k.cur_line = line;
    int32_t v = f.op(b, G_K_RTCALL, rt_id(routine), kir_list(k, {f.c(b, 0)}));
    k.cur_line = 0;
    return v;
  }
  AllocInputs inputs() { return alloc_inputs(checked, found, k); }
  // Gives the text of the error that ends the proof, or an empty string when none does. Build all
  // the bodies first, since the proof reads k as it stands at this call.
  std::string proof() {
    AllocInputs in = inputs();
    return test::error_of([&] { check_noalloc(in); });
  }
};

TEST(Allocs, WhatAnInstructionAllocates) {
  Program p;
  struct Row {
    int op;
    std::string_view routine;
    std::string text;
  } rows[] = {
      {G_K_CLONE, "", "a copy (std::copy())"},
      {G_K_PRINT, "", "the text of a string interpolation"},
      {G_K_ICALL, "", "a call through a function value (not checked)"},
      {G_K_CALL, "", ""},
      {G_K_CCALL, "", ""},
      {G_K_RTCALL, "rt_alloc", "a heap block (a struct, an optional's box or a failure's payload)"},
      {G_K_RTCALL, "rt_arr_new", "an array (or the buffer of a string interpolation)"},
      {G_K_RTCALL, "rt_arr_push8d", "push (the array may grow)"},
      {G_K_RTCALL, "rt_arr_push_slot", "push (the array may grow)"},
      {G_K_RTCALL, "rt_oob_payload", "an OutOfBounds failure's payload"},
      {G_K_RTCALL, "rt_str_concat", "a string"},
      {G_K_RTCALL, "rt_itos", "a string"},
      {G_K_RTCALL, "rt_arena_alloc", ""},
      {G_K_RTCALL, "rt_arr_new_in", ""},
      {G_K_RTCALL, "rt_str_release", ""},
      {G_K_RTCALL, "rt_spawn", "a call of the runtime's rt_spawn"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Only a runtime call names a routine in its first operand; the other opcodes get 0 there. A
    // negative id stops the test before it can be built into an instruction.
    int64_t a = r.op == G_K_RTCALL ? rt_id(r.routine) : 0;
    ASSERT_GE(a, 0);
    int32_t v = inst(p.k, new_block(p.k), r.op, a, 0, 0).raw();
    EXPECT_EQ(alloc_what(p.inputs(), ValueId(v)), r.text);
  }
}

// Only an exact K_ at the front is cut off: kivo_main begins with a small k and stays whole, and
// the dot in Log.drop is kept.
TEST(Allocs, ShownNames) {
  EXPECT_EQ(shown("K_parse"), "parse");
  EXPECT_EQ(shown("K_Log.drop"), "Log.drop");
  EXPECT_EQ(shown("K_"), "K_");  // no longer than the prefix: kept
  EXPECT_EQ(shown("kivo_main"), "kivo_main");
}

// quiet adds no line: arena memory is not counted, and a call is not charged to its caller. parse
// is listed although kSource does not declare it, so the report goes by the KIR functions and not
// by #noalloc.
TEST(Allocs, ReportListsEveryAllocationInOrder) {
  Program p;
  p.fn("quiet", [&](FnBuilder& f, int32_t b) {
    p.rt(f, b, "rt_arena_alloc", kFile | 3);
    p.call(f, b, "fill", kFile | 4);
  });
  p.fn("parse", [&](FnBuilder& f, int32_t b) {
    p.rt(f, b, "rt_str_concat", kFile | 12);
    f.op(b, G_K_CLONE, 0, f.c(b, 0));
  });
  std::ostringstream out;
  EXPECT_EQ(print_allocs(p.inputs(), out), 0);
  EXPECT_EQ(out.str(),
            "p.kv:12: parse: a string\n"
            "(no line): parse: a copy (std::copy())\n");
}

// quiet is #noalloc too but has no body in these rows, and that alone is no finding. The path in
// parentheses appears only when the trouble lies beyond the root.
TEST(Allocs, NoallocProof) {
  struct Row {
    const char* name;
    std::function<void(Program&)> build;
    std::string error;
  } rows[] = {
      {"path through two calls",
       [](Program& p) {
         p.fn("fill", [&](FnBuilder& f, int32_t b) { p.call(f, b, "format"); });
         p.fn("format", [&](FnBuilder& f, int32_t b) { p.call(f, b, "concat"); });
         p.fn("concat", [&](FnBuilder& f, int32_t b) { p.rt(f, b, "rt_str_concat", kFile | 7); });
       },
       "E0718 this function is #noalloc, but it allocates a string at p.kv:7 "
       "(fill -> format -> concat)"},
      {"finding in the root itself",
       [](Program& p) {
         p.fn("fill", [&](FnBuilder& f, int32_t b) { p.rt(f, b, "rt_alloc", kFile | 2); });
       },
       "E0718 this function is #noalloc, but it allocates a heap block (a struct, an "
       "optional's box or a failure's payload) at p.kv:2"},
      {"arena memory and recursion pass",
       [](Program& p) {
         // fill calls itself, and format calls back into fill, so the walk has to stop at
         // functions it has already visited.
         p.fn("fill", [&](FnBuilder& f, int32_t b) {
           p.rt(f, b, "rt_arena_alloc");
           p.rt(f, b, "rt_arr_new_in");
           p.call(f, b, "fill");
           p.call(f, b, "format");
         });
         p.fn("format", [&](FnBuilder& f, int32_t b) { p.call(f, b, "fill"); });
       },
       ""},
      {"a callee without a body",
       [](Program& p) {
         // concat is declared in the source but has no KIR body. The path therefore ends at
         // format, the function that makes the call, and the line is that of the call.
         p.fn("fill", [&](FnBuilder& f, int32_t b) { p.call(f, b, "format"); });
         p.fn("format", [&](FnBuilder& f, int32_t b) { p.call(f, b, "concat", kFile | 9); });
       },
       "E0718 this function is #noalloc, but it calls concat at p.kv:9, which cannot be checked "
       "(fill -> format)"},
      {"a call through a function value",
       [](Program& p) {
         // Built without a line stamp, hence "(no line)" in the message.
         p.fn("fill", [&](FnBuilder& f, int32_t b) { f.op(b, G_K_ICALL, f.c(b, 0)); });
       },
       "E0718 this function is #noalloc, but it calls through a function value at (no line), "
       "which cannot be checked"},
      {"allocation only outside any #noalloc reach",
       [](Program& p) {
         // format allocates, but it is not #noalloc and fill never calls it.
         p.fn("fill", [&](FnBuilder&, int32_t) {});
         p.fn("format", [&](FnBuilder& f, int32_t b) { p.rt(f, b, "rt_itos"); });
       },
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh program for each row, because bodies pile up in k and several rows define fill.
    Program p;
    r.build(p);
    EXPECT_EQ(p.proof(), r.error);
  }
}

TEST(Allocs, GenericInstancesAreProvedAtTheirDeclaration) {
  Program p;
  p.fn("fill", [&](FnBuilder&, int32_t) {});
  // The instance's body is named with ".." where its source name has "::".
  p.fn("quiet..Int", [&](FnBuilder& f, int32_t b) { p.rt(f, b, "rt_str_concat", kFile | 5); });
  AllocInputs in = p.inputs();
  // inst_decl and inst_name run in parallel, one entry for each instance. Index 1 is quiet, the
  // second #noalloc function, so the instance is proved as a root and the message has no path.
  in.inst_decl = {p.src.c().ps.noalloc_fns.at(1)};
  in.inst_name = {p.src.name("quiet::Int")};
  EXPECT_EQ(test::error_of([&] { check_noalloc(in); }),
            "E0718 this function is #noalloc, but it allocates a string at p.kv:5");
}

TEST(Allocs, SoftenedFindingsAreAllReported) {
  Program p({"E0718"});
  p.fn("fill", [&](FnBuilder& f, int32_t b) {
    p.rt(f, b, "rt_str_concat", kFile | 2);
    p.rt(f, b, "rt_alloc", kFile | 3);
  });
  ::testing::internal::CaptureStderr();
  // With E0718 softened the proof ends without an error and writes its findings to stderr. Both
  // lines must show up there, so it may not stop at the first.
  EXPECT_EQ(p.proof(), "");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("p.kv:2"), std::string::npos) << err;
  EXPECT_NE(err.find("p.kv:3"), std::string::npos) << err;
}

TEST(Allocs, DropsRunTheDropMethodsOfWhatTheyRelease) {
  // A #noalloc function drops a Holder, whose field is a Log; Log's drop
  // method (registered as checking registers an implementation of Drop)
  // builds a string.
  test::Checked src(
      "struct Log { n: i64; }\nfn log_drop(mut self: &Log) -> void {}\n"
      "struct Holder { log: Log; }\n#noalloc\nfn fill() {}\n");
  Checker& ck = src.c();
  ck.drop_impls.push_back(Checker::DropImpl{DeclId(src.decl("Log")), DeclId(src.decl("log_drop"))});
  const TypeId holder = types_add(ck.types, G_TK_STRUCT, src.decl("Holder"), 0);
  Kir k = kir_new();
  CheckedProgram checked(ck);
  CheckFindings found(ck);
  // Taken before any body exists, yet the proof and the listing below see the bodies, so the
  // inputs must refer to k and not to a copy.
  AllocInputs in = alloc_inputs(checked, found, k);
  // Unlike Program::fn, this takes the full name, K_ included.
  auto fn = [&](const std::string& name, auto&& body) {
    FnBuilder f(k);
    int32_t b = f.block();
    body(f, b);
    f.ret(b, f.c(b, 0));
    f.finish(0, false, name);
  };
  // fill holds no call at all. The step to log_drop comes from the dropped type: Holder has a Log
  // field, and Log has a registered drop method.
  fn("K_fill", [&](FnBuilder& f, int32_t b) { f.op(b, G_K_DROP, holder, f.c(b, 0)); });
  fn("K_log_drop", [&](FnBuilder& f, int32_t b) {
    k.cur_line = kFile | 2;
    f.op(b, G_K_RTCALL, rt_id("rt_itos"), kir_list(k, {f.c(b, 0)}));
    k.cur_line = 0;
  });
  EXPECT_EQ(test::error_of([&] { check_noalloc(in); }),
            "E0718 this function is #noalloc, but it allocates a string at p.kv:2 "
            "(fill -> log_drop)");
  // The listing is what each function allocates itself.
  std::ostringstream out;
  print_allocs(in, out);
  EXPECT_EQ(out.str(), "p.kv:2: log_drop: a string\n");
}

// The same call through a function value fails the proof when fill is #noalloc. Here no function
// is, so there is no root to start from.
TEST(Allocs, NoNoallocFunctionsMeansNoProof) {
  test::Checked src("fn fill() {}\n");
  Kir k = kir_new();
  FnBuilder f(k);
  int32_t b = f.block();
  f.op(b, G_K_ICALL, f.c(b, 0));
  f.ret(b, f.c(b, 0));
  f.finish(0, false, "K_fill");
  CheckedProgram checked(src.c());
  CheckFindings found(src.c());
  AllocInputs in = alloc_inputs(checked, found, k);
  EXPECT_EQ(test::error_of([&] { check_noalloc(in); }), "");
}

}  // namespace
}  // namespace kvc
