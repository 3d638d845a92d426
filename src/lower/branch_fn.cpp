// Branch functions: the body of a spawned child that is not a direct call,
// generated as a function "spawn" + N of its own, which a worker calls with
// the child's ChildRecord. A variable captured by value becomes a local of
// the function, set from its record word; one captured by reference stays
// the parent's variable: once the body is lowered, every access of its
// slot is rewritten into an access through the address in the record.
// The body's failure exits write into the record (branch mode).
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/tasks.h"

namespace kvc {

namespace {

// A slot bound to a variable captured by reference: the address of the
// parent's storage (loaded from the record at entry) and the record offset.
struct RefSlot {
  int64_t slot;
  ValueId addr;
  int64_t offset;
};

// The accesses of the by-reference slots among the instructions from
// `first` on become accesses through the captured addresses; each keeps its
// value number. When a slot is named twice, the last capture counts.
void rewrite_ref_slots(Lowerer& L, ValueId first, ValueId record, const std::vector<RefSlot>& refs) {
  Kir& k = L.kir;
  const int64_t end = kir_size(k);
  for (ValueId i = first; i.raw() < end; i = ValueId(i.raw() + 1)) {
    const int op = k.ops[i];
    if (op != G_K_LOCAL && op != G_K_SETLOCAL && op != G_K_SLOTADDR) continue;
    const RefSlot* r = nullptr;
    for (const RefSlot& x : refs)
      if (x.slot == local_slot(k, i)) r = &x;
    if (r == nullptr) continue;
    if (op == G_K_LOCAL)
      reform(k, i, Load{r->addr, 0, 8});
    else if (op == G_K_SETLOCAL)
      reform(k, i, Store{r->addr, 0, as<SetLocal>(k, i).value});
    else
      reform(k, i, Load{record, r->offset, 8});
  }
}

}  // namespace

void lower_branch(Lowerer& L, size_t i) {
  const Lowerer::BranchJob job = L.branches[i];
  const int64_t node = job.node.raw();
  L.kir.cur_line = line_of(L, NodeId(node));
  enter_scope(L, job.scope);
  L.twin_mode = job.twin;
  L.cur_fn = job.outer_fn;
  L.pair_ret = false;
  L.frame_mode = false;
  L.fn_can_fail = false;
  L.caller_region = -1;
  L.tail_name = 0;
  const ValueId first = begin_function(L);
  const ValueId R = ins(L, G_K_PARAM, 0, 0, 0);
  const ListId caps = job.captures, modes = job.capture_flags, types = job.capture_types;
  std::vector<RefSlot> refs;
  for (int64_t k = 0, n = lo::nlen(L, caps); k < n; k++) {
    const int32_t K = new_slot(L);
    bind(L, lo::name_at(L, caps, k), K, lo::type_at(L, types, k));
    const ValueId W = ins(L, G_K_LOAD, R, 48 + 8 * k, 8);
    if (lo::word_at(L, modes, k) == 1) {
      refs.push_back(RefSlot{K, W, 48 + 8 * k});
      continue;
    }
    ins(L, G_K_SETLOCAL, K, W, 0);
    if (made_for_child(L, lo::name_at(L, caps, k))) L.branch_owned.push_back(lo::name_at(L, caps, k));
  }
  L.branch_record = R;
  L.branch_mode = true;
  lower_stmt(L, NodeId(node));
  drop_branch_owned(L);
  L.branch_mode = false;
  L.branch_owned.clear();
  rewrite_ref_slots(L, first, R, refs);
  end_function(L, "K_" + lab(lo::name_text(L, job.label)), first);
  L.inst.unbind();
  L.twin_mode = false;
}

void drop_branch_owned(Lowerer& L) {
  // A value moved out meanwhile (into the spawned call) left 0 behind,
  // which drops nothing.
  for (NameId name : L.branch_owned) drop_local(L, name);
}

}  // namespace kvc
