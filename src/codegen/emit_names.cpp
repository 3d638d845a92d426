// Names and paths as the produced text records them: the display name of
// a function (what trap reports, `kvc trace` and the debug information
// show), the assembly form of a path, and the first source line of a
// function.
#include <string>

#include "codegen/emitter.h"
#include "ir/kir.h"

namespace kvc {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string display_name(std::string_view sym) {
  if (sym == "kivo_main") return "";
  if (sym.size() > 2 && sym.substr(0, 2) == "K_") sym.remove_prefix(2);
  // The label's module part (up to its last "..") writes each byte other
  // than a letter, a digit or "_" as "." and two hex digits.
  const size_t last = sym.rfind("..");
  std::string n;
  n.reserve(sym.size() + 4);
  for (size_t i = 0; i < sym.size(); i++) {
    if (sym[i] != '.') {
      n += sym[i];
    } else if (i + 1 < sym.size() && sym[i + 1] == '.') {
      n += "::";
      i++;
    } else if (last != std::string_view::npos && i < last && i + 2 < sym.size() && hex_digit(sym[i + 1]) >= 0 &&
               hex_digit(sym[i + 2]) >= 0) {
      n += static_cast<char>(hex_digit(sym[i + 1]) * 16 + hex_digit(sym[i + 2]));
      i += 2;
    } else {
      n += sym[i];
    }
  }
  // A suffix (an instance's number, a generated routine's letters) follows
  // the last dot of the declared name.
  const size_t qual = n.rfind("::");
  const size_t own = qual == std::string::npos ? 0 : qual + 2;
  size_t sep = std::string::npos;
  for (size_t i = n.size(); i-- > own;) {
    if (n[i] == '.' && (i == 0 || n[i - 1] != ':')) {
      sep = i;
      break;
    }
  }
  if (sep == std::string::npos) {
    if (n.size() > 5 && n.compare(0, 5, "spawn") == 0 && all_digits(std::string_view(n).substr(5)))
      return "\001a spawned child";
    return n;
  }
  const std::string base = n.substr(0, sep);
  const std::string_view suffix = std::string_view(n).substr(sep + 1);
  if (suffix == "r" || suffix == "t" || all_digits(suffix)) return display_name(base);
  if (suffix == "s") return display_name(base) + " (blocking)";
  if (suffix == "sw" || suffix == "j" || suffix == "b") return "";
  if (suffix == "sj") return "\001" + display_name(base) + ", spawned";
  return n;
}

std::string asm_path(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

int64_t first_line(const Kir& k, FuncId fn) {
  if (fn.raw() < 0 || fn.raw() >= kir_fns(k)) kir_out_of_bounds("function", fn.raw(), kir_fns(k));
  const int64_t first = k.fn_first[fn];
  const int64_t end = first + k.fn_count[fn];
  for (int64_t i = first; i < end; i++) {
    const ValueId v = ValueId(i);
    if (i >= static_cast<int64_t>(k.line.size())) break;
    if (k.line[v] == 0) continue;
    if (i >= static_cast<int64_t>(k.inlined.size()))
      kir_out_of_bounds("inlined-function mark", i, static_cast<int64_t>(k.inlined.size()));
    if (k.inlined[v] == 0) return pos_word(k, v);
  }
  return 0;
}

}  // namespace kvc
