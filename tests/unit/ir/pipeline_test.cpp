// Generated functions through the pass table that every optimised build
// runs: each step must leave a well-formed function that computes what it computed
// before, on a table of inputs.
#include <gtest/gtest.h>

#include <random>

#include "ir/passes.h"
#include "kir_testing.h"

namespace kvc {
namespace {

using testing::checked_pass;
using testing::FnBuilder;

// Structured code over six variable slots (slots 6 and up count loop
// turns, one per nesting level, so every loop ends) and a small memory.
struct Gen {
  std::mt19937 rng;
  Kir& k;
  FnBuilder f;
  static constexpr int kVars = 6;
  Gen(Kir& kir, uint32_t seed) : rng(seed), k(kir), f(kir) {}
  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  int32_t read(int32_t b) { return pick(4) ? f.local(b, pick(kVars)) : f.c(b, pick(41) - 20); }

  int32_t value(int32_t b) {
    static constexpr int64_t kOps[] = {G_O_PLUS, G_O_MINUS, G_O_STAR, G_O_AMP, G_O_PIPE,
                                       G_O_CARET, G_O_LT, G_O_EQEQ, G_O_NE, G_K_ULT};
    switch (pick(9)) {
      case 0: return f.bin(b, G_O_SLASH, read(b), f.c(b, 1 + pick(9)));
      case 1: return f.bin(b, G_O_PERCENT, read(b), f.c(b, 1 << pick(4)));
      case 2: return f.op(b, G_K_SELECT, read(b), read(b), read(b));
      case 3: return f.op(b, pick(2) ? G_K_NEG : G_K_NOT, read(b));
      case 4: return f.op(b, G_K_OVF, G_O_PLUS * 32 + 3, read(b), read(b));
      case 5: {
        // An equality test of a remainder by a power of two against 0.
        int32_t r = f.bin(b, G_O_PERCENT, read(b), f.c(b, 1 << pick(4)));
        return f.bin(b, pick(2) ? G_O_EQEQ : G_O_NE, r, f.c(b, 0));
      }
      default: return f.bin(b, kOps[pick(10)], read(b), read(b));
    }
  }

  // A memory access that keeps to the classes' promises: fields of two
  // structs (class field, offsets 8, 16, 24), elements of one array (through
  // an elemaddr), or any word of those (class any), so that two accesses
  // of different known classes, or fields at different offsets, never meet.
  int32_t address(int32_t b, int64_t& offset, int& cls) {
    int kind = pick(3);
    if (kind == 2) {
      cls = G_MC_ELEM;
      offset = 0;
      int32_t i = f.bin(b, G_O_AMP, f.local(b, pick(kVars)), f.c(b, 3));
      return f.op(b, G_K_ELEMADDR, f.c(b, 5000), i, 8);
    }
    cls = kind == 0 ? G_MC_FIELD : G_MC_ANY;
    offset = 8 * (1 + pick(3));
    return f.c(b, pick(2) ? 1000 : 2000);
  }
  void memory(int32_t b) {
    int64_t offset = 0;
    int cls = 0;
    int32_t addr = address(b, offset, cls);
    if (cls == G_MC_ANY && pick(2)) {
      // A word of the array, reached without elemaddr.
      addr = f.c(b, 5000);
      offset = 8 * pick(4);
    }
    int32_t m = pick(2) ? f.op(b, G_K_STORE, addr, offset, value(b))
                        : f.op(b, G_K_LOAD, addr, offset, 8);
    k.flags[ValueId(m)] = static_cast<uint8_t>(cls);
    if (k.ops[ValueId(m)] == G_K_LOAD) f.setlocal(b, pick(kVars), m);
  }

  int32_t body(int32_t b, int depth) {
    int n = 1 + pick(4);
    for (int i = 0; i < n; i++) {
      // Below three levels only straight-line statements.
      int what = depth > 2 ? (pick(2) ? pick(3) : 6) : pick(8);
      if (what >= 6) {
        memory(b);
        memory(b);
      } else if (what <= 2) {
        f.setlocal(b, pick(kVars), value(b));
      } else if (what == 3 || what == 4) {
        int32_t t = f.block(), e = f.block(), j = f.block();
        f.br(b, value(b), t, pick(5) ? e : t);
        f.jmp(body(t, depth + 1), j);
        f.jmp(body(e, depth + 1), j);
        b = j;
      } else {
        int32_t counter = kVars + depth;
        f.setlocal(b, counter, f.c(b, 0));
        int32_t h = f.block(), lb = f.block(), x = f.block();
        f.jmp(b, h);
        f.br(h, f.bin(h, G_O_LT, f.local(h, counter), f.c(h, 1 + pick(4))), lb, x);
        int32_t end = body(lb, depth + 1);
        f.setlocal(end, counter, f.bin(end, G_O_PLUS, f.local(end, counter), f.c(end, 1)));
        f.jmp(end, h);
        b = x;
      }
    }
    return b;
  }
};

TEST(Pipeline, GeneratedFunctions) {
  const std::vector<std::vector<int64_t>> inputs = {{0, 0}, {1, -1}, {7, 3}, {-8, 64}, {100, -100}};
  for (uint32_t seed = 1; seed <= 400; seed++) {
    Kir k = kir_new();
    Gen gen(k, seed);
    int32_t entry = gen.f.block();
    for (int i = 0; i < Gen::kVars; i++)
      gen.f.setlocal(entry, i, i < 2 ? gen.f.param(entry, i) : gen.f.c(entry, i));
    int32_t last = gen.body(entry, 0);
    int32_t sum = gen.f.local(last, 0);
    for (int i = 1; i < Gen::kVars; i++)
      sum = gen.f.bin(last, G_O_CARET, sum, gen.f.local(last, i));
    gen.f.ret(last, sum);
    FuncId fn = gen.f.finish(Gen::kVars + 4);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The steps of the pass table in order, as lowering runs them with no
    // switches.
    PassEnv env;
    bool ssa = false, lead_changed = false;
    for (const PassStep& s : pass_table()) {
      if (s.follows && !lead_changed) continue;
      SCOPED_TRACE("after " + std::string(s.name));
      int changed = 0;
      checked_pass(k, fn, [&](Kir& kir, FuncId f) { changed = s.run(kir, f, env); }, inputs,
                   ssa = ssa || s.name == "mem2reg");
      if (!s.follows) lead_changed = changed != 0;
    }
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace kvc
