// Typed ids: the small integers by which one table's rows are named, each
// kind of id a type of its own, so that a node id cannot be handed where a
// name or a type is meant, nor a table by nodes be read with a type id.
//
//   NodeId  a node of the syntax tree; none() is node 0, "no node"
//   DeclId  a declaration: its node of the syntax tree (the same type)
//   ListId  a list of the tree's pool; none() is list 0, the empty list
//   NameId  an interned name; none() is -1, since name 0 is a keyword
//   TypeId  a row of the checker's type table; none() is -1, since type 0
//           is void
//
// An id is 32 bits; its value is read as int64_t, as the tables' accessors
// read their columns. Ids of one type compare with each other; ids of two
// types neither compare nor convert. IdVec is a table indexed by one id
// type alone.
#pragma once
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace kvc {

// The id type Id<Tag, None>: Tag tells the tables apart, None is the raw
// value that stands for "no row".
template <class Tag, int32_t None>
class Id {
 public:
  constexpr Id() = default;
  constexpr explicit Id(int64_t raw) : v_(static_cast<int32_t>(raw)) {}

  static constexpr Id none() { return Id(None); }
  constexpr bool is_none() const { return v_ == None; }
  constexpr int64_t raw() const { return v_; }

  // Transitional: the checker, lowering and emission still hold ids as
  // int64_t, so an id reads as its raw value there until they take the id
  // types in their own signatures; ids of two types still do not convert
  // to each other, nor compare (below).
  constexpr operator int64_t() const { return v_; }

  friend constexpr bool operator==(Id, Id) = default;
  friend constexpr std::strong_ordering operator<=>(Id, Id) = default;
  template <class OtherTag, int32_t OtherNone>
    requires(!std::is_same_v<Tag, OtherTag>)
  friend bool operator==(Id, Id<OtherTag, OtherNone>) = delete;
  template <class OtherTag, int32_t OtherNone>
    requires(!std::is_same_v<Tag, OtherTag>)
  friend std::strong_ordering operator<=>(Id, Id<OtherTag, OtherNone>) = delete;

 private:
  int32_t v_ = None;
};

template <class T>
inline constexpr bool is_id_v = false;
template <class Tag, int32_t None>
inline constexpr bool is_id_v<Id<Tag, None>> = true;

struct NodeTag;
struct ListTag;
struct NameTag;
struct TypeTag;

using NodeId = Id<NodeTag, 0>;
using ListId = Id<ListTag, 0>;
using NameId = Id<NameTag, -1>;
using TypeId = Id<TypeTag, -1>;
// A declaration is addressed by its node in every table that describes it
// (the node's kind and slots, the checker's columns by node), so its id is
// a node id: DeclId names the role in a signature.
using DeclId = NodeId;

// Transitional: a parameter that takes an id of type I, or a raw integer
// from code that still holds ids as int64_t. An id of another type is
// refused, since it would take two conversions to get here.
template <class I>
struct IdArg {
  constexpr IdArg(I v) : id(v) {}
  template <std::integral R>
  constexpr IdArg(R raw) : id(static_cast<int64_t>(raw)) {}
  constexpr operator I() const { return id; }
  constexpr operator int64_t() const { return id.raw(); }
  I id;
};

// A table of T by id I: indexed by I alone, never by a raw integer or an id
// of another type.
template <class I, class T>
class IdVec {
 public:
  IdVec() = default;
  explicit IdVec(size_t n, const T& v = T()) : rows_(n, v) {}

  T& operator[](I id) { return rows_[static_cast<size_t>(id.raw())]; }
  const T& operator[](I id) const { return rows_[static_cast<size_t>(id.raw())]; }
  // Whether the id names a row of the table.
  bool has(I id) const { return id.raw() >= 0 && static_cast<size_t>(id.raw()) < rows_.size(); }

  // Appends a row; returns its id.
  I push_back(const T& v) {
    rows_.push_back(v);
    return I(static_cast<int64_t>(rows_.size()) - 1);
  }
  int64_t size() const { return static_cast<int64_t>(rows_.size()); }
  bool empty() const { return rows_.empty(); }
  void reserve(size_t n) { rows_.reserve(n); }
  void resize(size_t n, const T& v = T()) { rows_.resize(n, v); }
  void assign(size_t n, const T& v) { rows_.assign(n, v); }
  void clear() { rows_.clear(); }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }

 private:
  std::vector<T> rows_;
};

}  // namespace kvc

template <class Tag, int32_t None>
struct std::hash<kvc::Id<Tag, None>> {
  size_t operator()(kvc::Id<Tag, None> id) const noexcept {
    return std::hash<int64_t>()(id.raw());
  }
};
