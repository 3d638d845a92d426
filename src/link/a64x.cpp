// arm64 expansion of the common macro lines. Operands are copied as
// trimmed text; numbers are written in decimal. x16 is the scratch register
// for values that do not fit an instruction's immediate field.
#include "link/a64x.h"

#include <cstdint>
#include <vector>

namespace kvc {

bool ax_reg(std::string_view s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool ax_label(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c == ' ' || c == '"' || c == '#' || c == '(' || c == ')' || c == '\\') return false;
  return true;
}

bool ax_isint(std::string_view s) {
  if (s.empty() || s.size() > 19) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); i++)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The value of an operand that ax_isint accepted; false when it leaves the
// signed 64-bit range (such a line passes through).
bool ax_num(std::string_view s, int64_t& out) {
  bool neg = s[0] == '-';
  uint64_t v = 0;
  for (size_t i = neg ? 1 : 0; i < s.size(); i++) {
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  if (neg) {
    if (v > (uint64_t{1} << 63)) return false;
    out = static_cast<int64_t>(0 - v);
  } else {
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(v);
  }
  return true;
}

namespace {

std::string_view ax_cond(std::string_view cc) {
  static constexpr std::string_view names[10][2] = {
      {"EQ", "eq"}, {"NE", "ne"}, {"LT", "lt"},   {"GE", "ge"},   {"LE", "le"},
      {"GT", "gt"}, {"LTU", "lo"}, {"GEU", "hs"}, {"LEU", "ls"}, {"GTU", "hi"}};
  for (const auto& n : names)
    if (n[0] == cc) return n[1];
  return "";
}

}  // namespace

std::string_view ax_trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> ax_args(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t c = s.find(',');
    out.push_back(ax_trim(s.substr(0, c)));
    if (c == std::string_view::npos) break;
    s.remove_prefix(c + 1);
  }
  return out;
}

namespace {

struct Out {
  std::string s;
  template <typename... T>
  void i(const T&... parts) {
    s += '\t';
    (add(parts), ...);
    s += '\n';
  }
  void add(std::string_view p) { s += p; }
  void add(const char* p) { s += p; }
  void add(int64_t v) { s += std::to_string(v); }
  void add(uint64_t v) { s += std::to_string(v); }
};

void ax_li(Out& o, std::string_view r, int64_t v) {
  if (v >= 0 && v <= 65535) {
    o.i("movz ", r, ", #", v);
  } else if (v >= -65536 && v <= -1) {
    o.i("movn ", r, ", #", -v - 1);
  } else {
    uint64_t u = static_cast<uint64_t>(v);
    o.i("movz ", r, ", #", u & 0xffff);
    o.i("movk ", r, ", #", (u >> 16) & 0xffff, ", lsl #16");
    o.i("movk ", r, ", #", (u >> 32) & 0xffff, ", lsl #32");
    o.i("movk ", r, ", #", (u >> 48) & 0xffff, ", lsl #48");
  }
}

void ax_mem(Out& o, std::string_view m, std::string_view u, std::string_view r,
            std::string_view b, int64_t d) {
  if (d % 8 == 0 && d >= 0 && d < 32768) {
    o.i(m, " ", r, ", [", b, ", #", d, "]");
  } else if (d >= -256 && d <= 255) {
    o.i(u, " ", r, ", [", b, ", #", d, "]");
  } else {
    ax_li(o, "x16", d);
    o.i(m, " ", r, ", [", b, ", x16]");
  }
}

void ax_cmpi(Out& o, std::string_view r, int64_t v) {
  if (v >= 0 && v <= 4095) {
    o.i("cmp ", r, ", #", v);
  } else if (v >= -4095 && v <= -1) {
    o.i("cmn ", r, ", #", -v);
  } else {
    ax_li(o, "x16", v);
    o.i("cmp ", r, ", x16");
  }
}

void ax_addi(Out& o, std::string_view d, std::string_view s, int64_t v) {
  if (v >= 0 && v <= 4095) {
    o.i("add ", d, ", ", s, ", #", v);
  } else if (v >= -4095 && v <= -1) {
    o.i("sub ", d, ", ", s, ", #", -v);
  } else {
    ax_li(o, "x16", v);
    o.i("add ", d, ", ", s, ", x16");
  }
}

// r = 8 * (n + d) * sign without leaving the 64-bit range; false when the
// arithmetic would overflow (such a line is left to the assembler).
bool scaled(int64_t n, int64_t d, int64_t sign, int64_t& r) {
  int64_t t = 0;
  if (__builtin_add_overflow(n, d, &t) || __builtin_mul_overflow(t, 8 * sign, &r)) return false;
  return true;
}

bool is_run(int64_t n) {
  if (n <= 0) return false;
  uint64_t u = static_cast<uint64_t>(n);
  uint64_t b = u & (0 - u);
  return ((u + b) & u) == 0;
}

}  // namespace

std::string ax_line(std::string_view line) {
  size_t sp = line.find(' ');
  std::string_view name = line.substr(0, sp);
  std::vector<std::string_view> a;
  if (sp != std::string_view::npos) a = ax_args(line.substr(sp + 1));
  Out o;
  int64_t n = 0;
  int64_t d = 0;
  switch (a.size()) {
    case 0:
      if (name == "_LEAVE") {
        o.i("mov sp, x29");
        o.i("ldp x29, x30, [sp], #16");
        o.i("ret");
      } else if (name == "_RET") {
        o.i("ret");
      }
      return o.s;
    case 1:
      if (name == "_CALL" && ax_label(a[0])) {
        o.i("bl ", a[0]);
      } else if (name == "_JMP" && ax_label(a[0])) {
        o.i("b ", a[0]);
      } else if (name == "_PUSH" && ax_reg(a[0])) {
        o.i("str ", a[0], ", [sp, #-16]!");
      } else if (name == "_ENTER" && ax_isint(a[0]) && ax_num(a[0], n)) {
        int64_t size = 0;
        if (n > 0 && (!scaled(n, 0, 1, size) || __builtin_add_overflow(size, 15, &size) ||
                      (size & ~int64_t{15}) >= 4096))
          return "";
        size &= ~int64_t{15};
        o.i("stp x29, x30, [sp, #-16]!");
        o.i("mov x29, sp");
        if (n > 0) o.i("sub sp, sp, #", size);
      }
      return o.s;
    case 2:
      if (name == "_MOV" && ax_reg(a[0]) && ax_reg(a[1])) {
        o.i("mov ", a[0], ", ", a[1]);
      } else if ((name == "_ZXB3" || name == "_ZXH3") && ax_reg(a[0]) && ax_reg(a[1])) {
        o.i("and ", a[0], ", ", a[1], name == "_ZXB3" ? ", #255" : ", #65535");
      } else if (name == "_BNZ" && ax_reg(a[0]) && ax_label(a[1])) {
        o.i("cbnz ", a[0], ", ", a[1]);
      } else if (name == "_BZ" && ax_reg(a[0]) && ax_label(a[1])) {
        o.i("cbz ", a[0], ", ", a[1]);
      } else if (ax_reg(a[0]) && ax_isint(a[1]) && ax_num(a[1], n)) {
        if (name == "_LI") {
          ax_li(o, a[0], n);
        } else if ((name == "_LDL" || name == "_STL") && scaled(n, 1, -1, d)) {
          bool ld = name == "_LDL";
          ax_mem(o, ld ? "ldr" : "str", ld ? "ldur" : "stur", a[0], "x29", d);
        }
      }
      return o.s;
    case 3:
      break;
    default:
      return "";
  }
  // Three operands: register compare-and-branch, immediate compare-and-
  // branch, then the rest.
  if (name.size() > 2 && name.substr(0, 2) == "_B") {
    std::string_view cc = ax_cond(name.substr(2));
    if (!cc.empty() && ax_reg(a[0]) && ax_reg(a[1]) && ax_label(a[2])) {
      o.i("cmp ", a[0], ", ", a[1]);
      o.i("b.", cc, " ", a[2]);
      return o.s;
    }
    if (name.back() == 'I') {
      std::string_view suf = name.substr(2, name.size() - 3);
      std::string_view c = ax_cond(suf);
      bool signed_cc = suf == "EQ" || suf == "NE" || suf == "LT" || suf == "GE" ||
                       suf == "LE" || suf == "GT";
      if (signed_cc && ax_reg(a[0]) && ax_isint(a[1]) && ax_num(a[1], n) && ax_label(a[2])) {
        ax_cmpi(o, a[0], n);
        o.i("b.", c, " ", a[2]);
        return o.s;
      }
    }
  }
  bool r3 = ax_reg(a[0]) && ax_reg(a[1]) && ax_reg(a[2]);
  if (name == "_LDX" && r3) {
    o.i("ldr ", a[0], ", [", a[1], ", ", a[2], ", lsl #3]");
    return o.s;
  }
  if (name == "_STX" && r3) {
    o.i("str ", a[0], ", [", a[1], ", ", a[2], ", lsl #3]");
    return o.s;
  }
  if (!(ax_reg(a[0]) && ax_reg(a[1]) && ax_isint(a[2]) && ax_num(a[2], n))) return "";
  if (name == "_LD") {
    ax_mem(o, "ldr", "ldur", a[0], a[1], n);
  } else if (name == "_ST") {
    ax_mem(o, "str", "stur", a[0], a[1], n);
  } else if (name == "_ADDI3") {
    ax_addi(o, a[0], a[1], n);
  } else if (name == "_SUBI3" && n != INT64_MIN) {
    ax_addi(o, a[0], a[1], -n);
  } else if ((name == "_LDL2" || name == "_STL2") && scaled(n, 1, -1, d) &&
             scaled(n, 2, -1, n)) {
    // d and n are now the offsets of slots n and n + 1.
    bool ld = name == "_LDL2";
    if (n >= -512) {
      o.i(ld ? "ldp " : "stp ", a[1], ", ", a[0], ", [x29, #", n, "]");
    } else {
      ax_mem(o, ld ? "ldr" : "str", ld ? "ldur" : "stur", a[0], "x29", d);
      ax_mem(o, ld ? "ldr" : "str", ld ? "ldur" : "stur", a[1], "x29", n);
    }
  } else if (name == "_ANDI3" && is_run(n)) {
    o.i("and ", a[0], ", ", a[1], ", #", n);
  }
  return o.s;
}

std::string ax_expand(std::string_view text) { return expand_lines(text, ax_line); }

void ax_expand_into(std::string& out, std::string_view text) { expand_lines_into(out, text, ax_line); }

std::string expand_lines(std::string_view text, std::string (*line_of)(std::string_view)) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  expand_lines_into(out, text, line_of);
  return out;
}

void expand_lines_into(std::string& out, std::string_view text, std::string (*line_of)(std::string_view)) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    std::string exp;
    if (line.size() >= 3 && line[0] == '\t' && line[1] == '_') exp = line_of(line.substr(1));
    if (!exp.empty()) {
      out += exp;
    } else {
      out += line;
      out += '\n';
    }
    pos = end + 1;
  }
}

}  // namespace kvc
