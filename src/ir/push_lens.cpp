// Push-length carrying: in a loop that appends to one array defined before
// it, the array's length travels in an SSA value. It is read from the
// header once in the preheader, every push takes it and returns the new
// length, and reads of the length inside the loop use it. When nothing in
// the loop reads another array's length and every exit edge has room for a
// store, the pushes also stop updating the header's length word and the
// loop's exits store the carried length instead.
#include <array>

#include "ir/opt.h"

namespace kvc {

namespace {

constexpr int64_t kPush8 = 75, kPush1 = 123;
constexpr int64_t kPush8l = 134, kPush1l = 135, kPush8d = 136, kPush1d = 137;

// A read of a header length word that may change.
bool length_read(const Kir& k, ValueId v) {
  if (k.ops[v] != G_K_HLOAD) return false;
  const HLoad h = as<HLoad>(k, v);
  return h.offset == 0 && h.fixed != G_HL_FIXED;
}

}  // namespace

int len_store(Kir& k, BlockId block, ValueId at, ValueId array, ValueId length) {
  ValueId s = insert_after(k, block, at, G_K_STORE, array.raw(), 0, length.raw());
  k.flags[s] = G_MC_HDR;
  return 0;
}

ValueId pushed_array(const Kir& k, const Cfg& g, const std::vector<uint8_t>& body, int& ok) {
  ValueId none = ValueId::none();
  ValueId e = ValueId::none();
  std::vector<ValueId> reads;
  for (int32_t p = 0; p < cfg_size(g); p++) {
    if (!body[p]) continue;
    for (ValueId v = first_of(k, g.blocks[p]); !v.is_none(); v = next_of(k, v)) {
      int op = k.ops[v];
      if (op == G_K_STORE && (k.flags[v] & G_MC_HDR) != 0) return none;
      if (length_read(k, v)) reads.push_back(as<HLoad>(k, v).object);
      if (!is_call(op)) continue;
      if (op != G_K_RTCALL) return none;
      const RtCall push = as<RtCall>(k, v);
      if (push.routine != kPush8 && push.routine != kPush1) return none;
      if (push.args.is_none() || list_len(k, push.args) < 2) return none;
      ValueId arr = ValueId(list_at(k, push.args, 0));
      if (e.is_none())
        e = arr;
      else if (arr != e)
        return none;
    }
  }
  for (ValueId r : reads)
    if (r != e) ok = 0;
  return e;
}

bool exits_placeable(const Kir& k, const Cfg& g, const std::vector<uint8_t>& body) {
  for (int32_t p = 0; p < cfg_size(g); p++) {
    if (!body[p]) continue;
    for (int i = 0; i < 2; i++) {
      int32_t s = g.succs[2 * static_cast<size_t>(p) + i];
      if (s < 0 || body[s]) continue;
      if (npreds(g, s) == 1) continue;
      if (succ_n(k, g.blocks[p]) == 1) continue;
      return false;
    }
  }
  return true;
}

int carry_push_len(Kir& k, FuncId fn, const Cfg& g, const std::vector<uint8_t>& body, int32_t h,
                   int32_t p, ValueId a, int ok) {
  ValueId l0 = inst(k, g.blocks[p], G_K_HLOAD, a, 0, 8);
  std::vector<ValueId> carried(static_cast<size_t>(cfg_size(g)), ValueId::none());
  std::vector<std::pair<ValueId, int32_t>> phis;  // (phi, position)
  std::vector<std::pair<BlockId, ValueId>> pairs;
  for (int32_t j = 0; j < cfg_size(g); j++) {
    if (!body[j]) continue;
    BlockId b = g.blocks[j];
    ValueId len;
    if (j == h || npreds(g, j) > 1) {
      pairs.clear();
      for (int32_t i = 0; i < npreds(g, j); i++)
        pairs.emplace_back(g.blocks[pred_at(g, j, i)], ValueId::none());
      len = inst_front(k, b, G_K_PHI, phi_list(k, pairs), -1, 0);
      phis.emplace_back(len, j);
    } else {
      len = carried[pred_at(g, j, 0)];
    }
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) {
      if (length_read(k, v) && as<HLoad>(k, v).object == a) {
        replace_uses(k, fn, v, len);
        k.ops[v] = G_K_NOP;
      } else if (k.ops[v] == G_K_RTCALL) {
        const RtCall push = as<RtCall>(k, v);
        bool byte = push.routine == kPush1;
        int64_t routine = ok ? (byte ? kPush1d : kPush8d) : (byte ? kPush1l : kPush8l);
        ValueId value = ValueId(list_at(k, push.args, 1));
        put(k, v, RtCall{routine, kir_list(k, std::array{a, value, len}), 0});
        len = v;
      }
    }
    carried[j] = len;
  }
  for (auto [phi, j] : phis) {
    const int64_t list = as<Phi>(k, phi).pairs.raw();
    for (int32_t i = 0; i < npreds(g, j); i++) {
      int32_t q = pred_at(g, j, i);
      k.pool[list + 2 + 2 * i] = (body[q] ? carried[q] : l0).raw();
    }
  }
  if (!ok) return 0;
  for (int32_t j = 0; j < cfg_size(g); j++) {
    if (!body[j]) continue;
    BlockId b = g.blocks[j];
    for (int i = 0; i < 2; i++) {
      int32_t s = g.succs[2 * static_cast<size_t>(j) + i];
      if (s < 0 || body[s]) continue;
      if (i == 1 && s == g.succs[2 * static_cast<size_t>(j)]) continue;
      if (npreds(g, s) == 1) {
        BlockId sb = g.blocks[s];
        ValueId at = ValueId::none();
        for (ValueId v = first_of(k, sb); !v.is_none() && k.ops[v] == G_K_PHI; v = next_of(k, v))
          at = v;
        len_store(k, sb, at, a, carried[j]);
      } else {
        len_store(k, b, last_of(k, b), a, carried[j]);
      }
    }
  }
  return 0;
}

int push_lens(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  ValueId first = ValueId(k.fn_first.at(fn));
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
    ValueId a = pushed_array(k, g, body, ok);
    if (a.is_none()) continue;
    if (!outside_loop(g, block_of, first, count, h, a)) continue;
    if (ok && !exits_placeable(k, g, body)) ok = 0;
    carry_push_len(k, fn, g, body, h, pre, a, ok);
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
