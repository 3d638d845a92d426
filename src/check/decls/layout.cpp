// The border with C: what an extern or packed struct may hold, which types
// may cross to a C function, and the names only the runtime's files use;
// and the byte sizes of stored values, which lowering lays them out by and
// the checker bounds.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

// Checks which fields a fixed-layout struct may have and which types a C signature may carry, and
// works out offsets and sizes in bytes from resolved types. A struct's layout kind steers all the
// arithmetic: 0 gives 8 bytes to a field, 1 pads fields to their alignment, 2 puts them end to
// end. The size functions call one another, since a struct's size needs its last field's offset
// and size, and that field may be a struct too. Sums and products stop at kBytesCap instead of
// wrapping, which lets type_sizes compare any result with the limit.
bool is_tuple(const Checker& ck, NodeId st) {
  const std::string& n = nm(ck, StructDecl{ck.tree(), st}.name());
  return !n.empty() && n[0] >= '0' && n[0] <= '9';
}

// Scans two parallel vectors, so layout_structs and layout_kinds must stay the same length and in
// the same order. A struct that is not listed gives 0, which callers read as "no fixed layout".
int64_t layout_of(const Checker& ck, NodeId st) {
  for (size_t i = 0; i < ck.ps.layout_structs.size(); i++)
    if (ck.ps.layout_structs[i] == st.raw()) return ck.ps.layout_kinds[i];
  return 0;
}

void layout_check(Checker& ck, NodeId st) {
  const auto decl = StructDecl{ck.tree(), st};
  if (!decl.params().is_none())
    err(ck, st, "E0907", "an extern or packed struct takes no parameters (its layout is fixed)");
  const ListId fields = decl.members();
  const int64_t count = fields.is_none() ? 0 : syn::nlen(ck.tree(), fields);
  for (int64_t i = 0; i < count; i++) {
    const NodeId f = syn::node_at(ck.tree(), fields, i);
    const NameId name = FieldDecl{ck.tree(), f}.name();
    const TypeId t = resolve(ck, ty_of(ck, FieldDecl{ck.tree(), f}.type()));
    const int64_t k = tk(ck.types, t);
    bool ok;
    // A nested struct passes when it has a fixed layout itself. One without falls through to the
    // last branch, where its kind is not among those accepted, and ends in E0907.
    if ((k == G_TK_STRUCT && layout_of(ck, type_as<StructTy>(ck.types, t).decl) != 0) || k == G_TK_PTR) {
      ok = true;
    } else if (k == G_TK_ARRAY && len_term(ck.types, t).is_literal()) {
      const TypeId e = resolve(ck, type_as<InnerTy>(ck.types, t).inner);
      int64_t ek = tk(ck.types, e);
      if (ek == G_TK_FLOAT) ek = 0;
      // Wide integers have their own error, and the continue keeps the same field from being
      // reported again as E0907 below.
      if (ek == G_TK_INT && type_as<IntTy>(ck.types, e).width == 16) {
        err_name(ck, f, "E0387", "an extern or packed struct's field is not an i128 or u128:", name);
        continue;
      }
      ok = ek == G_TK_INT || ek == G_TK_BOOL || ek == G_TK_CHAR;
    } else if (k == G_TK_INT && type_as<IntTy>(ck.types, t).width == 16) {
      err_name(ck, f, "E0387", "an extern or packed struct's field is not an i128 or u128:", name);
      continue;
    } else {
      ok = k == G_TK_INT || k == G_TK_BOOL || k == G_TK_CHAR || k == G_TK_FLOAT;
    }
    if (!ok)
      err_name(ck, f, "E0907",
               "an extern or packed struct's fields are numbers, bools, chars, Pointers, extern or "
               "packed structs, and fixed arrays of numbers, bools or chars; not this one:",
               name);
  }
}

// ---- byte sizes ---------------------------------------------------------------------

namespace {

// Byte counts stop at kBytesCap, far past anything the checker lets
// through and far below where 128 bits wrap.
constexpr ByteCount kBytesCap = ByteCount{1} << 100;

// Both operands are at most the cap of 2^100, so their sum is at most 2^101 and fits in 128 bits
// before it is compared.
ByteCount bytes_add(ByteCount a, ByteCount b) { return a + b >= kBytesCap ? kBytesCap : a + b; }
// The division tests for overflow before the product is formed; b is checked for zero first
// because it is the divisor.
ByteCount bytes_mul(ByteCount a, ByteCount b) { return b != 0 && a > kBytesCap / b ? kBytesCap : a * b; }
// Rounds x up to a multiple of a: 5 with alignment 4 becomes (5 + 3) / 4 * 4 = 8, and 8 stays 8.
ByteCount round_up(ByteCount x, int64_t a) { return a <= 1 ? x : bytes_add(x, a - 1) / a * a; }

int64_t struct_layout(Checker& ck, TypeId r) {
  return tk(ck.types, r) == G_TK_STRUCT ? layout_of(ck, type_as<StructTy>(ck.types, r).decl) : 0;
}

// The caller must pass a resolved struct type: the entry is read as a StructTy with no test of its
// kind.
int64_t field_count(Checker& ck, TypeId r) {
  const ListId fields = StructDecl{ck.tree(), type_as<StructTy>(ck.types, r).decl}.members();
  return fields.is_none() ? 0 : syn::nlen(ck.tree(), fields);
}

TypeId field_at(Checker& ck, TypeId r, int64_t i) { return resolve(ck, field_ty(ck, r, i)); }

}  // namespace

// An integer's width is already in bytes (16 for an i128). Any kind without a case of its own
// takes a full word of 8, pointers included, except f32, which takes 4.
int64_t prim_bytes(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  switch (tk(ck.types, r)) {
    case G_TK_INT: return type_as<IntTy>(ck.types, r).width;
    case G_TK_BOOL: return 1;
    case G_TK_CHAR: return 4;
    default: return r == TY_F32 ? 4 : 8;
  }
}

// An array is aligned as one element is, whatever its length, so a u8[64] field needs no padding
// before it.
int64_t lay_align(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_STRUCT) return struct_align(ck, r);
  if (k == G_TK_ARRAY) return prim_bytes(ck, type_as<ArrayTy>(ck.types, r).elem);
  return prim_bytes(ck, r);
}

// A packed struct has alignment 1 even when it holds wider fields, so a struct around it adds no
// padding before it. Otherwise the widest field decides: a u8 and an i32 give 4, and a struct with
// no fields gives 1.
int64_t struct_align(Checker& ck, TypeId s) {
  const TypeId r = resolve(ck, s);
  if (struct_layout(ck, r) == 2) return 1;
  int64_t a = 1;
  for (int64_t i = 0, n = field_count(ck, r); i < n; i++) a = std::max(a, lay_align(ck, field_at(ck, r, i)));
  return a;
}

// The size of a value stored in place in a fixed-layout struct. Array elements lie there at their
// own width, so u16[3] takes 3 * 2 = 6 bytes, unlike in array_bytes. The array's length must be a
// literal, since its value is read directly.
ByteCount lay_size(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_STRUCT) return struct_bytes(ck, r);
  if (k == G_TK_ARRAY)
    return bytes_mul(len_term(ck.types, r).value(), prim_bytes(ck, type_as<ArrayTy>(ck.types, r).elem));
  return prim_bytes(ck, r);
}

// The loop has no end test but j == i, so for a fixed layout i must be the index of an existing
// field. With fields u8, i32, u16 the offsets are 0, 4, 8 for kind 1 and 0, 1, 5 for kind 2.
ByteCount field_off(Checker& ck, TypeId s, int64_t i) {
  const TypeId r = resolve(ck, s);
  const int64_t k = struct_layout(ck, r);
  if (k == 0) return ByteCount{8} * i;
  ByteCount off = 0;
  for (int64_t j = 0;; j++) {
    const TypeId f = field_at(ck, r, j);
    // Padding comes before the return test, so that the offset handed back is already aligned for
    // field i itself.
    if (k == 1) off = round_up(off, lay_align(ck, f));
    if (j == i) return off;
    off = bytes_add(off, lay_size(ck, f));
  }
}

// The end of the last field, rounded up for kind 1 so that a following element in an array starts
// aligned. Fields u8, i32, u16 end at 8 + 2 = 10 and take 12 bytes; packed, they take 5 + 2 = 7.
ByteCount struct_bytes(Checker& ck, TypeId s) {
  const TypeId r = resolve(ck, s);
  const int64_t n = field_count(ck, r), k = struct_layout(ck, r);
  // An empty struct must leave here with 0, because the next line would otherwise ask for field
  // -1.
  if (k == 0 || n == 0) return ByteCount{8} * n;
  const ByteCount end = bytes_add(field_off(ck, r, n - 1), lay_size(ck, field_at(ck, r, n - 1)));
  return k == 2 ? end : round_up(end, struct_align(ck, r));
}

// The stride of an element in an ordinary array, which differs from lay_size: an i32 takes 8 bytes
// here and 4 inside a fixed-layout struct. Structs lie inline at their full size, while bools and
// one-byte integers take one byte.
ByteCount elem_size(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_STRUCT) {
    const ByteCount b = struct_bytes(ck, r);
    // A struct with no fields still advances by 8, so that no element has a stride of zero.
    return b == 0 ? 8 : b;
  }
  if (k == G_TK_BOOL || (k == G_TK_INT && type_as<IntTy>(ck.types, r).width == 1)) return 1;
  return 8;
}

// Uses the stride of elem_size, so bool[10] takes 10 bytes and i32[10] takes 80. For an array
// inside a fixed-layout struct, lay_size is the one to ask.
ByteCount array_bytes(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  return bytes_mul(len_term(ck.types, r).value(), elem_size(ck, type_as<ArrayTy>(ck.types, r).elem));
}

namespace {

std::string bytes_text(ByteCount b) {
  std::string s;
  // The digits come out lowest first and are put in front of the text. Testing after the first
  // round makes 0 print as "0" and not as an empty string.
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(b % 10)));
    b /= 10;
  } while (b > 0);
  return s;
}

std::string too_large(const std::string& what, ByteCount b, const std::string& fix) {
  // A count at the cap has lost its real value, so the message gives a bound for it and no digits.
  return what + " takes " + (b >= kBytesCap ? "more than 2^100" : bytes_text(b)) + " bytes, past the " +
         std::to_string(G_TYPE_BYTES_MAX) + " (2^48) that one value may take: " + fix;
}

}  // namespace

void type_sizes(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  // An extern or packed struct first: its fixed-length fields are stored
  // in place, so their own size is the struct's part, not a heap array's.
  std::vector<int64_t> in_place;
  for (int64_t st : ck.ps.layout_structs) {
    const TypeId s = resolve(ck, decl_ty(ck, NodeId(st)));
    if (tk(ck.types, s) != G_TK_STRUCT) continue;
    const ListId fields = StructDecl{t, NodeId(st)}.members();
    for (int64_t i = 0, n = fields.is_none() ? 0 : syn::nlen(t, fields); i < n; i++) {
      const NodeId type = FieldDecl{t, syn::node_at(t, fields, i)}.type();
      // The node of the length expression identifies the array type: the walk over the type table
      // below compares it with len_node.
      if (!type.is_none() && syn::kind(t, type) == G_T_ARRAY) in_place.push_back(ArrayType{t, type}.size().raw());
    }
    const ByteCount b = struct_bytes(ck, s);
    if (b > G_TYPE_BYTES_MAX) err(ck, NodeId(st), "E0107", too_large("this struct", b, "give its arrays fewer elements"));
  }
  // binary_search below needs the list sorted.
  std::sort(in_place.begin(), in_place.end());
  // A struct element's stride by its declaration, counted once: an extern
  // or packed struct's size walks its fields' types.
  std::unordered_map<int64_t, ByteCount> strides;
  int64_t reported = 0;
  // The count is read once, so entries that resolving adds to the table during the walk are not
  // visited.
  for (int64_t id = 0, n = ck.types.size(); id < n; id++) {
    const TypeId a(id);
    if (tk(ck.types, a) != G_TK_ARRAY || !len_term(ck.types, a).is_literal()) continue;
    const int64_t len = type_as<ArrayTy>(ck.types, a).len_node.raw();
    // An array with no length node has no place to report at. Several entries can share one length
    // node, and reported drops a repeat as long as no other array was reported in between.
    if (len == 0 || len == reported || std::binary_search(in_place.begin(), in_place.end(), len)) continue;
    // An element whose type is a type parameter is sized in each instance.
    const TypeId e = resolve(ck, type_as<ArrayTy>(ck.types, a).elem);
    if (tk(ck.types, e) == G_TK_TPARAM) continue;
    ByteCount stride;
    if (tk(ck.types, e) == G_TK_STRUCT) {
      // Instances of one generic struct share a stride: without a fixed layout the size is 8 bytes
      // per field whatever the arguments are, and layout_check refuses parameters on a struct with
      // one.
      const auto at = strides.try_emplace(type_as<StructTy>(ck.types, e).decl.raw(), 0);
      if (at.second) at.first->second = elem_size(ck, e);
      stride = at.first->second;
    } else {
      stride = elem_size(ck, e);
    }
    const ByteCount b = bytes_mul(len_term(ck.types, a).value(), stride);
    // The limit itself is allowed: 2^45 elements of 8 bytes come to exactly 2^48 and pass.
    if (b <= G_TYPE_BYTES_MAX) continue;
    reported = len;
    err(ck, NodeId(len), "E0107", too_large("this array type", b, "give it fewer elements"));
  }
}

// Expects t already resolved, as ffi_check does, because the kind is read straight from the entry.
// The result flag picks the wording for structs and turns on the string test, since a string is
// refused as a result and not as a parameter.
void ffi_type_check(Checker& ck, NodeId node, TypeId t, bool result) {
  const int64_t k = tk(ck.types, t);
  if (k == G_TK_INT && type_as<IntTy>(ck.types, t).width == 16) {
    err(ck, node, "E0387", "an i128 or u128 does not cross to C: pass its two halves as u64s");
    return;
  }
  if (k == G_TK_FN) {
    err(ck, node, "E0393",
        "a Kivo function value is not a C function pointer: a C function's parameter or result "
        "cannot be a function");
    return;
  }
  if (k == G_TK_STRUCT) {
    err(ck, node, "E0392",
        result ? "a C function cannot return a struct by value: let C write it through a mut &S "
                 "parameter"
               : "a struct goes to C by reference, not by value: take &S (or Pointer(S))");
    return;
  }
  if (result && (k == G_TK_STRING || (k == G_TK_OPT && kind_of(ck, type_as<InnerTy>(ck.types, t).inner) == G_TK_STRING)))
    fatal_node(ck, node, "E0391",
               "a C function cannot return a string (C's char * is not a Kivo string): return "
               "Pointer(u8)?",
               "copy the C string into a Kivo string with std::string_from_cstr(p), once the "
               "pointer is not none");
}

void ffi_check(Checker& ck, NodeId d) {
  const SyntaxTree& t = ck.tree();
  // A function with this contract is checked for where it is declared and nothing else; its
  // parameter and result types are not looked at.
  if (FfiDecl{t, d}.contract() == FfiContract::kKpl) {
    runtime_only(ck, d, "an kpl fn");
    return;
  }
  const NodeId sig = FfiDecl{t, d}.signature();
  const ListId params = FnType{t, sig}.params();
  for (int64_t i = 0; !params.is_none() && i < syn::nlen(t, params); i++) {
    const NodeId p = syn::node_at(ck.tree(), params, i);
    ffi_type_check(ck, p, resolve(ck, ty_of(ck, p)), false);
  }
  const NodeId r = FnType{ck.tree(), sig}.result();
  if (!r.is_none()) ffi_type_check(ck, r, resolve(ck, ty_of(ck, r)), true);
}

bool is_kpl_fn(const Checker& ck, NodeId fn) {
  for (int64_t f : ck.ps.kpl_fns)
    if (f == fn.raw()) return true;
  return false;
}

bool is_kpl_var(const Checker& ck, NameId name) {
  // The list holds declaration nodes and not names, so the name must first lead to a global's
  // declaration. The test for an empty list comes first and spares that lookup.
  if (ck.ps.kpl_vars.empty() || sym(ck, name) != G_SY_GLOBAL) return false;
  const NodeId d = sym_decl(ck, name);
  for (int64_t v : ck.ps.kpl_vars)
    if (v == d.raw()) return true;
  return false;
}

}  // namespace kvc
