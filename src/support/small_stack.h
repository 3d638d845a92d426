// A stack of 64-bit ids for the walks that follow a tree with a stack of
// their own instead of recursing: the first entries live in the object,
// so the short walks of ordinary expressions allocate nothing.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvc {

class SmallStack {
 public:
  SmallStack() = default;
  explicit SmallStack(int64_t first) { push(first); }

  bool empty() const { return size_ == 0; }
  void push(int64_t x) {
    if (size_ < inline_.size()) [[likely]]
      inline_[size_] = x;
    else
      spill(x);
    size_++;
  }
  int64_t pop() {
    size_--;
    if (size_ < inline_.size()) [[likely]]
      return inline_[size_];
    return unspill();
  }

 private:
  [[gnu::noinline]] void spill(int64_t x) { spill_.push_back(x); }
  [[gnu::noinline]] int64_t unspill() {
    const int64_t x = spill_.back();
    spill_.pop_back();
    return x;
  }

  // Left unwritten: an entry is read only after it was pushed, and the
  // walk of a short expression would otherwise clear all of them first.
  std::array<int64_t, 16> inline_;
  std::vector<int64_t> spill_;
  size_t size_ = 0;
};

}  // namespace kvc
