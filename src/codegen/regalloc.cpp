// Register allocation of one optimised KIR function in SSA form.
//
// Liveness: the instructions get even positions block by block in graph
// order (a block's phis and params at its start, its terminator at its
// end); every register use is recorded at its position (a phi input at the
// end of its predecessor); a value's live range is one half-open segment
// per block where it is live, found by walking backwards from its uses to
// its definition with stamped marks.
//
// Scan: values in order of range start take their hinted register, else
// the first free caller-saved one (unless they live across a call), else
// the first free callee-saved one; with none free the lightest value that
// holds a suitable register, or the value itself, goes to a new frame slot.
#include "codegen/regalloc.h"

#include <algorithm>
#include <limits>

#include "syntax/diag.h"

namespace kvc {

namespace {

// A mulhs or mulhu: x86-64 makes its word in rdx.
bool is_high_multiply(const Kir& k, ValueId v) {
  if (k.ops[v] != G_K_BIN) return false;
  const int64_t code = as<Bin>(k, v).code;
  return code == G_K_MULHS || code == G_K_MULHU;
}

// A division or remainder by a register: x86-64 makes it in rax and rdx.
bool is_division(const Kir& k, ValueId v) {
  if (k.ops[v] != G_K_BIN) return false;
  return is_division_code(as<Bin>(k, v).code);
}

// A shift (or 32-bit rotation): x86-64 takes a count in a register in rcx.
bool is_shift(const Kir& k, ValueId v) {
  if (k.ops[v] != G_K_BIN) return false;
  return is_variable_shift_code(as<Bin>(k, v).code);
}

// A push of the L or D form: the length in hand, the new one its result.
bool is_length_push(const Kir& k, ValueId v) {
  if (k.ops[v] != G_K_RTCALL) return false;
  const RtCall c = as<RtCall>(k, v);
  return is_length_push_routine(c.routine) && !c.args.is_none() && list_len(k, c.args) == 3;
}

}  // namespace

namespace {

bool is_reg(int64_t l) { return l >= 0 && l < G_NREGS_ALL; }

}  // namespace

bool fits_address(const Kir& k, ValueId e, ValueId u) {
  check_value(k, e);
  check_value(k, u);
  int op = k.ops[u];
  if (op != G_K_LOAD && op != G_K_STORE && op != G_K_STORE1) return false;
  const Access at = as<Access>(k, u);
  if (at.addr != e) return false;
  if (op != G_K_LOAD && as<Store>(k, u).value == e) return false;
  // A constant index folds into any access as a displacement when it can
  // be an immediate; a larger one keeps its register and is judged as one.
  const ElemAddr elem = as<ElemAddr>(k, e);
  ValueId idx = elem.index;
  if (k.ops[idx] == G_K_CONST && imm_small(as<Const>(k, idx).value)) return true;
  int64_t width = mem_bytes(k, u);
  if (width == 2 || width == 4) return false;
  if (at.offset != 0) return false;
  int64_t scale = elem.size;
  if (op == G_K_LOAD) return as<Load>(k, u).width == 8 ? scale == 8 : scale == 1;
  if (op == G_K_STORE) return scale == 8;
  return scale == 1;
}

void add_reg_use(const Kir& k, const std::vector<int64_t>& locs, ValueId first, ValueId o,
                 std::vector<ValueId>& out) {
  int64_t i = o.raw() - first.raw();
  bool ours = i >= 0 && i < static_cast<int64_t>(locs.size());
  if (ours && locs[i] == G_L_CONST) return;
  if (ours && locs[i] == G_L_FOLDED) {
    // A folded value's operands, and theirs when folded in turn (a load
    // folded into a branch, its element address folded into the load).
    for_operands(k, o, [&](ValueId x) { add_reg_use(k, locs, first, x, out); });
    return;
  }
  out.push_back(o);
}

void reg_uses(const Kir& k, const std::vector<int64_t>& locs, ValueId first, ValueId v,
              std::vector<ValueId>& out) {
  for_operands(k, v, [&](ValueId o) { add_reg_use(k, locs, first, o, out); });
}

void term_uses(const Kir& k, const std::vector<int64_t>& locs, ValueId first, BlockId block,
               std::vector<ValueId>& out) {
  check_block(k, block);
  int t = k.term_kind[block];
  if (t == G_TM_BR || t == G_TM_RET) add_reg_use(k, locs, first, term_value(k, block), out);
}

LiveState build_liveness(const Kir& k, FuncId fn, const Cfg& g, Allocation& a, bool reread_words) {
  LiveState s;
  a.first = k.fn_first[fn];
  a.count = k.fn_count[fn];
  a.slot_count = k.fn_slots[fn];
  a.saved_regs.clear();
  a.saved_fregs.clear();
  a.param_count = 0;
  const int32_t first = a.first, count = a.count, n = cfg_size(g);
  const auto nv = static_cast<size_t>(count);
  auto ours = [&](ValueId v) { return v.raw() >= first && v.raw() < first + count; };
  auto idx = [&](ValueId v) { return static_cast<size_t>(v.raw() - first); };
  a.locs.assign(nv, G_L_NONE);
  a.folded.assign(nv, 0);
  a.use_count.assign(nv, 0);
  a.def_pos.assign(nv, 0);
  s.block_of.assign(nv, -1);
  s.weight.assign(nv, 0);
  const std::vector<int64_t> block_weight = block_weights(k, g);

  // Weights, uses, constants and the parameter count.
  for (int32_t p = 0; p < n; p++) {
    const int64_t w = block_weight[p];
    BlockId b = g.blocks[p];
    auto use = [&](ValueId o) {
      if (!ours(o)) return;
      a.use_count[idx(o)]++;
      s.weight[idx(o)] += w;
    };
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      if (k.ops[v] == G_K_NOP || !ours(v)) continue;
      s.block_of[idx(v)] = p;
      if (k.ops[v] == G_K_CONST && imm_small(as<Const>(k, v).value)) a.locs[idx(v)] = G_L_CONST;
      if (k.ops[v] == G_K_PARAM) a.param_count++;
      s.weight[idx(v)] += w;
      for_operands(k, v, use);
    }
    if (k.term_kind[b] == G_TM_BR || k.term_kind[b] == G_TM_RET) use(term_value(k, b));
  }

  // Addresses every consumer of which can take them folded.
  std::vector<uint8_t> addr_ok(nv, 1);
  auto is_elemaddr = [&](ValueId o) { return ours(o) && k.ops[o] == G_K_ELEMADDR; };
  for (int32_t p = 0; p < n; p++) {
    BlockId b = g.blocks[p];
    for (ValueId u = first_of(k, b); !u.is_none(); u = next_of(k, u)) {
      if (k.ops[u] == G_K_NOP) continue;
      for_operands(k, u, [&](ValueId o) {
        if (is_elemaddr(o) && !fits_address(k, o, u)) addr_ok[idx(o)] = 0;
      });
    }
    int t = k.term_kind[b];
    if (t != G_TM_BR && t != G_TM_RET) continue;
    ValueId tv = term_value(k, b);
    if (is_elemaddr(tv)) addr_ok[idx(tv)] = 0;
  }

  // Folding.
  auto fold = [&](ValueId v) {
    a.folded[idx(v)] = 1;
    a.locs[idx(v)] = G_L_FOLDED;
  };
  auto foldable_cmp = [&](ValueId c, int32_t p) {
    return ours(c) && k.ops[c] == G_K_BIN && is_cmp_op(as<Bin>(k, c).code) && a.use_count[idx(c)] == 1 &&
           s.block_of[idx(c)] == p;
  };
  // A float comparison that only its block's branch reads: a compare-and-
  // branch on the float registers.
  auto foldable_fcmp = [&](ValueId c, int32_t p) {
    return ours(c) && k.ops[c] == G_K_BIN && is_float_cmp(as<Bin>(k, c).code) &&
           a.use_count[idx(c)] == 1 &&
           s.block_of[idx(c)] == p;
  };
  // An integer comparison that only branches read, in several blocks (a
  // test that threading copied): each branch compares again, and no block
  // makes the truth value.
  std::vector<int32_t> br_uses(nv, 0);
  for (int32_t p = 0; p < n; p++) {
    const ValueId c = as<Br>(k, g.blocks[p]).cond;
    if (k.term_kind[g.blocks[p]] == G_TM_BR && ours(c)) br_uses[idx(c)]++;
  }
  auto branch_cmp = [&](ValueId c) {
    return ours(c) && k.ops[c] == G_K_BIN && is_cmp_op(as<Bin>(k, c).code) && br_uses[idx(c)] > 1 &&
           br_uses[idx(c)] == a.use_count[idx(c)];
  };
  for (int32_t p = 0; p < n; p++) {
    BlockId b = g.blocks[p];
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      if (!ours(v)) continue;
      if (k.ops[v] == G_K_ELEMADDR && addr_ok[idx(v)] && a.use_count[idx(v)] > 0) fold(v);
      if (k.ops[v] == G_K_PAIR) fold(v);
    }
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      if (k.ops[v] != G_K_SELECT || !foldable_cmp(as<Select>(k, v).cond, p)) continue;
      fold(as<Select>(k, v).cond);
      ValueId y = inc_arm(k, v);
      if (!y.is_none() && ours(y) && a.use_count[idx(y)] == 1 && s.block_of[idx(y)] == p) fold(y);
    }
    // A comparison that only a check in its block reads: the check
    // compares and branches to its trap.
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      const ValueId c = checked_test(k, v);
      if (!c.is_none() && foldable_cmp(c, p)) fold(c);
    }
    ValueId tv = as<Br>(k, b).cond;
    if (k.term_kind[b] == G_TM_BR && (foldable_cmp(tv, p) || foldable_fcmp(tv, p) || branch_cmp(tv)))
      fold(tv);
  }
  fold_loads(k, g, a, reread_words);

  // Positions.
  s.block_start.assign(static_cast<size_t>(n), 0);
  s.block_end.assign(static_cast<size_t>(n), 0);
  int64_t pos = 0;
  auto check_pos = [&](int64_t x) {
    if (x >= std::numeric_limits<int32_t>::max() - 4)
      fatal(-1, 0, "E0099", "function '" + k.fn_name[fn] + "' is too large to allocate registers for");
  };
  for (int32_t p = 0; p < n; p++) {
    s.block_start[p] = static_cast<int32_t>(pos);
    int64_t q = pos + 2;
    for (ValueId v = first_of(k, g.blocks[p]); !v.is_none(); v = next_of(k, v)) {
      int op = k.ops[v];
      if (op == G_K_NOP) continue;
      if (op == G_K_PHI || op == G_K_PARAM) {
        if (ours(v)) a.def_pos[idx(v)] = s.block_start[p];
        continue;
      }
      check_pos(q);
      if (ours(v)) a.def_pos[idx(v)] = static_cast<int32_t>(q);
      if (is_call_op(op)) s.call_pos.push_back(static_cast<int32_t>(q));
      if (is_high_multiply(k, v) || is_division(k, v)) s.high_pos.push_back(static_cast<int32_t>(q));
      if (is_shift(k, v)) s.shift_pos.push_back(static_cast<int32_t>(q));
      q += 2;
    }
    check_pos(q);
    s.block_end[p] = static_cast<int32_t>(q);
    pos = q + 2;
  }
  s.end_pos = static_cast<int32_t>(pos);

  // Register uses, grouped by value (a stable counting sort).
  std::vector<int32_t> rec_v, rec_b, rec_x;
  std::vector<ValueId> list;
  rec_v.reserve(2 * nv);
  rec_b.reserve(2 * nv);
  rec_x.reserve(2 * nv);
  auto record = [&](ValueId u, int32_t b, int32_t x) {
    if (!ours(u)) return;
    rec_v.push_back(static_cast<int32_t>(idx(u)));
    rec_b.push_back(b);
    rec_x.push_back(x);
  };
  for (int32_t p = 0; p < n; p++) {
    BlockId b = g.blocks[p];
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      int op = k.ops[v];
      if (op == G_K_PHI) {
        const PoolList l = as<Phi>(k, v).pairs;
        int32_t len = list_len(k, l);
        for (int32_t i = 0; i + 1 < len; i += 2) {
          int32_t q = cfg_pos(g, BlockId(list_at(k, l, i)));
          ValueId x = ValueId(list_at(k, l, i + 1));
          if (q < 0 || x.is_none() || (ours(x) && a.locs[idx(x)] == G_L_CONST)) continue;
          record(x, q, s.block_end[q]);
        }
        continue;
      }
      if (op == G_K_NOP || (ours(v) && a.folded[idx(v)])) continue;
      list.clear();
      reg_uses(k, a.locs, ValueId(first), v, list);
      for (ValueId u : list) record(u, p, a.def_pos[idx(v)]);
    }
    list.clear();
    term_uses(k, a.locs, ValueId(first), b, list);
    for (ValueId u : list) record(u, p, s.block_end[p]);
  }
  std::vector<int32_t> use_first(nv + 1, 0);
  for (int32_t v : rec_v) use_first[v + 1]++;
  for (size_t i = 0; i < nv; i++) use_first[i + 1] += use_first[i];
  std::vector<int32_t> use_b(rec_v.size()), use_x(rec_v.size());
  {
    std::vector<int32_t> fill(use_first.begin(), use_first.end() - 1);
    for (size_t r = 0; r < rec_v.size(); r++) {
      int32_t at = fill[rec_v[r]]++;
      use_b[at] = rec_b[r];
      use_x[at] = rec_x[r];
    }
  }

  // Live ranges, value by value, with marks stamped by value index + 1.
  std::vector<int32_t> touched_mark(static_cast<size_t>(n), 0), in_mark(touched_mark),
      out_mark(touched_mark), use_mark(touched_mark), last_use(touched_mark);
  std::vector<int32_t> touched, work;
  std::vector<std::pair<int32_t, int32_t>> segs;
  LiveRanges& lr = s.lr;
  lr.offsets.assign(nv + 1, 0);
  lr.starts.reserve(nv + static_cast<size_t>(n));
  lr.ends.reserve(nv + static_cast<size_t>(n));
  for (size_t i = 0; i < nv; i++) {
    int32_t d = s.block_of[i];
    bool capable = d >= 0 && !a.folded[i] && a.locs[i] != G_L_CONST;
    if (!capable) continue;
    auto stamp = static_cast<int32_t>(i + 1);
    touched.assign(1, d);
    touched_mark[d] = stamp;
    work.clear();
    for (int32_t r = use_first[i]; r < use_first[i + 1]; r++) {
      int32_t b = use_b[r], x = use_x[r];
      if (touched_mark[b] != stamp) {
        touched_mark[b] = stamp;
        touched.push_back(b);
      }
      if (use_mark[b] != stamp) {
        use_mark[b] = stamp;
        last_use[b] = x;
      } else {
        last_use[b] = std::max(last_use[b], x);
      }
      if (b != d && in_mark[b] != stamp) {
        in_mark[b] = stamp;
        work.push_back(b);
      }
    }
    while (!work.empty()) {
      int32_t b = work.back();
      work.pop_back();
      for (int32_t j = 0; j < npreds(g, b); j++) {
        int32_t c = pred_at(g, b, j);
        out_mark[c] = stamp;
        if (touched_mark[c] != stamp) {
          touched_mark[c] = stamp;
          touched.push_back(c);
        }
        if (c != d && in_mark[c] != stamp) {
          in_mark[c] = stamp;
          work.push_back(c);
        }
      }
    }
    size_t mine = lr.starts.size();
    for (int32_t t : touched) {
      int32_t start = in_mark[t] == stamp ? s.block_start[t] : a.def_pos[i];
      int32_t end = out_mark[t] == stamp   ? s.block_end[t]
                    : use_mark[t] == stamp ? last_use[t]
                                           : a.def_pos[i] + 1;
      if (end <= start) end = start + 1;
      lr.starts.push_back(start);
      lr.ends.push_back(end);
    }
    // Into ascending order. Segments lie in distinct blocks, so their
    // starts differ; the backward walk finds them mostly in descending
    // order, which a sort handles in k log k where insertion needs k^2.
    if (!std::is_sorted(lr.starts.begin() + static_cast<ptrdiff_t>(mine), lr.starts.end())) {
      segs.clear();
      for (size_t j = mine; j < lr.starts.size(); j++) segs.emplace_back(lr.starts[j], lr.ends[j]);
      std::sort(segs.begin(), segs.end());
      for (size_t j = 0; j < segs.size(); j++) {
        lr.starts[mine + j] = segs[j].first;
        lr.ends[mine + j] = segs[j].second;
      }
    }
    lr.offsets[i + 1] = static_cast<int32_t>(lr.starts.size() - mine);
  }
  for (size_t i = 0; i < nv; i++) lr.offsets[i + 1] += lr.offsets[i];

  a.range_start.assign(nv, s.end_pos);
  a.range_end.assign(nv, -1);
  for (size_t i = 0; i < nv; i++)
    if (lr.offsets[i + 1] > lr.offsets[i]) {
      a.range_start[i] = lr.starts[lr.offsets[i]];
      a.range_end[i] = lr.ends[lr.offsets[i + 1] - 1];
    }

  auto count_before = [&](const std::vector<int32_t>& at, std::vector<int32_t>& before) {
    before.assign(static_cast<size_t>(s.end_pos) + 2, 0);
    size_t c = 0;
    for (int32_t p = 0; p < s.end_pos + 2; p++) {
      while (c < at.size() && at[c] < p) c++;
      before[p] = static_cast<int32_t>(c);
    }
  };
  count_before(s.call_pos, s.calls_before);
  count_before(s.high_pos, s.highs_before);
  count_before(s.shift_pos, s.shifts_before);

  // Scan order: by range start, ties by value index.
  {
    std::vector<int32_t> at(static_cast<size_t>(s.end_pos) + 2, 0);
    for (size_t i = 0; i < nv; i++)
      if (a.range_end[i] != -1) at[a.range_start[i] + 1]++;
    for (size_t p = 0; p + 1 < at.size(); p++) at[p + 1] += at[p];
    s.scan_order.assign(static_cast<size_t>(at.back()), 0);
    for (size_t i = 0; i < nv; i++)
      if (a.range_end[i] != -1) s.scan_order[at[a.range_start[i]]++] = static_cast<int32_t>(i);
  }
  s.seg_cursor.assign(lr.offsets.begin(), lr.offsets.end() - 1);

  // Hints.
  s.phi_hint.assign(nv, -1);
  s.arg_hint.assign(nv, -1);
  s.ret_hint.assign(nv, 0);
  for (size_t i = 0; i < nv; i++) {
    ValueId v = ValueId(first + static_cast<int64_t>(i));
    int op = k.ops[v];
    if (op == G_K_PHI) {
      const PoolList l = as<Phi>(k, v).pairs;
      int32_t len = list_len(k, l);
      for (int32_t j = 1; j < len; j += 2) {
        ValueId x = ValueId(list_at(k, l, j));
        if (ours(x) && s.phi_hint[idx(x)] == -1) s.phi_hint[idx(x)] = static_cast<int32_t>(i);
        // The first operand of a difference (or of +, *, &, | and ^) that
        // reaches the phi: in the phi's register the operation is made in
        // place.
        const auto in_place = [](int64_t code) {
          return code == G_O_MINUS || (commutative(code) && code != G_O_EQEQ && code != G_O_NE);
        };
        if (ours(x) && k.ops[x] == G_K_BIN && in_place(as<Bin>(k, x).code)) {
          const ValueId y = as<Bin>(k, x).lhs;
          if (ours(y) && k.ops[y] == G_K_BIN && s.phi_hint[idx(y)] == -1) s.phi_hint[idx(y)] = static_cast<int32_t>(i);
        }
      }
    }
  }
  for (size_t i = 0; i < nv; i++) {
    ValueId v = ValueId(first + static_cast<int64_t>(i));
    int op = k.ops[v];
    if (op != G_K_CALL && op != G_K_RTCALL && op != G_K_CCALL && op != G_K_ICALL) continue;
    // A push that keeps its length in hand takes its operands in any
    // registers (instruction selection moves them only on a full array).
    if (is_length_push(k, v)) continue;
    const PoolList args = value_list(k, v);
    if (!args.is_none()) {
      int32_t len = list_len(k, args);
      for (int32_t j = 0; j < len && j < 5; j++) {
        ValueId x = ValueId(list_at(k, args, j));
        if (ours(x) && s.arg_hint[idx(x)] == -1) s.arg_hint[idx(x)] = j;
      }
    }
  }
  for (int32_t p = 0; p < n; p++) {
    BlockId b = g.blocks[p];
    ValueId x = as<Ret>(k, b).value;
    if (k.term_kind[b] == G_TM_RET && ours(x) && k.ops[x] != G_K_PAIR) s.ret_hint[idx(x)] = 1;
  }
  return s;
}

Allocation allocate(const Kir& k, FuncId fn, const Cfg& g, const RegTables& regs) {
  Allocation a;
  LiveState s = build_liveness(k, fn, g, a, regs.memory_operands);
  const int32_t first = a.first;
  auto ours = [&](ValueId v) { return v.raw() >= first && v.raw() < first + a.count; };
  std::vector<int32_t> active, inactive, next_active, next_inactive;
  std::array<uint8_t, G_NREGS_ALL> busy{}, assigned{};
  std::vector<std::vector<int32_t>> slot_sharers;  // by spill slot (past the function's own), its values
  auto spill_to_slot = [&](int32_t v) {
    a.locs[v] = G_L_SLOT + a.slot_count;
    a.slot_count++;
    slot_sharers.push_back({v});
  };
  auto crosses_in = [&](int32_t v, const std::vector<int32_t>& before) {
    for (int32_t j = s.lr.offsets[v]; j < s.lr.offsets[v + 1]; j++)
      if (before[s.lr.ends[j]] - before[s.lr.starts[j] + 1] > 0) return true;
    return false;
  };
  auto crosses_call = [&](int32_t v) { return crosses_in(v, s.calls_before); };
  a.float_scratch = regs.float_scratch;
  a.sp_saves = regs.sp_saves;
  a.divisions_free_rdx = true;
  a.shifts_free_rcx = true;
  {
    // Float registers first, for the values that only float operations
    // and stores read (across a call, only the registers calls keep); one
    // that finds none free stays in the general class below.
    const std::vector<uint8_t> fits = mark_raw_floats(k, g, a);
    std::vector<int32_t> live, kept;
    std::array<uint8_t, 32> fbusy{};
    std::array<uint8_t, 32> fsaved{};
    for (int32_t v : s.scan_order) {
      if (!fits[v]) continue;
      const bool crosses = crosses_call(v);
      if (crosses && regs.float_callee.empty()) continue;
      const int32_t start = a.range_start[v];
      kept.clear();
      fbusy.fill(0);
      for (int32_t x : live)
        if (a.range_end[x] > start) {
          kept.push_back(x);
          if (intersects(s.lr, x, v)) fbusy[freg_num(a.locs[x])] = 1;
        }
      std::swap(live, kept);
      int64_t h = -1;
      const ValueId id(first + v);
      if (s.phi_hint[v] >= 0 && is_freg(a.locs[s.phi_hint[v]])) h = freg_num(a.locs[s.phi_hint[v]]);
      if (h < 0 && k.ops[id] == G_K_BIN) {
        const ValueId o = as<Bin>(k, id).lhs;
        if (ours(o) && is_freg(a.locs[o.raw() - first])) h = freg_num(a.locs[o.raw() - first]);
      }
      const int64_t fop = k.ops[id] == G_K_BIN ? as<Bin>(k, id).code - G_K_FADD : -1;
      if (fop == 1 || fop == 3 || fop == 11 || fop == 13) {
        // d = x - y and d = x / y: d on y's register would cost two moves.
        const ValueId o = as<Bin>(k, id).rhs;
        if (ours(o) && is_freg(a.locs[o.raw() - first])) fbusy[freg_num(a.locs[o.raw() - first])] = 1;
      }
      auto kept_by_calls = [&](int64_t r) {
        for (int32_t c : regs.float_callee)
          if (c == r) return true;
        return false;
      };
      if (h >= 0 && (fbusy[h] || (crosses && !kept_by_calls(h)))) h = -1;
      if (h < 0 && (fop == 0 || fop == 2 || fop == 10 || fop == 12)) {
        // d = x + y and d = x * y on y's register when x's is taken, or x
        // is read from memory: no move either way.
        const ValueId o = as<Bin>(k, id).rhs;
        if (ours(o) && is_freg(a.locs[o.raw() - first])) {
          const int64_t r = freg_num(a.locs[o.raw() - first]);
          if (!fbusy[r] && !(crosses && !kept_by_calls(r))) h = r;
        }
      }
      for (size_t c = 0; h < 0 && !crosses && c < regs.floats.size(); c++)
        if (!fbusy[regs.floats[c]]) h = regs.floats[c];
      for (size_t c = 0; h < 0 && c < regs.float_callee.size(); c++)
        if (!fbusy[regs.float_callee[c]]) h = regs.float_callee[c];
      if (h < 0) continue;
      a.locs[v] = G_L_FREG - h;
      if (kept_by_calls(h)) fsaved[h] = 1;
      live.push_back(v);
    }
    for (int32_t c : regs.float_callee)
      if (fsaved[c]) a.saved_fregs.push_back(c);
  }
  // How often each value is a phi's input.
  std::vector<int32_t> phi_inputs(static_cast<size_t>(a.count), 0);
  for (int32_t i = 0; i < a.count; i++) {
    const ValueId v(first + i);
    if (k.ops[v] != G_K_PHI) continue;
    const PoolList l = as<Phi>(k, v).pairs;
    for (int32_t j = 1; j < list_len(k, l); j += 2) {
      const ValueId x(list_at(k, l, j));
      if (ours(x)) phi_inputs[x.raw() - first]++;
    }
  }
  for (int32_t v : s.scan_order) {
    ValueId id = ValueId(first + v);
    int op = k.ops[id];
    int32_t start = a.range_start[v];
    if (op == G_K_PARAM && a.use_count[v] == 0) continue;
    if (is_freg(a.locs[v])) continue;
    if (op == G_K_PHI && s.phi_hint[v] >= 0 && a.use_count[v] == phi_inputs[v]) {
      // A phi that only the phi it feeds reads (a join inside a loop whose
      // header phi lives in a slot) shares that slot when their ranges do
      // not meet: the moves from one to the other go. Through a chain of
      // such phis (joins one after another) to the first one placed.
      // Through phis not yet placed that would share it in turn.
      int32_t h = s.phi_hint[v];
      for (int hops = 0; hops < 8 && a.locs[h] == G_L_NONE && s.phi_hint[h] >= 0 &&
                         a.use_count[h] == phi_inputs[h];
           hops++)
        h = s.phi_hint[h];
      const int64_t l = a.locs[h];
      const int64_t own = k.fn_slots[fn];
      if (l >= G_L_SLOT + own && l < G_L_ARG) {
        const auto slot = static_cast<size_t>(l - G_L_SLOT - own);
        bool meets = false;
        for (int32_t x : slot_sharers[slot])
          if (intersects(s.lr, x, v)) meets = true;
        if (!meets) {
          a.locs[v] = l;
          slot_sharers[slot].push_back(v);
          continue;
        }
      }
    }

    next_active.clear();
    next_inactive.clear();
    for (const std::vector<int32_t>* from : {&active, &inactive})
      for (int32_t x : *from) {
        // A value sent to a slot holds no register any more: keeping it
        // would make every later step pay for all the spilled values alive.
        if (a.range_end[x] <= start || !is_reg(a.locs[x])) continue;
        if (covers(s.lr, s.seg_cursor, x, start))
          next_active.push_back(x);
        else
          next_inactive.push_back(x);
      }

    busy.fill(0);
    for (int32_t x : next_active)
      if (is_reg(a.locs[x])) busy[a.locs[x]] = 1;
    for (int32_t x : next_inactive)
      if (is_reg(a.locs[x]) && !busy[a.locs[x]] && intersects(s.lr, s.seg_cursor, x, v)) busy[a.locs[x]] = 1;

    const bool crosses = crosses_call(v);
    // A value alive across a high multiply or a division stays out of the
    // register they write (rdx); the multiply's own result takes it.
    const int32_t hw = regs.high_word;
    const bool off_high = hw >= 0 && !s.high_pos.empty() && crosses_in(v, s.highs_before);
    if (off_high) busy[hw] = 1;
    // And out of the count's register across a shift.
    const int32_t sc = regs.shift_count;
    const bool off_count = sc >= 0 && !s.shift_pos.empty() && crosses_in(v, s.shifts_before);
    if (off_count) busy[sc] = 1;

    int64_t h = -1;
    if (op == G_K_PARAM && as<Param>(k, id).index < 5 && a.param_count <= 6) h = as<Param>(k, id).index;
    if (op == G_K_CALL || op == G_K_RTCALL || op == G_K_CCALL || op == G_K_CLONE ||
        op == G_K_HASH || op == G_K_EQUAL || op == G_K_ICALL)
      h = 0;
    if (is_length_push(k, id)) {
      // The new length in the old one's register: the push adds in place.
      const ValueId n(list_at(k, as<RtCall>(k, id).args, 2));
      h = ours(n) && is_reg(a.locs[n.raw() - first]) ? a.locs[n.raw() - first] : -1;
    }
    if (op == G_K_BIN || op == G_K_NEG || op == G_K_NOT || op == G_K_EXT || op == G_K_SETNZ) {
      ValueId o = op == G_K_BIN   ? as<Bin>(k, id).lhs
                  : op == G_K_EXT ? as<Ext>(k, id).value
                                  : as<Neg>(k, id).value;
      if (ours(o) && reg_ok(regs, a.locs[o.raw() - first], false)) h = a.locs[o.raw() - first];
      const int64_t code = op == G_K_BIN ? as<Bin>(k, id).code : -1;
      // The arithmetic ones: x + y, x * y, &, | and ^ (not the comparisons).
      const bool commutes = commutative(code) && code != G_O_EQEQ && code != G_O_NE;
      if (commutes && (h < 0 || busy[h] || !reg_ok(regs, h, crosses))) {
        // x + y (and x * y, &, |, ^) on y's register when x's is still
        // taken: made in place with the operands the other way round, no
        // copy of x first.
        const ValueId w = as<Bin>(k, id).rhs;
        const int64_t l = ours(w) ? a.locs[w.raw() - first] : -1;
        if (reg_ok(regs, l, crosses) && !busy[l]) h = l;
      }
    }
    if (hw >= 0 && is_high_multiply(k, id) && reg_ok(regs, hw, crosses) && !busy[hw]) h = hw;
    if (s.ret_hint[v] && !crosses && !busy[0]) h = 0;
    if (s.arg_hint[v] >= 0 && !crosses && !busy[s.arg_hint[v]]) h = s.arg_hint[v];
    if (s.phi_hint[v] >= 0) {
      int64_t l = a.locs[s.phi_hint[v]];
      if (reg_ok(regs, l, crosses) && !busy[l]) h = l;
    }
    if (op == G_K_PHI && h < 0) {
      // A phi allocated after an input whose range has ended takes that
      // input's register: no move on that edge.
      for_operands(k, id, [&](ValueId x) {
        if (h >= 0 || !ours(x)) return;
        const int64_t l = a.locs[x.raw() - first];
        if (is_reg(l) && reg_ok(regs, l, crosses) && !busy[l]) h = l;
      });
    }

    int64_t r = reg_ok(regs, h, crosses) && !busy[h] ? h : -1;
    if (r < 0 && !crosses)
      for (int32_t c : regs.caller)
        if (!busy[c]) {
          r = c;
          break;
        }
    if (r < 0)
      for (int32_t c : regs.callee)
        if (!busy[c]) {
          r = c;
          break;
        }

    if (r < 0) {
      int32_t best = -1;
      for (int32_t x : next_active) {
        int64_t lx = a.locs[x];
        if (!reg_ok(regs, lx, crosses) || (off_high && lx == hw) || (off_count && lx == sc)) continue;
        bool better = best < 0 || s.weight[x] < s.weight[best] ||
                      (s.weight[x] == s.weight[best] && a.range_end[x] > a.range_end[best]);
        if (!better) continue;
        bool needed = false;
        for (int32_t y : next_inactive)
          if (a.locs[y] == lx && intersects(s.lr, s.seg_cursor, y, v)) {
            needed = true;
            break;
          }
        if (!needed) best = x;
      }
      if (best >= 0 && (s.weight[best] < s.weight[v] ||
                        (s.weight[best] == s.weight[v] && a.range_end[best] > a.range_end[v]))) {
        r = a.locs[best];
        spill_to_slot(best);
      } else {
        spill_to_slot(v);
        std::swap(active, next_active);
        std::swap(inactive, next_inactive);
        continue;
      }
    }
    a.locs[v] = r;
    assigned[r] = 1;
    next_active.push_back(v);
    std::swap(active, next_active);
    std::swap(inactive, next_inactive);
  }
  for (int32_t c : regs.callee)
    if (assigned[c]) a.saved_regs.push_back(c);
  return a;
}

}  // namespace kvc
