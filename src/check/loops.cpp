// Loops (while, the for forms, for (let f of T)). A loop's head (a while
// loop's condition, evaluated before every iteration) and its body are
// checked from the state at the loop's entry. The states that come back to
// the head (the body's end, each continue) are joined with the entry into
// the state at the head; those that leave (each break, and the condition
// found false) are joined into the state after the loop. Two checks that
// only the next iteration would reveal are made at the head: a value moved
// by the last iteration (E0402) and a loan that conflicts with itself
// (E0412). While the loans at the head grow (a loan taken in the body
// outlives it), the head and body are checked again from the grown state,
// so that each iteration's uses meet what the earlier ones left behind.
//
// A loop nested in another is checked again with each round of the outer
// loop. So that a nest of loops costs a multiple of its depth rather than
// two to the depth, each loop keeps the loans its head settled on, and its
// next check starts from them: one pass then finds that nothing grows.
#include <algorithm>

#include "check/checker.h"
#include "check/syntax.h"

namespace kvc {

void loop_push(Checker& ck) {
  Checker::LoopFrame f;
  f.first_uid = ck.uid_counter + 1;
  f.undo_mark = static_cast<int64_t>(ck.undo_index.size());
  f.local_mark = static_cast<int64_t>(ck.local_names.size());
  ck.loops.push_back(std::move(f));
}

std::vector<int64_t> static_vars(const Checker& ck) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < ck.local_flags.size(); i++)
    if ((ck.local_flags[i] & (G_LF_STATIC | G_LF_LET)) == G_LF_STATIC) out.push_back(static_cast<int64_t>(i));
  return out;
}

void loop_heads_clear(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  for (int64_t n : ck.head_nodes) ck.node[NC_LOOP_HEAD][syn::at(t, n)] = 0;
  ck.head_nodes.clear();
  ck.head_starts.clear();
  ck.head_loans.clear();
}

namespace {

using Frame = Checker::LoopFrame;

// One check of the head and the body from the current state. The frame
// comes back popped: its continues end with the state at the body's end
// when that is reached, its breaks with the state in which the head ends
// the loop. `jumps` tells whether a break of this loop left it.
Frame loop_pass(Checker& ck, int64_t head, int64_t body, bool& jumps) {
  const SyntaxTree& t = ck.tree();
  loop_push(ck);
  ck.path_ended = false;
  FlowSnapshot out;
  bool exits = false;
  if (head != 0) {
    check_cond(ck, head);
    release_temps(ck);
    exits = !(syn::kind(t, head) == G_E_BOOL && syn::fa(t, head) == 1);
    if (exits) out = snapshot_since(ck, ck.loops.back().undo_mark);
  }
  check_stmt(ck, body);
  Frame f = std::move(ck.loops.back());
  ck.loops.pop_back();
  if (!ck.path_ended) f.continues.push_back(snapshot_since(ck, f.undo_mark));
  jumps = !f.breaks.empty();
  if (exits) f.breaks.push_back(std::move(out));
  return f;
}

// The loans of the current state as a set, blind to what differs between
// two checks of one body: the ids, and which list holds a field path.
// A loan is (key, mode, holder, name, path length or -1, path's fields).
using LoanSet = std::vector<std::vector<int64_t>>;

std::vector<int64_t> loan_row(const SyntaxTree& t, int64_t key, int64_t mode, int64_t holder, int64_t name,
                              int64_t path) {
  std::vector<int64_t> row{key, mode, holder, name, path == 0 ? -1 : syn::nlen(t, path)};
  for (int64_t k = 0; path != 0 && k < syn::nlen(t, path); k++) row.push_back(syn::nat(t, path, k));
  return row;
}

LoanSet loan_set(const Checker& ck) {
  const LoanTable& l = ck.loans;
  LoanSet out;
  out.reserve(l.size());
  for (size_t i = 0; i < l.size(); i++)
    out.push_back(loan_row(ck.tree(), l.keys[i], l.modes[i], l.holders[i], l.names[i], l.paths[i]));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A local kept by its index and name, as a uid of the current locals, or
// -1 when that index now holds another local (or none).
int64_t uid_at(const Checker& ck, int64_t at, int64_t name) {
  if (at < 0 || at >= static_cast<int64_t>(ck.local_uids.size()) || ck.local_names[static_cast<size_t>(at)] != name)
    return -1;
  return ck.local_uids[static_cast<size_t>(at)];
}

// Keeps the loans at a loop's head for the loop's next check.
void keep_head(Checker& ck, int64_t loop) {
  const LoanTable& l = ck.loans;
  const size_t start = ck.head_loans.size();
  for (size_t i = 0; i < l.size(); i++) {
    if (l.holders[i] == 0) continue;
    const int64_t ka = l.keys[i] >= 0 ? local_of_uid(ck, l.keys[i]) : -1;
    const int64_t ha = local_of_uid(ck, l.holders[i]);
    if ((l.keys[i] >= 0 && ka < 0) || ha < 0) continue;
    const int64_t key = ka >= 0 ? ck.local_names[static_cast<size_t>(ka)] : l.keys[i];
    ck.head_loans.push_back(Checker::HeadLoan{key, ka, l.modes[i], ck.local_names[static_cast<size_t>(ha)], ha,
                                              l.names[i], l.paths[i]});
  }
  if (ck.head_loans.size() == start) {
    ck.node[NC_LOOP_HEAD][syn::at(ck.tree(), loop)] = 0;
    return;
  }
  ck.head_starts.push_back(static_cast<int64_t>(start));
  ck.head_starts.push_back(static_cast<int64_t>(ck.head_loans.size()));
  ck.head_nodes.push_back(loop);
  ck.node[NC_LOOP_HEAD][syn::at(ck.tree(), loop)] = static_cast<int32_t>(ck.head_starts.size() / 2);
}

// Joins the loans that a loop's head held at its last check into the
// current state: those whose locals are still the same declarations, and
// that no loan of the state already is.
void join_head(Checker& ck, int64_t loop) {
  const int64_t row = ck.node[NC_LOOP_HEAD][syn::at(ck.tree(), loop)] - 1;
  if (row < 0) return;
  const LoanSet have = loan_set(ck);
  const size_t from = static_cast<size_t>(ck.head_starts[static_cast<size_t>(2 * row)]);
  const size_t to = static_cast<size_t>(ck.head_starts[static_cast<size_t>(2 * row + 1)]);
  for (size_t i = from; i < to; i++) {
    const Checker::HeadLoan h = ck.head_loans[i];
    const int64_t key = h.key_local >= 0 ? uid_at(ck, h.key_local, h.key) : h.key;
    const int64_t holder = uid_at(ck, h.holder_local, h.holder);
    if (key == -1 || holder < 0) continue;
    if (std::binary_search(have.begin(), have.end(), loan_row(ck.tree(), key, h.mode, holder, h.name, h.path)))
      continue;
    loan_push_at(ck, key, h.mode, holder, h.name, h.path);
  }
}

bool static_in(const std::vector<FlowSnapshot>& states, int64_t v) {
  for (const FlowSnapshot& s : states)
    for (size_t k = 0; k < s.changed.size(); k++)
      if (s.changed[k] == v && (s.changed_flags[k] & G_LF_STATIC) == 0) return false;
  return true;
}

// A var that held a static reference before the loop keeps that only when
// every path through the head and body keeps it: passes until no more is
// lost.
void static_loop(Checker& ck, int64_t head, int64_t body, const std::vector<int64_t>& before) {
  bool lost = false;
  for (int64_t v : before)
    if (v < static_cast<int64_t>(ck.local_flags.size()) && (ck.local_flags[static_cast<size_t>(v)] & G_LF_STATIC) == 0)
      lost = true;
  if (!lost) return;
  for (bool again = true; again;) {
    const std::vector<int64_t> cur = static_vars(ck);
    const FlowSnapshot s = snapshot(ck);
    bool jumps = false;
    const Frame f = loop_pass(ck, head, body, jumps);
    std::vector<int64_t> drop;
    for (int64_t v : cur)
      if (!static_in(f.continues, v) || !static_in(f.breaks, v)) drop.push_back(v);
    restore(ck, s);
    ck.path_ended = false;
    for (int64_t v : drop) set_flags(ck, v, ck.local_flags[static_cast<size_t>(v)] & ~G_LF_STATIC);
    again = !drop.empty();
  }
}

}  // namespace

int64_t drained_array(Checker& ck, int64_t cond) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, cond) != G_E_BIN) return -1;
  const int64_t op = syn::fa(t, cond), l = syn::fb(t, cond), r = syn::fc(t, cond);
  if ((op != G_O_GT && op != G_O_NE) || syn::kind(t, r) != G_E_INT || syn::fa(t, r) != 0) return -1;
  int64_t obj = 0;
  if (syn::kind(t, l) == G_E_CALL) {
    const int64_t c = syn::fa(t, l), args = syn::fb(t, l);
    if (syn::kind(t, c) != G_E_IDENT || nm(ck, syn::fa(t, c)) != "len" || args == 0 || syn::nlen(t, args) != 1)
      return -1;
    obj = syn::nat(t, args, 0);
  } else if (syn::kind(t, l) == G_E_FIELD && nm(ck, syn::fb(t, l)) == "len") {
    obj = syn::fa(t, l);
  } else {
    return -1;
  }
  return syn::kind(t, obj) == G_E_IDENT ? find_local(ck, syn::fa(t, obj)) : -1;
}

bool loop_body(Checker& ck, int64_t loop, int64_t head, int64_t body, const FlowSnapshot& entry) {
  const std::vector<int64_t> before = static_vars(ck);
  const bool outermost = ck.loops.empty();
  join_head(ck, loop);
  LoanSet at_head = loan_set(ck);
  // Only this loop's own break statements are in its frame: a break of an
  // inner loop was recorded in that loop's frame.
  bool jumps = false;
  Frame f = loop_pass(ck, head, body, jumps);
  ck.cur_stmt = loop;
  restore(ck, entry);
  join_head(ck, loop);
  for (const FlowSnapshot& s : f.continues) loop_moves(ck, s);
  for (const FlowSnapshot& s : f.continues) merge(ck, s);
  filter_loans(ck, 1, f.first_uid);
  check_consistent(ck);
  // The joins only add loans, of locals declared before the loop, so the
  // rounds end.
  for (LoanSet now = loan_set(ck); now != at_head; now = loan_set(ck)) {
    at_head = std::move(now);
    const FlowSnapshot s = snapshot(ck);
    bool again = false;
    f = loop_pass(ck, head, body, again);
    ck.cur_stmt = loop;
    restore(ck, s);
    for (const FlowSnapshot& c : f.continues) merge(ck, c);
    filter_loans(ck, 1, f.first_uid);
  }
  keep_head(ck, loop);
  for (const FlowSnapshot& s : f.breaks) merge(ck, s);
  filter_loans(ck, 1, f.first_uid);
  ck.path_ended = false;
  static_loop(ck, head, body, before);
  if (outermost) loop_heads_clear(ck);
  return jumps;
}

void check_while(Checker& ck, int64_t s) {
  const SyntaxTree& t = ck.tree();
  const int64_t cond = syn::fa(t, s), body = syn::fb(t, s);
  if (ck.spawn_depth == 0 && ck.in_task_block && syn::ff(t, s) == 1) tb_children_start(ck);
  // Checking the condition may rewrite it (x.len becomes a call): the drain
  // test reads the written form.
  const int64_t drained = drained_array(ck, cond);
  const FlowSnapshot entry = snapshot(ck);
  const bool breaks = loop_body(ck, s, cond, body, entry);
  if (!breaks && drained >= 0)
    set_flags(ck, drained, ck.local_flags[static_cast<size_t>(drained)] | G_LF_DRAINED);
  if (!breaks && syn::kind(t, cond) == G_E_BOOL && syn::fa(t, cond) == 1) ck.path_ended = true;
}

}  // namespace kvc
