// Generated SSA functions of about n values in four shapes (straight-line
// code, long if chains with phis, nested loops with many phis, values alive
// across calls), shared by the back-end benchmarks.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "ir/kir.h"

namespace kvc::bench {

// Builds one function in SSA form of about n values.
struct Maker {
  Kir k = kir_new();
  int32_t first = 0;
  std::vector<int32_t> blocks;
  int32_t block() {
    int32_t b = new_block(k);
    blocks.push_back(b);
    return b;
  }
  int32_t fn(int32_t slots = 0) {
    return kir_add_fn(k, "K_bench", kir_list(k, std::span<const int32_t>(blocks)), first,
                      kir_size(k) - first, slots, false, false);
  }
};

// A chain of additions, each value used by the next.
inline int32_t straight(Maker& m, int64_t n) {
  int32_t b = m.block();
  int32_t v = inst(m.k, b, G_K_PARAM, 0, 0, 0);
  int32_t one = inst(m.k, b, G_K_CONST, 1, 0, 0);
  for (int64_t i = 0; i < n; i++) v = inst(m.k, b, G_K_BIN, G_O_PLUS, v, one);
  terminate(m.k, b, G_TM_RET, v, 0, 0);
  return m.fn();
}

// A long chain of diamonds, each joining its two arms in a phi.
inline int32_t if_chain(Maker& m, int64_t n) {
  int32_t b = m.block();
  int32_t x = inst(m.k, b, G_K_PARAM, 0, 0, 0);
  int32_t v = x;
  for (int64_t i = 0; i < n / 5; i++) {
    int32_t t = m.block(), e = m.block(), j = m.block();
    int32_t c = inst(m.k, b, G_K_BIN, G_O_LT, v, x);
    terminate(m.k, b, G_TM_BR, c, t, e);
    int32_t a1 = inst(m.k, t, G_K_BIN, G_O_PLUS, v, x);
    terminate(m.k, t, G_TM_JMP, j, 0, 0);
    int32_t a2 = inst(m.k, e, G_K_BIN, G_O_MINUS, v, x);
    terminate(m.k, e, G_TM_JMP, j, 0, 0);
    v = inst(m.k, j, G_K_PHI, kir_list(m.k, {t, a1, e, a2}), 0, 0);
    inst(m.k, j, G_K_NOP, 0, 0, 0);
    b = j;
  }
  terminate(m.k, b, G_TM_RET, v, 0, 0);
  return m.fn();
}

// Loops nested `depth` deep, repeated until about n values.
inline int32_t nested_loops(Maker& m, int64_t n) {
  int32_t b = m.block();
  int32_t x = inst(m.k, b, G_K_PARAM, 0, 0, 0);
  int32_t one = inst(m.k, b, G_K_CONST, 1, 0, 0);
  int32_t v = x;
  const int depth = 40;
  for (int64_t made = 0; made < n; made += 4 * depth) {
    std::vector<int32_t> heads, phis, exits;
    for (int d = 0; d < depth; d++) {
      int32_t h = m.block();
      terminate(m.k, b, G_TM_JMP, h, 0, 0);
      int32_t phi = inst(m.k, h, G_K_PHI, kir_list(m.k, {b, v, h, -1}), 0, 0);
      heads.push_back(h);
      phis.push_back(phi);
      v = phi;
      b = h;
    }
    for (int d = depth - 1; d >= 0; d--) {
      int32_t h = heads[d];
      int32_t step = inst(m.k, b, G_K_BIN, G_O_PLUS, v, one);
      int32_t c = inst(m.k, b, G_K_BIN, G_O_LT, step, x);
      int32_t latch = m.block(), exit = m.block();
      terminate(m.k, b, G_TM_BR, c, latch, exit);
      terminate(m.k, latch, G_TM_JMP, h, 0, 0);
      m.k.pool[phi_pos(m.k, phis[d], h)] = step;
      m.k.pool[phi_pos(m.k, phis[d], h) - 1] = latch;
      v = step;
      b = exit;
    }
  }
  terminate(m.k, b, G_TM_RET, v, 0, 0);
  return m.fn();
}

// Groups of twelve values alive across a call, then combined.
inline int32_t across_calls(Maker& m, int64_t n) {
  int32_t b = m.block();
  int32_t v = inst(m.k, b, G_K_PARAM, 0, 0, 0);
  for (int64_t i = 0; i < n / 26; i++) {
    std::vector<int32_t> vs;
    for (int j = 0; j < 12; j++) vs.push_back(inst(m.k, b, G_K_BIN, G_O_PLUS, v, v));
    inst(m.k, b, G_K_CALL, 7, 0, 0);
    for (int32_t x : vs) v = inst(m.k, b, G_K_BIN, G_O_CARET, v, x);
  }
  terminate(m.k, b, G_TM_RET, v, 0, 0);
  return m.fn();
}
// The shapes by name, in the order the benchmarks print them.
struct Shape {
  const char* name;
  int32_t (*make)(Maker&, int64_t);
};
inline constexpr Shape kShapes[] = {{"straight", straight},
                                    {"if-chain", if_chain},
                                    {"nested-loops", nested_loops},
                                    {"across-calls", across_calls}};

}  // namespace kvc::bench
