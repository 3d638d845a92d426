// Loop-invariant code motion: for every natural loop with a preheader (its
// one outside predecessor, ending in `jmp`), the invariant instructions
// that may run where they were not written move to the end of the
// preheader. No block, edge or instruction is created. Also the dominance
// test and the "may move" test that other passes share.
#include <algorithm>

#include "ir/opt.h"

namespace kvc {

bool dominates(const Cfg& g, int32_t a, int32_t b) {
  for (int32_t p : {a, b})
    if (p < 0 || p >= cfg_size(g)) kir_out_of_bounds("position", p, cfg_size(g));
  return cfg_dominates(g, a, b);
}

bool hoistable(const Kir& k, ValueId v) {
  check_value(k, v);
  switch (k.ops[v]) {
    case G_K_NEG: case G_K_NOT: case G_K_EXT: case G_K_SETNZ: case G_K_ELEMADDR:
    case G_K_STR: case G_K_GLOBALADDR: case G_K_RTSYM: case G_K_FNADDR: case G_K_SLOTADDR:
    case G_K_HLOAD: case G_K_SELECT: case G_K_OVF: case G_K_FLIT: case G_K_CVT:
    case G_K_MASKIDX:
      return true;
    case G_K_BIN: {
      const Bin bin = as<Bin>(k, v);
      const int64_t op = bin.code;
      if (op != G_O_SLASH && op != G_O_PERCENT && op != G_K_UDIV && op != G_K_UREM) return true;
      ValueId d = bin.rhs;
      check_value(k, d);
      if (k.ops[d] != G_K_CONST) return false;
      const int64_t divisor = as<Const>(k, d).value;
      return divisor != 0 && divisor != -1;
    }
    case G_K_CONST:
      return !imm_small(as<Const>(k, v).value);
    case G_K_GLOBAL:
      return as<Global>(k, v).fixed == 1;
    default:
      return false;
  }
}

void hoist_loop(Kir& k, const Cfg& g, std::vector<int32_t>& block_of, ValueId first,
                const std::vector<uint8_t>& in_loop, BlockId header, BlockId pre,
                int32_t pre_pos, bool calls, bool stores, bool byte_stores, ValueId root,
                const std::vector<uint8_t>& steady) {
  // The row of block_of that holds v, -1 when v is not a value of the function.
  auto row = [&](ValueId v) -> int64_t {
    int64_t i = v.raw() - first.raw();
    return i >= 0 && i < static_cast<int64_t>(block_of.size()) ? i : -1;
  };
  auto where = [&](ValueId o) -> int32_t {
    int64_t i = row(o);
    return i < 0 ? -1 : block_of[static_cast<size_t>(i)];
  };
  int32_t n = cfg_size(g);
  for (int32_t p = 0; p < n; p++) {
    if (!in_loop[static_cast<size_t>(p)]) continue;
    BlockId b = g.blocks[static_cast<size_t>(p)];
    ValueId prev = ValueId::none();
    for (ValueId v = first_of(k, b); !v.is_none();) {
      ValueId nx = next_of(k, v);
      int op = k.ops[v];
      bool ok;
      if (op == G_K_LOAD)
        ok = !calls &&
             ((!stores && (!byte_stores || as<Load>(k, v).width == 8)) ||
              (!root.is_none() && same_word_load(k, v, root))) &&
             (b == header || (k.flags[v] & G_MC_NOFAULT) != 0);
      else if (op == G_K_LOCAL) {
        // A slot whose address is taken may be written through it: only a
        // loop that writes nothing at all keeps it as it was, or one that
        // does not set a slot lent by shared borrows alone.
        const auto slot = static_cast<size_t>(as<Local>(k, v).slot);
        ok = (!calls && !stores && !byte_stores) || (slot < steady.size() && steady[slot] != 0);
      }
      else if (calls && op == G_K_CONST)
        // Before a loop that calls, a constant would live across the calls
        // in a saved register or a frame slot, which costs what making it
        // again where it is used costs.
        ok = false;
      else
        ok = hoistable(k, v) && !(op == G_K_HLOAD && calls && as<HLoad>(k, v).fixed != G_HL_FIXED);
      if (ok) {
        int cnt = op_count(k, v);
        for (int i = 0; i < cnt && ok; i++) {
          int32_t w = where(op_nth(k, v, i));
          if (w >= 0 && in_loop[static_cast<size_t>(w)]) ok = false;
        }
      }
      if (!ok) {
        prev = v;
        v = nx;
        continue;
      }
      // Unlink v from b, append it to the preheader.
      if (prev.is_none())
        k.blk_first[b] = nx.raw();
      else
        k.next[prev] = nx.raw();
      if (last_of(k, b) == v) k.blk_last[b] = prev.raw();
      k.next[v] = -1;
      if (k.blk_last[pre] < 0)
        k.blk_first[pre] = v.raw();
      else
        k.next[last_of(k, pre)] = v.raw();
      k.blk_last[pre] = v.raw();
      int64_t i = row(v);
      if (i >= 0) block_of[static_cast<size_t>(i)] = pre_pos;
      v = nx;
    }
  }
}

namespace {

// Reads of one slot in the block with no write of memory between them
// read one value: each later one goes into m as the first.
bool merge_local_reads(Kir& k, BlockId b, ReplacementMap& m) {
  std::vector<std::pair<int64_t, ValueId>> seen;
  bool any = false;
  for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
    const int op = k.ops[v];
    if (is_call(op) || op == G_K_STORE || op == G_K_STORE1 || op == G_K_SETLOCAL) {
      seen.clear();
      continue;
    }
    if (op != G_K_LOCAL) continue;
    const int64_t slot = as<Local>(k, v).slot;
    const auto at = std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == slot; });
    if (at == seen.end()) {
      seen.emplace_back(slot, v);
      continue;
    }
    rep_set(m, v, at->second);
    k.ops[v] = G_K_NOP;
    any = true;
  }
  return any;
}

}  // namespace

// The slots of the function whose address is taken only by shared borrows
// (`slotaddr` with G_SA_SHARED), each such address only read through or
// handed to a call: a callee given `&x` cannot write x, so only the
// function's own `setlocal` changes the slot.
std::vector<uint8_t> shared_slots(const Kir& k, FuncId fn, const Cfg& g) {
  std::vector<uint8_t> ok(static_cast<size_t>(std::max(k.fn_slots[fn], 0)), 1);
  auto mark = [&](ValueId a) {
    if (k.ops[a] != G_K_SLOTADDR) return;
    const auto s = static_cast<size_t>(as<SlotAddr>(k, a).slot);
    if (s < ok.size()) ok[s] = 0;
  };
  for (int32_t p = 0; p < cfg_size(g); p++) {
    const BlockId b = g.blocks[p];
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      const int op = k.ops[v];
      if (op == G_K_SLOTADDR && (k.flags[v] & G_SA_SHARED) == 0) mark(v);
      if (op == G_K_CALL || op == G_K_RTCALL) continue;
      if (op == G_K_LOAD) continue;
      for_operands(k, v, mark);
    }
    if (k.term_kind[b] == G_TM_BR || k.term_kind[b] == G_TM_RET) {
      const ValueId t = term_value(k, b);
      if (!t.is_none()) mark(t);
    }
  }
  return ok;
}

void licm(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  const std::vector<uint8_t> shared = shared_slots(k, fn, g);
  std::vector<uint8_t> steady;
  int32_t n = cfg_size(g);
  ValueId first = ValueId(k.fn_first.at(fn));
  std::vector<int32_t> block_of(static_cast<size_t>(k.fn_count[fn]), -1);
  std::vector<uint8_t> has_call(static_cast<size_t>(n), 0);
  for (int32_t p = 0; p < n; p++)
    for (ValueId v = first_of(k, g.blocks[p]); !v.is_none(); v = next_of(k, v)) {
      int64_t i = v.raw() - first.raw();
      if (i >= 0 && i < static_cast<int64_t>(block_of.size()))
        block_of[static_cast<size_t>(i)] = p;
      if (is_call(k.ops[v])) has_call[static_cast<size_t>(p)] = 1;
    }
  std::vector<BlockId> pre_blocks;
  for (int32_t h = n - 1; h >= 1; h--) {
    bool back = false;
    for (int32_t i = 0; i < npreds(g, h) && !back; i++) back = dominates(g, h, pred_at(g, h, i));
    if (!back) continue;
    std::vector<uint8_t> in_loop = loop_body(g, h);
    int32_t outside = 0, pre_pos = -1;
    for (int32_t i = 0; i < npreds(g, h); i++)
      if (!in_loop[pred_at(g, h, i)]) {
        outside++;
        pre_pos = pred_at(g, h, i);
      }
    if (outside != 1) continue;
    bool calls = false, stores = false, byte_stores = false;
    // When every write of the loop stores into elements of arrays whose
    // records come from loads of one word, that word stays as it is: the
    // first of those loads (none otherwise).
    bool rooted = true;
    ValueId root = ValueId::none();
    steady = shared;
    for (int32_t p = 0; p < n; p++) {
      if (!in_loop[p]) continue;
      if (has_call[p]) calls = true;
      for (ValueId v = first_of(k, g.blocks[p]); !v.is_none(); v = next_of(k, v)) {
        int op = k.ops[v];
        if (op == G_K_SETLOCAL && static_cast<size_t>(as<SetLocal>(k, v).slot) < steady.size())
          steady[static_cast<size_t>(as<SetLocal>(k, v).slot)] = 0;
        if (op == G_K_STORE && (k.flags[v] & G_MC_HDR) != 0) calls = true;
        if (op == G_K_STORE || op == G_K_SETGLOBAL || op == G_K_SETLOCAL) stores = true;
        if (op == G_K_STORE1) {
          int64_t w = store_width(k, v);
          if (w == 2 || w == 4) stores = true;
          if (w == 1) byte_stores = true;
        }
        if (op == G_K_STORE || op == G_K_STORE1) {
          const ValueId r = elem_store_root(k, v);
          if (r.is_none() || (!root.is_none() && !same_word_load(k, r, root)))
            rooted = false;
          else
            root = r;
        } else if (op == G_K_SETGLOBAL || op == G_K_SETLOCAL) {
          rooted = false;
        }
      }
    }
    if (!rooted) root = ValueId::none();
    BlockId pre = g.blocks[pre_pos];
    if (k.term_kind[pre] != G_TM_JMP) continue;
    hoist_loop(k, g, block_of, first, in_loop, g.blocks[h], pre, pre_pos, calls, stores,
               byte_stores, root, steady);
    pre_blocks.push_back(pre);
  }
  // The reads of a slot that several places of a loop made, now side by
  // side before it, become one.
  ReplacementMap m = rep_make(first, k.fn_count[fn]);
  bool merged = false;
  for (BlockId pre : pre_blocks)
    if (merge_local_reads(k, pre, m)) merged = true;
  if (merged) rewrite_fn(k, m, fn);
}

}  // namespace kvc
