// The syntax tree store: node 0, list making with nesting, and the node
// kind numbering that every later phase switches on.
#include <gtest/gtest.h>

#include <set>

#include "syntax/ast.h"

namespace kvc {
namespace {

TEST(SyntaxTree, FreshTreeAndFirstNode) {
  SyntaxTree t = ast_new();
  EXPECT_EQ(t.size(), 1);
  EXPECT_EQ(t.kinds[0], 0);
  EXPECT_EQ(t.span_starts[0], -1);
  EXPECT_EQ(t.span_ends[0], -1);
  EXPECT_EQ(list_len(t, 0), 0);
  int64_t n = node_new(t, G_E_INT, 3, 7, 9);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(t.kinds[n], G_E_INT);
  EXPECT_EQ(t.files[n], 3);
  EXPECT_EQ(t.tokens[n], 7);
  EXPECT_EQ(t.lines[n], 9);
  EXPECT_EQ(t.span_starts[n], -1);
  EXPECT_EQ(t.span_ends[n], -1);
  for (auto* v : {&t.a, &t.b, &t.c, &t.d, &t.e, &t.f, &t.g, &t.h}) EXPECT_EQ((*v)[n], 0);
  int64_t m = node_new(t, G_E_FIELD, 3, 8, 9, 42);
  EXPECT_EQ(t.span_starts[m], 42);
  EXPECT_EQ(t.span_ends[m], -1);
}

// Whatever layout a slot has (32 bits per row, or only the rows that set
// it), every node reads back what was written to it and 0 elsewhere.
TEST(SyntaxTree, EverySlotReadsBackOnEveryNode) {
  SyntaxTree t = ast_new();
  SlotColumn* slots[] = {&t.a, &t.b, &t.c, &t.d, &t.e, &t.f, &t.g, &t.h};
  const int64_t values[] = {1, -1, int64_t{1} << 40, 2147483647, -(int64_t{1} << 33)};
  auto want = [&](int64_t s, int64_t n) {
    return n % (s + 2) == 0 ? values[(n + s) % 5] + s : 0;
  };
  for (int64_t n = 1; n < 5000; n++) {
    ASSERT_EQ(node_new(t, G_E_CALL, 1, n, 1), n);
    for (int64_t s = 0; s < 8; s++)
      if (want(s, n) != 0) (*slots[s])[static_cast<size_t>(n)] = want(s, n);
  }
  for (int64_t n = 1; n < 5000; n++)
    for (int64_t s = 0; s < 8; s++)
      ASSERT_EQ((*slots[s])[static_cast<size_t>(n)], want(s, n)) << "slot " << s << " node " << n;
}

TEST(SyntaxTree, ListsNestAndKeepOrder) {
  SyntaxTree t = ast_new();
  // Nothing pushed: the empty list, and the pool is unchanged.
  EXPECT_EQ(list_finish(t, 0), 0);
  EXPECT_EQ(t.list_pool.size(), 1u);

  int64_t outer = static_cast<int64_t>(t.list_stack.size());
  t.list_stack.push_back(10);
  t.list_stack.push_back(11);
  int64_t inner = static_cast<int64_t>(t.list_stack.size());
  t.list_stack.push_back(20);
  t.list_stack.push_back(21);
  t.list_stack.push_back(22);
  int64_t l1 = list_finish(t, inner);
  EXPECT_EQ(list_items(t, l1), (std::vector<int64_t>{20, 21, 22}));
  EXPECT_EQ(t.list_stack, (std::vector<int64_t>{10, 11}));
  t.list_stack.push_back(l1);
  int64_t l2 = list_finish(t, outer);
  EXPECT_EQ(l2, l1 + 3 + 1);  // ids differ by the first list's length + 1
  EXPECT_EQ(list_items(t, l2), (std::vector<int64_t>{10, 11, l1}));
  EXPECT_TRUE(t.list_stack.empty());
}

TEST(SyntaxTree, KindNumbering) {
  std::set<int64_t> ids;
  std::set<std::string_view> names;
  for (const auto& k : G_NODE_KINDS) {
    ids.insert(k.id);
    names.insert(k.name);
    EXPECT_GT(k.id, 0);
    EXPECT_LT(k.id, 100);
  }
  EXPECT_EQ(ids.size(), 93u);
  EXPECT_EQ(names.size(), 93u);
  std::set<int64_t> unused;
  for (int64_t i = 0; i < 100; i++)
    if (!ids.count(i)) unused.insert(i);
  EXPECT_EQ(unused, (std::set<int64_t>{0, 48, 49, 69, 77, 78, 79}));
  // A few numbers that later phases rely on.
  EXPECT_EQ(G_E_VARIANT, 47);
  EXPECT_EQ(G_M_SELARM, 68);
  EXPECT_EQ(G_D_IFACE, 75);
  EXPECT_EQ(G_T_INFER, 92);
  EXPECT_EQ(G_E_BUILD, 99);
  EXPECT_EQ(node_kind_name(G_S_FOROF), "S_FOROF");
}

}  // namespace
}  // namespace kvc
