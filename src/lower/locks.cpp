// Statement locks of locked Shared values. A Shared(Mutex(T)) or
// Shared(RwLock(T)) is locked for exactly the one statement or condition
// that uses it; the checker lists, per statement, at most two places and
// whether each is taken exclusive. A statement's locks are taken together
// by one runtime call before its code (rt_sh_lock2 orders two cells by
// address and locks one cell once when both places name it), and given
// back by one call after it, before every `ret` that leaves while they are
// held, and on both edges of a condition.
//
// One cell taken exclusively is locked and unlocked inline, one atomic
// each, the runtime called only when that is not enough. The lock swaps
// the borrow word (32 bytes below the payload) from 0 to -1 and records
// the thread as owner (24 bytes below), which catches a relock; when the
// word is busy, rt_sh_lock waits for it. The unlock clears the owner,
// frees the word with an exchange (a full barrier on both targets) and
// reads the runtime's count of waiters after it: rt_sh_unlock_wake wakes
// one only when some thread is waiting for any lock.
#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

namespace {

// The per-node first and second lock uses, from the checker's list in order.
void lk_build(Lowerer& L) {
  const std::vector<LockUse>& uses = L.ck->lock_uses();
  int64_t top = 0;
  for (const LockUse& use : uses) top = std::max(top, use.stmt.raw());
  L.lk_uses.assign(static_cast<size_t>(top) + 1, Lowerer::LockUses{});
  for (size_t i = 0; i < uses.size(); i++) {
    Lowerer::LockUses& u = L.lk_uses[static_cast<size_t>(uses[i].stmt.raw())];
    if (u.first == 0)
      u.first = static_cast<int32_t>(i) + 1;
    else if (u.second == 0)
      u.second = static_cast<int32_t>(i) + 1;
  }
  L.lk_built = uses.size();
}

// The Shared cell a lock use names, and its mode.
ValueId lk_place(Lowerer& L, int32_t use, int64_t& mode) {
  const size_t u = static_cast<size_t>(use - 1);
  const NodeId place = L.ck->lock_uses()[u].place;
  mode = L.ck->lock_uses()[u].excl;
  const ValueId v = autoderef(L, ValueId(lower_expr(L, place)), ty(L, place));
  L.lk_held.push_back({v, static_cast<int32_t>(mode)});
  return v;
}

ValueId below(Lowerer& L, ValueId v, int64_t bytes) { return ins(L, G_K_BIN, G_O_MINUS, v, konst(L, bytes)); }

// Atomic codes: operation * 100 + width * 10 + ordering (4 sequentially
// consistent).
constexpr int64_t kCas8 = 484, kXchg8 = 384, kLoad8 = 184;

void lock_one_excl(Lowerer& L, ValueId v) {
  const ValueId old = ins(L, G_K_ATOMIC, kCas8, val_list(L, {below(L, v, 32), konst(L, 0), konst(L, -1)}), 0);
  const BlockId Busy = blk_new(L), Taken = blk_new(L), J = blk_new(L);
  term(L, G_TM_BR, old, Busy, Taken);
  L.cur = Busy;
  rtcall2(L, G_RT_SH_LOCK, v, konst(L, 1));
  jump(L, J);
  L.cur = Taken;
  ins(L, G_K_STORE, below(L, v, 24), 0, ins(L, G_K_RTCALL, G_RT_SELF_ID, val_list(L, {}), 0));
  jump(L, J);
  L.cur = J;
}

void unlock_one_excl(Lowerer& L, ValueId v) {
  ins(L, G_K_STORE, below(L, v, 24), 0, konst(L, 0));
  ins(L, G_K_ATOMIC, kXchg8, val_list(L, {below(L, v, 32), konst(L, 0)}), 0);
  const ValueId waiting = ins(L, G_K_ATOMIC, kLoad8, val_list(L, {ins(L, G_K_RTSYM, G_RT_SH_WAITING, 0, 0)}), 0);
  const BlockId Wake = blk_new(L), J = blk_new(L);
  term(L, G_TM_BR, waiting, Wake, J);
  L.cur = Wake;
  rtcall1(L, G_RT_SH_UNLOCK_WAKE, v);
  jump(L, J);
  L.cur = J;
}

// Gives back the group held from `from` up to `to` (one or two cells).
void give_group(Lowerer& L, size_t from, size_t to) {
  if (to - from == 1 && L.lk_held[from].mode != 0) {
    unlock_one_excl(L, L.lk_held[from].cell);
  } else if (to - from == 1) {
    rtcall2(L, G_RT_SH_UNLOCK, L.lk_held[from].cell, konst(L, L.lk_held[from].mode));
  } else if (to - from == 2) {
    const ValueId m1 = konst(L, L.lk_held[from].mode);
    const ValueId m2 = konst(L, L.lk_held[from + 1].mode);
    rtcall4(L, G_RT_SH_UNLOCK2, L.lk_held[from].cell, m1, L.lk_held[from + 1].cell, m2);
  }
}

void pop_group(Lowerer& L) {
  const size_t mark = static_cast<size_t>(L.lk_marks.back());
  L.lk_marks.pop_back();
  L.lk_held.resize(mark);
}

}  // namespace

bool lk_take(Lowerer& L, NodeId node) {
  if (L.ck->lock_uses().empty()) return false;
  if (L.lk_built != L.ck->lock_uses().size()) lk_build(L);
  if (node.raw() <= 0 || static_cast<size_t>(node.raw()) >= L.lk_uses.size()) return false;
  const Lowerer::LockUses uses = L.lk_uses[static_cast<size_t>(node.raw())];
  const int32_t u1 = uses.first, u2 = uses.second;
  if (u1 == 0) return false;
  // An async function polls the locks and suspends while they are busy.
  if (L.frame_mode && !L.twin_mode) lk_await_free(L, NodeId(node), u1, u2);
  L.lk_marks.push_back(static_cast<int32_t>(L.lk_held.size()));
  int64_t m1 = 0, m2 = 0;
  const ValueId v1 = lk_place(L, u1, m1);
  if (u2 == 0) {
    if (m1 != 0) lock_one_excl(L, v1);
    else rtcall2(L, G_RT_SH_LOCK, v1, konst(L, m1));
    return true;
  }
  const ValueId v2 = lk_place(L, u2, m2);
  const ValueId k1 = konst(L, m1);
  const ValueId k2 = konst(L, m2);
  rtcall4(L, G_RT_SH_LOCK2, v1, k1, v2, k2);
  return true;
}

void lk_give(Lowerer& L) {
  give_group(L, static_cast<size_t>(L.lk_marks.back()), L.lk_held.size());
  pop_group(L);
}

namespace {

// Gives back the groups from group index `first` on, innermost first.
void give_from(Lowerer& L, size_t first) {
  for (size_t i = L.lk_marks.size(); i > first; i--) {
    const size_t from = static_cast<size_t>(L.lk_marks[i - 1]);
    const size_t to = i < L.lk_marks.size() ? static_cast<size_t>(L.lk_marks[i]) : L.lk_held.size();
    give_group(L, from, to);
  }
}

}  // namespace

void lk_give_all(Lowerer& L) { give_from(L, 0); }

void lk_give_inlined(Lowerer& L) {
  if (!L.lk_inline_marks.empty()) give_from(L, static_cast<size_t>(L.lk_inline_marks.back()));
}

void lk_lower_cond(Lowerer& L, NodeId cond, BlockId t, BlockId f, size_t mark) {
  if (!lk_take(L, cond)) {
    lower_cond(L, NodeId(cond), BlockId(t), BlockId(f));
    cond_done(L, mark, BlockId(t), BlockId(f));
    return;
  }
  const BlockId ty_ = blk_new(L), fy = blk_new(L);
  lower_cond(L, NodeId(cond), BlockId(ty_), BlockId(fy));
  cond_done(L, mark, BlockId(ty_), BlockId(fy));
  const size_t from = static_cast<size_t>(L.lk_marks.back());
  for (const auto& [from_block, to_block] : {std::pair{ty_, t}, {fy, f}}) {
    L.cur = from_block;
    give_group(L, from, L.lk_held.size());
    jump(L, to_block);
  }
  pop_group(L);
}

}  // namespace kvc
