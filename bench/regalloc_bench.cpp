// Compile time of the register allocator per value, on generated SSA
// functions of 1,000 to 1,000,000 values. Prints microseconds per value for
// each shape and size; the figure should stay flat as the size grows.
//   build: cmake --build build --target kvc_bench_regalloc
//   run:   build/bin/kvc_bench_regalloc
#include <chrono>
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
  std::printf("%-14s %10s %12s\n", "shape", "values", "us/value");
  for (const Shape& s : kShapes)
    for (int64_t n = 1000; n <= limit; n *= 10) {
      Maker m;
      int32_t fn = s.make(m, n);
      auto t0 = std::chrono::steady_clock::now();
      Cfg g = build_cfg(m.k, fn);
      try {
        Allocation a = allocate(m.k, fn, g, regs);
        auto t1 = std::chrono::steady_clock::now();
        double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        std::printf("%-14s %10d %12.3f\n", s.name, a.count, us / a.count);
      } catch (const Diagnostic& d) {
        std::printf("%-14s %10d %s\n", s.name, m.k.fn_count[fn], d.message.c_str());
      }
    }
  return 0;
}
