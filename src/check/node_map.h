// A table from rows (syntax nodes, type-table rows) to values for the few
// rows that have one, spread over a long column: open addressing over one
// flat array, so that its memory follows the entries made, not the
// column's length (a column indexed by row would map a page for every
// stretch of rows holding one entry). NodeMap is the table of 32-bit
// values by node.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/fail.h"

namespace kvc {

template <class V>
class RowMap {
 public:
  // The value at row n; null when none was put.
  const V* find(int64_t n) const {
    if (slots_.empty() || n < 0 || n >= INT32_MAX) return nullptr;
    for (size_t i = home(n);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.key == 0) return nullptr;
      if (s.key == n + 1) return &s.value;
    }
  }
  V* find(int64_t n) { return const_cast<V*>(std::as_const(*this).find(n)); }
  // The value at row n; V{} when none was put.
  V get(int64_t n) const {
    const V* v = find(n);
    return v ? *v : V{};
  }
  // Puts v at row n (a row from 0); a value put again replaces the last
  // one.
  void put(int64_t n, V v) {
    if (n < 0 || n >= INT32_MAX) internal_failure("a row outside a sparse table's range");
    if ((count_ + 1) * 2 > slots_.size()) grow();
    for (size_t i = home(n);; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.key == n + 1) {
        s.value = v;
        return;
      }
      if (s.key == 0) {
        s.key = static_cast<int32_t>(n + 1);
        s.value = v;
        count_++;
        return;
      }
    }
  }
  size_t size() const { return count_; }
  // Calls f(row, value) for every entry, in no particular order.
  template <class F>
  void each(F f) const {
    for (const Slot& s : slots_)
      if (s.key != 0) f(static_cast<int64_t>(s.key) - 1, s.value);
  }
  void swap(RowMap& o) noexcept {
    slots_.swap(o.slots_);
    std::swap(count_, o.count_);
    std::swap(shift_, o.shift_);
  }
  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
    shift_ = 64;
  }

 private:
  struct Slot {
    int32_t key = 0;  // row + 1; 0 an empty slot
    V value{};
  };
  size_t mask() const { return slots_.size() - 1; }
  size_t home(int64_t n) const {
    return static_cast<size_t>((static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    const size_t cap = old.empty() ? 64 : old.size() * 2;
    slots_.assign(cap, Slot{});
    shift_ = 64;
    for (size_t c = cap; c > 1; c >>= 1) shift_--;
    count_ = 0;
    for (const Slot& s : old)
      if (s.key != 0) put(s.key - 1, s.value);
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
  int shift_ = 64;
};

using NodeMap = RowMap<int32_t>;

}  // namespace kvc
