// The Emitter's text buffer, its one peephole rule (the zero-extension
// fold), the label counter, line marks, and the naming operations every
// writer shares.
#include <algorithm>

#include "check/checked_program.h"
#include "codegen/emitter.h"
#include "ir/kir.h"

namespace kvc {

void put(Emitter& e, std::string_view text) { e.text.append(text); }

bool fuse_zextw(Emitter& e, std::string_view r) {
  std::string& t = e.text;
  const size_t n = t.size();
  const size_t start = static_cast<size_t>(e.line_start) + 1;
  if (start > n) return false;
  size_t p = t.find(' ', start);
  if (p == std::string::npos) p = n;
  std::string_view name(t.data() + start, p - start);
  size_t at;
  if (name == "_ADD3" || name == "_SUB3" || name == "_MUL3") {
    at = p - 1;
  } else if (name == "_SHLI3" || name == "_ADDI3") {
    at = p - 2;
  } else {
    return false;
  }
  if (p >= n) return false;
  size_t q = t.find(',', p + 1);
  if (q == std::string::npos) q = n;
  if (std::string_view(t.data() + p + 1, q - (p + 1)) != r) return false;
  t.insert(at, 1, 'W');
  e.line_end = static_cast<int64_t>(t.size());
  return true;
}

void line(Emitter& e, std::string_view text) {
  constexpr std::string_view zext = "_ZEXTW ";
  if (text.size() > zext.size() && text.substr(0, zext.size()) == zext &&
      static_cast<int64_t>(e.text.size()) == e.line_end &&
      fuse_zextw(e, text.substr(zext.size())))
    return;
  e.line_start = static_cast<int64_t>(e.text.size());
  e.text += '\t';
  e.text.append(text);
  e.text += '\n';
  e.line_end = static_cast<int64_t>(e.text.size());
}

int64_t new_label(Emitter& e) { return ++e.label_count; }

std::string_view bin_macro(int64_t op) {
  switch (op) {
    case 121: return "_ADD";
    case 122: return "_SUB";
    case 123: return "_MUL";
    case 124: return "_DIV";
    case 205: return "_DIVU";
    case 125: return "_REM";
    case 206: return "_REMU";
    case 106: return "_SETEQ";
    case 107: return "_SETNE";
    case 127: return "_SETLT";
    case 201: return "_SETLTU";
    case 108: return "_SETLE";
    case 202: return "_SETLEU";
    case 128: return "_SETGT";
    case 203: return "_SETGTU";
    case 109: return "_SETGE";
    case 204: return "_SETGEU";
    case 126: return "_AND";
    case 130: return "_OR";
    case 131: return "_XOR";
    case 112: return "_SHL";
    case 113: return "_SAR";
    case 200: return "_SHR";
    case 207: return "_MULHS";
    case 208: return "_RORW";
    case 209: return "_MULHU";
    case 210: return "_FADD";
    case 211: return "_FSUB";
    case 212: return "_FMUL";
    case 213: return "_FDIV";
    case 214: return "_FSETEQ";
    case 215: return "_FSETNE";
    case 216: return "_FSETLT";
    case 217: return "_FSETLE";
    case 218: return "_FSETGT";
    case 219: return "_FSETGE";
    case 220: return "_FADDS";
    case 221: return "_FSUBS";
    case 222: return "_FMULS";
    case 223: return "_FDIVS";
    case 224: return "_FSETEQS";
    case 225: return "_FSETNES";
    case 226: return "_FSETLTS";
    case 227: return "_FSETLES";
    case 228: return "_FSETGTS";
    case 229: return "_FSETGES";
    default: return "?";
  }
}

namespace {

std::string ops3(std::string_view m, std::string_view a, std::string_view b, int64_t k) {
  std::string s;
  s.reserve(m.size() + a.size() + b.size() + 24);
  s.append(m);
  s += ' ';
  s.append(a);
  s += ", ";
  s.append(b);
  s += ", ";
  s += std::to_string(k);
  return s;
}

}  // namespace

void load_w(Emitter& e, std::string_view d, std::string_view base, int64_t offset, int64_t width) {
  std::string ds(d);
  switch (width) {
    case 0:
      if (d != base) line(e, "_MOV " + ds + ", " + std::string(base));
      line(e, "_ADDI " + ds + ", " + std::to_string(offset));
      return;
    case 8: line(e, ops3("_LD", d, base, offset)); return;
    case 1: line(e, ops3("_LDB", d, base, offset)); return;
    case -1:
      line(e, ops3("_LDB", d, base, offset));
      line(e, "_SEXTB " + ds);
      return;
    case 2: line(e, ops3("_LDH", d, base, offset)); return;
    case -2:
      line(e, ops3("_LDH", d, base, offset));
      line(e, "_SEXTH " + ds);
      return;
    case -4:
      line(e, ops3("_LDW", d, base, offset));
      line(e, "_SEXTW " + ds);
      return;
    default: line(e, ops3("_LDW", d, base, offset)); return;
  }
}

void store_w(Emitter& e, std::string_view s, std::string_view base, int64_t offset,
             int64_t width) {
  std::string_view m = "_ST";
  if (width == 1 || width == -1) m = "_STB";
  else if (width == 2 || width == -2) m = "_STH";
  else if (width == 4 || width == -4) m = "_STW";
  line(e, ops3(m, s, base, offset));
}

std::string call_label(const CheckedProgram& ck, NameId name) {
  const int64_t k = ck.sym(name);
  if (k == G_SY_FFI) return ck.nm(name);
  if (k == G_SY_FN && ck.is_kpl_fn(ck.sym_decl(name))) return ck.nm(name);
  return "K_" + lab(ck.nm(name));
}

std::string global_label(const CheckedProgram& ck, NameId name) {
  if (ck.is_kpl_var(name)) return ck.nm(name);
  return "G_" + lab(ck.nm(name));
}

std::string fn_record(const CheckedProgram& ck, Emitter& e, NameId name) {
  if (std::find(e.fn_values.begin(), e.fn_values.end(), name) == e.fn_values.end())
    e.fn_values.push_back(name);
  return "F_" + lab(ck.nm(name));
}

void mark_line(Emitter& e, int64_t line_word, int64_t inlined) {
  if (line_word == 0 || e.in_monitor) return;
  if (line_word == e.cur_line && inlined == e.cur_inline) return;
  e.cur_line = line_word;
  e.cur_inline = inlined;
  put(e, "Lln" + std::to_string(e.line_marks.size()) + ":\n");
  if (e.debug)
    put(e, "\t.loc " + std::to_string(pos_file_of(line_word) + 1) + " " +
               std::to_string(pos_line_of(line_word)) + " 0\n");
  e.line_marks.push_back(line_word);
  e.line_inlines.push_back(inlined);
}

}  // namespace kvc
