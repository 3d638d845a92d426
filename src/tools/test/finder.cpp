// The test finder, the generated runner's source text, and the small byte
// routines that kvc test shares: quoting for /bin/sh, sorting, durations
// and the cut of a failing test's output.
#include <algorithm>

#include "tools/test/test.h"

namespace kvc::test {

namespace {

bool trimmed_byte(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Whether the entry is an async test's.
bool is_async(std::string_view entry) { return tst_starts_with(entry, "async "); }

// The name that stands at the start of a "fn " line's rest, "" for none.
std::string_view leading_name(std::string_view rest) {
  size_t n = 0;
  while (n < rest.size() && tst_is_name_char(static_cast<unsigned char>(rest[n]))) ++n;
  return rest.substr(0, n);
}

// Whether a line of a test's output is one of the runner's own frames in a
// trap report.
bool runner_frame(std::string_view line) {
  const std::string at = "at " + std::string(kRunner) + " (";
  const std::string awaited = "awaited by " + std::string(kRunner);
  return tst_contains(line, at) || tst_contains(line, awaited);
}

}  // namespace

std::string_view tst_trim(std::string_view s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && trimmed_byte(s[a])) ++a;
  while (b > a && trimmed_byte(s[b - 1])) --b;
  return s.substr(a, b - a);
}

std::string_view tst_bare(std::string_view entry) {
  return is_async(entry) ? entry.substr(6) : entry;
}

bool tst_starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool tst_ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool tst_contains(std::string_view s, std::string_view part) {
  return part.empty() || s.find(part) != std::string_view::npos;
}

bool tst_is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::vector<std::string> tst_names(std::string_view text) {
  std::vector<std::string> names;
  bool marked = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = tst_trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (tst_starts_with(line, "#test")) {
      line = tst_trim(line.substr(5));
      marked = true;
    }
    if (!marked || line.empty()) continue;
    std::string prefix;
    if (tst_starts_with(line, "async ")) {
      prefix = "async ";
      line = tst_trim(line.substr(6));
    }
    if (tst_starts_with(line, "fn ")) {
      std::string_view name = leading_name(tst_trim(line.substr(3)));
      if (!name.empty()) names.push_back(prefix + std::string(name));
    }
    marked = false;
  }
  return names;
}

std::string tst_runner(const std::vector<std::string>& names) {
  const bool async = std::any_of(names.begin(), names.end(),
                                 [](const std::string& e) { return is_async(e); });
  const std::string runner(kRunner);
  std::string t = "\n\n// (kvc test: the runner)\n";
  t += std::string(async ? "async fn " : "fn ") + runner + "() -> i32 {\n";
  t += "    let which: string = __arg(1);\n";
  t += "    if (__str_eq(which, \"--list\")) {\n";
  for (const auto& e : names) t += "        println(\"" + std::string(tst_bare(e)) + "\");\n";
  t += "        return 0;\n";
  t += "    }\n";
  t += "    let t0: i64 = __clock_ns();\n";
  t += "    var r: i32 = 0;\n";
  t += "    var found: bool = false;\n";
  for (const auto& e : names) {
    const std::string bare(tst_bare(e));
    t += "    if (__str_eq(which, \"" + bare + "\")) {\n";
    t += "        found = true;\n";
    t += "        r = " + std::string(is_async(e) ? "await " : "") + bare + "();\n";
    t += "    }\n";
  }
  t += "    if (!found) {\n";
  t += "        eprintln(\"no test named \\(which)\");\n";
  t += "        return 2;\n";
  t += "    }\n";
  t += "    if (__argc() > 2) { __write_file(__arg(2), \"\\(__clock_ns() - t0)\"); }\n";
  // The process keeps only the status's low 8 bits: a result that is a
  // non-zero multiple of 256 would read as a pass.
  t += "    if (r != 0 && r % 256 == 0) { r = 1; }\n";
  t += "    return r;\n";
  t += "}\n";
  return t;
}

std::string tst_quote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

void tst_sort(std::vector<std::string>& items) {
  // std::string compares bytes as unsigned values, a prefix first; a
  // stable sort keeps equal strings in their order.
  std::stable_sort(items.begin(), items.end());
}

std::string tst_time(int64_t ns) {
  if (ns < 1000000) return std::to_string(ns / 1000) + " us";
  if (ns < 10000000000) return std::to_string(ns / 1000000) + " ms";
  return std::to_string(ns / 1000000000) + " s";
}

std::vector<std::string> tst_shown_output(std::string_view out) {
  std::vector<std::string> shown;
  int64_t counted = 0;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string_view::npos) nl = out.size();
    std::string_view line = out.substr(pos, nl - pos);
    pos = nl + 1;
    if (runner_frame(line)) continue;
    ++counted;
    if (counted <= 30) shown.push_back("        | " + std::string(line));
  }
  if (counted > 30) shown.push_back("        | ... (" + std::to_string(counted - 30) + " more lines)");
  return shown;
}

}  // namespace kvc::test
