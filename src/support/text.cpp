/*
 * Works on text held in memory and keeps no state between calls. Splitting into lines goes through
 * the general splitter, and printing first builds the whole escaped copy, then writes that to
 * standard output.
 */
#include "support/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unistd.h>

namespace kvc {

std::string str_replace_all(const std::string& text, const std::string& pattern,
                            const std::string& replacement) {
  // An empty pattern would match at i each time without moving it on, so the loop below would
  // never end.
  if (pattern.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (;;) {
    size_t hit = text.find(pattern, i);
    if (hit == std::string::npos) break;
    out.append(text, i, hit - i);
    out += replacement;
    // Going on past the whole match keeps matches apart: "aa" replaced by "b" in "aaa" gives "ba".
    i = hit + pattern.size();
  }
  out.append(text, i, std::string::npos);
  return out;
}

void push_utf8(std::string& buf, int64_t cp) {
  if (cp < 0x80) {
    buf += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // 0xE9 becomes C3 A9: its upper bits, 3, go in the lead byte and its low six, 0x29, in the
    // next.
    buf += static_cast<char>(0xC0 | (cp >> 6));
    buf += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    buf += static_cast<char>(0xE0 | (cp >> 12));
    buf += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    buf += static_cast<char>(0xF0 | (cp >> 18));
    buf += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::vector<std::string> split_on(std::string_view text, char sep) {
  std::vector<std::string> pieces;
  pieces.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), sep)) + 1);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == sep) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // Runs even when no separator was found, so an empty text gives one empty piece.
  pieces.emplace_back(text.substr(start));
  return pieces;
}

std::vector<std::string> split_lines(std::string_view text) { return split_on(text, '\n'); }

bool is_control_byte(unsigned char b) { return (b < 32 && b != '\t' && b != '\n') || b == 127; }

std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (!is_control_byte(b)) {
      out += c;
      continue;
    }
    out += "\\x";
    // Byte 27 gives the digits 1 and b. Shifting the unsigned b keeps the index within 0 to 15.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void print_escaped(std::string_view text) {
  const std::string shown = escape_controls(text);
  size_t done = 0;
  while (done < shown.size()) {
    ssize_t n = ::write(1, shown.data() + done, shown.size() - done);
    // A signal that interrupts the write is no failure, so the same bytes are tried again; a
    // partial write goes on from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int64_t parse_int_prefix(std::string_view w) {
  size_t i = 0;
  const bool neg = !w.empty() && w[0] == '-';
  if (neg) i = 1;
  // The magnitude may reach 2^63 for a negative number (INT64_MIN).
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (; i < w.size() && w[i] >= '0' && w[i] <= '9'; ++i) {
    const uint64_t d = static_cast<uint64_t>(w[i] - '0');
    // Tested before multiplying, so v never passes the limit. With limit 9223372036854775807 and v
    // 922337203685477580, a next digit 7 is accepted and 8 refused.
    if (v > (limit - d) / 10) return -1;
    v = v * 10 + d;
  }
  // Negated while unsigned, since 2^63 has no positive int64_t form.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

}  // namespace kvc
