// Package lookup, ownership and imports, and what the manifest reader
// leaves in the package records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "pkg/manifest.h"
#include "pkg/package.h"
#include "pkg/products.h"
#include "support/files.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

namespace fs = std::filesystem;

// A scratch directory of manifests, removed at the end of the test.
struct Scratch {
  std::string root;
  // The process id and the running test's name keep tests apart, also when several processes run
  // at once. current_test_info() is null outside a running test, so a Scratch may only be made
  // inside a test body. The final slash lets paths be appended to root directly.
  Scratch() {
    root = (fs::temp_directory_path() /
            ("kvc-pkg-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string() +
           "/";
    // A run that ended before its destructor may have left a directory of the same name, and its
    // manifests would change what the searches find.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Scratch() { fs::remove_all(root); }
  void put(const std::string& rel, const std::string& text) const {
    fs::create_directories(fs::path(root + rel).parent_path());
    write_file(root + rel, text);
  }
};

// Runs the body with the working directory and PWD set to dir.
template <class F>
void in_dir(const std::string& dir, F body) {
  // chdir does not update PWD, and pk_cwd reads PWD, so both must change together. The old values
  // are read first because the move would lose them.
  std::string old = current_dir();
  std::string old_pwd = env_or_empty("PWD");
  // A failed ASSERT leaves only this helper, not the test that called it: the body is skipped and
  // the caller goes on.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  setenv("PWD", dir.c_str(), 1);
  body();
  ASSERT_EQ(chdir(old.c_str()), 0);
  setenv("PWD", old_pwd.c_str(), 1);
}

// Makes a record without reading a manifest. dir must end with a slash, since ownership compares
// it as a path prefix.
Package pkg(const std::string& dir, const std::string& name) {
  Package p;
  p.dir = dir;
  p.name = name;
  p.entry = "src/main.kv";
  return p;
}

TEST(Package, PathPieces) {
  EXPECT_EQ(pk_parent("a/b/"), "a/");
  EXPECT_EQ(pk_parent("/a/"), "/");
  EXPECT_EQ(pk_parent("a/"), "");
  EXPECT_EQ(pk_parent("/"), "");
  EXPECT_EQ(pk_parent(""), "");
  EXPECT_TRUE(pk_is_abs("/x"));
  // A drive letter and colon are enough to count as absolute, even with no slash after them.
  EXPECT_TRUE(pk_is_abs("C:x"));
  EXPECT_FALSE(pk_is_abs("x/y"));
  EXPECT_FALSE(pk_is_abs(""));
  // PWD is used only when it is absolute, so "rel/dir" gives an empty result. The old value is put
  // back because later tests in this process share the environment.
  std::string old = env_or_empty("PWD");
  setenv("PWD", "rel/dir", 1);
  EXPECT_EQ(pk_cwd(), "");
  setenv("PWD", "/abs/dir", 1);
  EXPECT_EQ(pk_cwd(), "/abs/dir");
  setenv("PWD", old.c_str(), 1);
}

// pk_dir_len gives the number of characters to cut from a path to make it relative to the package,
// or -1 when the path is outside. "lib/a.kv" under "lib/" gives 4 and leaves "a.kv". Paths under
// "./" carry no prefix, hence 0. Only a whole ".." component leads out, so "..x/a.kv" is still
// inside.
TEST(Package, DirLenAndOwner) {
  struct Case {
    const char* dir;
    const char* path;
    int64_t len;
  };
  const Case cases[] = {
      {"./", "src/a.kv", 0},  {"./", "../a.kv", -1},   {"./", "/a.kv", -1},
      {"./", "..x/a.kv", 0},  {"./", "..", -1},        {"./", "", -1},
      {"lib/", "lib/a.kv", 4}, {"lib/", "library/a.kv", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(pk_dir_len(c.dir, c.path), c.len) << c.dir << " " << c.path;

  PkgState st;
  EXPECT_EQ(pk_owner_of(st, "src/a.kv"), -1);
  // The directories are nested, so "deps/u/inner/a.kv" lies in all three, with prefix lengths 0, 7
  // and 13. The innermost package must win.
  st.pkgs = {pkg("./", "app"), pkg("deps/u/", "u"), pkg("deps/u/inner/", "inner")};
  EXPECT_EQ(pk_owner_of(st, "deps/u/src/a.kv"), 1);
  EXPECT_EQ(pk_owner_of(st, "deps/u/inner/a.kv"), 2);
  EXPECT_EQ(pk_owner_of(st, "src/a.kv"), 0);
  EXPECT_EQ(pk_owner_of(st, "../a.kv"), -1);
}

TEST(Package, Imports) {
  PkgState st;
  EXPECT_EQ(pkg_import(st, "src/main.kv", "util"), "");
  st.pkgs = {pkg("./", "app"), pkg("deps/util/", "util"), pkg("/abs/other/", "other")};
  // dep_names and dep_dirs are parallel lists: the same index describes one dependency. "gone" has
  // a directory here but no record in st.pkgs, so its entry falls back to src/main.kv.
  st.pkgs[0].dep_names = {"util", "gone"};
  st.pkgs[0].dep_dirs = {"deps/util/", "deps/gone/"};
  st.pkgs[1].entry = "lib/top.kv";
  st.pkgs[1].dep_names = {"other"};
  st.pkgs[1].dep_dirs = {"/abs/other/"};
  struct Case {
    const char* file;
    const char* imp;
    const char* out;
  };
  // The importing file's owner decides which dependencies are visible, then the first component is
  // looked up by its whole name. "other/a.kv" resolves to nothing from app because only util
  // depends on it, and util cannot import itself by name. The rest of the path is joined to the
  // dependency's directory and normalized, so "util/../x.kv" becomes "deps/x.kv".
  const Case cases[] = {
      {"src/main.kv", "util/text/fmt.kv", "deps/util/text/fmt.kv"},
      {"src/main.kv", "util/../x.kv", "deps/x.kv"},
      {"src/main.kv", "util", "deps/util/lib/top.kv"},
      // a dependency whose directory was not read as a package
      {"src/main.kv", "gone", "deps/gone/src/main.kv"},
      {"src/main.kv", "other/a.kv", ""},  // not a dependency of app
      {"src/main.kv", "utilx/a.kv", ""},
      {"deps/util/src/a.kv", "other", "/abs/other/src/main.kv"},
      {"deps/util/src/a.kv", "util/a.kv", ""},
      {"/elsewhere/a.kv", "util", ""},  // no package owns the file
  };
  for (const Case& c : cases) EXPECT_EQ(pkg_import(st, c.file, c.imp), c.out) << c.file << " " << c.imp;
}

TEST(Package, IncludeAndExclude) {
  PkgState st;
  EXPECT_EQ(pkg_owns(st, "x.kv"), "");
  st.pkgs = {pkg("./", "app"), pkg("lib/", "lib")};
  st.pkgs[0].exclude = {"tmp/*.kv", "gen/**"};
  st.pkgs[1].include = {"src/**", "*.kv"};
  st.pkgs[1].exclude = {"src/old/**"};
  struct Case {
    const char* path;
    const char* why;
  };
  // An empty reason means that nothing speaks against the file, which also holds for a path that
  // no package owns. "tmp/b/a.kv" stays in because a single star does not cross a slash.
  const Case cases[] = {
      {"src/main.kv", ""},
      {"gen/x.kv", "gen/x.kv is excluded from package app (\"gen/**\" in ./index.json)"},
      {"tmp/a.kv", "tmp/a.kv is excluded from package app (\"tmp/*.kv\" in ./index.json)"},
      {"tmp/b/a.kv", ""},
      {"lib/src/a.kv", ""},
      {"lib/top.kv", ""},
      {"lib/test/a.kv", "test/a.kv is not in package lib's include patterns (lib/index.json)"},
      {"lib/src/old/a.kv",
       "src/old/a.kv is excluded from package lib (\"src/old/**\" in lib/index.json)"},
      {"/outside/a.kv", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pkg_owns(st, c.path), c.why) << c.path;
}

TEST(Package, AboveFindsTheNearestManifest) {
  Scratch s;
  s.put("top/index.json", "{}");
  s.put("top/src/index.json", "{}");
  s.put("top/src/app/x.kv", "");
  s.put("top/empty/index.json", "");
  s.put("top/empty/deep/x.kv", "");
  s.put("other/lib/x.kv", "");
  in_dir(s.root + "top", [&] {
    EXPECT_EQ(package_above(""), "./");
    EXPECT_EQ(package_above("src/"), "src/");
    EXPECT_EQ(package_above("src/app"), "src/");
    EXPECT_EQ(package_above("empty/deep/"), "./");  // an empty manifest counts as none
    EXPECT_EQ(package_above(s.root + "top/src/app/"), s.root + "top/src/");
  });
  // The manifest now lies above the working directory, so the answer is built from PWD and is
  // absolute. "../../empty/" is top/empty/, whose empty manifest is passed over in favour of the
  // one in top/.
  in_dir(s.root + "top/src/app", [&] {
    EXPECT_EQ(package_above(""), s.root + "top/src/");
    EXPECT_EQ(package_above("../../empty/"), s.root + "top/");
  });
  // No manifest exists in other/ or lib/, so the search climbs on past the scratch directory. The
  // empty result needs the temporary directory and its parents to hold no index.json.
  in_dir(s.root + "other", [&] {
    EXPECT_EQ(package_above("lib/"), "");
    EXPECT_EQ(package_above("../top/src/app/"), s.root + "top/src/");
  });
}

TEST(Package, ReadsDependenciesDepthFirstAndOnce) {
  Scratch s;
  const std::string r = s.root;
  // a and b depend on each other, and d is reached through both b and c. Reading must therefore
  // end on a cycle and record a shared package once.
  s.put("a/index.json",
        "{\"name\":\"a\",\"dependencies\":[{\"name\":\"b\",\"url\":\"../b\"},"
        "{\"name\":\"c\",\"url\":\"../c/\"}]}");
  s.put("b/index.json", "{\"name\":\"b\",\"dependencies\":[{\"name\":\"a\",\"url\":\"../a\"},"
                        "{\"name\":\"d\",\"url\":\"../d\"}]}");
  s.put("c/index.json", "{\"name\":\"c\",\"dependencies\":[{\"name\":\"d\",\"url\":\"../d\"}]}");
  s.put("d/index.json", "{\"name\":\"d\"}");
  PkgState st;
  DiagState diag;
  EXPECT_EQ(read_packages(st, diag, r + "a"), 0);
  ASSERT_EQ(st.pkgs.size(), 4u);
  // b is read before c, and b's own dependency d comes before c too. When c asks for d it is
  // already there, so the list ends with c.
  const char* order[] = {"a", "b", "d", "c"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(st.pkgs[i].name, order[i]);
    EXPECT_EQ(st.pkgs[i].dir, r + order[i] + "/");
  }
  EXPECT_EQ(st.pkgs[0].dep_dirs, (std::vector<std::string>{r + "b/", r + "c/"}));
  EXPECT_EQ(st.pkgs[1].dep_dirs, (std::vector<std::string>{r + "a/", r + "d/"}));
  // The nested reads visit other manifests, yet the current file must be the root's again
  // afterwards.
  EXPECT_EQ(st.file, r + "a/index.json");
  // A directory already read gives back its existing index, here 2, and adds no record.
  EXPECT_EQ(pk_read_package(st, diag, r + "d/", ""), 2);
  EXPECT_EQ(map_roots(st), (std::vector<std::string>{r + "a/", r + "b/=b", r + "d/=d", r + "c/=c"}));
}

TEST(Package, ADirectoryWithANulByteHasNoManifest) {
  // The system would take such a path only up to the NUL, which names
  // another file: here the file "notes", which must not be read.
  Scratch s;
  s.put("notes", "{\"name\":\"notes\"}");
  s.put("app/index.json",
        "{\"name\":\"app\",\"dependencies\":[{\"name\":\"x\",\"url\":\"../notes\\u0000\"}]}");
  PkgState st;
  DiagState diag;
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_packages(st, diag, s.root + "app"), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("error[E0216]: no package here"), std::string::npos) << err;
  EXPECT_EQ(st.pkgs.size(), 1u);
  // The NUL has to be added as a counted string, because a plain literal would end at it and the
  // path would lose the byte under test.
  EXPECT_FALSE(pk_has_manifest(s.root + "notes" + std::string(1, '\0') + "/"));
  EXPECT_TRUE(pk_has_manifest(s.root + "app/"));
}

TEST(Package, ImplicitAndDeclaredProducts) {
  Scratch s;
  s.put("tool/index.json", "{\"name\":\"tool\",\"version\":\"1.0.0\"}");
  s.put("multi/index.json",
        "{\"name\":\"m\",\"fs_backend\":\"be.kv\",\"dependencies\":[{\"name\":\"util\",\"url\":\"../tool\"}],"
        "\"products\":[{\"name\":\"a\",\"entry\":\"src/a.kv\",\"options\":[\"-g\"],\"target\":\"edge\"},"
        "{\"name\":\"b\",\"entry\":\"src/b.kv\",\"output\":\"out/b\",\"fs_backend\":\"util/fsb.kv\"}],"
        "\"targets\":[{\"name\":\"a\"},{\"name\":\"edge\",\"arch\":\"amd64\"}]}");
  PkgState st;
  DiagState diag;
  EXPECT_EQ(product_count(st), 0);
  EXPECT_FALSE(products_declared(st));
  EXPECT_EQ(root_field(st, "name"), "");
  ASSERT_EQ(read_packages(st, diag, s.root + "tool"), 0);
  // A manifest without products counts as one product named after the package, with the default
  // entry and an output under build/. products_declared is what tells this case from a declared
  // one.
  EXPECT_EQ(product_count(st), 1);
  EXPECT_FALSE(products_declared(st));
  EXPECT_EQ(root_field(st, "product"), "tool");
  EXPECT_EQ(root_field(st, "entry"), s.root + "tool/src/main.kv");
  EXPECT_EQ(root_field(st, "output"), s.root + "tool/build/tool");
  EXPECT_EQ(root_field(st, "version"), "1.0.0");
  EXPECT_EQ(root_field(st, "fs_backend"), "");

  // The same state is used again, so this read must replace the earlier packages rather than add
  // to them.
  ASSERT_EQ(read_packages(st, diag, s.root + "multi"), 0);
  EXPECT_TRUE(products_declared(st));
  EXPECT_EQ(product_count(st), 2);
  // The first declared product also fills the package record: its entry is copied, and its missing
  // output becomes "build/a".
  EXPECT_EQ(st.pkgs[0].entry, "src/a.kv");
  EXPECT_EQ(st.pkgs[0].output, "build/a");
  EXPECT_EQ(root_field(st, "fs_backend"), s.root + "multi/be.kv");
  // An unknown name is refused and the earlier selection stays at 0.
  EXPECT_FALSE(select_product(st, "c"));
  EXPECT_EQ(product_index(st), 0);
  EXPECT_TRUE(select_product(st, "b"));
  EXPECT_EQ(product_index(st), 1);
  EXPECT_EQ(root_field(st, "output"), s.root + "multi/out/b");
  // The product's own backend replaces the package's "be.kv". It stays as written because its
  // first component names the dependency util, while "be.kv" was joined to the package's
  // directory.
  EXPECT_EQ(root_field(st, "fs_backend"), "util/fsb.kv");
  EXPECT_EQ(product_target(st, 0), "edge");
  EXPECT_EQ(product_options(st, 0), (std::vector<std::string>{"-g"}));
  EXPECT_EQ(product_target(st, 5), "");
  // The result is the triple and then the index of the declared target, or "-1" if none was
  // declared by that name. "edge" sets only the architecture, so amd64 replaces arm64 while macos
  // is kept from the default. Target "a" sets nothing and takes the default whole.
  EXPECT_EQ(pick_target(st, diag, "edge", "macos-arm64"), (std::vector<std::string>{"macos-x64", "1"}));
  EXPECT_EQ(pick_target(st, diag, "a", "linux-arm64"), (std::vector<std::string>{"linux-arm64", "0"}));
  EXPECT_EQ(pick_target(st, diag, "", "linux-x64"), (std::vector<std::string>{"linux-x64", "-1"}));
  EXPECT_EQ(pick_target(st, diag, "kvos-arm64", "linux-x64"),
            (std::vector<std::string>{"kvos-arm64", "-1"}));
}

TEST(Package, TargetTriplesAndBackends) {
  DiagState diag;
  struct Case {
    const char* arch;
    const char* board;
    const char* def;
    const char* triple;
  };
  // An empty arch or board keeps that half of the default triple, and so does the board "posix".
  // With no arch, board "linux" and default "macos-x64" the system changes but x64 stays, giving
  // "linux-x64".
  const Case cases[] = {
      {"amd64", "", "macos-arm64", "macos-x64"},  {"aarch64", "darwin", "linux-x64", "macos-arm64"},
      {"", "posix", "linux-arm64", "linux-arm64"}, {"x86_64", "none", "linux-x64", "none-x64"},
      {"arm64", "kvos", "linux-x64", "kvos-arm64"}, {"x64", "windows", "linux-x64", "windows-x64"},
      {"", "linux", "macos-x64", "linux-x64"},
  };
  for (const Case& c : cases) {
    Target t;
    t.name = "t";
    t.arch = c.arch;
    t.board = c.board;
    EXPECT_EQ(pk_target_of(diag, t, c.def), c.triple) << c.arch << " " << c.board;
  }
  Target bad;
  bad.name = "edge";
  // Both values are bad, but the first call stops at the architecture. Only after arch is cleared
  // does the second call get as far as the board, so the captured text holds one error from each
  // call.
  bad.arch = "riscv64";
  bad.board = "stm32";
  testing::internal::CaptureStderr();
  EXPECT_EQ(pk_target_of(diag, bad, "linux-x64"), "");
  bad.arch = "";
  EXPECT_EQ(pk_target_of(diag, bad, "linux-x64"), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error[E0220]: target edge: arch riscv64: the backend makes code for 64-bit x64 and "
            "arm64 only, for now\n  = see: kvc explain E0220\n"
            "error[E0220]: target edge: board stm32: no board support package for it yet (posix, "
            "linux, darwin, windows, none, kvos)\n  = see: kvc explain E0220\n");

  Package p = pkg("pkg/", "p");
  p.dep_names = {"util"};
  EXPECT_EQ(pk_fs_backend(p, "std/fs/mem.kv"), "std/fs/mem.kv");
  EXPECT_EQ(pk_fs_backend(p, "backend.kv"), "pkg/backend.kv");
  EXPECT_EQ(pk_fs_backend(p, "util/fsb.kv"), "util/fsb.kv");
  EXPECT_EQ(pk_fs_backend(p, "util:fsb"), "util:fsb");
  EXPECT_EQ(pk_fs_backend(p, "/abs/b.kv"), "/abs/b.kv");
  // "std/" with nothing after it is not taken as a library path. It is joined to the package's
  // directory like other relative paths, which also drops the final slash.
  EXPECT_EQ(pk_fs_backend(p, "std/"), "pkg/std");
  EXPECT_EQ(pk_fs_backend(p, ""), "");
}

TEST(Package, PlatformListsAndPercentages) {
  PlatformLists l;
  l.shared = {"a.c"};
  l.linux = {"l.c"};
  l.darwin = {"d.c"};
  l.windows = {"w.c"};
  l.ios = {"i.c"};
  l.android = {"an.c"};
  // The shared entries come first, followed by those of the named system. "darwin" names a list in
  // the manifest, not a system, so asking for it gives the shared entries alone.
  EXPECT_EQ(pk_for_os(l, "linux"), (std::vector<std::string>{"a.c", "l.c"}));
  EXPECT_EQ(pk_for_os(l, "macos"), (std::vector<std::string>{"a.c", "d.c"}));
  EXPECT_EQ(pk_for_os(l, "windows"), (std::vector<std::string>{"a.c", "w.c"}));
  EXPECT_EQ(pk_for_os(l, "none"), (std::vector<std::string>{"a.c"}));
  EXPECT_EQ(pk_for_os(l, "darwin"), (std::vector<std::string>{"a.c"}));
  struct Case {
    const char* text;
    int64_t milli;
  };
  // Percentages are kept as whole thousandths and further digits are cut off, not rounded: "12.5"
  // is 12500 and "0.0019" is 1. Signs, exponents and a second dot give -1, as do values that are
  // too large; the twenty-digit one would not even fit in 64 bits.
  const Case cases[] = {{"60", 60000}, {"12.5", 12500}, {"0.0019", 1}, {"", 0},   {".", 0},
                        {"1.2.3", -1}, {"-5", -1},      {"1e2", -1},   {"100", 100000},
                        {"1001", 1001000}, {"1000001", -1}, {"99999999999999999999", -1}};
  for (const Case& c : cases) EXPECT_EQ(pk_milli(c.text), c.milli) << c.text;
  EXPECT_TRUE(pk_has_scheme("git+https://host/x"));
  EXPECT_FALSE(pk_has_scheme("../lib"));
  // The part before "://" may not contain a slash, so this is a path and not a url.
  EXPECT_FALSE(pk_has_scheme("a/b://c"));
  EXPECT_FALSE(pk_has_scheme("user@host:path"));
  EXPECT_FALSE(pk_has_scheme(""));
  EXPECT_FALSE(pk_has_scheme("x:/"));
}

TEST(Package, FileOutsideItsPackageCompilesAlone) {
  Scratch s;
  s.put("index.json", "{\"name\":\"app\",\"exclude\":[\"gen/**\"]}");
  PkgState st;
  DiagState diag;
  EXPECT_EQ(read_file_package(st, diag, s.root, s.root + "src/main.kv"), 0);
  EXPECT_EQ(st.pkgs.size(), 1u);
  // An excluded file is no error. The package is dropped from the state, and the file is compiled
  // as if no manifest existed.
  EXPECT_EQ(read_file_package(st, diag, s.root, s.root + "gen/x.kv"), 0);
  EXPECT_TRUE(st.pkgs.empty());
  s.put("index.json", "{\"name\":\"app\",\"version\":\"x\"}");
  testing::internal::CaptureStderr();
  // The bad version is counted as an error, but the package record stays.
  EXPECT_EQ(read_file_package(st, diag, s.root, s.root + "src/main.kv"), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(st.pkgs.size(), 1u);
}

TEST(Package, RecordsKeepWhatWasReadAndGoodValuesOfBadLists) {
  Scratch s;
  s.put("p/index.json",
        "{\"name\":\"p\",\"include\":[\"a\",3,\"b\"],"
        "\"dependencies\":[{\"name\":\"9lib\",\"url\":\"../q\"},{\"name\":\"r\",\"url\":\"https://x/r\"}],"
        "\"targets\":[{\"name\":\"t\",\"on_failure\":\"restart\",\"budgets\":{"
        "\"flash_bytes\":{\"max\":4096,\"min\":1},\"ram_bytes\":65536,\"heap_bytes\":0,"
        "\"cpu\":{\"max_pct\":12.5,\"window_ms\":10}}},"
        "{\"name\":\"u\",\"profile\":\"./conf/../u.kvs\",\"budgets\":{\"cpu\":{\"max_pct\":0.0005}}}],"
        "\"products\":[{\"name\":\"x\",\"entry\":\"x.kv\",\"os\":[\"macos\"]}]}");
  s.put("q/index.json", "{\"name\":\"q\"}");
  PkgState st;
  DiagState diag;
  diag.message_format = "short";
  testing::internal::CaptureStderr();
  int64_t errors = read_packages(st, diag, s.root + "p");
  std::string err = testing::internal::GetCapturedStderr();
  // os, include[1], on_failure, E1015, the bad dependency name, the remote url
  EXPECT_EQ(errors, 6) << err;
  ASSERT_EQ(st.pkgs.size(), 2u);
  const Package& p = st.pkgs[0];
  EXPECT_EQ(p.include, (std::vector<std::string>{"a", "b"}));
  // A bad dependency name is reported but still recorded, which keeps this list in step with
  // dep_dirs. That is also why q was read as the second package.
  EXPECT_EQ(p.dep_names, (std::vector<std::string>{"9lib", "r"}));
  // The remote url is joined like a path, so its double slash collapses and the result lies under
  // p/.
  EXPECT_EQ(p.dep_dirs, (std::vector<std::string>{s.root + "q/", s.root + "p/https:/x/r/"}));
  EXPECT_EQ(p.products[0].os, (std::vector<std::string>{"macos"}));
  ASSERT_EQ(p.targets.size(), 2u);
  const Target& t = p.targets[0];
  EXPECT_EQ(t.on_failure, "restart");
  // A budget may be an object with a max or a bare number; flash_bytes uses the first form and
  // ram_bytes the second.
  EXPECT_EQ(t.flash_bytes, 4096);
  EXPECT_EQ(t.ram_bytes, 65536);
  EXPECT_EQ(t.heap_bytes, 0);
  EXPECT_EQ(t.cpu_max_milli, 12500);
  EXPECT_EQ(t.cpu_window_ms, 10);
  EXPECT_EQ(p.targets[1].profile, s.root + "p/u.kvs");
  // 0.0005 percent is half a thousandth, which is cut to 0.
  EXPECT_EQ(p.targets[1].cpu_max_milli, 0);
}

}  // namespace
}  // namespace kvc
