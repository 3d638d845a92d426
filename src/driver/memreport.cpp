// The --mem report: one line per main phase with what it allocated.
#include <iostream>

#include "driver/driver.h"
#include "support/fail.h"
#include "support/memstat.h"

namespace kvc {

void mem_phase(Session& s, const std::string& phase) {
  if (!s.drv.mem_report) return;
  int64_t b = mem_stat(0);
  int64_t n = mem_stat(1);
  int64_t db = 0, dn = 0;
  if (__builtin_sub_overflow(b, s.drv.mem_last, &db) ||
      __builtin_sub_overflow(n, s.drv.mem_last_n, &dn))
    internal_failure("Overflow");
  std::cout.flush();
  std::cerr << "mem  " << phase << ": " << db / 1024 << " KiB in " << dn
            << " allocations (total " << b / 1048576 << " MiB)\n";
  std::cerr.flush();
  s.drv.mem_last = b;
  s.drv.mem_last_n = n;
}

}  // namespace kvc
