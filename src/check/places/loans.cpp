// The loan table of the body being checked: every borrow is a loan of a
// variable (whole, or through a field path), shared or mutable, held by a
// local or by the statement. Conflicts are reported when a loan is taken;
// the per-variable counts answer the common case (a whole variable) with
// one lookup, and only field paths scan the table.
#include <algorithm>

#include "check/checker.h"
#include "syntax/tree_access.h"

namespace kvc {

namespace {

// The payload test goes through the resolved type, and derives_from uses the answer to treat a
// copied optional reference like a copied plain one.
bool opt_ref(Checker& ck, TypeId t) {
  const TypeId r = resolve(ck, t);
  return tk(ck.types, r) == G_TK_OPT && is_ref(ck, type_as<OptTy>(ck.types, r).payload);
}

int64_t path_len(const SyntaxTree& t, ListId list) { return list.is_none() ? 0 : syn::nlen(t, list); }

// A slot past the end was never counted, so it reads as null and a const query does not grow the
// table. The pointer lasts only until rc_add resizes the vector.
const BodyFlow::RcCount* count_at(const std::vector<BodyFlow::RcCount>& v, int64_t slot) {
  return slot < static_cast<int64_t>(v.size()) ? &v[static_cast<size_t>(slot)] : nullptr;
}

}  // namespace

// A loan whose path ends in G_VIA stays in the table but is left out of the counts and the overlap
// scans. add_record and loan_remove both ask this, so a loan that was not counted is not
// subtracted either.
bool is_via(const Checker& ck, ListId path) {
  const int64_t n = path_len(ck.tree(), path);
  return n > 0 && syn::nat(ck.tree(), path, n - 1) == G_VIA;
}

// Two parts of one variable overlap when either is the whole variable or
// one path is a prefix of the other.
bool paths_overlap(const Checker& ck, ListId p, ListId q) {
  if (p.is_none() || q.is_none()) return true;
  const SyntaxTree& t = ck.tree();
  const int64_t n = min_i(path_len(t, p), path_len(t, q));
  // Only the common length is compared: a.b and a.b.c agree on two items and overlap, while a.b
  // and a.c differ at the second and do not.
  for (int64_t i = 0; i < n; i++)
    if (syn::nat(t, p, i) != syn::nat(t, q, i)) return false;
  return true;
}

// Folds signed keys into one array: non-negative keys (locals) take even slots and negative keys
// (globals) odd ones. Key 3 gives 6, key -3 gives 7 and key -1 gives 3, so no two keys share a
// slot.
int64_t rc_slot(int64_t key) { return key >= 0 ? 2 * key : 1 - 2 * key; }

void rc_add(Checker& ck, int64_t key, int64_t mode, int64_t delta) {
  const size_t slot = static_cast<size_t>(rc_slot(key));
  if (slot >= ck.body().rc_counts.size()) ck.body().rc_counts.resize(slot + 1);
  BodyFlow::RcCount& c = ck.body().rc_counts[slot];
  // The slot is noted while both counts are still zero, so reset_loans can find it. A slot that
  // empties and fills again is listed twice, which only zeroes it twice.
  if (c.shared == 0 && c.mut == 0) ck.body().rc_touched.push_back(static_cast<int64_t>(slot));
  (mode == 2 ? c.mut : c.shared) += static_cast<int32_t>(delta);
}

void add_record(Checker& ck, LoanId id, int64_t key, int64_t mode, int64_t holder, NameId name,
                ListId path) {
  LoanTable& l = ck.body().loans;
  auto& rows = ck.body().loan_rows_by_id;
  // Grown by doubling: a row past the last loan's reads 0, as one past the
  // end does (no loan).
  if (id.raw() >= static_cast<int64_t>(rows.size()))
    rows.resize(std::max(static_cast<size_t>(id.raw()) + 1, rows.size() * 2), 0);
  // Stores the row plus one, taken before the push, so that 0 can mean no loan: the third loan
  // stores 3 and loan_row answers 2.
  rows[static_cast<size_t>(id.raw())] = static_cast<int32_t>(l.size() + 1);
  l.push_back(Loan{id, key, mode, holder, name, path, cur_stmt(ck)});
  if (!is_via(ck, path)) rc_add(ck, key, mode, 1);
  // Holder 0 means the statement holds the loan. loan_temps must equal the number of such rows,
  // because filter_loans and owned stop their walks by it.
  if (holder == 0) ck.body().loan_temps++;
}

// Records a loan without looking for conflicts, which is borrow's part. Ids come from a counter
// that reset_loans leaves running, so a larger id is a newer loan, as any_newer expects.
LoanId loan_push_at(Checker& ck, int64_t key, int64_t mode, int64_t holder, NameId name, ListId path) {
  const LoanId id(++ck.loan_counter);
  add_record(ck, id, key, mode, holder, name, path);
  return id;
}

// Answers for the variable as a whole, whatever paths its loans have: 2 if any counted loan is
// mutable, 1 if all are shared, 0 if there is none.
int64_t loan_mode(const Checker& ck, int64_t key) {
  const int64_t slot = rc_slot(key);
  const BodyFlow::RcCount* c = count_at(ck.body().rc_counts, slot);
  if (c == nullptr) return 0;
  if (c->mut > 0) return 2;
  return c->shared > 0 ? 1 : 0;
}

// With a mutable loan on p.a and a shared one on p.b, loan_mode gives 2 for p, but this gives 1
// for p.b and 0 for p.c. The scan runs only when the count shows a loan and a path was given.
int64_t loan_mode_at(const Checker& ck, int64_t key, ListId path) {
  const int64_t m = loan_mode(ck, key);
  if (m == 0 || path.is_none()) return m;
  const LoanTable& l = ck.body().loans;
  int64_t best = 0;
  for (size_t i = 0; i < l.size(); i++)
    if (l[i].key == key && !is_via(ck, l[i].path) && paths_overlap(ck, l[i].path, path))
      best = max_i(best, l[i].mode);
  return best;
}

void loan_conflict(Checker& ck, NodeId node, const std::string& code, const std::string& message, NameId name,
                   int64_t key, ListId path) {
  const std::string text = message + " '" + shown_name(ck, name) + "'";
  if (softened(ck.diag, code)) {
    err(ck, node, code, text);
    return;
  }
  // The loan that conflicts: the strongest that overlaps the place, the
  // first taken of equal ones.
  const LoanTable& l = ck.body().loans;
  const Loan* hit = nullptr;
  for (const Loan& loan : l)
    if (loan.key == key && !is_via(ck, loan.path) && paths_overlap(ck, loan.path, path) &&
        (hit == nullptr || loan.mode > hit->mode))
      hit = &loan;
  std::vector<std::string> notes;
  if (hit != nullptr && !hit->at.is_none()) {
    const SyntaxTree& t = ck.tree();
    // A temporary loan has no holder to name, and local_of_uid gives -1 for a uid not in the
    // table. Either way the holder stays none, and the notes about it are left out.
    const int64_t h = hit->holder != 0 ? local_of_uid(ck, hit->holder) : -1;
    const NameId holder = h >= 0 ? NameId(ck.body().local_names[static_cast<size_t>(h)]) : NameId::none();
    std::string taken = "'" + shown_name(ck, hit->name) + "' is borrowed" + (hit->mode == 2 ? " mutably" : "") +
                        " on line " + std::to_string(syn::line(t, hit->at));
    if (!holder.is_none()) taken += ", by '" + shown_name(ck, holder) + "'";
    notes.push_back(taken);
    if (const int64_t later = holder.is_none() ? 0 : later_use_line(ck, node, holder); later > 0)
      notes.push_back("'" + shown_name(ck, holder) + "' is used later, on line " + std::to_string(later) +
                      ", so the borrow lasts until then");
  }
  err_notes(ck, node, code, text, std::move(notes));
}

// True when each loan overlapping the place is an element hold of a lower level than hold. With
// hold 2, a hold of level 1 passes, but one of level 2 or an ordinary loan makes it false. Hold 0
// asks for no such exception.
bool inside_held(const Checker& ck, int64_t key, ListId path, int64_t hold) {
  if (hold == 0 || ck.body().held.empty()) return false;
  const LoanTable& l = ck.body().loans;
  for (size_t i = 0; i < l.size(); i++) {
    if (l[i].key != key || is_via(ck, l[i].path) || !paths_overlap(ck, l[i].path, path)) continue;
    bool below = false;
    for (size_t j = 0; j < ck.body().held.size() && !below; j++)
      below = ck.body().held[j].loan == l[i].id && ck.body().held[j].level < hold;
    if (!below) return false;
  }
  return true;
}

LoanId borrow(Checker& ck, int64_t key, int64_t mode, NameId name) {
  tb_borrow(ck, key, mode);
  const ListId path(ck.loan_path_slot);
  const int64_t hold = ck.hold_mark_slot;
  // Both slots are arguments passed through the checker. They are cleared once read, or the next
  // borrow that sets neither would take this one's path and level.
  ck.loan_path_slot = 0;
  ck.hold_mark_slot = 0;
  const int64_t m = loan_mode_at(ck, key, path);
  if (m != 0) {
    // Here m is 1 or 2. A shared borrow over shared loans passes both tests; a mutable borrow over
    // a shared loan is reported unless inside_held accepts every loan in the way.
    if (mode == 2 && !inside_held(ck, key, path, hold))
      loan_conflict(ck, cur_stmt(ck), "E0408", "cannot borrow mutably while it is borrowed:", name, key, path);
    if (m == 2) loan_conflict(ck, cur_stmt(ck), "E0407", "cannot borrow while it is mutably borrowed:", name, key, path);
  }
  // The loan is recorded even after a conflict, as a temporary that ends with the statement unless
  // set_owner gives it a holder.
  return loan_push_at(ck, key, mode, 0, name, path);
}

// Takes a row, not an id, and shifts all later rows down. Callers that remove several go from the
// back, so the rows still to be removed stay valid.
void loan_remove(Checker& ck, size_t pos) {
  LoanTable& l = ck.body().loans;
  if (!is_via(ck, l[pos].path)) rc_add(ck, l[pos].key, l[pos].mode, -1);
  if (l[pos].holder == 0) ck.body().loan_temps--;
  auto& rows = ck.body().loan_rows_by_id;
  rows[static_cast<size_t>(l[pos].id.raw())] = 0;
  // Must run before the erase, while ids still sit at their old positions. Removing row 1 of four
  // turns the stored 3 and 4 of the last two loans into 2 and 3.
  for (size_t i = pos + 1; i < l.size(); i++) rows[static_cast<size_t>(l[i].id.raw())]--;
  l.erase(l.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Gives -1 for an id that is zero or negative, past the end, or of a loan that has ended, whose
// stored 0 becomes -1.
int64_t loan_row(const Checker& ck, LoanId loan) {
  const auto& rows = ck.body().loan_rows_by_id;
  const int64_t id = loan.raw();
  return id > 0 && id < static_cast<int64_t>(rows.size()) ? rows[static_cast<size_t>(id)] - 1 : -1;
}

// Sorted, distinct rows let callers visit each loan once in table order, or remove from the back
// without hitting a row twice.
void LoanRows::settle() {
  size_t* d = data();
  std::sort(d, d + n_);
  n_ = static_cast<size_t>(std::unique(d, d + n_) - d);
  if (spilled_) heap_.resize(n_);
}

// Ids of ended loans drop out silently and repeated ids merge. The rows hold only until the next
// loan_remove; loans added at the end do not move them.
LoanRows loan_rows(const Checker& ck, const std::vector<LoanId>& ids) {
  LoanRows out;
  for (LoanId id : ids)
    if (const int64_t r = loan_row(ck, id); r >= 0) out.push_back(static_cast<size_t>(r));
  out.settle();
  return out;
}

// One key per live loan, so a variable lent twice appears twice.
std::vector<VarKey> loan_keys(const Checker& ck, const std::vector<LoanId>& ids) {
  std::vector<VarKey> keys;
  for (size_t i : loan_rows(ck, ids)) keys.push_back(VarKey::from_raw(ck.body().loans[i].key));
  return keys;
}

std::vector<VarKey> held_keys(const Checker& ck, int64_t holder) {
  std::vector<VarKey> keys;
  for (size_t i = 0; i < ck.body().loans.size(); i++)
    if (ck.body().loans[i].holder == holder) keys.push_back(VarKey::from_raw(ck.body().loans[i].key));
  return keys;
}

// Selector 0 ends the temporaries, 1 the loans of holders with uid value or above, 2 those of
// exactly that holder. With selector 1 and value 5, holders 5 and 7 lose their loans, while holder
// 4 and the temporaries keep theirs.
void filter_loans(Checker& ck, int selector, int64_t value) {
  const LoanTable& l = ck.body().loans;
  // The temporaries are the statement's newest loans: the walk from the
  // end stops when it has met them all.
  for (size_t i = l.size(); i-- > 0 && (selector != 0 || ck.body().loan_temps > 0);) {
    const int64_t h = l[i].holder;
    const bool pick = (selector == 0 && h == 0) || (selector == 1 && h != 0 && h >= value) ||
                      (selector == 2 && h == value);
    if (pick) loan_remove(ck, i);
  }
}

// The end of a statement: its temporary loans end.
void release_temps(Checker& ck) {
  if (!ck.made.rows.empty())
    gd_made_end(ck);
  else
    ck.made.taken.clear();
  if (ck.body().loan_temps != 0) filter_loans(ck, 0, 0);
  ck.view_cache.clear();
}

// Matches the kept loans against the marks sh_low_mark left, and reports at the marked call.
// set_owner asks it only when a real holder takes the loans, since a temporary ends with its
// statement anyway.
void sh_kept(Checker& ck, const std::vector<LoanId>& ids) {
  for (size_t i = 0; i < ck.sh_marks.size(); i++)
    if (has_id(ids, ck.sh_marks[i].loan))
      err(ck, ck.sh_marks[i].call, "E0445",
          "a reference into a Shared value lasts its statement (another owner may replace what it "
          "points into): this call's result refers into its Shared argument, and is kept: read what "
          "is needed from it in the statement, or std::copy(...) it");
}

void set_owner(Checker& ck, const std::vector<LoanId>& ids, int64_t holder) {
  if (ids.empty()) return;
  if (holder != 0) sh_kept(ck, ids);
  LoanTable& l = ck.body().loans;
  for (size_t i : loan_rows(ck, ids)) {
    // The two adjustments cancel when a temporary stays a temporary, so loan_temps remains exact
    // for every change of holder.
    if (l[i].holder == 0) ck.body().loan_temps--;
    if (holder == 0) ck.body().loan_temps++;
    l[i].holder = holder;
  }
}

int64_t carry_mode(const Checker& ck, const std::vector<LoanId>& ids) {
  int64_t m = 0;
  for (size_t i : loan_rows(ck, ids)) m = max_i(m, ck.body().loans[i].mode);
  return m;
}

std::vector<LoanId> dup_owned(Checker& ck, int64_t holder) {
  std::vector<LoanId> made;
  // The count is fixed first: the copies are temporaries appended to the same table, and with
  // holder 0 a growing bound would make the loop copy its own copies without end.
  const size_t n = ck.body().loans.size();
  for (size_t i = 0; i < n; i++) {
    const LoanTable& l = ck.body().loans;
    if (l[i].holder == holder)
      made.push_back(loan_push_at(ck, l[i].key, l[i].mode, 0, l[i].name, l[i].path));
  }
  return made;
}

std::vector<LoanId> owned(const Checker& ck, int64_t holder) {
  std::vector<LoanId> ids;
  const LoanTable& l = ck.body().loans;
  // The temporaries are found from the end, as many as there are.
  size_t first = 0;
  // Steps back to the oldest temporary, so the forward scan keeps table order. With holders 4, 0,
  // 4, 0 and two temporaries, first stops at 1 and rows 1 and 3 are returned.
  if (holder == 0) {
    int64_t left = ck.body().loan_temps;
    for (first = l.size(); first > 0 && left > 0; first--)
      if (l[first - 1].holder == 0) left--;
  }
  for (size_t i = first; i < l.size(); i++)
    if (l[i].holder == holder) ids.push_back(l[i].id);
  return ids;
}

void remove_ids(Checker& ck, const std::vector<LoanId>& ids) {
  const LoanRows rows = loan_rows(ck, ids);
  for (size_t k = rows.size(); k-- > 0;) loan_remove(ck, rows[k]);
}

bool has_id(const std::vector<int64_t>& ids, int64_t id) {
  for (int64_t x : ids)
    if (x == id) return true;
  return false;
}

bool any_newer(const Checker& ck, LoanId id) {
  for (const Loan& x : ck.body().loans)
    if (x.id > id) return true;
  return false;
}

// True when the holder has at least one loan and every one leads to key, directly or through other
// locals. If c borrows b and b borrows a, c is lent by a; a further loan on an unrelated d makes
// it false.
bool lent_by(const Checker& ck, int64_t holder, int64_t key, int64_t depth) {
  // Bounds the recursion, which would not end for locals that hold loans on each other; a longer
  // chain counts as not lent.
  if (depth > 8) return false;
  const LoanTable& l = ck.body().loans;
  bool counted = false;
  for (size_t i = 0; i < l.size(); i++) {
    if (l[i].holder != holder) continue;
    const int64_t k = l[i].key;
    if (k == key) {
      counted = true;
    } else {
      if (k <= 0 || k == holder || !lent_by(ck, k, key, depth + 1)) return false;
      counted = true;
    }
  }
  return counted;
}

// Whether a value carrying these loans derives from the variable; a shared
// loan of a reference-typed local is a copied reference and is tolerated.
bool derives_from(Checker& ck, const std::vector<LoanId>& ids, int64_t key) {
  bool derived = false;
  for (size_t i : loan_rows(ck, ids)) {
    const int64_t k = ck.body().loans[i].key;
    if (k == key || (k > 0 && lent_by(ck, k, key, 0))) {
      derived = true;
      continue;
    }
    bool tolerated = false;
    // Only shared loans of locals qualify. One loan that is neither derived nor tolerated decides
    // false, and tolerated loans alone leave derived false.
    if (ck.body().loans[i].mode == 1 && k >= 0)
      for (size_t j = ck.body().local_uids.size(); j-- > 0;)
        if (ck.body().local_uids[j] == k) {
          const TypeId t(ck.body().local_types[j]);
          tolerated = is_ref(ck, t) || opt_ref(ck, t);
          break;
        }
    if (!tolerated) return false;
  }
  return derived;
}

// The local holding the Shared value that a local's references come from.
// A local whose type can carry no reference holds no loans, so following
// its loans finds nothing for it.
int64_t sh_root_of(Checker& ck, VarKey key, int64_t depth) {
  const int64_t uid = key.raw();
  // Globals and temporaries have no local to follow, and the depth bound ends cycles of loans. The
  // result is an index into the local table, not a uid, with -1 for none.
  if (uid <= 0 || depth >= 9) return -1;
  int64_t at = -1;
  for (size_t j = ck.body().local_uids.size(); j-- > 0;)
    if (ck.body().local_uids[j] == uid) {
      at = static_cast<int64_t>(j);
      break;
    }
  if (at < 0) return -1;
  const TypeId t = resolve(ck, TypeId(ck.body().local_types[static_cast<size_t>(at)]));
  const int64_t k = tk(ck.types, t);
  if (k == G_TK_SHARED) return at;
  if (k == G_TK_REF && kind_of(ck, type_as<RefTy>(ck.types, t).target) == G_TK_SHARED) return at;
  if (k == G_TK_FN) return -1;
  const std::vector<LoanId> ids = owned(ck, uid);
  for (size_t i = 0; i < ck.body().loans.size(); i++) {
    // A local's loan on itself is skipped, as it leads nowhere new. The first root found in table
    // order wins.
    if (!has_id(ids, ck.body().loans[i].id) || ck.body().loans[i].key == uid) continue;
    const int64_t r = sh_root_of(ck, VarKey::from_raw(ck.body().loans[i].key), depth + 1);
    if (r >= 0) return r;
  }
  return -1;
}

int64_t sh_root_ids(Checker& ck, const std::vector<LoanId>& ids) {
  for (const VarKey k : loan_keys(ck, ids))
    if (const int64_t r = sh_root_of(ck, k, 0); r >= 0) return r;
  return -1;
}

void sh_low_mark(Checker& ck, const std::vector<LoanId>& ids, NodeId node) {
  for (LoanId id : ids) {
    ck.sh_marks.push_back(Checker::SharedMark{id, node});
  }
}

// A scope whose first uid is first closes: no local outside it may still
// hold a loan on one of its locals.
void scope_check(Checker& ck, int64_t first) {
  for (size_t i = 0; i < ck.body().loans.size(); i++) {
    const int64_t h = ck.body().loans[i].holder;
    // Uids rise in declaration order, so first splits inner locals from outer ones. With first 10,
    // a loan on 12 held by 4 is reported; one held by 11 or by the statement passes, and so does
    // any loan on a global, whose key is negative.
    if (ck.body().loans[i].key >= first && h != 0 && h < first)
      err_name(ck, cur_stmt(ck), "E0411", "variable goes out of scope while it is still borrowed:",
               ck.body().loans[i].name);
  }
}

// A new body: no loans, and the counts zeroed where they were raised.
void reset_loans(Checker& ck) {
  // Needs the old table, so it comes before the table is replaced. Loans that ended earlier
  // already had their entries zeroed by loan_remove.
  for (const Loan& x : ck.body().loans) ck.body().loan_rows_by_id[static_cast<size_t>(x.id.raw())] = 0;
  for (int64_t slot : ck.body().rc_touched) ck.body().rc_counts[static_cast<size_t>(slot)] = {};
  ck.body().rc_touched.clear();
  ck.body().loans = LoanTable{};
  ck.body().loan_temps = 0;
}

}  // namespace kvc
