// Tail recursion: a function's calls of itself in tail position become
// writes of its parameter slots and a jump back to the loop header that
// lowering prepared; `return f(..) + x` adds x to an accumulator slot that
// every other return then adds to its value. Runs before SSA promotion,
// whose phis at the header then carry the parameters round the loop.
#include "ir/opt.h"

namespace kvc {

namespace {

bool self_call(const Kir& k, ValueId v, int64_t self) {
  return k.ops[v] == G_K_CALL && as<Call>(k, v).callee == self;
}

}  // namespace

ValueId tail_site(const Kir& k, BlockId block, int64_t self, ValueId& addend) {
  check_block(k, block);
  addend = ValueId::none();
  if (k.term_kind[block] != G_TM_RET) return ValueId::none();
  ValueId v = as<Ret>(k, block).value;
  if (v != last_of(k, block) || v.is_none()) return ValueId::none();
  if (self_call(k, v, self)) return v;
  if (k.ops[v] != G_K_BIN || as<Bin>(k, v).code != G_O_PLUS) return ValueId::none();
  const Bin sum = as<Bin>(k, v);
  ValueId c = ValueId::none();
  for (ValueId x = first_of(k, block); !x.is_none() && x != v; x = next_of(k, x))
    if (k.ops[x] != G_K_NOP) c = x;
  if (c.is_none() || !self_call(k, c, self)) return ValueId::none();
  if (sum.lhs == c && sum.rhs != c) {
    addend = sum.rhs;
    return c;
  }
  if (sum.rhs == c && sum.lhs != c) {
    addend = sum.lhs;
    return c;
  }
  return ValueId::none();
}

void tail_recursion(Kir& k, FuncId fn, int64_t self, int32_t params, BlockId header,
                    int32_t acc) {
  PoolList list = fn_block_list(k, fn);
  int32_t n = list_len(k, list);
  int sites = 0, with_addend = 0;
  for (int32_t i = 0; i < n; i++) {
    BlockId b = BlockId(list_at(k, list, i));
    for (ValueId x = first_of(k, b); !x.is_none(); x = next_of(k, x))
      if (k.ops[x] == G_K_SLOTADDR) return;
    ValueId addend = ValueId::none();
    if (!tail_site(k, b, self, addend).is_none()) {
      sites++;
      if (!addend.is_none()) with_addend++;
    }
  }
  if (sites == 0) return;
  std::vector<ValueId> args;
  for (int32_t i = 0; i < n; i++) {
    BlockId b = BlockId(list_at(k, list, i));
    if (k.term_kind[b] != G_TM_RET) continue;
    ValueId addend = ValueId::none();
    ValueId c = tail_site(k, b, self, addend);
    ValueId v = as<Ret>(k, b).value;
    if (!c.is_none()) {
      args.clear();
      const PoolList l = as<Call>(k, c).args;
      for (int32_t j = 0; j < list_len(k, l); j++) args.push_back(ValueId(list_at(k, l, j)));
      k.ops[c] = G_K_NOP;
      if (v != c) k.ops[v] = G_K_NOP;
      if (!addend.is_none()) {
        ValueId t = inst(k, b, G_K_LOCAL, acc, 0, 0);
        ValueId s = inst(k, b, G_K_BIN, G_O_PLUS, t, addend);
        inst(k, b, G_K_SETLOCAL, acc, s, 0);
      }
      for (int32_t m = 0; m < params; m++) {
        if (m >= static_cast<int32_t>(args.size()))
          kir_out_of_bounds("self-call argument", m, static_cast<int64_t>(args.size()));
        inst(k, b, G_K_SETLOCAL, m, args[m], 0);
      }
      set_terminator(k, b, Jmp{header});
    } else if (with_addend > 0) {
      ValueId t = inst(k, b, G_K_LOCAL, acc, 0, 0);
      ValueId s = inst(k, b, G_K_BIN, G_O_PLUS, t, v);
      put(k, b, Ret{s});
    }
  }
  fn_cover_new(k, fn);
}

}  // namespace kvc
