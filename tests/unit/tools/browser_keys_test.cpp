// Key and mouse decoding of terminal input.
#include <gtest/gtest.h>

#include "tools/browser/keys.h"

namespace kvc::browse {
namespace {

// Raw terminal bytes go through keys(), and each event is flattened to its key and three
// parameters so that a whole sequence can be compared with one row of a table.
std::vector<std::vector<int64_t>> decoded(std::string_view bytes) {
  std::vector<std::vector<int64_t>> out;
  for (const KeyEvent& e : keys(bytes)) out.push_back({e.key, e.param1, e.param2, e.param3});
  return out;
}

using Ev = std::vector<std::vector<int64_t>>;

TEST(BrowserKeys, Decoding) {
  // Some input yields no event: the sequence ending in 3~, a mouse release (final m), ESC followed
  // by x, and a sequence cut off by the end of input. A lone ESC at the end is the escape key.
  // Parameters keep six digits, so 1234567 reads as 123456.
  struct Case {
    std::string in;
    Ev out;
  } cases[] = {
      {"\x1b[A", {{G_K_UP, 0, 0, 0}}},
      {"\x1bOA", {{G_K_UP, 0, 0, 0}}},
      {"\x1b[1;5A", {{G_K_UP, 0, 0, 0}}},
      {"\x1b[5~\x1b[5;2~\x1b[3~", {{G_K_PGUP, 0, 0, 0}, {G_K_PGUP, 0, 0, 0}}},
      {"\x1b[1~\x1b[7~\x1b[4~\x1b[8~\x1b[6~",
       {{G_K_HOME, 0, 0, 0}, {G_K_HOME, 0, 0, 0}, {G_K_END, 0, 0, 0}, {G_K_END, 0, 0, 0}, {G_K_PGDN, 0, 0, 0}}},
      {"\x1b[H\x1b[F\x1b[Z", {{G_K_HOME, 0, 0, 0}, {G_K_END, 0, 0, 0}, {G_K_TAB, 0, 0, 0}}},
      {"\x1b[<0;12;5M\x1b[<0;12;5m\x1b[<64;1;1M", {{G_K_MOUSE, 0, 12, 5}, {G_K_MOUSE, 64, 1, 1}}},
      {"\x1b[24;80R\x1b[5R", {{G_K_SIZE, 24, 80, 0}}},
      {"\x1b[M !!q", {{'q', 0, 0, 0}}},
      {"\x1b", {{G_K_ESC, 0, 0, 0}}},
      {"\x1bx", {}},
      {"x\x1b", {{'x', 0, 0, 0}, {G_K_ESC, 0, 0, 0}}},
      {"\x1b[12", {}},
      {"j\r\x7f\t\n\x08", {{'j', 0, 0, 0}, {G_K_ENTER, 0, 0, 0}, {G_K_BS, 0, 0, 0}, {G_K_TAB, 0, 0, 0},
                          {G_K_ENTER, 0, 0, 0}, {G_K_BS, 0, 0, 0}}},
      {"\x1b[1234567;2R", {{G_K_SIZE, 123456, 2, 0}}},
      {"\xC3\xA9", {{0xC3, 0, 0, 0}, {0xA9, 0, 0, 0}}},
  };
  // PrintToString escapes the control bytes, so a failure message cannot disturb the terminal it
  // is shown on.
  for (const Case& c : cases) EXPECT_EQ(decoded(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace kvc::browse
