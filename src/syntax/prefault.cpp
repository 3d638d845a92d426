#include "syntax/prefault.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

void run(const std::vector<std::vector<MemSpan>>& groups) {
  for (const std::vector<MemSpan>& spans : groups) {
    size_t most = 0;
    for (const MemSpan& s : spans) most = std::max(most, s.rows);
    for (size_t r = 0; r < most; r += kStepRows)
      for (const MemSpan& s : spans) {
        if (r >= s.rows) continue;
        auto base = reinterpret_cast<uintptr_t>(s.p);
        size_t end = std::min(s.rows, r + kStepRows);
        if (!populate(base + r * s.row_bytes, base + end * s.row_bytes)) return;
      }
  }
}

}  // namespace

void Prefault::start(std::vector<std::vector<MemSpan>> groups) {
  join();
  size_t bytes = 0;
  for (const std::vector<MemSpan>& spans : groups)
    for (const MemSpan& s : spans) bytes += s.rows * s.row_bytes;
  if (bytes < kPrefaultFrom) return;
  try {
    t_ = std::thread([groups = std::move(groups)] { run(groups); });
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): the pages fault in as used.
  }
}

}  // namespace kvc
