// Scalar replacement of struct boxes. A struct value is the address of a
// heap block; a block that the function makes itself (an `rt_alloc` or the
// `clone` of a struct of plain words) and that never leaves it (its address
// is only read and written through at fixed word offsets, freed, dropped,
// or merged by phis that only reach drops) needs no memory: each of its
// words becomes a frame slot, which promotion turns into SSA values. A
// clone's words are read from its source where the clone stood; a fresh
// block's words start at 0. The allocation, its free and its drops go, and
// so does every drop of the value 0.
#include <algorithm>

#include "ir/opt.h"
#include "ir/rtcalls.h"

namespace kvc {

namespace {

// The most words a replaced block may have.
constexpr int32_t kMaxWords = 32;

int32_t flat_words_of(std::span<const FlatStruct> flat, int64_t type) {
  const auto at = std::lower_bound(flat.begin(), flat.end(), type,
                                   [](const FlatStruct& f, int64_t t) { return f.type < t; });
  return at != flat.end() && at->type == type ? at->words : 0;
}

// The words of the block that v makes, 0 when v makes none this pass takes.
int32_t box_words(const Kir& k, std::span<const FlatStruct> flat, ValueId v) {
  const int op = k.ops[v];
  if (op == G_K_CLONE) return flat_words_of(flat, as<Clone>(k, v).type);
  if (op != G_K_RTCALL || as<RtCall>(k, v).routine != G_RT_ALLOC) return 0;
  const PoolList args = as<RtCall>(k, v).args;
  if (list_len(k, args) != 1) return 0;
  const ValueId n(list_at(k, args, 0));
  if (k.ops[n] != G_K_CONST) return 0;
  const int64_t bytes = as<Const>(k, n).value;
  if (bytes < 16 || bytes % 8 != 0 || bytes > 8 * (kMaxWords + 1)) return 0;
  return static_cast<int32_t>(bytes / 8 - 1);
}

bool is_zero(const Kir& k, ValueId v) { return k.ops[v] == G_K_CONST && as<Const>(k, v).value == 0; }

}  // namespace

int scalar_boxes(Kir& k, FuncId fn, std::span<const FlatStruct> flat) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  const ValueId first = fn_first_value(k, fn);
  const int32_t count = k.fn_count[fn];
  auto own = [&](ValueId v) { return v.raw() >= first.raw() && v.raw() < first.raw() + count; };
  auto row = [&](ValueId v) { return static_cast<size_t>(v.raw() - first.raw()); };

  // Per value: the words of a candidate block (0 for none), and for a phi
  // 1 while it may be a phi of candidates.
  std::vector<int32_t> words(static_cast<size_t>(count), 0);
  std::vector<uint8_t> box_phi(static_cast<size_t>(count), 0);
  std::vector<ValueId> boxes, phis;
  std::vector<BlockId> box_block;
  int dropped = 0;
  for (BlockId b : g.blocks)
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      // Every drop routine releases nothing for 0 (what a moved-out local holds).
      if (k.ops[v] == G_K_DROP && is_zero(k, as<Drop>(k, v).value)) {
        k.ops[v] = G_K_NOP;
        dropped++;
        continue;
      }
      if (k.ops[v] == G_K_PHI) {
        box_phi[row(v)] = 1;
        phis.push_back(v);
        continue;
      }
      const int32_t n = box_words(k, flat, v);
      if (n <= 0) continue;
      words[row(v)] = n;
      boxes.push_back(v);
      box_block.push_back(b);
    }
  if (boxes.empty()) return dropped;

  // The words of what o may be: a candidate's, a phi's (-1), else 0.
  auto held = [&](ValueId o) -> int32_t {
    if (!own(o)) return 0;
    if (words[row(o)] > 0) return words[row(o)];
    return box_phi[row(o)] != 0 ? -1 : 0;
  };
  auto word_at = [&](int64_t off, int32_t n) { return off >= 0 && off % 8 == 0 && off / 8 < n; };
  // The drops and frees that end a block of n words (n -1: a phi's, which
  // every candidate merged into it checks against its own).
  auto ends_block = [&](ValueId v, ValueId o, int32_t n) {
    if (k.ops[v] == G_K_RTCALL && as<RtCall>(k, v).routine == G_RT_FREE) {
      const PoolList args = as<RtCall>(k, v).args;
      return list_len(k, args) == 2 && ValueId(list_at(k, args, 0)) == o &&
             ValueId(list_at(k, args, 1)) != o;
    }
    if (k.ops[v] != G_K_DROP) return false;
    const int32_t d = flat_words_of(flat, as<Drop>(k, v).type);
    return d > 0 && (n < 0 || d == n);
  };
  // Marks what o may be as leaving the function.
  std::vector<uint8_t> escapes(static_cast<size_t>(count), 0);
  auto escape = [&](ValueId o) {
    if (held(o) != 0) escapes[row(o)] = 1;
  };
  for (BlockId b : g.blocks) {
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      const int op = k.ops[v];
      if (op == G_K_PHI || op == G_K_NOP) continue;
      if (op == G_K_LOAD) {
        const Load l = as<Load>(k, v);
        const int32_t n = held(l.addr);
        if (n != 0 && (n < 0 || l.width != 8 || !word_at(l.offset, n))) escape(l.addr);
        continue;
      }
      if (op == G_K_STORE) {
        const Store s = as<Store>(k, v);
        escape(s.value);
        const int32_t n = held(s.addr);
        if (n != 0 && (n < 0 || !word_at(s.offset, n))) escape(s.addr);
        continue;
      }
      for_operands(k, v, [&](ValueId o) {
        const int32_t n = held(o);
        if (n != 0 && !ends_block(v, o, n)) escape(o);
      });
    }
    const int t = k.term_kind[b];
    if (t == G_TM_BR || t == G_TM_RET) escape(term_value(k, b));
  }
  // A phi stays a phi of candidates while every input is one, another
  // such phi or 0, and nothing takes its value but drops, frees and such
  // phis; a candidate or phi merged into a phi that fails leaves too.
  for (bool changed = true; changed;) {
    changed = false;
    for (ValueId p : phis) {
      if (box_phi[row(p)] == 0) continue;
      bool ok = escapes[row(p)] == 0;
      int32_t n = 0;  // the words every candidate input agrees on, -1 on a disagreement
      const PoolList pairs = as<Phi>(k, p).pairs;
      for (int32_t i = 1; ok && i < list_len(k, pairs); i += 2) {
        const ValueId o(list_at(k, pairs, i));
        if (o.is_none() || is_zero(k, o)) continue;
        const int32_t h = held(o);
        if (h == 0 || escapes[row(o)] != 0) ok = false;
        if (h > 0) n = n == 0 || n == h ? h : -1;
      }
      if (ok && n >= 0) continue;
      box_phi[row(p)] = 0;
      changed = true;
      for (int32_t i = 1; i < list_len(k, pairs); i += 2) {
        const ValueId o(list_at(k, pairs, i));
        if (!o.is_none() && own(o) && escapes[row(o)] == 0 && held(o) != 0) escapes[row(o)] = 1;
      }
    }
    // A phi that lost its standing escapes wherever a phi of candidates
    // takes it.
    for (ValueId p : phis)
      if (box_phi[row(p)] == 0 && escapes[row(p)] == 0) {
        escapes[row(p)] = 1;
        changed = true;
      }
  }

  // The replacement.
  int32_t slots = k.fn_slots[fn];
  const int32_t old_slots = slots;
  std::vector<int32_t> base(static_cast<size_t>(count), -1);
  int replaced = 0;
  for (ValueId v : boxes) {
    if (escapes[row(v)] != 0) continue;
    base[row(v)] = slots;
    slots += words[row(v)];
    replaced++;
  }
  if (replaced == 0) return dropped;
  k.fn_slots[fn] = slots;
  for (BlockId b : g.blocks)
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      const int op = k.ops[v];
      auto slot_of = [&](ValueId a) { return own(a) ? base[row(a)] : -1; };
      if (op == G_K_LOAD && slot_of(as<Load>(k, v).addr) >= 0) {
        const Load l = as<Load>(k, v);
        reform(k, v, Local{slot_of(l.addr) + l.offset / 8});
        k.flags[v] = 0;
      } else if (op == G_K_STORE && slot_of(as<Store>(k, v).addr) >= 0) {
        const Store s = as<Store>(k, v);
        reform(k, v, SetLocal{slot_of(s.addr) + s.offset / 8, s.value});
        k.flags[v] = 0;
      } else if (op == G_K_DROP || op == G_K_RTCALL) {
        bool ours = false;
        for_operands(k, v, [&](ValueId o) {
          if (slot_of(o) >= 0 || (own(o) && box_phi[row(o)] != 0 && escapes[row(o)] == 0)) ours = true;
        });
        if (ours && (op == G_K_DROP || as<RtCall>(k, v).routine == G_RT_FREE)) k.ops[v] = G_K_NOP;
      }
    }
  for (size_t j = 0; j < boxes.size(); j++) {
    const ValueId v = boxes[j];
    const BlockId b = box_block[j];
    const int32_t s = base[row(v)];
    if (s < 0) continue;
    ValueId at = v;
    if (k.ops[v] == G_K_CLONE) {
      const ValueId src = as<Clone>(k, v).value;
      for (int32_t i = 0; i < words[row(v)]; i++) {
        const ValueId l = insert_after(k, b, at, G_K_LOAD, src, 8 * i, 8);
        k.flags[l] = G_MC_FIELD;
        k.line[l] = k.line[v];
        k.inlined[l] = k.inlined[v];
        at = insert_after(k, b, l, G_K_SETLOCAL, s + i, l, 0);
      }
    } else {
      const ValueId zero = insert_after(k, b, at, G_K_CONST, 0, 0, 0);
      at = zero;
      for (int32_t i = 0; i < words[row(v)]; i++) at = insert_after(k, b, at, G_K_SETLOCAL, s + i, zero, 0);
    }
    k.ops[v] = G_K_NOP;
  }
  for (ValueId p : phis)
    if (box_phi[row(p)] != 0 && escapes[row(p)] == 0) k.ops[p] = G_K_NOP;
  fn_cover_new(k, fn);
  promote_slots(k, fn);
  // Promotion took every read and write of the new slots.
  k.fn_slots[fn] = old_slots;
  return replaced + dropped;
}

}  // namespace kvc
