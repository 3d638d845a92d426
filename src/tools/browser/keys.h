// Key and mouse decoding: the bytes of one terminal read become events.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace kvc::browse {

constexpr int64_t G_K_UP = 1001, G_K_DOWN = 1002, G_K_LEFT = 1003, G_K_RIGHT = 1004, G_K_PGUP = 1005,
                  G_K_PGDN = 1006, G_K_HOME = 1007, G_K_END = 1008, G_K_ESC = 1009, G_K_ENTER = 1010,
                  G_K_BS = 1011, G_K_TAB = 1012, G_K_SIZE = 1013, G_K_OTHER = 1014, G_K_MOUSE = 1015;

struct KeyEvent {
  int64_t key = 0;
  int64_t param1 = 0;  // size: rows; mouse: button
  int64_t param2 = 0;  // size: columns; mouse: column
  int64_t param3 = 0;  // mouse: row
};

std::vector<KeyEvent> keys(std::string_view bytes);

}  // namespace kvc::browse
