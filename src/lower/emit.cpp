// The emission primitives: appending instructions to the current block,
// blocks and terminators, frame slots and the bindings of names to them,
// runtime calls, string literals and the type queries of lowering.
#include <algorithm>
#include <vector>

#include "ir/rtcalls.h"
#include "lower/access.h"
#include "lower/lower.h"
#include "lower/shared.h"

namespace kvc {

void not_lowered(const Lowerer& L, NodeId node, const std::string& what) {
  const std::string message = "lowering of " + what + " is not built yet";
  if (node.is_none()) fatal(-1, 0, "E0099", message);
  const SyntaxTree& t = lo::tree(L);
  fatal_at(syn::file(t, node), syn::line(t, node), syn::span_start(t, node), syn::span_end(t, node), "E0099",
           message);
}

void soft_trap(Lowerer& L, int64_t code, int64_t line) {
  std::string number = std::to_string(code);
  // Pads the code to four digits: 99 gains two zeros and reads E0099. The min keeps the unsigned
  // subtraction from wrapping when the number is longer than four digits, which is then left as it
  // is.
  number.insert(0, 4 - std::min<size_t>(4, number.size()), '0');
  rtcall1(L, G_RT_TRAP_STR,
          str_lit(L, "reached code that a softened error (E" + number + ", line " + std::to_string(line) +
                         ") left without a meaning"));
}

// Leaves L.cur alone, so a caller can make several blocks first, branch to them, and then set
// L.cur to the one it fills next.
BlockId blk_new(Lowerer& L) {
  const BlockId b = new_block(L.kir);
  L.fn_blocks.push_back(b);
  return b;
}

ValueId ins(Lowerer& L, int op, OpWord a, OpWord b, OpWord c) {
  return inst(L.kir, L.cur, op, a, b, c);
}

ValueId ins_field(Lowerer& L, int op, OpWord a, OpWord b, OpWord c) {
  const ValueId v = ins(L, op, a, b, c);
  L.kir.flags[v] = G_MC_FIELD;
  return v;
}

ValueId konst(Lowerer& L, int64_t v) { return ins(L, G_K_CONST, v, 0, 0); }

// Everything a return owes is emitted before the terminator, while the current block can still
// take instructions.
void term(Lowerer& L, int kind, OpWord a, OpWord b, OpWord c) {
  if (kind == G_TM_RET) {
    lk_give_all(L);
    st_drop(L, 0);
    leave_regions(L, 0);
    // In frame mode the result travels through the frame: the value at offset 24 and, for a
    // failure pair, its id at 32. The return itself then carries only the constant 1.
    if (L.frame_mode) {
      const ValueId f = L.frame_value;
      // The returned value, when the word names one.
      const ValueId av(a.w);
      // The sign test must come before the ops lookup, since a negative word names no value to
      // index with.
      if (L.fn_can_fail && a.w >= 0 && L.kir.ops[av] == G_K_PAIR) {
        const Pair pair = as<Pair>(L.kir, av);
        ins(L, G_K_STORE, f, 24, pair.first);
        ins(L, G_K_STORE, f, 32, pair.second);
        // Both halves are in the frame now and the pair is no longer returned, so its instruction
        // becomes a plain constant.
        reform(L.kir, av, Const{0});
      } else {
        ins(L, G_K_STORE, f, 24, a);
      }
      ins(L, G_K_STORE, f, 8, konst(L, -1));
      a = konst(L, 1);
      b = 0;
      c = 0;
    }
  }
  terminate(L.kir, L.cur, kind, a, b, c);
  // Lowering goes on in a fresh block, so code after a return or jump still has somewhere to go. A
  // caller that continues elsewhere overwrites L.cur.
  L.cur = blk_new(L);
}

void jump(Lowerer& L, BlockId block) { term(L, G_TM_JMP, block, 0, 0); }

// Runs from the innermost region out to index first, and emits nothing when first equals the
// number of regions. L.regions is not popped, so another exit from the same scope can emit its own
// releases.
void leave_regions(Lowerer& L, int64_t first) {
  for (int64_t i = static_cast<int64_t>(L.regions.size()) - 1; i >= first; i--) {
    const size_t k = static_cast<size_t>(i);
    const ValueId arena = ins(L, G_K_LOCAL, L.regions[k].slot, 0, 0);
    region_release(L, arena, k);
    const ValueId next = ins(L, G_K_LOCAL, L.regions[k].next, 0, 0);
    const ValueId limit = ins(L, G_K_LOCAL, L.regions[k].limit, 0, 0);
    ins(L, G_K_STORE, arena, 0, next);
    ins(L, G_K_STORE, arena, 8, limit);
  }
}

void leave_loop_regions(Lowerer& L) {
  size_t k = L.regions.size();
  while (k > 0 && L.regions[k - 1].loops >= static_cast<int32_t>(L.loops.size())) k--;
  // Only the regions opened at the current loop depth or deeper are left. With two loops open and
  // regions recorded at depths 0, 1 and 2, k stops at 2 and just the last is released.
  leave_regions(L, static_cast<int64_t>(k));
}

int32_t new_slot(Lowerer& L) { return L.slot_count++; }

void bind(Lowerer& L, NameId name, int64_t slot, TypeId type) {
  const size_t n = static_cast<size_t>(name.raw());
  if (L.sym_slot.size() <= n) {
    L.sym_slot.resize(n + 1, 0);
    L.sym_type.resize(n + 1, 0);
    L.sym_addr.resize(n + 1, 0);
  }
  // The old row is saved before it is overwritten, so a shadowed name can be restored by
  // unbind_to.
  L.undo.push_back({static_cast<int32_t>(name.raw()), L.sym_slot[n], L.sym_type[n], L.sym_addr[n]});
  // Slots are stored plus one, so the zero that resize fills in means unbound; slot 0 is stored as
  // 1.
  L.sym_slot[n] = static_cast<int32_t>(slot + 1);
  L.sym_type[n] = static_cast<int32_t>(type.raw());
  L.sym_addr[n] = 0;
}

void unbind_to(Lowerer& L, size_t mark) {
  // Newest first, so a name bound twice since the mark ends with its binding from before both. The
  // row is a reference into the vector and must be read before pop_back.
  while (L.undo.size() > mark) {
    const Lowerer::UndoRow& u = L.undo.back();
    const size_t n = static_cast<size_t>(u.name);
    L.sym_slot[n] = u.slot;
    L.sym_type[n] = u.type;
    L.sym_addr[n] = u.addr;
    L.undo.pop_back();
  }
}

int64_t slot_of(const Lowerer& L, NameId name) {
  if (name.raw() < 0 || name.raw() >= static_cast<int64_t>(L.sym_slot.size())) return -1;
  return static_cast<int64_t>(L.sym_slot[static_cast<size_t>(name.raw())]) - 1;
}

PoolList list1(Lowerer& L, ValueId v) { return val_list(L, {v}); }
PoolList list2(Lowerer& L, ValueId v, ValueId w) { return val_list(L, {v, w}); }

PoolList val_list(Lowerer& L, std::span<const ValueId> vs) {
  std::vector<int32_t> words;
  words.reserve(vs.size());
  for (const ValueId v : vs) words.push_back(static_cast<int32_t>(v.raw()));
  return PoolList(kir_list(L.kir, words));
}
PoolList val_list(Lowerer& L, std::initializer_list<ValueId> vs) {
  return val_list(L, std::span<const ValueId>(vs.begin(), vs.size()));
}
PoolList block_list(Lowerer& L, std::span<const BlockId> bs) {
  std::vector<int32_t> words;
  words.reserve(bs.size());
  for (const BlockId b : bs) words.push_back(static_cast<int32_t>(b.raw()));
  return PoolList(kir_list(L.kir, words));
}

ValueId rtcall1(Lowerer& L, int id, ValueId a) {
  return ins(L, G_K_RTCALL, id, val_list(L, {a}), 0);
}
ValueId rtcall2(Lowerer& L, int id, ValueId a, ValueId b) {
  return ins(L, G_K_RTCALL, id, val_list(L, {a, b}), 0);
}
ValueId rtcall3(Lowerer& L, int id, ValueId a, ValueId b, ValueId c) {
  return ins(L, G_K_RTCALL, id, val_list(L, {a, b, c}), 0);
}
ValueId rtcall4(Lowerer& L, int id, ValueId a, ValueId b, ValueId c, ValueId d) {
  return ins(L, G_K_RTCALL, id, val_list(L, {a, b, c, d}), 0);
}

ValueId str_lit(Lowerer& L, const std::string& text) {
  return ins(L, G_K_STR, intern(L.kir.strings, text), 0, 0);
}

TypeId ty(Lowerer& L, NodeId node) { return TypeId(lo::expr_ty(L, node)); }
TypeId rs(Lowerer& L, TypeId type) { return TypeId(L.inst.resolve(type)); }
int64_t tkind(Lowerer& L, TypeId type) { return tk(L.ck->types(), rs(L, type)); }

int64_t line_of(const Lowerer& L, NodeId node) {
  const int64_t line = lo::line_no(L, node);
  const int64_t file = lo::file_of(L, node);
  if (line < 1 || line >= kPosFile || file < 0) return 0;
  // File and line share one number, and the check above keeps line below kPosFile so that it
  // cannot spill into the file part. 0 means no position.
  return file * kPosFile + line;
}

// ---- pending values -------------------------------------------------------------

void pend(Lowerer& L, ValueId v, TypeId t) {
  // Type -1 passes on purpose: it marks a raw buffer, which drop_pending frees with rt_arr_free
  // instead of dropping by type.
  if (t.raw() == 0 || t.raw() < -1) return;
  if (!t.is_none() && !is_str(L, t) && !drops_old(L, t)) return;
  const int32_t s = new_slot(L);
  ins(L, G_K_SETLOCAL, s, v, 0);
  L.pending.push_back({s, static_cast<int32_t>(t.raw())});
}

void unpend(Lowerer& L, size_t mark) {
  // Emits no code: the caller has dealt with these values itself, as lower_interp does when it
  // frees its buffer.
  if (L.pending.size() > mark) L.pending.resize(mark);
}

void drop_pending(Lowerer& L, size_t mark) {
  // The rows stay listed, because a failure exit drops them on its own path while the code lowered
  // afterwards still owns them.
  for (size_t i = mark; i < L.pending.size(); i++) {
    const Lowerer::PendRow p = L.pending[i];
    const ValueId v = ins(L, G_K_LOCAL, p.slot, 0, 0);
    if (p.type == -1)
      rtcall1(L, rt_id("rt_arr_free"), v);
    else
      drop_value(L, v, TypeId(p.type));
  }
}

size_t ret_pd(const Lowerer& L, int64_t depth) {
  // Depth 0 has no inline row and starts at the first pending value; depth 2 reads L.inlines[1].
  if (depth == 0) return 0;
  return static_cast<size_t>(L.inlines[static_cast<size_t>(depth - 1)].pends);
}

}  // namespace kvc
