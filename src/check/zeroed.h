// A per-node column of the checker: 32-bit rows that start at 0, in
// memory from mem_calloc. Most columns are written at few nodes or none in
// a given program, and the pages of rows never written are never mapped,
// so a column costs memory for what is written, not for the tree's size.
// Rows past size() are kept 0, so growing never has to write them.
//
// Reading a page that was never mapped costs a page fault as writing one
// does (the kernel maps a page of zeros), so the column also keeps a bit
// per block of rows (a page's worth) that tells whether the block was ever
// written: a row of a block never written reads 0 without its memory being
// touched. A block not marked holds only 0s. The non-const operator[]
// hands out a Row, a small reference object through which a row is read
// (mapping nothing) or written (marking its block).
//
// A column whose values fall on a few rows spread over the whole tree (one
// in a hundred, say, on every page) is better kept sparse: keep_sparse()
// makes it hold its values in a table keyed by row, whose memory follows the
// values set, until more than one row in eight holds one; from then on it
// is a column of rows as above.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "check/node_map.h"
#include "support/memstat.h"

namespace kvc {

class ZeroedColumn {
 public:
  static constexpr size_t kBlockRows = 1024;  // 4 KiB of rows

  ZeroedColumn() = default;
  ZeroedColumn(const ZeroedColumn& o) { *this = o; }
  ZeroedColumn(ZeroedColumn&& o) noexcept { swap(o); }
  ZeroedColumn& operator=(const ZeroedColumn& o) {
    if (this == &o) return *this;
    release();
    if (o.sparse_) {
      sparse_ = true;
      map_ = o.map_;
      cap_ = o.cap_;
      size_ = o.size_;
      return *this;
    }
    reserve(o.size_);
    o.copy_blocks_to(rows_, o.size_);
    written_ = o.written_;
    written_.resize(blocks_for(cap_), 0);
    size_ = o.size_;
    return *this;
  }
  ZeroedColumn& operator=(ZeroedColumn&& o) noexcept {
    release();
    swap(o);
    return *this;
  }
  ~ZeroedColumn() { release(); }

  // A row of a column, read or written through the column.
  class Row {
   public:
    Row(ZeroedColumn& c, size_t i) : c_(c), i_(i) {}
    operator int32_t() const { return c_.get(i_); }
    Row& operator=(int32_t v) {
      c_.set(i_, v);
      return *this;
    }
    Row& operator=(const Row& o) { return *this = static_cast<int32_t>(o); }
    Row& operator|=(int32_t v) { return *this = static_cast<int32_t>(*this) | v; }

   private:
    ZeroedColumn& c_;
    size_t i_;
  };

  // Row i, read without mapping its page when its block was never written.
  int32_t get(size_t i) const {
    if (sparse_) [[unlikely]]
      return get_sparse(i);
    return written(i) ? rows_[i] : 0;
  }
  int32_t operator[](size_t i) const { return get(i); }
  Row operator[](size_t i) { return Row(*this, i); }

  // Keeps the column's values in a table keyed by row while few rows hold
  // one. Only for a column that holds no value yet.
  void keep_sparse() {
    if (sparse_) return;
    for (uint64_t w : written_)
      if (w != 0) return;
    mem_free(rows_, cap_ * sizeof(int32_t));
    rows_ = nullptr;
    written_.clear();
    sparse_ = true;
  }
  // Asks for huge pages for the rows of a column written on most of its
  // pages (set before it is reserved).
  void prefer_huge() { huge_ = true; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }

  void reserve(size_t n) {
    if (n <= cap_) return;
    if (sparse_) {
      cap_ = n;
      return;
    }
    const size_t bytes = n * sizeof(int32_t);
    auto* rows = static_cast<int32_t*>(huge_ ? mem_calloc_huge(bytes) : mem_calloc(bytes));
    copy_blocks_to(rows, size_);
    mem_free(rows_, cap_ * sizeof(int32_t));
    rows_ = rows;
    cap_ = n;
    written_.resize(blocks_for(cap_), 0);
  }
  void push_back(int32_t v) {
    if (size_ == cap_) reserve(cap_ < 16 ? 16 : cap_ * 2);
    size_++;
    set(size_ - 1, v);
  }
  // Appends a row of 0 without writing it (rows past size() are 0), so
  // that a page no row of the column is set on is never touched.
  void push_zero() {
    if (size_ == cap_) reserve(cap_ < 16 ? 16 : cap_ * 2);
    size_++;
  }
  // Sets row i to v; a 0 over a row of a block never written writes (and
  // reads) nothing.
  void set(size_t i, int32_t v) {
    if (sparse_) [[unlikely]] {
      set_sparse(i, v);
      return;
    }
    if (v == 0 && !written(i)) return;
    mark(i);
    rows_[i] = v;
  }
  // n rows, each new one v; rows cut off go back to 0.
  void resize(size_t n, int32_t v = 0) {
    if (n < size_) {
      clear_rows(n, size_);
    } else if (n > size_) {
      reserve(n);
      if (v != 0)
        for (size_t i = size_; i < n; i++) set(i, v);
    }
    size_ = n;
  }
  // n rows, all v. A column of 0s is made without writing its rows.
  void assign(size_t n, int32_t v) {
    resize(0);
    resize(n, v);
  }

 private:
  static size_t blocks_for(size_t rows) { return (rows + kBlockRows * 64 - 1) / (kBlockRows * 64); }
  bool written(size_t i) const {
    const size_t b = i / kBlockRows;
    return (written_[b / 64] >> (b % 64) & 1) != 0;
  }
  void mark(size_t i) {
    const size_t b = i / kBlockRows;
    written_[b / 64] |= uint64_t{1} << (b % 64);
  }
  // Copies the written blocks among the first n rows into `to` (0s
  // elsewhere), reading no block never written.
  void copy_blocks_to(int32_t* to, size_t n) const {
    for (size_t from = 0; from < n; from += kBlockRows)
      if (written(from)) {
        const size_t end = from + kBlockRows < n ? from + kBlockRows : n;
        std::memcpy(to + from, rows_ + from, (end - from) * sizeof(int32_t));
      }
  }
  [[gnu::noinline]] int32_t get_sparse(size_t i) const { return map_.get(static_cast<int64_t>(i)); }
  // A value set in a sparse column; past one row in eight holding a value,
  // the column turns into rows.
  [[gnu::noinline]] void set_sparse(size_t i, int32_t v) {
    if (v == 0 && map_.get(static_cast<int64_t>(i)) == 0) return;
    map_.put(static_cast<int64_t>(i), v);
    if (map_.size() > size_ / 8 + 64) to_rows();
  }
  void to_rows() {
    NodeMap values;
    values.swap(map_);
    sparse_ = false;
    const size_t room = cap_ > size_ ? cap_ : size_;
    cap_ = 0;
    written_.assign(blocks_for(room), 0);  // no block written yet: nothing to copy
    reserve(room);
    values.each([&](int64_t row, int32_t v) { set(static_cast<size_t>(row), v); });
  }
  // Rows [from, to) back to 0; a block left all 0 is no longer marked.
  void clear_rows(size_t from, size_t to) {
    if (sparse_) {
      NodeMap kept;
      map_.each([&](int64_t row, int32_t v) {
        if (static_cast<size_t>(row) < from || static_cast<size_t>(row) >= to) kept.put(row, v);
      });
      map_.swap(kept);
      return;
    }
    for (size_t b = from / kBlockRows; b * kBlockRows < to; b++) {
      const size_t start = b * kBlockRows;
      if (!written(start)) continue;
      const size_t lo = from > start ? from : start;
      const size_t hi = to < start + kBlockRows ? to : start + kBlockRows;
      std::memset(rows_ + lo, 0, (hi - lo) * sizeof(int32_t));
      if (lo == start && (hi == start + kBlockRows || hi >= size_))
        written_[b / 64] &= ~(uint64_t{1} << (b % 64));
    }
  }
  void release() noexcept {
    mem_free(rows_, cap_ * sizeof(int32_t));
    rows_ = nullptr;
    size_ = cap_ = 0;
    written_.clear();
    map_.clear();
    sparse_ = false;
  }
  void swap(ZeroedColumn& o) noexcept {
    std::swap(rows_, o.rows_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
    std::swap(written_, o.written_);
    std::swap(sparse_, o.sparse_);
    std::swap(huge_, o.huge_);
    map_.swap(o.map_);
  }

  int32_t* rows_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
  std::vector<uint64_t> written_;  // a bit per block of kBlockRows rows
  bool sparse_ = false;            // values kept in map_, rows_ unused
  bool huge_ = false;              // rows on huge pages (prefer_huge)
  NodeMap map_;                    // a sparse column's values by row
};

}  // namespace kvc
