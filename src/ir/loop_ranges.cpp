// Loop boundary copies: for every outermost call-free loop, the values that
// live into it get a copy (value + 0) at the end of its preheader and those
// that live out of it a copy at the front of its exit block, and the uses on
// the far side are redirected to the copies, so that each live range ends
// at the loop boundary. Also the natural loop of a header, which other
// passes share.
#include "ir/opt.h"

namespace kvc {

namespace {

bool in_range(int32_t first, int32_t n, int64_t v) { return v >= first && v < first + int64_t{n}; }

int32_t where(const std::vector<int32_t>& block_of, int32_t first, int32_t n, int64_t v) {
  return in_range(first, n, v) ? block_of[static_cast<size_t>(v - first)] : -1;
}

}  // namespace

std::vector<uint8_t> loop_body(const Cfg& g, int32_t h) {
  std::vector<uint8_t> in(static_cast<size_t>(cfg_size(g)), 0);
  std::vector<int32_t> stack;
  for (int32_t i = 0; i < npreds(g, h); i++) {
    int32_t p = pred_at(g, h, i);
    if (dominates(g, h, p) && !in[p]) {
      in[p] = 1;
      stack.push_back(p);
    }
  }
  in[h] = 1;
  while (!stack.empty()) {
    int32_t j = stack.back();
    stack.pop_back();
    if (j == h) continue;
    for (int32_t i = 0; i < npreds(g, j); i++) {
      int32_t p = pred_at(g, j, i);
      if (!in[p]) {
        in[p] = 1;
        stack.push_back(p);
      }
    }
  }
  return in;
}

bool calls_in(const std::vector<uint8_t>& body, const std::vector<uint8_t>& has_call) {
  for (size_t p = 0; p < body.size(); p++)
    if (body[p] && has_call[p]) return true;
  return false;
}

bool outside_value(const Kir& k, const std::vector<uint8_t>& body, ValueId first_v, int32_t n,
                   const std::vector<int32_t>& block_of, ValueId v_id) {
  int32_t first = first_v.raw(), v = v_id.raw();
  if (!in_range(first, n, v)) return false;
  int32_t p = where(block_of, first, n, v);
  if (p >= 0 && body[static_cast<size_t>(p)]) return false;
  switch (k.ops[v]) {
    case G_K_CONST: case G_K_SLOTADDR: case G_K_GLOBALADDR: case G_K_STR: case G_K_RTSYM:
    case G_K_FNADDR: case G_K_NOP:
      return false;
    default:
      return true;
  }
}

bool in_loop_value(const Kir& k, const std::vector<uint8_t>& body, ValueId first_v, int32_t n,
                   const std::vector<int32_t>& block_of, ValueId v_id) {
  int32_t first = first_v.raw(), v = v_id.raw();
  if (!in_range(first, n, v)) return false;
  int32_t p = where(block_of, first, n, v);
  if (p < 0 || !body[static_cast<size_t>(p)]) return false;
  return k.ops[v] != G_K_CONST && k.ops[v] != G_K_NOP;
}

ValueId mapped(const std::vector<int32_t>& map, ValueId first, int32_t n, ValueId v) {
  if (!in_range(first.raw(), n, v.raw())) return v;
  return ValueId(map[static_cast<size_t>(v.raw() - first.raw())]);
}

void rewrite_in(Kir& k, const std::vector<int32_t>& map, ValueId first, int32_t n, ValueId v) {
  auto map_word = [&](int64_t x) { return mapped(map, first, n, ValueId(x)).raw(); };
  int m = operand_mask(k.ops[v]);
  if (m & 1) k.opa[v] = map_word(k.opa[v]);
  if (m & 2) k.opb[v] = map_word(k.opb[v]);
  if (m & 4) k.opc[v] = map_word(k.opc[v]);
  if ((m & 8) && k.opb[v] != 0) {
    int64_t l = k.opb[v];
    for (int32_t i = 0; i < list_len(k, l); i++)
      k.pool[l + 1 + i] = static_cast<int32_t>(map_word(k.pool[l + 1 + i]));
  }
  if (m & 16) {
    int64_t l = k.opa[v];
    for (int32_t i = 1; i < list_len(k, l); i += 2)
      if (k.pool[l + 1 + i] >= 0)
        k.pool[l + 1 + i] = static_cast<int32_t>(map_word(k.pool[l + 1 + i]));
  }
}

namespace {

void rewrite_term(Kir& k, const std::vector<int32_t>& map, int32_t first, int32_t n, int32_t b) {
  if (k.term_kind[b] == G_TM_BR || k.term_kind[b] == G_TM_RET)
    k.term_a[b] = mapped(map, ValueId(first), n, ValueId(k.term_a[b])).raw();
}

std::vector<int32_t> identity(int32_t first, int32_t n) {
  std::vector<int32_t> map(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; i++) map[static_cast<size_t>(i)] = first + i;
  return map;
}

}  // namespace

void copy_loop_inputs(Kir& k, const Cfg& g, const std::vector<uint8_t>& body, int32_t h,
                      ValueId first_v, int32_t n, const std::vector<int32_t>& block_of) {
  int32_t first = first_v.raw();
  int32_t pre = -1, outside = 0;
  for (int32_t i = 0; i < npreds(g, h); i++)
    if (!body[pred_at(g, h, i)]) {
      outside++;
      pre = pred_at(g, h, i);
    }
  if (outside != 1) return;
  int32_t pb = g.blocks[pre];
  if (k.term_kind[pb] != G_TM_JMP) return;
  std::vector<int32_t> map = identity(first, n);
  int32_t zero = -1;
  bool any = false;
  auto visit = [&](int64_t v) {
    if (!outside_value(k, body, first_v, n, block_of, ValueId(v))) return;
    if (map[static_cast<size_t>(v - first)] != v) return;
    if (zero < 0) zero = inst(k, pb, G_K_CONST, 0, 0, 0);
    map[static_cast<size_t>(v - first)] = inst(k, pb, G_K_BIN, G_O_PLUS, v, zero);
    any = true;
  };
  int32_t np = cfg_size(g);
  for (int32_t p = 0; p < np; p++) {
    if (!body[p]) continue;
    int32_t b = g.blocks[p];
    for (int32_t v = k.blk_first[b]; v >= 0; v = k.next[v]) {
      if (k.ops[v] == G_K_PHI) continue;
      int cnt = op_count(k, v);
      for (int i = 0; i < cnt; i++) visit(op_nth(k, v, i));
    }
    if (k.term_kind[b] == G_TM_BR || k.term_kind[b] == G_TM_RET) visit(k.term_a[b]);
  }
  if (!any) return;
  for (int32_t p = 0; p < np; p++) {
    if (!body[p]) continue;
    int32_t b = g.blocks[p];
    for (int32_t v = k.blk_first[b]; v >= 0; v = k.next[v])
      if (k.ops[v] != G_K_PHI) rewrite_in(k, map, first_v, n, ValueId(v));
    rewrite_term(k, map, first, n, b);
  }
}

void copy_loop_outputs(Kir& k, const Cfg& g, const std::vector<uint8_t>& body, ValueId first_v,
                       int32_t n, const std::vector<int32_t>& block_of) {
  int32_t first = first_v.raw();
  int32_t np = cfg_size(g), exit = -1;
  for (int32_t p = 0; p < np; p++) {
    if (!body[p]) continue;
    for (int s = 0; s < 2; s++) {
      int32_t q = g.succs[2 * static_cast<size_t>(p) + s];
      if (q < 0 || body[q]) continue;
      if (exit >= 0 && exit != q) return;
      exit = q;
    }
  }
  if (exit < 0) return;
  for (int32_t i = 0; i < npreds(g, exit); i++)
    if (!body[pred_at(g, exit, i)]) return;
  int32_t x = g.blocks[exit];
  int32_t last_phi = -1;
  for (int32_t v = k.blk_first[x]; v >= 0 && k.ops[v] == G_K_PHI; v = k.next[v]) last_phi = v;
  std::vector<uint8_t> used(static_cast<size_t>(n), 0);
  bool any = false;
  auto mark = [&](int64_t v) {
    if (in_loop_value(k, body, first_v, n, block_of, ValueId(v))) {
      used[static_cast<size_t>(v - first)] = 1;
      any = true;
    }
  };
  for (int32_t p = 0; p < np; p++) {
    if (body[p]) continue;
    int32_t b = g.blocks[p];
    for (int32_t v = k.blk_first[b]; v >= 0; v = k.next[v]) {
      if (b == x && k.ops[v] == G_K_PHI) continue;
      int cnt = op_count(k, v);
      for (int i = 0; i < cnt; i++) mark(op_nth(k, v, i));
    }
    if (k.term_kind[b] == G_TM_BR || k.term_kind[b] == G_TM_RET) mark(k.term_a[b]);
  }
  if (!any) return;
  std::vector<int32_t> map = identity(first, n);
  int32_t zero = insert_after(k, x, last_phi, G_K_CONST, 0, 0, 0);
  int32_t at = zero;
  for (int32_t i = 0; i < n; i++)
    if (used[static_cast<size_t>(i)])
      map[static_cast<size_t>(i)] = at = insert_after(k, x, at, G_K_BIN, G_O_PLUS, first + i, zero);
  for (int32_t p = 0; p < np; p++) {
    if (body[p]) continue;
    int32_t b = g.blocks[p];
    for (int32_t v = k.blk_first[b]; v >= 0; v = k.next[v]) {
      if (b == x && (k.ops[v] == G_K_PHI || (k.ops[v] == G_K_BIN && k.opc[v] == zero))) continue;
      rewrite_in(k, map, first_v, n, ValueId(v));
    }
    rewrite_term(k, map, first, n, b);
  }
}

void loop_ranges(Kir& k, FuncId fn) {
  Cfg g = build_cfg(k, fn);
  int32_t np = cfg_size(g);
  int32_t first = k.fn_first.at(fn);
  int32_t n = kir_size(k) - first;
  std::vector<int32_t> block_of(static_cast<size_t>(n), -1);
  std::vector<uint8_t> has_call(static_cast<size_t>(np), 0);
  for (int32_t p = 0; p < np; p++)
    for (int32_t v = k.blk_first[g.blocks[p]]; v >= 0; v = k.next[v]) {
      if (in_range(first, n, v)) block_of[static_cast<size_t>(v - first)] = p;
      if (is_call(k.ops[v])) has_call[p] = 1;
    }
  std::vector<int32_t> headers;
  for (int32_t h = 0; h < np; h++)
    for (int32_t i = 0; i < npreds(g, h); i++)
      if (dominates(g, h, pred_at(g, h, i))) {
        headers.push_back(h);
        break;
      }
  std::vector<uint8_t> nested(static_cast<size_t>(np), 0);
  for (int32_t h : headers) {
    std::vector<uint8_t> body = loop_body(g, h);
    if (calls_in(body, has_call)) continue;
    for (int32_t o : headers)
      if (o != h && body[o]) nested[o] = 1;
  }
  for (int32_t h : headers) {
    if (nested[h]) continue;
    std::vector<uint8_t> body = loop_body(g, h);
    if (calls_in(body, has_call)) continue;
    copy_loop_inputs(k, g, body, h, ValueId(first), n, block_of);
    copy_loop_outputs(k, g, body, ValueId(first), n, block_of);
  }
  fn_cover_new(k, fn);
}

}  // namespace kvc
