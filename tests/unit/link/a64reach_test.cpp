// Branch reach on arm64: the size bounds read from a macro file, which
// branches the pass lengthens and into what, and, through the assembler,
// that no branch it leaves alone falls out of reach at the edge of the
// range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "link/a64reach.h"
#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

// Helpers (a compare with either arm of an .if), a branch macro built on
// one, and macros that cannot be written out with their branch inverted.
const char* const kMacros =
    ".macro __h r, k\n"
    " .if (\\k) < 10\n"
    "  cmp \\r, #(\\k)\n"
    " .else\n"
    "  movz x16, #(\\k)\n"
    "  cmp \\r, x16\n"
    " .endif\n"
    ".endm\n"
    ".macro _BX a, k, L\n"
    "  __h \\a, \\k\n"
    "  b.eq \\L   // equal\n"
    ".endm\n"
    ".macro _FIT a, L\n"
    "  cmp \\a, \\a\\()_w, sxtb\n"
    "  b.ne \\L\n"
    ".endm\n"
    ".macro _TB r, L\n"
    "  tbnz \\r, #3, \\L\n"
    ".endm\n"
    ".macro _TWICE r, L\n"
    "  cbz \\r, \\L\n"
    "  cbnz \\r, \\L\n"
    ".endm\n"
    ".macro _LOCAL r, L\n"
    "  cbz \\r, .Lx\\@\n"
    "  mov \\r, #1\n"
    ".Lx\\@:\n"
    "  cbz \\r, \\L\n"
    ".endm\n"
    ".macro _NOTLAST r, L\n"
    "  cbz \\r, \\L\n"
    "  mov \\r, #1\n"
    ".endm\n"
    ".macro _DATA\n"
    "  .quad 1, 2\n"
    "  .p2align 4\n"
    ".endm\n"
    ".macro _LOOP1\n"
    "  _LOOP2\n"
    ".endm\n"
    ".macro _LOOP2\n"
    "  _LOOP1\n"
    ".endm\n";

TEST(A64Macros, SizesAndInvertibleBranches) {
  const A64Macros m = a64_macros(kMacros);
  struct Row {
    const char* name;
    int64_t bytes;
    int32_t label_param;
    int64_t reach;
  };
  const Row rows[] = {
      {"__h", 12, -1, 0},            // both arms of the .if
      {"_BX", 16, 2, 1 << 20},       // the helper and the branch
      {"_FIT", 8, 1, 1 << 20},
      {"_TB", 4, 1, 1 << 15},        // test-and-branch reaches 32 KiB
      {"_TWICE", 8, -1, 0},          // the label is used twice
      {"_LOCAL", 12, -1, 0},         // labels of its own
      {"_NOTLAST", 8, -1, 0},        // the branch is not the last line
      {"_DATA", 16 + 15, -1, 0},     // data and the most padding
      {"_LOOP1", kA64Unbounded, -1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto it = m.index.find(r.name);
    ASSERT_NE(it, m.index.end());
    size_t i = static_cast<size_t>(it->second);
    EXPECT_EQ(m.bytes[i], r.bytes);
    EXPECT_EQ(m.label_param[i], r.label_param);
    if (r.label_param >= 0) {
      EXPECT_EQ(m.reach[i], r.reach);
    }
  }
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST(A64Reach, Rewrites) {
  const std::string defs = kMacros;
  const A64Macros m = a64_macros(defs);
  const std::string far = "\t.skip 1048576\n";
  struct Row {
    const char* what;
    std::string in, out;  // out "" when the text stays as it is
  };
  const Row rows[] = {
      {"near forward branch", "\tb.eq L1\n\t.skip 4096\nL1:\n", ""},
      {"far forward branch", "\tb.eq L1\n" + far + "L1:\n",
       "\tb.ne Lfar0\n\tb L1\nLfar0:\n" + far + "L1:\n"},
      {"far backward cbz, then a near one", "L1:\n" + far + "\tcbz x0, L1\nL2:\n\tcbz x1, L2\n",
       "L1:\n" + far + "\tcbnz x0, Lfar0\n\tb L1\nLfar0:\nL2:\n\tcbz x1, L2\n"},
      {"cbnz", "\tcbnz w3, L1\n" + far + "L1:\n", "\tcbz w3, Lfar0\n\tb L1\nLfar0:\n" + far + "L1:\n"},
      {"tbz past 32 KiB", "\ttbz x1, #63, L1\n\t.skip 40000\nL1:\n",
       "\ttbnz x1, #63, Lfar0\n\tb L1\nLfar0:\n\t.skip 40000\nL1:\n"},
      {"every condition pair", "\tb.hs L1\n\tb.lo L1\n\tb.vs L1\n\tb.gt L1\n" + far + "L1:\n",
       "\tb.lo Lfar0\n\tb L1\nLfar0:\n\tb.hs Lfar1\n\tb L1\nLfar1:\n\tb.vc Lfar2\n\tb L1\nLfar2:\n"
       "\tb.le Lfar3\n\tb L1\nLfar3:\n" + far + "L1:\n"},
      {"a label on the branch's line stays", "X:\tb.eq L1\n" + far + "L1:\n",
       "X:\tb.ne Lfar0\n\tb L1\nLfar0:\n" + far + "L1:\n"},
      {"a macro's body, its branch inverted", "\t_BX x2, 500, L1\n" + far + "L1:\n",
       "\t__h x2, 500\n\tb.ne Lfar0\n\tb L1\nLfar0:\n" + far + "L1:\n"},
      {"parameters joined to text", "\t_FIT x3, L1\n" + far + "L1:\n",
       "\tcmp x3, x3_w, sxtb\n\tb.eq Lfar0\n\tb L1\nLfar0:\n" + far + "L1:\n"},
      {"a macro that cannot be inverted stays", "\t_TWICE x0, L1\n" + far + "L1:\n", ""},
      {"a // inside a string is data, not a comment: its bytes count",
       "\tb.eq L1\n\t.ascii \"x // y\"\n\t.skip 1048560\nL1:\n",
       "\tb.ne Lfar0\n\tb L1\nLfar0:\n\t.ascii \"x // y\"\n\t.skip 1048560\nL1:\n"},
      {"a comment after the branch holding a quote", "\tb.eq L1 // \"L2\n" + far + "L1:\n",
       "\tb.ne Lfar0\n\tb L1\nLfar0:\n" + far + "L1:\n"},
      {"a label outside the text", "\tb.eq rt_elsewhere\n" + far, ""},
      {"a numeric local label", "\tb.eq 1f\n" + far + "1:\n", ""},
      {"a label in another section", "\tb.eq L1\n" + far + "\t.data\nL1:\n", ""},
      {"data in another section does not count", "\tb.eq L1\n\t.data\n" + far + "\t.text\nL1:\n", ""},
      {"a macro defined in the text is not code", "\tb.eq L1\n.macro _BIG\n" + far + ".endm\nL1:\n", ""},
      {"an unknown macro may be of any size", "\tb.eq L1\n\t_UNKNOWN x0\nL1:\n",
       "\tb.ne Lfar0\n\tb L1\nLfar0:\n\t_UNKNOWN x0\nL1:\n"},
      {"a padding of unknown size", "\tb.eq L1\n\t.skip N\nL1:\n",
       "\tb.ne Lfar0\n\tb L1\nLfar0:\n\t.skip N\nL1:\n"},
      // _DATA is 31 bytes at most: the label lies 8 + 31n bytes on.
      {"macros' sizes add up, short of the reach", "\tb.eq L1\n" + repeat("\t_DATA\n", 33800) + "L1:\n", ""},
      {"macros' sizes add up, past the reach", "\tb.eq L1\n" + repeat("\t_DATA\n", 33850) + "L1:\n",
       "\tb.ne Lfar0\n\tb L1\nLfar0:\n" + repeat("\t_DATA\n", 33850) + "L1:\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(a64_reach(r.in, m), r.out.empty() ? r.in : r.out);
  }
}

bool have(const std::string& tool) {
  std::string out;
  return run_child_capture({"sh", "-c", "command -v " + tool}, out) == 0;
}

// Forward and backward branches of both ranges, with the label a little
// short of, at and a little past the edge, and forward branches with a
// lengthened branch between them and their label: every text the pass
// gives back assembles, and a branch well inside its range is left alone.
TEST(A64Reach, EdgesAssemble) {
  if (!have("aarch64-linux-gnu-as")) FAIL() << "aarch64-linux-gnu-as is missing (scripts/deps.sh installs it)";
  char tmpl[] = "/tmp/kvc-reach-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const A64Macros none = a64_macros("");
  struct Form {
    const char* branch;  // with L for the label
    int64_t reach;
  };
  const Form forms[] = {{"b.eq L", 1 << 20}, {"cbz x0, L", 1 << 20}, {"tbnz x0, #5, L", 1 << 15}};
  int failures = 0;
  for (const Form& f : forms) {
    std::string br = f.branch;
    br.replace(br.size() - 1, 1, "L1");
    for (int64_t pad = f.reach - 40; pad <= f.reach + 8; pad += 4) {
      const std::string skip = "\t.skip " + std::to_string(pad) + "\n";
      const std::pair<const char*, std::string> shapes[] = {
          {"forward", "\t" + br + "\n" + skip + "L1:\n\tret\n"},
          {"backward", "L1:\n" + skip + "\t" + br + "\n\tret\n"},
          {"forward past a lengthened branch",
           "\t" + br + "\n\tb.eq L2\n" + skip + "L1:\n\t.skip 1048576\nL2:\n\tret\n"},
      };
      for (const auto& [shape, in] : shapes) {
        const std::string out = a64_reach(in, none);
        if (pad < f.reach - 16 && in.find("L2") == std::string::npos) {
          EXPECT_EQ(out, in) << br << " " << shape << " over " << pad;
        }
        ASSERT_TRUE(write_file(dir + "/t.s", out));
        if (run_child({"aarch64-linux-gnu-as", dir + "/t.s", "-o", dir + "/t.o"}) != 0) {
          failures++;
          ADD_FAILURE() << br << " " << shape << " over " << pad;
        }
      }
    }
  }
  if (failures == 0) std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace kvc
