// A per-node column of the checker: 32-bit rows that start at 0, in
// memory from mem_calloc. Most columns are written at few nodes or none in
// a given program, and the pages of rows never written are never mapped,
// so a column costs memory for what is written, not for the tree's size.
// Rows past size() are kept 0, so growing never has to write them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "support/memstat.h"

namespace kvc {

class ZeroedColumn {
 public:
  ZeroedColumn() = default;
  ZeroedColumn(const ZeroedColumn& o) { *this = o; }
  ZeroedColumn(ZeroedColumn&& o) noexcept { swap(o); }
  ZeroedColumn& operator=(const ZeroedColumn& o) {
    if (this == &o) return *this;
    release();
    reserve(o.size_);
    if (o.size_ > 0) std::memcpy(rows_, o.rows_, o.size_ * sizeof(int32_t));
    size_ = o.size_;
    return *this;
  }
  ZeroedColumn& operator=(ZeroedColumn&& o) noexcept {
    release();
    swap(o);
    return *this;
  }
  ~ZeroedColumn() { release(); }

  int32_t& operator[](size_t i) { return rows_[i]; }
  const int32_t& operator[](size_t i) const { return rows_[i]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }

  void reserve(size_t n) {
    if (n <= cap_) return;
    auto* rows = static_cast<int32_t*>(mem_calloc(n * sizeof(int32_t)));
    if (size_ > 0) std::memcpy(rows, rows_, size_ * sizeof(int32_t));
    mem_free(rows_, cap_ * sizeof(int32_t));
    rows_ = rows;
    cap_ = n;
  }
  void push_back(int32_t v) {
    if (size_ == cap_) reserve(cap_ < 16 ? 16 : cap_ * 2);
    rows_[size_++] = v;
  }
  // Appends a row of 0 without writing it (rows past size() are 0), so
  // that a page no row of the column is set on is never touched.
  void push_zero() {
    if (size_ == cap_) reserve(cap_ < 16 ? 16 : cap_ * 2);
    size_++;
  }
  // Sets row i to v; a 0 over a 0 writes nothing (see push_zero).
  void set(size_t i, int32_t v) {
    if (v != 0 || rows_[i] != 0) rows_[i] = v;
  }
  // n rows, each new one v; rows cut off go back to 0.
  void resize(size_t n, int32_t v = 0) {
    if (n < size_) {
      std::memset(rows_ + n, 0, (size_ - n) * sizeof(int32_t));
    } else if (n > size_) {
      reserve(n);
      if (v != 0)
        for (size_t i = size_; i < n; i++) rows_[i] = v;
    }
    size_ = n;
  }
  // n rows, all v. A column of 0s is made without writing its rows.
  void assign(size_t n, int32_t v) {
    resize(0);
    resize(n, v);
  }

 private:
  void release() noexcept {
    mem_free(rows_, cap_ * sizeof(int32_t));
    rows_ = nullptr;
    size_ = cap_ = 0;
  }
  void swap(ZeroedColumn& o) noexcept {
    std::swap(rows_, o.rows_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
  }

  int32_t* rows_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

}  // namespace kvc
