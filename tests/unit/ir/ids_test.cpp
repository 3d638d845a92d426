// The typed ids of KIR: no id converts to another or to a raw integer, a
// column takes only its own id, the record's tables, building calls and
// passes are typed; and at run time what each id's none, order and column
// access are.
#include "ir/ids.h"

#include <gtest/gtest.h>

#include <concepts>
#include <stdexcept>
#include <type_traits>

#include "ir/cfg.h"
#include "ir/kir.h"
#include "ir/opt.h"

namespace kvc {
namespace {

// A is neither converted nor constructed into B, and never compares with it.
template <class A, class B>
constexpr bool kept_apart() {
  return !std::is_convertible_v<A, B> && !std::is_constructible_v<B, A> &&
         !std::equality_comparable_with<A, B> && !std::totally_ordered_with<A, B>;
}

// Every ordered pair of distinct types of the list is kept apart.
template <class... Ids>
constexpr bool pairwise_apart() {
  auto from = []<class A>() { return ((std::is_same_v<A, Ids> || kept_apart<A, Ids>()) && ...); };
  return (from.template operator()<Ids>() && ...);
}

static_assert(pairwise_apart<ValueId, BlockId, FuncId, PoolList>());

// Raw integers come in and go out only by name.
template <class Id>
constexpr bool explicit_raw() {
  return !std::is_convertible_v<int32_t, Id> && !std::is_convertible_v<Id, int32_t> &&
         !std::is_convertible_v<Id, int64_t> && !std::is_convertible_v<Id, bool> &&
         std::is_constructible_v<Id, int32_t> && sizeof(Id) == 4 &&
         std::is_trivially_copyable_v<Id>;
}
static_assert(explicit_raw<ValueId>() && explicit_raw<BlockId>() && explicit_raw<FuncId>() &&
              explicit_raw<PoolList>());
// They are ids of the compiler's one id template, and stay apart from the
// syntax ids.
static_assert(is_id_v<ValueId> && is_id_v<BlockId> && is_id_v<FuncId> && is_id_v<PoolList>);
template <class A, class B>
constexpr bool never_meet() {
  return !std::is_convertible_v<A, B> && !std::is_convertible_v<B, A> &&
         !std::equality_comparable_with<A, B>;
}
static_assert(never_meet<ValueId, NodeId>() && never_meet<BlockId, TypeId>() &&
              never_meet<FuncId, NameId>() && never_meet<PoolList, ListId>());

// A column indexed by one id type refuses the others.
template <class Column, class Index>
constexpr bool indexes = requires(Column& c, const Column& cc, Index i) {
  c[i];
  cc[i];
  cc.at(i);
};
static_assert(indexes<IdVec<BlockId, int32_t>, BlockId>);
static_assert(!indexes<IdVec<BlockId, int32_t>, ValueId>);
static_assert(!indexes<IdVec<BlockId, int32_t>, FuncId>);
static_assert(!indexes<IdVec<ValueId, int32_t>, BlockId>);
static_assert(!indexes<IdVec<FuncId, int32_t>, PoolList>);

// The record's columns: instructions by value, blocks by block id,
// functions by function index.
static_assert(indexes<decltype(Kir::ops), ValueId> && !indexes<decltype(Kir::ops), BlockId>);
static_assert(indexes<decltype(Kir::next), ValueId> && !indexes<decltype(Kir::next), FuncId>);
static_assert(indexes<decltype(Kir::blk_first), BlockId> &&
              !indexes<decltype(Kir::blk_first), ValueId>);
static_assert(indexes<decltype(Kir::term_a), BlockId> && !indexes<decltype(Kir::term_a), ValueId>);
static_assert(indexes<decltype(Kir::fn_first), FuncId> &&
              !indexes<decltype(Kir::fn_first), BlockId>);

// The building calls take the id their argument names (the calls are
// written over a template parameter so that a refused call is a false
// requirement, not an error).
template <class A>
constexpr bool appends_to = requires(Kir& k, A a) {
  { inst(k, a, G_K_NOP, 0, 0, 0) } -> std::same_as<ValueId>;
};
template <class A>
constexpr bool terminates = requires(Kir& k, A a) { terminate(k, a, G_TM_JMP, 0, 0, 0); };
template <class A, class B>
constexpr bool moves = requires(Kir& k, A a, B b) { move_insts(k, a, b); };
template <class A>
constexpr bool has_operands = requires(Kir& k, A a) { op_nth(k, a, 0); };
template <class A>
constexpr bool covers = requires(Kir& k, A a) { fn_cover_new(k, a); };
static_assert(appends_to<BlockId> && !appends_to<ValueId> && !appends_to<FuncId>);
static_assert(terminates<BlockId> && !terminates<ValueId>);
static_assert(moves<BlockId, BlockId> && !moves<BlockId, ValueId> && !moves<ValueId, ValueId>);
static_assert(has_operands<ValueId> && !has_operands<BlockId>);
static_assert(covers<FuncId> && !covers<ValueId> && !covers<BlockId>);

// A pass and the graph it builds take a function index, never a raw one.
template <class A>
constexpr bool builds_cfg = requires(const Kir& k, A a) { build_cfg(k, a); };
template <class A>
constexpr bool simplifies = requires(Kir& k, A a) { simplify(k, a); };
static_assert(builds_cfg<FuncId> && !builds_cfg<int32_t> && !builds_cfg<BlockId>);
static_assert(simplifies<FuncId> && !simplifies<int32_t> && !simplifies<ValueId>);

TEST(KirIds, NoneOrderAndRaw) {
  EXPECT_EQ(ValueId::none().raw(), -1);
  EXPECT_EQ(BlockId::none().raw(), -1);
  EXPECT_EQ(FuncId::none().raw(), -1);
  EXPECT_EQ(PoolList::none().raw(), 0);
  EXPECT_TRUE(ValueId().is_none());
  EXPECT_TRUE(PoolList().is_none());
  EXPECT_FALSE(ValueId(0).is_none());
  EXPECT_FALSE(PoolList(1).is_none());
  EXPECT_LT(BlockId(2), BlockId(10));
  EXPECT_EQ(FuncId(3), FuncId(3));
  EXPECT_NE(FuncId(3), FuncId::none());
}

TEST(KirIds, ColumnAccess) {
  IdVec<BlockId, int32_t> col;
  EXPECT_EQ(col.next_id(), BlockId(0));
  col.push_back(5);
  col.push_back(6);
  EXPECT_EQ(col.next_id(), BlockId(2));
  col[BlockId(1)] = 7;
  EXPECT_EQ(col[BlockId(0)], 5);
  EXPECT_EQ(col.at(BlockId(1)), 7);
  EXPECT_TRUE(col.has(BlockId(1)));
  EXPECT_FALSE(col.has(BlockId(2)));
  EXPECT_FALSE(col.has(BlockId::none()));
  EXPECT_THROW(col.at(BlockId(2)), std::out_of_range);
  EXPECT_THROW(col.at(BlockId::none()), std::out_of_range);
}

// Building through the typed calls numbers blocks, values and functions in
// their own sequences.
TEST(KirIds, TypedBuilding) {
  Kir k = kir_new(8);
  BlockId b0 = new_block(k), b1 = new_block(k);
  EXPECT_EQ(b0, BlockId(0));
  EXPECT_EQ(b1, BlockId(1));
  ValueId c = inst(k, b1, G_K_CONST, 4, 0, 0);
  ValueId n = inst(k, b1, G_K_NEG, c.raw(), 0, 0);
  EXPECT_EQ(c, ValueId(0));
  EXPECT_EQ(op_nth(k, n, 0), c);
  EXPECT_TRUE(op_nth(k, n, 1).is_none());
  terminate(k, b0, G_TM_JMP, b1.raw(), 0, 0);
  const int32_t blocks[] = {static_cast<int32_t>(b0.raw()), static_cast<int32_t>(b1.raw())};
  FuncId f = kir_add_fn(k, "K_f", PoolList(kir_list(k, blocks)), c, 2, 0, false, false);
  EXPECT_EQ(f, FuncId(0));
  EXPECT_EQ(list_at(k, PoolList(k.fn_blocks[f]), 1), b1.raw());
  EXPECT_EQ(k.blk_first[b1], c.raw());
  EXPECT_EQ(k.blk_first[b0], ValueId::none().raw());
}

}  // namespace
}  // namespace kvc
