// kvc trace on program files built by hand around a trap map: naming of
// offsets (before the first function, past the last, a line record before
// the function's start, inlined code, hidden functions), the suppression
// after a spawned task's frame, report shapes, and damaged or foreign files
// read without leaving their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/trace/trace.h"

namespace kvc {
namespace {

struct Fn {
  uint32_t code;
  std::string name;  // a leading "\x01" marks a spawned task's bottom
};

struct Line {
  uint32_t code, word;
  std::string inlined;  // "" for the function's own code
  uint32_t call = 0;    // the line word of the inlined call
  // The inlined call whose body holds that call, "" for none, and its line word.
  std::string outer = "";
  uint32_t outer_call = 0;
};

void u32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A program file: `lead` bytes of other content, then a map as the
// emitter lays it out (records, inlined call sites, then the string
// pool), then `tail`.
struct MapFile {
  std::vector<Fn> fns;
  std::vector<Line> lines;
  std::vector<std::string> files = {"<prelude>", "f.kv"};
  uint32_t id = 0xabc123;
  std::string lead = std::string(40, 'x'), tail = "trailing bytes";

  std::string bytes() const {
    std::string pool, sites;
    const uint32_t records = static_cast<uint32_t>(24 + 8 * fns.size() + 12 * lines.size() + 4 * files.size());
    uint32_t nsites = 0;
    for (const Line& l : lines) nsites += (l.inlined.empty() ? 0 : 1) + (l.outer.empty() ? 0 : 1);
    const uint32_t strings = records + 12 * nsites;
    auto add = [&](const std::string& s) {
      const uint32_t off = strings + static_cast<uint32_t>(pool.size());
      pool += s;
      pool += '\0';
      return off;
    };
    auto site = [&](const std::string& name, uint32_t call, uint32_t parent) {
      const uint32_t off = records + static_cast<uint32_t>(sites.size());
      u32(sites, add(name));
      u32(sites, call);
      u32(sites, parent);
      return off;
    };
    std::vector<uint32_t> fn_names, file_names, inl_sites;
    for (const Fn& f : fns) fn_names.push_back(add(f.name));
    for (const std::string& f : files) file_names.push_back(add(f));
    for (const Line& l : lines) {
      const uint32_t outer = l.outer.empty() ? 0 : site(l.outer, l.outer_call, 0);
      inl_sites.push_back(l.inlined.empty() ? 0 : site(l.inlined, l.call, outer));
    }
    std::string b = lead + "KIVOMAP1";
    u32(b, id);
    u32(b, static_cast<uint32_t>(fns.size()));
    u32(b, static_cast<uint32_t>(lines.size()));
    u32(b, static_cast<uint32_t>(files.size()));
    for (size_t i = 0; i < fns.size(); i++) {
      u32(b, fns[i].code);
      u32(b, fn_names[i]);
    }
    for (size_t i = 0; i < lines.size(); i++) {
      u32(b, lines[i].code);
      u32(b, lines[i].word);
      u32(b, inl_sites[i]);
    }
    for (uint32_t n : file_names) u32(b, n);
    return b + sites + pool + tail;
  }
};

constexpr uint32_t kF1 = 1u << 20;  // file id 1: "f.kv"

MapFile sample() {
  MapFile m;
  m.fns = {{0x10, "f"}, {0x40, ""}, {0x60, "\x01task, spawned"}, {0x80, "(copy and print routines)"}};
  m.lines = {{0x08, kF1 | 1, ""},  {0x10, kF1 | 3, ""}, {0x20, kF1 | 3, "g", kF1 | 4},
             {0x30, kF1 | 5, ""},  {0x70, kF1 | 9, ""}, {0x78, kF1 | 2, "g", kF1 | 6, "h", kF1 | 7}};
  return m;
}

TEST(Trace, FindsTheLastMapThatFitsItsFile) {
  const std::string b = sample().bytes();
  EXPECT_EQ(tr_find_map(b), 40);
  // A second, later copy wins; a magic whose tables would pass the end
  // of the file, or with no function, does not count.
  std::string two = b + b;
  EXPECT_EQ(tr_find_map(two), static_cast<int64_t>(b.size()) + 40);
  std::string cut = b.substr(0, 40 + 24 + 8 * 4 + 12 * 6 - 1);
  EXPECT_EQ(tr_find_map(cut), -1);
  MapFile none;
  EXPECT_EQ(tr_find_map(none.bytes()), -1);
  EXPECT_EQ(tr_find_map(""), -1);
  EXPECT_EQ(tr_find_map("KIVOMAP1"), -1);
  // Counts near 2^32 do not wrap the size test.
  std::string huge = "KIVOMAP1";
  u32(huge, 1);
  u32(huge, 0xFFFFFFFF);
  u32(huge, 0xFFFFFFFF);
  u32(huge, 0);
  EXPECT_EQ(tr_find_map(huge + std::string(64, '\0')), -1);
}

TEST(Trace, NamesOffsets) {
  const std::string b = sample().bytes();
  const uint64_t m = static_cast<uint64_t>(tr_find_map(b));
  struct Case {
    uint64_t x;
    bool pos;
    const char* named;
    bool child;
  };
  const Case cases[] = {
      {0x05, true, "?", false},                                // before the first function
      {0x10, true, "f (f.kv:3)", false},                       // at its start
      {0x12, false, "f", false},                               // name alone
      {0x24, true, "g (f.kv:3), inlined into f", false},       // inlined code
      {0x34, true, "f (f.kv:5)", false},
      {0x44, true, "", false},                                 // hidden function
      {0x64, true, "task, spawned", true},                     // its line record lies before it
      {0x74, true, "task, spawned (f.kv:9)", true},
      {0x7c, true, "g (f.kv:2), inlined into task, spawned", true},  // inlined twice
      {0x9999, true, "(copy and print routines)", false},  // past the last function
  };
  for (const Case& c : cases) {
    TraceMark mark;
    EXPECT_EQ(tr_where(b, m, c.x, c.pos, mark), c.named) << std::hex << c.x;
    EXPECT_EQ(mark.child, c.child) << std::hex << c.x;
  }
}

TEST(Trace, ReportLines) {
  const std::string b = sample().bytes();
  const uint64_t m = static_cast<uint64_t>(tr_find_map(b));
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  at +0x34", "  at f (f.kv:5)"},
      // Inlined code: a frame for each call inlined, at the line of the call.
      {"  at +0x24", "  at g (f.kv:3), inlined into f\n  at f (f.kv:4)"},
      {"  at +0x7c",
       "  at g (f.kv:2), inlined into task, spawned\n  at h (f.kv:6), inlined into task, spawned\n"
       "  at task, spawned (f.kv:7)"},
      {"  7x  +0x24", "  7x  g (f.kv:3), inlined into f"},
      {"  at +0x44", "(hidden)"},
      {"  at +0x5", "  at ?"},
      {"  awaited by +0x34", "  awaited by f"},
      {"  7x  +0x34", "  7x  f (f.kv:5)"},
      {"  at +0x1A", "  at +0x1A"},
      {"  at +0x0000000000000034", "  at +0x0000000000000034"},
      {"  at +0x34 trailing", "  at +0x34 trailing"},
      {"  at +0x", "  at +0x"},
      {"7x  +0x34", "7x  +0x34"},
      {"  (build abc123: kvc trace <program> < this report, to name the frames)", ""},
      {"  (build zz: kvc trace <program> < this report, to name the frames)",
       "  (a trap of build zz; this program file is build abc123: the names may be wrong)"},
      {"  (build 1", "  (a trap of build 1; this program file is build abc123: the names may be wrong)"},
      {"trap: arithmetic overflow", "trap: arithmetic overflow"},
  };
  for (const Case& c : cases) {
    TraceMark mark;
    EXPECT_EQ(tr_line(b, m, c.in, mark), c.out) << c.in;
  }
}

TEST(Trace, ReportsFilteredAsTheRuntimePrintsThem) {
  const std::string b = sample().bytes();
  const uint64_t m = static_cast<uint64_t>(tr_find_map(b));
  struct Case {
    const char* report;
    const char* printed;
  };
  const Case cases[] = {
      // Hidden frames disappear, the matching build line too.
      {"trap: x\n  at +0x34\n  at +0x44\n  (build abc123: kvc trace ...)\n",
       "trap: x\n  at f (f.kv:5)\n"},
      // After a spawned task's bottom frame, frames are left out up to the
      // next line of another kind; that line and what follows are kept.
      {"trap: x\n  at +0x74\n  at +0x34\n  at +0x12\n  awaited by +0x34\n  at +0x34\n",
       "trap: x\n  at task, spawned (f.kv:9)\n  awaited by f\n  at f (f.kv:5)\n"},
      // A dropped hidden frame ends the suppression as well.
      {"  at +0x74\n  at +0x44\n  at +0x34\n", "  at task, spawned (f.kv:9)\n  at f (f.kv:5)\n"},
      // No final newline: the last line still counts; empty lines stay.
      {"a\n\n  at +0x34", "a\n\n  at f (f.kv:5)\n"},
      {"", ""},
      {"\n", "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(tr_report(b, m, c.report), c.printed) << c.report;
}

TEST(Trace, DamagedMapsAreReadInsideTheFile) {
  // Name offsets and the file table pointing outside the file, and a file
  // index beyond the table: names read as "?", positions fall back to the
  // name alone, nothing is read past the end.
  MapFile mf = sample();
  mf.tail.clear();
  std::string b = mf.bytes();
  const uint64_t m = static_cast<uint64_t>(tr_find_map(b));
  const size_t fn0 = m + 24;
  std::string bad = b;
  for (int i = 0; i < 4; i++) bad[fn0 + 4 + i] = static_cast<char>(0xFF);  // f's name offset
  TraceMark mark;
  EXPECT_EQ(tr_where(bad, m, 0x12, false, mark), "?");
  EXPECT_EQ(tr_where(bad, m, 0x34, true, mark), "? (f.kv:5)");
  // A file index beyond the file count: the name alone.
  MapFile far = sample();
  far.lines[3].word = (7u << 20) | 5;
  const std::string fb = far.bytes();
  EXPECT_EQ(tr_where(fb, static_cast<uint64_t>(tr_find_map(fb)), 0x34, true, mark), "f");
  // The file table cut off by the end of the file: the name alone.
  const size_t files_at = m + 24 + 8 * 4 + 12 * 6;
  const std::string cut = b.substr(0, files_at + 2);
  ASSERT_EQ(tr_find_map(cut), static_cast<int64_t>(m));
  EXPECT_EQ(tr_where(cut, m, 0x34, true, mark), "?");  // the names lay past the cut
  EXPECT_EQ(tr_report(cut, m, "  at +0x34\n  at +0x44\n"), "  at ?\n  at ?\n");
  // A chain of inlined call sites that loops is followed a bounded number
  // of steps.
  std::string loop = b;
  const uint32_t site = tr_u32(b, m + 24 + 8 * 4 + 12 * 2 + 8);
  for (int i = 0; i < 4; i++) loop[m + site + 8 + i] = static_cast<char>((site >> (8 * i)) & 0xFF);
  const std::string frames = tr_line(loop, m, "  at +0x24", mark);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), '\n'), 256);
  // A name without its NUL ends at the end of the file.
  EXPECT_EQ(tr_cstr("abc", 1), "bc");
  EXPECT_EQ(tr_cstr("abc", 3), "?");
  EXPECT_EQ(tr_u32("abc", 0), 0u);
  EXPECT_EQ(tr_u32("abcd", UINT64_MAX - 1), 0u);
}

TEST(Trace, SmallReaders) {
  EXPECT_EQ(tr_hex("0"), 0);
  EXPECT_EQ(tr_hex("1f"), 31);
  EXPECT_EQ(tr_hex("fffffffffffffff"), 0xfffffffffffffffLL);
  EXPECT_EQ(tr_hex("0000000000000000"), -1);  // 16 digits
  EXPECT_EQ(tr_hex("1F"), -1);
  EXPECT_EQ(tr_hex(""), -1);
  EXPECT_EQ(tr_hex("1 "), -1);
  EXPECT_EQ(itos_hex(0), "0");
  EXPECT_EQ(itos_hex(0xabc123), "abc123");
  EXPECT_EQ(itos_hex(UINT64_MAX), "ffffffffffffffff");
  EXPECT_EQ(tr_find("ab  x  +0x1", "x  +0x"), 4);
  EXPECT_EQ(tr_find("ab", "x"), -1);
  EXPECT_TRUE(tr_starts("  at +0x1", "  at "));
  EXPECT_FALSE(tr_starts(" a", "  "));
}

}  // namespace
}  // namespace kvc
