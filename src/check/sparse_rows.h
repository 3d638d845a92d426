// A column of 64-bit rows that nearly all hold one default value: only the
// rows set to something else are stored, in an open-addressed table keyed
// by row, so the column costs memory for the rows that differ, not for its
// length (the rows live in a RowMap). Reads give the default for a row
// never set. It stands where a std::vector<int64_t> stood: push_back,
// size, reserve and operator[], whose non-const form hands out a small reference object that reads and
// writes the row (it holds no pointer into the table, so a later write of
// another row cannot leave it dangling).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/node_map.h"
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
  // A new row holds nothing yet: only a value other than the default is
  // stored.
  void push_back(int64_t v) {
    size_++;
    if (v != dflt_) rows_.put(static_cast<int64_t>(size_ - 1), v);
  }
  int64_t operator[](size_t i) const { return get(i); }
  Ref operator[](size_t i) { return Ref(*this, i); }

  int64_t get(size_t i) const {
    const int64_t* v = rows_.find(static_cast<int64_t>(i));
    return v ? *v : dflt_;
  }
  // Sets row i; the default over a row never set stores nothing.
  void set(size_t i, int64_t v) {
    if (i >= size_) internal_failure("a row outside a sparse column");
    if (int64_t* at = rows_.find(static_cast<int64_t>(i))) {
      *at = v;
      return;
    }
    if (v != dflt_) rows_.put(static_cast<int64_t>(i), v);
  }
  // How many rows hold a value of their own.
  size_t stored() const { return rows_.size(); }

 private:
  int64_t dflt_;
  size_t size_ = 0;
  RowMap<int64_t> rows_;
};

}  // namespace kvc
