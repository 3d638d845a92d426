// The name most like a misspelt one, by edit distance.
#include "support/closest.h"

#include <algorithm>
#include <array>

namespace kvc {

int64_t edit_distance(const std::string& a, const std::string& b) {
  // 99 exceeds both limits in closest, so an overlong name is suggested only when it differs by
  // case alone.
  if (a.size() > 64 || b.size() > 64) return 99;
  const size_t m = b.size();
  // Rows i-2, i-1 and i of the table; 65 cells hold 64 bytes plus the empty prefix.
  std::array<int64_t, 65> before{}, prev{}, cur{};
  for (size_t j = 0; j <= m; j++) before[j] = prev[j] = static_cast<int64_t>(j);
  for (size_t i = 1; i <= a.size(); i++) {
    cur[0] = static_cast<int64_t>(i);
    for (size_t j = 1; j <= m; j++) {
      char x = a[i - 1], y = b[j - 1];
      int64_t d = prev[j - 1] + (x == y ? 0 : 1);
      d = std::min(prev[j] + 1, d);
      d = std::min(cur[j - 1] + 1, d);
      // Two swapped neighbours cost one edit, taken from two rows back: "form" to "from" is 1, not
      // 2.
      if (i > 1 && j > 1 && x == b[j - 2] && y == a[i - 2]) d = std::min(before[j - 2] + 1, d);
      cur[j] = d;
    }
    before = prev;
    prev = cur;
  }
  return prev[m];
}

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string closest(const std::string& name, const std::vector<std::string>& candidates) {
  if (name.size() < 3) return "";
  const int64_t limit = name.size() <= 4 ? 1 : 2;
  std::string best;
  // One above the limit, so the strict test below still accepts a distance equal to the limit.
  int64_t bound = limit + 1;
  const std::string lname = lower(name);
  for (const auto& c : candidates) {
    if (c == name || c.empty() || !(letter(c[0]) || c[0] == '_')) continue;
    int64_t d = edit_distance(name, c);
    // Case is forgiven only for the whole name: "FOO" and "foo" drop from 3 to 0, "FOO" and "fob"
    // stay at 3.
    if (lower(c) == lname) d = 0;
    if (d < bound) {
      best = c;
      bound = d;
    }
  }
  return best;
}

std::string mean_text(const std::string& name, const std::vector<std::string>& candidates) {
  std::string c = closest(name, candidates);
  return c.empty() ? "" : " (did you mean '" + c + "'?)";
}

}  // namespace kvc
