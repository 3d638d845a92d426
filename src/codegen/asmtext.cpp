// Bare symbols and quoted strings in the assembly text emission writes.
#include "codegen/asmtext.h"

namespace kvc {

namespace {

// Two independent string helpers: one tests a name byte by byte against a fixed set, the other
// builds an escaped copy of a text.
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool asm_symbol_ok(std::string_view name) {
  if (name.empty()) return false;
  char c0 = name[0];
  if (!(alpha(c0) || c0 == '_' || c0 == '.' || c0 == '$')) return false;
  for (char c : name)
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '$')) return false;
  return true;
}

std::string asm_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7f) {
      out += '\\';
      // Three octal digits each time, so a digit that follows in the text can't join the escape: a
      // newline (10) gives \012, byte 0xc3 gives \303.
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace kvc
