#include "pkg/pktext.h"

#include <algorithm>
#include <vector>

namespace kvc {

namespace {

// Copies the string literal that starts at text[i] (a double quote) to out,
// a backslash and the byte after it as a pair; returns the index after it.
size_t copy_string(std::string_view text, size_t i, std::string& out) {
  out += text[i++];
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      out += c;
      if (i + 1 < text.size()) out += text[i + 1];
      i += 2;
      continue;
    }
    out += c;
    ++i;
    if (c == '"') break;
  }
  return i;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string pk_strip_jsonc(std::string_view text) {
  std::string one;
  one.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      i = copy_string(text, i, one);
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i += 2;
      while (i < text.size()) {
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') {
          i += 2;
          break;
        }
        if (text[i] == '\n') one += '\n';
        ++i;
      }
    } else {
      one += c;
      ++i;
    }
  }
  std::string two;
  two.reserve(one.size());
  i = 0;
  while (i < one.size()) {
    char c = one[i];
    if (c == '"') {
      i = copy_string(one, i, two);
      continue;
    }
    if (c == ',') {
      size_t j = i + 1;
      while (j < one.size() && is_space(one[j])) ++j;
      if (j < one.size() && (one[j] == ']' || one[j] == '}')) {
        ++i;
        continue;
      }
    }
    two += c;
    ++i;
  }
  return two;
}

int64_t pk_line_at(std::string_view text, int64_t offset) {
  int64_t line = 1;
  size_t end = offset < 0 ? 0 : static_cast<size_t>(offset);
  if (end > text.size()) end = text.size();
  for (size_t i = 0; i < end; ++i)
    if (text[i] == '\n') ++line;
  return line;
}

bool pk_good_name(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(s[0])) return false;
  for (char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
  return true;
}

bool pk_stays_inside(std::string_view path) {
  if (path.empty() || path[0] == '/') return path.empty();
  int64_t depth = 0;
  size_t from = 0;
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(from, slash - from);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    from = slash + 1;
  }
  return true;
}

bool pk_good_version(std::string_view s) {
  int dots = 0;
  int digits = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (c == '-' || c == '+') {
      return dots == 2 && digits > 0;
    } else {
      return false;
    }
  }
  return dots == 2 && digits > 0;
}

bool pk_is_hex(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string pk_with_slash(std::string_view path) {
  if (path.empty()) return "./";
  std::string s(path);
  if (s.back() != '/') s += '/';
  return s;
}

std::string pk_join_path(std::string_view base, std::string_view rel) {
  std::string path = !rel.empty() && rel[0] == '/' ? std::string(rel) : pk_with_slash(base) + std::string(rel);
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string_view> kept;
  std::string_view all(path);
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t slash = all.find('/', start);
    std::string_view part =
        all.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        // Above the root of an absolute path: stay at the root.
        if (!(absolute && kept.size() == 1 && kept[0].empty())) kept.pop_back();
      } else {
        kept.push_back(part);
      }
    } else if (part.empty() && first) {
      kept.push_back(part);
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (absolute && kept.size() == 1) return "/";
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

// The pattern is walked once from left to right while the set of text
// positions that the pattern read so far can reach is kept, so that a
// pattern of many stars costs its length times the text's, with no
// recursion and no backtracking.
bool pk_glob_at(std::string_view pat, size_t p, std::string_view text, size_t t) {
  const size_t n = text.size();
  if (t > n) return false;
  std::vector<char> at(n + 1, 0), next(n + 1, 0);
  at[t] = 1;
  while (p < pat.size()) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    if (pat[p] == '*' && p + 1 < pat.size() && pat[p + 1] == '*' && (p == 0 || pat[p - 1] == '/')) {
      // Zero or more whole components: the rest is tried where the text
      // stands and after every later "/"; with no rest, all of it matches.
      p += 2;
      if (p < pat.size() && pat[p] == '/') ++p;
      bool reached = false;
      for (size_t k = 0; k <= n; ++k) {
        if (at[k]) reached = true;
        if (!reached) continue;
        if (p >= pat.size()) return true;
        if (at[k]) next[k] = any = 1;
        if (k < n && text[k] == '/') next[k + 1] = any = 1;
      }
    } else if (pat[p] == '*') {
      // Any run without "/": from each reached position up to and
      // including the next "/" (or the end).
      ++p;
      bool open = false;
      for (size_t k = 0; k <= n; ++k) {
        if (at[k]) open = true;
        if (open) next[k] = any = 1;
        if (k < n && text[k] == '/') open = false;
      }
    } else {
      const char c = pat[p++];
      for (size_t k = 0; k < n; ++k)
        if (at[k] && (c == '?' ? text[k] != '/' : text[k] == c)) next[k + 1] = any = 1;
    }
    if (!any) return false;
    at.swap(next);
  }
  return at[n] != 0;
}

}  // namespace kvc
