// Store loops as fills: a loop that counts i up by one while i < n (n fixed
// outside it) and does nothing else but store one value fixed outside it
// into element i (one byte or one word) of memory whose address is fixed
// outside it becomes one call of the runtime's fill before the loop, which
// then starts at its end: when 0 <= init < n the call sets elements init ..
// n - 1 and the loop's counter starts at n (it runs no pass and leaves with
// the value it would have left with); otherwise the call sets nothing and
// the loop runs as it was written.
#include <array>

#include "ir/opt.h"
#include "ir/rtcalls.h"

namespace kvc {

namespace {

bool quiet(const Kir& k, ValueId v) {
  return k.ops[v] == G_K_NOP || k.ops[v] == G_K_CONST;
}

// The one store of the body (its address the body's one elemaddr of base,
// i, scale 1 or 8 with the matching width) and the one i + 1; none otherwise.
ValueId fill_store(const Kir& k, BlockId body, ValueId i, ValueId& next) {
  ValueId e = ValueId::none(), st = ValueId::none();
  next = ValueId::none();
  for (ValueId v = first_of(k, body); !v.is_none(); v = next_of(k, v)) {
    if (quiet(k, v)) continue;
    int op = k.ops[v];
    if (op == G_K_ELEMADDR && e.is_none() && as<ElemAddr>(k, v).index == i) {
      e = v;
    } else if ((op == G_K_STORE || op == G_K_STORE1) && st.is_none()) {
      st = v;
    } else if (op == G_K_BIN && next.is_none() && as<Bin>(k, v).code == G_O_PLUS &&
               step_of(k, v, i) == 1) {
      next = v;
    } else {
      return ValueId::none();
    }
  }
  if (e.is_none() || st.is_none() || next.is_none()) return ValueId::none();
  const Store put = as<Store>(k, st);
  if (put.addr != e || put.offset != 0 || put.value == e || put.value == i || put.value == next)
    return ValueId::none();
  int64_t scale = as<ElemAddr>(k, e).size;
  bool word = k.ops[st] == G_K_STORE;
  if (word ? scale != 8 : (scale != 1 || store_width(k, st) != 1)) return ValueId::none();
  return st;
}

}  // namespace

int fill_loops(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  ValueId first = ValueId(k.fn_first.at(fn));
  int32_t count = k.fn_count[fn];
  std::vector<int32_t> block_of = block_positions(k, g, fn);
  auto own = [&](ValueId v) { return v.raw() >= first.raw() && v.raw() < first.raw() + count; };
  auto outside = [&](int32_t h, ValueId v) {
    return k.ops[v] == G_K_CONST || outside_loop(g, block_of, first, count, h, v);
  };
  int filled = 0;
  const int64_t line = k.cur_line, inlined = k.cur_inline;
  for (int32_t h = 1; h < cfg_size(g); h++) {
    LessLoop shape;
    if (!less_loop_at(k, g, first, count, h, shape)) continue;
    int32_t lp = shape.latch, pp = shape.pre;
    ValueId cond = shape.cond;
    BlockId hb = g.blocks[h], pb = g.blocks[pp], lb = g.blocks[lp];
    if (as<Br>(k, hb).if_true != lb || as<Jmp>(k, lb).target != hb) continue;
    const Bin test = as<Bin>(k, cond);
    ValueId i = test.lhs;
    ValueId n = test.rhs;
    // The header holds the counter's phi and the test, nothing else.
    bool plain = true;
    for (ValueId v = first_of(k, hb); !v.is_none(); v = next_of(k, v))
      if (!quiet(k, v) && v != i && v != cond) plain = false;
    if (!plain || !own(i) || k.ops[i] != G_K_PHI || !outside(h, n)) continue;
    int64_t ip = phi_pos(k, i, pb);
    int64_t il = phi_pos(k, i, lb);
    ValueId next = ValueId::none();
    ValueId st = fill_store(k, lb, i, next);
    if (ip < 0 || il < 0 || st.is_none() || ValueId(k.pool[il]) != next) continue;
    const Store put = as<Store>(k, st);
    ValueId e = put.addr;
    ValueId base = as<ElemAddr>(k, e).base, val = put.value;
    if (!outside(h, base) || !outside(h, val)) continue;
    ValueId init = ValueId(k.pool[ip]);
    bool word = k.ops[st] == G_K_STORE;
    // Before the loop: count = 0 <= init < n ? n - init : 0; the fill; the
    // counter's start n when it filled, else init. A constant the loop
    // holds is made again there.
    k.cur_line = pos_word(k, st);
    k.cur_inline = k.inlined[st];
    auto here = [&](ValueId v) {
      if (k.ops[v] != G_K_CONST || outside_loop(g, block_of, first, count, h, v)) return v;
      return inst(k, pb, G_K_CONST, as<Const>(k, v).value, 0, 0);
    };
    n = here(n);
    base = here(base);
    val = here(val);
    ValueId zero = inst(k, pb, G_K_CONST, 0, 0, 0);
    ValueId run = inst(k, pb, G_K_BIN, G_O_LT, init, n);
    if (!(k.ops[init] == G_K_CONST && as<Const>(k, init).value >= 0))
      run = inst(k, pb, G_K_BIN, G_O_AMP, run, inst(k, pb, G_K_BIN, G_O_GE, init, zero));
    ValueId span = inst(k, pb, G_K_BIN, G_O_MINUS, n, init);
    ValueId cnt = inst(k, pb, G_K_SELECT, run, span, zero);
    ValueId at = inst(k, pb, G_K_ELEMADDR, base, init, word ? 8 : 1);
    ValueId w = inst(k, pb, G_K_CONST, word ? 8 : 1, 0, 0);
    inst(k, pb, G_K_RTCALL, G_RT_FILL, kir_list(k, std::array{at, val, cnt, w}), 0);
    k.pool[static_cast<size_t>(ip)] =
        static_cast<int32_t>(inst(k, pb, G_K_SELECT, run, n, init).raw());
    filled++;
  }
  k.cur_line = line;
  k.cur_inline = inlined;
  if (filled > 0) fn_cover_new(k, fn);
  return filled;
}

}  // namespace kvc
