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
// The arrays behind the columns are RowArrays: appending a row is a compare
// and a store, and growing (rare, since columns are reserved from the
// source size) a call. Their memory comes from ColumnAlloc: an array of 2 MiB
// or more starts on a 2 MiB boundary and asks the kernel for huge pages, so
// filling a column takes a page fault per 2 MiB instead of one per 4 KiB (a
// fault costs microseconds on a virtual machine); room reserved and never
// reached is never touched, and the last huge page a column reaches is the
// most it holds unused. A smaller one (from 4 KiB) is carved from the slab
// (support/slab.h), on huge pages too, beside the others: packed together,
// they leave no huge page of their own part empty.
//
// Writing a SlotColumn row goes through a proxy that can
// only be assigned as a temporary (`t.a[n] = v`), so a copy such as
// `auto x = t.a[n]` reads as a value and cannot write the row by mistake.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "support/fail.h"
#include "support/slab.h"

namespace kvc {

// Row-by-row equality of two columns, or of a column and a vector.
template <class A, class B>
bool same_rows(const A& a, const B& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (static_cast<int64_t>(a[i]) != static_cast<int64_t>(b[i])) return false;
  return true;
}

// The memory of a column's first rows, row by row (see prefault.h).
struct MemSpan {
  void* p = nullptr;
  size_t rows = 0;      // rows reserved there
  size_t row_bytes = 0;
};

// A writable row of a column whose rows are not plain memory: reads and
// writes go through the column's get and set.
template <class C>
class RowRef {
 public:
  RowRef(C& c, size_t i) : c_(c), i_(i) {}
  operator int64_t() const { return c_.get(i_); }
  void operator=(int64_t v) && { c_.set(i_, v); }
  void operator=(const RowRef& o) && { c_.set(i_, static_cast<int64_t>(o)); }
  void operator+=(int64_t v) && { c_.set(i_, c_.get(i_) + v); }
  void operator-=(int64_t v) && { c_.set(i_, c_.get(i_) - v); }
  void operator|=(int64_t v) && { c_.set(i_, c_.get(i_) | v); }

 private:
  C& c_;
  size_t i_;
};

// Rows by index for a column whose rows are read with get and written with
// set: a value to read, a RowRef to write.
template <class C>
struct RowAccess {
  int64_t operator[](size_t i) const { return static_cast<const C&>(*this).get(i); }
  RowRef<C> operator[](size_t i) { return RowRef<C>(static_cast<C&>(*this), i); }
};

template <class T>
struct ColumnAlloc {
  using value_type = T;
  static constexpr size_t kHugeFrom = kSlabTo;  // below this, the slab's
  static constexpr std::align_val_t kHugeAlign{kHugePage};

  ColumnAlloc() = default;
  template <class U>
  ColumnAlloc(const ColumnAlloc<U>&) {}

  T* allocate(size_t n) {
    size_t bytes = n * sizeof(T);
    if (bytes < kHugeFrom) {
      if (void* p = slab_alloc(bytes)) return static_cast<T*>(p);
      return static_cast<T*>(::operator new(bytes));
    }
    void* p = ::operator new(bytes, kHugeAlign);
    advise_huge_pages(p, bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kHugeFrom) {
      if (!slab_free(p, n * sizeof(T))) ::operator delete(p);
    } else {
      ::operator delete(p, kHugeAlign);
    }
  }
  template <class U>
  bool operator==(const ColumnAlloc<U>&) const { return true; }
};

// A vector on column memory, for the tables filled beside the columns
// (names, interpolation parts, per-name rows): a mid-sized one comes from
// the slab, a large one from huge pages.
template <class T>
using TableVector = std::vector<T, ColumnAlloc<T>>;

// A table equals a plain vector holding the same rows.
template <class T>
bool operator==(const TableVector<T>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A growable array of plain rows, the storage of every column.
template <class T>
class RowArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  RowArray() = default;
  RowArray(const RowArray& o) { copy_from(o); }
  RowArray(RowArray&& o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) { o.forget(); }
  RowArray& operator=(const RowArray& o) {
    if (this != &o) {
      release();
      copy_from(o);
    }
    return *this;
  }
  RowArray& operator=(RowArray&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      n_ = o.n_;
      cap_ = o.cap_;
      o.forget();
    }
    return *this;
  }
  ~RowArray() { release(); }

  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  T& back() { return p_[n_ - 1]; }
  const T& back() const { return p_[n_ - 1]; }
  void push_back(T v) {
    if (n_ == cap_) [[unlikely]]
      grow(n_ + 1);
    p_[n_++] = v;
  }
  void reserve(size_t n) {
    if (n > cap_) move_to(n);
  }
  void resize(size_t n) {
    if (n > cap_) grow(n);
    for (size_t i = n_; i < n; i++) p_[i] = T{};
    n_ = n;
  }
  void assign(size_t n, T v) {
    reserve(n);
    std::fill(p_, p_ + n, v);
    n_ = n;
  }
  void clear() { n_ = 0; }
  void shrink_to_fit() {
    if (cap_ > n_) move_to(n_);
  }
  // Moves the rows into the memory of `spare`, an empty array reserved
  // beforehand (see ast_prepare), when it holds more than this one; the
  // old memory is let go and spare is left empty.
  void adopt_room(RowArray& spare) {
    if (spare.cap_ > cap_ && spare.cap_ >= n_) {
      if (n_ > 0) std::memcpy(static_cast<void*>(spare.p_), p_, n_ * sizeof(T));
      std::swap(p_, spare.p_);
      std::swap(cap_, spare.cap_);
    }
    spare.release();
  }
  // Rows that can be appended without growing.
  size_t room() const { return cap_ - n_; }
  // Takes rows up to n (at most capacity()) as appended, for a caller that
  // wrote them through data() (see TokenAppender).
  void set_size(size_t n) { n_ = n; }
  // Appends row i, which must be size(), for a caller that made room, and
  // returns where it goes. The caller's own row count names the row, so a
  // table appending to several columns reads one count, not one each.
  // Writing the row last, once every column's bookkeeping is read, lets a
  // one-byte store (which may alias anything) cost no reloads.
  T* claim(size_t i) {
    n_ = i + 1;
    return p_ + i;
  }
  size_t size() const { return n_; }
  size_t capacity() const { return cap_; }
  // The memory of the rows reserved, up to `rows` of them.
  MemSpan span(size_t rows) const { return {p_, std::min(rows, cap_), sizeof(T)}; }
  bool empty() const { return n_ == 0; }
  const T* begin() const { return p_; }
  const T* end() const { return p_ + n_; }
  const T* data() const { return p_; }
  T* data() { return p_; }

  friend bool operator==(const RowArray& a, const RowArray& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  [[gnu::noinline]] void grow(size_t need) { move_to(std::max({need, cap_ * 2, size_t{8}})); }
  void move_to(size_t cap) {
    T* q = cap > 0 ? ColumnAlloc<T>().allocate(cap) : nullptr;
    if (n_ > 0) std::memcpy(static_cast<void*>(q), p_, n_ * sizeof(T));
    if (p_ != nullptr) ColumnAlloc<T>().deallocate(p_, cap_);
    p_ = q;
    cap_ = cap;
  }
  void copy_from(const RowArray& o) {
    forget();
    if (o.n_ == 0) return;
    move_to(o.n_);
    std::memcpy(static_cast<void*>(p_), o.p_, o.n_ * sizeof(T));
    n_ = o.n_;
  }
  void release() {
    if (p_ != nullptr) ColumnAlloc<T>().deallocate(p_, cap_);
    forget();
  }
  void forget() {
    p_ = nullptr;
    n_ = cap_ = 0;
  }

  T* p_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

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
  void adopt_room(Column& spare) { v_.adopt_room(spare.v_); }  // see RowArray::adopt_room
  void resize(size_t n) { v_.resize(n); }
  void clear() { v_.clear(); }
  void shrink_to_fit() { v_.shrink_to_fit(); }
  size_t room() const { return v_.room(); }
  T* claim(size_t i) { return v_.claim(i); }  // see RowArray::claim
  void set_size(size_t n) { v_.set_size(n); }  // see RowArray::set_size
  size_t size() const { return v_.size(); }
  size_t capacity() const { return v_.capacity(); }
  MemSpan span(size_t rows) const { return v_.span(rows); }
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
  RowArray<T> v_;
};

// A column of 64-bit values in one of two layouts, chosen when it is made:
//
//   dense:  32 bits per row; a value outside [-2^30, 2^31) is stored as an
//           index into a side list of 64-bit values, encoded below -2^30;
//   sparse: nothing per row; only rows holding a value other than 0 are
//           stored, in an open-addressing table keyed by row (a row set back
//           to 0 keeps its entry). Rows need not be appended.
class SlotColumn : public RowAccess<SlotColumn> {
 public:
  enum Layout : uint8_t { kDense, kSparse };

  SlotColumn(Layout layout = kDense) : layout_(layout) {}

  // The common cases are inline; the rare ones (a 64-bit value, the
  // sparse table) are calls, so that appends and reads stay small.
  int64_t get(size_t i) const {
    if (layout_ == kDense) [[likely]]
      return decode(v_[i]);
    // Most rows of a sparse column hold nothing: the bits answer inline.
    if (count_ == 0 || i > top_ || !stored(i)) return 0;
    return sparse_get(i);
  }
  void set(size_t i, int64_t v) {
    if (layout_ == kDense) [[likely]]
      v_[i] = encode(v);
    else
      sparse_set(i, v);
  }
  void push_back(int64_t v) {
    if (layout_ == kDense) [[likely]] {
      v_.push_back(encode(v));
      return;
    }
    if (v != 0) sparse_set(rows_, v);
    rows_++;
  }
  void reserve(size_t n) {
    if (layout_ == kDense) v_.reserve(n);
  }
  void adopt_room(SlotColumn& spare) { v_.adopt_room(spare.v_); }  // see RowArray::adopt_room
  // A sparse column's table made ready for about n values, so that filling
  // it does not rehash on the way.
  void expect(size_t n) {
    if (layout_ != kSparse) return;
    size_t want = std::bit_ceil(n + n / 3 + 64);
    if (want > table_.size()) rehash(want);
  }
  // A dense column's new row i (see RowArray::claim), for a caller that
  // made room: the slot where its 32-bit code goes (0 codes 0).
  int32_t* claim_dense(size_t i) { return v_.claim(i); }
  // A dense column's rows, for a caller that appends through them (see
  // RowArray::set_size) with their codes (see encode).
  int32_t* dense_rows() { return v_.data(); }
  void set_size(size_t n) { v_.set_size(n); }
  size_t size() const { return layout_ == kDense ? v_.size() : rows_; }
  size_t capacity() const { return v_.capacity(); }
  MemSpan span(size_t rows) const { return layout_ == kDense ? v_.span(rows) : MemSpan{}; }

  friend bool operator==(const SlotColumn& a, const SlotColumn& b) { return same_rows(a, b); }
  friend bool operator==(const SlotColumn& a, const std::vector<int64_t>& b) { return same_rows(a, b); }

  // The 32-bit code of v in a dense row: v itself from kLow up to the
  // largest int32_t, else an index into the side list of wide values.
  static constexpr int32_t kLow = -(1 << 30);
  // Whether v is its own code (a caller writing dense rows directly keeps
  // only such values there).
  static bool in_row(int64_t v) { return v >= kLow && v <= std::numeric_limits<int32_t>::max(); }
  int32_t encode(int64_t v) {
    if (in_row(v)) [[likely]]
      return static_cast<int32_t>(v);
    return encode_wide(v);
  }

 private:
  static constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  static constexpr uint32_t kFree = ~uint32_t{0};  // rows are below 2^31

  [[gnu::noinline]] int32_t encode_wide(int64_t v) {
    if (static_cast<int64_t>(wide_.size()) >= kLow - kMin)
      internal_failure("too many wide values in one column");
    wide_.push_back(v);
    return static_cast<int32_t>(kMin + static_cast<int64_t>(wide_.size()) - 1);
  }

  // Rows are mostly set in increasing order and read in order too: a row
  // is its own hash, so that neighbouring rows share cache lines.
  static size_t hash(size_t i) { return i; }

  int64_t decode(int32_t s) const {
    if (s >= kLow) [[likely]]
      return s;
    return wide_[static_cast<size_t>(static_cast<int64_t>(s) - kMin)];
  }

  [[gnu::noinline]] int64_t sparse_get(size_t i) const {
    if (count_ == 0 || i > top_ || !stored(i)) return 0;
    for (size_t k = hash(i) & mask_;; k = (k + 1) & mask_) {
      if (table_[k].key == kFree) return 0;
      if (table_[k].key == i) return decode(table_[k].code);
    }
  }

  [[gnu::noinline]] void sparse_set(size_t i, int64_t v) {
    // A 0 for a row past every stored one (a new node left 0) stores nothing.
    if (v == 0 && (count_ == 0 || i > top_ || !stored(i))) return;
    if (table_.empty()) {
      if (v == 0) return;
      rehash(64);
    }
    size_t k = hash(i) & mask_;
    for (; table_[k].key != kFree; k = (k + 1) & mask_)
      if (table_[k].key == i) {
        table_[k].code = encode(v);
        return;
      }
    if (v == 0) return;
    table_[k] = {static_cast<uint32_t>(i), encode(v)};
    if (stored_.size() <= i / 64) stored_.resize(std::max(i / 64 + 1, stored_.size() * 2), 0);
    stored_[i / 64] |= uint64_t{1} << (i % 64);
    top_ = std::max(top_, i);
    if (++count_ * 4 > table_.size() * 3) rehash(table_.size() * 2);
  }

  void rehash(size_t n) {
    RowArray<Entry> table;
    table.assign(n, Entry{kFree, 0});
    size_t mask = n - 1;
    for (const Entry& e : table_) {
      if (e.key == kFree) continue;
      size_t j = hash(e.key) & mask;
      while (table[j].key != kFree) j = (j + 1) & mask;
      table[j] = e;
    }
    table_ = std::move(table);
    mask_ = mask;
  }

  Layout layout_;
  size_t rows_ = 0;  // sparse: the rows appended (a dense column's are v_'s)
  // dense
  RowArray<int32_t> v_;
  std::vector<int64_t> wide_;
  // sparse: open addressing by row, each entry a row and its value coded
  // as a dense row's (wide values in wide_), on column memory.
  struct Entry {
    uint32_t key;
    int32_t code;
  };
  RowArray<Entry> table_;
  size_t count_ = 0;
  size_t mask_ = 0;
  size_t top_ = 0;  // the highest row stored
  // A bit per row up to top_: whether the table holds an entry for it, so
  // that a row never stored (most rows read) is answered without a probe.
  std::vector<uint64_t> stored_;
  bool stored(size_t i) const { return (stored_[i / 64] >> (i % 64) & 1) != 0; }
};

// Values that grow slowly along the rows (lines, offsets, token ids): each
// block of 2^BlockBits rows keeps one 32-bit base (the block's first value
// other than -1), and each row its difference from it in a narrow signed
// type D. Two codes of D are reserved: -1 itself, and "kept aside" for a
// value whose difference does not fit, which is then stored sparsely.
template <class D, unsigned BlockBits>
class DeltaColumn : public RowAccess<DeltaColumn<D, BlockBits>> {
 public:
  int64_t get(size_t i) const {
    D d = delta_[i];
    if (d > kMinusOne) [[likely]]
      return static_cast<int64_t>(base_[i >> BlockBits]) + d;
    if (d == kMinusOne) return -1;
    return i >= sealed_ ? tail_[i - sealed_] : aside_.get(i);
  }
  void set(size_t i, int64_t v) {
    int32_t base = base_[i >> BlockBits];
    int64_t d = v - base;
    if (fits(base, d)) [[likely]] {
      delta_[i] = static_cast<D>(d);
      return;
    }
    set_slow(i, v);
  }
  void push_back(int64_t v) {
    if (delta_.room() == 0) [[unlikely]]
      reserve(std::max<size_t>(8, delta_.capacity() * 2));
    Claim c = claim(delta_.size(), v);
    *c.at = c.code;
  }
  // Appends v as row i (see RowArray::claim) for a caller that made room
  // for it (room()); returns where its code goes and the code, to be
  // written last. A value off the common path is settled here.
  struct Claim {
    D* at;
    D code;
  };
  Claim claim(size_t i, int64_t v) {
    if ((i & kBlockMask) == 0) [[unlikely]]
      base_.push_back(kUnset);
    // The common rows: a step from the block's base that fits.
    int32_t base = base_[i >> BlockBits];
    int64_t d = v - base;
    D* at = delta_.claim(i);
    if (fits(base, d)) [[likely]]
      return {at, static_cast<D>(d)};
    *at = kMinusOne;
    if (v != -1) set_slow(i, v);
    return {at, *at};
  }
  // For a caller that appends through the rows (see RowArray::set_size):
  // the rows, the base of the block of row i (started: a row of it exists
  // or was appended), and whether a step from a base is kept in the row.
  D* rows() { return delta_.data(); }
  int32_t base_of(size_t i) const { return base_[i >> BlockBits]; }
  static bool step_fits(int32_t base, int64_t d) { return fits(base, d); }
  static constexpr size_t kBlockRows = size_t{1} << BlockBits;
  void set_size(size_t n) { delta_.set_size(n); }
  // claim(i, -1), for a column whose rows are -1 when made (span ends).
  Claim claim_minus_one(size_t i) {
    if ((i & kBlockMask) == 0) [[unlikely]]
      base_.push_back(kUnset);
    return {delta_.claim(i), kMinusOne};
  }
  size_t room() const { return delta_.room(); }
  void reserve(size_t n) {
    delta_.reserve(n);
    base_.reserve((n >> BlockBits) + 1);
  }
  // See RowArray::adopt_room.
  void adopt_room(DeltaColumn& spare) {
    delta_.adopt_room(spare.delta_);
    base_.adopt_room(spare.base_);
  }
  // Rows appended from now on need not grow along the rows (the tokens of
  // interpolated expressions, lexed after the whole text): one that does
  // not fit its block is kept in a plain array indexed from here, not in
  // the sparse table.
  void seal() { sealed_ = delta_.size(); }
  // Room for about n rows kept aside.
  void expect_aside(size_t n) { aside_.expect(n); }
  size_t size() const { return delta_.size(); }
  size_t capacity() const { return delta_.capacity(); }
  MemSpan span(size_t rows) const { return delta_.span(rows); }

  friend bool operator==(const DeltaColumn& a, const DeltaColumn& b) { return same_rows(a, b); }
  friend bool operator==(const DeltaColumn& a, const std::vector<int64_t>& b) { return same_rows(a, b); }

 private:
  static constexpr D kAside = std::numeric_limits<D>::min();
  static constexpr D kMinusOne = kAside + 1;
  static constexpr int32_t kUnset = std::numeric_limits<int32_t>::min();
  static constexpr size_t kBlockMask = (size_t{1} << BlockBits) - 1;

  // Whether a step d from a block's base is stored in the row itself.
  static bool fits(int32_t base, int64_t d) {
    return base != kUnset && d > kMinusOne && d <= std::numeric_limits<D>::max();
  }

  // -1, the first value of a block, or a step that does not fit.
  [[gnu::noinline]] void set_slow(size_t i, int64_t v) {
    if (v == -1) {
      delta_[i] = kMinusOne;
      return;
    }
    int32_t& base = base_[i >> BlockBits];
    if (base == kUnset) base = Column<int32_t>::narrow(v);
    int64_t d = v - base;
    if (fits(base, d)) {
      delta_[i] = static_cast<D>(d);
    } else if (i >= sealed_) {
      delta_[i] = kAside;
      if (tail_.size() <= i - sealed_) tail_.resize(i - sealed_ + 1);
      tail_[i - sealed_] = Column<int32_t>::narrow(v);
    } else {
      delta_[i] = kAside;
      aside_.set(i, v);
    }
  }
  RowArray<D> delta_;
  RowArray<int32_t> base_;
  SlotColumn aside_{SlotColumn::kSparse};
  size_t sealed_ = std::numeric_limits<size_t>::max();
  RowArray<int32_t> tail_;  // rows from sealed_ on that do not fit their block
};

// Lengths (of tokens): one byte per row; a length of 255 or more is kept
// aside.
class LengthColumn {
 public:
  int64_t operator[](size_t i) const {
    uint8_t n = len_[i];
    if (n != kAside) [[likely]]
      return n;
    return aside_.get(i);
  }
  // Appends v for a caller that made room (room()); as DeltaColumn::claim.
  struct Claim {
    uint8_t* at;
    uint8_t code;
  };
  Claim claim(size_t i, int64_t v) {
    uint8_t* at = len_.claim(i);
    if (v >= 0 && v < kAside) [[likely]]
      return {at, static_cast<uint8_t>(v)};
    aside_.set(i, v);
    return {at, kAside};
  }
  size_t room() const { return len_.room(); }
  // For a caller that appends through the rows (see RowArray::set_size):
  // a length below kAside is kept in its row, the code kAside sends a read
  // to the lengths kept aside.
  uint8_t* rows() { return len_.data(); }
  static constexpr uint8_t kAside = 255;
  void set_size(size_t n) { len_.set_size(n); }
  void reserve(size_t n) { len_.reserve(n); }
  size_t size() const { return len_.size(); }
  size_t capacity() const { return len_.capacity(); }
  MemSpan span(size_t rows) const { return len_.span(rows); }

 private:
  RowArray<uint8_t> len_;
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
