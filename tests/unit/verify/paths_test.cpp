// The verifier's access paths (what a write or a mut reference forgets, the
// join of field paths, a call argument's paths), its index and divisor
// obligations, and the change classes of a loop body.
#include <gtest/gtest.h>

#include "verify_fixture.h"

namespace kvc::test {
namespace {

struct Paths : Verified {
  using Verified::Verified;
  // The nodes of one kind, in the order they were made.
  std::vector<int64_t> nodes(int64_t kind) { return nodes_of(tree(), kind); }
};

const char* kStruct =
    "struct S { a: i64; items: i64[]; name: string; inner: T; k: u64; }\n"
    "struct T { b: i64; }\n";

TEST(VerifyPaths, LookupsForgettingAndTheChangeCounter) {
  Paths t(std::string(kStruct) + "fn f(x: S) -> i64 { return 0; }\nfn main() -> i32 { return 0; }\n");
  t.params("f");
  VerifierState& s = t.st();
  const NameId x = t.name("x"), a = t.name("a"), items = t.name("items"), name = t.name("name");
  const int64_t la = path_len(s, x, items);
  EXPECT_EQ(path_len(s, x, items), la);
  const int64_t va = path_val(s, x, a, 0, 9);
  EXPECT_EQ(path_val(s, x, a, 0, 100), va);
  EXPECT_EQ(atom_hi(s, va), 9);
  // kill_field moves the last row into the removed one's place.
  path_len(s, x, name);
  path_len(s, NameId(99), name);
  kill_field(s, x, items);
  EXPECT_EQ(s.lp_root, (std::vector<NameId>{NameId(99), x}));
  EXPECT_EQ(s.lp_field, (std::vector<NameId>{name, name}));
  EXPECT_NE(path_len(s, x, items), la);  // a fresh atom, without the old facts
  // Every forgetting raises the change counter, whether or not a row went.
  const int64_t c0 = s.change_counter;
  kill_field(s, NameId(12345), a);
  kill_paths(s, NameId(12345));
  EXPECT_EQ(s.change_counter, c0 + 2);
  kill_paths(s, x);
  EXPECT_EQ(s.lp_root, (std::vector<NameId>{NameId(99)}));
  EXPECT_TRUE(s.fp_root.empty());
}

TEST(VerifyPaths, WhatAWriteOrAMutReferenceForgets) {
  Paths t(std::string(kStruct) +
          "fn f(mut x: S, mut xs: S[], i: i64, mut r: &S) -> i64 {\n"
          "  x.a = 1;\n"
          "  x.inner.b = 2;\n"
          "  x.items[i] = 3;\n"
          "  xs[i].a = 4;\n"
          "  (*r).a = 5;\n"
          "  { let p = mut &x; }\n"
          "  { let q = mut &x.inner.b; }\n"
          "  { let u = mut &x.items[i]; }\n"
          "  return 0;\n"
          "}\n"
          "fn main() -> i32 { return 0; }\n");
  t.params("f");
  const NameId a = t.name("a"), inner = t.name("inner");
  std::vector<NodeId> targets;
  for (int64_t as : t.nodes(G_E_ASSIGN)) targets.push_back(AssignNode<const SyntaxTree>{t.tree(), NodeId(as)}.target());
  ASSERT_EQ(targets.size(), 5u);
  const int64_t want[] = {a.raw(), inner.raw(), -2, -2, -1};
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(first_field(*t.v, targets[i]), want[i]) << "assignment " << i;
  // A plain name and a call's result are the whole root.
  EXPECT_EQ(first_field(*t.v, IndexNode<const SyntaxTree>{t.tree(), targets[3]}.base()), -2);
  const std::vector<int64_t> idents = t.nodes(G_E_IDENT);
  EXPECT_EQ(first_field(*t.v, NodeId(idents[0])), -1);
  const std::vector<int64_t> refs = t.nodes(G_E_REF);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(ref_field(*t.v, NodeId(refs[0])), -1);
  EXPECT_EQ(ref_field(*t.v, NodeId(refs[1])), inner.raw());
  EXPECT_EQ(ref_field(*t.v, NodeId(refs[2])), -2);

  VerifierState& s = t.st();
  const NameId x = t.name("x");
  auto fill = [&] {
    kill_paths(s, x);
    path_val(s, x, a, 0, 9);
    path_len(s, x, t.name("items"));
  };
  // x.items[i] = v and &mut x.items[i] forget nothing; x.a = v forgets
  // (x, a) only; &mut x forgets every path and renews x's own atoms.
  fill();
  assign_kills(*t.v, targets[2], x);
  ref_kills(*t.v, NodeId(refs[2]));
  EXPECT_EQ(s.fp_root.size() + s.lp_root.size(), 2u);
  assign_kills(*t.v, targets[0], x);
  EXPECT_TRUE(s.fp_root.empty());
  EXPECT_EQ(s.lp_root.size(), 1u);
  fill();
  const int64_t before = t.atom("x");
  ref_kills(*t.v, NodeId(refs[0]));
  EXPECT_TRUE(s.fp_root.empty() && s.lp_root.empty());
  EXPECT_NE(t.atom("x"), before);
}

TEST(VerifyPaths, TheJoinOfAFieldPathSpansTheArms) {
  Paths t(std::string(kStruct) + "fn f(x: S) -> i64 { return 0; }\nfn main() -> i32 { return 0; }\n");
  t.params("f");
  VerifierState& s = t.st();
  const NameId x = t.name("x"), a = t.name("a"), k = t.name("k"), items = t.name("items");
  const int64_t old_a = path_val(s, x, a, 0, 10);
  path_val(s, x, k, 0, G_V_MAX, true);
  path_len(s, x, items);
  const PathSnap snap = path_snap(s);
  std::vector<int64_t> records;
  // First arm: x.a gets [3, 4], x.k a value whose top is unknown.
  kill_field(s, x, a);
  path_val(s, x, a, 3, 4);
  kill_field(s, x, k);
  const int64_t nk = path_val(s, x, k, 0, G_V_MAX, true);
  const int64_t y = new_atom(s, 0, G_V_MAX, true);
  add_fact(s, nk, y, -1);  // below another unknown top: still no bound
  paths_changed(s, snap, records);
  path_restore(s, snap);
  // Second arm: leaves x.a, bounds x.k, forgets the length of x.items.
  kill_field(s, x, items);
  kill_field(s, x, k);
  path_val(s, x, k, 0, 5);
  paths_changed(s, snap, records);
  path_restore(s, snap);
  EXPECT_EQ(records.size(), 5u * 5);
  kill_roots(*t.v, records);
  const int64_t ja = path_val(s, x, a, 0, 0);
  EXPECT_NE(ja, old_a);
  EXPECT_EQ(atom_lo(s, ja), 0);
  EXPECT_EQ(atom_hi(s, ja), 10);
  EXPECT_EQ(hi_plus(s, path_val(s, x, k, 0, 0), 0), G_V_MAX);
  for (size_t i = 0; i < s.lp_root.size(); i++) EXPECT_FALSE(s.lp_root[i] == x && s.lp_field[i] == items);
}

TEST(VerifyPaths, ArgumentPathsAndLengths) {
  Paths t(std::string(kStruct) +
          "fn f(x: S, r: &S, fixed: i64[4]) -> i64 { let m = x.items; let n = fixed[0]; let o = r.a; return 0; }\n"
          "fn main() -> i32 { return 0; }\n");
  t.params("f");
  VerifierState& s = t.st();
  const NameId x = t.name("x");
  const std::vector<int64_t> idents = t.nodes(G_E_IDENT);
  NodeId xid, fixed;
  for (int64_t id : idents) {
    const NameId n = Ident<const SyntaxTree>{t.tree(), NodeId(id)}.name();
    if (n == x && xid.is_none()) xid = NodeId(id);
    if (n == t.name("fixed") && fixed.is_none()) fixed = NodeId(id);
  }
  const ArgPaths p = arg_paths(*t.v, xid);
  EXPECT_EQ(p.len_fields, (std::vector<NameId>{t.name("items"), t.name("name")}));
  EXPECT_EQ(p.val_fields, (std::vector<NameId>{t.name("a"), t.name("k")}));
  link_paths(s, t.name("p"), p);
  EXPECT_EQ(path_len(s, t.name("p"), t.name("items")), p.len_atoms[0]);
  EXPECT_EQ(path_val(s, t.name("p"), t.name("a"), 0, 0), p.val_atoms[0]);
  const std::vector<int64_t> fields = t.nodes(G_E_FIELD);
  EXPECT_TRUE(arg_paths(*t.v, NodeId(fields[0])).len_fields.empty());
  // A fixed-length array has a constant length, a new atom each time.
  const int64_t l1 = len_of(*t.v, fixed), l2 = len_of(*t.v, fixed);
  EXPECT_NE(l1, l2);
  EXPECT_EQ(atom_lo(s, l1), 4);
  EXPECT_EQ(atom_hi(s, l1), 4);
  EXPECT_EQ(len_of(*t.v, NodeId(fields[0])), path_len(s, x, t.name("items")));
}

TEST(VerifyObligations, IndexesAndTheFactsAnAccessLeaves) {
  Paths t(
      "fn f(xs: i64[], ys: i64[4], i: i64) -> i64 { let a = xs[i]; let b = ys[i]; return 0; }\n"
      "fn main() -> i32 { return 0; }\n");
  t.params("f");
  const std::vector<int64_t> ix = t.nodes(G_E_INDEX);
  const NodeId xs = IndexNode<const SyntaxTree>{t.tree(), NodeId(ix[0])}.base();
  const NodeId ys = IndexNode<const SyntaxTree>{t.tree(), NodeId(ix[1])}.base();
  const int64_t i = t.atom("i");
  struct Row {
    NodeId base;
    BoundedValue val;
    bool proven;
  } rows[] = {
      {ys, val_const(3), true},  {ys, val_const(4), false},  {ys, val_const(-1), false},
      {xs, val_const(0), false},  // a growable array needs a fact
      {ys, val_range(0, 3), true}, {ys, val_range(0, 4), false},
      {ys, BoundedValue{G_V_MIN, G_V_MAX, i, 0}, false},
  };
  for (const Row& r : rows) {
    const int64_t before = t.modes.count;
    EXPECT_EQ(index_check_at(*t.v, NodeId(ix[0]), r.base, r.val, "try"), r.proven) << r.val.lo << " " << r.val.hi;
    EXPECT_EQ(t.modes.count - before, r.proven ? 0 : 1);
  }
  // After xs[i], proven or not, 0 <= i < xs.len holds; not inside ??.
  const BoundedValue iv{G_V_MIN, G_V_MAX, i, 0};
  VMark m = vmark(t.st());
  t.st().index_fact_depth = 1;
  index_facts(*t.v, xs, NodeId(t.nodes(G_E_IDENT)[0]), iv);
  EXPECT_FALSE(index_in_bounds(*t.v, iv, len_of(*t.v, xs)));
  t.st().index_fact_depth = 0;
  index_facts(*t.v, xs, NodeId(t.nodes(G_E_IDENT)[0]), iv);
  EXPECT_TRUE(index_in_bounds(*t.v, iv, len_of(*t.v, xs)));
  vrestore(t.st(), m);
  // A negative lower bound is reported without looking at the length.
  const size_t atoms = t.st().base_lo.size();
  EXPECT_FALSE(index_check_at(*t.v, NodeId(ix[1]), ys, val_range(-1, 2), "try"));
  EXPECT_EQ(t.st().base_lo.size(), atoms);
}

TEST(VerifyObligations, DivisorsZeroAndTheLeastValue) {
  Paths t("fn f(a: i64, u: u64) -> i64 { return a / 2; }\nfn main() -> i32 { return 0; }\n");
  t.params("f");
  const int64_t node = t.nodes(G_E_BIN)[0];
  const BoundedValue a{G_V_MIN, G_V_MAX, t.atom("a"), 0};
  struct Row {
    BoundedValue dividend, divisor;
    TypeId type;
    bool division;
    int64_t answer, reports;
    std::string code;
  } rows[] = {
      {a, val_range(0, 5), TY_I64, true, 1, 1, "E0811"},
      {val_range(0, 9), val_range(0, 5), TY_I64, true, 0, 1, "E0811"},
      {a, val_range(-3, -1), TY_I64, true, 1, 1, "E0810"},
      {val_range(0, G_V_MAX), val_range(-3, -1), TY_I64, true, 0, 0, ""},
      {a, val_range(-3, -1), TY_U64, true, 0, 0, ""},
      {a, val_range(-1, 1), TY_I64, false, 0, 1, "E0811"},
      {a, val_range(-1, -1), TY_I64, false, 0, 0, ""},
  };
  for (const Row& r : rows) {
    const int64_t before = t.modes.count;
    EXPECT_EQ(divisor_check(*t.v, NodeId(node), r.dividend, r.divisor, r.type, r.division), r.answer)
        << r.divisor.lo << " " << r.divisor.hi;
    EXPECT_EQ(t.modes.count - before, r.reports) << r.divisor.lo << " " << r.divisor.hi;
  }
}

}  // namespace
}  // namespace kvc::test
