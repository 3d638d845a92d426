// Builtins of words and lengths: the two-word arithmetic (`add_carry`,
// `sub_borrow`, `mul_wide`), the length of a string or an array (`len`,
// also written x.len), the append to an array (`push`), two 8-byte reads
// of a string's bytes (`__str_load64`, `__str_word`) and the float and bit
// intrinsics. Each is a few instructions in the current block; `push`
// keeps its 1- and 8-byte forms on the two runtime routines that the
// optimizer and instruction selection turn into an inline append.
#include <array>
#include <vector>
#include <string_view>

#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"

namespace kvc {

namespace {

NodeId arg_at(Lowerer& L, NodeId n, int64_t i) { return lo::nat(L, lo::view<CallNode>(L, n).args(), i); }

// The value of a two-word builtin: its first word when the caller takes
// the two words (the second waits in pair_second), else a new block of the
// call's pair type holding both.
ValueId two_words(Lowerer& L, NodeId n, bool wanted, ValueId first, ValueId second) {
  L.pair_second = second;
  if (wanted) return first;
  const TypeId T = rs(L, ty(L, NodeId(n)));
  const ValueId b = struct_block(L, TypeId(T));
  store_field(L, ValueId(b), 0, TypeId(T), 0, ValueId(first));
  store_field(L, ValueId(b), 0, TypeId(T), 1, ValueId(second));
  return b;
}

// a + b + c with the carry (the number of the two additions that wrapped),
// or a - b - c with the borrow likewise.
ValueId lower_carry(Lowerer& L, NodeId n, bool wanted, bool add) {
  const ValueId a = lower_expr(L, NodeId(arg_at(L, n, 0)));
  const ValueId b = lower_expr(L, NodeId(arg_at(L, n, 1)));
  const ValueId c = lower_expr(L, NodeId(arg_at(L, n, 2)));
  if (add) {
    const ValueId s1 = ins(L, G_K_BIN, G_O_PLUS, a, b);
    const ValueId c1 = ins(L, G_K_BIN, G_K_ULT, s1, a);
    const ValueId s2 = ins(L, G_K_BIN, G_O_PLUS, s1, c);
    const ValueId c2 = ins(L, G_K_BIN, G_K_ULT, s2, s1);
    return two_words(L, n, wanted, s2, ins(L, G_K_BIN, G_O_PLUS, c1, c2));
  }
  const ValueId d1 = ins(L, G_K_BIN, G_O_MINUS, a, b);
  const ValueId b1 = ins(L, G_K_BIN, G_K_ULT, a, b);
  const ValueId d2 = ins(L, G_K_BIN, G_O_MINUS, d1, c);
  const ValueId b2 = ins(L, G_K_BIN, G_K_ULT, d1, c);
  return two_words(L, n, wanted, d2, ins(L, G_K_BIN, G_O_PLUS, b1, b2));
}

ValueId lower_mul_wide(Lowerer& L, NodeId n, bool wanted) {
  const ValueId a = lower_expr(L, NodeId(arg_at(L, n, 0)));
  const ValueId b = lower_expr(L, NodeId(arg_at(L, n, 1)));
  const ValueId low = ins(L, G_K_BIN, G_O_STAR, a, b);
  return two_words(L, n, wanted, low, ins(L, G_K_BIN, G_K_MULHU, a, b));
}

// The length: a constant for an array kept inside an extern or packed
// struct (whose expression is still evaluated for its effects), else the
// header's length word, read before the argument's temporary ends.
ValueId lower_len(Lowerer& L, NodeId n) {
  const CheckedProgram& C = *L.ck;
  const NodeId x = arg_at(L, n, 0);
  if (inline_array(L, NodeId(x))) {
    const NodeId base = lo::view<FieldNode>(L, x).base();
    done_with(L, NodeId(base), lower_expr(L, NodeId(base)));
    const TypeId S = rs(L, TypeId(C.deref_all(ty(L, NodeId(base)))));
    const int64_t i = C.field_index(type_as<DeclTy>(C.types(), S).decl, lo::field_name(L, x));
    const TypeId ft = rs(L, field_type(L, TypeId(S), i));
    return term_value(L, len_term(C.types(), ft));
  }
  const ValueId v = lower_expr(L, NodeId(x));
  const ValueId y = autoderef(L, ValueId(v), ty(L, NodeId(x)));
  const bool str = tkind(L, TypeId(C.deref_all(ty(L, NodeId(x))))) == G_TK_STRING;
  const ValueId len = str ? str_len(L, y) : ins(L, G_K_HLOAD, y, 0, 8);
  done_with(L, NodeId(x), v);
  return len;
}

// The address of a new last element of the array, its element size (that
// of E, which the record holds too) written on the call so that the
// address is computed without reading the record's.
ValueId push_slot(Lowerer& L, ValueId arr, TypeId E) {
  return ins(L, G_K_RTCALL, G_RT_ARR_PUSH_SLOT, val_list(L, {arr}), elem_size(L, E));
}

// The append: the value owned and handed to the array; a struct element is
// copied into the new last slot and its own block freed. A struct literal
// is built in the new slot itself: its fields are all computed first (in
// the order the literal alone would compute them), so the array never
// holds an element that is not whole, and the slot is taken only then.
ValueId lower_push(Lowerer& L, NodeId n) {
  const CheckedProgram& C = *L.ck;
  const NodeId xs = arg_at(L, n, 0), x = arg_at(L, n, 1);
  const TypeId E = rs(L, TypeId(C.elem_of(C.deref_all(ty(L, NodeId(xs))))));
  const size_t kept = L.cache.size();
  const bool late = late_base(L, NodeId(xs), NodeId(x), NodeId::none());
  if (slot_literal(L, NodeId(x), TypeId(E))) {
    std::vector<ValueId> vals;
    const size_t mark = L.pending.size();
    ValueId arr = ValueId::none();
    if (!late) arr = autoderef(L, ValueId(lower_expr(L, NodeId(xs))), ty(L, NodeId(xs)));
    slot_literal_values(L, NodeId(x), vals);
    if (late) arr = autoderef(L, ValueId(lower_expr(L, NodeId(xs))), ty(L, NodeId(xs)));
    L.cache.resize(kept);
    unpend(L, mark);
    const ValueId p = push_slot(L, arr, TypeId(E));
    for (size_t i = 0; i < vals.size(); i++)
      store_field(L, ValueId(p), 0, TypeId(E), static_cast<int64_t>(i), vals[i]);
    return konst(L, 0);
  }
  ValueId arr, v;
  if (late) {
    v = own(L, NodeId(x), lower_expr(L, NodeId(x)));
    arr = autoderef(L, ValueId(lower_expr(L, NodeId(xs))), ty(L, NodeId(xs)));
  } else {
    arr = autoderef(L, ValueId(lower_expr(L, NodeId(xs))), ty(L, NodeId(xs)));
    v = own(L, NodeId(x), lower_expr(L, NodeId(x)));
  }
  L.cache.resize(kept);
  if (tkind(L, TypeId(E)) == G_TK_STRUCT) {
    const ValueId p = push_slot(L, arr, TypeId(E));
    copy_fields(L, ValueId(p), 0, ValueId(v), TypeId(E));
    free_block(L, ValueId(v), TypeId(E));
  } else {
    rtcall2(L, elem_size(L, TypeId(E)) == 1 ? G_RT_ARR_PUSH1 : G_RT_ARR_PUSH8, arr, v);
  }
  return konst(L, 0);
}

// The 8 bytes at byte offset i of a string: its first and its last byte
// must lie inside the string.
ValueId lower_str_load64(Lowerer& L, NodeId n) {
  const NodeId sn = arg_at(L, n, 0);
  const ValueId s = lower_expr(L, NodeId(sn));
  const ValueId i = lower_expr(L, NodeId(arg_at(L, n, 1)));
  const ValueId len = str_len(L, s);
  ins(L, G_K_CHKIDX, i, len, 0);
  const ValueId last = ins(L, G_K_BIN, G_O_PLUS, i, konst(L, 7));
  ins(L, G_K_CHKIDX, last, len, 0);
  const ValueId m = mask_index(L, ValueId(i), ValueId(len));
  const ValueId r = ins(L, G_K_LOAD, ins(L, G_K_ELEMADDR, str_bytes(L, s), m, 1), 0, 8);
  done_with(L, NodeId(sn), s);
  return r;
}

// The w-th whole 8-byte word of a string.
ValueId lower_str_word(Lowerer& L, NodeId n) {
  const NodeId sn = arg_at(L, n, 0);
  const ValueId s = lower_expr(L, NodeId(sn));
  const ValueId w = lower_expr(L, NodeId(arg_at(L, n, 1)));
  const ValueId words = ins(L, G_K_BIN, G_O_SHR, str_len(L, s), konst(L, 3));
  ins(L, G_K_CHKIDX, w, words, 0);
  const ValueId b = str_bytes(L, s);
  const ValueId m = mask_index(L, ValueId(w), ValueId(words));
  const ValueId r = ins(L, G_K_LOAD, ins(L, G_K_ELEMADDR, b, m, 8), 0, 8);
  done_with(L, NodeId(sn), s);
  return r;
}

// The float and bit intrinsics in their fixed order: the first four only
// retype their argument's bits, the last four are one conversion each.
constexpr std::array<std::string_view, 8> kFloatOps = {"__f64_bits", "__f64_from_bits", "__f32_bits",
                                                       "__f32_from_bits", "__f64_sqrt", "__f32_sqrt",
                                                       "__u64_ctz", "__u64_clz"};

int float_op(std::string_view name) {
  for (size_t i = 0; i < kFloatOps.size(); i++)
    if (kFloatOps[i] == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

bool lower_word_builtin(Lowerer& L, NodeId n, const std::string& name, bool pair_wanted, ValueId& out) {
  if (name == "add_carry" || name == "sub_borrow") {
    out = lower_carry(L, n, pair_wanted, name == "add_carry");
  } else if (name == "mul_wide") {
    out = lower_mul_wide(L, n, pair_wanted);
  } else if (name == "len") {
    out = lower_len(L, n);
  } else if (name == "push") {
    out = lower_push(L, n);
  } else if (name == "__str_load64") {
    out = lower_str_load64(L, n);
  } else if (name == "__str_word") {
    out = lower_str_word(L, n);
  } else if (const int op = float_op(name); op >= 0) {
    const ValueId x = lower_expr(L, NodeId(arg_at(L, n, 0)));
    out = op < 4 ? x : ins(L, G_K_CVT, G_CV_FSQRT + (op - 4), x, 0);
  } else {
    return false;
  }
  return true;
}

}  // namespace kvc
