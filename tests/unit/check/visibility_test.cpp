// Member visibility across packages, and the lookups over a struct's fields.
#include <gtest/gtest.h>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "check_fixture.h"
#include "pkg/package.h"

namespace kvc {
namespace {

// The directory of package 0 is a prefix of that of package 1, so a file in app/lib/ matches both
// and the longer one must win. The source text counts as file 1, app/lib/point.kv, which puts
// Point in package 1.
struct TwoPackages : test::Checked {
  PkgState pkgs;
  NodeId use_here, use_there, use_std;
  TwoPackages()
      : Checked("struct Point { x: i64; export y: i64; let z: i64 = 0; }\n"
                "fn f() -> i64 { return 0; }\n") {
    pkgs.pkgs.resize(2);
    pkgs.pkgs[0].dir = "app/";
    pkgs.pkgs[1].dir = "app/lib/";
    diag.files = {"<prelude>", "app/lib/point.kv", "app/main.kv", "app/lib/more.kv", "/home/std/x.kv"};
    diag.std_dir = "/home/std/";
    // The checker holds only a pointer, so the package state is a member of the fixture and lives
    // as long as the tests use it.
    c().pkgs = &pkgs;
    use_here = node_in(3);
    use_there = node_in(2);
    use_std = node_in(4);
  }
  // Makes a use in the given file. set_back overwrites the last row, so no other node may be added
  // between the two calls.
  NodeId node_in(int64_t file) {
    const NodeId n = new_node(c(), G_E_IDENT, decl_id("f"));
    ck->tree().files.set_back(file);  // n is the newest node
    return n;
  }
};

TEST(Visibility, PackagesOfFiles) {
  TwoPackages p;
  EXPECT_EQ(file_package(p.c(), 1), 1);
  EXPECT_EQ(file_package(p.c(), 2), 0);
  // A file under std_dir gives -2 and a number outside the file table gives -1, so a negative
  // result is not one single case.
  EXPECT_EQ(file_package(p.c(), 4), -2);
  EXPECT_EQ(file_package(p.c(), 9), -1);
  EXPECT_EQ(file_package(p.c(), -1), -1);
}

TEST(Visibility, FieldsOutsideTheirPackage) {
  TwoPackages p;
  Checker& ck = p.c();
  const NodeId point = p.decl_id("Point");
  EXPECT_EQ(field_index(ck, point, p.name_id("z")), 2);
  EXPECT_EQ(field_index(ck, point, p.name_id("w")), -1);
  EXPECT_EQ(field_is_let(ck, point, 2), 1);
  EXPECT_EQ(field_is_let(ck, point, 0), 0);
  // Field 0, x, is not exported: a use in the same package passes, and one from app/ or the
  // standard library fails. Field 1, y, is exported and passes from app/.
  EXPECT_EQ(test::error_of([&] { field_check(ck, point, 0, p.use_here); }), "");
  EXPECT_EQ(test::error_of([&] { field_check(ck, point, 1, p.use_there); }), "");
  EXPECT_EQ(test::error_of([&] { field_check(ck, point, 0, p.use_there); }),
            "E0230 a field of Point is not exported by its package: 'x'");
  EXPECT_EQ(test::error_of([&] { field_check(ck, point, 0, p.use_std); }),
            "E0230 a field of Point is not exported by its package: 'x'");
  // In fix mode the use is let through and the export is offered instead.
  p.diag.fix_mode = true;
  p.diag.fix_file = "unused";
  EXPECT_EQ(test::error_of([&] { field_check(ck, point, 0, p.use_there); }), "");
  EXPECT_NE(p.diag.fix_buf.find("FIX\texport\t"), std::string::npos) << p.diag.fix_buf;
}

TEST(Visibility, ZeroDefaults) {
  test::Checked c(
      "struct D { a: i64 = 0; b: bool = false; c: string = \"\"; d: i64[] = []; e: i64? = none;\n"
      "  f: f64 = 0.0; g: i64 = 1; h: string = \"x\"; }\n");
  const SyntaxTree& t = c.tree();
  const ListId members = StructDecl{t, c.decl_id("D")}.members();
  std::string zeros;
  for (int64_t i = 0; i < syn::nlen(t, members); i++)
    zeros += std::to_string(default_is_zero(c.c(), FieldDecl{t, syn::node_at(t, members, i)}.default_value()));
  // One digit for each field from a to h. The 0.0 of f counts as not zero, like the 1 of g.
  EXPECT_EQ(zeros, "11111000");
}

}  // namespace
}  // namespace kvc
