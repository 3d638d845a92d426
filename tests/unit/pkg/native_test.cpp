// Native C parts: compile and link commands, library repeats, object names,
// the compilation database, the refusal of other systems, and what a
// dependency's manifest may not ask of the C compiler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "pkg/native.h"
#include "support/files.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

namespace fs = std::filesystem;

Package lib() {
  Package p;
  p.dir = "lib/";
  p.name = "lib";
  p.flags.shared = {"-O2", "-DNAME=a b"};
  p.flags.linux = {"-DLINUX"};
  p.flags.darwin = {"-DMAC"};
  p.source_types.push_back({"*.cc", "g++", {"-std=c++20"}});
  p.source_types.push_back({"gen/*.c", "", {"-w"}});
  return p;
}

TEST(Native, CompileCommands) {
  struct Case {
    const char* source;
    const char* compiler;  // the package's
    const char* os;
    const char* flag;
    std::vector<std::string> cmd;
  };
  const Case cases[] = {
      // no source type: the package's flags for the system, each one argument
      {"lib/a.c", "", "linux", "",
       {"cc", "-O2", "-DNAME=a b", "-DLINUX", "-c", "lib/a.c", "-o", "o.o"}},
      {"lib/a.c", "clang", "macos", "--target=x86_64-apple-macos",
       {"clang", "--target=x86_64-apple-macos", "-O2", "-DNAME=a b", "-DMAC", "-c", "lib/a.c", "-o", "o.o"}},
      // a type matched by the last component, with a compiler of its own
      {"lib/src/x.cc", "clang", "windows", "--target=aarch64-linux-gnu",
       {"g++", "--target=aarch64-linux-gnu", "-O2", "-DNAME=a b", "-std=c++20", "-c", "lib/src/x.cc", "-o", "o.o"}},
      // a type matched by the whole path, without a compiler: the package's
      {"gen/y.c", "clang", "none", "", {"clang", "-O2", "-DNAME=a b", "-w", "-c", "gen/y.c", "-o", "o.o"}},
  };
  for (const Case& c : cases) {
    Package p = lib();
    p.compiler = c.compiler;
    EXPECT_EQ(pk_compile_cmd(p, c.source, "o.o", c.os, c.flag), c.cmd) << c.source;
  }
}

TEST(Native, TargetFlagsAndLinkCommands) {
  EXPECT_EQ(pk_target_flag("linux-x64", "linux-x64"), "");
  EXPECT_EQ(pk_target_flag("linux-arm64", "linux-x64"), "--target=aarch64-linux-gnu");
  EXPECT_EQ(pk_target_flag("linux-x64", "linux-arm64"), "--target=x86_64-linux-gnu");
  EXPECT_EQ(pk_target_flag("macos-x64", "macos-arm64"), "--target=x86_64-apple-macos");
  EXPECT_EQ(pk_target_flag("macos-arm64", "macos-x64"), "--target=arm64-apple-macos");

  PkgState st;
  Package a = lib(), b = lib();
  a.link.shared = {"-lm", "-lz", "-lm"};
  a.link.linux = {"-ldl"};
  a.link.darwin = {"-framework", "Foundation"};
  b.link.shared = {"-lm", "-framework", "Foundation", "-framework", "Foundation"};
  st.pkgs = {a, b};
  EXPECT_EQ(pk_link_cmd(st, "", "linux-arm64", "--target=aarch64-linux-gnu", "p.s", {"x.o", "y.o"}, "out"),
            (std::vector<std::string>{"cc", "--target=aarch64-linux-gnu", "-nostartfiles", "p.s", "x.o",
                                      "y.o", "-lm", "-lz", "-ldl", "-framework", "Foundation",
                                      "-framework", "Foundation", "-o", "out"}));
  EXPECT_EQ(pk_link_cmd(st, "g++", "macos-x64", "", "p.s", {"x.o"}, "out"),
            (std::vector<std::string>{"g++", "-arch", "x86_64", "p.s", "x.o", "-lm", "-lz", "-framework",
                                      "Foundation", "-framework", "Foundation", "-framework",
                                      "Foundation", "-o", "out"}));
  EXPECT_EQ(pk_link_cmd(st, "cc", "macos-arm64", "", "p.s", {}, "o")[2], "arm64");
  // Paths that begin with "-" are never taken for options.
  st.pkgs.clear();
  EXPECT_EQ(pk_link_cmd(st, "cc", "linux-x64", "", "-p/p.s", {"-p/x.o"}, "-p/out"),
            (std::vector<std::string>{"cc", "-nostartfiles", "./-p/p.s", "./-p/x.o", "-o", "./-p/out"}));
  EXPECT_EQ(pk_compile_cmd(Package{}, "-p/a.c", "-p/a.o", "linux", ""),
            (std::vector<std::string>{"cc", "-c", "./-p/a.c", "-o", "./-p/a.o"}));
  // A C++ compiler links the program; otherwise the first compiler does.
  EXPECT_EQ(pk_link_compiler("", "cc"), "cc");
  EXPECT_EQ(pk_link_compiler("cc", "g++"), "g++");
  EXPECT_EQ(pk_link_compiler("g++", "cc"), "g++");
  EXPECT_EQ(pk_link_compiler("clang", "cc"), "clang");
}

TEST(Native, RepeatedLibrariesAndDirectoryParts) {
  EXPECT_EQ(pk_dedup_l({"-lm", "-framework", "Cocoa", "-lm", "-framework", "Cocoa", "-L.", "-L.", "-l", "-l", "-lz"}),
            (std::vector<std::string>{"-lm", "-framework", "Cocoa", "-framework", "Cocoa", "-L.", "-L.",
                                      "-l", "-l", "-lz"}));
  EXPECT_EQ(pk_dir_part("a/b/c"), "a/b");
  EXPECT_EQ(pk_dir_part("c"), ".");
  EXPECT_EQ(pk_dir_part("/c"), ".");
}

TEST(Native, ObjectNamesNeverCollide) {
  std::unordered_set<std::string> taken;
  EXPECT_EQ(pk_object_path("./build/obj", "lib", "src/a.c", taken), "./build/obj/lib-src_a.c.o");
  EXPECT_EQ(pk_object_path("o", "nat", "c/a_b.c", taken), "o/nat-c_a_b.c.o");
  EXPECT_EQ(pk_object_path("o", "nat", "c/a/b.c", taken), "o/nat-c_a_b.c-2.o");
  EXPECT_EQ(pk_object_path("o", "nat", "c_a/b.c", taken), "o/nat-c_a_b.c-3.o");
  EXPECT_EQ(pk_object_path("o", "nat", "c/x.c", taken), "o/nat-c_x.c.o");
}

TEST(Native, CompilationDatabaseLines) {
  const std::vector<std::string> cmd = {"cc", "-DQ=\"x\"", "-c", "nat/c/t.c", "-o", "nat/build/obj/nat-c_t.c.o"};
  EXPECT_EQ(pk_compile_entry(cmd, "nat/c/t.c", "nat/build/obj/nat-c_t.c.o", "/w"),
            "  { \"directory\": \"/w\", \"file\": \"/w/nat/c/t.c\", \"arguments\": [\"cc\", "
            "\"-DQ=\\\"x\\\"\", \"-c\", \"nat/c/t.c\", \"-o\", \"nat/build/obj/nat-c_t.c.o\"], "
            "\"output\": \"/w/nat/build/obj/nat-c_t.c.o\" }");
  // Without PWD the paths stay as they were given; absolute ones always do.
  EXPECT_EQ(pk_compile_entry({"cc"}, "nat/c/t.c", "/o/t.o", ""),
            "  { \"directory\": \".\", \"file\": \"nat/c/t.c\", \"arguments\": [\"cc\"], \"output\": \"/o/t.o\" }");
}

TEST(Native, AnotherSystemIsRefusedBeforeAnyDirectory) {
  const std::string dir = testing::TempDir() + "kvc-native-" + std::to_string(getpid()) + "/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  PkgState st;
  Package p = lib();
  p.dir = dir;
  p.sources.shared = {"a.c"};
  st.pkgs = {p};
  DiagState d;
  d.message_format = "short";
  LinkState ls;
  const std::string sfi;
  LinkContext c{d, ls, sfi};
  testing::internal::CaptureStderr();
  EXPECT_EQ(build_native(st, c, dir + "p.s", dir + "out/p", "macos-arm64", "linux-x64", false), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error[E0009]: kvc cannot build native code for macos-arm64 on linux-x64 yet (the "
            "compiler writes the program's assembly with -o file.s)\n");
  EXPECT_FALSE(fs::exists(dir + "build"));
  EXPECT_FALSE(fs::exists(dir + "out"));
  fs::remove_all(dir);
}

TEST(Native, WhatADependencyMayNotPass) {
  // Flags that load code, read options from a file, choose the programs
  // run or name a file written, flags passed on to another tool, paths out
  // of the package, and anything of no known form.
  for (const char* bad :
       {"-fplugin=x.so", "-fplugin-arg-x-y", "-fpass-plugin=p.so", "-B/tmp/x", "-B", "-wrapper",
        "--config=x.cfg", "--config", "-specs=x", "--specs=x", "@flags.txt", "-o", "-ox",
        "-Wl,-plugin,x.so", "-Wl,-Map=/tmp/m", "-Wp,-MD,/tmp/d", "-Wa,-a=/tmp/l", "-MF", "-MD",
        "-fdump-tree-all", "-fprofile-generate=/tmp/p", "-fstack-usage", "-save-temps", "-I/usr/include",
        "-I../x", "-Iinc/../../x", "-I", "-L/lib", "-L..", "-D", "-D1X", "-U", "-Ux=1", "-std=", "-W",
        "-l", "-l../x", "-c", "-x", "c", "-include", "-isystem/x", "-framework"})
    EXPECT_FALSE(pk_dependency_flag_ok(bad)) << bad;
  // The system would end the argument at the NUL byte.
  EXPECT_FALSE(pk_dependency_flag_ok(std::string_view("-DX\0-o", 6)));
  for (const char* good : {"-O", "-O2", "-Os", "-Ofast", "-DX", "-DBASE=(20 + 1)", "-D_GNU_SOURCE=1", "-UNDEBUG",
                           "-Iinclude", "-I.", "-Ia/../b", "-Lvendor/lib", "-Wall", "-Wno-unused", "-Wformat=2",
                           "-Werror", "-std=c11", "-std=gnu++17", "-fPIC", "-fno-strict-aliasing",
                           "-fvisibility=hidden", "-lm", "-lstdc++", "-lssl.1"})
    EXPECT_TRUE(pk_dependency_flag_ok(good)) << good;
  // Both compiler drivers read -load as the library "oad" (a plugin is
  // loaded only through -Xclang, which is refused).
  EXPECT_TRUE(pk_dependency_flag_ok("-load"));
  EXPECT_FALSE(pk_dependency_flag_ok("-Xclang"));
  for (const char* cc : {"cc", "gcc", "clang", "c++", "g++", "clang++", "clang-14", "gcc-12", "g++-12.2"})
    EXPECT_TRUE(pk_dependency_compiler_ok(cc, "")) << cc;
  for (const char* cc : {"sh", "/usr/bin/cc", "./tools/cc", "bin/gcc", "", "clang-", "gcc-x", "tcc", "ccache"})
    EXPECT_FALSE(pk_dependency_compiler_ok(cc, "")) << cc;
  // The user's own CC, whatever it is, is the user's choice.
  EXPECT_TRUE(pk_dependency_compiler_ok("/opt/cross/bin/cc", "/opt/cross/bin/cc"));
  EXPECT_FALSE(pk_dependency_compiler_ok("sh", "/opt/cross/bin/cc"));
}

}  // namespace
}  // namespace kvc
