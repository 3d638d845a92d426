// The --checks report: the facts' lines and the report's order and text.
#include "driver/checks.h"

#include <gtest/gtest.h>

namespace kvc {
namespace {

constexpr int32_t kFile1 = 1048576;

TEST(ChecksReport, LinesText) {
  struct Case {
    const char* facts;
    const char* want;
  } cases[] = {
      {"1048585,1048600", "lines 9, 24"},
      {"1048585, the function's own (lengths, counting)", "line 9, the function's own (lengths, counting)"},
      {"the function's own (lengths, counting)", "the function's own (lengths, counting)"},
      {"", ""},
      {"12", "line 12"},
      {"1048588, 2097153", "lines 12, 1"},
      {"no digits here", "no digits here"},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_text(c.facts), c.want) << c.facts;
}

TEST(ChecksReport, SummaryAloneWhenNothingWasLogged) {
  BceLog log;
  EXPECT_EQ(checks_report(log, {"p.kv"}, PathState{}),
            "checks: 0 removed (bounds 0, overflow 0; and 0 branches), 0 kept (bounds 0, overflow 0)\n");
}

TEST(ChecksReport, LinesInSourceOrderWithTheFactsOfEach) {
  BceLog log;
  log.report = true;
  auto add = [&](int32_t pos, uint8_t kind, const char* by) {
    log.line.push_back(pos);
    log.kind.push_back(kind);
    log.by.push_back(by);
  };
  add(kFile1 + 6, 1, "1048581,-1");  // overflow on line 6
  add(kFile1 + 5, 0, "-1");          // bounds on line 5, the function's own facts
  add(kFile1 + 6, 2, "");            // a branch on line 6, removed after the overflow check
  add(2 * kFile1 + 3, 0, "1048580"); // another file's check, its fact in file 1
  add(9 * kFile1 + 1, 0, "");        // a file that is not loaded
  log.kept[0] = 2;
  log.kept[1] = 1;
  PathState paths;
  paths.pwd_ok = false;
  std::string got = checks_report(log, {"/src/a.kv", "/src/p.kv", "/src/q.kv"}, paths);
  EXPECT_EQ(got,
            "checks: 5 removed (bounds 3, overflow 1; and 1 branches), 3 kept (bounds 2, overflow 1)\n"
            "  /src/p.kv:5  bounds    by the facts of the function's own (lengths, counting)\n"
            "  /src/p.kv:6  overflow  by the facts of line 5, the function's own (lengths, counting)\n"
            "  /src/p.kv:6  branch    by the facts of \n"
            "  /src/q.kv:3  bounds    by the facts of line 4\n"
            "  ?:1  bounds    by the facts of \n");
}

}  // namespace
}  // namespace kvc
