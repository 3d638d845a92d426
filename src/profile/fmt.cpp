// The profile formatter: re-indents S-expression text by its nesting from
// its tokens alone, keeping the author's line breaks and comments.
#include "profile/profile.h"

namespace kvc {

namespace {

// One pass over the text: with `out` null it only counts the bytes of
// the formatted text (and finds the failures), else it writes them.
// Deep nesting makes the indentation grow with depth times lines, so the
// first pass lets a text too large to hold be refused before any of it is
// built.
int64_t fmt_pass(std::string_view text, std::string* out, PfFmtResult& r) {
  int64_t size = 0;
  auto put = [&](std::string_view s) {
    size += static_cast<int64_t>(s.size());
    if (out) out->append(s);
  };
  auto pad = [&](int64_t n) {
    size += n;
    if (out) out->append(static_cast<size_t>(n), ' ');
  };
  int64_t depth = 0;
  bool line_has_token = false, written = false, prev_open = false;
  int64_t feeds = 0, spaces = 0;
  const size_t n = text.size();
  size_t i = 0;
  auto fail = [&](const char* message, size_t at) {
    r.error = message;
    r.at = static_cast<int64_t>(at);
    return -1;
  };
  while (i < n) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++spaces;
      ++i;
      continue;
    }
    if (c == '\n') {
      ++feeds;
      spaces = 0;
      line_has_token = false;
      ++i;
      continue;
    }
    size_t start = i;
    bool comment = false;
    if (c == '(' || c == ')') {
      ++i;
    } else if (c == ';') {
      comment = true;
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '"') {
      ++i;
      while (i < n && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      if (i >= n) return fail("a string that is not closed", start);
      ++i;
    } else {
      while (i < n) {
        char b = text[i];
        if (b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '(' || b == ')' || b == '"' ||
            b == ';')
          break;
        ++i;
      }
    }
    std::string_view tok = text.substr(start, i - start);
    if (comment)
      while (tok.size() > 1 && (tok.back() == ' ' || tok.back() == '\t' || tok.back() == '\r'))
        tok.remove_suffix(1);
    if (line_has_token) {
      if (comment) pad(spaces < 1 ? 1 : spaces);
      else if (!prev_open && tok != ")") put(" ");
    } else {
      if (written) {
        put("\n");
        if (feeds >= 2) put("\n");
      }
      int64_t level = tok == ")" ? depth - 1 : depth;
      if (level > 0) pad(2 * level);
    }
    if (tok == ")" && depth == 0) return fail("a ) with no ( before it", start);
    put(tok);
    written = true;
    if (tok == "(") ++depth;
    if (tok == ")") --depth;
    prev_open = tok == "(";
    spaces = 0;
    feeds = 0;
    line_has_token = true;
  }
  if (depth > 0) return fail("a ( that is not closed", n);
  if (written) put("\n");
  return size;
}

}  // namespace

PfFmtResult pf_fmt_text(std::string_view text) {
  PfFmtResult r;
  const int64_t size = fmt_pass(text, nullptr, r);
  if (size < 0) return r;
  if (size > kMaxProfileBytes) {
    r.too_large = true;
    return r;
  }
  std::string out;
  out.reserve(static_cast<size_t>(size));
  fmt_pass(text, &out, r);
  r.text = std::move(out);
  return r;
}

}  // namespace kvc
