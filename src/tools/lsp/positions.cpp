// Positions and URIs at the border between the editor and the compiler:
// lines of a text, byte columns and UTF-16 columns, byte offsets as lines
// and columns, LSP ranges, and file URIs to paths and back. Bytes are only
// classed by their top bits; UTF-8 is never decoded or checked.
#include "syntax/diag.h"
#include "tools/lsp/lsp.h"

namespace kvc::lsp {

namespace {

// True for bytes of the form 10xxxxxx, which UTF-8 uses only after a character's first byte.
bool continuation(unsigned char b) { return b >= 128 && b <= 191; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

bool uri_plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_' || c == '~';
}

}  // namespace

// Lines count from 0. A line past the last gives "", the same as an empty line; the newline itself
// is left out.
std::string ls_line_text(std::string_view text, int64_t n) {
  size_t at = 0;
  for (int64_t passed = 0; passed < n; ++passed) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return "";
    at = nl + 1;
  }
  const size_t end = text.find('\n', at);
  return std::string(text.substr(at, end == std::string_view::npos ? text.npos : end - at));
}

std::pair<int64_t, int64_t> ls_line_col(std::string_view text, int64_t offset) {
  const auto n = static_cast<int64_t>(text.size());
  // Keeps the scan inside the text when the offset is negative or past its end.
  const int64_t seen = offset < 0 ? 0 : (offset > n ? n : offset);
  int64_t line = 0;
  int64_t start = 0;
  for (int64_t i = 0; i < seen; ++i)
    if (text[static_cast<size_t>(i)] == '\n') {
      ++line;
      start = i + 1;
    }
  return {line, offset - start};
}

int64_t ls_utf16_col(std::string_view line, int64_t byte_col) {
  int64_t units = 0;
  for (int64_t i = 0; i < byte_col && i < static_cast<int64_t>(line.size()); ++i) {
    const auto b = static_cast<unsigned char>(line[static_cast<size_t>(i)]);
    // A first byte of 240 or more begins a four-byte character, which UTF-16 writes as a surrogate
    // pair. With "é😀x", byte column 6 gives 1 + 2 = 3.
    units += b >= 240 ? 2 : (continuation(b) ? 0 : 1);
  }
  return units;
}

// A column inside a surrogate pair lands after the whole character: for "😀x", column 1 gives byte
// 4. A column past the end gives the line's length.
int64_t ls_byte_col(std::string_view line, int64_t utf16_col) {
  size_t pos = 0;
  int64_t units = 0;
  while (pos < line.size() && units < utf16_col) {
    units += static_cast<unsigned char>(line[pos]) >= 240 ? 2 : 1;
    ++pos;
    while (pos < line.size() && continuation(static_cast<unsigned char>(line[pos]))) ++pos;
  }
  return static_cast<int64_t>(pos);
}

// Counts characters, not UTF-16 units, so a four-byte character is one step here and two in
// ls_byte_col.
int64_t ls_char_byte_col(std::string_view line, int64_t char_col) {
  size_t pos = 0;
  for (int64_t c = 0; pos < line.size() && c < char_col; ++c) {
    ++pos;
    while (pos < line.size() && continuation(static_cast<unsigned char>(line[pos]))) ++pos;
  }
  return static_cast<int64_t>(pos);
}

// Takes byte columns and lines from 0; each column is converted against the text of its own line.
std::string ls_range_json(std::string_view text, int64_t l1, int64_t c1, int64_t l2, int64_t c2) {
  const int64_t u1 = ls_utf16_col(ls_line_text(text, l1), c1);
  const int64_t u2 = ls_utf16_col(ls_line_text(text, l2), c2);
  return "{\"start\":{\"line\":" + std::to_string(l1) + ",\"character\":" + std::to_string(u1) +
         "},\"end\":{\"line\":" + std::to_string(l2) + ",\"character\":" + std::to_string(u2) + "}}";
}

std::string ls_uri_path(std::string_view uri) {
  if (uri.substr(0, 7) == "file://") uri.remove_prefix(7);
  std::string out;
  for (size_t i = 0; i < uri.size(); ++i) {
    // An escape cut short by the end of the URI is copied as it stands.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      out += static_cast<char>(hex_digit(uri[i + 1]) * 16 + hex_digit(uri[i + 2]));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  // Normalizing comes after decoding, so that dots and slashes written as escapes count too.
  return normalize_path(out);
}

std::string ls_path_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char ch : path) {
    // Without the cast, a byte above 127 could be negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (uri_plain(c)) {
      out += ch;
    } else {
      // A space, 32, gives 2 and 0: "%20".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool ls_usable_path(std::string_view path) {
  // A request without a document names no file: no child is run for it.
  if (path.empty()) return false;
  // Tabs and line ends separate the fields and lines of a child's report, and a NUL would cut a C
  // string short.
  for (const char c : path)
    if (c == '\0' || c == '\t' || c == '\r' || c == '\n') return false;
  return true;
}

}  // namespace kvc::lsp
