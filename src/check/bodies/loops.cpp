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
#include <utility>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

void loop_push(Checker& ck) {
  Checker::LoopFrame f;
  f.first_uid = ck.uid_counter + 1;
  f.undo_mark = static_cast<int64_t>(ck.body().undo.size());
  f.local_mark = static_cast<int64_t>(ck.body().local_names.size());
  ck.body().loops.push_back(std::move(f));
}

std::vector<int64_t> static_vars(const Checker& ck) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < ck.body().local_flags.size(); i++)
    if ((ck.body().local_flags[i] & (G_LF_STATIC | G_LF_LET)) == G_LF_STATIC) out.push_back(static_cast<int64_t>(i));
  return out;
}

void loop_heads_clear(Checker& ck) {
  const SyntaxTree& t = ck.tree();
  for (NodeId n : ck.head_nodes) ck.node[NC_LOOP_HEAD].set(syn::at(t, n), 0);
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
Frame loop_pass(Checker& ck, NodeId head, NodeId body, bool& jumps) {
  const SyntaxTree& t = ck.tree();
  loop_push(ck);
  ck.body().path_ended = false;
  FlowSnapshot out;
  bool exits = false;
  if (!head.is_none()) {
    // A while condition is a lock frame of its own, as an if condition is:
    // a locked Shared it reads is locked for the condition alone.
    lk_cond(ck, head);
    release_temps(ck);
    exits = !(syn::kind(t, head) == G_E_BOOL && BoolLit{t, head}.value() == 1);
    if (exits) out = snapshot_since(ck, ck.body().loops.back().undo_mark);
  }
  check_stmt(ck, body);
  Frame f = std::move(ck.body().loops.back());
  ck.body().loops.pop_back();
  if (!ck.body().path_ended) f.continues.push_back(snapshot_since(ck, f.undo_mark));
  jumps = !f.breaks.empty();
  if (exits) f.breaks.push_back(std::move(out));
  return f;
}

// The loans of the current state as a set, blind to what differs between
// two checks of one body: the ids, and which list holds a field path (paths
// are compared by their fields).
struct LoanKey {
  int64_t key, mode, holder, name, path;
};
using LoanSet = std::vector<LoanKey>;

// p and q: field paths, node lists of field names (0 the whole variable).
int path_cmp(const SyntaxTree& t, int64_t p, int64_t q) {
  if (p == q) return 0;
  if (p == 0 || q == 0) return p == 0 ? -1 : 1;
  const ListId lp(p), lq(q);
  const int64_t n = syn::nlen(t, lp), m = syn::nlen(t, lq);
  for (int64_t k = 0; k < n && k < m; k++)
    if (syn::nat(t, lp, k) != syn::nat(t, lq, k)) return syn::nat(t, lp, k) < syn::nat(t, lq, k) ? -1 : 1;
  return n == m ? 0 : (n < m ? -1 : 1);
}

int loan_cmp(const SyntaxTree& t, const LoanKey& a, const LoanKey& b) {
  for (const auto& [x, y] : {std::pair{a.key, b.key}, {a.mode, b.mode}, {a.holder, b.holder}, {a.name, b.name}})
    if (x != y) return x < y ? -1 : 1;
  return path_cmp(t, a.path, b.path);
}

LoanKey key_at(const LoanTable& l, size_t i) { return LoanKey{l[i].key, l[i].mode, l[i].holder, l[i].name.raw(), l[i].path.raw()}; }

LoanSet loan_set(const SyntaxTree& t, const LoanTable& l) {
  LoanSet out;
  out.reserve(l.size());
  for (size_t i = 0; i < l.size(); i++) out.push_back(key_at(l, i));
  std::sort(out.begin(), out.end(), [&](const LoanKey& a, const LoanKey& b) { return loan_cmp(t, a, b) < 0; });
  out.erase(std::unique(out.begin(), out.end(),
                        [&](const LoanKey& a, const LoanKey& b) { return loan_cmp(t, a, b) == 0; }),
            out.end());
  return out;
}

bool has_loan(const SyntaxTree& t, const LoanSet& set, const LoanKey& k) {
  return std::binary_search(set.begin(), set.end(), k,
                            [&](const LoanKey& a, const LoanKey& b) { return loan_cmp(t, a, b) < 0; });
}

// Whether the loans now hold one that `was` did not. The joins at a loop's
// head only add loans, and a body checked again takes its borrows again
// under new ids: the same ids mean nothing new, other ids are compared.
bool loans_grew(const Checker& ck, const LoanTable& was) {
  const LoanTable& l = ck.body().loans;
  if (std::equal(l.begin(), l.end(), was.begin(), was.end(),
                 [](const Loan& a, const Loan& b) { return a.id == b.id; }))
    return false;
  const LoanSet before = loan_set(ck.tree(), was);
  for (size_t i = 0; i < l.size(); i++)
    if (!has_loan(ck.tree(), before, key_at(l, i))) return true;
  return false;
}

// Whether every loan of `a` is one of `b` (compared as loans_grew does).
bool loans_within(const SyntaxTree& t, const LoanTable& a, const LoanTable& b) {
  if (std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Loan& x, const Loan& y) { return x.id == y.id; }))
    return true;
  const LoanSet in_b = loan_set(t, b);
  for (size_t i = 0; i < a.size(); i++)
    if (!has_loan(t, in_b, key_at(a, i))) return false;
  return true;
}

// Whether the flags of the locals are those of `was`, where `was` holds
// -1 for a local written between a loop's entry state and its first pass.
bool same_flags_but_bindings(const std::vector<int64_t>& now, const std::vector<int64_t>& was) {
  if (now.size() != was.size()) return false;
  for (size_t i = 0; i < now.size(); i++)
    if (was[i] != -1 && was[i] != now[i]) return false;
  return true;
}

// A local kept by its index and name, as a uid of the current locals, or
// -1 when that index now holds another local (or none).
int64_t uid_at(const Checker& ck, int64_t at, int64_t name) {
  if (at < 0 || at >= static_cast<int64_t>(ck.body().local_uids.size()) || ck.body().local_names[static_cast<size_t>(at)] != name)
    return -1;
  return ck.body().local_uids[static_cast<size_t>(at)];
}

// Keeps the loans that a loop's head holds beyond its entry's for the
// loop's next check. A loan of the entry has an id up to `mark`, the last
// id issued when the loop began.
void keep_head(Checker& ck, NodeId loop, const LoanTable& entry, int64_t mark) {
  const LoanTable& l = ck.body().loans;
  const size_t start = ck.head_loans.size();
  LoanSet entry_set;
  bool set_made = false;
  for (size_t i = 0; i < l.size(); i++) {
    if (l[i].holder == 0 || l[i].id <= LoanId(mark)) continue;
    if (!set_made) entry_set = loan_set(ck.tree(), entry);
    set_made = true;
    if (has_loan(ck.tree(), entry_set, key_at(l, i))) continue;
    const int64_t ka = l[i].key >= 0 ? local_of_uid(ck, l[i].key) : -1;
    const int64_t ha = local_of_uid(ck, l[i].holder);
    if ((l[i].key >= 0 && ka < 0) || ha < 0) continue;
    const int64_t key = ka >= 0 ? ck.body().local_names[static_cast<size_t>(ka)] : l[i].key;
    ck.head_loans.push_back(Checker::HeadLoan{key, ka, l[i].mode, ck.body().local_names[static_cast<size_t>(ha)], ha,
                                              l[i].name.raw(), l[i].path.raw()});
  }
  if (ck.head_loans.size() == start) {
    ck.node[NC_LOOP_HEAD].set(syn::at(ck.tree(), loop), 0);
    return;
  }
  ck.head_starts.push_back(static_cast<int64_t>(start));
  ck.head_starts.push_back(static_cast<int64_t>(ck.head_loans.size()));
  ck.head_nodes.push_back(loop);
  ck.node[NC_LOOP_HEAD][syn::at(ck.tree(), loop)] = static_cast<int32_t>(ck.head_starts.size() / 2);
}

// Joins the loans that a loop's head held at its last check into the
// current state: those whose locals are still the same declarations, and
// that no loan of the state already is. True when it kept any.
bool join_head(Checker& ck, NodeId loop) {
  const int64_t row = ck.node[NC_LOOP_HEAD].get(syn::at(ck.tree(), loop)) - 1;
  if (row < 0) return false;
  const LoanSet have = loan_set(ck.tree(), ck.body().loans);
  const size_t from = static_cast<size_t>(ck.head_starts[static_cast<size_t>(2 * row)]);
  const size_t to = static_cast<size_t>(ck.head_starts[static_cast<size_t>(2 * row + 1)]);
  for (size_t i = from; i < to; i++) {
    const Checker::HeadLoan h = ck.head_loans[i];
    const int64_t key = h.key_local >= 0 ? uid_at(ck, h.key_local, h.key) : h.key;
    const int64_t holder = uid_at(ck, h.holder_local, h.holder);
    if (key == -1 || holder < 0) continue;
    if (has_loan(ck.tree(), have, LoanKey{key, h.mode, holder, h.name, h.path})) continue;
    loan_push_at(ck, key, h.mode, holder, NameId(h.name), ListId(h.path));
  }
  return true;
}

bool static_in(const std::vector<FlowSnapshot>& states, int64_t v) {
  for (const FlowSnapshot& s : states)
    for (const FlowSnapshot::ChangedLocal& c : s.changed)
      if (c.index == v && (c.flags & G_LF_STATIC) == 0) return false;
  return true;
}

// A var that held a static reference before the loop keeps that only when
// every path through the head and body keeps it: passes until no more is
// lost.
void static_loop(Checker& ck, NodeId head, NodeId body, const std::vector<int64_t>& before) {
  bool lost = false;
  for (int64_t v : before)
    if (v < static_cast<int64_t>(ck.body().local_flags.size()) && (ck.body().local_flags[static_cast<size_t>(v)] & G_LF_STATIC) == 0)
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
    ck.body().path_ended = false;
    for (int64_t v : drop) set_flags(ck, v, ck.body().local_flags[static_cast<size_t>(v)] & ~G_LF_STATIC);
    again = !drop.empty();
  }
}

}  // namespace

int64_t drained_array(Checker& ck, NodeId cond) {
  const SyntaxTree& t = ck.tree();
  if (syn::kind(t, cond) != G_E_BIN) return -1;
  const auto bin = BinNode{t, cond};
  const int64_t op = bin.op();
  const NodeId l = bin.left(), r = bin.right();
  if ((op != G_O_GT && op != G_O_NE) || syn::kind(t, r) != G_E_INT || IntLit{t, r}.value() != 0) return -1;
  NodeId obj = NodeId::none();
  if (syn::kind(t, l) == G_E_CALL) {
    const auto call = CallNode{t, l};
    const NodeId c = call.callee();
    const ListId args = call.args();
    if (syn::kind(t, c) != G_E_IDENT || nm(ck, Ident{t, c}.name()) != "len" || args.is_none() ||
        syn::nlen(t, args) != 1)
      return -1;
    obj = syn::node_at(t, args, 0);
  } else if (syn::kind(t, l) == G_E_FIELD && nm(ck, FieldNode{t, l}.field()) == "len") {
    obj = FieldNode{t, l}.base();
  } else {
    return -1;
  }
  return syn::kind(t, obj) == G_E_IDENT ? find_local(ck, Ident{t, obj}.name()) : -1;
}

bool loop_body(Checker& ck, NodeId loop, NodeId head, NodeId body, const FlowSnapshot& entry) {
  const std::vector<int64_t> before = static_vars(ck);
  const bool outermost = ck.body().loops.empty();
  const int64_t mark = ck.loan_counter;
  const bool warm = join_head(ck, loop);
  // The state the first pass starts from. A for loop binds its element
  // (and the loan the element holds) after its entry state was taken, and
  // the return to the entry state takes back those flag writes: a head
  // whose loans are this state's, and whose flags are too but for those
  // writes, would check the body again from where the first pass began.
  const LoanTable started = ck.body().loans;
  std::vector<int64_t> started_flags;
  if (!warm) {
    started_flags = ck.body().local_flags;
    for (size_t e = static_cast<size_t>(entry.undo_mark); e < ck.body().undo.size(); e++) {
      const size_t i = static_cast<size_t>(ck.body().undo[e].index);
      if (i < started_flags.size()) started_flags[i] = -1;
    }
  }
  // Only this loop's own break statements are in its frame: a break of an
  // inner loop was recorded in that loop's frame.
  bool jumps = false;
  Frame f = loop_pass(ck, head, body, jumps);
  ck.body().cur_stmt = NodeId(loop).raw();
  restore(ck, entry);
  if (warm) join_head(ck, loop);
  for (const FlowSnapshot& s : f.continues) loop_moves(ck, s);
  for (const FlowSnapshot& s : f.continues) merge(ck, s);
  filter_loans(ck, 1, f.first_uid);
  check_consistent(ck);
  // The joins only add loans, of locals declared before the loop, so the
  // rounds end.
  bool grew = loans_grew(ck, warm ? started : entry.loans);
  if (grew && !warm && same_flags_but_bindings(ck.body().local_flags, started_flags) && !loans_grew(ck, started) &&
      loans_within(ck.tree(), started, ck.body().loans))
    grew = false;
  while (grew) {
    const FlowSnapshot s = snapshot(ck);
    bool again = false;
    f = loop_pass(ck, head, body, again);
    ck.body().cur_stmt = NodeId(loop).raw();
    restore(ck, s);
    for (const FlowSnapshot& c : f.continues) merge(ck, c);
    filter_loans(ck, 1, f.first_uid);
    grew = loans_grew(ck, s.loans);
  }
  keep_head(ck, loop, entry.loans, mark);
  for (const FlowSnapshot& s : f.breaks) merge(ck, s);
  filter_loans(ck, 1, f.first_uid);
  ck.body().path_ended = false;
  static_loop(ck, head, body, before);
  if (outermost) loop_heads_clear(ck);
  return jumps;
}

void check_while(Checker& ck, NodeId s) {
  const SyntaxTree& t = ck.tree();
  const auto loop = WhileNode{t, s};
  const NodeId cond = loop.cond(), body = loop.body();
  if (ck.body().spawn_depth == 0 && ck.body().in_task_block && loop.spawns() == 1) tb_children_start(ck);
  // Checking the condition may rewrite it (x.len becomes a call): the drain
  // test reads the written form.
  const int64_t drained = drained_array(ck, cond);
  const FlowSnapshot entry = snapshot(ck);
  const bool breaks = loop_body(ck, s, cond, body, entry);
  if (!breaks && drained >= 0)
    set_flags(ck, drained, ck.body().local_flags[static_cast<size_t>(drained)] | G_LF_DRAINED);
  if (!breaks && syn::kind(t, cond) == G_E_BOOL && BoolLit{t, cond}.value() == 1) ck.body().path_ended = true;
}

}  // namespace kvc
