// Equality routines: the routine that compares each type, and the
// generated "Le" routines, the twins of the hash routines: a type gets a
// runtime routine exactly when it gets a runtime hash routine, and a
// generated routine visits the parts in the hash routine's order. Every
// generated routine answers 1 for the same word in both registers and 0
// when exactly one is 0 before it reads anything; then
//   struct       each field equal by its routine, stopping at the first unequal one
//   array        same length, then the same bytes or each element equal
//   optional     boxed values equal by the words they hold
//   interface    same tag, then that case's routine on the two payloads
//   Sealed       the contents equal by their routine
#include "check/checked_program.h"
#include "codegen/emit_hash.h"
#include "codegen/emit_types.h"
#include "codegen/emitter.h"

namespace kvc {
namespace {

std::string num(int64_t n) { return std::to_string(n); }
void label_k(Emitter& e, int64_t x) { put(e, "Lk" + num(x) + ":\n"); }

void eq_scalar_opt(Emitter& e, int64_t f) {
  line(e, "_ANDI3 rdx, rdi, 1");
  line(e, "_BNZ rdx, Lk" + num(f));
  line(e, "_ANDI3 rdx, rsi, 1");
  line(e, "_BNZ rdx, Lk" + num(f));
  line(e, "_LD rdi, rdi, 0");
  line(e, "_LD rsi, rsi, 0");
  line(e, "_JMP rt_eq_int");
}

// The payload word of the optional in `r`: shifted back, or loaded from
// its box (neither word is 0 here).
void unwrap(Emitter& e, const std::string& r) {
  const int64_t boxed = new_label(e), done = new_label(e);
  line(e, "_ANDI3 rdx, " + r + ", 1");
  line(e, "_BZ rdx, Lk" + num(boxed));
  line(e, "_SARI " + r + ", 2");
  line(e, "_JMP Lk" + num(done));
  label_k(e, boxed);
  line(e, "_LD " + r + ", " + r + ", 0");
  label_k(e, done);
}

// An optional whose payload is kept shifted or boxed although no scalar
// routine reads it: both words unwrapped, then the payload's routine.
void eq_wrapped_opt(EmitSource& src, Emitter& e, TypeId t) {
  const std::string payload = eq_target(src, e, src.inst.resolve(arg_type(src.ck, t)));
  unwrap(e, "rdi");
  unwrap(e, "rsi");
  line(e, "_JMP " + payload);
}

void eq_iface(EmitSource& src, Emitter& e, TypeId t, int64_t f) {
  line(e, "_MOV rdx, rdi");
  line(e, "_SHRI rdx, 48");
  line(e, "_MOV rcx, rsi");
  line(e, "_SHRI rcx, 48");
  line(e, "_BNE rdx, rcx, Lk" + num(f));
  line(e, "_LI r8, " + std::string(G_IFACE_MASK));
  line(e, "_AND rdi, r8");
  line(e, "_AND rsi, r8");
  const std::vector<IfaceCase> cases = iface_cases(src, t);
  for (const IfaceCase& c : cases) {
    const int64_t l = new_label(e);
    line(e, "_BNEI rdx, " + num(c.tag) + ", Lk" + num(l));
    line(e, "_JMP " + eq_target(src, e, c.type));
    label_k(e, l);
  }
  line(e, "_LI rdi, 1");
  line(e, "_RET");
}

// Slots 0 and 1 hold the two structs' addresses.
void eq_struct(EmitSource& src, Emitter& e, TypeId t) {
  const CheckedProgram& ck = src.ck;
  const Layouts& lay = src.low.layouts;
  const TypeId key = layout_key(src, t);
  const int64_t m = nfields(lay, key);
  const int64_t s = new_label(e);
  line(e, "_ENTER 2");
  line(e, "_STL rdi, 0");
  line(e, "_STL rsi, 1");
  for (int64_t i = 0; i < m; i++) {
    const TypeId ft = src.inst.resolve(ck.field_ty(t, i));
    const int64_t off = field_off(lay, key, i), wd = field_wd(lay, key, i);
    line(e, "_LDL rdi, 0");
    load_w(e, "rdi", "rdi", off, wd);
    line(e, "_LDL rsi, 1");
    load_w(e, "rsi", "rsi", off, wd);
    if (inline_field(lay, key, i) && tk(ck.types(), ft) == G_TK_ARRAY) {
      line(e, "_LI rdx, " + num(inline_bytes(src, t, i)));
      line(e, "_CALL rt_mem_eq");
    } else {
      line(e, "_CALL " + eq_target(src, e, ft));
    }
    line(e, "_BZ rdi, Lk" + num(s));
  }
  line(e, "_LI rdi, 1");
  line(e, "_LEAVE");
  label_k(e, s);
  line(e, "_LI rdi, 0");
  line(e, "_LEAVE");
}

// Slots: 0 and 1 the two arrays, 2 the index, 3 the left element.
void eq_array(EmitSource& src, Emitter& e, TypeId t, int64_t f) {
  const CheckedProgram& ck = src.ck;
  line(e, "_LD rdx, rdi, 0");
  line(e, "_LD rcx, rsi, 0");
  line(e, "_BNE rdx, rcx, Lk" + num(f));
  const TypeId el = src.inst.resolve(ck.elem_of(t));
  const int64_t s = routine_elem_bytes(src, el);
  if (s == 1) {
    line(e, "_LD rdi, rdi, 16");
    line(e, "_LD rsi, rsi, 16");
    line(e, "_JMP rt_mem_eq");
    return;
  }
  const std::string q = eq_target(src, e, el);
  const int64_t h = new_label(e), end = new_label(e), x = new_label(e);
  const bool by_value = tk(ck.types(), el) == G_TK_STRUCT;
  line(e, "_ENTER 4");
  line(e, "_STL rdi, 0");
  line(e, "_STL rsi, 1");
  line(e, "_LI rdi, 0");
  line(e, "_STL rdi, 2");
  label_k(e, h);
  line(e, "_LDL rsi, 2");
  line(e, "_LDL rdi, 0");
  line(e, "_LD rdx, rdi, 0");
  line(e, "_BGE rsi, rdx, Lk" + num(end));
  line(e, "_LD rdi, rdi, 16");
  if (by_value) {
    line(e, "_MULI rsi, " + num(s));
    line(e, "_ADD rdi, rsi");
  } else {
    line(e, "_LDX rdi, rdi, rsi");
  }
  line(e, "_STL rdi, 3");
  line(e, "_LDL rsi, 1");
  line(e, "_LD rsi, rsi, 16");
  line(e, "_LDL rdx, 2");
  if (by_value) {
    line(e, "_MULI rdx, " + num(s));
    line(e, "_ADD rsi, rdx");
  } else {
    line(e, "_LDX rsi, rsi, rdx");
  }
  line(e, "_LDL rdi, 3");
  line(e, "_CALL " + q);
  line(e, "_BZ rdi, Lk" + num(x));
  line(e, "_LDL rsi, 2");
  line(e, "_ADDI rsi, 1");
  line(e, "_STL rsi, 2");
  line(e, "_JMP Lk" + num(h));
  label_k(e, end);
  line(e, "_LI rdi, 1");
  line(e, "_LEAVE");
  label_k(e, x);
  line(e, "_LI rdi, 0");
  line(e, "_LEAVE");
}

}  // namespace

std::string eq_target(EmitSource& src, Emitter& e, TypeId t) {
  const CheckedProgram& ck = src.ck;
  t = routine_type(src, t);
  const int64_t k = tk(ck.types(), t);
  if (k == G_TK_STRING) return "rt_str_eq0";
  if (ck.is_wide(t)) return "__rt_w_eq";
  if (k == G_TK_OPT && ck.is_wide(arg_type(ck, t))) return "__rt_w_eq_opt";
  if (word_like(ck, t)) return "rt_eq_int";
  return "Le" + num(routine_label(src, e, e.equals, t));
}

void emit_eq_fn(EmitSource& src, Emitter& e, TypeId t, int64_t label) {
  const CheckedProgram& ck = src.ck;
  const int64_t k = tk(ck.types(), t);
  const int64_t tl = new_label(e), f = new_label(e);
  put(e, "kivo_eq_" + num(label) + ":\nLe" + num(label) + ":\n");
  line(e, "_BEQ rdi, rsi, Lk" + num(tl));
  line(e, "_BZ rdi, Lk" + num(f));
  line(e, "_BZ rsi, Lk" + num(f));
  if (k == G_TK_SEALED) {
    const std::string content = eq_target(src, e, arg_type(ck, t));
    line(e, "_LD rdi, rdi, 0");
    line(e, "_LD rsi, rsi, 0");
    line(e, "_JMP " + content);
  } else if (k == G_TK_OPT) {
    if (opt_wrapped(src, src.inst.resolve(arg_type(ck, t))))
      eq_wrapped_opt(src, e, t);
    else
      eq_scalar_opt(e, f);
  } else if (k == G_TK_IFACE || k == G_TK_UNION) {
    eq_iface(src, e, t, f);
  } else if (k == G_TK_STRUCT) {
    eq_struct(src, e, t);
  } else {
    eq_array(src, e, t, f);
  }
  label_k(e, tl);
  line(e, "_LI rdi, 1");
  line(e, "_RET");
  label_k(e, f);
  line(e, "_LI rdi, 0");
  line(e, "_RET");
}

}  // namespace kvc
