// The type table, refinement bounds and type resolution.
#include <gtest/gtest.h>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "check/decls/types.h"
#include "check_fixture.h"

namespace kvc {
namespace {

using test::Checked;
using test::error_of;

// An entry's id is its position in the table, so the rows of want also pin the order of the
// builtins. Other tests write these ids as bare numbers: 8 is i64, 13 is string and TypeId(4) is
// i16. Moving a builtin breaks them.
TEST(TypeTable, BuiltinsAndTheEmptyList) {
  TypeTable t = types_new();
  ASSERT_EQ(t.size(), 19);
  // kind, width, signed; ids follow u8 .. string, then none .. i128.
  const int64_t want[19][3] = {{G_TK_VOID, 0, 0},  {G_TK_INT, 1, 0},    {G_TK_INT, 1, 1},
                               {G_TK_INT, 2, 0},   {G_TK_INT, 2, 1},    {G_TK_INT, 4, 0},
                               {G_TK_INT, 4, 1},   {G_TK_INT, 8, 0},    {G_TK_INT, 8, 1},
                               {G_TK_FLOAT, 0, 0}, {G_TK_FLOAT, 0, 0},  {G_TK_BOOL, 0, 0},
                               {G_TK_CHAR, 0, 0},  {G_TK_STRING, 0, 0}, {G_TK_NONE, 0, 0},
                               {G_TK_DUR, 0, 0},   {G_TK_ARENA, 0, 0},  {G_TK_INT, 16, 0},
                               {G_TK_INT, 16, 1}};
  for (int64_t i = 0; i < 19; i++) {
    EXPECT_EQ(tk(t, TypeId(i)), want[i][0]) << i;
    EXPECT_EQ(type_as<TypeWords>(t, TypeId(i)).a, want[i][1]) << i;
    EXPECT_EQ(type_as<TypeWords>(t, TypeId(i)).b, want[i][2]) << i;
    EXPECT_EQ(t.lo[i], G_NO_LO);
    EXPECT_EQ(t.hi[i], G_NO_HI);
  }
  // Even an empty list made by tl_new takes an id of its own: it gets 1 and the list after it gets
  // 2. So a valid id does not mean that a list has elements; tl_len tells that.
  EXPECT_EQ(t.lists, std::vector<int64_t>{0});
  EXPECT_EQ(tl_len(t, TypeListId::none()), 0);
  EXPECT_EQ(tl_new(t, {}), TypeListId(1));
  EXPECT_EQ(tl_new(t, {8, 13}), TypeListId(2));
  EXPECT_EQ(tl_at(t, TypeListId(2), 1), 13);
  // The builtins hold ids 0 to 18, so the first type added gets 19, the size of the table before
  // the call.
  EXPECT_EQ(types_add(t, G_TK_OPT, 8, 0), TypeId(19));
}

TEST(TypeTable, ViewsNameTheWordsOfTheirKinds) {
  TypeTable t = types_new();
  const IntTy i8 = type_as<IntTy>(t, TY_I8), u64 = type_as<IntTy>(t, TY_U64);
  EXPECT_EQ(i8.width, 1);
  EXPECT_TRUE(i8.is_signed);
  EXPECT_EQ(u64.width, 8);
  EXPECT_FALSE(u64.is_signed);
  // The two numbers after the kind are the entry's raw words, and the view gives them their types.
  // For a REF they are the target's type id and the anchor's name; -1 in the second word means no
  // anchor.
  const TypeId ref = types_add(t, G_TK_REF, G_TY_STRING, 7);
  EXPECT_EQ(type_as<RefTy>(t, ref).target, TY_STRING);
  EXPECT_EQ(type_as<RefTy>(t, ref).anchor, NameId(7));
  EXPECT_TRUE(type_as<RefTy>(t, types_add(t, G_TK_REF, G_TY_U8, -1)).anchor.is_none());
  // A kind whose words are another's reads through that kind's view.
  const TypeId task = types_add(t, G_TK_TASK, G_TY_I64, 3), weak = types_add(t, G_TK_WEAK, ref.raw(), 2);
  EXPECT_EQ(type_as<FutureTy>(t, task).value, TY_I64);
  EXPECT_EQ(type_as<FutureTy>(t, task).fails, ListId(3));
  EXPECT_EQ(type_as<SharedTy>(t, weak).payload, ref);
  // Lock word 2 is what lock_of reports for an RwLock; a Mutex is 1 and a type without a lock is
  // 0.
  EXPECT_EQ(type_as<SharedTy>(t, weak).lock, 2);
  // The views over every kind built on a type, or naming a declaration.
  EXPECT_EQ(type_as<InnerTy>(t, ref).inner, TY_STRING);
  EXPECT_EQ(type_as<InnerTy>(t, weak).inner, ref);
  EXPECT_EQ(type_as<DeclTy>(t, types_add(t, G_TK_UNION, 40, 0)).decl, DeclId(40));
  const TypeId s = types_add(t, G_TK_STRUCT, 41, 0);
  // The term column holds a type list's id as a plain number. term_list turns it back into an id
  // that type_at can index.
  t.term[static_cast<size_t>(s.raw())] = tl_new(t, {G_TY_I64}).raw();
  EXPECT_EQ(type_at(t, term_list(t, s), 0), TY_I64);
}

#ifndef NDEBUG
// The kind check stops the process with exit code 70, so each statement runs in a child process of
// its own. The guard leaves the test out of builds that define NDEBUG. InnerTy and DeclTy accept
// several kinds and therefore report their own name, while a view of a single kind reports that
// kind.
TEST(TypeTableDeathTest, AViewOfAnotherKindStops) {
  TypeTable t = types_new();
  const TypeId opt = types_add(t, G_TK_OPT, G_TY_I64, 0);
  EXPECT_EXIT(type_as<RefTy>(t, opt), testing::ExitedWithCode(70), "type view REF on an entry of kind OPT");
  EXPECT_EXIT(type_as<IntTy>(t, TY_STRING), testing::ExitedWithCode(70), "on an entry of kind STRING");
  EXPECT_EXIT(type_as<InnerTy>(t, TY_I64), testing::ExitedWithCode(70), "InnerTy on an entry of kind INT");
  EXPECT_EXIT(type_as<DeclTy>(t, opt), testing::ExitedWithCode(70), "DeclTy on an entry of kind OPT");
}
#endif

// Bounds are stored inclusive, so a strict comparison moves by one: v < 100 gives hi 99 and v > 3
// gives lo 4. The constant may stand on either side. An unsigned base gives lo 0 without being
// asked, but i8 keeps G_NO_LO rather than -128. Since v > -9223372036854775808 gives G_NO_LO + 1,
// the mark for no lower bound is the smallest i64 itself.
TEST(RefineBounds, RangesOfPredicates) {
  struct Row {
    const char* type;
    int64_t lo, hi;
  };
  const Row rows[] = {
      {"{v: i64 where 0 <= v && v < 100}", 0, 99},
      {"{v: i64 where 100 > v && v >= 0}", 0, 99},
      {"{v: i64 where v == 5}", 5, 5},
      {"{v: i64 where v >= -3}", -3, G_NO_HI},
      {"{v: u8 where v < 10}", 0, 9},
      {"{v: i8 where v < 10}", G_NO_LO, 9},
      {"{v: u64 where v <= 9223372036854775807}", 0, G_NO_HI},
      {"{v: i64 where v > -9223372036854775808}", G_NO_LO + 1, G_NO_HI},
      // A refinement of a refinement narrows the inner bounds.
      {"{v: Small where v > 3}", 4, 9},
  };
  for (const auto& r : rows) {
    // Small is declared in each source, though only the last row uses it. There v > 3 raises lo to
    // 4 while hi 9 comes from Small.
    Checked c(std::string("type Small = {v: u8 where v < 10};\ntype R = ") + r.type + ";\n");
    const TypeId id = c.alias_type_id("R");
    EXPECT_EQ(c.c().types.lo[id.raw()], r.lo) << r.type;
    EXPECT_EQ(c.c().types.hi[id.raw()], r.hi) << r.type;
  }
}

TEST(RefineBounds, Errors) {
  const std::string a =
      "E0321 a refinement must bound its value by constants, for example {v: i64 where 0 <= v && "
      "v < 100}";
  // The columns hold signed 64-bit numbers, so v > 9223372036854775807 on a u64 would need a lo of
  // 2^63, which does not fit. v < 9223372036854775808 is refused too, although its inclusive
  // bound, 2^63 - 1, would fit: the constant as written is already past the limit.
  const std::string b =
      "E0321 a refinement of u64 bounds its value below 2^63 (9223372036854775808): this bound is "
      "past it";
  // On an i64 the constant 2^63 is no error of its own: v >= 2^63 just leaves no values. The same
  // holds for v > 10 && v < 5, where lo 11 is above hi 4.
  const std::string empty = "E0320 this refinement type has no values";
  struct Row {
    const char* type;
    std::string error;
  };
  const Row rows[] = {
      {"{v: i64 where v != 0}", a},
      {"{v: i64 where 0 <= v || v < 10}", a},
      {"{v: i64 where w < 3}", a},
      {"{v: i64 where v < n}", a},  // no dependent bound outside a signature
      {"{v: u64 where v < 9223372036854775808}", b},
      {"{v: u64 where v > 9223372036854775807}", b},
      {"{v: i64 where v > 10 && v < 5}", empty},
      // The bounds past the ends of i64 do not wrap around.
      {"{v: i64 where v > 9223372036854775807}", empty},
      {"{v: i64 where v < -9223372036854775808}", empty},
      {"{v: i64 where v >= 9223372036854775808}", empty},
      {"{v: i32 where v > 5}", ""},
  };
  for (const auto& r : rows) {
    Checked c(std::string("type R = ") + r.type + ";\n");
    // alias_type_id is the call that evaluates the predicate and raises the error, so it has to
    // run inside the lambda.
    EXPECT_EQ(error_of([&] { c.alias_type_id("R"); }), r.error) << r.type;
  }
}

// With E0321 softened, the walk over the && parts goes on after a bad one. v != 3 and the bare v
// give no bound, and v < 10 between them still sets hi to 9.
TEST(RefineBounds, ASoftenedPartThatIsNoComparisonNarrowsNothing) {
  Checked c("type R = {v: i64 where v != 3 && v < 10 && v};\n", {"E0321"});
  testing::internal::CaptureStderr();
  const TypeId id = c.alias_type_id("R");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.c().types.lo[id.raw()], G_NO_LO);
  EXPECT_EQ(c.c().types.hi[id.raw()], 9);
  // Two lines of output match the two parts that give no bound.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

// In a signature v < n may name another parameter. It raises no error and sets no constant, so hi
// stays G_NO_HI, while v >= 0 beside it still gives lo 0. In an alias the same v < n is an E0321.
TEST(RefineBounds, ADependentBoundOnAParameterIsLeftAlone) {
  Checked c("fn f(n: i64, i: {v: i64 where v < n && v >= 0}) -> i64 { return i; }\n");
  const SyntaxTree& t = c.tree();
  const ListId params = FnDecl{t, c.decl_id("f")}.params();
  const TypeId id = ty_of(c.c(), ParamDecl{t, syn::node_at(t, params, 1)}.type());
  EXPECT_EQ(c.c().types.lo[id.raw()], 0);
  EXPECT_EQ(c.c().types.hi[id.raw()], G_NO_HI);
}

TEST(Resolve, BuiltinNamedAndGenericTypes) {
  Checked c(
      "struct Counts { n: i64; }\nfailure Overflow {}\nfailure Empty {}\n"
      "type D = Duration;\ntype W = i128;\ntype V = View(u8);\ntype L = Local(Counts);\n"
      "type S = Shared(Mutex(Counts));\ntype K = Weak(RwLock(Counts));\n"
      "type T = Tasks(Overflow | Empty);\ntype A = Atomic(bool);\n");
  Checker& ck = c.c();
  EXPECT_EQ(resolve(ck, c.alias_type_id("D")), TY_DUR);
  EXPECT_EQ(resolve(ck, c.alias_type_id("W")), TY_I128);
  // Each resolve of a View adds a new entry, so equal ids are not a test for equal types here.
  // Compare the kind and the words instead.
  const TypeId v1 = resolve(ck, c.alias_type_id("V")), v2 = resolve(ck, c.alias_type_id("V"));
  EXPECT_NE(v1, v2);
  EXPECT_EQ(tk(ck.types, v1), G_TK_VIEW);
  EXPECT_EQ(type_as<ViewTy>(ck.types, v1).elem, TY_U8);
  EXPECT_TRUE(type_as<ViewTy>(ck.types, v1).anchor.is_none());
  const TypeId counts = decl_ty(ck, c.decl_id("Counts"));
  // Local(Counts) resolves to Counts itself, so the type no longer shows that it was a Local;
  // local_type_nodes keeps that. The second resolve checks that the same node is recorded only
  // once.
  EXPECT_EQ(resolve(ck, c.alias_type_id("L")), counts);
  EXPECT_EQ(resolve(ck, c.alias_type_id("L")), counts);
  EXPECT_EQ(ck.local_type_nodes.size(), 1u);
  const TypeId s = resolve(ck, c.alias_type_id("S"));
  EXPECT_EQ(tk(ck.types, s), G_TK_SHARED);
  // The Mutex does not appear in the payload: it becomes lock word 1 and the payload is the type
  // inside it. The payload is resolved again before it is compared, as it may still be a name.
  EXPECT_EQ(resolve(ck, type_as<SharedTy>(ck.types, s).payload), counts);
  EXPECT_EQ(lock_of(ck, s), 1);
  EXPECT_EQ(lock_of(ck, resolve(ck, c.alias_type_id("K"))), 2);
  const TypeId tasks = resolve(ck, c.alias_type_id("T"));
  EXPECT_EQ(tk(ck.types, tasks), G_TK_TASKS);
  // The failures are name ids in source order, in a list of the syntax tree and not of the type
  // table.
  EXPECT_EQ(list_items(c.tree(), type_as<TasksTy>(ck.types, tasks).fails.raw()),
            (std::vector<int64_t>{c.name("Overflow"), c.name("Empty")}));
  EXPECT_EQ(kind_of(ck, c.alias_type_id("A")), G_TK_ATOMIC);
  EXPECT_EQ(lock_of(ck, TY_VOID), 0);
}

TEST(Resolve, SubstitutionTypeArmsAndHeldParameters) {
  Checked c("fn f(T, x: T, y: U) -> i64 { return 0; }\nstruct U { n: i64; }\n");
  Checker& ck = c.c();
  const SyntaxTree& t = c.tree();
  const ListId params = FnDecl{t, c.decl_id("f")}.params();
  const NodeId tp = syn::node_at(t, params, 0);
  // The bare T in the parameter list is a node of its own, which puts x at index 1 and y at index
  // 2.
  ASSERT_EQ(syn::kind(t, tp), G_D_TPARAM);
  const NodeId x_type = ParamDecl{t, syn::node_at(t, params, 1)}.type();
  // Without a substitution a plain T is the type parameter around it.
  const TypeId r = resolve(ck, ty_of(ck, x_type));
  EXPECT_EQ(tk(ck.types, r), G_TK_TPARAM);
  EXPECT_EQ(type_as<TParamTy>(ck.types, r).decl, tp);
  // Under a substitution T is its argument, unless it is held.
  ck.subst_params = node_list(ck, {tp.raw()}).raw();
  // The two lists are matched by position, but they live in different places: the parameters in a
  // syntax tree list, the arguments in a type table list. Here T, the only parameter, becomes
  // string.
  ck.subst_args = tl_new(ck.types, {G_TY_STRING});
  EXPECT_EQ(resolve(ck, ty_of(ck, x_type)), TY_STRING);
  // Holding T gives back r, the same entry as without a substitution, although the substitution is
  // still set.
  ck.held_tparams = {tp};
  EXPECT_EQ(resolve(ck, ty_of(ck, x_type)), r);
  ck.held_tparams.clear();
  ck.subst_params = 0;
  // A name bound by a type-match arm wins over a struct of that name.
  const NodeId y_type = ParamDecl{t, syn::node_at(t, params, 2)}.type();
  EXPECT_EQ(resolve(ck, ty_of(ck, y_type)), decl_ty(ck, c.decl_id("U")));
  // The arm is built by hand: its first word is the bound name and its declared type is what the
  // name stands for. Both are set before the arm goes onto type_arms, where resolve looks it up.
  const NodeId arm = new_node(ck, G_P_BIND, y_type);
  syn::set_a(ck.tree(), arm, c.name("U"));
  set_decl_ty(ck, arm, TY_BOOL);
  ck.type_arms.push_back(arm);
  EXPECT_EQ(resolve(ck, ty_of(ck, y_type)), TY_BOOL);
}

// Softening lets resolve go on past the cycle error, so it must still end: A leads to B and back
// to A, and the answer is void.
TEST(Resolve, AliasCycleSoftenedEndsInVoid) {
  testing::internal::CaptureStderr();
  Checked c("type A = B;\ntype B = A;\n", {"E0386"});
  EXPECT_EQ(resolve(c.c(), c.alias_type_id("A")), TY_VOID);
  testing::internal::GetCapturedStderr();
}

// The rows that expect no error are near neighbours of refused ones: Local takes u8[] but not
// i128, and Counts stands alone where Mutex(Counts) may not. f is declared, but as a function, so
// it is still an unknown type.
TEST(Resolve, Errors) {
  struct Row {
    const char* type;
    std::string error;
  };
  const Row rows[] = {
      {"Mutex(Counts)",
       "E0444 a Mutex or RwLock is a Shared's value, which its owners lock (Shared(Mutex(T))): "
       "'Mutex'"},
      {"Shared(Mutex(Counts, Counts))",
       "E0444 a Mutex or RwLock is a Shared's value, which its owners lock (Shared(Mutex(T))): "
       "'Mutex'"},
      {"Sealed(u8, u8)", "E0347 this type takes one type argument (Sealed(u8[])): 'Sealed'"},
      {"Tasks(Overflow, Empty)",
       "E0347 this type takes the failures it is given (Tasks(F | G)): 'Tasks'"},
      {"Future(i64 | Oops)", "E0505 not a failure type 'Oops'"},
      {"Atomic({v: i64 where v < 10})",
       "E0637 Atomic of a refinement type is not supported (its operations could leave the "
       "range)"},
      {"Local(i128)",
       "E0648 Local takes a value of one word: a number, bool, char, string, enum, array, struct "
       "or optional (not yet: a fixed array, an i128, a reference, an Atomic, a task)"},
      {"Address(u8)",
       "E0395 Address(T) is the runtime's own: only its files use it (docs/RUNTIME.md)"},
      {"f", "E0201 unknown type 'f'"},
      {"void?", "E0316 void cannot be optional"},
      {"{v: i64 where v < 3}?", "E0316 optional refinement types are not supported yet"},
      {"Counts", ""},
      {"Local(u8[])", ""},
      {"Task(i64)", ""},
  };
  for (const auto& r : rows) {
    Checked c(std::string("struct Counts { n: i64; }\nfn f() -> i64 { return 0; }\ntype R = ") +
              r.type + ";\n");
    EXPECT_EQ(error_of([&] { resolve(c.c(), c.alias_type_id("R")); }), r.error) << r.type;
  }
}

// Once the count error is softened there is no argument to build the type from, so resolve has to
// give void and not reach for a first argument.
TEST(Resolve, SoftenedCountErrorsWithoutArgumentsGiveVoid) {
  Checked c("type R = View();\ntype S = Sealed;\n", {"E0347"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(resolve(c.c(), c.alias_type_id("R")), TY_VOID);
  EXPECT_EQ(resolve(c.c(), c.alias_type_id("S")), TY_VOID);
  testing::internal::GetCapturedStderr();
}

TEST(Predicates, OfResolvedTypes) {
  Checked c(
      "struct S { n: i64; }\ntype OS = S?;\ntype OI = i64?;\ntype RS = &S;\n"
      "type RO = &(i64?);\ntype OR = &i64?;\ntype X = Tasks;\ntype Q = RS;\n");
  Checker& ck = c.c();
  EXPECT_TRUE(is_agg(ck, c.alias_type_id("OS")));
  EXPECT_FALSE(is_agg(ck, c.alias_type_id("OI")));
  EXPECT_FALSE(is_agg(ck, TypeId::none()));
  EXPECT_FALSE(is_agg(ck, c.alias_type_id("X")));
  EXPECT_TRUE(is_ref(ck, c.alias_type_id("Q")));  // a name that resolves to &S
  // opt_payload looks through a reference to an optional, so &(i64?) gives i64. In &i64? the &
  // binds tighter than the ?, which makes it an optional reference, and the payload is the
  // reference.
  EXPECT_EQ(opt_payload(ck, c.alias_type_id("RO")), TY_I64);
  EXPECT_EQ(tk(ck.types, opt_payload(ck, c.alias_type_id("OR"))), G_TK_REF);
  // esz is not the width in the type table: bool and i8 take 1, but i16 and i32 take 8, and so
  // does i128, whose width is 16.
  EXPECT_EQ(esz(ck, TY_I32), 8);
  EXPECT_EQ(esz(ck, TypeId(4)), 8);  // i16
  EXPECT_EQ(esz(ck, TY_BOOL), 1);
  EXPECT_EQ(esz(ck, TY_I8), 1);
  EXPECT_EQ(esz(ck, TY_I128), 8);
}

}  // namespace
}  // namespace kvc
