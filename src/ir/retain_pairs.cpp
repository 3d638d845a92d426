// Retain and release pairs: a string retained and released again in the
// same block, where nothing between can drop the reference it was
// retained from, needs neither. The retained value's uses become uses of
// the value it was retained from and both calls go.
//
// Between the two, each use of either value must be a reading runtime
// routine (a comparison, an append to a buffer, a print). When the value
// was read from memory, its owner there could be released meanwhile, so
// nothing between may release anything: no call of a function, no drop,
// no atomic operation, no runtime routine outside the non-releasing list.
// A value the frame holds a reference of its own to (a parameter, a string
// constant, a value retained or made in this function) that the function
// never hands on (never stores, returns, merges in a phi or passes where
// a callee takes it) cannot be dropped by others, so calls between are
// allowed as long as they do not use it, or only lend it: pass it where
// the callee's parameter is lent (`lent` gives those positions per callee
// label, sorted by label). A value handed on anywhere is treated as read
// from memory: load forwarding may have turned a read of the place it was
// stored in into the value itself.
#include <algorithm>

#include "ir/opt.h"
#include "ir/rtcalls.h"

namespace kvc {

namespace {

// The most instructions looked at between a retain and its release.
constexpr int kWindow = 48;

// Runtime routines that read their string operands and hand none of them
// on; they may allocate, but they release nothing.
bool reads_only(int64_t id) {
  static const int kIds[] = {
      G_RT_STR_EQ, G_RT_STR_CMP, G_RT_BUF_ADD_STR, rt_id("rt_print"), rt_id("rt_println"),
      rt_id("rt_eprint"), G_RT_EPRINTLN, rt_id("rt_str_holds_at"),
  };
  for (int x : kIds)
    if (x == id) return true;
  return false;
}

// Runtime routines that release no value, whatever they are given.
bool releases_nothing(int64_t id) {
  if (reads_only(id)) return true;
  static const int kIds[] = {G_RT_STR_RETAIN, G_RT_BUF_NEW, G_RT_ALLOC, G_RT_STR_CONCAT,
                             G_RT_STR_CONCAT3, G_RT_STR_CONCAT4,
                             rt_id("rt_itos"), rt_id("rt_utos"), G_RT_OVERFLOW, G_RT_TRAP_STR};
  for (int x : kIds)
    if (x == id) return true;
  return false;
}

bool is_rtcall(const Kir& k, ValueId v, int id) {
  return k.ops[v] == G_K_RTCALL && as<RtCall>(k, v).routine == id;
}

// Whether the frame holds a reference of its own to v (kept: the values
// the function hands on, from `first`).
bool frame_owned(const Kir& k, const std::vector<uint8_t>& kept, ValueId first, ValueId v) {
  if (v.raw() < first.raw() || kept[static_cast<size_t>(v.raw() - first.raw())] != 0) return false;
  const int op = k.ops[v];
  if (op == G_K_PARAM || op == G_K_STR) return true;
  return is_rtcall(k, v, G_RT_STR_RETAIN) || is_rtcall(k, v, G_RT_STR_CONCAT) ||
         is_rtcall(k, v, G_RT_STR_CONCAT3) || is_rtcall(k, v, G_RT_STR_CONCAT4) || is_rtcall(k, v, G_RT_ARR_TO_STR);
}

// Whether m uses a or b, seen through the pairs removed so far.
bool uses(const Kir& k, ReplacementMap* done, ValueId m, ValueId a, ValueId b) {
  bool found = false;
  for_operands(k, m, [&](ValueId o) {
    if (done != nullptr) o = rep_find(*done, o);
    found = found || o == a || o == b;
  });
  return found;
}

// The positions of the callee's lent parameters, one bit each (0: none).
uint64_t lent_bits(std::span<const std::pair<int64_t, uint64_t>> lent, int64_t callee) {
  auto it = std::lower_bound(lent.begin(), lent.end(), std::pair<int64_t, uint64_t>{callee, 0},
                             [](const auto& x, const auto& y) { return x.first < y.first; });
  return it != lent.end() && it->first == callee ? it->second : 0;
}

bool lent_at(uint64_t bits, int32_t i) { return i < 64 && (bits >> i & 1) != 0; }

// Whether each operand position of call m where a or b is passed is lent.
bool lends(const Kir& k, ReplacementMap* done, std::span<const std::pair<int64_t, uint64_t>> lent, ValueId m,
           ValueId a, ValueId b) {
  const Call call = as<Call>(k, m);
  const uint64_t bits = lent_bits(lent, call.callee);
  if (bits == 0 || call.args.is_none()) return false;
  const int32_t n = list_len(k, call.args);
  for (int32_t i = 0; i < n; i++) {
    ValueId o = ValueId(static_cast<int32_t>(list_at(k, call.args, i)));
    if (done != nullptr) o = rep_find(*done, o);
    if ((o == a || o == b) && !lent_at(bits, i)) return false;
  }
  return true;
}

// Whether instruction m may release a reference held elsewhere.
bool may_release(const Kir& k, ValueId m) {
  switch (k.ops[m]) {
    case G_K_CALL:
    case G_K_ICALL:
    case G_K_CCALL:
    case G_K_DROP:
    case G_K_ATOMIC: return true;
    case G_K_RTCALL: return !releases_nothing(as<RtCall>(k, m).routine);
    default: return false;
  }
}

// Whether the retain w of x and the release r of w, later in its block,
// may both go.
bool removable(const Kir& k, ReplacementMap* done, std::span<const std::pair<int64_t, uint64_t>> lent,
               const std::vector<uint8_t>& kept, ValueId first, ValueId w, ValueId x, ValueId r) {
  const bool own = frame_owned(k, kept, first, x);
  int steps = 0;
  for (ValueId m = next_of(k, w); m != r; m = next_of(k, m)) {
    if (m.is_none() || ++steps > kWindow) return false;
    if (k.ops[m] == G_K_NOP) continue;
    if (uses(k, done, m, x, w)) {
      const int op = k.ops[m];
      const bool reading = (op == G_K_RTCALL && reads_only(as<RtCall>(k, m).routine)) || op == G_K_HLOAD ||
                           op == G_K_PRINT ||
                           (own && op == G_K_CALL && lends(k, done, lent, m, x, w));
      if (!reading) return false;
      continue;
    }
    if (!own && may_release(k, m)) return false;
  }
  return true;
}

// The values the function hands on somewhere, as bytes from `first`.
std::vector<uint8_t> handed_on(const Kir& k, PoolList list, ValueId first, int32_t count,
                               std::span<const std::pair<int64_t, uint64_t>> lent) {
  std::vector<uint8_t> out(static_cast<size_t>(count), 0);
  auto mark = [&](ValueId o) {
    if (o.raw() >= first.raw() && o.raw() - first.raw() < count) out[static_cast<size_t>(o.raw() - first.raw())] = 1;
  };
  for (int32_t bi = 0; bi < list_len(k, list); bi++) {
    const BlockId b = BlockId(list_at(k, list, bi));
    for (ValueId m = first_of(k, b); !m.is_none(); m = next_of(k, m)) {
      const int op = k.ops[m];
      if (op == G_K_HLOAD || op == G_K_LOAD || op == G_K_PRINT || op == G_K_NOP) continue;
      if (op == G_K_BIN && is_cmp_op(as<Bin>(k, m).code)) continue;
      if (op == G_K_RTCALL) {
        const int64_t id = as<RtCall>(k, m).routine;
        if (reads_only(id) || id == G_RT_STR_RETAIN || id == G_RT_STR_RELEASE) continue;
      }
      if (op == G_K_CALL) {
        const Call call = as<Call>(k, m);
        const uint64_t bits = lent_bits(lent, call.callee);
        if (!call.args.is_none())
          for (int32_t i = 0, n = list_len(k, call.args); i < n; i++)
            if (!lent_at(bits, i)) mark(ValueId(static_cast<int32_t>(list_at(k, call.args, i))));
        continue;
      }
      for_operands(k, m, mark);
    }
    if (k.term_kind[b] == G_TM_RET) mark(as<Ret>(k, b).value);
  }
  return out;
}

}  // namespace

int retain_pairs(Kir& k, FuncId fn, std::span<const std::pair<int64_t, uint64_t>> lent) {
  const PoolList list = fn_block_list(k, fn);
  const ValueId first = ValueId(k.fn_first.at(fn));
  const int32_t count = kir_size(k) - static_cast<int32_t>(first.raw());
  // The block (its place in the list) each value was met in, -1 not yet.
  std::vector<int32_t> met(static_cast<size_t>(count), -1);
  // The last retain met of each value (none yet: none).
  std::vector<ValueId> last_retain(static_cast<size_t>(count), ValueId::none());
  const std::vector<uint8_t> kept = handed_on(k, list, first, count, lent);
  ReplacementMap m;
  int removed = 0;
  for (int32_t bi = 0; bi < list_len(k, list); bi++) {
    const BlockId b = BlockId(list_at(k, list, bi));
    for (ValueId r = first_of(k, b); !r.is_none(); r = next_of(k, r)) {
      if (r.raw() >= first.raw() && r.raw() - first.raw() < count) met[static_cast<size_t>(r.raw() - first.raw())] = bi;
      auto ours = [&](ValueId v) { return v.raw() >= first.raw() && v.raw() - first.raw() < count; };
      auto in_block = [&](ValueId v) { return ours(v) && met[static_cast<size_t>(v.raw() - first.raw())] == bi; };
      auto retained_of = [&](ValueId w) {
        const PoolList retained = as<RtCall>(k, w).args;
        if (retained.is_none() || list_len(k, retained) != 1) return ValueId::none();
        const ValueId x = ValueId(static_cast<int32_t>(list_at(k, retained, 0)));
        return removed != 0 ? rep_find(m, x) : x;
      };
      if (is_rtcall(k, r, G_RT_STR_RETAIN)) {
        const ValueId x = retained_of(r);
        if (ours(x)) last_retain[static_cast<size_t>(x.raw() - first.raw())] = r;
        continue;
      }
      if (!is_rtcall(k, r, G_RT_STR_RELEASE)) continue;
      const PoolList released = as<RtCall>(k, r).args;
      if (released.is_none() || list_len(k, released) != 1) continue;
      const ValueId y = ValueId(static_cast<int32_t>(list_at(k, released, 0)));
      if (!ours(y)) continue;
      // The retain r undoes: the released value itself, retained in this
      // block, or else the value's last retain in the block (a string moved
      // out of a local: the copy retained, the local released), the same
      // pair the other way round.
      auto pairs_with = [&](ValueId w) {
        return !w.is_none() && in_block(w) && is_rtcall(k, w, G_RT_STR_RETAIN) && !retained_of(w).is_none() &&
               removable(k, removed != 0 ? &m : nullptr, lent, kept, first, w, retained_of(w), r);
      };
      const ValueId moved = removed != 0 ? rep_find(m, y) : y;
      ValueId w = y;
      if (!pairs_with(w)) {
        w = ours(moved) ? last_retain[static_cast<size_t>(moved.raw() - first.raw())] : ValueId::none();
        if (!pairs_with(w) || retained_of(w) != moved) continue;
      }
      const ValueId x = retained_of(w);
      if (removed == 0) m = rep_make(first, count);
      rep_set(m, w, x);
      k.ops[w] = G_K_NOP;
      k.ops[r] = G_K_NOP;
      removed++;
    }
  }
  if (removed == 0) return 0;
  for (int32_t bi = 0; bi < list_len(k, list); bi++) {
    const BlockId b = BlockId(list_at(k, list, bi));
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) rewrite_operands(k, m, v);
    rewrite_terminator(k, m, b);
  }
  return removed;
}

}  // namespace kvc
