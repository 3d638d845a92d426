// Prefaulting: the memory that the token and node columns of a large file
// are about to fill is faulted in on threads of their own, so that the
// kernel's page faults and page zeroing (microseconds a page on a virtual
// machine, where a fresh page is also the host's to provide) run beside
// lexing and parsing rather than inside them. A machine with cores to
// spare faults in with up to four threads, since one alone falls behind
// the lexer there. Faulting a page in writes nothing: a page already there
// is left as it is, and memory let go meanwhile is only skipped. Output
// never depends on it.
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
  Prefault(Prefault&& o) noexcept : ts_(std::move(o.ts_)) {}
  Prefault& operator=(Prefault&& o) noexcept {
    if (this != &o) {
      join();
      ts_ = std::move(o.ts_);
    }
    return *this;
  }
  ~Prefault() { join(); }

  // Waits for the last start's threads, then faults in the spans on new
  // ones, in the order they will be filled: group by group (the columns
  // filled first first), and within a group a stretch of rows at a time
  // across all its spans (columns filled together fill their memory in
  // step). The threads take the stretches in that order, each the next
  // one not taken. Does nothing where there is too little memory for it
  // to pay.
  void start(std::vector<std::vector<MemSpan>> groups);
  void join();

 private:
  std::vector<std::thread> ts_;
};

}  // namespace kvc
