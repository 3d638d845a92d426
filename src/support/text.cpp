#include "support/text.h"

namespace kvc {

std::string str_replace_all(const std::string& text, const std::string& pattern,
                            const std::string& replacement) {
  if (pattern.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (;;) {
    size_t hit = text.find(pattern, i);
    if (hit == std::string::npos) break;
    out.append(text, i, hit - i);
    out += replacement;
    i = hit + pattern.size();
  }
  out.append(text, i, std::string::npos);
  return out;
}

}  // namespace kvc
