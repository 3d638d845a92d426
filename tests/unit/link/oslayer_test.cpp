// The two Linux layers of the macro language name the same system calls:
// every SYS_ name one defines the other defines too, and a _SYSCALL by
// each name assembles on both architectures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace kvc {
namespace {

// Only a line that begins with ".set SYS_" at its first column counts, so indented or commented
// lines are passed over. Dropping the five characters of ".set " leaves the name up to the comma:
// in ".set SYS_WRITE, 1" the comma is at 14, and substr(5, 9) gives SYS_WRITE. A last line without
// a newline is still read.
std::set<std::string> sys_names(const std::string& text) {
  std::set<std::string> names;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    if (line.rfind(".set SYS_", 0) == 0) names.insert(line.substr(5, line.find(',') - 5));
    pos = nl + 1;
  }
  return names;
}

// The difference goes one way only, so the test calls it twice with the arguments swapped. The
// names come out in the set's sorted order.
std::vector<std::string> missing(const std::set<std::string>& from, const std::set<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& n : from)
    if (!in.count(n)) out.push_back(n);
  return out;
}

bool have(const std::string& tool) {
  std::string out;
  return run_child_capture({"sh", "-c", "command -v " + tool}, out) == 0;
}

TEST(LinuxLayers, NameTheSameSystemCalls) {
  const std::string home = KVC_TEST_SHARE_DIR;
  const std::string x64 = read_file_or_empty(home + "/kpl/os_linux_x64.inc");
  const std::string arm64 = read_file_or_empty(home + "/kpl/os_linux_arm64.inc");
  const auto nx = sys_names(x64), na = sys_names(arm64);
  // An unreadable file yields an empty set, and two empty sets would compare equal. Checking one
  // side is enough, because an empty arm64 set would then show up as missing names.
  ASSERT_GT(nx.size(), 300u);
  EXPECT_EQ(missing(nx, na), std::vector<std::string>{}) << "defined on x64 only";
  EXPECT_EQ(missing(na, nx), std::vector<std::string>{}) << "defined on arm64 only";

  char tmpl[] = "/tmp/kvc-oslayer-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct Arch { const char* name; const char* as; const std::string* layer; };
  for (Arch a : {Arch{"x64", "as", &x64}, Arch{"arm64", "aarch64-linux-gnu-as", &arm64}}) {
    if (!have(a.as)) {
      ADD_FAILURE() << a.as << " is missing (scripts/deps.sh installs it)";
      continue;
    }
    // The architecture's macros go first and its system layer second, ahead of the lines that use
    // them both.
    std::string text = read_file_or_empty(home + "/kpl/" + a.name + ".inc") + *a.layer + "\t.text\n";
    for (const auto& n : nx) text += "\t_SYSCALL " + n + "\n";
    ASSERT_TRUE(write_file(dir + "/t.s", text));
    EXPECT_EQ(run_child({a.as, dir + "/t.s", "-o", dir + "/t.o"}), 0) << a.name;
  }
  run_child({"rm", "-rf", dir});
}

}  // namespace
}  // namespace kvc
