// Typed ids: two id types neither convert nor compare, a table by one id
// type is indexed by it alone, each type keeps its own "none", and an id
// keeps every value a table of 32-bit rows can name.
#include "support/ids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <unordered_set>

namespace kvc {
namespace {

template <class A, class B>
constexpr bool converts_either_way = std::is_convertible_v<A, B> || std::is_convertible_v<B, A>;
template <class A, class B>
constexpr bool compares = requires(A a, B b) { a == b; } || requires(A a, B b) { a < b; };
template <class Table, class I>
constexpr bool indexes = requires(Table v, I i) { v[i]; };

template <class A, class B>
constexpr bool kept_apart = !converts_either_way<A, B> && !compares<A, B> && !compares<B, A> &&
                            !indexes<IdVec<A, int>, B> && !indexes<IdVec<B, int>, A>;

static_assert(!std::is_convertible_v<NodeId, TypeId>);
static_assert(kept_apart<NodeId, TypeId>);
static_assert(kept_apart<NodeId, NameId>);
static_assert(kept_apart<NodeId, ListId>);
static_assert(kept_apart<NameId, TypeId>);
static_assert(kept_apart<NameId, ListId>);
static_assert(kept_apart<TypeId, ListId>);
// A declaration is named by its node.
static_assert(std::is_same_v<DeclId, NodeId>);
static_assert(kept_apart<DeclId, TypeId> && kept_apart<DeclId, NameId>);

// A raw integer makes an id only when asked to, and indexes no table.
static_assert(!std::is_convertible_v<int64_t, NodeId> && std::is_constructible_v<NodeId, int64_t>);
static_assert(!indexes<IdVec<NodeId, int>, int64_t> && !indexes<IdVec<NodeId, int>, int>);
static_assert(indexes<IdVec<NodeId, int>, NodeId> && indexes<const IdVec<TypeId, int>, TypeId>);

// Ids of one type compare; an id reads as a raw integer only by name,
// and a table by ids takes no raw index.
static_assert(compares<NodeId, NodeId> && compares<TypeId, TypeId>);
static_assert(!std::is_convertible_v<NodeId, int64_t> && !std::is_convertible_v<int64_t, NodeId>);
static_assert(!indexes<IdVec<NodeId, int>, int> && !indexes<IdVec<TypeId, int>, int>);

static_assert(sizeof(NodeId) == 4 && sizeof(NameId) == 4 && sizeof(TypeId) == 4 && sizeof(ListId) == 4);
static_assert(std::is_trivially_copyable_v<NodeId>);

TEST(Ids, NoneIsWhatEachTableUses) {
  // Node 0 and list 0 stand for no node and the empty list; name 0 is a
  // keyword and type 0 is void, so theirs is -1.
  EXPECT_EQ(NodeId::none().raw(), 0);
  EXPECT_EQ(ListId::none().raw(), 0);
  EXPECT_EQ(NameId::none().raw(), -1);
  EXPECT_EQ(TypeId::none().raw(), -1);
  EXPECT_TRUE(NameId().is_none());
  EXPECT_TRUE(TypeId().is_none());
  EXPECT_FALSE(NameId(0).is_none());
  EXPECT_FALSE(TypeId(0).is_none());
}

TEST(Ids, KeepEveryValueOf32Bits) {
  for (int64_t raw : {int64_t{INT32_MIN}, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{INT32_MAX}})
    EXPECT_EQ(NodeId(raw).raw(), raw);
  EXPECT_LT(TypeId(-1), TypeId(0));
  EXPECT_LT(NodeId(3), NodeId(INT32_MAX));
}

TEST(Ids, TableGrowsAndIsReadByItsIds) {
  IdVec<TypeId, int> sizes;
  const TypeId a = sizes.push_back(8);
  const TypeId b = sizes.push_back(16);
  EXPECT_EQ(a, TypeId(0));
  EXPECT_EQ(b, TypeId(1));
  sizes[a] += 1;
  EXPECT_EQ(sizes[a], 9);
  EXPECT_EQ(sizes[b], 16);
  EXPECT_TRUE(sizes.has(b));
  EXPECT_FALSE(sizes.has(TypeId::none()));
  EXPECT_FALSE(sizes.has(TypeId(2)));
}

TEST(Ids, HashSetsTellIdsApart) {
  std::unordered_set<NameId> seen;
  for (int64_t raw = -1; raw < 100; raw++) seen.insert(NameId(raw));
  seen.insert(NameId(5));
  EXPECT_EQ(seen.size(), 101u);
  EXPECT_EQ(seen.count(NameId(99)), 1u);
  EXPECT_EQ(seen.count(NameId(100)), 0u);
}

}  // namespace
}  // namespace kvc
