// Push-length carrying on hand-built loops that append to an array, each
// run in the interpreter before and after the pass where it changes code.
#include <gtest/gtest.h>

#include "ir/opt.h"
#include "kir_testing.h"

namespace kvc {
namespace {

using testing::checked_pass;
using testing::FnBuilder;
using Inputs = std::vector<std::vector<int64_t>>;

// (n, array, other array): loop counts, header addresses far apart.
const Inputs kIn = {{0, 4096, 8192}, {1, 4096, 8192}, {3, 4096, 8192}, {5, 4096, 8192}};

// Follows the block's chain of values from blk_first through next until a negative id. The default
// of -1 for a matches whatever the first operand is, so a first operand of -1 cannot itself be
// searched for.
int count_in(const Kir& k, int32_t block, int op, int64_t a = -1) {
  int n = 0;
  for (int32_t v = k.blk_first[BlockId(block)]; v >= 0; v = k.next[ValueId(v)])
    n += k.ops[ValueId(v)] == op && (a == -1 || as<OpWords>(k, ValueId(v)).a == a);
  return n;
}

// Sums count_in over the function's block list, so a value in a block that is not on the list does
// not count.
int count(const Kir& k, FuncId fn, int op, int64_t a = -1) {
  int n = 0;
  for (int32_t i = 0; i < list_len(k, k.fn_blocks[FuncId(fn)]); i++)
    n += count_in(k, list_at(k, k.fn_blocks[FuncId(fn)], i), op, a);
  return n;
}

// The pass must change the first five loops; the seven from kTwoArrays on must come out exactly as
// they went in.
enum Var {
  kWords, kReadOwn, kBytes, kReadOther, kSharedExit,
  kTwoArrays, kPrint, kHeaderStore, kArrayInLoop, kTwoEntries, kPreheaderBr, kNoPush,
};

struct Loop {
  FuncId fn;
  int32_t header, exit;
};

// for i in 0..n: push(arr, i) with the variant's twist; returns the
// array's length * 1000 + its third element.
Loop push_loop(Kir& k, Var var) {
  FnBuilder f(k);
  int32_t b0 = f.block();
  int32_t n = f.param(b0, 0), arr = f.param(b0, 1), oth = f.param(b0, 2);
  int32_t z = f.c(b0, 0), one = f.c(b0, 1);
  int32_t pa = -1, pb = -1;
  if (var == kTwoEntries) {
    pa = f.block();
    pb = f.block();
  }
  int32_t h = f.block(), body = f.block(), exit = f.block();
  int32_t pos = f.bin(b0, G_O_GT, n, z);
  int32_t i;
  // Two blocks outside the loop jump to the header, so there is no single entry edge and the phi
  // takes three pairs instead of two.
  if (var == kTwoEntries) {
    f.br(b0, pos, pa, pb);
    f.jmp(pa, h);
    f.jmp(pb, h);
    i = f.phi(h, {pa, z, pb, z, body, -1});
  } else if (var == kSharedExit || var == kPreheaderBr) {
    // With kSharedExit the guard n > 0 sits ahead of a separate block, and the exit can be reached
    // without entering the loop. With kPreheaderBr the entry block itself leads into the header
    // and ends in a two-way branch.
    int32_t pre = var == kSharedExit ? f.block() : b0;
    if (var == kSharedExit) {
      f.br(b0, pos, pre, exit);
      f.jmp(pre, h);
    } else {
      f.br(b0, pos, h, exit);
    }
    i = f.phi(h, {pre, z, body, -1});
  } else {
    f.jmp(b0, h);
    i = f.phi(h, {b0, z, body, -1});
  }
  f.br(h, f.bin(h, G_O_LT, i, n), body, exit);

  int32_t value = i, target = arr;
  // The pushed value depends on the array's current length, so once the length is carried in a
  // value, this read has to be fed from it.
  if (var == kReadOwn) value = f.bin(body, G_O_PLUS, f.op(body, G_K_HLOAD, arr, 0, 8), i);
  if (var == kReadOther) value = f.bin(body, G_O_PLUS, f.op(body, G_K_HLOAD, oth, 0, 8), i);
  // Adding 0 keeps the address the same but makes it a value computed inside the loop.
  if (var == kArrayInLoop) target = f.bin(body, G_O_PLUS, arr, f.c(body, 0));
  if (var != kNoPush)
    f.op(body, G_K_RTCALL, var == kBytes ? 123 : 75, kir_list(k, {target, value}));
  if (var == kNoPush) f.op(body, G_K_HLOAD, arr, 0, 8);
  if (var == kTwoArrays) f.op(body, G_K_RTCALL, 75, kir_list(k, {oth, i}));
  if (var == kPrint) f.op(body, G_K_PRINT, 0, i, i);
  if (var == kHeaderStore) k.flags[ValueId(f.op(body, G_K_STORE, oth, 0, i))] = G_MC_HDR;
  int32_t i1 = f.bin(body, G_O_PLUS, i, one);
  // The phi was built with -1 for the back edge because i1 did not exist yet. Its list is stored
  // as a length followed by the entries, so start + length is the last slot: in {b0, z, body, -1}
  // that is slot 4, the -1.
  k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(i)).a) + list_len(k, as<OpWords>(k, ValueId(i)).a)] = i1;
  f.jmp(body, h);

  int32_t len = f.op(exit, G_K_HLOAD, arr, 0, 8);
  // Elements begin 16 bytes in, so the third is at 16 + 2 * 1 = 18 for bytes and 16 + 2 * 8 = 32
  // for words. With plain word pushes onto an empty array, n = 3 returns 3 * 1000 + 2 = 3002.
  int32_t third = var == kBytes ? f.op(exit, G_K_LOAD, arr, 18, 1) : f.op(exit, G_K_LOAD, arr, 32, 8);
  f.ret(exit, f.bin(exit, G_O_PLUS, f.bin(exit, G_O_STAR, len, f.c(exit, 1000)), third));
  return {f.finish(), h, exit};
}

TEST(PushLens, CarriesTheLengthThroughLoopsThatPushOntoOneArray) {
  struct Row {
    Var var;
    int64_t routine;   // what the push becomes
    int exit_stores;   // header stores at the exit
  } rows[] = {{kWords, 136, 1}, {kReadOwn, 136, 1}, {kBytes, 137, 1},
              {kReadOther, 134, 0}, {kSharedExit, 134, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.var));
    Kir k = kir_new();
    Loop l = push_loop(k, r.var);
    checked_pass(k, l.fn, [](Kir& kk, FuncId g) { push_lens(kk, g); }, kIn, true);
    EXPECT_EQ(count(k, l.fn, G_K_RTCALL, r.routine), 1);
    // One phi is the loop index, the other the carried length.
    EXPECT_EQ(count_in(k, l.header, G_K_PHI), 2);
    int stores = 0;
    for (int32_t v = k.blk_first[BlockId(l.exit)]; v >= 0; v = k.next[ValueId(v)])
      if (k.ops[ValueId(v)] == G_K_STORE && k.flags[ValueId(v)] == G_MC_HDR && as<OpWords>(k, ValueId(v)).b == 0) stores++;
    EXPECT_EQ(stores, r.exit_stores);
    if (r.exit_stores) {
      // The store has to come ahead of the exit's own length read, which could otherwise return a
      // length from before the pushes.
      EXPECT_EQ(k.ops[ValueId(k.blk_first[BlockId(l.exit)])], G_K_STORE);
    }
    // Only the exit's own length read is left.
    int reads = 0;
    for (int32_t i = 0; i < list_len(k, k.fn_blocks[FuncId(l.fn)]); i++) {
      int32_t b = list_at(k, k.fn_blocks[FuncId(l.fn)], i);
      if (b == l.exit) continue;
      // The array is the second parameter built, hence fn_first + 1; reads of the other array are
      // not counted. For kReadOwn this also shows that the read in the body is gone.
      for (int32_t v = k.blk_first[BlockId(b)]; v >= 0; v = k.next[ValueId(v)])
        reads += k.ops[ValueId(v)] == G_K_HLOAD && as<OpWords>(k, ValueId(v)).a == k.fn_first[FuncId(l.fn)] + 1;
    }
    EXPECT_EQ(reads, 1);  // the preheader's
  }
}

TEST(PushLens, LeavesLoopsThatDoNotQualify) {
  for (Var var : {kTwoArrays, kPrint, kHeaderStore, kArrayInLoop, kTwoEntries, kPreheaderBr,
                  kNoPush}) {
    SCOPED_TRACE(static_cast<int>(var));
    Kir k = kir_new();
    Loop l = push_loop(k, var);
    // A full copy taken before the pass; equal opcodes, operand words and value count show that
    // nothing was rewritten or appended.
    Kir before = k;
    push_lens(k, l.fn);
    EXPECT_EQ(k.ops, before.ops);
    EXPECT_EQ(k.opa, before.opa);
    EXPECT_EQ(k.opb, before.opb);
    EXPECT_EQ(k.fn_count, before.fn_count);
  }
}

// for j in 0..n { [push(oth, j)]; for i in 0..j: push(arr, i) }
TEST(PushLens, NestedLoops) {
  for (bool outer_two : {false, true}) {
    SCOPED_TRACE(outer_two);
    Kir k = kir_new();
    FnBuilder f(k);
    int32_t b0 = f.block(), oh = f.block(), ipre = f.block(), ih = f.block(), ib = f.block(),
            latch = f.block(), exit = f.block();
    int32_t n = f.param(b0, 0), arr = f.param(b0, 1), oth = f.param(b0, 2);
    int32_t z = f.c(b0, 0), one = f.c(b0, 1);
    f.jmp(b0, oh);
    int32_t j = f.phi(oh, {b0, z, latch, -1});
    f.br(oh, f.bin(oh, G_O_LT, j, n), ipre, exit);
    // This push gives the outer loop a second array to append to, so only the inner loop still
    // qualifies.
    if (outer_two) f.op(ipre, G_K_RTCALL, 75, kir_list(k, {oth, j}));
    f.jmp(ipre, ih);
    int32_t i = f.phi(ih, {ipre, z, ib, -1});
    f.br(ih, f.bin(ih, G_O_LT, i, j), ib, latch);
    f.op(ib, G_K_RTCALL, 75, kir_list(k, {arr, i}));
    int32_t i1 = f.bin(ib, G_O_PLUS, i, one);
    k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(i)).a) + 4] = i1;
    f.jmp(ib, ih);
    int32_t j1 = f.bin(latch, G_O_PLUS, j, one);
    k.pool[static_cast<size_t>(as<OpWords>(k, ValueId(j)).a) + 4] = j1;
    f.jmp(latch, oh);
    int32_t len = f.op(exit, G_K_HLOAD, arr, 0, 8);
    int32_t olen = f.op(exit, G_K_HLOAD, oth, 0, 8);
    // The fifth element is at 16 + 4 * 8 = 48. For n = 5 the inner loop pushes 0 + 1 + 2 + 3 + 4 =
    // 10 times, and on an empty array the fifth value is 1.
    int32_t t = f.bin(exit, G_O_PLUS, f.bin(exit, G_O_STAR, len, f.c(exit, 1000)),
                      f.op(exit, G_K_LOAD, arr, 48, 8));
    f.ret(exit, f.bin(exit, G_O_PLUS, t, f.bin(exit, G_O_STAR, olen, f.c(exit, 1000000))));
    FuncId fn = f.finish();
    checked_pass(k, fn, [](Kir& kk, FuncId g) { push_lens(kk, g); }, kIn, true);
    EXPECT_EQ(count(k, fn, G_K_RTCALL, 136), 1);
    EXPECT_EQ(count(k, fn, G_K_RTCALL, 75), outer_two ? 1 : 0);
    // Carried by the outer loop: one length phi in each header, one store
    // at the outer exit; else only the inner loop, stored on its exit.
    EXPECT_EQ(count_in(k, oh, G_K_PHI), outer_two ? 1 : 2);
    EXPECT_EQ(count_in(k, ih, G_K_PHI), 2);
    // The latch is the inner loop's exit block, so there the length is written back once per outer
    // round.
    EXPECT_EQ(count_in(k, outer_two ? latch : exit, G_K_STORE), 1);
    EXPECT_EQ(count(k, fn, G_K_STORE), 1);
  }
}

}  // namespace
}  // namespace kvc
