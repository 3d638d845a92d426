// Code points, cells, styled lines and the inline markup of markdown.
#include "tools/browser/text.h"

namespace kvc::browse {

// Decodes UTF-8, measures text in terminal cells and turns inline markdown into styled lines. A
// styled line holds one style byte for each text byte, so both strings are indexed by the same
// position. Walks over text pair cp_at for the value with cp_step for the advance, and
// inline_markup feeds its output through ln_add and ln_byte, which keep the two strings equal in
// length. Finished lines go into a page through pg_emit.
int64_t cp_len(uint8_t b) {
  if (b >= 0xF0 && b <= 0xF7) return 4;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xC0 && b <= 0xDF) return 2;
  return 1;
}

// Needs i inside the text. The bytes E2 80 A6 start from 2 and take in six bits twice, giving
// 0x2026. A sequence cut off by end, or with a byte that does not continue it, yields its first
// byte as the value instead of an error.
int64_t cp_at(std::string_view s, size_t i, size_t end) {
  if (end > s.size()) end = s.size();
  const uint8_t b = static_cast<uint8_t>(s[i]);
  size_t more = 0;
  int64_t v = 0;
  if (b >= 0xF0 && b <= 0xF7) {
    more = 3;
    v = b & 0x07;
  } else if (b >= 0xE0 && b <= 0xEF) {
    more = 2;
    v = b & 0x0F;
  } else if (b >= 0xC0 && b <= 0xDF) {
    more = 1;
    v = b & 0x1F;
  } else {
    return b;
  }
  if (i + more >= end) return b;
  for (size_t k = 1; k <= more; ++k) {
    const uint8_t c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) return b;
    v = (v << 6) | (c & 0x3F);
  }
  return v;
}

// Never less than 1, so a walk always moves on; a sequence that would pass end counts as a single
// byte.
size_t cp_step(std::string_view s, size_t i, size_t end) {
  const size_t n = static_cast<size_t>(cp_len(static_cast<uint8_t>(s[i])));
  return i + n > end ? 1 : n;
}

// Gives 1 or 2, never 0: a combining mark such as U+0301 counts as one cell. scr_put places
// characters by this number, so layout and painting must both use it.
int64_t cp_width(int64_t cp) {
  if (cp < 0x1100) return 1;
  if (cp <= 0x115F) return 2;
  if (cp == 0x2705 || cp == 0x274C || cp == 0x2753 || cp == 0x2757) return 2;
  if (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) return 2;
  if (cp >= 0xAC00 && cp <= 0xD7A3) return 2;
  if (cp >= 0xF900 && cp <= 0xFAFF) return 2;
  if (cp >= 0xFE30 && cp <= 0xFE4F) return 2;
  if (cp >= 0xFF00 && cp <= 0xFF60) return 2;
  if (cp >= 0xFFE0 && cp <= 0xFFE6) return 2;
  if (cp >= 0x1F300 && cp <= 0x1FAFF) return 2;
  if (cp >= 0x20000 && cp <= 0x3FFFD) return 2;
  return 1;
}

// A code point that begins before `to` counts in full, even when its bytes
// reach past it; the walk never reads past the text itself.
int64_t cells_of(std::string_view s, size_t from, size_t to) {
  int64_t total = 0;
  size_t p = from;
  while (p < to && p < s.size()) {
    total += cp_width(cp_at(s, p));
    p += cp_step(s, p, s.size());
  }
  return total;
}

int64_t str_width(std::string_view s) { return cells_of(s, 0, s.size()); }

StyledLine ln_from(std::string_view s, uint8_t style) {
  StyledLine l;
  ln_add(l, s, style);
  return l;
}

void ln_add(StyledLine& line, std::string_view s, uint8_t style) {
  line.text.append(s);
  line.style.append(s.size(), static_cast<char>(style));
}

void ln_byte(StyledLine& line, char b, uint8_t style) {
  line.text.push_back(b);
  line.style.push_back(static_cast<char>(style));
}

void pg_emit(LaidOutPage& page, const StyledLine& line, int64_t src) {
  page.lines.push_back(line.text);
  page.styles.push_back(line.style);
  page.src_lines.push_back(src);
  // The section is the index of the last heading recorded so far, -1 before the first. A heading
  // must be in head_lines before its line is emitted to belong to its own section.
  page.sections.push_back(static_cast<int64_t>(page.head_lines.size()) - 1);
}

void blank(LaidOutPage& page, int64_t src) {
  // Keeps a page from starting with an empty line or having two in a row through this call.
  if (page.lines.empty() || page.lines.back().empty()) return;
  pg_emit(page, StyledLine{}, src);
}

namespace {
bool trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r'; }
}  // namespace

std::string br_trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && trim_byte(s[a])) ++a;
  while (b > a && trim_byte(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

int64_t indent_of(std::string_view s) {
  int64_t n = 0;
  while (static_cast<size_t>(n) < s.size() && s[static_cast<size_t>(n)] == ' ') ++n;
  return n;
}

int64_t br_find(std::string_view s, std::string_view sought, int64_t from) {
  const int64_t n = static_cast<int64_t>(s.size()), m = static_cast<int64_t>(sought.size());
  // The sizes are signed, so a sought text longer than s simply ends the loop at once.
  for (int64_t i = from < 0 ? 0 : from; i + m <= n; ++i)
    if (s.compare(static_cast<size_t>(i), static_cast<size_t>(m), sought) == 0) return i;
  return -1;
}

// Bytes of non-ASCII characters count as no word character, so an underscore beside one is treated
// as standing at a word's edge.
bool alnum(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

std::string spaces(int64_t n) { return n <= 0 ? std::string() : std::string(static_cast<size_t>(n), ' '); }

std::string repeat(std::string_view s, int64_t n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// ---- inline markup ----

namespace {

bool escapable(char c) {
  const std::string_view set = "*_`[]|#\\<>";
  return set.find(c) != std::string_view::npos;
}

// Where the next run of exactly r backticks begins at or after q; npos when
// there is none. Longer or shorter runs are skipped whole.
size_t backtick_run(std::string_view t, size_t q, size_t r) {
  while (q < t.size()) {
    if (t[q] != '`') {
      ++q;
      continue;
    }
    size_t e = q;
    while (e < t.size() && t[e] == '`') ++e;
    if (e - q == r) return q;
    q = e;
  }
  return std::string_view::npos;
}

// The first later byte c that can close emphasis opened at `from - 2`.
bool has_closer(std::string_view t, size_t from, char c) {
  for (size_t q = from; q < t.size(); ++q) {
    // Looks one byte back, so from must be at least 1; the caller passes pos + 2.
    if (t[q] != c || t[q - 1] == ' ') continue;
    const uint8_t next = q + 1 < t.size() ? static_cast<uint8_t>(t[q + 1]) : 0;
    if (next == static_cast<uint8_t>(c)) continue;
    if (c == '_' && alnum(next)) continue;
    return true;
  }
  return false;
}

}  // namespace

// Reads the text once from left to right, with bold and emph as the open states. Each marker is
// consumed only when its test holds; otherwise it falls through to the end of the loop and is
// written as an ordinary character.
void inline_markup(StyledLine& line, std::string_view t, uint8_t base) {
  const size_t n = t.size();
  bool bold = false;
  char emph = 0;
  size_t pos = 0;
  while (pos < n) {
    const char c = t[pos];
    const char nx = pos + 1 < n ? t[pos + 1] : 0;
    if (c == '\\' && pos + 1 < n && escapable(nx)) {
      ln_byte(line, nx, base);
      pos += 2;
      continue;
    }
    if (c == '`') {
      size_t r = 0;
      while (pos + r < n && t[pos + r] == '`') ++r;
      const size_t q = backtick_run(t, pos + r, r);
      // A run with no equal run after it is plain text, written whole so that its backticks are
      // not tried again one by one.
      if (q == std::string_view::npos) {
        ln_add(line, t.substr(pos, r), base);
        pos += r;
        continue;
      }
      std::string_view content = t.substr(pos + r, q - pos - r);
      // One space on each side is padding, which lets code begin or end with a backtick: `` `a` ``
      // shows `a`.
      if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ')
        content = content.substr(1, content.size() - 2);
      ln_add(line, content, G_S_CODE);
      pos = q + r;
      continue;
    }
    if (c == '*' && nx == '*') {
      if (bold) {
        bold = false;
        pos += 2;
        continue;
      }
      // Opens only when another ** follows, so a lone one stays visible.
      if (pos + 2 < n && t[pos + 2] != ' ' && t.find("**", pos + 2) != std::string_view::npos) {
        bold = true;
        pos += 2;
        continue;
      }
    }
    if ((c == '*' || c == '_') && emph == c && pos > 0 && t[pos - 1] != ' ') {
      if (c == '*' || !alnum(static_cast<uint8_t>(nx))) {
        emph = 0;
        pos += 1;
        continue;
      }
    }
    if ((c == '*' || c == '_') && emph == 0 && pos + 1 < n && nx != ' ' && nx != c) {
      // An underscore inside a word opens nothing: in max_line_len the byte before it is a letter,
      // so the name is shown unchanged.
      const bool may = c == '*' || pos == 0 || !alnum(static_cast<uint8_t>(t[pos - 1]));
      if (may && has_closer(t, pos + 2, c)) {
        emph = c;
        pos += 1;
        continue;
      }
    }
    if (c == '[') {
      const size_t m = t.find("](", pos + 1);
      if (m != std::string_view::npos) {
        const size_t e = t.find(')', m + 2);
        const size_t next = t.find('[', pos + 1);
        // A further [ before the ]( means this bracket is not the link's own. In "[a [b](c)" the
        // first is written as text and the second starts the link.
        if (e != std::string_view::npos && (next == std::string_view::npos || next > m)) {
          // The label is parsed again with the link style as base, so bold and emphasis markers
          // vanish without restyling it, while code in it still gets the code style.
          inline_markup(line, t.substr(pos + 1, m - pos - 1), G_S_LINK);
          const std::string_view target = t.substr(m + 2, e - m - 2);
          // Web targets are shown after the label; others are dropped, so [a](b.md) shows just
          // "a".
          if (target.substr(0, 4) == "http") {
            ln_add(line, " (", G_S_DIM);
            ln_add(line, target, G_S_DIM);
            ln_add(line, ")", G_S_DIM);
          }
          pos = e + 1;
          continue;
        }
      }
    }
    uint8_t style = base;
    // Only plain text is restyled, so a heading or link keeps its own style; where both are open,
    // italic wins over bold.
    if (emph != 0 && base == G_S_TEXT) style = G_S_ITALIC;
    else if (bold && base == G_S_TEXT) style = G_S_BOLD;
    ln_byte(line, c, style);
    pos += 1;
  }
}

// Uses the page's own parser, so titles lose exactly the markers a page hides; a web link's target
// remains in the text.
std::string plain_text(std::string_view text) {
  StyledLine l;
  inline_markup(l, text, G_S_TEXT);
  return l.text;
}

}  // namespace kvc::browse
