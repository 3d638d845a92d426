// Arrays lent to a function by shared borrows. While the function runs,
// nothing writes the caller's variable that such a parameter points to,
// nor the array it holds: the borrow checker refuses a write through the
// borrow, a mutable borrow beside it, a call that writes a global lent so
// and a closure that reaches the variable. So the record the variable
// names, and the record's length and data words, are the same at every
// read. The first read of each before the function branches serves every
// other read of it; the header words are marked fixed, so that load
// forwarding keeps them across calls and stores, and bounds checks of one
// index against the one length meet.
#include <algorithm>
#include <vector>

#include "ir/opt.h"

namespace kvc {

namespace {

bool record_read(const Kir& k, ValueId x, ValueId p) {
  if (k.ops[x] != G_K_LOAD) return false;
  const Load l = as<Load>(k, x);
  return l.addr == p && l.offset == 0 && l.width == 8;
}

// A read of the header word at offset of the record rec, or of a read of
// it that m now maps to rec.
bool header_read(const Kir& k, ReplacementMap& m, ValueId x, ValueId rec, int64_t offset) {
  return k.ops[x] == G_K_HLOAD && as<HLoad>(k, x).offset == offset && rep_find(m, as<HLoad>(k, x).object) == rec;
}

}  // namespace

int lent_records(Kir& k, FuncId fn, uint64_t params) {
  if (params == 0) return 0;
  const PoolList list = fn_block_list(k, fn);
  const int32_t n = list_len(k, list);
  if (n == 0) return 0;
  const BlockId entry = BlockId(list_at(k, list, 0));
  // The entry block and those that unconditional jumps lead on to from it
  // (a tail recursion's loop head among them): each dominates every block
  // after it, so a read found first along them serves all the others.
  std::vector<BlockId> chain{entry};
  while (k.term_kind[chain.back()] == G_TM_JMP && chain.size() < 8) {
    const BlockId t = as<Jmp>(k, chain.back()).target;
    if (std::find(chain.begin(), chain.end(), t) != chain.end()) break;
    chain.push_back(t);
  }
  // The first instruction after `from` (or from the chain's start) along
  // the chain that `want` accepts.
  auto first_along = [&](ValueId from, auto&& want) {
    bool on = from.is_none();
    for (BlockId b : chain)
      for (ValueId x = first_of(k, b); !x.is_none(); x = next_of(k, x)) {
        if (on && want(x)) return x;
        if (x == from) on = true;
      }
    return ValueId::none();
  };
  const ValueId first = ValueId(k.fn_first.at(fn));
  ReplacementMap m = rep_make(first, kir_size(k) - static_cast<int32_t>(first.raw()));
  int changed = 0;
  // Every read of the function but `keep` that `same` accepts becomes keep.
  auto merge = [&](ValueId keep, auto&& same) {
    for (int32_t i = 0; i < n; i++)
      for (ValueId x = first_of(k, BlockId(list_at(k, list, i))); !x.is_none(); x = next_of(k, x)) {
        if (x == keep || !same(x)) continue;
        rep_set(m, x, keep);
        k.ops[x] = G_K_NOP;
        changed++;
      }
  };
  for (ValueId p = first_of(k, entry); !p.is_none(); p = next_of(k, p)) {
    if (k.ops[p] != G_K_PARAM) continue;
    const int64_t index = as<Param>(k, p).index;
    if (index < 0 || index >= 64 || ((params >> index) & 1) == 0) continue;
    const ValueId rec = first_along(ValueId::none(), [&](ValueId x) { return record_read(k, x, p); });
    if (rec.is_none()) continue;
    merge(rec, [&](ValueId x) { return record_read(k, x, p); });
    for (int64_t offset : {int64_t{0}, int64_t{16}}) {
      const ValueId h = first_along(rec, [&](ValueId x) { return header_read(k, m, x, rec, offset); });
      if (h.is_none()) continue;
      merge(h, [&](ValueId x) { return header_read(k, m, x, rec, offset); });
      HLoad fixed = as<HLoad>(k, h);
      fixed.fixed = G_HL_FIXED;
      put(k, h, fixed);
    }
  }
  if (changed != 0) rewrite_fn(k, m, fn);
  return changed;
}

}  // namespace kvc
