// kvc build's command lines: the words it reads, the child of each of
// several products, the package text of the provenance record, and the
// in-process argument list of one product.
#include <gtest/gtest.h>

#include "driver/build.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

using Words = std::vector<std::string>;

TEST(Build, ArgumentsAndChildCommandLines) {
  BuildArgs b = read_build_args({"kvc", "build", "--target", "t", "-O0", "pk", "--product", "a", "--home",
                                 "/h", "--product", "b", "-v", "--release", "-g", "--verify"});
  EXPECT_EQ(b.dir, "pk");
  EXPECT_EQ(b.target, "t");
  EXPECT_EQ(b.products, (Words{"a", "b"}));
  EXPECT_EQ(b.forwarded, (Words{"-O0", "--home", "/h", "-v", "--release", "-g", "--verify"}));
  EXPECT_TRUE(b.verbose);
  EXPECT_EQ(build_child_argv("/bin/kvc", b, "a"),
            (Words{"/bin/kvc", "build", "pk", "--product", "a", "--target", "t", "-O0", "--home", "/h",
                   "-v", "--release", "-g", "--verify"}));
  // Without --target the child gets none; --name=value is the option and its value.
  BuildArgs plain = read_build_args({"kvc", "build", "-O0", "--product=b", "pk"});
  EXPECT_EQ(plain.products, (Words{"b"}));
  EXPECT_FALSE(plain.verbose);
  EXPECT_EQ(build_child_argv("k", plain, "b"), (Words{"k", "build", "pk", "--product", "b", "-O0"}));
  EXPECT_EQ(read_build_args({"kvc", "build"}).dir, ".");
}

// A word that would once have been taken as the directory, the last one
// winning, so that the build went on without what it asked for.
TEST(Build, WordsThatAreNoOptionsAreRefused) {
  const std::pair<Words, const char*> cases[] = {
      {{"--relase", "pk"}, "unknown option '--relase' (did you mean --release?)"},
      {{"pk", "--product"}, "option '--product' takes a value, and none follows it"},
      {{"pk", "lib"}, "a second file 'lib' after 'pk': kvc build takes one package directory"},
  };
  for (const auto& [words, message] : cases) {
    Words a = {"kvc", "build"};
    a.insert(a.end(), words.begin(), words.end());
    try {
      read_build_args(a);
      ADD_FAILURE() << message << ": expected E0002";
    } catch (const Diagnostic& g) {
      EXPECT_EQ(g.code, "E0002");
      EXPECT_EQ(g.message, message);
    }
  }
}

TEST(Build, ProductsForASystem) {
  Product any, mac, lin;
  mac.os = {"darwin"};
  lin.os = {"ios", "linux"};
  EXPECT_TRUE(product_for_os(any, "linux"));
  EXPECT_TRUE(product_for_os(mac, "macos"));
  EXPECT_FALSE(product_for_os(mac, "linux"));
  EXPECT_TRUE(product_for_os(lin, "linux"));
  EXPECT_FALSE(product_for_os(lin, "windows"));
}

// A package in "app/" with a version, two declared products, targets with
// a profile and a failure action, a dependency with a native source.
PkgState package(bool declared, bool version, bool native) {
  Package p;
  p.dir = "app/";
  p.name = "app";
  if (version) p.version = "1.2.3";
  p.products_declared = declared ? 1 : 0;
  p.products.push_back({"app", "src/main.kv", "build/app", "", {}, {}, ""});
  if (declared) {
    p.products.push_back({"tool", "src/tool.kv", "build/tool", "board", {}, {"--release", "-g"}, ""});
    p.products.push_back({"odd", "run", "build/odd", "", {}, {}, ""});
  }
  Target plain, board;
  plain.name = "plain";
  board.name = "board";
  board.arch = "x64";
  board.board = "linux";
  board.profile = "app/b.kvs";
  board.on_failure = "halt";
  p.targets = {plain, board};
  Package dep;
  dep.dir = "app/dep/";
  dep.name = "dep";
  if (native) dep.sources.linux = {"c/x.c"};
  PkgState st;
  st.pkgs = {p, dep};
  return st;
}

TEST(Build, InProcessArgumentLists) {
  DiagState d;
  struct Case {
    bool declared, version, native;
    int64_t product;
    const char* target;
    int64_t index;
    Words forwarded;
    Words args;
  };
  const Words roots = {"--map-root", "app/", "--map-root", "app/dep/=dep"};
  const Words files = {"--provenance-file", "app/index.json", "--provenance-file", "app/dep/index.json"};
  const Case cases[] = {
      // one product, no version: the package text has neither
      {false, false, false, 0, "linux-x64", -1, {"-O0"},
       {"src/main.kv", "--target", "linux-x64", "--provenance-package", "package: app\ntarget: linux-x64\n"}},
      // declared products with a version; the plain target has no profile
      {true, true, false, 0, "linux-arm64", 0, {"-O0", "-v"},
       {"src/main.kv", "--target", "linux-arm64", "--provenance-package",
        "package: app 1.2.3\nproduct: app\ntarget: linux-arm64\n"}},
      // the product's own target replaces the one asked for; its options
      // come after the forwarded ones; the target's action and profile
      {true, true, false, 1, "linux-arm64", -1, {"-O0"},
       {"src/tool.kv", "--target", "linux-x64", "--provenance-package",
        "package: app 1.2.3\nproduct: tool\ntarget: linux-x64\n"}},
      // native parts: the dependency's source is recorded and built
      {true, false, true, 0, "linux-x64", -1, {},
       {"src/main.kv", "--target", "linux-x64", "--provenance-package",
        "package: app\nproduct: app\ntarget: linux-x64\n"}},
  };
  for (const Case& c : cases) {
    PkgState st = package(c.declared, c.version, c.native);
    st.product = c.product;
    const std::string name = st.pkgs[0].products[static_cast<size_t>(c.product)].name;
    BuildPlan plan = plan_product_build(st, d, c.target, c.index, c.forwarded);
    Words want = {"kvc"};
    for (size_t i = 0; i < c.args.size(); ++i) want.push_back(c.args[i]);
    want[1] = "app/" + c.args[0];
    want.insert(want.end(), roots.begin(), roots.end());
    want.insert(want.end(), files.begin(), files.end());
    if (c.native) want.insert(want.end(), {"--provenance-file", "app/dep/c/x.c"});
    want.insert(want.end(), c.forwarded.begin(), c.forwarded.end());
    if (c.product == 1) want.insert(want.end(), {"--release", "-g", "--on-failure", "halt", "--profile", "app/b.kvs"});
    if (c.native) want.push_back("--native-parts");
    const std::string out = c.native ? "app/build/obj/" + name + ".s" : "app/build/" + name;
    want.insert(want.end(), {"-o", out});
    EXPECT_EQ(plan.args, want) << name;
    EXPECT_EQ(plan.native, c.native);
    EXPECT_EQ(plan.output, "app/build/" + name);
    EXPECT_EQ(plan.assembly, c.native ? out : "");
  }
}

TEST(Build, AnEntryWithoutASlashIsNeverAWordOfTheCommandLine) {
  DiagState d;
  PkgState st = package(true, false, false);
  st.pkgs[0].dir = "./";
  st.product = 2;  // its entry is "run"
  EXPECT_EQ(plan_product_build(st, d, "linux-x64", -1, {}).args[1], "./run");
}

TEST(Build, ProductTargetsThatCannotBeUsed) {
  DiagState d;
  PkgState st = package(true, false, false);
  st.pkgs[0].products[1].target = "vax-11";
  st.product = 1;
  try {
    plan_product_build(st, d, "linux-x64", -1, {});
    FAIL() << "no error";
  } catch (const Diagnostic& g) {
    EXPECT_EQ(g.code, "E0004");
    EXPECT_EQ(g.message, "product tool: target vax-11: neither a target of the manifest nor one the compiler knows");
  }
}

}  // namespace
}  // namespace kvc
