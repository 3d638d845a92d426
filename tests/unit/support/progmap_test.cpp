// The map section of a program file: an ELF file's ".kivo_map" is read,
// followed by what was appended to the file, and nothing else it holds; an
// ELF file with neither reads as empty; a file of another form or a damaged
// section table reads whole.
#include "support/progmap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"

namespace kvc {
namespace {

struct Sec {
  std::string name;
  uint32_t type;  // 1 bytes in the file, 8 none
  std::string bytes;
};

void put(std::string& s, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// A 64-bit little-endian ELF file: header, `lead` (bytes no section
// holds), the sections' bytes, the name table, the section table, then
// `tail` (bytes appended to the file).
std::string elf(const std::vector<Sec>& secs, const std::string& lead, const std::string& tail = "") {
  std::string f(64, '\0');
  f.replace(0, 4, "\x7f" "ELF");
  f[4] = 2;
  f[5] = 1;
  f += lead;
  std::vector<uint64_t> off;
  for (const Sec& s : secs) {
    off.push_back(f.size());
    if (s.type != 8) f += s.bytes;
  }
  std::string names(1, '\0');
  std::vector<uint64_t> name_at;
  for (const Sec& s : secs) {
    name_at.push_back(names.size());
    names += s.name + '\0';
  }
  const uint64_t names_off = f.size();
  f += names;
  const uint64_t shoff = f.size();
  auto header = [&](uint64_t name, uint32_t type, uint64_t o, uint64_t size) {
    std::string h(64, '\0');
    put(h, 0, name, 4);
    put(h, 4, type, 4);
    put(h, 24, o, 8);
    put(h, 32, size, 8);
    f += h;
  };
  header(0, 0, 0, 0);
  for (size_t i = 0; i < secs.size(); ++i) header(name_at[i], secs[i].type, off[i], secs[i].bytes.size());
  header(names.size() - 1, 3, names_off, names.size());  // its own name is the final NUL: ""
  put(f, 0x28, shoff, 8);
  put(f, 0x3a, 64, 2);
  put(f, 0x3c, secs.size() + 2, 2);
  put(f, 0x3e, secs.size() + 1, 2);
  return f + tail;
}

TEST(ProgramMap, ReadsTheMapSectionAloneOrTheWholeFile) {
  char tmpl[] = "/tmp/kvc-progmap-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string mapped = elf({{".text", 1, "code KIVOPROV"}, {".kivo_map", 1, "the map"}}, "KIVOPROV lead");
  std::string past_end = mapped;
  put(past_end, 0x28, past_end.size() - 64, 8);  // the section table runs past the end
  struct Row {
    const char* what;
    std::string bytes;
    std::string want;
  } rows[] = {
      {"the map section only", mapped, "the map"},
      {"the map section last", elf({{".data", 1, "d"}, {".kivo_map", 1, "m"}, {".x", 1, "x"}}, ""), "m"},
      {"no map section", elf({{".text", 1, "code"}}, "KIVOPROV"), ""},
      {"the map section, then what was appended", elf({{".kivo_map", 1, "m"}, {".y", 1, "y"}}, "", "tail"), "mtail"},
      {"only what was appended", elf({{".text", 1, "code"}}, "", "KIVODOCS tail"), "KIVODOCS tail"},
      {"a map section without bytes", elf({{".kivo_map", 8, "zzzz"}}, ""), ""},
      {"a name that only begins like it", elf({{".kivo_map2", 1, "no"}}, ""), ""},
      {"not an ELF file", "MZ whatever KIVOPROV", "MZ whatever KIVOPROV"},
      {"a 32-bit ELF file", "\x7f" "ELF\x01\x01" + std::string(70, 'a'), "\x7f" "ELF\x01\x01" + std::string(70, 'a')},
      {"a section table past the end", past_end, past_end},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(write_file(dir + "/f", r.bytes));
    EXPECT_EQ(program_map_bytes(dir + "/f"), r.want) << r.what;
  }
  EXPECT_EQ(program_map_bytes(dir + "/missing"), "");
  unlink((dir + "/f").c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace kvc
