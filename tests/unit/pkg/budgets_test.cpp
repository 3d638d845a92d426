// Target budgets: the size and share texts, the usage lines and E0221, and
// the measuring of ELF section headers, damaged files included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "pkg/budgets.h"
#include "support/files.h"
#include "syntax/diag.h"

namespace kvc {
namespace {

TEST(Budgets, SizeAndShareTexts) {
  EXPECT_EQ(pk_kib(10239), "10239 B");
  EXPECT_EQ(pk_kib(10240), "10 KiB");
  EXPECT_EQ(pk_kib(16383), "15 KiB");
  EXPECT_EQ(pk_bytes(20000), "20000 B (19 KiB)");
  EXPECT_EQ(pk_bytes(512), "512 B");
  const std::pair<int64_t, const char*> pct[] = {
      {60000, "60"}, {12500, "12.5"}, {12050, "12.05"}, {1, "0.001"}, {100000, "100"}, {0, "0"}};
  for (const auto& [milli, text] : pct) EXPECT_EQ(pk_pct(milli), text) << milli;
}

TEST(Budgets, LittleEndianReadsStopAtTheEnd) {
  const std::string b("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
  EXPECT_EQ(pk_le(b, 0, 2), 0x0201u);
  EXPECT_EQ(pk_le(b, 1, 8), 0x0908070605040302u);
  EXPECT_EQ(pk_le(b, 7, 4), 0x0908u);  // past the end reads as 0
  EXPECT_EQ(pk_le(b, UINT64_MAX - 1, 8), 0u);
}

struct Lines {
  std::string out, err;
  bool ok = false;
};

Lines usage(const char* format, int64_t used, int64_t budget, bool overflow = false) {
  DiagState d;
  d.message_format = format;
  Lines l;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  l.ok = pk_usage(d, "flash (text + rodata + data)", used, budget, overflow);
  l.out = testing::internal::GetCapturedStdout();
  l.err = testing::internal::GetCapturedStderr();
  return l;
}

TEST(Budgets, UsageLines) {
  Lines over = usage("short", 20000, 16384);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.out, "");
  EXPECT_EQ(over.err,
            "error[E0221]: flash (text + rodata + data): 20000 B (19 KiB) / 16 KiB (122%): over "
            "budget by 3616 B\n");
  EXPECT_EQ(usage("full", 20000, 16384).err.substr(over.err.size() - 1),
            "\n  = see: kvc explain E0221\n");
  Lines equal = usage("short", 16384, 16384);
  EXPECT_TRUE(equal.ok);
  EXPECT_EQ(equal.out, "  flash (text + rodata + data): 16384 B (16 KiB) / 16 KiB (100%)\n");
  EXPECT_EQ(usage("short", 7, 0).out, "  flash (text + rodata + data): 7 B (no budget)\n");
  // The percentage of the largest usages is computed without overflow.
  Lines huge = usage("short", INT64_MAX, 1000000000);
  EXPECT_FALSE(huge.ok);
  EXPECT_NE(huge.err.find("(922337203685%)"), std::string::npos) << huge.err;
  // A usage too large to sum is over any budget, never a small number.
  Lines wrapped = usage("short", 5, 1000000000, true);
  EXPECT_FALSE(wrapped.ok);
  EXPECT_EQ(wrapped.err,
            "error[E0221]: flash (text + rodata + data): more than 9223372036854775807 B (the "
            "section sizes do not add up in 64 bits) / 976562 KiB: over budget\n");
}

// A 64-bit little-endian ELF image: the file header, then the section
// headers (type, flags, size) at e_shoff = 64.
struct Section {
  uint32_t type;
  uint64_t flags;
  uint64_t size;
};

void put(std::string& s, size_t at, uint64_t v, int n) {
  if (s.size() < at + static_cast<size_t>(n)) s.resize(at + static_cast<size_t>(n), '\0');
  for (int k = 0; k < n; ++k) s[at + static_cast<size_t>(k)] = static_cast<char>(v >> (8 * k));
}

std::string elf(const std::vector<Section>& sections, uint64_t shnum, uint64_t entsize = 64,
                uint64_t shoff = 64) {
  std::string s(64, '\0');
  s.replace(0, 6, "\x7f" "ELF\x02\x01");
  put(s, 40, shoff, 8);
  put(s, 58, entsize, 2);
  put(s, 60, shnum, 2);
  for (size_t i = 0; i < sections.size(); ++i) {
    size_t h = 64 + i * 64;
    put(s, h + 4, sections[i].type, 4);
    put(s, h + 8, sections[i].flags, 8);
    put(s, h + 32, sections[i].size, 8);
    put(s, h + 56, 0, 8);
  }
  return s;
}

constexpr uint32_t kProgBits = 1, kNoBits = 8, kSymTab = 2;
constexpr uint64_t A = 2, W = 1, X = 4;

TEST(Budgets, SectionSums) {
  const std::vector<Section> s = {{0, 0, 0},                // the null section
                                  {kProgBits, A | X, 1000},  // text
                                  {kProgBits, A, 200},       // rodata
                                  {kProgBits, A | W, 30},    // data
                                  {kNoBits, A | W, 4000},    // bss
                                  {kNoBits, W, 77777},       // not allocated
                                  {kSymTab, 0, 99999}};
  ElfUsage u = pk_elf_usage(elf(s, s.size()));
  EXPECT_TRUE(u.elf);
  EXPECT_EQ(u.read_only, 1200);
  EXPECT_EQ(u.data, 30);
  EXPECT_EQ(u.zero, 4000);
  // A table cut inside its fourth header is measured up to the third.
  std::string cut = elf(s, s.size());
  cut.resize(64 + 3 * 64 + 63);
  u = pk_elf_usage(cut);
  EXPECT_EQ(u.read_only, 1200);
  EXPECT_EQ(u.data, 0);
  EXPECT_EQ(u.zero, 0);
}

TEST(Budgets, DamagedHeadersNeitherWrapNorReadOutside) {
  const std::vector<Section> s = {{kProgBits, A, 100}};
  // A table offset near 2^64: offset + 64 would wrap to a small number.
  EXPECT_EQ(pk_elf_usage(elf(s, 1, 64, UINT64_MAX - 10)).read_only, 0);
  // Headers spaced 65535 bytes apart: the second lies outside the file.
  EXPECT_EQ(pk_elf_usage(elf(s, 2, 65535)).read_only, 100);
  // Sizes whose sum does not fit: flagged, and the sum never wraps.
  const std::vector<Section> big = {{kProgBits, A, uint64_t{1} << 62},
                                    {kProgBits, A, uint64_t{1} << 62},
                                    {kProgBits, A | W, UINT64_MAX}};
  ElfUsage u = pk_elf_usage(elf(big, big.size()));
  EXPECT_TRUE(u.read_only_over);
  EXPECT_TRUE(u.data_over);
  EXPECT_FALSE(u.zero_over);
  EXPECT_GE(u.read_only, 0);
  // Not 64-bit little-endian ELF: not measured.
  std::string be = elf(s, 1);
  be[5] = 2;
  EXPECT_FALSE(pk_elf_usage(be).elf);
  EXPECT_FALSE(pk_elf_usage(elf(s, 1).substr(0, 63)).elf);
}

// pk_budgets_of on a file: what it prints and gives.
Lines measure(const std::string& image, const Target& t) {
  std::string path = testing::TempDir() + "kvc-budgets-" + std::to_string(getpid());
  write_file(path, image);
  DiagState d;
  d.message_format = "short";
  Lines l;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  l.ok = pk_budgets_of(d, "prog", t) == 0;  // a name that is not there first
  l.out = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  l.ok = pk_budgets_of(d, path, t) == 0;
  l.out += testing::internal::GetCapturedStdout();
  l.err = testing::internal::GetCapturedStderr();
  std::filesystem::remove(path);
  size_t at;
  while ((at = l.out.find(path)) != std::string::npos) l.out.replace(at, path.size(), "P");
  return l;
}

TEST(Budgets, Reports) {
  Target t;
  t.name = "tiny";
  t.flash_bytes = 1000;
  t.heap_bytes = 1048576;
  t.cpu_max_milli = 12500;
  t.cpu_window_ms = 10;
  const std::vector<Section> s = {{kProgBits, A | X, 900}, {kProgBits, A | W, 200}, {kNoBits, A | W, 50}};
  Lines over = measure(elf(s, s.size()), t);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.out,
            "budgets of tiny (prog):\n"
            "  flash, RAM: measured from 64-bit ELF files only, for now: not checked\n"
            "budgets of tiny (P):\n"
            "  RAM (data + bss): 250 B (no budget)\n"
            "  heap: 1024 KiB budget: not measured yet\n"
            "  CPU: 12.5% over 10 ms budget: not measured yet\n");
  EXPECT_EQ(over.err, "error[E0221]: flash (text + rodata + data): 1100 B / 1000 B (110%): over budget by 100 B\n");
  // Sizes that do not add up in 64 bits are over the budget.
  const std::vector<Section> wrap = {{kProgBits, A, INT64_MAX}, {kProgBits, A | W, 2}};
  t.flash_bytes = INT64_MAX;
  Lines wrapped = measure(elf(wrap, wrap.size()), t);
  EXPECT_FALSE(wrapped.ok);
  EXPECT_NE(wrapped.err.find("error[E0221]: flash (text + rodata + data): more than"), std::string::npos);
  // No budget but a window: no report at all.
  Target quiet;
  quiet.cpu_window_ms = 10;
  Lines none = measure(elf(s, s.size()), quiet);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.out, "");
}

TEST(Budgets, TargetAccessors) {
  PkgState st;
  EXPECT_EQ(target_profile(st, 0), "");
  Package p;
  Target t;
  t.profile = "p/app.kvs";
  t.on_failure = "halt";
  p.targets.push_back(t);
  st.pkgs.push_back(p);
  EXPECT_EQ(target_profile(st, 0), "p/app.kvs");
  EXPECT_EQ(target_on_failure(st, 0), "halt");
  EXPECT_EQ(target_on_failure(st, 1), "");
  EXPECT_EQ(target_on_failure(st, -1), "");
  DiagState d;
  EXPECT_EQ(check_budgets(st, d, "/nonexistent", 5), 0);
}

}  // namespace
}  // namespace kvc
