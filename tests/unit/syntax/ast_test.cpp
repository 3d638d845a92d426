// The syntax tree store: node 0, list making with nesting, and the node
// kind numbering that every later phase switches on.
#include <gtest/gtest.h>

#include <set>

#include "syntax/ast.h"
#include "syntax/tree_access.h"

namespace kvc {
namespace {

// Slot s of node n, a to h by number.
int64_t slot(const SyntaxTree& t, int s, int64_t n) {
  const auto i = static_cast<size_t>(n);
  switch (s) {
    case 0: return t.a[i];
    case 1: return t.b[i];
    case 2: return t.c[i];
    case 3: return t.d[i];
    case 4: return t.e[i];
    case 5: return t.f[i];
    case 6: return t.g[i];
    default: return t.h[i];
  }
}
void set_slot(SyntaxTree& t, int s, int64_t n, int64_t v) {
  const auto i = static_cast<size_t>(n);
  switch (s) {
    case 0: t.a[i] = v; break;
    case 1: t.b[i] = v; break;
    case 2: t.c[i] = v; break;
    case 3: t.d[i] = v; break;
    case 4: t.e[i] = v; break;
    case 5: t.f[i] = v; break;
    case 6: t.g[i] = v; break;
    default: t.h[i] = v; break;
  }
}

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
  for (int s = 0; s < 8; s++) EXPECT_EQ(slot(t, s, n), 0) << "slot " << s;
  int64_t m = node_new(t, G_E_FIELD, 3, 8, 9, 42);
  EXPECT_EQ(t.span_starts[m], 42);
  EXPECT_EQ(t.span_ends[m], -1);
}

// Whatever layout a slot has (32 bits per row, or only the rows that set
// it), every node reads back what was written to it and 0 elsewhere.
TEST(SyntaxTree, EverySlotReadsBackOnEveryNode) {
  SyntaxTree t = ast_new();
  const int64_t values[] = {1, -1, int64_t{1} << 40, 2147483647, -(int64_t{1} << 33)};
  auto want = [&](int64_t s, int64_t n) {
    return n % (s + 2) == 0 ? values[(n + s) % 5] + s : 0;
  };
  for (int64_t n = 1; n < 5000; n++) {
    ASSERT_EQ(node_new(t, G_E_CALL, 1, n, 1), n);
    for (int64_t s = 0; s < 8; s++)
      if (want(s, n) != 0) set_slot(t, static_cast<int>(s), n, want(s, n));
  }
  for (int64_t n = 1; n < 5000; n++)
    for (int64_t s = 0; s < 8; s++)
      ASSERT_EQ(slot(t, static_cast<int>(s), n), want(s, n)) << "slot " << s << " node " << n;
}

// Spans, tokens and lines are kept as steps from a base per block of
// nodes: values far apart within a block, -1, values set after the node
// was made and the first value of a block all read back, in a copy and
// in a moved tree as well.
TEST(SyntaxTree, StepFieldsReadBackAcrossBlocks) {
  SyntaxTree t = ast_new();
  auto value = [](int64_t n, int64_t f) -> int64_t {
    switch ((n * 7 + f) % 6) {
      case 0: return -1;
      case 1: return n;
      case 2: return n * 100000;  // steps that do not fit a row
      case 3: return 2147483000 - n;
      case 4: return 0;
      default: return n % 3;
    }
  };
  const int64_t count = 3000;
  for (int64_t n = 1; n < count; n++) {
    ASSERT_EQ(node_new(t, G_E_CALL, 1, value(n, 2), value(n, 3), value(n, 0)), n);
    if (n % 2 == 0) t.span_ends[static_cast<size_t>(n)] = value(n, 1);
    t.a[static_cast<size_t>(n)] = n * 3;
  }
  for (int64_t n = 1; n < count; n += 3) t.span_starts[static_cast<size_t>(n)] = value(n + 1, 0);
  auto check = [&](const SyntaxTree& u) {
    for (int64_t n = 1; n < count; n++) {
      const auto i = static_cast<size_t>(n);
      ASSERT_EQ(u.span_starts[i], n % 3 == 1 ? value(n + 1, 0) : value(n, 0)) << n;
      ASSERT_EQ(u.span_ends[i], n % 2 == 0 ? value(n, 1) : -1) << n;
      ASSERT_EQ(u.tokens[i], value(n, 2)) << n;
      ASSERT_EQ(u.lines[i], value(n, 3)) << n;
      ASSERT_EQ(u.kinds[i], G_E_CALL) << n;
      ASSERT_EQ(u.a[i], n * 3) << n;
    }
  };
  check(t);
  SyntaxTree copy = t;
  copy.a[5] = 77;
  EXPECT_EQ(t.a[5], 15);  // the copy has rows of its own
  copy.a[5] = 15;
  check(copy);
  SyntaxTree moved = std::move(copy);
  check(moved);
}

// A scan by kinds visits every node of the kinds asked for, in order,
// wherever the nodes fall against the stretches of sixteen rows it skips
// (first and last rows of a stretch, neighbours, the tree's last node); a
// scan to the tree's end also visits the nodes its visits add, and reads a
// kind changed ahead of it as it then is.
TEST(SyntaxTree, ScansByKindsVisitEveryNodeInOrder) {
  SyntaxTree t = ast_new();
  auto kind_at = [](int64_t i) {
    if (i == 15 || i == 16 || i == 31 || i == 32 || i == 47 || i == 199 || i % 37 == 0) return G_E_CALL;
    return i % 23 == 0 ? G_E_IDENT : G_E_INT;
  };
  for (int64_t i = 1; i < 200; i++) node_new(t, kind_at(i), 0, 0, 0);
  auto wanted = [&](int64_t from, int64_t end) {
    std::vector<int64_t> out;
    for (int64_t i = from; i < end; i++)
      if (t.kinds[static_cast<size_t>(i)] == G_E_CALL || t.kinds[static_cast<size_t>(i)] == G_E_IDENT) out.push_back(i);
    return out;
  };
  for (const auto& [from, end] : {std::pair<int64_t, int64_t>{0, 200}, {16, 32}, {17, 31}, {48, 199}, {100, 100}}) {
    std::vector<int64_t> got;
    syn::each_of_kinds(t, {G_E_CALL, G_E_IDENT}, from, end, [&](NodeId n) { got.push_back(n.raw()); });
    EXPECT_EQ(got, wanted(from, end)) << from << " to " << end;
  }
  std::vector<int64_t> got;
  syn::each_of_kinds(t, {G_E_CALL, G_E_IDENT}, 150, -1, [&](NodeId n) {
    got.push_back(n.raw());
    if (n.raw() == 185) t.kinds[190] = static_cast<uint8_t>(G_E_IDENT);
    if (t.size() < 240) node_new(t, t.size() % 2 ? G_E_CALL : G_E_INT, 0, 0, 0);
  });
  EXPECT_EQ(t.kinds[190], G_E_IDENT);
  EXPECT_EQ(got, wanted(150, t.size()));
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

// The kind table is one to one: no number or name is used twice, each
// number names its row and nothing else names a kind; every number is one
// the tree's kind column holds and none is 0, the "no node" of node 0.
// (The numbers themselves show in the --ast dump of kinds without a
// printed form, and the dump's cases state them.)
TEST(SyntaxTree, KindTableIsOneToOne) {
  SyntaxTree t = ast_new();
  std::set<int64_t> ids;
  std::set<std::string_view> names;
  for (const auto& k : G_NODE_KINDS) {
    EXPECT_TRUE(ids.insert(k.id).second) << k.name << ": number " << k.id << " used twice";
    EXPECT_TRUE(names.insert(k.name).second) << k.name << " named twice";
    EXPECT_NE(k.id, 0) << k.name;
    EXPECT_EQ(node_kind_name(k.id), k.name);
    const int64_t n = node_new(t, k.id, 1, 1, 1);
    EXPECT_EQ(t.kinds[static_cast<size_t>(n)], k.id) << k.name << " does not fit the kind column";
  }
  for (int64_t i = -1; i <= 256; i++) {
    if (!ids.count(i)) {
      EXPECT_EQ(node_kind_name(i), "") << i;
    }
  }
}

}  // namespace
}  // namespace kvc
