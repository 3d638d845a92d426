// Pairs and fixed-size values: which types travel as two words or in an
// array their caller provides, which functions may return them so, and
// the code that copies one fixed-size array into another.
#include <gtest/gtest.h>

#include "../check/check_fixture.h"
#include "check/checked_program.h"
#include "check/checker.h"
#include "ir/rtcalls.h"
#include "lower/lower.h"

namespace kvc {
namespace {

// Each row builds its own Program: the row's type alias or function is appended to kDecls, the
// text is checked, and a Lowerer is made over the result. Three tests then ask lowering a
// yes-or-no question about the alias R or the function f. The last one has fixed_copy emit code
// and walks the new KIR instructions, counting and checking them without running anything.
const char* const kDecls =
    "struct 2(T0, T1) { 0: T0; 1: T1; }\nstruct 3(T0, T1, T2) { 0: T0; 1: T1; 2: T2; }\n"
    "struct P { a: i64; b: i64; }\nfailure Bad {}\n";

// A program of declarations and type aliases, with a lowerer over it.
struct Program : test::Checked {
  // Members initialise in declaration order after the base, so checked must stay above lw, which
  // is built from it.
  CheckedProgram checked;
  Lowerer lw;
  explicit Program(const std::string& text)
      : Checked(std::string(kDecls) + text, {}, true), checked(c()), lw(lowerer_new(checked, 0, 0, "linux-x64")) {
    bind_value_params(c());
  }
};

TEST(PairType, TwoOneWordScalarsInATuple) {
  struct Row {
    const char* type;
    bool pair;
  };
  // Width alone does not decide: f64 is refused beside an i64, and P is refused although it holds
  // two i64 fields, because it is a named struct.
  const Row rows[] = {
      {"(i64, bool)", true},   {"(u8, char)", true},      {"(i32, u64)", true},
      {"(i64, f64)", false},   {"(i64, i128)", false},    {"(i64, i64, i64)", false},
      {"(i64, string)", false}, {"(i64, i64[])", false},  {"P", false},
      {"i64", false},
  };
  for (const Row& r : rows) {
    test::no_error([&] {
      Program p(std::string("type R = ") + r.type + ";\n");
      EXPECT_EQ(pair_type(p.lw, TypeId(p.alias_type("R"))), r.pair) << r.type;
    }, r.type);
  }
}

TEST(FixedType, ElementsWithoutDropsWithinTheFrameLimit) {
  struct Row {
    const char* type;
    bool fixed;
  };
  // The data is rounded up to 16 bytes and 48 are added; the sum may reach 4096 but not pass it.
  // So u8[4049] rounds to 4064 and fails at 4112.
  const Row rows[] = {
      {"i64[500]", true},    // 4000 data bytes + 48
      {"i64[506]", true},    // 4048 + 48 = 4096
      {"i64[507]", false},   // 4056 rounded to 4064, + 48
      {"i64[512]", false},   // 4096 + 48
      {"u8[4048]", true},    {"u8[4049]", false},
      {"bool[3]", true},     {"i64[0]", true},
      {"string[4]", false},  // strings need a drop
      {"i64[][2]", false},   {"P[4]", false},
      {"i64[]", false},      {"i64", false},
  };
  for (const Row& r : rows) {
    Program p(std::string("type R = ") + r.type + ";\n");
    EXPECT_EQ(fixed_type(p.lw, TypeId(p.alias_type("R"))), r.fixed) << r.type;
  }
}

TEST(PairDecl, OnlyPlainFunctionsHandBackResultsDirectly) {
  struct Row {
    const char* fn;
    bool eligible;
  };
  // A failure result, async or an ensures clause rules a function out, while a requires clause
  // does not.
  const Row rows[] = {
      {"fn f(a: i64) -> (i64, bool) { return (a, true); }", true},
      {"fn f() -> i64[4] { return [1, 2, 3, 4]; }", true},
      {"async fn f() -> (i64, bool) { return (1, true); }", false},
      {"fn f() -> (i64, bool) | Bad { return (1, true); }", false},
      {"#ensures true;\nfn f() -> (i64, bool) { return (1, true); }", false},
      {"#requires true;\nfn f() -> (i64, bool) { return (1, true); }", true},
      {"fn f() { }", false},
  };
  for (const Row& r : rows) {
    Program p(std::string(r.fn) + "\n");
    EXPECT_EQ(pair_decl(p.lw, NodeId(p.decl("f"))), r.eligible) << r.fn;
  }
}

TEST(FixedCopy, WordByWordUpTo128BytesElseOneMemcpy) {
  struct Row {
    const char* type;
    int words;      // load/store pairs
    int64_t bytes;  // the rt_memcpy's length, 0 for none
  };
  const Row rows[] = {
      {"i64[16]", 16, 0},   // 128 bytes
      {"i64[17]", 0, 136},  // one word more
      {"bool[3]", 0, 3},    // not a whole number of words
      {"u8[8]", 1, 0},
  };
  for (const Row& r : rows) {
    Program p(std::string("type R = ") + r.type + ";\n");
    Lowerer& L = p.lw;
    begin_function(L);
    const ValueId dst = konst(L, 1), src = konst(L, 2);
    // Taken after the operands exist, so the walk below sees only what fixed_copy emits.
    const int32_t from = kir_size(L.kir);
    fixed_copy(L, dst, src, TypeId(p.alias_type("R")));
    int loads = 0, stores = 0, hloads = 0;
    int64_t copied = 0;
    for (int32_t v = from; v < kir_size(L.kir); v++) {
      const ValueId i(v);
      const int op = L.kir.ops[i];
      if (op == G_K_HLOAD) {
        hloads++;
        EXPECT_EQ(as<OpWords>(L.kir, i).b, 16) << r.type;  // each array's data pointer
      }
      if (op == G_K_LOAD) {
        // loads still counts the earlier loads here, so the offsets must run 0, 8, 16 and so on,
        // up to 120 for i64[16].
        EXPECT_EQ(as<OpWords>(L.kir, i).b, 8 * loads) << r.type;
        EXPECT_EQ(as<OpWords>(L.kir, i).c, 8) << r.type;
        EXPECT_EQ(L.kir.flags[i], G_MC_ELEM) << r.type;
        loads++;
      }
      if (op == G_K_STORE) {
        EXPECT_EQ(L.kir.flags[i], G_MC_ELEM) << r.type;
        stores++;
      }
      if (op == G_K_RTCALL) {
        EXPECT_EQ(as<OpWords>(L.kir, i).a, rt_id("rt_memcpy")) << r.type;
        const PoolList list(as<OpWords>(L.kir, i).b);
        // Fatal, because reading index 2 below needs a list of three.
        ASSERT_EQ(list_len(L.kir, list), 3) << r.type;
        const ValueId len(list_at(L.kir, list, 2));
        EXPECT_EQ(L.kir.ops[len], G_K_CONST) << r.type;
        copied = as<OpWords>(L.kir, len).a;
      }
    }
    EXPECT_EQ(hloads, 2) << r.type;
    EXPECT_EQ(loads, r.words) << r.type;
    EXPECT_EQ(stores, r.words) << r.type;
    // Together with the zero counts above, this shows that the two forms are not mixed: i64[17]
    // gives no loads and 136 bytes, i64[16] sixteen loads and 0.
    EXPECT_EQ(copied, r.bytes) << r.type;
  }
}

}  // namespace
}  // namespace kvc
