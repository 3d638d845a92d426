// Paired accesses and range fusion on hand-built functions, each run in the
// interpreter before and after the pass where the interpreter knows the
// opcodes.
#include <limits>

#include <gtest/gtest.h>

#include "ir/opt.h"
#include "kir_testing.h"

namespace kvc {
namespace {

using testing::checked_pass;
using testing::FnBuilder;
using Inputs = std::vector<std::vector<int64_t>>;

// ------------------------------------------------------ paired accesses

TEST(PairAccesses, LoadsMoveUpToTheirPartner) {
  // What stands between the two loads, on top of the two arithmetic instructions that compute s in
  // every row.
  enum Between { kArith, kStoreSame, kStoreAny, kStoreElems, kFieldSameOff, kFieldOtherOff,
                 kFieldAndElem, kCall, kNops11, kNops12 };
  struct Row {
    const char* what;
    int64_t off1, off2, width1;
    bool other_address;
    Between between;
    bool moves;
  } rows[] = {
      {"0 and 8", 0, 8, 8, false, kArith, true},
      {"8 and 0", 8, 0, 8, false, kArith, true},
      {"0 and 16", 0, 16, 8, false, kArith, false},
      {"4-byte and 8-byte", 0, 8, 4, false, kArith, false},
      {"two address values", 0, 8, 8, true, kArith, false},
      {"overlapping store", 0, 8, 8, false, kStoreSame, false},
      {"store of class any", 0, 8, 8, false, kStoreAny, false},
      {"both elem", 0, 8, 8, false, kStoreElems, false},
      {"both field, one offset", 0, 8, 8, false, kFieldSameOff, false},
      {"both field, other offsets", 0, 8, 8, false, kFieldOtherOff, true},
      {"field and elem", 0, 8, 8, false, kFieldAndElem, true},
      {"call", 0, 8, 8, false, kCall, false},
      {"partner 12 on", 0, 8, 8, false, kNops11, true},
      {"partner 13 on", 0, 8, 8, false, kNops12, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    int32_t p = f.param(b, 0), q = f.param(b, 1), v = f.param(b, 2);
    int32_t l1 = f.op(b, G_K_LOAD, p, r.off1, r.width1);
    // The class goes on the second load, the one that would have to pass the store. In the field
    // and elem row the load is field and the store elem, so the two differ.
    int cls = r.between == kStoreElems ? G_MC_ELEM
              : (r.between == kFieldSameOff || r.between == kFieldOtherOff || r.between == kFieldAndElem)
                  ? G_MC_FIELD
                  : 0;
    // These two instructions keep the loads apart in every row, so they can be neighbours after
    // the pass only if it moved one of them.
    int32_t s = f.bin(b, G_O_PLUS, v, v);
    s = f.bin(b, G_O_STAR, s, v);
    switch (r.between) {
      case kArith: f.bin(b, G_O_CARET, s, v); break;
      // The store covers bytes 12 to 19 from p and the second load reads 8 to 15, so bytes 12 to
      // 15 are shared.
      case kStoreSame: f.op(b, G_K_STORE, p, 12, s); break;
      // With p = 1000 and q = 2000 the store lands at 2040, far from the load at 1008, but nothing
      // in the function says so, and the load has to stay.
      case kStoreAny: f.op(b, G_K_STORE, q, 40, s); break;
      case kStoreElems:
      case kFieldSameOff:
        k.flags[ValueId(f.op(b, G_K_STORE, q, r.off2, s))] = static_cast<uint8_t>(cls);
        break;
      // Offset 64 against the load's 8: two fields at different offsets count as different memory
      // even though the addresses p and q are unrelated.
      case kFieldOtherOff: k.flags[ValueId(f.op(b, G_K_STORE, q, 64, s))] = G_MC_FIELD; break;
      case kFieldAndElem: k.flags[ValueId(f.op(b, G_K_STORE, q, r.off2, s))] = G_MC_ELEM; break;
      case kCall: f.call(b, 99, {}); break;
      case kNops11:
      case kNops12:
        // With the two instructions of s this puts 11 or 12 instructions between the loads, so the
        // second is 12 or 13 after the first, either side of the pass's reach.
        for (int i = 0; i < (r.between == kNops11 ? 9 : 10); i++) f.op(b, G_K_NOP);
        break;
    }
    int32_t l2 = f.op(b, G_K_LOAD, r.other_address ? q : p, r.off2, 8);
    k.flags[ValueId(l2)] = static_cast<uint8_t>(cls);
    f.ret(b, f.bin(b, G_O_MINUS, l1, l2));
    FuncId fn = f.finish();
    // The call row is judged by the instruction order alone; the others must also give the same
    // results before and after.
    if (r.between == kCall)
      pair_accesses(k, fn);
    else
      checked_pass(k, fn, [](Kir& kk, FuncId g) { pair_accesses(kk, g); },
                   {{1000, 2000, 3}, {1000, 5000, 7}}, true);
    // A moved instruction keeps its id and is just relinked, so a pair has formed exactly when the
    // first load's successor is the second.
    EXPECT_EQ(k.next[ValueId(l1)] == l2, r.moves);
  }
}

TEST(PairAccesses, StoreMovesDownToItsPartner) {
  for (bool aliasing_load : {false, true}) {
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    int32_t p = f.param(b, 0), v = f.param(b, 1);
    int32_t s1 = f.op(b, G_K_STORE, p, 0, v);
    int32_t w = f.bin(b, G_O_STAR, v, v);
    // The load reads back what s1 wrote: with v = 3, w is 9 + 3 = 12. If s1 moved below it, the
    // load would see the old memory and w would change.
    if (aliasing_load) w = f.bin(b, G_O_PLUS, w, f.op(b, G_K_LOAD, p, 0, 8));
    int32_t s2 = f.op(b, G_K_STORE, p, 8, w);
    f.ret(b, f.op(b, G_K_LOAD, p, 8, 8));
    FuncId fn = f.finish();
    checked_pass(k, fn, [](Kir& kk, FuncId g) { pair_accesses(kk, g); }, {{1000, 3}, {64, -2}},
                 true);
    EXPECT_EQ(k.next[ValueId(s1)] == s2, !aliasing_load);
  }
}

// Two 8-byte stores of float results through two address values: the first
// moves down to the second past nops and loads of other bytes, not past a
// load of the bytes it writes or a bounds check.
TEST(PairAccesses, FloatStoresMeet) {
  enum Between { kNops40, kOtherLoad, kSameLoad, kCheck, kIntValue };
  struct Row {
    const char* what;
    Between between;
    bool moves;
  } rows[] = {
      {"40 nops", kNops40, true},
      {"a load of other bytes", kOtherLoad, true},
      {"a load of the stored bytes", kSameLoad, false},
      {"a bounds check", kCheck, false},
      {"an integer first", kIntValue, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b = f.block();
    int32_t p = f.param(b, 0), q = f.param(b, 1), x = f.param(b, 2), n = f.param(b, 3);
    // The integer row changes just this first value; w stays a float result, so the row shows that
    // one float store of the two is not enough.
    int32_t v = f.bin(b, r.between == kIntValue ? G_O_STAR : G_K_FADD + 2, x, x);
    int32_t s1 = f.op(b, G_K_STORE, p, 16, v);
    int32_t w = f.bin(b, G_K_FADD, x, x);
    switch (r.between) {
      case kNops40:
        // Far more than the 12 steps that limit the pairing of loads above, so float stores must
        // be searched for over a longer distance.
        for (int i = 0; i < 40; i++) f.op(b, G_K_NOP);
        break;
      case kOtherLoad: w = f.bin(b, G_K_FADD, w, f.op(b, G_K_LOAD, p, 24, 8)); break;
      // Bytes 16 to 23 from p are those s1 writes, and w depends on them, so s1 has to stay above
      // this load.
      case kSameLoad: w = f.bin(b, G_K_FADD, w, f.op(b, G_K_LOAD, p, 16, 8)); break;
      case kCheck: f.op(b, G_K_CHKIDX, x, n); break;
      case kIntValue: break;
    }
    int32_t s2 = f.op(b, G_K_STORE, q, 0, w);
    f.ret(b, x);
    FuncId fn = f.finish();
    pair_accesses(k, fn);
    EXPECT_EQ(k.next[ValueId(s1)] == s2, r.moves);
  }
}

// --------------------------------------------------------- range fusion

enum Variant { kFuse, kOtherFailure, kPhisDisagree, kNegativeBound, kEquals, kVariableBound,
               kLoadInSecond, kSecondHasTwoPreds, kNineJumps, kSameFailure };

// first_test is the block that tests x < 0, whose condition is looked at after the pass; second is
// the block with the bound test.
struct Ranges {
  FuncId fn;
  int32_t first_test, second;
};

// if (x < 0 || x > 9) return 1 (through empty jump blocks); return 0.
Ranges ranges(Kir& k, Variant var) {
  FnBuilder f(k);
  int32_t entry = f.block(), g = f.block(), t = f.block(), in = f.block(), j = f.block(),
          j2 = f.block();
  int32_t x = f.param(entry, 0), y = f.param(entry, 1), zero = f.c(entry, 0),
          one = f.c(entry, 1), two = f.c(entry, 2);
  // With a second way into t, straight from the entry.
  if (var == kSecondHasTwoPreds)
    f.br(entry, y, g, t);
  else
    f.jmp(entry, g);
  // The failing side is not built yet, so -1 holds its place until the branch is rewritten below.
  f.br(g, f.bin(g, G_O_LT, x, zero), -1, t);
  // With bound 9 one unsigned test covers both: -1 reads as 2^64 - 1, which is above 9. With -9 it
  // would not: 5 > -9 holds signed, but 5 is below 2^64 - 9 unsigned.
  int64_t bound = var == kNegativeBound ? -9 : 9;
  int32_t kc = var == kVariableBound ? y : f.c(t, bound);
  if (var == kLoadInSecond) f.op(t, G_K_LOAD, y, 0, 8);
  int32_t c2 = f.bin(t, var == kEquals ? G_O_EQEQ : G_O_GT, x, kc);
  f.ret(in, zero);
  // The failing sides: chains of empty jump blocks into j.
  auto chain = [&](int n, int32_t to) {
    // Built from the end backwards: chain(2, j) makes a block that jumps to j, then one that jumps
    // to the first, and returns the second. A length of 0 would return the target itself.
    int32_t head = to;
    for (int i = 0; i < n; i++) {
      int32_t e = f.block();
      f.jmp(e, head);
      head = e;
    }
    return head;
  };
  int32_t fail1, fail2;
  if (var == kSameFailure) {
    // Both tests enter the same jump block, so the join has a single predecessor and its phi a
    // single pair.
    fail1 = fail2 = chain(1, j);
  } else if (var == kNineJumps) {
    fail1 = chain(9, j);
    fail2 = chain(1, j);
  } else {
    fail1 = chain(2, j);
    // j2 also returns 1, so the results would agree, but the two failures end in different blocks
    // and must not be merged.
    fail2 = chain(1, var == kOtherFailure ? j2 : j);
  }
  Br gbr = as<Br>(k, BlockId(g));
  gbr.if_true = BlockId(fail1);
  put(k, BlockId(g), gbr);
  f.br(t, c2, fail2, in);
  f.ret(j2, one);
  // The join's phi: from the last jump block of each chain.
  std::vector<int32_t> preds;
  // Blocks come in the order they were made, so with two chains the first entry belongs to the x <
  // 0 side. That is the one given the value 2 when the phis are to disagree.
  for (int32_t b : f.blocks)
    if (k.term_kind[BlockId(b)] == G_TM_JMP && as<Jmp>(k, BlockId(b)).target.raw() == j) preds.push_back(b);
  std::vector<int32_t> pairs;
  for (size_t i = 0; i < preds.size(); i++) {
    pairs.push_back(preds[i]);
    pairs.push_back(var == kPhisDisagree && i == 0 ? two : one);
  }
  int32_t phi = f.op(j, G_K_PHI, kir_list(k, std::span<const int32_t>(pairs)), -1);
  f.ret(j, phi);
  return {f.finish(), g, t};
}

TEST(FuseRanges, SignAndBoundTestsBecomeOneUnsignedTest) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The values of x sit on both sides of 0 and of 9, with the smallest integer as the extreme sign
  // case.
  Inputs in;
  for (int64_t x : {kMin, int64_t{-10}, int64_t{-1}, int64_t{0}, int64_t{5}, int64_t{9},
                    int64_t{10}, int64_t{100}})
    for (int64_t y : {0, 3}) in.push_back({x, y});
  struct Row {
    Variant var;
    bool fuses;
  } rows[] = {{kFuse, true},           {kSameFailure, true},     {kOtherFailure, false},
              {kPhisDisagree, false},  {kNegativeBound, false},  {kEquals, false},
              {kVariableBound, false}, {kLoadInSecond, false},   {kSecondHasTwoPreds, false},
              {kNineJumps, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.var));
    Kir k = kir_new();
    Ranges rg = ranges(k, r.var);
    bool changed = false;
    checked_pass(k, rg.fn, [&](Kir& kk, FuncId g) { changed = fuse_ranges(kk, g); }, in, true);
    EXPECT_EQ(changed, r.fuses);
    // Read again after the pass, since fusing gives the first block's branch a new condition.
    int32_t c = as<Br>(k, BlockId(rg.first_test)).cond.raw();
    EXPECT_EQ(as<OpWords>(k, ValueId(c)).a == G_K_UGT, r.fuses);
  }
}

}  // namespace
}  // namespace kvc
