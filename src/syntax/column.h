// The column types of the token stream and the syntax tree. A column is
// indexed by a token or node id and reads as int64_t, whatever it stores:
//
//   Column<T>     a plain array of a narrow type (kinds, offsets, lines);
//   SlotColumn    dense: 32 bits per row, with the rare value that does not
//                 fit (a 64-bit literal) kept aside and found through its
//                 row; or sparse: only rows holding a value other than 0 are
//                 stored (slots that few node kinds use);
//   DeltaColumn   slowly growing values (lines, offsets, token ids): one or
//                 two bytes per row, relative to its block of rows;
//   RunColumn     a value that changes rarely along the rows, kept as runs
//                 (the file of a node).
//
// A narrow column refuses a value it cannot hold: an impossible state for
// ids and offsets, since inputs are capped well below 2^31 bytes.
//
// Writing a SlotColumn row goes through a proxy that can
// only be assigned as a temporary (`t.a[n] = v`), so a copy such as
// `auto x = t.a[n]` reads as a value and cannot write the row by mistake.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/fail.h"

namespace kvc {

template <class T>
class Column {
 public:
  using value_type = T;
  T& operator[](size_t i) { return v_[i]; }
  const T& operator[](size_t i) const { return v_[i]; }
  T& back() { return v_.back(); }
  const T& back() const { return v_.back(); }
  void push_back(int64_t x) { v_.push_back(narrow(x)); }
  void reserve(size_t n) { v_.reserve(n); }
  void resize(size_t n) { v_.resize(n); }
  void clear() { v_.clear(); }
  void shrink_to_fit() { v_.shrink_to_fit(); }
  size_t size() const { return v_.size(); }
  size_t capacity() const { return v_.capacity(); }
  bool empty() const { return v_.empty(); }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }
  const T* data() const { return v_.data(); }
  T* data() { return v_.data(); }

  static T narrow(int64_t x) {
    if (x < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        x > static_cast<int64_t>(std::numeric_limits<T>::max()))
      internal_failure("a value does not fit its column");
    return static_cast<T>(x);
  }

  friend bool operator==(const Column& a, const Column& b) { return a.v_ == b.v_; }
  friend bool operator==(const Column& a, const std::vector<int64_t>& b) {
    return std::equal(a.v_.begin(), a.v_.end(), b.begin(), b.end(),
                      [](T x, int64_t y) { return static_cast<int64_t>(x) == y; });
  }

 private:
  std::vector<T> v_;
};

// A column of 64-bit values in one of two layouts, chosen when it is made:
//
//   dense:  32 bits per row; a value outside [-2^30, 2^31) is stored as an
//           index into a side list of 64-bit values, encoded below -2^30;
//   sparse: nothing per row; only rows holding a value other than 0 are
//           stored, in an open-addressing table keyed by row (a row set back
//           to 0 keeps its entry). Rows need not be appended.
class SlotColumn {
 public:
  enum Layout : uint8_t { kDense, kSparse };

  class Ref {
   public:
    Ref(SlotColumn& c, size_t i) : c_(c), i_(i) {}
    operator int64_t() const { return c_.get(i_); }
    void operator=(int64_t v) && { c_.set(i_, v); }
    void operator=(const Ref& o) && { c_.set(i_, static_cast<int64_t>(o)); }
    void operator+=(int64_t v) && { c_.set(i_, c_.get(i_) + v); }
    void operator-=(int64_t v) && { c_.set(i_, c_.get(i_) - v); }
    void operator|=(int64_t v) && { c_.set(i_, c_.get(i_) | v); }

   private:
    SlotColumn& c_;
    size_t i_;
  };

  SlotColumn(Layout layout = kDense) : layout_(layout) {}

  int64_t operator[](size_t i) const { return get(i); }
  Ref operator[](size_t i) { return Ref(*this, i); }

  int64_t get(size_t i) const {
    if (layout_ == kDense) {
      int32_t s = v_[i];
      return s >= kLow ? s : wide_[static_cast<size_t>(static_cast<int64_t>(s) - kMin)];
    }
    if (count_ == 0) return 0;
    for (size_t k = hash(i) & mask_;; k = (k + 1) & mask_) {
      if (keys_[k] == kFree) return 0;
      if (keys_[k] == i) return vals_[k];
    }
  }
  void set(size_t i, int64_t v) {
    if (layout_ == kDense)
      v_[i] = encode(v);
    else
      sparse_set(i, v);
  }
  void push_back(int64_t v) {
    if (layout_ == kDense)
      v_.push_back(encode(v));
    else if (v != 0)
      sparse_set(rows_, v);
    rows_++;
  }
  void reserve(size_t n) {
    if (layout_ == kDense) v_.reserve(n);
  }
  size_t size() const { return rows_; }
  size_t capacity() const { return v_.capacity(); }

  friend bool operator==(const SlotColumn& a, const SlotColumn& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
      if (a.get(i) != b.get(i)) return false;
    return true;
  }
  friend bool operator==(const SlotColumn& a, const std::vector<int64_t>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
      if (a.get(i) != b[i]) return false;
    return true;
  }

 private:
  static constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  static constexpr int32_t kLow = -(1 << 30);
  static constexpr uint32_t kFree = ~uint32_t{0};  // rows are below 2^31

  int32_t encode(int64_t v) {
    if (v >= kLow && v <= std::numeric_limits<int32_t>::max()) return static_cast<int32_t>(v);
    if (static_cast<int64_t>(wide_.size()) >= kLow - kMin)
      internal_failure("too many wide values in one column");
    wide_.push_back(v);
    return static_cast<int32_t>(kMin + static_cast<int64_t>(wide_.size()) - 1);
  }

  static size_t hash(size_t i) { return (i * 0x9E3779B97F4A7C15ULL) >> 17; }

  void sparse_set(size_t i, int64_t v) {
    if (keys_.empty()) {
      if (v == 0) return;
      rehash(64);
    }
    size_t k = hash(i) & mask_;
    for (; keys_[k] != kFree; k = (k + 1) & mask_)
      if (keys_[k] == i) {
        vals_[k] = v;
        return;
      }
    if (v == 0) return;
    keys_[k] = static_cast<uint32_t>(i);
    vals_[k] = v;
    if (++count_ * 4 > keys_.size() * 3) rehash(keys_.size() * 2);
  }

  void rehash(size_t n) {
    std::vector<uint32_t> keys(n, kFree);
    std::vector<int64_t> vals(n, 0);
    size_t mask = n - 1;
    for (size_t k = 0; k < keys_.size(); k++) {
      if (keys_[k] == kFree) continue;
      size_t j = hash(keys_[k]) & mask;
      while (keys[j] != kFree) j = (j + 1) & mask;
      keys[j] = keys_[k];
      vals[j] = vals_[k];
    }
    keys_.swap(keys);
    vals_.swap(vals);
    mask_ = mask;
  }

  Layout layout_;
  size_t rows_ = 0;
  // dense
  std::vector<int32_t> v_;
  std::vector<int64_t> wide_;
  // sparse
  std::vector<uint32_t> keys_;
  std::vector<int64_t> vals_;
  size_t count_ = 0;
  size_t mask_ = 0;
};

// Values that grow slowly along the rows (lines, offsets, token ids): each
// block of 2^BlockBits rows keeps one 32-bit base (the block's first value
// other than -1), and each row its difference from it in a narrow signed
// type D. Two codes of D are reserved: -1 itself, and "kept aside" for a
// value whose difference does not fit, which is then stored sparsely.
template <class D, unsigned BlockBits>
class DeltaColumn {
 public:
  class Ref {
   public:
    Ref(DeltaColumn& c, size_t i) : c_(c), i_(i) {}
    operator int64_t() const { return c_.get(i_); }
    void operator=(int64_t v) && { c_.set(i_, v); }
    void operator=(const Ref& o) && { c_.set(i_, static_cast<int64_t>(o)); }

   private:
    DeltaColumn& c_;
    size_t i_;
  };

  int64_t operator[](size_t i) const { return get(i); }
  Ref operator[](size_t i) { return Ref(*this, i); }

  int64_t get(size_t i) const {
    D d = delta_[i];
    if (d > kMinusOne) return static_cast<int64_t>(base_[i >> BlockBits]) + d;
    return d == kMinusOne ? -1 : aside_.get(i);
  }
  void set(size_t i, int64_t v) {
    if (v == -1) {
      delta_[i] = kMinusOne;
      return;
    }
    int32_t& base = base_[i >> BlockBits];
    if (base == kUnset) base = Column<int32_t>::narrow(v);
    int64_t d = v - base;
    if (d > kMinusOne && d <= std::numeric_limits<D>::max()) {
      delta_[i] = static_cast<D>(d);
    } else {
      delta_[i] = kAside;
      aside_.set(i, v);
    }
  }
  void push_back(int64_t v) {
    size_t i = delta_.size();
    if ((i & kBlockMask) == 0) base_.push_back(kUnset);
    delta_.push_back(kMinusOne);
    set(i, v);
  }
  void reserve(size_t n) {
    delta_.reserve(n);
    base_.reserve((n >> BlockBits) + 1);
  }
  size_t size() const { return delta_.size(); }
  size_t capacity() const { return delta_.capacity(); }

  friend bool operator==(const DeltaColumn& a, const DeltaColumn& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
      if (a.get(i) != b.get(i)) return false;
    return true;
  }
  friend bool operator==(const DeltaColumn& a, const std::vector<int64_t>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
      if (a.get(i) != b[i]) return false;
    return true;
  }

 private:
  static constexpr D kAside = std::numeric_limits<D>::min();
  static constexpr D kMinusOne = kAside + 1;
  static constexpr int32_t kUnset = std::numeric_limits<int32_t>::min();
  static constexpr size_t kBlockMask = (size_t{1} << BlockBits) - 1;

  std::vector<D> delta_;
  std::vector<int32_t> base_;
  SlotColumn aside_{SlotColumn::kSparse};
};

// Lines: one byte per row, blocks of 256 rows.
using LineColumn = DeltaColumn<int8_t, 8>;
// Byte offsets and token ids: two bytes per row, blocks of 64 rows.
using OffsetColumn = DeltaColumn<int16_t, 6>;

// A value per row kept as runs: the first row of each run and its value.
// Rows are appended in order; reading a row finds its run by binary search.
class RunColumn {
 public:
  int64_t operator[](size_t i) const {
    auto it = std::upper_bound(firsts_.begin(), firsts_.end(), i);
    return vals_[static_cast<size_t>(it - firsts_.begin()) - 1];
  }
  void push_back(int64_t v) {
    if (vals_.empty() || vals_.back() != v) {
      firsts_.push_back(rows_);
      vals_.push_back(v);
    }
    rows_++;
  }
  size_t size() const { return rows_; }
  // Gives the last row another value (a node just made for another file).
  void set_back(int64_t v) {
    if (rows_ == 0) return;
    rows_--;
    if (firsts_.back() == rows_) {
      firsts_.pop_back();
      vals_.pop_back();
    }
    push_back(v);
  }

 private:
  std::vector<size_t> firsts_;
  std::vector<int64_t> vals_;
  size_t rows_ = 0;
};

}  // namespace kvc
