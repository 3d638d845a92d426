// The browser's text vocabulary: UTF-8 code points and their terminal
// cells, styled lines (one style number per byte), laid-out pages, the
// inline markup of markdown and the layout of a whole page.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvc::browse {

// Style numbers; only the screen buffer turns them into terminal attributes.
constexpr uint8_t G_S_TEXT = 0, G_S_BOLD = 1, G_S_DIM = 2, G_S_CODE = 3, G_S_H1 = 4, G_S_H2 = 5,
                  G_S_H3 = 6, G_S_LINK = 7, G_S_ITALIC = 8, G_S_MARK = 9, G_S_BAR = 10,
                  G_S_ERRBAR = 11, G_S_KW = 12, G_S_STR = 13, G_S_COM = 14, G_S_NUM = 15,
                  G_S_TYPE = 16, G_S_STATUS = 17, G_S_SEL = 18, G_S_FOUND = 19, G_S_TITLE = 20;

// A line under construction: style[i] is the style of text[i].
struct StyledLine {
  std::string text;
  std::string style;
};

// One docs page laid out for one width. The four per-line lists and the
// four per-heading lists each keep one length.
struct LaidOutPage {
  int64_t page_index = 0;
  int64_t width = 0;
  std::vector<std::string> lines;
  std::vector<std::string> styles;
  std::vector<int64_t> src_lines;
  std::vector<int64_t> sections;
  std::vector<std::string> head_titles;
  std::vector<std::string> head_paths;
  std::vector<int64_t> head_lines;
  std::vector<int64_t> head_levels;
};

// ---- code points and cells ----
int64_t cp_len(uint8_t b);
// The code point that begins at i, reading no byte at or past end.
int64_t cp_at(std::string_view s, size_t i, size_t end);
inline int64_t cp_at(std::string_view s, size_t i) { return cp_at(s, i, s.size()); }
// The bytes the code point at i takes when the walk ends at end: a lead
// byte whose sequence that end cuts is one byte.
size_t cp_step(std::string_view s, size_t i, size_t end);
int64_t cp_width(int64_t cp);
int64_t cells_of(std::string_view s, size_t from, size_t to);
int64_t str_width(std::string_view s);

// ---- styled lines and pages ----
StyledLine ln_from(std::string_view s, uint8_t style);
void ln_add(StyledLine& line, std::string_view s, uint8_t style);
void ln_byte(StyledLine& line, char b, uint8_t style);
void pg_emit(LaidOutPage& page, const StyledLine& line, int64_t src);
void blank(LaidOutPage& page, int64_t src);

// ---- bytes ----
std::string br_trim(std::string_view s);
int64_t indent_of(std::string_view s);
int64_t br_find(std::string_view s, std::string_view sought, int64_t from);
bool alnum(uint8_t b);
std::string spaces(int64_t n);
std::string repeat(std::string_view s, int64_t n);

// ---- inline markup ----
void inline_markup(StyledLine& line, std::string_view text, uint8_t base);
std::string plain_text(std::string_view text);

// ---- page layout ----
LaidOutPage layout(std::string_view text, int64_t page_index, int64_t width);
void fill(LaidOutPage& page, const StyledLine& content, int64_t wrap, const StyledLine& first,
          const StyledLine& cont, int64_t src);
void code(StyledLine& line, std::string_view text, std::string_view tag);
void table_row(StyledLine& line, std::string_view row, bool header);
int64_t item_marker(std::string_view t);
bool block_start(std::string_view t);

}  // namespace kvc::browse
