// A column of 64-bit rows that nearly all hold one default value: only the
// rows set to something else are stored, in an open-addressed table keyed
// by row, so the column costs memory for the rows that differ, not for its
// length. Reads give the default for a row never set. It stands where a
// std::vector<int64_t> stood: push_back, size, reserve and operator[],
// whose non-const form hands out a small reference object that reads and
// writes the row (it holds no pointer into the table, so a later write of
// another row cannot leave it dangling).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/fail.h"

namespace kvc {

class SparseRows64 {
 public:
  class Ref {
   public:
    Ref(SparseRows64& c, size_t i) : c_(c), i_(i) {}
    operator int64_t() const { return c_.get(i_); }
    Ref& operator=(int64_t v) {
      c_.set(i_, v);
      return *this;
    }
    Ref& operator=(const Ref& o) { return *this = static_cast<int64_t>(o); }

   private:
    SparseRows64& c_;
    size_t i_;
  };

  explicit SparseRows64(int64_t dflt) : dflt_(dflt) {}

  size_t size() const { return size_; }
  // Rows are not stored one by one: nothing to reserve.
  void reserve(size_t) {}
  void push_back(int64_t v) {
    size_++;
    set(size_ - 1, v);
  }
  int64_t operator[](size_t i) const { return get(i); }
  Ref operator[](size_t i) { return Ref(*this, i); }

  int64_t get(size_t i) const {
    if (count_ == 0) return dflt_;
    for (size_t s = home(i);; s = (s + 1) & mask()) {
      if (slots_[s].key == 0) return dflt_;
      if (slots_[s].key == i + 1) return slots_[s].value;
    }
  }
  // Sets row i; the default over a row never set stores nothing.
  void set(size_t i, int64_t v) {
    if (i >= size_ || i >= UINT32_MAX) internal_failure("a row outside a sparse column");
    if (count_ != 0)
      for (size_t s = home(i);; s = (s + 1) & mask()) {
        if (slots_[s].key == 0) break;
        if (slots_[s].key == i + 1) {
          slots_[s].value = v;
          return;
        }
      }
    if (v == dflt_) return;
    if ((count_ + 1) * 2 > slots_.size()) grow();
    insert(i, v);
  }
  // How many rows hold a value of their own.
  size_t stored() const { return count_; }

 private:
  struct Slot {
    uint32_t key = 0;  // row + 1; 0 an empty slot
    int64_t value = 0;
  };
  size_t mask() const { return slots_.size() - 1; }
  size_t home(size_t i) const { return static_cast<size_t>((uint64_t{i} * 0x9E3779B97F4A7C15ull) >> shift_); }
  void insert(size_t i, int64_t v) {
    size_t s = home(i);
    while (slots_[s].key != 0) s = (s + 1) & mask();
    slots_[s].key = static_cast<uint32_t>(i + 1);
    slots_[s].value = v;
    count_++;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    const size_t cap = old.empty() ? 16 : old.size() * 2;
    slots_.assign(cap, Slot{});
    shift_ = 64;
    for (size_t c = cap; c > 1; c >>= 1) shift_--;
    count_ = 0;
    for (const Slot& s : old)
      if (s.key != 0) insert(s.key - 1, s.value);
  }

  int64_t dflt_;
  size_t size_ = 0;
  size_t count_ = 0;
  int shift_ = 64;
  std::vector<Slot> slots_;
};

}  // namespace kvc
