// x86-64 expansion of the frame-slot loads and stores, constants, moves,
// calls and jumps: the same instructions as the macros of kpl/x64.inc, with
// the slot displacement -8-8*n computed here.
#include "link/x64x.h"

#include <vector>

#include "link/a64x.h"

namespace kvc {

namespace {

// The displacement of frame slot n from %rbp, when n is a number small
// enough for a 32-bit displacement.
bool slot_disp(std::string_view n, int64_t extra, std::string& out) {
  int64_t v = 0;
  if (!ax_isint(n) || !ax_num(n, v) || v < -(int64_t{1} << 27) || v > (int64_t{1} << 27)) return false;
  out = std::to_string(-8 - 8 * v - extra) + "(%rbp)";
  return true;
}

std::string ins(std::string_view a, std::string_view b = "", std::string_view c = "",
                std::string_view d = "") {
  std::string s = "\t";
  s.append(a).append(b).append(c).append(d);
  s += '\n';
  return s;
}

std::string two_operands(std::string_view name, std::string_view a, std::string_view b) {
  std::string m;
  int64_t k = 0;
  if (name == "_MOV" && ax_reg(a) && ax_reg(b)) return ins("movq %", b, ", %", a);
  if (name == "_LI" && ax_reg(a) && ax_isint(b) && ax_num(b, k)) {
    bool small = k >= -2147483648LL && k <= 2147483647LL;
    return ins(small ? "movq $" : "movabsq $", b, ", %", a);
  }
  if (!ax_reg(a) || !slot_disp(b, 0, m)) return "";
  if (name == "_LDL") return ins("movq ", m, ", %", a);
  if (name == "_STL") return ins("movq %", a, ", ", m);
  return "";
}

std::string pair_slots(std::string_view name, const std::vector<std::string_view>& a) {
  std::string m0, m1;
  if (!ax_reg(a[0]) || !ax_reg(a[1]) || !slot_disp(a[2], 0, m0) || !slot_disp(a[2], 8, m1))
    return "";
  if (name == "_LDL2") return ins("movq ", m0, ", %", a[0]) + ins("movq ", m1, ", %", a[1]);
  if (name == "_STL2") return ins("movq %", a[0], ", ", m0) + ins("movq %", a[1], ", ", m1);
  return "";
}

}  // namespace

std::string xx_line(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return "";
  std::string_view name = line.substr(0, sp);
  std::vector<std::string_view> a = ax_args(line.substr(sp + 1));
  if (a.size() == 1 && ax_label(a[0])) {
    if (name == "_CALL") return ins("call ", a[0]);
    if (name == "_JMP") return ins("jmp ", a[0]);
    return "";
  }
  if (a.size() == 2) return two_operands(name, a[0], a[1]);
  if (a.size() == 3) return pair_slots(name, a);
  return "";
}

std::string xx_expand(std::string_view text) { return expand_lines(text, xx_line); }

}  // namespace kvc
