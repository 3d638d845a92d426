// The per-type routine queues and the type questions the routine writers
// share: which types one routine serves (same_type), the optional's
// routine type, the nesting limit behind E0455, the cases of an interface
// or union and the dispatch on them, and the bytes of an array field
// stored in place.
#include "check/checked_program.h"
#include "codegen/emit_hash.h"
#include "codegen/emit_syntax.h"
#include "codegen/emit_types.h"
#include "codegen/emitter.h"
#include "syntax/diag.h"

namespace kvc {

namespace {

int64_t kind_at(const CheckedProgram& ck, TypeId t) { return tk(ck.types(), t); }

// The queue discipline: the label of the first queued type that one
// routine serves with t, or a new label with t appended.
int64_t queue_label(EmitSource& src, Emitter& e, RoutineQueue& queue, TypeId t, bool check_depth) {
  if (const int64_t known = queued_label(src, queue, t); known >= 0) return known;
  if (check_depth) depth_check(src, t);
  return routine_label(src, e, queue, t);
}

}  // namespace

TypeId arg_type(const CheckedProgram& ck, TypeId t) { return type_as<InnerTy>(ck.types(), t).inner; }
NodeId arg_decl(const CheckedProgram& ck, TypeId t) { return type_as<DeclTy>(ck.types(), t).decl; }

bool same_type(const EmitSource& src, TypeId a, TypeId b) {
  const CheckedProgram& ck = src.ck;
  const TypeId ra = src.inst.resolve(a), rb = src.inst.resolve(b);
  if (ra == rb) return true;
  const int64_t k = kind_at(ck, ra);
  if (k != kind_at(ck, rb)) return false;
  switch (k) {
    case G_TK_ARRAY:
    case G_TK_REF:
    case G_TK_OPT:
    case G_TK_SEALED:
      return same_type(src, arg_type(ck, ra), arg_type(ck, rb));
    case G_TK_STRUCT:
    case G_TK_IFACE:
    case G_TK_UNION:
      return ck.ty_same(ra, rb);
    case G_TK_ENUM:
      return type_as<EnumTy>(ck.types(), ra).decl == type_as<EnumTy>(ck.types(), rb).decl;
    case G_TK_INT:
      return type_as<IntTy>(ck.types(), ra).width == type_as<IntTy>(ck.types(), rb).width &&
             type_as<IntTy>(ck.types(), ra).is_signed == type_as<IntTy>(ck.types(), rb).is_signed;
    case G_TK_FLOAT:
      return (ra == TY_F32) == (rb == TY_F32);
    case G_TK_TASK:
      // A task handle's drop routine releases the task's result with the
      // result type's routine, so handles of different results differ.
      return same_type(src, arg_type(ck, ra), arg_type(ck, rb));
    default:
      return true;
  }
}

TypeId rc_payload(const EmitSource& src, TypeId o) {
  const CheckedProgram& ck = src.ck;
  const TypeId p = src.inst.resolve(arg_type(ck, o));
  return boxed_kind(kind_at(ck, p)) ? TY_STRING : p;
}

int64_t type_depth(const CheckedProgram& ck, TypeId t, int64_t budget) {
  if (t.raw() <= 0 || t.raw() >= ck.types().size() || budget <= 0) return 0;
  switch (kind_at(ck, t)) {
    case G_TK_ARRAY:
    case G_TK_OPT:
    case G_TK_REF:
    case G_TK_VIEW:
    case G_TK_SHARED:
    case G_TK_WEAK:
    case G_TK_SEALED:
      return 1 + type_depth(ck, arg_type(ck, t), budget - 1);
    case G_TK_STRUCT:
    case G_TK_UNION:
    case G_TK_IFACE: {
      const TypeListId list = term_list(ck.types(), t);
      if (list.raw() <= 0) return 0;
      int64_t best = 0;
      for (int64_t i = 0; i < tl_len(ck.types(), list); i++) {
        const int64_t d = type_depth(ck, TypeId(tl_at(ck.types(), list, i)), budget - 1);
        if (d > best) best = d;
      }
      return 1 + best;
    }
    default:
      return 0;
  }
}

void depth_check(const EmitSource& src, TypeId t) {
  const CheckedProgram& ck = src.ck;
  if (type_depth(ck, t, G_TYPE_DEPTH_MAX + 1) <= G_TYPE_DEPTH_MAX) return;
  std::string name = ck.type_name(t);
  if (name.size() > 80) name = name.substr(0, 80) + "...";
  TypeId u = t;
  while (kind_at(ck, u) == G_TK_ARRAY || kind_at(ck, u) == G_TK_OPT || kind_at(ck, u) == G_TK_REF)
    u = arg_type(ck, u);
  int64_t file = -1, line_no = 0;
  if (kind_at(ck, u) == G_TK_STRUCT || kind_at(ck, u) == G_TK_UNION) {
    file = es::file(ck.tree(), arg_decl(ck, u));
    line_no = es::line(ck.tree(), arg_decl(ck, u));
  }
  fatal(file, line_no, "E0455",
        "a generic type holds itself with larger type arguments (" + name +
            "): its values would need drop and copy routines for ever deeper types. Hold the "
            "larger one behind an interface, or with the same arguments");
}

int64_t drop_label(EmitSource& src, Emitter& e, TypeId t) {
  TypeId r = src.inst.resolve(t);
  if (kind_at(src.ck, r) == G_TK_OPT) r = rc_payload(src, r);
  return queue_label(src, e, e.drops, r, true);
}

int64_t clone_label(EmitSource& src, Emitter& e, TypeId t) {
  TypeId r = src.inst.resolve(t);
  if (kind_at(src.ck, r) == G_TK_OPT) r = rc_payload(src, r);
  return queue_label(src, e, e.clones, r, true);
}

int64_t printer_label(EmitSource& src, Emitter& e, TypeId t) {
  return queue_label(src, e, e.printers, t, false);
}

std::vector<IfaceCase> iface_cases(const EmitSource& src, TypeId t) {
  const CheckedProgram& ck = src.ck;
  const int64_t decl = type_as<DeclTy>(ck.types(), t).decl.raw();  // a union or an interface
  std::vector<IfaceCase> out;
  for (const EnumVariant& v : ck.variants()) {
    if (v.en.raw() != decl) continue;
    out.push_back({src.inst.variant_ty(t, v.st), v.tag});
  }
  const int64_t term = ck.types().term[static_cast<size_t>(t.raw())];
  for (const Conformance& row : ck.conformances()) {
    if (row.iface.raw() != decl) continue;
    TypeId c;
    if (kind_at(ck, t) == G_TK_IFACE && term != 0) {
      c = src.inst.instance_type(row.st, term);
    } else {
      c = ck.decl_type(row.st);
    }
    out.push_back({c, row.tag});
  }
  return out;
}

void iface_split(Emitter& e) {
  line(e, "_MOV rsi, rdi");
  line(e, "_SHRI rsi, 48");
  line(e, "_LI rdx, " + std::string(G_IFACE_MASK));
  line(e, "_AND rdi, rdx");
}

void iface_dispatch(EmitSource& src, Emitter& e, TypeId t, std::string_view reg, int64_t end,
                    TypeEmit other, TypeEmit each) {
  const std::vector<IfaceCase> cases = iface_cases(src, t);
  const std::string to_end = "_JMP Lk" + std::to_string(end);
  std::vector<int64_t> blocks;
  for (const IfaceCase& c : cases) {
    blocks.push_back(new_label(e));
    line(e, "_BEQI " + std::string(reg) + ", " + std::to_string(c.tag) + ", Lk" +
                std::to_string(blocks.back()));
  }
  if (other != nullptr) other(src, e, t, end);
  line(e, to_end);
  for (size_t i = 0; i < blocks.size(); i++) {
    put(e, "Lk" + std::to_string(blocks[i]) + ":\n");
    each(src, e, cases[i].type, end);
    line(e, to_end);
  }
}

bool layout_struct(const CheckedProgram& ck, TypeId t) { return ck.layout_of(arg_decl(ck, t)) != 0; }

TypeId layout_key(const EmitSource& src, TypeId t) { return src.ck.decl_type(arg_decl(src.ck, src.inst.resolve(t))); }

int64_t inline_bytes(const EmitSource& src, TypeId st, int64_t i) {
  const CheckedProgram& ck = src.ck;
  const TypeId f = src.inst.resolve(ck.field_ty(src.inst.resolve(st), i));
  const int64_t elem = inline_elem_bytes(src.low.layouts, layout_key(src, st), i);
  return len_term(ck.types(), f).value() * elem;
}

}  // namespace kvc
