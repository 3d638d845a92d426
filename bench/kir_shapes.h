// Generated SSA functions of about n values in six shapes (straight-line
// code, long if chains with phis, nested loops with many phis, diamonds
// that join sixteen values each, values alive across calls, half of all
// values alive at once), shared by the back-end benchmarks.
#pragma once
#include <time.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "ir/kir.h"

namespace kvc::bench {

// CPU time of the calling thread in microseconds: on a loaded machine a
// run longer than a time slice loses wall time to other processes, which a
// per-value figure must not count.
inline double cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Runs of a size: enough that a small function is timed over at least a
// few hundred thousand values; the best run counts.
inline int runs_for(int64_t n) { return n >= 300000 ? 1 : static_cast<int>(300000 / n); }

// Builds one function in SSA form of about n values.
struct Maker {
  Kir k = kir_new();
  ValueId first = ValueId(0);
  std::vector<int32_t> blocks;
  BlockId block() {
    BlockId b = new_block(k);
    blocks.push_back(static_cast<int32_t>(b.raw()));
    return b;
  }
  // An operand list of the pool: phi pairs of blocks and values.
  PoolList list(std::initializer_list<OpWord> words) {
    std::vector<int32_t> raw;
    for (OpWord w : words) raw.push_back(static_cast<int32_t>(w.w));
    return PoolList(kir_list(k, std::span<const int32_t>(raw)));
  }
  FuncId fn(int32_t slots = 0) {
    return kir_add_fn(k, "K_bench", PoolList(kir_list(k, std::span<const int32_t>(blocks))), first,
                      kir_size(k) - static_cast<int32_t>(first.raw()), slots, false, false);
  }
};

// A chain of additions, each value used by the next.
inline FuncId straight(Maker& m, int64_t n) {
  BlockId b = m.block();
  ValueId v = inst(m.k, b, G_K_PARAM, 0, 0, 0);
  ValueId one = inst(m.k, b, G_K_CONST, 1, 0, 0);
  for (int64_t i = 0; i < n; i++) v = inst(m.k, b, G_K_BIN, G_O_PLUS, v, one);
  terminate(m.k, b, G_TM_RET, v, 0, 0);
  return m.fn();
}

// A long chain of diamonds, each joining its two arms in a phi.
inline FuncId if_chain(Maker& m, int64_t n) {
  BlockId b = m.block();
  ValueId x = inst(m.k, b, G_K_PARAM, 0, 0, 0);
  ValueId v = x;
  for (int64_t i = 0; i < n / 5; i++) {
    BlockId t = m.block(), e = m.block(), j = m.block();
    ValueId c = inst(m.k, b, G_K_BIN, G_O_LT, v, x);
    terminate(m.k, b, G_TM_BR, c, t, e);
    ValueId a1 = inst(m.k, t, G_K_BIN, G_O_PLUS, v, x);
    terminate(m.k, t, G_TM_JMP, j, 0, 0);
    ValueId a2 = inst(m.k, e, G_K_BIN, G_O_MINUS, v, x);
    terminate(m.k, e, G_TM_JMP, j, 0, 0);
    v = inst(m.k, j, G_K_PHI, m.list({t, a1, e, a2}), 0, 0);
    inst(m.k, j, G_K_NOP, 0, 0, 0);
    b = j;
  }
  terminate(m.k, b, G_TM_RET, v, 0, 0);
  return m.fn();
}

// Loops nested `depth` deep, repeated until about n values.
inline FuncId nested_loops(Maker& m, int64_t n) {
  BlockId b = m.block();
  ValueId x = inst(m.k, b, G_K_PARAM, 0, 0, 0);
  ValueId one = inst(m.k, b, G_K_CONST, 1, 0, 0);
  ValueId v = x;
  const int depth = 40;
  for (int64_t made = 0; made < n; made += 4 * depth) {
    std::vector<BlockId> heads;
    std::vector<ValueId> phis;
    for (int d = 0; d < depth; d++) {
      BlockId h = m.block();
      terminate(m.k, b, G_TM_JMP, h, 0, 0);
      ValueId phi = inst(m.k, h, G_K_PHI, m.list({b, v, h, ValueId::none()}), 0, 0);
      heads.push_back(h);
      phis.push_back(phi);
      v = phi;
      b = h;
    }
    for (int d = depth - 1; d >= 0; d--) {
      BlockId h = heads[d];
      ValueId step = inst(m.k, b, G_K_BIN, G_O_PLUS, v, one);
      ValueId c = inst(m.k, b, G_K_BIN, G_O_LT, step, x);
      BlockId latch = m.block(), exit = m.block();
      terminate(m.k, b, G_TM_BR, c, latch, exit);
      terminate(m.k, latch, G_TM_JMP, h, 0, 0);
      m.k.pool[phi_pos(m.k, phis[d], h)] = static_cast<int32_t>(step.raw());
      m.k.pool[phi_pos(m.k, phis[d], h) - 1] = static_cast<int32_t>(latch.raw());
      v = step;
      b = exit;
    }
  }
  terminate(m.k, b, G_TM_RET, v, 0, 0);
  return m.fn();
}

// A chain of diamonds that each change sixteen values on both arms and
// join them in sixteen phis: more values alive than registers, so spills
// and parallel moves of phis on every edge.
inline FuncId many_phis(Maker& m, int64_t n) {
  const int width = 16;
  BlockId b = m.block();
  ValueId x = inst(m.k, b, G_K_PARAM, 0, 0, 0);
  std::vector<ValueId> vs(width, x), arm_t(width), arm_e(width);
  for (int64_t made = 0; made < n; made += 3 * width + 1) {
    BlockId t = m.block(), e = m.block(), j = m.block();
    ValueId c = inst(m.k, b, G_K_BIN, G_O_LT, vs[0], x);
    terminate(m.k, b, G_TM_BR, c, t, e);
    for (int i = 0; i < width; i++) {
      arm_t[i] = inst(m.k, t, G_K_BIN, G_O_PLUS, vs[i], vs[(i + 1) % width]);
      arm_e[i] = inst(m.k, e, G_K_BIN, G_O_MINUS, vs[i], x);
    }
    terminate(m.k, t, G_TM_JMP, j, 0, 0);
    terminate(m.k, e, G_TM_JMP, j, 0, 0);
    for (int i = 0; i < width; i++)
      vs[i] = inst(m.k, j, G_K_PHI, m.list({t, arm_t[i], e, arm_e[i]}), 0, 0);
    b = j;
  }
  ValueId v = vs[0];
  for (int i = 1; i < width; i++) v = inst(m.k, b, G_K_BIN, G_O_CARET, v, vs[i]);
  terminate(m.k, b, G_TM_RET, v, 0, 0);
  return m.fn();
}

// Groups of twelve values alive across a call, then combined.
inline FuncId across_calls(Maker& m, int64_t n) {
  BlockId b = m.block();
  ValueId v = inst(m.k, b, G_K_PARAM, 0, 0, 0);
  for (int64_t i = 0; i < n / 26; i++) {
    std::vector<ValueId> vs;
    for (int j = 0; j < 12; j++) vs.push_back(inst(m.k, b, G_K_BIN, G_O_PLUS, v, v));
    inst(m.k, b, G_K_CALL, 7, 0, 0);
    for (ValueId x : vs) v = inst(m.k, b, G_K_BIN, G_O_CARET, v, x);
  }
  terminate(m.k, b, G_TM_RET, v, 0, 0);
  return m.fn();
}
// n/2 values made one after the other and all alive until they are added
// up in the opposite order: almost every one goes to a frame slot.
inline FuncId all_alive(Maker& m, int64_t n) {
  BlockId b = m.block();
  ValueId x = inst(m.k, b, G_K_PARAM, 0, 0, 0);
  std::vector<ValueId> vs;
  for (int64_t i = 0; i < n / 2; i++) vs.push_back(inst(m.k, b, G_K_BIN, G_O_PLUS, x, x));
  ValueId v = x;
  for (size_t i = vs.size(); i-- > 0;) v = inst(m.k, b, G_K_BIN, G_O_CARET, v, vs[i]);
  terminate(m.k, b, G_TM_RET, v, 0, 0);
  return m.fn();
}

// The shapes by name, in the order the benchmarks print them.
struct Shape {
  const char* name;
  FuncId (*make)(Maker&, int64_t);
};
inline constexpr Shape kShapes[] = {{"straight", straight},
                                    {"if-chain", if_chain},
                                    {"nested-loops", nested_loops},
                                    {"many-phis", many_phis},
                                    {"across-calls", across_calls},
                                    {"all-alive", all_alive}};

}  // namespace kvc::bench
