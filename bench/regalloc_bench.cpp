// Compile time of the register allocator per value, on generated SSA
// functions of 1,000 to 1,000,000 values. Prints CPU microseconds per value for
// each shape and size, and beside it the ratio to the same shape's figure at
// 1,000 values (at 1,000,000 values: the ratio 1M/1K); the figure should
// stay flat as the size grows. Small sizes are run several times and the
// best run counts.
//   build: cmake --build build --target kvc_bench_regalloc
//   run:   build/bin/kvc_bench_regalloc [largest size [shape]]
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "codegen/regalloc.h"
#include "ir/kir.h"
#include "syntax/diag.h"

#include "kir_shapes.h"

using namespace kvc;
using namespace kvc::bench;

int main(int argc, char** argv) {
  int64_t limit = argc > 1 ? std::stoll(argv[1]) : 1000000;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  RegTables regs;
  std::printf("%-14s %10s %12s %8s\n", "shape", "values", "us/value", "x 1K");
  for (const Shape& s : kShapes) {
    if (argc > 2 && std::string(argv[2]) != s.name) continue;
    double base = 0;
    for (int64_t n = 1000; n <= limit; n *= 10) {
      Maker m;
      FuncId fn = s.make(m, n);
      try {
        double best = 1e300;
        for (int run = 0; run < runs_for(n); run++) {
          double t0 = cpu_us();
          Cfg g = build_cfg(m.k, fn);
          Allocation a = allocate(m.k, fn, g, regs);
          best = std::min(best, cpu_us() - t0);
        }
        double per = best / m.k.fn_count[fn];
        if (n == 1000) base = per;
        std::printf("%-14s %10d %12.3f %8.2f\n", s.name, m.k.fn_count[fn], per, per / base);
      } catch (const Diagnostic& d) {
        std::printf("%-14s %10d %s\n", s.name, m.k.fn_count[fn], d.message.c_str());
      }
    }
  }
  return 0;
}
