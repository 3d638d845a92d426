// What types may be wrapped and what they contain: the reasons a type
// cannot be sealed, the content predicates, the std files by the installed
// std directory, and the field parts a struct local brings along.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "check_fixture.h"

namespace kvc::test {

// Compiles small source programs through the Checked fixture and calls the checker's own functions
// on them, comparing the reason, flag, index or error text that comes back. The tests that start
// from kDecls append type aliases to it and look those types up by alias name; the others carry
// their own source. Where a function normally runs in the middle of a check, the test first sets
// the state it reads by hand: the current function, the file paths, the locals and their flags.
// That state lives in one checker per program, so the order of the calls inside a test matters.
const char* kDecls =
    "struct Node { v: i64; }\n"
    "struct Other { v: i64; }\n"
    "struct P { lock: Shared(Node); }\n"
    "struct Pool { cache: Cache; }\n"
    "struct Cache { store: Arena; }\n"
    "struct HasView { v: View(u8); }\n"
    "struct Counter { n: Atomic(i64); }\n"
    "struct Rec { link: Rec?; r: &i64; }\n"
    "fn main() -> i32 { return 0; }\n";

namespace {

// An empty reason means the type can be sealed. Otherwise the text names the offending part by its
// path from the type asked about.
TEST(Payloads, ReasonsATypeCannotBeSealed) {
  struct Case {
    const char* type;
    const char* reason;
  };
  // The path grows as the walk goes down: Pool has a field cache, whose Cache has a field store,
  // which gives Pool.cache.store. An array's element is written as [], so the atomic in Counter[]
  // is found at [].n. Rec contains itself through link, so its row also shows that the walk ends.
  const Case cases[] = {
      {"u8[]", ""},
      {"string?", ""},
      {"Pointer(u8)", ""},
      {"P", "Shared(Node) in P.lock can (its owners write it)"},
      {"Pool", "an Arena in Pool.cache.store is written by what it allocates"},
      {"Counter[]", "Atomic(i64) in [].n can (any owner may change it)"},
      {"Rec", ""},
  };
  for (const Case& k : cases) {
    Checked c(std::string(kDecls) + "type T = " + k.type + ";\n");
    EXPECT_EQ(sealed_bad(c.c(), c.alias_type_id("T"), ""), k.reason) << k.type;
  }
  // Resolving a Sealed type that may not exist reports E0459 with the same reason text built in,
  // so a change to the wording above changes this message too.
  Checked c(std::string(kDecls) + "type T = Sealed(P);\n");
  EXPECT_EQ(error_of([&] { resolve(c.c(), c.alias_type_id("T")); }),
            "E0459 a Sealed value holds only values that cannot change: Shared(Node) in P.lock can (its owners "
            "write it). Make the whole a Shared, or keep it beside the Sealed");
}

TEST(Payloads, SharedLayersAndDerefAll) {
  Checked c(std::string(kDecls) +
            "type A = &Shared(Node);\ntype B = &Shared(Mutex(Node));\ntype C = &Sealed(Node);\n"
            "type W = Weak(Node);\n");
  Checker& ck = c.c();
  // A Shared directly around the struct counts as a layer, but one whose payload is a Mutex does
  // not.
  EXPECT_EQ(sh_layer(ck, c.alias_type_id("A")), 1);
  EXPECT_EQ(sh_layer(ck, c.alias_type_id("B")), 0);
  // deref_all goes through both the reference and the Sealed to reach the struct, yet stops at a
  // Weak and returns it as it is.
  EXPECT_EQ(tk(ck.types, deref_all(ck, c.alias_type_id("C"))), G_TK_STRUCT);
  EXPECT_EQ(tk(ck.types, deref_all(ck, c.alias_type_id("W"))), G_TK_WEAK);
}

TEST(Content, PredicatesWalkFieldsAndStopOnRecursiveTypes) {
  struct Case {
    const char* type;
    bool ref, arena, atomic;
  };
  // The predicates differ in what they look through. holds_arena follows a reference, so &Pool is
  // true by way of cache.store, while holds_atomic does not: Counter is true and &Counter is
  // false. Rec is true for references because of its field r, although link leads back to Rec.
  const Case cases[] = {
      {"i64", false, false, false},         {"HasView", true, false, false},
      {"HasView?", true, false, false},     {"&i64[]", true, false, false},
      {"Shared(Node)", false, false, false}, {"&Pool", true, true, false},
      {"&Counter", true, false, false},     {"Counter", false, false, true},
      {"Rec", true, false, false},
  };
  for (const Case& k : cases) {
    Checked c(std::string(kDecls) + "type T = " + k.type + ";\n");
    const TypeId t = c.alias_type_id("T");
    EXPECT_EQ(carries_ref(c.c(), t), k.ref) << k.type;
    EXPECT_EQ(holds_arena(c.c(), t), k.arena) << k.type;
    EXPECT_EQ(holds_atomic(c.c(), t), k.atomic) << k.type;
    // The set of visited structs belongs to the checker and is shared by the walks, so each walk
    // has to leave it empty for the next one.
    EXPECT_TRUE(c.c().visited_structs.empty()) << k.type;
  }
}

TEST(Content, TheStandardLibraryIsTheInstalledStdDirectory) {
  const std::string dir = "/opt/kivo/share/kivo/std";
  EXPECT_TRUE(std_path(dir, dir + "/io.kv"));
  EXPECT_TRUE(std_path(dir, dir + "/sync/atomic.kv"));
  EXPECT_TRUE(std_sync_path(dir, dir + "/sync.kv"));
  // Both the file sync.kv and the files under the directory sync count as std's sync part.
  EXPECT_TRUE(std_sync_path(dir, dir + "/sync/atomic.kv"));
  // A program's own directory named std is not the library.
  EXPECT_FALSE(std_path(dir, "/home/me/app/std/io.kv"));
  EXPECT_FALSE(std_sync_path(dir, "/home/me/app/std/sync.kv"));
  EXPECT_FALSE(std_path(dir, "std/io.kv"));
  // The directory itself is not a file inside it, and a sibling such as stdx only shares its first
  // letters, so the match has to end at a slash. With an empty directory nothing matches, not even
  // a relative std path.
  EXPECT_FALSE(std_path(dir, dir));
  EXPECT_FALSE(std_path(dir, dir + "x/io.kv"));
  EXPECT_FALSE(std_path("", "std/io.kv"));
  // The loader records the directory with its final slash.
  const std::string slashed = dir + "/";
  EXPECT_TRUE(std_path(slashed, dir + "/io.kv"));
  EXPECT_TRUE(std_sync_path(slashed, dir + "/sync.kv"));
  EXPECT_FALSE(std_path(slashed, dir + "x/io.kv"));
  EXPECT_FALSE(std_sync_path(slashed, "/home/me/app/std/sync.kv"));
}

TEST(Content, IntrinsicsAreBodilessFunctionsOfStdSync) {
  Checked c("fn fetch_add(a: i64) -> i64;\nfn load(a: i64) -> i64 { return a; }\nfn main() -> i32 { return 0; }\n");
  Checker& ck = c.c();
  // The fixture's file is the program's until the std directory is its own.
  EXPECT_EQ(intrinsic_of(ck, c.decl_id("fetch_add")), "");
  // Moving file 1 under the std directory is all that changes here, and the same declaration turns
  // from an ordinary function into an intrinsic. load stays ordinary because it has a body, even
  // though it is now in std.
  c.diag.std_dir = "/k/std";
  c.diag.files[1] = "/k/std/sync/atomic.kv";
  EXPECT_EQ(intrinsic_of(ck, c.decl_id("fetch_add")), "fetch_add");
  EXPECT_EQ(intrinsic_of(ck, c.decl_id("load")), "");
  EXPECT_TRUE(in_std(ck, c.decl_id("load")));
}

TEST(Locals, FieldPartsOfAStructLocal) {
  Checked c(
      "struct Inner { xs: i64[]; }\n"
      "struct P { n: i64; xs: i64[]; inner: Inner; }\n"
      "struct S { n: i64; }\n"
      "struct D { xs: i64[]; }\n"
      "impl D as Drop { fn drop(mut self: &D) -> void { } }\n"
      "fn main() -> i32 { return 0; }\n");
  Checker& ck = c.c();
  check_conformances(ck);
  const int64_t p = add_local(ck, c.name_id("p"), decl_ty(ck, c.decl_id("P")));
  // fields_end gives the index just past the last part. P makes four rows, p at 0 and then p.xs,
  // p.inner and p.inner.xs; the plain i64 field n gets none.
  ASSERT_EQ(fields_end(ck, p), p + 4);
  EXPECT_EQ(nm(ck, NameId(ck.body().local_names[1])), "p.xs");
  EXPECT_EQ(nm(ck, NameId(ck.body().local_names[2])), "p.inner");
  EXPECT_EQ(nm(ck, NameId(ck.body().local_names[3])), "p.inner.xs");
  EXPECT_EQ(ck.body().local_flags[1], G_LF_FIELD | G_LF_PART);
  EXPECT_EQ(find_local(ck, c.name_id("p.inner.xs")), 3);
  // Adding the parts leaves last_uid on the whole variable, not on its last part.
  EXPECT_EQ(ck.body().last_uid, ck.body().local_uids[0]);
  // Flags set on the last declared local reach its parts as well: OWNED is added to what a part
  // already has, but LET stays on the whole.
  set_flag_last(ck, G_LF_OWNED | G_LF_LET);
  EXPECT_EQ(ck.body().local_flags[0], G_LF_OWNED | G_LF_LET);
  EXPECT_EQ(ck.body().local_flags[1], G_LF_FIELD | G_LF_PART | G_LF_OWNED);
  // The result is the index of a moved part, or -1 when none has moved. Marking row 2, p.inner,
  // gives 2.
  EXPECT_EQ(part_moved(ck, p), -1);
  set_flags(ck, 2, ck.body().local_flags[2] | G_LF_MOVED);
  EXPECT_EQ(part_moved(ck, p), 2);
  const int64_t s = add_local(ck, c.name_id("s"), decl_ty(ck, c.decl_id("S")));
  EXPECT_EQ(fields_end(ck, s), s + 1);
  // D has the same kind of field as P, but it implements Drop, so its local stays one row without
  // parts.
  const int64_t d = add_local(ck, c.name_id("d"), decl_ty(ck, c.decl_id("D")));
  EXPECT_EQ(fields_end(ck, d), d + 1);
  // A nameless local has no parts and is never found.
  const int64_t n = add_local(ck, NameId::none(), decl_ty(ck, c.decl_id("P")));
  EXPECT_EQ(fields_end(ck, n), n + 1);
}

// Node and Other have the same fields, and I1 and I2 the same method, so only the identity of the
// declarations can tell these pairs apart.
TEST(Assignability, WrappersAndInterfacesCompareTheirDeclarationsAndPayloads) {
  Checked c(std::string(kDecls) +
            "interface I1 { fn f(self: &Self) -> i64; }\ninterface I2 { fn f(self: &Self) -> i64; }\n"
            "type A = Shared(Node);\ntype B = Shared(Other);\ntype X = I1;\ntype Y = I2;\n"
            "type SA = Sealed(Node);\ntype SB = Sealed(Other);\n");
  Checker& ck = c.c();
  EXPECT_FALSE(accepts(ck, c.alias_type_id("A"), c.alias_type_id("B"), false));
  EXPECT_TRUE(accepts(ck, c.alias_type_id("A"), c.alias_type_id("A"), false));
  EXPECT_FALSE(accepts(ck, c.alias_type_id("X"), c.alias_type_id("Y"), false));
  EXPECT_FALSE(accepts(ck, c.alias_type_id("SA"), c.alias_type_id("SB"), false));
}

TEST(Statements, FailuresLocksAndTerminalStatements) {
  Checked c(
      "failure Overflow { }\n"
      "fn f() -> i64 { if (true) { return 1; } { } return 2; }\n"
      "fn main() -> i32 { return 0; }\n");
  Checker& ck = c.c();
  // propagate_one judges a failure against the function being checked, and no check is running
  // here, so f is made current by hand.
  ck.body().cur_fn = c.decl("f");
  const NameId over = c.name_id("Overflow");
  EXPECT_EQ(error_of([&] { propagate_one(ck, cur_fn(ck), over); }),
            "E0503 this function does not declare the failure 'Overflow'");
  // Inside a child, Cancelled may leave a function that does not declare it. With fix_mode on,
  // even the undeclared Overflow raises no error. Both flags are put back because the steps below
  // use the same checker.
  ck.body().in_child = true;
  EXPECT_EQ(error_of([&] { propagate_one(ck, cur_fn(ck), c.name_id("Cancelled")); }), "");
  ck.body().in_child = false;
  c.diag.fix_mode = true;
  EXPECT_EQ(error_of([&] { propagate_one(ck, cur_fn(ck), over); }), "");
  c.diag.fix_mode = false;
  // A frame that locked reports the first escape out of it at its close.
  const SyntaxTree& t = c.tree();
  const NodeId body = FnDecl{t, cur_fn(ck)}.body();
  const ListId list = BlockNode{t, body}.stmts();
  const NodeId s0 = syn::node_at(t, list, 0), s2 = syn::node_at(t, list, 2);
  // f's body has three statements: the if, an empty block and the return. The empty block lets
  // control run on, while the if's block ends in a return and so is terminal.
  EXPECT_FALSE(ends_terminal(ck, syn::node_at(t, list, 1)));
  EXPECT_TRUE(ends_terminal(ck, IfNode{t, s0}.then_stmt()));
  EXPECT_TRUE(ends_terminal(ck, s2));
  lk_open(ck, s0);
  lk_escape(ck, s2, NodeId::none());
  EXPECT_EQ(error_of([&] { lk_close(ck); }), "");  // nothing locked
  lk_open(ck, s0);
  lk_escape(ck, s2, NodeId::none());
  // The lock use is added after the escape and the close still reports it, so an escape is only
  // recorded when it happens and judged once the frame ends.
  ck.lock_uses.push_back(LockUse{s0, NodeId::none(), 0});
  EXPECT_EQ(error_of([&] { lk_close(ck); }),
            "E0446 this leaves a statement that holds a lock before its end: take what is needed into a variable "
            "first (let v = f()?;), then lock");
}

}  // namespace
}  // namespace kvc::test

namespace kvc::test {
namespace {

TEST(Values, ReferencesCopyTheirLoansAndExclusiveOnesMove) {
  Checked c(
      "fn f(r: &i64) -> void { let v = r; let o: &i64? = none; }\n"
      "fn g(mut r: &i64) -> i64 { let v = r; let w = r; return 0; }\n"
      "fn main() -> i32 { return 0; }\n");
  Checker& ck = c.c();
  EXPECT_EQ(error_of([&] { check_function(ck, c.decl_id("f")); }), "");
  // After the body the loans are gone with their holders; check one
  // statement at a time instead.
  reset_function(ck);
  const SyntaxTree& t = c.tree();
  ck.body().cur_fn = c.decl("f");
  ck.declaring_node = 0;
  // Declares r by hand, in row 0 and with a parameter's flags, so that the let statements below
  // find it.
  add_local(ck, c.name_id("r"), ty_of(ck, ParamDecl{t, syn::node_at(t, FnDecl{t, c.decl_id("f")}.params(), 0)}.type()));
  set_flag_last(ck, G_LF_PARAM | G_LF_LET);
  const ListId body = BlockNode{t, FnDecl{t, c.decl_id("f")}.body()}.stmts();
  check_stmt(ck, syn::node_at(t, body, 0));
  // Copying the shared reference r into v makes one shared loan: its key is r, its holder is v,
  // and v is neither exclusive nor static.
  ASSERT_EQ(ck.body().loans.size(), 1u);
  EXPECT_EQ(ck.body().loans[0].key, ck.body().local_uids[0]);
  EXPECT_EQ(ck.body().loans[0].holder, ck.body().local_uids[1]);
  EXPECT_EQ(ck.body().loans[0].mode, 1);
  EXPECT_EQ(ck.body().local_flags[1] & (G_LF_EXCL | G_LF_STATIC), 0);
  check_stmt(ck, syn::node_at(t, body, 1));
  // o starts as none and so refers to nothing, which makes it static.
  EXPECT_NE(ck.body().local_flags[2] & G_LF_STATIC, 0);
  // r is exclusive in g, so the first let moves it and the second one meets a moved value.
  EXPECT_EQ(error_of([&] { check_function(ck, c.decl_id("g")); }), "E0401 use of moved value 'r'");
}

}  // namespace
}  // namespace kvc::test
