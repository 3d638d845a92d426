// Input cleaning: single line feeds, no invisible characters outside
// literals, plain spaces for odd ones, tabs settled, and every invisible
// character inside a "..." string written as \x escapes. A scan with a
// small stack of modes follows just enough of the literal and comment
// syntax to know where it is; what cannot be made visible without
// changing a literal's value is error E0128.
#include <array>
#include <vector>

#include "tools/fmt/layout.h"

namespace kvc::fmt {

namespace {

// M_CODE is both the bottom of the stack and what `\(` opens inside a string. M_RAW3 runs to three
// double quotes, M_RAWB to a backquote, M_LINE to a line end.
enum Mode : int64_t { M_CODE = 0, M_STR, M_RAW3, M_RAWB, M_LINE, M_BLOCK, M_CHAR };

// Both ends are included. Outside literals, clean() drops characters of cls 1 and writes one space
// for those of cls 2.
struct Range {
  int64_t lo, hi, cls;
};

// Searched from front to back, and since no ranges overlap their order does not matter. The last
// entry has lo above hi and so matches nothing.
constexpr std::array<Range, 27> kHidden = {{
    {0x0000, 0x001F, 1}, {0x007F, 0x009F, 1}, {0x00AD, 0x00AD, 1}, {0x034F, 0x034F, 1},
    {0x061C, 0x061C, 1}, {0x115F, 0x1160, 1}, {0x17B4, 0x17B5, 1}, {0x180B, 0x180F, 1},
    {0x200B, 0x200F, 1}, {0x202A, 0x202E, 1}, {0x2060, 0x206F, 1}, {0x3164, 0x3164, 1},
    {0xFE00, 0xFE0F, 1}, {0xFEFF, 0xFEFF, 1}, {0xFFA0, 0xFFA0, 1}, {0xFFF9, 0xFFFB, 1},
    {0x1D173, 0x1D17A, 1}, {0xE0000, 0xE007F, 1}, {0xE0100, 0xE01EF, 1},
    {0x00A0, 0x00A0, 2}, {0x1680, 0x1680, 2}, {0x2000, 0x200A, 2}, {0x2028, 0x2029, 2},
    {0x202F, 0x202F, 2}, {0x205F, 0x205F, 2}, {0x3000, 0x3000, 2}, {0, -1, 0},
}};

// Always two digits, high half first: byte 0xe2 becomes \xe2.
void put_hex(std::string& out, unsigned char b) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += '\\';
  out += 'x';
  out += kDigits[b >> 4];
  out += kDigits[b & 15];
}

constexpr const char* kRawTail =
    " in a raw string or a character literal (a \"...\" string can have it as \\x escapes)";

}  // namespace

// Returns 0 for a visible character, else the class from kHidden. A negative cp, which is how
// decode_at reports a malformed byte, counts as class 1. Line feed, tab and carriage return are
// class 1 too, so clean() must deal with them before it asks.
int64_t hidden(int64_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return 0;  // printable ASCII, most of any text
  if (cp < 0) return 1;
  for (const Range& r : kHidden)
    if (cp >= r.lo && cp <= r.hi) return r.cls;
  return 0;
}

// Decodes the character at pos, which must lie inside s. On failure it returns -1 and leaves len
// at 1, so the caller steps over a single byte and tries again at the next. For example, e2 80 8b
// starts with cp = 2, takes six bits from each following byte and gives 0x200B with len 3.
int64_t decode_at(std::string_view s, int64_t pos, int64_t& len) {
  len = 1;
  const int64_t n = static_cast<int64_t>(s.size());
  unsigned char c = static_cast<unsigned char>(s[static_cast<size_t>(pos)]);
  if (c < 0x80) return c;
  int64_t need, cp, min;
  if ((c & 0xE0) == 0xC0) need = 2, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) need = 3, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) need = 4, cp = c & 0x07, min = 0x10000;
  else return -1;
  if (pos + need > n) return -1;
  for (int64_t k = 1; k < need; k++) {
    unsigned char d = static_cast<unsigned char>(s[static_cast<size_t>(pos + k)]);
    if ((d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Refuses encodings longer than needed: c0 80 decodes to 0, below the two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF) return -1;
  len = need;
  return cp;
}

// Pads to four digits, as in U+00A0, and uses five from 0x10000 up, which is enough for the
// largest value in kHidden, 0xE01EF.
std::string hex_cp(int64_t cp) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "U+";
  int digits = cp >= 0x10000 ? 5 : 4;
  for (int k = digits - 1; k >= 0; k--) out += kDigits[(cp >> (4 * k)) & 15];
  return out;
}

std::string clean(const std::string& text, FmtFail& f) {
  const std::string_view s(text);
  const int64_t n = static_cast<int64_t>(s.size());
  std::string out;
  out.reserve(text.size() + 16);
  // The two stacks grow and shrink together. Each count is the number of parentheses open in its
  // own mode, so a nested `\(` starts again from zero.
  std::vector<int64_t> modes{M_CODE}, counts{0};
  int64_t line = 1;
  // A character literal's first character is its content, even a quote
  // ('''), as the lexer reads it.
  bool char_first = false;
  // Gives 0 past the end, so looking ahead is always in bounds; the tests of i + 1 < n tell that
  // from a real zero byte.
  auto byte = [&](int64_t i) -> unsigned char {
    return i < n ? static_cast<unsigned char>(s[static_cast<size_t>(i)]) : 0;
  };
  auto push = [&](int64_t m) {
    modes.push_back(m);
    counts.push_back(0);
    if (m == M_CHAR) char_first = true;
  };
  auto pop = [&]() {
    if (modes.size() > 1) {
      modes.pop_back();
      counts.pop_back();
    }
  };
  auto raw_mode = [](int64_t m) { return m == M_RAW3 || m == M_RAWB || m == M_CHAR; };

  int64_t i = 0;
  while (i < n) {
    const unsigned char c = byte(i), nx = byte(i + 1);
    const int64_t mode = modes.back();
    const bool first_of_char = mode == M_CHAR && char_first;
    if (mode == M_CHAR) char_first = false;
    // Drops the first half of a CR LF pair in every mode, literals included. The line feed is
    // handled on the next round, so the pair counts as one line.
    if (c == '\r' && i + 1 < n && nx == '\n') {
      i++;
      continue;
    }
    if (c == '\r') {
      if (mode == M_STR) {
        out += "\\r";
        i++;
        continue;
      }
      if (raw_mode(mode)) {
        f.fail("a carriage return in a raw string or a character literal", "E0128", line);
        return "";
      }
      // The lexer ends a line comment at a line feed only: what follows a
      // lone carriage return is still comment text, and stays so, after a
      // space.
      if (mode == M_LINE) {
        out += ' ';
        i++;
        continue;
      }
    }
    // A lone carriage return gets this far only in code or a block comment, where it becomes a
    // line feed.
    if (c == '\n' || c == '\r') {
      out += '\n';
      line++;
      if (mode == M_LINE) pop();
      i++;
      continue;
    }
    // A raw or character literal keeps its tab, since any replacement would change its value.
    if (c == '\t') {
      if (mode == M_STR) out += "\\t";
      else if (raw_mode(mode)) out += '\t';
      else if (mode == M_LINE || mode == M_BLOCK) out += "    ";
      else out += ' ';
      i++;
      continue;
    }
    int64_t len = 1;
    const int64_t cp = decode_at(s, i, len);
    const int64_t cls = hidden(cp);
    if (cls != 0) {
      if (mode == M_STR) {
        // Escapes each byte of the character, so U+200B in a string becomes \xe2\x80\x8b.
        for (int64_t k = 0; k < len; k++) put_hex(out, byte(i + k));
      } else if (raw_mode(mode)) {
        std::string what = cp < 0 ? "a byte that is not UTF-8" : "a hidden character (" + hex_cp(cp) + ")";
        f.fail(what + kRawTail, "E0128", line);
        return "";
      } else if (cls == 2) {
        out += ' ';
      }
      i += len;
      continue;
    }
    switch (mode) {
      case M_CODE:
        if (c == '/' && nx == '/') {
          push(M_LINE);
        } else if (c == '/' && nx == '*') {
          push(M_BLOCK);
          out += "/*";
          i += 2;
          // Must be tested before the single quote, or `"""` would read as an empty string and the
          // start of another.
          continue;
        } else if (c == '"' && nx == '"' && i + 2 < n && byte(i + 2) == '"') {
          push(M_RAW3);
          out += "\"\"\"";
          i += 3;
          continue;
        } else if (c == '"') {
          push(M_STR);
        } else if (c == '`') {
          push(M_RAWB);
        } else if (c == '\'') {
          push(M_CHAR);
        } else if (c == '(') {
          counts.back()++;
        } else if (c == ')') {
          // With no parenthesis open, this one ends the interpolation and returns to the string.
          // In `"\(f(x))"` the count goes 0, 1, 0, and the second `)` pops. At the bottom level a
          // stray `)` changes nothing.
          if (counts.back() == 0 && modes.size() > 1) pop();
          else if (counts.back() > 0) counts.back()--;
        }
        break;
      case M_STR:
        if (c == '\\' && nx == '(') {
          out += "\\(";
          i += 2;
          push(M_CODE);
          continue;
        }
        if (c == '\\') {
          // Escaping the next byte would put its \x right after this backslash, and the two
          // backslashes would then read as a pair.
          if (i + 1 < n && (nx >= 0x80 || (nx >= 0x01 && nx <= 0x1F))) {
            f.fail("a hidden character after a backslash in a string", "E0128", line);
            return "";
          }
          // The backslash and its partner are copied together, so that `\"` does not end the
          // string and the second half of `\\` does not start an escape.
          out += '\\';
          if (i + 1 < n) out += static_cast<char>(nx);
          i += i + 1 < n ? 2 : 1;
          continue;
        }
        if (c == '"') pop();
        break;
      case M_RAW3:
        if (c == '"' && nx == '"' && i + 2 < n && byte(i + 2) == '"') {
          pop();
          out += "\"\"\"";
          i += 3;
          continue;
        }
        break;
      case M_RAWB:
        // Only these two pairs are taken together; before anything else a backslash is ordinary
        // text.
        if (c == '\\' && (nx == '`' || nx == '\\')) {
          out += '\\';
          out += static_cast<char>(nx);
          i += 2;
          continue;
        }
        if (c == '`') pop();
        break;
      case M_BLOCK:
        if (c == '*' && nx == '/') {
          pop();
          out += "*/";
          i += 2;
          continue;
        }
        break;
      case M_CHAR:
        if (c == '\\' && i + 1 < n) {
          out += '\\';
          out += static_cast<char>(nx);
          i += 2;
          continue;
        }
        if (c == '\'' && !first_of_char) pop();
        break;
      default:
        break;
    }
    // Copies the whole character, all len bytes, so a multibyte one is never split.
    out.append(s.substr(static_cast<size_t>(i), static_cast<size_t>(len)));
    i += len;
  }
  return out;
}

}  // namespace kvc::fmt
