// Key and mouse decoding.
#include "tools/browser/keys.h"

namespace kvc::browse {

std::vector<KeyEvent> keys(std::string_view in) {
  std::vector<KeyEvent> out;
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = static_cast<uint8_t>(in[i]);
    if (b == 0x1B && i + 1 < n) {
      if (in[i + 1] != '[' && in[i + 1] != 'O') {
        i += 2;  // an Alt-modified key or a doubled ESC
        continue;
      }
      std::vector<int64_t> p{0};
      size_t j = i + 2;
      while (j < n) {
        const char c = in[j];
        if (c >= '0' && c <= '9') {
          if (p.back() < 100000) p.back() = p.back() * 10 + (c - '0');
        } else if (c == ';') {
          p.push_back(0);
        } else if (c != '<' && c != '?') {
          break;
        }
        ++j;
      }
      if (j >= n) break;  // cut by the end of the read: dropped
      const char f = in[j];
      size_t next = j + 1;
      KeyEvent e;
      switch (f) {
        case 'A': e.key = G_K_UP; break;
        case 'B': e.key = G_K_DOWN; break;
        case 'C': e.key = G_K_RIGHT; break;
        case 'D': e.key = G_K_LEFT; break;
        case 'H': e.key = G_K_HOME; break;
        case 'F': e.key = G_K_END; break;
        case 'Z': e.key = G_K_TAB; break;
        case '~':
          if (p[0] == 1 || p[0] == 7) e.key = G_K_HOME;
          else if (p[0] == 4 || p[0] == 8) e.key = G_K_END;
          else if (p[0] == 5) e.key = G_K_PGUP;
          else if (p[0] == 6) e.key = G_K_PGDN;
          break;
        case 'R':
          if (p.size() == 2) e = {G_K_SIZE, p[0], p[1], 0};
          break;
        case 'M':
          if (j == i + 2) next = j + 4;  // the legacy report: three raw bytes follow
          else if (p.size() == 3) e = {G_K_MOUSE, p[0], p[1], p[2]};
          break;
        default: break;
      }
      if (e.key != 0) out.push_back(e);
      i = next;
      continue;
    }
    KeyEvent e;
    if (b == 0x1B) e.key = G_K_ESC;
    else if (b == 13 || b == 10) e.key = G_K_ENTER;
    else if (b == 127 || b == 8) e.key = G_K_BS;
    else if (b == 9) e.key = G_K_TAB;
    else e.key = b;
    out.push_back(e);
    ++i;
  }
  return out;
}

}  // namespace kvc::browse
