// Paired accesses: two 8-byte loads, or two 8-byte stores, through one
// address value at offsets 8 apart are made neighbours in their block, when
// nothing between them forbids the move, so that instruction selection can
// emit them as one paired access. Also the unlinking and relinking of an
// instruction within a block, which other passes share.
#include "ir/opt.h"

namespace kvc {

namespace {

constexpr int kWindow = 12;

}  // namespace

void unlink_inst(Kir& k, BlockId block_id, ValueId v_id) {
  int32_t block = block_id.raw(), v = v_id.raw();
  check_block(k, block);
  check_value(k, v);
  int32_t prev = -1;
  for (int32_t w = k.blk_first[block]; w >= 0 && w != v; w = k.next[w]) prev = w;
  if (prev < 0)
    k.blk_first[block] = k.next[v];
  else
    k.next[prev] = k.next[v];
  if (k.blk_last[block] == v) k.blk_last[block] = prev;
  k.next[v] = -1;
}

void link_after(Kir& k, BlockId block_id, ValueId at_id, ValueId v_id) {
  int32_t block = block_id.raw(), at = at_id.raw(), v = v_id.raw();
  check_block(k, block);
  check_value(k, at);
  check_value(k, v);
  k.next[v] = k.next[at];
  k.next[at] = v;
  if (k.blk_last[block] == at) k.blk_last[block] = v;
}

bool may_alias(const Kir& k, ValueId x, ValueId y) {
  if (k.opa[x] == k.opa[y]) {
    int64_t bx = k.opb[x], by = k.opb[y];
    return bx < by + mem_bytes(k, y) && by < bx + mem_bytes(k, x);
  }
  int cx = mem_class(k, x), cy = mem_class(k, y);
  if (cx != 0 && cy != 0 && cx != cy) return false;
  if (cx == G_MC_FIELD && cy == G_MC_FIELD && k.opb[x] != k.opb[y]) return false;
  return true;
}

bool blocks_move(const Kir& k, ValueId m, ValueId x) {
  int op = k.ops[m];
  if (is_call(op)) return true;
  switch (op) {
    case G_K_SETLOCAL:
    case G_K_SETGLOBAL:
      return mem_class(k, x) == 0;
    case G_K_STORE:
    case G_K_STORE1:
      return may_alias(k, m, x);
    case G_K_LOAD:
      return k.ops[x] != G_K_LOAD && may_alias(k, m, x);
    default:
      return false;
  }
}

bool pairable(const Kir& k, ValueId x, ValueId y) {
  return k.opa[x] == k.opa[y] && mem_bytes(k, x) == 8 && mem_bytes(k, y) == 8 &&
         (k.opb[y] == k.opb[x] + 8 || k.opb[y] == k.opb[x] - 8);
}

int pair_accesses(Kir& k, FuncId fn) {
  int64_t list = k.fn_blocks.at(fn);
  std::vector<int32_t> passed;
  for (int32_t bi = 0; bi < list_len(k, list); bi++) {
    int32_t b = list_at(k, list, bi);
    check_block(k, b);
    for (int32_t u = k.blk_first[b]; u >= 0;) {
      int32_t step = u;
      if (k.ops[u] == G_K_LOAD && mem_bytes(k, u) == 8) {
        passed.clear();
        int32_t partner = -1;
        bool give_up = false;
        int seen = 0;
        for (int32_t w = k.next[u]; w >= 0 && seen < kWindow; w = k.next[w], seen++) {
          if (k.ops[w] == G_K_LOAD && pairable(k, ValueId(u), ValueId(w))) {
            partner = w;
            break;
          }
          if (k.ops[w] == G_K_NOP) continue;
          if (is_call(k.ops[w])) {
            give_up = true;
            break;
          }
          passed.push_back(w);
        }
        if (!give_up && partner >= 0) {
          bool blocked = false;
          for (int32_t m : passed)
            blocked = blocked || blocks_move(k, ValueId(m), ValueId(partner));
          if (!blocked) {
            if (k.next[u] != partner) {
              unlink_inst(k, BlockId(b), ValueId(partner));
              link_after(k, BlockId(b), ValueId(u), ValueId(partner));
            }
            step = partner;
          }
        }
      } else if (k.ops[u] == G_K_STORE) {
        int32_t before = u;
        int seen = 0;
        for (int32_t w = k.next[u]; w >= 0 && seen < kWindow; before = w, w = k.next[w], seen++) {
          if (k.ops[w] == G_K_STORE && pairable(k, ValueId(u), ValueId(w))) {
            if (before != u) {
              unlink_inst(k, BlockId(b), ValueId(u));
              link_after(k, BlockId(b), ValueId(before), ValueId(u));
            }
            step = w;
            break;
          }
          if (k.ops[w] == G_K_NOP) continue;
          if (blocks_move(k, ValueId(w), ValueId(u)) ||
              (k.ops[w] == G_K_LOAD && may_alias(k, ValueId(w), ValueId(u))))
            break;
        }
      }
      u = k.next[step];
    }
  }
  return 0;
}

}  // namespace kvc
