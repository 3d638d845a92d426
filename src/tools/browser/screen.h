// The screen buffer: a grid of styled cells painted for each frame, and the
// flush that turns only the changed cells into terminal output.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/browser/text.h"

namespace kvc::browse {

struct ScreenBuffer {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<int32_t> cells;         // code point; 32 blank; -1 second cell of a wide one
  std::vector<uint8_t> cell_styles;
  std::vector<int32_t> shown;         // what the terminal shows; -2 never written
  std::vector<uint8_t> shown_styles;
};

// The SGR parameters of a style ("0" for every number outside 1 to 20).
std::string_view sgr(int64_t style);
ScreenBuffer screen(int64_t width, int64_t height);
void scr_clear(ScreenBuffer& b);
int64_t scr_put(ScreenBuffer& b, int64_t column, int64_t row, int64_t limit, const StyledLine& line,
                size_t from, size_t to);
int64_t scr_str(ScreenBuffer& b, int64_t column, int64_t row, int64_t limit, std::string_view text,
                uint8_t style);
void scr_fill(ScreenBuffer& b, int64_t from, int64_t to, int64_t row, uint8_t style);
void put_utf8(std::string& out, int64_t cp);
// The bytes that bring the terminal up to date (empty when nothing
// changed); the buffer then records them as shown.
std::string scr_flush(ScreenBuffer& b);

}  // namespace kvc::browse
