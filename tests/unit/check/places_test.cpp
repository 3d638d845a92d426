// Places: field paths and the loans that keep them, the drops a block owes
// at its end, zero values, and field parts with partial moves.
#include "check/checker.h"
#include "syntax/tree_access.h"
#include "check_fixture.h"

namespace kvc::test {
namespace {

constexpr const char* kSource =
    "struct In { xs: i64[]; }\n"
    "struct P { x: i64; y: i64; inner: In; r: &i64; }\n"
    "struct Node { v: i64; kids: Node[]; }\n"
    "struct Q { p: &i64; }\n"
    "fn main() -> i32 { return 0; }";

struct Body {
  Checked c{kSource};
  Checker& ck = c.c();
  Body() { reset_function(ck); }
  NameId n(const std::string& s) { return c.name_id(s); }
  // A field path: a node list of field names.
  ListId path(std::vector<std::string> names) {
    std::vector<int64_t> ids;
    for (const auto& s : names) ids.push_back(n(s).raw());
    return node_list(ck, ids);
  }
  TypeId type(const std::string& s) { return decl_ty(ck, c.decl_id(s)); }
};

TEST(Places, PathsOverlapAndTheLoansThatKeepThem) {
  Body t;
  struct Case {
    std::vector<std::string> a, b;
    bool overlap;
  };
  const Case cases[] = {
      {{}, {"x"}, true},            // the whole variable meets every part
      {{"x"}, {"y"}, false},        // disjoint fields
      {{"inner"}, {"inner", "xs"}, true},  // a prefix
      {{"inner", "xs"}, {"inner"}, true},
      {{"x"}, {"x"}, true},
  };
  for (const Case& k : cases) {
    const ListId a = k.a.empty() ? ListId::none() : t.path(k.a), b = k.b.empty() ? ListId::none() : t.path(k.b);
    EXPECT_EQ(paths_overlap(t.ck, a, b), k.overlap) << k.a.size() << " " << k.b.size();
  }
  // A loan keeps a path of plain fields; a reference field before the last
  // step, or a name that is no field, falls back to the whole variable.
  const TypeId p = t.type("P");
  const ListId kept = t.path({"inner", "xs"});
  EXPECT_EQ(loan_path(t.ck, p, kept), kept);
  EXPECT_EQ(loan_path(t.ck, p, t.path({"r", "x"})), ListId::none());
  const ListId last_ref = t.path({"r"});
  EXPECT_EQ(loan_path(t.ck, p, last_ref), last_ref);
  EXPECT_EQ(loan_path(t.ck, p, t.path({"zz"})), ListId::none());
  EXPECT_EQ(loan_path(t.ck, p, ListId::none()), ListId::none());
  // Loans on p.x and p.y do not conflict; on p and p.x they do.
  add_local(t.ck, t.n("p"), p);
  const int64_t u = t.ck.body().last_uid;
  t.ck.loan_path_slot = t.path({"x"}).raw();
  borrow(t.ck, u, 2, t.n("p"));
  t.ck.loan_path_slot = t.path({"y"}).raw();
  EXPECT_EQ(error_of([&] { borrow(t.ck, u, 2, t.n("p")); }), "");
  EXPECT_EQ(error_of([&] { borrow(t.ck, u, 1, t.n("p")); }), "E0407 cannot borrow while it is mutably borrowed: 'p'");
}

TEST(Places, DropsOwedAtTheEndOfABlock) {
  Body t;
  auto local = [&](const std::string& name, TypeId type, int64_t flags) {
    add_local(t.ck, t.n(name), type);
    set_flag_last(t.ck, flags);
  };
  const TypeId arr = types_add(t.ck.types, G_TK_ARRAY, G_TY_I64, 0);
  const TypeId ref = types_add(t.ck.types, G_TK_REF, G_TY_STRING, -1);
  local("n", TY_I64, G_LF_OWNED);       // a number needs no drop
  local("s", TY_STRING, G_LF_OWNED);
  local("xs", arr, G_LF_OWNED | G_LF_MOVED);  // a moved array is still listed
  local("r", ref, 0);                     // a reference owns nothing
  local("b", TY_STRING, 0);             // not owned
  local("q", t.type("P"), G_LF_OWNED);    // a struct, with its parts after it
  const NodeId block(1);
  // The drops column holds the drop list + 1, 0 for none.
  auto drops = [](Checked& c, NodeId n) { return c.c().node[NC_DROPS][syn::at(c.tree(), n)]; };
  record_drops(t.ck, block, 0);
  const int64_t entry = drops(t.c, block);
  ASSERT_GT(entry, 0);
  std::vector<std::string> names;
  for (int64_t i = 0; i < syn::nlen(t.c.tree(), ListId(entry - 1)); i++)
    names.push_back(nm(t.ck, syn::name_at(t.c.tree(), ListId(entry - 1), i)));
  EXPECT_EQ(names, (std::vector<std::string>{"q", "xs", "s"}));
  // From a later first local only the scope's own are listed; none at all
  // gives 0.
  record_drops(t.ck, block, 3);
  EXPECT_GT(drops(t.c, block), 0);
  Body e;
  record_drops(e.ck, block, 0);
  EXPECT_EQ(drops(e.c, block), 0);
  // A block whose path ends in a return owes nothing at its end: the return
  // drops every owned local of the function.
  Checked r(std::string(kSource) + "\nfn f(a: string) -> void { let s = \"x\"; let n = 1; return; }");
  const NodeId f = r.decl_id("f");
  EXPECT_EQ(error_of([&] { check_function(r.c(), f); }), "");
  const SyntaxTree& tr = r.tree();
  const NodeId body = FnDecl{tr, f}.body();
  EXPECT_EQ(drops(r, body), 0);
  const NodeId ret = syn::node_at(tr, BlockNode{tr, body}.stmts(), 2);
  const ListId list(drops(r, ret) - 1);
  ASSERT_GE(list.raw(), 0);
  ASSERT_EQ(syn::nlen(tr, list), 2);
  EXPECT_EQ(nm(r.c(), syn::name_at(tr, list, 0)), "s");
  EXPECT_EQ(nm(r.c(), syn::name_at(tr, list, 1)), "a");
}

TEST(Places, ZeroValues) {
  struct Case {
    std::string type;
    const char* error;
  };
  const Case cases[] = {
      {"&i64", "E0422 reference bindings must be initialized"},
      {"&i64[4]", "E0422 reference bindings must be initialized"},
      {"Q[4]", "E0422 reference bindings must be initialized"},  // T[4] needs T's zero value
      {"Q[]", ""},                                                // a growable array starts empty
      {"Node", ""},                                               // a recursive struct is visited once
      {"P", "E0422 reference bindings must be initialized"},
      {"i64?", ""},
      {"{v: i64 where 1 <= v && v <= 9}",
       "E0813 this value would start at 0, outside its refinement type (1 to 9): give it a value"},
  };
  for (const Case& k : cases) {
    Checked c(std::string(kSource) + "\ntype T = " + k.type + ";");
    Checker& ck = c.c();
    reset_function(ck);
    ck.body().cur_stmt = c.decl("T");
    const TypeId ty = c.alias_type_id("T");
    EXPECT_EQ(error_of([&] { check_default(ck, ty, 0); }), k.error) << k.type;
    // A walk that ends normally leaves the visiting list as it found it.
    if (std::string(k.error).empty()) {
      EXPECT_TRUE(ck.visited_structs.empty()) << k.type;
    }
  }
}

TEST(Places, FieldPartsAndPartialMoves) {
  Body t;
  const TypeId p = t.type("P");
  const int64_t l = add_local(t.ck, t.n("p"), p);
  set_flag_last(t.ck, G_LF_OWNED);
  // p.inner (a struct) and p.inner.xs (an array) can move on their own; numbers
  // and references get no parts.
  ASSERT_EQ(fields_end(t.ck, l), l + 3);
  EXPECT_EQ(nm(t.ck, NameId(t.ck.body().local_names[static_cast<size_t>(l + 1)])), "p.inner");
  EXPECT_EQ(nm(t.ck, NameId(t.ck.body().local_names[static_cast<size_t>(l + 2)])), "p.inner.xs");
  EXPECT_EQ(t.ck.body().local_flags[static_cast<size_t>(l)], G_LF_OWNED);
  EXPECT_EQ(t.ck.body().local_flags[static_cast<size_t>(l + 1)], G_LF_FIELD | G_LF_PART | G_LF_OWNED);
  EXPECT_TRUE(path_under("p.inner.xs", "p.inner"));
  EXPECT_TRUE(path_under("p.inner", "p.inner"));
  EXPECT_FALSE(path_under("p.innerx", "p.inner"));
  // p.inner.xs moved: reading p.inner or p is a use of a partly moved value;
  // reading p.x passes; writing p.inner.xs makes p whole again.
  set_flags(t.ck, l + 2, t.ck.body().local_flags[static_cast<size_t>(l + 2)] | G_LF_MOVED);
  EXPECT_EQ(error_of([&] { part_use(t.ck, NodeId(1), l, {t.n("inner")}, 0); }),
            "E0401 use of a partly moved value (a field was moved out of it: give the field a value again first): "
            "'p.inner.xs'");
  EXPECT_EQ(error_of([&] { part_whole(t.ck, NodeId(1), l); }),
            "E0401 use of a partly moved value (a field was moved out of it: give the field a value again first): "
            "'p.inner.xs'");
  EXPECT_EQ(error_of([&] { part_use(t.ck, NodeId(1), l, {t.n("x")}, 0); }), "");
  EXPECT_EQ(error_of([&] { part_use(t.ck, NodeId(1), l, {t.n("inner"), t.n("xs")}, 1); }), "");
  // p.inner moved: p.inner.xs is under it, for a read and for a write.
  set_flags(t.ck, l + 1, t.ck.body().local_flags[static_cast<size_t>(l + 1)] | G_LF_MOVED);
  EXPECT_EQ(error_of([&] { part_use(t.ck, NodeId(1), l, {t.n("inner"), t.n("xs")}, 1); }),
            "E0401 use of moved value 'p.inner'");
}

TEST(Places, ArgumentLoansLastUntilTheCallEnds) {
  Body t;
  const NameId x = t.n("x");
  add_local(t.ck, x, TY_I64);
  const int64_t u = t.ck.body().last_uid;
  // f(&x, mut &x): each argument holds x with a shared loan at once; the
  // call takes both loans before either ends and sees the conflict.
  const int64_t mark = static_cast<int64_t>(t.ck.body().pending.size());
  pending_add(t.ck, u, 1, x, 0, false);
  pending_add(t.ck, u, 2, x, 1, false);
  EXPECT_EQ(t.ck.body().loans.size(), 2u);
  EXPECT_EQ(loan_mode(t.ck, u), 1);
  EXPECT_EQ(error_of([&] { pending_start(t.ck, mark, -1, NodeId::none()); }),
            "E0408 cannot borrow mutably while it is borrowed: 'x'");
  // f(&x, g(mut &x)): f's argument still holds x when g's call takes its
  // mutable loan.
  Body s;
  add_local(s.ck, x, TY_I64);
  const int64_t v = s.ck.body().last_uid;
  pending_add(s.ck, v, 1, x, 0, false);
  const int64_t inner = static_cast<int64_t>(s.ck.body().pending.size());
  pending_add(s.ck, v, 2, x, 0, false);
  EXPECT_EQ(error_of([&] { pending_start(s.ck, inner, -1, NodeId::none()); }),
            "E0408 cannot borrow mutably while it is borrowed: 'x'");
  // f(&x, g(&x)): shared loans meet no conflict; only the loans of the
  // argument the result is anchored to stay, as temporaries.
  Body r;
  add_local(r.ck, x, TY_I64);
  const int64_t w = r.ck.body().last_uid;
  const int64_t outer = static_cast<int64_t>(r.ck.body().pending.size());
  pending_add(r.ck, w, 1, x, 0, false);
  const int64_t mid = static_cast<int64_t>(r.ck.body().pending.size());
  pending_add(r.ck, w, 1, x, 0, false);
  EXPECT_EQ(error_of([&] { EXPECT_TRUE(pending_start(r.ck, mid, -1, NodeId::none()).empty()); }), "");
  std::vector<LoanId> kept;
  EXPECT_EQ(error_of([&] { kept = pending_start(r.ck, outer, 0, NodeId::none()); }), "");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(loan_ids(r.ck.body().loans), kept);
  EXPECT_TRUE(r.ck.body().pending.empty());
  // A select arm's call keeps every argument loan until the wait ends.
  Body q;
  add_local(q.ck, x, TY_I64);
  const int64_t z = q.ck.body().last_uid;
  q.ck.body().waiting_call = NodeId(7);
  pending_add(q.ck, z, 2, x, 0, false);
  EXPECT_EQ(error_of([&] { EXPECT_TRUE(pending_start(q.ck, 0, -1, NodeId(7)).empty()); }), "");
  EXPECT_EQ(loan_mode(q.ck, z), 2);
}

// A loop whose loan outlives its body is checked twice; the forms that
// checking rewrites in place give the same types and marks as the same
// statements checked once, in a plain block.
TEST(Places, ASecondPassOfALoopBodyMatchesASinglePass) {
  const std::string body =
      "    r = &b;\n"
      "    t += r.x;\n"
      "    let q = Pt { x: 5, y: 6 };\n"
      "    let z = Pt { ...q, x: r.y };\n"
      "    i += 1;\n";
  const std::string head =
      "  let a = Pt { x: 1, y: 2 };\n  let b = Pt { x: 3, y: 4 };\n  var r = &a;\n  var t = 0;\n  var i = 0;\n";
  Checked c(std::string(kSource) + "\nstruct Pt { x: i64; y: i64; }\nfn f() -> void {\n" + head + "  while (i < 2) {\n" + body +
            "  }\n}\nfn g() -> void {\n" + head + "  {\n" + body + "  }\n}");
  Checker& ck = c.c();
  struct Seen {
    int64_t made;
    std::vector<std::string> types;
    std::vector<int64_t> marks;
  };
  auto run = [&](const char* fn, bool loop) {
    const int64_t before = syn::count(c.tree());
    EXPECT_EQ(error_of([&] { check_function(ck, c.decl_id(fn)); }), "") << fn;
    Seen s{syn::count(c.tree()) - before, {}, {}};
    const SyntaxTree& t = c.tree();
    const ListId stmts = BlockNode{t, FnDecl{t, c.decl_id(fn)}.body()}.stmts();
    NodeId inner = syn::node_at(t, stmts, syn::nlen(t, stmts) - 1);
    if (loop) inner = WhileNode{t, inner}.body();
    const ListId list = BlockNode{t, inner}.stmts();
    for (int64_t i = 0; i < syn::nlen(t, list); i++) {
      const NodeId st = syn::node_at(t, list, i);
      const NodeId e = syn::kind(t, st) == G_S_EXPR ? ExprStmt{t, st}.expr() : VarDecl{t, st}.init();
      const NodeId v = syn::kind(t, e) == G_E_ASSIGN ? AssignNode{t, e}.value() : e;
      s.types.push_back(type_name(ck, expr_ty(ck, v)));
      s.marks.push_back(syn::kind(t, e) == G_E_ASSIGN ? AssignNode{t, e}.compound() : -1);
      if (syn::kind(t, v) == G_E_STRUCT && !StructLit{t, v}.spread().is_none())
        s.marks.push_back(ck.node[NC_MOVE_MARKS][syn::at(t, StructLit{t, v}.spread())]);
    }
    return s;
  };
  const int64_t loans_before = ck.loan_counter;
  const Seen loop = run("f", true);
  EXPECT_GT(ck.loan_counter - loans_before, 1);  // the body's borrow was taken on both passes
  const Seen once = run("g", false);
  EXPECT_EQ(loop.made, once.made);
  EXPECT_EQ(loop.types, once.types);
  EXPECT_EQ(loop.marks, once.marks);
  EXPECT_EQ(once.marks, (std::vector<int64_t>{0, 1, -1, -1, 1, 1}));
}

TEST(Places, UnknownMethodsListWhatExists) {
  Checked c(
      "struct Point { x: f64; len: i64; }\n"
      "impl Point { fn norm(self: &Point) -> f64 { return 1.0; } fn scale(self: &Point, k: f64) -> void { } }\n"
      "struct Bare { v: i64; }\n"
      "fn main() -> i32 { return 0; }");
  Checker& ck = c.c();
  const NodeId p = c.decl_id("Point"), b = c.decl_id("Bare");
  auto message = [&](NodeId d, const char* name) {
    return error_of([&] { no_such_method(ck, d, d, decl_ty(ck, d), c.name_id(name)); });
  };
  EXPECT_EQ(message(p, "frob"), "E0371 no such method 'frob' on Point (p.kv); its methods: norm(), scale(k: f64)");
  EXPECT_EQ(message(p, "nrom"),
            "E0371 no such method 'nrom' on Point (p.kv) (did you mean 'norm'?); its methods: norm(), scale(k: f64)");
  EXPECT_EQ(message(p, "len"),
            "E0371 no such method 'len' on Point (p.kv); 'len' is a field: x.len, without (); its methods: norm(), "
            "scale(k: f64)");
  EXPECT_EQ(message(b, "go"), "E0371 no such method 'go' on Bare (p.kv); it has no methods (impl Bare { ... })");
}

TEST(Places, OldBuiltinNamesAndTheirNewForms) {
  EXPECT_EQ(new_form("len"), "x.len");
  EXPECT_EQ(new_form("push"), "xs.push(v)");
  EXPECT_EQ(new_form("read_file"), "fs::read_file(p) ?? \"\"");
  EXPECT_EQ(new_form("copy"), "std::copy(...)");
}

}  // namespace
}  // namespace kvc::test
