// The screen buffer and its flush.
#include "tools/browser/screen.h"

#include <array>

#include "support/fail.h"

namespace kvc::browse {

namespace {

// Paints styled text into a grid of cells and turns the difference from the last flush into
// terminal escape sequences. The painters (scr_clear, scr_put, scr_str, scr_fill) touch only cells
// and cell_styles; scr_flush compares these with shown and shown_styles, writes what differs and
// copies it across. A frame is therefore cleared, painted and flushed in that order, and the cost
// in bytes follows what changed. Style numbers stay plain indexes in the grid until the flush
// looks them up in this table.
constexpr std::array<std::string_view, 21> kSgr = {
    "0",    "0;1",    "0;2",    "0;33", "0;1;36", "0;1;32", "0;1", "0;4;36", "0;3",    "0;36",   "0;2",
    "0;31", "0;35",   "0;32",   "0;2;3", "0;33",  "0;36",   "0;7", "0;1;7",  "0;30;43", "0;1;36"};

// What a cell writes in place of a code point that a terminal would take
// as a control: a tab is a space; C0, DEL, C1, surrogates and values
// beyond Unicode are U+FFFD.
int64_t shown_cp(int64_t cp) {
  if (cp == 9) return 32;
  // The test runs on the decoded value, so a control byte spelled as a longer sequence is caught
  // too. cp_at also hands back a malformed byte as its own value, so a stray 0x9B arrives here as
  // a C1 control and becomes U+FFFD.
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return 0xFFFD;
  return cp;
}

// Rows and columns count from 0 in the grid and from 1 in the terminal: row 0, column 4 gives
// ESC[1;5H.
void put_move(std::string& out, int64_t row, int64_t col) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ';';
  out += std::to_string(col + 1);
  out += 'H';
}

}  // namespace

std::string_view sgr(int64_t style) { return style >= 1 && style <= 20 ? kSgr[static_cast<size_t>(style)] : "0"; }

ScreenBuffer screen(int64_t width, int64_t height) {
  // Dividing tests the product without computing it; the width > 0 test comes first so that a zero
  // width never divides.
  if (width < 0 || height < 0 || (width > 0 && height > INT64_MAX / width))
    internal_failure("screen size overflows");
  ScreenBuffer b;
  b.width = width;
  b.height = height;
  const size_t n = static_cast<size_t>(width * height);
  b.cells.assign(n, 32);
  b.cell_styles.assign(n, 0);
  // No painted cell holds -2 (they hold code points or -1), so the first flush of a new buffer
  // writes every cell.
  b.shown.assign(n, -2);
  b.shown_styles.assign(n, 0);
  return b;
}

void scr_clear(ScreenBuffer& b) {
  std::fill(b.cells.begin(), b.cells.end(), 32);
  std::fill(b.cell_styles.begin(), b.cell_styles.end(), G_S_TEXT);
}

// Returns the first column after what was written, or the given column when the row is outside the
// grid.
int64_t scr_put(ScreenBuffer& b, int64_t column, int64_t row, int64_t limit, const StyledLine& line,
                size_t from, size_t to) {
  if (row < 0 || row >= b.height) return column;
  if (limit > b.width) limit = b.width;
  if (to > line.text.size()) to = line.text.size();
  size_t p = from;
  int64_t c = column;
  while (p < to) {
    const int64_t cp = cp_at(line.text, p, to);
    const int64_t w = cp_width(cp);
    const int64_t e = c + w;
    const size_t n = p + cp_step(line.text, p, to);
    // With limit 5 on a wider screen, "abcde" fits whole, but "abcdef" stops at e, since more text
    // follows, and gives "abcd…". At the screen's own edge a text is cut without the mark, unless
    // a wide character finds just one cell left.
    if (e > limit || (e == limit && n < to && limit < b.width)) {
      if (c < limit) {
        const size_t at = static_cast<size_t>(row * b.width + c);
        b.cells[at] = 0x2026;
        b.cell_styles[at] = G_S_DIM;
        ++c;
      }
      return c;
    }
    const size_t at = static_cast<size_t>(row * b.width + c);
    b.cells[at] = static_cast<int32_t>(cp);
    b.cell_styles[at] = static_cast<uint8_t>(line.style[p]);
    // e <= limit <= width holds here, so the second cell is still in this row.
    if (w == 2) {
      b.cells[at + 1] = -1;
      b.cell_styles[at + 1] = static_cast<uint8_t>(line.style[p]);
    }
    c = e;
    p = n;
  }
  return c;
}

int64_t scr_str(ScreenBuffer& b, int64_t column, int64_t row, int64_t limit, std::string_view text,
                uint8_t style) {
  const StyledLine l = ln_from(text, style);
  return scr_put(b, column, row, limit, l, 0, l.text.size());
}

void scr_fill(ScreenBuffer& b, int64_t from, int64_t to, int64_t row, uint8_t style) {
  if (row < 0 || row >= b.height) return;
  for (int64_t c = from < 0 ? 0 : from; c < to && c < b.width; ++c) {
    const size_t at = static_cast<size_t>(row * b.width + c);
    b.cells[at] = 32;
    b.cell_styles[at] = style;
  }
}

void put_utf8(std::string& out, int64_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0xFFFF) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | ((cp >> 18) & 0x07)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Each changed row is one run from its first to its last changed cell,
// widened to whole characters. After a non-ASCII character the cursor is
// placed again, so a terminal that measures that character differently
// cannot shift the rest of the run.
std::string scr_flush(ScreenBuffer& b) {
  std::string out;
  int64_t cur = -1;
  for (int64_t r = 0; r < b.height; ++r) {
    const int64_t base = r * b.width;
    int64_t f = -1, l = -1;
    for (int64_t c = 0; c < b.width; ++c) {
      const size_t at = static_cast<size_t>(base + c);
      if (b.cells[at] != b.shown[at] || b.cell_styles[at] != b.shown_styles[at]) {
        if (f < 0) f = c;
        l = c;
      }
    }
    if (f < 0) continue;
    while (f > 0 && b.cells[static_cast<size_t>(base + f)] == -1) --f;
    if (l + 1 < b.width && b.cells[static_cast<size_t>(base + l + 1)] == -1) ++l;
    put_move(out, r, f);
    bool move = false;
    for (int64_t k = f; k <= l; ++k) {
      const size_t at = static_cast<size_t>(base + k);
      // The raw cell is recorded, not its replacement from shown_cp; otherwise a cell holding a
      // tab would differ again at each flush.
      b.shown[at] = b.cells[at];
      b.shown_styles[at] = b.cell_styles[at];
      const int64_t cp = b.cells[at];
      if (cp == -1) continue;
      if (move) put_move(out, r, k);
      if (b.cell_styles[at] != cur) {
        out += "\x1b[";
        out += sgr(b.cell_styles[at]);
        out += 'm';
        cur = b.cell_styles[at];
      }
      const int64_t shown = shown_cp(cp);
      put_utf8(out, shown);
      move = shown > 0x7F;
    }
  }
  // The next flush starts with no known style (cur is -1), so nothing relies on the style left
  // behind here.
  if (!out.empty()) out += "\x1b[0m";
  return out;
}

}  // namespace kvc::browse
