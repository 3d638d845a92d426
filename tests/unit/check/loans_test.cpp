// The loan table (conflicts, counts, the ends of loans) and flow states
// (snapshots, joins of two paths, the checks at a loop's join).
#include "check_fixture.h"

namespace kvc::test {
namespace {

constexpr int64_t SHARED = 1, MUT = 2;

struct Body {
  Checked c{"struct P { a: i64; b: i64; }\nfn main() -> i32 { return 0; }"};
  Checker& ck = c.c();
  NameId x = c.name_id("x"), p = c.name_id("p"), a = c.name_id("a"), b = c.name_id("b");
  Body() { reset_function(ck); }
  int64_t local(NameId name) {
    add_local(ck, name, TY_I64);
    return ck.body().local_uids.back();
  }
  // A field path: a node list of field names (G_VIA may end it).
  ListId path(std::vector<int64_t> names) { return node_list(ck, names); }
};

TEST(Loans, ConflictsWhenALoanIsTaken) {
  struct Loan {
    int64_t mode, path;  // path: 0 whole, 1 p.a, 2 p.b, 3 p.a.b, 4 via
  };
  struct Case {
    std::vector<Loan> held;
    Loan borrowed;
    const char* error;
  };
  const Case cases[] = {
      {{{SHARED, 0}, {SHARED, 0}}, {SHARED, 0}, ""},
      {{{SHARED, 0}, {SHARED, 0}}, {MUT, 0}, "E0408 cannot borrow mutably while it is borrowed: 'x'"},
      {{{MUT, 0}}, {SHARED, 0}, "E0407 cannot borrow while it is mutably borrowed: 'x'"},
      {{{MUT, 0}}, {MUT, 0}, "E0408 cannot borrow mutably while it is borrowed: 'x'"},
      // Paths: disjoint fields pass, a prefix overlaps, the whole variable
      // meets every loan.
      {{{MUT, 1}}, {MUT, 2}, ""},
      {{{SHARED, 1}}, {MUT, 0}, "E0408 cannot borrow mutably while it is borrowed: 'x'"},
      {{{MUT, 1}}, {SHARED, 3}, "E0407 cannot borrow while it is mutably borrowed: 'x'"},
      {{{SHARED, 2}}, {MUT, 3}, ""},
      // A via loan neither counts nor conflicts.
      {{{MUT, 4}}, {MUT, 0}, ""},
  };
  for (const Case& k : cases) {
    Body t;
    const int64_t u = t.local(t.x), h = t.local(t.c.name_id("h"));
    const int64_t a = t.a.raw(), b = t.b.raw();
    const ListId paths[] = {ListId::none(), t.path({a}), t.path({b}), t.path({a, b}), t.path({a, G_VIA})};
    for (const Loan& l : k.held) loan_push_at(t.ck, u, l.mode, h, t.x, paths[l.path]);
    t.ck.loan_path_slot = paths[k.borrowed.path].raw();
    EXPECT_EQ(error_of([&] { borrow(t.ck, u, k.borrowed.mode, t.x); }), k.error)
        << k.held.size() << " held, borrowed mode " << k.borrowed.mode << " path " << k.borrowed.path;
    EXPECT_EQ(t.ck.loan_path_slot, 0);
  }
}

TEST(Loans, SoftenedConflictsStillTakeTheLoanAndReportEachForm) {
  Checked c("fn main() -> i32 { return 0; }", {"E0407", "E0408"});
  Checker& ck = c.c();
  reset_function(ck);
  const NameId x = c.name_id("x");
  add_local(ck, x, TY_I64);
  const int64_t u = ck.body().local_uids.back();
  borrow(ck, u, MUT, x);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  borrow(ck, u, MUT, x);
  const std::string out = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("E0408"), std::string::npos) << out;
  EXPECT_NE(out.find("E0407"), std::string::npos) << out;
  EXPECT_LT(out.find("E0408"), out.find("E0407"));
  EXPECT_EQ(ck.body().loans.size(), 2u);
  EXPECT_EQ(loan_mode(ck, u), 2);
}

TEST(Loans, CountsSlotsAndTheEndsOfLoans) {
  Body t;
  // Locals use even slots, globals odd ones from 3.
  EXPECT_EQ(rc_slot(1), 2);
  EXPECT_EQ(rc_slot(-1), 3);
  EXPECT_EQ(rc_slot(-2), 5);
  const int64_t u = t.local(t.x), v = t.local(t.p);
  const LoanId held = loan_push_at(t.ck, u, SHARED, v, t.x, ListId::none());
  const LoanId temp = borrow(t.ck, u, SHARED, t.x);
  const LoanId global = borrow(t.ck, -1, MUT, t.c.name_id("g"));
  EXPECT_EQ(loan_mode(t.ck, u), 1);
  EXPECT_EQ(loan_mode(t.ck, -1), 2);
  EXPECT_EQ(loan_mode(t.ck, 1000), 0);  // beyond the arrays
  EXPECT_EQ(t.ck.body().rc_counts[static_cast<size_t>(rc_slot(u))].shared, 2);
  EXPECT_EQ(t.ck.body().loan_temps, 2);
  EXPECT_EQ(carry_mode(t.ck, {temp, global}), 2);
  EXPECT_EQ(carry_mode(t.ck, {LoanId(12345)}), 0);
  // The statement ends: its temporaries end, the held loan stays.
  release_temps(t.ck);
  EXPECT_EQ(loan_ids(t.ck.body().loans), std::vector<LoanId>{held});
  EXPECT_EQ(loan_mode(t.ck, -1), 0);
  EXPECT_EQ(t.ck.body().loan_temps, 0);
  // Handing back to holder 0 makes it a temporary again.
  set_owner(t.ck, {held}, 0);
  EXPECT_EQ(t.ck.body().loan_temps, 1);
  const std::vector<LoanId> dup = dup_owned(t.ck, 0);
  ASSERT_EQ(dup.size(), 1u);
  EXPECT_GT(dup[0], held);
  EXPECT_TRUE(any_newer(t.ck, held));
  EXPECT_FALSE(any_newer(t.ck, dup[0]));
  set_owner(t.ck, dup, v);
  EXPECT_EQ(owned(t.ck, v), dup);
  release_temps(t.ck);
  EXPECT_EQ(loan_ids(t.ck.body().loans), dup);
  // A new body starts with no loans and zero counts.
  reset_function(t.ck);
  EXPECT_EQ(loan_mode(t.ck, u), 0);
  EXPECT_TRUE(t.ck.body().rc_touched.empty());
  EXPECT_EQ(t.ck.body().loans.size(), 0u);
}

TEST(Loans, ScopeEndsAndChainsOfLenders) {
  Body t;
  const int64_t outer = t.local(t.x);
  ScopeMark m = scope_open(t.ck);
  const int64_t inner = t.local(t.p);
  const LoanId id = borrow(t.ck, inner, SHARED, t.p);
  set_owner(t.ck, {id}, outer);
  EXPECT_EQ(error_of([&] { scope_close(t.ck, m); }),
            "E0411 variable goes out of scope while it is still borrowed: 'p'");
  // Loans held by the scope's locals end with it.
  Body s;
  const int64_t o = s.local(s.x);
  m = scope_open(s.ck);
  const int64_t in = s.local(s.p);
  set_owner(s.ck, {borrow(s.ck, o, MUT, s.x)}, in);
  EXPECT_EQ(error_of([&] { scope_close(s.ck, m); }), "");
  EXPECT_EQ(loan_mode(s.ck, o), 0);
  // Holder k borrows k + 1: nine levels are followed, no more.
  Body c;
  for (int64_t k = 1; k <= 11; k++) loan_push_at(c.ck, k + 1, SHARED, k, c.x, ListId::none());
  EXPECT_TRUE(lent_by(c.ck, 1, 10, 0));
  EXPECT_FALSE(lent_by(c.ck, 1, 11, 0));
  EXPECT_FALSE(lent_by(c.ck, 50, 2, 0));  // a holder of nothing
  EXPECT_TRUE(derives_from(c.ck, owned(c.ck, 1), 10));
  EXPECT_FALSE(derives_from(c.ck, owned(c.ck, 1), 40));
}

TEST(Loans, TheLoansOfIdsAfterRemovalsAndRestores) {
  // The loans a value carries are found by id: the rows must follow the
  // table as loans leave it from the middle, as the statement's temporaries
  // end, and as a saved state is put back.
  Body t;
  const int64_t u = t.local(t.x), h = t.local(t.p), k = t.local(t.c.name_id("k"));
  const LoanId a = loan_push_at(t.ck, u, SHARED, h, t.x, ListId::none());
  const LoanId temp = borrow(t.ck, u, SHARED, t.x);
  const LoanId b = loan_push_at(t.ck, u, MUT, k, t.x, ListId::none());
  const LoanId c = loan_push_at(t.ck, u, SHARED, k, t.x, ListId::none());
  const FlowSnapshot saved = snapshot(t.ck);
  filter_loans(t.ck, 2, h);  // h assigned again: its loan leaves the first row
  EXPECT_EQ(loan_row(t.ck, a), -1);
  EXPECT_EQ(loan_rows(t.ck, {c, temp, b, LoanId(999)}), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(carry_mode(t.ck, {c}), SHARED);
  EXPECT_EQ(carry_mode(t.ck, {b, c}), MUT);
  // A temporary among held loans: handing the newest loan back to the
  // statement makes two, and the end of the statement ends both.
  set_owner(t.ck, {c}, 0);
  EXPECT_EQ(owned(t.ck, 0), (std::vector<LoanId>{temp, c}));
  release_temps(t.ck);
  EXPECT_EQ(loan_ids(t.ck.body().loans), std::vector<LoanId>{b});
  EXPECT_EQ(loan_row(t.ck, b), 0);
  set_owner(t.ck, {b}, h);
  EXPECT_EQ(owned(t.ck, h), std::vector<LoanId>{b});
  restore(t.ck, saved);
  EXPECT_EQ(loan_rows(t.ck, {c, a, b}), (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(owned(t.ck, k), (std::vector<LoanId>{b, c}));
  remove_ids(t.ck, {a, c});
  EXPECT_EQ(loan_ids(t.ck.body().loans), (std::vector<LoanId>{temp, b}));
  EXPECT_EQ(loan_rows(t.ck, {b, temp}), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(t.ck.body().loan_temps, 1);
}

TEST(Loans, TheRowsOfManyLoansComeInTableOrderEachOnce) {
  // More loans than the rows kept in place, asked for newest first, one
  // twice and one unknown; then a few, repeated.
  Body t;
  const int64_t u = t.local(t.x), h = t.local(t.p);
  std::vector<LoanId> ids;
  for (int i = 0; i < 12; i++) ids.push_back(loan_push_at(t.ck, u, SHARED, h, t.x, ListId::none()));
  std::vector<LoanId> asked(ids.rbegin(), ids.rend());
  asked.push_back(ids[3]);
  asked.push_back(LoanId(999));
  EXPECT_EQ(loan_rows(t.ck, asked), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(loan_rows(t.ck, {ids[5], ids[1], ids[5]}), (std::vector<size_t>{1, 5}));
  EXPECT_EQ(loan_rows(t.ck, {}), std::vector<size_t>{});
}

// ---- flow states ------------------------------------------------------------------------

struct Arm {
  int64_t set = 0, clear = 0;  // bits each arm adds and removes
};

// Flags after an if whose two arms write x's flags, both falling through.
int64_t joined(int64_t start, Arm one, Arm two) {
  Body t;
  const int64_t x = add_local(t.ck, t.x, TY_I64);
  set_flags(t.ck, x, start);
  auto run = [&](Arm arm) {
    const int64_t w = t.ck.body().local_flags[static_cast<size_t>(x)];
    if (arm.set != 0 || arm.clear != 0) set_flags(t.ck, x, (w | arm.set) & ~arm.clear);
  };
  const FlowSnapshot s0 = snapshot(t.ck);
  run(one);
  const FlowSnapshot s1 = snapshot_since(t.ck, s0.undo_mark);
  restore(t.ck, s0);
  EXPECT_EQ(t.ck.body().local_flags[static_cast<size_t>(x)], start);
  run(two);
  merge(t.ck, s1);
  return t.ck.body().local_flags[static_cast<size_t>(x)];
}

TEST(Flow, JoinOfFlagsAfterTwoPaths) {
  const int64_t MOVED = G_LF_MOVED, STATIC = G_LF_STATIC, LET = G_LF_LET, OWNED = G_LF_OWNED;
  struct Case {
    int64_t start;
    Arm one, two;
    int64_t after;
  };
  const Case cases[] = {
      {OWNED, {MOVED, 0}, {}, OWNED | MOVED},        // moved on the first path only
      {OWNED, {}, {MOVED, 0}, OWNED | MOVED},        // on the second only
      {OWNED | MOVED, {0, MOVED}, {}, OWNED | MOVED},  // assigned again on one path
      {0, {STATIC, 0}, {}, 0},                       // STATIC on one path of a var
      {0, {}, {STATIC, 0}, 0},
      {0, {STATIC, 0}, {STATIC, 0}, STATIC},
      {LET, {STATIC, 0}, {}, LET},                   // the other path's word decides...
      {LET, {}, {STATIC, 0}, LET | STATIC},          // ...but a let keeps its own
      {0, {OWNED, 0}, {}, 0},                        // other bits: the current path's
  };
  for (const Case& k : cases)
    EXPECT_EQ(joined(k.start, k.one, k.two), k.after)
        << k.start << " +" << k.one.set << "-" << k.one.clear << " / +" << k.two.set;
}

TEST(Flow, JoinOfLoansAndRestores) {
  Body t;
  const int64_t x = t.local(t.x), h1 = t.local(t.p), h2 = t.local(t.c.name_id("q"));
  const LoanId id = borrow(t.ck, x, SHARED, t.x);
  const FlowSnapshot s0 = snapshot(t.ck);
  set_owner(t.ck, {id}, h1);
  const FlowSnapshot s1 = snapshot_since(t.ck, s0.undo_mark);
  restore(t.ck, s0);
  EXPECT_EQ(loan_holders(t.ck.body().loans), std::vector<int64_t>{0});
  EXPECT_EQ(t.ck.body().loan_temps, 1);
  // The temporary of this path is held by h1 on the other: h1 holds it.
  merge(t.ck, s1);
  EXPECT_EQ(loan_holders(t.ck.body().loans), std::vector<int64_t>{h1});
  EXPECT_EQ(t.ck.body().loan_temps, 0);
  // Held by h1 on one path and by h2 on the other: both hold it, the
  // second with a fresh id.
  const FlowSnapshot s2 = snapshot(t.ck);
  const FlowSnapshot s3 = snapshot_since(t.ck, s2.undo_mark);
  restore(t.ck, s2);
  set_owner(t.ck, {id}, h2);
  merge(t.ck, s3);
  EXPECT_EQ(loan_holders(t.ck.body().loans), (std::vector<int64_t>{h2, h1}));
  EXPECT_EQ(t.ck.body().loans[0].id, id);
  EXPECT_GT(t.ck.body().loans[1].id, id);
  EXPECT_EQ(t.ck.body().rc_counts[static_cast<size_t>(rc_slot(x))].shared, 2);
  // Flag writes to the locals of a closed scope are dropped on restore.
  const FlowSnapshot s4 = snapshot(t.ck);
  ScopeMark m = scope_open(t.ck);
  const int64_t inner = add_local(t.ck, t.c.name_id("r"), TY_I64);
  set_flags(t.ck, inner, G_LF_MOVED);
  set_flags(t.ck, 0, G_LF_MOVED);
  scope_close(t.ck, m);
  restore(t.ck, s4);
  EXPECT_EQ(t.ck.body().local_flags, (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(t.ck.body().undo.size(), static_cast<size_t>(s4.undo_mark));
}

TEST(Flow, LoopChecks) {
  Body t;
  const int64_t x = add_local(t.ck, t.x, TY_I64);
  const int64_t ux = t.ck.body().local_uids.back(), keeper = t.local(t.p);
  // An iteration that moves x and does not assign it again.
  FlowSnapshot start = snapshot(t.ck);
  set_flags(t.ck, x, G_LF_MOVED);
  FlowSnapshot end = snapshot_since(t.ck, start.undo_mark);
  restore(t.ck, start);
  EXPECT_EQ(error_of([&] { loop_moves(t.ck, end); }),
            "E0402 value moved in a previous iteration of the loop: 'x'");
  // Moved and assigned again before the iteration ends.
  set_flags(t.ck, x, G_LF_MOVED);
  set_flags(t.ck, x, 0);
  end = snapshot_since(t.ck, start.undo_mark);
  restore(t.ck, start);
  EXPECT_EQ(error_of([&] { loop_moves(t.ck, end); }), "");
  // A mutable loan taken in the body and kept by an outer local meets
  // itself on the next iteration; a single one alone does not.
  set_owner(t.ck, {borrow(t.ck, ux, MUT, t.x)}, keeper);
  EXPECT_EQ(error_of([&] { check_consistent(t.ck); }), "");
  loan_push_at(t.ck, ux, SHARED, keeper, t.x, ListId::none());
  EXPECT_EQ(error_of([&] { check_consistent(t.ck); }),
            "E0412 loan created in a loop conflicts with itself on the next iteration: 'x'");
}

}  // namespace
}  // namespace kvc::test
