// The pure parts of resolution: module names, import paths, the tests on
// new names, the binding map, the builtin tables and the targets.
#include <gtest/gtest.h>

#include "driver/frontend.h"
#include "resolve/builtin_names.h"
#include "resolve/resolve.h"

namespace kvc {
namespace {

TEST(ModuleNames, ClashingStemsTakeParentOrIndex) {
  // Index 0 is the prelude; the rest are loaded files in order.
  std::vector<std::string> paths = {"<prelude>", "main.kv",      "a/util.kv", "util_9.kv",
                                    "x",         "b/util.kv",    "util.kv",   "my-lib/util.kv",
                                    "x//util.kv", "c/b/util.kv", "lib\\net\\socket.kv",
                                    "q\\net\\socket.kv", "Util.kv", ".kv", "y/.kv"};
  // The first file with a stem keeps it. A later one tries parent_stem, then stem_index, then adds
  // underscores until the name is free. For c/b/util.kv at index 9, util and b_util are taken and
  // util_9 belongs to index 3, so it becomes util_9_.
  std::vector<std::string> want = {"<prelude>", "main",    "util",     "util_9",
                                   "x",         "b_util",  "util_6",   "util_7",
                                   "util_8",    "util_9_", "socket",   "net_socket",
                                   "Util",      ".kv",     "y_.kv"};
  EXPECT_EQ(module_names(paths), want);
  // The numbered form taken twice over gets one more underscore each time.
  EXPECT_EQ(module_names({"util_3.kv", "util_3_.kv", "a/util.kv", "util.kv"}),
            (std::vector<std::string>{"util_3", "util_3_", "util", "util_3__"}));
}

TEST(ModuleNames, StemAndParent) {
  EXPECT_EQ(module_name_of("a/b/c.kv"), "c");
  EXPECT_EQ(module_name_of("c"), "c");
  EXPECT_EQ(module_name_of("a/.kv"), ".kv");
  EXPECT_EQ(parent_name("a/b/c.kv"), "b");
  // An empty parent means there is none to use: the file sits at the root or has no directory, the
  // directory part is empty, or, as with my-lib, it is not an identifier. module_names then goes
  // straight to the numbered form.
  EXPECT_EQ(parent_name("/c.kv"), "");
  EXPECT_EQ(parent_name("c.kv"), "");
  EXPECT_EQ(parent_name("my-lib/c.kv"), "");
  EXPECT_EQ(parent_name("x//c.kv"), "");
  EXPECT_EQ(parent_name("lib\\net\\s.kv"), "net");
}

TEST(ImportPaths, RelativeStdAndAbsolute) {
  const std::string std_dir = "/opt/kivo/std/";
  struct Case {
    const char* from;
    const char* to;
    const char* want;
  };
  // The path is written relative to the importing file's directory. From /p/x/a.kv to /p/y/z/b.kv
  // the shared part is /p, so it goes one step up and then down y/z. If just one of the two is
  // absolute, the target is given as it stands.
  const Case cases[] = {
      {"app/main.kv", "app/util/str.kv", "util/str.kv"},
      {"app/ui/view.kv", "app/model.kv", "../model.kv"},
      {"a.kv", "b.kv", "b.kv"},
      {"/abs/a.kv", "rel/b.kv", "rel/b.kv"},
      {"rel/a.kv", "/abs/b.kv", "/abs/b.kv"},
      {"/p/x/a.kv", "/p/y/z/b.kv", "../y/z/b.kv"},
      {"app/main.kv", "/opt/kivo/std/string.kv", "std/string"},
      {"app/main.kv", "/opt/kivo/std/fs/common.kv", "std/fs/common"},
  };
  for (const Case& c : cases) EXPECT_EQ(import_path(std_dir, c.from, c.to), c.want) << c.to;
  EXPECT_EQ(res_std_name(std_dir, "/opt/kivo/std/.kv"), "");
  EXPECT_EQ(res_std_name(std_dir, "/opt/kivo/std/a.kv"), "std/a.kv");
  // With no library directory nothing counts as a library file, though an empty prefix would match
  // any path.
  EXPECT_EQ(res_std_name("", "/opt/kivo/std/a.kv"), "");
  EXPECT_EQ(segments("//a//b/"), (std::vector<std::string>{"a", "b"}));
}

TEST(NewNames, IdentifiersAndReservedWords) {
  for (const char* ok : {"a", "_", "x9", "Map", "map", "new", "from", "ffi", "glue_2"}) {
    EXPECT_TRUE(is_ident(ok) && !is_keyword_text(ok)) << ok;
  }
  // The last three are spelled like identifiers and are refused as keywords; "new" and "from"
  // above are not reserved.
  for (const char* bad : {"", "9x", "a-b", "a.b", "m::x", "\xc3\xa9", "while", "fn", "let"}) {
    EXPECT_FALSE(is_ident(bad) && !is_keyword_text(bad)) << bad;
  }
  EXPECT_EQ(last_segment("a::b::c"), "c");
  EXPECT_EQ(last_segment("c"), "c");
}

TEST(SlotMap, StoresGrowsAndListsInOrder) {
  SlotMap m;
  // A pair that was never set reads as 0.
  EXPECT_EQ(m.get(3, 7), 0);
  // Keys go in from high to low, so sorted() has real ordering to do. n runs 500, 497, ... 2,
  // which is 167 names for each of 6 files; 499 is skipped by the step, so looking it up below
  // must give 0.
  for (int64_t f = 5; f >= 0; f--)
    for (int64_t n = 500; n >= 0; n -= 3) m.set(f, n, f * 1000 + n + 1);
  m.set(2, 2, 42);  // replaced, not added
  m.set(2, 2, 43);
  EXPECT_EQ(m.get(2, 2), 43);
  EXPECT_EQ(m.get(4, 500), 4501);
  EXPECT_EQ(m.get(4, 499), 0);
  std::vector<SlotMap::Entry> all = m.sorted();
  ASSERT_EQ(all.size(), 6u * 167u);
  // The strict comparison also rules out a pair listed twice.
  for (size_t i = 1; i < all.size(); i++)
    EXPECT_TRUE(all[i - 1].file < all[i].file ||
                (all[i - 1].file == all[i].file && all[i - 1].name < all[i].name));
}

TEST(BuiltinNames, Tables) {
  EXPECT_TRUE(is_builtin("len"));
  EXPECT_TRUE(is_builtin("read_file"));
  EXPECT_TRUE(is_builtin("__sealed_same"));
  EXPECT_FALSE(is_builtin("join"));
  EXPECT_TRUE(is_runtime_builtin("substr"));
  EXPECT_FALSE(is_runtime_builtin("len"));
  EXPECT_EQ(std_builtin("copy"), "copy");
  EXPECT_EQ(std_builtin("type_name"), "std::type_name");
  // An empty result means that the name has no builtin behind it; library_builtin answers the same
  // way.
  EXPECT_EQ(std_builtin("nosuch"), "");
  EXPECT_EQ(library_builtin("__read_file"), "read_file");
  EXPECT_EQ(library_builtin("__fs_read"), "");
}

TEST(TargetParts, KnownTargets) {
  // The architecture comes first in the result, the reverse of the order in the target's name.
  EXPECT_EQ(target_parts("linux-x64"), (std::vector<std::string>{"x64", "linux"}));
  EXPECT_EQ(target_parts("kvos-arm64"), (std::vector<std::string>{"arm64", "kvos"}));
  EXPECT_TRUE(target_parts("linux-riscv").empty());
}

TEST(StdDir, FromTheHome) {
  // No home gives no library directory, which differs from ".", the current directory. The other
  // results end in exactly one slash, the form the import path tests pass as std_dir.
  EXPECT_EQ(std_dir_of(""), "");
  EXPECT_EQ(std_dir_of("."), "std/");
  EXPECT_EQ(std_dir_of("./"), "std/");
  EXPECT_EQ(std_dir_of("/"), "/std/");
  EXPECT_EQ(std_dir_of("//"), "/std/");
  EXPECT_EQ(std_dir_of("/opt/kivo/"), "/opt/kivo/std/");
  EXPECT_EQ(std_dir_of("share/./kivo"), "share/kivo/std/");
}

}  // namespace
}  // namespace kvc
