// The typed ids of KIR (value numbers, block ids, function indexes, operand
// pool lists) and `IdVec`, the column type indexed by exactly one of them.
//
// Each id is a 32-bit number wrapped in a type of its own, so that a block
// id cannot index the instruction table or be passed where a value is
// expected: construction from a raw integer and access to it (`.raw()`) are
// explicit, and ids compare only with ids of the same kind. `none()` is the
// id that marks absence: -1 for values, blocks and functions, 0 (the empty
// list) for pool lists.
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace kvc {

template <class Tag, int32_t None>
class KirId {
 public:
  constexpr KirId() = default;
  constexpr explicit KirId(int32_t raw) : v_(raw) {}

  static constexpr KirId none() { return KirId(None); }
  constexpr bool is_none() const { return v_ == None; }
  constexpr int32_t raw() const { return v_; }

  friend constexpr bool operator==(KirId, KirId) = default;
  friend constexpr auto operator<=>(KirId, KirId) = default;

 private:
  int32_t v_ = None;
};

struct ValueTag;
struct BlockTag;
struct FuncTag;
struct PoolListTag;

// The index of an instruction: it names the instruction and its value.
using ValueId = KirId<ValueTag, -1>;
// The index of a block.
using BlockId = KirId<BlockTag, -1>;
// The index of a lowered function, in the order lowering finished them.
using FuncId = KirId<FuncTag, -1>;
// The pool index of an operand list's count word; 0 is the empty list.
using PoolList = KirId<PoolListTag, 0>;

// A column of T indexed by one id type. Appending and sizing work as on the
// vector it wraps; reading or writing an entry takes an `Id`.
template <class Id, class T>
class IdVec {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  decltype(auto) operator[](Id i) { return items_[slot(i)]; }
  decltype(auto) operator[](Id i) const { return items_[slot(i)]; }
  // Raw-integer indexing, kept while the callers move to typed ids.
  template <class I>
    requires std::is_integral_v<I>
  decltype(auto) operator[](I i) {
    return items_[static_cast<size_t>(i)];
  }
  template <class I>
    requires std::is_integral_v<I>
  decltype(auto) operator[](I i) const {
    return items_[static_cast<size_t>(i)];
  }

  // The entry of i; std::out_of_range when the column has none.
  decltype(auto) at(Id i) { return items_.at(slot(i)); }
  decltype(auto) at(Id i) const { return items_.at(slot(i)); }
  template <class I>
    requires std::is_integral_v<I>
  decltype(auto) at(I i) const {
    return items_.at(static_cast<size_t>(i));
  }

  // The id the next appended entry gets.
  Id next_id() const { return Id(static_cast<int32_t>(items_.size())); }
  // Whether i names an entry of the column.
  bool has(Id i) const { return i.raw() >= 0 && static_cast<size_t>(i.raw()) < items_.size(); }

  // The whole column, for a reader that takes every entry in order.
  const std::vector<T>& items() const { return items_; }

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void reserve(size_t n) { items_.reserve(n); }
  void resize(size_t n, const T& x = T()) { items_.resize(n, x); }
  void assign(size_t n, const T& x) { items_.assign(n, x); }
  void clear() { items_.clear(); }
  void push_back(const T& x) { items_.push_back(x); }
  void push_back(T&& x) { items_.push_back(std::move(x)); }
  decltype(auto) back() { return items_.back(); }
  decltype(auto) back() const { return items_.back(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  friend bool operator==(const IdVec&, const IdVec&) = default;

 private:
  static size_t slot(Id i) { return static_cast<size_t>(i.raw()); }
  std::vector<T> items_;
};

}  // namespace kvc
