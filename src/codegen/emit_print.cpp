// Value printing: the lines that append one value to a text buffer (a
// call of the runtime's rt_buf_add_ routines, or of a generated printer
// routine), the enum name tables, and the printer routines of structs,
// tuples, arrays, unions and interfaces.
#include <utility>

#include "check/checked_program.h"
#include "codegen/emit_syntax.h"
#include "codegen/emit_types.h"
#include "codegen/emitter.h"
#include "ir/kir.h"
#include "syntax/intern.h"

namespace kvc {
namespace {

std::string num(int64_t n) { return std::to_string(n); }
void label_k(Emitter& e, int64_t x) { put(e, "Lk" + num(x) + ":\n"); }

void fixed_text(EmitSource& src, Emitter& e, const std::string& text) {
  line(e, "_LA rsi, Ls" + num(intern(src.kir.strings, text)));
  line(e, "_CALL rt_buf_add_str");
}

// The declared name of the struct a Shared, Weak or region reference
// holds; anything else it may hold (an Atomic) by its type's name.
std::string held_name(EmitSource& src, TypeId r) {
  const TypeId h = src.inst.resolve(arg_type(src.ck, r));
  const int64_t k = tk(src.ck.types(), h);
  if (k == G_TK_STRUCT || k == G_TK_UNION || k == G_TK_IFACE || k == G_TK_ENUM)
    return src.ck.nm(NamedDecl{std::as_const(src.ck).tree(), arg_decl(src.ck, h)}.name());
  return src.ck.type_name(h);
}

// Appends a fixed text inside a printer routine (the buffer in slot 0).
void print_lit(EmitSource& src, Emitter& e, const std::string& text) {
  line(e, "_LA rsi, Ls" + num(intern(src.kir.strings, text)));
  line(e, "_LDL rdi, 0");
  line(e, "_CALL rt_buf_add_str");
}

int64_t enum_table(Emitter& e, NodeId decl) {
  for (const Emitter::EnumRow& row : e.enum_tables)
    if (row.decl == decl) return row.label;
  const int64_t n = new_label(e);
  e.enum_tables.push_back({decl, n});
  return n;
}

// The end of an array printer's loop, the element's value in rsi: prints
// it, steps the index (frame word 2), goes back to the head Lk<h>, and
// closes the array after the exit Lk<x>.
void print_elem_and_loop(EmitSource& src, Emitter& e, TypeId el_t, int64_t h, int64_t x) {
  line(e, "_LDL rdi, 0");
  emit_print(src, e, el_t, false);
  line(e, "_LDL rsi, 2");
  line(e, "_ADDI rsi, 1");
  line(e, "_STL rsi, 2");
  line(e, "_JMP Lk" + num(h));
  label_k(e, x);
  print_lit(src, e, "]");
}

// The loop that prints field i of the struct, a fixed-length array stored
// in place, from the struct's own bytes (the struct's address in slot 1,
// slot 2 free for the index).
void print_inline_array(EmitSource& src, Emitter& e, TypeId st, int64_t i) {
  const CheckedProgram& ck = src.ck;
  const TypeId key = layout_key(src, st);
  const TypeId f = src.inst.resolve(ck.field_ty(st, i));
  const int64_t count = len_term(ck.types(), f).value();
  const TypeId el_t = arg_type(ck, f);
  const int64_t w = inline_elem_bytes(src.low.layouts, key, i);
  const TypeId re = src.inst.resolve(el_t);
  const bool sign = w < 8 && tk(ck.types(), re) == G_TK_INT && type_as<IntTy>(ck.types(), re).is_signed;
  const int64_t h = new_label(e), x = new_label(e), k = new_label(e);
  print_lit(src, e, "[");
  line(e, "_LI rdi, 0");
  line(e, "_STL rdi, 2");
  label_k(e, h);
  line(e, "_LDL rsi, 2");
  line(e, "_BGEI rsi, " + num(count) + ", Lk" + num(x));
  line(e, "_BZ rsi, Lk" + num(k));
  print_lit(src, e, ", ");
  label_k(e, k);
  line(e, "_LDL rsi, 1");
  line(e, "_ADDI rsi, " + num(field_off(src.low.layouts, key, i)));
  line(e, "_LDL rdx, 2");
  line(e, "_MULI rdx, " + num(w));
  line(e, "_ADD rsi, rdx");
  load_w(e, "rsi", "rsi", 0, sign ? -w : w);
  print_elem_and_loop(src, e, el_t, h, x);
}

// A union's variants without a payload, by name: the union value's tag is
// in rdx.
void print_bare_variants(EmitSource& src, Emitter& e, TypeId r, int64_t end) {
  const CheckedProgram& ck = src.ck;
  const SyntaxTree& tree = ck.tree();
  const EnumDecl decl{tree, arg_decl(ck, r)};
  const ListId list = decl.variants();
  for (int64_t i = 0; i < es::nlen(tree, list); i++) {
    if (!ck.variant_struct(decl.id(), i).is_none()) continue;
    const int64_t s = new_label(e);
    line(e, "_BNEI rdx, " + num(i + 1) + ", Lk" + num(s));
    print_lit(src, e, ck.nm(decl.name()) + "::" + ck.nm(es::name_at(tree, list, i)));
    line(e, "_JMP Lk" + num(end));
    label_k(e, s);
    line(e, "_LDL rdi, 0");
  }
}

void print_case(EmitSource& src, Emitter& e, TypeId t, int64_t) { emit_print(src, e, t, true); }

// The name a struct's value is printed under: a variant's payload under the
// variant's own name (B { n: 3 }, not E::B { n: 3 }), any other struct
// under its declared name.
std::string variant_or_struct_name(const CheckedProgram& ck, DeclId st) {
  for (const EnumVariant& v : ck.variants())
    if (v.st == st) return ck.nm(es::name_at(ck.tree(), EnumDecl{ck.tree(), v.en}.variants(), v.tag - 1));
  return ck.nm(StructDecl{ck.tree(), st}.name());
}

}  // namespace

void emit_print(EmitSource& src, Emitter& e, TypeId t, bool top) {
  const CheckedProgram& ck = src.ck;
  TypeId r = src.inst.resolve(t);
  if (tk(ck.types(), r) == G_TK_VIEW)
    r = src.inst.array_type(src.inst.resolve(arg_type(ck, r)));
  const int64_t k = tk(ck.types(), r);
  switch (k) {
    case G_TK_STRING:
      line(e, top ? "_CALL rt_buf_add_str" : "_CALL rt_buf_add_qstr");
      return;
    case G_TK_CHAR:
      line(e, top ? "_CALL rt_buf_add_char" : "_CALL rt_buf_add_qchar");
      return;
    case G_TK_BOOL:
      line(e, "_CALL rt_buf_add_bool");
      return;
    case G_TK_ENUM:
      line(e, "_LA rdx, Le" + num(enum_table(e, arg_decl(ck, r))));
      line(e, "_CALL rt_buf_add_enum");
      return;
    case G_TK_STRUCT:
    case G_TK_ARRAY:
    case G_TK_IFACE:
    case G_TK_UNION:
      line(e, "_CALL Lp" + num(printer_label(src, e, r)));
      return;
    case G_TK_OPT: {
      const int64_t v = new_label(e), z = new_label(e);
      const int64_t id = intern(src.kir.strings, "none");
      line(e, "_BNZ rsi, Lk" + num(v));
      line(e, "_LA rsi, Ls" + num(id));
      line(e, "_CALL rt_buf_add_str");
      line(e, "_JMP Lk" + num(z));
      label_k(e, v);
      const TypeId p = src.inst.resolve(arg_type(ck, r));
      if (boxed_kind(tk(ck.types(), p)) && !ck.is_wide(p)) {
        const int64_t c = new_label(e), d = new_label(e);
        line(e, "_ANDI3 rdx, rsi, 1");
        line(e, "_BZ rdx, Lk" + num(c));
        line(e, "_SARI rsi, 2");
        line(e, "_JMP Lk" + num(d));
        label_k(e, c);
        line(e, "_LD rsi, rsi, 0");
        label_k(e, d);
      }
      emit_print(src, e, p, top);
      label_k(e, z);
      return;
    }
    case G_TK_NONE:
      fixed_text(src, e, "none");
      return;
    case G_TK_REF:
    case G_TK_SEALED: {
      const TypeId a = arg_type(ck, r);
      if (tk(ck.types(), src.inst.resolve(a)) != G_TK_STRUCT) line(e, "_LD rsi, rsi, 0");
      emit_print(src, e, a, top);
      return;
    }
    case G_TK_INT:
      if (type_as<IntTy>(ck.types(), r).width == 16) {
        e.wide_print = true;
        line(e, type_as<IntTy>(ck.types(), r).is_signed ? "_CALL rt_buf_add_wide" : "_CALL rt_buf_add_uwide");
      } else if (type_as<IntTy>(ck.types(), r).width == 8 && !type_as<IntTy>(ck.types(), r).is_signed) {
        line(e, "_CALL rt_buf_add_uint");
      } else {
        line(e, "_CALL rt_buf_add_int");
      }
      return;
    case G_TK_PTR:
      line(e, "_CALL rt_buf_add_uint");
      return;
    case G_TK_FLOAT:
      e.uses_float = true;
      line(e, r == TY_F32 ? "_CALL rt_buf_add_f32" : "_CALL rt_buf_add_f64");
      return;
    case G_TK_DUR:
      line(e, "_CALL rt_buf_add_dur");
      return;
    case G_TK_SHARED:
      if (top) {
        emit_print(src, e, arg_type(ck, r), true);
        return;
      }
      fixed_text(src, e, "Shared(" + held_name(src, r) + ")");
      return;
    case G_TK_WEAK:
      fixed_text(src, e, "Weak(" + held_name(src, r) + ")");
      return;
    case G_TK_RREF:
      if (top) {
        emit_print(src, e, arg_type(ck, r), true);
        return;
      }
      fixed_text(src, e, "&" + held_name(src, r));
      return;
    case G_TK_ARENA:
      fixed_text(src, e, "Arena");
      return;
    case G_TK_FN:
      fixed_text(src, e, "fn");
      return;
    case G_TK_ATOMIC: {
      // A narrow atomic operation changes only the low bytes of the
      // Atomic's word: the bits above a signed payload are its sign only
      // once extended again.
      const TypeId p = src.inst.resolve(arg_type(ck, r));
      if (tk(ck.types(), p) == G_TK_INT && type_as<IntTy>(ck.types(), p).is_signed && type_as<IntTy>(ck.types(), p).width < 8)
        line(e, type_as<IntTy>(ck.types(), p).width == 1 ? "_SEXTB rsi" : type_as<IntTy>(ck.types(), p).width == 2 ? "_SEXTH rsi" : "_SEXTW rsi");
      line(e, "_CALL rt_buf_add_int");
      return;
    }
    default:
      line(e, "_CALL rt_buf_add_int");
      return;
  }
}

void emit_printer_fn(EmitSource& src, Emitter& e, TypeId type, int64_t label) {
  const CheckedProgram& ck = src.ck;
  const SyntaxTree& tree = ck.tree();
  const TypeId r = src.inst.resolve(type);
  const int64_t k = tk(ck.types(), r);
  put(e, "kivo_print_" + num(label) + ":\nLp" + num(label) + ":\n");
  line(e, "_ENTER 4");
  line(e, "_STL rdi, 0");
  line(e, "_STL rsi, 1");
  if (k == G_TK_IFACE || k == G_TK_UNION) {
    const int64_t end = new_label(e);
    line(e, "_MOV rdi, rsi");
    iface_split(e);
    line(e, "_MOV rdx, rsi");
    line(e, "_MOV rsi, rdi");
    line(e, "_LDL rdi, 0");
    iface_dispatch(src, e, r, "rdx", end, k == G_TK_UNION ? print_bare_variants : nullptr,
                   print_case);
    label_k(e, end);
    line(e, "_LEAVE");
    return;
  }
  if (k == G_TK_STRUCT) {
    const StructDecl decl{tree, arg_decl(ck, r)};
    const ListId list = decl.members();
    const int64_t n = es::nlen(tree, list);
    const bool tuple = ck.is_tuple(decl.id());
    std::string open;
    if (tuple) open = "(";
    else if (decl.is_failure() != 0 && ck.types().term[static_cast<size_t>(r.raw())] != 0)
      open = ck.type_name(r) + " {";
    else open = variant_or_struct_name(ck, decl.id()) + " {";
    print_lit(src, e, open);
    for (int64_t i = 0; i < n; i++) {
      const NodeId f = es::node_at(tree, list, i);
      std::string prefix;
      if (tuple) {
        if (i > 0) prefix = ", ";
      } else {
        prefix = (i == 0 ? " " : ", ") + ck.nm(FieldDecl{tree, f}.name()) + ": ";
      }
      if (!prefix.empty()) print_lit(src, e, prefix);
      const TypeId ft = ck.field_ty(r, i);
      const Layouts& lay = src.low.layouts;
      const TypeId key = layout_key(src, r);
      if (inline_field(lay, key, i) && tk(ck.types(), src.inst.resolve(ft)) == G_TK_ARRAY) {
        print_inline_array(src, e, r, i);
        continue;
      }
      line(e, "_LDL rsi, 1");
      load_w(e, "rsi", "rsi", field_off(lay, key, i), field_wd(lay, key, i));
      line(e, "_LDL rdi, 0");
      emit_print(src, e, ft, false);
    }
    print_lit(src, e, tuple ? ")" : n == 0 ? "}" : " }");
    line(e, "_LEAVE");
    return;
  }
  const TypeId el_t = ck.elem_of(r);
  const int64_t h = new_label(e), x = new_label(e), kk = new_label(e);
  print_lit(src, e, "[");
  line(e, "_LI rdi, 0");
  line(e, "_STL rdi, 2");
  label_k(e, h);
  line(e, "_LDL rsi, 2");
  line(e, "_LDL rdi, 1");
  line(e, "_LD rdx, rdi, 0");
  line(e, "_BGE rsi, rdx, Lk" + num(x));
  line(e, "_BZ rsi, Lk" + num(kk));
  print_lit(src, e, ", ");
  label_k(e, kk);
  line(e, "_LDL rsi, 1");
  line(e, "_LD rsi, rsi, 16");
  line(e, "_LDL rdx, 2");
  const TypeId re = src.inst.resolve(el_t);
  if (tk(ck.types(), re) == G_TK_STRUCT) {
    line(e, "_MULI rdx, " + num(elem_size(src.low.layouts, layout_key(src, re))));
    line(e, "_ADD rsi, rdx");
  } else if (src.inst.esz(el_t) == 1) {
    line(e, "_LDBX rsi, rsi, rdx");
    if (tk(ck.types(), re) == G_TK_INT && type_as<IntTy>(ck.types(), re).is_signed) line(e, "_SEXTB rsi");
  } else {
    line(e, "_LDX rsi, rsi, rdx");
  }
  print_elem_and_loop(src, e, el_t, h, x);
  line(e, "_LEAVE");
}

}  // namespace kvc
