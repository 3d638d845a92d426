// Measuring a built executable against its target's budgets: the section
// headers of a 64-bit little-endian ELF file are read with every offset
// and sum checked, so that a damaged or hostile file can neither send the
// reader outside it nor wrap a usage into a small number.
#include "pkg/budgets.h"

#include <iostream>
#include <limits>

#include "support/files.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr uint64_t kHeaderSize = 64;  // the part of a section header read
constexpr uint64_t kAlloc = 2;        // sh_flags: occupies memory at run time
constexpr uint64_t kWrite = 1;        // sh_flags: writable
constexpr uint64_t kNoBits = 8;       // sh_type: zero-filled, no contents

void out_line(const std::string& line) { std::cout << line << '\n' << std::flush; }

// a += b within int64_t; false (a unchanged) when it would not fit.
bool add_to(int64_t& a, uint64_t b) {
  if (b > static_cast<uint64_t>(kMax) || a > kMax - static_cast<int64_t>(b)) return false;
  a += static_cast<int64_t>(b);
  return true;
}

const Target* target_at(const PkgState& st, int64_t index) {
  if (index < 0 || st.pkgs.empty()) return nullptr;
  const auto& targets = st.pkgs[0].targets;
  if (index >= static_cast<int64_t>(targets.size())) return nullptr;
  return &targets[static_cast<size_t>(index)];
}

}  // namespace

uint64_t pk_le(std::string_view bytes, uint64_t pos, int n) {
  uint64_t v = 0;
  for (int k = n - 1; k >= 0; --k) {
    uint64_t at = pos + static_cast<uint64_t>(k);
    uint8_t b = at >= pos && at < bytes.size() ? static_cast<uint8_t>(bytes[at]) : 0;
    v = (v << 8) | b;
  }
  return v;
}

std::string pk_kib(int64_t n) {
  if (n < 10240) return std::to_string(n) + " B";
  return std::to_string(n / 1024) + " KiB";
}

std::string pk_bytes(int64_t n) {
  if (n < 10240) return std::to_string(n) + " B";
  return std::to_string(n) + " B (" + std::to_string(n / 1024) + " KiB)";
}

std::string pk_pct(int64_t milli) {
  std::string whole = std::to_string(milli / 1000);
  int64_t rest = milli % 1000;
  if (rest == 0) return whole;
  int digits = 3;
  while (rest % 10 == 0) {
    rest /= 10;
    --digits;
  }
  std::string frac = std::to_string(rest);
  frac.insert(0, static_cast<size_t>(digits) - frac.size(), '0');
  return whole + "." + frac;
}

bool pk_usage(const DiagState& diag, const std::string& label, int64_t used, int64_t budget,
              bool overflow) {
  // A usage too large to count is said so, and is over any budget.
  const std::string shown =
      overflow ? "more than " + std::to_string(kMax) + " B (the section sizes do not add up in 64 bits)"
               : pk_bytes(used);
  if (budget <= 0) {
    out_line("  " + label + ": " + shown + " (no budget)");
    return true;
  }
  if (overflow) {
    say_error(diag, "", "E0221", label + ": " + shown + " / " + pk_kib(budget) + ": over budget");
    return false;
  }
  // In 128 bits: used * 100 does not fit in 64 for the largest usages.
  const int64_t p = static_cast<int64_t>(static_cast<__int128>(used) * 100 / budget);
  const std::string against = pk_bytes(used) + " / " + pk_kib(budget) + " (" + std::to_string(p) + "%)";
  if (used > budget) {
    say_error(diag, "", "E0221", label + ": " + against + ": over budget by " + pk_kib(used - budget));
    return false;
  }
  out_line("  " + label + ": " + against);
  return true;
}

ElfUsage pk_elf_usage(std::string_view image) {
  ElfUsage u;
  if (image.size() < 64 || image.substr(0, 4) != "\x7f" "ELF" || image[4] != 2 || image[5] != 1)
    return u;
  u.elf = true;
  const uint64_t len = image.size();
  const uint64_t shoff = pk_le(image, 40, 8);
  const uint64_t entsize = pk_le(image, 58, 2);
  const uint64_t shnum = pk_le(image, 60, 2);
  for (uint64_t i = 0; i < shnum; ++i) {
    // shoff + i * entsize + 64 <= len, without computing a sum that wraps:
    // i * entsize is below 2^32.
    if (shoff > len) break;
    const uint64_t room = len - shoff;
    const uint64_t step = i * entsize;
    if (step > room || room - step < kHeaderSize) break;
    const uint64_t h = shoff + step;
    const uint64_t type = pk_le(image, h + 4, 4);
    const uint64_t flags = pk_le(image, h + 8, 8);
    const uint64_t size = pk_le(image, h + 32, 8);
    if ((flags & kAlloc) == 0) continue;
    const bool ro = (flags & kWrite) == 0, zero = !ro && type == kNoBits;
    int64_t& sum = ro ? u.read_only : zero ? u.zero : u.data;
    bool& over = ro ? u.read_only_over : zero ? u.zero_over : u.data_over;
    if (!add_to(sum, size)) over = true;
  }
  return u;
}

int pk_budgets_of(const DiagState& diag, const std::string& exe, const Target& t) {
  if (t.flash_bytes == 0 && t.ram_bytes == 0 && t.stack_bytes == 0 && t.heap_bytes == 0 &&
      t.cpu_max_milli == 0)
    return 0;
  out_line("budgets of " + t.name + " (" + exe + "):");
  std::string image;
  if (!read_file(exe, image)) image.clear();
  const ElfUsage u = pk_elf_usage(image);
  if (!u.elf) {
    out_line("  flash, RAM: measured from 64-bit ELF files only, for now: not checked");
    return 0;
  }
  int64_t flash = u.read_only, ram = u.data;
  const bool flash_over =
      u.read_only_over || u.data_over || !add_to(flash, static_cast<uint64_t>(u.data));
  const bool ram_over = u.data_over || u.zero_over || !add_to(ram, static_cast<uint64_t>(u.zero));
  bool ok = pk_usage(diag, "flash (text + rodata + data)", flash, t.flash_bytes, flash_over);
  ok = pk_usage(diag, "RAM (data + bss)", ram, t.ram_bytes, ram_over) && ok;
  if (t.stack_bytes > 0) out_line("  stack: " + pk_kib(t.stack_bytes) + " budget: not measured yet");
  if (t.heap_bytes > 0) out_line("  heap: " + pk_kib(t.heap_bytes) + " budget: not measured yet");
  if (t.cpu_max_milli > 0)
    out_line("  CPU: " + pk_pct(t.cpu_max_milli) + "% over " + std::to_string(t.cpu_window_ms) +
             " ms budget: not measured yet");
  return ok ? 0 : 1;
}

int check_budgets(const PkgState& st, const DiagState& diag, const std::string& exe, int64_t index) {
  const Target* t = target_at(st, index);
  return t ? pk_budgets_of(diag, exe, *t) : 0;
}

std::string target_on_failure(const PkgState& st, int64_t index) {
  const Target* t = target_at(st, index);
  return t ? t->on_failure : "";
}

std::string target_profile(const PkgState& st, int64_t index) {
  const Target* t = target_at(st, index);
  return t ? t->profile : "";
}

}  // namespace kvc
