// The text side of selection: names outside a compilation, the three-
// operand macros of the binary operators, and the line generators of
// overflow checks and of the C calling convention.
#include <string>

#include "check/checker.h"
#include "codegen/isel.h"
#include "syntax/diag.h"

namespace kvc {

int64_t IselText::clone_label(int64_t) { not_built("clone routines of types (clone_label)"); }
int64_t IselText::drop_label(int64_t) { not_built("drop routines of types (drop_label)"); }
std::string IselText::hash_target(int64_t) { not_built("hash routines of types (hash_target)"); }
std::string IselText::eq_target(int64_t) { not_built("equality routines of types (eq_target)"); }
void IselText::emit_print(int64_t) { not_built("printing of values (emit_print)"); }

std::string CheckerOut::call_label(int64_t sym) { return kvc::call_label(ck, sym); }
std::string CheckerOut::global_label(int64_t sym) { return kvc::global_label(ck, sym); }
std::string CheckerOut::fn_record(int64_t sym) { return kvc::fn_record(ck, e, sym); }
std::string CheckerOut::name(int64_t id) { return nm(ck, id); }
int64_t CheckerOut::clone_label(int64_t) { not_built("clone routines of types (clone_label)"); }
int64_t CheckerOut::drop_label(int64_t) { not_built("drop routines of types (drop_label)"); }
std::string CheckerOut::hash_target(int64_t) { not_built("hash routines of types (hash_target)"); }
std::string CheckerOut::eq_target(int64_t) { not_built("equality routines of types (eq_target)"); }
void CheckerOut::emit_print(int64_t) { not_built("printing of values (emit_print)"); }

// ------------------------------------------------------------- macros

std::string_view bin_macro3(int64_t op) {
  switch (op) {
    case G_O_PLUS: return "_ADD3";
    case G_O_MINUS: return "_SUB3";
    case G_O_STAR: return "_MUL3";
    case G_O_AMP: return "_AND3";
    case G_O_PIPE: return "_OR3";
    case G_O_CARET: return "_XOR3";
    case G_K_MULHS: return "_MULHS3";
    case G_K_MULHU: return "_MULHU3";
    case G_K_ANDN: return "_BIC3";
    default: return "";
  }
}

namespace isel_gen {
namespace {

std::string_view ovf_op(int64_t code) {
  switch (code / 32) {
    case G_O_PLUS: return "ADD";
    case G_O_MINUS: return "SUB";
    case G_O_STAR: return "MUL";
    default: return "?";
  }
}

std::string fit_suffix(int64_t code) {
  return std::to_string((code % 32) / 2 * 8) + ((code & 1) ? "S" : "U");
}

}  // namespace

std::vector<std::string> chk_code(int64_t code, std::string_view reg, std::string_view op,
                                  std::string_view label) {
  std::string r(reg), o(op), l(label), name(ovf_op(code));
  if ((code % 32) / 2 == 8)
    return {"_" + name + ((code & 1) ? "" : "U") + "O " + r + ", " + o + ", " + l};
  return {"_" + name + " " + r + ", " + o, "_BNFIT" + fit_suffix(code) + " " + r + ", " + l};
}

std::vector<std::string> ovf_code(int64_t code, std::string_view reg, std::string_view op) {
  std::string r(reg), o(op);
  if (code / 32 == 0) return {"_NFIT" + fit_suffix(code) + " " + r};
  if (code / 32 == G_O_SLASH) return {"_OVFDIV " + r + ", " + o};
  std::string name(ovf_op(code));
  if ((code % 32) / 2 == 8) return {"_OVF" + name + ((code & 1) ? "" : "U") + " " + r + ", " + o};
  return {"_" + name + " " + r + ", " + o, "_NFIT" + fit_suffix(code) + " " + r};
}

void ccall_args(IselOut& em, int64_t sig, int64_t count) {
  if (sig < 4) return;
  constexpr int64_t regs[] = {0, 1, 2, 3, 4, 10};
  int64_t f = 0;
  for (int64_t j = 0; j < count && j < 6; j++)
    if (((sig >> (2 * j + 2)) & 3) != 0)
      em.line("_CFARG " + std::to_string(f++) + ", " + std::to_string(j) + ", " + rname(regs[j]));
  int64_t k = 0;
  for (int64_t l = 0; l < count && l < 6; l++) {
    if (((sig >> (2 * l + 2)) & 3) != 0) continue;
    if (k != l) em.line("_CIARG " + rname(regs[k]) + ", " + rname(regs[l]));
    k++;
  }
}

void ccall_result(IselOut& em, int64_t sig) {
  if ((sig & 3) == 1) em.line("_CFRET");
  if ((sig & 3) == 2) em.line("_CFRETS");
}

}  // namespace isel_gen

}  // namespace kvc
