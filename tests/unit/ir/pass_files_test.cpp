// Passes on functions read from files. Each case of a .kir table under
// tests/unit/ir/pass_files names a pass and holds the functions before it,
// in the form --ir prints, and the text expected after it; the pass must
// also leave each function well formed (in SSA form unless its header says
// "not SSA") and computing what it computed before on each row of
// arguments.
//
// A table: text before the first case is a comment; "=== NAME" opens a
// case, and lines starting with "#" right after it are comments too;
// "--- pass NAME" names the pass (a step of the pass table), "--- args" opens
// the rows of arguments (a row a line, numbers between spaces), "--- input"
// and "--- expected" the two texts. Blank lines at the end of a section do
// not count.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "codegen/irdump.h"
#include "ir/passes.h"
#include "kir_testing.h"
#include "kir_text.h"
#include "support/files.h"

namespace kvc {
namespace {

struct FileCase {
  std::string name, pass;
  std::vector<std::vector<int64_t>> args;
  std::string input, expected;
};

// The text of a section's lines, without blank lines at its end.
std::string section_text(std::vector<std::string> lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

std::vector<FileCase> read_table(const std::string& text) {
  std::vector<FileCase> cases;
  std::vector<std::string> input, expected;
  std::vector<std::string>* body = nullptr;
  bool args = false;
  auto close = [&]() {
    if (cases.empty()) return;
    cases.back().input = section_text(input);
    cases.back().expected = section_text(expected);
  };
  std::istringstream in(text);
  for (std::string ln; std::getline(in, ln);) {
    if (ln.rfind("=== ", 0) == 0) {
      close();
      cases.push_back({ln.substr(4), "", {}, "", ""});
      input.clear();
      expected.clear();
      body = nullptr;
      args = false;
    } else if (cases.empty() || (ln.rfind("#", 0) == 0 && !body && !args)) {
      continue;
    } else if (ln.rfind("--- ", 0) == 0) {
      const std::string what = ln.substr(4);
      body = what == "input" ? &input : what == "expected" ? &expected : nullptr;
      args = what == "args";
      if (what.rfind("pass ", 0) == 0) cases.back().pass = what.substr(5);
      else if (!body && !args) ADD_FAILURE() << cases.back().name << ": unknown section " << ln;
    } else if (body) {
      body->push_back(ln);
    } else if (args && !ln.empty()) {
      std::istringstream row(ln);
      std::vector<int64_t> a;
      for (int64_t x; row >> x;) a.push_back(x);
      cases.back().args.push_back(a);
    }
  }
  close();
  return cases;
}

TEST(PassFiles, EachCaseGivesItsExpectedText) {
  const std::string dir = std::string(KVC_TEST_SOURCE_DIR) + "/tests/unit/ir/pass_files";
  std::vector<DirEntry> entries;
  ASSERT_TRUE(list_dir(dir, entries)) << dir;
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  int run = 0;
  for (const DirEntry& e : entries) {
    if (e.name.size() < 4 || e.name.substr(e.name.size() - 4) != ".kir") continue;
    for (const FileCase& c : read_table(read_file_or_empty(dir + "/" + e.name))) {
      SCOPED_TRACE(e.name + ": " + c.name);
      const PassStep* step = find_pass(c.pass);
      ASSERT_NE(step, nullptr) << "no pass '" << c.pass << "'";
      PassEnv env;
      auto pass = [&](Kir& kir, FuncId fn) { step->run(kir, fn, env); };
      Kir k = kir_new();
      Interner names = interner_new();
      std::vector<std::string> files;
      ASSERT_EQ(testing::read_kir(c.input, k, names, files), "");
      for (int32_t f = 0; f < kir_fns(k); f++)
        testing::checked_pass(k, FuncId(f), pass, c.args, k.fn_unopt[FuncId(f)] == 0);
      std::string got;
      dump_kir(k, names, files, got);
      while (!got.empty() && got.back() == '\n' && got.size() >= 2 && got[got.size() - 2] == '\n')
        got.pop_back();
      EXPECT_EQ(got, c.expected);
      run++;
    }
  }
  EXPECT_GT(run, 0);
}

}  // namespace
}  // namespace kvc
