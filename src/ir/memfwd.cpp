// Load forwarding for simplification's dominator walk: the recent memory
// operations of the current path, in a window of the newest 32 entries
// above a floor, and what stores, writes of locals and globals, calls and
// the other paths into a join make it forget (each block's calls and writes
// listed once, not scanned again at every join).
//
// Forgetting never removes entries: the floor moves to the end of the list
// and the survivors of the window are appended again above it, so the walk
// can restore a parent's state by popping lengths and floors.
#include <algorithm>

#include "ir/opt.h"

namespace kvc {

namespace {

// The first index of the window of a list above `floor`.
size_t window_start(const std::vector<ValueId>& list, int32_t floor) {
  int64_t len = static_cast<int64_t>(list.size());
  return static_cast<size_t>(std::max<int64_t>(floor, len - G_MEM_WINDOW));
}

// Moves the floor to the end and appends again the window's entries that
// `keep` accepts, oldest first.
template <class Keep>
void restart(std::vector<ValueId>& list, int32_t& floor, Keep&& keep) {
  size_t s = window_start(list, floor), len = list.size();
  floor = static_cast<int32_t>(len);
  for (size_t i = s; i < len; i++) {
    ValueId e = list[i];
    if (keep(e)) list.push_back(e);
  }
}

// Replaces g by w: its map entry names w and g becomes `nop`.
void replace(Kir& k, ReplacementMap& m, ValueId g, ValueId w) {
  rep_set(m, g, w);
  k.ops[g] = G_K_NOP;
}

}  // namespace

ValueId elem_store_root(const Kir& k, ValueId store) {
  check_value(k, store);
  if (k.ops[store] != G_K_STORE && k.ops[store] != G_K_STORE1) return ValueId::none();
  const int64_t n = kir_size(k);
  const ValueId a = as<Store>(k, store).addr;
  if (a.raw() < 0 || a.raw() >= n || k.ops[a] != G_K_ELEMADDR) return ValueId::none();
  const ValueId d = as<ElemAddr>(k, a).base;
  if (d.raw() < 0 || d.raw() >= n || k.ops[d] != G_K_HLOAD || as<HLoad>(k, d).offset != 16)
    return ValueId::none();
  const ValueId r = as<HLoad>(k, d).object;
  if (r.raw() < 0 || r.raw() >= n || k.ops[r] != G_K_LOAD || as<Load>(k, r).width != 8)
    return ValueId::none();
  return r;
}

bool same_word_load(const Kir& k, ValueId a, ValueId b) {
  check_value(k, a);
  check_value(k, b);
  if (k.ops[a] != G_K_LOAD || k.ops[b] != G_K_LOAD) return false;
  const Load la = as<Load>(k, a), lb = as<Load>(k, b);
  return la.width == 8 && lb.width == 8 && la.addr == lb.addr && la.offset == lb.offset;
}

int mem_class(const Kir& k, ValueId v) {
  check_value(k, v);
  int c = k.flags[v] & 7;
  if (c != 0) return c;
  const ValueId a = as<Access>(k, v).addr;
  if (a.raw() >= 0 && a.raw() < kir_size(k) && k.ops[a] == G_K_ELEMADDR) return G_MC_ELEM;
  return G_MC_ANY;
}

void mem_step(Kir& k, ReplacementMap& m, MemState& mem, ValueId g) {
  check_value(k, g);
  int op = k.ops[g];
  if (op == G_K_HLOAD) {
    auto& hl = mem.header_loads;
    const HLoad want = as<HLoad>(k, g);
    for (size_t i = hl.size(); i-- > window_start(hl, mem.header_floor);) {
      ValueId h = hl[i];
      const HLoad have = as<HLoad>(k, h);
      if (have.object == want.object && have.offset == want.offset) {
        replace(k, m, g, h);
        return;
      }
    }
    hl.push_back(g);
    return;
  }
  if (op == G_K_LOAD) {
    int cls = mem_class(k, g);
    auto& acc = mem.accesses;
    const Load want = as<Load>(k, g);
    for (size_t i = acc.size(); i-- > window_start(acc, mem.access_floor);) {
      ValueId h = acc[i];
      const Access have = as<Access>(k, h);
      if (have.addr != want.addr || have.offset != want.offset || mem_class(k, h) != cls) continue;
      if (k.ops[h] == G_K_LOAD && as<Load>(k, h).width == want.width) {
        replace(k, m, g, h);
        return;
      }
      if (k.ops[h] == G_K_STORE && want.width == 8) {
        replace(k, m, g, as<Store>(k, h).value);
        return;
      }
    }
    acc.push_back(g);
    return;
  }
  if (op == G_K_STORE || op == G_K_STORE1) {
    int cls = mem_class(k, g);
    const ValueId root = elem_store_root(k, g);
    restart(mem.accesses, mem.access_floor, [&](ValueId e) {
      int t = mem_class(k, e);
      return (cls != 0 && t != 0 && cls != t) ||
             (cls == G_MC_FIELD && t == G_MC_FIELD &&
              as<Access>(k, e).offset != as<Store>(k, g).offset) ||
             (!root.is_none() && same_word_load(k, e, root));
    });
    if (op == G_K_STORE) mem.accesses.push_back(g);
    if (k.flags[g] & G_MC_HDR)
      restart(mem.header_loads, mem.header_floor,
              [&](ValueId e) { return as<HLoad>(k, e).fixed == G_HL_FIXED; });
    return;
  }
  if (op == G_K_SETLOCAL || op == G_K_SETGLOBAL) {
    restart(mem.accesses, mem.access_floor,
            [&](ValueId e) { return mem_class(k, e) != 0; });
    return;
  }
  if (is_call(op)) {
    mem.access_floor = static_cast<int32_t>(mem.accesses.size());
    restart(mem.header_loads, mem.header_floor,
            [&](ValueId e) { return as<HLoad>(k, e).fixed == G_HL_FIXED; });
  }
}

void join_block_changed(MemState& mem, int32_t p) {
  if (p >= 0 && p < static_cast<int32_t>(mem.join_from.size())) mem.join_from[p] = -1;
}

namespace {

// The instructions of position q's block that a join must see, listed when
// the block has no current list.
void list_join_items(const Kir& k, const Cfg& g, MemState& mem, int32_t q) {
  if (mem.join_from[q] >= 0) return;
  mem.join_from[q] = static_cast<int32_t>(mem.join_items.size());
  for (ValueId v = first_of(k, g.blocks[q]); !v.is_none(); v = next_of(k, v)) {
    int op = k.ops[v];
    if (is_call(op) || op == G_K_STORE || op == G_K_STORE1 || op == G_K_SETLOCAL ||
        op == G_K_SETGLOBAL)
      mem.join_items.push_back(v);
  }
  mem.join_count[q] = static_cast<int32_t>(mem.join_items.size()) - mem.join_from[q];
}

}  // namespace

void join_kills(const Kir& k, const Cfg& g, int32_t p, int32_t c, MemState& mem) {
  auto n = static_cast<size_t>(cfg_size(g));
  bool call = false, write = false, any_store = false, elem_store = false, hdr_store = false;
  // Whether every write on the other paths is a store into an element of
  // an array whose record came from loads of one word (root, the first).
  bool rooted = true;
  ValueId root = ValueId::none();
  std::vector<int64_t> field_offsets;
  if (mem.join_seen.size() != n) {
    mem.join_seen.assign(n, 0);
    mem.join_stamp = 0;
    mem.join_from.assign(n, -1);
    mem.join_count.assign(n, 0);
    mem.join_items.clear();
  }
  std::vector<int32_t>& seen = mem.join_seen;
  const int32_t stamp = ++mem.join_stamp;
  std::vector<int32_t> work;
  for (int32_t i = 0; i < npreds(g, c); i++) {
    int32_t q = pred_at(g, c, i);
    if (q == p || seen[q] == stamp) continue;
    seen[q] = stamp;
    work.push_back(q);
  }
  int32_t count = 0;
  while (!work.empty()) {
    int32_t q = work.back();
    work.pop_back();
    if (++count > 64) call = true;
    list_join_items(k, g, mem, q);
    for (int32_t i = 0; i < mem.join_count[q]; i++) {
      ValueId v = mem.join_items[static_cast<size_t>(mem.join_from[q] + i)];
      int op = k.ops[v];
      if (is_call(op)) {
        call = true;
      } else if (op == G_K_STORE || op == G_K_STORE1) {
        write = true;
        if (k.flags[v] & G_MC_HDR) hdr_store = true;
        int cls = mem_class(k, v);
        if (cls == G_MC_ANY) any_store = true;
        if (cls == G_MC_ELEM) elem_store = true;
        if (cls == G_MC_FIELD) field_offsets.push_back(as<Store>(k, v).offset);
        const ValueId r = elem_store_root(k, v);
        if (r.is_none() || (!root.is_none() && !same_word_load(k, r, root)))
          rooted = false;
        else
          root = r;
      } else if (op == G_K_SETLOCAL || op == G_K_SETGLOBAL) {
        write = true;
        rooted = false;
      }
    }
    if (call) break;
    for (int32_t i = 0; i < npreds(g, q); i++) {
      int32_t r = pred_at(g, q, i);
      if (r == p || seen[r] == stamp) continue;
      seen[r] = stamp;
      work.push_back(r);
    }
  }
  // A class-any entry may be the memory of any store, whatever its class,
  // so any write on the other paths forgets it (as a store in a dominating
  // block would).
  bool none = call || any_store;
  restart(mem.accesses, mem.access_floor, [&](ValueId e) {
    if (call) return false;
    if (write && rooted && same_word_load(k, e, root)) return true;
    if (none) return false;
    int t = mem_class(k, e);
    if (t == G_MC_ANY) return !write;
    if (t == G_MC_ELEM) return !elem_store;
    return std::find(field_offsets.begin(), field_offsets.end(), as<Access>(k, e).offset) ==
           field_offsets.end();
  });
  bool hdr_kill = call || hdr_store;
  restart(mem.header_loads, mem.header_floor,
          [&](ValueId e) { return !hdr_kill || as<HLoad>(k, e).fixed == G_HL_FIXED; });
}

}  // namespace kvc
