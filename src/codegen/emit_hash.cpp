// Hash routines: the routine that hashes each type, and the generated
// "Lh" routines, one per distinct type that no runtime routine serves.
// Strings, 128-bit integers and one-word values go to the runtime; arrays,
// structs, scalar optionals, interfaces and unions, Sealed values and
// optionals of wrapped payloads get a routine written after all functions.
// With K = 0x9E3779B97F4A7C15 and mix(h, v) = (rotl(h, 5) ^ v) * K:
//   struct of m fields      h0 = m, hi = mix(h(i-1), H(field i))
//   array of L words        h0 = L * K, hi = mix(h(i-1), H(element i))
//   array of bytes          rt_mem_hash over the data
//   scalar optional         0 for none, else v * K
//   interface or union      mix(tag, H(payload)), mix(tag, 0) for a tag no case has
// A null struct, array or interface word hashes to 0.
#include "check/checked_program.h"
#include "codegen/emit_hash.h"
#include "codegen/emit_types.h"
#include "codegen/emitter.h"
#include "instantiate/type_shape.h"

namespace kvc {
namespace {

std::string num(int64_t n) { return std::to_string(n); }
void label_k(Emitter& e, int64_t x) { put(e, "Lk" + num(x) + ":\n"); }

// The optional's word in rdi unwrapped to its payload's word: shifted
// back, or loaded from its box. None (0) answers 0 at once.
void hash_wrapped_opt(EmitSource& src, Emitter& e, TypeId t) {
  const int64_t a = new_label(e), b = new_label(e);
  const std::string payload = hash_target(src, e, src.inst.resolve(arg_type(src.ck, t)));
  line(e, "_BZ rdi, Lk" + num(a));
  line(e, "_ANDI3 rsi, rdi, 1");
  line(e, "_BZ rsi, Lk" + num(b));
  line(e, "_SARI rdi, 2");
  line(e, "_JMP " + payload);
  label_k(e, b);
  line(e, "_LD rdi, rdi, 0");
  line(e, "_JMP " + payload);
  label_k(e, a);
  line(e, "_RET");
}

void hash_scalar_opt(Emitter& e) {
  const int64_t a = new_label(e), b = new_label(e);
  line(e, "_BZ rdi, Lk" + num(a));
  line(e, "_ANDI3 rsi, rdi, 1");
  line(e, "_BZ rsi, Lk" + num(b));
  line(e, "_SARI rdi, 2");
  line(e, "_JMP rt_hash_int");
  label_k(e, b);
  line(e, "_LD rdi, rdi, 0");
  line(e, "_JMP rt_hash_int");
  label_k(e, a);
  line(e, "_RET");
}

void hash_iface(EmitSource& src, Emitter& e, TypeId t) {
  const int64_t b = new_label(e), c = new_label(e);
  line(e, "_ENTER 2");
  line(e, "_BZ rdi, Lk" + num(c));
  iface_split(e);
  line(e, "_STL rsi, 0");
  const std::vector<IfaceCase> cases = iface_cases(src, t);
  std::vector<int64_t> blocks;
  for (const IfaceCase& c : cases) {
    blocks.push_back(new_label(e));
    line(e, "_BEQI rsi, " + num(c.tag) + ", Lk" + num(blocks.back()));
  }
  line(e, "_LI rdi, 0");
  line(e, "_JMP Lk" + num(b));
  for (size_t j = 0; j < blocks.size(); j++) {
    label_k(e, blocks[j]);
    line(e, "_CALL " + hash_target(src, e, cases[j].type));
    line(e, "_JMP Lk" + num(b));
  }
  label_k(e, b);
  line(e, "_MOV rsi, rdi");
  line(e, "_LDL rdi, 0");
  line(e, "_CALL rt_hash_mix");
  label_k(e, c);
  line(e, "_LEAVE");
}

// Slot 0 holds the struct's address, slot 1 the running hash.
void hash_struct(EmitSource& src, Emitter& e, TypeId t) {
  const CheckedProgram& ck = src.ck;
  const Layouts& lay = src.low.layouts;
  const TypeId key = layout_key(src, t);
  const int64_t m = nfields(lay, key);
  line(e, "_LI rdi, " + num(m));
  line(e, "_STL rdi, 1");
  for (int64_t i = 0; i < m; i++) {
    const TypeId ft = src.inst.resolve(ck.field_ty(t, i));
    line(e, "_LDL rsi, 0");
    load_w(e, "rdi", "rsi", field_off(lay, key, i), field_wd(lay, key, i));
    if (inline_field(lay, key, i) && tk(ck.types(), ft) == G_TK_ARRAY) {
      line(e, "_LI rsi, " + num(inline_bytes(src, t, i)));
      line(e, "_CALL rt_mem_hash");
    } else {
      line(e, "_CALL " + hash_target(src, e, ft));
    }
    line(e, "_MOV rsi, rdi");
    line(e, "_LDL rdi, 1");
    line(e, "_CALL rt_hash_mix");
    line(e, "_STL rdi, 1");
  }
  line(e, "_LDL rdi, 1");
  line(e, "_LEAVE");
}

// Slot 0 holds the array, slot 1 the running hash, slot 2 the index.
void hash_array(EmitSource& src, Emitter& e, TypeId t) {
  const CheckedProgram& ck = src.ck;
  const TypeId el = src.inst.resolve(ck.elem_of(t));
  const int64_t s = routine_elem_bytes(src, el);
  if (s == 1) {
    line(e, "_LD rsi, rdi, 0");
    line(e, "_LD rdi, rdi, 16");
    line(e, "_CALL rt_mem_hash");
    line(e, "_LEAVE");
    return;
  }
  const std::string r = hash_target(src, e, el);
  const int64_t h = new_label(e), x = new_label(e);
  line(e, "_LD rdi, rdi, 0");
  line(e, "_CALL rt_hash_int");
  line(e, "_STL rdi, 1");
  line(e, "_LI rdi, 0");
  line(e, "_STL rdi, 2");
  label_k(e, h);
  line(e, "_LDL rsi, 2");
  line(e, "_LDL rdi, 0");
  line(e, "_LD rdx, rdi, 0");
  line(e, "_BGE rsi, rdx, Lk" + num(x));
  line(e, "_LD rdi, rdi, 16");
  if (tk(ck.types(), el) == G_TK_STRUCT) {
    line(e, "_MULI rsi, " + num(s));
    line(e, "_ADD rdi, rsi");
  } else {
    line(e, "_LDX rdi, rdi, rsi");
  }
  line(e, "_CALL " + r);
  line(e, "_MOV rsi, rdi");
  line(e, "_LDL rdi, 1");
  line(e, "_CALL rt_hash_mix");
  line(e, "_STL rdi, 1");
  line(e, "_LDL rsi, 2");
  line(e, "_ADDI rsi, 1");
  line(e, "_STL rsi, 2");
  line(e, "_JMP Lk" + num(h));
  label_k(e, x);
  line(e, "_LDL rdi, 1");
  line(e, "_LEAVE");
}

}  // namespace

int64_t routine_elem_bytes(EmitSource& src, TypeId el) {
  const CheckedProgram& ck = src.ck;
  if (tk(ck.types(), el) == G_TK_STRUCT) return elem_size(src.low.layouts, layout_key(src, el));
  return src.inst.esz(el);
}

int64_t queued_label(const EmitSource& src, const RoutineQueue& queue, TypeId t) {
  const auto rows = queue.by_shape.find(type_shape(src.inst, src.ck.types(), t));
  if (rows == queue.by_shape.end()) return -1;
  for (int32_t i : rows->second)
    if (same_type(src, queue.rows[static_cast<size_t>(i)].type, t)) return queue.rows[static_cast<size_t>(i)].label;
  return -1;
}

int64_t routine_label(const EmitSource& src, Emitter& e, RoutineQueue& queue, TypeId t) {
  if (const int64_t known = queued_label(src, queue, t); known >= 0) return known;
  const int64_t n = new_label(e);
  queue.by_shape[type_shape(src.inst, src.ck.types(), t)].push_back(static_cast<int32_t>(queue.rows.size()));
  queue.rows.push_back({t, n});
  return n;
}

bool word_like(const CheckedProgram& ck, TypeId t) {
  switch (tk(ck.types(), t)) {
    case G_TK_STRING:
    case G_TK_STRUCT:
    case G_TK_ARRAY:
    case G_TK_OPT:
    case G_TK_IFACE:
    case G_TK_UNION:
    case G_TK_SEALED:
      return false;
    default:
      return true;
  }
}

bool opt_wrapped(const EmitSource& src, TypeId p) {
  const CheckedProgram& ck = src.ck;
  const int64_t k = tk(ck.types(), p);
  return !boxed_kind(k) && !ck.is_wide(p) && !opt_in_word(k);
}

TypeId routine_type(const EmitSource& src, TypeId t) {
  const CheckedProgram& ck = src.ck;
  t = src.inst.resolve(t);
  if (tk(ck.types(), t) == G_TK_OPT) {
    const TypeId p = src.inst.resolve(arg_type(ck, t));
    if (!boxed_kind(tk(ck.types(), p)) && !opt_wrapped(src, p)) t = p;
  }
  if (tk(ck.types(), t) == G_TK_VIEW) t = src.inst.view_array(arg_type(ck, t));
  if (tk(ck.types(), t) == G_TK_SHARED) t = src.inst.resolve(arg_type(ck, t));
  if (tk(ck.types(), t) == G_TK_SEALED) {
    const TypeId c = src.inst.resolve(arg_type(ck, t));
    if (tk(ck.types(), c) == G_TK_STRUCT) t = c;
  }
  return t;
}

std::string hash_target(EmitSource& src, Emitter& e, TypeId t) {
  const CheckedProgram& ck = src.ck;
  t = routine_type(src, t);
  const int64_t k = tk(ck.types(), t);
  if (k == G_TK_STRING) return "rt_str_hash";
  if (ck.is_wide(t)) return "__rt_w_hash";
  if (k == G_TK_OPT && ck.is_wide(arg_type(ck, t))) return "__rt_w_hash";
  if (word_like(ck, t)) return "rt_hash_int";
  return "Lh" + num(routine_label(src, e, e.hashes, t));
}

void emit_hash_fn(EmitSource& src, Emitter& e, TypeId t, int64_t label) {
  const CheckedProgram& ck = src.ck;
  const int64_t k = tk(ck.types(), t);
  put(e, "kivo_hash_" + num(label) + ":\nLh" + num(label) + ":\n");
  if (k == G_TK_SEALED) {
    const std::string content = hash_target(src, e, arg_type(ck, t));
    line(e, "_LD rdi, rdi, 0");
    line(e, "_JMP " + content);
    return;
  }
  if (k == G_TK_IFACE || k == G_TK_UNION) {
    hash_iface(src, e, t);
    return;
  }
  if (k == G_TK_OPT) {
    if (opt_wrapped(src, src.inst.resolve(arg_type(ck, t))))
      hash_wrapped_opt(src, e, t);
    else
      hash_scalar_opt(e);
    return;
  }
  const int64_t a = new_label(e);
  line(e, "_ENTER 4");
  line(e, "_BNZ rdi, Lk" + num(a));
  line(e, "_LEAVE");
  label_k(e, a);
  line(e, "_STL rdi, 0");
  if (k == G_TK_STRUCT)
    hash_struct(src, e, t);
  else
    hash_array(src, e, t);
}

}  // namespace kvc
