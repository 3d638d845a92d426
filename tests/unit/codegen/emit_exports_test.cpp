// The C export stubs, as text: the whole stub of an export without
// parameters or result, the argument registers and conversions of a mixed
// export, the result hand-over of each result kind, and the label numbers
// of several exports, which come from the export list and leave the
// Emitter's label counter alone. The stubs at work, called from C, are
// in tests/cases/codegen/exports.cases.
#include <gtest/gtest.h>

#include "../check/check_fixture.h"
#include "codegen/emit_exports.h"
#include "codegen/emitter.h"
#include "codegen/paths.h"
#include "ir/kir.h"

namespace kvc {
namespace {

// The stubs of every export of a source, in list order.
std::string stubs_of(const std::string& src, int64_t label_count = 0, int64_t* after = nullptr) {
  test::Checked c(src);
  Kir k = kir_new();
  const Lowered low;
  const std::vector<std::string> files = {"<prelude>", "p.kv"};
  const PathState paths;
  EmitSource s{k, c.program(), c.inst(), low, files, paths};
  Emitter e;
  e.label_count = label_count;
  emit_exports(s, e);
  if (after != nullptr) *after = e.label_count;
  return e.text;
}

// The number of times `what` occurs in `text`.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1)) n++;
  return n;
}

TEST(CExports, NoParametersNoResultIsExact) {
  EXPECT_EQ(stubs_of("extern pure fn ping() -> void {}\n"),
            "\n\t.p2align 2\n\t_CEXPORT ping\n\t_ENTER 8\n"
            "\t_CALL rt_export_mode\n\t_STL rdi, 7\n\t_BEQI rdi, 2, Lxz0\n"
            "\t_LDL rdi, 7\n\t_BNZ rdi, Lxo0\n"
            "\t_CALL K_ping\n\t_JMP Lxr0\nLxo0:\n"
            "\t_LA rdi, K_ping\n\t_CALL rt_export_switch\nLxr0:\n"
            "\t_LEAVE\n"
            "Lxz0:\n\t_LI rdi, 0\n"
            "\t_LEAVE\n");
}

TEST(CExports, MixedParametersTakeTheirRegistersAndConversions) {
  // f64, i32, f32, string under a C name of its own, with an f64 result.
  const std::string t = stubs_of(
      "extern(\"mixed\") pure fn mix(a: f64, b: i32, c: f32, d: string) -> f64 { return a; }\n");
  EXPECT_EQ(t,
            "\n\t.p2align 2\n\t_CEXPORT mixed\n\t_ENTER 8\n"
            // Integer ones from the first integer registers out to their
            // positions' (the last first), floating ones through r10, each
            // into the slot of its position.
            "\t_CIARG rcx, rsi\n\t_CIARG rsi, rdi\n"
            "\t_CFIN 0, 0\n\t_STL r10, 0\n"
            "\t_STL rsi, 1\n"
            "\t_CFINS 1, 2\n\t_STL r10, 2\n"
            "\t_STL rcx, 3\n"
            "\t_CALL rt_export_mode\n\t_STL rdi, 7\n\t_BEQI rdi, 2, Lxz0\n"
            // Only the i32 is widened and only the string converted.
            "\t_LDL rdi, 1\n\t_SEXTW rdi\n\t_STL rdi, 1\n"
            "\t_LDL rdi, 3\n\t_BNZ rdi, Lxs0_3\n\t_LA rdi, rt_cs_empty\nLxs0_3:\n"
            "\t_CALL rt_cstr_to_str\n\t_STL rdi, 3\n"
            "\t_LDL rdi, 7\n\t_BNZ rdi, Lxo0\n"
            // Parameter l in the l-th register, whatever its type.
            "\t_LDL rdi, 0\n\t_LDL rsi, 1\n\t_LDL rdx, 2\n\t_LDL rcx, 3\n"
            "\t_CALL K_mix\n\t_JMP Lxr0\nLxo0:\n"
            "\t_LDL rdi, 0\n\t_LA rsi, rt_x_args\n\t_ST rdi, rsi, 0\n"
            "\t_LDL rdi, 1\n\t_LA rsi, rt_x_args\n\t_ST rdi, rsi, 8\n"
            "\t_LDL rdi, 2\n\t_LA rsi, rt_x_args\n\t_ST rdi, rsi, 16\n"
            "\t_LDL rdi, 3\n\t_LA rsi, rt_x_args\n\t_ST rdi, rsi, 24\n"
            "\t_LA rdi, K_mix\n\t_CALL rt_export_switch\nLxr0:\n"
            "\t_CFOUT\n\t_LEAVE\n"
            "Lxz0:\n\t_LI rdi, 0\n"
            "\t_CFOUT\n\t_LEAVE\n");
}

TEST(CExports, ResultHandOverByKind) {
  struct Row {
    const char* result;   // the written result type
    const char* handover; // what precedes each "_LEAVE"
  };
  const Row rows[] = {
      {"f64", "\t_CFOUT\n"}, {"f32", "\t_CFOUTS\n"}, {"u8", "\t_CRET\n"},
      {"i64", "\t_CRET\n"},  {"bool", "\t_CRET\n"},  {"char", "\t_CRET\n"},
  };
  for (const Row& r : rows) {
    const std::string t =
        stubs_of(std::string("extern pure fn f(x: i64) -> ") + r.result + " { return 0; }\n");
    EXPECT_EQ(count(t, std::string(r.handover) + "\t_LEAVE\n"), 2u) << r.result;
    EXPECT_EQ(count(t, "\t_LEAVE\n"), 2u) << r.result;
    // An i64 parameter and a result are never widened in the stub.
    EXPECT_EQ(count(t, "_ZEXT") + count(t, "_SEXT"), 0u) << r.result;
  }
  // Without a result nothing stands before "_LEAVE".
  const std::string t = stubs_of("extern pure fn g(x: i64) -> void {}\n");
  EXPECT_EQ(count(t, "\t_CRET\n") + count(t, "\t_CFOUT"), 0u);
}

TEST(CExports, NarrowParametersAreWidened) {
  const std::string t = stubs_of(
      "extern pure fn w(a: u32, b: i16, c: u16, d: i8, e: u8, f: bool) -> i64 { return 0; }\n");
  const char* widen[] = {"_ZEXTW", "_SEXTH", "_ZEXTH", "_SEXTB", "_ZEXTB", "_ZEXTB"};
  for (int l = 0; l < 6; l++) {
    const std::string s = std::to_string(l);
    EXPECT_NE(t.find("\t_LDL rdi, " + s + "\n\t" + widen[l] + " rdi\n\t_STL rdi, " + s + "\n"),
              std::string::npos)
        << l;
  }
  // All six from the six integer registers, in order.
  EXPECT_NE(t.find("\t_STL rdi, 0\n\t_STL rsi, 1\n\t_STL rdx, 2\n\t_STL rcx, 3\n\t_STL r8, 4\n"
                   "\t_STL r9, 5\n\t_CALL rt_export_mode\n"),
            std::string::npos);
}

TEST(CExports, LabelsNumberedByListIndex) {
  int64_t after = 0;
  const std::string t = stubs_of(
      "extern pure fn one() -> void {}\n"
      "fn plain() -> i64 { return 1; }\n"
      "extern(\"two_c\") pure fn two(s: string) -> void {}\n",
      41, &after);
  EXPECT_EQ(after, 41);  // the label counter is not used
  const size_t first = t.find("\t_CEXPORT one\n"), second = t.find("\t_CEXPORT two_c\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  for (const char* l : {"Lxz", "Lxo", "Lxr"}) {
    EXPECT_EQ(count(t.substr(first, second - first), std::string(l) + "0"), 2u) << l;
    EXPECT_EQ(count(t.substr(second), std::string(l) + "1"), 2u) << l;
  }
  EXPECT_NE(t.find("Lxs1_0:\n"), std::string::npos);
  EXPECT_EQ(count(t, "Lk"), 0u);
  // A program without exports gets no text.
  EXPECT_EQ(stubs_of("fn plain() -> i64 { return 1; }\n"), "");
}

}  // namespace
}  // namespace kvc
