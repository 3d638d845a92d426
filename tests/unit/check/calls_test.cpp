// Calls: the builtin name tables, the argument kinds of the runtime
// builtins, inference by unification, and the memory orderings of the std
// atomic intrinsics.
#include <gtest/gtest.h>

#include "check/calls/builtin_tables.h"
#include "check/checker.h"
#include "check_fixture.h"
#include "resolve/builtin_names.h"

namespace kvc {
namespace {

using test::Checked;
using test::error_of;

// Each row goes through three lookups, so a builtin whose arity, result and entry in the
// resolver's list disagree fails here. The last five rows are names that must not be found, among
// them 'Println', since case matters, and '__substr', since an internal spelling is no runtime
// builtin by itself.
TEST(BuiltinTables, RuntimeBuiltinsByArityAndResult) {
  struct Row {
    const char* name;
    // An argc of -1 marks a name that is no runtime builtin; 0 is a real arity, as for 'abort'.
    // The result cannot make that distinction, because 0 comes back both for 'abort' and for an
    // unknown name.
    int64_t argc, result;
  };
  const Row rows[] = {
      {"abort", 0, 0},          {"__argc", 0, 8},          {"host_target", 0, 13},
      {"__cov_counters", 0, -2}, {"println", 1, 0},        {"trap", 1, 0},
      {"parse_int", 1, 8},      {"env", 1, 13},            {"string_to_bytes", 1, -2},
      {"mul_wide", 2, 0},       {"str_cmp", 2, 8},         {"write_file", 2, 11},
      {"str_eq", 2, 11},        {"__fs_read", 2, 13},      {"substr", 3, 13},
      {"__fs_times", 4, 8},     {"__fs_read_at", 4, 13},   {"__proc_spawn", 5, 8},
      {"__polyval_hw", 6, 8},   {"", -1, 0},               {"len", -1, 0},
      {"panic", -1, 0},         {"__substr", -1, 0},       {"Println", -1, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(builtin_argc(r.name), r.argc) << r.name;
    EXPECT_EQ(builtin_result(r.name), r.result) << r.name;
    // Name resolution's list of runtime builtins is the same set.
    EXPECT_EQ(is_runtime_builtin(r.name), r.argc >= 0) << r.name;
  }
}

// The lookups here are keyed by different spellings of a name. is_builtin wants the qualified
// 'std::type_name' and refuses the bare 'type_name', while std_builtin takes the bare name and
// gives the qualified one. A miss in the text tables is the empty string.
TEST(BuiltinTables, CompilerBuiltinsStdFormsAndLibraryNames) {
  for (const char* n : {"len", "Shared::same", "std::type_name", "__sealed_of_bytes", "same", "print"})
    EXPECT_TRUE(is_builtin(n)) << n;
  for (const char* n : {"", "type_name", "Local", "Atomic", "panic"}) EXPECT_FALSE(is_builtin(n)) << n;
  EXPECT_EQ(std_builtin("type_name"), "std::type_name");
  EXPECT_EQ(std_builtin("trap"), "trap");
  EXPECT_EQ(std_builtin("println"), "");
  // The entry is one text of three parts joined by '|', so a caller has to split it before using
  // any part.
  EXPECT_EQ(library_std_name("substr"), "str|std/string|substr");
  EXPECT_EQ(library_std_name("itos"), library_std_name("int_to_string"));
  EXPECT_EQ(library_std_name("mem_stat"), "process|std/process|mem_stat");
  EXPECT_EQ(library_std_name("__substr"), "");
  // This mapping runs one way, from the internal spelling to the public one. Asking with the
  // public name gives the empty string, not the name itself.
  EXPECT_EQ(library_builtin("__substr"), "substr");
  EXPECT_EQ(library_builtin("substr"), "");
  EXPECT_EQ(new_form("read_file"), "fs::read_file(p) ?? \"\"");
  EXPECT_EQ(new_form("itos"), "str::from_int(...)");
  EXPECT_EQ(new_form("copy"), "std::copy(...)");
  EXPECT_EQ(new_form("len"), "x.len");
}

// Positions count from 0: println takes one argument and is asked at 0, write_file takes two and
// is asked at 1. The kind hangs on the position as well as the name, as the two rows of '__fs_op'
// show (0 at position 0, 13 at position 2).
TEST(BuiltinTables, ArgumentKindsPurityAndFloatIntrinsics) {
  struct Row {
    const char* name;
    int64_t pos, kind;
  };
  const Row rows[] = {
      {"string_from_bytes", 3, -2}, {"string_from_cstr", 0, -3}, {"string_from_cstr_n", 1, 8},
      {"__term_ioctl", 2, -2},      {"__fs_op", 0, 0},           {"__fs_op", 2, 13},
      {"println", 0, 13},           {"write_file", 1, 13},       {"substr", 1, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(builtin_param(r.name, r.pos), r.kind) << r.name << " " << r.pos;
  // Impurity is a list of its own and does not follow from the result: println and trap both have
  // result 0, yet only println counts as impure.
  EXPECT_TRUE(impure_builtin("println"));
  EXPECT_TRUE(impure_builtin("__cov_counters"));
  for (const char* n : {"trap", "env", "substr", "__argc"}) EXPECT_FALSE(impure_builtin(n)) << n;
  // 0 is a valid operation number, so a caller must compare with -1; testing the number for truth
  // would lose '__f64_bits'.
  EXPECT_EQ(float_op("__f64_bits"), 0);
  EXPECT_EQ(float_op("__u64_clz"), 7);
  EXPECT_EQ(float_op("sqrt"), -1);
  // The leading underscores do not decide this: '__clock_ns' has them and is still not internal.
  EXPECT_TRUE(internal_runtime_builtin("__fs_read"));
  EXPECT_FALSE(internal_runtime_builtin("__clock_ns"));
  EXPECT_FALSE(internal_runtime_builtin("println"));
}

// The first error of checking a program of bodiless declarations and a main.
std::string check_main(const std::string& decls, const std::string& body) {
  // The text is parsed and collected here, outside error_of, so only what check_program throws
  // comes back as text. An error in the declarations themselves would leave this helper as an
  // exception and fail the test.
  Checked c(decls + "\nfn main() -> i32 { " + body + " return 0; }");
  return error_of([&] { check_program(c.c()); });
}

// T is bound by the arguments from left to right, and the expected type serves where no argument
// mentions T. In make, T occurs only in the result, so 'let s: string' settles it and a plain 'let
// s' leaves it open.
TEST(Inference, BindsFromArgumentsThenFromTheExpectedType) {
  struct Row {
    const char* body;
    const char* error;
  };
  const char* decls =
      "fn make(T; n: i64) -> T;\nfn pair(T; a: T, b: T) -> i64;\nfn two(a: i64, b: i64 = 2) -> i64;";
  // The order of arguments matters for literals. In pair(x, 7) the u8 variable binds T first and 7
  // is then read as a u8; 300 is over 255 and fails as a literal. In pair(7, x) the literal binds
  // T to i64 first, so x conflicts.
  const Row rows[] = {
      {"let s: string = make(1);", ""},
      {"let s = make(1);",
       "E0341 a compile-time parameter cannot be inferred from the arguments (or the type expected): 'T'"},
      {"let k = pair(1, true);", "E0342 T would be both i64 and bool"},
      {"let x: u8 = 1; let k = pair(x, 7);", ""},
      {"let x: u8 = 1; let k = pair(x, 300);", "E0312 this literal does not fit u8"},
      {"let x: u8 = 1; let k = pair(7, x);", "E0342 T would be both i64 and u8"},
      {"let k = two(1);", ""},
      {"let k = two();", "E0357 missing argument in call to 'two'"},
  };
  for (const Row& r : rows) EXPECT_EQ(check_main(decls, r.body), r.error) << r.body;
}

TEST(Inference, LengthsAndOwnParameters) {
  Checked c("fn fx(T, N: i64; a: T[N], b: T[N]) -> i64;\ntype G = i64[];\ntype A3 = i64[3];\ntype A4 = i64[4];\n");
  // check_program is not run in this test, so this step is done by hand before any type that
  // mentions N is converted.
  bind_value_params(c.c());
  const DeclId fx(c.decl("fx"));
  const SyntaxTree& t = c.tree();
  const ListId params(syn::fb(t, fx));
  // T and N take places 0 and 1 of the parameter list, so place 2 is 'a', and pa is its type T[N].
  const TypeId pa = ty_of(c.c(), NodeId(syn::fb(t, syn::node_at(t, params, 2))));
  auto store = [&] {
    // The two lists run in step: binds[0] belongs to T and binds[1] to N. Each block takes a fresh
    // store, as a binding left over from one case would show up as a conflict in the next.
    return BindingStore{{syn::node_at(t, params, 0), syn::node_at(t, params, 1)}, {0, 0}};
  };
  {
    BindingStore b = store();
    EXPECT_EQ(error_of([&] { unify(c.c(), fx, pa, TypeId(c.alias_type("G")), b); }),
              "E0343 a fixed length is expected here (N), not a growable array");
  }
  {
    BindingStore b = store();
    // Both calls share one store. The first binds T to i64 and N to 3; the second agrees on T but
    // brings 4 for N. The message names the earlier binding first.
    EXPECT_EQ(error_of([&] {
                unify(c.c(), fx, pa, TypeId(c.alias_type("A3")), b);
                unify(c.c(), fx, pa, TypeId(c.alias_type("A4")), b);
              }),
              "E0342 N would be both 3 and 4");
    // T's binding is still readable after the failed unify, since the error concerned N alone.
    EXPECT_EQ(resolve(c.c(), TypeId(b.binds[0])), TY_I64);
  }
  // The callee's parameters are foreign to the body being checked, its own
  // inside its own body.
  const TypeId tty = tparam_type(c.c(), syn::node_at(t, params, 0));
  // Foreignness is a matter of the current function, not of the type: the same ids are asked about
  // before and after cur_fn changes. The array type pa is foreign because of the parameters inside
  // it.
  c.c().body().cur_fn = 0;
  EXPECT_TRUE(foreign_ty(c.c(), tty));
  EXPECT_TRUE(foreign_ty(c.c(), pa));
  c.c().body().cur_fn = fx.raw();
  EXPECT_FALSE(foreign_ty(c.c(), tty));
  EXPECT_FALSE(foreign_term(c.c(), Term::param(syn::node_at(t, params, 1))));
}

// The calls are handed straight to check_intrinsic and the function around them is never checked,
// so the test supplies by hand what it needs: the file's name and the type of the first operand.
TEST(Intrinsics, OrderingsOfTheSyncModule) {
  struct Row {
    const char* call;
    const char* error;
  };
  // Two rules limit the failure ordering. With SeqCst as success, AcqRel is refused because a load
  // cannot have it; with Release as success, Acquire is a load's ordering but counts as stronger.
  // In load(a, o) the ordering is a parameter, so its value is not known when the call is checked.
  const Row rows[] = {
      {"load(a, o)", "E0640 an ordering must be written out (Ordering::SeqCst): it chooses the instructions"},
      {"load(a, Ordering::Release)", "E0641 a load cannot use Release or AcqRel ordering"},
      {"load(a, Ordering::Acquire)", ""},
      {"store(a, 1, Ordering::AcqRel)", "E0641 a store cannot use Acquire or AcqRel ordering"},
      {"fence(Ordering::Relaxed)", "E0641 a Relaxed fence does nothing: use Acquire, Release, AcqRel or SeqCst"},
      {"compare_exchange(a, 1, 2, Ordering::AcqRel, Ordering::Acquire)", ""},
      {"compare_exchange(a, 1, 2, Ordering::Release, Ordering::Acquire)",
       "E0641 the failure ordering of compare_exchange cannot be stronger than its success ordering"},
      {"compare_exchange(a, 1, 2, Ordering::SeqCst, Ordering::AcqRel)",
       "E0641 the failure ordering of compare_exchange is a load's: Relaxed, Acquire or SeqCst"},
      {"fetch_add(b, 1, Ordering::SeqCst)", "E0642 fetch_add works on an integer Atomic"},
      {"fetch_add(a, 1, Ordering::SeqCst)", ""},
  };
  const std::string decls =
      "enum Ordering { Relaxed, Acquire, Release, AcqRel, SeqCst }\ntype AI = Atomic(i64);\ntype AB = "
      "Atomic(bool);\n";
  for (const Row& r : rows) {
    Checked c(decls + "fn t(o: Ordering) -> void { " + r.call + "; }\n");
    // The fixture parses the text as file 1, so renaming that entry makes the calls stand in
    // std/sync.kv. It has to happen before check_intrinsic runs.
    c.diag.files[1] = "std/sync.kv";
    const SyntaxTree& t = c.tree();
    NodeId call = NodeId::none();
    // The last call node wins, so a call made earlier by the parser would not be picked.
    for (int64_t n = 0; n < syn::count(t); n++)
      if (syn::kind(t, NodeId(n)) == G_E_CALL) call = NodeId(n);
    ASSERT_FALSE(call.is_none()) << r.call;
    const NodeId arg0 = syn::node_at(t, ListId(syn::fb(t, call)), 0);
    const bool boolean = nm(c.c(), NameId(syn::fa(t, arg0))) == "b";
    // Neither a nor b is declared in the text, so the type is written directly into the operand's
    // slot. For fence the first argument is the ordering itself, and it gets AI's type as well.
    expr_type(c.c(), arg0) = static_cast<int32_t>(c.alias_type(boolean ? "AB" : "AI"));
    const std::string name = nm(c.c(), NameId(syn::fa(t, NodeId(syn::fa(t, call)))));
    EXPECT_EQ(error_of([&] { check_intrinsic(c.c(), call, name); }), r.error) << r.call;
  }
}

// Loans of a call's arguments wait in a pending list and are checked against each other when
// pending_start takes them. The conflict therefore shows at the call and not while the arguments
// are being added.
TEST(PendingLoans, TakenTogetherAtTheCall) {
  Checked c("fn main() -> i32 { return 0; }");
  Checker& k = c.c();
  k.body().cur_stmt = c.decl("main");
  const NameId x(c.name("x"));
  add_local(k, x, TY_I64);
  const int64_t uid = k.body().local_uids[0];
  // f(&x, mut &x): both loans are taken before either ends.
  pending_add(k, uid, 1, x, 0, false);
  pending_add(k, uid, 2, x, 1, false);
  EXPECT_EQ(error_of([&] { pending_start(k, 0, -1, NodeId::none()); }),
            "E0408 cannot borrow mutably while it is borrowed: 'x'");
  // The live loans and the pending list are separate state, so both are emptied; otherwise the
  // first call's entries would take part in the second scenario.
  reset_loans(k);
  k.body().pending.clear();
  // f(&x, g(&x)): g's loans are taken and end before f's are taken.
  pending_add(k, uid, 1, x, 0, false);
  // The size of the list marks where g's entries begin: f's loan sits at 0, so inner is 1.
  // Starting from there takes g's loan and leaves f's waiting.
  const int64_t inner = static_cast<int64_t>(k.body().pending.size());
  pending_add(k, uid, 1, x, 0, false);
  // With -1 no argument anchors the result, so nothing is kept and g's shared loan is gone before
  // f's is taken.
  EXPECT_EQ(error_of([&] { EXPECT_TRUE(pending_start(k, inner, -1, NodeId::none()).empty()); }), "");
  std::vector<LoanId> kept;
  EXPECT_EQ(error_of([&] { kept = pending_start(k, 0, 0, NodeId::none()); }), "");
  // Only the loans of the argument the result is anchored to stay.
  ASSERT_EQ(kept.size(), 1u);
  // One live loan and an empty pending list show that g's loan ended and that f's moved over
  // instead of being copied.
  EXPECT_EQ(k.body().loans.size(), 1u);
  EXPECT_TRUE(k.body().pending.empty());
}

TEST(Counts, ACallWhoseCountDiffersIsMarkedUnderSoften) {
  Checked c("fn add(a: i64, b: i64) -> i64 { return a + b; }\nfn main() -> i32 { let k = add(1); return 0; }",
            {"E0357"});
  // E0357 is among the soft codes given to the fixture, so checking goes on without throwing and
  // the call's node is recorded. Without the soft code the same mistake ends the check, as the
  // 'two()' row of the inference test shows.
  EXPECT_EQ(error_of([&] { check_program(c.c()); }), "");
  ASSERT_EQ(c.c().argc_bad_calls.size(), 1u);
  EXPECT_EQ(syn::kind(c.tree(), c.c().argc_bad_calls[0]), G_E_CALL);
}

TEST(Sealed, TheValueAndItsOperations) {
  struct Row {
    const char* call;
    const char* error;
    int64_t kind;  // of the result, when there is no error
  };
  // The operations are called by their internal names, while the messages for unique and make_mut
  // speak of Sealed::unique and Sealed::make_mut. An unknown operation is quoted as it was called.
  const Row rows[] = {
      {"Sealed(5)", "", G_TK_SEALED},
      {"Sealed(none)", "E0301 Sealed(v) takes a value", 0},
      {"Sealed(1, 2)", "E0357 wrong number of arguments in call to 'Sealed'", 0},
      {"__sealed_unique(5)", "E0301 Sealed::unique takes a Sealed value (&s), found i64", 0},
      {"__sealed_unseal(5)", "E0301 expected a Sealed value (an owner, given up), found i64", 0},
      {"__sealed_make_mut(5)", "E0416 Sealed::make_mut takes the owner lent exclusively: Sealed::make_mut(mut &s)", 0},
      {"__sealed_of_bytes(\"ab\")", "", G_TK_SEALED},
      {"__sealed_frob(1)",
       "E0204 Sealed has no such operation (same, unique, unseal, into_inner, make_mut, get_mut, from_shared, "
       "of_bytes): '__sealed_frob'",
       0},
  };
  for (const Row& r : rows) {
    Checked c(std::string("fn t() -> void { ") + r.call + "; }\n");
    const SyntaxTree& t = c.tree();
    NodeId call = NodeId::none();
    for (int64_t n = 0; n < syn::count(t); n++)
      if (syn::kind(t, NodeId(n)) == G_E_CALL) call = NodeId(n);
    ASSERT_FALSE(call.is_none()) << r.call;
    const NameId name(syn::fa(t, NodeId(syn::fa(t, call))));
    TypeId ty = TY_VOID;
    EXPECT_EQ(error_of([&] { ty = check_sealed_call(c.c(), call, name, nm(c.c(), name), TypeId::none()); }),
              r.error)
        << r.call;
    // ty keeps its starting TY_VOID when the call throws, so the kind is compared only in rows
    // that expect no error.
    if (r.error[0] == 0) {
      EXPECT_EQ(kind_of(c.c(), ty), r.kind) << r.call;
    }
  }
}

TEST(Sendable, WhatMayMoveToAnotherThread) {
  struct Row {
    const char* type;
    bool sendable;
  };
  // Containers follow what they hold: S[] passes and Holds[] fails, because Holds has a reference
  // field. Shared turns on its content: Shared(S) fails though S passes, and Shared(Atomic(i64))
  // passes though a bare Atomic(i64) fails. Node contains itself through an optional, so the walk
  // must end on a recursive type and still answer yes.
  const Row rows[] = {
      {"i64", true},          {"string", true},          {"Color", true},
      {"Sealed(i64)", true}, {"Duration", true},        {"S", true},
      {"S[]", true},          {"S?", true},              {"Shared(Mutex(S))", true},
      {"Shared(Atomic(i64))", true},
      {"&S", false},          {"Atomic(i64)", false},    {"Arena", false},
      {"View(u8)", false},    {"Weak(S)", false},        {"Shared(S)", false},
      {"Holds", false},       {"Holds[]", false},        {"Node", true},
  };
  for (const Row& r : rows) {
    Checked c(std::string("enum Color { Red, Blue }\nstruct S { n: i64; }\nstruct Holds { r: &S; }\n"
                          "struct Node { v: i64; link: Node?; }\ntype R = ") +
              r.type + ";\n");
    // The start value is the opposite of the expected answer, so a call that throws before
    // assigning cannot pass the comparison below.
    bool got = !r.sendable;
    EXPECT_EQ(error_of([&] { got = sendable(c.c(), TypeId(c.alias_type("R"))); }), "") << r.type;
    EXPECT_EQ(got, r.sendable) << r.type;
  }
}

TEST(Intrinsics, TypeNameAndCompileErrorArguments) {
  struct Row {
    const char* arg;
    bool type;  // std::type_name's argument, else std::compile_error's
    const char* error;
  };
  const char* tn = "E0400 std::type_name takes a type: a type parameter (T) or a type's name";
  const char* ce = "E0400 std::compile_error's message is text and std::type_name(T)s: known when the program is built";
  // The last row is a string that interpolates k, a run-time parameter, so its text is not known
  // when the program is built. The argument 5 is refused by both intrinsics, each with its own
  // message.
  const Row rows[] = {
      {"S", true, ""},   {"T", true, ""},     {"5", true, tn},
      {"\"no\"", false, ""}, {"5", false, ce}, {"\"n \\(k)\"", false, ce},
  };
  for (const Row& r : rows) {
    Checked c(std::string("struct S { n: i64; }\nfn t(T; k: i64) -> void { use(") + r.arg + "); }\n");
    const SyntaxTree& t = c.tree();
    NodeId call = NodeId::none();
    for (int64_t n = 0; n < syn::count(t); n++)
      if (syn::kind(t, NodeId(n)) == G_E_CALL) call = NodeId(n);
    ASSERT_FALSE(call.is_none()) << r.arg;
    Checker& k = c.c();
    // The body is not checked here, so its surroundings are set by hand: cur_fn lets T be found as
    // a type parameter, and the local k keeps the interpolated row from failing on an unknown
    // name.
    k.body().cur_fn = c.decl("t");
    add_local(k, NameId(c.name("k")), TY_I64);
    const NodeId arg = syn::node_at(t, ListId(syn::fb(t, call)), 0);
    TypeId ty = TypeId::none();
    EXPECT_EQ(error_of([&] {
                if (r.type)
                  ty = type_arg(k, arg);
                else
                  ce_message(k, arg);
              }),
              r.error)
        << r.arg;
    if (r.type && r.error[0] == 0) {
      EXPECT_GT(ty.raw(), 0) << r.arg;
    }
  }
}

}  // namespace
}  // namespace kvc
