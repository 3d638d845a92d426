// Prefaulting: the memory that the token and node columns of a large file
// are about to fill is faulted in on a thread of its own, so that the
// kernel's page faults and page zeroing (microseconds a page on a virtual
// machine) run beside lexing and parsing rather than inside them. Faulting
// a page in writes nothing: a page already there is left as it is, and
// memory let go meanwhile is only skipped. Output never depends on it.
#pragma once
#include <thread>
#include <vector>

#include "syntax/column.h"

namespace kvc {

class Prefault {
 public:
  Prefault() = default;
  // A copy starts idle: the thread belongs to the state that started it.
  Prefault(const Prefault&) {}
  Prefault& operator=(const Prefault& o) {
    if (this != &o) join();
    return *this;
  }
  Prefault(Prefault&& o) noexcept : t_(std::move(o.t_)) {}
  Prefault& operator=(Prefault&& o) noexcept {
    if (this != &o) {
      join();
      t_ = std::move(o.t_);
    }
    return *this;
  }
  ~Prefault() { join(); }

  // Waits for the last start's thread, then faults in the spans on a new
  // one: group by group in order (the columns filled first first), and
  // within a group a stretch of rows at a time across all its spans
  // (columns filled together fill their memory in step). Does nothing
  // where there is too little memory for it to pay.
  void start(std::vector<std::vector<MemSpan>> groups);
  void join() {
    if (t_.joinable()) t_.join();
  }

 private:
  std::thread t_;
};

}  // namespace kvc
