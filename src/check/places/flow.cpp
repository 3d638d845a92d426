// Flow states of a body: a snapshot copies the loan table and marks the
// flag-undo log; restoring puts both back; merging joins the end state of
// another path into the current one. Loop checks compare an iteration's end
// with the loop's start.
#include "check/checker.h"
#include "syntax/tree_access.h"

namespace kvc {

namespace {

int64_t local_count(const Checker& ck) { return static_cast<int64_t>(ck.body().local_flags.size()); }

int64_t flags_of(const Checker& ck, int64_t i) { return ck.body().local_flags[static_cast<size_t>(i)]; }

// A join: MOVED on either path is MOVED; STATIC stays only when both paths
// have it, or on a let local.
void join_word(Checker& ck, int64_t i, int64_t other) {
  const int64_t c = flags_of(ck, i);
  if ((other & G_LF_MOVED) != 0) {
    set_flags(ck, i, c | G_LF_MOVED);
    return;
  }
  if ((other & G_LF_STATIC) == 0 && (c & (G_LF_STATIC | G_LF_LET)) == G_LF_STATIC)
    set_flags(ck, i, c & ~G_LF_STATIC);
}

// Whether the snapshot recorded the local of index i.
bool changed_at(const FlowSnapshot& s, int64_t i) {
  for (const FlowSnapshot::ChangedLocal& c : s.changed)
    if (c.index == i) return true;
  return false;
}

}  // namespace

FlowSnapshot snapshot(const Checker& ck) {
  FlowSnapshot s;
  s.loans = ck.body().loans;
  s.undo_mark = static_cast<int64_t>(ck.body().undo.size());
  return s;
}

FlowSnapshot snapshot_since(Checker& ck, int64_t mark) {
  FlowSnapshot s = snapshot(ck);
  s.undo_mark = mark;
  const int64_t gen = ++ck.flow_gen;
  if (ck.local_gen.size() < ck.body().local_flags.size()) ck.local_gen.resize(ck.body().local_flags.size(), 0);
  for (size_t e = static_cast<size_t>(mark); e < ck.body().undo.size(); e++) {
    const int64_t i = ck.body().undo[e].index;
    if (i >= local_count(ck) || ck.local_gen[static_cast<size_t>(i)] == gen) continue;
    ck.local_gen[static_cast<size_t>(i)] = gen;
    s.changed.push_back({i, flags_of(ck, i)});
  }
  return s;
}

void undo_to(Checker& ck, int64_t mark) {
  while (static_cast<int64_t>(ck.body().undo.size()) > mark) {
    const BodyFlow::FlagUndo& u = ck.body().undo.back();
    if (u.index < local_count(ck)) ck.body().local_flags[static_cast<size_t>(u.index)] = u.old;
    ck.body().undo.pop_back();
  }
}

void set_loans(Checker& ck, const FlowSnapshot& s) {
  for (size_t i = ck.body().loans.size(); i-- > 0;) loan_remove(ck, i);
  const LoanTable& l = s.loans;
  for (size_t i = 0; i < l.size(); i++)
    add_record(ck, l[i].id, l[i].key, l[i].mode, l[i].holder, l[i].name, l[i].path);
}

void restore(Checker& ck, const FlowSnapshot& s) {
  set_loans(ck, s);
  undo_to(ck, s.undo_mark);
  for (const FlowSnapshot::ChangedLocal& c : s.changed)
    if (c.index < local_count(ck)) set_flags(ck, c.index, c.flags);
}

void merge(Checker& ck, const FlowSnapshot& s) {
  const int64_t undo_end = static_cast<int64_t>(ck.body().undo.size());
  // Loans: a union by id (an id is in a table once); a held loan takes
  // over a temporary of the same id, and a borrow held by different locals
  // on the two paths is held by both after the join.
  const LoanTable& o = s.loans;
  for (size_t k = 0; k < o.size(); k++) {
    const int64_t i = loan_row(ck, o[k].id);
    if (i < 0) {
      add_record(ck, o[k].id, o[k].key, o[k].mode, o[k].holder, o[k].name, o[k].path);
      continue;
    }
    if (o[k].holder == 0) continue;
    LoanTable& l = ck.body().loans;
    const size_t at = static_cast<size_t>(i);
    if (l[at].holder == 0) {
      l[at].holder = o[k].holder;
      ck.body().loan_temps--;
    } else if (l[at].holder != o[k].holder) {
      loan_push_at(ck, o[k].key, o[k].mode, o[k].holder, o[k].name, o[k].path);
    }
  }
  // Locals the other path changed.
  for (const FlowSnapshot::ChangedLocal& c : s.changed)
    if (c.index < local_count(ck)) join_word(ck, c.index, c.flags);
  // Locals only this path changed: the other path kept the split's word.
  const int64_t gen = ++ck.flow_gen;
  if (ck.local_gen.size() < ck.body().local_flags.size()) ck.local_gen.resize(ck.body().local_flags.size(), 0);
  for (int64_t e = s.undo_mark; e < undo_end; e++) {
    const BodyFlow::FlagUndo& u = ck.body().undo[static_cast<size_t>(e)];
    const int64_t i = u.index;
    if (i >= local_count(ck) || ck.local_gen[static_cast<size_t>(i)] == gen) continue;
    ck.local_gen[static_cast<size_t>(i)] = gen;
    if (changed_at(s, i)) continue;
    join_word(ck, i, u.old);
  }
}

void check_consistent(Checker& ck) {
  const LoanTable& l = ck.body().loans;
  for (size_t i = 0; i < l.size(); i++) {
    const size_t slot = static_cast<size_t>(rc_slot(l[i].key));
    const bool in = slot < ck.body().rc_counts.size();
    const int64_t mut = in ? ck.body().rc_counts[slot].mut : 0;
    const int64_t shared = in ? ck.body().rc_counts[slot].shared : 0;
    if (mut == 0 || (mut == 1 && shared == 0)) continue;
    for (size_t j = 0; j < l.size(); j++)
      if (j != i && l[j].key == l[i].key && (l[i].mode == 2 || l[j].mode == 2) &&
          paths_overlap(ck, l[i].path, l[j].path)) {
        err_name(ck, cur_stmt(ck), "E0412", "loan created in a loop conflicts with itself on the next iteration:",
                 l[i].name);
        break;
      }
  }
}

namespace {

// The move of the name in the loop: the first marked use of it after the
// loop's start (the code after the loop is not checked yet), none when no
// use of that name is marked.
NodeId move_in(const Checker& ck, NodeId loop, NameId name) {
  const SyntaxTree& t = ck.tree();
  const int64_t file = syn::file(t, loop), from = syn::span_start(t, loop);
  const std::string shown = shown_name(ck, name);
  for (int64_t i = 0; i < syn::count(t); i++) {
    const NodeId n(i);
    if (ck.node[NC_MOVE_MARKS].get(static_cast<size_t>(i)) != 1 || syn::kind(t, n) != G_E_IDENT ||
        syn::file(t, n) != file || syn::span_start(t, n) < from)
      continue;
    const NameId w = Ident{t, n}.name();
    if (!w.is_none() && shown_name(ck, w) == shown) return n;
  }
  return NodeId::none();
}

}  // namespace

void loop_moves(Checker& ck, const FlowSnapshot& s) {
  // The first local a round moved that the loop's start had: a variable
  // comes before its fields, so a moved struct is named, not its field.
  int64_t first = -1;
  for (const FlowSnapshot::ChangedLocal& c : s.changed) {
    const int64_t i = c.index;
    if (i < local_count(ck) && (c.flags & G_LF_MOVED) != 0 && (flags_of(ck, i) & G_LF_MOVED) == 0 &&
        (first < 0 || i < first))
      first = i;
  }
  if (first < 0) return;
  const NameId name(ck.body().local_names[static_cast<size_t>(first)]);
  const NodeId loop = cur_stmt(ck);
  const NodeId at = move_in(ck, loop, name);
  const std::string message = "value moved in a previous iteration of the loop: '" + shown_name(ck, name) + "'";
  if (at.is_none()) {
    err(ck, loop, "E0402", message);
    return;
  }
  err_notes(ck, at, "E0402", message,
            {"it moves here in every round of the loop that begins on line " + std::to_string(syn::line(ck.tree(), loop)) +
             "; move a copy (std::copy), or declare it inside the loop"});
}

}  // namespace kvc
