// Compile time of instruction selection per KIR instruction, on generated
// SSA functions of 1,000 to 1,000,000 instructions (the shapes of
// kir_shapes.h), the register allocation made beforehand and not counted.
// Prints CPU microseconds per instruction for each shape and size, beside it
// the ratio to the same shape's figure at 1,000 instructions (at 1,000,000:
// the ratio 1M/1K), and the size of the text written; the figure should
// stay flat as the size grows. Small sizes are run several times and the
// best run counts.
//   build: cmake --build build --target kvc_bench_isel
//   run:   build/bin/kvc_bench_isel [largest size [shape]]
#include <algorithm>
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
  std::printf("%-14s %10s %12s %8s %10s\n", "shape", "insts", "us/inst", "x 1K", "text MB");
  for (const Shape& s : kShapes) {
    if (argc > 2 && std::string(argv[2]) != s.name) continue;
    double base = 0;
    for (int64_t n = 1000; n <= limit; n *= 10) {
      Maker m;
      FuncId fn = s.make(m, n);
      try {
        Cfg g = build_cfg(m.k, fn);
        Allocation a = allocate(m.k, fn, g, regs);
        double best = 1e300, text = 0;
        for (int run = 0; run < runs_for(n); run++) {
          Emitter e;
          IselText out(e);
          double t0 = cpu_us();
          emit_function_alloc(m.k, out, fn, g, a);
          best = std::min(best, cpu_us() - t0);
          text = static_cast<double>(e.text.size());
        }
        double per = best / m.k.fn_count[fn];
        if (n == 1000) base = per;
        std::printf("%-14s %10d %12.3f %8.2f %10.1f\n", s.name, m.k.fn_count[fn], per, per / base,
                    text / 1e6);
      } catch (const Diagnostic& d) {
        std::printf("%-14s %10d %s\n", s.name, m.k.fn_count[fn], d.message.c_str());
      }
    }
  }
  return 0;
}
