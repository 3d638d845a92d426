// Simplification: one walk over the dominator tree folds constants and
// known checks, applies the rewrite rules, forwards loads and numbers
// values, so that an instruction equal to one on its dominator path is
// replaced by it. Branches on constants then become jumps and the phis of
// removed edges are pruned, repeated while branches keep folding (at most
// three times); last, dead code goes.
//
// The walk keeps its own stack, so a long function cannot exhaust the
// compiler's.
#include "ir/opt.h"

namespace kvc {

namespace {

// The value-numbering table: open addressing with linear probing, undone
// by slot when the walk leaves a subtree.
struct VnTable {
  std::vector<ValueId> slots;
  std::vector<int32_t> undo;
  uint64_t mask = 0;
};

VnTable vn_new(int32_t n) {
  uint64_t s = 16;
  while (s < 2 * static_cast<uint64_t>(n)) s *= 2;
  VnTable t;
  t.slots.assign(s, ValueId::none());
  t.mask = s - 1;
  return t;
}

uint64_t vn_hash(const Kir& k, ValueId v) {
  const OpWords o = as<OpWords>(k, v);
  uint64_t h = static_cast<uint64_t>(k.ops[v]) * 1000003u;
  h = (h + static_cast<uint64_t>(o.a)) * 1000003u;
  h = (h + static_cast<uint64_t>(o.b)) * 1000003u;
  h = h + static_cast<uint64_t>(o.c);
  auto sh = static_cast<uint64_t>(static_cast<int64_t>(h) >> 17);
  return (h ^ sh) & 0x7fffffffffffffffULL;
}

bool vn_same(const Kir& k, ValueId v, ValueId w) {
  if (k.ops[v] != k.ops[w]) return false;
  const OpWords x = as<OpWords>(k, v), y = as<OpWords>(k, w);
  return x.a == y.a && x.b == y.b && x.c == y.c;
}

ValueId vn_lookup(const Kir& k, VnTable& t, ValueId v) {
  uint64_t h = vn_hash(k, v);
  for (;;) {
    uint64_t i = h & t.mask;
    if (t.slots[i].is_none()) {
      t.slots[i] = v;
      t.undo.push_back(static_cast<int32_t>(i));
      return ValueId::none();
    }
    if (vn_same(k, t.slots[i], v)) return t.slots[i];
    h = i + 1;
  }
}

// The scoped state of the walk, as lengths and floors to pop back to.
struct Mark {
  size_t vn, facts, hl, acc;
  int32_t hf, af;
};

Mark mark_of(const VnTable& vn, const EdgeFacts& f, const MemState& mem) {
  return {vn.undo.size(), f.value.size(), mem.header_loads.size(), mem.accesses.size(),
          mem.header_floor, mem.access_floor};
}

void pop_mem(MemState& mem, const Mark& m) {
  mem.header_loads.resize(m.hl);
  mem.accesses.resize(m.acc);
  mem.header_floor = m.hf;
  mem.access_floor = m.af;
}

void simplify_block(Kir& k, BlockId b, ReplacementMap& m, VnTable& vn, MemState& mem,
                    const EdgeFacts& facts) {
  ValueId prev = ValueId::none();
  for (ValueId g = first_of(k, b); !g.is_none();) {
    rewrite_operands(k, m, g);
    apply_rules(k, b, prev, g, m, facts);
    mem_step(k, m, mem, g);
    if (vn_numberable(k.ops[g])) {
      ValueId e = vn_lookup(k, vn, g);
      if (!e.is_none()) {
        // The kept address serves the uses of the one it replaces too: it
        // is lent by shared borrows alone only when both were (a nested
        // function's hidden address of a local writes through it).
        if (k.ops[g] == G_K_SLOTADDR && (k.flags[g] & G_SA_SHARED) == 0)
          k.flags[e] = static_cast<uint8_t>(k.flags[e] & ~G_SA_SHARED);
        rep_set(m, g, e);
        k.ops[g] = G_K_NOP;
      }
    }
    prev = g;
    g = next_of(k, g);
  }
}

struct Frame {
  int32_t p;
  int32_t kid;   // next dominator-tree child to walk
  Mark entry;    // state when the block was entered
  Mark done;     // state at the end of the block
};

void walk_simplify(Kir& k, const Cfg& g, ReplacementMap& m, VnTable& vn, MemState& mem,
                   EdgeFacts& facts) {
  std::vector<Frame> stack;
  auto enter = [&](int32_t p) {
    Frame f{p, g.dom_off[p], mark_of(vn, facts, mem), {}};
    simplify_block(k, g.blocks[p], m, vn, mem, facts);
    join_block_changed(mem, p);
    f.done = mark_of(vn, facts, mem);
    stack.push_back(f);
  };
  enter(0);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.kid < g.dom_off[f.p + 1]) {
      int32_t c = g.dom_kids[f.kid++];
      // Pop what the previous child left before this one starts.
      facts.value.resize(f.entry.facts);
      facts.bits.resize(f.entry.facts);
      pop_mem(mem, f.done);
      if (npreds(g, c) == 1)
        edge_facts(k, m, g.blocks[f.p], g.blocks[c], facts);
      else
        join_kills(k, g, f.p, c, mem);
      enter(c);
      continue;
    }
    facts.value.resize(f.entry.facts);
    facts.bits.resize(f.entry.facts);
    pop_mem(mem, f.entry);
    while (vn.undo.size() > f.entry.vn) {
      vn.slots[vn.undo.back()] = ValueId::none();
      vn.undo.pop_back();
    }
    stack.pop_back();
  }
}

}  // namespace

bool vn_numberable(int op) {
  switch (op) {
    case G_K_CONST: case G_K_BIN: case G_K_NEG: case G_K_NOT: case G_K_SETNZ: case G_K_EXT:
    case G_K_ELEMADDR: case G_K_STR: case G_K_GLOBALADDR: case G_K_RTSYM: case G_K_SLOTADDR:
    case G_K_CHKIDX: case G_K_CHKCAST: case G_K_SELECT: case G_K_OVF: case G_K_CHKOVF:
    case G_K_FLIT: case G_K_CVT: case G_K_ARENAADDR: case G_K_FNADDR: case G_K_MASKIDX:
      return true;
    default:
      return false;
  }
}

bool is_pure_op(int op) {
  switch (op) {
    case G_K_CONST: case G_K_PARAM: case G_K_BIN: case G_K_NEG: case G_K_NOT: case G_K_SETNZ:
    case G_K_EXT: case G_K_ELEMADDR: case G_K_LOAD: case G_K_HLOAD: case G_K_LOCAL:
    case G_K_SLOTADDR: case G_K_GLOBAL: case G_K_GLOBALADDR: case G_K_STR: case G_K_RTSYM:
    case G_K_PHI: case G_K_COPY: case G_K_SELECT: case G_K_FAILID: case G_K_PAIR: case G_K_OVF:
    case G_K_FLIT: case G_K_CVT: case G_K_ARENAADDR: case G_K_FNADDR: case G_K_MASKIDX:
      return true;
    default:
      return false;
  }
}

namespace {

// Turns a branch on a constant into a jump to the side it takes; true
// when it did.
bool fold_branch(Kir& k, BlockId b) {
  if (k.term_kind[b] != G_TM_BR || !is_const(k, as<Br>(k, b).cond)) return false;
  const Br br = as<Br>(k, b);
  set_terminator(k, b, Jmp{as<Const>(k, br.cond).value != 0 ? br.if_true : br.if_false});
  return true;
}

}  // namespace

void simplify(Kir& k, FuncId fn) {
  ValueId first = fn_first_value(k, fn);
  for (int iter = 0; iter < 3; iter++) {
    const CfgRef graph = shared_cfg(k, fn);
    const Cfg& g = *graph;
    ReplacementMap m = rep_make(first, k.fn_count[fn]);
    VnTable vn = vn_new(k.fn_count[fn]);
    MemState mem;
    EdgeFacts facts;
    walk_simplify(k, g, m, vn, mem, facts);
    fn_cover_new(k, fn);
    rep_extend(m, k);
    bool folded = false;
    for (BlockId b : g.blocks) {
      for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v)) rewrite_operands(k, m, v);
      rewrite_terminator(k, m, b);
      if (fold_branch(k, b)) folded = true;
    }
    if (!folded) break;
    prune_phis(k, fn);
  }
  dead_code(k, fn);
}

void tidy(Kir& k, FuncId fn) {
  bool folded = false;
  for (BlockId b : build_cfg(k, fn).blocks)
    if (fold_branch(k, b)) folded = true;
  if (folded) prune_phis(k, fn);
  dead_code(k, fn);
}

void prune_phis(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  ReplacementMap m = rep_make(fn_first_value(k, fn), k.fn_count[fn]);
  std::vector<ValueId> phis;
  // Predecessor block ids of the current position, marked by position + 1.
  std::vector<int32_t> pred_mark(g.pos.size(), 0);
  auto is_pred = [&](int32_t blk, int32_t p) {
    int64_t i = static_cast<int64_t>(blk) - g.base;
    return i >= 0 && i < static_cast<int64_t>(pred_mark.size()) && pred_mark[i] == p + 1;
  };
  for (int32_t p = 0; p < cfg_size(g); p++) {
    for (int32_t j = 0; j < npreds(g, p); j++)
      pred_mark[g.blocks[pred_at(g, p, j)].raw() - g.base] = p + 1;
    for (ValueId v = first_of(k, g.blocks[p]); !v.is_none(); v = next_of(k, v)) {
      if (k.ops[v] != G_K_PHI) continue;
      const int64_t l = as<Phi>(k, v).pairs.raw();
      int32_t n = list_len(k, l);
      check_pool(k, l + n);
      int32_t kept = 0;
      for (int32_t i = 0; i + 1 < n; i += 2) {
        int32_t blk = k.pool[l + 1 + i];
        if (!is_pred(blk, p)) continue;
        k.pool[l + 1 + kept] = blk;
        k.pool[l + 2 + kept] = k.pool[l + 2 + i];
        kept += 2;
      }
      if (l != 0) k.pool[l] = kept;
      phis.push_back(v);
    }
  }
  replace_trivial_phis(k, phis, m, g.blocks);
}

void dead_code(Kir& k, FuncId fn) {
  const CfgRef graph = shared_cfg(k, fn);
  const Cfg& g = *graph;
  int32_t first = k.fn_first[fn], n = k.fn_count[fn];
  // Whether v is one of the function's values, and its row of `live`.
  auto own = [&](ValueId v) { return v.raw() >= first && v.raw() < first + n; };
  auto row = [&](ValueId v) { return static_cast<size_t>(v.raw() - first); };
  std::vector<uint8_t> live(static_cast<size_t>(n), 0);
  std::vector<ValueId> work;
  auto mark = [&](ValueId o) {
    if (!own(o) || live[row(o)]) return;
    live[row(o)] = 1;
    work.push_back(o);
  };
  for (BlockId b : g.blocks) {
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v))
      if (k.ops[v] != G_K_NOP && !is_pure_op(k.ops[v])) mark(v);
    int t = k.term_kind[b];
    if (t == G_TM_BR) mark(as<Br>(k, b).cond);
    if (t == G_TM_RET) mark(as<Ret>(k, b).value);
  }
  while (!work.empty()) {
    ValueId v = work.back();
    work.pop_back();
    for_operands(k, v, mark);
  }
  for (BlockId b : g.blocks)
    for (ValueId v = first_of(k, b); !v.is_none(); v = next_of(k, v))
      if (own(v) && !live[row(v)] && is_pure_op(k.ops[v]) &&
          k.ops[v] != G_K_PARAM)
        k.ops[v] = G_K_NOP;
}

}  // namespace kvc
