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
//   TypeListId  a list of the type table's pool; none() is list 0, the
//           empty list
//   LocalUid  a local variable of a checked body, unique in a compilation;
//           none() is 0, since uids count from 1
//   LoanId  a loan the checker took, unique in a compilation; none() is 0,
//           since loan ids count from 1
//   ClosureId  a row of the closure table (nested functions and function
//           expressions); none() is -1, since row 0 is the first closure
//
// The ids of KIR (ValueId, BlockId, FuncId, PoolList) are instances of the
// same template; ir/ids.h names them.
//
// An id is 32 bits. It is made from a raw integer only by name (explicit
// construction) and read as one only by `.raw()`, which stays inside a
// table's own implementation and the places that print or encode ids. Ids
// of one type compare with each other; ids of two types neither compare
// nor convert. IdVec is a table indexed by one id type alone.
#pragma once
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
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
struct TypeListTag;
struct LocalUidTag;
struct LoanTag;
struct ClosureTag;

using NodeId = Id<NodeTag, 0>;
using ListId = Id<ListTag, 0>;
using NameId = Id<NameTag, -1>;
using TypeId = Id<TypeTag, -1>;
using TypeListId = Id<TypeListTag, 0>;
using LocalUid = Id<LocalUidTag, 0>;
using LoanId = Id<LoanTag, 0>;
using ClosureId = Id<ClosureTag, -1>;
// A declaration is addressed by its node in every table that describes it
// (the node's kind and slots, the checker's columns by node), so its id is
// a node id: DeclId names the role in a signature.
using DeclId = NodeId;

// A table of T by id I: indexed by I, never by an id of another type nor
// by a raw integer. Appending and sizing work as on the vector it wraps.
template <class I, class T>
class IdVec {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  IdVec() = default;
  explicit IdVec(size_t n, const T& v = T()) : rows_(n, v) {}

  decltype(auto) operator[](I id) { return rows_[slot(id)]; }
  decltype(auto) operator[](I id) const { return rows_[slot(id)]; }
  // The row of id; std::out_of_range when the table has none.
  decltype(auto) at(I id) { return rows_.at(slot(id)); }
  decltype(auto) at(I id) const { return rows_.at(slot(id)); }

  // Whether the id names a row of the table.
  bool has(I id) const { return id.raw() >= 0 && static_cast<size_t>(id.raw()) < rows_.size(); }
  // The id the next appended row gets.
  I next_id() const { return I(static_cast<int64_t>(rows_.size())); }

  // Appends a row; returns its id.
  I push_back(const T& v) {
    rows_.push_back(v);
    return I(static_cast<int64_t>(rows_.size()) - 1);
  }
  I push_back(T&& v) {
    rows_.push_back(std::move(v));
    return I(static_cast<int64_t>(rows_.size()) - 1);
  }

  // The whole table, for a reader that takes every row in order.
  const std::vector<T>& items() const { return rows_; }

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  void reserve(size_t n) { rows_.reserve(n); }
  void resize(size_t n, const T& v = T()) { rows_.resize(n, v); }
  void assign(size_t n, const T& v) { rows_.assign(n, v); }
  void clear() { rows_.clear(); }
  decltype(auto) back() { return rows_.back(); }
  decltype(auto) back() const { return rows_.back(); }
  iterator begin() { return rows_.begin(); }
  iterator end() { return rows_.end(); }
  const_iterator begin() const { return rows_.begin(); }
  const_iterator end() const { return rows_.end(); }

  friend bool operator==(const IdVec&, const IdVec&) = default;

 private:
  static size_t slot(I id) { return static_cast<size_t>(id.raw()); }
  std::vector<T> rows_;
};

// ---- words that pack two meanings by sign -------------------------------------------
//
// A few of the checker's columns keep, in one integer, either of two things
// told apart by the sign. Each has a small type that builds and reads the
// word by name; the word itself is what the column stores, so from_word and
// word() convert exactly.

// The conversion the checker recorded for a value (NC_COERCE): none (0),
// wrapping into the optional that is expected (1), or boxing as the
// interface (or union) type T (-1 - T).
class Coercion {
 public:
  constexpr Coercion() = default;
  static constexpr Coercion none() { return Coercion(0); }
  static constexpr Coercion wrap_opt() { return Coercion(1); }
  static constexpr Coercion box_as(TypeId t) { return Coercion(-1 - t.raw()); }
  static constexpr Coercion from_word(int64_t w) { return Coercion(w); }
  constexpr int64_t word() const { return w_; }

  constexpr bool is_none() const { return w_ == 0; }
  constexpr bool is_wrap_opt() const { return w_ > 0; }
  constexpr bool is_box() const { return w_ < 0; }
  // The type boxed into; only for is_box().
  constexpr TypeId target() const { return TypeId(-1 - w_); }

 private:
  constexpr explicit Coercion(int64_t w) : w_(w) {}
  int64_t w_ = 0;
};

// The term of a length or value argument (an array's length, a value
// parameter's argument): none (0, also "growable" for a length), a
// literal's value v (v + 1), or a value parameter, by its declaration node
// p (~p).
class Term {
 public:
  constexpr Term() = default;
  static constexpr Term none() { return Term(0); }
  static constexpr Term literal(int64_t v) { return Term(v + 1); }
  static constexpr Term param(NodeId p) { return Term(~p.raw()); }
  static constexpr Term from_word(int64_t w) { return Term(w); }
  constexpr int64_t word() const { return w_; }

  constexpr bool is_none() const { return w_ == 0; }
  constexpr bool is_literal() const { return w_ > 0; }
  constexpr bool is_param() const { return w_ < 0; }
  // The literal's value; only for is_literal().
  constexpr int64_t value() const { return w_ - 1; }
  // The value parameter's declaration; only for is_param().
  constexpr NodeId param_decl() const { return NodeId(~w_); }

  friend constexpr bool operator==(Term, Term) = default;

 private:
  constexpr explicit Term(int64_t w) : w_(w) {}
  int64_t w_ = 0;
};

// An item of a failure list or a failure pattern: a failure's name (the
// name id, never negative), or the node of a written instance type such as
// Bad(i64) (minus the node), which checking replaces by the instance's name.
class FailItem {
 public:
  static constexpr FailItem named(NameId n) { return FailItem(n.raw()); }
  static constexpr FailItem of_type(NodeId t) { return FailItem(-t.raw()); }
  static constexpr FailItem from_word(int64_t w) { return FailItem(w); }
  constexpr int64_t word() const { return w_; }

  constexpr bool is_type() const { return w_ < 0; }
  // The failure's name; only when !is_type().
  constexpr NameId name() const { return NameId(w_); }
  // The written type's node; only for is_type().
  constexpr NodeId type_node() const { return NodeId(-w_); }

  friend constexpr bool operator==(FailItem, FailItem) = default;

 private:
  constexpr explicit FailItem(int64_t w) : w_(w) {}
  int64_t w_ = 0;
};

}  // namespace kvc

template <class Tag, int32_t None>
struct std::hash<kvc::Id<Tag, None>> {
  size_t operator()(kvc::Id<Tag, None> id) const noexcept {
    return std::hash<int64_t>()(id.raw());
  }
};
