#include "support/slab.h"

#include <utility>

#include <sys/mman.h>

#include "support/memstat.h"

namespace kvc {

namespace {

constexpr size_t kPage = size_t{4} << 10;
constexpr size_t kRegionBytes = size_t{64} << 20;  // address space, not memory

size_t whole_pages(size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

}  // namespace

void advise_huge_pages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

Slab::~Slab() {
  for (size_t i = 0; i < region_count_; i++)
    (void)::munmap(reinterpret_cast<void*>(regions_[i]), kRegionBytes);
}

Slab& table_slab() {
  static Slab* s = new Slab;
  return *s;
}

// A fresh region, 2 MiB aligned and marked for huge pages; false when the
// system gives none.
bool Slab::new_region() {
  if (region_count_ == kMostRegions) return false;
  void* p = ::mmap(nullptr, kRegionBytes + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  // Only the aligned region is kept: the rest of the mapping goes back.
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (from > start) (void)::munmap(p, from - start);
  (void)::munmap(reinterpret_cast<void*>(from + kRegionBytes), start + kHugePage - from);
  advise_huge_pages(reinterpret_cast<void*>(from), kRegionBytes);
  regions_[region_count_++] = from;
  next_ = from;
  end_ = from + kRegionBytes;
  return true;
}

bool Slab::owns(uintptr_t p) const {
  for (size_t i = 0; i < region_count_; i++)
    if (p - regions_[i] < kRegionBytes) return true;
  return false;
}

void* Slab::alloc(size_t bytes) {
  if (bytes < kSlabFrom || bytes >= kSlabTo) return nullptr;
  const size_t size = whole_pages(bytes);
  uintptr_t p = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The smallest gap that holds it, else new memory.
    size_t best = gap_count_;
    for (size_t i = 0; i < gap_count_; i++)
      if (gaps_[i].bytes >= size && (best == gap_count_ || gaps_[i].bytes < gaps_[best].bytes))
        best = i;
    if (best < gap_count_) {
      p = gaps_[best].p;
      gaps_[best].p += size;
      gaps_[best].bytes -= size;
      if (gaps_[best].bytes == 0) drop_gap(best);
    } else {
      if (end_ - next_ < size && !new_region()) return nullptr;
      p = next_;
      next_ += size;
    }
  }
  mem_count(size);
  return reinterpret_cast<void*>(p);
}

bool Slab::free(void* block, size_t bytes) noexcept {
  if (block == nullptr || bytes < kSlabFrom || bytes >= kSlabTo) return false;
  auto p = reinterpret_cast<uintptr_t>(block);
  size_t size = whole_pages(bytes);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!owns(p)) return false;
    // Joined with the gaps on either side, and given back to the memory
    // not yet carved when it ends there.
    for (size_t i = 0; i < gap_count_;) {
      if (gaps_[i].p + gaps_[i].bytes == p) {
        p = gaps_[i].p;
        size += gaps_[i].bytes;
        drop_gap(i);
      } else if (p + size == gaps_[i].p) {
        size += gaps_[i].bytes;
        drop_gap(i);
      } else {
        i++;
      }
    }
    if (p + size == next_ && p >= regions_[region_count_ - 1]) {
      next_ = p;
    } else {
      if (gap_count_ == kMostGaps) {
        // No room to remember one more gap: the smaller of it and the
        // smallest kept goes back to the system, its addresses unused.
        size_t least = 0;
        for (size_t i = 1; i < gap_count_; i++)
          if (gaps_[i].bytes < gaps_[least].bytes) least = i;
        Gap lost{p, size};
        if (gaps_[least].bytes < size) std::swap(lost, gaps_[least]);
        (void)::madvise(reinterpret_cast<void*>(lost.p), lost.bytes, MADV_DONTNEED);
      } else {
        gaps_[gap_count_++] = {p, size};
      }
    }
  }
  mem_count_freed(whole_pages(bytes));
  return true;
}

}  // namespace kvc
