// Task blocks: the state of the block whose body is being checked, the
// parties of every block (the body, its spawns, and spawns made into it
// from outside its body), the rule that a block spawns something, and the
// races between the parties of one block on local variables.
#include <utility>

#include "check/checker.h"
#include "syntax/tree_access.h"
#include "syntax/views.h"

namespace kvc {

namespace {

constexpr int64_t kRemoteFirst = 1000000;

using TaskUses = Checker::TaskUses;

// The body's uses live in parent_uses, which the recording routines
// append to while the block's children run.
TaskUses take_body(Checker& ck) { return std::exchange(ck.body().parent_uses, TaskUses{}); }

void add_all(std::vector<int64_t>& to, const std::vector<int64_t>& from) { to.insert(to.end(), from.begin(), from.end()); }

void append_uses(TaskUses& to, const TaskUses& from) {
  add_all(to.uids, from.uids);
  add_all(to.modes, from.modes);
  add_all(to.g_keys, from.g_keys);
  add_all(to.g_modes, from.g_modes);
  add_all(to.g_nodes, from.g_nodes);
  add_all(to.call_fns, from.call_fns);
  add_all(to.call_nodes, from.call_nodes);
}

// A task block's body runs on the code path around it: the block takes the
// enclosing body's flow (its locals, loans, loop frames and current
// statement) for its time, and hands it back, as the body left it, at its
// end. Moving the lists keeps their storage.
void take_flow(BodyState& block, BodyState& around) {
  static_cast<BodyFlow&>(block) = std::move(static_cast<BodyFlow&>(around));
}

void hand_back_flow(BodyState& around, BodyState& block) {
  static_cast<BodyFlow&>(around) = std::move(static_cast<BodyFlow&>(block));
}

// The name of a local for a race message: the visible local's, else the
// name recorded beside the use (the local may be out of scope by now).
void races(Checker& ck, NodeId s, size_t mark) {
  std::vector<int64_t> reported;
  const auto& uses = ck.party_local_uses;
  const size_t n = uses.size();
  for (size_t i = mark; i < n; i++) {
    if (uses[i].block != s) continue;
    for (size_t j = i; j < n; j++) {
      if (uses[j].block != s || uses[j].uid != uses[i].uid) continue;
      const int64_t pi = uses[i].party, pj = uses[j].party;
      const int64_t mi = uses[i].mode, mj = uses[j].mode;
      if (pi == pj && ny_many(ck, s, pi) != 1) continue;
      if (mi == 0 && mj == 0) continue;
      if (pi != pj && !paths_overlap(ck, uses[i].path, uses[j].path)) continue;
      const int64_t uid = uses[i].uid;
      if (syn::contains(reported, uid)) continue;
      reported.push_back(uid);
      const NodeId decl = !uses[i].decl.is_none() ? uses[i].decl : uses[j].decl;
      if (!decl.is_none()) ck.raced_locals.push_back(Checker::RacedLocal{s, decl});
      const int64_t writer = mi != 0 ? pi : pj;
      const std::string verb = (mi != 0 ? mi : mj) == 2 ? "moves" : "writes";
      const std::string pair = pi == pj ? "two copies of " + ny_party_name(ck, s, pi) + " (" + ny_why_many(pi)
                                        : ny_party_name(ck, s, pi) + " and " + ny_party_name(ck, s, pj);
      const NodeId at = pj == 0 ? ny_party_node(ck, s, pi) : ny_party_node(ck, s, pj);
      const NameId name = !uses[i].name.is_none() ? uses[i].name : uses[j].name;
      const std::string msg = pair + " would race: both use it, and " + ny_party_name(ck, s, writer) + " " + verb +
                              " it (give each child its own variables, or make what changes a lock or an Atomic):";
      if (!name.is_none())
        err_name(ck, at, "E0624", msg, name);
      else
        err(ck, at, "E0624", msg);
    }
  }
}

}  // namespace

void tb_children_start(Checker& ck) {
  // A block opened while the enclosing block's children run records its
  // body from the start; what it did before its own children start is the
  // enclosing body's alone, so it is set aside for the enclosing block.
  if (ck.body().tb_pre) {
    append_uses(ck.body().tb_pre_uses, take_body(ck));
    ck.body().tb_pre = false;
  }
  ck.body().parent_concurrent = true;
}

NameId uid_name(const Checker& ck, int64_t uid) {
  for (size_t i = ck.body().local_uids.size(); i-- > 0;)
    if (ck.body().local_uids[i] == uid) return NameId(ck.body().local_names[i]);
  return NameId::none();
}

TypeId uid_type(const Checker& ck, int64_t uid) {
  for (size_t i = ck.body().local_uids.size(); i-- > 0;)
    if (ck.body().local_uids[i] == uid) return TypeId(ck.body().local_types[i]);
  return TypeId::none();
}

NodeId uid_decl(const Checker& ck, int64_t uid) {
  for (size_t i = ck.body().local_uids.size(); i-- > 0;)
    if (ck.body().local_uids[i] == uid) return NodeId(ck.body().local_decls[i]);
  return NodeId::none();
}

namespace {

int64_t party_row(const Checker& ck, NodeId block, int64_t number) {
  for (size_t i = 0; i < ck.parties.size(); i++)
    if (ck.parties[i].block == block && ck.parties[i].number == number) return static_cast<int64_t>(i);
  return -1;
}

}  // namespace

std::string ny_party_name(const Checker& ck, NodeId block, int64_t number) {
  if (number == 0) return "the task block's body";
  const int64_t r = party_row(ck, block, number);
  if (r < 0) return "a spawn";
  const std::string line = std::to_string(syn::line(ck.tree(), ck.parties[static_cast<size_t>(r)].node));
  if (number >= kRemoteFirst) return "the spawn at line " + line + " (into it, from outside its body)";
  return "spawn " + std::to_string(number) + " (line " + line + ")";
}

int64_t ny_many(const Checker& ck, NodeId block, int64_t number) {
  const int64_t r = party_row(ck, block, number);
  return r < 0 ? 0 : ck.parties[static_cast<size_t>(r)].many;
}

NodeId ny_party_node(const Checker& ck, NodeId block, int64_t number) {
  const int64_t r = party_row(ck, block, number);
  return r < 0 ? block : ck.parties[static_cast<size_t>(r)].node;
}

std::string ny_why_many(int64_t number) {
  return number >= kRemoteFirst ? "it may be spawned more than once)" : "a spawn in a loop)";
}

void ny_remote_party(Checker& ck, NodeId block, DeclId fn, NodeId node, ListId keys, int64_t number) {
  ck.parties.push_back(Checker::Party{block, number, node, 1});
  ck.party_calls.push_back(Checker::PartyCall{block, number, fn, node});
  const SyntaxTree& t = ck.tree();
  for (int64_t i = 0; !keys.is_none() && i < syn::nlen(t, keys); i++)
    ck.party_global_uses.push_back(Checker::PartyGlobalUse{block, number, syn::nat(t, keys, i), 1, node});
}

void tb_scope_end(Checker& ck, const ScopeMark& m) {
  BodyState& b = ck.body();
  const size_t end = ck.party_local_uses.size();
  if (b.tb_use_mark >= end) return;
  for (size_t i = static_cast<size_t>(m.locals); i < b.local_uids.size(); i++) {
    const int64_t uid = b.local_uids[i];
    const TypeId type(b.local_types[i]);
    for (size_t r = b.tb_use_mark; r < end; r++) {
      const Checker::PartyLocalUse& u = ck.party_local_uses[r];
      if (u.uid != uid || u.party == 0 || u.block != b.cur_task_block) continue;
      // A child reads a number, bool, char, enum, float or Duration from
      // the copy it took when it was spawned; anything else it reaches
      // in place, and the scope's end lets it go while the child may run.
      if (u.mode == 0 && cl_by_value(ck, type)) continue;
      // So does a reference that borrows only what was there before the
      // block (or a global): the referent outlives the join.
      if (u.mode == 0 && (is_ref(ck, type) || kind_of(ck, type) == G_TK_VIEW)) {
        bool outer = true, any = false;
        for (const Loan& l : b.loans)
          if (l.holder == uid) {
            any = true;
            outer = outer && (l.key < 0 || l.key <= b.tb_first_uid);
          }
        if (any && outer) continue;
      }
      err_name(ck, ny_party_node(ck, u.block, u.party), "E0624",
               ny_party_name(ck, u.block, u.party) +
                   " uses it after its scope ends: the task block joins its children at its own end, and this "
                   "variable is let go before that (declare it at the top of the task block's body or before the "
                   "block, or hand the value to a spawned call: spawn f(x)):",
               NameId(b.local_names[i]));
      break;
    }
  }
}

void check_task(Checker& ck, NodeId s) {
  const auto task = TaskNode{ck.tree(), s};
  const NodeId body = task.body();
  const NameId name = task.name();
  // The block checks in a state of its own: no spawns, uses or children
  // yet, on the flow of the body around it. Its children run in parallel
  // with the enclosing block's body when that block's children run.
  BodyState& around = ck.body();
  BodyState block;
  take_flow(block, around);
  block.cur_task_block = s;
  block.parent_concurrent = around.parent_concurrent;
  block.tb_pre = around.parent_concurrent;
  block.in_task_block = true;
  block.tb_start_loops = static_cast<int64_t>(block.loops.size());
  NestedBody nested(ck, block);
  const size_t mark = ck.party_local_uses.size();
  ck.body().tb_use_mark = mark;
  ck.body().tb_first_uid = ck.uid_counter;
  const ScopeMark outer = scope_open(ck);
  if (name.raw() != 0) {  // an unnamed block's name slot holds name 0
    const TypeId ty = types_add(ck.types, G_TK_TASKS, 0, 0);
    add_local(ck, name, ty);
    set_flag_last(ck, G_LF_LET);
    ck.tb_bindings.push_back(Checker::TasksBinding{ck.body().local_uids.back(), s});
  }
  // The body's own locals live until the children are joined: their drops
  // are recorded at the task statement, after the join, not at the end of
  // the body block (a child may still read them until then).
  std::vector<NameId> body_names;
  std::vector<NodeId> body_decls;
  if (syn::kind(ck.tree(), body) == G_S_BLOCK) {
    const ScopeMark inner = scope_open(ck);
    const ListId list = BlockNode{ck.tree(), body}.stmts();
    for (int64_t i = 0; i < syn::nlen(ck.tree(), list); i++) check_stmt(ck, syn::node_at(ck.tree(), list, i));
    ck.node[NC_DROPS].set(syn::at(ck.tree(), body), 0);
    for (int64_t u : ck.body().parent_uses.uids) {
      body_names.push_back(uid_name(ck, u));
      body_decls.push_back(uid_decl(ck, u));
    }
    ck.body().tb_joined = true;
    if (!ck.body().path_ended) {
      // They go after the join, when no child runs any more.
      const bool concurrent = std::exchange(ck.body().parent_concurrent, false);
      record_drops(ck, s, inner.locals);
      ck.body().parent_concurrent = concurrent;
    }
    scope_close(ck, inner);
  } else {
    check_stmt(ck, body);
    ck.body().tb_joined = true;
    for (int64_t u : ck.body().parent_uses.uids) {
      body_names.push_back(uid_name(ck, u));
      body_decls.push_back(uid_decl(ck, u));
    }
  }
  scope_close(ck, outer);
  ck.body().cur_stmt = s.raw();
  if (ck.body().tb_spawn_count == 0 && !ck.body().tb_handed_on)
    err(ck, s, "E0646",
        "this task block spawns nothing: its body runs in order, with nothing in parallel (spawn { ... } what is "
        "to)");
  // The body is party 0; its rows come after its children's.
  const Checker::TaskUses& uses = ck.body().parent_uses;
  for (size_t i = 0; i < uses.uids.size(); i++)
    ck.party_local_uses.push_back(Checker::PartyLocalUse{s, 0, uses.uids[i], uses.modes[i], ListId::none(),
                                                         i < body_names.size() ? body_names[i] : NameId::none(),
                                                         i < body_decls.size() ? body_decls[i] : NodeId::none()});
  for (size_t i = 0; i < uses.g_keys.size(); i++)
    ck.party_global_uses.push_back(
        Checker::PartyGlobalUse{s, 0, uses.g_keys[i], uses.g_modes[i], NodeId(uses.g_nodes[i])});
  for (size_t i = 0; i < uses.call_fns.size(); i++)
    ck.party_calls.push_back(Checker::PartyCall{s, 0, DeclId(uses.call_fns[i]), NodeId(uses.call_nodes[i])});
  races(ck, s, mark);
  if (ck.body().tb_child_fails || syn::contains(ck.failing_blocks, s.raw())) {
    ck.failing_blocks.push_back(s.raw());
    // The statement's own list holds the body's locals, dropped after the
    // join on every path; the failure the block passes on also drops the
    // function's locals alive here, kept in a list of its own.
    const size_t at = syn::at(ck.tree(), s);
    const int32_t body_drops = ck.node[NC_DROPS].get(at);
    no_unjoined(ck, s);
    ck.block_fail_drops.push_back(Checker::BlockFailDrops{s, ck.node[NC_DROPS].get(at)});
    ck.node[NC_DROPS].set(at, body_drops);
    if (ck.body().spawn_depth > 0) ck.body().child_fails = true;
  }
  // After the join the block lets go every child failure it does not pass
  // on (all of them when the block is left by return, break or a failure
  // exit), in the function's own thread: a drop of each failure the
  // function may pass on, which a child's failure is one of. A named block
  // may take spawns from outside its body, whose failures come later.
  const bool may_drop_failures =
      ck.body().tb_child_fails || syn::contains(ck.failing_blocks, s.raw()) || name.raw() != 0;
  nested.leave();
  hand_back_flow(around, block);
  if (may_drop_failures && ck.body().cur_fn != 0) {
    const SyntaxTree& t = ck.tree();
    const ListId declared = FnDecl{t, DeclId(ck.body().cur_fn)}.fails();
    for (int64_t i = 0; i < syn::count_of(t, declared); i++)
      gd_point(ck, s, failure_ty(ck, syn::name_at(t, declared, i)),
               static_cast<int64_t>(ck.body().local_types.size()));
  }
  // The merge into the body around: while the enclosing block's children
  // run, all this block used (before its own children started, in its
  // body, in its children) counts as used by the enclosing block's body.
  if (around.parent_concurrent) {
    append_uses(around.parent_uses, block.tb_pre_uses);
    append_uses(around.parent_uses, block.parent_uses);
    append_uses(around.parent_uses, block.tb_child_uses);
  }
}

}  // namespace kvc
