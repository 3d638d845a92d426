// Casts with as: which conversions the language allows, the constant
// operands that cannot hold their value in the target, the low-bits form
// std::low_bits(x) as T, and the value range of every scalar type that the
// checker, the verifier and lowering share (val_lo, val_hi, val_wide,
// narrowing, narrows, form_fits).
#include <limits>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();


// The constant value of a cast's operand: an integer literal of at most 64
// bits, a character literal, or a minus applied directly to an integer
// literal. The literal 9223372036854775808 under a minus is i64 min itself;
// its word is never negated (that would overflow).
bool cast_constant(Checker& ck, NodeId x, int64_t& v) {
  const SyntaxTree& t = ck.tree();
  const int64_t k = syn::kind(t, x);
  if (k == G_E_INT && IntLit{t, x}.wide() == 0) {
    // The value is the 64-bit word read as signed, so a literal past I64_MAX comes out negative:
    // 0xFFFF_FFFF_FFFF_FFFF gives -1. cast_check relies on this.
    v = IntLit{t, x}.value();
    return true;
  }
  if (k == G_E_CHAR) {
    v = CharLit{t, x}.code_point();
    return true;
  }
  if (k == G_E_UNARY && UnaryNode{t, x}.op() == G_O_MINUS && syn::kind(t, UnaryNode{t, x}.operand()) == G_E_INT) {
    const IntLit lit{t, UnaryNode{t, x}.operand()};
    const int64_t w = lit.value();
    if (lit.wide() != 0) {
      // Past 64 bits only 2^63 has a negation that is a 64-bit value.
      if (w != I64_MIN || lit.high_word() != 0) return false;
      v = I64_MIN;
      return true;
    }
    v = w == I64_MIN ? I64_MIN : -w;
    return true;
  }
  return false;
}

bool is_kind(int64_t k, std::initializer_list<int64_t> ks) {
  for (int64_t x : ks)
    if (x == k) return true;
  return false;
}

// Whether a cast between two different types of these kinds is allowed
// once the earlier steps have passed it.
bool allowed_kinds(Checker& ck, int64_t b, int64_t e, TypeId from, TypeId to) {
  if (b == G_TK_INT)
    return is_kind(e, {G_TK_INT, G_TK_BOOL, G_TK_CHAR, G_TK_ENUM, G_TK_FLOAT, G_TK_DUR});
  if (b == G_TK_BOOL || b == G_TK_CHAR || b == G_TK_ENUM || b == G_TK_DUR) return e == G_TK_INT;
  if (b == G_TK_FLOAT) return e == G_TK_INT || e == G_TK_FLOAT;
  if (b == G_TK_PTR) {
    if (e == G_TK_INT) return true;  // only u64 reaches here
    // Between two pointer types, one side must be an Address. Two plain Pointers of different
    // types are refused.
    if (e == G_TK_PTR) return type_as<PtrTy>(ck.types, from).is_address || type_as<PtrTy>(ck.types, to).is_address;
  }
  return false;
}

// Starts from the general advice and replaces it by the kind of the source. The target matters
// only in the last case, where neither side is an integer.
std::string cast_help(int64_t b, int64_t e) {
  std::string h = "the casts are between integers and bool, char, plain enums, floats and Duration";
  if (b == G_TK_STRING) h = "a string is not a number: parse it (std/string's parse_int), or index its bytes";
  if (b == G_TK_UNION) h = "use match to read a union's variant";
  if (is_kind(b, {G_TK_STRUCT, G_TK_ARRAY, G_TK_REF, G_TK_IFACE}))
    h = "only numbers, bool, char and plain enums convert";
  if (is_kind(b, {G_TK_BOOL, G_TK_CHAR, G_TK_ENUM}) && is_kind(e, {G_TK_BOOL, G_TK_CHAR, G_TK_ENUM}))
    h = "convert through an integer (x as u32 as T)";
  return h;
}

// 2^n - 1 for 0 <= n <= 63.
int64_t ones(int64_t n) { return n >= 63 ? I64_MAX : (int64_t{1} << n) - 1; }

}  // namespace

// ---- value ranges ----------------------------------------------------------------------

int64_t val_lo(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_INT) {
    // The stored bound is that of a refinement, or I64_MIN if there is none, so the larger of it
    // and the width's own bound is the answer. Widths are in bytes: a plain i8 gives max(-(1 <<
    // 7), I64_MIN), which is -128, and an i8 refined to start at 1 gives 1.
    const int64_t w = type_as<IntTy>(ck.types, r).width, lo = ck.types.lo[static_cast<size_t>(r.raw())];
    if (!type_as<IntTy>(ck.types, r).is_signed) return max_i(0, lo);
    // Only for widths below 8, since the negated shift would overflow at 64 bits. From 8 bytes up
    // the stored bound is used alone.
    if (w < 8) return max_i(-(int64_t{1} << (8 * w - 1)), lo);
    return lo;
  }
  if (k == G_TK_DUR) return I64_MIN;
  // Bool, char and enum values start at 0. Kinds without a range also end up here, so the caller
  // must know that the type has one.
  return 0;
}

int64_t val_hi(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  const int64_t k = tk(ck.types, r);
  if (k == G_TK_INT) {
    const int64_t w = type_as<IntTy>(ck.types, r).width, hi = ck.types.hi[static_cast<size_t>(r.raw())];
    // For 8 and 16 bytes the stored bound is the answer. It cannot exceed I64_MAX, so callers also
    // have to ask val_wide whether the type goes further.
    if (w >= 8) return hi;
    // A u8 gives ones(8), which is 255, and an i16 gives ones(15), which is 32767, unless a
    // refinement sets a lower top.
    return min_i(type_as<IntTy>(ck.types, r).is_signed ? ones(8 * w - 1) : ones(8 * w), hi);
  }
  if (k == G_TK_BOOL) return 1;
  if (k == G_TK_CHAR) return 0x10FFFF;
  // Variants are numbered from 0, so three variants give 2. An enum without variants gives -1,
  // which lies below its val_lo, so no value fits.
  if (k == G_TK_ENUM) return enum_count(ck, r) - 1;
  return I64_MAX;
}

int64_t enum_count(Checker& ck, TypeId r) {
  const ListId vars = EnumDecl{ck.tree(), type_as<DeclTy>(ck.types, r).decl}.variants();
  return vars.is_none() ? 0 : syn::nlen(ck.tree(), vars);
}

// Whether values above the I64_MAX that val_hi can report belong to the type.
bool val_wide(Checker& ck, TypeId t) { return open_top(ck.types, resolve(ck, t)); }

namespace {

// The range of a type's values as a message shows it: the bounds the
// checker counts in 64 bits, but a u64's top as the u64 it is and a
// 128-bit type's bounds as its own.
std::string range_text(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  if (tk(ck.types, r) == G_TK_INT && type_as<IntTy>(ck.types, r).width == 16)
    return type_as<IntTy>(ck.types, r).is_signed
               ? "-170141183460469231731687303715884105728 to 170141183460469231731687303715884105727"
               : "0 to 340282366920938463463374607431768211455";
  // An unrefined u64 keeps I64_MAX as its top, which stands for its whole
  // range; a refinement shows the bound it was written with.
  const bool plain = ck.types.lo[static_cast<size_t>(r.raw())] == I64_MIN;
  const std::string hi = val_wide(ck, r) && plain ? "18446744073709551615" : std::to_string(val_hi(ck, r));
  return std::to_string(val_lo(ck, r)) + " to " + hi;
}

}  // namespace

// Decides by kind alone whether a constant operand is compared with the target's range. Char and
// enum targets are not included, because cast_check has its own tests for them.
bool narrowing(int64_t from_kind, int64_t to_kind) {
  return (to_kind == G_TK_INT || to_kind == G_TK_DUR) &&
         is_kind(from_kind, {G_TK_INT, G_TK_BOOL, G_TK_CHAR, G_TK_ENUM, G_TK_DUR});
}

// Whether some value of f has no place in t. If either side is wider than 8 bytes, width and sign
// decide, because its bounds do not fit the 64-bit val_lo and val_hi; otherwise the ranges are
// compared.
bool narrows(Checker& ck, TypeId f, TypeId t) {
  const TypeId rf = resolve(ck, f), rt = resolve(ck, t);
  if (tk(ck.types, rf) == G_TK_INT && tk(ck.types, rt) == G_TK_INT &&
      (type_as<IntTy>(ck.types, rf).width > 8 || type_as<IntTy>(ck.types, rt).width > 8)) {
    const int64_t wf = type_as<IntTy>(ck.types, rf).width, wt = type_as<IntTy>(ck.types, rt).width;
    const bool sf = type_as<IntTy>(ck.types, rf).is_signed, st = type_as<IntTy>(ck.types, rt).is_signed;
    if (sf == st) return wt < wf;
    // An unsigned source needs a strictly wider signed target: u64 to i128 fits, u128 to i128 does
    // not.
    if (!sf) return wt <= wf;
    // Signed to unsigned narrows at any width, since negative values have no place there.
    return true;
  }
  // A value past the i64 maximum fits only a type whose top is open too,
  // and then only when its lower bound lets the source's values in.
  if (val_wide(ck, rf)) return !val_wide(ck, rt) || val_lo(ck, rt) > val_lo(ck, rf);
  // u8 to i16 does not narrow, as 0 to 255 lies within -32768 to 32767. i8 to u8 does, because
  // -128 lies below 0.
  return !(val_lo(ck, rt) <= val_lo(ck, rf) && val_hi(ck, rf) <= val_hi(ck, rt));
}

// Whether the form of x alone proves that its value lies in lo to hi, even though its type f is
// larger. It knows a mask, a remainder and a right shift with a literal; every other form gives
// false.
bool form_fits(Checker& ck, NodeId x, TypeId f, int64_t lo, int64_t hi) {
  const SyntaxTree& t = ck.tree();
  const TypeId rf = resolve(ck, f);
  if (syn::kind(t, x) != G_E_BIN || tk(ck.types, rf) != G_TK_INT) return false;
  const BinNode bin{t, x};
  const NodeId l = bin.left(), r = bin.right();
  auto lit = [&](NodeId n, int64_t& v) {
    // Literals past 64 bits are refused, and so are those whose word is negative, so c is usable
    // as a bound without further tests.
    if (syn::kind(t, n) != G_E_INT || IntLit{t, n}.wide() != 0 || IntLit{t, n}.value() < 0) return false;
    v = IntLit{t, n}.value();
    return true;
  };
  int64_t c = 0;
  bool known = lit(r, c);
  const bool sgn = type_as<IntTy>(ck.types, rf).is_signed;
  switch (bin.op()) {
    case G_O_AMP:
      // The mask may stand on either side. x & 15 lies in 0 to 15 even for a negative x, because a
      // mask that is not negative clears the sign bit.
      if (!known) known = lit(l, c);
      return known && lo <= 0 && c <= hi;
    case G_O_PERCENT:
      if (!known || c <= 0) return false;
      // The remainder can take the sign of a signed left side: x % 10 lies in -9 to 9 if signed
      // and in 0 to 9 if unsigned.
      return sgn ? lo <= 1 - c && c - 1 <= hi : lo <= 0 && c - 1 <= hi;
    case G_O_SHR: {
      if (!known || c < 1 || c > 63) return false;
      // The bits that remain after the shift: a u32 shifted right by 24 keeps 8, so its value lies
      // in 0 to 255. A shift by 0 proves nothing and was refused above.
      const int64_t bits = 8 * type_as<IntTy>(ck.types, rf).width - c;
      if (!sgn) {
        if (bits <= 0) return lo <= 0 && 0 <= hi;
        // With more than 63 bits left, the top would not fit an int64_t and ones would cap it too
        // low, so the form proves nothing. A u128 shifted by 60 keeps 68.
        return bits <= 63 && lo <= 0 && ones(bits) <= hi;
      }
      // All value bits are gone and only copies of the sign remain, which gives -1 or 0.
      if (bits <= 0) return lo <= -1 && 0 <= hi;
      if (bits > 64) return false;
      // An i32 shifted by 24 keeps 8 bits, so -127 - 1 = -128 up to 127. Written this way, 64
      // remaining bits give I64_MIN without overflow.
      return lo <= -ones(bits - 1) - 1 && ones(bits - 1) <= hi;
    }
    default:
      return false;
  }
}

// ---- the cast expression ------------------------------------------------------------------

void low_bits_cast(Checker& ck, NodeId node) {
  // Recognises std::low_bits(x) as the operand and rewrites the cast in place: the argument
  // becomes the operand and a flag records the form. The call itself is then not checked as a
  // call. Any other cast is left as it is.
  SyntaxTree& t = ck.tree();
  const CastNode cast{t, node};
  const NodeId x = cast.operand();
  if (syn::kind(t, x) != G_E_CALL) return;
  const NodeId callee = CallNode{t, x}.callee();
  if (syn::kind(t, callee) != G_E_IDENT) return;
  const NameId name = Ident{t, callee}.name();
  // The name must be bound neither as a symbol nor as a local. A low_bits declared by the program
  // stays an ordinary call.
  if (nm(ck, name) != "low_bits" || sym(ck, name) != 0 || find_local(ck, name) >= 0) return;
  const ListId args = CallNode{t, x}.args();
  if (syn::nlen(t, args) != 1) {
    err_name(ck, x, "E0357", "wrong number of arguments in call to", name);
    // With no argument there is nothing to put in the call's place. With too many, the first is
    // used and the rest are ignored.
    if (syn::nlen(t, args) == 0) return;
  }
  cast.set_operand(syn::node_at(t, args, 0));
  cast.set_low_bits(1);
}

// The constant's range is tested before the returns for enums, equal types and 128-bit types, so
// none of these skips it. The general table of kinds comes last. Both types must already be
// resolved, since their kinds are read directly.
void cast_check(Checker& ck, NodeId node, TypeId from, TypeId to) {
  const SyntaxTree& t = ck.tree();
  const int64_t b = tk(ck.types, from), e = tk(ck.types, to);
  if (CastNode{t, node}.low_bits() == 1) {
    if (!((b == G_TK_INT || b == G_TK_CHAR) && e == G_TK_INT))
      err(ck, node, "E0313",
          "std::low_bits(x) as T keeps the low bits of an integer or a char: T must be an integer type (" +
              type_name(ck, from) + " to " + type_name(ck, to) + " is a plain as)");
    return;
  }
  const NodeId x = CastNode{t, node}.operand();
  int64_t v = 0;
  const bool has_v = cast_constant(ck, x, v);
  if (has_v && narrowing(b, e) && narrows(ck, from, to)) {
    bool fits = val_lo(ck, to) <= v && v <= val_hi(ck, to);
    // A negative word from an open-topped type stands for a value past I64_MAX, which fits only if
    // the target's top is open as well. For 0xFFFF_FFFF_FFFF_FFFFu64 as i64, v is -1 and seems to
    // fit the i64 range, but this line makes it an error.
    if (val_wide(ck, from) && v < 0) fits = val_wide(ck, to);
    const bool plain_lit = syn::kind(t, x) == G_E_INT && IntLit{t, x}.negated() != 1;
    if (!fits && plain_lit && v < 0)
      err(ck, node, "E0312",
          "this literal is " + std::to_string(v) +
              " as an i64 (it is past 0x7FFF_FFFF_FFFF_FFFF): give it its type's suffix "
              "(0xFFFF_FFFF_FFFF_FFFFu64), or write std::low_bits(x) as T for its low bits");
    else if (!fits)
      err(ck, node, "E0312",
          std::to_string(v) + " does not fit " + type_name(ck, to) + " (" + range_text(ck, to) +
              "): write std::low_bits(x) as T for its low bits");
  }
  // narrowing leaves out char targets, so a constant is tested here, including the gap of the
  // surrogates that a plain range would let through.
  if (b == G_TK_INT && e == G_TK_CHAR && has_v && (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)))
    err(ck, node, "E0312",
        std::to_string(v) + " is not a Unicode scalar value (0 to 0x10FFFF, without the surrogates 0xD800 to 0xDFFF)");
  if (b == G_TK_INT && e == G_TK_ENUM) {
    const int64_t n = enum_count(ck, to);
    // Only a constant can be compared with the number of variants; any other integer operand is
    // accepted here.
    if (has_v && (v < 0 || v >= n))
      err(ck, node, "E0312",
          type_name(ck, to) + " has no variant " + std::to_string(v) + ": its variants are numbered 0 to " +
              std::to_string(n - 1));
    return;
  }
  if (ty_same(ck, from, to)) return;
  if (is_wide(ck, from) || is_wide(ck, to)) {
    // Integers of all widths convert to one another. A constant that does not fit has already been
    // reported above.
    if (b == G_TK_INT && e == G_TK_INT) return;
    const int64_t other = b == G_TK_INT ? e : b;
    if (!is_kind(other, {G_TK_BOOL, G_TK_CHAR, G_TK_ENUM, G_TK_FLOAT, G_TK_DUR}))
      err(ck, node, "E0387",
          "an i128 or u128 converts only to and from integers, floats, bool, char, plain enums and Duration "
          "with as (" + type_name(ck, from) + " to " + type_name(ck, to) + ")");
    return;
  }
  if (!allowed_kinds(ck, b, e, from, to))
    err(ck, node, "E0313",
        type_name(ck, from) + " does not convert to " + type_name(ck, to) + " with as: " + cast_help(b, e));
}

// Returns the resolved target type, whatever the operand was. low_bits_cast has to run first,
// because it may replace the operand that is read below.
TypeId check_cast(Checker& ck, NodeId node) {
  low_bits_cast(ck, node);
  const SyntaxTree& t = ck.tree();
  const NodeId x = CastNode{t, node}.operand();
  const TypeId target = ty_of(ck, CastNode{t, node}.type());
  // A literal past 64 bits gets the 128-bit target as its expected type. Every other operand is
  // checked without one, so the cast does not influence the operand's own type.
  const bool wide_lit = syn::kind(t, x) == G_E_INT && IntLit{t, x}.wide() == 1 && is_wide(ck, target);
  const TypeId m = check_expr(ck, x, wide_lit ? target : TypeId::none());
  if (is_opt(ck, m)) err(ck, node, "E0314", "an optional value cannot be cast: unwrap it with ?? or if (let x = ...)");
  const TypeId o = resolve(ck, target);
  const TypeId rm = resolve(ck, m);
  const int64_t km = tk(ck.types, rm), ko = tk(ck.types, o);
  if (km == G_TK_TPARAM || ko == G_TK_TPARAM) err(ck, node, "E0348", "a type parameter's values cannot be cast");
  // Pointer rules are settled here in order: an Address as target, a plain Pointer as target, then
  // a pointer as source. That is why allowed_kinds can accept any integer target for a pointer.
  if (ko == G_TK_PTR || km == G_TK_PTR) {
    if (ko == G_TK_PTR && type_as<PtrTy>(ck.types, o).is_address) {
      if (km != G_TK_PTR)
        err(ck, node, "E0381", "an Address is not made from a number: address_of(x), or another Address as Address(T)");
    } else if (ko == G_TK_PTR && !(km == G_TK_PTR && type_as<PtrTy>(ck.types, rm).is_address)) {
      err(ck, node, "E0381",
          "a Pointer is not made from a number: take one with std::pointer_to(&x), or from a C function");
    } else if (km == G_TK_PTR && o != TY_U64 && ko != G_TK_PTR) {
      err(ck, node, "E0381", "a Pointer converts only to u64 (its address): p as u64");
    }
  }
  if (km == G_TK_FN || ko == G_TK_FN)
    err(ck, node, "E0313", "a function value does not convert to or from other types");
  if ((km == G_TK_FLOAT && ko != G_TK_FLOAT && ko != G_TK_INT) ||
      (ko == G_TK_FLOAT && km != G_TK_FLOAT && km != G_TK_INT))
    err(ck, node, "E0313", "a float converts only to and from integers and other floats");
  if ((km == G_TK_DUR && ko != G_TK_DUR && ko != G_TK_INT) || (ko == G_TK_DUR && km != G_TK_DUR && km != G_TK_INT))
    err(ck, node, "E0313", "a Duration converts only to and from integers (nanoseconds)");
  // The resolved types are passed on, because cast_check looks at their kinds without resolving
  // them again.
  cast_check(ck, node, rm, o);
  return o;
}

}  // namespace kvc
