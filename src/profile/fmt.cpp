// The profile formatter: re-indents S-expression text by its nesting from
// its tokens alone, keeping the author's line breaks and comments.
#include "profile/profile.h"

namespace kvc {

PfFmtResult pf_fmt_text(std::string_view text) {
  PfFmtResult r;
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  int64_t depth = 0;
  bool line_has_token = false, written = false, prev_open = false;
  int64_t feeds = 0, spaces = 0;
  const size_t n = text.size();
  size_t i = 0;
  auto fail = [&](const char* message, size_t at) {
    r.text.clear();
    r.error = message;
    r.at = static_cast<int64_t>(at);
    return r;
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
      if (comment) out.append(static_cast<size_t>(spaces < 1 ? 1 : spaces), ' ');
      else if (!prev_open && tok != ")") out += ' ';
    } else {
      if (written) {
        out += '\n';
        if (feeds >= 2) out += '\n';
      }
      int64_t level = tok == ")" ? depth - 1 : depth;
      if (level > 0) out.append(static_cast<size_t>(2 * level), ' ');
    }
    if (tok == ")" && depth == 0) return fail("a ) with no ( before it", start);
    out.append(tok);
    written = true;
    if (tok == "(") ++depth;
    if (tok == ")") --depth;
    prev_open = tok == "(";
    spaces = 0;
    feeds = 0;
    line_has_token = true;
  }
  if (depth > 0) return fail("a ( that is not closed", n);
  if (written) out += '\n';
  r.text = std::move(out);
  return r;
}

}  // namespace kvc
