// The records of arrays lent by shared borrows: read once before the
// function branches, every later read of the record and of its length and
// data words takes that value, across calls; other parameters keep their
// reads.
#include <gtest/gtest.h>

#include "ir/opt.h"
#include "kir_testing.h"

namespace kvc {
namespace {

using testing::check_wf;
using testing::FnBuilder;

struct Lent {
  FuncId fn;
  int32_t rec, len, rec2, len2, data2, other, sum;
};

// b0: the record of parameter 0 and its length, then (when `branch`) a
// test before b1; b1: a call, the record, its length and data again, and
// parameter 1's record; the sum of both lengths and the data word returned.
Lent lent_fn(Kir& k, bool branch) {
  FnBuilder f(k);
  const int32_t b0 = f.block(), b1 = f.block(), b2 = branch ? f.block() : 0;
  Lent r{};
  const int32_t p0 = f.param(b0, 0), p1 = f.param(b0, 1);
  int32_t from = b0;
  if (branch) {
    f.br(b0, f.bin(b0, G_O_LT, p1, f.c(b0, 0)), b1, b2);
    f.ret(b2, f.c(b2, 0));
    from = b1;
  }
  r.rec = f.op(from, G_K_LOAD, p0, 0, 8);
  r.len = f.op(from, G_K_HLOAD, r.rec, 0, 8);
  if (!branch) f.jmp(b0, b1);
  f.call(b1, 7, {p0});
  r.rec2 = f.op(b1, G_K_LOAD, p0, 0, 8);
  r.len2 = f.op(b1, G_K_HLOAD, r.rec2, 0, 8);
  r.data2 = f.op(b1, G_K_HLOAD, r.rec2, 16, 8);
  r.other = f.op(b1, G_K_LOAD, p1, 0, 8);
  const int32_t s = f.bin(b1, G_O_PLUS, r.len, r.len2);
  r.sum = f.bin(b1, G_O_PLUS, s, r.data2);
  f.ret(b1, f.bin(b1, G_O_PLUS, r.sum, r.other));
  r.fn = f.finish();
  return r;
}

TEST(LentRecords, LaterReadsTakeTheFirstAcrossACall) {
  Kir k = kir_new();
  const Lent r = lent_fn(k, false);
  EXPECT_EQ(lent_records(k, r.fn, 1), 2);
  EXPECT_EQ(check_wf(k, r.fn, true), "");
  EXPECT_EQ(k.ops[ValueId(r.rec2)], G_K_NOP);
  EXPECT_EQ(k.ops[ValueId(r.len2)], G_K_NOP);
  EXPECT_EQ(as<HLoad>(k, ValueId(r.len)).fixed, G_HL_FIXED);
  // The data word, first read after the call, stays where it is, reads
  // the first record and is fixed.
  EXPECT_EQ(as<HLoad>(k, ValueId(r.data2)).object.raw(), r.rec);
  EXPECT_EQ(as<HLoad>(k, ValueId(r.data2)).fixed, G_HL_FIXED);
  EXPECT_EQ(as<Bin>(k, ValueId(r.sum - 1)).rhs.raw(), r.len);
  // Parameter 1 is not lent: its record is read where it was.
  EXPECT_EQ(k.ops[ValueId(r.other)], G_K_LOAD);
}

TEST(LentRecords, NothingWithoutALentParameterOrBeforeABranch) {
  for (const bool branch : {false, true}) {
    SCOPED_TRACE(branch);
    Kir k = kir_new();
    const Lent r = lent_fn(k, branch);
    EXPECT_EQ(lent_records(k, r.fn, branch ? 1 : 2), 0);
    EXPECT_EQ(k.ops[ValueId(r.rec2)], G_K_LOAD);
    EXPECT_EQ(as<HLoad>(k, ValueId(r.len2)).object.raw(), r.rec2);
    EXPECT_NE(as<HLoad>(k, ValueId(r.len)).fixed, G_HL_FIXED);
  }
}

}  // namespace
}  // namespace kvc
