// Push-length carrying: in a loop that appends to one array defined before
// it, the array's length travels in an SSA value. It is read from the
// header once in the preheader, every push takes it and returns the new
// length, and reads of the length inside the loop use it. When nothing in
// the loop reads another array's length and every exit edge has room for a
// store, the pushes also stop updating the header's length word and the
// loop's exits store the carried length instead.
#include "ir/opt.h"

namespace kvc {

namespace {

constexpr int64_t kPush8 = 75, kPush1 = 123;
constexpr int64_t kPush8l = 134, kPush1l = 135, kPush8d = 136, kPush1d = 137;

// A read of a header length word that may change.
bool length_read(const Kir& k, int32_t v) {
  return k.ops[v] == G_K_HLOAD && k.opb[v] == 0 && k.opc[v] != G_HL_FIXED;
}

}  // namespace

int len_store(Kir& k, BlockId block, ValueId at, ValueId array, ValueId length) {
  ValueId s = insert_after(k, block, at, G_K_STORE, array.raw(), 0, length.raw());
  k.flags[s] = G_MC_HDR;
  return 0;
}

ValueId pushed_array(const Kir& k, const Cfg& g, const std::vector<uint8_t>& body, int& ok) {
  ValueId none = ValueId::none();
  int32_t e = -1;
  std::vector<int32_t> reads;
  for (int32_t p = 0; p < cfg_size(g); p++) {
    if (!body[p]) continue;
    for (int32_t v = k.blk_first[g.blocks[p]]; v >= 0; v = k.next[v]) {
      int op = k.ops[v];
      if (op == G_K_STORE && (k.flags[v] & G_MC_HDR) != 0) return none;
      if (length_read(k, v)) reads.push_back(static_cast<int32_t>(k.opa[v]));
      if (!is_call(op)) continue;
      if (op != G_K_RTCALL || (k.opa[v] != kPush8 && k.opa[v] != kPush1)) return none;
      if (k.opb[v] == 0 || list_len(k, k.opb[v]) < 2) return none;
      int32_t arr = list_at(k, k.opb[v], 0);
      if (e < 0)
        e = arr;
      else if (arr != e)
        return none;
    }
  }
  for (int32_t r : reads)
    if (r != e) ok = 0;
  return ValueId(e);
}

bool exits_placeable(const Kir& k, const Cfg& g, const std::vector<uint8_t>& body) {
  for (int32_t p = 0; p < cfg_size(g); p++) {
    if (!body[p]) continue;
    for (int i = 0; i < 2; i++) {
      int32_t s = g.succs[2 * static_cast<size_t>(p) + i];
      if (s < 0 || body[s]) continue;
      if (npreds(g, s) == 1) continue;
      if (succ_n(k, BlockId(g.blocks[p])) == 1) continue;
      return false;
    }
  }
  return true;
}

int carry_push_len(Kir& k, FuncId fn, const Cfg& g, const std::vector<uint8_t>& body, int32_t h,
                   int32_t p, ValueId a_id, int ok) {
  int32_t a = a_id.raw();
  int32_t l0 = inst(k, g.blocks[p], G_K_HLOAD, a, 0, 8);
  std::vector<int32_t> carried(static_cast<size_t>(cfg_size(g)), -1);
  std::vector<std::pair<int32_t, int32_t>> phis;  // (phi, position)
  std::vector<int32_t> pairs;
  for (int32_t j = 0; j < cfg_size(g); j++) {
    if (!body[j]) continue;
    int32_t b = g.blocks[j];
    int32_t len;
    if (j == h || npreds(g, j) > 1) {
      pairs.clear();
      for (int32_t i = 0; i < npreds(g, j); i++) {
        pairs.push_back(g.blocks[pred_at(g, j, i)]);
        pairs.push_back(-1);
      }
      len = inst_front(k, b, G_K_PHI, kir_list(k, pairs), -1, 0);
      phis.emplace_back(len, j);
    } else {
      len = carried[pred_at(g, j, 0)];
    }
    for (int32_t v = k.blk_first[b]; v >= 0; v = k.next[v]) {
      if (length_read(k, v) && k.opa[v] == a) {
        replace_uses(k, fn, ValueId(v), ValueId(len));
        k.ops[v] = G_K_NOP;
      } else if (k.ops[v] == G_K_RTCALL) {
        bool byte = k.opa[v] == kPush1;
        int64_t routine = ok ? (byte ? kPush1d : kPush8d) : (byte ? kPush1l : kPush8l);
        int32_t value = list_at(k, k.opb[v], 1);
        k.opb[v] = kir_list(k, {a, value, len});
        k.opa[v] = routine;
        len = v;
      }
    }
    carried[j] = len;
  }
  for (auto [phi, j] : phis) {
    int64_t list = k.opa[phi];
    for (int32_t i = 0; i < npreds(g, j); i++) {
      int32_t q = pred_at(g, j, i);
      k.pool[list + 2 + 2 * i] = body[q] ? carried[q] : l0;
    }
  }
  if (!ok) return 0;
  for (int32_t j = 0; j < cfg_size(g); j++) {
    if (!body[j]) continue;
    int32_t b = g.blocks[j];
    for (int i = 0; i < 2; i++) {
      int32_t s = g.succs[2 * static_cast<size_t>(j) + i];
      if (s < 0 || body[s]) continue;
      if (i == 1 && s == g.succs[2 * static_cast<size_t>(j)]) continue;
      if (npreds(g, s) == 1) {
        int32_t sb = g.blocks[s], at = -1;
        for (int32_t v = k.blk_first[sb]; v >= 0 && k.ops[v] == G_K_PHI; v = k.next[v]) at = v;
        len_store(k, BlockId(sb), ValueId(at), a_id, ValueId(carried[j]));
      } else {
        len_store(k, BlockId(b), ValueId(k.blk_last[b]), a_id, ValueId(carried[j]));
      }
    }
  }
  return 0;
}

int push_lens(Kir& k, FuncId fn) {
  Cfg g = build_cfg(k, fn);
  int32_t first = k.fn_first.at(fn);
  int32_t count = k.fn_count[fn];
  std::vector<int32_t> block_of = block_positions(k, g, fn);
  std::vector<uint8_t> handled(static_cast<size_t>(cfg_size(g)), 0);
  bool changed = false;
  for (int32_t h = 1; h < cfg_size(g); h++) {
    if (handled[h]) continue;
    int back = 0, others = 0;
    int32_t pre = -1;
    for (int32_t i = 0; i < npreds(g, h); i++) {
      int32_t q = pred_at(g, h, i);
      if (dominates(g, h, q)) {
        back++;
      } else {
        others++;
        pre = q;
      }
    }
    if (back == 0 || others != 1 || k.term_kind[g.blocks[pre]] != G_TM_JMP) continue;
    std::vector<uint8_t> body = loop_body(g, h);
    int ok = 1;
    int32_t a = pushed_array(k, g, body, ok).raw();
    if (a < 0) continue;
    if (!outside_loop(g, block_of, ValueId(first), count, h, ValueId(a))) continue;
    if (ok && !exits_placeable(k, g, body)) ok = 0;
    carry_push_len(k, fn, g, body, h, pre, ValueId(a), ok);
    for (int32_t p = 0; p < cfg_size(g); p++)
      if (body[p]) handled[p] = 1;
    changed = true;
  }
  if (changed) {
    fn_cover_new(k, fn);
    dead_code(k, fn);
  }
  return 0;
}

}  // namespace kvc
