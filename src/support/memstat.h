// Allocation statistics of the compiler process: every allocation through
// operator new is counted. Figures only grow; freeing does not lower them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvc {

// 0: bytes allocated since the process started; 1: number of allocations;
// 2: bytes freed (where the size is known). Other kinds give 0.
int64_t mem_stat(int kind);

// Zeroed memory for a large table, counted as operator new counts: fresh
// pages come from the system zeroed and are mapped only when first
// written, so rows never written cost no memory. Throws std::bad_alloc.
void* mem_calloc(std::size_t bytes);
// As mem_calloc, for a table written on most of its pages: a large one
// starts on a 2 MiB boundary and asks for huge pages, so that filling it
// costs a page fault per 2 MiB rather than one per 4 KiB.
void* mem_calloc_huge(std::size_t bytes);
// mem_free takes back what mem_calloc or mem_calloc_huge gave, with the
// same byte count.
void mem_free(void* p, std::size_t bytes) noexcept;

// Counts memory that an allocator of the compiler's own hands out or takes
// back (see slab.h).
void mem_count(std::size_t bytes) noexcept;
void mem_count_freed(std::size_t bytes) noexcept;

}  // namespace kvc
