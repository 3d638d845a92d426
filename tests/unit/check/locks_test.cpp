// Lock places and the records of locked statements; the drop effects of
// types and the global-borrow notes of drops and temporaries.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "check_fixture.h"

namespace kvc::test {
namespace {

// The tests pick nodes from this source by position: f's return gives the four field expressions
// in written order, and f's return is also the first return statement. A field expression or a
// function added ahead of them shifts those indexes. No function here uses the alias L, so the
// lock tests call lk_use by hand with its type.
constexpr const char* kLocked =
    "struct C { n: i64; m: i64; }\n"
    "type L = Shared(Mutex(C));\n"
    "fn f(s: &C, t: &C) -> i64 { return s.n + (*s).n + s.m + t.n; }\n"
    "fn main() -> i32 { return 0; }\n";

TEST(Locks, SamePlaceComparesKindsNamesAndFields) {
  Checked c(kLocked);
  const Checker& ck = c.c();
  const std::vector<NodeId> fields = node_ids_of(c.tree(), G_E_FIELD);
  ASSERT_EQ(fields.size(), 4u);  // s.n, (*s).n, s.m, t.n
  const NodeId sn(fields[0]), dn(fields[1]), sm(fields[2]), tn(fields[3]);
  const NodeId s(FieldNode{c.tree(), sn}.base()), ds(FieldNode{c.tree(), dn}.base());
  EXPECT_TRUE(lk_same_place(ck, sn, sn));
  // The s of s.n and the s of s.m are two nodes, so the match has to come from their kind and
  // name, not from the node id.
  EXPECT_TRUE(lk_same_place(ck, s, FieldNode{c.tree(), sm}.base()));
  EXPECT_FALSE(lk_same_place(ck, s, ds));  // s and *s differ
  EXPECT_FALSE(lk_same_place(ck, sn, dn));
  EXPECT_FALSE(lk_same_place(ck, sn, sm));
  EXPECT_FALSE(lk_same_place(ck, sn, tn));
  // A place may go through a dereference, as (*s).n does; the sum on the next line is a value and
  // names no place.
  EXPECT_TRUE(lk_place(ck, dn));
  EXPECT_FALSE(lk_place(ck, NodeId(node_ids_of(c.tree(), G_E_BIN)[0])));
}

TEST(Locks, OnlyAStatementsFirstLockInAnAsyncFunctionWaits) {
  Checked c(kLocked);
  Checker& ck = c.c();
  reset_function(ck);
  const TypeId locked(c.alias_type_id("L"));
  const std::vector<NodeId> fields = node_ids_of(c.tree(), G_E_FIELD);
  const NodeId s(FieldNode{c.tree(), fields[0]}.base()), t(FieldNode{c.tree(), fields[3]}.base());
  for (bool async : {false, true}) {
    const NodeId stmt = new_node(ck, G_S_EXPR, node_ids_of(c.tree(), G_S_RETURN)[0]);
    // Both rounds share one checker and its lists keep growing, so each round measures from the
    // sizes it starts with.
    const size_t waits = ck.lock_waits.size(), uses = ck.lock_uses.size();
    ck.body().fn_async = async;
    ck.lock_stmt = stmt.raw();
    // Three calls leave two records: the second names the place s again and adds none, while t is
    // a new place. In the async round only the first of them also adds a wait.
    lk_use(ck, s, locked, 0);
    lk_use(ck, s, locked, 1);
    lk_use(ck, t, locked, 0);
    ck.lock_stmt = 0;
    EXPECT_EQ(ck.lock_uses.size() - uses, 2u);
    // This has to stop the test on a mismatch, because back() on an empty vector below is
    // undefined.
    ASSERT_EQ(ck.lock_waits.size() - waits, async ? 1u : 0u);
    if (async) {
      EXPECT_EQ(syn::kind(c.tree(), ck.lock_waits.back().await), G_E_AWAIT);
      EXPECT_EQ(ck.lock_waits.back().stmt, stmt);
    }
  }
  // A Shared without a lock is no lock use, anywhere.
  const int64_t before = static_cast<int64_t>(ck.lock_uses.size());
  // lock_stmt is 0 by now, so this call is made outside a statement. Shared(C) has no Mutex
  // inside, and the call must return without adding a record.
  lk_use(ck, s, types_add(ck.types, G_TK_SHARED, decl_ty(ck, c.decl_id("C")).raw(), 0), 1);
  EXPECT_EQ(static_cast<int64_t>(ck.lock_uses.size()), before);
}

TEST(Locks, AnAwaitOnlyCountsInAStatementThatLocks) {
  Checked c(kLocked);
  Checker& ck = c.c();
  reset_function(ck);
  const TypeId locked(c.alias_type_id("L"));
  const NodeId s(FieldNode{c.tree(), node_ids_of(c.tree(), G_E_FIELD)[0]}.base());
  const NodeId stmt = node_ids_of(c.tree(), G_S_RETURN)[0];
  const NodeId w(new_node(ck, G_E_AWAIT, stmt));
  for (bool locks : {false, true}) {
    ck.lock_stmt = stmt.raw();
    lk_open(ck, stmt);
    if (locks) lk_use(ck, s, locked, 0);
    lk_await(ck, w);
    // Only lk_close runs under error_of: the lock and the await are each accepted when met, and
    // the refusal comes when the statement closes and both are known.
    const std::string e = error_of([&] { lk_close(ck); });
    ck.lock_stmt = 0;
    EXPECT_EQ(e, locks ? "E0447 a lock is not held across an await: await first (let v = await f();), then lock" : "");
    if (!e.empty()) break;
  }
}

TEST(Locks, ButCancelledKeepsTheOtherFailuresInOrder) {
  Checked c("fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  EXPECT_EQ(syn::nlen(c.tree(), but_cancelled(ck, ListId::none())), 0);
  const NameId bad = c.name_id("Bad"), worse = c.name_id("Worse");
  // Cancelled stands between the other two, so a result of Bad, Worse shows that the gap closes
  // and the order holds.
  const ListId l = but_cancelled(ck, node_list(ck, {bad.raw(), c.name("Cancelled"), worse.raw()}));
  ASSERT_EQ(syn::nlen(c.tree(), l), 2);
  EXPECT_EQ(syn::name_at(c.tree(), l, 0), bad);
  EXPECT_EQ(syn::name_at(c.tree(), l, 1), worse);
}

// ---- drop effects --------------------------------------------------------------------------

constexpr const char* kDrops =
    "struct S { v: i64; }\n"
    "impl S as Drop { fn drop(mut self: &S) -> void { } }\n"
    "struct Box(T) { item: T; }\n"
    "struct A { b: B?; }\n"
    "struct B { a: A?; }\n"
    "enum E { X, Y }\n"
    "enum U { Holds(s: S), Empty }\n"
    "type T1 = S;\ntype T2 = S[];\ntype T3 = S?;\ntype T4 = Shared(S);\ntype T5 = Sealed(S);\n"
    "type T6 = fn() -> i64;\ntype T7 = &S;\ntype T8 = Weak(S);\ntype T9 = E;\ntype T10 = string;\n"
    "type T11 = Box(S);\ntype T12 = Box(bool);\ntype T13 = U;\ntype T14 = A;\n"
    "var g: i64 = 0;\nvar h: i64 = 0;\nlet k: i64 = 0;\n"
    "fn main() -> i32 { return 0; }\n";

TEST(DropEffects, WhichTypesMayRunAUserDrop) {
  Checked c(kDrops);
  Checker& ck = c.c();
  bind_value_params(ck);
  check_conformances(ck);
  // T6 names no struct, yet a function type counts as true here; the next test gets false for one
  // in a program without a Drop implementation. T11 and T12 share the struct Box and differ only
  // in its argument, so the answer follows the type argument.
  const std::pair<const char*, bool> cases[] = {
      {"T1", true},   {"T2", true},  {"T3", true},   {"T4", true},   {"T5", true},
      {"T6", true},   {"T7", false}, {"T8", false},  {"T9", false},  {"T10", false},
      {"T11", true},  {"T12", false}, {"T13", true}, {"T14", false},
  };
  for (const auto& [alias, yes] : cases) EXPECT_EQ(gd_type(ck, TypeId(c.alias_type_id(alias))), yes) << alias;
  // The cycle A -> B -> A is settled as a whole when A's walk ends.
  const size_t a = static_cast<size_t>(c.decl("A")), b = static_cast<size_t>(c.decl("B"));
  ASSERT_GT(ck.gd_struct_memo.size(), std::max(a, b));
  // The memo is indexed by the declaration's node. T14, the alias of A, gave false above, so 1 is
  // the settled answer no, and B holds it too without being asked for itself.
  EXPECT_EQ(ck.gd_struct_memo[a], 1);
  EXPECT_EQ(ck.gd_struct_memo[b], 1);
  EXPECT_TRUE(ck.gd_work.empty());
  // The drop functions: S's own, reached through a box and a union.
  std::vector<int64_t> fns;
  // Both calls append to the same vector. Holds(s: S) and Box(S) lead to the same drop function,
  // and it must be listed once.
  gd_fns(ck, TypeId(c.alias_type_id("T13")), fns);
  gd_fns(ck, TypeId(c.alias_type_id("T11")), fns);
  ASSERT_EQ(fns.size(), 1u);
  EXPECT_EQ(fns[0], drop_method(ck, c.decl_id("S")));
}

TEST(DropEffects, WithoutADropImplementationNothingIsRecorded) {
  Checked c("struct S { v: i64; }\ntype T1 = S;\ntype F = fn() -> i64;\nfn main() -> i32 { return 0; }\n");
  Checker& ck = c.c();
  check_conformances(ck);
  reset_function(ck);
  EXPECT_FALSE(gd_type(ck, TypeId(c.alias_type_id("F"))));
  // The node of main stands in for the expression that makes the temporary; the calls need a node
  // to record under.
  gd_made_at(ck, c.decl_id("main"), c.alias_type_id("T1"));
  gd_take(ck, c.decl_id("main"));
  EXPECT_TRUE(ck.made.rows.empty());
  // An empty taken list shows that gd_take recorded nothing either, rather than cancelling a row
  // made before.
  EXPECT_TRUE(ck.made.taken.empty());
}

// A temporary that may run a user drop and is not taken is dropped at its
// statement's end: one note per var global borrowed then. Taken into a
// destination (a let's initialiser) it is noted nowhere.
TEST(DropEffects, UntakenTemporariesNoteTheBorrowedGlobals) {
  // Each round builds its own checker, so notes from the untaken round cannot reach the taken one.
  for (bool taken : {false, true}) {
    Checked c(kDrops);
    Checker& ck = c.c();
    check_conformances(ck);
    reset_function(ck);
    for (const char* g : {"g", "h", "k"}) loan_push_at(ck, global_root(c.name_id(g)), 1, 7, c.name_id(g), ListId::none());
    const NodeId call = c.decl_id("main");
    gd_made_at(ck, call, TypeId(c.alias_type_id("T1")));
    if (taken) gd_take(ck, call);
    // This plays the statement's end, so gd_take has to come before it: a temporary still untaken
    // here counts as dropped and writes its notes.
    release_temps(ck);
    EXPECT_TRUE(ck.made.rows.empty());
    if (taken) {
      EXPECT_TRUE(ck.gb_notes.empty());
      continue;
    }
    ASSERT_EQ(ck.gb_notes.size(), 2u);  // g and h; k is a let global
    for (size_t i = 0; i < 2; i++) {
      EXPECT_EQ(ck.gb_notes[i].node, call);
      EXPECT_EQ(ck.gb_notes[i].kind, 2);
      EXPECT_EQ(ck.gb_notes[i].whole, 0);
    }
    // The notes come in the order the loans were pushed, g before h.
    EXPECT_EQ(ck.gb_notes[0].global, c.name_id("g"));
    EXPECT_EQ(ck.gb_notes[1].global, c.name_id("h"));
  }
}

TEST(DropEffects, GlobalPlacesOfFieldsAndElements) {
  Checked c(
      "struct Q { f: i64; }\n"
      "var xs: Q[] = [];\nvar g: Q = Q { f: 1 };\n"
      "fn f(i: i64) -> i64 { return xs[i].f + g.f; }\n"
      "fn main() -> i32 { return 0; }\n");
  Checker& ck = c.c();
  reset_function(ck);
  const SyntaxTree& t = c.tree();
  NodeId elem = NodeId::none(), plain = NodeId::none();
  // The two fields are found by the shape of their base, not by position: xs[i].f has an index
  // expression below it, g.f the plain name g.
  for (NodeId n : node_ids_of(t, G_E_FIELD)) {
    const NodeId base = FieldNode{t, n}.base();
    if (syn::kind(t, base) == G_E_INDEX) elem = n;
    if (syn::kind(t, base) == G_E_IDENT && Ident{t, base}.name() == c.name_id("g")) plain = n;
  }
  ASSERT_FALSE(elem.is_none());
  ASSERT_FALSE(plain.is_none());
  EXPECT_EQ(gb_place(ck, elem), c.name_id("xs"));
  EXPECT_EQ(gb_place_elem(ck, elem), c.name_id("xs"));
  EXPECT_EQ(gb_place(ck, plain), c.name_id("g"));
  // gb_place names the root global for both paths, but gb_place_elem answers only when the path
  // goes through an element, so g.f gives none.
  EXPECT_EQ(gb_place_elem(ck, plain), NameId::none());
}

}  // namespace
}  // namespace kvc::test
