// The layout table lowering hands on: every struct type, a generic
// instance as much as a declaration, reads from its declaration's row the
// answers lowering's own layout queries give, and the rows of extern and
// packed structs hold their byte layouts.
#include <gtest/gtest.h>

#include "../check/check_fixture.h"
#include "check/checked_program.h"
#include "check/checker.h"
#include "lower/lower.h"

namespace kvc {
namespace {

constexpr const char* kSource =
    "struct Pair(A, B) { a: A; b: B; }\n"
    "struct Box(T) { v: T; n: i64; }\n"
    "struct Empty { }\n"
    "packed struct S { a: u8; v: i16[4]; b: i64; }\n"
    "extern struct In { x: i32; y: u8; }\n"
    "extern struct O { c: char; i: In; w: u16[3]; }\n"
    "type P = Pair(i8, Box(bool));\n"
    "type Q = Box(Pair(u8, u16));\n"
    "type BB = Box(bool);\n"
    "type PU = Pair(u8, u16);\n";

TEST(LoweredLayouts, EveryStructTypeReadsWhatLoweringComputes) {
  test::Checked c(kSource);
  Checker& ck = c.c();
  for (const char* alias : {"P", "Q", "BB", "PU"})
    test::no_error([&] { resolve(ck, c.alias_type_id(alias)); }, alias);
  CheckedProgram checked(ck);
  Lowerer lw = lowerer_new(checked, 0, 0, "linux-x64");
  const Layouts lay = lowered_of(lw).layouts;
  int64_t instances = 0;
  for (int64_t t = 1; t < ck.types.size(); t++) {
    const TypeId type(t);
    if (tk(ck.types, type) != G_TK_STRUCT) continue;
    const TypeId key = TypeId(decl_type(ck, type_as<StructTy>(ck.types, type).decl));
    if (key != type) instances++;
    const int64_t n = nfields(lw, type);
    ASSERT_EQ(nfields(lay, key), n) << t;
    EXPECT_EQ(struct_bytes(lay, key), struct_bytes(lw, type)) << t;
    EXPECT_EQ(elem_size(lay, key), elem_size(lw, type)) << t;
    for (int64_t i = 0; i < n; i++) {
      EXPECT_EQ(field_off(lay, key, i), field_off(lw, type, i)) << t << "." << i;
      EXPECT_EQ(field_wd(lay, key, i), field_wd(lw, type, i)) << t << "." << i;
      EXPECT_EQ(inline_field(lay, key, i), inline_field(lw, type, i)) << t << "." << i;
    }
  }
  EXPECT_EQ(instances, 4);  // one of each alias
}

TEST(LoweredLayouts, ExternAndPackedRows) {
  test::Checked c(kSource);
  Checker& ck = c.c();
  CheckedProgram checked(ck);
  Lowerer lw = lowerer_new(checked, 0, 0, "linux-x64");
  const Layouts lay = lowered_of(lw).layouts;
  struct Row {
    const char* name;
    int64_t bytes, stride;
    std::vector<int64_t> offsets, widths, elem_bytes;
  };
  const Row rows[] = {
      // a u8, then four i16 in place, then an i64: 17 bytes unpadded.
      {"S", 17, 17, {0, 1, 9}, {1, 0, 8}, {0, 2, 0}},
      // x i32, y u8, padded to the i32's alignment.
      {"In", 8, 8, {0, 4}, {-4, 1}, {0, 0}},
      // c char, In in place at 4, three u16 in place at 12; 20 bytes.
      {"O", 20, 20, {0, 4, 12}, {4, 0, 0}, {0, 0, 2}},
      {"Empty", 0, 8, {}, {}, {}},
  };
  for (const Row& r : rows) {
    const TypeId key = TypeId(decl_type(ck, c.decl_id(r.name)));
    ASSERT_EQ(nfields(lay, key), static_cast<int64_t>(r.offsets.size())) << r.name;
    EXPECT_EQ(struct_bytes(lay, key), r.bytes) << r.name;
    EXPECT_EQ(elem_size(lay, key), r.stride) << r.name;
    for (size_t i = 0; i < r.offsets.size(); i++) {
      const int64_t f = static_cast<int64_t>(i);
      EXPECT_EQ(field_off(lay, key, f), r.offsets[i]) << r.name << "." << i;
      EXPECT_EQ(field_wd(lay, key, f), r.widths[i]) << r.name << "." << i;
      EXPECT_EQ(inline_elem_bytes(lay, key, f), r.elem_bytes[i]) << r.name << "." << i;
    }
  }
}

}  // namespace
}  // namespace kvc
