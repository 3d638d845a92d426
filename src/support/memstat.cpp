/*
 * Replaces the global operator new and delete so that they keep running totals, and hands out
 * zeroed blocks for large tables under the same totals. The throwing forms of new go through two
 * helpers that count first and then allocate; the nothrow forms wrap the same helpers. Three
 * process-wide atomic counters are shared by the operators, the table functions and the exported
 * counting functions, and mem_stat reads them. Table memory comes from mmap or calloc depending on
 * its size, and mem_free repeats that size test to choose the matching release.
 */
#include "support/memstat.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define KVC_MEM_MAP 1
#endif

namespace {

// Relaxed order is enough for these three: they are plain totals, and no other data is published
// through them.
std::atomic<int64_t> g_bytes{0};
std::atomic<int64_t> g_count{0};
std::atomic<int64_t> g_freed{0};

}  // namespace

namespace kvc {

void mem_count(std::size_t bytes) noexcept {
  g_bytes.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
  g_count.fetch_add(1, std::memory_order_relaxed);
}

void mem_count_freed(std::size_t bytes) noexcept {
  g_freed.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
}

}  // namespace kvc

namespace {

// The request is counted before malloc runs, so one that then fails is in the totals too.
void* counted_alloc(std::size_t n) {
  kvc::mem_count(n);
  // malloc(0) may return null, which the next line would take for exhausted memory, so an empty
  // request asks for one byte.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* counted_alloc_aligned(std::size_t n, std::align_val_t al) {
  kvc::mem_count(n);
  std::size_t a = static_cast<std::size_t>(al);
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: n = 20 with a = 16 gives
  // 35 / 16 * 16 = 32. A zero n stays 0 and is replaced by one alignment unit below. The count
  // holds the 20 asked for, not the 32.
  std::size_t size = (n + a - 1) / a * a;
  void* p = std::aligned_alloc(a, size ? size : a);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, std::align_val_t a) { return counted_alloc_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_alloc_aligned(n, a); }
// Turns the helper's exception into a null result; letting it leave a noexcept function would end
// the process.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc_aligned(n, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc_aligned(n, a);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
// Without a size there is nothing to add to the freed total, so memory released through this form
// stays out of it. The sized forms below do add theirs.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t n) noexcept {
  kvc::mem_count_freed(n);
  std::free(p);
}
void operator delete[](void* p, std::size_t n) noexcept {
  kvc::mem_count_freed(n);
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t n, std::align_val_t) noexcept {
  kvc::mem_count_freed(n);
  std::free(p);
}
void operator delete[](void* p, std::size_t n, std::align_val_t) noexcept {
  kvc::mem_count_freed(n);
  std::free(p);
}

namespace kvc {

namespace {

// Zeroed memory this large is a mapping of its own: its pages are mapped
// (as zeros) when first touched, so memory never written costs nothing.
// calloc would zero a block it reuses from the heap by writing every page,
// and the heap takes such large blocks once a large one was freed.
constexpr std::size_t kMapBytes = std::size_t{1} << 18;

}  // namespace

void* mem_calloc(std::size_t bytes) {
  mem_count(bytes);
#ifdef KVC_MEM_MAP
  // The byte count alone decides here, and mem_free decides by it again: 262144 bytes are mapped,
  // 262143 come from calloc. Changing the test in one place only would send a mapping to free or a
  // heap block to munmap.
  if (bytes >= kMapBytes) {
    void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    return m;
  }
#endif
  void* p = std::calloc(bytes ? bytes : 1, 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* mem_calloc_huge(std::size_t bytes) {
#if defined(KVC_MEM_MAP) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  // Counting happens inside this branch because the fallback, mem_calloc, counts for itself. The 2
  // MiB bound lies above kMapBytes, so mem_free unmaps what is made here.
  if (bytes >= kHuge) {
    mem_count(bytes);
    // A mapping a huge page longer, cut down to the boundary within it:
    // what is left is exactly `bytes` long, as mem_free unmaps it.
    const std::size_t len = bytes + kHuge;
    void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(m);
    // Rounds up to the next 2 MiB boundary. With bytes = 4 MiB and a base at 5 MiB, the mapping
    // runs to 11 MiB and from is 6 MiB: 1 MiB is cut in front and, past to = 10 MiB, 1 MiB behind.
    // A base already on the boundary loses nothing in front and 2 MiB behind.
    const std::uintptr_t from = (base + kHuge - 1) & ~(kHuge - 1);
    if (from > base) munmap(m, from - base);
    const std::uintptr_t end = base + len, to = from + bytes;
    if (end > to) munmap(reinterpret_cast<void*>(to), end - to);
    (void)madvise(reinterpret_cast<void*>(from), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(from);
  }
#endif
  return mem_calloc(bytes);
}

void mem_free(void* p, std::size_t bytes) noexcept {
  // Null returns before the count, so it adds nothing to the freed total.
  if (!p) return;
  mem_count_freed(bytes);
#ifdef KVC_MEM_MAP
  if (bytes >= kMapBytes) {
    munmap(p, bytes);
    return;
  }
#endif
  std::free(p);
}

// Each kind is loaded on its own, so two calls may straddle allocations made by other threads.
int64_t mem_stat(int kind) {
  switch (kind) {
    case 0: return g_bytes.load(std::memory_order_relaxed);
    case 1: return g_count.load(std::memory_order_relaxed);
    case 2: return g_freed.load(std::memory_order_relaxed);
    default: return 0;
  }
}

}  // namespace kvc
