// The prelude keeps one atom per section: on macOS the assembler divides a
// section at every non-local symbol unless the symbol is an alternate
// entry, and the runtime's routines fall through into and branch between
// their neighbours. The program's own functions follow the prelude and are
// not scanned, so each of them begins an atom.
#include "link/macho.h"

#include <vector>

namespace kvc {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

bool name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '$' || c == '.' || c == '_';
}

// The operand after the first word: up to the next blank or second comma.
std::string operand(std::string_view text, size_t i, size_t end) {
  while (i < end && blank(text[i])) i++;
  size_t j = i;
  int commas = 0;
  while (j < end && !blank(text[j])) {
    if (text[j] == ',' && ++commas == 2) break;
    j++;
  }
  return std::string(text.substr(i, j - i));
}

}  // namespace

std::string macho_section(std::string_view text, size_t first, size_t end) {
  size_t w = first;
  while (w < end && !blank(text[w])) w++;
  std::string_view word = text.substr(first, w - first);
  if (word == ".text") return "__TEXT,__text";
  if (word == ".data") return "__DATA,__data";
  if (word == ".bss") return "__DATA,__bss";
  if (word == ".const") return "__TEXT,__const";
  if (word == ".cstring") return "__TEXT,__cstring";
  if (word == "_MAPSECTION") return "__DATA,__kivo_map";
  if (word == ".section") return operand(text, w, end);
  if (word == "_DEBUGSECTION") return "__DWARF,__debug_" + operand(text, w, end);
  return "";
}

std::string macho_atoms(std::string_view text) {
  std::string out = "\t.subsections_via_symbols\n";
  std::string section = "__TEXT,__text";
  std::vector<std::string> seen;
  bool in_macro = false;
  bool in_comment = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (!in_comment) {
      // Directives.
      size_t f = pos;
      while (f < end && blank(text[f])) f++;
      if (f < end && (text[f] == '.' || text[f] == '_')) {
        std::string_view rest = text.substr(f, end - f);
        if (rest.size() >= 6 && rest.substr(0, 6) == ".macro") in_macro = true;
        if (rest.size() >= 5 && rest.substr(0, 5) == ".endm") in_macro = false;
        if (!in_macro) {
          std::string s = macho_section(text, f, end);
          if (!s.empty()) section = s;
        }
      }
      // Labels, unindented, not assembler-local ("L...").
      if (!in_macro && end > pos) {
        char c0 = text[pos];
        bool starts = ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z') || c0 == '_' ||
                       c0 == '.') &&
                      c0 != 'L';
        if (starts) {
          size_t j = pos;
          while (j < end && name_byte(text[j])) j++;
          if (j < end && text[j] == ':') {
            std::string_view name = text.substr(pos, j - pos);
            if (name != "_main") {
              bool known = false;
              for (const auto& s : seen)
                if (s == section) known = true;
              if (!known) {
                seen.push_back(section);
              } else {
                out += "\t.alt_entry ";
                out += name;
                out += '\n';
              }
            }
          }
        }
      }
    }
    // Comments and strings over the whole line.
    bool in_string = false;
    for (size_t k = pos; k < end; k++) {
      char c = text[k];
      if (in_comment) {
        if (c == '*' && k + 1 < end && text[k + 1] == '/') {
          in_comment = false;
          k++;
        }
      } else if (in_string) {
        if (c == '\\') {
          k++;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '/' && k + 1 < end && text[k + 1] == '*') {
        in_comment = true;
        k++;
      }
    }
    pos = end + 1;
  }
  out += text;
  return out;
}

}  // namespace kvc
