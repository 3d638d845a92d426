// Moves between Locations, parallel moves, operands, condition codes,
// compare-and-branch and trap stubs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <tuple>

#include "isel_testing.h"

namespace kvc {
namespace {

using testing::IselFx;
using testing::arg;
using testing::slot;

TEST(IselMoves, EmitMove) {
  struct Case {
    int64_t src, k, dst;
    const char* want;
  };
  const Case cases[] = {
      {5, 0, 5, ""},
      {G_L_CONST, 7, 0, "_LI rdi, 7\n"},
      {slot(3), 0, slot(1), "_LDL r9, 3\n_STL r9, 1\n"},
      {arg(2), 0, slot(0), "_LDARG r9, 2\n_STL r9, 0\n"},
      {G_L_CONST, -5, slot(4), "_LI r9, -5\n_STL r9, 4\n"},
      {6, 0, slot(0), "_STL r12, 0\n"},
      {slot(2), 0, slot(2), ""},
      {arg(1), 0, 3, "_LDARG rcx, 1\n"},
      {slot(2), 0, 13, "_LDL x7, 2\n"},
      {1, 0, 0, "_MOV rdi, rsi\n"},
  };
  for (const Case& c : cases) {
    IselFx fx;
    emit_move(fx.out, c.src, c.k, c.dst);
    EXPECT_EQ(fx.text(), c.want) << c.src << " -> " << c.dst;
  }
}

TEST(IselMoves, ParMove) {
  struct Move {
    int64_t src, k, dst;
  };
  struct Case {
    std::vector<Move> moves;
    const char* want;
  };
  const Case cases[] = {
      {{{1, 0, 0}, {0, 0, 1}}, "_MOV r10, rdi\n_MOV rdi, rsi\n_MOV rsi, r10\n"},
      {{{0, 0, 1}, {1, 0, 2}}, "_MOV rdx, rsi\n_MOV rsi, rdi\n"},
      {{{1, 0, 2}, {0, 0, 1}}, "_MOV rdx, rsi\n_MOV rsi, rdi\n"},
      {{{0, 0, 1}, {1, 0, 2}, {2, 0, 0}},
       "_MOV r10, rsi\n_MOV rsi, rdi\n_MOV rdi, rdx\n_MOV rdx, r10\n"},
      {{}, ""},
      {{{3, 0, 3}, {slot(1), 0, slot(1)}}, ""},
      {{{G_L_CONST, 4, 0}, {G_L_CONST, -9, slot(2)}, {G_L_CONST, 0, 1}},
       "_LI rdi, 4\n_LI r9, -9\n_STL r9, 2\n_LI rsi, 0\n"},
      // A constant into a register that another move reads waits for it.
      {{{G_L_CONST, 1, 0}, {0, 0, 1}}, "_MOV rsi, rdi\n_LI rdi, 1\n"},
      // A cycle through two slots: the first destination saved in r10.
      {{{slot(0), 0, slot(1)}, {slot(1), 0, slot(0)}},
       "_LDL r10, 1\n_LDL r9, 0\n_STL r9, 1\n_STL r10, 0\n"},
      // Two cycles: each broken once.
      {{{1, 0, 0}, {0, 0, 1}, {3, 0, 2}, {2, 0, 3}},
       "_MOV r10, rdi\n_MOV rdi, rsi\n_MOV rsi, r10\n_MOV r10, rdx\n_MOV rdx, rcx\n"
       "_MOV rcx, r10\n"},
  };
  for (const Case& c : cases) {
    IselFx fx;
    MoveSet ms;
    for (const Move& m : c.moves) add_raw(ms, m.src, m.k, m.dst);
    par_move(fx.out, ms);
    EXPECT_EQ(fx.text(), c.want) << c.moves.size() << " moves";
  }
}

// Every parallel move of random registers and slots leaves each
// destination with the value its source held before.
TEST(IselMoves, ParMoveSimulated) {
  uint64_t seed = 12345;
  auto rnd = [&](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  for (int round = 0; round < 2000; round++) {
    std::vector<int64_t> places = {0, 1, 2, 3, 4, 5, 6, slot(0), slot(1), slot(2), slot(3)};
    MoveSet ms;
    std::vector<int64_t> dsts;
    int n = static_cast<int>(rnd(8));
    for (int i = 0; i < n; i++) {
      int64_t d = places[rnd(places.size())];
      if (std::find(dsts.begin(), dsts.end(), d) != dsts.end()) continue;
      dsts.push_back(d);
      if (rnd(5) == 0)
        add_raw(ms, G_L_CONST, 100 + i, d);
      else
        add_raw(ms, places[rnd(places.size())], 0, d);
    }
    MoveSet orig = ms;
    IselFx fx;
    par_move(fx.out, ms);
    std::map<std::string, int64_t> st;
    auto name = [](int64_t l) {
      return is_reg(l) ? rname(l) : "s" + std::to_string(l - G_L_SLOT);
    };
    for (int64_t p : places) st[name(p)] = 1000 + p;
    std::istringstream in(fx.text());
    std::string ln;
    while (std::getline(in, ln)) {
      std::string op = ln.substr(0, ln.find(' '));
      std::string x = ln.substr(ln.find(' ') + 1, ln.find(',') - ln.find(' ') - 1);
      std::string y = ln.substr(ln.find(", ") + 2);
      if (op == "_MOV") st[x] = st[y];
      else if (op == "_LI") st[x] = std::stoll(y);
      else if (op == "_LDL") st[x] = st["s" + y];
      else if (op == "_STL") st["s" + y] = st[x];
      else FAIL() << ln;
    }
    for (size_t i = 0; i < orig.dsts.size(); i++) {
      int64_t want = orig.srcs[i] == G_L_CONST ? orig.consts[i] : 1000 + orig.srcs[i];
      EXPECT_EQ(st[name(orig.dsts[i])], want) << "round " << round;
    }
  }
}

TEST(IselMoves, OperandsAndPowers) {
  IselFx fx;
  int32_t x = fx.f.param(fx.b0, 0), c = fx.f.c(fx.b0, 42), y = fx.f.param(fx.b0, 1);
  int32_t z = fx.f.param(fx.b0, 2);
  fx.at(x, 5);
  fx.at(y, G_L_NONE);
  fx.at(z, slot(2));
  Sel s = fx.sel();
  EXPECT_EQ(opnd(s, ValueId(x), 10), "rbx");
  EXPECT_EQ(fx.text(), "");
  EXPECT_EQ(opnd(s, ValueId(c), 10), "r9");
  EXPECT_EQ(fx.text(), "_LI r9, 42\n");
  EXPECT_EQ(opnd(s, ValueId(y), 10), "r9");
  EXPECT_EQ(fx.text(), "_LI r9, 0\n");
  load_into(s, ValueId(z), 0);
  EXPECT_EQ(fx.text(), "_LDL rdi, 2\n");
  fx.at(z, 0);
  load_into(s, ValueId(z), 0);
  EXPECT_EQ(fx.text(), "");
  for (auto [x2, want] : std::vector<std::pair<int64_t, int64_t>>{
           {1, 0}, {1024, 10}, {0, -1}, {12, -1}, {-4, -1}, {INT64_MIN, -1}, {1LL << 62, 62}})
    EXPECT_EQ(log2_exact(x2), want) << x2;
}

TEST(IselConditions, Tables) {
  const int64_t ops[] = {106, 107, 127, 108, 128, 109, 201, 202, 203, 204};
  const char* names[] = {"EQ", "NE", "LT", "LE", "GT", "GE", "LTU", "LEU", "GTU", "GEU"};
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(cc_name(ops[i]), names[i]);
    EXPECT_EQ(cc_negate(cc_negate(ops[i])), ops[i]);
    EXPECT_NE(cc_negate(ops[i]), ops[i]);
    EXPECT_EQ(mirror_cmp(mirror_cmp(ops[i])), ops[i]);
  }
  EXPECT_EQ(mirror_cmp(106), 106);
  EXPECT_EQ(mirror_cmp(107), 107);
  EXPECT_EQ(mirror_cmp(127), 128);
  EXPECT_EQ(cc_negate(201), 204);
}

TEST(IselConditions, CompareAndBranch) {
  IselFx fx;
  int32_t x = fx.f.param(fx.b0, 0), y = fx.f.param(fx.b0, 1), k7 = fx.f.c(fx.b0, 7);
  int32_t big = fx.f.c(fx.b0, 5000), z = fx.f.param(fx.b0, 2);
  fx.at(x, 5);
  fx.at(y, 6);
  fx.at(big, slot(1));
  fx.at(z, slot(0));
  Sel s = fx.sel();
  emit_cmp_branch(s, 127, ValueId(x), ValueId(k7), "L1");
  EXPECT_EQ(fx.text(), "_BLTI rbx, 7, L1\n");
  emit_cmp_branch(s, 127, ValueId(k7), ValueId(x), "L1");
  EXPECT_EQ(fx.text(), "_BGTI rbx, 7, L1\n");
  emit_cmp_branch(s, 204, ValueId(x), ValueId(y), "Lb3");
  EXPECT_EQ(fx.text(), "_BGEU rbx, r12, Lb3\n");
  emit_cmp_branch(s, 127, ValueId(x), ValueId(big), "L1");
  EXPECT_EQ(fx.text(), "_LDL r10, 1\n_BLT rbx, r10, L1\n");
  emit_cmp_branch(s, 106, ValueId(z), ValueId(big), "L1");
  EXPECT_EQ(fx.text(), "_LDL r9, 0\n_LDL r10, 1\n_BEQ r9, r10, L1\n");
  emit_cmp_branch(s, 108, ValueId(k7), ValueId(k7), "L1");
  EXPECT_EQ(fx.text(), "_LI r9, 7\n_BLEI r9, 7, L1\n");
}

TEST(IselConditions, DefsAndStubs) {
  IselFx fx;
  int32_t x = fx.f.param(fx.b0, 0);
  Sel s = fx.sel();
  for (auto [loc, reg, want] : std::vector<std::tuple<int64_t, int64_t, const char*>>{
           {slot(0), 11, "_STL r10, 0\n"}, {G_L_NONE, 11, ""}, {arg(1), 11, ""}, {3, 3, ""}}) {
    fx.at(x, loc);
    EXPECT_EQ(dst_reg(fx.a, ValueId(x)), reg);
    finish_def(s, ValueId(x), dst_reg(fx.a, ValueId(x)));
    EXPECT_EQ(fx.text(), want);
  }
  fx.e.cur_line = 5;
  EXPECT_EQ(trap_stub(fx.st, fx.out, 0), 1);
  EXPECT_EQ(trap_stub(fx.st, fx.out, 0), 2);
  EXPECT_EQ(fx.st.trap_kinds, (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(fx.st.trap_lines, (std::vector<int64_t>{5, 5}));
  EXPECT_TRUE(commutative(121) && commutative(106) && !commutative(122) && !commutative(127));
}

}  // namespace
}  // namespace kvc
