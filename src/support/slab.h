// Memory for mid-sized arrays (4 KiB up to 2 MiB): the tables that grow
// beside the token and node columns (sparse slot tables, the interner's,
// interpolation parts, the resolver's per-name rows). Blocks of whole 4 KiB
// pages are carved one after another from large regions marked for huge
// pages, so that the first write to a block costs at most one fault per
// 2 MiB: a small page costs the thread that first writes it a fault of
// several microseconds on a virtual machine, and a compilation's tables
// would take thousands of them. A block let go becomes a gap, joined with
// its neighbours, that later blocks are carved from first, so that pages
// already there are used again.
//
// Every block is counted as operator new counts (memstat.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kvc {

inline constexpr size_t kHugePage = size_t{2} << 20;

// Marks the whole huge pages of [p, p + bytes) for huge pages (where the
// system offers them; only a hint).
void advise_huge_pages(void* p, size_t bytes);

inline constexpr size_t kSlabFrom = size_t{4} << 10;
inline constexpr size_t kSlabTo = size_t{2} << 20;  // blocks are below this

class Slab {
 public:
  Slab() = default;
  Slab(const Slab&) = delete;
  Slab& operator=(const Slab&) = delete;
  ~Slab();  // gives its regions back: no block of it may be in use

  // A block of at least `bytes` (kSlabFrom <= bytes < kSlabTo), aligned
  // to 4 KiB; nullptr when the size is outside that or the system gives no
  // region for it.
  void* alloc(size_t bytes);
  // Takes back a block that alloc gave for `bytes`; false (and nothing
  // done) when p is not one of this slab's blocks.
  bool free(void* p, size_t bytes) noexcept;

 private:
  // A stretch of a region not in use.
  struct Gap {
    uintptr_t p;
    size_t bytes;
  };
  static constexpr size_t kMostRegions = 64;
  static constexpr size_t kMostGaps = 256;

  bool new_region();
  bool owns(uintptr_t p) const;
  void drop_gap(size_t i) { gaps_[i] = gaps_[--gap_count_]; }

  std::mutex mu_;
  uintptr_t next_ = 0, end_ = 0;  // the current region's memory not yet carved
  Gap gaps_[kMostGaps] = {};      // blocks let go, whole pages, neighbours joined
  size_t gap_count_ = 0;
  uintptr_t regions_[kMostRegions] = {};  // each region's start (64 MiB of addresses each)
  size_t region_count_ = 0;
};

// The process's slab, used by the compiler's tables; never destroyed, so
// that blocks can be let go during exit.
Slab& table_slab();

// Its alloc and free; a size outside its range is refused without asking it.
inline void* slab_alloc(size_t bytes) {
  return bytes >= kSlabFrom && bytes < kSlabTo ? table_slab().alloc(bytes) : nullptr;
}
inline bool slab_free(void* p, size_t bytes) noexcept {
  return bytes >= kSlabFrom && bytes < kSlabTo && table_slab().free(p, bytes);
}

}  // namespace kvc
