// The type table of a compilation: every type as a row of parallel arrays
// indexed by type id, and a pool of type lists. Ids 0 to 18 are the builtin
// types. Entries are never shared or deduplicated: equal types are compared
// by their structure, never by id. A NAMED entry stands for type syntax not
// resolved yet; every reader resolves a type before it looks at its shape.
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "check/sparse_rows.h"
#include "support/ids.h"

namespace kvc {

// ---- type kinds --------------------------------------------------------------

inline constexpr int64_t G_TK_VOID = 0;
inline constexpr int64_t G_TK_INT = 1;     // a: width in bytes, b: 1 signed
inline constexpr int64_t G_TK_BOOL = 2;
inline constexpr int64_t G_TK_CHAR = 3;
inline constexpr int64_t G_TK_STRING = 4;
inline constexpr int64_t G_TK_ARRAY = 5;   // a: element, b: length node, term: length term
inline constexpr int64_t G_TK_STRUCT = 6;  // a: D_STRUCT, term: instance list
inline constexpr int64_t G_TK_ENUM = 7;    // a: D_ENUM without payloads
inline constexpr int64_t G_TK_NAMED = 8;   // a: T_NAMED node, not resolved
inline constexpr int64_t G_TK_FN = 9;      // a: the function-type node
inline constexpr int64_t G_TK_FLOAT = 10;  // f32 is id 9, every other float f64
inline constexpr int64_t G_TK_REF = 11;    // a: target, b: anchor name or -1
inline constexpr int64_t G_TK_OPT = 12;    // a: payload
inline constexpr int64_t G_TK_NONE = 13;
inline constexpr int64_t G_TK_DUR = 14;
inline constexpr int64_t G_TK_ARENA = 15;
inline constexpr int64_t G_TK_RREF = 16;    // a: target (a region struct)
inline constexpr int64_t G_TK_TPARAM = 17;  // a: D_TPARAM
inline constexpr int64_t G_TK_FUTURE = 18;  // a: value, b: failure list (tree pool)
inline constexpr int64_t G_TK_TASK = 19;    // as FUTURE
inline constexpr int64_t G_TK_ATOMIC = 20;  // a: value
inline constexpr int64_t G_TK_IFACE = 21;   // a: D_IFACE, term: instance list
inline constexpr int64_t G_TK_UNION = 22;   // a: D_ENUM with payloads, term: instance list
inline constexpr int64_t G_TK_PTR = 23;     // a: pointee, b: 1 Address, 0 Pointer
inline constexpr int64_t G_TK_VIEW = 24;    // a: element, b: anchor or -1
inline constexpr int64_t G_TK_SHARED = 25;  // a: payload, b: lock 0 none, 1 Mutex, 2 RwLock
inline constexpr int64_t G_TK_WEAK = 26;    // as SHARED
inline constexpr int64_t G_TK_TASKS = 27;   // b: failure list (tree pool)
inline constexpr int64_t G_TK_SEALED = 28;  // a: payload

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
  std::vector<int32_t> a, b;     // type ids, nodes, names, lists: 32 bits
  // Bounds of an integer refinement, and the length term or instance type
  // list: few types have them, so only the rows that do are stored.
  SparseRows64 lo{G_NO_LO}, hi{G_NO_HI};
  SparseRows64 term{0};
  // At a list id n: the count, then the type ids. Index 0 holds 0, the
  // empty list.
  std::vector<int64_t> lists;

  int64_t size() const { return static_cast<int64_t>(kind.size()); }
};

// A new table with the builtin ids 0 to 18 and the empty list 0.
TypeTable types_new();

// Appends an entry with no bounds and no term; returns its id.
TypeId types_add(TypeTable& t, int64_t kind, int64_t a, int64_t b);

// Appends a type list; returns its list id.
int64_t tl_new(TypeTable& t, const std::vector<int64_t>& ids);

// The entry at i of a list (not compared with the list's count).
int64_t tl_at(const TypeTable& t, int64_t list, int64_t i);
inline int64_t tl_len(const TypeTable& t, int64_t list) {
  return t.lists.at(static_cast<size_t>(list));
}

// Stops the compilation: a type id outside the table.
[[noreturn]] void type_id_outside(const TypeTable& t, int64_t id);

// The stored fields of an entry, not resolved. An id outside the table is
// an internal failure. Read everywhere the checker looks at a type, so
// kept inline.
inline size_t type_row(const TypeTable& t, int64_t id) {
  if (static_cast<uint64_t>(id) >= t.kind.size()) [[unlikely]]
    type_id_outside(t, id);
  return static_cast<size_t>(id);
}
inline int64_t tk(const TypeTable& t, TypeId id) { return t.kind[type_row(t, id.raw())]; }
inline int64_t ta(const TypeTable& t, TypeId id) { return t.a[type_row(t, id.raw())]; }
inline int64_t tb(const TypeTable& t, TypeId id) { return t.b[type_row(t, id.raw())]; }

// Slots a and b read as the id the entry's kind keeps there: slot a is a
// type for the kinds built over one (an array's element, a reference's
// target, an optional's payload, ...) and a declaration node for the kinds
// that name one (structs, enums, unions, interfaces, type parameters, the
// function-type node); slot b is an anchor name for references and views,
// a failure list (tree pool) for futures, tasks and task sets, the bound
// parameters' list for function types.
inline TypeId ta_type(const TypeTable& t, TypeId id) { return TypeId(ta(t, id)); }
inline NodeId ta_node(const TypeTable& t, TypeId id) { return NodeId(ta(t, id)); }
inline NameId tb_name(const TypeTable& t, TypeId id) { return NameId(tb(t, id)); }
inline ListId tb_list(const TypeTable& t, TypeId id) { return ListId(tb(t, id)); }

// The entry at i of a type list read as a type id.
inline TypeId type_at(const TypeTable& t, int64_t list, int64_t i) { return TypeId(tl_at(t, list, i)); }

}  // namespace kvc
