// The type table of a compilation: every type as a row of parallel arrays
// indexed by type id, and a pool of type lists. Ids 0 to 18 are the builtin
// types. Entries are never shared or deduplicated: equal types are compared
// by their structure, never by id. A NAMED entry stands for type syntax not
// resolved yet; every reader resolves a type before it looks at its shape.
#pragma once
#include <array>
#include <iterator>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "check/sparse_rows.h"
#include "support/ids.h"

namespace kvc {

// ---- type kinds --------------------------------------------------------------

// The kinds and what their words hold are the rows of check/decls/types.def.
#define TY_KIND(N, E, V, A, B) inline constexpr int64_t G_TK_##E = N;
#define TY_ALSO(N, E, V) inline constexpr int64_t G_TK_##E = N;
#define TY_BARE(N, E) inline constexpr int64_t G_TK_##E = N;
#include "check/decls/types.def"

// ---- builtin type ids ----------------------------------------------------------

inline constexpr int64_t G_TY_VOID = 0;
inline constexpr int64_t G_TY_U8 = 1;
inline constexpr int64_t G_TY_I8 = 2;
inline constexpr int64_t G_TY_U32 = 5;
inline constexpr int64_t G_TY_I32 = 6;
inline constexpr int64_t G_TY_U64 = 7;
inline constexpr int64_t G_TY_I64 = 8;
inline constexpr int64_t G_TY_F32 = 9;
inline constexpr int64_t G_TY_F64 = 10;
inline constexpr int64_t G_TY_BOOL = 11;
inline constexpr int64_t G_TY_CHAR = 12;
inline constexpr int64_t G_TY_STRING = 13;
inline constexpr int64_t G_TY_NONE = 14;
inline constexpr int64_t G_TY_DUR = 15;
inline constexpr int64_t G_TY_ARENA = 16;
inline constexpr int64_t G_TY_U128 = 17;
inline constexpr int64_t G_TY_I128 = 18;

// The same builtin types as TypeId, for the checks that give a type back.
inline constexpr TypeId TY_VOID{G_TY_VOID};
inline constexpr TypeId TY_U8{G_TY_U8};
inline constexpr TypeId TY_I8{G_TY_I8};
inline constexpr TypeId TY_U32{G_TY_U32};
inline constexpr TypeId TY_I32{G_TY_I32};
inline constexpr TypeId TY_U64{G_TY_U64};
inline constexpr TypeId TY_I64{G_TY_I64};
inline constexpr TypeId TY_F32{G_TY_F32};
inline constexpr TypeId TY_F64{G_TY_F64};
inline constexpr TypeId TY_BOOL{G_TY_BOOL};
inline constexpr TypeId TY_CHAR{G_TY_CHAR};
inline constexpr TypeId TY_STRING{G_TY_STRING};
inline constexpr TypeId TY_NONE{G_TY_NONE};
inline constexpr TypeId TY_DUR{G_TY_DUR};
inline constexpr TypeId TY_ARENA{G_TY_ARENA};
inline constexpr TypeId TY_U128{G_TY_U128};
inline constexpr TypeId TY_I128{G_TY_I128};

struct BuiltinType {
  std::string_view name;
  int64_t kind, a, b;
};

// The builtin types in id order; a primitive-type keyword's id is its
// keyword token kind minus 34.
inline constexpr std::array<BuiltinType, 19> G_BUILTIN_TYPES = {{
    {"void", G_TK_VOID, 0, 0},   {"u8", G_TK_INT, 1, 0},      {"i8", G_TK_INT, 1, 1},
    {"u16", G_TK_INT, 2, 0},     {"i16", G_TK_INT, 2, 1},     {"u32", G_TK_INT, 4, 0},
    {"i32", G_TK_INT, 4, 1},     {"u64", G_TK_INT, 8, 0},     {"i64", G_TK_INT, 8, 1},
    {"f32", G_TK_FLOAT, 0, 0},   {"f64", G_TK_FLOAT, 0, 0},   {"bool", G_TK_BOOL, 0, 0},
    {"char", G_TK_CHAR, 0, 0},   {"string", G_TK_STRING, 0, 0}, {"none", G_TK_NONE, 0, 0},
    {"Duration", G_TK_DUR, 0, 0}, {"Arena", G_TK_ARENA, 0, 0}, {"u128", G_TK_INT, 16, 0},
    {"i128", G_TK_INT, 16, 1},
}};

// ---- symbol kinds ----------------------------------------------------------------

inline constexpr int64_t G_SY_FN = 1;
inline constexpr int64_t G_SY_GLOBAL = 2;
inline constexpr int64_t G_SY_STRUCT = 3;
inline constexpr int64_t G_SY_ENUM = 4;
inline constexpr int64_t G_SY_ALIAS = 5;
inline constexpr int64_t G_SY_FFI = 6;
inline constexpr int64_t G_SY_IFACE = 7;

inline constexpr int64_t G_NO_LO = std::numeric_limits<int64_t>::min();
inline constexpr int64_t G_NO_HI = std::numeric_limits<int64_t>::max();

// ---- the table -------------------------------------------------------------------

struct TypeTable {
  std::vector<uint8_t> kind;
  // The two words of each entry, read through the views below (what they
  // hold by kind is in check/decls/types.def): 32 bits each.
  std::vector<int32_t> a, b;
  // Bounds of an integer refinement, and the length term or instance type
  // list: few types have them, so only the rows that do are stored.
  SparseRows64 lo{G_NO_LO}, hi{G_NO_HI};
  // 1 on a u64 refinement whose upper bound is the i64 maximum itself,
  // which hi alone cannot tell from no upper bound (a u64 without one
  // reaches 2^64 - 1).
  SparseRows64 exact_top{0};
  SparseRows64 term{0};
  // At a list id n: the count, then the type ids. Index 0 holds 0, the
  // empty list. A list id kept in a word (term, a checker's column) is
  // its raw value.
  std::vector<int64_t> lists;

  int64_t size() const { return static_cast<int64_t>(kind.size()); }
  // Room for n entries' kinds and words.
  void reserve(size_t n) {
    kind.reserve(n);
    a.reserve(n);
    b.reserve(n);
  }
};

// A new table with the builtin ids 0 to 18 and the empty list 0.
TypeTable types_new();

// Appends an entry with no bounds and no term; returns its id.
TypeId types_add(TypeTable& t, int64_t kind, int64_t a, int64_t b);

// Appends a type list; returns its list id.
TypeListId tl_new(TypeTable& t, const std::vector<int64_t>& ids);

// The entry at i of a list (not compared with the list's count).
int64_t tl_at(const TypeTable& t, TypeListId list, int64_t i);
inline int64_t tl_len(const TypeTable& t, TypeListId list) {
  return t.lists.at(static_cast<size_t>(list.raw()));
}

// Stops the compilation: a type id outside the table.
[[noreturn]] void type_id_outside(const TypeTable& t, int64_t id);

// The row of an entry, and its kind, not resolved. An id outside the
// table is an internal failure. Read everywhere the checker looks at a
// type, so kept inline.
inline size_t type_row(const TypeTable& t, int64_t id) {
  if (static_cast<uint64_t>(id) >= t.kind.size()) [[unlikely]]
    type_id_outside(t, id);
  return static_cast<size_t>(id);
}
inline int64_t tk(const TypeTable& t, TypeId id) { return t.kind[type_row(t, id.raw())]; }

// ---- named views -----------------------------------------------------------------
// `type_as<RefTy>(types, id).target`: the words of entry id under the names
// the kind table gives them (a type as a TypeId, a declaration as a DeclId,
// a node, name or tree list as its id, any other word as it stands). A
// view reads the kinds whose row names it; a debug build stops on any
// other.

// What a word of a kind holds (the word kinds of the kind table).
enum class TypeWord : uint8_t { None, Type, Decl, Node, Name, List, Word, Flag };

struct TypeKindInfo {
  int64_t kind;
  const char* name;
  TypeWord a, b;  // None, None for a TY_ALSO row: its words are its view's
};

#define TYPE(n) TypeWord::Type
#define DECL(n) TypeWord::Decl
#define NODE(n) TypeWord::Node
#define NAME(n) TypeWord::Name
#define LIST(n) TypeWord::List
#define WORD(n) TypeWord::Word
#define FLAG(n) TypeWord::Flag
#define NONE() TypeWord::None
#define TY_KIND(N, E, V, A, B) {N, #E, A, B},
#define TY_ALSO(N, E, V) {N, #E, TypeWord::None, TypeWord::None},
#define TY_BARE(N, E) {N, #E, TypeWord::None, TypeWord::None},
inline constexpr TypeKindInfo kTypeKindRows[] = {
#include "check/decls/types.def"
};

inline constexpr int64_t kTypeKindCount = static_cast<int64_t>(std::size(kTypeKindRows));

#define TYPE(n) TypeId n;
#define DECL(n) DeclId n;
#define NODE(n) NodeId n;
#define NAME(n) NameId n;
#define LIST(n) ListId n;
#define WORD(n) int64_t n;
#define FLAG(n) bool n;
#define NONE()
#define TY_KIND(N, E, V, A, B)                              \
  struct V {                                                \
    static constexpr int64_t kKind = N;                     \
    A B                                                     \
    static V read(const TypeTable& t, TypeId id);           \
  };
#define TY_ALSO(N, E, V)
#define TY_BARE(N, E)
#include "check/decls/types.def"

// The kind whose view reads kind k (k itself, or the kind a TY_ALSO row
// names); -1 for a kind with no words.
#define TY_KIND(N, E, V, A, B) N,
#define TY_ALSO(N, E, V) V::kKind,
#define TY_BARE(N, E) -1,
inline constexpr int64_t kTypeViewOf[] = {
#include "check/decls/types.def"
};

// The kind table's rows, numbered in kind order.
inline constexpr bool type_kinds_in_order() {
  for (int64_t i = 0; i < kTypeKindCount; i++) {
    const int64_t v = kTypeViewOf[i];
    if (kTypeKindRows[i].kind != i || (v >= 0 && kTypeViewOf[v] != v)) return false;
  }
  return true;
}
static_assert(std::size(kTypeViewOf) == std::size(kTypeKindRows) && type_kinds_in_order(),
              "the kind table's rows stand in kind order, from 0 without gaps");

// The word kinds of kind k (those of the kind whose view reads it).
inline const TypeKindInfo& type_words(int64_t k) {
  static constexpr TypeKindInfo bare{-1, "", TypeWord::None, TypeWord::None};
  return kTypeViewOf[k] < 0 ? bare : kTypeKindRows[kTypeViewOf[k]];
}

// Stops the compilation: view `want` (a view's name) read on an entry of kind `have`.
[[noreturn]] void type_bad_view(int64_t have, const char* want);

inline void check_type_view(const TypeTable& t, size_t row, int64_t want) {
#ifndef NDEBUG
  const int64_t k = t.kind[row];
  if (k >= kTypeKindCount || kTypeViewOf[k] != want) type_bad_view(k, kTypeKindRows[want].name);
#else
  (void)t, (void)row, (void)want;
#endif
}

#define TYPE(n) r.n = TypeId(w);
#define DECL(n) r.n = DeclId(w);
#define NODE(n) r.n = NodeId(w);
#define NAME(n) r.n = NameId(w);
#define LIST(n) r.n = ListId(w);
#define WORD(n) r.n = w;
#define FLAG(n) r.n = w != 0;
#define NONE()
#define TY_KIND(N, E, V, A, B)                          \
  inline V V::read(const TypeTable& t, TypeId id) {     \
    const size_t row = type_row(t, id.raw());           \
    check_type_view(t, row, N);                         \
    V r;                                                \
    {                                                   \
      [[maybe_unused]] const int64_t w = t.a[row];      \
      A                                                 \
    }                                                   \
    {                                                   \
      [[maybe_unused]] const int64_t w = t.b[row];      \
      B                                                 \
    }                                                   \
    return r;                                           \
  }
#define TY_ALSO(N, E, V)
#define TY_BARE(N, E)
#include "check/decls/types.def"

// The row of an entry read by a view that serves several kinds: in a debug
// build, the entry's kind must keep `want` in word a (or b, when `in_b`).
inline size_t shared_view_row(const TypeTable& t, TypeId id, bool in_b, TypeWord want,
                              const char* view) {
  const size_t row = type_row(t, id.raw());
#ifndef NDEBUG
  if (t.kind[row] >= kTypeKindCount ||
      (in_b ? type_words(t.kind[row]).b : type_words(t.kind[row]).a) != want)
    type_bad_view(t.kind[row], view);
#else
  (void)in_b, (void)want, (void)view;
#endif
  return row;
}

// The type a kind built over one type holds in word a, whichever kind it
// is (an array's element, a reference's target, an optional's payload, a
// future's value, ...): for the readers that treat those kinds alike.
struct InnerTy {
  TypeId inner;
  static InnerTy read(const TypeTable& t, TypeId id) {
    return {TypeId(t.a[shared_view_row(t, id, false, TypeWord::Type, "InnerTy")])};
  }
};

// The declaration a kind that names one holds in word a (a struct, an
// enum, a union, an interface, a type parameter), whichever kind it is.
struct DeclTy {
  DeclId decl;
  static DeclTy read(const TypeTable& t, TypeId id) {
    return {DeclId(t.a[shared_view_row(t, id, false, TypeWord::Decl, "DeclTy")])};
  }
};

// The anchor name a reference or a view holds in word b (-1 for none),
// whichever of the two it is.
struct AnchorTy {
  NameId anchor;
  static AnchorTy read(const TypeTable& t, TypeId id) {
    return {NameId(t.b[shared_view_row(t, id, true, TypeWord::Name, "AnchorTy")])};
  }
};

// The two words as they stand, for the code that treats every kind alike
// (comparing two entries word by word, copying an entry).
struct TypeWords {
  int64_t a, b;
  static TypeWords read(const TypeTable& t, TypeId id) {
    const size_t row = type_row(t, id.raw());
    return {t.a[row], t.b[row]};
  }
};

template <class V>
V type_as(const TypeTable& t, TypeId id) {
  return V::read(t, id);
}

// The type list an entry keeps in its term: the instance list of a struct,
// an interface or a union, the bound arguments of a function type.
inline TypeListId term_list(const TypeTable& t, TypeId id) {
  return TypeListId(t.term[type_row(t, id.raw())]);
}

// The length term of an array type: none for a growable array.
inline Term len_term(const TypeTable& t, TypeId id) { return Term::from_word(t.term[type_row(t, id.raw())]); }

// ---- byte sizes

// A type's byte count, held in 128 bits: no length times an element's size
// and no sum of fields can wrap. G_TYPE_BYTES_MAX is the most one type may
// take (more than either target's address space holds); the checker
// refuses a larger one.
using ByteCount = __int128;
inline constexpr int64_t G_TYPE_BYTES_MAX = int64_t{1} << 48;

// ---- the bounds of integer entries

// Whether an integer entry has bounds of its own (is a refinement).
inline bool int_refined(const TypeTable& t, TypeId id) {
  const size_t row = type_row(t, id.raw());
  return t.lo[row] != G_NO_LO || t.hi[row] != G_NO_HI || t.exact_top[row] != 0;
}

// Whether the values of an entry may lie past the i64 maximum: a u64, or a
// refinement of one, without an upper bound of its own.
inline bool open_top(const TypeTable& t, TypeId id) {
  const size_t row = type_row(t, id.raw());
  if (t.kind[row] != G_TK_INT) return false;
  const IntTy n = type_as<IntTy>(t, id);
  return n.width == 8 && !n.is_signed && t.hi[row] == G_NO_HI && t.exact_top[row] == 0;
}

// Whether two integer entries have the same bounds.
inline bool same_bounds(const TypeTable& t, TypeId x, TypeId y) {
  const size_t i = type_row(t, x.raw()), j = type_row(t, y.raw());
  return t.lo[i] == t.lo[j] && t.hi[i] == t.hi[j] && t.exact_top[i] == t.exact_top[j];
}

// Whether every value the bounds of integer entry f admit lies within
// those of e (the bases are compared by the caller): a u64 without an
// upper bound reaches past any bound e may have.
inline bool bounds_within(const TypeTable& t, TypeId f, TypeId e) {
  const size_t i = type_row(t, f.raw()), j = type_row(t, e.raw());
  return t.lo[i] >= t.lo[j] && t.hi[i] <= t.hi[j] && (!open_top(t, f) || open_top(t, e));
}

// The entry at i of a type list read as a type id.
inline TypeId type_at(const TypeTable& t, TypeListId list, int64_t i) { return TypeId(tl_at(t, list, i)); }

}  // namespace kvc
