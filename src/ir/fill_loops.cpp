// Store loops as fills: a loop that counts i up by one while i < n (n fixed
// outside it) and does nothing else but store one value fixed outside it
// into element i (one byte or one word) of memory whose address is fixed
// outside it becomes one call of the runtime's fill before the loop, which
// then starts at its end: when 0 <= init < n the call sets elements init ..
// n - 1 and the loop's counter starts at n (it runs no pass and leaves with
// the value it would have left with); otherwise the call sets nothing and
// the loop runs as it was written.
#include "ir/opt.h"
#include "ir/rtcalls.h"

namespace kvc {

namespace {

bool quiet(const Kir& k, int32_t v) {
  return k.ops[v] == G_K_NOP || k.ops[v] == G_K_CONST;
}

// The one store of the body (its address the body's one elemaddr of base,
// i, scale 1 or 8 with the matching width) and the one i + 1; -1 otherwise.
int32_t fill_store(const Kir& k, int32_t body, int32_t i, int32_t& next) {
  int32_t e = -1, st = -1;
  next = -1;
  for (int32_t v = k.blk_first[body]; v >= 0; v = k.next[v]) {
    if (quiet(k, v)) continue;
    int op = k.ops[v];
    if (op == G_K_ELEMADDR && e < 0 && k.opb[v] == i) {
      e = v;
    } else if ((op == G_K_STORE || op == G_K_STORE1) && st < 0) {
      st = v;
    } else if (op == G_K_BIN && next < 0 && k.opa[v] == G_O_PLUS &&
               step_of(k, ValueId(v), ValueId(i)) == 1) {
      next = v;
    } else {
      return -1;
    }
  }
  if (e < 0 || st < 0 || next < 0 || k.opa[st] != e || k.opb[st] != 0 || k.opc[st] == e ||
      k.opc[st] == i || k.opc[st] == next)
    return -1;
  int64_t scale = k.opc[e];
  bool word = k.ops[st] == G_K_STORE;
  if (word ? scale != 8 : (scale != 1 || store_width(k, st) != 1)) return -1;
  return st;
}

}  // namespace

int fill_loops(Kir& k, FuncId fn) {
  Cfg g = build_cfg(k, fn);
  int32_t first = k.fn_first.at(fn);
  int32_t count = k.fn_count[fn];
  std::vector<int32_t> block_of = block_positions(k, g, fn);
  auto own = [&](int64_t v) { return v >= first && v < first + int64_t{count}; };
  auto outside = [&](int32_t h, int64_t v) {
    return k.ops[v] == G_K_CONST || outside_loop(g, block_of, ValueId(first), count, h, ValueId(v));
  };
  int filled = 0;
  const int64_t line = k.cur_line, inlined = k.cur_inline;
  for (int32_t h = 1; h < cfg_size(g); h++) {
    LessLoop shape;
    if (!less_loop_at(k, g, ValueId(first), count, h, shape)) continue;
    int32_t lp = shape.latch, pp = shape.pre, cond = shape.cond.raw();
    int32_t hb = g.blocks[h], pb = g.blocks[pp], lb = g.blocks[lp];
    if (k.term_b[hb] != lb || k.term_a[lb] != hb) continue;
    auto i = static_cast<int32_t>(k.opb[cond]);
    int64_t n = k.opc[cond];
    // The header holds the counter's phi and the test, nothing else.
    bool plain = true;
    for (int32_t v = k.blk_first[hb]; v >= 0; v = k.next[v])
      if (!quiet(k, v) && v != i && v != cond) plain = false;
    if (!plain || !own(i) || k.ops[i] != G_K_PHI || !outside(h, n)) continue;
    int64_t ip = phi_pos(k, i, pb);
    int64_t il = phi_pos(k, i, lb);
    int32_t next = -1;
    int32_t st = fill_store(k, lb, i, next);
    if (ip < 0 || il < 0 || st < 0 || k.pool[il] != next) continue;
    int32_t e = static_cast<int32_t>(k.opa[st]);
    int64_t base = k.opa[e], val = k.opc[st];
    if (!outside(h, base) || !outside(h, val)) continue;
    int32_t init = k.pool[ip];
    bool word = k.ops[st] == G_K_STORE;
    // Before the loop: count = 0 <= init < n ? n - init : 0; the fill; the
    // counter's start n when it filled, else init. A constant the loop
    // holds is made again there.
    k.cur_line = k.line[st];
    k.cur_inline = k.inlined[st];
    auto here = [&](int64_t v) {
      if (k.ops[v] != G_K_CONST || outside_loop(g, block_of, ValueId(first), count, h, ValueId(v)))
        return v;
      return int64_t{inst(k, pb, G_K_CONST, k.opa[v], 0, 0)};
    };
    n = here(n);
    base = here(base);
    val = here(val);
    int32_t zero = inst(k, pb, G_K_CONST, 0, 0, 0);
    int32_t run = inst(k, pb, G_K_BIN, G_O_LT, init, n);
    if (!(k.ops[init] == G_K_CONST && k.opa[init] >= 0))
      run = inst(k, pb, G_K_BIN, G_O_AMP, run, inst(k, pb, G_K_BIN, G_O_GE, init, zero));
    int32_t span = inst(k, pb, G_K_BIN, G_O_MINUS, n, init);
    int32_t cnt = inst(k, pb, G_K_SELECT, run, span, zero);
    int32_t at = inst(k, pb, G_K_ELEMADDR, base, init, word ? 8 : 1);
    int32_t w = inst(k, pb, G_K_CONST, word ? 8 : 1, 0, 0);
    inst(k, pb, G_K_RTCALL, G_RT_FILL, kir_list(k, {at, static_cast<int32_t>(val), cnt, w}), 0);
    k.pool[static_cast<size_t>(ip)] = inst(k, pb, G_K_SELECT, run, n, init);
    filled++;
  }
  k.cur_line = line;
  k.cur_inline = inlined;
  if (filled > 0) fn_cover_new(k, fn);
  return filled;
}

}  // namespace kvc
