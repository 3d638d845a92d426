// Loops (while, the for forms, for (let f of T)): the body is checked from the state at the loop's entry; the states
// that come back to the head (the body's end, each continue) and those that
// leave (each break) are joined into the state after the loop, with the two
// checks only the next iteration would reveal (a value moved by the last
// one, a loan that conflicts with itself). A loan that outlives the body
// has the body checked once more with it in place.
#include "check/checker.h"
#include "syntax/tree_access.h"

namespace kvc {

void loop_push(Checker& ck) {
  Checker::LoopFrame f;
  f.first_uid = ck.uid_counter + 1;
  f.undo_mark = static_cast<int64_t>(ck.undo_index.size());
  f.local_mark = static_cast<int64_t>(ck.local_names.size());
  ck.loops.push_back(std::move(f));
}

void loop_finish(Checker& ck, const FlowSnapshot& entry) {
  Checker::LoopFrame f = std::move(ck.loops.back());
  ck.loops.pop_back();
  if (!ck.path_ended) f.continues.push_back(snapshot_since(ck, f.undo_mark));
  restore(ck, entry);
  for (const FlowSnapshot& s : f.continues) loop_moves(ck, s);
  for (const FlowSnapshot& s : f.continues) merge(ck, s);
  filter_loans(ck, 1, f.first_uid);
  check_consistent(ck);
  for (const FlowSnapshot& s : f.breaks) merge(ck, s);
  filter_loans(ck, 1, f.first_uid);
  ck.path_ended = false;
}

void loop_recheck(Checker& ck, int64_t body) {
  const FlowSnapshot s = snapshot(ck);
  loop_push(ck);
  ck.path_ended = false;
  check_stmt(ck, body);
  ck.loops.pop_back();
  restore(ck, s);
  ck.path_ended = false;
}

std::vector<int64_t> static_vars(const Checker& ck) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < ck.local_flags.size(); i++)
    if ((ck.local_flags[i] & (G_LF_STATIC | G_LF_LET)) == G_LF_STATIC) out.push_back(static_cast<int64_t>(i));
  return out;
}

namespace {

bool static_in(const std::vector<FlowSnapshot>& states, int64_t v) {
  for (const FlowSnapshot& s : states)
    for (size_t k = 0; k < s.changed.size(); k++)
      if (s.changed[k] == v && (s.changed_flags[k] & G_LF_STATIC) == 0) return false;
  return true;
}

}  // namespace

void static_loop(Checker& ck, int64_t body, const std::vector<int64_t>& before) {
  bool lost = false;
  for (int64_t v : before)
    if (v < static_cast<int64_t>(ck.local_flags.size()) && (ck.local_flags[static_cast<size_t>(v)] & G_LF_STATIC) == 0)
      lost = true;
  if (!lost) return;
  for (bool again = true; again;) {
    again = false;
    const std::vector<int64_t> cur = static_vars(ck);
    const FlowSnapshot s = snapshot(ck);
    loop_push(ck);
    ck.path_ended = false;
    check_stmt(ck, body);
    std::vector<int64_t> drop;
    const Checker::LoopFrame& f = ck.loops.back();
    for (int64_t v : cur) {
      const bool now = ck.path_ended || (ck.local_flags[static_cast<size_t>(v)] & G_LF_STATIC) != 0;
      if (!(now && static_in(f.continues, v) && static_in(f.breaks, v))) drop.push_back(v);
    }
    ck.loops.pop_back();
    restore(ck, s);
    ck.path_ended = false;
    for (int64_t v : drop) set_flags(ck, v, ck.local_flags[static_cast<size_t>(v)] & ~G_LF_STATIC);
    again = !drop.empty();
  }
}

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

bool loop_body(Checker& ck, int64_t loop, int64_t body, const FlowSnapshot& entry) {
  const int64_t mark = ck.loan_counter;
  const std::vector<int64_t> before = static_vars(ck);
  loop_push(ck);
  ck.path_ended = false;
  check_stmt(ck, body);
  ck.cur_stmt = loop;
  // Only this loop's own break statements are in its frame: a break of an
  // inner loop was recorded in that loop's frame.
  const bool breaks = !ck.loops.back().breaks.empty();
  loop_finish(ck, entry);
  if (any_newer(ck, mark)) loop_recheck(ck, body);
  static_loop(ck, body, before);
  return breaks;
}

void check_while(Checker& ck, int64_t s) {
  const SyntaxTree& t = ck.tree();
  const int64_t cond = syn::fa(t, s), body = syn::fb(t, s);
  if (ck.spawn_depth == 0 && ck.in_task_block && syn::ff(t, s) == 1) tb_children_start(ck);
  // Checking the condition may rewrite it (x.len becomes a call): the drain
  // test reads the written form.
  const int64_t drained = drained_array(ck, cond);
  check_cond(ck, cond);
  release_temps(ck);
  const FlowSnapshot entry = snapshot(ck);
  const bool breaks = loop_body(ck, s, body, entry);
  if (!breaks && drained >= 0)
    set_flags(ck, drained, ck.local_flags[static_cast<size_t>(drained)] | G_LF_DRAINED);
  if (!breaks && syn::kind(t, cond) == G_E_BOOL && syn::fa(t, cond) == 1) ck.path_ended = true;
}

}  // namespace kvc
