// The text side of selection: names outside a compilation, the three-
// operand macros of the binary operators, and the line generators of
// overflow checks and of the C calling convention.
#include <string>

#include "check/checked_program.h"
#include "codegen/emit_hash.h"
#include "codegen/isel.h"
#include "syntax/diag.h"

namespace kvc {

// These five bodies have no return statement, so the value-returning ones rely on not_built never
// coming back: flowing off their end would be undefined behaviour. CheckerOut defines the same
// five with real generators.
int64_t IselText::clone_label(TypeId) { not_built("clone routines of types (clone_label)"); }
int64_t IselText::drop_label(TypeId) { not_built("drop routines of types (drop_label)"); }
std::string IselText::hash_target(TypeId) { not_built("hash routines of types (hash_target)"); }
std::string IselText::eq_target(TypeId) { not_built("equality routines of types (eq_target)"); }
void IselText::emit_print(TypeId) { not_built("printing of values (emit_print)"); }

// The kvc:: qualifier is needed in these forwarders: inside a member, the plain name finds the
// member itself and hides the free function that does the work.
std::string CheckerOut::call_label(NameId sym) { return kvc::call_label(ck, sym); }
std::string CheckerOut::global_label(NameId sym) { return kvc::global_label(ck, sym); }
std::string CheckerOut::fn_record(NameId sym) { return kvc::fn_record(ck, e, sym); }
std::string CheckerOut::name(NameId id) { return ck.nm(id); }
int64_t CheckerOut::clone_label(TypeId type) { return kvc::clone_label(src, e, type); }
int64_t CheckerOut::drop_label(TypeId type) { return kvc::drop_label(src, e, type); }
std::string CheckerOut::hash_target(TypeId type) { return kvc::hash_target(src, e, type); }
std::string CheckerOut::eq_target(TypeId type) { return kvc::eq_target(src, e, type); }
void CheckerOut::emit_print(TypeId type) { kvc::emit_print(src, e, type, true); }

// ------------------------------------------------------------- macros

std::string_view bin_macro3(int64_t op) {
  // The result views a string literal, so it outlives the call and needs no owner; G_O_MINUS, for
  // example, gives "_SUB3".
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
    // An empty view means the operator has no three-operand macro here, so a caller must test for
    // it before building a line from the name.
    default: return "";
  }
}

}  // namespace kvc
