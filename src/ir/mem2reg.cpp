// Promotion of slots to SSA values. Lowering keeps every local variable in
// a frame slot (`setlocal` writes it, `local` reads it); for every slot
// whose address is not taken, phis go at the iterated dominance frontier of
// its writes where the slot is live on entry, a renaming walk over the
// dominator tree replaces each read by the write that reaches it (a read no
// write reaches by a `const` 0 after the entry's parameters), and the slot
// instructions become `nop`. A slot whose address only feeds full-word
// loads at offset 0 is turned into plain reads and promoted by a second
// run.
#include "ir/opt.h"

namespace kvc {

namespace {

struct RenameState {
  std::vector<int32_t> undo_slots;
  std::vector<ValueId> undo_values;
  std::vector<ValueId> current;    // per slot, none yet at first
  std::vector<uint8_t> promotable; // per slot
  std::vector<int32_t> phi_slot;   // per value from first, -1 for other values
};

void push_def(RenameState& st, int32_t slot, ValueId value) {
  st.undo_slots.push_back(slot);
  st.undo_values.push_back(st.current[slot]);
  st.current[slot] = value;
}

bool slot_ok(const RenameState& st, int64_t s) {
  return s >= 0 && s < static_cast<int64_t>(st.promotable.size()) && st.promotable[s];
}

int32_t phi_slot_of(const RenameState& st, ValueId first, ValueId v) {
  int64_t i = v.raw() - first.raw();
  if (i < 0 || i >= static_cast<int64_t>(st.phi_slot.size())) return -1;
  return st.phi_slot[i];
}

// Renames the block at position p; returns nothing. The caller walks the
// dominator tree.
void rename_one(Kir& k, const Cfg& g, int32_t p, ValueId undefined, ReplacementMap& m,
                RenameState& st, ValueId first) {
  BlockId b = g.blocks[p];
  for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
    int op = k.ops[v];
    if (op == G_K_PHI && phi_slot_of(st, first, v) >= 0) {
      push_def(st, phi_slot_of(st, first, v), v);
    } else if (op == G_K_LOCAL && slot_ok(st, as<Local>(k, v).slot)) {
      ValueId d = st.current[as<Local>(k, v).slot];
      rep_set(m, v, !d.is_none() ? d : undefined);
      k.ops[v] = G_K_NOP;
    } else if (op == G_K_SETLOCAL && slot_ok(st, as<SetLocal>(k, v).slot)) {
      const SetLocal set = as<SetLocal>(k, v);
      push_def(st, static_cast<int32_t>(set.slot), rep_find(m, set.value));
      k.ops[v] = G_K_NOP;
    } else {
      rewrite_operands(k, m, v);
    }
  }
  rewrite_terminator(k, m, b);
  for (int j = 0; j < 2; j++) {
    int32_t s = g.succs[2 * p + j];
    if (s < 0 || (j == 1 && s == g.succs[2 * p])) continue;
    BlockId sb = g.blocks[s];
    for (ValueId v = first_of(k, sb);
         !v.is_none() && (k.ops[v] == G_K_PHI || k.ops[v] == G_K_NOP); v = next_of(k, v)) {
      if (k.ops[v] != G_K_PHI) continue;
      int32_t slot = phi_slot_of(st, first, v);
      if (slot < 0) continue;
      int64_t at = phi_pos(k, v, b);
      if (at < 0) continue;
      ValueId d = st.current[slot];
      k.pool[at] = static_cast<int32_t>((!d.is_none() ? d : undefined).raw());
    }
  }
}

void rename(Kir& k, const Cfg& g, ValueId undefined, ReplacementMap& m, RenameState& st,
            ValueId first) {
  struct Frame {
    int32_t p, kid;
    size_t undo;
  };
  std::vector<Frame> stack;
  stack.push_back({0, g.dom_off[0], st.undo_slots.size()});
  rename_one(k, g, 0, undefined, m, st, first);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.kid < g.dom_off[f.p + 1]) {
      int32_t c = g.dom_kids[f.kid++];
      stack.push_back({c, g.dom_off[c], st.undo_slots.size()});
      rename_one(k, g, c, undefined, m, st, first);
      continue;
    }
    while (st.undo_slots.size() > f.undo) {
      st.current[st.undo_slots.back()] = st.undo_values.back();
      st.undo_slots.pop_back();
      st.undo_values.pop_back();
    }
    stack.pop_back();
  }
}

// Positions grouped by slot in compressed-row form: (slot, position) pairs
// in walk order become slots + 1 offsets and the positions.
void group_by_slot(int32_t slots, const std::vector<int32_t>& pair_slot,
                   const std::vector<int32_t>& pair_pos, std::vector<int32_t>& off,
                   std::vector<int32_t>& items) {
  off.assign(static_cast<size_t>(slots) + 1, 0);
  items.resize(pair_pos.size());
  for (int32_t s : pair_slot) off[s + 1]++;
  for (int32_t s = 0; s < slots; s++) off[s + 1] += off[s];
  std::vector<int32_t> fill(off.begin(), off.end() - 1);
  for (size_t i = 0; i < pair_slot.size(); i++) items[fill[pair_slot[i]]++] = pair_pos[i];
}

// The writes and reads of each slot by block. A read counts only when the
// block has not written the slot before it: such a block needs the value
// that flows in.
struct SlotBlocks {
  std::vector<uint8_t> promotable;     // per slot
  std::vector<int32_t> def_off, defs;  // blocks that write each slot
  std::vector<int32_t> use_off, uses;  // blocks that read each slot first
};

SlotBlocks slot_blocks(const Kir& k, const Cfg& g, int32_t slots) {
  SlotBlocks sb;
  sb.promotable.assign(static_cast<size_t>(slots), 1);
  std::vector<int32_t> def_slot, def_pos, use_slot, use_pos;
  // The last block (position + 1) that wrote, or counted a read of, a slot.
  std::vector<int32_t> wrote(static_cast<size_t>(slots), 0), read(static_cast<size_t>(slots), 0);
  auto in_range = [&](int64_t s) { return s >= 0 && s < slots; };
  for (int32_t p = 0; p < cfg_size(g); p++)
    for (ValueId v = first_of(k, g.blocks[p]); !v.is_none(); v = next_of(k, v)) {
      int op = k.ops[v];
      if (op != G_K_SLOTADDR && op != G_K_SETLOCAL && op != G_K_LOCAL) continue;
      const int64_t slot = op == G_K_SETLOCAL ? as<SetLocal>(k, v).slot : as<Local>(k, v).slot;
      if (!in_range(slot)) continue;
      auto s = static_cast<int32_t>(slot);
      if (op == G_K_SLOTADDR) sb.promotable[s] = 0;
      if (op == G_K_SETLOCAL) {
        def_slot.push_back(s);
        def_pos.push_back(p);
        wrote[s] = p + 1;
      }
      if (op == G_K_LOCAL && wrote[s] != p + 1 && read[s] != p + 1) {
        use_slot.push_back(s);
        use_pos.push_back(p);
        read[s] = p + 1;
      }
    }
  group_by_slot(slots, def_slot, def_pos, sb.def_off, sb.defs);
  group_by_slot(slots, use_slot, use_pos, sb.use_off, sb.uses);
  return sb;
}

// Marks with `mark` the positions where slot s is live on entry: walking
// back from its reads, through predecessors that do not write it.
void mark_live_in(const Cfg& g, const SlotBlocks& sb, int32_t s, int32_t mark,
                  std::vector<int32_t>& def_mark, std::vector<int32_t>& live_mark,
                  std::vector<int32_t>& work) {
  for (int32_t i = sb.def_off[s]; i < sb.def_off[s + 1]; i++) def_mark[sb.defs[i]] = mark;
  work.clear();
  for (int32_t i = sb.use_off[s]; i < sb.use_off[s + 1]; i++) {
    int32_t p = sb.uses[i];
    if (live_mark[p] == mark) continue;
    live_mark[p] = mark;
    work.push_back(p);
  }
  while (!work.empty()) {
    int32_t p = work.back();
    work.pop_back();
    for (int32_t j = 0; j < npreds(g, p); j++) {
      int32_t q = pred_at(g, p, j);
      if (live_mark[q] == mark || def_mark[q] == mark) continue;
      live_mark[q] = mark;
      work.push_back(q);
    }
  }
}

}  // namespace

void promote_slots(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  int32_t slots = k.fn_slots[fn];
  ValueId first = fn_first_value(k, fn);
  int32_t n = cfg_size(g);
  SlotBlocks sb = slot_blocks(k, g, slots);
  std::vector<int32_t> df_off, df;
  dominance_frontiers(g, df_off, df);

  // A phi goes only where its slot is live on entry: a write whose value no
  // later read can see merges with nothing. Without that, every join of a
  // long chain would get a phi for each write nested inside it.
  std::vector<int32_t> phi_mark(static_cast<size_t>(n), 0), work_mark(static_cast<size_t>(n), 0);
  std::vector<int32_t> def_mark(static_cast<size_t>(n), 0), live_mark(static_cast<size_t>(n), 0);
  std::vector<ValueId> inserted;
  std::vector<int32_t> work;
  std::vector<std::pair<BlockId, ValueId>> pairs;
  for (int32_t s = 0; s < slots; s++) {
    if (!sb.promotable[s] || sb.use_off[s] == sb.use_off[s + 1]) continue;
    int32_t mark = s + 1;
    mark_live_in(g, sb, s, mark, def_mark, live_mark, work);
    work.assign(sb.defs.begin() + sb.def_off[s], sb.defs.begin() + sb.def_off[s + 1]);
    for (int32_t b : work) work_mark[b] = mark;
    while (!work.empty()) {
      int32_t b = work.back();
      work.pop_back();
      for (int32_t i = df_off[b]; i < df_off[b + 1]; i++) {
        int32_t f = df[i];
        if (phi_mark[f] == mark || live_mark[f] != mark) continue;
        phi_mark[f] = mark;
        pairs.clear();
        for (int32_t j = 0; j < npreds(g, f); j++)
          pairs.emplace_back(g.blocks[pred_at(g, f, j)], ValueId::none());
        PoolList list = phi_list(k, pairs);
        inserted.push_back(inst_front(k, g.blocks[f], G_K_PHI, list, s, 0));
        if (work_mark[f] != mark) {
          work_mark[f] = mark;
          work.push_back(f);
        }
      }
    }
  }
  ValueId undefined = inst_after_params(k, g.blocks[0]);

  const int32_t count = kir_size(k) - static_cast<int32_t>(first.raw());
  ReplacementMap m = rep_make(first, count);
  RenameState st;
  st.current.assign(static_cast<size_t>(slots), ValueId::none());
  st.promotable = sb.promotable;
  st.phi_slot.assign(static_cast<size_t>(count), -1);
  for (ValueId v : inserted)
    st.phi_slot[static_cast<size_t>(v.raw() - first.raw())] = static_cast<int32_t>(as<Phi>(k, v).slot);
  rename(k, g, undefined, m, st, first);

  replace_trivial_phis(k, inserted, m, g.blocks);
  fn_cover_new(k, fn);
}

bool loads_to_locals(Kir& k, const Cfg& g, ValueId first_v, int32_t slots) {
  int32_t first = first_v.raw();
  int32_t end = kir_size(k);
  std::vector<uint8_t> cand(static_cast<size_t>(slots), 0);
  auto in_range = [&](int64_t s) { return s >= 0 && s < slots; };
  bool any = false;
  for (BlockId b : g.blocks)
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v))
      if (k.ops[v] == G_K_SLOTADDR) {
        any = true;
        if (in_range(as<SlotAddr>(k, v).slot)) cand[as<SlotAddr>(k, v).slot] = 1;
      }
  if (!any) return false;
  auto ours = [&](ValueId v, int op) {
    return v.raw() >= first && v.raw() < end && k.ops[v] == op;
  };
  // The row of a value of the function in `live`.
  auto row = [&](ValueId v) { return static_cast<size_t>(v.raw() - first); };

  std::vector<uint8_t> live(static_cast<size_t>(end - first), 0);
  std::vector<ValueId> work;
  auto root = [&](ValueId o) {
    if (ours(o, G_K_PHI) && !live[row(o)]) {
      live[row(o)] = 1;
      work.push_back(o);
    }
  };
  for (BlockId b : g.blocks) {
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v))
      if (k.ops[v] != G_K_PHI) for_operands(k, v, root);
    int t = k.term_kind[b];
    if (t == G_TM_BR || t == G_TM_RET) root(term_value(k, b));
  }
  while (!work.empty()) {
    ValueId v = work.back();
    work.pop_back();
    for_operands(k, v, root);
  }

  for (BlockId b : g.blocks) {
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      if (k.ops[v] == G_K_PHI && !live[row(v)]) continue;
      for_operands(k, v, [&](ValueId o) {
        if (!ours(o, G_K_SLOTADDR)) return;
        bool plain = false;
        if (k.ops[v] == G_K_LOAD) {
          const Load l = as<Load>(k, v);
          plain = l.addr == o && l.offset == 0 && l.width == 8;
        }
        const int64_t slot = as<SlotAddr>(k, o).slot;
        if (!plain && in_range(slot)) cand[slot] = 0;
      });
    }
    int t = k.term_kind[b];
    if ((t == G_TM_BR || t == G_TM_RET) && ours(term_value(k, b), G_K_SLOTADDR) &&
        in_range(as<SlotAddr>(k, term_value(k, b)).slot))
      cand[as<SlotAddr>(k, term_value(k, b)).slot] = 0;
  }

  bool removed = false;
  for (BlockId b : g.blocks)
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      int op = k.ops[v];
      if (op == G_K_LOAD) {
        ValueId a = as<Load>(k, v).addr;
        if (ours(a, G_K_SLOTADDR) && in_range(as<SlotAddr>(k, a).slot) &&
            cand[as<SlotAddr>(k, a).slot]) {
          reform(k, v, Local{as<SlotAddr>(k, a).slot});
        }
      }
    }
  for (BlockId b : g.blocks)
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      int op = k.ops[v];
      if (op == G_K_SLOTADDR && in_range(as<SlotAddr>(k, v).slot) && cand[as<SlotAddr>(k, v).slot]) {
        k.ops[v] = G_K_NOP;
        removed = true;
      } else if (op == G_K_PHI && v.raw() >= first && !live[row(v)]) {
        k.ops[v] = G_K_NOP;
      }
    }
  return removed;
}

void mem2reg(Kir& k, FuncId fn) {
  promote_slots(k, fn);
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  if (loads_to_locals(k, g, fn_first_value(k, fn), k.fn_slots[fn])) promote_slots(k, fn);
}

}  // namespace kvc
