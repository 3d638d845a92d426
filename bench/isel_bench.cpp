// Compile time of register allocation and instruction selection together
// per KIR instruction, on generated SSA functions of 1,000 to 1,000,000
// instructions (straight-line code, long if chains with phis, nested loops
// with many phis, values alive across calls). Prints microseconds per
// instruction for each shape and size; the figure should stay flat as the
// size grows.
//   build: cmake --build build --target kvc_bench_isel
//   run:   build/bin/kvc_bench_isel
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "codegen/isel.h"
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
  std::printf("%-14s %10s %12s %10s\n", "shape", "insts", "us/inst", "text MB");
  for (const Shape& s : kShapes)
    for (int64_t n = 1000; n <= limit; n *= 10) {
      Maker m;
      int32_t fn = s.make(m, n);
      auto t0 = std::chrono::steady_clock::now();
      Emitter e;
      IselText out(e);
      try {
        emit_function_ra(m.k, regs, out, fn);
        auto t1 = std::chrono::steady_clock::now();
        double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        int32_t count = m.k.fn_count[fn];
        std::printf("%-14s %10d %12.3f %10.1f\n", s.name, count, us / count,
                    static_cast<double>(e.text.size()) / 1e6);
      } catch (const Diagnostic& d) {
        std::printf("%-14s %10d %s\n", s.name, m.k.fn_count[fn], d.message.c_str());
      }
    }
  return 0;
}
