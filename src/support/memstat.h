// Allocation statistics of the compiler process: every allocation through
// operator new is counted. Figures only grow; freeing does not lower them.
#pragma once
#include <cstdint>

namespace kvc {

// 0: bytes allocated since the process started; 1: number of allocations;
// 2: bytes freed (where the size is known). Other kinds give 0.
int64_t mem_stat(int kind);

}  // namespace kvc
