// Paired accesses: two 8-byte loads, or two 8-byte stores, through one
// address value at offsets 8 apart are made neighbours in their block, when
// nothing between them forbids the move, so that instruction selection can
// emit them as one paired access; so are two 8-byte stores of float
// results, whose NaN tests selection then makes with one comparison. Also
// the unlinking and relinking of an instruction within a block, which other
// passes share.
#include "ir/opt.h"

namespace kvc {

namespace {

// The instructions a partner is looked for across, and how far a store of
// a float result looks past nops.
constexpr int kWindow = 12;
constexpr int kSteps = 256;

// Whether v may stop the program: a store of a float result is not moved
// past one to meet its partner.
bool may_trap(int op) {
  return op == G_K_CHKIDX || op == G_K_CHKDIV || op == G_K_CHKOVF || op == G_K_TRAPNZ ||
         op == G_K_CHKCAST;
}

// An 8-byte store of a float result.
bool float_store(const Kir& k, ValueId v) {
  if (k.ops[v] != G_K_STORE) return false;
  const ValueId x = as<Store>(k, v).value;
  if (k.ops[x] == G_K_CVT) {
    const int64_t c = as<Cvt>(k, x).conv;
    return c == G_CV_FSQRT || c == G_CV_FS2F;
  }
  if (k.ops[x] != G_K_BIN) return false;
  return is_f64_arith(as<Bin>(k, x).code);
}

}  // namespace

void unlink_inst(Kir& k, BlockId block, ValueId v) {
  check_block(k, block);
  check_value(k, v);
  ValueId prev = ValueId::none();
  for (ValueId w = first_of(k, block); !w.is_none() && w != v; w = next_of(k, w)) prev = w;
  unlink_after(k, block, prev, v);
}

void unlink_after(Kir& k, BlockId block, ValueId prev, ValueId v) {
  check_block(k, block);
  check_value(k, v);
  if (!prev.is_none() && next_of(k, prev) != v) internal_failure("unlink_after: prev is not v's predecessor");
  if (prev.is_none())
    k.blk_first[block] = k.next[v];
  else
    k.next[prev] = k.next[v];
  if (last_of(k, block) == v) k.blk_last[block] = prev.raw();
  k.next[v] = -1;
}

void link_after(Kir& k, BlockId block, ValueId at, ValueId v) {
  check_block(k, block);
  check_value(k, at);
  check_value(k, v);
  k.next[v] = k.next[at];
  k.next[at] = v.raw();
  if (last_of(k, block) == at) k.blk_last[block] = v.raw();
}

bool may_alias(const Kir& k, ValueId x, ValueId y) {
  const Access ax = as<Access>(k, x), ay = as<Access>(k, y);
  if (ax.addr == ay.addr) {
    int64_t bx = ax.offset, by = ay.offset;
    return bx < by + mem_bytes(k, y) && by < bx + mem_bytes(k, x);
  }
  int cx = mem_class(k, x), cy = mem_class(k, y);
  if (cx != 0 && cy != 0 && cx != cy) return false;
  if (cx == G_MC_FIELD && cy == G_MC_FIELD && ax.offset != ay.offset) return false;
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
  const Access ax = as<Access>(k, x), ay = as<Access>(k, y);
  return ax.addr == ay.addr && mem_bytes(k, x) == 8 && mem_bytes(k, y) == 8 &&
         (ay.offset == ax.offset + 8 || ay.offset == ax.offset - 8);
}

int pair_accesses(Kir& k, FuncId fn) {
  PoolList list = PoolList(k.fn_blocks.at(fn));
  std::vector<ValueId> passed;
  for (int32_t bi = 0; bi < list_len(k, list); bi++) {
    BlockId b = BlockId(list_at(k, list, bi));
    check_block(k, b);
    // The walk keeps the instruction before u, and the inner walks the one
    // before w: moving an instruction then never searches its block.
    ValueId prev = ValueId::none();
    for (ValueId u = first_of(k, b); !u.is_none();) {
      ValueId step = u;
      if (k.ops[u] == G_K_LOAD && mem_bytes(k, u) == 8) {
        passed.clear();
        ValueId partner = ValueId::none(), partner_prev = u;
        bool give_up = false;
        int seen = 0;
        for (ValueId w = next_of(k, u), before = u; !w.is_none() && seen < kWindow;
             before = w, w = next_of(k, w), seen++) {
          if (k.ops[w] == G_K_LOAD && pairable(k, u, w)) {
            partner = w;
            partner_prev = before;
            break;
          }
          if (k.ops[w] == G_K_NOP) continue;
          if (is_call(k.ops[w])) {
            give_up = true;
            break;
          }
          passed.push_back(w);
        }
        if (!give_up && !partner.is_none()) {
          bool blocked = false;
          for (ValueId m : passed) blocked = blocked || blocks_move(k, m, partner);
          if (!blocked) {
            if (next_of(k, u) != partner) {
              unlink_after(k, b, partner_prev, partner);
              link_after(k, b, u, partner);
            }
            step = partner;
          }
        }
      } else if (k.ops[u] == G_K_STORE) {
        // Steps taken, and those that were not nops: a partner at one
        // address counts the nops too, one for a float store does not.
        ValueId before = u;
        int seen = 0, steps = 0;
        bool trap = false;
        for (ValueId w = next_of(k, u); !w.is_none() && seen < kWindow && steps < kSteps;
             before = w, w = next_of(k, w), steps++) {
          if (k.ops[w] == G_K_STORE &&
              ((steps < kWindow && pairable(k, u, w)) ||
               (!trap && float_store(k, u) && float_store(k, w)))) {
            if (before != u) {
              unlink_after(k, b, prev, u);
              link_after(k, b, before, u);
            }
            step = w;
            break;
          }
          if (k.ops[w] == G_K_NOP) continue;
          seen++;
          trap = trap || may_trap(k.ops[w]);
          if (blocks_move(k, w, u) || (k.ops[w] == G_K_LOAD && may_alias(k, w, u))) break;
        }
      }
      prev = step;
      u = next_of(k, step);
    }
  }
  return 0;
}

}  // namespace kvc
