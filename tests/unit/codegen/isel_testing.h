// Test support for instruction selection: a hand-built function with a
// hand-made allocation (every value placed by the test) and the text that
// selection wrote, tabs removed.
#pragma once
#include <string>

#include "../ir/kir_testing.h"
#include "codegen/isel.h"

namespace kvc::testing {

struct IselFx {
  Kir k = kir_new();
  FnBuilder f{k};
  int32_t b0 = f.block();
  Allocation a;
  Emitter e;
  IselText out{e};
  IselState st;
  std::vector<int32_t> placed;  // the values `at` placed

  // Sizes the allocation for every value made so far: small constants at
  // -2, the rest nowhere until `at` places them.
  void fix() {
    a.first = f.first;
    int32_t n = kir_size(k) - f.first;
    for (int32_t i = a.count; i < n; i++) {
      int32_t v = f.first + i;
      a.locs.push_back(k.ops[ValueId(v)] == G_K_CONST && imm_small(as<OpWords>(k, ValueId(v)).a) ? G_L_CONST : G_L_NONE);
      a.folded.push_back(0);
      a.use_count.push_back(1);
    }
    a.count = n;
  }
  void at(int32_t v, int64_t loc) {
    fix();
    placed.push_back(v);
    a.locs[v - a.first] = loc;
    a.folded[v - a.first] = loc == G_L_FOLDED;
  }
  Sel sel() {
    fix();
    return Sel{k, a, out};
  }
  // The text written since the last call, tabs removed.
  std::string text() {
    std::string t;
    for (char c : e.text)
      if (c != '\t') t += c;
    e.text.clear();
    e.line_end = -1;
    return t;
  }
  void inst(int32_t v) {
    Sel s = sel();
    emit_inst_ra(s, st, ValueId(v));
  }
};

inline constexpr int64_t slot(int64_t n) { return G_L_SLOT + n; }
inline constexpr int64_t arg(int64_t n) { return G_L_ARG + n; }

}  // namespace kvc::testing
