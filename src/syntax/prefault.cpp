#include "syntax/prefault.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

#include <sys/mman.h>

namespace kvc {

namespace {

// Below this a thread costs more than the faults it saves.
constexpr size_t kPrefaultFrom = size_t{8} << 20;
// Rows faulted in per column per step.
constexpr size_t kStepRows = size_t{1} << 18;
constexpr uintptr_t kPage = 4096;

// Faults in the whole pages of [from, to); false when the system cannot.
bool populate(uintptr_t from, uintptr_t to) {
#ifdef MADV_POPULATE_WRITE
  from = (from + kPage - 1) & ~(kPage - 1);
  to &= ~(kPage - 1);
  if (to <= from) return true;
  // Memory let go meanwhile fails with ENOMEM or EFAULT: skipped. Only a
  // kernel without the request (EINVAL) ends the work.
  return ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0 ||
         errno != EINVAL;
#else
  (void)from;
  (void)to;
  return false;
#endif
}

// A stretch of memory to fault in.
struct Stretch {
  uintptr_t from, to;
};

// The work of one start, shared by its threads: the stretches in the
// order they are taken, the next one not taken, and whether the threads
// may begin.
struct Work {
  std::vector<Stretch> stretches;
  std::atomic<size_t> next{0};
  std::atomic<bool> go{false};
};

void run(Work& w) {
  // Faulting in holds the address space's lock for reading, and making a
  // thread (its stack) needs it for writing: the threads begin once all
  // are made, so that making them never waits behind the faults.
  w.go.wait(false, std::memory_order_acquire);
  for (;;) {
    size_t i = w.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= w.stretches.size()) return;
    if (!populate(w.stretches[i].from, w.stretches[i].to)) {
      w.next.store(w.stretches.size(), std::memory_order_relaxed);  // no kernel support: stop all
      return;
    }
  }
}

// The threads to fault in with, on a machine with `cores` cores (0 when
// it does not say): one for every core but the one lexing, at least one
// and at most 4.
unsigned threads_for(unsigned cores) { return cores <= 2 ? 1 : std::min(cores - 1, 4u); }

}  // namespace

void Prefault::start(std::vector<std::vector<MemSpan>> groups) {
  join();
  auto w = std::make_shared<Work>();
  size_t bytes = 0;
  for (const std::vector<MemSpan>& spans : groups) {
    size_t most = 0;
    for (const MemSpan& s : spans) most = std::max(most, s.rows);
    for (size_t r = 0; r < most; r += kStepRows)
      for (const MemSpan& s : spans) {
        if (r >= s.rows) continue;
        auto base = reinterpret_cast<uintptr_t>(s.p);
        size_t end = std::min(s.rows, r + kStepRows);
        w->stretches.push_back({base + r * s.row_bytes, base + end * s.row_bytes});
        bytes += (end - r) * s.row_bytes;
      }
  }
  if (bytes < kPrefaultFrom) return;
  unsigned n = threads_for(std::thread::hardware_concurrency());
  // The threads made begin however this ends (even by an exception).
  struct Begin {
    Work& w;
    ~Begin() {
      w.go.store(true, std::memory_order_release);
      w.go.notify_all();
    }
  } begin{*w};
  for (unsigned k = 0; k < n; k++) {
    try {
      ts_.emplace_back([w] { run(*w); });
    } catch (const std::system_error&) {
      // No thread to be had (a process limit): the pages fault in as used.
      break;
    }
  }
}

void Prefault::join() {
  for (std::thread& t : ts_)
    if (t.joinable()) t.join();
  ts_.clear();
}

}  // namespace kvc
