// Reads the map section of an ELF program file, and what was appended
// after its sections, through its section table; any other form of file
// is read whole.
#include "support/progmap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "support/files.h"

namespace kvc {

namespace {

constexpr char kMapSection[] = ".kivo_map";
constexpr size_t kEhdrSize = 64;
constexpr size_t kShdrSize = 64;
constexpr uint32_t kShtNobits = 8;
// A section-name table larger than this is taken for a damaged file.
constexpr uint64_t kMaxNames = uint64_t{1} << 20;

uint64_t le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Reads exactly n bytes at off; false on a short read or an error.
bool read_at(int fd, uint64_t off, size_t n, std::string& out) {
  out.resize(n);
  size_t have = 0;
  while (have < n) {
    const ssize_t r = ::pread(fd, out.data() + have, n - have, static_cast<off_t>(off + have));
    if (r <= 0) return false;
    have += static_cast<size_t>(r);
  }
  return true;
}

struct Section {
  uint32_t name = 0;
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

Section section_at(const std::string& table, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(table.data()) + i * kShdrSize;
  return {static_cast<uint32_t>(le(p, 4)), static_cast<uint32_t>(le(p + 4, 4)), le(p + 24, 8), le(p + 32, 8)};
}

enum class Found { elf, not_elf };

// Reads the map section's bytes (when there is one) into `out`, and sets
// `end` to where the sections and the section table end: what follows was
// appended to the file.
Found find_map(int fd, uint64_t file_size, std::string& out, uint64_t& end) {
  std::string h;
  if (file_size < kEhdrSize || !read_at(fd, 0, kEhdrSize, h)) return Found::not_elf;
  const auto* e = reinterpret_cast<const unsigned char*>(h.data());
  if (std::memcmp(e, "\x7f" "ELF", 4) != 0 || e[4] != 2 || e[5] != 1) return Found::not_elf;
  const uint64_t shoff = le(e + 0x28, 8);
  const uint64_t shentsize = le(e + 0x3a, 2);
  const uint64_t shnum = le(e + 0x3c, 2);
  const uint64_t shstrndx = le(e + 0x3e, 2);
  // No section table, extended numbering, or a table past the end: the
  // whole file is searched instead.
  if (shoff == 0 || shnum == 0 || shentsize != kShdrSize || shstrndx >= shnum) return Found::not_elf;
  if (shoff > file_size || shnum * kShdrSize > file_size - shoff) return Found::not_elf;
  std::string table;
  if (!read_at(fd, shoff, static_cast<size_t>(shnum * kShdrSize), table)) return Found::not_elf;
  end = shoff + shnum * kShdrSize;
  for (size_t i = 0; i < shnum; ++i) {
    const Section s = section_at(table, i);
    if (s.type == kShtNobits) continue;
    if (s.offset > file_size || s.size > file_size - s.offset) return Found::not_elf;
    end = std::max(end, s.offset + s.size);
  }
  const Section names = section_at(table, static_cast<size_t>(shstrndx));
  if (names.size > kMaxNames) return Found::not_elf;
  std::string text;
  if (!read_at(fd, names.offset, static_cast<size_t>(names.size), text)) return Found::not_elf;
  for (size_t i = 0; i < shnum; ++i) {
    const Section s = section_at(table, i);
    if (s.name >= text.size() || std::strcmp(text.c_str() + s.name, kMapSection) != 0) continue;
    if (s.type == kShtNobits) return Found::elf;
    return read_at(fd, s.offset, static_cast<size_t>(s.size), out) ? Found::elf : Found::not_elf;
  }
  return Found::elf;
}

}  // namespace

std::string program_map_bytes(const std::string& path) {
  int fd = -1;
  int64_t size = 0;
  std::string out;
  if (open_input(path, kMaxInputBytes, fd, size) != ReadResult::ok) return out;
  const auto file_size = static_cast<uint64_t>(size);
  uint64_t end = 0;
  if (find_map(fd, file_size, out, end) == Found::not_elf) {
    read_open_input(fd, size, out, kMaxInputBytes);
    return out;
  }
  std::string appended;
  if (end < file_size && !read_at(fd, end, static_cast<size_t>(file_size - end), appended)) appended.clear();
  ::close(fd);
  return out + appended;
}

}  // namespace kvc
